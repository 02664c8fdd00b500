// Statistics of one measurement round: the frame rate the player saw (average, 1 % and 0.1 %
// lows), the frame-time distribution (median, 99th percentile), stutters, how often the graphics
// card was the limit, and the input-to-photon latency. Pure computation, no failure.
//
// Sums run in the order of the values (capture order; the lows from the slowest frame down), so
// every figure is one fixed sequence of double operations and comes out the same to the last bit.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zt::proof {

// The frames of one round.
struct DadosRodada {
    std::vector<double> frames_ms;                // frame times, capture order; finite, > 0
    std::vector<std::optional<double>> gpu_ms;    // GPU busy time of the same frames, aligned
    std::vector<double> latencias_ms;             // the round's valid latencies (not aligned)
    std::string jogo;                             // the game's executable name
};

// Fields in the order of the result document's keys.
struct Estatisticas {
    uint64_t frames = 0;
    double seconds = 0;            // sum of the frame times / 1000
    double avg_fps = 0;            // frames / seconds
    double low1_fps = 0;           // 1000 / mean of the slowest max(1, ceil(1 % of n)) frame times
    double low01_fps = 0;          // the same over max(1, ceil(0.1 % of n))
    double median_ms = 0;          // middle frame time (mean of the two middle ones for even n)
    double p99_ms = 0;             // the frame time at index min(n - 1, floor(n x 0.01)), slowest first
    uint64_t stutters = 0;         // frames above twice the median and at least 5 ms above it
    double stutters_per_min = 0;   // stutters / (seconds / 60)
    std::optional<double> gpu_bound_pct;   // % of frames with GPU busy >= 90 % of the frame time
    std::optional<double> gpu_ocupada_pct; // median GPU busy share of a frame, 0 to 100
    std::optional<double> input_lag_ms;    // median latency, from 30 latencies on

    bool operator==(const Estatisticas&) const = default;
};

// The statistics of one round; a round without frames gives zeros and no optional figure. The
// GPU figures need a GPU time for at least half of the frames.
Estatisticas estatisticas_rodada(const DadosRodada& r);
// One per round, in the same order.
std::vector<Estatisticas> estatisticas_rodadas(std::span<const DadosRodada> rodadas);

// The median of a sorted copy (IEEE 754 total order): the middle value, or for an even count the
// two middle values' sum times 0.5; nothing when there are fewer than `minimo` values.
std::optional<double> mediana(std::span<const double> valores, size_t minimo);

// IEEE 754 total order (-NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN).
bool menor_total(double a, double b);

}  // namespace zt::proof
