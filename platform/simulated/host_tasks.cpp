#include "platform/simulated/host_tasks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zt::sim {

bool host_task_runs(pid_t pid, pid_t tid) {
    if (pid <= 0 || tid <= 0) return false;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task/%d/stat", static_cast<int>(pid), static_cast<int>(tid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return !(errno == ENOENT || errno == ESRCH);
    char buf[512];
    ssize_t n;
    do n = ::read(fd, buf, sizeof buf - 1); while (n < 0 && errno == EINTR);
    const int read_errno = errno;
    ::close(fd);
    if (n < 0) return read_errno != ESRCH;  // reaped after the open; any other error tells nothing
    if (n == 0) return false;
    buf[n] = '\0';
    const char* paren = std::strrchr(buf, ')');
    if (!paren || paren[1] != ' ') return true;
    const char state = paren[2];
    return state != 'Z' && state != 'X' && state != 'x';
}

}  // namespace zt::sim
