// The frame measurer: the outside frame-capture program (PresentMon.exe beside this program or in
// its "resources" folder), started directly as a hidden child when this account may capture
// frames (administrator, or member of Performance Log Users), else through an elevated copy of
// this program in the measurer mode ("--zt-medidor"), which the user approves in the elevation
// prompt.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/cancel.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/shell.h"

namespace zt::proof {

// No frame-capture program beside this program nor in its "resources" folder.
inline constexpr std::string_view kSemPrograma = "falta o PresentMon.exe, o programa que mede os quadros, na pasta do Zantor";

// The group whose members may capture frames without elevation: Performance Log Users.
inline constexpr std::string_view kSidPerformanceLogUsers = "S-1-5-32-559";
// The signer the elevated measurer requires of the frame-capture program before it runs it.
inline constexpr std::string_view kAssinanteMedidor = "Intel Corporation";
// The measurer mode's switch, and the option that lets it add the account to the group.
inline constexpr std::string_view kModoMedidor = "--zt-medidor";
inline constexpr std::string_view kIncluirNoGrupo = "--incluir-no-grupo";

// One running frame measurer: the frame-capture program itself (direct) or the elevated copy
// running it. The holder owns the handle; dropping it leaves the process running.
struct Medidor {
    shell::Child processo;
    bool direto = true;
    // When it was started: just before a direct start, or once the elevation prompt was answered
    // and the elevated copy started. The capture's own clock begins some time later.
    clk::MonoTime iniciado{};

    // Still running, asked without waiting; a check that fails counts as ended.
    bool rodando();
    // The exit code once it has ended; none while it runs or when it cannot be read.
    std::optional<uint32_t> codigo_saida();
    // Ends the process with that code (an elevated copy's job then ends the capture program).
    void encerrar(uint32_t codigo);
};

// The file by which the program asks an elevated copy to end its capture early: beside the
// capture, its ".csv" replaced by ".parar". The copy looks for it before it starts the capture
// program and then every kPassoMarcaParar while it runs, and only checks that it exists (a copy
// running as an administrator need not let this program terminate it); a copy that stopped on it
// removes it. A clean-up removes it only once its capture has ended (limpar_capturas).
std::string marca_parar_medidor(std::string_view captura);
inline constexpr auto kPassoMarcaParar = std::chrono::milliseconds(100);

// Ends a measurer; true once it has ended, so that its capture may be deleted. A direct one is
// terminated. An elevated copy is asked through the stop marker and waited for up to `espera`,
// then terminated and waited for as long again; while it may still run the marker stays (the
// next start's clean-up of the exchange folder takes it with the capture).
bool encerrar_medidor(shell::Child& processo, bool direto, std::string_view captura, std::chrono::milliseconds espera);

struct PedidoMedidor {
    std::vector<std::string> argumentos;  // the frame-capture program's option list
    std::string programa;                 // presentmon_caminho
    bool direto = false;                  // conta_pode_medir
    bool incluir_no_grupo = false;        // the user agreed to join Performance Log Users
    // The program's end: the check after a direct start stops waiting, and the measurer just
    // started is ended. Must outlive the call.
    const cancel::Token* parar = &cancel::never();
    // Told true just before the elevation prompt opens, false once it was answered (or did not open).
    std::function<void(bool aberto)> aviso;
};

// PresentMon.exe in this program's folder, else in its "resources" subfolder: the first that
// exists and is not a folder.
std::optional<std::string> presentmon_caminho();

// Administrator, or member of Performance Log Users.
bool conta_pode_medir();

// The frame-capture program as a start with administrator rights takes it: from the look on, its
// file is held open with read sharing only (nobody can write, replace, rename or delete it until
// the hold is let go, after the start), it lies where only administrators can change it and no
// file can be added beside it (medidor_protegido), and it carries the signature of
// kAssinanteMedidor. The hold, or the sentence of the first check that failed.
Result<fs::HeldFile, std::string> reter_programa_para_admin(std::string_view programa);

// The hold of reter_programa_para_admin when this process runs as administrator, none otherwise
// (the program runs with the account's own rights then); or the sentence of the check that failed.
Result<std::optional<fs::HeldFile>, std::string> reter_se_administrador(std::string_view programa);

// The direct start of the frame-capture program (shell::spawn with `opcoes`). When this process
// runs as administrator (opened with "Executar como administrador", or UAC off), the program
// would get its rights: it first takes the checks of reter_programa_para_admin, and the file stays
// held until it has started. Errors: the sentence of a check, or "não abriu o medidor: <texto>".
Result<shell::Child, std::string> iniciar_programa_direto(const std::string& programa,
                                                          const std::vector<std::string>& argumentos,
                                                          const shell::SpawnOptions& opcoes);

// Direct start (iniciar_programa_direto, null standard output and error), then 2.5 s later a
// check: a program that has ended already is let go and the elevated start follows. Errors:
// those of iniciar_programa_direto (no elevated attempt: the copy would refuse the same program),
// cancel::kEncerrando (the program ends: nothing is left running), and those of medidor_elevado.
Result<Medidor, std::string> iniciar_medidor(const PedidoMedidor& pedido);

// The measurer mode's parameters: "--zt-medidor", the account, optionally "--incluir-no-grupo",
// "--" and the frame-capture program's options, each quoted by the Windows command-line rules.
std::string parametros_medidor(std::string_view conta, bool incluir_no_grupo, std::span<const std::string> argumentos);

// Where the program notes an account it asked the elevated copy to add to Performance Log Users
// ("state\grupo_desempenho.json": {"conta", "grupo", "desde"}), so that it can be taken out again.
std::string arquivo_grupo();
void registrar_grupo(std::string_view conta);

// The elevated copy adds the account through PowerShell, started and not waited for, once the
// prompt was answered: for this long after the record's "desde" the account may still be on its
// way into the group (PowerShell takes seconds; this is far above).
inline constexpr std::chrono::minutes kPrazoInclusaoGrupo{10};
// Whether a record written at `desde` (unix seconds) is within that time.
bool inclusao_em_curso(int64_t desde);

// This account as the record names it, while it is still in Performance Log Users because of the
// program: the record names this process's account, and the machine's account database still
// lists it in the group (or cannot be read: the removal is harmless when it is not).
struct ContaNoGrupo {
    std::string sid;    // the account's SID, as the removal takes it
    std::string conta;  // "DOMAIN\user"
    int64_t desde = 0;  // unix seconds, when the elevated copy was asked to add it
};
// None when there is no record, it names another account, or the account is not in the group:
// the record is then removed (nothing is left to undo) once kPrazoInclusaoGrupo has passed since
// it was written, and kept before, so that an account PowerShell is still adding is not forgotten.
std::optional<ContaNoGrupo> conta_no_grupo_pelo_zantor();
void esquecer_grupo();
// A user account's SID as the removal accepts it: "S-1-5-21-" (a local or domain account) or
// "S-1-12-1-" (a Microsoft Entra account) and digits and hyphens, at most 184 characters.
bool sid_de_conta(std::string_view sid);

// Starts this program's own executable elevated in the measurer mode for these options. The
// account comes from this process's token. Before the prompt, the frame-capture program the copy
// would run (presentmon_caminho) must be one only administrators can change (medidor_protegido).
// Errors: "não achei o app: <texto>", "não achei a conta do usuário: <texto>", those of
// copia_elevada_permitida, kSemPrograma, the sentence of medidor_protegido, and those of
// executar_como_admin. `aviso` is told when the prompt opens and when it was answered.
Result<Medidor, std::string> medidor_elevado(std::span<const std::string> argumentos, bool incluir_no_grupo,
                                             const std::function<void(bool aberto)>& aviso = {});

}  // namespace zt::proof
