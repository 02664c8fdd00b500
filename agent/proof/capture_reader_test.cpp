/*
 * Feeds CSV texts, written inline or loaded from fixture files, to the capture reader and checks
 * the frames, times and errors that come back. Small helpers unwrap a result and pull one field of
 * each frame into a vector, so that one assertion compares a whole capture. Times of finished
 * captures are compared exactly, which is why their expected values are spelled as arithmetic
 * instead of rounded decimals. The tests of a capture still being written go through tables of
 * cases and allow a difference of 1e-9. No test leaves state behind for another.
 */
#include "agent/proof/capture_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/simulated/machine.h"

namespace zt::proof {
namespace {

// A read that fails is reported here with the user's text and gives an empty capture, so the
// caller's own comparison still runs and shows what it expected. Code that indexes the frames must
// first assert their number or use at().
CapturaLida ler(const std::string& texto, std::string_view jogo = "game.exe") {
    auto r = ler_quadros(texto, jogo);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().texto());
    return r.ok() ? std::move(r).value() : CapturaLida{};
}

std::vector<double> frames_de(const CapturaLida& c) {
    std::vector<double> v;
    for (const auto& q : c.quadros) v.push_back(q.frame_ms);
    return v;
}

std::vector<double> tempos_de(const CapturaLida& c) {
    std::vector<double> v;
    for (const auto& q : c.quadros) v.push_back(q.t_s);
    return v;
}

// Binary mode keeps line ends and any leading bytes as they are on disk, because the reader's
// handling of them is part of what is tested. A file that cannot be opened gives an empty text,
// which fails here under the fixture's name.
std::string fixture(const std::string& nome) {
    std::ifstream in(sim::fixtures_dir() + "/captures/" + nome, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    EXPECT_FALSE(s.str().empty()) << nome;
    return s.str();
}

TEST(LerQuadros, ErrorsAndTheirTexts) {
    const struct {
        std::string texto;
        ErroProva erro;
        std::string frase;
    } casos[] = {
        {"", ErroProva::vazia(), "captura vazia"},
        {"\xEF\xBB\xBF \r\n\t\n\n", ErroProva::vazia(), "captura vazia"},
        {"FrameTime,Application\n", ErroProva::vazia(), "captura vazia"},
        {"FrameTime,Application\nother.exe,16\n0,game.exe\n", ErroProva::vazia(), "captura vazia"},
        {"Application,MsUntilDisplayed\ngame.exe,16\n", ErroProva::sem_coluna_frame_time(),
         "o CSV não tem a coluna FrameTime nem MsBetweenPresents"},
        {"FrameTime;Application\n16,7;game.exe\n", ErroProva::excel(),
         "este CSV foi salvo pelo Excel (separador ;). Use o arquivo original do PresentMon, sem abrir no Excel"},
        {"\n  \nApplication;ProcessID;MsBetweenPresents\r\n", ErroProva::excel(), ""},
    };
    for (const auto& c : casos) {
        const auto r = ler_quadros(c.texto, "game.exe");
        ASSERT_FALSE(r.ok()) << c.texto;
        EXPECT_EQ(r.error(), c.erro) << c.texto;
        // An empty phrase means that only the error value is compared; the Excel text is already
        // checked by the case before it.
        if (!c.frase.empty()) {
            EXPECT_EQ(r.error().texto(), c.frase);
        }
    }
    // The one error whose text carries numbers: the frames found, then the minimum.
    EXPECT_EQ(ErroProva::curta_demais(299, 300).texto(),
              "captura curta demais (299 quadros; precisa de pelo menos 300, uns 20 s de jogo)");
}

TEST(LerQuadros, ByteOrderMarksLineEndsAndBlankLinesReadAlike) {
    // The last row has no line feed and still counts: ler_quadros takes a text as finished, unlike
    // primeiro_quadro_s, which passes over a line without its line feed.
    const std::string base = "FrameTime,Application\n10,game.exe\n20,game.exe\n30,game.exe";
    const auto esperado = frames_de(ler(base));
    // Checked before the loop, since a reader that returned nothing for every form would otherwise
    // make all the comparisons agree.
    ASSERT_EQ(esperado, (std::vector<double>{10, 20, 30}));
    const std::string formas[] = {
        "\xEF\xBB\xBF" + base,
        "\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF" + base,
        "FrameTime,Application\r\n10,game.exe\r\n20,game.exe\r\n30,game.exe\r\n",
        "\n \t\n\r\nFrameTime,Application\n\n10,game.exe\n   \n20,game.exe\n\xE3\x80\x80\n30,game.exe\n\n",
        "FrameTime,Application\n10,game.exe\n20,game.exe\n30,game.exe\r",  // a CR without LF is trimmed
    };
    // The forms cover repeated byte-order marks, CRLF, and blank lines before the header and
    // between rows, among them one holding only a non-ASCII space.
    for (const auto& f : formas) EXPECT_EQ(frames_de(ler(f)), esperado) << f;
}

TEST(LerQuadros, HeaderOfOneNameWithoutSeparator) {
    // A header without any separator is a valid one-column capture, not an error. Only semicolons
    // without commas are taken as the Excel form.
    EXPECT_EQ(frames_de(ler("FrameTime\n16.5\n17\n")), (std::vector<double>{16.5, 17}));
    // Commas and semicolons both: a comma-separated header.
    EXPECT_EQ(frames_de(ler("FrameTime,Note;x\n16.5,a\n")), (std::vector<double>{16.5}));
}

TEST(LerQuadros, ColumnPriorityAndLooseHeaderCells) {
    // MsBetweenPresents first, FrameTime later: FrameTime is read.
    EXPECT_EQ(frames_de(ler("MsBetweenPresents,FrameTime\n1,10\n2,20\n")), (std::vector<double>{10, 20}));
    // Header names are matched after trimming and without regard to case, so the padded lowercase
    // cell is still the frame-time column.
    EXPECT_EQ(frames_de(ler("X,  frametime  \n1,10\n")), (std::vector<double>{10}));
    // GPUBusy before MsGPUActive, whatever their places.
    const auto c = ler("MsGPUActive,FrameTime,GPUBusy\n1,10,5\n");
    // The value 5 comes from the third column; reading the first match from the left would give 1.
    EXPECT_EQ(c.quadros.at(0).gpu_ms, 5.0);
    // MsAllInputToPhotonLatency before MsClickToPhotonLatency.
    const auto l = ler("MsClickToPhotonLatency,FrameTime,MsAllInputToPhotonLatency\n9,10,30\n9,10,NA\n");
    EXPECT_EQ(l.quadros.at(0).latencia_ms, 30.0);
    // The column is chosen once, from the header. A row whose preferred cell is NA does not fall
    // back to the 9 in the other latency column.
    EXPECT_EQ(l.quadros.at(1).latencia_ms, std::nullopt);
}

TEST(LerQuadros, OnlyTheGamesRowsIgnoringAsciiCase) {
    const std::string t =
        "Application,FrameTime\n"
        "GAME.EXE,10\n"
        "other.exe,11\n"
        " Game.Exe ,12\n"   // trimmed
        "game.exe\n"        // no frame cell
        "gamé.exe,13\n"
        "game.ex,14\n"
        "\"game.exe\",15\n";
    // Only 10, 12 and 15 remain: case, outer spaces and quotes do not matter, while a shorter
    // name, an accented letter or a missing frame cell drops the row.
    EXPECT_EQ(frames_de(ler(t, "game.exe")), (std::vector<double>{10, 12, 15}));
    // Without a process column every row counts.
    EXPECT_EQ(frames_de(ler("FrameTime,ProcessID\n10,1\n11,2\n", "game.exe")), (std::vector<double>{10, 11}));
    // ProcessName serves when there is no Application column.
    EXPECT_EQ(frames_de(ler("ProcessName,FrameTime\nx.exe,10\ngame.exe,11\n", "game.exe")), (std::vector<double>{11}));
    // The game name is compared as given, not trimmed.
    EXPECT_FALSE(ler_quadros("Application,FrameTime\ngame.exe,10\n", " game.exe").ok());
}

TEST(LerQuadros, FrameTimesThatDoNotCountAndAbsentOptionalValues) {
    // The first seven rows fall on their frame time alone although their other cells are good. The
    // next four have a valid frame time and lose only the optional values.
    const std::string t =
        "FrameTime,GPUBusy,MsAllInputToPhotonLatency\n"
        "0,1,1\n-5,1,1\nNaN,1,1\ninf,1,1\n,1,1\nabc,1,1\n1e400,1,1\n"
        "10,0,0\n"
        "11,-1,inf\n"
        "12,x,\n"
        "13\n"
        "14,4.5,25.25\n";
    const auto c = ler(t);
    ASSERT_EQ(frames_de(c), (std::vector<double>{10, 11, 12, 13, 14}));
    // These four rows cover zero, negative, infinite, unreadable, empty and missing cells; each
    // gives an absent value and keeps its frame.
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(c.quadros[i].gpu_ms, std::nullopt) << i;  // a GPU busy time of 0 is absent, not 0
        EXPECT_EQ(c.quadros[i].latencia_ms, std::nullopt) << i;
    }
    EXPECT_EQ(c.quadros[4].gpu_ms, 4.5);
    EXPECT_EQ(c.quadros[4].latencia_ms, 25.25);
}

TEST(LerQuadros, TheSwapChainWithMostFramesRemains) {
    std::string t = "FrameTime,SwapChainAddress\n";
    // One row in ten goes to 0xB, so the chains hold 900 and 100 frames, interleaved.
    for (int i = 0; i < 1000; ++i) t += (i % 10 == 3 ? "5,0xB\n" : "10,0xA\n");
    const auto c = ler(t);
    ASSERT_EQ(c.quadros.size(), 900u);
    for (const auto& q : c.quadros) EXPECT_EQ(q.frame_ms, 10);
    // The first frame sits at 0, so 900 frames of 10 ms end at 899 x 10 ms = 8.99 s. The dropped
    // rows of the other chain add no time.
    EXPECT_EQ(c.quadros.back().t_s, 8.99);  // the running sum of what remains
    // Rows without the cell count under the empty text, and may win.
    const auto v = ler("FrameTime,SwapChainAddress\n1,0xA\n2\n3,\n4, \n5,0xA\n");
    // A missing cell, an empty one and one holding a space are the same chain, which wins with 3
    // rows against 2.
    EXPECT_EQ(frames_de(v), (std::vector<double>{2, 3, 4}));
    // A tie keeps the rows of one of them.
    const auto e = frames_de(ler("FrameTime,SwapChainAddress\n1,a\n2,b\n3,a\n4,b\n"));
    // Which chain wins a tie is left open, so both answers pass; a mixture of the two chains does
    // not.
    EXPECT_TRUE(e == (std::vector<double>{1, 3}) || e == (std::vector<double>{2, 4}));
}

TEST(LerQuadros, TimeStampsInSecondsOrMillisecondsOrNotAtAll) {
    // Milliseconds: span 50 ms over 60 ms of frames (R = 833): t_s in seconds from 0.
    std::string ms = "TimeInMs,FrameTime\n";
    for (int i = 0; i < 6; ++i) ms += std::to_string(1000 + 10 * i) + ",10\n";
    const auto a = ler(ms);
    // The comparison is exact, so the expected times are written as the multiplication by 0.001; a
    // decimal literal could differ in the last bit.
    EXPECT_EQ(tempos_de(a), (std::vector<double>{0, 10 * 0.001, 20 * 0.001, 30 * 0.001, 40 * 0.001, 50 * 0.001}));
    EXPECT_EQ(a.inicio_s, 1000 * 0.001);

    // A span three times the summed frame times (R = 3): ignored, t_s is the running sum.
    const auto b = ler("TimeInSeconds,FrameTime\n5,10\n5.04,10\n5.08,10\n5.12,10\n");
    EXPECT_EQ(tempos_de(b), (std::vector<double>{0, 0.01, 0.02, 0.03}));
    // Once the stamps are rejected they do not set the start either: it is 0, not 5.
    EXPECT_EQ(b.inicio_s, 0);

    // Seconds, a stamp missing in the middle: the previous t_s plus this frame's time.
    const auto c = ler("CPUStartTime,FrameTime\n-0.5,10\n-0.49,10\nNA,20\n-0.46,10\n");
    // The span of 0.04 s over 50 ms of frames gives R = 0.8, so the stamps are seconds. The third
    // frame lands at 0.01 + 0.02 = 0.03 s, and the fourth goes back to its own stamp, 0.04 s.
    // Negative stamps are accepted.
    EXPECT_EQ(tempos_de(c), (std::vector<double>{0, (-0.49 - -0.5) * 1.0, (-0.49 - -0.5) + 20 / 1000.0,
                                                 (-0.46 - -0.5) * 1.0}));
    EXPECT_EQ(c.inicio_s, -0.5);

    // The first or the last remaining row without a stamp, or stamps that go back: not used.
    EXPECT_EQ(tempos_de(ler("TimeInSeconds,FrameTime\nNA,10\n0.01,10\n0.02,10\n")), (std::vector<double>{0, 0.01, 0.02}));
    EXPECT_EQ(tempos_de(ler("TimeInSeconds,FrameTime\n0,10\n0.01,10\nx,10\n")), (std::vector<double>{0, 0.01, 0.02}));
    // The span from first to last is negative here, so it fits neither unit and the running sum is
    // used.
    EXPECT_EQ(tempos_de(ler("TimeInSeconds,FrameTime\n0.02,10\n0.01,10\n0,10\n")), (std::vector<double>{0, 0.01, 0.02}));
    // R exactly 0.5 and exactly 2.0 are seconds (times in binary fractions, exact); just over 2 is not.
    EXPECT_EQ(tempos_de(ler("TimeInSeconds,FrameTime\n1,31.25\n1.05,31.25\n1.0625,62.5\n")),
              (std::vector<double>{0, 1.05 - 1, 0.0625}));
    // 0.125 s over 62.5 ms of frames is R = 2 exactly: the bound belongs to the range.
    EXPECT_EQ(tempos_de(ler("TimeInSeconds,FrameTime\n1,31.25\n1.125,31.25\n")), (std::vector<double>{0, 0.125}));
    // 0.126 / 0.0625 is 2.016, so the second time is the 31.25 ms of its frame and not the stamp
    // difference.
    EXPECT_EQ(tempos_de(ler("TimeInSeconds,FrameTime\n1,31.25\n1.126,31.25\n")), (std::vector<double>{0, 0.03125}));
    // And 500 and 2000 are milliseconds.
    EXPECT_EQ(tempos_de(ler("TimeInMs,FrameTime\n0,31.25\n50,31.25\n62.5,62.5\n")),
              (std::vector<double>{0, 50 * 0.001, 62.5 * 0.001}));
    // 125 / 0.0625 = 2000, the upper bound for milliseconds, which is also included.
    EXPECT_EQ(tempos_de(ler("TimeInMs,FrameTime\n0,31.25\n125,31.25\n")), (std::vector<double>{0, 125 * 0.001}));
    // CPUStartTime wins over TimeInSeconds.
    EXPECT_EQ(ler("TimeInSeconds,CPUStartTime,FrameTime\n9,3,31.25\n9.0625,3.0625,31.25\n").inicio_s, 3);
}

TEST(LerQuadros, QuotedCellsAreRead) {
    // Quotes are taken off header names, process names and numbers alike. The last row belongs to
    // a process whose quoted name holds a comma, so one frame remains.
    const auto c = ler("\"Application\",\"FrameTime\",GPUBusy\n\"game.exe\",\"16.5\",\"8\"\n\"a,b\",1,1\n");
    ASSERT_EQ(c.quadros.size(), 1u);
    EXPECT_EQ(c.quadros[0].frame_ms, 16.5);
    EXPECT_EQ(c.quadros[0].gpu_ms, 8.0);
}

TEST(LerQuadros, FrameCaptureProgramVersion1) {
    const auto c = ler(fixture("presentmon-1x.csv"), "CS2.EXE");
    // cs2.exe's main swap chain (5 frames); dwm.exe and the overlay's one frame are dropped.
    EXPECT_EQ(frames_de(c), (std::vector<double>{6.944, 6.944, 7.044, 6.844, 6.944}));
    // The stamps span 0.027776 s over 34.72 ms of frames, so R = 0.8 and they are read as seconds.
    const double s0 = 2.104112;
    EXPECT_EQ(tempos_de(c), (std::vector<double>{0, (2.111056 - s0) * 1.0, (2.118100 - s0) * 1.0,
                                                 (2.124944 - s0) * 1.0, (2.131888 - s0) * 1.0}));
    EXPECT_EQ(c.inicio_s, s0);
    // The third frame has no usable GPU time but keeps its place, so the later values stay lined
    // up with their frames.
    const std::optional<double> gpu[] = {4.876, 4.702, std::nullopt, 6.5, 4.811};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(c.quadros[i].gpu_ms, gpu[i]) << i;
        EXPECT_EQ(c.quadros[i].latencia_ms, std::nullopt) << i;
    }
}

TEST(LerQuadros, FrameCaptureProgramVersions2_0To2_2) {
    const auto c = ler(fixture("presentmon-2x.csv"), "r5apex.exe");
    EXPECT_EQ(frames_de(c), (std::vector<double>{8.3312, 8.3309, 8.4410, 8.2208}));
    // Here 0.025103 s over 33.3239 ms of frames gives R of about 0.75: seconds again.
    const double s0 = 0.512301;
    EXPECT_EQ(tempos_de(c), (std::vector<double>{0, (0.520632 - s0) * 1.0, (0.528963 - s0) * 1.0,
                                                 (0.537404 - s0) * 1.0}));
    EXPECT_EQ(c.inicio_s, s0);
    const std::optional<double> gpu[] = {7.8544, 7.8491, std::nullopt, 7.7995};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(c.quadros[i].gpu_ms, gpu[i]) << i;
        // Its latency columns carry no "Ms": the capture reader does not take them.
        EXPECT_EQ(c.quadros[i].latencia_ms, std::nullopt) << i;
    }
}

TEST(LerQuadros, FrameCaptureProgramCurrentColumns) {
    const auto c = ler(fixture("presentmon-atual.csv"), "FortniteClient-Win64-Shipping.exe");
    EXPECT_EQ(frames_de(c), (std::vector<double>{4.1660, 4.1661, 4.0779, 4.2482}));
    // The span of 12.4922 over 16.6582 ms of frames gives R of about 750, inside the range for
    // milliseconds, so times and start are scaled by 0.001.
    const double s0 = 1523.1180;  // milliseconds
    EXPECT_EQ(tempos_de(c), (std::vector<double>{0, (1527.2841 - s0) * 0.001, (1531.3620 - s0) * 0.001,
                                                 (1535.6102 - s0) * 0.001}));
    EXPECT_EQ(c.inicio_s, s0 * 0.001);
    const std::optional<double> gpu[] = {3.7901, 3.7912, 3.7088, 3.8480};
    // Latency is present on only some frames; the others are kept without it.
    const std::optional<double> lat[] = {18.2250, std::nullopt, 19.0011, std::nullopt};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(c.quadros[i].gpu_ms, gpu[i]) << i;
        EXPECT_EQ(c.quadros[i].latencia_ms, lat[i]) << i;
    }
}

TEST(PrimeiroQuadro, WhereTheCapturesClockStoodAtItsFirstFrame) {
    const std::string seg = "Application,TimeInSeconds,MsBetweenPresents\n";
    const std::string ms = "Application,CPUStartTime,MsBetweenPresents\n";
    std::string dezesseis_iguais = seg;  // stamps that never move: not a clock
    // Sixteen rows reach kQuadrosParaCarimbos, so stamps that span 0 are given up and the answer
    // becomes 0. Each row is also 16 characters long, so the case that cuts 16 characters off the
    // end removes exactly one row and, with 15 left, the answer is still unknown. Changing the
    // row's text breaks that cut.
    for (int i = 0; i < 16; ++i) dezesseis_iguais += "game.exe,5.0,10\n";
    const struct {
        std::string texto;
        std::optional<double> primeiro;
    } casos[] = {
        {"", std::nullopt},
        {seg, std::nullopt},
        {seg + "game.exe,1.5,10", std::nullopt},                       // the row is not whole yet
        {seg + "other.exe,1.5,10\nother.exe,1.51,10\n", std::nullopt},  // no frame of the game
        {"Application,MsBetweenPresents\ngame.exe,16.6\n", 0.0},        // no clock: the frame is the start
        {seg + "game.exe,1.5,10\n", std::nullopt},                     // one stamp: its unit is not known yet
        {seg + "game.exe,1.5,10\ngame.exe,1.51,10\ngame.exe,1.52,10\n", 1.5},
        {ms + "game.exe,300.0,10\ngame.exe,310.0,10\ngame.exe,320.0,10\ngame.exe,33", 0.3},
        {dezesseis_iguais.substr(0, dezesseis_iguais.size() - 16), std::nullopt},
        {dezesseis_iguais, 0.0},
        // The performance counter's milliseconds: the comparison sees they are not from the start.
        {ms + "game.exe,98765432.0,10\ngame.exe,98765442.0,10\ngame.exe,98765452.0,10\n", 98765.432},
    };
    for (const auto& c : casos) {
        const auto r = primeiro_quadro_s(c.texto, "game.exe");
        // Presence is asserted first: it tells "not known yet" from a start of 0, and makes the
        // dereference below valid.
        ASSERT_EQ(r.has_value(), c.primeiro.has_value()) << c.texto;
        if (r) {
            // Scaled stamps such as 300.0 x 0.001 need not equal the literal 0.3 to the last bit.
            EXPECT_NEAR(*r, *c.primeiro, 1e-9) << c.texto;
        }
    }
}

TEST(QuadroMaisNovo, TheNewestWholeRowOfTheGameAtTheCapturesEnd) {
    const std::string ms = "Application,CPUStartTime,MsBetweenPresents\n";
    // Three stamps spanning 20 over 30 ms of frames give R of about 667, so this start makes the
    // stamps milliseconds, and 2500.0 at the end of a capture reads as 2.5 s.
    const std::string inicio_ms = ms + "game.exe,300.0,10\ngame.exe,310.0,10\ngame.exe,320.0,10\n";
    const std::string seg = "Application,TimeInSeconds,MsBetweenPresents\n";
    const std::string inicio_seg = seg + "game.exe,1.5,10\ngame.exe,1.51,10\ngame.exe,1.52,10\n";
    // Without a process column even a line cut at the front can read as a valid row, so only its
    // place as the window's first line can rule it out.
    const std::string sem_processo = "CPUStartTime,MsBetweenPresents\n300.0,10\n310.0,10\n320.0,10\n";
    // Only two rows: a span of 10 over 20 ms gives R = 500, just inside the milliseconds range.
    const std::string crlf = "Application,CPUStartTime,MsBetweenPresents\r\ngame.exe,300.0,10\r\ngame.exe,310.0,10\r\n";
    const struct {
        const char* nome;
        std::string inicio;
        std::string fim;
        // True keeps the window's first line, which is then the start of the file; false passes
        // over it because the window may have cut it.
        bool fim_desde_o_inicio;
        std::optional<double> esperado;
    } casos[] = {
        {"the whole file in the window", inicio_ms, inicio_ms, true, 0.32},
        {"a window that starts the file, with a byte-order mark and blank lines",
         "\xEF\xBB\xBF\n \n" + inicio_ms, "\xEF\xBB\xBF\n \n" + inicio_ms, true, 0.32},
        {"the row after a line feed at the window's start is whole", inicio_ms, "\ngame.exe,2500.0,10\n", false, 2.5},
        {"the window's first line may be cut", inicio_ms, "game.exe,9999.0,10\ngame.exe,2500.0,10\n", false, 2.5},
        {"a cut line that reads as a row is not taken", sem_processo, "9999.0,10\n2500.0,1", false, std::nullopt},
        {"no line feed in the window", inicio_ms, "game.exe,2500.0,10", false, std::nullopt},
        {"a last line being written", inicio_ms, "x\ngame.exe,2500.0,10\ngame.exe,2510.0,1", false, 2.5},
        {"the newest row of another process", inicio_ms, "x\ngame.exe,2500.0,10\nDiscord.exe,2505.0,16\n", false, 2.5},
        {"only rows of another process", inicio_ms, "x\nDiscord.exe,2505.0,16\n", false, std::nullopt},
        {"the game's name in another case", inicio_ms, "x\nGAME.EXE,2500.0,10\n", false, 2.5},
        {"a newest row without a stamp", inicio_ms, "x\ngame.exe,2500.0,10\ngame.exe,NA,10\n", false, 2.5},
        {"a newest row whose frame time does not count", inicio_ms, "x\ngame.exe,2500.0,10\ngame.exe,2510.0,0\n",
         false, 2.5},
        {"CRLF", crlf, "x\r\ngame.exe,2500.0,10\r\ngame.exe,2510.0,10\r\n", false, 2.51},
        {"CRLF, the line feed not written yet", crlf, "x\r\ngame.exe,2500.0,10\r\ngame.exe,2510.0,10\r", false, 2.5},
        {"stamps in seconds", inicio_seg, "x\ngame.exe,4.25,10\n", false, 4.25},
        {"an empty file", "", "", true, std::nullopt},
        {"headers only", ms, ms, true, std::nullopt},
        {"no stamps: the start tells no unit", "Application,MsBetweenPresents\ngame.exe,16.6\n",
         "x\ngame.exe,16.6\n", false, std::nullopt},
        {"the start's unit not known yet", ms + "game.exe,300.0,10\n", "x\ngame.exe,2500.0,10\n", false, std::nullopt},
        {"the start's header not whole", "Application,CPUStart", "x\ngame.exe,2500.0,10\n", false, std::nullopt},
    };
    for (const auto& c : casos) {
        const auto r = quadro_mais_novo_s(c.inicio, c.fim, c.fim_desde_o_inicio, "game.exe");
        // The case is named in the message because several texts differ by one character only.
        ASSERT_EQ(r.has_value(), c.esperado.has_value()) << c.nome;
        if (r) {
            EXPECT_NEAR(*r, *c.esperado, 1e-9) << c.nome;
        }
    }
}

}  // namespace
}  // namespace zt::proof
