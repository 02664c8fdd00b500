// Where the Turbo's last close stood when the program ended, kept beside the undo store
// ("fechamento.json"), so that the next start says what happened instead of an abrupt end: a long
// command under way (the Turbo being switched on or off, "Reverter tudo", the items' switch-off, a
// profile switch, the undo of what an earlier session left, or the program's end putting it back),
// or an end that put back what it could and said what it left.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/optimizer/store/snapshot_store.h"

namespace zt::opt {

enum class CloseMark : uint8_t { None, SwitchingOff, EndHandled, SwitchingOn };

// What was being undone while the mark says SwitchingOff.
enum class CloseWork : uint8_t { SwitchOff, RevertAll, ItemsOff, ProfileSwitch, CrashRevert };

struct CloseState {
    CloseMark mark = CloseMark::None;
    CloseWork work = CloseWork::SwitchOff;
};

inline constexpr std::string_view kCloseMarkFile = "fechamento.json";
std::string close_mark_path(const SnapshotStore& store);

// Writes the mark whole ({"fase":"desligando","obra":"..."}, {"fase":"ligando"} or
// {"fase":"fim"}); None removes the file. A failed write only costs the next start its words.
void write_close_mark(const SnapshotStore& store, CloseMark mark, CloseWork work = CloseWork::SwitchOff);
// The mark as the last run left it; a file that does not read is None, and a SwitchingOff without
// (or with an unknown) work reads as the Turbo's switch-off.
CloseState read_close_state(const SnapshotStore& store);
CloseMark read_close_mark(const SnapshotStore& store);

// How the next start begins its sentence about what it undid, by what the last run left.
std::string_view close_mark_words(const CloseState& state);

}  // namespace zt::opt
