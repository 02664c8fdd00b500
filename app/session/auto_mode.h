// The automatic mode: every 2 s it looks for a running game and switches the Turbo on by itself,
// and off again 15 s after the game has gone, through the profile switches. It publishes its
// status in the Auto state and, when it changed, to the page as "zantor:auto".
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/session/desktop_threads.h"
#include "app/session/profile_switch.h"
#include "app/states.h"
#include "platform/clock.h"

namespace zt::host {
class App;
}

namespace zt::app {

inline constexpr std::string_view kAutoThreadName = "zantor-auto";
inline constexpr std::string_view kAutoEvent = "zantor:auto";
inline constexpr std::chrono::seconds kAutoCycle{2};
// Seconds without a game before the automatic mode switches its Turbo off.
inline constexpr double kAutoOffDelay = 15.0;
// The watch-only file is read again when the last reading is older than this.
inline constexpr std::chrono::seconds kWatchOnlyRefresh{10};

enum class TurboStep { On, Off, Keep };

// The memory of the decision.
struct AutoTurboState {
    std::optional<double> since;  // when the wait without a game began (loop seconds)
    bool on_by_auto = false;      // the automatic mode switched on the active mode
    bool blocked = false;         // no new switch-on while the current game runs
    // The profile the automatic mode switched on (while on_by_auto): any other active profile,
    // a Turbo mode the user chose during the game included, is the user's and never switched off.
    std::optional<std::string> profile;
    bool operator==(const AutoTurboState&) const = default;
};

// The pure decision of one cycle; changes only `state`. `active` is the active profile id,
// `mode` the profile an On would switch on. `paused`: a measurement run holds the profiles (it
// switches its baseline and Turbo rounds and, at its end, puts back the profile it found), so
// nothing is switched and what the automatic mode switched on stays its own; only the wait
// without a game is counted, so the Turbo goes off as it would have once the run lets go.
TurboStep auto_turbo_step(AutoTurboState& state, bool enabled, bool game, const std::optional<std::string>& active,
                          std::string_view mode, double now, bool paused = false);

// The anti-cheat pattern a process name matches ("EasyAntiCheat.exe" ... "RedM*.exe"), or none.
std::optional<std::string_view> anti_cheat_match(std::string_view name);

// Whole-name match, ASCII letters without regard to case; '*' stands for any run of characters.
bool wildcard_match(std::string_view pattern, std::string_view name);

// The name that makes a game of this process, or none: a known game, a watch-only pattern, or an
// anti-cheat pattern other than "FiveM*Setup*.exe".
bool is_game_process(std::string_view name, const std::vector<std::string>& watch_only);

// {"enabled","game","turboOn","mode","byAuto","lastError","escolhido"}, compact, in that order.
std::string auto_status_json(const AutoStatus& status);

// What a cycle reads of the machine; tests give their own.
struct AutoSources {
    // The running processes' executable names in table order; none when the scan failed.
    std::function<std::optional<std::vector<std::string>>()> scan;
    std::function<std::vector<std::string>()> watch_only;
};

// The real sources: one process scanner kept for every scan, and the watch-only file.
AutoSources auto_sources();

// The loop's state and one cycle of it (without the 2 s sleep).
class AutoLoop {
public:
    AutoLoop(host::App& app, EngineRequest engine, AutoSources sources);

    // What the thread does before its first cycle: reads the watch-only patterns and, when
    // "pc-padrao" was left active, switches it off.
    void begin();
    void cycle();

    const AutoTurboState& turbo() const { return turbo_; }

private:
    host::App& app_;
    EngineRequest engine_;
    AutoSources sources_;
    std::vector<std::string> watch_only_;
    clk::MonoTime watch_read_at_;
    clk::MonoTime start_;
    std::optional<std::string> last_active_;
    AutoTurboState turbo_;
};

// The thread's body: begin, then a cycle every 2 s until the program's orderly end.
void auto_thread(opt::EngineSender engine, host::App& app, const StopSignal& stop);

}  // namespace zt::app
