// The undo store's record file after a real crash: a profile that changes a little of everything
// is activated and the program ends before the store file is written again, leaving one record
// line per change. One line is then damaged (or a foreign line put in), at every position in
// turn; the next start and "Reverter tudo" must leave the machine as it was, but for at most the
// damaged line's own change, and the start-up must say when a change may be left in force.
#include <gtest/gtest.h>

#include <functional>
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
#include "platform/power.h"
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
// With `also`, one more command of the same run (a fix the user asked for).
void crash_after_activation(std::optional<EngineCommand> also = std::nullopt) {
    static auto* dead = new std::vector<void*>;
    auto* st = new EngineState(testing::start_state(record_options()));
    dead->push_back(st);
    ASSERT_TRUE(st->actions);
    dead->push_back(new StoreBatch(st->actions->store));
    ASSERT_TRUE(engine_dispatch(*st, EngineCommand::load_file(kRecordProfiles)));
    ASSERT_TRUE(engine_dispatch(*st, EngineCommand::activate("queda")));
    if (also) {
        auto r = engine_dispatch(*st, *also);
        ASSERT_TRUE(r) << r.error();
    }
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
    // turned into another byte (the two read as one bad line), the last line's own line feed changed
    // or zeroed with it (the file then ends without one); or a foreign line put in.
    enum class How { Cut, Zeroed, Joined, LastFeed, LastZeroed, Foreign };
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
    cases.push_back({"a quebra da última linha trocada", lines.size() - 1, How::LastFeed});
    cases.push_back({"a última linha zerada com a quebra", lines.size() - 1, How::LastZeroed});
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
            case How::LastFeed:
                spoiled = {now[c.at]};
                now[c.at].back() = '#';
                break;
            case How::LastZeroed:
                spoiled = {now[c.at]};
                std::fill(now[c.at].begin(), now[c.at].end(), '\0');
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

// A line of another store's record file under the id of this store's own record of a setting,
// with another value from before (the mouse at 1/2/3 where it was 6/10/1, the plan "Economia de
// energia" where it was "Equilibrado", the core-parking fix's 30% where it was 50%), before or
// after this store's own line: nothing tells which of the two values was there. At every start,
// whether the two are lines of the record file or records of the store file, and with no notes
// file from an earlier start: the start names the setting and both values in words, counts them
// apart from what "Reverter tudo" undoes, and the page lists them as a choice; neither value is
// written (by the start, "Reverter tudo" or the fix's own undo); once the user drops the record of
// the value that was not theirs, the other is put back and the machine is as it was.
TEST(RecordFile, TwoValuesOfOneSettingUnderOneIdAreWrittenOnlyOnceTheUserChooses) {
    clk::FakeClock clock{clk::SysTime(std::chrono::seconds(1'717'200'000))};
    clk::ScopedClock scoped{clock};
    const std::string state_dir = "C:\\Users\\Gamer\\AppData\\Local\\Zantor\\state\\";
    const std::string wal = state_dir + "snapshots.wal";
    namespace g = power::guids;
    const auto mouse_now = [] {
        const auto p = mouse::get_params().value();
        return Json::array({p[0], p[1], p[2]});
    };
    const auto plan_now = [] { return Json(sim::read_state()["power"]["activeScheme"]); };
    const auto parking_now = [] {
        return Json(power::read_index(power::Source::Ac, power::guid(g::kHighPerformance), power::guid(g::kProcessorSubgroup),
                                      power::guid(g::kCpMinCores))
                        .value());
    };
    struct Setting {
        const char* name;
        std::string action;
        std::string own_state, foreign_state;  // the "state" of this store's line, and of the other
        std::string own_words, foreign_words;
        std::string title_target;  // the action's title and the target, as the start names them
        std::function<Json()> value;
        Json before, turbo;
        EngineCommand undo;  // what undoes it when the user asks
    };
    const std::vector<Setting> settings = {
        {"mouse", "A-MOUSE-ACCEL-OFF", R"("state":{"mouse":[6,10,1]})", R"("state":{"mouse":[1,2,3]})",
         "a aceleração do mouse ligada (limites 6 e 10, nível 1)", "a aceleração do mouse ligada (limites 1 e 2, nível 3)",
         "\"Mira 1:1 (sem aceleração do mouse)\" em registro HKCU\\Control Panel\\Mouse", mouse_now, Json::array({6, 10, 1}),
         Json::array({0, 0, 0}), EngineCommand::revert_all()},
        {"plano", "A-PWR-PLAN", R"("state":{"guid":"381b4222-f694-41f0-9685-ff5bb260df2e","name":"Equilibrado"})",
         R"("state":{"guid":"a1841308-3541-4fab-bc81-f71556f20b4a","name":"Economia de energia"})",
         "o plano “Equilibrado”", "o plano “Economia de energia”", "\"Plano de energia\" em plano de energia", plan_now,
         Json("381b4222-f694-41f0-9685-ff5bb260df2e"), Json("8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c"),
         EngineCommand::revert_all()},
        // A fix: the crash revert leaves it alone, and so does "Reverter tudo".
        {"estacionamento", "A-PWR-PARK-RESTORE", R"("state":{"cpMinCores":50,)", R"("state":{"cpMinCores":30,)",
         "o mínimo de núcleos ativos em 50% no plano “Alto desempenho”",
         "o mínimo de núcleos ativos em 30% no plano “Alto desempenho”",
         "\"Estacionamento de núcleos ao padrão do plano\" em plano de energia", parking_now, Json(50), Json(100),
         EngineCommand::undo_parking()},
    };
    for (const Setting& set : settings) {
        for (const bool foreign_first : {true, false}) {
            for (const bool store_file : {false, true}) {
                SCOPED_TRACE(fmt::format("{}, a linha estranha {}, {}", set.name, foreign_first ? "antes" : "depois",
                                         store_file ? "no arquivo do store" : "no arquivo de registros"));
                RecordWorld w;
                prepare_records();
                ASSERT_TRUE(power::write_index(power::Source::Ac, power::guid(g::kHighPerformance),
                                               power::guid(g::kProcessorSubgroup), power::guid(g::kCpMinCores), 50));
                ASSERT_EQ(set.value(), set.before);
                const Json before = w.world();
                crash_after_activation(set.action == "A-PWR-PARK-RESTORE" ? std::optional(EngineCommand::fix_parking(false))
                                                                         : std::nullopt);
                ASSERT_EQ(set.value(), set.turbo);
                std::vector<std::string> lines = split_lines(fs::read_file(wal).value());
                const auto own = std::find_if(lines.begin(), lines.end(),
                                              [&](const std::string& l) { return action_of(l) == set.action; });
                ASSERT_NE(own, lines.end());
                std::string foreign = *own;
                const size_t at = foreign.find(set.own_state);
                ASSERT_NE(at, std::string::npos) << foreign;
                foreign.replace(at, set.own_state.size(), set.foreign_state);
                lines.insert(foreign_first ? own : own + 1, foreign);
                std::string text;
                for (const auto& l : lines) text += l;
                ASSERT_TRUE(fs::write_file(wal, text));
                if (store_file) {
                    // A start has written both records into the store file; its notes went since.
                    { EngineState first = testing::start_state(record_options()); }
                    ASSERT_FALSE(fs::exists(wal));
                }
                (void)fs::remove_file(state_dir + std::string(kUndoFailuresFile));

                EngineState st = testing::start_state(record_options());
                ASSERT_TRUE(st.actions);
                std::string said;
                for (const auto& x : st.warnings) said += x + "\n";
                EXPECT_NE(said.find("2 registros para desfazer " + set.title_target + " põem de volta valores diferentes"),
                          std::string::npos)
                    << said;
                for (const auto& words : {set.own_words, set.foreign_words})
                    EXPECT_NE(said.find(words), std::string::npos) << words << "\n" << said;
                EXPECT_EQ(said.find("pode continuar em vigor"), std::string::npos) << said;
                // "Reverter tudo" is said for what it undoes: the quarantine, not the two records.
                EXPECT_NE(said.find("1 alteração(ões) de uma sessão anterior ainda ativas"), std::string::npos) << said;
                // Neither value was written by the start, nor by "Reverter tudo" or the fix's undo.
                EXPECT_EQ(set.value(), set.turbo);
                ASSERT_TRUE(engine_dispatch(st, EngineCommand::revert_all()));
                (void)engine_dispatch(st, set.undo);
                EXPECT_EQ(set.value(), set.turbo);
                for (const auto& op : changes(before, w.world()))
                    EXPECT_TRUE(touched_by(set.action, op["path"]) ||
                                (set.action == "A-PWR-PARK-RESTORE" && op["path"].get<std::string>().starts_with("/machine/power/")))
                        << "ficou em vigor: " << op.dump();
                ASSERT_EQ(st.actions->store.items().size(), 2u);

                // The page lists both records as a choice, each with its value in words; the user drops
                // the foreign one.
                const OptimizerView view = build_view(st);
                ASSERT_EQ(view.falhas_ao_desfazer.size(), 2u);
                uint64_t theirs = 0;
                for (const auto& f : view.falhas_ao_desfazer) {
                    EXPECT_TRUE(f.escolha);
                    EXPECT_TRUE(f.motivo.starts_with("este registro põe de volta " + set.own_words) ||
                                f.motivo.starts_with("este registro põe de volta " + set.foreign_words))
                        << f.motivo;
                    if (f.motivo.starts_with("este registro põe de volta " + set.foreign_words)) theirs = f.id;
                }
                ASSERT_NE(theirs, 0u);
                ASSERT_TRUE(discard_failed_record(*st.actions, st.journal, st.warnings, theirs));
                EXPECT_TRUE(build_view(st).falhas_ao_desfazer.empty());
                ASSERT_TRUE(engine_dispatch(st, set.undo));
                if (set.undo.tag != EngineCommandTag::RevertAll)
                    ASSERT_TRUE(engine_dispatch(st, EngineCommand::revert_all()));
                EXPECT_TRUE(st.actions->store.items().empty());
                EXPECT_EQ(set.value(), set.before);
                // The fix's undo writes its scheme's value and leaves that scheme active.
                if (set.undo.tag == EngineCommandTag::UndoParking)
                    ASSERT_TRUE(power::set_active_scheme(power::guid(g::kBalanced)));
                EXPECT_EQ(changes(before, w.world()).dump(), "[]");
            }
        }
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
