// Inside the proof: the frames of a capture as the reader keeps them before they become a list of
// QuadroLido (ler_quadros) or the rounds of a comparison (comparar). Kept in blocks that never move,
// so growing copies nothing, with absent values as NaN, so a frame takes 32 bytes.
#pragma once
#include <cmath>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "agent/proof/capture_reader.h"

namespace zt::proof::detalhe {

template <class T>
class Blocos {
public:
    static constexpr size_t kBits = 15;  // 32,768 values a block
    static constexpr size_t kTam = size_t{1} << kBits;

    void push_back(const T& v) {
        if (n_ == blocos_.size() * kTam) blocos_.push_back(std::make_unique_for_overwrite<T[]>(kTam));
        (*this)[n_++] = v;
    }
    T& operator[](size_t i) { return blocos_[i >> kBits][i & (kTam - 1)]; }
    const T& operator[](size_t i) const { return blocos_[i >> kBits][i & (kTam - 1)]; }
    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    const T& back() const { return (*this)[n_ - 1]; }
    // Keeps the first n values and lets the blocks past them go.
    void encolher(size_t n) {
        n_ = n;
        blocos_.resize((n + kTam - 1) / kTam);
    }
    void limpar() { encolher(0); }

    // Calls f on every value in order, block by block.
    template <class F>
    void cada(F&& f) {
        for (size_t b = 0, i = 0; i < n_; ++b)
            for (size_t k = 0; k < kTam && i < n_; ++k, ++i) f(blocos_[b][k]);
    }
    template <class F>
    void cada(F&& f) const {
        for (size_t b = 0, i = 0; i < n_; ++b)
            for (size_t k = 0; k < kTam && i < n_; ++k, ++i) f(blocos_[b][k]);
    }

private:
    std::vector<std::unique_ptr<T[]>> blocos_;
    size_t n_ = 0;
};

// One kept frame; NaN where QuadroLido has no value.
struct Registro {
    double frame_ms;
    double t_s;
    double gpu_ms;
    double latencia_ms;
};

inline std::optional<double> opcional(double v) { return std::isnan(v) ? std::nullopt : std::optional<double>(v); }

struct Registros {
    Blocos<Registro> quadros;  // capture order, t_s as in QuadroLido
    double inicio_s = 0;       // as in CapturaLida
    bool coluna_tempo = false; // the capture has a time-stamp column
    bool carimbos = false;     // t_s comes from the time stamps (else from the summed frame times)
    double escala = 0;         // with carimbos, seconds per unit of the stamps (1 or 0.001)
};

// What ler_quadros reads, in this form.
Result<Registros, ErroProva> ler_registros(std::string_view texto, std::string_view jogo);

}  // namespace zt::proof::detalhe
