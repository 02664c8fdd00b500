/*
 * Tests how a scan is put together, using hand-made steps in place of real probes, along with the
 * status rule for section rows and the calendar helpers. A scan test takes quiet_steps(), fills
 * the slots it studies with small lambdas, and inspects the report that setup_scan returns. The
 * lambdas record into locals captured by reference, which works because the scan calls them before
 * it returns. A fake clock is installed first, so time moves only when a test advances it.
 */
#include "agent/scan/scan.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/calendar.h"
#include "platform/clock.h"

namespace zt::scan {
namespace {

using namespace std::chrono;

clk::SysTime at(int64_t unix_seconds) { return clk::SysTime(seconds(unix_seconds)); }

// Leaves the probes and builders empty, so a test sees only the effects of the steps it adds. The
// catalogue is the regular one, which keeps a load error out of the notes and lets a test check
// the catalogue version.
ScanSteps quiet_steps() {
    ScanSteps s;
    s.catalog_load = [] { return hw_catalog_load(); };
    return s;
}

TEST(SectionPushItem, RaisesTheSectionToItsGreatestRowStatus) {
    using S = Severity;
    // Together the cases fix the ranking Ok, Unknown, Info, Warning, Critical from lowest to
    // highest. The Info and Unknown pair appears in both orders to show that a later, lower row
    // does not pull the status back down.
    struct Case {
        const char* name;
        std::vector<S> rows;
        S expected;
    } cases[] = {
        {"no row", {}, S::Ok},
        {"all ok", {S::Ok, S::Ok}, S::Ok},
        {"unknown above ok", {S::Ok, S::Unknown, S::Ok}, S::Unknown},
        {"info above unknown", {S::Unknown, S::Info}, S::Info},
        {"info before unknown", {S::Info, S::Unknown}, S::Info},
        {"critical wins", {S::Warning, S::Critical, S::Info}, S::Critical},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = make_section(SectionId::Memory);
        int n = 0;
        // Each row stores its own running number as its value, so the loop below can detect a row
        // that was moved or lost.
        for (auto r : c.rows) section_push_item(s, "linha", std::to_string(n++), r);
        EXPECT_EQ(s.status, c.expected);
        ASSERT_EQ(s.items.size(), c.rows.size());
        for (size_t i = 0; i < c.rows.size(); ++i) EXPECT_EQ(s.items[i].value, std::to_string(i));  // order kept
    }
}

TEST(SectionPushItem, BothFormsKeepLabelValueSourceAndNote) {
    auto s = make_section(SectionId::Cpu);
    std::string built = "8 / 16";
    // The first call hands over a std::string by move and the second passes a string_view, so both
    // ways of giving the value are covered. Only the second has a note, and the first must leave
    // it absent.
    section_push_item(s, "Núcleos / threads", std::move(built), Severity::Ok, "D-01");
    section_push_item(s, "Catálogo NORVALE", std::string_view("CPU fora do cpu_db"), Severity::Unknown, "cpu_db",
                      std::string("Limites oficiais de memória e lanes não podem ser verificados."));
    ASSERT_EQ(s.items.size(), 2u);
    EXPECT_EQ(s.items[0].value, "8 / 16");
    EXPECT_EQ(s.items[0].source, "D-01");
    EXPECT_FALSE(s.items[0].note);
    EXPECT_EQ(s.items[1].label, "Catálogo NORVALE");
    EXPECT_EQ(s.items[1].note, "Limites oficiais de memória e lanes não podem ser verificados.");
}

TEST(SetupScan, AlwaysSevenSectionsInOrderEvenWithoutProbes) {
    clk::FakeClock clock;
    clk::ScopedClock use(clock);
    const auto r = setup_scan(quiet_steps());
    const char* ids[] = {"cpu", "gpu", "memory", "storage", "board", "windows", "displays"};
    const char* titles[] = {"Processador", "Placa de vídeo", "Memória", "Armazenamento",
                            "Placa-mãe e BIOS", "Windows", "Monitores"};
    ASSERT_EQ(r.sections.size(), 7u);
    // With no builders each section must still be there with its own id and title, since readers
    // pick sections by position.
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(r.sections[i].id, ids[i]);
        EXPECT_EQ(r.sections[i].title, titles[i]);
        EXPECT_EQ(r.sections[i].status, Severity::Ok);
        EXPECT_TRUE(r.sections[i].items.empty());
    }
    EXPECT_EQ(r.schema, "pravik.setup-report/1");
    EXPECT_EQ(r.overall, Severity::Ok);
    EXPECT_EQ(r.facts.catalog_version, "2026.11.06-pil");
    EXPECT_TRUE(r.notes.empty());
}

TEST(SetupScan, StartTimeGivesCollectedAtAndToday) {
    // The first case worked through: 1772694489 is 20517 whole days of 86400 seconds plus 25689
    // seconds, and 25689 seconds is 07:08:09. The last case, 951782400, is exactly 11016 days and
    // falls on the leap day of 2000.
    struct Case {
        int64_t unix;
        const char* collected;
        int64_t today;
    } cases[] = {
        {1772694489, "2026-03-05T07:08:09Z", 20517},
        {0, "1970-01-01T00:00:00Z", 0},
        {-86400 * 3, "1970-01-01T00:00:00Z", 0},  // before 1970 counts as 0
        {951782400, "2000-02-29T00:00:00Z", 11016},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.collected);
        clk::FakeClock clock(at(c.unix));
        clk::ScopedClock use(clock);
        auto steps = quiet_steps();
        // -1 is not expected by any case, so a probe that never ran would fail the comparison.
        int64_t seen = -1;
        // today belongs to ScanRun and is not part of the returned report, so a probe has to read
        // it during the scan.
        steps.firmware_probe = [&](ScanRun& run) { seen = run.today; };
        const auto r = setup_scan(steps);
        EXPECT_EQ(r.collected_at, c.collected);
        EXPECT_EQ(seen, c.today);
    }
}

TEST(SetupScan, ElapsedIsTheMonotonicTimeOfTheWholeScanInWholeMilliseconds) {
    clk::FakeClock clock;
    clk::ScopedClock use(clock);
    auto steps = quiet_steps();
    // 1234999 microseconds here and 1000 milliseconds in the extra findings make 2234.999 ms. The
    // expected 2234 shows that the fraction is cut off, not rounded up to 2235, and that the end
    // time is taken after the last step.
    steps.disk_probe = [&](ScanRun&) { clock.advance(microseconds(1'234'999)); };
    steps.findings_extra = [&](ScanRun&) {
        clock.advance(milliseconds(1000));
        return std::vector<Finding>{};
    };
    EXPECT_EQ(setup_scan(steps).elapsed_ms, 2234u);
}

TEST(SetupScan, ProbesRunInTheirOrderAndSectionsAfterThem) {
    clk::FakeClock clock;
    clk::ScopedClock use(clock);
    std::vector<std::string> order;
    auto steps = quiet_steps();
    // n is captured by value because it is a parameter of the outer lambda and is gone once that
    // returns. order outlives the scan and can be captured by reference.
    auto probe = [&](const char* n) { return [&order, n](ScanRun&) { order.push_back(n); }; };
    auto build = [&](const char* n, SectionId id) {
        return [&order, n, id](ScanRun&) {
            order.push_back(n);
            return make_section(id);
        };
    };
    steps.cpu_probe = probe("cpu");
    steps.gpu_probe = probe("gpu");
    steps.firmware_probe = probe("firmware");
    steps.disk_probe = probe("disks");
    steps.windows_probe = probe("windows");
    steps.display_probe = probe("displays");
    steps.cim = probe("cim");
    steps.cpu_section = build("s-cpu", SectionId::Cpu);
    steps.gpu_section = build("s-gpu", SectionId::Gpu);
    steps.memory_section = build("s-memory", SectionId::Memory);
    steps.storage_section = build("s-storage", SectionId::Storage);
    steps.board_section = build("s-board", SectionId::Board);
    steps.windows_section = build("s-windows", SectionId::Windows);
    steps.displays_section = build("s-displays", SectionId::Displays);
    steps.findings_extra = [&](ScanRun&) {
        order.push_back("extra");
        return std::vector<Finding>{};
    };
    (void)setup_scan(steps);
    EXPECT_EQ(order, (std::vector<std::string>{"cpu", "gpu", "firmware", "disks", "windows", "displays", "cim", "s-cpu",
                                               "s-gpu", "s-memory", "s-storage", "s-board", "s-windows", "s-displays",
                                               "extra"}));
}

TEST(SetupScan, OverallFollowsSectionsNotFindings) {
    clk::FakeClock clock;
    clk::ScopedClock use(clock);
    auto steps = quiet_steps();
    // A warning finding beside rows that are all "ok" leaves the section "ok".
    steps.memory_section = [](ScanRun& run) {
        auto s = make_section(SectionId::Memory);
        section_push_item(s, "Total", "32 GB DDR5", Severity::Ok, "D-09");
        run.report.findings.push_back({"R-MEM-SINGLE-CHANNEL", Severity::Warning, "t", "d", {}, {}});
        return s;
    };
    // Even a Critical finding leaves the overall status at Ok, because that status is worked out
    // from the sections alone.
    steps.findings_extra = [](ScanRun&) {
        return std::vector<Finding>{{"R-DISK-FULL", Severity::Critical, "t", "d", {}, {}}};
    };
    auto r = setup_scan(steps);
    EXPECT_EQ(r.sections[2].status, Severity::Ok);
    EXPECT_EQ(r.overall, Severity::Ok);
    ASSERT_EQ(r.findings.size(), 2u);
    EXPECT_EQ(r.findings[0].rule_id, "R-MEM-SINGLE-CHANNEL");  // sections' findings first
    EXPECT_EQ(r.findings[1].rule_id, "R-DISK-FULL");

    // The same steps are run again with one more builder. Each scan starts from a new ScanRun, so
    // nothing carries over from the first report, and the Critical row raises its section and with
    // it the overall status.
    steps.board_section = [](ScanRun&) {
        auto s = make_section(SectionId::Board);
        section_push_item(s, "BIOS", "x", Severity::Critical);
        return s;
    };
    r = setup_scan(steps);
    EXPECT_EQ(r.overall, Severity::Critical);
}

TEST(SetupScan, AMissingCatalogueIsTheFirstNoteAndTheReportIsOtherwiseComplete) {
    clk::FakeClock clock;
    clk::ScopedClock use(clock);
    auto steps = quiet_steps();
    // An empty object is not a valid catalogue, so parsing it gives the error this test needs
    // without touching any file.
    steps.catalog_load = [] { return hw_catalog_parse("{}"); };
    // Starts as true, so the test fails if the probe never runs.
    bool had_catalog = true;
    steps.cpu_probe = [&](ScanRun& run) {
        had_catalog = run.cat() != nullptr;
        run.note("segunda nota");
    };
    const auto r = setup_scan(steps);
    ASSERT_EQ(r.notes.size(), 2u);
    // Only the start of the note is fixed. The rest is the parser's own wording and may change.
    EXPECT_EQ(r.notes[0].rfind("hw_db.json inválido: ", 0), 0u) << r.notes[0];
    EXPECT_EQ(r.notes[1], "segunda nota");
    EXPECT_FALSE(had_catalog);
    EXPECT_FALSE(r.facts.catalog_version);
    EXPECT_EQ(r.sections.size(), 7u);
}

TEST(SetupScan, AFailingStepBecomesANoteNeverAFailedScan) {
    clk::FakeClock clock;
    clk::ScopedClock use(clock);
    auto steps = quiet_steps();
    steps.gpu_probe = [](ScanRun&) { throw std::runtime_error("DXGI sumiu"); };
    steps.display_probe = [](ScanRun& run) { run.report.facts.displays.push_back({"Monitor 1", 1920, 1080, 60, {}, {}, {}}); };
    // The return type is written out because the body has no return statement and would otherwise
    // be deduced as void, which does not fit the Section type.
    steps.storage_section = [](ScanRun&) -> ReportSection {
        auto s = make_section(SectionId::Storage);
        section_push_item(s, "Disco 0", "meio feito", Severity::Warning);
        throw std::runtime_error("índice fora");
    };
    // An int is not a std::exception, so it reaches the catch-all handler and its note has no text
    // in brackets.
    steps.findings_extra = [](ScanRun&) -> std::vector<Finding> { throw 7; };
    const auto r = setup_scan(steps);
    // Notes appear in the order the steps ran: probe, then section, then extra findings. The
    // section's note uses its displayed title, not its id.
    EXPECT_EQ(r.notes, (std::vector<std::string>{"placa de vídeo: falha inesperada (DXGI sumiu)",
                                                 "seção Armazenamento: falha inesperada (índice fora)",
                                                 "achados extras: falha inesperada"}));
    ASSERT_EQ(r.sections.size(), 7u);
    EXPECT_EQ(r.sections[3].id, "storage");
    EXPECT_TRUE(r.sections[3].items.empty());  // a half-built section is not kept
    EXPECT_EQ(r.facts.displays.size(), 1u);    // later probes still ran
}

TEST(SetupScan, ASectionBuilderCannotMoveOrRenameItsSection) {
    clk::FakeClock clock;
    clk::ScopedClock use(clock);
    auto steps = quiet_steps();
    steps.gpu_section = [](ScanRun&) {
        // Returns a section made for another slot on purpose. The report must put the gpu id and
        // title on it but keep its row and its Info status.
        auto s = make_section(SectionId::Displays);
        section_push_item(s, "Modelo", "RTX", Severity::Info);
        return s;
    };
    const auto r = setup_scan(steps);
    EXPECT_EQ(r.sections[1].id, "gpu");
    EXPECT_EQ(r.sections[1].title, "Placa de vídeo");
    EXPECT_EQ(r.sections[1].status, Severity::Info);
    EXPECT_EQ(r.sections[6].id, "displays");
}

TEST(ReportCalendar, FiletimeAndDayNumbers) {
    // A FILETIME counts 100 ns ticks from 1601-01-01, and 116444736000000000 of them reach
    // 1970-01-01. Earlier values, down to one tick before, give 0 and do not wrap.
    EXPECT_EQ(unix_seconds_from_filetime(116444736000000000), 0u);
    EXPECT_EQ(unix_seconds_from_filetime(116444735999999999), 0u);
    EXPECT_EQ(unix_seconds_from_filetime(0), 0u);
    // The added ticks are 1772694489.9999999 seconds, so the last partial second must be dropped.
    EXPECT_EQ(unix_seconds_from_filetime(116444736000000000 + 17726944899999999), 1772694489u);
    // This is the last second with a four-digit year. One second later the year simply grows to
    // five digits.
    EXPECT_EQ(utc_timestamp(253402300799), "9999-12-31T23:59:59Z");
    EXPECT_EQ(utc_timestamp(253402300800), "10000-01-01T00:00:00Z");
    EXPECT_EQ(cal::days_from_civil(2025, 1, 1), 20089);
    EXPECT_EQ(cal::days_from_civil(2023, 12, 15), 19706);
    EXPECT_EQ(cal::days_from_civil(1969, 12, 31), -1);
    // A year too large for the day arithmetic gives no value instead of an overflowed one.
    EXPECT_FALSE(cal::days_from_civil(INT64_MAX, 3, 1));
    // Converts day to date and back. The days include the one before 1970, the leap day 2000-02-29
    // (11016) and 10000-01-01 (2932897).
    for (int64_t d : {-719468ll, -1ll, 0ll, 11016ll, 20517ll, 2932897ll}) {
        const auto c = cal::civil_from_days(d);
        EXPECT_EQ(cal::days_from_civil(c.year, c.month, c.day), d);
    }
}

}  // namespace
}  // namespace zt::scan
