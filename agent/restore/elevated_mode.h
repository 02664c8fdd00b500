// The "--zt-padrao" mode: the machine part of an apply ("aplicar IDS [rp] RESULT") or of an undo
// ("desfazer BACKUP ... RESULT"), run by an elevated copy of the program. It trusts nothing the
// user's folders hold: the result goes only to a new file directly in the data folder's "elev",
// the backup comes only from directly in its "padrao" (no link or reparse point on the way), and
// every backed-up value is checked against the catalogue before it is written.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zt::padrao {

namespace saida {
inline constexpr int ok = 0;              // an "ok" document was written
inline constexpr int erro = 1;            // an "erro" document was written
inline constexpr int argumentos = 2;      // fewer than three arguments; nothing written
inline constexpr int sem_resultado = 3;   // the result file was refused or could not be written
}  // namespace saida

// The arguments after the switch; the process's exit code.
int padrao_worker_main(const std::vector<std::string>& args);

}  // namespace zt::padrao
