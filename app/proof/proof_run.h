// The Prova: a before-and-after measurement of one running game. While the frame-capture program
// records the game, eleven rounds of 27 s alternate between the baseline ("pc-padrao", or no
// profile when it cannot be activated) and the Turbo mode being measured, and the moment of each
// switch is noted; the analysis then cuts the capture there and compares the sides.
//
// prova_iniciar checks the request and starts the thread "zantor-prova"; profiles change only
// through the shared profile switches; the automatic mode is paused for the run; progress and the
// outcome go to the Prova state and the page.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "agent/proof/measurer.h"
#include "agent/proof/result.h"
#include "app/session/profile_switch.h"
#include "common/result.h"

namespace zt::host {
class App;
}

namespace zt::app {

inline constexpr std::string_view kProvaThreadName = "zantor-prova";
inline constexpr std::string_view kBase = "pc-padrao";
inline constexpr auto kRodadaDuracao = std::chrono::seconds(27);
inline constexpr auto kEsperaPrimeiroQuadro = std::chrono::seconds(20);
inline constexpr auto kPassoEspera = std::chrono::milliseconds(500);
inline constexpr auto kPausaAutomatico = std::chrono::seconds(1200);
inline constexpr uint32_t kRodadasTurbo = 5;
inline constexpr uint32_t kMenorPid = 5;

inline constexpr std::string_view kSemMotor = "o motor de otimização não está disponível neste PC";
inline constexpr std::string_view kPerfilTecnico =
    "Há um perfil da aba Técnico ligado. Desligue-o antes da Prova para a medição ser justa.";
inline constexpr std::string_view kProvaEmAndamento = "já existe uma Prova em andamento";
inline constexpr std::string_view kJogoInvalido = "jogo inválido";
inline constexpr std::string_view kModoInvalido = "modo inválido";
inline constexpr std::string_view kJogoFechado = "o jogo foi fechado; abra de novo e atualize a lista";
inline constexpr std::string_view kSemMedidor = "o medidor não foi instalado junto com o app; reinstale o Zantor";
inline constexpr std::string_view kInterrompida = "a medição foi interrompida";
// Shown under "A Prova não começou", which says the rest.
inline constexpr std::string_view kJogoFechouAntes = "O jogo fechou antes da primeira rodada. Abra o jogo e comece de novo.";
// How often the run looks whether the game is still running.
inline constexpr auto kIntervaloVigia = std::chrono::seconds(2);
inline constexpr std::string_view kSemQuadros =
    "O medidor não recebeu nenhum quadro do jogo em 20 segundos. Deixe o jogo aberto e na tela (não minimizado) e tente "
    "de novo.";

// What the run reaches outside the program's core; a test registers its own in the App.
struct ProvaAmbiente {
    std::function<std::optional<std::string>()> presentmon_caminho = proof::presentmon_caminho;
    std::function<bool()> conta_pode_medir = proof::conta_pode_medir;
    std::function<Result<proof::Medidor, std::string>(const proof::PedidoMedidor&)> iniciar_medidor =
        proof::iniciar_medidor;
    // The end-of-run notification and the request for attention on the main window (false when
    // it is not open); by default the tray's notifications and the window host.
    std::function<void(std::string_view titulo, std::string_view texto)> notificar;
    std::function<bool()> pedir_atencao;
};

// "Ganho comprovado", "Piorou neste jogo", "Sem diferença real", "Ainda não comprovado".
std::string_view titulo_veredito(proof::Veredito v);

// 1 to 128 bytes, first an ASCII letter or digit, every character an ASCII letter, digit, space,
// '-', '.' or '_'.
bool nome_processo_valido(std::string_view nome);

// Pauses the automatic mode for 1200 s, or lifts the pause and makes it look again at once.
void auto_pausar(host::App& app, bool pausar);

// The baseline: "pc-padrao" activated, or the active profile deactivated.
Status aplicar_base(const EngineRequest& engine, bool base_padrao);

// The first frame of the game in a capture being written, on the capture's own clock
// (proof::primeiro_quadro_s over its first 64 KiB); none while there is none or it cannot tell yet.
std::optional<double> captura_primeiro_quadro(std::string_view caminho, std::string_view jogo);
// The newest whole row of the game at the end of a capture being written, on the same clock
// (proof::quadro_mais_novo_s over its first and its last 64 KiB); none when there is none or the
// capture's stamps tell nothing.
std::optional<double> captura_quadro_mais_novo(std::string_view caminho, std::string_view jogo);
// An error as the notification's sentence, under its title: the first letter a capital and a full
// stop at its end (the state keeps the text as it came).
std::string frase_de_erro(std::string_view erro);
// What a run says when the game closed during round `rodada` (1 to 11).
std::string jogo_fechou_na_rodada(uint32_t rodada);
// What a run says when the capture program ended before its first frame, with its exit code.
std::string medidor_terminou(uint32_t codigo);

// The body of prova_run: the state's JSON once the run has started, or the refusal. With
// `incluir_no_grupo` an elevated measurer adds the account to Performance Log Users (the user
// agreed on screen).
Result<std::string, std::string> prova_iniciar(host::App& app, uint32_t pid, std::string nome, bool incluir_no_grupo);

struct Cancelada {};
using SaidaRodadas = std::variant<proof::ResultadoProva, std::string, Cancelada>;

struct PedidoProva {
    uint32_t pid = 0;
    std::string jogo;
    std::string modo;
    std::optional<std::string> anterior;
    bool incluir_no_grupo = false;
};

// The rounds, from the baseline to the analysis.
SaidaRodadas prova_rodadas(host::App& app, const EngineRequest& engine, const PedidoProva& p);
// The thread's body: the rounds, the clean-up, the previous profile put back, the outcome.
void prova_thread(host::App& app, const EngineRequest& engine, const PedidoProva& p);

// The program's end while a run goes on: the run is cancelled, its measurer and capture are let
// go, and the run thread gets until `prazo` to finish, or less when `retida` says it waits on
// something the program cannot end (an elevation prompt). Whether no run is left going.
bool prova_encerrar_ao_sair(host::App& app, std::chrono::steady_clock::time_point prazo,
                            const std::function<bool(std::thread::id)>& retida = {});

}  // namespace zt::app
