#include "platform/power.h"

#include <cstring>

#include "platform/windows/win_util.h"

#include <powrprof.h>

// Declared here: the toolchain's headers lack it (powrprof exports it since Windows 8).
extern "C" DWORD WINAPI PowerSettingRegisterNotification(LPCGUID SettingGuid, DWORD Flags, HANDLE Recipient,
                                                        PVOID* RegistrationHandle);

namespace zt::power {

namespace {

constexpr DWORD kDeviceNotifyCallback = 2;

GUID to_win(const Guid& g) {
    GUID w;
    static_assert(sizeof(GUID) == 16);
    std::memcpy(&w, g.data(), 16);
    return w;
}

Guid from_win(const GUID& w) {
    Guid g;
    std::memcpy(g.data(), &w, 16);
    return g;
}

OsError code(DWORD c) { return win::error_of(c); }

// The subscription record of DEVICE_NOTIFY_CALLBACK: the routine and its context.
using NotifyRoutine = ULONG(CALLBACK*)(PVOID context, ULONG type, PVOID setting);
struct NotifySubscription {
    NotifyRoutine callback;
    PVOID context;
};

// One registration: the record handed to the system and the handler it reaches. Never freed, as
// the registration is never undone.
struct Registration {
    NotifySubscription subscription;
    NotificationHandler handler;
};

ULONG CALLBACK on_notification(PVOID context, ULONG type, PVOID setting) {
    const auto* reg = static_cast<const Registration*>(context);
    const NotificationHandler handler = reg ? reg->handler : nullptr;
    if (!handler) return ERROR_SUCCESS;
    if (!setting) {
        handler(type, nullptr);
        return ERROR_SUCCESS;
    }
    const auto* s = static_cast<const POWERBROADCAST_SETTING*>(setting);
    SettingRecord rec;
    rec.setting = from_win(s->PowerSetting);
    rec.data.assign(s->Data, s->Data + s->DataLength);
    handler(type, &rec);
    return ERROR_SUCCESS;
}

}  // namespace

OsResult<std::vector<Guid>> list_schemes() {
    std::vector<Guid> out;
    for (ULONG i = 0;; ++i) {
        GUID g{};
        DWORD size = sizeof g;
        const DWORD r = ::PowerEnumerate(nullptr, nullptr, nullptr, ACCESS_SCHEME, i, reinterpret_cast<UCHAR*>(&g),
                                         &size);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r != ERROR_SUCCESS) return err(code(r));
        out.push_back(from_win(g));
    }
    return out;
}

OsResult<Guid> active_scheme() {
    GUID* g = nullptr;
    const DWORD r = ::PowerGetActiveScheme(nullptr, &g);
    std::optional<Guid> out;
    if (r == ERROR_SUCCESS && g) out = from_win(*g);
    if (g) ::LocalFree(g);
    if (r != ERROR_SUCCESS) return err(code(r));
    if (!out) return err(code(ERROR_INVALID_DATA));
    return *out;
}

Result<void, OsError> set_active_scheme(const Guid& scheme) {
    const GUID g = to_win(scheme);
    if (const DWORD r = ::PowerSetActiveScheme(nullptr, &g); r != ERROR_SUCCESS) return err(code(r));
    return {};
}

OsResult<std::vector<uint8_t>> friendly_name(const Guid& scheme) {
    const GUID g = to_win(scheme);
    DWORD size = 0;
    DWORD r = ::PowerReadFriendlyName(nullptr, &g, nullptr, nullptr, nullptr, &size);
    if (r != ERROR_SUCCESS) return err(code(r));
    std::vector<uint8_t> buf(size, 0);
    if (size == 0) return buf;
    r = ::PowerReadFriendlyName(nullptr, &g, nullptr, nullptr, buf.data(), &size);
    if (r != ERROR_SUCCESS) return err(code(r));
    if (size < buf.size()) buf.resize(size);
    return buf;
}

OsResult<uint32_t> read_index(Source s, const Guid& scheme, const Guid& subgroup, const Guid& setting) {
    const GUID sc = to_win(scheme), sub = to_win(subgroup), set = to_win(setting);
    DWORD v = 0;
    const DWORD r = s == Source::Ac ? ::PowerReadACValueIndex(nullptr, &sc, &sub, &set, &v)
                                    : ::PowerReadDCValueIndex(nullptr, &sc, &sub, &set, &v);
    if (r != ERROR_SUCCESS) return err(code(r));
    return static_cast<uint32_t>(v);
}

OsResult<uint32_t> read_default_index(Source s, const Guid& scheme, const Guid& subgroup, const Guid& setting) {
    const GUID sc = to_win(scheme), sub = to_win(subgroup), set = to_win(setting);
    DWORD v = 0;
    const DWORD r = s == Source::Ac ? ::PowerReadACDefaultIndex(nullptr, &sc, &sub, &set, &v)
                                    : ::PowerReadDCDefaultIndex(nullptr, &sc, &sub, &set, &v);
    if (r != ERROR_SUCCESS) return err(code(r));
    return static_cast<uint32_t>(v);
}

Result<void, OsError> write_index(Source s, const Guid& scheme, const Guid& subgroup, const Guid& setting,
                                  uint32_t index) {
    const GUID sc = to_win(scheme), sub = to_win(subgroup), set = to_win(setting);
    const DWORD r = s == Source::Ac ? ::PowerWriteACValueIndex(nullptr, &sc, &sub, &set, index)
                                    : ::PowerWriteDCValueIndex(nullptr, &sc, &sub, &set, index);
    if (r != ERROR_SUCCESS) return err(code(r));
    return {};
}

OsResult<RawValue> read_value(Source s, const Guid& scheme, const Guid& subgroup, const Guid& setting,
                              uint32_t capacity) {
    const GUID sc = to_win(scheme), sub = to_win(subgroup), set = to_win(setting);
    RawValue v;
    v.data.assign(capacity, 0);
    ULONG type = 0;
    DWORD size = capacity;
    const DWORD r = s == Source::Ac ? ::PowerReadACValue(nullptr, &sc, &sub, &set, &type, v.data.data(), &size)
                                    : ::PowerReadDCValue(nullptr, &sc, &sub, &set, &type, v.data.data(), &size);
    if (r != ERROR_SUCCESS) return err(code(r));
    if (size < v.data.size()) v.data.resize(size);
    v.type = type;
    return v;
}

Result<void, OsError> register_active_scheme_notification(NotificationHandler handler) {
    auto* reg = new Registration{{on_notification, nullptr}, handler};
    reg->subscription.context = reg;
    const GUID setting = to_win(guid(guids::kActivePowerScheme));
    PVOID handle = nullptr;
    const DWORD r = ::PowerSettingRegisterNotification(&setting, kDeviceNotifyCallback, &reg->subscription, &handle);
    if (r != ERROR_SUCCESS) {
        delete reg;
        return err(code(r));
    }
    return {};
}

}  // namespace zt::power
