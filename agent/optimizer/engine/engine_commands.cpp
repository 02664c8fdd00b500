/*
 * Routes an engine command to the code that carries it out. State, PerfilAtivo and Shutdown
 * succeed without work, the two loads run in place, and the other tags pick a function from
 * state.hooks.handlers by their number. default_engine_hooks fills that table and the single hooks
 * beside it; because dispatch looks the handler up in the state on each call, a slot can be
 * replaced or emptied at any time. A load reports through st.load_error, so the installation has
 * to run before load_result reads it.
 */
#include "agent/optimizer/engine/engine_commands.h"

#include <algorithm>
#include <array>
#include <functional>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "agent/optimizer/elevated/elevated_client.h"
#include "agent/optimizer/apply/install.h"
#include "agent/optimizer/plan/plan.h"
#include "agent/optimizer/apply/item_switch.h"
#include "agent/optimizer/apply/lifecycle.h"
#include "agent/optimizer/ops/tweakpack.h"
#include "agent/optimizer/apply/reconcile.h"
#include "agent/optimizer/apply/revert.h"
#include "agent/optimizer/state/close_mark.h"
#include "agent/profiles/validate.h"

namespace zt::opt {

namespace {

// Looked up by the tag's number, so the order must follow EngineCommandTag: slot 3 is Simulate. A
// title left out would compile and shift the later ones, leaving the last slot empty.
constexpr std::array<std::string_view, kEngineCommandCount> kTitles = {
    "estado do otimizador",
    "carregar arquivo de perfis",
    "carregar modelo embutido",
    "simular perfil",
    "ativar perfil",
    "desligar perfil",
    "ligar ou desligar item",
    "Reverter tudo",
    "esvaziar a quarentena",
    "corrigir Memory Management",
    "desfazer correção de Memory Management",
    "corrigir estacionamento de núcleos",
    "desfazer correção de estacionamento de núcleos",
    "encerrar o otimizador",
    "descartar registro",
    "perfil ativo",
    "desligar itens",
};

// Fails with the load error the last installation left, if any.
Status load_result(const EngineState& st) {
    if (st.load_error) return err(*st.load_error);
    return {};
}

}  // namespace

std::string_view engine_command_title(EngineCommandTag tag) {
    const auto i = static_cast<size_t>(tag);
    return i < kTitles.size() ? kTitles[i] : std::string_view("comando desconhecido");
}

Status engine_dispatch(EngineState& st, const EngineCommand& cmd) {
    switch (cmd.tag) {
        case EngineCommandTag::State:
        case EngineCommandTag::PerfilAtivo:
        case EngineCommandTag::Shutdown:
            return {};
        case EngineCommandTag::LoadFile: {
            // Checked before anything is read, so a refused load leaves the document, load_error
            // and the journal as they were.
            if (st.active_profile) return err(std::string(kCloseProfileFirst));
            std::string label = cmd.text;
            auto read = profiles::load_profiles_file(label);
            // A read error is wrapped as an outcome instead of returned here, so that
            // install_profiles records it in load_error and the journal like a refused document.
            ProfilesOutcome outcome = read ? profiles::refuse_foreground_rules(std::move(read).value())
                                           : ProfilesOutcome(err(read.error()));
            install_profiles(st, std::move(outcome), std::move(label));
            return load_result(st);
        }
        case EngineCommandTag::LoadBuiltin:
            if (st.active_profile) return err(std::string(kCloseProfileFirst));
            load_builtin_profile(st, cmd.text);
            return load_result(st);
        default:
            break;
    }
    const auto i = static_cast<size_t>(cmd.tag);
    // Must come before the table is indexed: a tag cast from a number, such as 17, would read past
    // its end.
    if (i >= kEngineCommandCount) return err(fmt::format("comando desconhecido do otimizador: {}", i));
    const CommandHandler handler = st.hooks.handlers[i];
    if (!handler) return err(fmt::format("{} ainda não está disponível nesta versão", engine_command_title(cmd.tag)));
    return handler(st, cmd);
}

Result<ActionContext*> engine_actions(EngineState& st) {
    if (!st.actions) return err(std::string(kActionsUnavailable));
    // Points into st.actions, so it must not be kept past a reset of that member.
    return &*st.actions;
}

EngineHooks default_engine_hooks() {
    EngineHooks h;
    h.handlers[static_cast<size_t>(EngineCommandTag::Deactivate)] = [](EngineState& st, const EngineCommand&) {
        // The hook is read from the state at the time of the call, so a replaced closing hook is
        // honoured here too.
        if (st.hooks.deactivate_profile) st.hooks.deactivate_profile(st, kReasonUser);
        else close_active_profile(st, kReasonUser);
        return Status{};
    };
    h.handlers[static_cast<size_t>(EngineCommandTag::Simulate)] = [](EngineState& st, const EngineCommand& c) {
        return dry_run(st, c.text, true);
    };
    h.handlers[static_cast<size_t>(EngineCommandTag::Activate)] = [](EngineState& st, const EngineCommand& c) {
        return activate_profile(st, c.text);
    };
    h.deactivate_profile = deactivate_profile;
    h.reconcile = reconcile;
    h.memory_pressure_check = memory_pressure_check;
    h.build_plan = engine_build_plan;
    h.run_elevated = run_elevated_batch;
    h.mm_decode = mm_values_of_state;
    // Item switch, revert all, quarantine purge, the two fixes and their undo, conflicts.
    add_item_commands(h);
    return h;
}

}  // namespace zt::opt
