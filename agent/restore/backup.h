// The backup of restore defaults: the values an apply found before it wrote, the only record an
// undo puts back from. Its JSON document, its strict reader, its files in data_dir()\padrao and
// which of them is in force.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/restore/records.h"
#include "common/json.h"
#include "common/result.h"
#include "platform/fs.h"

namespace zt::padrao {

// The largest backup file read (a backup of every item with the largest values takes a fraction).
inline constexpr uint64_t kMaxBackupBytes = 1u << 20;

// The JSON forms of the records ("t" holds the variant's tag, its fields beside it).
json::Json alvo_json(const Alvo& a);
json::Json valor_json(const Valor& v);
// The document: two-space indentation, keys in field order, no line break at the end.
std::string backup_texto(const Backup& b);
// The strict reader: one JSON value, every named key required and none repeated, exact types and
// tags; unnamed keys are ignored. The error names the fault and its line and column.
Result<Backup> backup_ler_texto(std::string_view text);

// "backup-" ... ".json", compared exactly; any name between qualifies.
bool nome_de_backup(std::string_view name);
// The listing's backup names (valid UTF-8 only), in listing order.
std::vector<std::string> achar_backups(const std::vector<fs::DirEntry>& listing);

// data_dir()\padrao
std::string pasta_padrao();

struct BackupEmVigor {
    std::string caminho;
    Backup backup;
};
// The backup in force: the greatest backup name in the folder (byte order) that reads and is
// valid. A greater one that cannot be a backup the program wrote (a folder or a link, too large,
// hard-linked, not UTF-8, not a valid document: backups are written whole, under their name only
// once complete) is set aside first (por_de_lado), so that it hides the real ones no longer, and
// its old path added to postas. None when the folder does not list, holds no backup that reads,
// or the read of the greatest fails in a way that may pass (then nothing is set aside).
std::optional<BackupEmVigor> ler_backup(std::vector<std::string>* postas = nullptr);
std::optional<BackupEmVigor> ler_backup_em(std::string_view pasta, std::vector<std::string>* postas = nullptr);

// The name a backup of that second gets: "backup-<quando in 20 digits>-<n in 3 digits>.json", so
// that the greatest name is always the newest.
std::string nome_backup(uint64_t quando, uint32_t n);
// Writes the backup under a name no file of the folder has (backups and undone ones alike, n the
// first free number of its second): through a temporary file created new, flushed, and moved to
// that name without replacing anything. Makes the folder first. The path written, or the
// system's text for the failure (nothing is left behind then).
Result<std::string> escrever_backup(std::string_view pasta, const Backup& b);
// The same path with the extension "desfeito" (no longer a backup).
std::string caminho_desfeito(std::string_view backup);
// Sets a refused backup aside, so that it hides the older ones no longer: moved, replacing
// nothing, to the same name with the extension "recusado", or "<name>-2.recusado", "-3", ... when
// that is taken. The new path, or the system's text for the failure (the backup stays then).
Result<std::string> por_de_lado(std::string_view backup);

// padrao_estado's answer: {"backupDe": quando or null, "itens": [ids in file order]}.
std::string padrao_estado_json(const std::optional<BackupEmVigor>& b);
// padrao_titulos' answer: {"<id>": "<title>", ...} for the items of the backup in force ({} for none),
// so the page names them although they are no longer in the change list.
std::string padrao_titulos_json(const std::optional<BackupEmVigor>& b);

}  // namespace zt::padrao
