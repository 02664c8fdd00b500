// The end of the user's session on Windows: the program's session window takes
// WM_QUERYENDSESSION and WM_ENDSESSION as Windows sends them when the user signs out or shuts
// down, and does not answer the second before the engine has closed the active profile; a copy
// that ends tells a second start so. Needs a display: scripts/wine-desktop.sh runs it under Xvfb;
// without one it is skipped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "agent/base/data_dir.h"
#include "app/desktop/desktop.h"
#include "app/testing/desktop_wintest_support.h"
#include "common/winpath.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/processes.h"
#include "platform/shell.h"
#include "tests/support/scratch_dir.h"
#include "platform/windows/win_util.h"
#include "tests/support/child_mode.h"

namespace zt::app {
namespace {

using wintest::ProgramaEmLinha;
using wintest::ligar_perfil_de_prioridade;

using namespace std::chrono_literals;

int child_target(const std::vector<std::string>&) {
    ::Sleep(120'000);
    return 0;
}
ZT_CHILD_MODE("sessao-alvo", child_target);

class WinFimDaSessao : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = env::get("LOCALAPPDATA");
        ASSERT_TRUE(::SetEnvironmentVariableW(L"LOCALAPPDATA", win::wide(dir_.path()).c_str()));
        ::SetEnvironmentVariableW(L"ZANTOR_BROWSER", L"none");
    }
    void TearDown() override {
        ::SetEnvironmentVariableW(L"LOCALAPPDATA", saved_ ? win::wide(*saved_).c_str() : nullptr);
        ::SetEnvironmentVariableW(L"ZANTOR_BROWSER", nullptr);
    }

    zt::testing::ScratchDir dir_;
    std::optional<std::string> saved_;
};

TEST_F(WinFimDaSessao, TheEndOfTheSessionClosesTheActiveProfileBeforeItIsAnswered) {
    auto target = shell::spawn_self({"--zt-child", "sessao-alvo"});
    ASSERT_TRUE(target) << target.error().text();
    const uint32_t pid = target->pid();
    auto handle = proc::open(pid, proc::access::query_limited);
    ASSERT_TRUE(handle);
    const auto original = proc::priority_class(*handle);
    ASSERT_TRUE(original);

    ProgramaEmLinha programa;
    Desktop* d = programa.desktop();
    if (!d) {
        (void)target->terminate(0);
        GTEST_SKIP() << "o programa não abriu (sem tela: roda em scripts/wine-desktop.sh)";
    }
    HWND session = nullptr;
    for (int i = 0; i < 1000 && !session; ++i) {
        session = ::FindWindowW(L"Zantor.Sessao", nullptr);
        if (!session) std::this_thread::sleep_for(10ms);
    }
    ASSERT_NE(session, nullptr);

    ASSERT_NO_FATAL_FAILURE(ligar_perfil_de_prioridade(*d, dir_.path()));
    ASSERT_EQ(*proc::priority_class(*handle), proc::priority::below_normal);

    DWORD_PTR answer = 0;
    ASSERT_TRUE(::SendMessageTimeoutW(session, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK, 10'000, &answer));
    EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE));  // the program lets the session end
    ASSERT_TRUE(::SendMessageTimeoutW(session, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_BLOCK, 60'000, &answer));
    // Answered: the profile is closed, its change put back.
    EXPECT_EQ(*proc::priority_class(*handle), *original);
    auto logs = fs::list_dir(data_subdir("logs"));
    ASSERT_TRUE(logs && !logs->empty());
    EXPECT_NE(fs::read_file(winpath::join(data_subdir("logs"), logs->front().name))->find("fechado (encerramento do app)"),
              std::string::npos);
    // The copy that ends tells a second start to wait for it.
    auto a = desktop::activate_running_copy(kAppId);
    ASSERT_TRUE(a) << a.error().text();
    EXPECT_EQ(*a, desktop::Activation::Ending);

    EXPECT_EQ(programa.fim(30s), 0);
    (void)target->terminate(0);
}

// The mouse's acceleration (low latency) and the power plan: putting the mouse back tells every
// top-level window, the session's own among them, whose thread is the one the end of the session
// came to. It keeps answering: the profile is closed, well within the session's bound, before the
// end is answered, and the next start has nothing to put back.
TEST_F(WinFimDaSessao, TheEndOfTheSessionPutsTheMouseAndThePowerPlanBackBeforeItIsAnswered) {
    ProgramaEmLinha programa;
    Desktop* d = programa.desktop();
    if (!d) GTEST_SKIP() << "o programa não abriu (sem tela: roda em scripts/wine-desktop.sh)";
    HWND session = nullptr;
    for (int i = 0; i < 1000 && !session; ++i) {
        session = ::FindWindowW(L"Zantor.Sessao", nullptr);
        if (!session) std::this_thread::sleep_for(10ms);
    }
    ASSERT_NE(session, nullptr);

    int mouse_before[3] = {0, 0, 0};
    ASSERT_TRUE(::SystemParametersInfoW(SPI_GETMOUSE, 0, mouse_before, 0));
    const std::string doc = "schema = \"pravik.profiles/2\"\n[[profiles]]\nid = \"mira\"\nname = \"Mira\"\n"
                            "power_plan = \"high-performance\"\nbaixa_latencia = true\n";
    const std::string file = winpath::join(dir_.path(), "perfis.toml");
    ASSERT_TRUE(fs::write_file(file, doc));
    const opt::EngineSender engine = *d->state().engine;
    ASSERT_TRUE(opt::optimizer_request(engine, opt::EngineCommand::load_file(file)));
    auto on = opt::optimizer_request(engine, opt::EngineCommand::activate("mira"));
    ASSERT_TRUE(on) << on.error();
    int mouse_on[3] = {0, 0, 0};
    ASSERT_TRUE(::SystemParametersInfoW(SPI_GETMOUSE, 0, mouse_on, 0));
    ASSERT_NE(std::vector<int>(mouse_on, mouse_on + 3), std::vector<int>(mouse_before, mouse_before + 3));

    // As the session's end sends them.
    DWORD_PTR answer = 0;
    ASSERT_TRUE(::SendMessageTimeoutW(session, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK, 10'000, &answer));
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(::SendMessageTimeoutW(session, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_BLOCK, 60'000, &answer));
    const auto took = std::chrono::steady_clock::now() - asked;
    // Answered with the close done, not cut short by the bound.
    EXPECT_LT(took, kSessionEndLimit) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    ASSERT_TRUE(d->turbo_end());
    EXPECT_EQ(d->turbo_end()->state, TurboEnd::State::Off);
    int mouse_after[3] = {0, 0, 0};
    ASSERT_TRUE(::SystemParametersInfoW(SPI_GETMOUSE, 0, mouse_after, 0));
    EXPECT_EQ(std::vector<int>(mouse_after, mouse_after + 3), std::vector<int>(mouse_before, mouse_before + 3));
    auto logs = fs::list_dir(data_subdir("logs"));
    ASSERT_TRUE(logs && !logs->empty());
    const std::string journal = *fs::read_file(winpath::join(data_subdir("logs"), logs->front().name));
    EXPECT_NE(journal.find("fechado (encerramento do app)"), std::string::npos) << journal;
    EXPECT_EQ(programa.fim(30s), 0);

    // The next start finds nothing left to put back.
    ProgramaEmLinha depois;
    Desktop* again = depois.desktop();
    ASSERT_NE(again, nullptr);
    auto view = opt::optimizer_request(*again->state().engine, opt::EngineCommand::state());
    ASSERT_TRUE(view) << view.error();
    EXPECT_TRUE(view->pending.empty());
    for (const auto& w : view->warnings) EXPECT_EQ(w.find("fechou de repente"), std::string::npos) << w;
}

// A second WM_ENDSESSION while the first is handled (the installer's request to end the copy,
// then the user's sign-out): Windows may end the process as soon as it is answered, so it is
// answered only once the handler is done.
TEST_F(WinFimDaSessao, ASecondEndWhileTheFirstIsHandledIsAnsweredAfterIt) {
    std::atomic<bool> running{false};
    std::atomic<bool> handler_done{false};
    std::atomic<HWND> window{nullptr};
    std::atomic<bool> stop{false};
    std::atomic<bool> opened{false};
    std::atomic<bool> failed{false};
    std::atomic<desktop::Session*> sessao{nullptr};
    win::Handle release(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(release.valid());
    std::thread loop([&] {
        desktop::SessionHandlers h;
        h.end_reason = "teste";
        h.end_session = [&](auto) {
            running = true;
            ::WaitForSingleObject(release.get(), 30'000);
            handler_done = true;
        };
        auto s = desktop::open_session("com.tessmark.zantor.teste-fim", std::move(h));
        if (!s) {
            failed = true;
            return;
        }
        ::EnumThreadWindows(
            ::GetCurrentThreadId(),
            [](HWND hwnd, LPARAM l) {
                reinterpret_cast<std::atomic<HWND>*>(l)->store(hwnd);
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&window));
        sessao = s->get();
        opened = true;
        (*s)->run([&] { return !stop.load(); });
    });
    for (int i = 0; i < 1000 && !opened && !failed; ++i) std::this_thread::sleep_for(10ms);
    if (failed || !window.load()) {
        stop = true;
        if (auto* opened_session = sessao.load()) opened_session->wake();
        loop.join();
        GTEST_SKIP() << "a janela da sessão não abriu (sem tela: roda em scripts/wine-desktop.sh)";
    }
    const HWND session = window.load();
    std::thread first([&] {
        DWORD_PTR r = 0;
        ::SendMessageTimeoutW(session, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP, SMTO_BLOCK, 60'000, &r);
    });
    for (int i = 0; i < 1000 && !running; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(running);
    std::atomic<bool> second_answered{false};
    std::atomic<bool> done_when_answered{false};
    std::thread second([&] {
        DWORD_PTR r = 0;
        if (::SendMessageTimeoutW(session, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_BLOCK, 60'000, &r)) {
            done_when_answered = handler_done.load();
            second_answered = true;
        }
    });
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(second_answered);  // not before the first handler is done
    ::SetEvent(release.get());
    second.join();
    first.join();
    EXPECT_TRUE(second_answered);
    EXPECT_TRUE(done_when_answered);
    stop = true;
    sessao.load()->wake();
    loop.join();
}

}  // namespace
}  // namespace zt::app
