#include "host/app.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace zt::host {
namespace {

using namespace std::chrono_literals;

struct Counter {
    int n = 0;
};
struct Other {};

// A resolver whose answer a test can wait for.
struct Recorded {
    std::promise<Answer> promise;
    std::future<Answer> future = promise.get_future();
    int calls = 0;
    Resolver resolver() {
        return Resolver([this](Answer a) {
            ++calls;
            promise.set_value(std::move(a));
        });
    }
    Answer get() {
        EXPECT_EQ(future.wait_for(20s), std::future_status::ready);
        return future.get();
    }
};

TEST(App, StatesAreRegisteredOnceAndFoundByType) {
    App app;
    auto c = std::make_shared<Counter>();
    EXPECT_TRUE(app.manage(c));
    EXPECT_FALSE(app.manage(std::make_shared<Counter>()));
    EXPECT_EQ(app.try_state<Counter>(), c);
    EXPECT_EQ(app.try_state<Other>(), nullptr);
    auto s = app.state<Counter>("state", "auto_get");
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, c);
    auto missing = app.state<Other>("auto", "auto_get");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "state not managed for field `auto` on command `auto_get`. You must call `.manage()` before using this command");
}

TEST(App, EventsReachTheSinkInOrderAndAreDroppedWithoutOne) {
    App app;
    app.emit("setup:ready", nullptr);  // no sink yet
    std::vector<std::pair<std::string, std::string>> got;
    app.set_event_sink([&](const std::string& e, const std::string& p) { got.emplace_back(e, p); });
    app.emit("zantor:auto", json::Json{{"enabled", true}});
    app.emit_raw("setup:ready", "null");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].first, "zantor:auto");
    EXPECT_EQ(got[0].second, R"({"enabled":true})");
    EXPECT_EQ(got[1].second, "null");
}

TEST(Invoke, AnUnknownNameGetsTheHostText) {
    App app;
    app.set_invoke_handler([](Invocation& inv) { return inv.command == "auto_get"; });
    Recorded r;
    invoke(app, Invocation{"nao_existe_cmd", json::Json::object(), r.resolver()});
    const Answer a = r.get();
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.body, "Command nao_existe_cmd not found");
}

TEST(Invoke, WithoutAHandlerEveryNameIsUnknown) {
    App app;
    Recorded r;
    invoke(app, Invocation{"opt_state", json::Json::object(), r.resolver()});
    EXPECT_EQ(r.get().body, "Command opt_state not found");
}

TEST(Invoke, AHandledCallIsAnsweredByTheHandlerOnly) {
    App app;
    app.set_invoke_handler([](Invocation& inv) {
        EXPECT_NE(inv.app, nullptr);
        inv.resolver.resolve(Reply::value(json::Json{1, 2}));
        return true;
    });
    Recorded r;
    invoke(app, Invocation{"x", json::Json::object(), r.resolver()});
    const Answer a = r.get();
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.body, "[1,2]");
    EXPECT_EQ(r.calls, 1);
}

TEST(Resolver, AnswersExactlyOnce) {
    Recorded r;
    {
        Resolver res = r.resolver();
        res.answer(CommandResult(Reply::null()));
        EXPECT_TRUE(res.answered());
        res.reject("again");
        res.resolve(Reply::raw("1"));
    }
    const Answer a = r.get();
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.body, "null");
    EXPECT_EQ(r.calls, 1);
}

TEST(Resolver, ADroppedResolverRejectsWithTheCancelText) {
    Recorded r;
    { Resolver res = r.resolver(); }
    const Answer a = r.get();
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.body, "a tarefa foi cancelada");
    // A moved-from resolver has nothing to answer.
    Recorded r2;
    Resolver a1 = r2.resolver();
    Resolver a2 = std::move(a1);
    a2.reject("x");
    EXPECT_EQ(r2.get().body, "x");
    EXPECT_EQ(r2.calls, 1);
}

TEST(Resolver, ATaskDroppedByAStoppedPoolStillAnswers) {
    App app;
    app.runtime().shutdown();
    Recorded r;
    EXPECT_FALSE(app.spawn([res = r.resolver()]() mutable { res.resolve(Reply::null()); }));
    EXPECT_EQ(r.get().body, "a tarefa foi cancelada");
}

TEST(App, PostedCallsRunOnTheMainQueue) {
    App app;
    std::thread::id handled_on;
    app.set_invoke_handler([&](Invocation& inv) {
        handled_on = std::this_thread::get_id();
        inv.resolver.resolve(Reply::value(true));
        return true;
    });
    Recorded r;
    std::thread transport([&] { app.post_invoke(Invocation{"auto_get", json::Json::object(), r.resolver()}); });
    transport.join();
    EXPECT_EQ(app.main_queue().run_pending(), 1u);
    EXPECT_EQ(handled_on, std::this_thread::get_id());
    EXPECT_EQ(r.get().body, "true");

    app.main_queue().quit();
    Recorded late;
    app.post_invoke(Invocation{"auto_get", json::Json::object(), late.resolver()});
    EXPECT_EQ(late.get().body, "a tarefa foi cancelada");
}

}  // namespace
}  // namespace zt::host
