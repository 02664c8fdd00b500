#include "agent/optimizer/apply/lifecycle.h"

#include <algorithm>
#include <functional>
#include <set>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "agent/optimizer/apply/reconcile.h"
#include "agent/optimizer/apply/revert.h"
#include "agent/optimizer/plan/plan.h"
#include "agent/optimizer/state/close_mark.h"
#include "common/text.h"
#include "platform/cancel.h"
#include "platform/timed_wait.h"

namespace zt::opt {

namespace {

ActionContext* context(EngineState& st) { return st.actions ? &*st.actions : nullptr; }

uint64_t poll_interval_ms(const EngineState& st) { return st.profiles ? st.profiles->defaults.poll_interval_ms : 1000; }
uint64_t reapply_interval_s(const EngineState& st) { return st.profiles ? st.profiles->defaults.reapply_interval_s : 30; }

std::vector<std::string> rule_images(std::span<const profiles::Rule> rules, bool foreground_only) {
    std::vector<std::string> names;
    for (const auto& r : rules) {
        if (foreground_only && r.category != profiles::RuleCategory::Foreground) continue;
        names.insert(names.end(), r.match.image.begin(), r.match.image.end());
    }
    std::stable_sort(names.begin(), names.end(),
                     [](const std::string& a, const std::string& b) { return text::ascii_lower(a) < text::ascii_lower(b); });
    auto last = std::unique(names.begin(), names.end(),
                            [](const std::string& a, const std::string& b) { return text::iequals_ascii(a, b); });
    names.erase(last, names.end());
    return names;
}

int64_t unix_millis_now() { return std::max<int64_t>(0, clk::unix_millis()); }

// Starts the WMI watcher for the images, or falls back to polling with a journal entry.
void watch_with_wmi(EngineState& st, const std::string& profile_id) {
    const EngineSender tx = st.own_sender.internal();
    WatcherSink sink{[tx](uint32_t pid) { return tx.send(ProcessStarted{pid}); },
                     [tx](std::string text) { return tx.send(WatcherFailed{std::move(text)}); }};
    std::optional<WmiWatcher> started = wmi_watcher_start(st.watched_images, std::move(sink));
    if (started) {
        st.watcher = std::move(started);  // an earlier handle is told to stop, not waited for
        st.watcher_label = std::string(kWmiWatcherLabel);
        st.poll_deadline.reset();  // one watcher at a time: no polling left over from a fallback
        return;
    }
    st.watcher.reset();  // nor a WMI watcher left over beside the polling
    pid_diff_watch(st);
    JournalEntry e = fallback_entry();
    e.profile = profile_id;
    journal_append(st.journal, std::move(e));
}

}  // namespace

Status rebuild_plan(EngineState& st, const profiles::ResolvedProfile& profile) {
    if (!st.profiles) return err(std::string(kNoProfilesLoaded));
    if (auto scanned = processes::proc_scan(st.scanner); !scanned)
        return err(fmt::format("NtQuerySystemInformation: 0x{:08X}", static_cast<uint32_t>(scanned.error())));
    st.facts.prune(st.scanner.table());

    Plan plan = st.hooks.build_plan ? st.hooks.build_plan(st, profile) : engine_build_plan(st, profile);

    st.plan_pids.clear();
    std::unordered_set<uint32_t> seen;
    for (const PlanItem& item : plan.items) {
        const auto* p = std::get_if<ProcessTarget>(&item.target);
        if (p && seen.insert(p->pid).second) st.plan_pids.push_back(p->pid);
    }
    for (auto& w : plan.warnings)
        if (std::find(st.warnings.begin(), st.warnings.end(), w) == st.warnings.end()) st.warnings.push_back(std::move(w));
    for (auto& n : plan.notes)
        if (std::find(st.notes.begin(), st.notes.end(), n) == st.notes.end()) st.notes.push_back(std::move(n));
    st.anti_cheat = std::move(plan.anti_cheat_running);
    st.plan_items = std::move(plan.items);
    return {};
}

Status dry_run(EngineState& st, std::string_view profile_id, bool journal) {
    if (!st.profiles) return err(std::string(kNoProfilesLoaded));
    auto resolved = profiles::resolve_profile(*st.profiles, profile_id);
    if (!resolved) return err(resolved.error());
    st.hooks.memory_pressure_check(st);
    if (auto built = rebuild_plan(st, *resolved); !built) return built;
    st.viewed_profile = std::move(resolved).value();

    if (!journal) {
        st.viewed_is_dry_run = false;
        refresh_item_states(context(st), st.plan_items, st.switched_off, st.item_states, false);
        return {};
    }
    st.viewed_is_dry_run = !(st.active_profile && st.active_profile->id == profile_id);
    refresh_item_states(context(st), st.plan_items, st.switched_off, st.item_states, false);
    const auto changes = std::count_if(st.item_states.begin(), st.item_states.end(),
                                       [](const ItemState& s) { return s.would_change.value_or(false); });
    JournalEntry head =
        JournalEntry::now("dry-run", true, fmt::format("perfil {}: {} item(ns) seriam alterados", profile_id, changes));
    head.dry_run = true;
    head.profile = std::string(profile_id);
    journal_append(st.journal, std::move(head));
    for (const ItemState& s : st.item_states) {
        if (!s.would_change.value_or(false)) continue;
        JournalEntry e = JournalEntry::now("dry-run-item", true, s.label);
        e.dry_run = true;
        e.profile = std::string(profile_id);
        e.item = s.key;
        e.action = s.action_id;
        e.target = s.target_label;
        e.before = s.current;
        e.after = s.desired;
        journal_append(st.journal, std::move(e));
    }
    return {};
}

std::vector<std::string> foreground_rule_images(std::span<const profiles::Rule> rules) { return rule_images(rules, true); }
std::vector<std::string> all_rule_images(std::span<const profiles::Rule> rules) { return rule_images(rules, false); }

Status activate_profile(EngineState& st, std::string_view profile_id) {
    if (!st.actions) return err(std::string(kActionsUnavailable));
    if (st.active_profile && st.active_profile->id != profile_id) {
        deactivate_profile(st, kReasonSwitch);
        // The program ends: the other profile's close gave way to the end's (or is done), and
        // nothing new is planned or changed.
        if (engine_closing(st.own_sender)) return err(std::string(cancel::kEncerrando));
    }
    if (!st.profiles) return err(std::string(kNoProfilesLoaded));
    auto resolved = profiles::resolve_profile(*st.profiles, profile_id);
    if (!resolved) return err(resolved.error());
    const profiles::ResolvedProfile& profile = *resolved;
    st.hooks.memory_pressure_check(st);
    if (auto built = rebuild_plan(st, profile); !built) return built;

    st.active_profile = profile;
    st.activation_time_ms = unix_millis_now();
    st.viewed_profile = profile;
    st.viewed_is_dry_run = false;

    std::string chain;
    for (const auto& id : profile.chain) {
        if (!chain.empty()) chain += " → ";
        chain += id;
    }
    JournalEntry e = JournalEntry::now("profile-activate", true, fmt::format("perfil {} ({})", profile.name, chain));
    e.profile = profile.id;
    journal_append(st.journal, std::move(e));

    const std::vector<PlanItem> items = st.plan_items;
    st.verified_keys.clear();
    // Until every item is applied, a start after an abrupt end knows the Turbo was being switched on.
    write_close_mark(st.actions->store, CloseMark::SwitchingOn);
    apply_items(st, profile.id, items, ApplyMode::Apply);
    // Stopped for the program's end, the mark is the end's close's to write.
    if (!engine_closing(st.own_sender)) write_close_mark(st.actions->store, CloseMark::None);

    if (st.profile_images) st.profile_images(foreground_rule_images(profile.rules));
    st.watched_images = all_rule_images(profile.rules);

    if (st.watched_images.empty()) {
        st.watcher_label = std::string(kWatcherNoRules);
    } else if (st.profiles && st.profiles->defaults.process_watcher == profiles::ProcessWatcherKind::Wmi) {
        watch_with_wmi(st, profile.id);
    } else {
        pid_diff_watch(st);
    }
    st.reconcile_deadline = clk::mono_after_seconds(reapply_interval_s(st));
    st.full_pass_due = st.reconcile_deadline;  // every item was just looked at
    // At the program's end the close comes next; the items' pictures would only hold it up.
    if (!engine_closing(st.own_sender)) refresh_item_states(context(st), st.plan_items, st.switched_off, st.item_states, false);
    return {};
}

void deactivate_profile(EngineState& st, std::string_view reason) {
    const std::optional<std::string> closed = close_active_profile(st, reason);
    // At the program's end no page waits for the items' pictures: the plan's scan would only hold
    // the end up.
    if (engine_closing(st.own_sender)) return;
    if (closed && st.viewed_profile && st.viewed_profile->id == *closed) (void)dry_run(st, *closed, false);
}

void pid_diff_watch(EngineState& st) {
    const uint64_t ms = poll_interval_ms(st);
    st.poll_interval = clk::Millis(static_cast<int64_t>(std::min<uint64_t>(ms, INT64_MAX)));
    st.poll_deadline = clk::mono_after_millis(ms);
    st.watcher_label = std::string(kWatcherPolling);
}

Plan engine_build_plan(EngineState& st, const profiles::ResolvedProfile& profile) {
    if (!st.profiles) return {};
    const std::vector<LeakFinding> leaks = st.leak_source ? st.leak_source() : std::vector<LeakFinding>{};
    return build_plan(PlanInput{*st.profiles, profile, st.scanner, st.facts, st.cpu_sets, leaks, st.memory_pressure,
                                st.eco_qos_unavailable});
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

}  // namespace zt::opt
