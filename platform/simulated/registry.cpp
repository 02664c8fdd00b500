#include "platform/registry.h"

#include <fmt/format.h>

#include "common/json.h"
#include "common/text.h"
#include "platform/env.h"
#include "platform/simulated/machine.h"

namespace zt::reg {

namespace {

using json::Json;

std::string full_key(Hive h, std::string_view key) {
    std::string k(key);
    while (!k.empty() && k.back() == '\\') k.pop_back();
    while (!k.empty() && k.front() == '\\') k.erase(0, 1);
    return k.empty() ? std::string(hive_name(h)) : fmt::format("{}\\{}", hive_name(h), k);
}

Json* find_key(Json& s, const std::string& full) {
    auto it = s.find("registry");
    if (it == s.end()) return nullptr;
    const auto want = text::fold_case(full);
    for (auto k = it->begin(); k != it->end(); ++k)
        if (text::fold_case(k.key()) == want) return &k.value();
    return nullptr;
}

std::string hex(const std::vector<uint8_t>& d) {
    std::string out;
    for (auto b : d) out += fmt::format("{:02x}", b);
    return out;
}

std::vector<uint8_t> unhex(const std::string& s) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
    return out;
}

Json encode(const Value& v) {
    Json j = {{"type", type_name(v.type)}};
    switch (v.type) {
        case Type::Sz:
        case Type::ExpandSz:
            if (auto s = v.as_string(); s && (v.type == Type::Sz ? Value::sz(*s) : Value::expand_sz(*s)) == v) {
                j["data"] = *s;
                return j;
            }
            break;
        case Type::MultiSz:
            if (auto m = v.as_multi_sz(); m && Value::multi_sz(*m) == v) {
                j["data"] = *m;
                return j;
            }
            break;
        case Type::Dword:
            if (auto d = v.as_dword()) {
                j["data"] = *d;
                return j;
            }
            break;
        case Type::Qword:
            if (auto q = v.as_qword()) {
                j["data"] = *q;
                return j;
            }
            break;
        default: break;
    }
    j["hex"] = hex(v.data);
    return j;
}

Value decode(const Json& j) {
    Value v;
    v.type = type_from_name(j.value("type", "REG_NONE")).value_or(Type::None);
    if (j.contains("hex")) {
        v.data = unhex(j["hex"].get<std::string>());
        return v;
    }
    const Json& d = j.contains("data") ? j["data"] : Json();
    switch (v.type) {
        case Type::Sz: return Value::sz(d.get<std::string>());
        case Type::ExpandSz: return Value::expand_sz(d.get<std::string>());
        case Type::MultiSz: return Value::multi_sz(d.get<std::vector<std::string>>());
        case Type::Dword: return Value::dword(d.get<uint32_t>());
        case Type::Qword: return Value::qword(d.get<uint64_t>());
        default: return v;
    }
}

// The service control manager keeps each service's configuration under
// HKLM\SYSTEM\CurrentControlSet\Services\<name>: the values of a service in machine.json's
// "services" are seen there ("Start", "Type", "DelayedAutostart" once set, "ImagePath",
// "DisplayName"), over anything the registry itself holds for that key.
constexpr std::string_view kServicesKey = "system\\currentcontrolset\\services";

// The service record a key path names, if any (the record's own spelling of the name in `name`).
const Json* service_of(Json& s, Hive h, std::string_view key, std::string* name = nullptr) {
    if (h != Hive::LocalMachine) return nullptr;
    std::string k(key);
    while (!k.empty() && k.back() == '\\') k.pop_back();
    while (!k.empty() && k.front() == '\\') k.erase(0, 1);
    const std::string folded = text::fold_case(k);
    if (folded.size() <= kServicesKey.size() + 1 || folded.compare(0, kServicesKey.size(), kServicesKey) != 0 ||
        folded[kServicesKey.size()] != '\\')
        return nullptr;
    const std::string svc = k.substr(kServicesKey.size() + 1);
    if (svc.find('\\') != std::string::npos) return nullptr;
    auto it = s.find("services");
    if (it == s.end() || !it->is_object()) return nullptr;
    for (auto e = it->begin(); e != it->end(); ++e)
        if (text::iequals(e.key(), svc) && e.value().is_object()) {
            if (name) *name = e.key();
            return &e.value();
        }
    return nullptr;
}

Json dword_value(uint32_t v) { return Json{{"type", "REG_DWORD"}, {"data", v}}; }

uint32_t record_u32(const Json& rec, const char* key, uint32_t fallback) {
    auto it = rec.find(key);
    if (it == rec.end() || !it->is_number_integer() || it->get<int64_t>() < 0 || it->get<int64_t>() > UINT32_MAX)
        return fallback;
    return static_cast<uint32_t>(it->get<int64_t>());
}

// The values of a key as the registry shows them: its own, and a service's over them.
std::optional<Json> key_values(Json& s, Hive h, std::string_view key) {
    Json* own = find_key(s, full_key(h, key));
    const Json* svc = service_of(s, h, key);
    if (!own && !svc) return std::nullopt;
    Json out = own ? *own : Json::object();
    if (!svc) return out;
    const auto put = [&](std::string_view name, Json v) {
        for (auto e = out.begin(); e != out.end(); ++e)
            if (text::iequals(e.key(), name)) {
                e.value() = std::move(v);
                return;
            }
        out[std::string(name)] = std::move(v);
    };
    put("Type", dword_value(record_u32(*svc, "type", 16)));
    put("Start", dword_value(record_u32(*svc, "startType", 3)));
    if (auto d = svc->find("delayed"); d != svc->end() && d->is_boolean()) put("DelayedAutostart", dword_value(d->get<bool>() ? 1 : 0));
    if (auto p = svc->find("binaryPath"); p != svc->end() && p->is_string())
        put("ImagePath", Json{{"type", "REG_EXPAND_SZ"}, {"data", *p}});
    if (auto n = svc->find("displayName"); n != svc->end() && n->is_string())
        put("DisplayName", Json{{"type", "REG_SZ"}, {"data", *n}});
    return out;
}

std::optional<uint32_t> injected(std::string_view call, Hive h, std::string_view key, std::string_view name = {}) {
    return sim::injected(call, name.empty() ? full_key(h, key) : full_key(h, key) + "\\" + std::string(name));
}

}  // namespace

bool key_exists(Hive h, std::string_view key) {
    bool found = false;
    sim::with_state([&](Json& s, bool&) { found = find_key(s, full_key(h, key)) || service_of(s, h, key); });
    return found;
}

Result<void, OsError> open_key(Hive h, std::string_view key, bool) {
    if (auto c = injected("reg.open_key", h, key)) return err(os_error(*c));
    if (!key_exists(h, key)) return err(os_error(win_error::file_not_found));
    return {};
}

Result<void, OsError> create_key(Hive h, std::string_view key) {
    if (auto c = injected("reg.create_key", h, key)) return err(os_error(*c));
    sim::with_state([&](Json& s, bool& changed) {
        std::string path(hive_name(h));
        std::string k(key);
        size_t i = 0;
        while (i <= k.size()) {
            auto j = k.find('\\', i);
            if (j == std::string::npos) j = k.size();
            if (j > i) {
                path += "\\" + k.substr(i, j - i);
                if (!find_key(s, path)) {
                    s["registry"][path] = Json::object();
                    changed = true;
                }
            }
            i = j + 1;
        }
    });
    return {};
}

Result<void, OsError> delete_tree(Hive h, std::string_view key) {
    if (auto c = injected("reg.delete_key", h, key)) return err(os_error(*c));
    bool found = false;
    sim::with_state([&](Json& s, bool& changed) {
        auto it = s.find("registry");
        if (it == s.end()) return;
        const auto base = text::fold_case(full_key(h, key));
        Json kept = Json::object();
        for (auto k = it->begin(); k != it->end(); ++k) {
            const auto f = text::fold_case(k.key());
            if (f == base || f.rfind(base + "\\", 0) == 0) {
                found = true;
                continue;
            }
            kept[k.key()] = k.value();
        }
        if (found) {
            *it = std::move(kept);
            changed = true;
        }
    });
    if (!found) return err(os_error(win_error::file_not_found));
    return {};
}

OsResult<Value> get_value(Hive h, std::string_view key, std::string_view name) {
    if (auto c = injected("reg.get", h, key, name)) return err(os_error(*c));
    std::optional<Value> out;
    sim::with_state([&](Json& s, bool&) {
        auto k = key_values(s, h, key);
        if (!k) return;
        for (auto v = k->begin(); v != k->end(); ++v)
            if (text::iequals(v.key(), name)) {
                out = decode(v.value());
                return;
            }
    });
    if (!out) return err(os_error(win_error::file_not_found));
    return *out;
}

Result<void, OsError> set_value(Hive h, std::string_view key, std::string_view name, const Value& v) {
    if (auto c = injected("reg.set", h, key, name)) return err(os_error(*c));
    bool found = false;
    sim::with_state([&](Json& s, bool& changed) {
        Json* k = find_key(s, full_key(h, key));
        if (!k) return;
        found = true;
        for (auto e = k->begin(); e != k->end(); ++e)
            if (text::iequals(e.key(), name)) {
                e.value() = encode(v);
                changed = true;
                return;
            }
        (*k)[std::string(name)] = encode(v);
        changed = true;
    });
    if (!found) return err(os_error(win_error::file_not_found));
    return {};
}

Result<void, OsError> delete_value(Hive h, std::string_view key, std::string_view name) {
    if (auto c = injected("reg.delete", h, key, name)) return err(os_error(*c));
    bool found = false;
    sim::with_state([&](Json& s, bool& changed) {
        Json* k = find_key(s, full_key(h, key));
        if (!k) return;
        for (auto e = k->begin(); e != k->end(); ++e)
            if (text::iequals(e.key(), name)) {
                k->erase(e.key());
                found = changed = true;
                return;
            }
    });
    if (!found) return err(os_error(win_error::file_not_found));
    return {};
}

OsResult<std::vector<std::string>> list_values(Hive h, std::string_view key) {
    if (auto c = injected("reg.list", h, key)) return err(os_error(*c));
    std::optional<std::vector<std::string>> out;
    sim::with_state([&](Json& s, bool&) {
        auto k = key_values(s, h, key);
        if (!k) return;
        out.emplace();
        for (auto e = k->begin(); e != k->end(); ++e) out->push_back(e.key());
    });
    if (!out) return err(os_error(win_error::file_not_found));
    return *out;
}

OsResult<std::vector<std::string>> list_subkeys(Hive h, std::string_view key) {
    if (auto c = injected("reg.list", h, key)) return err(os_error(*c));
    std::optional<std::vector<std::string>> out;
    sim::with_state([&](Json& s, bool&) {
        const auto base = full_key(h, key);
        if (!find_key(s, base) && !key.empty()) return;
        out.emplace();
        const auto fb = text::fold_case(base) + "\\";
        for (auto e = s["registry"].begin(); e != s["registry"].end(); ++e) {
            const auto f = text::fold_case(e.key());
            if (f.rfind(fb, 0) == 0 && f.find('\\', fb.size()) == std::string::npos)
                out->push_back(e.key().substr(base.size() + 1));
        }
    });
    if (!out) return err(os_error(win_error::file_not_found));
    return *out;
}

OsResult<std::vector<IndexedValue>> enum_values(Hive h, std::string_view key, uint32_t max_values, uint32_t name_units,
                                                uint32_t data_bytes) {
    if (auto c = injected("reg.open_key", h, key)) return err(os_error(*c));
    std::optional<Json> values;
    sim::with_state([&](Json& s, bool&) { values = key_values(s, h, key); });
    if (!values) return err(os_error(win_error::file_not_found));
    std::vector<IndexedValue> out;
    uint32_t index = 0;
    for (auto e = values->begin(); e != values->end() && index < max_values; ++e, ++index) {
        if (injected("reg.enum", h, key, e.key())) continue;
        Value v = decode(e.value());
        if (text::utf8_to_utf16(e.key()).size() + 1 > name_units || v.data.size() > data_bytes) continue;
        out.push_back(IndexedValue{e.key(), std::move(v)});
    }
    return out;
}

namespace {

// ExpandEnvironmentStrings: %NAME% of a defined variable becomes its value; the rest stays.
std::u16string expand(std::u16string_view in) {
    std::u16string out;
    size_t i = 0;
    while (i < in.size()) {
        const size_t open = in.find(u'%', i);
        if (open == std::u16string_view::npos) break;
        const size_t close = in.find(u'%', open + 1);
        if (close == std::u16string_view::npos) break;
        out.append(in.substr(i, open - i));
        const auto name = text::utf16_to_utf8(in.substr(open + 1, close - open - 1));
        if (auto v = name.empty() ? std::nullopt : env::get(name)) {
            out += text::utf8_to_utf16(*v);
            i = close + 1;
        } else {
            out.append(in.substr(open, close - open));
            i = close;
        }
    }
    out.append(in.substr(std::min(i, in.size())));
    return out;
}

}  // namespace

OsResult<uint32_t> read_dword(Hive h, std::string_view key, std::string_view name) {
    auto v = get_value(h, key, name);
    if (!v) return err(v.error());
    if (v->type != Type::Dword) return err(os_error(kUnsupportedType));
    if (v->data.size() != 4) return err(os_error(kDatatypeMismatch));
    return *v->as_dword();
}

OsResult<std::u16string> read_sz(Hive h, std::string_view key, std::optional<std::string_view> name) {
    auto v = get_value(h, key, name.value_or(""));
    if (!v) return err(v.error());
    if (v->type != Type::Sz && v->type != Type::ExpandSz) return err(os_error(kUnsupportedType));
    std::u16string units(v->data.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(v->data[2 * i] | (v->data[2 * i + 1] << 8));
    if (v->data.size() % 2) units.push_back(static_cast<char16_t>(v->data.back()));
    if (v->type == Type::ExpandSz) {
        const auto end = units.find(u'\0');
        units = expand(std::u16string_view(units).substr(0, end));
        units.push_back(u'\0');
    }
    if (units.empty()) return units;
    units.push_back(u'\0');
    return units;
}

OsResult<std::u16string> read_multi_sz(Hive h, std::string_view key, std::string_view name) {
    auto v = get_value(h, key, name);
    if (!v) return err(v.error());
    if (v->type != Type::MultiSz) return err(os_error(kUnsupportedType));
    if (v->data.empty()) return std::u16string();
    std::u16string units((v->data.size() + 1) / 2 + 2, u'\0');
    for (size_t i = 0; i < v->data.size(); ++i)
        units[i / 2] = static_cast<char16_t>(units[i / 2] | (v->data[i] << (8 * (i % 2))));
    return units;
}

}  // namespace zt::reg
