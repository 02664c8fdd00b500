#include "agent/restore/elevated_mode.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "agent/base/data_dir.h"
#include "agent/base/elevated_launch.h"
#include "agent/restore/backup.h"
#include "agent/restore/seal.h"
#include "common/winpath.h"
#include "platform/admin_secret.h"
#include "platform/registry.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace zt::padrao {
namespace {

using reg::Hive;

constexpr const char* kDwm = "SOFTWARE\\Microsoft\\Windows\\Dwm";

class RestoreElevatedMode : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv(sim::kAdminEnv, "1", 1);
        ASSERT_TRUE(reg::create_key(Hive::LocalMachine, kDwm));
        ASSERT_TRUE(reg::set_value(Hive::LocalMachine, kDwm, "OverlayTestMode", reg::Value::dword(5)));
    }
    void TearDown() override { ::unsetenv(sim::kAdminEnv); }

    static std::string read(const std::string& path) { return fs::read_file(path).value_or("<sem arquivo>"); }
    // The seal an apply of this copy leaves beside a backup it checked.
    static void selar(const std::string& backup) {
        auto chave = secret::admin_secret(kChaveSelo);
        ASSERT_TRUE(chave);
        ASSERT_TRUE(fs::write_file(caminho_selo(backup),
                                   selo_de(*chave, *winpath::file_name(backup), fs::read_file(backup).value())));
    }
    static bool mpo_gone() { return !reg::get_value(Hive::LocalMachine, kDwm, "OverlayTestMode"); }
    static json::Json points() { return sim::read_state()["systemRestore"]["points"]; }

    testing::TempMachine m_;
    const std::string result_ = caminho_elev_unico("padrao", "json");
};

TEST_F(RestoreElevatedMode, AppliesInsideARestorePoint) {
    EXPECT_EQ(padrao_worker_main({"aplicar", "mpo,modo-de-jogo", "rp", result_}), saida::ok);
    EXPECT_EQ(read(result_),
              R"({"ok":{"avisoPonto":null,"itens":[{"erro":null,"id":"mpo","ok":true}],"pontoRestauracao":true,)"
              R"("reiniciar":true}})");
    EXPECT_TRUE(mpo_gone());
    ASSERT_EQ(points().size(), 1u);
    EXPECT_EQ(points()[0]["description"], "Zantor - antes de voltar ao padrão");
    EXPECT_EQ(points()[0]["type"], 12);
    EXPECT_EQ(points()[0]["ended"], true);
}

TEST_F(RestoreElevatedMode, ArgumentGrammar) {
    // Fewer than three: nothing read, changed or written.
    EXPECT_EQ(padrao_worker_main({"aplicar", result_}), saida::argumentos);
    EXPECT_FALSE(fs::exists(result_));
    EXPECT_FALSE(mpo_gone());
    // Three arguments, the third "rp": it is the result path, which is no result file of ours.
    EXPECT_EQ(padrao_worker_main({"aplicar", "mpo", "rp"}), saida::sem_resultado);
    EXPECT_FALSE(mpo_gone());
    // "RP" is no restore point; the fourth is the result.
    EXPECT_EQ(padrao_worker_main({"aplicar", "mpo", "RP", result_}), saida::ok);
    EXPECT_NE(read(result_).find(R"("pontoRestauracao":null)"), std::string::npos);
    EXPECT_TRUE(points().is_null());
    // Only exact pieces count; repetitions are applied and listed twice.
    const std::string again = caminho_elev_unico("padrao", "json") + "2.json";
    EXPECT_EQ(padrao_worker_main({"aplicar", "mpo,, mpo,nada,MPO,mpo", "x", "y", again}), saida::ok);
    EXPECT_EQ(read(again), R"({"ok":{"avisoPonto":null,"itens":[{"erro":null,"id":"mpo","ok":true},)"
                           R"({"erro":null,"id":"mpo","ok":true}],"pontoRestauracao":null,"reiniciar":true}})");
}

TEST_F(RestoreElevatedMode, NoValidIdStillMakesTheRestorePoint) {
    EXPECT_EQ(padrao_worker_main({"aplicar", "nada,modo-de-jogo", "rp", result_}), saida::ok);
    EXPECT_EQ(read(result_), R"({"ok":{"avisoPonto":null,"itens":[],"pontoRestauracao":true,"reiniciar":false}})");
    EXPECT_EQ(points().size(), 1u);
}

TEST_F(RestoreElevatedMode, RestorePointFailures) {
    struct Case {
        const char* label;
        std::function<void()> setup;
        const char* ponto;
    };
    const Case cases[] = {
        {"protection off",
         [] {
             sim::with_state([](json::Json& s, bool& c) {
                 s["systemRestore"] = {{"protection", false}};
                 c = true;
             });
         },
         R"("avisoPonto":"a Proteção do Sistema está desligada neste PC",)"},
        {"no library",
         [] {
             sim::with_state([](json::Json& s, bool& c) {
                 s["systemRestore"] = {{"library", false}};
                 c = true;
             });
         },
         R"("avisoPonto":"este Windows não tem a Restauração do Sistema",)"},
        {"no function",
         [] {
             sim::with_state([](json::Json& s, bool& c) {
                 s["systemRestore"] = {{"function", false}};
                 c = true;
             });
         },
         R"("avisoPonto":"Restauração do Sistema indisponível",)"},
        {"refused", [] { sim::inject_failure("restore.begin", 5, "", 1); },
         R"x("avisoPonto":"o Windows não criou o ponto (código 5)",)x"},
        {"end fails", [] { sim::inject_failure("restore.end", 1460, "", 1); }, R"("avisoPonto":null,)"},
    };
    int n = 0;
    for (const auto& c : cases) {
        ASSERT_TRUE(reg::set_value(Hive::LocalMachine, kDwm, "OverlayTestMode", reg::Value::dword(5)));
        c.setup();
        const std::string result = result_ + std::to_string(++n) + ".json";
        EXPECT_EQ(padrao_worker_main({"aplicar", "mpo", "rp", result}), saida::ok) << c.label;
        const std::string text = read(result);
        EXPECT_NE(text.find(c.ponto), std::string::npos) << c.label << ": " << text;
        EXPECT_NE(text.find(R"("pontoRestauracao":false)"), std::string::npos) << c.label;
        EXPECT_TRUE(mpo_gone()) << c.label << ": the apply goes on";
        sim::with_state([](json::Json& s, bool& ch) {
            s.erase("systemRestore");
            ch = true;
        });
        sim::clear_failures();
    }
}

TEST_F(RestoreElevatedMode, ErrorsAndTheResultFile) {
    EXPECT_EQ(padrao_worker_main({"apagar", "mpo", result_}), saida::erro);
    EXPECT_EQ(read(result_), R"({"erro":"modo desconhecido"})");
    EXPECT_FALSE(mpo_gone());

    // The result file is created new: one that exists stays as it was.
    EXPECT_EQ(padrao_worker_main({"aplicar", "mpo", result_}), saida::sem_resultado);
    EXPECT_EQ(read(result_), R"({"erro":"modo desconhecido"})");

    // Only directly in the data folder's elev, named as the program names them.
    const std::string elev = data_subdir("elev");
    for (const std::string& bad : {winpath::join(data_subdir("padrao"), "Zantor-padrao-1.json"),
                                   winpath::join(elev, "resultado.json"), winpath::join(elev, "Zantor-padrao-1.txt"),
                                   winpath::join(elev, "sub\\Zantor-padrao-1.json"),
                                   winpath::join(elev, "..\\elev\\Zantor-padrao-1.json"), std::string("C:\\r.json")}) {
        EXPECT_EQ(padrao_worker_main({"aplicar", "mpo", bad}), saida::sem_resultado) << bad;
    }
    EXPECT_FALSE(mpo_gone());

    // A missing exchange folder: nothing can be written there.
    ASSERT_TRUE(fs::remove_tree(elev));
    EXPECT_EQ(padrao_worker_main({"aplicar", "nada", winpath::join(elev, "Zantor-padrao-2.json")}), saida::sem_resultado);
}

// A result name the file system cannot create is refused before anything changes: no restore
// point, no value, and no file of another name (a stream of "Zantor-padrao-x").
TEST_F(RestoreElevatedMode, AResultNameNoFileCanHaveIsRefusedFirst) {
    const std::string elev = data_subdir("elev");
    for (const std::string& name : {std::string("Zantor-padrao-x:y.json"), std::string("Zantor-padrao-a|b.json"),
                                    std::string("Zantor-padrao-a?.json"), std::string("Zantor-padrao-\"a\".json"),
                                    "Zantor-padrao-" + std::string(250, 'a') + ".json"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(reg::set_value(Hive::LocalMachine, kDwm, "OverlayTestMode", reg::Value::dword(5)));
        EXPECT_EQ(padrao_worker_main({"aplicar", "mpo", "rp", winpath::join(elev, name)}), saida::sem_resultado);
        EXPECT_FALSE(mpo_gone());
        EXPECT_TRUE(points().is_null());
    }
    EXPECT_TRUE(fs::list_dir(elev).value().empty());
}

TEST_F(RestoreElevatedMode, TheExchangeFolderMustNotBeALink) {
    // The user swaps the exchange folder for a link to a folder only an administrator may write.
    const std::string elev = data_subdir("elev");
    ASSERT_TRUE(fs::create_dirs("C:\\Windows\\System32\\alvo"));
    ASSERT_TRUE(fs::remove_tree(elev));
    ASSERT_EQ(::symlink(m_.host("C:\\Windows\\System32\\alvo").c_str(), m_.host(elev).c_str()), 0);
    EXPECT_EQ(padrao_worker_main({"aplicar", "nada", winpath::join(elev, "Zantor-padrao-3.json")}), saida::sem_resultado);
    EXPECT_TRUE(fs::list_dir("C:\\Windows\\System32\\alvo").value().empty());
}

TEST_F(RestoreElevatedMode, UndoFromABackup) {
    const std::string pasta = pasta_padrao();
    const std::string dwm = kDwm;
    const Backup b{9, {ItemBackup{"mpo", {Escrita{AlvoReg{false, dwm, "OverlayTestMode"}, Dword{7}}}},
                       ItemBackup{"servico-spooler", {Escrita{AlvoServico{"Spooler"}, Inicio{4, false}}}},
                       ItemBackup{"servico-spooler", {Escrita{AlvoServico{"Spooler"}, Inicio{1, false}}}},
                       ItemBackup{"modo-de-jogo",
                                  {Escrita{AlvoReg{true, "Software\\Microsoft\\GameBar", "AutoGameModeEnabled"}, Dword{0}}}}}};
    auto path = escrever_backup(pasta, b);
    ASSERT_TRUE(path);
    selar(*path);
    EXPECT_EQ(padrao_worker_main({"desfazer", *path, "ignorado", result_}), saida::ok);
    EXPECT_EQ(read(result_),
              R"({"ok":{"avisoPonto":null,"itens":[{"erro":"backup inválido para este item; nada foi alterado",)"
              R"("id":"servico-spooler","ok":false},{"erro":null,"id":"mpo","ok":true},)"
              R"({"erro":null,"id":"servico-spooler","ok":true}],"pontoRestauracao":null,"reiniciar":true}})");
    EXPECT_EQ(reg::get_value(Hive::LocalMachine, kDwm, "OverlayTestMode").value(), reg::Value::dword(7));
    EXPECT_EQ(sim::read_state()["services"]["Spooler"]["startType"], 4);
    // The user's part is the program's own.
    EXPECT_EQ(reg::read_dword(Hive::CurrentUser, "Software\\Microsoft\\GameBar", "AutoGameModeEnabled").value(), 1u);
    EXPECT_TRUE(points().is_null());
}

TEST_F(RestoreElevatedMode, UndoRefusesWhatIsNoBackupOfOurs) {
    const std::string pasta = pasta_padrao();
    ASSERT_TRUE(fs::create_dirs(pasta));
    int n = 0;
    const auto undo = [&](const std::string& backup) {
        const std::string result = result_ + std::to_string(++n) + ".json";
        EXPECT_EQ(padrao_worker_main({"desfazer", backup, result}), saida::erro) << backup;
        return read(result);
    };
    EXPECT_EQ(undo(winpath::join(pasta, "backup-1.json")).rfind(R"({"erro":"não consegui ler o backup: )", 0), 0u);
    ASSERT_TRUE(fs::write_file(winpath::join(pasta, "backup-2.json"), R"({"quando":1})"));
    EXPECT_EQ(undo(winpath::join(pasta, "backup-2.json")), R"({"erro":"missing field `itens` at line 1 column 12"})");
    ASSERT_TRUE(fs::write_file(winpath::join(pasta, "backup-3.json"), "{\"quando\":1,\"itens\":[{\"id\":\"\xff\"}]}"));
    EXPECT_NE(undo(winpath::join(pasta, "backup-3.json")).find("UTF-8"), std::string::npos);
    // Outside the backups folder, or reached through a link.
    ASSERT_TRUE(fs::write_file("C:\\Users\\Gamer\\backup-4.json", backup_texto(Backup{4, {}})));
    EXPECT_EQ(undo("C:\\Users\\Gamer\\backup-4.json"), R"({"erro":"o backup precisa estar na pasta de backups do Zantor"})");
    ASSERT_EQ(::symlink(m_.host("C:\\Users\\Gamer\\backup-4.json").c_str(),
                        m_.host(winpath::join(pasta, "backup-5.json")).c_str()),
              0);
    EXPECT_NE(undo(winpath::join(pasta, "backup-5.json")).find("não consegui ler o backup"), std::string::npos);
    EXPECT_FALSE(mpo_gone());
}

TEST_F(RestoreElevatedMode, UndoWritesBackOnlyABackupItSealed) {
    // Another program of the user plants a backup the catalogue accepts: Defender off by policy.
    const std::string pasta = pasta_padrao();
    const std::string defender = "SOFTWARE\\Policies\\Microsoft\\Windows Defender";
    const Backup plantado{99, {ItemBackup{"defender-politica",
                                          {Escrita{AlvoReg{false, defender, "DisableAntiSpyware"}, Dword{1}},
                                           Escrita{AlvoReg{false, defender + "\\Real-Time Protection",
                                                           "DisableRealtimeMonitoring"},
                                                   Dword{1}}}}}};
    auto path = escrever_backup(pasta, plantado);
    ASSERT_TRUE(path);
    const std::string selo = caminho_selo(*path);
    auto undo = [&, n = 0]() mutable {
        const std::string result = result_ + std::to_string(++n) + ".json";
        EXPECT_EQ(padrao_worker_main({"desfazer", *path, result}), saida::erro);
        return read(result);
    };
    const std::string recusado = std::string(R"({"erro":")") + std::string(kBackupSemSelo) + "\"}";
    EXPECT_EQ(undo(), recusado);  // no seal
    ASSERT_TRUE(fs::write_file(selo, std::string(64, 'a')));
    EXPECT_EQ(undo(), recusado);  // a seal made up
    // The seal of another backup, or of this one before it was edited.
    const Backup outro{98, {}};
    auto outro_path = escrever_backup(pasta, outro);
    ASSERT_TRUE(outro_path);
    selar(*outro_path);
    ASSERT_TRUE(fs::remove_file(selo));
    ASSERT_TRUE(fs::copy_file(caminho_selo(*outro_path), selo));
    EXPECT_EQ(undo(), recusado);
    EXPECT_FALSE(reg::get_value(Hive::LocalMachine, defender, "DisableAntiSpyware"));
    // Sealed under another machine's key.
    sim::with_state([](json::Json& st, bool& changed) {
        st["adminSecrets"][std::string(kChaveSelo)] = std::string(64, '1');
        changed = true;
    });
    ASSERT_TRUE(fs::remove_file(selo));
    selar(*path);
    sim::with_state([](json::Json& st, bool& changed) {
        st["adminSecrets"][std::string(kChaveSelo)] = std::string(64, '2');
        changed = true;
    });
    EXPECT_EQ(undo(), recusado);
    EXPECT_FALSE(reg::get_value(Hive::LocalMachine, defender, "DisableAntiSpyware"));
}

// Every line of a seal file is checked: a line changed reads as an edit, and only a whole seal
// made under another key names the key as new. Seals of the earlier forms still verify under
// this key; their fingerprint line, outside the seal, is never taken at its word.
TEST(RestoreSeal, EveryLineIsChecked) {
    secret::AdminSecret chave{};
    chave.fill(1);
    secret::AdminSecret outra{};
    outra.fill(2);
    const std::string nome = "backup-00000000001700000000-000.json";
    const std::string bytes = R"({"quando": 1700000000, "itens": []})";
    const std::string hex_a(64, 'a');
    const std::string hex_b(64, 'b');
    const auto linha = [](const std::string& texto, size_t n, const std::string& nova) {
        std::vector<std::string> l;
        size_t at = 0;
        for (size_t q; (q = texto.find('\n', at)) != std::string::npos; at = q + 1) l.push_back(texto.substr(at, q - at));
        l.push_back(texto.substr(at));
        l.at(n) = nova;
        std::string out;
        for (const auto& x : l) out += (out.empty() ? "" : "\n") + x;
        return out;
    };
    const std::string nosso = texto_do_selo(chave, nome, bytes);
    const std::string dela = texto_do_selo(outra, nome, bytes);
    const std::string dela_duas = dela.substr(0, dela.rfind('\n'));
    struct Caso {
        const char* label;
        std::string texto;
        Conferencia esperada;
    };
    const std::vector<Caso> casos{
        {"this key's seal", nosso, Conferencia::Confere},
        {"the seal alone, earlier form", selo_de(chave, nome, bytes), Conferencia::Confere},
        {"seal and fingerprint, earlier form", selo_de(chave, nome, bytes) + "\n" + impressao_da_chave(chave),
         Conferencia::Confere},
        {"another key's whole seal", dela, Conferencia::OutraChave},
        {"made up, any other 64-hex fingerprint", hex_a + "\n" + hex_b, Conferencia::NaoConfere},
        {"made up, three lines", hex_a + "\n" + hex_b + "\n" + hex_a, Conferencia::NaoConfere},
        {"earlier form, fingerprint changed", selo_de(chave, nome, bytes) + "\n" + hex_b, Conferencia::NaoConfere},
        {"this key's, fingerprint changed", linha(nosso, 1, hex_b), Conferencia::NaoConfere},
        {"this key's, tie changed", linha(nosso, 2, hex_b), Conferencia::NaoConfere},
        {"another key's, fingerprint changed", linha(dela, 1, hex_b), Conferencia::NaoConfere},
        {"another key's, this key's fingerprint", linha(dela, 1, impressao_da_chave(chave)), Conferencia::NaoConfere},
        {"another key's, earlier form", dela_duas, Conferencia::NaoConfere},
        {"this key's, a line feed after", nosso + "\n", Conferencia::NaoConfere},
        {"this key's, upper case", linha(nosso, 0, [&] {
             std::string u = nosso.substr(0, 64);
             for (auto& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return u;
         }()),
         Conferencia::NaoConfere},
        {"empty", "", Conferencia::NaoConfere},
    };
    for (const auto& c : casos) EXPECT_EQ(conferir_selo(chave, nome, bytes, c.texto), c.esperada) << c.label;
    // Another backup's name or bytes under this key's seal.
    EXPECT_EQ(conferir_selo(chave, "backup-1.json", bytes, nosso), Conferencia::NaoConfere);
    EXPECT_EQ(conferir_selo(chave, nome, bytes + " ", nosso), Conferencia::NaoConfere);
}

// The seal names the key that made it: a backup sealed under a key the machine no longer has is
// told apart from one that was edited.
TEST_F(RestoreElevatedMode, UndoUnderANewKeySaysSo) {
    auto b = escrever_backup(pasta_padrao(), Backup{7, {ItemBackup{"mpo", {Escrita{AlvoReg{false, kDwm, "OverlayTestMode"},
                                                                                   Dword{5}}}}}});
    ASSERT_TRUE(b);
    EXPECT_EQ(padrao_worker_main({"aplicar", "mpo", "rp", *b, result_}), saida::ok);
    EXPECT_TRUE(mpo_gone());
    sim::with_state([](json::Json& st, bool& changed) {
        st["adminSecrets"][std::string(kChaveSelo)] = std::string(64, '3');
        changed = true;
    });
    const std::string undo = result_ + "u.json";
    EXPECT_EQ(padrao_worker_main({"desfazer", *b, undo}), saida::erro);
    EXPECT_EQ(read(undo), std::string(R"({"erro":")") + std::string(kBackupChaveNova) + "\"}");
    EXPECT_TRUE(mpo_gone());
    // An edited backup under the key it was sealed with is still "mexido".
    const std::string selo = read(caminho_selo(*b));
    sim::with_state([](json::Json& st, bool& changed) {
        st["adminSecrets"].erase(std::string(kChaveSelo));
        changed = true;
    });
    ASSERT_TRUE(fs::remove_file(caminho_selo(*b)));
    auto b2 = escrever_backup(pasta_padrao(), Backup{8, {ItemBackup{"mpo", {Escrita{AlvoReg{false, kDwm, "OverlayTestMode"},
                                                                                    Ausente{}}}}}});
    ASSERT_TRUE(b2);
    const std::string aplicar2 = result_ + "a2.json";
    EXPECT_EQ(padrao_worker_main({"aplicar", "mpo", "rp", *b2, aplicar2}), saida::ok);
    ASSERT_TRUE(fs::write_file(*b2, read(*b2) + " "));
    const std::string undo2 = result_ + "u2.json";
    EXPECT_EQ(padrao_worker_main({"desfazer", *b2, undo2}), saida::erro);
    EXPECT_EQ(read(undo2), std::string(R"({"erro":")") + std::string(kBackupSemSelo) + "\"}");
    EXPECT_NE(selo, read(caminho_selo(*b2)));
}

TEST_F(RestoreElevatedMode, AnApplyChecksItsBackupAgainstWindowsAndSealsIt) {
    const std::string pasta = pasta_padrao();
    const std::string dwm = kDwm;
    const auto backup_de = [&](Valor v) {
        return Backup{7, {ItemBackup{"mpo", {Escrita{AlvoReg{false, dwm, "OverlayTestMode"}, std::move(v)}}}}};
    };
    // What Windows holds: sealed, then applied.
    auto certo = escrever_backup(pasta, backup_de(Dword{5}));
    ASSERT_TRUE(certo);
    EXPECT_EQ(padrao_worker_main({"aplicar", "mpo", "rp", *certo, result_}), saida::ok);
    EXPECT_TRUE(mpo_gone());
    EXPECT_EQ(points().size(), 1u);
    const std::string selo = read(caminho_selo(*certo));
    auto chave = secret::admin_secret(kChaveSelo);
    ASSERT_TRUE(chave);
    EXPECT_TRUE(selo_confere(*chave, *winpath::file_name(*certo), read(*certo), selo));
    // The undo of that backup writes the value back.
    const std::string desfazer = result_ + "d.json";
    EXPECT_EQ(padrao_worker_main({"desfazer", *certo, desfazer}), saida::ok);
    EXPECT_EQ(reg::get_value(Hive::LocalMachine, kDwm, "OverlayTestMode").value(), reg::Value::dword(5));

    // A backup edited between the program's write and the copy's check, one for other items, or
    // one of another data folder: nothing changes, nothing is sealed.
    struct Caso {
        const char* label;
        std::function<std::string()> backup;
        const char* erro;
    };
    const char* nao_confere = "o backup não confere com o que está no Windows agora; nada foi alterado";
    const Caso casos[] = {
        {"other value", [&] { return escrever_backup(pasta, backup_de(Dword{1})).value(); }, nao_confere},
        {"value missing", [&] { return escrever_backup(pasta, backup_de(Ausente{})).value(); }, nao_confere},
        {"other item", [&] { return escrever_backup(pasta, Backup{7, {ItemBackup{"modo-de-jogo", {}}}}).value(); },
         nao_confere},
        {"no items", [&] { return escrever_backup(pasta, Backup{7, {}}).value(); }, nao_confere},
        {"another data folder",
         [&] {
             const std::string outra = "C:\\Users\\Outro\\AppData\\Local\\Zantor\\padrao";
             return escrever_backup(outra, backup_de(Dword{5})).value();
         },
         "o backup precisa estar na pasta de backups do Zantor"},
    };
    int n = 0;
    for (const auto& c : casos) {
        const std::string b = c.backup();
        const std::string result = result_ + std::to_string(++n) + ".json";
        EXPECT_EQ(padrao_worker_main({"aplicar", "mpo", "rp", b, result}), saida::erro) << c.label;
        EXPECT_EQ(read(result), std::string(R"({"erro":")") + c.erro + "\"}") << c.label;
        EXPECT_FALSE(mpo_gone()) << c.label;
        EXPECT_FALSE(fs::exists(caminho_selo(b))) << c.label;
        (void)fs::remove_file(b);
    }
    EXPECT_EQ(points().size(), 1u);  // only the first apply's
}

TEST_F(RestoreElevatedMode, ALinkOnTheWayIsRefusedBeforeAnythingChanges) {
    // The exchange folder, or a folder above it, swapped for a link: no restore point, no value.
    const std::string elev = data_subdir("elev");
    ASSERT_TRUE(fs::create_dirs("C:\\Windows\\System32\\alvo\\elev"));
    ASSERT_TRUE(fs::remove_tree(elev));
    ASSERT_EQ(::symlink(m_.host("C:\\Windows\\System32\\alvo\\elev").c_str(), m_.host(elev).c_str()), 0);
    EXPECT_EQ(padrao_worker_main({"aplicar", "mpo", "rp", winpath::join(elev, "Zantor-padrao-4.json")}),
              saida::sem_resultado);
    EXPECT_FALSE(mpo_gone());
    EXPECT_TRUE(points().is_null());
    EXPECT_TRUE(fs::list_dir("C:\\Windows\\System32\\alvo\\elev").value().empty());

    // The data folder itself a link to a folder of the same name.
    const std::string dados = *winpath::parent(elev);
    ASSERT_TRUE(fs::remove_file(elev));
    ASSERT_TRUE(fs::create_dirs("C:\\Windows\\System32\\alvo\\Zantor\\elev"));
    ASSERT_TRUE(fs::remove_tree(dados));
    ASSERT_EQ(::symlink(m_.host("C:\\Windows\\System32\\alvo\\Zantor").c_str(), m_.host(dados).c_str()), 0);
    EXPECT_EQ(padrao_worker_main({"aplicar", "mpo", "rp", winpath::join(elev, "Zantor-padrao-5.json")}),
              saida::sem_resultado);
    EXPECT_FALSE(mpo_gone());
    EXPECT_TRUE(points().is_null());
}

TEST_F(RestoreElevatedMode, TheDataFolderIsTheStartersNotTheCopysOwn) {
    // The copy runs as the administrator who approved the prompt, with that account's profile;
    // the program hands it paths in the signed-in user's data folder.
    const std::string pasta = pasta_padrao();
    const std::string elev = pasta_elev();
    sim::with_state([](json::Json& st, bool& changed) {
        st["env"]["LOCALAPPDATA"] = "C:\\Users\\Admin\\AppData\\Local";
        changed = true;
    });
    ASSERT_EQ(winpath::parent(pasta).value(), "C:\\Users\\Gamer\\AppData\\Local\\Zantor");
    auto b = escrever_backup(pasta, Backup{7, {ItemBackup{"mpo", {Escrita{AlvoReg{false, kDwm, "OverlayTestMode"}, Dword{5}}}}}});
    ASSERT_TRUE(b);
    const std::string aplicado = winpath::join(elev, "Zantor-padrao-a.json");
    EXPECT_EQ(padrao_worker_main({"aplicar", "mpo", "rp", *b, aplicado}), saida::ok);
    EXPECT_TRUE(mpo_gone());
    const std::string desfeito = winpath::join(elev, "Zantor-padrao-desfazer-b.json");
    EXPECT_EQ(padrao_worker_main({"desfazer", *b, desfeito}), saida::ok);
    EXPECT_EQ(read(desfeito), R"({"ok":{"avisoPonto":null,"itens":[{"erro":null,"id":"mpo","ok":true}],)"
                              R"("pontoRestauracao":null,"reiniciar":true}})");
    EXPECT_FALSE(mpo_gone());
    // Any folder of that shape does, and the older name too; a folder of another name does not.
    for (const char* dados : {"D:\\Dados\\Zantor", "C:\\Users\\Gamer\\AppData\\Local\\Pravik"}) {
        ASSERT_TRUE(fs::create_dirs(winpath::join(dados, "elev")));
        EXPECT_EQ(padrao_worker_main({"aplicar", "nada", winpath::join(dados, "elev\\Zantor-padrao-c.json")}), saida::ok)
            << dados;
    }
    ASSERT_TRUE(fs::create_dirs("C:\\Users\\Gamer\\AppData\\Local\\Outro\\elev"));
    EXPECT_EQ(padrao_worker_main({"aplicar", "nada", "C:\\Users\\Gamer\\AppData\\Local\\Outro\\elev\\Zantor-padrao-c.json"}),
              saida::sem_resultado);
    EXPECT_EQ(padrao_worker_main({"aplicar", "nada", "\\\\servidor\\share\\Zantor\\elev\\Zantor-padrao-c.json"}),
              saida::sem_resultado);
}

}  // namespace
}  // namespace zt::padrao
