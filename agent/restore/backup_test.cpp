/*
 * Pins down the backup documents a restore keeps: their exact JSON text, what the reader accepts
 * and refuses, how file names are built, and which file in the folder is the one in force. The
 * first tests work on strings alone; those on the fixture run against a temporary simulated
 * machine, so files, folder listings and injected failures all belong to that machine. Within the
 * folder, order comes from the names: the writer picks a name after the ones already there, and
 * the reader takes the greatest name that reads.
 */
#include "agent/restore/backup.h"

#include <functional>

#include <gtest/gtest.h>

#include "agent/base/data_dir.h"
#include "common/winpath.h"
#include "platform/simulated/machine.h"
#include "tests/support/small_stack.h"
#include "tests/support/temp_machine.h"

namespace zt::padrao {
namespace {

// Covers both target kinds, both values of the hkcu flag and each value kind these tests use, with
// the shapes most easily lost in a round trip: an empty multi list, a string with quotes and a
// non-ASCII letter, an absent value, and an item with no writes at all.
Backup exemplo() {
    return Backup{
        1700000000,
        {ItemBackup{"prioridade",
                    {Escrita{AlvoReg{false, "SYSTEM\\CurrentControlSet\\Control\\PriorityControl", "Win32PrioritySeparation"},
                             Dword{26}}}},
         ItemBackup{"servico-wsearch", {Escrita{AlvoServico{"WSearch"}, Inicio{4, false}}}},
         ItemBackup{"paginacao", {Escrita{AlvoReg{false, "K", "PagingFiles"}, Multi{{}}}}},
         ItemBackup{"mmcss-jogos", {Escrita{AlvoReg{true, "K", "N"}, Sz{"Alta \"x\" é"}}, Escrita{AlvoReg{false, "K", "M"}, Ausente{}}}},
         ItemBackup{"vazio", {}}}};
}

// The whole text is compared, so key order, the two-space indent, an empty list written as [] on
// one line and the lack of a final newline are all part of the format. The expected text is a raw
// string: its A\\B is the JSON escape of a key holding a single backslash.
TEST(RestoreBackup, DocumentLayout) {
    const Backup b{7, {ItemBackup{"mpo", {Escrita{AlvoReg{false, "A\\B", "OverlayTestMode"}, Dword{5}}}}, ItemBackup{"x", {}}}};
    EXPECT_EQ(backup_texto(b), R"({
  "quando": 7,
  "itens": [
    {
      "id": "mpo",
      "antes": [
        {
          "alvo": {
            "t": "reg",
            "hkcu": false,
            "chave": "A\\B",
            "nome": "OverlayTestMode"
          },
          "valor": {
            "t": "dword",
            "v": 5
          }
        }
      ]
    },
    {
      "id": "x",
      "antes": []
    }
  ]
})");
    // The compact forms pin the tag words in "t" and the key order for kinds the document above
    // does not hold.
    EXPECT_EQ(valor_json(Inicio{2, true}).dump(), R"({"t":"inicio","v":2,"atrasado":true})");
    EXPECT_EQ(valor_json(Ausente{}).dump(), R"({"t":"ausente"})");
    EXPECT_EQ(alvo_json(AlvoServico{"WSearch"}).dump(), R"({"t":"servico","nome":"WSearch"})");
    // Reading back what was written must give an equal Backup, which is stronger than comparing
    // texts: a field lost in both directions would still print the same.
    auto back = backup_ler_texto(backup_texto(exemplo()));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, exemplo());
}

TEST(RestoreBackup, StrictReader) {
    // ALVO and VALOR are placeholders that doc fills in on a copy. The search is case-sensitive,
    // so the lower-case key names in the template are not hit.
    const std::string item = R"({"id":"a","antes":[{"alvo":ALVO,"valor":VALOR}]})";
    // quando is passed as text, not as a number, so that spellings such as 1.0 and 1e3 reach the
    // reader unchanged.
    const auto doc = [&](std::string alvo, std::string valor, std::string quando = "1") {
        std::string i = item;
        i.replace(i.find("ALVO"), 4, alvo);
        i.replace(i.find("VALOR"), 5, valor);
        return R"({"quando":)" + quando + R"(,"itens":[)" + i + "]}";
    };
    const std::string reg = R"({"t":"reg","hkcu":false,"chave":"K","nome":"N"})";
    struct Case {
        const char* label;
        std::string text;
        bool ok;
    };
    // Unknown keys and any key order are accepted, while a repeated key, a missing one, a null or
    // a wrong type is refused. Limits are tested on both sides: 4294967295 is the greatest 32-bit
    // value and reads, 4294967296 does not. 1.0 is refused although its value is whole, because
    // the spelling counts.
    const Case cases[] = {
        {"plain", doc(reg, R"({"t":"dword","v":4294967295})"), true},
        {"tag anywhere, unknown keys", doc(R"({"x":[1,{}],"nome":"N","chave":"K","t":"reg","hkcu":true})",
                                           R"({"v":1,"t":"ausente","w":null})"), true},
        {"extra keys at every level", R"({"z":1,"quando":0,"itens":[{"id":"a","q":2,"antes":[]}]})", true},
        {"empty lists", R"({"quando":0,"itens":[]})", true},
        {"white space around", " \t\r\n" + doc(reg, R"({"t":"ausente"})") + "\n ", true},
        {"dword too large", doc(reg, R"({"t":"dword","v":4294967296})"), false},
        {"negative quando", doc(reg, R"({"t":"ausente"})", "-1"), false},
        {"fractional quando", doc(reg, R"({"t":"ausente"})", "1.0"), false},
        {"exponent quando", doc(reg, R"({"t":"ausente"})", "1e3"), false},
        {"tag in capitals", doc(reg, R"({"t":"DWORD","v":1})"), false},
        {"inicio without atrasado", doc(R"({"t":"servico","nome":"S"})", R"({"t":"inicio","v":2})"), false},
        {"missing tag", doc(reg, R"({"v":1})"), false},
        {"missing chave", doc(R"({"t":"reg","hkcu":false,"nome":"N"})", R"({"t":"ausente"})"), false},
        {"repeated key", doc(R"({"t":"reg","hkcu":false,"chave":"K","chave":"K","nome":"N"})", R"({"t":"ausente"})"),
         false},
        {"null hkcu", doc(R"({"t":"reg","hkcu":null,"chave":"K","nome":"N"})", R"({"t":"ausente"})"), false},
        {"multi of numbers", doc(reg, R"({"t":"multi","v":[1]})"), false},
        {"null itens", R"({"quando":0,"itens":null})", false},
        {"byte-order mark", "\xEF\xBB\xBF" + doc(reg, R"({"t":"ausente"})"), false},
        {"text after", doc(reg, R"({"t":"ausente"})") + " x", false},
        {"array form", R"([0,[]])", false},
        {"cut short", doc(reg, R"({"t":"ausente"})").substr(0, 40), false},
    };
    // The reader's own message is added only when a document that should fail or pass did the
    // opposite by failing, since there is no error to read after a success.
    for (const auto& c : cases) {
        auto r = backup_ler_texto(c.text);
        EXPECT_EQ(r.ok(), c.ok) << c.label << ": " << (r ? std::string() : r.error());
    }
    auto bad = backup_ler_texto(R"({"quando":1,
"itens":[{"id":"a"}]})");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "missing field `antes` at line 2 column 19");
}

// The nested text is balanced, 100000 brackets each way, and must come back as an error instead of
// using up the stack. The wide one has 20000 small items at shallow depth and must read in full,
// so sheer length is no reason to refuse.
TEST(RestoreBackup, HostileSizeAndNestingOnASmallStack) {
    std::string deep = R"({"quando":1,"itens":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    std::string wide = R"({"quando":1,"itens":[)";
    for (int i = 0; i < 20000; ++i) wide += std::string(i ? "," : "") + R"({"id":"a","antes":[]})";
    wide += "]}";
    testing::run_on_small_stack([&] {
        EXPECT_FALSE(backup_ler_texto(deep));
        auto b = backup_ler_texto(wide);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->itens.size(), 20000u);
    });
}

// The prefix and the extension are compared with their case, and nothing is required between them,
// so "backup-.json" counts.
TEST(RestoreBackup, BackupNames) {
    const std::pair<const char*, bool> cases[] = {
        {"backup-1.json", true},         {"backup-.json", true},     {"Backup-1.json", false},
        {"backup-1.JSON", false},        {"backup1.json", false},    {"backup-1.desfeito", false},
        {"backup-1.json.tmp", false},    {"backup-.jso", false},
    };
    for (const auto& [name, ok] : cases) EXPECT_EQ(nome_de_backup(name), ok) << name;
    // One entry lacks the prefix and one has a byte that is not valid UTF-8; both are dropped. The
    // entry with its first flag set is kept.
    const std::vector<fs::DirEntry> listing = {{"backup-2.json", false, false}, {"b.json", false, false},
                                               {"backup-\xff.json", false, false}, {"backup-1.json", true, false}};
    EXPECT_EQ(achar_backups(listing), (std::vector<std::string>{"backup-2.json", "backup-1.json"}));
    // The second is padded to 20 digits and the sequence number to 3, so that comparing names as
    // text gives the same order as comparing the numbers. Twenty digits hold the greatest 64-bit
    // value.
    EXPECT_EQ(nome_backup(1700000000, 3), "backup-00000000001700000000-003.json");
    EXPECT_EQ(nome_backup(0, 0), "backup-00000000000000000000-000.json");
}

// Gives each test its own machine and the default backup folder's path, without creating the
// folder, so a test can also begin with none.
class RestoreBackupFiles : public ::testing::Test {
protected:
    // The folder is made on each call because a test may not have one yet. A failed ASSERT here
    // leaves only this helper, not the test that called it.
    void put(const std::string& name, const std::string& text) {
        ASSERT_TRUE(fs::create_dirs(pasta_));
        ASSERT_TRUE(fs::write_file(winpath::join(pasta_, name), text));
    }
    std::string doc(uint64_t quando, const std::string& id) {
        return backup_texto(Backup{quando, {ItemBackup{id, {}}}});
    }

    // Declared before pasta_ on purpose: members are built in this order, so the simulated machine
    // is in place when pasta_padrao() is asked for the path.
    testing::TempMachine m_;
    const std::string pasta_ = pasta_padrao();
};

// Names are compared as text, not as numbers: "backup-999.json" beats "backup-1000.json" because 9
// sorts after 1. The .desfeito file is not a candidate. Before anything is written, the state has
// a null date and an empty list.
TEST_F(RestoreBackupFiles, TheGreatestNameIsInForce) {
    EXPECT_FALSE(ler_backup());
    EXPECT_EQ(padrao_estado_json(ler_backup()), R"({"backupDe":null,"itens":[]})");
    put("backup-999.json", doc(999, "a"));
    put("backup-1000.json", doc(1000, "b"));
    put("backup-2.desfeito", doc(2, "c"));
    auto b = ler_backup();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->caminho, winpath::join(pasta_, "backup-999.json"));
    EXPECT_EQ(b->backup.quando, 999u);

}

// A newest name that cannot be a backup the program wrote (backups are only named once whole)
// goes aside as a refused one does, and the newest backup that reads is in force.
TEST_F(RestoreBackupFiles, ANewestFileThatDoesNotReadGoesAside) {
    // Planting is a function rather than a text because the last case makes a folder under the
    // backup's name.
    struct Caso {
        const char* label;
        std::function<void(const std::string&)> plantar;
    };
    // The text is captured by value, since the returned function runs long after this call's
    // parameter is gone.
    const auto escrever = [this](std::string texto) {
        return [this, texto](const std::string& nome) { put(nome, texto); };
    };
    const std::vector<Caso> casos{
        {"cut short", escrever(doc(9990, "d").substr(0, 20))},
        {"not JSON", escrever("isto não é JSON")},
        {"not UTF-8", escrever("{\"quando\": 5, \"itens\": [{\"id\": \"\xff\", \"antes\": []}]}")},
        {"a byte-order mark", escrever("\xEF\xBB\xBF" + doc(9990, "d"))},
        {"a breach of the reading rules", escrever(R"({"quando": -1, "itens": []})")},
        {"empty", escrever("")},
        {"too large", escrever(std::string(kMaxBackupBytes + 1, ' '))},
        {"a folder", [this](const std::string& nome) { ASSERT_TRUE(fs::create_dirs(winpath::join(pasta_, nome))); }},
    };
    put("backup-999.json", doc(999, "a"));
    for (const auto& c : casos) {
        SCOPED_TRACE(c.label);
        // Sorts after "backup-999.json": the two agree up to 999, then 0 comes after the dot in
        // ASCII. The unreadable file is therefore tried first.
        const std::string nome = "backup-9990.json";
        c.plantar(nome);
        std::vector<std::string> postas;
        auto b = ler_backup(&postas);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->backup.quando, 999u);
        EXPECT_EQ(postas, std::vector<std::string>{winpath::join(pasta_, nome)});
        EXPECT_FALSE(fs::exists(winpath::join(pasta_, nome)));
        const std::string posta = winpath::join(pasta_, "backup-9990.recusado");
        EXPECT_TRUE(fs::exists(posta));
        // A second read, now with the bad file out of the way, must find the same older backup.
        EXPECT_EQ(padrao_estado_json(ler_backup()), R"({"backupDe":999,"itens":["a"]})");
        // The refused entry is removed so that the next case can take the same .recusado name.
        // Folders and files need different calls.
        if (fs::is_dir(posta)) ASSERT_TRUE(fs::remove_dir(posta));
        else ASSERT_TRUE(fs::remove_file(posta));
    }
    // Two of them, and nothing that reads: both aside, none in force.
    ASSERT_TRUE(fs::remove_file(winpath::join(pasta_, "backup-999.json")));
    put("backup-1.json", "{");
    put("backup-2.json", "}");
    std::vector<std::string> postas;
    EXPECT_FALSE(ler_backup(&postas));
    EXPECT_EQ(postas.size(), 2u);
    EXPECT_EQ(padrao_estado_json(ler_backup()), R"({"backupDe":null,"itens":[]})");
}

// A read that may pass (a file another program holds open) sets nothing aside and shows nothing
// older in its place.
TEST_F(RestoreBackupFiles, AReadThatMayPassSetsNothingAside) {
    put("backup-1.json", doc(1, "a"));
    put("backup-2.json", doc(2, "b"));
    // The failure hits only the newest file; backup-1.json would still read. Returning that one
    // would present an older state as current, so the result has to be empty.
    sim::inject_failure("fs.read", 32, "backup-2.json");
    std::vector<std::string> postas;
    EXPECT_FALSE(ler_backup(&postas));
    EXPECT_TRUE(postas.empty());
    sim::clear_failures();
    // With the failure gone the newest backup reads again, which shows it kept its name.
    EXPECT_EQ(ler_backup()->backup.quando, 2u);
}

// Follows one folder through several writes with the same second: the sequence goes 000, 001, then
// 002 after 001 is undone. The first backup lists the same id twice, and its file must still hold
// exactly the text first written.
TEST_F(RestoreBackupFiles, WritesNeverReplaceAnEarlierBackup) {
    const Backup primeiro{1700000000, {ItemBackup{"mpo", {}}, ItemBackup{"mpo", {}}}};
    auto a = escrever_backup(pasta_, primeiro);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(*a, winpath::join(pasta_, "backup-00000000001700000000-000.json"));
    // Another apply in the same second gets the next number, and is the one in force.
    const Backup segundo{1700000000, {ItemBackup{"prioridade", {}}}};
    auto b = escrever_backup(pasta_, segundo);
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(*b, winpath::join(pasta_, "backup-00000000001700000000-001.json"));
    ASSERT_TRUE(ler_backup());
    EXPECT_EQ(ler_backup()->backup, segundo);
    EXPECT_EQ(fs::read_file(*a).value(), backup_texto(primeiro));
    // An undone one keeps its number taken.
    ASSERT_TRUE(fs::rename(*b, caminho_desfeito(*b)));
    EXPECT_EQ(caminho_desfeito(*b), winpath::join(pasta_, "backup-00000000001700000000-001.desfeito"));
    // Renaming the newest to .desfeito takes it out of force, so the one before it takes over.
    EXPECT_EQ(ler_backup()->backup, primeiro);
    auto c = escrever_backup(pasta_, segundo);
    ASSERT_TRUE(c);
    EXPECT_EQ(*c, winpath::join(pasta_, "backup-00000000001700000000-002.json"));
    // A later second sorts after, and so does an earlier backup's name by whole seconds.
    auto d = escrever_backup(pasta_, Backup{1700000001, {ItemBackup{"mpo", {}}}});
    ASSERT_TRUE(d);
    EXPECT_EQ(ler_backup()->caminho, *d);
    EXPECT_EQ(padrao_estado_json(ler_backup()), R"({"backupDe":1700000001,"itens":["mpo"]})");
}

// The name comes after every name the folder holds, whatever the clock says: undone, refused and
// sealed ones count, names the program does not give do not.
TEST_F(RestoreBackupFiles, ANameNeverComesBeforeAnEarlierOne) {
    const Backup b{1700000000, {ItemBackup{"mpo", {}}}};
    struct Caso {
        const char* label;
        std::vector<std::string> there;
        std::string name;  // the one written
    };
    // The backup's own second is 1700000000 in all cases, yet a folder that already holds
    // 1800000000-000 yields 1800000000-001. After sequence 999 the second moves on by one and the
    // sequence restarts at 000. In the last case twenty nines do not fit in 64 bits, and the
    // others have the wrong digit count or a letter, so none of them pushes the name forward.
    const std::vector<Caso> casos{
        {"none", {}, "backup-00000000001700000000-000.json"},
        {"an older one", {"backup-00000000001600000000-004.json"}, "backup-00000000001700000000-000.json"},
        {"a later clock's, undone", {"backup-00000000001800000000-000.desfeito"}, "backup-00000000001800000000-001.json"},
        {"a later clock's, refused and sealed",
         {"backup-00000000001800000000-002.recusado", "backup-00000000001800000000-005.selo"},
         "backup-00000000001800000000-006.json"},
        {"the last of its number", {"backup-00000000001800000000-999.json"}, "backup-00000000001800000001-000.json"},
        {"names the program does not give",
         {"backup-99999999999999999999-000.json", "backup-1800000000.json", "backup-0000000000180000000x-000.json",
          "backup-00000000001800000000-00.json"},
         "backup-00000000001700000000-000.json"},
    };
    const auto vazia = [this] {
        if (fs::exists(pasta_)) ASSERT_TRUE(fs::remove_tree(pasta_));
        ASSERT_TRUE(fs::create_dirs(pasta_));
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.label);
        vazia();
        // The content is no backup at all; only the names decide the next one.
        for (const auto& n : c.there) put(n, "x");
        auto w = escrever_backup(pasta_, b);
        ASSERT_TRUE(w) << w.error();
        EXPECT_EQ(*w, winpath::join(pasta_, c.name));
    }
    // Past the last name there is none.
    vazia();
    // The greatest 64-bit second with the greatest sequence number leaves nothing to move on to,
    // so the write must fail instead of wrapping round to a low name.
    put("backup-18446744073709551615-999.selo", "x");
    auto w = escrever_backup(pasta_, b);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), "não há mais nomes livres para cópias de segurança nesta pasta");
}

// The flush fails after the folder exists, so the listing must succeed and be empty: neither the
// final name nor a partly written file may stay. The message has to carry the error code.
TEST_F(RestoreBackupFiles, AFailedWriteLeavesNothing) {
    sim::inject_failure("fs.flush", 112, "padrao");
    auto r = escrever_backup(pasta_, Backup{5, {}});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("112"), std::string::npos) << r.error();
    auto left = fs::list_dir(pasta_);
    ASSERT_TRUE(left);
    EXPECT_TRUE(left->empty());
    // The folder itself cannot be made.
    sim::clear_failures();
    // The target is a subfolder because the earlier attempt already made the main one; only a
    // folder still to be created reaches this failure.
    sim::inject_failure("fs.create_dirs", 5, "padrao");
    ASSERT_FALSE(escrever_backup(winpath::join(pasta_, "sub"), Backup{5, {}}));
}

// The list is neither sorted nor stripped of duplicates.
TEST_F(RestoreBackupFiles, StateListsIdsInFileOrderWithRepetitions) {
    put("backup-5.json", backup_texto(Backup{5, {ItemBackup{"mpo", {}}, ItemBackup{"x", {}}, ItemBackup{"mpo", {}}}}));
    EXPECT_EQ(padrao_estado_json(ler_backup()), R"({"backupDe":5,"itens":["mpo","x","mpo"]})");
}

}  // namespace
}  // namespace zt::padrao
