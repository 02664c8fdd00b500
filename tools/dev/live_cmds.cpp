// live run: the live monitor over virtual time on a copy of the simulated machine, with an
// optional scenario; prints what each pass decided.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "agent/live/judge.h"
#include "agent/live/monitor.h"
#include "agent/live/sampler.h"
#include "agent/live/virtual_run.h"
#include "agent/scan/gpu.h"
#include "agent/scan/scan_thread.h"
#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/scenario.h"
#include "tools/dev/command.h"

namespace zt::dev {

namespace {

namespace stdfs = std::filesystem;

constexpr const char* kUsage = "uso: zantor-dev live run MINUTOS [--scenario ARQUIVO] [--documento ARQUIVO]";

// A copy of the machine's state in a folder of its own, so that a scenario never changes the
// machine it starts from; removed at the end.
class MachineCopy {
public:
    // A constructor has no return value for errors, so an empty root() is the sign of failure and
    // the caller has to check it before using the folder. mkdtemp writes the unique name over the
    // X characters in place, hence the writable buffer.
    explicit MachineCopy(const json::Json& state) {
        std::string tmpl = (stdfs::temp_directory_path() / "zantor-live-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) return;
        root_ = tmpl;
        std::ofstream out(root_ + "/machine.json", std::ios::binary);
        out << state.dump(2);
        out.close();
        // Tested only after close, because buffered bytes may fail to reach the disk as late as
        // that.
        if (!out) root_.clear();
    }
    ~MachineCopy() {
        // The error_code form keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        if (!root_.empty()) stdfs::remove_all(root_, ec);
    }
    const std::string& root() const { return root_; }

private:
    std::string root_;
};

std::string yes_no(bool b) { return b ? "sim" : "não"; }

// Prints one line for one pass. `t` is the virtual time in seconds since the start, while `now`
// must come from the same clock as the report's deadline, since the two are subtracted.
void print_pass(const live::PassReport& r, double t, const live::MonitorState& st, clk::MonoTime now) {
    std::string what;
    auto add = [&](bool on, std::string_view word) {
        if (!on) return;
        if (!what.empty()) what += ", ";
        what += word;
    };
    add(r.full_tick, "tick completo");
    add(r.names_check, "nomes");
    add(r.check_3d, "3D");
    add(r.gpu_read, "leitura da GPU");
    add(r.per_core, "núcleos");
    add(r.vram_read, "VRAM por processo");
    add(r.trend_step, "tendência");
    add(r.verdict_step, "veredito");
    add(r.sample_placed, "amostra entregue");
    add(r.sleep_detected, "suspensão detectada");
    if (what.empty()) what = "nada a fazer";
    // Negative when the deadline has already gone by; the print below shows that as 0.0.
    const double next = std::chrono::duration<double>(r.deadline - now).count();
    std::string figures;
    // These figures come from the monitor's state, not from the report, so they are shown only for
    // a pass that did the full tick.
    if (r.full_tick) {
        const auto& f = st.figures;
        figures = fmt::format("  cpu {:.1f}%  commit {:.1f}% (10 min {:.1f}%)  GPU 3D {:.1f}%  páginas lidas/s {:.1f}  núcleos {}",
                              f.cpu_util_pct, f.commit_pct, f.commit_avg10m_pct, f.gpu3d_max_pct, f.pages_input_s,
                              st.cores.size());
    }
    fmt::print("t={:8.1f}s  {}  {}  leituras da tabela {}  jogo {}  ticks de fundo {}  próxima em {:.1f}s{}\n", t,
               r.visible ? "visível" : "oculto ", what, r.table_reads, yes_no(r.game_in_play), yes_no(r.background_live),
               std::max(next, 0.0), figures);
}

// Sets up in a fixed order: read the scenario, switch to a copy of the machine, install the fake
// clock, start the monitor, then schedule the scenario steps. Nothing of the scenario happens
// until run.run() moves the virtual time forward.
int live_run(const Args& a) {
    if (a.words.size() != 2 || a.words[0] != "run" || !a.flags.empty()) return fail(kUsage);
    char* end = nullptr;
    const double minutes = std::strtod(a.words[1].c_str(), &end);
    // The first test catches text with no number at all, the second trailing characters as in
    // "10x", and isfinite the words "inf" and "nan", which strtod accepts. The upper limit is
    // seven days, 7 * 24 * 60 = 10080 minutes.
    if (end == a.words[1].c_str() || *end != 0 || !std::isfinite(minutes) || minutes <= 0 || minutes > 7 * 24 * 60)
        return fail("MINUTOS precisa ser um número entre 0 e 10080");

    sim::Scenario scenario;
    if (auto file = a.option("scenario")) {
        std::ifstream in(*file, std::ios::binary);
        if (!in) return fail(fmt::format("não consegui abrir o cenário {}", *file));
        // One byte more than the limit, so that an oversized file reaches scenario_parse still
        // longer than the limit instead of cut to a length that looks acceptable. gcount then
        // trims the buffer to what was really read.
        std::string text(sim::kMaxScenarioBytes + 1, '\0');
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<size_t>(in.gcount()));
        auto s = sim::scenario_parse(text);
        if (!s) return fail(fmt::format("{}: {}", *file, s.error()));
        scenario = std::move(*s);
    }

    // The state is read from the machine selected in main, so this must come before use_machine
    // points the process at the copy. Being declared before the monitor, the copy is also
    // destroyed after it, and the folder outlives its users.
    MachineCopy copy(sim::read_state());
    if (copy.root().empty()) return fail("não consegui copiar a máquina simulada");
    sim::use_machine(copy.root());

    clk::FakeClock clock;
    // In force before the monitor starts and before `start` is taken, so that deadlines and
    // printed times share one time line.
    clk::ScopedClock use{clock};
    scan::SetupReport report;
    // Only the GPU adapters are filled in; the rest of the report keeps its default values.
    report.facts.gpu = scan::gpu_adapters_list();
    const live::MonitorInputs inputs = live::monitor_inputs(scan::sampler_start_values(report));

    auto state = live::monitor_start(live::system_platform(), inputs);
    if (!state) return fail(live::sampler_start_failed_text(state.error()));
    live::MonitorShared shared;
    live::ObsFlags obs;
    // The judgement with the simulated desktop: notifications and the tray are printed as they come,
    // at the time of the pass that raises them.
    const clk::MonoTime start = clock.mono();
    // Holds the clock by reference, so each call gives the current virtual time. The tray and
    // notification callbacks keep their own copy of this function.
    auto now_s = [&clock, start] { return std::chrono::duration<double>(clock.mono() - start).count(); };
    live::LiveDesk desk;
    desk.foreground_pid = [] { return desktop::foreground_process(); };
    desk.notification_state = [] { return desktop::user_notification_state(); };
    desk.driver_count = [] { return desktop::loaded_driver_count(); };
    desk.default_icon = []() -> std::optional<live::RgbaImage> {
        auto p = desktop::program_icon_pixels();
        if (!p) return std::nullopt;
        return live::RgbaImage{p->width, p->height, std::move(p->rgba)};
    };
    desk.set_tray = [now_s](std::string_view tooltip, const live::RgbaImage*) {
        fmt::print("t={:8.1f}s  bandeja: {}\n", now_s(), tooltip);
        return true;
    };
    desk.notify = [now_s](std::string_view title, std::string_view body) {
        fmt::print("t={:8.1f}s  notificação: {} — {}\n", now_s(), title, body);
    };
    live::LiveJudge stages(shared, desk);
    // The monitor gets the OBS flags through this function, as a copy at each call, so a scenario
    // step that changes `obs` is seen by later calls.
    live::Monitor monitor(shared, **state, stages, [&obs] { return obs; });
    live::VirtualRun run(monitor, shared, clock);

    const std::optional<std::pair<uint32_t, uint32_t>> luid =
        inputs.luid ? std::optional(std::make_pair(inputs.luid->first, inputs.luid->second)) : std::nullopt;
    for (const auto& step : scenario.steps) {
        // The callbacks run later, inside run.run(), so they capture copies of the step or its
        // value, and references only to objects that live until the end of this function.
        const sim::ScenarioStep s = step;
        if (sim::scenario_machine_step(s.kind)) {
            run.at(s.at, [s, luid] {
                if (auto r = sim::scenario_apply(s, luid); !r) fmt::print("[cenário] t={}s: {}\n", s.at, r.error());
            });
        } else if (s.kind == "visible") {
            // The value is converted while scheduling, so a wrong type throws before the first
            // pass. exchange returns the old value, and the sampler is woken only on a real
            // change: "visible" true when already true does nothing.
            run.at(s.at, [&shared, v = s.value.get<bool>()] {
                if (shared.visible.exchange(v) != v) live::sampler_wake(shared);
            });
        } else if (s.kind == "interval") {
            run.at(s.at, [&shared, ms = s.value.get<uint64_t>()] {
                // Clamped as 64 bits before narrowing: 4294967297 cast first would wrap to 1 and
                // end up as the minimum, whereas here it becomes the maximum.
                shared.interval_ms = static_cast<uint32_t>(std::clamp<uint64_t>(ms, live::kMinIntervalMs, live::kMaxIntervalMs));
                live::sampler_wake(shared);
            });
        } else if (s.kind == "sample") {
            run.ask_sample_at(s.at);
        } else if (s.kind == "declaredGames") {
            run.at(s.at, [&shared, v = s.value.get<std::vector<std::string>>()] { live::monitor_names_set(shared, v); });
        } else if (s.kind == "watchOnly") {
            run.at(s.at, [&shared, v = s.value.get<std::vector<std::string>>()] { live::monitor_set_watch_only(shared, v); });
        } else if (s.kind == "obs") {
            // A key left out keeps the current flag: {"streaming": true} changes streaming and
            // leaves connected as it was.
            run.at(s.at, [&obs, v = s.value] {
                obs.connected = v.value("connected", obs.connected);
                obs.streaming = v.value("streaming", obs.streaming);
            });
        } else if (s.kind == "sleep") {
            run.sleep_at(s.at, s.value.get<double>());
        } else if (s.kind == "stop") {
            run.at(s.at, [&shared] {
                shared.stop = true;
                live::sampler_wake(shared);
            });
        }
    }

    if (!scenario.description.empty()) fmt::print("cenário: {}\n", scenario.description);
    uint64_t full = 0;
    // The callback gets the report of each pass. A stopped pass prints its own line and returns
    // early, so it adds nothing to the full tick count.
    run.run(minutes * 60, [&](const live::PassReport& r) {
        if (r.stopped) {
            fmt::print("t={:8.1f}s  monitor parado\n", run.elapsed());
            return;
        }
        full += r.full_tick ? 1 : 0;
        print_pass(r, run.elapsed(), **state, clock.mono());
    });
    // Skips a report only when it has both too little data for a class and severity zero; either
    // one alone is still printed.
    for (const auto& rep : stages.leak_reports())
        if (rep.leak_class != live::kInsufficient || rep.severity != 0)
            fmt::print("crescimento de memória: {} {} (pid {}): {:.0f} MB, {:+.1f} MB/h, tau {:.2f}, classe {}, {}\n",
                       rep.rule_id, rep.name ? *rep.name : "", rep.pid, rep.private_mb, rep.slope_mb_h, rep.tau,
                       rep.leak_class == live::kLeak    ? "vazamento"
                       : rep.leak_class == live::kCache ? "cache"
                                                        : "indeterminada",
                       live::severity_name(rep.severity));
    for (const auto& al : stages.alerts())
        fmt::print("alerta ativo: {} {} valor {:.3f}{}\n", al.rule_id, live::severity_name(al.severity), al.value,
                   al.name ? " (" + *al.name + ")" : std::string());
    // Written after the run, so it holds the final state. The explicit flush brings a write error
    // out while it can still be reported; in that case the totals below are not printed.
    if (auto file = a.option("documento")) {
        std::string doc;
        stages.write_document(**state, doc);
        std::ofstream out(*file, std::ios::binary | std::ios::trunc);
        out << doc;
        if (!out.flush()) return fail(fmt::format("não consegui gravar {}", *file));
    }
    size_t answered = 0;
    // An empty entry is a sample that was asked for and not delivered by the end of the run.
    for (const auto& s : run.samples()) answered += s ? 1 : 0;
    fmt::print("{} passagens, {} ticks completos, {} leituras da tabela de processos, {} de {} amostras entregues\n",
               run.passes(), full, (*state)->table_reads, answered, run.samples().size());
    // Checked last, so the passes and totals that help explain the loop are already printed when
    // the command fails.
    if (run.busy_loop()) return fail("o monitor repetiu passagens sem deixar o tempo passar");
    return 0;
}

Registrar live_cmd({"live",
                    "live run MINUTOS [--scenario ARQUIVO] [--documento ARQUIVO] o monitor ao vivo em tempo virtual; "
                    "imprime cada passagem, os alertas e o crescimento de memória, e grava o último live:snapshot",
                    true, {"scenario", "documento"}, live_run});

}  // namespace

}  // namespace zt::dev
