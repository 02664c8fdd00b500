// Short random codes: the phone panel's access code and the names of capture files.
#pragma once
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/error.h"

namespace zt {

// 32 letters and digits without I, O, 0 and 1.
inline constexpr std::string_view kAlfabetoCodigo = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// 8 characters of the alphabet from 40 bits of the system's cryptographic generator; fails only
// when the generator does.
Result<std::string, OsError> gerar_codigo();

// Equal texts, in a time that depends only on their lengths.
bool igual_tempo_constante(std::string_view a, std::string_view b);

}  // namespace zt
