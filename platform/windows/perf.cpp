#include "platform/perf.h"

#include "platform/windows/win_util.h"

namespace zt::perf {

OsResult<uint64_t> frequency() {
    LARGE_INTEGER f{};
    if (!::QueryPerformanceFrequency(&f)) return err(win::last_error());
    return static_cast<uint64_t>(f.QuadPart);
}

uint64_t counter() {
    LARGE_INTEGER c{};
    ::QueryPerformanceCounter(&c);
    return static_cast<uint64_t>(c.QuadPart);
}

}  // namespace zt::perf
