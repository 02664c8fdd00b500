// The accelerated clock of a run of several processes (the program, its elevated copies, the
// stand-in frame-capture program): one time line in a small shared file, so that every process
// reads the same time, and time that never runs faster than the program's own work.
//
// The clock runs `factor` times faster than real time only while every pacing thread sleeps on
// it; while one of them is awake (working, or waiting to be scheduled once its sleep is over) it
// runs at real time. So the program's own work (a profile switch, a process start, the stand-in
// writing its frames) costs on the clock what it costs in real time, as on a real PC, instead of
// `factor` times as much on a busy machine, and a sleep that is over is never overtaken by the
// clock before its thread has run. It never stops, so a thread waiting on it always gets there.
//
// Pacing threads: those that called pace_this_thread, those whose name is in the run's pacer list,
// and a process started by one of the run's processes until it takes up the clock (its start).
// Threads and processes that end stop pacing. Readers take no lock (a sequence counter); changes
// take the file's process-shared lock.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace zt::sim {

// The shared file of the accelerated clock in use; children inherit it (with the factor in
// ZANTOR_SIM_CLOCK_SCALE). The file holds the pacer thread names too.
inline constexpr const char* kClockFileEnv = "ZANTOR_SIM_CLOCK_FILE";
// The start reserved for a child by the process that started it (an index and a generation).
inline constexpr const char* kClockStartEnv = "ZANTOR_SIM_CLOCK_START";

class SharedClock : public clk::Clock {
public:
    // A new time line `factor` times faster, in a new file in the temporary folder named after
    // this process (removed when this object goes; processes that opened it keep it). Removes
    // first the files there of processes that ended without removing theirs.
    static std::unique_ptr<SharedClock> create(double factor, std::vector<std::string> pacers);
    // The time line of an existing file; none when it cannot be mapped or is not one.
    static std::unique_ptr<SharedClock> open(const std::string& path);
    ~SharedClock() override;
    SharedClock(const SharedClock&) = delete;
    SharedClock& operator=(const SharedClock&) = delete;

    clk::SysTime wall() override;
    clk::MonoTime mono() override;
    void sleep_for(std::chrono::nanoseconds d) override;
    uint64_t awake_100ns() override;
    int64_t perf_counter() override;
    int64_t perf_frequency() override { return 1'000'000'000; }

    double factor() const;
    const std::string& path() const { return path_; }
    // Sets the variables through which children take up this clock.
    void export_to_children() const;

    // The calling thread paces the clock from now on, until it ends.
    void pace_this_thread();

    // A child about to be started paces the clock until it takes it up (take_start) or ends:
    // reserve_start before the start gives the text of kClockStartEnv for its environment;
    // started names its process, or cancel_start drops the reservation when the start failed.
    std::optional<std::string> reserve_start();
    void started(const std::string& start, pid_t pid);
    void cancel_start(const std::string& start);
    // In the child: its start is over; with `pace` its main thread goes on pacing.
    void take_start(const std::string& start, bool pace);

    // Tests: the pacing slots in use.
    size_t pacing_now();

    struct Shared;  // the file's layout

private:
    SharedClock(std::string path, Shared* shared, bool owner);
    int64_t now_virtual();
    void wait_until_virtual(int64_t target);
    int claim_slot(pid_t pid, pid_t tid, int32_t state);
    int thread_slot();
    bool is_pacer_thread();
    void sweep();

    std::string path_;
    Shared* shared_;
    bool owner_;
    std::vector<std::string> pacers_;  // thread names, from the file
    uint64_t serial_;  // tells this object from an earlier one at the same address
    std::atomic<int64_t> last_read_{INT64_MIN};  // this process never reads the clock going back
};

// The shared clock in use in this process, if the clock in use is one.
SharedClock* shared_clock_in_use();

}  // namespace zt::sim
