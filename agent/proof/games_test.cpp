/*
 * Tests for the helpers that decide which processes are games, rewrite the capture program's
 * arguments and turn executable names into display names. Most tests run a table of inputs and
 * expected answers through one function. The last one feeds the pattern matcher a worst-case input
 * on a small stack and under a time limit.
 */
#include "agent/proof/games.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/small_stack.h"

namespace zt::proof {
namespace {

using Lista = std::vector<std::string>;

// Matched as whole names, ignoring ASCII case. BEService.exe is neither here nor covered by the
// pattern below, so its true answer has to come from rules inside jogo_reconhecido.
const Lista kConhecidos = {"cs2.exe", "VALORANT-Win64-Shipping.exe", "r5apex.exe"};

TEST(JogosProva, RecognisedGames) {
    const Lista padroes = {"mygame*.exe"};
    // The near misses fix the edges: a trailing space is not trimmed away, "MyGame" lacks the .exe
    // the pattern demands, and a FiveM setup program does not pass for the game process.
    const std::pair<const char*, bool> cases[] = {
        {"CS2.EXE", true},
        {"cs2.exe", true},
        {"cs2.exe ", false},
        {"MyGame-Win64.exe", true},
        {"MyGame", false},
        {"BEService.exe", true},
        {"beservice_x64.exe", true},
        {"EAAntiCheat.GameService.exe", true},
        {"FiveM_b2944_GTAProcess.exe", true},
        {"RedM_GTAProcess.exe", true},
        {"FiveM_Setup_x64.exe", false},
        {"FiveM.exe", true},
        {"notepad.exe", false},
        {"", false},
    };
    for (const auto& [nome, sim] : cases) EXPECT_EQ(jogo_reconhecido(nome, kConhecidos, padroes), sim) << nome;
}

TEST(JogosProva, AnEmptyNameOnlyByAnEmptyOrStarPattern) {
    // A star may stand for no characters, so "***" accepts the empty name, while "a*" still needs
    // its one letter.
    EXPECT_FALSE(jogo_reconhecido("", kConhecidos, Lista{"a*"}));
    EXPECT_TRUE(jogo_reconhecido("", kConhecidos, Lista{""}));
    EXPECT_TRUE(jogo_reconhecido("", kConhecidos, Lista{"***"}));
}

TEST(JogosProva, PlausibleGraphicsUsers) {
    const std::pair<const char*, bool> cases[] = {
        {"Zantor.exe", false},     {"zantor.EXE", false},         {"chrome.exe", false},
        {"Streamlabs OBS.exe", false}, {"EdgeChromeBrowser.exe", false}, {"System", false},
        {"EasyAntiCheat.exe", false}, {"GameLauncher.exe", false}, {"UnitySetup64.exe", false},
        {"CrashReportClient.exe", false}, {"nvhelper.exe", false}, {"FiveM_b2944_GTAProcess.exe", true},
        {"Cyberpunk2077.exe", true}, {"MyIndieGame.exe", true},
    };
    for (const auto& [nome, sim] : cases) EXPECT_EQ(processo_plausivel(nome), sim) << nome;
}

TEST(JogosProva, OutputFileSwappedForStandardOutput) {
    {
        // The path holds a space and must come back whole as one argument; the replacement flag
        // goes at the end, not where the pair stood.
        const Lista in = {"--process_id", "7", "--output_file", "C:\\Users\\Jogador Um\\x.csv", "--timed", "327"};
        const auto r = trocar_saida_por_stdout(in);
        EXPECT_EQ(r.argumentos, (Lista{"--process_id", "7", "--timed", "327", "--output_stdout"}));
        EXPECT_EQ(r.saida, "C:\\Users\\Jogador Um\\x.csv");
    }
    {
        const Lista in = {"--process_id", "7", "--no_console_stats"};
        const auto r = trocar_saida_por_stdout(in);
        EXPECT_EQ(r.argumentos, in);
        EXPECT_FALSE(r.saida);
    }
    {
        // With two pairs both go, the first path is the one reported, and the flag is added once.
        const Lista in = {"--output_file", "a.csv", "--x", "--output_file", "b.csv"};
        const auto r = trocar_saida_por_stdout(in);
        EXPECT_EQ(r.argumentos, (Lista{"--x", "--output_stdout"}));
        EXPECT_EQ(r.saida, "a.csv");
    }
    {
        // A pair without its value: dropped, no path of its own.
        const Lista in = {"--x", "--output_file"};
        const auto r = trocar_saida_por_stdout(in);
        EXPECT_EQ(r.argumentos, (Lista{"--x"}));
        EXPECT_FALSE(r.saida);
    }
}

TEST(JogosProva, DisplayNames) {
    // The .exe ending is cut from unknown names in lower case only here: "MyIndieGame.exe" loses
    // it, "Game.Exe" keeps it.
    const std::pair<const char*, const char*> cases[] = {
        {"cs2.exe", "Counter-Strike 2"},
        {"C:\\Games\\Apex\\r5apex_dx12.EXE", "Apex Legends"},
        {"D:/x/VALORANT-Win64-Shipping.exe", "Valorant"},
        {"League of Legends.exe", "League of Legends"},
        {"FiveM_b2944_GTAProcess.exe", "FiveM"},
        {"redm_x.exe", "RedM"},
        {"MyIndieGame.exe", "MyIndieGame"},
        {"Game.Exe", "Game.Exe"},
        {".exe", ""},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(nome_do_jogo(in), out) << in;
}

TEST(JogosProva, PatternMatchStaysFastAndFlatOnHostileInput) {
    // Many stars against a long name that almost matches: no recursion, no blow-up.
    std::string padrao;
    // The name has letters enough for all 2000 "*a" pairs, so the match fails only at the final b;
    // a matcher that retried every star would try an explosive number of splits.
    for (int i = 0; i < 2000; ++i) padrao += "*a";
    padrao += "b";
    const std::string nome(4000, 'a');
    testing::run_on_small_stack([&] {
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(padrao_casa(padrao, nome));
        EXPECT_TRUE(padrao_casa("*", std::string(1 << 20, 'x')));
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    });
}

}  // namespace
}  // namespace zt::proof
