#include "agent/restore/values.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "agent/restore/catalog.h"
#include "common/text.h"
#include "platform/registry.h"
#include "platform/services.h"

namespace zt::padrao {

namespace {

reg::Hive raiz(bool hkcu) { return hkcu ? reg::Hive::CurrentUser : reg::Hive::LocalMachine; }

// UTF-16 units of raw little-endian bytes (a trailing odd byte dropped), unpaired surrogates as U+FFFD.
std::string texto_de(std::u16string_view units) { return text::utf16_to_utf8(units); }

std::u16string unidades(const std::vector<uint8_t>& data) {
    std::u16string u(data.size() / 2, u'\0');
    for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    return u;
}

std::string tipo_inesperado(std::string_view nome, uint32_t tipo) {
    return fmt::format("{}: tipo {} inesperado, não mexo", nome, tipo);
}

reg::Value dados(const Valor& v) {
    if (const auto* d = std::get_if<Dword>(&v)) return reg::Value::dword(d->v);
    if (const auto* s = std::get_if<Sz>(&v)) return reg::Value::sz(s->v);
    return reg::Value::multi_sz(std::get<Multi>(v).v);
}

bool so_digitos(std::string_view s) {
    return !s.empty() && s.size() <= 10 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A saved value a catalogue write of that kind may be given back: the kinds the write takes, within
// the sizes the catalogue allows (what a value the default deletes held may come back as it was).
bool valor_aceito(const Valor& catalogo, const Valor& salvo) {
    const auto sz_ok = [](const Valor& v) {
        const auto* s = std::get_if<Sz>(&v);
        return s && s->v.size() <= kMaxSzBytes;
    };
    const auto multi_ok = [](const Valor& v) {
        const auto* m = std::get_if<Multi>(&v);
        if (!m || m->v.size() > kMaxMultiTextos) return false;
        for (const auto& t : m->v)
            if (t.size() > kMaxMultiTextoBytes || !entrada_de_paginacao(t)) return false;
        return true;
    };
    const bool ausente = std::holds_alternative<Ausente>(salvo);
    if (std::holds_alternative<Inicio>(catalogo)) {
        const auto* i = std::get_if<Inicio>(&salvo);
        return i && i->v >= 2 && i->v <= 4;
    }
    if (std::holds_alternative<Dword>(catalogo)) return ausente || std::holds_alternative<Dword>(salvo);
    if (std::holds_alternative<Sz>(catalogo)) return ausente || sz_ok(salvo);
    if (std::holds_alternative<Multi>(catalogo)) return ausente || multi_ok(salvo);
    return ausente || std::holds_alternative<Dword>(salvo) || std::holds_alternative<Sz>(salvo) ||
           std::holds_alternative<Multi>(salvo);
}

std::string_view nome_do_alvo(const Alvo& a) {
    if (const auto* r = std::get_if<AlvoReg>(&a)) return r->nome;
    return std::get<AlvoServico>(a).nome;
}

bool mesmo_alvo(const Alvo& a, const Alvo& b) { return a == b; }

}  // namespace

bool escrita_de_maquina(const Escrita& e) {
    if (const auto* r = std::get_if<AlvoReg>(&e.alvo)) return !r->hkcu;
    return true;
}

Result<Valor> ler_valor_registro(bool hkcu, std::string_view chave, std::string_view nome) {
    if (auto open = reg::open_key(raiz(hkcu), chave, false); !open) {
        if (open.error().code == win_error::file_not_found) return Valor{Ausente{}};
        return err(fmt::format("abrir {}: erro {}", chave, open.error().code));
    }
    auto v = reg::get_value(raiz(hkcu), chave, nome);
    if (!v) {
        if (v.error().code == win_error::file_not_found) return Valor{Ausente{}};
        return err(fmt::format("ler {}: erro {}", nome, v.error().code));
    }
    if (v->data.size() > kMaxValorBytes) return err(fmt::format("ler {}: erro 0", nome));
    std::u16string u = unidades(v->data);
    switch (v->type) {
        case reg::Type::Sz: {
            while (!u.empty() && u.back() == u'\0') u.pop_back();
            return Valor{Sz{texto_de(u)}};
        }
        case reg::Type::Dword:
            if (v->data.size() < 4) return err(tipo_inesperado(nome, 4));
            return Valor{Dword{static_cast<uint32_t>(v->data[0]) | (static_cast<uint32_t>(v->data[1]) << 8) |
                               (static_cast<uint32_t>(v->data[2]) << 16) | (static_cast<uint32_t>(v->data[3]) << 24)}};
        case reg::Type::MultiSz: {
            Multi m;
            size_t start = 0;
            for (size_t i = 0; i <= u.size(); ++i) {
                if (i < u.size() && u[i] != u'\0') continue;
                if (i > start) m.v.push_back(texto_de(std::u16string_view(u).substr(start, i - start)));
                start = i + 1;
            }
            return Valor{std::move(m)};
        }
        default: return err(tipo_inesperado(nome, static_cast<uint32_t>(v->type)));
    }
}

Result<Valor> ler_valor_atual(const Alvo& alvo) {
    if (const auto* r = std::get_if<AlvoReg>(&alvo)) return ler_valor_registro(r->hkcu, r->chave, r->nome);
    const std::string& nome = std::get<AlvoServico>(alvo).nome;
    const std::string chave = std::string(kServicosChave) + nome;
    auto start = ler_valor_registro(false, chave, "Start");
    if (!start) return err(start.error());
    const auto* tipo = std::get_if<Dword>(&*start);
    if (!tipo) return err(fmt::format("serviço {} não encontrado", nome));
    auto atrasado = ler_valor_registro(false, chave, "DelayedAutostart");
    if (!atrasado) return err(atrasado.error());
    const auto* a = std::get_if<Dword>(&*atrasado);
    return Valor{Inicio{tipo->v, a && a->v == 1}};
}

namespace {

// A write that failed: its text, and whether the service it concerns does not exist (any more).
struct Falha {
    std::string texto;
    bool servico_inexistente = false;
};

Result<void, Falha> escrever(const Escrita& e) {
    const auto falha = [](std::string texto) { return Falha{std::move(texto)}; };
    if (const auto* s = std::get_if<AlvoServico>(&e.alvo)) {
        const auto* inicio = std::get_if<Inicio>(&e.valor);
        if (!inicio) return err(falha("escrita inválida"));
        auto gerente = svc::connect();
        if (!gerente) return err(falha("sem acesso ao gerenciador de serviços"));
        auto servico = svc::open(*gerente, s->nome, svc::access::query_config | svc::access::change_config);
        if (!servico)
            return err(Falha{fmt::format("serviço {}: sem acesso (erro {})", s->nome, servico.error().code),
                             servico.error().code == svc::code::service_does_not_exist});
        if (auto r = svc::change_start_type(*servico, inicio->v); !r)
            return err(falha(fmt::format("serviço {}: erro {}", s->nome, r.error().code)));
        if (inicio->v == svc::start_type::automatic) (void)svc::set_delayed_auto_start(*servico, inicio->atrasado);
        return {};
    }
    const auto& r = std::get<AlvoReg>(e.alvo);
    if (std::holds_alternative<Inicio>(e.valor)) return err(falha("tipo inválido para registro"));
    if (std::holds_alternative<Ausente>(e.valor)) {
        if (auto open = reg::open_key(raiz(r.hkcu), r.chave, true); !open) {
            if (open.error().code == win_error::file_not_found) return {};
            return err(falha(fmt::format("abrir {}: erro {}", r.chave, open.error().code)));
        }
        auto gone = reg::delete_value(raiz(r.hkcu), r.chave, r.nome);
        if (!gone && gone.error().code != win_error::file_not_found)
            return err(falha(fmt::format("apagar {}: erro {}", r.nome, gone.error().code)));
        return {};
    }
    if (auto made = reg::create_key(raiz(r.hkcu), r.chave); !made)
        return err(falha(fmt::format("abrir {}: erro {}", r.chave, made.error().code)));
    if (auto set = reg::set_value(raiz(r.hkcu), r.chave, r.nome, dados(e.valor)); !set)
        return err(falha(fmt::format("gravar {}: erro {}", r.nome, set.error().code)));
    return {};
}

// The batch. A service that does not exist counts as done, said in the item's text: an undo has
// nothing left to put back, a restore nothing to restore on this Windows.
std::vector<Resultado> lote(const std::vector<ItemEscritas>& itens, bool maquina, bool desfazendo) {
    std::vector<Resultado> out;
    for (const auto& [id, escritas] : itens) {
        std::vector<std::string> textos;
        bool alguma = false, falhou = false;
        for (const auto& e : escritas) {
            if (escrita_de_maquina(e) != maquina) continue;
            alguma = true;
            auto r = escrever(e);
            if (r) continue;
            if (r.error().servico_inexistente) {
                const std::string& nome = std::get<AlvoServico>(e.alvo).nome;
                textos.push_back(desfazendo ? fmt::format("o serviço {} não existe mais", nome)
                                            : fmt::format("o serviço {} não existe neste Windows: nada a restaurar", nome));
                continue;
            }
            falhou = true;
            textos.push_back(std::move(r.error().texto));
        }
        if (!alguma) continue;
        Resultado r{id, !falhou, std::nullopt};
        if (!textos.empty()) {
            std::string joined;
            for (const auto& x : textos) joined += (joined.empty() ? "" : "; ") + x;
            r.erro = std::move(joined);
        }
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace

Status aplicar_escrita(const Escrita& e) {
    if (auto r = escrever(e); !r) return err(std::move(r.error().texto));
    return {};
}

std::vector<Resultado> aplicar_lote(const std::vector<ItemEscritas>& itens, bool maquina) {
    return lote(itens, maquina, false);
}

std::vector<Resultado> aplicar_itens(const std::vector<std::string>& ids, bool maquina) {
    std::vector<ItemEscritas> itens;
    for (const auto& id : ids) {
        auto escritas = escritas_padrao(id);
        if (!escritas.empty()) itens.emplace_back(id, std::move(escritas));
    }
    return aplicar_lote(itens, maquina);
}

bool entrada_de_paginacao(std::string_view entrada) {
    const std::string t = text::trim(entrada);
    if (t.empty()) return true;  // a blank entry: no page file, as it was
    // "X:\pagefile.sys" (X a drive letter, or "?" for the system drive), then nothing or two sizes.
    constexpr std::string_view kArquivo = ":\\pagefile.sys";
    if (t.size() < 1 + kArquivo.size()) return false;
    const char drive = t[0];
    if (!(drive == '?' || (drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z'))) return false;
    if (!text::iequals_ascii(std::string_view(t).substr(1, kArquivo.size()), kArquivo)) return false;
    const std::string_view resto = std::string_view(t).substr(1 + kArquivo.size());
    if (resto.empty()) return true;
    if (resto[0] != ' ' && resto[0] != '\t') return false;
    std::vector<std::string_view> numeros;
    size_t i = 0;
    while (i < resto.size()) {
        while (i < resto.size() && (resto[i] == ' ' || resto[i] == '\t')) ++i;
        const size_t ini = i;
        while (i < resto.size() && resto[i] != ' ' && resto[i] != '\t') ++i;
        if (i > ini) numeros.push_back(resto.substr(ini, i - ini));
    }
    return numeros.size() == 2 && so_digitos(numeros[0]) && so_digitos(numeros[1]);
}

std::optional<std::string> motivo_invalido(const ItemBackup& item) {
    const auto catalogo = escritas_padrao(item.id);
    if (catalogo.empty() && !item.antes.empty()) return std::string("item que o Zantor não conhece");
    for (const auto& salvo : item.antes) {
        const Escrita* par = nullptr;
        for (const auto& c : catalogo)
            if (mesmo_alvo(c.alvo, salvo.alvo)) {
                par = &c;
                break;
            }
        if (!par) return fmt::format("{} não é um lugar deste item", nome_do_alvo(salvo.alvo));
        const bool inicio_no_registro =
            std::holds_alternative<AlvoReg>(salvo.alvo) && std::holds_alternative<Inicio>(salvo.valor);
        if (inicio_no_registro || !valor_aceito(par->valor, salvo.valor))
            return fmt::format("o valor de agora de {} não poderia ser posto de volta", nome_do_alvo(salvo.alvo));
    }
    return std::nullopt;
}

bool item_valido(const ItemBackup& item) { return !motivo_invalido(item); }

std::vector<Resultado> restaurar_itens(const std::vector<ItemBackup>& itens, bool maquina) {
    std::vector<Resultado> out;
    std::vector<ItemEscritas> validos;
    for (const auto& item : itens) {
        if (item_valido(item)) {
            validos.emplace_back(item.id, item.antes);
            continue;
        }
        const bool nesta_parte = std::any_of(item.antes.begin(), item.antes.end(),
                                             [&](const Escrita& e) { return escrita_de_maquina(e) == maquina; });
        if (nesta_parte) out.push_back(Resultado{item.id, false, std::string(kBackupInvalido)});
    }
    auto escritos = lote(validos, maquina, true);
    out.insert(out.end(), escritos.begin(), escritos.end());
    return out;
}

}  // namespace zt::padrao
