#include "agent/optimizer/engine/startup.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "agent/base/elevated_launch.h"
#include "agent/optimizer/state/close_mark.h"
#include "agent/optimizer/apply/lifecycle.h"
#include "agent/optimizer/elevated/elevated_client.h"
#include "agent/optimizer/engine/engine_commands.h"
#include "agent/optimizer/engine/engine_test_util.h"
#include "common/sha256.h"
#include "common/winpath.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/processes.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace zt::opt {
namespace {

using namespace std::chrono_literals;
using testing::scripted_meta;
using testing::scripted_options;
using testing::ScriptWorld;
using testing::start_state;

const std::string kData = "C:\\Users\\Gamer\\AppData\\Local\\Zantor";
const std::string kStore = kData + "\\state\\snapshots.json";
const std::string kElev = kData + "\\elev";
// The fake clock's Unix seconds.
const std::string kAside = kData + "\\state\\snapshots.corrupt-1700000000";

std::vector<std::string> events(const EngineState& st) {
    std::vector<std::string> out;
    for (size_t i = 0; i < st.journal.size(); ++i) out.push_back(st.journal.at(i).event);
    return out;
}

void write(const std::string& path, const std::string& text) {
    ASSERT_TRUE(fs::create_dirs(*winpath::parent(path)));
    ASSERT_TRUE(fs::write_file(path, text));
}

Snapshot snap(std::string action, Target target, bool revert_on_close = true) {
    Snapshot s;
    s.action_id = std::move(action);
    s.target = std::move(target);
    s.captured_at_unix = 1700000000;
    s.state = 1;
    s.applied = 2;
    s.revert_on_close = revert_on_close;
    s.is_volatile = std::holds_alternative<ProcessTarget>(s.target);
    s.profile = "competitivo";
    return s;
}

// A store file holding these snapshots, as an earlier run left it.
void stored(std::vector<Snapshot> list) {
    ASSERT_TRUE(fs::create_dirs(*winpath::parent(kStore)));
    SnapshotStore store(kStore);
    for (auto& s : list) ASSERT_TRUE(snapshot_store_insert(store, std::move(s)));
}

struct StartupTest : ::testing::Test {
    zt::testing::TempMachine machine;
    clk::FakeClock clock;
    clk::ScopedClock scoped{clock};
    std::shared_ptr<ScriptWorld> world = std::make_shared<ScriptWorld>();
    std::vector<ActionMeta> metas = {scripted_meta("T-PLAIN"),
                                     scripted_meta("T-ADMIN", std::nullopt, 2),
                                     scripted_meta("T-PROC", std::nullopt, 0, 0),
                                     scripted_meta("T-KEEP", std::nullopt, 0, 1, false),
                                     scripted_meta("A-PWR-PARK-RESTORE", std::nullopt, 0, 1, true)};

    EngineState start(bool elevated = false) { return start_state(scripted_options(world, metas, elevated)); }
};

TEST_F(StartupTest, CleanMachine) {
    ASSERT_FALSE(fs::exists(kData + "\\state"));
    EngineState st = start();
    EXPECT_TRUE(st.warnings.empty()) << st.warnings.at(0);
    EXPECT_EQ(events(st), (std::vector<std::string>{"optimizer-start", "profiles-loaded"}));
    EXPECT_EQ(st.journal.at(0).message, "motor de otimização iniciado");
    EXPECT_EQ(st.journal.at(1).message, "modelo embutido: Competitivo (profiles/competitivo.toml)");
    ASSERT_TRUE(st.actions);
    EXPECT_TRUE(st.actions->store.items().empty());
    EXPECT_EQ(st.actions->actions.size(), metas.size());
    EXPECT_FALSE(st.actions->elevated);
    EXPECT_EQ(st.snapshots_path, kStore);
    EXPECT_EQ(st.profiles_source, "modelo embutido: Competitivo (profiles/competitivo.toml)");
    EXPECT_FALSE(st.active_profile);
    EXPECT_EQ(st.watcher_label, "inativo");
    ASSERT_EQ(st.cpu_sets.size(), 16u);
    EXPECT_EQ(st.cpu_sets.front().id, 256u);
    EXPECT_EQ(st.cpu_sets.back().thread, 15u);
    EXPECT_TRUE(fs::is_dir(kData + "\\logs"));
    EXPECT_FALSE(fs::exists(kStore));
    EXPECT_TRUE(start(true).actions->elevated);
}

TEST_F(StartupTest, CorruptStoreIsSetAsideAndTheStoreStartsEmpty) {
    const std::string reader_error = snapshot_store_read("{").error();
    struct Case {
        const char* name;
        std::function<void()> inject;
    } cases[] = {
        {"moved", {}},
        {"copied when the move fails", [] { sim::inject_failure("fs.rename", 5, "snapshots.json", 1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)fs::remove_file(kAside);
        write(kStore, "{");
        if (c.inject) c.inject();
        EngineState st = start();
        sim::clear_failures();
        EXPECT_EQ(st.warnings, std::vector<std::string>{"diário de snapshots ilegível (" + reader_error +
                                                        "); preservado em " + kAside +
                                                        ". Alterações feitas antes podem continuar em vigor sem "
                                                        "registro para desfazer: veja no diário o que foi aplicado, "
                                                        "para desfazê-las à mão"});
        EXPECT_EQ(fs::read_file(kAside).value_or(""), "{");
        ASSERT_TRUE(st.actions);
        EXPECT_TRUE(st.actions->store.items().empty());
        ASSERT_TRUE(snapshot_store_insert(st.actions->store, snap("T-PLAIN", ServiceTarget{"x"})));
        auto fresh = snapshot_store_read(fs::read_file(kStore).value());
        ASSERT_TRUE(fresh);
        EXPECT_EQ(fresh->items.size(), 1u);
    }
}

TEST_F(StartupTest, AnUnreadableRecordLineIsPassedOverAndEveryOtherLineCounts) {
    // An earlier run: service "a" in the store file (record 1), more records in the record file.
    auto put = [](uint64_t id, const std::string& svc, int state = 1) {
        Snapshot s = snap("T-PLAIN", ServiceTarget{svc});
        s.id = id;
        s.state = state;
        return "{\"put\":" + std::to_string(id) + ",\"snapshot\":" + snapshot_to_text(s) + "}\n";
    };
    const std::string head = "diário de snapshots: uma linha do registro de mudanças não pôde ser lida (snapshots.wal, ";
    const std::string aside = kData + "\\state\\snapshots.wal.corrupt-1700000000";
    const std::string kept = ") e ficou de fora; as outras valem, e o registro foi preservado em " + aside;
    const std::string one_lost = "Uma alteração pode continuar em vigor sem registro para desfazer: use \"Reverter "
                                 "tudo\" para as outras e veja no diário o que foi aplicado, para desfazer essa à mão";
    const std::string both =
        "diário de snapshots: a linha 3 do registro de mudanças grava de novo o registro 3, com outro conteúdo, e nada "
        "mostra qual das duas linhas vale: os dois registros ficaram para desfazer, e o registro foi preservado em " +
        aside;
    struct Case {
        const char* name;
        std::string log;
        std::map<std::string, int> after;  // the services' values after the start
        std::string warning;
        size_t stored = 0;  // records left after the start
    } cases[] = {
        // Not a put (the puts around it are 2 and 3): nothing is lost.
        {"between two puts", put(2, "b") + "{\"del\":\"x\"}\n" + put(3, "c"),
         {{"svc:a", 1}, {"svc:b", 1}, {"svc:c", 1}},
         head + "linha 2: invalid type: string \"x\", expected u64 at line 1 column 10" + kept +
             ". Nenhuma alteração ficou sem registro"},
        // Record 3 is unreadable: its change stays, and the user is told.
        {"a put damaged", put(2, "b") + put(3, "c").substr(0, 40) + "\n" + put(4, "d"),
         {{"svc:a", 1}, {"svc:b", 1}, {"svc:c", 2}, {"svc:d", 1}},
         head + "linha 2: EOF while parsing a string at line 1 column 40" + kept + ". " + one_lost},
        // Cut short: as short as a "del" now, and yet record 3's line.
        {"a put cut short", put(2, "b") + put(3, "c").substr(0, 9) + "\n" + put(4, "d"),
         {{"svc:a", 1}, {"svc:b", 1}, {"svc:c", 2}, {"svc:d", 1}},
         head + "linha 2: EOF while parsing an object at line 1 column 9" + kept + ". " + one_lost},
        // Record 2 of "a" could not be stored while record 1 was: the line that took record 1 out
        // is the unreadable one, and record 1 does not come back (its undo would put back an
        // older value over record 2's).
        {"a del damaged", "{\"del\":1\n" + put(2, "a", 3),
         {{"svc:a", 3}},
         head + "linha 1: EOF while parsing an object at line 1 column 8" + kept +
             ". Nenhuma alteração ficou sem registro"},
        // Another record put under an id an earlier line put (a line of another store's file,
        // before or after this store's own): whichever comes first, the change this store
        // recorded is undone, or the start says that it may still be in force.
        {"the reused id before the real line", put(2, "b") + put(3, "outro") + put(3, "c") + put(4, "d"),
         {{"svc:a", 1}, {"svc:b", 1}, {"svc:outro", 1}, {"svc:c", 1}, {"svc:d", 1}}, both},
        {"the reused id after the real line", put(2, "b") + put(3, "c") + put(3, "outro") + put(4, "d"),
         {{"svc:a", 1}, {"svc:b", 1}, {"svc:outro", 1}, {"svc:c", 1}, {"svc:d", 1}}, both},
        // Two records of one target with two values from before, under one id: nothing tells which
        // is this store's, so neither is written until the user chooses (c stays as changed).
        {"one target twice", put(2, "b") + put(3, "c", 5) + put(3, "c") + put(4, "d"),
         {{"svc:a", 1}, {"svc:b", 1}, {"svc:c", 2}, {"svc:d", 1}},
         "diário de snapshots: a linha 3 do registro de mudanças grava de novo o registro 3, com outro valor de antes "
         "para a mesma configuração, e nada mostra qual das duas linhas vale: os dois registros ficaram guardados, e "
         "nenhum é desfeito até você escolher (o aviso sobre essa configuração diz qual é e os dois valores), e o "
         "registro foi preservado em " + aside,
         2},
        // With one value they undo alike: the second line changes nothing.
        {"one target twice, one value", put(2, "b") + put(3, "c") + put(3, "c").replace(put(3, "c").find("\"applied\":2"), 11, "\"applied\":3") + put(4, "d"),
         {{"svc:a", 1}, {"svc:b", 1}, {"svc:c", 1}, {"svc:d", 1}},
         head + "linha 3: o registro 3 já foi gravado por uma linha anterior" + kept +
             ". Nenhuma alteração ficou sem registro"},
        // The other value is another store's when this store's own record (an id put once) undoes
        // the setting: it is left out, and the own record writes its value.
        {"a target of an own record", put(2, "c", 5) + put(3, "b") + put(3, "c") + put(4, "d"),
         {{"svc:a", 1}, {"svc:b", 1}, {"svc:c", 5}, {"svc:d", 1}},
         "diário de snapshots: a linha 3 do registro de mudanças, uma das que gravam o registro 3, põe de volta outro "
         "valor na configuração que o registro 2 deste diário desfaz: ela é de outro diário e ficou de fora, e a outra "
         "linha vale, e o registro foi preservado em " + aside},
    };
    const std::string log_path = kData + "\\state\\snapshots.wal";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)fs::remove_file(kStore);
        (void)fs::remove_file(aside);
        stored({snap("T-PLAIN", ServiceTarget{"a"})});
        write(log_path, c.log);
        world->values.clear();
        for (const auto& [svc, v] : c.after) world->values[svc] = 2;

        EngineState st = start();
        ASSERT_TRUE(st.actions);
        for (const auto& [svc, v] : c.after) EXPECT_EQ(world->values[svc], v) << svc;
        EXPECT_EQ(st.actions->store.items().size(), c.stored);
        EXPECT_FALSE(fs::exists(log_path));
        EXPECT_EQ(fs::read_file(aside).value_or(""), c.log);
        ASSERT_FALSE(st.warnings.empty());
        EXPECT_EQ(st.warnings.front(), c.warning);
        EXPECT_TRUE(fs::exists(kStore));
        EXPECT_FALSE(fs::exists(kAside));  // the store file stays in place
    }
}

// A line of another store's file put under an id this store handed out too, sharing action and
// target with an older record of this store (an id put once) but another value from before: a
// store never holds two records of one setting, so that one is the other store's and is left out;
// the other line of the id is this store's, and "Reverter tudo" writes no foreign value.
TEST_F(StartupTest, AForeignLineUnderAReusedIdDropsNoRecordInForce) {
    auto put = [](uint64_t id, const std::string& svc, int before) {
        Snapshot s = snap("T-KEEP", ServiceTarget{svc}, false);  // left for "Reverter tudo"
        s.id = id;
        s.state = before;
        s.applied = 4;
        return "{\"put\":" + std::to_string(id) + ",\"snapshot\":" + snapshot_to_text(s) + "}\n";
    };
    write(kStore, R"({"schema":"pravik.snapshots/1","nextId":0,"items":{}})");
    write(kData + "\\state\\snapshots.wal", put(1, "SysMain", 2) + put(2, "SysMain", 3) + put(2, "DiagTrack", 3));
    world->values["svc:sysmain"] = 4;
    world->values["svc:diagtrack"] = 4;

    EngineState st = start();
    ASSERT_TRUE(st.actions);
    std::vector<std::pair<std::string, int>> kept;
    for (const auto& [id, s] : st.actions->store.items())
        kept.emplace_back(std::get<ServiceTarget>(s.target).name, s.state->get<int>());
    EXPECT_EQ(kept, (std::vector<std::pair<std::string, int>>{{"SysMain", 2}, {"DiagTrack", 3}}));
    ASSERT_FALSE(st.warnings.empty());
    EXPECT_TRUE(st.warnings.front().starts_with(
        "diário de snapshots: a linha 2 do registro de mudanças, uma das que gravam o registro 2, põe de volta outro "
        "valor na configuração que o registro 1 deste diário desfaz: ela é de outro diário e ficou de fora"))
        << st.warnings.front();

    EXPECT_EQ(world->values["svc:sysmain"], 4);
    ASSERT_TRUE(engine_dispatch(st, EngineCommand::revert_all()));
    EXPECT_TRUE(st.actions->store.items().empty());
    EXPECT_EQ(world->values["svc:sysmain"], 2);
    EXPECT_EQ(world->values["svc:diagtrack"], 3);
}

TEST_F(StartupTest, CorruptStoreThatCannotBePreservedIsNeverOverwritten) {
    write(kStore, "{");
    write(kAside, "kept from before");  // the name is taken: a second one is used
    sim::inject_failure("fs.rename", 5, "snapshots.json");
    sim::inject_failure("fs.copy", 112, "snapshots.corrupt-");
    EngineState st = start();
    sim::clear_failures();
    ASSERT_EQ(st.warnings.size(), 1u);
    EXPECT_TRUE(st.warnings[0].starts_with("diário de snapshots indisponível: ilegível (")) << st.warnings[0];
    EXPECT_NE(st.warnings[0].find("não consegui preservá-lo em " + kAside + "-2: " + os_error(112).text()),
              std::string::npos)
        << st.warnings[0];
    EXPECT_TRUE(st.warnings[0].ends_with(" — ações desativadas"));
    EXPECT_EQ(st.warnings[0].find("preservado"), std::string::npos);
    EXPECT_FALSE(st.actions);
    EXPECT_EQ(fs::read_file(kStore).value_or(""), "{");
    EXPECT_EQ(fs::read_file(kAside).value_or(""), "kept from before");
    EXPECT_FALSE(fs::exists(kAside + "-2"));
}

TEST_F(StartupTest, UnreadableStoreLeavesTheEngineWithoutActions) {
    stored({snap("T-PLAIN", ServiceTarget{"x"})});
    sim::inject_failure("fs.read", 32, "snapshots.json");
    {
        EngineState st = start();
        EXPECT_EQ(st.warnings, std::vector<std::string>{"diário de snapshots indisponível: ler " + kStore + ": " +
                                                        os_error(32).text() + " — ações desativadas"});
        EXPECT_FALSE(st.actions);
        EXPECT_EQ(events(st), (std::vector<std::string>{"optimizer-start", "profiles-loaded"}));
    }
    testing::EngineHarness h(scripted_options(world, metas));
    auto v = h.request(EngineCommand::state());
    ASSERT_TRUE(v) << v.error();
    EXPECT_TRUE(v->pending.empty());
    EXPECT_FALSE(v->elevated);
    EXPECT_EQ(v->warnings.size(), 1u);
    EXPECT_EQ(v->profiles.size(), 1u);
    EXPECT_FALSE(optimizer_view_json(std::move(v).value()).empty());
    h.stop();
    sim::clear_failures();
    EXPECT_EQ(snapshot_store_read(fs::read_file(kStore).value())->items.size(), 1u);
}

// A folder where the store file or the record file belongs is said as what it is, with what to do;
// nothing in it is touched.
TEST_F(StartupTest, AStoreFileThatIsAFolderIsSaidAsOne) {
    for (const std::string& path : {kStore, kData + "\\state\\snapshots.wal"}) {
        SCOPED_TRACE(path);
        (void)fs::remove_tree(kData);
        ASSERT_TRUE(fs::create_dirs(path));
        ASSERT_TRUE(fs::write_file(path + "\\dentro.txt", "x"));
        EngineState st = start();
        EXPECT_EQ(st.warnings, std::vector<std::string>{"diário de snapshots indisponível: " + path +
                                                        " é uma pasta, não um arquivo: feche o Zantor, apague ou "
                                                        "renomeie essa pasta e abra o Zantor de novo — ações desativadas"});
        EXPECT_FALSE(st.actions);
        EXPECT_EQ(fs::read_file(path + "\\dentro.txt").value_or(""), "x");
    }
}

TEST_F(StartupTest, StateFolderThatCannotBeCreatedLeavesTheEngineWithoutActions) {
    sim::inject_failure("fs.create_dirs", 5, "Zantor\\state");
    EngineState st = start();
    sim::clear_failures();
    EXPECT_EQ(st.warnings, std::vector<std::string>{"diário de snapshots indisponível: criar " + kData + "\\state: " +
                                                    os_error(5).text() + " — ações desativadas"});
    EXPECT_FALSE(st.actions);
    EXPECT_EQ(st.snapshots_path, kStore);
    EXPECT_TRUE(fs::is_dir(kData + "\\logs"));
    auto r = engine_dispatch(st, EngineCommand::activate("competitivo"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "motor de ações indisponível (ver avisos)");
    EXPECT_NE(optimizer_view_json(build_view(st)).find("\"pending\":[]"), std::string::npos);
}

TEST_F(StartupTest, RegistryCheckFailures) {
    struct Case {
        std::vector<ActionMeta> metas;
        std::string warning;
    } cases[] = {
        {{scripted_meta("T-A"), scripted_meta("T-B"), scripted_meta("T-A")},
         "motor não iniciou: pré-condição: ação T-A já registrada"},
        {{scripted_meta("T-A"), scripted_meta("A-DEFENDER-OFF")},
         "motor não iniciou: " + to_text(OptError::blacklisted("L-01"))},
    };
    for (const auto& c : cases) {
        EngineState st = start_state(scripted_options(world, c.metas));
        EXPECT_FALSE(st.actions);
        EXPECT_EQ(st.warnings, std::vector<std::string>{c.warning});
        EXPECT_TRUE(build_view(st).pending.empty());
    }
}

const std::string kSent = kData + "\\state\\elev-enviados.json";

// A request as the client writes it, recorded as sent.
void sent_request(const std::string& stem, const ElevatedBatch& batch) {
    const std::string text = serialize_elevated_batch(batch);
    write(kElev + "\\req-" + stem + ".json", text);
    ASSERT_TRUE(record_sent_batch(kSent, {stem, sha256::hex_of(text)}));
}

// A batch of one administrator apply, and its worker's answer carrying the change's record.
ElevatedBatch one_admin_apply() {
    ElevatedBatch batch = elevated_batch_new();
    batch.ops = {ElevatedApplyOp{"T-ADMIN", ServiceTarget{"a"}, Json::object(), "competitivo", std::nullopt}};
    return batch;
}
ElevatedBatchResult applied_answer() {
    Snapshot applied = snap("T-ADMIN", ServiceTarget{"a"});
    applied.elevated = true;
    ElevatedBatchResult r;
    r.results = {ElevatedOpResult{0, true, "aplicado", applied, {}, {}, {}}};
    return r;
}

// The exchange folder's names, sorted.
std::vector<std::string> elev_names() {
    std::vector<std::string> out;
    const auto entries = fs::list_dir(kElev);
    for (const auto& e : entries.value()) out.push_back(e.name);
    std::sort(out.begin(), out.end());
    return out;
}

// A start that reads everything stores the kept answer's one record (service "a") and leaves
// no exchange file and no record of sent batches.
void a_later_start_stores_the_answer(StartupTest& t) {
    EngineState later = t.start();
    ASSERT_TRUE(later.actions);
    ASSERT_EQ(later.actions->store.items().size(), 1u);
    EXPECT_EQ(later.actions->store.items().begin()->second.target, Target(ServiceTarget{"a"}));
    EXPECT_TRUE(elev_names().empty());
    EXPECT_TRUE(load_sent_batches(kSent).value().empty());
}

TEST_F(StartupTest, LeftoversOfAnInterruptedElevatedBatch) {
    auto apply_op = [](std::string svc) {
        return ElevatedApplyOp{"T-ADMIN", ServiceTarget{std::move(svc)}, Json::object(), "competitivo", std::nullopt};
    };
    auto applied = [](uint64_t index, std::string svc, bool ok = true) {
        Snapshot s = snap("T-ADMIN", ServiceTarget{std::move(svc)});
        s.elevated = true;
        return ElevatedOpResult{index, ok, ok ? "aplicado" : "rollback: falhou", s, std::nullopt, std::nullopt,
                                std::nullopt};
    };
    ElevatedBatch batch = elevated_batch_new();
    batch.ops = {apply_op("a"), apply_op("b"), apply_op("c")};
    // Applied; failed without a record; failed with its undo failing, so the record comes along.
    ElevatedBatchResult three;
    three.results = {applied(0, "a"), ElevatedOpResult{1, false, "falhou", std::nullopt, {}, {}, {}},
                     applied(2, "c", false)};
    sent_request("100-1", batch);
    write(kElev + "\\resp-100-1.json", serialize_elevated_batch_result(three));
    // A response without its request, one that names another target than its request, one of a
    // batch never recorded as sent, and one whose request changed after it was sent: none is
    // matched for certain.
    ElevatedBatchResult lone;
    lone.results = {applied(0, "x")};
    write(kElev + "\\resp-999-1.json", serialize_elevated_batch_result(lone));
    sent_request("200-1", batch);
    ElevatedBatchResult other;
    other.results = {applied(1, "z")};
    write(kElev + "\\resp-200-1.json", serialize_elevated_batch_result(other));
    write(kElev + "\\req-300-1.json", serialize_elevated_batch(batch));
    write(kElev + "\\resp-300-1.json", serialize_elevated_batch_result(three));
    ElevatedBatch forged = elevated_batch_new();
    forged.ops = {apply_op("a"), apply_op("forjado")};
    sent_request("400-1", batch);
    write(kElev + "\\req-400-1.json", serialize_elevated_batch(forged));
    ElevatedBatchResult forged_answer;
    forged_answer.results = {applied(1, "forjado")};
    write(kElev + "\\resp-400-1.json", serialize_elevated_batch_result(forged_answer));
    // The empty stem is handled; a 9-byte name is not.
    write(kElev + "\\resp-.json", "nada");
    write(kElev + "\\req-.json", "nada");
    write(kElev + "\\resp.json", "nada");
    // A batch still without answer whose worker runs (it holds the request) keeps its record and
    // files; one that no worker holds, and one whose request is gone, lose theirs.
    sent_request("500-1", batch);
    std::string bytes;
    auto worker = fs::HeldFile::read_unlinked(kElev + "\\req-500-1.json", 1u << 20, bytes);
    ASSERT_TRUE(worker);
    write(kElev + "\\resp-500-1.tmp", "meia resposta");
    sent_request("550-1", batch);
    write(kElev + "\\resp-550-1.tmp", "meia resposta");
    ASSERT_TRUE(record_sent_batch(kSent, {"600-1", "00"}));

    EngineState st = start();
    ASSERT_TRUE(st.actions);
    // The batch matched for certain gives "a" and "c"; the others are kept and their records stored
    // ("c" and "a" of the unrecorded batch were stored already).
    std::set<std::string> kept;
    for (const auto& [id, s] : st.actions->store.items()) {
        kept.insert(std::get<ServiceTarget>(s.target).name);
        EXPECT_TRUE(s.elevated);
    }
    EXPECT_EQ(kept, (std::set<std::string>{"a", "c", "x", "z", "forjado"}));
    ASSERT_GE(st.warnings.size(), 2u);
    // "a" and "c", adopted with their own warning below, are not counted again.
    EXPECT_EQ(st.warnings.back(),
              "3 alteração(ões) de uma sessão anterior ainda ativas — use \"Reverter tudo\" para desfazer");
    std::string said;
    for (const auto& w : st.warnings) said += w + "\n";
    EXPECT_NE(said.find("2 ajuste(s) feitos como administrador numa sessão interrompida foram registrados; use "
                        "Reverter tudo para desfazer"),
              std::string::npos)
        << said;
    // One warning for each leftover not matched for certain, saying why.
    for (const char* why : {"(o registro dos pedidos enviados não o lista): \"T-ADMIN\" foi aplicado em serviço x",
                            "(a resposta traz registros que o pedido não pediu): \"T-ADMIN\" foi aplicado em serviço z",
                            "(o registro dos pedidos enviados não o lista): \"T-ADMIN\" foi aplicado em serviço a",
                            "(o pedido mudou depois de enviado): \"T-ADMIN\" foi aplicado em serviço forjado",
                            "(o registro dos pedidos enviados não o lista): a resposta está cortada antes de qualquer "
                            "resultado"})
        EXPECT_NE(said.find(std::string("um pedido de administrador de uma sessão interrompida não pôde ser conferido ") +
                            why),
                  std::string::npos)
            << why << "\n" << said;
    std::vector<std::string> left;
    const auto entries = fs::list_dir(kElev);
    ASSERT_TRUE(entries);
    for (const auto& e : *entries) left.push_back(e.name);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"req-500-1.json", "resp-500-1.tmp", "resp.json"}));
    // Nothing not matched for certain is deleted: it is kept aside.
    std::vector<std::string> aside;
    const auto kept_files = fs::list_dir(kData + "\\state\\pedidos-guardados");
    ASSERT_TRUE(kept_files);
    for (const auto& e : *kept_files) aside.push_back(e.name);
    std::sort(aside.begin(), aside.end());
    EXPECT_EQ(aside, (std::vector<std::string>{"req-.json", "req-200-1.json", "req-300-1.json", "req-400-1.json",
                                               "resp-.json", "resp-200-1.json", "resp-300-1.json", "resp-400-1.json",
                                               "resp-999-1.json"}));
    const auto records = load_sent_batches(kSent).value();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].stem, "500-1");
    // Administrator-only and not elevated: left for "Reverter tudo".
    EXPECT_EQ(events(st), (std::vector<std::string>{"optimizer-start", "profiles-loaded", "crash-revert"}));
}

// The exchange files an earlier run of the program left and no live copy owns are removed; a
// live worker's, this run's own, and names that are no exchange files stay.
TEST_F(StartupTest, ExchangeFilesNoLiveCopyOwnsAreRemoved) {
    const std::string nosso = nome_elev_unico("padrao", "json", fs::kUnixEpochFiletime + 5, proc::current_pid());
    const std::string alheio = nome_elev_unico("dpc", "json", fs::kUnixEpochFiletime + 5, proc::current_pid() + 4);
    const std::string captura = nome_elev_unico("prova", "csv", fs::kUnixEpochFiletime + 5, 77);
    for (const std::string& n : {nosso, alheio, captura, std::string("req-1-1.json"), std::string("resp-1-1.tmp"),
                                 std::string("notas.txt")})
        write(kElev + "\\" + n, "x");
    // A response whose worker still runs: read at a later start, its request kept.
    sent_request("2-2", elevated_batch_new());
    ElevatedBatchResult parcial;
    write(kElev + "\\resp-2-2.json", serialize_elevated_batch_result(parcial));
    std::string bytes;
    auto worker = fs::HeldFile::read_unlinked(kElev + "\\req-2-2.json", 1u << 20, bytes);
    ASSERT_TRUE(worker);
    // The record of sent batches, half rewritten when the program was killed.
    write(kSent + ".tmp", "{\"enviados\":[");

    EngineState st = start();
    ASSERT_TRUE(st.actions);
    const auto names = elev_names;
    std::vector<std::string> left = names();
    std::vector<std::string> expected{nosso, "notas.txt", "req-2-2.json", "resp-2-2.json"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    ASSERT_EQ(load_sent_batches(kSent).value().size(), 1u);
    EXPECT_FALSE(fs::exists(kSent + ".tmp"));

    // Once that worker has ended, the next start reads its response and clears the folder.
    worker->close();
    EngineState again = start();
    EXPECT_EQ(names(), (std::vector<std::string>{nosso, "notas.txt"}));
    EXPECT_TRUE(load_sent_batches(kSent).value().empty());
}

TEST_F(StartupTest, LeftoverThatCannotBeStoredWarns) {
    stored({snap("T-ADMIN", ServiceTarget{"a"}, false)});
    ElevatedBatch batch = elevated_batch_new();
    batch.ops = {ElevatedApplyOp{"T-ADMIN", ServiceTarget{"a"}, Json::object(), "competitivo", std::nullopt}};
    ElevatedBatchResult r;
    r.results = {ElevatedOpResult{0, true, "aplicado", snap("T-ADMIN", ServiceTarget{"a"}), {}, {}, {}}};
    sent_request("7-7", batch);
    write(kElev + "\\resp-7-7.json", serialize_elevated_batch_result(r));
    EngineState st = start();
    ASSERT_GE(st.warnings.size(), 2u);
    EXPECT_TRUE(st.warnings[0].starts_with("ajuste de administrador sem registro: ")) << st.warnings[0];
    EXPECT_TRUE(st.warnings[1].starts_with("1 ajuste(s) feitos como administrador")) << st.warnings[1];
}

// A leftover file held by another program may hold the records of changes in force: it stays,
// with the other file and the batch's record, and a later start that can read it stores them;
// the other file names the change now. An error that does not go by itself (a link, a folder, access
// denied) is not left for a later start: the batch is read from the other file, its change named and
// its undo stored, and both files are kept aside at once.
TEST_F(StartupTest, ALeftoverThatCannotBeReadIsReadFromTheOtherFile) {
    const std::string kept = kData + "\\state\\pedidos-guardados";
    const auto names = elev_names;
    struct Case {
        const char* path;
        uint32_t code;
        std::string said;           // the warning's start
        std::string named;          // what the warning says was changed
        size_t stored;              // records stored now
    } cases[] = {
        {"resp-8-8.json", win_error::sharing_violation,
         "a resposta de um pedido de administrador de uma sessão interrompida não pôde ser lida agora (" + kElev +
             "\\resp-8-8.json está aberto em outro programa); ela fica guardada com o pedido e será lida num próximo "
             "início, quando o outro programa a fechar. Até lá, o \"Reverter tudo\" não desfaz o que esse pedido mudou",
         ": \"T-ADMIN\" pode ter sido aplicado em serviço a", 0},
        {"req-8-8.json", 33,
         "o pedido de administrador de uma sessão interrompida não pôde ser lido agora (" + kElev +
             "\\req-8-8.json está aberto em outro programa); ele fica guardado com a resposta e será lido num próximo "
             "início, quando o outro programa o fechar",
         ": \"T-ADMIN\" foi aplicado em serviço a", 0},
        {"resp-8-8.json", fs::kReparsePointRefused,
         "um pedido de administrador de uma sessão interrompida não pôde ser conferido (a resposta não pôde ser lida: "
         "o caminho até " + kElev + "\\resp-8-8.json passa por um atalho, e o Zantor não lê o que um atalho aponta)",
         ": \"T-ADMIN\" pode ter sido aplicado em serviço a. Sem o valor de antes", 0},
        {"req-8-8.json", win_error::access_denied,
         "um pedido de administrador de uma sessão interrompida não pôde ser conferido (o pedido não pôde ser lido: " +
             kElev + "\\req-8-8.json: " + os_error(win_error::access_denied).text() + ")",
         ": \"T-ADMIN\" foi aplicado em serviço a. O registro para desfazer veio na resposta", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.code));
        (void)fs::remove_tree(kData);
        sent_request("8-8", one_admin_apply());
        write(kElev + "\\resp-8-8.json", serialize_elevated_batch_result(applied_answer()));
        sim::inject_failure("fs.read", c.code, c.path);
        EngineState st = start();
        sim::clear_failures();
        ASSERT_TRUE(st.actions);
        EXPECT_EQ(st.actions->store.items().size(), c.stored);
        std::string said;
        for (const auto& w : st.warnings) said += w + "\n";
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_NE(said.find(c.named), std::string::npos) << said;
        EXPECT_EQ(said.find("Erro desconhecido"), std::string::npos) << said;
        if (exchange_file_held(os_error(c.code))) {
            EXPECT_EQ(names(), (std::vector<std::string>{"req-8-8.json", "resp-8-8.json"}));
            ASSERT_EQ(load_sent_batches(kSent).value().size(), 1u);
            a_later_start_stores_the_answer(*this);
            continue;
        }
        EXPECT_EQ(said.find("próximo início"), std::string::npos) << said;
        EXPECT_TRUE(names().empty());
        EXPECT_EQ(fs::list_dir(kept).value().size(), 2u);
        EXPECT_TRUE(load_sent_batches(kSent).value().empty());
    }
}

// The record of sent batches cannot be had: no leftover can be matched for certain, so every
// request and response is kept aside and said, the answer's record stored for "Reverter tudo". A
// record that is there but cannot be read is left as it is, and says what to do (also to the
// batch that cannot be sent); a damaged one is set aside, its copy kept, and a new one begun.
TEST_F(StartupTest, ARecordOfSentBatchesThatCannotBeHad) {
    const std::string kept = kData + "\\state\\pedidos-guardados";
    const auto names = elev_names;
    struct Case {
        const char* name;
        std::function<void(const std::string& record)> spoil;
        std::string said;        // the start of the record's warning
        bool set_aside;          // a damaged record: set aside and begun anew
    } cases[] = {
        {"held by another program",
         [](const std::string&) { sim::inject_failure("fs.read", win_error::sharing_violation, "elev-enviados.json"); },
         "o registro dos pedidos de administrador enviados (" + kSent + ") está aberto em outro programa (", false},
        {"access denied",
         [](const std::string&) { sim::inject_failure("fs.read", win_error::access_denied, "elev-enviados.json"); },
         "o registro dos pedidos de administrador enviados (" + kSent + ") não pôde ser lido (", false},
        {"a folder",
         [](const std::string&) {
             ASSERT_TRUE(fs::remove_file(kSent));
             ASSERT_TRUE(fs::create_dirs(kSent));
         },
         "o registro dos pedidos de administrador enviados (" + kSent + ") é uma pasta, não um arquivo: feche o "
         "Zantor, apague ou renomeie essa pasta e abra o Zantor de novo. Até lá, nenhum pedido novo de administrador "
         "é enviado",
         false},
        {"cut short", [](const std::string& record) { write(kSent, record.substr(0, record.size() / 2)); },
         "o registro dos pedidos de administrador enviados (" + kSent + ") está danificado: ", true},
        {"an entry that is no pair",
         [](const std::string& record) {
             std::string t = record;
             t.replace(t.find("\"stem\""), 6, "\"stfm\"");
             write(kSent, t);
         },
         "o registro dos pedidos de administrador enviados (" + kSent + ") está danificado: a entrada ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)fs::remove_tree(kData);
        sent_request("1-1", one_admin_apply());
        write(kElev + "\\resp-1-1.json", serialize_elevated_batch_result(applied_answer()));
        // A batch whose worker left only half a response, and whose request is alone.
        sent_request("2-2", one_admin_apply());
        write(kElev + "\\resp-2-2.tmp", "meia resposta");
        const std::string record = fs::read_file(kSent).value();
        c.spoil(record);
        const std::string spoiled = fs::is_dir(kSent) ? std::string() : fs::read_file(kSent).value_or("");

        EngineState st = start();
        sim::clear_failures();
        ASSERT_TRUE(st.actions);
        ASSERT_EQ(st.actions->store.items().size(), 1u);
        EXPECT_EQ(st.actions->store.items().begin()->second.target, Target(ServiceTarget{"a"}));
        ASSERT_GE(st.warnings.size(), 3u);
        EXPECT_TRUE(st.warnings[0].starts_with(c.said)) << st.warnings[0];
        EXPECT_EQ(st.warnings[0].find("ficam guardados"), std::string::npos) << st.warnings[0];
        EXPECT_TRUE(st.warnings[1].starts_with("um pedido de administrador de uma sessão interrompida não pôde ser "
                                               "conferido (o registro dos pedidos enviados "))
            << st.warnings[1];
        EXPECT_NE(st.warnings[1].find("\"T-ADMIN\" foi aplicado em serviço a. O registro para desfazer veio na resposta "
                                      "do ajudante de administrador e foi guardado: use \"Reverter tudo\" para "
                                      "desfazer. Os arquivos do pedido foram guardados em " + kept),
                  std::string::npos)
            << st.warnings[1];
        EXPECT_TRUE(st.warnings[2].starts_with("1 pedido(s) de administrador de uma sessão interrompida ficaram sem "
                                               "resposta"))
            << st.warnings[2];
        EXPECT_EQ(names(), std::vector<std::string>{});
        std::vector<std::string> aside;
        const auto kept_files = fs::list_dir(kept);
        ASSERT_TRUE(kept_files);
        for (const auto& e : *kept_files) aside.push_back(e.name);
        std::sort(aside.begin(), aside.end());
        EXPECT_EQ(aside, (std::vector<std::string>{"req-1-1.json", "req-2-2.json", "resp-1-1.json"}));
        if (c.set_aside) {
            EXPECT_NE(st.warnings[0].find("; ele foi posto de lado em " + kData +
                                          "\\state\\elev-enviados.corrupt-1700000000 e um novo registro foi começado"),
                      std::string::npos)
                << st.warnings[0];
            EXPECT_EQ(fs::read_file(kData + "\\state\\elev-enviados.corrupt-1700000000").value_or(""), spoiled);
            EXPECT_TRUE(load_sent_batches(kSent).value().empty());
            EXPECT_TRUE(record_sent_batch(kSent, {"3-3", "00"}));
        } else if (!fs::is_dir(kSent)) {
            EXPECT_EQ(fs::read_file(kSent).value(), record);  // left as it is
        } else {
            // A batch cannot be recorded: its failure, which the Turbo card shows, says what to do.
            auto refused = record_sent_batch(kSent, {"3-3", "00"});
            ASSERT_FALSE(refused);
            EXPECT_NE(refused.error().find("apague ou renomeie essa pasta"), std::string::npos) << refused.error();
        }
    }
}

// A damaged record of sent batches with no request or response left: the start says only that,
// sets it aside and begins a new one.
TEST_F(StartupTest, ADamagedRecordWithNothingLeftSaysOnlyThat) {
    write(kSent, "{\"batches\":[{\"stem\":\"1-1\",\"sha256\":");
    EngineState st = start();
    ASSERT_TRUE(st.actions);
    const std::string aside = kData + "\\state\\elev-enviados.corrupt-1700000000";
    ASSERT_EQ(st.warnings.size(), 1u);
    EXPECT_TRUE(st.warnings[0].starts_with("o registro dos pedidos de administrador enviados (" + kSent +
                                           ") está danificado: "))
        << st.warnings[0];
    EXPECT_TRUE(st.warnings[0].ends_with("; ele foi posto de lado em " + aside + " e um novo registro foi começado"))
        << st.warnings[0];
    EXPECT_EQ(fs::read_file(aside).value_or(""), "{\"batches\":[{\"stem\":\"1-1\",\"sha256\":");
    EXPECT_TRUE(load_sent_batches(kSent).value().empty());
}

TEST_F(StartupTest, CrashRevert) {
    struct Case {
        const char* name;
        bool elevated;
        bool revert_fails;
        std::vector<std::string> events;
        std::vector<std::string> warnings;
        size_t left;  // snapshots still stored
    } cases[] = {
        {"not elevated",
         false,
         false,
         {"optimizer-start", "profiles-loaded", "volatile-pruned", "revert", "crash-revert"},
         {"o Zantor fechou de repente com o Turbo ligado: 1 ajuste(s) foram desfeitos automaticamente",
          "2 alteração(ões) de uma sessão anterior ainda ativas — use \"Reverter tudo\" para desfazer"},
         3},
        {"elevated",
         true,
         false,
         {"optimizer-start", "profiles-loaded", "volatile-pruned", "revert", "revert"},
         {"o Zantor fechou de repente com o Turbo ligado: 2 ajuste(s) foram desfeitos automaticamente",
          "1 alteração(ões) de uma sessão anterior ainda ativas — use \"Reverter tudo\" para desfazer"},
         2},
        {"reverts fail",
         false,
         true,
         {"optimizer-start", "profiles-loaded", "volatile-pruned", "revert", "crash-revert"},
         // The failed restore is told once, in words; the page lists it with its record's drop.
         {"não consegui desfazer \"Ação de teste T-PLAIN\" em serviço plain: rollback: restauração recusada. O "
          "registro continua guardado e o Zantor tenta de novo; se não houver mais como desfazer, descarte o "
          "registro no Otimizador",
          "3 alteração(ões) de uma sessão anterior ainda ativas — use \"Reverter tudo\" para desfazer"},
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        world->values.clear();
        world->calls.clear();
        world->fail.clear();
        (void)fs::remove_file(kStore);
        const ProcessTarget ended{40, "chat.exe", 1};
        world->gone = {target_key(ended)};
        stored({snap("T-PLAIN", ServiceTarget{"plain"}), snap("T-PROC", ended),
                snap("A-PWR-PARK-RESTORE", PowerSchemeTarget{}), snap("T-ADMIN", ServiceTarget{"admin"}),
                snap("T-KEEP", ServiceTarget{"keep"}, false)});
        if (c.revert_fails) world->fail = {"revert"};

        EngineState st = start(c.elevated);
        EXPECT_EQ(events(st), c.events);
        EXPECT_EQ(st.warnings, c.warnings);
        ASSERT_TRUE(st.actions);
        EXPECT_EQ(st.actions->store.items().size(), c.left);
        for (size_t i = 0; i < st.journal.size(); ++i) {
            const JournalEntry& e = st.journal.at(i);
            if (e.event == "volatile-pruned") {
                EXPECT_EQ(e.message, "processo encerrado; nada a reverter");
            } else if (e.event == "revert") {
                EXPECT_EQ(e.message, c.revert_fails ? "falha ao reverter: rollback: restauração recusada"
                                                    : "revertido (sessão anterior interrompida)");
            } else if (e.event == "crash-revert") {
                EXPECT_EQ(e.message,
                          "1 ajuste(s) de administrador ficaram para o Reverter tudo (sem pedir permissão ao abrir)");
            }
        }
        for (const auto& call : world->calls) EXPECT_EQ(call.find("A-PWR-PARK-RESTORE"), std::string::npos) << call;
        if (c.elevated) {
            EXPECT_EQ(st.journal.at(3).action, "T-ADMIN");  // newest first
        }
    }
}

// What the crash revert says follows how the last run ended, as its close mark tells: a switch-off
// (or the end's own undo) cut short, an end that said what it left, or, with no mark (or one that
// does not read), an abrupt end. The mark is gone once read.
TEST_F(StartupTest, TheCrashRevertSaysHowTheLastRunEnded) {
    const std::string mark = kData + "\\state\\fechamento.json";
    const struct {
        const char* mark;
        const char* said;
    } cases[] = {
        {nullptr, "o Zantor fechou de repente com o Turbo ligado: "},
        {R"({"fase":"desligando"})", "o Zantor fechou antes de terminar de desligar o Turbo: "},
        {R"({"fase":"fim"})", "o Zantor foi fechado com ajustes do Turbo ainda por desfazer: "},
        {R"({"fase":2})", "o Zantor fechou de repente com o Turbo ligado: "},
        {"{", "o Zantor fechou de repente com o Turbo ligado: "},
        // What was under way is named.
        {R"({"fase":"ligando"})", "o Zantor fechou antes de terminar de ligar o Turbo: "},
        {R"({"fase":"desligando","obra":"desligar"})", "o Zantor fechou antes de terminar de desligar o Turbo: "},
        {R"({"fase":"desligando","obra":"reverter-tudo"})",
         "o Zantor fechou antes de terminar o \"Reverter tudo\": "},
        {R"({"fase":"desligando","obra":"desligar-itens"})",
         "o Zantor fechou antes de terminar de desligar os itens escolhidos: "},
        {R"({"fase":"desligando","obra":"trocar-perfil"})", "o Zantor fechou antes de terminar de trocar de perfil: "},
        {R"({"fase":"desligando","obra":"sessao-anterior"})",
         "o Zantor fechou antes de terminar de desfazer o que uma sessão interrompida deixou: "},
        {R"({"fase":"desligando","obra":"outra"})", "o Zantor fechou antes de terminar de desligar o Turbo: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mark ? c.mark : "sem marca");
        (void)fs::remove_file(kStore);
        (void)fs::remove_file(mark);
        stored({snap("T-PLAIN", ServiceTarget{"plain"})});
        if (c.mark) write(mark, c.mark);
        EngineState st = start();
        ASSERT_EQ(st.warnings.size(), 1u);
        EXPECT_EQ(st.warnings[0], std::string(c.said) + "1 ajuste(s) foram desfeitos automaticamente");
        EXPECT_FALSE(fs::exists(mark));
    }
}

// The Memory Management fix made by an elevated copy that outlived the program: the next start
// adopts its record and names it as the fix, with its own "Desfazer", never as one more change for
// "Reverter tudo" (which leaves it); the Turbo's change of the same batch is left to "Reverter
// tudo" as before.
TEST_F(StartupTest, AFixALeftoverCopyMadeIsAdoptedAsTheFixWithItsOwnUndo) {
    metas.push_back(scripted_meta("A-SEC-TWEAKPACK-REVERT", std::nullopt, 2, 1, false));
    const RegistryTarget memory{"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management"};
    ElevatedBatch batch = elevated_batch_new();
    batch.ops = {ElevatedApplyOp{"A-SEC-TWEAKPACK-REVERT", memory, Json::object(), std::nullopt, std::nullopt},
                 ElevatedApplyOp{"T-ADMIN", ServiceTarget{"a"}, Json::object(), "competitivo", std::nullopt}};
    Snapshot fix = snap("A-SEC-TWEAKPACK-REVERT", memory, false);
    fix.profile.reset();
    fix.elevated = true;
    fix.admin_tag = testing::kWorkerTag;
    Snapshot service = snap("T-ADMIN", ServiceTarget{"a"});
    service.elevated = true;
    service.admin_tag = testing::kWorkerTag;
    ElevatedBatchResult answer;
    answer.results = {ElevatedOpResult{0, true, "aplicado", fix, {}, {}, {}},
                      ElevatedOpResult{1, true, "aplicado", service, {}, {}, {}}};
    sent_request("100-1", batch);
    write(kElev + "\\resp-100-1.json", serialize_elevated_batch_result(answer));

    EngineState st = start();
    ASSERT_TRUE(st.actions);
    EXPECT_EQ(st.actions->store.items().size(), 2u);
    std::string said;
    for (const auto& w : st.warnings) said += w + "\n";
    EXPECT_NE(said.find("1 ajuste(s) feitos como administrador numa sessão interrompida foram registrados; use "
                        "Reverter tudo para desfazer\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("a correção de Memory Management, feita como administrador numa sessão interrompida, foi "
                        "registrada: ela não é parte do Turbo (o \"Reverter tudo\" não a desfaz), e o \"Desfazer\" "
                        "dela, em Correções, volta atrás\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("2 ajuste(s)"), std::string::npos) << said;
}

// "Sair" as the program starts: the crash revert gives way between two records, keeps the rest for
// the end's close with its mark, and that close puts it back, the settings first.
TEST_F(StartupTest, TheCrashRevertGivesWayToTheEndsClose) {
    stored({snap("T-PLAIN", ServiceTarget{"plain"}), snap("T-PROC", ProcessTarget{5980, "slack.exe", 1}),
            snap("T-PROC", ProcessTarget{5984, "slack.exe", 1}), snap("T-PROC", ProcessTarget{5988, "slack.exe", 1})});
    EngineChannel ch = engine_channel();
    const EngineSender end = ch.sender;
    int reverts = 0;
    world->hook = [&](const std::string& phase) {
        if (phase == "revert" && ++reverts == 2) engine_mark_closing(end);
    };
    EngineInputs in{std::move(ch.receiver), ch.sender.internal(), scripted_options(world, metas, false)};
    EngineState st = engine_start_up(in);
    ASSERT_TRUE(st.actions);
    // The setting first, then the newest program; two programs are left.
    EXPECT_EQ(world->calls.size(), 2u);
    EXPECT_EQ(st.actions->store.items().size(), 2u);
    EXPECT_EQ(st.left_for_close.size(), 2u);
    EXPECT_TRUE(engine_giving_way(end));
    const CloseState mark = read_close_state(st.actions->store);
    EXPECT_EQ(mark.mark, CloseMark::SwitchingOff);
    EXPECT_EQ(mark.work, CloseWork::CrashRevert);

    world->hook = nullptr;
    close_active_profile(st, kReasonExit);
    EXPECT_TRUE(st.actions->store.items().empty());
    EXPECT_EQ(world->calls.size(), 4u);
    EXPECT_EQ(read_close_mark(st.actions->store), CloseMark::EndHandled);
}

// A fix's "Desfazer" whose elevated copy finished after the program closed: the next start reads
// the copy's answer and takes the fix's record out, saying so, instead of showing it still made.
TEST_F(StartupTest, AFixsUndoALeftoverCopyFinishedIsTakenUp) {
    metas.push_back(scripted_meta("A-SEC-TWEAKPACK-REVERT", std::nullopt, 2, 1, false));
    const RegistryTarget memory{"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management"};
    Snapshot fix = snap("A-SEC-TWEAKPACK-REVERT", memory, false);
    fix.profile.reset();
    fix.elevated = true;
    fix.admin_tag = testing::kWorkerTag;
    stored({fix, snap("T-KEEP", ServiceTarget{"keep"}, false)});
    Snapshot kept_fix;
    {
        StoreOpening opened = open_snapshot_store(kStore);
        ASSERT_TRUE(opened.store);
        for (const auto& [id, s] : opened.store->items())
            if (s.action_id == "A-SEC-TWEAKPACK-REVERT") kept_fix = s;
    }
    ElevatedBatch batch = elevated_batch_new();
    batch.ops = {ElevatedRevertOp{kept_fix}};
    ElevatedBatchResult answer;
    answer.results = {ElevatedOpResult{0, true, "revertido", std::nullopt, {}, {}, {}}};
    sent_request("100-1", batch);
    write(kElev + "\\resp-100-1.json", serialize_elevated_batch_result(answer));

    EngineState st = start();
    ASSERT_TRUE(st.actions);
    ASSERT_EQ(st.actions->store.items().size(), 1u);
    EXPECT_EQ(st.actions->store.items().begin()->second.action_id, "T-KEEP");
    std::string said;
    for (const auto& w : st.warnings) said += w + "\n";
    EXPECT_NE(said.find("a correção de Memory Management, desfeita como administrador depois que o Zantor fechou, não "
                        "está mais em vigor\n"),
              std::string::npos)
        << said;
    EXPECT_FALSE(fs::exists(kElev + "\\resp-100-1.json"));
}

// A batch that cannot be matched for certain (its record held by another program) says how to
// undo what it may have made: the fix by its own "Desfazer", the Turbo's change by "Reverter tudo";
// from the worker's records in the answer, or, with the answer cut short, from the request's values
// from before (unsigned: through the program opened as administrator).
TEST_F(StartupTest, AnUncertainBatchNamesTheFixsOwnUndo) {
    metas.push_back(scripted_meta("A-SEC-TWEAKPACK-REVERT", std::nullopt, 2, 1, false));
    const RegistryTarget memory{"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management"};
    Snapshot fix = snap("A-SEC-TWEAKPACK-REVERT", memory, false);
    fix.profile.reset();
    fix.elevated = true;
    Snapshot service = snap("T-ADMIN", ServiceTarget{"a"});
    service.elevated = true;
    const struct {
        const char* name;
        bool with_turbo;
        bool answer_cut;
        const char* way;
    } cases[] = {
        {"the fix alone", false, false, "use o \"Desfazer\" da correção, em Correções, para desfazer"},
        {"the fix and the Turbo", true, false,
         "use \"Reverter tudo\" e o \"Desfazer\" da correção, em Correções, para desfazer"},
        {"the fix alone, the answer cut", false, true,
         "abra o Zantor como administrador e use o \"Desfazer\" da correção, em Correções. Os arquivos"},
        {"the fix and the Turbo, the answer cut", true, true,
         "abra o Zantor como administrador e use \"Reverter tudo\" e o \"Desfazer\" da correção, em Correções. Os "
         "arquivos"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)fs::remove_tree(kData);
        ElevatedBatch batch = elevated_batch_new();
        batch.ops = {ElevatedApplyOp{"A-SEC-TWEAKPACK-REVERT", memory, Json::object(), std::nullopt, std::nullopt, Json(0)}};
        ElevatedBatchResult answer;
        answer.results = {ElevatedOpResult{0, true, "aplicado", fix, {}, {}, {}}};
        if (c.with_turbo) {
            batch.ops.push_back(ElevatedApplyOp{"T-ADMIN", ServiceTarget{"a"}, Json::object(), "competitivo", std::nullopt, Json(1)});
            answer.results.push_back(ElevatedOpResult{1, true, "aplicado", service, {}, {}, {}});
        }
        sent_request("3-3", batch);
        std::string resp = serialize_elevated_batch_result(answer);
        if (c.answer_cut) resp.resize(resp.find("\"results\"") + 12);  // before its first result
        write(kElev + "\\resp-3-3.json", resp);
        sim::inject_failure("fs.read", win_error::sharing_violation, "elev-enviados.json");
        EngineState st = start();
        sim::clear_failures();
        std::string said;
        for (const auto& w : st.warnings) said += w + "\n";
        EXPECT_NE(said.find(c.way), std::string::npos) << said;
        EXPECT_EQ(said.find(",."), std::string::npos) << said;
        // The Turbo's change alone is still "Reverter tudo"'s.
        if (!c.answer_cut)
            EXPECT_EQ(said.find("\"Reverter tudo\" para desfazer") != std::string::npos, c.with_turbo) << said;
    }
}

TEST(CpuSetRecords, WalkStaysInsideTheBuffer) {
    auto record = [](std::vector<std::byte>& buf, uint32_t size, uint32_t type, uint32_t id, uint16_t group,
                     uint8_t lp, uint8_t core, uint8_t eff) {
        const size_t at = buf.size();
        buf.resize(at + size);
        auto put32 = [&](size_t off, uint32_t v) {
            for (int i = 0; i < 4; ++i) buf[at + off + i] = std::byte(v >> (8 * i));
        };
        put32(0, size);
        put32(4, type);
        put32(8, id);
        buf[at + 12] = std::byte(group & 0xFF);
        buf[at + 13] = std::byte(group >> 8);
        buf[at + 14] = std::byte(lp);
        buf[at + 15] = std::byte(core);
        buf[at + 18] = std::byte(eff);
    };
    std::vector<std::byte> buf;
    record(buf, 32, 0, 300, 1, 2, 1, 1);  // group 1: processor 66
    record(buf, 32, 1, 999, 0, 0, 0, 0);  // not a CPU set record
    record(buf, 32, 0, 256, 0, 3, 2, 0);
    auto out = parse_cpu_set_records(buf);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], (profiles::CpuSetRecord{256, 3, 2, 0}));
    EXPECT_EQ(out[1], (profiles::CpuSetRecord{300, 66, 1, 1}));

    // A record cut after its group: the later fields read as 0.
    std::vector<std::byte> cut;
    record(cut, 32, 0, 257, 0, 5, 4, 1);
    cut.resize(14);
    EXPECT_EQ(parse_cpu_set_records(cut), (std::vector<profiles::CpuSetRecord>{{257, 0, 0, 0}}));
    cut.resize(13);
    EXPECT_TRUE(parse_cpu_set_records(cut).empty());
    // A zero size ends the walk; a size beyond the end is the last record.
    std::vector<std::byte> zero;
    record(zero, 32, 0, 1, 0, 0, 0, 0);
    record(zero, 32, 0, 2, 0, 1, 0, 0);
    zero[32] = std::byte(0);
    EXPECT_EQ(parse_cpu_set_records(zero).size(), 1u);
    std::vector<std::byte> huge;
    record(huge, 32, 0, 1, 0, 0, 0, 0);
    huge[0] = std::byte(0xFF), huge[1] = std::byte(0xFF), huge[2] = std::byte(0xFF), huge[3] = std::byte(0xFF);
    EXPECT_EQ(parse_cpu_set_records(huge).size(), 1u);
}

TEST_F(StartupTest, CpuSetsThatCannotBeReadWarn) {
    sim::inject_failure("proc.cpu_set_information", 31);
    EngineState st = start();
    sim::clear_failures();
    EXPECT_EQ(st.warnings, std::vector<std::string>{"CPU Sets: GetSystemCpuSetInformation não retornou tamanho"});
    EXPECT_TRUE(st.cpu_sets.empty());
    EXPECT_TRUE(st.actions);
}

}  // namespace
}  // namespace zt::opt
