// Test helper: runs a shell command line (the tests' peers: curl, zbarimg, rsvg-convert, python3)
// and gives its standard output and exit status (-1 when it could not run or did not exit).
#pragma once
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <utility>

namespace zt::testing {

inline std::pair<std::string, int> run_shell(const std::string& cmd) {
    std::string out;
    FILE* f = ::popen(cmd.c_str(), "r");
    if (!f) return {"", -1};
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    const int st = ::pclose(f);
    return {out, WIFEXITED(st) ? WEXITSTATUS(st) : -1};
}

}  // namespace zt::testing
