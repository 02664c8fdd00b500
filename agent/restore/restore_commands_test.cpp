#include "agent/restore/restore_commands.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent/restore/backup.h"
#include "agent/restore/elevated_mode.h"
#include "agent/restore/report.h"
#include "agent/restore/seal.h"
#include "common/winpath.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace zt::padrao {
namespace {

using reg::Hive;

constexpr const char* kCommandsDwm = "SOFTWARE\\Microsoft\\Windows\\Dwm";
constexpr const char* kGameBar = "Software\\Microsoft\\GameBar";

// The elevated copy as a test sees it: what it was asked, and what it answers.
struct Copia {
    std::vector<std::vector<std::string>> pedidos;
    std::optional<FalhaElevada> falha;
    std::optional<RelatorioPadrao> relatorio;  // none: run the mode in this process as administrator

    ExecutorElevado executor() {
        return [this](const std::vector<std::string>& modo, const std::string& resultado) -> Elevado {
            pedidos.push_back(modo);
            if (falha) return err(*falha);
            if (relatorio) return *relatorio;
            ::setenv(sim::kAdminEnv, "1", 1);
            std::vector<std::string> args = modo;
            args.push_back(resultado);
            padrao_worker_main(args);
            ::unsetenv(sim::kAdminEnv);
            auto r = resultado_ler(fs::read_file(resultado).value_or(""));
            (void)fs::remove_file(resultado);
            using T = FalhaElevada::Tipo;
            if (!r) return err(FalhaElevada{r.error().erro_da_copia ? T::ErroDaCopia : T::Incerta, r.error().texto});
            return *r;
        };
    }
};

class RestoreCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(reg::create_key(Hive::LocalMachine, kCommandsDwm));
        ASSERT_TRUE(reg::set_value(Hive::LocalMachine, kCommandsDwm, "OverlayTestMode", reg::Value::dword(5)));
        ASSERT_TRUE(reg::set_value(Hive::CurrentUser, kGameBar, "AutoGameModeEnabled", reg::Value::dword(0)));
    }
    static std::vector<std::string> files() {
        auto l = fs::list_dir(pasta_padrao());
        std::vector<std::string> out;
        if (l)
            for (const auto& e : *l) out.push_back(e.name);
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::optional<uint32_t> mpo() {
        auto v = reg::read_dword(Hive::LocalMachine, kCommandsDwm, "OverlayTestMode");
        return v ? std::optional<uint32_t>(*v) : std::nullopt;
    }
    static uint32_t game_mode() { return reg::read_dword(Hive::CurrentUser, kGameBar, "AutoGameModeEnabled").value(); }

    testing::TempMachine m_;
    clk::FakeClock clock_;
    clk::ScopedClock scoped_{clock_};
    Copia copia_;
};

TEST_F(RestoreCommands, NothingKnownIsNothingMarked) {
    for (const auto& ids : std::vector<std::vector<std::string>>{{}, {"Prioridade", "nada"}}) {
        auto r = padrao_aplicar_executar(ids, copia_.executor());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "nenhum item marcado");
    }
    EXPECT_FALSE(fs::exists(pasta_padrao()));
    EXPECT_TRUE(copia_.pedidos.empty());
    EXPECT_EQ(padrao_aplicar_executar(std::vector<std::string>(65, "mpo"), copia_.executor()).error(),
              "itens demais: no máximo 64 por vez; nada foi alterado");
}

TEST_F(RestoreCommands, AUserPartItemNeedsNoElevation) {
    auto r = padrao_aplicar_executar({"modo-de-jogo"}, copia_.executor());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(relatorio_resposta(*r),
              R"({"itens":[{"id":"modo-de-jogo","ok":true,"erro":null}],"pontoRestauracao":null,"avisoPonto":null,)"
              R"("reiniciar":false})");
    EXPECT_TRUE(copia_.pedidos.empty());
    EXPECT_EQ(game_mode(), 1u);
    // The undo takes it back the same way.
    auto u = padrao_desfazer_executar(copia_.executor());
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(*u, (RelatorioPadrao{{{"modo-de-jogo", true, std::nullopt}}, std::nullopt, std::nullopt, false}));
    EXPECT_EQ(game_mode(), 0u);
    EXPECT_TRUE(copia_.pedidos.empty());
    EXPECT_EQ(files(), std::vector<std::string>{"backup-00000000001700000000-000.desfeito"});
}

TEST_F(RestoreCommands, ApplyThenUndoBothParts) {
    auto r = padrao_aplicar_executar({"mpo", "desconhecido", "modo-de-jogo", "mpo"}, copia_.executor());
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(copia_.pedidos.size(), 1u);
    // The copy is handed the backup, which it checks against Windows and seals before it writes.
    const std::string escrito = winpath::join(pasta_padrao(), "backup-00000000001700000000-000.json");
    EXPECT_EQ(copia_.pedidos[0], (std::vector<std::string>{"aplicar", "mpo,modo-de-jogo,mpo", "rp", escrito}));
    EXPECT_TRUE(fs::exists(caminho_selo(escrito)));
    EXPECT_EQ(relatorio_resposta(*r),
              R"({"itens":[{"id":"mpo","ok":true,"erro":null},{"id":"mpo","ok":true,"erro":null},)"
              R"({"id":"modo-de-jogo","ok":true,"erro":null}],"pontoRestauracao":true,"avisoPonto":null,"reiniciar":true})");
    EXPECT_FALSE(mpo());
    EXPECT_EQ(game_mode(), 1u);
    auto b = ler_backup();
    ASSERT_TRUE(b);
    EXPECT_EQ(padrao_estado_json(b), R"({"backupDe":1700000000,"itens":["mpo","modo-de-jogo","mpo"]})");
    EXPECT_EQ(b->backup.itens[0].antes[0].valor, Valor{Dword{5}});

    auto u = padrao_desfazer_executar(copia_.executor());
    ASSERT_TRUE(u) << u.error();
    ASSERT_EQ(copia_.pedidos.size(), 2u);
    EXPECT_EQ(copia_.pedidos[1], (std::vector<std::string>{"desfazer", b->caminho}));
    EXPECT_EQ(mpo(), 5u);
    EXPECT_EQ(game_mode(), 0u);
    EXPECT_FALSE(ler_backup());
    EXPECT_EQ(padrao_desfazer_executar(copia_.executor()).error(), "não há o que desfazer");
}

TEST_F(RestoreCommands, AMissingServiceStopsTheApplyBeforeTheBackup) {
    auto r = padrao_aplicar_executar({"mpo", "servico-sysmain"}, copia_.executor());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "não consegui fazer o backup (servico-sysmain: serviço SysMain não encontrado); nada foi alterado");
    EXPECT_TRUE(files().empty());
    EXPECT_EQ(mpo(), 5u);
}

TEST_F(RestoreCommands, ABackupThatCannotBeWrittenChangesNothing) {
    sim::inject_failure("fs.create", 5, "padrao");
    auto r = padrao_aplicar_executar({"mpo", "modo-de-jogo"}, copia_.executor());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("backup: ", 0), 0u) << r.error();
    EXPECT_NE(r.error().find("; nada foi alterado"), std::string::npos);
    EXPECT_TRUE(copia_.pedidos.empty());
    EXPECT_EQ(game_mode(), 0u);
}

TEST_F(RestoreCommands, WhatBecomesOfTheBackupWhenTheCopyFails) {
    // An earlier apply's backup in force.
    ASSERT_TRUE(padrao_aplicar_executar({"modo-de-jogo"}, copia_.executor()));
    ASSERT_TRUE(reg::set_value(Hive::CurrentUser, kGameBar, "AutoGameModeEnabled", reg::Value::dword(0)));
    const auto antes = files();
    struct Case {
        FalhaElevada falha;
        bool backup_kept;
    };
    using T = FalhaElevada::Tipo;
    const Case cases[] = {
        {{T::NaoIniciou, std::string(kSemPermissao)}, false},
        {{T::ErroDaCopia, "modo desconhecido"}, false},
        {{T::Incerta, std::string(kSemTempo)}, true},
        {{T::Incerta, std::string(kSemResultado)}, true},
    };
    for (const auto& c : cases) {
        clock_.advance(std::chrono::seconds(1));
        copia_.falha = c.falha;
        auto r = padrao_aplicar_executar({"mpo", "modo-de-jogo"}, copia_.executor());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.falha.texto);
        EXPECT_EQ(game_mode(), 0u) << c.falha.texto << ": the user part waits for the machine part";
        EXPECT_EQ(files().size(), antes.size() + (c.backup_kept ? 1 : 0)) << c.falha.texto;
        if (c.backup_kept) {
            // It stays in force: the copy may still write what it holds the old values of.
            EXPECT_EQ(ler_backup()->backup.itens.size(), 2u);
            ASSERT_TRUE(fs::remove_file(ler_backup()->caminho));
        }
        EXPECT_EQ(files(), antes);
    }
    // The undo's failure leaves its backup as it was (a sealed one: the copy is asked).
    copia_.falha = FalhaElevada{T::NaoIniciou, std::string(kSemPermissao)};
    const std::string selado = winpath::join(pasta_padrao(), "backup-99999999999999999999-000.json");
    ASSERT_TRUE(fs::write_file(selado, backup_texto(Backup{1, {ItemBackup{"mpo", {Escrita{AlvoReg{false, kCommandsDwm, "OverlayTestMode"},
                                                                                          Dword{5}}}}}})));
    ASSERT_TRUE(fs::write_file(caminho_selo(selado), std::string(64, '0')));
    EXPECT_EQ(padrao_desfazer_executar(copia_.executor()).error(), kSemPermissao);
    EXPECT_EQ(ler_backup()->backup.quando, 1u);
}

// A copy seen to end without a result, and without the seal it writes before any change, changed
// nothing: its backup goes aside and the earlier one is in force again. A copy that sealed, or
// one that may still be running, leaves it in force.
TEST_F(RestoreCommands, AnApplyThatEndsWithNoSealSetsItsBackupAside) {
    ASSERT_TRUE(padrao_aplicar_executar({"modo-de-jogo"}, copia_.executor()));
    ASSERT_TRUE(reg::set_value(Hive::CurrentUser, kGameBar, "AutoGameModeEnabled", reg::Value::dword(0)));
    const std::string anterior = ler_backup()->caminho;
    using T = FalhaElevada::Tipo;
    struct Caso {
        const char* label;
        FalhaElevada falha;
        bool copia_roda;  // the copy runs (and seals) before the failure is answered
        bool posto_de_lado;
    };
    const std::vector<Caso> casos{
        {"ended before sealing", {T::Incerta, std::string(kSemResultado), true}, false, true},
        {"ended with an unreadable result", {T::Incerta, "resultado ilegível", true}, false, true},
        {"sealed, then ended", {T::Incerta, std::string(kSemResultado), true}, true, false},
        {"may still be running", {T::Incerta, std::string(kSemTempo)}, false, false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.label);
        clock_.advance(std::chrono::seconds(1));
        auto copia = copia_.executor();
        const ExecutorElevado executor = [&](const std::vector<std::string>& modo, const std::string& resultado) -> Elevado {
            if (c.copia_roda) (void)copia(modo, resultado);
            return err(c.falha);
        };
        auto r = padrao_aplicar_executar({"mpo"}, executor);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.falha.texto);
        const std::string nome = fmt::format("backup-{:020}-000", clk::unix_seconds());
        const std::string feito = winpath::join(pasta_padrao(), nome + ".json");
        if (c.posto_de_lado) {
            EXPECT_FALSE(fs::exists(feito));
            EXPECT_TRUE(fs::exists(winpath::join(pasta_padrao(), nome + ".recusado")));
            EXPECT_EQ(ler_backup()->caminho, anterior);
            EXPECT_EQ(padrao_estado_json(ler_backup()), R"({"backupDe":1700000000,"itens":["modo-de-jogo"]})");
        } else {
            EXPECT_EQ(ler_backup()->caminho, feito);
            ASSERT_TRUE(fs::rename(feito, winpath::join(pasta_padrao(), nome + ".fora")));
            (void)fs::remove_file(caminho_selo(feito));
        }
    }
    // The earlier backup still undoes.
    ASSERT_TRUE(reg::set_value(Hive::CurrentUser, kGameBar, "AutoGameModeEnabled", reg::Value::dword(1)));
    auto u = padrao_desfazer_executar(copia_.executor());
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(game_mode(), 0u);
}

// A newest backup name that does not read goes aside: the undo takes the newest one that reads,
// and says so when none is left.
TEST_F(RestoreCommands, ANewestBackupThatDoesNotReadHidesNoUndo) {
    ASSERT_TRUE(padrao_aplicar_executar({"mpo"}, copia_.executor()));
    const std::string estragado = winpath::join(pasta_padrao(), "backup-99999999999999999999-000.json");
    ASSERT_TRUE(fs::write_file(estragado, "{\"quando\": 1, \"itens\": ["));
    EXPECT_EQ(padrao_estado_json(ler_backup()), R"({"backupDe":1700000000,"itens":["mpo"]})");
    EXPECT_TRUE(fs::exists(winpath::with_extension(estragado, "recusado")));
    ASSERT_TRUE(fs::create_dirs(estragado));
    auto u = padrao_desfazer_executar(copia_.executor());
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(mpo(), 5u);
    EXPECT_TRUE(fs::exists(winpath::join(pasta_padrao(), "backup-99999999999999999999-000-2.recusado")));
    // Nothing older reads: the page is told why there is nothing to undo.
    ASSERT_TRUE(fs::write_file(estragado, "\xff"));
    EXPECT_EQ(padrao_desfazer_executar(copia_.executor()).error(),
              "a cópia de segurança mais nova foi posta de lado: não pôde ser lida; não há o que desfazer");
    // The folder keeps saying so, as the card does (until a newer restore is made).
    EXPECT_EQ(padrao_desfazer_executar(copia_.executor()).error(),
              "a cópia de segurança mais nova foi posta de lado: não pôde ser lida; não há o que desfazer");
}

// The note that a newer backup was set aside is read from the folder: another run's look (or this
// one's, before a restart) set it aside, and the card still says where it went.
TEST_F(RestoreCommands, TheNoteOfABackupSetAsideHoldsAfterARestart) {
    ASSERT_TRUE(padrao_aplicar_executar({"mpo"}, copia_.executor()));
    const std::string em_vigor = ler_backup()->caminho;
    ASSERT_EQ(winpath::file_name(em_vigor), "backup-00000000001700000000-000.json");
    // What an earlier run left: a newer name set aside, a still newer one that reads (refused for
    // its seal, and said then) and one older than the backup in force.
    const std::string posta = winpath::join(pasta_padrao(), "backup-00000000001700000005-000.recusado");
    ASSERT_TRUE(fs::write_file(posta, "{\"quando\": 1, \"itens\": ["));
    ASSERT_TRUE(fs::write_file(winpath::join(pasta_padrao(), "backup-00000000001700000006-000.recusado"),
                               backup_texto(Backup{1, {ItemBackup{"mpo", {}}}})));
    ASSERT_TRUE(fs::write_file(winpath::join(pasta_padrao(), "backup-00000000000000000001-000.recusado"), "{"));
    const auto lido = ler_backups();
    ASSERT_TRUE(lido.vigor);
    EXPECT_EQ(lido.vigor->caminho, em_vigor);
    EXPECT_TRUE(lido.postas.empty());
    EXPECT_EQ(aviso_do_backup(lido), "a cópia de segurança mais nova foi posta de lado: não pôde ser lida (ela ficou em " +
                                         posta + "); a que está aqui é a anterior");
    // A newer restore ends the note, in force and once undone.
    ASSERT_TRUE(padrao_aplicar_executar({"mpo"}, copia_.executor()));
    EXPECT_NE(ler_backup()->caminho, em_vigor);
    EXPECT_EQ(aviso_do_backup(ler_backups()), std::nullopt);
    ASSERT_TRUE(padrao_desfazer_executar(copia_.executor()));
    EXPECT_EQ(ler_backup()->caminho, em_vigor);
    EXPECT_EQ(aviso_do_backup(ler_backups()), std::nullopt);
}

// A forged seal whose fingerprint line is any other 64-hex text is an edit, not a new key.
TEST_F(RestoreCommands, AForgedFingerprintLineReadsAsTampered) {
    ASSERT_TRUE(padrao_aplicar_executar({"mpo"}, copia_.executor()));
    const std::string plantado = winpath::join(pasta_padrao(), "backup-99999999999999999999-000.json");
    const std::vector<std::string> selos{std::string(64, '0') + "\n" + std::string(64, '1'),
                                         std::string(64, '0') + "\n" + std::string(64, '1') + "\n" + std::string(64, '2')};
    for (const auto& selo : selos) {
        ASSERT_TRUE(fs::write_file(plantado, backup_texto(Backup{1, {ItemBackup{"mpo",
            {Escrita{AlvoReg{false, kCommandsDwm, "OverlayTestMode"}, Dword{1}}}}}})));
        ASSERT_TRUE(fs::write_file(caminho_selo(plantado), selo));
        EXPECT_EQ(padrao_desfazer_executar(copia_.executor()).error(), kBackupPostoDeLado);
        EXPECT_FALSE(fs::exists(plantado));
        EXPECT_EQ(mpo(), std::nullopt);
        ASSERT_TRUE(fs::remove_file(caminho_selo(plantado)));
    }
    // The real one still undoes.
    ASSERT_TRUE(padrao_desfazer_executar(copia_.executor()));
    EXPECT_EQ(mpo(), 5u);
}

TEST_F(RestoreCommands, AnItemThatFailsKeepsTheBackupInForce) {
    copia_.relatorio = RelatorioPadrao{{{"mpo", false, std::string("apagar OverlayTestMode: erro 5")}}, true, std::nullopt, true};
    auto r = padrao_aplicar_executar({"mpo"}, copia_.executor());
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->itens[0].ok);
    ASSERT_TRUE(ler_backup());
    // The copy that answered sealed it.
    ASSERT_TRUE(fs::write_file(caminho_selo(ler_backup()->caminho), std::string(64, '0')));
    // An undo whose item fails keeps it too, and a second undo writes every item again.
    auto u = padrao_desfazer_executar(copia_.executor());
    ASSERT_TRUE(u);
    const auto path = ler_backup()->caminho;
    copia_.relatorio = RelatorioPadrao{{{"mpo", true, std::nullopt}}, std::nullopt, std::nullopt, true};
    ASSERT_TRUE(padrao_desfazer_executar(copia_.executor()));
    EXPECT_EQ(copia_.pedidos.back(), (std::vector<std::string>{"desfazer", path}));
    EXPECT_FALSE(ler_backup());
}

TEST_F(RestoreCommands, UndoOfAnEmptyBackupAndOfOlderOnes) {
    EXPECT_EQ(padrao_desfazer_executar(copia_.executor()).error(), "não há o que desfazer");
    ASSERT_TRUE(escrever_backup(pasta_padrao(), Backup{5, {}}));
    ASSERT_TRUE(padrao_aplicar_executar({"modo-de-jogo"}, copia_.executor()));
    // The newest first; the older, empty one has nothing to undo and is retired without an undo
    // of its own: no elevation, every file retired.
    ASSERT_TRUE(padrao_desfazer_executar(copia_.executor()));
    EXPECT_TRUE(copia_.pedidos.empty());
    EXPECT_EQ(padrao_desfazer_executar(copia_.executor()).error(), "não há o que desfazer");
    EXPECT_EQ(files(), (std::vector<std::string>{"backup-00000000000000000005-000.desfeito",
                                                 "backup-00000000001700000000-000.desfeito"}));
}

// A readable backup with no item is no card of zero items: it hides nothing older either.
TEST_F(RestoreCommands, ANewestBackupWithNoItemShowsTheOneBeforeIt) {
    ASSERT_TRUE(padrao_aplicar_executar({"mpo"}, copia_.executor()));
    clock_.advance(std::chrono::seconds(1));
    ASSERT_TRUE(escrever_backup(pasta_padrao(), Backup{1700000001, {}}));
    EXPECT_EQ(padrao_estado_json(ler_backups()), R"({"backupDe":1700000000,"itens":["mpo"]})");
    ASSERT_TRUE(padrao_desfazer_executar(copia_.executor()));
    EXPECT_EQ(mpo(), 5u);
}

// The clock ran hours ahead at one restore (a PC that also boots another system, a dead clock
// battery) and was set back before the next: the card shows the last restore made, and two undos
// give back the value of before the first.
TEST_F(RestoreCommands, TwoUndosAfterTheClockWentBackEndAtTheFirstValue) {
    clock_.set_wall(clk::SysTime(std::chrono::seconds(1700000000 + 10 * 3600)));
    ASSERT_TRUE(padrao_aplicar_executar({"mpo"}, copia_.executor()));
    EXPECT_FALSE(mpo());
    ASSERT_TRUE(reg::set_value(Hive::LocalMachine, kCommandsDwm, "OverlayTestMode", reg::Value::dword(3)));
    clock_.set_wall(clk::SysTime(std::chrono::seconds(1700000000)));
    ASSERT_TRUE(padrao_aplicar_executar({"mpo"}, copia_.executor()));
    EXPECT_FALSE(mpo());
    // The card names the restore made last, dated by the clock it was made under.
    EXPECT_EQ(padrao_estado_json(ler_backups()), R"({"backupDe":1700000000,"itens":["mpo"]})");
    ASSERT_TRUE(padrao_desfazer_executar(copia_.executor()));
    EXPECT_EQ(mpo(), 3u);
    ASSERT_TRUE(padrao_desfazer_executar(copia_.executor()));
    EXPECT_EQ(mpo(), 5u);
    EXPECT_FALSE(ler_backup());
    // Both were sealed and undone under their own names.
    EXPECT_EQ(files(), (std::vector<std::string>{"backup-00000000001700036000-000.desfeito",
                                                 "backup-00000000001700036000-000.selo",
                                                 "backup-00000000001700036000-001.desfeito",
                                                 "backup-00000000001700036000-001.selo"}));
}

// The newest backup another program holds for a moment: the undo says so and changes nothing,
// and a later one works.
TEST_F(RestoreCommands, ANewestBackupInUseIsSaidSoAndLaterUndone) {
    ASSERT_TRUE(padrao_aplicar_executar({"mpo"}, copia_.executor()));
    const std::string caminho = ler_backup()->caminho;
    sim::inject_failure("fs.read", win_error::sharing_violation, "backup-00000000001700000000-000.json");
    EXPECT_EQ(padrao_desfazer_executar(copia_.executor()).error(),
              "a cópia de segurança mais nova (backup-00000000001700000000-000.json) está em uso por outro programa; "
              "tente de novo");
    EXPECT_FALSE(mpo());
    EXPECT_TRUE(fs::exists(caminho));
    sim::clear_failures();
    ASSERT_TRUE(padrao_desfazer_executar(copia_.executor()));
    EXPECT_EQ(mpo(), 5u);
}

TEST_F(RestoreCommands, TwoAppliesInOneSecondKeepTwoBackups) {
    ASSERT_TRUE(padrao_aplicar_executar({"modo-de-jogo"}, copia_.executor()));
    ASSERT_TRUE(reg::set_value(Hive::CurrentUser, kGameBar, "AutoGameModeEnabled", reg::Value::dword(0)));
    ASSERT_TRUE(padrao_aplicar_executar({"mpo"}, copia_.executor()));
    EXPECT_EQ(files(), (std::vector<std::string>{"backup-00000000001700000000-000.json",
                                                 "backup-00000000001700000000-001.json",
                                                 "backup-00000000001700000000-001.selo"}));
    EXPECT_EQ(padrao_estado_json(ler_backup()), R"({"backupDe":1700000000,"itens":["mpo"]})");
}

TEST_F(RestoreCommands, AppliesAndUndosTakeTurns) {
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    copia_.relatorio = RelatorioPadrao{};
    const ExecutorElevado lento = [&](const std::vector<std::string>&, const std::string&) -> Elevado {
        if (++inside > 1) overlapped = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        --inside;
        return RelatorioPadrao{};
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            if (i % 2) (void)padrao_desfazer_executar(lento);
            else (void)padrao_aplicar_executar({"mpo"}, lento);
        });
    for (auto& t : threads) t.join();
    EXPECT_FALSE(overlapped);
}

// What an apply saves, its undo can put back: a value the undo would refuse stops the apply before
// the backup, and the limits are the same on both sides.
TEST_F(RestoreCommands, AnApplySavesOnlyWhatItsUndoPutsBack) {
    const std::string jogos = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Multimedia\\SystemProfile\\Tasks\\Games";
    const std::string memoria = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management";
    struct Caso {
        const char* id;
        std::string chave, nome;
        reg::Value valor;
        const char* erro;  // nullptr: the apply and its undo both work
    };
    const Caso casos[] = {
        {"mmcss-jogos", jogos, "Scheduling Category", reg::Value::dword(5),
         "não consegui fazer o backup (mmcss-jogos: o valor de agora de Scheduling Category não poderia ser posto de "
         "volta); nada foi alterado"},
        {"mmcss-jogos", jogos, "Scheduling Category", reg::Value::sz(std::string(65, 'H')),
         "não consegui fazer o backup (mmcss-jogos: o valor de agora de Scheduling Category não poderia ser posto de "
         "volta); nada foi alterado"},
        {"paginacao", memoria, "PagingFiles", reg::Value::multi_sz({"C:\\Windows\\System32\\evil.dll 0 0"}),
         "não consegui fazer o backup (paginacao: o valor de agora de PagingFiles não poderia ser posto de volta); "
         "nada foi alterado"},
        {"mmcss-jogos", jogos, "Scheduling Category", reg::Value::sz(std::string(64, 'H')), nullptr},
        {"defender-politica", "SOFTWARE\\Policies\\Microsoft\\Windows Defender\\Real-Time Protection",
         "DisableRealtimeMonitoring", reg::Value::sz(std::string(70, '1')), nullptr},
        {"paginacao", memoria, "PagingFiles", reg::Value::multi_sz({"C:\\pagefile.sys 0 0"}), nullptr},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.id);
        clock_.advance(std::chrono::seconds(1));
        ASSERT_TRUE(reg::create_key(Hive::LocalMachine, c.chave));
        ASSERT_TRUE(reg::set_value(Hive::LocalMachine, c.chave, c.nome, c.valor));
        const auto antes = files();
        const size_t pedidos = copia_.pedidos.size();
        auto r = padrao_aplicar_executar({c.id}, copia_.executor());
        if (c.erro) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.erro);
            EXPECT_EQ(files(), antes);
            EXPECT_EQ(copia_.pedidos.size(), pedidos);
        } else {
            ASSERT_TRUE(r) << r.error();
            EXPECT_TRUE(r->itens[0].ok);
            auto u = padrao_desfazer_executar(copia_.executor());
            ASSERT_TRUE(u) << u.error();
            ASSERT_EQ(u->itens.size(), 1u);
            EXPECT_TRUE(u->itens[0].ok) << u->itens[0].erro.value_or("");
            EXPECT_FALSE(ler_backup());
        }
        EXPECT_EQ(reg::get_value(Hive::LocalMachine, c.chave, c.nome).value(), c.valor);
        ASSERT_TRUE(reg::delete_value(Hive::LocalMachine, c.chave, c.nome));
    }
}

// A backup another program of the user planted (the greatest name, within the catalogue's rules):
// the elevated copy finds no seal of its own, writes nothing back, and the program sets the
// backup aside so that it hides the real one no longer.
TEST_F(RestoreCommands, APlantedBackupChangesNothingAndGoesAside) {
    ASSERT_TRUE(padrao_aplicar_executar({"mpo"}, copia_.executor()));
    EXPECT_FALSE(mpo());
    const std::string defender = "SOFTWARE\\Policies\\Microsoft\\Windows Defender";
    const std::string plantado = winpath::join(pasta_padrao(), "backup-99999999999999999999-000.json");
    ASSERT_TRUE(fs::write_file(plantado, backup_texto(Backup{1, {ItemBackup{"defender-politica",
        {Escrita{AlvoReg{false, defender, "DisableAntiSpyware"}, Dword{1}},
         Escrita{AlvoReg{false, defender + "\\Real-Time Protection", "DisableRealtimeMonitoring"}, Dword{1}}}}}})));
    ASSERT_TRUE(fs::write_file(caminho_selo(plantado), std::string(64, '0')));
    EXPECT_EQ(padrao_desfazer_executar(copia_.executor()).error(), kBackupPostoDeLado);
    EXPECT_FALSE(reg::get_value(Hive::LocalMachine, defender, "DisableAntiSpyware"));
    EXPECT_FALSE(fs::exists(plantado));
    EXPECT_TRUE(fs::exists(winpath::with_extension(plantado, "recusado")));
    // The real backup is in force again, and its undo works.
    auto u = padrao_desfazer_executar(copia_.executor());
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(mpo(), 5u);
}

// A service the backup holds was uninstalled before the undo: the undo counts it done, so the
// backup is retired and no later undo asks for it again.
TEST_F(RestoreCommands, AServiceUninstalledBeforeTheUndoRetiresTheBackup) {
    auto r = padrao_aplicar_executar({"servico-spooler", "mpo"}, copia_.executor());
    ASSERT_TRUE(r) << r.error();
    sim::with_state([](json::Json& s, bool& changed) {
        s["services"].erase("Spooler");
        changed = true;
    });
    const int prompts = static_cast<int>(copia_.pedidos.size());
    auto u = padrao_desfazer_executar(copia_.executor());
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(u->itens, (std::vector<Resultado>{{"servico-spooler", true, std::string("o serviço Spooler não existe mais")},
                                                {"mpo", true, std::nullopt}}));
    EXPECT_EQ(mpo(), 5u);
    EXPECT_FALSE(ler_backup());
    EXPECT_EQ(padrao_desfazer_executar(copia_.executor()).error(), "não há o que desfazer");
    EXPECT_EQ(static_cast<int>(copia_.pedidos.size()), prompts + 1);
}

// A planted backup whose ".recusado" name is taken already goes aside under another name, so it
// no longer hides the real one; the page says "posta de lado" only when the move was made.
TEST_F(RestoreCommands, ARefusedBackupGoesAsideUnderAFreeName) {
    ASSERT_TRUE(padrao_aplicar_executar({"mpo"}, copia_.executor()));
    const std::string plantado = winpath::join(pasta_padrao(), "backup-99999999999999999999-000.json");
    const auto plantar = [&] {
        ASSERT_TRUE(fs::write_file(plantado, backup_texto(Backup{1, {ItemBackup{"mpo",
            {Escrita{AlvoReg{false, kCommandsDwm, "OverlayTestMode"}, Dword{1}}}}}})));
        ASSERT_TRUE(fs::write_file(caminho_selo(plantado), std::string(64, '0')));
    };
    plantar();
    const std::string recusado = winpath::with_extension(plantado, "recusado");
    ASSERT_TRUE(fs::write_file(recusado, "antes"));
    EXPECT_EQ(padrao_desfazer_executar(copia_.executor()).error(), kBackupPostoDeLado);
    EXPECT_FALSE(fs::exists(plantado));
    EXPECT_EQ(fs::read_file(recusado).value(), "antes");
    EXPECT_TRUE(fs::exists(winpath::join(pasta_padrao(), "backup-99999999999999999999-000-2.recusado")));
    EXPECT_EQ(ler_backup()->backup.quando, 1700000000u);

    // A move the system refuses: the backup stays where it was, and the page is told so.
    plantar();
    sim::inject_failure("fs.rename", 5, "backup-99999999999999999999-000.json");
    const auto r = padrao_desfazer_executar(copia_.executor());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "a cópia de segurança em vigor não tem o selo do Zantor (foi mexida, ou é de uma versão antiga), "
                         "e não consegui pô-la de lado: Acesso negado. (os error 5); nada foi alterado");
    EXPECT_TRUE(fs::exists(plantado));
    sim::clear_failures();
    // The next undo sets it aside, and the one after undoes the real backup.
    EXPECT_EQ(padrao_desfazer_executar(copia_.executor()).error(), kBackupPostoDeLado);
    EXPECT_TRUE(fs::exists(winpath::join(pasta_padrao(), "backup-99999999999999999999-000-3.recusado")));
    auto u = padrao_desfazer_executar(copia_.executor());
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(mpo(), 5u);
}

// The copy of an apply ended before it sealed the backup (it seals before any change): nothing of
// that backup was done, so its undo asks for no administrator and sets it aside, saying why.
TEST_F(RestoreCommands, ABackupNeverSealedGoesAsideWithoutAPrompt) {
    ASSERT_TRUE(padrao_aplicar_executar({"modo-de-jogo"}, copia_.executor()));
    ASSERT_TRUE(reg::set_value(Hive::CurrentUser, kGameBar, "AutoGameModeEnabled", reg::Value::dword(0)));
    clock_.advance(std::chrono::seconds(1));
    copia_.falha = FalhaElevada{FalhaElevada::Tipo::Incerta, std::string(kSemTempo)};
    ASSERT_EQ(padrao_aplicar_executar({"mpo", "modo-de-jogo"}, copia_.executor()).error(), kSemTempo);
    const std::string nunca = ler_backup()->caminho;
    copia_.falha.reset();
    const size_t pedidos = copia_.pedidos.size();
    EXPECT_EQ(padrao_desfazer_executar(copia_.executor()).error(),
              "a cópia de segurança em vigor nunca foi selada: a restauração que a fez parou antes de mudar qualquer "
              "coisa (ou ela é de uma versão antiga) e foi posta de lado; nada foi alterado");
    EXPECT_EQ(copia_.pedidos.size(), pedidos);
    EXPECT_FALSE(fs::exists(nunca));
    EXPECT_TRUE(fs::exists(winpath::with_extension(nunca, "recusado")));
    EXPECT_EQ(mpo(), 5u);
    // The earlier backup is in force again and undoes as before.
    ASSERT_TRUE(reg::set_value(Hive::CurrentUser, kGameBar, "AutoGameModeEnabled", reg::Value::dword(1)));
    auto u = padrao_desfazer_executar(copia_.executor());
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(game_mode(), 0u);
}

// The seal key was lost (Windows reinstalled under the same profile, the key deleted): a backup
// sealed under the old key cannot be checked; it goes aside, and the sentence says the key is new.
TEST_F(RestoreCommands, ALostSealKeyIsNamedWhenTheBackupGoesAside) {
    ASSERT_TRUE(padrao_aplicar_executar({"mpo"}, copia_.executor()));
    const std::string caminho = ler_backup()->caminho;
    sim::with_state([](json::Json& st, bool& changed) {
        st["adminSecrets"].erase(std::string(kChaveSelo));
        changed = true;
    });
    EXPECT_EQ(padrao_desfazer_executar(copia_.executor()).error(),
              "a chave do selo do Zantor neste PC é nova (a de antes se perdeu, ou a cópia veio de outro PC), e a cópia "
              "de segurança em vigor, selada com a de antes, não pode ser conferida e foi posta de lado; nada foi "
              "alterado");
    EXPECT_FALSE(mpo());
    EXPECT_FALSE(fs::exists(caminho));
    EXPECT_FALSE(ler_backup());
}

}  // namespace
}  // namespace zt::padrao
