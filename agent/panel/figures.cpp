#include "agent/panel/figures.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace zt::panel {

PainelCache& painel_cache() {
    static PainelCache c;
    return c;
}

void painel_cache_guardar(const PanelFigures& f) {
    PainelCache& c = painel_cache();
    std::lock_guard l(c.m);
    c.quando = clk::mono();
    c.cpu = f.cpu;
    c.gpu = f.gpu;
    c.mem_usada_gib = f.mem_usada_gib;
    c.mem_total_gib = f.mem_total_gib;
}

bool painel_cache_velho() {
    PainelCache& c = painel_cache();
    std::lock_guard l(c.m);
    return !c.quando || clk::mono() - *c.quando > std::chrono::seconds(3);
}

void painel_cache_ler(PainelLeitura& out) {
    PainelCache& c = painel_cache();
    std::lock_guard l(c.m);
    out.cpu = c.cpu;
    out.gpu = c.gpu;
    out.mem_usada_gib = c.mem_usada_gib;
    out.mem_total_gib = c.mem_total_gib;
}

namespace {

nlohmann::json numero(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr); }
nlohmann::json talvez(const std::optional<double>& v) { return v ? numero(*v) : nlohmann::json(nullptr); }

}  // namespace

std::string painel_dados_json(const PainelLeitura& l) {
    nlohmann::json o = nlohmann::json::object();  // a sorted map: keys in byte order
    auto arredondado = [](const std::optional<float>& v) {
        return v ? numero(std::round(static_cast<double>(*v))) : nlohmann::json(nullptr);
    };
    o["cpu"] = arredondado(l.cpu);
    o["fps"] = talvez(l.fps);
    o["fpsDetalhe"] = l.fps_detalhe;
    o["fpsEstado"] = l.fps_estado;
    o["gpu"] = arredondado(l.gpu);
    o["inputMs"] = talvez(l.input_ms);
    o["jogo"] = l.jogo;
    o["memTotal"] = numero(std::round(static_cast<double>(l.mem_total_gib)));
    o["memUsada"] = numero(std::round(static_cast<double>(l.mem_usada_gib) * 10.0) / 10.0);
    o["modo"] = l.modo;
    o["perda"] = l.perda ? numero(std::round(*l.perda)) : nlohmann::json(nullptr);
    o["pingMs"] = l.ping_ms ? numero(std::round(*l.ping_ms)) : nlohmann::json(nullptr);
    o["turbo"] = l.turbo;
    return o.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace zt::panel
