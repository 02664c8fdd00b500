// The engine's start-up: journal, snapshot store (a corrupt file is set aside), action context
// and registry check, leftovers of an interrupted elevated batch (elevated_leftovers.h), CPU sets,
// the built-in document, and the crash revert of what an earlier run left applied.
#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "agent/optimizer/engine/engine.h"

namespace zt::opt {

// The outcome of opening the store file.
struct StoreOpening {
    std::optional<SnapshotStore> store;     // none: unavailable
    std::optional<std::string> unavailable;  // why, when none
    std::optional<std::string> warning;      // a corrupt file set aside
};

// Opens the store at path with its record file: creates its folder; missing files give an empty
// store. When the store file reads but lines of the record file do not, every other line counts
// (with subject, a record a later one shows taken out is dropped): the store file is written with
// them and the record file is moved aside ("snapshots.wal.corrupt-<unix seconds>"), with a
// warning that says whether a change may be left in force without its record. When the store
// file does not read, both are moved aside ("snapshots.corrupt-<unix seconds>" too), or copied
// aside when the move fails, and the store starts empty. When that cannot preserve them the
// store is unavailable, so that they are never overwritten.
StoreOpening open_snapshot_store(const std::string& path, const RecordSubject& subject = {});

// CPU Set records of a GetSystemCpuSetInformation buffer, by ascending logical processor number.
std::vector<profiles::CpuSetRecord> parse_cpu_set_records(std::span<const std::byte> data);
// The machine's CPU sets, or the reason they cannot be read.
Result<std::vector<profiles::CpuSetRecord>> read_cpu_sets();

// The two fixes, which stay until their own undo (never reverted at start or at the end).
inline constexpr std::string_view kParkingFix = "A-PWR-PARK-RESTORE";
inline constexpr std::string_view kTweakpackFix = "A-SEC-TWEAKPACK-REVERT";
bool is_fix(std::string_view action_id);

// Undoes the revert-on-close changes an abrupt end left applied (not the two fixes; not
// administrator-only ones when the engine is not elevated) and warns about what stays, but for the
// records `told` (adopted at this start with a warning of their own). Gives way to the program's
// end (engine_closing) between two records, leaving the rest to the end's close.
void crash_revert(EngineState& state, std::span<const uint64_t> told = {});

// The reason journaled by exit_revert.
inline constexpr std::string_view kExitRevertReason = "Zantor fechado durante um pedido de administrador";
// What crash_revert undoes, done at the program's end by the thread that took the engine's state
// over (engine_take_over) while the engine waits on its prompt: the next start has nothing more
// to undo but what needs an administrator.
void exit_revert(EngineState& state);

// Runs the whole start-up; never fails (failures become warnings or journal entries).
EngineState engine_start_up(EngineInputs& inputs);

}  // namespace zt::opt
