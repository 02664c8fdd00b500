#include "common/json.h"
#include "platform/dns.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/ipv4.h"
#include "platform/registry.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/network_sim.h"

namespace zt::dns {

namespace {

constexpr uint32_t kBufferOverflow = 111;

// Every adapter's servers in machine order: its static NameServer value when set, else "dhcpDns".
std::vector<std::string> servers() {
    std::vector<std::string> out;
    const json::Json net = sim::network_record();
    auto adapters = net.find("adapters");
    if (adapters == net.end() || !adapters->is_array()) return out;
    for (const auto& a : *adapters) {
        if (!a.is_object()) continue;
        std::vector<std::string> own;
        if (auto g = a.find("guid"); g != a.end() && g->is_string()) {
            auto v = reg::get_value(reg::Hive::LocalMachine, sim::interface_key(g->get<std::string>()), "NameServer");
            if (v) {
                if (auto text = v->as_string()) {
                    std::string piece;
                    for (char c : *text + ",") {
                        if (c == ',' || c == ' ') {
                            if (!piece.empty()) own.push_back(piece);
                            piece.clear();
                        } else {
                            piece.push_back(c);
                        }
                    }
                }
            }
        }
        if (own.empty()) {
            if (auto d = a.find("dhcpDns"); d != a.end() && d->is_array()) {
                for (const auto& s : *d) {
                    if (s.is_string()) own.push_back(s.get<std::string>());
                }
            }
        }
        out.insert(out.end(), own.begin(), own.end());
    }
    return out;
}

uint32_t size_for(size_t n) { return kFixedInfoSize + (n > 1 ? static_cast<uint32_t>(n - 1) * kIpAddrStringSize : 0); }

}  // namespace

bool flush_cache() { return !sim::injected("dns.flush"); }

// Call "dns.params".
uint32_t network_params_size() {
    if (sim::injected("dns.params")) return 0;
    return size_for(servers().size());
}

OsResult<void> network_params_read(uint8_t* buf, uint32_t size) {
    if (auto c = sim::injected("dns.params")) return err(os_error(*c));
    const auto list = servers();
    if (!buf || size < size_for(list.size())) return err(os_error(kBufferOverflow));
    std::memset(buf, 0, size);
    std::strcpy(reinterpret_cast<char*>(buf), "GAMER-PC");
    for (size_t i = 0; i < list.size(); ++i) {
        const uint32_t at = i == 0 ? kFixedInfoDnsServerList : kFixedInfoSize + static_cast<uint32_t>(i - 1) * kIpAddrStringSize;
        std::memcpy(buf + at + kIpAddrStringAddress, list[i].data(),
                    std::min<size_t>(list[i].size(), kIpAddrStringAddressLength - 1));
        std::memcpy(buf + at + kIpAddrStringAddress + kIpAddrStringAddressLength, "255.255.255.255", 15);
        if (i + 1 < list.size()) {
            const uint32_t next = kFixedInfoSize + static_cast<uint32_t>(i) * kIpAddrStringSize;
            const auto p = reinterpret_cast<uintptr_t>(buf + next);
            std::memcpy(buf + at + kIpAddrStringNext, &p, sizeof p);
        }
    }
    return {};
}

}  // namespace zt::dns
