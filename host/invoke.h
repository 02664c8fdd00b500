// One call of a page command: its name, its JSON object of arguments, the resolver that answers
// it exactly once, and the application it reaches.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/json_box.h"
#include "common/result.h"

namespace zt::host {

class App;

// A command's successful answer as JSON text.
class Reply {
public:
    static Reply value(const json::Json& v);
    static Reply null() { return Reply("null"); }
    // Text that already is one JSON value (a body that writes its JSON itself).
    static Reply raw(std::string json_text) { return Reply(std::move(json_text)); }
    const std::string& text() const& { return text_; }
    std::string&& text() && { return std::move(text_); }

private:
    explicit Reply(std::string t) : text_(std::move(t)) {}
    std::string text_;
};

// A command's result: the answer, or the one sentence the page's promise rejects with.
using CommandResult = Result<Reply, std::string>;

// What the transport receives: ok with the JSON text of the value, or the rejection text.
struct Answer {
    bool ok = false;
    std::string body;
};

// The host's own texts, word for word.
std::string command_not_found_text(std::string_view command);
// `key`, command, reason.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
std::string missing_key_reason(std::string_view command, std::string_view key);
std::string state_not_managed_text(std::string_view field, std::string_view command);

// What a resolver left unanswered says when it is dropped (its task never ran to the end).
inline constexpr std::string_view kTaskCancelled = "a tarefa foi cancelada";

// Answers one call exactly once. Move-only; a resolver dropped unanswered rejects with
// "a tarefa foi cancelada". Safe to use from any thread.
class Resolver {
public:
    using Sink = std::function<void(Answer)>;
    Resolver() = default;
    explicit Resolver(Sink sink);
    Resolver(Resolver&&) noexcept = default;
    Resolver& operator=(Resolver&& o) noexcept;
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;
    ~Resolver();

    void resolve(Reply reply);
    void reject(std::string text);
    void answer(CommandResult result);
    // Whether an answer was given (or there is nobody to give one to).
    bool answered() const;

private:
    void give(Answer a);
    struct Slot;
    std::shared_ptr<Slot> slot_;
};

struct Invocation {
    std::string command;
    json::JsonBox args = json::JsonBox::object();  // the call's object of named arguments
    Resolver resolver;
    App* app = nullptr;  // lives for the whole run of the program
};

// The program's command dispatcher: true when it knows the name (the call is then answered by
// the command, now or later); false leaves the invocation untouched for the host to answer.
using InvokeHandler = std::function<bool(Invocation&)>;

// Delivers one call on the calling thread: the registered handler, or the host's
// "Command {} not found" when no handler takes it.
void invoke(App& app, Invocation inv);

}  // namespace zt::host
