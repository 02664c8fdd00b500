// What the frame measurer needs of Windows: a program whose standard output is appended to a file
// (given by path or as an open file), a job that ends its processes with the last handle, the
// account and group checks, a file read from an offset while it is written, the system folder.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "common/winpath.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/processes.h"
#include "platform/shell.h"
#include "tests/support/scratch_dir.h"
#include "platform/windows/win_util.h"
#include "tests/support/child_mode.h"

namespace zt {
namespace {

using namespace std::chrono_literals;
using testing::ScratchDir;

// Writes its arguments to standard output, one a line, then exits.
ZT_CHILD_MODE("echo", [](const std::vector<std::string>& args) {
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    for (const auto& a : args) {
        const std::string line = a + "\n";
        DWORD n = 0;
        if (!::WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &n, nullptr)) return 3;
    }
    return 0;
});
// Writes a line, then sleeps.
ZT_CHILD_MODE("echo-sleep", [](const std::vector<std::string>&) {
    DWORD n = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), "vivo\n", 5, &n, nullptr);
    std::this_thread::sleep_for(60s);
    return 0;
});

uint32_t wait_exit(shell::Child& c) {
    auto r = c.wait(30s);
    if (!r) return 0xFFFFFFFFu;
    return r->value_or(0xFFFFFFFEu);
}

TEST(WinCapture, StandardOutputAppendedToAFile) {
    ScratchDir dir;
    const std::string out = dir / "saída com espaço.csv";
    ASSERT_TRUE(fs::write_file(out, "antes\n"));
    shell::SpawnOptions o;
    o.stdout_append = out;
    auto c = shell::spawn(proc::current_exe_path(), {"--zt-child", "echo", "um", "dois"}, o);
    ASSERT_TRUE(c) << c.error().text();
    ASSERT_EQ(wait_exit(*c), 0u);
    EXPECT_EQ(fs::read_file(out).value(), "antes\num\ndois\n");
}

TEST(WinCapture, StandardOutputIntoAFileAlreadyOpen) {
    ScratchDir dir;
    const std::string out = dir / "nova.csv";
    auto f = fs::WriteFile::create_new(out);
    ASSERT_TRUE(f);
    shell::SpawnOptions o;
    o.stdout_file = &*f;
    auto c = shell::spawn(proc::current_exe_path(), {"--zt-child", "echo", "linha"}, o);
    ASSERT_TRUE(c) << c.error().text();
    ASSERT_EQ(wait_exit(*c), 0u);
    ASSERT_TRUE(f->close());
    EXPECT_EQ(fs::read_file(out).value(), "linha\n");
}

TEST(WinCapture, WithoutAFileTheOutputGoesNowhere) {
    auto c = shell::spawn(proc::current_exe_path(), {"--zt-child", "echo", "nada"}, shell::SpawnOptions{});
    ASSERT_TRUE(c) << c.error().text();
    EXPECT_EQ(wait_exit(*c), 0u);
}

TEST(WinCapture, TheJobEndsItsProcessWithTheLastHandle) {
    ScratchDir dir;
    const std::string out = dir / "job.txt";
    std::optional<shell::Child> c;
    {
        auto job = shell::Job::create_kill_on_close();
        ASSERT_TRUE(job) << job.error().text();
        shell::SpawnOptions o;
        o.stdout_append = out;
        o.job = &*job;
        auto s = shell::spawn(proc::current_exe_path(), {"--zt-child", "echo-sleep"}, o);
        ASSERT_TRUE(s) << s.error().text();
        c.emplace(std::move(*s));
        for (int i = 0; i < 300 && fs::read_file(out).value_or("").empty(); ++i) std::this_thread::sleep_for(50ms);
        auto w = c->wait(0ms);
        ASSERT_TRUE(w);
        EXPECT_FALSE(w->has_value());
    }
    // The job's handle closed: the process ends.
    auto w = c->wait(30s);
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->has_value());
}

TEST(WinCapture, ReadingAFileFromAnOffsetWhileItIsWritten) {
    ScratchDir dir;
    const std::string f = dir / "cresce.csv";
    auto w = fs::WriteFile::create(f);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->write("abcdef"));
    EXPECT_EQ(fs::read_at(f, 2, 3).value(), "cde");
    EXPECT_EQ(fs::read_at(f, 4, 100).value(), "ef");
    EXPECT_EQ(fs::read_at(f, 10, 100).value(), "");
    ASSERT_TRUE(w->write("gh"));
    EXPECT_EQ(fs::read_at(f, 6, 100).value(), "gh");
}

TEST(WinCapture, AccountGroupAndSystemFolder) {
    auto conta = proc::current_account();
    ASSERT_TRUE(conta) << conta.error().text();
    EXPECT_EQ(std::count(conta->begin(), conta->end(), '\\'), 1) << *conta;
    // Everyone (S-1-1-0) holds every token; an invalid SID string fails.
    EXPECT_TRUE(proc::in_group("S-1-1-0").value_or(false));
    EXPECT_FALSE(proc::in_group("não é um SID"));
    auto group = proc::in_group("S-1-5-32-559");
    EXPECT_TRUE(group) << group.error().text();
    const std::string sys = env::system_directory();
    EXPECT_TRUE(winpath::is_absolute(sys)) << sys;
    EXPECT_TRUE(fs::is_dir(sys)) << sys;
}

// The account database's own view of Performance Log Users (NetLocalGroupGetMembers, the group's
// name looked up from its SID) is answered for this account, and what is not a SID is refused
// before anything is asked. What the answers are only Windows shows: Wine's account database lists
// no member, and its NetLocalGroupDelMembers answers success for anyone (both printed).
TEST(WinCapture, PerformanceLogUsersAsTheAccountDatabaseSaysIt) {
    auto sid = proc::current_user_sid();
    ASSERT_TRUE(sid) << sid.error().text();
    auto membro = proc::local_group_has_member("S-1-5-32-559", *sid);
    ASSERT_TRUE(membro) << membro.error().text();
    std::printf("[ grupo    ] %s em Usuários de log de desempenho: %s\n", sid->c_str(), *membro ? "sim" : "não");
    EXPECT_FALSE(proc::local_group_has_member("S-1-5-32-559", "não é um SID"));
    EXPECT_FALSE(proc::local_group_has_member("não é um SID", *sid));
    EXPECT_FALSE(proc::local_group_remove_member("não é um SID", *sid));
    auto fora = proc::local_group_remove_member("S-1-5-32-559", "S-1-5-21-1-2-3-999999");
    std::printf("[ grupo    ] tirar do grupo uma conta que não está nele: %s\n",
                fora ? (*fora ? "tirada" : "não era membro") : fora.error().text().c_str());
}

}  // namespace
}  // namespace zt
