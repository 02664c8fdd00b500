/*
 * Checks the sentinel on two levels. The folder, name, merge and judgement rules run on plain
 * values, with Mesa supplying a made-up process table and its paths. Scanning, ending and the
 * Defender call run against a simulated machine, whose processes, failures, programs and elevation
 * answers each test sets up before the call and reads back afterwards. The messages are compared
 * word for word, so a change to a user-facing text has to be made here too.
 */
#include "agent/quick_tools/sentinel.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/processes.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/process_table.h"
#include "tests/support/temp_machine.h"

namespace zt::quick_tools {
namespace {

using json::Json;

// One game is enough to show that the games list protects by whole name with case ignored.
const std::vector<std::string> kJogosConhecidos{"cs2.exe"};

// The pairs around ProgramData and Roaming mark the depth limit: one folder below still counts,
// two do not, and there an .exe is required. Forward slashes and another drive letter are covered
// as well.
TEST(Sentinela, PastaSuspeita) {
    const std::pair<const char*, bool> cases[] = {
        {"C:\\Users\\x\\AppData\\Local\\Temp\\a\\b\\svc.exe", true},
        {"C:\\Windows\\Temp\\x.dll", true},
        {"C:/Users/Public/x.exe", true},
        {"C:\\ProgramData\\x.exe", true},
        {"C:\\ProgramData\\Vendor\\x.exe", true},
        {"C:\\ProgramData\\Vendor\\Sub\\x.exe", false},
        {"C:\\ProgramData\\Vendor\\x.dll", false},
        {"C:\\Users\\x\\AppData\\Roaming\\y.exe", true},
        {"C:\\Users\\x\\AppData\\Roaming\\V\\y.exe", true},
        {"C:\\Users\\x\\AppData\\Roaming\\V\\W\\y.exe", false},
        {"C:\\Program Files\\App\\app.exe", false},
        {"D:\\ProgramData\\x.exe", true},
    };
    for (const auto& [p, ok] : cases) EXPECT_EQ(sentinela_em_pasta_suspeita(p), ok) << p;
}

// "C:\WindowsX" shares its first letters with the folder and must stay outside, as must the bare
// folder path.
TEST(Sentinela, DentroDaPastaDoWindows) {
    const std::pair<const char*, bool> cases[] = {
        {"C:\\Windows\\System32\\svchost.exe", true}, {"c:\\WINDOWS\\explorer.exe", true},
        {"C:\\WindowsX\\svchost.exe", false},        {"C:\\Windows", false},
        {"C:/Windows/System32/x.exe", true},         {"D:\\Windows\\x.exe", false},
    };
    for (const auto& [p, ok] : cases) EXPECT_EQ(sentinela_na_pasta(p, "C:\\Windows"), ok) << p;
    // A folder given with its closing backslash must behave like one without it.
    EXPECT_TRUE(sentinela_na_pasta("C:\\Windows\\x.exe", "C:\\Windows\\"));
}

// "Jogo*.exe" protects a process with exactly that name and not "Jogo1.exe", as the asterisk is no
// wildcard. The mining name shows that being suspicious is not being protected.
TEST(Sentinela, Protegidos) {
    const std::vector<std::string> watch{"MyGame.exe", "Jogo*.exe"};
    const std::pair<const char*, bool> cases[] = {
        {"mygame.exe", true}, {"Jogo*.exe", true}, {"Jogo1.exe", false}, {"FiveM_b2944.exe", true},
        {"EasyAntiCheat_EOS.exe", true}, {"CS2.EXE", true}, {"xmrig.exe", false},
    };
    for (const auto& [n, ok] : cases) EXPECT_EQ(sentinela_protegido(n, watch, kJogosConhecidos), ok) << n;
}

// A judgement over a table of processes with their paths.
struct Mesa {
    EntradaVarredura e;
    std::map<uint32_t, std::string> caminhos;
    Mesa() {
        e.pasta_windows = "C:\\Windows";
        e.own_pid = 999;
        e.jogos = kJogosConhecidos;
        // The callback holds this, so a Mesa must stay where it was built: a copy would go on
        // reading the paths of the first one.
        e.caminho = [this](uint32_t pid) -> std::optional<std::string> {
            auto it = caminhos.find(pid);
            if (it == caminhos.end()) return std::nullopt;
            return it->second;
        };
    }
    void add(uint32_t pid, std::string nome, std::optional<std::string> caminho, float cpu = 0, float gpu = 0,
             bool janela = false) {
        // The table's own share is 0 here, so the load a test gives reaches the analysis through
        // cargas alone.
        e.processos.push_back({pid, std::move(nome), 0});
        // Without an entry the callback answers nothing, which stands for a process whose path
        // cannot be read.
        if (caminho) caminhos[pid] = *caminho;
        if (cpu || gpu) e.cargas.push_back({pid, cpu, gpu});
        if (janela) e.com_janela.push_back(pid);
    }
};

// One table holds a row for each rule and its near miss, so the final order also proves which rows
// were left out.
TEST(Sentinela, RegrasENiveis) {
    Mesa m;
    // The real svchost at full load stays unlisted; the next row, the same name from a temporary
    // folder, is listed while idle.
    m.add(100, "svchost.exe", "C:\\Windows\\System32\\svchost.exe", 99, 99);
    m.add(104, "svchost.exe", "C:\\Users\\x\\AppData\\Local\\Temp\\svchost.exe");
    // An open window does not excuse a mining name.
    m.add(108, "xmrig.exe", "C:\\Tools\\xmrig.exe", 0, 0, true);
    // Without a path the name alone is enough for the high level.
    m.add(112, "gminer.exe", std::nullopt);
    // Just under both thresholds, 25 and 30; the next row sits exactly on the processor one and is
    // listed.
    m.add(116, "quiet.exe", "C:\\Apps\\quiet.exe", 24.9f, 29.9f);
    m.add(120, "busy.exe", "C:\\Apps\\busy.exe", 25.0f, 0);
    // On the list of programs allowed to be busy without a window.
    m.add(124, "steam.exe", "C:\\Steam\\steam.exe", 80, 80);
    // Busy but inside the Windows folder: it passes the first filter, gathers no reason and is
    // dropped.
    m.add(128, "winbusy.exe", "C:\\Windows\\System32\\winbusy.exe", 90, 0);
    // Also under the Windows folder, yet in its Temp, so it is listed as high and marked as not to
    // be ended.
    m.add(132, "wtemp.exe", "C:\\Windows\\Temp\\wtemp.exe", 90, 0);
    m.add(136, "svchost.exe", std::nullopt);  // a Windows name that cannot be checked
    m.add(140, "gpuhog.exe", "C:\\Apps\\gpuhog.exe", 0, 87.6f);
    m.add(144, "cpuhog.exe", "C:\\Apps\\cpuhog.exe", 90, 0);
    // Its 5% graphics places it ahead of busy.exe and cpuhog.exe, which have none, although
    // cpuhog.exe uses far more processor.
    m.add(148, "gpu5.exe", "C:\\Apps\\gpu5.exe", 26, 5);
    // Watch-only protection wins over both the load and the temporary folder.
    m.add(152, "MyGame.exe", "C:\\Users\\x\\AppData\\Local\\Temp\\MyGame.exe", 99, 99);
    m.add(156, "fivem_x.exe", "C:\\Users\\Public\\fivem_x.exe");
    // A suspicious folder alone does not list an idle program; the analysis stops before asking
    // for its path.
    m.add(160, "pdata.exe", "C:\\ProgramData\\pdata.exe");
    // Pid 4 and the analysis's own pid, 999 in the next row, are skipped before any rule applies.
    m.add(4, "System", std::nullopt, 90, 90);
    m.add(999, "self.exe", "C:\\Users\\Public\\self.exe");
    m.e.watch_only = {"MyGame.exe"};
    const Varredura v = sentinela_analisar(m.e);
    // All 18 rows count as analysed, the skipped ones included.
    EXPECT_EQ(v.analisados, 18u);
    const Json j = varredura_json(v);
    std::vector<std::string> ordem;
    for (const auto& s : j["suspeitos"]) ordem.push_back(std::to_string(s["pid"].get<uint32_t>()) + ":" + s["nivel"].get<std::string>());
    // alto first; inside a level by graphics share only, stable.
    EXPECT_EQ(ordem, (std::vector<std::string>{"104:alto", "108:alto", "112:alto", "132:alto", "140:medio", "148:medio",
                                               "120:medio", "144:medio"}))
        << j.dump();
    // Gives a null Json for a pid that is not listed, so a missing suspect shows up as a failed
    // comparison on its fields.
    auto by_pid = [&](uint32_t pid) {
        for (const auto& s : j["suspeitos"])
            if (s["pid"] == pid) return s;
        return Json();
    };
    EXPECT_EQ(by_pid(104)["motivos"],
              Json::parse(R"J(["usa o nome de um processo do Windows, mas roda fora da pasta do Windows (C:\\Users\\x\\AppData\\Local\\Temp\\svchost.exe)",
                             "roda de uma pasta temporária ou escondida (C:\\Users\\x\\AppData\\Local\\Temp\\svchost.exe)"])J"));
    EXPECT_TRUE(by_pid(104)["pode_encerrar"].get<bool>());
    EXPECT_EQ(by_pid(108)["motivos"], Json::parse(R"J(["nome de programa de mineração de criptomoeda"])J"));
    EXPECT_TRUE(by_pid(112)["caminho"].is_null());
    EXPECT_EQ(by_pid(120)["motivos"], Json::parse(R"J(["usa 25% do processador sem nenhuma janela aberta"])J"));
    // 87.6 is shown rounded to 88.
    EXPECT_EQ(by_pid(140)["motivos"], Json::parse(R"J(["usa 88% da placa de vídeo sem nenhuma janela aberta"])J"));
    EXPECT_EQ(by_pid(132)["motivos"], Json::parse(R"J(["roda de uma pasta temporária ou escondida (C:\\Windows\\Temp\\wtemp.exe)"])J"));
    EXPECT_FALSE(by_pid(132)["pode_encerrar"].get<bool>());
    EXPECT_EQ(by_pid(148)["gpu_pct"], 5.0);
    // The order of the keys is part of the expected output, for the whole object and for each
    // suspect.
    EXPECT_EQ(j.begin().key(), "suspeitos");
    EXPECT_EQ(by_pid(104).begin().key(), "pid");
}

// Pid 1 is in both lists and must come out once with the larger of each figure, 50 and 60; pid 3,
// found in the graphics list alone, goes to the end.
TEST(Sentinela, CargasDasDuasListas) {
    const std::vector<CargaProcesso> cpu{{1, 50, 2}, {2, 30, 0}};
    const std::vector<CargaProcesso> gpu{{1, 10, 60}, {3, 0, 40}};
    const auto c = juntar_cargas(cpu, gpu);
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].cpu, 50);
    EXPECT_EQ(c[0].gpu, 60);
    EXPECT_EQ(c[2].pid, 3u);
}

// A failed ASSERT leaves this helper and not the test that called it, so the test goes on with the
// processes started so far.
void processos(const Json& lista) {
    for (const auto& p : lista) ASSERT_TRUE(sim::start_process(p)) << p.dump();
}

TEST(Sentinela, VarreduraNaMaquinaSimulada) {
    testing::TempMachine m;
    processos(Json::parse(R"J([
        {"pid": 30000, "name": "xmrig-helper.exe", "path": "C:\\Users\\Gamer\\AppData\\Local\\Temp\\x\\xmrig-helper.exe"},
        {"pid": 30004, "name": "svchost.exe", "path": "C:\\WindowsX\\svchost.exe"}
    ])J"));
    const Varredura v = sentinela_scan({}, {}, kJogosConhecidos);
    // The simulated machine brings processes of its own; that just the two added ones are suspects
    // shows that its ordinary table raises no alarm.
    EXPECT_GT(v.analisados, 15u);
    const Json j = varredura_json(v);
    ASSERT_EQ(j["suspeitos"].size(), 2u) << j.dump();
    // Both are high with no graphics load, so the lower pid comes first.
    EXPECT_EQ(j["suspeitos"][0]["nome"], "xmrig-helper.exe");
    EXPECT_EQ(j["suspeitos"][0]["motivos"],
              Json::parse(R"J(["nome de programa de mineração de criptomoeda",
                             "roda de uma pasta temporária ou escondida (C:\\Users\\Gamer\\AppData\\Local\\Temp\\x\\xmrig-helper.exe)"])J"));
    EXPECT_EQ(j["suspeitos"][1]["motivos"],
              Json::parse(R"J(["usa o nome de um processo do Windows, mas roda fora da pasta do Windows (C:\\WindowsX\\svchost.exe)"])J"));
    EXPECT_EQ(j["suspeitos"][1]["nivel"], "alto");

    // The Windows folder is the known folder's, whatever the environment says.
    sim::with_state([](Json& s, bool& changed) {
        s["env"]["SystemRoot"] = "C:\\WindowsX";
        changed = true;
    });
    // Were the folder taken from the environment, the svchost.exe in C:\WindowsX would pass as
    // genuine and one suspect would be left.
    EXPECT_EQ(varredura_json(sentinela_scan({}, {}, kJogosConhecidos))["suspeitos"].size(), 2u);

    // 0xC0000022 is the access-denied status of Windows, given here to the reading of the process
    // table.
    sim::inject_failure("proc.query_information", 0xC0000022u);
    EXPECT_EQ(varredura_json(sentinela_scan({}, {}, kJogosConhecidos)).dump(), R"J({"suspeitos":[],"analisados":0})J");
}

// Each refusal is compared by its exact message, because many different checks can refuse and the
// message tells which one did.
TEST(Sentinela, Encerrar) {
    testing::TempMachine m;
    // deniedAccess holds Windows access bits: 1 is the right to terminate, and 4097 adds the
    // limited query right, 4096. So locked.exe can be looked at but not ended, while hidden.exe
    // refuses even the look.
    processos(Json::parse(R"J([
        {"pid": 30000, "name": "xmrig.exe", "path": "C:\\Temp\\xmrig.exe"},
        {"pid": 30004, "name": "svchost.exe", "path": "C:\\Windows\\System32\\svchost.exe"},
        {"pid": 30008, "name": "locked.exe", "path": "C:\\Temp\\locked.exe", "deniedAccess": 1},
        {"pid": 30012, "name": "svchost.exe", "path": "C:\\WindowsX\\svchost.exe"},
        {"pid": 30016, "name": "conhost.exe", "path": "C:\\Temp\\conhost.exe"},
        {"pid": 30020, "name": "renamed.exe", "path": "C:\\Temp\\other.exe"},
        {"pid": 30024, "name": "MsMpEng.exe", "path": "C:\\Windows\\System32\\MsMpEng.exe", "elevated": true},
        {"pid": 30028, "name": "Zantor.exe", "path": "C:\\Program Files\\Zantor\\Zantor.exe", "elevated": true},
        {"pid": 30032, "name": "WmiApSrv.exe", "path": "C:\\Windows\\System32\\wbem\\WmiApSrv.exe", "deniedAccess": 4097},
        {"pid": 30036, "name": "svchost.exe", "path": "C:\\Windows\\System32\\svchost.exe", "deniedAccess": 4097},
        {"pid": 30040, "name": "hidden.exe", "path": "C:\\Temp\\hidden.exe", "deniedAccess": 4097}
    ])J"));
    // This program itself is in the table too.
    processos(Json::array({Json{{"pid", proc::current_pid()}, {"name", "Zantor.exe"}, {"path", proc::current_exe_path()}}}));
    // The table still lists conhost.exe, but its path cannot be read, which leads to the refusal
    // for a Windows name of unknown origin.
    sim::inject_failure("proc.image_path", 5, "conhost.exe");
    const std::vector<std::string> watch{"Mine.exe"};
    struct Case {
        uint32_t pid;
        const char* nome;
        const char* erro;  // nullptr: ended
    };
    // The rows share processes, so order matters: 30000 is refused under the wrong name first and
    // ended near the last, and a refusal that ended it would make the later row fail. Pid 1 with a
    // protected name shows that the name is judged before the pid is looked up.
    const Case cases[] = {
        {1, "EasyAntiCheat_x.exe", "esse processo o Zantor não encerra"},
        {1, "mine.exe", "esse processo o Zantor não encerra"},
        {31000, "gone.exe", "o processo já fechou"},
        {30000, "notepad.exe", "o processo mudou; atualize a lista"},
        {30004, "SVCHOST.EXE", "processo da pasta do Windows: não encerro"},
        {30008, "locked.exe", "o Windows não deixou encerrar (talvez precise de administrador)"},
        {30016, "conhost.exe", "não consegui ver de onde esse processo do Windows roda: não encerro"},
        {30020, "renamed.exe", "o processo mudou; atualize a lista"},
        // An administrator's process in the Windows folder is told apart before any end is tried.
        {30024, "MsMpEng.exe", "processo da pasta do Windows: não encerro"},
        // A service of the system refuses even a look on a standard account: its file, read by
        // its id alone, still tells the Windows folder.
        {30032, "WmiApSrv.exe", "processo da pasta do Windows: não encerro"},
        {30036, "svchost.exe", "processo da pasta do Windows: não encerro"},
        {30040, "hidden.exe", "o Windows não deixou encerrar (talvez precise de administrador)"},
        {30028, "Zantor.exe", "esse processo o Zantor não encerra"},
        {proc::current_pid(), "Zantor.exe", "esse processo o Zantor não encerra"},
        {30000, "XMRIG.exe", nullptr},
        {30012, "svchost.exe", nullptr},
    };
    for (const auto& c : cases) {
        auto r = sentinela_encerrar(c.pid, c.nome, watch, kJogosConhecidos);
        if (c.erro) {
            ASSERT_FALSE(r) << c.pid;
            EXPECT_EQ(r.error(), c.erro) << c.pid;
        } else {
            EXPECT_TRUE(r) << c.pid << " " << (r ? "" : r.error());
            // Success must also mean that the process has left the simulated table.
            EXPECT_FALSE(sim::find_process(c.pid)) << c.pid;
        }
    }
    // Refused processes must still be running, this program included.
    EXPECT_TRUE(sim::find_process(30004));
    EXPECT_TRUE(sim::find_process(30024));
    EXPECT_TRUE(sim::find_process(proc::current_pid()));
}

// Runs from an absent scanner through each exit code and the time limit to bad paths and a
// declined prompt.
TEST(Sentinela, Defender) {
    testing::TempMachine m;
    // Time passes on a fake clock, so waits of minutes cost the test nothing and can be measured
    // exactly.
    clk::FakeClock clock;
    clk::ScopedClock use(clock);
    const std::string scanner = "C:\\Program Files\\Windows Defender\\MpCmdRun.exe";
    // Sets the exit code and running time for the next start of the simulated scanner.
    auto defender = [&](uint32_t code, uint32_t ms) {
        sim::with_state([&](Json& s, bool& changed) {
            s["programs"][scanner] = {{"exitCode", code}, {"durationMs", ms}};
            changed = true;
        });
    };
    // The space in the folder name makes the quoting matter: unquoted, the path would split into
    // two arguments.
    ASSERT_TRUE(fs::create_dirs("C:\\Users\\Gamer\\AppData\\Local\\Temp\\x y"));
    const std::string alvo = "C:\\Users\\Gamer\\AppData\\Local\\Temp\\x y\\bad.exe";
    ASSERT_TRUE(fs::write_file(alvo, "MZ"));

    auto r = sentinela_defender(alvo);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "o Windows Defender não está neste PC (outro antivírus está no lugar dele). Escaneie com o seu antivírus.");
    // With no scanner present, the user must not have been asked for elevation.
    EXPECT_FALSE(sim::read_state().contains("elevationPrompts"));

    ASSERT_TRUE(fs::create_dirs("C:\\Program Files\\Windows Defender"));
    ASSERT_TRUE(fs::write_file(scanner, "MZ"));
    defender(0, 40000);
    auto t0 = clock.mono();
    // A path that arrives with its own quotes must end up with a single pair.
    r = sentinela_defender("\"" + alvo + "\"");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "O Windows Defender não achou ameaça nesse arquivo. Se ele continuar pesando sem motivo, desinstale o programa.");
    EXPECT_EQ(clock.mono() - t0, std::chrono::seconds(40));
    const Json launched = sim::read_state()["launched"].back();
    EXPECT_EQ(launched["params"], "-Scan -ScanType 3 -File \"" + alvo + "\"");
    // The parameter text is also split into arguments again, and the path must come back whole as
    // the last one.
    EXPECT_EQ(launched["args"].back(), alvo);

    defender(2, 1000);
    EXPECT_EQ(*sentinela_defender(alvo), "O Windows Defender achou ameaça e tratou (quarentena). Reinicie o PC e rode uma verificação completa.");
    defender(1, 1000);
    EXPECT_EQ(*sentinela_defender(alvo), "O Defender terminou com código 1. Abra a Segurança do Windows para ver o resultado.");
    // 200 seconds is longer than the 180 the call waits, so it answers that the scan is still
    // running, after exactly 180000 ms.
    defender(0, 200000);
    t0 = clock.mono();
    EXPECT_EQ(*sentinela_defender(alvo), "O Defender ainda está escaneando; ele avisa quando terminar.");
    EXPECT_EQ(clock.mono() - t0, std::chrono::milliseconds(180000));

    t0 = clock.mono();
    EXPECT_EQ(*sentinela_defender(std::nullopt), "Verificação rápida do Windows Defender iniciada. Ele avisa e põe em quarentena o que achar.");
    // The clock has not moved: the quick scan returns without waiting.
    EXPECT_EQ(clock.mono(), t0);
    EXPECT_EQ(sim::read_state()["launched"].back()["params"], "-Scan -ScanType 1");

    // In turn: a relative path, a missing file, a folder, a network path, and quotes that try to
    // add an argument. The last loses its quotes and is then merely a relative path.
    const char* ruins[] = {"bad.exe", "C:\\nao\\existe.exe", "C:\\Users", "\\\\server\\share\\x.exe", "x\" -Restore \"y"};
    for (const char* c : ruins) {
        auto f = sentinela_defender(std::string(c));
        ASSERT_FALSE(f) << c;
        EXPECT_EQ(f.error(), "o arquivo para verificar precisa ser um caminho completo de um arquivo que existe") << c;
    }
    // The refusal of the prompt comes back as the error text of the launch, unchanged.
    sim::set_prompt_policy("decline");
    auto f = sentinela_defender(alvo);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error(), "permissão negada no aviso do Windows");
}

}  // namespace
}  // namespace zt::quick_tools
