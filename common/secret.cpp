#include "common/secret.h"

#include <sodium.h>

namespace zt::secret {

void wipe(std::string& s) {
    if (s.capacity() > 0) sodium_memzero(s.data(), s.capacity());
    s.clear();
}

void wipe_bytes(void* p, size_t n) {
    if (n > 0) sodium_memzero(p, n);
}

Text Text::take(std::string& s) {
    Text t(s);
    wipe(s);
    return t;
}

void Text::assign(std::string_view s) {
    std::string fresh;
    fresh.reserve(s.size());
    fresh.append(s);
    wipe(s_);
    s_.swap(fresh);
}

void Text::append(std::string_view s) {
    std::string fresh;
    fresh.reserve(s_.size() + s.size());
    fresh.append(s_);
    fresh.append(s);
    wipe(s_);
    s_.swap(fresh);
}

bool Text::equals(const Text& o) const {
    if (s_.size() != o.s_.size()) return false;
    if (s_.empty()) return true;
    return sodium_memcmp(s_.data(), o.s_.data(), s_.size()) == 0;
}

}  // namespace zt::secret
