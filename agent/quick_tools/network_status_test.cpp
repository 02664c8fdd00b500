/*
 * Checks which level and sentence come out of the home, internet and game figures, and the exact
 * JSON text of the status answer. The verdict cases sit in one table run through rede_veredito,
 * with rows placed on a threshold and just beside it, so that a changed comparison shows up as a
 * changed sentence. The JSON cases compare dumped text, so key order and number format count as
 * well as the values.
 */
#include "agent/quick_tools/network_status.h"

#include <gtest/gtest.h>

#include "common/json.h"

namespace zt::quick_tools {
namespace {

// The braces fill the figures by position: median, jitter, loss, samples. An empty median means no
// time was measured. The address is fixed, so a case that needs another sets it afterwards.
std::optional<RedeSegmento> seg(std::optional<double> mediana, double jitter, double perda, uint64_t amostras) {
    RedeSegmento s;
    s.estatisticas = {mediana, jitter, perda, amostras};
    s.ip = "1.1.1.1";
    return s;
}
// No segment at all, which differs from a segment that exists but has an empty median.
const std::optional<RedeSegmento> nada = std::nullopt;
const std::string kLimpa = "Conexão limpa. Um otimizador de rota não deve trazer ganho aqui.";
const std::string kOperadora = "Sua casa está ok, mas a operadora está oscilando. Se continuar, reclame com ela.";

// The home rows bracket three limits: a median of 16 blames the home and 15 does not, a jitter of
// 6 does and 5 does not, a loss of 2 does and 1.9 does not. For the game, 120 - 30 = 90 ms more
// than the internet is far, while 110 - 30 = 80 is not.
TEST(RedeVeredito, TheFirstRuleThatAppliesDecides) {
    // Healthy and past the measuring stage, so the rows that use it turn on the home, game or
    // Wi-Fi value alone.
    const auto net_ok = seg(20, 2, 0, 30);
    const struct {
        std::optional<RedeSegmento> casa, internet, jogo;
        std::optional<bool> wifi;
        const char* nivel;
        std::string frase;
    } cases[] = {
        {nada, nada, nada, std::nullopt, "ok", "Medindo…"},
        // Nine internet samples: still measuring, even with a bad home.
        {seg(40, 30, 50, 9), seg(20, 0, 0, 9), nada, true, "ok", "Medindo… em alguns segundos sai o diagnóstico."},
        {nada, seg(std::nullopt, 0, 100, 10), nada, std::nullopt, "atencao",
         "Não deu para medir: esta rede não responde a ping (1.1.1.1 e 8.8.8.8). Isso não quer dizer que a internet "
         "está ruim."},
        {seg(16, 0, 0, 5), net_ok, nada, std::nullopt, "ruim",
         "A oscilação começa dentro da sua casa. Confira o cabo e reinicie o roteador."},
        {seg(3, 6, 0, 12), net_ok, nada, true, "ruim",
         "A oscilação começa dentro da sua casa. O Wi-Fi é o suspeito: use cabo ou fique mais perto do roteador."},
        {seg(3, 5, 2, 12), net_ok, nada, std::nullopt, "ruim",
         "A oscilação começa dentro da sua casa. Confira o cabo e reinicie o roteador."},
        {seg(15, 5, 1.9, 12), net_ok, nada, std::nullopt, "ok", kLimpa},
        {seg(std::nullopt, 0, 100, 12), net_ok, nada, std::nullopt, "ok", kLimpa},  // a silent gateway is not blamed
        {seg(3, 1, 0, 12), seg(20, 1, 2, 50), nada, std::nullopt, "ruim", kOperadora},  // exactly 2 % loss
        {seg(3, 1, 0, 12), seg(20, 15, 0, 50), nada, std::nullopt, "ok", kLimpa},       // jitter exactly 15
        {seg(3, 1, 0, 12), seg(20, 15.5, 0, 50), nada, std::nullopt, "ruim", kOperadora},
        {nada, net_ok, seg(40, 16, 0, 10), std::nullopt, "atencao",
         "Internet ok, mas o caminho até o servidor do jogo oscila. É aqui que um otimizador de rota pode ajudar."},
        // Rule 6 needs ten game samples; rule 7 does not.
        {nada, seg(30, 1, 0, 30), seg(120, 16, 0, 9), std::nullopt, "atencao",
         "Conexão limpa, mas o servidor está longe (+90 ms). Se o jogo deixar, escolha uma região mais perto."},
        {nada, seg(30, 1, 0, 30), seg(120.4, 1, 0, 30), std::nullopt, "atencao",
         "Conexão limpa, mas o servidor está longe (+90 ms). Se o jogo deixar, escolha uma região mais perto."},
        {nada, seg(30, 1, 0, 30), seg(110, 1, 0, 30), std::nullopt, "ok", kLimpa},  // exactly 80 more
        {nada, net_ok, seg(std::nullopt, 0, 100, 12), std::nullopt, "ok", kLimpa},   // a silent game server
        {nada, net_ok, nada, true, "ok", kLimpa + " No Wi-Fi está bom; no cabo fica ainda mais estável."},
        {nada, net_ok, nada, false, "ok", kLimpa},
    };
    for (const auto& c : cases) {
        const Veredito v = rede_veredito(c.casa, c.internet, c.jogo, c.wifi);
        // The level alone would not tell which row failed, so the expected sentence goes with it.
        EXPECT_EQ(v.nivel, c.nivel) << c.frase;
        EXPECT_EQ(v.frase, c.frase);
    }
}

TEST(RedeStatusJson, KeysInOrderAndAbsentSegmentsAsNull) {
    RedeStatus s;
    s.nivel = "ok";
    s.frase = "Medindo…";
    EXPECT_EQ(json::dump(rede_status_json(s)),
              R"({"wifi":null,"casa":null,"internet":null,"jogo":null,"historico":[],"jogoSemTcp":false,"nivel":"ok","frase":"Medindo…"})");

    s.wifi = true;
    s.internet = seg(std::nullopt, 0, 50, 2);
    s.jogo = seg(12.5, 3, 0, 2);
    s.jogo->ip = "203.0.113.7";
    s.jogo->via_tcp = true;
    // A missing sample prints as null and the other as the integer 12, while jitter and loss print
    // with a decimal, as in 0.0.
    s.historico = {std::nullopt, 12};
    s.jogo_sem_tcp = false;
    // Level and sentence are still those set for the first dump. The internet segment has no
    // median, so its ms is null while loss and sample count stay numbers.
    EXPECT_EQ(json::dump(rede_status_json(s)),
              R"({"wifi":true,"casa":null,"internet":{"ip":"1.1.1.1","ms":null,"jitter":0.0,"perda":50.0,"amostras":2,)"
              R"("viaTcp":false,"estimado":false},"jogo":{"ip":"203.0.113.7","ms":12.5,"jitter":3.0,"perda":0.0,)"
              R"("amostras":2,"viaTcp":true,"estimado":false},"historico":[null,12],"jogoSemTcp":false,"nivel":"ok",)"
              R"("frase":"Medindo…"})");
}

}  // namespace
}  // namespace zt::quick_tools
