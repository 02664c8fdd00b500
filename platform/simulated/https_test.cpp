// The workbench's HTTPS client against a local server with a certificate made for the test and
// trusted by the simulated machine alone.
#include "platform/https.h"

#include <gtest/gtest.h>

#include <future>

#include "platform/simulated/machine.h"
#include "tests/support/https_server.h"
#include "tests/support/temp_machine.h"

namespace zt::https {
namespace {

using testing::HttpsServer;

void trust(const std::string& pem) {
    sim::with_state([&](json::Json& s, bool& changed) {
        s["trustedRootsPem"] = pem;
        changed = true;
    });
}

url::Url addr(const std::string& text) {
    auto u = url::parse(text);
    EXPECT_TRUE(u) << text;
    return *u;
}

struct HttpsTest : ::testing::Test {
    testing::TempMachine machine;
    HttpsServer server;
    void SetUp() override { trust(testing::test_pki().ca_pem); }
};

TEST_F(HttpsTest, GetsTheBodyOverVerifiedTls) {
    server.route("/a.json", {200, R"({"ok":true})"});
    auto r = get(addr(server.url("/a.json")), {});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, 200u);
    EXPECT_EQ(r->body, R"({"ok":true})");
    // Any status is an answer; the caller judges it.
    auto missing = get(addr(server.url("/nada")), {});
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404u);
}

TEST_F(HttpsTest, AServerThatTheMachineDoesNotTrustIsRefused) {
    trust(testing::test_pki().other_ca_pem);
    server.route("/a.json", {200, "x"});
    auto r = get(addr(server.url("/a.json")), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("falha na conexão segura com 127.0.0.1: ", 0), 0u) << r.error();
    EXPECT_EQ(server.hits("/a.json"), 0);
}

TEST_F(HttpsTest, AnAddressThatIsNotHttpsIsRefusedBeforeAnyRequest) {
    const std::string plain = "http://127.0.0.1:" + std::to_string(server.port()) + "/a.json";
    auto r = get(addr(plain), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "o endereço precisa usar HTTPS: " + plain);
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(HttpsTest, RedirectsAreFollowedOnlyToHttps) {
    server.route("/velho.json", {301, "", {{"Location", "/novo.json"}}});
    server.route("/novo.json", {200, "novo"});
    auto r = get(addr(server.url("/velho.json")), {});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->body, "novo");
    EXPECT_EQ(r->url.text(), server.url("/novo.json"));

    const std::string plain = "http://127.0.0.1:" + std::to_string(server.port()) + "/novo.json";
    server.route("/para-http", {302, "", {{"Location", plain}}});
    const int before = server.connections();
    auto refused = get(addr(server.url("/para-http")), {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "redirecionamento recusado: " + plain + " não usa HTTPS");
    EXPECT_EQ(server.connections(), before + 1);  // the redirect itself, nothing after it
    EXPECT_EQ(server.hits("/novo.json"), 1);

    server.route("/laco", {307, "", {{"Location", "/laco"}}});
    Limits few;
    few.max_redirects = 3;
    auto loop = get(addr(server.url("/laco")), few);
    ASSERT_FALSE(loop);
    EXPECT_EQ(loop.error(), "redirecionamentos demais a partir de " + server.url("/laco"));
    EXPECT_EQ(server.hits("/laco"), 4);
}

TEST_F(HttpsTest, ABodyOverTheLimitIsRefused) {
    server.route("/grande", {200, std::string(4096, 'x')});
    Limits small;
    small.max_body = 4095;
    auto r = get(addr(server.url("/grande")), small);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "a resposta passou do limite de 4095 bytes");
    small.max_body = 4096;
    EXPECT_TRUE(get(addr(server.url("/grande")), small));
}

TEST_F(HttpsTest, AStalledServerIsAbandonedAtTheLimitOnTheInjectedClock) {
    clk::FakeClock fake;
    clk::ScopedClock use(fake);
    server.route("/parado", {200, "", {}, true});
    auto pending = std::async(std::launch::async, [&] { return get(addr(server.url("/parado")), {}); });
    ASSERT_TRUE(server.wait_hits("/parado", 1));
    fake.advance(std::chrono::milliseconds(19'999));
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    fake.advance(std::chrono::milliseconds(1));
    auto r = pending.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "tempo esgotado (20 s) em " + server.url("/parado"));
}

TEST_F(HttpsTest, TheStallLimitLetsATransferGoOnWhileBytesKeepComing) {
    clk::FakeClock fake;
    clk::ScopedClock use(fake);
    HttpsServer::Reply slow{200, ""};
    slow.parts = {std::string(1000, 'a'), std::string(1000, 'b'), std::string(1000, 'c')};
    server.route("/lento", slow);
    // Each time bytes arrive, 15 s pass before the server sends the next part.
    Limits limits;
    limits.total = std::chrono::milliseconds(0);
    limits.stall = std::chrono::seconds(20);
    limits.on_progress = [&](uint64_t) {
        fake.advance(std::chrono::seconds(15));
        server.open_gate();
    };
    const auto start = clk::mono();
    auto r = get(addr(server.url("/lento")), limits);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->body.size(), 3000u);
    EXPECT_GE(clk::mono() - start, std::chrono::seconds(30));

    // The same transfer under a total limit of 20 s is cut.
    limits.total = std::chrono::seconds(20);
    auto cut = get(addr(server.url("/lento")), limits);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), "tempo esgotado (20 s) em " + server.url("/lento"));
}

TEST_F(HttpsTest, InjectedFailureAndRefusedConnection) {
    sim::inject_failure("https.get", 12029, "/a.json", 1);
    auto r = get(addr(server.url("/a.json")), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("não consegui conectar a 127.0.0.1: ", 0), 0u) << r.error();
    EXPECT_EQ(server.connections(), 0);

    // A port nobody listens on.
    int closed_port = 0;
    {
        HttpsServer gone;
        closed_port = gone.port();
    }
    auto refused = get(addr("https://127.0.0.1:" + std::to_string(closed_port) + "/x"), {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().rfind("não consegui conectar a 127.0.0.1: ", 0), 0u) << refused.error();
}

}  // namespace
}  // namespace zt::https
