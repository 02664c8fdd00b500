#include "agent/restore/restore_commands.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "agent/base/elevated_launch.h"
#include "agent/restore/backup.h"
#include "agent/restore/catalog.h"
#include "agent/restore/elevated_mode.h"
#include "agent/restore/seal.h"
#include "agent/restore/values.h"
#include "platform/clock.h"
#include "platform/fs.h"

namespace zt::padrao {

namespace {

std::mutex& trava() {
    static std::mutex m;
    return m;
}

uint64_t agora() {
    const int64_t s = clk::unix_seconds();
    return s > 0 ? static_cast<uint64_t>(s) : 0;
}

bool algum_de_maquina(const std::vector<Escrita>& escritas) {
    return std::any_of(escritas.begin(), escritas.end(), escrita_de_maquina);
}

// A refused backup set aside, and the sentence that says why and whether it went.
std::string recusar(const std::string& caminho, std::string_view motivo) {
    auto posta = por_de_lado(caminho);
    if (posta) return fmt::format("{} e foi posta de lado; nada foi alterado", motivo);
    return fmt::format("{}, e não consegui pô-la de lado: {}; nada foi alterado", motivo, posta.error());
}

// No seal beside the backup: the copy seals it before any change, so none of it was done.
bool nunca_selado(const std::string& caminho) {
    auto selo = fs::metadata(caminho_selo(caminho));
    return !selo && (selo.error().code == win_error::file_not_found || selo.error().code == win_error::path_not_found);
}

std::string juntar(const std::vector<std::string>& ids) {
    std::string out;
    for (const auto& id : ids) out += (out.empty() ? "" : ",") + id;
    return out;
}

}  // namespace

Result<RelatorioPadrao> padrao_aplicar_executar(const std::vector<std::string>& pedidos, const ExecutorElevado& elevado) {
    std::lock_guard lock(trava());
    const auto ids = ids_conhecidos(pedidos);
    if (ids.empty()) return err(std::string(kNenhumItem));
    if (ids.size() > kMaxIds) return err(fmt::format("itens demais: no máximo {} por vez; nada foi alterado", kMaxIds));

    Backup backup{agora(), {}};
    bool maquina = false;
    for (const auto& id : ids) {
        const auto escritas = escritas_padrao(id);
        if (escritas.empty()) continue;
        maquina = maquina || algum_de_maquina(escritas);
        ItemBackup item{id, {}};
        for (const auto& e : escritas) {
            auto atual = ler_valor_atual(e.alvo);
            if (!atual)
                return err(fmt::format("não consegui fazer o backup ({}: {}); nada foi alterado", id, atual.error()));
            item.antes.push_back(Escrita{e.alvo, std::move(*atual)});
        }
        // A value the undo would refuse to put back would leave a backup in force for ever.
        if (auto motivo = motivo_invalido(item))
            return err(fmt::format("não consegui fazer o backup ({}: {}); nada foi alterado", id, *motivo));
        backup.itens.push_back(std::move(item));
    }
    auto caminho = escrever_backup(pasta_padrao(), backup);
    if (!caminho) return err(fmt::format("backup: {}; nada foi alterado", caminho.error()));

    RelatorioPadrao relatorio;
    if (maquina) {
        // The copy checks this backup against Windows and seals it before it writes; it is handed
        // the backup where the folder really is.
        auto para_copia = caminho_para_copia(*caminho);
        if (!para_copia) {
            (void)fs::remove_file(*caminho);
            return err(std::move(para_copia).error());
        }
        auto r = elevado({"aplicar", juntar(ids), "rp", *para_copia}, caminho_elev_unico("padrao", "json"));
        if (!r) {
            // Only a copy that surely changed nothing lets the backup go; otherwise it stays in
            // force, the one record of what the copy may still have written.
            // A copy that ended before it sealed changed nothing either: its backup goes aside.
            if (r.error().tipo != FalhaElevada::Tipo::Incerta) (void)fs::remove_file(*caminho);
            else if (r.error().terminou && nunca_selado(*caminho)) (void)por_de_lado(*caminho);
            return err(r.error().texto);
        }
        relatorio = std::move(*r);
    } else {
        relatorio.reiniciar = precisa_reiniciar(ids);
    }
    auto usuario = aplicar_itens(ids, false);
    relatorio.itens.insert(relatorio.itens.end(), usuario.begin(), usuario.end());
    return relatorio;
}

Result<RelatorioPadrao> padrao_desfazer_executar(const ExecutorElevado& elevado) {
    std::lock_guard lock(trava());
    LeituraBackup lido = ler_backups();
    if (!lido.vigor) {
        // Held by another program: the older ones stay behind it, and a later try reads it.
        if (lido.ilegivel_agora) return err(frase_ilegivel_agora(*lido.ilegivel_agora));
        // A newest one set aside now, or by an earlier look (the card says so).
        const bool posta = !lido.postas.empty() || aviso_do_backup(lido).has_value();
        return err(std::string(posta ? kBackupIlegivelPosto : kNadaADesfazer));
    }
    auto& vigor = lido.vigor;
    const bool maquina = std::any_of(vigor->backup.itens.begin(), vigor->backup.itens.end(),
                                     [](const ItemBackup& i) { return algum_de_maquina(i.antes); });
    RelatorioPadrao relatorio;
    if (maquina) {
        // No seal beside it: the copy would refuse it, and nothing of it was ever done.
        if (nunca_selado(vigor->caminho)) return err(recusar(vigor->caminho, kBackupNuncaSeladoMotivo));
        auto para_copia = caminho_para_copia(vigor->caminho);
        if (!para_copia) return err(std::move(para_copia).error());
        auto r = elevado({"desfazer", *para_copia}, caminho_elev_unico("padrao-desfazer", "json"));
        if (!r) {
            // A backup without a seal that verifies is never written back: set aside, it no
            // longer hides the older ones.
            if (r.error().tipo == FalhaElevada::Tipo::ErroDaCopia && r.error().texto == kBackupSemSelo)
                return err(recusar(vigor->caminho, kBackupSemSeloMotivo));
            if (r.error().tipo == FalhaElevada::Tipo::ErroDaCopia && r.error().texto == kBackupChaveNova)
                return err(recusar(vigor->caminho, kBackupChaveNovaMotivo));
            return err(r.error().texto);
        }
        relatorio = std::move(*r);
    }
    auto usuario = restaurar_itens(vigor->backup.itens, false);
    relatorio.itens.insert(relatorio.itens.end(), usuario.begin(), usuario.end());
    if (std::all_of(relatorio.itens.begin(), relatorio.itens.end(), [](const Resultado& r) { return r.ok; }))
        (void)fs::rename(vigor->caminho, caminho_desfeito(vigor->caminho));
    return relatorio;
}

}  // namespace zt::padrao

