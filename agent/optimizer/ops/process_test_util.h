// Test helpers for the process actions: a fresh simulated machine per test, targets built from
// its process table, and a check that no process handle outlives the test.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "agent/optimizer/core/action_registry.h"
#include "agent/optimizer/ops/cpu_sets.h"
#include "agent/optimizer/ops/ecoqos.h"
#include "agent/optimizer/ops/memory_priority.h"
#include "agent/optimizer/ops/process.h"
#include "agent/optimizer/ops/working_set_trim.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/process_table.h"
#include "tests/support/temp_machine.h"

namespace zt::opt::testing {

inline constexpr uint32_t kSlack = 5980;
inline constexpr uint32_t kOneDrive = 5236;
inline constexpr uint32_t kGame = 9436;

// The machine's current record of pid (defaults filled); an empty object when it is gone.
inline Json process_record(uint32_t pid) {
    auto p = sim::find_process(pid);
    return p ? *p : Json::object();
}

// A target naming the process as the scanner would.
inline Target target_of(uint32_t pid) {
    const Json p = process_record(pid);
    return ProcessTarget{pid, p.value("name", std::string()), p.value("createTime", int64_t{0})};
}

inline std::string text_of(const OptError& e) { return to_text(e); }

template <class R>
std::string error_text(const R& r) {
    return r ? std::string("(sucesso)") : to_text(r.error());
}

// The five process actions, in the table's order.
inline ActionList process_actions() {
    ActionList out;
    out.push_back(std::make_unique<PriorityAction>());
    out.push_back(std::make_unique<EcoQosAction>());
    out.push_back(std::make_unique<CpuSetAction>());
    out.push_back(std::make_unique<MemoryPriorityAction>());
    out.push_back(std::make_unique<WorkingSetTrimAction>());
    return out;
}

struct ProcessActionTest : ::testing::Test {
    zt::testing::TempMachine machine;
    ActionList actions = process_actions();
    size_t handles_before = sim::open_process_handles();

    void TearDown() override { EXPECT_EQ(sim::open_process_handles(), handles_before) << "handle left open"; }

    const Action& action(std::string_view id) const {
        auto a = find_action(actions, id);
        if (!a) throw std::runtime_error(to_text(a.error()));
        return **a;
    }
};

}  // namespace zt::opt::testing
