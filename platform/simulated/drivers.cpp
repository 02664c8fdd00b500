#include "platform/drivers.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/text.h"
#include "platform/simulated/machine.h"

namespace zt::drivers {

namespace {

using json::Json;

std::optional<uint64_t> base_of(const Json& d) {
    auto it = d.find("base");
    if (it == d.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<uint64_t>();
    if (!it->is_string()) return std::nullopt;
    std::string s = it->get<std::string>();
    if (s.rfind("0x", 0) == 0 || s.rfind("0X", 0) == 0) s.erase(0, 2);
    uint64_t v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v, 16);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// The machine's drivers as (base, name), in the listed order.
std::vector<std::pair<uint64_t, std::string>> listed() {
    std::vector<std::pair<uint64_t, std::string>> out;
    sim::with_state([&](Json& s, bool&) {
        auto it = s.find("drivers");
        if (it == s.end() || !it->is_array()) return;
        for (const auto& d : *it) {
            if (!d.is_object()) continue;
            auto base = base_of(d);
            if (!base) continue;
            out.emplace_back(*base, d.value("name", std::string()));
        }
    });
    return out;
}

}  // namespace

OsResult<uint32_t> enum_device_drivers(std::span<uint64_t> out) {
    if (auto c = sim::injected("drivers.enum")) return err(os_error(*c));
    const auto list = listed();
    for (size_t i = 0; i < list.size() && i < out.size(); ++i) out[i] = list[i].first;
    return static_cast<uint32_t>(list.size() * sizeof(uint64_t));
}

uint32_t device_driver_base_name(uint64_t base, std::span<char16_t> buf) {
    if (sim::injected("drivers.name", fmt::format("{:x}", base))) return 0;
    for (const auto& [b, name] : listed()) {
        if (b != base) continue;
        const std::u16string w = text::utf8_to_utf16(name);
        // As the system does: the name cut to the buffer, the length it copied.
        const size_t n = std::min(w.size(), buf.size());
        std::copy_n(w.begin(), n, buf.begin());
        return static_cast<uint32_t>(n);
    }
    return 0;
}

}  // namespace zt::drivers
