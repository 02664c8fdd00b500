// The frame-capture program's direct start on Windows, the real file hold, owners and signature
// checks. Wine runs every program as an administrator and gives every file to the account that
// runs it with every right: there a program in a folder of the account is one the account may
// change, so a start as administrator refuses it before it runs. In the restricted pass (no
// administrator) the program runs with the account's own rights, unchecked as before.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "agent/base/installation.h"
#include "agent/proof/measurer.h"
#include "platform/fs.h"
#include "platform/processes.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/child_mode.h"

namespace zt::proof {
namespace {

using testing::ScratchDir;

// Writes a marker file and ends: shows that the program ran.
int child_marca(const std::vector<std::string>& args) {
    if (args.size() != 1) return 2;
    return fs::write_file(args[0], "rodou") ? 0 : 1;
}
ZT_CHILD_MODE("medidor-marca", child_marca);

// This test program under the frame-capture program's name, in a folder of the account.
struct ProgramaDaConta {
    ScratchDir dir;
    std::string programa = dir / "PresentMon.exe";
    std::string marca = dir / "rodou.txt";
    ProgramaDaConta() { EXPECT_TRUE(fs::copy_file(proc::current_exe_path(), programa)); }
    std::vector<std::string> argumentos() const { return {"--zt-child", "medidor-marca", marca}; }
};

TEST(WinMedidor, AsAdministratorTheDirectStartRefusesAProgramTheAccountMayChange) {
    if (!proc::is_admin()) GTEST_SKIP() << "precisa de direitos de administrador";
    ProgramaDaConta p;
    const auto protegido = medidor_protegido(p.programa);
    ASSERT_FALSE(protegido);
    auto r = iniciar_programa_direto(p.programa, p.argumentos(), shell::SpawnOptions{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), protegido.error());
    // Never started: nothing writes the marker, however long one waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(fs::exists(p.marca));
    // The hold was let go.
    EXPECT_TRUE(fs::remove_file(p.programa));
}

TEST(WinMedidor, TheDirectStartRunsTheProgramWithTheAccountsRightsNonAdmin) {
    ZT_ONLY_AS_NON_ADMIN();
    ProgramaDaConta p;
    auto r = iniciar_programa_direto(p.programa, p.argumentos(), shell::SpawnOptions{});
    ASSERT_TRUE(r) << r.error();
    auto fim = r->wait(std::chrono::seconds(60));
    ASSERT_TRUE(fim && *fim);
    EXPECT_EQ(**fim, 0u);
    EXPECT_TRUE(fs::exists(p.marca));
}

}  // namespace
}  // namespace zt::proof
