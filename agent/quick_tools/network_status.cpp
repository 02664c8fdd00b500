/*
 * Turns the measured segments into a level and a sentence for the user, and the whole status into
 * JSON. The verdict is a chain of rules in which the first match wins: too little data, then home,
 * internet, game server and distance, and last the clean connection. Moving a rule changes which
 * cause gets named.
 */
#include "agent/quick_tools/network_status.h"

#include <fmt/format.h>

#include "common/json.h"

namespace zt::quick_tools {

namespace {

// Home trouble: a gateway that answers no echo at all is never blamed.
bool casa_ruim(const std::optional<RedeSegmento>& c) {
    if (!c || !c->estatisticas.mediana) return false;
    const auto& e = c->estatisticas;
    // Below ten samples loss and jitter are too coarse to use: one lost of five is already 20%. In
    // a full ring of sixty one loss is 1.7% and passes; two are 3.3% and do not.
    if (e.amostras < 10) return *e.mediana > 15;
    return e.perda >= 2 || e.jitter > 5 || *e.mediana > 15;
}

json::Json segmento_json(const std::optional<RedeSegmento>& s) {
    if (!s) return nullptr;
    json::Json j = json::Json::object();
    j["ip"] = s->ip;
    j["ms"] = s->estatisticas.mediana ? json::number_or_null(*s->estatisticas.mediana) : json::Json(nullptr);
    j["jitter"] = json::number_or_null(s->estatisticas.jitter);
    j["perda"] = json::number_or_null(s->estatisticas.perda);
    j["amostras"] = s->estatisticas.amostras;
    j["viaTcp"] = s->via_tcp;
    j["estimado"] = s->estimado;
    return j;
}

}  // namespace

Veredito rede_veredito(const std::optional<RedeSegmento>& casa, const std::optional<RedeSegmento>& internet,
                       const std::optional<RedeSegmento>& jogo, std::optional<bool> wifi) {
    const bool no_wifi = wifi.value_or(false);
    if (!internet) return {"ok", "Medindo…"};
    const auto& i = internet->estatisticas;
    if (i.amostras < 10) return {"ok", "Medindo… em alguns segundos sai o diagnóstico."};
    // Ten samples or more and not one answer: no median exists, and the later rules that read it
    // rely on this return.
    if (!i.mediana)
        return {"atencao",
                "Não deu para medir: esta rede não responde a ping (1.1.1.1 e 8.8.8.8). Isso não quer dizer que a "
                "internet está ruim."};
    // Comes before the internet rule because those echoes cross the home network too, so trouble
    // there shows in both.
    if (casa_ruim(casa))
        return {"ruim", fmt::format("A oscilação começa dentro da sua casa. {}",
                                    no_wifi ? "O Wi-Fi é o suspeito: use cabo ou fique mais perto do roteador."
                                            : "Confira o cabo e reinicie o roteador.")};
    if (i.perda >= 2 || i.jitter > 15)
        return {"ruim", "Sua casa está ok, mas a operadora está oscilando. Se continuar, reclame com ela."};
    bool regra6 = false;
    // A server that never answered has no median and is not blamed, however high its loss.
    if (jogo && jogo->estatisticas.amostras >= 10 && jogo->estatisticas.mediana &&
        (jogo->estatisticas.perda >= 2 || jogo->estatisticas.jitter > 15)) {
        regra6 = true;
    }
    if (regra6)
        return {"atencao",
                "Internet ok, mas o caminho até o servidor do jogo oscila. É aqui que um otimizador de rota pode "
                "ajudar."};
    // Compares medians, with no minimum of game samples: 120 ms against 30 ms gives +90 and
    // matches, while exactly 80 does not.
    if (jogo && jogo->estatisticas.mediana && *jogo->estatisticas.mediana - *i.mediana > 80) {
        return {"atencao", fmt::format("Conexão limpa, mas o servidor está longe (+{:.0f} ms). Se o jogo deixar, escolha "
                                       "uma região mais perto.",
                                       *jogo->estatisticas.mediana - *i.mediana)};
    }
    return {"ok", fmt::format("Conexão limpa. Um otimizador de rota não deve trazer ganho aqui.{}",
                              no_wifi ? " No Wi-Fi está bom; no cabo fica ainda mais estável." : "")};
}

json::Json rede_status_json(const RedeStatus& s) {
    json::Json j = json::Json::object();
    j["wifi"] = s.wifi ? json::Json(*s.wifi) : json::Json(nullptr);
    j["casa"] = segmento_json(s.casa);
    j["internet"] = segmento_json(s.internet);
    j["jogo"] = segmento_json(s.jogo);
    json::Json h = json::Json::array();
    // Lost samples become null rather than being skipped, so positions in the history still match
    // the pings.
    for (const auto& a : s.historico) h.push_back(a ? json::Json(*a) : json::Json(nullptr));
    j["historico"] = std::move(h);
    j["jogoSemTcp"] = s.jogo_sem_tcp;
    j["nivel"] = s.nivel;
    j["frase"] = s.frase;
    return j;
}

}  // namespace zt::quick_tools
