/*
 * Makes eight-character codes from the wall clock, the process id and a key held per thread. Two
 * chained SipHash-1-3 passes under different keys mix these, and the result is cut into 5-bit
 * indexes into an alphabet. The mixing depends only on its arguments; clock, process id and key
 * state are read in the generating function alone.
 */
#include "agent/base/short_code.h"

#include <array>
#include <chrono>
#include <cstring>

#include "common/siphash.h"
#include "platform/clock.h"
#include "platform/processes.h"
#include "platform/random.h"

namespace zt {

namespace {

// b must be 1 to 63: with 0 the right shift would be by 64, which is undefined.
constexpr uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// Little-endian whatever the host's byte order: bytes 01 02 give 0x0201. n may be at most 8, or
// the shift passes the width of the value.
uint64_t load_le(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

void store_le(uint8_t* p, uint64_t v, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// SipHash-1-3 of the bytes under the key (k0, k1).
uint64_t hash13(uint64_t k0, uint64_t k1, const uint8_t* data, size_t n) {
    siphash::Key key{};
    store_le(key.data(), k0, 8);
    store_le(key.data() + 8, k1, 8);
    return siphash::hash13(key, std::string_view(reinterpret_cast<const char*>(data), n));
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
            // The complement makes the two halves differ even though both come from one clock
            // reading.
            k1 = ~k0;
        }
    }
};

}  // namespace

std::string codigo_de(unsigned __int128 ns, uint32_t pid, uint64_t k0_h1, uint64_t k1_h1, uint64_t k0_h2,
                      uint64_t k1_h2) {
    // Fixed layout of 20 bytes: low half of the time, high half, then the process id. Changing the
    // order or a width changes the code for the same input.
    std::array<uint8_t, 20> msg{};
    store_le(msg.data(), static_cast<uint64_t>(ns), 8);
    store_le(msg.data() + 8, static_cast<uint64_t>(ns >> 64), 8);
    store_le(msg.data() + 16, pid, 4);
    const uint64_t h1 = hash13(k0_h1, k1_h1, msg.data(), msg.size());
    std::array<uint8_t, 8> h1b{};
    store_le(h1b.data(), h1, 8);
    const uint64_t h2 = hash13(k0_h2, k1_h2, h1b.data(), h1b.size());
    const uint64_t x = h1 ^ rotl(h2, 17);
    std::string out(8, ' ');
    // Uses the low 40 bits of x, lowest first, so the alphabet needs 32 entries. For x = 37 the
    // first index is 37 & 31 = 5, the second 37 >> 5 = 1 and the rest 0.
    for (int i = 0; i < 8; ++i) out[static_cast<size_t>(i)] = kAlfabetoCodigo[(x >> (5 * i)) & 31];
    return out;
}

std::string gerar_codigo() {
    // One key per thread, so the counter below needs no lock.
    thread_local ChaveThread chave;
    const auto since = clk::wall().time_since_epoch();
    const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    // A clock set before 1970 gives a negative count, taken as 0; a plain cast would turn it into
    // a huge number.
    const unsigned __int128 t = ns > 0 ? static_cast<unsigned __int128>(ns) : 0;
    // Each call uses up two values of k0: starting at 10, this one hashes under 10 and 11, the
    // next under 12 and 13. Two calls in the same nanosecond on one thread thus still run under
    // different keys.
    const uint64_t a0 = chave.k0++, a1 = chave.k1;
    const uint64_t b0 = chave.k0++, b1 = chave.k1;
    return codigo_de(t, proc::current_pid(), a0, a1, b0, b1);
}

}  // namespace zt
