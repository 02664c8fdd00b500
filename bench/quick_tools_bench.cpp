// The quick tools' hot paths, each beside a reference measured in the same run.
//
// Mouse test: one progress reading (sent every 100 ms) over 120,000 stamps, the most a 15 s
// capture at 8000 Hz holds, beside one plain pass over the same stamps: the reading must stay a
// few passes, never grow with the square of the series.
//
// DPC meter: the event callback at 100k and 500k events over 50 and 500 routines, all seen once
// before (so the table never grows), beside an empty callback reached the same way.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "agent/quick_tools/dpc_meter.h"
#include "agent/quick_tools/mouse_poll.h"
#include "platform/etw.h"

namespace {

using namespace zt;

quick_tools::SerieMouse serie_8000(size_t n) {
    quick_tools::SerieMouse s;
    s.reserve(n);
    for (size_t i = 0; i < n; ++i) s.push_back(0.125 * static_cast<double>(i) + (i % 7 == 0 ? 0.01 : 0.0));
    return s;
}

void BM_MouseProgresso120k(benchmark::State& state) {
    const auto s = serie_8000(120'000);
    quick_tools::ProgressoMouse p;
    for (auto _ : state) {
        quick_tools::mouse_progresso_serie(&s, s.back(), p);
        benchmark::DoNotOptimize(p);
    }
    state.counters["polling"] = p.polling;
}
BENCHMARK(BM_MouseProgresso120k)->Unit(benchmark::kMicrosecond);

// The reference: one pass over the stamps, reading each gap.
void BM_MouseUmaPassada120k(benchmark::State& state) {
    const auto s = serie_8000(120'000);
    for (auto _ : state) {
        double soma = 0;
        for (size_t i = 1; i < s.size(); ++i) soma += s[i] - s[i - 1];
        benchmark::DoNotOptimize(soma);
    }
}
BENCHMARK(BM_MouseUmaPassada120k)->Unit(benchmark::kMicrosecond);

struct Eventos {
    std::vector<etw::EventRecord> registros;
    std::vector<uint8_t> dados;
};

// n events spread over the routines, PerfInfo DPCs of 1 to 64 ticks.
Eventos eventos(size_t n, size_t rotinas) {
    Eventos e;
    e.dados.resize(n * 16);
    e.registros.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const uint64_t inicial = 1000 + i, rotina = 0xfffff80510000000ull + (i % rotinas) * 0x40;
        std::memcpy(&e.dados[i * 16], &inicial, 8);
        std::memcpy(&e.dados[i * 16 + 8], &rotina, 8);
        auto& r = e.registros[i];
        r.provider = etw::Guid{0xce1dbfb4, 0x137e, 0x4da6, {0x87, 0xb0, 0x3f, 0x59, 0xaa, 0x10, 0x2c, 0xbc}};
        r.opcode = i % 5 == 0 ? 67 : 66;
        r.timestamp = static_cast<int64_t>(inicial + 1 + i % 64);
        r.user_data = &e.dados[i * 16];
        r.user_data_length = 16;
    }
    return e;
}

void vazio(const etw::EventRecord& r, void* c) { benchmark::DoNotOptimize(&r), benchmark::DoNotOptimize(c); }

template <bool kReal>
void BM_DpcEvento(benchmark::State& state) {
    const auto e = eventos(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
    quick_tools::ContagemDpc c;
    c.frequencia = 10'000'000;
    etw::Callback volatile cb = kReal ? &quick_tools::dpc_evento : &vazio;
    for (const auto& r : e.registros) cb(r, &c);  // every routine seen once
    for (auto _ : state)
        for (const auto& r : e.registros) cb(r, &c);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK_TEMPLATE(BM_DpcEvento, true)->ArgsProduct({{100'000, 500'000}, {50, 500}})->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_DpcEvento, false)->ArgsProduct({{100'000, 500'000}, {50, 500}})->Unit(benchmark::kMillisecond);

}  // namespace
