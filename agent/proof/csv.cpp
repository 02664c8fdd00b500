#include "agent/proof/csv.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "common/text.h"

namespace zt::proof {

namespace {

inline unsigned char byte_at(std::string_view s, size_t i) { return static_cast<unsigned char>(s[i]); }

bool ascii_space(unsigned char c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20; }

// Length of the UTF-8 white-space character starting at s[i], or 0.
size_t white_at(std::string_view s, size_t i) {
    const unsigned char c = byte_at(s, i);
    if (ascii_space(c)) return 1;
    const size_t left = s.size() - i;
    if (c == 0xC2 && left >= 2) {
        const unsigned char d = byte_at(s, i + 1);
        return (d == 0x85 || d == 0xA0) ? 2 : 0;
    }
    if (left < 3 || c < 0xE1 || c > 0xE3) return 0;
    const unsigned char d = byte_at(s, i + 1), e = byte_at(s, i + 2);
    if (c == 0xE1) return (d == 0x9A && e == 0x80) ? 3 : 0;  // U+1680
    if (c == 0xE3) return (d == 0x80 && e == 0x80) ? 3 : 0;  // U+3000
    // U+2000..U+200A, U+2028, U+2029, U+202F, U+205F
    if (d == 0x80) return ((e >= 0x80 && e <= 0x8A) || e == 0xA8 || e == 0xA9 || e == 0xAF) ? 3 : 0;
    if (d == 0x81) return e == 0x9F ? 3 : 0;
    return 0;
}

// Length of the UTF-8 white-space character ending at s[end - 1], or 0.
size_t white_before(std::string_view s, size_t end) {
    if (ascii_space(byte_at(s, end - 1))) return 1;
    if (end >= 2 && byte_at(s, end - 2) == 0xC2 && white_at(s, end - 2) == 2) return 2;
    if (end >= 3 && white_at(s, end - 3) == 3) return 3;
    return 0;
}

constexpr double kPot10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The common form "ddd.ddd" with at most 19 digits, none after an exponent: the digits as an
// integer below 2^53 divided by an exact power of ten is one correctly rounded operation.
bool numero_rapido(const char* b, const char* e, double& out) {
    bool neg = false;
    if (b != e && *b == '-') {
        neg = true;
        ++b;
    }
    uint64_t m = 0;
    int digitos = 0, fracao = 0;
    bool ponto = false;
    for (const char* p = b; p != e; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9') {
            if (++digitos > 19) return false;
            m = m * 10 + static_cast<uint64_t>(c - '0');
            if (ponto) ++fracao;
        } else if (c == '.' && !ponto) {
            ponto = true;
        } else {
            return false;
        }
    }
    if (digitos == 0 || m > (uint64_t{1} << 53) || fracao > 22) return false;
    const double v = static_cast<double>(m) / kPot10[fracao];
    out = neg ? -v : v;
    return true;
}

// A well-formed number beyond the range of a double rounds to an infinity or a zero of its sign:
// which one follows from the power of ten of its first significant digit.
double fora_da_faixa(const char* b, const char* e) {
    const bool neg = *b == '-';
    if (neg) ++b;
    int64_t potencia = 0;
    bool achou = false, ponto = false;
    int64_t depois_do_ponto = 0;
    const char* p = b;
    for (; p != e && *p != 'e' && *p != 'E'; ++p) {
        if (*p == '.') {
            ponto = true;
            continue;
        }
        if (ponto) ++depois_do_ponto;
        if (*p != '0' && !achou) {
            achou = true;
            potencia = ponto ? -depois_do_ponto : 0;
        } else if (achou && !ponto) {
            ++potencia;
        }
    }
    int64_t expoente = 0;
    if (p != e) {
        ++p;
        const bool menos = p != e && *p == '-';
        if (p != e && (*p == '-' || *p == '+')) ++p;
        for (; p != e; ++p) expoente = std::min<int64_t>(expoente * 10 + (*p - '0'), int64_t{1} << 40);
        if (menos) expoente = -expoente;
    }
    const double v = achou && potencia + expoente > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return neg ? -v : v;
}

constexpr uint64_t kUns = 0x0101010101010101ull;
constexpr uint64_t kSetes = 0x7F7F7F7F7F7F7F7Full;
constexpr uint64_t kVirgulas = kUns * static_cast<unsigned char>(',');

// 0x80 in each byte of the eight at s that is a comma, 0 in the others; the first byte lowest.
inline uint64_t virgulas_em(const char* s) {
    uint64_t w;
    std::memcpy(&w, s, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    const uint64_t x = w ^ kVirgulas;
    return ~(((x & kSetes) + kSetes) | x | kSetes);
}

// The index of the first comma in s[i, n), or n. Eight bytes at a time: cells are short, and a
// call of memchr per cell costs more than the search.
size_t proxima_virgula(const char* s, size_t i, size_t n) {
    for (; i + 8 <= n; i += 8)
        if (const uint64_t m = virgulas_em(s + i)) return i + static_cast<size_t>(std::countr_zero(m) / 8);
    while (i < n && s[i] != ',') ++i;
    return i;
}

}  // namespace

std::string_view aparar(std::string_view s) {
    // Most cells begin and end with printable ASCII.
    const auto simples = [](char c) { return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x80; };
    if (!s.empty() && simples(s.front()) && simples(s.back())) return s;
    size_t b = 0;
    while (b < s.size())
        if (size_t n = white_at(s, b)) b += n;
        else break;
    size_t e = s.size();
    while (e > b)
        if (size_t n = white_before(s, e); n && e - n >= b) e -= n;
        else break;
    return s.substr(b, e - b);
}

std::string_view sem_bom(std::string_view s) {
    while (s.size() >= 3 && s.compare(0, 3, "\xEF\xBB\xBF") == 0) s.remove_prefix(3);
    return s;
}

bool celula_e_nome(std::string_view celula, std::string_view nome) {
    return text::iequals_ascii(sem_bom(aparar(celula)), nome);
}

bool mesmo_nome_ascii(std::string_view celula, std::string_view nome) {
    return text::iequals_ascii(aparar(celula), nome);
}

std::optional<size_t> achar_coluna(std::span<const std::string> celulas, std::span<const std::string_view> nomes) {
    for (auto nome : nomes)
        for (size_t i = 0; i < celulas.size(); ++i)
            if (celula_e_nome(celulas[i], nome)) return i;
    return std::nullopt;
}

CursorCsv::CursorCsv(std::string_view linha)
    : linha_(linha), tem_aspas_(std::memchr(linha.data(), '"', linha.size()) != nullptr) {}

bool CursorCsv::proxima(std::string_view& celula) {
    if (fim_) return false;
    const char* base = linha_.data();
    const size_t n = linha_.size();
    if (!tem_aspas_) {
        const size_t c = proxima_virgula(base, pos_, n);
        if (c == n) {
            celula = linha_.substr(pos_);
            fim_ = true;
            return true;
        }
        celula = linha_.substr(pos_, c - pos_);
        pos_ = c + 1;
        return true;
    }
    // A cell without a quote before its comma is still a plain view.
    decodificada_ = false;
    size_t i = pos_;
    while (i < n && linha_[i] != ',' && linha_[i] != '"') ++i;
    if (i == n || linha_[i] == ',') {
        celula = linha_.substr(pos_, i - pos_);
        if (i == n) fim_ = true;
        else pos_ = i + 1;
        return true;
    }
    decodificada_ = true;
    buffer_.assign(linha_.substr(pos_, i - pos_));
    bool aspas = false;
    while (i < n) {
        const char c = linha_[i];
        if (!aspas) {
            if (c == ',') break;
            if (c == '"') aspas = true;
            else buffer_ += c;
            ++i;
        } else if (c == '"') {
            if (i + 1 < n && linha_[i + 1] == '"') {
                buffer_ += '"';
                i += 2;
            } else {
                aspas = false;
                ++i;
            }
        } else {
            // Up to the next quote in one piece.
            const void* q = std::memchr(base + i, '"', n - i);
            const size_t ate = q ? static_cast<size_t>(static_cast<const char*>(q) - base) : n;
            buffer_.append(base + i, ate - i);
            i = ate;
        }
    }
    celula = buffer_;
    if (i >= n) fim_ = true;
    else pos_ = i + 1;
    return true;
}

size_t celulas_nas_colunas(std::string_view linha, std::span<const size_t> colunas, std::string_view* celulas) {
    if (colunas.empty()) return 0;
    const char* s = linha.data();
    const size_t n = linha.size();
    size_t coluna = 0, inicio = 0, k = 0;
    // Closes the cell that ends at `fim`; true once every column asked has its cell.
    const auto fechar = [&](size_t fim) {
        if (coluna == colunas[k]) {
            celulas[k] = linha.substr(inicio, fim - inicio);
            if (++k == colunas.size()) return true;
        }
        ++coluna;
        inicio = fim + 1;
        return false;
    };
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t m = virgulas_em(s + i);
        if (!m) continue;
        // Words whose commas all fall before the next column asked are counted, not walked.
        // One bit per comma byte: the bytes' sum in the top byte (no popcount instruction assumed).
        const size_t virgulas = static_cast<size_t>(((m >> 7) * kUns) >> 56);
        if (coluna + virgulas < colunas[k]) {
            coluna += virgulas;
            inicio = i + static_cast<size_t>((63 - std::countl_zero(m)) / 8) + 1;
            continue;
        }
        for (; m; m &= m - 1)
            if (fechar(i + static_cast<size_t>(std::countr_zero(m) / 8))) return k;
    }
    for (; i < n; ++i)
        if (s[i] == ',' && fechar(i)) return k;
    fechar(n);
    return k;
}

std::vector<std::string> dividir_linha_csv(std::string_view linha) {
    std::vector<std::string> out;
    CursorCsv c(linha);
    std::string_view cel;
    while (c.proxima(cel)) out.emplace_back(cel);
    return out;
}

std::optional<double> ler_numero(std::string_view celula) {
    const std::string_view s = aparar(celula);
    if (s.empty()) return std::nullopt;
    const char* b = s.data();
    const char* e = b + s.size();
    if (*b == '+') {
        ++b;
        if (b == e || *b == '-' || *b == '+') return std::nullopt;
    }
    double v = 0;
    if (numero_rapido(b, e, v)) return v;
    const auto r = std::from_chars(b, e, v, std::chars_format::general);
    if (r.ptr != e) return std::nullopt;
    if (r.ec == std::errc::result_out_of_range) return fora_da_faixa(b, e);
    if (r.ec != std::errc()) return std::nullopt;
    return v;
}

std::optional<double> ler_positivo(std::string_view celula) {
    const auto v = ler_numero(celula);
    if (v && std::isfinite(*v) && *v > 0) return v;
    return std::nullopt;
}

}  // namespace zt::proof
