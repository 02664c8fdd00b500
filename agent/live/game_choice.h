// The game in play, chosen on every full tick: a game the active profile declares (watch-only when
// it is a protected launcher), else a process matching a watch-only pattern, else the process that
// has led the 3D engines for 60 s at 25 % or more (inferred).
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "agent/live/history.h"

namespace zt::live {

struct MonitorState;
struct RulesStatus;

class GameChoice {
public:
    // This tick's choice; writes the game's members of rules.
    void choose(const MonitorState& st, double now, RulesStatus& rules);
    // The machine slept: the 3D candidates start again.
    void clear_histories();

    bool present() const { return present_; }
    uint32_t pid() const { return pid_; }
    const std::shared_ptr<const std::string>& name() const { return name_; }

private:
    // The four largest 3D users and their recent 3D use.
    struct Slot3d {
        std::optional<uint32_t> pid;
        MetricHistory ring;
    };
    std::array<Slot3d, 4> slots_;
    bool present_ = false;
    uint32_t pid_ = 0;
    std::shared_ptr<const std::string> name_;
};

}  // namespace zt::live
