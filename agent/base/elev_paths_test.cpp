#include "agent/base/elev_paths.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "agent/base/elevated_launch.h"
#include "common/json.h"
#include "common/winpath.h"
#include "platform/fs.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace zt {
namespace {

namespace stdfs = std::filesystem;

constexpr const char* kElev = "C:\\Users\\Gamer\\AppData\\Local\\Zantor\\elev";

// Moves a folder of the machine elsewhere and leaves a link to it in its place, as a profile or
// its AppData moved to a second disk is.
void mover_com_atalho(testing::TempMachine& m, const std::string& de, const std::string& para) {
    ASSERT_TRUE(fs::create_dirs(*winpath::parent(para)));
    stdfs::rename(m.host(de), m.host(para));
    stdfs::create_directory_symlink(m.host(para), m.host(*winpath::parent(de)) + "/" + *winpath::file_name(de));
}

void dono(const std::string& pasta, const std::string& sid) {
    sim::with_state([&](json::Json& s, bool& changed) {
        s["fileSecurity"][pasta] = {{"owner", sid},
                                    {"dacl", json::Json::array({{{"sid", sid}, {"mask", 0x1F01FF}, {"flags", 3}}})}};
        changed = true;
    });
}

// Entry flags: for files and folders, the same only for what lies below, for files only below,
// and inherited from above for both.
constexpr int kAceOiCi = 3, kOiCiIo = 0xB, kOiIo = 0x9, kHerdadaOiCi = 0x13;

const std::string kNaoEntrega = "; o Zantor não entrega essa pasta a uma cópia como administrador";

TEST(PastaRealParaCopia, WithoutLinksTheFolderItself) {
    testing::TempMachine m;
    ASSERT_TRUE(fs::create_dirs(kElev));
    EXPECT_EQ(pasta_real_para_copia(kElev).value_or("?"), kElev);
    // What does not exist yet keeps its name.
    EXPECT_EQ(pasta_real_para_copia("C:\\Users\\Gamer\\AppData\\Local\\Zantor\\novo\\x").value_or("?"),
              "C:\\Users\\Gamer\\AppData\\Local\\Zantor\\novo\\x");
}

TEST(PastaRealParaCopia, AppDataMovedToAnotherDiskIsFollowed) {
    testing::TempMachine m;
    ASSERT_TRUE(fs::create_dirs(kElev));
    mover_com_atalho(m, "C:\\Users\\Gamer\\AppData", "D:\\Perfis\\Gamer\\AppData");
    dono("D:\\Perfis\\Gamer", sim::kDefaultUserSid);
    EXPECT_EQ(pasta_real_para_copia(kElev).value_or("?"), "D:\\Perfis\\Gamer\\AppData\\Local\\Zantor\\elev");
    EXPECT_TRUE(plain_folder_chain("D:\\Perfis\\Gamer\\AppData\\Local\\Zantor\\elev"));
}

TEST(PastaRealParaCopia, TheUsersFolderMovedToAnotherDiskIsFollowed) {
    testing::TempMachine m;
    ASSERT_TRUE(fs::create_dirs(kElev));
    // Above the profile the new place is the system's own, with the access list C:\Users has (a
    // copy that keeps access lists, or Windows's own profiles folder set there).
    const auto usuarios = fs::security("C:\\Users").value();
    mover_com_atalho(m, "C:\\Users", "D:\\Users");
    sim::with_state([&](json::Json& s, bool& changed) {
        json::Json dacl = json::Json::array();
        for (const auto& a : usuarios.dacl) dacl.push_back({{"sid", a.sid}, {"mask", a.mask}, {"flags", a.flags}});
        s["fileSecurity"]["D:\\Users"] = {{"owner", usuarios.owner}, {"dacl", dacl}};
        changed = true;
    });
    EXPECT_EQ(pasta_real_para_copia(kElev).value_or("?"), "D:\\Users\\Gamer\\AppData\\Local\\Zantor\\elev");
    // Made at the disk's root instead, it takes the root's entries: other accounts may change it
    // (rename it away and put another in its place), so it is not followed.
    sim::with_state([&](json::Json& s, bool& changed) {
        s["fileSecurity"].erase("D:\\Users");
        changed = true;
    });
    EXPECT_EQ(pasta_real_para_copia(kElev).error(),
              "a pasta de dados do Zantor passa por C:\\Users, um atalho para D:\\Users, que outras contas podem "
              "alterar" + kNaoEntrega + ": tire das outras contas a permissão de alterá-la (Propriedades > Segurança > "
              "Avançadas)");
}

// The data folder itself moved under another name: followed, but the copies take only paths in a
// folder named Zantor, so none is started and the user reads why.
TEST(PastaRealParaCopia, ADataFolderThatEndsUpUnderAnotherName) {
    testing::TempMachine m;
    ASSERT_TRUE(fs::create_dirs(kElev));
    EXPECT_TRUE(copia_elevada_permitida());
    mover_com_atalho(m, "C:\\Users\\Gamer\\AppData\\Local\\Zantor", "C:\\Users\\Gamer\\Dados");
    EXPECT_EQ(pasta_real_para_copia(kElev).value_or("?"), "C:\\Users\\Gamer\\Dados\\elev");
    EXPECT_EQ(copia_elevada_permitida().error(),
              "a pasta de dados do Zantor fica de fato em C:\\Users\\Gamer\\Dados\\elev, fora de uma pasta "
              "Zantor\\elev" + kNaoEntrega +
                  ": feche o Zantor, renomeie C:\\Users\\Gamer\\Dados para Zantor e faça o atalho "
                  "C:\\Users\\Gamer\\AppData\\Local\\Zantor levar ao novo nome");
    // Done so, the copies may be handed it again.
    stdfs::remove(m.host("C:\\Users\\Gamer\\AppData\\Local\\Zantor"));
    stdfs::rename(m.host("C:\\Users\\Gamer\\Dados"), m.host("C:\\Users\\Gamer\\Zantor"));
    stdfs::create_directory_symlink(m.host("C:\\Users\\Gamer\\Zantor"),
                                    m.host("C:\\Users\\Gamer\\AppData\\Local") + "/Zantor");
    EXPECT_TRUE(copia_elevada_permitida());
    // The exchange folder itself a link to a folder of another name.
    stdfs::rename(m.host("C:\\Users\\Gamer\\Zantor\\elev"), m.host("C:\\Users\\Gamer\\Zantor\\troca"));
    stdfs::create_directory_symlink(m.host("C:\\Users\\Gamer\\Zantor\\troca"),
                                    m.host("C:\\Users\\Gamer\\Zantor") + "/elev");
    EXPECT_EQ(copia_elevada_permitida().error(),
              "a pasta de dados do Zantor fica de fato em C:\\Users\\Gamer\\Zantor\\troca, fora de uma pasta "
              "Zantor\\elev" + kNaoEntrega + ": feche o Zantor e apague o atalho " + std::string(kElev) +
                  " (o Zantor faz essa pasta de novo)");
}

// AppData moved by an administrator's tool (an elevated copy, robocopy without the owners): the
// new folder belongs to Administrators and the account keeps full control. Moved by the account
// itself, it is the account's. Whoever owns it, it is followed when only Administrators, SYSTEM
// and the account may change it or what it will hold (the files and folders of the data folder,
// made later, take its inheritable entries), and, when the system owns it, the account itself
// makes and deletes files there; otherwise the sentence says what to do.
TEST(PastaRealParaCopia, ATargetAnAdministratorsToolMade) {
    constexpr uint32_t kTudo = 0x1F01FF, kModificar = 0x1301BF;
    // Modify as Windows keeps it in an entry only what lies below takes: generic read, write and
    // execute, and delete.
    constexpr uint32_t kModificarGenerico = 0x80000000 | 0x40000000 | 0x20000000 | 0x10000;
    const std::string conta = sim::kDefaultUserSid;
    const auto entrada = [](const std::string& sid, uint32_t mask, int type = 0, int flags = kAceOiCi) {
        return json::Json{{"sid", sid}, {"mask", mask}, {"flags", flags}, {"type", type}};
    };
    const auto lista = [&](json::Json mais) {
        json::Json l = json::Json::array({entrada("S-1-5-18", kTudo), entrada("S-1-5-32-544", kTudo), entrada(conta, kTudo)});
        for (auto& e : mais) l.push_back(std::move(e));
        return l;
    };
    const std::string movido = "D:\\Movido\\AppData";
    const std::string nao_entrega = kNaoEntrega + ": ";
    struct Caso {
        const char* label;
        std::string owner;
        json::Json dacl;
        std::string erro;  // empty: followed
    };
    const std::vector<Caso> casos{
        {"Administrators', the account's full control", "S-1-5-32-544",
         json::Json::array({entrada("S-1-5-18", kTudo), entrada("S-1-5-32-544", kTudo), entrada(conta, kTudo)}), ""},
        {"SYSTEM's, the account may modify", "S-1-5-18",
         json::Json::array({entrada("S-1-5-18", kTudo), entrada("S-1-5-32-544", kTudo), entrada(conta, kModificar)}), ""},
        {"Users may modify it too", "S-1-5-32-544",
         json::Json::array({entrada("S-1-5-32-544", kTudo), entrada(conta, kTudo), entrada("S-1-5-32-545", kModificar)}),
         "outras contas podem alterar" + nao_entrega + "torne a sua conta dona de " + movido +
             " e tire das outras contas a permissão de alterá-la (Propriedades > Segurança > Avançadas)"},
        {"the account may not make files there", "S-1-5-32-544",
         json::Json::array({entrada("S-1-5-18", kTudo), entrada("S-1-5-32-544", kTudo), entrada(conta, 0x1200A9)}),
         "não deixa a sua conta criar e apagar arquivos nela" + nao_entrega + "dê à sua conta controle total de " +
             movido + " (Propriedades > Segurança)"},
        {"the account is denied deleting what it holds", "S-1-5-32-544",
         json::Json::array({entrada(conta, 0x10040, 1), entrada("S-1-5-32-544", kTudo), entrada(conta, kTudo)}),
         "não deixa a sua conta criar e apagar arquivos nela" + nao_entrega + "dê à sua conta controle total de " +
             movido + " (Propriedades > Segurança)"},
        {"another account's", "S-1-5-21-1-2-3-1002",
         json::Json::array({entrada("S-1-5-21-1-2-3-1002", kTudo), entrada(conta, kTudo)}),
         "pertence a outra conta" + nao_entrega + "torne a sua conta dona de " + movido +
             " (Propriedades > Segurança > Avançadas > Proprietário) e tente de novo"},
        // What it will hold: every file and folder of the data folder changeable by other accounts.
        {"Administrators', Users may modify what it will hold", "S-1-5-32-544",
         lista({entrada("S-1-5-32-545", kModificar, 0, kOiCiIo)}),
         "outras contas podem alterar o que ela guarda" + nao_entrega + "torne a sua conta dona de " + movido +
             " e tire das outras contas a permissão de alterar o que ela guarda (Propriedades > Segurança > Avançadas)"},
        {"Administrators', Users may modify what it will hold (generic rights)", "S-1-5-32-544",
         lista({entrada("S-1-5-32-545", kModificarGenerico, 0, kOiCiIo)}),
         "outras contas podem alterar o que ela guarda" + nao_entrega + "torne a sua conta dona de " + movido +
             " e tire das outras contas a permissão de alterar o que ela guarda (Propriedades > Segurança > Avançadas)"},
        {"Administrators', Authenticated Users may write the files it will hold", "S-1-5-32-544",
         lista({entrada("S-1-5-11", 0x2, 0, kOiIo)}),
         "outras contas podem alterar o que ela guarda" + nao_entrega + "torne a sua conta dona de " + movido +
             " e tire das outras contas a permissão de alterar o que ela guarda (Propriedades > Segurança > Avançadas)"},
        {"Administrators', what it will hold only readable by Users, its makers' own", "S-1-5-32-544",
         lista({entrada("S-1-5-32-545", 0xA0000000, 0, kOiCiIo), entrada("S-1-3-0", 0x10000000, 0, kOiCiIo)}), ""},
        // The account's own: the same rule.
        {"the account's, only it and the system", conta, lista({}), ""},
        {"the account's, made at a disk's root (Authenticated Users may modify it)", conta,
         lista({entrada("S-1-5-11", kModificar, 0, kHerdadaOiCi)}),
         "outras contas podem alterar" + nao_entrega +
             "tire das outras contas a permissão de alterá-la (Propriedades > Segurança > Avançadas)"},
        {"the same list, Administrators'", "S-1-5-32-544", lista({entrada("S-1-5-11", kModificar, 0, kHerdadaOiCi)}),
         "outras contas podem alterar" + nao_entrega + "torne a sua conta dona de " + movido +
             " e tire das outras contas a permissão de alterá-la (Propriedades > Segurança > Avançadas)"},
        {"the account's, Users may modify what it will hold (generic rights)", conta,
         lista({entrada("S-1-5-32-545", kModificarGenerico, 0, kOiCiIo)}),
         "outras contas podem alterar o que ela guarda" + nao_entrega +
             "tire das outras contas a permissão de alterar o que ela guarda (Propriedades > Segurança > Avançadas)"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.label);
        testing::TempMachine m;
        ASSERT_TRUE(fs::create_dirs(kElev));
        EXPECT_TRUE(copia_elevada_permitida());
        mover_com_atalho(m, "C:\\Users\\Gamer\\AppData", movido);
        sim::with_state([&](json::Json& s, bool& changed) {
            s["fileSecurity"][movido] = {{"owner", c.owner}, {"dacl", c.dacl}};
            changed = true;
        });
        auto real = pasta_real_para_copia(kElev);
        if (c.erro.empty()) {
            EXPECT_EQ(real.value_or(real ? "" : real.error()), movido + "\\Local\\Zantor\\elev");
            EXPECT_TRUE(copia_elevada_permitida());
        } else {
            ASSERT_FALSE(real);
            EXPECT_EQ(real.error(), "a pasta de dados do Zantor passa por C:\\Users\\Gamer\\AppData, um atalho para " +
                                        movido + ", que " + c.erro);
            EXPECT_EQ(copia_elevada_permitida().error(), real.error());
        }
    }
}

TEST(PastaRealParaCopia, LinksThatAreNotFollowed) {
    {
        // Into a folder of another account (here the system's), below the profile.
        testing::TempMachine m;
        ASSERT_TRUE(fs::create_dirs(kElev));
        mover_com_atalho(m, "C:\\Users\\Gamer\\AppData\\Local\\Zantor", "C:\\ProgramData\\Zantor");
        EXPECT_EQ(pasta_real_para_copia(kElev).error(),
                  "a pasta de dados do Zantor passa por C:\\Users\\Gamer\\AppData\\Local\\Zantor, um atalho para "
                  "C:\\ProgramData\\Zantor, que outras contas podem alterar" + kNaoEntrega +
                      ": torne a sua conta dona de C:\\ProgramData\\Zantor e tire das outras contas a permissão de "
                      "alterá-la (Propriedades > Segurança > Avançadas)");
    }
    {
        // A disk's folder nobody gave the account (the disk's root belongs to Administrators).
        testing::TempMachine m;
        ASSERT_TRUE(fs::create_dirs(kElev));
        mover_com_atalho(m, "C:\\Users\\Gamer\\AppData", "D:\\AppData");
        EXPECT_EQ(pasta_real_para_copia(kElev).error(),
                  "a pasta de dados do Zantor passa por C:\\Users\\Gamer\\AppData, um atalho para D:\\AppData, que "
                  "outras contas podem alterar" + kNaoEntrega +
                      ": torne a sua conta dona de D:\\AppData e tire das outras contas a permissão de alterá-la "
                      "(Propriedades > Segurança > Avançadas)");
    }
    {
        // A link to a file, and one that leads nowhere.
        testing::TempMachine m;
        const std::string zantor = "C:\\Users\\Gamer\\AppData\\Local\\Zantor";
        ASSERT_TRUE(fs::create_dirs(zantor));
        ASSERT_TRUE(fs::write_file("C:\\Users\\Gamer\\arquivo", "x"));
        stdfs::create_symlink(m.host("C:\\Users\\Gamer\\arquivo"), m.host(zantor) + "/elev");
        EXPECT_EQ(pasta_real_para_copia(kElev).error(),
                  "a pasta de dados do Zantor passa por " + std::string(kElev) +
                      ", um atalho para C:\\Users\\Gamer\\arquivo, que não é uma pasta comum" + kNaoEntrega);
        stdfs::remove(m.host(kElev));
        stdfs::create_directory_symlink(m.host(zantor) + "/sumiu", m.host(zantor) + "/elev");
        EXPECT_EQ(pasta_real_para_copia(kElev).error(),
                  "a pasta de dados do Zantor passa por " + std::string(kElev) +
                      ", um atalho que não leva a uma pasta deste computador" + kNaoEntrega);
    }
}

}  // namespace
}  // namespace zt
