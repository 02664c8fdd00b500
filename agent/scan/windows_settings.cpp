/*
 * Reads the Windows version, power, game and security settings into facts, then turns those facts
 * into report rows and findings. The probe half stores a value that cannot be read as absent, and
 * the row builders decide what absence means: a placeholder, an "unknown" status or no row.
 * windows_section calls the builders in display order, passing one section and one findings list
 * through them. VBS status is not read here, so it must be filled in between the probe and the
 * section. The classifying functions depend on their arguments alone; the silence list and the
 * clock are consulted only for a tweak pack with effects.
 */
#include "agent/scan/windows_settings.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "agent/optimizer/ops/tweakpack.h"
#include "agent/scan/registry_read.h"
#include "agent/scan/silence.h"
#include "common/json.h"
#include "common/text.h"
#include "platform/clock.h"
#include "platform/power.h"

namespace zt::scan {

namespace {

using power::guids::kBalanced;
using power::guids::kHighPerformance;
using power::guids::kPowerSaver;
using power::guids::kUltimate;

constexpr std::string_view kCurrentVersion = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr std::string_view kBitsum = "Bitsum (ParkControl / Process Lasso)";

// The separator goes in only when text already precedes it, so an empty list gives an empty string
// and one part is returned unchanged.
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += "; ";
        out += p;
    }
    return out;
}

void read_game_settings(WindowsFacts& w) {
    const auto game_mode = registry_read_dword(reg::Hive::CurrentUser, "Software\\Microsoft\\GameBar", "AutoGameModeEnabled");
    // Game Mode counts as on unless the value exists and is 0: absent gives on, 1 gives on, 0
    // gives off.
    w.game_mode_enabled = !game_mode || *game_mode != 0;
    w.game_dvr_app_capture = registry_read_dword(reg::Hive::CurrentUser,
                                                 "Software\\Microsoft\\Windows\\CurrentVersion\\GameDVR",
                                                 "AppCaptureEnabled");
    w.game_dvr_enabled = registry_read_dword(reg::Hive::CurrentUser, "System\\GameConfigStore", "GameDVR_Enabled");
    // Kept optional because an absent policy and a policy of 0 differ: only 0 blocks capture,
    // whatever the user's own setting says.
    w.game_dvr_policy_allow = registry_read_dword(reg::Hive::LocalMachine,
                                                  "SOFTWARE\\Policies\\Microsoft\\Windows\\GameDVR", "AllowGameDVR");
}

// The active scheme and the settings the section shows; every field stays absent when its call fails.
void read_power(WindowsFacts& w) {
    const auto scheme = power::active_scheme();
    // Without a scheme there is nothing to query, so every power field stays absent. The absent
    // kind later gives the plan row its Unknown status and rules out the power finding.
    if (!scheme) return;
    const power::Guid& g = *scheme;
    const auto processor = power::guid(power::guids::kProcessorSubgroup);
    const auto min_cores = power::guid(power::guids::kCpMinCores);
    // An empty name is dropped like a failed read, so the report shows its placeholder instead of
    // a blank.
    if (auto name = power::friendly_name(g); name && !name->empty()) w.power_plan_name = wide_bytes_to_string(*name);
    if (auto v = power::read_index(power::Source::Ac, g, power::guid(power::guids::kPcieSubgroup),
                                   power::guid(power::guids::kPcieAspm)))
        w.pcie_aspm_ac = *v;
    if (auto v = power::read_index(power::Source::Ac, g, processor, min_cores)) w.cpu_min_cores_ac = *v;
    const Guid id = Guid::from_bytes(g);
    w.power_plan_guid = guid_to_string(id);
    // Set whenever a scheme was found, so an absent kind means "no active scheme" while Custom
    // means a scheme outside the known four.
    w.power_plan_kind = power_plan_kind(id);
    // The personality is a GUID stored as raw bytes. The size test must come before the copy,
    // because the target array holds exactly 16 bytes.
    if (auto p = power::read_value(power::Source::Ac, g, power::guid(power::guids::kNoSubgroup),
                                   power::guid(power::guids::kPersonality), 16);
        p && p->data.size() == 16) {
        std::array<uint8_t, 16> bytes{};
        std::copy(p->data.begin(), p->data.end(), bytes.begin());
        w.power_plan_personality = power_personality_name(Guid::from_bytes(bytes));
    }
    // The scheme's default is kept beside the current value because parking_forced compares them:
    // 100% is a forced setting only where the default is lower or unknown.
    if (auto v = power::read_default_index(power::Source::Ac, g, processor, min_cores)) w.cpu_min_cores_ac_default = *v;
}

// Row 1: the build, and whether the rules were written for it.
void push_version(ReportSection& s, const OsFacts& os) {
    // A missing display version leaves an empty field between two spaces, and a missing revision
    // prints "?": "Windows 11 23H2 · build 22631.?".
    std::string value = fmt::format("{} {} · build {}.{}", os.product, os.display_version.value_or(""), os.build,
                                    os.ubr ? std::to_string(*os.ubr) : std::string("?"));
    Severity status = Severity::Ok;
    std::string note;
    if (!os.supported) {
        status = Severity::Warning;
        note = "Build abaixo de 22631 (23H2): fora do alvo da spec.";
    } else if (os.untested) {
        status = Severity::Info;
        note = fmt::format("Build acima de 26100: aplicando regras {} (os.untested = true).", os.rules_profile);
    } else {
        note = fmt::format("Regras {}", os.rules_profile);
    }
    section_push_item(s, "Versão", std::move(value), status, "D-31", std::move(note));
}

// Where a custom plan seems to come from. The origin row and the finding both use this one
// decision; None covers the built-in plans and an unread scheme.
enum class Origin { None, Optimiser, HighPerformanceCopy, PlainCustom };

// Rows 2 to 5 and R-PWR-THIRDPARTY between rows 4 and 5.
void push_power(ReportSection& s, const WindowsFacts& w, const CpuFacts& cpu, std::vector<Finding>& findings) {
    // The placeholder also feeds the Bitsum search below. A scheme whose name could not be read
    // therefore never matches and is classed by its personality instead.
    const std::string name = w.power_plan_name.value_or("desconhecido");
    Severity plan_status = Severity::Ok;
    std::optional<std::string> plan_note;
    if (!w.power_plan_kind) {
        plan_status = Severity::Unknown;
    } else if (*w.power_plan_kind == PowerPlanKind::PowerSaver) {
        plan_status = Severity::Warning;
        plan_note = "Economia de energia limita boost. Ação A-PWR-PLAN (fase 2).";
    }
    section_push_item(s, "Plano de energia", name, plan_status, "D-13", std::move(plan_note));

    Origin origin = Origin::None;
    if (w.power_plan_kind == PowerPlanKind::Custom) {
        // The name is tested before the personality because a Bitsum plan can also report "high";
        // in the other order it would pass as a plain copy of high performance. Lower-casing makes
        // "BITSUM" match too.
        if (text::ascii_lower(name).find("bitsum") != std::string::npos) {
            origin = Origin::Optimiser;
            section_push_item(s, "Origem do plano", fmt::format("plano de terceiros: {}", kBitsum), Severity::Info,
                              "D-33");
        } else if (w.power_plan_personality == "high") {
            origin = Origin::HighPerformanceCopy;
            section_push_item(s, "Origem do plano",
                              "plano personalizado de alto desempenho (provável cópia do Desempenho máximo)",
                              Severity::Ok, "D-33");
        } else {
            origin = Origin::PlainCustom;
            section_push_item(s, "Origem do plano", "plano personalizado", Severity::Info, "D-33");
        }
    }

    // Decided once, so the row's status and the finding below cannot disagree.
    const bool forced = parking_forced(w, cpu);
    if (w.cpu_min_cores_ac) {
        std::optional<std::string> note;
        if (!forced && *w.cpu_min_cores_ac == 100) note = "100% é o padrão de fábrica deste plano neste PC";
        section_push_item(s, "Núcleos ativos mínimos (CPMINCORES, AC)", fmt::format("{}%", *w.cpu_min_cores_ac),
                          forced ? Severity::Info : Severity::Ok, "D-34", std::move(note));
    }

    // Needs an active scheme but not a custom one: Balanced with 100% minimum cores over a default
    // of 5% still raises the finding, with parking as its only reason.
    if (w.power_plan_kind) {
        const std::string guid = w.power_plan_guid.value_or("?");
        std::vector<std::string> reasons;
        // A high performance copy adds no reason of its own, so it raises a finding only when
        // parking is forced as well.
        if (origin == Origin::Optimiser)
            reasons.push_back(fmt::format("o plano ativo \"{}\" ({}) é de um otimizador: {}", name, guid, kBitsum));
        if (origin == Origin::PlainCustom)
            reasons.push_back(fmt::format(
                "o plano ativo \"{}\" ({}) não é um dos 4 planos do Windows nem uma cópia de alto desempenho", name,
                guid));
        if (forced)
            reasons.push_back(
                "o estacionamento de núcleos está desligado à força (CPMINCORES = 100%), típico de ParkControl/Process "
                "Lasso");
        if (!reasons.empty()) {
            Finding f;
            f.rule_id = "R-PWR-THIRDPARTY";
            f.severity = Severity::Info;
            f.title = "Plano de energia de terceiros";
            f.detail = joined(reasons) +
                       ". Não é um problema por si só; se outro programa também troca o plano, ele e o Turbo do "
                       "Zantor vão disputar. Os perfis do app nunca rebaixam um plano de desempenho igual ou superior.";
            // The action restores parking, so a third-party plan that leaves parking alone is
            // reported with no recommended action.
            if (forced) f.recommended.push_back("A-PWR-PARK-RESTORE");
            findings.push_back(std::move(f));
        }
    }

    if (w.pcie_aspm_ac) {
        // An index outside 0 to 2 keeps the row and shows "?"; only a failed read removes the row.
        std::string_view value = "?";
        switch (*w.pcie_aspm_ac) {
            case 0: value = "Desligado"; break;
            case 1: value = "Economia moderada"; break;
            case 2: value = "Economia máxima"; break;
            default: break;
        }
        section_push_item(s, "PCIe ASPM (AC)", value, Severity::Ok, "D-13");
    }
}

// Rows 6 to 9.
void push_game_and_security(ReportSection& s, const WindowsFacts& w) {
    section_push_item(s, "Modo de Jogo (config.)", w.game_mode_enabled ? "ligado" : "desligado", Severity::Ok, "D-15");

    // The policy is tested first because it overrides the user: policy 0 with capture 1 reads as
    // blocked. An absent optional equals neither number, so two absent values fall through to
    // "desligada".
    if (w.game_dvr_policy_allow == 0u) {
        section_push_item(s, "Captura em segundo plano", "bloqueada por política", Severity::Ok, "D-16");
    } else if (w.game_dvr_app_capture == 1u) {
        section_push_item(s, "Captura em segundo plano", "ligada", Severity::Info, "D-16",
                          "R-GAMEDVR-CONFLICT dispara se o OBS transmitir com isto ligado.");
    } else {
        section_push_item(s, "Captura em segundo plano", "desligada", Severity::Ok, "D-16");
    }

    const char* hvci = !w.hvci_enabled ? "desconhecida" : *w.hvci_enabled ? "ativa" : "desligada";
    section_push_item(s, "Integridade de Memória (HVCI)", hvci, Severity::Ok, "D-20",
                      "Somente informação: alterar é proibido (L-03).");

    // The starting text stands for an absent status and for values above 2, so a status of 3 also
    // reads "desconhecida".
    std::string_view vbs = "desconhecida";
    if (w.vbs_status == 0u) vbs = "desligada";
    else if (w.vbs_status == 1u) vbs = "configurada, não em execução";
    else if (w.vbs_status == 2u) vbs = "em execução";
    section_push_item(s, "VBS", vbs, Severity::Ok, "D-20");
}

// The silence list works in unsigned seconds. A clock before 1970 is held at 0, since casting -1
// would give an enormous time in the far future.
uint64_t settings_unix_now() {
    const int64_t t = clk::unix_seconds();
    return t < 0 ? 0 : static_cast<uint64_t>(t);
}

// Row 10 and R-SEC-TWEAKPACK.
void push_tweak_pack(ReportSection& s, const Result<opt::MmSnapshot>& mm, bool workstation,
                     const CpuFacts& cpu, std::vector<Finding>& findings) {
    constexpr std::string_view kLabel = "Pacote de tweaks (Memory Management)";
    // A failed read gives an Unknown row and no finding, so it is never mistaken for the Windows
    // default.
    if (!mm) {
        section_push_item(s, kLabel, "não lido", Severity::Unknown, "D-32");
        return;
    }
    const auto effects = tweak_pack_effects(*mm, workstation, cpu.vendor);
    if (effects.empty()) {
        section_push_item(s, kLabel, "padrão do Windows", Severity::Ok, "D-32");
        return;
    }
    int top = 0;
    // This string hides the function joined() for the rest of the body.
    std::string joined;
    for (const auto& e : effects) {
        top = std::max(top, e.level);
        if (!joined.empty()) joined += "; ";
        joined += e.text;
    }
    // The highest level decides: effects of levels 3 and 1 together give Critical, 2 and 1 give
    // Warning.
    const Severity severity = top >= 3 ? Severity::Critical : top == 2 ? Severity::Warning : Severity::Info;
    // Looked up only once there are effects, so a machine at the defaults never reads the silence
    // list.
    const auto until = silenced_until(kSilenceableRule, settings_unix_now());

    // Effects can remain although the snapshot already equals the state derived for it by
    // mm_default. Reverting would then change nothing, so the revert action is left out and the
    // texts do not offer it.
    const bool already_fixed = opt::memory_management_equal(*mm, opt::mm_default(*mm, workstation));
    std::vector<std::string> recommended;
    if (!already_fixed) recommended.push_back("A-SEC-TWEAKPACK-REVERT");
    std::string extra;
    const auto& v = mm->values;
    // Positions 0 and 1 hold FeatureSettingsOverride and its mask, the same order
    // tweak_pack_effects relies on; number() gives nothing for a value that is absent.
    const auto fso = v[0].number();
    const auto mask = v[1].number();
    // Picks an override that switches a mitigation off without being the exact 3/3 pair. Override
    // 3 with mask 1 leaves bit 1 and qualifies; 3/3 is excluded by the second test; override 8
    // with mask 3 leaves 0 and does not qualify.
    if (fso && mask && (*fso & *mask & 0x3) != 0 && !(*fso == 3 && *mask == 3)) {
        recommended.push_back("A-M-15");
        extra = fmt::format(
            " FeatureSettingsOverride = {}, Mask = {}: fora da assinatura 3/3 dos pacotes de tweaks, o app não altera "
            "(A-M-15). Bit 0x1 = Spectre v2 desligada; bit 0x2 = Meltdown desligada; os demais bits habilitam "
            "proteções. Se ninguém configurou isto de propósito, crie um ponto de restauração e apague os dois "
            "valores.",
            *fso, *mask);
    }

    std::string note;
    // The silence is tested first, so a silenced row says nothing about corrections; the finding's
    // detail still carries the full text.
    if (until) note = joined + ". Silenciado pelo usuário (máximo 30 dias, L-25).";
    else if (already_fixed) note = joined + "." + extra;
    else note = joined + ". Correção A-SEC-TWEAKPACK-REVERT (admin, exige reiniciar)." + extra;
    // Counts effects, so an override pair of 3/3 counts once although it is two registry values.
    section_push_item(s, kLabel, fmt::format("{} valor(es) fora do padrão", effects.size()),
                      until ? Severity::Info : severity, "D-32", std::move(note));

    Finding f;
    f.rule_id = std::string(kSilenceableRule);
    // The unsilenced severity is kept here; only the row above drops to Info. Readers of the
    // finding learn of the silence from silenced_until_unix.
    f.severity = severity;
    f.title = top >= 3 ? "Mitigações de CPU desligadas (Spectre/Meltdown)"
                       : "Valores de pacote de otimização em Memory Management";
    f.detail = already_fixed ? joined + "." + extra
                             : joined +
                                   ". A correção apaga o override 3/3 (se houver) e zera só os valores diferentes de 0, "
                                   "com snapshot para desfazer. Reativa proteções contra Spectre/Meltdown; custo típico "
                                   "< 2% em jogos. Exige reiniciar o Windows." +
                                   extra;
    f.recommended = std::move(recommended);
    f.silenced_until_unix = until;
    findings.push_back(std::move(f));
}

}  // namespace

// Judges each value by fixed position in the snapshot and appends in that order, which is also the
// order of the texts in the row's note and the finding.
std::vector<TweakEffect> tweak_pack_effects(const opt::MmSnapshot& mm, bool workstation,
                                            std::string_view cpu_vendor) {
    std::vector<TweakEffect> out;
    const auto& v = mm.values;
    const auto fso = v[0].number();
    const auto mask = v[1].number();
    if (fso && mask) {
        // A bit takes effect only if both values have it: override 3 with mask 1 gives 1, so only
        // Spectre v2 counts as off. If either value is absent, nothing is reported.
        const uint64_t m = *fso & *mask;  // in the mask's width
        if (m & 0x1) {
            out.push_back({(m & 0x2) ? "mitigações Spectre v2 (BTI, CVE-2017-5715) e Meltdown (KVA shadow, "
                                       "CVE-2017-5754) desligadas"
                                     : "mitigação Spectre v2 (BTI, CVE-2017-5715) desligada",
                           3});
        } else if (m & 0x2) {
            // Reached only when bit 0x1 is clear. An "AuthenticAMD" processor gets level 1, and an
            // empty or unknown vendor takes the stricter level 2.
            if (cpu_vendor.find("AMD") != std::string_view::npos)
                out.push_back({"mitigação Meltdown (KVA shadow) desligada — CPU AMD não é afetada por Meltdown", 1});
            else
                out.push_back({"mitigação Meltdown (KVA shadow, CVE-2017-5754) desligada", 2});
        }
    }
    // Only an exact 1 counts for these three values, and LargeSystemCache is ignored on server
    // editions.
    if (workstation && v[2].number() == 1u) out.push_back({"LargeSystemCache = 1 em Windows cliente", 2});
    if (v[3].number() == 1u) out.push_back({"DisablePagingExecutive = 1", 1});
    if (v[4].number() == 1u) out.push_back({"ClearPageFileAtShutdown = 1", 1});
    return out;
}

OsFacts os_facts_from(const sysinfo::OsVersion& v, std::optional<std::string> edition,
                      std::optional<std::string> display_version, std::optional<uint32_t> ubr) {
    OsFacts os;
    os.major = v.major;
    os.minor = v.minor;
    os.build = v.build;
    // The thresholds are independent of each other: 22630 is Windows 11 yet unsupported, 26100 has
    // the 24H2 rules and counts as tested, and 26200 keeps those rules but is marked untested.
    os.product = v.build < 22000 ? "Windows 10" : "Windows 11";
    os.supported = v.build >= 22631;
    os.rules_profile = v.build >= 26100 ? "24H2" : "23H2";
    os.untested = v.build > 26100;
    os.edition = std::move(edition);
    os.display_version = std::move(display_version);
    os.ubr = ubr;
    return os;
}

// Compares text, so guid_to_string must produce the same form and letter case as the constants;
// otherwise every scheme would become Custom.
PowerPlanKind power_plan_kind(const Guid& scheme) {
    const std::string g = guid_to_string(scheme);
    if (g == kBalanced) return PowerPlanKind::Balanced;
    if (g == kHighPerformance) return PowerPlanKind::HighPerformance;
    if (g == kPowerSaver) return PowerPlanKind::PowerSaver;
    if (g == kUltimate) return PowerPlanKind::Ultimate;
    return PowerPlanKind::Custom;
}

// A personality outside these three gives no name, and push_power then treats a custom scheme
// without a Bitsum name as a plain custom plan.
std::optional<std::string> power_personality_name(const Guid& personality) {
    const std::string g = guid_to_string(personality);
    if (g == kHighPerformance) return "high";
    if (g == kPowerSaver) return "saver";
    if (g == kBalanced) return "balanced";
    return std::nullopt;
}

WindowsRead windows_facts_read(std::vector<std::string>& notes) {
    WindowsRead r;
    const auto version = sysinfo::os_version();
    r.os = os_facts_from(version ? *version : sysinfo::OsVersion{},
                         registry_read_string(reg::Hive::LocalMachine, kCurrentVersion, "EditionID"),
                         registry_read_string(reg::Hive::LocalMachine, kCurrentVersion, "DisplayVersion"),
                         registry_read_dword(reg::Hive::LocalMachine, kCurrentVersion, "UBR"));
    read_power(r.windows);
    read_game_settings(r.windows);
    // Tests one bit among several: options of 1025 (1024 + 1) have it, options of 1 do not. A
    // failed query leaves the fact absent, shown as unknown and not as off.
    if (auto ci = sysinfo::code_integrity_options())
        r.windows.hvci_enabled = (*ci & sysinfo::kCodeIntegrityHvciKmciEnabled) != 0;
    // The whole result is kept, error included, so the section can tell an unread set of values
    // from a default one. The JSON fact is filled only on success.
    r.memory_management = opt::read_memory_management();
    if (r.memory_management)
        r.windows.memory_management = opt::memory_management_to_json(*r.memory_management);
    else
        notes.push_back("D-32: " + r.memory_management.error());
    const auto again = sysinfo::os_version();
    r.workstation = again && again->product_type == sysinfo::kWorkstation;
    return r;
}

// Current 100 over a default of 5 is forced; 100 over a default of 100 is the scheme's own choice.
// An unread current value is never forced, while an unread default counts as below 100. Hybrid
// processors are excluded whatever the numbers.
bool parking_forced(const WindowsFacts& w, const CpuFacts& cpu) {
    return w.cpu_min_cores_ac == 100u && !cpu.hybrid &&
           (!w.cpu_min_cores_ac_default || *w.cpu_min_cores_ac_default < 100);
}

// The call order is the row order, and it also places the power finding before the tweak pack
// finding. Existing entries in findings are left as they are.
ReportSection windows_section(const OsFacts& os, const WindowsFacts& w, const CpuFacts& cpu,
                              const Result<opt::MmSnapshot>& memory_management, bool workstation,
                              std::vector<Finding>& findings) {
    ReportSection s = make_section(SectionId::Windows);
    push_version(s, os);
    push_power(s, w, cpu, findings);
    push_game_and_security(s, w);
    push_tweak_pack(s, memory_management, workstation, cpu, findings);
    return s;
}

}  // namespace zt::scan
