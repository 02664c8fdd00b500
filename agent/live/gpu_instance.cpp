#include "agent/live/gpu_instance.h"

#include <algorithm>
#include <cmath>

namespace zt::live {

namespace {

template <class Ch>
using View = std::basic_string_view<Ch>;

// The position of the first occurrence of an ASCII marker.
template <class Ch>
size_t find_marker(View<Ch> s, std::string_view marker) {
    if (marker.size() > s.size()) return View<Ch>::npos;
    for (size_t i = 0; i + marker.size() <= s.size(); ++i) {
        size_t k = 0;
        while (k < marker.size() && s[i + k] == static_cast<Ch>(static_cast<unsigned char>(marker[k]))) ++k;
        if (k == marker.size()) return i;
    }
    return View<Ch>::npos;
}

template <class Ch>
bool starts(View<Ch> s, size_t at, std::string_view prefix) {
    if (at > s.size() || s.size() - at < prefix.size()) return false;
    for (size_t k = 0; k < prefix.size(); ++k)
        if (s[at + k] != static_cast<Ch>(static_cast<unsigned char>(prefix[k]))) return false;
    return true;
}

// Digits in base 10 or 16 from at; none without one or when the number passes 32 bits.
template <class Ch>
std::optional<uint32_t> number(View<Ch> s, size_t& at, int base) {
    uint64_t v = 0;
    size_t n = 0;
    while (at < s.size()) {
        const auto c = static_cast<uint32_t>(s[at]);
        int d = -1;
        if (c >= '0' && c <= '9') d = static_cast<int>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f') d = static_cast<int>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F') d = static_cast<int>(c - 'A' + 10);
        if (d < 0) break;
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        if (v > UINT32_MAX) v = uint64_t{UINT32_MAX} + 1;  // stays too large, without wrapping
        ++at;
        ++n;
    }
    if (n == 0 || v > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(v);
}

template <class Ch>
std::optional<uint32_t> pid_of(View<Ch> s) {
    size_t at = find_marker(s, "pid_");
    if (at == View<Ch>::npos) return std::nullopt;
    at += 4;
    return number(s, at, 10);
}

template <class Ch>
std::optional<Luid> luid_of(View<Ch> s) {
    size_t at = find_marker(s, "luid_");
    if (at == View<Ch>::npos) return std::nullopt;
    at += 5;
    if (!starts(s, at, "0x")) return std::nullopt;
    at += 2;
    auto hi = number(s, at, 16);
    if (!hi || !starts(s, at, "_0x")) return std::nullopt;
    at += 3;
    auto lo = number(s, at, 16);
    if (!lo) return std::nullopt;
    return Luid{*hi, *lo};
}

template <class Ch>
uint32_t engine_of(View<Ch> s) {
    size_t at = find_marker(s, "_eng_");
    if (at == View<Ch>::npos) return 0;
    at += 5;
    return number(s, at, 10).value_or(0);
}

template <class Ch>
GpuEngineKind kind_of(View<Ch> s) {
    size_t at = find_marker(s, "engtype_");
    if (at == View<Ch>::npos) return GpuEngineKind::Other;
    at += 8;
    if (starts(s, at, "3D")) return GpuEngineKind::ThreeD;
    if (starts(s, at, "High Priority 3D") || starts(s, at, "HighPriority3D")) return GpuEngineKind::HighPriority3D;
    if (starts(s, at, "Copy")) return GpuEngineKind::Copy;
    if (starts(s, at, "Video")) return GpuEngineKind::Video;
    if (starts(s, at, "Compute") || starts(s, at, "High Priority Compute")) return GpuEngineKind::Compute;
    return GpuEngineKind::Other;
}

bool counts(const counters::ArrayItem& it) { return counters::value_ok(it.cstatus) && std::isfinite(it.value); }

}  // namespace

std::string_view gpu_engine_name(GpuEngineKind k) {
    switch (k) {
        case GpuEngineKind::ThreeD: return "3D";
        case GpuEngineKind::HighPriority3D: return "HighPriority3D";
        case GpuEngineKind::Copy: return "copy";
        case GpuEngineKind::Video: return "video";
        case GpuEngineKind::Compute: return "compute";
        case GpuEngineKind::Other: break;
    }
    return "other";
}

std::optional<uint32_t> instance_pid(std::u16string_view n) { return pid_of(n); }
std::optional<uint32_t> instance_pid(std::string_view n) { return pid_of(n); }
std::optional<Luid> instance_luid(std::u16string_view n) { return luid_of(n); }
std::optional<Luid> instance_luid(std::string_view n) { return luid_of(n); }
uint32_t instance_engine(std::u16string_view n) { return engine_of(n); }
uint32_t instance_engine(std::string_view n) { return engine_of(n); }
GpuEngineKind instance_engine_kind(std::u16string_view n) { return kind_of(n); }
GpuEngineKind instance_engine_kind(std::string_view n) { return kind_of(n); }

void GpuRead::reset() {
    per_pid.clear();
    engine_sums.fill(0);
    instances = 0;
    max3d_pct = 0;
}

void gpu_accumulate(GpuRead& g, const counters::ArrayItems& items, const std::optional<Luid>& watched) {
    g.reset();
    for (size_t i = 0; i < items.size(); ++i) {
        const counters::ArrayItem it = items[i];
        if (!counts(it)) continue;
        ++g.instances;
        const auto pid = instance_pid(it.name);
        if (!pid) continue;
        const auto luid = instance_luid(it.name);
        if (!luid) continue;
        const uint32_t engine = instance_engine(it.name);
        const GpuEngineKind kind = instance_engine_kind(it.name);
        GpuProcess& p = g.per_pid.get(*pid);
        if (it.value > p.max) {
            p.max = it.value;
            p.kind = kind;
        }
        const bool on_watched = !watched || *luid == *watched;
        if (!on_watched) continue;
        if (kind == GpuEngineKind::HighPriority3D) {
            p.prio3d += std::max(it.value, 0.0);
        } else if (kind == GpuEngineKind::ThreeD) {
            p.share3d += std::max(it.value, 0.0);
            if (engine < kEngineSums) g.engine_sums[engine] += it.value;
        }
    }
    double best = 0;
    for (double s : g.engine_sums)
        if (!std::isnan(s) && s > best) best = s;
    g.max3d_pct = std::min(best, 100.0);
}

void gpu_copy_to_table(const GpuRead& g, processes::ProcessScanner::Table& table) {
    for (auto& [pid, r] : table) {
        if (const GpuProcess* p = g.per_pid.find(pid)) {
            r.gpu_pct = static_cast<float>(std::min(p->max, 100.0));
            r.gpu_engine = static_cast<uint8_t>(p->kind);
            r.gpu_prio3d = static_cast<float>(std::min(p->prio3d, 100.0));
            r.gpu_3d = static_cast<float>(std::min(p->share3d, 100.0));
        } else {
            r.gpu_pct = 0;
            r.gpu_engine = static_cast<uint8_t>(GpuEngineKind::Other);
            r.gpu_prio3d = 0;
            r.gpu_3d = 0;
        }
    }
}

double adapter_memory_bytes(const counters::ArrayItems& items, const std::optional<Luid>& watched) {
    double sum = 0, largest = 0;
    bool matched = false;
    for (size_t i = 0; i < items.size(); ++i) {
        const counters::ArrayItem it = items[i];
        if (!counts(it)) continue;
        const auto luid = instance_luid(it.name);
        if (!luid) continue;
        largest = std::max(largest, it.value);
        if (watched && *luid == *watched) {
            sum += it.value;
            matched = true;
        }
    }
    return matched ? sum : largest;
}

void process_vram_accumulate(PidMap<uint64_t>& out, const counters::ArrayItems& items) {
    out.clear();
    for (size_t i = 0; i < items.size(); ++i) {
        const counters::ArrayItem it = items[i];
        if (!counts(it) || it.name.size() < 5) continue;
        const auto pid = instance_pid(it.name);
        if (!pid || !instance_luid(it.name)) continue;
        const double v = std::floor(std::max(it.value, 0.0));
        const uint64_t add = v >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(v);
        uint64_t& total = out.get(*pid);
        total = add > UINT64_MAX - total ? UINT64_MAX : total + add;
    }
}

uint32_t gpu_read_period_ms(std::optional<double> smoothed_read_ms, uint32_t tick_ms) {
    const double t = std::max<uint32_t>(tick_ms, 1);
    const double x = smoothed_read_ms && *smoothed_read_ms > 0 ? *smoothed_read_ms / 0.02 : 0;
    double p = t * std::max(1.0, std::ceil(x / t));
    p = std::clamp(p, t, std::max(t, 10000.0));
    return static_cast<uint32_t>(p);
}

}  // namespace zt::live
