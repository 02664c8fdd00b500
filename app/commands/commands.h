// The bodies of the page's 70 commands, one file per area. The dispatcher reads each command's
// arguments and states and calls its body here. Inline and synchronous bodies run on the thread
// that delivers page calls and return their answer; asynchronous bodies run on a task worker and
// answer through their AsyncCall (moving blocking work to the blocking pool).
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/command_call.h"
#include "app/states.h"
#include "common/json_fwd.h"
#include "host/app.h"

namespace zt::app::cmd {

// --- shell (shell.cpp) ---
CommandResult auto_get(host::App& app, Auto& a);
CommandResult auto_set(host::App& app, Auto& a, bool enabled);
CommandResult auto_modo(host::App& app, Auto& a, std::string mode);
CommandResult inicio_windows(host::App& app);
CommandResult inicio_windows_definir(host::App& app, bool ligar);
CommandResult set_live_visible(host::App& app, AppState& state, bool visible);
CommandResult set_poll_interval(host::App& app, AppState& state, uint32_t ms);
CommandResult get_poll_interval(host::App& app, AppState& state);
// The page's notes put away with "Entendi" (a setting of the program: the page's own storage is
// lost at every run, whose port is new), and putting more away; both answer the whole list.
CommandResult notas_guardadas(host::App& app);
CommandResult notas_guardar(host::App& app, std::vector<std::string> notas);
CommandResult salvar_arquivo(host::App& app, std::string path, std::vector<uint8_t> bytes);
// Whether this copy may start elevated copies, asked before any click: {"pasta": the folder of
// Zantor.exe, "instalado": the installation check passed, "frase": the sentence a command that
// needs an elevated copy would fail with, or null}.
void instalacao_estado(AsyncCall call);

// --- self-update (update.cpp) ---
void atualizacao_verificar(AsyncCall call, std::shared_ptr<Pendente> estado);
void atualizacao_instalar(AsyncCall call, std::shared_ptr<Pendente> estado);
// Whether this copy looks up updates at all ({"automaticas", "motivo" (null, or why not),
// "pagina"}), a failed update's note still true ("falhou"), and the state the card shows: what
// runs ("andamento"), the release found ("oferta"), how the last check or install ended
// ("resultado"). Each change is published as "zantor:atualizacao" with the same object.
CommandResult atualizacao_estado(host::App& app);

// --- optimizer (optimizer.cpp) ---
void opt_state(AsyncCall call);
void opt_load_file(AsyncCall call, std::string path);
void opt_load_builtin(AsyncCall call, std::string id);
void opt_simulate(AsyncCall call, std::string profile);
void opt_activate(AsyncCall call, std::string profile);
void opt_deactivate(AsyncCall call);
void opt_toggle(AsyncCall call, std::string key, bool on);
// Switches several plan items off in one engine step (the undo of a group of changes).
void opt_desligar_itens(AsyncCall call, std::vector<std::string> keys);
void opt_revert_all(AsyncCall call);
void opt_purge_quarantine(AsyncCall call);
void opt_fix_tweakpack(AsyncCall call);
void opt_undo_tweakpack(AsyncCall call);
void opt_fix_parking(AsyncCall call, bool confirm_hybrid);
void opt_undo_parking(AsyncCall call);
// app/commands/undo_failures.cpp
void opt_descartar_registro(AsyncCall call, uint64_t id);
void turbo_on(AsyncCall call, std::string mode);

// --- temporary-file clean-up (limpeza.cpp) ---
void limpeza_rodar(AsyncCall call);

// --- set-up scan and report (setup.cpp) ---
CommandResult get_setup(host::App& app, AppState& state);
void rescan_setup(AsyncCall call);
void silence_finding(AsyncCall call, std::string rule_id, uint32_t days);
CommandResult diagnostico_texto(host::App& app, AppState& state);
void export_report(AsyncCall call, std::string path);

// --- memory tools (memoria.cpp) ---
CommandResult memoria_status(host::App& app);
void memoria_pesados(AsyncCall call);
void memoria_fechar(AsyncCall call, std::string nome);

// --- live monitor, OBS (live.cpp) ---
CommandResult watch_only_get(host::App& app);
CommandResult watch_only_add(host::App& app, AppState& state, std::string pattern);
CommandResult watch_only_remove(host::App& app, AppState& state, std::string pattern);
// (obs.cpp)
void obs_status(AsyncCall call);
void obs_save(AsyncCall call, uint16_t port, std::string password);
void obs_forget(AsyncCall call);

// --- phone panel (painel.cpp) ---
CommandResult painel_definir(host::App& app, Painel& p, bool ligar);
CommandResult painel_estado(host::App& app, Painel& p);
// Whether a phone can reach the panel that is on: {"acesso": "livre" | "rede-publica" | "firewall" |
// "desconhecido" | "desligado", "aviso": the sentence or null}; read off the main thread.
void painel_acesso(AsyncCall call, std::shared_ptr<Painel> p);

// --- network tools (rede.cpp) ---
CommandResult rede_status(host::App& app, Monitor& rede, std::optional<uint32_t> pid);
void rede_carga(AsyncCall call);
void dns_medir(AsyncCall call);
void dns_aplicar(AsyncCall call, std::string id);
// The servers the user confirmed (the record's, which the program could not vouch for) put back on
// the adapter: answers as dns_aplicar.
void dns_repor(AsyncCall call, std::vector<std::string> servidores);
// The user's "no" to those servers: the record that names them goes; answers null.
void dns_esquecer(AsyncCall call, std::vector<std::string> servidores);

// --- quick diagnostics and fixes (tools.cpp) ---
void dpc_medir(AsyncCall call, uint64_t segundos);
void mouse_teste(AsyncCall call, uint64_t segundos);
void monitor_hz_max(AsyncCall call);
void monitor_hz_voltar(AsyncCall call);
CommandResult monitor_hz_pendente(host::App& app);
CommandResult gpu_jogo_definir(host::App& app, std::string exe, uint32_t gpu);
void gpu_jogo_status(AsyncCall call);
void inicializacao_listar(AsyncCall call);
void inicializacao_definir(AsyncCall call, std::string nome, json::Json origem, bool ligar);

// --- process sentinel (sentinela.cpp) ---
void sentinela_varrer(AsyncCall call);
void sentinela_encerrar(AsyncCall call, uint32_t pid, std::string nome);
// No path: a quick scan of the machine.
void sentinela_defender(AsyncCall call, std::optional<std::string> caminho);

// --- restore defaults (padrao.cpp) ---
CommandResult padrao_estado(host::App& app);
// The titles of the backup's items, by identifier (the page's names for them after a restart).
CommandResult padrao_titulos(host::App& app);
void padrao_aplicar(AsyncCall call, std::vector<std::string> ids);
void padrao_desfazer(AsyncCall call);
void alteracoes_listar(AsyncCall call);

// --- frame-time proof and live FPS (prova.cpp) ---
// incluir_no_grupo: the user agreed that an elevated measurer adds the account to Performance Log Users.
void prova_run(AsyncCall call, uint32_t pid, std::string name, bool incluir_no_grupo);
CommandResult prova_status(host::App& app);
CommandResult prova_info(host::App& app);
CommandResult prova_cancel(host::App& app);
CommandResult prova_clear(host::App& app);
void prova_candidates(AsyncCall call);
// Whether this account is in Performance Log Users because the program's elevated measurer added
// it, and whether its removal runs ({"incluida", "conta", "desde", "saindo", "pedindoPermissao"}),
// and taking it out again through an elevated copy, one removal at a time (app/proof/group.h).
void prova_grupo(AsyncCall call);
void prova_grupo_sair(AsyncCall call);
CommandResult fps_aovivo_get(host::App& app, FpsAoVivo& f);
CommandResult fps_aovivo_definir(host::App& app, FpsAoVivo& f, bool ligar);

}  // namespace zt::app::cmd
