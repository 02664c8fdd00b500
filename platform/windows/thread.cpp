#include "platform/thread.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cstddef>
#include <limits>

#include "common/text.h"
#include "platform/windows/win_util.h"

namespace zt::thread {

namespace {

// SetThreadDescription and GetThreadDescription exist from Windows 10 1607 on; looked up rather
// than required.
template <class Fn>
Fn kernel32_fn(const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), name)));
}

int64_t hundred_ns(const FILETIME& t) {
    const uint64_t v = (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    return v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                           : static_cast<int64_t>(v);
}

}  // namespace

void set_current_name(std::string_view name) {
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const auto fn = kernel32_fn<SetDescription>("SetThreadDescription");
    if (!fn) return;
    const std::u16string w = text::utf8_to_utf16(name);
    fn(::GetCurrentThread(), reinterpret_cast<PCWSTR>(w.c_str()));
}

static_assert(THREAD_PRIORITY_TIME_CRITICAL == kPriorityTimeCritical && THREAD_PRIORITY_NORMAL == kPriorityNormal);

int current_priority() {
    const int p = ::GetThreadPriority(::GetCurrentThread());
    return p == THREAD_PRIORITY_ERROR_RETURN ? kPriorityNormal : p;
}

bool set_current_priority(int priority) { return ::SetThreadPriority(::GetCurrentThread(), priority) != 0; }

std::vector<uint32_t> own_thread_ids() {
    std::vector<uint32_t> ids;
    win::Handle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snap.valid()) return ids;
    const DWORD pid = ::GetCurrentProcessId();
    THREADENTRY32 te{};
    te.dwSize = sizeof te;
    constexpr DWORD kNeeded = offsetof(THREADENTRY32, th32OwnerProcessID) + sizeof(te.th32OwnerProcessID);
    for (BOOL ok = ::Thread32First(snap.get(), &te); ok; ok = ::Thread32Next(snap.get(), &te)) {
        if (te.dwSize >= kNeeded && te.th32OwnerProcessID == pid) ids.push_back(te.th32ThreadID);
        te.dwSize = sizeof te;
    }
    return ids;
}

std::optional<ThreadCpu> thread_cpu_info(uint32_t tid) {
    win::Handle h(::OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, tid));
    if (!h.valid()) return std::nullopt;
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetThreadTimes(h.get(), &created, &exited, &kernel, &user)) return std::nullopt;
    ThreadCpu out;
    const int64_t k = hundred_ns(kernel);
    const int64_t u = hundred_ns(user);
    out.cpu_time_100ns = k > std::numeric_limits<int64_t>::max() - u ? std::numeric_limits<int64_t>::max() : k + u;

    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    static const auto get = kernel32_fn<GetDescription>("GetThreadDescription");
    PWSTR desc = nullptr;
    if (get && SUCCEEDED(get(h.get(), &desc)) && desc) {
        size_t n = 0;
        while (n < kMaxThreadDescriptionUnits && desc[n] != 0) ++n;
        out.description.assign(reinterpret_cast<const char16_t*>(desc), n);
    }
    if (desc) ::LocalFree(desc);
    return out;
}

std::optional<int64_t> current_thread_cpu_100ns() {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetThreadTimes(::GetCurrentThread(), &created, &exited, &kernel, &user)) return std::nullopt;
    const int64_t k = hundred_ns(kernel);
    const int64_t u = hundred_ns(user);
    return k > std::numeric_limits<int64_t>::max() - u ? std::numeric_limits<int64_t>::max() : k + u;
}

}  // namespace zt::thread
