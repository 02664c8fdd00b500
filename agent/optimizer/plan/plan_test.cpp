/*
 * Checks the plan builder on a simulated Windows machine: tests write a small TOML profile,
 * arrange processes, folders and environment variables, build the plan and compare its keys,
 * labels, params and notes with exact texts. The fixture's build method resolves the profile,
 * scans the simulated processes, prunes the facts cache and calls build_plan. The other inputs,
 * such as leak findings and memory pressure, are fixture fields that a test sets before it builds.
 * The simulated state and the facts cache outlive a single build, so steps within one test affect
 * each other. The folder check is also tested directly, and the last test compares a built-in
 * profile with a stored golden file.
 */
#include "agent/optimizer/plan/plan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent/profiles/builtin.h"
#include "agent/profiles/reader.h"
#include "common/json.h"
#include "platform/fs.h"
#include "platform/processes.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/process_table.h"
#include "tests/support/temp_machine.h"

namespace zt::opt {
namespace {

using json::Json;

// Base creation time of the test processes. Small offsets from it order parents and children: a
// child at T0 + 1 is younger than its parent at T0.
constexpr int64_t T0 = 133765650000000000;
// Test processes take pids above any Linux pid, so that none is this test program's own.
constexpr uint32_t B = 5000000;
// Has to agree with LOCALAPPDATA in the default fixture, because the plan is expected to place
// CrashDumps below this path.
constexpr std::string_view kLocal = "C:\\Users\\Gamer\\AppData\\Local";

// A parse error marks the test as failed but does not stop it: the test goes on with an empty
// document, so look at this failure first when others follow it.
profiles::ProfilesFile read_doc(const std::string& toml) {
    auto f = profiles::read_profiles_toml(toml);
    EXPECT_TRUE(f.ok()) << (f.ok() ? "" : f.error());
    return f.ok() ? std::move(*f) : profiles::ProfilesFile{};
}

// A document with one profile "p": root tables first, then the profile's keys and rules.
std::string doc(const std::string& profile_body, const std::string& root_tables = "") {
    // TOML gives a plain key to the last table header above it. That is why schema precedes
    // root_tables, and why plain keys in profile_body must come before its first rule block.
    return "schema = \"pravik.profiles/2\"\n" + root_tables + "\n[[profiles]]\nid = \"p\"\nname = \"P\"\n" +
           profile_body;
}

// A rule in TOML; `rest` holds its action keys.
std::string rule(const std::string& id, const std::string& category, const std::string& match,
                 const std::string& rest) {
    // match and rest go in as raw TOML, so the caller does the quoting. The final newline lets
    // rules be joined with +. A rule "eac" in profile "p" shows up in the plan as "p/eac".
    return "[[profiles.rules]]\nid = \"" + id + "\"\ncategory = \"" + category + "\"\nmatch = " + match + "\n" + rest +
           "\n";
}

// Reads the simulated state, so a machine fixture must be loaded first. A state without "cpuSets"
// gives an empty list, the same input as a machine whose topology could not be read. The records
// are filled by position, so the values must follow the field order of CpuSetRecord.
std::vector<profiles::CpuSetRecord> machine_cpu_sets() {
    std::vector<profiles::CpuSetRecord> out;
    const Json state = sim::read_state();
    if (state.contains("cpuSets"))
        for (const auto& c : state["cpuSets"])
            out.push_back({c["id"].get<uint32_t>(),
                           profiles::logical_processor_number(c["group"].get<uint16_t>(),
                                                              c["logicalProcessorIndex"].get<uint8_t>()),
                           c["coreIndex"].get<uint8_t>(), c["efficiencyClass"].get<uint8_t>()});
    return out;
}

// Drops the processes that came with the machine fixture, so that item counts and warnings depend
// only on what the test starts itself.
void clear_processes() {
    sim::with_state([](Json& s, bool& changed) {
        s["processes"] = Json::array();
        changed = true;
    });
}

// The named arguments overwrite the same keys in extra, so extra is for further facts such as path
// or commandLine.
void start(uint32_t pid, const std::string& name, uint32_t parent = 1, int64_t created = T0,
           Json extra = Json::object()) {
    extra["pid"] = pid;
    extra["name"] = name;
    extra["parentPid"] = parent;
    extra["createTime"] = created;
    // The default folder lies outside the Windows folder; a path inside it would put the
    // %SystemRoot% note on the process's items.
    if (!extra.contains("path")) extra["path"] = "C:\\Apps\\" + name;
    // ASSERT in a helper returns from the helper only. The calling test continues, with the
    // failure recorded.
    ASSERT_TRUE(sim::start_process(std::move(extra)).ok());
}

// Passing nullopt removes the variable altogether, which is not the same case as setting it to an
// empty text.
void set_env(const std::string& name, std::optional<std::string> value) {
    sim::with_state([&](Json& s, bool& changed) {
        if (value)
            s["env"][name] = *value;
        else
            s["env"].erase(name);
        changed = true;
    });
}

// Cleanup folders must exist before the check runs: a missing one is refused with a system error
// before the other rules get their turn.
void make_folder(const std::string& win) { ASSERT_TRUE(fs::create_dirs(win).ok()) << win; }

// Holds the inputs that the engine would lend to build_plan. They stay in place between builds of
// one test, so a test that builds twice must reset what it changed.
class PlanBuild : public ::testing::Test {
protected:
    // cpus is read from the state that machine_ sets up. Members are initialized in declaration
    // order, so machine_ has to stay declared above cpus.
    explicit PlanBuild(const std::string& fixture = "gaming-pc") : machine_(fixture), cpus(machine_cpu_sets()) {}

    // Makes a new scanner and scans on each call, so processes started or cleared since the last
    // build are seen.
    Plan build(const profiles::ProfilesFile& file, const std::string& id = "p") {
        auto profile = profiles::resolve_profile(file, id);
        EXPECT_TRUE(profile.ok());
        processes::ProcessScanner scanner = processes::proc_scanner_new();
        EXPECT_TRUE(processes::proc_scan(scanner).ok());
        // Pruning comes after the scan and before the build, since PlanInput asks for facts that
        // match the scan it is given.
        facts.prune(scanner.table());
        // PlanInput is filled by position and mostly holds references and spans. They need to last
        // only for this call, because the plan owns its texts.
        return build_plan({file, *profile, scanner, facts, cpus, leaks, pressure, eco_qos_unavailable});
    }
    // The parsed document is a temporary that lives until the inner build returns, long enough for
    // the references in PlanInput.
    Plan build(const std::string& toml) { return build(read_doc(toml)); }

    zt::testing::TempMachine machine_;

public:
    std::vector<profiles::CpuSetRecord> cpus;
    // Shared by all builds of a test, which is what lets a second build answer path filters
    // without opening a process again.
    ProcessFactsCache facts;
    std::vector<LeakFinding> leaks;
    bool pressure = false;
    std::optional<std::string> eco_qos_unavailable;
};

// Returns a pointer into plan.items, valid only while that plan is alive and unchanged, or null
// when no key matches. With equal keys the first item wins.
const PlanItem* find_item(const Plan& plan, const std::string& key) {
    for (const auto& i : plan.items)
        if (i.key == key) return &i;
    return nullptr;
}

// Keeps order and duplicates, so comparing the result with a list also proves that no item is
// extra, missing or out of place.
std::vector<std::string> keys(const Plan& plan) {
    std::vector<std::string> out;
    for (const auto& i : plan.items) out.push_back(i.key);
    return out;
}

// ---- Profile-wide items ----

TEST_F(PlanBuild, ProfileWideItemsInOrder) {
    // With no process running, whatever the plan contains must come from the profile-wide keys.
    clear_processes();
    make_folder(std::string(kLocal) + "\\CrashDumps");
    // Five settings become nine items: one for the power plan, one for Game Mode, three for
    // baixa_latencia, one per service and one per cleanup target. Services and targets keep the
    // order of the profile.
    const Plan plan = build(doc(R"(power_plan = "Alto-Desempenho"
game_mode = true
baixa_latencia = true
stop_services = ["OemSvc", "AsusUpdate"]
temp_cleanup = { enabled = true, older_than_days = 3, targets = ["crash-dumps", "user-temp"], max_files = 500 }
)"));
    EXPECT_TRUE(plan.warnings.empty());
    EXPECT_TRUE(plan.anti_cheat_running.empty());

    struct Want {
        std::string key, label, target, params, action, group;
    };
    // This text is spliced into expected JSON, where a backslash is written as two. The C++
    // literal doubles them again, hence four in the source.
    const std::string local = "C:\\\\Users\\\\Gamer\\\\AppData\\\\Local";
    // Keys lower-case the service name or path, while labels and targets keep the spelling:
    // "OemSvc" gives the key ending "oemsvc". The user-temp path keeps its trailing backslash in
    // both key and target. Params are compared as dumped text, so key order counts too: maxFiles
    // comes before olderThanDays.
    const Want want[] = {
        {"power|A-PWR-PLAN", "Plano de energia → Alto-Desempenho", R"({"kind":"powerScheme"})",
         R"({"guid":"8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c"})", "A-PWR-PLAN", "power"},
        {"power|A-GAME-MODE", "Modo de Jogo do Windows → ligado",
         R"({"kind":"registry","path":"HKCU\\Software\\Microsoft\\GameBar"})", "{}", "A-GAME-MODE", "power"},
        {"latency|A-PWR-LATENCY", "USB e PCIe sem economia de energia (tomada)", R"({"kind":"powerScheme"})", "{}",
         "A-PWR-LATENCY", "power"},
        {"latency|A-MOUSE-ACCEL-OFF", "Mira 1:1: aceleração do mouse desligada",
         R"({"kind":"registry","path":"HKCU\\Control Panel\\Mouse"})", "{}", "A-MOUSE-ACCEL-OFF", "power"},
        {"latency|A-GAMEDVR-OFF", "Gravação do Xbox Game Bar desligada",
         R"({"kind":"registry","path":"HKCU\\System\\GameConfigStore"})", "{}", "A-GAMEDVR-OFF", "power"},
        {"svc|A-SVC-OEM-DISABLE|oemsvc", "Parar e desativar serviço OemSvc", R"({"kind":"service","name":"OemSvc"})",
         "{}", "A-SVC-OEM-DISABLE", "service"},
        {"svc|A-SVC-OEM-DISABLE|asusupdate", "Parar e desativar serviço AsusUpdate",
         R"({"kind":"service","name":"AsusUpdate"})", "{}", "A-SVC-OEM-DISABLE", "service"},
        {"dir|A-TEMP-QUARANTINE|c:\\users\\gamer\\appdata\\local\\crashdumps",
         "Temporários (crash-dumps) com mais de 3 dia(s) → quarentena",
         R"({"kind":"folder","path":")" + local + R"(\\CrashDumps"})", R"({"maxFiles":500,"olderThanDays":3})",
         "A-TEMP-QUARANTINE", "cleanup"},
        {"dir|A-TEMP-QUARANTINE|c:\\users\\gamer\\appdata\\local\\temp\\",
         "Temporários (user-temp) com mais de 3 dia(s) → quarentena",
         R"({"kind":"folder","path":")" + local + R"(\\Temp\\"})", R"({"maxFiles":500,"olderThanDays":3})",
         "A-TEMP-QUARANTINE", "cleanup"},
    };
    // ASSERT rather than EXPECT, because the loop below indexes plan.items by the size of the
    // table.
    ASSERT_EQ(plan.items.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        const PlanItem& item = plan.items[i];
        SCOPED_TRACE(want[i].key);
        EXPECT_EQ(item.key, want[i].key);
        EXPECT_EQ(item.label, want[i].label);
        EXPECT_EQ(json::dump(target_to_json(item.target)), want[i].target);
        EXPECT_EQ(json::dump(item.params), want[i].params);
        EXPECT_EQ(item.action_id, want[i].action);
        EXPECT_EQ(plan_group_name(item.group), want[i].group);
        EXPECT_EQ(item.rule_id, std::nullopt);
        EXPECT_EQ(item.note, std::nullopt);
    }
}

TEST_F(PlanBuild, BadPowerPlanWarnsAndTheRestIsBuilt) {
    clear_processes();
    // "turbo" names no power plan, so it costs one warning and its own item, while game_mode from
    // the same profile is still built.
    const Plan plan = build(doc("power_plan = \"turbo\"\ngame_mode = true\n"));
    EXPECT_EQ(plan.warnings, std::vector<std::string>{"power_plan inválido: turbo"});
    EXPECT_EQ(keys(plan), std::vector<std::string>{"power|A-GAME-MODE"});

    // enabled = false wins over a filled target list: no item, not even one with a note.
    EXPECT_TRUE(build(doc("temp_cleanup = { enabled = false, targets = [\"user-temp\"] }\n")).items.empty());
}

TEST_F(PlanBuild, CleanupFoldersCarryTheirRefusals) {
    clear_processes();
    // The folder has to exist, or its refusal would be about a missing path instead of the
    // forbidden list.
    make_folder(std::string(kLocal) + "\\Google\\Chrome\\User Data");
    make_folder(std::string(kLocal) + "\\Temp\\AÇÃO");
    set_env("LOCALAPPDATA", std::nullopt);  // crash-dumps left out silently
    const Plan plan = build(doc(
        R"(temp_cleanup = { enabled = true, targets = ["crash-dumps"], extra_dirs = ["Temp\\x", "C:\\Users\\Gamer\\AppData\\Local\\Google\\Chrome\\User Data", "C:\\Users\\Gamer\\AppData\\Local\\Temp\\AÇÃO", "C:\\Users\\Gamer\\AppData\\Local\\Temp\\AÇÃO"] }
)"));
    EXPECT_TRUE(plan.warnings.empty());
    ASSERT_EQ(plan.items.size(), 4u);
    // A refused folder stays in the plan, with the reason as its note, so the user can see why it
    // will not be cleaned.
    EXPECT_EQ(plan.items[0].key, "dir|A-TEMP-QUARANTINE|temp\\x");
    EXPECT_EQ(plan.items[0].note, "pré-condição: pasta não absoluta: Temp\\x");
    // The profile sets no older_than_days here, so the label shows the default of 2 days. Folders
    // from extra_dirs are labelled "extra" instead of by a target name.
    EXPECT_EQ(plan.items[0].label, "Temporários (extra) com mais de 2 dia(s) → quarentena");
    // LOCALAPPDATA is unset, so this folder is also outside the allowed roots. The L-17 note shows
    // that the forbidden list is consulted before the roots.
    EXPECT_EQ(plan.items[1].note, "proibido pela Lista Negra (L-17)");
    // Keys use the full Unicode lower case of the path as listed; a folder listed twice gives two items.
    EXPECT_EQ(plan.items[2].key, "dir|A-TEMP-QUARANTINE|c:\\users\\gamer\\appdata\\local\\temp\\ação");
    EXPECT_EQ(plan.items[3].key, plan.items[2].key);
    EXPECT_EQ(plan.items[2].note, std::nullopt);  // still inside %TEMP%
}

TEST_F(PlanBuild, CleanupDirCheck) {
    const std::string local(kLocal);
    // Creates the folders that the cases below name under Local, because the check resolves a path
    // on disk before judging it. "Nada" is left out on purpose, to reach the error for a missing
    // folder.
    for (const char* f :
         {"Temp\\sub", "Temp\\Prefetch", "Google\\Chrome\\User Data\\Default", "Microsoft\\Edge\\User Data",
          "Mozilla\\Firefox\\Profiles", "BraveSoftware", "Opera Software", "Vivaldi", "Microsoft\\Windows\\INetCache",
          "Microsoft\\Windows\\WebCache", "Packages\\App\\TempState", "Packages2", "obs-studio", "Pravik", "Zantor",
          "Zantor\\logs", "CrashDumps"})
        make_folder(local + "\\" + f);
    make_folder("C:\\Users\\Gamer\\AppData\\LocalLow\\Game");
    make_folder("C:\\Users\\Gamer\\Documents");

    struct Case {
        std::string path;
        std::string want;  // the canonical path, or the refusal's text (a prefix for the canonicalization error)
        bool ok;
    };
    const Case cases[] = {
        {"Temp\\sub", "pré-condição: pasta não absoluta: Temp\\sub", false},
        {"C:Temp", "pré-condição: pasta não absoluta: C:Temp", false},
        {local + "\\Nada", "pré-condição: " + local + "\\Nada: ", false},
        {local + "\\Temp\\Prefetch", "proibido pela Lista Negra (L-05)", false},
        {local + "\\Google\\Chrome\\User Data\\Default", "proibido pela Lista Negra (L-17)", false},
        {local + "\\Microsoft\\Edge\\User Data", "proibido pela Lista Negra (L-17)", false},
        {local + "\\Mozilla\\Firefox\\Profiles", "proibido pela Lista Negra (L-17)", false},
        {local + "\\BraveSoftware", "proibido pela Lista Negra (L-17)", false},
        {local + "\\Opera Software", "proibido pela Lista Negra (L-17)", false},
        {local + "\\Vivaldi", "proibido pela Lista Negra (L-17)", false},
        {local + "\\Microsoft\\Windows\\INetCache", "proibido pela Lista Negra (L-17)", false},
        {local + "\\Microsoft\\Windows\\WebCache", "proibido pela Lista Negra (L-17)", false},
        {local + "\\Packages\\App\\TempState", "proibido pela Lista Negra (L-17)", false},
        {local + "\\obs-studio", "proibido pela Lista Negra (L-17)", false},
        {local + "\\Pravik", "proibido pela Lista Negra (L-17)", false},
        {local + "\\Zantor", "proibido pela Lista Negra (L-17)", false},  // the program's own data folder
        {local + "\\zantor\\LOGS", "proibido pela Lista Negra (L-17)", false},
        {"C:\\Windows\\Temp", "pré-condição: pasta dentro de %SystemRoot%", false},
        {"C:\\Users\\Gamer\\Documents", "pré-condição: pasta fora de %LOCALAPPDATA% / %TEMP%", false},
        {"C:\\Games\\Valorant", "pré-condição: pasta fora de %LOCALAPPDATA% / %TEMP%", false},
        {local + "\\Packages2", local + "\\Packages2", true},  // "\packages" must be followed by a backslash
        {"c:\\users\\gamer\\appdata\\local\\TEMP\\SUB", local + "\\Temp\\sub", true},
        {"\\\\?\\" + local + "\\CrashDumps", local + "\\CrashDumps", true},
        // Roots contain by whole components: "LocalLow" is not inside "Local".
        {"C:\\Users\\Gamer\\AppData\\LocalLow\\Game", "pré-condição: pasta fora de %LOCALAPPDATA% / %TEMP%", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto r = cleanup_dir_check(c.path);
        // Must stop the test on a mismatch: the branches below read the value only on success and
        // the error only on failure.
        ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? *r : to_text(r.error()));
        if (c.ok)
            EXPECT_EQ(*r, c.want);
        else
            EXPECT_TRUE(to_text(r.error()).starts_with(c.want)) << to_text(r.error());
    }
    // The canonicalization error carries the system's text.
    EXPECT_TRUE(to_text(cleanup_dir_check(local + "\\Nada").error()).ends_with("(os error 2)"));

    // Without LOCALAPPDATA the temporary folder is the only allowed root.
    set_env("LOCALAPPDATA", std::nullopt);
    // Still accepted because it lies under the temporary folder, whereas CrashDumps in the next
    // check was allowed only through LOCALAPPDATA.
    EXPECT_TRUE(cleanup_dir_check(local + "\\Temp\\sub").ok());
    EXPECT_EQ(to_text(cleanup_dir_check(local + "\\CrashDumps").error()),
              "pré-condição: pasta fora de %LOCALAPPDATA% / %TEMP%");

    // %LOCALAPPDATA% itself passes; what a walk below it meets is tested entry by entry.
    EXPECT_EQ(cleanup_forbidden_code("c:\\users\\gamer\\appdata\\local"), std::nullopt);
    // Neither this file nor the next one is created by the test, so the answer rests on the text
    // of the path.
    EXPECT_EQ(cleanup_forbidden_code("c:\\users\\gamer\\appdata\\local\\packages\\app\\ac\\temp\\x.tmp"), "L-17");
    EXPECT_EQ(cleanup_forbidden_code("c:\\users\\gamer\\appdata\\local\\temp\\prefetch\\x.pf"), "L-05");
}

// ---- Process items ----

TEST_F(PlanBuild, LastRuleWinsPerSlotAndItemsFollowPidOrder) {
    // The processes are started out of pid order on purpose; the plan must list 208, 3100 and
    // 40000, each added to B.
    clear_processes();
    start(B + 3100, "app.exe");
    start(B + 208, "app.exe");
    start(B + 40000, "app.exe");
    // Both rules match app.exe and are merged slot by slot. The second replaces priority and adds
    // the trim, while eco_qos and memory_priority survive from the first because the second does
    // not set them.
    const Plan plan = build(doc(rule("primeira", "companion", "{ image = [\"APP.exe\"] }",
                                     "priority = \"idle\"\neco_qos = true\nmemory_priority = \"low\"") +
                                rule("segunda", "background", "{ image = [\"app.exe\"] }",
                                     "priority = \"below-normal\"\ntrim_working_set = \"leak\"")));
    // Within a process the items follow a fixed order of actions, whichever rule supplied them:
    // priority, EcoQoS, memory priority, trim.
    std::vector<std::string> want;
    for (uint32_t pid : {208, 3100, 40000}) {
        const std::string suffix = std::to_string(B + pid) + ":" + std::to_string(T0);
        for (const char* action : {"A-PROC-PRIORITY", "A-PROC-ECOQOS", "A-PROC-MEMPRIO", "A-PROC-WS-TRIM-COND"})
            want.push_back(std::string("proc|") + action + "|" + suffix);
    }
    EXPECT_EQ(keys(plan), want);

    const PlanItem& priority = plan.items[0];
    // The category in the label is that of the last matching rule, even on items whose action came
    // from an earlier one, as the EcoQoS item below shows.
    EXPECT_EQ(priority.label, "app.exe (5000208) [background] · prioridade Abaixo do normal");
    EXPECT_EQ(priority.rule_id, "p/segunda");
    // The params carry the value for "below-normal" from the second rule; nothing of the first
    // rule's "idle" remains.
    EXPECT_EQ(json::dump(priority.params), R"({"class":16384})");
    EXPECT_EQ(json::dump(target_to_json(priority.target)),
              R"({"kind":"process","pid":5000208,"createTime":)" + std::to_string(T0) + R"(,"image":"app.exe"})");
    EXPECT_EQ(plan_group_name(priority.group), "process");
    EXPECT_EQ(priority.note, std::nullopt);

    const PlanItem& eco = plan.items[1];
    EXPECT_EQ(eco.label, "app.exe (5000208) [background] · EcoQoS ligado");
    // rule_id names the rule that filled this slot, not the last one that matched the process.
    EXPECT_EQ(eco.rule_id, "p/primeira");
    EXPECT_EQ(json::dump(eco.params), R"({"ecoQos":true})");
    EXPECT_EQ(plan.items[2].label, "app.exe (5000208) [background] · prioridade de memória 2");
    EXPECT_EQ(json::dump(plan.items[2].params), R"({"memoryPriority":2})");
    // The last rule made the process background, so the trim may apply once a trigger comes.
    EXPECT_EQ(plan.items[3].note, "sem vazamento confirmado (R-LEAK-*) — trim não se aplica");
}

TEST_F(PlanBuild, ProtectedProcessesNeverMatch) {
    clear_processes();
    start(B + 4120, "explorer.exe", 1, T0, {{"path", "C:\\Windows\\explorer.exe"}});
    start(B + 1408, "svchost.exe", B + 880, T0, {{"path", "C:\\Windows\\System32\\svchost.exe"}});
    start(B + 1232, "dwm.exe");
    // Takes the pid of the running test program, so the plan is offered the very process that
    // builds it and must leave it alone.
    start(proc::current_pid(), "zantor.exe", B + 4120);
    start(B + 4200, "tool.exe", B + 4120);  // a child of explorer: nothing to inherit from a protected parent
    const Plan plan = build(doc(rule("sistema", "background",
                                     "{ image = [\"explorer.exe\", \"svchost.exe\", \"dwm.exe\", \"zantor.exe\"], "
                                     "include_children = true }",
                                     "priority = \"idle\"")));
    EXPECT_TRUE(plan.items.empty());
    // Protected processes are skipped silently, unlike an anti-cheat named by a foreground rule,
    // which earns a warning.
    EXPECT_TRUE(plan.warnings.empty());
}

TEST_F(PlanBuild, AntiCheatRunning) {
    const std::string game_rule =
        rule("jogo", "foreground", "{ image = [\"game.exe\"], path_contains = [\"games\"] }",
             "priority = \"high\"\neco_qos = false\ncpu_set = \"nucleos\"\nmemory_priority = \"normal\"");
    const std::string sets = "[cpu_sets]\nnucleos = [0, 1]\n";
    // The same game and rule run under both policies, so the differences in the notes come from
    // the policy alone.
    for (const char* policy : {"limited", "skip-foreground"}) {
        SCOPED_TRACE(policy);
        clear_processes();
        // vgc.exe has the lower pid but is expected second: the list of running anti-cheats is
        // ordered by name, not by pid.
        start(B + 3312, "vgc.exe");
        start(B + 3400, "BEService.exe");
        start(B + 9436, "game.exe", 1, T0, {{"path", "C:\\Games\\game.exe"}});
        // Counted just before the build. The game rule filters on the path, yet with an anti-cheat
        // running it must match without a single process being opened.
        const uint64_t opens = sim::process_open_calls();
        const Plan plan = build(doc(game_rule, sets + "[defaults]\nanti_cheat_policy = \"" + policy + "\"\n"));
        EXPECT_EQ(sim::process_open_calls(), opens);  // no handle on the game
        EXPECT_EQ(plan.anti_cheat_running, (std::vector<std::string>{"BEService.exe", "vgc.exe"}));
        // The policy removes no item. All four stay, and a note marks those that will not be
        // applied.
        ASSERT_EQ(plan.items.size(), 4u);
        const bool limited = std::string(policy) == "limited";
        const std::string note = limited
                                     ? "anti-cheat em execução (BEService.exe, vgc.exe) — política limited: só CPU Set"
                                     : "anti-cheat em execução (BEService.exe, vgc.exe) — política skip-foreground";
        EXPECT_EQ(plan.items[0].note, note);
        EXPECT_EQ(plan.items[1].note, note);
        EXPECT_EQ(plan.items[2].action_id, "A-PROC-CPUSET");
        EXPECT_EQ(plan.items[2].note, limited ? std::nullopt : std::optional(note));
        // The profile lists logical processors 0 and 1, and the plan translates them to the
        // machine's CPU Set ids 256 and 257. The params are filled in under both policies, even
        // where a note blocks the item.
        EXPECT_EQ(json::dump(plan.items[2].params), R"({"ids":[256,257],"logical":[0,1],"name":"nucleos"})");
        EXPECT_EQ(plan.items[3].note, note);
    }

    // A foreground rule naming an anti-cheat: no item, one warning.
    clear_processes();
    start(B + 5000, "EasyAntiCheat.exe");
    // Image names compare without regard to case, so both rules name this process. Only the
    // foreground rule is reported; the background one adds neither an item nor a second warning.
    const Plan plan =
        build(doc(rule("eac", "foreground", "{ image = [\"easyanticheat.exe\"] }", "priority = \"high\"") +
                  rule("eac2", "background", "{ image = [\"EasyAntiCheat.exe\"] }", "priority = \"idle\"")));
    EXPECT_TRUE(plan.items.empty());
    EXPECT_EQ(plan.warnings,
              std::vector<std::string>{
                  "EasyAntiCheat.exe: anti-cheat embutido — regra \"p/eac\" tratada como \"só observar\" "
                  "(sem ação e sem handle; conta como jogo presente)"});
}

TEST_F(PlanBuild, ChildrenInheritFromTheNearestMatchedAncestor) {
    clear_processes();
    start(B + 100, "launcher.exe", 1, T0);
    start(B + 104, "child.exe", B + 100, T0 + 1);
    start(B + 108, "helper.exe", B + 104, T0 + 2);  // grandchild: its parent only inherited
    start(B + 112, "direct.exe", B + 100, T0 + 3);  // matched by its own rule: inherits nothing
    start(B + 200, "launcher.exe", 1, T0 + 100);    // a newer process under a reused pid
    // Created at T0 + 50, before the launcher now holding pid B + 200, which dates from T0 + 100.
    // A parent cannot be younger than its child, so the link is ignored and nothing is inherited.
    start(B + 116, "stale.exe", B + 200, T0 + 50);  // its parent pid now belongs to a newer process
    // Only the first launcher rule has include_children, so descendants get its priority but not
    // the EcoQoS of the second. The launchers themselves match both rules and get both items.
    const Plan plan =
        build(doc(rule("launcher", "background", "{ image = [\"launcher.exe\"], include_children = true }",
                       "priority = \"below-normal\"") +
                  rule("launcher-eco", "background", "{ image = [\"launcher.exe\"] }", "eco_qos = true") +
                  rule("direct", "background", "{ image = [\"direct.exe\"] }", "memory_priority = \"low\"")));
    auto suffix = [](uint32_t pid, int64_t ct) { return "|" + std::to_string(B + pid) + ":" + std::to_string(ct); };
    EXPECT_EQ(keys(plan), (std::vector<std::string>{
                              "proc|A-PROC-PRIORITY" + suffix(100, T0),
                              "proc|A-PROC-ECOQOS" + suffix(100, T0),
                              "proc|A-PROC-PRIORITY" + suffix(104, T0 + 1),
                              "proc|A-PROC-PRIORITY" + suffix(108, T0 + 2),
                              "proc|A-PROC-MEMPRIO" + suffix(112, T0 + 3),
                              "proc|A-PROC-PRIORITY" + suffix(200, T0 + 100),
                              "proc|A-PROC-ECOQOS" + suffix(200, T0 + 100),
                          }));
    // The walk passes over child.exe, which has no rule of its own, and credits the rule that
    // matched the launcher two steps up.
    EXPECT_EQ(find_item(plan, "proc|A-PROC-PRIORITY" + suffix(108, T0 + 2))->rule_id, "p/launcher");
}

TEST_F(PlanBuild, ChildWalkStopsAfterSixteenGenerations) {
    clear_processes();
    start(B + 1000, "top.exe", 1, T0);
    // Generation g has pid B + 1000 + 4g, names generation g - 1 as its parent and is created one
    // tick after it, so that no link looks like a reused pid. Seventeen generations go one past
    // kChildWalkDepth.
    for (uint32_t g = 1; g <= 17; ++g) start(B + 1000 + 4 * g, "gen.exe", B + 1000 + 4 * (g - 1), T0 + g);
    const Plan plan = build(
        doc(rule("top", "background", "{ image = [\"top.exe\"], include_children = true }", "priority = \"idle\"")));
    // Generation 16, pid B + 1064, reaches top.exe in exactly 16 steps. Generation 17 would need
    // one more, so it gets no item.
    ASSERT_EQ(plan.items.size(), 17u);  // the top and 16 generations
    EXPECT_EQ(plan.items.back().key,
              "proc|A-PROC-PRIORITY|" + std::to_string(B + 1064) + ":" + std::to_string(T0 + 16));
}

TEST_F(PlanBuild, PathAndCommandLineFilters) {
    clear_processes();
    // Each of the first three processes covers one outcome: 500 passes both filters, 504 fails on
    // the path although its command line fits, and 508 passes the path but lacks the argument.
    start(B + 500, "game.exe", 1, T0,
          {{"path", "D:\\SteamLibrary\\SteamApps\\common\\game.exe"}, {"commandLine", "game.exe -Server"}});
    start(B + 504, "game.exe", 1, T0, {{"path", "C:\\Epic\\game.exe"}, {"commandLine", "game.exe -server"}});
    start(B + 508, "game.exe", 1, T0, {{"path", "D:\\steamapps\\game.exe"}, {"commandLine", "game.exe"}});
    start(B + 512, "other.exe", 1, T0);
    const uint64_t opens = sim::process_open_calls();
    // The filters are written in capitals to show that path and command line are searched without
    // regard to case. Both must match for the rule to apply.
    const Plan plan = build(doc(rule("steam", "background",
                                     "{ image = [\"game.exe\"], path_contains = [\"STEAMAPPS\"], "
                                     "cmdline_contains = [\"-SERVER\"] }",
                                     "priority = \"idle\"")));
    EXPECT_EQ(keys(plan),
              std::vector<std::string>{"proc|A-PROC-PRIORITY|" + std::to_string(B + 500) + ":" + std::to_string(T0)});
    // Paths of the three game.exe and command lines of the two whose path passed; other.exe
    // is never opened. The matched process's path is already known for the Windows-folder check.
    EXPECT_EQ(sim::process_open_calls() - opens, 5u);
    const uint64_t again = sim::process_open_calls();
    // The processes keep their pids and creation times, so pruning leaves their facts in place and
    // the path filter needs no new open.
    build(doc(rule("steam", "background", "{ image = [\"game.exe\"], path_contains = [\"STEAMAPPS\"] }",
                   "priority = \"idle\"")));
    EXPECT_EQ(sim::process_open_calls(), again);  // all from the cache
}

TEST_F(PlanBuild, WindowsFolderNoteReplacesEveryNote) {
    clear_processes();
    start(B + 700, "tool.exe", 1, T0, {{"path", "C:\\Windows\\System32\\tool.exe"}});
    // Two of the three actions have a reason of their own for a note: logical processor 99 does
    // not exist, and there is no memory pressure for the trim.
    const Plan plan = build(doc(rule("ferramenta", "background", "{ image = [\"tool.exe\"] }",
                                     "priority = \"idle\"\ncpu_set = \"lista\"\ntrim_working_set = \"pressure\""),
                                "[cpu_sets]\nlista = [0, 99]\n"));
    ASSERT_EQ(plan.items.size(), 3u);
    // The priority item would have no note otherwise, so the Windows-folder note is shown to be
    // added as well as to replace others.
    for (const auto& item : plan.items) EXPECT_EQ(item.note, "binário em %SystemRoot%") << item.key;
    // The replaced note does not hide the failed lookup: the CPU Set item still carries an empty
    // id list.
    EXPECT_EQ(json::dump(plan.items[1].params), R"({"ids":[]})");
}

TEST_F(PlanBuild, CpuSetFailuresKeepTheItem) {
    clear_processes();
    start(B + 700, "app.exe");
    const std::string rules = rule("a", "background", "{ image = [\"app.exe\"] }", "cpu_set = \"lista\"");
    const std::string sets = "[cpu_sets]\nlista = [0, 99]\n";
    Plan plan = build(doc(rules, sets));
    ASSERT_EQ(plan.items.size(), 1u);
    EXPECT_EQ(plan.items[0].label, "app.exe (5000700) [background] · CPU Set \"lista\"");
    // One bad entry fails the whole set. Processor 0 is valid, but the ids stay empty instead of
    // holding part of the list.
    EXPECT_EQ(plan.items[0].note, "cpu_set lista: thread lógica 99 não existe nesta máquina");
    EXPECT_EQ(json::dump(plan.items[0].params), R"({"ids":[]})");

    cpus.clear();  // no topology read at start
    // The same document gets a different note: with no records at all, the missing topology is
    // reported rather than a missing processor.
    plan = build(doc(rules, sets));
    EXPECT_EQ(plan.items[0].note, "topologia de CPU indisponível");
}

TEST_F(PlanBuild, WorkingSetTrimTable) {
    struct Case {
        const char* mode;
        const char* category;
        int leak_level;  // -1: no finding; 10: a finding of another process instance
        bool pressure;
        const char* note;  // nullptr: none
        const char* reason;
        bool leak_rule;
    };
    // A finding counts from level 3: level 2 leaves leakRule null. In pressure mode a level 4
    // finding is recorded in leakRule but does not trigger the trim. When both triggers are
    // present, "leak" is the reason given. For companion and foreground the note is the category
    // ban, yet the reason stays filled in.
    const Case cases[] = {
        {"leak", "background", -1, false, "sem vazamento confirmado (R-LEAK-*) — trim não se aplica", nullptr, false},
        {"leak", "background", 2, true, "sem vazamento confirmado (R-LEAK-*) — trim não se aplica", nullptr, false},
        {"leak", "background", 10, false, "sem vazamento confirmado (R-LEAK-*) — trim não se aplica", nullptr, false},
        {"leak", "background", 3, false, nullptr, "leak", true},
        {"pressure", "background", -1, false, "sem pressão de memória sustentada — trim não se aplica", nullptr, false},
        {"pressure", "background", 4, false, "sem pressão de memória sustentada — trim não se aplica", nullptr, true},
        {"pressure", "background", 3, true, nullptr, "pressure", true},
        {"leak-or-pressure", "background", -1, false, "sem vazamento nem pressão de memória — trim não se aplica",
         nullptr, false},
        {"leak-or-pressure", "background", -1, true, nullptr, "pressure", false},
        {"leak-or-pressure", "background", 3, true, nullptr, "leak", true},
        {"leak", "companion", 3, false, "trim proibido na categoria companion", "leak", true},
        {"leak-or-pressure", "foreground", -1, true, "trim proibido na categoria foreground", "pressure", false},
    };
    // One process serves all cases; only the findings, the pressure flag and the document change
    // between them.
    clear_processes();
    start(B + 800, "app.exe", 1, T0);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.category + " " + std::to_string(c.leak_level));
        // The findings live in the fixture, so those of the previous case would otherwise reach
        // this build.
        leaks.clear();
        // Same pid but created one tick earlier, so this finding belongs to a former process. Even
        // at level 5 it must not count, because a process is identified by pid and creation time
        // together.
        if (c.leak_level == 10)
            leaks.push_back({"R-LEAK-OUTRO", T0 - 1, B + 800, 5});
        else if (c.leak_level >= 0)
            leaks.push_back({"R-LEAK-PRIVADA", T0, B + 800, static_cast<uint8_t>(c.leak_level)});
        pressure = c.pressure;
        const Plan plan = build(doc(
            rule("t", c.category, "{ image = [\"app.exe\"] }", std::string("trim_working_set = \"") + c.mode + "\"")));
        ASSERT_EQ(plan.items.size(), 1u);
        const PlanItem& item = plan.items[0];
        EXPECT_EQ(item.label, std::string("app.exe (5000800) [") + c.category + "] · trim condicional de working set");
        EXPECT_EQ(item.note, c.note ? std::optional<std::string>(c.note) : std::nullopt);
        // The three keys are expected in every case, with leakRule and reason written as null when
        // they do not apply rather than left out.
        Json params = Json::object();
        params["category"] = c.category;
        params["leakRule"] = c.leak_rule ? Json("R-LEAK-PRIVADA") : Json(nullptr);
        params["reason"] = c.reason ? Json(c.reason) : Json(nullptr);
        EXPECT_EQ(json::dump(item.params), json::dump(params));
    }
}

TEST_F(PlanBuild, EcoQosWarningForBrowsersOnly) {
    // No process runs in this test, so the warnings must come from reading the profile's rules,
    // not from matches.
    clear_processes();
    // One warning is expected per browser rule that turns EcoQoS on, with the name compared
    // regardless of case. Turning it off for chrome.exe is harmless, and msedgewebview2.exe does
    // not count as a browser.
    const Plan plan =
        build(doc(rule("edge", "background", "{ image = [\"MSEdge.exe\"] }", "eco_qos = true") +
                  rule("edge2", "background", "{ image = [\"msedge.exe\"] }", "eco_qos = true") +
                  rule("off", "background", "{ image = [\"chrome.exe\"] }", "eco_qos = false") +
                  rule("webview", "background", "{ image = [\"msedgewebview2.exe\"] }", "eco_qos = true")));
    const std::string tail =
        ": EcoQoS em navegador pode causar engasgo de vídeo e áudio (vídeo ou live no segundo monitor). Use só para "
        "navegador ocioso sem vídeo/áudio.";
    EXPECT_EQ(plan.warnings, (std::vector<std::string>{"regra \"p/edge\"" + tail, "regra \"p/edge2\"" + tail}));
}

TEST_F(PlanBuild, EcoQosOnAWindowsWithoutItLeavesTheItemsOutAndSaysSoOnce) {
    clear_processes();
    start(500, "msedge.exe");
    start(510, "Slack.exe");
    start(520, "chrome.exe");
    // Plays the engine's part: any text here makes build_plan leave the EcoQoS items out, and that
    // text becomes the note.
    eco_qos_unavailable = std::string(kEcoQosNeedsNewerWindows);
    // The chrome.exe rule turns EcoQoS off, and its item must be left out too: the action is
    // unavailable in both directions.
    const Plan plan = build(doc(rule("edge", "background", "{ image = [\"msedge.exe\"] }", "eco_qos = true") +
                                rule("slack", "background", "{ image = [\"Slack.exe\"] }",
                                     "eco_qos = true\npriority = \"below-normal\"") +
                                rule("off", "background", "{ image = [\"chrome.exe\"] }", "eco_qos = false")));
    for (const auto& i : plan.items) EXPECT_NE(i.action_id, "A-PROC-ECOQOS") << i.key;
    // The Slack rule loses only its EcoQoS part; the priority set by the same rule is still
    // planned.
    EXPECT_NE(find_item(plan, "proc|A-PROC-PRIORITY|510:" + std::to_string(T0)), nullptr);
    // Said once, as information (nothing is wrong, nothing to do), not as a warning.
    EXPECT_EQ(plan.notes, std::vector<std::string>{std::string(kEcoQosNeedsNewerWindows)});
    // The msedge.exe rule would normally bring the browser warning. It must stay away here, since
    // EcoQoS will not be applied.
    EXPECT_TRUE(plan.warnings.empty());
}

// ---- The built-in "competitivo" on the hybrid machine ----

class CompetitivoPlan : public PlanBuild {
protected:
    // This machine keeps the processes of its own fixture, which the golden file depends on, so
    // nothing is cleared or started.
    CompetitivoPlan() : PlanBuild("hybrid-intel") {}
};

TEST_F(CompetitivoPlan, MatchesTheGoldenPlan) {
    // The plan leaves out the process that builds it. If this program happened to have a fixture
    // pid, an expected item could vanish, so the test is skipped instead of failing by chance.
    for (const auto& p : sim::list_processes())
        if (p["pid"].get<uint32_t>() == proc::current_pid()) GTEST_SKIP() << "this program's pid is a fixture pid";
    auto file = profiles::read_builtin_profile("competitivo").outcome;
    ASSERT_TRUE(file.ok());
    // For the finding to count, its pid and creation time must both agree with a process of the
    // fixture, and level 3 is the lowest that triggers a trim.
    leaks.push_back({"R-LEAK-NAVEGADOR", 133765635010000000, 7164, 3});
    const Plan plan = build(*file, "competitivo");
    // The golden file ends with a newline, so one is added before the exact comparison.
    const std::string got = json::dump_pretty(plan_to_json(plan)) + "\n";

    const std::string golden_path = sim::fixtures_dir() + "/plans/competitivo-hybrid-intel.json";
    // With this variable set, the file is rewritten from the current plan and then read back, so
    // the test passes whatever the plan says. Check the difference in the file by eye before
    // keeping it.
    if (std::getenv("ZT_UPDATE_GOLDEN")) {
        std::FILE* f = std::fopen(golden_path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(got.data(), 1, got.size(), f);
        std::fclose(f);
    }
    // Binary mode, as in the writing branch, keeps line endings untouched, so the comparison is
    // byte for byte on any platform.
    std::FILE* f = std::fopen(golden_path.c_str(), "rb");
    ASSERT_NE(f, nullptr) << golden_path;
    std::string want;
    char buf[4096];
    // Appends only the n bytes read, since the last block is usually shorter than the buffer; a
    // count of zero ends the loop.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) want.append(buf, n);
    std::fclose(f);
    EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace zt::opt
