// Helpers of the simulated hardware calls: machine.json records to the system's byte layouts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/le_bytes.h"
#include "common/text.h"

namespace zt::sim::bytes {

// Bytes of a hex text ("0a1B..."); white space is ignored, a bad digit ends the bytes.
inline std::vector<std::byte> unhex(std::string_view s) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<std::byte> out;
    int high = -1;
    for (char c : s) {
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') continue;
        const int d = digit(c);
        if (d < 0) break;
        if (high < 0) {
            high = d;
        } else {
            out.push_back(static_cast<std::byte>(high * 16 + d));
            high = -1;
        }
    }
    return out;
}

template <class T>
void put(std::span<std::byte> buf, size_t at, T v) {
    le::write<T>(buf, at, v);
}

template <class T>
T get(std::span<const std::byte> buf, size_t at) {
    return le::read<T>(buf, at);
}

// A LUID written as [high, low]; zero when missing or malformed.
struct Luid {
    int32_t high = 0;
    uint32_t low = 0;
};
inline Luid luid(const json::Json& j, const char* key) {
    Luid l;
    if (!j.is_object()) return l;
    auto it = j.find(key);
    if (it != j.end() && it->is_array() && it->size() == 2 && (*it)[0].is_number_integer() &&
        (*it)[1].is_number_integer()) {
        l.high = static_cast<int32_t>((*it)[0].get<int64_t>());
        l.low = static_cast<uint32_t>((*it)[1].get<uint64_t>());
    }
    return l;
}

// Text as UTF-16 units into a fixed field of `units` units (cut to fit, zero-filled).
inline void put_wide(std::span<std::byte> buf, size_t at, std::string_view s, size_t units) {
    const auto w = text::utf8_to_utf16(s);
    for (size_t i = 0; i < units; ++i) put<uint16_t>(buf, at + 2 * i, i < w.size() ? uint16_t(w[i]) : uint16_t(0));
}

// A member as an unsigned number; negatives and other types read as def.
inline uint64_t u64_or(const json::Json& j, const char* key, uint64_t def = 0) {
    if (!j.is_object()) return def;
    auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer()) return def;
    if (it->is_number_unsigned()) return it->get<uint64_t>();
    const int64_t v = it->get<int64_t>();
    return v < 0 ? def : static_cast<uint64_t>(v);
}

inline bool bool_or(const json::Json& j, const char* key, bool def = false) {
    if (!j.is_object()) return def;
    auto it = j.find(key);
    return it != j.end() && it->is_boolean() ? it->get<bool>() : def;
}

inline std::string str_or(const json::Json& j, const char* key, std::string def = {}) {
    if (!j.is_object()) return def;
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : def;
}

// The member as an array of records (an empty list when missing or not an array).
inline const json::Json& list(const json::Json& j, const char* key) {
    static const json::Json kEmpty = json::Json::array();
    if (!j.is_object()) return kEmpty;
    auto it = j.find(key);
    return it != j.end() && it->is_array() ? *it : kEmpty;
}

// Copies an answer into out; the bytes written.
inline uint32_t copy_out(std::span<const std::byte> answer, std::span<std::byte> out) {
    const size_t n = answer.size() < out.size() ? answer.size() : out.size();
    if (n) std::memcpy(out.data(), answer.data(), n);
    return static_cast<uint32_t>(n);
}

}  // namespace zt::sim::bytes
