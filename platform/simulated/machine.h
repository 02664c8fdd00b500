// The simulated Windows machine: one folder holding machine.json and the drive folders.
// Every operation takes the machine's file lock and sees the latest state, so separate
// processes (the program and its elevated child) share one machine. Changes are appended to
// machine.changes beside machine.json and folded into it from time to time: a program outside
// this code reads or edits the machine through hold_machine (zantor-dev machine show / hold).
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_fwd.h"
#include "common/result.h"

namespace zt::sim {

// Environment variable through which child processes find the machine folder.
inline constexpr const char* kMachineEnv = "ZANTOR_MACHINE";
// Set for a child started through the (simulated) elevation prompt.
inline constexpr const char* kAdminEnv = "ZANTOR_SIM_ADMIN";
// This process's executable path on the machine, instead of "self"."exePath" (a copy of the
// program installed in another folder).
inline constexpr const char* kExeEnv = "ZANTOR_SIM_EXE";
// The host binary started for the program's own executable; this process's own when not set.
inline constexpr const char* kSelfExeEnv = "ZANTOR_SIM_SELF_EXE";

// The signed-in account's SID when machine.json "self"."sid" names none.
inline constexpr const char* kDefaultUserSid = "S-1-5-21-3623811015-3361044348-30300820-1001";

// Chooses the machine folder (host path) for this process.
void use_machine(const std::string& root);
// The chosen machine folder; falls back to ZANTOR_MACHINE. Empty when none is chosen.
std::string machine_root();
bool has_machine();

// The fixture machines shipped with the sources.
std::string fixtures_dir();
// Creates a machine folder from a fixture folder ("gaming-pc" or a path). Refuses an existing machine.
Status create_machine(const std::string& root, const std::string& fixture = "gaming-pc");

// Runs f on the machine state under the lock; f sets changed when it modified the state.
void with_state(const std::function<void(json::Json& state, bool& changed)>& f);
json::Json read_state();
// Inside a with_state body: every change the body makes lies within the value at path (member
// names and element indexes from the root), so only that value is compared with the machine's
// files. Without it the whole state is compared.
void changes_within(json::Json path);
// Tests: each change named by changes_within is checked against the whole state (the process
// ends with a message when the body changed something else).
void check_changes_within(bool on);
// Time this process has spent recording its changes to the machine (the simulator's own cost),
// and the bytes it wrote to machine.json and machine.changes, so that benchmarks can show the
// program's cost beside them.
std::chrono::nanoseconds machine_file_write_time();
uint64_t machine_file_bytes_written();
// Runs f holding the machine's lock, with machine.json whole (the changes folded in): another
// program may read or replace machine.json meanwhile, and every process reads what it wrote.
void hold_machine(const std::function<void()>& f);

// Failure injection: the named call fails with the code, for paths containing path_part
// (case-insensitive; empty matches all), times times (negative: always).
void inject_failure(std::string_view call, uint32_t code, std::string_view path_part = {}, int times = -1);
void clear_failures();
// Used by the simulated calls: the code to fail with, if one is injected (consumes one use).
std::optional<uint32_t> injected(std::string_view call, std::string_view path = {});

// Tests: runs before every simulated call this process makes (not the ones the hook makes
// itself), with the call's name and path: what another program could do between two calls.
// An empty function removes it.
void set_call_hook(std::function<void(std::string_view call, std::string_view path)> hook);

// "accept", "decline", "hang" (nobody answers: the launch waits until the policy changes) or
// "accept-stuck" (accepted; the copy started never ends).
void set_prompt_policy(std::string_view policy);
std::string prompt_policy();

// Host path of a Windows path on this machine, resolving each existing component ignoring case.
// Fails with a Windows error code (3 for a path that cannot be on this machine).
Result<std::string, uint32_t> host_path(std::string_view win_path);

// Turns a host errno into the Windows error code of the same meaning.
uint32_t win_code_from_errno(int e);

}  // namespace zt::sim
