#include "platform/storage.h"

#include <fmt/format.h>

#include <charconv>

#include "common/text.h"
#include "platform/processes.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/sim_bytes.h"

namespace zt::storage {

namespace b = sim::bytes;
using json::Json;

struct Device::Impl {
    std::string path;
    Access access = Access::None;
    std::optional<uint64_t> disk;  // a physical drive
    char letter = 0;               // a volume
};

Device::Device(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Device::Device(Device&&) noexcept = default;
Device& Device::operator=(Device&&) noexcept = default;
Device::~Device() = default;

namespace {

constexpr uint32_t kInvalidFunction = 1;
constexpr uint32_t kBusNvme = 17;

const Json* find_disk(const Json& s, uint64_t number) {
    for (const auto& d : b::list(s, "disks"))
        if (b::u64_or(d, "number", UINT64_MAX) == number) return &d;
    return nullptr;
}

const Json* find_volume(const Json& s, char letter) {
    for (const auto& v : b::list(s, "volumes")) {
        const auto l = b::str_or(v, "letter");
        if (l.size() == 1 && text::ascii_lower(l[0]) == text::ascii_lower(letter)) return &v;
    }
    return nullptr;
}

// The disk a device reaches: itself, or the disk holding the volume.
const Json* disk_of(const Json& s, const Device::Impl& d) {
    if (d.disk) return find_disk(s, *d.disk);
    const Json* v = find_volume(s, d.letter);
    return v ? find_disk(s, b::u64_or(*v, "disk", UINT64_MAX)) : nullptr;
}

std::vector<std::byte> device_descriptor_answer(const Json& disk) {
    if (auto hex = b::str_or(disk, "descriptorHex"); !hex.empty()) return b::unhex(hex);
    namespace dd = device_descriptor;
    std::vector<std::byte> out(dd::raw_properties + 4);
    const std::string texts[] = {b::str_or(disk, "vendorId"), b::str_or(disk, "productId"),
                                 b::str_or(disk, "revision"), b::str_or(disk, "serialNumber")};
    const size_t fields[] = {dd::vendor_id_offset, dd::product_id_offset, dd::product_revision_offset,
                             dd::serial_number_offset};
    for (int i = 0; i < 4; ++i) {
        if (texts[i].empty()) continue;
        b::put<uint32_t>(out, fields[i], static_cast<uint32_t>(out.size()));
        for (char c : texts[i]) out.push_back(static_cast<std::byte>(c));
        out.push_back(std::byte{0});
    }
    b::put<uint32_t>(out, dd::version, static_cast<uint32_t>(out.size()));
    b::put<uint32_t>(out, dd::size, static_cast<uint32_t>(out.size()));
    b::put<uint8_t>(out, dd::removable_media, b::bool_or(disk, "removable") ? 1 : 0);
    b::put<uint32_t>(out, dd::bus_type, static_cast<uint32_t>(b::u64_or(disk, "busType")));
    return out;
}

// A 128-bit counter: a number, a decimal text, or [low, high].
void put_u128(std::span<std::byte> log, size_t at, const Json& rec, const char* key) {
    uint64_t low = 0, high = 0;
    if (auto it = rec.find(key); it != rec.end()) {
        if (it->is_number_unsigned()) {
            low = it->get<uint64_t>();
        } else if (it->is_array() && it->size() == 2 && (*it)[0].is_number_unsigned() &&
                   (*it)[1].is_number_unsigned()) {
            low = (*it)[0].get<uint64_t>();
            high = (*it)[1].get<uint64_t>();
        }
    }
    b::put<uint64_t>(log, at, low);
    b::put<uint64_t>(log, at + 8, high);
}

// The NVMe SMART / health information log (page 0x02), 512 bytes.
std::vector<std::byte> nvme_log(const Json& disk) {
    if (auto hex = b::str_or(disk, "nvmeLogHex"); !hex.empty()) {
        auto bytes = b::unhex(hex);
        bytes.resize(512);
        return bytes;
    }
    std::vector<std::byte> log(512);
    static const Json kNone = Json::object();
    auto it = disk.find("nvmeLog");
    const Json& r = it != disk.end() && it->is_object() ? *it : kNone;
    b::put<uint8_t>(log, 0, static_cast<uint8_t>(b::u64_or(r, "criticalWarning")));
    b::put<uint16_t>(log, 1, static_cast<uint16_t>(b::u64_or(r, "temperatureK")));
    b::put<uint8_t>(log, 3, static_cast<uint8_t>(b::u64_or(r, "availableSpare")));
    b::put<uint8_t>(log, 4, static_cast<uint8_t>(b::u64_or(r, "availableSpareThreshold")));
    b::put<uint8_t>(log, 5, static_cast<uint8_t>(b::u64_or(r, "percentageUsed")));
    put_u128(log, 32, r, "dataUnitsRead");
    put_u128(log, 48, r, "dataUnitsWritten");
    put_u128(log, 112, r, "powerCycles");
    put_u128(log, 128, r, "powerOnHours");
    put_u128(log, 144, r, "unsafeShutdowns");
    put_u128(log, 160, r, "mediaErrors");
    return log;
}

OsResult<std::vector<std::byte>> protocol_answer_for(const Json& disk, const Device::Impl& d,
                                                     std::span<const std::byte> in) {
    namespace p = protocol;
    if (in.size() < query::additional + p::size) return err(os_error(win_error::invalid_parameter));
    if (d.access != Access::Read) return err(os_error(win_error::access_denied));
    if (b::u64_or(disk, "busType") != kBusNvme) return err(os_error(kInvalidFunction));
    const auto req = in.subspan(query::additional);
    if (b::get<uint32_t>(req, p::protocol_type) != p::type_nvme ||
        b::get<uint32_t>(req, p::data_type) != p::data_type_log_page ||
        b::get<uint32_t>(req, p::request_value) != 2 || b::get<uint32_t>(req, p::data_offset) < p::size ||
        b::get<uint32_t>(req, p::data_length) < 512)
        return err(os_error(win_error::invalid_parameter));
    if (auto hex = b::str_or(disk, "nvmeAnswerHex"); !hex.empty()) return b::unhex(hex);
    std::vector<std::byte> out(protocol_answer::data + p::size);
    b::put<uint32_t>(out, protocol_answer::version, static_cast<uint32_t>(out.size()));
    b::put<uint32_t>(out, protocol_answer::size, static_cast<uint32_t>(out.size()));
    std::memcpy(out.data() + protocol_answer::data, req.data(), p::size);
    b::put<uint32_t>(out, protocol_answer::data + p::data_offset, static_cast<uint32_t>(p::size));
    b::put<uint32_t>(out, protocol_answer::data + p::data_length, 512);
    const auto log = nvme_log(disk);
    out.insert(out.end(), log.begin(), log.end());
    return out;
}

OsResult<std::vector<std::byte>> geometry_answer(const Json& disk) {
    std::vector<std::byte> out(geometry_ex::read_size + 8);
    const uint64_t size = b::u64_or(disk, "sizeBytes");
    b::put<int64_t>(out, 0, static_cast<int64_t>(size / (255ull * 63 * 512)));  // cylinders
    b::put<uint32_t>(out, 8, 12);                                             // FixedMedia
    b::put<uint32_t>(out, 12, 255);
    b::put<uint32_t>(out, 16, 63);
    b::put<uint32_t>(out, 20, 512);
    b::put<int64_t>(out, geometry_ex::disk_size, static_cast<int64_t>(size));
    return out;
}

}  // namespace

OsResult<Device> open(std::string_view device_path, Access access) {
    const std::string call = access == Access::Read ? std::string(device_path) + " read" : std::string(device_path);
    if (auto code = sim::injected("storage.open", call)) return err(os_error(*code));
    auto impl = std::make_unique<Device::Impl>();
    impl->path = std::string(device_path);
    impl->access = access;
    constexpr std::string_view kDrive = "\\\\.\\PhysicalDrive";
    if (text::istarts_with_ascii(device_path, kDrive)) {
        const auto digits = device_path.substr(kDrive.size());
        uint64_t n = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (ec != std::errc{} || end != digits.data() + digits.size() || digits.empty())
            return err(os_error(win_error::file_not_found));
        impl->disk = n;
    } else if (device_path.size() == 6 && device_path.substr(0, 4) == "\\\\.\\" && device_path[5] == ':') {
        impl->letter = device_path[4];
    } else {
        return err(os_error(win_error::file_not_found));
    }
    bool found = false;
    sim::with_state([&](Json& s, bool&) {
        found = impl->disk ? find_disk(s, *impl->disk) != nullptr : find_volume(s, impl->letter) != nullptr;
    });
    if (!found) return err(os_error(win_error::file_not_found));
    if (access == Access::Read && !proc::is_admin()) return err(os_error(win_error::access_denied));
    return Device(std::move(impl));
}

OsResult<uint32_t> control(Device& device, uint32_t code, std::span<const std::byte> in, std::span<std::byte> out) {
    auto& d = device.impl();
    const std::vector<std::byte> input(in.begin(), in.end());  // in and out may share their bytes
    std::string call;
    if (code == kIoctlStorageQueryProperty)
        call = fmt::format("{} prop {}", d.path, b::get<uint32_t>(input, query::property_id));
    else if (code == kIoctlDiskGetDriveGeometryEx)
        call = d.path + " geometry";
    else
        call = fmt::format("{} code {:#x}", d.path, code);
    if (auto c = sim::injected("storage.control", call)) return err(os_error(*c));

    OsResult<std::vector<std::byte>> answer = err(os_error(kInvalidFunction));
    sim::with_state([&](Json& s, bool&) {
        const Json* disk = disk_of(s, d);
        if (!disk) {
            answer = err(os_error(win_error::file_not_found));
            return;
        }
        if (code == kIoctlDiskGetDriveGeometryEx) {
            if (d.disk) answer = geometry_answer(*disk);
            return;
        }
        if (code != kIoctlStorageQueryProperty) return;
        if (input.size() < query::additional ||
            b::get<uint32_t>(input, query::query_type) != property::standard_query) {
            answer = err(os_error(win_error::invalid_parameter));
            return;
        }
        switch (b::get<uint32_t>(input, query::property_id)) {
            case property::device: answer = device_descriptor_answer(*disk); break;
            case property::seek_penalty: {
                std::vector<std::byte> sp(seek_penalty::size);
                b::put<uint32_t>(sp, 0, seek_penalty::size);
                b::put<uint32_t>(sp, 4, seek_penalty::size);
                b::put<uint8_t>(sp, seek_penalty::incurs_seek_penalty, b::bool_or(*disk, "seekPenalty") ? 1 : 0);
                answer = std::move(sp);
                break;
            }
            case property::protocol_specific: answer = protocol_answer_for(*disk, d, input); break;
            default: break;
        }
    });
    if (!answer) return err(answer.error());
    if (out.empty() && !answer->empty()) return err(os_error(win_error::insufficient_buffer));
    return b::copy_out(*answer, out);
}

OsResult<FreeSpace> free_space(std::string_view root) {
    if (auto code = sim::injected("storage.free_space", root)) return err(os_error(*code));
    if (root.size() < 2 || root[1] != ':') return err(os_error(win_error::path_not_found));
    OsResult<FreeSpace> out = err(os_error(win_error::path_not_found));
    sim::with_state([&](Json& s, bool&) {
        const Json* v = find_volume(s, root[0]);
        if (!v) return;
        FreeSpace f;
        f.total = b::u64_or(*v, "totalBytes");
        f.total_free = b::u64_or(*v, "freeBytes");
        f.free_to_caller = b::u64_or(*v, "freeToCaller", f.total_free);
        out = f;
    });
    return out;
}

}  // namespace zt::storage
