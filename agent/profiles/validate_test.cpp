#include "agent/profiles/validate.h"

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "tests/support/temp_machine.h"

namespace zt::profiles {
namespace {

const std::string kHead = "schema = \"pravik.profiles/2\"\n";

// One profile "p" with the given keys (TOML), after the root tables given.
std::string with_profile(const std::string& keys, const std::string& tables = "") {
    return kHead + tables + "[[profiles]]\nid = \"p\"\nname = \"P\"\n" + keys;
}
// A rule "r" of profile "p"; `keys` completes the rule.
std::string with_rule(const std::string& keys, const std::string& tables = "") {
    return with_profile("[[profiles.rules]]\nid = \"r\"\n" + keys, tables);
}
std::string defaults(const std::string& keys) { return kHead + "profiles = []\n[defaults]\n" + keys; }

Status check(const std::string& toml) {
    auto f = parse_profiles(toml, false);
    if (!f) return err(f.error());
    return {};
}

struct Case {
    const char* what;
    std::string doc;
    const char* want;  // null: accepted
};

void expect_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        auto s = check(c.doc);
        if (!c.want)
            EXPECT_TRUE(s) << c.what << ": " << s.error();
        else if (s)
            ADD_FAILURE() << c.what << ": accepted";
        else
            EXPECT_EQ(s.error(), c.want) << c.what;
    }
}

TEST(ParseProfiles, SchemaThenDefaultRanges) {
    expect_cases({
        {"wrong schema before bad defaults",
         "schema = \"pravik.profiles/1\"\nprofiles = []\n[defaults]\nreapply_interval_s = 1\n",
         "schema \"pravik.profiles/1\" não suportado (esperado \"pravik.profiles/2\")"},
        {"schema compared byte for byte", "schema = \" pravik.profiles/2\"\nprofiles = []\n",
         "schema \" pravik.profiles/2\" não suportado (esperado \"pravik.profiles/2\")"},
        {"no defaults, no sets", kHead + "profiles = []\n", nullptr},
        {"reapply 9", defaults("reapply_interval_s = 9\n"), "defaults.reapply_interval_s mínimo é 10"},
        {"reapply 10", defaults("reapply_interval_s = 10\n"), nullptr},
        {"poll 499", defaults("poll_interval_ms = 499\n"), "defaults.poll_interval_ms deve ficar entre 500 e 10000"},
        {"poll 500", defaults("poll_interval_ms = 500\n"), nullptr},
        {"poll 10000", defaults("poll_interval_ms = 10000\n"), nullptr},
        {"poll 10001", defaults("poll_interval_ms = 10001\n"), "defaults.poll_interval_ms deve ficar entre 500 e 10000"},
        {"avail 2", defaults("memory_pressure_avail_pct = 2\n"), "defaults.memory_pressure_avail_pct deve ficar entre 3 e 30"},
        {"avail 3", defaults("memory_pressure_avail_pct = 3\n"), nullptr},
        {"avail 30", defaults("memory_pressure_avail_pct = 30\n"), nullptr},
        {"avail 31", defaults("memory_pressure_avail_pct = 31\n"),
         "defaults.memory_pressure_avail_pct deve ficar entre 3 e 30"},
        {"sustain 29", defaults("memory_pressure_sustain_s = 29\n"),
         "defaults.memory_pressure_sustain_s deve ficar entre 30 e 3600"},
        {"sustain 30", defaults("memory_pressure_sustain_s = 30\n"), nullptr},
        {"sustain 3600", defaults("memory_pressure_sustain_s = 3600\n"), nullptr},
        {"sustain 3601", defaults("memory_pressure_sustain_s = 3601\n"),
         "defaults.memory_pressure_sustain_s deve ficar entre 30 e 3600"},
        {"only the first range reported", defaults("poll_interval_ms = 100\nreapply_interval_s = 5\n"),
         "defaults.reapply_interval_s mínimo é 10"},
    });
}

TEST(ParseProfiles, ReadingPrecedesValidation) {
    auto toml = parse_profiles("schema = \"x\"\nprofiles = []\nextra = 1\n", false);
    ASSERT_FALSE(toml);
    EXPECT_EQ(toml.error().rfind("TOML inválido: unknown field `extra`", 0), 0u) << toml.error();
    auto json = parse_profiles(R"({"schema":"x","profiles":[],"Defaults":{}})", true);
    ASSERT_FALSE(json);
    EXPECT_EQ(json.error().rfind("JSON inválido: unknown field `Defaults`", 0), 0u) << json.error();
    auto schema = parse_profiles(R"({"schema":"pravik.profiles/3","profiles":[]})", true);
    EXPECT_EQ(schema.error(), "schema \"pravik.profiles/3\" não suportado (esperado \"pravik.profiles/2\")");
}

TEST(ParseProfiles, CpuSetsInNameOrderBeforeProfiles) {
    const std::string bad_profile = "[[profiles]]\nid = \"P\"\nname = \"x\"\n";
    expect_cases({
        {"checked by name", kHead + "profiles = []\n[cpu_sets]\nb = []\na = [2048]\n", "cpu_sets.a: índice lógico fora da faixa"},
        {"empty list", kHead + "profiles = []\n[cpu_sets]\nb = []\n", "cpu_sets.b vazio"},
        {"first number over 1023 in list order", kHead + "profiles = []\n[cpu_sets]\nb = [1023, 1024, 5000]\n",
         "cpu_sets.b: índice lógico fora da faixa"},
        {"1023 is the last number", kHead + "profiles = []\n[cpu_sets]\nb = [0, 1023]\n", nullptr},
        {"all_except itself", kHead + "profiles = []\n[cpu_sets]\ns = { all_except = \"s\" }\n",
         "cpu_sets.s: all_except aponta para conjunto inexistente"},
        {"all_except nothing", kHead + "profiles = []\n[cpu_sets]\ns = { all_except = \"t\" }\n",
         "cpu_sets.s: all_except aponta para conjunto inexistente"},
        {"all_except another", kHead + "profiles = []\n[cpu_sets]\ns = { all_except = \"t\" }\nt = [0]\n", nullptr},
        {"first_cores 0", kHead + "profiles = []\n[cpu_sets]\ns = { first_cores = 0 }\n",
         "cpu_sets.s: quantidade de núcleos deve ser ≥ 1"},
        {"last_cores 0", kHead + "profiles = []\n[cpu_sets]\ns = { last_cores = 0 }\n",
         "cpu_sets.s: quantidade de núcleos deve ser ≥ 1"},
        {"cores 1 and auto", kHead + "profiles = []\n[cpu_sets]\na = { last_cores = 1 }\nb = { auto = \"foreground\" }\n",
         nullptr},
        {"sets before profiles", kHead + "[cpu_sets]\ns = []\n" + bad_profile, "cpu_sets.s vazio"},
    });
}

TEST(ParseProfiles, ProfileChecksInOrder) {
    const std::string id64(64, 'a');
    const std::string name256(256, 's');
    const std::string long_name_error = "perfil p: nome de serviço inválido \"" + name256 + "s\"";
    expect_cases({
        {"id of 64", kHead + "[[profiles]]\nid = \"" + id64 + "\"\nname = \"x\"\n", nullptr},
        {"id of 65", kHead + "[[profiles]]\nid = \"" + id64 + "a\"\nname = \"x\"\n",
         "id de perfil inválido: \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\" (use a-z, 0-9, -)"},
        {"capital", kHead + "[[profiles]]\nid = \"Pro\"\nname = \"x\"\n", "id de perfil inválido: \"Pro\" (use a-z, 0-9, -)"},
        {"empty id", kHead + "[[profiles]]\nid = \"\"\nname = \"x\"\n", "id de perfil inválido: \"\" (use a-z, 0-9, -)"},
        {"accented", kHead + "[[profiles]]\nid = \"padrão\"\nname = \"x\"\n",
         "id de perfil inválido: \"padrão\" (use a-z, 0-9, -)"},
        {"underscore", kHead + "[[profiles]]\nid = \"a_b\"\nname = \"x\"\n", "id de perfil inválido: \"a_b\" (use a-z, 0-9, -)"},
        {"single hyphen", kHead + "[[profiles]]\nid = \"-\"\nname = \"x\"\n", nullptr},
        {"first of two equal ids checked whole first",
         with_profile("power_plan = \"turbo\"\n") + "[[profiles]]\nid = \"p\"\nname = \"Q\"\n",
         "perfil p: power_plan desconhecido \"turbo\""},
        {"duplicate before the second one's own checks",
         with_profile("") + "[[profiles]]\nid = \"p\"\nname = \"Q\"\npower_plan = \"turbo\"\n", "perfil duplicado: p"},
        {"power plan by name", with_profile("power_plan = \"Alto-Desempenho\"\n"), nullptr},
        {"power plan by GUID", with_profile("power_plan = \"{0123abcd-0000-1111-2222-333344445555}\"\n"), nullptr},
        {"power plan before services", with_profile("power_plan = \"x\"\nstop_services = [\"\"]\n"),
         "perfil p: power_plan desconhecido \"x\""},
        {"service of 256 bytes", with_profile("stop_services = [\"" + name256 + "\"]\n"), nullptr},
        {"service of 257 bytes", with_profile("stop_services = [\"" + name256 + "s\"]\n"),
         long_name_error.c_str()},
        {"empty service", with_profile("stop_services = [\"\"]\n"), "perfil p: nome de serviço inválido \"\""},
        {"slash", with_profile("stop_services = [\"a/b\"]\n"), "perfil p: nome de serviço inválido \"a/b\""},
        {"backslash", with_profile("stop_services = ['a\\b']\n"), "perfil p: nome de serviço inválido \"a\\b\""},
        {"quote", with_profile("stop_services = ['a\"b']\n"), "perfil p: nome de serviço inválido \"a\"b\""},
        {"protected, quoted as written", with_profile("stop_services = [\"OemSvc\", \"WinDefend\", \"a/b\"]\n"),
         "perfil p: serviço \"WinDefend\" é protegido (L-02/L-13)"},
        {"temp clean-up of 0 days, even disabled", with_profile("[profiles.temp_cleanup]\nolder_than_days = 0\n"),
         "perfil p: temp_cleanup.older_than_days mínimo é 1"},
        {"temp clean-up of 1 day", with_profile("[profiles.temp_cleanup]\nolder_than_days = 1\n"), nullptr},
        {"rule id invalid", with_profile("[[profiles.rules]]\nid = \"Voz\"\ncategory = \"companion\"\n"
                                         "match = { image = [\"a.exe\"] }\neco_qos = false\n"),
         "perfil p: id de regra inválido ou duplicado \"Voz\""},
        {"rule id repeated", with_profile("[[profiles.rules]]\nid = \"v\"\ncategory = \"companion\"\n"
                                          "match = { image = [\"a.exe\"] }\neco_qos = false\n"
                                          "[[profiles.rules]]\nid = \"v\"\ncategory = \"companion\"\n"
                                          "match = { image = [\"b.exe\"] }\neco_qos = false\n"),
         "perfil p: id de regra inválido ou duplicado \"v\""},
        {"rule ids per profile",
         with_profile("[[profiles.rules]]\nid = \"v\"\ncategory = \"companion\"\n"
                      "match = { image = [\"a.exe\"] }\neco_qos = false\n") +
             "[[profiles]]\nid = \"q\"\nname = \"Q\"\n[[profiles.rules]]\nid = \"v\"\ncategory = \"companion\"\n"
             "match = { image = [\"a.exe\"] }\neco_qos = false\n",
         nullptr},
        {"rule checked after the clean-up",
         with_profile("[profiles.temp_cleanup]\nolder_than_days = 0\n[[profiles.rules]]\nid = \"R\"\n"
                      "category = \"companion\"\nmatch = {}\n"),
         "perfil p: temp_cleanup.older_than_days mínimo é 1"},
        {"rule error unchanged", with_rule("category = \"companion\"\nmatch = {}\n"), "regra r: match.image é obrigatório"},
    });
}

TEST(ParseProfiles, ExtendsAfterEveryProfilesOwnChecks) {
    expect_cases({
        {"missing parent", with_profile("extends = [\"x\"]\n"), "perfil inexistente: x"},
        {"a later profile's own error first",
         with_profile("extends = [\"x\"]\n") + "[[profiles]]\nid = \"q\"\nname = \"Q\"\npower_plan = \"nada\"\n",
         "perfil q: power_plan desconhecido \"nada\""},
        {"cycle", with_profile("extends = [\"q\"]\n") + "[[profiles]]\nid = \"q\"\nname = \"Q\"\nextends = [\"p\"]\n",
         "ciclo em extends: p → q → p"},
        {"extends ids are not checked for syntax", with_profile("extends = [\"Q_1\"]\n"), "perfil inexistente: Q_1"},
        {"parent later in the document",
         with_profile("extends = [\"q\"]\n") + "[[profiles]]\nid = \"q\"\nname = \"Q\"\n", nullptr},
    });
}

TEST(ValidateRule, ChecksInOrder) {
    const std::map<std::string, CpuSetDef> sets{{"periferia", {CpuSetDef::Auto{CpuSetAuto::Background}}}};
    using C = RuleCategory;
    using P = RulePriority;
    using M = RuleMemoryPriority;
    auto rule = [](C category, std::vector<std::string> images) {
        Rule r;
        r.id = "r";
        r.category = category;
        r.match.image = std::move(images);
        return r;
    };
    struct RuleCase {
        const char* what;
        Rule rule;
        const char* want;
    };
    std::vector<RuleCase> cases;
    auto add = [&](const char* what, Rule r, auto&& edit, const char* want) {
        edit(r);
        cases.push_back({what, std::move(r), want});
    };
    const auto bg = rule(C::Background, {"a.exe"});
    const auto comp = rule(C::Companion, {"a.exe"});
    const auto fg = rule(C::Foreground, {"a.exe"});

    add("no image", rule(C::Background, {}), [](Rule& r) { r.cpu_set = "nada"; }, "regra r: match.image é obrigatório");
    add("system image by its last component", rule(C::Background, {"a.exe", "C:\\Windows\\Explorer.EXE"}),
        [](Rule& r) { r.cpu_set = "nada"; },
        "regra r: \"C:\\Windows\\Explorer.EXE\" está na lista de exclusão fixa (processo de sistema)");
    add("anti-cheat in background", rule(C::Background, {"EasyAntiCheat.exe"}), [](Rule& r) { r.priority = P::Idle; },
        "regra r: \"EasyAntiCheat.exe\" está na lista de exclusão fixa (anti-cheat)");
    add("anti-cheat in companion", rule(C::Companion, {"FiveM_b2545_GTAProcess.exe"}),
        [](Rule& r) { r.eco_qos = false; },
        "regra r: \"FiveM_b2545_GTAProcess.exe\" está na lista de exclusão fixa (anti-cheat)");
    add("anti-cheat in foreground passes", rule(C::Foreground, {"vgc.exe"}), [](Rule& r) { r.priority = P::High; },
        nullptr);
    add("system image in foreground", rule(C::Foreground, {"vgc.exe", "svchost.exe"}),
        [](Rule& r) { r.priority = P::High; },
        "regra r: \"svchost.exe\" está na lista de exclusão fixa (processo de sistema)");
    add("unknown set before no action", bg, [](Rule& r) { r.cpu_set = "nada"; },
        "regra r: cpu_set \"nada\" não definido em [cpu_sets]");
    add("set names compared exactly", bg, [](Rule& r) { r.cpu_set = "Periferia"; },
        "regra r: cpu_set \"Periferia\" não definido em [cpu_sets]");
    add("set alone is an action", bg, [](Rule& r) { r.cpu_set = "periferia"; }, nullptr);
    add("no action", bg, [](Rule&) {}, "regra r: nenhuma ação declarada");
    add("background above normal", bg,
        [](Rule& r) {
            r.priority = P::High;
            r.eco_qos = false;
        },
        "regra r: background não pode ter prioridade acima do normal");
    add("background above-normal", bg, [](Rule& r) { r.priority = P::AboveNormal; },
        "regra r: background não pode ter prioridade acima do normal");
    add("background normal", bg, [](Rule& r) { r.priority = P::Normal; }, nullptr);
    add("background eco_qos false", bg, [](Rule& r) { r.eco_qos = false; },
        "regra r: background com eco_qos = false não faz sentido; remova o campo");
    add("background may trim and lower memory", bg,
        [](Rule& r) {
            r.trim_working_set = TrimMode::LeakOrPressure;
            r.memory_priority = M::VeryLow;
            r.eco_qos = true;
        },
        nullptr);
    add("companion eco_qos false alone", comp, [](Rule& r) { r.eco_qos = false; }, nullptr);
    add("companion EcoQoS before priority", comp,
        [](Rule& r) {
            r.eco_qos = true;
            r.priority = P::Idle;
        },
        "regra r: companion não pode receber EcoQoS (exige zero throttling)");
    add("companion trim", comp, [](Rule& r) { r.trim_working_set = TrimMode::Leak; },
        "regra r: companion não pode receber trim de working set (page faults em tempo real)");
    add("foreground below normal", fg, [](Rule& r) { r.priority = P::BelowNormal; },
        "regra r: foreground não pode ter prioridade abaixo do normal");
    add("companion idle", comp, [](Rule& r) { r.priority = P::Idle; },
        "regra r: companion não pode ter prioridade abaixo do normal");
    add("companion memory normal", comp, [](Rule& r) { r.memory_priority = M::Normal; }, nullptr);
    add("companion memory below-normal", comp, [](Rule& r) { r.memory_priority = M::BelowNormal; },
        "regra r: companion deve manter prioridade de memória normal");
    add("foreground high with set", fg,
        [](Rule& r) {
            r.priority = P::High;
            r.cpu_set = "periferia";
        },
        nullptr);

    for (const auto& c : cases) {
        auto s = validate_rule(c.rule, sets);
        if (!c.want)
            EXPECT_TRUE(s) << c.what << ": " << s.error();
        else if (s)
            ADD_FAILURE() << c.what << ": accepted";
        else
            EXPECT_EQ(s.error(), c.want) << c.what;
    }
    // Without [cpu_sets] every set is unknown.
    Rule named = bg;
    named.cpu_set = "periferia";
    EXPECT_EQ(validate_rule(named, {}).error(), "regra r: cpu_set \"periferia\" não definido em [cpu_sets]");
}

TEST(ValidateRule, IdSyntax) {
    for (const char* ok : {"a", "-", "voz", "jogo-live", "x9", "0"}) EXPECT_TRUE(is_valid_id(ok)) << ok;
    for (const char* bad : {"", "A", "a b", "a.b", "a_b", "é", "a\n"}) EXPECT_FALSE(is_valid_id(bad)) << bad;
    EXPECT_TRUE(is_valid_id(std::string(64, 'z')));
    EXPECT_FALSE(is_valid_id(std::string(65, 'z')));
}

constexpr const char* kForegroundRefusal =
    "arquivo recusado: regras \"foreground\" mexem no programa em primeiro plano (o jogo), e o Zantor nunca encosta "
    "no jogo";

TEST(RefuseForegroundRules, LastAndOnlyForFiles) {
    const std::string fg_rule = "[[profiles.rules]]\nid = \"jogo\"\ncategory = \"foreground\"\n"
                                "match = { image = [\"game.exe\", \"EasyAntiCheat.exe\"] }\npriority = \"high\"\n";
    // Parsing alone (the built-in path) accepts a foreground rule.
    auto parsed = parse_profiles(with_profile(fg_rule), false);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(refuse_foreground_rules(*parsed).error(), kForegroundRefusal);

    // Every other check comes first.
    auto bad_plan = parse_profiles(with_profile("power_plan = \"turbo\"\n" + fg_rule), false);
    EXPECT_EQ(bad_plan.error(), "perfil p: power_plan desconhecido \"turbo\"");

    auto fine = parse_profiles(with_rule("category = \"background\"\nmatch = { image = [\"a.exe\"] }\neco_qos = true\n"),
                               false);
    ASSERT_TRUE(fine) << fine.error();
    auto kept = refuse_foreground_rules(*fine);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, *fine);
}

class LoadProfilesFile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fs::create_dirs("C:\\Perfis")); }
    static std::string put(const std::string& name, const std::string& data) {
        const std::string path = "C:\\Perfis\\" + name;
        EXPECT_TRUE(fs::write_file(path, data));
        return path;
    }
    zt::testing::TempMachine machine_;
};

const std::string kTomlDoc = with_rule("category = \"companion\"\nmatch = { image = [\"Discord.exe\"] }\neco_qos = false\n");
const std::string kJsonDoc =
    R"({"schema":"pravik.profiles/2","profiles":[{"id":"p","name":"P","rules":[{"id":"r","category":"companion","match":{"image":["Discord.exe"]},"eco_qos":false}]}]})";

TEST_F(LoadProfilesFile, SyntaxByExtension) {
    struct {
        const char* name;
        std::string data;
        const char* error_prefix;  // null: loads
    } cases[] = {
        {"a.toml", kTomlDoc, nullptr},
        {"b.json", kJsonDoc, nullptr},
        {"c.JSON", kJsonDoc, nullptr},
        {"d.Json", kTomlDoc, "JSON inválido: "},
        {"e.json.bak", kTomlDoc, nullptr},
        {"f", kTomlDoc, nullptr},
        {".json", kTomlDoc, nullptr},
        {"g.txt", kJsonDoc, "TOML inválido: "},
        {"h.json", "\xEF\xBB\xBF" + kJsonDoc, nullptr},  // saved as "UTF-8 with BOM"
        {"i.toml", "\xEF\xBB\xBF" + kTomlDoc, nullptr},
    };
    for (const auto& c : cases) {
        auto f = load_profiles_file(put(c.name, c.data));
        if (!c.error_prefix) {
            ASSERT_TRUE(f) << c.name << ": " << f.error();
            EXPECT_EQ(f->profiles.at(0).rules.at(0).match.image, std::vector<std::string>{"Discord.exe"});
        } else {
            ASSERT_FALSE(f) << c.name;
            EXPECT_EQ(f.error().rfind(c.error_prefix, 0), 0u) << c.name << ": " << f.error();
        }
    }
}

TEST_F(LoadProfilesFile, UnreadableFiles) {
    auto missing = load_profiles_file("C:\\Perfis\\nada.toml");
    EXPECT_EQ(missing.error(), "ler C:\\Perfis\\nada.toml: O sistema não pode encontrar o arquivo especificado. (os error 2)");

    const std::string latin1 = put("latin1.toml", kHead + "profiles = []\n# configura\xe7\xe3o\n");
    EXPECT_EQ(load_profiles_file(latin1).error(), "ler " + latin1 + ": o conteúdo não é UTF-8 válido");

    auto dir = load_profiles_file("C:\\Perfis");
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().rfind("ler C:\\Perfis: ", 0), 0u) << dir.error();
}

TEST_F(LoadProfilesFile, ValidationErrorsUnprefixed) {
    auto f = load_profiles_file(put("v.toml", with_profile("power_plan = \"turbo\"\n")));
    EXPECT_EQ(f.error(), "perfil p: power_plan desconhecido \"turbo\"");
}

}  // namespace
}  // namespace zt::profiles
