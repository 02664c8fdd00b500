// The optimizer commands of the page and the Turbo.
#include "app/commands/commands.h"
#include "agent/optimizer/engine/view.h"
#include "app/commands/engine_client.h"
#include "app/session/profile_switch.h"

namespace zt::app::cmd {

using opt::EngineCommand;

namespace {

// Sends the command when the check passed; else answers the check's sentence.
void checked_call(AsyncCall call, const Result<std::string, std::string>& checked,
                  EngineCommand (*make)(std::string)) {
    // What goes to the engine is the value the check returned, not the text the page gave: a path
    // with spaces around it is sent without them.
    if (!checked) return call.answer(err(checked.error()));
    optimizer_call(std::move(call), make(checked.value()));
}

}  // namespace

void opt_state(AsyncCall call) { optimizer_call(std::move(call), EngineCommand::state()); }

void opt_load_file(AsyncCall call, std::string path) {
    checked_call(std::move(call), check_profiles_path(path), EngineCommand::load_file);
}

void opt_load_builtin(AsyncCall call, std::string id) {
    checked_call(std::move(call), validate_profile_id(id), EngineCommand::load_builtin);
}

void opt_simulate(AsyncCall call, std::string profile) {
    checked_call(std::move(call), validate_profile_id(profile), EngineCommand::simulate);
}

void opt_activate(AsyncCall call, std::string profile) {
    checked_call(std::move(call), validate_profile_id(profile), EngineCommand::activate);
}

void opt_deactivate(AsyncCall call) {
    // Goes through optimizer_work because it can take two engine commands: State, then Deactivate
    // when a profile is active.
    optimizer_work(std::move(call), [](const opt::EngineSender& s) { return desligar_perfil(s); });
}

void opt_toggle(AsyncCall call, std::string key, bool on) {
    // Counted in bytes, not characters. A key of exactly the limit passes, and so does an empty
    // one.
    if (key.size() > kMaxToggleKeyBytes) return call.answer(err(std::string(kBadKey)));
    optimizer_call(std::move(call), EngineCommand::toggle(std::move(key), on));
}

// Every key is checked before anything is sent, so one key that is too long refuses the whole
// group and no item is switched off. The group then travels as a single engine command.
void opt_desligar_itens(AsyncCall call, std::vector<std::string> keys) {
    if (keys.empty()) return call.answer(err(std::string(kNoKeys)));
    if (keys.size() > kMaxGroupKeys) return call.answer(err(std::string(kTooManyKeys)));
    for (const auto& key : keys)
        if (key.size() > kMaxToggleKeyBytes) return call.answer(err(std::string(kBadKey)));
    optimizer_call(std::move(call), EngineCommand::desligar_itens(std::move(keys)));
}

void opt_revert_all(AsyncCall call) { optimizer_call(std::move(call), EngineCommand::revert_all()); }
void opt_purge_quarantine(AsyncCall call) { optimizer_call(std::move(call), EngineCommand::purge_quarantine()); }
void opt_fix_tweakpack(AsyncCall call) { optimizer_call(std::move(call), EngineCommand::fix_tweakpack()); }
void opt_undo_tweakpack(AsyncCall call) { optimizer_call(std::move(call), EngineCommand::undo_tweakpack()); }

void opt_fix_parking(AsyncCall call, bool confirm_hybrid) {
    optimizer_call(std::move(call), EngineCommand::fix_parking(confirm_hybrid));
}

void opt_undo_parking(AsyncCall call) { optimizer_call(std::move(call), EngineCommand::undo_parking()); }

void turbo_on(AsyncCall call, std::string mode) {
    // An exact match, with no trimming and no change of case. Being checked here, a wrong mode is
    // answered even when there is no engine.
    if (mode != "competitivo" && mode != "jogo-live" && mode != "dia-a-dia")
        return call.answer(err(std::string("modo inválido")));
    // The work runs after this function has returned, so the closure owns the mode. The switch can
    // take up to four engine commands: State, Deactivate, LoadBuiltin and Activate.
    optimizer_work(std::move(call), [m = std::move(mode)](const opt::EngineSender& s) { return trocar_perfil(s, m); });
}

}  // namespace zt::app::cmd
