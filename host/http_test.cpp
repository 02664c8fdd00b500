#include "host/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "common/json.h"
#include "host/http_server.h"
#include "host/test_http_client.h"
#include "platform/cancel.h"
#include "platform/dialogs.h"
#include "platform/simulated/machine.h"
#include "tests/support/small_stack.h"
#include "tests/support/temp_machine.h"

namespace zt::http {
namespace {

using namespace std::chrono_literals;
using testing::send_raw;
using testing::RawResponse;

TEST(HttpHead, ReadsRequestLineHeadersAndQuery) {
    auto r = parse_head("GET /a/b?x=1&y HTTP/1.1\r\nHost: 127.0.0.1:9\r\nX-Thing: \t value with  spaces \t", {});
    ASSERT_TRUE(r) << r.error().reason;
    EXPECT_EQ(r->method, "GET");
    EXPECT_EQ(r->path, "/a/b");
    EXPECT_EQ(r->query, "x=1&y");
    EXPECT_EQ(r->query_param("x"), "1");
    EXPECT_EQ(r->query_param("y"), "");
    EXPECT_FALSE(r->query_param("z"));
    ASSERT_TRUE(r->header("x-thing"));
    EXPECT_EQ(*r->header("X-THING"), "value with  spaces");
    EXPECT_TRUE(r->keep_alive());
}

TEST(HttpHead, KeepAliveFollowsVersionAndConnection) {
    struct Case {
        const char* head;
        bool keep;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: h", true},
        {"GET / HTTP/1.1\r\nHost: h\r\nConnection: keep-alive, Close", false},
        {"GET / HTTP/1.0", false},
        {"GET / HTTP/1.0\r\nConnection: Keep-Alive", true},
    };
    for (const auto& c : cases) {
        auto r = parse_head(c.head, {});
        ASSERT_TRUE(r) << c.head;
        EXPECT_EQ(r->keep_alive(), c.keep) << c.head;
    }
}

TEST(HttpHead, RefusesMalformedHeads) {
    Limits lim;
    lim.header_count = 3;
    lim.request_line = 40;
    struct Case {
        std::string head;
        int status;
    } cases[] = {
        {"GET / HTTP/1.1", 400},                                   // no Host
        {"GET / HTTP/1.1\r\nHost: a\r\nhost: b", 400},            // two Hosts
        {"GET  / HTTP/1.1\r\nHost: a", 400},                      // double space
        {"GET http://a/ HTTP/1.1\r\nHost: a", 400},               // absolute form
        {"GET /\x01 HTTP/1.1\r\nHost: a", 400},                   // control in target
        {"G(T / HTTP/1.1\r\nHost: a", 400},                       // method not a token
        {"GET / HTTPS/1.1\r\nHost: a", 400},
        {"GET / HTTP/2.0\r\nHost: a", 505},
        {"GET / HTTP/1.1\r\nHost: a\r\nNo colon here", 400},
        {"GET / HTTP/1.1\r\nHost: a\r\n folded: line", 400},
        {"GET / HTTP/1.1\r\nHost: a\r\nBad Name: x", 400},
        {std::string("GET / HTTP/1.1\r\nHost: a\r\nX: a\0b", 30), 400},
        {"GET / HTTP/1.1\r\nHost: a\r\nX: a\rb", 400},            // lone CR
        {"GET / HTTP/1.1\nHost: a", 400},                         // lone LF
        {"GET / HTTP/1.1\r\nHost: a\r\nA: 1\r\nB: 2\r\nC: 3", 431},
        {"GET /" + std::string(40, 'a') + " HTTP/1.1\r\nHost: a", 414},
    };
    for (const auto& c : cases) {
        auto r = parse_head(c.head, lim);
        ASSERT_FALSE(r) << c.head;
        EXPECT_EQ(r.error().status, c.status) << c.head;
    }
}

// A server answering each request with its method, path and body.
struct EchoServer {
    explicit EchoServer(Limits lim = {}, size_t max_conn = 32)
        : server(ServerOptions{lim, max_conn, "test-http"}, [](const Request& r, Conn&) {
              Response resp{200, {}, r.method + " " + r.target + " " + r.body};
              return std::optional<Response>(resp);
          }) {
        EXPECT_TRUE(server.start(0));
    }
    Server server;
    uint16_t port() const { return server.port(); }
    std::string host() const { return "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"; }
};

// Reads answers from a kept-alive connection: each is parsed by its Content-Length.
std::vector<RawResponse> read_answers(net::Stream& s, size_t count) {
    std::string raw;
    std::vector<RawResponse> out;
    char buf[4096];
    while (out.size() < count) {
        const size_t end = raw.find("\r\n\r\n");
        if (end != std::string::npos) {
            auto head = testing::parse_response(raw.substr(0, end + 4));
            const size_t len = head.header("content-length") ? std::stoul(*head.header("content-length")) : 0;
            if (raw.size() >= end + 4 + len) {
                head.body = raw.substr(end + 4, len);
                out.push_back(head);
                raw.erase(0, end + 4 + len);
                continue;
            }
        }
        auto got = s.read(buf, sizeof buf, 5s);
        if (!got || *got == 0) break;
        raw.append(buf, *got);
    }
    return out;
}

TEST(HttpServer, KeepsConnectionsAliveAndAnswersPipelinedRequestsInOrder) {
    EchoServer es;
    auto s = net::connect_loopback(es.port(), 5s);
    ASSERT_TRUE(s);
    const std::string two = "POST /a HTTP/1.1\r\n" + es.host() + "Content-Length: 5\r\n\r\nhello" +
                            "\r\nGET /b?q HTTP/1.1\r\n" + es.host() + "\r\n";
    ASSERT_TRUE(s->write_all(two, 5s));
    auto answers = read_answers(*s, 2);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].body, "POST /a hello");
    EXPECT_EQ(answers[1].body, "GET /b?q ");
    EXPECT_FALSE(answers[1].header("connection"));

    // The same connection takes a body that arrives in pieces.
    ASSERT_TRUE(s->write_all("POST /c HTTP/1.1\r\n" + es.host() + "Content-Length: 6\r\n\r\nab", 5s));
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(s->write_all("cdef", 5s));
    answers = read_answers(*s, 1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].body, "POST /c abcdef");
}

TEST(HttpServer, AnswersRequestsPastTheLimitsAndCloses) {
    Limits lim;
    lim.body = 100;
    EchoServer es(lim);
    const std::string host = es.host();
    struct Case {
        std::string bytes;
        int status;
    } cases[] = {
        {"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 414},
        {"GET / HTTP/1.1\r\n" + host + "X: " + std::string(17000, 'b') + "\r\n\r\n", 431},
        {"POST / HTTP/1.1\r\n" + host + "Content-Length: 101\r\n\r\n", 413},
        {"POST / HTTP/1.1\r\n" + host + "Content-Length: 1x\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\n" + host + "Content-Length: 1\r\nContent-Length: 1\r\n\r\na", 400},
        {"POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501},
        {"BREW / HTCPCP/1.0\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        // The server answers and closes; reading to the end proves the close.
        const RawResponse r = send_raw(es.port(), c.bytes);
        EXPECT_EQ(r.status, c.status) << c.bytes.substr(0, 60);
        EXPECT_EQ(*r.header("connection"), "close");
    }
}

TEST(HttpServer, HostileRequestSizesAreCutAtTheLimitWithoutReadingThemWhole) {
    EchoServer es;
    auto s = net::connect_loopback(es.port(), 5s);
    ASSERT_TRUE(s);
    // 64 MiB of one header line: the answer comes long before the client could have sent it all.
    std::thread writer([&] {
        const std::string chunk(1 << 20, 'x');
        (void)s->write_all("GET / HTTP/1.1\r\nX: ", 5s);
        for (int i = 0; i < 64; ++i) {
            if (!s->write_all(chunk, 2s)) break;
        }
    });
    const RawResponse r = testing::parse_response(testing::read_all(*s));
    s->interrupt();
    writer.join();
    EXPECT_EQ(r.status, 431);
}

TEST(HttpServer, ARequestThatStallsTimesOutWith408AndOthersAreServedMeanwhile) {
    Limits lim;
    lim.request = 300ms;
    EchoServer es(lim);
    auto slow = net::connect_loopback(es.port(), 5s);
    ASSERT_TRUE(slow);
    ASSERT_TRUE(slow->write_all("GET /slow HTTP/1.1\r\n" + es.host(), 5s));

    const RawResponse quick = send_raw(es.port(), "GET /quick HTTP/1.1\r\n" + es.host() + "Connection: close\r\n\r\n");
    EXPECT_EQ(quick.status, 200);
    EXPECT_EQ(quick.body, "GET /quick ");

    const RawResponse r = testing::parse_response(testing::read_all(*slow));
    EXPECT_EQ(r.status, 408);
}

TEST(HttpServer, AnIdleKeptAliveConnectionIsClosedQuietly) {
    Limits lim;
    lim.idle = 100ms;
    EchoServer es(lim);
    auto s = net::connect_loopback(es.port(), 5s);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->write_all("GET / HTTP/1.1\r\n" + es.host() + "\r\n", 5s));
    ASSERT_EQ(read_answers(*s, 1).size(), 1u);
    // Then nothing: the server closes without another answer.
    EXPECT_EQ(testing::read_all(*s), "");
}

TEST(HttpServer, ManyIdleConnectionsNeverLockANewClientOut) {
    EchoServer es({}, 4);
    std::vector<net::Stream> idle;
    for (int i = 0; i < 12; ++i) {
        auto s = net::connect_loopback(es.port(), 5s);
        ASSERT_TRUE(s);
        idle.push_back(std::move(s).value());
    }
    for (int i = 0; i < 3; ++i) {
        const RawResponse r = send_raw(es.port(), "GET /page HTTP/1.1\r\n" + es.host() + "Connection: close\r\n\r\n");
        EXPECT_EQ(r.status, 200);
    }
    EXPECT_LE(es.server.connections(), 4u);
}

TEST(HttpServer, PeersThatNeverReadTheirAnswersCannotLockOthersOut) {
    // Two clients pipeline requests for big answers and never read: every slot is writing.
    ServerOptions o{Limits{}, 2, "test-http"};
    o.limits.write = 120s;  // their writes would hold the slots that long
    std::atomic<int> big{0};
    Server server(o, [&](const Request& r, Conn&) {
        if (r.path != "/grande") return std::optional<Response>(Response{200, {}, "ok"});
        ++big;
        return std::optional<Response>(Response{200, {}, std::string(16u << 20, 'x')});
    });
    ASSERT_TRUE(server.start(0));
    std::vector<net::Stream> stuck;
    for (int i = 0; i < 2; ++i) {
        auto s = net::connect_loopback(server.port(), 5s);
        ASSERT_TRUE(s);
        std::string reqs;
        for (int k = 0; k < 3; ++k) reqs += "GET /grande HTTP/1.1\r\nHost: x\r\n\r\n";
        ASSERT_TRUE(s->write_all(reqs, 5s));
        stuck.push_back(std::move(s).value());
    }
    for (int i = 0; i < 20000 && big < 2; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(big.load(), 2);
    // A new client is served: a connection whose answer is not being taken is closed for it.
    RawResponse r;
    for (int i = 0; i < 200 && r.status != 200; ++i) {
        r = send_raw(server.port(), "GET /page HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        if (r.status != 200) std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "ok");
    server.stop();
}

TEST(HttpServer, ATrustedClientsConnectionIsClosedForRoomOnlyAfterTheOthers) {
    ServerOptions o{Limits{}, 2, "test-http"};
    o.trusted = [](const Request& r) { return r.header("authorization") != nullptr; };
    Server server(o, [](const Request& r, Conn&) { return std::optional<Response>(Response{200, {}, r.target}); });
    ASSERT_TRUE(server.start(0));
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
    // The page's connection, kept alive after a request with the key: the oldest.
    auto page = net::connect_loopback(server.port(), 5s);
    ASSERT_TRUE(page && page->write_all("GET /a HTTP/1.1\r\n" + host + "Authorization: chave\r\n\r\n", 5s));
    ASSERT_EQ(read_answers(*page, 1).size(), 1u);
    // Another local program's idle connection, newer.
    auto other = net::connect_loopback(server.port(), 5s);
    ASSERT_TRUE(other && other->write_all("GET /b HTTP/1.1\r\n" + host + "\r\n", 5s));
    ASSERT_EQ(read_answers(*other, 1).size(), 1u);
    // Full: the newcomer takes the untrusted connection's slot, not the page's.
    const RawResponse r = send_raw(server.port(), "GET /c HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(testing::read_all(*other, 5s), "");
    ASSERT_TRUE(page->write_all("GET /d HTTP/1.1\r\n" + host + "Authorization: chave\r\n\r\n", 5s));
    const auto again = read_answers(*page, 1);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].body, "/d");
}

TEST(HttpServer, EventStreamsAreNotClosedForRoomButAreCappedInNumber) {
    ServerOptions o{Limits{}, 3, "test-http"};
    o.max_streams = 2;
    std::atomic<int> ended{0};
    std::atomic<int> streaming{0};
    Server server(o, [&](const Request& r, Conn& c) -> std::optional<Response> {
        if (r.path != "/events") return Response{200, {}, "ok"};
        c.streaming();
        ++streaming;
        while (!c.closing()) std::this_thread::sleep_for(1ms);
        ++ended;
        return std::nullopt;
    });
    ASSERT_TRUE(server.start(0));
    auto stream = net::connect_loopback(server.port(), 5s);
    ASSERT_TRUE(stream && stream->write_all("GET /events HTTP/1.1\r\nHost: x\r\n\r\n", 5s));
    for (int i = 0; i < 20000 && streaming < 1; ++i) std::this_thread::sleep_for(1ms);
    // The stream is the oldest connection; newer idle ones fill the server.
    auto idle1 = net::connect_loopback(server.port(), 5s);
    auto idle2 = net::connect_loopback(server.port(), 5s);
    ASSERT_TRUE(idle1 && idle2);
    for (int i = 0; i < 2000 && server.connections() < 3; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(send_raw(server.port(), "GET /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").status, 200);
    for (int i = 0; i < 200 && ended == 0; ++i) std::this_thread::sleep_for(1ms);  // a closed stream ends within 1 ms
    EXPECT_EQ(ended.load(), 0);
    EXPECT_EQ(testing::read_all(*idle1, 5s), "");  // the idle one made room

    // A third stream ends the oldest.
    std::vector<net::Stream> more;
    for (int k = 0; k < 2; ++k) {
        auto s = net::connect_loopback(server.port(), 5s);
        ASSERT_TRUE(s && s->write_all("GET /events HTTP/1.1\r\nHost: x\r\n\r\n", 5s));
        more.push_back(std::move(s).value());
        for (int i = 0; i < 20000 && streaming < 2 + k; ++i) std::this_thread::sleep_for(1ms);
    }
    for (int i = 0; i < 20000 && ended < 1; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(ended.load(), 1);
    EXPECT_EQ(testing::read_all(*stream, 5s), "");
    server.stop();
}

TEST(HttpServer, HeadAnswersCarryNoBody) {
    EchoServer es;
    const RawResponse r = send_raw(es.port(), "HEAD /x HTTP/1.1\r\n" + es.host() + "Connection: close\r\n\r\n");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(*r.header("content-length"), "8");
    EXPECT_EQ(r.body, "");
}

TEST(HttpServer, StopEndsIdleAndStreamingConnections) {
    std::atomic<bool> streaming{false};
    Server server(ServerOptions{}, [&](const Request&, Conn& c) -> std::optional<Response> {
        c.streaming();
        streaming = true;
        while (!c.closing()) std::this_thread::sleep_for(1ms);
        return std::nullopt;
    });
    ASSERT_TRUE(server.start(0));
    auto idle = net::connect_loopback(server.port(), 5s);
    auto stream = net::connect_loopback(server.port(), 5s);
    ASSERT_TRUE(idle && stream);
    ASSERT_TRUE(stream->write_all("GET / HTTP/1.1\r\nHost: x\r\n\r\n", 5s));
    while (!streaming) std::this_thread::sleep_for(1ms);
    server.stop();
    EXPECT_EQ(server.connections(), 0u);
    EXPECT_EQ(testing::read_all(*idle), "");
}

// A busy machine schedules the answering thread late (every write of the server waits first):
// an answer whose handler returned goes out before the server closes its connection.
TEST(HttpServer, StopLetsTheAnswersUnderWayGoOut) {
    zt::testing::TempMachine machine;
    sim::with_state([](json::Json& s, bool& changed) {
        s["network"]["answerDelayMs"] = 200;
        changed = true;
    });
    std::atomic<bool> arrived{false};
    Server server(ServerOptions{}, [&](const Request&, Conn&) -> std::optional<Response> {
        arrived = true;
        return Response{400, {}, "\"cancelado\""};
    });
    ASSERT_TRUE(server.start(0));
    RawResponse r;
    std::thread client([&] { r = send_raw(server.port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n"); });
    while (!arrived) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(server.stop_until(std::chrono::steady_clock::now() + 5s));
    client.join();
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "\"cancelado\"");
}

// A handler that waits on something the program cannot end (a dialog nobody answers) is not
// waited for past the flush; the others are closed and joined.
TEST(HttpServer, StopLeavesAHandlerHeldByTheUser) {
    std::atomic<bool> inside{false}, release{false};
    std::atomic<std::thread::id> holder{};
    Server server(ServerOptions{}, [&](const Request& req, Conn&) -> std::optional<Response> {
        if (req.path == "/dialogo") {
            holder = std::this_thread::get_id();
            inside = true;
            while (!release) std::this_thread::sleep_for(1ms);
        }
        return Response{200, {}, "ok"};
    });
    ASSERT_TRUE(server.start(0));
    auto idle = net::connect_loopback(server.port(), 5s);
    ASSERT_TRUE(idle);
    RawResponse held_answer;
    std::thread client([&] { held_answer = send_raw(server.port(), "GET /dialogo HTTP/1.1\r\nHost: x\r\n\r\n"); });
    while (!inside) std::this_thread::sleep_for(1ms);

    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(server.stop_until(asked + 50ms, [&](std::thread::id t) { return t == holder.load(); }));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
    EXPECT_EQ(testing::read_all(*idle), "");  // the others were closed
    // The user answers late: a later stop joins it.
    release = true;
    server.stop();
    client.join();
    EXPECT_EQ(held_answer.status, 0);  // its connection was closed at the end
}

// A save dialog the program's end closes is waited for until its answer is out, even when closing
// it is slow (here its thread waits for the machine); only a dialog that stays open holds no one.
TEST(HttpServer, StopWaitsForTheAnswerOfASaveDialogItClosed) {
    zt::testing::TempMachine machine;
    sim::with_state([](json::Json& s, bool& changed) {
        s["desktop"]["saveAnswers"] = json::Json::array({"hang"});
        changed = true;
    });
    cancel::Token ending;
    std::atomic<std::thread::id> holder{};
    Server server(ServerOptions{}, [&](const Request&, Conn&) -> std::optional<Response> {
        holder = std::this_thread::get_id();
        auto chosen = dialogs::save_file({"Exportar", "zantor.json", "Documento JSON", "json"}, ending);
        if (chosen && !*chosen) return Response{400, {}, "\"cancelado\""};
        return Response{200, {}, "null"};
    });
    ASSERT_TRUE(server.start(0));
    RawResponse r;
    std::thread client([&] { r = send_raw(server.port(), "POST /dialogo HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"); });
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!dialogs::in_save_dialog(holder.load()) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(dialogs::in_save_dialog(holder.load()));

    std::atomic<bool> holding{false};
    std::thread busy([&] {
        sim::with_state([&](json::Json&, bool&) {
            holding = true;
            std::this_thread::sleep_for(150ms);
        });
    });
    while (!holding) std::this_thread::sleep_for(1ms);
    ending.request();
    EXPECT_TRUE(server.stop_until(std::chrono::steady_clock::now() + 1s, dialogs::in_save_dialog));
    busy.join();
    client.join();
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "\"cancelado\"");
}

TEST(HttpServer, HostileHeadsAndBodiesAreReadOnASmallStack) {
    Limits lim;
    lim.header_bytes = 4 << 20;
    lim.header_count = 1 << 20;
    lim.body = 4 << 20;
    std::string head = "POST /ipc/x HTTP/1.1\r\nHost: h";
    for (int i = 0; i < 100'000; ++i) head += "\r\nA: b";
    testing::run_on_small_stack([&] {
        auto r = parse_head(head, lim);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->headers.size(), 100'001u);
        // A body of deeply nested arrays, as the host's command reader gets it.
        auto j = json::parse_strict(std::string(1 << 20, '['));
        EXPECT_FALSE(j);
    });
}

}  // namespace
}  // namespace zt::http
