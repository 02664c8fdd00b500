/*
 * Checks the profiles reader by running small TOML and JSON documents through it and comparing
 * either the records or the error text. Builder functions wrap the fragment under test in a
 * minimal document, so that a refusal comes from the fragment. Accepting tests compare with values
 * or whole records filled in by hand; refusing tests mostly go through expect_errors, which drops
 * the position because it depends on the document's layout. The last test writes records to JSON
 * and reads them back.
 */
#include "agent/profiles/reader.h"

#include <gtest/gtest.h>

#include "agent/profiles/to_json.h"
#include "common/json.h"
#include "tests/support/text_checks.h"

namespace zt::profiles {
namespace {

// The schema line comes first, before a table header, because in TOML a key after a header belongs
// to that table.
const std::string kTomlHead = "schema = \"pravik.profiles/2\"\n";
// Left open after a comma, so each builder must add at least one member and the closing brace.
const std::string kJsonHead = R"({"schema":"pravik.profiles/2",)";

// Small documents around the part under test.
std::string toml_root(const std::string& tables) { return kTomlHead + "profiles = []\n" + tables; }
// id and name are the two Required fields of a profile; keys lands right below them, still inside
// the [[profiles]] table.
std::string toml_profile(const std::string& keys) {
    return kTomlHead + "[[profiles]]\nid = \"p\"\nname = \"P\"\n" + keys;
}
// The rule's header follows name, and keys goes at the end, so they belong to the rule and not to
// the profile.
std::string toml_rule(const std::string& keys) {
    return toml_profile("[[profiles.rules]]\nid = \"r\"\ncategory = \"background\"\nmatch = { image = [\"a.exe\"] }\n" +
                        keys);
}
// v replaces the whole defaults value, so null, numbers and arrays can be tried as well as
// objects.
std::string json_defaults(const std::string& v) { return kJsonHead + R"("profiles":[],"defaults":)" + v + "}"; }
std::string json_profile(const std::string& p) { return kJsonHead + R"("profiles":[)" + p + "]}"; }
// The comma is added only when there are keys, since strict JSON refuses one before a closing
// brace. The empty text builds the smallest profile.
std::string json_profile_keys(const std::string& keys) {
    return json_profile(R"({"id":"p","name":"P")" + std::string(keys.empty() ? "" : ",") + keys + "}");
}
std::string json_rule(const std::string& r) { return json_profile_keys(R"("rules":[)" + r + "]"); }
std::string json_rule_keys(const std::string& keys) {
    return json_rule(R"({"id":"r","category":"background","match":{"image":["a.exe"]})" +
                     std::string(keys.empty() ? "" : ",") + keys + "}");
}

// Calls the functions for one syntax directly, as read_profiles would put `JSON inválido: ` or its
// TOML form before each message.
Result<ProfilesFile> read(Syntax s, const std::string& doc) {
    return s == Syntax::Json ? read_profiles_json(doc) : read_profiles_toml(doc);
}

// The message without the position that ends it.
std::string without_position(const std::string& e) { return zt::testing::without_line_column(e); }

const char* syntax_name(Syntax s) { return s == Syntax::Json ? "JSON" : "TOML"; }

// temp_cleanup and match are given as empty tables so that their defaults show up; left out,
// temp_cleanup would have no value and match would be refused.
TEST(ProfilesReader, EveryDefaultInBothSyntaxes) {
    struct Case {
        Syntax syntax;
        std::string doc;
    } cases[] = {
        {Syntax::Toml, toml_profile("[[profiles.rules]]\nid = \"r\"\ncategory = \"companion\"\nmatch = {}\n"
                                    "[profiles.temp_cleanup]\n")},
        {Syntax::Json, json_profile_keys(R"("temp_cleanup":{},"rules":[{"id":"r","category":"companion","match":{}}])")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(syntax_name(c.syntax));
        auto f = read(c.syntax, c.doc);
        ASSERT_TRUE(f) << f.error();
        EXPECT_EQ(f->schema, "pravik.profiles/2");
        EXPECT_TRUE(f->cpu_sets.empty());
        // The documents have no defaults table, so these come from the Defaults record itself and
        // not from the reader.
        const Defaults d = f->defaults;
        EXPECT_EQ(d.reapply_interval_s, 30u);
        EXPECT_EQ(d.anti_cheat_policy, AntiCheatPolicy::SkipForeground);
        EXPECT_EQ(d.process_watcher, ProcessWatcherKind::Poll);
        EXPECT_EQ(d.poll_interval_ms, 1000u);
        EXPECT_EQ(d.memory_pressure_avail_pct, 10u);
        EXPECT_EQ(d.memory_pressure_sustain_s, 60u);

        // ASSERT ends the test here on a wrong size, before the index below could run past the
        // vector.
        ASSERT_EQ(f->profiles.size(), 1u);
        const Profile& p = f->profiles[0];
        EXPECT_EQ(p.id, "p");
        EXPECT_EQ(p.name, "P");
        EXPECT_EQ(p.description, "");
        EXPECT_TRUE(p.extends.empty());
        EXPECT_FALSE(p.power_plan);
        EXPECT_FALSE(p.game_mode);
        EXPECT_FALSE(p.baixa_latencia);
        EXPECT_TRUE(p.stop_services.empty());

        // An empty table is present, so the optional holds a value; its fields keep TempCleanup's
        // defaults.
        ASSERT_TRUE(p.temp_cleanup);
        EXPECT_FALSE(p.temp_cleanup->enabled);
        EXPECT_EQ(p.temp_cleanup->older_than_days, 2u);
        EXPECT_TRUE(p.temp_cleanup->targets.empty());
        EXPECT_TRUE(p.temp_cleanup->extra_dirs.empty());
        EXPECT_EQ(p.temp_cleanup->max_files, 20000u);

        ASSERT_EQ(p.rules.size(), 1u);
        const Rule& r = p.rules[0];
        EXPECT_EQ(r.category, RuleCategory::Companion);
        // Each optional must be empty; a value of false or a first enumerator would look like
        // something the document had set.
        EXPECT_FALSE(r.priority);
        EXPECT_FALSE(r.eco_qos);
        EXPECT_FALSE(r.cpu_set);
        EXPECT_FALSE(r.memory_priority);
        EXPECT_FALSE(r.trim_working_set);
        EXPECT_EQ(r.match, Match{});
        EXPECT_FALSE(r.match.include_children);
    }
    // A profile with only id and name has no clean-up and no rules.
    auto f = read_profiles_toml(toml_profile(""));
    ASSERT_TRUE(f) << f.error();
    // Contrast with the loop above: with the key absent the clean-up itself is missing, not merely
    // switched off.
    EXPECT_FALSE(f->profiles[0].temp_cleanup);
    EXPECT_TRUE(f->profiles[0].rules.empty());
}

// Both documents describe the same content in different spellings, so one set of expectations
// serves them. TOML uses one-key tables with an empty table or array, dotted keys and keys out of
// order; JSON uses one-key objects with null, and gives its second rule in array form.
TEST(ProfilesReader, ReadsEveryFieldAndForm) {
    struct Case {
        Syntax syntax;
        std::string doc;
    } cases[] = {
        {Syntax::Toml, kTomlHead + R"(
[defaults]
memory_pressure_sustain_s = 120
process_watcher = { wmi = {} }
anti_cheat_policy = { limited = [] }
reapply_interval_s = 45

[[profiles]]
id = "base"
name = "Base"
description = "d"
extends = ["x", "x"]
power_plan = "Alto desempenho"
game_mode = true
baixa_latencia = true
stop_services = ["SvcA"]
temp_cleanup.enabled = true
temp_cleanup.targets = ["crash-dumps", { user-temp = {} }, "crash-dumps"]
temp_cleanup.extra_dirs = ['C:\Jogos\tmp']

[[profiles.rules]]
id = "voz"
category = { companion = {} }
match = { image = ["Discord.exe"], path_contains = ["discord"], cmdline_contains = ["--x"], include_children = true }
priority = "below-normal"
eco_qos = false
memory_priority = "below-normal"

[[profiles.rules]]
match.image = ["a.exe"]
id = "fundo"
category = "background"
cpu_set = "periferia"
trim_working_set = "leak-or-pressure"
eco_qos = true
)"},
        {Syntax::Json, kJsonHead + R"(
"defaults": {"memory_pressure_sustain_s": 120, "process_watcher": {"wmi": null},
             "anti_cheat_policy": {"limited": null}, "reapply_interval_s": 45},
"profiles": [{
  "id": "base", "name": "Base", "description": "d", "extends": ["x", "x"],
  "power_plan": "Alto desempenho", "game_mode": true, "baixa_latencia": true, "stop_services": ["SvcA"],
  "temp_cleanup": {"enabled": true, "targets": ["crash-dumps", {"user-temp": null}, "crash-dumps"],
                   "extra_dirs": ["C:\\Jogos\\tmp"]},
  "rules": [
    {"id": "voz", "category": {"companion": null},
     "match": {"image": ["Discord.exe"], "path_contains": ["discord"], "cmdline_contains": ["--x"], "include_children": true},
     "priority": "below-normal", "eco_qos": false, "memory_priority": "below-normal"},
    ["fundo", "background", [["a.exe"]], null, true, "periferia", null, "leak-or-pressure"]
  ]
}]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(syntax_name(c.syntax));
        auto f = read(c.syntax, c.doc);
        ASSERT_TRUE(f) << f.error();
        // Only four fields are changed; poll_interval_ms and memory_pressure_avail_pct are absent
        // from the documents and must compare equal at their defaults.
        Defaults d;
        d.reapply_interval_s = 45;
        d.anti_cheat_policy = AntiCheatPolicy::Limited;
        d.process_watcher = ProcessWatcherKind::Wmi;
        d.memory_pressure_sustain_s = 120;
        EXPECT_EQ(f->defaults, d);

        ASSERT_EQ(f->profiles.size(), 1u);
        const Profile& p = f->profiles[0];
        EXPECT_EQ(p.description, "d");
        // The repeated name stays: the reader neither sorts nor removes duplicates.
        EXPECT_EQ(p.extends, (std::vector<std::string>{"x", "x"}));
        // Any text reads here. The plan name is not looked up by the reader, and this one, with a
        // blank, is not a name power_plan_guid knows.
        EXPECT_EQ(p.power_plan, "Alto desempenho");
        EXPECT_TRUE(p.game_mode);
        EXPECT_TRUE(p.baixa_latencia);
        EXPECT_EQ(p.stop_services, std::vector<std::string>{"SvcA"});
        // older_than_days and max_files are not in the documents, so the comparison also covers
        // their defaults.
        TempCleanup t;
        t.enabled = true;
        // The middle target is written as a one-key table and the others as strings; both forms
        // must give the same kind of value.
        t.targets = {TempTarget::CrashDumps, TempTarget::UserTemp, TempTarget::CrashDumps};
        t.extra_dirs = {"C:\\Jogos\\tmp"};
        EXPECT_EQ(p.temp_cleanup, t);

        ASSERT_EQ(p.rules.size(), 2u);
        Rule voz;
        voz.id = "voz";
        voz.category = RuleCategory::Companion;
        voz.match = {{"Discord.exe"}, {"discord"}, {"--x"}, true};
        voz.priority = RulePriority::BelowNormal;  // index 1 here ...
        voz.eco_qos = false;                        // a declared action, not absent
        voz.memory_priority = RuleMemoryPriority::BelowNormal;  // ... index 3 here
        EXPECT_EQ(p.rules[0], voz);
        // Pins the numeric values, since read_enum casts the position of the name: the two
        // enumerations share the spelling `below-normal` at different indexes, and swapped name
        // arrays would give the wrong one.
        EXPECT_EQ(static_cast<int>(*p.rules[0].priority), 1);
        EXPECT_EQ(static_cast<int>(*p.rules[0].memory_priority), 3);

        // In JSON this rule is an array of 8 places, with null at index 3 (priority) and 6
        // (memory_priority). Those stay empty while the values after them still reach their own
        // fields.
        Rule fundo;
        fundo.id = "fundo";
        fundo.category = RuleCategory::Background;
        fundo.match.image = {"a.exe"};
        fundo.eco_qos = true;
        fundo.cpu_set = "periferia";
        fundo.trim_working_set = TrimMode::LeakOrPressure;
        EXPECT_EQ(p.rules[1], fundo);
    }
}

struct ErrorCase {
    Syntax syntax;
    std::string doc;
    std::string error;  // without its position
};

void expect_errors(const std::vector<ErrorCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(syntax_name(c.syntax)) + ": " + c.doc);
        auto f = read(c.syntax, c.doc);
        // Stops the whole table at the first document that reads, as a result without an error has
        // no message to compare.
        ASSERT_FALSE(f) << "read, expected: " << c.error;
        // Compares the full wording apart from the position, so the order of the names in
        // `expected one of ...` is checked as well.
        EXPECT_EQ(without_position(f.error()), c.error);
    }
}

constexpr Syntax T = Syntax::Toml;
constexpr Syntax J = Syntax::Json;

// These lists repeat the field tables of the reader in declared order; a field added, renamed or
// moved there must be changed here too.
const std::string kRootKeys = "expected one of `schema`, `cpu_sets`, `defaults`, `profiles`";
const std::string kDefaultsKeys =
    "expected one of `reapply_interval_s`, `anti_cheat_policy`, `process_watcher`, `poll_interval_ms`, "
    "`memory_pressure_avail_pct`, `memory_pressure_sustain_s`";
const std::string kProfileKeys =
    "expected one of `id`, `name`, `description`, `extends`, `power_plan`, `game_mode`, `baixa_latencia`, "
    "`stop_services`, `temp_cleanup`, `rules`";
const std::string kTempKeys = "expected one of `enabled`, `older_than_days`, `targets`, `extra_dirs`, `max_files`";
const std::string kRuleKeys =
    "expected one of `id`, `category`, `match`, `priority`, `eco_qos`, `cpu_set`, `memory_priority`, "
    "`trim_working_set`";
const std::string kMatchKeys = "expected one of `image`, `path_contains`, `cmdline_contains`, `include_children`";

// An unknown key wins over a missing one: `x = 1` alone lacks both schema and profiles, yet the
// message names `x`.
TEST(ProfilesReader, RootAndDefaultsRefusals) {
    // `["pravik.profiles/2"]` reports length 3, not 1: cpu_sets and defaults at indexes 1 and 2
    // may be cut off, while profiles at index 3 is Required. In `["s",{},{},[],1]` the fifth value
    // lies past the last field and is refused.
    expect_errors({
        {T, kTomlHead, "missing field `profiles`"},
        {T, "x = 1\n", "unknown field `x`, " + kRootKeys},
        {T, "profiles = []\n", "missing field `schema`"},
        {J, "{}", "missing field `schema`"},
        {J, R"({"schema":"a","schema":"b","profiles":[]})", "duplicate field `schema`"},
        {J, R"(["pravik.profiles/2"])", "invalid length 3, expected struct ProfilesFile with 4 elements"},
        {J, "[]", "invalid length 0, expected struct ProfilesFile with 4 elements"},
        {J, R"(["s",{},{},[],1])", "trailing characters"},
        {J, "null", "invalid type: null, expected struct ProfilesFile"},
        {J, R"("x")", "invalid type: string \"x\", expected struct ProfilesFile"},
        {J, kJsonHead + R"("profiles":{}})", "invalid type: map, expected a sequence"},
        {T, kTomlHead + "profiles = \"p\"\n", "invalid type: string \"p\", expected a sequence"},
        {J, kJsonHead + R"("Profiles":[]})", "unknown field `Profiles`, " + kRootKeys},
        {T, toml_root("[defaults]\nreapply_interval = 1\n"), "unknown field `reapply_interval`, " + kDefaultsKeys},
        {T, kTomlHead + "profiles = []\ndefaults = 1979-05-27\n",
         "unknown field `$__toml_private_datetime`, " + kDefaultsKeys},
        {J, json_defaults("null"), "invalid type: null, expected struct Defaults"},
        {J, json_defaults("7"), "invalid type: integer `7`, expected struct Defaults"},
        {J, json_defaults("[60,\"limited\",\"poll\",1000,10,60,0]"), "trailing characters"},
        {J, json_defaults(R"({"reapply_interval_s":null})"), "invalid type: null, expected u64"},
        {J, json_defaults(R"({"anti_cheat_policy":null})"), "expected value"},
    });
}

// Each syntax has its own wording and its own form for a value without payload: JSON wants null,
// TOML an empty table or array. So `{"wmi":{}}` is refused where TOML's `{ wmi = {} }` reads.
TEST(ProfilesReader, EnumerationShapes) {
    // The string and the one-key table share the lookup, so the four spellings of a wrong name
    // give one message.
    const std::string policy = "unknown variant `Limited`, expected `skip-foreground` or `limited`";
    expect_errors({
        {T, toml_root("[defaults]\nanti_cheat_policy = \"Limited\"\n"), policy},
        {J, json_defaults(R"({"anti_cheat_policy":"Limited"})"), policy},
        {J, json_defaults(R"({"anti_cheat_policy":{"Limited":null}})"), policy},
        {T, toml_root("[defaults]\nanti_cheat_policy = { Limited = {} }\n"), policy},
        {T, toml_root("[defaults]\nprocess_watcher = {}\n"), "wanted exactly 1 element, found 0 elements"},
        {T, toml_root("[defaults]\nprocess_watcher = { poll = {}, wmi = {} }\n"),
         "wanted exactly 1 element, more than 1 element"},
        {T, toml_root("[defaults]\nprocess_watcher = 1\n"), "wanted string or table"},
        {T, toml_root("[defaults]\nprocess_watcher = 07:32:00\n"), "wanted string or table"},
        {T, toml_root("[defaults]\nprocess_watcher = [\"wmi\"]\n"), "wanted string or table"},
        {T, toml_root("[defaults]\nprocess_watcher = { wmi = { a = 1 } }\n"), "expected empty table"},
        {T, toml_root("[defaults]\nprocess_watcher = { wmi = [1] }\n"), "expected empty array"},
        {T, toml_root("[defaults]\nprocess_watcher = { wmi = 1 }\n"), "expected table, found integer"},
        {T, toml_root("[defaults]\nprocess_watcher = { wmi = \"\" }\n"), "expected table, found string"},
        {T, toml_root("[defaults.process_watcher.wmi]\nx = true\n"), "expected empty table"},
        {J, json_defaults(R"({"process_watcher":{}})"), "expected value"},
        {J, json_defaults(R"({"process_watcher":1})"), "expected value"},
        {J, json_defaults(R"({"process_watcher":["wmi"]})"), "expected value"},
        {J, json_defaults(R"({"process_watcher":{"wmi":{}}})"), "invalid type: map, expected unit"},
        {J, json_defaults(R"({"process_watcher":{"wmi":null,"poll":null}})"), "expected value"},
        {J, json_rule_keys(R"("priority":"realtime")"),
         "unknown variant `realtime`, expected one of `idle`, `below-normal`, `normal`, `above-normal`, `high`"},
        {T, toml_rule("priority = \"High\"\n"),
         "unknown variant `High`, expected one of `idle`, `below-normal`, `normal`, `above-normal`, `high`"},
        {T, toml_rule("memory_priority = \"Normal\"\n"),
         "unknown variant `Normal`, expected one of `very-low`, `low`, `medium`, `below-normal`, `normal`"},
        {J, json_rule_keys(R"("trim_working_set":"always")"),
         "unknown variant `always`, expected one of `leak`, `pressure`, `leak-or-pressure`"},
        {T, toml_rule("trim_working_set = 2\n"), "wanted string or table"},
    });
    // The one-key table forms read like the string.
    auto f = read_profiles_toml(toml_root("[defaults]\nprocess_watcher = { wmi = [] }\n"
                                          "anti_cheat_policy = { limited = {} }\n"));
    // One value has an empty array as payload and the other an empty table, so both accepted TOML
    // forms are covered.
    ASSERT_TRUE(f) << f.error();
    EXPECT_EQ(f->defaults.process_watcher, ProcessWatcherKind::Wmi);
    EXPECT_EQ(f->defaults.anti_cheat_policy, AntiCheatPolicy::Limited);
}

// The largest accepted value and the next one refused are both tried for u32: 4294967295 reads,
// 4294967296 does not. For u64 the syntax sets the limit in TOML, whose integers end at
// 9223372036854775807, while JSON reaches 18446744073709551615.
TEST(ProfilesReader, IntegerWidthsAtTheirEdges) {
    // `30.0` and `1e3` are refused although they are whole numbers: the tree keeps integers and
    // reals apart, and the message prints 1e3 as `1000.0`.
    struct Case {
        Syntax syntax;
        std::string doc;
        std::string error;  // empty: reads
    } cases[] = {
        {T, toml_root("[defaults]\nreapply_interval_s = 9223372036854775807\n"), ""},
        {J, json_defaults(R"({"reapply_interval_s":18446744073709551615})"), ""},
        {J, json_defaults(R"({"reapply_interval_s":0})"), ""},
        {J, json_defaults(R"({"memory_pressure_avail_pct":4294967295})"), ""},
        {T, toml_profile("temp_cleanup = { older_than_days = 4294967295, max_files = 0 }\n"), ""},
        {T, toml_root("[defaults]\nreapply_interval_s = 5\n"), ""},  // ranges are not the reader's
        {J, json_defaults(R"({"reapply_interval_s":-5})"), "invalid value: integer `-5`, expected u64"},
        {T, toml_root("[defaults]\nreapply_interval_s = -5\n"), "invalid value: integer `-5`, expected u64"},
        {J, json_defaults(R"({"reapply_interval_s":30.0})"), "invalid type: floating point `30.0`, expected u64"},
        {T, toml_root("[defaults]\nreapply_interval_s = 30.0\n"), "invalid type: floating point `30.0`, expected u64"},
        {J, json_defaults(R"({"poll_interval_ms":1e3})"), "invalid type: floating point `1000.0`, expected u64"},
        {J, json_defaults(R"({"poll_interval_ms":"1000"})"), "invalid type: string \"1000\", expected u64"},
        {J, json_defaults(R"({"memory_pressure_avail_pct":4294967296})"),
         "invalid value: integer `4294967296`, expected u32"},
        {T, toml_root("[defaults]\nmemory_pressure_avail_pct = 4294967296\n"),
         "invalid value: integer `4294967296`, expected u32"},
        {T, toml_root("[defaults]\nmemory_pressure_avail_pct = -1\n"), "invalid value: integer `-1`, expected u32"},
        {T, toml_root("[defaults]\nmemory_pressure_sustain_s = 1979-05-27T07:32:00Z\n"),
         "invalid type: map, expected u64"},
        {J, json_profile_keys(R"("temp_cleanup":{"older_than_days":-1})"),
         "invalid value: integer `-1`, expected u32"},
        {J, json_profile_keys(R"("temp_cleanup":{"older_than_days":4294967296})"),
         "invalid value: integer `4294967296`, expected u32"},
        {T, toml_profile("temp_cleanup = { older_than_days = 7.0 }\n"),
         "invalid type: floating point `7.0`, expected u32"},
        {T, toml_profile("temp_cleanup = { max_files = true }\n"), "invalid type: boolean `true`, expected u32"},
        {J, json_profile_keys(R"("game_mode":1)"), "invalid type: integer `1`, expected a boolean"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(syntax_name(c.syntax)) + ": " + c.doc);
        auto f = read(c.syntax, c.doc);
        if (c.error.empty()) {
            EXPECT_TRUE(f) << f.error();
        } else {
            ASSERT_FALSE(f);
            EXPECT_EQ(without_position(f.error()), c.error);
        }
    }
    auto max = read_profiles_json(json_defaults(R"({"reapply_interval_s":18446744073709551615})"));
    ASSERT_TRUE(max);
    // A path through double would round this to 18446744073709551616, so equality shows that the
    // integer stays exact.
    EXPECT_EQ(max->defaults.reapply_interval_s, UINT64_MAX);
    // Beyond u64 a JSON number is a real; beyond i64 a TOML integer is no TOML.
    auto big = read_profiles_json(json_defaults(R"({"reapply_interval_s":18446744073709551616})"));
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().rfind("invalid type: floating point", 0), 0u) << big.error();
    // Refused by the parser and not by the range check, so the wording is not compared.
    EXPECT_FALSE(read_profiles_toml(toml_root("[defaults]\nreapply_interval_s = 9223372036854775808\n")));
}

// Null is refused for description, extends and game_mode, which are Defaulted and not Optional:
// leaving the key out is the way to get the default.
TEST(ProfilesReader, ProfileAndTempCleanupRefusals) {
    const std::string len = "expected struct Profile with 10 elements";
    // `["p","P","",[],null]` has 5 items but reports 8: game_mode, baixa_latencia and
    // stop_services at 5 to 7 have defaults, and temp_cleanup at 8 does not. `["p","P","",[]]`
    // stops already at 4, since power_plan is Optional.
    expect_errors({
        {T, kTomlHead + "[[profiles]]\nid = \"p\"\n", "missing field `name`"},
        {T, kTomlHead + "[[profiles]]\ndescription = \"\"\n", "missing field `id`"},
        {J, json_profile("{}"), "missing field `id`"},
        {T, toml_profile("Name = \"x\"\n"), "unknown field `Name`, " + kProfileKeys},
        {J, json_profile_keys(R"("name":"again")"), "duplicate field `name`"},
        {J, json_profile(R"("p")"), "invalid type: string \"p\", expected struct Profile"},
        {J, json_profile("3"), "invalid type: integer `3`, expected struct Profile"},
        {J, json_profile("null"), "invalid type: null, expected struct Profile"},
        {T, kTomlHead + "profiles = [true]\n", "invalid type: boolean `true`, expected struct Profile"},
        {J, json_profile_keys(R"("description":null)"), "invalid type: null, expected a string"},
        {J, json_profile_keys(R"("extends":null)"), "invalid type: null, expected a sequence"},
        {J, json_profile_keys(R"("game_mode":null)"), "invalid type: null, expected a boolean"},
        {T, toml_profile("extends = \"base\"\n"), "invalid type: string \"base\", expected a sequence"},
        {T, toml_profile("stop_services = [\"a\", 1]\n"), "invalid type: integer `1`, expected a string"},
        {J, json_profile_keys(R"("rules":{})"), "invalid type: map, expected a sequence"},
        {J, json_profile_keys(R"("temp_cleanup":"sim")"), "invalid type: string \"sim\", expected struct TempCleanup"},
        {T, toml_profile("temp_cleanup = 1\n"), "invalid type: integer `1`, expected struct TempCleanup"},
        {T, toml_profile("[profiles.temp_cleanup]\nEnabled = true\n"), "unknown field `Enabled`, " + kTempKeys},
        {J, json_profile_keys(R"("temp_cleanup":{"targets":null})"), "invalid type: null, expected a sequence"},
        {T, toml_profile("temp_cleanup.targets = \"user-temp\"\n"),
         "invalid type: string \"user-temp\", expected a sequence"},
        {J, json_profile_keys(R"("temp_cleanup":{"targets":["User-Temp"]})"),
         "unknown variant `User-Temp`, expected `user-temp` or `crash-dumps`"},
        {J, json_profile_keys(R"("temp_cleanup":[true,7,[],[],1,0])"), "trailing characters"},
        // Array form: the count is the position of the first missing value without a default.
        {J, json_profile(R"(["p","P","",[],null,false,false,[]])"), "invalid length 8, " + len},
        {J, json_profile(R"(["p","P","",[],null])"), "invalid length 8, " + len},
        {J, json_profile(R"(["p","P","",[]])"), "invalid length 4, " + len},
        {J, json_profile(R"(["p"])"), "invalid length 1, " + len},
        {J, json_profile("[]"), "invalid length 0, " + len},
        {J, json_profile(R"(["p","P","",[],null,false,false,[],null,[],0])"), "trailing characters"},
        {T, kTomlHead + "profiles = [[\"p\", \"P\", \"\", []]]\n", "invalid length 4, " + len},
        {T, kTomlHead + "profiles = [[\"p\", \"P\", \"\", [], \"plano\", false, false, []]]\n",
         "invalid length 8, " + len},
    });
}

// An array reads when only Defaulted fields are cut off its end. The first case has 9 of 10
// values, as rules may be missing; the null at its end must be written out, because temp_cleanup
// is Optional.
TEST(ProfilesReader, ArrayFormsThatRead) {
    // TOML items past the last field, such as "ignored", 99 and "seventh", are passed over; JSON
    // refuses them as trailing characters. The last case is a whole document as an array.
    struct Case {
        Syntax syntax;
        std::string doc;
    } cases[] = {
        {J, json_profile(R"(["p","P","",[],null,false,false,[],null])")},
        {T, kTomlHead + "profiles = [[\"p\", \"P\", \"\", [], \"plano\", false, false, [], {}, [], \"ignored\"]]\n"},
        {J, json_profile_keys(R"("temp_cleanup":[true,7,["crash-dumps"]])")},
        {T, toml_profile("temp_cleanup = [true, 7, [\"crash-dumps\"]]\n")},
        {J, json_rule(R"(["r","background",[],null,null,null,null,null])")},
        {T, toml_profile("rules = [[\"r\", \"background\", [], \"idle\", true, \"s\", \"low\", \"leak\", 99]]\n")},
        {J, json_defaults(R"([60,"limited"])")},
        {T, kTomlHead + "profiles = []\ndefaults = [60, \"limited\", \"poll\", 1000, 10, 60, \"seventh\"]\n"},
        {J, R"(["pravik.profiles/2",{},{},[]])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(syntax_name(c.syntax)) + ": " + c.doc);
        auto f = read(c.syntax, c.doc);
        ASSERT_TRUE(f) << f.error();
    }
    // What the short forms fill in.
    auto p = read_profiles_json(json_profile(R"(["p","P","d",["b"],null,true,false,["s"],null])"));
    ASSERT_TRUE(p) << p.error();
    // The nulls in the places of power_plan and temp_cleanup leave them empty without moving true
    // out of game_mode's place at index 5.
    EXPECT_FALSE(p->profiles[0].power_plan);
    EXPECT_FALSE(p->profiles[0].temp_cleanup);
    EXPECT_TRUE(p->profiles[0].rules.empty());
    EXPECT_TRUE(p->profiles[0].game_mode);

    auto t = read_profiles_toml(toml_profile("temp_cleanup = [true, 7, [\"crash-dumps\"]]\n"));
    ASSERT_TRUE(t) << t.error();
    // The array ends after targets, so extra_dirs and max_files must equal the defaults already in
    // want.
    TempCleanup want;
    want.enabled = true;
    want.older_than_days = 7;
    want.targets = {TempTarget::CrashDumps};
    EXPECT_EQ(t->profiles[0].temp_cleanup, want);

    auto d = read_profiles_json(json_defaults(R"([60,"limited"])"));
    ASSERT_TRUE(d) << d.error();
    // Two of six values are given; the four left out are compared at their defaults.
    Defaults dw;
    dw.reapply_interval_s = 60;
    dw.anti_cheat_policy = AntiCheatPolicy::Limited;
    EXPECT_EQ(d->defaults, dw);

    auto r = read_profiles_toml(toml_profile("rules = [[\"r\", \"background\", [], \"idle\", true, \"s\", \"low\", \"leak\", 99]]\n"));
    ASSERT_TRUE(r) << r.error();
    // TOML has no null and Optional fields need their place, so a rule written as a TOML array
    // must give all eight fields a real value; the 99 after them is ignored.
    const Rule& rule = r->profiles[0].rules[0];
    EXPECT_EQ(rule.priority, RulePriority::Idle);
    EXPECT_EQ(rule.eco_qos, true);
    EXPECT_EQ(rule.cpu_set, "s");
    EXPECT_EQ(rule.memory_priority, RuleMemoryPriority::Low);
    EXPECT_EQ(rule.trim_working_set, TrimMode::Leak);

    auto m = read_profiles_json(json_rule(R"({"id":"r","category":"background","match":[["x.exe"]]})"));
    ASSERT_TRUE(m) << m.error();
    // The outer array is the Match and the inner one its image list; `["a.exe"]` would put a
    // string where the list belongs, and is refused in the next test.
    Match mw;
    mw.image = {"x.exe"};
    EXPECT_EQ(m->profiles[0].rules[0].match, mw);
}

// Field presence decides many of these cases: id, category and match must be there, while the
// Match fields may be absent but not null.
TEST(ProfilesReader, RuleAndMatchRefusals) {
    // Optional fields need their place, so `["r","background",{},null,null,null,null]` with 7
    // items fails at index 7, trim_working_set, which a rule written with keys could leave out.
    const std::string rule_len = "expected struct Rule with 8 elements";
    // A null still counts as an occurrence, so `"priority":null,"priority":"idle"` is a duplicate.
    // A null category is not an absent one: as a Required enumeration it gets `expected value`.
    expect_errors({
        {T, toml_profile("[[profiles.rules]]\nmatch = {}\n"), "missing field `id`"},
        {T, toml_profile("[[profiles.rules]]\nid = \"r\"\nmatch = {}\n"), "missing field `category`"},
        {J, json_rule(R"({"category":"background","id":"r"})"), "missing field `match`"},
        {T, toml_rule("eco-qos = true\n"), "unknown field `eco-qos`, " + kRuleKeys},
        {J, json_rule_keys(R"("Priority":"idle")"), "unknown field `Priority`, " + kRuleKeys},
        {J, json_rule_keys(R"("priority":null,"priority":"idle")"), "duplicate field `priority`"},
        {J, json_rule(R"({"id":"r","category":null,"match":{}})"), "expected value"},
        {J, json_rule(R"({"id":null,"category":"background","match":{}})"), "invalid type: null, expected a string"},
        {J, json_rule(R"({"id":"r","category":"background","match":null})"),
         "invalid type: null, expected struct Match"},
        {J, json_rule(R"("r")"), "invalid type: string \"r\", expected struct Rule"},
        {T, toml_profile("rules = [5]\n"), "invalid type: integer `5`, expected struct Rule"},
        {T, toml_profile("rules = [1979-05-27]\n"), "unknown field `$__toml_private_datetime`, " + kRuleKeys},
        {J, json_rule(R"(["r","background",{},null,null,null,null])"), "invalid length 7, " + rule_len},
        {J, json_rule("[]"), "invalid length 0, " + rule_len},
        {T, toml_profile("rules = [[\"r\", \"background\", {}]]\n"), "invalid length 3, " + rule_len},
        {J, json_rule(R"(["r","background",{},null,null,null,null,null,null])"), "trailing characters"},
        {T, toml_rule("eco_qos = 1\n"), "invalid type: integer `1`, expected a boolean"},
        {J, json_rule_keys(R"("cpu_set":["a"])"), "invalid type: sequence, expected a string"},
        // match
        {T, toml_profile("[[profiles.rules]]\nid = \"r\"\ncategory = \"background\"\nmatch = { image = \"a.exe\" }\n"),
         "invalid type: string \"a.exe\", expected a sequence"},
        {J, json_rule(R"({"id":"r","category":"background","match":{"image":"a.exe"}})"),
         "invalid type: string \"a.exe\", expected a sequence"},
        {J, json_rule(R"({"id":"r","category":"background","match":{"image":null}})"),
         "invalid type: null, expected a sequence"},
        {J, json_rule(R"({"id":"r","category":"background","match":{"include_children":null}})"),
         "invalid type: null, expected a boolean"},
        {T, toml_profile("[[profiles.rules]]\nid = \"r\"\ncategory = \"background\"\n"
                         "[profiles.rules.match]\nimage = []\nuser = \"x\"\n"),
         "unknown field `user`, " + kMatchKeys},
        {J, json_rule(R"({"id":"r","category":"background","match":["a.exe"]})"),
         "invalid type: string \"a.exe\", expected a sequence"},
        {J, json_rule(R"({"id":"r","category":"background","match":[[],[],[],false,1]})"), "trailing characters"},
        {J, json_rule(R"({"id":"r","category":"background","match":"a.exe"})"),
         "invalid type: string \"a.exe\", expected struct Match"},
    });
}

// Covers the seven Optional fields, two in the profile and five in the rule.
TEST(ProfilesReader, JsonNullMeansAbsentOnlyForOptionalKeys) {
    auto f = read_profiles_json(json_profile_keys(
        R"("power_plan":null,"temp_cleanup":null,"rules":[{"id":"r","category":"background","match":{},)"
        R"("priority":null,"eco_qos":null,"cpu_set":null,"memory_priority":null,"trim_working_set":null}])"));
    ASSERT_TRUE(f) << f.error();
    const Profile& p = f->profiles[0];
    EXPECT_FALSE(p.power_plan);
    EXPECT_FALSE(p.temp_cleanup);
    // Untouched members keep their defaults, so equality shows that no null left a value behind,
    // and that `{}` reads as a default Match.
    Rule r;
    r.id = "r";
    r.category = RuleCategory::Background;
    EXPECT_EQ(p.rules[0], r);
}

// stop_services is written before description but declared after it, so the expected message would
// change if fields were read in declared order. The same holds for max_files before enabled.
TEST(ProfilesReader, KeysAreReportedInDocumentOrder) {
    // toml++ keeps keys sorted; the first problem written is the one named.
    expect_errors({
        {T, toml_root("[defaults]\nzzz = 1\naaa = 2\n"), "unknown field `zzz`, " + kDefaultsKeys},
        {T, toml_profile("stop_services = 1\ndescription = 2\n"), "invalid type: integer `1`, expected a sequence"},
        {T, toml_profile("temp_cleanup.max_files = -1\ntemp_cleanup.enabled = 0\n"),
         "invalid value: integer `-1`, expected u32"},
    });
    auto e = read_profiles_toml(toml_profile("description = 1\n"));
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), "invalid type: integer `1`, expected a string at line 5 column 15");
}

TEST(ProfilesReader, SyntaxByPrefixAndExtension) {
    // A TOML text read as JSON must fail: the flag alone picks the parser, without a look at the
    // content.
    auto j = read_profiles("schema = \"x\"\nprofiles = []\n", true);
    ASSERT_FALSE(j);
    EXPECT_EQ(j.error().rfind("JSON inválido: ", 0), 0u) << j.error();
    EXPECT_TRUE(read_profiles("schema = \"x\"\nprofiles = []\n", false));
    auto t = read_profiles("schema = \"x\"\n", false);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), "TOML inválido: missing field `profiles`");
    auto syntax = read_profiles("[[a]\n", false);
    ASSERT_FALSE(syntax);
    // The parser's own wording is left open, but it must say where the error is.
    EXPECT_NE(syntax.error().find("at line 1 column"), std::string::npos) << syntax.error();
    auto dup = read_profiles("a = 1\na = 2\n", false);  // a repeated key is no TOML
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().rfind("TOML inválido: ", 0), 0u);

    // Only the last extension counts, so `perfis.json.bak` is TOML; `.json` alone is a name
    // without an extension.
    struct Case {
        const char* path;
        bool json;
    } cases[] = {
        {"C:\\p\\perfis.json", true},     {"C:\\p\\perfis.JSON", true}, {"C:\\p\\perfis.Json", true},
        {"C:\\p\\perfis.json.bak", false}, {"C:\\p\\.json", false},      {"C:\\p\\perfis", false},
        {"C:\\p\\perfis.toml", false},     {"C:\\p\\..", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_json_profiles_path(c.path), c.json) << c.path;
}

// Guards reader and writer against drifting apart: a field that to_json leaves out or spells
// differently is refused or falls back to a default, and the records no longer compare equal.
TEST(ProfilesReader, WrittenRecordsReadBackEqual) {
    // Has each of the five CPU set forms, a list with thread 3 twice, and the largest u32, so a
    // form, a duplicate or a wide number lost on the way shows up.
    const std::string doc = kTomlHead + R"(
[cpu_sets]
lista = [3, 1, 3]
resto = { all_except = "lista" }
ultimos = { last_cores = 2 }
primeiros = { first_cores = 1 }
periferia = { auto = "background" }

[defaults]
anti_cheat_policy = "limited"
memory_pressure_avail_pct = 4294967295

[[profiles]]
id = "a"
name = "A"
power_plan = "Equilibrado"
temp_cleanup = { enabled = true, targets = ["user-temp", "crash-dumps"], extra_dirs = ["D:\\t"], max_files = 5 }

[[profiles.rules]]
id = "r"
category = "foreground"
match = { image = ["g.exe"], include_children = true }
priority = "high"
memory_priority = "normal"

[[profiles]]
id = "b"
name = "B"
extends = ["a"]
)";
    auto f = read_profiles_toml(doc);
    ASSERT_TRUE(f) << f.error();
    // Goes through text and not just the JSON value, so quoting and escapes, such as the backslash
    // in the extra_dirs path, are covered.
    auto back = read_profiles_json(json::dump(to_json(*f)));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, *f);
}

}  // namespace
}  // namespace zt::profiles
