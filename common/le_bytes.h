// Little-endian numbers at byte offsets of a buffer, with the bounds checked: a read outside the
// buffer gives 0, a write outside it does nothing.
#pragma once
#include <cstddef>
#include <cstring>
#include <span>
#include <type_traits>

namespace zt::le {

template <class T>
T read(std::span<const std::byte> b, size_t at) {
    static_assert(std::is_trivially_copyable_v<T>);
    T v{};
    if (at <= b.size() && sizeof(T) <= b.size() - at) std::memcpy(&v, b.data() + at, sizeof(T));
    return v;
}

template <class T>
void write(std::span<std::byte> b, size_t at, T v) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (at <= b.size() && sizeof(T) <= b.size() - at) std::memcpy(b.data() + at, &v, sizeof(T));
}

}  // namespace zt::le
