#include "app/proof/state.h"

#include <gtest/gtest.h>

#include "app/testing/app_test_util.h"
#include "app/session/proof_state.h"
#include "platform/fs.h"
#include "tests/support/temp_machine.h"

namespace zt::app {
namespace {

constexpr const char* kPadrao =
    R"({"fase":"parado","jogo":"","rodada":0,"rodadas":11,"turbo":false,"restanteS":0,"totalS":297,)"
    R"("resultado":null,"erro":null,"basePadrao":false,"pedindoPermissao":false,"cancelada":false})";

TEST(ProvaEstado, DefaultsInKeyOrder) { EXPECT_EQ(prova_estado_json(ProvaEstado{}), kPadrao); }

TEST(ProvaEstado, AnErrorKeepsTheRoundNextToItsText) {
    ProvaEstado e;
    e.fase = "erro";
    e.jogo = "cs2.exe";
    e.rodada = 6;
    e.turbo = true;
    e.restante_s = 141;
    e.erro = "o perfil não ficou ativo";
    e.base_padrao = true;
    EXPECT_EQ(prova_estado_json(e),
              R"({"fase":"erro","jogo":"cs2.exe","rodada":6,"rodadas":11,"turbo":true,"restanteS":141,"totalS":297,)"
              R"("resultado":null,"erro":"o perfil não ficou ativo","basePadrao":true,"pedindoPermissao":false,)"
              R"("cancelada":false})");
    e.fase = "preparando";
    e.erro.reset();
    e.pedindo_permissao = true;
    e.cancelada = true;
    EXPECT_NE(prova_estado_json(e).find(R"("basePadrao":true,"pedindoPermissao":true,"cancelada":true})"),
              std::string::npos);
}

TEST(ProvaEstado, CommandsAnswerTheStateAndClearOnlyWhenNoRunGoesOn) {
    auto app = testing::make_app(nullptr);
    std::vector<std::string> eventos;
    app->set_event_sink([&](const std::string& nome, const std::string& dados) {
        if (nome == kEventoProva) eventos.push_back(dados);
    });
    prova_estado_mudar([](ProvaEstado& e) { e = ProvaEstado{}; });
    EXPECT_EQ(testing::call(*app, "prova_status").body, kPadrao);
    // Cancel with no run: null, nothing else.
    const host::Answer cancel = testing::call(*app, "prova_cancel");
    EXPECT_TRUE(cancel.ok);
    EXPECT_EQ(cancel.body, "null");
    EXPECT_EQ(testing::call(*app, "prova_status").body, kPadrao);
    prova_cancelada() = false;

    prova_estado_mudar([](ProvaEstado& e) {
        e.fase = "medindo";
        e.rodada = 3;
    });
    prova_em_andamento() = true;
    const host::Answer during = testing::call(*app, "prova_clear");
    EXPECT_NE(during.body.find(R"("fase":"medindo","jogo":"","rodada":3)"), std::string::npos) << during.body;
    EXPECT_TRUE(eventos.empty());
    prova_em_andamento() = false;
    EXPECT_EQ(testing::call(*app, "prova_clear").body, kPadrao);
    ASSERT_EQ(eventos.size(), 1u);
    EXPECT_EQ(eventos[0], kPadrao);
}

TEST(ProvaEstado, InfoSaysWhetherTheMeasurerIsInstalled) {
    zt::testing::TempMachine m;
    auto app = testing::make_app(nullptr);
    EXPECT_EQ(testing::call(*app, "prova_info").body, R"({"ready":true})");
    ASSERT_TRUE(fs::remove_file("C:\\Program Files\\Zantor\\PresentMon.exe"));
    EXPECT_EQ(testing::call(*app, "prova_info").body, R"({"ready":false})");
}

}  // namespace
}  // namespace zt::app
