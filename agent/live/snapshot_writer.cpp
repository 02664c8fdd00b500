// The "live:snapshot" document, written in one pass straight into a text buffer.
#include <charconv>
#include <cmath>

#include "agent/live/live_sample.h"

namespace zt::live {

namespace {

// Appends JSON to a string it does not own. Its only state besides that is need_comma_: a finished
// value or container sets it, and key, elem and open reset it. Nesting is not checked, so the
// caller must pair each open with its close and call key or elem before a value.
class W {
public:
    explicit W(std::string& o) : o_(o) {}

    void raw(std::string_view s) { o_.append(s); }
    void ch(char c) { o_.push_back(c); }
    // The comma is written before a key rather than after a value, so the last member leaves none
    // behind. k goes in unescaped and must hold no quote, backslash or control character.
    void key(std::string_view k) {
        if (need_comma_) o_.push_back(',');
        o_.push_back('"');
        o_.append(k);
        o_.append("\":");
        need_comma_ = false;
    }
    void open(char c) {
        o_.push_back(c);
        need_comma_ = false;
    }
    // Sets the flag for an empty container too, since to its parent it is one finished value: the
    // key after an empty topCpu list still gets its comma.
    void close(char c) {
        o_.push_back(c);
        need_comma_ = true;
    }
    // Must precede each array element. After open the flag is off, so the first call writes
    // nothing; the close of that element turns it on, so the second call writes the comma.
    void elem() {
        if (need_comma_) o_.push_back(',');
        need_comma_ = false;
    }
    void u(uint64_t v) {
        // The largest uint64_t has 20 digits, so the conversion always fits and its error code
        // needs no check.
        char b[24];
        auto r = std::to_chars(b, b + sizeof b, v);
        o_.append(b, r.ptr);
        need_comma_ = true;
    }
    void b(bool v) {
        o_.append(v ? "true" : "false");
        need_comma_ = true;
    }
    template <class F>
    void f(F v) {
        // JSON has no NaN or infinity. Writing null keeps the document parseable and the key
        // present.
        if (!std::isfinite(v)) {
            o_.append("null");
        } else {
            // The shortest form; a whole number below 1e16 in plain digits (100000.0, never
            // 1e+05), and every whole number keeps a ".0" (1.0e+20).
            char b[64];
            const bool whole = std::trunc(v) == v;
            // Without a format to_chars picks the shorter of the plain and exponent forms, which
            // is how 100000 would become 1e+05. The fixed form is kept to values below 1e16, so it
            // needs at most 16 digits and a sign.
            auto r = whole && std::fabs(v) < F(1e16) ? std::to_chars(b, b + sizeof b, v, std::chars_format::fixed)
                                                       : std::to_chars(b, b + sizeof b, v);
            std::string_view s(b, static_cast<size_t>(r.ptr - b));
            const size_t e = s.find('e');
            // 0.1 is not whole and 2.5e+300 is whole but already has its point, so both go out
            // unchanged.
            if (!whole || s.find('.') != std::string_view::npos) {
                o_.append(s);
            } else if (e == std::string_view::npos) {
                // Reached by 42, which becomes 42.0, and by larger whole numbers for which
                // to_chars found the plain form no longer than the exponent one.
                o_.append(s);
                o_.append(".0");
            } else {
                // The point has to go before the exponent: 1e+20 is cut at the e into 1 and e+20,
                // with .0 put between them.
                o_.append(s.substr(0, e));
                o_.append(".0");
                o_.append(s.substr(e));
            }
        }
        need_comma_ = true;
    }
    void s(std::string_view v) {
        static const char* hex = "0123456789abcdef";
        o_.push_back('"');
        // The loop variable must be unsigned: as a negative char, a byte from 0x80 up would pass
        // the c < 0x20 test and be escaped as a control character. Here such bytes are copied as
        // they are, which leaves UTF-8 names intact.
        for (unsigned char c : v) {
            switch (c) {
                case '"': o_.append("\\\""); break;
                case '\\': o_.append("\\\\"); break;
                case '\n': o_.append("\\n"); break;
                case '\r': o_.append("\\r"); break;
                case '\t': o_.append("\\t"); break;
                case '\b': o_.append("\\b"); break;
                case '\f': o_.append("\\f"); break;
                default:
                    if (c < 0x20) {
                        o_.append("\\u00");
                        o_.push_back(hex[c >> 4]);
                        o_.push_back(hex[c & 15]);
                    } else {
                        o_.push_back(static_cast<char>(c));
                    }
            }
        }
        o_.push_back('"');
        need_comma_ = true;
    }

private:
    std::string& o_;
    bool need_comma_ = false;
};

// In these three tables the position is the code held in a row or report, so reordering or
// inserting an entry relabels existing codes in the document.
constexpr std::string_view kGroups[] = {"browser", "webview2", "obs", "dwm", "other"};
constexpr std::string_view kEngines[] = {"3D", "HighPriority3D", "copy", "video", "compute", "other"};
constexpr std::string_view kClasses[] = {"INSUFFICIENT_DATA", "LEAK", "CACHE", "INDETERMINATE"};

// The view points into the shared string, so it is good only while the row or report holds that
// string. A null name becomes empty text, which keeps the name key in place.
std::string_view name_of(const std::shared_ptr<const std::string>& n) { return n ? std::string_view(*n) : ""; }

// No key here is conditional: the memory figures are written even when mem_counters is false, and
// a figure that is not finite becomes null instead of losing its key.
void system(W& w, const SystemFigures& f) {
    w.open('{');
    w.key("cpuUtilPct"); w.f(f.cpu_util_pct);
    w.key("commitTotalMb"); w.f(f.commit_total_mb);
    w.key("commitLimitMb"); w.f(f.commit_limit_mb);
    w.key("commitPct"); w.f(f.commit_pct);
    w.key("commitAvg10mPct"); w.f(f.commit_avg10m_pct);
    w.key("physTotalMb"); w.f(f.phys_total_mb);
    w.key("physAvailMb"); w.f(f.phys_avail_mb);
    w.key("vramTotalMb"); w.f(f.vram_total_mb);
    w.key("vramDedicatedMb"); w.f(f.vram_dedicated_mb);
    w.key("vramSharedMb"); w.f(f.vram_shared_mb);
    w.key("gpu3dMaxPct"); w.f(f.gpu3d_max_pct);
    w.key("awakeS"); w.f(f.awake_s);
    w.key("processCount"); w.u(f.process_count);
    w.key("logicalCpus"); w.u(f.logical_cpus);
    w.key("selfCpuPct"); w.f(f.self_cpu_pct);
    w.key("selfPrivateMb"); w.f(f.self_private_mb);
    w.key("selfWorkingSetMb"); w.f(f.self_working_set_mb);
    w.key("collectorAllocsPerTick"); w.f(f.collector_allocs_per_tick);
    w.key("collectorAllocsMax"); w.u(f.collector_allocs_max);
    w.key("samplerCorePct"); w.f(f.sampler_core_pct);
    w.key("samplerTickMs"); w.f(f.sampler_tick_ms);
    w.key("gpuEngineMs"); w.f(f.gpu_engine_ms);
    w.key("gpuEnginePeriodMs"); w.u(f.gpu_engine_period_ms);
    w.key("gpuEngineInstances"); w.u(f.gpu_engine_instances);
    w.key("memCounters"); w.b(f.mem_counters);
    w.key("memInUseMb"); w.f(f.mem_in_use_mb);
    w.key("memModifiedMb"); w.f(f.mem_modified_mb);
    w.key("memStandbyMb"); w.f(f.mem_standby_mb);
    w.key("memStandbyCoreMb"); w.f(f.mem_standby_core_mb);
    w.key("memStandbyNormalMb"); w.f(f.mem_standby_normal_mb);
    w.key("memStandbyReserveMb"); w.f(f.mem_standby_reserve_mb);
    w.key("memFreeMb"); w.f(f.mem_free_mb);
    w.key("pagesInputS"); w.f(f.pages_input_s);
    w.key("memCacheHealthy"); w.b(f.mem_cache_healthy);
    w.key("memPressureHeldS"); w.f(f.mem_pressure_held_s);
    w.key("memPressureCtx"); w.u(f.mem_pressure_ctx);
    w.key("pagesOutputS"); w.f(f.pages_output_s);
    w.key("pagesOutputAvg"); w.f(f.pages_output_avg);
    w.key("pfUsagePct"); w.f(f.pf_usage_pct);
    w.key("pfRisePp"); w.f(f.pf_rise_pp);
    w.key("pagingKind"); w.u(f.paging_kind);
    w.key("memPagingHeldS"); w.f(f.mem_paging_held_s);
    w.key("poolNpMb"); w.f(f.pool_np_mb);
    w.key("poolPMb"); w.f(f.pool_p_mb);
    w.close('}');
}

// Writes the rows in the order given, with no sorting or limit of its own. A null list gives an
// empty array.
void rows(W& w, const std::vector<ProcessRow>* rs) {
    w.open('[');
    if (rs)
        for (const ProcessRow& r : *rs) {
            w.elem();
            w.open('{');
            w.key("pid"); w.u(r.pid);
            w.key("name"); w.s(name_of(r.name));
            // A code outside the table falls back to its last entry: group 7 is written as other.
            // The engine below does the same.
            w.key("group"); w.s(kGroups[r.group < 5 ? r.group : 4]);
            w.key("cpuPct"); w.f(r.cpu_pct);
            w.key("privateMb"); w.f(r.private_mb);
            w.key("workingSetMb"); w.f(r.working_set_mb);
            w.key("gpuPct"); w.f(r.gpu_pct);
            w.key("gpuEngine"); w.s(kEngines[r.engine < 6 ? r.engine : 5]);
            w.key("vramDedicatedMb"); w.f(r.vram_dedicated_mb);
            w.key("handles"); w.u(r.handles);
            w.key("threads"); w.u(r.threads);
            // 255 means the row has no leak mark. The leak key is then left out, not written as
            // null.
            if (r.mark_severity != 255) {
                w.key("leak");
                w.open('{');
                w.key("ruleId"); w.s(r.mark_rule);
                w.key("severity"); w.s(severity_name(r.mark_severity));
                w.key("slopeMbH"); w.f(r.mark_slope);
                w.close('}');
            }
            w.close('}');
        }
    w.close(']');
}

}  // namespace

// An alert's severity is its rule's level plus one, so level 2 arrives here as 3 and reads
// warning. Codes from 5 up share the name of code 1. The names are static, so the returned view
// stays good.
std::string_view severity_name(uint8_t s) {
    static constexpr std::string_view kNames[] = {"ok", "unknown", "info", "warning", "critical"};
    return s < 5 ? kNames[s] : "unknown";
}

// Copies only the four small fields and borrows the rest by pointer, so the sample must outlive
// the view and stay unchanged while it is written.
SnapshotView snapshot_view(const LiveSample& s) {
    SnapshotView v;
    v.seq = s.seq;
    v.interval_ms = s.interval_ms;
    v.gpu_counters = s.gpu_counters;
    v.leak_suppressed = s.leak_suppressed;
    v.system = &s.system;
    v.top_cpu = &s.top_cpu;
    v.top_ram = &s.top_ram;
    v.top_gpu = &s.top_gpu;
    v.leaks = &s.leaks;
    v.alerts = &s.alerts;
    v.rules = &s.rules;
    v.cores = &s.cores;
    return v;
}

// Replaces whatever out held. The top-level keys and their order are the same on every call; a
// null part of the view shows up as default figures or an empty list, not as a missing key.
void write_snapshot(std::string& out, const SnapshotView& v) {
    out.clear();
    W w(out);
    w.open('{');
    w.key("seq"); w.u(v.seq);
    w.key("intervalMs"); w.u(v.interval_ms);
    w.key("gpuCounters"); w.b(v.gpu_counters);
    w.key("leakSuppressed"); w.b(v.leak_suppressed);
    w.key("system");
    static const SystemFigures kNone{};
    system(w, v.system ? *v.system : kNone);
    w.key("topCpu"); rows(w, v.top_cpu);
    w.key("topRam"); rows(w, v.top_ram);
    // Without GPU counters the list goes out empty, even if the view points at rows.
    w.key("topGpu"); rows(w, v.gpu_counters ? v.top_gpu : nullptr);
    w.key("leaks");
    w.open('[');
    if (v.leaks)
        for (const LeakReport& r : *v.leaks) {
            w.elem();
            w.open('{');
            w.key("ruleId"); w.s(r.rule_id);
            w.key("pid"); w.u(r.pid);
            w.key("name"); w.s(name_of(r.name));
            w.key("privateMb"); w.f(r.private_mb);
            // An unknown class code reads as INSUFFICIENT_DATA, so it can never show up as a leak.
            w.key("class"); w.s(kClasses[r.leak_class < 4 ? r.leak_class : 0]);
            w.key("severity"); w.s(severity_name(r.severity));
            w.key("points"); w.u(r.points);
            w.key("pointsRequired"); w.u(r.points_required);
            w.key("samples"); w.u(r.samples);
            w.key("slopeMbH"); w.f(r.slope_mb_h);
            w.key("tau"); w.f(r.tau);
            w.key("slopeRatio"); w.f(r.slope_ratio);
            w.key("thresholdMbH"); w.f(r.threshold_mb_h);
            w.key("suppressed"); w.b(r.suppressed);
            w.close('}');
        }
    w.close(']');
    w.key("alerts");
    w.open('[');
    if (v.alerts)
        for (const LiveAlert& a : *v.alerts) {
            w.elem();
            w.open('{');
            w.key("ruleId"); w.s(a.rule_id);
            w.key("severity"); w.s(severity_name(a.severity));
            w.key("value"); w.f(a.value);
            // pid, name and ctx are written only when they are set, with 0 standing for no ctx, so
            // a reader has to accept an alert without them.
            if (a.pid) {
                w.key("pid"); w.u(*a.pid);
            }
            if (a.name) {
                w.key("name"); w.s(*a.name);
            }
            if (a.ctx != 0) {
                w.key("ctx"); w.u(a.ctx);
            }
            w.close('}');
        }
    w.close(']');
    w.key("rules");
    static const RulesStatus kNoRules{};
    // Binds to the view's status or to the static default without a copy.
    const RulesStatus& r = v.rules ? *v.rules : kNoRules;
    w.open('{');
    w.key("evaluating"); w.b(r.evaluating);
    w.key("backgroundLive"); w.b(r.background_live);
    w.key("vramRatioAvg"); w.f(r.vram_ratio_avg);
    w.key("vramHeldS"); w.f(r.vram_held_s);
    w.key("vramCtx"); w.u(r.vram_ctx);
    w.key("dwmHp3dAvg"); w.f(r.dwm_hp3d_avg);
    w.key("dwmHp3dNow"); w.f(r.dwm_hp3d_now);
    w.key("gpu3dAvg"); w.f(r.gpu3d_avg);
    w.key("gpu3dHeldS"); w.f(r.gpu3d_held_s);
    w.key("gamePresent"); w.b(r.game_present);
    w.key("gameSource"); w.u(r.game_source);
    w.key("gameLabel"); w.s(r.game_label);
    w.key("gamePid"); w.u(r.game_pid);
    // Needs both the flag and a name: a name still held while no game is present is not written,
    // though gameLabel and gamePid above always are.
    if (r.game_present && r.game_name) {
        w.key("gameName"); w.s(*r.game_name);
    }
    w.key("obsConnected"); w.b(r.obs_connected);
    w.key("obsStreaming"); w.b(r.obs_streaming);
    w.key("obsRenderRate"); w.f(r.obs_render_rate);
    w.key("obsEncodeRate"); w.f(r.obs_encode_rate);
    w.key("obsNetRate"); w.f(r.obs_net_rate);
    w.close('}');
    w.key("cores");
    w.open('[');
    // A null pointer and an empty vector both give an empty array, as with leaks and alerts.
    if (v.cores)
        for (const CoreRow& c : *v.cores) {
            w.elem();
            w.open('{');
            w.key("idx"); w.u(c.idx);
            w.key("utilPct"); w.f(c.util_pct);
            w.key("parked"); w.b(c.parked);
            w.close('}');
        }
    w.close(']');
    w.close('}');
}

}  // namespace zt::live
