/*
 * Judges each monitor pass and turns the result into process rows, an alert list and the snapshot
 * text. judge_tick steps the game choice and the rule families; rebuild then reads their state to
 * refill the leak reports and alerts, and the rows when the pass read the processes. publish,
 * fill_sample and notify come after, because they hand out whatever the last rebuild left in the
 * shared lists.
 */
#include "agent/live/judge.h"

#include <algorithm>

#include "agent/live/statistics.h"

namespace zt::live {

namespace {

// Divides in double and narrows last, so a large byte count is rounded to float only once.
float mbf(double bytes) { return static_cast<float>(bytes / kMb); }

}  // namespace

LiveJudge::LiveJudge(MonitorShared& shared, LiveDesk desk) : shared_(shared), desk_(std::move(desk)) {
    // These are starting capacities, not limits: a top_n above 20 still works, but makes the
    // vector grow.
    for (auto& t : tops_) t.reserve(20);
    keys_.reserve(4096);
    alerts_.reserve(96);
    doc_.reserve(64 * 1024);
}

// An id that matches no line gets the OBS elevation state, so pass only ids that have a RuleState.
// The commit alert has none: its state lives in MonitorState.
const RuleState& LiveJudge::rule(std::string_view id) const {
    if (id == kPressure) return memory_.pressure();
    if (id == kPaging) return memory_.paging();
    if (id == kGpuSat) return gpu_.saturation();
    if (id == kDwm) return gpu_.dwm();
    if (id == kVramSat) return gpu_.vram_sat();
    if (id == kVramGame) return gpu_.vram_game();
    if (id == kObsRender) return obs_.render_lag();
    if (id == kObsEncode) return obs_.encode_lag();
    if (id == kObsNet) return obs_.net_drop();
    return obs_.not_elevated();
}

void LiveJudge::clear_histories() {
    // What was measured before a sleep says nothing of the machine after it: every window, hold,
    // counter ring, baseline and 3D candidate starts again, so no mean and no alert comes back
    // until the windows have filled anew. The growth trends have a sleep check of their own; the
    // episode and last-alert memories are not histories and stay.
    obs_.clear_histories();
    memory_.clear_histories();
    gpu_.clear_histories();
    game_.clear_histories();
}

// ---------------------------------------------------------------------------------------------
// Process rows

void LiveJudge::top_processes(MonitorState& st, int kind) {
    auto& list = tops_[static_cast<size_t>(kind)];
    // Emptied before the GPU check, so losing the counters leaves no stale GPU rows behind.
    list.clear();
    if (kind == 2 && !gpu_available(st)) return;
    keys_.clear();
    for (const auto& [pid, p] : st.scanner.table()) {
        // As a float, private bytes lose their low digits. That can only affect the order of
        // nearly equal processes, since the row takes its figure from the record again.
        float key = kind == 0 ? p.cpu_share : kind == 1 ? static_cast<float>(p.private_bytes) : p.gpu_pct;
        // The negated comparison drops NaN as well as zero.
        if (kind == 2 && !(key > 0)) continue;
        keys_.emplace_back(key, pid);
    }
    // At least one row, at most what there is: with 3 keys, a top_n of 0 gives 1 and a top_n of 10
    // gives 3. With no keys n is 0 and both loops below do nothing.
    const size_t n = std::min<size_t>(std::max<uint32_t>(st.inputs.top_n, 1), keys_.size());
    auto greater = [](const std::pair<float, uint32_t>& a, const std::pair<float, uint32_t>& b) {
        return total_key(a.first) > total_key(b.first);
    };
    // Moves the n largest keys to the front in no set order, without sorting the whole table. From
    // 5, 40, 12, 3 with n = 2 the front holds 40 and 12, which the next loop puts in order.
    if (n < keys_.size()) std::nth_element(keys_.begin(), keys_.begin() + static_cast<long>(n), keys_.end(), greater);
    for (size_t i = 1; i < n; ++i)  // insertion sort of the chosen few
        for (size_t j = i; j > 0 && greater(keys_[j], keys_[j - 1]); --j) std::swap(keys_[j], keys_[j - 1]);
    const auto& trackers = trends_.trackers();
    for (size_t i = 0; i < n; ++i) {
        const processes::ProcessRecord* p = st.scanner.find(keys_[i].second);
        if (!p) continue;
        ProcessRow r;
        r.name = p->name;
        // Without a tracker of nonzero severity the row keeps its default mark_severity of 255,
        // which means no mark.
        if (auto it = trackers.find(p->pid); it != trackers.end() && it->second->severity != 0) {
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

// ---------------------------------------------------------------------------------------------
// The tick, the trends and the alert list

std::optional<uint32_t> LiveJudge::judge_tick(MonitorState& st) {
    // The order of the steps matters: the memory and GPU rules need this tick's game and OBS
    // state, and the elevation rule needs this tick's GPU saturation. One time serves them all.
    const double now = clk::awake_seconds();
    game_.choose(st, now, rules_);
    std::optional<ObsReading> obs;
    // Call this once a tick, as reading also clears scene_changed. With no reader, obs stays empty
    // and the OBS rules still take their step.
    if (desk_.obs) obs = desk_.obs();
    obs_.step(now, obs, rules_);
    memory_.step(st, now, game_.present(), obs_.available() && obs_.streaming(), desk_.foreground_pid);
    gpu_.step(st, now, obs_, game_.present(), rules_);
    obs_.elevation_step(now, gpu_.saturation().level != 0);
    rules_.background_live = st.background_live;
    if (!game_.present()) return std::nullopt;
    return game_.pid();
}

void LiveJudge::trend_step(MonitorState& st) { trends_.trend_step(st, shared_, desk_.driver_count); }

std::vector<LeakVerdict> LiveJudge::verdict_step(MonitorState& st) {
    // Uses the pressure level that the latest judge_tick left.
    return trends_.verdict_step(st, memory_.pressure().level != 0);
}

void LiveJudge::leak_reports_build(double now) { trends_.leak_reports_build(now); }

bool LiveJudge::leak_suppressed(const MonitorState&) {
    return clk::awake_seconds() < trends_.growth_suppressed_until();
}

void LiveJudge::rebuild(MonitorState& st) {
    // The rows change only when this pass read the processes; otherwise the earlier ones stay. The
    // leak reports must be built before the alerts, which are drawn from them.
    if (st.read_this_pass)
        for (int k = 0; k < 3; ++k) top_processes(st, k);
    leak_reports_build(clk::awake_seconds());
    alerts_collect(st);
}

void LiveJudge::alerts_collect(const MonitorState& st) {
    // The list is built anew each time, and the order of the pushes is the order that receivers
    // see: commit, pressure, paging, memory growth, then the table below.
    alerts_.clear();
    if (st.commit_state != 0) {
        LiveAlert a;
        a.rule_id = kCommit;
        a.value = st.commit.mean(st.last_read_awake);
        // commit_state is already on the shared severity scale, so nothing is added, unlike the
        // rule levels below.
        a.severity = st.commit_state;
        alerts_.push_back(std::move(a));
    }
    const RuleState& pressure = memory_.pressure();
    for (const auto* r : {&pressure, &memory_.paging()})
        if (r->level >= 1 && r->level <= 3) {
            LiveAlert a;
            a.rule_id = r == &pressure ? kPressure : kPaging;
            a.value = r->value;
            a.ctx = r->ctx;
            // Levels 1 to 3 become severities 2 to 4, so level 1 shows as info and level 3 as
            // critical.
            a.severity = static_cast<uint8_t>(r->level + 1);
            alerts_.push_back(std::move(a));
        }
    for (const LeakReport& r : trends_.leak_reports()) {
        if (r.severity == 0) continue;
        LiveAlert a;
        a.rule_id = r.rule_id;
        a.value = r.slope_mb_h;
        // The two pool ids stand for no process, so their alerts go out without a pid.
        if (r.pid != kPoolNpPid && r.pid != kPoolPPid) a.pid = r.pid;
        a.name = r.name;
        a.severity = r.severity;
        alerts_.push_back(std::move(a));
    }
    const std::pair<std::string_view, const RuleState*> rest[] = {
        {kVramSat, &gpu_.vram_sat()},     {kVramGame, &gpu_.vram_game()},   {kGpuSat, &gpu_.saturation()},
        {kDwm, &gpu_.dwm()},              {kObsRender, &obs_.render_lag()}, {kObsEncode, &obs_.encode_lag()},
        {kObsNet, &obs_.net_drop()},      {kObsElev, &obs_.not_elevated()}};
    for (const auto& [id, r] : rest) {
        if (r->level == 0) continue;
        LiveAlert a;
        a.rule_id = id;
        a.value = r->value;
        a.ctx = r->ctx;
        a.severity = static_cast<uint8_t>(r->level + 1);
        if (r == &gpu_.dwm()) {
            a.pid = gpu_.dwm_pid();
            a.name = gpu_.dwm_name();
            // Replaces the rule's own ctx with display and OBS bits: HDR alone gives 0x400, and
            // mixed refresh with HDR gives 0x600.
            a.ctx = (st.inputs.mixed_refresh ? 0x200 : 0) | (st.inputs.any_hdr ? 0x400 : 0) |
                    (obs_.available() ? 0x800 : 0);
        } else if (r == &gpu_.vram_game() && game_.present()) {
            a.pid = game_.pid();
            a.name = game_.name();
        }
        alerts_.push_back(std::move(a));
    }
}

// ---------------------------------------------------------------------------------------------
// The document, the sample and the notifications

void LiveJudge::write_document(const MonitorState& st, std::string& out) const {
    // The view only borrows pointers into st and this object, so it must not outlive the call.
    SnapshotView v;
    v.seq = st.seq;
    v.interval_ms = st.interval_ms;
    v.gpu_counters = gpu_available(st);
    v.leak_suppressed = st.leak_suppressed;
    v.system = &st.figures;
    v.top_cpu = &tops_[0];
    v.top_ram = &tops_[1];
    v.top_gpu = &tops_[2];
    v.leaks = &trends_.leak_reports();
    v.alerts = &alerts_;
    v.rules = &rules_;
    v.cores = &st.cores;
    write_snapshot(out, v);
}

void LiveJudge::publish(MonitorState& st) {
    if (!desk_.emit) return;
    try {
        write_document(st, doc_);
        // emit takes its payload by value, so doc_ is copied and keeps its storage for the next
        // document.
        desk_.emit(kSnapshotEvent, doc_);
    } catch (...) {
        // A document that cannot be written or delivered is dropped.
    }
}

void LiveJudge::fill_sample(const MonitorState&, LiveSample& s) {
    // The lists are copied, so a later rebuild does not alter a sample already handed out.
    s.top_cpu = tops_[0];
    s.top_ram = tops_[1];
    s.top_gpu = tops_[2];
    s.leaks = trends_.leak_reports();
    s.alerts = alerts_;
    s.rules = rules_;
}

void LiveJudge::notify(MonitorState& st) {
    notifications_.notify(st, alerts_, shared_, desk_, game_.present(), game_.pid());
}

}  // namespace zt::live
