/*
 * Turns the current alerts into desktop notifications and a tray state. Each call to notify
 * rebuilds a list of rule ids with levels 1 to 3, asks the desktop whether to hold, and derives
 * the tray level from the highest entry. Slots that persist between calls then decide which alerts
 * go out, since an episode is a run of consecutive calls in which the rule is listed. The desk's
 * tray and notification calls come last, when the state is settled and the locks are released.
 */
#include "agent/live/notifications.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "agent/live/game_match.h"
#include "agent/live/monitor.h"
#include "agent/live/monitor_shared.h"
#include "agent/live/rule_state.h"
#include "common/text.h"

namespace zt::live {

std::string_view tray_tooltip(uint8_t level) {
    if (level == 3) return "Zantor: alerta crítico — abra o Ao Vivo";
    if (level == 2) return "Zantor: aviso ativo — abra o Ao Vivo";
    return "Zantor";
}

// Pixels are four bytes, red, green, blue and alpha. For a 16 x 16 icon the radius is 3.84, the
// centre 16 - 3.84 - 1 = 11.16 on both axes, and the white ring reaches 4.84, because its width is
// at least one pixel.
void tray_badge(RgbaImage& icon, uint8_t level) {
    if (level != 2 && level != 3) return;
    const uint32_t w = icon.width, h = icon.height;
    // Dividing the buffer size avoids overflow in width times height, and the zero test must come
    // first because the width is a divisor. A buffer with too few rows is left untouched.
    if (w == 0 || h == 0 || icon.pixels.size() / 4 / w < h) return;
    const uint8_t rgb[3] = {static_cast<uint8_t>(level == 3 ? 239 : 245), static_cast<uint8_t>(level == 3 ? 68 : 158),
                            static_cast<uint8_t>(level == 3 ? 68 : 11)};
    const float r = 0.24f * static_cast<float>(std::min(w, h));
    const float cx = static_cast<float>(w) - r - 1, cy = static_cast<float>(h) - r - 1;
    const float outer = r + std::max(0.22f * r, 1.0f);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // The half added to each coordinate measures from the pixel's centre, not its corner.
            const float dx = static_cast<float>(x) + 0.5f - cx, dy = static_cast<float>(y) + 0.5f - cy;
            const float d = std::sqrt(dx * dx + dy * dy);
            uint8_t* p = &icon.pixels[(static_cast<size_t>(y) * w + x) * 4];
            if (d <= r) {
                p[0] = rgb[0], p[1] = rgb[1], p[2] = rgb[2], p[3] = 255;
            } else if (d <= outer) {
                p[0] = p[1] = p[2] = p[3] = 255;
            }
        }
}

// The unit of value depends on the rule. VRAM, commit and OBS values are fractions scaled by 100,
// while paging, pressure, growth and GPU values are printed as they are. An id without its own
// text gets the general title, with the id as body.
NotificationText notification_text(const LiveAlert& a) {
    const std::string suffix = a.name ? " (" + *a.name + ")" : std::string();
    auto pct0 = [&] { return fmt::format("{:.0f}", a.value * 100); };
    auto v0 = [&] { return fmt::format("{:.0f}", a.value); };
    auto pct2 = [&] { return fmt::format("{:.2f}", a.value * 100); };
    const std::string_view id = a.rule_id;
    if (id == kVramSat)
        return {"VRAM saturada durante a live", fmt::format("VRAM em {}% com transbordo ou perda de frames no OBS.", pct0())};
    if (id == kVramGame)
        return {"VRAM do jogo transbordando para a RAM",
                fmt::format("VRAM em {}% e memória compartilhada subindo{}. Reduza texturas ou resolução no jogo, ou "
                            "feche apps que usam a GPU.",
                            pct0(), suffix)};
    if (id == kCommit) return {"Memória comprometida no limite", fmt::format("Commit em {}% da média de 10 min.", pct0())};
    if (id == kPaging)
        return {"Jogo esperando o disco (paginação real)",
                fmt::format("{} leituras/s com escrita no pagefile. Feche programas pesados ou reduza texturas.", v0())};
    if (id == kPressure)
        return {"Falta de RAM de verdade",
                fmt::format("Em espera e Livre quase zerados e {} leituras do disco por falta de página por segundo. "
                            "Feche programas pesados; esvaziar a RAM pioraria.",
                            v0())};
    if (id == "R-LEAK-WATCH")
        return {"Jogo crescendo sem parar",
                fmt::format("O jogo cresce {} MB/h{}. Feche e abra de novo numa pausa para devolver a memória.", v0(),
                            suffix)};
    if (id == kGpuSat) return {"GPU saturada com perda de frames no OBS", fmt::format("GPU 3D em {}%.", v0())};
    if (id == kObsRender) return {"OBS perdendo frames na renderização", fmt::format("{}% em 60 s.", pct2())};
    if (id == kObsEncode) return {"OBS perdendo frames no encoder", fmt::format("{}% em 60 s.", pct2())};
    if (id == kObsNet) return {"OBS perdendo frames na rede", fmt::format("{}% em 60 s.", pct2())};
    return {"Alerta do Zantor", fmt::format("{}{}", id, suffix)};
}

Notifications::Notifications() {
    notify_list_.reserve(96);
    // The cap of four a pass means this list never grows past its reserve.
    send_.reserve(4);
}

// Calls with an empty list matter too: a rule's absence from one call is what ends its episode and
// lets the tray level fall.
void Notifications::notify(const MonitorState& st, const std::vector<LiveAlert>& alerts, MonitorShared& shared,
                           const LiveDesk& desk, bool game_present, uint32_t game_pid) {
    const double now = clk::awake_seconds();
    notify_list_.clear();
    bool notifiable = false;
    for (const LiveAlert& a : alerts)
        if (a.severity >= 2 && a.severity <= 4) {
            // Severities 2, 3 and 4 become levels 1, 2 and 3.
            notify_list_.emplace_back(a.rule_id, static_cast<uint8_t>(a.severity - 1));
            notifiable = notifiable || a.severity == 4 || a.rule_id == kVramGame;
        }
    bool held = false;
    // The desktop is asked only when some alert could be notified; the tray needs none of this.
    if (notifiable) {
        std::optional<uint32_t> fg;
        if (desk.foreground_pid) fg = desk.foreground_pid();
        // Process id 0 counts as no known foreground process.
        if (fg && *fg == 0) fg.reset();
        if (fg)
            if (const processes::ProcessRecord* p = st.scanner.find(*fg)) {
                // The game names and the patterns as the shared block holds them now.
                std::lock_guard dl(shared.declared_m);
                // Both mutexes stay locked through the name checks. Code that takes both must keep
                // this order, declared_m before watch_m, or it can deadlock.
                std::lock_guard wl(shared.watch_m);
                for (const auto& d : shared.declared_games) held = held || text::iequals_ascii(p->image(), d);
                if (!held)
                    for (const auto& w : shared.watch_only) held = held || glob_match(w, p->image());
            }
        std::optional<uint32_t> state;
        if (desk.notification_state) state = desk.notification_state();
        // An unknown state does not hold by itself. The process id comparison also catches a game
        // in play whose image matches no name or pattern.
        if (state && *state != kNotificationsAccepted) held = true;
        else if (fg && game_present && *fg == game_pid) held = true;
    }
    uint8_t level = 0;
    // Level 1 alerts leave the tray plain.
    for (const auto& [id, l] : notify_list_)
        if (l >= 2) level = std::max(level, l);
    const bool tray_changed = level != tray_level_;
    tray_level_ = level;

    send_.clear();
    for (auto& s : notify_slots_) s.present = false;
    for (const auto& [id, l] : notify_list_) {
        NotifySlot* slot = nullptr;
        for (auto& s : notify_slots_)
            if (s.used && s.rule_id == id) {
                slot = &s;
                break;
            }
        // A rule's first appearance claims a free slot and keeps it for good, so last_sent_at
        // outlives the episode and the spacing can work across episodes.
        if (!slot)
            for (auto& s : notify_slots_)
                if (!s.used) {
                    s = NotifySlot{};
                    s.used = true;
                    s.rule_id = id;
                    slot = &s;
                    break;
                }
        if (!slot) continue;
        slot->present = true;
        // A rule not listed in the previous call starts a new episode. Only the episode's marks
        // are reset here, not the time of the last send.
        if (!slot->active_last_pass) {
            slot->done_this_episode = false;
            slot->held_since.reset();
        }
        // Lower levels have still marked their slot as present, so a warning that turns critical
        // continues the same episode.
        if (!(l == 3 || id == kVramGame)) continue;
        if (slot->done_this_episode) continue;
        // The first held call fixes the start of the wait, and the episode stays open so that
        // later calls try again.
        if (held) {
            if (!slot->held_since) slot->held_since = now;
            continue;
        }
        // Either case silences the rest of the episode. Sent at 1000 s and back at 1600 s, a rule
        // stays quiet even past 2800 s unless it goes away and returns.
        if ((slot->held_since && now - *slot->held_since > 1800) ||
            (slot->last_sent_at && now - *slot->last_sent_at < 1800)) {
            slot->done_this_episode = true;
            continue;
        }
        // An alert over the cap is not marked done, so the next call can send it.
        if (send_.size() >= 4) continue;
        slot->last_sent_at = now;
        slot->done_this_episode = true;
        send_.emplace_back(id, l);
    }
    // This must follow the loop, which still needs the previous call's value to detect a new
    // episode.
    for (auto& s : notify_slots_)
        if (s.used) s.active_last_pass = s.present;
    if (!tray_changed && send_.empty()) return;

    if (tray_changed && desk.set_tray) {
        // An exception from the icon or the tray ends here, so the notifications below still go
        // out.
        try {
            std::optional<RgbaImage> icon;
            if (desk.default_icon) icon = desk.default_icon();
            if (icon) tray_badge(*icon, level);
            desk.set_tray(tray_tooltip(level), icon ? &*icon : nullptr);
        } catch (...) {
        }
    }
    // The send list carries only id and level, so the alert is looked up again for its value and
    // name.
    for (const auto& [id, l] : send_) {
        const LiveAlert* a = nullptr;
        for (const LiveAlert& x : alerts)
            if (x.rule_id == id) {
                a = &x;
                break;
            }
        if (!a || !desk.notify) continue;
        try {
            const NotificationText t = notification_text(*a);
            desk.notify(t.title, t.body);
        } catch (...) {
        }
    }
}

}  // namespace zt::live
