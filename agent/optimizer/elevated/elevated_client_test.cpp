// The elevated batch client against a real child process: this test executable started through
// the simulated elevation prompt with "--elevated-batch", running the worker (or, when a test
// asks, answering as it is told).
#include "agent/optimizer/elevated/elevated_client.h"

#include <gtest/gtest.h>

#include <regex>

#include "agent/common/data_dir.h"
#include "agent/optimizer/elevated/elevated_worker.h"
#include "agent/optimizer/engine/engine_commands.h"
#include "agent/optimizer/engine/engine_test_util.h"
#include "common/sha256.h"
#include "common/winpath.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/processes.h"
#include "platform/simulated/machine.h"
#include "tests/support/child_mode.h"
#include "tests/support/temp_machine.h"

namespace zt::opt {
namespace {

using json::Json;

// These literal paths hold while the simulated machine's LOCALAPPDATA is Gamer's. A test that
// changes that variable has to build its own paths.
const std::string kElev = "C:\\Users\\Gamer\\AppData\\Local\\Zantor\\elev";
const std::string kSent = "C:\\Users\\Gamer\\AppData\\Local\\Zantor\\state\\elev-enviados.json";
// At the start this service has start type 2, is delayed and is running (state 4). The worker's
// disable takes it to start type 4 and state 1, so the tests read those numbers to tell whether
// the worker ran.
constexpr const char* kOem = "VortexControlSvc";

// The elevated copy of this test executable. It notes what it was given and whether the request
// was held against writing; then it answers as machine.json's "testWorker" says, or runs the worker.
int test_worker(const std::vector<std::string>& args) {
    // The worker is a separate process, so a test cannot hand it variables. Both its orders and
    // what it saw travel through the simulated machine's state, which parent and child share.
    const Json told = sim::read_state().value("testWorker", Json::object());
    Json seen = Json::object();
    seen["args"] = args;
    if (!args.empty()) {
        // The read comes before the write attempt: had the write got through, the bytes noted here
        // would be the forged ones and not the client's.
        auto bytes = fs::read_file(args[0]);
        seen["request"] = bytes ? *bytes : std::string();
        seen["requestHeld"] = fs::write_file(args[0], "forjado").error().code == win_error::sharing_violation;
    }
    // Noted before any answer or exit, so the parent finds it as soon as its run returns,
    // whichever way the worker is told to end.
    sim::with_state([&](Json& s, bool& changed) {
        s["testWorkerSeen"] = seen;
        changed = true;
    });
    // The response path is the second argument, so a told response is skipped when fewer than two
    // were given.
    if (told.contains("response") && args.size() >= 2) {
        std::string text = told["response"].get<std::string>();
        // "@@" stands for bytes that are no UTF-8 (machine.json cannot hold them).
        if (auto at = text.find("@@"); at != std::string::npos) text.replace(at, 2, "\xC3\x28");
        (void)fs::write_file(args[1], text);
    }
    // An exit code without a response ends the process with no response file written. Without an
    // exit code the real worker runs, on the same two paths.
    if (told.contains("exit")) return told["exit"].get<int>();
    return elevated_batch_main(args);
}
// The switch has to be the one the client passes on the command line. The arguments that reach the
// function start after it: the request path is args[0].
ZT_CHILD_MODE("--elevated-batch", test_worker);

class Client : public ::testing::Test {
protected:
    // The order stays in the machine's state until it is replaced, so it also applies to later
    // runs in the same test.
    void tell_worker(Json how) {
        sim::with_state([&](Json& s, bool& changed) {
            s["testWorker"] = std::move(how);
            changed = true;
        });
    }
    Json seen() { return sim::read_state().value("testWorkerSeen", Json::object()); }
    Json service(const std::string& name) { return sim::read_state()["services"][name]; }
    // A folder that cannot be listed, such as one not yet created, gives the same empty list as an
    // empty folder. Names are sorted so that comparisons do not depend on the listing order.
    std::vector<std::string> elev_files() {
        std::vector<std::string> out;
        if (auto list = fs::list_dir(kElev)) {
            for (const auto& e : *list) out.push_back(e.name);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    static ElevatedBatch apply_oem() {
        // A single operation, so its answer has index 0. The item key ends in the service's name
        // in lower case, while the target keeps the name as written.
        ElevatedBatch b = elevated_batch_new();
        b.ops.push_back(ElevatedApplyOp{"A-SVC-OEM-DISABLE", ServiceTarget{kOem}, Json::object(), "meu",
                                        "svc|A-SVC-OEM-DISABLE|vortexcontrolsvc"});
        return b;
    }
    // Success becomes a text too, so a table of cases can hold either outcome in one string and a
    // failed assertion can print it.
    static std::string text(const Result<ElevatedBatchResult, ElevatedError>& r) {
        return r ? std::string("(sucesso)") : elevated_error_fmt(r.error());
    }

    // gtest builds a new fixture for each test, so service changes, prompt policy and worker
    // orders do not pass from one test to the next.
    zt::testing::TempMachine machine;
};

TEST_F(Client, RunsTheWorkerThroughThePromptAndReadsItsAnswer) {
    const ElevatedBatch batch = apply_oem();
    auto r = run_elevated_batch(batch);
    ASSERT_TRUE(r) << text(r);
    ASSERT_EQ(r->results.size(), 1u);
    EXPECT_EQ(r->results[0].message, "aplicado");
    ASSERT_TRUE(r->results[0].snapshot);
    // The snapshot holds the state from before the change, which is what an undo needs; the
    // service itself is checked next in its changed state.
    EXPECT_EQ(json::dump(r->results[0].snapshot->state), R"({"delayed":true,"running":true,"startType":2})");
    EXPECT_EQ(service(kOem)["startType"], 4);
    EXPECT_EQ(service(kOem)["state"], 1);

    // The worker got the two paths, the request's exact bytes, and could not change them.
    const Json s = seen();
    ASSERT_EQ(s["args"].size(), 2u);
    const std::string req = s["args"][0], resp = s["args"][1];
    // The two groups are the process id and the Unix seconds. The id must be that of this process,
    // the one sending, and the response's name must repeat both numbers, since that is how the
    // pair belongs together.
    const std::regex names(R"(C:\\Users\\Gamer\\AppData\\Local\\Zantor\\elev\\req-(\d+)-(\d+)\.json)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(req, m, names)) << req;
    EXPECT_EQ(m[1].str(), std::to_string(proc::current_pid()));
    EXPECT_EQ(resp, kElev + "\\resp-" + m[1].str() + "-" + m[2].str() + ".json");
    EXPECT_EQ(s["request"], serialize_elevated_batch(batch));
    EXPECT_EQ(s["requestHeld"], true);
    // Nothing is left behind: neither file, nor the record of the batch.
    EXPECT_EQ(elev_files(), std::vector<std::string>{});
    EXPECT_TRUE(load_sent_batches(kSent).empty());
    // Forgetting a batch takes out its entry and leaves the record file in place.
    EXPECT_TRUE(fs::exists(kSent));
}

TEST_F(Client, ParametersQuoteEachPathWhole) {
    EXPECT_EQ(quote_argument("C:\\Users\\Ana Maria\\elev\\req-1-2.json"), "\"C:\\Users\\Ana Maria\\elev\\req-1-2.json\"");
    // A quote inside the path is dropped, not escaped, because it would end the argument early:
    // C:\a"b becomes C:\ab. An empty path still gives a pair of quotes, so the number of arguments
    // does not change.
    EXPECT_EQ(quote_argument("C:\\a\"b\\req.json"), "\"C:\\ab\\req.json\"");
    EXPECT_EQ(quote_argument(""), "\"\"");
    // A data folder with blanks reaches the worker intact.
    sim::with_state([](Json& s, bool& changed) {
        s["env"]["LOCALAPPDATA"] = "C:\\Users\\Ana Maria\\AppData\\Local";
        changed = true;
    });
    auto r = run_elevated_batch(apply_oem());
    ASSERT_TRUE(r) << text(r);
    EXPECT_EQ(r->results.at(0).message, "aplicado");
    // Without the quotes the command line would split at the blank, and the first argument would
    // end at "C:\Users\Ana".
    EXPECT_TRUE(std::string(seen()["args"][0]).starts_with("C:\\Users\\Ana Maria\\AppData\\Local\\Zantor\\elev\\req-"));
}

TEST_F(Client, ADeclinedPromptLeavesNothing) {
    sim::set_prompt_policy("decline");
    auto r = run_elevated_batch(apply_oem());
    ASSERT_FALSE(r);
    // A declined prompt has a kind of its own, so a caller can tell the user's refusal from a
    // failure without comparing texts.
    EXPECT_EQ(r.error().kind, ElevatedError::Kind::Declined);
    EXPECT_EQ(text(r), "elevação recusada no UAC");
    EXPECT_EQ(elev_files(), std::vector<std::string>{});
    EXPECT_TRUE(load_sent_batches(kSent).empty());
    EXPECT_EQ(service(kOem)["startType"], 2);
}

TEST_F(Client, AWorkerThatNeverAnswersKeepsTheFilesTheRecordAndTheHold) {
    sim::set_prompt_policy("hang");
    // With the fake clock the three minutes pass without a real wait. It must be in place before
    // the first reading, or the two readings would come from different clocks.
    clk::FakeClock clock;
    clk::ScopedClock use(clock);
    const auto before = clk::mono();
    auto r = run_elevated_batch(apply_oem());
    ASSERT_FALSE(r);
    EXPECT_EQ(text(r), kElevatedTimeout);
    // An exact comparison is possible because the time is the fake clock's: the client must wait
    // the full 180 s and not a step more.
    EXPECT_EQ(clk::mono() - before, std::chrono::steady_clock::duration(kElevatedWait));
    const auto files = elev_files();
    ASSERT_EQ(files.size(), 1u);  // the request; the response may still come
    EXPECT_TRUE(files[0].starts_with("req-"));
    const std::string req = kElev + "\\" + files[0];
    const auto records = load_sent_batches(kSent);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ("req-" + records[0].stem + ".json", files[0]);
    // The hold refuses writing and deleting but still lets the file be read, so the recorded hash
    // can be checked against the bytes on disk.
    EXPECT_EQ(records[0].sha256, sha256::hex_of(*fs::read_file(req)));
    // Still held while that worker may run.
    EXPECT_EQ(fs::write_file(req, "forjado").error().code, win_error::sharing_violation);
    EXPECT_EQ(fs::remove_file(req).error().code, win_error::sharing_violation);
}

TEST_F(Client, WhatTheWorkerLeavesBehind) {
    // Taken from the system's own text for the code, so the expectation does not fix its wording.
    const std::string not_found = os_error(win_error::file_not_found).text();
    struct Case {
        const char* name;
        Json worker;
        std::string answer;  // error text, or "(sucesso)"
        size_t results;
    } cases[] = {
        {"no response", {{"exit", 4}}, "helper saiu com código 4; sem resposta: " + not_found, 0},
        {"no message", {{"exit", 0}, {"response", R"({"protocol":2,"results":[{"index":0,"ok":true}]})"}},
         "resposta inválida: missing field `message`", 0},
        {"text after", {{"exit", 0}, {"response", R"({"protocol":2,"results":[]} {})"}}, "resposta inválida: ", 0},
        {"bad UTF-8", {{"exit", 0}, {"response", R"({"protocol":2,"results":[],"x":"@@"})"}},
         "resposta inválida: invalid UTF-8", 0},
        {"partial", {{"exit", 6},
                     {"response", R"({"protocol":2,"results":[{"index":0,"ok":true,"message":"aplicado"},)"
                                  R"({"index":1,"ok":false,"message":"x","extra":[1]}],"outro":1})"}},
         "(sucesso)", 2},
    };
    // The cases share one machine, so each must leave the folder empty or its files would be there
    // for the next one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tell_worker(c.worker);
        auto r = run_elevated_batch(apply_oem());
        // A prefix is compared: the "text after" case stops at the client's own words and leaves
        // the parser's explanation open.
        EXPECT_TRUE(text(r).starts_with(c.answer)) << text(r);
        if (r) {
            EXPECT_EQ(r->results.size(), c.results);
            EXPECT_FALSE(r->results[1].snapshot);
        }
        EXPECT_EQ(elev_files(), std::vector<std::string>{});
        EXPECT_TRUE(load_sent_batches(kSent).empty());
    }
}

TEST_F(Client, AnOldResponseOfTheSameNameIsNeverTakenForTheWorkers) {
    const int64_t now = clk::unix_seconds();
    ASSERT_TRUE(fs::create_dirs(kElev));
    // The response's name contains the second in which the client builds it, which the test cannot
    // know beforehand. Planting the names for now to now + 3 covers a run that starts up to three
    // seconds later.
    for (int64_t t = now; t <= now + 3; ++t)
        ASSERT_TRUE(fs::write_file(kElev + "\\resp-" + std::to_string(proc::current_pid()) + "-" + std::to_string(t) +
                                       ".json",
                                   R"({"protocol":2,"results":[{"index":0,"ok":true,"message":"plantado"}]})"));
    // This worker writes nothing, so any result that came back could only be a planted one, and
    // the text would then be "(sucesso)".
    tell_worker({{"exit", 4}});
    auto r = run_elevated_batch(apply_oem());
    EXPECT_TRUE(text(r).starts_with("helper saiu com código 4; sem resposta: ")) << text(r);
}

TEST_F(Client, LaunchFailures) {
    // The invalid-handle code is reported in words, while code 2 below is reported by its number.
    // After both, the request and its record must be gone, because no worker exists that could
    // still answer.
    sim::inject_failure("shell.runas", win_error::invalid_handle, "", 1);
    EXPECT_EQ(text(run_elevated_batch(apply_oem())), "processo elevado sem handle");
    sim::inject_failure("shell.runas", 2, "", 1);
    EXPECT_EQ(text(run_elevated_batch(apply_oem())), "ShellExecuteEx(runas): erro 2");
    EXPECT_EQ(elev_files(), std::vector<std::string>{});
    EXPECT_TRUE(load_sent_batches(kSent).empty());

    // Failing to hold the request is reported like failing to write it: a request that is not held
    // could change before the worker reads it.
    sim::inject_failure("fs.hold", 5, "req-", 1);
    EXPECT_EQ(text(run_elevated_batch(apply_oem())), "gravar pedido: " + os_error(5).text());
    sim::inject_failure("fs.create_dirs", 5, "elev", 1);
    EXPECT_EQ(text(run_elevated_batch(apply_oem())), "criar " + kElev + ": " + os_error(5).text());
    // Without a record of the batch the worker is not started at all.
    sim::inject_failure("fs.create", 5, "elev-enviados", 1);
    EXPECT_TRUE(text(run_elevated_batch(apply_oem())).starts_with("registrar o pedido: ")) << "";
    EXPECT_EQ(elev_files(), std::vector<std::string>{});
    // The start type is still 2 after all the failures above, so none of them let a worker touch
    // the service.
    EXPECT_EQ(service(kOem)["startType"], 2);
}

// The engine, not elevated, runs a user's profile that stops an OEM service: the prompt is
// accepted, the worker (a real child process) disables it, and "Reverter tudo" puts it back.
TEST_F(Client, EngineStopsAnOemServiceThroughTheWorkerAndPutsItBack) {
    // The id "meu" links the steps: it is what the activation names and what the stored snapshot
    // carries as its profile.
    const std::string file = "C:\\Users\\Gamer\\perfis.toml";
    ASSERT_TRUE(fs::write_file(file, "schema = \"pravik.profiles/2\"\n"
                                     "[[profiles]]\nid = \"meu\"\nname = \"Meu\"\n"
                                     "stop_services = [\"VortexControlSvc\"]\n"));
    EngineOptions options;
    options.make_actions = action_registry;
    EngineState st = testing::start_state(std::move(options));
    ASSERT_TRUE(st.actions);
    // The premise of the test: the engine itself must not be elevated, or the change would not
    // have to go through the prompt and the worker.
    EXPECT_FALSE(st.actions->elevated);
    ASSERT_TRUE(engine_dispatch(st, EngineCommand::load_file(file)));
    auto activated = engine_dispatch(st, EngineCommand::activate("meu"));
    ASSERT_TRUE(activated) << activated.error();
    EXPECT_EQ(service(kOem)["startType"], 4);
    EXPECT_EQ(service(kOem)["state"], 1);
    ASSERT_EQ(st.actions->store.items().size(), 1u);
    // A reference into the store, valid only until the revert below empties it; the checks on it
    // must stay before that.
    const Snapshot& s = st.actions->store.items().begin()->second;
    EXPECT_EQ(s.item_key, "svc|A-SVC-OEM-DISABLE|vortexcontrolsvc");
    EXPECT_EQ(s.profile, "meu");
    EXPECT_TRUE(s.elevated);

    ASSERT_TRUE(engine_dispatch(st, EngineCommand::revert_all()));
    EXPECT_EQ(service(kOem)["startType"], 2);
    // The delayed flag is checked apart from the start type, since a service put back to type 2
    // without it would start earlier than before. State 4 shows that it is running again, not
    // merely enabled.
    EXPECT_EQ(service(kOem)["delayed"], true);
    EXPECT_EQ(service(kOem)["state"], 4);
    EXPECT_TRUE(st.actions->store.items().empty());
    EXPECT_EQ(elev_files(), std::vector<std::string>{});
}

}  // namespace
}  // namespace zt::opt
