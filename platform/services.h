// Windows services through the service control manager.
//
// The simulated machine keeps its services in machine.json:
//   "services": {"<key name>": {"displayName": "...", "type": 16, "startType": 2, "delayed": true,
//                               "binaryPath": "\"C:\\...\\svc.exe\" -k", "state": 4}}
// "type" holds the SERVICE_* type bits (16 own process, 32 shared process, 1 kernel driver, 2 file
// system driver), "state" the current state (1 stopped .. 4 running). A stop request ends in
// "stopped" at once and a start in "running", unless "stopHangs" / "startHangs" is true: the
// service then stays "stop pending" / "start pending". A service left in a pending state without
// that flag finishes its transition at the next status query. Opening a service for stop, start or
// configuration changes needs administrator rights (code 5 otherwise); queries need none.
// The registry shows each record under HKLM\SYSTEM\CurrentControlSet\Services\<name> as the
// manager keeps it there: "Start", "Type", "DelayedAutostart" (once set), "ImagePath", "DisplayName".
// Call names for failure injection, matched against the service name (the manager: "scm"):
//   svc.connect OpenSCManagerW, svc.open OpenServiceW, svc.config QueryServiceConfigW,
//   svc.config_size QueryServiceConfigW's size query (the call then names no size),
//   svc.status QueryServiceStatus, svc.delayed QueryServiceConfig2W(DELAYED_AUTO_START_INFO),
//   svc.stop ControlService(STOP), svc.change ChangeServiceConfigW,
//   svc.set_delayed ChangeServiceConfig2W(DELAYED_AUTO_START_INFO), svc.start StartServiceW,
//   svc.list EnumServicesStatusExW.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace zt::svc {

// Access rights of a service handle.
namespace access {
inline constexpr uint32_t query_config = 0x0001;
inline constexpr uint32_t change_config = 0x0002;
inline constexpr uint32_t query_status = 0x0004;
inline constexpr uint32_t start = 0x0010;
inline constexpr uint32_t stop = 0x0020;
}  // namespace access

// dwCurrentState values.
namespace state {
inline constexpr uint32_t stopped = 1;
inline constexpr uint32_t start_pending = 2;
inline constexpr uint32_t stop_pending = 3;
inline constexpr uint32_t running = 4;
}  // namespace state

// dwStartType values.
namespace start_type {
inline constexpr uint32_t boot = 0;
inline constexpr uint32_t system = 1;
inline constexpr uint32_t automatic = 2;
inline constexpr uint32_t demand = 3;
inline constexpr uint32_t disabled = 4;
}  // namespace start_type

// Service type bits of drivers (kernel, file system, adapter, recognizer).
inline constexpr uint32_t kDriverTypes = 0x000F;

// Error codes of the service control manager used by the program.
namespace code {
inline constexpr uint32_t service_does_not_exist = 1060;
inline constexpr uint32_t service_not_active = 1062;
inline constexpr uint32_t service_already_running = 1056;
inline constexpr uint32_t service_disabled = 1058;
inline constexpr uint32_t cannot_accept_ctrl = 1061;
}  // namespace code

// An open handle of the service control manager or of one service; closed when destroyed.
class Handle {
public:
    Handle() = default;
    Handle(uintptr_t raw, std::string name, uint32_t access) : raw_(raw), name_(std::move(name)), access_(access) {}
    Handle(Handle&& o) noexcept : raw_(o.raw_), name_(std::move(o.name_)), access_(o.access_) { o.raw_ = 0; }
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) {
            close();
            raw_ = o.raw_;
            name_ = std::move(o.name_);
            access_ = o.access_;
            o.raw_ = 0;
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { close(); }

    bool valid() const { return raw_ != 0; }
    uintptr_t raw() const { return raw_; }
    const std::string& name() const { return name_; }  // the service's name as opened ("" for the manager)
    uint32_t access() const { return access_; }
    // CloseServiceHandle now; nothing when not open.
    void close();

private:
    uintptr_t raw_ = 0;
    std::string name_;
    uint32_t access_ = 0;
};

// OpenSCManagerW on the local machine with SC_MANAGER_CONNECT.
OsResult<Handle> connect();
// OpenServiceW. Code 1060 for a service that does not exist, 5 when the access is refused.
OsResult<Handle> open(const Handle& manager, std::string_view name, uint32_t access);

struct Config {
    uint32_t service_type = 0;
    uint32_t start_type = 0;
    std::string binary_path;   // lpBinaryPathName, empty when absent
    std::string display_name;
};

// The buffer size QueryServiceConfigW asks for (its first call, without a buffer); 0 when it names none.
uint32_t config_size(const Handle& service);
// QueryServiceConfigW into a zeroed buffer of buffer_bytes (the size the first call named, rounded up).
OsResult<Config> query_config(const Handle& service, uint32_t buffer_bytes);
// QueryServiceStatus: dwCurrentState.
OsResult<uint32_t> query_state(const Handle& service);
// QueryServiceConfig2W(SERVICE_CONFIG_DELAYED_AUTO_START_INFO) into a 4-byte buffer.
OsResult<bool> delayed_auto_start(const Handle& service);

// ControlService(SERVICE_CONTROL_STOP).
Result<void, OsError> stop(const Handle& service);
// ChangeServiceConfigW with the start type; service type and error control unchanged, nothing else set.
Result<void, OsError> change_start_type(const Handle& service, uint32_t start_type);
// ChangeServiceConfig2W(SERVICE_CONFIG_DELAYED_AUTO_START_INFO).
Result<void, OsError> set_delayed_auto_start(const Handle& service, bool delayed);
// StartServiceW without arguments. Code 1056 when it already runs.
Result<void, OsError> start(const Handle& service);

struct Entry {
    std::string name;
    std::string display_name;
    uint32_t state = 0;
    uint32_t service_type = 0;
};
// EnumServicesStatusExW: every service (drivers included), in the manager's order.
OsResult<std::vector<Entry>> list(const Handle& manager);

}  // namespace zt::svc
