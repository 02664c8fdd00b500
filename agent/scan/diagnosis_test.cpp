/*
 * Checks the diagnosis text character by character, since users paste it as it stands. The first
 * tests build reports by hand from empty sections, covering a null report, the row limit, the dots
 * and the choice of alerts. The last one runs a whole scan on fixture machines under a fixed clock
 * and compares the result with stored files, so a change in the scan's own wording shows up there
 * too.
 */
#include "agent/scan/diagnosis.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "agent/scan/scan.h"
#include "platform/clock.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace zt::scan {
namespace {

const char* kHeader = "*Zantor 0.24.8* \u00B7 diagnóstico\n";

// Gives sections with a title and no rows, in kSections order. The index is cast to SectionId, so
// this relies on the two sharing their numbering.
SetupReport seven_sections() {
    SetupReport r;
    for (size_t i = 0; i < kSections.size(); ++i) r.sections.push_back(make_section(static_cast<SectionId>(i)));
    return r;
}

TEST(Diagnosis, BeforeTheFirstScanOnlyTheHeaderAndTheWaitingLine) {
    EXPECT_EQ(diagnosis_text(nullptr, "0.24.8"), std::string(kHeader) + "Scan ainda não terminou.\n");
}

TEST(Diagnosis, SectionsRowsAndAlerts) {
    SetupReport r = seven_sections();
    // Twelve rows go in, but the expected text holds Linha 1 to Linha 8: the limit keeps the first
    // rows in insertion order.
    for (int i = 1; i <= 12; ++i) section_push_item(r.sections[0], "Linha " + std::to_string(i), "v", Severity::Ok);
    auto& gpu = r.sections[1];
    section_push_item(gpu, "Desconhecida", "?", Severity::Unknown);
    section_push_item(gpu, "Informativa", "i", Severity::Info);
    section_push_item(gpu, "Aviso", "w", Severity::Warning);
    section_push_item(gpu, "Crítica", "c", Severity::Critical);
    // Asterisks, angle brackets, a backslash and quotes must come out unescaped, though the text
    // around them uses asterisks for its headings.
    section_push_item(gpu, "Texto *cru* <b>", "a\\\"b\"", Severity::Ok);
    // Of these findings the two warnings and the critical one pass, giving the 3 in the heading. A
    // number in the last field does not keep a finding out.
    r.findings = {
        {"R-BIOS-AGE", Severity::Info, "BIOS antiga", "d", {}, {}},
        {"R-DISK-FULL", Severity::Warning, "Disco quase cheio", "d", {}, {}},
        {"R-SEC-TWEAKPACK", Severity::Critical, "Pacote de tweaks", "d", {}, 1772694489},
        {"R-X", Severity::Warning, "Silenciado mas listado", "d", {}, 1772694489},
        {"R-Y", Severity::Unknown, "Desconhecido não entra", "d", {}, {}},
    };
    const std::string text = diagnosis_text(&r, "0.24.8");
    std::string expected = kHeader;
    expected += "\n*Processador*\n";
    for (int i = 1; i <= 8; ++i) expected += "\U0001F7E2 Linha " + std::to_string(i) + ": v\n";
    expected += "\n*Placa de vídeo*\n"
                "\u26AA Desconhecida: ?\n"
                "\u26AA Informativa: i\n"
                "\U0001F7E1 Aviso: w\n"
                "\U0001F534 Crítica: c\n"
                "\U0001F7E2 Texto *cru* <b>: a\\\"b\"\n"
                "\n*Memória*\n"
                "\n*Armazenamento*\n"
                "\n*Placa-mãe e BIOS*\n"
                "\n*Windows*\n"
                "\n*Monitores*\n"
                "\n*Alertas do Scan (3)*\n"
                "\U0001F7E1 Disco quase cheio\n"
                "\U0001F534 Pacote de tweaks\n"
                "\U0001F7E1 Silenciado mas listado\n";
    EXPECT_EQ(text, expected);
}

TEST(Diagnosis, WithoutWarningsTheTextEndsWithTheAlertsHeading) {
    SetupReport r = seven_sections();
    r.findings = {{"R-BIOS-AGE", Severity::Info, "BIOS antiga", "d", {}, {}}};
    const std::string text = diagnosis_text(&r, "1.2.3");
    // rfind with start position 0 can match at the beginning alone, so this is a starts-with
    // check.
    EXPECT_EQ(text.rfind("*Zantor 1.2.3* \u00B7 diagnóstico\n", 0), 0u);
    const std::string tail = "\n*Monitores*\n\n*Alertas do Scan (0)*\n";
    // Must stop the test when the text is too short, otherwise the subtraction below would wrap
    // around as size_t.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

// Binary mode keeps line ends as stored, so the comparison is byte for byte. A file that cannot be
// opened reads as empty and fails against any text.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The text of a whole scan of each fixture machine, against its golden copy (ZT_WRITE_GOLDEN=1
// writes them anew after a deliberate change of the report).
TEST(Diagnosis, FixtureMachinesGolden) {
    for (const char* fixture : {"gaming-pc", "hybrid-intel", "laptop"}) {
        SCOPED_TRACE(fixture);
        zt::testing::TempMachine machine(fixture);
        clk::FakeClock clock(clk::SysTime(std::chrono::seconds(1772694489)));  // 2026-03-05T07:08:09Z
        // Has to be in place before setup_scan, so that values that depend on the current time
        // come out the same on every run.
        clk::ScopedClock use(clock);
        const auto report = setup_scan();
        const std::string text = diagnosis_text(&report, "0.24.8");
        const auto path = sim::fixtures_dir() + "/reports/" + fixture + ".diagnostico.txt";
        // The temporary stream closes at the end of this statement, so the comparison below
        // already reads the new file and passes in a writing run.
        if (std::getenv("ZT_WRITE_GOLDEN")) std::ofstream(path, std::ios::binary) << text;
        EXPECT_EQ(text, read_text(path));
    }
}

}  // namespace
}  // namespace zt::scan
