// The window host on this machine's loopback: built for both machines (under Wine, Winsock).
#include <gtest/gtest.h>

#include "host/test_http_client.h"
#include "host/web_host.h"

namespace zt::host {
namespace {

TEST(Loopback, TheHostAnswersThePageAndItsCommandsOnLoopback) {
    WebHostOptions o;
    o.on_command = [](Invocation inv) {
        inv.resolver.resolve(Reply::value(json::Json{{"name", inv.command}, {"args", inv.args}}));
    };
    WebHost host(o);
    ASSERT_TRUE(host.start());
    ASSERT_NE(host.port(), 0);

    testing::RawResponse page = testing::request(host.port(), "GET", "/", {{"Accept-Encoding", "gzip"}});
    EXPECT_EQ(page.status, 200);
    ASSERT_TRUE(page.header("content-encoding"));
    EXPECT_EQ(*page.header("content-encoding"), "gzip");
    testing::RawResponse plain = testing::request(host.port(), "GET", "/");
    EXPECT_EQ(plain.status, 200);
    EXPECT_FALSE(plain.header("content-encoding"));
    EXPECT_NE(plain.body.find("<!doctype html>"), std::string::npos);

    testing::RawResponse cmd = testing::request(
        host.port(), "POST", "/ipc/opt_state",
        {{"Authorization", "Bearer " + host.token()}, {"Content-Type", "application/json"}}, "{\"a\":true}");
    EXPECT_EQ(cmd.status, 200);
    EXPECT_EQ(cmd.body, R"({"name":"opt_state","args":{"a":true}})");

    EXPECT_EQ(testing::request(host.port(), "POST", "/ipc/opt_state", {{"Content-Type", "application/json"}}, "{}").status,
              403);
    host.stop();
}

}  // namespace
}  // namespace zt::host
