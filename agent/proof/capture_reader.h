// The frame-capture reader: the CSV text the frame-capture program wrote becomes the frames of one
// game, in capture order, each with its time in seconds. The first stage of the before-and-after
// comparison (compare.h). Pure: the whole text comes in memory, nothing is read or logged.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace zt::proof {

// Why a capture cannot be analysed; texto() is the one-line Portuguese text shown to the user.
struct ErroProva {
    enum class Tipo {
        Vazia,               // "captura vazia": no header, no frame kept, or bad round marks
        SemColunaFrameTime,  // no frame-time column
        CurtaDemais,         // a round with too few frames (quadros, minimo)
        Excel,               // the header is separated by semicolons
    };
    Tipo tipo = Tipo::Vazia;
    uint64_t quadros = 0;  // CurtaDemais only
    uint64_t minimo = 0;   // CurtaDemais only

    static ErroProva vazia() { return {Tipo::Vazia}; }
    static ErroProva sem_coluna_frame_time() { return {Tipo::SemColunaFrameTime}; }
    static ErroProva curta_demais(uint64_t quadros, uint64_t minimo) { return {Tipo::CurtaDemais, quadros, minimo}; }
    static ErroProva excel() { return {Tipo::Excel}; }

    std::string texto() const;
    bool operator==(const ErroProva&) const = default;
};

// One kept frame.
struct QuadroLido {
    std::optional<double> gpu_ms;      // GPU busy time, ms; only when finite and > 0
    double t_s = 0;                    // seconds since the first kept frame
    double frame_ms = 0;               // frame time, ms; finite and > 0
    std::optional<double> latencia_ms; // input-to-photon latency, ms; only when finite and > 0
};

struct CapturaLida {
    std::vector<QuadroLido> quadros;
    // The first kept frame's time on the capture's own clock: its time stamp (scaled to seconds)
    // counted from the recording start. 0 when the capture's time stamps are not used (absent or
    // implausible): the first frame then stands for the start. So `t_s + inicio_s` is a frame's
    // time since the recording start.
    double inicio_s = 0;
};

// Reads the frames of `jogo` (an executable name, compared with the process-name column ignoring
// ASCII case; every row counts when the capture has no such column) from a whole capture text.
// Of several swap chains only the one with the most frames is kept (one of the largest on a tie).
// Time: the time-stamp column when its span fits the summed frame times in seconds (0.5 to 2
// times) or in milliseconds (500 to 2000 times), else the running sum of the frame times.
// Rows that do not fit (another process, a frame time that is missing, not a number, not above 0
// or infinite) are skipped; optional values that do not read are absent.
// Errors: Vazia (no non-blank line, or no row left), SemColunaFrameTime, Excel.
// Linear in the text; memory: the kept frames, plus one record per accepted row of other swap
// chains and each distinct swap-chain text once.
Result<CapturaLida, ErroProva> ler_quadros(std::string_view texto, std::string_view jogo);

// Frames a capture's start needs before its time stamps, when they tell nothing yet, count as
// unusable (their unit shows from two frames on).
inline constexpr size_t kQuadrosParaCarimbos = 16;

// Where the clock of a capture still being written stood at its first frame: that frame's time
// as the comparison places it (its time stamp counted from the recording start, read as
// ler_quadros reads it; 0 without usable time stamps, the first frame then standing for the
// start). None while the whole lines written so far cannot tell: no row of the game yet, or too
// few frames to know the unit of their time stamps.
std::optional<double> primeiro_quadro_s(std::string_view inicio_da_captura, std::string_view jogo);

// Bytes of a capture's end that are read for its newest row: some hundreds of rows of the widest
// column set.
inline constexpr size_t kJanelaFimCaptura = 64 * 1024;

// Where the clock of a capture still being written stood at least when it was read: the time stamp
// of its newest whole row of `jogo` (a row ended by a line feed; rows of other processes do not
// count), in seconds as primeiro_quadro_s gives them. `inicio_da_captura` is the capture's start
// (its header and first frames, which tell the unit of the stamps); `fim_da_captura` the bytes at
// its end, `fim_desde_o_inicio` when they begin the file (else their first line, which the window
// may have cut, is passed over). None when the start tells no unit (no usable stamps) or the end
// holds no whole row of the game with a stamp. Linear in the two texts.
std::optional<double> quadro_mais_novo_s(std::string_view inicio_da_captura, std::string_view fim_da_captura,
                                         bool fim_desde_o_inicio, std::string_view jogo);

}  // namespace zt::proof
