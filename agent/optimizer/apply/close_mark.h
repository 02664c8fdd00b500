// Where the Turbo's last close stood when the program ended, kept beside the undo store
// ("fechamento.json"), so that the next start says what happened instead of an abrupt end: a close
// under way (the Turbo being switched off, or the program's end putting it back), or an end that
// put back what it could and said what it left.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/optimizer/store/snapshot_store.h"

namespace zt::opt {

enum class CloseMark : uint8_t { None, SwitchingOff, EndHandled };

inline constexpr std::string_view kCloseMarkFile = "fechamento.json";
std::string close_mark_path(const SnapshotStore& store);

// Writes the mark whole ({"fase":"desligando"} or {"fase":"fim"}); None removes the file. A failed
// write only costs the next start its words.
void write_close_mark(const SnapshotStore& store, CloseMark mark);
// The mark as the last run left it; a file that does not read is None.
CloseMark read_close_mark(const SnapshotStore& store);

}  // namespace zt::opt
