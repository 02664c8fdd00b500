// The worker modes: each takes the arguments after its switch and returns the process exit code.
// A worker mode sets nothing of the desktop application up and never touches the data folder.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zt::app {

using ModeArgs = std::vector<std::string>;

// "--zt-dpc SECONDS REPORT": DPC and interrupt latency measurement.
int32_t dpc_worker(const ModeArgs& args);
// "--zt-padrao aplicar|desfazer ... RESULT": restore defaults as administrator.
int32_t padrao_worker(const ModeArgs& args);
// "--zt-medidor USER ARGS...": the frame measurer.
int32_t medidor_main(const ModeArgs& args);
// "--elevated-batch REQUEST RESPONSE": the elevated batch worker.
int32_t elevated_batch_main(const ModeArgs& args);
// "--zt-instalacao SUBCOMMAND ...": what the installer needs done in the signed-in user's context.
int32_t instalacao_main(const ModeArgs& args);

// The switches of the worker modes, each the first argument of its copy (exact, letter case
// included); a copy started without one of them runs the desktop application.
inline constexpr std::array<std::string_view, 5> kModeSwitches{"--zt-dpc", "--zt-padrao", "--zt-medidor",
                                                                "--elevated-batch", "--zt-instalacao"};

// What a running copy of the program runs, told by its command line: a worker mode when its first
// argument is one of kModeSwitches, else the desktop program; unknown when the line cannot be read
// (another account's copy, or one already gone).
enum class ModoDaCopia { Desconhecido, Desktop, Trabalho };
ModoDaCopia modo_da_linha(std::string_view linha);
ModoDaCopia modo_do_processo(uint32_t pid);

}  // namespace zt::app
