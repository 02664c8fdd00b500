// Per-process calls through an open handle, and the raw system tables, in Win32.
#include <windows.h>
#include <psapi.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "common/text.h"
#include "platform/processes.h"
#include "platform/process_end.h"
#include "platform/windows/win_util.h"

namespace zt::proc {

// The portable layout description must match the system's structures.
static_assert(offsetof(SYSTEM_PROCESS_INFORMATION, NextEntryOffset) == spi::next_entry_offset);
static_assert(offsetof(SYSTEM_PROCESS_INFORMATION, NumberOfThreads) == spi::number_of_threads);
static_assert(offsetof(SYSTEM_PROCESS_INFORMATION, CreateTime) == spi::create_time);
static_assert(offsetof(SYSTEM_PROCESS_INFORMATION, UserTime) == spi::user_time);
static_assert(offsetof(SYSTEM_PROCESS_INFORMATION, KernelTime) == spi::kernel_time);
static_assert(offsetof(SYSTEM_PROCESS_INFORMATION, ImageName) + offsetof(UNICODE_STRING, Length) ==
              spi::image_name_length);
static_assert(offsetof(SYSTEM_PROCESS_INFORMATION, ImageName) + offsetof(UNICODE_STRING, Buffer) ==
              spi::image_name_buffer);
static_assert(offsetof(SYSTEM_PROCESS_INFORMATION, ImageName) + offsetof(UNICODE_STRING, MaximumLength) ==
              spi::image_name_max);
static_assert(offsetof(SYSTEM_PROCESS_INFORMATION, BasePriority) == spi::base_priority);
static_assert(offsetof(SYSTEM_PROCESS_INFORMATION, SessionId) == spi::session_id);
static_assert(offsetof(SYSTEM_PROCESS_INFORMATION, VirtualMemoryCounters) + offsetof(VM_COUNTERS, VirtualSize) ==
              spi::virtual_size);
static_assert(offsetof(SYSTEM_PROCESS_INFORMATION, VirtualMemoryCounters) + offsetof(VM_COUNTERS, PagefileUsage) ==
              spi::pagefile_usage);
static_assert(offsetof(SYSTEM_PROCESS_INFORMATION, UniqueProcessId) == spi::unique_process_id);
static_assert(offsetof(SYSTEM_PROCESS_INFORMATION, InheritedFromUniqueProcessId) == spi::parent_process_id);
static_assert(offsetof(SYSTEM_PROCESS_INFORMATION, HandleCount) == spi::handle_count);
static_assert(offsetof(SYSTEM_PROCESS_INFORMATION, VirtualMemoryCounters) + offsetof(VM_COUNTERS, WorkingSetSize) ==
              spi::working_set_size);
static_assert(offsetof(SYSTEM_PROCESS_INFORMATION, PrivatePageCount) == spi::private_page_count);
static_assert(sizeof(SYSTEM_PROCESS_INFORMATION) == spi::entry_size);
static_assert(sizeof(SYSTEM_THREAD_INFORMATION) == spi::thread_size);
static_assert(offsetof(SYSTEM_THREAD_INFORMATION, Reserved1) + 2 * sizeof(LARGE_INTEGER) == spi::thread_create_time);
static_assert(offsetof(SYSTEM_THREAD_INFORMATION, StartAddress) == spi::thread_start_address);
static_assert(offsetof(SYSTEM_THREAD_INFORMATION, ClientId) + offsetof(CLIENT_ID, UniqueProcess) ==
              spi::thread_process_id);
static_assert(offsetof(SYSTEM_THREAD_INFORMATION, ClientId) + offsetof(CLIENT_ID, UniqueThread) ==
              spi::thread_thread_id);
static_assert(offsetof(UNICODE_STRING, Length) == ustr::length);
static_assert(offsetof(UNICODE_STRING, MaximumLength) == ustr::maximum_length);
static_assert(offsetof(UNICODE_STRING, Buffer) == ustr::buffer);
static_assert(sizeof(UNICODE_STRING) == ustr::size);

namespace {

// Calls newer than the oldest system the program starts on (Windows 10 before 1709 lacks some,
// Wine lacks GetProcessInformation and GetProcessDefaultCpuSets) are looked up at run time: a
// system without one fails that call with ERROR_PROC_NOT_FOUND instead of refusing to start or
// stopping the program at the call.
using GetProcessInformationFn = BOOL(WINAPI*)(HANDLE, PROCESS_INFORMATION_CLASS, LPVOID, DWORD);
using SetProcessInformationFn = BOOL(WINAPI*)(HANDLE, PROCESS_INFORMATION_CLASS, LPVOID, DWORD);
using GetProcessDefaultCpuSetsFn = BOOL(WINAPI*)(HANDLE, PULONG, ULONG, PULONG);
using SetProcessDefaultCpuSetsFn = BOOL(WINAPI*)(HANDLE, const ULONG*, ULONG);
using GetSystemCpuSetInformationFn = BOOL(WINAPI*)(void*, ULONG, PULONG, HANDLE, ULONG);

template <class Fn>
Fn kernel32(const char* name) {
    return reinterpret_cast<Fn>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), name)));
}

OsError missing_call() { return os_error(ERROR_PROC_NOT_FOUND); }

}  // namespace

namespace {

HANDLE native(const Handle& h) { return reinterpret_cast<HANDLE>(h.raw()); }

OsError last_error() { return os_error(static_cast<uint32_t>(::GetLastError())); }

int64_t ticks(const FILETIME& f) {
    return static_cast<int64_t>((static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime);
}

}  // namespace

void Handle::close() {
    if (raw_ == 0) return;
    ::CloseHandle(reinterpret_cast<HANDLE>(raw_));
    raw_ = 0;
}

OsResult<Handle> open(uint32_t pid, uint32_t access) {
    HANDLE h = ::OpenProcess(access, FALSE, pid);
    if (!h) return err(last_error());
    return Handle(reinterpret_cast<uintptr_t>(h), pid, access);
}

OsResult<Times> times(const Handle& h) {
    FILETIME c{}, e{}, k{}, u{};
    if (!::GetProcessTimes(native(h), &c, &e, &k, &u)) return err(last_error());
    return Times{ticks(c), ticks(e), ticks(k), ticks(u)};
}

OsResult<uint32_t> exit_code(const Handle& h) {
    DWORD code = 0;
    if (!::GetExitCodeProcess(native(h), &code)) return err(last_error());
    return static_cast<uint32_t>(code);
}

OsResult<std::string> image_path(const Handle& h, uint32_t capacity) {
    std::vector<wchar_t> buf(capacity);
    DWORD size = capacity;
    if (!::QueryFullProcessImageNameW(native(h), 0, buf.data(), &size)) return err(last_error());
    size = std::min<DWORD>(size, capacity);
    return text::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(buf.data()), size));
}

OsResult<std::string> image_path_of(uint32_t pid) {
    // SYSTEM_PROCESS_ID_INFORMATION: the id in, the image's path on its device out.
    struct ProcessIdInformation {
        HANDLE ProcessId;
        UNICODE_STRING ImageName;
    };
    constexpr auto kSystemProcessIdInformation = static_cast<SYSTEM_INFORMATION_CLASS>(88);
    std::vector<wchar_t> buf(32767);
    ProcessIdInformation info{};
    info.ProcessId = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(pid));
    info.ImageName.Length = 0;
    info.ImageName.MaximumLength = static_cast<USHORT>(buf.size() * sizeof(wchar_t));
    info.ImageName.Buffer = buf.data();
    const NTSTATUS st = ::NtQuerySystemInformation(kSystemProcessIdInformation, &info, sizeof info, nullptr);
    // A system without the class (Wine 8): as a call it lacks.
    if (st == static_cast<NTSTATUS>(0xC0000003L) /* STATUS_INVALID_INFO_CLASS */) return err(missing_call());
    if (st < 0) return err(os_error(static_cast<uint32_t>(::RtlNtStatusToDosError(st))));
    if (!info.ImageName.Buffer || info.ImageName.Length == 0) return err(os_error(ERROR_FILE_NOT_FOUND));
    return win::drive_path(text::utf16_to_utf8(std::u16string_view(
        reinterpret_cast<const char16_t*>(buf.data()), std::min<size_t>(info.ImageName.Length / 2, buf.size()))));
}

namespace {

// Where the system lacks ProcessCommandLineInformation (Wine 8), the command line is read from the
// process's parameters, through its PEB (NtQueryInformationProcess ProcessBasicInformation, then
// ReadProcessMemory; PROCESS_QUERY_INFORMATION and PROCESS_VM_READ), and answered in that class's
// layout: a UNICODE_STRING whose Buffer points just past it, into the same buffer.
NTSTATUS command_line_from_peb(HANDLE limited, std::span<std::byte> buffer, uint32_t& returned) {
    constexpr NTSTATUS kUnsuccessful = static_cast<NTSTATUS>(0xC0000001L);
    constexpr NTSTATUS kPartialCopy = static_cast<NTSTATUS>(0x8000000DL);
    returned = 0;
    const DWORD pid = ::GetProcessId(limited);
    if (pid == 0) return kUnsuccessful;
    win::Handle h(::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
    if (!h.valid()) return static_cast<NTSTATUS>(kStatusAccessDenied);
    PROCESS_BASIC_INFORMATION basic{};
    const NTSTATUS st = ::NtQueryInformationProcess(h.get(), ProcessBasicInformation, &basic, sizeof basic, nullptr);
    if (st < 0) return st;
    const auto read = [&](const void* at, void* out, size_t n) {
        SIZE_T got = 0;
        return at && ::ReadProcessMemory(h.get(), at, out, n, &got) && got == n;
    };
    PEB peb{};
    RTL_USER_PROCESS_PARAMETERS params{};
    if (!read(basic.PebBaseAddress, &peb, sizeof peb) || !read(peb.ProcessParameters, &params, sizeof params))
        return kPartialCopy;
    const UNICODE_STRING& line = params.CommandLine;
    const size_t need = sizeof(UNICODE_STRING) + line.Length;
    returned = static_cast<uint32_t>(need);
    if (buffer.size() < need) return static_cast<NTSTATUS>(kStatusInfoLengthMismatch);
    auto* chars = reinterpret_cast<wchar_t*>(buffer.data() + sizeof(UNICODE_STRING));
    if (line.Length > 0 && !read(line.Buffer, chars, line.Length)) return kPartialCopy;
    UNICODE_STRING out{};
    out.Length = line.Length;
    out.MaximumLength = line.Length;
    out.Buffer = line.Length > 0 ? chars : nullptr;
    std::memcpy(buffer.data(), &out, sizeof out);
    return 0;
}

}  // namespace

int32_t query_command_line(const Handle& h, std::span<std::byte> buffer, uint32_t& returned) {
    constexpr auto kProcessCommandLineInformation = static_cast<PROCESSINFOCLASS>(60);
    ULONG got = 0;
    const NTSTATUS st = ::NtQueryInformationProcess(native(h), kProcessCommandLineInformation, buffer.data(),
                                                    static_cast<ULONG>(buffer.size()), &got);
    if (st == static_cast<NTSTATUS>(0xC0000003L) /* STATUS_INVALID_INFO_CLASS */)
        return static_cast<int32_t>(command_line_from_peb(native(h), buffer, returned));
    returned = got;
    return static_cast<int32_t>(st);
}

OsResult<uint32_t> priority_class(const Handle& h) {
    const DWORD cls = ::GetPriorityClass(native(h));
    if (cls == 0) return err(last_error());
    return static_cast<uint32_t>(cls);
}

Result<void, OsError> set_priority_class(const Handle& h, uint32_t cls) {
    if (!::SetPriorityClass(native(h), cls)) return err(last_error());
    return {};
}

OsResult<PowerThrottling> power_throttling(const Handle& h) {
    PROCESS_POWER_THROTTLING_STATE st{};
    st.Version = PROCESS_POWER_THROTTLING_CURRENT_VERSION;
    static const auto GetProcessInformation = kernel32<GetProcessInformationFn>("GetProcessInformation");
    if (!GetProcessInformation) return err(missing_call());
    if (!GetProcessInformation(native(h), ProcessPowerThrottling, &st, sizeof st)) return err(last_error());
    return PowerThrottling{st.ControlMask, st.StateMask};
}

Result<void, OsError> set_power_throttling(const Handle& h, PowerThrottling state) {
    PROCESS_POWER_THROTTLING_STATE st{};
    st.Version = PROCESS_POWER_THROTTLING_CURRENT_VERSION;
    st.ControlMask = state.control_mask;
    st.StateMask = state.state_mask;
    static const auto SetProcessInformation = kernel32<SetProcessInformationFn>("SetProcessInformation");
    if (!SetProcessInformation) return err(missing_call());
    if (!SetProcessInformation(native(h), ProcessPowerThrottling, &st, sizeof st)) return err(last_error());
    return {};
}

OsResult<uint32_t> memory_priority(const Handle& h) {
    MEMORY_PRIORITY_INFORMATION info{};
    static const auto GetProcessInformation = kernel32<GetProcessInformationFn>("GetProcessInformation");
    if (!GetProcessInformation) return err(missing_call());
    if (!GetProcessInformation(native(h), ProcessMemoryPriority, &info, sizeof info)) return err(last_error());
    return static_cast<uint32_t>(info.MemoryPriority);
}

Result<void, OsError> set_memory_priority(const Handle& h, uint32_t value) {
    MEMORY_PRIORITY_INFORMATION info{};
    info.MemoryPriority = value;
    static const auto SetProcessInformation = kernel32<SetProcessInformationFn>("SetProcessInformation");
    if (!SetProcessInformation) return err(missing_call());
    if (!SetProcessInformation(native(h), ProcessMemoryPriority, &info, sizeof info)) return err(last_error());
    return {};
}

OsResult<std::vector<uint32_t>> default_cpu_sets(const Handle& h, uint32_t capacity) {
    static const auto GetProcessDefaultCpuSets = kernel32<GetProcessDefaultCpuSetsFn>("GetProcessDefaultCpuSets");
    if (!GetProcessDefaultCpuSets) return err(missing_call());
    std::vector<ULONG> ids(capacity);
    ULONG count = 0;
    if (!GetProcessDefaultCpuSets(native(h), capacity ? ids.data() : nullptr, capacity, &count))
        return err(last_error());
    ids.resize(std::min<ULONG>(count, capacity));
    return std::vector<uint32_t>(ids.begin(), ids.end());
}

Result<void, OsError> set_default_cpu_sets(const Handle& h, std::span<const uint32_t> ids) {
    static const auto SetProcessDefaultCpuSets = kernel32<SetProcessDefaultCpuSetsFn>("SetProcessDefaultCpuSets");
    if (!SetProcessDefaultCpuSets) return err(missing_call());
    std::vector<ULONG> list(ids.begin(), ids.end());
    const BOOL ok = list.empty() ? SetProcessDefaultCpuSets(native(h), nullptr, 0)
                                 : SetProcessDefaultCpuSets(native(h), list.data(), static_cast<ULONG>(list.size()));
    if (!ok) return err(last_error());
    return {};
}

OsResult<WorkingSetLimits> working_set_limits(const Handle& h) {
    SIZE_T min = 0, max = 0;
    DWORD flags = 0;
    if (!::GetProcessWorkingSetSizeEx(native(h), &min, &max, &flags)) return err(last_error());
    return WorkingSetLimits{static_cast<uint64_t>(min), static_cast<uint64_t>(max), static_cast<uint32_t>(flags)};
}

Result<void, OsError> set_working_set_limits(const Handle& h, const WorkingSetLimits& limits) {
    if (!::SetProcessWorkingSetSizeEx(native(h), static_cast<SIZE_T>(limits.minimum),
                                      static_cast<SIZE_T>(limits.maximum), limits.flags))
        return err(last_error());
    return {};
}

Result<void, OsError> empty_working_set(const Handle& h) {
    if (!::K32EmptyWorkingSet(native(h))) return err(last_error());
    return {};
}

Result<void, OsError> terminate(const Handle& h, uint32_t exit_code) {
    if (!::TerminateProcess(native(h), exit_code)) return err(last_error());
    return {};
}

int32_t query_process_information(std::span<std::byte> buffer, uint32_t& returned) {
    ULONG got = 0;
    const NTSTATUS st = ::NtQuerySystemInformation(SystemProcessInformation, buffer.data(),
                                                   static_cast<ULONG>(buffer.size()), &got);
    returned = got;
    return static_cast<int32_t>(st);
}

Result<void, OsError> system_cpu_set_information(std::span<std::byte> buffer, uint32_t& returned) {
    returned = 0;
    static const auto GetSystemCpuSetInformation = kernel32<GetSystemCpuSetInformationFn>("GetSystemCpuSetInformation");
    if (!GetSystemCpuSetInformation) return err(missing_call());
    ULONG got = 0;
    const BOOL ok = GetSystemCpuSetInformation(buffer.empty() ? nullptr : buffer.data(),
                                                 static_cast<ULONG>(buffer.size()), &got, nullptr, 0);
    returned = got;
    if (!ok) return err(last_error());
    return {};
}

Result<bool, TokenError> token_elevated(const Handle& h) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(native(h), TOKEN_QUERY, &token)) return err(TokenError{last_error(), true});
    TOKEN_ELEVATION elevation{};
    DWORD got = 0;
    const BOOL ok = ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &got);
    const OsError e = ok ? OsError{} : last_error();
    ::CloseHandle(token);
    if (!ok) return err(TokenError{e, false});
    return elevation.TokenIsElevated != 0;
}

uint32_t active_processor_count() {
    const DWORD n = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return n == 0 ? 1 : static_cast<uint32_t>(n);
}

}  // namespace zt::proc
