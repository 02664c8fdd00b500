// obs_status, obs_save and obs_forget through the program's dispatcher on a simulated machine,
// and with the OBS link running against the obs-websocket stand-in.
#include <gtest/gtest.h>

#include <thread>

#include "agent/obs/obs_settings.h"
#include "agent/obs/obs_thread.h"
#include "app/testing/app_test_util.h"
#include "platform/simulated/machine.h"
#include "tests/support/obs_standin.h"
#include "tests/support/temp_machine.h"

namespace zt::app {
namespace {

using json::Json;
using testing::call;
using testing::make_app;

// Each test gets its own simulated machine and app, so a credential one step stores is what the
// next step reads. After a command the tests compare its answer, the stored credential read
// directly through obs_password_read, and the link's settings_changed flag, which tells whether
// the link would have been told of the change. The last test starts the link's thread itself; the
// tests before it read the flag in the thread's place.
class ObsCmdsTest : public ::testing::Test {
protected:
    // Refers to the link held by the app's state, so the reference is good only while app_ lives.
    obs::ObsLink& link() { return *app_->try_state<AppState>()->obs; }
    // EXPECT and not ASSERT, since a googletest ASSERT cannot be used in a function that returns a
    // value.
    Json ok(const std::string& name, Json args = Json::object()) {
        const host::Answer a = call(*app_, name, std::move(args));
        EXPECT_TRUE(a.ok) << name << ": " << a.body;
        return Json::parse(a.body);
    }
    // The body comes back unparsed: a refusal is a bare sentence, not JSON.
    std::string refused(const std::string& name, Json args = Json::object()) {
        const host::Answer a = call(*app_, name, std::move(args));
        EXPECT_FALSE(a.ok) << name << ": " << a.body;
        return a.body;
    }
    // Takes the link's flag back, as the link would; whether it had been raised.
    bool changed_taken() { return link().settings_changed.exchange(false); }

    // Declared before app_, hence built first and destroyed last: the app starts and ends with the
    // simulated machine in place.
    zt::testing::TempMachine machine_;
    std::unique_ptr<host::App> app_ = make_app(nullptr);
};

TEST_F(ObsCmdsTest, StatusBeforeAnythingIsStoredInTheKeysOrder) {
    const host::Answer a = call(*app_, "obs_status");
    ASSERT_TRUE(a.ok);
    // Compared as text and not parsed, so the order of the keys and the form of the numbers (0.0
    // against 0) count too.
    EXPECT_EQ(a.body,
              R"({"configured":false,"view":{"state":"notConfigured","message":null,"port":null,"wsVersion":null,)"
              R"("obsVersion":null,"streaming":false,"reconnecting":false,"activeFps":0.0,"avgRenderMs":0.0,)"
              R"("renderSkipped":0,"renderTotal":0,"encodeSkipped":0,"encodeTotal":0,"netSkipped":0,"netTotal":0,)"
              R"("congestion":0.0,"elevated":null}})");
}

TEST_F(ObsCmdsTest, SaveStoresWakesTheLinkAndNeverShowsThePassword) {
    const Json r = ok("obs_save", {{"port", 4455}, {"password", "segredo-do-obs"}});
    EXPECT_TRUE(r["configured"]);
    // The save stores the settings and raises the flag; the state itself is the link thread's to
    // change, and none is started here. So "configured" is already true while the state is still
    // notConfigured.
    EXPECT_EQ(r["view"]["state"], "notConfigured");
    EXPECT_TRUE(changed_taken());
    const auto s = obs::obs_password_read();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->port, 4455);
    EXPECT_EQ(s->password.view(), "segredo-do-obs");
    // Searches the whole answer for a piece of the password, whichever field it might sit in.
    EXPECT_EQ(r.dump().find("segredo"), std::string::npos);

    // An empty password is stored without a blob; still configured.
    EXPECT_TRUE(ok("obs_save", {{"port", 4455}, {"password", ""}})["configured"]);
    EXPECT_FALSE(sim::read_state()["credentials"]["pravik-setup/obs-websocket"].contains("blobHex"));
    EXPECT_TRUE(ok("obs_status")["configured"]);

    EXPECT_TRUE(ok("obs_forget")["configured"] == false);
    EXPECT_TRUE(changed_taken());
    EXPECT_FALSE(obs::obs_password_read());
    // Forgetting nothing is fine too.
    EXPECT_EQ(ok("obs_forget")["configured"], false);
}

TEST_F(ObsCmdsTest, RefusalsLeaveTheStoredSettingsAndTheLinkAlone) {
    ok("obs_save", {{"port", 5000}, {"password", "a"}});
    // Lowers the flag the first save raised; otherwise the first refused case below would seem to
    // have raised it.
    ASSERT_TRUE(changed_taken());
    struct Case {
        const char* name;
        Json args;
        const char* injected;
        std::string expected;
    } cases[] = {
        {"porta 1023", {{"port", 1023}, {"password", "b"}}, nullptr, "porta inválida (o padrão do OBS é 4455)"},
        {"257 bytes", {{"port", 5001}, {"password", std::string(257, 'b')}}, nullptr, "senha maior que 256 bytes"},
        {"CredWrite falha", {{"port", 5001}, {"password", "b"}}, "cred.write", "CredWrite: erro 1312"},
        {"porta além de 16 bits", {{"port", 70000}, {"password", "b"}}, nullptr,
         "invalid args `port` for command `obs_save`: invalid value: integer `70000`, expected u16"},
        {"sem senha", {{"port", 5001}}, nullptr,
         "invalid args `password` for command `obs_save`: command obs_save missing required key password"},
    };
    // Every case runs against the same stored pair, port 5000 and password "a". Port 1023 fits in
    // 16 bits and is refused by obs_save's own check, while 70000 is above 65535 and is refused
    // when the arguments are read, before obs_save runs.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.injected) sim::inject_failure(c.injected, 1312, "", 1);
        EXPECT_EQ(refused("obs_save", c.args), c.expected);
        EXPECT_FALSE(changed_taken());
        const auto s = obs::obs_password_read();
        ASSERT_TRUE(s);
        EXPECT_EQ(s->port, 5000);
        EXPECT_EQ(s->password.view(), "a");
    }
    // Exactly 256 bytes is accepted, the other side of the 257-byte refusal above.
    ASSERT_TRUE(ok("obs_save", {{"port", 5001}, {"password", std::string(256, 'b')}})["configured"]);
    EXPECT_TRUE(changed_taken());

    sim::inject_failure("cred.delete", 1312, "", 1);
    EXPECT_EQ(refused("obs_forget"), "CredDelete: erro 1312");
    // obs_forget returns on the failed delete before it reaches settings_changed, so the link
    // keeps working with settings that are still stored.
    EXPECT_FALSE(changed_taken());
    EXPECT_TRUE(obs::obs_password_read());
}

// The whole road on the simulated machine: the saved credential read by the running link.
TEST_F(ObsCmdsTest, TheLinkConnectsWithWhatWasSavedAndReportsARefusedPassword) {
    zt::testing::ObsStandin server(Json{{"password", "certa"}, {"obsVersion", "31.0.1"}});
    auto shared = app_->try_state<AppState>()->obs;
    std::thread t([shared] { obs::obs_thread_main(shared, obs::obs_password_read, obs::is_process_elevated); });
    // Asks for the status until it shows the wanted state, sleeping between tries on the link's
    // change counter. The counter is read before the status: a change that lands between the two
    // already makes n greater than seen, and the wait returns at once. Read afterwards, that
    // change would be missed and the wait could last its full 10 seconds.
    auto await = [&](const std::string& state) {
        for (int i = 0; i < 100; ++i) {
            uint64_t seen;
            {
                std::lock_guard l(link().status_m);
                seen = link().status_changes;
            }
            const Json r = ok("obs_status");
            // For "connected" the OBS version must have arrived too, as the state can be seen
            // before it.
            if (r["view"]["state"] == state && (state != "connected" || !r["view"]["obsVersion"].is_null())) return r;
            // The next change of the link's status.
            (void)obs::obs_status_wait(link(), [seen](const obs::ObsStatus&, uint64_t n) { return n > seen; },
                                       std::chrono::seconds(10));
        }
        // Not fatal, so the test still goes on to stop and join the thread.
        ADD_FAILURE() << "o estado " << state << " não chegou";
        return Json();
    };

    await("notConfigured");
    ok("obs_save", {{"port", server.port()}, {"password", "errada"}});
    Json r = await("authFailed");
    EXPECT_EQ(r["view"]["message"], "senha recusada pelo OBS");
    EXPECT_EQ(r["view"]["port"], server.port());

    // The second save raises the flag and wakes the link, which takes it out of authFailed.
    ok("obs_save", {{"port", server.port()}, {"password", "certa"}});
    r = await("connected");
    EXPECT_EQ(r["configured"], true);
    EXPECT_EQ(r["view"]["message"], nullptr);
    EXPECT_EQ(r["view"]["wsVersion"], "5.5.2");
    EXPECT_EQ(r["view"]["obsVersion"], "31.0.1");
    EXPECT_EQ(r["view"]["elevated"], false);

    ok("obs_forget");
    r = await("notConfigured");
    EXPECT_EQ(r["configured"], false);
    // Forgetting the settings does not clear the version last seen.
    EXPECT_EQ(r["view"]["obsVersion"], "31.0.1");

    // The flag is set before the wake, so the woken thread finds it. The join must come before t
    // is destroyed: destroying a std::thread that is still joinable ends the process.
    shared->stop = true;
    obs::obs_wake(*shared);
    t.join();
}

}  // namespace
}  // namespace zt::app
