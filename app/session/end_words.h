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

struct TurboEnd {
    enum class State : uint8_t { Off, Partly, Unsure };
    State state = State::Off;
    std::vector<opt::TurboLeftover> left;            // the Turbo's changes still in force
    std::vector<opt::TurboLeftover> in_prompt;       // what the engine's prompt left open would still change
    bool prompt_open = false;                        // a prompt of the program's engine left open
    std::vector<opt::TurboLeftover> undo_in_prompt;  // what that prompt would undo ("Sim" puts it back)
    // The engine's elevated copy at work when the end came (after "Sim"): what it was making, which
    // may be made, and what it was undoing, which may be back; neither is known.
    std::vector<opt::TurboLeftover> in_copy;
    std::vector<opt::TurboLeftover> undoing;
    // The fixes (Memory Management, core parking) in that batch: the user asked for them; they are
    // no part of the Turbo and stay until their own "Desfazer". What the prompt would make or undo,
    // and what the copy was making (it may be made) or undoing (it may be undone).
    std::vector<opt::TurboLeftover> fix_in_prompt;
    std::vector<opt::TurboLeftover> fix_undo_in_prompt;
    std::vector<opt::TurboLeftover> fix_in_copy;
    std::vector<opt::TurboLeftover> fix_undoing;
    std::vector<PedidoAlheio> other_prompts;  // other tools' prompts left open
};

// From the engine's answer to its Shutdown: what its records still hold.
TurboEnd end_from_answer(const opt::OptimizerView& view);
// From what the engine's close said it left (opt::engine_close_left) when its answer was not waited for.
TurboEnd end_from_close(std::vector<opt::TurboLeftover> left);
// From what the end found once it took the engine's state over (exit_revert done): the records
// still in force, and the batch in hand, its changes and undos (batch_changes, batch_undos), in
// its prompt (prompt_open) or else in the elevated copy the prompt started. A fix among them is
// said as the fix it is, never as part of the Turbo.
TurboEnd end_taken_over(std::vector<opt::TurboLeftover> left, std::vector<opt::TurboLeftover> mudancas,
                        std::vector<opt::TurboLeftover> desfeitas, bool prompt_open);

// One change as the optimizer's page names it: what it changes, and where unless that is a
// power plan or a registry key ("serviço do fabricante (X)", "aceleração do mouse").
std::string change_in_words(const opt::TurboLeftover& c);
// The same with its article, as the object of a verb ("o serviço do fabricante (X)").
std::string with_article(const opt::TurboLeftover& c);

// The payload of "zantor:encerrado": {"turbo": "desligado" | "em-parte" | "incerto", "restante":
// [the Turbo's changes in words], "aviso": the prompts left open, or null (two or more: how many,
// then each, the one that gets "Não" first), "depois": sentence or null, "correcoes": what became
// of a fix the engine was making or undoing, or null}; with `atualizacao` (the end hands over to
// the installer of that version), also "atualizacao": the version.
std::string end_event_payload(const TurboEnd& f, std::optional<std::string_view> atualizacao = std::nullopt);
// The tray's last words, when there is more to say than "the Turbo was switched off": what to do
// first (with two prompts or more, how many are open and which one gets "Não"), one change named
// and how many more, a fix, the other prompts as room allows; at most kNotificationMax UTF-16 units.
std::optional<std::string> end_tray_words(const TurboEnd& f);

// The text a notification should keep within: Windows holds 255 characters (szInfo) and asks for
// at most 200, so that it fits the balloon and its translations.
inline constexpr size_t kNotificationMax = 200;
// A text's length as Windows counts it (UTF-16 units).
size_t utf16_units(std::string_view s);

// While "Sair" waits on the engine's own undo, held by its elevation prompt.
inline constexpr std::string_view kWaitPromptTip = "Desfazendo os ajustes do Turbo: confirme o aviso do Windows";
inline constexpr std::string_view kTrayNoWait = "sem-esperar";
inline constexpr std::string_view kTrayClosing = "fechando";
inline constexpr std::string_view kTrayClosingLabel = "Fechando o Zantor…";
// The menu item that ends without waiting, naming what stays changed (the undo in the prompt).
std::string no_wait_label(const std::vector<opt::TurboLeftover>& pendentes);
// The same while the engine undoes the Turbo's records itself, and the notification of that wait.
inline constexpr std::string_view kNoWaitEngineLabel = "Sair sem esperar (o Zantor desfaz o resto ao abrir de novo)";
inline constexpr std::string_view kWaitEngineNotice =
    "O Zantor está desfazendo os ajustes do Turbo. Para fechar agora, escolha \"Sair sem esperar\" no ícone: o que "
    "faltar, ele desfaz sozinho ao abrir de novo.";
// The notification of the wait (at most kNotificationMax).
std::string wait_notification(const std::vector<opt::TurboLeftover>& pendentes);

// Sent to the page as the end begins, so that a screen still loading says that the program closes
// instead of waiting: {"espera": what the end waits for, in words, or null}.
inline constexpr std::string_view kClosingEvent = "zantor:fechando";
std::string closing_event(std::optional<std::string_view> espera);

}  // namespace zt::app
