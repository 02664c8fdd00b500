#include "platform/registry.h"

#include <algorithm>

#include "platform/windows/win_util.h"

namespace zt::reg {

namespace {

HKEY root(Hive h) {
    switch (h) {
        case Hive::LocalMachine: return HKEY_LOCAL_MACHINE;
        case Hive::CurrentUser: return HKEY_CURRENT_USER;
        case Hive::ClassesRoot: return HKEY_CLASSES_ROOT;
        case Hive::Users: return HKEY_USERS;
    }
    return HKEY_LOCAL_MACHINE;
}

// An open key, closed when it goes out of scope.
class Key {
public:
    Key() = default;
    ~Key() {
        if (k_) ::RegCloseKey(k_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY get() const { return k_; }
    HKEY* out() { return &k_; }

private:
    HKEY k_ = nullptr;
};

// Opens a key in the 64-bit view; the result is the Win32 error code.
LSTATUS open(Hive h, std::string_view key, REGSAM access, Key& k) {
    return ::RegOpenKeyExW(root(h), win::wide(key).c_str(), 0, access | KEY_WOW64_64KEY, k.out());
}

OsError code(LSTATUS s) { return win::error_of(static_cast<DWORD>(s)); }

}  // namespace

bool key_exists(Hive h, std::string_view key) {
    Key k;
    const LSTATUS s = open(h, key, KEY_QUERY_VALUE, k);
    return s == ERROR_SUCCESS || s == ERROR_ACCESS_DENIED;  // a key we may not read still exists
}

Result<void, OsError> open_key(Hive h, std::string_view key, bool write) {
    Key k;
    const LSTATUS s = open(h, key, write ? KEY_QUERY_VALUE | KEY_SET_VALUE : KEY_QUERY_VALUE, k);
    if (s != ERROR_SUCCESS) return err(code(s));
    return {};
}

Result<void, OsError> create_key(Hive h, std::string_view key) {
    Key k;
    const LSTATUS s = ::RegCreateKeyExW(root(h), win::wide(key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                        KEY_QUERY_VALUE | KEY_WOW64_64KEY, nullptr, k.out(), nullptr);
    if (s != ERROR_SUCCESS) return err(code(s));
    return {};
}

Result<void, OsError> delete_tree(Hive h, std::string_view key) {
    // Never the whole hive.
    if (key.empty()) return err(win::error_of(ERROR_INVALID_PARAMETER));
    {
        Key k;
        LSTATUS s = open(h, key, DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE, k);
        if (s != ERROR_SUCCESS) return err(code(s));
        s = ::RegDeleteTreeW(k.get(), nullptr);  // subkeys and values
        if (s != ERROR_SUCCESS) return err(code(s));
    }
    const LSTATUS s = ::RegDeleteKeyExW(root(h), win::wide(key).c_str(), KEY_WOW64_64KEY, 0);
    if (s != ERROR_SUCCESS) return err(code(s));
    return {};
}

OsResult<Value> get_value(Hive h, std::string_view key, std::string_view name) {
    Key k;
    if (LSTATUS s = open(h, key, KEY_QUERY_VALUE, k); s != ERROR_SUCCESS) return err(code(s));
    const auto wname = win::wide(name);
    DWORD type = 0;
    DWORD size = 0;
    LSTATUS s = ::RegQueryValueExW(k.get(), wname.c_str(), nullptr, &type, nullptr, &size);
    if (s != ERROR_SUCCESS) return err(code(s));
    Value v;
    // The value may grow between the two calls: ask again with the size it reports.
    for (int tries = 0; tries < 8; ++tries) {
        v.data.resize(size);
        DWORD got = size;
        s = ::RegQueryValueExW(k.get(), wname.c_str(), nullptr, &type, size ? v.data.data() : nullptr, &got);
        if (s == ERROR_SUCCESS) {
            v.data.resize(got);
            v.type = static_cast<Type>(type);
            return v;
        }
        if (s != ERROR_MORE_DATA) return err(code(s));
        size = got > size ? got : size * 2 + 16;
    }
    return err(code(ERROR_MORE_DATA));
}

Result<void, OsError> set_value(Hive h, std::string_view key, std::string_view name, const Value& v) {
    Key k;
    if (LSTATUS s = open(h, key, KEY_SET_VALUE, k); s != ERROR_SUCCESS) return err(code(s));
    static const BYTE empty = 0;
    const LSTATUS s = ::RegSetValueExW(k.get(), win::wide(name).c_str(), 0, static_cast<DWORD>(v.type),
                                       v.data.empty() ? &empty : v.data.data(), static_cast<DWORD>(v.data.size()));
    if (s != ERROR_SUCCESS) return err(code(s));
    return {};
}

Result<void, OsError> delete_value(Hive h, std::string_view key, std::string_view name) {
    Key k;
    if (LSTATUS s = open(h, key, KEY_SET_VALUE, k); s != ERROR_SUCCESS) return err(code(s));
    const LSTATUS s = ::RegDeleteValueW(k.get(), win::wide(name).c_str());
    if (s != ERROR_SUCCESS) return err(code(s));
    return {};
}

OsResult<std::vector<std::string>> list_values(Hive h, std::string_view key) {
    Key k;
    if (LSTATUS s = open(h, key, KEY_QUERY_VALUE, k); s != ERROR_SUCCESS) return err(code(s));
    std::vector<std::string> out;
    std::wstring name(16384, L'\0');  // the longest value name the registry allows, plus its zero
    for (DWORD i = 0;; ++i) {
        DWORD len = static_cast<DWORD>(name.size());
        const LSTATUS s = ::RegEnumValueW(k.get(), i, name.data(), &len, nullptr, nullptr, nullptr, nullptr);
        if (s == ERROR_NO_MORE_ITEMS) break;
        if (s != ERROR_SUCCESS) return err(code(s));
        out.push_back(win::narrow(std::wstring_view(name.data(), len)));
    }
    return out;
}

OsResult<std::vector<std::string>> list_subkeys(Hive h, std::string_view key) {
    Key k;
    if (LSTATUS s = open(h, key, KEY_ENUMERATE_SUB_KEYS, k); s != ERROR_SUCCESS) return err(code(s));
    std::vector<std::string> out;
    wchar_t name[256];  // key names are at most 255 characters
    for (DWORD i = 0;; ++i) {
        DWORD len = 256;
        const LSTATUS s = ::RegEnumKeyExW(k.get(), i, name, &len, nullptr, nullptr, nullptr, nullptr);
        if (s == ERROR_NO_MORE_ITEMS) break;
        if (s != ERROR_SUCCESS) return err(code(s));
        out.push_back(win::narrow(std::wstring_view(name, len)));
    }
    return out;
}

OsResult<std::vector<IndexedValue>> enum_values(Hive h, std::string_view key, uint32_t max_values, uint32_t name_units,
                                                uint32_t data_bytes) {
    Key k;
    if (LSTATUS s = open(h, key, KEY_QUERY_VALUE, k); s != ERROR_SUCCESS) return err(code(s));
    std::vector<IndexedValue> out;
    std::wstring name(name_units, L'\0');
    std::vector<BYTE> data(data_bytes);
    for (DWORD i = 0; i < max_values; ++i) {
        DWORD len = name_units;
        DWORD size = data_bytes;
        DWORD type = 0;
        const LSTATUS s =
            ::RegEnumValueW(k.get(), i, name.data(), &len, nullptr, &type, data_bytes ? data.data() : nullptr, &size);
        if (s == ERROR_NO_MORE_ITEMS) break;
        if (s != ERROR_SUCCESS) continue;
        IndexedValue v;
        v.name = win::narrow(std::wstring_view(name.data(), len));
        v.value.type = static_cast<Type>(type);
        v.value.data.assign(data.begin(), data.begin() + std::min<DWORD>(size, data_bytes));
        out.push_back(std::move(v));
    }
    return out;
}

OsResult<uint32_t> read_dword(Hive h, std::string_view key, std::string_view name) {
    const auto wkey = win::wide(key);
    const auto wname = win::wide(name);
    DWORD value = 0;
    DWORD size = sizeof value;
    const LSTATUS s = ::RegGetValueW(root(h), wkey.c_str(), wname.c_str(), RRF_RT_REG_DWORD, nullptr, &value, &size);
    if (s != ERROR_SUCCESS) return err(code(s));
    return static_cast<uint32_t>(value);
}

OsResult<std::u16string> read_sz(Hive h, std::string_view key, std::optional<std::string_view> name) {
    const auto wkey = win::wide(key);
    const std::wstring wname = name ? win::wide(*name) : std::wstring();
    const wchar_t* value_name = name ? wname.c_str() : nullptr;
    DWORD size = 0;
    LSTATUS s = ::RegGetValueW(root(h), wkey.c_str(), value_name, RRF_RT_REG_SZ, nullptr, nullptr, &size);
    if (s != ERROR_SUCCESS) return err(code(s));
    if (size == 0) return std::u16string();
    std::u16string units((size + 1) / 2 + 1, u'\0');
    DWORD got = size;
    s = ::RegGetValueW(root(h), wkey.c_str(), value_name, RRF_RT_REG_SZ, nullptr, units.data(), &got);
    if (s != ERROR_SUCCESS) return err(code(s));
    return units;
}

OsResult<std::u16string> read_multi_sz(Hive h, std::string_view key, std::string_view name) {
    const auto wkey = win::wide(key);
    const auto wname = win::wide(name);
    DWORD size = 0;
    LSTATUS s = ::RegGetValueW(root(h), wkey.c_str(), wname.c_str(), RRF_RT_REG_MULTI_SZ, nullptr, nullptr, &size);
    if (s != ERROR_SUCCESS) return err(code(s));
    if (size == 0) return std::u16string();
    std::u16string units((size + 1) / 2 + 2, u'\0');
    DWORD got = static_cast<DWORD>(units.size() * 2);
    s = ::RegGetValueW(root(h), wkey.c_str(), wname.c_str(), RRF_RT_REG_MULTI_SZ, nullptr, units.data(), &got);
    if (s != ERROR_SUCCESS) return err(code(s));
    return units;
}

}  // namespace zt::reg
