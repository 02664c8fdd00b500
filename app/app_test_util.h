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
#include "app/dispatcher.h"
#include "app/states.h"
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
    FakeEngine();
    ~FakeEngine();
    FakeEngine(const FakeEngine&) = delete;
    FakeEngine& operator=(const FakeEngine&) = delete;

    const opt::EngineSender& sender() const { return sender_; }

    std::vector<std::string> log() const;
    void clear_log();
    void set_active(std::optional<std::string> id);
    std::optional<std::string> active() const;
    // Called on the engine thread with each command before it is answered.
    std::function<std::optional<opt::EngineReply>(const opt::EngineCommand&)> script;

    static std::string describe(const opt::EngineCommand& c);

private:
    opt::EngineReply answer(const opt::EngineCommand& c);
    void loop(opt::EngineReceiver& rx);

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

    host::Resolver resolver();
    // The answer (at most 60 s of real time; none: a failure).
    std::pair<host::Answer, std::thread::id> get();
};

// An application with the shared states of the desktop start-up (the engine's sending end
// from `engine`, when given) and the program's dispatcher.
std::unique_ptr<host::App> make_app(const opt::EngineSender* engine);

// Delivers one call on this thread and waits for its answer.
host::Answer call(host::App& app, const std::string& name, json::Json args = json::Json::object());

}  // namespace zt::app::testing
