// The seal of a restore-defaults backup: the elevated copy writes back only a backup it sealed
// itself. When it applies, it checks the backup the program wrote against the values it finds in
// Windows and then seals it: an HMAC-SHA-256, under a key only administrators can read and write,
// of the fingerprint of that key and the backup's file name and bytes, kept beside it as
// "backup-....selo" with the fingerprint and a line that ties the two. A backup another program
// planted or edited in the user's folder has no seal that verifies; one sealed under a key the
// machine no longer has is told apart by the fingerprint, when its lines hold together.
#pragma once
#include <cstdint>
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
// The seal of the earlier form (the seal line alone, or with the fingerprint beside it, outside
// the seal): 64 lowercase hexadecimal characters. Still read, only for this key.
std::string selo_de(const secret::AdminSecret& chave, std::string_view nome, std::string_view bytes);
// Which key it is, without telling anything of it: 64 lowercase hexadecimal characters.
std::string impressao_da_chave(const secret::AdminSecret& chave);
// The text of the seal file, three lines: the seal (of the fingerprint, the name and the bytes),
// the fingerprint of the key, and the SHA-256 of both that ties them.
std::string texto_do_selo(const secret::AdminSecret& chave, std::string_view nome, std::string_view bytes);

enum class Conferencia : uint8_t {
    Confere,     // the seal is this backup's under this key
    OutraChave,  // sealed under another key (this one was made anew, or the backup came from elsewhere)
    NaoConfere,  // no seal of this backup (planted, edited, or not a seal at all)
};
// What a seal file's text says of a backup file's name and bytes (the seal compared in constant
// time). Any line changed reads as NaoConfere; OutraChave only for three lines that hold together
// under a fingerprint that is not this key's. The earlier forms read as Confere under this key,
// NaoConfere otherwise (their fingerprint line is covered by nothing).
Conferencia conferir_selo(const secret::AdminSecret& chave, std::string_view nome, std::string_view bytes,
                          std::string_view texto);
// Whether the seal file's text seals that backup under this key.
bool selo_confere(const secret::AdminSecret& chave, std::string_view nome, std::string_view bytes, std::string_view selo);

}  // namespace zt::padrao
