#include "agent/proof/compare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/synthetic_capture.h"

namespace zt::proof {
namespace {

using testing::captura_sintetica;
using testing::marcas_rodadas;
using testing::OpcoesCaptura;
using testing::TrechoSintetico;

// A capture without time stamps: frame times of `ms` each for the given seconds of each stretch,
// so t_s is their exact running sum.
std::string sem_carimbos(const std::vector<std::pair<double, double>>& trechos) {
    std::vector<TrechoSintetico> t;
    for (auto [s, ms] : trechos) t.push_back({.segundos = s, .frame_ms = ms});
    return captura_sintetica(t, {.carimbos_ms = false});
}

ResultadoProva comparado(const std::string& cap, const std::vector<double>& marcas, std::string_view jogo = "game.exe") {
    auto r = comparar(cap, marcas, jogo);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().texto());
    return r.ok() ? std::move(r).value() : ResultadoProva{};
}

ErroProva erro(const std::string& cap, const std::vector<double>& marcas) {
    auto r = comparar(cap, marcas, "game.exe");
    EXPECT_FALSE(r.ok());
    return r.ok() ? ErroProva{} : r.error();
}

TEST(Comparar, TwelveMarksMakeElevenRoundsOfTwentyTwoSeconds) {
    const auto r = comparado(sem_carimbos({{300, 10}}), marcas_rodadas(11));
    ASSERT_EQ(r.antes.size(), 6u);
    ASSERT_EQ(r.depois.size(), 5u);
    for (const auto& e : r.antes) EXPECT_EQ(e.frames, 2200u);
    for (const auto& e : r.depois) EXPECT_EQ(e.frames, 2200u);
    EXPECT_EQ(r.jogo, "game.exe");
    // Every round exactly 100 FPS (as under a frame limiter): paired ratios all 1, no interval.
    const auto& c = r.comparacao;
    EXPECT_EQ(c.fps_medio.pct, 0.0);
    EXPECT_EQ(c.fps_medio.ic95_pct, std::nullopt);
    EXPECT_EQ(c.veredito, Veredito::Inconclusivo);
    EXPECT_EQ(c.frase,
              "As rodadas deram exatamente o mesmo FPS: o jogo provavelmente está travado no limite (VSync ou "
              "limitador de FPS). Tire o limite para medir.");
    EXPECT_TRUE(c.avisos.empty());  // the paired method never warns
    // No stutters anywhere: 0.01 on each side, no division by zero.
    EXPECT_EQ(c.travadas_por_min.antes, 0.01);
    EXPECT_EQ(c.travadas_por_min.depois, 0.01);
    EXPECT_EQ(c.travadas_por_min.pct, 0.0);
    EXPECT_EQ(c.input_lag_ms, std::nullopt);
    ASSERT_TRUE(r.grafico);
    EXPECT_EQ(r.grafico->antes, std::vector<float>(240, 10.0f));
}

TEST(Comparar, BadMarksReadAsAnEmptyCapture) {
    const auto cap = sem_carimbos({{60, 10}});
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const std::vector<double> casos[] = {{}, {0, 27}, {0, 10, 10}, {0, 20, 10}, {0, 20, nan}, {0, 20, inf}, {0, nan, 40}};
    for (const auto& m : casos) EXPECT_EQ(erro(cap, m), ErroProva::vazia()) << ::testing::PrintToString(m);
    // The reader's errors pass through.
    EXPECT_EQ(erro("Application;FrameTime\n", {0, 10, 20}), ErroProva::excel());
    EXPECT_EQ(erro("Application,X\n", {0, 10, 20}), ErroProva::sem_coluna_frame_time());
}

TEST(Comparar, ARoundNeedsThreeHundredFramesAfterItsFirstFiveSeconds) {
    // [5, 7.99): frames at 5.00 .. 7.98 s, 299 of them.
    EXPECT_EQ(erro(sem_carimbos({{40, 10}}), {0, 7.99, 20}), ErroProva::curta_demais(299, 300));
    EXPECT_EQ(comparado(sem_carimbos({{40, 10}}), {0, 8, 20}).antes[0].frames, 300u);
    // The first round that falls short is named, not a later or a larger one.
    EXPECT_EQ(erro(sem_carimbos({{40, 10}}), {0, 10, 15.5, 20}), ErroProva::curta_demais(50, 300));
    // A frame over 1000 ms does not count; one of exactly 1000 ms does. Frames at 5.00 .. 7.98 s,
    // the long one at 7.99 s, the next ones from its end.
    EXPECT_EQ(erro(sem_carimbos({{7.99, 10}, {1.5, 1500}, {20, 10}}), {0, 9, 30}), ErroProva::curta_demais(299, 300));
    EXPECT_EQ(comparado(sem_carimbos({{7.99, 10}, {1, 1000}, {20, 10}}), {0, 9, 30}).antes[0].frames, 301u);
    // The first round's start is the first mark, which may lie before the capture.
    EXPECT_EQ(comparado(sem_carimbos({{40, 10}}), {-5, 3, 20}).antes[0].frames, 300u);
}

TEST(Comparar, FewRoundsAreOnlyAnIndication) {
    const auto cap = sem_carimbos({{100, 10}});
    auto r = comparado(cap, {0, 30, 60});
    EXPECT_EQ(r.comparacao.veredito, Veredito::Indicativo);
    EXPECT_EQ(r.comparacao.frase,
              "Ainda NÃO comprovado: com poucas rodadas a variação normal entre partidas passa de 3%. Faça mais 2 "
              "rodada(s) sem Turbo e 2 com Turbo (mínimo 3 de cada).");
    r = comparado(cap, {0, 30, 60, 90});
    EXPECT_EQ(r.comparacao.veredito, Veredito::Indicativo);
    EXPECT_NE(r.comparacao.frase.find("Faça mais 1 rodada(s) sem Turbo e 2 com Turbo"), std::string::npos);
    EXPECT_EQ(r.comparacao.fps_medio.ic95_pct, std::nullopt);  // unpaired, one "depois" round
}

TEST(Comparar, UnpairedRoundsThatVaryWarn) {
    // Rounds 0 and 2 at 100 and 120 FPS, round 1 in between: coefficient of variation about 12.9 %.
    const auto r = comparado(sem_carimbos({{30, 10}, {30, 9}, {30, 1000.0 / 120}}), {0, 30, 60, 90});
    EXPECT_EQ(r.antes.size(), 2u);
    EXPECT_EQ(r.comparacao.avisos,
              std::vector<std::string>{"As rodadas de antes variaram mais de 5% entre si: repita no mesmo lugar do mapa "
                                       "e com a mesma ação."});
}

TEST(Comparar, BottleneckFromTheFirstRoundOnly) {
    // Round 0 with 1000 frames, `limitados` of them GPU-bound; round 1 all GPU-bound.
    const auto cap = [](int limitados, bool gpu) {
        std::string t = "Application,MsBetweenPresents,MsGPUBusy\n";
        for (int i = 0; i < 3000; ++i) {
            const bool r0 = i >= 500 && i < 1500;
            const char* g = !gpu && r0 ? "NA" : (r0 && i - 500 >= limitados ? "5" : "9.5");
            t += fmt::format("game.exe,10,{}\n", g);
        }
        return t;
    };
    const struct {
        int limitados;
        bool gpu;
        Gargalo g;
    } casos[] = {{800, true, Gargalo::Gpu}, {300, true, Gargalo::CpuOuSistema}, {301, true, Gargalo::Misto},
                 {799, true, Gargalo::Misto}, {0, false, Gargalo::Desconhecido}};
    for (const auto& c : casos) {
        const auto r = comparado(cap(c.limitados, c.gpu), {0, 15, 30});
        EXPECT_EQ(r.gargalo, c.g) << c.limitados;
        EXPECT_EQ(r.conselho, conselho_gargalo(c.g));
        EXPECT_EQ(r.depois[0].gpu_bound_pct, 100.0);
    }
    EXPECT_EQ(comparado(cap(301, true), {0, 15, 30}).antes[0].gpu_bound_pct, 30.1);
}

TEST(Comparar, InputLagComparedOnlyWhenEveryRoundHasOne) {
    std::vector<TrechoSintetico> t(3, {.segundos = 30, .frame_ms = 10, .latencia_ms = 20});
    t[1].latencia_ms = 18;
    auto r = comparado(captura_sintetica(t, {.carimbos_ms = false}), {0, 30, 60, 90});
    ASSERT_TRUE(r.comparacao.input_lag_ms);
    EXPECT_EQ(r.comparacao.input_lag_ms->antes, 20.0);
    EXPECT_EQ(r.comparacao.input_lag_ms->depois, 18.0);
    // Latencies of 500 ms or more are not taken: round 1 has none left.
    t[1].latencia_ms = 500;
    r = comparado(captura_sintetica(t, {.carimbos_ms = false}), {0, 30, 60, 90});
    EXPECT_EQ(r.comparacao.input_lag_ms, std::nullopt);
    EXPECT_EQ(r.depois[0].input_lag_ms, std::nullopt);
    EXPECT_EQ(r.antes[0].input_lag_ms, 20.0);
}

// The run's rounds on the capture's own clock: the capture's first frame comes 2.5 s after its
// recording start, and the marks count from that start. Every round holds only its own side's
// frames; none leaks into the next round.
TEST(Comparar, MarksAndFramesOnTheCapturesOwnClock) {
    std::vector<TrechoSintetico> t;
    t.push_back({.segundos = 27 - 2.5, .frame_ms = 10});
    for (int i = 1; i < 11; ++i) t.push_back({.segundos = 27, .frame_ms = i % 2 ? 9.4 : 10});
    const auto cap = captura_sintetica(t, {.inicio_s = 2.5});
    const auto r = comparado(cap, marcas_rodadas(11));
    ASSERT_EQ(r.antes.size(), 6u);
    for (const auto& e : r.antes) {
        EXPECT_NEAR(e.avg_fps, 100.0, 1e-9);
        EXPECT_EQ(e.median_ms, 10.0);
        EXPECT_EQ(e.p99_ms, 10.0);
        EXPECT_EQ(e.low01_fps, 100.0);
    }
    for (const auto& e : r.depois) {
        EXPECT_NEAR(e.avg_fps, 1000 / 9.4, 1e-9);
        EXPECT_EQ(e.median_ms, 9.4);
        EXPECT_EQ(e.low01_fps, 1000 / 9.4);
    }
    EXPECT_EQ(r.comparacao.veredito, Veredito::Comprovado);
    // The same capture with a capture clock that starts at its first frame reads the same.
    const auto s = comparado(captura_sintetica(t, {.inicio_s = 0}), marcas_rodadas(11, 27, -2.5));
    EXPECT_EQ(s.antes[1].frames, r.antes[1].frames);
}

// Time stamps on an absolute clock (the performance counter's milliseconds, two and a quarter hours
// after the machine started): the first frame stands for the recording start and every round keeps
// its own frames; marks given on that same clock read the same.
TEST(Comparar, TimeStampsOnAnAbsoluteClockAreNotTakenForTheRecordingsClock) {
    std::vector<TrechoSintetico> t;
    for (int i = 0; i < 11; ++i) t.push_back({.segundos = 27, .frame_ms = i % 2 ? 9.4 : 10});
    const auto absoluta = captura_sintetica(t, {.inicio_s = 8100});
    const auto r = comparado(absoluta, marcas_rodadas(11));
    const auto relativa = comparado(captura_sintetica(t), marcas_rodadas(11));
    ASSERT_EQ(r.antes.size(), 6u);
    for (size_t i = 0; i < r.antes.size(); ++i) {
        EXPECT_EQ(r.antes[i].frames, relativa.antes[i].frames) << i;
        EXPECT_EQ(r.antes[i].p99_ms, 10.0) << i;
    }
    for (const auto& e : r.depois) EXPECT_EQ(e.p99_ms, 9.4);
    EXPECT_EQ(r.comparacao.veredito, Veredito::Comprovado);
    const auto s = comparado(absoluta, marcas_rodadas(11, 27, 8100));
    EXPECT_EQ(s.antes[3].frames, r.antes[3].frames);
}

// Any number of rounds, each with only its own frames (the rounds are filled in one pass).
TEST(Comparar, ManyRounds) {
    std::vector<std::pair<double, double>> t;
    for (int i = 0; i < 99; ++i) t.emplace_back(8, i % 2 ? 8 : 10);
    const auto r = comparado(sem_carimbos(t), marcas_rodadas(99, 8));
    ASSERT_EQ(r.antes.size(), 50u);
    ASSERT_EQ(r.depois.size(), 49u);
    for (const auto& e : r.antes) EXPECT_EQ(e.p99_ms, 10.0);
    for (const auto& e : r.antes) EXPECT_EQ(e.median_ms, 10.0);
    for (const auto& e : r.depois) EXPECT_EQ(e.p99_ms, 8.0);
    for (const auto& e : r.depois) EXPECT_EQ(e.frames, 375u);
    EXPECT_EQ(r.comparacao.veredito, Veredito::Comprovado);
}

TEST(Comparar, SixPercentFasterTurboRoundsAreAProvenGain) {
    std::vector<TrechoSintetico> t;
    for (int i = 0; i < 11; ++i)
        t.push_back({.segundos = 27, .frame_ms = i % 2 ? 10 / 1.06 : 10, .ruido = 0.2, .gpu_fracao = 0.7});
    const auto r = comparado(captura_sintetica(t), marcas_rodadas(11));
    const auto& c = r.comparacao;
    EXPECT_EQ(c.veredito, Veredito::Comprovado) << c.frase;
    EXPECT_NEAR(c.fps_medio.pct, 6.0, 0.5);
    ASSERT_TRUE(c.fps_medio.ic95_pct);
    EXPECT_GT(c.fps_medio.ic95_pct->first, 2.0);
    EXPECT_EQ(c.frase, fmt::format("Ganho comprovado: FPS médio {:+.1f}% e 1% low {:+.1f}% ({:.0f} → {:.0f} FPS).",
                                   c.fps_medio.pct, c.low1.pct, c.fps_medio.antes, c.fps_medio.depois));
    EXPECT_EQ(r.gargalo, Gargalo::CpuOuSistema);
}

TEST(Comparar, IdenticalSidesAreInconclusive) {
    std::vector<TrechoSintetico> t(11, {.segundos = 27, .frame_ms = 10, .ruido = 0.2});
    const auto r = comparado(captura_sintetica(t), marcas_rodadas(11));
    EXPECT_EQ(r.comparacao.veredito, Veredito::Inconclusivo) << r.comparacao.frase;
    EXPECT_EQ(r.comparacao.frase.rfind("Diferença dentro da variação normal (FPS médio ", 0), 0u) << r.comparacao.frase;
}

TEST(TestePareado, EachDepoisRoundAgainstItsNeighbours) {
    // Ratios all exactly 1.05 over 5 pairs: the single-point interval.
    const std::vector<double> a(6, 100.0), d(5, 105.0);
    const auto m = teste_pareado(a, d);
    EXPECT_EQ(m.antes, 100.0);
    EXPECT_EQ(m.depois, 105.0);
    EXPECT_EQ(m.pct, (105.0 / 100.0 - 1) * 100);
    EXPECT_EQ(m.ic95_pct, std::pair(m.pct, m.pct));
    // Two pairs with equal ratios: no interval; ratios of exactly 1: none either.
    EXPECT_EQ(teste_pareado(std::vector<double>{100, 100}, std::vector<double>{105, 105}).ic95_pct, std::nullopt);
    EXPECT_EQ(teste_pareado(a, std::vector<double>(5, 100.0)).ic95_pct, std::nullopt);
    EXPECT_EQ(teste_pareado(std::vector<double>{100}, std::vector<double>{110}).ic95_pct, std::nullopt);

    // By hand: antes 100, 110, 120; depois 105, 126 -> references 105 and 115 (the mean of the
    // neighbours), ratios 1 and 126/115.
    const auto p = teste_pareado(std::vector<double>{100, 110, 120}, std::vector<double>{105, 126});
    const double r0 = 105 / ((100.0 + 110.0) * 0.5), r1 = 126 / ((110.0 + 120.0) * 0.5);
    const double mr = (r0 + r1) / 2;
    const double g = ((r0 - mr) * (r0 - mr) + (r1 - mr) * (r1 - mr)) / 1 / 2;
    const double h = std::sqrt(g) * 25.452;
    EXPECT_EQ(p.antes, (100.0 + 110.0 + 120.0) / 3);
    EXPECT_EQ(p.pct, (mr - 1) * 100);
    EXPECT_EQ(p.ic95_pct, std::pair((mr - h - 1) * 100, (mr + h - 1) * 100));
    // A "depois" round after the last "antes" round is compared with that round alone.
    const auto q = teste_pareado(std::vector<double>{100, 100}, std::vector<double>{100, 120});
    EXPECT_EQ(q.pct, ((1.0 + 1.2) / 2 - 1) * 100);
}

TEST(TesteWelch, UnpairedMeansAndInterval) {
    const std::vector<double> a = {100, 104, 98}, d = {110, 111, 109, 112};
    const auto m = teste_welch(a, d);
    const double ma = (100.0 + 104 + 98) / 3, md = (110.0 + 111 + 109 + 112) / 4;
    const double va = ((100 - ma) * (100 - ma) + (104 - ma) * (104 - ma) + (98 - ma) * (98 - ma)) / 2;
    const double vd = ((110 - md) * (110 - md) + (111 - md) * (111 - md) + (109 - md) * (109 - md) +
                       (112 - md) * (112 - md)) / 3;
    const double s2 = va / 3 + vd / 4;
    const double df = std::floor(s2 * s2 / ((va / 3) * (va / 3) / 2 + (vd / 4) * (vd / 4) / 3));
    ASSERT_EQ(df, 2.0);
    const double h = std::sqrt(s2) * 6.205;
    EXPECT_EQ(m.antes, ma);
    EXPECT_EQ(m.depois, md);
    EXPECT_EQ(m.pct, (md / ma - 1) * 100);
    EXPECT_EQ(m.ic95_pct, std::pair((md - ma - h) / ma * 100, (md - ma + h) / ma * 100));
    // One value on a side, or no variance at all: no interval.
    EXPECT_EQ(teste_welch(std::vector<double>{100}, d).ic95_pct, std::nullopt);
    EXPECT_EQ(teste_welch(std::vector<double>{100, 100}, std::vector<double>{90, 90}).ic95_pct, std::nullopt);
    EXPECT_EQ(teste_welch(std::vector<double>{100, 100}, std::vector<double>{90, 90}).pct, (90.0 / 100 - 1) * 100);
}

TEST(ValorT, TableByDegreesOfFreedom) {
    EXPECT_EQ(valor_t(1), 25.452);
    EXPECT_EQ(valor_t(2), 6.205);
    EXPECT_EQ(valor_t(10), 2.634);
    EXPECT_EQ(valor_t(30), 2.360);
    EXPECT_EQ(valor_t(31), 2.241);
    EXPECT_EQ(valor_t(1e9), 2.241);
    EXPECT_EQ(valor_t(std::numeric_limits<double>::infinity()), 2.241);
    EXPECT_EQ(valor_t(0), 25.452);  // at least 1
    EXPECT_EQ(valor_t(std::numeric_limits<double>::quiet_NaN()), 25.452);
}

ComparacaoMetrica metrica(std::optional<std::pair<double, double>> ic, double pct) {
    return {.antes = 100, .depois = 100 * (1 + pct / 100), .pct = pct, .ic95_pct = ic};
}

TEST(DecidirVeredito, EveryRuleAndItsSentence) {
    using P = std::optional<std::pair<double, double>>;
    const P nada;
    const struct {
        P f, l;
        double fp, lp;
        size_t na = 6, nd = 5;
        Veredito v;
        std::string frase;
    } casos[] = {
        {P{{2.5, 9.0}}, P{{-1.0, 4.0}}, 5.75, 1.5, 6, 5, Veredito::Comprovado,
         "Ganho comprovado: FPS médio +5.8% e 1% low +1.5% (100 → 106 FPS)."},
        {P{{2.5, 9.0}}, P{{-4.0, 1.0}}, 5.75, -1.5, 6, 5, Veredito::Comprovado, ""},
        {P{{2.5, 9.0}}, nada, 5.75, 0, 6, 5, Veredito::Comprovado, ""},
        {P{{2.5, 9.0}}, P{{-6.0, -3.0}}, 5.75, -4.5, 6, 5, Veredito::Inconclusivo,
         "Resultado misto: FPS médio +5.8% e 1% low -4.5%, em sentidos opostos. Não dá para chamar de ganho nem de "
         "piora."},
        {P{{-9.0, -3.0}}, P{{2.5, 7.0}}, -6, 4.75, 6, 5, Veredito::Inconclusivo,
         "Resultado misto: FPS médio -6.0% e 1% low +4.8%, em sentidos opostos. Não dá para chamar de ganho nem de "
         "piora."},
        {P{{-9.0, -3.0}}, P{{-1.0, 1.0}}, -6, 0, 6, 5, Veredito::Piora,
         "Piorou: FPS médio -6.0% e 1% low +0.0%. Recomendo desfazer o ajuste."},
        {nada, P{{-9.0, -3.0}}, 0, -6, 6, 5, Veredito::Piora, ""},
        {P{{-1.0, 3.0}}, P{{-9.0, -3.0}}, 1, -6, 6, 5, Veredito::Piora, ""},
        {nada, nada, 0, 0, 6, 5, Veredito::Inconclusivo,
         "As rodadas deram exatamente o mesmo FPS: o jogo provavelmente está travado no limite (VSync ou limitador de "
         "FPS). Tire o limite para medir."},
        {nada, P{{2.5, 7.0}}, 0, 4.75, 6, 5, Veredito::Inconclusivo, "As rodadas deram exatamente o mesmo FPS"},
        {P{{-1.0, 3.0}}, P{{2.5, 7.0}}, 1, 4.75, 6, 5, Veredito::Inconclusivo,
         "O 1% low melhorou (+4.8%), mas o FPS médio ficou dentro da variação normal (+1.0%). Sinal bom, mas ainda "
         "não dá para afirmar ganho."},
        {P{{-1.0, 3.0}}, P{{-1.0, 4.0}}, 1, 1.5, 6, 5, Veredito::Inconclusivo,
         "Diferença dentro da variação normal (FPS médio +1.0%). Não dá para afirmar ganho."},
        {P{{2.0, 9.0}}, nada, 5, 0, 6, 5, Veredito::Inconclusivo, "Diferença dentro"},  // +2.0 is not above 2
        {P{{-9.0, -2.0}}, nada, -5, 0, 6, 5, Veredito::Inconclusivo, "Diferença dentro"},
        {P{{2.5, 9.0}}, P{{2.5, 9.0}}, 5, 5, 1, 5, Veredito::Indicativo,
         "Ainda NÃO comprovado: com poucas rodadas a variação normal entre partidas passa de 3%. Faça mais 2 "
         "rodada(s) sem Turbo e 0 com Turbo (mínimo 3 de cada)."},
        {nada, nada, 5, 5, 4, 1, Veredito::Indicativo,
         "Ainda NÃO comprovado: com poucas rodadas a variação normal entre partidas passa de 3%. Faça mais 0 "
         "rodada(s) sem Turbo e 2 com Turbo (mínimo 3 de cada)."},
    };
    for (const auto& c : casos) {
        Comparacao cmp;
        cmp.fps_medio = metrica(c.f, c.fp);
        cmp.low1 = metrica(c.l, c.lp);
        decidir_veredito(cmp, c.na, c.nd);
        EXPECT_EQ(cmp.veredito, c.v) << cmp.frase;
        EXPECT_EQ(cmp.frase.rfind(c.frase, 0), 0u) << cmp.frase;
    }
}

TEST(DecidirVeredito, NumbersInTheSentences) {
    Comparacao c;
    c.fps_medio = {.antes = 143.5, .depois = 152.5, .pct = 0.25, .ic95_pct = std::pair(2.25, 3.0)};
    c.low1 = {.pct = -0.04};
    decidir_veredito(c, 6, 5);
    // One decimal with its sign, ties to even; whole FPS, ties to even. A change that rounds to
    // zero reads +0.0, from below too.
    EXPECT_EQ(c.frase, "Ganho comprovado: FPS médio +0.2% e 1% low +0.0% (144 → 152 FPS).");
    for (const double zero : {-0.04, -0.0, 0.0, 0.049}) {
        c.fps_medio = {.pct = zero, .ic95_pct = std::pair(-1.5, 1.4)};
        decidir_veredito(c, 6, 5);
        EXPECT_EQ(c.frase, "Diferença dentro da variação normal (FPS médio +0.0%). Não dá para afirmar ganho.") << zero;
    }
    c.fps_medio = {.pct = -0.051, .ic95_pct = std::pair(-1.5, 1.4)};
    decidir_veredito(c, 6, 5);
    EXPECT_EQ(c.frase, "Diferença dentro da variação normal (FPS médio -0.1%). Não dá para afirmar ganho.");
}

}  // namespace
}  // namespace zt::proof
