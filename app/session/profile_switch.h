// The three profile switches that every automatic change goes through (the automatic mode, the
// measurement run, the Turbo, the page's deactivate), and the wind-down of a measurement run
// at exit. Each switch holds the process-wide perfil_lock for its whole run, so two switches
// never interleave their engine commands.
#pragma once
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "agent/optimizer/state/engine_sender.h"
#include "common/result.h"

namespace zt::host {
class App;
}

namespace zt::app {

inline constexpr std::string_view kProfileNotActive = "o perfil não ficou ativo";

// Sends one engine command and waits for its answer (optimizer_request over a sending end).
using EngineRequest = std::function<opt::EngineReply(opt::EngineCommand)>;
EngineRequest engine_request(const opt::EngineSender& sender);

// The process-wide switch lock. Only the switches take it; a caller never holds it.
std::mutex& perfil_lock();

// State; nothing more when `id` is active; else Deactivate (when another profile is active),
// LoadBuiltin and Activate. The last view, or the failed step's error.
opt::EngineReply trocar_perfil(const EngineRequest& engine, std::string_view id);
opt::EngineReply trocar_perfil(const opt::EngineSender& engine, std::string_view id);

// trocar_perfil, then confirms the profile is active: else the view's load error, or
// "o perfil não ficou ativo".
Status ativar_perfil(const EngineRequest& engine, std::string_view id);
Status ativar_perfil(const opt::EngineSender& engine, std::string_view id);

// State, then Deactivate only when a profile is active. The last view, or the error.
opt::EngineReply desligar_perfil(const EngineRequest& engine);
opt::EngineReply desligar_perfil(const opt::EngineSender& engine);

// Winds a measurement run down at exit: cancels it, ends a directly started measurer, deletes
// the capture file, puts back the profile that was active before the run and lifts the
// automatic mode's pause. Does nothing when no run left its record. Ignores every failure.
void prova_desfazer_ao_sair(host::App& app, std::optional<EngineRequest> engine);

}  // namespace zt::app
