/*
 * Judges whether a process or kernel pool grows like a leak, from a ring of (awake seconds, MB)
 * samples kept per pid in trackers_. trend_step fills the rings and drops the trackers of ended
 * processes, verdict_step classifies each ring and stores the result in its tracker, and
 * leak_reports_build sorts those stored results into a list. Sampling has to come first, since it
 * creates the trackers; a report repeats the last verdict until the next verdict step. The
 * suppression deadlines that sampling sets silence severities but leave the class as computed.
 */
#include "agent/live/growth_trends.h"

#include <algorithm>
#include <cmath>

#include "agent/live/game_match.h"
#include "agent/live/monitor.h"
#include "agent/live/statistics.h"
#include "common/text.h"

namespace zt::live {

namespace {

// Thirty filled buckets of the 36: about 5 h of samples with 600-s buckets, 2.5 h with 300-s ones.
constexpr size_t kPointsRequired = 30;
// Equals window_s / bucket_s in every row of kLeakKinds (21600 / 600 and 10800 / 300); a row with
// another quotient would have its late samples squeezed into the last bucket.
constexpr size_t kBuckets = 36;
constexpr size_t kMaxPoints = 40;
constexpr size_t kMaxReports = 64;

const std::shared_ptr<const std::string>& pool_name(uint8_t kind) {
    static const auto np = std::make_shared<const std::string>("[kernel] pool não paginado");
    static const auto p = std::make_shared<const std::string>("[kernel] pool paginado");
    return kind == 3 ? np : p;
}

}  // namespace

// Indexed by LeakTracker::kind, so the order of the rows is fixed. The game row has no sizes
// because verdict_for measures a game against physical memory instead.
const std::array<LeakKind, 5> kLeakKinds = {{
    {"R-LEAK-DWM", 21600, 600, 20, 500, 1024},
    {"R-LEAK-BROWSER-PID", 21600, 600, 50, 1500, 3072},
    {"R-LEAK-WATCH", 10800, 300, 250, 0, 0},
    {"R-POOL-LEAK-NP", 21600, 600, 10, 512, 2048},
    {"R-POOL-LEAK-P", 21600, 600, 20, 1024, 4096},
}};

// When the ring is full, head + count wraps onto the oldest sample, which is overwritten before
// head moves past it. At one sample a minute, 400 slots hold 6 h 40 min, more than the longest
// window.
void LeakTracker::push(double t, double mb) {
    samples[(head + count) % kRing] = {t, mb};
    if (count == kRing)
        head = (head + 1) % kRing;
    else
        ++count;
    size_mb = mb;
}

// Sizes the work buffers once so that verdicts reuse them: a bucket can hold at most the whole
// ring, and 40 points make 40 * 39 / 2 = 780 pairwise slopes. The reports get one slot beyond the
// limit because an insertion briefly makes 65.
GrowthTrends::GrowthTrends() {
    bucket_scratch_.resize(LeakTracker::kRing);
    xs_.resize(kMaxPoints);
    ys_.resize(kMaxPoints);
    slopes_.resize(kMaxPoints * (kMaxPoints - 1) / 2);
    reports_.reserve(kMaxReports + 1);
}

LeakTracker& GrowthTrends::tracker_for(uint32_t pid, const std::shared_ptr<const std::string>& name,
                                       int64_t create_time, uint8_t kind) {
    auto& slot = trackers_[pid];
    // A pid with another creation time is another process, so its tracker is reused with all its
    // state reset. The old samples need no wiping: with count at 0 they are out of reach.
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

void GrowthTrends::trend_step(MonitorState& st, MonitorShared& shared,
                              const std::function<std::optional<uint32_t>()>& driver_count) {
    const double now = clk::awake_seconds();
    const uint64_t wall = clk::filetime_now();
    if (prev_trend_wall_ && prev_trend_awake_) {
        // File times count 100 ns, hence 1e-7. Converting before subtracting lets a wall clock set
        // back give a negative span instead of an unsigned wrap.
        const double wall_s = (static_cast<double>(wall) - static_cast<double>(*prev_trend_wall_)) * 1e-7;
        // Wall time running over 120 s ahead of awake time is taken as a sleep: 660 s of wall
        // against 60 s awake gives 600. The deadline is in awake seconds, so further sleep does
        // not use it up.
        if (wall_s - (now - *prev_trend_awake_) > 120) suppress_all_until_ = now + 1800;
    }
    prev_trend_wall_ = wall;
    prev_trend_awake_ = now;

    monitor_copy_lists(shared, st.declared, st.watch_only);
    const auto& table = st.scanner.table();
    for (const auto& [pid, p] : table) {
        uint8_t kind;
        if (p.group == processes::ImageGroup::Browser) kind = 1;
        else if (p.group == processes::ImageGroup::Dwm) kind = 0;
        else {
            // Watch-only items are glob patterns, declared ones whole names compared without ASCII
            // case. A browser or the window manager never gets here, so listing it does not make
            // it a game.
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
        // Only process trackers can go stale; the pools have no process to look up and would be
        // erased at each step.
        if (t.kind <= 2) {
            const processes::ProcessRecord* p = st.scanner.find(t.pid);
            if (!p || p->create_time != t.create_time) {
                it = trackers_.erase(it);
                continue;
            }
        }
        ++it;
    }
    if (driver_count)
        if (const auto n = driver_count(); n && *n > 0) {
            // The first count seen only sets the reference. A missing or zero count leaves it
            // alone, so a gap in the readings is not taken for a driver change.
            if (drivers_seen_ && *drivers_seen_ != *n) suppress_pool_until_ = now + 3600;
            drivers_seen_ = *n;
        }
    const double pools[2] = {static_cast<double>(st.figures.pool_np_mb) * kMb,
                             static_cast<double>(st.figures.pool_p_mb) * kMb};
    for (int i = 0; i < 2; ++i) {
        // A zero, negative or non-finite figure adds no sample, which keeps a false drop out of
        // the trend.
        if (!(pools[i] > 0) || !std::isfinite(pools[i])) continue;
        const uint8_t kind = static_cast<uint8_t>(3 + i);
        LeakTracker& t = tracker_for(i == 0 ? kPoolNpPid : kPoolPPid, pool_name(kind), 0, kind);
        t.push(now, pools[i] / kMb);
    }
}

void GrowthTrends::verdict_for(LeakTracker& t, double now, double wall_s, double phys_mb, bool commit_active,
                               bool pressure) {
    const LeakKind& k = kLeakKinds[t.kind];
    const bool suppressed = now < suppress_all_until_ || (t.kind >= 3 && now < suppress_pool_until_);
    size_t n = 0;
    if (t.count > 0) {
        // The window ends at the newest sample, not at now.
        const double start = t.at(t.count - 1).first - k.window_s;
        size_t i = 0;
        while (i < t.count && t.at(i).first < start) ++i;
        while (i < t.count && n < kMaxPoints) {
            // The newest sample lies exactly window_s after start, which would be bucket 36; the
            // cap puts it in bucket 35.
            const size_t b = std::min<size_t>(static_cast<size_t>(std::floor((t.at(i).first - start) / k.bucket_s)),
                                              kBuckets - 1);
            size_t m = 0;
            while (i < t.count &&
                   std::min<size_t>(static_cast<size_t>(std::floor((t.at(i).first - start) / k.bucket_s)),
                                    kBuckets - 1) == b)
                bucket_scratch_[m++] = t.at(i++).second;
            // Each filled bucket gives one point, its median placed at the bucket's middle; an
            // empty bucket gives none, so gaps lower n instead of adding false values.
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
        // The times are in seconds, so 3600 turns MB/s into MB/h.
        t.slope = theil_sen_slope(xs_.data(), ys_.data(), n, slopes_.data()) * 3600;
        t.tau = kendall_tau(ys_.data(), n);
        const size_t h = n / 2;
        const double first = theil_sen_slope(xs_.data(), ys_.data(), h, slopes_.data());
        const double second = theil_sen_slope(xs_.data() + h, ys_.data() + h, n - h, slopes_.data());
        // Growth that begins only in the second half counts as steady (1); no growth in either
        // gives 0. With 400 MB/h followed by 2 MB/h the ratio is 0.005, which reads as a cache
        // that has filled.
        t.ratio = first > 0 ? second / first : second > 0 ? 1 : 0;
        if (t.slope < k.threshold_mb_h) t.leak_class = kIndeterminate;
        else if (t.tau >= 0.6 && t.ratio >= 0.7) t.leak_class = kLeak;
        else if (t.ratio < 0.3) t.leak_class = kCache;
        else t.leak_class = kIndeterminate;
    }
    // One miss is forgiven: the episode ends at the second in a row, as a firing verdict sets
    // misses back to 0.
    auto miss = [&] {
        const uint8_t before = t.misses;
        if (t.misses < 255) ++t.misses;
        if (before >= 1) t.episode = 0;
    };
    if (t.kind != 2) {
        t.severity = 0;
        // Below the warning size a leak keeps severity 0. A browser at 1600 MB gets 3, and 4 from
        // 3072 MB or as soon as commit is active.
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
    // The 250 repeats the table's threshold for games, so lowering the table alone changes the
    // class but not the alert.
    const bool firing = phys_mb > 0 && age >= 7200 && t.size_mb >= 0.25 * phys_mb && t.leak_class == kLeak &&
                        t.slope >= 250;
    if (!firing) {
        if (t.episode) miss();
        return;
    }
    t.misses = 0;
    // With 16384 MB of memory, a game fires from 4096 MB and is critical from 8192 MB, or at any
    // firing size under pressure.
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

std::vector<LeakVerdict> GrowthTrends::verdict_step(const MonitorState& st, bool pressure) {
    const double now = clk::awake_seconds();
    const double wall_s = static_cast<double>(clk::filetime_now()) * 1e-7;
    const double phys_mb = st.phys_total_bytes / kMb;
    for (auto& [pid, t] : trackers_) verdict_for(*t, now, wall_s, phys_mb, st.commit_state != 0, pressure);
    // The new list is the step's one allocation: sized first, its rule ids the table's constants.
    size_t n = 0;
    // This condition must match the one in the loop below, or the reserved size is wrong and the
    // list may allocate again.
    for (const auto& [pid, t] : trackers_) n += t->kind <= 1 && t->severity != 0;
    std::vector<LeakVerdict> out;
    out.reserve(n);
    for (const auto& [pid, t] : trackers_)
        if (t->kind <= 1 && t->severity != 0)
            out.push_back({kLeakKinds[t->kind].rule_id, t->create_time, t->pid, t->severity});
    return out;
}

void GrowthTrends::leak_reports_build(double now) {
    reports_.clear();
    for (const auto& [pid, tp] : trackers_) {
        const LeakTracker& t = *tp;
        const LeakKind& k = kLeakKinds[t.kind];
        // A tracker not yet judged is reported as insufficient with zero figures, so kNoVerdict
        // does not reach the reports.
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
        // Worked out afresh for now, while severity dates from the last verdict; the two can
        // disagree until the next one.
        r.suppressed = now < suppress_all_until_ || (t.kind >= 3 && now < suppress_pool_until_);
        // Insertion into the sorted list; a report past the 64th is dropped.
        auto before = [](const LeakReport& a, const LeakReport& b) {
            if (a.severity != b.severity) return a.severity > b.severity;
            return total_key(a.private_mb) > total_key(b.private_mb);
        };
        // A full list turns away a report that does not rank strictly before its last; ties keep
        // the map's pid order.
        if (reports_.size() == kMaxReports && !before(r, reports_.back())) continue;
        size_t at = reports_.size();
        while (at > 0 && before(r, reports_[at - 1])) --at;
        reports_.insert(reports_.begin() + static_cast<long>(at), std::move(r));
        if (reports_.size() > kMaxReports) reports_.pop_back();
    }
}

}  // namespace zt::live
