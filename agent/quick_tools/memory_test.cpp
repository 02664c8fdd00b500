/*
 * Checks the memory tools in two layers: classification, name rules, grouping and window filtering
 * on hand-made lists, then status and closing on a simulated machine. For the second layer, montar
 * starts processes and installs windows whose onClose setting decides how they react to a close
 * request. A fake clock carries the wait inside memoria_fechar, so its length can be asserted
 * exactly.
 */
#include "agent/quick_tools/memory.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/process_table.h"
#include "tests/support/temp_machine.h"

namespace zt::quick_tools {
namespace {

using json::Json;

// Neither entry has a '*', so these match as whole names, with ASCII case ignored.
const std::vector<std::string> kJogos{"cs2.exe", "VALORANT-Win64-Shipping.exe"};
constexpr uint64_t MB = 1ull << 20;

TEST(Memoria, Classificacao) {
    struct Case {
        const char* nome;
        MemoriaClasse classe;
    };
    // Some rows pair near neighbours: msedgewebview2.exe is protected while msedge.exe is a
    // browser, and explorer.exe.bak is closable because names match whole, not by prefix.
    const Case cases[] = {
        {"explorer.exe", MemoriaClasse::Protegido},     {"EXPLORER.EXE", MemoriaClasse::Protegido},
        {"Memory Compression", MemoriaClasse::Protegido}, {"zantor.exe", MemoriaClasse::Protegido},
        {"msedgewebview2.exe", MemoriaClasse::Protegido}, {"EasyAntiCheat.exe", MemoriaClasse::Protegido},
        {"FiveM_b2944_GTAProcess.exe", MemoriaClasse::Protegido}, {"CS2.EXE", MemoriaClasse::Protegido},
        {"msedge.exe", MemoriaClasse::Navegador},       {"Chrome.exe", MemoriaClasse::Navegador},
        {"opera_gx.exe", MemoriaClasse::Navegador},     {"slack.exe", MemoriaClasse::Fechavel},
        {"explorer.exe.bak", MemoriaClasse::Fechavel},
    };
    for (const auto& c : cases) EXPECT_EQ(memoria_classificar(c.nome, kJogos), c.classe) << c.nome;
    // A game the user declared by a watch-only pattern is a game too.
    const std::vector<std::string> declarados{"MeuJogo*.exe", "outro.exe"};
    EXPECT_EQ(memoria_classificar("meujogo-win64.EXE", declarados), MemoriaClasse::Protegido);
    // The '*' also stands for an empty run.
    EXPECT_EQ(memoria_classificar("MeuJogo.exe", declarados), MemoriaClasse::Protegido);
    EXPECT_EQ(memoria_classificar("OUTRO.exe", declarados), MemoriaClasse::Protegido);
    // The pattern's ".exe" must match too, so a shared beginning is not enough.
    EXPECT_EQ(memoria_classificar("meujogo.dll", declarados), MemoriaClasse::Fechavel);
}

TEST(Memoria, NomeValido) {
    // The refused names cover the empty text, both path separators, a first character that is no
    // letter or digit, the two bytes of an accented letter, and a colon.
    const std::pair<const char*, bool> cases[] = {
        {"slack.exe", true},   {"My App_2-x.exe", true}, {"", false},          {"a/b.exe", false},
        {"a\\b.exe", false},   {".hidden.exe", false},   {"-x.exe", false},    {"caf\xc3\xa9.exe", false},
        {"a:b", false},
    };
    for (const auto& [n, ok] : cases) EXPECT_EQ(nome_processo_valido(n), ok) << n;
    // The longest accepted length, then one byte more.
    EXPECT_TRUE(nome_processo_valido(std::string(128, 'a')));
    EXPECT_FALSE(nome_processo_valido(std::string(129, 'a')));
}

// The heavy list from hand-made processes, with entries on both sides of the limits. Chrome's
// 2147483648 bytes divided by 30 give 71582788 with 8 left over; the first process takes those 8,
// so the group sums to exactly 2048 MiB.
TEST(Memoria, PesadosDeUmaLista) {
    std::vector<ProcessoMemoria> ps;
    // Chrome: 2 GB in 30 processes, one window.
    for (uint32_t i = 0; i < 30; ++i) ps.push_back({1000 + i, i == 0 ? "chrome.exe" : "Chrome.exe", 2048 * MB / 30 + (i == 0 ? 2048 * MB % 30 : 0)});
    ps.push_back({2000, "tray.exe", 400 * MB});      // no window
    ps.push_back({2004, "small.exe", 150 * MB - 1});  // just under 150 MiB
    ps.push_back({2008, "edge150.exe", 150 * MB});    // exactly 150 MiB
    ps.push_back({2012, "explorer.exe", 900 * MB});   // protected
    ps.push_back({2016, "cs2.exe", 4000 * MB});       // a known game
    ps.push_back({4, "System", 900 * MB});            // pid 4
    ps.push_back({77, "zantorself.exe", 900 * MB});   // the own pid
    ps.push_back({2020, "Notepad++.exe", 160 * MB});  // a name the close refuses
    // Of the thirty Chrome pids only 1000 has a window, which must carry the whole group. 2000 is
    // absent, so tray.exe falls out despite its 400 MiB. 4 and 77 are present, so a missing window
    // is not what excludes them.
    const std::vector<uint32_t> janelas{1000, 2004, 2008, 2012, 2016, 4, 77, 2020};
    const Json out = memoria_pesados_de(ps, janelas, kJogos, 77);
    ASSERT_EQ(out.size(), 3u) << out.dump();
    EXPECT_EQ(out[1].dump(), R"({"nome":"Notepad++.exe","mb":160,"processos":1,"podeFechar":false,"motivo":null})");
    // The name is spelled as in the first process, although the other 29 are "Chrome.exe".
    EXPECT_EQ(out[0].dump(), R"({"nome":"chrome.exe","mb":2048,"processos":30,"podeFechar":false,"motivo":"navegador: feche as abas que não usa"})");
    EXPECT_EQ(out[2].dump(), R"({"nome":"edge150.exe","mb":150,"processos":1,"podeFechar":true,"motivo":null})");
}

TEST(Memoria, OitoPesadosDaoSeisDoMaiorParaOMenor) {
    std::vector<ProcessoMemoria> ps;
    std::vector<uint32_t> janelas;
    // app1 to app6 include two equal sizes of 700, at app3 and app4, which must keep their input
    // order. The two smallest, 250 and 200, fall beyond the limit of six.
    const uint64_t tamanhos[] = {300, 900, 200, 700, 700, 500, 1000, 250};
    for (uint32_t i = 0; i < 8; ++i) {
        ps.push_back({100 + 4 * i, "app" + std::to_string(i) + ".exe", tamanhos[i] * MB});
        janelas.push_back(100 + 4 * i);
    }
    // The own pid of 1 matches no entry, so nothing is dropped on that account.
    const Json out = memoria_pesados_de(ps, janelas, kJogos, 1);
    ASSERT_EQ(out.size(), 6u);
    const char* nomes[] = {"app6.exe", "app1.exe", "app3.exe", "app4.exe", "app5.exe", "app0.exe"};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(out[i]["nome"], nomes[i]);
}

TEST(Memoria, JanelasVisiveisSemDono) {
    // Pid 11 has a hidden window and pid 12 an owned one; the other two qualify.
    const std::vector<topwin::TopWindow> ws{{1, 10, true, false}, {2, 11, false, false}, {3, 12, true, true}, {4, 13, true, false}};
    EXPECT_EQ(pids_com_janela(ws), (std::vector<uint32_t>{10, 13}));
}

// A machine with applications and their windows.
void montar(const Json& processos, const Json& janelas) {
    // A failed ASSERT returns from this helper only, and the calling test goes on.
    for (const auto& p : processos) ASSERT_TRUE(sim::start_process(p));
    // Replaces the whole window list, so a test describes its windows in one call.
    sim::with_state([&](Json& s, bool& changed) {
        s["topWindows"] = janelas;
        changed = true;
    });
}

TEST(Memoria, StatusDaMaquinaEFalha) {
    testing::TempMachine m;
    sim::with_state([](Json& s, bool& changed) {
        s["memory"]["physicalTotal"] = 16384 * MB;
        s["memory"]["physicalAvailable"] = 4096 * MB;
        changed = true;
    });
    // 12288 of 16384 MiB are in use, which is 75 percent.
    EXPECT_EQ(memoria_status().dump(), R"({"totalMb":16384,"livreMb":4096,"usoPct":75})");
    sim::inject_failure("mem.global_status", 5);
    // A failed query still answers with the three keys, set to 0.
    EXPECT_EQ(memoria_status().dump(), R"({"totalMb":0,"livreMb":0,"usoPct":0})");
}

TEST(Memoria, FecharNaMaquinaSimulada) {
    testing::TempMachine m;
    // The wait runs on this clock, which the test reads before and after the close.
    clk::FakeClock clock;
    clk::ScopedClock use(clock);
    // The sizes are whole MiB: the two editors have 500 and 100, word 300, gimp 600 and trayonly
    // 400. The second editor window has an owner and the trayonly window is hidden, so neither may
    // receive a close request.
    montar(Json::parse(R"([
        {"pid": 20000, "name": "editor.exe", "privateBytes": 524288000},
        {"pid": 20004, "name": "editor.exe", "privateBytes": 104857600},
        {"pid": 20008, "name": "word.exe", "privateBytes": 314572800},
        {"pid": 20012, "name": "gimp.exe", "privateBytes": 629145600},
        {"pid": 20016, "name": "trayonly.exe", "privateBytes": 419430400}
    ])"),
          Json::parse(R"([
        {"handle": 1, "pid": 20000, "visible": true, "owner": 0, "onClose": "exit"},
        {"handle": 2, "pid": 20004, "visible": true, "owner": 7, "onClose": "exit"},
        {"handle": 3, "pid": 20008, "visible": true, "owner": 0},
        {"handle": 4, "pid": 20012, "visible": true, "owner": 0, "onClose": "freePart", "onCloseFreesBytes": 209715200},
        {"handle": 5, "pid": 20016, "visible": false, "owner": 0}
    ])"));
    const Json pesados = memoria_pesados(kJogos);
    std::vector<std::string> nomes;
    for (const auto& e : pesados) nomes.push_back(e["nome"]);
    // editor.exe (500 + 100) and gimp.exe tie at 600 MiB; editor comes first because its pid is
    // lower. trayonly.exe is missing for want of a visible window.
    EXPECT_EQ(nomes, (std::vector<std::string>{"editor.exe", "gimp.exe", "word.exe"})) << pesados.dump();

    const auto antes = clock.mono();
    // The upper-case name must find the processes listed in lower case.
    auto r = memoria_fechar("EDITOR.EXE", kJogos);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, 500u);  // the unowned window's process ended; the other keeps its 100 MB
    EXPECT_EQ(clock.mono() - antes, std::chrono::seconds(3));
    EXPECT_EQ(sim::read_state()["closePosts"], Json::parse("[1]"));  // only the unowned window

    r = memoria_fechar("word.exe", kJogos);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 0u);  // asked to save: keeps its memory
    r = memoria_fechar("gimp.exe", kJogos);
    ASSERT_TRUE(r);
    // This window frees 209715200 bytes, exactly 200 MiB, while its process keeps running.
    EXPECT_EQ(*r, 200u);

    // An application with just a hidden window and a name no process has get the same answer. The
    // class and name refusals come before the scan, so those names need no running process.
    const std::pair<const char*, const char*> recusas[] = {
        {"trayonly.exe", "esse app não tem janela aberta para fechar"},
        {"ninguem.exe", "esse app não tem janela aberta para fechar"},
        {"explorer.exe", "esse app o Zantor não fecha"},
        {"msedge.exe", "esse app o Zantor não fecha"},
        {"cs2.exe", "esse app o Zantor não fecha"},
        {"Zantor.exe", "esse app o Zantor não fecha"},
        {"a/b.exe", "nome inválido"},
        {"a\\b.exe", "nome inválido"},
        {"", "nome inválido"},
    };
    for (const auto& [nome, texto] : recusas) {
        auto f = memoria_fechar(nome, kJogos);
        ASSERT_FALSE(f) << nome;
        EXPECT_EQ(f.error(), texto) << nome;
    }
    sim::inject_failure("proc.query_information", 0xC0000022u);
    // The name passes the validity and class checks, so the call gets as far as the failing scan.
    auto f = memoria_fechar("editor2.exe", kJogos);
    ASSERT_FALSE(f);
    // The status 0xC0000022 is printed as a signed 32-bit number: 3221225506 - 4294967296 =
    // -1073741790.
    EXPECT_EQ(f.error(), "não li os processos (erro -1073741790)");
}

}  // namespace
}  // namespace zt::quick_tools
