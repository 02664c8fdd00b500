// The Windows version, the code integrity query and the CIM worker on the system they run on.
// Wine answers the version and the COM set-up; it has no DeviceGuard or Storage namespace, which
// then shows as notes, never as a failure.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <thread>

#include "agent/scan/cim.h"
#include "agent/scan/windows_settings.h"
#include "platform/cim.h"
#include "platform/system_info.h"
#include "tests/support/under_wine.h"

namespace zt {
namespace {

TEST(WinSystemInfo, TheKernelReportsItsVersion) {
    auto v = sysinfo::os_version();
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_GE(v->major, 6u);
    EXPECT_GT(v->build, 0u);
    EXPECT_GE(v->product_type, 1u);
    EXPECT_LE(v->product_type, 3u);
    // Either the options or a negative status; both are fine, neither may crash.
    auto ci = sysinfo::code_integrity_options();
    if (!ci) {
        EXPECT_NE(ci.error().code & 0x80000000u, 0u);
    }
    std::vector<std::string> notes;
    const auto facts = scan::windows_facts_read(notes);
    EXPECT_EQ(facts.os.build, v->build);
    // The Memory Management values through the real registry: read, or one note saying why not.
    EXPECT_EQ(static_cast<bool>(facts.memory_management), facts.windows.memory_management.has_value());
    if (facts.memory_management) {
        EXPECT_TRUE(notes.empty());
    } else {
        EXPECT_EQ(notes, std::vector<std::string>{"D-32: " + facts.memory_management.error()});
    }
    std::printf("plano: %s; Memory Management: %s\n", facts.windows.power_plan_guid.value_or("-").c_str(),
                facts.memory_management ? "lido" : facts.memory_management.error().c_str());
    // A scheme read gives its GUID in the text form and a kind.
    if (facts.windows.power_plan_guid) {
        EXPECT_EQ(facts.windows.power_plan_guid->size(), 36u);
        EXPECT_TRUE(facts.windows.power_plan_kind);
    }
}

TEST(WinCim, TheWorkerCompletesAndASecondRunFindsTheSecurityAlreadySet) {
    const auto first = scan::cim_run(true);
    for (const auto& n : first.notes) std::printf("nota: %s\n", n.c_str());
    for (const auto& n : first.notes) {
        EXPECT_TRUE(n.starts_with("namespace DeviceGuard: ") || n.starts_with("Win32_DeviceGuard: ") ||
                    n.starts_with("namespace Storage: ") || n.starts_with("MSFT_PhysicalDisk: "))
            << n;
        EXPECT_NE(n.find("(0x"), std::string::npos) << n;
    }
    const auto second = scan::cim_run(true);
    EXPECT_EQ(first.notes, second.notes);
    EXPECT_EQ(first.vbs_status, second.vbs_status);

    std::thread([] {
        auto apartment = cim::Apartment::enter();
        ASSERT_TRUE(apartment) << apartment.error().text();
        auto again = cim::initialize_security();
        if (under_wine() && again) return;  // Wine's COM accepts the security more than once
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().error.code, cim::hr::rpc_too_late) << again.error().text();
    }).join();
}

}  // namespace
}  // namespace zt
