#include <windows.h>
#include <winioctl.h>

#include <cstddef>

#include "platform/storage.h"
#include "platform/windows/win_util.h"

namespace zt::storage {

static_assert(IOCTL_STORAGE_QUERY_PROPERTY == kIoctlStorageQueryProperty);
static_assert(IOCTL_DISK_GET_DRIVE_GEOMETRY_EX == kIoctlDiskGetDriveGeometryEx);
static_assert(StorageDeviceProperty == property::device);
static_assert(StorageDeviceSeekPenaltyProperty == property::seek_penalty);
static_assert(StorageDeviceProtocolSpecificProperty == property::protocol_specific);
static_assert(offsetof(STORAGE_PROPERTY_QUERY, PropertyId) == query::property_id);
static_assert(offsetof(STORAGE_PROPERTY_QUERY, QueryType) == query::query_type);
static_assert(offsetof(STORAGE_PROPERTY_QUERY, AdditionalParameters) == query::additional);
static_assert(sizeof(STORAGE_PROPERTY_QUERY) == query::size);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, RemovableMedia) == device_descriptor::removable_media);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, VendorIdOffset) == device_descriptor::vendor_id_offset);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductIdOffset) == device_descriptor::product_id_offset);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductRevisionOffset) ==
              device_descriptor::product_revision_offset);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, SerialNumberOffset) == device_descriptor::serial_number_offset);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType) == device_descriptor::bus_type);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, RawPropertiesLength) == device_descriptor::raw_properties_length);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, RawDeviceProperties) == device_descriptor::raw_properties);
static_assert(offsetof(STORAGE_PROTOCOL_SPECIFIC_DATA, ProtocolType) == protocol::protocol_type);
static_assert(offsetof(STORAGE_PROTOCOL_SPECIFIC_DATA, DataType) == protocol::data_type);
static_assert(offsetof(STORAGE_PROTOCOL_SPECIFIC_DATA, ProtocolDataRequestValue) == protocol::request_value);
static_assert(offsetof(STORAGE_PROTOCOL_SPECIFIC_DATA, ProtocolDataRequestSubValue) == protocol::request_sub_value);
static_assert(offsetof(STORAGE_PROTOCOL_SPECIFIC_DATA, ProtocolDataOffset) == protocol::data_offset);
static_assert(offsetof(STORAGE_PROTOCOL_SPECIFIC_DATA, ProtocolDataLength) == protocol::data_length);
static_assert(offsetof(STORAGE_PROTOCOL_SPECIFIC_DATA, FixedProtocolReturnData) == protocol::fixed_return_data);
static_assert(sizeof(STORAGE_PROTOCOL_SPECIFIC_DATA) == protocol::size);
static_assert(ProtocolTypeNvme == protocol::type_nvme);
static_assert(NVMeDataTypeLogPage == protocol::data_type_log_page);
static_assert(offsetof(STORAGE_PROTOCOL_DATA_DESCRIPTOR, ProtocolSpecificData) == protocol_answer::data);
static_assert(offsetof(DEVICE_SEEK_PENALTY_DESCRIPTOR, IncursSeekPenalty) == seek_penalty::incurs_seek_penalty);
static_assert(sizeof(DEVICE_SEEK_PENALTY_DESCRIPTOR) == seek_penalty::size);
static_assert(offsetof(DISK_GEOMETRY_EX, DiskSize) == geometry_ex::disk_size);

struct Device::Impl {
    win::Handle handle;
};

Device::Device(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Device::Device(Device&&) noexcept = default;
Device& Device::operator=(Device&&) noexcept = default;
Device::~Device() = default;

OsResult<Device> open(std::string_view device_path, Access access) {
    const DWORD rights = access == Access::Read ? GENERIC_READ : 0;
    HANDLE h = ::CreateFileW(win::wide(device_path).c_str(), rights, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return err(win::last_error());
    auto impl = std::make_unique<Device::Impl>();
    impl->handle = win::Handle(h);
    return Device(std::move(impl));
}

OsResult<uint32_t> control(Device& device, uint32_t code, std::span<const std::byte> in, std::span<std::byte> out) {
    DWORD returned = 0;
    if (!::DeviceIoControl(device.impl().handle.get(), code, const_cast<std::byte*>(in.data()),
                           static_cast<DWORD>(in.size()), out.data(), static_cast<DWORD>(out.size()), &returned,
                           nullptr))
        return err(win::last_error());
    return static_cast<uint32_t>(returned);
}

OsResult<FreeSpace> free_space(std::string_view root) {
    ULARGE_INTEGER avail{}, total{}, free{};
    if (!::GetDiskFreeSpaceExW(win::wide(root).c_str(), &avail, &total, &free)) return err(win::last_error());
    return FreeSpace{avail.QuadPart, total.QuadPart, free.QuadPart};
}

}  // namespace zt::storage
