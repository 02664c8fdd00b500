#include "platform/simulated/network_sim.h"

#include <cctype>

#include "common/json.h"
#include "common/text.h"
#include "platform/simulated/machine.h"

namespace zt::sim {

namespace {

std::optional<uint16_t> port_of(const json::Json& j) {
    if (!j.is_number_integer()) return std::nullopt;
    const int64_t v = j.get<int64_t>();
    if (v <= 0 || v > 65535) return std::nullopt;
    return static_cast<uint16_t>(v);
}

const json::Json* member(const json::Json& j, std::string_view key) {
    if (!j.is_object()) return nullptr;
    auto it = j.find(std::string(key));
    return it == j.end() ? nullptr : &*it;
}

}  // namespace

json::Json network_record() {
    json::Json out = json::Json::object();
    with_state([&](json::Json& s, bool&) {
        auto it = s.find("network");
        if (it != s.end() && it->is_object()) out = *it;
    });
    return out;
}

std::optional<uint16_t> peer_port(Ipv4 address, std::string_view protocol, uint16_t port) {
    const json::Json net = network_record();
    const json::Json* peers = member(net, "peers");
    const json::Json* peer = peers ? member(*peers, address.text()) : nullptr;
    const json::Json* ports = peer ? member(*peer, protocol) : nullptr;
    const json::Json* p = ports ? member(*ports, std::to_string(port)) : nullptr;
    return p ? port_of(*p) : std::nullopt;
}

std::optional<uint16_t> echo_port(Ipv4 address) {
    const json::Json net = network_record();
    const json::Json* peers = member(net, "peers");
    const json::Json* peer = peers ? member(*peers, address.text()) : nullptr;
    const json::Json* p = peer ? member(*peer, "echo") : nullptr;
    return p ? port_of(*p) : std::nullopt;
}

std::optional<uint16_t> host_port(std::string_view host) {
    const json::Json net = network_record();
    const json::Json* hosts = member(net, "hosts");
    if (!hosts || !hosts->is_object()) return std::nullopt;
    for (auto it = hosts->begin(); it != hosts->end(); ++it) {
        if (text::iequals_ascii(it.key(), host)) return port_of(it.value());
    }
    return std::nullopt;
}

std::optional<json::Json> adapter_by_index(uint32_t index) {
    const json::Json net = network_record();
    const json::Json* adapters = member(net, "adapters");
    if (!adapters || !adapters->is_array()) return std::nullopt;
    for (const auto& a : *adapters) {
        const json::Json* i = member(a, "index");
        if (i && i->is_number_integer() && i->get<int64_t>() == static_cast<int64_t>(index)) return a;
    }
    return std::nullopt;
}

std::string interface_key(std::string_view guid_text) {
    return "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\" + std::string(guid_text);
}

std::optional<std::array<uint8_t, 16>> guid_bytes(std::string_view t) {
    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
    if (t.size() != 38 || t.front() != '{' || t.back() != '}') return std::nullopt;
    std::string hex;
    for (size_t i = 1; i + 1 < t.size(); ++i) {
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (t[i] != '-') return std::nullopt;
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(t[i]))) return std::nullopt;
        hex.push_back(t[i]);
    }
    auto byte_at = [&](size_t k) { return static_cast<uint8_t>(std::stoul(hex.substr(2 * k, 2), nullptr, 16)); };
    std::array<uint8_t, 16> b{};
    // Data1 to Data3 little-endian in memory, Data4 as written.
    const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (size_t k = 0; k < 16; ++k) b[k] = byte_at(static_cast<size_t>(order[k]));
    return b;
}

}  // namespace zt::sim
