#include "agent/optimizer/engine/engine_commands.h"

#include <algorithm>
#include <array>
#include <functional>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "agent/optimizer/elevated/elevated_client.h"
#include "agent/optimizer/plan/install.h"
#include "agent/optimizer/plan/plan.h"
#include "agent/optimizer/apply/item_switch.h"
#include "agent/optimizer/apply/lifecycle.h"
#include "agent/optimizer/ops/tweakpack.h"
#include "agent/optimizer/apply/reconcile.h"
#include "agent/optimizer/apply/revert.h"
#include "agent/optimizer/apply/close_mark.h"
#include "agent/profiles/validate.h"

namespace zt::opt {

namespace {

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
            if (st.active_profile) return err(std::string(kCloseProfileFirst));
            std::string label = cmd.text;
            auto read = profiles::load_profiles_file(label);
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
    if (i >= kEngineCommandCount) return err(fmt::format("comando desconhecido do otimizador: {}", i));
    const CommandHandler handler = st.hooks.handlers[i];
    if (!handler) return err(fmt::format("{} ainda não está disponível nesta versão", engine_command_title(cmd.tag)));
    return handler(st, cmd);
}

Result<ActionContext*> engine_actions(EngineState& st) {
    if (!st.actions) return err(std::string(kActionsUnavailable));
    return &*st.actions;
}

void stop_watching(EngineState& st) {
    if (st.watcher) {
        watcher_stop(std::move(*st.watcher));
        st.watcher.reset();
    }
    st.reconcile_deadline.reset();
    st.poll_deadline.reset();
    st.follow_up_deadline.reset();
    st.full_pass_due.reset();
    st.verified_keys.clear();
    st.watcher_label = std::string(kWatcherIdle);
}

void give_way_to_the_end(EngineState& st, CloseWork work, std::span<const Snapshot> left) {
    if (!st.gave_way_in) st.gave_way_in = work;
    for (const Snapshot& s : left)
        if (std::find(st.left_for_close.begin(), st.left_for_close.end(), s.id) == st.left_for_close.end())
            st.left_for_close.push_back(s.id);
    if (st.actions) write_close_mark(st.actions->store, CloseMark::SwitchingOff, *st.gave_way_in);
    engine_gave_way(st.own_sender);
}

std::optional<std::string> close_active_profile(EngineState& st, std::string_view reason) {
    stop_watching(st);
    st.switched_off.clear();
    const bool at_exit = reason == kReasonExit;
    // What a command that gave way to the end left: this close puts it back too.
    std::vector<uint64_t> left;
    std::optional<CloseWork> under_way;
    if (at_exit) {
        left = std::exchange(st.left_for_close, {});
        under_way = std::exchange(st.gave_way_in, std::nullopt);
    }
    if (!st.active_profile && left.empty()) return std::nullopt;

    std::optional<profiles::ResolvedProfile> closed;
    if (st.active_profile) {
        closed = std::move(*st.active_profile);
        st.active_profile.reset();
        if (st.profile_images) st.profile_images({});
    }
    const bool switching = reason == kReasonSwitch;
    const CloseWork work = under_way.value_or(switching ? CloseWork::ProfileSwitch : CloseWork::SwitchOff);
    CloseCut cut = CloseCut::None;
    if (st.actions) {
        // Until the close is done, a start after an abrupt end knows what was being undone.
        write_close_mark(st.actions->store, CloseMark::SwitchingOff, work);
        const std::unordered_set<uint64_t> also(left.begin(), left.end());
        std::vector<Snapshot> selected;
        for (Snapshot& s : snapshot_store_list(st.actions->store))
            if ((closed && s.revert_on_close && s.profile && *s.profile == closed->id) || also.contains(s.id))
                selected.push_back(std::move(s));
        // At the program's end, whose time Windows bounds, the settings a player feels (the mouse,
        // the power plan and its latency) come back before the programs' records.
        if (at_exit)
            std::stable_partition(selected.begin(), selected.end(),
                                  [](const Snapshot& s) { return !std::holds_alternative<ProcessTarget>(s.target); });
        // The user's switch-off and a profile switch give way to the program's end, between two
        // records: the end's close (this profile, still active) takes over what is left at once. The
        // end's close itself stops when the end cuts it (the session's deadline, "Sair sem esperar").
        std::function<bool()> stop;
        if (at_exit) {
            stop = [&] {
                cut = engine_close_cut(st.own_sender);
                return cut != CloseCut::None;
            };
        } else if (reason == kReasonUser || switching) {
            stop = [&st] { return engine_closing(st.own_sender); };
        }
        std::vector<Snapshot> rest;
        const bool done = revert_snapshots(*st.actions, st.journal, st.warnings, st.hooks.run_elevated, selected,
                                           fmt::format("perfil fechado: {}", reason), stop, &rest);
        if (!done && !at_exit) {
            st.active_profile = std::move(closed);
            give_way_to_the_end(st, work, rest);
            return std::nullopt;
        }
    }
    if (closed) {
        JournalEntry e =
            JournalEntry::now("profile-deactivate", true, fmt::format("perfil {} fechado ({})", closed->name, reason));
        e.profile = closed->id;
        journal_append(st.journal, std::move(e));
    }
    // An end that ran its close has said what it left: a later start reads no abrupt end into it;
    // one the session's deadline cut short is the next start's to finish and name.
    if (st.actions && cut != CloseCut::Deadline)
        write_close_mark(st.actions->store, at_exit ? CloseMark::EndHandled : CloseMark::None);
    if (!closed) return std::nullopt;
    return closed->id;
}

Plan engine_build_plan(EngineState& st, const profiles::ResolvedProfile& profile) {
    if (!st.profiles) return {};
    const std::vector<LeakFinding> leaks = st.leak_source ? st.leak_source() : std::vector<LeakFinding>{};
    return build_plan(PlanInput{*st.profiles, profile, st.scanner, st.facts, st.cpu_sets, leaks, st.memory_pressure,
                                st.eco_qos_unavailable});
}

EngineHooks default_engine_hooks() {
    EngineHooks h;
    h.handlers[static_cast<size_t>(EngineCommandTag::Deactivate)] = [](EngineState& st, const EngineCommand&) {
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
