// A map from process id to a small record that keeps its storage: emptying it is constant time
// and it allocates only when it has to grow (its load stays at most one half).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zt::live {

template <class V>
class PidMap {
public:
    explicit PidMap(size_t capacity = 1024) { slots_.resize(round_up(capacity * 2)); }

    void clear() {
        size_ = 0;
        if (++gen_ == 0) {  // the stamps wrapped: forget them all once
            for (auto& s : slots_) s.gen = 0;
            gen_ = 1;
        }
    }
    size_t size() const { return size_; }

    V* find(uint32_t pid) {
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash(pid) & mask;; i = (i + 1) & mask) {
            Slot& s = slots_[i];
            if (s.gen != gen_) return nullptr;
            if (s.pid == pid) return &s.value;
        }
    }
    const V* find(uint32_t pid) const { return const_cast<PidMap*>(this)->find(pid); }

    // The pid's record; a new one starts as V{}.
    V& get(uint32_t pid) {
        if ((size_ + 1) * 2 > slots_.size()) grow();
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash(pid) & mask;; i = (i + 1) & mask) {
            Slot& s = slots_[i];
            if (s.gen != gen_) {
                s.gen = gen_;
                s.pid = pid;
                s.value = V{};
                ++size_;
                return s.value;
            }
            if (s.pid == pid) return s.value;
        }
    }

    template <class F>
    void for_each(F f) const {
        for (const auto& s : slots_)
            if (s.gen == gen_) f(s.pid, s.value);
    }

private:
    struct Slot {
        uint32_t gen = 0;
        uint32_t pid = 0;
        V value{};
    };

    static size_t round_up(size_t n) {
        size_t c = 16;
        while (c < n) c *= 2;
        return c;
    }
    static size_t hash(uint32_t pid) { return static_cast<size_t>((uint64_t{pid} * 0x9E3779B97F4A7C15ull) >> 32); }

    void grow() {
        std::vector<Slot> old = std::move(slots_);
        const uint32_t live = gen_;
        slots_.assign(old.size() * 2, Slot{});
        gen_ = 1;
        size_ = 0;
        for (auto& s : old)
            if (s.gen == live) get(s.pid) = s.value;
    }

    std::vector<Slot> slots_;
    uint32_t gen_ = 1;
    size_t size_ = 0;
};

}  // namespace zt::live
