#include "agent/live/gpu_instance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "platform/simulated/counter_layout.h"
#include "platform/simulated/process_layout.h"
#include "tests/support/small_stack.h"

namespace zt::live {
namespace {

constexpr Luid kWatched{0, 0xD1A4};

std::u16string u16(std::string_view s) { return std::u16string(s.begin(), s.end()); }

std::string name(uint32_t pid, std::string_view engtype, uint32_t eng = 0, Luid luid = kWatched) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "pid_%u_luid_0x%08X_0x%08X_phys_0_eng_%u_engtype_%.*s", pid, luid.first, luid.second,
                  eng, static_cast<int>(engtype.size()), engtype.data());
    return buf;
}

// A formatted array in the system's layout, read back in place.
struct Array {
    std::vector<uint64_t> buffer = std::vector<uint64_t>(4096);
    uint32_t bytes = 0, count = 0;
    explicit Array(std::vector<sim::CounterItem> items) {
        bytes = static_cast<uint32_t>(buffer.size() * 8);
        EXPECT_EQ(sim::write_counter_array(buffer, items, bytes, count), counters::kSuccess);
    }
    counters::ArrayItems items() const { return counters::ArrayItems(buffer, bytes, count); }
};

sim::CounterItem item(std::string_view n, double v, counters::Status s = counters::kCStatusValidData) {
    return {u16(n), s, v};
}

TEST(GpuInstanceNames, Parsers) {
    struct Case {
        std::string_view name;
        std::optional<uint32_t> pid;
        std::optional<Luid> luid;
        uint32_t engine;
        GpuEngineKind kind;
    };
    using K = GpuEngineKind;
    const Case cases[] = {
        {"pid_1234_luid_0x00000000_0x0000D1A4_phys_0_eng_3_engtype_3D", 1234, Luid{0, 0xD1A4}, 3, K::ThreeD},
        {"pid_8_luid_0x00000001_0xffffffff_phys_0_eng_12_engtype_VideoDecode", 8, Luid{1, 0xFFFFFFFF}, 12, K::Video},
        {"pid_8_luid_0x0_0x1_phys_0_eng_0_engtype_High Priority 3D", 8, Luid{0, 1}, 0, K::HighPriority3D},
        {"pid_8_luid_0x0_0x1_eng_0_engtype_HighPriority3D", 8, Luid{0, 1}, 0, K::HighPriority3D},
        {"pid_8_luid_0x0_0x1_eng_0_engtype_Copy", 8, Luid{0, 1}, 0, K::Copy},
        {"pid_8_luid_0x0_0x1_eng_0_engtype_Compute_1", 8, Luid{0, 1}, 0, K::Compute},
        {"pid_8_luid_0x0_0x1_eng_0_engtype_High Priority Compute", 8, Luid{0, 1}, 0, K::Compute},
        {"pid_8_luid_0x0_0x1_eng_0_engtype_Comput", 8, Luid{0, 1}, 0, K::Other},
        {"pid_8_luid_0x0_0x1_eng_0_engtype_3d", 8, Luid{0, 1}, 0, K::Other},  // exact case
        {"pid_8_luid_0x0_0x1_eng_0_engtype_", 8, Luid{0, 1}, 0, K::Other},
        {"pid_8_luid_0x0_0x1_eng_64_engtype_3D", 8, Luid{0, 1}, 64, K::ThreeD},
        {"pid_8_luid_0x0_0x1_eng_99999999999_engtype_3D", 8, Luid{0, 1}, 0, K::ThreeD},  // too large: 0
        {"pid_4294967295_luid_0x0_0x1", 4294967295u, Luid{0, 1}, 0, K::Other},
        {"pid_4294967296_luid_0x0_0x1", std::nullopt, Luid{0, 1}, 0, K::Other},
        {"pid__luid_0x0_0x1", std::nullopt, Luid{0, 1}, 0, K::Other},
        {"pid_12_luid_0x100000000_0x1", 12, std::nullopt, 0, K::Other},
        {"pid_12_luid_0x1_1", 12, std::nullopt, 0, K::Other},
        {"pid_12_luid_1_0x1", 12, std::nullopt, 0, K::Other},
        {"luid_0x00000000_0x0000D1A4_phys_0", std::nullopt, Luid{0, 0xD1A4}, 0, K::Other},
        {"xpid_7_pid_9_luid_0x2_0x3_luid_0x4_0x5", 7, Luid{2, 3}, 0, K::Other},  // first occurrence
        {"", std::nullopt, std::nullopt, 0, K::Other},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(instance_pid(c.name), c.pid) << c.name;
        EXPECT_EQ(instance_luid(c.name), c.luid) << c.name;
        EXPECT_EQ(instance_engine(c.name), c.engine) << c.name;
        EXPECT_EQ(instance_engine_kind(c.name), c.kind) << c.name;
        const std::u16string w = u16(c.name);
        EXPECT_EQ(instance_pid(std::u16string_view(w)), c.pid) << c.name;
        EXPECT_EQ(instance_luid(std::u16string_view(w)), c.luid) << c.name;
        EXPECT_EQ(instance_engine_kind(std::u16string_view(w)), c.kind) << c.name;
    }
    EXPECT_EQ(gpu_engine_name(K::HighPriority3D), "HighPriority3D");
    EXPECT_EQ(gpu_engine_name(K::Other), "other");
}

processes::ProcessScanner::Table table_of(std::initializer_list<uint32_t> pids) {
    processes::ProcessScanner::Table t(16, processes::ProcessScanner::PidHash{});
    for (uint32_t p : pids) t[p].pid = p;
    return t;
}

TEST(GpuInstanceRead, ProcessFiguresAndEngineSums) {
    GpuRead g;
    // A process with a 3D instance at 30 % and a video instance at 45 %; two processes at 60 % on
    // 3D engine 0; a 3D instance of another adapter; engine 64; instances that do not count.
    Array a({item(name(10, "3D"), 30), item(name(10, "VideoDecode", 5), 45), item(name(20, "3D", 0), 60),
             item(name(30, "3D", 0), 60), item(name(40, "3D", 1, Luid{0, 0x9999}), 80), item(name(50, "3D", 64), 15),
             item(name(60, "High Priority 3D", 2), 7), item("luid_0x0_0x0_phys_0", 5),
             item(name(70, "3D"), 50, counters::kCStatusInvalidData), item(name(80, "3D"), std::nan("")),
             item(name(90, "3D"), -4)});
    gpu_accumulate(g, a.items(), kWatched);
    EXPECT_EQ(g.instances, 9u) << "every valid, finite instance counts, with or without a pid";
    EXPECT_DOUBLE_EQ(g.engine_sums[0], 30 + 60 + 60 - 4);
    EXPECT_DOUBLE_EQ(g.max3d_pct, 100) << "the sum 146 is capped";

    auto table = table_of({10, 20, 30, 40, 50, 60, 90, 100});
    gpu_copy_to_table(g, table);
    EXPECT_FLOAT_EQ(table[10].gpu_pct, 45);
    EXPECT_EQ(table[10].gpu_engine, static_cast<uint8_t>(GpuEngineKind::Video));
    EXPECT_FLOAT_EQ(table[10].gpu_3d, 30);
    EXPECT_FLOAT_EQ(table[20].gpu_3d, 60);
    EXPECT_FLOAT_EQ(table[40].gpu_pct, 80) << "another adapter's instance counts in max and kind";
    EXPECT_EQ(table[40].gpu_engine, static_cast<uint8_t>(GpuEngineKind::ThreeD));
    EXPECT_FLOAT_EQ(table[40].gpu_3d, 0) << "but not in the 3D share";
    EXPECT_FLOAT_EQ(table[50].gpu_3d, 15) << "engine 64 feeds the share, no sum";
    EXPECT_FLOAT_EQ(table[60].gpu_prio3d, 7);
    EXPECT_FLOAT_EQ(table[90].gpu_3d, 0) << "a negative value counts as 0 in the share";
    EXPECT_EQ(table[90].gpu_engine, static_cast<uint8_t>(GpuEngineKind::Other));
    EXPECT_FLOAT_EQ(table[100].gpu_pct, 0);
    EXPECT_EQ(table[100].gpu_engine, 5);

    // On engines 0 and 1 the busiest engine is 60.
    Array b({item(name(20, "3D", 0), 60), item(name(30, "3D", 1), 60)});
    gpu_accumulate(g, b.items(), kWatched);
    EXPECT_DOUBLE_EQ(g.max3d_pct, 60);
    // Without a known LUID every instance counts as the watched adapter's.
    Array c({item(name(20, "3D", 0, Luid{5, 5}), 30), item(name(30, "3D", 0, Luid{6, 6}), 20)});
    gpu_accumulate(g, c.items(), std::nullopt);
    EXPECT_DOUBLE_EQ(g.max3d_pct, 50);
    // Emptied by a read that found nothing.
    gpu_accumulate(g, Array({}).items(), kWatched);
    EXPECT_EQ(g.instances, 0u);
    EXPECT_EQ(g.per_pid.size(), 0u);
}

TEST(GpuInstanceRead, AdapterAndProcessMemory) {
    Array a({item("luid_0x00000000_0x0000D1A4_phys_0", 1000), item("luid_0x00000000_0x0000D1A4_phys_1", 500),
             item("luid_0x00000000_0x00001111_phys_0", 9000), item("no luid", 99999),
             item("luid_0x0_0x5", 7000, counters::kCStatusInvalidData)});
    EXPECT_DOUBLE_EQ(adapter_memory_bytes(a.items(), kWatched), 1500);
    EXPECT_DOUBLE_EQ(adapter_memory_bytes(a.items(), Luid{7, 7}), 9000) << "none has the LUID: the largest";
    EXPECT_DOUBLE_EQ(adapter_memory_bytes(a.items(), std::nullopt), 9000);
    EXPECT_DOUBLE_EQ(adapter_memory_bytes(Array({}).items(), std::nullopt), 0);

    PidMap<uint64_t> vram;
    Array p({item("pid_10_luid_0x0_0xD1A4_phys_0", 100.7), item("pid_10_luid_0x0_0x1111_phys_0", 50),
             item("pid_20_luid_0x0_0xD1A4_phys_0", -5), item("pid_30_phys_0", 70), item("pid_", 1)});
    process_vram_accumulate(vram, p.items());
    ASSERT_NE(vram.find(10), nullptr);
    EXPECT_EQ(*vram.find(10), 150u) << "every adapter of the pid counts, whole bytes";
    EXPECT_EQ(*vram.find(20), 0u);
    EXPECT_EQ(vram.find(30), nullptr) << "no adapter field";
}

TEST(GpuReadPeriod, FiftyTimesTheReadInWholeTicks) {
    struct Case {
        std::optional<double> read_ms;
        uint32_t tick;
        uint32_t period;
    };
    const Case cases[] = {{30, 2000, 2000},   {30, 500, 1500},  {500, 2000, 10000}, {40, 500, 2000},
                          {std::nullopt, 500, 500}, {0, 750, 750}, {1e9, 20000, 20000}, {1, 0, 50}};
    for (const auto& c : cases) EXPECT_EQ(gpu_read_period_ms(c.read_ms, c.tick), c.period) << c.tick;
}

TEST(CounterArrays, HostileSizesStayLinear) {
    zt::testing::run_on_small_stack([] {
        // 200k instances whose names all point at one long text without a NUL.
        std::vector<uint64_t> buf(200000 * 3 + 40000, 0);
        auto* base = reinterpret_cast<std::byte*>(buf.data());
        const size_t text_at = 200000 * 24;
        for (size_t i = 0; i < (buf.size() * 8 - text_at) / 2; ++i) {
            const char16_t c = u'9';
            std::memcpy(base + text_at + 2 * i, &c, 2);
        }
        const uint64_t addr = reinterpret_cast<uintptr_t>(base) + text_at;
        for (size_t i = 0; i < 200000; ++i) std::memcpy(base + i * 24, &addr, 8);
        const counters::ArrayItems items(buf, static_cast<uint32_t>(buf.size() * 8), 200000);
        GpuRead g;
        const auto start = std::chrono::steady_clock::now();
        gpu_accumulate(g, items, kWatched);
        PidMap<uint64_t> vram;
        process_vram_accumulate(vram, items);
        EXPECT_EQ(g.instances, 200000u);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    });
}

TEST(PidMap, KeepsItsStorageAndGrows) {
    PidMap<int> m(4);
    for (uint32_t p = 0; p < 10000; p += 4) m.get(p) = static_cast<int>(p);
    EXPECT_EQ(m.size(), 2500u);
    EXPECT_EQ(*m.find(4000), 4000);
    EXPECT_EQ(m.find(4001), nullptr);
    m.clear();
    EXPECT_EQ(m.size(), 0u);
    EXPECT_EQ(m.find(4000), nullptr);
    EXPECT_EQ(m.get(4000), 0) << "a new record starts empty";
    size_t seen = 0;
    m.for_each([&](uint32_t, int) { ++seen; });
    EXPECT_EQ(seen, 1u);
}

}  // namespace
}  // namespace zt::live
