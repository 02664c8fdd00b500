/*
 * Resolves sets against processor layouts built in memory, so the results do not depend on the CPU
 * running the tests. Builders make layouts with equal cores, with mixed efficiency classes and
 * with two processor groups. Most cases are rows of a table that hold the definitions and either
 * the expected threads or the exact error sentence, and one checker runs them all. The remaining
 * tests cover the core-count limit, nesting depth and the helper functions directly.
 */
#include "agent/profiles/cpu_sets.h"

#include <gtest/gtest.h>

#include <numeric>

namespace zt::profiles {
namespace {

using D = CpuSetDef;
using Sets = std::map<std::string, CpuSetDef>;
using Threads = std::vector<uint32_t>;

// `cores` cores of `per_core` logical processors each, numbered consecutively from `first`
// in one processor group; the core index is that of its first logical processor, as Windows reports it.
void add_cores(std::vector<CpuSetRecord>& out, uint16_t group, uint32_t cores, uint32_t per_core, uint8_t efficiency) {
    // Continues after the last thread already present in the group, so calls can be stacked: a
    // first call with 6 two-thread cores fills 0 to 11 and the next one starts at 12. This relies
    // on the records of a group being in ascending order, since the last match wins. A group has
    // room for 64 numbers; going over that would spill into the next one.
    uint32_t index = 0;
    for (const auto& r : out)
        if (r.thread / 64 == group) index = r.thread % 64 + 1;
    for (uint32_t c = 0; c < cores; ++c)
        for (uint32_t t = 0; t < per_core; ++t) {
            const uint32_t lp = index + c * per_core + t;
            // Ids follow the position in the whole vector, so they stay distinct across groups,
            // while the core index starts again in each group.
            out.push_back({256 + static_cast<uint32_t>(out.size()),
                           logical_processor_number(group, static_cast<uint8_t>(lp)),
                           static_cast<uint8_t>(index + c * per_core), efficiency});
        }
}

// All cores get class 0, so automatic sets take the core-counting path here, not the hybrid one.
std::vector<CpuSetRecord> machine(uint32_t cores, uint32_t per_core = 2) {
    std::vector<CpuSetRecord> m;
    add_cores(m, 0, cores, per_core, 0);
    return m;
}

// 6 performance cores (class 1, numbers 0 to 11) and 8 efficient cores (class 0, 12 to 19).
std::vector<CpuSetRecord> hybrid_machine() {
    std::vector<CpuSetRecord> m;
    add_cores(m, 0, 6, 2, 1);
    add_cores(m, 0, 8, 1, 0);
    return m;
}

// Two processor groups of 24 two-thread cores: numbers 0 to 47 and 64 to 111.
std::vector<CpuSetRecord> two_group_machine() {
    std::vector<CpuSetRecord> m;
    add_cores(m, 0, 24, 2, 0);
    add_cores(m, 1, 24, 2, 0);
    return m;
}

// Both ends are included: range(0, 3) holds four numbers. from must not be greater than to,
// because the size is computed with unsigned numbers and would wrap around.
Threads range(uint32_t from, uint32_t to) {
    Threads t(to - from + 1);
    std::iota(t.begin(), t.end(), from);
    return t;
}

Result<Threads> resolve(const Sets& sets, const std::vector<CpuSetRecord>& m, const std::string& name = "s") {
    return resolve_cpu_set(name, sets, m);
}

// want holds either the threads or the error text, and that choice decides which outcome the
// checker demands.
struct CpuSetCase {
    const char* what;
    Sets sets;
    Result<Threads> want;
};

// The ASSERTs guard the lines after them, which read the value or the error that must exist. They
// leave the whole function, so the rest of the table is not run after such a failure.
void check_cpu_sets(const std::vector<CpuSetRecord>& m, const std::vector<CpuSetCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto got = resolve(c.sets, m);
        if (c.want) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(*got, *c.want);
        } else {
            ASSERT_FALSE(got) << "resolved";
            EXPECT_EQ(got.error(), c.want.error());
        }
    }
}

// Eight cores give threads 0 to 15, and core c owns 2c and 2c + 1. The last 3 cores are therefore
// 10 to 15, and automatic background takes 8 / 4 = 2 cores, 12 to 15.
TEST(ResolveCpuSet, EightCoreMachine) {
    const auto m = machine(8);
    check_cpu_sets(m, {
                  {"first 2 cores", {{"s", {D::FirstCores{2}}}}, range(0, 3)},
                  {"last 3 cores", {{"s", {D::LastCores{3}}}}, range(10, 15)},
                  {"auto background", {{"s", {D::Auto{CpuSetAuto::Background}}}}, range(12, 15)},
                  {"auto foreground", {{"s", {D::Auto{CpuSetAuto::Foreground}}}}, range(0, 11)},
                  {"list sorted, repeats dropped", {{"s", {D::List{{5, 0, 2, 2}}}}}, Threads{0, 2, 5}},
                  {"all except", {{"s", {D::AllExcept{"x"}}}, {"x", {D::LastCores{2}}}}, range(0, 11)},
                  {"every core", {{"s", {D::FirstCores{8}}}}, err("cpu_set s cobre todas as threads — nada a restringir")},
                  {"every number", {{"s", {D::List{range(0, 15)}}}},
                   err("cpu_set s cobre todas as threads — nada a restringir")},
                  {"no core", {{"s", {D::LastCores{0}}}}, err("cpu_set s resultou vazio nesta máquina")},
                  {"empty list", {{"s", {D::List{}}}}, err("cpu_set s resultou vazio nesta máquina")},
                  {"numbers off the machine, lowest named", {{"s", {D::List{{20, 0, 16}}}}},
                   err("cpu_set s: thread lógica 16 não existe nesta máquina")},
                  {"unknown name", {{"t", {D::List{{0}}}}}, err("cpu_set s inexistente")},
              });
}

TEST(ResolveCpuSet, HybridMachinesUseTheLowestEfficiencyClass) {
    check_cpu_sets(hybrid_machine(), {
                                {"background", {{"s", {D::Auto{CpuSetAuto::Background}}}}, range(12, 19)},
                                {"foreground", {{"s", {D::Auto{CpuSetAuto::Foreground}}}}, range(0, 11)},
                            });

    // Small hybrid machines have no core-count threshold.
    std::vector<CpuSetRecord> small;
    // Threads 0 to 3 belong to two class 1 cores, 4 and 5 to two class 0 cores. Four cores in all
    // would be too few on a machine with equal cores, but the differing classes are checked first.
    add_cores(small, 0, 2, 2, 1);
    add_cores(small, 0, 2, 1, 0);
    check_cpu_sets(small, {{"2 P + 2 E", {{"s", {D::Auto{CpuSetAuto::Background}}}}, Threads{4, 5}}});

    // Three classes: only the smallest is background.
    std::vector<CpuSetRecord> three;
    // Classes 2, 1 and 0 get two threads each. The middle class counts as foreground, because
    // foreground is everything outside the lowest class.
    add_cores(three, 0, 2, 1, 2);
    add_cores(three, 0, 2, 1, 1);
    add_cores(three, 0, 2, 1, 0);
    check_cpu_sets(three, {
                     {"background", {{"s", {D::Auto{CpuSetAuto::Background}}}}, Threads{4, 5}},
                     {"foreground", {{"s", {D::Auto{CpuSetAuto::Foreground}}}}, range(0, 3)},
                 });
}

TEST(ResolveCpuSet, AutomaticThresholdsOnOneEfficiencyClass) {
    const Sets sets{{"s", {D::Auto{CpuSetAuto::Background}}}};
    EXPECT_EQ(resolve(sets, machine(5)).error(),
              "CPU com 5 núcleos: conjuntos automáticos desativados (confinar não compensa abaixo de 6 núcleos)");
    // Asks for foreground, and the sentence is the same one, since foreground is worked out from
    // the background threads.
    EXPECT_EQ(resolve({{"s", {D::Auto{CpuSetAuto::Foreground}}}}, machine(2, 1)).error(),
              "CPU com 2 núcleos: conjuntos automáticos desativados (confinar não compensa abaixo de 6 núcleos)");
    // The rows sit on both sides of the rounding: 7 cores still give 1 and 11 still give 2, while
    // 8 and 12 move up.
    struct {
        uint32_t cores;
        uint32_t background_cores;
    } cases[] = {{6, 1}, {7, 1}, {8, 2}, {11, 2}, {12, 3}};
    for (const auto& c : cases) {
        auto got = resolve(sets, machine(c.cores));
        ASSERT_TRUE(got) << got.error();
        // For 11 cores with 2 in the background this expects 2 * 9 = 18 up to 21, the four highest
        // threads.
        EXPECT_EQ(*got, range(2 * (c.cores - c.background_cores), 2 * c.cores - 1)) << c.cores << " cores";
    }
}

// Group 0 ends at 47 and group 1 starts at 64, so 48 to 63 do not exist. The automatic set takes
// 48 / 4 = 12 cores from the end, all of them in group 1: its cores start at 64, and skipping the
// first 12 leads to 88.
TEST(ResolveCpuSet, TwoProcessorGroups) {
    check_cpu_sets(two_group_machine(),
          {
              {"number between the groups", {{"s", {D::List{{48}}}}},
               err("cpu_set s: thread lógica 48 não existe nesta máquina")},
              {"first number of group 1", {{"s", {D::List{{64}}}}}, Threads{64}},
              {"last core is in group 1", {{"s", {D::LastCores{1}}}}, Threads{110, 111}},
              {"cores ordered by group, then index", {{"s", {D::FirstCores{25}}}}, [] {
                   // The 25th core is the first of group 1. Its key is 256, above the highest key
                   // of group 0, which is 46, so threads 64 and 65 join only after the whole first
                   // group.
                   Threads t = range(0, 47);
                   t.push_back(64);
                   t.push_back(65);
                   return t;
               }()},
              {"auto takes the last quarter of 48 cores", {{"s", {D::Auto{CpuSetAuto::Background}}}}, range(88, 111)},
          });
}

// The topology is checked before the name, so even "missing" gets the topology sentence.
TEST(ResolveCpuSet, NoTopologyFailsEverySet) {
    const Sets sets{{"s", {D::List{{0}}}}, {"a", {D::Auto{CpuSetAuto::Background}}}};
    for (const char* name : {"s", "a", "missing"})
        EXPECT_EQ(resolve_cpu_set(name, sets, {}).error(), "topologia de CPU indisponível") << name;
}

// Sets s0 .. s{n-1}: each an all_except of the next, the last the list [0].
Sets chain(int n) {
    Sets sets;
    // The condition i + 1 < n stops one short, leaving the last name for the plain list that ends
    // the chain.
    for (int i = 0; i + 1 < n; ++i) sets["s" + std::to_string(i)] = {D::AllExcept{"s" + std::to_string(i + 1)}};
    sets["s" + std::to_string(n - 1)] = {D::List{{0}}};
    return sets;
}

TEST(ResolveCpuSet, ChainsAndCycles) {
    const auto m = machine(8);
    // Nine sets put s8 at depth 8, the deepest that is allowed. Each level flips the result: s8 is
    // {0}, s7 is 1 to 15, s6 is {0} again, so s0 ends at {0} and s1 at 1 to 15.
    auto nine = resolve(chain(9), m, "s0");
    ASSERT_TRUE(nine) << nine.error();
    EXPECT_EQ(*nine, Threads{0});
    EXPECT_EQ(*resolve(chain(9), m, "s1"), range(1, 15));
    // With ten sets s9 would be at depth 9. Starting from s1 brings it back to depth 8, which is
    // why the next line succeeds although the chain has no cycle in either case.
    EXPECT_EQ(resolve(chain(10), m, "s0").error(), "cpu_set s9: referência circular");
    EXPECT_TRUE(resolve(chain(10), m, "s1"));

    // Depth 9 is odd, so the error names the set that was not asked for. A set that excludes
    // itself can only name itself.
    const Sets cycle{{"a", {D::AllExcept{"b"}}}, {"b", {D::AllExcept{"a"}}}};
    EXPECT_EQ(resolve(cycle, m, "a").error(), "cpu_set b: referência circular");
    EXPECT_EQ(resolve(cycle, m, "b").error(), "cpu_set a: referência circular");
    EXPECT_EQ(resolve({{"a", {D::AllExcept{"a"}}}}, m, "a").error(), "cpu_set a: referência circular");

    // A failing target fails the outer set with its own sentence.
    EXPECT_EQ(resolve({{"s", {D::AllExcept{"x"}}}, {"x", {D::FirstCores{1000}}}}, m).error(),
              "cpu_set x cobre todas as threads — nada a restringir");
    EXPECT_EQ(resolve({{"s", {D::AllExcept{"x"}}}}, m).error(), "cpu_set x inexistente");
}

TEST(ResolveCpuSet, CoresAreGroupedByCoreIndexNotByNumbering) {
    // Two logical processors of one core need not be adjacent numbers.
    const std::vector<CpuSetRecord> m{{10, 0, 0, 0}, {11, 1, 1, 0}, {12, 2, 0, 0}, {13, 3, 1, 0}};
    EXPECT_EQ(cpu_cores_pick(m, 1, false), (Threads{0, 2}));
    EXPECT_EQ(cpu_cores_pick(m, 1, true), (Threads{1, 3}));
    // Five cores are asked for and two exist, so the count is cut down and all four threads come
    // back. The pick itself does not object to covering the machine; that refusal belongs to
    // resolve_cpu_set.
    EXPECT_EQ(cpu_cores_pick(m, 5, true), range(0, 3));
    EXPECT_TRUE(cpu_cores_pick(m, 0, true).empty());
    // The order and the repeated 1 of the first list survive, and the 9, which is not in it, has
    // no effect.
    EXPECT_EQ(cpu_set_except(Threads{3, 1, 2, 1}, Threads{2, 9}), (Threads{3, 1, 1}));
    // Threads 3 and 0 map to ids 13 and 10; the result is sorted by id, and the repeated 3 counts
    // once.
    EXPECT_EQ(cpu_set_ids(Threads{3, 0, 3}, m), (std::vector<uint32_t>{10, 13}));
}

}  // namespace
}  // namespace zt::profiles
