// Self-update: look up the latest release and install it through the host's update facility.
#include <chrono>

#include "app/atualizacao_falha.h"
#include "app/commands/commands.h"
#include "app/update_hook.h"
#include "common/json.h"
#include "common/url.h"
#include "host/update.h"

namespace zt::app::cmd {

namespace {

constexpr auto kRequestLimit = std::chrono::seconds(20);

}  // namespace

// "pagina": where a person downloads a release (an https address as the build names it, else
// null), which a copy without automatic updates names. "falhou": the update the installer could
// not make before it opened this copy again ({"versao", "motivo", "quando"}), else null.
CommandResult atualizacao_estado(host::App& app) {
    const auto& settings = host::update::plugin_of(app)->settings;
    const bool recebe = host::update::recebe_atualizacoes(settings);
    const auto pagina = url::parse(settings.download_page);
    json::Json falhou = nullptr;
    if (auto f = ler_atualizacao_falhou())
        falhou = json::Json{{"versao", f->versao}, {"motivo", f->motivo}, {"quando", f->quando}};
    return host::Reply::value(json::Json{
        {"automaticas", recebe},
        {"motivo", recebe ? json::Json(nullptr) : json::Json(std::string(host::update::kSemChave))},
        {"pagina", pagina && pagina->is_https() ? json::Json(settings.download_page) : json::Json(nullptr)},
        {"falhou", std::move(falhou)}});
}

void atualizacao_verificar(AsyncCall call, std::shared_ptr<Pendente> estado) {
    host::App* app = &call.app();
    call.blocking("", [app, estado]() -> CommandResult {
        auto plugin = host::update::plugin_of(*app);
        host::update::Options options;
        for (const auto& text : plugin->settings.endpoints) {
            auto address = url::parse(text);
            if (!address) return err("endereço inválido: " + address.error());
            options.endpoints.push_back(std::move(*address));
        }
        options.timeout = kRequestLimit;
        options.before_exit = [app] { antes_do_instalador(*app); };
        options.after_failed_start = [app] { retomar_apos_instalador(*app); };
        options.parar = &app->shutdown_token();
        auto updater = host::update::Updater::prepare(*plugin, std::move(options));
        if (!updater) return err(updater.error());

        auto found = updater->check();
        if (!found && app->shutdown_token().requested()) return err(std::string(cancel::kEncerrando));
        if (!found) return err("não consegui consultar as atualizações: " + found.error());
        // A failed update's note has been read: the check's answer says what is true now.
        esquecer_atualizacao_falhou();
        json::Json answer = nullptr;
        if (*found) answer = json::Json{{"versao", (*found)->version}, {"notas", (*found)->notes ? json::Json(*(*found)->notes) : json::Json(nullptr)}};
        {
            std::lock_guard l(estado->m);
            estado->update = std::move(*found);
        }
        return host::Reply::value(answer);
    });
}

void atualizacao_instalar(AsyncCall call, std::shared_ptr<Pendente> estado) {
    const cancel::Token& parar = call.app().shutdown_token();
    call.blocking("", [estado, &parar]() -> CommandResult {
        std::optional<host::update::Update> update;
        {
            std::lock_guard l(estado->m);
            update = std::move(estado->update);
            estado->update.reset();
        }
        if (!update) return err(std::string("nenhuma atualização pendente; verifique de novo"));
        esquecer_atualizacao_falhou();
        if (auto done = update->updater.download_and_install(*update); !done) {
            if (parar.requested()) return err(std::string(cancel::kEncerrando));
            return err("a atualização não foi instalada: " + done.error());
        }
        return host::Reply::null();
    });
}

}  // namespace zt::app::cmd
