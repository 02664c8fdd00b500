/*
 * Answers firmware table requests from the machine's JSON state. system_table serves one provider,
 * kRsmb, and has rsmb produce the whole block on each call, either ready-made from hex text or put
 * together from an 8-byte header and a table. A caller can pass an empty buffer to learn the size,
 * then one large enough to be filled.
 */
#include "platform/firmware.h"

#include <vector>

#include "platform/simulated/machine.h"
#include "platform/simulated/sim_bytes.h"

namespace zt::fw {

namespace {

using sim::bytes::unhex;

// Keeps the low 8 bits: 258 becomes 2.
uint8_t u8_of(const json::Json& j, const char* key, uint8_t def) {
    return static_cast<uint8_t>(sim::bytes::u64_or(j, key, def));
}

std::vector<std::byte> rsmb() {
    std::vector<std::byte> out;
    sim::with_state([&](json::Json& s, bool&) {
        auto f = s.find("firmware");
        if (f == s.end() || !f->is_object()) return;
        auto t = f->find("smbios");
        if (t == f->end() || !t->is_object()) return;
        if (auto raw = t->find("rsmbHex"); raw != t->end() && raw->is_string()) {
            out = unhex(raw->get<std::string>());
            return;
        }
        const auto table = unhex(sim::bytes::str_or(*t, "tableHex"));
        // tableLength overrides the true size, so the header can state a length that the bytes
        // after it do not have.
        const auto length = static_cast<uint32_t>(sim::bytes::u64_or(*t, "tableLength", table.size()));
        out.resize(8);
        sim::bytes::put<uint8_t>(out, 1, u8_of(*t, "majorVersion", 3));
        sim::bytes::put<uint8_t>(out, 2, u8_of(*t, "minorVersion", 0));
        sim::bytes::put<uint8_t>(out, 3, u8_of(*t, "dmiRevision", 0));
        sim::bytes::put<uint32_t>(out, 4, length);
        out.insert(out.end(), table.begin(), table.end());
    });
    return out;
}

}  // namespace

uint32_t system_table(uint32_t provider, std::span<std::byte> buffer) {
    if (sim::injected(buffer.empty() ? "fw.table_size" : "fw.table_read")) return 0;
    if (provider != kRsmb) return 0;
    const auto table = rsmb();
    if (table.empty()) return 0;
    // A buffer that is too small is left as it was; the returned size, larger than the buffer,
    // tells the caller. A 10-byte table needs 18.
    if (table.size() <= buffer.size()) sim::bytes::copy_out(table, buffer);
    return static_cast<uint32_t>(table.size());
}

}  // namespace zt::fw
