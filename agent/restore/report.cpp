/*
 * Turns a RelatorioPadrao into JSON text and back. The result file nests the report under "ok" or
 * carries a bare "erro" text, and resultado_ler undoes both, checking each field's type as it
 * goes. The first mismatch ends the reading, so a caller gets a complete report or one failure
 * text, never a half-filled report. The answer for the page is built separately, because it holds
 * the same fields in another key order.
 */
#include "agent/restore/report.h"

#include <fmt/format.h>

#include "common/json.h"

namespace zt::padrao {

namespace {

using json::Document;
using json::Fields;
using json::Json;

template <class T>
Json ou_nulo(const std::optional<T>& v) {
    // An empty optional becomes an explicit null, so the key is still written.
    return v ? Json(*v) : Json(nullptr);
}

Json relatorio_ordenado(const RelatorioPadrao& r) {
    Json itens = Json::array();
    for (const auto& i : r.itens) {
        Json item = Json::object();
        // Keys come out in the order they are inserted, so these assignments are themselves the
        // sort: "erro", "id", "ok" here, and "avisoPonto" through "reiniciar" below. A new key
        // must be inserted at its byte-order place.
        item["erro"] = ou_nulo(i.erro);
        item["id"] = i.id;
        item["ok"] = i.ok;
        itens.push_back(std::move(item));
    }
    Json out = Json::object();
    out["avisoPonto"] = ou_nulo(r.aviso_ponto);
    out["itens"] = std::move(itens);
    out["pontoRestauracao"] = ou_nulo(r.ponto_restauracao);
    out["reiniciar"] = r.reiniciar;
    return out;
}

std::string tipo_errado(const Document& d, const Json& v, std::string_view esperado) {
    return fmt::format("invalid type: {}, expected {}{}", json::describe(v), esperado, d.where(v));
}

Result<std::optional<std::string>> texto_opcional(const Fields& f, std::string_view key) {
    const Json* v = f.get(key);
    // A missing key and a null both read as no value, which matches the null that ou_nulo writes.
    if (!v || v->is_null()) return std::optional<std::string>();
    if (!v->is_string()) return err(tipo_errado(f.doc(), *v, "a string"));
    return std::optional<std::string>(v->get<std::string>());
}

Result<RelatorioPadrao> ler_relatorio(const Document& d, const Json& j) {
    if (!j.is_object()) return err(tipo_errado(d, j, "struct RelatorioPadrao"));
    const Fields f(d, j);
    RelatorioPadrao r;
    auto itens = f.required("itens");
    if (!itens) return err(itens.error());
    if (!(*itens)->is_array()) return err(tipo_errado(d, **itens, "a sequence"));
    for (const auto& e : **itens) {
        if (!e.is_object()) return err(tipo_errado(d, e, "struct Resultado"));
        const Fields fi(d, e);
        auto id = fi.required("id");
        if (!id) return err(id.error());
        auto id_text = json::read_string(d, **id);
        if (!id_text) return err(id_text.error());
        auto ok = fi.required("ok");
        if (!ok) return err(ok.error());
        auto ok_value = json::read_bool(d, **ok);
        if (!ok_value) return err(ok_value.error());
        auto erro = texto_opcional(fi, "erro");
        if (!erro) return err(erro.error());
        r.itens.push_back(Resultado{std::move(*id_text), *ok_value, std::move(*erro)});
    }
    auto reiniciar = f.required("reiniciar");
    if (!reiniciar) return err(reiniciar.error());
    auto rv = json::read_bool(d, **reiniciar);
    if (!rv) return err(rv.error());
    r.reiniciar = *rv;
    // Three outcomes are kept apart: true, false, and no value when the key is absent or null.
    if (const Json* p = f.get("pontoRestauracao"); p && !p->is_null()) {
        auto pv = json::read_bool(d, *p);
        if (!pv) return err(pv.error());
        r.ponto_restauracao = *pv;
    }
    auto aviso = texto_opcional(f, "avisoPonto");
    if (!aviso) return err(aviso.error());
    r.aviso_ponto = std::move(*aviso);
    return r;
}

}  // namespace

std::string resultado_ok_texto(const RelatorioPadrao& r) {
    Json out = Json::object();
    out["ok"] = relatorio_ordenado(r);
    return json::dump(out);
}

std::string resultado_erro_texto(std::string_view erro) {
    Json out = Json::object();
    out["erro"] = std::string(erro);
    return json::dump(out);
}

Result<RelatorioPadrao, ResultadoLido> resultado_ler(std::string_view text) {
    auto doc = json::parse_document(text);
    if (!doc) return err(ResultadoLido{false, doc.error()});
    const Json& root = doc->root;
    // A string "erro" wins even if "ok" is also present; an "erro" of another type is ignored and
    // "ok" decides.
    if (root.is_object())
        if (const Json* e = Fields(*doc, root).get("erro"); e && e->is_string())
            return err(ResultadoLido{true, e->get<std::string>()});
    // Stands in for a missing "ok" or a root that is not an object, so ler_relatorio rejects both
    // with its usual type error and erro_da_copia stays false.
    static const Json nulo = nullptr;
    const Json* ok = root.is_object() ? Fields(*doc, root).get("ok") : nullptr;
    auto r = ler_relatorio(*doc, ok ? *ok : nulo);
    if (!r) return err(ResultadoLido{false, r.error()});
    return std::move(*r);
}

std::string relatorio_resposta(const RelatorioPadrao& r) {
    Json itens = Json::array();
    for (const auto& i : r.itens) {
        // Insertion order shapes this output too, so relatorio_ordenado cannot be reused here: it
        // would put "erro" before "id".
        Json item = Json::object();
        item["id"] = i.id;
        item["ok"] = i.ok;
        item["erro"] = ou_nulo(i.erro);
        itens.push_back(std::move(item));
    }
    Json out = Json::object();
    out["itens"] = std::move(itens);
    out["pontoRestauracao"] = ou_nulo(r.ponto_restauracao);
    out["avisoPonto"] = ou_nulo(r.aviso_ponto);
    out["reiniciar"] = r.reiniciar;
    return json::dump(out);
}

}  // namespace zt::padrao
