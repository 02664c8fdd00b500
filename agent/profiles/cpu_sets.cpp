/*
 * Turns a named CPU set into logical processor numbers for the machine at hand. resolve_cpu_set
 * finds the definition, builds a candidate list from its form, recursing for all_except, and then
 * applies one group of checks to whatever came out. Cores are told apart by core_key, so picks
 * take all threads of a core together. All inputs are passed in and nothing is kept between calls.
 */
#include "agent/profiles/cpu_sets.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

namespace zt::profiles {

namespace {

// std::unique drops only neighbouring repeats, so the sort has to come first.
void sort_unique(std::vector<uint32_t>& v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

// The processors set apart for background work, or the sentence that turns automatic sets off.
Result<std::vector<uint32_t>> background_threads(std::span<const CpuSetRecord> records) {
    // Needs at least one record, because lo and hi are dereferenced; resolve_cpu_set turns an
    // empty topology away before it gets here.
    auto [lo, hi] = std::minmax_element(records.begin(), records.end(),
                                        [](const auto& a, const auto& b) { return a.efficiency < b.efficiency; });
    // Differing classes mean a hybrid CPU: the whole lowest class is taken, whatever the number of
    // cores.
    if (lo->efficiency != hi->efficiency) {
        std::vector<uint32_t> out;
        for (const auto& r : records)
            if (r.efficiency == lo->efficiency) out.push_back(r.thread);
        return out;
    }
    std::vector<uint32_t> keys;
    keys.reserve(records.size());
    for (const auto& r : records) keys.push_back(core_key(r));
    sort_unique(keys);
    const auto cores = static_cast<uint32_t>(keys.size());
    if (cores < 6)
        return err(fmt::format(
            "CPU com {} núcleos: conjuntos automáticos desativados (confinar não compensa abaixo de 6 núcleos)",
            cores));
    // Integer division takes a quarter rounded down: 8 cores give 2, 11 also give 2. With at least
    // 6 cores the result cannot be zero.
    return cpu_cores_pick(records, cores / 4, true);
}

}  // namespace

std::vector<uint32_t> cpu_cores_pick(std::span<const CpuSetRecord> records, uint32_t n, bool from_end) {
    std::vector<uint32_t> keys;
    keys.reserve(records.size());
    for (const auto& r : records) keys.push_back(core_key(r));
    sort_unique(keys);
    // Asking for more cores than exist takes them all, and keeps the iterators below inside the
    // vector.
    const size_t m = std::min<size_t>(n, keys.size());
    const auto first = from_end ? keys.end() - static_cast<ptrdiff_t>(m) : keys.begin();
    // A slice of the sorted keys is still sorted, which binary_search depends on.
    const std::vector<uint32_t> chosen(first, first + static_cast<ptrdiff_t>(m));
    std::vector<uint32_t> out;
    for (const auto& r : records)
        if (std::binary_search(chosen.begin(), chosen.end(), core_key(r))) out.push_back(r.thread);
    return out;
}

std::vector<uint32_t> cpu_set_except(std::span<const uint32_t> all, std::span<const uint32_t> excluded) {
    const std::unordered_set<uint32_t> drop(excluded.begin(), excluded.end());
    std::vector<uint32_t> out;
    for (uint32_t t : all)
        if (!drop.count(t)) out.push_back(t);
    return out;
}

// Threads without a record are dropped without an error.
std::vector<uint32_t> cpu_set_ids(std::span<const uint32_t> threads, std::span<const CpuSetRecord> records) {
    const std::unordered_set<uint32_t> wanted(threads.begin(), threads.end());
    std::vector<uint32_t> ids;
    for (const auto& r : records)
        if (wanted.count(r.thread)) ids.push_back(r.id);
    sort_unique(ids);
    return ids;
}

Result<std::vector<uint32_t>> resolve_cpu_set(std::string_view name, const std::map<std::string, CpuSetDef>& sets,
                                              std::span<const CpuSetRecord> records, uint32_t depth) {
    // Limits the recursion, so a cycle ends here. The name reported is the one reached at depth 9:
    // for a and b excluding each other, starting at a, that is b.
    if (depth > kMaxCpuSetDepth) return err(fmt::format("cpu_set {}: referência circular", name));
    if (records.empty()) return err(std::string("topologia de CPU indisponível"));
    const auto found = sets.find(std::string(name));
    if (found == sets.end()) return err(fmt::format("cpu_set {} inexistente", name));

    std::vector<uint32_t> all;
    all.reserve(records.size());
    for (const auto& r : records) all.push_back(r.thread);

    std::vector<uint32_t> result;
    const CpuSetDef& def = found->second;
    if (const auto* list = std::get_if<CpuSetDef::List>(&def.form)) {
        result = list->threads;
    } else if (const auto* except = std::get_if<CpuSetDef::AllExcept>(&def.form)) {
        // The inner set must pass the same checks as the outer one, and its error is returned
        // unchanged.
        auto target = resolve_cpu_set(except->set, sets, records, depth + 1);
        if (!target) return target;
        result = cpu_set_except(all, *target);
    } else if (const auto* last = std::get_if<CpuSetDef::LastCores>(&def.form)) {
        result = cpu_cores_pick(records, last->n, true);
    } else if (const auto* first = std::get_if<CpuSetDef::FirstCores>(&def.form)) {
        result = cpu_cores_pick(records, first->n, false);
    } else {
        const auto& a = std::get<CpuSetDef::Auto>(def.form);
        auto background = background_threads(records);
        if (!background) return background;
        // Foreground is the complement of background, so it fails whenever background does.
        result = a.which == CpuSetAuto::Background ? std::move(*background) : cpu_set_except(all, *background);
    }

    // Sorting before the presence check makes the error name the lowest missing number: {20, 0,
    // 16} on 16 threads reports 16.
    sort_unique(result);
    if (result.empty()) return err(fmt::format("cpu_set {} resultou vazio nesta máquina", name));
    const std::unordered_set<uint32_t> present(all.begin(), all.end());
    for (uint32_t t : result)
        if (!present.count(t)) return err(fmt::format("cpu_set {}: thread lógica {} não existe nesta máquina", name, t));
    // Comparing sizes is enough at this point, because the result has no repeats and holds only
    // threads of this machine.
    if (result.size() == records.size())
        return err(fmt::format("cpu_set {} cobre todas as threads — nada a restringir", name));
    return result;
}

}  // namespace zt::profiles
