#include "app/proof/live_fps.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "app/testing/app_test_util.h"
#include "app/session/end_words.h"
#include "app/session/proof_state.h"
#include "app/settings.h"
#include "common/json.h"
#include "common/winpath.h"
#include "platform/fs.h"
#include "platform/shell.h"
#include "agent/proof/measurer_mode.h"
#include "platform/simulated/machine.h"
#include "agent/base/installation.h"
#include "tests/support/child_mode.h"
#include "tests/support/changeable_measurer.h"
#include "tests/support/temp_machine.h"

namespace zt::app {
namespace {

ZT_CHILD_MODE("fps-dorme", [](const std::vector<std::string>&) {
    std::this_thread::sleep_for(std::chrono::minutes(5));
    return 0;
});
ZT_CHILD_MODE("fps-sai", [](const std::vector<std::string>& a) { return a.empty() ? 0 : std::stoi(a[0]); });

constexpr const char* kJogoAoVivo = "VALORANT-Win64-Shipping.exe";
constexpr const char* kAoVivo = "C:\\Users\\Gamer\\AppData\\Local\\Zantor\\aovivo";
constexpr const char* kLog = "C:\\Users\\Gamer\\AppData\\Local\\Zantor\\logs\\fps.log";

void processo(uint32_t pid, const std::string& nome) {
    sim::with_state([&](json::Json& s, bool& changed) {
        s["processes"].push_back({{"pid", pid}, {"name", nome}, {"parentPid", 4120}, {"createTime", 133000000000000000ull},
                                  {"threads", 4}, {"sessionId", 1}});
        changed = true;
    });
}

void sem_processo(uint32_t pid) {
    sim::with_state([&](json::Json& s, bool& changed) {
        auto& list = s["processes"];
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i]["pid"] == pid) {
                list.erase(i);
                changed = true;
                return;
            }
    });
}

// Frames of one game at a steady rate, as the frame-capture program writes them.
std::string quadros(int n, double ms, const char* jogo = kJogoAoVivo) {
    std::string out;
    for (int i = 0; i < n; ++i) out += fmt::format("{},9436,{:.4f},12.5\n", jogo, ms);
    return out;
}

class FpsAoVivoTeste : public ::testing::Test {
protected:
    void SetUp() override {
        app_ = testing::make_app(nullptr);
        app_->set_event_sink([this](const std::string& nome, const std::string& dados) {
            if (nome == kEventoFps) eventos_.push_back(json::Json::parse(dados));
        });
        f_ = app_->try_state<FpsAoVivo>().get();
        (void)prova_restauro().take();
        FpsAmbiente amb;
        amb.amostra = [this] { return amostra_; };
        amb.em_frente = [this] { return em_frente_; };
        amb.conta_pode_medir = [this] { return pode_; };
        amb.iniciar_direto = [this](const std::string& programa, const std::vector<std::string>& args,
                                    const std::string& saida) -> OsResult<shell::Child> {
            diretos_.push_back({programa, args, saida});
            (void)fs::append_file(saida, "");  // the program's output file, opened for appending
            auto c = shell::spawn_self({"--zt-child", filho_direto_});
            if (c) diretos_.back().pid = c->pid();
            if (ao_iniciar_) ao_iniciar_();
            // A program that ends at once has ended before the loop looks (its clock does not wait).
            while (c && filho_direto_ == "fps-sai") {
                auto r = c->wait(std::chrono::milliseconds(0));
                if (!r || r->has_value()) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return c;
        };
        amb.medidor_elevado = [this](std::span<const std::string> args) -> Result<proof::Medidor, std::string> {
            elevados_.emplace_back(args.begin(), args.end());
            if (recusa_) return err(*recusa_);
            std::vector<std::string> linha{"--zt-child"};
            linha.insert(linha.end(), filho_elevado_.begin(), filho_elevado_.end());
            auto c = shell::spawn_self(linha);
            // A copy that ends at once has ended before the loop looks (its clock does not wait).
            while (c && filho_elevado_.front() == "fps-sai") {
                auto r = c->wait(std::chrono::milliseconds(0));
                if (!r || r->has_value()) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return proof::Medidor{std::move(*c), false, clk::mono()};
        };
        loop_.emplace(*app_, *f_, std::move(amb), parar_);
    }
    void TearDown() override { medidor_parar(*f_, std::nullopt); }

    void tick() {
        clock_.advance(std::chrono::seconds(1));
        loop_->tick();
    }
    FpsStatus status() {
        std::lock_guard l(f_->status_m);
        return f_->status;
    }
    void ligar(bool on = true) { ASSERT_TRUE(fps_aovivo_ligar(*f_, on)); }
    std::string captura() { return diretos_.empty() ? elevados_.back().at(3) : diretos_.back().saida; }

    struct Direto {
        std::string programa;
        std::vector<std::string> args;
        std::string saida;
        uint32_t pid = 0;
    };
    zt::testing::TempMachine machine_;
    clk::FakeClock clock_;
    clk::ScopedClock use_{clock_};
    std::unique_ptr<host::App> app_;
    FpsAoVivo* f_ = nullptr;
    cancel::Token parar_;
    std::function<void()> ao_iniciar_;
    std::optional<FpsLoop> loop_;
    std::vector<json::Json> eventos_;
    std::optional<json::Json> amostra_;
    bool em_frente_ = false;
    bool pode_ = true;
    std::string filho_direto_ = "fps-dorme";
    std::vector<std::string> filho_elevado_{"fps-dorme"};
    std::optional<std::string> recusa_;
    std::vector<Direto> diretos_;
    std::vector<std::vector<std::string>> elevados_;
};

TEST_F(FpsAoVivoTeste, BeforeTheFirstTickAndSwitchedOff) {
    EXPECT_EQ(testing::call(*app_, "fps_aovivo_get").body,
              R"({"ligado":false,"estado":"","jogo":"","fps":null,"inputMs":null,"detalhe":""})");
    tick();
    EXPECT_EQ(status().estado, "desligado");
    EXPECT_EQ(eventos_.size(), 1u);
    tick();
    EXPECT_EQ(eventos_.size(), 1u);  // nothing changed, nothing sent
}

TEST_F(FpsAoVivoTeste, TheSwitchIsWrittenFirst) {
    const host::Answer a = testing::call(*app_, "fps_aovivo_definir", {{"ligar", true}});
    ASSERT_TRUE(a.ok) << a.body;
    EXPECT_EQ(a.body, R"({"ligado":true,"estado":"","jogo":"","fps":null,"inputMs":null,"detalhe":""})");
    EXPECT_EQ(fs::read_file(fps_arquivo()).value(), R"({"ligado":true})");
    EXPECT_TRUE(f_->mudou.load());
    sim::inject_failure("fs.create", 19, "fps_aovivo.json");
    const host::Answer b = testing::call(*app_, "fps_aovivo_definir", {{"ligar", false}});
    EXPECT_FALSE(b.ok);
    EXPECT_TRUE(f_->ligado.load());
    EXPECT_TRUE(json::Json::parse(testing::call(*app_, "fps_aovivo_get").body)["ligado"]);
}

TEST_F(FpsAoVivoTeste, MeasuresTheGameDirectlyWhenTheAccountMay) {
    ligar();
    tick();
    ASSERT_EQ(diretos_.size(), 1u);
    EXPECT_EQ(diretos_[0].programa, "C:\\Program Files\\Zantor\\PresentMon.exe");
    EXPECT_EQ(diretos_[0].args, (std::vector<std::string>{"--process_id", "9436", "--terminate_on_proc_exit",
                                                          "--no_console_stats", "--session_name", "ZantorAoVivo",
                                                          "--stop_existing_session", "--output_stdout"}));
    EXPECT_EQ(diretos_[0].saida.rfind(std::string(kAoVivo) + "\\", 0), 0u);
    EXPECT_EQ(status().estado, "esperando");
    EXPECT_EQ(status().jogo, "Valorant");
    EXPECT_EQ(status().detalhe, "VALORANT-Win64-Shipping.exe: medindo (a conta já tem permissão)");
    EXPECT_TRUE(elevados_.empty());

    ASSERT_TRUE(fs::append_file(captura(), "Application,ProcessID,MsBetweenPresents,MsAllInputToPhotonLatency\n" + quadros(300, 10.0)));
    tick();
    EXPECT_EQ(status().estado, "medindo");
    EXPECT_EQ(status().fps, 100.0);
    EXPECT_EQ(status().input_ms, 12.5);
    EXPECT_EQ(eventos_.back()["fps"], 100.0);
    // No new bytes for more than 2 s: waiting again.
    tick();
    tick();
    tick();
    EXPECT_EQ(status().estado, "esperando");
}

// Zantor opened as administrator: the direct start would run the frame-capture program with those
// rights. One Users may change is not started, nor is the prompt tried, and the card says why.
TEST_F(FpsAoVivoTeste, AsAdministratorAProgramUsersMayChangeIsNotStarted) {
    sim::with_state([](json::Json& s, bool& changed) {
        s["self"]["isAdmin"] = true;
        changed = true;
    });
    zt::testing::dar_a_usuarios(zt::testing::kMedidorInstalado);
    const std::string frase = medidor_protegido(zt::testing::kMedidorInstalado).error();
    ligar();
    tick();
    EXPECT_TRUE(diretos_.empty());
    EXPECT_TRUE(elevados_.empty());
    EXPECT_EQ(status().estado, "erro");
    EXPECT_EQ(status().detalhe, "VALORANT-Win64-Shipping.exe: " + frase);
}

TEST_F(FpsAoVivoTeste, TheProgramsEndDuringAStartUndoesIt) {
    ligar();
    // The program starts ending while the loop waits to see whether the measurer keeps running.
    ao_iniciar_ = [this] { parar_.request(); };
    tick();
    ASSERT_EQ(diretos_.size(), 1u);
    EXPECT_FALSE(loop_->capturando());
    {
        std::lock_guard l(f_->medidor_m);
        EXPECT_FALSE(f_->medidor.has_value());
    }
    EXPECT_NE(::kill(static_cast<pid_t>(diretos_[0].pid), 0), 0) << "the measurer is still running";
    EXPECT_FALSE(fs::exists(diretos_[0].saida));
    EXPECT_TRUE(elevados_.empty());  // and no prompt while the program closes
}

TEST_F(FpsAoVivoTeste, NeverAsksForElevationUnlessTheUserIsLooking) {
    pode_ = false;
    f_->ligado = true;  // on from the settings file: no switch-on in this run
    f_->status.ligado = true;
    tick();
    EXPECT_EQ(status().estado, "permitir");
    EXPECT_EQ(status().detalhe, "VALORANT-Win64-Shipping.exe: a conta ainda não tem permissão de medição; precisa do Sim do Windows");
    tick();
    EXPECT_EQ(status().estado, "permitir");
    EXPECT_TRUE(elevados_.empty());
    // The window comes to the front: the prompt, announced first.
    em_frente_ = true;
    recusa_ = "permissão negada no aviso do Windows";
    tick();
    ASSERT_EQ(elevados_.size(), 1u);
    EXPECT_EQ(elevados_[0].at(2), "--output_file");  // the list as built, not rewritten
    bool pedindo = false;
    for (const auto& e : eventos_) pedindo = pedindo || (e["estado"] == "pedindo" && e["detalhe"] == "");
    EXPECT_TRUE(pedindo);
    EXPECT_EQ(status().estado, "recusado");
    const std::string d = status().detalhe;
    EXPECT_EQ(d, "VALORANT-Win64-Shipping.exe: o aviso do Windows não abriu ou foi negado (permissão negada no aviso do Windows)");
    // Refused stays refused, without asking again.
    for (int i = 0; i < 3; ++i) tick();
    EXPECT_EQ(status().estado, "recusado");
    EXPECT_EQ(elevados_.size(), 1u);
    // Switching on again asks again.
    em_frente_ = false;
    recusa_.reset();
    ligar();
    tick();
    EXPECT_EQ(elevados_.size(), 2u);
    EXPECT_EQ(status().estado, "esperando");
    EXPECT_EQ(status().detalhe, "VALORANT-Win64-Shipping.exe: medidor aberto com permissão de administrador");
}

// Without the frame-capture program the card says so on every tick, whether the user looks or
// not: no permission, prompt or new attempt can help. Once it is back, the game is measured.
TEST_F(FpsAoVivoTeste, AMissingMeasurerIsSaidAsSuchOnEveryTick) {
    const std::string programa = "C:\\Program Files\\Zantor\\PresentMon.exe";
    const std::string guardado = fs::read_file(programa).value();
    ASSERT_TRUE(fs::remove_file(programa));
    for (const bool pode : {true, false}) {
        pode_ = pode;
        f_->ligado = true;  // on from the settings file, the window in the background
        f_->status.ligado = true;
        for (int i = 0; i < 3; ++i) {
            tick();
            EXPECT_EQ(status().estado, "sem-medidor") << pode << " " << i;
        }
        ligar();  // switched on in front of the user
        for (int i = 0; i < 3; ++i) {
            tick();
            EXPECT_EQ(status().estado, "sem-medidor") << pode << " " << i;
        }
    }
    EXPECT_EQ(status().detalhe, "VALORANT-Win64-Shipping.exe: falta o PresentMon.exe, o programa que mede os quadros, na "
                                "pasta do Zantor (C:\\Program Files\\Zantor)");
    EXPECT_TRUE(diretos_.empty());
    EXPECT_TRUE(elevados_.empty());
    for (const auto& e : eventos_) EXPECT_NE(e["estado"], "pedindo");
    ASSERT_TRUE(fs::write_file(programa, guardado));
    pode_ = true;
    tick();
    EXPECT_EQ(status().estado, "esperando");
    EXPECT_EQ(diretos_.size(), 1u);
}

TEST_F(FpsAoVivoTeste, ADirectProgramThatEndsAtOnceFallsBackToThePromptOnlyInFrontOfTheUser) {
    filho_direto_ = "fps-sai";
    ligar();
    recusa_ = "permissão negada no aviso do Windows";
    tick();
    EXPECT_EQ(elevados_.size(), 1u);
    EXPECT_EQ(status().estado, "recusado");
}

TEST_F(FpsAoVivoTeste, AProvaCaptureTakesPrecedence) {
    ligar();
    tick();
    ASSERT_TRUE(loop_->capturando());
    const std::string cap = captura();
    prova_restauro().fill(ProvaRestauro{});
    tick();
    EXPECT_EQ(status().estado, "prova");
    EXPECT_FALSE(loop_->capturando());
    EXPECT_FALSE(fs::exists(cap));
    (void)prova_restauro().take();
}

TEST_F(FpsAoVivoTeste, TheGameClosesAndTheProgramEndsWithIt) {
    filho_direto_ = "fps-dorme";
    ligar();
    tick();
    const std::string cap = captura();
    // The program ended by itself with code 0 when the game closed.
    {
        std::lock_guard l(f_->medidor_m);
        ASSERT_TRUE(f_->medidor->processo.terminate(0));
    }
    sem_processo(9436);
    tick();
    EXPECT_EQ(status().estado, "sem-jogo");
    EXPECT_EQ(status().detalhe, "o medidor parou sozinho (código 0)");
    EXPECT_FALSE(fs::exists(cap));
}

// The elevated copy could not create its capture and started nothing: the log says so in words.
TEST_F(FpsAoVivoTeste, AnElevatedCopyWithoutItsCaptureFileSaysSo) {
    pode_ = false;
    em_frente_ = true;
    filho_elevado_ = {"fps-sai", std::to_string(proof::kMedidorSemSaida)};
    ligar();
    tick();
    ASSERT_EQ(elevados_.size(), 1u);
    tick();
    const std::string log = fs::read_file(kLog).value_or("");
    EXPECT_NE(log.find("o medidor parou sozinho (código 7): " + std::string(proof::kFraseSemSaida)), std::string::npos)
        << log;
}

TEST_F(FpsAoVivoTeste, ACaptureWithoutBytesFor20SecondsTriesAnotherProcess) {
    processo(7000, "cs2.exe");
    ligar();
    tick();
    ASSERT_EQ(diretos_.size(), 1u);
    const std::string primeiro = diretos_[0].args.at(1);
    for (int i = 0; i < 21; ++i) tick();
    ASSERT_EQ(loop_->excluidos().size(), 1u);
    EXPECT_EQ(std::to_string(loop_->excluidos()[0]), primeiro);
    EXPECT_NE(status().detalhe.find(": 20 s sem nenhum quadro; tentando outro processo"), std::string::npos);
    tick();
    ASSERT_EQ(diretos_.size(), 2u);
    EXPECT_NE(diretos_[1].args.at(1), primeiro);
}

TEST_F(FpsAoVivoTeste, TheGameChoice) {
    processo(7001, "BEService.exe");
    processo(7002, "fivem_b2944_gtaprocess.exe");
    processo(7003, "FiveM_Setup_x64.exe");
    ligar();
    tick();
    ASSERT_EQ(diretos_.size(), 1u);
    EXPECT_EQ(diretos_[0].args.at(1), "7002");
    EXPECT_EQ(status().jogo, "FiveM");
}

TEST_F(FpsAoVivoTeste, WithoutAKnownGameTheBusiestPlausibleGraphicsUser) {
    sem_processo(9436);
    ligar();
    auto linha = [](uint32_t pid, const char* nome, double gpu) { return json::Json{{"pid", pid}, {"name", nome}, {"gpuPct", gpu}}; };
    amostra_ = json::Json{{"topGpu", json::Json::array({linha(8001, "Indie.exe", 24.9), linha(8002, "GameLauncher.exe", 80.0),
                                                        linha(8003, "Outro.exe", 25.0), linha(8004, "chrome.exe", 90.0)})}};
    tick();
    ASSERT_EQ(diretos_.size(), 1u);
    EXPECT_EQ(diretos_[0].args.at(1), "8003");
    medidor_parar(*f_, std::nullopt);
    amostra_ = json::Json{{"topGpu", json::Json::array({linha(8001, "Indie.exe", 24.9)})}};
    for (int i = 0; i < 3; ++i) tick();
    EXPECT_EQ(status().estado, "sem-jogo");
}

TEST_F(FpsAoVivoTeste, ExitEndsTheMeasurerAndRemovesTheCaptures) {
    ligar();
    tick();
    ASSERT_TRUE(fs::exists(captura()));
    fps_aovivo_parar(*app_);
    EXPECT_FALSE(fs::exists(kAoVivo));
    std::lock_guard l(f_->medidor_m);
    EXPECT_FALSE(f_->medidor);
}

// The live readout with its real elevated measurer: this program's copy in the measurer mode,
// started through the (simulated) prompt, capturing into "aovivo".
class FpsAoVivoElevado : public ::testing::Test {
protected:
    void SetUp() override {
        app_ = testing::make_app(nullptr);
        f_ = app_->try_state<FpsAoVivo>().get();
        (void)prova_restauro().take();
        FpsAmbiente amb;
        amb.amostra = [] { return std::optional<json::Json>(); };
        amb.em_frente = [] { return true; };
        amb.conta_pode_medir = [] { return false; };
        loop_.emplace(*app_, *f_, std::move(amb), parar_);
    }
    void TearDown() override { (void)medidor_parar(*f_, std::nullopt, std::chrono::seconds(5)); }

    // Switched on with a prompt nobody answers: `tick` waits in it. The capture it names (empty
    // when the prompt never opened).
    std::string abrir_aviso(std::thread& tick) {
        sim::set_prompt_policy("hang");
        const int prompts = zt::testing::elevation_prompts();
        if (!fps_aovivo_ligar(*f_, true)) return "";
        tick = std::thread([this] { loop_->tick(); });
        for (int i = 0; i < 2000 && zt::testing::elevation_prompts() == prompts; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::string captura;
        {
            std::lock_guard l(f_->medidor_m);
            captura = f_->lancando.value_or("");
        }
        if (zt::testing::elevation_prompts() > prompts && !captura.empty()) return captura;
        sim::set_prompt_policy("decline");  // the test cannot go on: the tick is let go
        tick.join();
        return "";
    }

    // The copy a late "Sim" started ends by itself on its stop marker, having captured nothing.
    void espera_copia_parada(const std::string& captura) {
        std::optional<proof::Medidor> m;
        {
            std::lock_guard l(f_->medidor_m);
            m = std::move(f_->medidor);
            f_->medidor.reset();
        }
        ASSERT_TRUE(m);
        auto fim = m->processo.wait(std::chrono::seconds(30));
        ASSERT_TRUE(fim && *fim) << "the copy is still running: nothing ends it any more";
        EXPECT_EQ(**fim, static_cast<uint32_t>(proof::kMedidorParado));
        EXPECT_EQ(fs::read_file(captura).value_or(""), "");  // nothing captured
    }

    // The copy and its capture, once the copy runs.
    std::pair<uint32_t, std::string> copia() {
        std::lock_guard l(f_->medidor_m);
        if (!f_->medidor) return {0, ""};
        return {f_->medidor->processo.pid(), f_->medidor_captura};
    }

    zt::testing::TempMachine machine_;
    std::unique_ptr<host::App> app_;
    FpsAoVivo* f_ = nullptr;
    cancel::Token parar_;
    std::optional<FpsLoop> loop_;
};

// Stopped through the stop marker beside its capture, as the proof's copy: a copy running as an
// administrator need not let this program terminate it.
TEST_F(FpsAoVivoElevado, TheElevatedMeasurerEndsThroughItsStopMarkerEvenWhenItCannotBeTerminated) {
    sim::inject_failure("shell.terminate", 5, "elevated");
    ASSERT_TRUE(fps_aovivo_ligar(*f_, true));
    loop_->tick();
    const auto [pid, captura] = copia();
    ASSERT_NE(pid, 0u) << fps_aovivo_status_json(f_->status);
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), 0), 0) << "the copy is not running";

    ASSERT_TRUE(fps_aovivo_ligar(*f_, false));
    loop_->tick();
    EXPECT_EQ(copia().first, 0u);
    EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0) << "the elevated measurer outlived its stop";
    EXPECT_FALSE(fs::exists(captura));
    EXPECT_FALSE(fs::exists(proof::marca_parar_medidor(captura)));
}

// The program ends while the prompt of the measurer is open: the copy the user allows later finds
// the stop marker and captures nothing, so no measurer outlives the program.
TEST_F(FpsAoVivoElevado, ACopyAllowedAfterTheEndCapturesNothing) {
    std::thread tick;
    const std::string captura = abrir_aviso(tick);
    ASSERT_FALSE(captura.empty());
    parar_.request();
    fps_aovivo_encerrar(*app_);
    EXPECT_TRUE(fs::exists(proof::marca_parar_medidor(captura)));  // kept for the copy to come

    sim::set_prompt_policy("accept");  // the user's late "Sim"
    tick.join();
    espera_copia_parada(captura);
}

// The prompt is still open when the program is started again and ends again: that run's end
// keeps the marker too (its copy has not started).
TEST_F(FpsAoVivoElevado, TheNextRunsEndKeepsTheMarkerOfACopyStillInItsPrompt) {
    std::thread tick;
    const std::string captura = abrir_aviso(tick);
    ASSERT_FALSE(captura.empty());
    parar_.request();
    fps_aovivo_encerrar(*app_);
    // An old capture of an ended copy beside it goes, with its marker.
    const std::string velha = winpath::join(kAoVivo, "1700000000-velha.csv");
    ASSERT_TRUE(fs::write_file(velha, "x"));
    ASSERT_TRUE(fs::write_file(proof::marca_parar_medidor(velha), ""));

    auto outra = testing::make_app(nullptr);  // the next run, ending with no measurer of its own
    fps_aovivo_encerrar(*outra);
    EXPECT_TRUE(fs::exists(proof::marca_parar_medidor(captura)));
    EXPECT_FALSE(fs::exists(velha));
    EXPECT_FALSE(fs::exists(proof::marca_parar_medidor(velha)));

    sim::set_prompt_policy("accept");  // the user's late "Sim", after both ends
    tick.join();
    espera_copia_parada(captura);
    // Once its copy ended, the next run's end leaves nothing.
    fps_aovivo_encerrar(*outra);
    EXPECT_FALSE(fs::exists(kAoVivo));
}

// While the measurer's prompt is open, the program's end can name it.
TEST_F(FpsAoVivoElevado, ThePromptOpenIsNamedAtTheEnd) {
    std::thread tick;
    ASSERT_FALSE(abrir_aviso(tick).empty());
    EXPECT_EQ(pedidos_alheios_abertos(), std::vector<PedidoAlheio>{PedidoAlheio::FpsAoVivo});
    sim::set_prompt_policy("decline");
    tick.join();
    EXPECT_TRUE(pedidos_alheios_abertos().empty());
}

TEST(FpsLog, RepeatsAreWrittenOnceAndABigLogStartsAgain) {
    zt::testing::TempMachine m;
    log_fps("um");
    log_fps("um");
    log_fps("dois");
    const std::string t = fs::read_file(kLog).value();
    EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 2);
    EXPECT_NE(t.find(" um\n"), std::string::npos);
    EXPECT_EQ(ultima_mensagem_fps(), "dois");
    ASSERT_TRUE(fs::write_file(kLog, std::string(300000, 'x')));
    log_fps("tres");
    const std::string novo = fs::read_file(kLog).value();
    EXPECT_LT(novo.size(), 100u);
    EXPECT_NE(novo.find(" tres\n"), std::string::npos);
}

TEST(FpsStatusJson, NumbersAndNulls) {
    EXPECT_EQ(fps_aovivo_status_json({true, "medindo", "Counter-Strike 2", 60.0, 12.3, "cs2.exe: x"}),
              R"({"ligado":true,"estado":"medindo","jogo":"Counter-Strike 2","fps":60.0,"inputMs":12.3,"detalhe":"cs2.exe: x"})");
}

}  // namespace
}  // namespace zt::app
