#include "app/session/auto_mode.h"

#include <algorithm>
#include <array>

#include "agent/live/watch_only.h"
#include "agent/optimizer/engine/view.h"
#include "agent/processes/scanner.h"
#include "app/session/known_games.h"
#include "common/json.h"
#include "common/text.h"
#include "host/app.h"

namespace zt::app {

namespace {

constexpr std::array<std::string_view, 7> kAntiCheat{
    "EasyAntiCheat.exe", "EasyAntiCheat_EOS.exe", "BEService.exe", "BEService_x64.exe",
    "EAAntiCheat.GameService.exe", "FiveM*.exe", "RedM*.exe",
};
constexpr std::string_view kFiveMSetup = "FiveM*Setup*.exe";

bool is_ours(const std::optional<std::string>& active) {
    return active && (*active == "competitivo" || *active == "jogo-live");
}

bool is_turbo(const std::optional<std::string>& active) {
    return is_ours(active) || (active && *active == "dia-a-dia");
}

double seconds_between(clk::MonoTime from, clk::MonoTime to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

TurboStep auto_turbo_step(AutoTurboState& s, bool enabled, bool game, const std::optional<std::string>& active,
                          std::string_view mode, double now, bool paused) {
    if (paused) {
        if (game) {
            s.since.reset();
        } else {
            s.blocked = false;
            if (!enabled) s.since.reset();
            else if (s.on_by_auto && !s.since) s.since = now;
        }
        return TurboStep::Keep;
    }
    // Only the very profile the automatic mode switched on is its own.
    const bool ours = is_ours(active) && s.profile == active;
    if (s.on_by_auto && !ours) {
        // Someone switched the automatic mode's profile off, or replaced it.
        s.on_by_auto = false;
        s.profile.reset();
        s.since.reset();
        if (game) s.blocked = true;
    }
    if (game) {
        s.since.reset();
        if (enabled && !active && !s.blocked) {
            s.on_by_auto = true;
            s.profile = std::string(mode);
            return TurboStep::On;
        }
        return TurboStep::Keep;
    }
    s.blocked = false;
    if (!enabled) {
        s.since.reset();
        return TurboStep::Keep;
    }
    if (ours && s.on_by_auto) {
        if (!s.since) {
            s.since = now;
            return TurboStep::Keep;
        }
        if (now - *s.since >= kAutoOffDelay) {
            s.on_by_auto = false;
            s.profile.reset();
            s.since.reset();
            return TurboStep::Off;
        }
    }
    return TurboStep::Keep;
}

bool wildcard_match(std::string_view pattern, std::string_view name) {
    // The parts between stars: the first must begin the name, the last end it, the others are
    // found left to right (the earliest place is always the best for what follows).
    const std::string p = text::ascii_lower(pattern);
    const std::string n = text::ascii_lower(name);
    const size_t first_star = p.find('*');
    if (first_star == std::string::npos) return p == n;
    const size_t last_star = p.rfind('*');
    const std::string_view head = std::string_view(p).substr(0, first_star);
    const std::string_view tail = std::string_view(p).substr(last_star + 1);
    if (n.size() < head.size() + tail.size()) return false;
    if (std::string_view(n).substr(0, head.size()) != head) return false;
    if (std::string_view(n).substr(n.size() - tail.size()) != tail) return false;
    size_t at = head.size();
    const size_t end = n.size() - tail.size();
    size_t i = first_star + 1;
    while (i <= last_star) {
        const size_t next = p.find('*', i);
        const std::string_view part = std::string_view(p).substr(i, next - i);
        if (!part.empty()) {
            const size_t found = std::string_view(n).substr(0, end).find(part, at);
            if (found == std::string::npos) return false;
            at = found + part.size();
        }
        i = next + 1;
    }
    return true;
}

std::optional<std::string_view> anti_cheat_match(std::string_view name) {
    if (name.empty()) return std::nullopt;
    for (std::string_view p : kAntiCheat)
        if (wildcard_match(p, name)) return p;
    return std::nullopt;
}

bool is_game_process(std::string_view name, const std::vector<std::string>& watch_only) {
    if (is_known_game(name)) return true;
    for (const auto& p : watch_only)
        if (wildcard_match(p, name)) return true;
    return anti_cheat_match(name) && !wildcard_match(kFiveMSetup, name);
}

std::string auto_status_json(const AutoStatus& s) {
    json::Json j = json::Json::object();
    j["enabled"] = s.enabled;
    j["game"] = s.game;
    j["turboOn"] = s.turbo_on;
    j["mode"] = s.mode;
    j["byAuto"] = s.by_auto;
    j["lastError"] = s.last_error ? json::Json(*s.last_error) : json::Json(nullptr);
    j["escolhido"] = s.escolhido;
    return json::dump(j);
}

AutoSources auto_sources() {
    auto scanner = std::make_shared<processes::ProcessScanner>(processes::proc_scanner_new());
    AutoSources s;
    s.scan = [scanner]() -> std::optional<std::vector<std::string>> {
        if (!processes::proc_scan(*scanner)) return std::nullopt;
        std::vector<const processes::ProcessRecord*> recs;
        recs.reserve(scanner->table().size());
        for (const auto& [pid, r] : scanner->table()) recs.push_back(&r);
        std::sort(recs.begin(), recs.end(), [](auto* a, auto* b) { return a->pid < b->pid; });
        std::vector<std::string> names;
        names.reserve(recs.size());
        for (const auto* r : recs) names.push_back(r->image());
        return names;
    };
    s.watch_only = live::watch_only_load;
    return s;
}

AutoLoop::AutoLoop(host::App& app, EngineRequest engine, AutoSources sources)
    : app_(app), engine_(std::move(engine)), sources_(std::move(sources)), start_(clk::mono()) {}

void AutoLoop::begin() {
    watch_only_ = sources_.watch_only();
    watch_read_at_ = clk::mono();
    // A "pc-padrao" left active (by an earlier run) is switched off before the first cycle.
    auto v = engine_(opt::EngineCommand::perfil_ativo());
    if (v && v->active_profile && *v->active_profile == "pc-padrao") (void)desligar_perfil(engine_);
}

void AutoLoop::cycle() {
    auto a = app_.try_state<Auto>();
    if (!a) return;
    // An update's installer has the engine (it was wound down for it, and comes back with the
    // profile it had): nothing is switched, nor given up, meanwhile.
    if (auto p = app_.try_state<Pendente>(); p && p->motor_com_o_instalador.load()) return;
    if (clk::mono() - watch_read_at_ > kWatchOnlyRefresh) {
        watch_only_ = sources_.watch_only();
        watch_read_at_ = clk::mono();
    }
    const auto procs = sources_.scan();
    if (!procs) return;

    std::string game;
    bool obs = false;
    for (const auto& name : *procs) {
        if (game.empty() && is_game_process(name, watch_only_)) game = name;
        obs = obs || (name.size() == 9 && text::iequals_ascii(name, "obs64.exe"));
    }
    const bool game_found = !game.empty();

    const bool enabled = a->enabled.load();
    // A measurement run's pause: the run holds the profiles until it lets go (or the deadline passes).
    bool paused = false;
    {
        std::lock_guard l(a->pause_m);
        if (a->pause_until) {
            if (*a->pause_until > clk::mono()) paused = true;
            else a->pause_until.reset();
        }
    }
    const bool changed = a->changed.exchange(false);

    bool asked = false;
    if (game_found || changed || turbo_.on_by_auto) {
        // Only what is active: never the whole view, which grows with the processes.
        auto v = engine_(opt::EngineCommand::perfil_ativo());
        last_active_ = v ? v->active_profile : std::nullopt;
        asked = static_cast<bool>(v);
    }
    if (asked && game_found && changed && is_ours(last_active_)) {
        // A measurement run that ended during the game left a Turbo mode on: it is ours now.
        turbo_.on_by_auto = true;
        turbo_.profile = last_active_;
        turbo_.blocked = false;
        turbo_.since.reset();
    }

    std::optional<std::string> modo;
    {
        std::lock_guard l(a->modo_m);
        modo = a->modo;
    }
    const std::string mode = modo ? *modo : obs ? "jogo-live" : "competitivo";
    const double now = seconds_between(start_, clk::mono());

    std::optional<std::string> last_error;
    switch (auto_turbo_step(turbo_, enabled, game_found, last_active_, mode, now, paused)) {
        case TurboStep::On:
            if (auto r = ativar_perfil(engine_, mode); r) {
                last_active_ = mode;
            } else {
                last_error = r.error();
                turbo_.on_by_auto = false;
                turbo_.profile.reset();
                turbo_.blocked = true;
            }
            break;
        case TurboStep::Off:
            if (auto v = desligar_perfil(engine_); v) last_active_ = v->active_profile;
            else last_error = v.error();
            break;
        case TurboStep::Keep: break;
    }

    AutoStatus st;
    st.enabled = a->enabled.load();
    st.game = game;
    st.turbo_on = is_turbo(last_active_);
    st.mode = st.turbo_on ? *last_active_ : "";
    st.by_auto = turbo_.on_by_auto;
    st.last_error = last_error;
    {
        std::lock_guard l(a->modo_m);
        st.escolhido = a->modo.value_or("");
    }
    bool publish = false;
    {
        std::lock_guard l(a->status_m);
        publish = a->status.game != st.game || a->status.mode != st.mode || a->status.last_error || st.last_error;
        a->status = st;
    }
    if (publish) app_.emit_raw(kAutoEvent, auto_status_json(st));
}

void auto_thread(opt::EngineSender engine, host::App& app, const StopSignal& stop) {
    AutoLoop loop(app, engine_request(engine), auto_sources());
    loop.begin();
    while (stop.pause_for(kAutoCycle)) loop.cycle();
}

}  // namespace zt::app
