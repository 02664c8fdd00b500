#include "platform/services.h"

#include <gtest/gtest.h>

#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace zt::svc {
namespace {

using json::Json;

class SimServices : public ::testing::Test {
protected:
    void SetUp() override {
        sim::with_state([](Json& s, bool& changed) {
            s["services"] = {
                {"OemSvc",
                 {{"displayName", "OEM"}, {"type", 16}, {"startType", 2}, {"delayed", true},
                  {"binaryPath", "\"C:\\Program Files\\Oem\\oem.exe\" -k"}, {"state", 4}}},
                {"Slow", {{"type", 16}, {"startType", 3}, {"state", 4}, {"stopHangs", true}}},
                {"Pending", {{"type", 32}, {"startType", 3}, {"state", 3}}},
                {"vxio", {{"type", 1}, {"startType", 1}, {"state", 4}}},
            };
            changed = true;
        });
    }
    void admin(bool on) {
        sim::with_state([&](Json& s, bool& changed) {
            s["self"]["isAdmin"] = on;
            changed = true;
        });
    }
    Handle open_svc(std::string_view name, uint32_t access) {
        auto m = connect();
        EXPECT_TRUE(m);
        auto s = open(*m, name, access);
        EXPECT_TRUE(s) << s.error().text();
        return s ? std::move(*s) : Handle();
    }
    zt::testing::TempMachine machine;
};

TEST_F(SimServices, QueriesNeedNoAdministratorChangesDo) {
    auto m = connect();
    ASSERT_TRUE(m);
    auto q = open(*m, "oemsvc", access::query_config | access::query_status);
    ASSERT_TRUE(q) << q.error().text();
    EXPECT_EQ(q->name(), "OemSvc");
    const uint32_t size = config_size(*q);
    EXPECT_GT(size, 36u);
    auto cfg = query_config(*q, size);
    ASSERT_TRUE(cfg);
    EXPECT_EQ(cfg->start_type, start_type::automatic);
    EXPECT_EQ(cfg->service_type, 16u);
    EXPECT_EQ(cfg->binary_path, "\"C:\\Program Files\\Oem\\oem.exe\" -k");
    EXPECT_EQ(query_config(*q, 8).error().code, win_error::insufficient_buffer);
    EXPECT_EQ(*query_state(*q), state::running);
    EXPECT_EQ(*delayed_auto_start(*q), true);
    // The handle was opened without the right to stop.
    EXPECT_EQ(stop(*q).error().code, win_error::access_denied);

    EXPECT_EQ(open(*m, "OemSvc", access::stop).error().code, win_error::access_denied);
    EXPECT_EQ(open(*m, "Nenhum", access::query_config).error().code, code::service_does_not_exist);
    sim::inject_failure("svc.config_size", 1, "oemsvc", 1);
    EXPECT_EQ(config_size(*q), 0u);
}

TEST_F(SimServices, StopChangeAndStartAsWindowsAnswers) {
    admin(true);
    Handle s = open_svc("OemSvc", access::stop | access::start | access::change_config | access::query_status |
                                      access::query_config);
    ASSERT_TRUE(stop(s));
    EXPECT_EQ(*query_state(s), state::stopped);
    EXPECT_EQ(stop(s).error().code, code::service_not_active);
    ASSERT_TRUE(change_start_type(s, start_type::disabled));
    EXPECT_EQ(start(s).error().code, code::service_disabled);
    EXPECT_EQ(change_start_type(s, start_type::boot).error().code, win_error::invalid_parameter);
    ASSERT_TRUE(change_start_type(s, start_type::demand));
    ASSERT_TRUE(set_delayed_auto_start(s, false));
    EXPECT_EQ(*delayed_auto_start(s), false);
    ASSERT_TRUE(start(s));
    EXPECT_EQ(*query_state(s), state::running);
    EXPECT_EQ(start(s).error().code, code::service_already_running);

    // A service that takes its time stays pending; one left pending finishes when looked at.
    Handle slow = open_svc("Slow", access::stop | access::query_status);
    ASSERT_TRUE(stop(slow));
    EXPECT_EQ(*query_state(slow), state::stop_pending);
    EXPECT_EQ(*query_state(slow), state::stop_pending);
    EXPECT_EQ(stop(slow).error().code, code::cannot_accept_ctrl);
    Handle pending = open_svc("Pending", access::query_status);
    EXPECT_EQ(*query_state(pending), state::stop_pending);
    EXPECT_EQ(*query_state(pending), state::stopped);

    sim::inject_failure("svc.stop", 1062, "oemsvc", 1);
    EXPECT_EQ(stop(s).error().code, 1062u);
    EXPECT_EQ(*query_state(s), state::running);
}

TEST_F(SimServices, ListsEveryServiceWithItsStateAndType) {
    auto m = connect();
    ASSERT_TRUE(m);
    auto all = list(*m);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 4u);
    EXPECT_EQ((*all)[0].name, "OemSvc");
    EXPECT_EQ((*all)[0].display_name, "OEM");
    EXPECT_EQ((*all)[0].state, state::running);
    EXPECT_EQ((*all)[3].service_type & kDriverTypes, 1u);
    sim::inject_failure("svc.connect", 5, "", 1);
    EXPECT_EQ(connect().error().code, 5u);
}

}  // namespace
}  // namespace zt::svc
