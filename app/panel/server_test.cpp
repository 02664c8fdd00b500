/*
 * Exercises the phone panel at three levels: the code comparison on plain strings, the lock-out
 * table on times passed in by hand, and a running server reached over loopback with curl, Python's
 * http.client and raw connections. The lock-out table and the count of request threads belong to
 * the whole process, so the server fixture empties the table first and the tests compare the count
 * with a value taken beforehand. Waits for threads use real time, while lock-out windows are moved
 * with a fake clock.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "agent/base/access_code.h"
#include "agent/panel/network.h"
#include "app/panel/server.h"
#include "common/json.h"
#include "platform/clock.h"
#include "tests/support/run_shell.h"
#include "tests/support/small_stack.h"

namespace zt::panel {
namespace {

using json::Json;

using testing::run_shell;

// The body of a 403, the same whether the code is absent or wrong, so the answer does not tell the
// two apart.
const std::string kSemCodigo = "Abra pelo QR code mostrado no Zantor (Monitor ao vivo › Painel no celular).";


// The comparison is literal: case counts, "%41" is not decoded to "A", and the name must be
// exactly "c". Empty parts between '&' are passed over.
TEST(PainelCodigo, Confere) {
    const std::pair<const char*, bool> cases[] = {
        {"c=ABCDEFGH", true},  {"x=1&c=ABCDEFGH", true}, {"c=ABCDEFGH&y=2", true}, {"c=abcdefgh", false},
        {"c=ABCDEFG", false},  {"c=ABCDEFGHI", false},   {"", false},               {"C=ABCDEFGH", false},
        {"c=%41BCDEFGH", false}, {"cc=ABCDEFGH", false}, {"&&c=ABCDEFGH&&", true},  {"c=", false},
    };
    for (const auto& [q, ok] : cases) EXPECT_EQ(codigo_confere(q, "ABCDEFGH"), ok) << q;
    // About a million empty parts come before the code, so the whole query must be walked. On a
    // small stack, a split that recursed once per part would overflow.
    testing::run_on_small_stack([] {
        std::string hostil(1 << 20, '&');
        hostil += "c=ABCDEFGH";
        EXPECT_TRUE(codigo_confere(hostil, "ABCDEFGH"));
    });
}

TEST(PainelBloqueio, PorParEJanela) {
    Bloqueio b;
    clk::MonoTime t0{};
    // Failures at seconds 0 to 29 make 30, one short of the limit; the one at second 30 is the
    // 31st.
    for (int i = 0; i < 30; ++i) b.falhou(1, t0 + std::chrono::seconds(i));
    EXPECT_FALSE(b.bloqueado(1, t0 + std::chrono::seconds(30)));
    b.falhou(1, t0 + std::chrono::seconds(30));
    EXPECT_TRUE(b.bloqueado(1, t0 + std::chrono::seconds(31)));
    EXPECT_FALSE(b.bloqueado(2, t0 + std::chrono::seconds(31)));  // another device is not shut out
    // The window counts from the first failure at t0, not from the last at 30 s. Exactly 60 s is
    // still inside it, and one millisecond more is outside.
    EXPECT_TRUE(b.bloqueado(1, t0 + std::chrono::seconds(60)));
    EXPECT_FALSE(b.bloqueado(1, t0 + std::chrono::seconds(60) + std::chrono::milliseconds(1)));
    // Windows that ended make room in a full table.
    for (uint64_t p = 100; p < 100 + Bloqueio::kPares + 5; ++p) b.falhou(p, t0 + std::chrono::seconds(100 + p));
    // The 1029 peers before this failed one second apart, from 200 s to 1228 s, so all their
    // windows have ended by 2000 s. Peer 7 can be counted only if their places were given up.
    for (int i = 0; i < 31; ++i) b.falhou(7, t0 + std::chrono::seconds(2000));
    EXPECT_TRUE(b.bloqueado(7, t0 + std::chrono::seconds(2001)));
}

// A device going round more addresses than the table holds: no open window gives way, so the
// device shut out stays shut out for its minute, and once the table is full of open windows every
// address it does not hold is shut out too, until windows end.
TEST(PainelBloqueio, UmaJanelaAbertaNuncaDaLugar) {
    Bloqueio b;
    const clk::MonoTime t0{};
    for (int i = 0; i < 31; ++i) b.falhou(1, t0);
    size_t respondidos = 0;
    for (uint64_t p = 1000; p < 3200; ++p) {
        // The last address comes at 21.99 s, so no window ends during the loop and places are only
        // ever taken.
        const auto t = t0 + std::chrono::milliseconds(10 * (p - 1000));  // 2200 addresses in 22 s
        // Only a peer that is let through records a failure, so the number answered equals the
        // number of places taken.
        if (b.bloqueado(p, t)) continue;
        ++respondidos;
        b.falhou(p, t);
    }
    // Peer 1 already holds one of the 1024 places, which leaves 1023.
    EXPECT_EQ(respondidos, Bloqueio::kPares - 1);
    EXPECT_TRUE(b.bloqueado(1, t0 + std::chrono::seconds(59)));
    // The tracked windows opened between 0 and 10.22 s, so at 59 s each is still open and an
    // unknown address finds no room.
    EXPECT_TRUE(b.bloqueado(5000, t0 + std::chrono::seconds(59)));
    EXPECT_FALSE(b.bloqueado(1000, t0 + std::chrono::seconds(59))) << "one failure is not a lock-out";
    // The minute of peer 1 ends: its place is free for another address.
    EXPECT_FALSE(b.bloqueado(1, t0 + std::chrono::seconds(61)));
    // By 61 s the windows of addresses 1000 to 1099, opened before second 1, have ended too.
    EXPECT_FALSE(b.bloqueado(5000, t0 + std::chrono::seconds(61)));
}

// A panel server on a loopback port with a fixed code and data.
struct Servidor {
    // Held by pointer so that a test can destroy the server before the fixture ends.
    std::unique_ptr<PainelServidor> s;
    std::string codigo = "K7M2P9QX";
    explicit Servidor(std::string dados = R"({"cpu":12.0})") {
        // Every test connects from the same loopback address, so failures left by an earlier test
        // would count against this one.
        bloqueio_do_painel().limpar();
        // Port 0 lets the system pick a free port; base() reads the real one back from the server.
        auto l = net::Listener::lan(0);
        EXPECT_TRUE(l);
        // The text is captured by value because the callback runs after the constructor's
        // parameter is gone.
        s = PainelServidor::iniciar(std::move(*l), codigo, [dados] { return dados; });
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(s->porta()); }
    // The answer comes back with its headers (-i), which status() and corpo() take apart. The URL
    // is in single quotes so the shell leaves '&' and '?' alone; extra is unquoted so it can carry
    // several options.
    std::string get(const std::string& path, const std::string& extra = "") const {
        return run_shell("curl -s -i --max-time 5 " + extra + " '" + base() + path + "'").first;
    }
};

// The body starts after the first blank line, four characters past its start. An answer without
// one, such as an empty reply, gives an empty body.
std::string corpo(const std::string& resposta) {
    const size_t at = resposta.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : resposta.substr(at + 4);
}

// With no line end, find gives npos and the whole text is returned, so an empty reply gives an
// empty status.
std::string status(const std::string& resposta) { return resposta.substr(0, resposta.find("\r\n")); }

TEST(PainelServidor, RotasComCurl) {
    Servidor sv;
    const std::string c = "?c=" + sv.codigo;
    std::string r = sv.get("/" + c);
    EXPECT_EQ(status(r), "HTTP/1.1 200 OK");
    EXPECT_EQ(corpo(r), std::string(painel_pagina()));
    EXPECT_NE(corpo(r).find("<title>Zantor · Painel</title>"), std::string::npos);
    r = sv.get("/dados" + c);
    EXPECT_EQ(status(r), "HTTP/1.1 200 OK");
    EXPECT_EQ(corpo(r), R"({"cpu":12.0})");
    EXPECT_NE(r.find("Content-Type: application/json; charset=utf-8\r\n"), std::string::npos);
    r = sv.get("/dados?x=1&c=" + sv.codigo);
    EXPECT_EQ(status(r), "HTTP/1.1 200 OK");

    struct Case {
        std::string path, extra, status, body;
    };
    // The code is checked before the path: "/x" gives 403 without it and 404 with it. The POST
    // announcing 99999999999 bytes sends none of them, so its 405 must come without waiting for a
    // body.
    const Case cases[] = {
        {"/dados", "", "HTTP/1.1 403 Forbidden", kSemCodigo},
        {"/favicon.ico", "", "HTTP/1.1 403 Forbidden", kSemCodigo},
        {"/dados?c=K7M2P9QY", "", "HTTP/1.1 403 Forbidden", kSemCodigo},
        {"/dados" + c, "-X POST", "HTTP/1.1 405 Method Not Allowed", "só leitura"},
        {"/dados" + c, "-d x=1", "HTTP/1.1 405 Method Not Allowed", "só leitura"},
        {"/dados" + c, "-X PUT -H 'Transfer-Encoding: chunked' -d x=1", "HTTP/1.1 405 Method Not Allowed", "só leitura"},
        {"/dados" + c, "-H 'Content-Length: 99999999999' -X POST", "HTTP/1.1 405 Method Not Allowed", "só leitura"},
        {"/x" + c, "", "HTTP/1.1 404 Not Found", "não existe"},
        {"/x", "", "HTTP/1.1 403 Forbidden", kSemCodigo},
    };
    for (const auto& k : cases) {
        r = sv.get(k.path, k.extra);
        EXPECT_EQ(status(r), k.status) << k.path;
        EXPECT_EQ(corpo(r), k.body) << k.path;
    }
}

TEST(PainelServidor, CabecalhosExatosComHttpClient) {
    Servidor sv;
    const std::string script =
        "import http.client,sys\n"
        "c=http.client.HTTPConnection('127.0.0.1'," + std::to_string(sv.s->porta()) + ",timeout=5)\n"
        "c.request('GET','/dados?c=" + sv.codigo + "')\n"
        "r=c.getresponse()\n"
        "print(r.status,r.reason)\n"
        "for k,v in r.getheaders(): print(k+': '+v)\n"
        "print(r.read().decode())\n";
    // The quoted 'PY' keeps the shell from expanding anything in the script, and the surrounding
    // double quotes hand it to Python as one argument.
    auto [out, rc] = run_shell("/usr/bin/python3 -c \"$(cat <<'PY'\n" + script + "PY\n)\"");
    ASSERT_EQ(rc, 0) << out;
    // The whole output is compared, so an added, missing or reordered header fails the test.
    // Content-Length is 12, the bytes of {"cpu":12.0}.
    EXPECT_EQ(out,
              "200 OK\n"
              "Content-Type: application/json; charset=utf-8\n"
              "Content-Length: 12\n"
              "Cache-Control: no-store\n"
              "X-Content-Type-Options: nosniff\n"
              "Referrer-Policy: no-referrer\n"
              "Connection: close\n"
              "{\"cpu\":12.0}\n");
}

TEST(PainelServidor, BloqueioNoRelogioVirtual) {
    // Declared before the server so that the fake clock is in place when it starts and outlives
    // it.
    clk::FakeClock clock;
    clk::ScopedClock use(clock);
    Servidor sv;
    // A connection that sends nothing is not a failed code. Each is seen to its end (the server
    // closes it), and the server's request places are free again before any code is tried.
    const int antes = PainelServidor::em_curso();
    // Forty is more than the 31 allowed, so if silent connections counted as failures the first
    // code below would already go unanswered.
    for (int i = 0; i < 40; ++i) {
        auto s = net::connect_loopback(sv.s->porta(), std::chrono::seconds(2));
        ASSERT_TRUE(s);
        s->end_sending();
        char c;
        auto n = s->read(&c, 1, std::chrono::seconds(30));
        ASSERT_TRUE(n && *n == 0u) << i;
    }
    // Waits up to 30 s of real time. With the eight places still taken, a request would be closed
    // unanswered and look like a lock-out.
    for (int i = 0; i < 3000 && PainelServidor::em_curso() > antes; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(PainelServidor::em_curso(), antes);
    // The 31st wrong code still gets its 403; the lock-out shows from the next request on.
    for (int i = 0; i < 31; ++i) EXPECT_EQ(status(sv.get("/dados?c=ERRADO")), "HTTP/1.1 403 Forbidden") << i;
    auto [vazio, rc] = run_shell("curl -s -i --max-time 5 '" + sv.base() + "/dados?c=" + sv.codigo + "'");
    EXPECT_EQ(vazio, "");
    EXPECT_EQ(rc, 52);  // empty reply: closed unanswered
    // At exactly 60 s the window is still open, and the right code does not lift it.
    clock.advance(std::chrono::seconds(60));
    EXPECT_EQ(sv.get("/dados?c=" + sv.codigo), "");
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(status(sv.get("/dados?c=" + sv.codigo)), "HTTP/1.1 200 OK");
}

TEST(PainelServidor, NonaConexaoFechadaSemResposta) {
    Servidor sv;
    const int antes = PainelServidor::em_curso();
    std::vector<net::Stream> ocupadas;
    for (int i = 0; i < kMaxPedidos; ++i) {
        auto s = net::connect_loopback(sv.s->porta(), std::chrono::seconds(2));
        ASSERT_TRUE(s);
        // The request line never ends, so each connection holds its request thread waiting for the
        // rest.
        ASSERT_TRUE(s->write_all("GET /dados?c=", std::chrono::seconds(2)));  // a request cut short
        ocupadas.push_back(std::move(*s));
    }
    // Connecting returns before the server has started the request's thread, so the count is
    // polled for up to a second.
    for (int i = 0; i < 200 && PainelServidor::em_curso() < antes + kMaxPedidos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(PainelServidor::em_curso(), antes + kMaxPedidos);
    // The code is right, so only the lack of a free place can explain the missing answer.
    auto [nona, rc] = run_shell("curl -s -i --max-time 5 '" + sv.base() + "/dados?c=" + sv.codigo + "'");
    EXPECT_EQ(nona, "");
    // The exact exit code is left open, since the close may reach curl as an empty reply or as a
    // reset.
    EXPECT_NE(rc, 0);
    // Closing the clients must give the places back, which the last request proves.
    ocupadas.clear();
    for (int i = 0; i < 400 && PainelServidor::em_curso() > antes; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(status(sv.get("/dados?c=" + sv.codigo)), "HTTP/1.1 200 OK");
}

TEST(PainelServidor, PedidoHostilTemLimite) {
    Servidor sv;
    auto s = net::connect_loopback(sv.s->porta(), std::chrono::seconds(2));
    ASSERT_TRUE(s);
    // The code is valid and comes first, followed by 204800 bytes of filler against a limit of
    // 2048. The write may fail because the server can answer and close before taking it all.
    const std::string enorme = "GET /dados?c=" + sv.codigo + "&" + std::string(200 << 10, 'a') + " HTTP/1.1\r\n\r\n";
    (void)s->write_all(enorme, std::chrono::seconds(5));
    std::string got;
    char buf[4096];
    while (true) {
        auto n = s->read(buf, sizeof buf, std::chrono::seconds(5));
        // A read error ends the loop like a normal close, and what arrived before it is still
        // checked.
        if (!n || *n == 0) break;
        got.append(buf, *n);
    }
    EXPECT_TRUE(got.starts_with("HTTP/1.1 414") || got.starts_with("HTTP/1.1 431")) << got.substr(0, 80);
    // A valid code must not bring out the figures when the request is too long.
    EXPECT_EQ(got.find("\"cpu\""), std::string::npos);
    EXPECT_NE(got.find("Connection: close\r\n"), std::string::npos);
}

TEST(PainelServidor, PararFechaAPorta) {
    Servidor sv;
    // Read now, because the server is gone after the reset.
    const uint16_t porta = sv.s->porta();
    sv.s.reset();
    auto s = net::connect_loopback(porta, std::chrono::seconds(1));
    EXPECT_FALSE(s);
}

}  // namespace
}  // namespace zt::panel
