#include "agent/proof/capture_reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "agent/proof/capture_program.h"
#include "agent/proof/csv.h"
#include "agent/proof/frame_blocks.h"

namespace zt::proof {

std::string ErroProva::texto() const {
    switch (tipo) {
        case Tipo::Vazia: return "captura vazia";
        case Tipo::SemColunaFrameTime: return "o CSV não tem a coluna FrameTime nem MsBetweenPresents";
        case Tipo::CurtaDemais:
            return fmt::format("captura curta demais ({} quadros; precisa de pelo menos {}, uns 20 s de jogo)", quadros,
                               minimo);
        case Tipo::Excel:
            return "este CSV foi salvo pelo Excel (separador ;). Use o arquivo original do PresentMon, sem abrir no Excel";
    }
    return "captura vazia";
}

namespace {

constexpr double kSemCarimbo = std::numeric_limits<double>::quiet_NaN();

// The lines of a text split at line feeds, a carriage return before each line feed dropped with
// it; an empty rest after the last line feed is no line.
class Linhas {
public:
    explicit Linhas(std::string_view t) : t_(t) {}
    bool proxima(std::string_view& linha) {
        if (pos_ >= t_.size()) return false;
        const char* base = t_.data();
        const void* nl = std::memchr(base + pos_, '\n', t_.size() - pos_);
        if (!nl) {
            linha = t_.substr(pos_);
            pos_ = t_.size();
            return true;
        }
        size_t fim = static_cast<size_t>(static_cast<const char*>(nl) - base);
        const size_t prox = fim + 1;
        if (fim > pos_ && t_[fim - 1] == '\r') --fim;
        linha = t_.substr(pos_, fim - pos_);
        pos_ = prox;
        return true;
    }

private:
    std::string_view t_;
    size_t pos_ = 0;
};

bool em_branco(std::string_view linha) { return aparar(linha).empty(); }

enum Papel { kApp, kFrame, kGpu, kTempo, kSwap, kLatencia, kPapeis };

// Which roles a column index serves (one column may serve several).
struct Colunas {
    std::array<std::optional<size_t>, kPapeis> idx;
    size_t ultima = 0;  // the highest index any role needs
};

// Swap-chain texts seen, each once, with the rows counted under each.
class SwapChains {
public:
    uint32_t id_de(std::string_view texto) {
        if (!contagens_.empty() && texto == atual_) return atual_id_;
        auto it = ids_.find(std::string(texto));
        if (it == ids_.end()) {
            it = ids_.emplace(std::string(texto), static_cast<uint32_t>(contagens_.size())).first;
            contagens_.push_back(0);
        }
        atual_ = it->first;
        atual_id_ = it->second;
        return atual_id_;
    }
    void contar(uint32_t id) { ++contagens_[id]; }
    size_t quantos() const { return contagens_.size(); }
    // The id with the most rows; the first seen among equals.
    uint32_t maioria() const {
        return static_cast<uint32_t>(std::max_element(contagens_.begin(), contagens_.end()) - contagens_.begin());
    }

private:
    std::unordered_map<std::string, uint32_t> ids_;
    std::vector<uint64_t> contagens_;
    std::string_view atual_;  // the key of atual_id_ in ids_ (node keys do not move)
    uint32_t atual_id_ = 0;
};

}  // namespace

namespace detalhe {

namespace {

// The header: the first line that is not blank (the lines before it are passed over).
bool achar_cabecalho(Linhas& linhas, std::string_view& cabecalho) {
    while (linhas.proxima(cabecalho))
        if (!em_branco(cabecalho)) return true;
    return false;
}

// The rows of `linhas` under the header `cabecalho`, kept as ler_registros keeps them (the swap
// chain with the most rows), each with its time stamp as written (NaN when it does not read);
// no time base yet.
Result<Registros, ErroProva> ler_linhas(std::string_view cabecalho, Linhas& linhas, std::string_view jogo) {
    if (cabecalho.find(',') == std::string_view::npos && cabecalho.find(';') != std::string_view::npos)
        return err(ErroProva::excel());

    std::string_view linha;
    Colunas col;
    {
        const auto cab = dividir_linha_csv(cabecalho);
        col.idx[kApp] = achar_coluna(cab, kColunasProcesso);
        col.idx[kFrame] = achar_coluna(cab, kColunasFrameTime);
        col.idx[kGpu] = achar_coluna(cab, kColunasGpu);
        col.idx[kTempo] = achar_coluna(cab, kColunasTempo);
        col.idx[kSwap] = achar_coluna(cab, kColunasSwapChain);
        col.idx[kLatencia] = achar_coluna(cab, kColunasLatencia);
    }
    if (!col.idx[kFrame]) return err(ErroProva::sem_coluna_frame_time());
    for (const auto& i : col.idx)
        if (i) col.ultima = std::max(col.ultima, *i);

    Registros out;
    out.coluna_tempo = col.idx[kTempo].has_value();
    auto& q = out.quadros;
    SwapChains chains;
    Blocos<uint32_t> chain_de;  // per accepted row, only once a second swap chain shows up
    // The columns read, ascending, each with its roles (one column may serve several).
    std::vector<size_t> alvos;
    std::vector<uint8_t> papeis_do_alvo;
    for (size_t c = 0; c <= col.ultima; ++c) {
        uint8_t m = 0;
        for (int p = 0; p < kPapeis; ++p)
            if (col.idx[p] == c) m |= static_cast<uint8_t>(1u << p);
        if (m) {
            alvos.push_back(c);
            papeis_do_alvo.push_back(m);
        }
    }
    const auto tem = [](uint8_t m, Papel p) { return (m >> p) & 1u; };
    std::vector<std::string_view> celulas(alvos.size());
    std::string swap_copia;  // a swap-chain cell decoded from quotes, which the cursor reuses

    // One row's values; a role's cell read once, in column order.
    std::string_view swap;
    bool app_ok = false;
    std::optional<double> frame;
    Registro f{};
    const auto tratar = [&](uint8_t m, std::string_view c, bool decodificada) {  // false: not the game's frame
        if (tem(m, kApp) && !(app_ok = mesmo_nome_ascii(c, jogo))) return false;
        if (tem(m, kFrame) && !(frame = ler_positivo(c))) return false;
        if (tem(m, kTempo))
            if (auto t = ler_numero(c); t && std::isfinite(*t)) f.t_s = *t;
        if (tem(m, kGpu))
            if (auto g = ler_positivo(c)) f.gpu_ms = *g;
        if (tem(m, kLatencia))
            if (auto l = ler_positivo(c)) f.latencia_ms = *l;
        if (tem(m, kSwap)) {
            swap = aparar(c);
            if (decodificada) swap = swap_copia.assign(swap);
        }
        return true;
    };

    while (linhas.proxima(linha)) {
        if (em_branco(linha)) continue;
        swap = {};
        app_ok = !col.idx[kApp];
        frame.reset();
        f = {0, kSemCarimbo, kSemCarimbo, kSemCarimbo};
        bool aceita = true;
        if (std::memchr(linha.data(), '"', linha.size()) == nullptr) {
            const size_t n = celulas_nas_colunas(linha, alvos, celulas.data());
            for (size_t k = 0; k < n && aceita; ++k) aceita = tratar(papeis_do_alvo[k], celulas[k], false);
        } else {
            CursorCsv cur(linha);
            std::string_view c;
            for (size_t i = 0, k = 0; k < alvos.size() && aceita && cur.proxima(c); ++i)
                if (i == alvos[k]) aceita = tratar(papeis_do_alvo[k++], c, cur.decodificada());
        }
        if (!aceita || !app_ok || !frame) continue;
        f.frame_ms = *frame;

        const uint32_t id = chains.id_de(swap);
        chains.contar(id);
        if (chain_de.empty() && chains.quantos() > 1)
            for (size_t i = 0; i < q.size(); ++i) chain_de.push_back(0);
        if (!chain_de.empty()) chain_de.push_back(id);
        q.push_back(f);
    }

    if (!chain_de.empty()) {
        const uint32_t escolhida = chains.maioria();
        size_t w = 0;
        for (size_t r = 0; r < q.size(); ++r)
            if (chain_de[r] == escolhida) q[w++] = q[r];
        q.encolher(w);
        chain_de.limpar();
    }
    if (q.empty()) return err(ErroProva::vazia());
    return out;
}

}  // namespace

Result<Registros, ErroProva> ler_registros(std::string_view texto, std::string_view jogo) {
    Linhas linhas(sem_bom(texto));
    std::string_view cabecalho;
    if (!achar_cabecalho(linhas, cabecalho)) return err(ErroProva::vazia());
    auto lidos = ler_linhas(cabecalho, linhas, jogo);
    if (!lidos) return err(std::move(lidos).error());
    Registros out = std::move(lidos).value();
    auto& q = out.quadros;

    // Time base.
    double soma_ms = 0;
    q.cada([&](const Registro& f) { soma_ms += f.frame_ms; });
    const double total_s = soma_ms / 1000;
    const double primeiro = q[0].t_s, ultimo = q.back().t_s;
    double escala = 0;
    if (!std::isnan(primeiro) && !std::isnan(ultimo) && total_s > 0 && ultimo > primeiro) {
        const double r = (ultimo - primeiro) / total_s;
        if (r >= 0.5 && r <= 2.0) escala = 1.0;
        else if (r >= 500 && r <= 2000) escala = 0.001;
    }
    if (escala != 0) {
        double anterior = 0;
        q.cada([&](Registro& f) {
            f.t_s = std::isnan(f.t_s) ? anterior + f.frame_ms / 1000 : (f.t_s - primeiro) * escala;
            anterior = f.t_s;
        });
        out.inicio_s = primeiro * escala;
        out.escala = escala;
        out.carimbos = true;
    } else {
        double acumulado = 0;
        q.cada([&](Registro& f) {
            f.t_s = acumulado / 1000;
            acumulado += f.frame_ms;
        });
    }
    return out;
}

}  // namespace detalhe

Result<CapturaLida, ErroProva> ler_quadros(std::string_view texto, std::string_view jogo) {
    auto r = detalhe::ler_registros(texto, jogo);
    if (!r) return err(std::move(r).error());
    CapturaLida out;
    out.inicio_s = r->inicio_s;
    out.quadros.reserve(r->quadros.size());
    r->quadros.cada([&](const detalhe::Registro& f) {
        out.quadros.push_back({detalhe::opcional(f.gpu_ms), f.t_s, f.frame_ms, detalhe::opcional(f.latencia_ms)});
    });
    return out;
}

std::optional<double> primeiro_quadro_s(std::string_view inicio_da_captura, std::string_view jogo) {
    const size_t fim = inicio_da_captura.rfind('\n');
    if (fim == std::string_view::npos) return std::nullopt;
    auto r = detalhe::ler_registros(inicio_da_captura.substr(0, fim + 1), jogo);
    if (!r) return std::nullopt;
    if (r->carimbos) return r->inicio_s;
    if (r->coluna_tempo && r->quadros.size() < kQuadrosParaCarimbos) return std::nullopt;
    return 0.0;
}

std::optional<double> quadro_mais_novo_s(std::string_view inicio_da_captura, std::string_view fim_da_captura,
                                         bool fim_desde_o_inicio, std::string_view jogo) {
    // The unit of the stamps, from the capture's start as primeiro_quadro_s reads it.
    const size_t fim_inicio = inicio_da_captura.rfind('\n');
    if (fim_inicio == std::string_view::npos) return std::nullopt;
    inicio_da_captura = sem_bom(inicio_da_captura.substr(0, fim_inicio + 1));
    const auto primeiros = detalhe::ler_registros(inicio_da_captura, jogo);
    if (!primeiros || !primeiros->carimbos) return std::nullopt;
    Linhas linhas_inicio(inicio_da_captura);
    std::string_view cabecalho;
    if (!detalhe::achar_cabecalho(linhas_inicio, cabecalho)) return std::nullopt;

    // Whole rows only: none cut by the window's start, none still being written at the end.
    std::string_view fim = fim_da_captura;
    if (fim_desde_o_inicio) {
        fim = sem_bom(fim);
    } else {
        const size_t corte = fim.find('\n');
        if (corte == std::string_view::npos) return std::nullopt;
        fim.remove_prefix(corte + 1);
    }
    const size_t ultima = fim.rfind('\n');
    if (ultima == std::string_view::npos) return std::nullopt;
    Linhas linhas(fim.substr(0, ultima + 1));
    if (fim_desde_o_inicio) {
        std::string_view ignorado;  // the header again
        if (!detalhe::achar_cabecalho(linhas, ignorado)) return std::nullopt;
    }
    const auto lidos = detalhe::ler_linhas(cabecalho, linhas, jogo);
    if (!lidos) return std::nullopt;
    for (size_t i = lidos->quadros.size(); i-- > 0;) {
        const double t = lidos->quadros[i].t_s;
        if (std::isfinite(t)) return t * primeiros->escala;
    }
    return std::nullopt;
}

}  // namespace zt::proof
