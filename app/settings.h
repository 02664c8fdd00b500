// The user's choices kept across runs: "zantor.json" (automatic mode and its Turbo mode),
// "fps_aovivo.json" (live frame rate), "ao_vivo.json" (the live view's interval) and
// "notas_lidas.json" (the page's notes put away with "Entendi"), all in the data folder's "state".
// Read once at start-up (the notes when the page asks); a missing or broken file gives the
// defaults and is left as it is (a broken notes file is moved aside before a note is kept:
// notas_por_de_lado).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/error.h"

namespace zt::app {

struct AutoFile {
    bool enabled = true;
    std::optional<std::string> modo;  // only "competitivo" or "jogo-live"
    bool operator==(const AutoFile&) const = default;
};

std::string auto_arquivo();
std::string fps_arquivo();
std::string intervalo_arquivo();
std::string notas_arquivo();

// Notes put away: at most 32 texts of 1 to 1024 bytes of UTF-8 each, the oldest first.
inline constexpr size_t kNotasMax = 32;
inline constexpr size_t kNotaMaxBytes = 1024;
bool nota_valida(std::string_view nota);

// The files' contents; none for anything that is not a valid file (a NUL byte anywhere
// included).
std::optional<AutoFile> auto_read(std::string_view bytes);
std::optional<bool> fps_read(std::string_view bytes);
// {"intervaloMs":500}: milliseconds from 500 to 10000.
std::optional<uint32_t> intervalo_read(std::string_view bytes);
// {"notas":["...", ...]}: the texts in file order, repeats dropped; none when the list is too long
// or a text is not a valid note.
std::optional<std::vector<std::string>> notas_read(std::string_view bytes);
// The same with the defaults in place of an invalid file.
AutoFile auto_parse(std::string_view bytes);
bool fps_parse(std::string_view bytes);

// Read the files; never fail. A file that is ignored is left as it is, and one line on standard
// error names it; a file over 64 KiB is not read at all.
AutoFile auto_ler();
bool fps_ler();
uint32_t intervalo_ler();  // 2000 ms when there is no valid file
std::vector<std::string> notas_ler();  // none when there is no valid file

// The compact form written: {"enabled":true,"modo":"competitivo"}.
std::string auto_serialize(const AutoFile& file);

// Writes "zantor.json" whole through "zantor.json.tmp" and a move; the system's error text of
// the step that failed (the old file then stays as it was).
Status auto_salvar(const AutoFile& file);
// Writes "ao_vivo.json" the same way.
Status intervalo_salvar(uint32_t ms);
// Writes "notas_lidas.json" the same way.
Status notas_salvar(const std::vector<std::string>& notas);

// What "notas_lidas.json" holds, for a change of it: the notes; or the file is there and is no
// notes file (damaged, far too large: it may be set aside); or it could not be read now (another
// program holds it, no access: it must not be written over).
struct NotasNoArquivo {
    std::vector<std::string> notas;
    bool invalido = false;
    std::optional<OsError> ilegivel;
};
NotasNoArquivo notas_no_arquivo();
// Moves an invalid "notas_lidas.json" aside, replacing nothing: "notas_lidas-ilegivel.json",
// else "notas_lidas-ilegivel-2.json" ... ("-99" at most). The new path, or the system's text.
Result<std::string> notas_por_de_lado();

}  // namespace zt::app
