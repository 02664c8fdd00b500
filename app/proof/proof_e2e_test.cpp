// End to end on the simulated machine, on an accelerated clock: the program's core with its real
// engine measures the fixture's game with the stand-in frame-capture program, which renders the
// game faster on the High performance power plan that the Turbo mode sets. The run ends with the
// result document, the kept capture and the Turbo mode that was on before it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "agent/proof/measurer.h"
#include "agent/proof/measurer_mode.h"
#include "app/testing/app_test_util.h"
#include "app/testing/proof_wait.h"
#include "app/commands/core.h"
#include "app/session/auto_mode.h"
#include "app/proof/state.h"
#include "app/proof/proof_run.h"
#include "app/session/proof_state.h"
#include "common/json.h"
#include "platform/fs.h"
#include "platform/thread.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/process_table.h"
#include "platform/simulated/scaled_clock.h"
#include "tests/support/child_mode.h"
#include "tests/support/accelerated.h"
#include "tests/support/judged_frames.h"
#include "tests/support/test_processes.h"
#include "tests/support/sanitized.h"
#include "tests/support/temp_machine.h"

namespace zt::app {
namespace {

using app::testing::call;
using json::Json;

// Started through the (simulated) elevation prompt, this test executable runs the measurer mode.
ZT_CHILD_MODE("--zt-medidor", [](const std::vector<std::string>& args) { return proof::medidor_main(args); });


// The fixture's game at 100 FPS, 130 on the Turbo's power plan, an account that may capture frames
// itself, and the program's core on the accelerated clock (the run's thread pacing it) with the
// Turbo mode "jogo-live" on.
class ProvaPontaAPonta : public ::testing::Test {
protected:
    explicit ProvaPontaAPonta(double escala = 20) : fast_(escala, {std::string(kProvaThreadName)}) {
        sim::with_state([](Json& s, bool& changed) {
            s["self"]["groups"] = Json::array({std::string(proof::kSidPerformanceLogUsers)});
            s["captureSim"] = {{"fps", 100}, {"fpsTurbo", 130}};
            changed = true;
        });
        prova_em_andamento() = false;
        (void)prova_restauro().take();
    }
    void SetUp() override {
        core_ = core_start();
        const host::Answer turbo = call(app(), "turbo_on", {{"mode", "jogo-live"}});
        ASSERT_TRUE(turbo.ok) << turbo.body;
    }
    void TearDown() override { core_->shutdown(); }
    host::App& app() { return core_->app(); }

    // One whole run of the game; the state at its end.
    Json prova_inteira() {
        const host::Answer run = call(app(), "prova_run", {{"pid", 9436}, {"name", "VALORANT-Win64-Shipping.exe"}});
        EXPECT_TRUE(run.ok) << run.body;
        if (run.ok) {
            EXPECT_EQ(Json::parse(run.body)["fase"], "preparando");
        }
        EXPECT_TRUE(app::testing::esperar_fim_da_prova(app(), std::chrono::minutes(3)));
        return Json::parse(call(app(), "prova_status").body);
    }

    // The kept capture cut at the kept marks as the comparison cuts it: every judged frame is of
    // its own side (100 FPS without the Turbo, 130 with it).
    void so_quadros_do_proprio_lado(const std::string& rota) {
        const std::string pasta = "C:\\Users\\Gamer\\AppData\\Local\\Zantor\\prova\\";
        const std::string csv = fs::read_file(pasta + "ultima.csv").value_or("");
        const Json ultima = Json::parse(fs::read_file(pasta + "ultima.json").value_or("{}"));
        const std::vector<double> marcas = ultima.value("marcas", std::vector<double>{});
        const auto rodadas = zt::testing::janelas_julgadas(csv, marcas, "VALORANT-Win64-Shipping.exe", 10, 1000.0 / 130);
        ASSERT_EQ(rodadas.size(), 11u) << rota;
        for (size_t i = 0; i < rodadas.size(); ++i) {
            EXPECT_GT(rodadas[i].quadros, 1000u) << rota << ", rodada " << i + 1;
            EXPECT_EQ(rodadas[i].do_outro_lado, 0u) << rota << ", rodada " << i + 1 << " de " << rodadas[i].quadros;
        }
    }

    zt::testing::TempMachine m_;
    zt::testing::Accelerated fast_;
    std::unique_ptr<Core> core_;
};

TEST_F(ProvaPontaAPonta, AnAcceleratedRunEndsWithTheResultAndThePreviousProfile) {
    const Json st = prova_inteira();
    ASSERT_EQ(st["fase"], "pronto") << st.dump();
    EXPECT_TRUE(st["basePadrao"]);
    const Json& r = st["resultado"];
    EXPECT_EQ(r["jogo"], "VALORANT-Win64-Shipping.exe");
    EXPECT_EQ(r["comparacao"]["veredito"], "Comprovado") << r["comparacao"].dump();
    EXPECT_EQ(r["antes"].size(), 6u);
    EXPECT_EQ(r["depois"].size(), 5u);
    EXPECT_GT(r["comparacao"]["fps_medio"]["pct"].get<double>(), 20.0);
    EXPECT_FALSE(r["grafico"].is_null());
    // The Turbo mode that was on is on again; the capture and its marks were kept.
    const Json view = Json::parse(call(app(), "opt_state").body);
    EXPECT_EQ(view["activeProfile"], "jogo-live");
    EXPECT_TRUE(fs::exists("C:\\Users\\Gamer\\AppData\\Local\\Zantor\\prova\\ultima.csv"));
    const Json ultima = Json::parse(fs::read_file("C:\\Users\\Gamer\\AppData\\Local\\Zantor\\prova\\ultima.json").value());
    EXPECT_EQ(ultima["marcas"].size(), 12u);
    so_quadros_do_proprio_lado("direto");
    // Nothing of the run is left in the exchange folder.
    for (const auto& e : fs::list_dir("C:\\Users\\Gamer\\AppData\\Local\\Zantor\\elev").value_or(std::vector<fs::DirEntry>{}))
        EXPECT_NE(e.name.rfind("Zantor-prova-", 0), 0u) << e.name;
}

// The frame-capture program takes 2 s to start capturing (its trace session), and a standard
// account measures through the elevation prompt, which the user answers after 8 s (the copy then
// starts and checks the program before it runs it): the marks count on the capture's own clock,
// so on both routes every round is cut where it was played, no round judges a frame of the other
// side, and the gain reads the game's true +30 %.
TEST_F(ProvaPontaAPonta, ThroughASlowPromptTheGainReadsAsItDoesDirectly) {
    sim::with_state([](Json& s, bool& changed) {
        s["captureSim"]["startDelayS"] = 2;
        changed = true;
    });
    const Json direto = prova_inteira();
    ASSERT_EQ(direto["fase"], "pronto") << direto.dump();
    EXPECT_EQ(sim::read_state().value("elevationPrompts", 0), 0);
    so_quadros_do_proprio_lado("direto");

    sim::with_state([](Json& s, bool& changed) {
        s["self"]["groups"] = Json::array();
        s["promptDelayMs"] = 8000;
        changed = true;
    });
    const Json elevado = prova_inteira();
    ASSERT_EQ(elevado["fase"], "pronto") << elevado.dump();
    EXPECT_EQ(sim::read_state().value("elevationPrompts", 0), 1);
    so_quadros_do_proprio_lado("pelo aviso");

    const double g_direto = direto["resultado"]["comparacao"]["fps_medio"]["pct"].get<double>();
    const double g_elevado = elevado["resultado"]["comparacao"]["fps_medio"]["pct"].get<double>();
    EXPECT_NEAR(g_direto, 30.0, 0.5);
    EXPECT_NEAR(g_elevado, 30.0, 0.5);
    EXPECT_NEAR(g_elevado, g_direto, 0.5) << "direto " << g_direto << "%, pelo aviso " << g_elevado << "%";
    EXPECT_EQ(elevado["resultado"]["comparacao"]["veredito"], "Comprovado");
    std::printf("FPS médio: direto %+.1f%%, pelo aviso de 8 s %+.1f%%\n", g_direto, g_elevado);
}

// The program's own work costs real time on the accelerated clock, not twenty times as much: a
// switch whose power plan change takes 0.4 s (a busy PC) leaves every judged frame on its own side
// and the gain where it is, as it would on a real PC (8 s of a clock that multiplied it would fall
// past the 5 s each round skips).
TEST_F(ProvaPontaAPonta, ASlowSwitchCostsItsRealTimeNotTwentyTimesAsMuch) {
    std::atomic<int> trocas{0};
    sim::set_call_hook([&](std::string_view call, std::string_view) {
        if (call != "power.set_active") return;
        ++trocas;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    });
    struct SemGancho {
        ~SemGancho() { sim::set_call_hook(nullptr); }
    } sem_gancho;
    const Json st = prova_inteira();
    ASSERT_EQ(st["fase"], "pronto") << st.dump();
    EXPECT_GE(trocas.load(), 10);
    so_quadros_do_proprio_lado("troca lenta");
    EXPECT_NEAR(st["resultado"]["comparacao"]["fps_medio"]["pct"].get<double>(), 30.0, 0.5);
}

// Cancelled runs through the elevation prompt, on a clock only four times faster: the copy and
// its capture program are watched as processes of this test.
class ProvaCancelada : public ProvaPontaAPonta {
protected:
    ProvaCancelada() : ProvaPontaAPonta(4) {
        sim::with_state([](Json& s, bool& changed) {
            s["self"]["groups"] = Json::array();  // a standard account: the prompt, then the copy
            s["promptDelayMs"] = 4000;
            changed = true;
        });
    }
    void iniciar() {
        const host::Answer run = call(app(), "prova_run", {{"pid", 9436}, {"name", "VALORANT-Win64-Shipping.exe"}});
        ASSERT_TRUE(run.ok) << run.body;
    }
    // Waits (at most a minute of real time) for the state to satisfy f.
    bool esperar(const std::function<bool(const Json&)>& f) {
        const auto limite = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < limite) {
            if (f(Json::parse(call(app(), "prova_status").body))) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    void cancelar_e_esperar_o_fim() {
        ASSERT_TRUE(call(app(), "prova_cancel").ok);
        ASSERT_TRUE(app::testing::esperar_fim_da_prova(app(), std::chrono::minutes(1)));
        EXPECT_EQ(Json::parse(call(app(), "prova_status").body)["fase"], "parado");
    }
    // This test's elevated copies and capture programs that still run.
    static std::vector<pid_t> copias() { return zt::testing::descendentes_vivos(::getpid(), {}, true); }
    static std::vector<pid_t> programas() { return zt::testing::descendentes_vivos(::getpid(), zt::testing::kProgramaCaptura); }
    static std::vector<std::string> restos_no_elev() {
        std::vector<std::string> out;
        for (const auto& e : fs::list_dir("C:\\Users\\Gamer\\AppData\\Local\\Zantor\\elev").value_or(std::vector<fs::DirEntry>{}))
            if (e.name.rfind("Zantor-prova-", 0) == 0) out.push_back(e.name);
        return out;
    }
};

// "Cancelar" in round 2 ends the elevated copy and its capture program at once (not 327 s later),
// even where the copy, running as an administrator, does not let the program terminate it.
TEST_F(ProvaCancelada, TheCapturesProgramEndsWithTheRunEvenWhenTheCopyCannotBeTerminated) {
    sim::inject_failure("shell.terminate", 5, "elevated");
    iniciar();
    ASSERT_TRUE(esperar([](const Json& e) { return e["fase"] == "medindo" && e["rodada"] == 2; }));
    const std::vector<pid_t> rodando = programas();
    ASSERT_EQ(rodando.size(), 1u);
    cancelar_e_esperar_o_fim();
    for (pid_t p : rodando) EXPECT_FALSE(zt::testing::vivo(p)) << "o programa de captura " << p << " segue rodando";
    EXPECT_TRUE(copias().empty());
    EXPECT_TRUE(restos_no_elev().empty()) << restos_no_elev().front();
}

// "Cancelar" while the elevation prompt is open: the copy the user then allows captures nothing,
// and nothing of the run stays in the exchange folder.
TEST_F(ProvaCancelada, ACancelWhileThePromptIsOpenLeavesNothingRunningNorInTheExchangeFolder) {
    iniciar();
    const auto limite = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (zt::testing::elevation_prompts() == 0 && std::chrono::steady_clock::now() < limite)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(zt::testing::elevation_prompts(), 1);
    cancelar_e_esperar_o_fim();
    EXPECT_TRUE(programas().empty());
    EXPECT_TRUE(copias().empty());
    EXPECT_TRUE(restos_no_elev().empty()) << restos_no_elev().front();
}

// The proof with the automatic mode on. The fixture's game runs beside OBS, so the automatic mode
// switches "Jogo + Live" on for it; the player starts the proof, which measures that mode against
// its baseline, and the game closes at some moment of it. The automatic mode cycles every 2 s of
// the run's clock, as on a real PC. Whatever the moment, 60 s of that clock after the game closed
// no profile is active and every value the Turbo changed (mouse, Game Bar, USB and power, the chat
// programs' priorities, services) is as it was before the automatic mode switched it on.
enum class Momento { Clique, AntesDoPrimeiroQuadro, Rodada, DepoisDoSim, DepoisDoNao, UltimoSegundo, DepoisDoVeredito };

struct Fechamento {
    const char* nome;
    Momento momento;
    uint32_t rodada = 0;        // Momento::Rodada: the round
    const char* erro = nullptr;  // the run's error, when the moment decides it
};

class ProvaComAutomatico : public ::testing::TestWithParam<Fechamento> {
protected:
    ProvaComAutomatico() : fast_(20, {std::string(kProvaThreadName), std::string(kAutoThreadName)}) {
        sim::with_state([](Json& s, bool& changed) {
            s["self"]["groups"] = Json::array({std::string(proof::kSidPerformanceLogUsers)});
            // The first frame comes a while after the capture program started.
            s["captureSim"] = {{"fps", 100}, {"fpsTurbo", 130}, {"startDelayS", 4}};
            changed = true;
        });
        prova_em_andamento() = false;
        prova_cancelada() = false;
        (void)prova_restauro().take();
        antes_ = valores();
    }
    void SetUp() override {
        core_ = core_start();
        // The automatic mode's thread as the desktop runs it, its 2 s on the run's clock.
        auto_ = std::thread([this] {
            thread::set_current_name(kAutoThreadName);
            AutoLoop loop(app(), engine_request(*core_->state().engine), auto_sources());
            loop.begin();
            while (parar_.sleep_for(kAutoCycle)) loop.cycle();
        });
        ASSERT_TRUE(esperar([this] {
            const Json st = Json::parse(call(app(), "auto_get").body);
            return st["byAuto"] == true && st["mode"] == "jogo-live";
        })) << "o automático não ligou o Turbo para o jogo";
        ASSERT_FALSE(valores() == antes_) << "o Turbo não mudou nada na máquina";
    }
    void TearDown() override {
        parar_.request();
        if (auto_.joinable()) auto_.join();
        core_->shutdown();
    }
    host::App& app() { return core_->app(); }

    // What the Turbo may change on the machine, the game's own record (it closes) and the
    // program's processes (the capture program, the elevated copy) left out.
    static Json valores() {
        const Json s = sim::read_state();
        Json out = Json::object();
        for (const char* k : {"registry", "power", "services"}) out[k] = s.value(k, Json());
        Json procs = Json::object();
        for (const auto& p : s.value("processes", Json::array())) {
            const uint32_t pid = p.value("pid", 0u);
            if (pid == kPidJogo || p.contains("hostPid")) continue;
            procs[std::to_string(pid)] = p;
        }
        out["processes"] = procs;
        return out;
    }
    // Waits (at most two minutes of real time) for f.
    static bool esperar(const std::function<bool()>& f) {
        const auto limite = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (std::chrono::steady_clock::now() < limite) {
            if (f()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    Json estado() { return Json::parse(prova_estado_json(prova_estado_ler())); }

    static constexpr uint32_t kPidJogo = 9436;
    zt::testing::TempMachine m_;
    zt::testing::Accelerated fast_;
    Json antes_;
    std::unique_ptr<Core> core_;
    cancel::Token parar_;
    std::thread auto_;
};

TEST_P(ProvaComAutomatico, TheAutomaticModesTurboSwitchesOffAsWithoutAProof) {
    const Fechamento& c = GetParam();
    if (c.momento == Momento::DepoisDoSim || c.momento == Momento::DepoisDoNao) {
        // A standard account: the elevation prompt, answered after 3 s.
        sim::with_state([&](Json& s, bool& changed) {
            s["self"]["groups"] = Json::array();
            s["promptPolicy"] = c.momento == Momento::DepoisDoSim ? "accept" : "decline";
            s["promptDelayMs"] = 3000;
            changed = true;
        });
    }
    const host::Answer run = call(app(), "prova_run", {{"pid", kPidJogo}, {"name", "VALORANT-Win64-Shipping.exe"}});
    ASSERT_TRUE(run.ok) << run.body;

    // The moment the game closes.
    const auto chegou = [&]() -> bool {
        const Json e = estado();
        switch (c.momento) {
            case Momento::Clique: return true;
            case Momento::AntesDoPrimeiroQuadro:
            case Momento::DepoisDoSim: return prova_restauro().filled();  // the capture program runs
            case Momento::Rodada: return e["fase"] == "medindo" && e["rodada"] == c.rodada;
            case Momento::DepoisDoNao: return e["fase"] == "erro";
            case Momento::UltimoSegundo:
                if (e["fase"] == "calculando" || e["fase"] == "pronto" || e["fase"] == "erro") return true;
                return e["fase"] == "medindo" && e["rodada"] == 11 && e["restanteS"].get<uint32_t>() <= 1;
            case Momento::DepoisDoVeredito: return e["fase"] == "pronto";
        }
        return true;
    };
    ASSERT_TRUE(esperar(chegou)) << estado().dump();
    if (c.momento == Momento::UltimoSegundo) {
        ASSERT_EQ(estado()["fase"], "medindo") << "a prova passou do último segundo";
    }
    if (c.momento == Momento::DepoisDoVeredito) clk::sleep_for(std::chrono::seconds(3));
    ASSERT_TRUE(sim::stop_process(kPidJogo));
    const clk::MonoTime fechou = clk::mono();

    // The run ends, and 60 s of its clock pass after the game closed.
    ASSERT_TRUE(esperar([&] { return !prova_em_andamento() && clk::mono() >= fechou + std::chrono::seconds(60); }));
    const Json fim = estado();
    if (c.momento == Momento::DepoisDoVeredito) {
        EXPECT_EQ(fim["fase"], "pronto") << fim.dump();
    } else if (c.momento != Momento::UltimoSegundo) {
        EXPECT_EQ(fim["fase"], "erro") << fim.dump();
    }
    if (c.erro) {
        EXPECT_EQ(fim["erro"], c.erro);
    }

    const Json view = Json::parse(call(app(), "opt_state").body);
    EXPECT_TRUE(view["activeProfile"].is_null()) << view["activeProfile"];
    EXPECT_TRUE(view["pending"].empty()) << view["pending"].size() << " mudanças em vigor";
    const Json st = Json::parse(call(app(), "auto_get").body);
    EXPECT_EQ(st["turboOn"], false) << st.dump();
    EXPECT_EQ(st["byAuto"], false) << st.dump();
    EXPECT_EQ(st["game"], "") << st.dump();
    const Json depois = valores();
    EXPECT_TRUE(depois == antes_) << "o que ficou mudado: " << Json::diff(antes_, depois).dump(1);
}

INSTANTIATE_TEST_SUITE_P(
    OJogoFecha, ProvaComAutomatico,
    ::testing::Values(Fechamento{"NoClique", Momento::Clique},
                      Fechamento{"AntesDoPrimeiroQuadro", Momento::AntesDoPrimeiroQuadro, 0, kJogoFechouAntes.data()},
                      Fechamento{"NaRodada1", Momento::Rodada, 1,
                                 "O jogo fechou durante a rodada 1: a Prova parou. Abra o jogo e comece de novo."},
                      Fechamento{"NaRodada6", Momento::Rodada, 6,
                                 "O jogo fechou durante a rodada 6: a Prova parou. Abra o jogo e comece de novo."},
                      Fechamento{"DepoisDoSimDoAviso", Momento::DepoisDoSim, 0, kJogoFechouAntes.data()},
                      Fechamento{"DepoisDoNaoDoAviso", Momento::DepoisDoNao, 0, "permissão negada no aviso do Windows"},
                      Fechamento{"NoUltimoSegundo", Momento::UltimoSegundo},
                      Fechamento{"DepoisDoVeredito", Momento::DepoisDoVeredito}),
    [](const ::testing::TestParamInfo<Fechamento>& i) { return std::string(i.param.nome); });

}  // namespace
}  // namespace zt::app
