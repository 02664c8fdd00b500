#include "platform/simulated/counter_layout.h"

#include <algorithm>
#include <cstring>

namespace zt::sim {

uint32_t counter_array_size(std::span<const CounterItem> items) {
    uint64_t n = items.size() * counters::layout::item_size;
    for (const auto& i : items) n += (i.name.size() + 1) * 2;
    return static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX));
}

counters::Status write_counter_array(std::span<uint64_t> buffer, std::span<const CounterItem> items, uint32_t& bytes,
                                     uint32_t& count) {
    const uint32_t need = counter_array_size(items);
    const size_t have = std::min<size_t>(bytes, buffer.size() * sizeof(uint64_t));
    count = static_cast<uint32_t>(items.size());
    bytes = need;
    if (have < need) return counters::kMoreData;
    auto* base = reinterpret_cast<std::byte*>(buffer.data());
    size_t names = items.size() * counters::layout::item_size;
    for (size_t i = 0; i < items.size(); ++i) {
        std::byte* item = base + i * counters::layout::item_size;
        const uint64_t at = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(base + names));
        const uint32_t cstatus = items[i].cstatus;
        const uint32_t pad = 0;
        std::memcpy(item + counters::layout::name, &at, sizeof at);
        std::memcpy(item + counters::layout::cstatus, &cstatus, sizeof cstatus);
        std::memcpy(item + counters::layout::cstatus + 4, &pad, sizeof pad);
        std::memcpy(item + counters::layout::value, &items[i].value, sizeof(double));
        const auto& n = items[i].name;
        std::memcpy(base + names, n.data(), n.size() * 2);
        std::memset(base + names + n.size() * 2, 0, 2);
        names += (n.size() + 1) * 2;
    }
    return counters::kSuccess;
}

}  // namespace zt::sim
