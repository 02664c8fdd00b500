/*
 * Runs the sampler's loop: each pass decides what is due, reads it once, lets the stages judge it,
 * publishes the results and returns the time of the next pass. With the view open, full ticks run
 * at the chosen interval; with it hidden, light checks look for a game by name or by 3D use, and
 * full ticks run only while a game or stream is on. The process table is read at most once in a
 * pass and comes first, since the later figures build on it. Timers, previous readings and figures
 * live in MonitorState, while requests and results cross threads through MonitorShared.
 */
#include "agent/live/monitor.h"

#include <algorithm>
#include <cmath>

#include "agent/live/game_match.h"
#include "agent/live/game_names.h"

namespace zt::live {

namespace {

using counters::ArrayItems;
using counters::Status;

// A timer set to the clock's minimum is due at once; the pass uses that to force a read.
bool due(clk::MonoTime timer, clk::MonoTime now) { return timer <= now; }

clk::MonoTime after(clk::MonoTime now, std::chrono::nanoseconds d) {
    return now + std::chrono::duration_cast<clk::MonoTime::duration>(d);
}

double ms_between(clk::MonoTime a, clk::MonoTime b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// Smooths x into s: the first finite value as it is, then a quarter of the way each time.
void smooth(std::optional<double>& s, double x) {
    // A reading that is not finite leaves s as it was. From 8, a reading of 12 gives 9.
    if (!std::isfinite(x)) return;
    if (!s) s = x;
    else *s += (x - *s) * 0.25;
}

float mb(double bytes) { return static_cast<float>(bytes / kMb); }

// "G,N": the group (1 to 4 digits, at most 15) and the number (1 to 4 digits, below 64).
std::optional<uint16_t> core_index(std::u16string_view name) {
    auto digits = [&](size_t& at, uint32_t& v) {
        size_t n = 0;
        v = 0;
        // Reading stops after a fifth digit: enough for the length check to refuse the name, and v
        // cannot overflow.
        while (at < name.size() && name[at] >= u'0' && name[at] <= u'9' && n < 5) {
            v = v * 10 + static_cast<uint32_t>(name[at] - u'0');
            ++at;
            ++n;
        }
        return n >= 1 && n <= 4;
    };
    size_t at = 0;
    uint32_t group = 0, number = 0;
    // The end of the name is tested before the comma is looked at, so "0" alone is refused without
    // reading past it.
    if (!digits(at, group) || group > 15 || at >= name.size() || name[at] != u',') return std::nullopt;
    ++at;
    // Anything left after the number refuses the name, and "0,_Total" fails for want of a digit.
    if (!digits(at, number) || number >= 64 || at != name.size()) return std::nullopt;
    // "1,3" becomes 1 * 64 + 3 = 67; the largest index is 15 * 64 + 63 = 1023.
    return static_cast<uint16_t>(group * 64 + number);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void CommitMean::push(double awake, double ratio) {
    // Entries closer than the cadence are dropped, so frequent reads do not use up the ring and
    // shorten the time it covers. A time before the last entry is let through.
    if (len_ > 0) {
        const double last = e_[(head_ + len_ - 1) % kEntries].first;
        if (awake >= last && awake - last < kCadence) return;
    }
    e_[(head_ + len_) % kEntries] = {awake, ratio};
    // When the ring is full, the slot just written was the oldest entry, so the head moves on to
    // the next oldest.
    if (len_ == kEntries)
        head_ = (head_ + 1) % kEntries;
    else
        ++len_;
}

// A mean weighted by time: an entry counts for the seconds since the one before it, at least 1.
// Entries at 0, 60 and 120 s weigh 1, 60 and 60. Without an entry in the window the mean is 0.
double CommitMean::mean(double now) const {
    double sum = 0, weights = 0;
    for (size_t i = 0; i < len_; ++i) {
        const auto& [t, v] = e_[(head_ + i) % kEntries];
        if (t < now - kWindow) continue;
        // The entry before may lie outside the window; it still gives the length of this one's
        // interval.
        const double w = i == 0 ? 1.0 : std::max(t - e_[(head_ + i - 1) % kEntries].first, 1.0);
        sum += w * v;
        weights += w;
    }
    return weights > 0 ? sum / weights : 0;
}

// The state refers to the platform and its scanner holds the platform's process query, so the
// platform must outlive it.
MonitorState::MonitorState(LivePlatform& p, MonitorInputs in)
    : platform(p), inputs(in), counters(p), scanner(p.process_query(), p.processor_count()), own_pid(p.own_pid()) {
    // A core index gets at most one row, so this capacity suffices and adding rows does not
    // allocate during a tick.
    cores.reserve(core_pos.size());
    counters.gpu_buffer.assign(kArrayBufferUnits, 0);
    counters.core_buffer.assign(kArrayBufferUnits, 0);
    figures.vram_total_mb = mb(static_cast<double>(in.vram_total_bytes));
}

// Shared, state and stages stay the caller's and must outlive the monitor. An empty obs is allowed
// and is tested before each call.
Monitor::Monitor(MonitorShared& shared, MonitorState& state, PassStages& stages, std::function<ObsFlags()> obs)
    : shared_(shared), st_(state), stages_(stages), obs_(std::move(obs)) {}

// ---------------------------------------------------------------------------------------------
// Reads

bool Monitor::read_table() {
    // Several steps of a pass may ask for the table; the first one reads it and the others use the
    // same picture. pass() clears the flag.
    if (st_.read_this_pass) return true;
    st_.read_this_pass = true;
    ++st_.table_reads;
    (void)st_.scanner.scan();  // a failed read leaves the previous table
    perf_info_read();
    return true;
}

// Updates the commit, memory and own-process figures after a table read. If the system call fails,
// the commit and physical figures keep their last values.
void Monitor::perf_info_read() {
    SystemFigures& f = st_.figures;
    const double awake = clk::awake_seconds();
    // The time that counts as the moment a game was seen: the checks and ticks copy it into
    // game_last_seen.
    st_.last_read_awake = awake;
    f.awake_s = awake;
    auto info = st_.platform.performance_info();
    if (info) {
        const double page = static_cast<double>(std::max<uint64_t>(info->page_size, 1));
        const double total = static_cast<double>(info->commit_total) * page;
        // At least 1 byte, so that a limit reported as zero cannot divide by zero.
        const double limit = std::max(static_cast<double>(info->commit_limit) * page, 1.0);
        const double ratio = total / limit;
        f.commit_total_mb = mb(total);
        f.commit_limit_mb = mb(limit);
        f.commit_pct = static_cast<float>(ratio * 100);
        st_.commit.push(awake, ratio);
        const double mean = st_.commit.mean(awake);
        f.commit_avg10m_pct = static_cast<float>(mean * 100);
        // The ten-minute mean has to stay at 0.85 or more for 300 s before the state leaves 0:
        // then 3, or 4 from 0.95. A mean of 0.90 since second 1000 gives 3 from 1300 on, and one
        // dip below 0.85 starts the wait again.
        if (mean >= 0.85) {
            if (!st_.commit_high_since) st_.commit_high_since = awake;
            st_.commit_state = awake - *st_.commit_high_since >= 300 ? (mean >= 0.95 ? 4 : 3) : 0;
        } else {
            st_.commit_high_since.reset();
            st_.commit_state = 0;
        }
        st_.phys_total_bytes = static_cast<double>(info->physical_total) * page;
        st_.phys_avail_bytes = static_cast<double>(info->physical_available) * page;
        f.phys_total_mb = mb(st_.phys_total_bytes);
        f.phys_avail_mb = mb(st_.phys_avail_bytes);
        f.pool_np_mb = mb(static_cast<double>(info->kernel_nonpaged) * page);
        f.pool_p_mb = mb(static_cast<double>(info->kernel_paged) * page);
    }
    const auto& table = st_.scanner.table();
    f.process_count = static_cast<uint32_t>(table.size());
    f.logical_cpus = st_.scanner.processor_count();
    if (const processes::ProcessRecord* self = st_.scanner.find(st_.own_pid)) {
        f.self_cpu_pct = self->cpu_share;
        f.self_private_mb = mb(static_cast<double>(self->private_bytes));
        f.self_working_set_mb = mb(static_cast<double>(self->working_set));
        // Kept once known; the search for a game uses it to leave the monitor's own process out.
        if (st_.own_image.empty()) st_.own_image = self->image();
    }
}

void Monitor::gpu_instance_read() {
    CounterSet& c = st_.counters;
    if (!c.gpu() || !c.available(Ctr::GpuEngine)) return;
    // Set before the collect, so even a failed attempt stops a second one in the same pass.
    st_.gpu_read_this_pass = true;
    const clk::MonoTime start = clk::mono();
    const Status s = st_.platform.collect(c.gpu());
    // No data is a normal answer when no instance exists, so the array is still read.
    if (s == counters::kSuccess || s == counters::kNoData) {
        // Stops at 2, all that is needed to know that the rates have an interval behind them.
        if (st_.gpu_collects < 2) ++st_.gpu_collects;
        ArrayItems items({}, 0, 0);
        if (c.read_array(Ctr::GpuEngine, c.gpu_buffer, items) == counters::kSuccess)
            gpu_accumulate(st_.gpu, items, st_.inputs.luid);
        else
            st_.gpu.reset();
    }
    // The smoothed cost covers the collect and the parsing, and decides how often the GPU is read.
    smooth(st_.gpu_read_ms, ms_between(start, clk::mono()));
    st_.figures.gpu_engine_ms = static_cast<float>(st_.gpu_read_ms.value_or(0));
}

// Spreads the last GPU read over the process table and the figures. It runs on ticks without a new
// GPU read as well, because the scan may have replaced the records.
void Monitor::gpu_copy() {
    gpu_copy_to_table(st_.gpu, st_.scanner.mutable_table());
    CounterSet& c = st_.counters;
    auto memory = [&](Ctr which) {
        if (!c.available(which)) return 0.0;
        ArrayItems items({}, 0, 0);
        // The buffer of the engine read is used again; its items were already summed into st_.gpu.
        if (c.read_array(which, c.gpu_buffer, items) != counters::kSuccess) return 0.0;
        return adapter_memory_bytes(items, st_.inputs.luid);
    };
    st_.figures.vram_dedicated_mb = mb(memory(Ctr::AdapterDedicated));
    st_.figures.vram_shared_mb = mb(memory(Ctr::AdapterShared));
    st_.figures.gpu3d_max_pct = static_cast<float>(st_.gpu.max3d_pct);
    st_.figures.gpu3d_known = st_.gpu_collects >= 2;
    st_.figures.gpu_engine_instances = st_.gpu.instances;
}

void Monitor::per_core_read() {
    CounterSet& c = st_.counters;
    // Cleared first, so a failed collect or the priming one shows no cores rather than old ones.
    st_.cores.clear();
    const Status s = st_.platform.collect(c.cores());
    if (s != counters::kSuccess && s != counters::kNoData) return;
    // Utility is a rate and needs two collects; the first only sets the starting point.
    if (!st_.cores_primed) {
        st_.cores_primed = true;
        return;
    }
    // Maps a core index to its row, -1 for none, so the two counters meet in the same row whatever
    // order their instances come in.
    st_.core_pos.fill(-1);
    if (c.available(Ctr::CoreUtility)) {
        ArrayItems items({}, 0, 0);
        if (c.read_array(Ctr::CoreUtility, c.core_buffer, items) == counters::kSuccess) {
            for (size_t i = 0; i < items.size(); ++i) {
                const auto it = items[i];
                if (!counters::value_ok(it.cstatus) || !std::isfinite(it.value)) continue;
                const auto idx = core_index(it.name);
                // The first instance of a core wins; a repeated name is skipped.
                if (!idx || st_.core_pos[*idx] >= 0) continue;
                st_.core_pos[*idx] = static_cast<int16_t>(st_.cores.size());
                // Utility can exceed 100 on a processor running above its nominal speed, hence the
                // clamp.
                st_.cores.push_back({*idx, static_cast<float>(std::clamp(it.value, 0.0, 100.0)), false});
            }
        }
    }
    if (c.available(Ctr::CoreParking)) {
        ArrayItems items({}, 0, 0);
        if (c.read_array(Ctr::CoreParking, c.core_buffer, items) == counters::kSuccess) {
            for (size_t i = 0; i < items.size(); ++i) {
                const auto it = items[i];
                if (!counters::value_ok(it.cstatus) || !std::isfinite(it.value)) continue;
                const auto idx = core_index(it.name);
                if (!idx) continue;
                // A core that appears only in the parking counter still gets a row, with a use of
                // 0.
                if (st_.core_pos[*idx] < 0) {
                    st_.core_pos[*idx] = static_cast<int16_t>(st_.cores.size());
                    st_.cores.push_back({*idx, 0, false});
                }
                st_.cores[static_cast<size_t>(st_.core_pos[*idx])].parked = it.value >= 0.5;
            }
        }
    }
    // Sorted last, because core_pos holds row positions that are no longer right afterwards.
    std::sort(st_.cores.begin(), st_.cores.end(), [](const CoreRow& a, const CoreRow& b) { return a.idx < b.idx; });
}

// If the collect fails, the table keeps its figures. After a successful one, a process without an
// instance gets 0, so memory it has released does not linger.
void Monitor::process_vram_read() {
    CounterSet& c = st_.counters;
    if (!c.process_vram() || !c.available(Ctr::ProcessVram)) return;
    const Status s = st_.platform.collect(c.process_vram());
    if (s != counters::kSuccess && s != counters::kNoData) return;
    st_.process_vram.clear();
    ArrayItems items({}, 0, 0);
    if (c.read_array(Ctr::ProcessVram, c.gpu_buffer, items) == counters::kSuccess)
        process_vram_accumulate(st_.process_vram, items);
    for (auto& [pid, r] : st_.scanner.mutable_table()) {
        const uint64_t* v = st_.process_vram.find(pid);
        r.vram_dedicated = v ? *v : 0;
    }
}

// Turns a growing count into a rate from two samples: 1000 at 10 s and 1020 at 12 s give 10 per
// second. The first sample has nothing to compare with, so it returns 0 with computed false.
double Monitor::page_rate(Ctr which, std::optional<std::pair<double, double>>& prev, double& last, bool& computed) {
    computed = false;
    if (!st_.counters.available(which)) return 0;
    const counters::Raw raw = st_.platform.raw(st_.counters.handle(which));
    // Because the old sample is kept, the next good read measures over the whole gap instead of
    // starting again.
    if (!raw.ok()) return 0;  // the previous sample stays
    const double value = static_cast<double>(raw.first_value);
    const double time = static_cast<double>(raw.time_stamp) * 1e-7;
    if (!prev) {
        prev = std::make_pair(value, time);
        return 0;
    }
    computed = true;
    const double dv = value - prev->first;
    const double dt = time - prev->second;
    // If time has not advanced, the last rate stands.
    if (dt > 0 && std::isfinite(dv)) last = dv / dt;
    prev = std::make_pair(value, time);
    return last;
}

// Reads the processor, page list and paging figures after one collect of the main query. It uses
// the physical sizes of perf_info_read, so the table read has to come earlier in the pass.
void Monitor::memory_counters() {
    CounterSet& c = st_.counters;
    SystemFigures& f = st_.figures;
    c.collect_main();
    if (c.available(Ctr::CpuUtility)) {
        const auto v = st_.platform.formatted(c.handle(Ctr::CpuUtility));
        if (v.ok() && std::isfinite(v.value)) {
            f.cpu_util_pct = static_cast<float>(std::clamp(v.value, 0.0, 100.0));
            f.cpu_known = true;
        }
    }
    // One missing or bad list makes the whole set invalid, since a zero in its place would look
    // like exhausted memory to the rules.
    bool lists_valid = true;
    auto list_bytes = [&](Ctr which) {
        if (!c.available(which)) {
            lists_valid = false;
            return 0.0;
        }
        const auto v = st_.platform.formatted(c.handle(which));
        if (!v.ok() || !std::isfinite(v.value)) {
            lists_valid = false;
            return 0.0;
        }
        return v.value;
    };
    const double core = list_bytes(Ctr::StandbyCore);
    const double normal = list_bytes(Ctr::StandbyNormal);
    const double reserve = list_bytes(Ctr::StandbyReserve);
    const double modified = list_bytes(Ctr::ModifiedList);
    const double free_zero = list_bytes(Ctr::FreeZeroList);
    bool in_computed = false, out_computed = false;
    f.pages_input_s = static_cast<float>(page_rate(Ctr::PagesInput, st_.prev_pages_in, st_.rate_in, in_computed));
    f.pages_output_s = static_cast<float>(page_rate(Ctr::PagesOutput, st_.prev_pages_out, st_.rate_out, out_computed));
    // While this is false the memory rules stand still, as on the first read, when no input rate
    // exists yet.
    f.mem_counters = lists_valid && in_computed;
    f.mem_standby_core_mb = mb(core);
    f.mem_standby_normal_mb = mb(normal);
    f.mem_standby_reserve_mb = mb(reserve);
    f.mem_standby_mb = mb(core + normal + reserve);
    f.mem_modified_mb = mb(modified);
    f.mem_free_mb = mb(free_zero);
    // Available memory does not include modified pages, so they are taken off separately; the
    // difference is kept from going negative.
    f.mem_in_use_mb = mb(std::max(0.0, st_.phys_total_bytes - st_.phys_avail_bytes - modified));
    // Back to unknown before each read, so a counter that stops answering does not leave its last
    // value.
    f.pf_usage_pct = -1.0f;
    if (c.available(Ctr::PagingFileUsage)) {
        const auto v = st_.platform.formatted(c.handle(Ctr::PagingFileUsage));
        if (v.ok() && std::isfinite(v.value)) f.pf_usage_pct = static_cast<float>(std::clamp(v.value, 0.0, 100.0));
    }
}

// ---------------------------------------------------------------------------------------------
// The pass

void Monitor::leave_play(clk::MonoTime now) {
    // Forgets the 3D evidence and makes the name check due at once, while the next 3D check waits
    // a full period. game_last_seen is kept.
    st_.game_in_play = false;
    st_.candidate_3d.reset();
    st_.candidate_3d_count = 0;
    st_.confirmed_3d = false;
    st_.game_found_by_tick = false;
    st_.names_check = now;
    st_.check_3d = after(now, k3dCheckPeriod);
}

// Decides, with the view hidden, whether full ticks should run. It sets background_live, which the
// pass then reads.
void Monitor::hidden_gate(clk::MonoTime now, PassReport& r) {
    const ObsFlags obs = obs_ ? obs_() : ObsFlags{};
    if (obs.streaming) {
        // Full ticks run for the stream; the game is looked at again once it ends.
        st_.game_in_play = false;
        st_.background_live = true;
        return;
    }
    const bool was_in_play = st_.game_in_play;
    const double awake_now = clk::awake_seconds();
    // A game counts as in play for a while after it was last seen, so a short gap, such as a
    // restart, does not stop the ticks. Time is awake time, so sleep does not use up the tail.
    auto recent = [&] {
        return st_.game_last_seen && awake_now >= *st_.game_last_seen &&
               awake_now < *st_.game_last_seen + kGameTailSeconds;
    };
    bool in_play = false;
    if (!was_in_play) {
        bool checked = false;
        // The cheaper search comes first: a declared game found here makes the 3D check below
        // unnecessary.
        if (due(st_.names_check, now)) {
            r.names_check = checked = true;
            read_table();
            monitor_copy_lists(shared_, st_.declared, st_.watch_only);
            st_.declared_game_present =
                find_named_game(st_.scanner.table(), st_.declared.items, st_.watch_only.items).has_value();
            st_.names_check = after(now, kNamesCheckPeriod);
        }
        if (due(st_.check_3d, now) && !st_.declared_game_present && !st_.confirmed_3d && !st_.game_found_by_tick) {
            r.check_3d = checked = true;
            read_table();
            std::optional<uint32_t> best;
            if (st_.counters.gpu() && st_.counters.available(Ctr::GpuEngine)) {
                r.gpu_read = true;
                gpu_instance_read();
                // The search below reads the shares from the process records, so they are copied
                // there first.
                gpu_copy_to_table(st_.gpu, st_.scanner.mutable_table());
                float best_share = 0;
                for (const auto& [pid, p] : st_.scanner.table()) {
                    // Written as a negated comparison, so a share that is NaN is passed over too.
                    if (!(p.gpu_3d >= k3dCandidatePct)) continue;
                    if (is_not_game_process(p.image(), st_.own_image)) continue;
                    if (!best || p.gpu_3d > best_share) {
                        best = pid;
                        best_share = p.gpu_3d;
                    }
                }
            }
            // One busy moment is not enough: the same process must lead in two checks in a row.
            // Another leader starts the count again, and a check without one clears it.
            if (best && st_.candidate_3d == best) {
                if (st_.candidate_3d_count < 255) ++st_.candidate_3d_count;
                st_.confirmed_3d = true;
            } else if (best) {
                st_.candidate_3d = best;
                st_.candidate_3d_count = 1;
                st_.confirmed_3d = false;
            } else {
                st_.candidate_3d.reset();
                st_.candidate_3d_count = 0;
                st_.confirmed_3d = false;
            }
            // The very first GPU read has no interval to measure over, so finding nothing then
            // proves little. The check is repeated soon, and resume_3d keeps the regular time so
            // that the retry does not shift the schedule.
            if (++st_.checks_3d == 1 && r.gpu_read && !best) {
                st_.check_3d = after(now, k3dFirstRetry);
                st_.resume_3d = after(now, k3dCheckPeriod);
            } else {
                st_.check_3d = st_.resume_3d.value_or(after(now, k3dCheckPeriod));
                st_.resume_3d.reset();
            }
        }
        const bool fact = st_.declared_game_present || st_.confirmed_3d || st_.game_found_by_tick;
        // Stamped only after a check in this pass; otherwise an old fact would keep renewing its
        // own tail.
        if (checked && fact) st_.game_last_seen = st_.last_read_awake;
        in_play = fact || recent();
    } else {
        // While a game is in play the light checks are skipped; the full ticks, every 2 s, keep
        // the facts current instead (refresh_play_facts), so a game that ends is let go.
        in_play = st_.declared_game_present || st_.confirmed_3d || st_.game_found_by_tick || recent();
    }
    if (was_in_play && !in_play) leave_play(now);
    st_.game_in_play = in_play;
    st_.background_live = in_play;
}

// One complete reading and judgement. The figures come first, then the test for sleep, which may
// clear the histories, and only then the judging that adds to them.
void Monitor::full_tick(clk::MonoTime now, bool visible, PassReport& r) {
    SystemFigures& f = st_.figures;
    bool ran_gpu = false;
    if (due(st_.gpu_read, now)) {
        // A 3D check of this same pass has just read: a second collect so soon has no interval
        // to measure a rate over, so that read stands for this tick.
        if (!st_.gpu_read_this_pass) gpu_instance_read();
        ran_gpu = r.gpu_read = st_.counters.gpu() && st_.counters.available(Ctr::GpuEngine);
    }
    memory_counters();
    gpu_copy();
    if (visible && st_.counters.cores()) {
        // Taken before the read, which sets the flag itself: the report is true only when cores
        // can come out of it.
        r.per_core = st_.cores_primed;
        per_core_read();
    }

    // Sleep: wall time that passed without awake time.
    const uint64_t wall_ft = clk::filetime_now();
    const double awake = clk::awake_seconds();
    if (st_.prev_wall_ft && st_.prev_awake) {
        const double wall_s = (static_cast<double>(wall_ft) - static_cast<double>(*st_.prev_wall_ft)) * 1e-7;
        // If the wall clock moved 3602 s and awake time 2 s, the machine slept for 3600 s. Old
        // windows would join readings from before and after the sleep, so they are cleared.
        if (wall_s - (awake - *st_.prev_awake) > kSleepThresholdSeconds) {
            r.sleep_detected = true;
            stages_.clear_histories();
        }
    }
    st_.prev_wall_ft = wall_ft;
    st_.prev_awake = awake;

    // Copied for this tick, so that the judging and the refresh below use the same lists.
    monitor_copy_lists(shared_, st_.declared, st_.watch_only);
    const auto found = stages_.judge_tick(st_);
    st_.game_found_by_tick = found.has_value();
    if (found) st_.game_last_seen = st_.last_read_awake;

    // With the view open this is not needed, since the pass has already left play.
    if (!visible) refresh_play_facts();
    publish_game(found);

    const uint32_t tick_ms = visible ? st_.interval_ms : static_cast<uint32_t>(kHiddenTick.count() * 1000);
    f.gpu_engine_period_ms = gpu_read_period_ms(st_.gpu_read_ms, tick_ms);
    if (ran_gpu) arm_gpu_read(now, tick_ms);
}

// Armed half a tick early, so that the tick meant to read finds the timer due even if it comes
// slightly early. With a period of 6000 ms and ticks of 2000 ms the timer is set to 5000 ms, and
// the third tick reads.
void Monitor::arm_gpu_read(clk::MonoTime now, uint32_t tick_ms) {
    const uint32_t period = gpu_read_period_ms(st_.gpu_read_ms, tick_ms);
    st_.gpu_read = after(now, std::chrono::milliseconds(period) - std::chrono::milliseconds(tick_ms) / 2);
}

void Monitor::request_figures(clk::MonoTime now, PassReport& r) {
    // The processor and GPU figures a full tick would read: with the view closed and no game no
    // full tick may ever run, and a sample would carry the run's zeros as if they were readings.
    // A rate counter answers from its second collect on; until then the figure stays unknown.
    memory_counters();
    // Before its time the last GPU read stands, so requests in quick succession do not measure
    // over tiny intervals.
    if (due(st_.gpu_read, now) && st_.counters.gpu() && st_.counters.available(Ctr::GpuEngine)) {
        if (!st_.gpu_read_this_pass) gpu_instance_read();
        r.gpu_read = true;
        arm_gpu_read(now, static_cast<uint32_t>(kHiddenTick.count() * 1000));
    }
    gpu_copy();
}

void Monitor::publish_game(std::optional<uint32_t> judged) {
    // The judged game goes before the 3D candidate. It is published even if its record is gone,
    // then with an empty name, while a candidate without a record clears the game.
    const std::optional<uint32_t> pid = judged ? judged : st_.candidate_3d;
    const processes::ProcessRecord* p = pid ? st_.scanner.find(*pid) : nullptr;
    if (judged) monitor_set_game(shared_, *judged, p ? std::string_view(p->image()) : std::string_view());
    else if (p) monitor_set_game(shared_, *pid, p->image(), st_.confirmed_3d || is_titled_game(p->image()));
    else monitor_clear_game(shared_);
}

void Monitor::refresh_play_facts() {
    st_.declared_game_present =
        find_named_game(st_.scanner.table(), st_.declared.items, st_.watch_only.items).has_value();
    // The candidate is dropped as soon as its process is gone, uses too little 3D or turns out not
    // to be a game. The tail then decides how long the ticks go on.
    if (st_.candidate_3d) {
        const processes::ProcessRecord* p = st_.scanner.find(*st_.candidate_3d);
        if (!p || !(p->gpu_3d >= k3dCandidatePct) || is_not_game_process(p->image(), st_.own_image)) {
            st_.candidate_3d.reset();
            st_.candidate_3d_count = 0;
            st_.confirmed_3d = false;
        }
    }
    if (st_.declared_game_present || st_.confirmed_3d || st_.game_found_by_tick)
        st_.game_last_seen = st_.last_read_awake;
}

// Copies the figures and cores, so later passes cannot change a sample already handed out. The
// stages add their part last.
std::shared_ptr<const LiveSample> Monitor::make_sample() {
    auto s = std::make_shared<LiveSample>();
    s->seq = st_.seq;
    s->interval_ms = st_.interval_ms;
    s->gpu_counters = st_.counters.available(Ctr::GpuEngine) && st_.counters.gpu();
    s->leak_suppressed = st_.leak_suppressed;
    s->system = st_.figures;
    s->cores = st_.cores;
    stages_.fill_sample(st_, *s);
    return s;
}

// One turn of the sampler. The order is fixed: gate, reads, judging, rebuilding, publishing, then
// the next deadline. Each step uses what those before it left in the state.
PassReport Monitor::pass() {
    PassReport r;
    if (shared_.stop.load()) {
        r.stopped = true;
        return r;
    }
    const clk::MonoTime now = clk::mono();
    const bool visible = shared_.visible.load();
    const uint32_t old_interval = st_.interval_ms;
    // When the interval goes from 2000 to 1000 ms and the next tick was due at 12 s, it moves to
    // 11 s. A next tick at the clock's minimum is left alone, because subtracting from it would
    // overflow.
    st_.interval_ms = std::clamp(shared_.interval_ms.load(), kMinIntervalMs, kMaxIntervalMs);
    // A new interval counts from the last tick, not from the tick the old one scheduled.
    if (visible && st_.interval_ms != old_interval && st_.next_tick != clk::MonoTime::min())
        st_.next_tick = st_.next_tick - std::chrono::milliseconds(old_interval) + std::chrono::milliseconds(st_.interval_ms);
    st_.read_this_pass = false;
    st_.gpu_read_this_pass = false;
    const uint32_t reads_before = st_.table_reads;
    r.visible = visible;
    // The requests this pass answers, taken before anything is read, so that every figure of
    // the sample is newer than the request.
    const uint64_t ticket = monitor_sample_pending(shared_);
    const bool requested = ticket != 0;

    // Remembered before the gate changes it, to tell below whether full ticks have just begun.
    const bool was_background = st_.background_live;
    if (!visible) {
        hidden_gate(now, r);
    } else {
        // Opening the view drops the hidden evidence, so hiding it again starts with a new name
        // check.
        if (st_.game_in_play) leave_play(now);
        st_.game_in_play = false;
        st_.background_live = false;
    }
    // On the first pass there is no earlier visibility, so it counts as neither just opened nor
    // just hidden.
    const bool just_visible = visible && st_.prev_visible && !*st_.prev_visible;
    const bool just_hidden = !visible && st_.prev_visible && *st_.prev_visible;
    const auto period = visible ? std::chrono::milliseconds(st_.interval_ms)
                                : std::chrono::duration_cast<std::chrono::milliseconds>(kHiddenTick);
    // Everything the view shows is read in this same pass instead of at its old time.
    if (just_visible) st_.next_tick = st_.gpu_read = st_.ten_s = clk::MonoTime::min();
    if (just_hidden) {
        st_.cores.clear();
        // The cores are not collected while hidden, so the next rate would cover the whole hidden
        // time; they are primed again instead.
        st_.cores_primed = false;
    }
    if (st_.background_live && !was_background) st_.next_tick = clk::MonoTime::min();

    // Without full ticks nothing judges a game in play; the 3D checks' candidate stands for it.
    if (!visible && !st_.background_live) publish_game(std::nullopt);
    // A request while hidden does not make a full tick; it takes the smaller path below.
    const bool full = (visible || st_.background_live) && due(st_.next_tick, now);
    const bool trend_due = due(st_.trend, now);
    const clk::MonoTime tick_start = clk::mono();
    if (full || requested || trend_due) read_table();

    if (full) {
        r.full_tick = true;
        // Counted from now and not from the missed time, so a late pass is not followed by a burst
        // of ticks.
        st_.next_tick = after(now, period);
        full_tick(now, visible, r);
    } else if (requested) {
        request_figures(now, r);
    }
    if (visible && due(st_.ten_s, now)) {
        r.vram_read = st_.counters.process_vram() != 0;
        process_vram_read();
        st_.ten_s = after(now, kTenSeconds);
    }
    if (trend_due) {
        r.trend_step = true;
        stages_.trend_step(st_);
        st_.trend = after(now, kTrendPeriod);
    }
    if (due(st_.verdict, now)) {
        r.verdict_step = true;
        monitor_set_leak_verdicts(shared_, stages_.verdict_step(st_));
        st_.verdict = after(now, kVerdictPeriod);
        // Otherwise the rebuild below covers it, and this one would be wasted.
        if (!full && !requested) stages_.rebuild(st_);
    }
    if (full || requested) {
        // The number changes only when figures were read, so a step of trends or verdicts alone
        // does not look like a new sample.
        ++st_.seq;
        st_.leak_suppressed = stages_.leak_suppressed(st_);
        stages_.rebuild(st_);
    }
    if (full) {
        SystemFigures& f = st_.figures;
        const clk::MonoTime end = clk::mono();
        // Measured after the judging and rebuilding, so the cost of those is included.
        smooth(st_.tick_ms, ms_between(tick_start, end));
        f.sampler_tick_ms = static_cast<float>(st_.tick_ms.value_or(0));
        const auto cpu = st_.platform.thread_cpu_100ns();
        // The load needs two ticks: 0.02 s of processor time over 2 s is 1 % of one core. A count
        // that went backwards gives 0.
        if (cpu && st_.prev_thread_cpu && st_.prev_tick_at) {
            const double used = static_cast<double>(*cpu - *st_.prev_thread_cpu) * 1e-7;
            const double elapsed = std::chrono::duration<double>(end - *st_.prev_tick_at).count();
            f.sampler_core_pct = used >= 0 && elapsed > 0 ? static_cast<float>(std::min(used / elapsed * 100, 100.0)) : 0;
        }
        if (cpu) st_.prev_thread_cpu = cpu;
        st_.prev_tick_at = end;
        f.collector_allocs_per_tick = -1.0f;
        f.collector_allocs_max = 0;
        if (visible) {
            // While the view is open the phone panel never has to wait for a sample.
            publish_to_panel(st_.figures);
            stages_.publish(st_);
        }
    }
    if (requested) {
        // Placed after the tick's own cost figures are written, so the sample carries this tick's
        // values.
        monitor_sample_place(shared_, make_sample(), ticket);
        r.sample_placed = true;
    }
    if (full || r.verdict_step) {
        r.notified = true;
        stages_.notify(st_);
    }

    // The next pass.
    clk::MonoTime d = std::min(st_.trend, st_.verdict);
    // Only the timers that can act in the present mode are counted; one that is ignored while
    // hidden would stay overdue and keep the loop from sleeping.
    if (visible) {
        d = std::min({d, st_.next_tick, st_.ten_s});
    } else if (st_.background_live) {
        d = std::min(d, st_.next_tick);
    } else {
        d = std::min({d, st_.names_check, st_.check_3d});
        // A connected stream program is looked at more often, since a stream that starts has to
        // begin the full ticks.
        if (obs_ && obs_().connected) d = std::min(d, after(now, kObsConnectedWake));
    }
    st_.prev_visible = visible;
    // May already have passed if the pass took long; the loop then goes on without parking.
    r.deadline = d;
    r.background_live = st_.background_live;
    r.game_in_play = st_.game_in_play;
    r.table_reads = st_.table_reads - reads_before;
    r.awake_s = clk::awake_seconds();
    return r;
}

// Repeats passes until one reports the stop. Waking early does no harm, because each pass tests
// its timers again.
void monitor_loop(Monitor& m, MonitorShared& shared, thread::Parker& parker) {
    (void)shared;
    for (;;) {
        const PassReport r = m.pass();
        if (r.stopped) return;
        if (r.deadline > clk::mono()) parker.park_until(r.deadline);
    }
}

// ---------------------------------------------------------------------------------------------

std::optional<uint32_t> PassStages::judge_tick(MonitorState& st) {
    // The plain judgement goes by the declared names alone and returns the pid of a match, or
    // nothing; the 3D evidence is kept by the monitor itself.
    const auto found = find_named_game(st.scanner.table(), st.declared.items, st.watch_only.items);
    if (!found) return std::nullopt;
    return found->pid;
}

}  // namespace zt::live
