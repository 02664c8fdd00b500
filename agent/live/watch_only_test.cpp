#include "agent/live/watch_only.h"

#include <gtest/gtest.h>

#include "common/winpath.h"
#include "platform/fs.h"
#include "tests/support/small_stack.h"
#include "tests/support/temp_machine.h"

namespace zt::live {
namespace {

TEST(WatchOnly, FileContents) {
    struct Case {
        const char* bytes;
        WatchOnlyList list;
    };
    const Case cases[] = {
        {R"(["Game*.exe","jogo.exe"])", {"Game*.exe", "jogo.exe"}},
        {R"(["Game*.exe","GAME*.EXE","game*.exe"])", {"Game*.exe"}},
        {R"(["", "C:\\x.exe", "a/b.exe", "ok.exe"])", {"ok.exe"}},
        {R"(["a.exe", 1])", {}},
        {R"({"a":"b"})", {}},
        {R"(["a.exe"] x)", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(watch_only_parse(c.bytes), c.list) << c.bytes;

    std::string many = "[";
    for (int i = 0; i < 100; ++i) many += (i ? ",\"" : "\"") + std::to_string(i) + ".exe\"";
    many += "]";
    const auto list = watch_only_parse(many);
    ASSERT_EQ(list.size(), kWatchOnlyMax);
    EXPECT_EQ(list.back(), "63.exe");
}

TEST(WatchOnly, HostileFilesEndQuickly) {
    zt::testing::run_on_small_stack([] {
        EXPECT_TRUE(watch_only_parse(std::string(60000, '[') + std::string(60000, ']')).empty());
        std::string big = "[\"" + std::string(200000, 'a') + "\"]";
        EXPECT_TRUE(watch_only_parse(big).empty());
    });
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
