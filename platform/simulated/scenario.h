// Scenario scripts: what happens on the simulated machine, and around the live monitor, over
// virtual time. A scenario is a JSON document:
//   {"description": "...", "steps": [{"at": <seconds>, <kind>: <value>}, ...]}
// Each step has "at" (seconds after the start, 0 or more) and exactly one of:
//   machine steps, applied here:
//     "start": {process record}          a process starts ("name" required; platform/processes)
//     "end": <pid>                       it ends
//     "process": {"pid": N, ...}         fields of a running process change
//     "gpu": {"pid": N, "value": %, "engtype": "3D", "eng": 0, "luid": [hi, lo]}
//                                        one GPU engine instance of the process (value null: gone);
//                                        the LUID defaults to the watched adapter's
//     "counter": {"path": P, "value": V} / {"path": P, "perSecond": R} /
//                {"path": P, "instance": NAME, "value": V} / {"path": P, "entry": {...} or null}
//     "memory": {"commitTotal": B, "commitLimit": B, "physicalAvailable": B, ...}
//     "fail": {"call": NAME, "code": N, "path": PART, "times": N}
//   steps for the caller (the monitor's side):
//     "visible": bool, "interval": ms, "sample": true, "declaredGames": [names],
//     "watchOnly": [patterns], "obs": {"connected": bool, "streaming": bool}, "sleep": seconds,
//     "stop": true
// Steps run in the order of their time, steps of one instant in the order written.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace zt::sim {

struct ScenarioStep {
    double at = 0;
    std::string kind;
    json::Json value;
};

struct Scenario {
    std::string description;
    std::vector<ScenarioStep> steps;  // by time, stable
};

// Largest scenario file read, and most steps.
inline constexpr size_t kMaxScenarioBytes = 4u << 20;
inline constexpr size_t kMaxScenarioSteps = 100000;

// Reads a scenario; the error says which step is wrong and why, in Portuguese.
Result<Scenario, std::string> scenario_parse(std::string_view text);

// Whether the kind is a machine step (applied by scenario_apply).
bool scenario_machine_step(std::string_view kind);

// Applies a machine step to the machine. watched_luid is the adapter whose GPU instances the
// "gpu" step writes when it names none.
Result<void, std::string> scenario_apply(const ScenarioStep& step,
                                         const std::optional<std::pair<uint32_t, uint32_t>>& watched_luid);

// The instance name of one GPU engine as Windows writes it.
std::string gpu_engine_instance(uint32_t pid, std::pair<uint32_t, uint32_t> luid, uint32_t engine,
                                std::string_view engtype);

}  // namespace zt::sim
