// The workbench's stand-in for the frame-capture program: it takes the frame-capture program's
// options and writes its CSV (a header, then one line per presented frame while the capture runs)
// for one simulated game, on the simulated machine's clock (ZANTOR_SIM_CLOCK_SCALE speeds it up
// like the program that started it).
//
// What it does comes from machine.json "captureSim": "fps" (default 100), "fpsTurbo" (while the
// active power scheme is one of "turboSchemes", by default High performance and Ultimate
// performance: a game runs faster on a tuned machine), "exitCode" (ends at once with that code),
// "headerOnly" (never a frame), "writeNothing" (not even the header), "firstFrameS" (default 0.3),
// "startDelayS" (default 0: how long the program takes to start capturing, its clock and time
// stamps beginning only then). Frames come only while the process of --process_id is in the
// machine's process table. A change of the machine shows in the frames after it, never before:
// the frames up to each look are written at the rate the look before it found.
#include <fmt/format.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/scaled_clock.h"

namespace {

using namespace zt;

struct Options {
    uint32_t pid = 0;
    std::optional<std::string> output_file;
    bool output_stdout = false;
    std::optional<double> timed_s;
    bool terminate_after_timed = false;
    bool terminate_on_proc_exit = false;
};

int usage(std::string_view why) {
    fmt::print(stderr, "zantor-captura-sim: {}\n", why);
    return 2;
}

struct Config {
    double fps = 100;
    std::optional<double> fps_turbo;
    std::vector<std::string> turbo_schemes{"8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c", "e9a42b02-d5df-448d-aa00-03f14749eb61"};
    std::optional<int> exit_code;
    bool header_only = false;
    bool write_nothing = false;
    double first_frame_s = 0.3;
    double start_delay_s = 0;
};

Config read_config(const json::Json& st) {
    Config c;
    auto it = st.find("captureSim");
    if (it == st.end() || !it->is_object()) return c;
    const json::Json& o = *it;
    if (o.contains("fps") && o["fps"].is_number() && o["fps"].get<double>() > 0) c.fps = o["fps"].get<double>();
    if (o.contains("fpsTurbo") && o["fpsTurbo"].is_number() && o["fpsTurbo"].get<double>() > 0)
        c.fps_turbo = o["fpsTurbo"].get<double>();
    if (o.contains("turboSchemes") && o["turboSchemes"].is_array()) {
        c.turbo_schemes.clear();
        for (const auto& g : o["turboSchemes"])
            if (g.is_string()) c.turbo_schemes.push_back(g.get<std::string>());
    }
    if (o.contains("exitCode") && o["exitCode"].is_number_integer()) c.exit_code = o["exitCode"].get<int>();
    c.header_only = o.value("headerOnly", false);
    c.write_nothing = o.value("writeNothing", false);
    if (o.contains("firstFrameS") && o["firstFrameS"].is_number()) c.first_frame_s = o["firstFrameS"].get<double>();
    if (o.contains("startDelayS") && o["startDelayS"].is_number() && o["startDelayS"].get<double>() > 0)
        c.start_delay_s = o["startDelayS"].get<double>();
    return c;
}

// The game's name while it runs (none once it is gone), and whether the machine is tuned.
struct Seen {
    std::optional<std::string> name;
    bool turbo = false;
};

Seen look(const json::Json& st, uint32_t pid, const Config& c) {
    Seen s;
    if (auto p = st.find("processes"); p != st.end() && p->is_array()) {
        for (const auto& proc : *p) {
            if (proc.is_object() && proc.value("pid", 0u) == pid && proc.value("exitCode", 259u) == 259u) {
                s.name = proc.value("name", std::string());
                break;
            }
        }
    }
    if (auto pw = st.find("power"); pw != st.end() && pw->is_object()) {
        const std::string active = pw->value("activeScheme", std::string());
        for (const auto& g : c.turbo_schemes)
            if (g == active) s.turbo = true;
    }
    return s;
}

class Output {
public:
    static std::optional<Output> open(const Options& o) {
        Output out;
        if (o.output_stdout) return out;
        auto f = fs::WriteFile::create(*o.output_file);
        if (!f) return std::nullopt;
        out.file_ = std::move(*f);
        return out;
    }
    void write(std::string_view s) {
        if (s.empty()) return;
        if (file_) {
            (void)file_->write(s);
            return;
        }
        while (!s.empty()) {
            const auto n = ::write(1, s.data(), s.size());
            if (n <= 0) return;
            s.remove_prefix(static_cast<size_t>(n));
        }
    }

private:
    std::optional<fs::WriteFile> file_;
};

std::optional<double> number(std::string_view s) {
    double v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

int run(const std::vector<std::string>& args) {
    Options o;
    bool have_pid = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        if (a == "--process_id") {
            auto v = value();
            uint32_t pid = 0;
            if (!v || std::from_chars(v->data(), v->data() + v->size(), pid).ec != std::errc()) return usage("--process_id sem número");
            o.pid = pid;
            have_pid = true;
        } else if (a == "--output_file") {
            auto v = value();
            if (!v) return usage("--output_file sem caminho");
            o.output_file = *v;
        } else if (a == "--output_stdout") {
            o.output_stdout = true;
        } else if (a == "--timed") {
            auto v = value();
            auto n = v ? number(*v) : std::nullopt;
            if (!n || *n <= 0) return usage("--timed sem segundos");
            o.timed_s = *n;
        } else if (a == "--terminate_after_timed") {
            o.terminate_after_timed = true;
        } else if (a == "--terminate_on_proc_exit") {
            o.terminate_on_proc_exit = true;
        } else if (a == "--session_name") {
            if (!value()) return usage("--session_name sem nome");
        } else if (a == "--no_console_stats" || a == "--stop_existing_session") {
        } else {
            return usage("opção desconhecida: " + a);
        }
    }
    if (!have_pid) return usage("falta --process_id");
    if (o.output_stdout == o.output_file.has_value()) return usage("escolha --output_file ou --output_stdout");

    const Config cfg = read_config(sim::read_state());
    if (cfg.exit_code) return *cfg.exit_code;
    if (cfg.write_nothing) {
        while (true) clk::sleep_for(std::chrono::seconds(3600));
    }
    auto out = Output::open(o);
    if (!out) return 1;
    out->write("Application,ProcessID,SwapChainAddress,Runtime,SyncInterval,PresentFlags,PresentMode,TimeInSeconds,"
               "MsBetweenPresents,MsGPUBusy,MsAllInputToPhotonLatency\n");
    if (cfg.start_delay_s > 0)
        clk::sleep_for(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(cfg.start_delay_s)));

    const auto start = clk::mono();
    double next_s = cfg.first_frame_s;  // the next frame's time since the start
    double last_s = 0;
    uint64_t frame = 0;
    uint64_t rng = 0x9E3779B97F4A7C15ull ^ o.pid;
    std::string name;
    std::string buf;
    std::optional<double> fps_before;  // the rate the previous look found
    while (true) {
        const Seen seen = look(sim::read_state(), o.pid, cfg);
        const double now_s = std::chrono::duration<double>(clk::mono() - start).count();
        const double until = o.timed_s ? std::min(now_s, *o.timed_s) : now_s;
        if (seen.name) name = *seen.name;
        if (!seen.name && o.terminate_on_proc_exit) return 0;
        const double fps_now = seen.turbo && cfg.fps_turbo ? *cfg.fps_turbo : cfg.fps;
        // The frames since the previous look ran before this look saw any change.
        const double fps = fps_before.value_or(fps_now);
        fps_before = fps_now;
        buf.clear();
        while (!cfg.header_only && seen.name && next_s <= until) {
            rng ^= rng << 13;
            rng ^= rng >> 7;
            rng ^= rng << 17;
            const double jitter = 1.0 + (static_cast<double>(rng % 4001) - 2000.0) / 100000.0;  // +-2 %
            double ms = 1000.0 / fps * jitter;
            if (++frame % 500 == 0) ms *= 3;  // a stutter now and then
            const double between = frame == 1 ? ms : (next_s - last_s) * 1000.0;
            buf += fmt::format("{},{},0x{:X},DXGI,0,0,Hardware: Independent Flip,{:.6f},{:.4f},{:.4f},{:.4f}\n", name,
                               o.pid, 0x1F2E3D4C5Bull, next_s, between, between * 0.9, between * 2 + 8);
            last_s = next_s;
            next_s += ms / 1000.0;
        }
        if (!seen.name) next_s = std::max(next_s, until);  // no frames while the game is away
        out->write(buf);
        if (o.timed_s && now_s >= *o.timed_s) {
            if (o.terminate_after_timed) return 0;
            while (true) clk::sleep_for(std::chrono::seconds(3600));
        }
        clk::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace

int main(int argc, char** argv) {
    zt::sim::use_clock_from_env(/*pace_main=*/true);  // its work costs real time, its waits the clock's
    if (!zt::sim::has_machine()) {
        std::fputs("zantor-captura-sim: sem máquina simulada (ZANTOR_MACHINE)\n", stderr);
        return 2;
    }
    return run(std::vector<std::string>(argv + 1, argv + argc));
}
