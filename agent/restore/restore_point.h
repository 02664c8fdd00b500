// The System Restore point around the machine part of an apply.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace zt::padrao {

inline constexpr std::string_view kDescricaoPonto = "Zantor - antes de voltar ao padrão";

// Begins (fim false) or ends (fim true, with the begin's number) the point. The sequence number
// Windows gave, or one Portuguese sentence.
Result<int64_t> ponto_restauracao(bool fim, int64_t sequencia);

}  // namespace zt::padrao
