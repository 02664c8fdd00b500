/*
 * Holds four TOML profile documents as string constants and turns one into parsed records on
 * request. A lookup walks a fixed table by exact id; the loader uses it, sends the row's text
 * through parse_profiles and pairs the result with a source label. Nothing parsed is cached, so
 * each load starts again from the text and returns its own ProfilesFile. The only shared state is
 * constant data, so calls need no particular order.
 */
#include "agent/profiles/builtin.h"

#include <fmt/format.h>

#include "agent/profiles/validate.h"

namespace zt::profiles {

namespace {

// The text starts right after the opening parenthesis, so its first bytes are "# Zantor"; the
// tests check for that at position 0, and a newline there would fail them. The document is parsed
// alone, so it has to carry its own schema, defaults and "periferia" set. That set depends on the
// machine: with 8 equal two-thread cores it becomes threads 12 to 15, on a hybrid CPU the threads
// of the lowest efficiency class, and with fewer than 6 equal cores it resolves to an error.
constexpr std::string_view kCompetitivo = R"toml(# Zantor — modo Competitivo
#
# Princípios dos perfis embutidos:
# - nenhuma regra "foreground": o processo do jogo nunca é aberto nem alterado, porque
#   alguns jogos carregam o anti-cheat dentro dele; o ganho vem de conter o que
#   disputa a máquina com o jogo;
# - navegadores e launchers nunca perdem prioridade de CPU, porque um jogo aberto por
#   eles herdaria a prioridade baixa (os navegadores só têm a memória aparada quando
#   vazam; launchers não têm regra);
# - "pc-padrao" reproduz o Windows de fábrica (plano Equilibrado e Modo de Jogo
#   ligado) e nada mais, para a Prova comparar com uma máquina sem ajustes.

schema = "pravik.profiles/2"

[defaults]
reapply_interval_s = 30
anti_cheat_policy = "skip-foreground"
process_watcher = "poll"
poll_interval_ms = 1000
memory_pressure_avail_pct = 10
memory_pressure_sustain_s = 60

[cpu_sets]
periferia = { auto = "background" }

[[profiles]]
id = "competitivo"
name = "Competitivo"
description = "O máximo para jogar: chats e sincronização vão para trás, Discord protegido, navegador vigiado e plano Alto desempenho."
power_plan = "high-performance"
game_mode = true
baixa_latencia = true
stop_services = []

[[profiles.rules]]
id = "voz"
category = "companion"
match = { image = ["Discord.exe", "DiscordPTB.exe", "ts3client_win64.exe"] }
eco_qos = false

[[profiles.rules]]
id = "navegadores"
category = "background"
match = { image = ["chrome.exe", "msedge.exe", "firefox.exe", "brave.exe", "opera.exe", "opera_gx.exe", "vivaldi.exe"] }
trim_working_set = "leak"

[[profiles.rules]]
id = "chat"
category = "background"
match = { image = ["slack.exe", "ms-teams.exe", "WhatsApp.exe", "WhatsApp.Root.exe", "Telegram.exe"] }
priority = "idle"
eco_qos = true
cpu_set = "periferia"
memory_priority = "low"

[[profiles.rules]]
id = "sincronizacao"
category = "background"
match = { image = ["OneDrive.exe", "Dropbox.exe", "GoogleDriveFS.exe", "MEGAsync.exe"] }
priority = "idle"
eco_qos = true
cpu_set = "periferia"
memory_priority = "low"
trim_working_set = "pressure"
)toml";

// Shares the voz, navegadores and sincronizacao rules with kCompetitivo, so a change to one of
// those usually belongs in both texts. It differs in two places: obs64.exe gets its own
// above-normal rule, and the chat rule stops at below-normal with no memory_priority, where
// kCompetitivo uses idle and low.
constexpr std::string_view kJogoLive = R"toml(# Zantor — modo Jogo + Live
#
# Princípios dos perfis embutidos:
# - nenhuma regra "foreground": o processo do jogo nunca é aberto nem alterado, porque
#   alguns jogos carregam o anti-cheat dentro dele; o ganho vem de conter o que
#   disputa a máquina com o jogo;
# - navegadores e launchers nunca perdem prioridade de CPU, porque um jogo aberto por
#   eles herdaria a prioridade baixa (os navegadores só têm a memória aparada quando
#   vazam; launchers não têm regra);
# - "pc-padrao" reproduz o Windows de fábrica (plano Equilibrado e Modo de Jogo
#   ligado) e nada mais, para a Prova comparar com uma máquina sem ajustes.

schema = "pravik.profiles/2"

[defaults]
reapply_interval_s = 30
anti_cheat_policy = "skip-foreground"
process_watcher = "poll"
poll_interval_ms = 1000
memory_pressure_avail_pct = 10
memory_pressure_sustain_s = 60

[cpu_sets]
periferia = { auto = "background" }

[[profiles]]
id = "jogo-live"
name = "Jogo + Live"
description = "Para jogar transmitindo: OBS acima do normal, Discord protegido, navegador vigiado (pode ser fonte da live), o resto contido."
power_plan = "high-performance"
game_mode = true
baixa_latencia = true
stop_services = []

[[profiles.rules]]
id = "obs"
category = "companion"
match = { image = ["obs64.exe"] }
priority = "above-normal"
eco_qos = false

[[profiles.rules]]
id = "voz"
category = "companion"
match = { image = ["Discord.exe", "DiscordPTB.exe", "ts3client_win64.exe"] }
eco_qos = false

[[profiles.rules]]
id = "navegadores"
category = "background"
match = { image = ["chrome.exe", "msedge.exe", "firefox.exe", "brave.exe", "opera.exe", "opera_gx.exe", "vivaldi.exe"] }
trim_working_set = "leak"

[[profiles.rules]]
id = "chat"
category = "background"
match = { image = ["slack.exe", "ms-teams.exe", "WhatsApp.exe", "WhatsApp.Root.exe", "Telegram.exe"] }
priority = "below-normal"
eco_qos = true
cpu_set = "periferia"

[[profiles.rules]]
id = "sincronizacao"
category = "background"
match = { image = ["OneDrive.exe", "Dropbox.exe", "GoogleDriveFS.exe", "MEGAsync.exe"] }
priority = "idle"
eco_qos = true
cpu_set = "periferia"
memory_priority = "low"
trim_working_set = "pressure"
)toml";

// Leaves out power_plan, game_mode and baixa_latencia, which keeps those fields at their parsed
// defaults and matches the description's promise not to touch the power plan. Its one rule uses
// below-normal instead of idle and sets no memory_priority, so it is milder than the sync rule of
// the two gaming texts.
constexpr std::string_view kDiaADia = R"toml(# Zantor — modo Dia a dia
#
# Princípios dos perfis embutidos:
# - nenhuma regra "foreground": o processo do jogo nunca é aberto nem alterado, porque
#   alguns jogos carregam o anti-cheat dentro dele; o ganho vem de conter o que
#   disputa a máquina com o jogo;
# - navegadores e launchers nunca perdem prioridade de CPU, porque um jogo aberto por
#   eles herdaria a prioridade baixa (os navegadores só têm a memória aparada quando
#   vazam; launchers não têm regra);
# - "pc-padrao" reproduz o Windows de fábrica (plano Equilibrado e Modo de Jogo
#   ligado) e nada mais, para a Prova comparar com uma máquina sem ajustes.

schema = "pravik.profiles/2"

[defaults]
reapply_interval_s = 30
anti_cheat_policy = "skip-foreground"
process_watcher = "poll"
poll_interval_ms = 1000
memory_pressure_avail_pct = 10
memory_pressure_sustain_s = 60

[cpu_sets]
periferia = { auto = "background" }

[[profiles]]
id = "dia-a-dia"
name = "Dia a dia"
description = "PC mais leve no uso normal: sincronização em modo econômico. Não mexe no plano de energia nem no navegador."
stop_services = []

[[profiles.rules]]
id = "sincronizacao"
category = "background"
match = { image = ["OneDrive.exe", "Dropbox.exe", "GoogleDriveFS.exe", "MEGAsync.exe"] }
priority = "below-normal"
eco_qos = true
cpu_set = "periferia"
trim_working_set = "pressure"
)toml";

// Has no rules, and therefore no [cpu_sets] table either, since nothing would refer to
// "periferia". Adding a rule here would make the baseline differ from a machine without
// adjustments, which is what its measurements are compared against.
constexpr std::string_view kPcPadrao = R"toml(# Zantor — PC padrão (base da Prova)
#
# Princípios dos perfis embutidos:
# - nenhuma regra "foreground": o processo do jogo nunca é aberto nem alterado, porque
#   alguns jogos carregam o anti-cheat dentro dele; o ganho vem de conter o que
#   disputa a máquina com o jogo;
# - navegadores e launchers nunca perdem prioridade de CPU, porque um jogo aberto por
#   eles herdaria a prioridade baixa;
# - este perfil reproduz o Windows de fábrica (plano Equilibrado e Modo de Jogo
#   ligado) e nada mais, para a Prova comparar com uma máquina sem ajustes; o
#   Zantor o desfaz quando a medição termina.

schema = "pravik.profiles/2"

[defaults]
reapply_interval_s = 30
anti_cheat_policy = "skip-foreground"
process_watcher = "poll"
poll_interval_ms = 1000
memory_pressure_avail_pct = 10
memory_pressure_sustain_s = 60

[[profiles]]
id = "pc-padrao"
name = "PC padrão"
description = "Base da Prova: plano Equilibrado e Modo de Jogo ligado, como o Windows vem de fábrica."
power_plan = "balanced"
game_mode = true
baixa_latencia = false
stop_services = []
)toml";

// The id and name repeat what the TOML text says about its single profile, and the tests compare
// the two, so change them together. Row order is visible to callers through builtin_profiles. The
// views point at string literals and the array has static storage, so spans and row pointers
// handed out stay valid for the whole run.
constexpr BuiltinProfile kBuiltins[] = {
    {"competitivo", "Competitivo", kCompetitivo},
    {"jogo-live", "Jogo + Live", kJogoLive},
    {"dia-a-dia", "Dia a dia", kDiaADia},
    {"pc-padrao", "PC padrão", kPcPadrao},
};

}  // namespace

std::span<const BuiltinProfile> builtin_profiles() { return kBuiltins; }

// Compares ids byte by byte, so "Jogo-Live" does not find "jogo-live". The loop variable has to be
// a reference: the function returns its address, and a copy would leave the caller with a dangling
// pointer.
const BuiltinProfile* find_builtin_profile(std::string_view id) {
    for (const auto& b : kBuiltins)
        if (b.id == id) return &b;
    return nullptr;
}

BuiltinLoad read_builtin_profile(std::string_view id) {
    const BuiltinProfile* b = find_builtin_profile(id);
    // Built before the null check because both failure returns carry it too. An unknown id stands
    // in for the name, so "turbo" gives "modelo embutido: turbo (profiles/turbo.toml)".
    std::string label = fmt::format("modelo embutido: {} (profiles/{}.toml)", b ? b->name : id, id);
    if (!b) return {err(fmt::format("modelo embutido inexistente: {}", id)), std::move(label)};
    // The false skips the refusal of foreground rules; the tests run refuse_foreground_rules on
    // these documents separately.
    auto file = parse_profiles(b->text, false);
    // The prefix names the document by id, because the reader's own message does not know which
    // built-in text it was given.
    if (!file) return {err(fmt::format("modelo {}: {}", id, file.error())), std::move(label)};
    return {std::move(file), std::move(label)};
}

}  // namespace zt::profiles
