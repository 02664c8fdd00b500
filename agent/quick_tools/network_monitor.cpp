/*
 * Watches the ping to the home gateway, an internet address and a game server from one background
 * thread, and answers callers with the figures so far. A request through rede_monitor_consultar
 * notes its time and starts the thread if none is running; each round then refreshes the targets
 * when due, sends up to three echoes at once and records them, and the thread ends when requests
 * stop coming. m.m guards the targets and samples and is let go during echoes and connects, while
 * hilo_m guards the thread object. The game segment moves to timed TCP connects when its echoes go
 * unanswered.
 */
#include "agent/quick_tools/network_monitor.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "platform/net.h"
#include "platform/thread.h"

namespace zt::quick_tools {

namespace {

using namespace std::chrono_literals;

constexpr auto kPedidoValido = 20s;
constexpr auto kAtualizarAlvos = 10s;
constexpr auto kIntervaloTcp = 3s;
constexpr auto kLimiteTcp = 900ms;

constexpr std::array<uint8_t, 32> kCargaEco = [] {
    std::array<uint8_t, 32> a{};
    for (auto& b : a) b = 'H';
    return a;
}();

uint32_t ms_inteiros(clk::MonoTime::duration d) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return static_cast<uint32_t>(std::clamp<int64_t>(ms, 1, UINT32_MAX));
}

// Refresh of the targets (lock held): home gateway and Wi-Fi, the internet target, the game server.
void atualizar_alvos(NetworkMonitor& m, const RedeRodada& r) {
    auto rota = m.sondas.rota(kCloudflareDns);
    if (!rota) {
        m.wifi.reset();
        if (m.casa.tem_alvo) m.casa.reset(std::nullopt);
    } else {
        auto tipo = m.sondas.tipo_interface(rota->interface_index);
        m.wifi = tipo ? std::optional<bool>(*tipo == netinfo::kIfTypeIeee80211) : std::nullopt;
        const Ipv4 hop = rota->next_hop;
        if (m.casa.tem_alvo) {
            // A new gateway drops the old one's samples, and a zero hop leaves the segment without
            // a target; the same gateway keeps its history.
            if (hop.is_zero() || hop != m.casa.alvo) {
                m.casa.reset(hop.is_zero() ? std::nullopt : std::optional<Ipv4>(hop));
            } else {
                m.casa.porta = 0;
                m.casa.estimado = false;
            }
        } else if (!hop.is_zero()) {
            m.casa.reset(hop);
        }
    }

    // The target is set only while there is none, so the periodic refresh doesn't wipe the samples
    // or undo a change to kGoogleDns.
    if (!m.internet.tem_alvo) m.internet.reset(r.fallback ? kGoogleDns : kCloudflareDns);

    if (!m.pid) return;
    std::optional<ServidorJogo> servidor;
    if (auto tabela = ler_tabela_tcp(m.sondas.tabela_tcp)) {
        servidor = escolher_servidor(pares_estabelecidos(*tabela, *m.pid));
    }
    m.jogo_sem_tcp = !servidor;
    if (!servidor) {
        if (m.jogo.tem_alvo) {
            m.jogo.reset(std::nullopt);
        } else {
            m.jogo.porta = 0;
            m.jogo.estimado = false;
        }
    } else if (m.jogo.tem_alvo && m.jogo.alvo == servidor->ip) {
        m.jogo.porta = servidor->porta;
        m.jogo.estimado = servidor->estimado;
    } else {
        m.jogo.reset(servidor->ip);
        m.jogo.porta = servidor->porta;
        m.jogo.estimado = servidor->estimado;
    }
}

// The TCP probe of the game segment when due; the lock is let go during the connect.
void sonda_tcp(NetworkMonitor& m, std::unique_lock<std::mutex>& lk) {
    Segmento& j = m.jogo;
    const auto agora = clk::mono();
    if (j.ultimo_tcp && agora - *j.ultimo_tcp < kIntervaloTcp) return;
    j.ultimo_tcp = agora;
    // Copied before the unlock, since a status request may reset the segment during the connect.
    const Ipv4 alvo = j.alvo;
    const uint16_t porta = j.porta;
    lk.unlock();
    const auto inicio = clk::mono();
    auto c = m.sondas.conectar(alvo, porta, kLimiteTcp);
    const auto passado = clk::mono() - inicio;
    Amostra a;
    // A refused connection also made the round trip, so its time counts; any other failure leaves
    // the sample empty, which is a loss.
    if (c || c.error().code == net::net_error::conn_refused) a = ms_inteiros(passado);
    lk.lock();
    // The sample is dropped if the target changed while the lock was free, so one server's time
    // doesn't land in another's history.
    if (j.tem_alvo && j.alvo == alvo) j.amostras.push(a);
}

void passar_para_tcp(Segmento& j) {
    j.via_tcp = true;
    j.amostras.clear();
}

// Recording one round's echoes (lock held in lk).
void registrar(NetworkMonitor& m, RedeRodada& r, const std::array<Amostra, 3>& eco, std::unique_lock<std::mutex>& lk) {
    if (m.casa.tem_alvo) m.casa.amostras.push(eco[0]);
    if (m.internet.tem_alvo) {
        m.internet.amostras.push(eco[1]);
        if (!r.fallback) {
            const size_t n = m.internet.amostras.size();
            const size_t perdidas = m.internet.amostras.perdidas();
            // Five or more samples all lost, or half of at least ten, bring the switch: 5 lost of
            // 9 is not enough, 5 of 10 is.
            if ((n >= 5 && perdidas == n) || (n >= 10 && perdidas * 2 >= n)) {
                r.fallback = true;
                // A new thread starts with a fresh RedeRodada but the target of the last run,
                // which may already be kGoogleDns; its samples are then kept.
                if (m.internet.alvo == kGoogleDns) {
                    m.internet.porta = 0;
                    m.internet.estimado = false;
                } else {
                    m.internet.reset(kGoogleDns);
                }
            }
        }
    }
    Segmento& j = m.jogo;
    if (!j.tem_alvo) return;
    if (!j.via_tcp) {
        if (!eco[2]) {
            ++j.perdidas;
            // Three losses without a single answer move the game to TCP, as does half of ten or
            // more stored samples lost. The loss that tips it isn't stored, the list is emptied
            // and the first connect follows in the same round; only a reset brings echoes back.
            if (j.perdidas >= 3 && !j.amostras.algum_respondido()) {
                passar_para_tcp(j);
            } else if (j.amostras.size() >= 10 && j.amostras.perdidas() * 2 >= j.amostras.size()) {
                passar_para_tcp(j);
            } else {
                j.amostras.push(std::nullopt);
                return;
            }
        } else {
            j.amostras.push(eco[2]);
            return;
        }
    }
    sonda_tcp(m, lk);
}

void pausa_ate(NetworkMonitor& m, clk::MonoTime fim) {
    while (!m.parar) {
        const auto agora = clk::mono();
        if (agora >= fim) return;
        clk::sleep_for(std::min<clk::MonoTime::duration>(fim - agora, 50ms));
    }
}

}  // namespace

std::span<const uint8_t> carga_do_eco() { return kCargaEco; }

Amostra amostra_do_eco(const netinfo::EchoReply& r) {
    if (!r.returned || r.status != 0) return std::nullopt;
    return std::max<uint32_t>(r.rtt_ms, 1);
}

Amostra icmp_ping(Ipv4 alvo) {
    auto h = netinfo::Icmp::open();
    if (!h) return std::nullopt;
    return amostra_do_eco(h->echo(alvo, kCargaEco, kLimiteEco));
}

RedeSondas sondas_do_sistema() {
    RedeSondas s;
    s.icmp_disponivel = [] { return static_cast<bool>(netinfo::Icmp::open()); };
    s.ping = icmp_ping;
    s.rota = netinfo::best_route;
    s.tipo_interface = netinfo::interface_type;
    s.tabela_tcp = netinfo::tcp_table;
    s.conectar = [](Ipv4 a, uint16_t p, std::chrono::milliseconds limite) -> OsResult<void> {
        auto c = net::connect_ipv4(a, p, limite);
        if (!c) return err(c.error());
        return {};
    };
    return s;
}

void Segmento::reset(std::optional<Ipv4> novo_alvo) {
    amostras.clear();
    ultimo_tcp.reset();
    perdidas = 0;
    porta = 0;
    estimado = false;
    via_tcp = false;
    tem_alvo = novo_alvo.has_value();
    alvo = novo_alvo.value_or(Ipv4{});
}

// The thread works on this object by reference, so it must be joined before the members go.
NetworkMonitor::~NetworkMonitor() { rede_monitor_encerrar(*this); }

// Takes no lock itself: the caller must hold m.m, as rede_monitor_status does.
RedeStatus rede_status_de(const NetworkMonitor& m) {
    auto seg = [](const Segmento& s) -> std::optional<RedeSegmento> {
        if (!s.tem_alvo) return std::nullopt;
        return RedeSegmento{rede_estatisticas(s.amostras), s.alvo.text(), s.via_tcp, s.estimado};
    };
    RedeStatus st;
    st.casa = seg(m.casa);
    st.internet = seg(m.internet);
    st.jogo = seg(m.jogo);
    Veredito v = rede_veredito(st.casa, st.internet, st.jogo, m.wifi);
    st.nivel = std::move(v.nivel);
    st.frase = std::move(v.frase);
    st.historico = m.jogo.tem_alvo ? m.jogo.amostras.copia() : m.internet.amostras.copia();
    st.jogo_sem_tcp = m.jogo_sem_tcp;
    st.wifi = m.wifi;
    return st;
}

RedeStatus rede_monitor_status(NetworkMonitor& m) {
    if (!m.rodando.exchange(true)) {
        std::lock_guard g(m.hilo_m);
        if (m.hilo.joinable()) m.hilo.join();  // the last one has ended: it cleared the flag
        try {
            m.hilo = std::thread([&m] {
                thread::set_current_name(kRedeThreadName);
                rede_monitor_loop(m);
            });
        } catch (const std::system_error&) {
            // Lowering the flag lets the next request try again; this one still gets the figures
            // at hand.
            m.rodando = false;
        }
    }
    std::lock_guard lk(m.m);
    return rede_status_de(m);
}

RedeStatus rede_monitor_consultar(NetworkMonitor& m, std::optional<uint32_t> pid) {
    {
        std::lock_guard lk(m.m);
        if (pid != m.pid) {
            m.pid = pid;
            m.jogo.reset(std::nullopt);
            m.jogo_sem_tcp = false;
        }
        // Has to be set before the thread starts: without a recent request the first round would
        // end it.
        m.ultimo_pedido = clk::mono();
    }
    return rede_monitor_status(m);
}

bool rede_monitor_inicio(NetworkMonitor& m) {
    if (!m.sondas.icmp_disponivel()) return false;
    std::lock_guard lk(m.m);
    // Samples from an earlier run are dropped, as time has passed in between, but the targets and
    // the choice of TCP stay.
    for (Segmento* s : {&m.casa, &m.internet, &m.jogo}) {
        s->amostras.clear();
        s->perdidas = 0;
    }
    return true;
}

bool rede_monitor_rodada(NetworkMonitor& m, RedeRodada& r) {
    std::unique_lock lk(m.m);
    const auto t0 = clk::mono();
    if (!m.ultimo_pedido || t0 - *m.ultimo_pedido > kPedidoValido) return false;
    if (!r.ultima_atualizacao || t0 - *r.ultima_atualizacao > kAtualizarAlvos) {
        atualizar_alvos(m, r);
        r.ultima_atualizacao = t0;
    }
    // The targets are copied so the echoes can run unlocked and a status request needn't wait for
    // them.
    const std::array<std::optional<Ipv4>, 3> alvos{
        m.casa.tem_alvo ? std::optional<Ipv4>(m.casa.alvo) : std::nullopt,
        m.internet.tem_alvo ? std::optional<Ipv4>(m.internet.alvo) : std::nullopt,
        m.jogo.tem_alvo ? std::optional<Ipv4>(m.jogo.alvo) : std::nullopt};
    lk.unlock();

    // The three echoes at once, each on a short-lived thread of its own.
    std::array<Amostra, 3> eco{};
    std::array<std::thread, 3> ecos;
    for (size_t i = 0; i < 3; ++i) {
        if (!alvos[i]) continue;
        try {
            // Each thread writes only its own element of eco, and the joins below come before eco
            // is read or leaves scope.
            ecos[i] = std::thread([&m, &eco, &alvos, i] { eco[i] = m.sondas.ping(*alvos[i]); });
        } catch (const std::system_error&) {
            eco[i] = m.sondas.ping(*alvos[i]);
        }
    }
    for (auto& t : ecos) {
        if (t.joinable()) t.join();
    }

    lk.lock();
    registrar(m, r, eco, lk);
    return true;
}

void rede_monitor_loop(NetworkMonitor& m) {
    if (rede_monitor_inicio(m)) {
        RedeRodada r;
        while (!m.parar) {
            const auto t0 = clk::mono();
            if (!rede_monitor_rodada(m, r)) break;
            // Counted from the start of the round: one that took 300 ms is followed by 700 ms of
            // waiting, one longer than 1 s by none.
            pausa_ate(m, t0 + 1s);
        }
    }
    // Last step of the thread: once this is false another request may join it and start a new one.
    m.rodando = false;
}

void rede_monitor_encerrar(NetworkMonitor& m) {
    m.parar = true;
    // The loop doesn't take hilo_m, so joining with it held can't deadlock.
    std::lock_guard g(m.hilo_m);
    if (m.hilo.joinable()) m.hilo.join();
}

}  // namespace zt::quick_tools
