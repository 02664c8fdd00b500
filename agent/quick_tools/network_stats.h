// Ping samples and their figures: the ring of the network monitor's segments and the statistics
// shared with the load test.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zt::quick_tools {

// One ping: the round trip in whole ms (at least 1), or none when it was lost.
using Amostra = std::optional<uint32_t>;

// The last 60 samples, oldest first; holds no storage of its own beyond the fixed array.
class Anel {
public:
    static constexpr size_t kCapacidade = 60;
    // Drops the oldest sample when full.
    void push(Amostra a);
    void clear();
    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    // i = 0 is the oldest.
    Amostra operator[](size_t i) const { return buf_[(start_ + i) % kCapacidade]; }
    bool algum_respondido() const;
    size_t perdidas() const;
    std::vector<Amostra> copia() const;

private:
    std::array<Amostra, kCapacidade> buf_{};
    size_t start_ = 0;
    size_t n_ = 0;
};

struct RedeEstatisticas {
    std::optional<double> mediana;  // ms
    double jitter = 0;              // ms
    double perda = 0;               // percent
    uint64_t amostras = 0;
};

RedeEstatisticas rede_estatisticas(std::span<const Amostra> amostras);
RedeEstatisticas rede_estatisticas(const Anel& anel);

}  // namespace zt::quick_tools
