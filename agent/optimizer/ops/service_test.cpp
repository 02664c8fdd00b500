// The OEM service action and the signer check on the fixture machine's services: a maker's
// service (VortexControlSvc, signed by its vendor), a driver of the same vendor, an unsigned one,
// one signed by Microsoft and Windows' own.
#include "agent/optimizer/ops/service.h"

#include <gtest/gtest.h>

#include "agent/optimizer/elevated/signer.h"
#include "common/json.h"
#include "common/sha256.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/simulated/machine.h"
#include "agent/optimizer/ops/service_test_util.h"
#include "tests/support/temp_machine.h"

namespace zt::opt {
namespace {

using namespace std::chrono_literals;

constexpr const char* kOem = "VortexControlSvc";

class OemService : public ::testing::Test {
protected:
    void admin(bool on) { testing::set_admin(on); }
    void set_service(const std::string& name, const Json& fields) { testing::set_service(name, fields); }
    Json service(const std::string& name) { return testing::service_record(name); }
    static Target svc(std::string name) { return ServiceTarget{std::move(name)}; }
    template <class R>
    static std::string text(const R& r) {
        return r ? std::string("(sucesso)") : to_text(r.error());
    }

    zt::testing::TempMachine machine;
    OemServiceAction action;
};

TEST_F(OemService, SignerCheckTellsAMakersServiceFromWindowsOnes) {
    struct Case {
        const char* name;
        const char* answer;  // signer, or the error text
    } cases[] = {
        {kOem, "Vortex Technologies Inc."},
        {"vortexupdatesvc", "Vortex Technologies Inc."},
        {"WuAuServ", "proibido pela Lista Negra (L-13)"},
        {"Spooler", "pré-condição: binário em %SystemRoot%: serviço do Windows (L-13)"},
        {"GameHelperSvc", "pré-condição: binário sem assinatura embutida válida — não é classificado como OEM"},
        {"edgeupdate", "pré-condição: assinado pela Microsoft (Microsoft Corporation) — L-13"},
        {"Nenhum", "pré-condição: serviço \"Nenhum\" não existe"},
    };
    for (const auto& c : cases) {
        auto r = signer_check(c.name);
        EXPECT_EQ(r ? *r : to_text(r.error()), c.answer) << c.name;
    }
    // The protected list answers before the manager is asked anything.
    sim::inject_failure("svc.connect", 5);
    EXPECT_EQ(text(signer_check("SysMain")), "proibido pela Lista Negra (L-13)");
    EXPECT_EQ(text(signer_check(kOem)), "pré-condição: OpenSCManager: erro 5");
    sim::clear_failures();
    sim::inject_failure("svc.open", 1450, "vortex", 1);
    EXPECT_EQ(text(signer_check(kOem)), "pré-condição: OpenService(VortexControlSvc): erro 1450");
    sim::inject_failure("svc.config_size", 1, "vortex", 1);
    EXPECT_EQ(text(signer_check(kOem)), "captura: QueryServiceConfigW sem tamanho");
    sim::inject_failure("svc.config", 122, "vortex", 1);
    EXPECT_EQ(text(signer_check(kOem)), "captura: QueryServiceConfigW: erro 122");
}

TEST_F(OemService, SignaturesAreReadFromTheImageItself) {
    // Microsoft's signer in any case, or "Microsoft Windows" anywhere, is refused; the image put in
    // place of the signed one is not signed.
    const std::string image = "C:\\Program Files\\Vortex\\Control Center\\VortexControlSvc.exe";
    sim::with_state([&](Json& s, bool& changed) {
        s["signatures"][image] = "MICROSOFT Corp";
        changed = true;
    });
    EXPECT_EQ(text(signer_check(kOem)), "pré-condição: assinado pela Microsoft (MICROSOFT Corp) — L-13");
    sim::with_state([&](Json& s, bool& changed) {
        s["signatures"][image] = "Contoso for Microsoft Windows";
        changed = true;
    });
    EXPECT_EQ(text(signer_check(kOem)), "pré-condição: assinado pela Microsoft (Contoso for Microsoft Windows) — L-13");
    sim::with_state([&](Json& s, bool& changed) {
        s["signatures"][image] = {{"signer", "Vortex Technologies Inc."}, {"sha256", sha256::hex_of("MZ original")}};
        changed = true;
    });
    ASSERT_TRUE(fs::write_file(image, "MZ trocado"));
    EXPECT_EQ(text(signer_check(kOem)),
              "pré-condição: binário sem assinatura embutida válida — não é classificado como OEM");
    ASSERT_TRUE(fs::remove_file(image));
    EXPECT_EQ(text(signer_check(kOem)),
              "pré-condição: binário sem assinatura embutida válida — não é classificado como OEM");
}

TEST_F(OemService, ProgramPathOfTheCommandLine) {
    struct Case {
        const char* line;
        const char* path;
    } cases[] = {
        {"  \"C:\\Program Files\\Vortex\\svc.exe\" -k x  ", "C:\\Program Files\\Vortex\\svc.exe"},
        {"\"C:\\Sem fim\\svc.exe -k", "C:\\Sem fim\\svc.exe -k"},
        {"C:\\Program Files\\Vortex Tools\\Svc.EXE -service --fast", "C:\\Program Files\\Vortex Tools\\Svc.EXE"},
        {"C:\\drivers\\vx.sys extra", "C:\\drivers\\vx.sys"},
        {"%ProgramFiles%\\Vortex\\svc.exe", "C:\\Program Files\\Vortex\\svc.exe"},
        {"%NAO_DEFINIDA%\\svc.exe", "%NAO_DEFINIDA%\\svc.exe"},
        {"C:\\50%\\svc.exe", "C:\\50%\\svc.exe"},
        {"\\??\\C:\\Vortex\\vxio.sys -x", "C:\\Vortex\\vxio.sys"},
        {"\\SystemRoot\\System32\\drivers\\x.sys", "C:\\Windows\\System32\\drivers\\x.sys"},
        {"\\SYSTEMROOT\\x.sys", "C:\\Windows\\x.sys"},
    };
    for (const auto& c : cases) EXPECT_EQ(service_program_path(c.line), c.path) << c.line;
    // A plain prefix: a folder whose name merely begins with the Windows folder's is refused too.
    set_service("GameHelperSvc", {{"binaryPath", "C:\\Windows2\\helper.exe"}});
    EXPECT_EQ(text(signer_check("GameHelperSvc")), "pré-condição: binário em %SystemRoot%: serviço do Windows (L-13)");
    set_service("GameHelperSvc", {{"binaryPath", "\\systemroot\\helper.exe"}});
    EXPECT_EQ(text(signer_check("GameHelperSvc")), "pré-condição: binário em %SystemRoot%: serviço do Windows (L-13)");
}

TEST_F(OemService, NeverADriverNorAStartTypeThatCouldNotComeBack) {
    EXPECT_EQ(text(action.validate(svc("vxio"), nullptr)), "pré-condição: serviço \"vxio\" é um driver — não é alterado");
    set_service(kOem, {{"type", 2}});
    EXPECT_EQ(text(action.validate(svc(kOem), nullptr)),
              "pré-condição: serviço \"VortexControlSvc\" é um driver — não é alterado");
    set_service(kOem, {{"type", 16}, {"startType", 1}});
    EXPECT_EQ(text(action.validate(svc(kOem), nullptr)),
              "pré-condição: serviço \"VortexControlSvc\" tem tipo de início 1, que não poderia ser restaurado");
    set_service(kOem, {{"startType", 4}});
    EXPECT_TRUE(action.validate(svc(kOem), nullptr));
}

TEST_F(OemService, StopsDisablesAndPutsEverythingBack) {
    admin(true);
    const Target t = svc(kOem);
    ASSERT_TRUE(action.validate(t, Json::object()));
    auto current = action.capture(t);
    ASSERT_TRUE(current) << text(current);
    EXPECT_EQ(json::dump(*current), R"({"delayed":true,"running":true,"startType":2})");
    auto want = action.desired(t, nullptr, *current);
    EXPECT_EQ(json::dump(*want), R"({"delayed":true,"running":false,"startType":4})");
    EXPECT_FALSE(action.matches(*current, *want));
    ASSERT_TRUE(action.apply(t, *want));
    ASSERT_TRUE(action.verify(t, *want));
    EXPECT_EQ(service(kOem)["state"], 1);
    EXPECT_EQ(service(kOem)["startType"], 4);
    EXPECT_TRUE(action.matches(*action.capture(t), *want));

    ASSERT_TRUE(action.revert(t, *current));
    EXPECT_EQ(service(kOem)["startType"], 2);
    EXPECT_EQ(service(kOem)["delayed"], true);
    EXPECT_EQ(service(kOem)["state"], 4);
    EXPECT_TRUE(json::strict_equal(*action.capture(t), *current));
}

TEST_F(OemService, AlreadyStoppedAndDisabledMatches) {
    set_service(kOem, {{"state", 1}, {"startType", 4}});
    auto current = action.capture(svc(kOem));
    ASSERT_TRUE(current);
    EXPECT_TRUE(action.matches(*current, *action.desired(svc(kOem), nullptr, *current)));
    // Only startType and running count; either missing on both sides still agrees.
    EXPECT_TRUE(action.matches(Json{{"running", false}, {"delayed", true}}, Json{{"running", false}}));
    EXPECT_FALSE(action.matches(Json{{"running", false}}, Json{{"running", false}, {"startType", 4}}));
    EXPECT_FALSE(action.matches(Json{{"running", false}, {"startType", 4}}, Json{{"running", false}, {"startType", 4.0}}));
}

TEST_F(OemService, AStopRefusedAsNotActiveStillDisables) {
    admin(true);
    // Stopping on its own: the stop request comes too late and is answered "not active".
    set_service(kOem, {{"state", 3}});
    sim::inject_failure("svc.stop", 1062, "vortex", 1);
    ASSERT_TRUE(action.apply(svc(kOem), nullptr));
    EXPECT_EQ(service(kOem)["state"], 1);
    EXPECT_EQ(service(kOem)["startType"], 4);
    // Any other refusal ends the apply with nothing changed.
    set_service(kOem, {{"state", 4}, {"startType", 2}});
    sim::inject_failure("svc.stop", 1051, "vortex", 1);
    EXPECT_EQ(text(action.apply(svc(kOem), nullptr)), "aplicação: ControlService(STOP): erro 1051");
    EXPECT_EQ(service(kOem)["startType"], 2);
    sim::inject_failure("svc.change", 5, "vortex", 1);
    EXPECT_EQ(text(action.apply(svc(kOem), nullptr)), "aplicação: ChangeServiceConfigW: erro 5");
    sim::inject_failure("svc.status", 6, "vortex", 1);
    EXPECT_EQ(text(action.apply(svc(kOem), nullptr)), "captura: QueryServiceStatus: erro 6");
}

TEST_F(OemService, AStopThatNeverEndsGivesUpAfter20SecondsAndChangesNothing) {
    admin(true);
    set_service(kOem, {{"stopHangs", true}});
    clk::FakeClock clock;
    clk::ScopedClock use(clock);
    const auto before = clk::mono();
    EXPECT_EQ(text(action.apply(svc(kOem), nullptr)), "aplicação: serviço não parou em 20 s");
    EXPECT_EQ(clk::mono() - before, std::chrono::steady_clock::duration(20s));
    EXPECT_EQ(service(kOem)["startType"], 2);
    EXPECT_EQ(service(kOem)["state"], 3);
}

TEST_F(OemService, DelayedStartComesBackOnlyWithAutomaticStart) {
    admin(true);
    set_service(kOem, {{"state", 1}, {"startType", 4}, {"delayed", false}});
    ASSERT_TRUE(action.revert(svc(kOem), Json{{"startType", 2}, {"delayed", true}, {"running", false}}));
    EXPECT_EQ(service(kOem)["delayed"], true);
    EXPECT_EQ(service(kOem)["state"], 1);  // not running before: left as it is
    ASSERT_TRUE(action.revert(svc(kOem), Json{{"startType", 3}, {"delayed", false}, {"running", false}}));
    EXPECT_EQ(service(kOem)["startType"], 3);
    EXPECT_EQ(service(kOem)["delayed"], true);
    // A delayed flag that cannot be written does not fail the undo.
    sim::inject_failure("svc.set_delayed", 87, "vortex", 1);
    EXPECT_TRUE(action.revert(svc(kOem), Json{{"startType", 2}, {"delayed", false}}));
}

TEST_F(OemService, AStartThatNeverEndsStillCountsAsReverted) {
    admin(true);
    set_service(kOem, {{"state", 1}, {"startType", 4}, {"startHangs", true}});
    clk::FakeClock clock;
    clk::ScopedClock use(clock);
    const auto before = clk::mono();
    EXPECT_TRUE(action.revert(svc(kOem), Json{{"startType", 2}, {"delayed", true}, {"running", true}}));
    EXPECT_EQ(clk::mono() - before, std::chrono::steady_clock::duration(20s));
    EXPECT_EQ(service(kOem)["state"], 2);
    sim::inject_failure("svc.start", 1058, "vortex", 1);
    set_service(kOem, {{"state", 1}, {"startHangs", false}});
    EXPECT_EQ(text(action.revert(svc(kOem), Json{{"startType", 2}, {"running", true}})),
              "rollback: StartServiceW: erro 1058");
}

TEST_F(OemService, ADisabledServiceThatWasRunningComesBackRunningAndDisabled) {
    admin(true);
    // Disabled, yet running (started before it was disabled): the profile stops it.
    set_service(kOem, {{"state", 4}, {"startType", 4}});
    const Target t = svc(kOem);
    auto current = action.capture(t);
    ASSERT_TRUE(current);
    EXPECT_EQ(json::dump(*current), R"({"delayed":true,"running":true,"startType":4})");
    auto want = action.desired(t, nullptr, *current);
    ASSERT_FALSE(action.matches(*current, *want));
    ASSERT_TRUE(action.apply(t, *want));
    EXPECT_EQ(service(kOem)["state"], 1);
    // The undo works, every time, and leaves exactly what was there.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(action.revert(t, *current)) << text(action.revert(t, *current));
        EXPECT_EQ(service(kOem)["state"], 4);
        EXPECT_EQ(service(kOem)["startType"], 4);
        EXPECT_TRUE(json::strict_equal(*action.capture(t), *current));
    }
    // A start refused all the same leaves the service disabled, and says why.
    ASSERT_TRUE(action.apply(t, *want));
    sim::inject_failure("svc.start", 1053, "vortex", 1);
    EXPECT_EQ(text(action.revert(t, *current)), "rollback: StartServiceW: erro 1053");
    EXPECT_EQ(service(kOem)["startType"], 4);
}

TEST_F(OemService, SavedStateIsCheckedBeforeTheServiceIsOpened) {
    admin(true);
    sim::inject_failure("svc.connect", 5);
    for (const char* start : {"0", "1", "5", "-3", "3.0", "\"3\"", "null"}) {
        const Json state = Json{{"startType", json::parse_strict(start).value()}, {"running", true}};
        EXPECT_EQ(text(action.revert(svc(kOem), state)), "rollback: startType inválido no snapshot") << start;
    }
    EXPECT_EQ(text(action.revert(svc(kOem), Json{{"running", true}})), "rollback: startType inválido no snapshot");
    sim::clear_failures();
    admin(false);
    EXPECT_EQ(text(action.revert(svc(kOem), Json{{"startType", 2}})), "rollback: requer administrador");
}

TEST_F(OemService, EveryOperationThatLooksAtTheTargetWantsAService) {
    const Target folder = FolderTarget{"C:\\Temp"};
    const std::string want = "pré-condição: alvo não é serviço";
    EXPECT_EQ(text(action.validate(folder, nullptr)), want);
    EXPECT_EQ(text(action.capture(folder)), want);
    EXPECT_EQ(text(action.apply(folder, nullptr)), want);
    EXPECT_EQ(text(action.verify(folder, Json::object())), want);
    EXPECT_EQ(text(action.revert(folder, Json{{"startType", 3}})), want);
    // desired and matches never look at it.
    EXPECT_TRUE(action.desired(folder, nullptr, Json{{"delayed", true}}));
    EXPECT_TRUE(action.target_alive(folder));
    EXPECT_EQ(action.spec().id, "A-SVC-OEM-DISABLE");
}

}  // namespace
}  // namespace zt::opt
