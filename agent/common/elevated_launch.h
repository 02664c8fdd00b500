// Handing work to an elevated copy of a program: the exchange folder, unique file names in it,
// and the start through the elevation prompt. The caller owns the returned process: it waits
// with its own time limit, reads the exit code or the result file, and lets the handle go.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/error.h"
#include "platform/shell.h"

namespace zt {

// The exchange folder, data_dir()\elev. Created first when missing; a failure to create is
// ignored (the later file operation reports it).
std::string pasta_elev();

// "Zantor-<prefixo>-<T><P>.<extensao>" in the exchange folder: T the wall clock in nanoseconds
// since 1970 (100 ns resolution), P the process id, both lowercase hexadecimal without padding.
// Never fails; the file is not created.
std::string caminho_elev_unico(std::string_view prefixo, std::string_view extensao);

// The file name alone, for a file time (100 ns units since 1601) and a process id.
std::string nome_elev_unico(std::string_view prefixo, std::string_view extensao, uint64_t filetime,
                            uint32_t pid);

// Whether a name is one caminho_elev_unico gives ("Zantor-<prefixo>-<T><P>.<extensao>") that
// another process than pid named (its stem does not end with pid in hexadecimal).
bool nome_elev_de_outro_processo(std::string_view nome, uint32_t pid);

// Starts exe with the already quoted parameter tail through the elevation prompt. Errors:
// "permissão negada no aviso do Windows" (prompt declined), "medidor sem handle",
// "não abriu o medidor (erro N)".
Result<shell::Child, std::string> executar_como_admin(std::string_view exe, std::string_view parametros);

// The sentence executar_como_admin gives for a failed start.
std::string executar_como_admin_erro(const OsError& e);

}  // namespace zt
