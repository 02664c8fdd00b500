/*
 * Turns the report time stamps of a mouse into a rate, a stability figure, a jitter and a verdict,
 * and writes the results as JSON. Two independent estimates feed the result: mouse_nominal reads
 * the rate from the lengths of the gaps, mouse_janelas from the number of reports in
 * quarter-second windows. mouse_analisar joins them for the final result, while
 * mouse_progresso_serie combines the gap estimate with a count of the latest reports for the live
 * reading. The functions keep no state between calls, so they can run on a growing series.
 */
#include "agent/quick_tools/mouse_poll.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "common/json.h"
#include "common/text.h"

namespace zt::quick_tools {

namespace {

// Ascending order matters: taxa_padrao_proxima replaces its choice on a strictly smaller distance,
// which leaves the lower rate on a tie.
constexpr uint32_t kPadroes[] = {125, 250, 500, 1000, 2000, 4000, 8000};
// A quarter of a second, which is why counts are multiplied by 4 to give reports per second.
constexpr double kJanelaMs = 250;
constexpr double kGapMin = 0.18;
constexpr double kGapMax = 20;

// Both bounds are excluded, so a gap of exactly 20 ms is ignored. The 0.125 ms gaps of 8000 Hz
// fall below the range, so that rate can come from report counts but not from mouse_nominal.
bool gap_util(double g) { return g > kGapMin && g < kGapMax; }

// g / T to the nearest whole number (halves away from zero), at least 1.
double intervalos(double g, double t) { return std::max(1.0, std::round(g / t)); }

}  // namespace

// Distance is a ratio, so the border between 125 and 250 is their geometric mean, about 176.8: 176
// gives 125 and 177 gives 250. Values outside the table end at its first or last rate.
uint32_t taxa_padrao_proxima(double x) {
    uint32_t melhor = kPadroes[0];
    for (size_t i = 1; i < std::size(kPadroes); ++i) {
        const uint32_t s = kPadroes[i];
        if (std::abs(std::log(x / s)) < std::abs(std::log(x / melhor))) melhor = s;
    }
    return melhor;
}

uint32_t mouse_pico(std::span<const double> serie) {
    size_t melhor = 0, inicio = 0;
    // The window's start moves forward with i and does not go back, so the scan is linear for
    // ordered stamps. Reports 1 ms apart give 251, as one exactly 250 ms later still fits.
    for (size_t i = 0; i < serie.size(); ++i) {
        while (serie[i] - serie[inicio] > kJanelaMs) ++inicio;
        melhor = std::max(melhor, i - inicio + 1);
    }
    return static_cast<uint32_t>(melhor);
}

NominalMouse mouse_nominal(std::span<const double> serie) {
    NominalMouse out;
    size_t n = 0;
    size_t faixa[6] = {};
    // Bands of gap lengths (bounds inclusive) and the interval each stands for.
    constexpr double kLimites[7] = {0.175, 0.35, 0.7, 1.4, 2.8, 5.6, 11.2};
    constexpr double kIntervalos[6] = {0.25, 0.5, 1, 2, 4, 8};
    for (size_t i = 1; i < serie.size(); ++i) {
        const double g = serie[i] - serie[i - 1];
        if (!gap_util(g)) continue;
        ++n;
        // A gap on a shared bound, such as 0.7, counts in both bands. A 15 ms gap is in none but
        // still adds to n, which raises the shares required below.
        for (size_t b = 0; b < 6; ++b)
            if (g >= kLimites[b] && g <= kLimites[b + 1]) ++faixa[b];
    }
    if (n < 100) return out;
    // The busiest quarter-second as a rate, with 30% of slack. The short intervals need this
    // support as well as their gaps: a peak of 384 reports gives 1996.8, too low for 2000 Hz.
    const double pico = static_cast<double>(uint64_t{mouse_pico(serie)} * 4) * 1.3;
    const double nn = static_cast<double>(n);
    double t = 0;
    // From 1 ms up the shortest interval with 15% of the gaps wins, even when a longer band holds
    // more.
    if (pico >= 4000 && static_cast<double>(faixa[0]) >= 0.4 * nn) t = kIntervalos[0];
    else if (pico >= 2000 && static_cast<double>(faixa[1]) >= 0.4 * nn) t = kIntervalos[1];
    else
        for (size_t b = 2; b < 6 && t == 0; ++b)
            if (static_cast<double>(faixa[b]) >= 0.15 * nn) t = kIntervalos[b];
    if (t == 0) return out;
    size_t m = 0;
    for (size_t i = 1; i < serie.size(); ++i) {
        const double g = serie[i] - serie[i - 1];
        // A gap of several whole intervals still counts as regular, so skipped reports do not
        // lower stability. With t = 1, a gap of 3.2 is 0.2 from 3 and passes; 3.4 is 0.4 away and
        // fails.
        if (gap_util(g) && std::abs(g - intervalos(g, t) * t) <= 0.3 * t) ++m;
    }
    out.achou = true;
    out.hz = static_cast<uint32_t>(std::lround(1000.0 / t));
    out.estabilidade = static_cast<uint32_t>((100 * m) / n);
    return out;
}

std::optional<double> mouse_jitter(std::span<const double> serie, uint32_t hz) {
    if (hz == 0) return std::nullopt;
    const double t = 1000.0 / hz;
    double soma = 0;
    size_t n = 0;
    for (size_t i = 1; i < serie.size(); ++i) {
        const double g = serie[i] - serie[i - 1];
        if (!gap_util(g)) continue;
        // Since the grid starts at one interval, a very short gap could deviate by almost a whole
        // t. The cap limits it: with t = 8, a gap of 1 is off by 7 but adds 4.
        soma += std::min(std::abs(g - intervalos(g, t) * t), t / 2);
        ++n;
    }
    if (n < 50) return std::nullopt;
    return soma / static_cast<double>(n);
}

std::vector<uint32_t> mouse_janelas(std::span<const double> serie) {
    std::vector<uint32_t> out;
    if (serie.size() < 50) return out;
    const double t0 = serie.front();
    // The number of whole windows, kept a double until it is known to be in range: a series that
    // goes back in time has one, an absurd span at most 2^53 (beyond, windows are not told apart).
    const double w = std::floor((serie.back() - t0) / kJanelaMs);
    const double janelas = w >= 1 ? std::min(w, 9007199254740992.0) : 1;
    // Each time stamp with its window, in arrival order; only the windows that have reports
    // exist, so an absurd span costs nothing. Arrival order is window order but for a clock that
    // went back, which a stable sort by window puts right.
    std::vector<std::pair<uint64_t, double>> por_janela;
    por_janela.reserve(serie.size());
    for (double t : serie) {
        const double pos = std::floor((t - t0) / kJanelaMs);
        // Written as a negation so that a NaN is dropped too, which keeps the cast below in range.
        // The second test drops the unfinished last window: with a span of 760 ms there are 3
        // windows, and the stamp at 760 falls in number 3.
        if (!(pos >= 0) || pos >= janelas) continue;
        por_janela.emplace_back(static_cast<uint64_t>(pos), t);
    }
    auto por_k = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(por_janela.begin(), por_janela.end(), por_k))
        std::stable_sort(por_janela.begin(), por_janela.end(), por_k);
    for (size_t i = 0; i < por_janela.size();) {
        const uint64_t k = por_janela[i].first;
        uint32_t conta = 0;
        double primeiro = 0, ultimo = 0, maior_gap = 0;
        for (; i < por_janela.size() && por_janela[i].first == k; ++i) {
            const double t = por_janela[i].second;
            if (conta == 0) primeiro = t;
            else maior_gap = std::max(maior_gap, t - ultimo);
            ultimo = t;
            ++conta;
        }
        const double inicio = t0 + kJanelaMs * static_cast<double>(k), fim = inicio + kJanelaMs;
        // The mouse must have reported throughout the window, edges included, or the count would
        // understate its rate. Thirty reports 8 ms apart end 18 ms before the window does and give
        // 120.
        if (conta >= 20 && maior_gap < 40 && primeiro - inicio < 40 && fim - ultimo < 40) out.push_back(4 * conta);
    }
    return out;
}

// Regularity is judged before the rate, so a 1000 Hz mouse at 49% gets the connection advice.
std::string mouse_veredito(uint32_t c, uint32_t d) {
    if (c < 50)
        return fmt::format("Sinal irregular ({}% no ritmo). Ligue o mouse (ou o receptor sem fio) direto numa porta USB "
                           "traseira, da placa-mãe, sem hub e longe da frente do gabinete. Sem fio: deixe o receptor perto "
                           "do mouse.",
                           c);
    if (d <= 250)
        return fmt::format("Seu mouse está em {} Hz: ele só avisa a posição a cada {:.0f} ms. Se ele aceita mais, suba "
                           "para 1000 Hz no programa do fabricante (Logitech G Hub, Razer Synapse, etc.) ou no botão "
                           "embaixo do mouse. É o maior ganho de resposta do mouse.",
                           d, 1000.0 / d);
    if (d == 500)
        return "Seu mouse está em 500 Hz (avisa a cada 2 ms). Bom; se ele aceitar 1000 Hz no programa do fabricante, vale "
               "subir.";
    if (d == 1000) return "Seu mouse está em 1000 Hz: o ponto ideal para jogar. Nada a mudar.";
    return fmt::format("Seu mouse está em {} Hz. Ótimo para resposta, mas em alguns jogos e PCs mais fracos taxas acima "
                       "de 1000 Hz custam processador e podem causar engasgo: se notar, teste 1000 Hz.",
                       d);
}

std::string_view mouse_marca(std::string_view vid) {
    if (vid == "046D") return "Logitech ";
    if (vid == "1532") return "Razer ";
    if (vid == "1038") return "SteelSeries ";
    if (vid == "0951" || vid == "03F0") return "HyperX ";
    if (vid == "1B1C") return "Corsair ";
    if (vid == "258A") return "Redragon/genérico ";
    if (vid == "093A") return "PixArt ";
    if (vid == "1915") return "receptor sem fio ";
    if (vid == "045E") return "Microsoft ";
    return "";
}

std::optional<std::string> mouse_nome_de_dispositivo(std::string_view nome) {
    // Characters, not bytes: four characters after the marker, whatever their UTF-8 length.
    std::u32string maiusculo = text::decode_utf8(nome);
    // Just ASCII letters are raised, which lets "vid_" match and turns 00b7 into 00B7, the form
    // mouse_marca compares with.
    for (char32_t& c : maiusculo)
        if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
    const auto quatro_depois = [&](std::u32string_view marca) -> std::optional<std::string> {
        const size_t p = maiusculo.find(marca);
        // The marker and all four characters must fit, so "VID_04" gives nothing. They are not
        // checked to be hex digits.
        if (p == std::u32string::npos || p + marca.size() + 4 > maiusculo.size()) return std::nullopt;
        std::string out;
        for (char32_t c : std::u32string_view(maiusculo).substr(p + marca.size(), 4)) text::append_utf8(c, out);
        return out;
    };
    const auto vid = quatro_depois(U"VID_");
    const auto pid = quatro_depois(U"PID_");
    if (!vid || !pid) return std::nullopt;
    return fmt::format("{}{}:{}", mouse_marca(*vid), *vid, *pid);
}

std::optional<MouseMedido> mouse_analisar(std::span<const double> serie, std::string nome) {
    const NominalMouse r = mouse_nominal(serie);
    auto taxas = mouse_janelas(serie);
    uint32_t p75 = 0, janelas = 0;
    if (taxas.size() >= 3) {
        std::sort(taxas.begin(), taxas.end());
        // The upper quartile, so that slower stretches weigh little: index 9 of 12 sorted windows,
        // or the highest of 3.
        p75 = taxas[std::min(taxas.size() - 1, taxas.size() * 3 / 4)];
        janelas = static_cast<uint32_t>(taxas.size());
    }
    if (!r.achou && janelas < 3) return std::nullopt;
    MouseMedido m;
    const uint32_t d = p75 > 0 ? taxa_padrao_proxima(p75) : 0;
    if (r.achou) {
        // Slow movement lowers the count but not the gap estimate, so the larger one is kept:
        // windows at 120 with gaps at 1000 Hz give 1000.
        m.nominal = std::max(d, r.hz);
        m.estabilidade_pct = r.estabilidade;
    } else {
        m.nominal = d;
        // Without a gap estimate there is no stability to report, and 100 keeps the verdict out of
        // its irregular-signal branch.
        m.estabilidade_pct = 100;
    }
    m.hz = p75;
    m.jitter_ms = mouse_jitter(serie, m.nominal).value_or(0);
    m.pico_hz = 4 * mouse_pico(serie);
    m.janelas = janelas;
    m.nome = std::move(nome);
    m.veredito = mouse_veredito(m.estabilidade_pct, m.nominal);
    return m;
}

void mouse_progresso_serie(const SerieMouse* serie, double agora_ms, ProgressoMouse& p) {
    // The caller reuses p between readings, so old values must be cleared before the early return.
    // The remaining time and the motion are left to the caller.
    p.polling = 0;
    p.relatorios_s = 0;
    p.jitter_ms.reset();
    if (!serie || serie->empty()) return;
    uint32_t e = 0;
    for (auto it = serie->rbegin(); it != serie->rend() && *it >= agora_ms - kJanelaMs; ++it) ++e;
    p.relatorios_s = 4 * e;
    // Fewer than 30 reports are too few to name a rate; 30 make 120, which rounds to 125.
    const uint32_t w = e < 30 ? 0 : taxa_padrao_proxima(4.0 * e);
    // Taken over the whole series so far, so the rate stays on display when the mouse pauses and
    // the recent count drops to 0.
    const NominalMouse n = mouse_nominal(*serie);
    p.polling = n.achou ? std::max(n.hz, w) : w;
    p.jitter_ms = mouse_jitter(*serie, p.polling);
}

std::string mouse_progresso_json(const ProgressoMouse& p) {
    json::Json j = json::Json::object();
    j["restante_ms"] = p.restante_ms;
    j["polling"] = p.polling;
    j["relatorios_s"] = p.relatorios_s;
    j["dx"] = p.dx;
    j["dy"] = p.dy;
    // Null tells a jitter that could not be measured from a true 0.
    j["jitter_ms"] = p.jitter_ms ? json::Json(*p.jitter_ms) : json::Json(nullptr);
    return json::dump(j);
}

std::string mouse_teste_json(const TesteMouse& t) {
    json::Json mouses = json::Json::array();
    for (const auto& m : t.mouses) {
        json::Json j = json::Json::object();
        j["nome"] = m.nome;
        j["hz"] = m.hz;
        j["nominal"] = m.nominal;
        j["estabilidade_pct"] = m.estabilidade_pct;
        j["jitter_ms"] = m.jitter_ms;
        j["pico_hz"] = m.pico_hz;
        j["janelas"] = m.janelas;
        j["veredito"] = m.veredito;
        mouses.push_back(std::move(j));
    }
    json::Json out = json::Json::object();
    out["mouses"] = std::move(mouses);
    out["aviso"] = t.aviso ? json::Json(*t.aviso) : json::Json(nullptr);
    return json::dump(out);
}

}  // namespace zt::quick_tools
