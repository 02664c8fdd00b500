#include <windows.h>
#include <psapi.h>

#include "platform/memory.h"
#include "platform/memory_status.h"
#include "platform/windows/win_util.h"

namespace zt::mem {

OsResult<PerformanceInfo> performance_info() {
    PERFORMANCE_INFORMATION pi{};
    if (!::K32GetPerformanceInfo(&pi, sizeof pi)) return err(win::last_error());
    PerformanceInfo info;
    info.commit_total = pi.CommitTotal;
    info.commit_limit = pi.CommitLimit;
    info.kernel_paged = pi.KernelPaged;
    info.kernel_nonpaged = pi.KernelNonpaged;
    info.physical_total = pi.PhysicalTotal;
    info.physical_available = pi.PhysicalAvailable;
    info.page_size = pi.PageSize;
    return info;
}

OsResult<GlobalStatus> global_status() {
    MEMORYSTATUSEX ms{};
    ms.dwLength = sizeof ms;
    if (!::GlobalMemoryStatusEx(&ms)) return err(win::last_error());
    return GlobalStatus{ms.ullTotalPhys, ms.ullAvailPhys, ms.dwMemoryLoad};
}

}  // namespace zt::mem
