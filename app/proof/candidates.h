// The games a Prova can measure: running processes whose executable is a known game (or matches
// the user's watch-only list), then processes that use the graphics processor noticeably in the
// live monitor's latest figures. Each says why it is listed.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json_fwd.h"

namespace zt::live {
struct MonitorShared;
}

namespace zt::app {

struct Candidato {
    uint32_t pid = 0;
    std::string name;
    std::string why;  // "conhecido" or "gpu"
    bool operator==(const Candidato&) const = default;
};

// One process row of a live sample: the rows of "topCpu", "topRam" and "topGpu" in that order.
struct LinhaAmostra {
    uint32_t pid = 0;
    std::string name;
    float gpu_pct = 0;  // NaN when the sample has none
};
std::vector<LinhaAmostra> linhas_amostra(const json::Json& amostra);

// The list from a process table (pid, image name, in the table's order), the live sample's rows
// and the watch-only patterns: known games first ("conhecido"; anti-cheat images left out unless
// the name holds "gtaprocess"), then the rows at 5 % GPU or more that are plausible games ("gpu");
// no process id twice.
std::vector<Candidato> montar_candidatos(const std::optional<std::vector<std::pair<uint32_t, std::string>>>& processos,
                                         const std::optional<std::vector<LinhaAmostra>>& amostra,
                                         const std::vector<std::string>& padroes);

// The list on this machine: one scan of the process table and one sample asked for (3 s at most).
std::vector<Candidato> prova_candidatos(live::MonitorShared* monitor);

std::string candidatos_json(const std::vector<Candidato>& c);

}  // namespace zt::app
