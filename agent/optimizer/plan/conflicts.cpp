/*
 * Reports what may be competing for the power plan: another tuning program that is running, or a
 * switch away from the active profile's plan. The latest scheme change is handed in through
 * last_power_change_set and kept in one slot, while the program search is cached for a short time.
 * detect_conflict reads both and builds a single answer, or none. The slot and the cache have
 * separate mutexes, never held together, and callers receive copies.
 */
#include "agent/optimizer/plan/conflicts.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "agent/optimizer/plan/process_facts.h"
#include "agent/processes/scanner.h"
#include "agent/profiles/power_plans.h"
#include "common/text.h"
#include "platform/clock.h"
#include "platform/power.h"
#include "platform/trust.h"

namespace zt::opt {

namespace {

// Guards g_change, which holds the latest change alone: a new one replaces the one before it.
std::mutex g_change_lock;
std::optional<PowerSchemeChange> g_change;

struct TunerCache {
    clk::MonoTime taken;
    std::vector<ConflictProcess> list;
};
std::mutex g_cache_lock;
std::optional<TunerCache> g_cache;
std::atomic<uint64_t> g_scans{0};

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

bool is_tuner_image(std::string_view image) {
    return std::any_of(kTunerImages.begin(), kTunerImages.end(),
                       [&](std::string_view t) { return text::iequals_ascii(image, t); });
}

// An image name alone is not enough to be listed; the path must contain the marker or the signer
// must match. A failed scan gives an empty list, which the caller caches like any other result.
std::vector<ConflictProcess> search_tuners() {
    g_scans.fetch_add(1, std::memory_order_relaxed);
    std::vector<ConflictProcess> list;
    processes::ProcessScanner scanner = processes::proc_scanner_new();
    if (!scanner.scan()) return list;

    std::vector<std::pair<uint32_t, std::string>> found;
    for (const auto& [pid, rec] : scanner.table())
        if (is_tuner_image(rec.image())) found.emplace_back(pid, rec.image());
    std::sort(found.begin(), found.end());  // by pid, so that the path reported does not vary

    for (const auto& [pid, image] : found) {
        const std::string lower = text::ascii_lower(image);
        // Skips an image already listed, not one merely seen. If two processes share a name and
        // the one with the lower pid fails the checks below, the second is still examined.
        if (std::any_of(list.begin(), list.end(), [&](const ConflictProcess& p) { return p.image == lower; }))
            continue;
        const std::optional<std::string> path = process_image_path(pid);
        const std::optional<std::string> signer = path ? trust::signer_name(*path) : std::nullopt;
        const bool is_signed = signer && text::iequals_ascii(*signer, kTunerSigner);
        const bool marked = path && text::ascii_lower(*path).find(kTunerPathMarker) != std::string::npos;
        // Without a path there is neither marker nor signer, so a process whose path cannot be
        // read is left out.
        if (!marked && !is_signed) continue;
        list.push_back({lower, std::string(kTunerVendor), path, is_signed});
    }
    std::stable_sort(list.begin(), list.end(),
                     [](const ConflictProcess& a, const ConflictProcess& b) { return a.image < b.image; });
    return list;
}

}  // namespace

void last_power_change_set(const PowerSchemeChange& change) {
    std::lock_guard l(g_change_lock);
    g_change = change;
}

std::optional<PowerSchemeChange> last_power_change() {
    std::lock_guard l(g_change_lock);
    return g_change;
}

void last_power_change_clear() {
    std::lock_guard l(g_change_lock);
    g_change.reset();
}

std::string guid_text(const std::array<uint8_t, 16>& g) { return power::guid_to_string(g); }

std::vector<ConflictProcess> tuner_processes() {
    {
        std::lock_guard l(g_cache_lock);
        if (g_cache) {
            const clk::MonoTime now = clk::mono();
            const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - g_cache->taken).count();
            // The age is cut to whole seconds, so 1.9 s counts as 1. A reading earlier than the
            // stored time also keeps the cached list.
            if (now < g_cache->taken || age < kTunerCacheSeconds) return g_cache->list;
        }
    }
    // The search runs without the lock, so a slow one does not hold up other callers. Two callers
    // that both find the cache stale may both search, and the later store wins.
    std::vector<ConflictProcess> list = search_tuners();
    std::lock_guard l(g_cache_lock);
    g_cache = TunerCache{clk::mono(), list};
    return list;
}

void tuner_cache_clear() {
    std::lock_guard l(g_cache_lock);
    g_cache.reset();
}

// Relaxed order is enough because the counter stands alone and no other data is published through
// it.
uint64_t tuner_scans() { return g_scans.load(std::memory_order_relaxed); }

std::optional<DetectedConflict> detect_conflict(const profiles::ResolvedProfile* active, int64_t activation_time_ms) {
    std::optional<std::array<uint8_t, 16>> expected;
    // A profile without a plan, or with one that does not resolve to a GUID, leaves expected
    // empty, and then no plan change is reported.
    if (active && active->power_plan)
        if (auto text = profiles::power_plan_guid(*active->power_plan)) expected = profiles::guid_from_text(*text);

    const std::optional<PowerSchemeChange> change = last_power_change();
    std::vector<ConflictProcess> tuners = tuner_processes();

    std::optional<PlanChange> plan_change;
    // A change counts only if it is not marked as own, happened at or after the activation and
    // chose a scheme other than the expected one. With no active profile there is nothing to
    // compare it with.
    if (change && !change->own && active && change->at_ms >= activation_time_ms && expected &&
        change->scheme != *expected) {
        // Division truncates toward zero, so a negative remainder takes one more off to round
        // down: 1999 ms gives 1 s and -1500 ms gives -2 s. Negative results then become 0 before
        // the unsigned cast.
        const int64_t secs = change->at_ms / 1000 - (change->at_ms % 1000 < 0 ? 1 : 0);
        plan_change = PlanChange{guid_text(change->scheme), static_cast<uint64_t>(std::max<int64_t>(secs, 0))};
    }
    if (tuners.empty() && !plan_change) return std::nullopt;

    std::vector<std::string> parts;
    if (!tuners.empty()) {
        std::vector<std::string> images;
        for (const auto& t : tuners) images.push_back(t.image);
        parts.push_back(fmt::format("otimizador concorrente em execução: {}", join(images, ", ")));
    }
    if (plan_change)
        parts.push_back(fmt::format("o plano de energia foi trocado por outro programa (ou pelo usuário) para {}",
                                    plan_change->guid));

    DetectedConflict c;
    // Without an active profile a running tuner is still reported, but as information.
    c.severity = active ? "warning" : "info";
    // Moved only now, because the image names for the text were read from it above.
    c.processes = std::move(tuners);
    c.plan_change = std::move(plan_change);
    c.detail = fmt::format("{}. Os dois vão disputar o plano de energia; o app não encerra nem altera o outro "
                           "programa.",
                           join(parts, "; "));
    return c;
}

}  // namespace zt::opt
