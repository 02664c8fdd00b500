#include "platform/counters.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace zt::counters {

ArrayItems::ArrayItems(std::span<const uint64_t> buffer, uint32_t bytes, uint32_t count)
    : base_(reinterpret_cast<const std::byte*>(buffer.data())),
      bytes_(std::min<size_t>(bytes, buffer.size() * sizeof(uint64_t))),
      count_(std::min<size_t>(count, bytes_ / layout::item_size)) {}

ArrayItem ArrayItems::operator[](size_t i) const {
    ArrayItem out;
    if (i >= count_) return out;
    const std::byte* item = base_ + i * layout::item_size;
    uint64_t name_at = 0;
    uint32_t cstatus = 0;
    std::memcpy(&name_at, item + layout::name, sizeof name_at);
    std::memcpy(&cstatus, item + layout::cstatus, sizeof cstatus);
    std::memcpy(&out.value, item + layout::value, sizeof out.value);
    out.cstatus = cstatus;
    const uint64_t base = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(base_));
    if (name_at >= base && name_at - base < bytes_ && (name_at - base) % 2 == 0) {
        const size_t off = static_cast<size_t>(name_at - base);
        const size_t avail = std::min((bytes_ - off) / 2, kMaxInstanceNameUnits);
        const auto* units = reinterpret_cast<const char16_t*>(base_ + off);
        size_t n = 0;
        while (n < avail && units[n] != 0) ++n;
        out.name = std::u16string_view(units, n);
    }
    return out;
}

std::string status_hex(Status s) { return fmt::format("0x{:08X}", s); }

}  // namespace zt::counters
