// The workbench draws from the host system's generator; "random.fill" can be made to fail.
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

#include "platform/simulated/machine.h"

namespace zt::rnd {

OsResult<void> fill(uint8_t* out, size_t n) {
    if (sim::has_machine()) {
        if (auto c = sim::injected("random.fill")) return err(os_error(*c));
    }
    while (n > 0) {
        const ssize_t got = ::getrandom(out, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return err(os_error(sim::win_code_from_errno(errno)));
        }
        out += got;
        n -= static_cast<size_t>(got);
    }
    return {};
}

}  // namespace zt::rnd
