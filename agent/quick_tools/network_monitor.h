// The network monitor: three segments (casa: the home gateway; internet: 1.1.1.1, once per
// thread life 8.8.8.8; jogo: the watched game's server) pinged once a second on the thread
// "zantor-rede", the last 60 results of each kept. The thread starts with the first status
// request and ends by itself 20 s after the last one; readers only copy figures under the lock.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "agent/quick_tools/network_stats.h"
#include "agent/quick_tools/network_status.h"
#include "agent/quick_tools/tcp_peers.h"
#include "common/ipv4.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/netinfo.h"

namespace zt::quick_tools {

inline constexpr const char* kRedeThreadName = "zantor-rede";
inline constexpr Ipv4 kCloudflareDns{{1, 1, 1, 1}};
inline constexpr Ipv4 kGoogleDns{{8, 8, 8, 8}};

// How long one echo waits for its reply.
inline constexpr std::chrono::milliseconds kLimiteEco{900};
// One echo: 32 bytes of 'H', time-out kLimiteEco, on a handle of its own; lost when anything fails.
Amostra icmp_ping(Ipv4 alvo);
// The sample an echo's reply gives: answered when the call returned a reply with status 0; its
// round trip, raised to 1 ms when 0.
Amostra amostra_do_eco(const netinfo::EchoReply& r);
// The echo payload: 32 bytes of 'H'.
std::span<const uint8_t> carga_do_eco();

// What the monitor measures with: the system's calls, or a test's stand-ins.
struct RedeSondas {
    std::function<bool()> icmp_disponivel;  // an ICMP handle can be opened (it is closed at once)
    std::function<Amostra(Ipv4)> ping;
    std::function<OsResult<netinfo::Route>(Ipv4)> rota;
    std::function<OsResult<uint32_t>(uint32_t)> tipo_interface;
    TabelaTcp tabela_tcp;
    std::function<OsResult<void>(Ipv4, uint16_t, std::chrono::milliseconds)> conectar;
};
RedeSondas sondas_do_sistema();

struct Segmento {
    Anel amostras;
    std::optional<clk::MonoTime> ultimo_tcp;
    uint32_t perdidas = 0;
    uint16_t porta = 0;
    bool tem_alvo = false;
    Ipv4 alvo;
    bool estimado = false;
    bool via_tcp = false;

    // Empties the ring and clears the measuring state; the target is the one given (none: no target).
    void reset(std::optional<Ipv4> novo_alvo);
};

struct NetworkMonitor {
    explicit NetworkMonitor(RedeSondas s = sondas_do_sistema()) : sondas(std::move(s)) {}
    ~NetworkMonitor();
    NetworkMonitor(const NetworkMonitor&) = delete;
    NetworkMonitor& operator=(const NetworkMonitor&) = delete;

    // Guards every field below it up to the running flag.
    std::mutex m;
    Segmento casa;
    Segmento internet;
    Segmento jogo;
    std::optional<uint32_t> pid;
    std::optional<clk::MonoTime> ultimo_pedido;
    bool jogo_sem_tcp = false;
    std::optional<bool> wifi;

    // True while the thread "zantor-rede" exists.
    std::atomic<bool> rodando{false};

    const RedeSondas sondas;

    // The thread itself, joined when a new one starts and when the monitor ends.
    std::mutex hilo_m;
    std::thread hilo;
    std::atomic<bool> parar{false};
};

// Records the request and the watched process (a change of pid clears the game segment), then
// answers the status. Entry of rede_status.
RedeStatus rede_monitor_consultar(NetworkMonitor& m, std::optional<uint32_t> pid);
// Starts the thread when it is not running, then builds the status under the lock.
RedeStatus rede_monitor_status(NetworkMonitor& m);
// Builds the status from what the rings hold now (lock held by the caller).
RedeStatus rede_status_de(const NetworkMonitor& m);

// The thread's own values between rounds.
struct RedeRodada {
    bool fallback = false;
    std::optional<clk::MonoTime> ultima_atualizacao;
};
// The thread's start: false when no ICMP handle can be opened (it ends at once).
bool rede_monitor_inicio(NetworkMonitor& m);
// One round without its pause: false when the thread is to end (no request for more than 20 s).
bool rede_monitor_rodada(NetworkMonitor& m, RedeRodada& r);
// The body of "zantor-rede": start, rounds a second apart, running flag cleared at the end.
void rede_monitor_loop(NetworkMonitor& m);
// Tells the thread to end and waits for it (the program's end).
void rede_monitor_encerrar(NetworkMonitor& m);

}  // namespace zt::quick_tools
