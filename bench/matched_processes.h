// The benchmarks' busy machine: chat and sync programs that the "competitivo" profile changes.
#pragma once
#include <iterator>
#include <string>

#include "agent/optimizer/engine/engine.h"
#include "agent/optimizer/engine/startup.h"
#include "platform/simulated/process_table.h"
#include "tests/support/temp_machine.h"

namespace zt::bench {

// Starts n more of them on the current simulated machine, the five programs in turn.
inline void add_matched_processes(int n) {
    const char* names[] = {"slack.exe", "Telegram.exe", "OneDrive.exe", "ms-teams.exe", "Dropbox.exe"};
    for (int i = 0; i < n; ++i) {
        const std::string name = names[i % std::size(names)];
        (void)sim::start_process({{"name", name}, {"path", "C:\\Users\\Gamer\\AppData\\Local\\" + name}, {"parentPid", 4120}});
    }
}

// A fresh gaming PC with n more of them, and an engine started on it (without its thread).
struct BusyMachine {
    testing::TempMachine machine{"gaming-pc"};
    opt::EngineState st;

    explicit BusyMachine(int n) : st(start(n)) {}

private:
    static opt::EngineState start(int n) {
        add_matched_processes(n);
        opt::EngineChannel ch = opt::engine_channel();
        opt::EngineInputs in{std::move(ch.receiver), ch.sender.internal(), {}};
        return opt::engine_start_up(in);
    }
};

}  // namespace zt::bench
