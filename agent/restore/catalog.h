// The catalogue of restore defaults: the twelve Windows settings and fourteen services that gaming
// tweaks change, their identifiers, the writes that put each back to its Windows default, and the
// judgement that lists the ones this machine has off their default (the change list).
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/restore/records.h"

namespace zt::padrao {

// Risk grade; a lower ordinal is a greater risk.
enum class Risco : uint8_t { Alto = 0, Medio = 1, Baixo = 2 };
std::string_view risco_nome(Risco r);  // "alto", "medio", "baixo"

struct ServicoPadrao {
    std::string_view nome;  // as Windows spells it
    std::string_view titulo;
    std::string_view o_que_e;
    uint32_t inicio = 0;  // the Windows default start type (2 automatic, 3 manual)
    Risco risco = Risco::Baixo;
    bool marcado = true;
};
inline constexpr size_t kServicos = 14;
// Where a service's settings live under HKLM; the service's name follows.
inline constexpr std::string_view kServicosChave = "SYSTEM\\CurrentControlSet\\Services\\";

// "automático", "manual", ...; 5 or more as its number.
std::string nome_inicio(uint32_t v);

// The 26 identifiers in catalogue order: the twelve settings, then "servico-<name>" for each row.
const std::vector<std::string>& ids_padrao();
// The requested identifiers that are in the catalogue (byte for byte), in order, repetitions kept.
std::vector<std::string> ids_conhecidos(const std::vector<std::string>& pedidos);
// The writes that restore an item, or none for an identifier the catalogue does not know.
std::vector<Escrita> escritas_padrao(std::string_view id);
// Whether any of the items takes effect only after Windows restarts.
bool precisa_reiniciar(const std::vector<std::string>& ids);

// The title of a backup's item as the change list shows it (responsividade: the variant of its
// saved value); the identifier itself for one the catalogue does not know.
std::string titulo_do_item(const ItemBackup& item);

// One item of the change list.
struct Alteracao {
    std::string id;
    std::string titulo;
    std::string o_que_e;
    std::string atual;
    std::string padrao;
    Risco risco = Risco::Baixo;
    bool admin = true;
    bool reinicia = false;
    bool marcado = true;
    bool operator==(const Alteracao&) const = default;
};

// An item with admin and marcado set.
Alteracao alteracao_nova(std::string id, std::string titulo, std::string o_que_e, std::string atual, std::string padrao,
                         Risco risco, bool reinicia);
// Stable sort by the risk's ordinal.
void ordenar_por_risco(std::vector<Alteracao>& lista);

// Every value the judgement reads; none where the read failed (which counts as the default).
struct Leituras {
    std::optional<uint32_t> prioridade;          // Win32PrioritySeparation
    std::optional<uint32_t> responsividade;      // SystemResponsiveness
    std::optional<uint32_t> rede_throttling;     // NetworkThrottlingIndex
    std::optional<uint32_t> jogos_prioridade;    // Tasks\Games "Priority" (shown only)
    std::optional<uint32_t> jogos_gpu;           // Tasks\Games "GPU Priority" (shown only)
    std::optional<std::string> jogos_categoria;  // "Scheduling Category", trimmed
    std::optional<std::string> jogos_disco;      // "SFIO Priority", trimmed
    std::optional<uint32_t> defender_antispyware;
    std::optional<uint32_t> defender_tempo_real;
    std::optional<uint32_t> update_sem_auto;
    std::optional<std::vector<std::string>> paginacao;  // PagingFiles, without empty entries
    std::optional<uint32_t> fila_mouse;
    std::optional<uint32_t> fila_teclado;
    std::optional<uint32_t> modo_de_jogo;
    std::optional<uint32_t> power_throttling;
    std::optional<uint32_t> timer_global;
    std::optional<uint32_t> mpo;
    std::array<std::optional<uint32_t>, kServicos> servicos;  // Start, in table order
};

// Reads the 31 values from the registry (services from their registry keys, not the manager).
Leituras ler_leituras();
// The changed items in evaluation order (not sorted).
std::vector<Alteracao> julgar(const Leituras& l);
// The change list of this machine, riskiest first. Never fails.
std::vector<Alteracao> alteracoes_coletar();
// The compact JSON array the page receives.
std::string alteracoes_json(const std::vector<Alteracao>& lista);

}  // namespace zt::padrao
