/*
 * Turns a request for a profile into a short run of engine commands, each sent after the one
 * before was answered. The switches take the process-wide lock, read the engine's state first and
 * stop at the first command that fails. The overloads taking an EngineSender wrap it and call
 * those taking an EngineRequest, so the logic exists once. The wind-down at exit takes no switch
 * lock itself and leaves that to the switches it calls.
 */
#include "app/session/profile_switch.h"

#include "agent/optimizer/engine/view.h"
#include "app/session/proof_state.h"
#include "app/states.h"
#include "host/app.h"
#include "platform/fs.h"

namespace zt::app {

using opt::EngineCommand;
using opt::EngineReply;

EngineRequest engine_request(const opt::EngineSender& sender) {
    // Holds the sender by reference, so the returned function must not outlive it.
    return [&sender](EngineCommand c) { return opt::optimizer_request(sender, std::move(c)); };
}

std::mutex& perfil_lock() {
    static std::mutex m;
    return m;
}

namespace {

bool is_active(const opt::OptimizerView& v, std::string_view id) {
    return v.active_profile && *v.active_profile == id;
}

// Runs with perfil_lock held by trocar_perfil. A failure after Deactivate leaves no profile
// active, as the old one is not put back.
EngineReply trocar_locked(const EngineRequest& engine, std::string_view id) {
    auto state = engine(EngineCommand::state());
    if (!state) return state;
    if (is_active(*state, id)) return state;
    if (state->active_profile) {
        auto off = engine(EngineCommand::deactivate());
        if (!off) return off;
    }
    auto load = engine(EngineCommand::load_builtin(std::string(id)));
    if (!load) return load;
    return engine(EngineCommand::activate(std::string(id)));
}

}  // namespace

EngineReply trocar_perfil(const EngineRequest& engine, std::string_view id) {
    std::lock_guard l(perfil_lock());
    return trocar_locked(engine, id);
}

EngineReply trocar_perfil(const opt::EngineSender& engine, std::string_view id) {
    return trocar_perfil(engine_request(engine), id);
}

Status ativar_perfil(const EngineRequest& engine, std::string_view id) {
    auto v = trocar_perfil(engine, id);
    if (!v) return err(std::move(v).error());
    // A successful reply does not prove the switch took, so the view that came back with it
    // decides.
    if (is_active(*v, id)) return {};
    if (v->load_error) return err(*v->load_error);
    return err(std::string(kProfileNotActive));
}

Status ativar_perfil(const opt::EngineSender& engine, std::string_view id) {
    return ativar_perfil(engine_request(engine), id);
}

EngineReply desligar_perfil(const EngineRequest& engine) {
    std::lock_guard l(perfil_lock());
    auto state = engine(EngineCommand::state());
    if (!state || !state->active_profile) return state;
    return engine(EngineCommand::deactivate());
}

EngineReply desligar_perfil(const opt::EngineSender& engine) { return desligar_perfil(engine_request(engine)); }

void prova_desfazer_ao_sair(host::App& app, std::optional<EngineRequest> engine) {
    // Raised before the slot is looked at, so a run with no record yet is cancelled too.
    prova_cancelada() = true;
    auto rec = prova_restauro().take();
    if (!rec) return;
    if (rec->measurer && rec->measurer_direct) (void)rec->measurer->terminate(1);
    if (!rec->capture_path.empty()) (void)fs::remove_file(rec->capture_path);
    if (engine) {
        // Read outside the switch lock, only to choose a branch; the switch called below reads the
        // state again under the lock.
        auto state = (*engine)(EngineCommand::state());
        if (state) {
            const auto& prev = rec->prev_profile;
            const std::optional<std::string> active = state->active_profile;
            const bool turbo = active && (*active == "competitivo" || *active == "jogo-live" || *active == "dia-a-dia");
            // With "jogo-live" active and no previous profile, it is switched off. Active
            // "pc-padrao" with no previous profile matches neither branch and stays.
            if (turbo) {
                if (!prev) (void)desligar_perfil(*engine);
                else if (*prev != *active) (void)ativar_perfil(*engine, *prev);
            } else if (prev) {
                (void)ativar_perfil(*engine, *prev);
            }
        }
    }
    if (auto a = app.try_state<Auto>()) {
        {
            std::lock_guard l(a->pause_m);
            a->pause_until.reset();
        }
        a->changed = true;
    }
    // The record (the measurer's handles) and the engine handle go here.
}

}  // namespace zt::app
