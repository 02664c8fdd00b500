// The outcome of one measurement ("Prova"): the game, the before-and-after comparison with its
// verdict and sentence, the bottleneck with its advice, every round's statistics and the chart,
// and its JSON form, which the page reads under "resultado" in the Prova state.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/proof/chart.h"
#include "agent/proof/stats.h"

namespace zt::proof {

// One figure compared between the sides.
struct ComparacaoMetrica {
    double antes = 0;   // mean over the "antes" rounds
    double depois = 0;  // mean over the "depois" rounds
    double pct = 0;     // change in %
    std::optional<std::pair<double, double>> ic95_pct;  // interval of the change in %, lower end first
    bool operator==(const ComparacaoMetrica&) const = default;
};

enum class Veredito { Comprovado, Piora, Inconclusivo, Indicativo };
enum class Gargalo { Gpu, CpuOuSistema, Misto, Desconhecido };

// "Comprovado", "Piora", "Inconclusivo", "Indicativo".
std::string_view nome_veredito(Veredito v);
// "Gpu", "CpuOuSistema", "Misto", "Desconhecido".
std::string_view nome_gargalo(Gargalo g);
// The fixed advice shown with a bottleneck.
std::string_view conselho_gargalo(Gargalo g);

struct Comparacao {
    ComparacaoMetrica fps_medio;         // of avg_fps
    ComparacaoMetrica low1;              // of low1_fps
    ComparacaoMetrica travadas_por_min;  // of stutters_per_min + 0.01
    std::optional<ComparacaoMetrica> input_lag_ms;  // only when every round has an input lag
    Veredito veredito = Veredito::Inconclusivo;
    std::string frase;
    std::vector<std::string> avisos;
    bool operator==(const Comparacao&) const = default;
};

struct ResultadoProva {
    std::string jogo;
    Comparacao comparacao;
    Gargalo gargalo = Gargalo::Desconhecido;
    std::string conselho;
    std::vector<Estatisticas> antes;   // round order
    std::vector<Estatisticas> depois;
    std::optional<Grafico> grafico;
    bool operator==(const ResultadoProva&) const = default;
};

// The result as one compact JSON object (keys in the order of the records above; the
// statistics as "frames", "seconds", "avg_fps", "low1_fps", "low01_fps", "median_ms", "p99_ms",
// "stutters", "stutters_per_min", "gpu_bound_pct", "gpu_ocupada_pct", "input_lag_ms"; a metric
// as "antes", "depois", "pct", "ic95_pct"). Integers in decimal; doubles in the shortest form that
// reads back as the same double, with ".0" on whole numbers; chart points in the shortest form of
// their float; anything not finite, and every absent optional, as null. Strings in UTF-8 as they
// are, only the quote, the backslash and control characters escaped.
std::string resultado_prova_json(const ResultadoProva& r);

// The member "resultado" of the Prova state object: `"resultado":` and the object above, or
// null with no result. Appended to `out`; the caller writes the comma between members.
void resultado_json(std::string& out, const std::optional<ResultadoProva>& r);

// The number forms of that document, for the state's other members.
void escrever_f64(std::string& out, double v);
void escrever_f32(std::string& out, float v);
void escrever_texto(std::string& out, std::string_view s);

}  // namespace zt::proof
