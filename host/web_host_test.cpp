/*
 * Drives a running window host through a loopback socket and checks the status, headers and body
 * that come back. A fixture starts a fresh host on a free port and routes its commands to a small
 * replaceable function, so a test can decide how and when a command is answered. The host's
 * callbacks run on connection threads, which is why state shared with the test's thread sits
 * behind a mutex or an atomic. Event streams are read from a raw socket and cut into blocks by a
 * small parser. Tests of the save dialog, of slow answers and of a held machine first script the
 * simulated machine, then make the request, then read what the machine recorded.
 */
#include "host/web_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/json.h"
#include "host/assets.h"
#include "host/test_http_client.h"
#include "platform/simulated/desktop_sim.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"
#include "tests/support/text_checks.h"

namespace zt::host {
namespace {

using namespace std::chrono_literals;
using testing::RawResponse;
using H = std::vector<http::Header>;

// Members are destroyed in reverse order, so `host`, declared last, goes first, while `commands`,
// `m` and `window_events`, which its callbacks use through `this`, are still alive. Keep it last
// when adding members.
struct Fixture : ::testing::Test {
    std::vector<WindowEvent> window_events;
    std::mutex m;
    // One command for each way a resolver can end: answered at once, rejected, answered later from
    // another thread, and dropped. Other names get the dispatcher's own text for an unknown
    // command.
    std::function<void(Invocation)> commands = [](Invocation inv) {
        if (inv.command == "eco") {
            inv.resolver.resolve(Reply::value(json::Json{{"name", inv.command}, {"args", inv.args}}));
        } else if (inv.command == "falha") {
            inv.resolver.reject("perfil \"x\" não encontrado");
        } else if (inv.command == "depois") {
            // The resolver moves into the thread because the invocation is gone once this function
            // returns. The thread is detached, so it may touch only what it owns, never the
            // fixture.
            std::thread([r = std::move(inv.resolver)]() mutable {
                std::this_thread::sleep_for(20ms);
                r.resolve(Reply::raw("{\"later\":true}"));
            }).detach();
        } else if (inv.command == "esquece") {
            // dropped without an answer
        } else {
            inv.resolver.reject(command_not_found_text(inv.command));
        }
    };
    std::unique_ptr<WebHost> host;

    void SetUp() override {
        WebHostOptions o;
        // Looks `commands` up at the time of the call instead of copying it, so a test may replace
        // it after the host has started, as the test of stopping with a waiting command does.
        o.on_command = [this](Invocation inv) { commands(std::move(inv)); };
        o.on_window_event = [this](WindowEvent e) {
            // Runs on the connection's thread while the test's thread may read the list, so both
            // sides take `m`.
            std::lock_guard l(m);
            window_events.push_back(e);
        };
        // Well below the default of 32, so that the 40 idle connections opened in a later test
        // clearly exceed it.
        o.max_connections = 8;
        host = std::make_unique<WebHost>(o);
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on a
        // port and a secret.
        ASSERT_TRUE(host->start());
    }
    uint16_t port() const { return host->port(); }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port()); }
    http::Header bearer() const { return {"Authorization", "Bearer " + host->token()}; }
    // Sends what the page would send: the secret, a JSON content type and the page's own origin.
    // `extra` is appended and replaces nothing, so a name given again is sent twice.
    RawResponse call(const std::string& name, const std::string& body, H extra = {}) {
        H h{bearer(), {"Content-Type", "application/json"}, {"Origin", origin()}};
        h.insert(h.end(), extra.begin(), extra.end());
        return testing::request(port(), "POST", "/ipc/" + name, h, body);
    }
};

TEST_F(Fixture, TheSecretIs256RandomBitsInTheFragmentOfTheAddress) {
    // Each hexadecimal digit carries 4 bits, so 64 digits make the 256 bits.
    EXPECT_TRUE(zt::testing::is_lower_hex(host->token(), 64)) << host->token();
    EXPECT_EQ(host->page_url(), origin() + "/#t=" + host->token());
    // Both hosts listen at the same time, so their ports must differ as well as their secrets.
    WebHost other({});
    ASSERT_TRUE(other.start());
    EXPECT_NE(other.token(), host->token());
    EXPECT_NE(other.port(), host->port());
}

TEST_F(Fixture, CommandsAnswerWithTheirValueOrTheirErrorAsAJsonString) {
    RawResponse r = call("eco", R"({"profile":"competitivo","n":[1,2]})");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(*r.header("content-type"), "application/json; charset=utf-8");
    // The whole text is compared, so the order of the keys counts too: "profile" stays before "n",
    // as the page sent it, and is not sorted.
    EXPECT_EQ(r.body, R"({"name":"eco","args":{"profile":"competitivo","n":[1,2]}})");

    r = call("falha", "{}");
    EXPECT_EQ(r.status, 400);
    // The error travels as a JSON string: its inner quotes are escaped, while the accented letter
    // stays plain UTF-8.
    EXPECT_EQ(r.body, R"("perfil \"x\" não encontrado")");

    r = call("nada_disso", "{}");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"("Command nada_disso not found")");

    r = call("depois", "");  // no body: no arguments
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"later":true})");

    // The command drops its resolver unanswered. The page must still get an error, or its request
    // would wait for an answer that nobody can give any more.
    r = call("esquece", "{}");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"("a tarefa foi cancelada")");
}

// The positions in the errors count from 1. In {"a":1,"a":2} column 10 is the closing quote of the
// second "a", where the name is complete and known to be a duplicate. In the case with the stray
// byte, column 9 is the opening quote of the bad string, not the byte itself.
TEST_F(Fixture, ArgumentsMustBeOneJsonObject) {
    struct Case {
        std::string body;
        std::string error;
    } cases[] = {
        {"[1]", "invalid args for command `eco`: expected an object of named arguments"},
        {"\"x\"", "invalid args for command `eco`: expected an object of named arguments"},
        {"{\"a\":1,\"a\":2}", "invalid args for command `eco`: duplicate field `a` at line 1 column 10"},
        // A text that is not UTF-8 never reaches a command.
        {"{\"path\":\"C:\\\\x\xFF.png\"}", "invalid args for command `eco`: invalid UTF-8 in a string at line 1 column 9"},
    };
    for (const auto& c : cases) {
        RawResponse r = call("eco", c.body);
        EXPECT_EQ(r.status, 400) << c.body;
        // The expected body goes through the same JSON writer, so the table can hold the plain
        // error text without its quotes and escapes.
        EXPECT_EQ(r.body, json::dump(json::Json(c.error))) << c.body;
    }
    RawResponse r = call("eco", "{", {});
    EXPECT_EQ(r.status, 400);
    // Only the beginning is fixed for a text that is cut short; the rest is the JSON parser's
    // wording.
    EXPECT_EQ(r.body.rfind("\"invalid args for command `eco`: ", 0), 0u) << r.body;

    // Browsers send text/plain to another origin without asking first, so a command insists on the
    // JSON type, even with the right secret. No Origin is sent here, which is allowed: it is
    // checked only when present.
    r = testing::request(port(), "POST", "/ipc/eco", {bearer(), {"Content-Type", "text/plain"}}, "{}");
    EXPECT_EQ(r.status, 415);
}

// Each row breaks one rule about the Host, the Origin or the secret. The answer is the same empty
// 403 for all, so it does not tell which rule failed. The event stream takes its secret only from
// the address and commands only from the header: the right secret in the other place is refused as
// well.
TEST_F(Fixture, ForeignOrUnauthenticatedRequestsGet403WithNoDetail) {
    const std::string p = std::to_string(port());
    const std::string good = host->token();
    std::string wrong = good;
    // Changes one digit and keeps the length, so the refusal must come from comparing the
    // contents. An 'a' becomes 'b' and anything else becomes 'a', so the result differs whatever
    // secret was drawn.
    wrong[10] = wrong[10] == 'a' ? 'b' : 'a';
    const H json_type{{"Content-Type", "application/json"}};
    // Joins two header lists and keeps repeated names, which the rows with two secrets and two
    // origins depend on.
    auto with = [&](H a, H b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* what;
        std::string method, target;
        H headers;
    } cases[] = {
        {"no secret", "POST", "/ipc/eco", json_type},
        {"wrong secret", "POST", "/ipc/eco", with(json_type, {{"Authorization", "Bearer " + wrong}})},
        {"short secret", "POST", "/ipc/eco", with(json_type, {{"Authorization", "Bearer " + good.substr(0, 63)}})},
        {"longer secret", "POST", "/ipc/eco", with(json_type, {{"Authorization", "Bearer " + good + "0"}})},
        {"secret in the query", "POST", "/ipc/eco?t=" + good, json_type},
        {"other scheme", "POST", "/ipc/eco", with(json_type, {{"Authorization", "Basic " + good}})},
        {"two secrets", "POST", "/ipc/eco",
         with(json_type, {{"Authorization", "Bearer " + good}, {"Authorization", "Bearer " + good}})},
        {"foreign host", "POST", "/ipc/eco", with(json_type, {{"Host", "evil.example:" + p}, bearer()})},
        {"localhost", "POST", "/ipc/eco", with(json_type, {{"Host", "localhost:" + p}, bearer()})},
        {"other port", "POST", "/ipc/eco", with(json_type, {{"Host", "127.0.0.1:1"}, bearer()})},
        {"no port", "GET", "/index.html", {{"Host", "127.0.0.1"}}},
        {"foreign origin", "POST", "/ipc/eco", with(json_type, {{"Origin", "http://evil.example"}, bearer()})},
        {"null origin", "POST", "/ipc/eco", with(json_type, {{"Origin", "null"}, bearer()})},
        {"two origins", "POST", "/ipc/eco", with(json_type, {{"Origin", origin()}, {"Origin", "http://e"}, bearer()})},
        {"foreign origin on an asset", "GET", "/index.html", {{"Origin", "http://evil.example"}}},
        {"events without secret", "GET", "/events", {}},
        {"events with wrong secret", "GET", "/events?t=" + wrong, {}},
        {"events with header secret", "GET", "/events", {bearer()}},
        {"window without secret", "POST", "/janela/fechar", {}},
    };
    for (const auto& c : cases) {
        RawResponse r = testing::request(port(), c.method, c.target, c.headers, c.method == "POST" ? "{}" : "");
        EXPECT_EQ(r.status, 403) << c.what;
        EXPECT_EQ(r.body, "") << c.what;
    }
    // The refused request to close the window must not have reached the callback either; a 403
    // sent after the event was reported would fail here.
    std::lock_guard l(m);
    EXPECT_TRUE(window_events.empty());
}

TEST_F(Fixture, AssetsAreServedWithTypesAndAStrictPolicyAndNoCrossOriginHeaders) {
    for (const char* path : {"/", "/index.html", "/inicio.js", "/style.css", "/icone.svg"}) {
        // Compressed only for a client that says it accepts gzip.
        for (const char* accept : {"gzip, deflate, br", "", "br;q=1.0, gzip;q=0", "identity"}) {
            SCOPED_TRACE(std::string(path) + " Accept-Encoding: " + accept);
            H h;
            // The empty entry stands for a client that sends no such header at all, not for a
            // header with an empty value.
            if (*accept) h.push_back({"Accept-Encoding", accept});
            RawResponse r = testing::request(port(), "GET", path, h);
            ASSERT_EQ(r.status, 200);
            const Asset* a = find_asset(path);
            ASSERT_TRUE(a);
            // The expected branch follows the host's own reading of the header; whether that
            // reading is right is settled by the table in the AcceptEncoding test.
            if (accepts_gzip(accept)) {
                EXPECT_EQ(*r.header("content-encoding"), "gzip");
                EXPECT_EQ(r.body, std::string(reinterpret_cast<const char*>(a->gzip), a->size));
                ASSERT_GE(r.body.size(), 2u);
                // The two bytes that open any gzip stream, so the stored data is really compressed
                // and not just labelled so.
                EXPECT_EQ(r.body.substr(0, 2), "\x1f\x8b");
            } else {
                EXPECT_FALSE(r.header("content-encoding"));
                EXPECT_EQ(r.body, std::string(reinterpret_cast<const char*>(a->plain), a->plain_size));
            }
            // Expected on the plain answer too: a cache that kept either form without it could
            // hand it to a client that asked for the other.
            EXPECT_EQ(*r.header("vary"), "Accept-Encoding");
            const std::string csp = *r.header("content-security-policy");
            EXPECT_NE(csp.find("default-src 'none'"), std::string::npos);
            // The semicolon is part of the match: it shows that the page's own origin is the only
            // script source, with nothing listed after it.
            EXPECT_NE(csp.find("script-src 'self';"), std::string::npos);
            // One search covers both 'unsafe-inline' and 'unsafe-eval', in whichever directive
            // they might appear.
            EXPECT_EQ(csp.find("unsafe"), std::string::npos);
            EXPECT_EQ(*r.header("x-content-type-options"), "nosniff");
            for (const auto& hd : r.headers) EXPECT_NE(hd.name.rfind("Access-Control-", 0), 0u) << hd.name;
        }
    }
    EXPECT_EQ(*testing::request(port(), "GET", "/").header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(*testing::request(port(), "GET", "/inicio.js").header("content-type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(testing::request(port(), "GET", "/nao-existe.js").status, 404);
    EXPECT_EQ(testing::request(port(), "POST", "/index.html", {}, "x").status, 405);
    // The secret is right here, so the 405 is due to the method alone.
    EXPECT_EQ(testing::request(port(), "GET", "/ipc/eco", {bearer()}).status, 405);
    // A preflight gets nothing that would let another origin in.
    RawResponse pre = testing::request(port(), "OPTIONS", "/ipc/eco", {{"Origin", origin()}});
    // A browser's preflight carries no Authorization header, so it is refused even when it names
    // the page's own origin. The page loses nothing, since requests to its own origin need no
    // preflight.
    EXPECT_EQ(pre.status, 403);
    for (const auto& h : pre.headers) EXPECT_NE(h.name.rfind("Access-Control-", 0), 0u);
}

// The rules behind the table: names match whole and in any letter case ("gzipper" is not gzip), a
// weight of zero in any spelling is a refusal while 0.001 is still an acceptance, and an entry
// that names gzip outweighs "*", so "*;q=1, gzip;q=0" is refused.
TEST(AcceptEncoding, GzipOnlyWhenTheClientAcceptsIt) {
    struct Case {
        const char* header;
        bool gzip;
    } cases[] = {
        {"gzip", true},
        {"GZIP", true},
        {"gzip, deflate, br, zstd", true},
        {"br;q=1.0, gzip;q=0.8, *;q=0.1", true},
        {"x-gzip", true},
        {"*", true},
        {"", false},
        {"identity", false},
        {"br, deflate", false},
        {"gzip;q=0", false},
        {"gzip; q=0.000", false},
        {"gzip;q=0.001", true},
        {"*;q=1, gzip;q=0", false},
        {"*;q=0", false},
        {"gzipper", false},
        {" gzip ; q=1 ,", true},
    };
    for (const auto& c : cases) EXPECT_EQ(accepts_gzip(c.header), c.gzip) << c.header;
    // A hostile header is read in one pass.
    std::string big;
    // 100,000 entries of 14 characters make 1.4 million. Reading that must stay quick, and a
    // "gzip" at the very end must still be found.
    for (int i = 0; i < 100000; ++i) big += "br;q=0.5;a=b, ";
    EXPECT_FALSE(accepts_gzip(big));
    EXPECT_TRUE(accepts_gzip(big + "gzip"));
}

// The scripts a module imports: statically ("from\"./x.js\"") or when needed ("import(\"./x.js\")").
std::vector<std::string> imports_of(const std::string& text, bool dynamic) {
    std::vector<std::string> out;
    // Matches the minified form only: double quotes and no space after `from`. The "./" belongs to
    // the pattern, so "./x.js" comes out as "/x.js", the form find_asset takes; this holds for
    // files at the root.
    const std::string open = dynamic ? "import(\"./" : "from\"./";
    for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
        const size_t from = at + open.size();
        const size_t to = text.find('"', from);
        // A match whose closing quote is missing is skipped, not returned as the rest of the file.
        if (to != std::string::npos) out.push_back("/" + text.substr(from, to - from));
    }
    return out;
}

// The length comes from the asset, so no terminating zero is needed. `a` must not be null: callers
// check it first, or name an asset that has to exist.
std::string plain_text(const Asset* a) { return std::string(reinterpret_cast<const char*>(a->plain), a->plain_size); }

TEST_F(Fixture, TheFirstScreenComesWithTheShellAndTheOthersWhenOpened) {
    // The libraries and the screens are bundled: no source file of ui/ and no package is left to find.
    for (const char* gone : {"/vendor/preact.mjs", "/vendor/hooks.mjs", "/vendor/htm.mjs", "/lib/api.js",
                             "/screens/otimizador.js", "/screens/diagnostico.js"})
        EXPECT_FALSE(find_asset(gone)) << gone;
    // Before the first paint only /inicio.js runs: a few bytes that load the shell afterwards.
    const Asset* inicio = find_asset("/inicio.js");
    ASSERT_TRUE(inicio);
    EXPECT_LT(inicio->plain_size, 512u);
    // The entry script may import nothing statically, because the browser would fetch such imports
    // before running it. The shell must be its single import on demand.
    EXPECT_TRUE(imports_of(plain_text(inicio), false).empty());
    const auto shell = imports_of(plain_text(inicio), true);
    ASSERT_EQ(shell.size(), 1u);
    // The page itself must not name the shell either, or it could be fetched before the first
    // paint.
    EXPECT_EQ(plain_text(find_asset("/index.html")).find("/app"), std::string::npos);
    const Asset* app = find_asset(shell[0]);
    ASSERT_TRUE(app) << shell[0];
    // The shell with the first screen: that file and what it imports, at any depth; each import
    // is served.
    std::string first;
    // A walk over static imports with a list of paths still to visit. `seen` ends cycles and keeps
    // a file shared by two modules from being added twice. Imports on demand are left out on
    // purpose: they are the screens opened later.
    std::vector<std::string> todo{shell[0]}, seen;
    while (!todo.empty()) {
        const std::string path = todo.back();
        todo.pop_back();
        if (std::find(seen.begin(), seen.end(), path) != seen.end()) continue;
        seen.push_back(path);
        const Asset* a = find_asset(path);
        ASSERT_TRUE(a) << path;
        first += plain_text(a);
        for (const auto& dep : imports_of(plain_text(a), false)) todo.push_back(dep);
    }
    EXPECT_NE(first.find("Otimizador"), std::string::npos);
    // A browser cannot resolve a bare package name by itself, so one left in the bundle would stop
    // the shell from loading.
    EXPECT_EQ(first.find("from\"preact"), std::string::npos);
    // The other screens come when opened: their words are in files the page loads then, not in the
    // first paint's; every file it may load is served.
    const auto later = imports_of(plain_text(app), true);
    EXPECT_GE(later.size(), 6u);
    for (const auto& dep : later) EXPECT_TRUE(find_asset(dep)) << dep;
    for (const char* word : {"Escanear de novo", "Iniciar prova", "Restaurar selecionados"}) {
        EXPECT_EQ(first.find(word), std::string::npos) << word;
        bool somewhere = false;
        // The word must still exist in some asset. Without this, a label that was renamed would
        // pass the check above while proving nothing.
        for (size_t i = 0; i < kAssetCount; ++i) somewhere = somewhere || plain_text(&kAssets[i]).find(word) != std::string::npos;
        EXPECT_TRUE(somewhere) << word;
    }
    // The same for the style: the first screen's sheet, and the others' apart.
    const Asset* style = find_asset("/style.css");
    const Asset* telas = find_asset("/telas.css");
    ASSERT_TRUE(style && telas);
    EXPECT_NE(plain_text(style).find(".turbo"), std::string::npos);
    // The same pair of checks as for the words: absent from the first sheet and present in the
    // other, so a renamed class cannot pass unnoticed.
    EXPECT_EQ(plain_text(style).find(".diag-summary"), std::string::npos);
    EXPECT_NE(plain_text(telas).find(".diag-summary"), std::string::npos);
    // Minified: no comment is left (the page's templates keep their own line breaks).
    for (size_t i = 0; i < kAssetCount; ++i) {
        const std::string path = kAssets[i].path;
        if ((!path.ends_with(".js") && !path.ends_with(".css")) || path.starts_with("/vendor/")) continue;
        const std::string text = plain_text(&kAssets[i]);
        EXPECT_EQ(text.find("/*"), std::string::npos) << path;
        if (path.ends_with(".js")) {
            EXPECT_EQ(text.find("// "), std::string::npos) << path;
        }
    }
    // Compares pointers: both paths must lead to the same entry, not to two equal copies.
    EXPECT_EQ(find_asset("/"), find_asset("/index.html"));
}

TEST_F(Fixture, ThePageReportsItsWindowEvents) {
    const H h{bearer(), {"Origin", origin()}};
    EXPECT_EQ(testing::request(port(), "POST", "/janela/minimizar", h, "").status, 204);
    EXPECT_EQ(testing::request(port(), "POST", "/janela/restaurar", h, "").status, 204);
    EXPECT_EQ(testing::request(port(), "POST", "/janela/fechar", h, "").status, 204);
    EXPECT_EQ(testing::request(port(), "POST", "/janela/explodir", h, "").status, 404);
    std::lock_guard l(m);
    // Comparing the whole list also shows that the unknown event, answered with 404, never reached
    // the callback. The order is certain because each request ends before the next begins.
    EXPECT_EQ(window_events, (std::vector<WindowEvent>{WindowEvent::Minimized, WindowEvent::Restored,
                                                       WindowEvent::CloseRequested}));
}

// The save dialog for the page: the page proposes its texts and a file name, the dialog decides
// the path (scripted on the simulated machine); a cancelled dialog answers null.
TEST_F(Fixture, TheSaveDialogAnswersThePathTheUserChoseOrNull) {
    zt::testing::TempMachine machine;
    sim::with_state([](json::Json& s, bool& changed) {
        // The answers are used in order: the first dialog returns the path, the second is
        // cancelled.
        s["desktop"]["saveAnswers"] = {"C:\\Users\\Gamer\\Documents\\x.json", nullptr};
        changed = true;
    });
    const H h{bearer(), {"Origin", origin()}, {"Content-Type", "application/json"}};
    auto ask = [&](const std::string& body, H headers) {
        return testing::request(port(), "POST", "/dialogo/salvar", headers, body);
    };
    // The proposed name is a full path with a step upwards, C:\Windows\..\zantor.json once the
    // JSON is decoded. Only zantor.json may reach the dialog, so the page cannot steer the folder.
    const std::string body =
        R"({"titulo":"Exportar","nome":"C:\\Windows\\..\\zantor.json","tipo":"Documento JSON","extensao":"json"})";
    RawResponse r = ask(body, h);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"("C:\\Users\\Gamer\\Documents\\x.json")");
    EXPECT_EQ(ask(body, h).body, "null");
    const auto asked = sim::desktop_record()["saveDialogs"];
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0]["name"], "zantor.json");  // only a file name is proposed
    EXPECT_EQ(asked[0]["extension"], "json");

    // In turn: not an object, fields missing, an extension with a dot in it, an empty extension,
    // and JSON that is cut short. All get the same text.
    for (const char* bad : {"[]", "{}", R"({"titulo":"a","nome":"b","tipo":"c","extensao":"j.s"})",
                            R"({"titulo":"a","nome":"b","tipo":"c","extensao":""})", "{"}) {
        r = ask(bad, h);
        EXPECT_EQ(r.status, 400) << bad;
        EXPECT_EQ(r.body, R"("pedido inválido para a janela de salvar")") << bad;
    }
    EXPECT_EQ(ask(body, {{"Origin", origin()}, {"Content-Type", "application/json"}}).status, 403);
    EXPECT_EQ(testing::request(port(), "GET", "/dialogo/salvar", h, "").status, 405);

    sim::inject_failure("dialog.save", 1400);
    r = ask(body, h);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body.rfind("\"não consegui abrir a janela de salvar: ", 0), 0u) << r.body;
    // Still the two dialogs from the start: neither the invalid requests nor the one that failed
    // to open added a record.
    EXPECT_EQ(sim::desktop_record()["saveDialogs"].size(), 2u);
}

// The end of the event block "id: <digits>\nevent: <name>\ndata: <line>\n\n" that starts at `at`
// (its id and name go to out), or npos when none starts there.
size_t block_end(const std::string& raw, size_t at, std::vector<std::pair<uint64_t, std::string>>& out) {
    const std::string_view text(raw);
    // Steps over "id: ", which the caller has already found at `at`.
    size_t p = at + 4;
    const size_t digits = zt::testing::decimal_prefix(text.substr(p));
    if (digits == 0) return std::string::npos;
    const std::string id(text.substr(p, digits));
    p += digits;
    if (!text.substr(p).starts_with("\nevent: ")) return std::string::npos;
    p += 8;
    const size_t name_end = text.find('\n', p);
    if (name_end == std::string::npos) return std::string::npos;
    const std::string name(text.substr(p, name_end - p));
    // Goes back to the line break itself, because the next pattern begins with it.
    p = name_end;
    if (!text.substr(p).starts_with("\ndata: ")) return std::string::npos;
    const size_t data_end = text.find('\n', p + 7);
    // The blank line must have arrived, so a block cut off by the end of a read gives npos and is
    // tried again after the next read. Data spread over several lines gives npos too: only blocks
    // with one data line are recognised.
    if (data_end == std::string::npos || !text.substr(data_end).starts_with("\n\n")) return std::string::npos;
    // Added only once the block is complete, so a failed attempt leaves nothing behind in `out`.
    out.emplace_back(std::stoull(id), name);
    return data_end + 2;
}

// An open event stream read block by block.
struct Stream {
    // `raw` keeps everything received since the stream was opened. The counts given to events()
    // are therefore totals: after events(2), events(3) waits for one more.
    net::Stream s;
    std::string raw;
    // Waits until the text holds n blocks that carry an id; returns the ids and names in order.
    std::vector<std::pair<uint64_t, std::string>> events(size_t n, std::chrono::milliseconds limit = 5s) {
        char buf[4096];
        while (true) {
            // Built anew from the whole text each time round, since a block that was incomplete
            // before may be whole now.
            std::vector<std::pair<uint64_t, std::string>> out;
            // Each "id: <digits>\nevent: <name>\ndata: <line>\n\n", in order, wherever it starts.
            for (size_t at = raw.find("id: "); at != std::string::npos;) {
                const size_t end = block_end(raw, at, out);
                // After a block the search goes on behind it, so an "id: " inside its data is not
                // taken for another block. Where no block starts, it moves on by one character.
                at = raw.find("id: ", end == std::string::npos ? at + 1 : end);
            }
            if (out.size() >= n) return out;
            auto got = s.read(buf, sizeof buf, limit);
            // A timeout or a closed connection returns what there is, so callers check the size
            // before they index. `limit` applies to each read, not to the whole wait.
            if (!got || *got == 0) return out;
            raw.append(buf, *got);
        }
    }
};

// The secret goes in the address because a browser's EventSource cannot set headers. `last` plays
// the part of the Last-Event-ID header that EventSource sends by itself when it reconnects. The
// checks are EXPECT because ASSERT cannot be used in a function that returns a value.
Stream open_stream(WebHost& h, std::optional<uint64_t> last = std::nullopt) {
    auto s = net::connect_loopback(h.port(), 5s);
    EXPECT_TRUE(s);
    std::string req = "GET /events?t=" + h.token() + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(h.port()) + "\r\n";
    if (last) req += "Last-Event-ID: " + std::to_string(*last) + "\r\n";
    EXPECT_TRUE(s->write_all(req + "\r\n", 5s));
    return Stream{std::move(s).value(), {}};
}

TEST_F(Fixture, EventsReachOpenStreamsAndAReconnectGetsWhatFollowedOnce) {
    // Ids count from 1 in the order of emission, so these three are 1, 2 and 3. A new stream gets
    // 1 and 3: event 2 has the same name as 3 and is out of date.
    host->events().emit("setup:ready", "{}");
    host->events().emit("zantor:auto", R"({"enabled":true})");
    host->events().emit("zantor:auto", R"({"enabled":false})");

    // A page that has just loaded gets the latest event of each name.
    Stream first = open_stream(*host);
    auto got = first.events(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (std::pair<uint64_t, std::string>{1, "setup:ready"}));
    EXPECT_EQ(got[1], (std::pair<uint64_t, std::string>{3, "zantor:auto"}));
    EXPECT_NE(first.raw.find("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream"), std::string::npos);
    EXPECT_NE(first.raw.find("data: {\"enabled\":false}\n"), std::string::npos);

    host->events().emit("live:snapshot", "{\"a\":1}");
    got = first.events(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].first, 4u);

    // The page lost the connection after id 2: it gets 3 and 4, then what comes next, each once.
    Stream again = open_stream(*host, 2);
    // Event 5 may be emitted before or after the host has begun serving the new stream. Either way
    // it must come exactly once, behind 3 and 4.
    host->events().emit("agent:error", "\"x\"");
    got = again.events(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].first, 3u);
    EXPECT_EQ(got[1].first, 4u);
    EXPECT_EQ(got[2].first, 5u);
    // Asks for a fourth event that should not exist; the read gives up after 100 ms of silence and
    // the three known ones come back.
    EXPECT_EQ(again.events(4, 100ms).size(), 3u);  // and nothing twice
}

TEST_F(Fixture, ANewStreamNamesTheLastEventItSawInTheAddress) {
    host->events().emit("setup:ready", "{}");
    host->events().emit("zantor:auto", "{}");
    host->events().emit("zantor:auto", "{}");
    auto s = net::connect_loopback(port(), 5s);
    ASSERT_TRUE(s);
    // A newly created EventSource cannot send Last-Event-ID, so the page puts the id in the
    // address instead. With ultimo=1 the stream gets 2 and 3; without it, it would get 1 and 3,
    // the latest of each name.
    ASSERT_TRUE(s->write_all("GET /events?t=" + host->token() + "&ultimo=1 HTTP/1.1\r\nHost: 127.0.0.1:" +
                                 std::to_string(port()) + "\r\n\r\n",
                             5s));
    Stream st{std::move(s).value(), {}};
    const auto got = st.events(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].first, 2u);  // what followed 1, not only the latest of each name
    EXPECT_EQ(got[1].first, 3u);
}

TEST_F(Fixture, StoppingFirstSendsTheStreamsWhatWasEmitted) {
    host->events().emit("setup:ready", "{}");
    Stream st = open_stream(*host);
    // Reading the first event proves that the host is serving the stream before stop() is called;
    // otherwise the stop could come before the request.
    ASSERT_EQ(st.events(1).size(), 1u);  // the stream is open and waiting
    host->events().emit("zantor:encerrado", "{}");
    host->stop();
    // Read after stop() has returned: the event was written before the connection closed, so it
    // can still be received.
    const auto got = st.events(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].second, "zantor:encerrado");
}

// The figures behind the check below: the limit is 21 MiB, 22,020,096 bytes. The picture needs at
// most 5,000,000 * 4 = 20,000,000 characters, and 65,536 more are set aside for the path and the
// rest of the object.
TEST_F(Fixture, OnlyThePagesPictureWithTheKeyMayBeLargerThanAMebibyte) {
    // The largest picture the command takes (5,000,000 bytes) fits as the page sends it: a JSON
    // list of numbers of up to three digits each.
    static_assert(kSaveFileBodyLimit >= 5'000'000 * 4 + 64 * 1024);
    // A picture of 400,000 bytes: 1.6 MB of arguments.
    std::string big = "{\"path\":\"C:\\\\x.png\",\"bytes\":[";
    // Three characters for the first number and four, with the comma, for each of the other
    // 399,999: 1,599,999 in all. Leaving the comma off the first keeps the list valid JSON.
    for (int i = 0; i < 400'000; ++i) big += i ? ",255" : "137";
    big += "]}";
    ASSERT_GT(big.size(), 1'500'000u);
    RawResponse r = call("salvar_arquivo", big);
    EXPECT_EQ(r.status, 400);  // reached the command (the test's commands do not know it)
    EXPECT_EQ(r.body, R"("Command salvar_arquivo not found")");
    // Every other command keeps the limit; so does a request without the key.
    const std::string two_mib = "{\"x\":\"" + std::string(2u << 20, 'a') + "\"}";
    EXPECT_EQ(call("eco", two_mib).status, 413);
    // The command's name alone does not raise the limit. Without the secret the large body is
    // refused for its size, with 413 and not 403, so a stranger cannot make the host take in 21
    // MiB.
    r = testing::request(port(), "POST", "/ipc/salvar_arquivo", {{"Content-Type", "application/json"}}, two_mib);
    EXPECT_EQ(r.status, 413);
}

TEST(EventBlock, MultiLineDataBecomesOneDataLineEach) {
    // A line break inside the data would end its field, so each line gets a "data: " of its own.
    // "\r\n" counts as one break and leaves no "\r" behind.
    EXPECT_EQ(sse_block({7, "a:b", "{\n\"x\": 1\r\n}"}), "id: 7\nevent: a:b\ndata: {\ndata: \"x\": 1\ndata: }\n\n");
}

TEST_F(Fixture, ThePageKeepsWorkingWhileManyIdleConnectionsAreOpen) {
    // Holds the sockets open to the end of the test. They send nothing, and there are five times
    // as many as the 8 connections the fixture allows.
    std::vector<net::Stream> idle;
    for (int i = 0; i < 40; ++i) {
        auto s = net::connect_loopback(port(), 5s);
        ASSERT_TRUE(s);
        idle.push_back(std::move(s).value());
    }
    for (int i = 0; i < 5; ++i) EXPECT_EQ(call("eco", "{}").status, 200);
    EXPECT_EQ(testing::request(port(), "GET", "/").status, 200);
}

// The page's own files never wait for the program's work: while that work holds the machine (the
// Turbo over hundreds of processes, the network monitor), new connections are taken and answered.
TEST_F(Fixture, ThePagesFilesAreAnsweredWhileTheMachineIsHeld) {
    zt::testing::TempMachine machine;
    std::mutex held_m;
    std::condition_variable held_cv;
    bool held = false, done = false;
    // Plays the long-running work: it stays inside the state callback, holding the simulated
    // machine, until the test has fetched the files.
    std::thread work([&] {
        sim::with_state([&](json::Json&, bool&) {
            std::unique_lock l(held_m);
            held = true;
            held_cv.notify_all();
            // Released once the files came, or at last so that a failing test still ends.
            held_cv.wait_for(l, 60s, [&] { return done; });
            // Cleared on the timeout as well, so files that came only after the machine was
            // released are not counted as answered while it was held.
            held = false;
        });
    });
    {
        std::unique_lock l(held_m);
        // No request goes out before the work really holds the machine; otherwise the files could
        // be answered too early and prove nothing.
        held_cv.wait(l, [&] { return held; });
    }
    bool answered_while_held = true;
    for (const char* path : {"/", "/style.css", "/inicio.js"}) {
        EXPECT_EQ(testing::request(port(), "GET", path).status, 200) << path;
        // Looked at after the response has arrived: if the work still holds the machine now, it
        // held it during the whole request.
        std::lock_guard l(held_m);
        answered_while_held = answered_while_held && held;
    }
    {
        // Set under the mutex the worker waits with, so the change cannot fall between its check
        // and its sleep and leave it waiting for the full 60 s.
        std::lock_guard l(held_m);
        done = true;
    }
    held_cv.notify_all();
    work.join();
    EXPECT_TRUE(answered_while_held);
}

TEST_F(Fixture, StoppingReleasesACommandStillWaitingForItsAnswer) {
    // A busy machine: every answer is written late. It still goes out before the host closes.
    zt::testing::TempMachine machine;
    sim::with_state([](json::Json& s, bool& changed) {
        s["network"]["answerDelayMs"] = 200;
        changed = true;
    });
    // Keeps the resolver alive. If it were dropped, the command would be answered as cancelled at
    // once and stop() would find nothing waiting.
    std::vector<Resolver> kept;  // never answered
    std::atomic<bool> arrived{false};
    // Refers to locals of this test, which is sound because the host is stopped before they go out
    // of scope. `arrived` is set last, so once the test sees it the resolver is already kept.
    commands = [&](Invocation inv) {
        kept.push_back(std::move(inv.resolver));
        arrived = true;
    };
    RawResponse r;
    // The request blocks until the command is answered, so it needs a thread of its own while this
    // one stops the host.
    std::thread t([&] { r = call("lento", "{}"); });
    while (!arrived) std::this_thread::sleep_for(1ms);
    // The answer takes 200 ms to write, within the 1 s that stop() allows. True means that no
    // connection was left behind.
    EXPECT_TRUE(host->stop("cancelado: o Zantor está sendo fechado"));  // the connection's thread is no longer waiting
    t.join();
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"("cancelado: o Zantor está sendo fechado")");
}

// The run's end closes a save dialog nobody answers: the page is told that the program ends.
TEST(WebHostSaveDialog, TheRunsEndClosesItAndSaysSo) {
    zt::testing::TempMachine machine;
    sim::with_state([](json::Json& s, bool& changed) {
        s["desktop"]["saveAnswers"] = json::Json::array({"hang"});
        changed = true;
    });
    // The host keeps only a pointer to the token, so the token is declared first and outlives it.
    cancel::Token ending;
    WebHostOptions o;
    o.shutdown = &ending;
    WebHost host(o);
    ASSERT_TRUE(host.start());
    const std::string origin = "http://127.0.0.1:" + std::to_string(host.port());
    RawResponse r;
    std::thread t([&] {
        r = testing::request(host.port(), "POST", "/dialogo/salvar",
                             {{"Authorization", "Bearer " + host.token()}, {"Origin", origin}, {"Content-Type", "application/json"}},
                             R"({"titulo":"Exportar","nome":"zantor.json","tipo":"Documento JSON","extensao":"json"})");
    });
    // The list is missing from the record until a dialog has been shown, so an empty one stands in
    // for it.
    auto opened = [] { return sim::desktop_record().value("saveDialogs", json::Json::array()).size() == 1; };
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!opened() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(opened());
    // Requested only once the dialog is seen to be open, so the test covers closing an open dialog
    // and not refusing to open one.
    ending.request();
    t.join();
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"("cancelado: o Zantor está sendo fechado")");
    // True because the dialog did close: its connection's thread is free, and the host may be
    // destroyed at the end of the test.
    EXPECT_TRUE(host.stop());
}

}  // namespace
}  // namespace zt::host
