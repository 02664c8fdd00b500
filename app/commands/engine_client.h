// How the page's commands reach the engine: the sending end kept in AppState, one engine
// command carried on the blocking pool, and the checks the commands make before sending.
#pragma once
#include <string>
#include <string_view>

#include "agent/optimizer/state/engine_sender.h"
#include "app/command_call.h"
#include "app/states.h"
#include "common/result.h"

namespace zt::app {

inline constexpr std::string_view kEngineUnavailable = "motor indisponível";
inline constexpr std::string_view kOptimizerPrefix = "otimizador: ";
inline constexpr std::string_view kBadProfileId = "id de perfil inválido";
inline constexpr std::string_view kBadProfilesPath = "selecione um arquivo .toml ou .json com caminho absoluto";
inline constexpr std::string_view kBadKey = "chave inválida";
inline constexpr size_t kMaxToggleKeyBytes = 512;
// The most plan items switched off in one request.
inline constexpr size_t kMaxGroupKeys = 4096;
inline constexpr std::string_view kNoKeys = "nenhum item escolhido";
inline constexpr std::string_view kTooManyKeys = "itens demais de uma vez (no máximo 4096)";

// A copy of the engine's sending end; else the stored start error, else "motor indisponível".
Result<opt::EngineSender, std::string> engine_sender(const AppState& state);

// A profile id: 1 to 64 characters, each a-z, 0-9 or "-"; else "id de perfil inválido".
Result<std::string, std::string> validate_profile_id(std::string_view id);

// The path of a profiles file chosen by the user, trimmed of white space: an absolute path to a
// .toml or .json file; device and verbatim forms only when they name a file on a drive.
Result<std::string, std::string> check_profiles_path(std::string_view path);

// Text without the Unicode white space at either end.
std::string trim_white_space(std::string_view s);

// The engine road of an opt_ command: AppState by type, the sending end, optimizer_request on
// the blocking pool, and the view JSON as the answer.
void optimizer_call(AsyncCall call, opt::EngineCommand command);

// The same road for work that sends several commands (the profile switches): `work` gets the
// sending end and returns the last view or an error.
void optimizer_work(AsyncCall call, std::function<opt::EngineReply(const opt::EngineSender&)> work);

}  // namespace zt::app
