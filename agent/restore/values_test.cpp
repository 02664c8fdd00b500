#include "agent/restore/values.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace zt::padrao {
namespace {

using reg::Hive;

constexpr const char* kChave = "SOFTWARE\\Zantor\\Teste";

// This process as the elevated copy (services can be configured).
struct Admin {
    Admin() { ::setenv(sim::kAdminEnv, "1", 1); }
    ~Admin() { ::unsetenv(sim::kAdminEnv); }
};

void put(const std::string& name, const reg::Value& v, Hive h = Hive::LocalMachine, const std::string& key = kChave) {
    ASSERT_TRUE(reg::create_key(h, key));
    ASSERT_TRUE(reg::set_value(h, key, name, v));
}

std::string erro(const Result<Valor>& r) { return r ? std::string() : r.error(); }

json::Json service(const char* name) { return sim::read_state()["services"][name]; }

TEST(RestoreValues, ReadingRegistryValues) {
    testing::TempMachine m;
    put("sz", reg::Value{reg::Type::Sz, {'a', 0, 'b', 0, 0, 0, 0, 0}});
    put("multi", reg::Value{reg::Type::MultiSz, {'x', 0, 0, 0, 0, 0, 'y', 0, 0, 0, 0, 0}});
    put("expand", reg::Value::expand_sz("%TEMP%"));
    put("curto", reg::Value{reg::Type::Dword, {1, 0}});
    put("binario", reg::Value::binary({1, 2, 3}));
    put("grande", reg::Value::binary(std::vector<uint8_t>(5000, 7)));
    put("limite", reg::Value{reg::Type::Sz, std::vector<uint8_t>(4096, 'a')});
    put("dword", reg::Value::dword(0xDEADBEEF));
    put("impar", reg::Value{reg::Type::Sz, {'a', 0, 'b'}});

    EXPECT_EQ(ler_valor_registro(false, "SOFTWARE\\Nada", "x").value(), Valor{Ausente{}});
    EXPECT_EQ(ler_valor_registro(false, kChave, "nada").value(), Valor{Ausente{}});
    EXPECT_EQ(ler_valor_registro(false, kChave, "sz").value(), Valor{Sz{"ab"}});
    EXPECT_EQ(ler_valor_registro(false, kChave, "multi").value(), (Valor{Multi{{"x", "y"}}}));
    EXPECT_EQ(ler_valor_registro(false, kChave, "dword").value(), Valor{Dword{0xDEADBEEF}});
    EXPECT_EQ(ler_valor_registro(false, kChave, "impar").value(), Valor{Sz{"a"}});
    EXPECT_TRUE(ler_valor_registro(false, kChave, "limite"));
    EXPECT_EQ(erro(ler_valor_registro(false, kChave, "expand")), "expand: tipo 2 inesperado, não mexo");
    EXPECT_EQ(erro(ler_valor_registro(false, kChave, "curto")), "curto: tipo 4 inesperado, não mexo");
    EXPECT_EQ(erro(ler_valor_registro(false, kChave, "binario")), "binario: tipo 3 inesperado, não mexo");
    EXPECT_EQ(erro(ler_valor_registro(false, kChave, "grande")), "ler grande: erro 0");

    sim::inject_failure("reg.open_key", 5, "Teste", 1);
    EXPECT_EQ(erro(ler_valor_registro(false, kChave, "sz")), "abrir SOFTWARE\\Zantor\\Teste: erro 5");
    sim::inject_failure("reg.get", 5, "Teste\\sz", 1);
    EXPECT_EQ(erro(ler_valor_registro(false, kChave, "sz")), "ler sz: erro 5");
    // The user's part reads HKEY_CURRENT_USER.
    put("u", reg::Value::dword(1), Hive::CurrentUser);
    EXPECT_EQ(ler_valor_registro(true, kChave, "u").value(), Valor{Dword{1}});
    EXPECT_EQ(ler_valor_registro(false, kChave, "u").value(), Valor{Ausente{}});
}

TEST(RestoreValues, ReadingAServiceFromItsRegistryKey) {
    testing::TempMachine m;
    // Spooler's record has no delayed flag: absent reads as false.
    EXPECT_EQ(ler_valor_atual(AlvoServico{"Spooler"}).value(), (Valor{Inicio{2, false}}));
    sim::with_state([](json::Json& s, bool& changed) {
        s["services"]["Spooler"]["delayed"] = true;
        changed = true;
    });
    EXPECT_EQ(ler_valor_atual(AlvoServico{"spooler"}).value(), (Valor{Inicio{2, true}}));
    EXPECT_EQ(erro(ler_valor_atual(AlvoServico{"SysMain"})), "serviço SysMain não encontrado");
    // A key without a Start value, or one of another type.
    put("Type", reg::Value::dword(16), Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Services\\Sem");
    EXPECT_EQ(erro(ler_valor_atual(AlvoServico{"Sem"})), "serviço Sem não encontrado");
    put("Start", reg::Value::sz("2"), Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Services\\Texto");
    EXPECT_EQ(erro(ler_valor_atual(AlvoServico{"Texto"})), "serviço Texto não encontrado");
    put("Start", reg::Value::dword(2), Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Services\\Sem");
    put("DelayedAutostart", reg::Value::dword(2), Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Services\\Sem");
    EXPECT_EQ(ler_valor_atual(AlvoServico{"Sem"}).value(), (Valor{Inicio{2, false}}));
}

TEST(RestoreValues, WritingRegistryValues) {
    testing::TempMachine m;
    const auto w = [](const char* name, Valor v, const char* key = kChave) {
        return aplicar_escrita(Escrita{AlvoReg{false, key, name}, std::move(v)});
    };
    // Deleting under a key that does not exist succeeds and creates nothing.
    ASSERT_TRUE(w("x", Ausente{}, "SOFTWARE\\Nada\\Mesmo"));
    EXPECT_FALSE(reg::key_exists(Hive::LocalMachine, "SOFTWARE\\Nada"));
    // A dword under a missing key creates it.
    ASSERT_TRUE(w("d", Dword{100}));
    EXPECT_EQ(reg::get_value(Hive::LocalMachine, kChave, "d").value(), reg::Value::dword(100));
    ASSERT_TRUE(w("s", Sz{"Medium"}));
    EXPECT_EQ(reg::get_value(Hive::LocalMachine, kChave, "s").value(), reg::Value::sz("Medium"));
    ASSERT_TRUE(w("m", Multi{{"?:\\pagefile.sys"}}));
    EXPECT_EQ(reg::get_value(Hive::LocalMachine, kChave, "m").value(), reg::Value::multi_sz({"?:\\pagefile.sys"}));
    ASSERT_TRUE(w("vazio", Multi{{}}));
    EXPECT_EQ(reg::get_value(Hive::LocalMachine, kChave, "vazio")->data, (std::vector<uint8_t>{0, 0}));
    // Deleting a value that is there, then again.
    ASSERT_TRUE(w("d", Ausente{}));
    EXPECT_FALSE(reg::get_value(Hive::LocalMachine, kChave, "d"));
    ASSERT_TRUE(w("d", Ausente{}));

    EXPECT_EQ(w("i", Inicio{2, false}).error(), "tipo inválido para registro");
    sim::inject_failure("reg.set", 5, "Teste\\s", 1);
    EXPECT_EQ(w("s", Sz{"x"}).error(), "gravar s: erro 5");
    sim::inject_failure("reg.create_key", 5, "Teste", 1);
    EXPECT_EQ(w("s", Sz{"x"}).error(), "abrir SOFTWARE\\Zantor\\Teste: erro 5");
    sim::inject_failure("reg.delete", 5, "Teste\\s", 1);
    EXPECT_EQ(w("s", Ausente{}).error(), "apagar s: erro 5");
    sim::inject_failure("reg.open_key", 5, "Teste", 1);
    EXPECT_EQ(w("s", Ausente{}).error(), "abrir SOFTWARE\\Zantor\\Teste: erro 5");
}

TEST(RestoreValues, WritingAServicesStart) {
    testing::TempMachine m;
    const auto w = [](const char* name, Valor v) { return aplicar_escrita(Escrita{AlvoServico{name}, std::move(v)}); };
    // An ordinary user may not change a service.
    EXPECT_EQ(w("Spooler", Inicio{4, false}).error(), "serviço Spooler: sem acesso (erro 5)");
    Admin admin;
    EXPECT_EQ(w("Spooler", Dword{2}).error(), "escrita inválida");
    EXPECT_EQ(w("Nenhum", Inicio{2, false}).error(), "serviço Nenhum: sem acesso (erro 1060)");
    sim::with_state([](json::Json& s, bool& changed) {
        s["services"]["Spooler"]["delayed"] = true;
        changed = true;
    });
    // Manual leaves the delayed flag as it was; automatic sets it as asked.
    ASSERT_TRUE(w("Spooler", Inicio{3, false}));
    EXPECT_EQ(service("Spooler")["startType"], 3);
    EXPECT_EQ(service("Spooler")["delayed"], true);
    ASSERT_TRUE(w("Spooler", Inicio{2, false}));
    EXPECT_EQ(service("Spooler")["startType"], 2);
    EXPECT_EQ(service("Spooler")["delayed"], false);
    // A failed delayed flag does not fail the write.
    sim::inject_failure("svc.set_delayed", 5, "Spooler", 1);
    ASSERT_TRUE(w("Spooler", Inicio{2, true}));
    sim::inject_failure("svc.change", 1072, "Spooler", 1);
    EXPECT_EQ(w("Spooler", Inicio{4, false}).error(), "serviço Spooler: erro 1072");
    sim::inject_failure("svc.connect", 5, "", 1);
    EXPECT_EQ(w("Spooler", Inicio{4, false}).error(), "sem acesso ao gerenciador de serviços");
}

TEST(RestoreValues, BatchesReportEachItemOfTheirPart) {
    testing::TempMachine m;
    Admin admin;
    const Escrita hkcu{AlvoReg{true, "Software\\Microsoft\\GameBar", "AutoGameModeEnabled"}, Dword{1}};
    const std::vector<ItemEscritas> itens = {
        {"dois-ausentes", {Escrita{AlvoServico{"A"}, Inicio{2, false}}, Escrita{AlvoServico{"B"}, Inicio{3, false}}}},
        {"ausente-e-erro", {Escrita{AlvoServico{"C"}, Inicio{2, false}}, Escrita{AlvoServico{"Spooler"}, Inicio{4, false}}}},
        {"usuario", {hkcu}},
        {"maquina", {Escrita{AlvoReg{false, kChave, "v"}, Dword{1}}}},
    };
    sim::inject_failure("svc.change", 1072, "Spooler", 1);
    // A service this Windows does not have: nothing to restore, counted done; a real failure beside
    // it still fails its item.
    EXPECT_EQ(aplicar_lote(itens, true),
              (std::vector<Resultado>{
                  {"dois-ausentes", true,
                   std::string("o serviço A não existe neste Windows: nada a restaurar; o serviço B não existe neste "
                               "Windows: nada a restaurar")},
                  {"ausente-e-erro", false,
                   std::string("o serviço C não existe neste Windows: nada a restaurar; serviço Spooler: erro 1072")},
                  {"maquina", true, std::nullopt}}));
    EXPECT_EQ(aplicar_lote(itens, false), (std::vector<Resultado>{{"usuario", true, std::nullopt}}));
    // By id: unknown ones are dropped; repetitions stay.
    EXPECT_EQ(aplicar_itens({"modo-de-jogo", "nada", "modo-de-jogo"}, false),
              (std::vector<Resultado>{{"modo-de-jogo", true, std::nullopt}, {"modo-de-jogo", true, std::nullopt}}));
    EXPECT_TRUE(aplicar_itens({"modo-de-jogo"}, true).empty());
}

TEST(RestoreValues, BackupItemsAreCheckedAgainstTheCatalogue) {
    const std::string mm = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Multimedia\\SystemProfile\\Tasks\\Games";
    const std::string dwm = "SOFTWARE\\Microsoft\\Windows\\Dwm";
    const auto jogos = [&](Valor v) { return ItemBackup{"mmcss-jogos", {Escrita{AlvoReg{false, mm, "SFIO Priority"}, v}}}; };
    const auto mpo = [&](Valor v) { return ItemBackup{"mpo", {Escrita{AlvoReg{false, dwm, "OverlayTestMode"}, v}}}; };
    const auto pag = [](Valor v) {
        return ItemBackup{"paginacao",
                          {Escrita{AlvoReg{false, "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management",
                                           "PagingFiles"},
                                   v}}};
    };
    const auto svc = [](uint32_t v) { return ItemBackup{"servico-sysmain", {Escrita{AlvoServico{"SysMain"}, Inicio{v, true}}}}; };
    struct Case {
        const char* label;
        ItemBackup item;
        bool ok;
    };
    const Case cases[] = {
        {"sz of 64 bytes", jogos(Sz{std::string(64, 'a')}), true},
        {"sz of 65 bytes", jogos(Sz{std::string(65, 'a')}), false},
        {"sz where it was missing", jogos(Ausente{}), true},
        {"dword for a text", jogos(Dword{1}), false},
        {"multi of 8", pag(Multi{std::vector<std::string>(8, std::string(245, ' ') + "C:\\pagefile.sys")}), true},
        {"multi of 9", pag(Multi{std::vector<std::string>(9, "C:\\pagefile.sys")}), false},
        {"multi text of 261 bytes", pag(Multi{{std::string(246, ' ') + "C:\\pagefile.sys"}}), false},
        {"page file with sizes", pag(Multi{{"c:\\PageFile.sys 0 0", "D:\\pagefile.sys 2048 4096"}}), true},
        {"page file on the system drive", pag(Multi{{"?:\\pagefile.sys"}}), true},
        {"blank entries", pag(Multi{{"", "  "}}), true},
        {"no page file", pag(Multi{{"C:\\Windows\\System32\\drivers\\x.sys"}}), false},
        {"page file in a folder", pag(Multi{{"C:\\Temp\\pagefile.sys"}}), false},
        {"page file with one size", pag(Multi{{"C:\\pagefile.sys 16"}}), false},
        {"page file with words", pag(Multi{{"C:\\pagefile.sys 16 x"}}), false},
        {"page file with a name after", pag(Multi{{"C:\\pagefile.sys.bak"}}), false},
        {"start 2", svc(2), true},
        {"start 4", svc(4), true},
        {"start 0", svc(0), false},
        {"start 1", svc(1), false},
        {"start 5", svc(5), false},
        {"deleted value was a dword", mpo(Dword{5}), true},
        {"deleted value was a text", mpo(Sz{"5"}), true},
        {"deleted value was a long text", mpo(Sz{std::string(4000, 'a')}), true},
        {"deleted value was a long list", mpo(Multi{std::vector<std::string>(20, std::string(300, 'a'))}), true},
        {"inicio on a registry value", mpo(Inicio{2, false}), false},
        {"key in other letter case",
         ItemBackup{"mpo", {Escrita{AlvoReg{false, "SOFTWARE\\Microsoft\\Windows\\DWM", "OverlayTestMode"}, Dword{5}}}},
         false},
        {"a place of another item", ItemBackup{"mpo", {Escrita{AlvoReg{false, mm, "SFIO Priority"}, Ausente{}}}}, false},
        {"user's hive for a machine value", ItemBackup{"mpo", {Escrita{AlvoReg{true, dwm, "OverlayTestMode"}, Ausente{}}}},
         false},
        {"another service", ItemBackup{"servico-sysmain", {Escrita{AlvoServico{"Spooler"}, Inicio{2, false}}}}, false},
        {"unknown id", ItemBackup{"nada", {Escrita{AlvoReg{false, dwm, "OverlayTestMode"}, Ausente{}}}}, false},
        {"unknown id, nothing saved", ItemBackup{"nada", {}}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(item_valido(c.item), c.ok) << c.label;
}

TEST(RestoreValues, InvalidBackupItemsChangeNothingAndComeFirst) {
    testing::TempMachine m;
    Admin admin;
    const std::string dwm = "SOFTWARE\\Microsoft\\Windows\\Dwm";
    const std::vector<ItemBackup> itens = {
        ItemBackup{"mpo", {Escrita{AlvoReg{false, dwm, "OverlayTestMode"}, Dword{5}}}},
        ItemBackup{"modo-de-jogo", {Escrita{AlvoReg{true, "Software\\Microsoft\\GameBar", "AutoGameModeEnabled"}, Sz{"x"}}}},
        ItemBackup{"servico-spooler", {Escrita{AlvoServico{"Spooler"}, Inicio{0, false}}}},
    };
    const Resultado invalido{"servico-spooler", false, std::string(kBackupInvalido)};
    EXPECT_EQ(restaurar_itens(itens, true), (std::vector<Resultado>{invalido, {"mpo", true, std::nullopt}}));
    EXPECT_EQ(reg::get_value(Hive::LocalMachine, dwm, "OverlayTestMode").value(), reg::Value::dword(5));
    EXPECT_EQ(service("Spooler")["startType"], 2);
    // The user's part reports its own invalid item, and nothing of the machine's.
    EXPECT_EQ(restaurar_itens(itens, false),
              (std::vector<Resultado>{{"modo-de-jogo", false, std::string(kBackupInvalido)}}));
}

// A service uninstalled since its backup was taken: there is nothing left to put back, so its undo
// is done and says so; a service that refuses the change still fails.
TEST(RestoreValues, TheUndoOfAServiceThatIsGoneIsDone) {
    testing::TempMachine m;
    Admin admin;
    const std::vector<ItemBackup> itens = {
        ItemBackup{"servico-xblgamesave", {Escrita{AlvoServico{"XblGameSave"}, Inicio{3, false}}}},
        ItemBackup{"servico-spooler", {Escrita{AlvoServico{"Spooler"}, Inicio{3, false}}}},
    };
    EXPECT_EQ(restaurar_itens(itens, true),
              (std::vector<Resultado>{{"servico-xblgamesave", true, std::string("o serviço XblGameSave não existe mais")},
                                      {"servico-spooler", true, std::nullopt}}));
    EXPECT_EQ(service("Spooler")["startType"], 3);
    EXPECT_TRUE(restaurar_itens(itens, false).empty());
    sim::inject_failure("svc.open", 5, "XblGameSave", 1);
    EXPECT_EQ(restaurar_itens({itens[0]}, true),
              (std::vector<Resultado>{{"servico-xblgamesave", false, std::string("serviço XblGameSave: sem acesso (erro 5)")}}));
}

}  // namespace
}  // namespace zt::padrao
