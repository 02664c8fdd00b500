#include "host/page_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host/test_http_client.h"

namespace zt::host {
namespace {

using namespace std::chrono_literals;

TEST(PageHost, CommandsRunOnTheMainThreadAndEventsReachThePage) {
    App app;
    std::thread::id handler_thread;
    app.set_invoke_handler([&](Invocation& inv) {
        if (inv.command != "opt_state") return false;
        handler_thread = std::this_thread::get_id();
        inv.app->emit("zantor:auto", json::Json{{"enabled", true}});
        inv.resolver.resolve(Reply::value(json::Json{{"activeProfile", nullptr}}));
        return true;
    });
    std::vector<WindowEvent> seen;
    PageHost page(app, [&](WindowEvent e) { seen.push_back(e); });
    ASSERT_TRUE(page.start());
    const uint16_t port = page.web().port();
    const std::string token = page.web().token();

    std::atomic<bool> done{false};
    testing::RawResponse known, unknown, win;
    std::thread client([&] {
        const http::Header auth{"Authorization", "Bearer " + token};
        known = testing::request(port, "POST", "/ipc/opt_state", {auth, {"Content-Type", "application/json"}}, "{}");
        unknown = testing::request(port, "POST", "/ipc/opt_nada", {auth, {"Content-Type", "application/json"}}, "{}");
        win = testing::request(port, "POST", "/janela/minimizar", {auth}, "");
        done = true;
    });
    // The main thread: the queue runs the dispatcher and the window handler.
    while (!done) {
        app.main_queue().run_pending();
        std::this_thread::sleep_for(1ms);
    }
    client.join();
    app.main_queue().run_pending();

    EXPECT_EQ(handler_thread, std::this_thread::get_id());
    EXPECT_EQ(known.status, 200);
    EXPECT_EQ(known.body, R"({"activeProfile":null})");
    EXPECT_EQ(unknown.status, 400);
    EXPECT_EQ(unknown.body, R"("Command opt_nada not found")");
    EXPECT_EQ(win.status, 204);
    EXPECT_EQ(seen, std::vector<WindowEvent>{WindowEvent::Minimized});

    // The event emitted by the command is kept for the page.
    auto backlog = page.web().events().backlog(0);
    ASSERT_EQ(backlog.events.size(), 1u);
    EXPECT_EQ(backlog.events[0].name, "zantor:auto");
    EXPECT_EQ(backlog.events[0].data, R"({"enabled":true})");

    page.stop();
    app.emit("zantor:auto", json::Json::object());  // after stop: dropped, no crash
}

}  // namespace
}  // namespace zt::host

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "platform/clock.h"
#include "platform/fs.h"
#include "tests/support/temp_machine.h"

namespace zt::host {
namespace {

TEST(Window, EdgeAndChromiumOpenThePageInAppModeWithTheirOwnProfile) {
    window::PageWindow w{"http://127.0.0.1:5/#t=ab", "C:\\x\\EBWebView", 1200, 800};
    EXPECT_EQ(window::app_mode_args(w, "/perfil"),
              (std::vector<std::string>{"--app=http://127.0.0.1:5/#t=ab", "--user-data-dir=/perfil",
                                        "--window-size=1200,800", "--no-first-run", "--no-default-browser-check"}));
}

TEST(Window, TheBrowserProgramCanBeChosenOrLeftOut) {
    testing::TempMachine m;
    App app;
    PageHost page(app);
    ASSERT_TRUE(page.start());
    const std::string dir = webview_data_dir();
    EXPECT_EQ(dir, "C:\\Users\\Gamer\\AppData\\Local\\com.tessmark.zantor");

    ::setenv("ZANTOR_BROWSER", "none", 1);
    auto r = page.open_window(dir);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->how, window::Opened::Nothing);

    ::setenv("ZANTOR_BROWSER", "true", 1);  // a program that starts and ends at once
    r = page.open_window(dir);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->how, window::Opened::AppWindow);
    EXPECT_TRUE(fs::exists(dir + "\\EBWebView"));

    ::setenv("ZANTOR_BROWSER", "nao-existe-navegador", 1);
    EXPECT_FALSE(page.open_window(dir));
    ::unsetenv("ZANTOR_BROWSER");
}

TEST(Window, TheBrowserGetsNoKeyOnItsCommandLineAndCanBeStopped) {
    testing::TempMachine m;
    App app;
    PageHost page(app);
    ASSERT_TRUE(page.start());
    // A "browser" that notes its arguments and its signal state, then ends.
    const std::string dir = m.root() + "/navegador";
    std::filesystem::create_directories(dir);
    const std::string prog = dir + "/navegador.sh";
    const std::string seen = dir + "/visto.txt";
    {
        std::ofstream f(prog);
        f << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"$ZT_VISTO.tmp\"\n"
             // Read by the shell itself: a child (grep) would race the shell's own mask while it waits.
             "while read -r l; do case \"$l\" in SigBlk:*|SigIgn:*) echo \"$l\";; esac; done < /proc/$$/status >> \"$ZT_VISTO.tmp\"\n"
             "mv \"$ZT_VISTO.tmp\" \"$ZT_VISTO\"\n";
    }
    std::filesystem::permissions(prog, std::filesystem::perms::owner_all);
    ::setenv("ZANTOR_BROWSER", prog.c_str(), 1);
    ::setenv("ZT_VISTO", seen.c_str(), 1);
    // The program's threads block SIGINT and SIGTERM (one thread waits for them).
    sigset_t set, old;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &set, &old), 0);
    auto r = page.open_window(webview_data_dir());
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::unsetenv("ZANTOR_BROWSER");
    ::unsetenv("ZT_VISTO");
    ASSERT_TRUE(r) << r.error().text();
    for (int i = 0; i < 2000 && !std::filesystem::exists(seen); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(seen);
    ASSERT_TRUE(in);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);

    std::string app_arg, launcher;
    int signal_lines = 0;
    for (const auto& l : lines) {
        EXPECT_EQ(l.find(page.web().token()), std::string::npos) << l;  // no key for other users to read
        if (l.rfind("--app=", 0) == 0) app_arg = l;
        // Neither SIGINT (bit 2) nor SIGTERM (bit 15) blocked or ignored.
        if (l.rfind("Sig", 0) == 0) {
            ++signal_lines;
            const uint64_t mask = std::stoull(l.substr(l.find(':') + 1), nullptr, 16);
            EXPECT_EQ(mask & ((1u << (SIGINT - 1)) | (1u << (SIGTERM - 1))), 0u) << l;
        }
    }
    EXPECT_EQ(signal_lines, 2);
    ASSERT_EQ(app_arg.rfind("--app=file://", 0), 0u) << app_arg;
    launcher = app_arg.substr(std::string("--app=file://").size());
    // The page it opens is this user's alone and leads to the address.
    struct stat st {};
    ASSERT_EQ(::stat(launcher.c_str(), &st), 0) << launcher;
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream page_file(launcher);
    const std::string html((std::istreambuf_iterator<char>(page_file)), std::istreambuf_iterator<char>());
    EXPECT_NE(html.find("location.replace(\"" + page.page_url() + "\")"), std::string::npos) << html;
}

TEST(Window, TheEndOfTheWindowsBrowserIsReportedUnlessItHandedThePageOver) {
    testing::TempMachine m;
    clk::FakeClock clock;
    clk::ScopedClock use(clock);
    App app;
    PageHost page(app);
    ASSERT_TRUE(page.start());
    // A "browser" that stays until the test lets it go.
    const std::string dir = m.root() + "/navegador";
    std::filesystem::create_directories(dir);
    const std::string prog = dir + "/navegador.sh";
    {
        std::ofstream f(prog);
        f << "#!/bin/sh\nwhile [ ! -e \"$ZT_FIM\" ]; do sleep 0.01; done\n";
    }
    std::filesystem::permissions(prog, std::filesystem::perms::owner_all);
    ::setenv("ZANTOR_BROWSER", prog.c_str(), 1);

    for (bool long_enough : {false, true}) {
        const std::string flag = dir + (long_enough ? "/fim-2" : "/fim-1");
        ::setenv("ZT_FIM", flag.c_str(), 1);
        std::promise<void> closed;
        auto closed_f = closed.get_future();
        auto r = page.open_window(webview_data_dir(), [&closed] { closed.set_value(); });
        ASSERT_TRUE(r) << r.error().text();
        if (long_enough) clock.advance(std::chrono::seconds(5));
        std::ofstream(flag).put('x');
        if (long_enough) {
            EXPECT_EQ(closed_f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        } else {
            // Ended at once: handed over, not reported.
            EXPECT_EQ(closed_f.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
        }
    }
    ::unsetenv("ZANTOR_BROWSER");
    ::unsetenv("ZT_FIM");
}

}  // namespace
}  // namespace zt::host
