// Windows registry (64-bit view). Key paths are given without the hive ("SOFTWARE\Microsoft\...").
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace zt::reg {

// Error codes of a value read with a type restriction.
inline constexpr uint32_t kDatatypeMismatch = 1629;
inline constexpr uint32_t kUnsupportedType = 1630;

enum class Hive { LocalMachine, CurrentUser, ClassesRoot, Users };

enum class Type : uint32_t {
    None = 0,
    Sz = 1,
    ExpandSz = 2,
    Binary = 3,
    Dword = 4,
    MultiSz = 7,
    Qword = 11,
};

// A value exactly as the registry holds it: its type and its raw bytes
// (strings in UTF-16LE with their terminating zero, numbers little-endian).
struct Value {
    Type type = Type::None;
    std::vector<uint8_t> data;

    static Value sz(std::string_view s);
    static Value expand_sz(std::string_view s);
    static Value multi_sz(const std::vector<std::string>& items);
    static Value dword(uint32_t v);
    static Value qword(uint64_t v);
    static Value binary(std::vector<uint8_t> bytes);

    // Text of a REG_SZ/REG_EXPAND_SZ value (up to the first zero); none for other types.
    std::optional<std::string> as_string() const;
    std::optional<std::vector<std::string>> as_multi_sz() const;
    // A REG_DWORD of exactly 4 bytes.
    std::optional<uint32_t> as_dword() const;
    // A REG_QWORD of exactly 8 bytes.
    std::optional<uint64_t> as_qword() const;

    bool operator==(const Value&) const = default;
};

std::string_view type_name(Type t);  // "REG_SZ", ...
std::optional<Type> type_from_name(std::string_view name);
std::string_view hive_name(Hive h);  // "HKLM", "HKCU", "HKCR", "HKU"
// Splits "HKLM\SOFTWARE\X" (or the long hive names) into hive and key path.
std::optional<std::pair<Hive, std::string>> split_key(std::string_view full);

bool key_exists(Hive h, std::string_view key);
// Opens the key for reading values (and setting them when write is true) and closes it again:
// whether it can be opened so (RegOpenKeyExW). Never creates it. Simulated call: reg.open_key.
Result<void, OsError> open_key(Hive h, std::string_view key, bool write);
// Creates the key and missing parents.
Result<void, OsError> create_key(Hive h, std::string_view key);
// Deletes a key and its subkeys.
Result<void, OsError> delete_tree(Hive h, std::string_view key);
// Error code 2 when the key or the value is missing.
OsResult<Value> get_value(Hive h, std::string_view key, std::string_view name);
// The key must exist (code 2 otherwise).
Result<void, OsError> set_value(Hive h, std::string_view key, std::string_view name, const Value& v);
Result<void, OsError> delete_value(Hive h, std::string_view key, std::string_view name);
OsResult<std::vector<std::string>> list_values(Hive h, std::string_view key);

// One value read the way RegGetValueW reads it (simulated call name: reg.get).
// A REG_DWORD of 4 bytes (RRF_RT_REG_DWORD); another type fails with code 1630.
OsResult<uint32_t> read_dword(Hive h, std::string_view key, std::string_view name);
// A REG_SZ value, or a REG_EXPAND_SZ one with its %variables% expanded (RRF_RT_REG_SZ), as the
// UTF-16 units the call wrote into a zero-filled buffer one unit longer than the size it
// reported; an empty result when that size is 0. No name reads the key's default value.
OsResult<std::u16string> read_sz(Hive h, std::string_view key, std::optional<std::string_view> name);
// A REG_MULTI_SZ value (RRF_RT_REG_MULTI_SZ), as the UTF-16 units the call wrote into a
// zero-filled buffer two units longer than the size it reported; an empty result when that size
// is 0. Another type fails with code 1630.
OsResult<std::u16string> read_multi_sz(Hive h, std::string_view key, std::string_view name);
OsResult<std::vector<std::string>> list_subkeys(Hive h, std::string_view key);

// One value of a key as RegEnumValueW gives it.
struct IndexedValue {
    std::string name;  // unpaired surrogates become U+FFFD
    Value value;
};
// Opens the key for reading (RegOpenKeyExW, KEY_QUERY_VALUE) and reads its values by index from
// 0 to max_values - 1 (RegEnumValueW) with a name buffer of name_units UTF-16 units (its zero
// included) and a data buffer of data_bytes; the walk ends at ERROR_NO_MORE_ITEMS, and an index
// that fails otherwise (a name or data too long for the buffers) is left out. The error is the
// open's. Simulated call names: reg.open_key (the key), reg.enum (matched against "<key>\<value>").
OsResult<std::vector<IndexedValue>> enum_values(Hive h, std::string_view key, uint32_t max_values, uint32_t name_units,
                                                uint32_t data_bytes);

}  // namespace zt::reg
