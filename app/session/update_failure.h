// What a failed update leaves for the copy the installer opened again: the installer writes
// "state\atualizacao_falhou.json" in the user's data folder ({"versao", "motivo", "quando"})
// right before it starts that copy, and the copy's page says it on its update card. The note goes
// once the user checks for updates again or installs one, once an install succeeds (the
// installer removes it), and once the version it names is not newer than the one that runs.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace zt::app {

struct AtualizacaoFalhou {
    std::string versao;  // the version the installer was to install
    std::string motivo;  // the installer's sentence: what happened and what to do
    int64_t quando = 0;  // unix seconds
    // The installer's plug-ins folder in the temporary folder ("ns*.tmp"), named by the note it
    // writes at its handover (then taken for its own end's): an installer ended after it leaves it.
    std::optional<std::string> pasta;
};

// Limits of what the installer may pass (the note is read back by the program).
inline constexpr size_t kMaxMotivoBytes = 2048;
inline constexpr size_t kMaxVersaoBytes = 64;

std::string arquivo_atualizacao_falhou();
// Writes the note whole; refuses a version that is not of a release's characters or a reason
// that is empty, longer than kMaxMotivoBytes or not UTF-8.
Status anotar_atualizacao_falhou(std::string_view versao, std::string_view motivo);
// The note, when there is a readable one.
std::optional<AtualizacaoFalhou> ler_atualizacao_falhou();
// The note while it is still true: one for a version that is not newer than `versao_atual` (the
// version that runs: the update was made since, by hand or by a reinstall) is removed.
std::optional<AtualizacaoFalhou> atualizacao_falhou_em_vigor(std::string_view versao_atual);
// Removes the note.
void esquecer_atualizacao_falhou();
// At a start: the plug-ins folder the note names, left by an installer ended after its handover,
// goes when it holds only the program's copy and nothing in use
// (update::remover_pasta_do_instalador). Whether it went.
bool remover_pasta_do_instalador_parado();

}  // namespace zt::app
