// Process scanner over a table of 1,000 processes: the cost of one steady-state scan, and
// proof that it allocates nothing (global operator new is counted in this executable).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "agent/processes/scanner.h"
#include "platform/processes.h"
#include "platform/simulated/process_layout.h"
#include "tests/support/alloc_count.h"

namespace {

using zt::sim::ProcessInfoEntry;

constexpr int kProcesses = 1000;

std::vector<ProcessInfoEntry> fixture_table() {
    std::vector<ProcessInfoEntry> out;
    out.reserve(kProcesses);
    for (int i = 0; i < kProcesses; ++i) {
        ProcessInfoEntry e;
        e.pid = i == 0 ? 0 : static_cast<uint32_t>(i * 4);
        e.parent_pid = 4;
        const std::string name = i == 0 ? "" : "processo-" + std::to_string(i) + ".exe";
        e.name.assign(name.begin(), name.end());
        e.create_time = 133765632000000000 + i;
        e.user_time = int64_t{i} * 1000;
        e.threads = 12;
        e.handles = 300;
        e.working_set = 64u << 20;
        e.private_bytes = 48u << 20;
        out.push_back(std::move(e));
    }
    return out;
}

// A system whose process table is the fixture. With copy, every query writes the whole table
// into the buffer as the system does; without, the data of the first query stays in the reused
// buffer and only the scanner's own work is measured.
struct FixtureSystem {
    std::vector<ProcessInfoEntry> table = fixture_table();
    std::vector<std::byte> image;  // the table written once, for copying
    std::vector<size_t> name_fields;
    uint32_t length = 0;
    bool copy = false;
    bool written = false;

    FixtureSystem() {
        image.resize(zt::sim::process_information_size(table));
        zt::sim::write_process_information(image, table, length);
        size_t at = 0;
        for (const auto& e : table) {
            name_fields.push_back(at + zt::proc::spi::image_name_buffer);
            at += zt::sim::process_information_size(std::span(&e, 1));
        }
    }

    int32_t query(std::span<std::byte> buf, uint32_t& returned) {
        returned = length;
        if (buf.size() < length) return zt::proc::kStatusInfoLengthMismatch;
        if (written && !copy) return zt::proc::kStatusSuccess;
        std::memcpy(buf.data(), image.data(), length);
        const uint64_t shift = reinterpret_cast<uintptr_t>(buf.data()) - reinterpret_cast<uintptr_t>(image.data());
        for (size_t f : name_fields) {
            uint64_t p;
            std::memcpy(&p, buf.data() + f, 8);
            if (p != 0) p += shift;
            std::memcpy(buf.data() + f, &p, 8);
        }
        written = true;
        return zt::proc::kStatusSuccess;
    }
};

void run(benchmark::State& state, bool copy) {
    auto* sys = new FixtureSystem;
    sys->copy = copy;
    zt::processes::ProcessScanner scanner([sys](std::span<std::byte> b, uint32_t& r) { return sys->query(b, r); }, 16);
    if (!scanner.scan() || !scanner.scan() || scanner.table().size() != kProcesses - 1) {
        state.SkipWithError("fixture table not read");
        return;
    }
    const uint64_t before = zt::testing::allocations();
    for (auto _ : state) {
        auto r = scanner.scan();
        benchmark::DoNotOptimize(r);
    }
    const uint64_t allocations = zt::testing::allocations() - before;
    state.counters["allocs_per_scan"] =
        benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
    state.counters["processes"] = static_cast<double>(scanner.table().size());
    if (allocations != 0) state.SkipWithError("a steady-state scan allocated");
    delete sys;
}

void BM_ScanSteadyState(benchmark::State& state) { run(state, false); }
void BM_ScanWithTableCopy(benchmark::State& state) { run(state, true); }

BENCHMARK(BM_ScanSteadyState)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScanWithTableCopy)->Unit(benchmark::kMicrosecond);

}  // namespace
