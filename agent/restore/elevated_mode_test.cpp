#include "agent/restore/elevated_mode.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "agent/common/data_dir.h"
#include "agent/common/elevated_launch.h"
#include "agent/restore/backup.h"
#include "common/winpath.h"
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

}  // namespace
}  // namespace zt::padrao
