// The process sentinel: looks through the running processes for mining programs, programs that
// borrow a Windows process's name but run from elsewhere, busy processes without any window and
// programs started from temporary or hidden folders. The scan changes nothing; the two actions end
// a listed process or have Windows Defender's command-line scanner examine its file.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_fwd.h"
#include "common/result.h"
#include "platform/cancel.h"

namespace zt::quick_tools {

inline constexpr float kSentinelaCpuPesado = 25.0f;
inline constexpr float kSentinelaGpuPesado = 30.0f;

// The live monitor's busy figures for one process (its top rows).
struct CargaProcesso {
    uint32_t pid = 0;
    float cpu = 0;
    float gpu = 0;
};

struct Suspeito {
    uint32_t pid = 0;
    std::string nome;
    std::optional<std::string> caminho;
    float cpu = 0;
    float gpu = 0;
    bool alto = false;
    std::vector<std::string> motivos;
    bool pode_encerrar = true;
};

struct Varredura {
    std::vector<Suspeito> suspeitos;
    uint32_t analisados = 0;
};

// {"suspeitos": [...], "analisados": N}.
json::Json varredura_json(const Varredura& v);

// A known game, a watch-only pattern (whole, '*' an ordinary character) or an anti-cheat prefix.
bool sentinela_protegido(std::string_view nome, std::span<const std::string> watch_only,
                         std::span<const std::string> jogos);
// A Windows process name (the 22 of the list), ASCII case ignored.
bool sentinela_nome_windows(std::string_view nome);
// The temporary-or-hidden-folder test ('/' read as '\').
bool sentinela_em_pasta_suspeita(std::string_view caminho);
// Whether path lies inside folder (ASCII case ignored, the folder followed by a separator).
bool sentinela_na_pasta(std::string_view caminho, std::string_view pasta);
// The Windows folder from the known-folder call (C:\Windows when the call fails).
std::string sentinela_pasta_windows();

// One process of the table as the scan reads it.
struct ProcessoLido {
    uint32_t pid = 0;
    std::string nome;
    float cpu_share = 0;  // the reader's own share (0 after one read)
};

// Everything the scan judges, gathered beforehand.
struct EntradaVarredura {
    std::vector<ProcessoLido> processos;
    std::vector<uint32_t> com_janela;
    std::vector<CargaProcesso> cargas;
    std::vector<std::string> watch_only;
    std::vector<std::string> jogos;
    std::string pasta_windows;
    uint32_t own_pid = 0;
    std::function<std::optional<std::string>(uint32_t pid)> caminho;
};

// The per-pid figures from the top rows: a pid met again keeps the larger of each figure.
std::vector<CargaProcesso> juntar_cargas(std::span<const CargaProcesso> top_cpu, std::span<const CargaProcesso> top_gpu);

// The judgement: reasons, levels and the order (alto first, then graphics share, stable).
Varredura sentinela_analisar(const EntradaVarredura& e);

// The scan on this machine: one read of the process table and one window enumeration. A table
// that cannot be read: nothing listed, 0 analysed.
Varredura sentinela_scan(std::vector<CargaProcesso> cargas, std::vector<std::string> watch_only,
                         std::vector<std::string> jogos);

// Ends a listed process: refuses protected names, a pid that is gone or now another program
// (name and creation time checked on the one handle that terminates), a process of the Windows
// folder, and a Windows process name whose path cannot be read.
Result<void, std::string> sentinela_encerrar(uint32_t pid, std::string_view nome, std::span<const std::string> watch_only,
                                             std::span<const std::string> jogos);

inline constexpr uint32_t kDefenderEsperaMs = 180000;

// Windows Defender's scan of a file (an absolute path to an existing file), or a quick scan of the
// machine without one; the scanner runs through the elevation prompt. Answers the outcome text.
// `parar` set while the scanner works (the program ends): the scan is left to Windows and the
// answer is cancel::kEncerrando.
Result<std::string, std::string> sentinela_defender(std::optional<std::string> caminho,
                                                    const cancel::Token& parar = cancel::never());

}  // namespace zt::quick_tools
