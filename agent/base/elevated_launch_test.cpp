#include "agent/base/elevated_launch.h"

#include <gtest/gtest.h>

#include "agent/base/data_dir.h"
#include "common/winpath.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace zt {
namespace {

constexpr uint64_t kEpoch = 116444736000000000ull;

TEST(ElevatedLaunch, UniqueNamesAreLowercaseHexWithoutPadding) {
    struct Case {
        const char* prefix;
        const char* ext;
        uint64_t filetime;
        uint32_t pid;
        const char* name;
    };
    const Case cases[] = {
        {"prova", "csv", kEpoch + 1, 6700, "Zantor-prova-641a2c.csv"},
        {"dpc", "json", 0, 1, "Zantor-dpc-01.json"},             // before 1970 counts as 0
        {"padrao", "json", kEpoch, 0xABCDEF, "Zantor-padrao-0abcdef.json"},
        // 2026-12-14 plus 3 ticks: whole seconds scaled, the rest in 100 ns steps
        {"padrao-desfazer", "json", kEpoch + 17'976'736'000'000'003ull, 16,
         "Zantor-padrao-desfazer-18f29e9d5e19012c10.json"},
        // the largest file time needs more than 64 bits of nanoseconds
        {"prova", "csv", UINT64_MAX, 0xFFFFFFFF, "Zantor-prova-635e6684f4b395ff9cffffffff.csv"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nome_elev_unico(c.prefix, c.ext, c.filetime, c.pid), c.name) << c.name;
    }
}

TEST(ElevatedLaunch, UniquePathLiesInTheExchangeFolderWhichExists) {
    testing::TempMachine m;
    const std::string path = caminho_elev_unico("dpc", "json");
    const std::string dir = data_subdir("elev");
    ASSERT_EQ(path.rfind(dir + "\\Zantor-dpc-", 0), 0u) << path;
    EXPECT_EQ(path.substr(path.size() - 5), ".json");
    EXPECT_TRUE(fs::is_dir(dir));
    EXPECT_FALSE(fs::exists(path));
}

TEST(ElevatedLaunch, FailedStartsReadAsOneSentence) {
    EXPECT_EQ(executar_como_admin_erro(OsError{1223, "x"}), "permissão negada no aviso do Windows");
    EXPECT_EQ(executar_como_admin_erro(OsError{6, "x"}), "medidor sem handle");
    EXPECT_EQ(executar_como_admin_erro(OsError{2, "x"}), "não abriu o medidor (erro 2)");
}

TEST(ElevatedLaunch, DeclinedPromptStartsNothing) {
    testing::TempMachine m;
    sim::set_prompt_policy("decline");
    auto r = executar_como_admin("C:\\Program Files\\Zantor\\Zantor.exe", "--zt-dpc 10 x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "permissão negada no aviso do Windows");
}

// Each case: the files of one capture in the exchange folder, and which of them a clean-up leaves.
TEST(ElevatedLaunch, AStopMarkerGoesOnlyOnceItsCaptureHasEnded) {
    testing::TempMachine m;
    clk::FakeClock clock;
    clk::ScopedClock scoped{clock};
    const std::string pasta = pasta_elev();
    const uint64_t agora = clk::filetime_now();
    constexpr uint64_t kDia = 24ull * 3600 * 10'000'000;
    struct Case {
        const char* nome;
        bool captura;          // the capture file is there
        bool segura;           // a live process holds it
        uint64_t idade_marca;  // the marker's age (100-ns units)
        bool fica_captura, fica_marca;
    };
    const Case cases[] = {
        {"Zantor-prova-a", true, false, 0, false, false},         // the copy ran and ended
        {"Zantor-prova-b", false, false, 0, false, true},         // its prompt may still be open
        {"Zantor-prova-c", false, false, 6 * kDia, false, true},  // the same, six days on
        {"Zantor-prova-d", false, false, 8 * kDia, false, false}, // that prompt is long gone
        {"Zantor-prova-e", true, true, 9 * kDia, true, true},     // the copy still writes it
        {"Zantor-dpc-f", true, false, 9 * kDia, true, true},      // not this clean-up's
    };
    std::vector<fs::HeldFile> seguras;
    for (const Case& c : cases) {
        const std::string cap = winpath::join(pasta, std::string(c.nome) + ".csv");
        const std::string marca = winpath::join(pasta, std::string(c.nome) + ".parar");
        if (c.captura) {
            ASSERT_TRUE(fs::write_file(cap, "x"));
        }
        if (c.segura) {
            std::string bytes;
            auto h = fs::HeldFile::read_unlinked(cap, 1024, bytes);
            ASSERT_TRUE(h);
            seguras.push_back(std::move(h).value());
        }
        ASSERT_TRUE(fs::write_file(marca, ""));
        ASSERT_TRUE(fs::set_modified_time(marca, agora - c.idade_marca));
    }
    limpar_capturas(pasta, [](std::string_view n) { return n.starts_with("Zantor-prova-"); });
    for (const Case& c : cases) {
        EXPECT_EQ(fs::exists(winpath::join(pasta, std::string(c.nome) + ".csv")), c.fica_captura) << c.nome;
        EXPECT_EQ(fs::exists(winpath::join(pasta, std::string(c.nome) + ".parar")), c.fica_marca) << c.nome;
    }
}

}  // namespace
}  // namespace zt
