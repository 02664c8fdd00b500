// The shared states of the desktop application, created once at start-up, registered with the
// host by type and never replaced: AppState, Pendente, Auto, FpsAoVivo, Painel and the network
// Monitor. Each part has its own guard; a user takes one guard at a time.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent/live/monitor_shared.h"
#include "agent/obs/obs_link.h"
#include "agent/optimizer/state/engine_sender.h"
#include "agent/proof/measurer.h"
#include "agent/scan/scan_thread.h"
#include "agent/quick_tools/network_monitor.h"
#include "app/settings.h"
#include "update/update.h"
#include "platform/clock.h"

namespace zt::panel {
class PainelServidor;
}  // namespace zt::panel

namespace zt::app {

// The start error of the engine thread: "thread do otimizador: " and the system's text.
inline constexpr std::string_view kEngineThreadError = "thread do otimizador: ";

struct AppState {
    // Fixed at start-up: the engine's sending end, or the text of its start error.
    std::optional<opt::EngineSender> engine;
    std::optional<std::string> engine_error;
    std::shared_ptr<live::MonitorShared> monitor;
    std::shared_ptr<obs::ObsLink> obs;

    // The latest scan report; readers copy the reference under the lock and use it after.
    scan::ReportSlot report;
    // The scan a rescan runs: setup_scan unless a test gives another.
    std::function<scan::SetupReport()> scan;
    // Whether the live sampler thread has been started (held while starting it).
    scan::SamplerGate sampler;
};

// The automatic mode's published status (the "zantor:auto" payload, the answer of auto_get).
struct AutoStatus {
    bool enabled = true;
    std::string game;
    bool turbo_on = false;
    std::string mode;
    bool by_auto = false;
    std::optional<std::string> last_error;
    std::string escolhido;
};

struct Auto {
    std::mutex modo_m;
    std::optional<std::string> modo;  // "competitivo" or "jogo-live"

    std::mutex status_m;
    AutoStatus status;

    // Set by a measurement run: the automatic mode acts as switched off until then.
    std::mutex pause_m;
    std::optional<clk::MonoTime> pause_until;

    std::atomic<bool> enabled{true};
    std::atomic<bool> changed{false};
};

// Auto as the start-up builds it from the settings file.
std::shared_ptr<Auto> auto_from_file(const AutoFile& file);

// The updates: the release the last check found (in memory only; kept while it is installed, and
// dropped when its install fails), what runs now and how the last check or install ended,
// published as "zantor:atualizacao" at each change.
struct Pendente {
    std::mutex m;
    std::optional<update::Update> update;
    // "verificando" (a check), "baixando" (an install's download and signature check),
    // "instalador" (its installer started, the program's work wound down for it); "": nothing.
    std::string andamento;
    std::string andamento_versao;  // the release being installed
    // The last check's or install's end: "verificar" or "instalar", and its error sentence.
    std::string ultima_acao;
    std::optional<std::string> ultimo_erro;
    // Counts the changes: the page keeps the newest state it was given.
    uint64_t ordem = 0;
    // The engine is the installer's (from the wind-down until it is back with its profile): the
    // automatic mode switches nothing meanwhile.
    std::atomic<bool> motor_com_o_instalador{false};
    // Meanwhile, the release that installer puts in this copy's place (under m): what the end of
    // the program says a page still open.
    std::string instalador_versao;
};

// The live frame-rate readout's status as last published (the "zantor:fps" payload).
struct FpsStatus {
    bool ligado = false;
    std::string estado;  // "desligado", "sem-jogo", "prova", "medindo", ... ("" before the first tick)
    std::string jogo;    // the game's display name
    std::optional<double> fps;
    std::optional<double> input_ms;
    std::string detalhe;  // the last line of "fps.log"
    bool operator==(const FpsStatus&) const = default;
};

// The live frame-rate readout: the user's switch (from "fps_aovivo.json"), the switch-on flag the
// loop reads and clears, its running measurer and its status, each under its own lock.
struct FpsAoVivo {
    FpsAoVivo() = default;
    explicit FpsAoVivo(bool on) : ligado(on) { status.ligado = on; }
    std::atomic<bool> ligado{false};
    std::atomic<bool> mudou{false};
    std::mutex medidor_m;
    std::optional<proof::Medidor> medidor;
    // The measurer's capture (its stop marker lies beside it), and the capture of an elevated
    // copy being started (its prompt may be open): the end leaves the marker for it.
    std::string medidor_captura;
    std::optional<std::string> lancando;
    std::mutex status_m;
    FpsStatus status;
};

// The phone panel; created off. On: its server (with the access code). The port stays
// recorded when it is switched off.
struct Painel {
    std::mutex m;
    std::shared_ptr<panel::PainelServidor> server;
    std::string codigo;
    uint16_t port = 0;
};

// The network monitor; created empty, its thread not running until the first status request.
// The thread is told to end and awaited when the state goes.
struct Monitor {
    std::shared_ptr<quick_tools::NetworkMonitor> network = std::make_shared<quick_tools::NetworkMonitor>();
};

}  // namespace zt::app
