// The program's core without its window: the data folder resolved, the live monitor's block,
// the engine on its thread, the shared states registered in their order (Pendente, AppState,
// Auto, FpsAoVivo, Painel, Monitor) with the settings files read, and the command dispatcher
// registered. The desktop start-up, the host and the developer tool's "ipc" all start it.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "agent/optimizer/engine/engine.h"
#include "app/states.h"
#include "common/result.h"
#include "host/app.h"

namespace zt::app {

using EngineStarter = std::function<Result<opt::RunningEngine, std::string>(opt::EngineOptions)>;

// Creates the engine channel and starts the thread "pravik-optimizer"; a thread that cannot be
// created gives "thread do otimizador: " and the system's text.
Result<opt::RunningEngine, std::string> start_engine_thread(opt::EngineOptions options);

struct CoreOptions {
    // Options of the engine; the core binds its leak source and profile-images callback to the
    // live monitor's block.
    opt::EngineOptions engine;
    EngineStarter start_engine = start_engine_thread;
    // The desktop start-up's own steps between the core's: after the data folder (the web
    // view's folder), after the engine (the OBS link's thread), before the states (the host's
    // facilities). Each may be empty.
    std::function<void()> after_data_dir;
    std::function<void(AppState&)> after_engine;
    std::function<void(host::App&)> before_states;
    // Called with the name of each step as it is carried out (tests follow the order).
    std::function<void(std::string_view)> on_step;
};

class Core {
public:
    Core() = default;
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    host::App& app() { return *app_; }
    AppState& state() { return *state_; }

    // The orderly end: the engine's Shutdown (it closes the active profile with
    // "encerramento do app" and ends), its thread joined, then the runtime stopped (queued
    // tasks still answer). Runs once; the destructor runs it when nobody did.
    void shutdown();
    // The same at the program's end, bounded: the engine's thread is joined unless it was left
    // (close_engine), and the runtime's workers until the deadline or until every one still
    // running is `held` (see host::WorkerPool::shutdown_until). True when every thread ended;
    // false: some were left, and the core must never be destroyed (the process ends with them).
    bool shutdown_until(std::chrono::steady_clock::time_point deadline,
                        const std::function<bool(std::thread::id)>& held);

    // The engine's close at the program's end (its Shutdown), waited for until `leave` (asked
    // between short waits, with whether the engine has taken the close up) says to stop: the
    // engine is then left to whatever holds it, its pending requests answered with the
    // program's end (opt::shutdown_for_exit). Another thread closing it at the same time waits
    // for that close, as long as its own `leave` lets it. True when the engine ended (or none
    // ran); false when it was left. The engine's answer goes to `view` when given.
    bool close_engine(const std::function<bool(bool taken)>& leave, std::optional<opt::OptimizerView>* view = nullptr);
    // The engine thread's id (none when no engine runs).
    std::thread::id engine_thread_id();

    // Starts the engine again on the same channel when it has ended (an installer that could
    // not start after the engine was shut down for it): every holder of a sending end reaches
    // the new engine, whose start-up runs as at the program's start. Nothing when the engine
    // still runs, never started, or the core is going down. The system's text when the thread
    // cannot be created.
    Result<void, std::string> restart_engine();

private:
    friend std::unique_ptr<Core> core_start(CoreOptions options);
    std::unique_ptr<host::App> app_;
    std::shared_ptr<AppState> state_;
    std::mutex engine_m_;  // the engine's thread, its restart and the end
    std::thread engine_thread_;
    opt::EngineOptions engine_options_;  // what a restarted engine is given
    bool down_ = false;
    // The close of the program's end.
    std::mutex close_m_;
    std::condition_variable close_cv_;
    bool closing_ = false, close_done_ = false, engine_left_ = false;
};

std::unique_ptr<Core> core_start(CoreOptions options = {});

}  // namespace zt::app
