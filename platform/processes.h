// Processes: facts about this process, per-process queries and changes through an open
// process handle, and the raw system tables (process information, CPU sets).
//
// The simulated machine keeps its processes in machine.json ("processes", "cpuSets") and can
// fail each call with an injected error code, matched against the process's image name:
//   proc.open                 OpenProcess                      (Windows error code)
//   proc.times                GetProcessTimes
//   proc.exit_code            GetExitCodeProcess
//   proc.image_path           QueryFullProcessImageNameW
//   proc.image_path_of        NtQuerySystemInformation(SystemProcessIdInformation)
//   proc.command_line         NtQueryInformationProcess(ProcessCommandLineInformation)  (code returned as the NTSTATUS)
//   proc.get_priority         GetPriorityClass
//   proc.set_priority         SetPriorityClass
//   proc.get_throttling       GetProcessInformation(ProcessPowerThrottling)
//   proc.set_throttling       SetProcessInformation(ProcessPowerThrottling)
//   proc.get_memory_priority  GetProcessInformation(ProcessMemoryPriority)
//   proc.set_memory_priority  SetProcessInformation(ProcessMemoryPriority)
//   proc.get_cpu_sets         GetProcessDefaultCpuSets
//   proc.set_cpu_sets         SetProcessDefaultCpuSets
//   proc.get_working_set      GetProcessWorkingSetSizeEx
//   proc.set_working_set      SetProcessWorkingSetSizeEx
//   proc.empty_working_set    EmptyWorkingSet
//   proc.query_information    NtQuerySystemInformation         (the code is returned as the NTSTATUS)
//   proc.cpu_set_information  GetSystemCpuSetInformation       (no image; matches every call)
//   proc.token_open           OpenProcessToken(TOKEN_QUERY)
//   proc.token_elevation      GetTokenInformation(TokenElevation)
//
// On Windows, GetProcessInformation, SetProcessInformation and the CPU-set calls are looked up at
// run time: a system without one fails that call with error 127 (ERROR_PROC_NOT_FOUND).
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace zt::proc {

uint32_t current_pid();
// Ends this process at once with `code`: standard output and error flushed, then no destructor,
// no exit handler and no thread joined (Windows: TerminateProcess on itself, which tells no DLL;
// simulated: _exit). For an end that must not wait for threads held where the program cannot
// reach them (an elevation prompt nobody answers).
[[noreturn]] void end_now(int code);
// Full Windows path of this program's executable.
std::string current_exe_path();
// Whether this process runs with administrator rights.
bool is_admin();
// Libraries loaded by name after this call (LoadLibrary/LoadLibraryEx without search flags, by
// this program or by system code on its behalf) are looked for in System32 only, not in the
// executable's folder, the current one or PATH (SetDefaultDllDirectories(
// LOAD_LIBRARY_SEARCH_SYSTEM32)). It does not cover the executable's own imports: the loader
// resolves them before the entry runs (none are delay-loaded). Simulated: nothing to do.
Result<void, OsError> load_libraries_from_system_only();
// Whether the calling thread's token holds the group named by a SID string (CheckTokenMembership;
// "S-1-5-32-559" is Performance Log Users). A SID that does not convert fails with its code.
// Simulated: machine.json "self"."groups" (SID strings). Call name: proc.group.
OsResult<bool> in_group(std::string_view sid);
// The account this process runs as, "DOMAIN\user", read from its token (never from the
// environment). Simulated: "self"."account", else the computer name, a backslash and the
// machine's USERNAME. Call name: proc.account.
OsResult<std::string> current_account();
// The SID of the account this process runs as ("S-1-5-21-..."), from its token. Simulated:
// machine.json "self"."sid", else a fixed account SID. Call name: proc.sid.
OsResult<std::string> current_user_sid();
// The SID of a user account given as "DOMAIN\user" (LookupAccountNameW); a name that is not a
// user's (a group's, an alias) fails with 1332 (ERROR_NONE_MAPPED). Simulated: machine.json
// "accounts"."<account>"."sid", else this process's own SID for its own account, else 1332.
// Call name: proc.account_sid.
OsResult<std::string> account_sid(std::string_view account);
// The profile folder of an account given as "DOMAIN\user" (LookupAccountNameW, then the
// ProfileList entry of its SID). Simulated: machine.json "accounts"."<account>"."profile", else
// USERPROFILE for this process's own account. Call name: proc.profile.
OsResult<std::string> account_profile_dir(std::string_view account);
// Whether the account of SID `member` belongs to the local group of SID `group` now, as the
// machine's account database says (NetLocalGroupGetMembers, level 0, the group's name looked up
// from its SID with LookupAccountSidW): unlike in_group, which reads this process's token as it
// was made at sign-in. Simulated: machine.json "localGroups"."<group>" (member SIDs). Call name:
// proc.local_group.
OsResult<bool> local_group_has_member(std::string_view group, std::string_view member);
// Takes the account of SID `member` out of the local group of SID `group`
// (NetLocalGroupDelMembers, level 0; an administrator's right, else 5). False when it was not a
// member (ERROR_MEMBER_NOT_IN_ALIAS): nothing was to be done. The account's sign-in token keeps
// the group until its next sign-in. Simulated: "localGroups" (5 unless is_admin()). Call name:
// proc.local_group_remove.
OsResult<bool> local_group_remove_member(std::string_view group, std::string_view member);
// The Windows session this process runs in (ProcessIdToSessionId of its own id): the signed-in
// user's desktop; another user's programs run in other sessions. Simulated: machine.json
// "self"."sessionId", else 1 (what the process table gives a record without one). Call name:
// proc.session.
OsResult<uint32_t> current_session_id();
// Whether this process's token is elevated (TokenElevation): it runs with the full rights of an
// administrator, as after an approved elevation prompt, or on an account without UAC's split.
// Simulated: is_admin(). Call name: proc.token_elevation.
OsResult<bool> current_token_elevated();

// Process access rights.
namespace access {
inline constexpr uint32_t terminate = 0x0001;
inline constexpr uint32_t set_quota = 0x0100;
inline constexpr uint32_t set_information = 0x0200;
inline constexpr uint32_t query_information = 0x0400;
inline constexpr uint32_t query_limited = 0x1000;
inline constexpr uint32_t set_limited_information = 0x2000;
}  // namespace access

// Priority classes as GetPriorityClass reports them.
namespace priority {
inline constexpr uint32_t idle = 0x40;
inline constexpr uint32_t below_normal = 0x4000;
inline constexpr uint32_t normal = 0x20;
inline constexpr uint32_t above_normal = 0x8000;
inline constexpr uint32_t high = 0x80;
inline constexpr uint32_t realtime = 0x100;
}  // namespace priority

// Power-throttling kinds (masks of PROCESS_POWER_THROTTLING_STATE).
inline constexpr uint32_t kThrottleExecutionSpeed = 0x1;
inline constexpr uint32_t kThrottleIgnoreTimerResolution = 0x4;

// Memory priorities (MEMORY_PRIORITY_INFORMATION): 0 lowest .. 5 normal.
inline constexpr uint32_t kMemoryPriorityNormal = 5;

// Working-set limit flags (QUOTA_LIMITS_HARDWS_*).
namespace ws_flags {
inline constexpr uint32_t min_enable = 0x1;
inline constexpr uint32_t min_disable = 0x2;
inline constexpr uint32_t max_enable = 0x4;
inline constexpr uint32_t max_disable = 0x8;
}  // namespace ws_flags

// A process's power-throttling state (Version 1 of the record).
struct PowerThrottling {
    uint32_t control_mask = 0;
    uint32_t state_mask = 0;
    bool operator==(const PowerThrottling&) const = default;
};

struct WorkingSetLimits {
    uint64_t minimum = 0;  // bytes
    uint64_t maximum = 0;  // bytes
    uint32_t flags = 0;    // ws_flags bits
    bool operator==(const WorkingSetLimits&) const = default;
};

// GetProcessTimes: FILETIME values (100 ns since 1601) and durations in 100 ns units.
struct Times {
    int64_t creation = 0;
    int64_t exit = 0;
    int64_t kernel = 0;
    int64_t user = 0;
};

// An open process handle; closed when destroyed.
class Handle {
public:
    Handle() = default;
    Handle(uintptr_t raw, uint32_t pid, uint32_t access) : raw_(raw), pid_(pid), access_(access) {}
    Handle(Handle&& o) noexcept : raw_(o.raw_), pid_(o.pid_), access_(o.access_) { o.raw_ = 0; }
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) {
            close();
            raw_ = o.raw_;
            pid_ = o.pid_;
            access_ = o.access_;
            o.raw_ = 0;
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { close(); }

    bool valid() const { return raw_ != 0; }
    uintptr_t raw() const { return raw_; }
    uint32_t pid() const { return pid_; }
    uint32_t access() const { return access_; }
    // Closes the handle now (CloseHandle); nothing when not open.
    void close();

private:
    uintptr_t raw_ = 0;
    uint32_t pid_ = 0;
    uint32_t access_ = 0;
};

// OpenProcess(access, not inherited, pid). Code 87 for a pid that does not exist, 5 when refused.
OsResult<Handle> open(uint32_t pid, uint32_t access);
OsResult<Times> times(const Handle& h);
// GetExitCodeProcess: kStillActive while the process runs (a process may also end with that code;
// its exit time in times() tells then). Needs limited query rights.
inline constexpr uint32_t kStillActive = 259;
OsResult<uint32_t> exit_code(const Handle& h);
// Full Windows path of the process's executable (QueryFullProcessImageNameW, Win32 form), in a
// buffer of `capacity` UTF-16 units; a path that does not fit with its terminator fails with code 122.
OsResult<std::string> image_path(const Handle& h, uint32_t capacity = 32768);
// The same path read by the process id alone, with no handle on the process, so also of a process
// this account may not even query (a service of the system on a standard account):
// NtQuerySystemInformation(SystemProcessIdInformation, 88) gives the path on the volume's device
// ("\Device\HarddiskVolume3\..."), turned into the drive-letter form by the drives' device
// names (QueryDosDeviceW). Code 87 for a pid that does not exist, 2 for a process without a file
// (System, Registry), 3 when the volume has no drive letter, 127 on a system without the class
// (Wine 8). Simulated: the record's "path", whatever the process's rights.
OsResult<std::string> image_path_of(uint32_t pid);

OsResult<uint32_t> priority_class(const Handle& h);
Result<void, OsError> set_priority_class(const Handle& h, uint32_t cls);

// Windows reads this back from Windows 11 22H2 (build 22621) on; before, the read fails with
// error 87 (ERROR_INVALID_PARAMETER) while the write succeeds. Simulated: by "os"."build".
OsResult<PowerThrottling> power_throttling(const Handle& h);
// Writes the masks as given (Version 1).
Result<void, OsError> set_power_throttling(const Handle& h, PowerThrottling state);

OsResult<uint32_t> memory_priority(const Handle& h);
Result<void, OsError> set_memory_priority(const Handle& h, uint32_t value);

// GetProcessDefaultCpuSets with room for `capacity` ids; a larger set fails with code 122.
// An empty list: the process has no default set.
OsResult<std::vector<uint32_t>> default_cpu_sets(const Handle& h, uint32_t capacity = 256);
// SetProcessDefaultCpuSets; an empty list removes the default set (no array, count 0).
Result<void, OsError> set_default_cpu_sets(const Handle& h, std::span<const uint32_t> ids);

OsResult<WorkingSetLimits> working_set_limits(const Handle& h);
Result<void, OsError> set_working_set_limits(const Handle& h, const WorkingSetLimits& limits);
Result<void, OsError> empty_working_set(const Handle& h);

// NTSTATUS values of the process-information query.
inline constexpr int32_t kStatusSuccess = 0;
inline constexpr int32_t kStatusInfoLengthMismatch = static_cast<int32_t>(0xC0000004u);
inline constexpr int32_t kStatusAccessDenied = static_cast<int32_t>(0xC0000022u);
inline constexpr int32_t kStatusBufferOverflow = static_cast<int32_t>(0x80000005u);

// NtQuerySystemInformation(SystemProcessInformation) into buffer. `returned` receives the bytes
// written, or the bytes needed with kStatusInfoLengthMismatch. Entry layout: namespace spi.
int32_t query_process_information(std::span<std::byte> buffer, uint32_t& returned);

// NtQueryInformationProcess(ProcessCommandLineInformation, 60) into buffer (needs limited query
// rights). On success the buffer begins with a UNICODE_STRING (namespace ustr) whose Buffer
// points into the same buffer; `returned` receives the bytes written, or the bytes needed with
// kStatusInfoLengthMismatch. Where the system lacks that class (Wine), the same answer is read
// from the process's parameters (its PEB), which needs query and memory read rights.
int32_t query_command_line(const Handle& h, std::span<std::byte> buffer, uint32_t& returned);

// GetSystemCpuSetInformation for the whole system into buffer (may be empty). `returned`
// receives the bytes written, or the bytes needed (code 122). Record layout: namespace cpuset.
Result<void, OsError> system_cpu_set_information(std::span<std::byte> buffer, uint32_t& returned);

// Whether the process's token is elevated: OpenProcessToken(TOKEN_QUERY) on a handle with limited
// query rights, then GetTokenInformation(TokenElevation). A failure tells which call failed.
// Simulated: the record's "elevated"; a process that runs elevated refuses a caller without
// administrator rights its token (5), as Windows does.
struct TokenError {
    OsError error;
    bool opening = false;  // OpenProcessToken failed (else GetTokenInformation)
};
Result<bool, TokenError> token_elevated(const Handle& h);

// GetActiveProcessorCount(ALL_PROCESSOR_GROUPS), at least 1.
uint32_t active_processor_count();

// Byte layout of one 64-bit SYSTEM_PROCESS_INFORMATION entry. Entries are chained by
// NextEntryOffset (0 ends the chain); each is followed by its thread records. The image name
// is a UNICODE_STRING (lengths in bytes) whose Buffer points into the same returned data.
namespace spi {
inline constexpr size_t next_entry_offset = 0;   // u32
inline constexpr size_t number_of_threads = 4;   // u32
inline constexpr size_t create_time = 32;        // i64, FILETIME
inline constexpr size_t user_time = 40;          // i64, 100 ns
inline constexpr size_t kernel_time = 48;        // i64, 100 ns
inline constexpr size_t image_name_length = 56;  // u16, bytes without the terminating zero
inline constexpr size_t image_name_max = 58;     // u16
inline constexpr size_t image_name_buffer = 64;  // pointer
inline constexpr size_t base_priority = 72;      // i32
inline constexpr size_t unique_process_id = 80;  // pointer-sized
inline constexpr size_t parent_process_id = 88;  // pointer-sized (InheritedFromUniqueProcessId)
inline constexpr size_t handle_count = 96;       // u32
inline constexpr size_t session_id = 100;        // u32
inline constexpr size_t virtual_size = 120;      // u64
inline constexpr size_t working_set_size = 144;  // u64
inline constexpr size_t pagefile_usage = 184;    // u64
inline constexpr size_t private_page_count = 200;  // u64
inline constexpr size_t read_size = 208;         // bytes an entry must have to be read
inline constexpr size_t entry_size = 256;        // the fixed part
inline constexpr size_t thread_size = 80;        // one SYSTEM_THREAD_INFORMATION
// Offsets inside a thread record: KernelTime, UserTime, CreateTime, WaitTime (u32),
// StartAddress, then ClientId {UniqueProcess, UniqueThread}.
inline constexpr size_t thread_create_time = 16;
inline constexpr size_t thread_start_address = 32;
inline constexpr size_t thread_process_id = 40;
inline constexpr size_t thread_thread_id = 48;
}  // namespace spi

// Byte layout of a 64-bit UNICODE_STRING.
namespace ustr {
inline constexpr size_t length = 0;          // u16, bytes without a terminating zero
inline constexpr size_t maximum_length = 2;  // u16
inline constexpr size_t buffer = 8;          // pointer
inline constexpr size_t size = 16;
}  // namespace ustr

// Byte layout of one SYSTEM_CPU_SET_INFORMATION record (Type 0: CPU set information).
namespace cpuset {
inline constexpr size_t size = 0;                      // u32, bytes of this record
inline constexpr size_t type = 4;                      // u32
inline constexpr size_t id = 8;                        // u32
inline constexpr size_t group = 12;                    // u16
inline constexpr size_t logical_processor_index = 14;  // u8
inline constexpr size_t core_index = 15;               // u8
inline constexpr size_t last_level_cache_index = 16;   // u8
inline constexpr size_t numa_node_index = 17;          // u8
inline constexpr size_t efficiency_class = 18;         // u8
inline constexpr size_t flags = 19;                    // u8
inline constexpr size_t record_size = 32;
inline constexpr uint32_t type_cpu_set = 0;
}  // namespace cpuset

}  // namespace zt::proc
