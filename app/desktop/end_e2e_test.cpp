// End to end on the simulated machine: the real program, started as a user starts it, runs a long
// command (the load test against loopback peers, a DNS switch whose elevated command interpreter
// never ends, a DPC measurement in the program's own elevated copy) or waits on an elevation
// prompt nobody answers (a DNS switch, a restore, a proof, a Turbo with administrator items);
// "Sair" in the tray during it ends the program within 2 s, the command's answer says it was
// cancelled, no process of the program is left running, and the next start of the program works,
// also one made while the first is ending. A save dialog nobody answers does not hold the end
// either. Every answer the program writes comes late (machine.json "answerDelayMs", a busy
// machine's scheduling), so an end that does not wait for the cancelled answers to go out loses
// them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/desktop/desktop.h"
#include "app/session/end_words.h"
#include "common/json.h"
#include "host/test_http_client.h"
#include "platform/fs.h"
#include "platform/net.h"
#include "platform/simulated/desktop_sim.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/process_table.h"
#include "platform/simulated/slow_calls.h"
#include "tests/support/https_server.h"
#include "tests/support/net_peers.h"
#include "tests/support/test_processes.h"
#include "tests/support/sanitized.h"
#include "tests/support/temp_machine.h"
#include "tests/support/turbo_machine.h"
#include "bench/matched_processes.h"

extern char** environ;

namespace zt::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The processes whose parent is this test (orphans of the program come here: the test is their
// subreaper), with their command lines; zombies are reaped on the way.
std::vector<std::pair<pid_t, std::string>> live_children() {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    std::vector<std::pair<pid_t, std::string>> out;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::atoi(name.c_str());
        const std::string line = zt::testing::ler_proc(pid, "stat");
        const size_t close = line.rfind(')');
        if (close == std::string::npos || close + 4 > line.size()) continue;
        const char state = line[close + 2];
        const pid_t ppid = std::atoi(line.c_str() + close + 4);
        if (ppid != ::getpid() || state == 'Z') continue;
        std::string args = zt::testing::ler_proc(pid, "cmdline");
        for (char& c : args)
            if (c == '\0') c = ' ';
        out.emplace_back(pid, args);
    }
    return out;
}

// Whether a descendant of `root` runs with `part` in its command line.
bool descendant_runs(pid_t root, const std::string& part) {
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        pid_t p = std::atoi(name.c_str());
        if (zt::testing::ler_proc(p, "cmdline").find(part) == std::string::npos) continue;
        for (int depth = 0; depth < 8 && p > 1; ++depth) {
            const std::string line = zt::testing::ler_proc(p, "stat");
            const size_t close = line.rfind(')');
            if (close == std::string::npos || close + 4 > line.size()) break;
            p = std::atoi(line.c_str() + close + 4);
            if (p == root) return true;
        }
    }
    return false;
}

// The program on the test's machine, as a user starts it (no browser).
class Program {
public:
    Program() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        std::vector<std::string> env_store{"ZANTOR_MACHINE=" + sim::machine_root(), "ZANTOR_BROWSER=none"};
        for (char** e = environ; *e; ++e) {
            const std::string kv = *e;
            if (kv.rfind("ZANTOR_MACHINE=", 0) != 0 && kv.rfind("ZANTOR_BROWSER=", 0) != 0) env_store.push_back(kv);
        }
        std::vector<char*> envp;
        for (auto& s : env_store) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string exe = ZANTOR_PROGRAM_PATH;
        char* argv[] = {exe.data(), nullptr};
        if (posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~Program() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return pid_; }

    // The page's address from the first line ("Zantor: http://127.0.0.1:<port>/#t=<token>").
    bool read_address(std::chrono::milliseconds limit = 60s) {
        std::string line;
        const auto end = Clock::now() + limit;
        while (line.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left <= 0ms) return false;
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char c;
            if (::read(out_, &c, 1) != 1) return false;
            line.push_back(c);
        }
        const size_t port_at = line.find("127.0.0.1:");
        const size_t token_at = line.find("#t=");
        if (port_at == std::string::npos || token_at == std::string::npos) return false;
        port_ = static_cast<uint16_t>(std::atoi(line.c_str() + port_at + 10));
        token_ = line.substr(token_at + 3);
        while (!token_.empty() && (token_.back() == '\n' || token_.back() == '\r')) token_.pop_back();
        return port_ != 0 && !token_.empty();
    }

    // The page's event stream, every event since the start (so none is missed), read until the
    // program closes it: its text. `ready` once the program has begun the stream.
    // A test that stops half-way drops the stream before the program: its reader then stops
    // too, instead of holding the test until the program ends.
    struct EventStream {
        std::future<void> ready;
        std::future<std::string> text;
        std::shared_ptr<std::atomic<bool>> dropped = std::make_shared<std::atomic<bool>>(false);
        EventStream() = default;
        EventStream(EventStream&&) = default;
        ~EventStream() {
            if (dropped) *dropped = true;
        }
    };
    EventStream events() const {
        auto began = std::make_shared<std::promise<void>>();
        EventStream out;
        out.ready = began->get_future();
        const uint16_t port = port_;
        const std::string token = token_;
        out.text = std::async(std::launch::async, [port, token, began, dropped = out.dropped] {
            std::string text;
            auto s = net::connect_loopback(port, std::chrono::seconds(5));
            if (!s || !s->write_all("GET /events?t=" + token + "&ultimo=0 HTTP/1.1\r\nHost: 127.0.0.1:" +
                                        std::to_string(port) + "\r\n\r\n",
                                    std::chrono::seconds(5)))
                return text;
            bool said = false;
            char buf[8192];
            for (auto quiet = 0ms; quiet < 60s && !*dropped;) {
                auto got = s->read(buf, sizeof buf, 250ms);
                if (!got && got.error().code == net::net_error::timed_out) {
                    quiet += 250ms;
                    continue;
                }
                if (!got || *got == 0) break;
                quiet = 0ms;
                text.append(buf, *got);
                if (!said && text.find("retry:") != std::string::npos) {
                    said = true;
                    began->set_value();
                }
            }
            if (!said) began->set_value();
            return text;
        });
        return out;
    }

    // `limit`: how long the answer may keep silent (an activation over 500 more programs on a busy
    // machine takes longer than most).
    zt::testing::RawResponse call(const std::string& command, const std::string& args = "{}",
                              std::chrono::milliseconds limit = 10s) const {
        return post("/ipc/" + command, args, limit);
    }
    zt::testing::RawResponse post(const std::string& target, const std::string& body,
                              std::chrono::milliseconds limit = 10s) const {
        return zt::testing::request(port_, "POST", target,
                                {{"Authorization", "Bearer " + token_}, {"Content-Type", "application/json"}}, body,
                                limit);
    }

    // Waits for the process to end; its exit status, or none at the limit.
    std::optional<int> wait_end(std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            int st = 0;
            if (::waitpid(pid_, &st, WNOHANG) == pid_) {
                ended_ = true;
                return st;
            }
            std::this_thread::sleep_for(5ms);
        }
        return std::nullopt;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    uint16_t port_ = 0;
    std::string token_;
    bool ended_ = false;
};

// No process of the program is left running (any found is ended).
void expect_nothing_left() {
    for (const auto& [pid, cmd] : live_children()) {
        ADD_FAILURE() << "left running: " << pid << " " << cmd;
        ::kill(pid, SIGKILL);
    }
}

// The tray's menu offers the item: the icon is there once the program's set-up ran, which may come
// after the page's address on a busy machine.
void wait_for_tray_item(std::string_view item) {
    const auto offered = [&] {
        const json::Json d = sim::desktop_record();
        const auto tray = d.find("tray");
        if (tray == d.end() || !tray->contains("menu")) return false;
        for (const auto& m : (*tray)["menu"])
            if (m.value("id", "") == item && m.value("enabled", false)) return true;
        return false;
    };
    const auto end = Clock::now() + 30s;
    while (!offered() && Clock::now() < end) std::this_thread::sleep_for(10ms);
}

// The tray's "Sair" clicked, as the user does: the icon is there and takes the click.
void click_sair() {
    wait_for_tray_item("quit");
    auto said = sim::desktop_request("bandeja quit");
    ASSERT_TRUE(said) << said.error();
    ASSERT_EQ(*said, "ok") << "the tray did not take the click";
}

// A new start is not refused, and answers; "Sair" ends it.
void expect_a_new_start_answers() {
    Program again;
    ASSERT_GT(again.pid(), 0);
    ASSERT_TRUE(again.read_address());
    EXPECT_EQ(again.call("auto_get").status, 200);
    click_sair();
    EXPECT_TRUE(again.wait_end(30s));
}

template <class F>
bool eventually(F&& f, std::chrono::milliseconds limit = 30s) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

size_t save_dialogs() {
    const json::Json d = sim::desktop_record();
    const auto it = d.find("saveDialogs");
    return it == d.end() ? 0 : it->size();
}

// The next save dialog waits for an answer that never comes.
void next_save_dialog_hangs() {
    sim::with_state([](json::Json& s, bool& changed) {
        s["desktop"]["saveAnswers"] = json::Json::array({"hang"});
        s["desktop"]["window"]["inFront"] = true;  // owned by the page's window
        changed = true;
    });
}

// A picture the page made (the PNG signature is what the command checks).
constexpr const char* kPicture = R"({"path":"zantor-prova.png","bytes":[137,80,78,71,13,10,26,10]})";

size_t command_lines() {
    const json::Json s = sim::read_state();
    const auto it = s["network"].find("commandLines");
    return it == s["network"].end() ? 0 : it->size();
}

class ExitDuringLongWork : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        server.speed_test(true);
        sim::with_state([&](json::Json& s, bool& changed) {
            s["trustedRootsPem"] = zt::testing::test_pki().ca_pem;
            s["network"]["peers"]["1.1.1.1"]["echo"] = eco.port();
            s["network"]["hosts"]["speed.cloudflare.com"] = server.port();
            s["network"]["netsh"] = {{"hang", true}};
            s["network"]["answerDelayMs"] = 300;
            s["promptPolicy"] = "accept";
            changed = true;
        });
    }
    void TearDown() override { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }

    // Starts the program and the command, waits until `busy` says the work is under way, sends
    // "Sair" (or `end_request`) and checks the end. `prepare` runs first on the started program; `answered` checks the
    // command's answer (by default: cancelled by the end).
    void exit_during(const std::string& command, const std::string& args, const std::function<bool(pid_t)>& busy,
                     const std::function<void(Program&)>& prepare = {},
                     const std::function<void(const zt::testing::RawResponse&)>& answered = {}) {
        SCOPED_TRACE(command);
        Program p;
        ASSERT_GT(p.pid(), 0);
        ASSERT_TRUE(p.read_address());
        if (prepare) prepare(p);
        // A command, or (a path) another request of the page.
        auto answer = std::async(std::launch::async,
                                 [&] { return command[0] == '/' ? p.post(command, args) : p.call(command, args); });
        ASSERT_TRUE(eventually([&] { return busy(p.pid()); })) << "the command never got going";
        const auto asked = Clock::now();
        auto said = sim::desktop_request(end_request);
        ASSERT_TRUE(said) << said.error();
        ASSERT_EQ(*said, "ok");
        const auto status = p.wait_end(30s);
        const auto took = Clock::now() - asked;
        ASSERT_TRUE(status) << "the program did not end";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
        std::printf("[ medida   ] %s: de \"Sair\" ao fim, %lld ms\n", command.c_str(),
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        // The sanitizers slow the program's own work, not the bound it keeps in the product.
        EXPECT_LT(took, 2s * zt::testing::kSanitizedSlowdown);
        const zt::testing::RawResponse r = answer.get();
        if (answered) {
            answered(r);
        } else {
            EXPECT_EQ(r.status, 400);
            EXPECT_EQ(r.body, "\"cancelado: o Zantor está sendo fechado\"");
        }
        expect_nothing_left();
    }

    std::string end_request = "bandeja quit";
    zt::testing::TempMachine machine;
    zt::testing::HttpsServer server;
    zt::testing::UdpEcho eco;
};

TEST_F(ExitDuringLongWork, SairEndsTheProgramWithinTwoSecondsAndTheNextStartWorks) {
    // The load test, once its downloads run.
    exit_during("rede_carga", "{}", [&](pid_t) { return server.hits("/__down") > 0; });
    // The DNS switch, while its elevated command interpreter hangs.
    const size_t lines = command_lines();
    exit_during("dns_aplicar", R"({"id":"google"})", [&](pid_t) { return command_lines() > lines; });
    // The DPC measurement, while the program's elevated copy measures.
    exit_during("dpc_medir", R"({"segundos":60})", [&](pid_t pid) { return descendant_runs(pid, "--zt-dpc"); });
    // Nothing of the three is left on the machine: the DPC copy stopped its trace session.
    const json::Json etw = sim::read_state().value("etw", json::Json::object());
    EXPECT_TRUE(etw.value("sessions", json::Json::object()).empty()) << etw.dump();

    expect_a_new_start_answers();
}

// The end of the user's session ends the program as "Sair" does: the cancelled answers reach the
// page before it ends.
TEST_F(ExitDuringLongWork, TheEndOfTheSessionAnswersTheCancelledCommandsToo) {
    end_request = "sessao fim";
    exit_during("dpc_medir", R"({"segundos":60})", [&](pid_t pid) { return descendant_runs(pid, "--zt-dpc"); });
    exit_during("rede_carga", "{}", [&](pid_t) { return server.hits("/__down") > 0; });
}

// Nobody answers the elevation prompt: the thread that opened it stays inside it, as on Windows,
// and the program ends without waiting for it.
TEST_F(ExitDuringLongWork, SairWithAPromptOpenEndsTheProgramWithinTwoSeconds) {
    sim::set_prompt_policy("hang");
    int prompts = zt::testing::elevation_prompts();
    auto prompt_opened = [&](pid_t) { return zt::testing::elevation_prompts() > prompts; };
    auto next = [&] { prompts = zt::testing::elevation_prompts(); };

    exit_during("dns_aplicar", R"({"id":"google"})", prompt_opened);
    // The way back was recorded before the prompt: a late "Sim" leaves it in force.
    EXPECT_TRUE(fs::exists("C:\\Users\\Gamer\\AppData\\Local\\Zantor\\state\\dns_anterior.json"));
    next();
    exit_during("padrao_aplicar", R"({"ids":["servico-wuauserv"]})", prompt_opened);
    next();
    // The proof answers at once; its run waits on the measurer's prompt.
    exit_during("prova_run", R"({"pid":9436,"name":"VALORANT-Win64-Shipping.exe"})", prompt_opened, {},
                [](const zt::testing::RawResponse& r) { EXPECT_EQ(r.status, 200) << r.body; });
    next();
    // A Turbo with an administrator item: the engine itself waits on the prompt.
    const std::string perfis = "C:\\Users\\Gamer\\perfis.toml";
    ASSERT_TRUE(fs::write_file(perfis, "schema = \"pravik.profiles/2\"\n"
                                       "[[profiles]]\nid = \"meu\"\nname = \"Meu\"\n"
                                       "stop_services = [\"VortexControlSvc\"]\n"));
    exit_during("opt_activate", R"({"profile":"meu"})", prompt_opened, [&](Program& p) {
        const auto r = p.call("opt_load_file", json::dump(json::Json{{"path", perfis}}));
        ASSERT_EQ(r.status, 200) << r.body;
    });
    EXPECT_EQ(sim::read_state()["services"]["VortexControlSvc"]["startType"], 2);  // nothing changed

    // A start made while the program ends waits for it, then answers.
    next();
    Program first;
    ASSERT_GT(first.pid(), 0);
    ASSERT_TRUE(first.read_address());
    auto held = std::async(std::launch::async, [&] { return first.call("dns_aplicar", R"({"id":"google"})"); });
    ASSERT_TRUE(eventually([&] { return zt::testing::elevation_prompts() > prompts; }));
    click_sair();
    Program again;
    ASSERT_GT(again.pid(), 0);
    ASSERT_TRUE(again.read_address()) << "the new start did not take over";
    EXPECT_EQ(again.call("auto_get").status, 200);
    EXPECT_TRUE(first.wait_end(30s));
    held.get();
    click_sair();
    EXPECT_TRUE(again.wait_end(30s));
    sim::set_prompt_policy("decline");
    expect_nothing_left();
}

// A save dialog nobody answers: "Salvar imagem" holds the main thread (its command runs there),
// the export's dialog a connection's thread. "Sair" closes it as its Cancel button does, the
// request answers that the program is ending, and the page's window, which the dialog owned, takes
// input again.
TEST_F(ExitDuringLongWork, SairWithASaveDialogOpenEndsTheProgramWithinTwoSeconds) {
    for (const std::string target : {"salvar_arquivo", "/dialogo/salvar"}) {
        next_save_dialog_hangs();
        const size_t dialogs = save_dialogs();
        const std::string body = target == "salvar_arquivo"
                                     ? std::string(kPicture)
                                     : R"({"titulo":"Exportar","nome":"zantor.json","tipo":"Documento JSON","extensao":"json"})";
        exit_during(target, body, [&](pid_t) { return save_dialogs() > dialogs; });
        const json::Json d = sim::desktop_record();
        EXPECT_EQ(d["window"].value("enabled", false), true) << target;
        EXPECT_EQ(d["saveDialogs"].back().value("owner", ""), "page") << target;
        EXPECT_EQ(d["saveDialogs"].back().value("closedByProgram", false), true) << target;
    }
    expect_a_new_start_answers();
}

// A start made right after "Sair", while the ending copy's main thread is still held (here in a
// save dialog): it is told that the copy ends, waits for its guard, and answers.
TEST_F(ExitDuringLongWork, AStartRightAfterSairGetsAWorkingProgram) {
    next_save_dialog_hangs();
    const size_t dialogs = save_dialogs();
    Program first;
    ASSERT_GT(first.pid(), 0);
    ASSERT_TRUE(first.read_address());
    auto held = std::async(std::launch::async, [&] { return first.call("salvar_arquivo", kPicture); });
    ASSERT_TRUE(eventually([&] { return save_dialogs() > dialogs; }));
    click_sair();
    Program again;
    ASSERT_GT(again.pid(), 0);
    ASSERT_TRUE(again.read_address()) << "the new start handed over to the ending copy and ended";
    EXPECT_EQ(again.call("auto_get").status, 200);
    EXPECT_TRUE(first.wait_end(30s));
    const zt::testing::RawResponse r = held.get();
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "\"cancelado: o Zantor está sendo fechado\"");
    click_sair();
    EXPECT_TRUE(again.wait_end(30s));
    expect_nothing_left();
}

// A start while the copy before it is still ending, its end slow (a busy PC) without waiting on
// anyone: it says nothing, waits well past a few seconds, and opens once that copy is gone.
TEST_F(ExitDuringLongWork, AStartWhileTheLastCopyIsSlowToEndWaitsAndOpens) {
    const auto hold_end = [](bool hold) {
        sim::with_state([&](json::Json& s, bool& changed) {
            s["desktop"]["endHeld"] = hold;
            changed = true;
        });
    };
    const auto boxes = [] { return sim::desktop_record().value("messageBoxes", json::Json::array()).size(); };
    Program first;
    ASSERT_GT(first.pid(), 0);
    ASSERT_TRUE(first.read_address());
    hold_end(true);
    const size_t shown = boxes();
    click_sair();
    ASSERT_TRUE(eventually([] {
        auto r = sim::desktop_request("ativar");
        return r && *r == "encerrando";
    }));
    Program again;
    ASSERT_GT(again.pid(), 0);
    std::this_thread::sleep_for(kEndAwaitingUserWait + 3s);
    EXPECT_FALSE(again.wait_end(50ms)) << "the new start gave up";
    EXPECT_FALSE(first.wait_end(50ms));
    EXPECT_EQ(boxes(), shown);
    hold_end(false);
    ASSERT_TRUE(again.read_address()) << "the new start did not open";
    EXPECT_TRUE(first.wait_end(30s));
    EXPECT_EQ(again.call("auto_get").status, 200);
    EXPECT_EQ(boxes(), shown);
    click_sair();
    EXPECT_TRUE(again.wait_end(30s));
    expect_nothing_left();
}

// ---------------------------------------------------------------------------------------------
// The Turbo at the end: what the program leaves on the machine, and what it says it left.

constexpr const char* kMemoryManagement = "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management";

// What the profile "meu" (tests/support/turbo_machine.h) changes without an administrator, and
// its maker's service, which only an administrator changes.
json::Json turbo_state() { return zt::testing::estado_sem_admin(); }
json::Json service() { return zt::testing::servico_turbo(); }

json::Json a_service(const char* name) { return sim::read_state()["services"][name]; }

// The tray's record (null when no icon is shown).
json::Json tray_record() { return sim::desktop_record().value("tray", json::Json()); }

// The payload of the last "zantor:encerrado" in an event stream's text.
json::Json end_event(const std::string& stream) {
    const size_t at = stream.rfind("event: zantor:encerrado");
    if (at == std::string::npos) {
        ADD_FAILURE() << "no end event in the stream: " << stream.substr(stream.size() > 600 ? stream.size() - 600 : 0);
        return json::Json::object();
    }
    const size_t data = stream.find("data: ", at);
    if (data == std::string::npos) return json::Json();
    const size_t eol = stream.find('\n', data);
    return json::Json::parse(stream.substr(data + 6, eol - data - 6));
}

// The tray's last notification ("" when none).
std::string last_notification() {
    const json::Json d = sim::desktop_record();
    const auto it = d.find("notifications");
    if (it == d.end() || !it->is_array() || it->empty()) return "";
    return it->back().value("text", "");
}

size_t notifications() { return sim::desktop_record().value("notifications", json::Json::array()).size(); }

// Microsoft's room for a notification's text (NOTIFYICONDATAW's szInfo holds 255).
constexpr size_t kRoom = 200;

// Whether the text fits that room, counted as Windows counts it (UTF-16 units).
bool fits_the_room(const std::string& text) {
    size_t units = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
    return units <= kRoom;
}

class TurboAtTheEnd : public ExitDuringLongWork {
protected:
    void SetUp() override {
        ExitDuringLongWork::SetUp();
        ASSERT_FALSE(zt::testing::escrever_perfil_turbo().empty());
    }

    // The program started, the profile loaded and its activation sent; returns once its prompt
    // is open (the prompt policy decides what happens to it).
    std::future<zt::testing::RawResponse> turbo_on(Program& p) {
        EXPECT_TRUE(p.read_address());
        const auto r = p.call("opt_load_file", json::dump(json::Json{{"path", zt::testing::kPerfisTurbo}}));
        EXPECT_EQ(r.status, 200) << r.body;
        return std::async(std::launch::async, [&p] { return p.call("opt_activate", R"({"profile":"meu"})"); });
    }

    // Ends the program with `end` and checks it ended in order within the limit.
    // `answered`, when given, gets how long the end took to answer.
    void end_within(Program& p, const std::string& end, std::chrono::milliseconds limit = 2s,
                    Clock::duration* answered = nullptr) {
        if (end.rfind("bandeja ", 0) == 0) wait_for_tray_item(std::string_view(end).substr(8));
        const auto asked = Clock::now();
        // The end of the session is answered once its handler is done, which may take its 4 s.
        auto said = sim::desktop_request(end, std::chrono::duration_cast<std::chrono::seconds>(limit) + 10s);
        if (answered) *answered = Clock::now() - asked;
        ASSERT_TRUE(said) << said.error();
        ASSERT_EQ(*said, "ok");
        const auto status = p.wait_end(30s);
        ASSERT_TRUE(status) << "the program did not end";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
        EXPECT_LT(Clock::now() - asked, limit) << end;
    }
};

// "Sair" (or the end of the session) while the engine waits inside the Turbo's prompt for the
// maker's service: everything else the Turbo changed is put back before the program ends, and
// its last words say that nothing but the prompt's item is left, and that the prompt is open (the
// page; the tray too after "Sair": as the session ends nobody reads a notification).
TEST_F(TurboAtTheEnd, AnEndWhileTheTurbosPromptIsOpenPutsBackAtOnceWhatNeedsNoAdministrator) {
    for (const std::string end : {"bandeja quit", "sessao fim"}) {
        SCOPED_TRACE(end);
        sim::set_prompt_policy("hang");
        const int prompts = zt::testing::elevation_prompts();
        const json::Json before = turbo_state();
        const json::Json service_before = service();
        Program p;
        ASSERT_GT(p.pid(), 0);
        auto activate = turbo_on(p);
        auto stream = p.events();
        ASSERT_EQ(stream.ready.wait_for(30s), std::future_status::ready);
        ASSERT_TRUE(eventually([&] { return zt::testing::elevation_prompts() > prompts; }));
        ASSERT_NE(turbo_state(), before) << "the Turbo changed nothing before its prompt";
        const size_t notified = notifications();

        end_within(p, end);
        EXPECT_EQ(turbo_state(), before);
        EXPECT_EQ(service(), service_before);  // the prompt's item never changed
        const json::Json said = end_event(stream.text.get());
        EXPECT_EQ(said.value("turbo", ""), "desligado") << said.dump();
        EXPECT_NE(said.value("aviso", "").find("clique em Não"), std::string::npos) << said.dump();
        EXPECT_NE(said.value("aviso", "").find("o serviço do fabricante (VortexControlSvc)"), std::string::npos)
            << said.dump();
        if (end == "sessao fim") {
            EXPECT_EQ(notifications(), notified) << last_notification();
        } else {
            EXPECT_NE(last_notification().find("Um pedido de permissão do Windows ficou aberto"), std::string::npos)
                << last_notification();
        }
        EXPECT_TRUE(tray_record().is_null());
        EXPECT_EQ(activate.get().body, "\"cancelado: o Zantor está sendo fechado\"");
        sim::set_prompt_policy("decline");
        expect_nothing_left();
    }
    // The next start has nothing of it to undo.
    Program again;
    ASSERT_TRUE(again.read_address());
    const auto st = again.call("opt_state");
    EXPECT_NE(st.body.find("\"pending\":[]"), std::string::npos) << st.body.substr(0, 400);
    click_sair();
    EXPECT_TRUE(again.wait_end(30s));
}

// A tweak pack's value in Memory Management, which "Corrigir" puts back to Windows' default.
void memory_management_tweaked() {
    sim::with_state([](json::Json& s, bool& changed) {
        s["registry"][kMemoryManagement]["LargeSystemCache"] = {{"type", "REG_DWORD"}, {"data", 1}};
        changed = true;
    });
}

// "Corrigir" (Memory Management) waits on its prompt while the Turbo is on: "Sair" puts the
// Turbo's changes back at once; the fix, never made, is what the prompt is said to be for, and a
// late "Sim" makes it, as the user asked: no "Não" is asked for, no "Reverter tudo" named.
TEST_F(TurboAtTheEnd, SairWhileTheMemoryFixWaitsOnItsPromptSwitchesTheTurboOff) {
    memory_management_tweaked();
    const json::Json before = turbo_state();
    Program p;
    ASSERT_GT(p.pid(), 0);
    ASSERT_TRUE(p.read_address());
    const auto on = p.call("opt_activate", R"({"profile":"competitivo"})");
    ASSERT_EQ(on.status, 200) << on.body.substr(0, 300);
    ASSERT_NE(turbo_state(), before);
    sim::set_prompt_policy("hang");
    const int prompts = zt::testing::elevation_prompts();
    auto stream = p.events();
    ASSERT_EQ(stream.ready.wait_for(30s), std::future_status::ready);
    auto fix = std::async(std::launch::async, [&p] { return p.call("opt_fix_tweakpack"); });
    ASSERT_TRUE(eventually([&] { return zt::testing::elevation_prompts() > prompts; }));

    end_within(p, "bandeja quit");
    EXPECT_EQ(turbo_state(), before);
    EXPECT_EQ(sim::read_state()["registry"][kMemoryManagement]["LargeSystemCache"]["data"], 1);
    const json::Json said = end_event(stream.text.get());
    EXPECT_EQ(said.value("turbo", ""), "desligado") << said.dump();
    EXPECT_NE(said.value("aviso", "").find("para a correção de Memory Management ficou aberto: com Sim, ela é feita e fica"),
              std::string::npos)
        << said.dump();
    EXPECT_EQ(said.dump().find("clique em Não"), std::string::npos) << said.dump();
    EXPECT_EQ(said.dump().find("Reverter tudo"), std::string::npos) << said.dump();
    EXPECT_NE(last_notification().find("para a correção de Memory Management ficou aberto"), std::string::npos)
        << last_notification();
    EXPECT_EQ(fix.get().body, "\"cancelado: o Zantor está sendo fechado\"");
    sim::set_prompt_policy("decline");
    expect_nothing_left();
}

// "Corrigir" (Memory Management) answered "Sim": its elevated copy is at work when the program
// ends ("Sair", and the end of the session). The fix is the user's, no part of the Turbo: the
// Turbo is said off, and is; the fix is said to be maybe made, staying with its own "Desfazer",
// never left to "Reverter tudo", which does not touch it.
TEST_F(TurboAtTheEnd, AnEndWhileTheMemoryFixsCopyWorksSaysTheFixStaysAndTheTurboIsOff) {
    memory_management_tweaked();
    for (const std::string end : {"bandeja quit", "sessao fim"}) {
        SCOPED_TRACE(end);
        sim::set_prompt_policy("accept");
        const json::Json before = turbo_state();
        Program p;
        ASSERT_GT(p.pid(), 0);
        ASSERT_TRUE(p.read_address());
        const auto on = p.call("opt_activate", R"({"profile":"competitivo"})");
        ASSERT_EQ(on.status, 200) << on.body.substr(0, 300);
        ASSERT_NE(turbo_state(), before);
        auto stream = p.events();
        ASSERT_EQ(stream.ready.wait_for(30s), std::future_status::ready);
        sim::set_prompt_policy("accept-stuck");  // "Sim", and the copy works on
        const int prompts = zt::testing::elevation_prompts();
        auto fix = std::async(std::launch::async, [&p] { return p.call("opt_fix_tweakpack"); });
        ASSERT_TRUE(eventually([&] { return zt::testing::elevation_prompts() > prompts; }));
        const size_t notified = notifications();

        // The engine is busy with the copy: "Sair" takes it over after a second, the end of the
        // session at once (it cannot hurry the copy), not at the end of its 4 s.
        Clock::duration answered{};
        end_within(p, end, 6s, &answered);
        if (end == "sessao fim") {
            EXPECT_LT(answered, kSessionEndLimit);
        }
        EXPECT_EQ(turbo_state(), before);
        EXPECT_EQ(sim::read_state()["registry"][kMemoryManagement]["LargeSystemCache"]["data"], 1);  // not made here
        const json::Json said = end_event(stream.text.get());
        EXPECT_EQ(said.value("turbo", ""), "desligado") << said.dump();
        EXPECT_EQ(said.value("restante", json::Json::array()), json::Json::array()) << said.dump();
        EXPECT_NE(said.value("correcoes", "").find("A correção de Memory Management pode ter sido feita e fica"),
                  std::string::npos)
            << said.dump();
        EXPECT_NE(said.value("correcoes", "").find("\"Desfazer\""), std::string::npos) << said.dump();
        EXPECT_EQ(said.dump().find("Reverter tudo"), std::string::npos) << said.dump();
        if (end == "sessao fim") {
            EXPECT_EQ(notifications(), notified) << last_notification();
        } else {
            const std::string words = last_notification();
            EXPECT_NE(words.find("O Turbo foi desligado."), std::string::npos) << words;
            EXPECT_NE(words.find("A correção de Memory Management pode ter sido feita e fica"), std::string::npos) << words;
            EXPECT_EQ(words.find("Reverter tudo"), std::string::npos) << words;
            EXPECT_TRUE(fits_the_room(words)) << words;
        }
        EXPECT_EQ(fix.get().body, "\"cancelado: o Zantor está sendo fechado\"");
        sim::set_prompt_policy("decline");
        expect_nothing_left();
    }
}

// The Turbo's prompt and Restaurar padrões' prompt both open at "Sair": the tray says that two
// are open and which one gets "Não", within Windows' room; the machine agrees (neither was done).
TEST_F(TurboAtTheEnd, TwoPromptsLeftOpenAreCountedAndTheOneThatGetsNaoIsNamed) {
    sim::set_prompt_policy("hang");
    const json::Json before = turbo_state();
    const json::Json service_before = service();
    const json::Json windows_update = a_service("wuauserv");
    const int prompts = zt::testing::elevation_prompts();
    Program p;
    ASSERT_GT(p.pid(), 0);
    auto activate = turbo_on(p);
    auto stream = p.events();
    ASSERT_EQ(stream.ready.wait_for(30s), std::future_status::ready);
    ASSERT_TRUE(eventually([&] { return zt::testing::elevation_prompts() > prompts; }));
    auto restore = std::async(std::launch::async, [&p] { return p.call("padrao_aplicar", R"({"ids":["servico-wuauserv"]})"); });
    ASSERT_TRUE(eventually([&] { return zt::testing::elevation_prompts() > prompts + 1; }));

    end_within(p, "bandeja quit");
    EXPECT_EQ(turbo_state(), before);
    EXPECT_EQ(service(), service_before);
    EXPECT_EQ(a_service("wuauserv"), windows_update);
    const std::string words = last_notification();
    EXPECT_EQ(words.rfind("Dois pedidos de permissão do Windows ficaram abertos: no do Turbo, clique em Não.", 0), 0u)
        << words;
    EXPECT_NE(words.find("No de Restaurar padrões, com Sim eles são restaurados"), std::string::npos) << words;
    EXPECT_TRUE(fits_the_room(words)) << words;
    const json::Json said = end_event(stream.text.get());
    EXPECT_EQ(said.value("turbo", ""), "desligado") << said.dump();
    const std::string aviso = said.value("aviso", "");
    EXPECT_EQ(aviso.rfind("Dois pedidos de permissão do Windows ficaram abertos. No do Turbo (para mudar o serviço do "
                          "fabricante (VortexControlSvc)), clique em Não.",
                          0),
              0u)
        << aviso;
    EXPECT_NE(aviso.find("No de Restaurar padrões"), std::string::npos) << aviso;
    EXPECT_EQ(activate.get().body, "\"cancelado: o Zantor está sendo fechado\"");
    (void)restore.get();
    sim::set_prompt_policy("decline");
    expect_nothing_left();
}

// "Sair" whose own undo needs the prompt (the maker's service the Turbo stopped): the program
// waits, in sight (the tray's tip, a notification, the prompt owned by the window in front), a
// second start says in a message box that it is closing, and "Sair sem esperar" ends it at once,
// saying what stays. A user who answers the prompt gets everything back.
TEST_F(TurboAtTheEnd, SairWhoseOwnUndoNeedsThePromptWaitsInSightAndCanBeToldNotTo) {
    const json::Json before = turbo_state();
    const json::Json service_before = service();
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "the user answers" : "Sair sem esperar");
        sim::set_prompt_policy("accept");
        Program p;
        ASSERT_GT(p.pid(), 0);
        auto activate = turbo_on(p);
        const auto on = activate.get();
        ASSERT_EQ(on.status, 200) << on.body.substr(0, 300);
        ASSERT_NE(service(), service_before) << "the Turbo did not stop the service";
        auto stream = p.events();
        ASSERT_EQ(stream.ready.wait_for(30s), std::future_status::ready);

        sim::set_prompt_policy("hang");
        sim::with_state([](json::Json& s, bool& changed) {
            s["desktop"]["window"]["inFront"] = true;  // the page's window is in front
            changed = true;
        });
        const int prompts = zt::testing::elevation_prompts();
        click_sair();
        ASSERT_TRUE(eventually([&] { return zt::testing::elevation_prompts() > prompts; }));
        // In sight while it waits: the tip, the notification, the menu; the prompt in front.
        ASSERT_TRUE(eventually([&] {
            const json::Json t = tray_record();
            return t.is_object() && t.value("tooltip", "") == kWaitPromptTip &&
                   t.value("menu", json::Json::array()).size() == 2 &&
                   last_notification().find(std::string(kWaitPromptTip)) != std::string::npos;  // said last
        }, 10s)) << sim::desktop_record().dump();
        const json::Json tray = tray_record();
        ASSERT_EQ(tray["menu"].size(), 2u) << tray.dump();
        EXPECT_EQ(tray["menu"][1]["id"], kTrayNoWait);
        EXPECT_NE(tray["menu"][1].value("label", "").find("serviço do fabricante (VortexControlSvc)"), std::string::npos)
            << tray.dump();
        EXPECT_NE(last_notification().find(std::string(kWaitPromptTip)), std::string::npos) << last_notification();
        EXPECT_EQ(sim::read_state().value("lastPromptOwner", json::Json()), "page");
        EXPECT_EQ(turbo_state(), before);  // what needs no administrator is already back
        EXPECT_FALSE(p.wait_end(500ms));

        if (answered) {
            sim::set_prompt_policy("accept");  // "Sim" at last
            ASSERT_TRUE(p.wait_end(30s));
            EXPECT_EQ(service()["startType"], service_before["startType"]);
            EXPECT_EQ(end_event(stream.text.get()).value("turbo", ""), "desligado");
            continue;
        }
        // A second start meanwhile says that Zantor is closing, and ends.
        const size_t boxes = sim::desktop_record().value("messageBoxes", json::Json::array()).size();
        {
            Program second;
            ASSERT_GT(second.pid(), 0);
            const auto status = second.wait_end(30s);
            ASSERT_TRUE(status) << "the second start did not end";
            const json::Json shown = sim::desktop_record()["messageBoxes"];
            ASSERT_EQ(shown.size(), boxes + 1);
            EXPECT_EQ(shown.back().value("text", ""), kClosingText);
        }
        const auto asked = Clock::now();
        auto said = sim::desktop_request(std::string("bandeja ") + std::string(kTrayNoWait));
        ASSERT_TRUE(said) << said.error();
        ASSERT_EQ(*said, "ok");
        ASSERT_TRUE(p.wait_end(30s));
        EXPECT_LT(Clock::now() - asked, 2s);
        EXPECT_NE(service(), service_before);  // left for "Reverter tudo", as said
        EXPECT_EQ(turbo_state(), before);
        const json::Json event = end_event(stream.text.get());
        EXPECT_EQ(event.value("turbo", ""), "em-parte") << event.dump();
        ASSERT_EQ(event.value("restante", json::Json::array()).size(), 1u) << event.dump();
        EXPECT_NE(event["restante"][0].get<std::string>().find("serviço do fabricante (VortexControlSvc)"), std::string::npos);
        EXPECT_NE(event.value("depois", "").find("Reverter tudo"), std::string::npos) << event.dump();
        // The prompt left open is the undo: "Sim" puts the service back, never "Não".
        EXPECT_NE(event.value("aviso", "").find("clique em Sim"), std::string::npos) << event.dump();
        EXPECT_EQ(event.value("aviso", "").find("clique em Não"), std::string::npos) << event.dump();
        EXPECT_NE(last_notification().find("clique em Sim para desfazer o serviço do fabricante (VortexControlSvc)"),
                  std::string::npos)
            << last_notification();
        EXPECT_NE(last_notification().find("Reverter tudo"), std::string::npos) << last_notification();
        sim::set_prompt_policy("decline");
        expect_nothing_left();
    }
    // The next start puts the service back with "Reverter tudo".
    sim::set_prompt_policy("accept");
    Program again;
    ASSERT_TRUE(again.read_address());
    const auto undo = again.call("opt_revert_all");
    EXPECT_EQ(undo.status, 200) << undo.body.substr(0, 300);
    EXPECT_EQ(service()["startType"], service_before["startType"]);
    click_sair();
    EXPECT_TRUE(again.wait_end(30s));
    expect_nothing_left();
}

// "Sair" whose own undo's prompt was answered "Sim" (or never shown) at once, its elevated copy
// then at work for as long as its bound allows: the tray says so and offers "Sair sem esperar"
// all the while, which ends the program at once.
TEST_F(TurboAtTheEnd, SairWhileItsOwnUndosCopyWorksOffersTheWayOut) {
    const json::Json before = turbo_state();
    const json::Json service_before = service();
    sim::set_prompt_policy("accept");
    Program p;
    ASSERT_GT(p.pid(), 0);
    auto activate = turbo_on(p);
    const auto on = activate.get();
    ASSERT_EQ(on.status, 200) << on.body.substr(0, 300);
    ASSERT_NE(service(), service_before) << "the Turbo did not stop the service";

    sim::set_prompt_policy("accept-stuck");  // "Sim", and the copy never ends
    const int prompts = zt::testing::elevation_prompts();
    click_sair();
    ASSERT_TRUE(eventually([&] { return zt::testing::elevation_prompts() > prompts; }));
    ASSERT_TRUE(eventually([&] {
        const json::Json t = tray_record();
        return t.is_object() && t.value("tooltip", "") == kWaitHelperTip &&
               t.value("menu", json::Json::array()).size() == 2;
    }, 10s)) << sim::desktop_record().dump();
    const json::Json tray = tray_record();
    EXPECT_EQ(tray["menu"][0].value("label", ""), kWaitHelperTip) << tray.dump();
    EXPECT_EQ(tray["menu"][1]["id"], kTrayNoWait) << tray.dump();
    EXPECT_EQ(tray["menu"][1]["enabled"], true) << tray.dump();
    EXPECT_EQ(turbo_state(), before);  // what needs no administrator is already back
    EXPECT_FALSE(p.wait_end(500ms));

    const auto asked = Clock::now();
    auto said = sim::desktop_request(std::string("bandeja ") + std::string(kTrayNoWait));
    ASSERT_TRUE(said) << said.error();
    ASSERT_EQ(*said, "ok");
    ASSERT_TRUE(p.wait_end(30s));
    EXPECT_LT(Clock::now() - asked, 2s);
    EXPECT_EQ(turbo_state(), before);
    sim::set_prompt_policy("decline");
    expect_nothing_left();

    // The next start puts the service back with "Reverter tudo".
    sim::set_prompt_policy("accept");
    Program again;
    ASSERT_TRUE(again.read_address());
    EXPECT_EQ(again.call("opt_revert_all").status, 200);
    EXPECT_EQ(service()["startType"], service_before["startType"]);
    click_sair();
    EXPECT_TRUE(again.wait_end(30s));
    expect_nothing_left();
}

// Another tool's prompt nobody answers at "Sair": the page and the tray name it, with what a late
// "Sim" does; the machine agrees (nothing of it was done).
TEST_F(TurboAtTheEnd, AToolsPromptLeftOpenIsNamedWithWhatALateSimDoes) {
    struct Caso {
        std::string command, args, sentence;
    };
    const std::vector<Caso> casos = {
        {"dns_aplicar", R"({"id":"google"})", "para trocar o DNS ficou aberto: com Sim, ele é trocado"},
        {"padrao_aplicar", R"({"ids":["servico-wuauserv"]})", "para restaurar padrões ficou aberto: com Sim, eles são restaurados"},
        {"dpc_medir", R"({"segundos":5})", "para medir a latência (DPC) ficou aberto: com Sim, a medição roda e termina sozinha"},
        {"prova_run", R"({"pid":9436,"name":"VALORANT-Win64-Shipping.exe"})",
         "para a Prova de FPS ficou aberto: com Sim, o medidor abre e fecha na hora"},
        {"sentinela_defender", "{}",
         "para a verificação do Windows Defender ficou aberto: com Sim, ela roda sozinha, e o Defender põe em "
         "quarentena o que achar."},
    };
    ASSERT_TRUE(fs::create_dirs("C:\\Program Files\\Windows Defender"));
    ASSERT_TRUE(fs::write_file("C:\\Program Files\\Windows Defender\\MpCmdRun.exe", "MZ"));
    const json::Json windows_update = a_service("wuauserv");
    for (const auto& c : casos) {
        SCOPED_TRACE(c.command);
        sim::set_prompt_policy("hang");
        const int prompts = zt::testing::elevation_prompts();
        Program p;
        ASSERT_GT(p.pid(), 0);
        ASSERT_TRUE(p.read_address());
        auto stream = p.events();
        ASSERT_EQ(stream.ready.wait_for(30s), std::future_status::ready);
        auto answer = std::async(std::launch::async, [&] { return p.call(c.command, c.args); });
        ASSERT_TRUE(eventually([&] { return zt::testing::elevation_prompts() > prompts; }));
        end_within(p, "bandeja quit");
        const json::Json said = end_event(stream.text.get());
        EXPECT_EQ(said.value("turbo", ""), "desligado") << said.dump();
        EXPECT_NE(said.value("aviso", "").find(c.sentence), std::string::npos) << said.dump();
        EXPECT_NE(last_notification().find(c.sentence), std::string::npos) << last_notification();
        EXPECT_TRUE(fits_the_room(last_notification())) << last_notification();
        (void)answer.get();
        sim::set_prompt_policy("decline");
        expect_nothing_left();
    }
    EXPECT_EQ(a_service("wuauserv"), windows_update);
    EXPECT_FALSE(sim::read_state().value("etw", json::Json::object()).value("sessions", json::Json::object()).size());
}

// "Corrigir" (Memory Management) answered "Sim", its elevated copy held past the end (its registry
// write slowed): the end says the fix may have been made and stays with its own "Desfazer"; the
// copy makes it after the program closed; the next start adopts its record and names it as the
// fix, with its own "Desfazer", never as "Reverter tudo"'s, which indeed leaves it, while the
// fix's "Desfazer" puts the value back.
TEST_F(TurboAtTheEnd, AFixsCopyHeldPastTheEndIsAdoptedAsTheFixWithItsOwnUndo) {
    memory_management_tweaked();
    Program p;
    ASSERT_GT(p.pid(), 0);
    ASSERT_TRUE(p.read_address());
    auto stream = p.events();
    ASSERT_EQ(stream.ready.wait_for(30s), std::future_status::ready);
    sim::slow_call("reg.set", 2500ms);
    auto fix = std::async(std::launch::async, [&p] { return p.call("opt_fix_tweakpack"); });
    ASSERT_TRUE(eventually([&] { return descendant_runs(p.pid(), "--elevated-batch"); })) << "no elevated copy at work";

    end_within(p, "bandeja quit", 6s);
    const json::Json said = end_event(stream.text.get());
    EXPECT_NE(said.value("correcoes", "").find("A correção de Memory Management pode ter sido feita e fica"),
              std::string::npos)
        << said.dump();
    EXPECT_EQ(said.dump().find("Reverter tudo"), std::string::npos) << said.dump();
    (void)fix.get();
    // The copy, left to itself, makes the fix after the program closed.
    ASSERT_TRUE(eventually([] { return live_children().empty(); }, 60s)) << "the copy never ended";
    sim::slow_call("reg.set", 0us);
    EXPECT_EQ(sim::read_state()["registry"][kMemoryManagement]["LargeSystemCache"]["data"], 0);

    Program again;
    ASSERT_TRUE(again.read_address());
    const auto st = again.call("opt_state");
    ASSERT_EQ(st.status, 200) << st.body.substr(0, 300);
    const std::string told = json::Json::parse(st.body).value("warnings", json::Json::array()).dump();
    EXPECT_NE(told.find("a correção de Memory Management, feita como administrador numa sessão interrompida, foi "
                        "registrada"),
              std::string::npos)
        << told;
    EXPECT_NE(told.find("o \\\"Desfazer\\\" dela, em Correções, volta atrás"), std::string::npos) << told;
    EXPECT_EQ(told.find("use Reverter tudo para desfazer"), std::string::npos) << told;
    const auto all = again.call("opt_revert_all");
    EXPECT_EQ(all.status, 200) << all.body.substr(0, 300);
    EXPECT_EQ(sim::read_state()["registry"][kMemoryManagement]["LargeSystemCache"]["data"], 0);
    const auto undo = again.call("opt_undo_tweakpack");
    EXPECT_EQ(undo.status, 200) << undo.body.substr(0, 300);
    EXPECT_EQ(sim::read_state()["registry"][kMemoryManagement]["LargeSystemCache"]["data"], 1);
    click_sair();
    EXPECT_TRUE(again.wait_end(30s));
    expect_nothing_left();
}

// ---------------------------------------------------------------------------------------------
// The elevated copy at work when the end comes, and two services in the words.

constexpr const char* kPerfisDois = "C:\\Users\\Gamer\\perfis-dois.toml";
constexpr const char* kOutroServico = "VortexUpdateSvc";

// A Turbo ("dois") that stops two makers' services beside the power plan and the mouse.
bool write_two_services_profile() {
    return static_cast<bool>(fs::write_file(
        kPerfisDois, "schema = \"pravik.profiles/2\"\n"
                     "[[profiles]]\nid = \"dois\"\nname = \"Dois\"\n"
                     "power_plan = \"high-performance\"\nbaixa_latencia = true\n"
                     "stop_services = [\"VortexControlSvc\", \"VortexUpdateSvc\"]\n"));
}

// A flag of the service record ("stopHangs", "startHangs"): the service holds its transition.
void hold_service(const char* name, const char* flag, bool on) {
    sim::with_state([&](json::Json& s, bool& changed) {
        s["services"][name][flag] = on;
        changed = true;
    });
}

class CopyAtTheEnd : public TurboAtTheEnd {
protected:
    void SetUp() override {
        TurboAtTheEnd::SetUp();
        ASSERT_TRUE(write_two_services_profile());
        // The maker's updater runs too (on demand), so the Turbo stops both.
        sim::with_state([](json::Json& s, bool& changed) {
            s["services"][kOutroServico]["state"] = 4;
            changed = true;
        });
    }
    void TearDown() override {
        // Whatever happened, no copy is left holding a service.
        hold_service("VortexControlSvc", "stopHangs", false);
        hold_service("VortexControlSvc", "startHangs", false);
        hold_service(kOutroServico, "stopHangs", false);
        hold_service(kOutroServico, "startHangs", false);
        sim::set_prompt_policy("decline");
        eventually([] { return live_children().empty(); }, 60s);
        TurboAtTheEnd::TearDown();
    }

    // A new start warns of what is left, and its "Reverter tudo" (the prompt answered "Sim")
    // puts both services back as they were.
    void revert_all_at_the_next_start(const json::Json& first_before, const json::Json& second_before) {
        sim::set_prompt_policy("accept");
        Program again;
        ASSERT_TRUE(again.read_address());
        const auto st = again.call("opt_state");
        EXPECT_NE(st.body.find("Reverter tudo"), std::string::npos) << st.body.substr(0, 600);
        // Each change is told once: the services the copy stopped after the end are not counted again.
        const json::Json told = json::Json::parse(st.body).value("warnings", json::Json::array());
        EXPECT_EQ(told.size(), 1u) << told.dump();
        const auto undo = again.call("opt_revert_all");
        EXPECT_EQ(undo.status, 200) << undo.body.substr(0, 300);
        EXPECT_EQ(a_service("VortexControlSvc").value("startType", 0), first_before.value("startType", 0));
        EXPECT_EQ(a_service(kOutroServico).value("startType", 0), second_before.value("startType", 0));
        click_sair();
        EXPECT_TRUE(again.wait_end(30s));
        expect_nothing_left();
    }
};

// "Sim" was given; the elevated copy stopped the first service and waits on the second when
// "Sair" comes. The copy goes on after the program: its services may end up stopped, and the
// words say so, with "Reverter tudo", which then puts both back.
TEST_F(CopyAtTheEnd, SairWhileTheCopyAppliesBetweenTwoServicesNamesThemAsPossiblyMade) {
    const json::Json before = turbo_state();
    const json::Json first_before = a_service("VortexControlSvc");
    const json::Json second_before = a_service(kOutroServico);
    hold_service(kOutroServico, "stopHangs", true);
    sim::set_prompt_policy("accept");
    Program p;
    ASSERT_GT(p.pid(), 0);
    ASSERT_TRUE(p.read_address());
    const auto loaded = p.call("opt_load_file", json::dump(json::Json{{"path", kPerfisDois}}));
    ASSERT_EQ(loaded.status, 200) << loaded.body;
    auto stream = p.events();
    ASSERT_EQ(stream.ready.wait_for(30s), std::future_status::ready);
    auto activate = std::async(std::launch::async, [&p] { return p.call("opt_activate", R"({"profile":"dois"})"); });
    // The copy works: one service stopped and disabled, the other stopping.
    ASSERT_TRUE(eventually([&] {
        return a_service("VortexControlSvc").value("startType", 0) == 4 && a_service(kOutroServico).value("state", 0) == 3;
    })) << a_service("VortexControlSvc").dump() << a_service(kOutroServico).dump();
    ASSERT_TRUE(descendant_runs(p.pid(), "--elevated-batch")) << "no elevated copy at work";

    end_within(p, "bandeja quit", 10s);
    EXPECT_EQ(turbo_state(), before);  // what needs no administrator is back
    EXPECT_EQ(activate.get().body, "\"cancelado: o Zantor está sendo fechado\"");
    const json::Json said = end_event(stream.text.get());
    EXPECT_EQ(said.value("turbo", ""), "em-parte") << said.dump();
    const json::Json left = said.value("restante", json::Json::array());
    ASSERT_EQ(left.size(), 2u) << said.dump();
    for (const auto& item : left) EXPECT_NE(item.get<std::string>().find("pode ter ficado feito"), std::string::npos) << item;
    EXPECT_NE(said.dump().find("serviço do fabricante (VortexControlSvc)"), std::string::npos) << said.dump();
    EXPECT_NE(said.dump().find("serviço do fabricante (VortexUpdateSvc)"), std::string::npos) << said.dump();
    EXPECT_NE(said.value("depois", "").find("Reverter tudo"), std::string::npos) << said.dump();
    const std::string words = last_notification();
    EXPECT_NE(words.find("Reverter tudo"), std::string::npos) << words;
    EXPECT_NE(words.find("e mais 1"), std::string::npos) << words;
    EXPECT_TRUE(fits_the_room(words)) << words;

    // The copy, left to itself, finishes: both services end up stopped, as the words allowed.
    hold_service(kOutroServico, "stopHangs", false);
    ASSERT_TRUE(eventually([] { return live_children().empty(); }, 60s)) << "the copy never ended";
    EXPECT_EQ(a_service("VortexControlSvc").value("startType", 0), 4);
    EXPECT_EQ(a_service(kOutroServico).value("startType", 0), 4);

    // The next start knows of them, and "Reverter tudo" puts both back.
    revert_all_at_the_next_start(first_before, second_before);
}

// "Sair" whose own undo needs the prompt; the user says "Sim", and the copy puts the first
// service back but waits on its start when "Sair sem esperar" comes: the words say the copy was
// putting it back (never that it stays), and it does come back.
TEST_F(CopyAtTheEnd, SairWithoutWaitingWhileTheUndosCopyWorksSaysItWasPuttingItBack) {
    const json::Json service_before = a_service("VortexControlSvc");
    Program p;
    ASSERT_GT(p.pid(), 0);
    auto activate = turbo_on(p);
    const auto on = activate.get();
    ASSERT_EQ(on.status, 200) << on.body.substr(0, 300);
    ASSERT_EQ(a_service("VortexControlSvc").value("startType", 0), 4);
    auto stream = p.events();
    ASSERT_EQ(stream.ready.wait_for(30s), std::future_status::ready);

    hold_service("VortexControlSvc", "startHangs", true);
    sim::set_prompt_policy("hang");
    const int prompts = zt::testing::elevation_prompts();
    click_sair();
    ASSERT_TRUE(eventually([&] { return zt::testing::elevation_prompts() > prompts; }));
    ASSERT_TRUE(eventually([&] { return tray_record().value("menu", json::Json::array()).size() == 2; }, 10s))
        << sim::desktop_record().dump();
    sim::set_prompt_policy("accept");  // "Sim": the copy starts putting the service back
    ASSERT_TRUE(eventually([&] { return a_service("VortexControlSvc").value("state", 0) == 2; }))
        << a_service("VortexControlSvc").dump();

    end_within(p, std::string("bandeja ") + std::string(kTrayNoWait), 10s);
    const json::Json said = end_event(stream.text.get());
    EXPECT_EQ(said.value("turbo", ""), "em-parte") << said.dump();
    const json::Json left = said.value("restante", json::Json::array());
    ASSERT_EQ(left.size(), 1u) << said.dump();
    EXPECT_NE(left[0].get<std::string>().find("o Windows ainda estava desfazendo"), std::string::npos) << said.dump();
    EXPECT_TRUE(said.value("aviso", json::Json()).is_null()) << said.dump();  // no prompt is open
    const std::string words = last_notification();
    EXPECT_EQ(words.find("O Turbo foi desligado, menos"), std::string::npos) << words;
    EXPECT_NE(words.find("pode ter ficado"), std::string::npos) << words;
    EXPECT_TRUE(fits_the_room(words)) << words;

    // The copy finishes its undo: the service is back, as said.
    hold_service("VortexControlSvc", "startHangs", false);
    ASSERT_TRUE(eventually([] { return live_children().empty(); }, 60s)) << "the copy never ended";
    EXPECT_EQ(a_service("VortexControlSvc").value("startType", 0), service_before.value("startType", 0));
    EXPECT_EQ(a_service("VortexControlSvc").value("state", 0), 4);
    expect_nothing_left();
}

// Two services wait on the undo's prompt and "Sair sem esperar" is chosen: the wait's label
// agrees with two, the words ask for "Sim" (it puts them back) within Windows' 200 characters and
// keep "Reverter tudo"; the machine holds what they say, and "Reverter tudo" puts both back.
TEST_F(CopyAtTheEnd, TwoServicesLeftOnTheUndosPromptAreSaidWithinTheNotificationsRoom) {
    const json::Json first_before = a_service("VortexControlSvc");
    const json::Json second_before = a_service(kOutroServico);
    sim::set_prompt_policy("accept");
    Program p;
    ASSERT_GT(p.pid(), 0);
    ASSERT_TRUE(p.read_address());
    const auto loaded = p.call("opt_load_file", json::dump(json::Json{{"path", kPerfisDois}}));
    ASSERT_EQ(loaded.status, 200) << loaded.body;
    const auto on = p.call("opt_activate", R"({"profile":"dois"})");
    ASSERT_EQ(on.status, 200) << on.body.substr(0, 300);
    ASSERT_EQ(a_service("VortexControlSvc").value("startType", 0), 4);
    ASSERT_EQ(a_service(kOutroServico).value("startType", 0), 4);
    auto stream = p.events();
    ASSERT_EQ(stream.ready.wait_for(30s), std::future_status::ready);

    sim::set_prompt_policy("hang");
    const int prompts = zt::testing::elevation_prompts();
    click_sair();
    ASSERT_TRUE(eventually([&] { return zt::testing::elevation_prompts() > prompts; }));
    ASSERT_TRUE(eventually([&] { return tray_record().value("menu", json::Json::array()).size() == 2; }, 10s))
        << sim::desktop_record().dump();
    const std::string label = tray_record()["menu"][1].value("label", "");
    EXPECT_NE(label.find("e mais 1 ficam para o \"Reverter tudo\""), std::string::npos) << label;
    // The notification comes after the menu.
    std::string waiting;
    EXPECT_TRUE(eventually([&] {
        waiting = last_notification();
        return waiting.find("\"Sair sem esperar\"") != std::string::npos;
    }, 10s)) << waiting;
    EXPECT_TRUE(fits_the_room(waiting)) << waiting;

    end_within(p, std::string("bandeja ") + std::string(kTrayNoWait), 10s);
    const json::Json said = end_event(stream.text.get());
    EXPECT_EQ(said.value("turbo", ""), "em-parte") << said.dump();
    EXPECT_EQ(said.value("restante", json::Json::array()).size(), 2u) << said.dump();
    const std::string aviso = said.value("aviso", "");
    EXPECT_NE(aviso.find("clique em Sim"), std::string::npos) << aviso;
    EXPECT_EQ(aviso.find("clique em Não"), std::string::npos) << aviso;
    const std::string words = last_notification();
    EXPECT_TRUE(fits_the_room(words)) << words;
    EXPECT_EQ(words.find("clique em Não"), std::string::npos) << words;
    const size_t sim_at = words.find("clique em Sim para desfazer");
    const size_t more_at = words.find("e mais 1");
    const size_t revert_at = words.find("Reverter tudo");
    ASSERT_NE(sim_at, std::string::npos) << words;
    ASSERT_NE(more_at, std::string::npos) << words;
    ASSERT_NE(revert_at, std::string::npos) << words;
    EXPECT_LT(sim_at, revert_at) << "the answer to give now comes first: " << words;
    // As said: both stay stopped without the "Sim" (the simulated prompt went with the program)...
    EXPECT_EQ(a_service("VortexControlSvc").value("startType", 0), 4);
    EXPECT_EQ(a_service(kOutroServico).value("startType", 0), 4);
    // ...and "Reverter tudo" at the next start puts both back.
    revert_all_at_the_next_start(first_before, second_before);
}

// ---------------------------------------------------------------------------------------------
// Every long command of the engine when the program ends: one table. 500 more chat and sync
// programs (fewer in a sanitized build, which is that much slower); what comes before the command
// runs at the engine's full speed, the command itself with the engine slowed (each program's change
// 0.7 ms longer, as on a busy machine); then "Sair" at three moments, the end of the session, or a
// kill. The machine is read right after the exit, before any next start, and the end's words and
// the next start's sentence are checked beside it. ZT_FIM_REPETIR=N runs each case N times (the
// soak on a busy machine), printing one line a run.

enum class LongCommand { Ligar, Desligar, ReverterTudo, DesligarItens, TrocarPerfil, SessaoAnterior };

struct LongCase {
    LongCommand command;
    const char* name;
    const char* killed;  // the next start's words after a kill during it
    const char* cut;     // ... after the session's deadline cut the end's own undo short
};

const LongCase kLongCommands[] = {
    {LongCommand::Ligar, "ligar", "o Zantor fechou antes de terminar de ligar o Turbo: ",
     "o Zantor fechou antes de terminar de desligar o Turbo: "},
    {LongCommand::Desligar, "desligar", "o Zantor fechou antes de terminar de desligar o Turbo: ",
     "o Zantor fechou antes de terminar de desligar o Turbo: "},
    {LongCommand::ReverterTudo, "reverter_tudo", "o Zantor fechou antes de terminar o \"Reverter tudo\": ",
     "o Zantor fechou antes de terminar o \"Reverter tudo\": "},
    {LongCommand::DesligarItens, "desligar_itens",
     "o Zantor fechou antes de terminar de desligar os itens escolhidos: ",
     "o Zantor fechou antes de terminar de desligar os itens escolhidos: "},
    {LongCommand::TrocarPerfil, "trocar_perfil", "o Zantor fechou antes de terminar de trocar de perfil: ",
     "o Zantor fechou antes de terminar de trocar de perfil: "},
    {LongCommand::SessaoAnterior, "sessao_anterior",
     "o Zantor fechou antes de terminar de desfazer o que uma sessão interrompida deixou: ",
     "o Zantor fechou antes de terminar de desfazer o que uma sessão interrompida deixou: "},
};

enum class EndKind { Sair20, Sair200, Sair600, Sessao, Kill };

// What the Turbo may leave changed: the power plans, the registry (the mouse, Game Mode, the Game
// Bar's recording) and the programs' settings.
json::Json machine_values() {
    const json::Json s = sim::read_state();
    return {{"power", s["power"]}, {"registry", s["registry"]}, {"programs", zt::testing::ajustes_de_processos()}};
}

// The next start's view: its warnings (what it says of the last run) and the records left.
json::Json next_start_view() {
    Program again;
    EXPECT_TRUE(again.read_address());
    // Its start puts back what the last run left: on a busy machine that takes a while.
    const auto st = again.call("opt_state", "{}", 300s);
    EXPECT_EQ(st.status, 200) << st.body.substr(0, 300);
    click_sair();
    EXPECT_TRUE(again.wait_end(120s));
    return st.status == 200 ? json::Json::parse(st.body) : json::Json::object();
}

// The view's warnings, one a line.
std::string warnings_of(const json::Json& view) {
    std::string out;
    for (const auto& w : view.value("warnings", json::Json::array())) out += (w.is_string() ? w.get<std::string>() : w.dump()) + "\n";
    return out;
}

// Two profiles over the same programs: switching from "um" to "dois" closes "um" first.
constexpr const char* kPerfisTroca = "C:\\Users\\Gamer\\perfis-troca.toml";
bool write_switch_profiles() {
    return static_cast<bool>(fs::write_file(
        kPerfisTroca,
        "schema = \"pravik.profiles/2\"\n"
        "[[profiles]]\nid = \"um\"\nname = \"Um\"\npower_plan = \"high-performance\"\ngame_mode = true\n"
        "baixa_latencia = true\n"
        "[[profiles.rules]]\nid = \"chat\"\ncategory = \"background\"\n"
        "match = { image = [\"slack.exe\", \"ms-teams.exe\", \"Telegram.exe\", \"OneDrive.exe\", \"Dropbox.exe\"] }\n"
        "priority = \"idle\"\neco_qos = true\nmemory_priority = \"low\"\n"
        "[[profiles]]\nid = \"dois\"\nname = \"Dois\"\n"
        "[[profiles.rules]]\nid = \"chat\"\ncategory = \"background\"\n"
        "match = { image = [\"slack.exe\"] }\npriority = \"below-normal\"\n"));
}

class EndDuringALongCommand : public ExitDuringLongWork,
                              public ::testing::WithParamInterface<std::tuple<LongCase, EndKind>> {
protected:
    void SetUp() override {
        ExitDuringLongWork::SetUp();
        bench::add_matched_processes(static_cast<int>(500 / zt::testing::kSanitizedSlowdown));
        ASSERT_TRUE(write_switch_profiles());
    }
    void TearDown() override {
        sim::slow_call("proc.open", 0us);
        ExitDuringLongWork::TearDown();
    }

    // One run: the command, the end, the machine and the words.
    void run_once(const LongCase& c, EndKind how) {
        const json::Json before = machine_values();
        auto p = std::make_unique<Program>();
        ASSERT_GT(p->pid(), 0);
        ASSERT_TRUE(p->read_address());
        // What comes before the command, at full speed.
        std::string command, args = "{}";
        if (c.command == LongCommand::TrocarPerfil) {
            const auto loaded = p->call("opt_load_file", json::dump(json::Json{{"path", kPerfisTroca}}));
            ASSERT_EQ(loaded.status, 200) << loaded.body.substr(0, 300);
        }
        if (c.command != LongCommand::Ligar) {
            const std::string profile = c.command == LongCommand::TrocarPerfil ? "um" : "competitivo";
            const auto on = p->call("opt_activate", json::dump(json::Json{{"profile", profile}}), 300s);
            ASSERT_EQ(on.status, 200) << on.body.substr(0, 300);
            if (c.command == LongCommand::DesligarItens) {
                json::Json keys = json::Json::array();
                for (const auto& item : json::Json::parse(on.body).value("items", json::Json::array()))
                    keys.push_back(item.value("key", ""));
                args = json::dump(json::Json{{"keys", keys}});
            }
        }
        const size_t programs_on = zt::testing::mudancas_em_processos(before["programs"]);
        if (c.command != LongCommand::Ligar)
            ASSERT_GT(programs_on, 1000u / zt::testing::kSanitizedSlowdown) << "the Turbo changed few programs";
        if (c.command == LongCommand::SessaoAnterior) {
            // An abrupt end: the next start undoes what it left, and is the command.
            ::kill(p->pid(), SIGKILL);
            ASSERT_TRUE(p->wait_end(30s));
            p.reset();
        }
        switch (c.command) {
            case LongCommand::Ligar: command = "opt_activate", args = R"({"profile":"competitivo"})"; break;
            case LongCommand::Desligar: command = "opt_deactivate"; break;
            case LongCommand::ReverterTudo: command = "opt_revert_all"; break;
            case LongCommand::DesligarItens: command = "opt_desligar_itens"; break;
            case LongCommand::TrocarPerfil: command = "opt_activate", args = R"({"profile":"dois"})"; break;
            case LongCommand::SessaoAnterior: break;
        }

        // The command, the engine slowed.
        sim::slow_call("proc.open", 700us);
        std::optional<Program::EventStream> stream;
        std::future<zt::testing::RawResponse> answer;
        if (c.command == LongCommand::SessaoAnterior) {
            p = std::make_unique<Program>();
            ASSERT_GT(p->pid(), 0);
            ASSERT_TRUE(p->read_address());
            stream.emplace(p->events());
        } else {
            stream.emplace(p->events());
            ASSERT_EQ(stream->ready.wait_for(30s), std::future_status::ready);
            Program* prog = p.get();
            answer = std::async(std::launch::async, [prog, command, args] { return prog->call(command, args, 300s); });
        }
        const auto started = Clock::now();
        if (how == EndKind::Kill) {
            // Under way: some programs changed (or back), far from all.
            ASSERT_TRUE(eventually([&] {
                const size_t now = zt::testing::mudancas_em_processos(before["programs"]);
                return c.command == LongCommand::Ligar ? now > 20 : now + 20 < programs_on;
            }, 60s)) << "the command never got going";
        } else {
            std::this_thread::sleep_for(how == EndKind::Sair20 ? 20ms : how == EndKind::Sair600 ? 600ms : 200ms);
        }
        const auto asked = Clock::now();
        std::optional<int> status;
        if (how == EndKind::Kill) {
            ::kill(p->pid(), SIGKILL);
            status = p->wait_end(30s);
        } else {
            if (how == EndKind::Sessao) {
                auto said = sim::desktop_request("sessao fim", 30s);
                ASSERT_TRUE(said) << said.error();
                ASSERT_EQ(*said, "ok");
            } else {
                click_sair();
            }
            status = p->wait_end(120s);
        }
        ASSERT_TRUE(status) << "the program did not end";
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
        // Right after the exit, before any next start.
        const json::Json after = machine_values();
        sim::slow_call("proc.open", 0us);
        const size_t left = zt::testing::mudancas_em_processos(before["programs"]);
        const bool settings_back = after["power"] == before["power"] && after["registry"] == before["registry"];
        std::printf("[ medida   ] %s, fim %d, %lld ms depois do comando: %zu ajustes de programas deixados%s, fim "
                    "em %lld ms\n",
                    c.name, static_cast<int>(how),
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(asked - started).count()),
                    left, settings_back ? "" : " e configurações do sistema", static_cast<long long>(took.count()));
        if (answer.valid()) (void)answer.get();

        std::string turbo;
        if (how != EndKind::Kill) {
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
            const json::Json said = end_event(stream->text.get());
            turbo = said.value("turbo", "");
            if (how == EndKind::Sessao && turbo == "em-parte") {
                // The session's deadline cut the end's own undo short: it says what it left, which
                // the next start puts back, and the settings a player feels came first.
                EXPECT_GT(left, 0u);
                EXPECT_FALSE(said.value("restante", json::Json::array()).empty()) << said.dump().substr(0, 300);
                EXPECT_NE(said.value("depois", "").find("O Zantor desfaz isso sozinho quando abrir de novo"),
                          std::string::npos)
                    << said.dump().substr(0, 300);
                EXPECT_TRUE(settings_back);
            } else if (how == EndKind::Sessao && turbo == "incerto") {
                // A machine so busy that the engine, cut at the session's deadline, had not yet said
                // what its close left: the words say the next start puts back what stayed, which
                // it does and names; the settings a player feels came first.
                EXPECT_GT(left, 0u);
                EXPECT_NE(said.value("depois", "").find("Ao abrir de novo, o Zantor desfaz o que ficou"),
                          std::string::npos)
                    << said.dump().substr(0, 300);
                EXPECT_TRUE(settings_back);
            } else {
                // The end's close put everything back, and says so.
                EXPECT_EQ(turbo, "desligado") << said.dump().substr(0, 300);
                EXPECT_EQ(said.value("restante", json::Json::array()), json::Json::array()) << said.dump().substr(0, 300);
                EXPECT_TRUE(said.value("depois", json::Json()).is_null()) << said.dump().substr(0, 300);
                EXPECT_EQ(left, 0u);
                EXPECT_TRUE(settings_back);
            }
            if (how != EndKind::Sessao) EXPECT_TRUE(tray_record().is_null());
        }
        expect_nothing_left();

        // The next start puts back what the machine holds, and says what was interrupted only
        // after a real early end.
        const json::Json view = next_start_view();
        const std::string told = warnings_of(view);
        EXPECT_EQ(told.find("de repente"), std::string::npos) << told;
        if (how == EndKind::Kill) {
            EXPECT_NE(told.find(c.killed), std::string::npos) << told;
        } else if (turbo == "em-parte" || turbo == "incerto") {
            EXPECT_NE(told.find(c.cut), std::string::npos) << told;
        } else {
            EXPECT_EQ(told.find("antes de terminar"), std::string::npos) << told;
            EXPECT_EQ(told.find("ainda por desfazer"), std::string::npos) << told;
        }
        EXPECT_EQ(view.value("pending", json::Json::array()), json::Json::array()) << told;
        const json::Json again = machine_values();
        EXPECT_EQ(again["power"], before["power"]);
        EXPECT_EQ(again["registry"], before["registry"]);
        EXPECT_EQ(zt::testing::mudancas_em_processos(before["programs"]), 0u);
        expect_nothing_left();
    }
};

TEST_P(EndDuringALongCommand, LeavesNothingTheWordsDoNotSayAndTheNextStartAgrees) {
    const auto& [c, how] = GetParam();
    int runs = 1;
    if (const char* n = std::getenv("ZT_FIM_REPETIR")) runs = std::max(1, std::atoi(n));
    for (int i = 0; i < runs && !HasFatalFailure(); ++i) {
        SCOPED_TRACE(i);
        run_once(c, how);
    }
}

// The end of the session while the Memory Management fix's elevated copy works, at 1,000 more
// programs with every process open slowed 1 ms (a busy machine): Windows may end the program once
// its time is up. Killed at that deadline, the power plan and the mouse are back already (the end
// takes the engine over at once and puts the settings back first, with no look at the programs
// before them); the next start puts back whatever the end had no time for, naming it.
TEST_F(ExitDuringLongWork, KilledAtTheSessionsDeadlineThePlanAndTheMouseAreBack) {
    bench::add_matched_processes(static_cast<int>(1000 / zt::testing::kSanitizedSlowdown));
    memory_management_tweaked();
    const json::Json st0 = sim::read_state();
    const json::Json plan_before = st0["power"], mouse_before = st0["registry"]["HKCU\\Control Panel\\Mouse"];
    const json::Json before = machine_values();
    auto p = std::make_unique<Program>();
    ASSERT_GT(p->pid(), 0);
    ASSERT_TRUE(p->read_address());
    const auto on = p->call("opt_activate", R"({"profile":"competitivo"})", 300s);
    ASSERT_EQ(on.status, 200) << on.body.substr(0, 300);
    ASSERT_NE(sim::read_state()["power"], plan_before);
    // "Corrigir" answered "Sim", and its copy works on.
    sim::set_prompt_policy("accept-stuck");
    const int prompts = zt::testing::elevation_prompts();
    Program* prog = p.get();
    auto fix = std::async(std::launch::async, [prog] { return prog->call("opt_fix_tweakpack", "{}", 300s); });
    ASSERT_TRUE(eventually([&] { return zt::testing::elevation_prompts() > prompts; }, 60s));
    std::this_thread::sleep_for(200ms);  // the engine waits on the copy

    sim::slow_call("proc.open", 1000us);
    const auto asked = Clock::now();
    auto said = std::async(std::launch::async, [] { return sim::desktop_request("sessao fim", 30s); });
    // Windows' time for the end: 4 s from the message (kSessionEndLimit).
    std::optional<int> status = p->wait_end(kSessionEndLimit);
    if (!status) {
        ::kill(p->pid(), SIGKILL);
        status = p->wait_end(30s);
    }
    ASSERT_TRUE(status);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
    const json::Json now = sim::read_state();
    sim::slow_call("proc.open", 0us);
    std::printf("[ medida   ] fim da sessão com a cópia da correção: %s em %lld ms\n",
                WIFSIGNALED(*status) ? "morto no prazo" : "terminou sozinho", static_cast<long long>(took.count()));
    EXPECT_EQ(now["power"], plan_before);
    EXPECT_EQ(now["registry"]["HKCU\\Control Panel\\Mouse"], mouse_before);
    (void)said.get();
    (void)fix.get();
    sim::set_prompt_policy("accept");
    expect_nothing_left();

    // The next start puts back the rest and never says the program closed "de repente".
    const json::Json view = next_start_view();
    const std::string told = warnings_of(view);
    EXPECT_EQ(told.find("de repente"), std::string::npos) << told;
    const json::Json after = machine_values();
    EXPECT_EQ(after["power"], before["power"]);
    EXPECT_EQ(zt::testing::mudancas_em_processos(before["programs"]), 0u);
    expect_nothing_left();
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<LongCase, EndKind>>& info) {
    static constexpr const char* kEnds[] = {"sair_20ms", "sair_200ms", "sair_600ms", "fim_da_sessao", "kill"};
    return std::string(std::get<0>(info.param).name) + "_" + kEnds[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Tabela, EndDuringALongCommand,
                         ::testing::Combine(::testing::ValuesIn(kLongCommands),
                                            ::testing::Values(EndKind::Sair20, EndKind::Sair200, EndKind::Sair600,
                                                              EndKind::Sessao, EndKind::Kill)),
                         case_name);

}  // namespace
}  // namespace zt::app
