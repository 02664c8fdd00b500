#include "app/proof/group.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "agent/base/data_dir.h"
#include "agent/proof/measurer.h"
#include "app/session/end_words.h"
#include "app/testing/app_test_util.h"
#include "common/json.h"
#include "platform/fs.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace zt::app {
namespace {

using json::Json;

const std::string kEu = sim::kDefaultUserSid;
constexpr const char* kOutro = "S-1-5-21-1-2-3-1002";

std::vector<Json> membros() {
    return sim::read_state()["localGroups"]["S-1-5-32-559"].get<std::vector<Json>>();
}

bool aviso_do_grupo_aberto() {
    const auto abertos = pedidos_alheios_abertos();
    return std::find(abertos.begin(), abertos.end(), PedidoAlheio::Grupo) != abertos.end();
}

// The account the program put in Performance Log Users, taken out from the Prova screen: while the
// prompt is open the core says so to any screen, refuses a second removal (no second prompt), and
// the end's words name that prompt; declined, nothing changes; allowed, the account is out and
// the record gone.
TEST(GrupoDesempenho, OneRemovalAtATimeSaidWhileItsPromptIsOpenAndNamedByTheEnd) {
    zt::testing::TempMachine m;
    testing::ProgramAsElevatedCopy programa;
    ASSERT_TRUE(fs::create_dirs(data_subdir("state")));
    ASSERT_TRUE(fs::write_file(proof::arquivo_grupo(),
                               R"({"conta":"PC-GAMER\\Gamer","grupo":"S-1-5-32-559","desde":1767225600})"));
    sim::with_state([&](Json& s, bool& changed) {
        s["localGroups"]["S-1-5-32-559"] = Json::array({kOutro, kEu});
        changed = true;
    });
    auto app = testing::make_app(nullptr);
    std::mutex m_eventos;
    std::vector<Json> eventos;
    app->set_event_sink([&](const std::string& nome, const std::string& dados) {
        if (nome != kEventoGrupo) return;
        std::lock_guard l(m_eventos);
        eventos.push_back(Json::parse(dados));
    });
    const Json antes = Json::parse(grupo_estado_json());
    EXPECT_EQ(antes, Json({{"incluida", true}, {"conta", "PC-GAMER\\Gamer"}, {"desde", 1767225600}, {"saindo", false},
                           {"pedindoPermissao", false}}));

    // Nobody answers the prompt until the test does.
    sim::set_prompt_policy("hang");
    host::Answer primeira;
    std::thread clique([&] { primeira = testing::call(*app, "prova_grupo_sair"); });
    for (int i = 0; i < 3000 && !aviso_do_grupo_aberto(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(aviso_do_grupo_aberto());
    Json agora = Json::parse(testing::call(*app, "prova_grupo").body);
    EXPECT_EQ(agora["saindo"], true);
    EXPECT_EQ(agora["pedindoPermissao"], true);
    EXPECT_EQ(agora["incluida"], true);

    const host::Answer segunda = testing::call(*app, "prova_grupo_sair");
    EXPECT_FALSE(segunda.ok);
    EXPECT_EQ(segunda.body, std::string(kGrupoJaSaindo));
    EXPECT_EQ(zt::testing::elevation_prompts(), 1);

    // "Sair" now: the last words name that prompt and what a late "Sim" does.
    TurboEnd fim;
    fim.other_prompts = pedidos_alheios_abertos();
    EXPECT_NE(end_event_payload(fim).find("Um pedido de permissão do Windows para tirar a sua conta do grupo “Usuários "
                                          "de log de desempenho” ficou aberto: com Sim, ela sai do grupo."),
              std::string::npos)
        << end_event_payload(fim);
    const auto tray = end_tray_words(fim);
    ASSERT_TRUE(tray);
    EXPECT_NE(tray->find("tirar a sua conta do grupo"), std::string::npos) << *tray;
    EXPECT_LE(utf16_units(*tray), kNotificationMax);

    // Declined: its sentence, nothing changed, and the button is offered again.
    sim::set_prompt_policy("decline");
    clique.join();
    EXPECT_FALSE(primeira.ok);
    EXPECT_EQ(primeira.body, "permissão negada no aviso do Windows");
    EXPECT_FALSE(aviso_do_grupo_aberto());
    EXPECT_EQ(membros(), (std::vector<Json>{kOutro, kEu}));
    EXPECT_TRUE(fs::exists(proof::arquivo_grupo()));
    EXPECT_EQ(Json::parse(grupo_estado_json()), antes);
    {
        std::lock_guard l(m_eventos);
        std::vector<std::pair<bool, bool>> visto;
        for (const auto& e : eventos) visto.emplace_back(e["saindo"].get<bool>(), e["pedindoPermissao"].get<bool>());
        EXPECT_EQ(visto, (std::vector<std::pair<bool, bool>>{{true, true}, {true, false}, {false, false}}));
        EXPECT_EQ(eventos.back(), antes);
    }

    // Allowed: out of the group, the record gone.
    sim::set_prompt_policy("accept");
    const host::Answer saiu = testing::call(*app, "prova_grupo_sair");
    ASSERT_TRUE(saiu.ok) << saiu.body;
    EXPECT_EQ(Json::parse(saiu.body)["incluida"], false);
    EXPECT_EQ(membros(), (std::vector<Json>{kOutro}));
    EXPECT_FALSE(fs::exists(proof::arquivo_grupo()));
    EXPECT_EQ(Json::parse(grupo_estado_json())["saindo"], false);
}

}  // namespace
}  // namespace zt::app
