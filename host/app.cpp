#include "host/app.h"

#include <fmt/format.h>

#include "common/json.h"

namespace zt::host {

// ---------------------------------------------------------------------------------------------
// Texts

std::string command_not_found_text(std::string_view command) { return fmt::format("Command {} not found", command); }

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
    return fmt::format("command {} missing required key {}", command, key);
}

std::string state_not_managed_text(std::string_view field, std::string_view command) {
    return fmt::format("state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command",
                       field, command);
}

// ---------------------------------------------------------------------------------------------
// Resolver

struct Resolver::Slot {
    std::mutex m;
    Sink sink;
    bool answered = false;
};

Resolver::Resolver(Sink sink) : slot_(std::make_shared<Slot>()) { slot_->sink = std::move(sink); }

Resolver& Resolver::operator=(Resolver&& o) noexcept {
    if (this != &o) {
        if (slot_ && !answered()) give({false, std::string(kTaskCancelled)});
        slot_ = std::move(o.slot_);
    }
    return *this;
}

Resolver::~Resolver() {
    if (slot_ && !answered()) give({false, std::string(kTaskCancelled)});
}

void Resolver::give(Answer a) {
    if (!slot_) return;
    Sink sink;
    {
        std::lock_guard l(slot_->m);
        if (slot_->answered) return;
        slot_->answered = true;
        sink = std::move(slot_->sink);
    }
    if (sink) sink(std::move(a));
}

Reply Reply::value(const json::Json& v) { return Reply(json::dump(v)); }

void Resolver::resolve(Reply reply) { give({true, std::move(reply).text()}); }
void Resolver::reject(std::string text) { give({false, std::move(text)}); }

void Resolver::answer(CommandResult result) {
    if (result) resolve(std::move(result).value());
    else reject(std::move(result).error());
}

bool Resolver::answered() const {
    if (!slot_) return true;
    std::lock_guard l(slot_->m);
    return slot_->answered;
}

void invoke(App& app, Invocation inv) {
    inv.app = &app;
    const auto& handler = app.invoke_handler();
    if (handler && handler(inv)) return;
    inv.resolver.reject(command_not_found_text(inv.command));
}

// ---------------------------------------------------------------------------------------------
// App

App::~App() { runtime_.shutdown(); }

void App::set_event_sink(EventSink sink) {
    std::lock_guard l(events_m_);
    sink_ = std::move(sink);
}

void App::emit(std::string_view event, const json::Json& payload) { emit_raw(event, json::dump(payload)); }

void App::emit_raw(std::string_view event, std::string payload_json) {
    // Under the lock, so that the page gets events in the order they were emitted.
    std::lock_guard l(events_m_);
    if (sink_) sink_(std::string(event), payload_json);
}

void App::set_invoke_handler(InvokeHandler handler) { invoke_handler_ = std::move(handler); }

void App::post_invoke(Invocation inv) {
    inv.app = this;
    // A refused post drops the task, and with it the resolver, which then answers the cancel text.
    (void)main_.post([this, inv = std::move(inv)]() mutable { invoke(*this, std::move(inv)); });
}

}  // namespace zt::host
