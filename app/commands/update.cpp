// Self-update: look up the latest release and install it through the host's update facility. The
// core keeps what runs and what the last check or install answered, and publishes each change as
// "zantor:atualizacao" (the answer of atualizacao_estado), so the card shows it after any change
// of screen; one check or install runs at a time.
#include <chrono>

#include <fmt/format.h>

#include "agent/optimizer/engine/view.h"
#include "agent/profiles/builtin.h"
#include "app/session/update_failure.h"
#include "app/commands/commands.h"
#include "app/session/update_hook.h"
#include "app/session/profile_switch.h"
#include "common/json.h"
#include "common/url.h"
#include "update/update.h"

namespace zt::app::cmd {

namespace {

constexpr auto kRequestLimit = std::chrono::seconds(20);
constexpr std::string_view kEvento = "zantor:atualizacao";

json::Json estado_json(host::App& app) {
    const auto plugin = update::plugin_of(app);
    const auto& settings = plugin->settings;
    const bool recebe = update::recebe_atualizacoes(settings);
    const auto pagina = url::parse(settings.download_page);
    json::Json falhou = nullptr;
    if (auto f = atualizacao_falhou_em_vigor(plugin->current_version))
        falhou = json::Json{{"versao", f->versao}, {"motivo", f->motivo}, {"quando", f->quando}};
    json::Json andamento = nullptr, oferta = nullptr, resultado = nullptr;
    uint64_t ordem = 0;
    if (auto p = app.try_state<Pendente>()) {
        std::lock_guard l(p->m);
        if (!p->andamento.empty()) {
            andamento = json::Json{{"etapa", p->andamento}};
            if (!p->andamento_versao.empty()) andamento["versao"] = p->andamento_versao;
        }
        if (p->update)
            oferta = json::Json{{"versao", p->update->version},
                                {"notas", p->update->notes ? json::Json(*p->update->notes) : json::Json(nullptr)}};
        if (!p->ultima_acao.empty())
            resultado = json::Json{{"acao", p->ultima_acao},
                                   {"erro", p->ultimo_erro ? json::Json(*p->ultimo_erro) : json::Json(nullptr)}};
        ordem = p->ordem;
    }
    return json::Json{
        {"automaticas", recebe},
        {"motivo", recebe ? json::Json(nullptr) : json::Json(std::string(update::kSemChave))},
        {"pagina", pagina && pagina->is_https() ? json::Json(settings.download_page) : json::Json(nullptr)},
        {"falhou", std::move(falhou)},
        {"andamento", std::move(andamento)},
        {"oferta", std::move(oferta)},
        {"resultado", std::move(resultado)},
        {"ordem", ordem}};
}

void publicar(host::App& app) { app.emit_raw(kEvento, json::dump(estado_json(app))); }

// What runs now, taken for one check or install: the sentence that refuses a second one, else "".
std::string comecar(Pendente& p, std::string_view etapa, std::string_view versao = {}) {
    if (p.andamento == "verificando")
        return etapa == "verificando" ? "uma verificação de atualização já está em andamento"
                                      : "espere a verificação de atualização terminar para instalar";
    if (!p.andamento.empty())
        return fmt::format("a atualização para {} já está sendo instalada: espere ela terminar", p.andamento_versao);
    p.andamento = std::string(etapa);
    p.andamento_versao = std::string(versao);
    ++p.ordem;
    return {};
}

void terminar(host::App& app, Pendente& p, std::string_view acao, std::optional<std::string> erro) {
    {
        std::lock_guard l(p.m);
        // An install's update is not kept: once installed the program ends, and one that failed
        // needs a new check first.
        if (acao == "instalar") p.update.reset();
        ++p.ordem;
        p.andamento.clear();
        p.andamento_versao.clear();
        p.ultima_acao = std::string(acao);
        p.ultimo_erro = std::move(erro);
    }
    publicar(app);
}

// The profile that was active (a Turbo mode or another), asked right before the installer's
// wind-down closes it.
std::optional<std::string> perfil_ativo(host::App& app) {
    auto st = app.try_state<AppState>();
    if (!st || !st->engine) return std::nullopt;
    std::lock_guard l(perfil_lock());
    auto v = opt::optimizer_request(*st->engine, opt::EngineCommand::perfil_ativo());
    return v ? v->active_profile : std::nullopt;
}

std::string nome_do_perfil(const std::string& id) {
    if (id == "competitivo" || id == "jogo-live" || id == "dia-a-dia")
        return fmt::format("O Turbo {}", profiles::find_builtin_profile(id)->name);
    if (auto b = profiles::find_builtin_profile(id)) return fmt::format("O perfil {}", b->name);
    return fmt::format("O perfil “{}”", id);
}

// The profile the wind-down closed, switched on again once the engine is back: what the answer
// says of it (nothing when none was active).
std::string religar(host::App& app, const std::optional<std::string>& antes) {
    if (!antes) return {};
    const std::string nome = nome_do_perfil(*antes);
    auto st = app.try_state<AppState>();
    if (!st || !st->engine)
        return nome + ", desligado para a atualização, continua desligado: ligue-o de novo no Otimizador";
    Status ligado{};
    if (profiles::find_builtin_profile(*antes)) {
        ligado = ativar_perfil(*st->engine, *antes);
    } else {
        std::lock_guard l(perfil_lock());
        auto v = opt::optimizer_request(*st->engine, opt::EngineCommand::activate(*antes));
        if (!v) ligado = err(std::move(v).error());
        else if (!v->active_profile || *v->active_profile != *antes)
            ligado = err(v->load_error.value_or(std::string(kProfileNotActive)));
    }
    if (!ligado)
        return fmt::format("{}, desligado para a atualização, não pôde ser ligado de novo ({}): ligue-o de novo no "
                           "Otimizador",
                           nome, ligado.error());
    return nome + ", desligado para a atualização, foi ligado de novo";
}

}  // namespace

// "pagina": where a person downloads a release (an https address as the build names it, else
// null), which a copy without automatic updates names. "falhou": the update the installer could
// not make before it opened this copy again ({"versao", "motivo", "quando"}; a note for a
// version that is not newer than this one is no longer true, and goes), else null. "andamento":
// what runs ({"etapa": "verificando", "baixando" or "instalador", "versao"}), else null.
// "oferta": the release the last check found ({"versao", "notas"}), else null. "resultado": how
// the last check or install ended ({"acao": "verificar" or "instalar", "erro"}), else null.
CommandResult atualizacao_estado(host::App& app) { return host::Reply::value(estado_json(app)); }

void atualizacao_verificar(AsyncCall call, std::shared_ptr<Pendente> estado) {
    host::App* app = &call.app();
    call.blocking("", [app, estado]() -> CommandResult {
        {
            std::lock_guard l(estado->m);
            if (auto recusa = comecar(*estado, "verificando"); !recusa.empty()) return err(std::move(recusa));
        }
        publicar(*app);
        auto fim = [&](std::optional<std::string> erro) -> CommandResult {
            terminar(*app, *estado, "verificar", erro);
            if (erro) return err(std::move(*erro));
            return host::Reply::null();
        };
        auto plugin = update::plugin_of(*app);
        update::Options options;
        for (const auto& text : plugin->settings.endpoints) {
            auto address = url::parse(text);
            if (!address) return fim("endereço inválido: " + address.error());
            options.endpoints.push_back(std::move(*address));
        }
        options.timeout = kRequestLimit;
        // The profile the wind-down closes, for the start that fails to switch on again.
        auto antes = std::make_shared<std::optional<std::string>>();
        // Not owned: the state keeps the update, and so these hooks (a cycle); the install that
        // runs them holds the state.
        Pendente* const p = estado.get();
        options.before_exit = [app, p, antes] {
            Pendente* const estado = p;
            // From here the engine is the installer's: the automatic mode switches nothing.
            estado->motor_com_o_instalador = true;
            *antes = perfil_ativo(*app);
            {
                std::lock_guard l(estado->m);
                estado->andamento = "instalador";
                estado->instalador_versao = estado->andamento_versao;
                ++estado->ordem;
            }
            publicar(*app);
            antes_do_instalador(*app);
        };
        options.after_failed_start = [app, p, antes] {
            Pendente* const estado = p;
            retomar_apos_instalador(*app);
            std::string dito = religar(*app, *antes);
            {
                std::lock_guard l(estado->m);
                estado->instalador_versao.clear();
            }
            estado->motor_com_o_instalador = false;
            return dito;
        };
        // What the installer wrote of its failure before it ended: said in the answer, so the
        // note goes (this copy was never closed, and is not one opened again).
        options.installer_words = [](std::string_view versao) -> std::optional<std::string> {
            auto f = ler_atualizacao_falhou();
            if (!f || f->versao != versao) return std::nullopt;
            esquecer_atualizacao_falhou();
            return f->motivo;
        };
        options.parar = &app->shutdown_token();
        auto updater = update::Updater::prepare(*plugin, std::move(options));
        if (!updater) return fim(updater.error());

        auto found = updater->check();
        if (!found && app->shutdown_token().requested()) return fim(std::string(cancel::kEncerrando));
        if (!found) return fim("não consegui consultar as atualizações: " + found.error());
        // A failed update's note has been read: the check's answer says what is true now.
        esquecer_atualizacao_falhou();
        json::Json answer = nullptr;
        if (*found) answer = json::Json{{"versao", (*found)->version}, {"notas", (*found)->notes ? json::Json(*(*found)->notes) : json::Json(nullptr)}};
        {
            std::lock_guard l(estado->m);
            estado->update = std::move(*found);
        }
        terminar(*app, *estado, "verificar", std::nullopt);
        return host::Reply::value(answer);
    });
}

void atualizacao_instalar(AsyncCall call, std::shared_ptr<Pendente> estado) {
    host::App* app = &call.app();
    call.blocking("", [app, estado]() -> CommandResult {
        const cancel::Token& parar = app->shutdown_token();
        std::optional<update::Update> update;
        {
            std::lock_guard l(estado->m);
            // One at a time: a second install (another window, a page back from another screen)
            // would download and start a second installer.
            if (!estado->andamento.empty()) return err(comecar(*estado, "baixando"));
            if (!estado->update) return err(std::string("nenhuma atualização pendente; verifique de novo"));
            (void)comecar(*estado, "baixando", estado->update->version);
            update = estado->update;
        }
        esquecer_atualizacao_falhou();
        publicar(*app);
        auto done = update->updater.download_and_install(*update);
        std::optional<std::string> erro;
        if (!done) {
            erro = parar.requested() ? std::string(cancel::kEncerrando)
                                     : "a atualização não foi instalada: " + done.error();
        }
        terminar(*app, *estado, "instalar", erro);
        if (erro) return err(std::move(*erro));
        return host::Reply::null();
    });
}

}  // namespace zt::app::cmd
