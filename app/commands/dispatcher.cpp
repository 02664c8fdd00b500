/*
 * Maps a command's name to the code that reads its arguments, finds its shared state and calls the
 * matching function in cmd. invoke_handler looks the name up in one constant table through an
 * index by name length, then runs the entry on the calling thread or, for an Asynchronous one, as
 * a task on the app's runtime. In both cases run_guarded wraps the run, and the answer travels
 * through the invocation's resolver, not through a return value. Asynchronous entries first move
 * that resolver into an AsyncCall, so their later steps have to answer through the call.
 */
#include "app/commands/dispatcher.h"

#include <array>
#include <exception>

#include "app/command_call.h"
#include "app/commands/commands.h"
#include "app/states.h"
#include "common/json.h"
#include "common/secret.h"
#include "host/app.h"

namespace zt::app {

namespace {

// Reads one argument into `var`, or rejects the call with the host's text and ends the run.
#define ZT_ARG(var, expr)                                         \
    auto var##_read = (expr);                                     \
    if (!var##_read) return inv.resolver.reject(var##_read.error()); \
    auto var = std::move(var##_read).value()
// The form for asynchronous entries. It answers through a local named `call`, because async_call
// has already moved the resolver out of `inv`. Like ZT_ARG it returns from the enclosing lambda on
// an error and leaves `var_read` in scope after the move, which obs_save relies on.
#define ZT_ASYNC_ARG(var, expr)                                   \
    auto var##_read = (expr);                                     \
    if (!var##_read) return call.answer(err(var##_read.error())); \
    auto var = std::move(var##_read).value()
// Looks a shared state up by type, under the name the command receives it by.
#define ZT_STATE(var, type, field)                                              \
    auto var##_found = inv.app->state<type>(field, inv.command);                 \
    if (!var##_found) return inv.resolver.reject(var##_found.error());          \
    auto var = std::move(var##_found).value()
// Needs `call` in scope and not yet moved from, so it has to stand before the line that hands the
// call to the command. The command's name is not passed here, since async_call already gave it to
// the call.
#define ZT_ASYNC_STATE(var, type, field)                                        \
    auto var##_found = call.state<type>(field);                                  \
    if (!var##_found) return call.answer(err(var##_found.error()));             \
    auto var = std::move(var##_found).value()

// Moves only the resolver. `inv.app`, `inv.args` and `inv.command` stay readable afterwards, which
// is why entries can still build their Args from `inv` once the call exists.
AsyncCall async_call(host::Invocation& inv) { return AsyncCall(*inv.app, inv.command, std::move(inv.resolver)); }

// The one list of commands; lookup and command_table both read it. The size is written out, so
// adding an entry means raising it: too many entries do not compile, while too few leave empty
// ones at the end. A new name must also fit kMinName and kMaxName. The kind has to match the body:
// an Asynchronous entry takes the resolver with async_call, the other two kinds answer through
// `inv.resolver` before they return.
const std::array<CommandEntry, 82> kCommands{{
    {"auto_get", CommandKind::Synchronous, [](host::Invocation& inv) {
         ZT_STATE(st_a, Auto, "auto");
         inv.resolver.answer(cmd::auto_get(*inv.app, *st_a));
     }},
    {"auto_set", CommandKind::Synchronous, [](host::Invocation& inv) {
         const Args args(inv.args, inv.command);
         // The state is looked up before the argument is read, so when both would fail the caller
         // gets the state's error. Entries with state and arguments keep this order.
         ZT_STATE(st_a, Auto, "auto");
         ZT_ARG(a_enabled, args.flag("enabled"));
         inv.resolver.answer(cmd::auto_set(*inv.app, *st_a, std::move(a_enabled)));
     }},
    {"auto_modo", CommandKind::Synchronous, [](host::Invocation& inv) {
         const Args args(inv.args, inv.command);
         ZT_STATE(st_a, Auto, "auto");
         ZT_ARG(a_mode, args.text("mode"));
         inv.resolver.answer(cmd::auto_modo(*inv.app, *st_a, std::move(a_mode)));
     }},
    {"inicio_windows", CommandKind::Synchronous, [](host::Invocation& inv) {
         inv.resolver.answer(cmd::inicio_windows(*inv.app));
     }},
    {"inicio_windows_definir", CommandKind::Inline, [](host::Invocation& inv) {
         const Args args(inv.args, inv.command);
         // The quoted key is the name the caller sends, so it is part of the interface; the local
         // variable's name is free to change.
         ZT_ARG(a_ligar, args.flag("ligar"));
         inv.resolver.answer(cmd::inicio_windows_definir(*inv.app, std::move(a_ligar)));
     }},
    {"set_live_visible", CommandKind::Synchronous, [](host::Invocation& inv) {
         const Args args(inv.args, inv.command);
         ZT_STATE(st_state, AppState, "state");
         ZT_ARG(a_visible, args.flag("visible"));
         inv.resolver.answer(cmd::set_live_visible(*inv.app, *st_state, std::move(a_visible)));
     }},
    {"set_poll_interval", CommandKind::Inline, [](host::Invocation& inv) {
         const Args args(inv.args, inv.command);
         ZT_STATE(st_state, AppState, "state");
         ZT_ARG(a_ms, args.u32("ms"));
         // The answer carries a value back: in the core's tests, sending 500 is answered with 500,
         // and get_poll_interval then gives the same number.
         inv.resolver.answer(cmd::set_poll_interval(*inv.app, *st_state, std::move(a_ms)));
     }},
    {"get_poll_interval", CommandKind::Inline, [](host::Invocation& inv) {
         ZT_STATE(st_state, AppState, "state");
         inv.resolver.answer(cmd::get_poll_interval(*inv.app, *st_state));
     }},
    {"notas_guardadas", CommandKind::Inline, [](host::Invocation& inv) {
         inv.resolver.answer(cmd::notas_guardadas(*inv.app));
     }},
    {"notas_guardar", CommandKind::Inline, [](host::Invocation& inv) {
         const Args args(inv.args, inv.command);
         ZT_ARG(a_notas, args.texts("notas"));
         inv.resolver.answer(cmd::notas_guardar(*inv.app, std::move(a_notas)));
     }},
    {"salvar_arquivo", CommandKind::Inline, [](host::Invocation& inv) {
         const Args args(inv.args, inv.command);
         ZT_ARG(a_path, args.text("path"));
         // Arguments are read in the order written and the first failure ends the call, so with
         // both missing only the error for "path" is answered.
         ZT_ARG(a_bytes, args.bytes("bytes"));
         inv.resolver.answer(cmd::salvar_arquivo(*inv.app, std::move(a_path), std::move(a_bytes)));
     }},
    {"instalacao_estado", CommandKind::Asynchronous, [](host::Invocation& inv) {
         // With no arguments and no state to read, the entry only wraps the resolver and hands it
         // over. From here the command owns the answer; nothing after the move may touch `call`.
         AsyncCall call = async_call(inv);
         cmd::instalacao_estado(std::move(call));
     }},
    {"atualizacao_estado", CommandKind::Inline, [](host::Invocation& inv) {
         inv.resolver.answer(cmd::atualizacao_estado(*inv.app));
     }},
    {"atualizacao_verificar", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         ZT_ASYNC_STATE(st_estado, Pendente, "estado");
         // The state's handle itself is handed over, where the synchronous entries pass the object
         // it points to. The command therefore does not depend on a reference into this lambda's
         // frame.
         cmd::atualizacao_verificar(std::move(call), st_estado);
     }},
    {"atualizacao_instalar", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         ZT_ASYNC_STATE(st_estado, Pendente, "estado");
         cmd::atualizacao_instalar(std::move(call), st_estado);
     }},
    {"opt_state", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         cmd::opt_state(std::move(call));
     }},
    {"opt_load_file", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         const Args args(inv.args, inv.command);
         ZT_ASYNC_ARG(a_path, args.text("path"));
         cmd::opt_load_file(std::move(call), std::move(a_path));
     }},
    {"opt_load_builtin", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         const Args args(inv.args, inv.command);
         ZT_ASYNC_ARG(a_id, args.text("id"));
         cmd::opt_load_builtin(std::move(call), std::move(a_id));
     }},
    {"opt_simulate", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         const Args args(inv.args, inv.command);
         // Only the argument's form is settled here. Whether the text names a profile is for the
         // command to judge: "X" passes this reader and is then answered with "id de perfil
         // inválido".
         ZT_ASYNC_ARG(a_profile, args.text("profile"));
         cmd::opt_simulate(std::move(call), std::move(a_profile));
     }},
    {"opt_activate", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         const Args args(inv.args, inv.command);
         ZT_ASYNC_ARG(a_profile, args.text("profile"));
         cmd::opt_activate(std::move(call), std::move(a_profile));
     }},
    {"opt_deactivate", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         cmd::opt_deactivate(std::move(call));
     }},
    {"opt_toggle", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         const Args args(inv.args, inv.command);
         ZT_ASYNC_ARG(a_key, args.text("key"));
         // Both reads must come before the call is moved into the command, because a failed read
         // still answers through `call`.
         ZT_ASYNC_ARG(a_on, args.flag("on"));
         cmd::opt_toggle(std::move(call), std::move(a_key), std::move(a_on));
     }},
    {"opt_desligar_itens", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         const Args args(inv.args, inv.command);
         // A list of texts, read as a whole: one error from the reader ends the call and the
         // command never starts with part of the list.
         ZT_ASYNC_ARG(a_keys, args.texts("keys"));
         cmd::opt_desligar_itens(std::move(call), std::move(a_keys));
     }},
    {"opt_revert_all", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         cmd::opt_revert_all(std::move(call));
     }},
    {"opt_purge_quarantine", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         cmd::opt_purge_quarantine(std::move(call));
     }},
    {"opt_fix_tweakpack", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         cmd::opt_fix_tweakpack(std::move(call));
     }},
    {"opt_undo_tweakpack", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         cmd::opt_undo_tweakpack(std::move(call));
     }},
    {"opt_fix_parking", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         const Args args(inv.args, inv.command);
         // The flag is required, with no default chosen here, so the caller has to state the
         // confirmation either way.
         ZT_ASYNC_ARG(a_confirm_hybrid, args.flag("confirmHybrid"));
         cmd::opt_fix_parking(std::move(call), std::move(a_confirm_hybrid));
     }},
    {"opt_undo_parking", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         cmd::opt_undo_parking(std::move(call));
     }},
    {"opt_descartar_registro", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         const Args args(inv.args, inv.command);
         // Read as 64 bits, unlike the process ids and counts below that use u32; narrowing it
         // would cut the range of ids that can be named.
         ZT_ASYNC_ARG(a_id, args.u64("id"));
         cmd::opt_descartar_registro(std::move(call), std::move(a_id));
     }},
    {"turbo_on", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         const Args args(inv.args, inv.command);
         // The key is "mode" here, although opt_activate takes its text under "profile"; the two
         // are not interchangeable for a caller.
         ZT_ASYNC_ARG(a_mode, args.text("mode"));
         cmd::turbo_on(std::move(call), std::move(a_mode));
     }},
    {"limpeza_rodar", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         cmd::limpeza_rodar(std::move(call));
     }},
    {"get_setup", CommandKind::Inline, [](host::Invocation& inv) {
         ZT_STATE(st_state, AppState, "state");
         inv.resolver.answer(cmd::get_setup(*inv.app, *st_state));
     }},
    {"rescan_setup", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         cmd::rescan_setup(std::move(call));
     }},
    {"silence_finding", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         const Args args(inv.args, inv.command);
         ZT_ASYNC_ARG(a_rule_id, args.text("ruleId"));
         // Read after "ruleId", so a call lacking both is answered about the rule and not about
         // the days.
         ZT_ASYNC_ARG(a_days, args.u32("days"));
         cmd::silence_finding(std::move(call), std::move(a_rule_id), std::move(a_days));
     }},
    {"diagnostico_texto", CommandKind::Synchronous, [](host::Invocation& inv) {
         ZT_STATE(st_state, AppState, "state");
         inv.resolver.answer(cmd::diagnostico_texto(*inv.app, *st_state));
     }},
    {"export_report", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         const Args args(inv.args, inv.command);
         ZT_ASYNC_ARG(a_path, args.text("path"));
         cmd::export_report(std::move(call), std::move(a_path));
     }},
    {"memoria_status", CommandKind::Synchronous, [](host::Invocation& inv) {
         inv.resolver.answer(cmd::memoria_status(*inv.app));
     }},
    {"memoria_pesados", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         cmd::memoria_pesados(std::move(call));
     }},
    {"memoria_fechar", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         const Args args(inv.args, inv.command);
         ZT_ASYNC_ARG(a_nome, args.text("nome"));
         cmd::memoria_fechar(std::move(call), std::move(a_nome));
     }},
    {"watch_only_get", CommandKind::Synchronous, [](host::Invocation& inv) {
         inv.resolver.answer(cmd::watch_only_get(*inv.app));
     }},
    {"watch_only_add", CommandKind::Synchronous, [](host::Invocation& inv) {
         const Args args(inv.args, inv.command);
         ZT_STATE(st_state, AppState, "state");
         // The pattern goes on together with AppState, which holds the live monitor's block;
         // core_start fills that same block with the saved patterns.
         ZT_ARG(a_pattern, args.text("pattern"));
         inv.resolver.answer(cmd::watch_only_add(*inv.app, *st_state, std::move(a_pattern)));
     }},
    {"watch_only_remove", CommandKind::Synchronous, [](host::Invocation& inv) {
         const Args args(inv.args, inv.command);
         ZT_STATE(st_state, AppState, "state");
         ZT_ARG(a_pattern, args.text("pattern"));
         inv.resolver.answer(cmd::watch_only_remove(*inv.app, *st_state, std::move(a_pattern)));
     }},
    {"obs_status", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         cmd::obs_status(std::move(call));
     }},
    {"obs_save", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         const Args args(inv.args, inv.command);
         // Sixteen bits cover the whole range of TCP ports, 0 to 65535.
         ZT_ASYNC_ARG(a_port, args.u16("port"));
         // Several strings hold the password from here on: the one inside the call's JSON, the
         // reader's result and this local. Each is wiped separately below, since wiping one does
         // not reach the others.
         ZT_ASYNC_ARG(a_password, args.text("password"));
         // The password lives on only in the command's own copy, which wipes itself.
         if (auto it = inv.args->find("password"); it != inv.args->end() && it->is_string())
             secret::wipe(it->get_ref<std::string&>());
         // A moved-from string may still hold characters: a short password usually sits inside the
         // string object itself, so the move copies it and can leave the old bytes behind. This
         // reaches the reader's result by the name the macro gave it.
         secret::wipe(a_password_read.value());
         // The JSON copy and the reader's result are wiped before this call, so they are already
         // cleared while the command runs.
         cmd::obs_save(std::move(call), std::move(a_port), std::move(a_password));
         // The local was only moved from, so it gets the same treatment as the reader's result. It
         // must come after the call, or the command would receive a wiped password.
         secret::wipe(a_password);
     }},
    {"obs_forget", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         cmd::obs_forget(std::move(call));
     }},
    {"painel_definir", CommandKind::Synchronous, [](host::Invocation& inv) {
         const Args args(inv.args, inv.command);
         ZT_STATE(st_p, Painel, "p");
         ZT_ARG(a_ligar, args.flag("ligar"));
         inv.resolver.answer(cmd::painel_definir(*inv.app, *st_p, std::move(a_ligar)));
     }},
    {"painel_estado", CommandKind::Inline, [](host::Invocation& inv) {
         ZT_STATE(st_p, Painel, "p");
         inv.resolver.answer(cmd::painel_estado(*inv.app, *st_p));
     }},
    {"painel_acesso", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         ZT_ASYNC_STATE(st_p, Painel, "p");
         cmd::painel_acesso(std::move(call), st_p);
     }},
    {"rede_status", CommandKind::Inline, [](host::Invocation& inv) {
         const Args args(inv.args, inv.command);
         ZT_STATE(st_rede, Monitor, "rede");
         // The reader's result is passed on unchanged, with no default put in place of a missing
         // pid, so the command itself decides what that means.
         ZT_ARG(a_pid, args.optional_u32("pid"));
         inv.resolver.answer(cmd::rede_status(*inv.app, *st_rede, std::move(a_pid)));
     }},
    {"rede_carga", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         cmd::rede_carga(std::move(call));
     }},
    {"dns_medir", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         cmd::dns_medir(std::move(call));
     }},
    {"dns_aplicar", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         const Args args(inv.args, inv.command);
         ZT_ASYNC_ARG(a_id, args.text("id"));
         cmd::dns_aplicar(std::move(call), std::move(a_id));
     }},
    {"dns_repor", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         const Args args(inv.args, inv.command);
         // Takes the servers from the caller, not from a state kept here; dns_esquecer reads the
         // same key in the same way.
         ZT_ASYNC_ARG(a_servidores, args.texts("servidores"));
         cmd::dns_repor(std::move(call), std::move(a_servidores));
     }},
    {"dns_esquecer", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         const Args args(inv.args, inv.command);
         ZT_ASYNC_ARG(a_servidores, args.texts("servidores"));
         cmd::dns_esquecer(std::move(call), std::move(a_servidores));
     }},
    {"dpc_medir", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         const Args args(inv.args, inv.command);
         // The number goes on as it was sent; no upper or lower limit is applied at this level,
         // here or in mouse_teste.
         ZT_ASYNC_ARG(a_segundos, args.u64("segundos"));
         cmd::dpc_medir(std::move(call), std::move(a_segundos));
     }},
    {"mouse_teste", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         const Args args(inv.args, inv.command);
         ZT_ASYNC_ARG(a_segundos, args.u64("segundos"));
         cmd::mouse_teste(std::move(call), std::move(a_segundos));
     }},
    {"monitor_hz_max", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         cmd::monitor_hz_max(std::move(call));
     }},
    {"monitor_hz_voltar", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         cmd::monitor_hz_voltar(std::move(call));
     }},
    {"monitor_hz_pendente", CommandKind::Inline, [](host::Invocation& inv) {
         inv.resolver.answer(cmd::monitor_hz_pendente(*inv.app));
     }},
    {"gpu_jogo_definir", CommandKind::Synchronous, [](host::Invocation& inv) {
         const Args args(inv.args, inv.command);
         ZT_ARG(a_exe, args.text("exe"));
         ZT_ARG(a_gpu, args.u32("gpu"));
         inv.resolver.answer(cmd::gpu_jogo_definir(*inv.app, std::move(a_exe), std::move(a_gpu)));
     }},
    {"gpu_jogo_status", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         cmd::gpu_jogo_status(std::move(call));
     }},
    {"inicializacao_listar", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         cmd::inicializacao_listar(std::move(call));
     }},
    {"inicializacao_definir", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         const Args args(inv.args, inv.command);
         ZT_ASYNC_ARG(a_nome, args.text("nome"));
         // The only argument in the table read with text_or_object; a plain text read would not
         // take the object form.
         ZT_ASYNC_ARG(a_origem, args.text_or_object("origem"));
         ZT_ASYNC_ARG(a_ligar, args.flag("ligar"));
         cmd::inicializacao_definir(std::move(call), std::move(a_nome), std::move(a_origem), std::move(a_ligar));
     }},
    {"sentinela_varrer", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         cmd::sentinela_varrer(std::move(call));
     }},
    {"sentinela_encerrar", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         const Args args(inv.args, inv.command);
         ZT_ASYNC_ARG(a_pid, args.u32("pid"));
         // The pid and the name travel together, and both are required, so the command never has
         // to work from a pid alone.
         ZT_ASYNC_ARG(a_nome, args.text("nome"));
         cmd::sentinela_encerrar(std::move(call), std::move(a_pid), std::move(a_nome));
     }},
    {"sentinela_defender", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         const Args args(inv.args, inv.command);
         // "caminho" absent or null: no file (a quick scan).
         std::optional<std::string> a_caminho;
         // The object check comes first because the key lookups only make sense on an object. A
         // value that is present but not null always goes through args.text, so an error there
         // rejects the call instead of quietly becoming a quick scan. The macro's variable ends
         // with this block, hence the optional declared outside it.
         if (inv.args->is_object() && inv.args->contains("caminho") && !(*inv.args)["caminho"].is_null()) {
             ZT_ASYNC_ARG(a_texto, args.text("caminho"));
             a_caminho = std::move(a_texto);
         }
         cmd::sentinela_defender(std::move(call), std::move(a_caminho));
     }},
    {"padrao_estado", CommandKind::Inline, [](host::Invocation& inv) {
         inv.resolver.answer(cmd::padrao_estado(*inv.app));
     }},
    {"padrao_titulos", CommandKind::Inline, [](host::Invocation& inv) {
         inv.resolver.answer(cmd::padrao_titulos(*inv.app));
     }},
    {"padrao_aplicar", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         const Args args(inv.args, inv.command);
         // The ids are not compared with a known list here; they reach the command as sent.
         ZT_ASYNC_ARG(a_ids, args.texts("ids"));
         cmd::padrao_aplicar(std::move(call), std::move(a_ids));
     }},
    {"padrao_desfazer", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         cmd::padrao_desfazer(std::move(call));
     }},
    {"alteracoes_listar", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         cmd::alteracoes_listar(std::move(call));
     }},
    {"prova_run", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         const Args args(inv.args, inv.command);
         ZT_ASYNC_ARG(a_pid, args.u32("pid"));
         ZT_ASYNC_ARG(a_name, args.text("name"));
         // Absence is allowed for this flag: value_or below turns a missing one into false, so a
         // caller that says nothing is not included in the group.
         ZT_ASYNC_ARG(a_grupo, args.optional_flag("incluirNoGrupo"));
         cmd::prova_run(std::move(call), std::move(a_pid), std::move(a_name), a_grupo.value_or(false));
     }},
    {"prova_status", CommandKind::Synchronous, [](host::Invocation& inv) {
         inv.resolver.answer(cmd::prova_status(*inv.app));
     }},
    {"prova_grupo", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         cmd::prova_grupo(std::move(call));
     }},
    {"prova_grupo_sair", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         cmd::prova_grupo_sair(std::move(call));
     }},
    {"prova_info", CommandKind::Synchronous, [](host::Invocation& inv) {
         inv.resolver.answer(cmd::prova_info(*inv.app));
     }},
    {"prova_cancel", CommandKind::Synchronous, [](host::Invocation& inv) {
         inv.resolver.answer(cmd::prova_cancel(*inv.app));
     }},
    {"prova_clear", CommandKind::Synchronous, [](host::Invocation& inv) {
         inv.resolver.answer(cmd::prova_clear(*inv.app));
     }},
    {"prova_candidates", CommandKind::Asynchronous, [](host::Invocation& inv) {
         AsyncCall call = async_call(inv);
         cmd::prova_candidates(std::move(call));
     }},
    {"fps_aovivo_get", CommandKind::Synchronous, [](host::Invocation& inv) {
         // The same FpsAoVivo object that core_start filled from its settings file, so the first
         // answer already reflects the saved choice.
         ZT_STATE(st_f, FpsAoVivo, "f");
         inv.resolver.answer(cmd::fps_aovivo_get(*inv.app, *st_f));
     }},
    {"fps_aovivo_definir", CommandKind::Inline, [](host::Invocation& inv) {
         const Args args(inv.args, inv.command);
         ZT_STATE(st_f, FpsAoVivo, "f");
         ZT_ARG(a_ligar, args.flag("ligar"));
         inv.resolver.answer(cmd::fps_aovivo_definir(*inv.app, *st_f, std::move(a_ligar)));
     }},
}};

#undef ZT_ARG
#undef ZT_ASYNC_ARG
#undef ZT_STATE
#undef ZT_ASYNC_STATE

// The shortest names in the table, such as "auto_get" and "turbo_on", have 8 characters. A shorter
// new name would be indexed but never found until this is lowered.
constexpr size_t kMinName = 8;
// The longest names, such as "inicio_windows_definir", have 22 characters. This also sizes the
// index, so it must be raised before a longer name is added: the constructor uses the length as a
// subscript without checking it.
constexpr size_t kMaxName = 22;

// The table's entries grouped by name length.
struct ByLength {
    // One slot for each length from 0 to kMaxName, 23 in all, so a length is its own index with no
    // offset to subtract. Slots below kMinName stay empty.
    std::array<std::vector<const CommandEntry*>, kMaxName + 1> groups;
    ByLength() {
        // Stores pointers into kCommands, not copies; they stay good because the table is constant
        // and lives as long as the program. Within a group the table's order is kept.
        for (const auto& e : kCommands) groups[e.name.size()].push_back(&e);
    }
};

// Built on the first lookup and then only read. The language makes the first initialisation of a
// local static safe between threads, so lookups need no lock.
const ByLength& by_length() {
    static const ByLength b;
    return b;
}

// Runs a command's reader and body, turning an escaping exception into the call's rejection.
void run_guarded(const CommandEntry& e, host::Invocation& inv) {
    // Covers the argument readers as well as the command's own body, since both run inside the
    // entry. Without it an exception would leave invoke_handler or the runtime's task instead of
    // becoming an answer.
    try {
        e.run(inv);
    } catch (const std::exception& ex) {
        inv.resolver.reject(task_failure_text(ex));
    } catch (...) {
        // Something thrown that is not a std::exception has no text to pass on, so the overload
        // without an argument supplies a general one.
        inv.resolver.reject(task_failure_text());
    }
}

}  // namespace

// A view of the table itself, not a copy; it stays valid for the whole run of the program.
std::span<const CommandEntry> command_table() { return kCommands; }

// Gives the entry whose name matches exactly, case included, or null. The pointer leads into the
// constant table, so callers may keep it, even in a task that runs later.
const CommandEntry* find_command(std::string_view name) {
    // This check must come before the subscript below: a 30-character name would otherwise index
    // past the 23 slots. The name comes from the caller, so any length can arrive, the empty one
    // included.
    if (name.size() < kMinName || name.size() > kMaxName) return nullptr;
    // Only names of equal length are compared. "opt_state" has 9 characters, so it is checked
    // against entries such as "auto_modo" and "get_setup" and not against the whole table.
    for (const CommandEntry* e : by_length().groups[name.size()])
        if (e->name == name) return e;
    return nullptr;
}

// True means the command was known and taken on, not that it succeeded: failures reach the caller
// through the resolver, and an asynchronous command may still be running on return. False means
// the name is unknown, and the invocation is then left untouched with its resolver unused.
bool invoke_handler(host::Invocation& inv) {
    const CommandEntry* e = find_command(inv.command);
    if (!e) return false;
    // Synchronous and Inline entries are treated alike here; the difference between them plays no
    // part in how this function runs them. Both finish on the calling thread before it returns, so
    // a slow body holds that thread up.
    if (e->kind != CommandKind::Asynchronous) {
        run_guarded(*e, inv);
        return true;
    }
    // Taken before `inv` is moved into the task, as `inv` must not be used afterwards. The task
    // owns the invocation, so the arguments its readers use live as long as it does, and it holds
    // `e` as a plain pointer into the constant table. The lambda is mutable because the entry
    // takes the resolver out of its invocation.
    host::App& app = *inv.app;
    // A task the runtime refuses is dropped with the call, whose resolver then answers.
    (void)app.spawn([e, inv = std::move(inv)]() mutable { run_guarded(*e, inv); });
    // Also reached when the runtime refused the task: the command was still recognised, and
    // returning false would report a known name as unknown.
    return true;
}

}  // namespace zt::app
