// The memory tools: how much RAM is free, which heavy applications the user could close, and the
// polite close of one (its windows are asked to close; a process is never terminated). Windows,
// shell, anti-cheat and game processes are never listed nor closed.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_fwd.h"
#include "common/result.h"
#include "platform/cancel.h"
#include "platform/top_windows.h"

namespace zt::quick_tools {

enum class MemoriaClasse : uint8_t { Protegido, Fechavel, Navegador };

inline constexpr std::string_view kMotivoNavegador = "navegador: feche as abas que não usa";
inline constexpr uint64_t kPesadoMinBytes = 150ull << 20;
inline constexpr size_t kPesadosMax = 6;

// Windows and shell processes (and this program), anti-cheat images, then the games are
// protected; browsers are listed but not closed; every other name is closable. `jogos`, here and
// below: the known games and the games the user declared (the active profile's, the watch-only
// patterns), each a whole name or a pattern whose '*' stands for any run, ASCII case ignored.
MemoriaClasse memoria_classificar(std::string_view nome, std::span<const std::string> jogos);

// 1 to 128 bytes; the first an ASCII letter or digit; then only ASCII letters, digits, space,
// '-', '.' and '_'.
bool nome_processo_valido(std::string_view nome);

// {"totalMb", "livreMb", "usoPct"}: GlobalMemoryStatusEx; all 0 when the call fails.
json::Json memoria_status();

// One process as the memory tools see it.
struct ProcessoMemoria {
    uint32_t pid = 0;
    std::string nome;
    uint64_t private_bytes = 0;
};

// The pids that own a visible top-level window without an owner window.
std::vector<uint32_t> pids_com_janela(std::span<const topwin::TopWindow> janelas);

// The heavy entries from a process list and the window owners: groups of one name (ASCII case
// ignored) of at least 150 MiB with a visible window, neither protected nor a known game,
// largest first (stable), at most 6. The own pid and pids 0 to 4 are skipped. "podeFechar" is
// false for browsers and for names the close would refuse.
json::Json memoria_pesados_de(std::span<const ProcessoMemoria> processos, std::span<const uint32_t> com_janela,
                              std::span<const std::string> jogos, uint32_t own_pid);

// The command: one scan of the process table and one window enumeration. A failed scan: [].
json::Json memoria_pesados(std::span<const std::string> jogos);

// Asks every visible unowned window of the processes of that name to close, waits 3 s on the
// injectable clock, and answers the MB their private memory went down. Refusals: "nome
// inválido", "esse app o Zantor não fecha", "esse app não tem janela aberta para fechar",
// "não li os processos (erro N)"; cancel::kEncerrando when `parar` is set during the wait.
Result<uint64_t, std::string> memoria_fechar(std::string_view nome, std::span<const std::string> jogos,
                                             const cancel::Token& parar = cancel::never());

}  // namespace zt::quick_tools
