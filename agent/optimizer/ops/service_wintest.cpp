// The service calls and the OEM service action against the system's service manager, on a test
// service of our own: this executable registered as a service that runs until it is told to stop.
#include "platform/services.h"

#include <gtest/gtest.h>

#include "agent/optimizer/ops/service.h"
#include "agent/optimizer/elevated/signer.h"
#include "common/json.h"
#include "platform/processes.h"
#include "platform/windows/win_util.h"
#include "tests/support/child_mode.h"

namespace zt::svc {
namespace {

// File-level because the service callbacks take no context argument; service_main fills both
// before it reports running, and on_control reads them.
SERVICE_STATUS_HANDLE g_status = nullptr;
HANDLE g_stop = nullptr;

void report(DWORD state) {
    SERVICE_STATUS st{};
    st.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    st.dwCurrentState = state;
    // Stop is accepted only while running, so no second stop control arrives once the stop is
    // pending.
    st.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    ::SetServiceStatus(g_status, &st);
}

void WINAPI on_control(DWORD control) {
    if (control == SERVICE_CONTROL_STOP) {
        // Reported before the event is set: the other way round, service_main could report stopped
        // first and this late pending state would replace it.
        report(SERVICE_STOP_PENDING);
        ::SetEvent(g_stop);
    }
}

void WINAPI service_main(DWORD, LPWSTR* argv) {
    // Created before the handler is registered, so a stop request can't find a null event. It is
    // manual-reset and starts unsignalled.
    g_stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_status = ::RegisterServiceCtrlHandlerW(argv[0], on_control);
    report(SERVICE_RUNNING);
    ::WaitForSingleObject(g_stop, 60'000);
    // Reached on the stop event or after 60 seconds, so a host whose test died still ends by
    // itself.
    report(SERVICE_STOPPED);
}

// The service's process: hands itself to the service manager.
int service_host(const std::vector<std::string>& args) {
    if (args.empty()) return 2;
    std::wstring name = win::wide(args[0]);
    // The dispatcher blocks until the service has stopped, so name outlives its use in the table;
    // the null pair ends the table.
    SERVICE_TABLE_ENTRYW table[] = {{name.data(), service_main}, {nullptr, nullptr}};
    return ::StartServiceCtrlDispatcherW(table) ? 0 : 1;
}
// The mode name must match the one SetUp writes into the service's command line.
ZT_CHILD_MODE("service-host", service_host);

class WinServices : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps parallel runs apart. Tests within one run share the name, so each
        // must have its service deleted before the next one creates it.
        name_ = "ZantorTeste" + std::to_string(proc::current_pid());
        scm_ = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE);
        if (!scm_) GTEST_SKIP() << "no service manager to create a service with: " << ::GetLastError();
        // The executable path is quoted because it may hold spaces; the service's name follows as
        // args[0] of service_host.
        const std::wstring bin = L"\"" + win::wide(proc::current_exe_path()) + L"\" --zt-child service-host " +
                                 win::wide(name_);
        service_ = ::CreateServiceW(scm_, win::wide(name_).c_str(), L"Zantor teste", SERVICE_ALL_ACCESS,
                                    SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                                    bin.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(service_) << "CreateServiceW: " << ::GetLastError();
    }
    void TearDown() override {
        // TearDown also runs after a skip or a failed creation, hence the null checks. A stop
        // refused because the service is already stopped is ignored; deletion completes once the
        // service has stopped and its handles are closed.
        if (service_) {
            SERVICE_STATUS st{};
            ::ControlService(service_, SERVICE_CONTROL_STOP, &st);
            ::DeleteService(service_);
            ::CloseServiceHandle(service_);
        }
        if (scm_) ::CloseServiceHandle(scm_);
    }
    // Goes through the calls under test, not the fixture's raw handle, and asks only for the given
    // rights.
    Handle open_ours(uint32_t access) {
        auto m = connect();
        EXPECT_TRUE(m) << m.error().text();
        auto s = open(*m, name_, access);
        EXPECT_TRUE(s) << s.error().text();
        return s ? std::move(*s) : Handle();
    }

    std::string name_;
    SC_HANDLE scm_ = nullptr;
    SC_HANDLE service_ = nullptr;
};

TEST_F(WinServices, QueryStopChangeAndStart) {
    Handle s = open_ours(access::query_config | access::query_status | access::start | access::stop |
                         access::change_config);
    const uint32_t size = config_size(s);
    ASSERT_GT(size, 36u);
    // Rounds the size up to a multiple of 8: 301 becomes 308 / 8 * 8 = 304.
    auto cfg = query_config(s, (size + 7) / 8 * 8);
    ASSERT_TRUE(cfg) << cfg.error().text();
    EXPECT_EQ(cfg->start_type, start_type::demand);
    EXPECT_EQ(cfg->service_type & kDriverTypes, 0u);
    EXPECT_NE(cfg->binary_path.find("service-host"), std::string::npos) << cfg->binary_path;
    EXPECT_EQ(cfg->display_name, "Zantor teste");
    EXPECT_EQ(*query_state(s), state::stopped);
    EXPECT_EQ(stop(s).error().code, code::service_not_active);

    ASSERT_TRUE(start(s));
    // A start request returns before the service reports running, and a stop is accepted only from
    // then on.
    EXPECT_TRUE(opt::wait_service_state(s, state::running));
    EXPECT_EQ(start(s).error().code, code::service_already_running);
    // Disabling leaves the running instance alone: the stop below still succeeds, and only the
    // next start is refused.
    ASSERT_TRUE(change_start_type(s, start_type::disabled));
    EXPECT_EQ(query_config(s, 8192)->start_type, start_type::disabled);
    ASSERT_TRUE(stop(s));
    EXPECT_TRUE(opt::wait_service_state(s, state::stopped));
    EXPECT_EQ(start(s).error().code, code::service_disabled);

    auto m = connect();
    ASSERT_TRUE(m);
    EXPECT_EQ(open(*m, "ZantorNaoExiste", access::query_config).error().code, code::service_does_not_exist);
    auto all = list(*m);
    ASSERT_TRUE(all) << all.error().text();
    bool found = false;
    // Service names ignore case, so the listed spelling may differ.
    for (const auto& e : *all) found = found || text::iequals_ascii(e.name, name_);
    EXPECT_TRUE(found);
}

// The OEM action's own calls, as the worker makes them (the test service is unsigned, so the
// signer check refuses it and validate is not used here).
TEST_F(WinServices, OemActionStopsDisablesAndPutsBack) {
    opt::OemServiceAction action;
    const opt::Target t = opt::ServiceTarget{name_};
    EXPECT_EQ(opt::to_text(opt::signer_check(name_).error()),
              "pré-condição: binário sem assinatura embutida válida — não é classificado como OEM");
    EXPECT_EQ(opt::to_text(opt::signer_check("ZantorNaoExiste").error()),
              "pré-condição: serviço \"ZantorNaoExiste\" não existe");

    // Opened without stop or change rights: the action gets only the target and must open the
    // service itself.
    Handle s = open_ours(access::start | access::query_status);
    ASSERT_TRUE(start(s));
    ASSERT_TRUE(opt::wait_service_state(s, state::running));
    auto saved = action.capture(t);
    ASSERT_TRUE(saved) << opt::to_text(saved.error());
    // Start type 3 is demand start, as SetUp created it; running is true only because of the wait
    // above.
    EXPECT_EQ(json::dump(*saved), R"({"delayed":false,"running":true,"startType":3})");
    auto want = action.desired(t, nullptr, *saved);
    ASSERT_TRUE(action.apply(t, *want));
    ASSERT_TRUE(action.verify(t, *want));
    EXPECT_EQ(*query_state(s), state::stopped);
    // Already there: nothing would change.
    EXPECT_TRUE(action.matches(*action.capture(t), *want));

    // The comparison covers running too, so the service must be up again when revert returns.
    ASSERT_TRUE(action.revert(t, *saved));
    EXPECT_TRUE(json::strict_equal(*action.capture(t), *saved)) << json::dump(*action.capture(t));

    // Automatic start with the delayed flag, where the service manager keeps that flag.
    const json::Json automatic{{"delayed", true}, {"running", false}, {"startType", 2}};
    ASSERT_TRUE(action.revert(t, automatic));
    auto now = action.capture(t);
    ASSERT_TRUE(now);
    // 2 is automatic start. Whether the service was stopped, as the state asks, is not checked
    // here.
    EXPECT_EQ((*now)["startType"], 2);
    // If the flag can't be read, only the start type is checked.
    if (delayed_auto_start(open_ours(access::query_config)).ok()) {
        EXPECT_EQ((*now)["delayed"], true);
    }
}

}  // namespace
}  // namespace zt::svc
