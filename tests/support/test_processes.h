// Test helper (Linux workbench): the processes a test started, read from /proc: the children of a
// process, its descendants by name, and whether one still runs (a zombie does not).
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace zt::testing {

// Empty when the process is gone: one that ends between the open and the read fails the read
// (ESRCH), which a stream would throw.
inline std::string ler_proc(pid_t pid, const char* arquivo) {
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/" + arquivo).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) out.clear();
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

// A process's name as /proc/<pid>/comm gives it (at most 15 bytes), without the line feed.
inline std::string nome_proc(pid_t pid) {
    std::string n = ler_proc(pid, "comm");
    if (!n.empty() && n.back() == '\n') n.pop_back();
    return n;
}

// The children of a process (from /proc/<pid>/stat).
inline std::vector<pid_t> filhos(pid_t pai) {
    std::vector<pid_t> out;
    DIR* d = ::opendir("/proc");
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0) continue;
        const std::string stat = ler_proc(pid, "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == pai) out.push_back(pid);
    }
    ::closedir(d);
    return out;
}

inline bool vivo(pid_t pid) {
    const std::string stat = ler_proc(pid, "stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

// The executable a process runs (/proc/<pid>/exe); empty when it cannot be read.
inline std::string executavel(pid_t pid) {
    char buf[4096];
    const ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The live descendants of a process whose name (/proc/<pid>/comm, at most 15 bytes) begins with
// `nome`, or, with `mesmo_executavel`, that run the executable of process `raiz` itself (its
// copies: a program started as /proc/self/exe is named "exe").
inline std::vector<pid_t> descendentes_vivos(pid_t raiz, std::string_view nome, bool mesmo_executavel = false) {
    const std::string exe = executavel(raiz);
    std::vector<pid_t> out, fila{raiz};
    while (!fila.empty()) {
        const pid_t p = fila.back();
        fila.pop_back();
        for (pid_t f : filhos(p)) {
            fila.push_back(f);
            if (!vivo(f)) continue;
            if (mesmo_executavel ? executavel(f) == exe : nome_proc(f).rfind(nome.substr(0, 15), 0) == 0) out.push_back(f);
        }
    }
    return out;
}

// The stand-in frame-capture program's process name.
inline constexpr std::string_view kProgramaCaptura = "zantor-captura-sim";

}  // namespace zt::testing
