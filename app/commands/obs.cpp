// OBS commands: the link's status, and saving or forgetting its settings in the Credential
// Manager. The credential work runs on the blocking pool; every change reaches the link through
// settings_changed and a wake.
#include "agent/obs/obs_settings.h"
#include "app/commands/commands.h"
#include "common/json.h"

namespace zt::app::cmd {

namespace {

constexpr std::string_view kCredentialFailed = "credencial: ";

// The answer of all three commands: whether settings are stored, and the link's status now.
CommandResult status_reply(obs::ObsLink* link) {
    const bool configured = obs::obs_password_read().has_value();
    const obs::ObsStatus view = link ? obs::obs_status_read(*link) : obs::ObsStatus{};
    return Reply::value(obs::obs_status_json(configured, view));
}

void settings_changed(obs::ObsLink* link) {
    if (!link) return;
    link->settings_changed = true;
    obs::obs_wake(*link);
}

}  // namespace

void obs_status(AsyncCall call) {
    auto state = call.state<AppState>("state");
    if (!state) return call.answer(err(state.error()));
    call.blocking({}, [link = (*state)->obs] { return status_reply(link.get()); });
}

void obs_save(AsyncCall call, uint16_t port, std::string password) {
    secret::Text pw = secret::Text::take(password);
    if (port < obs::kObsMinPort) return call.answer(err(std::string("porta inválida (o padrão do OBS é 4455)")));
    auto state = call.state<AppState>("state");
    if (!state) return call.answer(err(state.error()));
    call.blocking(std::string(kCredentialFailed), [link = (*state)->obs, port, pw = std::move(pw)]() mutable -> CommandResult {
        if (auto w = obs::obs_settings_write(port, std::move(pw)); !w) return err(w.error());
        settings_changed(link.get());
        return status_reply(link.get());
    });
}

void obs_forget(AsyncCall call) {
    auto state = call.state<AppState>("state");
    if (!state) return call.answer(err(state.error()));
    call.blocking(std::string(kCredentialFailed), [link = (*state)->obs]() -> CommandResult {
        if (auto d = obs::obs_settings_forget(); !d) return err(d.error());
        settings_changed(link.get());
        return status_reply(link.get());
    });
}

}  // namespace zt::app::cmd
