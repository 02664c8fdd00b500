#include "agent/restore/runner.h"

#include "agent/base/elevated_launch.h"
#include "agent/restore/report.h"
#include "common/text.h"
#include "platform/fs.h"
#include "platform/processes.h"
#include "platform/shell.h"

namespace zt::padrao {

namespace {

// A result file is a few kilobytes; anything near this is not one.
constexpr uint64_t kMaxResultadoBytes = 1u << 20;

FalhaElevada falha(FalhaElevada::Tipo tipo, std::string_view texto, bool terminou = false) {
    return FalhaElevada{tipo, std::string(texto), terminou};
}

}  // namespace

std::string parametros_elevados(const std::vector<std::string>& modo, std::string_view resultado) {
    std::vector<std::string> args{"--zt-padrao"};
    args.insert(args.end(), modo.begin(), modo.end());
    args.emplace_back(resultado);
    return shell::build_command_line(args);
}

Elevado padrao_executar_elevado(const std::vector<std::string>& modo, const std::string& resultado,
                                const cancel::Token& parar) {
    using Tipo = FalhaElevada::Tipo;
    const std::string exe = proc::current_exe_path();
    if (exe.empty()) return err(falha(Tipo::NaoIniciou, "não encontrei o executável do Zantor"));
    if (auto permitida = copia_elevada_permitida(); !permitida) return err(falha(Tipo::NaoIniciou, permitida.error()));
    (void)fs::remove_file(resultado);  // a stale result is never read
    auto child = executar_como_admin(exe, parametros_elevados(modo, resultado));
    if (!child) return err(falha(Tipo::NaoIniciou, kSemPermissao));
    auto ended = child->wait(kEsperaElevada, parar);
    // Cut short, the copy could leave a setting half written: it is let go to finish.
    if (ended && !*ended && parar.requested()) return err(falha(Tipo::Incerta, cancel::kEncerrando));
    if (!ended || !*ended) return err(falha(Tipo::Incerta, kSemTempo));
    auto bytes = fs::read_file_unlinked(resultado, kMaxResultadoBytes);
    (void)fs::remove_file(resultado);
    if (!bytes || !text::is_valid_utf8(*bytes)) return err(falha(Tipo::Incerta, kSemResultado, true));
    auto r = resultado_ler(*bytes);
    if (!r) return err(falha(r.error().erro_da_copia ? Tipo::ErroDaCopia : Tipo::Incerta, r.error().texto, true));
    return std::move(*r);
}

}  // namespace zt::padrao
