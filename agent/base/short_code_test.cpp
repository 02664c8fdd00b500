#include "agent/base/short_code.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>
#include <thread>

#include "platform/clock.h"

namespace zt {
namespace {

TEST(GerarCodigo, EightCharactersOfTheAlphabet) {
    for (int i = 0; i < 200; ++i) {
        const std::string c = gerar_codigo();
        ASSERT_EQ(c.size(), 8u);
        for (char ch : c) EXPECT_NE(kAlfabetoCodigo.find(ch), std::string_view::npos) << c;
    }
    // No look-alikes in the alphabet.
    for (char bad : {'I', 'O', '0', '1'}) EXPECT_EQ(kAlfabetoCodigo.find(bad), std::string_view::npos);
}

TEST(GerarCodigo, TheSameNanosecondGivesDifferentCodesThroughFreshKeys) {
    clk::FakeClock fake;  // the clock stands still: only the keys differ
    clk::ScopedClock use(fake);
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) seen.insert(gerar_codigo());
    EXPECT_EQ(seen.size(), 100u);
    // Another thread draws its own key.
    std::string other;
    std::thread([&] { other = gerar_codigo(); }).join();
    EXPECT_FALSE(seen.count(other));
}

TEST(GerarCodigo, CodeOfGivenInputsIsFixed) {
    const std::string a = codigo_de(100, 6700, 1, 2, 3, 4);
    EXPECT_EQ(a, codigo_de(100, 6700, 1, 2, 3, 4));
    EXPECT_NE(a, codigo_de(100, 6700, 2, 2, 3, 4));
    EXPECT_NE(a, codigo_de(101, 6700, 1, 2, 3, 4));
}

}  // namespace
}  // namespace zt
