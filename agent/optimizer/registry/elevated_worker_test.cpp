// The elevated worker on the simulated machine: its exit codes, the request reader, the outcome
// of every kind of operation, and each safety rule with a crafted request.
#include "agent/optimizer/registry/elevated_worker.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <thread>
#include <fstream>

#include "agent/optimizer/ops/tweakpack.h"
#include "agent/optimizer/core/scripted_action_test_util.h"
#include "common/json.h"
#include "common/winpath.h"
#include "platform/admin_secret.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/simulated/held_files.h"
#include "platform/simulated/machine.h"
#include "agent/optimizer/ops/service_test_util.h"
#include "tests/support/small_stack.h"
#include "tests/support/temp_machine.h"
#include "tests/support/text_checks.h"

namespace zt::opt {
namespace {

namespace stdfs = std::filesystem;

const std::string kLocal = "C:\\Users\\Gamer\\AppData\\Local";
const std::string kElev = kLocal + "\\Zantor\\elev";
const std::string kReq = kElev + "\\req-10-20.json";
const std::string kResp = kElev + "\\resp-10-20.json";
constexpr const char* kOem = "VortexControlSvc";
constexpr std::string_view kMmKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management";

std::string op_apply_service(std::string_view name) {
    return R"({"op":"apply","actionId":"A-SVC-OEM-DISABLE","target":{"kind":"service","name":")" + std::string(name) +
           R"("},"params":null,"profile":"meu","itemKey":"svc|A-SVC-OEM-DISABLE|x"})";
}

std::string op_plan_service(std::string_view name) {
    return R"({"op":"plan","actionId":"A-SVC-OEM-DISABLE","target":{"kind":"service","name":")" + std::string(name) +
           R"("},"params":{}})";
}

std::string snapshot_text(std::string_view action, std::string_view target, std::string_view state) {
    return R"({"id":77,"actionId":")" + std::string(action) + R"(","target":)" + std::string(target) +
           R"(,"capturedAtUnix":1700000000,"state":)" + std::string(state) +
           R"(,"applied":null,"revertOnClose":true,"elevated":true,"volatile":false,"profile":null,"itemKey":null})";
}

// A record as this machine's worker would have made it: tagged with its key.
std::string signed_snapshot(const std::string& text, const std::optional<sha256::Key>& other_key = std::nullopt) {
    auto s = parse_snapshot(text);
    if (!s) return text;
    auto key = other_key ? Result<secret::AdminSecret, OsError>(*other_key) : secret::admin_secret(kRecordKeyName);
    if (!key) return text;
    s->admin_tag = snapshot_tag(*s, *key);
    return snapshot_to_text(*s);
}

std::string op_revert(std::string_view action, std::string_view target, std::string_view state) {
    return R"({"op":"revert","snapshot":)" + signed_snapshot(snapshot_text(action, target, state)) + "}";
}

// text with its first "from" replaced by "to".
std::string swapped(std::string text, std::string_view from, std::string_view to) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

std::string request(const std::vector<std::string>& ops, bool dry_run = false, int protocol = 2) {
    std::string out = R"({"protocol":)" + std::to_string(protocol) + R"(,"parentPid":10,"dryRun":)" +
                      (dry_run ? "true" : "false") + R"(,"ops":[)";
    for (size_t i = 0; i < ops.size(); ++i) out += (i ? "," : "") + ops[i];
    return out + "]}";
}

const std::string kMmTarget =
    R"({"kind":"registry","path":"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management"})";

// A state with DisablePagingExecutive as given and the other four absent.
std::string mm_state(std::string_view entry) {
    return R"({"ClearPageFileAtShutdown":{"ty":"absent"},"DisablePagingExecutive":)" + std::string(entry) +
           R"(,"FeatureSettingsOverride":{"ty":"absent"},"FeatureSettingsOverrideMask":{"ty":"absent"},)"
           R"("LargeSystemCache":{"ty":"absent"}})";
}

class Worker : public ::testing::Test {
protected:
    void SetUp() override {
        admin(true);
        ASSERT_TRUE(fs::create_dirs(kElev));
    }
    void admin(bool on) { testing::set_admin(on); }
    void set_service(const std::string& name, const Json& fields) { testing::set_service(name, fields); }
    Json service(const std::string& name) { return testing::service_record(name); }
    int run(const std::string& request_text) {
        EXPECT_TRUE(fs::write_file(kReq, request_text));
        return elevated_batch_main({kReq, kResp});
    }
    // The response as the engine reads it; fails the test when it does not read.
    ElevatedBatchResult response() {
        auto text = fs::read_file(kResp);
        EXPECT_TRUE(text) << "no response";
        if (!text) return {};
        auto r = deserialize_elevated_batch_result(*text);
        EXPECT_TRUE(r) << r.error();
        return r ? *r : ElevatedBatchResult{};
    }
    std::vector<std::string> messages() {
        std::vector<std::string> out;
        for (const auto& r : response().results) out.push_back(r.message);
        return out;
    }

    zt::testing::TempMachine machine;
};

TEST_F(Worker, ArgumentsPathsAndRights) {
    EXPECT_EQ(elevated_batch_main({kReq}), worker_exit::bad_arguments);
    EXPECT_EQ(elevated_batch_main({}), worker_exit::bad_arguments);
    ASSERT_TRUE(fs::write_file(kReq, request({})));
    EXPECT_EQ(elevated_batch_main({kReq, kResp, "ignorado"}), worker_exit::written);
    EXPECT_EQ(json::dump(json::parse_strict(*fs::read_file(kResp)).value()), R"({"protocol":2,"results":[]})");

    struct Case {
        std::string req, resp;
        int code;
    } cases[] = {
        {kLocal + "\\Zantor\\req-1.json", kResp, worker_exit::bad_paths},
        {kLocal + "\\Zantor\\state\\elev\\req-1.json", kResp, worker_exit::bad_paths},
        {kElev + "\\REQ-1.json", kResp, worker_exit::bad_paths},
        {kElev + "\\req1.json", kResp, worker_exit::bad_paths},
        {kElev + "\\req-1.json.txt", kResp, worker_exit::bad_paths},
        {kElev + "\\req-1.JSON", kResp, worker_exit::bad_paths},
        {kReq, kElev + "\\req-10-20.json", worker_exit::bad_paths},
        {kReq, kElev + "\\Resp-1.json", worker_exit::bad_paths},
        {kLocal + "\\zantor\\elev\\req-10-20.json", kResp, worker_exit::bad_paths},  // folder names compared exactly
        {kElev + "\\..\\elev\\req-10-20.json", kResp, worker_exit::bad_paths},
        {kElev, kResp, worker_exit::bad_paths},
        {kElev + "\\", kResp, worker_exit::bad_paths},
        {kElev + "\\req-\xff.json", kResp, worker_exit::bad_paths},
        // A doubled separator or a slash makes no difference.
        {"C:\\Users\\Gamer\\AppData\\Local\\\\Zantor/elev\\req-10-20.json", kResp, worker_exit::written},
    };
    for (const auto& c : cases) EXPECT_EQ(elevated_batch_main({c.req, c.resp}), c.code) << c.req << " " << c.resp;

    admin(false);
    EXPECT_EQ(elevated_batch_main({kReq, kResp}), worker_exit::not_admin);
}

TEST_F(Worker, UnreadableRequestsGetNoResponse) {
    const std::string ok_op = op_plan_service(kOem);
    const std::string cases[] = {
        "",
        "nada",
        request({}) + "x",
        R"({"protocol":2,"parentPid":1,"dryRun":false})",
        R"({"protocol":2,"dryRun":false,"ops":[]})",
        R"({"protocol":2,"parentPid":1,"dryRun":"false","ops":[]})",
        R"({"protocol":2,"parentPid":-1,"dryRun":false,"ops":[]})",
        R"({"protocol":4294967296,"parentPid":1,"dryRun":false,"ops":[]})",
        R"({"protocol":2,"parentPid":1,"dryRun":false,"ops":[],"ops":[]})",
        R"({"protocol":2.0,"parentPid":1,"dryRun":false,"ops":[]})",
        R"({"protocol":2,"parentPid":1,"dryRun":false,"ops":{}})",
        request({R"({"op":"restore","actionId":"A-SVC-OEM-DISABLE"})"}),
        request({R"({"actionId":"A-SVC-OEM-DISABLE","target":{"kind":"service","name":"x"},"params":1})"}),
        request({R"({"op":"plan","actionId":"A-SVC-OEM-DISABLE","target":{"kind":"file","path":"x"},"params":1})"}),
        request({R"({"op":"plan","actionId":"A-SVC-OEM-DISABLE","target":{"kind":"service","name":"x"}})"}),
        request({R"({"op":"plan","op":"plan","actionId":"A","target":{"kind":"service","name":"x"},"params":1})"}),
        request({R"({"op":"apply","actionId":"A","target":{"kind":"service","name":"x"},"params":1,"profile":3})"}),
        request({R"({"op":"apply","actionId":7,"target":{"kind":"service","name":"x"},"params":1})"}),
        request({R"({"op":"apply","actionId":"A","target":{"kind":"process","pid":-1,"image":"a","createTime":1},"params":1})"}),
        request({R"({"op":"revert","snapshot":[77,"A",{"kind":"powerScheme"},1,1,1,true,true,false,null,null]})"}),
        request({swapped(op_revert("A-SVC-OEM-DISABLE", R"({"kind":"service","name":"x"})", "{}"), R"("elevated":true,)", "")}),
        request({swapped(op_revert("A-SVC-OEM-DISABLE", R"({"kind":"service","name":"x"})", "{}"), R"("id":77)", R"("id":-77)")}),
        request({ok_op, "3"}),
        "[" + request({}) + "]",
        std::string("{\"protocol\":2,\"parentPid\":1,\"dryRun\":false,\"ops\":[],\"x\":\"\xC3\x28\"}"),
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text.substr(0, 200));
        (void)fs::remove_file(kResp);
        EXPECT_EQ(run(text), worker_exit::bad_request);
        EXPECT_FALSE(fs::exists(kResp));
    }
    (void)fs::remove_file(kReq);
    EXPECT_EQ(elevated_batch_main({kReq, kResp}), worker_exit::bad_request);

    // Members it does not know are skipped at every level, in any order; a null or missing profile is alike.
    const std::string extra =
        R"({"x":[1,{"y":2}],"ops":[{"params":{},"target":{"name":"VortexControlSvc","kind":"service","z":1},)"
        R"("actionId":"A-SVC-OEM-DISABLE","w":null,"op":"plan"},)"
        R"({"op":"revert","extra":1,"snapshot":{"extra":2,"id":1,"actionId":"A-PROC-PRIORITY","target":{"kind":"powerScheme","q":1},)"
        R"("capturedAtUnix":1,"state":null,"applied":null,"revertOnClose":false,"elevated":true}},)"
        R"({"op":"apply","actionId":"A-X","target":{"kind":"folder","path":"C:\\x"},"params":1}],)"
        R"("dryRun":true,"parentPid":4294967295,"protocol":2})";
    EXPECT_EQ(run(extra), worker_exit::written);
    EXPECT_EQ(messages(), (std::vector<std::string>{
                              "simulado",
                              "ação desconhecida: A-PROC-PRIORITY não é permitida no helper elevado",
                              "ação desconhecida: A-X não é permitida no helper elevado"}));
}

// The request reader on hostile sizes and nesting, on a small thread stack.
TEST_F(Worker, ReaderStaysLinearAndShallow) {
    struct Arg {
        std::string text;
        bool ok = true;
    };
    auto on_small_stack = [](Arg& a) {
        zt::testing::run_on_small_stack([&] { a.ok = parse_elevated_batch(a.text).ok(); }, 128 * 1024);
    };
    Arg deep{request({op_plan_service(kOem)}).replace(
        request({op_plan_service(kOem)}).find(R"("params":{})"), 11,
        "\"params\":" + std::string(200000, '[') + std::string(200000, ']'))};
    on_small_stack(deep);
    EXPECT_FALSE(deep.ok);
    // As many operations as the largest request the worker reads can hold.
    std::string wide = R"({"protocol":2,"parentPid":1,"dryRun":false,"ops":[)" + op_plan_service(kOem);
    while (wide.size() + op_plan_service(kOem).size() + 3 < kMaxRequestBytes) wide += "," + op_plan_service(kOem);
    wide += std::string(kMaxRequestBytes - 2 - wide.size(), ' ') + "]}";
    ASSERT_EQ(wide.size(), kMaxRequestBytes);
    ASSERT_EQ(run(wide), worker_exit::written);
    EXPECT_EQ(messages(), std::vector<std::string>{std::string(kProtocolRefused)});
    // One byte more is not read at all.
    EXPECT_EQ(run(wide + " "), worker_exit::bad_request);
}

TEST_F(Worker, ProtocolAndBatchSize) {
    std::vector<std::string> ops64(64, op_plan_service(kOem)), ops65(65, op_plan_service(kOem));
    for (const auto& text : {request({}, false, 1), request(ops65)}) {
        ASSERT_EQ(run(text), worker_exit::written);
        const auto text_back = *fs::read_file(kResp);
        EXPECT_EQ(text_back, R"({"protocol":2,"results":[{"current":null,"desired":null,"index":0,"message":)"
                             R"("protocolo incompatível ou lote grande demais","ok":false,"snapshot":null,)"
                             R"("wouldChange":null}]})");
    }
    ASSERT_EQ(run(request(ops64)), worker_exit::written);
    const auto r = response();
    ASSERT_EQ(r.results.size(), 64u);
    EXPECT_EQ(r.results[63].index, 63u);
    EXPECT_EQ(service(kOem)["state"], 4);  // plans change nothing
}

TEST_F(Worker, OutcomeOfEachOperation) {
    const std::string oem_target = R"({"kind":"service","name":"VortexControlSvc"})";
    ASSERT_EQ(run(request({op_plan_service(kOem), op_apply_service(kOem), op_plan_service(kOem),
                           op_apply_service(kOem), op_apply_service("A-PROC-PRIORITY"),
                           R"({"op":"apply","actionId":"A-PROC-PRIORITY","target":{"kind":"powerScheme"},"params":{}})",
                           // Within one batch a change recorded here cannot be reverted: its record is still active.
                           op_revert("A-SVC-OEM-DISABLE", oem_target, R"({"delayed":true,"running":true,"startType":2})")})),
              worker_exit::written);
    const auto r = response();
    ASSERT_EQ(r.results.size(), 7u);
    // plan: what would change, nothing changed
    EXPECT_TRUE(r.results[0].ok);
    EXPECT_EQ(r.results[0].message, "simulado");
    EXPECT_EQ(json::dump(*r.results[0].current), R"({"delayed":true,"running":true,"startType":2})");
    EXPECT_EQ(json::dump(*r.results[0].desired), R"({"delayed":true,"running":false,"startType":4})");
    EXPECT_EQ(r.results[0].would_change, true);
    EXPECT_FALSE(r.results[0].snapshot);
    // apply: the change and its record, numbered from 1 in every run
    EXPECT_TRUE(r.results[1].ok);
    EXPECT_EQ(r.results[1].message, "aplicado");
    ASSERT_TRUE(r.results[1].snapshot);
    const Snapshot& s = *r.results[1].snapshot;
    EXPECT_EQ(s.id, 1u);
    EXPECT_EQ(s.action_id, "A-SVC-OEM-DISABLE");
    EXPECT_EQ(s.target, Target(ServiceTarget{kOem}));
    EXPECT_EQ(json::dump(s.state), R"({"delayed":true,"running":true,"startType":2})");
    EXPECT_EQ(json::dump(s.applied), R"({"delayed":true,"running":false,"startType":4})");
    EXPECT_TRUE(s.elevated && s.revert_on_close && !s.is_volatile);
    EXPECT_EQ(s.profile, "meu");
    EXPECT_EQ(s.item_key, "svc|A-SVC-OEM-DISABLE|x");
    // at target now: the plan says so and a second apply takes no record
    EXPECT_EQ(r.results[2].would_change, false);
    EXPECT_TRUE(r.results[2].ok);
    EXPECT_EQ(r.results[3].message, "já estava no estado-alvo");
    EXPECT_TRUE(r.results[3].ok);
    EXPECT_FALSE(r.results[3].snapshot);
    // only the two administrator actions
    EXPECT_EQ(r.results[4].message, "pré-condição: serviço \"A-PROC-PRIORITY\" não existe");
    EXPECT_EQ(r.results[5].message, "ação desconhecida: A-PROC-PRIORITY não é permitida no helper elevado");
    EXPECT_FALSE(r.results[5].ok);
    EXPECT_EQ(r.results[6].message, "snapshot ativo já existe para (ação, alvo)");
    EXPECT_EQ(service(kOem)["startType"], 4);
    const std::string text = *fs::read_file(kResp);
    // revert, in the next batch
    ASSERT_EQ(run(request({op_revert("A-SVC-OEM-DISABLE", oem_target, R"({"delayed":true,"running":true,"startType":2})")})),
              worker_exit::written);
    EXPECT_EQ(messages(), std::vector<std::string>{"revertido"});
    EXPECT_EQ(service(kOem)["startType"], 2);
    EXPECT_EQ(service(kOem)["state"], 4);
    // The response lists every member, sorted, and ends without white space.
    EXPECT_TRUE(text.starts_with(R"({"protocol":2,"results":[{"current":{"delayed":true,"running":true,"startType":2},)"
                                 R"("desired":{"delayed":true,"running":false,"startType":4},"index":0,"message":)"
                                 R"("simulado","ok":true,"snapshot":null,"wouldChange":true},)"))
        << text;
    // The record's tag stands in its sorted place.
    EXPECT_TRUE(zt::testing::contains_hex_between(text, R"("snapshot":{"actionId":"A-SVC-OEM-DISABLE","adminTag":")", 64,
                                                  R"(","applied":{"delayed":true,"running":false,"startType":4},)"
                                                  R"("capturedAtUnix":)"))
        << text;
    EXPECT_TRUE(text.ends_with("}]}"));
}

TEST_F(Worker, ASecondApplyOfTheSameTargetReusesTheFirstRecord) {
    // A change that does not stay: the service starts again after each stop.
    sim::inject_failure("svc.change", 1072, "vortex", 1);  // the first apply fails and is undone
    ASSERT_EQ(run(request({op_apply_service(kOem), op_apply_service(kOem)})), worker_exit::written);
    auto r = response();
    ASSERT_EQ(r.results.size(), 2u);
    EXPECT_EQ(r.results[0].message, "revertido automaticamente: aplicação: ChangeServiceConfigW: erro 1072");
    EXPECT_FALSE(r.results[0].ok);
    EXPECT_FALSE(r.results[0].snapshot);
    // The undo took the record out, so the second apply takes a new one: id 2.
    ASSERT_TRUE(r.results[1].snapshot);
    EXPECT_EQ(r.results[1].snapshot->id, 2u);
    EXPECT_EQ(json::dump(r.results[1].snapshot->state), R"({"delayed":true,"running":true,"startType":2})");

    // Two applies where the first change did not come about as wanted: the record of the first stays.
    ElevatedApplyOp op{"A-SVC-OEM-DISABLE", ServiceTarget{kOem}, json::Json(nullptr), std::nullopt, std::nullopt};
    auto ctx = worker_context_new();
    ASSERT_TRUE(ctx);
    set_service(kOem, {{"state", 4}, {"startType", 3}});
    auto first = run_elevated_op(*ctx, 0, op, false);
    ASSERT_TRUE(first.snapshot);
    set_service(kOem, {{"state", 4}});  // someone started it again
    auto second = run_elevated_op(*ctx, 1, op, false);
    ASSERT_TRUE(second.snapshot);
    EXPECT_EQ(second.snapshot->id, first.snapshot->id);
    EXPECT_EQ(json::dump(second.snapshot->state), R"({"delayed":true,"running":true,"startType":3})");
}

TEST_F(Worker, DryRunRefusesApplyButPlansAndReverts) {
    const std::string target = R"({"kind":"service","name":"VortexControlSvc"})";
    set_service(kOem, {{"state", 1}, {"startType", 4}});
    ASSERT_EQ(run(request({op_apply_service(kOem), op_plan_service(kOem),
                           op_revert("A-SVC-OEM-DISABLE", target, R"({"startType":3})")},
                          true)),
              worker_exit::written);
    auto r = response();
    EXPECT_EQ(r.results[0].message, "dry-run não executa Apply");
    EXPECT_FALSE(r.results[0].ok);
    EXPECT_EQ(r.results[1].message, "simulado");
    EXPECT_EQ(r.results[1].would_change, false);
    EXPECT_EQ(r.results[2].message, "revertido");
    EXPECT_EQ(service(kOem)["startType"], 3);
}

// Forged Memory Management values: only the five names, their types and exact lengths; only the key itself.
TEST_F(Worker, ForgedMemoryManagementRevertsChangeNothing) {
    const std::string six = R"({"ClearPageFileAtShutdown":{"ty":"absent"},"DisablePagingExecutive":{"ty":"absent"},)"
                            R"("FeatureSettingsOverride":{"ty":4,"hex":"03000000"},"FeatureSettingsOverrideMask":)"
                            R"({"ty":4,"hex":"03000000"},"LargeSystemCache":{"ty":"absent"},"PagingFiles":{"ty":"absent"}})";
    const std::string other_key = R"({"kind":"registry","path":"HKLM\\SYSTEM\\CurrentControlSet\\Services\\Vortex"})";
    const std::string other_case =
        R"({"kind":"registry","path":"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\memory management"})";
    const std::string tweak = "A-SEC-TWEAKPACK-REVERT";
    ASSERT_EQ(run(request({op_revert(tweak, kMmTarget, six),
                           op_revert(tweak, kMmTarget, mm_state(R"({"ty":2,"hex":"4100"})")),
                           op_revert(tweak, kMmTarget, mm_state(R"({"ty":4,"hex":"0100000000"})")),
                           op_revert(tweak, kMmTarget, mm_state(R"({"ty":7,"hex":"41000000"})")),
                           op_revert(tweak, other_key, mm_state(R"({"ty":4,"hex":"01000000"})")),
                           op_revert(tweak, other_case, mm_state(R"({"ty":4,"hex":"01000000"})")),
                           op_revert(tweak, R"({"kind":"service","name":"VortexControlSvc"})",
                                     mm_state(R"({"ty":4,"hex":"01000000"})"))})),
              worker_exit::written);
    EXPECT_EQ(messages(), (std::vector<std::string>{
                              "snapshot de Memory Management inválido",
                              "tipo de registro 2 não aceito no rollback",
                              "tamanho incompatível com o tipo",
                              "tipo de registro 7 não aceito no rollback",
                              "alvo de registro inesperado no snapshot",
                              "alvo de registro inesperado no snapshot",
                              "alvo de registro inesperado no snapshot",
                          }));
    EXPECT_FALSE(reg::get_value(reg::Hive::LocalMachine, kMmKey, "FeatureSettingsOverride"));
    EXPECT_EQ(reg::get_value(reg::Hive::LocalMachine, kMmKey, "DisablePagingExecutive").value(), reg::Value::dword(0));
    EXPECT_EQ(service(kOem)["startType"], 2);

    // A well-formed one is written back exactly.
    ASSERT_EQ(run(request({op_revert(tweak, kMmTarget, mm_state(R"({"ty":4,"hex":"01000000"})"))})),
              worker_exit::written);
    EXPECT_EQ(messages(), std::vector<std::string>{"revertido"});
    EXPECT_EQ(reg::get_value(reg::Hive::LocalMachine, kMmKey, "DisablePagingExecutive").value(), reg::Value::dword(1));
    EXPECT_FALSE(reg::get_value(reg::Hive::LocalMachine, kMmKey, "LargeSystemCache"));
}

// Services: only OEM ones that pass the signer check, never a driver, only start types 2 to 4.
TEST_F(Worker, ForgedServiceOperationsChangeNothing) {
    auto target = [](std::string_view name) {
        return R"({"kind":"service","name":")" + std::string(name) + R"("})";
    };
    const std::string svc = "A-SVC-OEM-DISABLE";
    ASSERT_EQ(run(request({op_apply_service("vxio"), op_revert(svc, target("vxio"), R"({"startType":4})"),
                           op_apply_service("wuauserv"), op_revert(svc, target("WinDefend"), R"({"startType":4})"),
                           op_revert(svc, target("Spooler"), R"({"startType":4})"),
                           op_revert(svc, target("edgeupdate"), R"({"startType":4})"),
                           op_apply_service("GameHelperSvc"),
                           op_revert(svc, target(kOem), R"({"startType":0,"running":true})"),
                           op_revert(svc, target(kOem), R"({"startType":1})"),
                           op_revert(svc, target(kOem), R"({"startType":2.0})"),
                           op_revert(svc, R"({"kind":"folder","path":"C:\\"})", R"({"startType":4})")})),
              worker_exit::written);
    EXPECT_EQ(messages(),
              (std::vector<std::string>{
                  "pré-condição: serviço \"vxio\" é um driver — não é alterado",
                  "pré-condição: serviço \"vxio\" é um driver — não é alterado",
                  "proibido pela Lista Negra (L-13)",
                  "proibido pela Lista Negra (L-13)",
                  "pré-condição: binário em %SystemRoot%: serviço do Windows (L-13)",
                  "pré-condição: assinado pela Microsoft (Microsoft Corporation) — L-13",
                  "pré-condição: binário sem assinatura embutida válida — não é classificado como OEM",
                  "rollback: startType inválido no snapshot",
                  "rollback: startType inválido no snapshot",
                  "rollback: startType inválido no snapshot",
                  "pré-condição: alvo não é serviço",
              }));
    const Json services = sim::read_state()["services"];
    EXPECT_EQ(services["vxio"]["startType"], 1);
    EXPECT_EQ(services["GameHelperSvc"]["startType"], 2);
    EXPECT_EQ(services[kOem]["startType"], 2);
    EXPECT_EQ(services["Spooler"]["startType"], 2);

    // A signed image swapped for another file is no longer trusted, for applying or reverting.
    ASSERT_TRUE(fs::write_file("C:\\Program Files\\Vortex\\Control Center\\VortexControlSvc.exe", "MZ outro"));
    ASSERT_EQ(run(request({op_apply_service(kOem), op_revert(svc, target(kOem), R"({"startType":3})")})),
              worker_exit::written);
    EXPECT_EQ(messages(), (std::vector<std::string>(
                              2, "pré-condição: binário sem assinatura embutida válida — não é classificado como OEM")));
    EXPECT_EQ(service(kOem)["startType"], 2);
}

// The request must be a plain file directly in the folder, read through no link of any kind.
TEST_F(Worker, RequestsReachedThroughLinksAreRefused) {
    const std::string elev_host = machine.host(kElev);
    const std::string outside = machine.host("C:\\Users\\Gamer\\Desktop");
    std::ofstream(outside + "/pedido.json") << request({op_apply_service(kOem)});
    // The request file a link to a file elsewhere.
    stdfs::create_symlink(outside + "/pedido.json", elev_host + "/req-10-20.json");
    EXPECT_EQ(elevated_batch_main({kReq, kResp}), worker_exit::bad_request);
    stdfs::remove(elev_host + "/req-10-20.json");
    // A second name of a file elsewhere.
    stdfs::create_hard_link(outside + "/pedido.json", elev_host + "/req-10-20.json");
    EXPECT_EQ(elevated_batch_main({kReq, kResp}), worker_exit::bad_request);
    stdfs::remove(elev_host + "/req-10-20.json");
    // The elev folder a link to a folder elsewhere.
    stdfs::remove(elev_host);
    std::ofstream(outside + "/req-10-20.json") << request({op_apply_service(kOem)});
    stdfs::create_directory_symlink(outside, elev_host);
    EXPECT_EQ(elevated_batch_main({kReq, kResp}), worker_exit::bad_request);
    stdfs::remove(elev_host);
    // A folder higher up a link.
    const std::string local = machine.host(kLocal);
    stdfs::rename(local, local + "-real");
    stdfs::create_directory_symlink(local + "-real", local);
    EXPECT_EQ(elevated_batch_main({kReq, kResp}), worker_exit::bad_request);
    EXPECT_EQ(service(kOem)["startType"], 2);
    EXPECT_FALSE(fs::exists(kResp));
}

// The response is made new beside the target and moved over it: never written through a link.
TEST_F(Worker, ResponseNeverWrittenThroughWhatIsPlanted) {
    const std::string elev_host = machine.host(kElev);
    const std::string victim = machine.host("C:\\Users\\Gamer\\Desktop") + "/importante.txt";
    std::ofstream(victim) << "intacto";
    stdfs::create_symlink(victim, elev_host + "/resp-10-20.tmp");
    stdfs::create_symlink(victim, elev_host + "/resp-10-20.json");
    ASSERT_EQ(run(request({op_plan_service(kOem)})), worker_exit::written);
    std::ifstream in(victim);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "intacto");
    EXPECT_FALSE(stdfs::is_symlink(elev_host + "/resp-10-20.json"));
    EXPECT_EQ(messages(), std::vector<std::string>{"simulado"});
    EXPECT_FALSE(fs::exists(std::string(kElev) + "\\resp-10-20.tmp"));
}

TEST_F(Worker, NeverMovesTheDataFolder) {
    // Only the folder of the older name exists: the worker must not move it into place.
    ASSERT_TRUE(fs::remove_tree(kLocal + "\\Zantor"));
    ASSERT_TRUE(fs::create_dirs(kLocal + "\\Pravik\\elev"));
    EXPECT_EQ(elevated_batch_main({kReq, kResp}), worker_exit::bad_request);
    EXPECT_TRUE(fs::exists(kLocal + "\\Pravik\\elev"));
    EXPECT_FALSE(fs::exists(kLocal + "\\Zantor"));
}

// A change whose undo record cannot be written is put back before the worker ends.
TEST_F(Worker, AResponseThatCannotBeWrittenUndoesItsChange) {
    sim::inject_failure("fs.rename", 5, "resp-10-20.tmp");
    EXPECT_EQ(run(request({op_apply_service(kOem), op_apply_service("VortexUpdateSvc")})), worker_exit::not_written);
    EXPECT_EQ(service(kOem)["startType"], 2);
    EXPECT_EQ(service(kOem)["state"], 4);
    EXPECT_EQ(service(kOem)["delayed"], true);
    EXPECT_EQ(service("VortexUpdateSvc")["startType"], 3);  // never ran
    EXPECT_FALSE(fs::exists(kResp));

    // An earlier response stays as it was when the next one cannot be moved into place.
    sim::clear_failures();
    ASSERT_EQ(run(request({op_plan_service(kOem)})), worker_exit::written);
    const std::string before = *fs::read_file(kResp);
    sim::inject_failure("fs.rename", 5, "resp-10-20.tmp");
    EXPECT_FALSE(write_elevated_response(kResp, {ElevatedOpResult{0, true, "outro", {}, {}, {}, {}}}));
    EXPECT_EQ(*fs::read_file(kResp), before);
}

// A failed automatic undo keeps the record in the result, for the engine to revert later.
TEST_F(Worker, AFailedAutomaticUndoSendsItsRecordBack) {
    ASSERT_TRUE(reg::set_value(reg::Hive::LocalMachine, kMmKey, "DisablePagingExecutive", reg::Value::dword(1)));
    sim::inject_failure("reg.set", 5, "DisablePagingExecutive");
    const std::string apply_mm =
        R"({"op":"apply","actionId":"A-SEC-TWEAKPACK-REVERT","target":)" + kMmTarget +
        R"(,"params":null,"profile":null,"itemKey":"finding:R-SEC-TWEAKPACK"})";
    ASSERT_EQ(run(request({apply_mm})), worker_exit::written);
    auto r = response();
    ASSERT_EQ(r.results.size(), 1u);
    EXPECT_FALSE(r.results[0].ok);
    EXPECT_EQ(r.results[0].message,
              "rollback: rollback: RegSetValueEx(DisablePagingExecutive): erro 5");
    ASSERT_TRUE(r.results[0].snapshot);
    EXPECT_EQ(r.results[0].snapshot->action_id, "A-SEC-TWEAKPACK-REVERT");
    EXPECT_EQ(r.results[0].snapshot->item_key, "finding:R-SEC-TWEAKPACK");
    EXPECT_EQ(json::dump((*r.results[0].snapshot->state)["DisablePagingExecutive"]), R"({"hex":"01000000","num":1,"ty":4})");

}

// The apply sequence itself, over an action whose every phase can be told to fail.
TEST_F(Worker, ApplySequenceWithAScriptedAction) {
    auto world = std::make_shared<testing::ScriptWorld>();
    auto context = [&](std::optional<uint64_t> cooldown) {
        WorkerContext ctx;
        ctx.actions.push_back(
            std::make_unique<testing::ScriptedAction>(testing::scripted_meta("A-SVC-OEM-DISABLE", cooldown, 2), world));
        return ctx;
    };
    const ElevatedApplyOp op{"A-SVC-OEM-DISABLE", ServiceTarget{"x"}, Json{{"value", 5}}, "p", "k"};

    // verify fails, the undo works: no record, the old value back.
    WorkerContext ctx = context(std::nullopt);
    world->fail = {"verify"};
    auto r = run_elevated_op(ctx, 0, op, false);
    EXPECT_EQ(r.message, "revertido automaticamente: verificação: valor não conferiu");
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.snapshot);
    EXPECT_EQ(world->values["svc:x"], Json(0));
    // verify fails and so does the undo: the record comes back with the failure.
    world->fail = {"verify", "revert"};
    r = run_elevated_op(ctx, 1, op, false);
    EXPECT_EQ(r.message, "rollback: rollback: restauração recusada");
    ASSERT_TRUE(r.snapshot);
    EXPECT_EQ(r.snapshot->state, Json(0));
    EXPECT_EQ(r.snapshot->id, 2u);  // the first record of the run, 1, was taken out by its undo
    // A failing validate, capture or desired ends the operation before any record.
    for (const char* phase : {"validate", "capture", "desired"}) {
        world->fail = {phase};
        WorkerContext fresh = context(std::nullopt);
        EXPECT_FALSE(run_elevated_op(fresh, 0, op, false).ok) << phase;
        EXPECT_EQ(world->calls.back().substr(0, world->calls.back().find(' ')), phase);
    }

    // With a cooldown: applied even at target, then refused for the rest of it.
    clk::FakeClock clock;
    clk::ScopedClock use(clock);
    world->fail.clear();
    world->values["svc:x"] = 5;
    WorkerContext cooling = context(60);
    r = run_elevated_op(cooling, 0, op, false);
    EXPECT_EQ(r.message, "aplicado");
    clock.advance(std::chrono::seconds(21));
    r = run_elevated_op(cooling, 1, op, false);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.message, "em cooldown (39 s)");
    // A plan with a cooldown would always change.
    r = run_elevated_op(cooling, 2, ElevatedPlanOp{"A-SVC-OEM-DISABLE", ServiceTarget{"x"}, Json{{"value", 5}}}, false);
    EXPECT_EQ(r.would_change, true);
}

TEST_F(Worker, AStopThatTakesTooLongIsUndone) {
    set_service(kOem, {{"stopHangs", true}});
    clk::FakeClock clock;
    clk::ScopedClock use(clock);
    auto ctx = worker_context_new();
    ASSERT_TRUE(ctx);
    ElevatedApplyOp op{"A-SVC-OEM-DISABLE", ServiceTarget{kOem}, json::Json(nullptr), std::nullopt, std::nullopt};
    auto r = run_elevated_op(*ctx, 3, op, false);
    EXPECT_EQ(r.index, 3u);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "revertido automaticamente: aplicação: serviço não parou em 20 s");
    EXPECT_FALSE(r.snapshot);
    EXPECT_EQ(service(kOem)["startType"], 2);
    EXPECT_EQ(service(kOem)["delayed"], true);
}

// Only a record this machine's worker made is written back: the store it comes from lies in a
// folder the user can write.
TEST_F(Worker, OnlyRecordsItMadeItselfAreWrittenBack) {
    const std::string tweak = "A-SEC-TWEAKPACK-REVERT";
    const std::string mitigations_off =
        R"({"ClearPageFileAtShutdown":{"ty":"absent"},"DisablePagingExecutive":{"ty":4,"hex":"00000000"},)"
        R"("FeatureSettingsOverride":{"ty":4,"hex":"03000000"},"FeatureSettingsOverrideMask":{"ty":4,"hex":"03000000"},)"
        R"("LargeSystemCache":{"ty":"absent"}})";
    const std::string plain = snapshot_text(tweak, kMmTarget, mitigations_off);
    sha256::Key other{};
    other.fill(7);
    // A valid tag moved onto another state.
    std::string moved = signed_snapshot(snapshot_text(tweak, kMmTarget, mm_state(R"({"ty":4,"hex":"01000000"})")));
    const std::string tag = moved.substr(moved.find(R"("adminTag":)"));
    moved = plain.substr(0, plain.size() - 1) + "," + tag;
    const std::string wrong_form = swapped(signed_snapshot(plain), R"("adminTag":")", R"("adminTag":"X)");
    ASSERT_EQ(run(request({R"({"op":"revert","snapshot":)" + plain + "}",
                           R"({"op":"revert","snapshot":)" + signed_snapshot(plain, other) + "}",
                           R"({"op":"revert","snapshot":)" + moved + "}",
                           R"({"op":"revert","snapshot":)" + wrong_form + "}"})),
              worker_exit::written);
    EXPECT_EQ(messages(), std::vector<std::string>(4, std::string(kForeignRecord)));
    EXPECT_FALSE(reg::get_value(reg::Hive::LocalMachine, kMmKey, "FeatureSettingsOverride"));
    EXPECT_FALSE(reg::get_value(reg::Hive::LocalMachine, kMmKey, "FeatureSettingsOverrideMask"));

    // A record it made itself comes back tagged, and its undo is written back.
    ASSERT_TRUE(reg::set_value(reg::Hive::LocalMachine, kMmKey, "DisablePagingExecutive", reg::Value::dword(1)));
    const std::string apply_mm = R"({"op":"apply","actionId":"A-SEC-TWEAKPACK-REVERT","target":)" + kMmTarget +
                                 R"(,"params":null,"profile":null,"itemKey":"finding:R-SEC-TWEAKPACK"})";
    ASSERT_EQ(run(request({apply_mm})), worker_exit::written);
    const std::string text = *fs::read_file(kResp);
    EXPECT_TRUE(zt::testing::contains_hex_between(text, R"("snapshot":{"actionId":"A-SEC-TWEAKPACK-REVERT","adminTag":")", 64,
                                                  R"(",)"))
        << text;
    auto made = response().results.at(0).snapshot;
    ASSERT_TRUE(made && made->admin_tag);
    EXPECT_EQ(reg::get_value(reg::Hive::LocalMachine, kMmKey, "DisablePagingExecutive").value(), reg::Value::dword(0));
    made->id = 42;  // the engine numbers it anew: the id is not part of the tag
    ASSERT_EQ(run(request({R"({"op":"revert","snapshot":)" + snapshot_to_text(*made) + "}"})), worker_exit::written);
    EXPECT_EQ(messages(), std::vector<std::string>{"revertido"});
    EXPECT_EQ(reg::get_value(reg::Hive::LocalMachine, kMmKey, "DisablePagingExecutive").value(), reg::Value::dword(1));

    // The key lives with the machine's administrator-only secrets; without it nothing runs.
    EXPECT_TRUE(sim::read_state()["adminSecrets"].contains(std::string(kRecordKeyName)));
    sim::inject_failure("secret.admin", 5, "", 1);
    ASSERT_EQ(run(request({apply_mm})), worker_exit::written);
    EXPECT_EQ(messages(), std::vector<std::string>{"chave dos registros de administrador: " + os_error(5).text()});
}

// The record of a change leaves the worker before the change is made; when it cannot, nothing changes.
TEST_F(Worker, TheRecordLeavesBeforeTheChange) {
    auto ctx = worker_context_new();
    ASSERT_TRUE(ctx);
    const ElevatedApplyOp op{"A-SVC-OEM-DISABLE", ServiceTarget{kOem}, json::Json(nullptr), "meu", "k"};
    std::optional<ElevatedOpResult> pending;
    Json service_then;
    auto r = run_elevated_op(*ctx, 4, op, false, [&](const ElevatedOpResult& p) {
        pending = p;
        service_then = service(kOem);
        return true;
    });
    EXPECT_EQ(r.message, "aplicado");
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->index, 4u);
    EXPECT_FALSE(pending->ok);
    EXPECT_EQ(pending->message, kUnconfirmed);
    ASSERT_TRUE(pending->snapshot && r.snapshot);
    EXPECT_EQ(*pending->snapshot, *r.snapshot);
    EXPECT_EQ(service_then["startType"], 2);
    EXPECT_EQ(service_then["state"], 4);

    set_service(kOem, {{"startType", 2}, {"state", 4}});
    auto fresh = worker_context_new();
    ASSERT_TRUE(fresh);
    r = run_elevated_op(*fresh, 0, op, false, [](const ElevatedOpResult&) { return false; });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "snapshot: " + std::string(kRecordNotKept));
    EXPECT_FALSE(r.snapshot);
    EXPECT_EQ(service(kOem)["state"], 4);
    EXPECT_EQ(service(kOem)["startType"], 2);
    // In a batch: the first write (the pending record) fails, so that operation changes nothing.
    sim::inject_failure("fs.create", 112, "resp-10-20.tmp", 1);
    ASSERT_EQ(run(request({op_apply_service(kOem)})), worker_exit::written);
    EXPECT_EQ(messages(), std::vector<std::string>{"snapshot: " + std::string(kRecordNotKept)});
    EXPECT_EQ(service(kOem)["state"], 4);
}

// A request that is a pipe: refused at once (the worker runs on another thread here; one that
// waits for a writer is let go after the limit, so the test itself never hangs).
TEST_F(Worker, ARequestThatIsAPipeIsRefusedWithoutWaiting) {
    const std::string fifo = machine.host(kReq);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    auto worker = std::async(std::launch::async, [] { return elevated_batch_main({kReq, kResp}); });
    if (worker.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the worker waits for a writer of the pipe";
        const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (w >= 0) ::close(w);
    }
    EXPECT_EQ(worker.get(), worker_exit::bad_request);
    EXPECT_FALSE(fs::exists(kResp));
}

// The copy may run as another account (an administrator approved the prompt): the data folder is
// the one the request lies in, not its own; both files must lie in the same one.
TEST_F(Worker, TheDataFolderIsTheRequestersWhateverTheAccount) {
    sim::with_state([](Json& s, bool& changed) {
        s["env"]["LOCALAPPDATA"] = "C:\\Users\\Admin\\AppData\\Local";
        changed = true;
    });
    ASSERT_EQ(run(request({op_apply_service(kOem)})), worker_exit::written);
    EXPECT_EQ(messages(), std::vector<std::string>{"aplicado"});
    EXPECT_EQ(service(kOem)["startType"], 4);
    ASSERT_TRUE(fs::create_dirs("C:\\Users\\Admin\\AppData\\Local\\Zantor\\elev"));
    EXPECT_EQ(elevated_batch_main({kReq, "C:\\Users\\Admin\\AppData\\Local\\Zantor\\elev\\resp-10-20.json"}),
              worker_exit::bad_paths);
    EXPECT_EQ(elevated_batch_main({"\\\\servidor\\share\\Zantor\\elev\\req-1.json",
                                   "\\\\servidor\\share\\Zantor\\elev\\resp-1.json"}),
              worker_exit::bad_paths);
}

// While it runs, the worker holds its request: the next start of the program leaves a live
// worker's files alone.
TEST_F(Worker, HoldsItsRequestWhileItRuns) {
    bool held_during = false;
    set_service(kOem, Json{{"stopHangs", true}});
    const std::string text = request({op_apply_service(kOem)});
    ASSERT_TRUE(fs::write_file(kReq, text));
    auto worker = std::async(std::launch::async, [] { return elevated_batch_main({kReq, kResp}); });
    // Looked at without writing until the worker holds it (a write before that would rewrite the
    // request under the worker's read); then writing the same bytes again is refused.
    while (!sim::is_held(machine.host(kReq)) &&
           worker.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    }
    const auto written = fs::write_file(kReq, text);
    held_during = !written && written.error().code == win_error::sharing_violation;
    set_service(kOem, Json{{"stopHangs", false}});
    EXPECT_TRUE(held_during);
    EXPECT_EQ(worker.get(), worker_exit::written);
    EXPECT_TRUE(fs::remove_file(kReq));
}

}  // namespace
}  // namespace zt::opt
