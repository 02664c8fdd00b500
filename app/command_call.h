// What a command body works with: its typed arguments (read by the dispatcher), and for an
// asynchronous command the call it answers, now or from the blocking pool.
#pragma once
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json_fwd.h"
#include "common/result.h"
#include "host/app.h"
#include "host/invoke.h"

namespace zt::app {

using host::CommandResult;
using host::Reply;

// How the runtime describes work that did not complete: "a tarefa falhou: <what>" (it threw)
// or "a tarefa foi cancelada" (it never ran to the end).
std::string task_failure_text(const std::exception& e);
std::string task_failure_text();

// The named arguments of one call, read by key and converted to the command's types. Errors
// are the host's "invalid args `key` for command `name`: reason" texts. A key the command does
// not read is ignored; a call whose arguments are not an object has none of its keys.
class Args {
public:
    Args(const json::Json& object, std::string_view command) : obj_(object), command_(command) {}

    Result<std::string> text(std::string_view key) const;
    Result<bool> flag(std::string_view key) const;
    Result<uint16_t> u16(std::string_view key) const;
    Result<uint32_t> u32(std::string_view key) const;
    Result<uint64_t> u64(std::string_view key) const;
    // Absent or null: none.
    Result<std::optional<uint32_t>> optional_u32(std::string_view key) const;
    Result<std::optional<bool>> optional_flag(std::string_view key) const;
    Result<std::vector<std::string>> texts(std::string_view key) const;
    // A list of byte values 0 to 255.
    Result<std::vector<uint8_t>> bytes(std::string_view key) const;
    // A text or an object, kept as JSON for the body to read.
    Result<json::Json> text_or_object(std::string_view key) const;

private:
    Result<const json::Json*> get(std::string_view key) const;
    std::string invalid(std::string_view key, std::string_view reason) const;
    const json::Json& obj_;
    std::string command_;
};

// Resolver that, when dropped unanswered, rejects with a prefix before the cancel text.
class PrefixedResolver {
public:
    PrefixedResolver(host::Resolver r, std::string prefix) : r_(std::move(r)), prefix_(std::move(prefix)) {}
    PrefixedResolver(PrefixedResolver&&) noexcept = default;
    PrefixedResolver& operator=(PrefixedResolver&&) = delete;
    ~PrefixedResolver() {
        if (!r_.answered()) r_.reject(prefix_ + task_failure_text());
    }
    void answer(CommandResult result) { r_.answer(std::move(result)); }
    void failed(const std::exception& e) { r_.reject(prefix_ + task_failure_text(e)); }
    void failed() { r_.reject(prefix_ + task_failure_text()); }

private:
    host::Resolver r_;
    std::string prefix_;
};

// One asynchronous call, running on a task worker.
class AsyncCall {
public:
    AsyncCall(host::App& app, std::string command, host::Resolver resolver)
        : app_(&app), command_(std::move(command)), resolver_(std::move(resolver)) {}
    AsyncCall(AsyncCall&&) noexcept = default;
    AsyncCall& operator=(AsyncCall&&) noexcept = default;

    host::App& app() const { return *app_; }
    const std::string& command() const { return command_; }

    void answer(CommandResult result) { resolver_.answer(std::move(result)); }

    // A shared state by type, under the name the command receives it by.
    template <class T>
    Result<std::shared_ptr<T>, std::string> state(std::string_view field) const {
        return app_->state<T>(field, command_);
    }

    // Moves `work` (returning a CommandResult) to the blocking pool; its result answers the call.
    // Work that throws, or that never runs because the pool has stopped, rejects the call with
    // `prefix` and the runtime's description. The task worker is free as soon as this returns.
    template <class F>
    void blocking(std::string prefix, F&& work) {
        app_->spawn_blocking(
            [g = PrefixedResolver(std::move(resolver_), std::move(prefix)), w = std::forward<F>(work)]() mutable {
                try {
                    g.answer(w());
                } catch (const std::exception& e) {
                    g.failed(e);
                } catch (...) {
                    g.failed();
                }
            });
    }

private:
    host::App* app_;
    std::string command_;
    host::Resolver resolver_;
};

}  // namespace zt::app
