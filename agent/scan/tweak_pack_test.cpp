// Row "Pacote de tweaks (Memory Management)" of the Windows section and the finding R-SEC-TWEAKPACK.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "agent/base/data_dir.h"
#include "agent/scan/hw_test_util.h"
#include "agent/scan/silence.h"
#include "agent/scan/windows_settings.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "tests/support/temp_machine.h"

namespace zt::scan {
namespace {

using testing::item;
using opt::MmSnapshot;
using opt::MmValue;

constexpr std::string_view kRow = "Pacote de tweaks (Memory Management)";
// The fake clock starts at this second, and the silence entries below are written as offsets from
// it.
constexpr uint64_t kPackNow = 1'800'000'000;

// Type 4 is REG_DWORD, with the data low byte first: 3 becomes 03 00 00 00.
MmValue dword(uint32_t v) {
    return {4, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}};
}
// Type 11 is REG_QWORD: the same order over eight bytes, so that one number can be tested in both
// widths.
MmValue qword(uint64_t v) {
    MmValue out{11, {}};
    for (int i = 0; i < 8; ++i) out.data.push_back(uint8_t(v >> (8 * i)));
    return out;
}

// The five values in their fixed order; absent ones stay absent.
MmSnapshot mm(MmValue fso, MmValue mask, MmValue lsc = {}, MmValue dpe = {}, MmValue cpf = {}) {
    // Only the position tells the values apart: FeatureSettingsOverride, its mask,
    // LargeSystemCache, DisablePagingExecutive, ClearPageFileAtShutdown. Thus mm({}, {}, dword(1))
    // sets LargeSystemCache alone.
    MmSnapshot s;
    s.values = {fso, mask, lsc, dpe, cpf};
    return s;
}

CpuFacts cpu(std::string vendor) {
    CpuFacts c;
    c.vendor = std::move(vendor);
    return c;
}

// These fragments carry no final period, because they are joined with "; " or followed by a text
// that brings its own.
const std::string kBoth =
    "mitigações Spectre v2 (BTI, CVE-2017-5715) e Meltdown (KVA shadow, CVE-2017-5754) desligadas";
const std::string kSpectre = "mitigação Spectre v2 (BTI, CVE-2017-5715) desligada";
const std::string kMeltdown = "mitigação Meltdown (KVA shadow, CVE-2017-5754) desligada";
const std::string kMeltdownAmd = "mitigação Meltdown (KVA shadow) desligada — CPU AMD não é afetada por Meltdown";
// The short ending belongs to the row's note, and kFixDetail is its longer counterpart in the
// finding. Both open with the period that closes the list of effects.
const std::string kFixNote = ". Correção A-SEC-TWEAKPACK-REVERT (admin, exige reiniciar).";
const std::string kFixDetail =
    ". A correção apaga o override 3/3 (se houver) e zera só os valores diferentes de 0, com snapshot para desfazer. "
    "Reativa proteções contra Spectre/Meltdown; custo típico < 2% em jogos. Exige reiniciar o Windows.";
const std::string kCritical = "Mitigações de CPU desligadas (Spectre/Meltdown)";
const std::string kPackTitle = "Valores de pacote de otimização em Memory Management";

// The paragraph expected when the pair has an effect but is not 3/3. It opens with a blank because
// it follows a finished sentence, either the effect with its period or the fix text.
std::string outside(uint64_t fso, uint64_t mask) {
    return fmt::format(
        " FeatureSettingsOverride = {}, Mask = {}: fora da assinatura 3/3 dos pacotes de tweaks, o app não altera "
        "(A-M-15). Bit 0x1 = Spectre v2 desligada; bit 0x2 = Meltdown desligada; os demais bits habilitam proteções. "
        "Se ninguém configurou isto de propósito, crie um ponto de restauração e apague os dois valores.",
        fso, mask);
}

class TweakPack : public ::testing::Test {
protected:
    zt::testing::TempMachine machine_;
    // Declared before use_, which refers to it: members are destroyed in reverse order, so the
    // override ends while the clock still exists.
    clk::FakeClock clock_{clk::SysTime(std::chrono::seconds(kPackNow))};
    clk::ScopedClock use_{clock_};

    // Takes the raw file text, so that malformed content can be stored as easily as a valid entry.
    // The directory has to exist before the file is written.
    void write_silence(std::string_view text) {
        ASSERT_TRUE(fs::create_dirs(data_subdir("state")));
        ASSERT_TRUE(fs::write_file(silence_path(), text));
    }
    // Keeps the Windows version and the remaining facts fixed, so that a difference between cases
    // comes from the values, the edition, the processor or the silence file. Findings come back
    // through the reference.
    ReportSection section(const Result<MmSnapshot>& values, std::vector<Finding>& findings, bool workstation = true,
                          const CpuFacts& c = cpu("GenuineIntel")) {
        const OsFacts os = os_facts_from({10, 0, 22631, 1}, "Professional", "23H2", 1u);
        return windows_section(os, WindowsFacts{}, c, values, workstation, findings);
    }
};

TEST_F(TweakPack, TheEffectTable) {
    // A case without a note expects no finding either, so its title, detail and recommendations
    // stay empty and are not compared.
    struct Case {
        const char* why;
        MmSnapshot values;
        bool workstation;
        const char* vendor;
        std::string value;  // row 10
        Severity status;
        std::optional<std::string> note;  // no finding when absent
        std::string title;
        std::string detail;
        std::vector<std::string> recommended;
    };
    // The effect comes from the override's bits that the mask lets through: 3 with mask 2 leaves
    // bit 0x2, Meltdown alone. Spectre v2 off is critical, while Meltdown alone is a warning on
    // Intel and only information on AMD. Override and mask count as one value in the row, so 1/3
    // with LargeSystemCache 1 shows 2. The revert is recommended for 3/3 or for another value at
    // 1, and A-M-15 for a pair outside 3/3; both appear when both apply.
    const Case table[] = {
        {"the 3/3 signature", mm(dword(3), dword(3)), true, "GenuineIntel", "1 valor(es) fora do padrão",
         Severity::Critical, kBoth + kFixNote, kCritical, kBoth + kFixDetail, {"A-SEC-TWEAKPACK-REVERT"}},
        {"1/3: Spectre v2 alone, outside the signature and nothing the fix would change", mm(dword(1), dword(3)),
         true, "GenuineIntel", "1 valor(es) fora do padrão", Severity::Critical, kSpectre + "." + outside(1, 3),
         kCritical, kSpectre + "." + outside(1, 3), {"A-M-15"}},
        {"1/3 with LargeSystemCache 1", mm(dword(1), dword(3), dword(1)), true, "GenuineIntel",
         "2 valor(es) fora do padrão", Severity::Critical,
         kSpectre + "; LargeSystemCache = 1 em Windows cliente" + kFixNote + outside(1, 3), kCritical,
         kSpectre + "; LargeSystemCache = 1 em Windows cliente" + kFixDetail + outside(1, 3),
         {"A-SEC-TWEAKPACK-REVERT", "A-M-15"}},
        {"2/3 on an AMD processor", mm(dword(2), dword(3)), true, "AuthenticAMD", "1 valor(es) fora do padrão",
         Severity::Info, kMeltdownAmd + "." + outside(2, 3), kPackTitle, kMeltdownAmd + "." + outside(2, 3),
         {"A-M-15"}},
        {"2/3 on an Intel processor", mm(dword(2), dword(3)), true, "GenuineIntel", "1 valor(es) fora do padrão",
         Severity::Warning, kMeltdown + "." + outside(2, 3), kPackTitle, kMeltdown + "." + outside(2, 3), {"A-M-15"}},
        {"the mask keeps bit 0x1 out", mm(dword(3), dword(2)), true, "GenuineIntel", "1 valor(es) fora do padrão",
         Severity::Warning, kMeltdown + "." + outside(3, 2), kPackTitle, kMeltdown + "." + outside(3, 2), {"A-M-15"}},
        {"the pair as REG_QWORD", mm(qword(3), qword(3)), true, "GenuineIntel", "1 valor(es) fora do padrão",
         Severity::Critical, kBoth + kFixNote, kCritical, kBoth + kFixDetail, {"A-SEC-TWEAKPACK-REVERT"}},
        {"paging values at 1", mm({}, {}, dword(0), dword(1), dword(1)), true, "GenuineIntel",
         "2 valor(es) fora do padrão", Severity::Info,
         "DisablePagingExecutive = 1; ClearPageFileAtShutdown = 1" + kFixNote, kPackTitle,
         "DisablePagingExecutive = 1; ClearPageFileAtShutdown = 1" + kFixDetail, {"A-SEC-TWEAKPACK-REVERT"}},
        {"LargeSystemCache 1 on a server edition", mm({}, {}, dword(1)), false, "GenuineIntel", "padrão do Windows",
         Severity::Ok, std::nullopt, "", "", {}},
        {"DisablePagingExecutive 2", mm({}, {}, {}, dword(2)), true, "GenuineIntel", "padrão do Windows",
         Severity::Ok, std::nullopt, "", "", {}},
        {"the override as REG_BINARY", mm({3, {3, 0, 0, 0}}, dword(3)), true, "GenuineIntel", "padrão do Windows",
         Severity::Ok, std::nullopt, "", "", {}},
        {"a REG_DWORD of 8 bytes", mm({4, {3, 0, 0, 0, 0, 0, 0, 0}}, dword(3)), true, "GenuineIntel",
         "padrão do Windows", Severity::Ok, std::nullopt, "", "", {}},
        {"all absent", MmSnapshot{}, true, "GenuineIntel", "padrão do Windows", Severity::Ok, std::nullopt, "", "", {}},
    };
    for (const auto& c : table) {
        // A fresh list for each case, since the size check below expects this case's finding
        // alone.
        std::vector<Finding> findings;
        const auto s = section(c.values, findings, c.workstation, cpu(c.vendor));
        const auto& row = item(s, kRow);
        EXPECT_EQ(row.value, c.value) << c.why;
        EXPECT_EQ(row.status, c.status) << c.why;
        EXPECT_EQ(row.source, "D-32");
        EXPECT_EQ(row.note, c.note) << c.why;
        // Compares addresses, not contents: the pack's row must itself be the last item of the
        // section.
        EXPECT_EQ(&row, &s.items.back()) << c.why;
        if (!c.note) {
            EXPECT_TRUE(findings.empty()) << c.why;
            continue;
        }
        ASSERT_EQ(findings.size(), 1u) << c.why;
        const auto& f = findings[0];
        EXPECT_EQ(f.rule_id, "R-SEC-TWEAKPACK");
        // With no silence in force, the finding and the row carry the same severity.
        EXPECT_EQ(f.severity, c.status) << c.why;
        EXPECT_EQ(f.title, c.title) << c.why;
        EXPECT_EQ(f.detail, c.detail) << c.why;
        EXPECT_EQ(f.recommended, c.recommended) << c.why;
        // This test writes no silence file, so the finding must carry no end date.
        EXPECT_FALSE(f.silenced_until_unix) << c.why;
    }
}

TEST_F(TweakPack, ValuesThatCouldNotBeReadGiveNoFinding) {
    std::vector<Finding> findings;
    // An error differs from a snapshot with all values absent: that one reads as the Windows
    // default with status Ok, while this one must show as unknown.
    const auto s = section(Result<MmSnapshot>(err(std::string("acesso negado à chave Memory Management"))), findings);
    EXPECT_EQ(item(s, kRow).value, "não lido");
    EXPECT_EQ(item(s, kRow).status, Severity::Unknown);
    EXPECT_FALSE(item(s, kRow).note);
    EXPECT_TRUE(findings.empty());
    // The unknown state also has to reach the section, so that a refused read does not pass for a
    // good result.
    EXPECT_EQ(s.status, Severity::Unknown);
}

TEST_F(TweakPack, ASilenceLowersTheRowButNeverTheFinding) {
    // `until` is the end the finding should report; nullopt means that the entry must be ignored.
    struct Case {
        std::string file;
        std::optional<uint64_t> until;
        const char* why;
    };
    // The doubled braces are fmt's escape for a single one, so only the two {} take numbers.
    const auto entry = [](uint64_t since, uint64_t until) {
        return fmt::format(R"({{"R-SEC-TWEAKPACK":{{"since":{},"until":{}}}}})", since, until);
    };
    // Each rejected entry breaks one rule. 31 days exceeds the maximum of 30, a start 5 seconds
    // ahead has not begun, and an end equal to the current second is already over. The array holds
    // a valid entry but has the wrong outer shape.
    const Case table[] = {
        {entry(kPackNow - 10, kPackNow + 86400), kPackNow + 86400, "one day"},
        {entry(kPackNow - 10, kPackNow - 10 + 31 * 86400), std::nullopt, "31 days"},
        {entry(kPackNow + 5, kPackNow + 86400), std::nullopt, "not begun"},
        {entry(kPackNow - 86400, kPackNow), std::nullopt, "ended this second"},
        {"[" + entry(kPackNow - 10, kPackNow + 86400) + "]", std::nullopt, "an array"},
        {"não é JSON", std::nullopt, "not JSON"},
    };
    // The cases share one path and one machine, so each call of section() has to reflect the file
    // just written.
    for (const auto& c : table) {
        write_silence(c.file);
        std::vector<Finding> findings;
        const auto s = section(mm(dword(3), dword(3)), findings);
        ASSERT_EQ(findings.size(), 1u);
        // Severity and recommendation stay the same in every case; a valid silence only adds its
        // end date to the finding.
        EXPECT_EQ(findings[0].severity, Severity::Critical) << c.why;
        EXPECT_EQ(findings[0].silenced_until_unix, c.until) << c.why;
        EXPECT_EQ(findings[0].recommended, std::vector<std::string>{"A-SEC-TWEAKPACK-REVERT"}) << c.why;
        const auto& row = item(s, kRow);
        if (c.until) {
            EXPECT_EQ(row.status, Severity::Info) << c.why;
            // While silenced, the note still names the effect but replaces the offer of the fix.
            EXPECT_EQ(row.note, kBoth + ". Silenciado pelo usuário (máximo 30 dias, L-25).") << c.why;
            // Nothing else in the section is above "info": the silenced pack no longer raises it.
            EXPECT_EQ(s.status, Severity::Info) << c.why;
        } else {
            EXPECT_EQ(row.status, Severity::Critical) << c.why;
            EXPECT_EQ(row.note, kBoth + kFixNote) << c.why;
        }
    }
}

TEST_F(TweakPack, TheProbeReadsTheValuesOrNotesWhyItCouldNot) {
    // Used for both reads: it is still empty after the first, so the last check proves that the
    // failure adds exactly one note.
    std::vector<std::string> notes;
    auto r = windows_facts_read(notes);
    ASSERT_TRUE(r.memory_management);
    EXPECT_TRUE(r.windows.memory_management);
    EXPECT_TRUE(notes.empty());

    // Injected after a successful read, so the loss of the values below is due to this failure.
    sim::inject_failure("reg.list", 5, "Memory Management");
    r = windows_facts_read(notes);
    EXPECT_FALSE(r.memory_management);
    // The result with its error and the optional copy in the Windows facts must agree: both are
    // empty after a refused listing.
    EXPECT_FALSE(r.windows.memory_management);
    EXPECT_EQ(notes, std::vector<std::string>{"D-32: acesso negado à chave Memory Management"});
}

}  // namespace
}  // namespace zt::scan
