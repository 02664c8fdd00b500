/*
 * Checks the Portuguese sentences shown when the program ends or waits on an undo. A few sample
 * changes are shared by the tests. The largest test builds a TurboEnd for each situation, mostly
 * through end_taken_over, and passes the same value to the page's payload and to the tray's words,
 * so that the two can't contradict each other. The other tests cover the naming of one change, the
 * 200-unit limit with very long names, and singular and plural in the words of the wait.
 */
#include "app/session/end_words.h"

#include <gtest/gtest.h>

#include "common/json.h"

namespace zt::app {
namespace {

using opt::TurboLeftover;

// The third value is true here and false in kMouse. Left in force, a change with true is expected
// to send the user to "Reverter tudo", while one with false is expected to be undone by the
// program itself at its next start.
const TurboLeftover kServicoA{"Parar e desativar serviço OEM (temporário)", "serviço VortexControlSvc", true,
                              "A-SVC-OEM-DISABLE"};
// Differs from kServicoA only in its target, so a text that names both must tell them apart by the
// service's name, and a text that names one must count the other as "e mais 1".
const TurboLeftover kServicoB{"Parar e desativar serviço OEM (temporário)", "serviço GameHelperSvc", true,
                              "A-SVC-OEM-DISABLE"};
// Its target is a registry key, which the words leave out: "aceleração do mouse" stands alone,
// with no parentheses after it.
const TurboLeftover kMouse{"Mira 1:1 (sem aceleração do mouse)", "registro HKCU\\Control Panel\\Mouse", false,
                           "A-MOUSE-ACCEL-OFF"};
// The two fixes, which the user asks for on their own (Otimizador > Correções).
const TurboLeftover kCorrecaoMemoria{"Reverter tweaks de Memory Management",
                                     "registro HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management",
                                     true, "A-SEC-TWEAKPACK-REVERT"};
// Carries false where the other fix carries true. Both are expected to be told as fixes that stay,
// so that value must not decide whether a change counts as the Turbo's.
const TurboLeftover kCorrecaoNucleos{"Restaurar estacionamento de núcleos", "plano de energia ativo", false,
                                     "A-PWR-PARK-RESTORE"};

// An exact, case-sensitive byte search: a changed accent, space or full stop in a sentence is
// enough to make an expected part go missing.
bool tem(const std::string& texto, std::string_view parte) { return texto.find(parte) != std::string::npos; }

TEST(FimEmPalavras, ChangesAreNamedAsTheOptimizersPageNamesThem) {
    // The last two rows fix the edges. "slack.exe (5980)" loses its parentheses because they hold
    // a process number, while "alvo (sem pid)" keeps them. An action id without words of its own
    // falls back to the change's title, so a new action still reads as something.
    const std::vector<std::pair<TurboLeftover, std::string>> casos = {
        {kServicoA, "serviço do fabricante (VortexControlSvc)"},
        {kMouse, "aceleração do mouse"},
        {{"Plano de energia", "plano de energia", false, "A-PWR-PLAN"}, "plano de energia"},
        {{"Prioridade de CPU do processo", "slack.exe (5980)", false, "A-PROC-PRIORITY"},
         "prioridade do processador (slack.exe)"},
        {{"Mover temporários antigos para a quarentena", "C:\\Users\\Gamer\\AppData\\Local\\Temp", false,
          "A-TEMP-QUARANTINE"},
         "arquivos temporários antigos (C:\\Users\\Gamer\\AppData\\Local\\Temp)"},
        {{"Uma ação nova", "alvo (sem pid)", false, "A-NOVA"}, "Uma ação nova (alvo (sem pid))"},
    };
    // The target is printed on failure because it tells the rows apart, even where titles are
    // alike.
    for (const auto& [c, esperado] : casos) EXPECT_EQ(change_in_words(c), esperado) << c.target;
    // As the object of a verb, with its article.
    EXPECT_EQ(with_article(kServicoA), "o serviço do fabricante (VortexControlSvc)");
    // The article follows the gender of the noun: "o serviço" above, "a aceleração" here.
    EXPECT_EQ(with_article(kMouse), "a aceleração do mouse");
    // The gender of an unknown title can't be told, so the title is quoted after the fixed noun "a
    // mudança". The empty target must also leave no empty parentheses behind.
    EXPECT_EQ(with_article({"Uma ação nova", "", false, "A-NOVA"}), "a mudança \"Uma ação nova\"");
}

// Every state of the end: what the page's event and the tray's last words say, together.
struct Caso {
    // Shown by SCOPED_TRACE with each failure; without it a failed part would not say which row it
    // came from.
    const char* nome;
    TurboEnd fim;
    // Compared whole with the payload's "turbo" value, unlike the parts below, which are only
    // searched for.
    const char* turbo;
    // Searched in the raw JSON, so a quote inside a sentence is written here with its backslash,
    // as in \"Reverter tudo\".
    std::vector<std::string> in_event;  // parts of the event's text
    // Must be absent from the whole payload, keys and other sentences included. The "incerto" row
    // relies on this: "desligado" may appear nowhere in it.
    std::vector<std::string> not_in_event;
    std::vector<std::string> in_tray;   // parts of the tray's words, in this order
    // Searched from the start of the tray's text, whatever the order of the parts above.
    std::vector<std::string> not_in_tray;
};

TEST(FimEmPalavras, TheEventAndTheTraySayWhatIsLeftAndWhatToAnswer) {
    // The arguments of end_taken_over are the records in force, the batch's changes, its undos,
    // and whether the prompt is open. A change still in the prompt has not been made, so the
    // answer is "Não" and the Turbo is "desligado". An undo in the prompt has its record in force,
    // so the answer is "Sim" and the state "em-parte". With false the same batch is in the
    // elevated copy: its outcome is unknown and no answer is asked for.
    const std::vector<Caso> casos = {
        {"o aviso de uma mudança ficou aberto",
         end_taken_over({}, {kServicoA}, {}, true),
         "desligado",
         {"ficou aberto para mudar o serviço do fabricante (VortexControlSvc): clique em Não."},
         {"clique em Sim"},
         {"clique em Não.", "O Turbo foi desligado."},
         {"clique em Sim"}},
        {"o aviso do desfazer ficou aberto, com dois serviços",
         end_taken_over({kServicoA, kServicoB}, {}, {kServicoA, kServicoB}, true),
         "em-parte",
         {"para desfazer o serviço do fabricante (VortexControlSvc) e o serviço do fabricante (GameHelperSvc): clique "
          "em Sim",
          "Reverter tudo"},
         {"clique em Não"},
         {"clique em Sim para desfazer o serviço do fabricante (VortexControlSvc) e mais 1.",
          "Se não, use \\\"Reverter tudo\\\""},
         {"clique em Não", "GameHelperSvc"}},
        {"a cópia fazia o Turbo depois do Sim",
         end_taken_over({}, {kServicoA, kServicoB}, {}, false),
         "em-parte",
         {"serviço do fabricante (VortexControlSvc) (o Windows ainda fazia isso: pode ter ficado feito)",
          "serviço do fabricante (GameHelperSvc) (o Windows ainda fazia isso: pode ter ficado feito)",
          "use \\\"Reverter tudo\\\" para desfazer o que tiver ficado"},
         {"ficou aberto"},
         {"use \\\"Reverter tudo\\\" para desfazer o que pode ter ficado: serviço do fabricante (VortexControlSvc) e "
          "mais 1."},
         {"ficou aberto", "O Turbo foi desligado."}},
        {"a cópia desfazia o Turbo depois do Sim",
         end_taken_over({kServicoA}, {}, {kServicoA}, false),
         "em-parte",
         {"serviço do fabricante (VortexControlSvc) (o Windows ainda estava desfazendo)"},
         {"ficou aberto", "(VortexControlSvc)\""},
         {"Reverter tudo"},
         {"ficou aberto"}},
        {"o resto o Zantor desfaz sozinho",
         end_taken_over({kMouse}, {}, {}, false),
         "em-parte",
         {"\"aceleração do mouse\"", "O Zantor desfaz isso sozinho"},
         {"Reverter tudo"},
         {"Ao abrir de novo, o Zantor desfaz sozinho o que ficou: aceleração do mouse."},
         {"Reverter tudo"}},
        {"o Turbo desligado, e dois avisos de outras ferramentas abertos",
         [] {
             // Built by hand because end_taken_over takes only the engine's side. The default
             // state is Off, so other tools' prompts alone leave "turbo" at "desligado".
             TurboEnd f;
             // For other tools' prompts the text tells what "Sim" does and leaves the choice to
             // the user, which is why "clique em" is forbidden in this row.
             f.other_prompts = {PedidoAlheio::Dns, PedidoAlheio::Prova};
             return f;
         }(),
         "desligado",
         {"\"aviso\":\"Dois pedidos de permissão do Windows ficaram abertos. No da troca de DNS, com Sim ele é "
          "trocado (\\\"Voltar ao automático\\\" desfaz). No da Prova de FPS, com Sim o medidor abre e fecha sem "
          "medir nada.\""},
         {"clique em"},
         {"Dois pedidos de permissão do Windows ficaram abertos.", "O Turbo foi desligado.", "No da troca de DNS, com Sim",
          "No da Prova de FPS"},
         {"clique em"}},
        // A fix the user asked for, its elevated copy at work: no leftover of the Turbo, and never
        // "Reverter tudo", which does not touch it.
        {"a cópia fazia a correção de Memory Management",
         end_taken_over({}, {kCorrecaoMemoria}, {}, false),
         "desligado",
         {"\"restante\":[]",
          "\"correcoes\":\"A correção de Memory Management pode ter sido feita e fica: ela não é parte do Turbo, e o "
          "\\\"Desfazer\\\" dela, em Correções, volta atrás.\""},
         {"Reverter tudo", "ficou aberto"},
         {"O Turbo foi desligado.", "A correção de Memory Management pode ter sido feita e fica"},
         {"Reverter tudo", "ficou aberto"}},
        {"a cópia fazia a correção dos núcleos, e um serviço do Turbo ficou",
         end_taken_over({kServicoA}, {kCorrecaoNucleos}, {}, false),
         "em-parte",
         {"\"restante\":[\"serviço do fabricante (VortexControlSvc)\"]",
          "A correção do estacionamento de núcleos pode ter sido feita e fica"},
         {"estacionamento de núcleos (", "pode ter ficado feito"},
         {"Reverter tudo\\\" para desfazer o serviço do fabricante (VortexControlSvc).",
          "A correção do estacionamento de núcleos pode ter sido feita e fica"},
         {"estacionamento de núcleos e mais"}},
        {"a cópia desfazia a correção de Memory Management",
         end_taken_over({}, {}, {kCorrecaoMemoria}, false),
         "desligado",
         {"O Windows ainda desfazia a correção de Memory Management: se ela ainda aparecer como feita, use o "
          "\\\"Desfazer\\\" dela de novo."},
         {"Reverter tudo", "ainda estava desfazendo"},
         {"O Turbo foi desligado.", "O Windows ainda desfazia a correção de Memory Management"},
         {"Reverter tudo"}},
        {"o aviso da correção de Memory Management ficou aberto",
         end_taken_over({}, {kCorrecaoMemoria}, {}, true),
         "desligado",
         {"Um pedido de permissão do Windows para a correção de Memory Management ficou aberto: com Sim, ela é feita e "
          "fica"},
         {"clique em Não", "Reverter tudo"},
         {"para a correção de Memory Management ficou aberto: com Sim, ela é feita", "O Turbo foi desligado."},
         {"clique em Não", "Reverter tudo"}},
        {"o aviso do desfazer da correção de Memory Management ficou aberto",
         end_taken_over({}, {}, {kCorrecaoMemoria}, true),
         "desligado",
         {"para desfazer a correção de Memory Management ficou aberto: com Sim, ela é desfeita; com Não, ela fica até o "
          "\\\"Desfazer\\\" dela."},
         {"Reverter tudo"},
         {"para desfazer a correção de Memory Management ficou aberto: com Sim, ela é desfeita", "O Turbo foi desligado."},
         {"Reverter tudo"}},
        // Two prompts open at once: how many, and which one gets "Não", first.
        {"o aviso do Turbo e o de Restaurar padrões ficaram abertos",
         [] {
             // The engine's prompt counts with the others: one here plus one below gives "Dois
             // pedidos". The singular "Um pedido" must then appear in neither text.
             TurboEnd f = end_taken_over({}, {kServicoA}, {}, true);
             f.other_prompts = {PedidoAlheio::Padrao};
             return f;
         }(),
         "desligado",
         {"\"aviso\":\"Dois pedidos de permissão do Windows ficaram abertos. No do Turbo (para mudar o serviço do "
          "fabricante (VortexControlSvc)), clique em Não. No de Restaurar padrões, com Sim eles são restaurados"},
         {"Um pedido"},
         {"Dois pedidos de permissão do Windows ficaram abertos: no do Turbo, clique em Não.", "O Turbo foi desligado.",
          "No de Restaurar padrões, com Sim eles são restaurados"},
         {"Um pedido"}},
        // Three: the restore's clause takes its shortest form, which still says what "Sim" restores.
        {"o aviso do Turbo, o de Restaurar padrões e o da troca de DNS ficaram abertos",
         [] {
             // The event has room to name the service in the Turbo's clause; the tray drops that
             // name so that all three prompts fit.
             TurboEnd f = end_taken_over({}, {kServicoA}, {}, true);
             f.other_prompts = {PedidoAlheio::Padrao, PedidoAlheio::Dns};
             return f;
         }(),
         "desligado",
         {"Três pedidos de permissão do Windows ficaram abertos. No do Turbo (para mudar o serviço do fabricante "
          "(VortexControlSvc)), clique em Não. No de Restaurar padrões, com Sim eles são restaurados"},
         {"Um pedido"},
         {"Três pedidos de permissão do Windows ficaram abertos: no do Turbo, clique em Não.", "O Turbo foi desligado.",
          "No de Restaurar padrões, Sim os restaura.", "No da troca de DNS, com Sim ele é trocado."},
         {"Sim restaura."}},
        {"o desfazer do Turbo, a troca de DNS e o Defender ficaram abertos",
         [] {
             // The service is both a record in force and an undo in the prompt, so the Turbo's
             // prompt needs "Sim". "Reverter tudo" is still expected in the tray, for a user who
             // refuses.
             TurboEnd f = end_taken_over({kServicoA}, {}, {kServicoA}, true);
             // Of these two, the tray is only checked for the DNS clause; the Defender's is
             // required in the event alone.
             f.other_prompts = {PedidoAlheio::Dns, PedidoAlheio::Defender};
             return f;
         }(),
         "em-parte",
         {"Três pedidos de permissão do Windows ficaram abertos. No do Turbo, clique em Sim para desfazer o serviço do "
          "fabricante (VortexControlSvc). No da troca de DNS, com Sim ele é trocado",
          "No da verificação do Windows Defender, com Sim ela roda sozinha"},
         {"Um pedido"},
         {"Três pedidos de permissão do Windows ficaram abertos: no do Turbo, clique em Sim", "Reverter tudo",
          "No da troca de DNS, com Sim ele é trocado."},
         {"Um pedido", "clique em Não"}},
        // The engine could not be waited for (busy, the end's bound gone): nothing is claimed off,
        // and the next start's undo is said.
        {"o otimizador não terminou de desligar o Turbo",
         TurboEnd{TurboEnd::State::Unsure},
         "incerto",
         {"\"depois\":\"Ao abrir de novo, o Zantor desfaz o que ficou; o que precisa de permissão de administrador "
          "fica para o \\\"Reverter tudo\\\".\""},
         {"desligado"},
         {"O Zantor fechou antes de terminar de desligar o Turbo: ao abrir de novo, ele desfaz o que ficou"},
         {"O Turbo foi desligado."}},
        // The Sentinela's scan by the Defender, left in its prompt, is named.
        {"o aviso do Defender ficou aberto",
         [] {
             TurboEnd f;
             f.other_prompts = {PedidoAlheio::Defender};
             return f;
         }(),
         "desligado",
         {"Um pedido de permissão do Windows para a verificação do Windows Defender ficou aberto: com Sim, ela roda "
          "sozinha, e o Defender põe em quarentena o que achar."},
         {"clique em"},
         {"O Turbo foi desligado.", "para a verificação do Windows Defender ficou aberto"},
         {"clique em"}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // No version is passed, so these rows cover a plain end, not one that hands over to an
        // installer.
        const std::string evento = end_event_payload(c.fim);
        // Parsed to read "turbo" by itself; the sentences are searched in the raw text instead.
        const json::Json doc = json::Json::parse(evento);
        EXPECT_EQ(doc.value("turbo", ""), c.turbo) << evento;
        for (const auto& p : c.in_event) EXPECT_TRUE(tem(evento, p)) << p << "\n" << evento;
        for (const auto& p : c.not_in_event) EXPECT_FALSE(tem(evento, p)) << p << "\n" << evento;
        const auto tray = end_tray_words(c.fim);
        // ASSERT, since the value is dereferenced next. A row whose tray has nothing to say ends
        // the test there, and the rows after it are not run.
        ASSERT_TRUE(tray);
        // Compared as JSON text, so that the quotes read the same as in the event.
        const std::string dita = json::dump(json::Json(*tray));
        // Measured on the words themselves: the JSON form adds outer quotes and backslashes that
        // Windows never shows.
        EXPECT_LE(utf16_units(*tray), kNotificationMax) << *tray;
        // Where the next search starts. Moving it past each part found makes the list check order
        // as well as presence: "O Turbo foi desligado." placed before the instruction would fail.
        size_t depois_de = 0;
        for (const auto& p : c.in_tray) {
            const size_t at = dita.find(p, depois_de);
            EXPECT_NE(at, std::string::npos) << p << "\n" << dita;
            // After a missing part the position stays put, so the later parts are still looked for
            // and reported.
            if (at != std::string::npos) depois_de = at + p.size();
        }
        for (const auto& p : c.not_in_tray) EXPECT_FALSE(tem(dita, p)) << p << "\n" << dita;
    }
    EXPECT_FALSE(end_tray_words(TurboEnd{}));  // nothing to add: the icon just goes
}

// Windows keeps 255 characters of a notification and asks for 200: long names are cut, never the
// instruction.
TEST(FimEmPalavras, TheTraysWordsKeepTheInstructionWithinTwoHundredCharacters) {
    // The service's name alone has 240 characters, over the limit of 200, so no wording can fit
    // without cutting it.
    const TurboLeftover longo{"Parar e desativar serviço OEM (temporário)", "serviço " + std::string(240, 'x'), true,
                              "A-SVC-OEM-DISABLE"};
    // Three records are in force but only two are in the prompt. "e mais 1" below counts the
    // prompt's undos after the one named; the mouse is not part of what "Sim" would undo.
    TurboEnd f = end_taken_over({longo, kServicoB, kMouse}, {}, {longo, kServicoB}, true);
    const std::string dita = *end_tray_words(f);
    EXPECT_LE(utf16_units(dita), kNotificationMax) << dita;
    EXPECT_TRUE(tem(dita, "clique em Sim para desfazer o serviço do fabricante (xxx")) << dita;
    // The ellipsis comes before the count: the name is what gets shortened, and the number of
    // other changes survives.
    EXPECT_TRUE(tem(dita, "… e mais 1.")) << dita;
    EXPECT_TRUE(tem(dita, "Reverter tudo")) << dita;
    // Among two more prompts: how many, and the answer to the Turbo's, before any name.
    f.other_prompts = {PedidoAlheio::Padrao, PedidoAlheio::Dpc};
    const std::string tres = *end_tray_words(f);
    EXPECT_LE(utf16_units(tres), kNotificationMax) << tres;
    // rfind from position 0 can only match at the very start, so this requires the text to begin
    // with the count and the answer.
    EXPECT_EQ(tres.rfind("Três pedidos de permissão do Windows ficaram abertos: no do Turbo, clique em Sim", 0), 0u) << tres;
    EXPECT_TRUE(tem(tres, "Reverter tudo")) << tres;

    // The same limit for the notification shown during the wait, which must still name the menu
    // item that ends it.
    const std::string espera = wait_notification({longo, kServicoB});
    EXPECT_LE(utf16_units(espera), kNotificationMax) << espera;
    EXPECT_TRUE(tem(espera, "\"Sair sem esperar\"")) << espera;
    EXPECT_TRUE(tem(espera, "e mais 1 ficam como estão")) << espera;
    // Five units for "ação" and the space, plus two for the emoji, a surrogate pair in UTF-16.
    // Counting UTF-8 bytes would give 11, and counting code points 6.
    EXPECT_EQ(utf16_units("ação 😀"), 7u);
}

TEST(FimEmPalavras, TheWaitsWordsAgreeWithHowManyStay) {
    // With nothing pending there is nothing to name, so the label has no parentheses.
    EXPECT_EQ(no_wait_label({}), "Sair sem esperar");
    EXPECT_EQ(no_wait_label({kServicoA}),
              "Sair sem esperar (serviço do fabricante (VortexControlSvc) fica para o \"Reverter tudo\")");
    // The verb follows the whole count, not the one change named: one gives "fica", two give
    // "ficam".
    EXPECT_EQ(no_wait_label({kServicoA, kServicoB}),
              "Sair sem esperar (serviço do fabricante (VortexControlSvc) e mais 1 ficam para o \"Reverter tudo\")");
    EXPECT_TRUE(tem(wait_notification({kServicoA}), "(VortexControlSvc) fica como está até"));
    // An empty list falls back to the tip's sentence, closed with a full stop.
    EXPECT_EQ(wait_notification({}), std::string(kWaitPromptTip) + ".");
}

}  // namespace
}  // namespace zt::app
