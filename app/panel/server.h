// The phone panel's HTTP server: one accepting thread ("zantor-painel") and one short-lived
// thread per request ("zantor-painel-req", at most 8 at a time). Read-only; only private peers;
// the access code in the query parameter "c" of every request, compared in constant time;
// guessing is shut out per peer address after 31 failed codes within a minute.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "platform/clock.h"
#include "platform/net.h"

namespace zt::panel {

inline constexpr int kMaxPedidos = 8;
inline constexpr uint32_t kFalhasBloqueio = 31;
inline constexpr auto kJanelaBloqueio = std::chrono::seconds(60);
inline constexpr size_t kPedidoMax = 2048;
inline constexpr auto kPrazoPedido = std::chrono::milliseconds(3000);

// Failed codes per peer address, kept for the life of the process (also across switching the
// panel off and on). A window opens at a peer's first failure and is cleared by the first request
// after it is more than 60 s old. At most kPares peers are tracked and no open window gives way:
// while the table is full of open windows, a peer it does not hold is shut out.
class Bloqueio {
public:
    static constexpr size_t kPares = 1024;
    // Whether the peer is shut out now (31 failures or more in its open window, or no room for it).
    bool bloqueado(uint64_t par, clk::MonoTime agora);
    void falhou(uint64_t par, clk::MonoTime agora);
    void limpar();

private:
    void vencidos(clk::MonoTime agora);  // drops the windows that ended; under m_
    struct Estado {
        uint32_t falhas = 0;
        std::optional<clk::MonoTime> inicio;
    };
    std::mutex m_;
    std::unordered_map<uint64_t, Estado> pares_;
};

Bloqueio& bloqueio_do_painel();
// The key of a peer for the lock-out.
uint64_t chave_do_par(const net::Peer& p);

// Whether one part of the query (split on '&') is exactly "c=" and the code.
bool codigo_confere(std::string_view query, std::string_view codigo);

// The page at "/".
std::string_view painel_pagina();

// One answer as sent: status line, the fixed headers and the body.
std::string painel_resposta(std::string_view status, std::string_view tipo, std::string_view corpo);

class PainelServidor {
public:
    using Dados = std::function<std::string()>;
    // Starts the accepting thread over the listener.
    static std::unique_ptr<PainelServidor> iniciar(net::Listener listener, std::string codigo, Dados dados);
    ~PainelServidor();  // stops and joins the accepting thread; requests in flight finish alone
    void parar();
    uint16_t porta() const { return porta_; }
    // Request threads running now, in every panel of the process.
    static int em_curso();

private:
    PainelServidor() = default;
    struct Comum;
    std::shared_ptr<Comum> comum_;
    std::thread aceitador_;
    uint16_t porta_ = 0;
};

}  // namespace zt::panel
