// The before-and-after comparison: a capture and the time marks of a measurement's rounds become
// the result (resultado.h) with per-round statistics, a paired or Welch comparison with intervals
// of the change (Student's t at 97.5 %, two-sided), the verdict and its sentence, the bottleneck and the chart. Pure computation.
#pragma once
#include <span>
#include <string_view>

#include "agent/proof/capture_reader.h"
#include "agent/proof/result.h"

namespace zt::proof {

// Frames a round needs, counted after its first 5 s.
inline constexpr uint64_t kQuadrosMinimosRodada = 300;
// How far from the first mark the first frame's time stamp may lie and still count from the
// recording start (the run reads its first mark off the first frame it sees).
inline constexpr double kFolgaInicioS = 30;

// Compares the rounds of a capture.
//
// `marcas`: the time of every switch, in seconds on the capture's own clock, counted from its
// recording start (the zero of the capture program's time stamps; the run reads that clock off
// the first frame it sees). The frames are put on that same clock: their `t_s`
// plus the capture's `inicio_s` (captura.h), when that lies within kFolgaInicioS of the first
// mark; farther, the stamps run on another clock (the performance counter's, the time of day)
// and the first frame stands for the recording start. With k marks there are k - 1 rounds, round i from
// mark i to mark i + 1; even rounds are "antes" (without the change), odd rounds "depois" (with
// it). The run's 12 marks make 11 rounds, 6 "antes" and 5 "depois".
//
// A round keeps the frames from 5 s after its start mark up to, not including, its end mark, of
// at most 1000 ms; latencies only below 500 ms. The comparison is paired (each "depois" round
// against the mean of its neighbouring "antes" rounds) with at least 2 "depois" rounds and as
// many "antes" rounds or one more, else Welch's. The verdict needs the whole interval of the
// average FPS change above +2 % ("Comprovado") and the 1 % low not proven below -2 %.
//
// Errors: Vazia (fewer than 3 marks, a mark after the first that is not finite or not above the
// one before it), the reader's errors, CurtaDemais for the first round with fewer than 300 frames.
Result<ResultadoProva, ErroProva> comparar(std::string_view captura, std::span<const double> marcas,
                                           std::string_view jogo);

// Unpaired comparison of per-round values: pct = (mean depois / mean antes - 1) x 100, the
// interval from Welch's t with Welch-Satterthwaite degrees of freedom (needs 2 rounds a side and
// some variance).
ComparacaoMetrica teste_welch(std::span<const double> antes, std::span<const double> depois);
// Paired comparison: each "depois" value against the mean of the "antes" values just before and
// after it (the last one alone when none follows); pct from the mean ratio, the interval from the
// ratios' t (a single point when every ratio is the same and differs from 1, from 3 pairs).
ComparacaoMetrica teste_pareado(std::span<const double> antes, std::span<const double> depois);

// The verdict and its sentence (veredito, frase) from fps_medio (F) and low1 (L) and the rounds on
// each side. A side with one round: Indicativo. F's interval above +2 % and L's not below -2 %:
// Comprovado. F or L below -2 % (and neither above +2 %): Piora. Otherwise Inconclusivo, with the
// sentence for no interval of F (identical rounds), opposite directions, only L up, or no change.
void decidir_veredito(Comparacao& c, size_t n_antes, size_t n_depois);

// The two-sided 97.5 % Student t value for `df` degrees of freedom (1 to 30; 2.241 beyond).
double valor_t(double df);

}  // namespace zt::proof
