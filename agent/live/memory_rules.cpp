/*
 * Turns one tick's memory figures into two rule states, memory pressure and paging under a game or
 * stream. Each step pushes the figures into histories, takes means over the last 60 s, classifies
 * the paging as none, mild or heavy, and feeds the result to two hold timers; a rule rises once
 * its condition has held for 60 s. The results go to the rule states and back into the same
 * figures, so the counters and the process table must be read before a step.
 */
#include "agent/live/memory_rules.h"

#include <algorithm>

#include "agent/live/live_sample.h"
#include "agent/live/monitor.h"

namespace zt::live {

namespace {

// A floor for the low standby limit of 5 % of memory: at 16 GiB that share is 0.8 GiB and the
// limit stays 1 GiB, at 32 GiB it is 1.6 GiB.
constexpr double kGiB = 1073741824.0;

}  // namespace

void MemoryRules::step(MonitorState& st, double now, bool game_present, bool streaming,
                       const std::function<std::optional<uint32_t>()>& foreground_pid) {
    SystemFigures& f = st.figures;
    // Nothing is pushed and no timer moves, so one failed counter read neither ends a hold nor
    // enters a mean as zero.
    if (!f.mem_counters) return;  // frozen
    const double T = st.phys_total_bytes;
    // Without a memory size no share can be worked out, so the holds and results are cleared
    // rather than left at old values. Written this way round, the test also catches a NaN.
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
    // The unknown value -1 must stay out of the buckets, or it would become the lowest usage and
    // so distort the baseline.
    if (pf_valid) bucket_min_push(pf_buckets_, now, f.pf_usage_pct);
    // In use is what is neither available nor modified. With 32768 MB in all, 16384 available and
    // 300 modified, it is 16084 / 32768, about 0.49.
    inuse_frac_.push(now, std::max(0.0, T - st.phys_avail_bytes - static_cast<double>(f.mem_modified_mb) * kMb) / T);
    standby_frac_.push(now, standby / T);

    const WindowMean S = window_mean(standby_, now, 60), F = window_mean(free_, now, 60),
                     R = window_mean(reads_, now, 60), W = window_mean(writes_, now, 60);
    const auto base = bucket_baseline(pf_buckets_);
    const bool p_valid = pf_valid && base.has_value();
    // Percentage points above the baseline, not a ratio: 15 now over a baseline of 12 is a rise of
    // 3.
    const double P = p_valid ? std::max(0.0, f.pf_usage_pct - *base) : 0;

    uint8_t kind = 0;
    uint32_t pb = 0;
    // Below 200 pages read per second nothing counts as paging, however many are written. From
    // there on, 100 writes per second or a risen paging file makes it heavy, kind 2; otherwise it
    // is kind 1. Bit 0x4000 tells of the writes, 0x8000 of the rise.
    if (R.valid && W.valid && R.mean >= 200) {
        // Just below 2, so that a rise of two points still counts when rounding puts it a hair
        // under.
        const bool rise = p_valid && P >= 1.999999999;
        if (W.mean >= 100) {
            kind = 2;
            pb = 0x4000 | (rise ? 0x8000 : 0);
        } else {
            kind = static_cast<uint8_t>(1 + (rise ? 1 : 0));
            pb = rise ? 0x8000 : 0;
        }
    }
    if (foreground_pid)
        if (const auto fg = foreground_pid(); fg && *fg != 0)
            if (const processes::ProcessRecord* p = st.scanner.find(*fg)) {
                const double age = std::max(
                    0.0, (static_cast<double>(clk::filetime_now()) - static_cast<double>(p->create_time)) * 1e-7);
                // A process 30 s old at now = 1000 keeps the rules quiet until 1090. The later end
                // wins, so switching to an older process does not shorten the quiet time.
                if (age < 120) mem_quiet_until_ = std::max(mem_quiet_until_, now + 120 - age);
            }
    double max_private = 0;
    for (const auto& [pid, p] : st.scanner.table()) max_private = std::max(max_private, static_cast<double>(p.private_bytes));
    const bool a = S.valid && S.mean < std::max(0.05 * T, kGiB);
    const bool b = max_private >= 0.5 * T;
    // Heavy paging and under 1 % of memory free must come together with one of two causes: little
    // standby memory (a), or one process holding half of the memory (b).
    const bool cond = kind == 2 && F.valid && F.mean < 0.01 * T && (a || b);
    pressure_hold_.update(cond, now);
    uint32_t ctx = pb + (cond && a ? 0x1000 : 0) + (cond && b ? 0x2000 : 0);
    const bool quiet = now < mem_quiet_until_;
    uint8_t level = 0;
    // In the first 600 s and in quiet time the level stays 0 and bit 0x20 says so. The hold was
    // updated above regardless, so a condition that already lasts 60 s raises the level as soon as
    // this ends.
    if (now < 600 || quiet) {
        ctx |= 0x20;
    } else if (cond && pressure_hold_.held >= 60) {
        // A commit charge that is high as well makes the pressure level 3 instead of 2.
        level = st.commit_state != 0 ? 3 : 2;
    }
    const double value = R.valid ? R.mean : 0;
    pressure_ = {value, pressure_hold_.held, ctx, level};

    const bool pcond = kind == 2 && (game_present || streaming);
    paging_hold_.update(pcond, now);
    // Quiet time suppresses the level here too but does not stop the hold.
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

// The quiet time and the last rule states stay; the next step that has valid figures replaces the
// states.
void MemoryRules::clear_histories() {
    for (MetricHistory* h : {&standby_, &free_, &reads_, &writes_, &inuse_frac_, &standby_frac_}) h->clear();
    pf_buckets_.clear();
    pressure_hold_.clear();
    paging_hold_.clear();
}

}  // namespace zt::live
