#include "platform/counters.h"

#include <gtest/gtest.h>

#include "common/json.h"
#include "platform/clock.h"
#include "platform/simulated/counters_sim.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/scenario.h"
#include "tests/support/small_stack.h"
#include "tests/support/temp_machine.h"

namespace zt {
namespace {

using namespace counters;

// A query with one counter, on the machine as it is.
struct One {
    QueryHandle q = 0;
    CounterHandle c = 0;
    counters::Status added = kSuccess;
    explicit One(std::string_view path) {
        EXPECT_EQ(open_query(q), kSuccess);
        added = add_english_counter(q, path, c);
    }
    ~One() { close_query(q); }
};

TEST(SimCounters, AddingByPath) {
    testing::TempMachine m("laptop");
    One ok("\\Memory\\Modified Page List Bytes");
    EXPECT_EQ(ok.added, kSuccess);
    EXPECT_NE(ok.c, 0u);
    One gpu("\\GPU Engine(*)\\Utilization Percentage");
    EXPECT_EQ(gpu.added, kCStatusNoObject) << "the laptop fixture has no GPU counters";
    sim::set_counter("\\X\\Y", json::Json{{"addFails", kCStatusNoCounter}});
    EXPECT_EQ(One("\\X\\Y").added, kCStatusNoCounter);
    sim::inject_failure("pdh.add_counter", kInvalidData, "modified", 1);
    EXPECT_EQ(One("\\Memory\\Modified Page List Bytes").added, kInvalidData);
    sim::inject_failure("pdh.open_query", kMemoryAllocationFailure, {}, 1);
    QueryHandle q = 1;
    EXPECT_EQ(open_query(q), kMemoryAllocationFailure);
    EXPECT_EQ(q, 0u);
    EXPECT_EQ(sim::open_counter_queries(), 2u);
}

TEST(SimCounters, FormattedValuesAndRateCounters) {
    testing::TempMachine m;
    One plain("\\Paging File(_Total)\\% Usage");
    One rate("\\Processor Information(_Total)\\% Processor Utility");
    EXPECT_EQ(formatted_double(plain.c).status, kInvalidData) << "nothing collected yet";
    ASSERT_EQ(collect(plain.q), kSuccess);
    ASSERT_EQ(collect(rate.q), kSuccess);
    auto v = formatted_double(plain.c);
    EXPECT_TRUE(v.ok());
    EXPECT_DOUBLE_EQ(v.value, 7.25);
    auto r = formatted_double(rate.c);
    EXPECT_EQ(r.status, kInvalidData) << "a rate needs two samples";
    EXPECT_EQ(r.cstatus, kCStatusInvalidData);
    sim::set_counter("\\Processor Information(_Total)\\% Processor Utility", json::Json{{"value", 55.5}});
    EXPECT_FALSE(formatted_double(rate.c).ok()) << "values are taken at the collect";
    ASSERT_EQ(collect(rate.q), kSuccess);
    r = formatted_double(rate.c);
    EXPECT_TRUE(r.ok());
    EXPECT_DOUBLE_EQ(r.value, 55.5);
    sim::set_counter("\\Paging File(_Total)\\% Usage", json::Json{{"value", 9}, {"status", kCStatusInvalidData}});
    ASSERT_EQ(collect(plain.q), kSuccess);
    EXPECT_EQ(formatted_double(plain.c).cstatus, kCStatusInvalidData);
    sim::inject_failure("pdh.collect", kInvalidHandle, {}, 1);
    EXPECT_EQ(collect(plain.q), kInvalidHandle);
    sim::inject_failure("pdh.value", kInvalidData, "paging", 1);
    EXPECT_EQ(formatted_double(plain.c).status, kInvalidData);
    QueryHandle empty = 0;
    ASSERT_EQ(open_query(empty), kSuccess);
    EXPECT_EQ(collect(empty), kNoData);
    close_query(empty);
}

TEST(SimCounters, RawCountersFollowTheWallClock) {
    clk::FakeClock clock;
    clk::ScopedClock use{clock};
    testing::TempMachine m;
    One in("\\Memory\\Pages Input/sec");
    ASSERT_EQ(collect(in.q), kSuccess);
    const Raw a = raw_value(in.c);
    ASSERT_TRUE(a.ok());
    clock.advance(std::chrono::seconds(2));
    ASSERT_EQ(collect(in.q), kSuccess);
    const Raw b = raw_value(in.c);
    EXPECT_EQ(b.time_stamp - a.time_stamp, 20'000'000u);
    EXPECT_NEAR(static_cast<double>(b.first_value - a.first_value), 24, 1);
    // A new rate keeps the value continuous.
    sim::set_counter_rate("\\Memory\\Pages Input/sec", 500);
    clock.advance(std::chrono::seconds(1));
    ASSERT_EQ(collect(in.q), kSuccess);
    const Raw c = raw_value(in.c);
    EXPECT_NEAR(static_cast<double>(c.first_value - b.first_value), 500, 1);
    // Asleep, the wall clock moves: so does the counter.
    clock.machine_sleep(std::chrono::seconds(10));
    ASSERT_EQ(collect(in.q), kSuccess);
    EXPECT_EQ(raw_value(in.c).time_stamp - c.time_stamp, 100'000'000u);
}

TEST(SimCounters, ArraysAskForMoreRoomThenFill) {
    testing::TempMachine m;
    One gpu("\\GPU Engine(*)\\Utilization Percentage");
    ASSERT_EQ(gpu.added, kSuccess);
    std::vector<uint64_t> buf(4, 0);
    uint32_t bytes = 32, count = 0;
    EXPECT_EQ(formatted_array(gpu.c, buf, bytes, count), kInvalidData) << "not collected";
    ASSERT_EQ(collect(gpu.q), kSuccess);
    bytes = 32;
    ASSERT_EQ(formatted_array(gpu.c, buf, bytes, count), kMoreData);
    EXPECT_EQ(count, 6u);
    EXPECT_GT(bytes, 6u * 24);
    buf.assign(bytes / 8 + 1, 0);
    bytes = static_cast<uint32_t>(buf.size() * 8);
    ASSERT_EQ(formatted_array(gpu.c, buf, bytes, count), kSuccess);
    ArrayItems one(buf, bytes, count);
    ASSERT_EQ(one.size(), 6u);
    for (size_t i = 0; i < one.size(); ++i) EXPECT_EQ(one[i].cstatus, kCStatusInvalidData) << "one sample of a rate";
    ASSERT_EQ(collect(gpu.q), kSuccess);
    bytes = static_cast<uint32_t>(buf.size() * 8);
    ASSERT_EQ(formatted_array(gpu.c, buf, bytes, count), kSuccess);
    ArrayItems two(buf, bytes, count);
    bool found = false;
    for (size_t i = 0; i < two.size(); ++i) {
        EXPECT_TRUE(value_ok(two[i].cstatus));
        if (two[i].name == u"pid_9436_luid_0x00000000_0x0000D1A3_phys_0_eng_0_engtype_3D") {
            found = true;
            EXPECT_DOUBLE_EQ(two[i].value, 71.5);
        }
    }
    EXPECT_TRUE(found);
    // Instances come and go with the machine.
    sim::set_counter_instance("\\GPU Engine(*)\\Utilization Percentage",
                              sim::gpu_engine_instance(9436, {0, 0xD1A3}, 0, "3D"), nullptr);
    ASSERT_EQ(collect(gpu.q), kSuccess);
    bytes = static_cast<uint32_t>(buf.size() * 8);
    ASSERT_EQ(formatted_array(gpu.c, buf, bytes, count), kSuccess);
    EXPECT_EQ(count, 5u);
}

TEST(Scenario, ReadsStepsInTimeOrder) {
    auto s = sim::scenario_parse(R"({"description": "teste", "steps": [
        {"at": 30, "visible": true}, {"at": 10, "start": {"name": "cs2.exe", "pid": 7000}},
        {"at": 10, "gpu": {"pid": 7000, "value": 80}}, {"at": 0, "sleep": 5.5}]})");
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->description, "teste");
    ASSERT_EQ(s->steps.size(), 4u);
    EXPECT_EQ(s->steps[0].kind, "sleep");
    EXPECT_EQ(s->steps[1].kind, "start");
    EXPECT_EQ(s->steps[2].kind, "gpu");
    EXPECT_EQ(s->steps[3].kind, "visible");
    EXPECT_TRUE(sim::scenario_machine_step("gpu"));
    EXPECT_FALSE(sim::scenario_machine_step("visible"));
}

TEST(Scenario, RefusalsSayWhichStep) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"[]", "o cenário precisa ser um objeto com \"steps\""},
        {"{}", "o cenário precisa de uma lista \"steps\""},
        {R"({"steps": [1]})", "passo 1: precisa ser um objeto"},
        {R"({"steps": [{"visible": true}]})", "passo 1: \"at\" precisa ser um número de segundos (0 ou mais)"},
        {R"({"steps": [{"at": -1, "visible": true}]})", "passo 1: \"at\" precisa ser um número de segundos (0 ou mais)"},
        {R"({"steps": [{"at": 1}]})", "passo 1: precisa de \"at\" e de uma só ação"},
        {R"({"steps": [{"at": 1, "visible": true, "stop": true}]})", "passo 1: precisa de \"at\" e de uma só ação"},
        {R"({"steps": [{"at": 0, "stop": true}, {"at": 1, "voar": 1}]})", "passo 2: ação desconhecida \"voar\""},
        {R"({"steps": [{"at": 1, "visible": 1}]})", "passo 1: \"visible\" precisa de true ou false"},
        {R"({"steps": [{"at": 1, "start": {"pid": 4}}]})", "passo 1: \"start\" precisa de um objeto com \"name\""},
        {R"({"steps": [{"at": 1, "gpu": {"pid": -4}}]})", "passo 1: \"gpu\" precisa de um objeto com \"pid\""},
        {R"({"steps": [{"at": 1, "declaredGames": ["a", 1]}]})", "passo 1: \"declaredGames\" precisa de uma lista de textos"},
    };
    for (const auto& [text, why] : cases) {
        auto s = sim::scenario_parse(text);
        ASSERT_FALSE(s) << text;
        EXPECT_EQ(s.error(), why) << text;
    }
    auto bad = sim::scenario_parse("{\"steps\": [");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().rfind("cenário inválido: ", 0), 0u) << bad.error();
}

TEST(Scenario, HostileFilesEndQuickly) {
    testing::run_on_small_stack([] {
        EXPECT_FALSE(sim::scenario_parse(std::string(100000, '[') + std::string(100000, ']')));
        EXPECT_FALSE(sim::scenario_parse(std::string(sim::kMaxScenarioBytes + 1, ' ')));
        std::string many = "{\"steps\": [";
        for (size_t i = 0; i <= sim::kMaxScenarioSteps; ++i) many += (i ? "," : "") + std::string("{\"at\":1,\"stop\":true}");
        many += "]}";
        auto s = sim::scenario_parse(many);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error(), "passos demais no cenário (até 100000)");
    });
}

TEST(Scenario, MachineStepsChangeTheMachine) {
    testing::TempMachine m;
    auto s = sim::scenario_parse(R"({"steps": [
        {"at": 0, "start": {"name": "jogo.exe", "pid": 7000, "cpuLoad": 1.5}},
        {"at": 0, "gpu": {"pid": 7000, "value": 80, "eng": 2}},
        {"at": 0, "counter": {"path": "\\Paging File(_Total)\\% Usage", "value": 40}},
        {"at": 0, "memory": {"commitTotal": 1000}},
        {"at": 0, "process": {"pid": 7000, "privateBytes": 5}},
        {"at": 0, "end": 7000},
        {"at": 0, "end": 7000}]})");
    ASSERT_TRUE(s) << s.error();
    const std::pair<uint32_t, uint32_t> luid{0, 0xD1A3};
    for (size_t i = 0; i + 1 < s->steps.size(); ++i) {
        auto r = sim::scenario_apply(s->steps[i], luid);
        EXPECT_TRUE(r) << i << ": " << (r ? "" : r.error());
        if (i == 4) {
            const auto st = sim::read_state();
            bool seen = false;
            for (const auto& p : st["processes"]) seen = seen || (p["pid"] == 7000 && p["privateBytes"] == 5);
            EXPECT_TRUE(seen);
        }
    }
    auto again = sim::scenario_apply(s->steps.back(), luid);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "end: nenhum processo com o pid 7000");
    const auto st = sim::read_state();
    EXPECT_EQ(st["counters"]["\\Paging File(_Total)\\% Usage"]["value"], 40);
    EXPECT_EQ(st["memory"]["commitTotal"], 1000);
    EXPECT_EQ(st["counters"]["\\GPU Engine(*)\\Utilization Percentage"]["instances"]
                ["pid_7000_luid_0x00000000_0x0000D1A3_phys_0_eng_2_engtype_3D"],
              80);
}

}  // namespace
}  // namespace zt
