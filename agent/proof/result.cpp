/*
 * Builds the JSON text of a measurement result by appending to one string passed by reference
 * through the writers, so the order of the calls is the order of the keys. The entry points at the
 * end hand over to escrever_resultado, which walks the record and calls a smaller writer for each
 * metric, statistics object and list. Numbers go through std::to_chars for the shortest digits and
 * are then only laid out again, never rounded. The enum names defined first go into the document
 * as values, so changing one changes what a reader of the JSON sees.
 */
#include "agent/proof/result.h"

#include <charconv>
#include <cmath>

#include "common/text.h"

namespace zt::proof {

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new one; the return after it serves only a value outside the enumeration.
std::string_view nome_veredito(Veredito v) {
    switch (v) {
        case Veredito::Comprovado: return "Comprovado";
        case Veredito::Piora: return "Piora";
        case Veredito::Inconclusivo: return "Inconclusivo";
        case Veredito::Indicativo: return "Indicativo";
    }
    return "Inconclusivo";
}

std::string_view nome_gargalo(Gargalo g) {
    switch (g) {
        case Gargalo::Gpu: return "Gpu";
        case Gargalo::CpuOuSistema: return "CpuOuSistema";
        case Gargalo::Misto: return "Misto";
        case Gargalo::Desconhecido: return "Desconhecido";
    }
    return "Desconhecido";
}

// The view points at a string literal, so it stays valid for the whole run. A value outside the
// enumeration gives empty text here, not the advice for Desconhecido.
std::string_view conselho_gargalo(Gargalo g) {
    switch (g) {
        case Gargalo::Gpu:
            return "Sua placa de vídeo está no limite. O que mais dá FPS aqui é baixar sombras, resolução de render ou "
                   "ligar FSR/DLSS. Placa no limite também aumenta o input lag: ligue o Radeon Anti-Lag ou o NVIDIA "
                   "Reflex, ou limite o FPS um pouco abaixo do que ela alcança. Ajuste de Windows rende pouco nesse "
                   "caso.";
        case Gargalo::CpuOuSistema:
            return "O limite é processador, memória ou programas em segundo plano. Aqui o Modo Turbo e a memória no "
                   "perfil XMP/EXPO fazem diferença.";
        case Gargalo::Misto:
            return "O limite alterna entre placa de vídeo e processador. Vale combinar preset gráfico e Modo Turbo.";
        case Gargalo::Desconhecido: return "Este PC não informa o tempo de GPU; o gargalo não pôde ser medido.";
    }
    return "";
}

namespace {

// Lays out the shortest scientific form "d[.ddd]e±x" that to_chars gave: plain decimals for
// magnitudes from 1e-5 to below 1e16 (".0" on whole numbers), an exponent beyond.
void escrever_curto(std::string& out, std::string_view sci) {
    // The sign is taken off first so that the digit count below is right. Negative zero arrives as
    // "-0e+00" and leaves as "-0.0", which keeps its sign.
    if (!sci.empty() && sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    // From here the value is the digits with a point after the first one, times ten to the power
    // exp: 16.7 arrives as "1.67e+01" and gives the digits 167 and exp 1.
    const size_t e = sci.find('e');
    std::string digitos;
    for (char c : sci.substr(0, e))
        if (c != '.') digitos += c;
    int exp = 0;
    const auto es = sci.substr(e + 1);
    // std::from_chars takes a minus sign but rejects a leading plus, so the plus is stepped over;
    // without that exp would stay 0 for large numbers.
    std::from_chars(es.data() + (es.front() == '+' ? 1 : 0), es.data() + es.size(), exp);
    if (exp >= -5 && exp < 16) {
        const int antes = exp + 1;  // digits before the point
        const int n = static_cast<int>(digitos.size());
        // Below 1 the zeros after the point come from the exponent: 0.000123 has exp -4 and antes
        // -3, so "0." is followed by three zeros and then 123.
        if (antes <= 0) {
            out += "0.";
            out.append(static_cast<size_t>(-antes), '0');
            out += digitos;
        } else if (antes >= n) {
            // The digits end before the point does, so zeros fill the gap: 1e15 has one digit and
            // antes 16, which adds fifteen zeros and then ".0".
            out += digitos;
            out.append(static_cast<size_t>(antes - n), '0');
            out += ".0";
        } else {
            // The point falls inside the digits: for 16.7 antes is 2, so "16" goes before it and
            // "7" after.
            out.append(digitos, 0, static_cast<size_t>(antes));
            out += '.';
            out.append(digitos, static_cast<size_t>(antes));
        }
        return;
    }
    // Outside the plain range the exponent is written again from the integer, which drops the plus
    // and the padding zero of to_chars: "1e-06" becomes "1e-6" and "1e+16" becomes "1e16".
    out += digitos[0];
    if (digitos.size() > 1) {
        out += '.';
        out.append(digitos, 1);
    }
    out += 'e';
    out += std::to_string(exp);
}

// Kept a template so that to_chars sees the real type. A float widened to double first would print
// the digits of the double, 16.700000762939453 instead of 16.7.
template <class F>
void escrever_flutuante(std::string& out, F v) {
    // JSON has no spelling for infinity or NaN, and to_chars would write "inf" or "nan", which has
    // no exponent for escrever_curto to find.
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    // The longest shortest-form double, such as -1.7976931348623157e+308, takes 24 characters, so
    // the conversion fits and its error code is not consulted.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    escrever_curto(out, std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

void escrever_opcional(std::string& out, const std::optional<double>& v) {
    if (v) escrever_f64(out, *v);
    else out += "null";
}

// A member after the first: the comma, the key and the colon.
void chave(std::string& out, std::string_view k) {
    // The key is copied without escaping, so it must be plain text with no quote, backslash or
    // control character, as the literals passed here are.
    out += ',';
    out += '"';
    out += k;
    out += "\":";
}

void escrever_metrica(std::string& out, const ComparacaoMetrica& m) {
    // The first key is written together with the opening brace because chave puts a comma in front
    // of its key. A new member must therefore go after this one or take over its place.
    out += "{\"antes\":";
    escrever_f64(out, m.antes);
    chave(out, "depois");
    escrever_f64(out, m.depois);
    chave(out, "pct");
    escrever_f64(out, m.pct);
    chave(out, "ic95_pct");
    if (m.ic95_pct) {
        out += '[';
        escrever_f64(out, m.ic95_pct->first);
        out += ',';
        escrever_f64(out, m.ic95_pct->second);
        out += ']';
    } else {
        out += "null";
    }
    out += '}';
}

void escrever_estatisticas(std::string& out, const Estatisticas& e) {
    out += "{\"frames\":";
    out += std::to_string(e.frames);
    chave(out, "seconds");
    escrever_f64(out, e.seconds);
    chave(out, "avg_fps");
    escrever_f64(out, e.avg_fps);
    chave(out, "low1_fps");
    escrever_f64(out, e.low1_fps);
    chave(out, "low01_fps");
    escrever_f64(out, e.low01_fps);
    chave(out, "median_ms");
    escrever_f64(out, e.median_ms);
    chave(out, "p99_ms");
    escrever_f64(out, e.p99_ms);
    chave(out, "stutters");
    out += std::to_string(e.stutters);
    chave(out, "stutters_per_min");
    escrever_f64(out, e.stutters_per_min);
    chave(out, "gpu_bound_pct");
    escrever_opcional(out, e.gpu_bound_pct);
    chave(out, "gpu_ocupada_pct");
    escrever_opcional(out, e.gpu_ocupada_pct);
    chave(out, "input_lag_ms");
    escrever_opcional(out, e.input_lag_ms);
    out += '}';
}

template <class T, class F>
void escrever_lista(std::string& out, const std::vector<T>& v, F&& cada) {
    // The callback writes its element straight into the same string, so it must add exactly one
    // JSON value and no comma. An empty vector gives "[]", not null.
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
        if (i) out += ',';
        cada(v[i]);
    }
    out += ']';
}

void escrever_resultado(std::string& out, const ResultadoProva& r) {
    out += "{\"jogo\":";
    escrever_texto(out, r.jogo);
    const auto& c = r.comparacao;
    chave(out, "comparacao");
    out += "{\"fps_medio\":";
    escrever_metrica(out, c.fps_medio);
    chave(out, "low1");
    escrever_metrica(out, c.low1);
    chave(out, "travadas_por_min");
    escrever_metrica(out, c.travadas_por_min);
    chave(out, "input_lag_ms");
    if (c.input_lag_ms) escrever_metrica(out, *c.input_lag_ms);
    else out += "null";
    chave(out, "veredito");
    escrever_texto(out, nome_veredito(c.veredito));
    chave(out, "frase");
    escrever_texto(out, c.frase);
    chave(out, "avisos");
    escrever_lista(out, c.avisos, [&](const std::string& s) { escrever_texto(out, s); });
    out += '}';
    chave(out, "gargalo");
    escrever_texto(out, nome_gargalo(r.gargalo));
    chave(out, "conselho");
    escrever_texto(out, r.conselho);
    chave(out, "antes");
    escrever_lista(out, r.antes, [&](const Estatisticas& e) { escrever_estatisticas(out, e); });
    chave(out, "depois");
    escrever_lista(out, r.depois, [&](const Estatisticas& e) { escrever_estatisticas(out, e); });
    chave(out, "grafico");
    if (r.grafico) {
        out += "{\"antes\":";
        escrever_lista(out, r.grafico->antes, [&](float v) { escrever_f32(out, v); });
        chave(out, "depois");
        escrever_lista(out, r.grafico->depois, [&](float v) { escrever_f32(out, v); });
        out += '}';
    } else {
        out += "null";
    }
    out += '}';
}

}  // namespace

void escrever_f64(std::string& out, double v) { escrever_flutuante(out, v); }
void escrever_f32(std::string& out, float v) { escrever_flutuante(out, v); }

void escrever_texto(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string reparado;
    // Only text that is not valid UTF-8 is copied. The repaired string is declared outside this
    // block because s is pointed at it and is read until the loop ends.
    if (!text::is_valid_utf8(s)) {
        for (char32_t cp : text::decode_utf8(s)) text::append_utf8(cp, reparado);
        s = reparado;
    }
    out += '"';
    for (char ch : s) {
        // Where char is signed, the bytes of a multi-byte character are negative and would pass
        // the test for control characters; as unsigned they are 0x80 or more and are copied as
        // they are.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

std::string resultado_prova_json(const ResultadoProva& r) {
    std::string out;
    escrever_resultado(out, r);
    return out;
}

void resultado_json(std::string& out, const std::optional<ResultadoProva>& r) {
    out += "\"resultado\":";
    if (r) escrever_resultado(out, *r);
    else out += "null";
}

}  // namespace zt::proof
