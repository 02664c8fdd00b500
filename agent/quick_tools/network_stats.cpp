/*
 * Keeps the latest ping samples in a fixed ring and works out median, jitter and loss from a run
 * of them. The ring overload copies the samples out oldest first and hands them to the span
 * version, because jitter depends on their order.
 */
#include "agent/quick_tools/network_stats.h"

#include <algorithm>
#include <cmath>

namespace zt::quick_tools {

void Anel::push(Amostra a) {
    if (n_ == kCapacidade) {
        // When full, the oldest slot takes the new sample and the start moves on: after 61 pushes
        // slot 0 holds the 61st and index 0 reads slot 1, the 2nd.
        buf_[start_] = a;
        start_ = (start_ + 1) % kCapacidade;
        return;
    }
    buf_[(start_ + n_) % kCapacidade] = a;
    ++n_;
}

void Anel::clear() {
    buf_.fill(std::nullopt);
    start_ = 0;
    n_ = 0;
}

bool Anel::algum_respondido() const {
    for (size_t i = 0; i < n_; ++i) {
        if ((*this)[i]) return true;
    }
    return false;
}

size_t Anel::perdidas() const {
    size_t lost = 0;
    for (size_t i = 0; i < n_; ++i) lost += (*this)[i] ? 0 : 1;
    return lost;
}

std::vector<Amostra> Anel::copia() const {
    std::vector<Amostra> out;
    out.reserve(n_);
    for (size_t i = 0; i < n_; ++i) out.push_back((*this)[i]);
    return out;
}

RedeEstatisticas rede_estatisticas(std::span<const Amostra> amostras) {
    RedeEstatisticas e;
    std::vector<double> vals;
    vals.reserve(amostras.size());
    for (const auto& a : amostras) {
        if (a) vals.push_back(static_cast<double>(*a));
    }
    if (vals.size() == 1) e.mediana = vals[0];
    if (vals.size() > 1) {
        double soma = 0;
        // Must run before the sort, while values are in arrival order. Lost samples are already
        // left out: 10, lost, 30, 20 gives (20 + 10) / 2 = 15.
        for (size_t i = 1; i < vals.size(); ++i) soma += std::fabs(vals[i] - vals[i - 1]);
        e.jitter = soma / static_cast<double>(vals.size() - 1);
        std::sort(vals.begin(), vals.end());
        const size_t n = vals.size();
        e.mediana = n % 2 == 1 ? vals[n / 2] : (vals[n / 2 - 1] + vals[n / 2]) / 2.0;
    }
    e.amostras = amostras.size();
    e.perda = amostras.empty() ? 0.0
                               : static_cast<double>(amostras.size() - std::count_if(amostras.begin(), amostras.end(),
                                                                                    [](const Amostra& a) { return a.has_value(); })) *
                                     100.0 / static_cast<double>(amostras.size());
    return e;
}

RedeEstatisticas rede_estatisticas(const Anel& anel) {
    const auto v = anel.copia();
    return rede_estatisticas(std::span<const Amostra>(v));
}

}  // namespace zt::quick_tools
