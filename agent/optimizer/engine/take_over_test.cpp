// The program's end takes the engine's records over while the engine thread waits inside an
// elevated batch (its prompt): what needs no administrator is undone at once, and the engine,
// once back from the prompt, touches nothing more, even when it comes back while the end works.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "agent/base/data_dir.h"
#include "agent/optimizer/state/close_mark.h"
#include "agent/optimizer/registry/builtin_actions.h"
#include "agent/optimizer/engine/engine_test_util.h"
#include "agent/optimizer/engine/leftovers.h"
#include "common/winpath.h"
#include "platform/fs.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/process_table.h"
#include "tests/support/temp_machine.h"
#include "tests/support/turbo_machine.h"

namespace zt::opt {
namespace {

using namespace std::chrono_literals;

// An elevation prompt nobody has answered yet: the runner holds the engine's thread until told.
class PromptHeld {
public:
    ElevatedRunner runner() {
        return [this](const ElevatedBatch&) -> Result<ElevatedBatchResult, ElevatedError> {
            std::unique_lock l(m_);
            entered_ = true;
            cv_.notify_all();
            cv_.wait(l, [&] { return answered_; });
            returned_ = true;
            cv_.notify_all();
            return err(ElevatedError::failed("elevação recusada no UAC"));
        };
    }
    bool wait_entered() { return wait([&] { return entered_; }); }
    void answer() {
        std::lock_guard l(m_);
        answered_ = true;
        cv_.notify_all();
    }
    bool wait_returned() { return wait([&] { return returned_; }); }

private:
    template <class P>
    bool wait(P p) {
        std::unique_lock l(m_);
        return cv_.wait_for(l, 20s, p);
    }
    std::mutex m_;
    std::condition_variable cv_;
    bool entered_ = false, answered_ = false, returned_ = false;
};

std::string journal_text() {
    std::string all;
    auto files = fs::list_dir(data_subdir("logs"));
    if (files)
        for (const auto& f : *files) all += fs::read_file(winpath::join(data_subdir("logs"), f.name)).value_or("");
    return all;
}

TEST(TakeOver, TheEndUndoesWhatNeedsNoAdministratorWhileTheEngineWaitsOnItsPrompt) {
    zt::testing::TempMachine machine;
    const json::Json before = zt::testing::estado_sem_admin();
    const json::Json service_before = zt::testing::servico_turbo();
    const std::string doc = zt::testing::escrever_perfil_turbo();
    ASSERT_FALSE(doc.empty());
    PromptHeld prompt;
    {
        EngineOptions o;
        o.make_actions = action_registry;
        o.hooks = default_engine_hooks();
        o.hooks.run_elevated = prompt.runner();
        testing::EngineHarness h(std::move(o));
        ASSERT_TRUE(h.request(EngineCommand::load_file(doc)));
        auto activate = std::async(std::launch::async, [&] { return h.request(EngineCommand::activate("meu")); });
        ASSERT_TRUE(prompt.wait_entered());
        const json::Json on = zt::testing::estado_sem_admin();
        ASSERT_NE(on["plano"], before["plano"]);
        ASSERT_NE(on["slack"], before["slack"]);
        ASSERT_EQ(zt::testing::servico_turbo(), service_before);  // waits on the prompt

        std::vector<TurboLeftover> left, in_prompt;
        const bool taken = engine_take_over(h.sender(), [&](EngineState& st, const ElevatedBatch& batch) {
            // The user answers while the end works: back from the prompt, the engine waits.
            prompt.answer();
            ASSERT_TRUE(prompt.wait_returned());
            exit_revert(st);
            left = turbo_leftovers(st.actions->store);
            in_prompt = batch_changes(batch);
            // The end has put back what it could and says what it left: no abrupt end for the next start.
            EXPECT_EQ(read_close_mark(st.actions->store), CloseMark::EndHandled);
        });
        ASSERT_TRUE(taken);
        EXPECT_EQ(zt::testing::estado_sem_admin(), before);
        EXPECT_EQ(zt::testing::servico_turbo(), service_before);  // the prompt's item never changed
        EXPECT_TRUE(left.empty());
        ASSERT_EQ(in_prompt.size(), 1u);
        EXPECT_EQ(in_prompt[0].target, "serviço VortexControlSvc");
        EXPECT_TRUE(in_prompt[0].admin);
        // Once only.
        EXPECT_FALSE(engine_take_over(h.sender(), [](EngineState&, const ElevatedBatch&) { ADD_FAILURE(); }));
        // The engine came back from the prompt and did nothing with the answer: no journal line of
        // its own, no answer to the activation.
        EXPECT_EQ(activate.wait_for(300ms), std::future_status::timeout);
        EXPECT_EQ(journal_text().find("[admin]"), std::string::npos);
        EXPECT_NE(journal_text().find("revertido (Zantor fechado durante um pedido de administrador)"), std::string::npos);

        // An orderly teardown lets its thread end; still nothing more is done.
        engine_release(h.sender());
        EXPECT_FALSE(activate.get());
        h.stop();
        EXPECT_EQ(journal_text().find("[admin]"), std::string::npos);
        EXPECT_EQ(zt::testing::estado_sem_admin(), before);
    }
    // The next start has nothing left to undo.
    EngineOptions o;
    o.make_actions = action_registry;
    testing::EngineHarness again(std::move(o));
    auto v = again.request(EngineCommand::state());
    ASSERT_TRUE(v) << v.error();
    EXPECT_TRUE(v->pending.empty());
    for (const auto& w : v->warnings) EXPECT_EQ(w.find("fechou de repente"), std::string::npos) << w;
}

TEST(TakeOver, NothingIsTakenFromAnEngineOutsideItsBatches) {
    zt::testing::TempMachine machine;
    EngineOptions o;
    o.make_actions = action_registry;
    testing::EngineHarness h(std::move(o));
    ASSERT_TRUE(h.request(EngineCommand::activate("competitivo")));
    EXPECT_FALSE(engine_take_over(h.sender(), [](EngineState&, const ElevatedBatch&) { ADD_FAILURE(); }));
    EXPECT_FALSE(engine_batch_in_hand(h.sender()));
    // It still closes as usual.
    auto off = h.request(EngineCommand::deactivate());
    ASSERT_TRUE(off) << off.error();
    EXPECT_FALSE(off->active_profile);
}

}  // namespace
}  // namespace zt::opt
