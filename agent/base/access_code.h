// The phone panel's access code, straight from the system's cryptographic generator, and the
// constant-time comparison every request's code goes through.
#pragma once
#include <string>
#include <string_view>

#include "agent/base/short_code.h"
#include "common/result.h"
#include "platform/error.h"

namespace zt {

// 8 characters of kAlfabetoCodigo from 40 bits of the system's generator; fails only when the
// generator does.
Result<std::string, OsError> codigo_de_acesso();

// Equal texts, in a time that depends only on their lengths.
bool igual_tempo_constante(std::string_view a, std::string_view b);

}  // namespace zt
