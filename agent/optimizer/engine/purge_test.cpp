/*
 * Checks how a quarantine is deleted for good: snapshots naming folders go into the store of a
 * simulated machine, the purge command runs, and the journal, the store and the file system show
 * the outcome. Two tests before that cover the helpers that parse manifest lines and rebase moved
 * paths. A snapshot may go once its folder is deleted, so a refused or failed deletion keeps the
 * record.
 */
#include "agent/optimizer/apply/purge.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "agent/optimizer/engine/engine_commands.h"
#include "agent/optimizer/engine/engine_test_util.h"
#include "common/json.h"
#include "common/winpath.h"
#include "platform/fs.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace zt::opt {
namespace {

using testing::scripted_meta;
using testing::scripted_options;
using testing::ScriptWorld;
using testing::start_state;

// An extra key such as x is ignored. A missing, negative or fractional size, an array, an empty
// line and a repeated key are refused.
TEST(QuarantineManifest, LinesReadAsRecordsOrAreRefused) {
    auto ok = deserialize_manifest_line(R"({"from":"C:\\t\\a.tmp","to":"C:\\q\\h\\files\\a.tmp","bytes":12,"x":1})");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(*ok, (ManifestLine{"C:\\t\\a.tmp", "C:\\q\\h\\files\\a.tmp", 12}));
    for (std::string_view bad : {R"({"from":"a","to":"b"})", R"({"from":"a","to":"b","bytes":-1})",
                                 R"({"from":"a","to":"b","bytes":1.5})", R"(["a","b",1])", "",
                                 R"({"from":"a","to":"b","bytes":1,"bytes":2})"})
        EXPECT_FALSE(deserialize_manifest_line(bad)) << bad;
}

// A path already below the folder comes back as spelled, since the comparison ignores case.
// Otherwise the part after the folder's own name is kept: from the old path, files\sub\b.log is
// put below q. The last case does not contain that name and stays unchanged.
TEST(QuarantineManifest, PathsAreRebasedOntoTheFolder) {
    const std::string q = "D:\\Novo\\Zantor\\quarantine\\0123456789abcdef";
    struct Case {
        std::string to;
        std::string expected;
    } cases[] = {
        {q + "\\files\\a.tmp", q + "\\files\\a.tmp"},
        {"D:\\NOVO\\zantor\\quarantine\\0123456789ABCDEF\\files\\a.tmp",
         "D:\\NOVO\\zantor\\quarantine\\0123456789ABCDEF\\files\\a.tmp"},
        {"C:\\Users\\Old\\AppData\\Local\\Zantor\\quarantine\\0123456789abcdef\\files\\sub\\b.log",
         q + "\\files\\sub\\b.log"},
        {"C:\\elsewhere\\files\\c.tmp", "C:\\elsewhere\\files\\c.tmp"},
    };
    for (const auto& c : cases) EXPECT_EQ(rebase_quarantine_path(c.to, q), c.expected) << c.to;
    EXPECT_EQ(rebase_quarantine_path("C:\\x\\y", "C:\\"), "C:\\x\\y");
}

class Purge : public ::testing::Test {
protected:
    void SetUp() override {
        st.emplace(start_state(scripted_options(world, {scripted_meta("A-TEMP-QUARANTINE", 21600, 0, 1, false)})));
        ASSERT_TRUE(st->actions);
        root = quarantine_root();
        ASSERT_TRUE(fs::create_dirs(root));
    }

    // Counting n up gives each record its own target (Temp\1, Temp\2 and so on), so the store
    // holds them side by side.
    uint64_t record(const std::string& dir) {
        Snapshot s;
        s.action_id = "A-TEMP-QUARANTINE";
        s.target = FolderTarget{"C:\\Users\\Gamer\\AppData\\Local\\Temp\\" + std::to_string(++n)};
        s.state = Json{{"folder", "x"}, {"quarantineDir", dir}};
        s.applied = Json{{"willMoveFiles", 1}};
        return snapshot_store_insert(st->actions->store, std::move(s)).value();
    }

    void write(const std::string& path, const std::string& text) {
        ASSERT_TRUE(fs::create_dirs(*winpath::parent(path)));
        ASSERT_TRUE(fs::write_file(path, text));
    }

    // Declared first and so destroyed last: the engine state goes while the simulated machine
    // still exists.
    zt::testing::TempMachine machine;
    std::shared_ptr<ScriptWorld> world = std::make_shared<ScriptWorld>();
    std::optional<EngineState> st;
    std::string root;
    int n = 0;
};

// The expected size is 1048576 + 524288 = 1572864 bytes, or 1.5 MB. The file b.tmp counts because
// its old path is rebased, c.tmp does not because it is gone, and the line that is not JSON is
// skipped.
TEST_F(Purge, DeletesOnlyRealFoldersInsideTheQuarantine) {
    // A real quarantine folder: two of its three listed files are still there, one under the
    // data folder's old path.
    const std::string good = root + "\\0123456789abcdef";
    write(good + "\\files\\a.tmp", "a");
    write(good + "\\files\\sub\\b.tmp", "b");
    // The raw text already holds the opening quote of the path, so substr(1) drops the one that
    // dump writes and keeps the closing one.
    write(good + "\\manifest.jsonl",
          R"({"from":"C:\\t\\a.tmp","to":")" + json::dump(good + "\\files\\a.tmp").substr(1) +
              R"(,"bytes":1048576})" "\n"
              R"({"from":"C:\\t\\b.tmp",)"
              R"("to":"C:\\Old\\Zantor\\quarantine\\0123456789abcdef\\files\\sub\\b.tmp","bytes":524288})" "\n"
              "not json\n"
              R"({"from":"C:\\t\\c.tmp","to":")" + json::dump(good + "\\files\\c.tmp").substr(1) +
              R"(,"bytes":999999})" "\n");
    // Places that must survive.
    const std::string victim = "C:\\Users\\Gamer\\Desktop\\guardado";
    write(victim + "\\importante.txt", "x");
    // By its name the link lies inside the quarantine, but it leads to the victim folder, so
    // checking the text of the path would not be enough.
    std::filesystem::create_directory_symlink(machine.host(victim), machine.host(root) + "/link");

    struct Case {
        std::string dir;
        std::string message;
        bool stays;
    } cases[] = {
        {good, "1.5 MB apagados definitivamente (pedido explícito)", false},
        {root, "quarentena inválida", true},
        {root + "\\..\\..\\..\\..\\Desktop\\guardado", "quarentena inválida", true},
        {root + "\\.\\0123456789abcdef", "quarentena inválida", true},
        {victim, "quarentena inválida", true},
        {root + "\\link", "quarentena inválida", true},
        {"quarantine\\relativo", "quarentena inválida", true},
        {"", "quarentena inválida", true},
        {root + "\\sumiu", "apagar " + root + "\\sumiu: ", true},
    };
    std::vector<uint64_t> ids;
    // The purge handles the newest record first. Recording the cases from last to first makes the
    // journal follow the table, and inserting at the front keeps ids[i] paired with cases[i].
    for (auto it = std::rbegin(cases); it != std::rend(cases); ++it) ids.insert(ids.begin(), record(it->dir));
    const size_t from = st->journal.size();

    ASSERT_TRUE(engine_dispatch(*st, EngineCommand::purge_quarantine()));
    ASSERT_EQ(st->journal.size(), from + std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].dir);
        const JournalEntry& e = st->journal.at(from + i);
        EXPECT_EQ(e.event, "quarantine-purge");
        EXPECT_EQ(e.ok, !cases[i].stays);
        EXPECT_TRUE(e.message.starts_with(cases[i].message)) << e.message;
        EXPECT_EQ(e.action, "A-TEMP-QUARANTINE");
        EXPECT_EQ(st->actions->store.items().contains(ids[i]), cases[i].stays);
    }
    EXPECT_FALSE(fs::exists(good));
    EXPECT_TRUE(fs::exists(victim + "\\importante.txt"));
    EXPECT_TRUE(fs::is_dir(root));
    EXPECT_TRUE(std::filesystem::is_symlink(machine.host(root) + "/link"));
}

TEST_F(Purge, AFolderThatCannotBeDeletedKeepsItsSnapshot) {
    const std::string dir = root + "\\fedcba9876543210";
    write(dir + "\\files\\a.tmp", "a");
    const uint64_t id = record(dir);
    // The file inside cannot be removed, so the folder remains and the record must stay for a
    // later attempt.
    sim::inject_failure("fs.remove", 32, "a.tmp");
    ASSERT_TRUE(engine_dispatch(*st, EngineCommand::purge_quarantine()));
    const JournalEntry& e = st->journal.at(st->journal.size() - 1);
    EXPECT_FALSE(e.ok);
    EXPECT_EQ(e.message, "apagar " + dir + ": " + os_error(32).text());
    EXPECT_TRUE(st->actions->store.items().contains(id));
}

TEST_F(Purge, WithoutActionsNothingHappens) {
    const std::string dir = root + "\\fedcba9876543210";
    write(dir + "\\manifest.jsonl", "");
    record(dir);
    // Reset after record, which needs the store. The folder would otherwise qualify for deletion,
    // so its survival shows that the command did nothing.
    st->actions.reset();
    const size_t from = st->journal.size();
    ASSERT_TRUE(engine_dispatch(*st, EngineCommand::purge_quarantine()));
    EXPECT_EQ(st->journal.size(), from);
    EXPECT_TRUE(fs::exists(dir));
}

}  // namespace
}  // namespace zt::opt
