/*
 * Checks the JSON writers at three levels: single numbers against expected text, random doubles by
 * reading them back, and whole results. One whole result is compared character by character, which
 * fixes key order and number forms, and another is read by jq, which shows that a separate parser
 * accepts the text and finds the same values. Both start from exemplo, so a change to that record
 * also changes the literal expected in DocumentInKeyOrder.
 */
#include "agent/proof/result.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "tests/support/jq.h"

namespace zt::proof {
namespace {

// The writer appends, so each call needs a fresh string to return the text of this number alone.
std::string f64(double v) {
    std::string s;
    escrever_f64(s, v);
    return s;
}

std::string f32(float v) {
    std::string s;
    escrever_f32(s, v);
    return s;
}

TEST(ResultadoJson, NumberForms) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    // The rows sit on the borders of the layout: 1e15 is the last power of ten written out and
    // 1e16 the first with an exponent, as 0.00001 and 1e-6 are at the small end. The integer
    // 9007199254740993 is 2^53 + 1, which no double holds, so the literal itself already rounds to
    // the even neighbour ending in 992.
    const struct {
        double v;
        const char* texto;
    } casos[] = {
        {60.0, "60.0"},
        {16.7, "16.7"},
        {0.1 + 0.2, "0.30000000000000004"},
        {-2.5, "-2.5"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {100000.0, "100000.0"},
        {123456789012345.0, "123456789012345.0"},
        {1e15, "1000000000000000.0"},
        {9007199254740993.0, "9007199254740992.0"},
        {1e16, "1e16"},
        {1.5e300, "1.5e300"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {0.00001, "0.00001"},
        {0.000123, "0.000123"},
        {1e-6, "1e-6"},
        {5e-324, "5e-324"},
        {106.38297872340426, "106.38297872340426"},
        {inf, "null"},
        {-inf, "null"},
        {nan, "null"},
    };
    for (const auto& c : casos) EXPECT_EQ(f64(c.v), c.texto) << c.texto;
    // These need the digits of the float itself. Written as a double, 0.1f would give
    // 0.10000000149011612.
    EXPECT_EQ(f32(16.7f), "16.7");
    EXPECT_EQ(f32(0.1f), "0.1");
    EXPECT_EQ(f32(static_cast<float>(1000 / 9.4)), "106.38298");
    EXPECT_EQ(f32(1e10f), "10000000000.0");
    EXPECT_EQ(f32(3.4028235e38f), "3.4028235e38");
    EXPECT_EQ(f32(std::numeric_limits<float>::quiet_NaN()), "null");
}

// Every double is written so that it reads back as itself, in as few digits as that allows.
TEST(ResultadoJson, DoublesReadBackExactly) {
    // A fixed seed gives the same sequence on each run, so a failure can be repeated. It must not
    // be zero, since the shifts and exclusive-ors below would then give zero forever.
    uint64_t x = 0x2545F4914F6CDD1Dull;
    for (int i = 0; i < 100000; ++i) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        double v;
        // The 64 random bits are taken as the double itself, not as a number to convert, so
        // exponents of all sizes, both signs and now and then a subnormal come up.
        std::memcpy(&v, &x, sizeof v);
        // Patterns with all exponent bits set are infinities or NaNs. They are written as null and
        // cannot be read back.
        if (!std::isfinite(v)) continue;
        const std::string s = f64(v);
        double back = 0;
        const auto r = std::from_chars(s.data(), s.data() + s.size(), back);
        // Checking the end pointer as well as the error code makes sure the whole text was used;
        // from_chars would otherwise stop without an error at the first character that does not
        // belong.
        ASSERT_TRUE(r.ec == std::errc() && r.ptr == s.data() + s.size()) << s;
        // Comparing bytes tells -0.0 from 0.0, which the == operator treats as equal.
        ASSERT_EQ(std::memcmp(&back, &v, sizeof v), 0) << s;
    }
}

ResultadoProva exemplo() {
    ResultadoProva r;
    // One name covers a quote, a backslash, letters outside ASCII and a newline: the first two and
    // the last must be escaped, the letters copied unchanged.
    r.jogo = "Jogo \"Beta\"\\ção\n.exe";
    auto& c = r.comparacao;
    c.fps_medio = {.antes = 143.25, .depois = 152.0, .pct = 6.108202443280977, .ic95_pct = std::pair(4.5, 7.75)};
    c.low1 = {.antes = 98.0, .depois = 101.5, .pct = 3.571428571428571, .ic95_pct = std::nullopt};
    c.travadas_por_min = {.antes = 0.01, .depois = 0.01, .pct = 0.0, .ic95_pct = std::nullopt};
    c.veredito = Veredito::Comprovado;
    c.frase = "Ganho comprovado: FPS médio +6.1% e 1% low +3.6% (143 → 152 FPS).";
    // With Desconhecido the record has no GPU figures to go with the advice, and the statistics
    // below leave those optionals empty so that they appear as null.
    r.gargalo = Gargalo::Desconhecido;
    r.conselho = std::string(conselho_gargalo(r.gargalo));
    r.antes.push_back({.frames = 2200,
                       .seconds = 22.0,
                       .avg_fps = 100.0,
                       .low1_fps = 90.5,
                       .low01_fps = 80.0,
                       .median_ms = 10.0,
                       .p99_ms = 12.5,
                       .stutters = 3,
                       .stutters_per_min = 8.181818181818182,
                       .input_lag_ms = 21.5});
    // The infinite rate must come out as null, while the fields left out keep their defaults and
    // come out as 0, 0.0 or, for the optionals, null.
    r.depois.push_back({.frames = 7, .seconds = 0.07, .avg_fps = std::numeric_limits<double>::infinity()});
    return r;
}

TEST(ResultadoJson, DocumentInKeyOrder) {
    const std::string j = resultado_prova_json(exemplo());
    // The raw literals are joined into one string, so a break between them adds nothing to the
    // expected text. The escapes inside them are the JSON ones, two characters each.
    EXPECT_EQ(
        j,
        R"({"jogo":"Jogo \"Beta\"\\ção\n.exe","comparacao":{"fps_medio":{"antes":143.25,"depois":152.0,)"
        R"("pct":6.108202443280977,"ic95_pct":[4.5,7.75]},"low1":{"antes":98.0,"depois":101.5,"pct":3.571428571428571,)"
        R"("ic95_pct":null},"travadas_por_min":{"antes":0.01,"depois":0.01,"pct":0.0,"ic95_pct":null},)"
        R"("input_lag_ms":null,"veredito":"Comprovado","frase":"Ganho comprovado: FPS médio +6.1% e 1% low +3.6% )"
        R"((143 → 152 FPS).","avisos":[]},"gargalo":"Desconhecido","conselho":"Este PC não informa o tempo de GPU; o )"
        R"(gargalo não pôde ser medido.","antes":[{"frames":2200,"seconds":22.0,"avg_fps":100.0,"low1_fps":90.5,)"
        R"("low01_fps":80.0,"median_ms":10.0,"p99_ms":12.5,"stutters":3,"stutters_per_min":8.181818181818182,)"
        R"("gpu_bound_pct":null,"gpu_ocupada_pct":null,"input_lag_ms":21.5}],"depois":[{"frames":7,"seconds":0.07,)"
        R"("avg_fps":null,"low1_fps":0.0,"low01_fps":0.0,"median_ms":0.0,"p99_ms":0.0,"stutters":0,)"
        R"("stutters_per_min":0.0,"gpu_bound_pct":null,"gpu_ocupada_pct":null,"input_lag_ms":null}],"grafico":null})");
}

TEST(ResultadoJson, ReadByAnIndependentReader) {
    auto r = exemplo();
    // Whole numbers are used on purpose next to fractions: the writer gives 20.0 and -9.0, and the
    // jq query below compares by value with 20 and -9.
    r.comparacao.input_lag_ms = ComparacaoMetrica{.antes = 20, .depois = 18.5, .pct = -7.5, .ic95_pct = std::pair(-9.0, -6.0)};
    r.comparacao.avisos = {"As rodadas de antes variaram mais de 5% entre si: repita no mesmo lugar do mapa e com a mesma ação.",
                           "a\x01\x1f\x7f"};
    // Neither 0xff nor 0xfe can occur in UTF-8, so each is replaced on its own and the query below
    // expects two U+FFFD characters.
    r.jogo = "bad\xff\xfe.exe";
    // The two sides differ in length, and the infinity checks that a point that is not finite
    // becomes null inside the array without shifting the others.
    r.grafico = Grafico{std::vector<float>(240, 16.7f), {8.5f, std::numeric_limits<float>::infinity()}};
    // The comma before "resultado" is written here because resultado_json adds only its own
    // member, never a separator.
    std::string estado = "{\"estado\":\"pronta\",";
    resultado_json(estado, r);
    estado += '}';
    std::string vazio = "{";
    resultado_json(vazio, std::nullopt);
    vazio += '}';
    EXPECT_EQ(vazio, R"({"resultado":null})");
    const zt::testing::JqFiles jq({estado, vazio});
    // keys_unsorted lists the keys as they stand in the document; jq's plain keys would sort them
    // and hide a change of order.
    EXPECT_TRUE(jq.query(R"($f0.resultado | [keys_unsorted[]] == ["jogo","comparacao","gargalo","conselho","antes","depois","grafico"])"));
    EXPECT_TRUE(jq.query(R"($f0.resultado.comparacao | [keys_unsorted[]] == ["fps_medio","low1","travadas_por_min","input_lag_ms","veredito","frase","avisos"])"));
    EXPECT_TRUE(jq.query(R"($f0.resultado.antes[0] | [keys_unsorted[]] == ["frames","seconds","avg_fps","low1_fps","low01_fps","median_ms","p99_ms","stutters","stutters_per_min","gpu_bound_pct","gpu_ocupada_pct","input_lag_ms"])"));
    EXPECT_TRUE(jq.query(R"($f0.resultado.comparacao.input_lag_ms == {"antes":20,"depois":18.5,"pct":-7.5,"ic95_pct":[-9,-6]})"));
    EXPECT_TRUE(jq.query(R"($f0.resultado.comparacao.avisos[1] == "a\u0001\u001f\u007f")"));
    EXPECT_TRUE(jq.query(R"($f0.resultado.jogo == "bad\ufffd\ufffd.exe")"));
    EXPECT_TRUE(jq.query(R"($f0.resultado.grafico.antes | length == 240 and all(. == 16.7))"));
    EXPECT_TRUE(jq.query(R"($f0.resultado.grafico.depois == [8.5, null])"));
    EXPECT_TRUE(jq.query(R"($f0.resultado.depois[0].avg_fps == null and $f1.resultado == null)"));
}

TEST(ResultadoJson, NamesOfVerdictsAndBottlenecks) {
    // Literals are spelled out for each enumerator because these names are part of the JSON, so
    // renaming one in the code must fail here.
    EXPECT_EQ(nome_veredito(Veredito::Comprovado), "Comprovado");
    EXPECT_EQ(nome_veredito(Veredito::Piora), "Piora");
    EXPECT_EQ(nome_veredito(Veredito::Inconclusivo), "Inconclusivo");
    EXPECT_EQ(nome_veredito(Veredito::Indicativo), "Indicativo");
    EXPECT_EQ(nome_gargalo(Gargalo::Gpu), "Gpu");
    EXPECT_EQ(nome_gargalo(Gargalo::CpuOuSistema), "CpuOuSistema");
    EXPECT_EQ(nome_gargalo(Gargalo::Misto), "Misto");
    EXPECT_EQ(nome_gargalo(Gargalo::Desconhecido), "Desconhecido");
    EXPECT_EQ(conselho_gargalo(Gargalo::Misto),
              "O limite alterna entre placa de vídeo e processador. Vale combinar preset gráfico e Modo Turbo.");
}

}  // namespace
}  // namespace zt::proof
