// Test helper (simulated machine): a profile whose Turbo stops a maker's service (only an
// administrator may) beside changes that need no administrator, and those changes as the machine
// holds them.
#pragma once
#include <string>

#include "common/json.h"
#include "platform/fs.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/process_table.h"

namespace zt::testing {

inline constexpr const char* kPerfisTurbo = "C:\\Users\\Gamer\\perfis.toml";

// The profile "meu": the service VortexControlSvc stopped; the power plan, Game Mode, the mouse,
// Game DVR, and slack.exe (pid 5980) at idle priority. The file's path, or empty when it could not
// be written.
inline std::string escrever_perfil_turbo() {
    const bool ok = static_cast<bool>(fs::write_file(
        kPerfisTurbo, "schema = \"pravik.profiles/2\"\n"
                      "[[profiles]]\nid = \"meu\"\nname = \"Meu\"\n"
                      "power_plan = \"high-performance\"\ngame_mode = true\nbaixa_latencia = true\n"
                      "stop_services = [\"VortexControlSvc\"]\n"
                      "[[profiles.rules]]\nid = \"chat\"\ncategory = \"background\"\n"
                      "match = { image = [\"slack.exe\"] }\npriority = \"idle\"\n"));
    return ok ? std::string(kPerfisTurbo) : std::string();
}

// What that Turbo changes without an administrator.
inline json::Json estado_sem_admin() {
    const json::Json s = sim::read_state();
    const json::Json& r = s["registry"];
    return {{"plano", s["power"]["activeScheme"]},
            {"gameBar", r["HKCU\\Software\\Microsoft\\GameBar"]},
            {"gravacao", r["HKCU\\System\\GameConfigStore"]},
            {"mouse", r["HKCU\\Control Panel\\Mouse"]},
            {"slack", sim::find_process(5980).value().value("priorityClass", json::Json())}};
}

inline json::Json servico_turbo() { return sim::read_state()["services"]["VortexControlSvc"]; }

// The settings the Turbo ("competitivo") changes on programs, by pid, as the process table holds
// them; a setting at the system's default counts as absent (a record may spell it out or not).
inline json::Json ajustes_de_processos() {
    const json::Json defaults = {{"priorityClass", 32},
                                 {"ecoQos", {{"controlMask", 0}, {"stateMask", 0}}},
                                 {"memoryPriority", 5},
                                 {"cpuSets", json::Json::array()}};
    json::Json out = json::Json::object();
    const json::Json st = sim::read_state();
    for (const auto& p : st.value("processes", json::Json::array())) {
        json::Json mine = json::Json::object();
        for (const auto& [k, d] : defaults.items())
            if (p.contains(k) && p[k] != d) mine[k] = p[k];
        out[std::to_string(p.value("pid", 0))] = std::move(mine);
    }
    return out;
}

// How many of those differ from `antes`.
inline size_t mudancas_em_processos(const json::Json& antes) {
    size_t n = 0;
    const json::Json agora = ajustes_de_processos();
    for (const auto& [pid, now] : agora.items())
        for (const char* k : {"priorityClass", "ecoQos", "memoryPriority", "cpuSets"}) {
            const auto was = antes.find(pid);
            const json::Json old = was != antes.end() && was->contains(k) ? (*was)[k] : json::Json();
            const json::Json cur = now.contains(k) ? now[k] : json::Json();
            n += old != cur ? 1 : 0;
        }
    return n;
}

}  // namespace zt::testing
