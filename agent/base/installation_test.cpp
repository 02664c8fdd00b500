/*
 * These tests check who may change the executable, its folders and the frame-capture program, and
 * the words a refusal gives the user. The first two hand Security values straight to the judging
 * functions, with no machine involved. The others create a TempMachine, put files, links and
 * access descriptors into its simulated state, then call instalacao_protegida, medidor_protegido
 * or copia_elevada_permitida and compare the whole Portuguese sentence. The machine has to exist
 * before a case prepares it, and preparation has to finish before the check, which reads that same
 * state.
 */
#include "agent/base/installation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "agent/base/elevated_launch.h"
#include "common/json.h"
#include "common/winpath.h"
#include "platform/fs.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace zt {
namespace {

using fs::Ace;
using fs::Security;
using L = LugarNaInstalacao;

// Windows' well-known SIDs: kBA is Administrators, kSY SYSTEM, kTI TrustedInstaller, kBU Users,
// kAU Authenticated Users and kCO CREATOR OWNER. The first three may hold any right without
// failing the judgement; a right that changes the object, held by kBU or kAU, gives Outros.
constexpr const char* kBA = "S-1-5-32-544";
constexpr const char* kSY = "S-1-5-18";
constexpr const char* kTI = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
constexpr const char* kBU = "S-1-5-32-545";
constexpr const char* kAU = "S-1-5-11";
constexpr const char* kCO = "S-1-3-0";
// An invented account SID, passed as `conta` in the tests that judge bare Security values. The
// tests on a simulated machine use sim::kDefaultUserSid instead.
constexpr const char* kEu = "S-1-5-21-1-2-3-1001";

// File access masks. kModify holds DELETE (0x10000) and the write bits, but not delete-child
// (0x40), change-the-list (0x40000) or change-the-owner (0x80000); the case of Modify on a drive's
// root rests on that difference. kRX holds no right that changes anything.
constexpr uint32_t kFull = 0x1F01FF, kModify = 0x1301BF, kRX = 0x1200A9;
// Inheritance flags: 3 joins object-inherit (1, for files) and container-inherit (2, for folders);
// 8 is inherit-only, so the entry does not apply to the object that carries it.
constexpr uint8_t kOiCi = 3, kIo = 8;

// A folder of C:\Program Files as an installer leaves it.
Security programa(std::vector<Ace> mais = {}, const char* dono = kBA) {
    // An Ace is written as type, flags, mask, SID, with type 0 an ordinary permission. The CREATOR
    // OWNER entry grants generic-all but is inherit-only, so the baseline passes; dropping kIo
    // would let it apply to the folder itself.
    Security s{dono, true, {{0, kOiCi, kFull, kSY}, {0, kOiCi, kFull, kBA}, {0, 2, kFull, kTI}, {0, kOiCi, kRX, kBU},
                            {0, kOiCi | kIo, 0x10000000, kCO}}};
    // Extra entries go after the baseline, so a case adds to what an installer leaves and takes
    // nothing away. A row's verdict therefore comes from the entry or owner it names.
    s.dacl.insert(s.dacl.end(), mais.begin(), mais.end());
    return s;
}

// Runs one table through both judging functions, so that the yes-or-no answer and the answer
// naming who cannot drift apart: `so_admin` is true in exactly the rows whose `quem` is
// SoAdministradores.
TEST(Instalacao, WhoElseCouldChangeTheObject) {
    struct Caso {
        const char* nome;
        Security s;
        L lugar;
        bool so_admin;
        QuemAltera quem;  // with kEu as the account
    };
    using Q = QuemAltera;
    // The same mask is repeated at different places because the place decides. kModify for kAU
    // fails on a folder above through DELETE, yet passes on the root, which cannot be renamed and
    // where 0x40 is what matters. 0x40 in turn fails on the root and on a folder above but passes
    // on the executable, since files have no children. Types 5 and 9 are permissions in other
    // forms and count as grants; type 1 denies and grants nothing. S-1-3-4 speaks for the owner,
    // here Administrators, so it adds nobody.
    const Caso casos[] = {
        {"pasta de Program Files", programa(), L::Pasta, true, Q::SoAdministradores},
        {"o executável nela", programa(), L::Executavel, true, Q::SoAdministradores},
        {"dono TrustedInstaller", programa({}, kTI), L::Acima, true, Q::SoAdministradores},
        {"dono SYSTEM", programa({}, kSY), L::Raiz, true, Q::SoAdministradores},
        {"dono o usuário", programa({}, kEu), L::Pasta, false, Q::SuaContaEhDona},
        {"dono outra conta", programa({}, "S-1-5-21-9-9-9-1002"), L::Pasta, false, Q::Outros},
        {"sem lista de acesso", Security{kBA, false, {}}, L::Executavel, false, Q::Outros},
        {"usuários gravam na pasta", programa({{0, kOiCi, 0x2, kBU}}), L::Pasta, false, Q::Outros},
        {"usuários criam pastas nela", programa({{0, 0, 0x4, kAU}}), L::Pasta, false, Q::Outros},
        {"usuários gravam no executável", programa({{0, 0, 0x2, kBU}}), L::Executavel, false, Q::Outros},
        {"usuários acrescentam ao executável", programa({{0, 0, 0x4, kEu}}), L::Executavel, false, Q::SuaConta},
        // Adding files to a folder above changes nothing the executable's path names.
        {"usuários gravam acima", programa({{0, kOiCi, 0x6, kBU}}), L::Acima, true, Q::SoAdministradores},
        // Modify includes DELETE: a folder above could be renamed away and another put there.
        {"Modificar acima", programa({{0, kOiCi, kModify, kAU}}), L::Acima, false, Q::Outros},
        {"Modificar na raiz", programa({{0, kOiCi, kModify, kAU}, {0, 0, 0x4, kAU}}), L::Raiz, true, Q::SoAdministradores},
        {"apagar filhos na raiz", programa({{0, 0, 0x40, kAU}}), L::Raiz, false, Q::Outros},
        {"apagar filhos acima", programa({{0, 0, 0x40, kBU}}), L::Acima, false, Q::Outros},
        {"apagar o executável", programa({{0, 0, 0x10000, kBU}}), L::Executavel, false, Q::Outros},
        {"0x40 num arquivo é executar", programa({{0, 0, 0x20 | 0x40, kBU}}), L::Executavel, true, Q::SoAdministradores},
        {"mudar a lista", programa({{0, 0, 0x40000, kEu}}), L::Raiz, false, Q::SuaConta},
        {"mudar o dono", programa({{0, 0, 0x80000, kEu}}), L::Acima, false, Q::SuaConta},
        {"genérico tudo", programa({{0, 0, 0x10000000, kBU}}), L::Executavel, false, Q::Outros},
        {"genérico gravar", programa({{0, 0, 0x40000000, kBU}}), L::Pasta, false, Q::Outros},
        {"genérico gravar acima", programa({{0, 0, 0x40000000, kBU}}), L::Acima, true, Q::SoAdministradores},
        {"Modificar herdável só para baixo", programa({{0, kOiCi | kIo, kModify, kAU}}), L::Pasta, true, Q::SoAdministradores},
        {"uma negação não concede", programa({{1, 0, kFull, kBU}}), L::Pasta, true, Q::SoAdministradores},
        {"permissão de objeto concede", programa({{5, 0, 0x2, kBU}}), L::Pasta, false, Q::Outros},
        {"permissão com condição concede", programa({{9, 0, 0x2, kBU}}), L::Pasta, false, Q::Outros},
        {"entrada de conta desconhecida", programa({{0, 0, 0x2, ""}}), L::Executavel, false, Q::Outros},
        {"Direitos do dono", programa({{0, 0, kFull, "S-1-3-4"}}), L::Pasta, true, Q::SoAdministradores},
        {"administradores podem tudo", programa({{0, 0, kFull, kBA}}), L::Executavel, true, Q::SoAdministradores},
        // Others win over the account: the sentence says the wider danger.
        {"da conta, e outros gravam", programa({{0, 0, 0x2, kBU}}, kEu), L::Pasta, false, Q::Outros},
        {"da conta, e ela grava", programa({{0, 0, kFull, kEu}}, kEu), L::Pasta, false, Q::SuaContaEhDona},
    };
    // The case name is streamed into each expectation, since a failure in a loop would otherwise
    // point at the same line for every row.
    for (const auto& c : casos) {
        EXPECT_EQ(so_administradores_alteram(c.s, c.lugar), c.so_admin) << c.nome;
        EXPECT_EQ(quem_altera(c.s, c.lugar, kEu), c.quem) << c.nome;
        // With no account told apart, the same objects pass and fail.
        EXPECT_EQ(quem_altera(c.s, c.lugar, "") == QuemAltera::SoAdministradores, c.so_admin) << c.nome;
    }
}

// A folder whose files and folders are made later (the data folder): the entries that reach only
// what it will hold count as well, for what takes them.
TEST(Instalacao, WhoElseCouldChangeAFolderOrWhatItWillHold) {
    using Q = QuemAltera;
    // Object-inherit, container-inherit and no-propagate, kept apart here because the test must
    // aim entries at files alone, at folders alone, or one level down. Combined with kIo they
    // leave the folder itself untouched.
    constexpr uint8_t kOi = 1, kCi = 2, kNp = 4;
    // Inherit-only entries keep generic bits unmapped, so a check that knew only file-specific
    // bits such as 0x2 would miss the write right here, which sits in 0x40000000.
    constexpr uint32_t kModifyGenerico = 0xE0010000;  // GENERIC_READ|WRITE|EXECUTE, DELETE
    // No place is passed: the function judges the folder as Pasta and what it will hold by the
    // inheritance flags. Mask 0x2 with kOi | kIo lets kAU write to future files, and with kCi |
    // kIo lets kBU add files to future folders, so both give Outros. 0xA0000000 is generic read
    // and execute, which changes nothing. kIo without kOi or kCi reaches neither the folder nor
    // its contents, so even kFull passes. Inherit-only Modify, which quem_altera lets pass for
    // Pasta in the test above, fails here.
    const struct {
        const char* nome;
        Security s;
        Q quem;
    } casos[] = {
        {"pasta de Program Files (CREATOR OWNER só para baixo)", programa(), Q::SoAdministradores},
        {"Usuários: Modificar, só para baixo", programa({{0, kOiCi | kIo, kModify, kBU}}), Q::Outros},
        {"o mesmo em direitos genéricos", programa({{0, kOiCi | kIo, kModifyGenerico, kAU}}), Q::Outros},
        {"só para os arquivos", programa({{0, kOi | kIo, 0x2, kAU}}), Q::Outros},
        {"só para as pastas: criar arquivos nelas", programa({{0, kCi | kIo, 0x2, kBU}}), Q::Outros},
        {"só um nível abaixo", programa({{0, kOiCi | kIo | kNp, kModify, kBU}}), Q::Outros},
        {"da conta, só para baixo", programa({{0, kOiCi | kIo, kFull, kEu}}), Q::SuaConta},
        {"ler e executar, só para baixo", programa({{0, kOiCi | kIo, 0xA0000000, kBU}}), Q::SoAdministradores},
        // 0x40 is FILE_EXECUTE's neighbour on a file: nothing it could change there.
        {"apagar filhos, só nos arquivos", programa({{0, kOi | kIo, 0x40, kBU}}), Q::SoAdministradores},
        {"uma negação, só para baixo", programa({{1, kOiCi | kIo, kFull, kBU}}), Q::SoAdministradores},
        {"herdável por nada", programa({{0, kIo, kFull, kBU}}), Q::SoAdministradores},
        {"na própria pasta", programa({{0, kOiCi, kModify, kAU}}), Q::Outros},
        {"da conta, e outros alteram o que ela guarda", programa({{0, kOiCi | kIo, kModify, kBU}}, kEu), Q::Outros},
        {"da conta, só ela", programa({{0, kOiCi, kFull, kEu}}, kEu), Q::SuaContaEhDona},
    };
    for (const auto& c : casos) EXPECT_EQ(quem_altera_pasta_e_conteudo(c.s, kEu), c.quem) << c.nome;
}

// Makes the machine's running program be `exe`: the file is written and self.exePath points to it,
// for checks such as copia_elevada_permitida that take no path. The unused machine parameter makes
// the caller have one first.
void colocar_executavel(testing::TempMachine& m, const std::string& exe) {
    (void)m;
    // `exe` needs a parent folder, because the result is dereferenced unchecked. A failed ASSERT
    // returns from this helper alone: the test goes on with exePath unchanged, and the failure is
    // still recorded.
    ASSERT_TRUE(fs::create_dirs(*winpath::parent(exe)));
    ASSERT_TRUE(fs::write_file(exe, "MZ"));
    sim::with_state([&](json::Json& s, bool& changed) {
        s["self"]["exePath"] = exe;
        changed = true;
    });
}

// Sets the whole descriptor stored under this exact path; a second call for the same path replaces
// the first and does not merge entries. Descriptors live in the state and not with the files, so
// moving a folder on the host does not move them.
void dar_seguranca(const std::string& caminho, const json::Json& descritor) {
    sim::with_state([&](json::Json& s, bool& changed) {
        s["fileSecurity"][caminho] = descritor;
        changed = true;
    });
}

// Descriptors as machine.json writes them.
json::Json so_administradores() {
    // Entries here leave out "type", and several cases below leave out "flags" too. Such an entry
    // still counts as a permission on the object itself: Users with mask 0x2 and nothing more is
    // enough to have Zantor.exe refused.
    return {{"owner", kBA},
            {"dacl", json::Json::array({{{"sid", kSY}, {"mask", kFull}, {"flags", kOiCi}},
                                        {{"sid", kBA}, {"mask", kFull}, {"flags", kOiCi}},
                                        {{"sid", kBU}, {"mask", kRX}, {"flags", kOiCi}}})}};
}
// A descriptor owned by the machine's account, which also has full control. `mais` adds entries
// for others, who outrank the account in the verdict.
json::Json da_conta(std::vector<json::Json> mais = {}) {
    json::Json dacl = json::Json::array({{{"sid", kSY}, {"mask", kFull}, {"flags", kOiCi}},
                                         {{"sid", kBA}, {"mask", kFull}, {"flags", kOiCi}},
                                         {{"sid", sim::kDefaultUserSid}, {"mask", kFull}, {"flags", kOiCi}}});
    for (auto& e : mais) dacl.push_back(std::move(e));
    return {{"owner", sim::kDefaultUserSid}, {"dacl", dacl}};
}

// Moves a folder of the machine elsewhere and leaves a link to it in its place.
void trocar_por_atalho(testing::TempMachine& m, const std::string& de, const std::string& para) {
    // The order matters: the rename needs the destination's parent to exist, and the link can be
    // made only once the rename has freed the old name. `de` must already exist on the machine.
    ASSERT_TRUE(fs::create_dirs(*winpath::parent(para)));
    std::filesystem::rename(m.host(de), m.host(para));
    std::filesystem::create_directory_symlink(m.host(para), m.host(*winpath::parent(de)) + "/" + *winpath::file_name(de));
}

const std::string kPf = "C:\\Program Files\\Zantor";
// The fixed middles of the expected sentences, each ending in a colon and a space so that the
// advice can follow. They are written out here, not taken from the code under test, so a change of
// wording there fails these tests.
const std::string kSoAdmins = ", e as funções de administrador só rodam de uma pasta que só administradores podem alterar: ";
const std::string kVerificavel = ", e as funções de administrador só rodam de uma pasta que o Zantor consegue verificar: ";
const std::string kNaoSegue = ", e as funções de administrador não seguem atalhos: ";
// The advice when the copy lies elsewhere and the installer's folder would pass. It is a function,
// so instalador_do_zantor() runs during a test and not while globals are being initialized.
std::string instalar() { return "instale o Zantor com o instalador " + instalador_do_zantor() + ", que o coloca em " + kPf + "."; }
// The advice when the fault is on the installed folder or its executable: the user is told to
// delete the folder first, so that the installer makes it again.
std::string recriar() {
    return "feche o Zantor, apague essa pasta e instale o Zantor com o instalador " + instalador_do_zantor() +
           ", que a cria de novo.";
}

// One sentence for each way a copy can be not installed: where Zantor.exe lies, what is wrong there
// in the user's terms, and what to do.
TEST(Instalacao, TheSentenceForEachCopyThatIsNotInstalled) {
    {
        // A fresh machine already holds Zantor.exe in kPf with rights that pass, so the cases
        // below need only introduce a fault. The block ends this machine before the cases create
        // theirs.
        testing::TempMachine m;
        EXPECT_TRUE(instalacao_protegida(kPf + "\\Zantor.exe"));
        EXPECT_TRUE(instalacao_protegida("\\\\?\\" + kPf + "\\Zantor.exe")) << "a verbatim path names the same file";
        EXPECT_TRUE(copia_elevada_permitida());
    }
    struct Caso {
        const char* nome;
        std::string exe;
        // Runs once the case's own machine exists. The table is built before any of those
        // machines, so the work has to be deferred in a function.
        std::function<void(testing::TempMachine&)> preparar;
        std::string frase;
    };
    // Returns the preparation instead of doing it. `exe` is captured by value because the argument
    // is often a temporary string, gone by the time the inner function runs.
    const auto arquivo = [](const std::string& exe) {
        return [exe](testing::TempMachine&) {
            ASSERT_TRUE(fs::create_dirs(*winpath::parent(winpath::without_verbatim(exe))));
            ASSERT_TRUE(fs::write_file(winpath::without_verbatim(exe), "MZ"));
        };
    };
    // For paths refused without preparing anything: network paths, a relative path, a name Windows
    // would alter, and a file that is not there.
    const auto nada = [](testing::TempMachine&) {};
    // Stops before the advice, because the same Downloads copy gets different advice depending on
    // whether C:\Program Files would pass.
    const std::string downloads = "O Zantor está em C:\\Users\\Gamer\\Downloads, uma pasta que pertence à sua conta" +
                                  kSoAdmins;
    // Each sentence says where the program lies, what is wrong and what to do, and the cases vary
    // one part at a time. The advice follows from what would work: the installer when its folder
    // passes, recreating the folder when that folder is at fault, the real path when a link leads
    // to a place that passes, and otherwise why the installer does not help.
    const Caso casos[] = {
        {"baixado", "C:\\Users\\Gamer\\Downloads\\Zantor.exe", arquivo("C:\\Users\\Gamer\\Downloads\\Zantor.exe"),
         downloads + instalar()},
        {"baixado, caminho literal", "\\\\?\\C:\\Users\\Gamer\\Downloads\\Zantor.exe",
         arquivo("C:\\Users\\Gamer\\Downloads\\Zantor.exe"), downloads + instalar()},
        {"pasta criada pelo usuário na raiz", "C:\\Jogos\\Zantor\\Zantor.exe",
         [&](testing::TempMachine& m) {
             // The account owns C:\Jogos, yet the sentence speaks of other accounts, because
             // Modify for Authenticated Users outranks ownership in the verdict.
             arquivo("C:\\Jogos\\Zantor\\Zantor.exe")(m);
             // As Windows leaves a folder an account makes in C:\: its own, Authenticated Users may modify.
             dar_seguranca("C:\\Jogos", da_conta({{{"sid", kAU}, {"mask", kModify}, {"flags", kOiCi}}}));
         },
         "O Zantor está em C:\\Jogos\\Zantor, uma pasta que outras contas podem alterar" + kSoAdmins + instalar()},
        {"segundo disco", "D:\\Jogos\\Zantor\\Zantor.exe", arquivo("D:\\Jogos\\Zantor\\Zantor.exe"),
         "O Zantor está em D:\\Jogos\\Zantor, uma pasta que outras contas podem alterar" + kSoAdmins + instalar()},
        {"na raiz do segundo disco", "D:\\Zantor.exe", arquivo("D:\\Zantor.exe"),
         "O Zantor está em D:\\, uma pasta que outras contas podem alterar" + kSoAdmins + instalar()},
        {"movido para Program Files", kPf + "\\Zantor.exe", [&](testing::TempMachine&) { dar_seguranca(kPf, da_conta()); },
         "O Zantor está em " + kPf + ", uma pasta que pertence à sua conta" + kSoAdmins + recriar()},
        {"a conta pode alterar a pasta instalada", kPf + "\\Zantor.exe",
         [&](testing::TempMachine&) {
             // Administrators stay the owner and the account gains only an entry, so the sentence
             // says the account can change the folder (SuaConta), not that the folder belongs to
             // it (SuaContaEhDona).
             json::Json d = so_administradores();
             d["dacl"].push_back({{"sid", sim::kDefaultUserSid}, {"mask", kModify}, {"flags", kOiCi}});
             dar_seguranca(kPf, d);
         },
         "O Zantor está em " + kPf + ", uma pasta que a sua conta pode alterar" + kSoAdmins + recriar()},
        {"usuários gravam no executável", kPf + "\\Zantor.exe",
         [&](testing::TempMachine&) {
             // The descriptor goes on the file alone, with 0x2 as the right to write its data. The
             // folder still passes, so the sentence has to name Zantor.exe and speak of a file.
             json::Json d = so_administradores();
             d["dacl"].push_back({{"sid", kBU}, {"mask", 0x2}});
             dar_seguranca(kPf + "\\Zantor.exe", d);
         },
         "O Zantor está em " + kPf + ", mas o arquivo Zantor.exe pode ser alterado por outras contas, e as funções de "
         "administrador só rodam de um arquivo que só administradores podem alterar: " + recriar()},
        // The folder itself is the administrators', the profile above it is not.
        {"pasta de administradores dentro do perfil", "C:\\Users\\Gamer\\Apps\\Zantor\\Zantor.exe",
         [&](testing::TempMachine& m) {
             // Protecting the innermost folder is not enough: whoever controls the profile could
             // rename a folder on the way and put another there. The sentence names both the
             // program's folder and the one above it that fails.
             arquivo("C:\\Users\\Gamer\\Apps\\Zantor\\Zantor.exe")(m);
             dar_seguranca("C:\\Users\\Gamer\\Apps\\Zantor", so_administradores());
         },
         "O Zantor está em C:\\Users\\Gamer\\Apps\\Zantor, dentro de C:\\Users\\Gamer, uma pasta que pertence à sua "
         "conta" + kSoAdmins + instalar()},
        {"a pasta é um atalho", "C:\\Jogos\\Zantor\\Zantor.exe",
         [&](testing::TempMachine& m) {
             // The file is made first because the move needs something to move. With C:\Jogos
             // given to administrators, the link is the fault left to report. It leads to
             // D:\Zantor, on a drive whose root other accounts can change, so the advice is the
             // installer and not the real path.
             arquivo("C:\\Jogos\\Zantor\\Zantor.exe")(m);
             dar_seguranca("C:\\Jogos", so_administradores());
             trocar_por_atalho(m, "C:\\Jogos\\Zantor", "D:\\Zantor");
         },
         "O Zantor está em C:\\Jogos\\Zantor, que é um atalho para D:\\Zantor" + kNaoSegue + instalar()},
        {"um atalho que não leva a lugar nenhum", "C:\\Jogos\\Zantor\\Zantor.exe",
         [&](testing::TempMachine& m) {
             // Only the parent is created, which leaves the name Zantor free for the link.
             ASSERT_TRUE(fs::create_dirs("C:\\Jogos"));
             dar_seguranca("C:\\Jogos", so_administradores());
             // The target "sumiu" is never created, so there is no destination to show and the
             // sentence ends at "que é um atalho", without "para".
             std::filesystem::create_directory_symlink(m.host("C:\\Jogos") + "/sumiu", m.host("C:\\Jogos") + "/Zantor");
         },
         "O Zantor está em C:\\Jogos\\Zantor, que é um atalho" + kNaoSegue + instalar()},
        {"a pasta instalada é um atalho para uma pasta de administradores", kPf + "\\Zantor.exe",
         [&](testing::TempMachine& m) {
             // D:\Programas belongs to administrators, so the link's destination would itself
             // pass. That turns the advice into opening the program by its real path, while the
             // link is still refused.
             ASSERT_TRUE(fs::create_dirs("D:\\Programas"));
             dar_seguranca("D:\\Programas", so_administradores());
             trocar_por_atalho(m, kPf, "D:\\Programas\\Zantor");
         },
         "O Zantor está em " + kPf + ", que é um atalho para D:\\Programas\\Zantor" + kNaoSegue +
             "abra o Zantor pelo caminho real, D:\\Programas\\Zantor\\Zantor.exe."},
        {"Program Files é um atalho", kPf + "\\Zantor.exe",
         [&](testing::TempMachine& m) { trocar_por_atalho(m, "C:\\Program Files", "D:\\Program Files"); },
         "O Zantor está em " + kPf + ", dentro de C:\\Program Files, que é um atalho para D:\\Program Files" + kNaoSegue +
             "o instalador não resolve, porque ele põe o Zantor em " + kPf + ", e a pasta C:\\Program Files é um atalho."},
        {"Program Files é um atalho para uma pasta de administradores", kPf + "\\Zantor.exe",
         [&](testing::TempMachine& m) {
             // The preceding case makes the same move without the descriptor set next. There the
             // real path would fail too and the sentence explains why the installer does not help;
             // here D:\Program Files passes and the real path is offered.
             trocar_por_atalho(m, "C:\\Program Files", "D:\\Program Files");
             dar_seguranca("D:\\Program Files", so_administradores());
         },
         "O Zantor está em " + kPf + ", dentro de C:\\Program Files, que é um atalho para D:\\Program Files" + kNaoSegue +
             "abra o Zantor pelo caminho real, D:\\Program Files\\Zantor\\Zantor.exe."},
        {"Program Files aberto a todos", "C:\\Users\\Gamer\\Downloads\\Zantor.exe",
         [&](testing::TempMachine& m) {
             // The copy in Downloads is refused as before, but Users may now modify C:\Program
             // Files, where the installer would put the program. Telling the user to install would
             // lead to another refusal, so the ending says why it does not help.
             arquivo("C:\\Users\\Gamer\\Downloads\\Zantor.exe")(m);
             json::Json d = so_administradores();
             d["dacl"].push_back({{"sid", kBU}, {"mask", kModify}, {"flags", kOiCi}});
             dar_seguranca("C:\\Program Files", d);
         },
         downloads + "o instalador não resolve, porque ele põe o Zantor em " + kPf +
             ", e a pasta C:\\Program Files pode ser alterada por outras contas."},
        {"pasta de rede", "\\\\servidor\\jogos\\Zantor.exe", nada,
         "O Zantor está em \\\\servidor\\jogos, uma pasta de rede, e as funções de administrador só rodam de um disco "
         "deste computador: " + instalar()},
        {"pasta de rede, caminho literal", "\\\\?\\UNC\\servidor\\jogos\\Zantor.exe", nada,
         "O Zantor está em \\\\servidor\\jogos, uma pasta de rede, e as funções de administrador só rodam de um disco "
         "deste computador: " + instalar()},
        {"unidade de rede", "Z:\\Jogos\\Zantor.exe",
         [&](testing::TempMachine& m) {
             std::filesystem::create_directories(m.host("Z:\\"));  // a drive the machine did not have
             arquivo("Z:\\Jogos\\Zantor.exe")(m);
             // What the server answers is its own: here, only its administrators may change the folder.
             dar_seguranca("Z:\\", so_administradores());
             // Marks Z: as remote. Its root has a descriptor that would pass on a local disk, so
             // the refusal has to come from the drive being a network one, whatever rights the
             // server reports.
             sim::with_state([](json::Json& s, bool& changed) {
                 s["volumes"].push_back({{"letter", "Z"}, {"remote", true}});
                 changed = true;
             });
         },
         "O Zantor está em Z:\\Jogos, uma pasta de rede, e as funções de administrador só rodam de um disco deste "
         "computador: " + instalar()},
        // Literally a folder "Program Files." that the plain form would read as C:\Program Files.
        {"nome que o Windows mudaria", "\\\\?\\C:\\Program Files.\\Zantor\\Zantor.exe", nada,
         "O Zantor foi aberto de \\\\?\\C:\\Program Files.\\Zantor\\Zantor.exe, um caminho que o Zantor não consegue "
         "verificar" + kVerificavel + instalar()},
        {"caminho relativo", "Zantor.exe", nada,
         "O Zantor foi aberto de Zantor.exe, um caminho que o Zantor não consegue verificar" + kVerificavel + instalar()},
        {"segurança ilegível", "C:\\Jogos\\Zantor\\Zantor.exe",
         [&](testing::TempMachine& m) {
             // The file is written before the failure is injected, which makes reading the
             // security of C:\Jogos return error 5, access denied. Rights that cannot be read are
             // a refusal, and the sentence names the folder and the error.
             arquivo("C:\\Jogos\\Zantor\\Zantor.exe")(m);
             sim::inject_failure("fs.security", 5, "C:\\Jogos");
         },
         "O Zantor está em C:\\Jogos\\Zantor, mas não consegui verificar quem pode alterar a pasta C:\\Jogos (erro 5: "
         "Acesso negado)" + kVerificavel + instalar()},
        {"executável que não existe", kPf + "\\Outro.exe", nada,
         "O Zantor está em " + kPf + ", mas não consegui verificar quem pode alterar o arquivo Outro.exe (erro 2: " +
             os_message(2).substr(0, os_message(2).size() - 1) + ")" + kVerificavel + "instale o Zantor de novo com o "
             "instalador " + instalador_do_zantor() + "."},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // One machine per case, so links, moved folders and descriptors from one row do not reach
        // the next.
        testing::TempMachine m;
        c.preparar(m);
        auto r = instalacao_protegida(c.exe);
        // An ASSERT and not an EXPECT, because the next line reads r.error(), which exists only
        // when the check refused.
        ASSERT_FALSE(r) << c.nome;
        EXPECT_EQ(r.error(), c.frase) << c.nome;
        // Injected failures are cleared by hand, so the unreadable C:\Jogos of one row is not met
        // by a later one.
        sim::clear_failures();
    }
}

// An access entry of machine.json whose members are not integers in range is an invalid
// descriptor, read as such: the check refuses with its sentence, never with a reader's exception.
TEST(Instalacao, AnAccessEntryThatDoesNotReadIsAnUnreadableDescriptor) {
    // Each entry breaks one member: 0x100000000 is one above the largest 32-bit mask, 256 one
    // above the largest 8-bit flags, and others have a fraction, a negative number, a string or
    // boolean in place of a number, or a numeric SID.
    const json::Json bad[] = {
        {{"sid", kBU}, {"mask", 1e300}},
        {{"sid", kBU}, {"mask", 2.5}},
        {{"sid", kBU}, {"mask", -1}},
        {{"sid", kBU}, {"mask", 0x100000000LL}},
        {{"sid", kBU}, {"mask", "0x1F01FF"}},
        {{"sid", kBU}, {"mask", kRX}, {"flags", 256}},
        {{"sid", kBU}, {"mask", kRX}, {"type", true}},
        {{"sid", 545}, {"mask", kRX}},
    };
    // One sentence for all the bad entries. 1338 is Windows' error for an invalid security
    // descriptor, the same kind of answer a real unreadable one would give.
    const std::string frase = "O Zantor está em C:\\Jogos\\Zantor, mas não consegui verificar quem pode alterar a pasta "
                              "C:\\Jogos (erro 1338: A estrutura do descritor de segurança é inválida)" +
                              kVerificavel + instalar();
    for (const auto& entrada : bad) {
        SCOPED_TRACE(entrada.dump());
        testing::TempMachine m;
        ASSERT_TRUE(fs::create_dirs("C:\\Jogos\\Zantor"));
        ASSERT_TRUE(fs::write_file("C:\\Jogos\\Zantor\\Zantor.exe", "MZ"));
        // Three good entries stay beside the bad one, so the test shows that a single bad entry
        // spoils the whole descriptor. Skipping it instead would leave a list that passes and let
        // C:\Jogos through.
        json::Json d = so_administradores();
        d["dacl"].push_back(entrada);
        dar_seguranca("C:\\Jogos", d);
        auto r = instalacao_protegida("C:\\Jogos\\Zantor\\Zantor.exe");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), frase);
    }
    // The same members in range read.
    testing::TempMachine m;
    ASSERT_TRUE(fs::create_dirs("C:\\Jogos\\Zantor"));
    json::Json d = so_administradores();
    // The upper limits themselves: 0xFFFFFFFF fits a 32-bit mask and 255 fits 8-bit flags.
    // Together with the refused 0x100000000 and 256, this pins both sides of the boundary.
    d["dacl"].push_back({{"sid", kBU}, {"mask", 0xFFFFFFFFLL}, {"flags", 255}, {"type", 1}});
    dar_seguranca("C:\\Jogos", d);
    // Reads the descriptor directly instead of asking for a verdict, since the point is that the
    // values arrive unchanged and not whom they let in.
    auto s = fs::security("C:\\Jogos");
    ASSERT_TRUE(s) << s.error().text();
    // Three entries from so_administradores plus the one added make four. It is an ASSERT because
    // the lines after it index entry 3.
    ASSERT_EQ(s->dacl.size(), 4u);
    EXPECT_EQ(s->dacl[3].mask, 0xFFFFFFFFu);
    EXPECT_EQ(s->dacl[3].flags, 255);
    EXPECT_EQ(s->dacl[3].type, 1);
}

// Zantor.exe opened from the Downloads folder: no elevated copy may start, and the user reads why
// (the DPC meter's test shows that none starts and no prompt is shown).
TEST(Instalacao, NoPromptForACopyOutsideAnInstall) {
    testing::TempMachine m;
    // Setting exePath matters as much as writing the file: copia_elevada_permitida takes no
    // argument and judges the program the machine says is running.
    colocar_executavel(m, "C:\\Users\\Gamer\\Downloads\\Zantor.exe");
    auto r = copia_elevada_permitida();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "O Zantor está em C:\\Users\\Gamer\\Downloads, uma pasta que pertence à sua conta" + kSoAdmins +
                             instalar());
}

// The frame-capture program an elevated copy runs, beside Zantor.exe or in its "resources" folder:
// the same rule for its file and its folder, one sentence for each way it fails.
TEST(Instalacao, TheFrameCaptureProgramUnderTheSameRule) {
    const std::string beside = kPf + "\\PresentMon.exe";
    const std::string res = kPf + "\\resources";
    const std::string em_res = res + "\\PresentMon.exe";
    {
        testing::TempMachine m;
        // The fresh machine's PresentMon.exe passes with no preparation, as Zantor.exe does. The
        // "resources" folder has to be made by whoever needs it.
        EXPECT_TRUE(medidor_protegido(beside));
        ASSERT_TRUE(fs::create_dirs(res));
        ASSERT_TRUE(fs::write_file(em_res, "MZ"));
        EXPECT_TRUE(medidor_protegido(em_res)) << "a resources folder the installer's way made is the administrators'";
    }
    // Takes the descriptor by value and returns it with an entry for Users added. Flags default to
    // 0, which makes the entry apply to that object and not be inherited.
    const auto gravavel = [](json::Json d, uint32_t mask, uint8_t flags = 0) {
        d["dacl"].push_back({{"sid", kBU}, {"mask", mask}, {"flags", flags}});
        return d;
    };
    const std::string o_programa = "O PresentMon.exe, o programa que mede os quadros, está em ";
    // Reinstalling is the advice when the file beside Zantor.exe is at fault. When the fault lies
    // with "resources", the next string also asks for that folder to be deleted, since the
    // installer puts the program beside Zantor.exe and not in there.
    const std::string reinstalar = ": instale o Zantor de novo com o instalador " + instalador_do_zantor() + ".";
    const std::string apagar_res = ": apague a pasta " + res + " e instale o Zantor de novo com o instalador " +
                                   instalador_do_zantor() + ", que o põe ao lado do Zantor.exe.";
    const std::string so_admins_pasta =
        ", e o Zantor só o roda como administrador de uma pasta que só administradores podem alterar";
    struct Caso {
        const char* nome;
        std::string programa;
        std::function<void(testing::TempMachine&)> preparar;
        std::string frase;
    };
    const Caso casos[] = {
        {"usuários gravam no arquivo", beside,
         [&](testing::TempMachine&) { dar_seguranca(beside, gravavel(so_administradores(), 0x2)); },
         o_programa + kPf + ", mas o arquivo PresentMon.exe pode ser alterado por outras contas, e o Zantor só o roda "
                            "como administrador de um arquivo que só administradores podem alterar" + reinstalar},
        {"a conta apaga o arquivo", beside,
         [&](testing::TempMachine&) {
             // 0x10000 is DELETE alone, with no right to write. It still counts as changing the
             // file, because whoever can delete it can put another in its place.
             json::Json d = so_administradores();
             d["dacl"].push_back({{"sid", sim::kDefaultUserSid}, {"mask", 0x10000}});
             dar_seguranca(beside, d);
         },
         o_programa + kPf + ", mas o arquivo PresentMon.exe pode ser alterado pela sua conta, e o Zantor só o roda "
                            "como administrador de um arquivo que só administradores podem alterar" + reinstalar},
        {"usuários põem arquivos em resources", em_res,
         [&](testing::TempMachine&) {
             ASSERT_TRUE(fs::create_dirs(res));
             ASSERT_TRUE(fs::write_file(em_res, "MZ"));
             // Users may add files to the folder, while the line after this gives the program file
             // a descriptor of its own that passes. The refusal must therefore come from the
             // folder: a library dropped there would load into an otherwise protected program.
             dar_seguranca(res, gravavel(so_administradores(), kModify, kOiCi));
             dar_seguranca(em_res, so_administradores());
         },
         o_programa + res + ", uma pasta que outras contas podem alterar" + so_admins_pasta + apagar_res},
        {"resources da conta", em_res,
         [&](testing::TempMachine&) {
             ASSERT_TRUE(fs::create_dirs(res));
             ASSERT_TRUE(fs::write_file(em_res, "MZ"));
             dar_seguranca(res, da_conta());
         },
         o_programa + res + ", uma pasta que pertence à sua conta" + so_admins_pasta + apagar_res},
        {"resources é um atalho", em_res,
         [&](testing::TempMachine& m) {
             // The destination belongs to administrators and holds the program, so the link is the
             // only thing wrong. Unlike the case of Zantor.exe behind a link, the advice is to
             // delete "resources" and reinstall, not to use the real path.
             ASSERT_TRUE(fs::create_dirs("D:\\Medidor"));
             ASSERT_TRUE(fs::write_file("D:\\Medidor\\PresentMon.exe", "MZ"));
             dar_seguranca("D:\\Medidor", so_administradores());
             // The link is made under the name "resources", which works because a fresh machine
             // has no such folder; the other cases create it themselves.
             std::filesystem::create_directory_symlink(m.host("D:\\Medidor"), m.host(kPf) + "/resources");
         },
         o_programa + res + ", que é um atalho para D:\\Medidor, e o Zantor não o roda como administrador por um atalho" +
             apagar_res},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        testing::TempMachine m;
        c.preparar(m);
        auto r = medidor_protegido(c.programa);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.frase);
        // Zantor.exe itself stays installed: only the program is refused.
        EXPECT_TRUE(copia_elevada_permitida());
    }
}

}  // namespace
}  // namespace zt
