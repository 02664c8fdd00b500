// WinHTTP: refusals before any request, and a connection nobody accepts.
#include "platform/https.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zt::https
