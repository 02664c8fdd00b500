#include "platform/services.h"

#include <functional>
#include <optional>

#include "common/json.h"
#include "common/text.h"
#include "platform/processes.h"
#include "platform/simulated/machine.h"

namespace zt::svc {

namespace {

using json::Json;

constexpr uint32_t kChanges = access::change_config | access::start | access::stop;

std::optional<OsError> injected(std::string_view call, std::string_view name) {
    if (auto c = sim::injected(call, name)) return os_error(*c);
    return std::nullopt;
}

// The service's record (names compare ignoring case, as the manager does).
Json* find(Json& s, std::string_view name) {
    auto it = s.find("services");
    if (it == s.end() || !it->is_object()) return nullptr;
    for (auto e = it->begin(); e != it->end(); ++e)
        if (text::iequals(e.key(), name)) return &e.value();
    return nullptr;
}

uint32_t u32(const Json& rec, const char* key, uint32_t fallback) {
    auto it = rec.find(key);
    if (it == rec.end() || !it->is_number_integer() || it->get<int64_t>() < 0 || it->get<int64_t>() > UINT32_MAX)
        return fallback;
    return static_cast<uint32_t>(it->get<int64_t>());
}

bool flag(const Json& rec, const char* key) {
    auto it = rec.find(key);
    return it != rec.end() && it->is_boolean() && it->get<bool>();
}

std::string text_of(const Json& rec, const char* key) {
    auto it = rec.find(key);
    return it != rec.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Runs f on the service's record; code 6 when the handle is not open, 1060 when the service is gone.
Result<void, OsError> with_service(const Handle& h, uint32_t needs, const std::function<uint32_t(Json&, bool&)>& f) {
    if (!h.valid() || h.name().empty()) return err(os_error(win_error::invalid_handle));
    if ((h.access() & needs) != needs) return err(os_error(win_error::access_denied));
    uint32_t code = 0;
    sim::with_state([&](Json& s, bool& changed) {
        Json* rec = find(s, h.name());
        if (!rec) {
            code = code::service_does_not_exist;
            return;
        }
        code = f(*rec, changed);
    });
    if (code != 0) return err(os_error(code));
    return {};
}

}  // namespace

void Handle::close() { raw_ = 0; }

OsResult<Handle> connect() {
    if (auto e = injected("svc.connect", "scm")) return err(*e);
    return Handle(1, std::string(), 0);
}

OsResult<Handle> open(const Handle& manager, std::string_view name, uint32_t want) {
    if (!manager.valid()) return err(os_error(win_error::invalid_handle));
    if (auto e = injected("svc.open", name)) return err(*e);
    std::string key;
    sim::with_state([&](Json& s, bool&) {
        auto it = s.find("services");
        if (it == s.end() || !it->is_object()) return;
        for (auto e = it->begin(); e != it->end(); ++e)
            if (text::iequals(e.key(), name)) key = e.key();
    });
    if (key.empty()) return err(os_error(code::service_does_not_exist));
    if ((want & kChanges) != 0 && !proc::is_admin()) return err(os_error(win_error::access_denied));
    return Handle(2, key, want);
}

uint32_t config_size(const Handle& service) {
    if (sim::injected("svc.config_size", service.name())) return 0;
    uint32_t size = 0;
    (void)with_service(service, access::query_config, [&](Json& rec, bool&) {
        // QUERY_SERVICE_CONFIGW (36 bytes plus padding) and its strings in UTF-16.
        const auto chars = text::utf8_to_utf16(text_of(rec, "binaryPath")).size() +
                           text::utf8_to_utf16(text_of(rec, "displayName")).size() + 8;
        size = static_cast<uint32_t>(40 + chars * 2);
        return 0u;
    });
    return size;
}

OsResult<Config> query_config(const Handle& service, uint32_t buffer_bytes) {
    if (auto e = injected("svc.config", service.name())) return err(*e);
    Config c;
    uint32_t needed = 0;
    auto r = with_service(service, access::query_config, [&](Json& rec, bool&) {
        c.service_type = u32(rec, "type", 16);
        c.start_type = u32(rec, "startType", start_type::demand);
        c.binary_path = text_of(rec, "binaryPath");
        c.display_name = text_of(rec, "displayName");
        return 0u;
    });
    if (!r) return err(r.error());
    needed = config_size(service);
    if (buffer_bytes < needed) return err(os_error(win_error::insufficient_buffer));
    return c;
}

OsResult<uint32_t> query_state(const Handle& service) {
    if (auto e = injected("svc.status", service.name())) return err(*e);
    uint32_t out = 0;
    auto r = with_service(service, access::query_status, [&](Json& rec, bool& changed) {
        out = u32(rec, "state", state::stopped);
        // A transition nobody holds up ends once someone looks.
        if (out == state::stop_pending && !flag(rec, "stopHangs")) {
            rec["state"] = state::stopped;
            changed = true;
        } else if (out == state::start_pending && !flag(rec, "startHangs")) {
            rec["state"] = state::running;
            changed = true;
        }
        return 0u;
    });
    if (!r) return err(r.error());
    return out;
}

OsResult<bool> delayed_auto_start(const Handle& service) {
    if (auto e = injected("svc.delayed", service.name())) return err(*e);
    bool out = false;
    auto r = with_service(service, access::query_config, [&](Json& rec, bool&) {
        out = flag(rec, "delayed");
        return 0u;
    });
    if (!r) return err(r.error());
    return out;
}

Result<void, OsError> stop(const Handle& service) {
    if (auto e = injected("svc.stop", service.name())) return err(*e);
    return with_service(service, access::stop, [&](Json& rec, bool& changed) {
        const uint32_t now = u32(rec, "state", state::stopped);
        if (now == state::stopped) return code::service_not_active;
        if (now == state::stop_pending) return code::cannot_accept_ctrl;
        rec["state"] = flag(rec, "stopHangs") ? state::stop_pending : state::stopped;
        changed = true;
        return 0u;
    });
}

Result<void, OsError> change_start_type(const Handle& service, uint32_t type) {
    if (auto e = injected("svc.change", service.name())) return err(*e);
    return with_service(service, access::change_config, [&](Json& rec, bool& changed) {
        const bool driver = (u32(rec, "type", 16) & kDriverTypes) != 0;
        if (type > start_type::disabled || (!driver && type < start_type::automatic))
            return uint32_t{win_error::invalid_parameter};
        rec["startType"] = type;
        changed = true;
        return 0u;
    });
}

Result<void, OsError> set_delayed_auto_start(const Handle& service, bool delayed) {
    if (auto e = injected("svc.set_delayed", service.name())) return err(*e);
    return with_service(service, access::change_config, [&](Json& rec, bool& changed) {
        // Off is the default: a record without the flag stays without it, so a change and its
        // undo leave the record as it was.
        if (delayed || flag(rec, "delayed")) rec["delayed"] = delayed;
        changed = true;
        return 0u;
    });
}

Result<void, OsError> start(const Handle& service) {
    if (auto e = injected("svc.start", service.name())) return err(*e);
    return with_service(service, access::start, [&](Json& rec, bool& changed) {
        const uint32_t now = u32(rec, "state", state::stopped);
        if (now == state::running || now == state::start_pending) return code::service_already_running;
        if (u32(rec, "startType", start_type::demand) == start_type::disabled) return code::service_disabled;
        rec["state"] = flag(rec, "startHangs") ? state::start_pending : state::running;
        changed = true;
        return 0u;
    });
}

OsResult<std::vector<Entry>> list(const Handle& manager) {
    if (!manager.valid()) return err(os_error(win_error::invalid_handle));
    if (auto e = injected("svc.list", "scm")) return err(*e);
    std::vector<Entry> out;
    sim::with_state([&](Json& s, bool&) {
        auto it = s.find("services");
        if (it == s.end() || !it->is_object()) return;
        for (auto e = it->begin(); e != it->end(); ++e)
            out.push_back({e.key(), text_of(e.value(), "displayName"), u32(e.value(), "state", state::stopped),
                           u32(e.value(), "type", 16)});
    });
    return out;
}

}  // namespace zt::svc
