// The reference beside the idle program: a plain process-table poller, as the smallest monitor
// would be. Once a second it lists /proc and reads every process's stat line, until it is told
// to end (SIGTERM). idle_bench.cpp runs it beside the program and measures both.
#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void on_term(int) { g_stop = 1; }

bool all_digits(const char* s) {
    if (!*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

// Reads every process's stat line once; the number of processes read.
int poll_once() {
    DIR* proc = ::opendir("/proc");
    if (!proc) return 0;
    int n = 0;
    char path[64];
    char line[1024];
    while (dirent* e = ::readdir(proc)) {
        if (!all_digits(e->d_name)) continue;
        std::snprintf(path, sizeof path, "/proc/%s/stat", e->d_name);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        if (::read(fd, line, sizeof line) > 0) ++n;
        ::close(fd);
    }
    ::closedir(proc);
    return n;
}

}  // namespace

int main() {
    std::signal(SIGTERM, on_term);
    timespec next{};
    ::clock_gettime(CLOCK_MONOTONIC, &next);
    while (!g_stop) {
        (void)poll_once();
        next.tv_sec += 1;
        while (!g_stop && ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
        }
    }
    return 0;
}
