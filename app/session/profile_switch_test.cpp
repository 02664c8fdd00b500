/*
 * Checks the profile switches and the exit wind-down against Model, an in-memory engine that logs
 * commands and answers with a view of its state. Most checks compare the log with the exact
 * sequence expected, which shows what was sent as well as what was left out. Other tests make a
 * step fail or throw, or let two threads switch at once. The WindDown fixture resets the cancel
 * flag and the record slot, because both are process-wide and outlive a single test.
 */
#include "app/session/profile_switch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "app/testing/app_test_util.h"
#include "app/session/proof_state.h"
#include "platform/fs.h"
#include "tests/support/temp_machine.h"

namespace zt::app {
namespace {

using Log = std::vector<std::string>;
using opt::EngineCommand;
using opt::EngineCommandTag;

// An engine model behind an EngineRequest: records each command and keeps the active profile.
struct Model {
    std::mutex m;
    Log log;
    std::optional<std::string> active, loaded;
    std::function<void(const EngineCommand&)> before;  // runs first, may throw
    std::optional<std::string> load_error;
    bool activate_takes = true;

    EngineRequest request() {
        // Captures the model by pointer, so the model must outlive the request; requests made from
        // one model share its log and profile.
        return [this](EngineCommand c) -> opt::EngineReply {
            // Runs before the model's lock and the log entry, so a command whose hook throws is
            // not logged and changes nothing.
            if (before) before(c);
            std::lock_guard l(m);
            log.push_back(testing::FakeEngine::describe(c));
            switch (c.tag) {
                case EngineCommandTag::LoadBuiltin:
                    // Stands in for a built-in profile that does not exist; the error goes back
                    // before the loaded profile is touched.
                    if (c.text == "nenhum") return err("modelo embutido desconhecido: nenhum");
                    loaded = c.text;
                    break;
                case EngineCommandTag::Activate:
                    // Takes effect only for the profile loaded last. Otherwise the reply is still
                    // a success with the old active profile, the case ativar_perfil has to catch.
                    if (activate_takes && loaded == c.text) active = c.text;
                    break;
                case EngineCommandTag::Deactivate: active.reset(); break;
                default: break;
            }
            opt::OptimizerView v;
            v.active_profile = active;
            v.load_error = load_error;
            return v;
        };
    }
};

TEST(ProfileSwitch, SwitchSequences) {
    struct Case {
        std::optional<std::string> active;
        const char* id;
        Log sent;
    };
    // Already active: one State and nothing else. None active: no Deactivate. Another active: the
    // full sequence of four.
    const Case cases[] = {
        {"competitivo", "competitivo", {"State"}},
        {std::nullopt, "jogo-live", {"State", "LoadBuiltin jogo-live", "Activate jogo-live"}},
        {"jogo-live", "pc-padrao", {"State", "Deactivate", "LoadBuiltin pc-padrao", "Activate pc-padrao"}},
    };
    for (const auto& c : cases) {
        Model m;
        m.active = c.active;
        auto v = trocar_perfil(m.request(), c.id);
        ASSERT_TRUE(v) << v.error();
        EXPECT_EQ(v->active_profile, c.id);
        EXPECT_EQ(m.log, c.sent) << c.id;
    }
}

TEST(ProfileSwitch, DeactivateSendsDeactivateOnlyWhenAProfileIsActive) {
    Model m;
    auto v = desligar_perfil(m.request());
    ASSERT_TRUE(v);
    EXPECT_EQ(m.log, Log{"State"});
    m.active = "dia-a-dia";
    m.log.clear();
    v = desligar_perfil(m.request());
    ASSERT_TRUE(v);
    EXPECT_FALSE(v->active_profile);
    EXPECT_EQ(m.log, (Log{"State", "Deactivate"}));
}

TEST(ProfileSwitch, ActivateAndConfirmFailures) {
    {
        // The error from LoadBuiltin comes through unchanged, ahead of any check for an active
        // profile.
        Model m;
        auto r = ativar_perfil(m.request(), "nenhum");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "modelo embutido desconhecido: nenhum");
    }
    {
        Model m;
        // Activate now succeeds without making the profile active. With no load error in the view
        // the fixed message is returned; once load_error is set, that text takes its place.
        m.activate_takes = false;
        auto r = ativar_perfil(m.request(), "competitivo");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "o perfil não ficou ativo");
        m.load_error = "competitivo: regra inválida";
        r = ativar_perfil(m.request(), "competitivo");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "competitivo: regra inválida");
    }
    {
        Model m;
        EXPECT_TRUE(ativar_perfil(m.request(), "jogo-live"));
    }
}

TEST(ProfileSwitch, AFailedStepEndsTheSwitch) {
    Model e;
    e.active = "jogo-live";
    // Answers Deactivate itself and passes the rest to the model, logging the refused command by
    // hand so that the log stays complete.
    auto fail_deactivate = [&e](EngineCommand c) -> opt::EngineReply {
        if (c.tag == EngineCommandTag::Deactivate) {
            e.log.push_back("Deactivate");
            return err("otimizador não respondeu");
        }
        return e.request()(std::move(c));
    };
    auto v = trocar_perfil(fail_deactivate, "competitivo");
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error(), "otimizador não respondeu");
    // Neither LoadBuiltin nor Activate follows the refused Deactivate, and "jogo-live" is still
    // the model's active profile.
    EXPECT_EQ(e.log, (Log{"State", "Deactivate"}));
}

TEST(ProfileSwitch, TheLockIsHeldForTheWholeSwitchAndReleasedOnAnException) {
    Model m;
    m.active = "jogo-live";
    std::vector<bool> held;
    m.before = [&](const EngineCommand& c) {
        const bool free = perfil_lock().try_lock();
        if (free) perfil_lock().unlock();
        held.push_back(!free);
        if (c.tag == EngineCommandTag::LoadBuiltin) throw std::runtime_error("falha injetada");
    };
    EXPECT_THROW((void)trocar_perfil(m.request(), "competitivo"), std::runtime_error);
    // Three entries for State, Deactivate and the LoadBuiltin that threw; Activate was never
    // reached.
    EXPECT_EQ(held, (std::vector<bool>{true, true, true}));
    ASSERT_TRUE(perfil_lock().try_lock());  // released
    perfil_lock().unlock();
    m.before = nullptr;
    // Deactivate had already gone through before the exception, so this switch starts with no
    // active profile and still succeeds.
    EXPECT_TRUE(ativar_perfil(m.request(), "competitivo"));
    // The same for desligar_perfil, where the hook throws on the first command, State.
    EXPECT_THROW(
        {
            m.before = [](const EngineCommand&) { throw std::runtime_error("y"); };
            (void)desligar_perfil(m.request());
        },
        std::runtime_error);
    ASSERT_TRUE(perfil_lock().try_lock());
    perfil_lock().unlock();
}

TEST(ProfileSwitch, TwoThreadsSwitchingAtOnceNeverInterleave) {
    Model m;
    std::mutex log_m;
    std::vector<std::pair<int, std::string>> seen;  // (thread, command)
    auto tagged = [&](int who) {
        EngineRequest inner = m.request();
        // Copies the inner request and the thread number into the function, since both are locals
        // of this call; the log and its mutex are shared by reference.
        return EngineRequest([&, who, inner](EngineCommand c) {
            {
                // Covers the log entry only. Holding it across the inner call would keep the
                // threads apart by itself and hide a missing switch lock.
                std::lock_guard l(log_m);
                seen.emplace_back(who, testing::FakeEngine::describe(c));
            }
            std::this_thread::yield();  // give the other thread every chance to cut in
            return inner(std::move(c));
        });
    };
    std::atomic<bool> go{false};
    auto worker = [&](int who, const char* a, const char* b) {
        const EngineRequest req = tagged(who);
        while (!go) std::this_thread::yield();
        // Even rounds ask for b and odd rounds for a, so the thread keeps changing its wish.
        // Rounds 0, 7, 14 and so on also switch off, which mixes both kinds of switch.
        for (int i = 0; i < 200; ++i) {
            (void)trocar_perfil(req, i % 2 ? a : b);
            if (i % 7 == 0) (void)desligar_perfil(req);
        }
    };
    std::thread t1(worker, 1, "competitivo", "jogo-live");
    std::thread t2(worker, 2, "dia-a-dia", "pc-padrao");
    go = true;
    t1.join();
    t2.join();
    // Every switch starts with State; from one State to the next, one thread alone talks.
    int owner = 0;
    // The owner starts at 0, which is no thread's number, so a log that did not begin with State
    // would fail at once. Threads may follow each other in any order, as long as a new State comes
    // first.
    for (const auto& [who, c] : seen) {
        if (c == "State") owner = who;
        ASSERT_EQ(who, owner) << "a command of thread " << who << " fell inside a switch of thread " << owner;
    }
}

// --- The measurement wind-down at exit ---

struct WindDown : ::testing::Test {
    zt::testing::TempMachine machine;
    std::unique_ptr<host::App> app = testing::make_app(nullptr);
    Model m;
    void SetUp() override {
        // An earlier wind-down leaves the cancel flag raised, so it is lowered here for the tests
        // that check it.
        prova_cancelada() = false;
        (void)prova_restauro().take();
    }
    void TearDown() override { (void)prova_restauro().take(); }
};

TEST_F(WindDown, PutsBackThePreviousProfile) {
    struct Case {
        std::optional<std::string> active, prev;
        Log sent;
    };
    // The first State is the wind-down's own look and the second belongs to the switch it then
    // calls. A single State therefore means that no switch was needed, as when "competitivo" was
    // active both before and now.
    const Case cases[] = {
        {"jogo-live", std::nullopt, {"State", "State", "Deactivate"}},
        {"competitivo", "competitivo", {"State"}},
        {"pc-padrao", "jogo-live", {"State", "State", "Deactivate", "LoadBuiltin jogo-live", "Activate jogo-live"}},
        {"dia-a-dia", "jogo-live", {"State", "State", "Deactivate", "LoadBuiltin jogo-live", "Activate jogo-live"}},
        {std::nullopt, "competitivo", {"State", "State", "LoadBuiltin competitivo", "Activate competitivo"}},
        {std::nullopt, std::nullopt, {"State"}},
    };
    for (const auto& c : cases) {
        Model model;
        model.active = c.active;
        // Keeps the model consistent: an active profile is one that was loaded.
        model.loaded = c.active;
        // No measurer and an empty capture path, so the profile step is the one that acts on this
        // record.
        prova_restauro().fill(ProvaRestauro{std::nullopt, true, "", c.prev});
        prova_desfazer_ao_sair(*app, model.request());
        EXPECT_EQ(model.log, c.sent) << c.active.value_or("-") << " / " << c.prev.value_or("-");
        // The wind-down took the record out, so a second call would find nothing to undo.
        EXPECT_FALSE(prova_restauro().take().has_value());
    }
}

TEST_F(WindDown, CancelsDeletesTheCaptureAndLiftsThePause) {
    const std::string capture = "C:\\Users\\Gamer\\AppData\\Local\\Zantor\\elev\\prova-1.csv";
    ASSERT_TRUE(fs::create_dirs("C:\\Users\\Gamer\\AppData\\Local\\Zantor\\elev"));
    ASSERT_TRUE(fs::write_file(capture, "x"));
    auto a = app->try_state<Auto>();
    // A pause of twenty minutes cannot run out during the test, so only the wind-down can have
    // cleared it.
    a->pause_until = clk::mono() + std::chrono::seconds(1200);
    prova_restauro().fill(ProvaRestauro{std::nullopt, true, capture, std::nullopt});
    prova_desfazer_ao_sair(*app, std::nullopt);  // no engine: no profile step
    EXPECT_TRUE(prova_cancelada().load());
    EXPECT_FALSE(fs::exists(capture));
    EXPECT_FALSE(a->pause_until.has_value());
    EXPECT_TRUE(a->changed.load());
}

TEST_F(WindDown, WithoutARecordNothingIsSwitchedAndThePauseStays) {
    auto a = app->try_state<Auto>();
    const auto until = clk::mono() + std::chrono::seconds(1200);
    a->pause_until = until;
    prova_desfazer_ao_sair(*app, m.request());
    EXPECT_TRUE(m.log.empty());
    // The pause belongs to a run that left a record; without one it is kept as it was, while the
    // cancel flag below is raised all the same.
    EXPECT_EQ(a->pause_until, until);
    EXPECT_FALSE(a->changed.load());
    EXPECT_TRUE(prova_cancelada().load());
}

}  // namespace
}  // namespace zt::app
