// The per-game graphics preference: the current user's UserGpuPreferences values (one per
// executable, named by its full path, a row of "name=value;" entries of which this program owns
// only "GpuPreference="), and the machine's graphics adapters to choose from.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace zt::quick_tools {

inline constexpr std::string_view kChaveGpu = "Software\\Microsoft\\DirectX\\UserGpuPreferences";

// Opens the key (creating it when escrita): the error "UserGpuPreferences: erro N".
Status gpu_prefs_chave(bool escrita);
// The REG_SZ values (name, data without trailing zeros): at most 1024, names up to 1023
// characters, data up to 2048 bytes; empty when the key cannot be opened.
std::vector<std::pair<std::string, std::string>> gpu_jogo_listar();
// The data with its GpuPreference entry set to gpu, first, and every other entry kept.
std::string gpu_pref_valor(std::optional<std::string_view> dados, uint32_t gpu);
// The number of the first "GpuPreference=" entry, when it reads.
std::optional<uint32_t> gpu_pref_numero(std::string_view dados);

// Sets (1 power saving, 2 performance) or clears (0) the choice for an executable.
Status gpu_jogo_definir(std::string_view exe, uint32_t gpu);

// The choices made, sorted by executable (lower-cased).
std::vector<std::pair<std::string, uint32_t>> gpu_jogo_escolhas();
// The answer of gpu_jogo_status: {"lista": [{"exe", "gpu"}], "placas": [description]}.
std::string gpu_jogo_status_json(const std::vector<std::pair<std::string, uint32_t>>& lista,
                                 const std::vector<std::string>& placas);

}  // namespace zt::quick_tools
