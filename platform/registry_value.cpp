// Portable part of the registry area: value encoding and names.
#include <cstring>

#include "common/text.h"
#include "platform/registry.h"

namespace zt::reg {

namespace {

std::vector<uint8_t> utf16_bytes(std::u16string_view s, bool terminate) {
    std::vector<uint8_t> out;
    out.reserve((s.size() + 1) * 2);
    for (char16_t c : s) {
        out.push_back(static_cast<uint8_t>(c & 0xFF));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    if (terminate) {
        out.push_back(0);
        out.push_back(0);
    }
    return out;
}

std::u16string bytes_utf16(const std::vector<uint8_t>& d) {
    std::u16string s;
    s.reserve(d.size() / 2);
    for (size_t i = 0; i + 1 < d.size(); i += 2) s += static_cast<char16_t>(d[i] | (d[i + 1] << 8));
    return s;
}

}  // namespace

Value Value::sz(std::string_view s) { return {Type::Sz, utf16_bytes(text::utf8_to_utf16(s), true)}; }
Value Value::expand_sz(std::string_view s) { return {Type::ExpandSz, utf16_bytes(text::utf8_to_utf16(s), true)}; }

Value Value::multi_sz(const std::vector<std::string>& items) {
    std::u16string all;
    for (const auto& i : items) {
        all += text::utf8_to_utf16(i);
        all += u'\0';
    }
    all += u'\0';
    return {Type::MultiSz, utf16_bytes(all, false)};
}

Value Value::dword(uint32_t v) {
    Value r{Type::Dword, std::vector<uint8_t>(4)};
    for (int i = 0; i < 4; ++i) r.data[i] = static_cast<uint8_t>(v >> (8 * i));
    return r;
}

Value Value::qword(uint64_t v) {
    Value r{Type::Qword, std::vector<uint8_t>(8)};
    for (int i = 0; i < 8; ++i) r.data[i] = static_cast<uint8_t>(v >> (8 * i));
    return r;
}

Value Value::binary(std::vector<uint8_t> bytes) { return {Type::Binary, std::move(bytes)}; }

std::optional<std::string> Value::as_string() const {
    if (type != Type::Sz && type != Type::ExpandSz) return std::nullopt;
    auto s = bytes_utf16(data);
    auto z = s.find(u'\0');
    if (z != std::u16string::npos) s.resize(z);
    return text::utf16_to_utf8(s);
}

std::optional<std::vector<std::string>> Value::as_multi_sz() const {
    if (type != Type::MultiSz) return std::nullopt;
    auto s = bytes_utf16(data);
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        auto z = s.find(u'\0', i);
        if (z == std::u16string::npos) z = s.size();
        if (z == i) break;  // empty string ends the list
        out.push_back(text::utf16_to_utf8(s.substr(i, z - i)));
        i = z + 1;
    }
    return out;
}

std::optional<uint32_t> Value::as_dword() const {
    if (type != Type::Dword || data.size() != 4) return std::nullopt;
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | data[i];
    return v;
}

std::optional<uint64_t> Value::as_qword() const {
    if (type != Type::Qword || data.size() != 8) return std::nullopt;
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | data[i];
    return v;
}

std::string_view type_name(Type t) {
    switch (t) {
        case Type::None: return "REG_NONE";
        case Type::Sz: return "REG_SZ";
        case Type::ExpandSz: return "REG_EXPAND_SZ";
        case Type::Binary: return "REG_BINARY";
        case Type::Dword: return "REG_DWORD";
        case Type::MultiSz: return "REG_MULTI_SZ";
        case Type::Qword: return "REG_QWORD";
    }
    return "REG_NONE";
}

std::optional<Type> type_from_name(std::string_view name) {
    for (Type t : {Type::None, Type::Sz, Type::ExpandSz, Type::Binary, Type::Dword, Type::MultiSz, Type::Qword})
        if (text::iequals_ascii(type_name(t), name)) return t;
    return std::nullopt;
}

std::string_view hive_name(Hive h) {
    switch (h) {
        case Hive::LocalMachine: return "HKLM";
        case Hive::CurrentUser: return "HKCU";
        case Hive::ClassesRoot: return "HKCR";
        case Hive::Users: return "HKU";
    }
    return "HKLM";
}

std::optional<std::pair<Hive, std::string>> split_key(std::string_view full) {
    static const std::pair<std::string_view, Hive> names[] = {
        {"HKLM", Hive::LocalMachine},        {"HKEY_LOCAL_MACHINE", Hive::LocalMachine},
        {"HKCU", Hive::CurrentUser},         {"HKEY_CURRENT_USER", Hive::CurrentUser},
        {"HKCR", Hive::ClassesRoot},         {"HKEY_CLASSES_ROOT", Hive::ClassesRoot},
        {"HKU", Hive::Users},                {"HKEY_USERS", Hive::Users},
    };
    auto sep = full.find('\\');
    auto head = full.substr(0, sep);
    for (auto& [n, h] : names) {
        if (text::iequals_ascii(head, n)) {
            std::string rest = sep == std::string_view::npos ? std::string() : std::string(full.substr(sep + 1));
            while (!rest.empty() && rest.back() == '\\') rest.pop_back();
            return std::make_pair(h, rest);
        }
    }
    return std::nullopt;
}

}  // namespace zt::reg
