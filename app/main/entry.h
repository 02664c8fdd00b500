// The program's entry: the first command-line argument alone decides whether the process runs
// one of the worker modes or the desktop application.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/modes/modes.h"

namespace zt::app {

using ModeEntry = int32_t (*)(const ModeArgs&);

struct ModeSwitch {
    std::string_view name;  // exact, letter case included
    ModeEntry entry;
};

// The worker modes.
const std::vector<ModeSwitch>& mode_table();

// The desktop application (argv: the process's arguments, its path first); returns when the
// program ends, or when its start-up stops early.
void run(const std::vector<std::string>& argv);

// argv: the program's path, then its arguments, as texts. A worker mode's exit code, or 0 when
// the desktop start-up returns. `modes` and `desktop` replace the real ones in tests.
int32_t program_main(const std::vector<std::string>& argv, const std::vector<ModeSwitch>* modes = nullptr,
                     const std::function<void()>& desktop = {});

}  // namespace zt::app
