// The one-click clean-up on a real temporary tree: the 24-hour limit to the tick, folders emptied
// first, links and the program's own folders untouched, the depth rule and the byte rounding.
#include "agent/optimizer/ops/cleanup.h"

#include <filesystem>

#include "agent/optimizer/ops/user_action_test_util.h"
#include "common/json.h"
#include "platform/env.h"

namespace zt::opt::testing {
namespace {

// Held as a std::string so that path literals can be appended with +.
const std::string kT = kTemp;

// Each test builds a tree with chosen ages, runs the walk and compares the two counters with what
// is left on disk.
struct Cleanup : UserActionTest {
    struct Count {
        // Deleted folders count here as well, so the number can exceed that of the files made.
        uint32_t files = 0;
        uint64_t bytes = 0;
    };
    // Starts at depth 0, which makes the walk resolve the folder first, and with fresh counters,
    // so that a result covers one run.
    Count run(const std::string& folder = kT) {
        Count c;
        cleanup_old_files(folder, now(), 0, c.files, c.bytes);
        return c;
    }
    // Called after the folder's contents are made and for inner folders before outer ones, because
    // adding an entry can renew a folder's modified time.
    void old_dir(const std::string& path, uint64_t written) {
        ASSERT_TRUE(fs::create_dirs(path));
        ASSERT_TRUE(fs::set_modified_time(path, written));
    }
};

TEST_F(Cleanup, TheAgeLimitIsExactlyTwentyFourHours) {
    make_file(kT + "\\exato.tmp", "12345", now() - kCleanupAge);
    // 60 s are 600,000,000 ticks, so the age is 863,400,000,000 against a limit of
    // 864,000,000,000.
    make_file(kT + "\\quase.tmp", "x", now() - kCleanupAge + 60 * 10'000'000ull);  // 23 h 59 min
    // An unsigned now minus a later time would wrap to a huge age; the walk compares the two
    // first, so a file from the future stays.
    make_file(kT + "\\futuro.tmp", "x", now() + kDay);
    const Count c = run();
    EXPECT_EQ(c.files, 1u);
    EXPECT_EQ(c.bytes, 5u);
    EXPECT_FALSE(fs::exists(kT + "\\exato.tmp"));
    EXPECT_TRUE(fs::exists(kT + "\\quase.tmp"));
    EXPECT_TRUE(fs::exists(kT + "\\futuro.tmp"));
    EXPECT_TRUE(fs::is_dir(kT)) << "the starting folder itself is never deleted";
}

TEST_F(Cleanup, FoldersGoOnlyOnceEmptiedAndJudgedByTheirOwnTime) {
    const uint64_t old = now() - 3 * kDay;
    // This file keeps its old folder from being empty, so the folder's removal fails and is not
    // counted.
    make_file(kT + "\\velha-com-novo\\novo.txt", "n", now());
    make_file(kT + "\\velha-com-novo\\velho.txt", "vv", old);
    old_dir(kT + "\\velha-com-novo", old);
    make_file(kT + "\\velha\\a.bin", "aaa", old);
    make_file(kT + "\\velha\\sub\\b.bin", "bbbb", old);
    old_dir(kT + "\\velha\\sub", old);
    // Deleting sub may renew velha's time, yet velha still goes: its age was taken before the walk
    // entered it.
    old_dir(kT + "\\velha", old);
    make_file(kT + "\\nova\\c.bin", "c", old);  // a new folder keeps its place, emptied
    const Count c = run();
    // velho.txt, a.bin, b.bin, sub, velha, c.bin
    EXPECT_EQ(c.files, 6u);
    // Sizes of velho.txt, a.bin, b.bin and c.bin, 10 bytes together; the two deleted folders add
    // to the count but not to the bytes.
    EXPECT_EQ(c.bytes, 2u + 3 + 4 + 1);
    EXPECT_TRUE(fs::exists(kT + "\\velha-com-novo\\novo.txt"));
    EXPECT_FALSE(fs::exists(kT + "\\velha"));
    EXPECT_TRUE(fs::is_dir(kT + "\\nova"));
}

TEST_F(Cleanup, LinksAndWhatTheyPointToAreNeverTouched) {
    namespace stdfs = std::filesystem;
    const uint64_t old = now() - 3 * kDay;
    make_file("C:\\Users\\Gamer\\Desktop\\fotos\\ferias.jpg", "jpg", old);
    // One link to a folder and one to a file, made through host paths. The walk drops reparse
    // points before it looks at age or type, so neither is entered nor removed.
    stdfs::create_directory_symlink(machine.host("C:\\Users\\Gamer\\Desktop\\fotos"), machine.host(kT) + "/juncao");
    stdfs::create_symlink(machine.host("C:\\Users\\Gamer\\Desktop\\fotos\\ferias.jpg"), machine.host(kT) + "/atalho");
    const Json before = world();
    EXPECT_EQ(run().files, 0u);
    EXPECT_EQ(world(), before);
}

TEST_F(Cleanup, TheProgramsOwnFoldersAndFilesStay) {
    const uint64_t old = now() - 3 * kDay;
    // Without LOCALAPPDATA the data folder lies in the temporary folder itself.
    sim::with_state([](Json& s, bool& changed) {
        s["env"].erase("LOCALAPPDATA");
        changed = true;
    });
    // Guards the setup: with the data folder elsewhere, the files below would not exercise the
    // rule that spares it.
    ASSERT_EQ(data_dir(), kT + "\\Zantor");
    make_file(kT + "\\Zantor\\state\\snapshots.json", "{}", old);
    make_file(kT + "\\Zantor\\quarantine\\0123456789abcdef\\files\\a.tmp", "a", old);
    // This one lies beside the data folder, not in it, and must be kept all the same.
    make_file(kT + "\\Zantor-setup-1.2.0.exe", "update", old);
    make_file(kT + "\\perfil\\Google\\Chrome\\User Data\\Default\\Cookies", "c", old);
    make_file(kT + "\\outro.log", "o", old);
    const Count c = run();
    EXPECT_EQ(c.files, 1u);
    EXPECT_FALSE(fs::exists(kT + "\\outro.log"));
    for (const char* kept : {"\\Zantor\\state\\snapshots.json", "\\Zantor\\quarantine\\0123456789abcdef\\files\\a.tmp",
                             "\\Zantor-setup-1.2.0.exe", "\\perfil\\Google\\Chrome\\User Data\\Default\\Cookies"})
        EXPECT_TRUE(fs::exists(kT + kept)) << kept;
}

TEST_F(Cleanup, ThirteenLevelsDownNothingIsListed) {
    const uint64_t old = now() - 3 * kDay;
    std::string deep = kT;
    // The starting folder is depth 0, so n12 is listed at depth 12, which still passes the test
    // against kCleanupMaxDepth.
    for (int level = 1; level <= 12; ++level) deep += "\\n" + std::to_string(level);
    make_file(deep + "\\nivel12.txt", "12", old);           // listed: inside the twelfth level
    make_file(deep + "\\cheia\\nivel13.txt", "13", old);    // the thirteenth level is never listed
    // The call for vazia returns at depth 13 without listing, but the loop over n12 then removes
    // the folder itself, which works because it is empty.
    old_dir(deep + "\\vazia", old);                          // but an empty old folder there goes
    // Old as well, so what keeps it is the file inside and not its age.
    old_dir(deep + "\\cheia", old);
    const Count c = run();
    EXPECT_EQ(c.files, 2u);
    EXPECT_FALSE(fs::exists(deep + "\\nivel12.txt"));
    EXPECT_FALSE(fs::exists(deep + "\\vazia"));
    EXPECT_TRUE(fs::exists(deep + "\\cheia\\nivel13.txt"));
}

TEST_F(Cleanup, TheCommandAnswersWholeMebibytesAndSurvivesAFailedFlush) {
    const uint64_t old = now() - 3 * kDay;
    // One byte short of a mebibyte, which the shift by 20 bits turns into 0.
    make_file(kT + "\\a.bin", std::string(1048575, 'a'), old);
    EXPECT_EQ(json::dump(cleanup_result_json(run_temp_cleanup())), R"({"dnsOk":true,"tempArquivos":1,"tempMb":0})");
    make_file(kT + "\\b.bin", std::string(1048576, 'b'), old);
    // The flush fails in the next run alone; the files are still cleaned, and the run after that
    // reports true again.
    sim::inject_failure("dns.flush", 1, {}, 1);
    EXPECT_EQ(json::dump(cleanup_result_json(run_temp_cleanup())), R"({"dnsOk":false,"tempArquivos":1,"tempMb":1})");
    // 3 MiB less one byte is 3,145,727, and shifted right by 20 that gives 2: the value is cut,
    // not rounded.
    EXPECT_EQ(cleanup_result_json({true, 0, (uint64_t{3} << 20) - 1})["tempMb"], 2);

    // An empty or missing temporary folder.
    EXPECT_EQ(json::dump(cleanup_result_json(run_temp_cleanup())), R"({"dnsOk":true,"tempArquivos":0,"tempMb":0})");
    // With no folder to resolve or list, the walk ends at once and the answer has the same form
    // with zeros.
    ASSERT_TRUE(fs::remove_tree(kT));
    EXPECT_EQ(json::dump(cleanup_result_json(run_temp_cleanup())), R"({"dnsOk":true,"tempArquivos":0,"tempMb":0})");
}

}  // namespace
}  // namespace zt::opt::testing
