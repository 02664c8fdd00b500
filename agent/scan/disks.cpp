/*
 * Reads what Windows reports about physical drives and turns it into rows of the storage section.
 * disk_probe opens a drive without access rights for its descriptor and size, then, for NVMe,
 * read_nvme_health opens it again for reading and hands the raw answer to the parsers. The parsers
 * take plain bytes, so they work without a device. A failed health reading is recorded as a
 * DiskHealth kind and does not remove the drive. storage_section later prints the facts, with the
 * CIM health as the fallback status where no NVMe log was read.
 */
#include "agent/scan/disks.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "agent/scan/text_forms.h"
#include "common/le_bytes.h"
#include "platform/storage.h"

namespace zt::scan {

namespace {

namespace sd = storage::device_descriptor;
namespace sp = storage::protocol;

constexpr uint32_t kBusNvme = 17;
// Room for one whole answer: 8 bytes before the protocol record, 40 for the record and 512 for the
// log make 560.
constexpr size_t kNvmeBuffer = 560;
constexpr uint32_t kNvmeLogOffset = 40;  // right after the protocol-specific record
constexpr uint32_t kNvmeLogSize = 512;

// The text at an offset of the descriptor: up to the first zero or the end of the answer.
std::string descriptor_text(std::span<const std::byte> bytes, uint32_t offset) {
    // Offset 0 means the descriptor has no such text. The upper bound must be checked before the
    // subtraction below, which would otherwise wrap.
    if (offset == 0 || offset >= bytes.size()) return {};
    const auto* start = reinterpret_cast<const char*>(bytes.data()) + offset;
    const size_t room = bytes.size() - offset;
    const auto* nul = static_cast<const char*>(std::memchr(start, 0, room));
    return trim_space(std::string_view(start, nul ? static_cast<size_t>(nul - start) : room));
}

// Joins the two halves of a 128-bit counter as high * 2^64 + low. Totals above 2^53 are rounded,
// which does not matter for a figure shown with one decimal.
double u128_to_double(uint64_t low, uint64_t high) {
    return static_cast<double>(high) * 18446744073709551616.0 + static_cast<double>(low);
}

// Divides by 2^30, so a drive of 1000204886016 bytes prints as 931.5 GB.
std::string size_text(uint64_t bytes) {
    return fmt::format("{:.1f} GB", static_cast<double>(bytes) / double(1ull << 30));
}

DiskHealth unavailable(std::string reason) {
    DiskHealth h;
    h.kind = DiskHealth::Kind::Unavailable;
    h.reason = std::move(reason);
    return h;
}

DiskHealth requires_admin() {
    DiskHealth h;
    h.kind = DiskHealth::Kind::RequiresAdmin;
    return h;
}

// Asks for the health log through a storage property query. Access denied, at the open or at the
// query, becomes RequiresAdmin; other errors become Unavailable with the system's error code in
// the reason.
DiskHealth read_nvme_health(const std::string& path) {
    auto dev = storage::open(path, storage::Access::Read);
    if (!dev) {
        if (dev.error().code == win_error::access_denied) return requires_admin();
        return unavailable(fmt::format("CreateFileW: erro {}", dev.error().code));
    }
    // Serves as both request and answer: the call overwrites the request fields, and they cannot
    // be read back afterwards. Zero filling covers the fields not set below.
    std::array<std::byte, kNvmeBuffer> buf{};
    auto put = [&](size_t at, uint32_t v) { std::memcpy(buf.data() + at, &v, 4); };
    put(storage::query::property_id, storage::property::protocol_specific);
    put(storage::query::query_type, storage::property::standard_query);
    const size_t req = storage::query::additional;
    put(req + sp::protocol_type, sp::type_nvme);
    put(req + sp::data_type, sp::data_type_log_page);
    put(req + sp::request_value, 2);  // SMART / health information
    put(req + sp::request_sub_value, 0);
    // Counted from the start of the protocol record, not of the buffer, so the log lands at byte 8
    // + 40 = 48.
    put(req + sp::data_offset, kNvmeLogOffset);
    put(req + sp::data_length, kNvmeLogSize);
    auto got = storage::control(*dev, storage::kIoctlStorageQueryProperty, buf, buf);
    if (!got) {
        if (got.error().code == win_error::access_denied) return requires_admin();
        return unavailable(fmt::format("IOCTL_STORAGE_QUERY_PROPERTY: erro {}", got.error().code));
    }
    return parse_nvme_answer(buf, *got);
}

}  // namespace

std::string_view disk_bus_name(uint32_t bus_type) {
    switch (bus_type) {
        case 1: return "SCSI";
        case 2: return "ATAPI";
        case 3: return "ATA";
        case 7: return "USB";
        case 8: return "RAID";
        case 10: return "SAS";
        case 11: return "SATA";
        case 12: return "SD";
        case 13: return "MMC";
        case 14:
        case 15: return "Virtual";
        case 16: return "Storage Spaces";
        case 17: return "NVMe";
        case 18: return "SCM";
        case 19: return "UFS";
        default: return "Outro";
    }
}

std::optional<StorageDescriptor> parse_storage_descriptor(std::span<const std::byte> bytes) {
    // The bus type is the last fixed field read, at bytes 28 to 31, so 32 bytes are enough for all
    // of them. The texts are bounded separately by descriptor_text.
    if (bytes.size() < 32) return std::nullopt;
    StorageDescriptor d;
    d.removable = le::read<uint8_t>(bytes, sd::removable_media) != 0;
    d.bus_type = le::read<uint32_t>(bytes, sd::bus_type);
    d.vendor = descriptor_text(bytes, le::read<uint32_t>(bytes, sd::vendor_id_offset));
    d.product = descriptor_text(bytes, le::read<uint32_t>(bytes, sd::product_id_offset));
    d.revision = descriptor_text(bytes, le::read<uint32_t>(bytes, sd::product_revision_offset));
    return d;
}

NvmeHealth parse_nvme_health_log(std::span<const std::byte, 512> log) {
    const std::span<const std::byte> b(log);
    NvmeHealth h;
    h.critical_warning = le::read<uint8_t>(b, 0);
    const uint16_t kelvin = le::read<uint16_t>(b, 1);
    // Zero kelvin stands for no reading and stays 0 instead of becoming -273. Otherwise 318 gives
    // 45 and 200 gives -73; the subtraction is signed for the second case.
    h.temperature_c = kelvin == 0 ? 0 : int32_t{kelvin} - 273;
    h.available_spare_pct = le::read<uint8_t>(b, 3);
    h.available_spare_threshold_pct = le::read<uint8_t>(b, 4);
    h.percentage_used = le::read<uint8_t>(b, 5);
    // The log counts units of 512000 bytes, and the result is in decimal terabytes: 39062500 units
    // are 2e13 bytes, or 20.0 TB.
    h.data_written_tb = u128_to_double(le::read<uint64_t>(b, 48), le::read<uint64_t>(b, 56)) * 512000.0 / 1e12;
    // This counter and those below are 16 bytes wide in the log; the low 8 bytes are kept.
    h.power_cycles = le::read<uint64_t>(b, 112);
    h.power_on_hours = le::read<uint64_t>(b, 128);
    h.unsafe_shutdowns = le::read<uint64_t>(b, 144);
    h.media_errors = le::read<uint64_t>(b, 160);
    return h;
}

DiskHealth parse_nvme_answer(std::span<const std::byte> buffer, uint32_t returned) {
    // The returned count comes from the driver, so it is capped by the expected size and by the
    // real buffer before it is used as a length.
    const uint64_t got = std::min<uint64_t>({returned, kNvmeBuffer, buffer.size()});
    const auto answer = buffer.first(static_cast<size_t>(got));
    const size_t rec = storage::protocol_answer::data;
    // Held in 64 bits so that the sum below cannot wrap: 0xFFFFFFF0 + 520 stays a huge number and
    // is refused.
    const uint64_t offset = le::read<uint32_t>(answer, rec + sp::data_offset);
    const uint32_t length = le::read<uint32_t>(answer, rec + sp::data_length);
    // 520 is the 8 bytes before the record plus the 512 of the log. With offset 40 the answer
    // needs 560 bytes, so 559 is refused. The subspan below depends on this check.
    if (got < rec + sp::size || length < kNvmeLogSize || got < offset + 520) return unavailable("resposta NVMe truncada");
    DiskHealth h;
    h.kind = DiskHealth::Kind::Nvme;
    h.nvme = parse_nvme_health_log(answer.subspan(rec + static_cast<size_t>(offset)).first<512>());
    return h;
}

// The CIM health is not filled in here. A drive that answers its descriptor stays in the list even
// when its size or health cannot be read.
std::vector<DiskFacts> disk_probe() {
    std::vector<DiskFacts> out;
    // Drive numbers may have gaps after a disk is removed, so a failed open moves on to the next
    // number instead of ending the loop.
    for (uint32_t n = 0; n < 32; ++n) {
        const std::string path = fmt::format("\\\\.\\PhysicalDrive{}", n);
        std::optional<StorageDescriptor> desc;
        uint64_t size = 0;
        {
            // Opening without read or write access is enough for these queries and works for a
            // standard user. The block ends this handle's life before the health reading opens the
            // same path.
            auto dev = storage::open(path, storage::Access::None);
            if (!dev) continue;
            std::array<std::byte, storage::query::size> q{};  // the device property, standard query
            std::array<std::byte, 1024> answer{};
            auto got = storage::control(*dev, storage::kIoctlStorageQueryProperty, q, answer);
            if (!got) continue;
            desc = parse_storage_descriptor(std::span<const std::byte>(answer).first(std::min<size_t>(*got, answer.size())));
            if (!desc) continue;
            std::array<std::byte, 256> geometry{};
            auto g = storage::control(*dev, storage::kIoctlDiskGetDriveGeometryEx, {}, geometry);
            // A failed or short geometry answer leaves the size at 0, and so does a zero or
            // negative one, which would turn into a huge value if cast directly.
            if (g && *g >= storage::geometry_ex::read_size) {
                const auto disk_size = le::read<int64_t>(geometry, storage::geometry_ex::disk_size);
                size = disk_size > 0 ? static_cast<uint64_t>(disk_size) : 0;
            }
        }
        DiskFacts d;
        d.index = n;
        d.model = desc->product.empty() ? fmt::format("Disco {}", n) : desc->product;
        d.vendor = desc->vendor;
        d.firmware = desc->revision;
        d.bus = std::string(disk_bus_name(desc->bus_type));
        d.size_bytes = size;
        d.removable = desc->removable;
        d.smart = desc->bus_type == kBusNvme ? read_nvme_health(path) : DiskHealth{};
        out.push_back(std::move(d));
    }
    return out;
}

// One disk without an NVMe reading is enough, whatever the cause. An empty list gives false.
bool disks_need_cim(const std::vector<DiskFacts>& disks) {
    return std::any_of(disks.begin(), disks.end(),
                       [](const DiskFacts& d) { return d.smart.kind != DiskHealth::Kind::Nvme; });
}

namespace {

// Adds one health row. An NVMe reading is judged by its own figures and returns early; the other
// kinds explain why there are none and take their status from CIM.
void push_health(ReportSection& s, const std::string& label, const DiskFacts& d) {
    if (d.smart.kind == DiskHealth::Kind::Nvme) {
        const NvmeHealth& n = d.smart.nvme;
        std::vector<std::string> alerts;
        if (n.critical_warning) alerts.push_back(fmt::format("Critical Warning = 0x{:02X}", n.critical_warning));
        if (n.media_errors) alerts.push_back(fmt::format("{} erros de mídia", n.media_errors));
        if (n.percentage_used >= 100) alerts.push_back("vida útil nominal esgotada");
        // The drive's own critical warning outranks the other signs. Usage is an estimate that may
        // pass 100, hence the comparison with >=.
        const Severity status = n.critical_warning                               ? Severity::Critical
                                : n.media_errors || n.percentage_used >= 100 ? Severity::Warning
                                                                                 : Severity::Ok;
        std::string note = alerts.empty()
                               ? std::string("Indicadores do protocolo NVMe (log 0x02).")
                               : fmt::format("{} — indicador do protocolo NVMe, ainda sem regra R-* no catálogo.",
                                             fmt::join(alerts, "; "));
        section_push_item(s, label,
                          fmt::format("{} °C · {}% usado · reserva {}% · {:.1f} TB gravados · {} h ligado · {} "
                                      "desligamentos inseguros",
                                      n.temperature_c, n.percentage_used, n.available_spare_pct, n.data_written_tb,
                                      n.power_on_hours, n.unsafe_shutdowns),
                          status, "D-11", std::move(note));
        return;
    }
    std::string value;
    std::optional<std::string> note;
    switch (d.smart.kind) {
        case DiskHealth::Kind::RequiresAdmin:
            value = "SMART requer administrador";
            note = "O MVP roda como usuário padrão. O serviço elevado (Handoff item 1) fará esta leitura.";
            break;
        case DiskHealth::Kind::Unavailable:
            value = "SMART indisponível";
            note = d.smart.reason;
            break;
        default: value = "SMART ATA fora do escopo da D-11"; break;
    }
    Severity status = Severity::Unknown;
    // An empty cim_health equals none of these numbers, so no answer, like a code such as 5, adds
    // no suffix and leaves the status Unknown.
    if (d.cim_health == 0u) {
        value += " · CIM: saudável";
        status = Severity::Ok;
    } else if (d.cim_health == 1u) {
        value += " · CIM: alerta";
        status = Severity::Warning;
    } else if (d.cim_health == 2u) {
        value += " · CIM: não saudável";
        status = Severity::Critical;
    }
    section_push_item(s, label, std::move(value), status, "D-11", std::move(note));
}

}  // namespace

ReportSection storage_section(const std::vector<DiskFacts>& disks) {
    ReportSection s = make_section(SectionId::Storage);
    for (const auto& d : disks) {
        const std::string label = fmt::format("Disco {} · {}", d.index, d.model);
        section_push_item(s, label, fmt::format("{} · {} · fw {}", size_text(d.size_bytes), d.bus, d.firmware),
                          Severity::Ok, "D-11");
        push_health(s, label + " · saúde", d);
    }
    // Without this row an empty probe would leave the section blank, with nothing to tell the
    // reader why.
    if (disks.empty())
        section_push_item(s, "Discos", std::string("nenhum disco físico acessível"), Severity::Unknown, "D-11");
    return s;
}

}  // namespace zt::scan
