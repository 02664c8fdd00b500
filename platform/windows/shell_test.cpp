#include "platform/shell.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/processes.h"
#include "tests/support/scratch_dir.h"
#include "platform/windows/win_util.h"

#include <shellapi.h>
#include "tests/support/child_mode.h"

namespace zt::shell {
namespace {

using namespace std::chrono_literals;
using testing::ScratchDir;

// The child's own arguments, as Windows hands them over: exe, --zt-child, mode, then the mode's.
std::vector<std::string> wide_args() {
    int n = 0;
    wchar_t** w = ::CommandLineToArgvW(::GetCommandLineW(), &n);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(win::narrow(w[i]));
    ::LocalFree(w);
    return out;
}

ZT_CHILD_MODE("exit", [](const std::vector<std::string>& args) { return std::stoi(args.at(0)); });
ZT_CHILD_MODE("admin", [](const std::vector<std::string>&) { return proc::is_admin() ? 1 : 0; });
ZT_CHILD_MODE("sleep", [](const std::vector<std::string>&) {
    std::this_thread::sleep_for(60s);
    return 0;
});
// Writes its pid, then its arguments after the file name, one a line, to the file.
ZT_CHILD_MODE("report", [](const std::vector<std::string>&) {
    auto args = wide_args();
    if (args.size() < 4) return 90;
    std::string out = std::to_string(proc::current_pid());
    for (size_t i = 4; i < args.size(); ++i) out += "\n" + args[i];
    return fs::write_file(args[3], out) ? 0 : 91;
});

// Sets the event named by its first argument (an installer's sign of life), then: "entrega NAME"
// sets that event too (its handover) and runs a while; "sai CODE" ends with that code; "espera"
// runs a while.
ZT_CHILD_MODE("sinal", [](const std::vector<std::string>& args) {
    auto set = [](const std::string& name) {
        HANDLE e = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, win::wide(name).c_str());
        if (!e) return false;
        ::SetEvent(e);
        ::CloseHandle(e);
        return true;
    };
    if (!set(args.at(0))) return 92;
    const std::string then = args.size() > 1 ? args[1] : "";
    std::this_thread::sleep_for(200ms);
    if (then == "entrega" && !set(args.at(2))) return 93;
    if (then == "sai") return std::stoi(args.at(2));
    std::this_thread::sleep_for(then == "espera" ? 10s : 5s);
    return 0;
});

uint32_t wait_exit(Child& c) {
    auto r = c.wait(30s);
    if (!r) return 0xFFFFFFFFu;
    return r->value_or(0xFFFFFFFEu);
}

TEST(WinShell, ChildExitCodesComeBack) {
    for (uint32_t code : {0u, 7u, 255u, 70000u}) {
        SCOPED_TRACE(code);
        auto c = spawn_self({"--zt-child", "exit", std::to_string(code)});
        ASSERT_TRUE(c) << c.error().text();
        EXPECT_NE(c->pid(), 0u);
        EXPECT_EQ(wait_exit(*c), code);
        EXPECT_EQ(wait_exit(*c), code);  // asking again gives the same
    }
}

TEST(WinShell, AProgramThatIsNotThereIsReportedAsMissing) {
    ScratchDir dir;
    const std::string missing = dir / "nao-existe.exe";
    auto plain = spawn(missing, {});
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().code, ERROR_FILE_NOT_FOUND) << plain.error().text();
    auto wired = spawn(missing, {}, SpawnOptions{});
    ASSERT_FALSE(wired);
    EXPECT_EQ(wired.error().code, ERROR_FILE_NOT_FOUND) << wired.error().text();
}

TEST(WinShell, ArgumentsSurviveTheCommandLine) {
    ScratchDir dir;
    const auto out = dir / "report with space.txt";
    const std::vector<std::string> tricky = {
        "plain", "with space", "", "quote\"inside", "trailing\\", "back\\\\slash \"q\"", "tab\there", "ação",
    };
    std::vector<std::string> args{"--zt-child", "report", out};
    args.insert(args.end(), tricky.begin(), tricky.end());
    auto c = spawn_self(args);
    ASSERT_TRUE(c) << c.error().text();
    ASSERT_EQ(wait_exit(*c), 0u);
    std::string expected = std::to_string(c->pid());
    for (const auto& a : tricky) expected += "\n" + a;
    EXPECT_EQ(fs::read_file(out).value(), expected);
}

TEST(WinShell, WaitTimesOutThenTerminateEnds) {
    auto c = spawn_self({"--zt-child", "sleep"});
    ASSERT_TRUE(c) << c.error().text();
    auto w = c->wait(50ms);
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->has_value());
    ASSERT_TRUE(c->terminate(42));
    EXPECT_EQ(wait_exit(*c), 42u);
    EXPECT_FALSE(c->terminate(1));  // already gone
}

TEST(WinShell, AWaitWithATokenEndsWhenTheTokenIsSet) {
    auto c = spawn_self({"--zt-child", "sleep"});
    ASSERT_TRUE(c) << c.error().text();
    cancel::Token stop;
    std::thread later([&] {
        std::this_thread::sleep_for(100ms);
        stop.request();
    });
    const auto start = std::chrono::steady_clock::now();
    auto r = c->wait(std::chrono::minutes(5), stop);
    later.join();
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_FALSE(r->has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    r = c->wait(std::chrono::minutes(5), stop);  // set before: no wait at all
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_value());
    ASSERT_TRUE(c->terminate(3));
    // A process that ended is answered, token or not.
    auto e = spawn_self({"--zt-child", "exit", "4"});
    ASSERT_TRUE(e);
    cancel::Token unset;
    r = e->wait(std::chrono::seconds(30), unset);
    ASSERT_TRUE(r && r->has_value());
    EXPECT_EQ(**r, 4u);
}

TEST(WinShell, MissingExecutables) {
    ScratchDir dir;
    struct Case {
        std::string exe;
        uint32_t code;
    } cases[] = {{dir / "missing.exe", 2}, {dir / "nope\\missing.exe", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exe);
        auto r = spawn(c.exe, {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, c.code);
    }
}

TEST(WinShell, LaunchStartsAProgramOnItsOwn) {
    ScratchDir dir;
    const auto out = dir / "lançado.txt";
    ASSERT_TRUE(launch(proc::current_exe_path(), {"--zt-child", "report", out, "/P"}));
    // Nothing is held of the started program: wait for what it writes.
    for (int i = 0; i < 300 && !fs::exists(out); ++i) std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(200ms);
    auto text = fs::read_file(out);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\n/P"), std::string::npos) << *text;

    auto missing = launch(dir / "ausente.exe", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, 2u);
}

// An installer that sets its sign is alive, and is watched until it hands over or ends (with its
// code); one that ends first is not alive, with its code; one that runs on without a sign is ended
// at the limit. The program's end stops the watch. A sign someone made beforehand starts nothing.
TEST(WinShell, AnInstallersSignOfLifeAndItsHandoverAreWaitedFor) {
    const std::string exe = proc::current_exe_path();
    const std::string sinal = "Local\\Zantor.Teste.Sinal." + std::to_string(proc::current_pid());
    const std::string entrega = "Local\\Zantor.Teste.Entrega." + std::to_string(proc::current_pid());
    const cancel::Token nunca;
    auto vivo = launch_installer(exe, {"--zt-child", "sinal", sinal, "entrega", entrega}, sinal, entrega, 30s, nunca);
    ASSERT_TRUE(vivo) << vivo.error().text();
    EXPECT_TRUE(vivo->alive);
    EXPECT_TRUE(vivo->handed_over);

    auto morreu = launch_installer(exe, {"--zt-child", "sinal", sinal, "sai", "7"}, sinal, entrega, 30s, nunca);
    ASSERT_TRUE(morreu) << morreu.error().text();
    EXPECT_TRUE(morreu->alive);
    EXPECT_FALSE(morreu->handed_over);
    EXPECT_EQ(morreu->exit_code, 7u);

    cancel::Token fim;
    std::thread pede([&fim] {
        std::this_thread::sleep_for(2s);
        fim.request();
    });
    auto deixado = launch_installer(exe, {"--zt-child", "sinal", sinal, "espera"}, sinal, entrega, 30s, fim);
    pede.join();
    ASSERT_TRUE(deixado) << deixado.error().text();
    EXPECT_TRUE(deixado->alive);
    EXPECT_FALSE(deixado->handed_over);
    EXPECT_FALSE(deixado->exit_code);
    EXPECT_TRUE(deixado->left_running);

    auto saiu = launch_installer(exe, {"--zt-child", "exit", "5"}, sinal, entrega, 30s, nunca);
    ASSERT_TRUE(saiu) << saiu.error().text();
    EXPECT_FALSE(saiu->alive);
    EXPECT_EQ(saiu->exit_code, 5u);

    const auto antes = std::chrono::steady_clock::now();
    auto mudo = launch_installer(exe, {"--zt-child", "sleep"}, sinal, entrega, 2s, nunca);
    ASSERT_TRUE(mudo) << mudo.error().text();
    EXPECT_FALSE(mudo->alive);
    EXPECT_FALSE(mudo->exit_code);
    EXPECT_LT(std::chrono::steady_clock::now() - antes, 20s);  // ended, not waited for

    for (const std::string& nome : {sinal, entrega}) {
        SCOPED_TRACE(nome);
        win::Handle tomado(::CreateEventW(nullptr, TRUE, FALSE, win::wide(nome).c_str()));
        ASSERT_TRUE(tomado.valid());
        auto recusado = launch_installer(exe, {"--zt-child", "exit", "0"}, sinal, entrega, 30s, nunca);
        ASSERT_FALSE(recusado);
        EXPECT_EQ(recusado.error().code, static_cast<uint32_t>(ERROR_ALREADY_EXISTS));
    }
}

TEST(WinShell, ThisExecutable) {
    const auto exe = proc::current_exe_path();
    EXPECT_TRUE(winpath::is_absolute(exe)) << exe;
    EXPECT_TRUE(text::iequals_ascii(winpath::file_name(exe).value_or(""), "zantor_win_tests.exe")) << exe;
    EXPECT_TRUE(fs::exists(exe));
    EXPECT_EQ(proc::current_pid(), static_cast<uint32_t>(::GetCurrentProcessId()));
}

TEST(WinShell, ChildrenOfAUserAreNoAdministratorsNonAdmin) {
    ZT_ONLY_AS_NON_ADMIN();
    EXPECT_FALSE(proc::is_admin());
    auto c = spawn_self({"--zt-child", "admin"});
    ASSERT_TRUE(c) << c.error().text();
    EXPECT_EQ(wait_exit(*c), 0u);
}

TEST(WinShell, RunAsFromAUserStartsAnAdministratorNonAdmin) {
    ZT_ONLY_AS_NON_ADMIN();
    auto c = run_as_admin(proc::current_exe_path(), {"--zt-child", "admin"});
    if (!c) GTEST_SKIP() << "this system cannot start a program through runas: " << c.error().text();
    // Wine's runas starts the program with the caller's own token: it starts, but not raised.
    const bool wine = ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    EXPECT_EQ(wait_exit(*c), wine ? 0u : 1u);
}

TEST(WinShell, RunAsAdminStartsAnAdministrator) {
    auto c = run_as_admin(proc::current_exe_path(), {"--zt-child", "admin"});
    if (!c) GTEST_SKIP() << "this system cannot start a program through runas: " << c.error().text();
    EXPECT_NE(c->pid(), 0u);
    EXPECT_EQ(wait_exit(*c), 1u);  // the child is an administrator
}

}  // namespace
}  // namespace zt::shell
