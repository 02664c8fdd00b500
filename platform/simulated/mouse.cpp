// The simulated mouse parameters live where Windows stores them: the text values MouseThreshold1,
// MouseThreshold2 and MouseSpeed of "HKCU\Control Panel\Mouse". A missing value reads as the
// Windows default (6, 10, 1); a text is read as the system reads it (a leading decimal number,
// else 0). Setting without "store" changes nothing on the machine, like a change for the session
// only.
#include "platform/mouse.h"

#include <atomic>
#include <string>

#include "platform/registry.h"
#include "platform/simulated/desktop_sim.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/power_sim.h"

namespace zt::mouse {

namespace {

constexpr std::string_view kKey = "Control Panel\\Mouse";
constexpr std::string_view kNames[3] = {"MouseThreshold1", "MouseThreshold2", "MouseSpeed"};
constexpr int32_t kDefaults[3] = {6, 10, 1};

std::atomic<uint64_t> g_broadcasts{0};

// Optional blanks, an optional sign and decimal digits; anything else ends the number.
int32_t leading_number(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    int64_t v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        v = v * 10 + (s[i++] - '0');
        if (v > INT32_MAX) v = INT32_MAX;
    }
    return static_cast<int32_t>(negative ? -v : v);
}

}  // namespace

OsResult<Params> get_params() {
    if (auto c = sim::injected("spi.get_mouse")) return err(os_error(*c));
    Params p{};
    for (size_t i = 0; i < 3; ++i) {
        auto v = reg::get_value(reg::Hive::CurrentUser, kKey, kNames[i]);
        const auto text = v ? v->as_string() : std::nullopt;
        p[i] = text ? leading_number(*text) : kDefaults[i];
    }
    return p;
}

Result<void, OsError> set_params(const Params& p, bool store, bool broadcast) {
    if (auto c = sim::injected("spi.set_mouse")) return err(os_error(*c));
    if (store) {
        if (auto r = reg::create_key(reg::Hive::CurrentUser, kKey); !r) return r;
        for (size_t i = 0; i < 3; ++i)
            if (auto r = reg::set_value(reg::Hive::CurrentUser, kKey, kNames[i], reg::Value::sz(std::to_string(p[i])));
                !r)
                return r;
    }
    if (broadcast) {
        g_broadcasts.fetch_add(1);
        sim::broadcast_setting_change(sim::kSpiSetMouse);
    }
    return {};
}

}  // namespace zt::mouse

namespace zt::sim {

uint64_t setting_change_broadcasts() { return mouse::g_broadcasts.load(); }

}  // namespace zt::sim
