/*
 * Runs the end of a measurement on a simulated machine with a fake clock, synthetic captures and
 * real child processes standing for the capture program. Most cases build a record with eleven
 * marks and a start set back by a chosen time. That time decides the outcome: 297 s earns the
 * twelfth mark a complete run needs, 280 s does not.
 */
#include "app/proof/analysis.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <csignal>
#include <limits>
#include <thread>

#include "common/json.h"
#include "platform/fs.h"
#include "platform/shell.h"
#include "platform/simulated/machine.h"
#include "tests/support/synthetic_capture.h"
#include "tests/support/child_mode.h"
#include "tests/support/temp_machine.h"

namespace zt::app {
namespace {

// Run in a child copy of this test program. It sleeps in real time, far longer than the tests
// take, because their waits pass on the fake clock.
ZT_CHILD_MODE("analise-dorme", [](const std::vector<std::string>&) {
    std::this_thread::sleep_for(std::chrono::minutes(5));
    return 0;
});

constexpr const char* kCaptura = "C:\\Users\\Gamer\\AppData\\Local\\Zantor\\elev\\Zantor-prova-1.csv";
constexpr const char* kProva = "C:\\Users\\Gamer\\AppData\\Local\\Zantor\\prova";

// The starts of eleven rounds, 0 to 270 in steps of 27; the end of the last is left for the code
// under test to add.
std::vector<double> marcas_da_prova() {
    std::vector<double> m;
    for (int k = 0; k < 11; ++k) m.push_back(27.0 * k);
    return m;
}

// Eleven stretches of 27 s line up with the marks, odd ones at 10.0 and even ones at 8.0, so the
// two kinds of round differ clearly. The 30 s tail brings the total to 327 s.
std::string captura() {
    std::vector<zt::testing::TrechoSintetico> t;
    for (int k = 1; k <= 11; ++k) t.push_back({27, k % 2 == 0 ? 8.0 : 10.0, 0.02});
    t.push_back({30, 10.0, 0.02});
    zt::testing::OpcoesCaptura o;
    o.jogo = "cs2.exe";
    return zt::testing::captura_sintetica(t, o);
}

class Analise : public ::testing::Test {
protected:
    // The slot is shared by the whole process, so a record left by another test is dropped.
    void SetUp() override {
        ASSERT_TRUE(fs::create_dirs("C:\\Users\\Gamer\\AppData\\Local\\Zantor\\elev"));
        (void)prova_restauro().take();
    }
    // The record of a run whose rounds ended `decorrido` seconds after the capture started.
    ProvaRestauro registro(double decorrido) {
        ProvaRestauro r;
        r.capture_path = kCaptura;
        r.jogo = "cs2.exe";
        r.marcas = marcas_da_prova();
        // Setting the start back on the fake clock makes the elapsed time exact without waiting.
        r.inicio = clk::mono() - std::chrono::milliseconds(static_cast<int64_t>(decorrido * 1000));
        return r;
    }
    zt::testing::TempMachine machine_;
    clk::FakeClock clock_;
    // Declared after the clock it installs, so it is released first.
    clk::ScopedClock use_{clock_};
};

TEST(AnaliseMarcas, TheClosingMark) {
    const struct {
        std::vector<double> marcas;
        double e, l;
        std::vector<double> depois;
    } casos[] = {
        {marcas_da_prova(), 310, 327, [] { auto m = marcas_da_prova(); m.push_back(310); return m; }()},
        {marcas_da_prova(), 340, 327, [] { auto m = marcas_da_prova(); m.push_back(327); return m; }()},
        {marcas_da_prova(), 280, 327, marcas_da_prova()},  // less than 10 s after the last mark
        {{}, 300, 327, {}},
        {{0.0}, 300, std::numeric_limits<double>::quiet_NaN(), {0.0, 300}},
    };
    // Each case is copied because the call changes its marks.
    for (auto c : casos) {
        fechar_marcas(c.marcas, c.e, c.l);
        EXPECT_EQ(c.marcas, c.depois) << c.e;
    }
}

TEST_F(Analise, AnalysesTheCaptureAndKeepsItsCopy) {
    ASSERT_TRUE(fs::write_file(kCaptura, captura()));
    // 297 is more than 10 past the last mark at 270, so the closing mark is added and the run is
    // complete.
    auto r = analisar_registro(registro(297));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->comparacao.veredito, proof::Veredito::Comprovado);
    // The capture is moved, not copied.
    EXPECT_FALSE(fs::exists(kCaptura));
    EXPECT_EQ(fs::read_file(std::string(kProva) + "\\ultima.csv").value(), captura());
    const json::Json u = json::Json::parse(fs::read_file(std::string(kProva) + "\\ultima.json").value());
    EXPECT_EQ(u["app"], "cs2.exe");
    EXPECT_EQ(u["marcas"].size(), 12u);
    EXPECT_EQ(u["quando"], clk::unix_seconds());
    const std::string text = fs::read_file(std::string(kProva) + "\\ultima.json").value();
    EXPECT_EQ(text.find(' '), std::string::npos);  // compact
}

TEST_F(Analise, AnIncompleteMeasurementAndNaNMarks) {
    ASSERT_TRUE(fs::write_file(kCaptura, captura()));
    // 280 is exactly 10 past the last mark, which is not enough: eleven marks remain and bound ten
    // rounds.
    auto rec = registro(280);
    rec.marcas[3] = std::numeric_limits<double>::quiet_NaN();
    auto r = analisar_registro(std::move(rec));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "medição incompleta (10 de 11 rodadas); faça de novo sem fechar o app");
    const std::string u = fs::read_file(std::string(kProva) + "\\ultima.json").value();
    // The copy is kept even though the run was refused, and the NaN mark reads as null.
    EXPECT_NE(u.find("\"marcas\":[0.0,27.0,54.0,null,108.0"), std::string::npos) << u;
    auto vazio = registro(280);
    vazio.marcas.clear();
    // The first analysis moved the capture away, so it is written again. Empty marks must report 0
    // rounds, not wrap around below zero.
    ASSERT_TRUE(fs::write_file(kCaptura, captura()));
    EXPECT_EQ(analisar_registro(std::move(vazio)).error(), "medição incompleta (0 de 11 rodadas); faça de novo sem fechar o app");
}

TEST_F(Analise, FilesThatCannotBeAnalysedStayInTheExchangeFolder) {
    EXPECT_EQ(analisar_registro(registro(300)).error(), "o medidor não gravou nada: o jogo ficou aberto e em primeiro plano?");
    // One byte over 300 MiB (a sparse file: nothing is written).
    ASSERT_TRUE(fs::write_file(kCaptura, ""));
    // The size is set on the host file behind the simulated path.
    ASSERT_EQ(::truncate(machine_.host(kCaptura).c_str(), static_cast<off_t>(kMaxCapturaBytes + 1)), 0);
    EXPECT_EQ(analisar_registro(registro(300)).error(), "gravação grande demais");
    EXPECT_TRUE(fs::exists(kCaptura));
    // The byte 0xff cannot occur in UTF-8.
    ASSERT_TRUE(fs::write_file(kCaptura, "Application,MsBetweenPresents\ncs2\xff.exe,10\n"));
    EXPECT_EQ(analisar_registro(registro(300)).error(), "a gravação não é texto UTF-8 válido");
    EXPECT_TRUE(fs::exists(kCaptura));
}

TEST_F(Analise, WithoutTheKeepingFolderTheCaptureGoesAndTheResultStays) {
    ASSERT_TRUE(fs::write_file(kCaptura, captura()));
    // Only creating the "prova" folder fails; the capture has been read by then, so the result
    // still stands.
    sim::inject_failure("fs.create_dirs", 5, "\\prova");
    auto r = analisar_registro(registro(310));
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(fs::exists(kCaptura));
    EXPECT_FALSE(fs::exists(kProva));
}

TEST_F(Analise, ADirectMeasurerStillRunningAfterItsTimeIsEnded) {
    ASSERT_TRUE(fs::write_file(kCaptura, captura()));
    // The start lies 297 s back and the deadline is at 347 s, which leaves 50 s of fake time to
    // wait.
    auto rec = registro(297);
    auto child = shell::spawn_self({"--zt-child", "analise-dorme"});
    ASSERT_TRUE(child);
    const uint32_t pid = child->pid();
    rec.measurer = std::move(*child);
    const auto antes = clk::mono();
    auto r = analisar_registro(std::move(rec));
    ASSERT_TRUE(r) << r.error();
    // It waited until 327 s + 20 s after the start, then ended the program.
    EXPECT_GE(clk::mono() - antes, std::chrono::seconds(50));
    // Signal 0 only asks whether the process exists. An ended child that was not reaped would
    // still be found.
    EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0);  // ended and reaped
}

TEST_F(Analise, AnElevatedMeasurerThatNeverEndsIsLeftAlone) {
    ASSERT_TRUE(fs::write_file(kCaptura, captura()));
    auto rec = registro(297);
    auto child = shell::spawn_self({"--zt-child", "analise-dorme"});
    ASSERT_TRUE(child);
    const pid_t pid = static_cast<pid_t>(child->pid());
    rec.measurer = std::move(*child);
    // The wait has the same deadline, but at its end the program is not terminated.
    rec.measurer_direct = false;
    ASSERT_TRUE(analisar_registro(std::move(rec)));
    // The record has been destroyed by now, so this also shows that letting go of the handle does
    // not end the program. The test then kills it itself.
    EXPECT_EQ(::kill(pid, 0), 0);  // still there
    ::kill(pid, SIGKILL);
}

TEST(AnaliseSlot, AnEmptySlot) {
    (void)prova_restauro().take();
    EXPECT_EQ(prova_analisar().error(), "nenhuma medição em andamento");
}

}  // namespace
}  // namespace zt::app
