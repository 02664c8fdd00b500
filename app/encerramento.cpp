#include "app/encerramento.h"

#include <fmt/format.h>

#include "common/json.h"

namespace zt::app {

namespace {

constexpr size_t kNomeados = 4;

// The changes joined in words, at most kNomeados named.
std::string lista(const std::vector<opt::TurboLeftover>& cs, bool curta) {
    std::string out;
    for (size_t i = 0; i < cs.size() && i < kNomeados; ++i) {
        if (i) out += i + 1 == cs.size() ? " e " : ", ";
        out += curta ? cs[i].target : em_palavras(cs[i]);
    }
    if (cs.size() > kNomeados) out += fmt::format(" e mais {}", cs.size() - kNomeados);
    return out;
}

std::optional<std::string> aviso(const FimDoTurbo& f) {
    if (!f.aviso_aberto) return std::nullopt;
    if (f.no_aviso.empty()) return std::string("Um pedido de permissão do Windows ficou aberto: clique em Não.");
    return fmt::format("Um pedido de permissão do Windows ficou aberto (para {}): clique em Não.", lista(f.no_aviso, false));
}

std::optional<std::string> depois(const FimDoTurbo& f) {
    using E = FimDoTurbo::Estado;
    if (f.estado == E::Incerto)
        return std::string("Ao abrir de novo, o Zantor desfaz o que ficou; o que precisa de permissão de "
                           "administrador fica para o \"Reverter tudo\".");
    if (f.estado != E::EmParte) return std::nullopt;
    size_t admin = 0;
    for (const auto& c : f.restante) admin += c.admin ? 1 : 0;
    if (admin == 0) return std::string("O Zantor desfaz isso sozinho quando abrir de novo.");
    if (admin == f.restante.size()) return std::string("Ao abrir o Zantor de novo, use \"Reverter tudo\" para desfazer isso.");
    return std::string("Ao abrir de novo, o Zantor desfaz o que puder sozinho; o resto fica para o \"Reverter tudo\".");
}

}  // namespace

std::string em_palavras(const opt::TurboLeftover& c) { return fmt::format("\"{}\" em {}", c.action, c.target); }

FimDoTurbo fim_respondido(const opt::OptimizerView& view) {
    FimDoTurbo f;
    f.restante = opt::turbo_leftovers(view);
    f.estado = f.restante.empty() ? FimDoTurbo::Estado::Desligado : FimDoTurbo::Estado::EmParte;
    return f;
}

FimDoTurbo fim_assumido(std::vector<opt::TurboLeftover> restante, std::vector<opt::TurboLeftover> no_aviso,
                        bool aviso_aberto) {
    FimDoTurbo f;
    f.restante = std::move(restante);
    f.no_aviso = std::move(no_aviso);
    f.aviso_aberto = aviso_aberto;
    f.estado = f.restante.empty() ? FimDoTurbo::Estado::Desligado : FimDoTurbo::Estado::EmParte;
    return f;
}

std::string fim_evento(const FimDoTurbo& f) {
    using E = FimDoTurbo::Estado;
    json::Json restante = json::Json::array();
    for (const auto& c : f.restante) restante.push_back(em_palavras(c));
    const auto a = aviso(f);
    const auto d = depois(f);
    const json::Json doc = {
        {"turbo", f.estado == E::Desligado ? "desligado" : f.estado == E::EmParte ? "em-parte" : "incerto"},
        {"restante", std::move(restante)},
        {"aviso", a ? json::Json(*a) : json::Json()},
        {"depois", d ? json::Json(*d) : json::Json()},
    };
    return json::dump(doc);
}

std::optional<std::string> fim_palavras(const FimDoTurbo& f) {
    using E = FimDoTurbo::Estado;
    if (f.estado == E::Desligado && !f.aviso_aberto) return std::nullopt;
    std::string out = f.estado == E::Incerto  ? std::string("O Zantor fechou antes de terminar de desligar o Turbo.")
                      : f.estado == E::EmParte ? fmt::format("O Turbo foi desligado, menos {}.", lista(f.restante, false))
                                               : std::string("O Turbo foi desligado.");
    if (auto a = aviso(f)) out += " " + *a;
    if (auto d = depois(f)) out += " " + *d;
    return out;
}

std::string sem_esperar_rotulo(const std::vector<opt::TurboLeftover>& pendentes) {
    if (pendentes.empty()) return "Sair sem esperar";
    return fmt::format("Sair sem esperar ({} fica para o \"Reverter tudo\")", lista(pendentes, true));
}

std::string espera_notificacao(const std::vector<opt::TurboLeftover>& pendentes) {
    std::string out = std::string(kEsperaAviso) + ".";
    if (!pendentes.empty())
        out += fmt::format(" Para sair sem esperar, escolha \"Sair sem esperar\" no ícone: {} fica como está até o "
                           "\"Reverter tudo\".",
                           lista(pendentes, true));
    return out;
}

}  // namespace zt::app
