// The report commands, the plain-text diagnosis and the export, through the dispatcher.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "agent/scan/report_json.h"
#include "agent/scan/silence.h"
#include "app/testing/app_test_util.h"
#include "app/commands/export.h"
#include "update/update.h"
#include "common/winpath.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/simulated/machine.h"
#include "tests/support/jq.h"
#include "tests/support/temp_machine.h"

namespace zt::app {
namespace {

using testing::call;
using testing::Call;
using testing::FakeEngine;
using testing::make_app;
using json::Json;

// A report told apart by its collection time.
scan::SetupReport report_named(const std::string& stamp) {
    // Builds one section for each entry of kSections by casting the index to its id, so the report
    // has the full set of sections and differs from another one just by its stamp. The cast relies
    // on the ids running from 0 in the order of kSections.
    scan::SetupReport r;
    r.collected_at = stamp;
    for (size_t i = 0; i < scan::kSections.size(); ++i)
        r.sections.push_back(scan::make_section(static_cast<scan::SectionId>(i)));
    return r;
}

// Gives "null" for a report that is not there yet and an empty string for a failed answer, which
// is also recorded as a test failure. It uses EXPECT and a return because ASSERT cannot be used in
// a function that returns a value.
std::string collected_at(const host::Answer& a) {
    EXPECT_TRUE(a.ok) << a.body;
    if (!a.ok) return {};
    const auto j = Json::parse(a.body);
    return j.is_null() ? "null" : j["collectedAt"].get<std::string>();
}

// The tests go through this shared state to swap the scan function and to put a report in place,
// so what they change is what the commands then read.
std::shared_ptr<AppState> app_state(host::App& app) { return app.try_state<AppState>(); }

// A missing report is a normal answer for both commands, not an error: JSON null for the page, and
// a heading with a sentence for the text.
TEST(SetupCommands, BeforeTheFirstScanTheReportIsNullAndTheTextSaysSo) {
    auto app = make_app(nullptr);
    const auto a = call(*app, "get_setup");
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.body, "null");
    const auto t = call(*app, "diagnostico_texto");
    ASSERT_TRUE(t.ok);
    // The text travels as a JSON string, so it is parsed back before the comparison; the raw body
    // would still have its quotes and its escaped line breaks.
    EXPECT_EQ(Json::parse(t.body).get<std::string>(),
              "*Zantor " + std::string(update::program_version()) + "* \u00B7 diagnóstico\nScan ainda não terminou.\n");
}

// Runs one good rescan and then a broken one on the same app, so the second half can show that the
// report stored by the first is still served byte for byte.
TEST(SetupCommands, ARescanReplacesTheReportAndAFailedOneKeepsIt) {
    auto app = make_app(nullptr);
    auto st = app_state(*app);
    std::vector<std::string> events;
    // Collects the names of the events the app sends from here on; the list has to be still empty
    // at the end, after both the good and the failed rescan.
    app->set_event_sink([&](std::string_view name, std::string) { events.emplace_back(name); });

    st->scan = [] { return report_named("2026-03-05T07:08:09Z"); };
    const auto first = call(*app, "rescan_setup");
    EXPECT_EQ(collected_at(first), "2026-03-05T07:08:09Z");
    // The rescan answers with the serialized report itself, the same text get_setup returns
    // afterwards, so the page can use either one without telling them apart.
    EXPECT_EQ(first.body, scan::setup_report_json(report_named("2026-03-05T07:08:09Z")));
    EXPECT_EQ(call(*app, "get_setup").body, first.body);
    EXPECT_NE(Json::parse(call(*app, "diagnostico_texto").body).get<std::string>().find("*Processador*"),
              std::string::npos);

    // An exception thrown in the scan does not escape the command: it becomes a rejected answer
    // whose text ends with the exception's own message, and the report stored before is not
    // replaced.
    st->scan = []() -> scan::SetupReport { throw std::runtime_error("sonda quebrada"); };
    const auto failed = call(*app, "rescan_setup");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.body, "varredura falhou: a tarefa falhou: sonda quebrada");
    EXPECT_EQ(call(*app, "get_setup").body, first.body);

    // A rescan stores its report and nothing else: no "setup:ready", no sampler.
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(st->sampler.started);
}

// Scans that wait for a go-ahead each, in the order they started.
struct GatedScans {
    // Guards both the count and the go-ahead flags; the one condition variable serves the scans
    // waiting for their flag and the test waiting for the count, which is why the notifications
    // are notify_all.
    std::mutex m;
    std::condition_variable cv;
    int started = 0;
    // Eight slots, indexed by scan number without a range check, so a test that starts more than
    // eight scans on one GatedScans needs a longer vector.
    std::vector<bool> go = std::vector<bool>(8, false);

    // Takes its number under the lock, tells the test it has started, then sleeps until its own
    // flag is set. The wait gives the mutex back, so a second scan can enter while the first is
    // held.
    scan::SetupReport run() {
        std::unique_lock l(m);
        const int n = started++;
        cv.notify_all();
        cv.wait(l, [&] { return go[static_cast<size_t>(n)]; });
        return report_named("scan " + std::to_string(n));
    }
    // Waits for a count, whereas release takes an index: await_started(1) returns once scan 0 is
    // running, and release(0) is what lets that scan go on.
    void await_started(int n) {
        std::unique_lock l(m);
        cv.wait(l, [&] { return started >= n; });
    }
    void release(int n) {
        std::lock_guard l(m);
        go[static_cast<size_t>(n)] = true;
        cv.notify_all();
    }
};

// Holds two rescans open together and ends them in the reverse of their starting order, to pin
// down that storing follows the end of a scan and not its start.
TEST(SetupCommands, OverlappingRescansEachAnswerTheirOwnAndTheLastToEndStays) {
    auto app = make_app(nullptr);
    auto st = app_state(*app);
    st->report.put(std::make_shared<const scan::SetupReport>(report_named("antes")));
    GatedScans gates;
    st->scan = [&] { return gates.run(); };

    Call one, two;
    host::invoke(*app, host::Invocation{"rescan_setup", Json::object(), one.resolver()});
    // Without this wait the second call could reach the gate first and take number 0, and the
    // answers expected below from `one` and `two` would be swapped.
    gates.await_started(1);
    host::invoke(*app, host::Invocation{"rescan_setup", Json::object(), two.resolver()});
    gates.await_started(2);
    // While both run, the page still reads the report stored before.
    EXPECT_EQ(collected_at(call(*app, "get_setup")), "antes");

    // Scan 1 ends first, so its report is stored while scan 0 still runs. When scan 0 is released
    // it replaces that report, although it started earlier.
    gates.release(1);
    EXPECT_EQ(collected_at(two.get().first), "scan 1");
    EXPECT_EQ(collected_at(call(*app, "get_setup")), "scan 1");
    gates.release(0);
    EXPECT_EQ(collected_at(one.get().first), "scan 0");
    EXPECT_EQ(collected_at(call(*app, "get_setup")), "scan 0");
}

// ---------------------------------------------------------------------------------------------
// Silence

struct SilenceFixture {
    // The order of the members matters: the simulated machine and the fake clock are in place
    // before the app is made, and are taken down after it, since members are destroyed in reverse
    // order.
    zt::testing::TempMachine machine{"gaming-pc"};
    clk::FakeClock clock{clk::SysTime(std::chrono::seconds(1772694489))};
    clk::ScopedClock use{clock};
    std::unique_ptr<host::App> app = make_app(nullptr);
    std::shared_ptr<AppState> st = app_state(*app);
    int scans = 0;

    SilenceFixture() {
        // Each run is counted and named after its count, so an answer shows which rescan it came
        // from, and an unchanged `scans` shows that none ran. The function keeps `this`, so the
        // fixture has to stay where it was built.
        st->scan = [this] { return report_named("scan " + std::to_string(++scans)); };
    }
    // Reads the list from the file rather than from the app, so the tests see what was really
    // written; none means that the file could not be read.
    std::optional<Json> list() const {
        auto text = fs::read_file(scan::silence_path());
        if (!text) return std::nullopt;
        return Json::parse(*text);
    }
};

// The rows share one list file and run in order, each starting from what the row before left. The
// first 0-day row therefore finds no entry to remove, while the last one removes the entry written
// just above it.
TEST(SilenceCommand, Table) {
    SilenceFixture f;
    const uint64_t now = 1772694489;
    ASSERT_TRUE(fs::create_dirs(winpath::parent(scan::silence_path()).value()));
    // Two members that are not silence entries, one an array and one a plain string, written in
    // the order Z then A. They have to come through every accepted row.
    ASSERT_TRUE(fs::write_file(scan::silence_path(), R"({"Z-OUTRA":[1,2],"A-OUTRA":"texto"})"));
    struct Case {
        std::string rule;
        uint32_t days;
        std::optional<std::string> refusal;
        std::optional<uint64_t> span;  // until - since of the entry afterwards; none: no entry
    };
    // 2 + 62 = 64 bytes, the longest id that gets past the length check; it is then refused for
    // not being a rule that can be silenced. The first row has 15 + 50 = 65 bytes and stops at the
    // length check, with another text.
    const std::string id64 = "R-" + std::string(62, 'X');
    // A day is 86400 seconds, so 7 days give 604800. The span stops at 30 days, 2592000 seconds:
    // 31 and the largest 32-bit number both end there, without an error and without overflowing.
    const Case table[] = {
        {"R-SEC-TWEAKPACK" + std::string(50, ' '), 7, "regra inválida", std::nullopt},  // 65 bytes
        {id64, 7, id64 + " não pode ser silenciada", std::nullopt},                     // 64 bytes
        {"r-sec-tweakpack", 7, "r-sec-tweakpack não pode ser silenciada", std::nullopt},
        {"R-DISK-FULL", 7, "R-DISK-FULL não pode ser silenciada", std::nullopt},
        {"", 7, " não pode ser silenciada", std::nullopt},
        {"R-SEC-TWEAKPACK", 0, std::nullopt, std::nullopt},  // no entry: no error
        {"R-SEC-TWEAKPACK", 7, std::nullopt, 604800},
        {"R-SEC-TWEAKPACK", 31, std::nullopt, 2592000},
        {"R-SEC-TWEAKPACK", 4294967295u, std::nullopt, 2592000},
        {"R-SEC-TWEAKPACK", 1, std::nullopt, 86400},
        {"R-SEC-TWEAKPACK", 0, std::nullopt, std::nullopt},
    };
    // The expected number of rescans, kept apart from the fixture's own counter. It grows with the
    // accepted rows alone, including those with 0 days, which rescan as well.
    int scans = 0;
    for (const auto& c : table) {
        SCOPED_TRACE(c.rule + " " + std::to_string(c.days));
        const auto before = fs::read_file(scan::silence_path());
        const host::Answer a = call(*f.app, "silence_finding", Json{{"ruleId", c.rule}, {"days", c.days}});
        if (c.refusal) {
            EXPECT_FALSE(a.ok);
            EXPECT_EQ(a.body, *c.refusal);
            EXPECT_EQ(fs::read_file(scan::silence_path()).value_or("?"), before.value_or("?")) << "the list is not touched";
            EXPECT_EQ(f.scans, scans) << "no rescan";
            continue;
        }
        ++scans;
        EXPECT_EQ(collected_at(a), "scan " + std::to_string(scans)) << "answers the rescan's report";
        EXPECT_EQ(collected_at(call(*f.app, "get_setup")), "scan " + std::to_string(scans));
        const auto list = f.list();
        ASSERT_TRUE(list);
        // Members the program did not write stay, every member in key order.
        std::vector<std::string> keys;
        for (auto it = list->begin(); it != list->end(); ++it) keys.push_back(it.key());
        if (c.span) {
            EXPECT_EQ(keys, (std::vector<std::string>{"A-OUTRA", "R-SEC-TWEAKPACK", "Z-OUTRA"}));
            const auto& e = (*list)["R-SEC-TWEAKPACK"];
            // Compared as text, so the entry has exactly these two members. The rows overwrite one
            // another: after the largest number of days, the row with 1 day shortens the span from
            // 2592000 to 86400 instead of keeping the longer one.
            EXPECT_EQ(e.dump(), "{\"since\":" + std::to_string(now) + ",\"until\":" + std::to_string(now + *c.span) + "}");
        } else {
            EXPECT_EQ(keys, (std::vector<std::string>{"A-OUTRA", "Z-OUTRA"}));
        }
        EXPECT_EQ((*list)["Z-OUTRA"], Json::parse("[1,2]"));
    }
}

// Breaks the write at four different steps and checks after each that the list, the scan count and
// the stored report are what they were before the call.
TEST(SilenceCommand, AFailedWriteKeepsTheOldListAndRunsNoRescan) {
    SilenceFixture f;
    ASSERT_TRUE(fs::create_dirs(winpath::parent(scan::silence_path()).value()));
    const std::string old = R"({"R-SEC-TWEAKPACK":{"since":1,"until":2}})";
    ASSERT_TRUE(fs::write_file(scan::silence_path(), old));
    const std::string folder = winpath::parent(scan::silence_path()).value();
    // Pairs the step that fails with the beginning of the error. The three steps on the file share
    // one beginning; a failure to make the folder has its own, which names the folder.
    const std::pair<const char*, std::string> steps[] = {
        {"fs.rename", "gravar silêncio: "},
        {"fs.write", "gravar silêncio: "},
        {"fs.create", "gravar silêncio: "},
        {"fs.create_dirs", "criar " + folder + ": "},
    };
    for (const auto& [failing, start] : steps) {
        SCOPED_TRACE(failing);
        // The folder step is matched by the folder's name and the others by the file's. The
        // comparison goes through std::string because `failing` is a plain pointer, and comparing
        // two pointers would not compare the texts.
        sim::inject_failure(failing, 5, failing == std::string("fs.create_dirs") ? "state" : "silence.json", 1);
        const host::Answer a = call(*f.app, "silence_finding", Json{{"ruleId", "R-SEC-TWEAKPACK"}, {"days", 7}});
        EXPECT_FALSE(a.ok);
        // With position 0, rfind can match at the very beginning only, so this is a "starts with"
        // check; the rest of the text, the system's reason, is left open.
        EXPECT_EQ(a.body.rfind(start, 0), 0u) << a.body;
        EXPECT_EQ(fs::read_file(scan::silence_path()).value_or(""), old);
        EXPECT_EQ(f.scans, 0);
        EXPECT_EQ(call(*f.app, "get_setup").body, "null");
    }
}

// The write comes before the rescan and is not taken back when the rescan fails, so a rejected
// answer does not by itself mean that the list is unchanged.
TEST(SilenceCommand, AFailedRescanAfterTheWriteRejectsButTheListIsWritten) {
    SilenceFixture f;
    f.st->scan = []() -> scan::SetupReport { throw std::runtime_error("sem memória"); };
    const host::Answer a = call(*f.app, "silence_finding", Json{{"ruleId", "R-SEC-TWEAKPACK"}, {"days", 3}});
    EXPECT_EQ(a.body, "varredura falhou: a tarefa falhou: sem memória");
    ASSERT_TRUE(f.list());
    EXPECT_TRUE(f.list()->contains("R-SEC-TWEAKPACK"));
}

// These arguments are turned down while they are being converted, before the command's own code
// runs: no list file appears and no scan starts.
TEST(SilenceCommand, ArgumentsTheHostRefuses) {
    SilenceFixture f;
    // 4294967296 is one more than a 32-bit number holds, while 4294967295 is accepted and cut to
    // 30 days in the table above. The other cases are a negative number, a fraction, a rule id
    // that is a number, and no rule id.
    for (const Json& args : {Json{{"ruleId", "R-SEC-TWEAKPACK"}, {"days", -1}}, Json{{"ruleId", "R-SEC-TWEAKPACK"}, {"days", 1.5}},
                             Json{{"ruleId", "R-SEC-TWEAKPACK"}, {"days", 4294967296ull}}, Json{{"ruleId", 7}, {"days", 1}},
                             Json{{"days", 1}}}) {
        const host::Answer a = call(*f.app, "silence_finding", args);
        EXPECT_FALSE(a.ok) << args.dump();
        EXPECT_EQ(a.body.rfind("invalid args `", 0), 0u) << a.body;
    }
    EXPECT_FALSE(fs::exists(scan::silence_path()));
    EXPECT_EQ(f.scans, 0);
}

// ---------------------------------------------------------------------------------------------
// Export

std::string host_text(const zt::testing::TempMachine& m, const std::string& win_path) {
    // Reads the exported file from the host's disk in binary mode, so line ends reach the layout
    // checks exactly as they were written.
    std::ifstream in(m.host(win_path), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct ExportFixture {
    zt::testing::TempMachine machine{"gaming-pc"};
    clk::FakeClock clock{clk::SysTime(std::chrono::seconds(1772694489))};  // 2026-03-05T07:08:09Z
    clk::ScopedClock use{clock};
    // Comes before `app` because the app is given a pointer to this engine's sender: the engine
    // has to exist first and has to be destroyed last.
    std::optional<FakeEngine> engine;
    std::unique_ptr<host::App> app;

    explicit ExportFixture(bool with_engine = true) {
        if (with_engine) engine.emplace();
        app = make_app(engine ? &engine->sender() : nullptr);
        EXPECT_TRUE(fs::create_dirs("C:\\Dados"));
    }

    // Runs export_report to its answer. Without an answer from the sampler, its 3 s pass on the
    // fake clock once the export waits for it. A refused path is answered at once.
    host::Answer run(const std::string& path, bool sampler_answers = false, bool refused = false) {
        auto st = app_state(*app);
        Call c;
        host::invoke(*app, host::Invocation{"export_report", Json{{"path", path}}, c.resolver()});
        // Returns before the clock is touched, so a refused path leaves the fake time where it
        // was.
        if (refused) return c.get().first;
        if (sampler_answers) {
            // The sampler's side: the ask wakes it, it answers with its latest figures.
            uint64_t ticket = 0;
            while ((ticket = live::monitor_sample_pending(*st->monitor)) == 0) std::this_thread::yield();
            // The sample is placed under the ticket just read, which ties it to the export's ask.
            // Its 2000 ms differ from the 1500 ms the document test sets on the monitor, so the
            // two intervals cannot be mistaken for one another.
            auto sample = std::make_shared<live::LiveSample>();
            sample->seq = 7;
            sample->interval_ms = 2000;
            live::monitor_sample_place(*st->monitor, sample, ticket);
        } else {
            // Repeats because the export may not be waiting yet when the clock first moves; an
            // advance made too early would wake nobody. The 20 ms are real time, in which the
            // export's own thread can get on, so the fake clock may move more than 3 s in all.
            while (c.future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
                clock.advance(std::chrono::seconds(3));
                clk::wake_timed_waits();
                c.future.wait_for(std::chrono::milliseconds(20));
            }
        }
        return c.get().first;
    }
};

// One fixture serves all the cases, so the engine's log adds up over them: three accepted paths
// leave three "State" entries, and a refused path that still asked the engine would show up as one
// more.
TEST(ExportCommand, PathTable) {
    ExportFixture f;
    // A plain file without an extension. The last row uses it as if it were a folder, so an
    // existing name is not enough for the destination to be accepted.
    ASSERT_TRUE(fs::write_file("C:\\Dados\\arquivo", "x"));
    // target -> the refusal (none: exported)
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"C:\\Dados\\relatorio.JSON", std::nullopt},
        {"C:\\Dados\\relatorio.json", std::nullopt},
        {"c:/dados/Relatorio.Json", std::nullopt},
        {"relatorio.json", "caminho precisa ser absoluto"},
        {"\\Dados\\relatorio.json", "caminho precisa ser absoluto"},
        {"C:relatorio.json", "caminho precisa ser absoluto"},
        {"", "caminho precisa ser absoluto"},
        {"C:\\Dados\\relatorio.txt", "o arquivo precisa ter extensão .json"},
        {"C:\\Dados\\relatorio", "o arquivo precisa ter extensão .json"},
        {"C:\\Dados\\.json", "o arquivo precisa ter extensão .json"},
        {"C:\\Dados\\relatorio.jsonx", "o arquivo precisa ter extensão .json"},
        {"C:\\Dados\\..", "o arquivo precisa ter extensão .json"},
        {"C:\\Dados\\", "o arquivo precisa ter extensão .json"},
        {"C:\\NaoExiste\\relatorio.json", "pasta de destino inexistente"},
        {"C:\\Dados\\arquivo\\relatorio.json", "pasta de destino inexistente"},
    };
    for (const auto& [target, refusal] : cases) {
        const host::Answer a = f.run(target, false, refusal.has_value());
        if (refusal) {
            EXPECT_FALSE(a.ok) << target;
            EXPECT_EQ(a.body, *refusal) << target;
        } else {
            ASSERT_TRUE(a.ok) << target << ": " << a.body;
            // The path comes back as typed, so "c:/dados/Relatorio.Json" keeps its slashes and its
            // case instead of being put into one form.
            EXPECT_EQ(Json::parse(a.body), Json(target)) << "the answer is the path as given";
            EXPECT_TRUE(fs::exists(target)) << target;
            EXPECT_FALSE(fs::exists("C:\\Dados\\relatorio.json.tmp")) << target;
        }
    }
    // The refusals gathered and wrote nothing.
    EXPECT_EQ(f.engine->log(), (std::vector<std::string>{"State", "State", "State"}));
}

// Fills the report and the monitor with recognisable values, exports once, and checks the result
// in two ways: jq queries for members and their order, and plain text searches for the layout,
// which parsing would lose.
TEST(ExportCommand, TheDocumentItsMembersAndItsLayout) {
    ExportFixture f;
    auto st = app_state(*f.app);
    st->monitor->interval_ms = 1500;
    scan::SetupReport r = report_named("2026-03-05T07:00:00Z");
    r.findings.push_back({"R-SEC-TWEAKPACK", scan::Severity::Critical, "t", "d", {"A-SEC-TWEAKPACK-REVERT"}, 1772700000});
    // The quotes and the tag in the monitor's name have to be escaped in a way that still parses
    // back to the same text; the comparison of `setup` with the get_setup reply below covers it.
    r.facts.displays.push_back({"AOC 24G2W1G4 \"</script>\"", 1920, 1080, 59.94, std::nullopt, false, 8});
    st->report.put(std::make_shared<const scan::SetupReport>(r));

    const host::Answer a = f.run("C:\\Dados\\relatorio.JSON", /*sampler_answers=*/true);
    ASSERT_TRUE(a.ok) << a.body;
    EXPECT_FALSE(fs::exists("C:\\Dados\\relatorio.json.tmp"));
    const std::string text = host_text(f.machine, "C:\\Dados\\relatorio.JSON");
    // The fixture's clock starts at 07:08:09 and the document says 07:08:14. Those 5 s are the
    // pause between the two readings of the program's threads, which passes on the fake clock.
    EXPECT_EQ(text.rfind("{\n  \"schema\": \"pravik.export/3\",\n  \"generatedAt\": \"2026-03-05T07:08:14Z\",\n", 0), 0u)
        << text.substr(0, 200);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '}');

    const auto get = call(*f.app, "get_setup");
    // In the queries $f0 is the exported document and $f1 the get_setup reply, in the order given
    // here.
    const zt::testing::JqFiles files({text, get.body});
    EXPECT_TRUE(files.query("[$f0 | keys_unsorted[]] == [\"schema\",\"generatedAt\",\"app\",\"runtime\",\"setup\",\"live\","
                            "\"liveNote\",\"optimizer\",\"obs\",\"selfThreads\",\"blacklist\"]"));
    // Equality of objects in jq ignores the order of their members, so the lists of paths are
    // compared too; they follow the order in the file.
    EXPECT_TRUE(files.query("$f0.setup == $f1 and ([$f0.setup | paths] == [$f1 | paths])"));
    EXPECT_TRUE(files.query("$f0.app == {\"name\":\"Pravik Setup\",\"version\":\"" + std::string(update::program_version()) + "\"}"));
    EXPECT_TRUE(files.query("[$f0.runtime | keys_unsorted[]] == [\"version\",\"elevated\",\"executionMode\","
                            "\"intervalMs\",\"minIntervalMs\",\"maxIntervalMs\",\"registeredActions\"]"));
    EXPECT_TRUE(files.query("$f0.runtime.executionMode == \"enabled\" and $f0.runtime.intervalMs == 1500 and "
                            "$f0.runtime.minIntervalMs == 500 and $f0.runtime.maxIntervalMs == 10000 and "
                            "$f0.runtime.elevated == false and $f0.runtime.registeredActions >= 5"));
    EXPECT_TRUE(files.query("$f0.live.seq == 7 and $f0.live.intervalMs == 2000 and $f0.liveNote == null"));
    EXPECT_TRUE(files.query("[$f0.live | keys_unsorted[]] == [\"seq\",\"intervalMs\",\"gpuCounters\","
                            "\"leakSuppressed\",\"system\",\"topCpu\",\"topRam\",\"topGpu\",\"leaks\","
                            "\"alerts\",\"rules\",\"cores\"]"));
    EXPECT_TRUE(files.query("($f0.optimizer | type) == \"object\" and ($f0.optimizer | has(\"builtins\"))"));
    EXPECT_TRUE(files.query("$f0.obs.state == \"notConfigured\" and $f0.obs.elevated == null and "
                            "[$f0.obs | keys_unsorted[]][0] == \"state\" and [$f0.obs | keys_unsorted[]][-1] == \"elevated\""));
    EXPECT_TRUE(files.query("($f0.selfThreads | length) <= 20 and all($f0.selfThreads[]; keys_unsorted == "
                            "[\"tid\",\"name\",\"corePct\",\"totalCpuS\"])"));
    // range(1;26) leaves out its end, so this asks for exactly 25 ids, "L-01" to "L-25", in that
    // order and with a leading zero below 10.
    EXPECT_TRUE(files.query("[$f0.blacklist[].id] == [range(1;26) | \"L-\" + (if . < 10 then \"0\" else \"\" end) + "
                            "tostring] and all($f0.blacklist[]; keys_unsorted == [\"id\",\"rule\"])"));
    // The index counts from 0, so 23 is the entry "L-24". Its text has quotes and accents, which
    // have to survive the writing.
    EXPECT_TRUE(files.query("$f0.blacklist[23].rule == \"Oferecer \\\"liberar RAM\\\" / \\\"limpar memória\\\" em "
                            "qualquer forma\""));
    // The obs member as the layout writes it: floats with a fraction, two spaces a level.
    EXPECT_NE(text.find("  \"obs\": {\n    \"state\": \"notConfigured\",\n    \"message\": null,"), std::string::npos);
    EXPECT_NE(text.find("\n    \"activeFps\": 0.0,\n"), std::string::npos);
    EXPECT_NE(text.find("\n          \"refreshHz\": 59.94,\n"), std::string::npos);
    EXPECT_NE(text.find("\"silencedUntilUnix\": 1772700000"), std::string::npos);
}

TEST(ExportCommand, WhatIsMissingIsWrittenAsTheAbsenceItIs) {
    // No engine, no report yet, no sampler.
    ExportFixture f(/*with_engine=*/false);
    const host::Answer a = f.run("C:\\Dados\\vazio.json");
    ASSERT_TRUE(a.ok) << a.body;
    const std::string text = host_text(f.machine, "C:\\Dados\\vazio.json");
    EXPECT_NE(text.find("\n  \"setup\": null,\n"), std::string::npos);
    EXPECT_NE(text.find("\n  \"live\": null,\n  \"liveNote\": \"amostrador indisponível no momento da exportação\",\n"),
              std::string::npos);
    // Without an engine the member is still there, as null, and the execution mode says
    // "readOnly". A reader can count on the same members whatever could be gathered.
    EXPECT_NE(text.find("\n  \"optimizer\": null,\n"), std::string::npos);
    EXPECT_NE(text.find("\"executionMode\": \"readOnly\""), std::string::npos);
    const zt::testing::JqFiles files({text});
    // The blacklist needs no engine, report or sampler, so it is complete even in an export where
    // those three are missing.
    EXPECT_TRUE(files.query("($f0.blacklist | length) == 25"));
}

// The engine takes the command and then keeps silent. The export has to give up on it after its
// time limit and still succeed, with the optimizer as null.
TEST(ExportCommand, AnEngineThatDoesNotAnswerLeavesTheOptimizerOut) {
    ExportFixture f;
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    // Holds the engine inside the command until the test sets `release`; the variables it waits on
    // belong to the test, so it must be let go before they end.
    f.engine->script = [&](const opt::EngineCommand&) -> std::optional<opt::EngineReply> {
        std::unique_lock l(m);
        cv.wait(l, [&] { return release; });
        return std::nullopt;
    };
    Call c;
    host::invoke(*f.app, host::Invocation{"export_report", Json{{"path", "C:\\Dados\\mudo.json"}}, c.resolver()});
    // The sampler's 3 s, then the engine's 300 s pass on the fake clock, whichever waits now.
    while (c.future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        // 301 s is more than either limit, so one advance is enough for whichever wait is under
        // way; the fixture's steps of 3 s would need a hundred rounds for the engine's 300 s.
        f.clock.advance(std::chrono::seconds(301));
        clk::wake_timed_waits();
        c.future.wait_for(std::chrono::milliseconds(20));
    }
    const host::Answer a = c.get().first;
    {
        std::lock_guard l(m);
        // Set after the answer is in, so the export cannot have been helped by a late reply, and
        // before the test ends, so the engine is not left waiting. The flag changes under the lock
        // so that the waiting side cannot miss it.
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(a.ok) << a.body;
    const std::string text = host_text(f.machine, "C:\\Dados\\mudo.json");
    EXPECT_NE(text.find("\n  \"optimizer\": null,\n"), std::string::npos);
    // Together with the null optimizer this tells a silent engine from a missing one, which is
    // written as "readOnly".
    EXPECT_NE(text.find("\"executionMode\": \"enabled\""), std::string::npos);
}

// The program's end stops an export under way: nothing is written, not even its temporary file.
TEST(ExportCommand, TheProgramsEndStopsItAndNothingIsWritten) {
    ExportFixture f;
    // The token is set before the export is asked for, so this covers an export that finds the
    // program already ending. The path is valid, so the refusal comes from the token and not from
    // the path check.
    f.app->shutdown_token().request();
    const host::Answer a = f.run("C:\\Dados\\relatorio.json");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.body, "cancelado: o Zantor está sendo fechado");
    EXPECT_FALSE(fs::exists("C:\\Dados\\relatorio.json"));
    EXPECT_FALSE(fs::exists("C:\\Dados\\relatorio.json.tmp"));
    EXPECT_TRUE(f.engine->log().empty());  // nothing more was gathered
}

// ---------------------------------------------------------------------------------------------
// The file write

TEST(ExportWrite, EveryFailingStepLeavesTheTargetAsItWas) {
    // Calls the write directly, without the app: the steps are create, write, flush and rename,
    // all but the last on the temporary file, which is why the target keeps its old content up to
    // the rename.
    zt::testing::TempMachine machine("gaming-pc");
    ASSERT_TRUE(fs::create_dirs("C:\\Dados"));
    const std::string target = "C:\\Dados\\relatorio.json";
    const std::string tmp = "C:\\Dados\\relatorio.json.tmp";
    ASSERT_TRUE(fs::write_file(target, "{\"antigo\": true}"));
    // call -> the error's beginning
    const std::pair<const char*, std::string> steps[] = {
        {"fs.create", "criar " + tmp + ": "},
        {"fs.write", "gravar: "},
        {"fs.flush", "sync: "},
        {"fs.rename", "renomear para " + target + ": "},
    };
    for (const auto& [call_name, start] : steps) {
        // The name also matches "relatorio.json.tmp", so one filter reaches the steps on the
        // temporary file. Nothing clears the failures between rounds: each is used up by its own
        // round, and the write after the loop succeeds.
        sim::inject_failure(call_name, 5, "relatorio.json", 1);
        const auto r = export_write_file(target, "{\"novo\": true}");
        ASSERT_FALSE(r) << call_name;
        EXPECT_EQ(r.error().rfind(start, 0), 0u) << r.error();
        EXPECT_NE(r.error().find("(os error 5)"), std::string::npos) << r.error();
        EXPECT_EQ(*fs::read_file(target), "{\"antigo\": true}") << call_name;
        // The temporary file is gone after a failure as well, so a failed export leaves nothing
        // beside the target.
        EXPECT_FALSE(fs::exists(tmp)) << call_name;
    }
    ASSERT_TRUE(export_write_file(target, "{\"novo\": true}"));
    EXPECT_EQ(*fs::read_file(target), "{\"novo\": true}");
}

TEST(ExportWrite, ExportsToOneTargetAtTheSameTimeNeverShareTheTemporaryFile) {
    zt::testing::TempMachine machine("gaming-pc");
    ASSERT_TRUE(fs::create_dirs("C:\\Dados"));
    const std::string target = "C:\\Dados\\junto.json";
    std::vector<std::string> texts;
    // Six texts that differ in their number and are long enough, at over 20000 bytes, for the
    // writes to have a real chance to overlap.
    for (int i = 0; i < 6; ++i) texts.push_back("{\"export\": " + std::to_string(i) + ", \"pad\": \"" + std::string(20000, 'x') + "\"}");
    // One slot for each thread, sized before the threads start, so they can store their results
    // without a lock.
    std::vector<Status> results(texts.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < texts.size(); ++i)
        threads.emplace_back([&, i] { results[i] = export_write_file(target, texts[i]); });
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_TRUE(r) << r.error();
    const auto now = fs::read_file(target);
    ASSERT_TRUE(now);
    // Which export wins is left open, since the threads may finish in any order; what matters is
    // that the file equals one of the six texts in full.
    EXPECT_NE(std::find(texts.begin(), texts.end(), *now), texts.end()) << "one whole export, not a mix";
    EXPECT_FALSE(fs::exists("C:\\Dados\\junto.json.tmp"));
}

// ---------------------------------------------------------------------------------------------
// The program's own threads

TEST(SelfThreads, RowsOfTheMeasure) {
    clk::FakeClock clock;
    clk::ScopedClock use(clock);
    // tid -> CPU time (100 ns) at the first and the second reading; none: not there or unreadable.
    struct T {
        uint32_t tid;
        std::optional<int64_t> first, second;
        std::u16string name;
    };
    // Times are in units of 100 ns, so 25'000'000 is 2.5 s, and 2.5 s of a 5 s pause is 50% of one
    // processor. Threads 14 and 15 each used 1 s, which is 20%.
    std::vector<T> table = {
        {10, 0, 25'000'000, u"  pravik-sampler "},  // half of one processor over the 5 s
        {11, 50'000'000, 50'000'000, u"zantor-tarefa"},  // idle, 5 s in all
        {12, std::nullopt, 90'000'000, u"nova"},        // started during the pause: 0
        {13, 10'000'000, std::nullopt, u"terminou"},    // ended during the pause: missing
        {14, 10'000'000, 20'000'000, u"pravik-setup-scan"},  // 20%
        {15, 70'000'000, 80'000'000, u""},              // 20% too, more in all: before 14
        {16, 40'000'000, 30'000'000, u"relógio andou para trás"},  // never below 0
    };
    // Counts the calls of `ids`, and `info` picks the first or second column by it. This fits a
    // measure that lists the threads once at the start of each of its two readings.
    int reading = 0;
    ThreadSource src;
    src.ids = [&] {
        ++reading;
        std::vector<uint32_t> ids;
        for (const auto& t : table)
            if (reading == 1 ? t.first.has_value() : t.second.has_value()) ids.push_back(t.tid);
        return ids;
    };
    src.info = [&](uint32_t tid) -> std::optional<thread::ThreadCpu> {
        for (const auto& t : table)
            if (t.tid == tid) {
                const auto v = reading == 1 ? t.first : t.second;
                if (!v) return std::nullopt;
                return thread::ThreadCpu{*v, t.name};
            }
        return std::nullopt;
    };
    const auto rows = self_threads_measure(src);
    std::vector<uint32_t> order;
    for (const auto& r : rows) order.push_back(r.tid);
    // Sorted by share and then by total time, both from the highest. The three at 0% therefore
    // stand as 12 with 9 s, 11 with 5 s and 16 with 3 s; 13 has no second reading and is left out.
    EXPECT_EQ(order, (std::vector<uint32_t>{10, 15, 14, 12, 11, 16}));
    EXPECT_FLOAT_EQ(rows[0].core_pct, 50.0f);
    // The spaces around the thread's name in the table are trimmed.
    EXPECT_EQ(rows[0].name, "pravik-sampler");
    EXPECT_DOUBLE_EQ(rows[0].total_cpu_s, 2.5);
    EXPECT_FLOAT_EQ(rows[1].core_pct, 20.0f);
    EXPECT_EQ(rows[1].name, "");
    // Thread 12 has no first reading to subtract, so its 9 s are not taken as used during the
    // pause: its share is 0 while its total still counts for the order.
    EXPECT_EQ(rows[3].core_pct, 0.0f);
    EXPECT_EQ(rows[5].core_pct, 0.0f);
}

TEST(SelfThreads, AtMostTwentyAndNoneWhenNothingCanBeRead) {
    clk::FakeClock clock;
    clk::ScopedClock use(clock);
    int reading = 0;
    ThreadSource src;
    src.ids = [&] {
        ++reading;
        std::vector<uint32_t> ids;
        for (uint32_t i = 1; i <= 30; ++i) ids.push_back(i);
        return ids;
    };
    // Thread i used i x 0.1 s during the pause; 1 to 12 all used the same and differ in total.
    src.info = [&](uint32_t tid) -> std::optional<thread::ThreadCpu> {
        // 1'000'000 units are 0.1 s, so thread 30 used 3 s and thread 13 used 1.3 s, while threads
        // 1 to 12 used 0.1 s each. Their starting values, 1000 times the id, are what sets those
        // twelve apart.
        const int64_t used = tid <= 12 ? 1'000'000 : tid * 1'000'000;
        return thread::ThreadCpu{reading == 1 ? 1000 * tid : 1000 * tid + used, u"t"};
    };
    const auto rows = self_threads_measure(src);
    ASSERT_EQ(rows.size(), 20u);
    EXPECT_EQ(rows.front().tid, 30u);
    // Threads 30 down to 13 are 18 rows, indexes 0 to 17, which leaves two of the twenty places
    // for the tied ones.
    EXPECT_EQ(rows[17].tid, 13u);
    EXPECT_EQ(rows[18].tid, 12u);  // then the tied 1..12 by their totals
    EXPECT_EQ(rows[19].tid, 11u);

    ThreadSource none;
    // The ids are listed but no thread can be read, which gives an empty list rather than rows of
    // zeros; in the document that is an empty array and not null.
    none.ids = [] { return std::vector<uint32_t>{1, 2}; };
    none.info = [](uint32_t) { return std::optional<thread::ThreadCpu>{}; };
    EXPECT_TRUE(self_threads_measure(none).empty());
    ExportJob job;
    job.version = "0.24.8";
    const std::string text = export_document(job, ExportGathered{});
    EXPECT_NE(text.find("\n  \"selfThreads\": [],\n"), std::string::npos);
}

TEST(SelfThreads, CorePctIsWrittenAsTheShortest32BitDecimal) {
    ExportJob job;
    ExportGathered parts;
    // 100/3 as a 32-bit float is written 33.333332; widened to 64 bits first it would come out
    // with many more digits. The total is a 64-bit number, and 1e-7 shows its exponent form.
    parts.self_threads = {{1, "a", 100.0f / 3.0f, 1.25}, {2, "b", 0.0f, 0.0}, {3, "c", 2.0f, 1e-7}};
    const std::string text = export_document(job, parts);
    EXPECT_NE(text.find("\"corePct\": 33.333332,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"corePct\": 0.0,"), std::string::npos);
    EXPECT_NE(text.find("\"corePct\": 2.0,"), std::string::npos);
    EXPECT_NE(text.find("\"totalCpuS\": 1e-07"), std::string::npos);
}

}  // namespace
}  // namespace zt::app
