// The data folder under the real %LOCALAPPDATA%, and the move from the older folder name.
#include "agent/base/data_dir.h"

#include <gtest/gtest.h>

#include "platform/env.h"
#include "tests/support/scratch_dir.h"
#include "platform/windows/win_util.h"

namespace zt {
namespace {

using testing::ScratchDir;

// Uses the account's real LOCALAPPDATA, so a Pravik folder there with no Zantor beside it would
// really be moved. The expected paths take the variable as named, while data_dir() resolves links,
// so they agree only where no junction lies on the way.
TEST(WinDataDir, LivesUnderLocalAppData) {
    auto base = env::get("LOCALAPPDATA");
    ASSERT_TRUE(base) << "LOCALAPPDATA is not set";
    ASSERT_TRUE(winpath::is_absolute(*base)) << *base;
    EXPECT_EQ(data_dir(), winpath::join(*base, "Zantor"));
    EXPECT_EQ(data_subdir("logs"), winpath::join(*base, "Zantor\\logs"));
}

// Points LOCALAPPDATA at a scratch folder for one test.
class WinDataDirMove : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = env::get("LOCALAPPDATA");
        ASSERT_TRUE(::SetEnvironmentVariableW(L"LOCALAPPDATA", win::wide(dir_.path()).c_str()));
    }
    // Runs even when the assertion in SetUp fails. An empty saved_ means the variable was unset,
    // and the null pointer removes it again.
    void TearDown() override {
        ::SetEnvironmentVariableW(L"LOCALAPPDATA", saved_ ? win::wide(*saved_).c_str() : nullptr);
    }

    ScratchDir dir_;
    std::optional<std::string> saved_;
};

// Neither name exists, so real_location climbs to the scratch folder and adds Zantor back to the
// path.
TEST_F(WinDataDirMove, NothingThereCreatesNothing) {
    EXPECT_EQ(data_dir(), dir_ / "Zantor");
    EXPECT_FALSE(fs::exists(dir_ / "Zantor"));
}

TEST_F(WinDataDirMove, OlderFolderIsMovedAndItsStoreRewritten) {
    const auto old = dir_ / "Pravik";
    ASSERT_TRUE(fs::create_dirs(winpath::join(old, "state")));
    ASSERT_TRUE(fs::create_dirs(winpath::join(old, "logs")));
    ASSERT_TRUE(fs::write_file(winpath::join(old, "logs\\a.log"), "registro"));
    // The raw string keeps JSON's doubled backslashes, which the rewrite searches for on both
    // sides of the name. The path therefore changes, while the bare "name" value stays Pravik.
    const std::string store =
        R"({"snapshots":[{"file":"C:\\Users\\gamer\\AppData\\Local\\Pravik\\state\\s1.json","name":"Pravik"}]})";
    ASSERT_TRUE(fs::write_file(winpath::join(old, "state\\snapshots.json"), store));

    EXPECT_EQ(data_dir(), dir_ / "Zantor");
    EXPECT_FALSE(fs::exists(old));
    EXPECT_EQ(fs::read_file(dir_ / "Zantor\\logs\\a.log").value(), "registro");
    EXPECT_EQ(fs::read_file(dir_ / "Zantor\\state\\snapshots.json").value(),
              R"({"snapshots":[{"file":"C:\\Users\\gamer\\AppData\\Local\\Zantor\\state\\s1.json","name":"Pravik"}]})");
    auto state = fs::list_dir(dir_ / "Zantor\\state");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->size(), 1u);  // no temporary file left
    // Once moved, later calls find the new folder.
    EXPECT_EQ(data_dir(), dir_ / "Zantor");
}

// An empty Zantor is enough: data_dir_named() returns before it looks for Pravik, so nothing is
// merged.
TEST_F(WinDataDirMove, ExistingFolderWinsOverTheOlderOne) {
    ASSERT_TRUE(fs::create_dirs(dir_ / "Zantor"));
    ASSERT_TRUE(fs::create_dirs(dir_ / "Pravik\\state"));
    EXPECT_EQ(data_dir(), dir_ / "Zantor");
    EXPECT_TRUE(fs::is_dir(dir_ / "Pravik\\state"));
}

}  // namespace
}  // namespace zt
