#include "app/panel/server.h"

#include <algorithm>

#include "agent/base/access_code.h"
#include "agent/panel/network.h"
#include "host/http.h"
#include "platform/thread.h"

namespace zt::panel {

namespace {

std::atomic<int> g_em_curso{0};

}  // namespace

bool Bloqueio::bloqueado(uint64_t par, clk::MonoTime agora) {
    std::lock_guard l(m_);
    auto it = pares_.find(par);
    if (it == pares_.end()) {
        // A peer the table has no room for is shut out until a window ends: were an entry to give
        // way, a device going round more addresses than the table holds would never be shut out.
        if (pares_.size() < kPares) return false;
        vencidos(agora);
        return pares_.size() >= kPares;
    }
    if (it->second.inicio && agora - *it->second.inicio > kJanelaBloqueio) {
        pares_.erase(it);
        return false;
    }
    return it->second.falhas >= kFalhasBloqueio;
}

void Bloqueio::falhou(uint64_t par, clk::MonoTime agora) {
    std::lock_guard l(m_);
    if (!pares_.contains(par) && pares_.size() >= kPares) {
        vencidos(agora);
        if (pares_.size() >= kPares) return;  // no room: the peer is shut out anyway
    }
    Estado& e = pares_[par];
    ++e.falhas;
    if (!e.inicio) e.inicio = agora;
}

void Bloqueio::vencidos(clk::MonoTime agora) {
    std::erase_if(pares_, [&](const auto& e) { return !e.second.inicio || agora - *e.second.inicio > kJanelaBloqueio; });
}

void Bloqueio::limpar() {
    std::lock_guard l(m_);
    pares_.clear();
}

Bloqueio& bloqueio_do_painel() {
    static Bloqueio b;
    return b;
}

uint64_t chave_do_par(const net::Peer& p) { return (static_cast<uint64_t>(p.family) << 32) | p.ipv4; }

bool codigo_confere(std::string_view query, std::string_view codigo) {
    bool ok = false;
    while (true) {
        const size_t amp = query.find('&');
        const std::string_view parte = query.substr(0, amp);
        if (parte.size() == codigo.size() + 2 && parte.starts_with("c=") && igual_tempo_constante(parte.substr(2), codigo))
            ok = true;
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return ok;
}

std::string painel_resposta(std::string_view status, std::string_view tipo, std::string_view corpo) {
    std::string out;
    out.reserve(256 + corpo.size());
    out += "HTTP/1.1 ";
    out += status;
    out += "\r\nContent-Type: ";
    out += tipo;
    out += "\r\nContent-Length: ";
    out += std::to_string(corpo.size());
    out += "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n"
           "Connection: close\r\n\r\n";
    out += corpo;
    return out;
}

struct PainelServidor::Comum {
    net::Listener listener;
    std::string codigo;
    Dados dados;
    std::atomic<bool> parar{false};
    explicit Comum(net::Listener l) : listener(std::move(l)) {}
};

namespace {

constexpr std::string_view kTexto = "text/plain; charset=utf-8";
// Where the window shows the panel's address and QR code.
constexpr std::string_view kSemCodigo = "Abra pelo QR code mostrado no Zantor (Monitor ao vivo › Painel no celular).";

// One request: read with the host's bounded reader (one request, nothing kept open), gate on
// the lock-out, check the code, answer, close.
void atender(net::Stream conn, net::Peer par, std::string codigo, PainelServidor::Dados dados) {
    http::Limits lim;
    lim.request_line = kPedidoMax;
    lim.header_bytes = kPedidoMax;
    lim.header_count = 64;
    lim.read_body = false;  // the answer never depends on a body: a POST gets "só leitura" whatever it carries
    lim.idle = kPrazoPedido;
    lim.request = kPrazoPedido;
    lim.write = kPrazoPedido;
    http::RequestReader reader(conn, lim);
    auto req = reader.next();
    const uint64_t chave = chave_do_par(par);
    Bloqueio& b = bloqueio_do_painel();
    if (!req && req.error().status == 0) return;  // sent nothing: not a failed code
    if (b.bloqueado(chave, clk::mono())) return;  // shut out: no answer at all
    std::string resposta;
    if (!req) {
        const int st = req.error().status;
        resposta = painel_resposta(std::to_string(st) + " " + std::string(http::reason_phrase(st)), kTexto, "pedido inválido");
    } else {
        const bool ok = codigo_confere(req->query, codigo);
        if (!ok) b.falhou(chave, clk::mono());
        if (req->method != "GET") resposta = painel_resposta("405 Method Not Allowed", kTexto, "só leitura");
        else if (!ok)
            resposta = painel_resposta("403 Forbidden", kTexto, kSemCodigo);
        else if (req->path == "/") resposta = painel_resposta("200 OK", "text/html; charset=utf-8", painel_pagina());
        else if (req->path == "/dados")
            resposta = painel_resposta("200 OK", "application/json; charset=utf-8", dados ? dados() : std::string("{}"));
        else resposta = painel_resposta("404 Not Found", kTexto, "não existe");
    }
    (void)conn.write_all(resposta, kPrazoPedido);
    conn.end_sending();
    if (!req || req->header("content-length") || req->header("transfer-encoding")) {
        // What the peer still sends (a body, the rest of a refused request) is read and dropped
        // for a moment (at most 256 KiB), so that closing does not reset the connection before the
        // answer reached it.
        char buf[4096];
        size_t total = 0;
        const auto ate = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (total < (256u << 10) && std::chrono::steady_clock::now() < ate) {
            auto n = conn.read(buf, sizeof buf, std::chrono::milliseconds(100));
            if (!n || *n == 0) break;
            total += *n;
        }
    }
}

}  // namespace

int PainelServidor::em_curso() { return g_em_curso.load(); }

std::unique_ptr<PainelServidor> PainelServidor::iniciar(net::Listener listener, std::string codigo, Dados dados) {
    std::unique_ptr<PainelServidor> s(new PainelServidor());
    s->porta_ = listener.port();
    s->comum_ = std::make_shared<Comum>(std::move(listener));
    s->comum_->codigo = std::move(codigo);
    s->comum_->dados = std::move(dados);
    s->aceitador_ = std::thread([c = s->comum_] {
        thread::set_current_name("zantor-painel");
        while (!c->parar) {
            net::Peer par;
            auto conn = c->listener.accept(par);
            if (!conn) {
                if (c->parar || conn.error().code == net::net_error::interrupted) break;
                clk::sleep_for(std::chrono::milliseconds(150));
                continue;
            }
            if (par.family != 4 && par.family != 6) continue;  // closed as it goes out of scope
            if (!peer_permitido(par)) continue;
            if (g_em_curso.fetch_add(1) >= kMaxPedidos) {
                g_em_curso.fetch_sub(1);
                continue;
            }
            try {
                std::thread([conn = std::move(*conn), par, codigo = c->codigo, dados = c->dados]() mutable {
                    thread::set_current_name("zantor-painel-req");
                    try {
                        atender(std::move(conn), par, std::move(codigo), std::move(dados));
                    } catch (...) {
                    }
                    g_em_curso.fetch_sub(1);
                }).detach();
            } catch (...) {
                g_em_curso.fetch_sub(1);
            }
        }
    });
    return s;
}

void PainelServidor::parar() {
    if (!comum_) return;
    comum_->parar = true;
    comum_->listener.interrupt();
    if (aceitador_.joinable()) aceitador_.join();
}

PainelServidor::~PainelServidor() { parar(); }

}  // namespace zt::panel
