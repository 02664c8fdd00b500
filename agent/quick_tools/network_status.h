// What the network monitor shows: per segment the target and its figures, the verdict (a level
// and one sentence naming where the trouble starts), and the recent pings for the chart.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "agent/quick_tools/network_stats.h"
#include "common/json_fwd.h"

namespace zt::quick_tools {

struct RedeSegmento {
    RedeEstatisticas estatisticas;
    std::string ip;
    bool via_tcp = false;
    bool estimado = false;
};

struct RedeStatus {
    std::optional<RedeSegmento> casa;
    std::optional<RedeSegmento> internet;
    std::optional<RedeSegmento> jogo;
    std::vector<Amostra> historico;
    std::string frase;
    std::string nivel;
    bool jogo_sem_tcp = false;
    std::optional<bool> wifi;
};

struct Veredito {
    std::string nivel;  // "ok", "atencao", "ruim"
    std::string frase;
};

// The first rule that applies, from "Medindo…" to a clean connection.
Veredito rede_veredito(const std::optional<RedeSegmento>& casa, const std::optional<RedeSegmento>& internet,
                       const std::optional<RedeSegmento>& jogo, std::optional<bool> wifi);

// The answer of rede_status: keys "wifi", "casa", "internet", "jogo", "historico", "jogoSemTcp",
// "nivel", "frase", in that order.
json::Json rede_status_json(const RedeStatus& s);

}  // namespace zt::quick_tools
