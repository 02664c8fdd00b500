// The application handle: the shared states registered by type, the page events, the command
// dispatcher and the places work runs (main-thread queue and asynchronous runtime).
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeindex>

#include "common/json_fwd.h"
#include "common/result.h"
#include "host/invoke.h"
#include "host/runtime.h"
#include "platform/cancel.h"

namespace zt::host {

// Receives every event to the page, in the order emitted: the event name and its JSON payload text.
using EventSink = std::function<void(const std::string& event, const std::string& payload)>;

class App {
public:
    App() = default;
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Registers a shared state under its type. False (nothing changes) when that type is
    // registered already.
    template <class T>
    bool manage(std::shared_ptr<T> state) {
        std::unique_lock l(states_m_);
        return states_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(state))).second;
    }
    // The state of type T, or null when none was registered.
    template <class T>
    std::shared_ptr<T> try_state() const {
        std::shared_lock l(states_m_);
        auto it = states_.find(std::type_index(typeid(T)));
        if (it == states_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }
    // The state of type T for a command that receives it under `field`; the host's
    // "state not managed ..." text when it was never registered.
    template <class T>
    Result<std::shared_ptr<T>, std::string> state(std::string_view field, std::string_view command) const {
        if (auto s = try_state<T>()) return s;
        return err(state_not_managed_text(field, command));
    }

    // Events to the page. Without a sink they are dropped.
    void set_event_sink(EventSink sink);
    void emit(std::string_view event, const json::Json& payload);
    void emit_raw(std::string_view event, std::string payload_json);

    // The command dispatcher; set once before calls are delivered.
    void set_invoke_handler(InvokeHandler handler);
    const InvokeHandler& invoke_handler() const { return invoke_handler_; }

    // Delivers a call from another thread (the transport's): queued on the main thread, where
    // the dispatcher runs it. When the main queue has quit, the call is rejected with
    // "a tarefa foi cancelada".
    void post_invoke(Invocation inv);

    // The run's shut-down token: the program's end sets it before anything else, and every long
    // command and background loop watches it, so that none holds the exit.
    cancel::Token& shutdown_token() { return shutdown_; }

    MainQueue& main_queue() { return main_; }
    Runtime& runtime() { return runtime_; }
    // Runs a task on the asynchronous task pool; false (the task is dropped) after shutdown.
    bool spawn(UniqueTask task) { return runtime_.tasks().spawn(std::move(task)); }
    // Runs a task on the blocking pool; false (the task is dropped) after shutdown.
    bool spawn_blocking(UniqueTask task) { return runtime_.blocking().spawn(std::move(task)); }

private:
    mutable std::shared_mutex states_m_;
    std::map<std::type_index, std::shared_ptr<void>> states_;
    std::mutex events_m_;
    EventSink sink_;
    InvokeHandler invoke_handler_;
    cancel::Token shutdown_;
    MainQueue main_;
    Runtime runtime_;
};

}  // namespace zt::host
