/*
 * Checks the processor probe at three levels: the record parser on its own, the full probe on a
 * simulated machine, and the report section on facts written by hand. Parser tests turn a Topology
 * into raw records and then cut or patch those bytes to imitate damage. Probe tests change the
 * simulated processor or remove registry data to force each fallback. Section tests compare rows,
 * notes and the overall status.
 */
#include "agent/scan/cpu.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/processor.h"
#include "platform/registry.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/processor_layout.h"
#include "tests/support/small_stack.h"
#include "tests/support/temp_machine.h"

namespace zt::scan {
namespace {

using sim::LogicalProcessor;
using sim::Topology;
using sim::TopologyCore;

// A topology of cores: each entry is (efficiency class, logical processors, level-3 cache).
Topology topology(std::initializer_list<std::tuple<uint8_t, int, uint8_t>> cores, uint32_t l3 = 32u << 20) {
    Topology t;
    t.l3_bytes = l3;
    // Runs on across the cores so that no two share a processor: index 70 lands in group 1, bit 6.
    uint16_t lp = 0;
    for (auto [cls, n, llc] : cores) {
        TopologyCore c;
        c.efficiency_class = cls;
        c.last_level_cache = llc;
        for (int i = 0; i < n; ++i, ++lp) c.processors.push_back({static_cast<uint16_t>(lp / 64), static_cast<uint8_t>(lp % 64)});
        t.cores.push_back(c);
    }
    return t;
}

CpuFacts parse(const std::vector<std::byte>& records) {
    CpuFacts f;
    // The parser adds to the count, so it has to start from zero here just as it does in
    // cpu_facts_read.
    f.threads = 0;
    cpu_topology_parse(records, f);
    return f;
}

TEST(CpuTopology, CoresThreadsCachesAndEfficiencyClasses) {
    {  // 8 performance cores (class 1, two threads each) and 16 efficiency cores (class 0)
        // Built by hand to control the bits: the performance cores take 0 to 15 in pairs and the
        // efficiency cores 16 to 31, so 8 × 2 + 16 = 32 threads.
        auto t = topology({});
        for (int i = 0; i < 8; ++i) t.cores.push_back({1, 0, {{0, static_cast<uint8_t>(2 * i)}, {0, static_cast<uint8_t>(2 * i + 1)}}});
        for (int i = 0; i < 16; ++i) t.cores.push_back({0, 0, {{0, static_cast<uint8_t>(16 + i)}}});
        const auto f = parse(sim::logical_processor_records(t));
        EXPECT_EQ(f.cores, 24u);
        EXPECT_EQ(f.threads, 32u);
        EXPECT_TRUE(f.hybrid);
        EXPECT_EQ(f.performance_cores, 8u);
        EXPECT_EQ(f.packages, 1u);
        EXPECT_EQ(f.l3_instances, 1u);
    }
    {  // all class 0, two level-3 caches of 32 MiB
        // The third number is the cache a core belongs to: two cores on cache 0 and two on cache
        // 1, hence 2 × 32 MiB = 67108864 bytes.
        const auto f = parse(sim::logical_processor_records(topology({{0, 2, 0}, {0, 2, 0}, {0, 2, 1}, {0, 2, 1}})));
        EXPECT_FALSE(f.hybrid);
        EXPECT_EQ(f.performance_cores, 4u);
        EXPECT_EQ(f.l3_bytes, 67108864u);
        EXPECT_EQ(f.l3_instances, 2u);
        EXPECT_EQ(f.threads, 8u);
    }
    {  // logical processors spread over two groups are all counted
        // The second core covers processors 40 to 79 and so crosses the limit of 64 per group: 24
        // of them lie in group 0 and 16 in group 1. A parser reading only the first mask would
        // miss those 16.
        const auto f = parse(sim::logical_processor_records(topology({{0, 40, 0}, {0, 40, 0}})));
        EXPECT_EQ(f.threads, 80u);
    }
}

TEST(CpuTopology, TheWalkStopsAtDamageAndNeverReadsPastTheEnd) {
    const auto records = sim::logical_processor_records(topology({{0, 2, 0}, {0, 2, 0}}));
    // Every prefix: counts only grow with the length, and no read leaves the buffer.
    uint32_t last = 0;
    // A cut inside a record makes its size exceed what is left, so that record adds nothing and
    // the count stays at the whole records before it.
    for (size_t n = 0; n <= records.size(); ++n) {
        std::vector<std::byte> prefix(records.begin(), records.begin() + n);
        const auto f = parse(prefix);
        EXPECT_GE(f.cores, last);
        last = f.cores;
    }
    EXPECT_EQ(last, 2u);

    auto zero_size = records;
    const uint32_t zero = 0;
    // The size is the second 32-bit field, hence offset 4. A size of zero ends the walk at once,
    // so the intact second core is not counted either.
    std::memcpy(zero_size.data() + 4, &zero, 4);  // the first record claims size 0
    EXPECT_EQ(parse(zero_size).cores, 0u);

    auto huge_groups = records;  // a core record claiming 1000 groups in its 48 bytes
    const uint16_t groups = 1000;
    std::memcpy(huge_groups.data() + cpu::slpi::processor_group_count, &groups, 2);
    const auto f = parse(huge_groups);
    EXPECT_EQ(f.cores, 2u);
    EXPECT_EQ(f.threads, 2u + 2u);  // the first core's own mask only, then the second core

    auto short_core = records;  // a core record of 40 bytes is not counted, the walk goes on
    const uint32_t forty = 40;
    std::memcpy(short_core.data() + 4, &forty, 4);
    EXPECT_EQ(parse(short_core).cores, 0u);  // the next record now starts inside the first: its size is 0
}

TEST(CpuTopology, AHostileSizeReadsInLinearTimeOnASmallStack) {
    Topology t;
    // Alternating classes make the result hybrid, and the group number follows i / 64, so every
    // processor is distinct.
    for (int i = 0; i < 20000; ++i) t.cores.push_back({static_cast<uint8_t>(i % 2), 0, {{static_cast<uint16_t>(i / 64), static_cast<uint8_t>(i % 64)}}});
    const auto records = sim::logical_processor_records(t);
    CpuFacts f;
    // A parser that recursed or kept stack data per record would overflow here; the class list has
    // to live on the heap.
    zt::testing::run_on_small_stack([&] { f = parse(records); });
    EXPECT_EQ(f.cores, 20000u);
    EXPECT_EQ(f.threads, 20000u);
    EXPECT_TRUE(f.hybrid);
}

class CpuProbe : public ::testing::Test {
protected:
    zt::testing::TempMachine machine{"gaming-pc"};
    // Replaces the whole processor entry, so keys of the fixture that a test leaves out are gone,
    // not inherited.
    void set_processor(const json::Json& p) {
        sim::with_state([&](json::Json& s, bool& changed) {
            s["processor"] = p;
            changed = true;
        });
    }
};

TEST_F(CpuProbe, ReadsTheFixtureMachine) {
    const auto f = cpu_facts_read();
    EXPECT_EQ(f.brand, "AMD Ryzen 7 8700F 8-Core Processor");
    EXPECT_EQ(f.vendor, "AuthenticAMD");
    EXPECT_EQ(f.packages, 1u);
    EXPECT_EQ(f.cores, 8u);
    EXPECT_EQ(f.threads, 16u);
    EXPECT_EQ(f.l3_bytes, 16u << 20);
    EXPECT_EQ(f.l3_instances, 1u);
    EXPECT_FALSE(f.hybrid);
    EXPECT_EQ(f.performance_cores, 8u);
}

TEST_F(CpuProbe, BrandSources) {
    constexpr const char* kKey = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
    // The registry flag says whether the processor key is still there to fall back on. Where the
    // name comes from the registry the vendor does too, which is why "GenuineIntel" turns into
    // "AuthenticAMD" or an empty text.
    struct Case {
        const char* name;
        json::Json processor;
        bool registry;
        const char* brand;
        const char* vendor;
    } cases[] = {
        {"padded brand", {{"vendor", "GenuineIntel"}, {"brand", "   13th Gen  Intel(R)\tCore(TM) i5-13600K  "}}, true,
         "13th Gen Intel(R) Core(TM) i5-13600K", "GenuineIntel"},
        {"NULs and blanks", {{"vendor", "GenuineIntel"}, {"brandHex", std::string("2020002020000000") + std::string(80, '0')}},
         true, "AMD Ryzen 7 8700F 8-Core Processor", "AuthenticAMD"},
        {"no extended leaves", {{"vendor", "GenuineIntel"}, {"brand", "ignored"}, {"extendedLeaves", false}}, true,
         "AMD Ryzen 7 8700F 8-Core Processor", "AuthenticAMD"},
        {"nothing anywhere", {{"vendor", "GenuineIntel"}, {"extendedLeaves", false}}, false, "Desconhecido", ""},
        {"invalid bytes replaced", {{"vendor", "AuthenticAMD"}, {"brandHex", "41ff42"}}, true, "A\uFFFDB", "AuthenticAMD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_processor(c.processor);
        if (!c.registry) {
            // The key stays deleted for the cases that follow, so a new case that needs the
            // registry must stand before this one. The last case gets its name from CPUID and is
            // not affected.
            ASSERT_TRUE(reg::delete_tree(reg::Hive::LocalMachine, kKey));
        }
        const auto f = cpu_facts_read();
        EXPECT_EQ(f.brand, c.brand);
        EXPECT_EQ(f.vendor, c.vendor);
    }
}

TEST_F(CpuProbe, AFailedTopologyQueryCountsActiveProcessorsOnly) {
    // This error is not the "buffer too small" that the sizing call expects, so the parser never
    // runs and the thread count comes from the active processors.
    sim::inject_failure("cpu.topology", 87);
    const auto f = cpu_facts_read();
    EXPECT_EQ(f.cores, 0u);
    EXPECT_EQ(f.threads, 16u);
    EXPECT_EQ(f.l3_bytes, 0u);
    EXPECT_FALSE(f.hybrid);
    const auto s = cpu_section(f, nullptr);
    // The row still appears with 0 cores, while the cache row is dropped because its size is 0.
    EXPECT_EQ(s.items[1].value, "0 / 16");
    for (const auto& i : s.items) EXPECT_NE(i.label, "Cache L3");
}

TEST(CpuSection, RowsAndCatalogue) {
    auto cat = hw_catalog_load();
    ASSERT_TRUE(cat);
    // In field order: name, vendor, packages, cores, threads, cache bytes, cache instances,
    // hybrid, performance cores.
    CpuFacts amd{"AMD Ryzen 7 8700F 8-Core Processor", "AuthenticAMD", 1, 8, 16, 16u << 20, 1, false, 8};
    auto s = cpu_section(amd, &*cat);
    // Name, cores, cache and catalogue; the topology row appears only for a hybrid processor,
    // which makes five below.
    ASSERT_EQ(s.items.size(), 4u);
    EXPECT_EQ(s.items[0].label, "Modelo");
    EXPECT_EQ(s.items[1].value, "8 / 16");
    EXPECT_EQ(s.items[2].value, "16 MB (1× instância)");
    EXPECT_EQ(s.items[3].label, "Catálogo NORVALE");
    EXPECT_EQ(s.items[3].value, "Ryzen 7 8700F reconhecido");
    EXPECT_EQ(s.items[3].note, "CPU entrega até PCIe x8 ao slot da GPU.");
    EXPECT_EQ(s.items[3].source, "cpu_db");
    EXPECT_EQ(s.status, Severity::Ok);

    CpuFacts hybrid{"13th Gen Intel(R) Core(TM) i5-13600K", "GenuineIntel", 1, 14, 20, 24u << 20, 0, true, 6};
    s = cpu_section(hybrid, &*cat);
    ASSERT_EQ(s.items.size(), 5u);
    EXPECT_EQ(s.items[2].value, "24 MB (1× instância)");  // no instance count reads as one
    EXPECT_EQ(s.items[3].value, "Híbrida — 6 núcleos de desempenho");
    EXPECT_EQ(s.items[3].status, Severity::Info);
    EXPECT_EQ(s.items[3].source, "D-02");
    EXPECT_EQ(s.items[4].value, "CPU fora do cpu_db");
    EXPECT_EQ(s.items[4].status, Severity::Unknown);
    EXPECT_EQ(s.items[4].note, "Limites oficiais de memória e lanes não podem ser verificados.");
    EXPECT_EQ(s.status, Severity::Info);  // "info" outranks "unknown"

    // Without the topology row no "info" item is left, so the unknown catalogue row decides the
    // status.
    hybrid.hybrid = false;
    EXPECT_EQ(cpu_section(hybrid, &*cat).status, Severity::Unknown);
    EXPECT_EQ(cpu_section(amd, nullptr).items.back().value, "CPU fora do cpu_db");  // no catalogue

    // The entry has no lane limit: the processor is still recognised, but there is nothing to put
    // in the note. The shorter name "Ryzen 7" is enough to match the full brand.
    auto no_lanes = hw_catalog_parse(R"({"catalogVersion":"v","cpu_db":{"Ryzen 7":{}},"kit_db":{}})");
    ASSERT_TRUE(no_lanes);
    s = cpu_section(amd, &*no_lanes);
    EXPECT_EQ(s.items.back().value, "Ryzen 7 reconhecido");
    EXPECT_FALSE(s.items.back().note);
}

}  // namespace
}  // namespace zt::scan
