// IP Helper: routes, interfaces, the TCP table by owning process, ICMP echo.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <icmpapi.h>
#include <netioapi.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/netinfo.h"
#include "platform/windows/win_util.h"

namespace zt::netinfo {

static_assert(sizeof(MIB_TCPROW_OWNER_PID) == kTcpRowSize);
static_assert(offsetof(MIB_TCPTABLE_OWNER_PID, table) == kTcpTableHeader);
static_assert(offsetof(MIB_TCPROW_OWNER_PID, dwState) == kTcpRowState);
static_assert(offsetof(MIB_TCPROW_OWNER_PID, dwRemoteAddr) == kTcpRowRemoteAddr);
static_assert(offsetof(MIB_TCPROW_OWNER_PID, dwRemotePort) == kTcpRowRemotePort);
static_assert(offsetof(MIB_TCPROW_OWNER_PID, dwOwningPid) == kTcpRowOwningPid);
static_assert(MIB_TCP_STATE_ESTAB == kTcpStateEstablished);
static_assert(IF_TYPE_IEEE80211 == kIfTypeIeee80211);

OsResult<Route> best_route(Ipv4 destination) {
    MIB_IPFORWARDROW row{};
    const DWORD rc = ::GetBestRoute(destination.network_dword(), 0, &row);
    if (rc != NO_ERROR) return err(win::error_of(rc));
    Route r;
    r.next_hop = Ipv4::from_network_dword(row.dwForwardNextHop);
    r.interface_index = row.dwForwardIfIndex;
    return r;
}

OsResult<uint32_t> interface_type(uint32_t interface_index) {
    MIB_IFROW row{};
    row.dwIndex = interface_index;
    const DWORD rc = ::GetIfEntry(&row);
    if (rc != NO_ERROR) return err(win::error_of(rc));
    return static_cast<uint32_t>(row.dwType);
}

OsResult<uint64_t> interface_luid(uint32_t interface_index) {
    NET_LUID luid{};
    const NETIO_STATUS rc = ::ConvertInterfaceIndexToLuid(interface_index, &luid);
    if (rc != NO_ERROR) return err(win::error_of(static_cast<DWORD>(rc)));
    return static_cast<uint64_t>(luid.Value);
}

OsResult<std::array<uint8_t, 16>> interface_guid(uint64_t luid_value) {
    NET_LUID luid{};
    luid.Value = luid_value;
    GUID g{};
    const NETIO_STATUS rc = ::ConvertInterfaceLuidToGuid(&luid, &g);
    if (rc != NO_ERROR) return err(win::error_of(static_cast<DWORD>(rc)));
    std::array<uint8_t, 16> b{};
    static_assert(sizeof(GUID) == 16);
    std::memcpy(b.data(), &g, 16);
    return b;
}

OsResult<uint64_t> interface_luid_of_guid(const std::array<uint8_t, 16>& guid) {
    GUID g{};
    std::memcpy(&g, guid.data(), 16);
    NET_LUID luid{};
    const NETIO_STATUS rc = ::ConvertInterfaceGuidToLuid(&g, &luid);
    if (rc != NO_ERROR) return err(win::error_of(static_cast<DWORD>(rc)));
    return static_cast<uint64_t>(luid.Value);
}

OsResult<uint32_t> interface_index(uint64_t luid_value) {
    NET_LUID luid{};
    luid.Value = luid_value;
    NET_IFINDEX index = 0;
    const NETIO_STATUS rc = ::ConvertInterfaceLuidToIndex(&luid, &index);
    if (rc != NO_ERROR) return err(win::error_of(static_cast<DWORD>(rc)));
    return static_cast<uint32_t>(index);
}

OsResult<std::string> interface_alias(uint64_t luid_value) {
    NET_LUID luid{};
    luid.Value = luid_value;
    // The length is in characters: the longest alias and its terminating zero.
    wchar_t alias[IF_MAX_STRING_SIZE + 1] = {};
    const NETIO_STATUS rc = ::ConvertInterfaceLuidToAlias(&luid, alias, IF_MAX_STRING_SIZE + 1);
    if (rc != NO_ERROR) return err(win::error_of(static_cast<DWORD>(rc)));
    alias[IF_MAX_STRING_SIZE] = L'\0';
    return win::narrow(alias);
}

uint32_t tcp_table(uint8_t* buf, uint32_t& size) {
    DWORD n = size;
    const DWORD rc = ::GetExtendedTcpTable(buf, &n, FALSE, AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    size = n;
    return rc;
}

struct Icmp::Impl {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~Impl() {
        if (h != INVALID_HANDLE_VALUE) ::IcmpCloseHandle(h);
    }
};

Icmp::Icmp(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Icmp::Icmp(Icmp&&) noexcept = default;
Icmp& Icmp::operator=(Icmp&&) noexcept = default;
Icmp::~Icmp() = default;

OsResult<Icmp> Icmp::open() {
    HANDLE h = ::IcmpCreateFile();
    if (h == INVALID_HANDLE_VALUE) return err(win::last_error());
    auto impl = std::make_unique<Impl>();
    impl->h = h;
    return Icmp(std::move(impl));
}

EchoReply Icmp::echo(Ipv4 destination, std::span<const uint8_t> payload, std::chrono::milliseconds timeout) {
    EchoReply r;
    if (!impl_) return r;
    alignas(ICMP_ECHO_REPLY) unsigned char reply[128] = {};
    static_assert(sizeof(reply) >= sizeof(ICMP_ECHO_REPLY) + 32 + 8);
    if (payload.size() + sizeof(ICMP_ECHO_REPLY) + 8 > sizeof reply) return r;
    const DWORD got = ::IcmpSendEcho(impl_->h, destination.network_dword(), const_cast<uint8_t*>(payload.data()),
                                     static_cast<WORD>(payload.size()), nullptr, reply, sizeof reply,
                                     static_cast<DWORD>(timeout.count()));
    if (got == 0) return r;
    const auto* e = reinterpret_cast<const ICMP_ECHO_REPLY*>(reply);
    r.returned = true;
    r.status = e->Status;
    r.rtt_ms = e->RoundTripTime;
    return r;
}

}  // namespace zt::netinfo
