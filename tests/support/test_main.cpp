#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/child_mode.h"

namespace zt::testing {

std::map<std::string, ChildFn>& child_modes() {
    static std::map<std::string, ChildFn> modes;
    return modes;
}

}  // namespace zt::testing

int main(int argc, char** argv) {
    // Started as the program's own elevated copy: the worker a test registered runs, never the tests.
    if (argc >= 2 && std::strcmp(argv[1], "--elevated-batch") == 0) {
        auto& modes = zt::testing::child_modes();
        auto it = modes.find(argv[1]);
        if (it == modes.end()) return 97;
        return it->second(std::vector<std::string>(argv + 2, argv + argc));
    }
    if (argc >= 3 && std::strcmp(argv[1], "--zt-child") == 0) {
        auto& modes = zt::testing::child_modes();
        auto it = modes.find(argv[2]);
        if (it == modes.end()) return 97;
        return it->second(std::vector<std::string>(argv + 3, argv + argc));
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
