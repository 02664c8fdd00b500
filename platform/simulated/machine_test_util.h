// Helpers of the simulated machine's state tests: a machine's files read and written as they
// stand, and a copy of the test program run on the machine.
#pragma once
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell.h"

namespace zt::testing {

inline std::string slurp(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void spill(const std::string& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

// The exit code of a copy of this test program started with args (1000: not started, 1001: not
// ended within 60 s).
inline uint32_t exit_code_of(std::vector<std::string> args) {
    auto child = shell::spawn_self(std::move(args));
    if (!child) return 1000;
    auto code = child->wait(std::chrono::seconds(60));
    return code && code->has_value() ? **code : 1001;
}

}  // namespace zt::testing
