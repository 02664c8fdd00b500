#include "platform/simulated/process_layout.h"

#include <cstring>
#include <limits>

#include "platform/processes.h"

namespace zt::sim {

namespace {

constexpr size_t kMaxNameUnits = 32766;  // UNICODE_STRING lengths are 16-bit byte counts

size_t align8(size_t n) { return (n + 7) & ~size_t{7}; }

size_t name_units(const ProcessInfoEntry& e) { return std::min(e.name.size(), kMaxNameUnits); }

size_t entry_bytes(const ProcessInfoEntry& e) {
    size_t n = proc::spi::entry_size + size_t{e.threads} * proc::spi::thread_size;
    if (name_units(e) > 0) n += align8((name_units(e) + 1) * 2);
    return n;
}

template <class T>
void put(std::byte* at, T v) {
    std::memcpy(at, &v, sizeof v);
}

}  // namespace

size_t process_information_size(std::span<const ProcessInfoEntry> entries) {
    size_t total = 0;
    for (const auto& e : entries) total += entry_bytes(e);
    return total;
}

int32_t write_process_information(std::span<std::byte> buffer, std::span<const ProcessInfoEntry> entries,
                                  uint32_t& returned) {
    namespace spi = proc::spi;
    const size_t needed = process_information_size(entries);
    returned = static_cast<uint32_t>(std::min<size_t>(needed, std::numeric_limits<uint32_t>::max()));
    if (needed > buffer.size()) return proc::kStatusInfoLengthMismatch;
    if (needed == 0) return proc::kStatusSuccess;  // an empty buffer may have no address at all
    std::memset(buffer.data(), 0, needed);
    size_t at = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        std::byte* p = buffer.data() + at;
        const size_t size = entry_bytes(e);
        put<uint32_t>(p + spi::next_entry_offset, i + 1 < entries.size() ? static_cast<uint32_t>(size) : 0u);
        put<uint32_t>(p + spi::number_of_threads, e.threads);
        put<int64_t>(p + spi::create_time, e.create_time);
        put<int64_t>(p + spi::user_time, e.user_time);
        put<int64_t>(p + spi::kernel_time, e.kernel_time);
        put<int32_t>(p + spi::base_priority, e.base_priority);
        put<uint64_t>(p + spi::unique_process_id, e.pid);
        put<uint64_t>(p + spi::parent_process_id, e.parent_pid);
        put<uint32_t>(p + spi::handle_count, e.handles);
        put<uint32_t>(p + spi::session_id, e.session_id);
        put<uint64_t>(p + spi::virtual_size, e.virtual_size);
        put<uint64_t>(p + spi::working_set_size, e.working_set);
        put<uint64_t>(p + spi::pagefile_usage, e.private_bytes);
        put<uint64_t>(p + spi::private_page_count, e.private_bytes);
        std::byte* t = p + spi::entry_size;
        for (uint32_t k = 0; k < e.threads; ++k, t += spi::thread_size) {
            put<int64_t>(t + spi::thread_create_time, e.create_time);
            put<uint64_t>(t + spi::thread_process_id, e.pid);
            put<uint64_t>(t + spi::thread_thread_id, uint64_t{e.pid} + 4u * (k + 1));
        }
        if (const size_t units = name_units(e); units > 0) {
            std::memcpy(t, e.name.data(), units * 2);
            put<uint16_t>(p + spi::image_name_length, static_cast<uint16_t>(units * 2));
            put<uint16_t>(p + spi::image_name_max, static_cast<uint16_t>(units * 2 + 2));
            put<uint64_t>(p + spi::image_name_buffer, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(t)));
        }
        at += size;
    }
    return proc::kStatusSuccess;
}

bool write_cpu_set_information(std::span<std::byte> buffer, std::span<const CpuSetInfoEntry> entries,
                               uint32_t& returned) {
    namespace cs = proc::cpuset;
    const size_t needed = entries.size() * cs::record_size;
    returned = static_cast<uint32_t>(needed);
    if (needed > buffer.size()) return false;
    if (needed == 0) return true;  // no CPU sets: an empty buffer may have no address at all
    std::memset(buffer.data(), 0, needed);
    std::byte* p = buffer.data();
    for (const auto& e : entries) {
        put<uint32_t>(p + cs::size, static_cast<uint32_t>(cs::record_size));
        put<uint32_t>(p + cs::type, cs::type_cpu_set);
        put<uint32_t>(p + cs::id, e.id);
        put<uint16_t>(p + cs::group, e.group);
        put<uint8_t>(p + cs::logical_processor_index, e.logical_processor_index);
        put<uint8_t>(p + cs::core_index, e.core_index);
        put<uint8_t>(p + cs::last_level_cache_index, e.last_level_cache_index);
        put<uint8_t>(p + cs::numa_node_index, e.numa_node_index);
        put<uint8_t>(p + cs::efficiency_class, e.efficiency_class);
        p += cs::record_size;
    }
    return true;
}

}  // namespace zt::sim
