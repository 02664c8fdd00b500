// Saving a PNG picture that the page made. The page only proposes a file name: the core asks the
// user where to save it (the save dialog) and writes to the absolute path the dialog returned,
// through a temporary file and a move.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/cancel.h"

namespace zt::app {

inline constexpr std::string_view kOnlyPng = "só salvo imagens .png";
inline constexpr std::string_view kNotPng = "a imagem não é um PNG válido";
inline constexpr size_t kMaxPictureBytes = 5'000'000;

// The path written, or none when the user cancelled the dialog. Once `stop` (the run's shut-down
// token) is set the dialog closes and nothing is written: cancel::kEncerrando.
Result<std::optional<std::string>> save_picture(std::string_view name, const std::vector<uint8_t>& bytes,
                                                const cancel::Token& stop = cancel::never());

}  // namespace zt::app
