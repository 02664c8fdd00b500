// The process sentinel: the scan and its two actions, each on the blocking pool.
#include "agent/live/live_sample.h"
#include "agent/live/monitor_shared.h"
#include "agent/live/watch_only.h"
#include "agent/quick_tools/sentinel.h"
#include "app/commands/commands.h"
#include "app/session/end_words.h"
#include "app/session/known_games.h"
#include "common/json.h"

namespace zt::app::cmd {

namespace {

// The busy figures of the sample's top rows, processor list first, then graphics list.
std::vector<quick_tools::CargaProcesso> cargas_da_amostra(const live::LiveSample& sample) {
    auto cargas = [](const std::vector<live::ProcessRow>& rows) {
        std::vector<quick_tools::CargaProcesso> out;
        out.reserve(rows.size());
        for (const auto& r : rows) out.push_back({r.pid, r.cpu_pct, r.gpu_pct});
        return out;
    };
    return quick_tools::juntar_cargas(cargas(sample.top_cpu), cargas(sample.top_gpu));
}

bool sampler_started(AppState& st) {
    std::lock_guard l(st.sampler.m);
    return st.sampler.started;
}

}  // namespace

void sentinela_varrer(AsyncCall call) {
    std::shared_ptr<live::MonitorShared> monitor;
    bool sampler = false;
    if (auto st = call.state<AppState>("state")) {
        monitor = (*st)->monitor;
        sampler = sampler_started(**st);
    }
    call.blocking("", [monitor, sampler, jogos = jogos_conhecidos()]() -> CommandResult {
        try {
            std::vector<quick_tools::CargaProcesso> cargas;
            // Without a running sampler no sample can come: the scan goes on without one at once.
            if (monitor && sampler)
                if (auto s = live::monitor_sample_wait(*monitor, 3, 0)) cargas = cargas_da_amostra(*s);
            return Reply::value(quick_tools::varredura_json(quick_tools::sentinela_scan(std::move(cargas), live::watch_only_load(), jogos)));
        } catch (...) {
            return Reply::value(quick_tools::varredura_json({}));
        }
    });
}

void sentinela_encerrar(AsyncCall call, uint32_t pid, std::string nome) {
    call.blocking("", [pid, nome = std::move(nome), jogos = jogos_conhecidos()]() -> CommandResult {
        auto r = quick_tools::sentinela_encerrar(pid, nome, live::watch_only_load(), jogos);
        if (!r) return err(r.error());
        return Reply::value(json::Json(nullptr));
    });
}

void sentinela_defender(AsyncCall call, std::optional<std::string> caminho) {
    const cancel::Token& parar = call.app().shutdown_token();
    call.blocking("", [caminho = std::move(caminho), &parar]() -> CommandResult {
        // Its prompt, left open at the program's end, is named in the end's words.
        const PedindoPermissao pedido(PedidoAlheio::Defender);
        auto r = quick_tools::sentinela_defender(caminho, parar);
        if (!r) return err(r.error());
        return Reply::value(json::Json(*r));
    });
}

}  // namespace zt::app::cmd
