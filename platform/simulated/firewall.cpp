// The network list and the firewall on the workbench, from machine.json "network".
#include "common/json.h"
#include "platform/firewall.h"

#include "platform/simulated/machine.h"
#include "platform/simulated/network_sim.h"

namespace zt::firewall {

namespace {

// REGDB_E_CLASSNOTREG: what a machine without the service answers.
constexpr uint32_t kClassNotRegistered = 0x80040154u;

// A missing key and a value of another type both give the empty string, so callers cannot tell the
// two apart.
std::string text_of(const json::Json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// def also stands in for a wrong type: "enabled": 1 is a number, not a boolean, and yields def.
bool bool_of(const json::Json& j, const char* key, bool def) {
    auto it = j.find(key);
    return it != j.end() && it->is_boolean() ? it->get<bool>() : def;
}

// A fraction is not an integer here, so 2.0 yields def. Callers narrow the result to 32 bits
// themselves.
int64_t int_of(const json::Json& j, const char* key, int64_t def) {
    auto it = j.find(key);
    return it != j.end() && it->is_number_integer() ? it->get<int64_t>() : def;
}

}  // namespace

// Call "net.networklist".
OsResult<std::vector<Network>> connected_networks() {
    if (auto c = sim::injected("net.networklist")) return err(os_error(*c));
    const json::Json net = sim::network_record();
    auto it = net.find("networkList");
    // No list at all means the service is missing; an empty array is a success with no networks.
    if (it == net.end() || !it->is_array()) return err(os_error(kClassNotRegistered));
    std::vector<Network> out;
    for (const auto& n : *it) {
        if (!n.is_object()) continue;
        Network w;
        w.name = text_of(n, "name");
        w.category = static_cast<uint32_t>(int_of(n, "category", kCategoryPublic));
        // A text that guid_bytes cannot turn into bytes is skipped alone; the network stays,
        // possibly with no adapters.
        if (auto a = n.find("adapters"); a != n.end() && a->is_array())
            for (const auto& g : *a)
                if (auto b = g.is_string() ? sim::guid_bytes(g.get<std::string>()) : std::nullopt) w.adapters.push_back(*b);
        out.push_back(std::move(w));
    }
    return out;
}

// Call "net.firewall".
OsResult<Policy> policy() {
    if (auto c = sim::injected("net.firewall")) return err(os_error(*c));
    const json::Json net = sim::network_record();
    auto it = net.find("firewall");
    if (it == net.end() || !it->is_object()) return err(os_error(kClassNotRegistered));
    const json::Json& fw = *it;
    Policy p;
    p.current_profiles = static_cast<uint32_t>(int_of(fw, "currentProfiles", kProfilePrivate));
    if (auto ps = fw.find("profiles"); ps != fw.end() && ps->is_array()) {
        for (const auto& j : *ps) {
            if (!j.is_object()) continue;
            Profile f;
            // Without a type the 0 shares no bit with the mask, so the next test drops the
            // profile. With current_profiles 2, type 2 stays (2 & 2 = 2) and type 4 goes (4 & 2 =
            // 0).
            f.type = static_cast<uint32_t>(int_of(j, "type", 0));
            if ((f.type & p.current_profiles) == 0) continue;  // only the current ones are read
            f.enabled = bool_of(j, "enabled", true);
            f.block_all_inbound = bool_of(j, "blockAllInbound", false);
            f.default_inbound_allow = bool_of(j, "defaultInboundAllow", false);
            p.profiles.push_back(f);
        }
    }
    // Rules are not matched against current_profiles, unlike the profiles above; each carries its
    // own mask for the caller to compare. Outbound rules are left out, and a rule that does not
    // say counts as inbound.
    if (auto rs = fw.find("rules"); rs != fw.end() && rs->is_array()) {
        for (const auto& j : *rs) {
            if (!j.is_object() || !bool_of(j, "inbound", true)) continue;
            Rule r;
            r.name = text_of(j, "name");
            r.application = text_of(j, "application");
            // An absent key means every port, while a key with a non-text value becomes an empty
            // string.
            r.local_ports = j.contains("localPorts") ? text_of(j, "localPorts") : std::string("*");
            r.protocol = static_cast<int32_t>(int_of(j, "protocol", kProtocolAny));
            r.enabled = bool_of(j, "enabled", true);
            r.allow = bool_of(j, "allow", true);
            r.profiles = static_cast<uint32_t>(int_of(j, "profiles", kProfileAll));
            p.rules.push_back(std::move(r));
        }
    }
    return p;
}

}  // namespace zt::firewall
