#include "agent/restore/restore_point.h"

#include <fmt/format.h>

#include "platform/restore.h"

namespace zt::padrao {

namespace {
constexpr uint32_t kServicoDesligado = 1058;
}

Result<int64_t> ponto_restauracao(bool fim, int64_t sequencia) {
    auto r = restore::set_point(fim, sequencia, kDescricaoPonto);
    if (r) return *r;
    switch (r.error().kind) {
        case restore::PointError::Kind::NoLibrary: return err(std::string("este Windows não tem a Restauração do Sistema"));
        case restore::PointError::Kind::NoFunction: return err(std::string("Restauração do Sistema indisponível"));
        case restore::PointError::Kind::Refused: break;
    }
    if (r.error().status == kServicoDesligado) return err(std::string("a Proteção do Sistema está desligada neste PC"));
    return err(fmt::format("o Windows não criou o ponto (código {})", r.error().status));
}

}  // namespace zt::padrao
