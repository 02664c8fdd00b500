/*
 * Checks the optimizer view from both ends: the JSON text produced from hand-made views, and the
 * views built from an engine running on a simulated machine. The JSON tests compare exact text and
 * also parse it back, so both the wire order and the validity are pinned. The build tests change
 * the journal, the snapshot store or the hooks and then build the view again, because a view is a
 * one-time picture that does not follow later changes. Each of them creates its temporary machine
 * before the engine state that runs on it.
 */
#include "agent/optimizer/engine/view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "agent/optimizer/engine/engine_test_util.h"
#include "common/json.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace zt::opt {
namespace {

using testing::scripted_meta;
using testing::scripted_options;
using testing::ScriptWorld;
using testing::start_state;

// The timestamp is fixed so that whole documents can be compared as text. The fields not set here
// keep their defaults, which the expected output shows as ok true and dryRun false.
JournalEntry entry(std::string event, std::string message) {
    JournalEntry e;
    e.ts = "2024-05-01T12:00:00.000Z";
    e.event = std::move(event);
    e.message = std::move(message);
    return e;
}

// Sample view that takes both branches of most optional fields: one item leaves them out and the
// other fills them in. Many texts hold quotation marks, backslashes, tabs, line breaks or accented
// letters, so the escaping is exercised in place.
OptimizerView small_view() {
    OptimizerView v;
    v.builtins = {{"competitivo", "Competitivo"}};
    v.profiles_source = "C:\\perfis\\\"meu\".toml";
    v.profiles = {{"meu", "Meu", "linha 1\nlinha 2", {"base", "meu"}, 2}};
    v.load_error = "TOML inválido: tab\there";
    v.viewed_profile = "meu";
    v.viewed_is_dry_run = true;
    // Rule, before, current, desired, wouldChange and lastResult stay unset on this item, so each
    // must appear as null.
    ItemState skipped;
    skipped.key = "cleanup|A-TEMP-QUARANTINE";
    skipped.label = "Temporários";
    skipped.action_id = "A-TEMP-QUARANTINE";
    skipped.action_title = "Quarentena";
    skipped.target_label = "C:\\Temp";
    skipped.status = ItemStatus::Skipped;
    skipped.group = PlanGroup::Cleanup;
    skipped.note = "pasta ausente";
    ItemState on;
    on.key = "proc|1:2|A-PROC-PRIORITY";
    on.label = "chat";
    on.rule_id = "meu/chat";
    on.action_id = "A-PROC-PRIORITY";
    on.action_title = "Prioridade";
    on.target_label = "chat.exe (1)";
    on.requires_admin = false;
    on.revert_on_close = true;
    on.status = ItemStatus::Enabled;
    on.before = Json{{"class", 32}};
    on.current = Json{{"class", 64}};
    on.desired = Json{{"class", 64}};
    // An explicit false, which must be written as false and not as the null of the other item.
    on.would_change = false;
    on.last_result = ItemResult{"2024-05-01T12:00:00.000Z", "apply", true, "meu", "aplicado"};
    v.items = {skipped, on};
    v.pending = {{7, "A-PROC-PRIORITY", "chat.exe (1)", std::nullopt, 1700000000, true, false}};
    // The last member, escolha, is not given and takes its default, which the expected text shows
    // as false.
    v.falhas_ao_desfazer = {{9, "Parar serviço", "serviço \"<b>X</b>\"", "rollback: StartServiceW: erro 1058"}};
    v.watcher = "inativo";
    v.anti_cheat_running = {"EasyAntiCheat.exe"};
    v.phys_avail_pct = 37.5f;
    v.log_dir = "C:\\Users\\Gamer\\AppData\\Local\\Zantor\\logs";
    v.snapshots_path = "C:\\Users\\Gamer\\AppData\\Local\\Zantor\\state\\snapshots.json";
    v.warnings = {"ação às 10h"};
    v.notes = {"só no Windows 11"};
    JournalEntry full = entry("apply", "aplicado");
    full.profile = "meu";
    full.item = "proc|1:2|A-PROC-PRIORITY";
    full.action = "A-PROC-PRIORITY";
    full.target = "chat.exe (1)";
    full.before = Json(32);
    // A value that is present but null: the expected log entry ends after before, with no after
    // key.
    full.after = Json(nullptr);
    v.log = {full, entry("optimizer-start", "motor de otimização iniciado")};
    v.tweakpack_undo_effects = {"volta LargeSystemCache para 1"};
    // The process has no path and there is no plan change, so both are expected as null.
    v.conflict = DetectedConflict{"warning", {{"tuner.exe", "Tuner", std::nullopt, true}}, std::nullopt, "outro otimizador"};
    return v;
}

// Compares the whole document byte for byte, so a renamed key, a changed order or an added space
// fails here.
TEST(OptimizerViewJson, GoldenDocument) {
    // The raw strings need the j delimiter because the data contains a closing parenthesis
    // followed by a quotation mark, as in "chat.exe (1)", which would end a plain raw string
    // early.
    const std::string want =
        R"j({"builtins":[{"id":"competitivo","name":"Competitivo"}],)j"
        R"j("profilesSource":"C:\\perfis\\\"meu\".toml",)j"
        R"j("profiles":[{"id":"meu","name":"Meu","description":"linha 1\nlinha 2","chain":["base","meu"],"rules":2}],)j"
        R"j("loadError":"TOML inválido: tab\there","activeProfile":null,"viewedProfile":"meu","viewedIsDryRun":true,)j"
        R"j("items":[{"key":"cleanup|A-TEMP-QUARANTINE","group":"cleanup","label":"Temporários","ruleId":null,)j"
        R"j("actionId":"A-TEMP-QUARANTINE","actionTitle":"Quarentena","targetLabel":"C:\\Temp","requiresAdmin":false,)j"
        R"j("revertOnClose":false,"status":"skipped","before":null,"current":null,"desired":null,"wouldChange":null,)j"
        R"j("note":"pasta ausente","lastResult":null},)j"
        R"j({"key":"proc|1:2|A-PROC-PRIORITY","group":"process","label":"chat","ruleId":"meu/chat",)j"
        R"j("actionId":"A-PROC-PRIORITY","actionTitle":"Prioridade","targetLabel":"chat.exe (1)","requiresAdmin":false,)j"
        R"j("revertOnClose":true,"status":"enabled","before":{"class":32},"current":{"class":64},)j"
        R"j("desired":{"class":64},"wouldChange":false,"note":null,)j"
        R"j("lastResult":{"ts":"2024-05-01T12:00:00.000Z","event":"apply","ok":true,"profile":"meu","message":"aplicado"}}],)j"
        R"j("pending":[{"id":7,"actionId":"A-PROC-PRIORITY","targetLabel":"chat.exe (1)","profile":null,)j"
        R"j("capturedAtUnix":1700000000,"revertOnClose":true,"elevated":false}],)j"
        R"j("falhasAoDesfazer":[{"id":9,"acao":"Parar serviço","alvo":"serviço \"<b>X</b>\"",)j"
        R"j("motivo":"rollback: StartServiceW: erro 1058","escolha":false}],)j"
        R"j("watcher":"inativo","antiCheatRunning":["EasyAntiCheat.exe"],"memoryPressure":false,)j"
        R"j("physAvailPct":37.5,"watcherAllocsPerTick":-1.0,"elevated":false,)j"
        R"j("logDir":"C:\\Users\\Gamer\\AppData\\Local\\Zantor\\logs",)j"
        R"j("snapshotsPath":"C:\\Users\\Gamer\\AppData\\Local\\Zantor\\state\\snapshots.json",)j"
        R"j("warnings":["ação às 10h"],"notes":["só no Windows 11"],)j"
        R"j("log":[{"ts":"2024-05-01T12:00:00.000Z","event":"apply","ok":true,"dryRun":false,"profile":"meu",)j"
        R"j("item":"proc|1:2|A-PROC-PRIORITY","action":"A-PROC-PRIORITY","target":"chat.exe (1)",)j"
        R"j("message":"aplicado","before":32},)j"
        R"j({"ts":"2024-05-01T12:00:00.000Z","event":"optimizer-start","ok":true,"dryRun":false,)j"
        R"j("message":"motor de otimização iniciado"}],)j"
        R"j("tweakpackUndoEffects":["volta LargeSystemCache para 1"],)j"
        R"j("conflict":{"severity":"warning","processes":[{"image":"tuner.exe","vendor":"Tuner","path":null,)j"
        R"j("signed":true}],"planChange":null,"detail":"outro otimizador"}})j";
    const std::string got = optimizer_view_json(small_view());
    EXPECT_EQ(got, want);
    // Equality alone would accept a mistake made in both texts; the strict parser confirms that
    // the document is valid JSON.
    EXPECT_TRUE(json::parse_strict(got));
}

// A view with nothing in it must still carry every top-level key, so a reader never has to test
// whether one exists.
TEST(OptimizerViewJson, EmptyViewHasAllKeysInOrder) {
    OptimizerView v;
    v.conflict.reset();
    const std::string text = optimizer_view_json(v);
    auto doc = json::parse_strict(text);
    ASSERT_TRUE(doc) << doc.error();
    std::vector<std::string> keys;
    // This works because the parsed object gives its keys back in document order; the expected
    // list is not alphabetical, so sorted keys would fail the comparison.
    for (auto it = doc->begin(); it != doc->end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"builtins", "profilesSource", "profiles", "loadError", "activeProfile",
                                              "viewedProfile", "viewedIsDryRun", "items", "pending", "falhasAoDesfazer", "watcher",
                                              "antiCheatRunning", "memoryPressure", "physAvailPct",
                                              "watcherAllocsPerTick", "elevated", "logDir", "snapshotsPath",
                                              "warnings", "notes", "log", "tweakpackUndoEffects", "conflict"}));
    for (const char* k : {"profiles", "items", "pending", "falhasAoDesfazer", "log"})
        EXPECT_EQ((*doc)[k], Json::array()) << k;
    for (const char* k : {"loadError", "activeProfile", "viewedProfile", "conflict"}) EXPECT_TRUE((*doc)[k].is_null()) << k;
    // A search for any space is enough to prove compact output here, since the default texts in
    // the view contain none either.
    EXPECT_EQ(text.find(' '), std::string::npos);

    // The opposite of the sample view's conflict: no processes, but a plan change, so the empty
    // list and the nested object are both covered.
    DetectedConflict c{"info", {}, PlanChange{"381b4222-f694-41f0-9685-ff5bb260df2e", 1700000001}, "plano trocado"};
    v.conflict = c;
    // The two braces at the end of the expected text close the conflict and the document, which
    // also shows that conflict is the last key.
    EXPECT_NE(optimizer_view_json(v).find(R"("conflict":{"severity":"info","processes":[],"planChange":)"
                                          R"({"guid":"381b4222-f694-41f0-9685-ff5bb260df2e","atUnix":1700000001},)"
                                          R"("detail":"plano trocado"}})"),
              std::string::npos);
}

// Covers the three outcomes: text that already has a point, whole numbers that gain .0, and values
// that are not finite and become null. 1e20 checks that text with an exponent gains nothing.
TEST(OptimizerViewJson, Fractions) {
    struct Case {
        float v;
        const char* want;
    } cases[] = {
        {37.5f, "37.5"},
        {-1.0f, "-1.0"},
        {100.0f, "100.0"},
        {0.1f, "0.1"},
        {12.345678f, "12.345678"},
        {1.0f / 3.0f, "0.33333334"},
        {0.0f, "0.0"},
        {1e20f, "1e+20"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
        {std::numeric_limits<float>::infinity(), "null"},
        {-std::numeric_limits<float>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        std::string out;
        write_json_fraction(out, c.v);
        EXPECT_EQ(out, c.want);
        // Null cannot be read back as a number, so the round trip applies to finite values only.
        if (std::isfinite(c.v)) {
            auto back = json::parse_strict(out);
            ASSERT_TRUE(back);
            // Without the added .0, a value such as 100 would be parsed as an integer and fail
            // here.
            EXPECT_TRUE(back->is_number_float()) << out;
            // The parser returns a double; narrowing it to float must give exactly the starting
            // value, which shows that the short decimal lost nothing.
            EXPECT_EQ(static_cast<float>(back->get<double>()), c.v);
        }
    }
}

// Each input covers one rule, including a slash that must not be escaped, an invalid byte in the
// middle, and a sequence cut off by the end of the text.
TEST(OptimizerViewJson, TextEscapes) {
    struct Case {
        // Inputs are std::string and not const char* because one of them contains a NUL byte. It
        // is built with an explicit length of 6, as the text would otherwise stop after three
        // characters.
        std::string in;
        std::string want;
    } cases[] = {
        {"aspas \" e barra \\", R"("aspas \" e barra \\")"},
        {"linha\nnova\r\t", R"("linha\nnova\r\t")"},
        {std::string("nul\0x\x1f", 6), R"("nul\u0000x\u001f")"},
        {"ação é não", "\"ação é não\""},
        {"barra / fica", "\"barra / fica\""},
        {"inválido \xff fim", "\"inválido \xEF\xBF\xBD fim\""},
        {"cortado \xC3", "\"cortado \xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        std::string out;
        write_json_text(out, c.in);
        EXPECT_EQ(out, c.want);
        // Parsing the result also proves that replaced bytes leave valid UTF-8 behind.
        EXPECT_TRUE(json::parse_strict(out));
    }
}

// Ties the view's own entry writer to journal_line: the two are separate code, and this test fails
// if they drift apart in key order, escaping or the handling of missing values.
TEST(OptimizerViewJson, LogEntriesAreTheirJournalLines) {
    JournalEntry full = entry("revert", "falha: \"C:\\x\"\nação");
    full.ok = false;
    full.dry_run = true;
    full.profile = "jogo-live";
    full.item = "proc|A-PROC-PRIORITY|1:2";
    full.action = "A-PROC-PRIORITY";
    full.target = "chat.exe (1)\t";
    // Nested lists, a fraction and an accented letter go through the JSON dump, not through the
    // text writer.
    full.before = Json{{"ids", {268, 269}}, {"pct", 37.5}, {"nome", "ç"}};
    full.after = Json::array();
    // Both values are present but null, so neither key may show up in the output.
    JournalEntry null_values = entry("apply", "sem valores");
    null_values.before = Json(nullptr);
    null_values.after = Json(nullptr);
    // Has an after value without a before. Its value is false, which must still be written, since
    // only null is left out.
    JournalEntry only_after = entry("volatile-pruned", "processo encerrado; nada a reverter");
    only_after.after = Json(false);
    const std::vector<JournalEntry> log = {full, null_values, only_after, entry("FALLBACK_USED", std::string("\x01", 1))};

    OptimizerView v;
    v.log = log;
    std::string want = "\"log\":[";
    // The expected list is assembled from the journal's own lines, with a comma before each one
    // but the first.
    for (size_t i = 0; i < log.size(); ++i) want += (i ? "," : "") + journal_line(log[i]);
    want += "]";
    const std::string got = optimizer_view_json(v);
    EXPECT_NE(got.find(want), std::string::npos) << got;
    // Spells out the null-valued entry literally, so the rule holds even if both writers were to
    // change together.
    EXPECT_NE(got.find(R"({"ts":"2024-05-01T12:00:00.000Z","event":"apply","ok":true,"dryRun":false,)"
                       R"("message":"sem valores"})"),
              std::string::npos);
}

TEST(BuildView, FreshEngine) {
    zt::testing::TempMachine machine;
    EngineState st = start_state();
    // Dropping the loaded profiles shows that the summaries stay empty without them, while the
    // built-ins are still listed.
    st.profiles.reset();
    OptimizerView v = build_view(st);
    // The exact comparison also proves that pc-padrao is left out.
    EXPECT_EQ(v.builtins, (std::vector<BuiltinEntry>{{"competitivo", "Competitivo"},
                                                     {"jogo-live", "Jogo + Live"},
                                                     {"dia-a-dia", "Dia a dia"}}));
    EXPECT_TRUE(v.profiles.empty());
    EXPECT_FALSE(v.active_profile);
    EXPECT_FALSE(v.viewed_profile);
    EXPECT_EQ(v.watcher_allocs_per_tick, -1.0f);
    EXPECT_EQ(v.phys_avail_pct, 100.0f);
    EXPECT_EQ(v.log_dir, "C:\\Users\\Gamer\\AppData\\Local\\Zantor\\logs");
    EXPECT_EQ(v.snapshots_path, "C:\\Users\\Gamer\\AppData\\Local\\Zantor\\state\\snapshots.json");
    // Starting the engine writes two entries. The later one, about the profiles, comes first in
    // the view.
    ASSERT_EQ(v.log.size(), 2u);
    EXPECT_EQ(v.log[0].event, "profiles-loaded");
    EXPECT_EQ(v.log[1].event, "optimizer-start");
}

TEST(BuildView, LogIsTheNewest150NewestFirstAndJournalErrorsWarn) {
    zt::testing::TempMachine machine;
    EngineState st = start_state();
    // The messages are the numbers 0 to 499, so each entry's text tells its place in the journal.
    for (int i = 0; i < 500; ++i) journal_append(st.journal, JournalEntry::now("teste", true, std::to_string(i)));
    st.warnings = {"aviso de início"};
    OptimizerView v = build_view(st);
    ASSERT_EQ(v.log.size(), 150u);
    EXPECT_EQ(v.log.front().message, "499");
    // 150 entries counted down from 499 end at 350.
    EXPECT_EQ(v.log.back().message, "350");
    EXPECT_EQ(v.warnings, std::vector<std::string>{"aviso de início"});

    // Makes the simulated append fail for paths matching the journal's file prefix, so the next
    // journal write leaves an error behind.
    sim::inject_failure("fs.append", 5, "actions-");
    journal_append(st.journal, JournalEntry::now("teste", true, "sem disco"));
    // The failure is lifted before the view is built, which shows that the warning comes from the
    // error the journal remembers and not from a new attempt to write.
    sim::clear_failures();
    v = build_view(st);
    // The start-up warning keeps its place and the journal error follows it.
    ASSERT_EQ(v.warnings.size(), 2u);
    EXPECT_TRUE(v.warnings[1].starts_with("log: ")) << v.warnings[1];
}

// The stored item states deliberately disagree with the snapshot store, and the view must side
// with the store.
TEST(BuildView, ItemsFollowTheStore) {
    zt::testing::TempMachine machine;
    auto world = std::make_shared<ScriptWorld>();
    EngineState st = start_state(scripted_options(world, {scripted_meta("T-A")}));
    ASSERT_TRUE(st.actions);
    // The key and the service name are separate on purpose: items meet the plan by key, while
    // snapshots are found by action and target.
    auto item = [](std::string key, std::string svc) {
        PlanItem p;
        p.key = std::move(key);
        p.target = ServiceTarget{std::move(svc)};
        p.action_id = "T-A";
        p.group = PlanGroup::Service;
        return p;
    };
    // There is no plan item for the key orphan, which appears only among the item states below.
    st.plan_items = {item("a", "svc-a"), item("b", "svc-b"), item("c", "svc-c")};
    // One item for each case: a is Disabled but has a snapshot, b is Enabled without one, c is
    // Skipped, and orphan has no plan item.
    st.item_states = {ItemState{.key = "a", .status = ItemStatus::Disabled},
                      ItemState{.key = "b", .before = Json(5), .status = ItemStatus::Enabled},
                      ItemState{.key = "c", .note = "sem motivo", .status = ItemStatus::Skipped},
                      ItemState{.key = "orphan", .before = Json(1), .status = ItemStatus::Enabled}};
    // The single stored change, made to svc-a. Its state is 3 and its applied value 4, so the
    // check on before can tell which of the two was used.
    Snapshot s;
    s.action_id = "T-A";
    s.target = ServiceTarget{"svc-a"};
    s.state = 3;
    s.applied = 4;
    s.revert_on_close = true;
    s.profile = "competitivo";
    const uint64_t id = snapshot_store_insert(st.actions->store, s).value();

    // Expected results: a becomes Enabled with before 3, b loses its before value and becomes
    // Disabled, and c stays Skipped because it has no snapshot.
    OptimizerView v = build_view(st);
    ASSERT_EQ(v.items.size(), 4u);
    EXPECT_EQ(v.items[0].status, ItemStatus::Enabled);
    EXPECT_EQ(v.items[0].before, Json(3));
    EXPECT_EQ(v.items[1].status, ItemStatus::Disabled);  // its change was reverted meanwhile
    EXPECT_FALSE(v.items[1].before);
    EXPECT_EQ(v.items[2].status, ItemStatus::Skipped);
    EXPECT_EQ(v.items[3].status, ItemStatus::Enabled);  // no plan item: left as it was
    ASSERT_EQ(v.pending.size(), 1u);
    EXPECT_EQ(v.pending[0].id, id);
    EXPECT_EQ(v.pending[0].target_label, target_label(ServiceTarget{"svc-a"}));
    EXPECT_EQ(v.pending[0].profile, "competitivo");
    EXPECT_EQ(st.item_states[1].status, ItemStatus::Enabled);  // the engine's own copy is untouched

    // With the actions gone the store can no longer correct anything, so item a shows its stored
    // Disabled status again.
    st.actions.reset();
    v = build_view(st);
    EXPECT_TRUE(v.pending.empty());
    EXPECT_EQ(v.items[0].status, ItemStatus::Disabled);
    EXPECT_FALSE(v.elevated);
}

// Each item carries its newest result however many entries came after it: a dry run is no
// result, and the journal forgets only the items the engine no longer plans.
TEST(BuildView, AnItemsLastResultOutlivesTheNewest150Entries) {
    zt::testing::TempMachine machine;
    EngineState st = start_state();
    // One item whose last real run failed, one with two results, and one that never ran.
    st.item_states = {ItemState{.key = "svc|Audio"}, ItemState{.key = "proc|7:1|A-PROC-PRIORITY"}, ItemState{.key = "nunca"}};
    // Appends an entry tied to an item. The timestamp is the current time here, unlike in the JSON
    // tests.
    auto about = [&](std::string item, std::string event, bool ok, std::string message, bool dry = false) {
        JournalEntry e = JournalEntry::now(std::move(event), ok, std::move(message));
        e.item = std::move(item);
        e.profile = "competitivo";
        e.dry_run = dry;
        journal_append(st.journal, std::move(e));
    };
    about("svc|Audio", "apply", false, "[admin] permissão negada no aviso do Windows");
    about("proc|7:1|A-PROC-PRIORITY", "apply", true, "aplicado");
    // A second result for the same item, which must replace the first.
    about("proc|7:1|A-PROC-PRIORITY", "reapply", true, "reaplicado");
    // A dry run written after the failed apply; if it counted as a result, the failure would be
    // hidden.
    about("svc|Audio", "dry-run-item", true, "Áudio", true);
    // 600 entries are four times the 150 shown, so the earlier ones drop out of the log. Their
    // keys run from 100 to 699 and cannot collide with the item proc|7:1.
    for (int i = 0; i < 600; ++i) about("proc|" + std::to_string(100 + i) + ":1|A-PROC-PRIORITY", "apply", true, "aplicado");

    OptimizerView v = build_view(st);
    ASSERT_EQ(v.items.size(), 3u);
    ASSERT_TRUE(v.items[0].last_result);
    // The expected timestamp is taken from the result itself because the real one is not known in
    // advance; the other fields are compared in full.
    EXPECT_EQ(*v.items[0].last_result,
              (ItemResult{v.items[0].last_result->ts, "apply", false, "competitivo", "[admin] permissão negada no aviso do Windows"}));
    ASSERT_TRUE(v.items[1].last_result);
    EXPECT_EQ(v.items[1].last_result->event, "reapply");
    EXPECT_FALSE(v.items[2].last_result);
    for (const auto& e : v.log) EXPECT_NE(e.item, "svc|Audio");  // long gone from the excerpt
    EXPECT_NE(optimizer_view_json(v).find(
                  R"("lastResult":{"ts":")" + v.items[0].last_result->ts +
                  R"(","event":"apply","ok":false,"profile":"competitivo","message":"[admin] permissão negada no aviso do Windows"})"),
              std::string::npos);

    // Only the planned items' results are kept.
    st.journal.keep_item_results([](const std::string& key) { return key == "svc|Audio"; });
    // Two items had results the test cares about and 600 more came from the filler entries; the
    // filter leaves just the one it names.
    EXPECT_EQ(st.journal.item_results(), 1u);
    // The view must be built again, since the earlier one holds its own copies of the results.
    v = build_view(st);
    EXPECT_TRUE(v.items[0].last_result);
    EXPECT_FALSE(v.items[1].last_result);
}

// The first half calls the function on ready-made values; the second half goes through build_view,
// where a stored snapshot and a decoder are both needed.
TEST(BuildView, TweakpackUndoEffects) {
    // Lays the number out with its lowest byte first, the order in which the view code reads it: 3
    // becomes {3, 0, 0, 0}.
    auto dword = [](uint32_t v) {
        return MmValue{4, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}};
    };
    // The same layout over eight bytes, with the other accepted type number.
    auto qword = [](uint64_t v) {
        MmValue m{11, {}};
        for (int i = 0; i < 8; ++i) m.data.push_back(uint8_t(v >> (8 * i)));
        return m;
    };
    const std::string spectre = "desliga a mitigação Spectre v2 (BTI)";
    const std::string meltdown = "desliga a mitigação Meltdown (KVA shadow)";
    // Values are given in the order override, mask, LargeSystemCache, DisablePagingExecutive,
    // ClearPageFileAtShutdown; those left off the end are absent. In the qword case, 2 & 3 leaves
    // 2, so only the Meltdown line is expected.
    struct Case {
        const char* name;
        MmValues values;
        std::vector<std::string> want;
    } cases[] = {
        {"both mitigations", {dword(3), dword(3)}, {spectre, meltdown}},
        {"mask keeps one", {dword(3), dword(1)}, {spectre}},
        {"no mask", {dword(3), std::nullopt}, {}},
        {"qword values count", {qword(2), qword(3), qword(1)}, {meltdown, "volta LargeSystemCache para 1"}},
        {"LargeSystemCache 0", {std::nullopt, std::nullopt, dword(0)}, {}},
        {"type 4 with eight bytes", {std::nullopt, std::nullopt, MmValue{4, {1, 0, 0, 0, 0, 0, 0, 0}}}, {}},
        {"string type", {std::nullopt, std::nullopt, MmValue{1, {'1', 0}}}, {}},
        {"the last three",
         {std::nullopt, std::nullopt, dword(1), dword(1), dword(1)},
         {"volta LargeSystemCache para 1", "volta DisablePagingExecutive para 1",
          "volta ClearPageFileAtShutdown para 1"}},
    };
    for (const auto& c : cases) EXPECT_EQ(tweakpack_undo_effects(c.values), c.want) << c.name;

    // From the newest stored Memory Management snapshot, through the decoder hook.
    zt::testing::TempMachine machine;
    auto world = std::make_shared<ScriptWorld>();
    EngineState st = start_state(scripted_options(world, {scripted_meta("A-SEC-TWEAKPACK-REVERT")}));
    // The action exists but has no snapshot yet, so there is nothing to undo.
    EXPECT_TRUE(build_view(st).tweakpack_undo_effects.empty());
    Snapshot s;
    s.action_id = "A-SEC-TWEAKPACK-REVERT";
    s.target = RegistryTarget{"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management"};
    s.state = Json{{"LargeSystemCache", 1}};
    ASSERT_TRUE(snapshot_store_insert(st.actions->store, s));
    EXPECT_TRUE(build_view(st).tweakpack_undo_effects.empty());  // no decoder yet
    // Stands in for the real decoder: it reads one key and passes it as the third value, leaving
    // override and mask absent. Without that key it reports failure, which the view turns into an
    // empty list.
    st.hooks.mm_decode = [&](const Json& state) -> std::optional<MmValues> {
        if (!state.contains("LargeSystemCache")) return std::nullopt;
        return MmValues{std::nullopt, std::nullopt, dword(state["LargeSystemCache"].get<uint32_t>())};
    };
    // The same snapshot gave no lines a moment ago; setting the hook is the only difference.
    EXPECT_EQ(build_view(st).tweakpack_undo_effects, std::vector<std::string>{"volta LargeSystemCache para 1"});
}

}  // namespace
}  // namespace zt::opt
