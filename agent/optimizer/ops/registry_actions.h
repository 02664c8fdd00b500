// The actions on per-user registry values: Game Mode (AutoGameModeEnabled), Game Bar recording
// (GameDVR_Enabled and AppCaptureEnabled) and mouse acceleration (through the system parameters).
#pragma once
#include "agent/optimizer/core/action.h"
#include "agent/optimizer/ops/user_action.h"

namespace zt::opt {

// "A-GAME-MODE": AutoGameModeEnabled of HKCU\Software\Microsoft\GameBar to 1. State {"value": n or
// null when the value does not exist}; a missing value means on. Only the undo of a number, after
// the key was deleted, creates the key again.
class GameModeAction : public SettingAction {
public:
    GameModeAction();
    OptStatus validate(const Target& target, const Json& params) const override;
    OptResult<Json> capture(const Target& target) const override;
    OptResult<Json> desired(const Target& target, const Json& params, const Json& current) const override;
    bool matches(const Json& current, const Json& desired) const override;
    OptStatus apply(const Target& target, const Json& desired) const override;
    OptStatus revert(const Target& target, const Json& state) const override;
    std::string state_words(const Json& state) const override;
};

// "A-GAMEDVR-OFF": GameDVR_Enabled and AppCaptureEnabled to 0. State {name: {"key": opened,
// "value": n or null}}; a key that did not exist is neither created nor written.
class GameDvrAction : public SettingAction {
public:
    GameDvrAction();
    OptStatus validate(const Target& target, const Json& params) const override;
    OptResult<Json> capture(const Target& target) const override;
    OptResult<Json> desired(const Target& target, const Json& params, const Json& current) const override;
    OptStatus apply(const Target& target, const Json& desired) const override;
    OptStatus revert(const Target& target, const Json& state) const override;
    std::string state_words(const Json& state) const override;
};

// "A-MOUSE-ACCEL-OFF": the two mouse thresholds and the acceleration to 0 (SPI_SETMOUSE, stored
// and broadcast). State {"mouse": [threshold 1, threshold 2, acceleration]}, each 0 to 20 to be
// written back; a current state outside that range is refused before anything is written.
class MouseAccelAction : public SettingAction {
public:
    MouseAccelAction();
    OptStatus validate(const Target& target, const Json& params) const override;
    OptResult<Json> capture(const Target& target) const override;
    OptResult<Json> desired(const Target& target, const Json& params, const Json& current) const override;
    bool matches(const Json& current, const Json& desired) const override;
    OptStatus apply(const Target& target, const Json& desired) const override;
    OptStatus revert(const Target& target, const Json& state) const override;
    // "a aceleração do mouse desligada", or "ligada (limites 6 e 10, nível 1)".
    std::string state_words(const Json& state) const override;
};

}  // namespace zt::opt
