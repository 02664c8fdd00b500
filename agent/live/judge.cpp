#include "agent/live/judge.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include <fmt/format.h>

#include "agent/guards/guard_lists.h"
#include "agent/live/game_match.h"
#include "common/text.h"

namespace zt::live {

namespace {

constexpr std::string_view kCommit = "R-MEM-COMMIT";
constexpr std::string_view kPressure = "R-MEM-REAL-PRESSURE";
constexpr std::string_view kPaging = "R-MEM-PAGING";
constexpr std::string_view kGpuSat = "R-GPU-3D-SAT";
constexpr std::string_view kDwm = "R-DWM-HP3D";
constexpr std::string_view kVramSat = "R-VRAM-SAT";
constexpr std::string_view kVramGame = "R-VRAM-SAT-GAME";
constexpr std::string_view kObsRender = "R-OBS-RENDER-LAG";
constexpr std::string_view kObsEncode = "R-OBS-ENCODE-LAG";
constexpr std::string_view kObsNet = "R-OBS-NET-DROP";
constexpr std::string_view kObsElev = "R-OBS-NOT-ELEVATED";

constexpr std::string_view kGameLabels[] = {"", "jogo declarado (perfil)", "jogo declarado (só observar)",
                                            "processo 3D dominante (inferido)"};
constexpr size_t kPointsRequired = 30;
constexpr size_t kBuckets = 36;
constexpr size_t kMaxPoints = 40;
constexpr size_t kMaxReports = 64;
constexpr double kGiB = 1073741824.0;

// Keys that order floats by their total order as plain integers.
int64_t total_key(double v) {
    const int64_t i = std::bit_cast<int64_t>(v);
    return i ^ static_cast<int64_t>(static_cast<uint64_t>(i >> 63) >> 1);
}
int32_t total_key(float v) {
    const int32_t i = std::bit_cast<int32_t>(v);
    return i ^ static_cast<int32_t>(static_cast<uint32_t>(i >> 31) >> 1);
}

float mbf(double bytes) { return static_cast<float>(bytes / kMb); }

const std::shared_ptr<const std::string>& pool_name(uint8_t kind) {
    static const auto np = std::make_shared<const std::string>("[kernel] pool não paginado");
    static const auto p = std::make_shared<const std::string>("[kernel] pool paginado");
    return kind == 3 ? np : p;
}

bool gpu_available(const MonitorState& st) { return st.counters.gpu() && st.counters.available(Ctr::GpuEngine); }

}  // namespace

const std::array<LeakKind, 5> kLeakKinds = {{
    {"R-LEAK-DWM", 21600, 600, 20, 500, 1024},
    {"R-LEAK-BROWSER-PID", 21600, 600, 50, 1500, 3072},
    {"R-LEAK-WATCH", 10800, 300, 250, 0, 0},
    {"R-POOL-LEAK-NP", 21600, 600, 10, 512, 2048},
    {"R-POOL-LEAK-P", 21600, 600, 20, 1024, 4096},
}};

// ---------------------------------------------------------------------------------------------
// Statistics

double median_f64(double* v, size_t n) {
    if (n == 0) return 0;
    auto less = [](double a, double b) { return total_key(a) < total_key(b); };
    const size_t k = n / 2;
    std::nth_element(v, v + k, v + n, less);
    if (n % 2 == 1) return v[k];
    const double lower = *std::max_element(v, v + k, less);
    return (v[k] + lower) / 2;
}

double theil_sen_slope(const double* xs, const double* ys, size_t n, double* scratch) {
    size_t m = 0;
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j) {
            const double dx = xs[j] - xs[i];
            if (dx > 0) scratch[m++] = (ys[j] - ys[i]) / dx;
        }
    return m == 0 ? 0 : median_f64(scratch, m);
}

double kendall_tau(const double* ys, size_t n) {
    if (n < 2) return 0;
    int64_t s = 0;
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j) s += (ys[j] > ys[i]) - (ys[j] < ys[i]);
    return static_cast<double>(s) / (static_cast<double>(n) * static_cast<double>(n - 1) / 2);
}

// ---------------------------------------------------------------------------------------------
// Small state

void HoldTimer::update(bool condition, double now) {
    if (condition) {
        if (!since) since = now;
        held = std::max(0.0, now - *since);
    } else {
        clear();
    }
}

void LeakTracker::push(double t, double mb) {
    samples[(head + count) % kRing] = {t, mb};
    if (count == kRing)
        head = (head + 1) % kRing;
    else
        ++count;
    size_mb = mb;
}

void CounterRing::push(double t, uint64_t skipped, uint64_t total) {
    if (len_ > 0) {
        const E& last = e_[(head_ + len_ - 1) % kCapacity];
        if (t < last.t || skipped < last.s || total < last.n) clear();
    }
    e_[(head_ + len_) % kCapacity] = {t, skipped, total};
    if (len_ == kCapacity)
        head_ = (head_ + 1) % kCapacity;
    else
        ++len_;
}

std::optional<std::pair<uint64_t, uint64_t>> CounterRing::growth(double now, double window) const {
    if (len_ == 0) return std::nullopt;
    const E& newest = e_[(head_ + len_ - 1) % kCapacity];
    const E* base = nullptr;
    for (size_t i = len_; i-- > 0;) {
        const E& e = e_[(head_ + i) % kCapacity];
        if (e.t <= now - window) {
            base = &e;
            break;
        }
    }
    if (!base) {
        const E& oldest = e_[head_];
        if (!(now - oldest.t >= window * 0.9)) return std::nullopt;
        base = &oldest;
    }
    return std::make_pair(newest.s > base->s ? newest.s - base->s : 0, newest.n > base->n ? newest.n - base->n : 0);
}

std::optional<double> CounterRing::ratio(double now) const {
    const auto g = growth(now);
    if (!g) return std::nullopt;
    if (g->second == 0) return 0.0;
    return static_cast<double>(g->first) / static_cast<double>(g->second);
}

// ---------------------------------------------------------------------------------------------
// Tray and notification texts

std::string_view tray_tooltip(uint8_t level) {
    if (level == 3) return "Zantor: alerta crítico — abra o Ao Vivo";
    if (level == 2) return "Zantor: aviso ativo — abra o Ao Vivo";
    return "Zantor";
}

void tray_badge(RgbaImage& icon, uint8_t level) {
    if (level != 2 && level != 3) return;
    const uint32_t w = icon.width, h = icon.height;
    if (w == 0 || h == 0 || icon.pixels.size() / 4 / w < h) return;
    const uint8_t rgb[3] = {static_cast<uint8_t>(level == 3 ? 239 : 245), static_cast<uint8_t>(level == 3 ? 68 : 158),
                            static_cast<uint8_t>(level == 3 ? 68 : 11)};
    const float r = 0.24f * static_cast<float>(std::min(w, h));
    const float cx = static_cast<float>(w) - r - 1, cy = static_cast<float>(h) - r - 1;
    const float outer = r + std::max(0.22f * r, 1.0f);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const float dx = static_cast<float>(x) + 0.5f - cx, dy = static_cast<float>(y) + 0.5f - cy;
            const float d = std::sqrt(dx * dx + dy * dy);
            uint8_t* p = &icon.pixels[(static_cast<size_t>(y) * w + x) * 4];
            if (d <= r) {
                p[0] = rgb[0], p[1] = rgb[1], p[2] = rgb[2], p[3] = 255;
            } else if (d <= outer) {
                p[0] = p[1] = p[2] = p[3] = 255;
            }
        }
}

NotificationText notification_text(const LiveAlert& a) {
    const std::string suffix = a.name ? " (" + *a.name + ")" : std::string();
    auto pct0 = [&] { return fmt::format("{:.0f}", a.value * 100); };
    auto v0 = [&] { return fmt::format("{:.0f}", a.value); };
    auto pct2 = [&] { return fmt::format("{:.2f}", a.value * 100); };
    const std::string_view id = a.rule_id;
    if (id == kVramSat)
        return {"VRAM saturada durante a live", fmt::format("VRAM em {}% com transbordo ou perda de frames no OBS.", pct0())};
    if (id == kVramGame)
        return {"VRAM do jogo transbordando para a RAM",
                fmt::format("VRAM em {}% e memória compartilhada subindo{}. Reduza texturas ou resolução no jogo, ou "
                            "feche apps que usam a GPU.",
                            pct0(), suffix)};
    if (id == kCommit) return {"Memória comprometida no limite", fmt::format("Commit em {}% da média de 10 min.", pct0())};
    if (id == kPaging)
        return {"Jogo esperando o disco (paginação real)",
                fmt::format("{} leituras/s com escrita no pagefile. Feche programas pesados ou reduza texturas.", v0())};
    if (id == kPressure)
        return {"Falta de RAM de verdade",
                fmt::format("Em espera e Livre quase zerados e {} leituras do disco por falta de página por segundo. "
                            "Feche programas pesados; esvaziar a RAM pioraria.",
                            v0())};
    if (id == "R-LEAK-WATCH")
        return {"Jogo crescendo sem parar",
                fmt::format("O jogo cresce {} MB/h{}. Feche e abra de novo numa pausa para devolver a memória.", v0(),
                            suffix)};
    if (id == kGpuSat) return {"GPU saturada com perda de frames no OBS", fmt::format("GPU 3D em {}%.", v0())};
    if (id == kObsRender) return {"OBS perdendo frames na renderização", fmt::format("{}% em 60 s.", pct2())};
    if (id == kObsEncode) return {"OBS perdendo frames no encoder", fmt::format("{}% em 60 s.", pct2())};
    if (id == kObsNet) return {"OBS perdendo frames na rede", fmt::format("{}% em 60 s.", pct2())};
    return {"Alerta do Zantor", fmt::format("{}{}", id, suffix)};
}

// ---------------------------------------------------------------------------------------------

LiveJudge::LiveJudge(MonitorShared& shared, LiveDesk desk) : shared_(shared), desk_(std::move(desk)) {
    for (auto& t : tops_) t.reserve(20);
    keys_.reserve(4096);
    bucket_scratch_.resize(LeakTracker::kRing);
    xs_.resize(kMaxPoints);
    ys_.resize(kMaxPoints);
    slopes_.resize(kMaxPoints * (kMaxPoints - 1) / 2);
    reports_.reserve(kMaxReports + 1);
    ended_.reserve(256);
    alerts_.reserve(96);
    notify_list_.reserve(96);
    send_.reserve(4);
    doc_.reserve(64 * 1024);
}

const RuleState& LiveJudge::rule(std::string_view id) const {
    if (id == kPressure) return pressure_;
    if (id == kPaging) return paging_;
    if (id == kGpuSat) return gpu3d_;
    if (id == kDwm) return dwm_;
    if (id == kVramSat) return vram_sat_;
    if (id == kVramGame) return vram_game_;
    if (id == kObsRender) return obs_render_;
    if (id == kObsEncode) return obs_encode_;
    if (id == kObsNet) return obs_net_;
    return obs_elev_;
}

void LiveJudge::clear_histories() {
    // What was measured before a sleep says nothing of the machine after it: every window, hold,
    // counter ring, baseline and 3D candidate starts again, so no mean and no alert comes back
    // until the windows have filled anew. The growth trends have a sleep check of their own; the
    // episode and last-alert memories are not histories and stay.
    for (MetricHistory* h : {&dwm_ring_, &gpu_ring_, &vram_ring_, &congestion_ring_, &standby_, &free_, &reads_,
                             &writes_, &inuse_frac_, &standby_frac_})
        h->clear();
    render_.clear();
    encode_.clear();
    net_.clear();
    render_ratio_.reset();
    shared_buckets_.clear();
    pf_buckets_.clear();
    for (HoldTimer* t : {&gpu_hold_, &vram_hold_, &pressure_hold_, &paging_hold_}) t->clear();
    for (Slot3d& s : slots_) {
        s.pid.reset();
        s.ring.clear();
    }
}

// ---------------------------------------------------------------------------------------------
// Process rows and the game in play

void LiveJudge::top_processes(MonitorState& st, int kind) {
    auto& list = tops_[static_cast<size_t>(kind)];
    list.clear();
    if (kind == 2 && !gpu_available(st)) return;
    keys_.clear();
    for (const auto& [pid, p] : st.scanner.table()) {
        float key = kind == 0 ? p.cpu_share : kind == 1 ? static_cast<float>(p.private_bytes) : p.gpu_pct;
        if (kind == 2 && !(key > 0)) continue;
        keys_.emplace_back(key, pid);
    }
    const size_t n = std::min<size_t>(std::max<uint32_t>(st.inputs.top_n, 1), keys_.size());
    auto greater = [](const std::pair<float, uint32_t>& a, const std::pair<float, uint32_t>& b) {
        return total_key(a.first) > total_key(b.first);
    };
    if (n < keys_.size()) std::nth_element(keys_.begin(), keys_.begin() + static_cast<long>(n), keys_.end(), greater);
    for (size_t i = 1; i < n; ++i)  // insertion sort of the chosen few
        for (size_t j = i; j > 0 && greater(keys_[j], keys_[j - 1]); --j) std::swap(keys_[j], keys_[j - 1]);
    for (size_t i = 0; i < n; ++i) {
        const opt::ProcessRecord* p = st.scanner.find(keys_[i].second);
        if (!p) continue;
        ProcessRow r;
        r.name = p->name;
        if (auto it = trackers_.find(p->pid); it != trackers_.end() && it->second->severity != 0) {
            const LeakTracker& t = *it->second;
            r.mark_rule = kLeakKinds[t.kind].rule_id;
            r.mark_slope = t.leak_class == kNoVerdict ? 0.0f : static_cast<float>(t.slope);
            r.mark_severity = t.severity;
        }
        r.pid = p->pid;
        r.cpu_pct = p->cpu_share;
        r.private_mb = mbf(static_cast<double>(p->private_bytes));
        r.working_set_mb = mbf(static_cast<double>(p->working_set));
        r.gpu_pct = p->gpu_pct;
        r.vram_dedicated_mb = mbf(static_cast<double>(p->vram_dedicated));
        r.handles = p->handles;
        r.threads = p->threads;
        r.group = static_cast<uint8_t>(p->group);
        r.engine = p->gpu_engine;
        list.push_back(std::move(r));
    }
}

void LiveJudge::choose_game(MonitorState& st, double now) {
    const auto& table = st.scanner.table();
    // 3D candidates of this tick: the four largest.
    std::array<std::pair<uint32_t, float>, 4> cand{};
    size_t nc = 0;
    for (const auto& [pid, p] : table) {
        if (!(p.gpu_3d > 0)) continue;
        if (is_not_game_process(p.image(), st.own_image)) continue;
        if (nc < 4) {
            cand[nc++] = {pid, p.gpu_3d};
        } else {
            size_t low = 0;
            for (size_t i = 1; i < 4; ++i)
                if (cand[i].second < cand[low].second) low = i;
            if (p.gpu_3d > cand[low].second) cand[low] = {pid, p.gpu_3d};
        }
    }
    if (table.empty()) {
        for (auto& s : slots_) {
            s.pid.reset();
            s.ring.clear();
        }
    }
    for (auto& s : slots_) {
        if (!s.pid) continue;
        const opt::ProcessRecord* p = st.scanner.find(*s.pid);
        if (p) {
            s.ring.push(now, std::clamp<double>(p->gpu_3d, 0, 100));
        } else {
            s.pid.reset();
            s.ring.clear();
        }
    }
    for (size_t c = 0; c < nc; ++c) {
        const auto [pid, use] = cand[c];
        bool held = false;
        for (auto& s : slots_) held = held || (s.pid && *s.pid == pid);
        if (held) continue;
        Slot3d* target = nullptr;
        for (auto& s : slots_)
            if (!s.pid) {
                target = &s;
                break;
            }
        if (!target) {
            Slot3d* low = &slots_[0];
            for (auto& s : slots_)
                if (s.ring.value_at(s.ring.size() - 1) < low->ring.value_at(low->ring.size() - 1)) low = &s;
            if (low->ring.value_at(low->ring.size() - 1) < use) target = low;
        }
        if (!target) continue;
        target->pid = pid;
        target->ring.clear();
        target->ring.push(now, std::clamp<double>(use, 0, 100));
    }
    std::optional<uint32_t> leader;
    double lead = 0;
    for (auto& s : slots_) {
        if (!s.pid) continue;
        const WindowMean m = window_mean(s.ring, now, 60);
        if (!m.valid) continue;
        if (!leader || m.mean > lead || (m.mean == lead && *s.pid < *leader)) {
            leader = s.pid;
            lead = m.mean;
        }
    }
    const bool dominates = leader && lead >= 25;

    uint8_t source = 0;
    uint32_t pid = 0;
    if (!table.empty()) {
        for (const auto& [p, r] : table) {
            bool named = false;
            for (const auto& d : st.declared.items)
                if (text::iequals_ascii(r.image(), d)) named = true;
            if (named) {
                source = guards::is_anticheat_image(r.image()) ? 2 : 1;
                pid = p;
                break;
            }
        }
        if (source == 0)
            for (const auto& [p, r] : table) {
                bool matched = false;
                for (const auto& w : st.watch_only.items)
                    if (glob_match(w, r.image())) matched = true;
                if (matched) {
                    source = 2;
                    pid = p;
                    break;
                }
            }
    }
    if (source == 0 && dominates) {
        source = 3;
        pid = *leader;
    }
    game_present_ = source != 0;
    game_pid_ = pid;
    game_name_.reset();
    if (game_present_)
        if (const opt::ProcessRecord* p = st.scanner.find(pid)) game_name_ = p->name;
    rules_.game_present = game_present_;
    rules_.game_source = source;
    rules_.game_label = kGameLabels[source];
    rules_.game_pid = pid;
    rules_.game_name = game_name_;
}

// ---------------------------------------------------------------------------------------------
// Rules

void LiveJudge::obs_rules(MonitorState&, double now, const std::optional<ObsReading>& obs) {
    obs_available_ = obs.has_value();
    if (!obs) {
        if (obs_was_available_) {
            render_.clear();
            encode_.clear();
            net_.clear();
            congestion_ring_.clear();
            prev_streaming_ = false;
        }
        obs_was_available_ = false;
        render_ratio_.reset();
        obs_render_ = obs_encode_ = obs_net_ = obs_elev_ = RuleState{};
        rules_.obs_connected = rules_.obs_streaming = false;
        rules_.obs_render_rate = rules_.obs_encode_rate = rules_.obs_net_rate = -1.0f;
        return;
    }
    obs_was_available_ = true;
    obs_streaming_last_ = obs->streaming;
    obs_reconnecting_last_ = obs->reconnecting;
    obs_elevated_last_ = obs->elevated;
    if (obs->scene_changed) render_quiet_until_ = now + 10;
    const bool render_quiet = now < render_quiet_until_;
    if (render_quiet) render_.clear();
    if (obs->streaming && !prev_streaming_) {
        stream_quiet_until_ = now + 15;
        encode_.clear();
        net_.clear();
        congestion_ring_.clear();
    }
    const bool stream_quiet = now < stream_quiet_until_;
    if (stream_quiet) encode_.clear();
    render_.push(now, obs->render_skipped, obs->render_total);
    encode_.push(now, obs->encode_skipped, obs->encode_total);
    if (obs->streaming) {
        net_.push(now, obs->net_skipped, obs->net_total);
        congestion_ring_.push(now, std::clamp(obs->congestion, 0.0, 1.0));
    }
    prev_streaming_ = obs->streaming;

    auto lag_level = [](double r) -> uint8_t { return r > 0.005 ? 3 : r > 0.001 ? 2 : 0; };
    render_ratio_ = render_quiet ? std::nullopt : render_.ratio(now);
    obs_render_ = {};
    if (render_quiet) {
        obs_render_.ctx = 0x20;
    } else if (render_ratio_) {
        obs_render_.value = *render_ratio_;
        obs_render_.level = lag_level(*render_ratio_);
    }
    if (obs_render_.level) last_gpu_or_render_loss_ = now;

    obs_encode_ = {};
    obs_encode_.ctx = (obs->streaming ? 0 : 0x02) | (stream_quiet ? 0x20 : 0);
    const auto enc = encode_.ratio(now);
    if (!stream_quiet && enc) {
        obs_encode_.value = *enc;
        obs_encode_.level = lag_level(*enc);
    }

    obs_net_ = {};
    std::optional<double> netr;
    if (!obs->streaming) {
        obs_net_.ctx = 0x02;
    } else {
        netr = net_.ratio(now);
        if (netr) obs_net_.value = *netr;
        if (obs->reconnecting) {
            obs_net_.level = 3;
            obs_net_.ctx = 0x40;
        } else if (netr) {
            obs_net_.level = *netr > 0.05 ? 3 : *netr > 0.01 ? 2 : 0;
        }
        const WindowMean cm = window_mean(congestion_ring_, now, 60);
        if (cm.valid && cm.mean >= 0.5) {
            obs_net_.ctx |= 0x80;
            obs_net_.level = obs_net_.level == 3 ? 3 : 2;
        }
    }
    rules_.obs_connected = true;
    rules_.obs_streaming = obs->streaming;
    rules_.obs_render_rate = render_ratio_ ? static_cast<float>(*render_ratio_) : -1.0f;
    rules_.obs_encode_rate = !stream_quiet && enc ? static_cast<float>(*enc) : -1.0f;
    rules_.obs_net_rate = obs->streaming && netr ? static_cast<float>(*netr) : -1.0f;
}

void LiveJudge::memory_rules(MonitorState& st, double now) {
    SystemFigures& f = st.figures;
    if (!f.mem_counters) return;  // frozen
    const double T = st.phys_total_bytes;
    if (!(T > 0)) {
        pressure_hold_.clear();
        paging_hold_.clear();
        pressure_ = paging_ = RuleState{};
        f.mem_pressure_held_s = 0;
        f.mem_pressure_ctx = 0;
        f.paging_kind = 0;
        f.mem_cache_healthy = false;
        f.pages_output_avg = -1.0f;
        f.pf_rise_pp = -1.0f;
        f.mem_paging_held_s = 0;
        return;
    }
    const double standby = std::max(0.0, static_cast<double>(f.mem_standby_mb) * kMb);
    const double free_b = std::max(0.0, static_cast<double>(f.mem_free_mb) * kMb);
    standby_.push(now, standby);
    free_.push(now, free_b);
    reads_.push(now, std::max(0.0f, f.pages_input_s));
    writes_.push(now, std::max(0.0f, f.pages_output_s));
    const bool pf_valid = f.pf_usage_pct >= 0;
    if (pf_valid) bucket_min_push(pf_buckets_, now, f.pf_usage_pct);
    inuse_frac_.push(now, std::max(0.0, T - st.phys_avail_bytes - static_cast<double>(f.mem_modified_mb) * kMb) / T);
    standby_frac_.push(now, standby / T);

    const WindowMean S = window_mean(standby_, now, 60), F = window_mean(free_, now, 60),
                     R = window_mean(reads_, now, 60), W = window_mean(writes_, now, 60);
    const auto base = bucket_baseline(pf_buckets_);
    const bool p_valid = pf_valid && base.has_value();
    const double P = p_valid ? std::max(0.0, f.pf_usage_pct - *base) : 0;

    uint8_t kind = 0;
    uint32_t pb = 0;
    if (R.valid && W.valid && R.mean >= 200) {
        const bool rise = p_valid && P >= 1.999999999;
        if (W.mean >= 100) {
            kind = 2;
            pb = 0x4000 | (rise ? 0x8000 : 0);
        } else {
            kind = static_cast<uint8_t>(1 + (rise ? 1 : 0));
            pb = rise ? 0x8000 : 0;
        }
    }
    if (desk_.foreground_pid)
        if (const auto fg = desk_.foreground_pid(); fg && *fg != 0)
            if (const opt::ProcessRecord* p = st.scanner.find(*fg)) {
                const double age = std::max(
                    0.0, (static_cast<double>(clk::filetime_now()) - static_cast<double>(p->create_time)) * 1e-7);
                if (age < 120) mem_quiet_until_ = std::max(mem_quiet_until_, now + 120 - age);
            }
    double max_private = 0;
    for (const auto& [pid, p] : st.scanner.table()) max_private = std::max(max_private, static_cast<double>(p.private_bytes));
    const bool a = S.valid && S.mean < std::max(0.05 * T, kGiB);
    const bool b = max_private >= 0.5 * T;
    const bool cond = kind == 2 && F.valid && F.mean < 0.01 * T && (a || b);
    pressure_hold_.update(cond, now);
    uint32_t ctx = pb + (cond && a ? 0x1000 : 0) + (cond && b ? 0x2000 : 0);
    const bool quiet = now < mem_quiet_until_;
    uint8_t level = 0;
    if (now < 600 || quiet) {
        ctx |= 0x20;
    } else if (cond && pressure_hold_.held >= 60) {
        level = st.commit_state != 0 ? 3 : 2;
    }
    const double value = R.valid ? R.mean : 0;
    pressure_ = {value, pressure_hold_.held, ctx, level};

    const bool streaming = obs_available_ && obs_streaming_last_;
    const bool pcond = kind == 2 && (game_present_ || streaming);
    paging_hold_.update(pcond, now);
    paging_ = {value, paging_hold_.held, pb + (quiet ? 0x20u : 0u),
               static_cast<uint8_t>(pcond && paging_hold_.held >= 60 && !quiet ? 2 : 0)};

    const WindowMean iu = window_mean(inuse_frac_, now, 300), sb = window_mean(standby_frac_, now, 300);
    f.mem_cache_healthy = kind != 2 && iu.valid && sb.valid && iu.mean >= 0.75 && sb.mean >= 0.25;
    f.mem_pressure_held_s = static_cast<float>(pressure_hold_.held);
    f.mem_pressure_ctx = ctx;
    f.paging_kind = kind;
    f.mem_paging_held_s = static_cast<float>(paging_hold_.held);
    f.pages_output_avg = W.valid ? static_cast<float>(W.mean) : -1.0f;
    f.pf_rise_pp = p_valid ? static_cast<float>(P) : -1.0f;
}

void LiveJudge::gpu_rules(MonitorState& st, double now) {
    rules_.evaluating = gpu_available(st);
    if (!rules_.evaluating) {
        gpu3d_ = dwm_ = vram_sat_ = vram_game_ = RuleState{};
        gpu_hold_.clear();
        vram_hold_.clear();
        rules_.vram_ratio_avg = rules_.dwm_hp3d_avg = rules_.dwm_hp3d_now = rules_.gpu3d_avg = -1.0f;
        rules_.vram_held_s = rules_.gpu3d_held_s = 0;
        rules_.vram_ctx = 0;
        return;
    }
    auto stale = [&](const MetricHistory& h, double age) { return h.size() > 0 && now - h.time_at(h.size() - 1) > age; };
    if (stale(dwm_ring_, 300)) dwm_ring_.clear();
    if (stale(gpu_ring_, 60)) {
        gpu_ring_.clear();
        gpu_hold_.clear();
    }
    if (stale(vram_ring_, 60)) {
        vram_ring_.clear();
        shared_buckets_.clear();
        vram_hold_.clear();
    }
    const SystemFigures& f = st.figures;

    // GPU saturation.
    gpu_ring_.push(now, std::clamp<double>(f.gpu3d_max_pct, 0, 100));
    const WindowMean g = window_mean(gpu_ring_, now, 60);
    gpu_hold_.update(g.valid && g.mean >= 95, now);
    gpu3d_ = {g.valid ? g.mean : 0, gpu_hold_.held, 0, 0};
    if (g.valid && g.mean >= 95 && gpu_hold_.held >= 30) {
        if (render_ratio_ && *render_ratio_ > 0.001) {
            gpu3d_.level = 3;
            gpu3d_.ctx = 0x10;
        } else {
            gpu3d_.level = 1;
        }
    }
    if (!obs_available_) gpu3d_.ctx |= 0x01;
    if (gpu3d_.level) last_gpu_or_render_loss_ = now;
    rules_.gpu3d_avg = g.valid ? static_cast<float>(g.mean) : -1.0f;
    rules_.gpu3d_held_s = static_cast<float>(gpu_hold_.held);

    // The window manager's high-priority 3D.
    const opt::ProcessRecord* dwm = nullptr;
    for (const auto& [pid, p] : st.scanner.table())
        if (p.group == opt::ImageGroup::Dwm && (!dwm || p.gpu_prio3d > dwm->gpu_prio3d)) dwm = &p;
    if (dwm) {
        dwm_ring_.push(now, std::max(0.0f, dwm->gpu_prio3d));
        dwm_pid_ = dwm->pid;
        dwm_name_ = dwm->name;
    }
    const WindowMean d = window_mean(dwm_ring_, now, 300);
    dwm_ = {d.valid ? d.mean : 0, 0, 0, static_cast<uint8_t>(d.valid && d.mean >= 15 ? 2 : 0)};
    rules_.dwm_hp3d_avg = d.valid ? static_cast<float>(d.mean) : -1.0f;
    rules_.dwm_hp3d_now = dwm ? std::max(0.0f, dwm->gpu_prio3d) : -1.0f;

    // Graphics memory.
    const double size = static_cast<double>(st.inputs.vram_total_bytes);
    if (!(size > 0)) {
        vram_sat_ = vram_game_ = RuleState{};
        vram_hold_.clear();
        rules_.vram_ctx = 0x100;
        rules_.vram_ratio_avg = -1.0f;
        rules_.vram_held_s = 0;
        return;
    }
    vram_ring_.push(now, static_cast<double>(f.vram_dedicated_mb) * kMb / size);
    bucket_min_push(shared_buckets_, now, static_cast<double>(f.vram_shared_mb) * kMb);
    const auto sbase = bucket_baseline(shared_buckets_);
    const bool shared_rising = sbase && shared_buckets_.last_time() &&
                               shared_buckets_.last_value() - *sbase >= 268435456.0;
    const auto rg = render_.growth(now);
    const bool render_rising = rg && rg->first > 0;
    const WindowMean v = window_mean(vram_ring_, now, 60);
    const bool high = v.valid && v.mean >= 0.9;
    vram_hold_.update(high, now);
    const bool streaming = obs_streaming_last_;
    uint32_t ctx = !obs_available_ ? 0x01 : streaming ? 0x00 : 0x02;
    if (!game_present_) ctx |= 0x04;
    if (shared_rising) ctx |= 0x08;
    if (render_rising) ctx |= 0x10;
    const double vmean = v.valid ? v.mean : 0;
    vram_sat_ = {vmean, vram_hold_.held, ctx, 0};
    if (high && streaming && game_present_ && vram_hold_.held >= 60)
        vram_sat_.level = shared_rising || render_rising ? 3 : 2;

    vram_game_ = {vmean, vram_hold_.held, 0, 0};
    const bool firing = high && !streaming && game_present_ && vram_hold_.held >= 60 && shared_rising;
    if (firing) {
        vram_game_misses_ = 0;
        if (vram_game_episode_) {
            vram_game_.level = 2;
        } else if (vram_game_last_ && now >= *vram_game_last_ && now - *vram_game_last_ < 1800) {
            vram_game_.level = 0;
        } else {
            vram_game_last_ = now;
            vram_game_episode_ = true;
            vram_game_.level = 2;
        }
    } else if (vram_game_episode_) {
        if (vram_game_misses_ < 255) ++vram_game_misses_;
        if (vram_game_misses_ >= 2) vram_game_episode_ = false;
    }
    if (vram_game_.level) vram_game_.ctx = 0x08;
    rules_.vram_ratio_avg = v.valid ? static_cast<float>(v.mean) : -1.0f;
    rules_.vram_held_s = static_cast<float>(vram_hold_.held);
    rules_.vram_ctx = ctx;
}

std::optional<uint32_t> LiveJudge::judge_tick(MonitorState& st) {
    const double now = clk::awake_seconds();
    choose_game(st, now);
    std::optional<ObsReading> obs;
    if (desk_.obs) obs = desk_.obs();
    obs_rules(st, now, obs);
    memory_rules(st, now);
    gpu_rules(st, now);
    obs_elev_ = {};
    if (obs_available_ && obs_elevated_last_ && !*obs_elevated_last_ && last_gpu_or_render_loss_ &&
        now - *last_gpu_or_render_loss_ <= 86400)
        obs_elev_.level = 1;
    rules_.background_live = st.background_live;
    if (!game_present_) return std::nullopt;
    return game_pid_;
}

void LiveJudge::alerts_collect(const MonitorState& st) {
    alerts_.clear();
    if (st.commit_state != 0) {
        LiveAlert a;
        a.rule_id = kCommit;
        a.value = st.commit.mean(st.last_read_awake);
        a.severity = st.commit_state;
        alerts_.push_back(std::move(a));
    }
    for (const auto* r : {&pressure_, &paging_})
        if (r->level >= 1 && r->level <= 3) {
            LiveAlert a;
            a.rule_id = r == &pressure_ ? kPressure : kPaging;
            a.value = r->value;
            a.ctx = r->ctx;
            a.severity = static_cast<uint8_t>(r->level + 1);
            alerts_.push_back(std::move(a));
        }
    for (const LeakReport& r : reports_) {
        if (r.severity == 0) continue;
        LiveAlert a;
        a.rule_id = r.rule_id;
        a.value = r.slope_mb_h;
        if (r.pid != kPoolNpPid && r.pid != kPoolPPid) a.pid = r.pid;
        a.name = r.name;
        a.severity = r.severity;
        alerts_.push_back(std::move(a));
    }
    const std::pair<std::string_view, const RuleState*> rest[] = {
        {kVramSat, &vram_sat_},     {kVramGame, &vram_game_},   {kGpuSat, &gpu3d_},  {kDwm, &dwm_},
        {kObsRender, &obs_render_}, {kObsEncode, &obs_encode_}, {kObsNet, &obs_net_}, {kObsElev, &obs_elev_}};
    for (const auto& [id, r] : rest) {
        if (r->level == 0) continue;
        LiveAlert a;
        a.rule_id = id;
        a.value = r->value;
        a.ctx = r->ctx;
        a.severity = static_cast<uint8_t>(r->level + 1);
        if (r == &dwm_) {
            a.pid = dwm_pid_;
            a.name = dwm_name_;
            a.ctx = (st.inputs.mixed_refresh ? 0x200 : 0) | (st.inputs.any_hdr ? 0x400 : 0) | (obs_available_ ? 0x800 : 0);
        } else if (r == &vram_game_ && game_present_) {
            a.pid = game_pid_;
            a.name = game_name_;
        }
        alerts_.push_back(std::move(a));
    }
}

// ---------------------------------------------------------------------------------------------
// Memory-growth trends

LeakTracker& LiveJudge::tracker_for(uint32_t pid, const std::shared_ptr<const std::string>& name, int64_t create_time,
                                    uint8_t kind) {
    auto& slot = trackers_[pid];
    if (!slot || slot->create_time != create_time) {
        if (!slot) slot = std::make_unique<LeakTracker>();
        LeakTracker& t = *slot;
        t.pid = pid;
        t.last_game_alert.reset();
        t.episode = t.misses = 0;
        t.slope = t.tau = t.ratio = 0;
        t.points = 0;
        t.leak_class = kNoVerdict;
        t.name = name;
        t.head = t.count = 0;
        t.create_time = create_time;
        t.size_mb = 0;
        t.kind = kind;
        t.severity = 0;
    }
    return *slot;
}

void LiveJudge::trend_step(MonitorState& st) {
    const double now = clk::awake_seconds();
    const uint64_t wall = clk::filetime_now();
    if (prev_trend_wall_ && prev_trend_awake_) {
        const double wall_s = (static_cast<double>(wall) - static_cast<double>(*prev_trend_wall_)) * 1e-7;
        if (wall_s - (now - *prev_trend_awake_) > 120) suppress_all_until_ = now + 1800;
    }
    prev_trend_wall_ = wall;
    prev_trend_awake_ = now;

    monitor_copy_lists(shared_, st.declared, st.watch_only);
    const auto& table = st.scanner.table();
    for (const auto& [pid, p] : table) {
        uint8_t kind;
        if (p.group == opt::ImageGroup::Browser) kind = 1;
        else if (p.group == opt::ImageGroup::Dwm) kind = 0;
        else {
            bool named = false;
            for (const auto& w : st.watch_only.items) named = named || glob_match(w, p.image());
            for (const auto& d : st.declared.items) named = named || text::iequals_ascii(p.image(), d);
            if (!named) continue;
            kind = 2;
        }
        LeakTracker& t = tracker_for(pid, p.name, p.create_time, kind);
        t.push(now, static_cast<double>(p.private_bytes) / kMb);
    }
    for (auto it = trackers_.begin(); it != trackers_.end();) {
        const LeakTracker& t = *it->second;
        if (t.kind <= 2) {
            const opt::ProcessRecord* p = st.scanner.find(t.pid);
            if (!p || p->create_time != t.create_time) {
                it = trackers_.erase(it);
                continue;
            }
        }
        ++it;
    }
    if (desk_.driver_count)
        if (const auto n = desk_.driver_count(); n && *n > 0) {
            if (drivers_seen_ && *drivers_seen_ != *n) suppress_pool_until_ = now + 3600;
            drivers_seen_ = *n;
        }
    const double pools[2] = {static_cast<double>(st.figures.pool_np_mb) * kMb,
                             static_cast<double>(st.figures.pool_p_mb) * kMb};
    for (int i = 0; i < 2; ++i) {
        if (!(pools[i] > 0) || !std::isfinite(pools[i])) continue;
        const uint8_t kind = static_cast<uint8_t>(3 + i);
        LeakTracker& t = tracker_for(i == 0 ? kPoolNpPid : kPoolPPid, pool_name(kind), 0, kind);
        t.push(now, pools[i] / kMb);
    }
}

void LiveJudge::verdict_for(LeakTracker& t, double now, double wall_s, double phys_mb, bool commit_active,
                            bool pressure) {
    const LeakKind& k = kLeakKinds[t.kind];
    const bool suppressed = now < suppress_all_until_ || (t.kind >= 3 && now < suppress_pool_until_);
    size_t n = 0;
    if (t.count > 0) {
        const double start = t.at(t.count - 1).first - k.window_s;
        size_t i = 0;
        while (i < t.count && t.at(i).first < start) ++i;
        while (i < t.count && n < kMaxPoints) {
            const size_t b = std::min<size_t>(static_cast<size_t>(std::floor((t.at(i).first - start) / k.bucket_s)),
                                              kBuckets - 1);
            size_t m = 0;
            while (i < t.count &&
                   std::min<size_t>(static_cast<size_t>(std::floor((t.at(i).first - start) / k.bucket_s)),
                                    kBuckets - 1) == b)
                bucket_scratch_[m++] = t.at(i++).second;
            xs_[n] = start + k.bucket_s * (static_cast<double>(b) + 0.5);
            ys_[n] = median_f64(bucket_scratch_.data(), m);
            ++n;
        }
    }
    t.points = static_cast<uint16_t>(n);
    if (n < kPointsRequired) {
        t.leak_class = kInsufficient;
        t.slope = t.tau = t.ratio = 0;
    } else {
        t.slope = theil_sen_slope(xs_.data(), ys_.data(), n, slopes_.data()) * 3600;
        t.tau = kendall_tau(ys_.data(), n);
        const size_t h = n / 2;
        const double first = theil_sen_slope(xs_.data(), ys_.data(), h, slopes_.data());
        const double second = theil_sen_slope(xs_.data() + h, ys_.data() + h, n - h, slopes_.data());
        t.ratio = first > 0 ? second / first : second > 0 ? 1 : 0;
        if (t.slope < k.threshold_mb_h) t.leak_class = kIndeterminate;
        else if (t.tau >= 0.6 && t.ratio >= 0.7) t.leak_class = kLeak;
        else if (t.ratio < 0.3) t.leak_class = kCache;
        else t.leak_class = kIndeterminate;
    }
    auto miss = [&] {
        const uint8_t before = t.misses;
        if (t.misses < 255) ++t.misses;
        if (before >= 1) t.episode = 0;
    };
    if (t.kind != 2) {
        t.severity = 0;
        if (t.leak_class == kLeak && !suppressed && t.size_mb >= k.warning_mb)
            t.severity = t.size_mb >= k.critical_mb || (t.kind == 1 && commit_active) ? 4 : 3;
        return;
    }
    t.severity = 0;
    if (suppressed) {
        if (t.episode) miss();
        return;
    }
    const double age = wall_s - static_cast<double>(t.create_time) * 1e-7;
    const bool firing = phys_mb > 0 && age >= 7200 && t.size_mb >= 0.25 * phys_mb && t.leak_class == kLeak &&
                        t.slope >= 250;
    if (!firing) {
        if (t.episode) miss();
        return;
    }
    t.misses = 0;
    const uint8_t level = t.size_mb >= 0.5 * phys_mb || pressure ? 4 : 3;
    if (t.episode) {
        t.severity = level;
    } else if (t.last_game_alert && now >= *t.last_game_alert && now - *t.last_game_alert < 10800) {
        t.severity = 0;
    } else {
        t.last_game_alert = now;
        t.episode = 1;
        t.severity = level;
    }
}

std::vector<LeakVerdict> LiveJudge::verdict_step(MonitorState& st) {
    const double now = clk::awake_seconds();
    const double wall_s = static_cast<double>(clk::filetime_now()) * 1e-7;
    const double phys_mb = st.phys_total_bytes / kMb;
    for (auto& [pid, t] : trackers_) verdict_for(*t, now, wall_s, phys_mb, st.commit_state != 0, pressure_.level != 0);
    // The new list is the step's one allocation: sized first, its rule ids the table's constants.
    size_t n = 0;
    for (const auto& [pid, t] : trackers_) n += t->kind <= 1 && t->severity != 0;
    std::vector<LeakVerdict> out;
    out.reserve(n);
    for (const auto& [pid, t] : trackers_)
        if (t->kind <= 1 && t->severity != 0)
            out.push_back({kLeakKinds[t->kind].rule_id, t->create_time, t->pid, t->severity});
    return out;
}

void LiveJudge::leak_reports_build(double now) {
    reports_.clear();
    for (const auto& [pid, tp] : trackers_) {
        const LeakTracker& t = *tp;
        const LeakKind& k = kLeakKinds[t.kind];
        const bool verdict = t.leak_class != kNoVerdict;
        LeakReport r;
        r.rule_id = k.rule_id;
        r.name = t.name;
        r.pid = t.pid;
        r.private_mb = static_cast<float>(t.size_mb);
        r.slope_mb_h = verdict ? static_cast<float>(t.slope) : 0;
        r.tau = verdict ? static_cast<float>(t.tau) : 0;
        r.slope_ratio = verdict ? static_cast<float>(t.ratio) : 0;
        r.threshold_mb_h = static_cast<float>(k.threshold_mb_h);
        r.points = verdict ? t.points : 0;
        r.points_required = kPointsRequired;
        r.samples = static_cast<uint16_t>(t.count);
        r.severity = t.severity;
        r.leak_class = verdict ? t.leak_class : static_cast<uint8_t>(kInsufficient);
        r.suppressed = now < suppress_all_until_ || (t.kind >= 3 && now < suppress_pool_until_);
        // Insertion into the sorted list; a report past the 64th is dropped.
        auto before = [](const LeakReport& a, const LeakReport& b) {
            if (a.severity != b.severity) return a.severity > b.severity;
            return total_key(a.private_mb) > total_key(b.private_mb);
        };
        if (reports_.size() == kMaxReports && !before(r, reports_.back())) continue;
        size_t at = reports_.size();
        while (at > 0 && before(r, reports_[at - 1])) --at;
        reports_.insert(reports_.begin() + static_cast<long>(at), std::move(r));
        if (reports_.size() > kMaxReports) reports_.pop_back();
    }
}

bool LiveJudge::leak_suppressed(const MonitorState&) { return clk::awake_seconds() < suppress_all_until_; }

void LiveJudge::rebuild(MonitorState& st) {
    if (st.read_this_pass)
        for (int k = 0; k < 3; ++k) top_processes(st, k);
    leak_reports_build(clk::awake_seconds());
    alerts_collect(st);
}

// ---------------------------------------------------------------------------------------------
// The document, the sample and the notifications

void LiveJudge::write_document(const MonitorState& st, std::string& out) const {
    SnapshotView v;
    v.seq = st.seq;
    v.interval_ms = st.interval_ms;
    v.gpu_counters = gpu_available(st);
    v.leak_suppressed = st.leak_suppressed;
    v.system = &st.figures;
    v.top_cpu = &tops_[0];
    v.top_ram = &tops_[1];
    v.top_gpu = &tops_[2];
    v.leaks = &reports_;
    v.alerts = &alerts_;
    v.rules = &rules_;
    v.cores = &st.cores;
    write_snapshot(out, v);
}

void LiveJudge::publish(MonitorState& st) {
    if (!desk_.emit) return;
    try {
        write_document(st, doc_);
        desk_.emit(kSnapshotEvent, doc_);
    } catch (...) {
        // A document that cannot be written or delivered is dropped.
    }
}

void LiveJudge::fill_sample(const MonitorState&, LiveSample& s) {
    s.top_cpu = tops_[0];
    s.top_ram = tops_[1];
    s.top_gpu = tops_[2];
    s.leaks = reports_;
    s.alerts = alerts_;
    s.rules = rules_;
}

void LiveJudge::notify(MonitorState& st) {
    const double now = clk::awake_seconds();
    notify_list_.clear();
    bool notifiable = false;
    for (const LiveAlert& a : alerts_)
        if (a.severity >= 2 && a.severity <= 4) {
            notify_list_.emplace_back(a.rule_id, static_cast<uint8_t>(a.severity - 1));
            notifiable = notifiable || a.severity == 4 || a.rule_id == kVramGame;
        }
    bool held = false;
    if (notifiable) {
        std::optional<uint32_t> fg;
        if (desk_.foreground_pid) fg = desk_.foreground_pid();
        if (fg && *fg == 0) fg.reset();
        if (fg)
            if (const opt::ProcessRecord* p = st.scanner.find(*fg)) {
                // The game names and the patterns as the shared block holds them now.
                std::lock_guard dl(shared_.declared_m);
                std::lock_guard wl(shared_.watch_m);
                for (const auto& d : shared_.declared_games) held = held || text::iequals_ascii(p->image(), d);
                if (!held)
                    for (const auto& w : shared_.watch_only) held = held || glob_match(w, p->image());
            }
        std::optional<uint32_t> state;
        if (desk_.notification_state) state = desk_.notification_state();
        if (state && *state != kNotificationsAccepted) held = true;
        else if (fg && game_present_ && *fg == game_pid_) held = true;
    }
    uint8_t level = 0;
    for (const auto& [id, l] : notify_list_)
        if (l >= 2) level = std::max(level, l);
    const bool tray_changed = level != tray_level_;
    tray_level_ = level;

    send_.clear();
    for (auto& s : notify_slots_) s.present = false;
    for (const auto& [id, l] : notify_list_) {
        NotifySlot* slot = nullptr;
        for (auto& s : notify_slots_)
            if (s.used && s.rule_id == id) {
                slot = &s;
                break;
            }
        if (!slot)
            for (auto& s : notify_slots_)
                if (!s.used) {
                    s = NotifySlot{};
                    s.used = true;
                    s.rule_id = id;
                    slot = &s;
                    break;
                }
        if (!slot) continue;
        slot->present = true;
        if (!slot->active_last_pass) {
            slot->done_this_episode = false;
            slot->held_since.reset();
        }
        if (!(l == 3 || id == kVramGame)) continue;
        if (slot->done_this_episode) continue;
        if (held) {
            if (!slot->held_since) slot->held_since = now;
            continue;
        }
        if ((slot->held_since && now - *slot->held_since > 1800) ||
            (slot->last_sent_at && now - *slot->last_sent_at < 1800)) {
            slot->done_this_episode = true;
            continue;
        }
        if (send_.size() >= 4) continue;
        slot->last_sent_at = now;
        slot->done_this_episode = true;
        send_.emplace_back(id, l);
    }
    for (auto& s : notify_slots_)
        if (s.used) s.active_last_pass = s.present;
    if (!tray_changed && send_.empty()) return;

    if (tray_changed && desk_.set_tray) {
        try {
            std::optional<RgbaImage> icon;
            if (desk_.default_icon) icon = desk_.default_icon();
            if (icon) tray_badge(*icon, level);
            desk_.set_tray(tray_tooltip(level), icon ? &*icon : nullptr);
        } catch (...) {
        }
    }
    for (const auto& [id, l] : send_) {
        const LiveAlert* a = nullptr;
        for (const LiveAlert& x : alerts_)
            if (x.rule_id == id) {
                a = &x;
                break;
            }
        if (!a || !desk_.notify) continue;
        try {
            const NotificationText t = notification_text(*a);
            desk_.notify(t.title, t.body);
        } catch (...) {
        }
    }
}

}  // namespace zt::live
