/*
 * Checks the CSV splitter, the header search, the trimming and the number reader with tables of
 * literal cases and with pseudo-random comparisons. The splitter's table fixes the quote rules;
 * the cursor and the column lookup are then held to the splitter's answers, so a wrong splitter
 * would mislead both. The quick decimal form is held to std::from_chars in the same way. The
 * generators start from fixed seeds, so a failing case comes back on the next run.
 */
#include "agent/proof/csv.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace zt::proof {
namespace {

using Cells = std::vector<std::string>;

// A line with n commas outside quotes has n + 1 cells, so the empty line has one empty cell and
// "a,," has three.
TEST(DividirLinhaCsv, SplitsAsTheQuoteRulesSay) {
    const struct {
        std::string linha;
        Cells celulas;
    } casos[] = {
        {"", {""}},
        {"a,,", {"a", "", ""}},
        {"FrameTime", {"FrameTime"}},
        {"a,b,c", {"a", "b", "c"}},
        {R"(x,"one, ""two"" three",y)", {"x", R"(one, "two" three)", "y"}},
        {R"("",a)", {"", "a"}},
        {R"(ab"c,d"e,f)", {"abc,de", "f"}},              // a quote may open mid-cell
        {R"("unclosed,a,b)", {"unclosed,a,b"}},          // runs to the end of the line
        {R"("a""",b)", {R"(a")", "b"}},
        {R"("a"",b)", {R"(a",b)"}},                      // "" inside quotes is one quote
        {R"("a" ,b)", {"a ", "b"}},                      // not trimmed
        {" a , b ", {" a ", " b "}},
        {",", {"", ""}},
        {R"(a,"")", {"a", ""}},
        {"\"", {""}},
    };
    for (const auto& c : casos) EXPECT_EQ(dividir_linha_csv(c.linha), c.celulas) << c.linha;
}

TEST(DividirLinhaCsv, CursorGivesTheSameCellsAndMayStopEarly) {
    const std::string linha = R"(a,"b,c",,"d""e",f)";
    CursorCsv cur(linha);
    std::string_view c;
    ASSERT_TRUE(cur.proxima(c));
    EXPECT_EQ(c, "a");
    // The flag belongs to the cell just handed out: false after the bare a, true after the quoted
    // cell, whose text is not the same as its bytes in the line.
    EXPECT_FALSE(cur.decodificada());
    ASSERT_TRUE(cur.proxima(c));
    EXPECT_EQ(c, "b,c");
    EXPECT_TRUE(cur.decodificada());
    ASSERT_TRUE(cur.proxima(c));
    EXPECT_EQ(c, "");
    ASSERT_TRUE(cur.proxima(c));
    EXPECT_EQ(c, "d\"e");
    ASSERT_TRUE(cur.proxima(c));
    EXPECT_EQ(c, "f");
    // The line has five cells, counting the empty one between the two adjacent commas, so the
    // sixth call reports the end.
    EXPECT_FALSE(cur.proxima(c));
}

// The word-at-a-time search finds the cells dividir_linha_csv finds, at every length and place.
TEST(DividirLinhaCsv, CellsAtColumnsAgreeWithTheSplitter) {
    // The xorshift state must not be zero: from zero the three steps give zero for good.
    uint64_t x = 0x9E3779B97F4A7C15ull;
    const auto prox = [&] {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        return x;
    };
    // No quote is in the alphabet, so commas alone split these lines. The bytes 0x80, 0xFF and NUL
    // would upset a search that mishandles high bits or stops at a terminator. The array has no
    // terminator of its own, so sizeof gives 10.
    const char alfabeto[] = {',', ',', 'a', '1', '.', ' ', '\x80', '\xFF', ';', '\0'};
    for (int caso = 0; caso < 20000; ++caso) {
        std::string linha(prox() % 70, 'x');
        for (auto& c : linha) c = alfabeto[prox() % sizeof alfabeto];
        const auto todas = dividir_linha_csv(linha);
        std::vector<size_t> colunas;
        // The columns are pushed in rising order without repeats and may lie up to three places
        // past the last cell: with 4 cells, c runs from 0 to 6.
        for (size_t c = 0; c < todas.size() + 3; ++c)
            if (prox() % 3 == 0) colunas.push_back(c);
        // The alphabet has no n, so no cell can read "nada": a slot that still holds it was left
        // unwritten.
        std::vector<std::string_view> cel(colunas.size(), "nada");
        const size_t n = celulas_nas_colunas(linha, colunas, cel.data());
        // Only columns that exist count: with 4 cells and columns 1, 3 and 5, the lookup must
        // return 2 and leave the third slot alone.
        size_t esperado = 0;
        for (size_t k = 0; k < colunas.size(); ++k) {
            if (colunas[k] < todas.size()) {
                ++esperado;
                ASSERT_EQ(cel[k], todas[colunas[k]]) << ::testing::PrintToString(linha) << " coluna " << colunas[k];
            } else {
                ASSERT_EQ(cel[k], "nada");
            }
        }
        ASSERT_EQ(n, esperado) << ::testing::PrintToString(linha);
        // The cursor without quotes gives the same cells one by one.
        CursorCsv cur(linha);
        std::string_view c;
        // at() throws if the cursor gives more cells than the splitter; the check after the loop
        // catches fewer.
        size_t i = 0;
        while (cur.proxima(c)) ASSERT_EQ(c, todas.at(i++)) << ::testing::PrintToString(linha);
        ASSERT_EQ(i, todas.size());
    }
}

TEST(AcharColuna, FirstNameOfTheGroupThatSomeCellCarriesWins) {
    const std::vector<std::string_view> frame = {"FrameTime", "MsBetweenPresents"};
    const struct {
        Cells cab;
        std::optional<size_t> idx;
    } casos[] = {
        {{"MsBetweenPresents", "x", "FrameTime"}, 2},  // a later name only without an earlier one
        {{"a", "MsBetweenPresents"}, 1},
        {{" frametime ", "FrameTime"}, 0},            // trimmed, ASCII case ignored, leftmost
        {{"\xEF\xBB\xBF\xEF\xBB\xBF" "FrameTime"}, 0},  // byte-order marks at its start
        {{"\xEF\xBB\xBF FrameTime"}, std::nullopt},   // trimmed before the marks go, not after
        {{"FrameTimes", "Frame Time", "FRAMETIM"}, std::nullopt},
        {{"\xC2\xA0" "FrameTime\xE3\x80\x80"}, 0},    // Unicode white space
        {{"FRAMETİME"}, std::nullopt},                // only ASCII letters fold
        {{}, std::nullopt},
    };
    // The optionals are compared whole, so "no such column" never passes for column 0.
    for (const auto& c : casos) EXPECT_EQ(achar_coluna(c.cab, frame), c.idx) << ::testing::PrintToString(c.cab);
}

TEST(Aparar, UnicodeWhiteSpaceAtBothEnds) {
    EXPECT_EQ(aparar(" \t\r\n\v\f"), "");
    // Trims U+0085 in front and U+2028, U+200A and U+1680 behind, but keeps the inner space. The
    // literal is split after \x85 because a hex escape would take the following a as another
    // digit.
    EXPECT_EQ(aparar("\xC2\x85" "a b\xE2\x80\xA8\xE2\x80\x8A\xE1\x9A\x80"), "a b");
    EXPECT_EQ(aparar("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a");  // U+200B is no white space
    EXPECT_EQ(aparar("a\xC2"), "a\xC2");                        // a cut sequence is a byte
    // 0x85 and 0xA0 are white space only as the second byte after 0xC2; alone they are stray bytes
    // and stay.
    EXPECT_EQ(aparar("\x85" "a\xA0"), "\x85" "a\xA0");
    EXPECT_EQ(aparar("\xEF\xBB\xBF"), "\xEF\xBB\xBF");          // U+FEFF is no white space
}

TEST(LerNumero, DecimalsWithSignAndExponent) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        std::string texto;
        // Empty means the text is refused. A number out of range is not refused: it reads as an
        // infinity or as zero.
        std::optional<double> valor;
    } casos[] = {
        {"16.6667", 16.6667},
        {" 8.3312\r", 8.3312},
        {"+4.5", 4.5},
        {"-0.25", -0.25},
        {"5.", 5.0},
        {".5", 0.5},
        {"1e3", 1000.0},
        {"1.5E-2", 0.015},
        {"2e+1", 20.0},
        {"0.1000000000000000055511151231257827", 0.1},  // more digits than the quick form takes
        {"9007199254740993", 9007199254740992.0},      // above 2^53: rounded once, to even
        {"123456789012345678901234567890", 1.2345678901234568e29},
        {"1e400", inf},
        {"-1e400", -inf},
        {"1e-400", 0.0},
        {"0.000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "00000000000000000000000000000000001", 0.0},
        {"100000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "00000000000000000000000000000000000", inf},
        {"0.0001e-330", 0.0},
        {"12345e99999999999999999999999", inf},
        {"4.9e-324", 4.9e-324},
        {"", std::nullopt},
        {"NA", std::nullopt},
        {".", std::nullopt},
        {"+", std::nullopt},
        {"+-1", std::nullopt},
        {"--1", std::nullopt},
        {"1,5", std::nullopt},
        {"0x10", std::nullopt},
        {"1e", std::nullopt},
        {"1 2", std::nullopt},
        {"1_000", std::nullopt},
        {"\xFF" "1", std::nullopt},
    };
    for (const auto& c : casos) {
        const auto v = ler_numero(c.texto);
        // This has to stop the test: if a text that should be refused gave a value, the next step
        // would dereference an empty c.valor.
        ASSERT_EQ(v.has_value(), c.valor.has_value()) << c.texto;
        if (v) {
            // Exact equality, with no tolerance: a result off by one unit in the last place fails.
            EXPECT_EQ(*v, *c.valor) << c.texto;
        }
    }
    // -0.0 equals 0.0, so the table cannot show that an underflow keeps its sign.
    EXPECT_TRUE(std::signbit(*ler_numero("-1e-400")));
    EXPECT_TRUE(std::isinf(*ler_numero("inf")));
    // NaN equals nothing, itself included, so it cannot be a table row.
    EXPECT_TRUE(std::isnan(*ler_numero("NaN")));
    EXPECT_FALSE(ler_positivo("inf"));
    EXPECT_FALSE(ler_positivo("nan"));
    EXPECT_FALSE(ler_positivo("0"));
    EXPECT_FALSE(ler_positivo("-3"));
    // Positive as written, but it reads as 0, which is refused like "0" above.
    EXPECT_FALSE(ler_positivo("1e-400"));
    EXPECT_EQ(ler_positivo("3"), 3.0);
}

// The quick form must round as the general reader does: compare over many decimals.
TEST(LerNumero, QuickFormAgreesWithTheGeneralReader) {
    uint64_t x = 88172645463325252ull;
    for (int i = 0; i < 200000; ++i) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        // Up to 17 digits, on both sides of 2^53 (about 9.007e15), so some integers fit a double
        // exactly and others need rounding.
        const uint64_t m = x % 100000000000000000ull;
        const int casas = static_cast<int>((x >> 40) % 18);
        std::string s = std::to_string(m);
        if (casas > 0) {
            // Pads so that a digit stands before the point: m = 5 with 3 places gets 3 zeros,
            // "0005", and the point goes in at 4 - 3 = 1, giving "0.005".
            if (s.size() <= static_cast<size_t>(casas)) s.insert(0, static_cast<size_t>(casas) - s.size() + 1, '0');
            s.insert(s.size() - static_cast<size_t>(casas), ".");
        }
        double geral = 0;
        // The text built above is well formed and in range, so the returned error code is not
        // needed.
        std::from_chars(s.data(), s.data() + s.size(), geral);
        ASSERT_EQ(*ler_numero(s), geral) << s;
    }
}

}  // namespace
}  // namespace zt::proof
