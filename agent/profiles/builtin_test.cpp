/*
 * Pins the built-in documents down to single fields. The expected profiles are written out by hand
 * and compared with what comes from reading each text and resolving its profile, so an edit to the
 * TOML must be mirrored here. Further tests cover ids that match no row, and the "periferia" set
 * on two made-up processor layouts.
 */
#include "agent/profiles/builtin.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent/profiles/cpu_sets.h"
#include "agent/profiles/inherit.h"
#include "agent/profiles/validate.h"

namespace zt::profiles {
namespace {

using C = RuleCategory;
using P = RulePriority;
using M = RuleMemoryPriority;
using Trim = TrimMode;
using Images = std::vector<std::string>;

// These lists are compared as vectors, so the order of the names counts as well as their spelling.
// They are shared by the expected rules of several profiles, which means a process added to only
// one TOML text needs its own list here.
const Images kVoz{"Discord.exe", "DiscordPTB.exe", "ts3client_win64.exe"};
const Images kNavegadores{"chrome.exe", "msedge.exe", "firefox.exe", "brave.exe",
                          "opera.exe",  "opera_gx.exe", "vivaldi.exe"};
const Images kChat{"slack.exe", "ms-teams.exe", "WhatsApp.exe", "WhatsApp.Root.exe", "Telegram.exe"};
const Images kSync{"OneDrive.exe", "Dropbox.exe", "GoogleDriveFS.exe", "MEGAsync.exe"};

// Passing nullopt stands for a key the TOML leaves out, which is different from a written value:
// the voz rules have eco_qos = false, while the navegadores rules have no eco_qos at all.
Rule rule(std::string id, C c, Images images, std::optional<P> priority, std::optional<bool> eco_qos,
          std::optional<std::string> cpu_set, std::optional<M> memory, std::optional<Trim> trim) {
    Rule r;
    r.id = std::move(id);
    r.category = c;
    r.match.image = std::move(images);
    r.priority = priority;
    r.eco_qos = eco_qos;
    r.cpu_set = std::move(cpu_set);
    r.memory_priority = memory;
    r.trim_working_set = trim;
    return r;
}

// Gives the hand-written result for one id. The last branch takes any id not named before it, so a
// fifth built-in profile would be compared with the pc-padrao values until it gets a branch of its
// own.
ResolvedProfile expected(const std::string& id) {
    const auto none = std::nullopt;
    ResolvedProfile r;
    r.id = id;
    // With no extends, the chain holds just the profile itself.
    r.chain = {id};
    if (id == "competitivo") {
        r.name = "Competitivo";
        r.description =
            "O máximo para jogar: chats e sincronização vão para trás, Discord protegido, navegador vigiado e plano "
            "Alto desempenho.";
        r.power_plan = "high-performance";
        r.game_mode = r.baixa_latencia = true;
        // Resolving puts the profile id in front of the rule id, so "voz" in the text becomes
        // "competitivo/voz". The order of the rules is part of the comparison.
        r.rules = {
            rule("competitivo/voz", C::Companion, kVoz, none, false, none, none, none),
            rule("competitivo/navegadores", C::Background, kNavegadores, none, none, none, none, Trim::Leak),
            rule("competitivo/chat", C::Background, kChat, P::Idle, true, "periferia", M::Low, none),
            rule("competitivo/sincronizacao", C::Background, kSync, P::Idle, true, "periferia", M::Low, Trim::Pressure),
        };
    } else if (id == "jogo-live") {
        r.name = "Jogo + Live";
        r.description =
            "Para jogar transmitindo: OBS acima do normal, Discord protegido, navegador vigiado (pode ser fonte da "
            "live), o resto contido.";
        r.power_plan = "high-performance";
        r.game_mode = r.baixa_latencia = true;
        r.rules = {
            rule("jogo-live/obs", C::Companion, {"obs64.exe"}, P::AboveNormal, false, none, none, none),
            rule("jogo-live/voz", C::Companion, kVoz, none, false, none, none, none),
            rule("jogo-live/navegadores", C::Background, kNavegadores, none, none, none, none, Trim::Leak),
            rule("jogo-live/chat", C::Background, kChat, P::BelowNormal, true, "periferia", none, none),
            rule("jogo-live/sincronizacao", C::Background, kSync, P::Idle, true, "periferia", M::Low, Trim::Pressure),
        };
    } else if (id == "dia-a-dia") {
        r.name = "Dia a dia";
        r.description =
            "PC mais leve no uso normal: sincronização em modo econômico. Não mexe no plano de energia nem no "
            "navegador.";
        // power_plan, game_mode and baixa_latencia stay at the struct's defaults because the text
        // does not mention them.
        r.rules = {
            rule("dia-a-dia/sincronizacao", C::Background, kSync, P::BelowNormal, true, "periferia", none, Trim::Pressure),
        };
    } else {
        r.name = "PC padrão";
        r.description = "Base da Prova: plano Equilibrado e Modo de Jogo ligado, como o Windows vem de fábrica.";
        // baixa_latencia is not set here although the text says false: the comparison relies on
        // the default being equal to an explicit false.
        r.power_plan = "balanced";
        r.game_mode = true;
    }
    return r;
}

TEST(BuiltinProfiles, TableOrderAndNames) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& b : builtin_profiles()) rows.emplace_back(b.id, b.name);
    EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{{"competitivo", "Competitivo"},
                                                                        {"jogo-live", "Jogo + Live"},
                                                                        {"dia-a-dia", "Dia a dia"},
                                                                        {"pc-padrao", "PC padrão"}}));
}

// Takes each row through the whole path: text, parsed file, resolved profile. SCOPED_TRACE adds
// the id to a failure, since the same checks run for all rows.
TEST(BuiltinProfiles, EachParsesValidatesAndResolvesToItsTable) {
    for (const auto& b : builtin_profiles()) {
        const std::string id(b.id);
        SCOPED_TRACE(id);
        // rfind with position 0 can only match at the start, so this is a prefix test that does
        // not search the rest of the text.
        EXPECT_EQ(b.text.rfind("# Zantor", 0), 0u);

        auto load = read_builtin_profile(id);
        ASSERT_TRUE(load.outcome) << load.outcome.error();
        EXPECT_EQ(load.label, "modelo embutido: " + std::string(b.name) + " (profiles/" + id + ".toml)");
        const ProfilesFile& f = *load.outcome;
        EXPECT_EQ(f.schema, "pravik.profiles/2");
        // The [defaults] table written in each text has to equal the values of a
        // default-constructed Defaults. Changing one of them means changing the four texts as
        // well.
        EXPECT_EQ(f.defaults, Defaults{});
        if (id == "pc-padrao")
            EXPECT_TRUE(f.cpu_sets.empty());
        else
            EXPECT_EQ(f.cpu_sets, (std::map<std::string, CpuSetDef>{
                                      {"periferia", {CpuSetDef::Auto{CpuSetAuto::Background}}}}));
        // Must be an ASSERT, because the next line indexes the first profile and would read past
        // an empty vector.
        ASSERT_EQ(f.profiles.size(), 1u);
        const Profile& p = f.profiles[0];
        EXPECT_EQ(p.id, id);
        EXPECT_EQ(p.name, b.name);
        EXPECT_TRUE(p.extends.empty());
        EXPECT_TRUE(p.stop_services.empty());
        EXPECT_FALSE(p.temp_cleanup);

        auto resolved = resolve_profile(f, id);
        ASSERT_TRUE(resolved) << resolved.error();
        EXPECT_EQ(*resolved, expected(id));

        // No built-in profile touches the game itself: a user file with the same text would load too.
        EXPECT_TRUE(refuse_foreground_rules(f));
    }
}

// "Competitivo" differs from a real id only in its capital letter, which shows that the lookup
// does not fold case. A failed load still has to return a usable label, with the id in the place
// of the name.
TEST(BuiltinProfiles, UnknownIdsAreRefusedWithTheirOwnLabel) {
    for (const char* id : {"Competitivo", "turbo", ""}) {
        auto load = read_builtin_profile(id);
        ASSERT_FALSE(load.outcome) << id;
        EXPECT_EQ(load.outcome.error(), std::string("modelo embutido inexistente: ") + id);
        EXPECT_EQ(load.label, fmt::format("modelo embutido: {} (profiles/{}.toml)", id, id));
    }
    EXPECT_EQ(find_builtin_profile("jogo-live")->name, "Jogo + Live");
    EXPECT_EQ(find_builtin_profile("Jogo-Live"), nullptr);
}

TEST(BuiltinProfiles, PeripheryResolvesOnTypicalMachines) {
    auto load = read_builtin_profile("competitivo");
    ASSERT_TRUE(load.outcome);
    // Refers into load, so load has to stay alive while the set is resolved below.
    const auto& sets = load.outcome->cpu_sets;

    std::vector<CpuSetRecord> hybrid;  // 6 P-cores with two threads, 8 E-cores
    // Clearing the lowest bit gives both threads of a core the same core index: threads 0 and 1
    // get 0, threads 2 and 3 get 2. These twelve are in class 1, the eight that follow in class 0,
    // and the automatic set takes the lower class, 12 to 19.
    for (uint32_t t = 0; t < 12; ++t) hybrid.push_back({256 + t, t, static_cast<uint8_t>(t & ~1u), 1});
    for (uint32_t t = 12; t < 20; ++t) hybrid.push_back({256 + t, t, static_cast<uint8_t>(t), 0});
    auto e_cores = resolve_cpu_set("periferia", sets, hybrid);
    ASSERT_TRUE(e_cores) << e_cores.error();
    EXPECT_EQ(*e_cores, (std::vector<uint32_t>{12, 13, 14, 15, 16, 17, 18, 19}));

    std::vector<CpuSetRecord> quad;  // 4 cores: too few to confine
    // Eight threads with paired core indexes make 4 cores of one class, below the minimum of 6, so
    // the automatic set gives a sentence and no threads.
    for (uint32_t t = 0; t < 8; ++t) quad.push_back({256 + t, t, static_cast<uint8_t>(t & ~1u), 0});
    EXPECT_EQ(resolve_cpu_set("periferia", sets, quad).error(),
              "CPU com 4 núcleos: conjuntos automáticos desativados (confinar não compensa abaixo de 6 núcleos)");
}

}  // namespace
}  // namespace zt::profiles
