/*
 * Keeps the table of known action records and the words that bar an id, and turns candidate
 * actions into the engine's list. register_actions checks each id against the barred words and
 * then against the ids already accepted; find_action later searches that list. The table is
 * separate: known_action_meta answers from it alone, and registering does not consult it, so an id
 * may be known without being registered.
 */
#include "agent/optimizer/core/action_registry.h"

#include <array>

#include "common/text.h"

namespace zt::opt {

namespace {

constexpr std::optional<uint64_t> none = std::nullopt;

// Rows are positional and follow ActionMeta's field order: cooldown, id, title, revert_on_close,
// scope, admin_need. A-TEMP-QUARANTINE thus waits 21600 s (6 hours) per target, stays applied on
// close, and needs no administrator.
const std::array<ActionMeta, 14> kMetas = {{
    {none, "A-PROC-PRIORITY", "Prioridade de CPU do processo", true, 0, 1},
    {none, "A-PROC-ECOQOS", "EcoQoS (modo de eficiência)", true, 0, 1},
    {none, "A-PROC-CPUSET", "CPU Sets padrão do processo", true, 0, 1},
    {none, "A-PROC-MEMPRIO", "Prioridade de memória", true, 0, 1},
    {1800, "A-PROC-WS-TRIM-COND", "Trim condicional de working set (fundo: vazamento ou pressão)", true, 0, 1},
    {none, "A-PWR-PLAN", "Plano de energia", true, 1, 0},
    {none, "A-GAME-MODE", "Modo de Jogo do Windows", true, 1, 0},
    {none, "A-PWR-LATENCY", "USB e PCIe sem economia de energia", true, 1, 0},
    {none, "A-MOUSE-ACCEL-OFF", "Mira 1:1 (sem aceleração do mouse)", true, 1, 0},
    {none, "A-GAMEDVR-OFF", "Gravação do Xbox Game Bar desligada", true, 1, 0},
    {none, "A-PWR-PARK-RESTORE", "Estacionamento de núcleos ao padrão do plano", false, 1, 0},
    {21600, "A-TEMP-QUARANTINE", "Mover temporários antigos para a quarentena", false, 1, 0},
    {none, "A-SVC-OEM-DISABLE", "Parar e desativar serviço OEM (temporário)", true, 1, 2},
    {none, "A-SEC-TWEAKPACK-REVERT",
     "Voltar Memory Management ao padrão do Windows (reativa mitigações de CPU)", false, 2, 2},
}};

struct Exclusion {
    std::string_view word;
    std::string_view code;
};

// Words must be in upper case, because the id is raised to upper case before the search. The first
// match in this order gives the code.
constexpr Exclusion kExclusions[] = {
    {"DEFENDER", "L-01"},          {"TAMPER", "L-01"},
    {"WUAUSERV", "L-02"},          {"USOSVC", "L-02"},
    {"WAASMEDIC", "L-02"},         {"WINDOWS-UPDATE", "L-02"},
    {"HVCI", "L-03"},              {"VBS", "L-03"},
    {"UAC", "L-04"},               {"PREFETCH", "L-05"},
    {"SYSMAIN", "L-05"},           {"PAGEFILE", "L-06"},
    {"REGISTRY-CLEAN", "L-07"},    {"SYSTEMRESPONSIVENESS", "L-08"},
    {"NETWORKTHROTTLING", "L-08"}, {"PRIORITYSEPARATION", "L-08"},
    {"LARGESYSTEMCACHE", "L-08"},  {"BCD", "L-09"},
    {"TIMER-RES", "L-10"},         {"STANDBY", "L-11"},
    {"WORKINGSET", "L-11"},        {"TRIM", "L-11"},
    {"RAM-CLEAN", "L-11"},         {"MSI-MODE", "L-12"},
    {"IRQ", "L-12"},               {"DEBLOAT", "L-13"},
    {"DWM-RESTART", "L-14"},       {"KERNEL-DRIVER", "L-15"},
    {"BIOS", "L-16"},              {"EXPO", "L-16"},
    {"BROWSER-CLEAR", "L-17"},     {"TAB-CLOSE", "L-17"},
    {"DRIVER-UNINSTALL", "L-18"},  {"HAGS-OFF", "L-19"},
    {"NIC-ADVANCED", "L-20"},      {"PLAN-DELETE", "L-23"},
    {"PLAN-CREATE", "L-23"},       {"PLAN-RENAME", "L-23"},
    {"SCHEME-DELETE", "L-23"},     {"FREE-RAM", "L-24"},
    {"MEMORY-CLEAN", "L-24"},      {"CLEAN-MEMORY", "L-24"},
    {"RAM-FREE", "L-24"},
};
static_assert(std::size(kExclusions) == 43);

}  // namespace

std::span<const ActionMeta> known_action_metas() { return kMetas; }

// Exact, case-sensitive match; null for an unknown id. The pointer refers to the static table and
// stays valid.
const ActionMeta* known_action_meta(std::string_view id) {
    for (const auto& m : kMetas)
        if (m.id == id) return &m;
    return nullptr;
}

std::optional<std::string_view> fixed_exclusion_code(std::string_view t) {
    // The one exemption: this id contains "TRIM" and would otherwise get L-11.
    if (t.size() == 19 && text::iequals_ascii(t, "A-PROC-WS-TRIM-COND")) return std::nullopt;
    std::string upper(t);
    // Changes ASCII letters only; other bytes stay as they are.
    for (auto& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    for (const auto& e : kExclusions)
        if (upper.find(e.word) != std::string::npos) return e.code;
    return std::nullopt;
}

OptResult<ActionList> register_actions(ActionList candidates) {
    ActionList out;
    out.reserve(candidates.size());
    // The first refused candidate ends the whole registration with an error; no partial list is
    // returned.
    for (auto& a : candidates) {
        const std::string& id = a->spec().id;
        if (auto code = fixed_exclusion_code(id)) return err(OptError::blacklisted(std::string(*code)));
        for (const auto& r : out)
            if (r->spec().id == id) return err(OptError::precondition("ação " + id + " já registrada"));
        out.push_back(std::move(a));
    }
    return out;
}

// The action still belongs to the list, so the pointer is good only while the list keeps it.
OptResult<const Action*> find_action(const ActionList& actions, std::string_view id) {
    for (const auto& a : actions)
        if (a->spec().id == id) return a.get();
    return err(OptError::unknown_action(std::string(id)));
}

}  // namespace zt::opt
