// The simulated machine's network (machine.json "network"): adapters, the route to outside
// addresses, and the loopback endpoints that stand for outside peers.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/ipv4.h"
#include "common/json_fwd.h"

namespace zt::sim {

// A copy of machine.json "network" (an empty object when missing).
json::Json network_record();

// "network"."answerDelayMs" (0 when absent) as this process last saw the machine, read without
// waiting for the machine's lock: the accepting thread of a loopback listener takes it, and the
// page's own files must never wait behind the program's work on the machine.
std::chrono::milliseconds answer_delay_seen();

// The loopback port standing for address:port over "tcp" or "udp", if the machine names one.
std::optional<uint16_t> peer_port(Ipv4 address, std::string_view protocol, uint16_t port);
// The loopback UDP port of the echo endpoint standing for an address's ICMP echo.
std::optional<uint16_t> echo_port(Ipv4 address);
// The loopback port standing for an https host name.
std::optional<uint16_t> host_port(std::string_view host);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" as the GUID's bytes in Windows' memory layout (Data1
// to Data3 little-endian).
std::optional<std::array<uint8_t, 16>> guid_bytes(std::string_view text);

// The adapter record with that interface index, if any.
std::optional<json::Json> adapter_by_index(uint32_t index);

// The registry key holding an adapter's TCP/IP settings (its static NameServer value).
std::string interface_key(std::string_view guid_text);

// Tests: f runs on the writing thread after each loopback stream write of this process has been
// handed to the peer, before the write returns (an empty f: nothing runs). A test holds the
// writer there to widen the race between what it sent and what it does next.
void set_after_stream_write(std::function<void(std::string_view sent)> f);

}  // namespace zt::sim
