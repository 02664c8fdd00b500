#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "tests/support/child_mode.h"
#ifndef _WIN32
#include "platform/simulated/machine.h"
#include "platform/simulated/scaled_clock.h"
#endif

namespace zt::testing {

std::map<std::string, ChildFn>& child_modes() {
    static std::map<std::string, ChildFn> modes;
    return modes;
}

bool& restricted_pass() {
    static bool on = false;
    return on;
}

#ifdef _WIN32
int run_restricted();  // tests/windows/restricted.cpp
#endif

}  // namespace zt::testing

int main(int argc, char** argv) {
#ifndef _WIN32
    // A child started on a test's accelerated clock takes it up, as the program does (the
    // measurer copy's main thread paces it).
    if (argc >= 2 && (std::strncmp(argv[1], "--zt-", 5) == 0 || std::strcmp(argv[1], "--elevated-batch") == 0))
        zt::sim::use_clock_from_env(std::strcmp(argv[1], "--zt-medidor") == 0);
#endif
    // Started as the program's own elevated copy: the worker a test registered runs, never the tests.
    if (argc >= 2 && (std::strcmp(argv[1], "--elevated-batch") == 0 || std::strcmp(argv[1], "--zt-padrao") == 0 ||
                      std::strcmp(argv[1], "--zt-medidor") == 0 || std::strcmp(argv[1], "--zt-dpc") == 0)) {
        auto& modes = zt::testing::child_modes();
        auto it = modes.find(argv[1]);
        if (it == modes.end()) return 97;
        return it->second(std::vector<std::string>(argv + 2, argv + argc));
    }
#ifdef _WIN32
    // "--zt-restricted" runs the tests again in a restricted process, which gets "--zt-as-restricted".
    bool restricted = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--zt-restricted") == 0) {
            restricted = true;
        } else if (std::strcmp(argv[i], "--zt-as-restricted") == 0) {
            zt::testing::restricted_pass() = true;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    if (restricted) return zt::testing::run_restricted();
    if (zt::testing::restricted_pass())
        std::printf("passada restrita: testes que precisam de um usuário sem direitos de administrador\n");
#endif
    if (argc >= 3 && std::strcmp(argv[1], "--zt-child") == 0) {
        auto& modes = zt::testing::child_modes();
        auto it = modes.find(argv[2]);
        if (it == modes.end()) return 97;
        return it->second(std::vector<std::string>(argv + 3, argv + argc));
    }
#ifndef _WIN32
    // Every change said to lie in one place is checked against the whole simulated state.
    zt::sim::check_changes_within(true);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
