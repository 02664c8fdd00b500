/*
 * Chooses at most one process as the game in play and writes the result to the rules status. Each
 * call first updates four slots, which hold a pid and its recent 3D use, from the scanner's table,
 * and takes the slot with the highest 60-second mean as leader. A declared name wins over a
 * watch-only pattern, and both win over the leader. The slots live on between calls, so the
 * inferred choice depends on earlier ticks, while the two name tests look only at the current
 * table.
 */
#include "agent/live/game_choice.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "agent/guards/guard_lists.h"
#include "agent/live/game_match.h"
#include "agent/live/live_sample.h"
#include "agent/live/monitor.h"
#include "common/text.h"

namespace zt::live {

namespace {

// Indexed by source: 0 none, 1 declared, 2 watch-only, 3 inferred.
constexpr std::string_view kGameLabels[] = {"", "jogo declarado (perfil)", "jogo declarado (só observar)",
                                            "processo 3D dominante (inferido)"};

}  // namespace

void GameChoice::choose(const MonitorState& st, double now, RulesStatus& rules) {
    const auto& table = st.scanner.table();
    // 3D candidates of this tick: the four largest.
    std::array<std::pair<uint32_t, float>, 4> cand{};
    size_t nc = 0;
    for (const auto& [pid, p] : table) {
        // Written as a negation so that a NaN reading is skipped as well as zero.
        if (!(p.gpu_3d > 0)) continue;
        if (is_not_game_process(p.image(), st.own_image)) continue;
        if (nc < 4) {
            cand[nc++] = {pid, p.gpu_3d};
        } else {
            // With 40, 30, 20 and 10 held, a 15 replaces the 10, while a 5 or another 10 changes
            // nothing.
            size_t low = 0;
            for (size_t i = 1; i < 4; ++i)
                if (cand[i].second < cand[low].second) low = i;
            if (p.gpu_3d > cand[low].second) cand[low] = {pid, p.gpu_3d};
        }
    }
    if (table.empty()) {
        for (auto& s : slots_) {
            s.pid.reset();
            s.ring.clear();
        }
    }
    // A slot is sampled even when its process is not among this tick's four candidates, so a short
    // dip lowers its mean instead of losing its history. Slots of ended processes are freed here,
    // before the candidates look for room.
    for (auto& s : slots_) {
        if (!s.pid) continue;
        const processes::ProcessRecord* p = st.scanner.find(*s.pid);
        if (p) {
            s.ring.push(now, std::clamp<double>(p->gpu_3d, 0, 100));
        } else {
            s.pid.reset();
            s.ring.clear();
        }
    }
    for (size_t c = 0; c < nc; ++c) {
        const auto [pid, use] = cand[c];
        bool held = false;
        for (auto& s : slots_) held = held || (s.pid && *s.pid == pid);
        // This slot already got its sample above; a second one would count the tick twice.
        if (held) continue;
        Slot3d* target = nullptr;
        for (auto& s : slots_)
            if (!s.pid) {
                target = &s;
                break;
            }
        if (!target) {
            // No slot is free here, and each got a sample when its pid was set, so size() - 1 is a
            // valid index. If the latest values are 50, 20, 12 and 8, a newcomer at 10 takes the
            // slot with 8.
            Slot3d* low = &slots_[0];
            for (auto& s : slots_)
                if (s.ring.value_at(s.ring.size() - 1) < low->ring.value_at(low->ring.size() - 1)) low = &s;
            if (low->ring.value_at(low->ring.size() - 1) < use) target = low;
        }
        if (!target) continue;
        target->pid = pid;
        // The old samples belong to another process and must not count towards the new one's mean.
        target->ring.clear();
        target->ring.push(now, std::clamp<double>(use, 0, 100));
    }
    std::optional<uint32_t> leader;
    double lead = 0;
    for (auto& s : slots_) {
        if (!s.pid) continue;
        const WindowMean m = window_mean(s.ring, now, 60);
        if (!m.valid) continue;
        // On equal means the lower pid leads, so the result does not depend on slot order.
        if (!leader || m.mean > lead || (m.mean == lead && *s.pid < *leader)) {
            leader = s.pid;
            lead = m.mean;
        }
    }
    const bool dominates = leader && lead >= 25;

    uint8_t source = 0;
    uint32_t pid = 0;
    if (!table.empty()) {
        for (const auto& [p, r] : table) {
            bool named = false;
            for (const auto& d : st.declared.items)
                if (text::iequals_ascii(r.image(), d)) named = true;
            if (named) {
                // A declared game whose image is also on the anti-cheat list is only watched.
                source = guards::is_anticheat_image(r.image()) ? 2 : 1;
                pid = p;
                break;
            }
        }
        if (source == 0)
            for (const auto& [p, r] : table) {
                bool matched = false;
                for (const auto& w : st.watch_only.items)
                    if (glob_match(w, r.image())) matched = true;
                if (matched) {
                    source = 2;
                    pid = p;
                    break;
                }
            }
    }
    if (source == 0 && dominates) {
        source = 3;
        pid = *leader;
    }
    present_ = source != 0;
    pid_ = pid;
    name_.reset();
    if (present_)
        if (const processes::ProcessRecord* p = st.scanner.find(pid)) name_ = p->name;
    rules.game_present = present_;
    rules.game_source = source;
    rules.game_label = kGameLabels[source];
    rules.game_pid = pid;
    rules.game_name = name_;
}

// The last choice stays readable through present(), pid() and name() until the next choose.
void GameChoice::clear_histories() {
    for (Slot3d& s : slots_) {
        s.pid.reset();
        s.ring.clear();
    }
}

}  // namespace zt::live
