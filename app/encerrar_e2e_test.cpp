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

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/test_http_client.h"
#include "platform/fs.h"
#include "platform/simulated/desktop_sim.h"
#include "platform/simulated/machine.h"
#include "tests/support/https_server.h"
#include "tests/support/net_peers.h"
#include "tests/support/temp_machine.h"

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
        std::ifstream stat(e.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const size_t close = line.rfind(')');
        if (close == std::string::npos || close + 4 > line.size()) continue;
        const char state = line[close + 2];
        const pid_t ppid = std::atoi(line.c_str() + close + 4);
        if (ppid != ::getpid() || state == 'Z') continue;
        std::ifstream cmd(e.path() / "cmdline");
        std::string args((std::istreambuf_iterator<char>(cmd)), {});
        for (char& c : args)
            if (c == '\0') c = ' ';
        out.emplace_back(std::atoi(name.c_str()), args);
    }
    return out;
}

// Whether a descendant of `root` runs with `part` in its command line.
bool descendant_runs(pid_t root, const std::string& part) {
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        pid_t p = std::atoi(name.c_str());
        std::ifstream cmd(e.path() / "cmdline");
        std::string args((std::istreambuf_iterator<char>(cmd)), {});
        if (args.find(part) == std::string::npos) continue;
        for (int depth = 0; depth < 8 && p > 1; ++depth) {
            std::ifstream stat("/proc/" + std::to_string(p) + "/stat");
            std::string line;
            if (!std::getline(stat, line)) break;
            p = std::atoi(line.c_str() + line.rfind(')') + 4);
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

    testing::RawResponse call(const std::string& command, const std::string& args = "{}") const {
        return post("/ipc/" + command, args);
    }
    testing::RawResponse post(const std::string& target, const std::string& body) const {
        return testing::request(port_, "POST", target,
                                {{"Authorization", "Bearer " + token_}, {"Content-Type", "application/json"}}, body);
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

// The tray's "Sair" clicked, as the user does: the icon is there and takes the click.
void click_sair() {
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
            s["trustedRootsPem"] = testing::test_pki().ca_pem;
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
                     const std::function<void(const testing::RawResponse&)>& answered = {}) {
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
        EXPECT_LT(took, 2s);
        const testing::RawResponse r = answer.get();
        if (answered) {
            answered(r);
        } else {
            EXPECT_EQ(r.status, 400);
            EXPECT_EQ(r.body, "\"cancelado: o Zantor está sendo fechado\"");
        }
        expect_nothing_left();
    }

    std::string end_request = "bandeja quit";
    testing::TempMachine machine;
    testing::HttpsServer server;
    testing::UdpEcho eco;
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
                [](const testing::RawResponse& r) { EXPECT_EQ(r.status, 200) << r.body; });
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
    const testing::RawResponse r = held.get();
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "\"cancelado: o Zantor está sendo fechado\"");
    click_sair();
    EXPECT_TRUE(again.wait_end(30s));
    expect_nothing_left();
}

}  // namespace
}  // namespace zt::app
