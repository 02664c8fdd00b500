// Where the program may start elevated copies of itself from: only an executable that nobody but
// Administrators, SYSTEM and TrustedInstaller can change, in a folder they alone can change.
// Otherwise a library dropped beside the executable (Windows looks there first for several the
// program imports) or a replaced executable would run as administrator at the next approved
// prompt. Checked on the ordinary side, before the prompt is shown.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/fs.h"

namespace zt {

// What an object is on the executable's way, for what could change the executable through it.
enum class LugarNaInstalacao : uint8_t {
    Raiz,        // the drive's root (it cannot be renamed)
    Acima,       // a folder above the executable's own
    Pasta,       // the folder that holds the executable
    Executavel,  // the executable itself
};

// Who besides Administrators, SYSTEM and TrustedInstaller could change an object there, in the
// order of precedence when several could (the highest is said).
enum class QuemAltera : uint8_t {
    SoAdministradores,
    SuaConta,        // the given account holds a right that changes it
    SuaContaEhDona,  // it belongs to the given account
    Outros,          // another account or group (Users, Everyone, Authenticated Users), or anyone: no list
};

// Who besides Administrators, SYSTEM and TrustedInstaller could change a folder or what it will
// hold (a data folder whose files are made later): the folder judged as the executable's own
// (Pasta), and the entries that reach only what it will hold (inherit-only) judged for what takes
// them: files as the executable, folders as its folder. Windows keeps such an entry's rights as
// written, generic ones included. CREATOR OWNER's entry goes to whoever makes an object there,
// whom the folder's own entries judge.
QuemAltera quem_altera_pasta_e_conteudo(const fs::Security& s, std::string_view conta);

// Whether only administrators can change this object there: its owner is Administrators, SYSTEM
// or TrustedInstaller, it has an access list, and no entry that applies to it grants anyone else
// a right that changes it: writing or appending (the executable; adding files or folders to its
// folder), deleting what a folder holds or the object itself (a folder above: renaming it away
// and putting another in its place), its access list or its owner.
bool so_administradores_alteram(const fs::Security& s, LugarNaInstalacao lugar);

// The same judgement, saying who else could change it; `conta` is the SID of the account the
// program runs as (empty: none is told apart, every other one is Outros).
QuemAltera quem_altera(const fs::Security& s, LugarNaInstalacao lugar, std::string_view conta);

// The executable and every folder above it are no link, lie on a drive of this computer, and only
// administrators can change them. A verbatim path ("\\?\C:\...") is read in its plain form, every
// name one Windows keeps as it is. Otherwise one sentence for the user: the folder the executable
// lies in, what is wrong with it in the user's terms (a folder of the account, one others can
// change, a link, which is not followed, a network folder, one that cannot be verified), and what
// to do (as a rule, install the program with its installer).
Result<void, std::string> instalacao_protegida(std::string_view exe);

// The frame-capture program an elevated copy runs (`programa`, beside the executable or in its
// "resources" folder) under the same rule: the file and every folder above it no link, on a drive
// of this computer, and only administrators can change them; its own folder may not take new
// files either (a library dropped beside it would load into it). Otherwise one sentence for the
// user: where the program lies, what is wrong there, and what to do.
Result<void, std::string> medidor_protegido(std::string_view programa);

// The folder that holds the executable, in its plain form.
std::string pasta_do_programa(std::string_view exe);

// The installer's file name for this version, "Zantor-<versão>.exe".
std::string instalador_do_zantor();

}  // namespace zt
