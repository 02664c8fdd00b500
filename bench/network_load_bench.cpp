// The load test's download worker against curl on the same local HTTPS server (real TLS, the
// test certificate authority), measured in the same run: the worker must measure the line, not
// itself. "speed_ratio" is the worker's throughput over curl's (goal: 0.8 or more). Both move
// 320,000,000 bytes as 13 requests of 25,000,000 (the last one cut short by the limit); curl's
// time is the sum of its transfers' own times, so its process start does not count against it.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "agent/quick_tools/network_load.h"
#include "common/json.h"
#include "common/url.h"
#include "platform/simulated/machine.h"
#include "tests/support/https_server.h"
#include "tests/support/temp_machine.h"

namespace {

using namespace zt;

struct Bancada {
    testing::TempMachine machine;
    testing::HttpsServer servidor;
    std::string ca_file;

    Bancada() {
        servidor.speed_test(true);
        sim::with_state([&](json::Json& s, bool& changed) {
            s["trustedRootsPem"] = testing::test_pki().ca_pem;
            s["network"]["hosts"]["speed.cloudflare.com"] = servidor.port();
            changed = true;
        });
        ca_file = machine.root() + "/ca.pem";
        std::ofstream(ca_file) << testing::test_pki().ca_pem;
    }
};

Bancada& bancada() {
    static Bancada b;
    return b;
}

// Seconds and bytes of curl fetching the same 13 requests; none when curl fails.
std::optional<std::pair<double, double>> curl(const Bancada& b) {
    const std::string u = "https://speed.cloudflare.com/__down?bytes=25000000";
    std::string cmd = fmt::format("curl -s --cacert {} --connect-to speed.cloudflare.com:443:127.0.0.1:{} -w '%{{time_total}} %{{size_download}}\\n'",
                                  b.ca_file, b.servidor.port());
    for (int i = 0; i < 12; ++i) cmd += " -o /dev/null " + u;
    cmd += " -o /dev/null https://speed.cloudflare.com/__down?bytes=20000000";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return std::nullopt;
    double segundos = 0, bytes = 0, t = 0, n = 0;
    int linhas = 0;
    while (std::fscanf(p, "%lf %lf", &t, &n) == 2) {
        segundos += t;
        bytes += n;
        ++linhas;
    }
    if (::pclose(p) != 0 || linhas != 13) return std::nullopt;
    return std::make_pair(segundos, bytes);
}

void BM_CargaDownloadVsCurl(benchmark::State& state) {
    Bancada& b = bancada();
    const auto servidor = *url::parse(quick_tools::kCargaServidor);
    double ours_s = 0, ours_b = 0, curl_s = 0, curl_b = 0;
    for (auto _ : state) {
        quick_tools::CargaFluxo fluxo;
        const auto t0 = std::chrono::steady_clock::now();
        quick_tools::carga_download(fluxo, servidor);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ours_s += s;
        ours_b += static_cast<double>(fluxo.bytes.load());
        auto c = curl(b);
        if (!c) {
            state.SkipWithError("curl falhou");
            return;
        }
        curl_s += c->first;
        curl_b += c->second;
        state.SetIterationTime(s);
    }
    const double nosso = ours_b * 8 / 1e6 / ours_s;
    const double dele = curl_b * 8 / 1e6 / curl_s;
    state.counters["zantor_mbps"] = nosso;
    state.counters["curl_mbps"] = dele;
    state.counters["speed_ratio"] = nosso / dele;
    state.SetBytesProcessed(static_cast<int64_t>(ours_b));
}
BENCHMARK(BM_CargaDownloadVsCurl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
