// The OBS link against a real obs-websocket 5 server stand-in (python3-websockets) and, for what
// no real server sends, a raw scripted one. The link's waits and timers run on a fake clock.
#include "agent/obs/obs_thread.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "agent/obs/ws_test_peer.h"
#include "platform/timed_wait.h"
#include "platform/clock.h"
#include "platform/simulated/network_sim.h"
#include "tests/support/obs_standin.h"

namespace zt::obs {
namespace {

using Json = zt::testing::ObsStandin::Json;

Json J(std::string_view text) { return Json::parse(text); }
using std::chrono::seconds;

// A port nothing listens on.
uint16_t closed_port() {
    // Port 0 lets the system pick a free one. The listener dies when the function returns, so the
    // port it had is closed again by the time a test uses it. Port 1 stands in when no listener
    // could be opened.
    auto l = net::Listener::loopback(0);
    return l ? l->port() : 1;
}

class ObsLinkTest : public ::testing::Test {
protected:
    // The fake clock goes in before the link thread exists, so that its first wait already runs on
    // it.
    void SetUp() override { scoped_.emplace(clock_); }
    // The thread is joined before the clock is taken away, because the link may still be in a wait
    // on it.
    void TearDown() override {
        stop();
        scoped_.reset();
    }

    void start() {
        thread_ = std::thread([this] {
            obs_run(
                *link,
                [this]() -> std::optional<ObsSettings> {
                    std::lock_guard l(m_);
                    // Counts every look at the settings, also one that finds nothing stored.
                    // await_reads relies on this to see that the link woke up.
                    ++reads_;
                    cv_.notify_all();
                    return stored_;
                },
                [this]() -> std::optional<bool> {
                    std::lock_guard l(m_);
                    ++elevation_checks_;
                    return elevation_;
                });
        });
    }
    // Changes only what the next read will return and does not wake the link. A test can so tell
    // values found at the next look from a save, which is store() followed by settings_changed().
    void store(uint16_t port, const std::string& password) {
        std::lock_guard l(m_);
        stored_ = ObsSettings{secret::Text(password), port};
    }
    // The flag is set before the wake, so that the woken link finds it.
    void settings_changed() {
        link->settings_changed = true;
        obs_wake(*link);
    }
    // May be called twice: after the join the thread is no longer joinable, so TearDown's call
    // does nothing when the test has stopped the link itself. The stop flag stays set, so another
    // start() needs a new ObsLink.
    void stop() {
        if (!thread_.joinable()) return;
        link->stop = true;
        obs_wake(*link);
        thread_.join();
    }
    // Moving the fake clock does not by itself wake a thread in a timed wait; the second call
    // makes the waiters look at the time again. Where one exact deadline matters, call
    // clk::await_timed_waits(1) first: an advance made before the link begins its wait would not
    // count towards it.
    void advance(std::chrono::nanoseconds d) {
        clock_.advance(d);
        clk::wake_timed_waits();
    }
    int reads() {
        std::lock_guard l(m_);
        return reads_;
    }
    uint64_t status_changes() {
        std::lock_guard l(link->status_m);
        return link->status_changes;
    }
    // The 20 s are real time, only there to end a hung test. Using >= lets a read that happened
    // before the call count.
    bool await_reads(int n) {
        std::unique_lock l(m_);
        return cv_.wait_for(l, seconds(20), [&] { return reads_ >= n; });
    }
    // On a timeout this records a failure but does not end the test, and returns the current
    // status, so the caller's own checks still show what was there. The limit is real time, not
    // the fake clock's.
    ObsStatus await(const std::function<bool(const ObsStatus&)>& check, std::chrono::milliseconds limit = seconds(20)) {
        auto s = obs_status_wait(*link, [&](const ObsStatus& st, uint64_t) { return check(st); }, limit);
        EXPECT_TRUE(s) << "o estado esperado não chegou; agora: " << obs_state_name(obs_status_read(*link).state) << " "
                       << obs_status_read(*link).message.value_or("");
        return s.value_or(obs_status_read(*link));
    }
    ObsStatus await_state(ObsState st) {
        return await([st](const ObsStatus& s) { return s.state == st; });
    }
    // Connected, with the GetVersion answer and the first poll cycle in.
    ObsStatus await_polling() {
        // Connected alone comes too early: with a silent server it is reached without a version or
        // any figures. The figures are read here without a lock of their own because the check
        // already runs under the status lock.
        return await([this](const ObsStatus& s) {
            return s.state == ObsState::Connected && s.obs_version && link->figures.received_at.has_value();
        });
    }
    // Request ids the stand-in received, in order.
    static std::vector<std::string> request_ids(const zt::testing::ObsStandin& s) {
        // A snapshot that does not wait. Wait with has_request for the last id expected before
        // comparing the list.
        std::vector<std::string> ids;
        for (const auto& e : s.events())
            if (e.value("event", "") == "request") ids.push_back(e["id"].get<std::string>());
        return ids;
    }
    // Events recorded before the call count as well, so it makes no difference whether the request
    // or this call comes first.
    static bool has_request(zt::testing::ObsStandin& s, const std::string& id) {
        return s.wait_event([&](const Json& e) { return e.value("event", "") == "request" && e.value("id", "") == id; })
            .has_value();
    }

    // Declared before scoped_, which refers to it, so it is also destroyed after it.
    clk::FakeClock clock_;
    std::optional<clk::ScopedClock> scoped_;
    std::shared_ptr<ObsLink> link = std::make_shared<ObsLink>();
    std::mutex m_;
    std::condition_variable cv_;
    std::optional<ObsSettings> stored_;
    int reads_ = 0;
    std::optional<bool> elevation_ = false;
    int elevation_checks_ = 0;
    std::thread thread_;
};

// Both ways out of the idle wait: its 600 s running out, and a save.
TEST_F(ObsLinkTest, NothingStoredThenSettingsConnectWithTheServersVersions) {
    start();
    ASSERT_TRUE(await_reads(1));
    ObsStatus s = await([](const ObsStatus& st) { return st.state == ObsState::NotConfigured; });
    EXPECT_EQ(s.message, std::nullopt);
    EXPECT_EQ(s.port, std::nullopt);
    // It looks again after 600 s.
    ASSERT_TRUE(clk::await_timed_waits(1));
    // One second short of the wait the count is still 1; the next second completes the 600 and
    // brings the second read.
    advance(seconds(599));
    EXPECT_EQ(reads(), 1);
    advance(seconds(1));
    ASSERT_TRUE(await_reads(2));

    // At once after a save; an empty password against a server without authentication.
    zt::testing::ObsStandin obs;
    // The clock stands still from here on, so only the wake from settings_changed() can end the
    // 600 s wait.
    store(obs.port(), "");
    settings_changed();
    s = await_polling();
    EXPECT_EQ(s.port, obs.port());
    EXPECT_EQ(s.message, std::nullopt);
    EXPECT_EQ(s.ws_version, "5.5.2");
    EXPECT_EQ(s.obs_version, "30.2.3");
    EXPECT_EQ(s.elevated, false);
    EXPECT_TRUE(link->connected);
    auto hello = obs.wait_event("identify");
    ASSERT_TRUE(hello);
    EXPECT_EQ((*hello)["raw"], R"({"d":{"eventSubscriptions":68,"rpcVersion":1},"op":1})");
    EXPECT_EQ((*obs.wait_event("connected"))["subprotocol"], "obswebsocket.json");
    // The elevation callback ran once, for the one connection, although the settings have been
    // read three times by now.
    std::lock_guard l(m_);
    EXPECT_EQ(elevation_checks_, 1);
}

TEST_F(ObsLinkTest, NobodyListeningIsWaitingAndItTriesAgainEvery5Seconds) {
    const uint16_t port = closed_port();
    store(port, "x");
    start();
    ObsStatus s = await_state(ObsState::Waiting);
    EXPECT_EQ(s.message, "OBS fechado ou servidor WebSocket desligado (porta " + std::to_string(port) + ")");
    EXPECT_EQ(s.port, port);
    // Taken once Waiting shows, so the read behind the failed attempt is already counted and
    // before + 1 has to be a new look.
    const int before = reads();
    ASSERT_TRUE(clk::await_timed_waits(1));
    advance(seconds(5));
    ASSERT_TRUE(await_reads(before + 1));
}

// The identification's failures, each against the stand-in configured for it.
TEST_F(ObsLinkTest, IdentificationFailuresAndTheirStates) {
    // The message for the missing version has two spaces because that version reads as empty text
    // between them.
    struct Case {
        const char* name;
        const char* config;
        std::string password;
        ObsState state;
        std::string message;
    } cases[] = {
        {"senha exigida, nenhuma salva", R"({"password":"certa"})", "", ObsState::AuthFailed,
         "o OBS exige senha e nenhuma foi salva"},
        {"senha recusada (4009)", R"({"password":"certa"})", "errada", ObsState::AuthFailed, "senha recusada pelo OBS"},
        {"versão incompatível (4010)", R"({"closeOnIdentify":4010})", "", ObsState::Error,
         "versão do obs-websocket incompatível (o app usa o protocolo v5)"},
        {"Hello sem rpcVersion", R"({"rpcVersion":null})", "", ObsState::Error, "obs-websocket 5.5.2 sem RPC v1"},
        {"Hello com rpcVersion 0 e sem versão", R"({"rpcVersion":0,"wsVersion":null})", "", ObsState::Error,
         "obs-websocket  sem RPC v1"},
        {"primeira mensagem não é Hello", R"({"noHello":true})", "", ObsState::Error, "OBS não enviou Hello"},
    };
    // One stand-in, set up anew for each case.
    zt::testing::ObsStandin obs;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Names every option a case may change, so that nothing is left over from the case before;
        // update() then lays the case's own keys over it. After the 4010 case, for example,
        // closeOnIdentify is null again.
        Json set = J(R"({"cmd":"set","password":null,"closeOnIdentify":null,"rpcVersion":1,"wsVersion":"5.5.2","noHello":false})");
        set.update(J(c.config));
        obs.command(set);
        // The link of the case before still has its stop flag set and would end at once.
        link = std::make_shared<ObsLink>();
        store(obs.port(), c.password);
        start();
        // Has to come before stop(), which replaces the state and message with those of an ended
        // link.
        const ObsStatus s = await_state(c.state);
        EXPECT_EQ(s.message, c.message);
        EXPECT_EQ(s.port, obs.port());
        EXPECT_FALSE(link->connected);
        stop();
    }
}

TEST_F(ObsLinkTest, ARefusedPasswordIsNotTriedAgainUntilTheSettingsChangeOrAreSavedAgain) {
    zt::testing::ObsStandin obs(J(R"({"password":"certa"})"));
    store(obs.port(), "errada");
    start();
    await_state(ObsState::AuthFailed);
    // Once the close is recorded, the first attempt adds no more events; the search from a fixed
    // index below relies on that.
    ASSERT_TRUE(obs.wait_event("closed"));
    EXPECT_EQ((*obs.wait_event("identify"))["ok"], false);
    // Every 5 s it reads the settings again, but does not connect with the same ones.
    for (int i = 0; i < 3; ++i) {
        // Each round waits until the link sits in its 5 s wait, moves the clock and sees one more
        // read. After three rounds, 15 s, there is still only one connection.
        const int before = reads();
        ASSERT_TRUE(clk::await_timed_waits(1));
        advance(seconds(5));
        ASSERT_TRUE(await_reads(before + 1));
    }
    EXPECT_EQ(obs.count("connected"), 1u);
    EXPECT_EQ(obs_status_read(*link).state, ObsState::AuthFailed);

    // Saved again with the same values: one more attempt, refused again.
    const uint64_t changes = status_changes();
    // No store() before it: the values are the same, and only the save itself allows the new
    // attempt.
    settings_changed();
    size_t second = 0;
    // Starts at index 3, past the first attempt's connected, identify and closed events, and keeps
    // the index of the second identify so that the next wait looks for the close that follows it.
    ASSERT_TRUE(obs.wait_event([](const Json& e) { return e.value("event", "") == "identify"; }, 3, seconds(20), &second));
    ASSERT_TRUE(obs.wait_event("closed", second));
    // (The check runs under the status lock.)
    await([&](const ObsStatus& st) { return link->status_changes > changes + 1 && st.state == ObsState::AuthFailed; });
    EXPECT_EQ(obs.count("connected"), 2u);

    // Other values are tried at the next look, without a save; the stand-in computed the
    // expected answer itself.
    store(obs.port(), "certa");
    // No wake this time; the new password has to be found by the ordinary 5 s look.
    ASSERT_TRUE(clk::await_timed_waits(1));
    advance(seconds(5));
    await_polling();
    size_t at = 0;
    // Searching from 0 is fine here: the two refused attempts have ok false and are passed over.
    ASSERT_TRUE(obs.wait_event([](const Json& e) { return e.value("event", "") == "identify" && e.value("ok", false); },
                               0, seconds(20), &at));
    const std::string raw = obs.events()[at]["raw"];
    EXPECT_EQ(raw.rfind(R"({"d":{"authentication":")", 0), 0u) << raw;
    EXPECT_NE(raw.find(R"(","eventSubscriptions":68,"rpcVersion":1},"op":1})"), std::string::npos) << raw;
}

TEST_F(ObsLinkTest, PollingCyclesTheirIdsAndFigures) {
    zt::testing::ObsStandin obs(J(R"({"stream":{"outputActive":true,"outputCongestion":0.5,"outputSkippedFrames":4,"outputTotalFrames":800,"outputReconnecting":true}})"));
    store(obs.port(), "");
    start();
    ObsStatus s = await_polling();
    ASSERT_TRUE(has_request(obs, "n1"));
    // One request ahead of the cycles, then two per cycle that carry the cycle's number.
    EXPECT_EQ(request_ids(obs), (std::vector<std::string>{"v", "s1", "n1"}));
    EXPECT_EQ(s.render_total, 100u);
    EXPECT_EQ(s.render_skipped, 2u);
    EXPECT_EQ(s.encode_total, 50u);
    EXPECT_EQ(s.encode_skipped, 1u);
    EXPECT_EQ(s.active_fps, 60.0);
    EXPECT_EQ(s.avg_render_ms, 1.25);
    // 800 and 4 come from the stream reply, 50 and 1 above from the stats reply. Both replies call
    // these members outputTotalFrames and outputSkippedFrames, so mixing them up would show here.
    EXPECT_EQ(s.net_total, 800u);
    EXPECT_EQ(s.net_skipped, 4u);
    EXPECT_EQ(s.congestion, 0.5);
    EXPECT_TRUE(s.streaming);
    EXPECT_TRUE(s.reconnecting);
    const ObsFigures f = obs_figures_read(*link);
    // Exact equality holds because the clock has not moved since the test began.
    EXPECT_EQ(f.received_at, clock_.mono());
    EXPECT_EQ(f.render_total, 100u);
    EXPECT_EQ(f.net_total, 800u);
    EXPECT_EQ(f.congestion, 0.5);
    EXPECT_EQ(f.elevated, false);
    EXPECT_TRUE(f.streaming);
    EXPECT_TRUE(f.reconnecting);
    EXPECT_TRUE(link->streaming);
    const auto fresh = obs_monitor_read(*link, clock_.mono()).figures;
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(fresh->encode_total, 50u);

    // The next cycle 2 s later.
    advance(seconds(2));
    ASSERT_TRUE(has_request(obs, "n2"));
    s = await([](const ObsStatus& st) { return st.render_total == 200; });
    EXPECT_EQ(request_ids(obs), (std::vector<std::string>{"v", "s1", "n1", "s2", "n2"}));
}

// The live monitor's one read per tick: figures only while at most 6 s old, the scene change
// taken by the read whether or not the figures are fresh.
TEST(ObsMonitorRead, FreshnessAndTheSceneChange) {
    // No thread and no fake clock: the read takes the time as an argument, so a bare ObsLink is
    // enough.
    ObsLink link;
    const clk::MonoTime t0{std::chrono::hours(1)};
    EXPECT_FALSE(obs_monitor_read(link, t0).figures.has_value()) << "nenhum ciclo ainda";
    link.figures.received_at = t0;
    link.figures.net_total = 7;
    // A read dated 1 s before the figures still counts them as fresh. The limit itself is
    // included: at 6 s they are given out, one nanosecond later not.
    const struct {
        std::chrono::nanoseconds age;
        bool fresh;
    } cases[] = {{-seconds(1), true}, {seconds(0), true}, {seconds(6), true}, {seconds(6) + std::chrono::nanoseconds(1), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.age.count());
        const ObsMonitorRead r = obs_monitor_read(link, t0 + c.age);
        // Has to be an ASSERT, as the figures are dereferenced right after.
        ASSERT_EQ(r.figures.has_value(), c.fresh);
        if (c.fresh) {
            EXPECT_EQ(r.figures->net_total, 7u);
        }
    }
    // At 60 s the figures are long stale, yet the scene change is still reported. That read clears
    // it, so the next one, at t0 with fresh figures, no longer sees it.
    link.scene_changed = true;
    EXPECT_TRUE(obs_monitor_read(link, t0 + seconds(60)).scene_changed);
    EXPECT_FALSE(obs_monitor_read(link, t0).scene_changed);
    EXPECT_FALSE(link.scene_changed);
}

// await_polling returning at all shows that the cycle completed, since it needs received_at. The 9
// comes from the stream reply, which the failed stats do not spoil.
TEST_F(ObsLinkTest, AFailedGetStatsStillCompletesTheCycleWithZeros) {
    zt::testing::ObsStandin obs(J(R"({"statsResult":false,"stream":{"outputTotalFrames":9}})"));
    store(obs.port(), "");
    start();
    const ObsStatus s = await_polling();
    EXPECT_EQ(s.render_total, 0u);
    EXPECT_EQ(s.active_fps, 0.0);
    EXPECT_EQ(s.net_total, 9u);
}

TEST_F(ObsLinkTest, LateRepliesAreIgnoredAndACyclesRepliesMayComeInEitherOrder) {
    zt::testing::ObsStandin obs;
    store(obs.port(), "");
    start();
    await_polling();
    obs.command(J(R"({"cmd":"hold"})"));
    advance(seconds(2));
    ASSERT_TRUE(has_request(obs, "n2"));
    advance(seconds(2));
    ASSERT_TRUE(has_request(obs, "n3"));
    uint64_t before;
    {
        // Read while all replies are still held, so no figures can change the count between here
        // and the release.
        std::lock_guard l(link->status_m);
        before = link->status_changes;
    }
    // Cycle 2's replies come after cycle 3 was sent, then cycle 3's, the stream status first.
    obs.command(J(R"({"cmd":"release","count":2})"));
    obs.command(J(R"({"cmd":"release","reverse":true})"));
    const ObsStatus s = await([](const ObsStatus& st) { return st.render_total == 300; });
    std::lock_guard l(link->status_m);
    // Exactly one change shows two things: cycle 2's replies published nothing, and cycle 3's two
    // replies were published together rather than one by one.
    EXPECT_EQ(link->status_changes, before + 1) << "só o ciclo 3 chega aos números";
}

TEST_F(ObsLinkTest, StreamAndSceneEventsEvenInFragments) {
    zt::testing::ObsStandin obs;
    store(obs.port(), "");
    start();
    await_polling();
    EXPECT_FALSE(link->streaming);
    // The cuts fall inside the event's name and inside a key, so no part is valid JSON alone and
    // the message can only be read once joined.
    obs.command(J(R"({"cmd":"fragmented","parts":["{\"op\":5,\"d\":{\"eventType\":\"Stream",)"
                  R"("StateChanged\",\"eventData\":{\"outputA","ctive\":true}}}"]})"));
    ObsStatus s = await([](const ObsStatus& st) { return st.streaming; });
    EXPECT_TRUE(link->streaming);
    // A text in place of the bool counts as false, so this event ends the stream.
    obs.command(J(R"({"cmd":"event","type":"StreamStateChanged","data":{"outputActive":"sim"}})"));
    s = await([](const ObsStatus& st) { return !st.streaming; });
    EXPECT_FALSE(link->streaming);
    // Stream events alone must not mark a scene change.
    EXPECT_FALSE(link->scene_changed);
    // Events are handled in order: once the stream event after it shows, the scene event was seen.
    obs.command(J(R"({"cmd":"event","type":"CurrentProgramSceneChanged","data":{"sceneName":"Jogo"}})"));
    obs.command(J(R"({"cmd":"event","type":"StreamStateChanged","data":{"outputActive":true}})"));
    await([](const ObsStatus& st) { return st.streaming; });
    EXPECT_TRUE(link->scene_changed.exchange(false));
}

// A server that answers nothing: 10 s of silence end the connection, and a ping counts as a frame.
TEST_F(ObsLinkTest, SilenceEndsTheConnectionAndAPingResetsItsTimer) {
    // On the fake clock: connected at 0 s, ping at 6 s, moved on to 12 s and 15 s, and ended at 17
    // s. Without the ping the 10 s limit would already be passed at 12 s.
    zt::testing::ObsStandin obs(J(R"({"silent":true})"));
    store(obs.port(), "");
    start();
    await_state(ObsState::Connected);
    ASSERT_TRUE(has_request(obs, "n1"));
    advance(seconds(6));
    ASSERT_TRUE(has_request(obs, "n2"));
    // The link is held after its pong until the clock has moved on: the ping still counts from
    // when it came, however late the link gets back to its own bookkeeping.
    std::promise<void> moved;
    std::shared_future<void> moved_f = moved.get_future().share();
    // 0x8A is the first byte of an unfragmented pong. The hook runs on the link's thread after the
    // write and blocks it there until the promise is set.
    sim::set_after_stream_write([moved_f](std::string_view sent) {
        if (!sent.empty() && static_cast<uint8_t>(sent[0]) == 0x8A) moved_f.wait();
    });
    // Removes the hook on every way out, also when an ASSERT returns early, so that it does not
    // reach into later tests.
    struct Unhook {
        ~Unhook() { sim::set_after_stream_write({}); }
    } unhook;
    obs.command(J(R"({"cmd":"ping","data":"oi"})"));  // answered: the link has the frame
    advance(seconds(6));                              // 12 s since the last text, 6 s since the ping
    // Lets the link go on at 12 s. Had it dated the ping only now, it would still be within the
    // limit at 17 s, and the Error below would not come.
    moved.set_value();
    ASSERT_TRUE(has_request(obs, "n3"));
    // 15 s on the clock, 9 s since the ping: one second inside the limit.
    advance(seconds(3));                              // still on the same connection
    ASSERT_TRUE(has_request(obs, "n4"));
    EXPECT_EQ(obs_status_read(*link).state, ObsState::Connected);
    advance(seconds(2));                              // 11 s since the ping
    const ObsStatus s = await_state(ObsState::Error);
    EXPECT_EQ(s.message, "OBS parou de responder");
    // The same connection lasted through all of it; the link did not quietly reconnect on the way.
    EXPECT_EQ(obs.count("connected"), 1u);
}

TEST_F(ObsLinkTest, AfterADisconnectionTheLastVersionsAndCountersStayButNotTheStream) {
    zt::testing::ObsStandin obs(J(R"({"stream":{"outputActive":true,"outputReconnecting":true}})"));
    store(obs.port(), "");
    start();
    await_polling();
    obs.command(J(R"({"cmd":"close","code":1001,"reason":"OBS fechando"})"));
    const ObsStatus s = await_state(ObsState::Error);
    EXPECT_EQ(s.message, "conexão fechada pelo servidor (código 1001: OBS fechando)");
    EXPECT_EQ(s.ws_version, "5.5.2");
    EXPECT_EQ(s.obs_version, "30.2.3");
    // The status keeps the last cycle's counters for display, while the figures below lose
    // received_at and so count as absent for the monitor at once, without waiting out the 6 s.
    EXPECT_EQ(s.render_total, 100u);
    EXPECT_FALSE(s.streaming);
    EXPECT_FALSE(s.reconnecting);
    EXPECT_FALSE(link->streaming);
    EXPECT_FALSE(link->connected);
    EXPECT_FALSE(obs_figures_read(*link).received_at.has_value());
    EXPECT_FALSE(obs_monitor_read(*link, clock_.mono()).figures.has_value());
}

TEST_F(ObsLinkTest, ASaveDuringAConnectionClosesItProperlyAndConnectsAgain) {
    zt::testing::ObsStandin obs;
    store(obs.port(), "");
    start();
    await_polling();
    // The values are unchanged; the save alone is enough to drop a working connection and open
    // another.
    settings_changed();
    size_t closed = 0;
    auto c = obs.wait_event("closed", 0, seconds(20), &closed);
    ASSERT_TRUE(c);
    EXPECT_EQ((*c)["code"], 1000);
    // Searched from the close onwards, because the first connection sent an n1 too: the ids begin
    // again with each connection.
    ASSERT_TRUE(obs.wait_event([](const Json& e) { return e.value("event", "") == "request" && e.value("id", "") == "n1"; },
                               closed));
    EXPECT_EQ(obs.count("connected"), 2u);
    std::lock_guard l(m_);
    // One elevation check for each of the two connections.
    EXPECT_EQ(elevation_checks_, 2);
}

TEST_F(ObsLinkTest, StopDuringAConnectionSendsClose1000AndEndsNotConfigured) {
    zt::testing::ObsStandin obs;
    store(obs.port(), "");
    start();
    await_polling();
    stop();
    const ObsStatus s = obs_status_read(*link);
    EXPECT_EQ(s.state, ObsState::NotConfigured);
    EXPECT_EQ(s.message, "encerrado");
    EXPECT_EQ(s.port, std::nullopt);
    auto closed = obs.wait_event("closed");
    ASSERT_TRUE(closed);
    EXPECT_EQ((*closed)["code"], 1000);
}

// Servers no real library would be: silent in the handshake, or breaking the protocol. None of
// them holds the link (nor the program's exit) up.
TEST_F(ObsLinkTest, RawServersThatBreakTheProtocolOrSayNothing) {
    {
        testing::RawPeer peer;
        peer.serve([](testing::PeerConn& c) {
            const std::string req = c.read_request();
            // A valid handshake answer with a masked frame right behind it in the same send; the
            // last argument is the mask. In WebSocket only the client may mask.
            c.send(testing::PeerConn::good_response(req) + testing::raw_frame(1, "{}", true, 0, 0x11223344));
            // Keeps the connection open until the link ends it, so the Error comes from the frame
            // and not from a closed socket.
            c.sees_end();
        });
        store(peer.port(), "");
        start();
        const ObsStatus s = await_state(ObsState::Error);
        EXPECT_EQ(s.message, "protocolo WebSocket: quadro do servidor mascarado");
        stop();
        peer.join();
    }
    {
        // A Hello never comes: 5 s (of the link's clock) later it gives up.
        testing::RawPeer peer;
        peer.serve([](testing::PeerConn& c) {
            c.send(testing::PeerConn::good_response(c.read_request()));
            c.sees_end(seconds(30));
        });
        link = std::make_shared<ObsLink>();
        store(peer.port(), "");
        start();
        std::optional<ObsStatus> s;
        // The test cannot see when the link starts its 5 s timer, and one advance could come
        // before that. So it moves the clock 6 s again and again, looking for 100 ms of real time
        // after each, at most 100 times.
        for (int i = 0; i < 100 && !s; ++i) {
            advance(seconds(6));
            s = obs_status_wait(*link, [](const ObsStatus& st, uint64_t) { return st.state == ObsState::Error; },
                                std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(s);
        EXPECT_EQ(s->message, "OBS não respondeu ao handshake");
        stop();
        peer.join();
    }
    {
        // Silent in the handshake: the stop is seen at once.
        testing::RawPeer peer;
        // Set once the peer has read the whole request: from then on the link can only be waiting
        // for an answer that never comes.
        std::promise<void> asked;
        peer.serve([&asked](testing::PeerConn& c) {
            c.read_request();
            asked.set_value();
            c.sees_end(seconds(30));
        });
        link = std::make_shared<ObsLink>();
        store(peer.port(), "");
        start();
        asked.get_future().wait();
        // The real clock on purpose. The fake one does not move in this block, so no timeout can
        // end the wait, and only the stop can let the join return.
        const auto t0 = std::chrono::steady_clock::now();
        stop();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, seconds(2));
        EXPECT_EQ(obs_status_read(*link).message, "encerrado");
        peer.join();
    }
}

}  // namespace
}  // namespace zt::obs
