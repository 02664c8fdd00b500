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
    if (argc >= 3 && std::strcmp(argv[1], "--zt-child") == 0) {
        auto& modes = zt::testing::child_modes();
        auto it = modes.find(argv[2]);
        if (it == modes.end()) return 97;
        return it->second(std::vector<std::string>(argv + 3, argv + argc));
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
