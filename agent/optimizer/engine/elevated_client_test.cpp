// The elevated batch client against a real child process: this test executable started through
// the simulated elevation prompt with "--elevated-batch", running the worker (or, when a test
// asks, answering as it is told).
#include "agent/optimizer/elevated/elevated_client.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "agent/base/data_dir.h"
#include "agent/optimizer/apply/revert.h"
#include "agent/optimizer/registry/elevated_worker.h"
#include "agent/optimizer/engine/engine_commands.h"
#include "agent/optimizer/engine/engine_test_util.h"
#include "agent/optimizer/engine/startup.h"
#include "agent/optimizer/ops/service_test_util.h"
#include "agent/optimizer/registry/builtin_actions.h"
#include "common/json.h"
#include "platform/registry.h"
#include "common/sha256.h"
#include "common/text.h"
#include "common/winpath.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/processes.h"
#include "platform/simulated/machine.h"
#include "tests/support/child_mode.h"
#include "tests/support/temp_machine.h"
#include "tests/support/text_checks.h"

namespace zt::opt {
namespace {

using json::Json;

const std::string kClientElev = "C:\\Users\\Gamer\\AppData\\Local\\Zantor\\elev";
const std::string kSentRecord = "C:\\Users\\Gamer\\AppData\\Local\\Zantor\\state\\elev-enviados.json";
constexpr const char* kClientOem = "VortexControlSvc";

// text with its first "from" replaced by "to".
std::string swapped_text(std::string text, std::string_view from, std::string_view to) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Ends this process as kill -9 would, from a thread of its own: once the response holds a
// record not yet confirmed (the worker is about to change something), once a service is in the
// given state (a stop under way), or after ms of real time.
void die_when(const Json& told, const std::vector<std::string>& args) {
    const bool on_pending = told.value("killWhenPending", false);
    const Json on_service = told.value("killWhenService", Json());
    const int after_ms = told.value("dieAfterMs", -1);
    if (!on_pending && on_service.is_null() && after_ms < 0) return;
    std::thread([on_pending, on_service, after_ms, resp = args.size() >= 2 ? args[1] : std::string()] {
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            if (after_ms >= 0 && std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(after_ms))
                ::raise(SIGKILL);
            if (on_pending) {
                auto text = fs::read_file(resp);
                if (text && text->find(kUnconfirmed) != std::string::npos) ::raise(SIGKILL);
            }
            if (on_service.is_object()) {
                const Json svc = sim::read_state()["services"][on_service["name"].get<std::string>()];
                if (svc.value("state", 0) == on_service["state"].get<int>()) ::raise(SIGKILL);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }).detach();
}

// The elevated copy of this test executable. It notes what it was given and whether the request
// was held against writing; then it answers as machine.json's "testWorker" says, or runs the worker
// (which it may end abruptly, see die_when). Its process id goes to "testWorkerPids".
int test_worker(const std::vector<std::string>& args) {
    const Json told = sim::read_state().value("testWorker", Json::object());
    sim::with_state([&](Json& s, bool& changed) {
        s["testWorkerPids"].push_back(static_cast<int64_t>(::getpid()));
        changed = true;
    });
    die_when(told, args);
    Json seen = Json::object();
    seen["args"] = args;
    if (!args.empty()) {
        auto bytes = fs::read_file(args[0]);
        seen["request"] = bytes ? *bytes : std::string();
        seen["requestHeld"] = fs::write_file(args[0], "forjado").error().code == win_error::sharing_violation;
    }
    sim::with_state([&](Json& s, bool& changed) {
        s["testWorkerSeen"] = seen;
        changed = true;
    });
    if (told.contains("response") && args.size() >= 2) {
        std::string text = told["response"].get<std::string>();
        // "@@" stands for bytes that are no UTF-8 (machine.json cannot hold them).
        if (auto at = text.find("@@"); at != std::string::npos) text.replace(at, 2, "\xC3\x28");
        if (told.contains("padTo")) text.resize(told["padTo"].get<size_t>(), ' ');
        (void)fs::write_file(args[1], text);
        // The answer left as a link to a whole copy of it.
        if (told.value("responseLink", false)) {
            const std::string copy = "C:\\Users\\Gamer\\resposta-copia.json";
            (void)fs::rename(args[1], copy);
            std::filesystem::create_symlink(sim::host_path(copy).value(), sim::host_path(args[1]).value());
        }
    }
    if (told.contains("exit")) return told["exit"].get<int>();
    return elevated_batch_main(args);
}
ZT_CHILD_MODE("--elevated-batch", test_worker);

class Client : public ::testing::Test {
protected:
    void tell_worker(Json how) {
        sim::with_state([&](Json& s, bool& changed) {
            s["testWorker"] = std::move(how);
            changed = true;
        });
    }
    Json seen() { return sim::read_state().value("testWorkerSeen", Json::object()); }
    Json service(const std::string& name) { return sim::read_state()["services"][name]; }
    std::vector<std::string> elev_files() {
        std::vector<std::string> out;
        if (auto list = fs::list_dir(kClientElev)) {
            for (const auto& e : *list) out.push_back(e.name);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    static ElevatedBatch apply_oem() {
        ElevatedBatch b = elevated_batch_new();
        b.ops.push_back(ElevatedApplyOp{"A-SVC-OEM-DISABLE", ServiceTarget{kClientOem}, Json::object(), "meu",
                                        "svc|A-SVC-OEM-DISABLE|vortexcontrolsvc"});
        return b;
    }
    static std::string text(const Result<ElevatedBatchResult, ElevatedError>& r) {
        return r ? std::string("(sucesso)") : elevated_error_fmt(r.error());
    }

    zt::testing::TempMachine machine;
};

TEST_F(Client, RunsTheWorkerThroughThePromptAndReadsItsAnswer) {
    const ElevatedBatch batch = apply_oem();
    auto r = run_elevated_batch(batch);
    ASSERT_TRUE(r) << text(r);
    ASSERT_EQ(r->results.size(), 1u);
    EXPECT_EQ(r->results[0].message, "aplicado");
    ASSERT_TRUE(r->results[0].snapshot);
    EXPECT_EQ(json::dump(r->results[0].snapshot->state), R"({"delayed":true,"running":true,"startType":2})");
    EXPECT_EQ(service(kClientOem)["startType"], 4);
    EXPECT_EQ(service(kClientOem)["state"], 1);

    // The worker got the two paths, the request's exact bytes, and could not change them.
    const Json s = seen();
    ASSERT_EQ(s["args"].size(), 2u);
    const std::string req = s["args"][0], resp = s["args"][1];
    // req-<pid>-<n>.json in the exchange folder; the response beside it, same numbers.
    const std::string prefix = kClientElev + "\\req-", suffix = ".json";
    ASSERT_TRUE(req.starts_with(prefix) && req.ends_with(suffix)) << req;
    const std::string numbers = req.substr(prefix.size(), req.size() - prefix.size() - suffix.size());
    const size_t dash = numbers.find('-');
    ASSERT_NE(dash, std::string::npos) << req;
    ASSERT_TRUE(zt::testing::is_decimal(numbers.substr(0, dash)) && zt::testing::is_decimal(numbers.substr(dash + 1)))
        << req;
    EXPECT_EQ(numbers.substr(0, dash), std::to_string(proc::current_pid()));
    EXPECT_EQ(resp, kClientElev + "\\resp-" + numbers + ".json");
    EXPECT_EQ(s["request"], serialize_elevated_batch(batch));
    EXPECT_EQ(s["requestHeld"], true);
    // The answer carries an undo record: the files and the record of the batch stay until the
    // engine has stored it, then nothing is left behind.
    EXPECT_EQ(elev_files().size(), 2u);
    EXPECT_EQ(load_sent_batches(kSentRecord).value().size(), 1u);
    finish_elevated_batch(*r);
    EXPECT_EQ(elev_files(), std::vector<std::string>{});
    EXPECT_TRUE(load_sent_batches(kSentRecord).value().empty());
    EXPECT_TRUE(fs::exists(kSentRecord));
}

TEST_F(Client, ParametersQuoteEachPathWhole) {
    EXPECT_EQ(quote_argument("C:\\Users\\Ana Maria\\elev\\req-1-2.json"), "\"C:\\Users\\Ana Maria\\elev\\req-1-2.json\"");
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
    EXPECT_TRUE(std::string(seen()["args"][0]).starts_with("C:\\Users\\Ana Maria\\AppData\\Local\\Zantor\\elev\\req-"));
}

TEST_F(Client, ADeclinedPromptLeavesNothing) {
    sim::set_prompt_policy("decline");
    auto r = run_elevated_batch(apply_oem());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ElevatedError::Kind::Declined);
    EXPECT_EQ(text(r), "elevação recusada no UAC");
    EXPECT_EQ(elev_files(), std::vector<std::string>{});
    EXPECT_TRUE(load_sent_batches(kSentRecord).value().empty());
    EXPECT_EQ(service(kClientOem)["startType"], 2);
}

TEST_F(Client, AWorkerThatNeverAnswersKeepsTheFilesTheRecordAndTheHold) {
    sim::set_prompt_policy("accept-stuck");
    clk::FakeClock clock;
    clk::ScopedClock use(clock);
    const auto before = clk::mono();
    auto r = run_elevated_batch(apply_oem());
    ASSERT_FALSE(r);
    EXPECT_EQ(text(r), kElevatedTimeout);
    EXPECT_EQ(clk::mono() - before, std::chrono::steady_clock::duration(kElevatedWait));
    const auto files = elev_files();
    ASSERT_EQ(files.size(), 1u);  // the request; the response may still come
    EXPECT_TRUE(files[0].starts_with("req-"));
    const std::string req = kClientElev + "\\" + files[0];
    const auto records = load_sent_batches(kSentRecord).value();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ("req-" + records[0].stem + ".json", files[0]);
    EXPECT_EQ(records[0].sha256, sha256::hex_of(*fs::read_file(req)));
    // Still held while that worker may run.
    EXPECT_EQ(fs::write_file(req, "forjado").error().code, win_error::sharing_violation);
    EXPECT_EQ(fs::remove_file(req).error().code, win_error::sharing_violation);
}

TEST_F(Client, WhatTheWorkerLeavesBehind) {
    const std::string not_found = os_error(win_error::file_not_found).text();
    struct Case {
        const char* name;
        Json worker;
        std::string answer;  // error text, or "(sucesso)"
        size_t results;
        bool kept;  // request, response and the record of the batch stay for the next start
    } cases[] = {
        {"no response", {{"exit", 4}}, "helper saiu com código 4; sem resposta: " + not_found, 0, false},
        {"no message", {{"exit", 0}, {"response", R"({"protocol":2,"results":[{"index":0,"ok":true}]})"}},
         "resposta inválida: missing field `message`", 0, true},
        {"text after", {{"exit", 0}, {"response", R"({"protocol":2,"results":[]} {})"}}, "resposta inválida: ", 0, true},
        {"bad UTF-8", {{"exit", 0}, {"response", R"({"protocol":2,"results":[],"x":"@@"})"}},
         "resposta inválida: invalid UTF-8", 0, true},
        {"too large", {{"exit", 0}, {"response", R"({"protocol":2,"results":[]})"}, {"padTo", kMaxResponseBytes + 1}},
         "helper saiu com código 0; sem resposta: " + kClientElev + "\\resp-", 0, true},
        {"a link", {{"exit", 0}, {"response", R"({"protocol":2,"results":[]})"}, {"responseLink", true}},
         "helper saiu com código 0; sem resposta: " + kClientElev + "\\resp-", 0, true},
        {"partial", {{"exit", 6},
                     {"response", R"({"protocol":2,"results":[{"index":0,"ok":true,"message":"aplicado"},)"
                                  R"({"index":1,"ok":false,"message":"x","extra":[1]}],"outro":1})"}},
         "(sucesso)", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tell_worker(c.worker);
        auto r = run_elevated_batch(apply_oem());
        EXPECT_TRUE(text(r).starts_with(c.answer)) << text(r);
        if (c.name == std::string_view("too large")) {
            EXPECT_TRUE(text(r).ends_with(".json é grande demais: o Zantor lê no máximo 1024 KiB")) << text(r);
        }
        if (c.name == std::string_view("a link")) {
            EXPECT_TRUE(text(r).ends_with(".json é um atalho, e o Zantor não lê o que um atalho aponta")) << text(r);
        }
        if (r) {
            // The batch had one operation: the result for index 1 answers nothing and is dropped.
            EXPECT_EQ(r->results.size(), c.results);
        }
        if (c.kept) {
            const auto files = elev_files();
            ASSERT_EQ(files.size(), 2u);
            EXPECT_TRUE(files[0].starts_with("req-") && files[1].starts_with("resp-"));
            const auto records = load_sent_batches(kSentRecord).value();
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ("req-" + records[0].stem + ".json", files[0]);
            for (const auto& f : files) ASSERT_TRUE(fs::remove_file(kClientElev + "\\" + f));
            (void)fs::remove_file("C:\\Users\\Gamer\\resposta-copia.json");
            forget_sent_batch(kSentRecord, records[0].stem);
        }
        EXPECT_EQ(elev_files(), std::vector<std::string>{});
        EXPECT_TRUE(load_sent_batches(kSentRecord).value().empty());
    }
}

// The damaged record's sentence quotes the entry that is no pair, cut at a character's edge.
TEST_F(Client, ADamagedRecordOfSentBatchesIsQuotedInWholeCharacters) {
    for (size_t pad = 60; pad < 70; ++pad) {
        SCOPED_TRACE(pad);
        ASSERT_TRUE(fs::create_dirs(*winpath::parent(kSentRecord)));
        ASSERT_TRUE(fs::write_file(kSentRecord, R"({"batches":[{"stem":")" + std::string(pad, 'x') + "ção" +
                                              std::string(40, 'x') + "\"}]}"));
        auto loaded = load_sent_batches(kSentRecord);
        ASSERT_FALSE(loaded);
        EXPECT_TRUE(loaded.error().damaged);
        EXPECT_TRUE(text::is_valid_utf8(loaded.error().text)) << loaded.error().text;
        EXPECT_NE(loaded.error().text.find("a entrada {\"stem\":\"xxx"), std::string::npos) << loaded.error().text;
    }
}

TEST_F(Client, AnOldResponseOfTheSameNameIsNeverTakenForTheWorkers) {
    const int64_t now = clk::unix_seconds();
    ASSERT_TRUE(fs::create_dirs(kClientElev));
    for (int64_t t = now; t <= now + 3; ++t)
        ASSERT_TRUE(fs::write_file(kClientElev + "\\resp-" + std::to_string(proc::current_pid()) + "-" + std::to_string(t) +
                                       ".json",
                                   R"({"protocol":2,"results":[{"index":0,"ok":true,"message":"plantado"}]})"));
    tell_worker({{"exit", 4}});
    auto r = run_elevated_batch(apply_oem());
    EXPECT_TRUE(text(r).starts_with("helper saiu com código 4; sem resposta: ")) << text(r);
}

TEST_F(Client, LaunchFailures) {
    sim::inject_failure("shell.runas", win_error::invalid_handle, "", 1);
    EXPECT_EQ(text(run_elevated_batch(apply_oem())), "processo elevado sem handle");
    sim::inject_failure("shell.runas", 2, "", 1);
    EXPECT_EQ(text(run_elevated_batch(apply_oem())), "ShellExecuteEx(runas): erro 2");
    EXPECT_EQ(elev_files(), std::vector<std::string>{});
    EXPECT_TRUE(load_sent_batches(kSentRecord).value().empty());

    sim::inject_failure("fs.hold", 5, "req-", 1);
    EXPECT_EQ(text(run_elevated_batch(apply_oem())), "gravar pedido: " + os_error(5).text());
    sim::inject_failure("fs.create_dirs", 5, "elev", 1);
    EXPECT_EQ(text(run_elevated_batch(apply_oem())), "criar " + kClientElev + ": " + os_error(5).text());
    // Without a record of the batch the worker is not started at all.
    sim::inject_failure("fs.create", 5, "elev-enviados", 1);
    EXPECT_TRUE(text(run_elevated_batch(apply_oem())).starts_with("registrar o pedido: ")) << "";
    EXPECT_EQ(elev_files(), std::vector<std::string>{});
    EXPECT_EQ(service(kClientOem)["startType"], 2);
}

// The engine, not elevated, runs a user's profile that stops an OEM service: the prompt is
// accepted, the worker (a real child process) disables it, and "Reverter tudo" puts it back.
TEST_F(Client, EngineStopsAnOemServiceThroughTheWorkerAndPutsItBack) {
    const std::string file = "C:\\Users\\Gamer\\perfis.toml";
    ASSERT_TRUE(fs::write_file(file, "schema = \"pravik.profiles/2\"\n"
                                     "[[profiles]]\nid = \"meu\"\nname = \"Meu\"\n"
                                     "stop_services = [\"VortexControlSvc\"]\n"));
    EngineOptions options;
    options.make_actions = action_registry;
    EngineState st = testing::start_state(std::move(options));
    ASSERT_TRUE(st.actions);
    EXPECT_FALSE(st.actions->elevated);
    ASSERT_TRUE(engine_dispatch(st, EngineCommand::load_file(file)));
    auto activated = engine_dispatch(st, EngineCommand::activate("meu"));
    ASSERT_TRUE(activated) << activated.error();
    EXPECT_EQ(service(kClientOem)["startType"], 4);
    EXPECT_EQ(service(kClientOem)["state"], 1);
    ASSERT_EQ(st.actions->store.items().size(), 1u);
    const Snapshot& s = st.actions->store.items().begin()->second;
    EXPECT_EQ(s.item_key, "svc|A-SVC-OEM-DISABLE|vortexcontrolsvc");
    EXPECT_EQ(s.profile, "meu");
    EXPECT_TRUE(s.elevated);

    ASSERT_TRUE(engine_dispatch(st, EngineCommand::revert_all()));
    EXPECT_EQ(service(kClientOem)["startType"], 2);
    EXPECT_EQ(service(kClientOem)["delayed"], true);
    EXPECT_EQ(service(kClientOem)["state"], 4);
    EXPECT_TRUE(st.actions->store.items().empty());
    EXPECT_EQ(elev_files(), std::vector<std::string>{});
}

// The engine over the real actions, not elevated, with a profile that stops the OEM service.
class EngineWithWorker : public Client {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::write_file(kProfiles, "schema = \"pravik.profiles/2\"\n"
                                              "[[profiles]]\nid = \"meu\"\nname = \"Meu\"\n"
                                              "stop_services = [\"VortexControlSvc\"]\n"));
    }
    EngineState engine() {
        EngineOptions options;
        options.make_actions = action_registry;
        EngineState st = testing::start_state(std::move(options));
        EXPECT_TRUE(st.actions);
        return st;
    }
    static std::vector<Snapshot> records(const EngineState& st) { return snapshot_store_list(st.actions->store); }
    static size_t warnings_about_undo(const EngineState& st) {
        return std::count_if(st.warnings.begin(), st.warnings.end(),
                             [](const std::string& w) { return w.starts_with("não consegui desfazer"); });
    }
    static void set_mm(std::string_view name, uint32_t v) {
        testing::set_admin(true);
        ASSERT_TRUE(reg::set_value(reg::Hive::LocalMachine, kMmKey, name, reg::Value::dword(v)));
        testing::set_admin(false);
    }
    static std::optional<reg::Value> mm(std::string_view name) {
        auto v = reg::get_value(reg::Hive::LocalMachine, kMmKey, name);
        return v ? std::optional<reg::Value>(*v) : std::nullopt;
    }

    static constexpr std::string_view kMmKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management";
    const std::string kProfiles = "C:\\Users\\Gamer\\perfis.toml";
};

// A response replaced by someone else's: a result that answers no operation sent never reaches the store.
TEST_F(EngineWithWorker, OnlyResultsThatAnswerAnOperationSentAreAdopted) {
    const std::string mouse_record =
        R"({"id":1,"actionId":"A-MOUSE-ACCEL-OFF","target":{"kind":"registry","path":"HKCU\\Control Panel\\Mouse"},)"
        R"("capturedAtUnix":1,"state":{"mouse":[20,20,20]},"applied":{"mouse":[0,0,0]},"revertOnClose":true,)"
        R"("elevated":true,"volatile":false,"profile":"meu","itemKey":"svc|A-SVC-OEM-DISABLE|vortexcontrolsvc"})";
    const std::string oem_record = swapped_text(swapped_text(mouse_record, R"("A-MOUSE-ACCEL-OFF")", R"("A-SVC-OEM-DISABLE")"),
                                                R"({"kind":"registry","path":"HKCU\\Control Panel\\Mouse"})",
                                                R"({"kind":"service","name":"VortexControlSvc"})");
    tell_worker({{"exit", 0},
                 {"response", R"({"protocol":2,"results":[{"index":0,"ok":true,"message":"aplicado","snapshot":)" +
                                  mouse_record + R"(},{"index":7,"ok":true,"message":"aplicado"}]})"}});
    auto r = run_elevated_batch(apply_oem());
    ASSERT_TRUE(r) << text(r);
    EXPECT_TRUE(r->results.empty());
    // The first result that answers an index is the one; a record for another profile answers nothing.
    tell_worker({{"exit", 0},
                 {"response", R"({"protocol":2,"results":[{"index":0,"ok":true,"message":"aplicado","snapshot":)" +
                                  swapped_text(oem_record, R"("profile":"meu")", R"("profile":"outro")") +
                                  R"(},{"index":0,"ok":true,"message":"aplicado","snapshot":)" + oem_record +
                                  R"(},{"index":0,"ok":false,"message":"segundo"}]})"}});
    r = run_elevated_batch(apply_oem());
    ASSERT_TRUE(r) << text(r);
    ASSERT_EQ(r->results.size(), 1u);
    ASSERT_TRUE(r->results[0].snapshot);
    EXPECT_EQ(r->results[0].snapshot->action_id, "A-SVC-OEM-DISABLE");
    finish_elevated_batch(*r);

    // Through the engine: the replaced answer to activating the profile leaves the store without a
    // mouse record, and the next start writes no mouse values.
    tell_worker({{"exit", 0},
                 {"response", R"({"protocol":2,"results":[{"index":0,"ok":true,"message":"aplicado","snapshot":)" +
                                  mouse_record + R"(}]})"}});
    const Json mouse_before = sim::read_state()["registry"]["HKCU\\Control Panel\\Mouse"];
    {
        EngineState st = engine();
        ASSERT_TRUE(engine_dispatch(st, EngineCommand::load_file(kProfiles)));
        ASSERT_TRUE(engine_dispatch(st, EngineCommand::activate("meu")));
        EXPECT_TRUE(records(st).empty());
    }
    EngineState next = engine();
    EXPECT_TRUE(records(next).empty());
    EXPECT_EQ(sim::read_state()["registry"]["HKCU\\Control Panel\\Mouse"], mouse_before);
}

// The worker dies after the record of its change is on the disk and before the change is done
// (a stop that hangs): the record reaches the engine, and "Reverter tudo" puts the service back.
TEST_F(EngineWithWorker, AWorkerKilledInTheMiddleOfAChangeLeavesItsRecord) {
    testing::set_service(kClientOem, {{"stopHangs", true}});
    tell_worker({{"killWhenService", {{"name", kClientOem}, {"state", 3}}}});
    EngineState st = engine();
    ASSERT_TRUE(engine_dispatch(st, EngineCommand::load_file(kProfiles)));
    ASSERT_TRUE(engine_dispatch(st, EngineCommand::activate("meu")));
    EXPECT_EQ(service(kClientOem)["state"], 3);  // stop pending: the change had begun
    const auto kept = records(st);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(json::dump(kept[0].state), R"({"delayed":true,"running":true,"startType":2})");
    EXPECT_EQ(st.journal.newest(1).at(0).message, "[admin] " + std::string(kUnconfirmed));
    EXPECT_EQ(elev_files(), std::vector<std::string>{});

    testing::set_service(kClientOem, {{"stopHangs", false}});
    tell_worker(Json::object());
    ASSERT_TRUE(engine_dispatch(st, EngineCommand::revert_all()));
    EXPECT_EQ(service(kClientOem)["startType"], 2);
    EXPECT_EQ(service(kClientOem)["delayed"], true);
    EXPECT_EQ(service(kClientOem)["state"], 4);
    EXPECT_TRUE(records(st).empty());
}

// The Memory Management fix and its undo through the store file and a new start; a record whose
// state was changed in the store (mitigations off) is refused by the worker, told once, and can
// be given up from the page.
TEST_F(EngineWithWorker, OnlyTheWorkersOwnMemoryManagementRecordsAreWrittenBack) {
    set_mm("DisablePagingExecutive", 1);
    {
        EngineState st = engine();
        ASSERT_TRUE(engine_dispatch(st, EngineCommand::fix_tweakpack()));
        ASSERT_EQ(records(st).size(), 1u);
        EXPECT_TRUE(records(st)[0].admin_tag);
        EXPECT_EQ(mm("DisablePagingExecutive"), reg::Value::dword(0));
    }
    {
        EngineState st = engine();  // the record read back from the store file
        ASSERT_TRUE(engine_dispatch(st, EngineCommand::undo_tweakpack()));
        EXPECT_TRUE(records(st).empty());
        EXPECT_EQ(mm("DisablePagingExecutive"), reg::Value::dword(1));
        ASSERT_TRUE(engine_dispatch(st, EngineCommand::fix_tweakpack()));
    }

    // Someone rewrites the record in the user's store: the override pair that turns mitigations off.
    EngineState st = engine();
    Snapshot forged = records(st).at(0);
    (*forged.state)["FeatureSettingsOverride"] = {{"ty", 4}, {"hex", "03000000"}, {"num", 3}};
    (*forged.state)["FeatureSettingsOverrideMask"] = {{"ty", 4}, {"hex", "03000000"}, {"num", 3}};
    ASSERT_TRUE(snapshot_store_remove(st.actions->store, forged.id));
    auto id = snapshot_store_insert(st.actions->store, forged);
    ASSERT_TRUE(id);
    for (int attempt = 0; attempt < 2; ++attempt) {
        ASSERT_TRUE(engine_dispatch(st, EngineCommand::undo_tweakpack()));
        EXPECT_FALSE(mm("FeatureSettingsOverride"));
        EXPECT_FALSE(mm("FeatureSettingsOverrideMask"));
        EXPECT_EQ(mm("DisablePagingExecutive"), reg::Value::dword(0));
        ASSERT_EQ(records(st).size(), 1u);
    }
    EXPECT_EQ(warnings_about_undo(st), 1u) << "told once, not on every attempt";
    OptimizerView v = build_view(st);
    ASSERT_EQ(v.falhas_ao_desfazer.size(), 1u);
    EXPECT_EQ(v.falhas_ao_desfazer[0].id, *id);
    EXPECT_EQ(v.falhas_ao_desfazer[0].motivo, kForeignRecord);
    EXPECT_EQ(v.falhas_ao_desfazer[0].alvo, target_label(forged.target));

    ASSERT_TRUE(engine_dispatch(st, EngineCommand::descartar_registro(*id)));
    EXPECT_TRUE(records(st).empty());
    EXPECT_EQ(warnings_about_undo(st), 0u);
    EXPECT_TRUE(build_view(st).falhas_ao_desfazer.empty());
    EXPECT_EQ(st.journal.newest(1).at(0).event, "snapshot-discard");
}

// A service that was disabled and yet running comes back running and disabled (it is started
// on demand and disabled again), through the worker, the first time.
TEST_F(EngineWithWorker, ADisabledServiceThatWasRunningIsPutBackAsItWas) {
    testing::set_service(kClientOem, {{"startType", 4}, {"state", 4}});
    EngineState st = engine();
    ASSERT_TRUE(engine_dispatch(st, EngineCommand::load_file(kProfiles)));
    ASSERT_TRUE(engine_dispatch(st, EngineCommand::activate("meu")));
    ASSERT_EQ(records(st).size(), 1u);
    EXPECT_EQ(service(kClientOem)["state"], 1);
    ASSERT_TRUE(engine_dispatch(st, EngineCommand::revert_all()));
    EXPECT_TRUE(records(st).empty());
    EXPECT_EQ(warnings_about_undo(st), 0u);
    EXPECT_EQ(service(kClientOem)["state"], 4);
    EXPECT_EQ(service(kClientOem)["startType"], 4);
}

// A service the manager refuses to start: the restore keeps failing, the user is told once and
// may give the record up.
TEST_F(EngineWithWorker, ARestoreThatKeepsFailingIsToldOnceAndCanBeGivenUp) {
    EngineState st = engine();
    ASSERT_TRUE(engine_dispatch(st, EngineCommand::load_file(kProfiles)));
    ASSERT_TRUE(engine_dispatch(st, EngineCommand::activate("meu")));
    ASSERT_EQ(records(st).size(), 1u);
    const uint64_t id = records(st)[0].id;
    EXPECT_EQ(engine_dispatch(st, EngineCommand::descartar_registro(id)).error(), kNotAFailedRecord);

    sim::inject_failure("svc.start", 1053, "vortex");
    for (int attempt = 0; attempt < 2; ++attempt) ASSERT_TRUE(engine_dispatch(st, EngineCommand::revert_all()));
    EXPECT_EQ(warnings_about_undo(st), 1u);
    OptimizerView v = build_view(st);
    ASSERT_EQ(v.falhas_ao_desfazer.size(), 1u);
    EXPECT_EQ(v.falhas_ao_desfazer[0].motivo, "rollback: StartServiceW: erro 1053");
    EXPECT_EQ(v.falhas_ao_desfazer[0].acao, "Parar e desativar serviço OEM (temporário)");
    EXPECT_NE(optimizer_view_json(v).find(R"("falhasAoDesfazer":[{"id":)" + std::to_string(id)), std::string::npos);

    ASSERT_TRUE(engine_dispatch(st, EngineCommand::descartar_registro(id)));
    EXPECT_TRUE(records(st).empty());
    EXPECT_EQ(warnings_about_undo(st), 0u);
    EXPECT_FALSE(engine_dispatch(st, EngineCommand::descartar_registro(id)));
    EXPECT_EQ(service(kClientOem)["state"], 1);  // the record was given up, not undone
}

// A batch whose engine ended between the worker's answer and the store of its record: the files
// of the batch and its entry in the record of sent batches are on the disk, the service stopped
// and disabled, nothing stored. Then one thing on the disk is damaged, in every shape a disk or
// another program leaves; the next start must keep what it cannot match for certain, name the
// change, and "Reverter tudo" (as administrator for a record made from the request) must put the
// service back; administrator items then go out again.
struct Damage {
    const char* name;
    std::function<void(zt::testing::TempMachine&, const std::string& stem)> apply;
    bool made;      // the answer's own record survives ("foi"); else only the request's "before" ("pode ter sido")
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class KilledBeforeTheStore : public EngineWithWorker, public ::testing::WithParamInterface<Damage> {};

const std::string kKept = "C:\\Users\\Gamer\\AppData\\Local\\Zantor\\state\\pedidos-guardados";

std::string text_of(const std::string& path) { return fs::read_file(path).value_or(""); }
void put_text(const std::string& path, const std::string& text) { ASSERT_TRUE(fs::write_file(path, text)); }

const Damage kDamages[] = {
    {"EntradaComStemTrocado",
     [](auto&, const std::string&) {
         put_text(kSentRecord, swapped_text(text_of(kSentRecord), "\"stem\"", "\"stfm\""));
     },
     true},
    {"EntradaComDigestNumerico",
     [](auto&, const std::string&) {
         std::string t = text_of(kSentRecord);
         const size_t at = t.find("\"sha256\":\"");
         t.replace(at, t.find('"', at + 10) + 1 - at, "\"sha256\":1");
         put_text(kSentRecord, t);
     },
     true},
    {"RegistroDeOutrosPedidos",
     [](auto&, const std::string&) { put_text(kSentRecord, R"({"batches":[{"stem":"1-1","sha256":"00"}]})"); }, true},
    {"RegistroAtalhoParaNada",
     [](zt::testing::TempMachine& m, const std::string&) {
         ASSERT_TRUE(fs::remove_file(kSentRecord));
         std::filesystem::create_symlink(m.host(kSentRecord + ".sumiu"), m.host(kSentRecord));
     },
     true},
    {"RegistroQueNaoLe", [](auto&, const std::string&) { put_text(kSentRecord, "{\"batches\":["); }, true},
    // What the earlier warning told the user to do with a record that does not read.
    {"RegistroApagadoPeloUsuario", [](auto&, const std::string&) { ASSERT_TRUE(fs::remove_file(kSentRecord)); }, true},
    {"PedidoMudadoEmUmByte",
     [](auto&, const std::string& stem) {
         const std::string req = kClientElev + "\\req-" + stem + ".json";
         std::string t = text_of(req);
         t[t.find("\"parentPid\":") + 12] ^= 1;  // one digit of the parent's id
         put_text(req, t);
     },
     true},
    {"RespostaCortadaDepoisDoResultado",
     [](auto&, const std::string& stem) {
         const std::string resp = kClientElev + "\\resp-" + stem + ".json";
         const std::string t = text_of(resp);
         put_text(resp, t.substr(0, t.size() - 2));
     },
     true},
    {"RespostaCortadaNoMeio",
     [](auto&, const std::string& stem) {
         const std::string resp = kClientElev + "\\resp-" + stem + ".json";
         const std::string t = text_of(resp);
         put_text(resp, t.substr(0, t.size() / 2));
     },
     false},
};

INSTANTIATE_TEST_SUITE_P(Formas, KilledBeforeTheStore, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(KilledBeforeTheStore, TheChangeIsKeptNamedAndUndone) {
    const Damage& damage = GetParam();
    const Json as_it_was = service(kClientOem);
    {
        // The engine that ends: it sends the batch, the worker answers, and the engine never
        // stores the answer's record.
        EngineState st = engine();
        st.hooks.run_elevated = [](const ElevatedBatch& b) -> Result<ElevatedBatchResult, ElevatedError> {
            auto answer = run_elevated_batch(b);
            EXPECT_TRUE(answer) << (answer ? "" : elevated_error_fmt(answer.error()));
            return err(ElevatedError::failed("o motor acabou antes de guardar a resposta"));
        };
        ASSERT_TRUE(engine_dispatch(st, EngineCommand::load_file(kProfiles)));
        ASSERT_TRUE(engine_dispatch(st, EngineCommand::activate("meu")));
        EXPECT_TRUE(records(st).empty());
    }
    EXPECT_EQ(service(kClientOem)["startType"], 4);
    EXPECT_EQ(service(kClientOem)["state"], 1);
    const auto sent = load_sent_batches(kSentRecord).value();
    ASSERT_EQ(sent.size(), 1u);
    const std::string stem = sent[0].stem;
    ASSERT_EQ(elev_files(), (std::vector<std::string>{"req-" + stem + ".json", "resp-" + stem + ".json"}));
    // The request holds the state from before, as the engine read it.
    EXPECT_NE(text_of(kClientElev + "\\req-" + stem + ".json").find(R"("before":{"delayed":true,"running":true,"startType":2})"),
              std::string::npos);
    const std::string request = text_of(kClientElev + "\\req-" + stem + ".json");
    damage.apply(machine, stem);
    const std::string request_now = text_of(kClientElev + "\\req-" + stem + ".json");
    const std::string response_now = text_of(kClientElev + "\\resp-" + stem + ".json");

    EngineState st = engine();
    // Kept, not deleted: both files as they were, in the folder of kept requests.
    EXPECT_EQ(elev_files(), std::vector<std::string>{});
    EXPECT_EQ(text_of(kKept + "\\req-" + stem + ".json"), request_now);
    EXPECT_EQ(text_of(kKept + "\\resp-" + stem + ".json"), response_now);
    // Said, in words.
    std::string said;
    for (const auto& w : st.warnings) said += w + "\n";
    const std::string words = damage.made ? "o serviço VortexControlSvc foi parado e desativado"
                                          : "o serviço VortexControlSvc pode ter sido parado e desativado";
    EXPECT_NE(said.find("um pedido de administrador de uma sessão interrompida não pôde ser conferido ("),
              std::string::npos)
        << said;
    EXPECT_NE(said.find(words), std::string::npos) << said;
    EXPECT_EQ(said.find("ficam guardados"), std::string::npos) << said;
    // Its undo is at hand.
    ASSERT_EQ(records(st).size(), 1u);
    const Snapshot kept = records(st)[0];
    EXPECT_EQ(kept.target, Target(ServiceTarget{kClientOem}));
    EXPECT_EQ(json::dump(kept.state), R"({"delayed":true,"running":true,"startType":2})");
    EXPECT_EQ(kept.admin_tag.has_value(), damage.made);

    ASSERT_TRUE(engine_dispatch(st, EngineCommand::revert_all()));
    if (!damage.made) {
        // Without the worker's signature only the program opened as administrator writes it back,
        // and the page says so.
        EXPECT_EQ(service(kClientOem)["startType"], 4);
        OptimizerView v = build_view(st);
        ASSERT_EQ(v.falhas_ao_desfazer.size(), 1u);
        EXPECT_EQ(v.falhas_ao_desfazer[0].motivo, kUnsignedAdminRecord);
        testing::set_admin(true);
        EngineOptions options;
        options.make_actions = action_registry;
        options.is_elevated = [] { return true; };
        EngineState admin = testing::start_state(std::move(options));
        ASSERT_TRUE(engine_dispatch(admin, EngineCommand::revert_all()));
        EXPECT_TRUE(records(admin).empty());
        testing::set_admin(false);
    } else {
        EXPECT_TRUE(records(st).empty());
    }
    const Json back = service(kClientOem);
    EXPECT_EQ(back["startType"], as_it_was["startType"]);
    EXPECT_EQ(back["delayed"], as_it_was["delayed"]);
    EXPECT_EQ(back["state"], as_it_was["state"]);

    // Administrator items are not blocked: the next batch goes out and is stored.
    EngineState again = engine();
    EXPECT_TRUE(records(again).empty());
    ASSERT_TRUE(engine_dispatch(again, EngineCommand::load_file(kProfiles)));
    ASSERT_TRUE(engine_dispatch(again, EngineCommand::activate("meu")));
    EXPECT_EQ(records(again).size(), 1u);
    EXPECT_EQ(service(kClientOem)["startType"], 4);
    ASSERT_TRUE(engine_dispatch(again, EngineCommand::revert_all()));
    EXPECT_EQ(service(kClientOem)["startType"], 2);
    EXPECT_EQ(elev_files(), std::vector<std::string>{});
    EXPECT_TRUE(load_sent_batches(kSentRecord).value().empty());
}

}  // namespace
}  // namespace zt::opt
