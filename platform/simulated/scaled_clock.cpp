#include "platform/simulated/scaled_clock.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "platform/simulated/shared_clock.h"

namespace zt::sim {

ScaledClock::ScaledClock(double factor)
    : factor_(factor), real_start_(std::chrono::steady_clock::now()), wall_start_(std::chrono::system_clock::now()) {}

std::chrono::nanoseconds ScaledClock::scaled_since_start() const {
    const auto real = std::chrono::steady_clock::now() - real_start_;
    return std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(real.count()) * factor_));
}

clk::SysTime ScaledClock::wall() {
    return wall_start_ + std::chrono::duration_cast<clk::SysTime::duration>(scaled_since_start());
}

clk::MonoTime ScaledClock::mono() {
    return real_start_ + std::chrono::duration_cast<clk::MonoTime::duration>(scaled_since_start());
}

uint64_t ScaledClock::awake_100ns() { return static_cast<uint64_t>(perf_counter() / 100); }

int64_t ScaledClock::perf_counter() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(mono().time_since_epoch()).count();
}

void ScaledClock::sleep_for(std::chrono::nanoseconds d) {
    if (d.count() <= 0) return;
    std::this_thread::sleep_for(std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(d.count()) / factor_)));
}

std::optional<double> clock_scale_from_env() {
    const char* e = std::getenv(kClockScaleEnv);
    if (!e || !*e) return std::nullopt;
    char* end = nullptr;
    const double f = std::strtod(e, &end);
    if (end == e || *end != '\0' || !(f >= 1.0 && f <= 1000.0)) return std::nullopt;
    return f;
}

namespace {
std::string g_created_path;  // the shared clock's file this process made, removed at its exit
}  // namespace

void use_clock_from_env(bool pace_main, const std::vector<std::string>& pacers) {
    std::string start;
    if (const char* e = std::getenv(kClockStartEnv)) start = e;
    ::unsetenv(kClockStartEnv);  // its own children get starts of their own
    const auto f = clock_scale_from_env();
    if (!f || *f == 1.0) return;
    std::unique_ptr<SharedClock> c;
    if (const char* p = std::getenv(kClockFileEnv); p && *p) c = SharedClock::open(p);
    if (!c) {
        c = SharedClock::create(*f, pacers);
        if (!c) {
            static ScaledClock alone(*f);
            clk::install(&alone);
            return;
        }
        g_created_path = c->path();
        std::atexit([] { ::unlink(g_created_path.c_str()); });
    }
    c->export_to_children();
    if (!start.empty()) c->take_start(start, pace_main);
    else if (pace_main) c->pace_this_thread();
    // Lives as long as the process: threads may read it while the process exits.
    clk::install(c.release());
}

}  // namespace zt::sim
