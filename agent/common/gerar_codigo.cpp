#include "agent/common/gerar_codigo.h"

#include <array>
#include <chrono>
#include <cstring>

#include "platform/clock.h"
#include "platform/processes.h"
#include "platform/random.h"

namespace zt {

namespace {

constexpr uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct Sip {
    uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
};

uint64_t load_le(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

void store_le(uint8_t* p, uint64_t v, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The thread's key, drawn once; a failed draw leaves a key of the clock (codes stay distinct by
// the key's counter all the same).
struct ChaveThread {
    uint64_t k0 = 0, k1 = 0;
    ChaveThread() {
        uint8_t b[16];
        if (rnd::fill(b, sizeof b)) {
            k0 = load_le(b, 8);
            k1 = load_le(b + 8, 8);
        } else {
            k0 = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
            k1 = ~k0;
        }
    }
};

}  // namespace

uint64_t siphash13(uint64_t k0, uint64_t k1, std::span<const uint8_t> data) {
    Sip s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
          k1 ^ 0x7465646279746573ull};
    const size_t n = data.size();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint64_t m = load_le(data.data() + i, 8);
        s.v3 ^= m;
        s.round();
        s.v0 ^= m;
    }
    const uint64_t last = (static_cast<uint64_t>(n & 0xFF) << 56) | load_le(data.data() + i, n - i);
    s.v3 ^= last;
    s.round();
    s.v0 ^= last;
    s.v2 ^= 0xFF;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string codigo_de(unsigned __int128 ns, uint32_t pid, uint64_t k0_h1, uint64_t k1_h1, uint64_t k0_h2,
                      uint64_t k1_h2) {
    std::array<uint8_t, 20> msg{};
    store_le(msg.data(), static_cast<uint64_t>(ns), 8);
    store_le(msg.data() + 8, static_cast<uint64_t>(ns >> 64), 8);
    store_le(msg.data() + 16, pid, 4);
    const uint64_t h1 = siphash13(k0_h1, k1_h1, msg);
    std::array<uint8_t, 8> h1b{};
    store_le(h1b.data(), h1, 8);
    const uint64_t h2 = siphash13(k0_h2, k1_h2, h1b);
    const uint64_t x = h1 ^ rotl(h2, 17);
    std::string out(8, ' ');
    for (int i = 0; i < 8; ++i) out[static_cast<size_t>(i)] = kAlfabetoCodigo[(x >> (5 * i)) & 31];
    return out;
}

std::string gerar_codigo() {
    thread_local ChaveThread chave;
    const auto since = clk::wall().time_since_epoch();
    const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    const unsigned __int128 t = ns > 0 ? static_cast<unsigned __int128>(ns) : 0;
    const uint64_t a0 = chave.k0++, a1 = chave.k1;
    const uint64_t b0 = chave.k0++, b1 = chave.k1;
    return codigo_de(t, proc::current_pid(), a0, a1, b0, b1);
}

}  // namespace zt
