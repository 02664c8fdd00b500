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
#include "common/json_fwd.h"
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
// What a look for the backup in force found.
struct LeituraBackup {
    std::string pasta;  // the folder looked in
    // The greatest backup name in the folder (byte order) that reads, is valid and holds an item.
    std::optional<BackupEmVigor> vigor;
    // Greater names that cannot be a backup the program wrote (a folder or a link, too large,
    // hard-linked, not UTF-8, not a valid document: backups are written whole, under their name
    // only once complete), set aside by this look (por_de_lado) so that they hide the real ones no
    // longer: their old paths.
    std::vector<std::string> postas;
    // The greatest name could not be read now, in a way that may pass (another program holds it,
    // a link on the way): nothing older is taken in its place and nothing is set aside. Its path
    // and the system's error.
    std::optional<std::pair<std::string, OsError>> ilegivel_agora;
};
// The look itself. A readable backup with no item has nothing to undo: it is retired as an undone
// one is (caminho_desfeito) and the look goes on to the older ones.
LeituraBackup ler_backups_em(std::string_view pasta);
LeituraBackup ler_backups();
// The backup in force of that look alone (postas, when given, gets the paths set aside).
std::optional<BackupEmVigor> ler_backup(std::vector<std::string>* postas = nullptr);
std::optional<BackupEmVigor> ler_backup_em(std::string_view pasta, std::vector<std::string>* postas = nullptr);

// The newest backup names a file that cannot be one (cut short, not JSON, a folder...): it went
// aside, and nothing older reads.
inline constexpr std::string_view kBackupIlegivelPosto =
    "a cópia de segurança mais nova foi posta de lado: não pôde ser lida; não há o que desfazer";

// The sentence for a look that found no backup in force because the newest could not be read
// now: "... está em uso por outro programa; tente de novo", or the system's error.
std::string frase_ilegivel_agora(const std::pair<std::string, OsError>& ilegivel);
// What the page is told beside the backup in force: the newest could not be read now, or a newer
// name than the one in force was set aside by a look of this process (the note stays until a newer
// backup is written); none otherwise.
std::optional<std::string> aviso_do_backup(const LeituraBackup& l);

// A backup's name: "backup-<number in 20 digits>-<n in 3 digits>.json". The pair (number, n)
// only grows from one backup to the next, so the greatest name is always the newest.
std::string nome_backup(uint64_t numero, uint32_t n);
// Writes the backup under a name that comes after every name the folder's files hold (backups,
// undone and refused ones, seals): (quando, 0) when the clock is ahead of them all, else the pair
// right after the greatest, so a clock set back never makes a new backup look older. Through a
// temporary file created new, flushed, and moved to that name without replacing anything. Makes
// the folder first. The path written, or the system's text for the failure (nothing is left
// behind then).
Result<std::string> escrever_backup(std::string_view pasta, const Backup& b);
// The same path with the extension "desfeito" (no longer a backup).
std::string caminho_desfeito(std::string_view backup);
// Sets a refused backup aside, so that it hides the older ones no longer: moved, replacing
// nothing, to the same name with the extension "recusado", or "<name>-2.recusado", "-3", ... when
// that is taken. The new path, or the system's text for the failure (the backup stays then).
Result<std::string> por_de_lado(std::string_view backup);

// padrao_estado's answer: {"backupDe": quando or null, "itens": [ids in file order]}, and
// "aviso" (aviso_do_backup) when there is one.
std::string padrao_estado_json(const std::optional<BackupEmVigor>& b);
std::string padrao_estado_json(const LeituraBackup& l);
// padrao_titulos' answer: {"<id>": "<title>", ...} for the items of the backup in force ({} for none),
// so the page names them although they are no longer in the change list.
std::string padrao_titulos_json(const std::optional<BackupEmVigor>& b);

}  // namespace zt::padrao
