/*
 * Turns capture text that arrives in pieces into a sliding window of frames. alimentar joins the
 * pieces into whole lines, and linha cleans each one and hands it to cabecalho until a frame-time
 * column turns up, then to quadro, which adds to the window and trims it. The two readings are
 * computed from that window on request. soma_ms_ must change with every push and pop, because the
 * trimming relies on it instead of adding the window up again.
 */
#include "agent/proof/live_analyser.h"

#include <algorithm>
#include <array>

#include "agent/proof/capture_program.h"
#include "agent/proof/csv.h"
#include "agent/proof/stats.h"
#include "common/text.h"

namespace zt::proof {

namespace {

template <size_t N>
bool tem_nome(std::string_view celula, const std::array<std::string_view, N>& nomes) {
    const auto c = aparar(celula);
    for (auto n : nomes)
        if (text::iequals_ascii(c, n)) return true;
    return false;
}

}  // namespace

LeitorAoVivo LeitorAoVivo::novo(std::string nome_processo) { return LeitorAoVivo(std::move(nome_processo)); }

void LeitorAoVivo::alimentar(std::string_view texto) {
    // Still inside an overlong line: everything up to its line feed goes, and what follows is read
    // as a fresh start.
    if (descartando_) {
        const size_t nl = texto.find('\n');
        if (nl == std::string_view::npos) return;
        texto.remove_prefix(nl + 1);
        descartando_ = false;
    }
    const size_t ultima = texto.rfind('\n');
    if (ultima == std::string_view::npos) {
        if (pendente_.size() + texto.size() > kMaxLinha) {
            pendente_.clear();
            pendente_.shrink_to_fit();
            descartando_ = true;
        } else {
            pendente_ += texto;
        }
        return;
    }
    // The line that was waiting, completed by the start of this piece.
    size_t pos = texto.find('\n');
    // When the joined line is too long it is skipped without setting descartando_, since its line
    // feed is already in this piece.
    if (pendente_.size() + pos <= kMaxLinha) {
        pendente_ += texto.substr(0, pos);
        linha(pendente_);
    }
    pendente_.clear();
    ++pos;
    // ultima is itself a line feed, so the find below cannot miss. With "x" pending and
    // "ab\ncd\nef" arriving, the lines are "xab" and "cd", and "ef" waits.
    while (pos <= ultima) {
        const size_t nl = texto.find('\n', pos);
        if (nl - pos <= kMaxLinha) linha(texto.substr(pos, nl - pos));
        pos = nl + 1;
    }
    const auto resto = texto.substr(ultima + 1);
    if (resto.size() > kMaxLinha) {
        descartando_ = true;
    } else {
        pendente_ = resto;
    }
    // After a long line, give its room back.
    if (pendente_.capacity() > (size_t{64} << 10) && pendente_.size() < 4096) pendente_.shrink_to_fit();
}

void LeitorAoVivo::linha(std::string_view l) {
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    l = sem_bom(l);
    while (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (aparar(l).empty()) return;
    if (cabecalho_lido_) quadro(l);
    else cabecalho(l);
}

void LeitorAoVivo::cabecalho(std::string_view l) {
    coluna_frame_.reset();
    coluna_latencia_.reset();
    coluna_app_.reset();
    CursorCsv cur(l);
    std::string_view c;
    for (size_t i = 0; cur.proxima(c); ++i) {
        if (!coluna_frame_ && tem_nome(c, kColunasFrameTime)) coluna_frame_ = i;
        if (!coluna_latencia_ && tem_nome(c, kColunasLatenciaAoVivo)) coluna_latencia_ = i;
        if (!coluna_app_ && tem_nome(c, kColunasProcesso)) coluna_app_ = i;
    }
    // Without a frame column the line was no header; the next line starts again with all three
    // columns reset.
    cabecalho_lido_ = coluna_frame_.has_value();
}

void LeitorAoVivo::quadro(std::string_view l) {
    const size_t ultima = std::max({*coluna_frame_, coluna_latencia_.value_or(0), coluna_app_.value_or(0)});
    std::optional<double> frame, latencia;
    bool app_ok = !coluna_app_;
    CursorCsv cur(l);
    std::string_view c;
    // Reading stops at the last column needed. A row too short to reach the process cell leaves
    // app_ok false and is skipped.
    for (size_t i = 0; i <= ultima && cur.proxima(c); ++i) {
        if (coluna_app_ == i) app_ok = mesmo_nome_ascii(c, nome_processo_);
        if (coluna_frame_ == i) frame = ler_positivo(c);
        if (coluna_latencia_ == i) latencia = ler_positivo(c);
    }
    if (!app_ok || !frame) return;
    janela_.push_back({*frame, latencia});
    soma_ms_ += *frame;
    // The sum must exceed the limit: 500 frames of 10 ms make exactly 5000 and stay. A single
    // frame of 6000 ms pushes out everything, itself included.
    while (soma_ms_ > kJanelaMs && !janela_.empty()) {
        soma_ms_ -= janela_.front().frame_ms;
        janela_.pop_front();
    }
    while (janela_.size() > kMaxAmostras) {
        soma_ms_ -= janela_.front().frame_ms;
        janela_.pop_front();
    }
}

std::optional<double> LeitorAoVivo::fps_recente() const {
    double s = 0;
    size_t c = 0;
    // The frame that crosses 1000 ms is counted whole: 143 frames of 7 ms make 1001 ms, which
    // gives about 142.9.
    for (auto it = janela_.rbegin(); it != janela_.rend() && s < 1000; ++it) {
        s += it->frame_ms;
        ++c;
    }
    if (!(s >= 500)) return std::nullopt;
    return static_cast<double>(c) * 1000 / s;
}

std::optional<double> LeitorAoVivo::latencia_recente() const {
    latencias_.clear();
    for (const auto& a : janela_)
        if (a.latencia_ms) latencias_.push_back(*a.latencia_ms);
    if (latencias_.size() < 3) return std::nullopt;
    const auto meio = latencias_.begin() + static_cast<ptrdiff_t>(latencias_.size() / 2);
    // Reorders the scratch copy only, so the window keeps its time order. Of 50, 20, 40, 30 the
    // element at index 2 is 40.
    std::nth_element(latencias_.begin(), meio, latencias_.end(), menor_total);
    return *meio;
}

}  // namespace zt::proof
