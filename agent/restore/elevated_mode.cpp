#include "agent/restore/elevated_mode.h"

#include <fmt/format.h>

#include "agent/common/data_dir.h"
#include "agent/common/elev_paths.h"
#include "agent/restore/backup.h"
#include "agent/restore/catalog.h"
#include "agent/restore/report.h"
#include "agent/restore/restore_point.h"
#include "agent/restore/values.h"
#include "common/result.h"
#include "common/text.h"
#include "common/winpath.h"
#include "platform/fs.h"

namespace zt::padrao {

namespace {

// The ids argument: the pieces between commas that are catalogue ids, as written.
std::vector<std::string> ids_do_argumento(std::string_view arg) {
    std::vector<std::string> pecas;
    size_t start = 0;
    while (true) {
        const size_t comma = arg.find(',', start);
        pecas.emplace_back(arg.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return ids_conhecidos(pecas);
}

RelatorioPadrao aplicar(const std::vector<std::string>& args) {
    const auto ids = ids_do_argumento(args[1]);
    RelatorioPadrao r;
    r.reiniciar = precisa_reiniciar(ids);
    const bool com_ponto = args.size() >= 4 && args[2] == "rp";
    std::optional<int64_t> sequencia;
    if (com_ponto) {
        auto inicio = ponto_restauracao(false, 0);
        if (inicio) {
            sequencia = *inicio;
        } else {
            r.ponto_restauracao = false;
            r.aviso_ponto = inicio.error();
        }
    }
    r.itens = aplicar_itens(ids, true);
    if (sequencia) r.ponto_restauracao = static_cast<bool>(ponto_restauracao(true, *sequencia));
    return r;
}

Result<RelatorioPadrao> desfazer(const std::string& caminho) {
    const std::string pasta = winpath::join(data_dir_without_migration(), "padrao");
    if (!directly_in_folder(caminho, pasta, "backup-", ".json"))
        return err(std::string("o backup precisa estar na pasta de backups do Zantor"));
    auto bytes = fs::read_file_unlinked(caminho, kMaxBackupBytes);
    if (!bytes) return err(fmt::format("não consegui ler o backup: {}", bytes.error().text()));
    if (!text::is_valid_utf8(*bytes)) return err(std::string("não consegui ler o backup: o texto não é UTF-8 válido"));
    auto backup = backup_ler_texto(*bytes);
    if (!backup) return err(backup.error());
    std::vector<std::string> ids;
    for (const auto& item : backup->itens) ids.push_back(item.id);
    RelatorioPadrao r;
    r.itens = restaurar_itens(backup->itens, true);
    r.reiniciar = precisa_reiniciar(ids);
    return r;
}

}  // namespace

int padrao_worker_main(const std::vector<std::string>& args) {
    if (args.size() < 3) return saida::argumentos;
    const std::string& resultado = args.back();
    const std::string elev = winpath::join(data_dir_without_migration(), "elev");
    // A result that could not be written is refused before anything changes.
    if (!directly_in_folder(resultado, elev, "Zantor-padrao-", ".json") || !fs::is_dir(elev) || fs::exists(resultado))
        return saida::sem_resultado;

    Result<RelatorioPadrao> feito = err(std::string("modo desconhecido"));
    if (args[0] == "aplicar") feito = aplicar(args);
    else if (args[0] == "desfazer") feito = desfazer(args[1]);

    const std::string texto = feito ? resultado_ok_texto(*feito) : resultado_erro_texto(feito.error());
    if (!fs::write_file_new_unlinked(resultado, texto)) return saida::sem_resultado;
    return feito ? saida::ok : saida::erro;
}

}  // namespace zt::padrao
