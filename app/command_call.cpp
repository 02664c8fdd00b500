#include "app/command_call.h"

#include <fmt/format.h>

#include "common/json.h"

namespace zt::app {

namespace {
const json::Document& no_positions() {
    static const json::Document doc;
    return doc;
}
// An unsigned number up to max. A non-negative number kept as signed (a value built in code
// rather than read from text) counts as the same number.
Result<uint64_t> read_unsigned(const json::Json& v, uint64_t max, std::string_view type_name) {
    if (v.is_number_integer() && !v.is_number_unsigned() && v.get<int64_t>() >= 0) {
        const json::Json u(static_cast<uint64_t>(v.get<int64_t>()));
        return json::read_u64(no_positions(), u, max, type_name);
    }
    return json::read_u64(no_positions(), v, max, type_name);
}

}  // namespace

std::string task_failure_text(const std::exception& e) { return fmt::format("a tarefa falhou: {}", e.what()); }
std::string task_failure_text() { return std::string(host::kTaskCancelled); }

std::string Args::invalid(std::string_view key, std::string_view reason) const {
    return host::invalid_args_text(key, command_, reason);
}

Result<const json::Json*> Args::get(std::string_view key) const {
    if (obj_.is_object()) {
        auto it = obj_.find(key);
        if (it != obj_.end()) return &*it;
    }
    return err(invalid(key, host::missing_key_reason(command_, key)));
}

Result<std::string> Args::text(std::string_view key) const {
    auto v = get(key);
    if (!v) return err(v.error());
    auto r = json::read_string(no_positions(), **v);
    if (!r) return err(invalid(key, r.error()));
    return std::move(r).value();
}

Result<bool> Args::flag(std::string_view key) const {
    auto v = get(key);
    if (!v) return err(v.error());
    auto r = json::read_bool(no_positions(), **v);
    if (!r) return err(invalid(key, r.error()));
    return *r;
}

Result<uint16_t> Args::u16(std::string_view key) const {
    auto v = get(key);
    if (!v) return err(v.error());
    auto r = read_unsigned(**v, UINT16_MAX, "u16");
    if (!r) return err(invalid(key, r.error()));
    return static_cast<uint16_t>(*r);
}

Result<uint32_t> Args::u32(std::string_view key) const {
    auto v = get(key);
    if (!v) return err(v.error());
    auto r = read_unsigned(**v, UINT32_MAX, "u32");
    if (!r) return err(invalid(key, r.error()));
    return static_cast<uint32_t>(*r);
}

Result<uint64_t> Args::u64(std::string_view key) const {
    auto v = get(key);
    if (!v) return err(v.error());
    auto r = read_unsigned(**v, UINT64_MAX, "u64");
    if (!r) return err(invalid(key, r.error()));
    return *r;
}

Result<std::optional<uint32_t>> Args::optional_u32(std::string_view key) const {
    if (!obj_.is_object()) return std::optional<uint32_t>();
    auto it = obj_.find(key);
    if (it == obj_.end() || it->is_null()) return std::optional<uint32_t>();
    auto r = read_unsigned(*it, UINT32_MAX, "u32");
    if (!r) return err(invalid(key, r.error()));
    return std::optional<uint32_t>(static_cast<uint32_t>(*r));
}

Result<std::optional<bool>> Args::optional_flag(std::string_view key) const {
    if (!obj_.is_object()) return std::optional<bool>();
    auto it = obj_.find(key);
    if (it == obj_.end() || it->is_null()) return std::optional<bool>();
    auto r = json::read_bool(no_positions(), *it);
    if (!r) return err(invalid(key, r.error()));
    return std::optional<bool>(*r);
}

Result<std::vector<std::string>> Args::texts(std::string_view key) const {
    auto v = get(key);
    if (!v) return err(v.error());
    const json::Json& list = **v;
    if (!list.is_array())
        return err(invalid(key, fmt::format("invalid type: {}, expected a sequence", json::describe(list))));
    std::vector<std::string> out;
    out.reserve(list.size());
    for (const auto& e : list) {
        auto r = json::read_string(no_positions(), e);
        if (!r) return err(invalid(key, r.error()));
        out.push_back(std::move(r).value());
    }
    return out;
}

Result<std::vector<uint8_t>> Args::bytes(std::string_view key) const {
    auto v = get(key);
    if (!v) return err(v.error());
    const json::Json& list = **v;
    if (!list.is_array())
        return err(invalid(key, fmt::format("invalid type: {}, expected a sequence", json::describe(list))));
    std::vector<uint8_t> out;
    out.reserve(list.size());
    for (const auto& e : list) {
        auto r = read_unsigned(e, UINT8_MAX, "u8");
        if (!r) return err(invalid(key, r.error()));
        out.push_back(static_cast<uint8_t>(*r));
    }
    return out;
}

Result<json::Json> Args::text_or_object(std::string_view key) const {
    auto v = get(key);
    if (!v) return err(v.error());
    if (!(*v)->is_string() && !(*v)->is_object())
        return err(invalid(key, fmt::format("invalid type: {}, expected a string or a map", json::describe(**v))));
    return **v;
}

}  // namespace zt::app
