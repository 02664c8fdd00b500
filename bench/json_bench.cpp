#include <benchmark/benchmark.h>

#include <string>

#include "common/json.h"

namespace {

std::string sample_document(int items) {
    std::string s = "{\"schema\":\"pravik.snapshots/1\",\"nextId\":1,\"items\":[";
    for (int i = 0; i < items; ++i) {
        if (i) s += ',';
        s += R"({"id":)" + std::to_string(i) +
             R"(,"action":"A-PROC-PRIORITY","target":{"kind":"process","pid":4242,"image":"C:\\Games\\game.exe","createTime":133000000000000000},"state":{"class":32,"ratio":0.5}})";
    }
    return s + "]}";
}

void BM_StrictParse(benchmark::State& state) {
    const auto doc = sample_document(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto r = zt::json::parse_document(doc);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_StrictParse)->Arg(100)->Arg(10000);

}  // namespace
