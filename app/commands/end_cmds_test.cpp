// Every long command, caught by the program's end while it runs, answers at once that it was
// cancelled (and leaves behind what the undo needs).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "agent/restore/backup.h"
#include "app/testing/app_test_util.h"
#include "common/json.h"
#include "platform/fs.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/process_table.h"
#include "tests/support/temp_machine.h"

namespace zt::app {
namespace {

using json::Json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;


size_t network_lines() {
    const Json s = sim::read_state();
    const auto it = s["network"].find("commandLines");
    return it == s["network"].end() ? 0 : it->size();
}

struct Case {
    const char* command;
    Json args;
    // Prepares the machine.
    std::function<void()> setup;
    // True once the command is under way.
    std::function<bool()> busy;
    // Checked after the answer.
    std::function<void()> after;
};

TEST(ExitCancels, ALongCommandAnswersThatItWasCancelled) {
    std::atomic<int> mouse_events{0};
    const Case cases[] = {
        {"rede_carga", Json::object(), [] {},  // 1.1.1.1 answers nothing: the idle phase pings on
         [] { return true; }, [] {}},
        {"dns_aplicar", {{"id", "google"}},
         [] {
             sim::with_state([](Json& s, bool& c) {
                 s["network"]["netsh"] = {{"hang", true}};
                 c = true;
             });
         },
         [] { return network_lines() > 0; },
         // The way back is kept: the servers from before the switch are recorded.
         [] { EXPECT_TRUE(fs::exists("C:\\Users\\Gamer\\AppData\\Local\\Zantor\\state\\dns_anterior.json")); }},
        {"dpc_medir", {{"segundos", 5}}, [] { sim::set_prompt_policy("accept-stuck"); }, [] { return zt::testing::elevation_prompts() > 0; }, [] {}},
        {"padrao_aplicar", {{"ids", Json::array({"servico-wuauserv"})}}, [] { sim::set_prompt_policy("accept-stuck"); },
         [] { return zt::testing::elevation_prompts() > 0; },
         // The copy may still write: the backup stays in force for the undo.
         [] { EXPECT_TRUE(padrao::ler_backup().has_value()); }},
        {"memoria_fechar", {{"nome", "word.exe"}},
         [] {
             ASSERT_TRUE(sim::start_process(Json::parse(R"({"pid": 20008, "name": "word.exe", "privateBytes": 314572800})")));
             sim::with_state([](Json& s, bool& c) {
                 s["topWindows"] = Json::parse(R"([{"handle": 3, "pid": 20008, "visible": true, "owner": 0}])");
                 c = true;
             });
         },
         [] { return sim::read_state().contains("closePosts"); }, [] {}},
        {"sentinela_defender", {{"caminho", "C:\\Users\\Gamer\\Downloads\\estranho.exe"}},
         [] {
             const std::string scanner = "C:\\Program Files\\Windows Defender\\MpCmdRun.exe";
             ASSERT_TRUE(fs::create_dirs("C:\\Program Files\\Windows Defender"));
             ASSERT_TRUE(fs::write_file(scanner, "MZ"));
             ASSERT_TRUE(fs::create_dirs("C:\\Users\\Gamer\\Downloads"));
             ASSERT_TRUE(fs::write_file("C:\\Users\\Gamer\\Downloads\\estranho.exe", "MZ"));
             sim::with_state([&](Json& s, bool& c) {
                 s["programs"][scanner] = {{"exitCode", 0}, {"durationMs", 170000}};
                 c = true;
             });
         },
         [] { return zt::testing::elevation_prompts() > 0; }, [] {}},
        {"mouse_teste", {{"segundos", 15}},
         [] {
             sim::with_state([](Json& s, bool& c) {
                 s["rawInput"]["devices"] = Json::parse(
                     R"([{"handle": 65603, "name": "\\\\?\\HID#VID_046D&PID_C08B#1", "streams": [{"hz": 1000, "fromMs": 0, "toMs": 60000}]}])");
                 c = true;
             });
         },
         [&] { return mouse_events.load() > 0; }, [] {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        zt::testing::TempMachine machine;
        c.setup();
        auto app = testing::make_app(nullptr);
        mouse_events = 0;
        app->set_event_sink([&](const std::string& name, const std::string&) {
            if (name == "zantor:mouse") ++mouse_events;
        });
        testing::Call call;
        host::invoke(*app, host::Invocation{c.command, c.args, call.resolver()});
        const auto end = Clock::now() + 20s;
        while (!c.busy() && Clock::now() < end) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(c.busy()) << "never under way";
        std::this_thread::sleep_for(50ms);
        ASSERT_NE(call.future.wait_for(0s), std::future_status::ready) << "ended on its own";
        const auto asked = Clock::now();
        app->shutdown_token().request();
        ASSERT_EQ(call.future.wait_for(5s), std::future_status::ready);
        EXPECT_LT(Clock::now() - asked, 1s);
        const host::Answer a = call.future.get().first;
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.body, "cancelado: o Zantor está sendo fechado");
        c.after();
    }
}

TEST(ExitCancels, TheDnsBenchmarkStartedAtTheEndIsCancelled) {
    zt::testing::TempMachine machine;
    auto app = testing::make_app(nullptr);
    app->shutdown_token().request();
    const host::Answer a = testing::call(*app, "dns_medir");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.body, "cancelado: o Zantor está sendo fechado");
}

}  // namespace
}  // namespace zt::app
