// The undo store's record file after a real crash: a profile that changes a little of everything
// is activated and the program ends before the store file is written again, leaving one record
// line per change. One line is then damaged (or a foreign line put in), at every position in
// turn; the next start and "Reverter tudo" must leave the machine as it was, but for at most the
// damaged line's own change, and the start-up must say when a change may be left in force.
#include <gtest/gtest.h>

#include <regex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "agent/optimizer/apply/revert.h"
#include "agent/optimizer/engine/engine_commands.h"
#include "agent/optimizer/engine/engine_test_util.h"
#include "agent/optimizer/ops/user_action_test_util.h"
#include "agent/optimizer/engine/view.h"
#include "agent/optimizer/registry/builtin_actions.h"
#include "platform/fs.h"
#include "platform/mouse.h"
#include "platform/simulated/machine.h"

namespace zt::opt {
namespace {

using json::Json;

const std::string kRecordProfiles = "C:\\Users\\Gamer\\queda.toml";

EngineOptions record_options() {
    EngineOptions o;
    o.make_actions = action_registry;
    o.is_elevated = [] { return true; };  // services too are changed, and undone, by the engine itself
    return o;
}

// A machine with something for every kind of record to change.
void prepare_records() {
    ASSERT_TRUE(fs::write_file(kRecordProfiles, "schema = \"pravik.profiles/2\"\n"
                                          "[[profiles]]\nid = \"queda\"\nname = \"Queda\"\n"
                                          "power_plan = \"high-performance\"\nbaixa_latencia = true\n"
                                          "stop_services = [\"VortexControlSvc\", \"VortexUpdateSvc\"]\n"
                                          "temp_cleanup = { enabled = true, targets = [\"user-temp\"] }\n"
                                          "[[profiles.rules]]\nid = \"chat\"\ncategory = \"background\"\n"
                                          "match = { image = [\"slack.exe\"] }\npriority = \"idle\"\neco_qos = true\n"));
    sim::with_state([](Json& s, bool& changed) {
        s["self"]["isAdmin"] = true;
        changed = true;
    });
    const uint64_t old = clk::filetime_now() - 5 * testing::kDay;
    testing::make_file(std::string(testing::kTemp) + "\\setup.log", "log", old);
    testing::make_file(std::string(testing::kTemp) + "\\cache\\a.tmp", "tmp", old);
}

// The program activates the profile and ends before its batch closes: its records are lines of
// the record file. The engine is never destroyed, as a killed process never runs again.
void crash_after_activation() {
    static auto* dead = new std::vector<void*>;
    auto* st = new EngineState(testing::start_state(record_options()));
    dead->push_back(st);
    ASSERT_TRUE(st->actions);
    dead->push_back(new StoreBatch(st->actions->store));
    ASSERT_TRUE(engine_dispatch(*st, EngineCommand::load_file(kRecordProfiles)));
    ASSERT_TRUE(engine_dispatch(*st, EngineCommand::activate("queda")));
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t nl = text.find('\n', at);
        out.push_back(text.substr(at, nl - at + 1));
        at = nl + 1;
    }
    return out;
}

std::string action_of(const std::string& line) {
    const Json v = Json::parse(line);
    return v.contains("put") ? v["snapshot"]["actionId"].get<std::string>() : "del";
}

// The parts of the machine (machine.json, files) each action changes.
bool touched_by(const std::string& action, const std::string& path) {
    const std::pair<const char*, const char*> parts[] = {
        {"A-PWR-PLAN", "/machine/power/activeScheme"},
        {"A-PWR-LATENCY", "/machine/power/schemes/"},
        {"A-MOUSE-ACCEL-OFF", "/machine/registry/HKCU\\Control Panel\\Mouse/"},
        {"A-GAMEDVR-OFF", "/machine/registry/HKCU\\System\\GameConfigStore/"},
        {"A-GAMEDVR-OFF", "/machine/registry/HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\GameDVR/"},
        {"A-TEMP-QUARANTINE", "/files/"},
        {"A-PROC-PRIORITY", "/machine/processes/"},
        {"A-PROC-ECOQOS", "/machine/processes/"},
        {"A-SVC-OEM-DISABLE", "/machine/services/"},
    };
    for (const auto& [a, prefix] : parts)
        if (a == action && path.starts_with(prefix)) return true;
    return false;
}

// Whether a difference at path is the change the record line makes (a service's by its name).
bool stays(const std::string& line, const std::string& path) {
    const std::string action = action_of(line);
    if (action == "A-SVC-OEM-DISABLE")
        return path.starts_with("/machine/services/" + Json::parse(line)["snapshot"]["target"]["name"].get<std::string>());
    return touched_by(action, path);
}

// How many changes the start says may be in force without their record.
size_t said_lost(const std::string& said) {
    if (said.find("Uma alteração pode continuar em vigor") != std::string::npos) return 1;
    std::smatch m;
    static const std::regex up_to("Até ([0-9]+) alterações podem continuar em vigor");
    if (std::regex_search(said, m, up_to)) return std::stoul(m[1].str());
    return 0;
}

// What differs between two pictures of the machine (JSON Patch operations).
Json changes(const Json& before, const Json& after) {
    return Json::diff(before, after);
}

struct RecordWorld : testing::UserActionTest {
    void TestBody() override {}
};

TEST(RecordFile, OneDamagedLineLeavesAtMostItsOwnChangeInForce) {
    clk::FakeClock clock{clk::SysTime(std::chrono::seconds(1'717'200'000))};
    clk::ScopedClock scoped{clock};
    const std::string wal = "C:\\Users\\Gamer\\AppData\\Local\\Zantor\\state\\snapshots.wal";

    // The record file of one crash, line by line.
    std::vector<std::string> lines;
    {
        RecordWorld w;
        prepare_records();
        crash_after_activation();
        lines = split_lines(fs::read_file(wal).value_or(""));
    }
    std::vector<std::string> actions;
    for (const auto& l : lines) actions.push_back(action_of(l));
    std::vector<std::string> expected = {"A-PWR-PLAN",        "A-PWR-LATENCY",     "A-MOUSE-ACCEL-OFF",
                                         "A-GAMEDVR-OFF",     "A-TEMP-QUARANTINE", "A-PROC-PRIORITY",
                                         "A-PROC-ECOQOS",     "A-SVC-OEM-DISABLE", "A-SVC-OEM-DISABLE"};
    std::vector<std::string> sorted = actions, want = expected;
    std::sort(sorted.begin(), sorted.end());
    std::sort(want.begin(), want.end());
    ASSERT_EQ(sorted, want) << fmt::format("{}", fmt::join(actions, " "));

    // Damage as a disk does it: a line cut short, a line of zeros, the line feed between two lines
    // turned into another byte (the two read as one bad line); or a foreign line put in.
    enum class How { Cut, Zeroed, Joined, Foreign };
    struct Case {
        std::string name;
        size_t at;
        How how;
    };
    std::vector<Case> cases;
    for (size_t i = 0; i < lines.size(); ++i) {
        cases.push_back({"linha " + std::to_string(i + 1) + " cortada", i, How::Cut});
        cases.push_back({"linha " + std::to_string(i + 1) + " zerada", i, How::Zeroed});
        if (i + 1 < lines.size())
            cases.push_back({"linhas " + std::to_string(i + 1) + " e " + std::to_string(i + 2) + " juntas", i, How::Joined});
    }
    for (size_t i = 0; i <= lines.size(); ++i)
        cases.push_back({"linha estranha antes da " + std::to_string(i + 1), i, How::Foreign});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordWorld w;
        prepare_records();
        const Json before = w.world();
        crash_after_activation();
        ASSERT_EQ(split_lines(fs::read_file(wal).value_or("")).size(), lines.size());
        std::vector<std::string> now = split_lines(fs::read_file(wal).value());
        std::vector<std::string> spoiled;  // the lines damaged, as written
        switch (c.how) {
            case How::Cut:
                spoiled = {now[c.at]};
                now[c.at] = now[c.at].substr(0, now[c.at].size() / 2) + "\n";
                break;
            case How::Zeroed:
                spoiled = {now[c.at]};
                std::fill(now[c.at].begin(), now[c.at].end() - 1, '\0');
                break;
            case How::Joined:
                spoiled = {now[c.at], now[c.at + 1]};
                now[c.at].back() = '#';
                break;
            case How::Foreign:
                // As long as a record's line: it could have been one.
                now.insert(now.begin() + static_cast<std::ptrdiff_t>(c.at), "{\"outra\":\"" + std::string(60, 'x') + "\"}\n");
                break;
        }
        std::string text;
        for (const auto& l : now) text += l;
        ASSERT_TRUE(fs::write_file(wal, text));

        // The next start undoes what its records say, and "Reverter tudo" the rest.
        EngineState st = testing::start_state(record_options());
        ASSERT_TRUE(st.actions);
        ASSERT_TRUE(engine_dispatch(st, EngineCommand::revert_all()));
        EXPECT_TRUE(st.actions->store.items().empty());

        // What stays changed is the damaged lines' own changes, each counted by the start.
        const Json diff = changes(before, w.world());
        for (const auto& op : diff) {
            const std::string path = op["path"];
            EXPECT_TRUE(std::any_of(spoiled.begin(), spoiled.end(), [&](const auto& l) { return stays(l, path); }))
                << "ficou em vigor: " << op.dump();
        }
        size_t stayed = 0;
        for (const auto& l : spoiled)
            if (std::any_of(diff.begin(), diff.end(), [&](const Json& op) { return stays(l, op["path"]); })) ++stayed;
        std::string said;
        for (const auto& x : st.warnings) said += x + "\n";
        const size_t counted = said_lost(said);
        EXPECT_GE(counted, stayed) << said;
        // A damaged record line always warns; a foreign line only after the last record, where it
        // could have been one more.
        EXPECT_EQ(counted > 0, c.how != How::Foreign || c.at == lines.size()) << said;
        // The crash revert undoes every change made to be undone on closing (not the quarantine).
        size_t on_close = 0;
        for (const auto& l : lines)
            if (std::find(spoiled.begin(), spoiled.end(), l) == spoiled.end() &&
                Json::parse(l)["snapshot"]["revertOnClose"] == true)
                ++on_close;
        EXPECT_NE(said.find(fmt::format("o Zantor fechou de repente com o Turbo ligado: {} ajuste(s) foram desfeitos "
                                        "automaticamente",
                                        on_close)),
                  std::string::npos)
            << said;
    }
}

// A line of another store's record file under the id of this store's mouse record, for the same
// setting with another value from before (1/2/3 where the mouse was 6/10/1), before or after this
// store's own line: nothing tells which of the two values was there. The start and "Reverter tudo"
// write neither (the mouse stays as the Turbo left it), and the start names the setting and both
// values; once the user drops the record of the value that was not theirs, "Reverter tudo" puts
// the other back and the machine is as it was.
TEST(RecordFile, TwoValuesOfOneSettingUnderOneIdAreWrittenOnlyOnceTheUserChooses) {
    clk::FakeClock clock{clk::SysTime(std::chrono::seconds(1'717'200'000))};
    clk::ScopedClock scoped{clock};
    const std::string wal = "C:\\Users\\Gamer\\AppData\\Local\\Zantor\\state\\snapshots.wal";
    for (const bool foreign_first : {true, false}) {
        SCOPED_TRACE(foreign_first ? "a linha estranha antes" : "a linha estranha depois");
        RecordWorld w;
        prepare_records();
        ASSERT_EQ(mouse::get_params().value(), (mouse::Params{6, 10, 1}));
        const Json before = w.world();
        crash_after_activation();
        ASSERT_EQ(mouse::get_params().value(), (mouse::Params{0, 0, 0}));
        std::vector<std::string> lines = split_lines(fs::read_file(wal).value());
        const auto own = std::find_if(lines.begin(), lines.end(),
                                      [](const std::string& l) { return action_of(l) == "A-MOUSE-ACCEL-OFF"; });
        ASSERT_NE(own, lines.end());
        std::string foreign = *own;
        const std::string own_before = "\"state\":{\"mouse\":[6,10,1]}";
        const size_t at = foreign.find(own_before);
        ASSERT_NE(at, std::string::npos) << foreign;
        foreign.replace(at, own_before.size(), "\"state\":{\"mouse\":[1,2,3]}");
        lines.insert(foreign_first ? own : own + 1, foreign);
        std::string text;
        for (const auto& l : lines) text += l;
        ASSERT_TRUE(fs::write_file(wal, text));

        EngineState st = testing::start_state(record_options());
        ASSERT_TRUE(st.actions);
        std::string said;
        for (const auto& x : st.warnings) said += x + "\n";
        EXPECT_NE(said.find("2 registros para desfazer \"Mira 1:1 (sem aceleração do mouse)\" em registro "
                            "HKCU\\Control Panel\\Mouse põem de volta valores diferentes"),
                  std::string::npos)
            << said;
        for (const char* value : {"{\"mouse\":[1,2,3]}", "{\"mouse\":[6,10,1]}"})
            EXPECT_NE(said.find(value), std::string::npos) << value << "\n" << said;
        EXPECT_EQ(said.find("pode continuar em vigor"), std::string::npos) << said;
        // Neither value was written by the start, nor by "Reverter tudo"; the rest is back.
        EXPECT_EQ(mouse::get_params().value(), (mouse::Params{0, 0, 0}));
        ASSERT_TRUE(engine_dispatch(st, EngineCommand::revert_all()));
        EXPECT_EQ(mouse::get_params().value(), (mouse::Params{0, 0, 0}));
        for (const auto& op : changes(before, w.world()))
            EXPECT_TRUE(touched_by("A-MOUSE-ACCEL-OFF", op["path"])) << "ficou em vigor: " << op.dump();
        ASSERT_EQ(st.actions->store.items().size(), 2u);

        // The page lists both records, each with its value; the user drops the foreign one.
        const OptimizerView view = build_view(st);
        ASSERT_EQ(view.falhas_ao_desfazer.size(), 2u);
        uint64_t theirs = 0;
        for (const auto& f : view.falhas_ao_desfazer) {
            EXPECT_TRUE(f.motivo.starts_with("este registro põe de volta {\"mouse\":[")) << f.motivo;
            if (f.motivo.starts_with("este registro põe de volta {\"mouse\":[1,2,3]}")) theirs = f.id;
        }
        ASSERT_NE(theirs, 0u);
        ASSERT_TRUE(discard_failed_record(*st.actions, st.journal, st.warnings, theirs));
        EXPECT_TRUE(build_view(st).falhas_ao_desfazer.empty());
        ASSERT_TRUE(engine_dispatch(st, EngineCommand::revert_all()));
        EXPECT_TRUE(st.actions->store.items().empty());
        EXPECT_EQ(mouse::get_params().value(), (mouse::Params{6, 10, 1}));
        EXPECT_EQ(changes(before, w.world()).dump(), "[]");
    }
}

// A run on the data folder's old name ("Pravik") ended abruptly; the next start moves the folder
// to its current name: the records in the record file, the quarantine's among them, must still
// name the folders they undo.
TEST(RecordFile, MovingTheOldDataFolderKeepsTheRecordFileUsable) {
    RecordWorld w;
    prepare_records();
    const Json before = w.world();
    crash_after_activation();
    // What a run on the old folder leaves: the same files, naming that folder.
    const std::string local = "C:\\Users\\Gamer\\AppData\\Local";
    ASSERT_TRUE(fs::rename(local + "\\Zantor", local + "\\Pravik"));
    for (const char* name : {"snapshots.json", "snapshots.wal"}) {
        const std::string path = local + "\\Pravik\\state\\" + name;
        auto text = fs::read_file(path);
        if (!text) continue;
        for (size_t at; (at = text->find("\\\\Zantor\\\\")) != std::string::npos;) text->replace(at + 2, 6, "Pravik");
        ASSERT_TRUE(fs::write_file(path, *text));
    }
    ASSERT_NE(fs::read_file(local + "\\Pravik\\state\\snapshots.wal").value_or("").find("Pravik\\\\quarantine"),
              std::string::npos);

    EngineState st = testing::start_state(record_options());
    ASSERT_TRUE(st.actions);
    ASSERT_TRUE(engine_dispatch(st, EngineCommand::revert_all()));
    EXPECT_TRUE(st.actions->store.items().empty());
    EXPECT_EQ(changes(before, w.world()).dump(), "[]");  // the temporary files too are back from the quarantine
}

}  // namespace
}  // namespace zt::opt
