// Handing work to an elevated copy of a program: the exchange folder, unique file names in it,
// and the start through the elevation prompt. The caller owns the returned process: it waits
// with its own time limit, reads the exit code or the result file, and lets the handle go.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/error.h"
#include "platform/shell.h"

namespace zt {

// The exchange folder, data_dir_named()\elev, where it really lies (pasta_real_para_copia: a
// profile moved through a junction). Created first when missing; a failure to create is ignored (the
// later file operation reports it), and so is a link that cannot be followed (the check before
// the prompt reports it).
std::string pasta_elev();

// A path in the data folder as an elevated copy is handed it: in its folder's real location, or
// the sentence that says why that folder cannot be handed to one.
Result<std::string, std::string> caminho_para_copia(std::string_view caminho);

// Whether this program may start an elevated copy of itself: its executable installed where only
// administrators can change it (instalacao_protegida) and its data folder one a copy can be
// handed. Otherwise the Portuguese sentence that says why, before any prompt is shown.
Result<void, std::string> copia_elevada_permitida();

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

// How long a stop marker whose copy never created its capture is kept: the prompt it waits for
// is long gone by then.
inline constexpr std::chrono::hours kMarcaSemCapturaGuardada{24 * 7};

// Removes the capture files of earlier runs in pasta whose names `da_limpeza` accepts. A stop
// marker ("<captura>.parar") goes only once the capture it stops has ended: its capture file was
// there and could be removed (no copy writes it any more), or there was none and the marker is
// older than kMarcaSemCapturaGuardada. Otherwise a copy the user allows late on a prompt still
// open finds it and captures nothing. A file a live process holds is left.
void limpar_capturas(std::string_view pasta, const std::function<bool(std::string_view)>& da_limpeza);

// Starts exe with the already quoted parameter tail through the elevation prompt. Errors:
// "permissão negada no aviso do Windows" (prompt declined), "medidor sem handle",
// "não abriu o medidor (erro N)".
Result<shell::Child, std::string> executar_como_admin(std::string_view exe, std::string_view parametros);

// The sentence executar_como_admin gives for a failed start.
std::string executar_como_admin_erro(const OsError& e);

}  // namespace zt
