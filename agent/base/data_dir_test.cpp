#include "agent/base/data_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/json.h"
#include "common/winpath.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace zt {
namespace {

using testing::TempMachine;

const char* kLocal = "C:\\Users\\Gamer\\AppData\\Local";

void unset_localappdata() {
    sim::with_state([](json::Json& s, bool& changed) {
        s["env"].erase("LOCALAPPDATA");
        changed = true;
    });
}

TEST(DataDir, FirstStartCreatesNothing) {
    TempMachine m;
    EXPECT_EQ(data_dir(), "C:\\Users\\Gamer\\AppData\\Local\\Zantor");
    EXPECT_FALSE(fs::exists("C:\\Users\\Gamer\\AppData\\Local\\Zantor"));
}

TEST(DataDir, WithoutLocalAppDataUsesTheTemporaryFolder) {
    TempMachine m;
    unset_localappdata();
    EXPECT_EQ(data_dir(), "C:\\Users\\Gamer\\AppData\\Local\\Temp\\Zantor");
}

TEST(DataDir, MovesTheOldFolderAndRewritesStoredPaths) {
    TempMachine m;
    const std::string old_store = std::string(kLocal) + "\\Pravik\\state\\snapshots.json";
    ASSERT_TRUE(fs::create_dirs(std::string(kLocal) + "\\Pravik\\state"));
    ASSERT_TRUE(fs::create_dirs(std::string(kLocal) + "\\Pravik\\quarantine\\1"));
    ASSERT_TRUE(fs::write_file(std::string(kLocal) + "\\Pravik\\quarantine\\1\\a.tmp", "x"));
    ASSERT_TRUE(fs::write_file(old_store,
        R"({"items":[{"target":{"kind":"folder","path":"C:\\Users\\Gamer\\AppData\\Local\\Pravik\\quarantine\\1"}}]})"));

    const auto dir = data_dir();
    EXPECT_EQ(dir, std::string(kLocal) + "\\Zantor");
    EXPECT_FALSE(fs::exists(std::string(kLocal) + "\\Pravik"));
    EXPECT_TRUE(fs::exists(dir + "\\quarantine\\1\\a.tmp"));
    EXPECT_EQ(*fs::read_file(dir + "\\state\\snapshots.json"),
        R"({"items":[{"target":{"kind":"folder","path":"C:\\Users\\Gamer\\AppData\\Local\\Zantor\\quarantine\\1"}}]})");
    EXPECT_FALSE(fs::exists(dir + "\\state\\snapshots.json.migrando"));
    EXPECT_EQ(data_dir(), dir);
}

// The record file beside the store file holds the changes since the store file was written
// whole (a run on the old folder that ended abruptly): it names the same folders.
TEST(DataDir, TheRecordFileMovesWithTheStore) {
    TempMachine m;
    const std::string old_state = std::string(kLocal) + "\\Pravik\\state";
    ASSERT_TRUE(fs::create_dirs(old_state));
    const std::string line =
        R"({"put":2,"snapshot":{"target":{"kind":"folder","path":"C:\\Users\\Gamer\\AppData\\Local\\Temp"},)"
        R"("state":{"quarantineDir":"C:\\Users\\Gamer\\AppData\\Local\\Pravik\\quarantine\\1"}}})";
    ASSERT_TRUE(fs::write_file(old_state + "\\snapshots.wal", line + "\n{\"del\":1}\n{\"put\":3,\"snap"));

    const auto dir = data_dir();
    ASSERT_EQ(dir, std::string(kLocal) + "\\Zantor");
    std::string moved = line;
    moved.replace(moved.find("Pravik"), 6, "Zantor");
    EXPECT_EQ(fs::read_file(dir + "\\state\\snapshots.wal").value_or(""),
              moved + "\n{\"del\":1}\n{\"put\":3,\"snap");  // an unfinished last line stays unfinished
    EXPECT_FALSE(fs::exists(dir + "\\state\\snapshots.json"));
    EXPECT_FALSE(fs::exists(dir + "\\state\\snapshots.wal.migrando"));
}

TEST(DataDir, BothFoldersPresentMovesNothing) {
    TempMachine m;
    ASSERT_TRUE(fs::create_dirs(std::string(kLocal) + "\\Pravik\\state"));
    ASSERT_TRUE(fs::create_dirs(std::string(kLocal) + "\\Zantor"));
    EXPECT_EQ(data_dir(), std::string(kLocal) + "\\Zantor");
    EXPECT_TRUE(fs::exists(std::string(kLocal) + "\\Pravik\\state"));
}

TEST(DataDir, AFileNamedZantorCountsAsPresent) {
    TempMachine m;
    ASSERT_TRUE(fs::write_file(std::string(kLocal) + "\\Zantor", "arquivo"));
    ASSERT_TRUE(fs::create_dirs(std::string(kLocal) + "\\Pravik"));
    EXPECT_EQ(data_dir(), std::string(kLocal) + "\\Zantor");
    EXPECT_TRUE(fs::exists(std::string(kLocal) + "\\Pravik"));
}

TEST(DataDir, AFailedMoveKeepsTheOldFolderInUseAndRetries) {
    TempMachine m;
    ASSERT_TRUE(fs::create_dirs(std::string(kLocal) + "\\Pravik\\state"));
    sim::inject_failure("fs.rename", 32, "Pravik", 1);
    EXPECT_EQ(data_dir(), std::string(kLocal) + "\\Pravik");
    EXPECT_FALSE(fs::exists(std::string(kLocal) + "\\Zantor"));
    EXPECT_TRUE(fs::exists(std::string(kLocal) + "\\Pravik\\state"));
    EXPECT_EQ(data_dir(), std::string(kLocal) + "\\Zantor");  // the next call moves it
    EXPECT_TRUE(fs::exists(std::string(kLocal) + "\\Zantor\\state"));
}

TEST(DataDir, AStoreWithoutTheOldNameIsNotRewritten) {
    TempMachine m;
    ASSERT_TRUE(fs::create_dirs(std::string(kLocal) + "\\Pravik\\state"));
    ASSERT_TRUE(fs::write_file(std::string(kLocal) + "\\Pravik\\state\\snapshots.json", "{\"items\":[]}"));
    sim::inject_failure("fs.create", 5, "migrando");  // would fail if a temporary file were written
    EXPECT_EQ(data_dir(), std::string(kLocal) + "\\Zantor");
    EXPECT_EQ(*fs::read_file(std::string(kLocal) + "\\Zantor\\state\\snapshots.json"), "{\"items\":[]}");
    EXPECT_EQ(sim::injected("fs.create", "x.migrando").value_or(0), 5u);  // the injected failure was never used
}

// A profile, its AppData or the data folder itself moved to another disk and left as a junction:
// the program's own file calls refuse a link on their way, so the data folder is where it really
// lies, before and after it is made; the folder as named stays at hand for the copies' checks.
TEST(DataDir, AFolderMovedThroughAJunctionIsWhereItReallyLies) {
    struct Case {
        const char* moved;   // the folder moved to D:
        const char* target;  // where it went
        const char* real;    // the data folder then
    };
    for (const Case& c : {Case{"C:\\Users\\Gamer", "D:\\Users\\Gamer", "D:\\Users\\Gamer\\AppData\\Local\\Zantor"},
                          Case{"C:\\Users\\Gamer\\AppData", "D:\\Perfis\\AppData",
                               "D:\\Perfis\\AppData\\Local\\Zantor"},
                          Case{"C:\\Users\\Gamer\\AppData\\Local\\Zantor", "D:\\Dados", "D:\\Dados"}}) {
        SCOPED_TRACE(c.moved);
        TempMachine m;
        if (std::string(c.real) == c.target) {
            ASSERT_TRUE(fs::create_dirs(std::string(kLocal) + "\\Zantor"));
        }
        ASSERT_TRUE(fs::create_dirs(*winpath::parent(c.target)));
        std::filesystem::rename(m.host(c.moved), m.host(c.target));
        std::filesystem::create_directory_symlink(m.host(c.target), m.host(c.moved));
        EXPECT_EQ(data_dir_named(), std::string(kLocal) + "\\Zantor");
        EXPECT_EQ(data_dir(), c.real);
        EXPECT_EQ(data_subdir("padrao"), std::string(c.real) + "\\padrao");
        ASSERT_TRUE(fs::create_dirs(data_subdir("padrao")));
        ASSERT_TRUE(fs::write_file(data_subdir("padrao") + "\\x.json", "{}"));
        EXPECT_EQ(fs::read_file_unlinked(data_subdir("padrao") + "\\x.json", 100).value_or("?"), "{}");
        EXPECT_EQ(data_dir(), c.real);
    }
}

// A folder that cannot be opened (or no path a drive letter names) is kept as named.
TEST(DataDir, AFolderThatCannotBeResolvedStaysAsNamed) {
    TempMachine m;
    ASSERT_TRUE(fs::create_dirs(std::string(kLocal) + "\\Zantor"));
    sim::inject_failure("fs.canonicalize", 5, "Zantor");
    EXPECT_EQ(data_dir(), std::string(kLocal) + "\\Zantor");
    EXPECT_EQ(real_location("relativo\\Zantor"), "relativo\\Zantor");
}

}  // namespace
}  // namespace zt
