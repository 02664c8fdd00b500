// The installer's worker mode, "--zt-instalacao": what installing, updating and removing the
// program need done in the signed-in user's context (the installer runs that part as the user,
// and only its file copy as administrator). One sub-command a run; its exit code is the
// installer's contract (docs/installer.md, "The installer's worker mode"). Each run says what
// it did in one line on standard error ("[zantor] ...").
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/modes/modes.h"
#include "common/result.h"

namespace zt::app {

inline constexpr std::string_view kModoInstalacao = "--zt-instalacao";

// Exit codes.
namespace instalacao_saida {
inline constexpr int32_t kFeito = 0;
inline constexpr int32_t kArgumentos = 2;
// fechar: a copy runs in another Windows session (another user); nothing was touched.
inline constexpr int32_t kOutraSessao = 3;
// fechar: a desktop copy (one asked to end, or the copy handing over) still runs at the bound: it
// hangs, or did not end in time; reverter: a running copy holds the program's guard.
inline constexpr int32_t kAindaRoda = 4;
// reverter: something the program changed is still in force.
inline constexpr int32_t kFicouAlgo = 5;
// abrir: the program was not started.
inline constexpr int32_t kNaoAbriu = 6;
// limpar-usuario, sair-do-grupo: something could not be removed (the rest was).
inline constexpr int32_t kNaoRemovido = 7;
// reabrir: the list names no executable that is still there; grupo: the account is not in
// Performance Log Users because of the program.
inline constexpr int32_t kNadaAReabrir = 8;
inline constexpr int32_t kNadaAFazer = 8;
// fechar: every desktop copy has ended, but a worker-mode copy (an elevated batch, the DPC meter,
// the proof's measurer) still runs at the bound.
inline constexpr int32_t kTarefaTerminando = 9;
// fechar: a desktop copy runs as administrator and neither the session's end nor its end request
// reaches it from this process (another account's copy, or a release without the request).
inline constexpr int32_t kComoAdministrador = 10;
// fechar: what still runs at the bound is a desktop copy still starting, which never showed its
// window (it has no tray icon to end it from yet).
inline constexpr int32_t kAindaAbrindo = 11;
}  // namespace instalacao_saida

// The whole mode: the arguments after the switch.
int32_t instalacao_modo(const ModeArgs& args);

// How long `fechar` waits.
struct FecharPrazos {
    // A copy handing over (the update's old copy, or one whose session window says it ends).
    std::chrono::milliseconds entrega{std::chrono::seconds(60)};
    // A desktop copy asked to end, from the moment it was asked; worker-mode copies and copies
    // still starting within the longer bound in force.
    std::chrono::milliseconds pedido{std::chrono::seconds(30)};
    // Between two looks at the process table (on the injectable clock).
    std::chrono::milliseconds intervalo{std::chrono::milliseconds(100)};
};

// "fechar <PASTA> [--entrega <PID>] [--lista <ARQUIVO>]": until none of the copies it deals with
// runs any more: every process of <PASTA>\Zantor.exe, the copy handing over, and every desktop
// copy of this Windows session wherever its file lies (one opened from Downloads holds the
// account's guard and may hold its Turbo). A desktop copy that the session's end cannot reach
// (it runs elevated) is asked through its end request. With a list, the executables of the
// desktop copies it closed and of the copy handing over are written there, one a line, as each
// has ended: what "reabrir" starts again when the install then fails (a copy still running is
// never listed).
int32_t instalacao_fechar(std::string_view pasta, std::optional<uint32_t> entrega, const FecharPrazos& prazos = {},
                          std::optional<std::string> lista = std::nullopt);
// "reverter": the engine's start-up (its crash revert), "Reverter tudo", the orderly shutdown.
int32_t instalacao_reverter();
// "limpar-usuario <PASTA> [--apagar-dados]".
int32_t instalacao_limpar_usuario(std::string_view pasta, bool apagar_dados);
// "apontar-inicio".
int32_t instalacao_apontar_inicio();
// "abrir [<EXE>]": this executable, or EXE (absolute, an existing file), started without
// arguments as the signed-in user.
int32_t instalacao_abrir(std::optional<std::string_view> exe = std::nullopt);
// "reabrir <ARQUIVO>": the first executable of a list "fechar" wrote that is still there, started
// as "abrir" starts it.
int32_t instalacao_reabrir(std::string_view lista);
// "anotar-falha <VERSAO> <TEXTO>": the note the copy opened again after a failed update shows
// (app/session/update_failure.h).
int32_t instalacao_anotar_falha(std::string_view versao, std::string_view texto);
// "grupo <ARQUIVO>" (as the user): whether this account is in Performance Log Users because of
// the program (agent/proof/measurer.h, conta_no_grupo_pelo_zantor); when it is, its SID is
// written to ARQUIVO (exit 0), else kNadaAFazer.
int32_t instalacao_grupo(std::string_view arquivo);
// "sair-do-grupo <SID>" (as administrator): the account of SID leaves Performance Log Users
// (0 also when it was not in it; kNaoRemovido when Windows refused).
int32_t instalacao_sair_do_grupo(std::string_view sid);

// Removes a folder tree and counts what could not be removed; a link or junction anywhere in it
// (the folder itself included) is removed as the link it is, never followed. A folder that does
// not exist counts as removed.
size_t remover_arvore(const std::string& path);

// The desktop start-up of an installed copy: points the user's start with Windows at it when it
// names another Zantor.exe (a copy once opened from Downloads); a copy that is not installed
// (the installation check of its own path fails) never takes the value over.
void apontar_inicio_se_instalado();

}  // namespace zt::app
