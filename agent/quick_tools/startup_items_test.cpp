/*
 * Checks the start-up list at two levels: the pure helpers with literal values, and the full read
 * and switch against a simulated machine. The StartupMachine fixture fills the registry and both
 * Startup folders before each of its tests, with entries chosen to hit the filters, the state
 * lookup and the sort. Later tests then remove a source, inject a platform error or fix the clock.
 * Expected texts are compared in full, so a changed message or reason has to be changed here as
 * well.
 */
#include "agent/quick_tools/startup_items.h"

#include <gtest/gtest.h>

#include "common/json.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace zt::quick_tools {
namespace {

using json::Json;
using reg::Hive;

constexpr const char* kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kRun32 = "Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";
// Ends in a backslash, unlike the constant of the same name in the implementation, so that a
// subkey name can be appended directly.
constexpr const char* kAprovados = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\";
// The path expected from APPDATA plus the fixed Startup suffix. Files must be created exactly here
// for the list to find them.
constexpr const char* kPastaUsuario = "C:\\Users\\Gamer\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";
constexpr const char* kPastaTodos = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp";

TEST(StartupItems, Suggestions) {
    struct Caso {
        const char* nome;
        const char* comando;
        Sugestao s;
        const char* motivo;
    };
    // The second row has a turn-off name with a keep-on command and proves that the keep-on table
    // wins. The third needs hyphen and underscore removed from the name, the fourth needs the
    // blank removed from the pattern too. The last matches nothing and expects an empty reason.
    const Caso casos[] = {
        {"Steam", "\"C:\\Program Files (x86)\\Steam\\steam.exe\" -silent", Sugestao::PodeDesligar, "abre quando você for jogar"},
        {"Steam", "C:\\Program Files\\NVIDIA Corporation\\x.exe", Sugestao::DeixeLigado, "placa de vídeo"},
        {"Easy-Anti_Cheat", "", Sugestao::DeixeLigado, "anti-cheat"},
        {"Creative Cloud", "", Sugestao::PodeDesligar, "abre quando usar o programa"},
        {"Discord", "C:\\Users\\Gamer\\AppData\\Local\\Discord\\Update.exe", Sugestao::PodeDesligar, "abre quando quiser falar"},
        {"SecurityHealth", "%windir%\\system32\\SecurityHealthSystray.exe", Sugestao::DeixeLigado, "Segurança do Windows"},
        {"Zantor", "", Sugestao::DeixeLigado, "o próprio Zantor (liga o Turbo quando o jogo abre)"},
        {"Meu Programa", "C:\\x\\y.exe", Sugestao::Neutro, ""},
    };
    for (const auto& c : casos) {
        const auto r = inicializacao_classificar(c.nome, c.comando);
        EXPECT_EQ(r.sugestao, c.s) << c.nome << " " << c.comando;
        EXPECT_EQ(r.motivo, c.motivo) << c.nome << " " << c.comando;
    }
}

TEST(StartupItems, ApprovedStateBytes) {
    // 6 and 7 show that bits other than bit 0 are ignored. The 12-byte row shows that a recorded
    // time does not affect the result.
    const std::pair<std::vector<uint8_t>, bool> casos[] = {
        {{2, 0, 0, 0}, true}, {{6}, true}, {{3, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}, false}, {{7}, false}, {{}, true}};
    for (const auto& [bytes, ligado] : casos) EXPECT_EQ(aprovado_ligado(&bytes), ligado) << int(bytes.empty() ? -1 : bytes[0]);
    EXPECT_TRUE(aprovado_ligado(nullptr));
    // The same time is passed in both calls: turning on must discard it, turning off must store it
    // from 0x88 up to 0x11.
    EXPECT_EQ(aprovado_valor(true, 0x1122334455667788), (std::array<uint8_t, 12>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(aprovado_valor(false, 0x1122334455667788),
              (std::array<uint8_t, 12>{3, 0, 0, 0, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));
}

// Sets just the three fields the sort reads; the others keep their defaults.
ItemInicializacao it(std::string nome, bool ligado, Sugestao s) {
    ItemInicializacao i;
    i.nome = std::move(nome);
    i.ligado = ligado;
    i.sugestao = s;
    return i;
}

// Zeta leads because it is on and can go. A, Alpha and b follow by name, b being DeixeLigado
// without ranking apart from Neutro. Desligado can go too, but being off puts it last.
TEST(StartupItems, Order) {
    std::vector<ItemInicializacao> v = {it("Alpha", true, Sugestao::Neutro), it("b", true, Sugestao::DeixeLigado),
                                        it("Desligado", false, Sugestao::PodeDesligar), it("A", true, Sugestao::Neutro),
                                        it("Zeta", true, Sugestao::PodeDesligar)};
    inicializacao_ordenar(v);
    std::vector<std::string> nomes;
    for (const auto& i : v) nomes.push_back(i.nome);
    EXPECT_EQ(nomes, (std::vector<std::string>{"Zeta", "A", "Alpha", "b", "Desligado"}));
}

TEST(StartupItems, OriginArgument) {
    EXPECT_EQ(*origem_do_argumento(Json("PastaUsuario")), Origem::PastaUsuario);
    EXPECT_EQ(*origem_do_argumento(Json{{"Maquina32", nullptr}}), Origem::Maquina32);
    // Refused for its lower-case first letter, since variant names are matched exactly.
    EXPECT_FALSE(origem_do_argumento(Json("usuario")));
    EXPECT_FALSE(origem_do_argumento(Json{{"Usuario", 1}}));
    // Both keys are valid names with null, so the refusal can only come from the key count.
    EXPECT_FALSE(origem_do_argumento(Json{{"Usuario", nullptr}, {"Maquina", nullptr}}));
    EXPECT_FALSE(origem_do_argumento(Json(3)));
}

class StartupMachine : public ::testing::Test {
protected:
    // The unnamed value and the two desktop.ini files, one in capitals, must not be listed; seven
    // entries remain. Binario has a type that yields no command text. The state bytes for
    // SteamHelper go under Run32, so it reads as off only if that subkey is the one consulted.
    void SetUp() override {
        set(Hive::CurrentUser, kRun, "Discord", reg::Value::sz("C:\\Users\\Gamer\\AppData\\Local\\Discord\\Update.exe"));
        set(Hive::CurrentUser, kRun, "", reg::Value::sz("padrão sem nome"));
        set(Hive::CurrentUser, kRun, "Binario", reg::Value::binary({1, 2, 3}));
        set(Hive::LocalMachine, kRun, "RtkAudUService", reg::Value::expand_sz("%ProgramFiles%\\Realtek\\RtkAudUService64.exe"));
        set(Hive::LocalMachine, kRun32, "SteamHelper", reg::Value::sz("C:\\x\\steam.exe"));
        set(Hive::LocalMachine, std::string(kAprovados) + "Run32", "SteamHelper", reg::Value::binary({3, 0, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9}));
        ASSERT_TRUE(fs::create_dirs(std::string(kPastaUsuario) + "\\Sub pasta"));
        ASSERT_TRUE(fs::write_file(std::string(kPastaUsuario) + "\\Spotify.lnk", "lnk"));
        ASSERT_TRUE(fs::write_file(std::string(kPastaUsuario) + "\\DESKTOP.INI", "ini"));
        ASSERT_TRUE(fs::create_dirs(kPastaTodos));
        ASSERT_TRUE(fs::write_file(std::string(kPastaTodos) + "\\desktop.ini", "ini"));
        ASSERT_TRUE(fs::write_file(std::string(kPastaTodos) + "\\Logitech G HUB.lnk", "lnk"));
    }
    // A failed ASSERT_TRUE leaves only this function, so SetUp carries on with its next line,
    // though the test is already marked as failed.
    static void set(Hive h, const std::string& chave, const std::string& nome, const reg::Value& v) {
        ASSERT_TRUE(reg::create_key(h, chave));
        ASSERT_TRUE(reg::set_value(h, chave, nome, v));
    }
    // Matches the exact spelling and returns a pointer into v, so v must outlive its use. A
    // missing name gives nullptr, which the tests for skipped sources check.
    static const ItemInicializacao* achar(const std::vector<ItemInicializacao>& v, std::string_view nome) {
        for (const auto& i : v)
            if (i.nome == nome) return &i;
        return nullptr;
    }
    testing::TempMachine m_;
};

TEST_F(StartupMachine, ListsEverySourceWithItsState) {
    const auto itens = inicializacao_itens();
    std::vector<std::string> nomes;
    for (const auto& i : itens) nomes.push_back(i.nome + "/" + std::string(origem_nome(i.origem)));
    // Two entries that are on and can go come first, four others follow by lower-cased name, and
    // the one that is off closes the list. The subfolder shows that folder entries are not limited
    // to files.
    EXPECT_EQ(nomes, (std::vector<std::string>{"Discord/Usuario", "Spotify.lnk/PastaUsuario", "Binario/Usuario",
                                                "Logitech G HUB.lnk/PastaTodos", "RtkAudUService/Maquina",
                                                "Sub pasta/PastaUsuario", "SteamHelper/Maquina32"}));
    EXPECT_EQ(achar(itens, "Binario")->comando, "");
    // The variable is still unexpanded, as the command is shown the way it is stored.
    EXPECT_EQ(achar(itens, "RtkAudUService")->comando, "%ProgramFiles%\\Realtek\\RtkAudUService64.exe");
    EXPECT_FALSE(achar(itens, "RtkAudUService")->sem_admin);
    EXPECT_TRUE(achar(itens, "Spotify.lnk")->sem_admin);
    EXPECT_EQ(achar(itens, "Spotify.lnk")->comando, std::string(kPastaUsuario) + "\\Spotify.lnk");
    EXPECT_FALSE(achar(itens, "SteamHelper")->ligado);
    EXPECT_EQ(achar(itens, "Logitech G HUB.lnk")->sugestao, Sugestao::DeixeLigado);
    const auto j = Json::parse(inicializacao_json(itens));
    // Comparing the dumped text also fixes the order of the keys, not just their values.
    EXPECT_EQ(j[0].dump(), R"({"nome":"Discord","comando":"C:\\Users\\Gamer\\AppData\\Local\\Discord\\Update.exe",)"
                           R"("origem":"Usuario","ligado":true,"sem_admin":true,"sugestao":"PodeDesligar",)"
                           R"("motivo":"abre quando quiser falar"})");
}

TEST_F(StartupMachine, MissingSourcesAreSkipped) {
    // Without APPDATA the user's folder has no path, which drops Spotify.lnk and the subfolder.
    // The failing 32-bit key drops SteamHelper, so 7 - 3 = 4 entries remain.
    sim::with_state([](Json& s, bool& c) { s["env"].erase("APPDATA"), c = true; });
    sim::inject_failure("reg.open_key", 5, "WOW6432Node");
    const auto itens = inicializacao_itens();
    EXPECT_EQ(itens.size(), 4u);
    EXPECT_EQ(achar(itens, "Spotify.lnk"), nullptr);
    EXPECT_EQ(achar(itens, "SteamHelper"), nullptr);
    EXPECT_NE(achar(itens, "Logitech G HUB.lnk"), nullptr);
}

TEST_F(StartupMachine, SwitchWritesOnlyTheApprovedValue) {
    clk::FakeClock clock;
    clk::ScopedClock scoped(clock);
    // A fixed wall time makes the eight time bytes predictable.
    clock.set_wall(clk::SysTime(std::chrono::seconds(1'700'000'000)));
    const std::string chave = std::string(kAprovados) + "Run";
    // The capitals differ from the stored "Discord" on purpose: the lookup ignores case, and the
    // state is read back below under the spelling passed in.
    ASSERT_TRUE(inicializacao_definir("DISCORD", Origem::Usuario, false));
    auto v = reg::get_value(Hive::CurrentUser, chave, "DISCORD");
    ASSERT_TRUE(v);
    // 1,700,000,000 seconds in 100 ns steps, added to the offset of 1970, give 133444736000000000.
    const uint64_t ft = 116444736000000000ull + 1'700'000'000ull * 10'000'000ull;
    std::vector<uint8_t> esperado{3, 0, 0, 0};
    for (int i = 0; i < 8; ++i) esperado.push_back(static_cast<uint8_t>(ft >> (8 * i)));
    EXPECT_EQ(v->type, reg::Type::Binary);
    EXPECT_EQ(v->data, esperado);
    // The temporary list lives until the end of the full expression, so the pointer from achar is
    // still valid here.
    EXPECT_FALSE(achar(inicializacao_itens(), "Discord")->ligado);
    EXPECT_TRUE(reg::get_value(Hive::CurrentUser, kRun, "Discord"));  // the Run value itself is untouched

    // No state existed for this entry, so switching it on creates the value, with zeros where the
    // time would be.
    ASSERT_TRUE(inicializacao_definir("Spotify.lnk", Origem::PastaUsuario, true));
    EXPECT_EQ(reg::get_value(Hive::CurrentUser, std::string(kAprovados) + "StartupFolder", "Spotify.lnk")->data,
              std::vector<uint8_t>({2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(StartupMachine, SwitchRefusals) {
    const std::string todos =
        "este item é de todos os usuários e só muda com administrador. Use o Gerenciador de Tarefas → Aplicativos de inicialização.";
    // The name is only present under Maquina, yet all three origins give the same text, because
    // the origin is refused before the list is read.
    for (auto o : {Origem::Maquina, Origem::Maquina32, Origem::PastaTodos})
        EXPECT_EQ(inicializacao_definir("RtkAudUService", o, false).error(), todos);
    // The name exists, but not under Usuario, so the origin has to match as well.
    EXPECT_EQ(inicializacao_definir("RtkAudUService", Origem::Usuario, false).error(),
              "esse item não está mais na lista de inicialização");
    sim::inject_failure("reg.create_key", 5, "StartupApproved", 1);
    EXPECT_EQ(inicializacao_definir("Discord", Origem::Usuario, false).error(), "não consegui abrir StartupApproved: erro 5");
    // Reaching this write error requires create_key to succeed again after the failure injected
    // above.
    sim::inject_failure("reg.set", 5, "StartupApproved", 1);
    EXPECT_EQ(inicializacao_definir("Discord", Origem::Usuario, false).error(), "não consegui gravar o estado: erro 5");
}

}  // namespace
}  // namespace zt::quick_tools
