// The temporary-files clean-up's record stays in force across runs until "Reverter tudo" or
// "Apagar quarentena". It names the quarantine the way the data folder was reached when it was
// made; a later run may reach that folder through a junction (AppData or the data folder moved to
// another disk since), or read it where it really lies where the run that made the record read it
// as named. Either way the files come back, or the quarantine goes, from where it really lies.
#include <gtest/gtest.h>

#include <filesystem>

#include "agent/optimizer/engine/engine_commands.h"
#include "agent/optimizer/engine/engine_test_util.h"
#include "agent/optimizer/ops/tempclean.h"
#include "agent/optimizer/ops/user_action_test_util.h"
#include "agent/optimizer/registry/builtin_actions.h"
#include "platform/fs.h"

namespace zt::opt {
namespace {

using json::Json;

const std::string kProfiles = "C:\\Users\\Gamer\\limpeza.toml";
const std::string kNamed = "C:\\Users\\Gamer\\AppData\\Local\\Zantor";
const std::string kTemp = testing::kTemp;
const char* const kFiles[] = {"setup.log", "cache\\a.tmp", "cache\\b.tmp"};

EngineOptions real_options() {
    EngineOptions o;
    o.make_actions = action_registry;
    return o;
}

struct World : testing::UserActionTest {
    void TestBody() override {}
};

// A folder moved to another disk and left as a junction where it was.
void move_behind_junction(const zt::testing::TempMachine& m, const std::string& from, const std::string& to) {
    ASSERT_TRUE(fs::create_dirs(*winpath::parent(to)));
    std::filesystem::rename(m.host(from), m.host(to));
    std::filesystem::create_directory_symlink(m.host(to), m.host(from));
}

// A path as a JSON text holds it (between the quotes).
std::string in_json(const std::string& path) {
    const std::string quoted = json::dump(Json(path));
    return quoted.substr(1, quoted.size() - 2);
}

// Every mention of one folder in a JSON file replaced by another.
void rename_in_file(const std::string& path, const std::string& from, const std::string& to) {
    std::string text = fs::read_file(path).value_or("");
    const std::string f = in_json(from), t = in_json(to);
    size_t count = 0;
    for (size_t at = 0; (at = text.find(f, at)) != std::string::npos; at += t.size(), ++count) text.replace(at, f.size(), t);
    ASSERT_GT(count, 0u) << path;
    ASSERT_TRUE(fs::write_file(path, text));
}

// A run activates a profile whose clean-up moves three old files of %TEMP% into quarantine, and
// closes it: the record stays.
void quarantined_by_a_run() {
    ASSERT_TRUE(fs::write_file(kProfiles, "schema = \"pravik.profiles/2\"\n"
                                          "[[profiles]]\nid = \"limpeza\"\nname = \"Limpeza\"\n"
                                          "temp_cleanup = { enabled = true, targets = [\"user-temp\"] }\n"));
    const uint64_t old = clk::filetime_now() - 5 * testing::kDay;
    for (const char* f : kFiles) testing::make_file(kTemp + "\\" + f, f, old);
    EngineState st = testing::start_state(real_options());
    ASSERT_TRUE(st.actions);
    ASSERT_TRUE(engine_dispatch(st, EngineCommand::load_file(kProfiles)));
    ASSERT_TRUE(engine_dispatch(st, EngineCommand::activate("limpeza")));
    ASSERT_TRUE(engine_dispatch(st, EngineCommand::deactivate()));
    ASSERT_EQ(st.actions->store.items().size(), 1u);
    for (const char* f : kFiles) ASSERT_FALSE(fs::exists(kTemp + "\\" + f)) << f;
}

TEST(QuarantineElsewhere, EveryFileComesBackAndThePurgeDeletesItWhereverTheDataFolderLies) {
    struct Case {
        const char* name;
        std::string moved, to;  // the folder moved behind a junction
        bool before;            // moved before the record was made, by a run that read the data folder as named
        std::string real;       // the data folder where it really lies
    } cases[] = {
        {"AppData moved since", "C:\\Users\\Gamer\\AppData", "D:\\Perfis\\Gamer\\AppData", false,
         "D:\\Perfis\\Gamer\\AppData\\Local\\Zantor"},
        {"data folder moved since", kNamed, "D:\\Dados\\Zantor", false, "D:\\Dados\\Zantor"},
        {"recorded as named over a junction", "C:\\Users\\Gamer\\AppData", "D:\\Perfis\\Gamer\\AppData", true,
         "D:\\Perfis\\Gamer\\AppData\\Local\\Zantor"},
    };
    for (const auto& c : cases) {
        for (const bool purge : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (purge ? ", Apagar quarentena" : ", Reverter tudo"));
            World w;
            if (c.before) ASSERT_NO_FATAL_FAILURE(move_behind_junction(w.machine, c.moved, c.to));
            ASSERT_NO_FATAL_FAILURE(quarantined_by_a_run());
            if (c.before) {
                // The run that made the record named the data folder as %LOCALAPPDATA% does.
                const std::string q = c.real + "\\quarantine";
                const auto dirs = fs::list_dir(q).value();
                ASSERT_EQ(dirs.size(), 1u);
                ASSERT_NO_FATAL_FAILURE(rename_in_file(q + "\\" + dirs[0].name + "\\" + std::string(kManifestName), c.real, kNamed));
                ASSERT_NO_FATAL_FAILURE(rename_in_file(c.real + "\\state\\snapshots.json", c.real, kNamed));
            } else {
                ASSERT_NO_FATAL_FAILURE(move_behind_junction(w.machine, c.moved, c.to));
            }
            // The record names the quarantine below the data folder as named.
            const std::string stored = fs::read_file(c.real + "\\state\\snapshots.json").value_or("");
            ASSERT_NE(stored.find(in_json(kNamed + "\\quarantine\\")), std::string::npos) << stored;

            EngineState st = testing::start_state(real_options());
            ASSERT_TRUE(st.actions);
            ASSERT_EQ(data_dir(), c.real);
            const size_t from = st.journal.size();
            ASSERT_TRUE(engine_dispatch(st, purge ? EngineCommand::purge_quarantine() : EngineCommand::revert_all()));
            std::string said;
            for (size_t i = from; i < st.journal.size(); ++i) said += st.journal.at(i).message + "\n";
            EXPECT_TRUE(st.actions->store.items().empty()) << said;
            // Nothing is left in quarantine, where the data folder really lies.
            EXPECT_TRUE(fs::list_dir(c.real + "\\quarantine").value_or(std::vector<fs::DirEntry>{}).empty()) << said;
            for (const char* f : kFiles) {
                // On the machine: back in %TEMP% (where it really lies), or deleted for good.
                const std::string at = w.machine.host(kTemp + "\\" + f);
                EXPECT_EQ(std::filesystem::exists(at), !purge) << f << "\n" << said;
                if (!purge) EXPECT_EQ(fs::read_file(kTemp + "\\" + f).value_or(""), f);
            }
        }
    }
}

// A quarantine named in a record that really lies outside the data folder's is still refused,
// however it is named: a folder reached through a junction inside the quarantine, or named
// through the junction of the data folder but leading elsewhere.
TEST(QuarantineElsewhere, AQuarantineThatReallyLiesOutsideIsStillRefused) {
    World w;
    ASSERT_NO_FATAL_FAILURE(move_behind_junction(w.machine, "C:\\Users\\Gamer\\AppData", "D:\\Perfis\\Gamer\\AppData"));
    const std::string real_root = "D:\\Perfis\\Gamer\\AppData\\Local\\Zantor\\quarantine";
    ASSERT_EQ(quarantine_root(), real_root);
    ASSERT_TRUE(fs::create_dirs(real_root));
    const std::string victim = "C:\\Users\\Gamer\\Desktop\\guardado";
    testing::make_file(victim + "\\a.txt", "a", 1);
    ASSERT_TRUE(fs::write_file(victim + "\\manifest.jsonl",
                               serialize_manifest_line({kTemp + "\\a.txt", victim + "\\a.txt", 1}) + "\n"));
    std::filesystem::create_directory_symlink(w.machine.host(victim), w.machine.host(real_root) + "/fora");
    const Action& act = w.action("A-TEMP-QUARANTINE");
    for (const std::string& q : {kNamed + "\\quarantine\\fora", real_root + "\\fora", victim,
                                 kNamed + "\\quarantine", kNamed + "\\quarantine\\..\\..\\..\\..\\Desktop\\guardado"}) {
        SCOPED_TRACE(q);
        const Json state{{"folder", kTemp}, {"manifest", victim + "\\manifest.jsonl"}, {"quarantineDir", q}};
        auto r = act.revert(FolderTarget{kTemp}, state);
        ASSERT_FALSE(r);
        EXPECT_EQ(to_text(r.error()), "rollback: quarentena fora da pasta do app");
        EXPECT_FALSE(quarantine_folder_check(q, quarantine_root()).inside);
    }
    EXPECT_TRUE(fs::exists(victim + "\\a.txt"));
    EXPECT_FALSE(fs::exists(kTemp + "\\a.txt"));
}

}  // namespace
}  // namespace zt::opt
