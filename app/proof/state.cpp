#include "app/proof/state.h"

#include <mutex>

#include "host/app.h"

namespace zt::app {

namespace {

std::mutex& trava() {
    static std::mutex m;
    return m;
}

ProvaEstado& estado() {
    static ProvaEstado e;
    return e;
}

}  // namespace

ProvaEstado prova_estado_ler() {
    std::lock_guard l(trava());
    return estado();
}

ProvaEstado prova_estado_mudar(const std::function<void(ProvaEstado&)>& f) {
    std::lock_guard l(trava());
    f(estado());
    return estado();
}

std::string prova_estado_json(const ProvaEstado& e) {
    std::string out = "{\"fase\":";
    proof::escrever_texto(out, e.fase);
    out += ",\"jogo\":";
    proof::escrever_texto(out, e.jogo);
    out += ",\"rodada\":" + std::to_string(e.rodada);
    out += ",\"rodadas\":" + std::to_string(e.rodadas);
    out += e.turbo ? ",\"turbo\":true" : ",\"turbo\":false";
    out += ",\"restanteS\":" + std::to_string(e.restante_s);
    out += ",\"totalS\":" + std::to_string(e.total_s);
    out += ',';
    proof::resultado_json(out, e.resultado);
    out += ",\"erro\":";
    if (e.erro) proof::escrever_texto(out, *e.erro);
    else out += "null";
    out += e.base_padrao ? ",\"basePadrao\":true" : ",\"basePadrao\":false";
    out += e.pedindo_permissao ? ",\"pedindoPermissao\":true" : ",\"pedindoPermissao\":false";
    out += e.cancelada ? ",\"cancelada\":true}" : ",\"cancelada\":false}";
    return out;
}

void prova_evento(host::App& app, const ProvaEstado& e) { app.emit_raw(kEventoProva, prova_estado_json(e)); }

void prova_estado_publicar(host::App& app, const std::function<void(ProvaEstado&)>& f) {
    prova_evento(app, prova_estado_mudar(f));
}

}  // namespace zt::app
