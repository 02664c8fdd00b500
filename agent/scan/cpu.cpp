/*
 * Gathers what is known about the processor and turns it into report rows. Names come from CPUID,
 * with the registry as second source; counts come from a walk over variable-length topology
 * records, with the active processor count as last resort. Each source that fails leaves a usable
 * default, so the section can be built from partial facts. The section builder works from the
 * facts and the catalogue alone and does not query the machine.
 */
#include "agent/scan/cpu.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "agent/scan/registry_read.h"
#include "agent/scan/text_forms.h"
#include "common/le_bytes.h"
#include "common/text.h"
#include "platform/processes.h"
#include "platform/processor.h"

namespace zt::scan {

namespace {

constexpr const char* kProcessorKey = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";

// Appends each word with its lowest byte first, the order in which CPUID packs text: 0x756E6547
// becomes "Genu".
void append_regs(std::string& out, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((w >> (8 * i)) & 0xFF));
}

// Decoded with invalid sequences replaced; NULs and white space taken off both ends.
std::string brand_text(const std::string& bytes) {
    return trim_if(bytes, [](char32_t c) { return c == 0 || is_unicode_space(c); });
}

}  // namespace

// The counters are added to, not set, so the caller must pass facts that start from zero, the
// thread count included.
void cpu_topology_parse(std::span<const std::byte> b, CpuFacts& f) {
    namespace L = cpu::slpi;
    std::vector<uint8_t> classes;
    size_t at = 0;
    // Eight bytes hold a record's relationship and size. `at` never passes the end, because a size
    // larger than the rest stops the walk, so the unsigned subtraction cannot wrap.
    while (b.size() - at >= 8) {
        const auto relationship = le::read<uint32_t>(b, at + L::relationship);
        const auto size = le::read<uint32_t>(b, at + L::size);
        // A size of 0 would leave `at` in place and loop forever.
        if (size == 0 || size > b.size() - at) break;
        const auto rec = b.subspan(at, size);
        if (relationship == L::relation_core && size >= 48) {
            ++f.cores;
            classes.push_back(le::read<uint8_t>(rec, L::efficiency_class));
            const auto groups = le::read<uint16_t>(rec, L::processor_group_count);
            for (size_t g = 0; g < groups; ++g) {
                const size_t mask_at = L::processor_group_masks + g * L::affinity_size;
                // The group count comes from the record and may claim more than it holds. A
                // 48-byte record claiming 1000 groups yields its first mask and then stops here.
                if (mask_at + 8 > size) break;
                f.threads += static_cast<uint32_t>(__builtin_popcountll(le::read<uint64_t>(rec, mask_at + L::affinity_mask)));
            }
        } else if (relationship == L::relation_cache && size >= 20 && le::read<uint8_t>(rec, L::cache_level) == 3) {
            // Sizes are summed over the instances: two caches of 32 MiB give 67108864 bytes.
            f.l3_bytes += le::read<uint32_t>(rec, L::cache_size);
            ++f.l3_instances;
        } else if (relationship == L::relation_package) {
            ++f.packages;
        }
        at += size;
    }
    // A higher efficiency class means a faster core, so the cores of the highest class present
    // count as performance cores. When all share one class, every core counts and the processor is
    // not hybrid.
    if (!classes.empty()) {
        const auto [lo, hi] = std::minmax_element(classes.begin(), classes.end());
        f.performance_cores = static_cast<uint32_t>(std::count(classes.begin(), classes.end(), *hi));
        f.hybrid = *lo != *hi;
    }
}

CpuFacts cpu_facts_read() {
    CpuFacts f;
    const auto leaf0 = cpu::cpuid(0);
    std::string vendor;
    // The vendor text is spread over EBX, EDX and ECX in that order, not in register order.
    append_regs(vendor, {leaf0.ebx, leaf0.edx, leaf0.ecx});
    f.vendor = text::utf16_to_utf8(text::utf8_to_utf16(vendor));  // invalid sequences replaced

    std::string brand;
    // Leaf 0x80000000 reports the highest extended leaf. The name needs three of them, 16 bytes
    // each, 48 in all.
    if (cpu::cpuid(0x80000000).eax >= 0x80000004) {
        std::string bytes;
        for (uint32_t leaf = 0x80000002; leaf <= 0x80000004; ++leaf) {
            const auto r = cpu::cpuid(leaf);
            append_regs(bytes, {r.eax, r.ebx, r.ecx, r.edx});
        }
        brand = brand_text(bytes);
    }
    // The vendor is replaced along with the name, so both come from one source; if the registry
    // has no vendor either, it ends up empty.
    if (brand.empty()) {
        brand = registry_read_string(reg::Hive::LocalMachine, kProcessorKey, "ProcessorNameString").value_or("Desconhecido");
        f.vendor = registry_read_string(reg::Hive::LocalMachine, kProcessorKey, "VendorIdentifier").value_or("");
    }
    f.brand = collapse_space(brand);
    // A registry value of nothing but blanks can still collapse to an empty name.
    if (f.brand.empty()) f.brand = "Desconhecido";

    f.threads = 0;
    uint32_t needed = 0;
    // The first call passes no buffer and is meant to fail, giving the needed size; any other
    // error skips the topology.
    auto size = cpu::logical_processor_information({}, needed);
    if (!size && size.error().code == win_error::insufficient_buffer && needed != 0) {
        // Whole 64-bit words keep the buffer aligned for the records: 50 bytes needed become 7
        // words, or 56 bytes.
        std::vector<uint64_t> storage((needed + 7) / 8, 0);
        std::span<std::byte> buffer(reinterpret_cast<std::byte*>(storage.data()), storage.size() * 8);
        uint32_t got = 0;
        if (cpu::logical_processor_information(buffer, got)) cpu_topology_parse(buffer.first(std::min<size_t>(got, buffer.size())), f);
    }
    // Zero threads means that no core record was counted; the floor of 1 keeps the report from
    // showing none.
    if (f.threads == 0) f.threads = std::max<uint32_t>(proc::active_processor_count(), 1);
    return f;
}

ReportSection cpu_section(const CpuFacts& f, const HwCatalog* catalog) {
    auto s = make_section(SectionId::Cpu);
    section_push_item(s, "Modelo", f.brand, Severity::Ok, "D-01");
    section_push_item(s, "Núcleos / threads", fmt::format("{} / {}", f.cores, f.threads), Severity::Ok, "D-01");
    // Zero bytes means unknown, so the row is left out. The division gives whole MiB, and an
    // instance count of 0 is shown as 1.
    if (f.l3_bytes != 0)
        section_push_item(s, "Cache L3",
                          fmt::format("{} MB ({}× instância)", f.l3_bytes / 1048576, f.l3_instances ? f.l3_instances : 1),
                          Severity::Ok, "D-01");
    if (f.hybrid)
        section_push_item(s, "Topologia", fmt::format("Híbrida — {} núcleos de desempenho", f.performance_cores),
                          Severity::Info, "D-02", "Afinidade futura (A-PROC-CPUSET) usa CPU Set IDs com EfficiencyClass.");
    // A missing catalogue and a processor it does not list end in the same "unknown" row.
    const auto match = catalog ? catalog_find_cpu(*catalog, f.brand) : std::nullopt;
    if (match) {
        std::optional<std::string> note;
        if (match->entry->max_gpu_lanes)
            note = fmt::format("CPU entrega até PCIe x{} ao slot da GPU.", *match->entry->max_gpu_lanes);
        section_push_item(s, "Catálogo NORVALE", fmt::format("{} reconhecido", *match->name), Severity::Ok, "cpu_db",
                          std::move(note));
    } else {
        section_push_item(s, "Catálogo NORVALE", "CPU fora do cpu_db", Severity::Unknown, "cpu_db",
                          "Limites oficiais de memória e lanes não podem ser verificados.");
    }
    return s;
}

}  // namespace zt::scan
