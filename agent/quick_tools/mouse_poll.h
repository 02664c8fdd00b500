// The mouse polling-rate test: the report time stamps of each mouse, caught through Raw Input
// while the user moves it, and what they say (the nominal rate, how regular the reports are, the
// jitter, the best quarter-second) with a verdict sentence.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/cancel.h"

namespace zt::quick_tools {

// Report time stamps of one device, milliseconds since the capture began, in arrival order.
using SerieMouse = std::vector<double>;

struct NominalMouse {
    bool achou = false;
    uint32_t hz = 0;
    uint32_t estabilidade = 0;  // percent of the gaps that follow the interval
};

struct MouseMedido {
    std::string nome;
    std::string veredito;
    double jitter_ms = 0;
    uint32_t hz = 0;
    uint32_t nominal = 0;
    uint32_t estabilidade_pct = 0;
    uint32_t pico_hz = 0;
    uint32_t janelas = 0;
};

struct TesteMouse {
    std::vector<MouseMedido> mouses;  // most reports first
    std::optional<std::string> aviso;
};

inline constexpr std::string_view kAvisoSemMouse =
    "Não deu para medir: mexa o mouse rápido, em círculos, durante todo o teste.";

// The standard rate (125 to 8000 Hz) nearest to x on a logarithmic scale; the lower on a tie.
uint32_t taxa_padrao_proxima(double x);
// The most reports within one 250 ms span (both ends included).
uint32_t mouse_pico(std::span<const double> serie);
NominalMouse mouse_nominal(std::span<const double> serie);
// Mean deviation of the gaps from the grid of the rate's interval; none with fewer than 50 gaps.
std::optional<double> mouse_jitter(std::span<const double> serie, uint32_t hz);
// The rates (4 × reports) of the clean 250 ms windows, in window order; none below 50 stamps.
std::vector<uint32_t> mouse_janelas(std::span<const double> serie);
std::string mouse_veredito(uint32_t estabilidade, uint32_t nominal);
// The brand text for a USB vendor id in four capital hex digits ("Logitech ", ... or empty).
std::string_view mouse_marca(std::string_view vid);
// "Logitech 046D:C08B" from a raw-input device name; none without VID_ and PID_.
std::optional<std::string> mouse_nome_de_dispositivo(std::string_view nome);
// One device analysed; none when it is left out (no nominal rate and fewer than 3 clean windows).
std::optional<MouseMedido> mouse_analisar(std::span<const double> serie, std::string nome);

// The live reading sent every 100 ms.
struct ProgressoMouse {
    uint64_t restante_ms = 0;
    uint32_t polling = 0;
    uint32_t relatorios_s = 0;
    int32_t dx = 0;
    int32_t dy = 0;
    std::optional<double> jitter_ms;
};
// The reading of the busiest series at the instant agora_ms (no series: zeros and no jitter).
void mouse_progresso_serie(const SerieMouse* serie, double agora_ms, ProgressoMouse& p);
std::string mouse_progresso_json(const ProgressoMouse& p);

using EnviarProgresso = std::function<void(const ProgressoMouse&)>;
// The whole capture on the calling thread (3 to 15 seconds), then the analysis.
// `parar` set (the program ends) stops the capture within 100 ms with cancel::kEncerrando.
Result<TesteMouse> mouse_poll_medir(uint64_t segundos, const EnviarProgresso& enviar,
                                    const cancel::Token& parar = cancel::never());

std::string mouse_teste_json(const TesteMouse& t);

}  // namespace zt::quick_tools
