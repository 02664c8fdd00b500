/*
 * Wraps the Windows service control manager, turning failed calls into an OsError taken from the
 * last Windows error. Work starts at connect, whose manager handle is passed to open for one
 * service or to list for all of them. The remaining calls take the service handle from open and
 * succeed only if the access asked for there covers them. Text is copied out of Windows buffers
 * before these are reused or freed, so results stand on their own.
 */
#include "platform/services.h"

#include <algorithm>
#include <vector>

#include "platform/windows/win_util.h"

namespace zt::svc {

namespace {

SC_HANDLE sc(const Handle& h) { return reinterpret_cast<SC_HANDLE>(h.raw()); }

std::string text_or_empty(const wchar_t* w) { return w ? win::narrow(w) : std::string(); }

}  // namespace

void Handle::close() {
    // Zero marks a handle that is not open, so closing twice releases it once.
    if (raw_ != 0) ::CloseServiceHandle(reinterpret_cast<SC_HANDLE>(raw_));
    raw_ = 0;
}

OsResult<Handle> connect() {
    // The enumerate right is what list needs; connecting alone would be enough for open.
    SC_HANDLE m = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE);
    if (!m) return err(win::last_error());
    return Handle(reinterpret_cast<uintptr_t>(m), std::string(), SC_MANAGER_CONNECT);
}

OsResult<Handle> open(const Handle& manager, std::string_view name, uint32_t access) {
    SC_HANDLE s = ::OpenServiceW(sc(manager), win::wide(name).c_str(), access);
    if (!s) return err(win::last_error());
    return Handle(reinterpret_cast<uintptr_t>(s), std::string(name), access);
}

// Asks with no buffer, so the call is expected to fail and report the bytes needed. Another
// failure gives 0, which query_config still accepts because it allocates at least the fixed
// record.
uint32_t config_size(const Handle& service) {
    DWORD needed = 0;
    if (::QueryServiceConfigW(sc(service), nullptr, 0, &needed)) return 0;
    return ::GetLastError() == ERROR_INSUFFICIENT_BUFFER ? needed : 0;
}

OsResult<Config> query_config(const Handle& service, uint32_t buffer_bytes) {
    // Rounded up to whole 8-byte units so the record's pointers are aligned.
    std::vector<uint64_t> buffer((std::max<uint32_t>(buffer_bytes, sizeof(QUERY_SERVICE_CONFIGW)) + 7) / 8, 0);
    auto* cfg = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    DWORD needed = 0;
    // Tried once: if the configuration outgrew the buffer since it was measured, the caller gets
    // ERROR_INSUFFICIENT_BUFFER and has to measure again.
    if (!::QueryServiceConfigW(sc(service), cfg, static_cast<DWORD>(buffer.size() * 8), &needed))
        return err(win::last_error());
    Config c;
    c.service_type = cfg->dwServiceType;
    c.start_type = cfg->dwStartType;
    c.binary_path = text_or_empty(cfg->lpBinaryPathName);
    c.display_name = text_or_empty(cfg->lpDisplayName);
    return c;
}

OsResult<uint32_t> query_state(const Handle& service) {
    SERVICE_STATUS st{};
    if (!::QueryServiceStatus(sc(service), &st)) return err(win::last_error());
    return static_cast<uint32_t>(st.dwCurrentState);
}

OsResult<bool> delayed_auto_start(const Handle& service) {
    SERVICE_DELAYED_AUTO_START_INFO info{};
    DWORD needed = 0;
    if (!::QueryServiceConfig2W(sc(service), SERVICE_CONFIG_DELAYED_AUTO_START_INFO, reinterpret_cast<BYTE*>(&info),
                                sizeof info, &needed))
        return err(win::last_error());
    return info.fDelayedAutostart != FALSE;
}

// Success means the request was accepted; the service may still be stopping, which query_state
// shows.
Result<void, OsError> stop(const Handle& service) {
    SERVICE_STATUS st{};
    if (!::ControlService(sc(service), SERVICE_CONTROL_STOP, &st)) return err(win::last_error());
    return {};
}

Result<void, OsError> change_start_type(const Handle& service, uint32_t start_type) {
    // SERVICE_NO_CHANGE and the null pointers leave every other setting as it is.
    if (!::ChangeServiceConfigW(sc(service), SERVICE_NO_CHANGE, start_type, SERVICE_NO_CHANGE, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr))
        return err(win::last_error());
    return {};
}

Result<void, OsError> set_delayed_auto_start(const Handle& service, bool delayed) {
    SERVICE_DELAYED_AUTO_START_INFO info{};
    info.fDelayedAutostart = delayed ? TRUE : FALSE;
    if (!::ChangeServiceConfig2W(sc(service), SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &info))
        return err(win::last_error());
    return {};
}

// Returns without waiting for the service to be running, so query_state may report it as start
// pending at first.
Result<void, OsError> start(const Handle& service) {
    if (!::StartServiceW(sc(service), 0, nullptr)) return err(win::last_error());
    return {};
}

OsResult<std::vector<Entry>> list(const Handle& manager) {
    std::vector<Entry> out;
    std::vector<uint64_t> buffer(64 * 1024 / 8);
    // Kept across calls: zero starts at the first service, and Windows moves it on after each
    // partial answer.
    DWORD resume = 0;
    while (true) {
        DWORD needed = 0, count = 0;
        const BOOL ok = ::EnumServicesStatusExW(sc(manager), SC_ENUM_PROCESS_INFO, SERVICE_TYPE_ALL, SERVICE_STATE_ALL,
                                                reinterpret_cast<BYTE*>(buffer.data()),
                                                static_cast<DWORD>(buffer.size() * 8), &needed, &count, &resume,
                                                nullptr);
        const DWORD e = ok ? ERROR_SUCCESS : ::GetLastError();
        // ERROR_MORE_DATA is a partial answer whose records are still used; another error drops
        // what was gathered so far.
        if (!ok && e != ERROR_MORE_DATA) return err(win::error_of(e));
        const auto* rec = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
        for (DWORD i = 0; i < count; ++i)
            out.push_back({text_or_empty(rec[i].lpServiceName), text_or_empty(rec[i].lpDisplayName),
                           rec[i].ServiceStatusProcess.dwCurrentState, rec[i].ServiceStatusProcess.dwServiceType});
        if (ok) break;
        // More to come: continue from resume, with room for at least the next record.
        if (count == 0) buffer.resize((std::max<size_t>(needed, buffer.size() * 8) + 7) / 8 * 2);
    }
    return out;
}

}  // namespace zt::svc
