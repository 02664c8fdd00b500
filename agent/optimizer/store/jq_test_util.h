// Test helper: whether jq reads a file of this machine (JSON, or JSON Lines with slurp).
#pragma once
#include <cstdlib>
#include <string>

namespace zt::opt::testing {

inline bool jq_available() { return std::system("command -v jq >/dev/null 2>&1") == 0; }

// jq parses every value of the file; `query` must then yield true.
inline bool jq_accepts(const std::string& host_path, const std::string& query = "true") {
    const std::string cmd = "jq -e -s '" + query + "' '" + host_path + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

}  // namespace zt::opt::testing
