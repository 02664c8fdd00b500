// The runner against real child processes: this test executable, started as the program's own
// elevated copy, does what ZT_TESTE_PADRAO tells it (run the mode, write a given result, write
// nothing), so every outcome the runner reads is reached through a real start and wait.
#include "agent/restore/runner.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "agent/base/elevated_launch.h"
#include "agent/restore/elevated_mode.h"
#include "agent/restore/report.h"
#include "common/json.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/simulated/machine.h"
#include "tests/support/child_mode.h"
#include "tests/support/small_stack.h"
#include "tests/support/temp_machine.h"

namespace zt::padrao {
namespace {

constexpr const char* kScript = "ZT_TESTE_PADRAO";

// "modo": the real mode; "nada": ends without a result; "args": writes the arguments it got as an
// "erro" text joined by "|"; anything else: written as the result, exit code 7.
ZT_CHILD_MODE("--zt-padrao", [](const std::vector<std::string>& args) {
    const char* s = std::getenv(kScript);
    const std::string script = s ? s : "modo";
    if (script == "modo") return padrao_worker_main(args);
    if (script == "nada") return 0;
    if (args.empty()) return 2;
    if (script == "args") {
        std::string joined;
        for (const auto& a : args) joined += (joined.empty() ? "" : "|") + a;
        return fs::write_file(args.back(), resultado_erro_texto(joined)) ? 0 : 3;
    }
    return fs::write_file(args.back(), script) ? 7 : 3;
});

class RestoreRunner : public ::testing::Test {
protected:
    void TearDown() override { ::unsetenv(kScript); }
    static void script(const std::string& s) { ::setenv(kScript, s.c_str(), 1); }
    Elevado run(const std::vector<std::string>& modo = {"aplicar", "mpo", "rp"}) {
        return padrao_executar_elevado(modo, result_);
    }

    testing::TempMachine m_;
    const std::string result_ = caminho_elev_unico("padrao", "json");
};

const RelatorioPadrao kRelatorio{{{"mpo", true, std::nullopt}, {"servico-bits", false, std::string("serviço BITS: erro 5")}},
                                 false, std::string("a Proteção do Sistema está desligada neste PC"), true};

TEST_F(RestoreRunner, ReadsTheReportOfTheElevatedCopy) {
    script(resultado_ok_texto(kRelatorio));
    auto r = run();
    ASSERT_TRUE(r) << r.error().texto;
    EXPECT_EQ(*r, kRelatorio);  // the copy's exit code 7 is not looked at
    EXPECT_EQ(zt::testing::elevation_prompts(), 1);
    EXPECT_FALSE(fs::exists(result_));
}

TEST_F(RestoreRunner, TheRealModeThroughThePrompt) {
    auto r = run({"aplicar", "nada", "rp"});
    ASSERT_TRUE(r) << r.error().texto;
    EXPECT_EQ(*r, (RelatorioPadrao{{}, true, std::nullopt, false}));
}

TEST_F(RestoreRunner, ArgumentsArriveAsTheyWereGiven) {
    script("args");
    const std::string backup = "C:\\Users\\Gamer Um\\AppData\\Local\\Zantor\\padrao\\backup-1.json";
    auto r = padrao_executar_elevado({"desfazer", backup}, result_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tipo, FalhaElevada::Tipo::ErroDaCopia);
    EXPECT_EQ(r.error().texto, "desfazer|" + backup + "|" + result_);
    EXPECT_EQ(parametros_elevados({"desfazer", "C:\\a b\\"}, "C:\\r.json"), R"(--zt-padrao desfazer "C:\a b\\" C:\r.json)");
    EXPECT_EQ(parametros_elevados({"aplicar", "mpo,mpo", "rp"}, "C:\\x y\\r.json"),
              R"(--zt-padrao aplicar mpo,mpo rp "C:\x y\r.json")");
}

TEST_F(RestoreRunner, DeclinedPromptChangesNothingAndReadsNothing) {
    sim::set_prompt_policy("decline");
    ASSERT_TRUE(fs::write_file(result_, resultado_ok_texto(kRelatorio)));
    auto r = run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (FalhaElevada{FalhaElevada::Tipo::NaoIniciou, std::string(kSemPermissao)}));
    EXPECT_EQ(zt::testing::elevation_prompts(), 1);
    sim::inject_failure("shell.runas", 2);
    EXPECT_EQ(run().error().texto, kSemPermissao);
}

TEST_F(RestoreRunner, AStaleResultIsNeverRead) {
    script("nada");
    ASSERT_TRUE(fs::write_file(result_, resultado_ok_texto(kRelatorio)));
    auto r = run();
    ASSERT_FALSE(r);
    // The copy ended (it is not let go to finish): what it left is all there will be.
    EXPECT_EQ(r.error(), (FalhaElevada{FalhaElevada::Tipo::Incerta, std::string(kSemResultado), true}));
}

TEST_F(RestoreRunner, ACopyThatNeverEndsTimesOut) {
    sim::set_prompt_policy("accept-stuck");
    clk::FakeClock clock;
    clk::ScopedClock scoped(clock);
    const auto start = clk::mono();
    auto r = run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (FalhaElevada{FalhaElevada::Tipo::Incerta, std::string(kSemTempo)}));
    EXPECT_EQ(clk::mono() - start, kEsperaElevada);
}

TEST_F(RestoreRunner, ResultDocumentsThatDoNotFit) {
    struct Case {
        const char* label;
        std::string text;
        FalhaElevada::Tipo tipo;
        std::string texto;  // empty: any reader description
    };
    using T = FalhaElevada::Tipo;
    const Case cases[] = {
        {"erro beside ok", R"({"ok":{"itens":[],"reiniciar":false},"erro":"modo desconhecido"})", T::ErroDaCopia,
         "modo desconhecido"},
        {"not JSON", "ok", T::Incerta, ""},
        {"top-level array", "[1]", T::Incerta, "invalid type: null, expected struct RelatorioPadrao"},
        {"no reiniciar", R"({"ok":{"itens":[]}})", T::Incerta, ""},
        {"item without id", R"({"ok":{"itens":[{"ok":true}],"reiniciar":false}})", T::Incerta, ""},
        {"repeated member", R"({"ok":{"itens":[],"reiniciar":false,"reiniciar":true}})", T::Incerta, ""},
        {"wrong type", R"({"ok":{"itens":[],"reiniciar":1}})", T::Incerta, ""},
        {"not UTF-8", "{\"erro\":\"\xff\"}", T::Incerta, std::string(kSemResultado)},
    };
    for (const auto& c : cases) {
        script(c.text);
        auto r = run();
        ASSERT_FALSE(r) << c.label;
        EXPECT_EQ(r.error().tipo, c.tipo) << c.label;
        if (!c.texto.empty()) EXPECT_EQ(r.error().texto, c.texto) << c.label;
        else EXPECT_FALSE(r.error().texto.empty()) << c.label;
        EXPECT_FALSE(fs::exists(result_)) << c.label << ": deleted once read";
    }
    // Null for "erro" and the optional members: the report.
    script(R"({"erro":null,"ok":{"itens":[{"id":"a","ok":true,"erro":null}],"reiniciar":false,"x":1}})");
    auto r = run();
    ASSERT_TRUE(r) << r.error().texto;
    EXPECT_EQ(*r, (RelatorioPadrao{{{"a", true, std::nullopt}}, std::nullopt, std::nullopt, false}));
}

TEST(RestoreReport, AnswerDocument) {
    EXPECT_EQ(relatorio_resposta(kRelatorio),
              R"({"itens":[{"id":"mpo","ok":true,"erro":null},{"id":"servico-bits","ok":false,"erro":"serviço BITS: erro 5"}],)"
              R"("pontoRestauracao":false,"avisoPonto":"a Proteção do Sistema está desligada neste PC","reiniciar":true})");
    EXPECT_EQ(relatorio_resposta(RelatorioPadrao{}),
              R"({"itens":[],"pontoRestauracao":null,"avisoPonto":null,"reiniciar":false})");
    auto back = resultado_ler(resultado_ok_texto(kRelatorio));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, kRelatorio);
}

TEST(RestoreReport, HostileResultFilesOnASmallStack) {
    const std::string deep = R"({"ok":{"itens":)" + std::string(100000, '[') + std::string(100000, ']') + "}}";
    std::string wide = R"({"ok":{"reiniciar":false,"itens":[)";
    for (int i = 0; i < 20000; ++i) wide += std::string(i ? "," : "") + R"({"id":"mpo","ok":true,"erro":null})";
    wide += "]}}";
    testing::run_on_small_stack([&] {
        EXPECT_FALSE(resultado_ler(deep));
        auto r = resultado_ler(wide);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->itens.size(), 20000u);
    });
}

}  // namespace
}  // namespace zt::padrao
