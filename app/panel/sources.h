// The phone panel's side in the application: where "/dados" takes its figures from.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "app/states.h"
#include "common/json_fwd.h"
#include "host/app.h"

namespace zt::app {

inline constexpr uint16_t kPainelPorta = 47878;

// The shared states "/dados" reads, each through its own lock.
struct PainelFontes {
    std::shared_ptr<live::MonitorShared> monitor;
    std::function<bool()> sampler_rodando;
    std::shared_ptr<Auto> auto_mode;
    std::shared_ptr<FpsAoVivo> fps;
    std::shared_ptr<quick_tools::NetworkMonitor> network;
};

PainelFontes painel_fontes(host::App& app);

// The "/dados" document: the cached figures (a sample of at most 0.4 s when they are older than
// 3 s and the sampler runs), the automatic mode's status, the live frame-rate state and the
// network monitor's game-server segment (else its internet one), kept running by the request.
std::string painel_dados(const PainelFontes& f);

// PainelEstado of the panel as it is (the caller holds its lock).
json::Json painel_qr_estado(const Painel& p);

}  // namespace zt::app
