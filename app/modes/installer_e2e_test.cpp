// The installer's worker mode as the installer runs it: real processes of the program on the
// test's simulated machine. "fechar" ends a running program with the Turbo on as the end of a
// Windows session does (its changes put back), also one opened from Downloads and one whose window
// shows late, and waits for a copy that hands over without asking it; "reverter" puts back what a program killed with the Turbo on left in force, an
// administrator change through the elevated copy and its prompt, says so when the prompt is
// declined, and does nothing while the program runs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/base/data_dir.h"
#include "common/json.h"
#include "common/winpath.h"
#include "host/test_http_client.h"
#include "platform/fs.h"
#include "platform/simulated/desktop_sim.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

extern char** environ;

namespace zt::app {
namespace {

using namespace std::chrono_literals;
using json::Json;
using Clock = std::chrono::steady_clock;

constexpr const char* kPastaInstalada = "C:\\Program Files\\Zantor";

// One process of the program (ZANTOR_PROGRAM_PATH) with the given arguments, on this machine.
class Processo {
public:
    explicit Processo(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {}) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        std::vector<std::string> env{"ZANTOR_MACHINE=" + sim::machine_root(), "ZANTOR_BROWSER=none"};
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        for (char** e = environ; *e; ++e) {
            const std::string kv = *e;
            if (kv.rfind("ZANTOR_", 0) != 0) env.push_back(kv);
        }
        std::vector<std::string> argv{ZANTOR_PROGRAM_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> a, e;
        for (auto& s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        for (auto& s : env) e.push_back(s.data());
        e.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0].c_str(), &fa, nullptr, a.data(), e.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~Processo() {
        matar();
        if (out_ >= 0) ::close(out_);
    }
    Processo(const Processo&) = delete;
    Processo& operator=(const Processo&) = delete;

    pid_t pid() const { return pid_; }
    // The process id the simulated machine gives it, as Windows would.
    uint32_t pid_na_maquina() const { return 0x40000000u + static_cast<uint32_t>(pid_) * 4u; }

    // Its exit code once it has ended (reaped here), 128 + the signal when killed; none while it runs.
    std::optional<int> fim() {
        if (!codigo_ && pid_ > 0) {
            int st = 0;
            if (::waitpid(pid_, &st, WNOHANG) == pid_) codigo_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }
        return codigo_;
    }
    void matar() {
        if (pid_ > 0 && !fim()) {
            ::kill(pid_, SIGKILL);
            int st = 0;
            if (::waitpid(pid_, &st, 0) == pid_) codigo_ = 128 + SIGKILL;
        }
    }

    // The desktop program's page address (its first line).
    bool endereco() {
        std::string line;
        const auto end = Clock::now() + 60s;
        while (line.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            pollfd p{out_, POLLIN, 0};
            if (left <= 0ms || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char c;
            if (::read(out_, &c, 1) != 1) return false;
            line.push_back(c);
        }
        const size_t port = line.find("127.0.0.1:"), token = line.find("#t=");
        if (port == std::string::npos || token == std::string::npos) return false;
        port_ = static_cast<uint16_t>(std::atoi(line.c_str() + port + 10));
        token_ = line.substr(token + 3);
        while (!token_.empty() && (token_.back() == '\n' || token_.back() == '\r')) token_.pop_back();
        return true;
    }
    zt::testing::RawResponse chamar(const std::string& command, const Json& args = Json::object()) const {
        return zt::testing::request(port_, "POST", "/ipc/" + command,
                                {{"Authorization", "Bearer " + token_}, {"Content-Type", "application/json"}},
                                json::dump(args));
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    uint16_t port_ = 0;
    std::string token_;
    std::optional<int> codigo_;
};

// Waits until `p` ends (the others are reaped meanwhile, so none lingers as a live zombie in the
// machine's process table); its exit code, or none at the limit.
std::optional<int> esperar(Processo& p, std::vector<Processo*> outros = {}, std::chrono::seconds limite = 90s) {
    const auto end = Clock::now() + limite;
    while (Clock::now() < end) {
        for (Processo* o : outros) (void)o->fim();
        if (auto c = p.fim()) return c;
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

int modo(const std::vector<std::string>& args, std::vector<Processo*> outros = {}) {
    std::vector<std::string> all{"--zt-instalacao"};
    all.insert(all.end(), args.begin(), args.end());
    Processo p(all);
    auto c = esperar(p, std::move(outros));
    EXPECT_TRUE(c) << "o modo não terminou";
    return c.value_or(-1);
}

// What the Turbo changes on this machine and what puts it back: the processes' settings (the
// program's own record aside), the power schemes, the services and the registry.
Json estado_do_pc() {
    Json s = sim::read_state();
    Json out = Json::object();
    for (const char* k : {"power", "services", "registry"})
        if (s.contains(k)) out[k] = s[k];
    Json procs = Json::array();
    for (const auto& p : s.value("processes", Json::array()))
        if (p.value("name", "") != "Zantor.exe") procs.push_back(p);
    out["processes"] = procs;
    return out;
}

std::string diario() {
    std::string all;
    auto logs = fs::list_dir(data_subdir("logs"));
    if (!logs) return all;
    for (const auto& e : *logs) all += fs::read_file(winpath::join(data_subdir("logs"), e.name)).value_or("");
    return all;
}

int sessoes_encerradas() { return sim::desktop_record().value("sessionEnds", 0); }

// The tray icon is there (the set-up hook has run): "Sair" can be clicked.
bool tray_ready() {
    const auto end = Clock::now() + 30s;
    while (Clock::now() < end) {
        if (sim::desktop_record().contains("tray")) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

class InstalacaoModo : public ::testing::Test {
protected:
    zt::testing::TempMachine machine;
};

TEST_F(InstalacaoModo, FecharEndsTheProgramAsTheEndOfASessionAndItsTurboIsUndone) {
    const Json antes = estado_do_pc();
    Processo programa({});
    ASSERT_TRUE(programa.endereco());
    const auto on = programa.chamar("turbo_on", {{"mode", "competitivo"}});
    ASSERT_EQ(on.status, 200) << on.body;
    ASSERT_NE(estado_do_pc(), antes) << "the Turbo changed nothing";

    EXPECT_EQ(modo({"fechar", kPastaInstalada}, {&programa}), 0);
    EXPECT_EQ(esperar(programa, {}, 30s), 0);
    EXPECT_EQ(sessoes_encerradas(), 1);
    EXPECT_NE(diario().find("fechado (encerramento do app)"), std::string::npos);
    EXPECT_EQ(estado_do_pc(), antes);
    // Nothing else runs: a second run finds no copy at once.
    EXPECT_EQ(modo({"fechar", kPastaInstalada}), 0);
}

// A copy opened from Downloads holds the account's guard and its Turbo: the install closes it in
// order too, and writes where it lies for "reabrir".
TEST_F(InstalacaoModo, FecharEndsACopyOpenedFromAnotherFolder) {
    const std::string baixado = "C:\\Users\\Gamer\\Downloads\\Zantor (1).exe";
    const std::string lista = "C:\\Users\\Gamer\\fechados.txt";
    ASSERT_TRUE(fs::create_dirs("C:\\Users\\Gamer\\Downloads"));
    ASSERT_TRUE(fs::write_file(baixado, "MZ"));
    const Json antes = estado_do_pc();
    Processo programa({}, {std::string(sim::kExeEnv) + "=" + baixado});
    ASSERT_TRUE(programa.endereco());
    const auto on = programa.chamar("turbo_on", {{"mode", "competitivo"}});
    ASSERT_EQ(on.status, 200) << on.body;
    ASSERT_NE(estado_do_pc(), antes);

    EXPECT_EQ(modo({"fechar", kPastaInstalada, "--lista", lista}, {&programa}), 0);
    EXPECT_EQ(esperar(programa, {}, 30s), 0);
    EXPECT_EQ(sessoes_encerradas(), 1);
    EXPECT_NE(diario().find("fechado (encerramento do app)"), std::string::npos);
    EXPECT_EQ(estado_do_pc(), antes);
    EXPECT_EQ(fs::read_file(lista).value_or(""), baixado + "\n");
}

// Holds the session window of a copy that starts (a slow PC), or lets it show.
void segurar_janela(bool segurar) {
    sim::with_state([&](Json& s, bool& changed) {
        s["desktop"]["windowHeld"] = segurar;
        changed = true;
    });
}

// The copy `abrir` started on a slow PC, its session window not there yet: no task of the program,
// it is waited for until its window shows, and then asked to end as any other.
TEST_F(InstalacaoModo, FecharWaitsForACopyStillStartingAndThenAsksIt) {
    segurar_janela(true);
    Processo programa({});
    // It holds the program's guard: its record is in the machine's process table.
    const auto ate = Clock::now() + 30s;
    bool na_tabela = false;
    while (!na_tabela && Clock::now() < ate) {
        for (const auto& p : sim::read_state().value("processes", Json::array()))
            if (p.value("hostPid", 0) == programa.pid()) na_tabela = true;
        if (!na_tabela) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(na_tabela);
    Processo fechar({"--zt-instalacao", "fechar", kPastaInstalada});
    std::this_thread::sleep_for(2s);
    EXPECT_FALSE(fechar.fim()) << "fechar did not wait for the copy still starting";
    EXPECT_FALSE(programa.fim());
    segurar_janela(false);
    EXPECT_EQ(esperar(fechar, {&programa}), 0);
    EXPECT_EQ(esperar(programa, {}, 30s), 0);
    EXPECT_EQ(sessoes_encerradas(), 1);
}

// The update's old copy hands over and ends by itself: it is waited for, never asked.
TEST_F(InstalacaoModo, FecharWaitsForTheCopyHandingOverWithoutAskingIt) {
    Processo programa({});
    ASSERT_TRUE(programa.endereco());
    ASSERT_TRUE(tray_ready());
    Processo fechar({"--zt-instalacao", "fechar", kPastaInstalada, "--entrega", std::to_string(programa.pid_na_maquina())});
    auto sair = std::async(std::launch::async, [] { return sim::desktop_request("bandeja quit"); });
    EXPECT_EQ(esperar(fechar, {&programa}), 0);
    EXPECT_EQ(esperar(programa, {}, 30s), 0);
    auto said = sair.get();
    EXPECT_TRUE(said && *said == "ok");
    EXPECT_EQ(sessoes_encerradas(), 0);
}

// A copy running as administrator: Windows keeps the session's end from a process that is not,
// and the copy is asked through its end request instead; it closes in order all the same.
TEST_F(InstalacaoModo, FecharEndsACopyRunningAsAdministratorThroughItsEndRequest) {
    const std::string lista = "C:\\Users\\Gamer\\fechados.txt";
    const Json antes = estado_do_pc();
    Processo programa({}, {std::string(sim::kAdminEnv) + "=1"});
    ASSERT_TRUE(programa.endereco());
    const auto on = programa.chamar("turbo_on", {{"mode", "competitivo"}});
    ASSERT_EQ(on.status, 200) << on.body;
    ASSERT_NE(estado_do_pc(), antes);

    EXPECT_EQ(modo({"fechar", kPastaInstalada, "--lista", lista}, {&programa}), 0);
    EXPECT_EQ(esperar(programa, {}, 30s), 0);
    EXPECT_EQ(sessoes_encerradas(), 1);
    EXPECT_EQ(estado_do_pc(), antes);
    EXPECT_EQ(fs::read_file(lista).value_or(""), "C:\\Program Files\\Zantor\\Zantor.exe\n");
}

// Nothing this process sends reaches it (another account's elevated copy, say): said at once, the
// copy left running and not listed for "reabrir".
TEST_F(InstalacaoModo, FecharSaysAtOnceWhenACopyAsAdministratorCannotBeAsked) {
    const std::string lista = "C:\\Users\\Gamer\\fechados.txt";
    Processo programa({}, {std::string(sim::kAdminEnv) + "=1"});
    ASSERT_TRUE(programa.endereco());
    ASSERT_TRUE(tray_ready());
    sim::inject_failure("desktop.endRequest", 5);
    const auto inicio = Clock::now();
    EXPECT_EQ(modo({"fechar", kPastaInstalada, "--lista", lista}, {&programa}), 10);
    EXPECT_LT(Clock::now() - inicio, 20s);
    EXPECT_FALSE(programa.fim());
    EXPECT_FALSE(fs::exists(lista));
    EXPECT_EQ(sessoes_encerradas(), 0);
    auto said = sim::desktop_request("bandeja quit");
    ASSERT_TRUE(said && *said == "ok");
    EXPECT_EQ(esperar(programa, {}, 30s), 0);
}

// The Prova screen's account in Performance Log Users: said while it is so, and taken out through
// an elevated copy of the program (its prompt); a declined prompt changes nothing.
TEST_F(InstalacaoModo, TheAccountZantorPutInTheGroupIsTakenOutThroughTheElevatedCopy) {
    const std::string eu = sim::kDefaultUserSid;
    ASSERT_TRUE(fs::create_dirs(data_subdir("state")));
    ASSERT_TRUE(fs::write_file(winpath::join(data_subdir("state"), "grupo_desempenho.json"),
                               R"({"conta":"PC-GAMER\\Gamer","grupo":"S-1-5-32-559","desde":1767225600})"));
    sim::with_state([&](Json& s, bool& changed) {
        s["localGroups"]["S-1-5-32-559"] = Json::array({"S-1-5-21-1-2-3-1002", eu});
        changed = true;
    });
    Processo programa({});
    ASSERT_TRUE(programa.endereco());
    auto st = programa.chamar("prova_grupo");
    ASSERT_EQ(st.status, 200) << st.body;
    EXPECT_EQ(json::parse_strict(st.body).value_or(Json()),
              Json({{"incluida", true}, {"conta", "PC-GAMER\\Gamer"}, {"desde", 1767225600}, {"saindo", false},
                    {"pedindoPermissao", false}}));

    sim::set_prompt_policy("decline");
    auto recusado = programa.chamar("prova_grupo_sair");
    EXPECT_EQ(recusado.status, 400);
    EXPECT_NE(recusado.body.find("permissão negada no aviso do Windows"), std::string::npos) << recusado.body;
    EXPECT_EQ(sim::read_state()["localGroups"]["S-1-5-32-559"].size(), 2u);

    sim::set_prompt_policy("accept");
    auto saiu = programa.chamar("prova_grupo_sair");
    ASSERT_EQ(saiu.status, 200) << saiu.body;
    EXPECT_EQ(json::parse_strict(saiu.body).value_or(Json())["incluida"], false);
    EXPECT_EQ(sim::read_state()["localGroups"]["S-1-5-32-559"], Json::array({"S-1-5-21-1-2-3-1002"}));
    EXPECT_FALSE(fs::exists(winpath::join(data_subdir("state"), "grupo_desempenho.json")));
    EXPECT_EQ(json::parse_strict(programa.chamar("prova_grupo").body).value_or(Json())["incluida"], false);
}

TEST_F(InstalacaoModo, ReverterPutsBackWhatAKilledProgramLeftWithTheTurboOn) {
    const Json antes = estado_do_pc();
    {
        Processo programa({});
        ASSERT_TRUE(programa.endereco());
        const auto on = programa.chamar("turbo_on", {{"mode", "competitivo"}});
        ASSERT_EQ(on.status, 200) << on.body;
        programa.matar();
    }
    ASSERT_NE(estado_do_pc(), antes);
    EXPECT_EQ(modo({"reverter"}), 0);
    EXPECT_EQ(estado_do_pc(), antes);
    EXPECT_NE(diario().find("revertido (sessão anterior interrompida)"), std::string::npos);
    // Nothing left: again, nothing to do.
    EXPECT_EQ(modo({"reverter"}), 0);
}

// An administrator change (an OEM service stopped) goes through the elevated copy and its prompt;
// a declined prompt leaves it, and the run says something stays in force.
TEST_F(InstalacaoModo, ReverterAsksForTheAdministratorChangesAndSaysWhenOneStays) {
    const std::string perfis = "C:\\Users\\Gamer\\perfis.toml";
    ASSERT_TRUE(fs::write_file(perfis, "schema = \"pravik.profiles/2\"\n[[profiles]]\nid = \"meu\"\nname = \"Meu\"\n"
                                       "stop_services = [\"VortexControlSvc\"]\n"));
    sim::set_prompt_policy("accept");
    const Json servico = sim::read_state()["services"]["VortexControlSvc"];
    {
        Processo programa({});
        ASSERT_TRUE(programa.endereco());
        ASSERT_EQ(programa.chamar("opt_load_file", {{"path", perfis}}).status, 200);
        const auto on = programa.chamar("opt_activate", {{"profile", "meu"}});
        ASSERT_EQ(on.status, 200) << on.body;
        programa.matar();
    }
    ASSERT_EQ(sim::read_state()["services"]["VortexControlSvc"]["startType"], 4);
    const int prompts = zt::testing::elevation_prompts();

    sim::set_prompt_policy("decline");
    EXPECT_EQ(modo({"reverter"}), 5);
    EXPECT_EQ(zt::testing::elevation_prompts(), prompts + 1);
    EXPECT_EQ(sim::read_state()["services"]["VortexControlSvc"]["startType"], 4);

    sim::set_prompt_policy("accept");
    EXPECT_EQ(modo({"reverter"}), 0);
    EXPECT_EQ(zt::testing::elevation_prompts(), prompts + 2);
    EXPECT_EQ(sim::read_state()["services"]["VortexControlSvc"], servico);
}

// A running program owns the records: nothing is done, and the installer hears why.
TEST_F(InstalacaoModo, ReverterDoesNothingWhileTheProgramRuns) {
    Processo programa({});
    ASSERT_TRUE(programa.endereco());
    const auto on = programa.chamar("turbo_on", {{"mode", "competitivo"}});
    ASSERT_EQ(on.status, 200) << on.body;
    const Json ligado = estado_do_pc();
    EXPECT_EQ(modo({"reverter"}, {&programa}), 4);
    EXPECT_EQ(estado_do_pc(), ligado);
    EXPECT_FALSE(programa.fim());
    ASSERT_TRUE(tray_ready());
    auto said = sim::desktop_request("bandeja quit");
    ASSERT_TRUE(said && *said == "ok");
    EXPECT_EQ(esperar(programa, {}, 30s), 0);
}

}  // namespace
}  // namespace zt::app
