/*
 * Pins the Portuguese wording a user reads when the program ends while Turbo changes may remain.
 * Sample leftovers go through em_palavras for their names, and through fim_assumido to build an
 * end state, which fim_evento renders as JSON for the page and fim_palavras as short tray text.
 * Both renderings of a state are checked together, so that they never give opposite instructions.
 * The texts shown while waiting are checked last, and notifications are held to kNotificacaoMax in
 * UTF-16 units.
 */
#include "app/desktop/end_words.h"

#include <gtest/gtest.h>

#include "common/json.h"

namespace zt::app {
namespace {

using opt::TurboLeftover;

// Shares its title and id with kServicoB. Only the target tells the two apart, so a text that
// names one service or counts two has to work from the target.
const TurboLeftover kServicoA{"Parar e desativar serviço OEM (temporário)", "serviço VortexControlSvc", true,
                              "A-SVC-OEM-DISABLE"};
const TurboLeftover kServicoB{"Parar e desativar serviço OEM (temporário)", "serviço GameHelperSvc", true,
                              "A-SVC-OEM-DISABLE"};
// Its registry path must not reach the user: the expected words are just "aceleração do mouse".
const TurboLeftover kMouse{"Mira 1:1 (sem aceleração do mouse)", "registro HKCU\\Control Panel\\Mouse", false,
                           "A-MOUSE-ACCEL-OFF"};

// Plain byte search: case and accents must match exactly. An empty part is found in any text, so
// it would fail every "fora" list.
bool tem(const std::string& texto, std::string_view parte) { return texto.find(parte) != std::string::npos; }

TEST(FimEmPalavras, ChangesAreNamedAsTheOptimizersPageNamesThem) {
    // Known ids get their own words, and the target is added only where it helps: "slack.exe
    // (5980)" loses its pid, and the power plan is not named twice. The unknown id A-NOVA falls
    // back to its title, and "(sem pid)" stays because it is part of the target.
    const std::vector<std::pair<TurboLeftover, std::string>> casos = {
        {kServicoA, "serviço do fabricante (serviço VortexControlSvc)"},
        {kMouse, "aceleração do mouse"},
        {{"Plano de energia", "plano de energia", false, "A-PWR-PLAN"}, "plano de energia"},
        {{"Prioridade de CPU do processo", "slack.exe (5980)", false, "A-PROC-PRIORITY"},
         "prioridade do processador (slack.exe)"},
        {{"Mover temporários antigos para a quarentena", "C:\\Users\\Gamer\\AppData\\Local\\Temp", false,
          "A-TEMP-QUARANTINE"},
         "arquivos temporários antigos (C:\\Users\\Gamer\\AppData\\Local\\Temp)"},
        {{"Uma ação nova", "alvo (sem pid)", false, "A-NOVA"}, "Uma ação nova (alvo (sem pid))"},
    };
    for (const auto& [c, esperado] : casos) EXPECT_EQ(em_palavras(c), esperado) << c.target;
}

// Every state of the end: what the page's event and the tray's last words say, together.
struct Caso {
    const char* nome;
    FimDoTurbo fim;
    const char* turbo;
    std::vector<std::string> no_evento;     // parts of the event's text
    // Searched in the raw JSON, so a part can include the closing quote: "(serviço
    // VortexControlSvc)\"" forbids the name standing alone, without the note that Windows was
    // still undoing it.
    std::vector<std::string> fora_do_evento;
    std::vector<std::string> na_bandeja;    // parts of the tray's words, in this order
    std::vector<std::string> fora_da_bandeja;
};

TEST(FimEmPalavras, TheEventAndTheTraySayWhatIsLeftAndWhatToAnswer) {
    // The lists given to fim_assumido are what is left on, what was being changed and what was
    // being undone; the flag says the Windows prompt is still open. An open prompt for a change
    // needs Não, and Turbo counts as off; one for an undo needs Sim. With the flag false no click
    // can help, so the words turn to "Reverter tudo" or to the undo at the next start.
    const std::vector<Caso> casos = {
        {"o aviso de uma mudança ficou aberto",
         fim_assumido({}, {kServicoA}, {}, true),
         "desligado",
         {"ficou aberto (para serviço do fabricante (serviço VortexControlSvc)): clique em Não."},
         {"clique em Sim"},
         {"clique em Não.", "O Turbo foi desligado."},
         {"clique em Sim"}},
        {"o aviso do desfazer ficou aberto, com dois serviços",
         fim_assumido({kServicoA, kServicoB}, {}, {kServicoA, kServicoB}, true),
         "em-parte",
         {"para desfazer serviço do fabricante (serviço VortexControlSvc) e serviço do fabricante (serviço "
          "GameHelperSvc): clique em Sim",
          "Reverter tudo"},
         {"clique em Não"},
         {"clique em Sim para desfazer serviço do fabricante (serviço VortexControlSvc) e mais 1.",
          "Se não, use \\\"Reverter tudo\\\""},
         {"clique em Não", "GameHelperSvc"}},
        {"a cópia fazia o Turbo depois do Sim",
         fim_assumido({}, {kServicoA, kServicoB}, {}, false),
         "em-parte",
         {"serviço VortexControlSvc) (o Windows ainda fazia isso: pode ter ficado feito)",
          "serviço GameHelperSvc) (o Windows ainda fazia isso: pode ter ficado feito)",
          "use \\\"Reverter tudo\\\" para desfazer o que tiver ficado"},
         {"ficou aberto"},
         {"use \\\"Reverter tudo\\\" para desfazer o que pode ter ficado: serviço do fabricante (serviço "
          "VortexControlSvc) e mais 1."},
         {"ficou aberto", "O Turbo foi desligado."}},
        {"a cópia desfazia o Turbo depois do Sim",
         fim_assumido({kServicoA}, {}, {kServicoA}, false),
         "em-parte",
         {"serviço VortexControlSvc) (o Windows ainda estava desfazendo)"},
         {"ficou aberto", "(serviço VortexControlSvc)\""},
         {"Reverter tudo"},
         {"ficou aberto"}},
        {"o resto o Zantor desfaz sozinho",
         fim_assumido({kMouse}, {}, {}, false),
         "em-parte",
         {"\"aceleração do mouse\"", "O Zantor desfaz isso sozinho"},
         {"Reverter tudo"},
         {"Ao abrir de novo, o Zantor desfaz sozinho o que ficou: aceleração do mouse."},
         {"Reverter tudo"}},
        {"o Turbo desligado, e dois avisos de outras ferramentas abertos",
         [] {
             // Nothing of Turbo is left here; the two foreign prompts alone give the tray
             // something to say.
             FimDoTurbo f;
             f.outros = {PedidoAlheio::Dns, PedidoAlheio::Prova};
             return f;
         }(),
         "desligado",
         {"para trocar o DNS ficou aberto: com Sim, ele é trocado", "para a Prova de FPS ficou aberto: com Sim, o "
                                                                    "medidor abre e fecha na hora, sem medir nada."},
         {"clique em"},
         {"O Turbo foi desligado.", "para trocar o DNS ficou aberto"},
         {}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const std::string evento = fim_evento(c.fim);
        const json::Json doc = json::Json::parse(evento);
        EXPECT_EQ(doc.value("turbo", ""), c.turbo) << evento;
        for (const auto& p : c.no_evento) EXPECT_TRUE(tem(evento, p)) << p << "\n" << evento;
        for (const auto& p : c.fora_do_evento) EXPECT_FALSE(tem(evento, p)) << p << "\n" << evento;
        const auto bandeja = fim_palavras(c.fim);
        // Stops the whole test, not just this case, because the lines below dereference the value.
        ASSERT_TRUE(bandeja);
        // Compared as JSON text, so that the quotes read the same as in the event.
        const std::string dita = json::dump(json::Json(*bandeja));
        // Measured on the words themselves: the JSON form adds quotes and escapes that the
        // notification does not show.
        EXPECT_LE(unidades_utf16(*bandeja), kNotificacaoMax) << *bandeja;
        // Each search starts where the last match ended, which enforces the order of the parts.
        size_t depois_de = 0;
        for (const auto& p : c.na_bandeja) {
            const size_t at = dita.find(p, depois_de);
            EXPECT_NE(at, std::string::npos) << p << "\n" << dita;
            // A missing part leaves the position alone; npos plus a size would wrap round to a
            // small, meaningless offset.
            if (at != std::string::npos) depois_de = at + p.size();
        }
        for (const auto& p : c.fora_da_bandeja) EXPECT_FALSE(tem(dita, p)) << p << "\n" << dita;
    }
    EXPECT_FALSE(fim_palavras(FimDoTurbo{}));  // nothing to add: the icon just goes
}

// Windows keeps 255 characters of a notification and asks for 200: long names are cut, never the
// instruction.
TEST(FimEmPalavras, TheTraysWordsKeepTheInstructionWithinTwoHundredCharacters) {
    // The target alone is 248 characters, so the text cannot fit unless the name is cut.
    const TurboLeftover longo{"Parar e desativar serviço OEM (temporário)", "serviço " + std::string(240, 'x'), true,
                              "A-SVC-OEM-DISABLE"};
    // Three changes are left but only two are being undone, so the "e mais 1" expected below
    // counts the undo list, not everything left.
    FimDoTurbo f = fim_assumido({longo, kServicoB, kMouse}, {}, {longo, kServicoB}, true);
    f.outros = {PedidoAlheio::Padrao, PedidoAlheio::Dpc};
    const std::string dita = *fim_palavras(f);
    EXPECT_LE(unidades_utf16(dita), kNotificacaoMax) << dita;
    EXPECT_TRUE(tem(dita, "clique em Sim para desfazer serviço do fabricante (serviço xxx")) << dita;
    // The ellipsis comes before the count: the cut falls inside the name, and what follows it
    // survives.
    EXPECT_TRUE(tem(dita, "… e mais 1.")) << dita;
    EXPECT_TRUE(tem(dita, "Reverter tudo")) << dita;

    const std::string espera = espera_notificacao({longo, kServicoB});
    EXPECT_LE(unidades_utf16(espera), kNotificacaoMax) << espera;
    EXPECT_TRUE(tem(espera, "\"Sair sem esperar\"")) << espera;
    EXPECT_TRUE(tem(espera, "e mais 1 ficam como estão")) << espera;
    // Four letters and a space make 5 units and the emoji is a surrogate pair, so 7; counting
    // UTF-8 bytes would give 11.
    EXPECT_EQ(unidades_utf16("ação 😀"), 7u);
}

TEST(FimEmPalavras, TheWaitsWordsAgreeWithHowManyStay) {
    // With nothing staying, the label has no parenthesis at all.
    EXPECT_EQ(sem_esperar_rotulo({}), "Sair sem esperar");
    EXPECT_EQ(sem_esperar_rotulo({kServicoA}),
              "Sair sem esperar (serviço do fabricante (serviço VortexControlSvc) fica para o \"Reverter tudo\")");
    // Only the first change is named, but the verb agrees with the total: one gives "fica", two
    // give "ficam".
    EXPECT_EQ(sem_esperar_rotulo({kServicoA, kServicoB}),
              "Sair sem esperar (serviço do fabricante (serviço VortexControlSvc) e mais 1 ficam para o \"Reverter "
              "tudo\")");
    EXPECT_TRUE(tem(espera_notificacao({kServicoA}), "(serviço VortexControlSvc) fica como está até"));
    EXPECT_EQ(espera_notificacao({}), std::string(kEsperaAviso) + ".");
}

}  // namespace
}  // namespace zt::app
