// The benchmarks' busy machine: chat and sync programs that the "competitivo" profile changes.
#pragma once
#include <iterator>
#include <string>

#include "agent/optimizer/engine/engine.h"
#include "agent/optimizer/engine/startup.h"
#include "common/json.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/process_table.h"
#include "tests/support/temp_machine.h"

namespace zt::bench {

inline constexpr const char* kMatchedNames[] = {"slack.exe", "Telegram.exe", "OneDrive.exe", "ms-teams.exe",
                                                "Dropbox.exe"};

// Starts n more of them on the current simulated machine, the five programs in turn.
inline void add_matched_processes(int n) {
    for (int i = 0; i < n; ++i) {
        const std::string name = kMatchedNames[i % std::size(kMatchedNames)];
        (void)sim::start_process({{"name", name}, {"path", "C:\\Users\\Gamer\\AppData\\Local\\" + name}, {"parentPid", 4120}});
    }
}

// The same as whole records (pids from 20000, threads, handles and memory), written in one change
// before the program that measures them starts.
inline void add_matched_records(int n) {
    sim::with_state([&](json::Json& s, bool& changed) {
        for (int i = 0; i < n; ++i) {
            const std::string name = kMatchedNames[i % std::size(kMatchedNames)];
            s["processes"].push_back({{"pid", 20000 + 4 * i}, {"name", name},
                                      {"path", "C:\\Users\\Gamer\\AppData\\Local\\" + name}, {"parentPid", 4120},
                                      {"createTime", 133765632600000000LL + i}, {"threads", 10}, {"handles", 100},
                                      {"workingSet", 1048576}, {"privateBytes", 1048576}});
        }
        changed = true;
    });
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
