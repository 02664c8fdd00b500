#include "agent/proof/live_analyser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zt::proof {
namespace {

std::string linhas(const std::string& cab, size_t n, const std::string& linha) {
    std::string t = cab + "\n";
    for (size_t i = 0; i < n; ++i) t += linha + "\n";
    return t;
}

// What the reader holds, to compare two ways of feeding it.
struct Estado {
    std::vector<double> frames;
    std::vector<std::optional<double>> latencias;
    double soma = 0;
    bool cabecalho = false;
    std::optional<double> fps, lat;
    bool operator==(const Estado&) const = default;
};

Estado estado(const LeitorAoVivo& l) {
    Estado e;
    for (const auto& a : l.janela()) {
        e.frames.push_back(a.frame_ms);
        e.latencias.push_back(a.latencia_ms);
    }
    e.soma = l.soma_ms();
    e.cabecalho = l.cabecalho_lido();
    e.fps = l.fps_recente();
    e.lat = l.latencia_recente();
    return e;
}

Estado de_uma_vez(const std::string& t, const std::string& jogo = "game.exe") {
    auto l = LeitorAoVivo::novo(jogo);
    l.alimentar(t);
    return estado(l);
}

TEST(LeitorAoVivo, TextCutAnywhereReadsAsInOnePiece) {
    const std::string t =
        "\xEF\xBB\xBFPresentMon 2.3 capturando...\r\n"
        "\n"
        "Application,ProcessID,\"MsBetweenPresents\",MsAllInputToPhotonLatency\r\n"
        "game.exe,1,10.5,21\r\n"
        "other.exe,2,99,99\n"
        "\xEF\xBB\xBFGAME.EXE,1,\"11,5\",NA\n"
        "game.exe,1,12.25,22.5\r\r\n"
        "game.exe,1,13,23\n"
        "game.exe,1,14,";  // unfinished: waits for its line feed
    const Estado inteiro = de_uma_vez(t);
    ASSERT_EQ(inteiro.frames, (std::vector<double>{10.5, 12.25, 13}));
    EXPECT_EQ(inteiro.latencias, (std::vector<std::optional<double>>{21.0, 22.5, 23.0}));
    for (size_t k = 0; k <= t.size(); ++k) {
        auto l = LeitorAoVivo::novo("game.exe");
        l.alimentar(t.substr(0, k));
        l.alimentar(t.substr(k));
        EXPECT_EQ(estado(l), inteiro) << "corte em " << k;
    }
    for (size_t a = 0; a <= t.size(); a += 7)
        for (size_t b = a; b <= t.size(); b += 3) {
            auto l = LeitorAoVivo::novo("game.exe");
            l.alimentar(t.substr(0, a));
            l.alimentar(t.substr(a, b - a));
            l.alimentar("");
            l.alimentar(t.substr(b));
            ASSERT_EQ(estado(l), inteiro) << "cortes em " << a << " e " << b;
        }
    auto l = LeitorAoVivo::novo("game.exe");
    for (char c : t) l.alimentar(std::string(1, c));
    EXPECT_EQ(estado(l), inteiro);
    l.alimentar("5\n");  // the waiting line completes: 14 with latency 5
    EXPECT_EQ(l.janela().back().frame_ms, 14);
    EXPECT_EQ(l.janela().back().latencia_ms, 5.0);
}

TEST(LeitorAoVivo, HeaderFoundWhereverItTurnsUp) {
    // Banner lines and a line without a frame column are not the header; the header is never a frame.
    auto e = de_uma_vez("16.7\nApplication,Other\n16.7\nmsbetweenpresents\n16.7\n16.7\n");
    EXPECT_TRUE(e.cabecalho);
    EXPECT_EQ(e.frames, (std::vector<double>{16.7, 16.7}));
    EXPECT_FALSE(de_uma_vez("Application,ProcessID\n16.7\n").cabecalho);
    // Once known, the header stays: a second header is a row that does not read.
    e = de_uma_vez("FrameTime,Application\n10,game.exe\nApplication,FrameTime\n11,game.exe\n");
    EXPECT_EQ(e.frames, (std::vector<double>{10, 11}));
    // The leftmost cell of any latency name, whatever the name.
    e = de_uma_vez("ClickToPhotonLatency,FrameTime,MsAllInputToPhotonLatency\n30,10,40\n");
    EXPECT_EQ(e.latencias.at(0), 30.0);
    e = de_uma_vez(" allinputtophotonlatency ,FrameTime\n30,10\n");
    EXPECT_EQ(e.latencias.at(0), 30.0);
}

TEST(LeitorAoVivo, OtherProcessesOnlyWhenTheHeaderNamesProcesses) {
    const std::string rows = "x.exe,10\ngame.exe,11\nGame.exe ,12\n,13\n";
    EXPECT_EQ(de_uma_vez("ProcessName,FrameTime\n" + rows).frames, (std::vector<double>{11, 12}));
    EXPECT_EQ(de_uma_vez("Nome,FrameTime\n" + rows).frames, (std::vector<double>{10, 11, 12, 13}));
    // A row without the process cell is skipped.
    EXPECT_EQ(de_uma_vez("FrameTime,Application\n10\n11,game.exe\n").frames, (std::vector<double>{11}));
}

TEST(LeitorAoVivo, FramesThatDoNotCount) {
    const auto e = de_uma_vez("FrameTime,MsClickToPhotonLatency\n0,1\n-1,1\nnan,1\ninf,1\n,1\nx,1\n10,0\n10,-4\n10,inf\n");
    EXPECT_EQ(e.frames, (std::vector<double>{10, 10, 10}));
    EXPECT_EQ(e.latencias, (std::vector<std::optional<double>>(3, std::nullopt)));
}

TEST(LeitorAoVivo, FiveSecondWindowAndTheNewestSecond) {
    auto e = de_uma_vez(linhas("FrameTime", 600, "10"));
    EXPECT_EQ(e.frames.size(), 500u);
    EXPECT_EQ(e.soma, 5000.0);
    EXPECT_EQ(e.fps, 100.0);
    EXPECT_FALSE(de_uma_vez(linhas("FrameTime", 40, "10")).fps);  // 400 ms: too little
    EXPECT_EQ(de_uma_vez(linhas("FrameTime", 50, "10")).fps, 100.0);  // 500 ms is enough
    // 7 ms frames: 143 of them pass 1000 ms (1001 ms).
    EXPECT_EQ(de_uma_vez(linhas("FrameTime", 1000, "7")).fps, 143 * 1000.0 / 1001);
    // One frame of 6000 ms empties the window.
    e = de_uma_vez(linhas("FrameTime", 100, "10") + "6000\n");
    EXPECT_TRUE(e.frames.empty());
    EXPECT_FALSE(e.fps);
    // Frames after it fill the window again.
    e = de_uma_vez(linhas("FrameTime", 100, "10") + "6000\n" + std::string("16\n16\n"));
    EXPECT_EQ(e.frames, (std::vector<double>{16, 16}));
}

TEST(LeitorAoVivo, MedianLatencyFromThreeValues) {
    const std::string cab = "FrameTime,MsAllInputToPhotonLatency";
    EXPECT_FALSE(de_uma_vez(cab + "\n10,20\n10,30\n10,NA\n").lat);
    EXPECT_EQ(de_uma_vez(cab + "\n10,50\n10,20\n10,40\n10,30\n").lat, 40.0);  // upper middle
    EXPECT_EQ(de_uma_vez(cab + "\n10,50\n10,20\n10,40\n").lat, 40.0);
    // Only the window's latencies count.
    EXPECT_EQ(de_uma_vez(cab + "\n10,90\n10,90\n10,90\n6000,NA\n10,20\n10,30\n10,40\n").lat, 30.0);
}

TEST(LeitorAoVivo, AbsurdlyShortFramesCannotGrowTheWindowWithoutEnd) {
    auto l = LeitorAoVivo::novo("game.exe");
    l.alimentar("FrameTime\n");
    const std::string bloco = linhas("", 100000, "0.001").substr(1);
    for (int i = 0; i < 3; ++i) l.alimentar(bloco);
    EXPECT_EQ(l.janela().size(), LeitorAoVivo::kMaxAmostras);
    EXPECT_EQ(l.fps_recente(), std::nullopt);  // 262 ms of frames in all
}

TEST(LeitorAoVivo, OverlongLineIsDroppedHoweverItArrives) {
    const std::string longa = "10" + std::string(LeitorAoVivo::kMaxLinha, ' ');  // a frame, if it were read
    const std::string t = "FrameTime\n11\n" + longa + "\n12\n" + std::string(LeitorAoVivo::kMaxLinha - 2, ' ') + "13\n";
    const auto inteiro = de_uma_vez(t);
    EXPECT_EQ(inteiro.frames, (std::vector<double>{11, 12, 13}));  // the line at the limit is read
    for (size_t passo : {1u << 10, 1u << 16, 999'983u}) {
        auto l = LeitorAoVivo::novo("game.exe");
        for (size_t i = 0; i < t.size(); i += passo) l.alimentar(std::string_view(t).substr(i, passo));
        EXPECT_EQ(estado(l), inteiro) << passo;
    }
    // A line feed that never comes: nothing grows past the limit, and the next line reads.
    auto l = LeitorAoVivo::novo("game.exe");
    l.alimentar("FrameTime\n");
    const std::string lixo(1 << 16, 'x');
    for (int i = 0; i < 100; ++i) l.alimentar(lixo);
    l.alimentar("\n14\n");
    EXPECT_EQ(estado(l).frames, (std::vector<double>{14}));
}

}  // namespace
}  // namespace zt::proof
