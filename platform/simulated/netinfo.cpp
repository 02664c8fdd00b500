// IP Helper on the workbench, from machine.json "network". An echo is one UDP datagram to the
// loopback echo endpoint standing for the address (a real round trip; the peer decides whether
// and when it answers); no packet leaves loopback.
#include "common/json.h"
#include "platform/netinfo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/simulated/machine.h"
#include "platform/simulated/network_sim.h"

namespace zt::netinfo {

namespace {

constexpr uint32_t kNetworkUnreachable = 1231;
constexpr uint32_t kIpDestHostUnreachable = 11003;
constexpr uint32_t kIpReqTimedOut = 11010;

std::optional<Ipv4> ip_of(const json::Json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return parse_ipv4(it->get<std::string>());
}

// "a.b.c.d:port"
bool endpoint(const json::Json& j, const char* key, Ipv4& ip, uint16_t& port) {
    // ip and port are written only when the whole text was accepted; on false they keep their
    // values.
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return false;
    const std::string s = it->get<std::string>();
    const size_t colon = s.rfind(':');
    if (colon == std::string::npos) return false;
    auto a = parse_ipv4(std::string_view(s).substr(0, colon));
    if (!a) return false;
    unsigned long p = 0;
    // stoul throws when there is no number or it is too large; both count as a malformed endpoint.
    try {
        p = std::stoul(s.substr(colon + 1));
    } catch (...) {
        return false;
    }
    if (p > 65535) return false;
    ip = *a;
    port = static_cast<uint16_t>(p);
    return true;
}

// A negative number gives def, just like a missing key.
uint64_t u64_or(const json::Json& j, const char* key, uint64_t def) {
    auto it = j.find(key);
    return it != j.end() && it->is_number_integer() && it->get<int64_t>() >= 0 ? static_cast<uint64_t>(it->get<int64_t>()) : def;
}

// A "luid" in the record wins. Otherwise the interface type goes into the bits from 48 up and the
// index into those from 24 up, as in a Windows LUID: type 6 with index 3 gives 0x0006000003000000.
// Adapters without "luid" therefore need distinct indexes to be told apart.
uint64_t luid_of(const json::Json& adapter) {
    return u64_or(adapter, "luid", (static_cast<uint64_t>(u64_or(adapter, "type", 6)) << 48) | (u64_or(adapter, "index", 0) << 24));
}

}  // namespace

// Call "net.route".
OsResult<Route> best_route(Ipv4 /*destination*/) {
    // The destination is not looked at: the machine has one route, the adapter index in "route",
    // for all addresses.
    if (auto c = sim::injected("net.route")) return err(os_error(*c));
    const json::Json net = sim::network_record();
    auto it = net.find("route");
    // No usable "route" means a machine without a network; an index that no adapter has gives the
    // same error below.
    if (it == net.end() || !it->is_number_integer() || it->get<int64_t>() < 0) return err(os_error(kNetworkUnreachable));
    const auto index = static_cast<uint32_t>(it->get<int64_t>());
    const auto adapter = sim::adapter_by_index(index);
    if (!adapter) return err(os_error(kNetworkUnreachable));
    Route r;
    r.interface_index = index;
    // Without a readable "nextHop" the field keeps the value Route starts with.
    if (auto hop = ip_of(*adapter, "nextHop")) r.next_hop = *hop;
    return r;
}

// Call "net.ifentry".
OsResult<uint32_t> interface_type(uint32_t interface_index) {
    if (auto c = sim::injected("net.ifentry")) return err(os_error(*c));
    const auto adapter = sim::adapter_by_index(interface_index);
    // An unknown index is "not found" here but an invalid parameter in interface_luid, so callers
    // cannot test for one code in both.
    if (!adapter) return err(os_error(win_error::not_found));
    return static_cast<uint32_t>(u64_or(*adapter, "type", 6));
}

// Call "net.luid".
OsResult<uint64_t> interface_luid(uint32_t interface_index) {
    if (auto c = sim::injected("net.luid")) return err(os_error(*c));
    const auto adapter = sim::adapter_by_index(interface_index);
    if (!adapter) return err(os_error(win_error::invalid_parameter));
    return luid_of(*adapter);
}

// Call "net.guid".
OsResult<std::array<uint8_t, 16>> interface_guid(uint64_t luid) {
    if (auto c = sim::injected("net.guid")) return err(os_error(*c));
    const json::Json net = sim::network_record();
    auto adapters = net.find("adapters");
    if (adapters != net.end() && adapters->is_array()) {
        for (const auto& a : *adapters) {
            // The LUID is worked out for each record, so adapters that have only a type and an
            // index are found too.
            if (!a.is_object() || luid_of(a) != luid) continue;
            auto g = a.find("guid");
            if (g != a.end() && g->is_string()) {
                // A GUID that cannot be read does not end the search; if no later adapter matches,
                // the answer is "file not found".
                if (auto b = sim::guid_bytes(g->get<std::string>())) return *b;
            }
        }
    }
    return err(os_error(win_error::file_not_found));
}

namespace {

// The adapter record with that LUID, if any.
std::optional<json::Json> adapter_by_luid(uint64_t luid) {
    const json::Json net = sim::network_record();
    auto adapters = net.find("adapters");
    if (adapters == net.end() || !adapters->is_array()) return std::nullopt;
    for (const auto& a : *adapters) {
        // Returns a copy, because the record it is found in is local to this function.
        if (a.is_object() && luid_of(a) == luid) return a;
    }
    return std::nullopt;
}

}  // namespace

// Call "net.guidluid". A GUID no interface has is an invalid parameter, as Windows answers.
OsResult<uint64_t> interface_luid_of_guid(const std::array<uint8_t, 16>& guid) {
    if (auto c = sim::injected("net.guidluid")) return err(os_error(*c));
    const json::Json net = sim::network_record();
    auto adapters = net.find("adapters");
    if (adapters != net.end() && adapters->is_array()) {
        for (const auto& a : *adapters) {
            if (!a.is_object()) continue;
            auto g = a.find("guid");
            if (g == a.end() || !g->is_string()) continue;
            // Compared as bytes, not as text. The first adapter with the GUID wins.
            if (auto b = sim::guid_bytes(g->get<std::string>()); b && *b == guid) return luid_of(a);
        }
    }
    return err(os_error(win_error::invalid_parameter));
}

// Call "net.index".
OsResult<uint32_t> interface_index(uint64_t luid) {
    if (auto c = sim::injected("net.index")) return err(os_error(*c));
    const auto a = adapter_by_luid(luid);
    if (!a) return err(os_error(win_error::invalid_parameter));
    // A known adapter without an "index" answers 0, not an error.
    return static_cast<uint32_t>(u64_or(*a, "index", 0));
}

// Call "net.alias".
OsResult<std::string> interface_alias(uint64_t luid) {
    if (auto c = sim::injected("net.alias")) return err(os_error(*c));
    const auto a = adapter_by_luid(luid);
    if (!a) return err(os_error(win_error::invalid_parameter));
    auto n = a->find("alias");
    // Tells an adapter without a name from a LUID that no adapter has, which is an invalid
    // parameter.
    if (n == a->end() || !n->is_string()) return err(os_error(win_error::not_found));
    return n->get<std::string>();
}

// Call "net.tcptable": the injected code is the call's answer.
uint32_t tcp_table(uint8_t* buf, uint32_t& size) {
    // Meant to be called twice: a null or too small buffer gets the needed size and
    // insufficient_buffer, a second call with that much room gets the table. The state is read
    // anew each time, so the table can have grown in between and a caller must be ready to repeat.
    // An injected code leaves size as it was.
    if (auto c = sim::injected("net.tcptable")) return *c;
    const json::Json net = sim::network_record();
    // Copied to the caller byte by byte, so the order and width of the fields are the row's
    // layout; the static_assert below guards the size only.
    struct Row {
        uint32_t state, local, local_port, remote, remote_port, pid;
    };
    std::vector<Row> rows;
    auto tcp = net.find("tcp");
    if (tcp != net.end() && tcp->is_array()) {
        for (const auto& r : *tcp) {
            if (!r.is_object()) continue;
            Ipv4 l, rm;
            uint16_t lp = 0, rp = 0;
            // Rows with an unreadable endpoint are dropped here, before the needed size is worked
            // out, so size and count agree.
            if (!endpoint(r, "local", l, lp) || !endpoint(r, "remote", rm, rp)) continue;
            rows.push_back({static_cast<uint32_t>(u64_or(r, "state", kTcpStateEstablished)), l.network_dword(),
                            static_cast<uint32_t>(htons(lp)), rm.network_dword(), static_cast<uint32_t>(htons(rp)),
                            static_cast<uint32_t>(u64_or(r, "pid", 0))});
        }
    }
    const uint32_t needed = kTcpTableHeader + kTcpRowSize * static_cast<uint32_t>(rows.size());
    if (!buf || size < needed) {
        size = needed;
        return win_error::insufficient_buffer;
    }
    const uint32_t n = static_cast<uint32_t>(rows.size());
    // The row count stands in the first four bytes, before the rows.
    std::memcpy(buf, &n, 4);
    for (size_t i = 0; i < rows.size(); ++i) std::memcpy(buf + kTcpTableHeader + i * kTcpRowSize, &rows[i], kTcpRowSize);
    static_assert(sizeof(Row) == kTcpRowSize);
    return 0;
}

// Empty, since echo() opens a socket of its own for each call.
struct Icmp::Impl {};

Icmp::Icmp(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Icmp::Icmp(Icmp&&) noexcept = default;
Icmp& Icmp::operator=(Icmp&&) noexcept = default;
Icmp::~Icmp() = default;

// Call "net.icmp".
OsResult<Icmp> Icmp::open() {
    if (auto c = sim::injected("net.icmp")) return err(os_error(*c));
    return Icmp(std::make_unique<Impl>());
}

// returned is true for an answer and for an address without an echo endpoint, so status must be
// checked as well. When no socket can be made, r goes back as it started.
EchoReply Icmp::echo(Ipv4 destination, std::span<const uint8_t> payload, std::chrono::milliseconds timeout) {
    EchoReply r;
    const auto port = sim::echo_port(destination);
    if (!port) {
        r.returned = true;
        r.status = kIpDestHostUnreachable;
        return r;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return r;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(*port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Set in advance: every way out of the loop except a matching answer leaves the echo as timed
    // out.
    r.status = kIpReqTimedOut;
    const auto start = std::chrono::steady_clock::now();
    // Connecting lets in only the endpoint's datagrams, and makes a port where nobody listens show
    // up as a recv error instead of a silent wait.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::send(fd, payload.data(), payload.size(), 0) == static_cast<ssize_t>(payload.size())) {
        // The spare 64 bytes expose an answer that is too long: recv cuts it to the buffer, and in
        // an exact fit it could pass for the payload.
        std::vector<uint8_t> got(payload.size() + 64);
        while (true) {
            // Worked out anew each round, so signals and wrong answers do not extend the wait:
            // with a timeout of 1000 ms, a wrong answer after 300 ms leaves 700.
            const auto left = timeout - std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            if (left.count() <= 0) break;
            pollfd p{fd, POLLIN, 0};
            const int w = ::poll(&p, 1, static_cast<int>(left.count()));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            const ssize_t n = ::recv(fd, got.data(), got.size(), 0);
            if (n < 0) break;  // nobody listens there: the host is unreachable
            // An answer that differs from the payload is dropped and the wait goes on.
            if (static_cast<size_t>(n) == payload.size() && std::equal(payload.begin(), payload.end(), got.begin())) {
                r.returned = true;
                r.status = 0;
                // Whole milliseconds, rounded down, so a quick loopback answer can give 0.
                r.rtt_ms = static_cast<uint32_t>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
                break;
            }
        }
    }
    ::close(fd);
    return r;
}

}  // namespace zt::netinfo
