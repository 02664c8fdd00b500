#include "app/commands/core.h"

#include <system_error>

#include "agent/base/data_dir.h"
#include "agent/live/watch_only.h"
#include "app/commands/dispatcher.h"
#include "app/settings.h"
#include "platform/cancel.h"

namespace zt::app {

Result<opt::RunningEngine, std::string> start_engine_thread(opt::EngineOptions options) {
    opt::EngineChannel ch = opt::engine_channel();
    opt::EngineInputs inputs{std::move(ch.receiver), ch.sender.internal(), std::move(options)};
    try {
        std::thread t(opt::engine_thread, std::move(inputs));
        return opt::RunningEngine{std::move(ch.sender), std::move(t)};
    } catch (const std::system_error& e) {
        return err(std::string(kEngineThreadError) + e.code().message());
    }
}

std::unique_ptr<Core> core_start(CoreOptions options) {
    auto core = std::make_unique<Core>();
    core->app_ = std::make_unique<host::App>();
    auto step = [&](std::string_view name) {
        if (options.on_step) options.on_step(name);
    };

    // The data folder, resolved once for the move from an older folder name.
    step("pasta de dados");
    (void)data_dir();
    if (options.after_data_dir) options.after_data_dir();

    // The live monitor's block with the watch-only patterns, and the engine's two callables
    // bound to it.
    auto monitor = std::make_shared<live::MonitorShared>();
    options.engine.leak_source = [monitor] { return live::monitor_entries_copy(*monitor); };
    options.engine.profile_images = [monitor](std::vector<std::string> names) {
        live::monitor_names_set(*monitor, std::move(names));
    };

    live::monitor_set_watch_only(*monitor, live::watch_only_load());
    monitor->interval_ms = intervalo_ler();
    step("bloco do monitor");

    auto state = std::make_shared<AppState>();
    state->monitor = monitor;
    state->obs = std::make_shared<obs::ObsLink>();
    step("motor");
    core->engine_options_ = options.engine;
    auto engine = options.start_engine(std::move(options.engine));
    if (engine) {
        state->engine = std::move(engine->sender);
        core->engine_thread_ = std::move(engine->thread);
    } else {
        state->engine_error = engine.error();
    }
    core->state_ = state;
    if (options.after_engine) options.after_engine(*state);

    host::App& app = *core->app_;
    if (options.before_states) options.before_states(app);
    step("Pendente");
    app.manage(std::make_shared<Pendente>());
    step("AppState");
    app.manage(state);
    step("Auto");
    app.manage(auto_from_file(auto_ler()));
    step("FpsAoVivo");
    auto fps = std::make_shared<FpsAoVivo>(fps_ler());
    app.manage(fps);
    step("Painel");
    app.manage(std::make_shared<Painel>());
    step("Monitor");
    app.manage(std::make_shared<Monitor>());
    step("comandos");
    app.set_invoke_handler(invoke_handler);
    return core;
}

void Core::shutdown() { (void)shutdown_until(std::chrono::steady_clock::time_point::max(), {}); }

bool Core::shutdown_until(std::chrono::steady_clock::time_point deadline,
                          const std::function<bool(std::thread::id)>& held) {
    const bool bounded = deadline != std::chrono::steady_clock::time_point::max();
    // Long commands see the end at once and answer that they were cancelled.
    if (app_) app_->shutdown_token().request();
    bool all = true;
    {
        std::lock_guard l(engine_m_);
        if (down_) return true;
        down_ = true;
        bool left;
        {
            std::lock_guard c(close_m_);
            left = engine_left_;
        }
        // A left engine reads as gone: the request fails at once.
        if (state_ && state_->engine) (void)opt::optimizer_request(*state_->engine, opt::EngineCommand::shutdown());
        if (left && bounded) {
            all = false;  // it may still sit in a prompt: never joined
        } else if (engine_thread_.joinable()) {
            // One whose state the end took over ends once back from its prompt.
            if (state_ && state_->engine) opt::engine_release(*state_->engine);
            engine_thread_.join();
        }
    }
    if (app_) {
        // The network monitor's thread ends within its current round.
        if (auto network_state = app_->try_state<Monitor>()) quick_tools::rede_monitor_encerrar(*network_state->network);
        if (bounded) all = app_->runtime().shutdown_until(deadline, held) && all;
        else app_->runtime().shutdown();
    }
    return all;
}

bool Core::close_engine(const std::function<bool(bool taken)>& leave, std::optional<opt::OptimizerView>* view) {
    std::unique_lock l(close_m_);
    if (closing_) {
        // Another thread closes it: its outcome, as long as this caller may wait.
        while (!close_done_) {
            if (leave(true)) return false;
            close_cv_.wait_for(l, std::chrono::milliseconds(10));
        }
        return !engine_left_;
    }
    if (close_done_) return !engine_left_;
    closing_ = true;
    l.unlock();
    opt::ExitClose r = opt::ExitClose::Gone;
    if (state_ && state_->engine) r = opt::shutdown_for_exit(*state_->engine, leave, cancel::kEncerrando, view);
    l.lock();
    close_done_ = true;
    engine_left_ = r == opt::ExitClose::Left;
    close_cv_.notify_all();
    return !engine_left_;
}

std::thread::id Core::engine_thread_id() {
    std::lock_guard l(engine_m_);
    return engine_thread_.get_id();
}

Result<void, std::string> Core::restart_engine() {
    std::lock_guard l(engine_m_);
    if (down_ || !state_ || !state_->engine) return {};
    // The ended engine closed its receiving end before its last answer; its thread is ending.
    auto receiver = opt::engine_channel_reopen(*state_->engine);
    if (!receiver) return {};
    if (engine_thread_.joinable()) engine_thread_.join();
    opt::EngineInputs inputs{std::move(*receiver), state_->engine->internal(), engine_options_};
    try {
        engine_thread_ = std::thread(opt::engine_thread, std::move(inputs));
    } catch (const std::system_error& e) {
        return err(std::string(kEngineThreadError) + e.code().message());
    }
    return {};
}

Core::~Core() {
    shutdown();
    // An engine left by a bounded end (held in a prompt) is waited for here; one whose state the
    // end took over ends once back from its prompt.
    if (state_ && state_->engine) opt::engine_release(*state_->engine);
    std::lock_guard l(engine_m_);
    if (engine_thread_.joinable()) engine_thread_.join();
}

}  // namespace zt::app
