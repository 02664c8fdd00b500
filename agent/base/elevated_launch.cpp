/*
 * Prepares the handover of work to an elevated copy of a program and cleans up after earlier runs.
 * One path resolves the exchange folder and builds file names from the wall clock and process id,
 * so a later clean-up can tell whose file it sees. Another decides, before any prompt, whether the
 * executable and the data folder qualify, and puts a refusal into a sentence for the user. The
 * start itself runs neither check, so a caller that needs them makes them first.
 */
#include "agent/base/elevated_launch.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "agent/base/data_dir.h"
#include "agent/base/elev_paths.h"
#include "agent/base/installation.h"
#include "common/text.h"
#include "common/winpath.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/processes.h"

namespace zt {
namespace {

// Ticks of 100 ns between 1601, where file times start, and 1970.
constexpr uint64_t kUnixEpochFiletime = 116444736000000000ull;
constexpr uint32_t kErrorCancelled = 1223;
constexpr uint32_t kErrorInvalidHandle = 6;  // the platform's code for a start without a handle

std::string hex128(unsigned __int128 v) {
    // The loop below yields no digit for zero, and a name needs one: time 0 with pid 1 gives "01".
    if (v == 0) return "0";
    std::string out;
    while (v != 0) {
        out.push_back("0123456789abcdef"[static_cast<unsigned>(v & 0xF)]);
        v >>= 4;
    }
    // Digits were collected lowest first, so they are read backwards.
    return {out.rbegin(), out.rend()};
}

}  // namespace

std::string pasta_elev() {
    // From the folder as named: a link on its way is followed only when the copies may be handed it.
    std::string dir = winpath::join(data_dir_named(), "elev");
    (void)fs::create_dirs(dir);
    auto real = pasta_real_para_copia(dir);
    // The fallback hides the failure from the caller; copia_elevada_permitida resolves the same
    // folder and returns the error.
    return real ? std::move(real).value() : dir;
}

Result<std::string, std::string> caminho_para_copia(std::string_view caminho) {
    const auto pasta = winpath::parent(caminho);
    const auto nome = winpath::file_name(caminho);
    if (!pasta || !nome) return std::string(caminho);
    // Only the folder is resolved. The file name is joined back as given.
    auto real = pasta_real_para_copia(*pasta);
    if (!real) return err(std::move(real).error());
    return winpath::join(*real, *nome);
}

Result<void, std::string> copia_elevada_permitida() {
    const std::string exe = proc::current_exe_path();
    if (exe.empty()) return err(std::string("não encontrei o executável do Zantor"));
    if (auto instalado = instalacao_protegida(exe); !instalado) return instalado;
    auto elev = pasta_real_para_copia(winpath::join(data_dir_named(), "elev"));
    if (!elev) return err(std::move(elev).error());
    // The copies take only paths in "<Zantor or Pravik>\elev", by name.
    if (!data_folder_of(winpath::join(*elev, "x"), "elev", "", "")) {
        // A link whose target has another name: the data folder's own ("Zantor"), or "elev" itself.
        const std::string nominal = data_dir_named();
        // With the folder really at D:\Dados\elev the last name is right, so D:\Dados is what
        // needs renaming; at D:\Troca the elev link itself leads astray and is the thing to
        // delete.
        const bool elev_renomeada = winpath::file_name(*elev).value_or(std::string()) != "elev";
        const std::string remedio =
            elev_renomeada
                ? fmt::format("feche o Zantor e apague o atalho {} (o Zantor faz essa pasta de novo)",
                              winpath::join(nominal, "elev"))
                : fmt::format("feche o Zantor, renomeie {} para Zantor e faça o atalho {} levar ao novo nome",
                              winpath::parent(*elev).value_or(*elev), nominal);
        return err(fmt::format("a pasta de dados do Zantor fica de fato em {}, fora de uma pasta Zantor\\elev; o "
                               "Zantor não entrega essa pasta a uma cópia como administrador: {}",
                               *elev, remedio));
    }
    return {};
}

std::string nome_elev_unico(std::string_view prefixo, std::string_view extensao, uint64_t filetime,
                            uint32_t pid) {
    // Clamped because the unsigned subtraction would wrap to a huge time for dates before 1970.
    const uint64_t t = filetime > kUnixEpochFiletime ? filetime - kUnixEpochFiletime : 0;
    // Widened before multiplying, since the largest file times exceed 64 bits in nanoseconds. One
    // tick past 1970 gives 100, hex 64; with pid 6700 (1a2c) the name ends in "641a2c".
    const unsigned __int128 ns =
        static_cast<unsigned __int128>(t / 10'000'000) * 1'000'000'000u + (t % 10'000'000) * 100u;
    return fmt::format("Zantor-{}-{}{}.{}", prefixo, hex128(ns), hex128(pid), extensao);
}

bool nome_elev_de_outro_processo(std::string_view nome, uint32_t pid) {
    const size_t ponto = nome.rfind('.');
    if (!nome.starts_with("Zantor-") || ponto == std::string_view::npos) return false;
    // Time and pid are joined without a separator, so only the suffix can be compared: a stem
    // ending in "641a2c" gives false for pid 6700.
    return !nome.substr(0, ponto).ends_with(hex128(pid));
}

std::string caminho_elev_unico(std::string_view prefixo, std::string_view extensao) {
    return winpath::join(pasta_elev(), nome_elev_unico(prefixo, extensao, clk::filetime_now(), proc::current_pid()));
}

void limpar_capturas(std::string_view pasta, const std::function<bool(std::string_view)>& da_limpeza) {
    auto entradas = fs::list_dir(pasta);
    if (!entradas) return;
    auto marca = [](std::string_view nome) {
        const auto ext = winpath::extension(nome);
        return ext && text::iequals_ascii(*ext, "parar") && ext->size() == 5;
    };
    std::vector<std::string> encerradas, presentes;  // capture stems: removed; found (removed or not)
    for (const auto& e : *entradas) {
        // Captures go in a first pass of their own, because the listing may name a marker before
        // the capture that decides its fate.
        if (e.is_dir || e.is_reparse_point || !da_limpeza(e.name) || marca(e.name)) continue;
        const std::string tronco = winpath::stem(e.name).value_or(e.name);
        // Noted before the removal is tried, so that a capture still held keeps its marker however
        // old that is.
        presentes.push_back(tronco);
        if (fs::remove_file(winpath::join(pasta, e.name))) encerradas.push_back(tronco);
    }
    const uint64_t agora = clk::filetime_now();
    // Seven days in file time units: 604,800 seconds times 10,000,000.
    const uint64_t guarda = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                      kMarcaSemCapturaGuardada).count()) * 10'000'000u;
    auto tem = [](const std::vector<std::string>& v, const std::string& x) {
        return std::find(v.begin(), v.end(), x) != v.end();
    };
    for (const auto& e : *entradas) {
        if (e.is_dir || e.is_reparse_point || !da_limpeza(e.name) || !marca(e.name)) continue;
        const std::string caminho = winpath::join(pasta, e.name);
        const std::string tronco = winpath::stem(e.name).value_or(e.name);
        bool encerrada = tem(encerradas, tronco);
        if (!encerrada && !tem(presentes, tronco)) {
            const auto m = fs::metadata(caminho);
            // A marker whose time is unreadable or zero stays. The span is added to the marker's
            // time, not subtracted from now, so a marker dated in the future cannot wrap around
            // and look old.
            encerrada = m && m->modified_filetime != 0 && m->modified_filetime + guarda < agora;
        }
        if (encerrada) (void)fs::remove_file(caminho);
    }
}

std::string executar_como_admin_erro(const OsError& e) {
    if (e.code == kErrorCancelled) return "permissão negada no aviso do Windows";
    if (e.code == kErrorInvalidHandle) return "medidor sem handle";
    return fmt::format("não abriu o medidor (erro {})", e.code);
}

Result<shell::Child, std::string> executar_como_admin(std::string_view exe, std::string_view parametros) {
    auto child = shell::run_as_admin_params(exe, parametros);
    if (!child) return err(executar_como_admin_erro(child.error()));
    return std::move(child).value();
}

}  // namespace zt
