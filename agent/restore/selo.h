// The seal of a restore-defaults backup: the elevated copy writes back only a backup it sealed
// itself. When it applies, it checks the backup the program wrote against the values it finds in
// Windows and then seals it: an HMAC-SHA-256, under a key only administrators can read and write,
// of the backup's file name and bytes, kept beside it as "backup-....selo". A backup another
// program planted or edited in the user's folder has no seal that verifies.
#pragma once
#include <string>
#include <string_view>

#include "platform/admin_secret.h"

namespace zt::padrao {

// The key's name among the administrator-only secrets.
inline constexpr std::string_view kChaveSelo = "ChaveSeloBackupsPadrao";
// The largest seal file read.
inline constexpr uint64_t kMaxSeloBytes = 256;

// The seal file of a backup: the same path with the extension "selo".
std::string caminho_selo(std::string_view backup);
// The seal of a backup file's name and bytes: 64 lowercase hexadecimal characters.
std::string selo_de(const secret::AdminSecret& chave, std::string_view nome, std::string_view bytes);
// Whether selo is that seal (compared in constant time).
bool selo_confere(const secret::AdminSecret& chave, std::string_view nome, std::string_view bytes, std::string_view selo);

}  // namespace zt::padrao
