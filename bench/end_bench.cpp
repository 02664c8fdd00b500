// The end of the user's session while the Memory Management fix's elevated copy is at work (its
// prompt answered "Sim", the copy not done), with the Turbo ("competitivo") on over 500 and 1,000
// more chat and sync programs: the real desktop program, as a child process on the bench's
// simulated machine, gets the session's end ("sessao fim", as Windows sends WM_ENDSESSION).
// "settings_ms": from the message to the last of the mouse, the USB/PCIe latency and the power
// plan put back (the journal's time of each undo); "whole_ms": to the end's answer, which Windows
// waits for (it may end the program any time after, and lists it as holding the session past
// 5 s); "exit_ms": to the process's end; "records_put_back": the undos the end made. At full speed
// and with every process open slowed 1 ms (a busy machine), the settings must come back within
// 2 s and the answer within 4 s: the end puts the settings back first, meets a program that ended
// only when it comes to its record, and stops at the session's bound, leaving the rest to the next
// start.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <thread>

#include "agent/base/data_dir.h"
#include "bench/matched_processes.h"
#include "bench/program_child.h"
#include "common/json.h"
#include "common/winpath.h"
#include "platform/fs.h"
#include "platform/simulated/desktop_sim.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/slow_calls.h"
#include "tests/support/temp_machine.h"

namespace {

using namespace zt;
using namespace std::chrono_literals;
using Wall = std::chrono::system_clock;

constexpr const char* kMemoryManagement = "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management";

// "2024-05-01T12:34:56.789Z" as a point on the wall clock.
std::optional<Wall::time_point> journal_time(const std::string& ts) {
    std::tm t{};
    int ms = 0;
    if (std::sscanf(ts.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                    &t.tm_sec, &ms) != 7)
        return std::nullopt;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    return Wall::from_time_t(::timegm(&t)) + std::chrono::milliseconds(ms);
}

// What the journal holds from `since` on: when the last of the mouse, the latency and the power
// plan was put back (none when one of them is missing), how many records the end put back, and
// whether it took the engine over ("exit-revert").
struct EndJournal {
    std::optional<Wall::time_point> settings_back;
    size_t reverts = 0;
    bool taken_over = false;
};

EndJournal read_end_journal(Wall::time_point since) {
    EndJournal out;
    const std::string logs = data_subdir("logs");
    auto files = fs::list_dir(logs);
    if (!files) return out;
    std::optional<Wall::time_point> last;
    int found = 0;
    for (const auto& f : *files) {
        auto text = fs::read_file(winpath::join(logs, f.name));
        if (!text) continue;
        size_t at = 0;
        while (at < text->size()) {
            size_t eol = text->find('\n', at);
            if (eol == std::string::npos) eol = text->size();
            auto line = json::parse_strict(std::string_view(*text).substr(at, eol - at));
            at = eol + 1;
            if (!line || !line->is_object()) continue;
            auto when = journal_time(line->value("ts", ""));
            if (!when || *when < since) continue;
            const std::string event = line->value("event", "");
            out.taken_over = out.taken_over || event == "exit-revert";
            if (event != "revert" || !line->value("ok", false)) continue;
            ++out.reverts;
            const std::string action = line->value("action", "");
            if (action != "A-MOUSE-ACCEL-OFF" && action != "A-PWR-LATENCY" && action != "A-PWR-PLAN") continue;
            ++found;
            if (!last || *when > *last) last = when;
        }
    }
    if (found >= 3) out.settings_back = last;
    return out;
}

// The settings the player feels, as the machine holds them.
json::Json felt_settings() {
    const json::Json s = sim::read_state();
    return {{"power", s["power"]}, {"mouse", s["registry"]["HKCU\\Control Panel\\Mouse"]}};
}

void BM_SessionEndWithAFixsCopyAtWork(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    // Each process open slowed by this much (µs) during the end, as on a busy machine.
    const auto slow = std::chrono::microseconds(state.range(1));
    testing::TempMachine machine("gaming-pc");
    bench::add_matched_records(n);
    sim::with_state([](json::Json& s, bool& changed) {
        s["registry"][kMemoryManagement]["LargeSystemCache"] = {{"type", "REG_DWORD"}, {"data", 1}};
        s["promptPolicy"] = "accept";
        changed = true;
    });
    const json::Json before = felt_settings();
    double settings = 0, whole = 0, exit = 0, records = 0;
    for (auto _ : state) {
        bench::Child program(ZT_ZANTOR_EXE, {std::string(sim::kMachineEnv) + "=" + machine.root(), "ZANTOR_BROWSER=none"});
        std::optional<bench::PageAddress> page;
        for (int i = 0; i < 1200 && !page; ++i) {
            std::this_thread::sleep_for(50ms);
            if (auto line = program.first_line()) page = bench::PageAddress::from_line(*line);
        }
        if (!page) {
            state.SkipWithError("o programa não deu o endereço da página");
            return;
        }
        const auto on = page->call("opt_activate", R"({"profile":"competitivo"})", 600s);
        if (on.status != 200) {
            state.SkipWithError(("o Turbo não ligou: " + on.body.substr(0, 200)).c_str());
            return;
        }
        // "Corrigir" answered "Sim", and its copy works on.
        sim::set_prompt_policy("accept-stuck");
        const int prompts = testing::elevation_prompts();
        std::thread fix([&page] { (void)page->call("opt_fix_tweakpack", "{}", 600s); });
        for (int i = 0; i < 6000 && testing::elevation_prompts() == prompts; ++i) std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(200ms);  // the engine waits on the copy

        sim::slow_call("proc.open", slow);
        const auto wall0 = Wall::now();
        const auto t0 = std::chrono::steady_clock::now();
        auto said = sim::desktop_request("sessao fim", 60s);
        const auto answered = std::chrono::steady_clock::now();
        const bool ended = program.wait_end(60s);
        const auto gone = std::chrono::steady_clock::now();
        sim::slow_call("proc.open", 0us);
        fix.join();
        sim::set_prompt_policy("accept");
        const EndJournal end = read_end_journal(wall0);
        if (!said || *said != "ok" || !ended || !end.settings_back || felt_settings() != before) {
            state.SkipWithError("o fim da sessão não pôs de volta o mouse, a latência e o plano de energia");
            return;
        }
        if (!end.taken_over) {
            state.SkipWithError("o fim da sessão não encontrou a cópia da correção trabalhando");
            return;
        }
        records += static_cast<double>(end.reverts);
        const double w = std::chrono::duration<double>(answered - t0).count();
        state.SetIterationTime(w);
        whole += w;
        exit += std::chrono::duration<double>(gone - t0).count();
        settings += std::max(0.0, std::chrono::duration<double>(*end.settings_back - wall0).count());
    }
    const double it = static_cast<double>(state.iterations());
    if (it == 0) return;
    state.counters["processes"] = n;
    state.counters["slow_us_per_open"] = static_cast<double>(slow.count());
    state.counters["settings_ms"] = settings / it * 1e3;
    state.counters["whole_ms"] = whole / it * 1e3;
    state.counters["exit_ms"] = exit / it * 1e3;
    state.counters["records_put_back"] = records / it;
}
BENCHMARK(BM_SessionEndWithAFixsCopyAtWork)
    ->Args({500, 0})
    ->Args({1000, 0})
    ->Args({500, 1000})
    ->Args({1000, 1000})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
