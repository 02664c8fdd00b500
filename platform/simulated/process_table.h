// The simulated machine's processes ("processes" in machine.json) and this program's handles
// to them. A process record holds:
//   pid, name, path, parentPid, createTime (FILETIME), priorityClass, ecoQos {controlMask,
//   stateMask}, cpuSets [ids], memoryPriority, workingSet, minWorkingSet, maxWorkingSet,
//   workingSetFlags, trimmedWorkingSet (what EmptyWorkingSet leaves), privateBytes, handles,
//   threads, userTime, kernelTime (100 ns), sessionId, elevated, protected, commandLine;
//   cpuLoad (processors the process keeps busy: its user time grows by cpuLoad x the wall time
//   since cpuLoadSince, a FILETIME that defaults to its createTime);
//   deniedAccess (access bits OpenProcess refuses to every caller), exitCode and exitTime (a
//   process that has ended but that someone still holds open: it stays in the table).
// Missing keys read as a fresh process's values. "elevated" processes refuse every right but
// limited query to a program without administrator rights; "protected" ones refuse it to all.
// The system's CPU sets are "cpuSets": [{id, group, logicalProcessorIndex, coreIndex,
// lastLevelCacheIndex, numaNodeIndex, efficiencyClass}].
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "common/json_fwd.h"
#include "common/result.h"

namespace zt::sim {

// The wall clock as a FILETIME (100 ns since 1601).
int64_t filetime_now();

// A process record with every key present (missing ones filled with their defaults).
json::Json process_with_defaults(const json::Json& p);

// Starts a simulated process from the given keys ("name" required). Without "pid" the next free
// multiple of 4 is taken; without "createTime" the current time, later than any earlier start.
// Returns the stored record.
Result<json::Json> start_process(json::Json fields);
// Ends a process; false when no process has that pid.
bool stop_process(uint32_t pid);
// Runs f on the stored record of pid; false when none.
bool update_process(uint32_t pid, const std::function<void(json::Json&)>& f);
std::optional<json::Json> find_process(uint32_t pid);
// Every process, defaults filled, in table order.
json::Json list_processes();

// Process handles this program holds open, and the OpenProcess calls it has made.
size_t open_process_handles();
uint64_t process_open_calls();

}  // namespace zt::sim
