/*
 * Pins the rules of the watch-only list at three levels: the text of one pattern, the bytes of a
 * whole file, and a file loaded from disk. The parser puts its entries through the same validation
 * as a single pattern, so the file cases also check that refused patterns are dropped and bare
 * names completed. The cases that touch the disk set up a TempMachine first and write to the path
 * watch_only_file gives; the rest work on strings in memory.
 */
#include "agent/live/watch_only.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

#include "common/winpath.h"
#include "platform/fs.h"
#include "platform/simulated/machine.h"
#include "tests/support/small_stack.h"
#include "tests/support/temp_machine.h"

namespace zt::live {
namespace {

TEST(WatchOnly, FileContents) {
    struct Case {
        const char* bytes;
        WatchOnlyList list;
    };
    // Entries are judged one by one, so a bad one costs only itself: the number, null, object and
    // nested array are passed over, A.EXE counts as a repeat of a.exe, and b.exe is still kept.
    // Text after the closing bracket is different: it spoils the whole document and the list is
    // empty.
    const Case cases[] = {
        {R"(["Game*.exe","jogo.exe"])", {"Game*.exe", "jogo.exe"}},
        {R"(["Game*.exe","GAME*.EXE","game*.exe"])", {"Game*.exe"}},
        {R"(["", "C:\\x.exe", "a/b.exe", "ok.exe"])", {"ok.exe"}},
        {R"(["a.exe", 1])", {"a.exe"}},
        {R"(["a.exe", 5, "A.EXE", null, {"x": 1}, ["b.exe"], "b.exe"])", {"a.exe", "b.exe"}},
        {R"({"a":"b"})", {}},
        {R"(["a.exe"] x)", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(watch_only_parse(c.bytes), c.list) << c.bytes;

    // The hundred names all differ, 0.exe to 99.exe, so only the cap can shorten the list: the
    // first 64 stay.
    std::string many = "[";
    for (int i = 0; i < 100; ++i) many += (i ? ",\"" : "\"") + std::to_string(i) + ".exe\"";
    many += "]";
    const auto list = watch_only_parse(many);
    ASSERT_EQ(list.size(), kWatchOnlyMax);
    EXPECT_EQ(list.back(), "63.exe");
}

TEST(WatchOnly, ValidationNormalisesOrRefusesInTheUsersWords) {
    const std::string special = "use só o nome do executável, sem pasta nem caracteres especiais";
    const std::string star = "o curinga * só pode ficar no meio ou no fim do nome";
    const std::string generic = "padrão genérico demais";
    const std::string too_long = "nome maior que 128 caracteres";
    struct Case {
        std::string text;
        std::string pattern;  // empty: refused with `why`
        std::string why;
    };
    // The rows also fix the order of the checks. Trimming comes first, so " *jogo.exe" is refused
    // for its star; the star check precedes the generic one, so "*" gets the star message and ".*"
    // the generic one. A dot or star, as in Game.v2 or FiveM_*, keeps ".exe" from being added.
    const Case cases[] = {
        {"  gta5 \t", "gta5.exe", ""},
        {"\xC2\xA0gta5\xE3\x80\x80", "gta5.exe", ""},  // Unicode white space trimmed too
        {"FiveM_*", "FiveM_*", ""},
        {"Game.v2", "Game.v2", ""},
        {"Meu Jogo*.exe", "Meu Jogo*.exe", ""},
        {"*", "", star},
        {"*.exe", "", star},
        {" *jogo.exe", "", star},
        {"...", "", generic},
        {".*", "", generic},
        {"C:\\Games\\x.exe", "", special},
        {"x|y.exe", "", special},
        {"a/b.exe", "", special},
        {"x\"y.exe", "", special},
        {"x\x01.exe", "", special},
        {"x\xC2\x85y.exe", "", special},  // U+0085 inside the name is a control character
        {"", "", "informe o nome do executável (ex.: FiveM_*_GTAProcess.exe)"},
        {" \t ", "", "informe o nome do executável (ex.: FiveM_*_GTAProcess.exe)"},
        {std::string(125, 'a'), "", too_long},  // ".exe" would make 129 bytes
        {std::string(124, 'a'), std::string(124, 'a') + ".exe", ""},
    };
    for (const auto& c : cases) {
        auto v = watch_only_validate(c.text);
        if (c.pattern.empty()) {
            ASSERT_FALSE(v) << c.text;
            EXPECT_EQ(v.error(), c.why) << c.text;
        } else {
            ASSERT_TRUE(v) << c.text << ": " << v.error();
            EXPECT_EQ(*v, c.pattern);
        }
    }
    // 132 bytes in 68 letters: refused by its bytes.
    std::string accents;
    for (int i = 0; i < 64; ++i) accents += "\xC3\xA9";
    EXPECT_EQ(watch_only_validate(accents + ".exe").error(), too_long);
    // 120 bytes are 60 whole letters, so the cut splits no character; with ".exe" the name has 124
    // bytes and passes.
    EXPECT_TRUE(watch_only_validate(accents.substr(0, 120) + ".exe"));
}

TEST(WatchOnly, AFileNeverMakesEveryProcessAGame) {
    // Patterns the commands refuse are dropped when the file is read (an older version accepted
    // them); a bare name is read as the commands would store it.
    EXPECT_EQ(watch_only_parse(R"(["*","*.exe","Jogo*.exe","gta5",".*"])"), (WatchOnlyList{"Jogo*.exe", "gta5.exe"}));
}

TEST(WatchOnly, HostileFilesEndQuickly) {
    zt::testing::run_on_small_stack([] {
        // Both inputs exceed the 65,536-byte limit, with 120,000 and 200,004 bytes, so they are
        // refused before any parsing.
        EXPECT_TRUE(watch_only_parse(std::string(60000, '[') + std::string(60000, ']')).empty());
        std::string big = "[\"" + std::string(200000, 'a') + "\"]";
        EXPECT_TRUE(watch_only_parse(big).empty());
    });
}

// A file far past 64 KiB is refused on its size, never read whole: in a child whose address space
// leaves 256 MiB beyond what it uses, a 1 GiB file loads as an empty list.
TEST(WatchOnly, AHugeFileIsNeverReadWhole) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's shadow memory does not fit an address-space limit";
#endif
    zt::testing::TempMachine m;
    ASSERT_TRUE(fs::create_dirs(*winpath::parent(watch_only_file())));
    ASSERT_TRUE(fs::write_file(watch_only_file(), R"(["Jogo*.exe"])"));
    const auto host = sim::host_path(watch_only_file());
    ASSERT_TRUE(host);
    ASSERT_EQ(::truncate(host->c_str(), 1ll << 30), 0);  // sparse: nothing written to the disk
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child caps its address space at its current size (VmSize in KiB, shifted to bytes) plus
    // 256 MiB, where 1 GiB cannot fit. The load asks for 65,537 bytes, the parser refuses them on
    // size, and exit code 0 reports the empty list.
    EXPECT_EXIT(
        {
            rlimit lim{};
            getrlimit(RLIMIT_AS, &lim);
            std::ifstream status("/proc/self/status");
            std::string word;
            uint64_t vm_kb = 0;
            while (status >> word)
                if (word == "VmSize:") status >> vm_kb;
            lim.rlim_cur = (vm_kb << 10) + (256ull << 20);
            setrlimit(RLIMIT_AS, &lim);
            std::exit(watch_only_load().empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(WatchOnly, MissingFileIsAnEmptyList) {
    zt::testing::TempMachine m;
    EXPECT_TRUE(watch_only_load().empty());
    ASSERT_TRUE(fs::create_dirs(*winpath::parent(watch_only_file())));
    ASSERT_TRUE(fs::write_file(watch_only_file(), R"(["Jogo*.exe"])"));
    EXPECT_EQ(watch_only_load(), WatchOnlyList{"Jogo*.exe"});
}

}  // namespace
}  // namespace zt::live
