// Shell commands: the live view, the automatic mode, start with Windows, saving a picture, the
// installation's state.
#include <algorithm>

#include <fmt/format.h>

#include "agent/base/elevated_launch.h"
#include "agent/base/installation.h"
#include "agent/live/monitor_shared.h"
#include "app/session/auto_mode.h"
#include "app/commands/commands.h"
#include "app/commands/save_picture.h"
#include "app/settings.h"
#include "app/session/start_windows.h"
#include "common/json.h"
#include "platform/processes.h"

namespace zt::app::cmd {

namespace {

AutoStatus status_copy(Auto& a) {
    std::lock_guard l(a.status_m);
    return a.status;
}

// Every view of the automatic mode (the header's status among them) follows a change the user
// made at once, not at the next game.
void publish(host::App& app, const AutoStatus& st) { app.emit_raw(kAutoEvent, auto_status_json(st)); }

}  // namespace

CommandResult auto_get(host::App& /*app*/, Auto& a) { return Reply::raw(auto_status_json(status_copy(a))); }

CommandResult auto_set(host::App& app, Auto& a, bool enabled) {
    std::optional<std::string> modo;
    {
        std::lock_guard l(a.modo_m);
        modo = a.modo;
    }
    if (auto r = auto_salvar(AutoFile{enabled, modo}); !r) return err(r.error());
    a.enabled = enabled;
    AutoStatus st;
    {
        std::lock_guard l(a.status_m);
        a.status.enabled = enabled;
        st = a.status;
    }
    publish(app, st);
    return Reply::raw(auto_status_json(st));
}

CommandResult auto_modo(host::App& app, Auto& a, std::string mode) {
    if (mode != "competitivo" && mode != "jogo-live") return Reply::null();
    {
        std::lock_guard l(a.modo_m);
        a.modo = mode;
    }
    AutoStatus st;
    {
        std::lock_guard l(a.status_m);
        a.status.escolhido = mode;
        st = a.status;
    }
    publish(app, st);
    if (auto r = auto_salvar(AutoFile{a.enabled.load(), mode}); !r) return err(r.error());
    return Reply::null();
}

CommandResult inicio_windows(host::App& /*app*/) { return Reply::value(inicio_windows_ler()); }

CommandResult inicio_windows_definir(host::App& /*app*/, bool ligar) {
    if (auto r = inicio_windows_gravar(ligar); !r) return err(r.error());
    return Reply::value(inicio_windows_ler());
}

CommandResult set_live_visible(host::App& /*app*/, AppState& state, bool visible) {
    if (state.monitor->visible.exchange(visible) != visible) live::sampler_wake(*state.monitor);
    return Reply::null();
}

// The interval takes effect at once and is kept for the next runs; when it cannot be kept, the
// answer says so (it stays in force until the program closes).
CommandResult set_poll_interval(host::App& /*app*/, AppState& state, uint32_t ms) {
    const uint32_t v = std::clamp(ms, live::kMinIntervalMs, live::kMaxIntervalMs);
    state.monitor->interval_ms = v;
    live::sampler_wake(*state.monitor);
    if (auto saved = intervalo_salvar(v); !saved)
        return err(fmt::format("O intervalo vale até o Zantor fechar, mas não foi guardado: {}", saved.error()));
    return Reply::value(v);
}

CommandResult get_poll_interval(host::App& /*app*/, AppState& state) {
    return Reply::value(state.monitor->interval_ms.load());
}

CommandResult notas_guardadas(host::App& /*app*/) { return Reply::value(notas_ler()); }

// The newest last: a note put away again moves to the end, and the oldest go past 32. The notes
// kept before are never written over unread: a file that is no notes file is set aside first
// (and the answer says so), one that cannot be read now is left as it is and the note not kept.
// Answers {"notas": [...], "aviso": sentence or null}.
CommandResult notas_guardar(host::App& /*app*/, std::vector<std::string> notas) {
    for (const auto& n : notas)
        if (!nota_valida(n)) return err(std::string("nota inválida"));
    NotasNoArquivo antes = notas_no_arquivo();
    if (antes.ilegivel)
        return err(fmt::format("Não consegui guardar a nota: as notas guardadas antes ({}) não puderam ser lidas ({}), e "
                               "o Zantor não escreve por cima delas; ela volta quando o Zantor abrir de novo.",
                               notas_arquivo(), antes.ilegivel->text()));
    json::Json aviso(nullptr);
    if (antes.invalido) {
        auto posto = notas_por_de_lado();
        if (!posto)
            return err(fmt::format("Não consegui guardar a nota: o arquivo das notas guardadas antes ({}) não pôde ser "
                                   "lido, e não consegui pô-lo de lado ({}); ela volta quando o Zantor abrir de novo.",
                                   notas_arquivo(), posto.error()));
        aviso = fmt::format("O arquivo das notas guardadas antes não pôde ser lido: ele foi posto de lado em {}, e as notas "
                            "que você guardou antes dele podem aparecer de novo.",
                            *posto);
    }
    std::vector<std::string> todas = std::move(antes.notas);
    for (auto& n : notas) {
        std::erase(todas, n);
        todas.push_back(std::move(n));
    }
    if (todas.size() > kNotasMax) todas.erase(todas.begin(), todas.end() - static_cast<std::ptrdiff_t>(kNotasMax));
    if (auto saved = notas_salvar(todas); !saved)
        return err(fmt::format("Não consegui guardar a nota: ela volta quando o Zantor abrir de novo ({}).", saved.error()));
    json::Json out = json::Json::object();
    out["notas"] = todas;
    out["aviso"] = std::move(aviso);
    return Reply::value(out);
}

CommandResult salvar_arquivo(host::App& app, std::string path, std::vector<uint8_t> bytes) {
    auto saved = save_picture(path, bytes, app.shutdown_token());
    if (!saved) return err(saved.error());
    return *saved ? Reply::value(**saved) : Reply::null();
}

void instalacao_estado(AsyncCall call) {
    call.blocking("", []() -> CommandResult {
        const std::string exe = proc::current_exe_path();
        auto instalado = exe.empty() ? Result<void, std::string>(err(std::string("não encontrei o executável do Zantor")))
                                     : instalacao_protegida(exe);
        json::Json frase = nullptr;
        if (!instalado)
            frase = instalado.error();
        else if (auto permitida = copia_elevada_permitida(); !permitida)
            frase = permitida.error();
        return Reply::value(json::Json{{"pasta", exe.empty() ? std::string() : pasta_do_programa(exe)},
                                       {"instalado", static_cast<bool>(instalado)},
                                       {"frase", frase}});
    });
}

}  // namespace zt::app::cmd
