// WinHTTP: refusals before any request, and a connection nobody accepts.
#include "platform/https.h"

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/net.h"

namespace zt::https {
namespace {

TEST(WinHttps, OnlyHttpsIsRequested) {
    auto plain = url::parse("http://127.0.0.1:9/latest.json");
    ASSERT_TRUE(plain);
    auto r = get(*plain, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "o endereço precisa usar HTTPS: http://127.0.0.1:9/latest.json");
}

TEST(WinHttps, AClosedPortFailsWithAConnectionError) {
    uint16_t port = 0;
    {
        auto l = net::Listener::loopback(0);
        ASSERT_TRUE(l);
        port = l->port();
    }
    auto u = url::parse("https://127.0.0.1:" + std::to_string(port) + "/latest.json");
    ASSERT_TRUE(u);
    Limits limits;
    limits.total = std::chrono::seconds(10);
    auto r = get(*u, limits);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("não consegui conectar a 127.0.0.1: ", 0), 0u) << r.error();
}

// scripts/wine-tests.sh starts an HTTPS server (openssl s_server) whose certificate comes from an
// authority made for the run, which no certificate store holds: the handshake happens and the
// certificate is refused.
TEST(WinHttps, AServerTheCertificateStoreDoesNotTrustIsRefused) {
    auto port = env::get("ZT_TESTE_HTTPS_PORTA");
    if (!port) GTEST_SKIP() << "sem servidor HTTPS de teste";
    auto address = url::parse("https://127.0.0.1:" + *port + "/latest.json");
    ASSERT_TRUE(address);
    auto r = get(*address, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("falha na conexão segura com 127.0.0.1: ", 0), 0u) << r.error();
}

}  // namespace
}  // namespace zt::https
