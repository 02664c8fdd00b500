// The work of the page's apply and undo: the backup before anything changes, the machine part in
// the elevated copy first, then the user part here, and one report of both. Applies and undos of
// this process take turns (one lock for both), so they never share a backup or interleave writes.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "agent/restore/records.h"
#include "agent/restore/runner.h"
#include "common/result.h"

namespace zt::padrao {

// The most identifiers one apply takes (repetitions count): the catalogue has 26, and the
// elevated copy's command line must stay well inside what Windows passes.
inline constexpr size_t kMaxIds = 64;

inline constexpr std::string_view kNenhumItem = "nenhum item marcado";
inline constexpr std::string_view kNadaADesfazer = "não há o que desfazer";
// The undo of a backup the elevated copy did not seal: it goes aside ("backup-....recusado").
inline constexpr std::string_view kBackupSemSeloMotivo =
    "a cópia de segurança em vigor não tem o selo do Zantor (foi mexida, ou é de uma versão antiga)";
// The backup in force has no seal beside it: the copy of its apply ended before sealing it (it
// seals before any change), or it is from before the seal. It goes aside without a prompt.
inline constexpr std::string_view kBackupNuncaSeladoMotivo =
    "a cópia de segurança em vigor nunca foi selada: a restauração que a fez parou antes de mudar qualquer coisa (ou "
    "ela é de uma versão antiga)";
// Sealed under a key the machine no longer has.
inline constexpr std::string_view kBackupChaveNovaMotivo =
    "a chave do selo do Zantor neste PC é nova (a de antes se perdeu, ou a cópia veio de outro PC), e a cópia de "
    "segurança em vigor, selada com a de antes, não pode ser conferida";
inline constexpr std::string_view kBackupPostoDeLado =
    "a cópia de segurança em vigor não tem o selo do Zantor (foi mexida, ou é de uma versão antiga) e foi posta de "
    "lado; nada foi alterado";

// padrao_aplicar: the report, or the sentence the call is rejected with.
Result<RelatorioPadrao> padrao_aplicar_executar(const std::vector<std::string>& ids, const ExecutorElevado& elevado);
// padrao_desfazer.
Result<RelatorioPadrao> padrao_desfazer_executar(const ExecutorElevado& elevado);

}  // namespace zt::padrao
