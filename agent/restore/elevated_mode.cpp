#include "agent/restore/elevated_mode.h"

#include <fmt/format.h>

#include "agent/base/elev_paths.h"
#include "agent/restore/backup.h"
#include "agent/restore/catalog.h"
#include "agent/restore/report.h"
#include "agent/restore/restore_point.h"
#include "agent/restore/seal.h"
#include "agent/restore/values.h"
#include "common/result.h"
#include "common/text.h"
#include "common/winpath.h"
#include "platform/admin_secret.h"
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

struct BackupLido {
    std::string nome;   // the file's name, sealed with its bytes
    std::string bytes;
    Backup backup;
};

// A backup of the same data folder as the result: directly in its "padrao", named as the program
// names backups, no link on the way, read once and whole.
Result<BackupLido> ler_backup_do(const std::string& caminho, const std::string& dados) {
    const auto pasta_dados = data_folder_of(caminho, "padrao", "backup-", ".json");
    if (!pasta_dados || !winpath::equals(*pasta_dados, dados) || !plain_folder_chain(winpath::join(dados, "padrao")))
        return err(std::string("o backup precisa estar na pasta de backups do Zantor"));
    auto bytes = fs::read_file_unlinked(caminho, kMaxBackupBytes);
    if (!bytes) return err(fmt::format("não consegui ler o backup: {}", bytes.error().text()));
    if (!text::is_valid_utf8(*bytes)) return err(std::string("não consegui ler o backup: o texto não é UTF-8 válido"));
    auto backup = backup_ler_texto(*bytes);
    if (!backup) return err(backup.error());
    return BackupLido{winpath::file_name(caminho).value_or(std::string()), std::move(*bytes), std::move(*backup)};
}

Result<secret::AdminSecret> chave_do_selo() {
    auto chave = secret::admin_secret(kChaveSelo);
    if (!chave) return err(fmt::format("chave do selo dos backups: {}", chave.error().text()));
    return *chave;
}

// The backup the program wrote for this apply says what Windows holds now: one item per kept id
// in order, the catalogue's places of each, values an undo can put back, and for the machine's
// places exactly the values read here. Then its seal is on the disk, before anything changes.
Status conferir_e_selar(const std::string& caminho, const std::string& dados, const std::vector<std::string>& ids) {
    auto lido = ler_backup_do(caminho, dados);
    if (!lido) return err(lido.error());
    const auto& itens = lido->backup.itens;
    const std::string nao_confere = "o backup não confere com o que está no Windows agora; nada foi alterado";
    if (itens.size() != ids.size()) return err(nao_confere);
    for (size_t i = 0; i < ids.size(); ++i) {
        const auto catalogo = escritas_padrao(ids[i]);
        if (itens[i].id != ids[i] || itens[i].antes.size() != catalogo.size() || !item_valido(itens[i]))
            return err(nao_confere);
        for (size_t k = 0; k < catalogo.size(); ++k) {
            const Escrita& salvo = itens[i].antes[k];
            if (!(salvo.alvo == catalogo[k].alvo)) return err(nao_confere);
            if (!escrita_de_maquina(salvo)) continue;
            auto agora = ler_valor_atual(salvo.alvo);
            if (!agora || !(*agora == salvo.valor)) return err(nao_confere);
        }
    }
    auto chave = chave_do_selo();
    if (!chave) return err(fmt::format("{}; nada foi alterado", chave.error()));
    const std::string selo = texto_do_selo(*chave, lido->nome, lido->bytes);
    if (auto w = fs::write_file_new_unlinked(caminho_selo(caminho), selo, fs::Flush::Yes); !w)
        return err(fmt::format("não consegui selar o backup: {}; nada foi alterado", w.error().text()));
    return {};
}

Result<RelatorioPadrao> aplicar(const std::vector<std::string>& args, const std::string& dados) {
    const auto ids = ids_do_argumento(args[1]);
    const bool com_ponto = args.size() >= 4 && args[2] == "rp";
    // "aplicar IDS rp BACKUP RESULT": the backup this apply wrote, checked and sealed first.
    if (com_ponto && args.size() >= 5) {
        if (auto selado = conferir_e_selar(args[3], dados, ids); !selado) return err(selado.error());
    }
    RelatorioPadrao r;
    r.reiniciar = precisa_reiniciar(ids);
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

Result<RelatorioPadrao> desfazer(const std::string& caminho, const std::string& dados) {
    auto lido = ler_backup_do(caminho, dados);
    if (!lido) return err(lido.error());
    // Only a backup this copy sealed when it applied it is written back as administrator.
    auto chave = chave_do_selo();
    if (!chave) return err(chave.error());
    auto selo = fs::read_file_unlinked(caminho_selo(caminho), kMaxSeloBytes);
    if (!selo) return err(std::string(kBackupSemSelo));
    switch (conferir_selo(*chave, lido->nome, lido->bytes, *selo)) {
        case Conferencia::Confere: break;
        case Conferencia::OutraChave: return err(std::string(kBackupChaveNova));
        case Conferencia::NaoConfere: return err(std::string(kBackupSemSelo));
    }
    std::vector<std::string> ids;
    for (const auto& item : lido->backup.itens) ids.push_back(item.id);
    RelatorioPadrao r;
    r.itens = restaurar_itens(lido->backup.itens, true);
    r.reiniciar = precisa_reiniciar(ids);
    return r;
}

}  // namespace

int padrao_worker_main(const std::vector<std::string>& args) {
    if (args.size() < 3) return saida::argumentos;
    const std::string& resultado = args.back();
    // The result's place decides the data folder of the run. A result that could not be written
    // is refused before anything changes: a plain folder all the way, nothing with its name.
    const auto dados = data_folder_of(resultado, "elev", "Zantor-padrao-", ".json");
    if (!dados || !plain_folder_chain(winpath::join(*dados, "elev")) || fs::metadata(resultado))
        return saida::sem_resultado;

    Result<RelatorioPadrao> feito = err(std::string("modo desconhecido"));
    if (args[0] == "aplicar") feito = aplicar(args, *dados);
    else if (args[0] == "desfazer") feito = desfazer(args[1], *dados);

    const std::string texto = feito ? resultado_ok_texto(*feito) : resultado_erro_texto(feito.error());
    if (!fs::write_file_new_unlinked(resultado, texto)) return saida::sem_resultado;
    return feito ? saida::ok : saida::erro;
}

}  // namespace zt::padrao
