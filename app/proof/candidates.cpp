/*
 * Lists the running processes that can be offered for a measurement, from two sources: the process
 * table, matched by name, and the live sample, matched by GPU use. Either source may be missing
 * and then adds nothing. Gathering is kept apart from choosing, so the choice works on plain data,
 * and processes known by name come first.
 */
#include "app/proof/candidates.h"

#include <cmath>
#include <limits>

#include "agent/guards/guard_lists.h"
#include "agent/live/live_sample.h"
#include "agent/live/monitor_shared.h"
#include "agent/live/watch_only.h"
#include "agent/processes/scanner.h"
#include "agent/proof/games.h"
#include "agent/proof/result.h"
#include "app/session/known_games.h"
#include "common/json.h"

namespace zt::app {

// Rows of an unexpected shape are skipped one by one, without losing the rest. A process can be in
// more than one of the three lists and is returned once for each; montar_candidatos drops the
// repeats.
std::vector<LinhaAmostra> linhas_amostra(const json::Json& amostra) {
    std::vector<LinhaAmostra> out;
    if (!amostra.is_object()) return out;
    for (const char* lista : {"topCpu", "topRam", "topGpu"}) {
        auto it = amostra.find(lista);
        if (it == amostra.end() || !it->is_array()) continue;
        for (const auto& row : *it) {
            if (!row.is_object()) continue;
            auto pid = row.find("pid");
            auto name = row.find("name");
            // The range is checked before the cast below, which would turn 4294967296 into pid 0.
            // Negative numbers are not unsigned and fall out here too.
            if (pid == row.end() || !pid->is_number_unsigned() || pid->get<uint64_t>() > UINT32_MAX) continue;
            if (name == row.end() || !name->is_string()) continue;
            LinhaAmostra l;
            l.pid = static_cast<uint32_t>(pid->get<uint64_t>());
            l.name = name->get<std::string>();
            auto gpu = row.find("gpuPct");
            // An absent figure becomes NaN, not 0, so that unknown stays distinct from idle.
            l.gpu_pct = gpu != row.end() && gpu->is_number() ? gpu->get<float>() : std::numeric_limits<float>::quiet_NaN();
            out.push_back(std::move(l));
        }
    }
    return out;
}

std::vector<Candidato> montar_candidatos(const std::optional<std::vector<std::pair<uint32_t, std::string>>>& processos,
                                         const std::optional<std::vector<LinhaAmostra>>& amostra,
                                         const std::vector<std::string>& padroes) {
    std::vector<Candidato> out;
    const std::vector<std::string> conhecidos = jogos_conhecidos();
    if (processos) {
        for (const auto& [pid, name] : *processos) {
            if (!proof::jogo_reconhecido(name, conhecidos, padroes)) continue;
            // An anti-cheat image is left out even when its name is recognised, unless the name
            // passes the gtaprocess test.
            if (!proof::contem_gtaprocess(name) && guards::is_anticheat_image(name)) continue;
            out.push_back({pid, name, "conhecido"});
        }
    }
    if (amostra) {
        for (const auto& l : *amostra) {
            // Written as a negated >= because "gpu_pct < 5" is false for NaN and would let it
            // through. A row at exactly 5.0 is kept.
            if (!(l.gpu_pct >= 5.0f)) continue;  // NaN never qualifies
            bool repetido = false;
            // Compared by pid against both sources, so a process already listed as "conhecido"
            // keeps that reason and a second sample row adds nothing.
            for (const auto& c : out) repetido = repetido || c.pid == l.pid;
            if (repetido || !proof::processo_plausivel(l.name)) continue;
            out.push_back({l.pid, l.name, "gpu"});
        }
    }
    return out;
}

std::vector<Candidato> prova_candidatos(live::MonitorShared* monitor) {
    std::optional<std::vector<LinhaAmostra>> amostra;
    if (monitor) {
        if (auto s = live::monitor_sample_wait(*monitor, 3, 0)) amostra = linhas_amostra(live::live_sample_json(*s));
    }
    const std::vector<std::string> padroes = live::watch_only_load();
    std::optional<std::vector<std::pair<uint32_t, std::string>>> processos;
    processes::ProcessScanner scanner = processes::proc_scanner_new();
    // A failed scan leaves the list unset, and the GPU rows can still give candidates.
    if (processes::proc_scan(scanner)) {
        processos.emplace();
        for (const auto& [pid, rec] : scanner.table()) processos->emplace_back(pid, rec.image());
    }
    return montar_candidatos(processos, amostra, padroes);
}

std::string candidatos_json(const std::vector<Candidato>& c) {
    std::string out = "[";
    for (size_t i = 0; i < c.size(); ++i) {
        if (i) out += ',';
        out += "{\"pid\":" + std::to_string(c[i].pid) + ",\"name\":";
        // Process names are arbitrary text, so they go through the JSON string writer instead of
        // being pasted between quotes.
        proof::escrever_texto(out, c[i].name);
        out += ",\"why\":";
        proof::escrever_texto(out, c[i].why);
        out += '}';
    }
    return out + "]";
}

}  // namespace zt::app
