// What stands between a phone on the local network and a port this program listens on: the
// category of the connected networks (Network List Manager) and the inbound side of the Windows
// Firewall (INetFwPolicy2: the current profiles, each profile's switches and the rules). Both are
// read as they stand; the decision is the caller's.
//
// The simulated machine reads machine.json "network":
//   "networkList": [{"name": "Casa", "category": 1,     NLM_NETWORK_CATEGORY: 0 public, 1 private,
//                    "adapters": ["{...}"]}]             2 domain; the adapters of its connections;
//                                                        absent: the call fails
//   "firewall": {"currentProfiles": 2,                   NET_FW_PROFILE_TYPE2 bits: 1 domain,
//                                                        2 private, 4 public
//                "profiles": [{"type": 2, "enabled": true, "blockAllInbound": false,
//                              "defaultInboundAllow": false}],
//                "rules": [{"name": "Zantor", "application": "C:\\...\\Zantor.exe",
//                           "localPorts": "*", "protocol": 6, "inbound": true, "enabled": true,
//                           "allow": true, "profiles": 2}]}        absent: the call fails
// Failure injection: net.networklist, net.firewall.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.h"

namespace zt::firewall {

inline constexpr uint32_t kCategoryPublic = 0;
inline constexpr uint32_t kCategoryPrivate = 1;
inline constexpr uint32_t kCategoryDomain = 2;

struct Network {
    std::string name;
    uint32_t category = kCategoryPublic;
    // The adapters (TCP/IP interface GUIDs, in Windows' memory layout) of its connections: the
    // firewall applies the network's profile to traffic on those interfaces. Empty when unread.
    std::vector<std::array<uint8_t, 16>> adapters;
};

// The connected networks (GetNetworks(NLM_ENUM_NETWORK_CONNECTED); GetName, GetCategory,
// GetNetworkConnections and each connection's GetAdapterId).
OsResult<std::vector<Network>> connected_networks();

inline constexpr uint32_t kProfileDomain = 1;
inline constexpr uint32_t kProfilePrivate = 2;
inline constexpr uint32_t kProfilePublic = 4;
inline constexpr uint32_t kProfileAll = 0x7FFFFFFF;
inline constexpr int32_t kProtocolTcp = 6;
inline constexpr int32_t kProtocolAny = 256;

struct Profile {
    uint32_t type = 0;  // one kProfile bit
    bool enabled = true;
    bool block_all_inbound = false;
    bool default_inbound_allow = false;
};

struct Rule {
    std::string name;
    std::string application;  // full path; empty: every program
    std::string local_ports;  // "*", "47878", "80,443,5000-5010", or a keyword
    int32_t protocol = kProtocolAny;
    bool inbound = true;
    bool enabled = true;
    bool allow = true;
    uint32_t profiles = kProfileAll;
};

struct Policy {
    uint32_t current_profiles = 0;  // kProfile bits
    std::vector<Profile> profiles;  // one for each current profile
    std::vector<Rule> rules;        // the inbound ones only
};

// The firewall's policy for the current profiles (CurrentProfileTypes; FirewallEnabled,
// BlockAllInboundTraffic, DefaultInboundAction for each; the inbound rules).
OsResult<Policy> policy();

}  // namespace zt::firewall
