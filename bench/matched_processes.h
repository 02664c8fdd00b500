// The benchmarks' busy machine: chat and sync programs that the "competitivo" profile changes.
#pragma once
#include <iterator>
#include <string>

#include "platform/simulated/process_table.h"

namespace zt::bench {

// Starts n more of them on the current simulated machine, the five programs in turn.
inline void add_matched_processes(int n) {
    const char* names[] = {"slack.exe", "Telegram.exe", "OneDrive.exe", "ms-teams.exe", "Dropbox.exe"};
    for (int i = 0; i < n; ++i) {
        const std::string name = names[i % std::size(names)];
        (void)sim::start_process({{"name", name}, {"path", "C:\\Users\\Gamer\\AppData\\Local\\" + name}, {"parentPid", 4120}});
    }
}

}  // namespace zt::bench
