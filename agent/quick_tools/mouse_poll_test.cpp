/*
 * Checks the mouse test at two levels. The first group feeds synthetic time stamps to the analysis
 * functions, with values placed on and beside their thresholds. The MouseCapture group runs
 * mouse_poll_medir over simulated devices on a fake clock, so a capture of several seconds has
 * exact timing. There a test describes its devices first, then calls medir, which gathers the
 * progress readings in eventos_ for the checks that follow.
 */
#include "agent/quick_tools/mouse_poll.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/json.h"
#include "common/text.h"
#include "platform/clock.h"
#include "platform/simulated/machine.h"
#include "platform/thread.h"
#include "tests/support/temp_machine.h"

namespace zt::quick_tools {
namespace {

using json::Json;

// Reports every `intervalo` ms from `de`, `n` of them, each moved by a fixed pattern within ±desvio.
SerieMouse serie(double intervalo, size_t n, double desvio = 0, double de = 0) {
    SerieMouse s;
    // The shifts repeat as +d, -d, 0, so successive gaps are off by -2d, +d and +d: 0.05 on a 1 ms
    // interval gives gaps of 0.9, 1.05 and 1.05.
    for (size_t i = 0; i < n; ++i) s.push_back(de + intervalo * i + (i % 3 == 0 ? desvio : i % 3 == 1 ? -desvio : 0));
    return s;
}

TEST(MousePolling, NearestStandardRate) {
    // The borders are geometric means: about 176.8 between 125 and 250, 707.1 between 500 and
    // 1000, and 1414 between 1000 and 2000, hence 1500 giving 2000. The outer values 1 and 20000
    // stop at the ends of the table.
    const std::pair<double, uint32_t> casos[] = {{1, 125}, {125, 125}, {176, 125}, {177, 250}, {700, 500},
                                                 {708, 1000}, {1000, 1000}, {1500, 2000}, {20000, 8000}};
    for (const auto& [x, s] : casos) EXPECT_EQ(taxa_padrao_proxima(x), s) << x;
}

TEST(MousePolling, NominalRateAndStability) {
    struct Caso {
        SerieMouse s;
        bool achou;
        uint32_t hz, estabilidade;
    };
    SerieMouse salteado = serie(1, 2000);
    // Gaps now alternate between 0.55 and 1.45 ms. The peak is too low for the 0.5 ms band, so the
    // 2 ms band is chosen. A 1.45 gap is 0.55 from 2, within the 0.6 allowed; a 0.55 gap is not.
    // The percentage is truncated, which gives 49.
    for (size_t i = 0; i < salteado.size(); i += 2) salteado[i] += 0.45;  // half the gaps far off the grid
    const Caso casos[] = {
        {serie(1, 2000, 0.05), true, 1000, 100},
        {serie(8, 400), true, 125, 100},
        {serie(0.5, 3000), true, 2000, 100},
        {serie(0.25, 5000), true, 4000, 100},
        {serie(1, 100), false, 0, 0},     // 99 gaps
        {serie(20, 500), false, 0, 0},    // gaps of exactly 20 ms are not used
        {salteado, true, 500, 49},        // gaps of 0.55 and 1.45 ms: the 1000 longer ones of 1999 on a 2 ms grid
    };
    for (const auto& c : casos) {
        const auto r = mouse_nominal(c.s);
        EXPECT_EQ(r.achou, c.achou) << c.s.size();
        EXPECT_EQ(r.hz, c.hz) << c.s.size();
        EXPECT_EQ(r.estabilidade, c.estabilidade) << c.s.size();
    }
    // 2000 Hz whose busiest quarter-second holds 384 reports (× 4 × 1.3 < 2000): not from its band.
    SerieMouse lento;
    // Bursts of 96 reports start every 63 ms. Four of them span 236.5 ms and the fifth starts at
    // 252, so a 250 ms span holds at most 4 × 96 = 384. The 15.5 ms pauses between bursts lie in
    // no band, so no other rate is found either.
    for (int k = 0; k < 8; ++k)
        for (int i = 0; i < 96; ++i) lento.push_back(k * 63.0 + i * 0.5);
    EXPECT_EQ(mouse_pico(lento), 384u);
    EXPECT_NE(mouse_nominal(lento).hz, 2000u);
}

TEST(MousePolling, JitterAndWindows) {
    EXPECT_EQ(mouse_jitter(serie(1, 2000), 0), std::nullopt);
    EXPECT_EQ(mouse_jitter(serie(1, 50), 1000), std::nullopt);  // 49 gaps
    // 3001 stamps make 3000 gaps, a whole number of the three-step pattern, so the mean is exact
    // up to rounding.
    EXPECT_NEAR(*mouse_jitter(serie(1, 3001, 0.1), 1000), (0.2 + 0.1 + 0.1) / 3, 1e-6);
    // Three clean windows of 30 reports (120 Hz each) and the unfinished tail: 90 gaps, too few
    // for the interval estimate.
    SerieMouse tres;
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 30; ++i) tres.push_back(k * 250.0 + i * 8.0);
    // This stamp completes the third window: the span becomes 760 ms, or 3 windows, where the 732
    // ms up to the last burst report would give 2.
    tres.push_back(760);
    EXPECT_EQ(mouse_janelas(tres), (std::vector<uint32_t>{120, 120, 120}));
    EXPECT_FALSE(mouse_nominal(tres).achou);
    // A window whose first report is 40 ms late, or with a 40 ms pause inside, does not count.
    SerieMouse tarde = tres;
    // The stamps from 250 to 282 all move to 290, exactly 40 ms into the window, and the limit is
    // strict.
    for (auto& t : tarde)
        if (t >= 250 && t < 500) t = std::max(t, 290.0);
    EXPECT_EQ(mouse_janelas(tarde).size(), 2u);
    EXPECT_TRUE(mouse_janelas(serie(4, 49)).empty());
    // Reported through the windows alone, stable by definition.
    auto m = mouse_analisar(tres, "x");
    ASSERT_TRUE(m);
    // The windows say 120, whose nearest standard rate is 125; hz keeps the raw 120.
    EXPECT_EQ(m->nominal, 125u);
    EXPECT_EQ(m->estabilidade_pct, 100u);
    EXPECT_EQ(m->hz, 120u);
    EXPECT_EQ(m->janelas, 3u);
    EXPECT_FALSE(mouse_analisar(serie(4, 49), "y"));

    // Series a capture never gives, each read without undefined conversions: the clock going
    // back, an absurd span, a time that is not a number.
    const SerieMouse de_tras(tres.rbegin(), tres.rend());
    EXPECT_TRUE(mouse_janelas(de_tras).empty());
    EXPECT_FALSE(mouse_analisar(de_tras, "z"));
    // The far stamp lands at or past the last window and is dropped. The one at 760 now has a
    // whole window of its own, but a single report does not make it clean.
    for (double fim : {1e300, std::numeric_limits<double>::infinity(), 1e18}) {
        SerieMouse longe = tres;
        longe.push_back(fim);
        EXPECT_EQ(mouse_janelas(longe), (std::vector<uint32_t>{120, 120, 120})) << fim;
    }
    SerieMouse nan = tres;
    // With a NaN at the end the span compares as less than one window, so just window 0 is read.
    nan.push_back(std::nan(""));
    EXPECT_EQ(mouse_janelas(nan), std::vector<uint32_t>{120}) << "one window when the span is unknown";
    // A report that arrived out of order counts in its own window.
    SerieMouse fora = tres;
    // The stamp goes into the middle of window 1's reports, and sorting moves it to the end of
    // window 0. That window then seems to end at 100 ms, 150 before its limit, and is rejected.
    fora.insert(fora.begin() + 40, 100.0);
    EXPECT_EQ(mouse_janelas(fora).size(), 2u) << "window 0 now ends with the late 100 ms report";
}

TEST(MousePolling, Verdicts) {
    EXPECT_EQ(mouse_veredito(49, 1000),
              "Sinal irregular (49% no ritmo). Ligue o mouse (ou o receptor sem fio) direto numa porta USB traseira, da "
              "placa-mãe, sem hub e longe da frente do gabinete. Sem fio: deixe o receptor perto do mouse.");
    // 50% is the lowest stability that gets a verdict on the rate.
    EXPECT_EQ(mouse_veredito(50, 125),
              "Seu mouse está em 125 Hz: ele só avisa a posição a cada 8 ms. Se ele aceita mais, suba para 1000 Hz no "
              "programa do fabricante (Logitech G Hub, Razer Synapse, etc.) ou no botão embaixo do mouse. É o maior "
              "ganho de resposta do mouse.");
    EXPECT_NE(mouse_veredito(90, 250).find("a cada 4 ms"), std::string::npos);
    EXPECT_EQ(mouse_veredito(90, 500),
              "Seu mouse está em 500 Hz (avisa a cada 2 ms). Bom; se ele aceitar 1000 Hz no programa do fabricante, vale subir.");
    EXPECT_EQ(mouse_veredito(100, 1000), "Seu mouse está em 1000 Hz: o ponto ideal para jogar. Nada a mudar.");
    EXPECT_EQ(mouse_veredito(100, 4000).rfind("Seu mouse está em 4000 Hz. Ótimo para resposta", 0), 0u);
}

TEST(MousePolling, DeviceNames) {
    // The cases cover mixed letter case, a brandless vendor id, a missing PID_ and a name cut
    // short after VID_.
    const std::pair<const char*, std::optional<std::string>> casos[] = {
        {"\\\\?\\HID#VID_046D&PID_C08B&MI_01#7&1#{378de44c}", "Logitech 046D:C08B"},
        {"\\\\?\\hid#vid_1532&pid_00b7#x", "Razer 1532:00B7"},
        {"\\\\?\\HID#VID_03F0&PID_0F8F", "HyperX 03F0:0F8F"},
        {"\\\\?\\HID#VID_ABCD&PID_0001", "ABCD:0001"},
        {"\\\\?\\HID#VID_046D", std::nullopt},
        {"\\\\?\\ACPI#PNP0F13#4&1", std::nullopt},
        {"VID_04", std::nullopt},
        // Four characters, not four bytes: a name outside ASCII stays whole and valid.
        {"\\\\?\\HID#VID_046\xC3\xA9&PID_\xE2\x82\xAC" "0ab#x", "046\xC3\xA9:\xE2\x82\xAC" "0AB"},
        {"\\\\?\\HID#VID_\xC3\xA9\xC3\xA9\xC3\xA9", std::nullopt},
    };
    for (const auto& [nome, esperado] : casos) {
        const auto n = mouse_nome_de_dispositivo(nome);
        EXPECT_EQ(n, esperado) << nome;
        if (n) {
            EXPECT_TRUE(text::is_valid_utf8(*n)) << nome;
        }
    }
}

TEST(MousePolling, ProgressReading) {
    ProgressoMouse p;
    mouse_progresso_serie(nullptr, 500, p);
    EXPECT_EQ(mouse_progresso_json(p), R"({"restante_ms":0,"polling":0,"relatorios_s":0,"dx":0,"dy":0,"jitter_ms":null})");
    const auto s = serie(1, 3000);
    mouse_progresso_serie(&s, 2999, p);
    // The stamps from 2749 to 2999 count, both ends included, which makes 251.
    EXPECT_EQ(p.relatorios_s, 4u * 251);
    EXPECT_EQ(p.polling, 1000u);
    EXPECT_NEAR(*p.jitter_ms, 0, 1e-9);
}

// The whole capture over the simulated machine's scripted mice, on the fake clock.
class MouseCapture : public ::testing::Test {
protected:
    void dispositivos(Json d) {
        sim::with_state([&](Json& s, bool& c) { s["rawInput"]["devices"] = std::move(d), c = true; });
    }
    Result<TesteMouse> medir(uint64_t segundos) {
        return mouse_poll_medir(segundos, [this](const ProgressoMouse& p) { eventos_.push_back(p); });
    }
    testing::TempMachine m_;
    // Must be declared before scoped_, which is built from it and has to be destroyed first.
    clk::FakeClock clock_;
    clk::ScopedClock scoped_{clock_};
    std::vector<ProgressoMouse> eventos_;
};

TEST_F(MouseCapture, TwoMiceMeasuredMostReportsFirst) {
    // The faster mouse is listed second, so its first place in the result comes from the sort. The
    // third device has another type, so its reports must not form a series.
    dispositivos(Json::array({
        Json{{"handle", 11}, {"name", "\\\\?\\HID#VID_1532&PID_0084#x"},
             {"streams", Json::array({Json{{"hz", 125}, {"fromMs", 0}, {"toMs", 60000}, {"dx", 1}}})}},
        Json{{"handle", 12}, {"name", "\\\\?\\HID#VID_046D&PID_C08B#y"},
             {"streams", Json::array({Json{{"hz", 1000}, {"fromMs", 0}, {"toMs", 60000}, {"jitterMs", 0.05},
                                           {"dx", 3}, {"dy", -1}}})}},
        Json{{"handle", 13}, {"name", "\\\\?\\HID#VID_046D&PID_0001#z"}, {"type", 1},
             {"streams", Json::array({Json{{"hz", 1000}, {"fromMs", 0}, {"toMs", 60000}}})}},
    }));
    const auto inicio = clk::mono();
    auto r = medir(1);
    ASSERT_TRUE(r) << r.error();
    // The requested 1 second is raised to the minimum of 3.
    EXPECT_EQ(clk::mono() - inicio, std::chrono::seconds(3));
    ASSERT_EQ(r->mouses.size(), 2u);
    EXPECT_EQ(r->mouses[0].nome, "Logitech 046D:C08B");
    EXPECT_EQ(r->mouses[0].nominal, 1000u);
    EXPECT_GE(r->mouses[0].estabilidade_pct, 95u);
    EXPECT_EQ(r->mouses[0].veredito, mouse_veredito(r->mouses[0].estabilidade_pct, 1000));
    EXPECT_EQ(r->mouses[1].nome, "Razer 1532:0084");
    EXPECT_EQ(r->mouses[1].nominal, 125u);
    EXPECT_FALSE(r->aviso);
    // One reading every 100 ms, following the busier mouse, with the motion since the last one.
    ASSERT_EQ(eventos_.size(), 29u);
    EXPECT_NEAR(static_cast<double>(eventos_[0].restante_ms), 2900, 2);
    EXPECT_EQ(eventos_.back().polling, 1000u);
    EXPECT_NEAR(eventos_.back().relatorios_s, 1000, 8);
    // In 100 ms the 1000 Hz mouse adds 100 × 3 and the 125 Hz one 12.5 reports of 1, hence 12 or
    // 13.
    EXPECT_GE(eventos_[5].dx, 3 * 100 + 12);  // both mice: 100 ms of each
    EXPECT_LE(eventos_[5].dx, 3 * 100 + 13);
    EXPECT_NEAR(eventos_[5].dy, -100, 1);
    // The time-critical priority must not outlast the capture.
    EXPECT_EQ(thread::current_priority(), thread::kPriorityNormal);
}

TEST_F(MouseCapture, NoMovementGivesTheWarning) {
    dispositivos(Json::array());
    auto r = medir(20);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->mouses.empty());
    EXPECT_EQ(r->aviso, std::string(kAvisoSemMouse));
    // 20 seconds are cut to 15, with readings from 100 to 14900 ms.
    EXPECT_EQ(eventos_.size(), 149u);
    for (const auto& e : eventos_) {
        EXPECT_EQ(e.polling, 0u);
        EXPECT_FALSE(e.jitter_ms);
    }
    EXPECT_EQ(mouse_teste_json(*r), R"({"mouses":[],"aviso":")" + std::string(kAvisoSemMouse) + "\"}");
}

TEST_F(MouseCapture, UnnamedDevicesAreNumberedCountingLeftOutOnes) {
    // The busiest device: 2000 reports in one burst, no usable gap and one window, left out.
    Json rajada = Json::array();
    // The burst's 0.01 ms gaps are below the usable range. Its 2000 reports outnumber the roughly
    // 1500 and 750 of the other two over 3 seconds, so it sorts first and takes number 1.
    for (int i = 0; i < 2000; ++i) rajada.push_back(100.0 + i * 0.01);
    dispositivos(Json::array({
        Json{{"handle", 21}, {"name", "\\\\?\\HID#VID_046D&PID_C08B#y"}, {"reports", rajada}},
        Json{{"handle", 22}, {"name", "\\\\?\\ACPI#PNP0F13"},
             {"streams", Json::array({Json{{"hz", 500}, {"fromMs", 0}, {"toMs", 60000}}})}},
        Json{{"handle", 23}, {"streams", Json::array({Json{{"hz", 250}, {"fromMs", 0}, {"toMs", 60000}}})}},
    }));
    // Together with device 22, whose name has no VID_, this covers two ways to the numbered
    // fallback: an unusable name and one that cannot be read.
    sim::inject_failure("rawinput.name", 5, "23");
    auto r = medir(3);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->mouses.size(), 2u);
    EXPECT_EQ(r->mouses[0].nome, "mouse 2");
    EXPECT_EQ(r->mouses[0].nominal, 500u);
    EXPECT_EQ(r->mouses[1].nome, "mouse 3");
}

TEST_F(MouseCapture, Failures) {
    sim::inject_failure("rawinput.window", 1, "", 1);
    EXPECT_EQ(medir(3).error(), "não consegui abrir a escuta do mouse");
    sim::inject_failure("rawinput.register", 5, "", 1);
    EXPECT_EQ(medir(3).error(), "o Windows não deixou ler o mouse");
    // Succeeds only if both failed runs gave up their claim on the capture; otherwise it would be
    // refused as already running.
    EXPECT_TRUE(medir(3));
}

}  // namespace
}  // namespace zt::quick_tools
