// Test helpers of the shell: a scripted engine on a channel of its own, and calls whose answer
// (and the thread it came from) a test can wait for.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/optimizer/engine/engine.h"
#include "app/commands/dispatcher.h"
#include "app/states.h"
#include "common/json.h"
#include "host/app.h"
#ifdef ZANTOR_PROGRAM_PATH
#include "platform/simulated/machine.h"
#endif

namespace zt::app::testing {

#ifdef ZANTOR_PROGRAM_PATH
// The real program stands for the program's own executable: the elevated copies the tests start
// through the prompt run it.
struct ProgramAsElevatedCopy {
    ProgramAsElevatedCopy() { ::setenv(sim::kSelfExeEnv, ZANTOR_PROGRAM_PATH, 1); }
    ~ProgramAsElevatedCopy() { ::unsetenv(sim::kSelfExeEnv); }
};
#endif

// A stand-in engine thread: records each command ("State", "LoadBuiltin jogo-live", ...) and
// answers like the engine does for the profile commands: LoadBuiltin of a known built-in id loads
// it, Activate of the loaded id makes it active, Deactivate clears it. `script`, when set, answers
// instead (none: the default answer).
class FakeEngine {
public:
    FakeEngine() {
        auto ch = opt::engine_channel();
        sender_ = std::move(ch.sender);
        thread_ = std::thread([this, rx = std::move(ch.receiver)]() mutable { loop(rx); });
    }
    ~FakeEngine() {
        (void)opt::optimizer_request(sender_, opt::EngineCommand::shutdown());
        thread_.join();
    }

    const opt::EngineSender& sender() const { return sender_; }

    std::vector<std::string> log() const {
        std::lock_guard l(m_);
        return log_;
    }
    void clear_log() {
        std::lock_guard l(m_);
        log_.clear();
    }
    void set_active(std::optional<std::string> id) {
        std::lock_guard l(m_);
        active_ = std::move(id);
        loaded_ = active_;
    }
    std::optional<std::string> active() const {
        std::lock_guard l(m_);
        return active_;
    }
    // Called on the engine thread with each command before it is answered.
    std::function<std::optional<opt::EngineReply>(const opt::EngineCommand&)> script;

    static std::string describe(const opt::EngineCommand& c) {
        static const char* names[] = {"State", "LoadFile", "LoadBuiltin", "Simulate", "Activate",
                                      "Deactivate", "Toggle", "RevertAll", "PurgeQuarantine", "FixTweakpack",
                                      "UndoTweakpack", "FixParking", "UndoParking", "Shutdown",
                                      "DescartarRegistro", "PerfilAtivo", "DesligarItens"};
        std::string s = names[static_cast<size_t>(c.tag)];
        if (!c.text.empty()) s += " " + c.text;
        if (c.tag == opt::EngineCommandTag::DescartarRegistro) s += " " + std::to_string(c.id);
        for (const auto& k : c.keys) s += " " + k;
        if (c.tag == opt::EngineCommandTag::Toggle || c.tag == opt::EngineCommandTag::FixParking)
            s += c.flag ? " on" : " off";
        return s;
    }

private:
    opt::EngineReply answer(const opt::EngineCommand& c) {
        if (script) {
            if (auto r = script(c)) return std::move(*r);
        }
        std::lock_guard l(m_);
        using T = opt::EngineCommandTag;
        switch (c.tag) {
            case T::LoadBuiltin:
                if (c.text != "competitivo" && c.text != "jogo-live" && c.text != "dia-a-dia" && c.text != "pc-padrao")
                    return err("modelo embutido desconhecido: " + c.text);
                loaded_ = c.text;
                break;
            case T::Activate:
                if (loaded_ == c.text) active_ = c.text;
                break;
            case T::Deactivate: active_.reset(); break;
            default: break;
        }
        opt::OptimizerView v;
        v.active_profile = active_;
        return v;
    }

    void loop(opt::EngineReceiver& rx) {
        for (;;) {
            std::optional<opt::EngineMsg> msg;
            if (rx.recv_until(std::nullopt, msg) != opt::RecvStatus::Message) return;
            auto* c = std::get_if<opt::Command>(&*msg);
            if (!c) continue;
            if (c->command.tag == opt::EngineCommandTag::Shutdown) {
                rx.close();  // as the engine does: later requests learn at once it is gone
                c->reply.send(opt::OptimizerView{});
                return;
            }
            {
                std::lock_guard l(m_);
                log_.push_back(describe(c->command));
            }
            c->reply.send(answer(c->command));
        }
    }

    mutable std::mutex m_;
    std::vector<std::string> log_;
    std::optional<std::string> active_;
    std::optional<std::string> loaded_;
    opt::EngineSender sender_;
    std::thread thread_;
};

// One call's answer and the thread that gave it.
struct Call {
    std::promise<std::pair<host::Answer, std::thread::id>> promise;
    std::future<std::pair<host::Answer, std::thread::id>> future = promise.get_future();

    host::Resolver resolver() {
        return host::Resolver([this](host::Answer a) { promise.set_value({std::move(a), std::this_thread::get_id()}); });
    }
    std::pair<host::Answer, std::thread::id> get() {
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "no answer";
            return {};
        }
        return future.get();
    }
};

// An application with the shared states of the desktop start-up (the engine's sending end
// from `engine`, when given) and the program's dispatcher.
inline std::unique_ptr<host::App> make_app(const opt::EngineSender* engine) {
    auto app = std::make_unique<host::App>();
    auto st = std::make_shared<AppState>();
    if (engine) st->engine = *engine;
    st->monitor = std::make_shared<live::MonitorShared>();
    st->obs = std::make_shared<obs::ObsLink>();
    app->manage(std::make_shared<Pendente>());
    app->manage(st);
    app->manage(auto_from_file({}));
    app->manage(std::make_shared<FpsAoVivo>());
    app->manage(std::make_shared<Painel>());
    app->manage(std::make_shared<Monitor>());
    app->set_invoke_handler(invoke_handler);
    return app;
}

// Delivers one call on this thread and waits for its answer.
inline host::Answer call(host::App& app, const std::string& name, json::Json args = json::Json::object()) {
    Call c;
    host::invoke(app, host::Invocation{name, std::move(args), c.resolver()});
    return c.get().first;
}

}  // namespace zt::app::testing
