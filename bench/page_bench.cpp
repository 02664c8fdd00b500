// The page's first paint beside a one-line page's, measured in the same run.
//
// The real desktop program runs on a fixture machine and serves its page; the reference is a
// one-line page served by the same HTTP server code with the same headers, on loopback too.
// Debian's Chromium, headless and driven through its DevTools pipe, loads each in turn, each load
// in a browser context of its own (no cache, no connection kept from an earlier load: every run of
// the program has a new port and a new window, so a user always meets a cold start), and reports
// the paint timings it recorded from the navigation's start, and when the first screen (the
// optimizer's Turbo) could take a click. The goal: the page's first contentful paint within 1.5
// times the one-line page's, in every state of the program. Each figure is the median of the
// iterations (the two pages are loaded in turn, so a moment of load lands on both), and the
// iteration's time is the page's first contentful paint. The states:
// - BM_PrimeiraPintura: at rest with the Turbo on (Competitivo), the automatic mode off; the
//   argument is the number of chat and sync processes added to the machine, all changed.
// - BM_PrimeiraPinturaJogo: the fixture's game runs with the automatic mode on, which has switched
//   the Turbo (Jogo + Live, OBS runs too) on for it.
// - BM_PrimeiraPinturaTrocandoTurbo: the Turbo switched on and off without a pause the whole time
//   (another window's clicks), over the added processes.
// - BM_PrimeiraPinturaRede: the fixture's network peers answer (the router, the public resolvers'
//   echoes, the game's server over TCP) and the network card of another window asks for the
//   connection's state every second, so the network monitor measures all along.
// ZANTOR_EXE picks another build of the program, ZANTOR_CHROMIUM another browser.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/matched_processes.h"
#include "common/json.h"
#include "host/http_server.h"
#include "host/test_http_client.h"
#include "host/web_host.h"
#include "tests/support/temp_machine.h"

extern char** environ;

namespace {

using namespace zt;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

// A child process with some of its descriptors given (child fd -> parent fd).
struct Child {
    pid_t pid = -1;
    Child() = default;
    Child(const std::vector<std::string>& argv, const std::vector<std::pair<int, int>>& fds,
          const std::vector<std::string>& extra_env) {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        for (const auto& [child_fd, parent_fd] : fds) posix_spawn_file_actions_adddup2(&fa, parent_fd, child_fd);
        std::vector<std::string> env_text(extra_env);
        for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
        std::vector<char*> envp, args;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> argv_copy(argv);
        for (auto& a : argv_copy) args.push_back(a.data());
        args.push_back(nullptr);
        const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) throw std::runtime_error("não consegui iniciar " + argv[0]);
    }
    ~Child() { stop(); }
    void stop() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        int st = 0;
        for (int i = 0; i < 600 && ::waitpid(pid, &st, WNOHANG) == 0; ++i) ::usleep(100'000);
        if (::waitpid(pid, &st, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &st, 0);
        }
        pid = -1;
    }
};

int null_fd() {
    static const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    return fd;
}

// Reads a line from fd within the time given.
std::string read_line(int fd, std::chrono::seconds limit) {
    std::string line;
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        char c;
        if (::read(fd, &c, 1) != 1) break;
        if (c == '\n') return line;
        line.push_back(c);
    }
    throw std::runtime_error("o programa não mostrou o endereço");
}

// Chromium through its DevTools pipe: commands go out on one pipe, answers and events come back
// on the other, each message a JSON text ended by a NUL byte.
class Browser {
public:
    explicit Browser(const std::string& profile) {
        int to[2], from[2];
        if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        child_ = std::make_unique<Child>(
            std::vector<std::string>{env_or("ZANTOR_CHROMIUM", "/usr/bin/chromium"), "--headless",
                                     "--remote-debugging-pipe", "--no-sandbox", "--disable-gpu",
                                     "--no-first-run", "--disable-background-networking",
                                     "--disable-component-update", "--disable-sync", "--disable-extensions",
                                     "--user-data-dir=" + profile, "about:blank"},
            std::vector<std::pair<int, int>>{{3, to[0]}, {4, from[1]}, {2, null_fd()}}, std::vector<std::string>{});
        ::close(to[0]);
        ::close(from[1]);
        out_ = to[1];
        in_ = from[0];
    }
    ~Browser() {
        if (out_ >= 0) ::close(out_);
        if (in_ >= 0) ::close(in_);
    }

    // Loads a page in a browser context of its own, made for it and dropped after it, and answers
    // its paint timings in milliseconds: {"first-paint": …, "first-contentful-paint": …, "pronta": …}.
    Json load(const std::string& url) {
        const std::string context = call("Target.createBrowserContext", Json::object()).at("browserContextId");
        struct Drop {
            Browser& b;
            std::string id;
            ~Drop() {
                try {
                    b.call("Target.disposeBrowserContext", {{"browserContextId", id}});
                } catch (const std::exception&) {
                    // The next load makes its own.
                }
            }
        } drop{*this, context};
        const Json target = call("Target.createTarget", {{"url", "about:blank"}, {"browserContextId", context}});
        const Json attached = call("Target.attachToTarget", {{"targetId", target.at("targetId")}, {"flatten", true}});
        session_ = attached.at("sessionId").get<std::string>();
        call("Page.enable", Json::object(), true);
        call("Emulation.setDeviceMetricsOverride",
             {{"width", 1200}, {"height", 800}, {"deviceScaleFactor", 1}, {"mobile", false}}, true);
        call("Page.addScriptToEvaluateOnNewDocument", {{"source", kReady}}, true);
        navigate(url);
        const Json r = call("Runtime.evaluate",
                            {{"expression", kPaints}, {"awaitPromise", true}, {"returnByValue", true}}, true);
        return Json::parse(r.at("result").at("value").get<std::string>());
    }

private:
    // Notes when the Turbo's buttons are on the page (an observer set before any script runs).
    static constexpr const char* kReady = R"JS(new MutationObserver((_, o) => {
      if (document.querySelector('[data-testid="perfil-ativo"]')) { window.__pronta = performance.now(); o.disconnect(); }
    }).observe(document, { childList: true, subtree: true });)JS";
    static constexpr const char* kPaints = R"JS(new Promise((resolve) => {
      const fim = (nome) => { const e = performance.getEntriesByName(location.origin + nome)[0]; return e ? { [nome]: e.responseEnd, [nome + ' pedido']: e.requestStart, [nome + ' servidor']: e.responseStart - e.requestStart } : {}; };
      const get = () => Object.assign(Object.fromEntries(performance.getEntriesByType('paint').map((e) => [e.name, e.startTime])),
        window.__pronta ? { pronta: window.__pronta } : {},
        { html: performance.getEntriesByType('navigation')[0].responseEnd }, fim('/style.css'));
      const done = () => {
        const o = get();
        if (!('first-contentful-paint' in o) || (!('pronta' in o) && document.querySelector('nav'))) return false;
        resolve(JSON.stringify(o));
        return true;
      };
      if (done()) return;
      new PerformanceObserver(() => done()).observe({ type: 'paint', buffered: true });
      const t = setInterval(() => { if (done()) clearInterval(t); }, 20);
      setTimeout(() => resolve(JSON.stringify(get())), 20000);
    }))JS";

    void navigate(const std::string& url) {
        events_.clear();
        call("Page.navigate", {{"url", url}}, true);
        wait_event("Page.loadEventFired");
    }

    void send(const Json& msg) {
        const std::string text = msg.dump() + '\0';
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(out_, text.data() + done, text.size() - done);
            if (n <= 0) throw std::runtime_error("o navegador fechou o canal");
            done += static_cast<size_t>(n);
        }
    }
    Json next(Clock::time_point end) {
        for (;;) {
            if (const size_t nul = buf_.find('\0'); nul != std::string::npos) {
                Json m = Json::parse(buf_.substr(0, nul));
                buf_.erase(0, nul + 1);
                return m;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) throw std::runtime_error("o navegador não respondeu a tempo");
            pollfd p{in_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char chunk[65536];
            const ssize_t n = ::read(in_, chunk, sizeof chunk);
            if (n <= 0) throw std::runtime_error("o navegador fechou o canal");
            buf_.append(chunk, static_cast<size_t>(n));
        }
    }
    Json call(const std::string& method, const Json& params, bool in_session = false) {
        Json msg{{"id", ++id_}, {"method", method}, {"params", params}};
        if (in_session) msg["sessionId"] = session_;
        send(msg);
        const auto end = Clock::now() + std::chrono::seconds(60);
        for (;;) {
            Json m = next(end);
            if (m.contains("id") && m["id"] == id_) {
                if (m.contains("error")) throw std::runtime_error(method + ": " + m["error"].dump());
                return m["result"];
            }
            if (m.contains("method")) events_.push_back(std::move(m));
        }
    }
    void wait_event(const std::string& method) {
        const auto end = Clock::now() + std::chrono::seconds(60);
        for (;;) {
            for (const auto& e : events_)
                if (e["method"] == method && e.value("sessionId", "") == session_) return;
            Json m = next(end);
            if (m.contains("method")) events_.push_back(std::move(m));
        }
    }

    std::unique_ptr<Child> child_;
    int out_ = -1;
    int in_ = -1;
    std::string buf_;
    std::string session_;
    int id_ = 0;
    std::deque<Json> events_;
};

// The program's commands as the page calls them (its key, its Host), from the benchmark's own
// threads: the value, or an exception with the answer.
class Ipc {
public:
    explicit Ipc(const std::string& page_url) {
        const size_t port_at = page_url.find(':', 7) + 1;
        port_ = static_cast<uint16_t>(std::stoi(page_url.substr(port_at)));
        secret_ = page_url.substr(page_url.find("#t=") + 3);
    }
    Json operator()(const std::string& name, const std::string& body = "{}") const {
        const std::string raw = "POST /ipc/" + name + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                                "\r\nAuthorization: Bearer " + secret_ +
                                "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\nConnection: close\r\n\r\n" + body;
        const auto r = zt::testing::send_raw(port_, raw, std::chrono::minutes(2));
        if (r.status != 200) throw std::runtime_error(name + ": " + std::to_string(r.status) + " " + r.body);
        return Json::parse(r.body);
    }

private:
    uint16_t port_ = 0;
    std::string secret_;
};

// A peer answering on loopback: UDP datagrams sent back as they came (an echo), or TCP
// connections taken and closed (a game server's port).
class Peer {
public:
    explicit Peer(bool udp) {
        fd_ = ::socket(AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            (!udp && ::listen(fd_, 16) != 0) || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("o par de rede não abriu");
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this, udp] {
            char buf[2048];
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 100) <= 0) continue;
                if (udp) {
                    sockaddr_in from{};
                    socklen_t n = sizeof from;
                    const ssize_t got = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &n);
                    if (got > 0) (void)::sendto(fd_, buf, static_cast<size_t>(got), 0, reinterpret_cast<sockaddr*>(&from), n);
                } else if (const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); c >= 0) {
                    ::close(c);
                }
            }
        });
    }
    ~Peer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Work of another window while the pages load: a loop on its own thread until the end.
class Background {
public:
    explicit Background(std::function<void()> step)
        : thread_([this, step = std::move(step)] {
              while (!stop_) {
                  try {
                      step();
                      ++rounds_;
                  } catch (const std::exception&) {
                      std::this_thread::sleep_for(std::chrono::milliseconds(100));
                  }
              }
          }) {}
    ~Background() {
        stop_ = true;
        thread_.join();
    }
    uint64_t rounds() const { return rounds_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> rounds_{0};
    std::thread thread_;
};

// The reference page, one line of text, served with the host's own headers.
constexpr const char* kBlank =
    "<!doctype html><html lang=\"pt-BR\"><head><meta charset=\"utf-8\"><title>Zantor</title></head>"
    "<body><p>Zantor</p></body></html>";

enum class Estado { Repouso, Jogo, TrocandoTurbo, Rede };

struct Bench {
    testing::TempMachine machine{"gaming-pc"};
    std::filesystem::path profile;
    std::unique_ptr<Peer> echo, router, game_server;
    std::unique_ptr<Child> program;
    std::unique_ptr<http::Server> blank;
    std::unique_ptr<Browser> browser;
    std::unique_ptr<Ipc> ipc;
    std::unique_ptr<Background> other_window;
    std::string page_url, blank_url;

    Bench(int extra, Estado estado) {
        profile = std::filesystem::path(machine.root()).parent_path() / "chromium";
        if (extra > 0) bench::add_matched_records(extra);
        // The automatic mode on or off (its settings file, as the program writes it).
        const std::string state = machine.host("C:\\Users\\Gamer\\AppData\\Local\\Zantor\\state");
        std::filesystem::create_directories(state);
        std::ofstream(state + "/zantor.json") << (estado == Estado::Jogo ? R"({"enabled":true,"modo":null})"
                                                                          : R"({"enabled":false,"modo":null})");
        if (estado == Estado::Rede) {
            // The router and the public resolvers answer echoes; the game (pid 9436) holds a
            // connection to its server, whose port takes connections.
            echo = std::make_unique<Peer>(true);
            router = std::make_unique<Peer>(true);
            game_server = std::make_unique<Peer>(false);
            sim::with_state([&](json::Json& s, bool& changed) {
                s["network"]["peers"] = {{"1.1.1.1", {{"echo", echo->port()}}},
                                         {"8.8.8.8", {{"echo", echo->port()}}},
                                         {"192.168.0.1", {{"echo", router->port()}}},
                                         {"203.0.113.7", {{"echo", echo->port()}, {"tcp", {{"27015", game_server->port()}}}}}};
                s["network"]["tcp"] = json::Json::array(
                    {{{"state", 5}, {"local", "192.168.0.10:51000"}, {"remote", "203.0.113.7:27015"}, {"pid", 9436}}});
                changed = true;
            });
        }
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        program = std::make_unique<Child>(std::vector<std::string>{env_or("ZANTOR_EXE", ZT_ZANTOR_EXE)},
                                          std::vector<std::pair<int, int>>{{1, out[1]}, {2, null_fd()}},
                                          std::vector<std::string>{"ZANTOR_MACHINE=" + machine.root(),
                                                                   "ZANTOR_BROWSER=none"});
        ::close(out[1]);
        const std::string line = read_line(out[0], std::chrono::seconds(60));
        ::close(out[0]);
        const std::string prefix = "Zantor: ";
        if (line.rfind(prefix, 0) != 0) throw std::runtime_error("endereço inesperado: " + line);
        page_url = line.substr(prefix.size());
        ipc = std::make_unique<Ipc>(page_url);

        blank = std::make_unique<http::Server>(http::ServerOptions{}, [](const http::Request& req, http::Conn&) {
            http::Response r{req.path == "/" ? 200 : 404, {}, req.path == "/" ? kBlank : ""};
            r.set("Content-Type", "text/html; charset=utf-8");
            r.set("Cache-Control", "no-cache");
            host::add_security_headers(r);
            return std::optional<http::Response>(std::move(r));
        });
        if (!blank->start()) throw std::runtime_error("o servidor da página vazia não abriu");
        blank_url = "http://127.0.0.1:" + std::to_string(blank->port()) + "/";
        browser = std::make_unique<Browser>(profile.string());
        // One load of each first: the browser's own start is no page's cost. The Turbo is then
        // switched on, as a player would, or the automatic mode does it for the game.
        browser->load(blank_url);
        browser->load(page_url);
        const Ipc& call = *ipc;
        if (estado == Estado::Jogo) {
            std::string mode;
            for (int i = 0; i < 600 && mode.empty(); ++i) {
                const Json a = call("auto_get");
                if (a.value("turboOn", false) && a.value("byAuto", false)) mode = a.value("mode", "");
                else std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (mode != "jogo-live") throw std::runtime_error("o automático não ligou o Turbo: " + mode);
        } else {
            const Json on = call("turbo_on", R"({"mode":"competitivo"})");
            if (on.value("activeProfile", Json()) != "competitivo") throw std::runtime_error("o Turbo não ligou: " + on.dump());
        }
        if (estado == Estado::TrocandoTurbo) {
            other_window = std::make_unique<Background>([&call] {
                (void)call("opt_deactivate");
                (void)call("turbo_on", R"({"mode":"competitivo"})");
            });
        } else if (estado == Estado::Rede) {
            other_window = std::make_unique<Background>([&call] {
                (void)call("rede_status", R"({"pid":9436})");
                std::this_thread::sleep_for(std::chrono::seconds(1));
            });
        }
    }
    ~Bench() {
        other_window.reset();
        browser.reset();
        blank->stop();
        program->stop();
    }
};

double paint(const Json& t, const char* name) { return t.contains(name) ? t[name].get<double>() : 0.0; }

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Each iteration loads the one-line page, then the page. The counters hold both pages' medians
// and their ratios: first paint ("vazia_ms", "pagina_ms", "razao"), first contentful paint
// ("vazia_fcp_ms", "pagina_fcp_ms", "razao_fcp": the goal, 1.5 at most), and "pronta_ms", when
// the Turbo's buttons were on the page, beside the one-line page's first contentful paint;
// "html_ms" and "css_ms" when the page's HTML and its style sheet had come, "css_pedido_ms" when
// the browser asked for the style sheet and "css_servidor_ms" how long the program took to start
// answering it (what the browser waits on the program for); "trabalho" counts
// the other window's rounds of work while the pages loaded.
void primeira_pintura(benchmark::State& state, Estado estado) {
    std::unique_ptr<Bench> b;
    try {
        b = std::make_unique<Bench>(static_cast<int>(state.range(0)), estado);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    const uint64_t antes = b->other_window ? b->other_window->rounds() : 0;
    std::vector<double> blank_fp, page_fp, blank_fcp, page_fcp, ready, html, css, css_asked, css_server;
    for (auto _ : state) {
        try {
            const Json v = b->browser->load(b->blank_url);
            const Json p = b->browser->load(b->page_url);
            blank_fp.push_back(paint(v, "first-paint"));
            blank_fcp.push_back(paint(v, "first-contentful-paint"));
            page_fp.push_back(paint(p, "first-paint"));
            page_fcp.push_back(paint(p, "first-contentful-paint"));
            ready.push_back(paint(p, "pronta"));
            html.push_back(paint(p, "html"));
            css.push_back(paint(p, "/style.css"));
            css_asked.push_back(paint(p, "/style.css pedido"));
            css_server.push_back(paint(p, "/style.css servidor"));
            state.SetIterationTime(paint(p, "first-contentful-paint") / 1000.0);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    state.counters["vazia_ms"] = median(blank_fp);
    state.counters["pagina_ms"] = median(page_fp);
    state.counters["razao"] = ratio(median(page_fp), median(blank_fp));
    state.counters["vazia_fcp_ms"] = median(blank_fcp);
    state.counters["pagina_fcp_ms"] = median(page_fcp);
    state.counters["razao_fcp"] = ratio(median(page_fcp), median(blank_fcp));
    state.counters["pronta_ms"] = median(ready);
    state.counters["razao_pronta"] = ratio(median(ready), median(blank_fcp));
    state.counters["html_ms"] = median(html);
    state.counters["css_ms"] = median(css);
    state.counters["css_pedido_ms"] = median(css_asked);
    state.counters["css_servidor_ms"] = median(css_server);
    if (b->other_window) state.counters["trabalho"] = static_cast<double>(b->other_window->rounds() - antes);
}
void BM_PrimeiraPintura(benchmark::State& state) { primeira_pintura(state, Estado::Repouso); }
void BM_PrimeiraPinturaJogo(benchmark::State& state) { primeira_pintura(state, Estado::Jogo); }
void BM_PrimeiraPinturaTrocandoTurbo(benchmark::State& state) { primeira_pintura(state, Estado::TrocandoTurbo); }
void BM_PrimeiraPinturaRede(benchmark::State& state) { primeira_pintura(state, Estado::Rede); }
BENCHMARK(BM_PrimeiraPintura)->Arg(0)->Arg(500)->Iterations(12)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrimeiraPinturaJogo)->Arg(0)->Arg(500)->Iterations(12)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrimeiraPinturaTrocandoTurbo)->Arg(500)->Iterations(12)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrimeiraPinturaRede)->Arg(0)->Iterations(12)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
