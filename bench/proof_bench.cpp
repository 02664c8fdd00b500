// Frame-time proof. A 300 MiB capture (the capture program's current columns, 11 rounds of 27 s
// at about 4,000 frames a second, Turbo rounds 6 % faster) read from its file and compared end to
// end, beside one pass that counts the same bytes' lines, measured in the same iteration:
// "x_contagem" is the comparison's time over std::count's (the goal: 4 or less), "x_memchr" the
// same over a memchr line count; "pico_x_arquivo" is the peak resident memory from before the
// file was read, over the file's size (the goal: 1.5 or less).
// The same capture through `zantor-dev prova analisar` (a process of its own, as a developer runs
// it): its whole run over reading the file and counting its lines in the same iteration
// ("x_contagem", the goal: 4 or less), and over `wc -l` ("x_wc"); its peak resident memory over
// the file's size ("pico_x_arquivo", the goal: 1.5 or less).
// The live analyser fed 4 MiB (and 16 MiB) of capture in pieces of random sizes: its cost per byte
// stays that of feeding the text in one piece, whatever the pieces.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "agent/proof/live_analyser.h"
#include "agent/proof/compare.h"
#include "tests/support/synthetic_capture.h"

namespace {

using namespace zt;

int64_t campo_status(const char* nome) {
    std::ifstream in("/proc/self/status");
    std::string linha;
    const size_t n = std::strlen(nome);
    while (std::getline(in, linha))
        if (linha.compare(0, n, nome) == 0) return std::stoll(linha.substr(n)) * 1024;
    return 0;
}

template <class F>
double segundos(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// As large as the program reads (300 MiB), cut after its last whole line.
std::string captura_grande() {
    std::vector<testing::TrechoSintetico> t;
    for (int i = 0; i < 12; ++i)
        t.push_back({.segundos = 27.25, .frame_ms = i % 2 ? 0.23 / 1.06 : 0.23, .ruido = 0.25, .gpu_fracao = 0.7,
                     .latencia_ms = 18.5});
    std::string s = testing::captura_sintetica(t, {.outro_processo = true, .colunas_completas = true});
    constexpr size_t kMax = 300u << 20;
    if (s.size() > kMax) s.resize(s.rfind('\n', kMax - 1) + 1);
    return s;
}

// The capture's file, written once per run and removed when the run ends.
struct ArquivoTemporario {
    std::string caminho;
    ~ArquivoTemporario() {
        std::error_code ec;
        std::filesystem::remove(caminho, ec);
    }
};

const std::string& arquivo_grande() {
    static const ArquivoTemporario arquivo = [] {
        const auto p = std::filesystem::temp_directory_path() / ("zt-prova-bench-" + std::to_string(::getpid()) + ".csv");
        std::ofstream(p, std::ios::binary) << captura_grande();
        return ArquivoTemporario{p.string()};
    }();
    return arquivo.caminho;
}

std::string ler_arquivo(const std::string& caminho) {
    std::string s(std::filesystem::file_size(caminho), '\0');
    std::ifstream in(caminho, std::ios::binary);
    in.read(s.data(), static_cast<std::streamsize>(s.size()));
    return s;
}

void BM_ProvaCaptura300MiB(benchmark::State& state) {
    const std::string& caminho = arquivo_grande();
    const auto marcas = testing::marcas_rodadas(11);
    double leitura = 0, analise = 0, contagem = 0, memchr_s = 0, pico = 0;
    double tamanho = 0;
    for (auto _ : state) {
        std::ofstream("/proc/self/clear_refs") << "5";
        const int64_t base = campo_status("VmRSS:");
        std::string texto;
        const double l = segundos([&] { texto = ler_arquivo(caminho); });
        Result<proof::ResultadoProva, proof::ErroProva> r = err(proof::ErroProva::vazia());
        const double a = segundos([&] { r = proof::comparar(texto, marcas, "game.exe"); });
        pico = std::max(pico, static_cast<double>(campo_status("VmHWM:") - base));
        if (!r) {
            state.SkipWithError(r.error().texto().c_str());
            return;
        }
        if (r->comparacao.veredito != proof::Veredito::Comprovado) {
            state.SkipWithError("veredito inesperado");
            return;
        }
        size_t linhas = 0;
        const double c = segundos([&] { linhas = static_cast<size_t>(std::count(texto.begin(), texto.end(), '\n')); });
        benchmark::DoNotOptimize(linhas);
        size_t linhas2 = 0;
        const double m = segundos([&] {
            const char* p = texto.data();
            const char* e = p + texto.size();
            while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(e - p))))) ++linhas2, ++p;
        });
        benchmark::DoNotOptimize(linhas2);
        state.SetIterationTime(l + a);
        leitura += l, analise += a, contagem += c, memchr_s += m;
        tamanho = static_cast<double>(texto.size());
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["MiB"] = tamanho / (1 << 20);
    state.counters["leitura_ms"] = leitura / n * 1e3;
    state.counters["analise_ms"] = analise / n * 1e3;
    state.counters["contagem_ms"] = contagem / n * 1e3;
    state.counters["memchr_ms"] = memchr_s / n * 1e3;
    state.counters["x_contagem"] = analise / contagem;
    state.counters["x_memchr"] = analise / memchr_s;
    state.counters["pico_x_arquivo"] = pico / tamanho;
}
BENCHMARK(BM_ProvaCaptura300MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

struct Processo {
    double segundos = 0;
    double pico_bytes = 0;  // the child's peak resident memory
    bool ok = false;        // ended with status 0
};

// Runs a program (looked up in PATH) with its standard output to the null device.
Processo executar(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_addopen(&acoes, 1, "/dev/null", O_WRONLY, 0);
    Processo p;
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0], &acoes, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&acoes);
    if (rc != 0) return p;
    int status = 0;
    struct rusage uso {};
    if (::wait4(pid, &status, 0, &uso) != pid) return p;
    p.segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    p.pico_bytes = static_cast<double>(uso.ru_maxrss) * 1024;
    p.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return p;
}

// The file read as the program reads it (a string of its size, filled 64 KiB at a time) and its
// lines counted: the plain line-count pass.
size_t ler_e_contar(const std::string& caminho) {
    std::string texto;
    texto.reserve(std::filesystem::file_size(caminho));
    std::ifstream in(caminho, std::ios::binary);
    char pedaco[65536];
    while (in.read(pedaco, sizeof pedaco) || in.gcount() > 0) texto.append(pedaco, static_cast<size_t>(in.gcount()));
    return static_cast<size_t>(std::count(texto.begin(), texto.end(), '\n'));
}

void BM_ProvaAnalisarComando(benchmark::State& state) {
    const std::string& caminho = arquivo_grande();
    std::string marcas;
    for (double m : testing::marcas_rodadas(11)) marcas += (marcas.empty() ? "" : ",") + fmt::format("{}", m);
    double comando = 0, contagem = 0, wc = 0, pico = 0;
    for (auto _ : state) {
        const Processo p = executar({ZANTOR_DEV_PATH, "prova", "analisar", caminho, "game.exe", marcas});
        if (!p.ok) {
            state.SkipWithError("prova analisar falhou");
            return;
        }
        size_t linhas = 0;
        const double c = segundos([&] { linhas = ler_e_contar(caminho); });
        benchmark::DoNotOptimize(linhas);
        const Processo w = executar({"wc", "-l", caminho});
        state.SetIterationTime(p.segundos);
        comando += p.segundos, contagem += c, wc += w.segundos;
        pico = std::max(pico, p.pico_bytes);
    }
    const double n = static_cast<double>(state.iterations());
    const double tamanho = static_cast<double>(std::filesystem::file_size(caminho));
    state.counters["MiB"] = tamanho / (1 << 20);
    state.counters["comando_ms"] = comando / n * 1e3;
    state.counters["contagem_ms"] = contagem / n * 1e3;
    state.counters["wc_ms"] = wc / n * 1e3;
    state.counters["x_contagem"] = comando / contagem;
    state.counters["x_wc"] = comando / wc;
    state.counters["pico_x_arquivo"] = pico / tamanho;
}
BENCHMARK(BM_ProvaAnalisarComando)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// A live capture's text: the header, then frames of the game and another process.
std::string texto_vivo(size_t bytes) {
    std::string s = testing::captura_sintetica({{.segundos = 60, .frame_ms = 6.9, .ruido = 0.3, .latencia_ms = 20}},
                                               {.outro_processo = true, .colunas_completas = true});
    const std::string corpo = s.substr(s.find('\n') + 1);
    while (s.size() < bytes) s += corpo;
    s.resize(bytes);
    return s;
}

// Arguments: MiB fed, largest piece in bytes (pieces uniformly 1 to that).
void BM_AoVivoPedacos(benchmark::State& state) {
    const std::string texto = texto_vivo(static_cast<size_t>(state.range(0)) << 20);
    std::vector<size_t> pedacos;
    std::mt19937_64 g(42);
    for (size_t at = 0; at < texto.size();) {
        const size_t n = std::min<size_t>(texto.size() - at, 1 + g() % static_cast<uint64_t>(state.range(1)));
        pedacos.push_back(n);
        at += n;
    }
    double pedacos_s = 0, inteiro_s = 0;
    for (auto _ : state) {
        auto l = proof::LeitorAoVivo::novo("game.exe");
        pedacos_s += segundos([&] {
            size_t at = 0;
            for (size_t n : pedacos) {
                l.alimentar(std::string_view(texto).substr(at, n));
                at += n;
            }
        });
        benchmark::DoNotOptimize(l.fps_recente());
        auto u = proof::LeitorAoVivo::novo("game.exe");
        inteiro_s += segundos([&] { u.alimentar(texto); });
        benchmark::DoNotOptimize(u.fps_recente());
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["pedacos"] = static_cast<double>(pedacos.size());
    state.counters["ns_por_byte"] = pedacos_s / n / static_cast<double>(texto.size()) * 1e9;
    state.counters["ns_por_byte_inteiro"] = inteiro_s / n / static_cast<double>(texto.size()) * 1e9;
    state.counters["x_inteiro"] = pedacos_s / inteiro_s;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(texto.size()));
}
BENCHMARK(BM_AoVivoPedacos)
    ->Args({4, 64})
    ->Args({4, 4096})
    ->Args({4, 1 << 20})
    ->Args({16, 4096})
    ->Unit(benchmark::kMillisecond);

}  // namespace
