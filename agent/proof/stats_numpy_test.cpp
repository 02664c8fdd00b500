// The round statistics, both comparisons and the chart points against the same figures computed
// independently by numpy (tests/support/prova_numpy.py under Debian's /usr/bin/python3), compared
// to the last bit. The script also works out Student's t quantiles itself, so the fixed table is
// checked against the distribution.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent/proof/compare.h"
#include "agent/proof/chart.h"
#include "agent/proof/result.h"
#include "agent/proof/stats.h"
#include "platform/simulated/machine.h"

namespace zt::proof {
namespace {

// A small xorshift generator with its own state, so the inputs depend only on the seed and the
// order of the calls, not on a library's distributions. Adding or moving a call to u() changes all
// the data drawn after it. The seed must not be zero, because the state would then stay zero.
class Aleatorio {
public:
    explicit Aleatorio(uint64_t s) : x_(s) {}
    double u() {  // [0, 1)
        x_ ^= x_ << 13, x_ ^= x_ >> 7, x_ ^= x_ << 17;
        // The top 53 bits fill a double's precision exactly, so scaling by 2^-53 loses nothing and
        // the largest result is still below 1.
        return static_cast<double>(x_ >> 11) * 0x1.0p-53;
    }

private:
    uint64_t x_;
};

// Writes the numbers with the program's own shortest form, which reads back as the same double, so
// both sides start from identical input.
std::string lista(const std::vector<double>& v) {
    std::string s = "[";
    for (size_t i = 0; i < v.size(); ++i) {
        if (i) s += ',';
        escrever_f64(s, v[i]);
    }
    return s + "]";
}

DadosRodada rodada_aleatoria(Aleatorio& a, size_t n, double base, double gpu_parte, size_t latencias) {
    DadosRodada r;
    for (size_t i = 0; i < n; ++i) {
        // Frame times spread from 0.8 to 1.2 times base, so without the next step no frame would
        // reach twice the median.
        double f = base * (0.8 + 0.4 * a.u());
        if (a.u() < 0.01) f *= 2.5 + 3 * a.u();  // stutters
        r.frames_ms.push_back(f);
        // Since u() is below 1, a gpu_parte of 1 gives each frame a GPU time and 0 gives none. The
        // time is 0.6 to 1.1 of the frame, which falls on both sides of the 0.9 limit and
        // sometimes above the whole frame, so the cap at 100 % is used too.
        if (a.u() < gpu_parte) r.gpu_ms.push_back(f * (0.6 + 0.5 * a.u()));
        else r.gpu_ms.push_back(std::nullopt);
    }
    for (size_t i = 0; i < latencias; ++i) r.latencias_ms.push_back(5 + 75 * a.u());
    return r;
}

// The script's figures are JSON strings, not JSON numbers. strtod also reads hexadecimal floating
// point, a form that carries every bit without decimal rounding.
double hex(const nlohmann::json& j) { return std::strtod(j.get<std::string>().c_str(), nullptr); }

// Plain doubles turn into an optional on the way in, so the same check serves figures that always
// exist and those that may be absent. An absent figure must match a null in the script's output.
void igual(const std::optional<double>& nosso, const nlohmann::json& deles, const std::string& onde) {
    ASSERT_EQ(nosso.has_value(), !deles.is_null()) << onde;
    if (nosso) {
        // EXPECT_EQ compares without a tolerance, so a difference in the last bit fails; the
        // message prints our value in hexadecimal so that such a difference shows.
        EXPECT_EQ(*nosso, hex(deles)) << onde << ": " << fmt::format("{:a} vs {}", *nosso, deles.dump());
    }
}

void igual_metrica(const ComparacaoMetrica& m, const nlohmann::json& j, const std::string& onde) {
    igual(m.antes, j["antes"], onde + " antes");
    igual(m.depois, j["depois"], onde + " depois");
    igual(m.pct, j["pct"], onde + " pct");
    // The assertion leaves this function on a mismatch, so the interval ends are not read from a
    // null below.
    ASSERT_EQ(m.ic95_pct.has_value(), !j["ic"].is_null()) << onde;
    if (m.ic95_pct) {
        igual(m.ic95_pct->first, j["ic"][0], onde + " ic inferior");
        igual(m.ic95_pct->second, j["ic"][1], onde + " ic superior");
    }
}

TEST(ProvaNumpy, StatisticsComparisonsAndChartToTheLastBit) {
    Aleatorio a(0x5DEECE66Dull);
    std::vector<DadosRodada> rodadas;
    // The sizes and shares sit around the limits in the statistics: lengths near 300 and 1000,
    // where the counts of slowest frames step up, 29, 30 and 31 latencies around the minimum of
    // 30, and GPU shares just below, at and above one half. For example, 1000 frames give 10
    // frames for the 1 % low and 1001 give 11.
    const struct {
        size_t n;
        double base, gpu;
        size_t lat;
    } formas[] = {
        {1, 16.7, 1, 0},     {2, 16.7, 1, 30},    {3, 7.3, 0.5, 29},   {299, 6.9, 0, 31},  {300, 10, 1, 30},
        {301, 4.2, 0.9, 100}, {999, 13.1, 0.5, 0}, {1000, 8.33, 0.45, 2}, {1001, 3.1, 1, 500}, {1234, 16.7, 0.7, 64},
        {2200, 6.94, 0.52, 999}, {5003, 2.77, 0.49, 30}, {20000, 1.3, 1, 1001},
    };
    for (const auto& f : formas) rodadas.push_back(rodada_aleatoria(a, f.n, f.base, f.gpu, f.lat));
    // Every frame equal, and a round of one repeated value with one spike.
    rodadas.push_back({std::vector<double>(600, 6.944), std::vector<std::optional<double>>(600, 6.25), {}, "g"});
    // This round has an empty GPU list, shorter than its frames, so both GPU figures must be
    // absent.
    rodadas.push_back({std::vector<double>(400, 10.0), {}, {}, "g"});
    // The median stays 10.0, and 33.3 is above 20 and more than 5 ms over it, so exactly one
    // stutter is expected.
    rodadas.back().frames_ms[17] = 33.3;

    std::vector<std::pair<std::vector<double>, std::vector<double>>> testes;
    // The pairs include sides of one value, equal sides and either side longer than the other,
    // since both comparisons below run on each pair.
    const std::pair<size_t, size_t> tamanhos[] = {{6, 5}, {5, 5}, {2, 1}, {1, 2}, {2, 2}, {3, 3}, {7, 6}, {2, 3}, {4, 2}, {3, 7}};
    for (auto [na, nd] : tamanhos) {
        std::vector<double> x, y;
        for (size_t i = 0; i < na; ++i) x.push_back(120 + 15 * a.u());
        for (size_t i = 0; i < nd; ++i) y.push_back(126 + 15 * a.u());
        testes.emplace_back(x, y);
    }
    // These added pairs have sides without any spread: first with equal means, then with different
    // ones, and further down with only one side constant.
    testes.emplace_back(std::vector<double>(6, 144.0), std::vector<double>(5, 144.0));
    testes.emplace_back(std::vector<double>(6, 100.0), std::vector<double>(5, 105.0));
    testes.emplace_back(std::vector<double>{100, 110, 120}, std::vector<double>{105, 126});
    testes.emplace_back(std::vector<double>{100, 120}, std::vector<double>{90, 90});
    // Mostly 0.01 with one outlier, the shape of the stutter rates, which are compared with 0.01
    // added so that a round without stutters is not zero.
    testes.emplace_back(std::vector<double>{0.01, 0.01, 0.01}, std::vector<double>{0.01, 0.35, 0.01});

    std::vector<std::vector<double>> graficos;
    // The lengths lie on and next to 240 and its double, with none and one at the low end, where a
    // rule for reducing frames to chart points is most likely to slip by one.
    for (size_t n : {0u, 1u, 239u, 240u, 241u, 479u, 480u, 2200u, 9999u}) {
        std::vector<double> g;
        // Multiplying two draws makes small values more common than large ones, so the series is
        // mostly short frames with a few long ones, between 1 and 51.
        for (size_t i = 0; i < n; ++i) g.push_back(1 + 50 * a.u() * a.u());
        graficos.push_back(g);
    }

    std::string entrada = "{\"rodadas\":[";
    for (size_t i = 0; i < rodadas.size(); ++i) {
        const auto& r = rodadas[i];
        if (i) entrada += ',';
        entrada += "{\"frames\":" + lista(r.frames_ms) + ",\"gpu\":[";
        for (size_t k = 0; k < r.gpu_ms.size(); ++k) {
            if (k) entrada += ',';
            // A missing GPU time goes in as null to keep the list aligned with the frames; leaving
            // it out would pair later GPU times with the wrong frames.
            if (r.gpu_ms[k]) escrever_f64(entrada, *r.gpu_ms[k]);
            else entrada += "null";
        }
        entrada += "],\"lat\":" + lista(r.latencias_ms) + "}";
    }
    entrada += "],\"testes\":[";
    for (size_t i = 0; i < testes.size(); ++i)
        entrada += (i ? "," : "") + std::string("{\"antes\":") + lista(testes[i].first) + ",\"depois\":" +
                   lista(testes[i].second) + "}";
    entrada += "],\"graficos\":[";
    for (size_t i = 0; i < graficos.size(); ++i) entrada += (i ? "," : "") + lista(graficos[i]);
    entrada += "]}";

    // The process id in the name keeps test processes that run at the same time from writing over
    // each other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("zt-numpy-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto in = dir / "entrada.json", out = dir / "saida.json";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the script opens the file.
    std::ofstream(in, std::ios::binary) << entrada;
    const std::string script = sim::fixtures_dir() + "/../support/prova_numpy.py";
    const std::string cmd = "/usr/bin/python3 '" + script + "' '" + in.string() + "' '" + out.string() + "'";
    // A nonzero exit ends the test here, before the folder is removed, so the input stays on disk
    // and the printed command can be run again by hand.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream f(out, std::ios::binary);
    std::stringstream texto;
    texto << f.rdbuf();
    std::filesystem::remove_all(dir);
    const auto j = nlohmann::json::parse(texto.str());

    // The fixed t table is Student's t at 0.9875 rounded to three decimals.
    for (int df = 1; df <= 31; ++df) EXPECT_EQ(valor_t(df), j["tabela_t"][df - 1].get<double>()) << df;

    // The results are matched by position, so the counts must agree before the loop indexes into
    // them.
    ASSERT_EQ(j["rodadas"].size(), rodadas.size());
    for (size_t i = 0; i < rodadas.size(); ++i) {
        const auto e = estatisticas_rodada(rodadas[i]);
        const auto& d = j["rodadas"][i];
        // The label carries the index and the number of frames, which is enough to find the shape
        // in the table above when a figure differs.
        const std::string onde = "rodada " + std::to_string(i) + " (" + std::to_string(rodadas[i].frames_ms.size()) + ")";
        EXPECT_EQ(e.frames, d["frames"].get<uint64_t>()) << onde;
        igual(e.seconds, d["seconds"], onde + " seconds");
        igual(e.avg_fps, d["avg_fps"], onde + " avg_fps");
        igual(e.low1_fps, d["low1_fps"], onde + " low1_fps");
        igual(e.low01_fps, d["low01_fps"], onde + " low01_fps");
        igual(e.median_ms, d["median_ms"], onde + " median_ms");
        igual(e.p99_ms, d["p99_ms"], onde + " p99_ms");
        EXPECT_EQ(e.stutters, d["stutters"].get<uint64_t>()) << onde;
        igual(e.stutters_per_min, d["stutters_per_min"], onde + " stutters_per_min");
        igual(e.gpu_bound_pct, d["gpu_bound_pct"], onde + " gpu_bound_pct");
        igual(e.gpu_ocupada_pct, d["gpu_ocupada_pct"], onde + " gpu_ocupada_pct");
        igual(e.input_lag_ms, d["input_lag_ms"], onde + " input_lag_ms");
    }
    for (size_t i = 0; i < testes.size(); ++i) {
        igual_metrica(teste_welch(testes[i].first, testes[i].second), j["welch"][i], "welch " + std::to_string(i));
        igual_metrica(teste_pareado(testes[i].first, testes[i].second), j["pareado"][i], "pareado " + std::to_string(i));
    }
    for (size_t i = 0; i < graficos.size(); ++i) {
        const auto p = pontos_grafico(graficos[i]);
        // Compared before the points so that the loop does not index past the script's list; the
        // script's doubles are then narrowed to float, the type in which the points are kept.
        ASSERT_EQ(p.size(), j["graficos"][i].size()) << i;
        for (size_t k = 0; k < p.size(); ++k)
            EXPECT_EQ(p[k], static_cast<float>(hex(j["graficos"][i][k]))) << "gráfico " << i << " ponto " << k;
    }
}

}  // namespace
}  // namespace zt::proof
