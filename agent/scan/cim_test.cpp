#include "agent/scan/cim.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "agent/scan/hw_test_util.h"
#include "platform/clock.h"
#include "platform/simulated/cim_sim.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace zt::scan {
namespace {

using testing::set_machine;

constexpr uint32_t kAccessDenied = 0x80041003;
// Injected where the call must not be reached at all; kAccessDenied serves the table that checks
// note texts.
constexpr uint32_t kFailed = 0x80041001;

// A machine whose DeviceGuard and Storage classes hold the given instances.
void set_cim(std::string_view guard_rows, std::string_view disk_rows) {
    // The storage namespace is spelled "ROOT" here but "root" in kStorageNamespace, so the disk
    // tests also depend on a lookup that ignores case.
    set_machine("cim", std::string(R"({"root\\Microsoft\\Windows\\DeviceGuard": {"Win32_DeviceGuard": )") +
                           std::string(guard_rows) + R"(}, "ROOT\\Microsoft\\Windows\\Storage": {"MSFT_PhysicalDisk": )" +
                           std::string(disk_rows) + "}}");
}

class CimWorker : public ::testing::Test {
protected:
    // COM security can be set once per process and the tests share one, so without this reset a
    // test would start from whatever an earlier one left behind.
    void SetUp() override { sim::reset_com_security(); }
    zt::testing::TempMachine machine_;
};

TEST(CimDiskNumber, UnsignedDecimalThatFits32Bits) {
    // The edge is 2^32: 4294967295 is the largest value that fits and 4294967296 gives nothing
    // instead of wrapping to 0. Blanks, a second sign and a bare "+" are refused, while leading
    // zeros are accepted.
    const std::pair<std::string_view, std::optional<uint32_t>> table[] = {
        {"0", 0u},          {"+1", 1u},         {"abc", std::nullopt}, {"", std::nullopt},
        {"4294967296", std::nullopt}, {"4294967295", 4294967295u}, {"+", std::nullopt}, {"-1", std::nullopt},
        {" 1", std::nullopt}, {"1 ", std::nullopt}, {"++1", std::nullopt}, {"007", 7u},
        {"99999999999999999999999", std::nullopt}};
    for (const auto& [id, want] : table) EXPECT_EQ(cim_disk_number(id), want) << '"' << id << '"';
}

TEST_F(CimWorker, ReadsTheFirstDeviceGuardInstanceAndTheUsableDiskRows) {
    set_cim(R"([{"VirtualizationBasedSecurityStatus": 2, "SecurityServicesRunning": [1, 2]},
                {"VirtualizationBasedSecurityStatus": 0, "SecurityServicesRunning": [3]}])",
            R"([{"DeviceId": "0", "HealthStatus": 0, "MediaType": 4},
                {"DeviceId": "+1", "HealthStatus": 1, "MediaType": 3},
                {"DeviceId": "abc", "HealthStatus": 5, "MediaType": 3},
                {"DeviceId": "", "HealthStatus": 5, "MediaType": 3},
                {"DeviceId": "4294967296", "HealthStatus": 5, "MediaType": 3},
                {"HealthStatus": 5},
                {"DeviceId": "1", "HealthStatus": 7, "MediaType": null}])");
    // Of the seven disk rows "0", "+1" and "1" survive. The rows with "abc", "", a number too
    // large or no DeviceId are dropped without a note, since a row that names no disk is not a
    // failure.
    const auto r = wmi_query_thread(true);
    EXPECT_EQ(r.vbs_status, 2u);
    EXPECT_EQ(r.vbs_services_running, (std::vector<uint32_t>{1, 2}));
    ASSERT_EQ(r.disks.size(), 3u);
    EXPECT_EQ(r.disks[0].disk_number, 0u);
    EXPECT_EQ(r.disks[0].health_status, 0u);
    EXPECT_EQ(r.disks[0].media_type, 4u);
    EXPECT_EQ(r.disks[1].disk_number, 1u);
    EXPECT_EQ(r.disks[1].health_status, 1u);
    // "+1" and "1" are the same disk, and both rows are kept in query order. Choosing between
    // duplicates is left to cim_merge.
    EXPECT_EQ(r.disks[2].disk_number, 1u);
    // A null property leaves just that field empty; the row itself stays.
    EXPECT_FALSE(r.disks[2].media_type);
    EXPECT_TRUE(r.notes.empty());
}

TEST_F(CimWorker, NullServicesStillTakeTheStatusAndNoInstanceLeavesBothUnknown) {
    // A null list is not a type error: the status of the same instance is still taken and the list
    // stays empty.
    set_cim(R"([{"VirtualizationBasedSecurityStatus": 1, "SecurityServicesRunning": null}])", "[]");
    auto r = wmi_query_thread(false);
    EXPECT_EQ(r.vbs_status, 1u);
    EXPECT_TRUE(r.vbs_services_running.empty());

    set_cim("[]", "[]");
    r = wmi_query_thread(false);
    EXPECT_FALSE(r.vbs_status);
    // A class without instances is an answer, not a failure, so the status is unknown and yet no
    // note appears.
    EXPECT_TRUE(r.notes.empty());
}

TEST_F(CimWorker, AnUnreadablePropertyFailsItsWholeQuery) {
    // The second instance's list holds a negative number: the first instance counts no more.
    set_cim(R"([{"VirtualizationBasedSecurityStatus": 2, "SecurityServicesRunning": [1]},
                {"VirtualizationBasedSecurityStatus": 0, "SecurityServicesRunning": [-1]}])",
            R"([{"DeviceId": "0", "HealthStatus": 0}, {"DeviceId": "1", "HealthStatus": 70000}])");
    // Both queries read good data first and then meet a bad value: -1 is not unsigned, and 70000
    // is above 65535, the most a uint16_t holds. Nothing read earlier by the failing query may
    // remain, so disk 0 is gone too.
    const auto r = wmi_query_thread(true);
    EXPECT_FALSE(r.vbs_status);
    EXPECT_TRUE(r.vbs_services_running.empty());
    EXPECT_TRUE(r.disks.empty());
    EXPECT_EQ(r.notes, (std::vector<std::string>{
                           "Win32_DeviceGuard: propriedade SecurityServicesRunning com tipo inesperado",
                           "MSFT_PhysicalDisk: propriedade HealthStatus com tipo inesperado"}));

    // The types are swapped here: a string where a number is expected, and a number where DeviceId
    // must be a string.
    set_cim(R"([{"VirtualizationBasedSecurityStatus": "2"}])", R"([{"DeviceId": 0}])");
    EXPECT_EQ(wmi_query_thread(true).notes,
              (std::vector<std::string>{
                  "Win32_DeviceGuard: propriedade VirtualizationBasedSecurityStatus com tipo inesperado",
                  "MSFT_PhysicalDisk: propriedade DeviceId com tipo inesperado"}));
}

TEST_F(CimWorker, DisksAreLeftAloneWhenNotAskedFor) {
    set_cim(R"([{"VirtualizationBasedSecurityStatus": 0}])", "[]");
    // Either failure would add a note if the storage side were touched, so the empty notes below
    // prove that neither its connection nor its query was tried.
    sim::inject_failure("cim.connect", kFailed, "Storage");
    sim::inject_failure("cim.query", kFailed, "MSFT_PhysicalDisk");
    const auto r = wmi_query_thread(false);
    EXPECT_EQ(r.vbs_status, 0u);
    EXPECT_TRUE(r.notes.empty());
}

TEST_F(CimWorker, EachFailingStepGivesItsNote) {
    set_cim(R"([{"VirtualizationBasedSecurityStatus": 2, "SecurityServicesRunning": [2]}])",
            R"([{"DeviceId": "0", "HealthStatus": 0}])");
    // The two flags tell which half of the result survives the failing step: vbs for the status,
    // disks for the rows.
    struct Case {
        const char* call;
        const char* where;
        std::vector<std::string> notes;
        bool vbs;
        bool disks;
    };
    const std::string denied = "Acesso negado (0x80041003)";
    // A failure in COM setup costs both halves but gives a single note. A failure tied to one
    // namespace or class costs only its own half, and the other query still runs.
    const Case table[] = {
        {"cim.com_init", "", {"COM: " + denied}, false, false},
        {"cim.com_security", "", {"COM: " + denied}, false, false},
        {"cim.locator", "DeviceGuard", {"namespace DeviceGuard: " + denied}, false, true},
        {"cim.connect", "DeviceGuard", {"namespace DeviceGuard: " + denied}, false, true},
        {"cim.context", "DeviceGuard", {"namespace DeviceGuard: " + denied}, false, true},
        {"cim.blanket", "DeviceGuard", {"namespace DeviceGuard: " + denied}, false, true},
        {"cim.query", "Win32_DeviceGuard", {"Win32_DeviceGuard: " + denied}, false, true},
        {"cim.next", "Win32_DeviceGuard", {"Win32_DeviceGuard: " + denied}, false, true},
        {"cim.connect", "Storage", {"namespace Storage: " + denied}, true, false},
        {"cim.query", "MSFT_PhysicalDisk", {"MSFT_PhysicalDisk: " + denied}, true, false},
        {"cim.next", "MSFT_PhysicalDisk", {"MSFT_PhysicalDisk: " + denied}, true, false},
    };
    for (const auto& c : table) {
        // Failures stay injected until cleared, so without this a case would also meet those of
        // the cases before it. The security reset lets each case go through COM setup as a first
        // scan would.
        sim::clear_failures();
        sim::reset_com_security();
        sim::inject_failure(c.call, kAccessDenied, c.where);
        const auto r = wmi_query_thread(true);
        EXPECT_EQ(r.notes, c.notes) << c.call << " " << c.where;
        EXPECT_EQ(r.vbs_status.has_value(), c.vbs) << c.call;
        EXPECT_EQ(!r.disks.empty(), c.disks) << c.call;
    }
}

TEST_F(CimWorker, AnUnknownNamespaceOrClassIsANote) {
    // The two lookups fail at different depths: the DeviceGuard namespace does not exist, while
    // Storage exists but lacks the class. Two notes also show that the first failure does not stop
    // the second query.
    set_machine("cim", R"({"root\\Microsoft\\Windows\\Storage": {"Other": []}})");
    const auto r = wmi_query_thread(true);
    EXPECT_EQ(r.notes, (std::vector<std::string>{"namespace DeviceGuard: Namespace inválido (0x8004100E)",
                                                 "MSFT_PhysicalDisk: Classe inválida (0x80041010)"}));
}

TEST_F(CimWorker, ASecondScanFindsTheSecurityAlreadySetAndGoesOn) {
    set_cim(R"([{"VirtualizationBasedSecurityStatus": 2}])", "[]");
    const auto first = wmi_query_thread(false);
    EXPECT_EQ(first.vbs_status, 2u);
    EXPECT_TRUE(first.notes.empty());
    // Security can be set once per process: the second attempt answers RPC_E_TOO_LATE.
    auto again = cim::initialize_security();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().error.code, cim::hr::rpc_too_late);
    const auto second = wmi_query_thread(false);
    EXPECT_EQ(second.vbs_status, 2u);
    EXPECT_TRUE(second.notes.empty());
}

TEST_F(CimWorker, RunsOnItsOwnThreadAndHandsTheResultBack) {
    set_cim(R"([{"VirtualizationBasedSecurityStatus": 2, "SecurityServicesRunning": [1]}])",
            R"([{"DeviceId": "1", "HealthStatus": 0}])");
    // The body writes this through a reference, which holds because it finishes before cim_run
    // returns. A body that may outlive the wait has to share ownership of what it touches, as the
    // Gate below does.
    std::thread::id worker;
    const auto r = cim_run(true, kCimWaitLimit, [&](bool q) {
        worker = std::this_thread::get_id();
        return wmi_query_thread(q);
    });
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_EQ(r.vbs_status, 2u);
    ASSERT_EQ(r.disks.size(), 1u);
}

TEST(CimRun, AWorkerThatDiesGivesOneNote) {
    // The exception must stay inside the worker: one that escaped a thread's function would end
    // the whole process.
    const auto r = cim_run(true, kCimWaitLimit, [](bool) -> CimResult { throw std::runtime_error("x"); });
    EXPECT_EQ(r.notes, (std::vector<std::string>{"thread CIM falhou"}));
    EXPECT_FALSE(r.vbs_status);
    EXPECT_TRUE(r.disks.empty());
}

TEST(CimRun, AQueryThatNeverReturnsEndsTheWaitAtTheLimit) {
    clk::FakeClock clock;
    clk::ScopedClock use(clock);
    // The stuck worker is left behind; it ends when the test lets it go.
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
    };
    // Shared ownership keeps the mutex and condition variable alive for the worker, which may
    // still be waking up after this test has returned.
    auto gate = std::make_shared<Gate>();
    const auto r = cim_run(false, std::chrono::seconds(30), [gate, &clock](bool) {
        // The two steps add up to 29 + 1 = 30 s, so the clock stands exactly at the limit, and
        // that already counts as passed.
        clock.advance(std::chrono::seconds(29));
        clock.advance(std::chrono::seconds(1));
        std::unique_lock l(gate->m);
        // The predicate covers a gate opened before the worker gets here and also spurious
        // wake-ups.
        gate->cv.wait(l, [&] { return gate->open; });
        CimResult late;
        late.vbs_status = 2;
        return late;
    });
    EXPECT_EQ(r.notes, (std::vector<std::string>{"CIM: sem resposta em 30 s"}));
    // The late result carries a status of 2; an empty status shows that it never reaches the
    // caller.
    EXPECT_FALSE(r.vbs_status);
    {
        // The flag changes under the mutex, so the worker cannot check it, find it closed and then
        // miss the notification before it sleeps.
        std::lock_guard l(gate->m);
        gate->open = true;
    }
    gate->cv.notify_all();
}

TEST(CimRun, AWorkerThatAnswersJustBeforeTheLimitIsTaken) {
    clk::FakeClock clock;
    clk::ScopedClock use(clock);
    const auto r = cim_run(false, std::chrono::seconds(30), [&clock](bool) {
        // At 29 of 30 s the limit has not passed, so the result must come through without a
        // timeout note.
        clock.advance(std::chrono::seconds(29));
        CimResult ok;
        ok.vbs_status = 0;
        return ok;
    });
    EXPECT_EQ(r.vbs_status, 0u);
    EXPECT_TRUE(r.notes.empty());
}

DiskFacts disk(uint32_t index, DiskHealth::Kind kind) {
    // The CIM fields stay empty, so a value found in them later can only have come from cim_merge.
    DiskFacts d;
    d.index = index;
    d.smart.kind = kind;
    return d;
}

TEST(CimMerge, OnlyDisksWithoutAnNvmeReadingTakeTheFirstRowOfTheirNumber) {
    SetupReport report;
    report.notes.push_back("antes");
    report.facts.disks = {disk(0, DiskHealth::Kind::Nvme), disk(1, DiskHealth::Kind::NotNvme),
                          disk(2, DiskHealth::Kind::RequiresAdmin), disk(3, DiskHealth::Kind::Unavailable)};
    CimResult r;
    r.vbs_status = 2;
    r.vbs_services_running = {2};
    // The fields follow CimDiskRow's order: health, disk number, media type. So {5, 1, 3} gives
    // disk 1 health 5 and media 3, and the later {7, 1, 4} must not replace it. The row for disk 2
    // matches but has no values to give.
    r.disks = {{0, 0, 4}, {5, 1, 3}, {7, 1, 4}, {std::nullopt, 2, std::nullopt}};
    r.notes = {"nota 1", "nota 2"};
    cim_merge(report, r, true);

    const auto& d = report.facts.disks;
    EXPECT_FALSE(d[0].cim_health);  // the NVMe reading wins over a matching row
    EXPECT_EQ(d[1].cim_health, 5u);
    EXPECT_EQ(d[1].cim_media_type, 3u);
    EXPECT_FALSE(d[2].cim_health);
    EXPECT_FALSE(d[2].cim_media_type);
    EXPECT_FALSE(d[3].cim_health);  // no row of its number
    EXPECT_EQ(report.facts.windows.vbs_status, 2u);
    EXPECT_EQ(report.facts.windows.vbs_services_running, (std::vector<uint32_t>{2}));
    // Disks 1 and 2 both have a row, yet the report gets one record, not one per disk.
    ASSERT_EQ(report.fallbacks.size(), 1u);
    EXPECT_EQ(report.fallbacks[0].event, "FALLBACK_USED");
    EXPECT_EQ(report.fallbacks[0].detection_id, "D-11");
    EXPECT_EQ(report.fallbacks[0].source, "CIM root\\Microsoft\\Windows\\Storage:MSFT_PhysicalDisk");
    EXPECT_EQ(report.fallbacks[0].reason,
              "SMART nativo indisponível (usuário padrão ou disco não-NVMe): usando HealthStatus");
    EXPECT_EQ(report.notes, (std::vector<std::string>{"antes", "nota 1", "nota 2"}));
}

TEST(CimMerge, NoMatchOrNoQueryMeansNoFallbackRecord) {
    SetupReport report;
    report.facts.disks = {disk(0, DiskHealth::Kind::Nvme), disk(1, DiskHealth::Kind::NotNvme)};
    CimResult r;
    // Neither row may count: disk 0 has its NVMe reading and disk 9 is not in the report.
    r.disks = {{0, 0, 4}, {0, 9, 4}};
    cim_merge(report, r, true);
    EXPECT_TRUE(report.fallbacks.empty());
    EXPECT_FALSE(report.facts.disks[1].cim_health);

    // This row does match disk 1, so only the false flag keeps it out.
    r.disks = {{0, 1, 4}};
    cim_merge(report, r, false);
    EXPECT_TRUE(report.fallbacks.empty());
    EXPECT_FALSE(report.facts.disks[1].cim_health);
}

}  // namespace
}  // namespace zt::scan
