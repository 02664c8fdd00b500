/*
 * Exercises the value text as pure functions, then setting, clearing, listing and failures against
 * a simulated registry and file system. The fixture tests plant raw values with gravar, call the
 * tool, and read the result back with valor, so what is stored is checked apart from the tool's
 * own parser. GoogleTest builds a new fixture object for each test, and SetUp writes the game file
 * that setting a choice requires.
 */
#include "agent/quick_tools/game_gpu.h"

#include <gtest/gtest.h>

#include "common/json.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace zt::quick_tools {
namespace {

using reg::Hive;

constexpr const char* kJogo = "C:\\Games\\Valorant\\VALORANT.exe";

TEST(GpuPreference, ValueText) {
    struct Caso {
        std::optional<std::string_view> dados;
        uint32_t gpu;
        const char* novo;
    };
    // The third row moves the entry to the front, drops the empty piece between ";;" and gives the
    // last entry the ';' it lacked. The last row guards against matching a mere part of the name.
    const Caso casos[] = {
        {std::nullopt, 2, "GpuPreference=2;"},
        {" X=1 ;GpuPreference=1;", 2, "GpuPreference=2;X=1;"},
        {"SwapEffectUpgradeEnable=1;;GpuPreference=2;AutoHDREnable=0", 1,
         "GpuPreference=1;SwapEffectUpgradeEnable=1;AutoHDREnable=0;"},
        {"GpuPreference=2;", 0, "GpuPreference=0;"},
        {"GpuPref=3;", 2, "GpuPreference=2;GpuPref=3;"},
    };
    for (const auto& c : casos) EXPECT_EQ(gpu_pref_valor(c.dados, c.gpu), c.novo) << c.dados.value_or("(nada)");

    // 4294967296 is one more than a uint32_t holds. A '+' sign and surrounding spaces are
    // accepted, a '-' is not.
    const std::pair<const char*, std::optional<uint32_t>> numeros[] = {
        {"GpuPreference=2;", 2},       {"  GpuPreference=+2 ; X=1", 2}, {"X=1;GpuPreference=1;", 1},
        {"GpuPreference=abc;", std::nullopt}, {"GpuPreference=;", std::nullopt}, {"X=1;", std::nullopt},
        {"GpuPreference=4294967296;", std::nullopt}, {"GpuPreference=-1;", std::nullopt},
    };
    for (const auto& [dados, n] : numeros) EXPECT_EQ(gpu_pref_numero(dados), n) << dados;
}

class GpuMachine : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fs::write_file(kJogo, "MZ")); }
    // A failed read becomes nullopt, which lets a test compare directly with "no value".
    static std::optional<std::string> valor(const std::string& exe) {
        auto v = reg::get_value(Hive::CurrentUser, kChaveGpu, exe);
        if (!v) return std::nullopt;
        return v->as_string();
    }
    // Creates the key itself, since a test may plant a value before the tool has run. A failed
    // ASSERT here leaves just this helper, not the calling test.
    static void gravar(const std::string& exe, const std::string& dados) {
        ASSERT_TRUE(reg::create_key(Hive::CurrentUser, kChaveGpu));
        ASSERT_TRUE(reg::set_value(Hive::CurrentUser, kChaveGpu, exe, reg::Value::sz(dados)));
    }
    testing::TempMachine m_;
};

TEST_F(GpuMachine, SettingChangingAndClearing) {
    // With no key at the start, the first call also proves that setting creates it.
    ASSERT_FALSE(reg::key_exists(Hive::CurrentUser, kChaveGpu));
    ASSERT_TRUE(gpu_jogo_definir(kJogo, 2));
    EXPECT_EQ(valor(kJogo), "GpuPreference=2;");
    gravar(kJogo, "GpuPreference=2;X=1;");
    ASSERT_TRUE(gpu_jogo_definir(kJogo, 1));
    EXPECT_EQ(valor(kJogo), "GpuPreference=1;X=1;");
    ASSERT_TRUE(gpu_jogo_definir(kJogo, 0));
    // Clearing removes one entry and keeps the value, because X=1 remains. In the next step
    // nothing remains, so the value itself goes.
    EXPECT_EQ(valor(kJogo), "X=1;");
    gravar(kJogo, "GpuPreference=2;");
    ASSERT_TRUE(gpu_jogo_definir(kJogo, 0));
    EXPECT_EQ(valor(kJogo), std::nullopt);
    // Nothing to clear is no failure.
    EXPECT_TRUE(gpu_jogo_definir(kJogo, 0));
}

TEST_F(GpuMachine, PathChecks) {
    const std::string escolha = "escolha o arquivo .exe do jogo";
    // 3 is just above the accepted range of 0 to 2 and is refused before the registry is touched.
    EXPECT_EQ(gpu_jogo_definir(kJogo, 3).error(), "preferência inválida");
    EXPECT_FALSE(reg::key_exists(Hive::CurrentUser, kChaveGpu));  // not even opened
    ASSERT_TRUE(fs::write_file("C:\\Games\\Valorant\\JOGO.EXE", "MZ"));
    EXPECT_TRUE(gpu_jogo_definir("C:\\Games\\Valorant\\JOGO.EXE", 2));
    ASSERT_TRUE(fs::write_file("C:\\Games\\Valorant\\.exe", "MZ"));
    ASSERT_TRUE(fs::write_file("C:\\Games\\Valorant\\leia.txt", "x"));
    ASSERT_TRUE(fs::create_dirs("C:\\Games\\Pasta.exe"));
    // The paths fail for different reasons: no name before the extension, another extension, a
    // relative path, a directory, a missing file, and a path ending in "..". The files and the
    // directory were created above, so absence explains only the missing one.
    for (const char* p : {"C:\\Games\\Valorant\\.exe", "C:\\Games\\Valorant\\leia.txt", "Games\\Valorant\\VALORANT.exe",
                          "C:\\Games\\Pasta.exe", "C:\\Games\\Sumiu.exe", "C:\\Games\\Valorant\\VALORANT.exe\\.."})
        EXPECT_EQ(gpu_jogo_definir(p, 2).error(), escolha) << p;
    // A game since deleted: its choice can still be cleared, not set.
    gravar("C:\\Games\\Sumiu.exe", "GpuPreference=2;");
    EXPECT_EQ(gpu_jogo_definir("C:\\Games\\Sumiu.exe", 1).error(), escolha);
    // The other casing must find the planted value: the file does not exist, so only a stored
    // choice lets the clear through.
    EXPECT_TRUE(gpu_jogo_definir("c:\\games\\SUMIU.exe", 0));
    EXPECT_EQ(valor("C:\\Games\\Sumiu.exe"), std::nullopt);
}

TEST_F(GpuMachine, AValueTheListingSkipsKeepsItsOtherEntries) {
    // Data over the listing's 2048 bytes: read by its name instead.
    const std::string longo = "GpuPreference=1;Outro=" + std::string(1500, 'a') + ";";
    // The text has 16 + 6 + 1500 + 1 = 1523 characters, or 3046 bytes in UTF-16 before any
    // terminator.
    gravar(kJogo, longo);
    ASSERT_TRUE(gpu_jogo_definir(kJogo, 2));
    EXPECT_EQ(valor(kJogo), "GpuPreference=2;Outro=" + std::string(1500, 'a') + ";");
}

TEST_F(GpuMachine, StatusListsReadableChoicesSorted) {
    gravar("D:\\b\\Jogo.exe", "GpuPreference=2;");
    gravar("C:\\A\\Zeta.exe", "  GpuPreference=+1 ;X=1");
    gravar("C:\\a\\beta.exe", "GpuPreference=x;");
    gravar("C:\\a\\vazio.exe", "X=1;");
    ASSERT_TRUE(reg::set_value(Hive::CurrentUser, kChaveGpu, "C:\\a\\dword.exe", reg::Value::dword(2)));
    // Two of the five values survive: "x" is no number, "X=1;" has no preference entry, and the
    // DWORD is not text. Zeta sorts first because "c:" comes before "d:".
    const auto l = gpu_jogo_escolhas();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0], (std::pair<std::string, uint32_t>{"C:\\A\\Zeta.exe", 1}));
    EXPECT_EQ(l[1], (std::pair<std::string, uint32_t>{"D:\\b\\Jogo.exe", 2}));
    EXPECT_EQ(gpu_jogo_status_json(l, {"NVIDIA GeForce RTX 4070"}),
              R"({"lista":[{"exe":"C:\\A\\Zeta.exe","gpu":1},{"exe":"D:\\b\\Jogo.exe","gpu":2}],"placas":["NVIDIA GeForce RTX 4070"]})");
}

TEST_F(GpuMachine, RegistryFailures) {
    // The next call gets past key creation and fails at the write instead, so this failure applies
    // once.
    sim::inject_failure("reg.create_key", 5, "UserGpuPreferences", 1);
    EXPECT_EQ(gpu_jogo_definir(kJogo, 2).error(), "UserGpuPreferences: erro 5");
    sim::inject_failure("reg.set", 5, "UserGpuPreferences", 1);
    EXPECT_EQ(gpu_jogo_definir(kJogo, 2).error(), "não consegui gravar a preferência: erro 5");
    sim::inject_failure("reg.open_key", 5, "UserGpuPreferences");
    // Listing has no error channel: a key that cannot be opened reads as no choices.
    EXPECT_TRUE(gpu_jogo_escolhas().empty());
}

}  // namespace
}  // namespace zt::quick_tools
