// Real peers of the network tests, on loopback: a UDP echo endpoint standing for the ICMP echo
// of an address, dnsmasq as a resolver, and a resolver written with dnspython (Debian's
// /usr/bin/python3) that checks the queries it gets and can answer slowly or wrongly.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zt::testing {

class UdpEcho {
public:
    UdpEcho();
    ~UdpEcho();
    UdpEcho(const UdpEcho&) = delete;
    UdpEcho& operator=(const UdpEcho&) = delete;

    uint16_t port() const { return port_; }
    // Each echo goes back after this delay.
    void set_delay(std::chrono::milliseconds d) { delay_ms_ = static_cast<int>(d.count()); }
    // Nothing goes back.
    void set_silent(bool s) { silent_ = s; }
    int received() const { return received_; }

private:
    void loop();
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<int> delay_ms_{0};
    std::atomic<bool> silent_{false};
    std::atomic<int> received_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A free loopback port for UDP (and TCP) at the time of the call.
uint16_t free_port();
// A loopback TCP port that nothing listens on.
uint16_t closed_tcp_port();

bool dnsmasq_available();

// dnsmasq on 127.0.0.1 at a free port, answering kDnsNomeConsulta itself and refusing the rest.
class Dnsmasq {
public:
    Dnsmasq();
    ~Dnsmasq();
    Dnsmasq(const Dnsmasq&) = delete;
    Dnsmasq& operator=(const Dnsmasq&) = delete;
    uint16_t port() const { return port_; }
    // Stops the process (it answers nothing) and lets it go on.
    void pause();
    void resume();

private:
    int pid_ = -1;
    uint16_t port_ = 0;
};

bool dnspython_available();

// tests/support/dns_peer.py: every query is parsed with dnspython and logged as one line
// "<id> <name> <type> <class> <rd>"; the answer follows the mode: "normal", "lento:<ms>",
// "id-errado" (first a response with another id), "pergunta-errada" (first one for another
// name), "recusa" (REFUSED).
class DnsPythonPeer {
public:
    explicit DnsPythonPeer(const std::string& mode);
    ~DnsPythonPeer();
    DnsPythonPeer(const DnsPythonPeer&) = delete;
    DnsPythonPeer& operator=(const DnsPythonPeer&) = delete;
    uint16_t port() const { return port_; }
    std::vector<std::string> log() const;

private:
    int pid_ = -1;
    uint16_t port_ = 0;
    std::string dir_;
};

}  // namespace zt::testing
