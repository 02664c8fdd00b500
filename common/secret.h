// Secrets in memory (passwords and what is derived from them): their bytes are overwritten with
// zeros when they are no longer needed, so a later read of freed memory finds nothing.
#pragma once
#include <string>
#include <string_view>

namespace zt::secret {

// Overwrites the whole buffer of s with zeros and empties it.
void wipe(std::string& s);
// Overwrites n bytes at p with zeros (not optimised away).
void wipe_bytes(void* p, size_t n);

// A text that wipes itself when it goes. Copies are wiped too; a move leaves the source wiped.
class Text {
public:
    Text() = default;
    explicit Text(std::string_view s) { assign(s); }
    // Takes the string's bytes and wipes the string.
    static Text take(std::string& s);
    Text(const Text& o) { assign(o.s_); }
    Text(Text&& o) noexcept { swap(o); }
    Text& operator=(const Text& o) {
        if (this != &o) assign(o.s_);
        return *this;
    }
    Text& operator=(Text&& o) noexcept {
        if (this != &o) {
            wipe(s_);
            swap(o);
        }
        return *this;
    }
    ~Text() { wipe(s_); }

    // Replaces the bytes; the old ones are wiped first. The buffer is sized once, so it is
    // never moved behind our back.
    void assign(std::string_view s);
    // Appends without ever leaving an unwiped copy: the buffer grows through a wiped move.
    void append(std::string_view s);

    std::string_view view() const { return s_; }
    const char* data() const { return s_.data(); }
    size_t size() const { return s_.size(); }
    bool empty() const { return s_.empty(); }
    // Byte-for-byte equality in time that depends only on the lengths.
    bool equals(const Text& o) const;

private:
    void swap(Text& o) noexcept { s_.swap(o.s_); }
    std::string s_;
};

}  // namespace zt::secret
