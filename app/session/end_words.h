// What the program's end says about the Turbo: what the engine's close left changed (nothing, a
// list, or not known: the engine was busy elsewhere), what its elevated copy was still doing, the
// prompts left open (the engine's and the other tools'), the page's last event, the tray's last
// words, and the words of a wait on the engine's own undo.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/optimizer/engine/leftovers.h"
#include "agent/optimizer/engine/view.h"

namespace zt::app {

// A prompt of another tool than the engine's that the end may leave open: what it is for.
enum class PedidoAlheio : uint8_t { Padrao, PadraoDesfazer, Dns, DnsVoltar, DnsRepor, Dpc, Prova, FpsAoVivo, Defender,
                                     Grupo };

// Marks the constructing thread, until destroyed on it, as one that may open that prompt; the end
// names it while the thread waits in the prompt (shell::waiting_on_prompt).
class PedindoPermissao {
public:
    explicit PedindoPermissao(PedidoAlheio para);
    ~PedindoPermissao();
    PedindoPermissao(const PedindoPermissao&) = delete;
    PedindoPermissao& operator=(const PedindoPermissao&) = delete;

private:
    uint64_t id_;
};
// The prompts so marked that are open now, each kind once, in the enum's order.
std::vector<PedidoAlheio> pedidos_alheios_abertos();

struct FimDoTurbo {
    enum class Estado : uint8_t { Desligado, EmParte, Incerto };
    Estado estado = Estado::Desligado;
    std::vector<opt::TurboLeftover> restante;  // the Turbo's changes still in force
    std::vector<opt::TurboLeftover> no_aviso;  // what the engine's prompt left open would still change
    bool aviso_aberto = false;                 // a prompt of the program's engine left open
    std::vector<opt::TurboLeftover> desfaz_no_aviso;  // what that prompt would undo ("Sim" puts it back)
    // The engine's elevated copy at work when the end came (after "Sim"): what it was making, which
    // may be made, and what it was undoing, which may be back; neither is known.
    std::vector<opt::TurboLeftover> na_copia;
    std::vector<opt::TurboLeftover> desfazendo;
    // The fixes (Memory Management, core parking) in that batch: the user asked for them; they are
    // no part of the Turbo and stay until their own "Desfazer". What the prompt would make or undo,
    // and what the copy was making (it may be made) or undoing (it may be undone).
    std::vector<opt::TurboLeftover> correcao_no_aviso;
    std::vector<opt::TurboLeftover> desfaz_correcao_no_aviso;
    std::vector<opt::TurboLeftover> correcao_na_copia;
    std::vector<opt::TurboLeftover> desfazendo_correcao;
    std::vector<PedidoAlheio> outros;  // other tools' prompts left open
};

// From the engine's answer to its Shutdown: what its records still hold.
FimDoTurbo fim_respondido(const opt::OptimizerView& view);
// From what the engine's close said it left (opt::engine_close_left) when its answer was not waited for.
FimDoTurbo fim_deixado(std::vector<opt::TurboLeftover> restante);
// From what the end found once it took the engine's state over (exit_revert done): the records
// still in force, and the batch in hand, its changes and undos (batch_changes, batch_undos), in
// its prompt (aviso_aberto) or else in the elevated copy the prompt started. A fix among them is
// said as the fix it is, never as part of the Turbo.
FimDoTurbo fim_assumido(std::vector<opt::TurboLeftover> restante, std::vector<opt::TurboLeftover> mudancas,
                        std::vector<opt::TurboLeftover> desfeitas, bool aviso_aberto);

// One change as the optimizer's page names it: what it changes, and where unless that is a
// power plan or a registry key ("serviço do fabricante (X)", "aceleração do mouse").
std::string em_palavras(const opt::TurboLeftover& c);
// The same with its article, as the object of a verb ("o serviço do fabricante (X)").
std::string com_artigo(const opt::TurboLeftover& c);

// The payload of "zantor:encerrado": {"turbo": "desligado" | "em-parte" | "incerto", "restante":
// [the Turbo's changes in words], "aviso": the prompts left open, or null (two or more: how many,
// then each, the one that gets "Não" first), "depois": sentence or null, "correcoes": what became
// of a fix the engine was making or undoing, or null}; with `atualizacao` (the end hands over to
// the installer of that version), also "atualizacao": the version.
std::string fim_evento(const FimDoTurbo& f, std::optional<std::string_view> atualizacao = std::nullopt);
// The tray's last words, when there is more to say than "the Turbo was switched off": what to do
// first (with two prompts or more, how many are open and which one gets "Não"), one change named
// and how many more, a fix, the other prompts as room allows; at most kNotificacaoMax UTF-16 units.
std::optional<std::string> fim_palavras(const FimDoTurbo& f);

// The text a notification should keep within: Windows holds 255 characters (szInfo) and asks for
// at most 200, so that it fits the balloon and its translations.
inline constexpr size_t kNotificacaoMax = 200;
// A text's length as Windows counts it (UTF-16 units).
size_t unidades_utf16(std::string_view s);

// While "Sair" waits on the engine's own undo, held by its elevation prompt.
inline constexpr std::string_view kEsperaAviso = "Desfazendo os ajustes do Turbo: confirme o aviso do Windows";
inline constexpr std::string_view kTraySemEsperar = "sem-esperar";
inline constexpr std::string_view kTrayFechando = "fechando";
inline constexpr std::string_view kTrayFechandoRotulo = "Fechando o Zantor…";
// The menu item that ends without waiting, naming what stays changed (the undo in the prompt).
std::string sem_esperar_rotulo(const std::vector<opt::TurboLeftover>& pendentes);
// The same while the engine undoes the Turbo's records itself, and the notification of that wait.
inline constexpr std::string_view kSemEsperarMotor = "Sair sem esperar (o Zantor desfaz o resto ao abrir de novo)";
inline constexpr std::string_view kEsperaMotorNotificacao =
    "O Zantor está desfazendo os ajustes do Turbo. Para fechar agora, escolha \"Sair sem esperar\" no ícone: o que "
    "faltar, ele desfaz sozinho ao abrir de novo.";
// The notification of the wait (at most kNotificacaoMax).
std::string espera_notificacao(const std::vector<opt::TurboLeftover>& pendentes);

// Sent to the page as the end begins, so that a screen still loading says that the program closes
// instead of waiting: {"espera": what the end waits for, in words, or null}.
inline constexpr std::string_view kEventoFechando = "zantor:fechando";
std::string fechando_evento(std::optional<std::string_view> espera);

}  // namespace zt::app
