#include "platform/firmware.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/simulated/machine.h"

namespace zt::fw {

namespace {

std::vector<uint8_t> unhex(const std::string& s) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
    return out;
}

uint32_t u32_of(const json::Json& j, const char* key, uint32_t def) {
    auto it = j.find(key);
    return it != j.end() && it->is_number_unsigned() ? static_cast<uint32_t>(it->get<uint64_t>()) : def;
}

std::vector<uint8_t> rsmb() {
    std::vector<uint8_t> out;
    sim::with_state([&](json::Json& s, bool&) {
        auto f = s.find("firmware");
        if (f == s.end() || !f->is_object()) return;
        auto t = f->find("smbios");
        if (t == f->end() || !t->is_object()) return;
        if (auto raw = t->find("rsmbHex"); raw != t->end() && raw->is_string()) {
            out = unhex(raw->get<std::string>());
            return;
        }
        const auto table = unhex(t->value("tableHex", std::string()));
        const uint32_t length = u32_of(*t, "tableLength", static_cast<uint32_t>(table.size()));
        out = {0, static_cast<uint8_t>(u32_of(*t, "majorVersion", 3)), static_cast<uint8_t>(u32_of(*t, "minorVersion", 0)),
               static_cast<uint8_t>(u32_of(*t, "dmiRevision", 0))};
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(length >> (8 * i)));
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
    if (table.size() <= buffer.size()) std::memcpy(buffer.data(), table.data(), table.size());
    return static_cast<uint32_t>(table.size());
}

}  // namespace zt::fw
