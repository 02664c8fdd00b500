/*
 * Turns per-routine tick counts into a ranking of drivers by worst delay, a verdict with
 * Portuguese advice, and the JSON that carries the result. dpc_por_driver groups routines by
 * driver and labels each row through dpc_categoria; dpc_veredito then judges the first row, so it
 * relies on that function's sorting. A filled report goes out through dpc_documento_ok, comes back
 * through dpc_documento_ler and is laid out again by dpc_resposta. The category texts are also
 * lookup keys for the advice, so their exact wording matters. No function here keeps mutable state
 * between calls.
 */
#include "agent/quick_tools/dpc.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "common/json.h"
#include "common/unicode_lower.h"

namespace zt::quick_tools {

namespace {

using json::Document;
using json::Fields;
using json::Json;

struct Categoria {
    // Compared against a lower-cased name, so a pattern containing a capital letter would never
    // match.
    std::initializer_list<std::string_view> padroes;
    std::string_view texto;
};

// Row order decides when a name contains patterns from two rows: the earlier row wins. Patterns
// match anywhere in the name, so "dxgmms" covers "dxgmms2.sys", while one with an extension, such
// as "acpi.sys", does not match "acpipagr.sys".
const Categoria kCategorias[] = {
    {{"nvlddmkm", "amdkmdag", "atikmdag", "igdkmd", "igdkmdn", "igdkmdnd"}, "driver da placa de vídeo"},
    {{"dxgkrnl", "dxgmms"}, "DirectX (Windows, vídeo)"},
    {{"ndis", "tcpip", "netio", "rt640", "rt68", "rtux", "e1d", "e2f", "netwtw", "netwbw", "rtwlan", "athw", "qcamain",
      "mtkwl", "wdiwifi", "bcmwl"},
     "rede (cabo ou Wi-Fi)"},
    {{"hdaudbus", "portcls", "ks.sys", "rtkvhd", "nahimic", "usbaudio", "hdaudio", "intcaudio"}, "áudio"},
    {{"usbxhci", "usbport", "usbhub", "ucx01000", "hidusb", "mouhid", "kbdhid"}, "USB (mouse, teclado, headset, controle)"},
    {{"storport", "stornvme", "storahci", "iastor", "amdsata", "nvme"}, "disco"},
    {{"acpi.sys", "amdppm", "intelppm", "processr"}, "energia do processador / placa-mãe (ACPI)"},
    {{"wdf01000"}, "estrutura de drivers do Windows (o culpado real é um driver que usa ela, em geral USB ou rede)"},
    {{"ntoskrnl", "hal.dll"}, "núcleo do Windows"},
};
constexpr std::string_view kOutroDriver = "outro driver";
// This and kDirectX must stay byte for byte equal to the texts in kCategorias. If one drifts,
// dpc_conselho falls through to the general advice and dpc_veredito drops its note about video
// peaks.
constexpr std::string_view kVideo = "driver da placa de vídeo";
constexpr std::string_view kDirectX = "DirectX (Windows, vídeo)";

std::string tipo_errado(const Document& d, const Json& v, std::string_view esperado) {
    return fmt::format("invalid type: {}, expected {}{}", json::describe(v), esperado, d.where(v));
}

Result<const Json*> campo(const Fields& f, std::string_view key) { return f.required(key); }

// Looks the key up, then hands the found value to leitor along with the document, which the
// readers need for their error text. A failed lookup returns its error before leitor runs.
template <class T, class F>
Result<T> ler(const Fields& f, std::string_view key, F leitor) {
    auto v = campo(f, key);
    if (!v) return err(v.error());
    return leitor(f.doc(), **v);
}

Result<std::string> texto(const Document& d, const Json& v) { return json::read_string(d, v); }
Result<uint64_t> u64(const Document& d, const Json& v) { return json::read_u64(d, v); }
// Bounded to 32 bits but still returned as uint64_t, so it shares a signature with u64; the bound
// is what makes the callers' narrowing casts lossless.
Result<uint64_t> u32(const Document& d, const Json& v) { return json::read_u64(d, v, UINT32_MAX, "u32"); }
Result<double> f64(const Document& d, const Json& v) { return json::read_f64(d, v); }

// Stops at the first field that fails, so with several bad fields the reported error is the
// earliest in this reading order. The category is taken as stored, not worked out again from the
// file name.
Result<DriverDpc> ler_driver(const Document& d, const Json& j) {
    if (!j.is_object()) return err(tipo_errado(d, j, "struct DriverDpc"));
    const Fields f(d, j);
    DriverDpc r;
    auto arquivo = ler<std::string>(f, "arquivo", texto);
    if (!arquivo) return err(arquivo.error());
    r.arquivo = std::move(*arquivo);
    auto o = ler<std::string>(f, "o_que_e", texto);
    if (!o) return err(o.error());
    r.o_que_e = std::move(*o);
    auto dpcs = ler<uint64_t>(f, "dpcs", u64);
    if (!dpcs) return err(dpcs.error());
    r.dpcs = *dpcs;
    auto isrs = ler<uint64_t>(f, "isrs", u64);
    if (!isrs) return err(isrs.error());
    r.isrs = *isrs;
    auto max_us = ler<double>(f, "max_us", f64);
    if (!max_us) return err(max_us.error());
    r.max_us = *max_us;
    auto total_ms = ler<double>(f, "total_ms", f64);
    if (!total_ms) return err(total_ms.error());
    r.total_ms = *total_ms;
    return r;
}

// One bad driver row fails the whole report; no partial result is returned. Rows keep the file's
// order and nivel may be any string, so neither the sorting nor the three levels are checked here.
Result<Relatorio> ler_relatorio(const Document& d, const Json& j) {
    if (!j.is_object()) return err(tipo_errado(d, j, "struct Relatorio"));
    const Fields f(d, j);
    Relatorio r;
    auto segundos = ler<uint64_t>(f, "segundos", u32);
    if (!segundos) return err(segundos.error());
    r.segundos = static_cast<uint32_t>(*segundos);
    auto drivers = campo(f, "drivers");
    if (!drivers) return err(drivers.error());
    if (!(*drivers)->is_array()) return err(tipo_errado(d, **drivers, "a sequence"));
    for (const auto& e : **drivers) {
        auto row = ler_driver(d, e);
        if (!row) return err(row.error());
        r.drivers.push_back(std::move(*row));
    }
    auto eventos = ler<uint64_t>(f, "eventos", u64);
    if (!eventos) return err(eventos.error());
    r.eventos = *eventos;
    auto perdidos = ler<uint64_t>(f, "perdidos", u32);
    if (!perdidos) return err(perdidos.error());
    r.perdidos = static_cast<uint32_t>(*perdidos);
    auto nivel = ler<std::string>(f, "nivel", texto);
    if (!nivel) return err(nivel.error());
    r.nivel = std::move(*nivel);
    auto frase = ler<std::string>(f, "frase", texto);
    if (!frase) return err(frase.error());
    r.frase = std::move(*frase);
    return r;
}

// Keys are inserted in ascending byte order, which the report file promises. A new field has to go
// in at its sorted place, not at the end.
Json driver_ordenado(const DriverDpc& d) {
    Json j = Json::object();
    j["arquivo"] = d.arquivo;
    j["dpcs"] = d.dpcs;
    j["isrs"] = d.isrs;
    j["max_us"] = d.max_us;
    j["o_que_e"] = d.o_que_e;
    j["total_ms"] = d.total_ms;
    return j;
}

}  // namespace

// The returned view points at a string literal, so it stays valid after the lower-cased copy is
// gone.
std::string_view dpc_categoria(std::string_view arquivo) {
    const std::string nome = text::to_lower_unicode(arquivo);
    for (const auto& c : kCategorias)
        for (auto p : c.padroes)
            if (nome.find(p) != std::string::npos) return c.texto;
    return kOutroDriver;
}

// Compares whole category texts, not file names. Categories without a branch, such as "outro
// driver" or "núcleo do Windows", get the general advice at the end.
std::string_view dpc_conselho(std::string_view o_que_e) {
    if (o_que_e == kVideo || o_que_e == kDirectX)
        return "Atualize o driver de vídeo pelo site oficial (instalação limpa). Picos de 100 a 500 µs no vídeo são "
               "normais com o jogo aberto.";
    if (o_que_e == "rede (cabo ou Wi-Fi)")
        return "Atualize o driver da placa de rede pelo site do fabricante da placa-mãe ou do notebook. No Wi-Fi, teste "
               "no cabo.";
    if (o_que_e == "áudio")
        return "Atualize o driver de áudio e desligue efeitos/\"aprimoramentos\" de som que você não usa.";
    if (o_que_e == "USB (mouse, teclado, headset, controle)")
        return "Troque o periférico de porta (de preferência atrás do gabinete) e tire hubs USB do caminho; teste "
               "desconectando um por vez.";
    if (o_que_e == "disco") return "Atualize o driver do chipset/armazenamento pelo site da placa-mãe.";
    if (o_que_e == "energia do processador / placa-mãe (ACPI)")
        return "Atualize a BIOS e o driver do chipset pelo site da placa-mãe.";
    return "Atualize o driver do chipset e o do dispositivo pelo site do fabricante.";
}

std::vector<DriverDpc> dpc_por_driver(std::span<const std::pair<uint64_t, RotinaDpc>> rotinas,
                                      std::span<const DriverCarregado> drivers, uint64_t frequencia) {
    // A frequency of 0 is raised to 1 so that the divisions below stay finite.
    const double freq = static_cast<double>(std::max<uint64_t>(frequencia, 1));
    std::vector<DriverDpc> linhas;
    std::unordered_map<std::string, size_t> por_nome;
    for (const auto& [endereco, r] : rotinas) {
        // The driver with the greatest base not above the address.
        auto it = std::upper_bound(drivers.begin(), drivers.end(), endereco,
                                   [](uint64_t a, const DriverCarregado& d) { return a < d.base; });
        const std::string nome = it == drivers.begin() ? std::string(kDriverDesconhecido) : std::prev(it)->nome;
        // The map holds indexes rather than pointers because push_back may move the rows. The size
        // taken before the push is the new row's index. Loaded drivers with the same name share
        // one row.
        auto [pos, novo] = por_nome.try_emplace(nome, linhas.size());
        if (novo) {
            DriverDpc d;
            d.arquivo = nome;
            d.o_que_e = std::string(dpc_categoria(nome));
            linhas.push_back(std::move(d));
        }
        DriverDpc& d = linhas[pos->second];
        d.dpcs += r.dpcs;
        d.isrs += r.isrs;
        // Ticks become microseconds here and milliseconds below. At 10,000,000 ticks per second, a
        // max_ticks of 15,000 gives 1500 µs and a total_ticks of 50,000 gives 5 ms. The maximum is
        // kept across routines, while the total adds up.
        d.max_us = std::max(d.max_us, static_cast<double>(r.max_ticks) * 1'000'000.0 / freq);
        d.total_ms += static_cast<double>(r.total_ticks) * 1'000.0 / freq;
    }
    // Stable, so drivers with equal peaks stay in the order their first routine appeared.
    std::stable_sort(linhas.begin(), linhas.end(), [](const DriverDpc& a, const DriverDpc& b) { return a.max_us > b.max_us; });
    return linhas;
}

// Reads only the first row, so the list must already have the largest max_us in front. Both limits
// are inclusive: 1500 gives "atencao" and exactly 2000 gives "ruim". The higher limit has to be
// tested first, or "ruim" could never be reached.
VereditoDpc dpc_veredito(const std::vector<DriverDpc>& drivers) {
    if (drivers.empty()) return {"ok", "Nenhum atraso de driver medido."};
    const DriverDpc& pior = drivers.front();
    const std::string_view conselho = dpc_conselho(pior.o_que_e);
    const std::string us = fmt::format("{:.0f}", pior.max_us);
    if (pior.max_us >= 2000)
        return {"ruim", fmt::format("{} ({}) chegou a segurar o processador por {} µs de uma vez. Isso dá engasgo e áudio "
                                    "picotando. {}",
                                    pior.arquivo, pior.o_que_e, us, conselho)};
    if (pior.max_us >= 1000)
        return {"atencao", fmt::format("{} ({}) teve picos de {} µs. Pode dar micro engasgos. {}", pior.arquivo,
                                       pior.o_que_e, us, conselho)};
    // Reached only below 1000 µs, so the extra sentence covers video or DirectX peaks from 100 µs
    // up to that limit.
    const bool video = (pior.o_que_e == kVideo || pior.o_que_e == kDirectX) && pior.max_us >= 100;
    return {"ok", fmt::format("Drivers em dia: o pior atraso foi {} µs ({}), abaixo de 1000 µs.{}", us, pior.arquivo,
                              video ? " O pico maior foi do vídeo, o que é normal." : "")};
}

// Examples: "+7" gives 7, "3" gives 5, "90" gives 60, and "-1" or "++5" gives 20. Out-of-range
// numbers are clamped, while malformed ones fall back to the default.
uint32_t dpc_segundos(std::string_view arg) {
    constexpr uint32_t kPadrao = 20;
    if (!arg.empty() && arg.front() == '+') arg.remove_prefix(1);
    if (arg.empty()) return kPadrao;
    uint64_t v = 0;
    for (char c : arg) {
        if (c < '0' || c > '9') return kPadrao;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        // Checked after each digit, so v is at most UINT32_MAX before the next multiplication and
        // a long run of digits cannot wrap the 64-bit value.
        if (v > UINT32_MAX) return kPadrao;
    }
    return static_cast<uint32_t>(std::clamp<uint64_t>(v, 5, 60));
}

std::string dpc_documento_ok(const Relatorio& r) {
    Json drivers = Json::array();
    for (const auto& d : r.drivers) drivers.push_back(driver_ordenado(d));
    Json rel = Json::object();
    rel["drivers"] = std::move(drivers);
    rel["eventos"] = r.eventos;
    rel["frase"] = r.frase;
    rel["nivel"] = r.nivel;
    rel["perdidos"] = r.perdidos;
    rel["segundos"] = r.segundos;
    Json out = Json::object();
    out["ok"] = std::move(rel);
    return json::dump(out);
}

std::string dpc_documento_erro(std::string_view erro) {
    Json out = Json::object();
    out["erro"] = std::string(erro);
    return json::dump(out);
}

// A string under "erro" takes precedence over "ok" and becomes the error result. An "erro" of
// another type is ignored and reading goes on to "ok".
Result<Relatorio> dpc_documento_ler(std::string_view conteudo) {
    auto doc = json::parse_document(conteudo);
    if (!doc) return err(doc.error());
    const Json& root = doc->root;
    if (root.is_object())
        if (const Json* e = Fields(*doc, root).get("erro"); e && e->is_string()) return err(e->get<std::string>());
    // Stands in for a missing "ok" or a root that is not an object, so ler_relatorio reports both
    // as a type error instead of a null pointer being dereferenced.
    static const Json nulo = nullptr;
    const Json* ok = root.is_object() ? Fields(*doc, root).get("ok") : nullptr;
    return ler_relatorio(*doc, ok ? *ok : nulo);
}

// Inserts keys in the order of the struct fields, unlike driver_ordenado, and without the "ok"
// wrapper, so dpc_documento_ler cannot read this text back.
std::string dpc_resposta(const Relatorio& r) {
    Json drivers = Json::array();
    for (const auto& d : r.drivers) {
        Json j = Json::object();
        j["arquivo"] = d.arquivo;
        j["o_que_e"] = d.o_que_e;
        j["dpcs"] = d.dpcs;
        j["isrs"] = d.isrs;
        j["max_us"] = d.max_us;
        j["total_ms"] = d.total_ms;
        drivers.push_back(std::move(j));
    }
    Json out = Json::object();
    out["segundos"] = r.segundos;
    out["drivers"] = std::move(drivers);
    out["eventos"] = r.eventos;
    out["perdidos"] = r.perdidos;
    out["nivel"] = r.nivel;
    out["frase"] = r.frase;
    return json::dump(out);
}

// "x/rel.json" becomes "x/rel.parar". The match is case-sensitive, and a path without that ending
// just gets ".parar" appended. Both sides must start from the same report path to arrive at the
// same marker.
std::string dpc_marca_parar(std::string_view relatorio) {
    constexpr std::string_view kJson = ".json";
    // The size test comes first because the subtraction is unsigned and would wrap for a path
    // shorter than the suffix.
    if (relatorio.size() >= kJson.size() && relatorio.substr(relatorio.size() - kJson.size()) == kJson)
        relatorio.remove_suffix(kJson.size());
    return std::string(relatorio) + ".parar";
}

}  // namespace zt::quick_tools
