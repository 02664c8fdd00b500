// The network as IP Helper reports it: the best route to an address, an interface's type and
// identifiers, the IPv4 TCP connections with their owning processes, and ICMP echo.
//
// The simulated machine reads machine.json "network":
//   "adapters": [{"index": 12, "luid": 1689399632478208, "guid": "{...}", "type": 6,
//                 "alias": "Ethernet", "nextHop": "192.168.0.1", "dhcpDns": ["192.168.0.1"]}],
//                                     in the order the network parameters list their servers;
//                                     "alias" is the name Windows shows (absent: the call fails)
//   "route": 12,                      the interface of the route to outside addresses (absent: none)
//   "peers": {"1.1.1.1": {"echo": 41000, ...}},   an echo reaches the UDP echo endpoint on that
//                                     loopback port (the datagram comes back: answered); an
//                                     address without one never answers
//   "tcp": [{"state": 5, "local": "192.168.0.10:50000", "remote": "203.0.113.7:27015", "pid": 7}]
// Failure injection: net.route, net.ifentry, net.luid, net.guid, net.guidluid, net.index,
// net.alias, net.tcptable, net.icmp.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "common/ipv4.h"
#include "platform/error.h"

namespace zt::netinfo {

struct Route {
    Ipv4 next_hop;  // 0.0.0.0 for a destination on the link itself
    uint32_t interface_index = 0;
};

// GetBestRoute to the destination from source address 0.
OsResult<Route> best_route(Ipv4 destination);

// The interface type of GetIfEntry (71: IEEE 802.11).
inline constexpr uint32_t kIfTypeIeee80211 = 71;
OsResult<uint32_t> interface_type(uint32_t interface_index);

// ConvertInterfaceIndexToLuid, ConvertInterfaceLuidToGuid (the GUID's 16 bytes as Windows holds
// them in memory: Data1 to Data3 little-endian).
OsResult<uint64_t> interface_luid(uint32_t interface_index);
OsResult<std::array<uint8_t, 16>> interface_guid(uint64_t luid);
// The other way: ConvertInterfaceGuidToLuid, ConvertInterfaceLuidToIndex (an interface that is not
// there fails).
OsResult<uint64_t> interface_luid_of_guid(const std::array<uint8_t, 16>& guid);
OsResult<uint32_t> interface_index(uint64_t luid);
// ConvertInterfaceLuidToAlias: the interface's name as Windows shows it to the user, in UTF-8.
OsResult<std::string> interface_alias(uint64_t luid);

// GetExtendedTcpTable, IPv4, connections with their owning process, unsorted, into buf of
// `size` bytes. Returns the call's code (0 success, 122 the buffer is too small); size then holds
// the size needed. A null buf asks for the size only. The layout (MIB_TCPTABLE_OWNER_PID): a
// 4-byte count, then rows of six 4-byte fields.
inline constexpr uint32_t kTcpTableHeader = 4;
inline constexpr uint32_t kTcpRowSize = 24;
inline constexpr uint32_t kTcpRowState = 0;
inline constexpr uint32_t kTcpRowRemoteAddr = 12;
inline constexpr uint32_t kTcpRowRemotePort = 16;
inline constexpr uint32_t kTcpRowOwningPid = 20;
inline constexpr uint32_t kTcpStateEstablished = 5;
uint32_t tcp_table(uint8_t* buf, uint32_t& size);

// One echo's outcome as IcmpSendEcho gives it: whether the call returned a reply, the reply's
// status (0 success) and its round-trip time in ms.
struct EchoReply {
    bool returned = false;
    uint32_t status = 0;
    uint32_t rtt_ms = 0;
};

// An ICMP handle (IcmpCreateFile); closed on destruction.
class Icmp {
public:
    struct Impl;
    explicit Icmp(std::unique_ptr<Impl> impl);
    Icmp(Icmp&&) noexcept;
    Icmp& operator=(Icmp&&) noexcept;
    ~Icmp();

    static OsResult<Icmp> open();
    // One echo with the payload, no IP options, a zero-filled 128-byte reply buffer.
    EchoReply echo(Ipv4 destination, std::span<const uint8_t> payload, std::chrono::milliseconds timeout);

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace zt::netinfo
