/*
 * Checks the Windows facts and their report section at two levels. Probe tests shape a simulated
 * machine through its JSON state, registry and injected failures, then read the facts back;
 * section tests build the facts by hand and compare rows and findings. Most cases sit in tables
 * that pair an input with the exact Portuguese text expected, so a change of wording in the
 * section builder must be repeated here. Section calls go through plain_section, which keeps the
 * Memory Management values at their defaults, so any finding it returns comes from the power plan.
 */
#include "agent/scan/windows_settings.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "agent/scan/hw_test_util.h"
#include "platform/registry.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace zt::scan {
namespace {

using testing::item;
using testing::set_machine;

// Gives no tweak pack effects, so sections built with it end in the "padrão do Windows" row and
// never consult the silence list.
const Result<opt::MmSnapshot> kWindowsDefault = opt::MmSnapshot{};

// The section of a client edition whose Memory Management values are all at the Windows default.
ReportSection plain_section(const OsFacts& os, const WindowsFacts& w, const CpuFacts& cpu,
                            std::vector<Finding>& findings) {
    return windows_section(os, w, cpu, kWindowsDefault, true, findings);
}

// Repeated here because the constant in the implementation has internal linkage.
constexpr std::string_view kCurrentVersion = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// Returns nullptr for a missing row, which lets a test assert absence. The pointer refers into the
// section, so the section must outlive it.
const ReportItem* find_row(const ReportSection& s, std::string_view label) {
    for (const auto& i : s.items)
        if (i.label == label) return &i;
    return nullptr;
}

// Copies the labels in row order, so one comparison checks both which rows exist and their
// sequence.
std::vector<std::string> labels(const ReportSection& s) {
    std::vector<std::string> out;
    for (const auto& i : s.items) out.push_back(i.label);
    return out;
}

// Each row checks the facts and the version row made from them, so a moved threshold shows up in
// both.
TEST(WindowsVersion, TheBuildDecidesProductRulesAndSupport) {
    struct Case {
        uint32_t build;
        const char* product;
        const char* rules;
        bool untested;
        bool supported;
        Severity status;
        const char* note;
    };
    // The builds sit on the edges: 22630 and 22631 around the support limit, 26100 as the last
    // tested build, and 26200 above it. 19045 covers the Windows 10 name, which changes at 22000.
    const Case table[] = {
        {19045, "Windows 10", "23H2", false, false, Severity::Warning,
         "Build abaixo de 22631 (23H2): fora do alvo da spec."},
        {22630, "Windows 11", "23H2", false, false, Severity::Warning,
         "Build abaixo de 22631 (23H2): fora do alvo da spec."},
        {22631, "Windows 11", "23H2", false, true, Severity::Ok, "Regras 23H2"},
        {26100, "Windows 11", "24H2", false, true, Severity::Ok, "Regras 24H2"},
        {26200, "Windows 11", "24H2", true, true, Severity::Info,
         "Build acima de 26100: aplicando regras 24H2 (os.untested = true)."},
    };
    for (const auto& c : table) {
        const auto os = os_facts_from({10, 0, c.build, 1}, "Professional", "23H2", 4317u);
        EXPECT_EQ(os.product, c.product) << c.build;
        EXPECT_EQ(os.rules_profile, c.rules) << c.build;
        EXPECT_EQ(os.untested, c.untested) << c.build;
        EXPECT_EQ(os.supported, c.supported) << c.build;
        std::vector<Finding> findings;
        // Empty Windows and processor facts are enough, because the version row depends on the
        // version facts alone.
        const auto s = plain_section(os, WindowsFacts{}, CpuFacts{}, findings);
        // The version must be the first row; at() throws instead of reading past the end if the
        // section is empty.
        const auto& row = s.items.at(0);
        EXPECT_EQ(row.label, "Versão");
        EXPECT_EQ(row.value, fmt::format("{} 23H2 · build {}.4317", c.product, c.build));
        EXPECT_EQ(row.status, c.status) << c.build;
        EXPECT_EQ(row.note, c.note) << c.build;
        EXPECT_EQ(row.source, "D-31");
    }
}

TEST(WindowsVersion, MissingUbrAndDisplayVersion) {
    std::vector<Finding> findings;
    auto s = plain_section(os_facts_from({10, 0, 22631, 1}, std::nullopt, "23H2", std::nullopt), {}, {}, findings);
    // The revision is missing, so "?" takes its place after the dot.
    EXPECT_EQ(s.items.at(0).value, "Windows 11 23H2 · build 22631.?");
    s = plain_section(os_facts_from({10, 0, 22631, 1}, std::nullopt, std::nullopt, 5u), {}, {}, findings);
    // The two spaces are expected: the display version between them is empty.
    EXPECT_EQ(s.items.at(0).value, "Windows 11  · build 22631.5");
}

TEST(WindowsProbe, ReadsTheVersionTheGameSettingsAndMemoryIntegrity) {
    zt::testing::TempMachine m;
    // The options 1025 are 1024 + 1 and include the memory integrity bit; the second machine below
    // has 1, without it.
    set_machine("os", R"({"major": 10, "minor": 0, "build": 26100, "productType": 1, "codeIntegrityOptions": 1025})");
    ASSERT_TRUE(reg::set_value(reg::Hive::LocalMachine, kCurrentVersion, "UBR", reg::Value::dword(2605)));
    // Stored with spaces around it on purpose; the expectation of "24H2" below shows that the read
    // trims them.
    ASSERT_TRUE(reg::set_value(reg::Hive::LocalMachine, kCurrentVersion, "DisplayVersion", reg::Value::sz(" 24H2 ")));
    ASSERT_TRUE(reg::set_value(reg::Hive::CurrentUser, "Software\\Microsoft\\GameBar", "AutoGameModeEnabled",
                               reg::Value::dword(0)));
    std::vector<std::string> notes;
    auto r = windows_facts_read(notes);
    EXPECT_EQ(r.os.build, 26100u);
    EXPECT_EQ(r.os.major, 10u);
    EXPECT_EQ(r.os.ubr, 2605u);
    EXPECT_EQ(r.os.display_version, "24H2");
    // Not written by this test, so it comes from the machine's own registry.
    EXPECT_EQ(r.os.edition, "Professional");
    EXPECT_EQ(r.os.rules_profile, "24H2");
    EXPECT_FALSE(r.windows.game_mode_enabled);
    EXPECT_EQ(r.windows.hvci_enabled, true);
    EXPECT_TRUE(r.workstation);
    EXPECT_TRUE(notes.empty());

    // A server edition; memory integrity off; the kernel query failing.
    set_machine("os", R"({"build": 22631, "productType": 3, "codeIntegrityOptions": 1})");
    // Both deletions are asserted because a value left behind would make the absence checks below
    // test the wrong state.
    ASSERT_TRUE(reg::delete_value(reg::Hive::LocalMachine, kCurrentVersion, "UBR"));
    ASSERT_TRUE(reg::delete_value(reg::Hive::CurrentUser, "Software\\Microsoft\\GameBar", "AutoGameModeEnabled"));
    r = windows_facts_read(notes);
    EXPECT_FALSE(r.os.ubr);
    // Compares with false, so the fact must be present and off. The later EXPECT_FALSE on the bare
    // optional asks for something else: that there is no fact at all.
    EXPECT_EQ(r.windows.hvci_enabled, false);
    EXPECT_TRUE(r.windows.game_mode_enabled);  // no value: on
    EXPECT_FALSE(r.workstation);
    sim::inject_failure("os.code_integrity", 0xC0000003);
    // The option bits are still in the machine's state, but the failing query must give "unknown"
    // and not the earlier "off".
    r = windows_facts_read(notes);
    EXPECT_FALSE(r.windows.hvci_enabled);
}

// Differs from the four schemes of Windows, so it is classified as Custom.
constexpr std::string_view kCustomScheme = "11111111-2222-3333-4444-555555555555";

// A machine whose only scheme is a custom one with these settings.
void set_custom_scheme(std::string_view name, std::string_view personality, int min_cores, int min_cores_default) {
    // Doubled braces are literal JSON braces for fmt, and {0} puts one GUID in both the active
    // scheme and the list. Each setting key is "subgroup/setting": first the personality, then
    // minimum cores, then PCI Express power saving, fixed at 2. The beginnings of the last two
    // setting GUIDs serve as failure filters in the test of failing reads.
    set_machine("power", fmt::format(R"({{"activeScheme": "{0}", "schemes": [{{"guid": "{0}", "name": "{1}", "settings": {{
        "fea3413e-7e05-4911-9a71-700331f1c294/245d8541-3943-4422-b025-13a784f679b7": {{"ac": "{2}", "dc": "{2}"}},
        "54533251-82be-4824-96c1-47b60b740d00/0cc5b647-c1df-4637-891a-dec35c318583": {{"ac": {3}, "dc": {3}, "acDefault": {4}, "dcDefault": {4}}},
        "501a4d13-42af-4429-9fd1-a8218c268e20/ee12f906-d277-404b-b6da-e5fa1a576df5": {{"ac": 2, "dc": 2, "acDefault": 2, "dcDefault": 2}}}}}}]}})",
                                     kCustomScheme, name, personality, min_cores, min_cores_default));
}

// Follows one machine through three schemes: the fixture's balanced plan, the stock power saver,
// and a third-party plan. Each step reads the facts anew, so nothing may carry over from the
// scheme before.
TEST(WindowsProbe, ReadsTheActiveSchemeAndItsSettings) {
    zt::testing::TempMachine m("gaming-pc");
    std::vector<std::string> notes;
    auto w = windows_facts_read(notes).windows;
    EXPECT_EQ(w.power_plan_guid, "381b4222-f694-41f0-9685-ff5bb260df2e");
    EXPECT_EQ(w.power_plan_name, "Equilibrado");
    EXPECT_EQ(w.power_plan_kind, PowerPlanKind::Balanced);
    EXPECT_EQ(w.power_plan_personality, "balanced");
    EXPECT_EQ(w.pcie_aspm_ac, 1u);
    EXPECT_EQ(w.cpu_min_cores_ac, 10u);
    // Current and default are both 10, so parking is not forced on this plan.
    EXPECT_EQ(w.cpu_min_cores_ac_default, 10u);

    // The stock power saver, switched to as another program would.
    sim::with_state([](json::Json& s, bool& changed) {
        // Only the active GUID changes; the name, kind and personality read afterwards must all
        // follow from it.
        s["power"]["activeScheme"] = "a1841308-3541-4fab-bc81-f71556f20b4a";
        changed = true;
    });
    w = windows_facts_read(notes).windows;
    EXPECT_EQ(w.power_plan_kind, PowerPlanKind::PowerSaver);
    EXPECT_EQ(w.power_plan_personality, "saver");
    std::vector<Finding> findings;
    const auto s = plain_section(os_facts_from({10, 0, 22631, 1}, {}, {}, 1u), w, {}, findings);
    EXPECT_EQ(item(s, "Plano de energia").value, "Economia de energia");
    EXPECT_EQ(item(s, "Plano de energia").status, Severity::Warning);
    // A built-in plan has no origin row, and this one gives a warning on its own row without
    // raising a finding.
    EXPECT_EQ(find_row(s, "Origem do plano"), nullptr);
    EXPECT_TRUE(findings.empty());

    // A third-party scheme that forces parking off, on a processor that is not hybrid.
    set_custom_scheme("Bitsum Highest Performance", "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c", 100, 5);
    w = windows_facts_read(notes).windows;
    EXPECT_EQ(w.power_plan_guid, kCustomScheme);
    EXPECT_EQ(w.power_plan_kind, PowerPlanKind::Custom);
    // The personality alone would make this a high performance copy; the origin row expected below
    // shows that the Bitsum name takes precedence.
    EXPECT_EQ(w.power_plan_personality, "high");
    // The section appends to the list it is given, so it is cleared to make the count below refer
    // to this scheme.
    findings.clear();
    const auto custom = plain_section(os_facts_from({10, 0, 22631, 1}, {}, {}, 1u), w, {}, findings);
    EXPECT_EQ(item(custom, "Origem do plano").value, "plano de terceiros: Bitsum (ParkControl / Process Lasso)");
    // 100% over a default of 5% on a processor not marked hybrid counts as forced, which turns the
    // row from Ok to Info.
    EXPECT_EQ(item(custom, "Núcleos ativos mínimos (CPMINCORES, AC)").status, Severity::Info);
    ASSERT_EQ(findings.size(), 1u);
    // The one finding has two reasons, the optimiser's name and the forced parking; only the
    // parking brings an action.
    EXPECT_EQ(findings[0].recommended, std::vector<std::string>{"A-PWR-PARK-RESTORE"});
    EXPECT_TRUE(notes.empty());
}

// Starts from one scheme with every setting readable and breaks a single read per case, showing
// that a failure costs only the facts and rows that depend on it.
TEST(WindowsProbe, EachFailingPowerReadRemovesItsFactAndRow) {
    struct Case {
        const char* call;
        // Narrows the failure to one setting. Power saving and minimum cores are read through the
        // same call, and this keeps one readable while the other fails.
        const char* path;
        std::vector<std::string> rows;  // the power rows left, label=value
        // Stands for the GUID as well as the kind: both come from the active scheme and are
        // present or absent together.
        bool kind;
        bool personality;
        bool min_default;
    };
    const std::string plan = "Plano de energia=Bitsum";
    const std::string bitsum = "Origem do plano=plano de terceiros: Bitsum (ParkControl / Process Lasso)";
    const std::string copy =
        "Origem do plano=plano personalizado de alto desempenho (provável cópia do Desempenho máximo)";
    const std::string cores = "Núcleos ativos mínimos (CPMINCORES, AC)=100%";
    const std::string aspm = "PCIe ASPM (AC)=Economia máxima";
    // Losing the active scheme removes everything but the plan row. A lost setting index removes
    // its own row. A lost personality or default changes no row here, because the name already
    // decides the origin and an absent default still counts as below 100.
    const Case table[] = {
        {"power.get_active", "", {"Plano de energia=desconhecido"}, false, false, false},
        // Without its name the scheme no longer reads as Bitsum's: its personality makes it a copy.
        {"power.read_name", "", {"Plano de energia=desconhecido", copy, cores, aspm}, true, true, true},
        {"power.read_ac_index", "ee12f906", {plan, bitsum, cores}, true, true, true},
        {"power.read_ac_index", "0cc5b647", {plan, bitsum, aspm}, true, true, true},
        {"power.read_ac_value", "", {plan, bitsum, cores, aspm}, true, false, true},
        {"power.read_ac_default", "", {plan, bitsum, cores, aspm}, true, true, false},
    };
    const std::vector<std::string> power_labels = {"Plano de energia", "Origem do plano",
                                                   "Núcleos ativos mínimos (CPMINCORES, AC)", "PCIe ASPM (AC)"};
    for (const auto& c : table) {
        // Built inside the loop so that every case has its own machine and its own injected
        // failure.
        zt::testing::TempMachine m("gaming-pc");
        // Minimum cores of 100 over a default of 5 make parking forced, so most cases have a
        // reason for the finding besides the name.
        set_custom_scheme("Bitsum", "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c", 100, 5);
        sim::inject_failure(c.call, 5, c.path);
        std::vector<std::string> notes;
        const auto w = windows_facts_read(notes).windows;
        EXPECT_EQ(w.power_plan_kind.has_value(), c.kind) << c.call << c.path;
        EXPECT_EQ(w.power_plan_guid.has_value(), c.kind) << c.call << c.path;
        EXPECT_EQ(w.power_plan_personality.has_value(), c.personality) << c.call << c.path;
        EXPECT_EQ(w.cpu_min_cores_ac_default.has_value(), c.min_default) << c.call << c.path;
        // Power reads fail silently: the absent fact is the only trace, unlike a failed Memory
        // Management read, which adds a note.
        EXPECT_TRUE(notes.empty());
        std::vector<Finding> findings;
        const auto s = plain_section(os_facts_from({10, 0, 22631, 1}, {}, {}, 1u), w, {}, findings);
        std::vector<std::string> rows;
        // Keeps only the power rows, so the table need not list the version, game and security
        // rows that every section has.
        for (const auto& i : s.items)
            if (std::find(power_labels.begin(), power_labels.end(), i.label) != power_labels.end())
                rows.push_back(i.label + "=" + i.value);
        EXPECT_EQ(rows, c.rows) << c.call << c.path;
        // No scheme, no R-PWR-THIRDPARTY; an absent default counts as below 100 for parking.
        EXPECT_EQ(findings.size(), c.kind ? 1u : 0u) << c.call << c.path;
    }
}

// Sets the facts directly, which reaches combinations that no fixture machine needs to have, such
// as a capture value of 2 or a VBS status of 3.
TEST(WindowsSection, GameCaptureMemoryIntegrityAndVbsRows) {
    struct Case {
        std::optional<uint32_t> policy;
        std::optional<uint32_t> capture;
        const char* value;
        Severity status;
        std::optional<std::string> note;
    };
    // Policy 0 wins over capture 1, while policy 1 only permits and leaves the decision to the
    // capture value. A capture value of 2 is not 1 and so reads as off, as does an absent one.
    const Case capture_table[] = {
        {0u, 1u, "bloqueada por política", Severity::Ok, std::nullopt},
        {1u, 1u, "ligada", Severity::Info, "R-GAMEDVR-CONFLICT dispara se o OBS transmitir com isto ligado."},
        {std::nullopt, 1u, "ligada", Severity::Info, "R-GAMEDVR-CONFLICT dispara se o OBS transmitir com isto ligado."},
        {std::nullopt, 2u, "desligada", Severity::Ok, std::nullopt},
        {std::nullopt, std::nullopt, "desligada", Severity::Ok, std::nullopt},
    };
    const OsFacts os = os_facts_from({10, 0, 22631, 1}, std::nullopt, "23H2", 1u);
    for (const auto& c : capture_table) {
        WindowsFacts w;
        w.game_dvr_policy_allow = c.policy;
        w.game_dvr_app_capture = c.capture;
        std::vector<Finding> findings;
        const auto s = plain_section(os, w, {}, findings);
        const auto& row = item(s, "Captura em segundo plano");
        EXPECT_EQ(row.value, c.value);
        EXPECT_EQ(row.status, c.status);
        // The note is optional, so this also proves that the two quiet outcomes carry no note.
        EXPECT_EQ(row.note, c.note);
        EXPECT_EQ(row.source, "D-16");
    }

    // Three states, because an unread option must not look like memory integrity switched off.
    const std::pair<std::optional<bool>, const char*> hvci[] = {
        {true, "ativa"}, {false, "desligada"}, {std::nullopt, "desconhecida"}};
    for (const auto& [on, value] : hvci) {
        WindowsFacts w;
        w.hvci_enabled = on;
        std::vector<Finding> findings;
        const auto s = plain_section(os, w, {}, findings);
        const auto& row = item(s, "Integridade de Memória (HVCI)");
        EXPECT_EQ(row.value, value);
        // The status is Ok in all three states: the row only informs and must never push the
        // section towards a warning.
        EXPECT_EQ(row.status, Severity::Ok);
        EXPECT_EQ(row.note, "Somente informação: alterar é proibido (L-03).");
    }

    // Covers the three known values, one beyond them and an absent one; the last two must give the
    // same text.
    const std::pair<std::optional<uint32_t>, const char*> vbs[] = {{0u, "desligada"},
                                                                   {1u, "configurada, não em execução"},
                                                                   {2u, "em execução"},
                                                                   {3u, "desconhecida"},
                                                                   {std::nullopt, "desconhecida"}};
    for (const auto& [status, value] : vbs) {
        WindowsFacts w;
        w.vbs_status = status;
        std::vector<Finding> findings;
        const auto s = plain_section(os, w, {}, findings);
        EXPECT_EQ(item(s, "VBS").value, value);
        EXPECT_EQ(item(s, "VBS").status, Severity::Ok);
    }

    WindowsFacts w;
    w.game_mode_enabled = false;
    std::vector<Finding> findings;
    // The section is a temporary, but it lives to the end of the full expression, so the row is
    // still valid when its value is compared.
    EXPECT_EQ(item(plain_section(os, w, {}, findings), "Modo de Jogo (config.)").value, "desligado");
}

// Fills only the plan's kind, name and GUID; personality, minimum cores and power saving stay
// absent until a case sets them. The section takes the kind as given and does not derive it from
// the GUID, so a caller must pass a matching pair.
WindowsFacts scheme(PowerPlanKind kind, std::string name, std::string guid) {
    WindowsFacts w;
    w.power_plan_kind = kind;
    w.power_plan_name = std::move(name);
    w.power_plan_guid = std::move(guid);
    return w;
}

// Held apart from the cases because it appears both alone and after an optimiser reason, where ";
// " joins the two.
const std::string kParkingReason =
    "o estacionamento de núcleos está desligado à força (CPMINCORES = 100%), típico de ParkControl/Process Lasso";
const std::string kDetailTail =
    ". Não é um problema por si só; se outro programa também troca o plano, ele e o Turbo do Zantor vão disputar. Os "
    "perfis do app nunca rebaixam um plano de desempenho igual ou superior.";

// Checks the rows, their statuses and the complete finding text together, since all of them rest
// on the same decision about origin and parking.
TEST(WindowsSection, PowerRowsAndTheThirdPartyPlanFinding) {
    const OsFacts os = os_facts_from({10, 0, 22631, 1}, std::nullopt, "23H2", 1u);
    CpuFacts plain;
    CpuFacts hybrid;
    hybrid.hybrid = true;
    const std::string balanced = "381b4222-f694-41f0-9685-ff5bb260df2e";
    const std::string custom = "11111111-2222-3333-4444-555555555555";

    struct Case {
        const char* why;
        WindowsFacts w;
        CpuFacts cpu;
        std::vector<std::string> rows;  // label=value/status
        // Absent means that no finding at all may be raised, not merely one without detail.
        std::optional<std::string> detail;
        std::vector<std::string> recommended;
    };
    // Takes the facts by value, lets the given function change the copy and returns it, so each
    // case can adjust its settings inside the table's initialiser.
    auto with = [](WindowsFacts w, auto f) {
        f(w);
        return w;
    };
    const Case table[] = {
        {"the stock power saver scheme",
         with(scheme(PowerPlanKind::PowerSaver, "Economia de energia", "a1841308-3541-4fab-bc81-f71556f20b4a"),
              [](WindowsFacts& w) {
                  w.cpu_min_cores_ac = 5;
                  w.pcie_aspm_ac = 2;
              }),
         plain,
         {"Plano de energia=Economia de energia/warning", "Núcleos ativos mínimos (CPMINCORES, AC)=5%/ok",
          "PCIe ASPM (AC)=Economia máxima/ok"},
         std::nullopt,
         {}},
        {"a plain custom scheme",
         with(scheme(PowerPlanKind::Custom, "Meu plano", custom), [](WindowsFacts& w) { w.pcie_aspm_ac = 0; }),
         plain,
         {"Plano de energia=Meu plano/ok", "Origem do plano=plano personalizado/info", "PCIe ASPM (AC)=Desligado/ok"},
         "o plano ativo \"Meu plano\" (" + custom +
             ") não é um dos 4 planos do Windows nem uma cópia de alto desempenho" + kDetailTail,
         {}},
        {"a copy of high performance",
         with(scheme(PowerPlanKind::Custom, "Cópia", custom),
              [](WindowsFacts& w) { w.power_plan_personality = "high"; }),
         plain,
         {"Plano de energia=Cópia/ok",
          "Origem do plano=plano personalizado de alto desempenho (provável cópia do Desempenho máximo)/ok"},
         std::nullopt,
         {}},
        {"a Bitsum scheme with parking forced",
         with(scheme(PowerPlanKind::Custom, "BITSUM Highest Performance", custom),
              [](WindowsFacts& w) {
                  // With "high" set, only the order of the checks makes this a third-party plan;
                  // the upper-case name also tests that the search ignores case.
                  w.power_plan_personality = "high";
                  // No default is set beside it, so this case also covers parking forced with an
                  // unknown default.
                  w.cpu_min_cores_ac = 100;
                  // Outside the known range of 0 to 2: the row must stay and show "?".
                  w.pcie_aspm_ac = 7;
              }),
         plain,
         {"Plano de energia=BITSUM Highest Performance/ok",
          "Origem do plano=plano de terceiros: Bitsum (ParkControl / Process Lasso)/info",
          "Núcleos ativos mínimos (CPMINCORES, AC)=100%/info", "PCIe ASPM (AC)=?/ok"},
         "o plano ativo \"BITSUM Highest Performance\" (" + custom +
             ") é de um otimizador: Bitsum (ParkControl / Process Lasso); " + kParkingReason + kDetailTail,
         {"A-PWR-PARK-RESTORE"}},
        {"balanced with parking forced",
         with(scheme(PowerPlanKind::Balanced, "Equilibrado", balanced),
              [](WindowsFacts& w) {
                  // A plan of Windows itself raises the finding here, and its detail holds the
                  // parking reason alone because there is no origin to report.
                  w.cpu_min_cores_ac = 100;
                  w.cpu_min_cores_ac_default = 5;
              }),
         plain,
         {"Plano de energia=Equilibrado/ok", "Núcleos ativos mínimos (CPMINCORES, AC)=100%/info"},
         kParkingReason + kDetailTail,
         {"A-PWR-PARK-RESTORE"}},
        {"the same on a hybrid processor",
         with(scheme(PowerPlanKind::Balanced, "Equilibrado", balanced),
              [](WindowsFacts& w) {
                  // The same numbers as the case before, so the different outcome comes from the
                  // hybrid flag alone: Ok status and no finding.
                  w.cpu_min_cores_ac = 100;
                  w.cpu_min_cores_ac_default = 5;
              }),
         hybrid,
         {"Plano de energia=Equilibrado/ok", "Núcleos ativos mínimos (CPMINCORES, AC)=100%/ok"},
         std::nullopt,
         {}},
        {"a scheme whose own default is 100",
         with(scheme(PowerPlanKind::HighPerformance, "Alto desempenho", "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c"),
              [](WindowsFacts& w) {
                  // The scheme itself defaults to 100, so the value was not forced on it and the
                  // row stays Ok.
                  w.cpu_min_cores_ac = 100;
                  w.cpu_min_cores_ac_default = 100;
              }),
         plain,
         {"Plano de energia=Alto desempenho/ok", "Núcleos ativos mínimos (CPMINCORES, AC)=100%/ok"},
         std::nullopt,
         {}},
        {"no active scheme", WindowsFacts{}, plain, {"Plano de energia=desconhecido/unknown"}, std::nullopt, {}},
        {"no name, a custom scheme",
         with(scheme(PowerPlanKind::Custom, "", custom),
              [](WindowsFacts& w) {
                  // Made absent, not just empty, so that the placeholders "desconhecido" and "?"
                  // appear in the row and in the detail.
                  w.power_plan_name.reset();
                  w.power_plan_guid.reset();
              }),
         plain,
         {"Plano de energia=desconhecido/ok", "Origem do plano=plano personalizado/info"},
         "o plano ativo \"desconhecido\" (?) não é um dos 4 planos do Windows nem uma cópia de alto desempenho" +
             kDetailTail,
         {}},
    };
    const std::vector<std::string> power_labels = {"Plano de energia", "Origem do plano",
                                                   "Núcleos ativos mínimos (CPMINCORES, AC)", "PCIe ASPM (AC)"};
    for (const auto& c : table) {
        std::vector<Finding> findings;
        const auto s = plain_section(os, c.w, c.cpu, findings);
        std::vector<std::string> rows;
        // The same filter as in the probe test, with the status added to each entry because here
        // it is part of what the cases decide.
        for (const auto& i : s.items)
            if (std::find(power_labels.begin(), power_labels.end(), i.label) != power_labels.end())
                rows.push_back(i.label + "=" + i.value + "/" + std::string(severity_name(i.status)));
        EXPECT_EQ(rows, c.rows) << c.why;
        // Ends such a case here, since the checks below index the first finding.
        if (!c.detail) {
            EXPECT_TRUE(findings.empty()) << c.why;
            continue;
        }
        // Stops the test on a wrong count; continuing would index an empty list or overlook a
        // second finding.
        ASSERT_EQ(findings.size(), 1u) << c.why;
        const auto& f = findings[0];
        EXPECT_EQ(f.rule_id, "R-PWR-THIRDPARTY");
        EXPECT_EQ(f.severity, Severity::Info);
        EXPECT_EQ(f.title, "Plano de energia de terceiros");
        EXPECT_EQ(f.detail, *c.detail) << c.why;
        EXPECT_EQ(f.recommended, c.recommended) << c.why;
        // The power finding never carries a silence; only the tweak pack finding sets this field.
        EXPECT_FALSE(f.silenced_until_unix);
    }
}

// Uses one plan that fills every optional row except the origin, then checks the complete order
// and the notes and sources that the table tests leave out.
TEST(WindowsSection, RowNotesSourcesAndOrder) {
    const OsFacts os = os_facts_from({10, 0, 22631, 1}, std::nullopt, "23H2", 1u);
    auto w = scheme(PowerPlanKind::PowerSaver, "Economia de energia", "a1841308-3541-4fab-bc81-f71556f20b4a");
    // Equal current and default values of 100 are needed for the factory default note checked
    // below; with a lower default, parking would be forced and the note left out.
    w.cpu_min_cores_ac = 100;
    w.cpu_min_cores_ac_default = 100;
    w.pcie_aspm_ac = 1;
    std::vector<Finding> findings;
    const auto s = plain_section(os, w, {}, findings);
    // Nine rows: the origin row is missing because the plan is built in, and the tweak pack row
    // comes last.
    EXPECT_EQ(labels(s), (std::vector<std::string>{"Versão", "Plano de energia",
                                                   "Núcleos ativos mínimos (CPMINCORES, AC)", "PCIe ASPM (AC)",
                                                   "Modo de Jogo (config.)", "Captura em segundo plano",
                                                   "Integridade de Memória (HVCI)", "VBS",
                                                   "Pacote de tweaks (Memory Management)"}));
    EXPECT_EQ(item(s, "Pacote de tweaks (Memory Management)").value, "padrão do Windows");
    EXPECT_EQ(item(s, "Pacote de tweaks (Memory Management)").status, Severity::Ok);
    EXPECT_EQ(item(s, "Plano de energia").note, "Economia de energia limita boost. Ação A-PWR-PLAN (fase 2).");
    EXPECT_EQ(item(s, "Plano de energia").source, "D-13");
    EXPECT_EQ(item(s, "Núcleos ativos mínimos (CPMINCORES, AC)").note, "100% é o padrão de fábrica deste plano neste PC");
    EXPECT_EQ(item(s, "Núcleos ativos mínimos (CPMINCORES, AC)").source, "D-34");
    EXPECT_EQ(item(s, "PCIe ASPM (AC)").value, "Economia moderada");
    EXPECT_EQ(item(s, "PCIe ASPM (AC)").source, "D-13");
    EXPECT_EQ(item(s, "Modo de Jogo (config.)").source, "D-15");
    EXPECT_EQ(item(s, "VBS").source, "D-20");
    // The power saver's plan row is the only one above Ok, so the section's own status must have
    // been raised by it.
    EXPECT_EQ(s.status, Severity::Warning);
    EXPECT_EQ(find_row(s, "Origem do plano"), nullptr);
}

}  // namespace
}  // namespace zt::scan
