/*
 * Checks the restore catalogue against fixed expected values. The judgement tests fill a Leituras
 * by hand and pass it to julgar, so they need no registry; ordenar_por_risco and alteracoes_json
 * are then run on its result. CollectsFromTheRegistry takes the full path through
 * alteracoes_coletar on a simulated machine, whose state builds up from step to step, so the order
 * of its steps matters. The remaining tests cover the lookups by identifier: writes, restart rule,
 * filtering and backup titles. Expected texts are compared exactly, so a change of wording in the
 * catalogue has to be made here too.
 */
#include "agent/restore/catalog.h"

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace zt::padrao {
namespace {

using reg::Hive;

// Returns a copy, so a caller may pass a temporary list straight from julgar and keep the result
// after that list is gone. An empty result means the item was not listed.
std::optional<Alteracao> item(const std::vector<Alteracao>& l, std::string_view id) {
    for (const auto& a : l)
        if (a.id == id) return a;
    return std::nullopt;
}

// Keeps the list's order and any repeats, so comparing the result with a literal checks
// membership, order and count at once.
std::vector<std::string> ids(const std::vector<Alteracao>& l) {
    std::vector<std::string> out;
    for (const auto& a : l) out.push_back(a.id);
    return out;
}

// Every item changed, SystemResponsiveness as given.
Leituras tudo_alterado(uint32_t responsividade) {
    // Readings left unset here, such as defender_tempo_real and fila_teclado, belong to items that
    // another reading already puts in the list, so all 26 items still appear.
    Leituras l;
    l.prioridade = 26;
    l.responsividade = responsividade;
    l.rede_throttling = 0xFFFFFFFFu;
    l.jogos_categoria = "High";
    l.defender_antispyware = 1;
    l.update_sem_auto = 1;
    // An empty list that was read differs from no reading: the first means paging is switched off
    // and is listed, the second counts as the default.
    l.paginacao = std::vector<std::string>{};
    l.fila_mouse = 20;
    l.modo_de_jogo = 0;
    l.power_throttling = 1;
    l.timer_global = 1;
    l.mpo = 5;
    // Start type 4 is disabled. Filling the whole array lists every service row, whatever its own
    // default is.
    l.servicos.fill(4u);
    return l;
}

TEST(RestoreCatalogue, JudgementOfEachSetting) {
    // One reading and the outcome expected for one item. For a row with listed false, atual and
    // risco are not compared, since there is no item to hold them.
    struct Case {
        const char* label;
        Leituras l;
        const char* id;
        bool listed;
        const char* atual;
        Risco risco;
    };
    // Starts from a Leituras with nothing read, which judges as all defaults, and lets the row set
    // only what it is about. An item that appears therefore comes from that row's reading.
    const auto with = [](auto set) {
        Leituras l;
        set(l);
        return l;
    };
    // The responsividade rows probe the edges of its rule: 10 and 99 are listed as baixo and 100
    // as medio, while 0, 9, 101 and the maximum count as the default. So does 29, just like 20.
    const Case cases[] = {
        {"priority 2", with([](Leituras& l) { l.prioridade = 2; }), "prioridade", false, "", Risco::Medio},
        {"priority 38", with([](Leituras& l) { l.prioridade = 38; }), "prioridade", false, "", Risco::Medio},
        {"priority 26", with([](Leituras& l) { l.prioridade = 26; }), "prioridade", true, "26 (0x1A)", Risco::Medio},
        {"responsiveness 20", with([](Leituras& l) { l.responsividade = 20; }), "responsividade", false, "", Risco::Baixo},
        {"responsiveness 29", with([](Leituras& l) { l.responsividade = 29; }), "responsividade", false, "", Risco::Baixo},
        {"responsiveness 0", with([](Leituras& l) { l.responsividade = 0; }), "responsividade", false, "", Risco::Baixo},
        {"responsiveness 9", with([](Leituras& l) { l.responsividade = 9; }), "responsividade", false, "", Risco::Baixo},
        {"responsiveness 101", with([](Leituras& l) { l.responsividade = 101; }), "responsividade", false, "", Risco::Baixo},
        {"responsiveness max", with([](Leituras& l) { l.responsividade = 0xFFFFFFFFu; }), "responsividade", false, "",
         Risco::Baixo},
        {"responsiveness 10", with([](Leituras& l) { l.responsividade = 10; }), "responsividade", true, "10", Risco::Baixo},
        {"responsiveness 99", with([](Leituras& l) { l.responsividade = 99; }), "responsividade", true, "99", Risco::Baixo},
        {"responsiveness 100", with([](Leituras& l) { l.responsividade = 100; }), "responsividade", true, "100",
         Risco::Medio},
        {"throttling off", with([](Leituras& l) { l.rede_throttling = 0xFFFFFFFFu; }), "rede-throttling", true,
         "desligado (ffffffff)", Risco::Baixo},
        {"throttling 20", with([](Leituras& l) { l.rede_throttling = 20; }), "rede-throttling", true, "20", Risco::Baixo},
        {"throttling 10", with([](Leituras& l) { l.rede_throttling = 10; }), "rede-throttling", false, "", Risco::Baixo},
        {"games medium, no SFIO", with([](Leituras& l) { l.jogos_categoria = "medium"; }), "mmcss-jogos", false, "",
         Risco::Baixo},
        {"games High, SFIO normal",
         with([](Leituras& l) {
             // The category alone puts the item in the list. The disk value "normal" passes as the
             // default despite its lower case, and is shown as it was read; the two unread numbers
             // show as "-".
             l.jogos_categoria = "High";
             l.jogos_disco = "normal";
         }),
         "mmcss-jogos", true, "prioridade -, GPU -, categoria High, disco normal", Risco::Baixo},
        {"games numbers shown",
         with([](Leituras& l) {
             // The priority and GPU numbers are only displayed; it is the disk value "High" that
             // gets the item listed.
             l.jogos_prioridade = 6;
             l.jogos_gpu = 8;
             l.jogos_disco = "High";
         }),
         "mmcss-jogos", true, "prioridade 6, GPU 8, categoria -, disco High", Risco::Baixo},
        {"keyboard only, 100", with([](Leituras& l) { l.fila_teclado = 100; }), "fila-entrada", false, "", Risco::Medio},
        {"keyboard only, 20", with([](Leituras& l) { l.fila_teclado = 20; }), "fila-entrada", true,
         "mouse 100, teclado 20", Risco::Medio},
        {"paging missing", Leituras{}, "paginacao", false, "", Risco::Alto},
        {"paging empty", with([](Leituras& l) { l.paginacao = std::vector<std::string>{}; }), "paginacao", true,
         "desligado", Risco::Alto},
        {"paging blank", with([](Leituras& l) { l.paginacao = std::vector<std::string>{"  ", "\t"}; }), "paginacao",
         true, "desligado", Risco::Alto},
        {"paging fixed size", with([](Leituras& l) { l.paginacao = std::vector<std::string>{"c:\\pagefile.sys 0 0"}; }),
         "paginacao", false, "", Risco::Alto},
        {"defender realtime", with([](Leituras& l) { l.defender_tempo_real = 1; }), "defender-politica", true,
         "desligado", Risco::Alto},
        {"defender 0", with([](Leituras& l) { l.defender_antispyware = 0; }), "defender-politica", false, "", Risco::Alto},
        {"game mode off", with([](Leituras& l) { l.modo_de_jogo = 0; }), "modo-de-jogo", true, "desligado", Risco::Baixo},
        {"game mode missing", Leituras{}, "modo-de-jogo", false, "", Risco::Baixo},
        {"mpo 5", with([](Leituras& l) { l.mpo = 5; }), "mpo", true, "desligada", Risco::Baixo},
        {"mpo 1", with([](Leituras& l) { l.mpo = 1; }), "mpo", false, "", Risco::Baixo},
        {"service disabled", with([](Leituras& l) { l.servicos[4] = 4; }), "servico-sysmain", true, "desligado",
         Risco::Medio},
        {"service manual", with([](Leituras& l) { l.servicos[4] = 3; }), "servico-sysmain", false, "", Risco::Medio},
        {"service missing", Leituras{}, "servico-sysmain", false, "", Risco::Medio},
    };
    for (const auto& c : cases) {
        // Searches by the row's identifier only, so the check does not depend on where the item
        // falls in the list.
        const auto got = item(julgar(c.l), c.id);
        // A mismatch ends the whole test at this row, and the label tells which one it was. Past
        // this line, an empty result means the row expected no item.
        ASSERT_EQ(got.has_value(), c.listed) << c.label;
        if (!got) continue;
        EXPECT_EQ(got->atual, c.atual) << c.label;
        EXPECT_EQ(got->risco, c.risco) << c.label;
    }
    // The two variants of responsividade have their own titles.
    EXPECT_EQ(item(julgar(with([](Leituras& l) { l.responsividade = 100; })), "responsividade")->titulo,
              "Agendador multimídia desligado (MMCSS)");
    EXPECT_EQ(item(julgar(with([](Leituras& l) { l.responsividade = 50; })), "responsividade")->titulo,
              "Reserva do sistema alterada (MMCSS)");
}

// Guards the order the user sees. The sort must be stable, because items of equal risk keep the
// order in which julgar produced them.
TEST(RestoreCatalogue, ChangeListRiskiestFirstInEvaluationOrder) {
    // The value 100 raises responsividade to medio, which puts it right after prioridade instead
    // of among the baixo items.
    auto lista = julgar(tudo_alterado(100));
    ordenar_por_risco(lista);
    // Six alto items come first, then ten medio, then ten baixo. Within alto the services precede
    // defender-politica, so julgar's order is not that of ids_padrao, where all twelve settings
    // come before the services.
    const std::vector<std::string> esperado = {
        "servico-wuauserv", "servico-audiosrv", "servico-audioendpointbuilder", "defender-politica", "update-politica",
        "paginacao", "prioridade", "responsividade", "servico-bits", "servico-sysmain", "servico-xblauthmanager",
        "servico-xblgamesave", "servico-xboxnetapisvc", "servico-xboxgipsvc", "servico-bthserv", "fila-entrada",
        "rede-throttling", "mmcss-jogos", "servico-wsearch", "servico-wersvc", "servico-dps", "servico-spooler",
        "modo-de-jogo", "power-throttling", "timer-global", "mpo"};
    EXPECT_EQ(ids(lista), esperado);
    for (const auto& a : lista) {
        // The game mode setting lives in the user's part of the registry, so it is the one item
        // that needs no administrator.
        EXPECT_EQ(a.admin, a.id != "modo-de-jogo") << a.id;
        EXPECT_EQ(a.marcado, a.id != "mpo" && a.id != "servico-spooler") << a.id;
        const bool reinicia = a.id == "prioridade" || a.id == "defender-politica" || a.id == "paginacao" ||
                              a.id == "fila-entrada" || a.id == "timer-global" || a.id == "mpo";
        EXPECT_EQ(a.reinicia, reinicia) << a.id;
    }
    // At any other listed value it heads the baixo group.
    auto outra = julgar(tudo_alterado(50));
    ordenar_por_risco(outra);
    // With 100, responsividade sat at index 7 and fila-entrada at 15. With 50 it leaves the medio
    // group, so fila-entrada moves up to 14 as its last item and responsividade takes 15, ahead of
    // rede-throttling.
    EXPECT_EQ(ids(outra)[14], "fila-entrada");
    EXPECT_EQ(ids(outra)[15], "responsividade");
}

TEST(RestoreCatalogue, ChangeListJson) {
    EXPECT_EQ(alteracoes_json({}), "[]");
    Leituras l;
    // Index 13 is the last of the fourteen rows; the array follows the service table, so
    // reordering the table would make this test speak of another service.
    l.servicos[13] = 4;  // Spooler
    // Compares the whole text, which pins the key names, their order, the absence of spaces and
    // the accents written as plain UTF-8 rather than escapes.
    EXPECT_EQ(alteracoes_json(julgar(l)),
              R"([{"id":"servico-spooler","titulo":"Impressão desligada","oQueE":"Só faz falta se você usa impressora. )"
              R"(Muita gente desliga de propósito.","atual":"desligado","padrao":"automático","risco":"baixo",)"
              R"("admin":true,"reinicia":false,"marcado":false}])");
}

TEST(RestoreCatalogue, WritesOfAnIdentifier) {
    // The service part of an identifier is matched without regard to case, and the write carries
    // the table's spelling, "WSearch", not the one asked for.
    const auto wsearch = escritas_padrao("servico-WSEARCH");
    ASSERT_EQ(wsearch.size(), 1u);
    EXPECT_EQ(wsearch[0], (Escrita{AlvoServico{"WSearch"}, Inicio{2, true}}));
    EXPECT_EQ(escritas_padrao("servico-spooler"), (std::vector<Escrita>{{AlvoServico{"Spooler"}, Inicio{2, false}}}));
    // Setting identifiers must match exactly, unlike service names, so a capital letter is enough
    // to get no writes.
    EXPECT_TRUE(escritas_padrao("Prioridade").empty());
    EXPECT_TRUE(escritas_padrao("servico-").empty());
    EXPECT_TRUE(escritas_padrao("servico-nada").empty());
    const auto paginacao = escritas_padrao("paginacao");
    ASSERT_EQ(paginacao.size(), 1u);
    EXPECT_EQ(std::get<Multi>(paginacao[0].valor).v, std::vector<std::string>{"?:\\pagefile.sys"});
    // Three characters for "?:\" and twelve for "pagefile.sys" make 15, which confirms that the
    // stored text has one backslash and not two.
    EXPECT_EQ(std::get<Multi>(paginacao[0].valor).v[0].size(), 15u);
    const auto jogo = escritas_padrao("modo-de-jogo");
    ASSERT_EQ(jogo.size(), 1u);
    EXPECT_TRUE(std::get<AlvoReg>(jogo[0].alvo).hkcu);
    EXPECT_FALSE(escrita_de_maquina(jogo[0]));
    // Every catalogue id has writes, and only modo-de-jogo writes to the user's part.
    ASSERT_EQ(ids_padrao().size(), 26u);
    EXPECT_EQ(ids_padrao().front(), "prioridade");
    // The twelve settings take indexes 0 to 11, so the first service is at 12.
    EXPECT_EQ(ids_padrao()[12], "servico-wuauserv");
    EXPECT_EQ(ids_padrao().back(), "servico-spooler");
    for (const auto& id : ids_padrao()) {
        const auto e = escritas_padrao(id);
        ASSERT_FALSE(e.empty()) << id;
        // The flag decides what the elevated worker checks against the live registry before
        // sealing a backup: places outside the machine's part are skipped there.
        for (const auto& w : e) EXPECT_EQ(escrita_de_maquina(w), id != "modo-de-jogo") << id;
    }
}

TEST(RestoreCatalogue, RestartRule) {
    EXPECT_FALSE(precisa_reiniciar({"servico-sysmain", "rede-throttling"}));
    // An unknown identifier neither counts nor stops the search; one known item that needs a
    // restart is enough.
    EXPECT_TRUE(precisa_reiniciar({"x", "mpo"}));
    EXPECT_FALSE(precisa_reiniciar({}));
    EXPECT_FALSE(precisa_reiniciar({"MPO"}));
    // Nothing is trimmed or case-folded here, so even "servico-SysMain" is dropped although
    // escritas_padrao matches service names in any case. The repeated "mpo" stays, because the
    // elevated worker expects one backup item per kept identifier.
    EXPECT_EQ(ids_conhecidos({"mpo", "Prioridade", "", " mpo", "mpo", "servico-SysMain"}),
              (std::vector<std::string>{"mpo", "mpo"}));
}

// The reads on a machine: a tweaked one lists what it changed, read from the registry (services
// from the Start value of their keys); failed reads count as the default.
TEST(RestoreCatalogue, CollectsFromTheRegistry) {
    testing::TempMachine m;
    EXPECT_EQ(alteracoes_json(alteracoes_coletar()), "[]");

    // The key is created first so that the value has somewhere to go. A failed ASSERT inside the
    // lambda leaves only the lambda, and the test carries on.
    const auto set = [](Hive h, const std::string& key, const std::string& name, const reg::Value& v) {
        ASSERT_TRUE(reg::create_key(h, key));
        ASSERT_TRUE(reg::set_value(h, key, name, v));
    };
    set(Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Control\\PriorityControl", "Win32PrioritySeparation",
        reg::Value::sz("26"));  // not a DWORD: not listed
    set(Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Multimedia\\SystemProfile\\Tasks\\Games",
        "Scheduling Category", reg::Value::sz("  High "));
    set(Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management", "PagingFiles",
        reg::Value::multi_sz({}));
    set(Hive::CurrentUser, "Software\\Microsoft\\GameBar", "AutoGameModeEnabled", reg::Value::dword(0));
    sim::with_state([](json::Json& s, bool& changed) {
        s["services"]["Spooler"]["startType"] = 4;
        // Start type 3 is manual, not disabled, so this service must stay out of the list below.
        s["services"]["wuauserv"]["startType"] = 3;
        changed = true;
    });
    const auto lista = alteracoes_coletar();
    // The text "26" under Win32PrioritySeparation is not a number reading, so prioridade is
    // absent. The alto item leads and the three baixo ones follow in evaluation order.
    EXPECT_EQ(ids(lista), (std::vector<std::string>{"paginacao", "mmcss-jogos", "servico-spooler", "modo-de-jogo"}));
    // The stored text was "  High ", so this also shows that the spaces are trimmed on reading.
    EXPECT_EQ(item(lista, "mmcss-jogos")->atual, "prioridade -, GPU -, categoria High, disco -");

    // A service key left disabled for a service the service manager does not have: nothing to
    // restore, not offered (a restore would count it done and it would stay in the list).
    set(Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Services\\XblAuthManager", "Start", reg::Value::dword(4));
    const auto oferece = [](const std::vector<Alteracao>& l) { return item(l, "servico-xblauthmanager").has_value(); };
    EXPECT_FALSE(oferece(alteracoes_coletar()));
    EXPECT_EQ(ids(alteracoes_coletar()), (std::vector<std::string>{"paginacao", "mmcss-jogos", "servico-spooler", "modo-de-jogo"}));
    // The service manager out of reach, or refusing the question: the registry is all there is to go by.
    sim::inject_failure("svc.connect", 5, "", 1);
    EXPECT_TRUE(oferece(alteracoes_coletar()));
    sim::inject_failure("svc.open", 5, "XblAuthManager", 1);
    EXPECT_TRUE(oferece(alteracoes_coletar()));
    // Removes the injected failures so that the service manager answers again and XblAuthManager
    // drops out of the last list.
    sim::clear_failures();

    // A page file with an entry is Windows' own.
    set(Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management", "PagingFiles",
        reg::Value::multi_sz({"c:\\pagefile.sys 0 0"}));
    // A read that fails counts as the default.
    sim::inject_failure("reg.get", 5, "GameBar");
    // The game mode value 0 is still stored, but its read fails and it disappears from the list;
    // paginacao goes because it now has an entry.
    EXPECT_EQ(ids(alteracoes_coletar()), (std::vector<std::string>{"mmcss-jogos", "servico-spooler"}));
}

// A backup's items are named as the change list named them (the undo card shows them after a
// restart, when none is in the list any more).
TEST(RestoreCatalogue, TitlesOfABackupsItems) {
    const std::string perfil = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Multimedia\\SystemProfile";
    // Builds a backup item whose saved value is the one given, under HKLM, since the title of this
    // item depends on what was saved: 100 gives the "desligado" title, while 50 or an absent value
    // gives the other.
    const auto responsividade = [&](Valor v) {
        return ItemBackup{"responsividade", {Escrita{AlvoReg{false, perfil, "SystemResponsiveness"}, std::move(v)}}};
    };
    const std::pair<ItemBackup, const char*> casos[] = {
        {ItemBackup{"prioridade", {}}, "Prioridade do processador alterada"},
        {ItemBackup{"mmcss-jogos", {}}, "Perfil \"Games\" do Windows alterado"},
        {ItemBackup{"mpo", {}}, "Sobreposição de vídeo (MPO) desligada"},
        {ItemBackup{"servico-wsearch", {}}, "Pesquisa do Windows desligada"},
        {responsividade(Dword{100}), "Agendador multimídia desligado (MMCSS)"},
        {responsividade(Dword{50}), "Reserva do sistema alterada (MMCSS)"},
        {responsividade(Ausente{}), "Reserva do sistema alterada (MMCSS)"},
        {ItemBackup{"servico-nada", {}}, "servico-nada"},
        {ItemBackup{"Prioridade", {}}, "Prioridade"},
    };
    // The items with no saved writes show that the other titles come from the identifier alone;
    // the last two are unknown to the catalogue and come back unchanged.
    for (const auto& [item, titulo] : casos) EXPECT_EQ(titulo_do_item(item), titulo) << item.id;
}

}  // namespace
}  // namespace zt::padrao
