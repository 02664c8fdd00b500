// The outside frame-capture program (PresentMon.exe): the option lists this program starts it
// with, and the CSV column names read from what it writes.
//
// Whatever runs in its place must accept these lists and write CSV text (a header line, then one
// line per presented frame, written while the capture runs) with these column names.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zt::proof {

// Seconds a measurement's capture lasts: the program ends by itself that long after it starts.
inline constexpr int kSegundosCapturaProva = 327;
// Event-tracing session names; a leftover session of the same name is stopped first.
inline constexpr std::string_view kSessaoProva = "ZantorProva";
inline constexpr std::string_view kSessaoAoVivo = "ZantorAoVivo";

// The measurement run's list: only the frames of `pid`, written to `captura`, ending by itself
// after kSegundosCapturaProva seconds, no console statistics, in the session "ZantorProva":
// "--process_id" pid "--output_file" captura "--timed" "327" "--terminate_after_timed"
// "--no_console_stats" "--session_name" "ZantorProva" "--stop_existing_session".
std::vector<std::string> argumentos_prova(uint32_t pid, std::string_view captura);

// The live readout's list: as above, but ending when the captured process ends, in the session
// "ZantorAoVivo": "--process_id" pid "--output_file" captura "--terminate_on_proc_exit"
// "--no_console_stats" "--session_name" "ZantorAoVivo" "--stop_existing_session".
std::vector<std::string> argumentos_aovivo(uint32_t pid, std::string_view captura);

// Column names, each group in its order of preference for the capture reader (the live
// analyser takes the leftmost cell of any name of a group). Matched trimmed, ignoring ASCII case.
inline constexpr std::array<std::string_view, 2> kColunasFrameTime = {"FrameTime", "MsBetweenPresents"};
inline constexpr std::array<std::string_view, 3> kColunasGpu = {"GPUBusy", "MsGPUBusy", "MsGPUActive"};
inline constexpr std::array<std::string_view, 2> kColunasProcesso = {"Application", "ProcessName"};
inline constexpr std::array<std::string_view, 4> kColunasTempo = {"CPUStartTime", "CPUStartTimeInMs", "TimeInSeconds",
                                                                  "TimeInMs"};
inline constexpr std::array<std::string_view, 1> kColunasSwapChain = {"SwapChainAddress"};
// Input-to-photon latency: the capture reader knows the first two; the live analyser all four.
inline constexpr std::array<std::string_view, 2> kColunasLatencia = {"MsAllInputToPhotonLatency",
                                                                     "MsClickToPhotonLatency"};
inline constexpr std::array<std::string_view, 4> kColunasLatenciaAoVivo = {
    "MsAllInputToPhotonLatency", "MsClickToPhotonLatency", "AllInputToPhotonLatency", "ClickToPhotonLatency"};

}  // namespace zt::proof
