/*
 * Runs the game folder pipeline stage by stage: library file text becomes paths, paths become
 * candidate folders, candidates are filtered to existing local ones, those are grouped by drive,
 * and the groups feed the hard disk and free space findings. Tests that need folders, disks or
 * volumes construct a TempMachine first and then fill its tables, because the calls under test
 * read the simulated machine. The deduplication tests need no machine, since they pass their own
 * probe and record what it is asked. That record matters as much as the result: it shows which
 * paths were never touched and which were asked about only once.
 */
#include "agent/scan/game_library.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "agent/scan/hw_test_util.h"
#include "platform/fs.h"
#include "tests/support/small_stack.h"
#include "tests/support/temp_machine.h"

namespace zt::scan {
namespace {

using testing::set_machine;

// The key must be exactly "path" with its closing quote, so "pathological" and "Path" give
// nothing, and an empty value is dropped. Blanks between key and value are optional. Halving the
// backslashes is done pair by pair: the F: line holds six in the text after the colon and yields
// three, and its trailing two yield one.
TEST(SteamLibraryFile, PathLinesInFileOrder) {
    const std::string vdf =
        "\"libraryfolders\"\r\n{\r\n\t\"0\"\r\n\t{\r\n"
        "\t\t\"path\"\t\t\"C:\\\\Program Files (x86)\\\\Steam\"\r\n"
        "\t\t\"label\"\t\t\"\"\r\n\t\t\"apps\"\r\n\t\t{\r\n\t\t\t\"228980\"\t\t\"123\"\r\n\t\t}\r\n\t}\r\n"
        "\t\"1\"\r\n\t{\r\n"
        "\t\t\"path\"\t\t\"D:\\\\SteamLibrary\"\r\n"
        "\t\t\"pathological\"\t\t\"X:\\\\no\"\r\n"
        "\t\t\"path\"\t\t\"\"\r\n"
        "\"path\"\"E:\\\\Jogos\\\\Steam Ação\"\n"
        "   \"path\"   \"F:\\\\\\\\\\\\odd\\\\\"   \n"
        "\"Path\" \"G:\\\\case\"\n"
        "\t}\r\n}";
    EXPECT_EQ(steam_library_paths(vdf),
              (std::vector<std::string>{"C:\\Program Files (x86)\\Steam", "D:\\SteamLibrary",
                                        "E:\\Jogos\\Steam Ação", "F:\\\\\\odd\\"}));
    EXPECT_TRUE(steam_library_paths("").empty());
    EXPECT_EQ(steam_library_paths("\"path\" \"H:\\\\L\""), (std::vector<std::string>{"H:\\L"}));  // no line end
}

// The byte E9 followed by a quote is not valid UTF-8. It stands on a label line after a good path
// line, yet the whole text is refused, so no path from a damaged file gets through.
TEST(SteamLibraryFile, TextThatIsNotUtf8GivesNoPaths) {
    EXPECT_TRUE(steam_library_paths("\"path\" \"D:\\\\SteamLibrary\"\n\"label\" \"Jogos\xE9\"\n").empty());
}

// A parser that recursed once per brace would exhaust the small stack here. The result is assigned
// through the captured reference, so it can be checked after the small-stack call returns.
TEST(SteamLibraryFile, HostileSizeAndNestingOnASmallStack) {
    // 4 MB of nested braces with a path line deep inside and one long line.
    std::string vdf;
    // Six bytes per level, so 200,000 levels make 1.2 MB before the path line is reached.
    for (int i = 0; i < 200000; ++i) vdf += "\"k\"\n{\n";
    vdf += "\"path\" \"Z:\\\\deep\"\n";
    // 2u << 20 is 2,097,152 braces on a single line, which tests line length separately from the
    // nesting above.
    vdf += std::string(2u << 20, '{') + "\n";
    for (int i = 0; i < 200000; ++i) vdf += "}\n";
    std::vector<std::string> paths;
    zt::testing::run_on_small_stack([&] { paths = steam_library_paths(vdf); });
    EXPECT_EQ(paths, (std::vector<std::string>{"Z:\\deep"}));
}

// C: an SSD with FiveM and Steam; D: a hard disk with a Steam library; E: listed but missing.
void game_machine(const zt::testing::TempMachine& m) {
    std::filesystem::create_directories(m.root() + "/d");  // the drive itself
    set_machine("disks", R"([{"number": 0, "productId": "SSD", "busType": 17},
                             {"number": 1, "productId": "HD", "busType": 11, "seekPenalty": true}])");
    // The disk field ties a letter to a number in the disks table, so D: gets its seek penalty
    // from disk 1. E: has no entry at all.
    set_machine("volumes", R"([{"letter": "C", "disk": 0, "totalBytes": 1000000000000, "freeBytes": 400000000000},
                               {"letter": "D", "disk": 1, "totalBytes": 2000000000000, "freeBytes": 900000000000}])");
    // ASSERT_TRUE can stand here because the function returns void. On failure it leaves only this
    // helper, and the calling test carries on with a partly built machine.
    for (const char* dir : {"C:\\Users\\Gamer\\AppData\\Local\\FiveM", "C:\\Program Files (x86)\\Steam\\steamapps",
                            "D:\\SteamLibrary", "C:\\Riot Games"})
        ASSERT_TRUE(fs::create_dirs(dir));
    // Entry 2 repeats the D: library in another case with a trailing backslash, and entry 3 names
    // a folder that was not created. Four entries must therefore shrink to two existing Steam
    // folders.
    ASSERT_TRUE(fs::write_file("C:\\Program Files (x86)\\Steam\\steamapps\\libraryfolders.vdf",
                               "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"C:\\\\Program Files (x86)\\\\Steam\"\n"
                               "\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"D:\\\\SteamLibrary\"\n\t}\n"
                               "\t\"2\"\n\t{\n\t\t\"path\"\t\t\"d:\\\\steamlibrary\\\\\"\n\t}\n"
                               "\t\"3\"\n\t{\n\t\t\"path\"\t\t\"E:\\\\SteamLibrary\"\n\t}\n}\n"));
}

TEST(GameFolders, CandidatesKeptWhenTheyExistGroupedByDrive) {
    zt::testing::TempMachine m;
    game_machine(m);
    const auto candidates = game_folder_candidates();
    // Must be an ASSERT: it ends the test before the indexing below could read past a short list.
    ASSERT_GE(candidates.size(), 8u);
    EXPECT_EQ(candidates[0].label, "FiveM");
    EXPECT_EQ(candidates[0].path, "C:\\Users\\Gamer\\AppData\\Local\\FiveM");
    EXPECT_EQ(candidates[1].path, "C:\\Program Files (x86)\\Steam");  // from the library file
    const auto found = existing_game_folders(candidates);
    std::vector<std::string> seen;
    for (const auto& f : found) seen.push_back(f.label + "=" + f.path);
    // Order follows the candidates, and the kept spelling is that of the first occurrence, so
    // D:\SteamLibrary wins over d:\steamlibrary\.
    EXPECT_EQ(seen, (std::vector<std::string>{"FiveM=C:\\Users\\Gamer\\AppData\\Local\\FiveM",
                                              "Steam=C:\\Program Files (x86)\\Steam", "Steam=D:\\SteamLibrary",
                                              "Riot Games=C:\\Riot Games"}));
    const auto groups = group_by_drive(found);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].letter, 'C');
    // Labels keep the order in which the folders were found, which is also the order the finding's
    // text uses.
    EXPECT_EQ(groups[0].labels, (std::vector<std::string>{"FiveM", "Steam", "Riot Games"}));
    EXPECT_EQ(groups[1].letter, 'D');
    EXPECT_EQ(groups[1].labels, (std::vector<std::string>{"Steam"}));

    // Without LOCALAPPDATA there is no FiveM candidate.
    sim::with_state([](json::Json& s, bool& changed) {
        s["env"].erase("LOCALAPPDATA");
        changed = true;
    });
    // The candidates are built afresh from the environment on each call, so the Steam entry moves
    // up to index 0 once the variable is gone.
    EXPECT_EQ(game_folder_candidates()[0].label, "Steam");
}

// Only the last of the six candidates may reach the probe. The others are two UNC spellings, a
// share written with forward slashes, a device path and a relative path, and none of them names a
// folder on a drive letter.
TEST(GameFolders, FoldersOnOtherMachinesAreNeverProbed) {
    zt::testing::TempMachine m;
    // A library on a share that answers: still not looked at, since every scan would go out
    // over the network for it.
    std::filesystem::create_directories(m.root() + "/unc/nas/jogos/SteamLibrary");
    std::filesystem::create_directories(m.root() + "/d/SteamLibrary");
    // Proves that the share really answers. Otherwise the empty result further down could come
    // from a missing folder instead of from the path check.
    ASSERT_TRUE(fs::is_dir("\\\\nas\\jogos\\SteamLibrary"));
    std::vector<std::string> probed;
    auto probe = [&](std::string_view p) {
        // Recorded before the answer is known, so a path that was probed and then rejected would
        // still show up.
        probed.emplace_back(p);
        return fs::is_dir(p);
    };
    const auto found = existing_game_folders({{"Steam", "\\\\nas\\jogos\\SteamLibrary"},
                                              {"Steam", "\\\\?\\UNC\\nas\\jogos\\SteamLibrary"},
                                              {"Steam", "//nas/jogos/SteamLibrary"},
                                              {"Steam", "\\\\.\\pipe\\x"},
                                              {"Steam", "SteamLibrary"},
                                              {"Steam", "\\\\?\\D:\\SteamLibrary"}},
                                             probe);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, "\\\\?\\D:\\SteamLibrary");
    EXPECT_EQ(probed, (std::vector<std::string>{"\\\\?\\D:\\SteamLibrary"}));
    // And through the scan's own probe.
    EXPECT_TRUE(existing_game_folders({{"Steam", "\\\\nas\\jogos\\SteamLibrary"}}).empty());
}

// Nine candidates name two folders. A folder that turned out to be missing is remembered too:
// E:\Jogos appears three times and is asked about once.
TEST(GameFolders, EachFolderIsProbedOnceHoweverOftenTheLibraryFileNamesIt) {
    std::vector<GameFolder> candidates;
    for (int i = 0; i < 3; ++i) {
        candidates.push_back({"Steam", "D:\\SteamLibrary"});
        candidates.push_back({"Steam", "d:\\steamlibrary\\"});
        candidates.push_back({"Steam", "E:\\Jogos"});
    }
    std::vector<std::string> probed;
    const auto found = existing_game_folders(candidates, [&](std::string_view p) {
        probed.emplace_back(p);
        // The capital D also checks that the probe receives the path as written. A path folded to
        // lower case would fail here and leave the result empty.
        return p.front() == 'D';
    });
    EXPECT_EQ(probed, (std::vector<std::string>{"D:\\SteamLibrary", "E:\\Jogos"}));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, "D:\\SteamLibrary");

    // A hostile library file: 65,536 distinct folders that all exist, each kept once, in order.
    candidates.clear();
    // Comparing each new folder with all kept ones would cost about 2.1 billion comparisons at
    // this size, so duplicates need a keyed lookup to stay linear.
    for (int i = 0; i < 65536; ++i) candidates.push_back({"Steam", "D:\\L\\" + std::to_string(i)});
    // A respelling of the last folder, so the expected count stays at 65,536 and not one more.
    candidates.push_back({"Steam", "d:\\l\\65535\\"});
    const auto all = existing_game_folders(candidates, [](std::string_view) { return true; });
    ASSERT_EQ(all.size(), 65536u);
    EXPECT_EQ(all.back().path, "D:\\L\\65535");
}

TEST(GameFolders, EverySpellingOfOneFolderIsProbedOnce) {
    // Spellings of D:\SteamLibrary as Windows folds them (first one probed and kept), and paths
    // that name other folders.
    const std::pair<std::string, bool> cases[] = {
        {"D:\\SteamLibrary", true},
        {"D:\\x1\\..\\SteamLibrary", false},
        {"d:\\X1\\X2\\..\\..\\steamlibrary\\", false},
        {"D:\\.\\SteamLibrary\\.", false},
        {"D:/SteamLibrary", false},
        {"D:\\\\SteamLibrary", false},
        {"D:\\..\\..\\SteamLibrary", false},  // never above the drive's root
        {"\\\\?\\D:\\SteamLibrary", false},       // the same folder, verbatim
        {"\\\\?\\D:\\x1\\..\\SteamLibrary", true},  // verbatim: taken as written
        {"D:\\SteamLibrary\\..", true},              // the drive's root
        {"E:\\x1\\..\\SteamLibrary", true},
    };
    std::vector<GameFolder> candidates;
    std::vector<std::string> expected;
    for (const auto& [path, probed] : cases) {
        candidates.push_back({"Steam", path});
        // The flag marks a spelling that counts as a new folder. Four of the eleven rows have it,
        // and table order matters, because the first spelling of a folder is the one probed.
        if (probed) expected.push_back(path);
    }
    std::vector<std::string> probed;
    const auto found = existing_game_folders(candidates, [&](std::string_view p) {
        probed.emplace_back(p);
        return true;
    });
    EXPECT_EQ(probed, expected);
    EXPECT_EQ(found.size(), expected.size());

    // A hostile library file: 64,000 spellings of one folder are one probe.
    candidates.clear();
    // All of these fold to C:\Lib although their texts differ, so comparing the raw strings would
    // cause 64,000 probes.
    for (int i = 0; i < 64000; ++i) candidates.push_back({"Steam", "C:\\x" + std::to_string(i) + "\\..\\Lib"});
    size_t probes = 0;
    // The comma operator counts the call and then answers true.
    const auto one = existing_game_folders(candidates, [&](std::string_view) { return ++probes, true; });
    EXPECT_EQ(probes, 1u);
    ASSERT_EQ(one.size(), 1u);
    // Folding serves only the comparison; the path returned is the first one as it was written.
    EXPECT_EQ(one[0].path, "C:\\x0\\..\\Lib");
}

// Both cases of the drive letter land in one group, and a label that repeats on a drive is listed
// once. C: is present although no folder lies on it, which lets the free space check cover it as
// well.
TEST(GameFolders, GroupsStartWithCAndSkipPathsWithoutALetter) {
    const auto groups = group_by_drive({{"Steam", "e:\\Steam"}, {"Epic Games", "\\\\nas\\jogos"}, {"Steam", "E:\\x"}});
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].letter, 'C');
    EXPECT_TRUE(groups[0].labels.empty());
    EXPECT_EQ(groups[1].letter, 'E');
    EXPECT_EQ(groups[1].labels, (std::vector<std::string>{"Steam"}));
}

TEST(GameOnHardDisk, VolumesWithSeekPenalty) {
    zt::testing::TempMachine m;
    game_machine(m);
    // The groups hold only letters and labels. The disks are looked up when the finding is made,
    // so the table can be changed below without rebuilding the groups.
    const auto groups = group_by_drive(existing_game_folders(game_folder_candidates()));
    auto f = disk_game_hdd_finding(groups);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->rule_id, "R-DISK-GAME-HDD");
    EXPECT_EQ(f->severity, Severity::Warning);
    EXPECT_EQ(f->title, "Jogos num HD mecânico");
    EXPECT_EQ(f->detail,
              "Steam em D:. Em mundo aberto (FiveM, GTA) o HD não acompanha o carregamento do mapa: são as travadas "
              "ao andar e as texturas sumindo. Mover o jogo para um SSD é o maior ganho contra engasgo.");

    // Both drives on hard disks: one line each, in group order.
    set_machine("disks", R"([{"number": 0, "busType": 11, "seekPenalty": true},
                             {"number": 1, "busType": 11, "seekPenalty": true}])");
    f = disk_game_hdd_finding(groups);
    ASSERT_TRUE(f);
    // rfind with position 0 matches only at the start, so this is a prefix test that leaves out
    // the fixed advice text.
    EXPECT_EQ(f->detail.rfind("FiveM, Steam, Riot Games em C:; Steam em D:. Em mundo", 0), 0u) << f->detail;

    // A volume that cannot be opened is left out; a group without labels is never asked.
    sim::inject_failure("storage.open", 5, "\\\\.\\D:");
    f = disk_game_hdd_finding(groups);
    EXPECT_EQ(f->detail.rfind("FiveM, Steam, Riot Games em C:. Em mundo", 0), 0u) << f->detail;
    // Disk 0 has a seek penalty by now, so this stays empty only because the group has no labels.
    EXPECT_FALSE(disk_game_hdd_finding({DriveGroup{'C', {}}}));
    // When this query fails for the volumes, none is reported: an unknown seek penalty does not
    // count as a hard disk.
    sim::inject_failure("storage.control", 1, "prop 7");
    EXPECT_FALSE(disk_game_hdd_finding(groups));
}

TEST(DiskFull, FreeSpaceThresholds) {
    zt::testing::TempMachine m;
    constexpr uint64_t GiB = 1ull << 30;
    // Doubled braces come out of fmt as single JSON braces, and the three plain pairs take the
    // byte counts for C, D and E.
    set_machine("volumes", fmt::format(R"([
        {{"letter": "C", "totalBytes": 1000000000000, "freeBytes": {}}},
        {{"letter": "D", "totalBytes": 100000000000, "freeBytes": {}}},
        {{"letter": "E", "totalBytes": 200000000000, "freeBytes": {}}},
        {{"letter": "F", "totalBytes": 0, "freeBytes": 0}},
        {{"letter": "G", "totalBytes": 500000000000, "freeBytes": 400000000000, "freeToCaller": 10000000000}}])",
                                       25 * GiB, 19 * GiB, 30 * GiB));
    // F has a total of zero and H has no volume entry; both are skipped without spoiling the rest
    // of the line. C is judged although it has no labels.
    const std::vector<DriveGroup> groups = {{'C', {}}, {'D', {"Steam"}}, {'E', {"Steam"}}, {'F', {"Steam"}},
                                            {'G', {"Epic Games"}}, {'H', {"Steam"}}};
    auto f = disk_full_finding(groups);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->rule_id, "R-DISK-FULL");
    EXPECT_EQ(f->severity, Severity::Warning);
    EXPECT_EQ(f->title, "Disco quase cheio");
    // C has 26.8 of 1000 billion bytes free, 2.7% shown as 3%. D has a comfortable 20% but only 19
    // GB, so a low amount is enough by itself. E passes with 30 GB and 16%. G is judged by
    // freeToCaller, not by freeBytes: 10 billion bytes are 9 GB after division by 2^30, and 2% of
    // the volume.
    EXPECT_EQ(f->detail,
              "C: com 25 GB livres (3%); D: com 19 GB livres (20%); G: com 9 GB livres (2%). Com pouco espaço o "
              "Windows e o cache do jogo ficam sem onde gravar: engasgos e atualizações que falham. Libere pelo menos "
              "20 GB.");
    sim::inject_failure("storage.free_space", 3, "C:");
    f = disk_full_finding({{'C', {}}, {'E', {"Steam"}}});
    // C cannot be measured and is left out, and E has enough space, so nothing remains to report.
    EXPECT_FALSE(f);
}

}  // namespace
}  // namespace zt::scan
