// The clean-up command through the dispatcher: on the blocking pool, over the machine's
// temporary folder, answering what it deleted.
#include <gtest/gtest.h>

#include "app/testing/app_test_util.h"
#include "common/winpath.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "tests/support/temp_machine.h"

namespace zt::app {
namespace {

constexpr uint64_t kDay = 864'000'000'000ull;

void make_file(const std::string& path, size_t size, uint64_t written) {
    ASSERT_TRUE(fs::create_dirs(*winpath::parent(path)));
    ASSERT_TRUE(fs::write_file(path, std::string(size, 'x')));
    ASSERT_TRUE(fs::set_modified_time(path, written));
}

TEST(Limpeza, DeletesExactlyTheOldEntriesAndSaysSo) {
    zt::testing::TempMachine machine;
    auto app = testing::make_app(nullptr);
    const std::string temp = fs::temp_dir();
    const uint64_t now = clk::filetime_now();
    make_file(temp + "\\velho.log", 700'000, now - 2 * kDay);
    make_file(temp + "\\cache\\velho.bin", 700'000, now - 3 * kDay);
    ASSERT_TRUE(fs::set_modified_time(temp + "\\cache", now - 3 * kDay));
    make_file(temp + "\\novo.log", 10, now - kDay / 2);

    const host::Answer a = testing::call(*app, "limpeza_rodar");
    ASSERT_TRUE(a.ok) << a.body;
    EXPECT_EQ(a.body, R"({"dnsOk":true,"tempArquivos":3,"tempMb":1})");
    EXPECT_FALSE(fs::exists(temp + "\\velho.log"));
    EXPECT_FALSE(fs::exists(temp + "\\cache"));
    EXPECT_TRUE(fs::exists(temp + "\\novo.log"));
}

// The program's end stops a walk over a big folder after the entry in hand; the answer says why.
TEST(Limpeza, TheProgramsEndStopsTheWalk) {
    zt::testing::TempMachine machine;
    auto app = testing::make_app(nullptr);
    const std::string temp = fs::temp_dir();
    const uint64_t now = clk::filetime_now();
    for (int i = 0; i < 20; ++i) make_file(temp + "\\velho" + std::to_string(i) + ".log", 10, now - 2 * kDay);
    app->shutdown_token().request();
    const host::Answer a = testing::call(*app, "limpeza_rodar");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.body, "cancelado: o Zantor está sendo fechado");
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(fs::exists(temp + "\\velho" + std::to_string(i) + ".log")) << i;
}

}  // namespace
}  // namespace zt::app
