#include "app/main/entry.h"

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "tests/support/temp_machine.h"

namespace zt::app {
namespace {

// Fake mode entries that record what they were handed.
struct Seen {
    std::string mode;
    ModeArgs args;
};
Seen g_seen;
int32_t fake(const char* name, int32_t code, const ModeArgs& a) {
    g_seen = {name, a};
    return code;
}
const std::vector<ModeSwitch> kFakes = {
    {"--zt-dpc", [](const ModeArgs& a) { return fake("dpc", 11, a); }},
    {"--zt-padrao", [](const ModeArgs& a) { return fake("padrao", 12, a); }},
    {"--zt-medidor", [](const ModeArgs& a) { return fake("medidor", 13, a); }},
    {"--elevated-batch", [](const ModeArgs& a) { return fake("batch", 14, a); }},
};

TEST(ProgramEntry, TheFirstArgumentAloneChoosesTheMode) {
    struct Case {
        std::vector<std::string> argv;
        const char* mode;  // "desktop" when none
        int32_t code;
        ModeArgs handed;
    };
    const Case cases[] = {
        {{"Zantor.exe"}, "desktop", 0, {}},
        {{}, "desktop", 0, {}},
        {{"Zantor.exe", "--zt-dpc", "10", "C:\\r.json"}, "dpc", 11, {"10", "C:\\r.json"}},
        {{"Zantor.exe", "--zt-padrao", "aplicar", "x", "C:\\res.json"}, "padrao", 12, {"aplicar", "x", "C:\\res.json"}},
        {{"Zantor.exe", "--zt-medidor", "gamer", "-x"}, "medidor", 13, {"gamer", "-x"}},
        {{"Zantor.exe", "--elevated-batch"}, "batch", 14, {}},
        {{"Zantor.exe", "--elevated-batch", "--zt-dpc"}, "batch", 14, {"--zt-dpc"}},
        {{"Zantor.exe", "--ZT-DPC", "10", "r"}, "desktop", 0, {}},
        {{"Zantor.exe", "--Elevated-Batch"}, "desktop", 0, {}},
        {{"Zantor.exe", "--bandeja", "--zt-dpc", "10", "r"}, "desktop", 0, {}},
        {{"Zantor.exe", "--zt-dpc=5"}, "desktop", 0, {}},
        {{"Zantor.exe", "--zt-dpcx"}, "desktop", 0, {}},
        {{"Zantor.exe", "--zt-dp"}, "desktop", 0, {}},
        {{"Zantor.exe", " --zt-dpc"}, "desktop", 0, {}},
        {{"Zantor.exe", ""}, "desktop", 0, {}},
    };
    for (const auto& c : cases) {
        g_seen = {};
        bool desktop = false;
        const int32_t code = program_main(c.argv, &kFakes, [&] { desktop = true; });
        const std::string label = c.argv.size() > 1 ? c.argv[1] : "(none)";
        EXPECT_EQ(code, c.code) << label;
        if (std::string(c.mode) == "desktop") {
            EXPECT_TRUE(desktop) << label;
            EXPECT_TRUE(g_seen.mode.empty()) << label;
        } else {
            EXPECT_FALSE(desktop) << label;
            EXPECT_EQ(g_seen.mode, c.mode) << label;
            EXPECT_EQ(g_seen.args, c.handed) << label;
        }
    }
}

// The list others read a copy's mode from names every mode the entry knows, and nothing more.
TEST(ProgramEntry, TheListOfSwitchesIsTheEntrysTable) {
    std::vector<std::string_view> names;
    for (const auto& m : mode_table()) names.push_back(m.name);
    EXPECT_EQ(names, std::vector<std::string_view>(kModeSwitches.begin(), kModeSwitches.end()));
}

TEST(ProgramEntry, TheModesRefuseTooFewArguments) {
    const std::pair<std::vector<std::string>, int32_t> cases[] = {
        {{"Zantor.exe", "--elevated-batch"}, 2},
        {{"Zantor.exe", "--elevated-batch", "C:\\req.json"}, 2},
        {{"Zantor.exe", "--zt-dpc", "10"}, 2},
        {{"Zantor.exe", "--zt-padrao", "aplicar", "C:\\r.json"}, 2},
        {{"Zantor.exe", "--zt-medidor"}, 2},
        {{"Zantor.exe", "--zt-instalacao"}, 2},
        {{"Zantor.exe", "--zt-instalacao", "desinstalar"}, 2},
        {{"Zantor.exe", "--zt-instalacao", "fechar"}, 2},
        {{"Zantor.exe", "--zt-instalacao", "fechar", "Zantor"}, 2},
        {{"Zantor.exe", "--zt-instalacao", "fechar", "C:\\Program Files\\..\\Zantor"}, 2},
        {{"Zantor.exe", "--zt-instalacao", "fechar", "C:\\Program Files\\Zantor", "--entrega"}, 2},
        {{"Zantor.exe", "--zt-instalacao", "fechar", "C:\\Program Files\\Zantor", "--entrega", "12x"}, 2},
        {{"Zantor.exe", "--zt-instalacao", "fechar", "C:\\Program Files\\Zantor", "--entrega", "0"}, 2},
        {{"Zantor.exe", "--zt-instalacao", "reverter", "agora"}, 2},
        {{"Zantor.exe", "--zt-instalacao", "limpar-usuario"}, 2},
        {{"Zantor.exe", "--zt-instalacao", "limpar-usuario", "C:\\Program Files\\Zantor", "--apagar"}, 2},
        {{"Zantor.exe", "--zt-instalacao", "apontar-inicio", "C:\\x"}, 2},
        {{"Zantor.exe", "--zt-instalacao", "Abrir"}, 2},
    };
    for (const auto& [argv, code] : cases) EXPECT_EQ(program_main(argv), code) << argv[1];
}

// An unknown mode word is no refusal of the arguments: the mode answers it in its result file.
TEST(ProgramEntry, RestoreDefaultsAnswersAnUnknownModeInItsResult) {
    testing::TempMachine m;
    const std::string elev = "C:\\Users\\Gamer\\AppData\\Local\\Zantor\\elev";
    ASSERT_TRUE(fs::create_dirs(elev));
    EXPECT_EQ(program_main({"Zantor.exe", "--zt-padrao", "apagar", "a", elev + "\\Zantor-padrao-1.json"}), 1);
    EXPECT_EQ(fs::read_file(elev + "\\Zantor-padrao-1.json").value_or(""), R"({"erro":"modo desconhecido"})");
    // A result it may not write ends it at once.
    EXPECT_EQ(program_main({"Zantor.exe", "--zt-padrao", "apagar", "a", "C:\\r.json"}), 3);
    EXPECT_FALSE(fs::exists("C:\\r.json"));
}

TEST(ProgramEntry, AWorkerModeNeverTouchesTheDataFolder) {
    testing::TempMachine m;
    const std::string local = "C:\\Users\\Gamer\\AppData\\Local";
    ASSERT_TRUE(fs::create_dirs(local + "\\Pravik\\state"));  // an older folder a desktop start would move
    const std::vector<std::vector<std::string>> runs = {
        {"Zantor.exe", "--elevated-batch", "C:\\req.json", "C:\\resp.json"},
        {"Zantor.exe", "--zt-dpc", "5", "C:\\dpc.json"},
        {"Zantor.exe", "--zt-padrao", "aplicar", "x", "C:\\r.json"},
        {"Zantor.exe", "--zt-medidor", "gamer", "-process_name", "x.exe"},
    };
    for (const auto& argv : runs) {
        EXPECT_NE(program_main(argv), 0) << argv[1];
        EXPECT_FALSE(fs::exists(local + "\\Zantor")) << argv[1];
        EXPECT_TRUE(fs::exists(local + "\\Pravik\\state")) << argv[1];
    }
}

}  // namespace
}  // namespace zt::app
