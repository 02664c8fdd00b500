// The notifications and the tray: a critical alert (and R-VRAM-SAT-GAME) is notified once an
// episode, at most once in 30 min a rule and four at a time; held while the game is in front or
// Windows does not let notifications through, and dropped when held past 30 min. The tray shows
// the highest warning level: its tooltip, and the icon with a badge.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/live/live_desk.h"
#include "agent/live/live_sample.h"

namespace zt::live {

struct MonitorShared;
struct MonitorState;

// Draws the severity badge (level 2 amber, 3 red; 0 draws nothing) in the lower right corner.
void tray_badge(RgbaImage& icon, uint8_t level);
std::string_view tray_tooltip(uint8_t level);

// The notification's title and body for an alert.
struct NotificationText {
    std::string title;
    std::string body;
};
NotificationText notification_text(const LiveAlert& a);

struct NotifySlot {
    bool used = false;
    std::optional<double> last_sent_at;
    std::optional<double> held_since;
    std::string_view rule_id;  // the alert's own constant
    bool active_last_pass = false;
    bool done_this_episode = false;
    bool present = false;
};

class Notifications {
public:
    Notifications();
    // After a full tick or a verdict step: the alerts' notifications and the tray's level. The game
    // in play (game_pid, when game_present) and the shared block's names tell a game in front.
    void notify(const MonitorState& st, const std::vector<LiveAlert>& alerts, MonitorShared& shared,
                const LiveDesk& desk, bool game_present, uint32_t game_pid);

private:
    std::vector<std::pair<std::string_view, uint8_t>> notify_list_;
    std::array<NotifySlot, 24> notify_slots_;
    std::vector<std::pair<std::string_view, uint8_t>> send_;
    uint8_t tray_level_ = 0;
};

}  // namespace zt::live
