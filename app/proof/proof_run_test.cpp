#include "app/proof/proof_run.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "agent/proof/capture_program.h"
#include "agent/proof/measurer_mode.h"
#include "app/testing/app_test_util.h"
#include "app/proof/state.h"
#include "app/session/proof_state.h"
#include "common/json.h"
#include "platform/fs.h"
#include "platform/shell.h"
#include "platform/simulated/process_table.h"
#include "tests/support/synthetic_capture.h"
#include "tests/support/child_mode.h"
#include "tests/support/judged_frames.h"
#include "tests/support/temp_machine.h"

namespace zt::app {
namespace {

ZT_CHILD_MODE("prova-sai", [](const std::vector<std::string>&) { return 0; });
ZT_CHILD_MODE("prova-sai-7", [](const std::vector<std::string>&) { return 7; });
ZT_CHILD_MODE("prova-sem-saida", [](const std::vector<std::string>&) { return proof::kMedidorSemSaida; });
ZT_CHILD_MODE("prova-dorme", [](const std::vector<std::string>&) {
    std::this_thread::sleep_for(std::chrono::minutes(5));
    return 0;
});

constexpr uint32_t kPid = 9436;
constexpr const char* kJogo = "VALORANT-Win64-Shipping.exe";

// The capture of a whole run: eleven rounds of 27 s on the capture's clock, the Turbo rounds
// faster, then the 30 s the frame-capture program goes on after them; the first frame comes
// `primeiro_s` after the capture's clock started.
std::string captura_da_prova(double antes_ms = 10, double depois_ms = 8, double primeiro_s = 0) {
    std::vector<zt::testing::TrechoSintetico> t;
    for (int k = 1; k <= 11; ++k) t.push_back({27, k % 2 == 0 ? depois_ms : antes_ms, 0.02, 0.95, 18.0});
    t.push_back({30, antes_ms, 0.02, 0.95, 18.0});
    zt::testing::OpcoesCaptura o;
    o.jogo = kJogo;
    o.inicio_s = primeiro_s;
    return zt::testing::captura_sintetica(t, o);
}

json::Json estado_json() { return json::Json::parse(prova_estado_json(prova_estado_ler())); }

// The test's clock, and whatever must follow it when it moves (a capture being written).
class RelogioDeTeste : public clk::FakeClock {
public:
    void sleep_for(std::chrono::nanoseconds d) override { advance(d); }
    void advance(std::chrono::nanoseconds d) {
        clk::FakeClock::advance(d);
        std::function<void()> f;
        {
            std::lock_guard l(m_);
            f = ao_mover_;
        }
        if (f) f();
    }
    // Called on the moving thread after every move.
    void ao_mover(std::function<void()> f) {
        std::lock_guard l(m_);
        ao_mover_ = std::move(f);
    }

private:
    std::mutex m_;
    std::function<void()> ao_mover_;
};

// A capture that its program writes as the clock moves: its clock starts at `zero`, a frame
// about every 10 ms (8 ms while `turbo()` holds), each row written once its time has come, and
// the next row's first half already written after it.
class CapturaCrescente {
public:
    CapturaCrescente(std::string caminho, clk::MonoTime zero, std::function<bool()> turbo)
        : caminho_(std::move(caminho)), zero_(zero), turbo_(std::move(turbo)) {}

    // The capture's clock now, in seconds.
    double agora_s() const { return std::chrono::duration<double>(clk::mono() - zero_).count(); }

    void escrever_ate_agora() {
        std::lock_guard l(m_);
        const double agora_ms = agora_s() * 1000;
        if (parada_ || agora_ms < 0) return;
        std::string novo;
        if (!comecou_) novo = "Application,ProcessID,CPUStartTime,MsBetweenPresents\n";
        comecou_ = true;
        for (;;) {
            if (proxima_.empty()) {
                const double f = (turbo_() ? 8.0 : 10.0) * (1 + 0.02 * g_.proximo());
                const std::string fs = fmt::format("{:.4f}", f);
                t_proxima_ms_ = t_ms_;
                proxima_ = fmt::format("{},9436,{:.4f},{}\n", kJogo, t_ms_, fs);
                t_ms_ += std::stod(fs);
                escrita_ = 0;
            }
            if (t_proxima_ms_ > agora_ms) {
                if (escrita_ == 0) novo += proxima_.substr(0, escrita_ = proxima_.size() / 2);
                break;
            }
            novo += proxima_.substr(escrita_);
            proxima_.clear();
        }
        ASSERT_TRUE(fs::append_file(caminho_, novo));
    }
    // The program has ended: nothing more is written.
    void parar() {
        std::lock_guard l(m_);
        parada_ = true;
    }

private:
    std::mutex m_;
    std::string caminho_;
    clk::MonoTime zero_;
    std::function<bool()> turbo_;
    zt::testing::GeradorSintetico g_{7};
    double t_ms_ = 50;  // the first frame
    std::string proxima_;  // the next row, of which `escrita_` bytes are written
    double t_proxima_ms_ = 0;
    size_t escrita_ = 0;
    bool comecou_ = false;
    bool parada_ = false;
};

class ProvaRun : public ::testing::Test {
protected:
    void SetUp() override {
        prova_em_andamento() = false;
        prova_cancelada() = false;
        (void)prova_restauro().take();
        prova_estado_mudar([](ProvaEstado& e) { e = ProvaEstado{}; });
        app_ = testing::make_app(&engine_.sender());
        app_->set_event_sink([this](const std::string& nome, const std::string& dados) {
            if (nome != kEventoProva) return;
            const json::Json e = json::Json::parse(dados);
            if (ao_evento_) ao_evento_(e);
            std::lock_guard l(m_);
            eventos_.push_back(e);
        });
        auto amb = std::make_shared<ProvaAmbiente>();
        amb->presentmon_caminho = [] { return std::optional<std::string>("C:\\Program Files\\Zantor\\PresentMon.exe"); };
        amb->conta_pode_medir = [] { return true; };
        amb->iniciar_medidor = [this](const proof::PedidoMedidor& p) -> Result<proof::Medidor, std::string> {
            const clk::MonoTime iniciado = clk::mono();
            {
                std::lock_guard l(m_);
                pedidos_.push_back(p);
            }
            if (no_lancamento_) no_lancamento_(p);
            if (falha_inicio_) return err(*falha_inicio_);
            // The program's own start (its process, its trace session) before its clock begins.
            clock_.advance(atraso_relogio_);
            const std::string& saida = p.argumentos.at(3);
            if (!captura_.empty() && !fs::write_file(saida, captura_)) return err(std::string("captura"));
            auto child = shell::spawn_self({"--zt-child", filho_});
            if (!child) return err(child.error().text());
            // A program that ends at once has ended before the run looks (the run's clock does not wait).
            while (filho_.rfind("prova-sai", 0) == 0 || filho_ == "prova-sem-saida") {
                auto r = child->wait(std::chrono::milliseconds(0));
                if (!r || r->has_value()) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            medidor_pid_ = child->pid();
            return proof::Medidor{std::move(*child), direto_, iniciado};
        };
        amb->notificar = [this](std::string_view t, std::string_view x) {
            std::lock_guard l(m_);
            notificacoes_.emplace_back(t, x);
        };
        amb->pedir_atencao = [this] {
            ++atencoes_;
            return true;
        };
        app_->manage(amb);
    }

    void TearDown() override { esperar_fim(); }

    void esperar_fim() {
        for (int i = 0; i < 6000 && prova_em_andamento(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_FALSE(prova_em_andamento()) << "a Prova não terminou";
    }

    Result<std::string, std::string> iniciar(uint32_t pid = kPid, std::string jogo = kJogo) {
        return prova_iniciar(*app_, pid, std::move(jogo), false);
    }

    std::vector<json::Json> eventos() {
        std::lock_guard l(m_);
        return eventos_;
    }

    zt::testing::TempMachine machine_;
    RelogioDeTeste clock_;
    clk::ScopedClock use_{clock_};
    testing::FakeEngine engine_;
    std::unique_ptr<host::App> app_;
    std::mutex m_;
    std::vector<json::Json> eventos_;
    std::vector<proof::PedidoMedidor> pedidos_;
    std::vector<std::pair<std::string, std::string>> notificacoes_;
    std::atomic<int> atencoes_{0};
    std::string captura_ = captura_da_prova();
    std::string filho_ = "prova-sai";
    bool direto_ = true;
    std::atomic<uint32_t> medidor_pid_{0};
    std::optional<std::string> falha_inicio_;
    std::chrono::milliseconds atraso_relogio_{0};
    std::function<void(const proof::PedidoMedidor&)> no_lancamento_;  // while the launcher runs (the prompt is open)
    std::function<void(const json::Json&)> ao_evento_;
};

TEST_F(ProvaRun, AWholeRunProvesTheGainAndPutsTheProfileBack) {
    engine_.set_active("jogo-live");
    auto r = iniciar();
    ASSERT_TRUE(r) << r.error();
    const json::Json primeiro = json::Json::parse(*r);
    EXPECT_EQ(primeiro["fase"], "preparando");
    EXPECT_EQ(primeiro["jogo"], kJogo);
    EXPECT_TRUE(primeiro["resultado"].is_null());
    esperar_fim();

    const json::Json fim = estado_json();
    ASSERT_EQ(fim["fase"], "pronto") << fim.dump();
    EXPECT_EQ(fim["restanteS"], 0);
    EXPECT_TRUE(fim["basePadrao"]);
    EXPECT_EQ(fim["resultado"]["comparacao"]["veredito"], "Comprovado");
    EXPECT_EQ(fim["resultado"]["antes"].size(), 6u);
    EXPECT_EQ(fim["resultado"]["depois"].size(), 5u);
    EXPECT_EQ(fim["resultado"]["grafico"]["antes"].size(), 240u);
    // The measured mode is the one that was on, and it is on again at the end.
    EXPECT_EQ(engine_.active(), "jogo-live");
    const auto log = engine_.log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "Activate jogo-live"), 6);  // 5 rounds and the return
    EXPECT_EQ(std::count(log.begin(), log.end(), "Activate pc-padrao"), 6);
    ASSERT_EQ(notificacoes_.size(), 1u);
    EXPECT_EQ(notificacoes_[0].first, "Prova pronta: Ganho comprovado");
    EXPECT_EQ(notificacoes_[0].second, fim["resultado"]["comparacao"]["frase"]);
    EXPECT_EQ(atencoes_, 1);
    // The frame-capture program was asked for exactly the run's options.
    ASSERT_EQ(pedidos_.size(), 1u);
    EXPECT_EQ(pedidos_[0].argumentos, proof::argumentos_prova(kPid, pedidos_[0].argumentos[3]));
    EXPECT_TRUE(pedidos_[0].direto);
    EXPECT_EQ(pedidos_[0].argumentos[3].rfind("C:\\Users\\Gamer\\AppData\\Local\\Zantor\\elev\\Zantor-prova-", 0), 0u);
    // The capture was kept with its marks, and the slot is empty.
    EXPECT_FALSE(fs::exists(pedidos_[0].argumentos[3]));
    EXPECT_TRUE(fs::exists("C:\\Users\\Gamer\\AppData\\Local\\Zantor\\prova\\ultima.csv"));
    const json::Json ultima = json::Json::parse(fs::read_file("C:\\Users\\Gamer\\AppData\\Local\\Zantor\\prova\\ultima.json").value());
    EXPECT_EQ(ultima["app"], kJogo);
    EXPECT_EQ(ultima["marcas"], json::Json::parse("[0.0,27.0,54.0,81.0,108.0,135.0,162.0,189.0,216.0,243.0,270.0,297.0]"));
    EXPECT_FALSE(prova_restauro().filled());
    // The automatic mode was paused for the run and let go at its end.
    auto a = app_->try_state<Auto>();
    std::lock_guard l(a->pause_m);
    EXPECT_FALSE(a->pause_until);
}

TEST_F(ProvaRun, ASlowSwitchFallsInTheNewRoundNotInThePreviousOne) {
    // Each switch takes 3 s: the mark is its start, so the earlier round ends before anything
    // changed and the switch lies in the new round's skipped first seconds.
    engine_.script = [this](const opt::EngineCommand& c) -> std::optional<opt::EngineReply> {
        if (c.tag == opt::EngineCommandTag::Activate) clock_.advance(std::chrono::seconds(3));
        return std::nullopt;
    };
    engine_.set_active("jogo-live");
    ASSERT_TRUE(iniciar());
    esperar_fim();
    engine_.script = nullptr;
    ASSERT_EQ(estado_json()["fase"], "pronto") << estado_json().dump();
    const json::Json ultima = json::Json::parse(fs::read_file("C:\\Users\\Gamer\\AppData\\Local\\Zantor\\prova\\ultima.json").value());
    EXPECT_EQ(ultima["marcas"], json::Json::parse("[0.0,27.0,54.0,81.0,108.0,135.0,162.0,189.0,216.0,243.0,270.0,297.0]"));
}

TEST_F(ProvaRun, TheMarksCountOnTheCapturesOwnClockSoNoRoundJudgesTheOtherSide) {
    // The capture's clock starts 1.7 s after the program was started, and its first frame comes
    // 0.3 s later: the run sees that frame 2 s after the start, when the capture's clock reads 0.3.
    atraso_relogio_ = std::chrono::milliseconds(2000);
    captura_ = captura_da_prova(10, 8, 0.3);
    engine_.set_active("jogo-live");
    ASSERT_TRUE(iniciar());
    esperar_fim();
    const json::Json fim = estado_json();
    ASSERT_EQ(fim["fase"], "pronto") << fim.dump();
    const json::Json ultima = json::Json::parse(fs::read_file("C:\\Users\\Gamer\\AppData\\Local\\Zantor\\prova\\ultima.json").value());
    std::vector<double> marcas = ultima["marcas"].get<std::vector<double>>();
    ASSERT_EQ(marcas.size(), 12u);
    for (size_t k = 0; k < marcas.size(); ++k) EXPECT_NEAR(marcas[k], 0.3 + 27.0 * static_cast<double>(k), 1e-6) << k;
    // Every judged frame is of its own side.
    const std::string csv = fs::read_file("C:\\Users\\Gamer\\AppData\\Local\\Zantor\\prova\\ultima.csv").value();
    const auto rodadas = zt::testing::janelas_julgadas(csv, marcas, kJogo, 10, 8);
    for (size_t i = 0; i < rodadas.size(); ++i) {
        EXPECT_GT(rodadas[i].quadros, 2000u) << "rodada " << i + 1;
        EXPECT_EQ(rodadas[i].do_outro_lado, 0u) << "rodada " << i + 1;
    }
    EXPECT_NEAR(fim["resultado"]["comparacao"]["fps_medio"]["pct"].get<double>(), 25.0, 0.2);
}

TEST_F(ProvaRun, OnACaptureThatGrowsTheMarksFallWhereTheSwitchesBegin) {
    // The program's clock starts 0.2 s after it was started and its first frame comes 50 ms
    // later; the run first looks 2.5 s after the start (a direct start is checked that long),
    // when the capture holds 2.3 s of frames. Each switch takes 3 s, and the game shows it only
    // once it is done.
    captura_.clear();
    atraso_relogio_ = std::chrono::milliseconds(2500);
    std::mutex m;
    std::shared_ptr<CapturaCrescente> cap;
    std::vector<double> trocas_s;  // on the capture's clock, as each switch begins
    double visto_s = -1;           // the capture's clock when the run first looked
    const auto captura = [&] {
        std::lock_guard l(m);
        return cap;
    };
    no_lancamento_ = [&](const proof::PedidoMedidor& p) {
        auto c = std::make_shared<CapturaCrescente>(p.argumentos.at(3), clk::mono() + std::chrono::milliseconds(200),
                                                    [this] { return engine_.active() == "jogo-live"; });
        std::lock_guard l(m);
        cap = c;
    };
    clock_.ao_mover([&] {
        if (auto c = captura()) c->escrever_ate_agora();
    });
    engine_.script = [&](const opt::EngineCommand& c) -> std::optional<opt::EngineReply> {
        if (c.tag != opt::EngineCommandTag::Activate) return std::nullopt;
        if (auto cp = captura()) {
            {
                std::lock_guard l(m);
                trocas_s.push_back(cp->agora_s());
            }
            clock_.advance(std::chrono::seconds(3));
        }
        return std::nullopt;
    };
    ao_evento_ = [&](const json::Json& e) {
        auto c = captura();
        if (!c) return;
        if (e["fase"] == "medindo" && visto_s < 0) visto_s = c->agora_s();
        if (e["fase"] == "calculando") c->parar();
    };
    engine_.set_active("jogo-live");
    ASSERT_TRUE(iniciar());
    esperar_fim();
    clock_.ao_mover(nullptr);
    engine_.script = nullptr;

    const json::Json fim = estado_json();
    ASSERT_EQ(fim["fase"], "pronto") << fim.dump();
    const json::Json ultima = json::Json::parse(fs::read_file("C:\\Users\\Gamer\\AppData\\Local\\Zantor\\prova\\ultima.json").value());
    const std::vector<double> marcas = ultima["marcas"].get<std::vector<double>>();
    ASSERT_EQ(marcas.size(), 12u);
    ASSERT_GE(trocas_s.size(), 10u);
    // Round 1 starts where the capture stood when the run looked; every later mark at most a
    // frame before its switch began, never after it.
    EXPECT_NEAR(visto_s, 2.3, 1e-6);
    EXPECT_LE(marcas[0], visto_s + 1e-6);
    EXPECT_GT(marcas[0], visto_s - 0.05);
    for (size_t k = 1; k <= 10; ++k) {
        EXPECT_LE(marcas[k], trocas_s[k - 1] + 1e-6) << k;
        EXPECT_GT(marcas[k], trocas_s[k - 1] - 0.05) << k;
    }
    // Every judged frame is of its own side, and the gain is the game's own.
    const std::string csv = fs::read_file("C:\\Users\\Gamer\\AppData\\Local\\Zantor\\prova\\ultima.csv").value();
    const auto rodadas = zt::testing::janelas_julgadas(csv, marcas, kJogo, 10, 8);
    ASSERT_EQ(rodadas.size(), 11u);
    for (size_t i = 0; i < rodadas.size(); ++i) {
        EXPECT_GT(rodadas[i].quadros, 2000u) << "rodada " << i + 1;
        EXPECT_EQ(rodadas[i].do_outro_lado, 0u) << "rodada " << i + 1;
    }
    EXPECT_EQ(fim["resultado"]["comparacao"]["veredito"], "Comprovado");
    EXPECT_NEAR(fim["resultado"]["comparacao"]["fps_medio"]["pct"].get<double>(), 25.0, 0.5);
}

TEST_F(ProvaRun, WithoutATurboModeOnCompetitivoIsMeasuredAndNothingIsLeftOn) {
    // The baseline itself on before the run counts as no Turbo mode: it is not put back either.
    for (const std::optional<std::string>& antes : {std::optional<std::string>("pc-padrao"), std::optional<std::string>()}) {
        engine_.set_active(antes);
        engine_.clear_log();
        ASSERT_TRUE(iniciar());
        esperar_fim();
        EXPECT_EQ(estado_json()["fase"], "pronto") << antes.value_or("nenhum");
        const auto log = engine_.log();
        EXPECT_EQ(std::count(log.begin(), log.end(), "Activate competitivo"), 5) << antes.value_or("nenhum");
        EXPECT_EQ(engine_.active(), std::nullopt) << antes.value_or("nenhum");
    }
}

TEST_F(ProvaRun, RoundsCountDownWithTheTurboOnEvenRounds) {
    ASSERT_TRUE(iniciar());
    esperar_fim();
    std::optional<uint32_t> anterior;
    uint32_t ultima_rodada = 0;
    bool primeiro = true;
    for (const auto& e : eventos()) {
        if (e["fase"] != "medindo") continue;
        const uint32_t k = e["rodada"], restante = e["restanteS"];
        EXPECT_EQ(e["turbo"].get<bool>(), k % 2 == 0) << e.dump();
        EXPECT_GE(k, ultima_rodada);
        if (primeiro) {
            EXPECT_EQ(restante, 297u);  // the first poll of round 1, on an exact clock
        }
        primeiro = false;
        if (anterior) {
            EXPECT_LE(restante, *anterior);
        }
        anterior = restante;
        ultima_rodada = k;
    }
    EXPECT_EQ(ultima_rodada, 11u);
    EXPECT_EQ(anterior, 0u);
}

TEST_F(ProvaRun, ACancelInRoundSixStopsEverythingAndShowsNoNotification) {
    filho_ = "prova-dorme";
    // The user presses "Cancelar" while round 6 is on the screen.
    ao_evento_ = [](const json::Json& e) {
        if (e["fase"] == "medindo" && e["rodada"] == 6) prova_cancelada() = true;
    };
    ASSERT_TRUE(iniciar());
    esperar_fim();
    const json::Json fim = estado_json();
    EXPECT_EQ(fim.dump(), json::Json::parse(prova_estado_json(ProvaEstado{})).dump());
    EXPECT_TRUE(notificacoes_.empty());
    EXPECT_EQ(atencoes_, 0);
    EXPECT_EQ(engine_.active(), std::nullopt);
    ASSERT_EQ(pedidos_.size(), 1u);
    EXPECT_FALSE(fs::exists(pedidos_[0].argumentos[3]));
    EXPECT_FALSE(prova_restauro().filled());
    // The last published round before the stop was the sixth.
    uint32_t ultima = 0;
    for (const auto& e : eventos())
        if (e["fase"] == "medindo") ultima = e["rodada"];
    EXPECT_EQ(ultima, 6u);
}

TEST_F(ProvaRun, AGameThatClosesDuringTheRunEndsItAtOnceWithWhatToDo) {
    struct Caso {
        const char* quando;
        bool com_quadros;          // the capture holds frames (else the run waits for the first)
        uint32_t rodada;           // the round on screen when the game closes (0: before round 1)
        std::string erro;
        const char* titulo;
    };
    const std::vector<Caso> casos{
        {"na rodada 2", true, 2, "O jogo fechou durante a rodada 2: a Prova parou. Abra o jogo e comece de novo.",
         "A Prova não terminou"},
        {"antes da primeira rodada", false, 0, std::string(kJogoFechouAntes), "A Prova não começou"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.quando);
        (void)sim::start_process(json::Json{{"pid", kPid}, {"name", kJogo}});
        filho_ = "prova-dorme";
        captura_ = c.com_quadros ? captura_da_prova() : std::string();
        engine_.set_active("jogo-live");
        {
            std::lock_guard l(m_);
            eventos_.clear();
            notificacoes_.clear();
            pedidos_.clear();
        }
        std::optional<clk::MonoTime> fechou;
        const auto fechar = [&] {
            if (fechou) return;
            ASSERT_TRUE(sim::stop_process(kPid));
            fechou = clk::mono();
        };
        no_lancamento_ = [&](const proof::PedidoMedidor&) {
            if (c.rodada == 0) fechar();
        };
        ao_evento_ = [&](const json::Json& e) {
            if (c.rodada > 0 && e["fase"] == "medindo" && e["rodada"] == c.rodada) fechar();
        };
        ASSERT_TRUE(iniciar());
        esperar_fim();
        ao_evento_ = nullptr;
        no_lancamento_ = nullptr;
        ASSERT_TRUE(fechou);

        const json::Json fim = estado_json();
        EXPECT_EQ(fim["fase"], "erro");
        EXPECT_EQ(fim["erro"], c.erro);
        EXPECT_EQ(fim["rodada"], c.rodada);
        // Seen within seconds on the run's clock: no round after it was switched, no wait to the end.
        EXPECT_LE(clk::mono() - *fechou, std::chrono::seconds(3));
        ASSERT_EQ(notificacoes_.size(), 1u);
        EXPECT_EQ(notificacoes_[0].first, c.titulo);
        EXPECT_EQ(notificacoes_[0].second, c.erro);
        // The profile on before the run is back, the measurer ended and its capture gone.
        EXPECT_EQ(engine_.active(), "jogo-live");
        ASSERT_EQ(pedidos_.size(), 1u);
        EXPECT_FALSE(fs::exists(pedidos_[0].argumentos[3]));
        EXPECT_FALSE(prova_restauro().filled());
        EXPECT_NE(::kill(static_cast<pid_t>(medidor_pid_.load()), 0), 0) << "o medidor ainda roda";
    }
}

TEST_F(ProvaRun, TheProgramsEndStopsTheRunPutsNothingBackAndEndsAnElevatedMeasurerToo) {
    filho_ = "prova-dorme";
    direto_ = false;  // through the prompt: the elevated copy
    engine_.set_active("jogo-live");
    ao_evento_ = [this](const json::Json& e) {
        if (e["fase"] == "medindo" && e["rodada"] == 3) app_->shutdown_token().request();
    };
    ASSERT_TRUE(iniciar());
    for (int i = 0; i < 6000 && !app_->shutdown_token().requested(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(prova_encerrar_ao_sair(*app_, std::chrono::steady_clock::now() + std::chrono::seconds(5)));
    EXPECT_FALSE(prova_em_andamento());
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
    // The engine closes the profile at the end; the run did not put "jogo-live" back first.
    EXPECT_EQ(engine_.active(), "pc-padrao");
    ASSERT_EQ(pedidos_.size(), 1u);
    EXPECT_FALSE(fs::exists(pedidos_[0].argumentos[3]));
    EXPECT_FALSE(prova_restauro().filled());
    EXPECT_NE(::kill(static_cast<pid_t>(medidor_pid_.load()), 0), 0) << "the elevated measurer is still running";
    EXPECT_TRUE(notificacoes_.empty());
}

TEST_F(ProvaRun, TheProgramsEndWhileThePromptIsOpenLeavesTheCopyItsStopMarker) {
    // The user closes Zantor while the prompt is open; an elevated copy allowed afterwards finds
    // the marker and captures nothing. Here the program lives on long enough to see the copy
    // start, and then ends it and takes the marker and the capture away.
    filho_ = "prova-dorme";
    direto_ = false;
    std::atomic<bool> marcada{false};
    no_lancamento_ = [&](const proof::PedidoMedidor& p) {
        (void)prova_encerrar_ao_sair(*app_, std::chrono::steady_clock::now());
        marcada = fs::exists(proof::marca_parar_medidor(p.argumentos.at(3)));
    };
    ASSERT_TRUE(iniciar());
    esperar_fim();
    EXPECT_TRUE(marcada);
    EXPECT_EQ(estado_json()["fase"], "parado");
    ASSERT_EQ(pedidos_.size(), 1u);
    const std::string captura = pedidos_[0].argumentos[3];
    EXPECT_FALSE(fs::exists(captura));
    EXPECT_FALSE(fs::exists(proof::marca_parar_medidor(captura)));
    EXPECT_NE(::kill(static_cast<pid_t>(medidor_pid_.load()), 0), 0) << "the elevated measurer is still running";
    EXPECT_TRUE(notificacoes_.empty());
}

// "Cancelar" while Windows' prompt for the measurer is open: the state says the run was cancelled
// with the prompt still open (the card then says that "Não" closes it), and the capture's stop
// marker is left for the copy; answered "Não" or "Sim", the run ends as cancelled, measuring
// nothing, and the marker goes.
TEST_F(ProvaRun, ACancelWhileThePromptIsOpenIsSaidAndEndsTheRunWhateverTheAnswer) {
    for (const bool sim : {false, true}) {
        SCOPED_TRACE(sim ? "Sim" : "Não");
        prova_estado_mudar([](ProvaEstado& e) { e = ProvaEstado{}; });
        pedidos_.clear();
        falha_inicio_.reset();
        if (!sim) falha_inicio_ = "permissão negada no aviso do Windows";
        filho_ = "prova-dorme";
        direto_ = false;
        json::Json durante;
        bool marca = false;
        no_lancamento_ = [&](const proof::PedidoMedidor& p) {
            p.aviso(true);
            const host::Answer r = testing::call(*app_, "prova_cancel");
            ASSERT_TRUE(r.ok) << r.body;
            durante = estado_json();
            marca = fs::exists(proof::marca_parar_medidor(p.argumentos.at(3)));
            p.aviso(false);
        };
        ASSERT_TRUE(iniciar());
        esperar_fim();
        EXPECT_EQ(durante["fase"], "preparando");
        EXPECT_EQ(durante["pedindoPermissao"], true);
        EXPECT_EQ(durante["cancelada"], true);
        EXPECT_TRUE(marca);
        EXPECT_EQ(estado_json().dump(), json::Json::parse(prova_estado_json(ProvaEstado{})).dump());
        EXPECT_TRUE(notificacoes_.empty());
        ASSERT_EQ(pedidos_.size(), 1u);
        EXPECT_FALSE(fs::exists(proof::marca_parar_medidor(pedidos_[0].argumentos[3])));
        EXPECT_FALSE(fs::exists(pedidos_[0].argumentos[3]));
        EXPECT_FALSE(prova_restauro().filled());
    }
}

// Cancelled while the baseline is being switched on: no prompt is opened for a cancelled run.
TEST_F(ProvaRun, ACancelBeforeTheMeasurerStartsOpensNoPrompt) {
    engine_.script = [](const opt::EngineCommand& c) -> std::optional<opt::EngineReply> {
        if (c.tag == opt::EngineCommandTag::Activate) prova_cancelada() = true;
        return std::nullopt;
    };
    ASSERT_TRUE(iniciar());
    esperar_fim();
    engine_.script = nullptr;
    EXPECT_EQ(estado_json()["fase"], "parado");
    EXPECT_TRUE(pedidos_.empty());
    EXPECT_TRUE(notificacoes_.empty());
    EXPECT_EQ(engine_.active(), std::nullopt);
}

TEST_F(ProvaRun, NoFrameInTwentySeconds) {
    captura_ = "Application,ProcessID,MsBetweenPresents\n";
    filho_ = "prova-dorme";
    ASSERT_TRUE(iniciar());
    esperar_fim();
    const json::Json fim = estado_json();
    EXPECT_EQ(fim["fase"], "erro");
    EXPECT_EQ(fim["erro"], std::string(kSemQuadros));
    ASSERT_EQ(notificacoes_.size(), 1u);
    EXPECT_EQ(notificacoes_[0].first, "A Prova não começou") << "no round was measured";
    EXPECT_FALSE(fs::exists(pedidos_.at(0).argumentos[3]));
}

// A capture program that ends before its first frame is said to have ended, with its code, at
// once: not the advice about a game that draws no frame for 20 s.
TEST_F(ProvaRun, ACaptureProgramThatEndsAtOnceIsSaidToHaveEndedWithItsCode) {
    struct Case {
        const char* filho;
        const char* codigo;
    };
    for (const Case c : {Case{"prova-sai", "com o código 0."}, Case{"prova-sai-7", "com o código 7."}}) {
        SCOPED_TRACE(c.filho);
        prova_estado_mudar([](ProvaEstado& e) { e = ProvaEstado{}; });
        notificacoes_.clear();
        captura_ = "Application,ProcessID,MsBetweenPresents\n";
        filho_ = c.filho;
        const auto antes = clk::mono();
        ASSERT_TRUE(iniciar());
        esperar_fim();
        const json::Json fim = estado_json();
        EXPECT_EQ(fim["fase"], "erro");
        const std::string erro = fim["erro"].get<std::string>();
        EXPECT_NE(erro.find("O programa que mede os quadros terminou antes do primeiro quadro"), std::string::npos) << erro;
        EXPECT_NE(erro.find(c.codigo), std::string::npos) << erro;
        EXPECT_LT(clk::mono() - antes, std::chrono::seconds(20)) << "not after the 20 s for a first frame";
        ASSERT_EQ(notificacoes_.size(), 1u);
        EXPECT_EQ(notificacoes_[0].first, "A Prova não começou");
    }
}

TEST(ProvaRunTexto, AnExitCodeIsWrittenAsWindowsWritesIt) {
    EXPECT_NE(medidor_terminou(1).find("com o código 1."), std::string::npos);
    EXPECT_NE(medidor_terminou(0xC0000005u).find("com o código 0xC0000005."), std::string::npos);
}

// The elevated copy could not create the capture and started nothing: the run says so at once,
// not as a game that showed no frame.
TEST_F(ProvaRun, AnElevatedCopyWithoutItsCaptureFileSaysSo) {
    captura_.clear();
    filho_ = "prova-sem-saida";
    direto_ = false;
    ASSERT_TRUE(iniciar());
    esperar_fim();
    const json::Json fim = estado_json();
    EXPECT_EQ(fim["fase"], "erro");
    EXPECT_EQ(fim["erro"], std::string(proof::kFraseSemSaida));
    ASSERT_EQ(notificacoes_.size(), 1u);
    EXPECT_EQ(notificacoes_[0].first, "A Prova não começou");
    EXPECT_FALSE(prova_restauro().filled());
}

TEST_F(ProvaRun, RequestsThatEndTheRunAsInvalid) {
    const std::pair<uint32_t, std::string> cases[] = {
        {4, kJogo},
        {kPid, "VALORANT-Win64-Shipping"},
        {kPid, "jogé.exe"},
        {kPid, std::string(125, 'a') + ".exe"},
        {kPid, ".VALORANT.exe"},
        {kPid, "a;b.exe"},
    };
    for (const auto& [pid, jogo] : cases) {
        ASSERT_TRUE(iniciar(pid, jogo));
        esperar_fim();
        EXPECT_EQ(estado_json()["erro"], std::string(kJogoInvalido)) << jogo;
    }
    EXPECT_TRUE(pedidos_.empty());
}

TEST_F(ProvaRun, AGameClosedBeforeTheStart) {
    for (const auto& [pid, jogo] : std::vector<std::pair<uint32_t, std::string>>{{9999, kJogo}, {kPid, "cs2.exe"}}) {
        ASSERT_TRUE(iniciar(pid, jogo));
        esperar_fim();
        EXPECT_EQ(estado_json()["erro"], std::string(kJogoFechado)) << jogo;
        // The notification's sentence under its title begins with a capital.
        ASSERT_FALSE(notificacoes_.empty());
        EXPECT_EQ(notificacoes_.back().second, "O jogo foi fechado; abra de novo e atualize a lista.");
    }
    EXPECT_TRUE(pedidos_.empty());
    // The name's case may differ.
    ASSERT_TRUE(iniciar(kPid, "valorant-win64-shipping.EXE"));
    esperar_fim();
    EXPECT_EQ(estado_json()["fase"], "pronto");
}

// Declined at the elevation prompt: while it was open the state said so, and the run ends with
// the launcher's text, told as a sentence under "A Prova não começou".
TEST_F(ProvaRun, TheLaunchersErrorEndsTheRun) {
    falha_inicio_ = "permissão negada no aviso do Windows";
    std::vector<bool> aviso;
    no_lancamento_ = [&](const proof::PedidoMedidor& p) {
        ASSERT_TRUE(p.aviso);
        aviso.push_back(estado_json()["pedindoPermissao"].get<bool>());
        p.aviso(true);
        aviso.push_back(estado_json()["pedindoPermissao"].get<bool>());
        p.aviso(false);
        aviso.push_back(estado_json()["pedindoPermissao"].get<bool>());
    };
    ASSERT_TRUE(iniciar());
    esperar_fim();
    EXPECT_EQ(aviso, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(estado_json()["erro"], "permissão negada no aviso do Windows");
    EXPECT_EQ(engine_.active(), std::nullopt);
    ASSERT_EQ(notificacoes_.size(), 1u);
    EXPECT_EQ(notificacoes_[0], (std::pair<std::string, std::string>{"A Prova não começou",
                                                                      "Permissão negada no aviso do Windows."}));
}

TEST_F(ProvaRun, WithoutPcPadraoTheBaselineRoundsRunWithNoProfile) {
    engine_.script = [](const opt::EngineCommand& c) -> std::optional<opt::EngineReply> {
        if (c.tag == opt::EngineCommandTag::LoadBuiltin && c.text == "pc-padrao") return err(std::string("sem pc-padrao"));
        return std::nullopt;
    };
    ASSERT_TRUE(iniciar());
    esperar_fim();
    engine_.script = nullptr;
    const json::Json fim = estado_json();
    EXPECT_EQ(fim["fase"], "pronto") << fim.dump();
    EXPECT_FALSE(fim["basePadrao"]);
}

TEST_F(ProvaRun, RefusalsChangeNothing) {
    {
        auto sem_motor = testing::make_app(nullptr);
        auto r = prova_iniciar(*sem_motor, kPid, kJogo, false);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), kSemMotor);
    }
    engine_.set_active("meu-perfil");
    engine_.clear_log();
    auto r = iniciar();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kPerfilTecnico);
    EXPECT_EQ(engine_.log(), std::vector<std::string>{"State"});
    EXPECT_EQ(engine_.active(), "meu-perfil");

    // A run going on with the baseline active: the second call refuses before touching it.
    engine_.set_active("pc-padrao");
    engine_.clear_log();
    prova_em_andamento() = true;
    r = iniciar();
    prova_em_andamento() = false;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kProvaEmAndamento);
    EXPECT_EQ(engine_.active(), "pc-padrao");
    EXPECT_EQ(engine_.log(), std::vector<std::string>{"State"});
    EXPECT_EQ(estado_json()["fase"], "parado");

    // "pc-padrao" that cannot be switched off: its text, and no run is left marked.
    engine_.script = [](const opt::EngineCommand& c) -> std::optional<opt::EngineReply> {
        if (c.tag == opt::EngineCommandTag::Deactivate) return err(std::string("otimizador não respondeu"));
        return std::nullopt;
    };
    r = iniciar();
    engine_.script = nullptr;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "otimizador não respondeu");
    EXPECT_FALSE(prova_em_andamento());
}

TEST_F(ProvaRun, TwoRunsAtOnceGiveOne) {
    filho_ = "prova-dorme";
    std::atomic<int> ok{0}, recusa{0};
    std::vector<std::thread> t;
    for (int i = 0; i < 2; ++i) {
        t.emplace_back([&] {
            auto r = iniciar();
            if (r) ++ok;
            else if (r.error() == kProvaEmAndamento) ++recusa;
        });
    }
    for (auto& x : t) x.join();
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(recusa, 1);
    esperar_fim();
    EXPECT_EQ(pedidos_.size(), 1u);
}

TEST(ProvaNomes, ProcessNames) {
    const std::pair<std::string, bool> cases[] = {
        {"cs2.exe", true}, {"League of Legends.exe", true}, {"a_b-c.d", true}, {"9", true},
        {"", false}, {" cs2.exe", false}, {"-x.exe", false}, {"jogé.exe", false}, {"a/b.exe", false},
        {std::string(128, 'a'), true}, {std::string(129, 'a'), false},
    };
    for (const auto& [n, ok] : cases) EXPECT_EQ(nome_processo_valido(n), ok) << n;
}

TEST(ProvaNomes, NotificationTitles) {
    EXPECT_EQ(titulo_veredito(proof::Veredito::Comprovado), "Ganho comprovado");
    EXPECT_EQ(titulo_veredito(proof::Veredito::Piora), "Piorou neste jogo");
    EXPECT_EQ(titulo_veredito(proof::Veredito::Inconclusivo), "Sem diferença real");
    EXPECT_EQ(titulo_veredito(proof::Veredito::Indicativo), "Ainda não comprovado");
}

TEST(ProvaNomes, AFirstFrameIsAWholeDataRow) {
    zt::testing::TempMachine m;
    const std::string f = "C:\\captura.csv";
    const std::pair<const char*, bool> cases[] = {
        {"", false},
        {"Application,MsBetweenPresents\n", false},
        {"Application,MsBetweenPresents\ncs2.exe,16", false},
        {"Application,MsBetweenPresents\n\n  \r\n", false},
        {"Application,MsBetweenPresents\nDiscord.exe,16.6\n", false},
        {"Application,MsBetweenPresents\ncs2.exe,16.6\n", true},
    };
    EXPECT_FALSE(captura_primeiro_quadro(f, "cs2.exe"));  // no file yet
    for (const auto& [t, ok] : cases) {
        ASSERT_TRUE(fs::write_file(f, t));
        EXPECT_EQ(captura_primeiro_quadro(f, "cs2.exe").has_value(), ok) << t;
    }
}

TEST(ProvaNomes, TheNewestRowIsReadFromTheCapturesLast64KiB) {
    zt::testing::TempMachine m;
    const std::string f = "C:\\captura.csv";
    std::string inicio = "Application,CPUStartTime,MsBetweenPresents,Extra\n";
    for (int i = 0; i < 5000; ++i) inicio += fmt::format("cs2.exe,{}.0,10,x\n", 100 + 10 * i);  // far past 64 KiB
    // A last row of `n` bytes with its line feed, time stamp 2,500,000 ms.
    const auto ultima = [](size_t n) {
        std::string r = "cs2.exe,2500000.0,10,";
        r += std::string(n - r.size() - 1, 'x');
        return r + "\n";
    };
    const struct {
        const char* nome;
        std::string texto;
        std::optional<double> esperado;
    } casos[] = {
        {"the last row", inicio + "cs2.exe,2499990.0,10,x\n", 2499.99},
        {"a last row being written", inicio + "cs2.exe,2499990.0,10,x\ncs2.exe,2500000.0,1", 2499.99},
        {"a last row that fills the window", inicio + ultima(64 * 1024), 2500.0},
        {"a last row longer than the window", inicio + ultima(64 * 1024 + 1), std::nullopt},
        {"no stamps", "Application,MsBetweenPresents\ncs2.exe,16.6\n", std::nullopt},
    };
    EXPECT_FALSE(captura_quadro_mais_novo(f, "cs2.exe"));  // no file yet
    for (const auto& c : casos) {
        ASSERT_TRUE(fs::write_file(f, c.texto));
        const auto r = captura_quadro_mais_novo(f, "cs2.exe");
        ASSERT_EQ(r.has_value(), c.esperado.has_value()) << c.nome;
        if (r) {
            EXPECT_NEAR(*r, *c.esperado, 1e-9) << c.nome;
        }
    }
}

}  // namespace
}  // namespace zt::app
