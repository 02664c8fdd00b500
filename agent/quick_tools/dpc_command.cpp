#include "agent/quick_tools/dpc_command.h"

#include <fmt/format.h>

#include <algorithm>

#include "agent/base/elevated_launch.h"
#include "platform/fs.h"
#include "platform/processes.h"

namespace zt::quick_tools {

namespace {

// A report is a few kilobytes even with every driver of a machine in it.
constexpr uint64_t kMaxRelatorioBytes = 4u << 20;

}  // namespace

uint32_t dpc_segundos_pedidos(uint64_t segundos) { return static_cast<uint32_t>(std::clamp<uint64_t>(segundos, 5, 60)); }

std::chrono::milliseconds dpc_espera(uint32_t segundos) {
    return std::chrono::milliseconds(uint64_t{segundos} * 1000 + 40'000);
}

std::string dpc_parametros(uint32_t segundos, std::string_view relatorio) {
    // A Windows path holds no double quote, and this one ends in ".json", never in a backslash.
    return fmt::format("--zt-dpc {} \"{}\"", segundos, relatorio);
}

Result<Relatorio> dpc_medir_elevado(uint64_t pedidos, const cancel::Token& parar) {
    const uint32_t segundos = dpc_segundos_pedidos(pedidos);
    const std::string exe = proc::current_exe_path();
    if (exe.empty()) return err(std::string("não encontrei o executável do Zantor"));
    if (parar.requested()) return err(std::string(cancel::kEncerrando));
    if (auto permitida = copia_elevada_permitida(); !permitida) return err(std::move(permitida).error());
    const std::string caminho = caminho_elev_unico("dpc", "json");
    const std::string marca = dpc_marca_parar(caminho);
    (void)fs::remove_file(caminho);
    (void)fs::remove_file(marca);
    auto copia = executar_como_admin(exe, dpc_parametros(segundos, caminho));
    if (!copia) return err(std::move(copia.error()));
    // The handle goes with `copia` on every way out; after a time-out the copy is left to end and
    // its late report stays where it is.
    auto fim = copia->wait(dpc_espera(segundos), parar);
    if (fim && !*fim && parar.requested()) {
        // The program is closing: the copy stops its trace session and ends; one that does not
        // is ended (the next measurement stops a session it left behind).
        (void)fs::write_file(marca, "");
        auto depois = copia->wait(kDpcGraca);
        if (!depois || !*depois) (void)copia->terminate(1);
        (void)fs::remove_file(caminho);
        (void)fs::remove_file(marca);
        return err(std::string(cancel::kEncerrando));
    }
    if (!fim || !*fim) return err(std::string("a medição não terminou a tempo; tente de novo"));
    auto bytes = fs::read_file_unlinked(caminho, kMaxRelatorioBytes);
    if (!bytes) return err(std::string("a medição não gerou resultado"));
    (void)fs::remove_file(caminho);
    return dpc_documento_ler(*bytes);
}

}  // namespace zt::quick_tools
