/*
 * Exercises raising and putting back refresh rates on a simulated machine, whose displays live in
 * a JSON state the tests edit and read directly. Failures are injected by operation and device
 * name, which lets the tests stop a change at its trial or at its application. The list under test
 * lives as long as the process, so it is reset around each test and also inside tests to play a
 * restart.
 */
#include "agent/quick_tools/refresh_rate.h"

#include <gtest/gtest.h>

#include <future>

#include "common/json.h"
#include "common/winpath.h"
#include "platform/fs.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace zt::quick_tools {
namespace {

using json::Json;
using Linhas = std::vector<std::string>;

class RefreshFix : public ::testing::Test {
protected:
    // The list in memory is shared by all tests in the process; without the reset, one test's
    // recorded rates would leak into the next.
    void SetUp() override { monitor_hz_reiniciar_estado(); }
    void TearDown() override { monitor_hz_reiniciar_estado(); }
    static Json tela(size_t i) { return sim::read_state()["displays"][i]; }
    static uint32_t hz(size_t i) { return tela(i)["current"]["hz"].get<uint32_t>(); }
    // A second display, like the first, at `atual` Hz with modes up to `maximo`.
    static void segunda_tela(uint32_t atual, uint32_t maximo) {
        sim::with_state([&](Json& s, bool& c) {
            // Starts as a copy of the first display as it is at the moment, then gets its own
            // name, ids, rate and modes.
            Json d = s["displays"][0];
            d["deviceName"] = "\\\\.\\DISPLAY2";
            d["sourceId"] = 1;
            d["targetId"] = 4353;
            d["current"]["hz"] = atual;
            d["modes"] = Json::array({Json{{"width", 1920}, {"height", 1080}, {"bitsPerPel", 32}, {"hz", atual}},
                                      Json{{"width", 1920}, {"height", 1080}, {"bitsPerPel", 32}, {"hz", maximo}}});
            s["displays"].push_back(d);
            c = true;
        });
    }
    testing::TempMachine m_;
};

// One display through the whole cycle: raised, found at its maximum, lowered by hand, raised
// again, then put back after a restart. The rate to return to must stay 60 throughout, although
// the second raise started at 75.
TEST_F(RefreshFix, RaisesAndPutsBackAfterARestart) {
    ASSERT_EQ(hz(0), 60u);
    EXPECT_FALSE(monitor_hz_pendente());
    auto r = monitor_hz_max();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, Linhas{"Monitor 1: 60 → 144 Hz"});
    EXPECT_EQ(hz(0), 144u);
    // The saved rate is the one before the raise. The backslashes appear doubled because JSON
    // escapes them.
    EXPECT_EQ(*fs::read_file(monitor_anterior_caminho()), R"([["\\\\.\\DISPLAY1",60]])");
    EXPECT_TRUE(monitor_hz_pendente());
    // Nothing left below its maximum: nothing raised, still pending.
    EXPECT_EQ(*monitor_hz_max(), Linhas{});
    // The user lowers it again: raised again, the first recorded rate kept.
    sim::with_state([](Json& s, bool& c) { s["displays"][0]["current"]["hz"] = 75, c = true; });
    EXPECT_EQ(*monitor_hz_max(), Linhas{"Monitor 1: 75 → 144 Hz"});
    EXPECT_EQ(monitor_anterior_ler(), (ListaAnterior{{"\\\\.\\DISPLAY1", 60}}));

    monitor_hz_reiniciar_estado();  // the program starts again
    // The memory is empty after the reset, so this answer comes from the file.
    EXPECT_TRUE(monitor_hz_pendente());
    auto v = monitor_hz_voltar();
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(*v, Linhas{"DISPLAY1: de volta a 60 Hz"});
    EXPECT_EQ(hz(0), 60u);
    // Nothing left to put back means no file, and a further put-back gives no lines and no error.
    EXPECT_FALSE(fs::exists(monitor_anterior_caminho()));
    EXPECT_FALSE(monitor_hz_pendente());
    EXPECT_EQ(*monitor_hz_voltar(), Linhas{});
}

TEST_F(RefreshFix, Candidates) {
    struct Caso {
        uint32_t atual, maximo;
        bool sobe;
    };
    // A gain of 15 Hz (60 to 75) is enough, while 10 (110 to 120) and 8 (60 to 68) are not.
    // Current rates of 0 and 1 are left alone even with 144 on offer.
    const Caso casos[] = {{60, 75, true}, {110, 120, false}, {1, 144, false}, {0, 144, false}, {60, 68, false}};
    for (const auto& c : casos) {
        // Each round needs a fresh start: the rate recorded in the last one is dropped from memory
        // here and from the disk at the end of the round.
        monitor_hz_reiniciar_estado();
        sim::with_state([&](Json& s, bool& ch) {
            s["displays"][0]["current"]["hz"] = c.atual;
            s["displays"][0]["modes"] = Json::array({Json{{"width", 1920}, {"height", 1080}, {"bitsPerPel", 32}, {"hz", c.atual}},
                                                     Json{{"width", 1920}, {"height", 1080}, {"bitsPerPel", 32}, {"hz", c.maximo}}});
            ch = true;
        });
        auto r = monitor_hz_max();
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->size(), c.sobe ? 1u : 0u) << c.atual << " de " << c.maximo;
        EXPECT_EQ(hz(0), c.sobe ? c.maximo : c.atual);
        (void)fs::remove_file(monitor_anterior_caminho());
    }
}

// Each mode after the first is a near miss or a better match than those before it, and the best
// comes last, so taking the first acceptable one would fail.
TEST_F(RefreshFix, ModeChoice) {
    sim::with_state([](Json& s, bool& c) {
        s["displays"][0]["current"]["displayFlags"] = 0x10;
        s["displays"][0]["modes"] = Json::array({
            Json{{"width", 1920}, {"height", 1080}, {"bitsPerPel", 32}, {"hz", 60}},
            Json{{"width", 1920}, {"height", 1080}, {"bitsPerPel", 32}, {"hz", 143}},                       // 1 Hz off
            Json{{"width", 1920}, {"height", 1080}, {"bitsPerPel", 32}, {"hz", 144}, {"interlaced", true}},  // never
            Json{{"width", 1920}, {"height", 1080}, {"bitsPerPel", 16}, {"hz", 144}},                       // other depth
            Json{{"width", 1920}, {"height", 1080}, {"bitsPerPel", 32}, {"hz", 144}},                       // exact
            Json{{"width", 1920}, {"height", 1080}, {"bitsPerPel", 32}, {"hz", 144}, {"displayFlags", 0x10}},  // and flags
        });
        c = true;
    });
    ASSERT_TRUE(monitor_hz_aplicar("\\\\.\\DISPLAY1", 144));
    // Only the last mode has both 144 Hz and these flags, so this shows that the flags broke the
    // tie.
    EXPECT_EQ(tela(0)["current"]["displayFlags"], 0x10);
    EXPECT_EQ(tela(0)["current"]["bitsPerPel"], 32);
    // The nearest listed rates are 60 and 143, both more than 1 Hz from 100.
    EXPECT_EQ(monitor_hz_aplicar("\\\\.\\DISPLAY1", 100).error(), "\\\\.\\DISPLAY1: o monitor não lista 100 Hz nesta resolução");
    EXPECT_EQ(monitor_hz_aplicar("\\\\.\\DISPLAY9", 60).error(), "\\\\.\\DISPLAY9: não deu para ler a configuração atual");
    // Comparing the count of mode changes shows that no change was made, which the unchanged rate
    // alone could not.
    const auto antes = tela(0)["modeChanges"];
    EXPECT_TRUE(monitor_hz_aplicar("\\\\.\\DISPLAY1", 144));  // already there: nothing changed
    EXPECT_EQ(tela(0)["modeChanges"], antes);
    // 4294967294 is -2 as a signed 32-bit number, the code in the message. This one fails the
    // trial; the next, -1, passes the trial and fails when applied.
    sim::inject_failure("display.change_test", 4294967294u, "DISPLAY1", 1);
    EXPECT_EQ(monitor_hz_aplicar("\\\\.\\DISPLAY1", 60).error(), "\\\\.\\DISPLAY1: o Windows recusou 60 Hz (código -2)");
    sim::inject_failure("display.change", 4294967295u, "DISPLAY1", 1);
    EXPECT_EQ(monitor_hz_aplicar("\\\\.\\DISPLAY1", 60).error(), "\\\\.\\DISPLAY1: não foi possível aplicar 60 Hz (código -1)");
    // Neither failure moved the display from 144.
    EXPECT_EQ(hz(0), 144u);
}

// The first display is raised before the second refuses, so the call fails with half the work
// done. The raised one must be recorded and the refused one must not.
TEST_F(RefreshFix, ASecondDisplayThatRefusesStopsTheRaise) {
    segunda_tela(60, 165);
    // Given without a count, unlike the injections ending in 1, and lifted by clear_failures
    // below.
    sim::inject_failure("display.change_test", 4294967294u, "DISPLAY2");
    auto r = monitor_hz_max();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "\\\\.\\DISPLAY2: o Windows recusou 165 Hz (código -2)");
    EXPECT_EQ(hz(0), 144u);
    EXPECT_EQ(hz(1), 60u);
    EXPECT_TRUE(monitor_hz_pendente());
    EXPECT_EQ(monitor_anterior_ler(), (ListaAnterior{{"\\\\.\\DISPLAY1", 60}}));
    sim::clear_failures();
    // A putting back that fails keeps what is left, the failed display first.
    sim::inject_failure("display.change", 4294967295u, "DISPLAY1", 1);
    EXPECT_FALSE(monitor_hz_voltar());
    EXPECT_EQ(monitor_anterior_ler(), (ListaAnterior{{"\\\\.\\DISPLAY1", 60}}));
    // The injected failure was good for one call, so the same put-back now succeeds from the kept
    // list.
    EXPECT_EQ(*monitor_hz_voltar(), Linhas{"DISPLAY1: de volta a 60 Hz"});
}

// Both displays are raised and recorded, then the second disappears. Its entry must go without an
// error or a line, and the file must go with it.
TEST_F(RefreshFix, ADetachedDisplayIsDroppedWithoutAnAttempt) {
    segunda_tela(60, 165);
    ASSERT_EQ(monitor_hz_max()->size(), 2u);
    sim::with_state([](Json& s, bool& c) { s["displays"].erase(1), c = true; });
    EXPECT_EQ(*monitor_hz_voltar(), Linhas{"DISPLAY1: de volta a 60 Hz"});
    EXPECT_FALSE(fs::exists(monitor_anterior_caminho()));
}

TEST_F(RefreshFix, StoredFileThatIsNotTheList) {
    // The flag tells whether the text counts as a list. Refused are an object, a negative rate, a
    // pair with one element, text after the array, an empty file and 4294967296, one more than 32
    // bits hold. Extra white space is accepted.
    const std::pair<const char*, bool> casos[] = {
        {R"({"\\.\DISPLAY1":60})", false},  {R"([["\\.\DISPLAY1",-60]])", false}, {R"([["a"]])", false},
        {"[[\"a\",1]] x", false},          {" [ [ \"a\" , 1 ] ]\n", true},        {"", false},
        {R"([["a",4294967296]])", false},
    };
    for (const auto& [texto, lista] : casos) {
        ASSERT_TRUE(fs::create_dirs(*winpath::parent(monitor_anterior_caminho())));
        ASSERT_TRUE(fs::write_file(monitor_anterior_caminho(), texto));
        // Nothing is in memory, so the answer depends on the file alone.
        EXPECT_EQ(monitor_hz_pendente(), lista) << texto;
    }
    // Put-back with a malformed file answers nothing and deletes it.
    ASSERT_TRUE(fs::write_file(monitor_anterior_caminho(), "{}"));
    // The malformed file reads as an empty list, and saving an empty list deletes the file.
    EXPECT_EQ(*monitor_hz_voltar(), Linhas{});
    EXPECT_FALSE(fs::exists(monitor_anterior_caminho()));
}

TEST_F(RefreshFix, PendingNeverWaitsForAChangeUnderWay) {
    // Records a rate first, so that the question has a true answer to give.
    ASSERT_TRUE(monitor_hz_max());
    // A raise holds the lock through every change; the question is answered meanwhile.
    std::promise<void> dentro, sair;
    // Holds the lock until sair is set, and sets dentro once inside.
    std::thread t([&] {
        monitor_hz_sob_trava([&] {
            dentro.set_value();
            sair.get_future().wait();
        });
    });
    // Waits until the lock is surely held; otherwise the question could be answered before there
    // was anything to wait on.
    dentro.get_future().wait();
    // Asked on another thread, so that a blocked call shows as a timeout here instead of hanging
    // the test at this line.
    auto f = std::async(std::launch::async, [] { return monitor_hz_pendente(); });
    EXPECT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(f.get());
    // Lets the holder go only after the answer has been checked, so the answer cannot owe anything
    // to a released lock.
    sair.set_value();
    t.join();
}

}  // namespace
}  // namespace zt::quick_tools
