// The live frame analyser: reads a capture that the frame-capture program is still writing, in
// pieces of any size, and keeps the frames of the last 5 seconds of one game, from which the
// current frame rate and input latency are read. Owned and fed by one thread (the live readout's
// loop); nothing is stored.
#pragma once
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zt::proof {

struct AmostraQuadro {
    double frame_ms = 0;                 // finite, > 0
    std::optional<double> latencia_ms;   // finite, > 0
};

class LeitorAoVivo {
public:
    // The window's span: the newest frames whose times add up to at most this.
    static constexpr double kJanelaMs = 5000;
    // At most this many frames in the window (5 s at over 50,000 frames a second), so a capture of
    // absurdly short frames cannot grow it without end; fps_recente needs only the last second.
    static constexpr size_t kMaxAmostras = size_t{1} << 18;
    // An unfinished line longer than this is dropped up to its line feed (a frame line is well
    // under 1 KiB), so a capture without line feeds cannot grow the pending text without end.
    static constexpr size_t kMaxLinha = size_t{1} << 20;

    // For the game's executable name (rows of other processes are skipped when the capture names
    // the process). No column known, nothing pending, an empty window.
    static LeitorAoVivo novo(std::string nome_processo);

    // Takes the next piece of the capture text and processes every line it completes. Lines
    // before the header are skipped; the header is the first line with a frame-time column
    // ("FrameTime" or "MsBetweenPresents"), found anywhere, and its columns stay for good.
    // Cost: proportional to the new text. Never fails.
    void alimentar(std::string_view texto);

    // Frames per second over the newest second of the window: the newest frames while their sum
    // is below 1000 ms, c frames summing s ms, give c x 1000 / s; nothing when s < 500 ms.
    std::optional<double> fps_recente() const;
    // The median of the window's latencies (the upper middle for an even count); nothing with
    // fewer than 3.
    std::optional<double> latencia_recente() const;

    bool cabecalho_lido() const { return cabecalho_lido_; }
    const std::deque<AmostraQuadro>& janela() const { return janela_; }
    double soma_ms() const { return soma_ms_; }

private:
    explicit LeitorAoVivo(std::string nome) : nome_processo_(std::move(nome)) {}
    void linha(std::string_view l);
    void cabecalho(std::string_view l);
    void quadro(std::string_view l);

    std::optional<size_t> coluna_frame_;
    std::optional<size_t> coluna_latencia_;
    std::optional<size_t> coluna_app_;
    std::string nome_processo_;
    std::string pendente_;     // the unfinished last line
    bool descartando_ = false; // inside a line over kMaxLinha, dropped up to its line feed
    std::deque<AmostraQuadro> janela_;
    double soma_ms_ = 0;
    bool cabecalho_lido_ = false;
    mutable std::vector<double> latencias_;  // scratch of latencia_recente, kept warm
};

}  // namespace zt::proof
