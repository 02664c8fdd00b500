/*
 * Splits one capture into rounds at the given marks, computes statistics for each round and
 * decides whether the "depois" rounds differ from the "antes" rounds. Rounds alternate, starting
 * with "antes", and the same frames also feed the chart. Each metric gets a percentage change and,
 * where the rounds allow it, a confidence interval. The verdict rests on the intervals of average
 * FPS and 1% low alone, so both must be filled before it is decided. Bad marks, an unreadable
 * capture or a short round end the work with an error.
 */
#include "agent/proof/compare.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "agent/proof/frame_blocks.h"

namespace zt::proof {

namespace {

// Student's t at probability 0.9875, three decimals, for 1 to 30 degrees of freedom.
constexpr std::array<double, 30> kTabelaT = {25.452, 6.205, 4.177, 3.495, 3.163, 2.969, 2.841, 2.752, 2.685, 2.634,
                                             2.593,  2.560, 2.533, 2.510, 2.490, 2.473, 2.458, 2.445, 2.433, 2.423,
                                             2.414,  2.405, 2.398, 2.391, 2.385, 2.379, 2.373, 2.368, 2.364, 2.360};
// Used above 30 degrees of freedom, where t is replaced by the normal value for the same
// probability.
constexpr double kTNormal = 2.241;

// Needs at least one value: an empty span would divide 0 by 0 and give NaN.
double media(std::span<const double> v) {
    double s = 0;
    for (double x : v) s += x;
    return s / static_cast<double>(v.size());
}

// Sample variance (n - 1); 0 with fewer than 2 values.
double variancia(std::span<const double> v, double m) {
    if (v.size() < 2) return 0;
    double s = 0;
    for (double x : v) s += (x - m) * (x - m);
    return s / static_cast<double>(v.size() - 1);
}

// With its sign and one decimal; a change that rounds to zero reads "+0.0", from below too.
std::string pct_texto(double v) {
    std::string s = fmt::format("{:+.1f}", v);
    if (s == "-0.0") s = "+0.0";
    return s;
}
std::string fps_texto(double v) { return fmt::format("{:.0f}", v); }

// Collects one field of every round, in round order. `mais` is added to each value and serves
// metrics that can be 0, since the tests divide by the "antes" values.
std::vector<double> campo(const std::vector<Estatisticas>& s, double Estatisticas::*m, double mais = 0) {
    std::vector<double> v;
    v.reserve(s.size());
    for (const auto& e : s) v.push_back(e.*m + mais);
    return v;
}

// Both limits are inclusive: 80 is already Gpu and 30 still CpuOuSistema. Without GPU data the
// answer is Desconhecido, not a guess.
Gargalo gargalo_de(const Estatisticas& primeira) {
    if (!primeira.gpu_bound_pct) return Gargalo::Desconhecido;
    const double g = *primeira.gpu_bound_pct;
    if (g >= 80) return Gargalo::Gpu;
    if (g <= 30) return Gargalo::CpuOuSistema;
    return Gargalo::Misto;
}

}  // namespace

// The first matching case wins, so the order matters. A metric counts as moved only when its whole
// interval lies beyond 2%: (2.1, 6.0) is a rise, (1.5, 8.0) is not. A metric without an interval
// counts as neither rise nor fall.
void decidir_veredito(Comparacao& c, size_t n_antes, size_t n_depois) {
    const auto& F = c.fps_medio;
    const auto& L = c.low1;
    const bool f_sobe = F.ic95_pct && F.ic95_pct->first > 2.0;
    const bool f_desce = F.ic95_pct && F.ic95_pct->second < -2.0;
    const bool l_sobe = L.ic95_pct && L.ic95_pct->first > 2.0;
    const bool l_desce = L.ic95_pct && L.ic95_pct->second < -2.0;
    // The test for 3 or more also keeps the unsigned subtraction from wrapping round.
    const auto falta = [](size_t n) { return n >= 3 ? size_t{0} : 3 - n; };

    // Comes first, so one round on either side can never be called proof. With 2 and 1 rounds the
    // text asks for 1 and 2 more.
    if (n_antes == 1 || n_depois == 1) {
        c.veredito = Veredito::Indicativo;
        c.frase = fmt::format(
            "Ainda NÃO comprovado: com poucas rodadas a variação normal entre partidas passa de 3%. Faça mais {} "
            "rodada(s) sem Turbo e {} com Turbo (mínimo 3 de cada).",
            falta(n_antes), falta(n_depois));
        return;
    }
    // The 1% low need not rise; it only must not have clearly fallen.
    if (f_sobe && !l_desce) {
        c.veredito = Veredito::Comprovado;
        c.frase = fmt::format("Ganho comprovado: FPS médio {}% e 1% low {}% ({} → {} FPS).", pct_texto(F.pct),
                              pct_texto(L.pct), fps_texto(F.antes), fps_texto(F.depois));
        return;
    }
    const bool misto = (f_sobe && l_desce) || (f_desce && l_sobe);
    // One clear fall is enough, provided the other metric has not clearly risen. Opposite
    // movements go on to the mixed text below.
    if ((f_desce || l_desce) && !f_sobe && !l_sobe) {
        c.veredito = Veredito::Piora;
        c.frase = fmt::format("Piorou: FPS médio {}% e 1% low {}%. Recomendo desfazer o ajuste.", pct_texto(F.pct),
                              pct_texto(L.pct));
        return;
    }
    c.veredito = Veredito::Inconclusivo;
    if (!misto && !F.ic95_pct) {
        c.frase =
            "As rodadas deram exatamente o mesmo FPS: o jogo provavelmente está travado no limite (VSync ou "
            "limitador de FPS). Tire o limite para medir.";
    } else if (misto) {
        c.frase = fmt::format(
            "Resultado misto: FPS médio {}% e 1% low {}%, em sentidos opostos. Não dá para chamar de ganho nem de "
            "piora.",
            pct_texto(F.pct), pct_texto(L.pct));
    } else if (l_sobe) {
        c.frase = fmt::format(
            "O 1% low melhorou ({}%), mas o FPS médio ficou dentro da variação normal ({}%). Sinal bom, mas ainda não "
            "dá para afirmar ganho.",
            pct_texto(L.pct), pct_texto(F.pct));
    } else {
        c.frase = fmt::format("Diferença dentro da variação normal (FPS médio {}%). Não dá para afirmar ganho.",
                              pct_texto(F.pct));
    }
}

// The negated test also turns NaN into 1 degree, the widest interval in the table. Fractions are
// cut: 4.7 reads the entry for 4, 3.495.
double valor_t(double df) {
    if (!(df >= 1)) df = 1;
    if (df > 30) return kTNormal;
    return kTabelaT[static_cast<size_t>(df) - 1];
}

// Compares two independent groups whose variances may differ. For 100, 102, 104 against 110, 112,
// 114 the change is +9.8%, there are 4 degrees of freedom, and the interval runs from about +4.2%
// to +15.4%.
ComparacaoMetrica teste_welch(std::span<const double> antes, std::span<const double> depois) {
    ComparacaoMetrica m;
    const double na = static_cast<double>(antes.size()), nd = static_cast<double>(depois.size());
    const double ma = media(antes), md = media(depois);
    const double va = variancia(antes, ma), vd = variancia(depois, md);
    m.antes = ma;
    m.depois = md;
    m.pct = (md / ma - 1) * 100;
    const double s2 = va / na + vd / nd;
    // Too few rounds, or no spread on either side, leave the interval absent; the means and the
    // percentage are already set.
    if (antes.size() < 2 || depois.size() < 2 || !(s2 > 0)) return m;
    const double qa = va / na, qd = vd / nd;
    // Rounding the degrees of freedom down picks the larger t, so the interval is widened and
    // never narrowed.
    const double gl = std::floor(s2 * s2 / (qa * qa / (na - 1) + qd * qd / (nd - 1)));
    const double h = std::sqrt(s2) * valor_t(gl);
    m.ic95_pct = std::pair((md - ma - h) / ma * 100, (md - ma + h) / ma * 100);
    return m;
}

// Compares each "depois" round with the mean of the "antes" rounds on both sides of it, which
// cancels a steady drift over the session. With "antes" 100, 104, 108 the references are 102 and
// 106. When the counts are equal the last round has no later neighbour and uses the "antes" just
// before it.
ComparacaoMetrica teste_pareado(std::span<const double> antes, std::span<const double> depois) {
    ComparacaoMetrica m;
    const size_t n = std::min(antes.size(), depois.size());
    std::vector<double> r(n);
    for (size_t i = 0; i < n; ++i) {
        const double ref = i + 1 < antes.size() ? (antes[i] + antes[i + 1]) * 0.5 : antes[i];
        r[i] = depois[i] / ref;
    }
    // These means cover all rounds, while the percentage is the mean of the per-pair ratios, so it
    // need not equal depois / antes.
    m.antes = media(antes);
    m.depois = media(depois);
    const double mr = media(r);
    m.pct = (mr - 1) * 100;
    if (n < 2) return m;
    double s = 0;
    for (double x : r) s += (x - mr) * (x - mr);
    // The variance of the mean ratio: the sample variance divided by the number of pairs.
    const double g = s / static_cast<double>(n - 1) / static_cast<double>(n);
    if (g > 0) {
        const double h = std::sqrt(g) * valor_t(static_cast<double>(std::max<size_t>(1, n - 1)));
        m.ic95_pct = std::pair((mr - h - 1) * 100, (mr + h - 1) * 100);
    } else if (n >= 3 && std::fabs(mr - 1) > 1e-9) {
        // Three or more identical ratios away from 1 have no spread but still show a change, so
        // the interval shrinks to one point. The tolerance keeps rounding noise around 1 from
        // counting as a change.
        m.ic95_pct = std::pair(m.pct, m.pct);
    }
    return m;
}

Result<ResultadoProva, ErroProva> comparar(std::string_view captura, std::span<const double> marcas,
                                           std::string_view jogo) {
    // Three marks bound two rounds, the least that gives one on each side.
    if (marcas.size() < 3) return err(ErroProva::vazia());
    // The marks must rise strictly: the binary search below relies on their order.
    for (size_t i = 1; i < marcas.size(); ++i)
        if (!std::isfinite(marcas[i]) || marcas[i] <= marcas[i - 1]) return err(ErroProva::vazia());

    auto lida = detalhe::ler_registros(captura, jogo);
    if (!lida) return err(std::move(lida).error());
    auto& quadros = lida->quadros;

    // The marks moved onto the frames' axis, whose zero is the first kept frame. The first frame's
    // stamp counts from the recording start only when it lies near the first mark (where the run
    // saw that frame); stamps on an absolute clock put it far away and shift nothing.
    const double desvio = std::fabs(lida->inicio_s - marcas[0]) <= kFolgaInicioS ? lida->inicio_s : 0.0;
    std::vector<double> m(marcas.begin(), marcas.end());
    for (auto& x : m) x -= desvio;
    const size_t n_rodadas = m.size() - 1;
    // The round a frame falls in, or n_rodadas for none: the one whose end mark is the first after it.
    const auto rodada_de = [&](const detalhe::Registro& f) {
        // A frame longer than one second is left out of every round.
        if (!(f.frame_ms <= 1000)) return n_rodadas;
        const size_t i = static_cast<size_t>(std::upper_bound(m.begin() + 1, m.end(), f.t_s) - (m.begin() + 1));
        // The first 5 s of each round are discarded, and a round's end mark is not part of it.
        // With marks 0, 60, 120, a frame at 3 or 62 s belongs to none, one at 65 s to round 1, and
        // one at 120 s to none.
        if (i >= n_rodadas || !(f.t_s >= m[i] + 5.0) || !(f.t_s < m[i + 1])) return n_rodadas;
        return i;
    };

    // Each frame's round, then one round at a time in one reused buffer: the capture's frames are
    // held once, never a second time as rounds. The frames are ordered by round first (a counting
    // sort of their indices), so any number of rounds costs one pass.
    std::vector<size_t> contagem(n_rodadas + 1, 0);
    detalhe::Blocos<uint32_t> rodada_do;  // a list of marks has far fewer than 2^32 entries
    quadros.cada([&](const detalhe::Registro& f) {
        const size_t i = rodada_de(f);
        ++contagem[i];
        rodada_do.push_back(static_cast<uint32_t>(i));
    });
    for (size_t i = 0; i < n_rodadas; ++i)
        if (contagem[i] < kQuadrosMinimosRodada) return err(ErroProva::curta_demais(contagem[i], kQuadrosMinimosRodada));
    std::vector<size_t> inicio(n_rodadas + 1, 0);
    // Running totals: counts of 400 and 500 give starts 0, 400, 900, so round i occupies inicio[i]
    // up to inicio[i + 1].
    for (size_t i = 0; i < n_rodadas; ++i) inicio[i + 1] = inicio[i] + contagem[i];
    std::vector<size_t> ordem(inicio[n_rodadas]);  // frame indices, round by round, capture order within
    {
        // Write positions that advance as each round fills; `inicio` stays intact because `encher`
        // reads it later.
        std::vector<size_t> proximo(inicio.begin(), inicio.end() - 1);
        for (size_t k = 0; k < quadros.size(); ++k)
            if (const size_t i = rodada_do[k]; i < n_rodadas) ordem[proximo[i]++] = k;
        rodada_do.limpar();
    }

    DadosRodada r;
    r.jogo = std::string(jogo);
    const size_t maior = *std::max_element(contagem.begin(), contagem.end() - 1);
    r.frames_ms.reserve(maior);
    r.gpu_ms.reserve(maior);
    // Loads round i into the shared buffer and overwrites the previous one, so its contents must
    // be used before the next call.
    const auto encher = [&](size_t i) {
        r.frames_ms.clear();
        r.gpu_ms.clear();
        r.latencias_ms.clear();
        for (size_t j = inicio[i]; j < inicio[i + 1]; ++j) {
            const auto& f = quadros[ordem[j]];
            r.frames_ms.push_back(f.frame_ms);
            r.gpu_ms.push_back(detalhe::opcional(f.gpu_ms));
            // Latencies are kept only above 0 and below 500 ms, so this list can be shorter than
            // the other two, which hold one entry for each frame.
            if (f.latencia_ms > 0 && f.latencia_ms < 500) r.latencias_ms.push_back(f.latencia_ms);
        }
    };

    ResultadoProva res;
    res.jogo = std::string(jogo);
    for (size_t i = 0; i < n_rodadas; ++i) {
        encher(i);
        (i % 2 == 0 ? res.antes : res.depois).push_back(estatisticas_rodada(r));
    }
    res.gargalo = gargalo_de(res.antes.front());
    res.conselho = std::string(conselho_gargalo(res.gargalo));
    // The chart: the median round of each side (as serie_grafico picks them).
    const auto ma = indice_mediano(res.antes), md = indice_mediano(res.depois);
    // A position within one side is turned back into a round number: "antes" k is round 2k,
    // "depois" k is round 2k + 1.
    if (ma && md) {
        Grafico g;
        encher(2 * *ma);
        g.antes = pontos_grafico(r.frames_ms);
        encher(2 * *md + 1);
        g.depois = pontos_grafico(r.frames_ms);
        res.grafico = std::move(g);
    }
    // `encher` reads these frames, so this must stay after its last call.
    quadros.limpar();

    const size_t na = res.antes.size(), nd = res.depois.size();
    // Because rounds alternate, "antes" has as many rounds as "depois" or one more, so the paired
    // test applies from two "depois" rounds on.
    const bool pareado = nd >= 2 && (na == nd || na == nd + 1);
    const auto testar = [&](std::span<const double> a, std::span<const double> d) {
        return pareado ? teste_pareado(a, d) : teste_welch(a, d);
    };
    auto& c = res.comparacao;
    c.fps_medio = testar(campo(res.antes, &Estatisticas::avg_fps), campo(res.depois, &Estatisticas::avg_fps));
    c.low1 = testar(campo(res.antes, &Estatisticas::low1_fps), campo(res.depois, &Estatisticas::low1_fps));
    // Rounds without any stutter would make the divisor 0; the 0.01 added on both sides prevents
    // that and also stays in the reported means.
    c.travadas_por_min = testar(campo(res.antes, &Estatisticas::stutters_per_min, 0.01),
                                campo(res.depois, &Estatisticas::stutters_per_min, 0.01));
    const auto todas_com_lag = [](const std::vector<Estatisticas>& s) {
        return std::all_of(s.begin(), s.end(), [](const Estatisticas& e) { return e.input_lag_ms.has_value(); });
    };
    // Latency is compared only when every round has it: a skipped round would shift the pairs
    // against each other.
    if (todas_com_lag(res.antes) && todas_com_lag(res.depois)) {
        std::vector<double> a, d;
        for (const auto& e : res.antes) a.push_back(*e.input_lag_ms);
        for (const auto& e : res.depois) d.push_back(*e.input_lag_ms);
        c.input_lag_ms = testar(a, d);
    }

    if (!pareado) {
        const std::pair<const char*, const std::vector<Estatisticas>*> lados[] = {{"antes", &res.antes},
                                                                                 {"depois", &res.depois}};
        for (const auto& [nome, s] : lados) {
            if (s->size() < 2) continue;
            const auto v = campo(*s, &Estatisticas::avg_fps);
            const double mv = media(v);
            // The spread as a percentage of the mean: 100 and 110 FPS give about 6.7%, which is
            // above the limit and adds the warning.
            const double cv = std::sqrt(variancia(v, mv)) / mv * 100;
            if (cv > 5.0)
                c.avisos.push_back(fmt::format(
                    "As rodadas de {} variaram mais de 5% entre si: repita no mesmo lugar do mapa e com a mesma ação.",
                    nome));
        }
    }
    // Runs last because it reads the two intervals stored in `c` above.
    decidir_veredito(c, na, nd);
    return res;
}

}  // namespace zt::proof
