#include "agent/base/installation.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "common/build_info.h"
#include "common/text.h"
#include "common/winpath.h"
#include "platform/known_folders.h"
#include "platform/processes.h"

namespace zt {

namespace {

constexpr std::string_view kAdministradores = "S-1-5-32-544";
constexpr std::string_view kSistema = "S-1-5-18";
constexpr std::string_view kTrustedInstaller = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
constexpr std::string_view kDireitosDoDono = "S-1-3-4";  // OWNER RIGHTS: the owner, already one of the above
constexpr std::string_view kCriadorDono = "S-1-3-0";     // CREATOR OWNER: whoever makes the object

// Access bits (the folder's names in brackets).
constexpr uint32_t kGravar = 0x2;         // FILE_WRITE_DATA (FILE_ADD_FILE)
constexpr uint32_t kAcrescentar = 0x4;    // FILE_APPEND_DATA (FILE_ADD_SUBDIRECTORY)
constexpr uint32_t kApagarFilho = 0x40;   // FILE_DELETE_CHILD
constexpr uint32_t kApagar = 0x10000;     // DELETE
constexpr uint32_t kMudarLista = 0x40000; // WRITE_DAC
constexpr uint32_t kMudarDono = 0x80000;  // WRITE_OWNER
constexpr uint32_t kGenericoTudo = 0x10000000;
constexpr uint32_t kGenericoGravar = 0x40000000;

// Entry types that grant: allowed, allowed object, allowed callback, allowed callback object.
bool concede(uint8_t tipo) { return tipo == 0 || tipo == 5 || tipo == 9 || tipo == 11; }

bool confiavel(std::string_view sid) { return sid == kAdministradores || sid == kSistema || sid == kTrustedInstaller; }

uint32_t perigosos(LugarNaInstalacao lugar) {
    const uint32_t sempre = kMudarLista | kMudarDono | kGenericoTudo;
    switch (lugar) {
    case LugarNaInstalacao::Raiz:
        return sempre | kApagarFilho;
    case LugarNaInstalacao::Acima:
        return sempre | kApagarFilho | kApagar;
    case LugarNaInstalacao::Pasta:
        return sempre | kApagarFilho | kApagar | kGravar | kAcrescentar | kGenericoGravar;
    case LugarNaInstalacao::Executavel:
        return sempre | kApagar | kGravar | kAcrescentar | kGenericoGravar;
    }
    return ~0u;
}

// Why a path is not one elevated copies may start from.
struct Falha {
    enum class Tipo : uint8_t { Caminho, Rede, Atalho, Alteravel, Ilegivel };
    Tipo tipo = Tipo::Caminho;
    LugarNaInstalacao lugar = LugarNaInstalacao::Pasta;
    std::string objeto;   // the object that failed (Rede: the folder; Caminho: the path as given)
    QuemAltera quem = QuemAltera::SoAdministradores;  // Alteravel
    OsError erro;         // Ilegivel
};

// Walks the objects from the drive's root down to `partes` (all of them), each judged by the
// place lugar_de(i) gives the i-th (0: the root); the first that fails, if any.
template <class LugarDe>
std::optional<Falha> percorrer(const std::string& prefixo, const std::vector<std::string>& partes, LugarDe lugar_de,
                               std::string_view conta) {
    std::string caminho = prefixo + "\\";
    for (size_t i = 0; i <= partes.size(); ++i) {
        if (i > 0) caminho = winpath::join(caminho, partes[i - 1]);
        const LugarNaInstalacao lugar = lugar_de(i);
        auto m = fs::metadata(caminho);
        if (!m) return Falha{Falha::Tipo::Ilegivel, lugar, caminho, QuemAltera::SoAdministradores, m.error()};
        if (m->is_reparse_point) return Falha{Falha::Tipo::Atalho, lugar, caminho};
        auto s = fs::security(caminho);
        if (!s) return Falha{Falha::Tipo::Ilegivel, lugar, caminho, QuemAltera::SoAdministradores, s.error()};
        if (const QuemAltera q = quem_altera(*s, lugar, conta); q != QuemAltera::SoAdministradores)
            return Falha{Falha::Tipo::Alteravel, lugar, caminho, q};
    }
    return std::nullopt;
}

// An absolute drive path the walk can take: its prefix ("C:") and components. A verbatim path's
// names are taken only when Windows would read every one of them as it stands (no trailing dot or
// space, no device name), so that its plain form names the same objects.
struct CaminhoDeDisco {
    std::string prefixo;
    std::vector<std::string> partes;
};

std::optional<CaminhoDeDisco> caminho_de_disco(std::string_view original, const std::string& plano) {
    const std::string prefixo = winpath::prefix(plano);
    if (!winpath::is_absolute(plano) || winpath::has_dot_components(plano) || prefixo.size() != 2 || prefixo[1] != ':')
        return std::nullopt;
    std::vector<std::string> partes = winpath::components(plano);
    if (partes.empty()) return std::nullopt;
    if (original.size() != plano.size() && !std::all_of(partes.begin(), partes.end(), winpath::valid_component))
        return std::nullopt;
    return CaminhoDeDisco{prefixo, std::move(partes)};
}

// The check itself; no value when the executable may start elevated copies.
std::optional<Falha> verificar(std::string_view exe, std::string_view conta) {
    const std::string plano = winpath::without_verbatim(exe);
    if (winpath::is_unc(plano)) return Falha{Falha::Tipo::Rede, LugarNaInstalacao::Pasta, pasta_do_programa(exe)};
    auto caminho = caminho_de_disco(exe, plano);
    if (!caminho) return Falha{Falha::Tipo::Caminho, LugarNaInstalacao::Executavel, std::string(exe)};
    if (fs::network_drive(plano)) return Falha{Falha::Tipo::Rede, LugarNaInstalacao::Pasta, pasta_do_programa(exe)};
    const size_t n = caminho->partes.size();
    // The executable's own folder may be the drive's root: its rules include the root's.
    return percorrer(caminho->prefixo, caminho->partes,
                     [n](size_t i) {
                         return i == n       ? LugarNaInstalacao::Executavel
                                : i + 1 == n ? LugarNaInstalacao::Pasta
                                : i == 0     ? LugarNaInstalacao::Raiz
                                             : LugarNaInstalacao::Acima;
                     },
                     conta);
}

// Where the installer puts the program: "Zantor" in the 64-bit Program Files, and whether that
// folder's way (the drive's root down to Program Files) would pass the check.
struct Destino {
    std::string pasta;
    std::optional<Falha> falha;
};

Destino destino_do_instalador(std::string_view conta) {
    const std::string programas = folders::program_files().value_or("C:\\Program Files");
    Destino d{winpath::join(programas, "Zantor"), std::nullopt};
    auto caminho = caminho_de_disco(programas, programas);
    if (!caminho) {
        d.falha = Falha{Falha::Tipo::Caminho, LugarNaInstalacao::Acima, programas};
    } else if (fs::network_drive(programas)) {
        d.falha = Falha{Falha::Tipo::Rede, LugarNaInstalacao::Acima, programas};
    } else {
        d.falha = percorrer(caminho->prefixo, caminho->partes,
                            [](size_t i) { return i == 0 ? LugarNaInstalacao::Raiz : LugarNaInstalacao::Acima; }, conta);
    }
    return d;
}

// "(erro 5: Acesso negado)".
std::string erro_curto(const OsError& e) {
    std::string msg = text::trim(e.message);
    while (!msg.empty() && msg.back() == '.') msg.pop_back();
    return msg.empty() ? fmt::format("(erro {})", e.code) : fmt::format("(erro {}: {})", e.code, msg);
}

// " para D:\Program Files": where a link leads, when that can be read and is another place.
std::string para_onde(const std::string& atalho) {
    auto alvo = fs::canonicalize(atalho);
    if (!alvo) return {};
    const std::string destino = winpath::without_verbatim(*alvo);
    return winpath::equals(destino, atalho) ? std::string() : " para " + destino;
}

std::string_view uma_pasta_que(QuemAltera q) {
    switch (q) {
    case QuemAltera::SuaContaEhDona: return "uma pasta que pertence à sua conta";
    case QuemAltera::SuaConta: return "uma pasta que a sua conta pode alterar";
    default: return "uma pasta que outras contas podem alterar";
    }
}

std::string_view o_arquivo(QuemAltera q) {
    switch (q) {
    case QuemAltera::SuaContaEhDona: return "pertence à sua conta";
    case QuemAltera::SuaConta: return "pode ser alterado pela sua conta";
    default: return "pode ser alterado por outras contas";
    }
}

// What is wrong with the folder where the installer would put the program, after "e".
std::string defeito_do_destino(const Falha& f) {
    switch (f.tipo) {
    case Falha::Tipo::Atalho: return fmt::format("a pasta {} é um atalho", f.objeto);
    case Falha::Tipo::Alteravel:
        return f.quem == QuemAltera::SuaContaEhDona ? fmt::format("a pasta {} pertence à sua conta", f.objeto)
               : f.quem == QuemAltera::SuaConta     ? fmt::format("a pasta {} pode ser alterada pela sua conta", f.objeto)
                                                    : fmt::format("a pasta {} pode ser alterada por outras contas", f.objeto);
    case Falha::Tipo::Ilegivel:
        return fmt::format("não consegui verificar quem pode alterar a pasta {} {}", f.objeto, erro_curto(f.erro));
    case Falha::Tipo::Rede: return fmt::format("a pasta {} fica na rede", f.objeto);
    case Falha::Tipo::Caminho: break;
    }
    return fmt::format("{} não é um caminho que o Zantor consegue verificar", f.objeto);
}

// The sentence: where the executable lies, what is wrong there, why it matters, what to do.
std::string frase(std::string_view exe, const Falha& f, std::string_view conta) {
    const std::string plano = winpath::without_verbatim(exe);
    const std::string pasta = pasta_do_programa(exe);
    const std::string nome = winpath::file_name(plano).value_or(std::string(plano));
    const bool na_pasta = f.lugar == LugarNaInstalacao::Pasta;
    const bool no_arquivo = f.lugar == LugarNaInstalacao::Executavel;

    std::string onde = fmt::format("O Zantor está em {}", pasta);
    std::string problema;
    std::string_view porque =
        "e as funções de administrador só rodam de uma pasta que só administradores podem alterar";
    switch (f.tipo) {
    case Falha::Tipo::Caminho:
        onde = fmt::format("O Zantor foi aberto de {}", f.objeto);
        problema = ", um caminho que o Zantor não consegue verificar";
        porque = "e as funções de administrador só rodam de uma pasta que o Zantor consegue verificar";
        break;
    case Falha::Tipo::Rede:
        problema = ", uma pasta de rede";
        porque = "e as funções de administrador só rodam de um disco deste computador";
        break;
    case Falha::Tipo::Atalho:
        problema = na_pasta     ? fmt::format(", que é um atalho{}", para_onde(f.objeto))
                   : no_arquivo ? fmt::format(", mas o {} dessa pasta é um atalho{}", nome, para_onde(f.objeto))
                                : fmt::format(", dentro de {}, que é um atalho{}", f.objeto, para_onde(f.objeto));
        porque = "e as funções de administrador não seguem atalhos";
        break;
    case Falha::Tipo::Alteravel:
        if (no_arquivo) {
            problema = fmt::format(", mas o arquivo {} {}", nome, o_arquivo(f.quem));
            porque = "e as funções de administrador só rodam de um arquivo que só administradores podem alterar";
        } else {
            // A folder above that fails says so of the executable's folder too when that folder
            // fails alike (a profile's Downloads): the user knows the folder they opened it from.
            bool igual = na_pasta;
            if (!igual) {
                auto m = fs::metadata(pasta);
                auto s = fs::security(pasta);
                igual = m && !m->is_reparse_point && s && quem_altera(*s, LugarNaInstalacao::Pasta, conta) == f.quem;
            }
            problema = igual ? fmt::format(", {}", uma_pasta_que(f.quem))
                             : fmt::format(", dentro de {}, {}", f.objeto, uma_pasta_que(f.quem));
        }
        break;
    case Falha::Tipo::Ilegivel: {
        const std::string qual = na_pasta     ? std::string("essa pasta")
                                 : no_arquivo ? fmt::format("o arquivo {}", nome)
                                              : fmt::format("a pasta {}", f.objeto);
        problema = fmt::format(", mas não consegui verificar quem pode alterar {} {}", qual, erro_curto(f.erro));
        porque = "e as funções de administrador só rodam de uma pasta que o Zantor consegue verificar";
        break;
    }
    }

    // What to do: where a link leads to a place that passes, open it from there; else install it,
    // unless the installer's own folder would not pass either.
    std::string remedio;
    if (f.tipo == Falha::Tipo::Atalho) {
        if (auto real = fs::canonicalize(plano)) {
            const std::string r = winpath::without_verbatim(*real);
            if (!winpath::equals(r, plano) && !verificar(r, conta))
                remedio = fmt::format("abra o Zantor pelo caminho real, {}", r);
        }
    }
    if (remedio.empty()) {
        const Destino d = destino_do_instalador(conta);
        if (d.falha)
            remedio = fmt::format("o instalador não resolve, porque ele põe o Zantor em {}, e {}", d.pasta,
                                  defeito_do_destino(*d.falha));
        else if (f.tipo == Falha::Tipo::Ilegivel && winpath::equals(pasta, d.pasta))
            remedio = fmt::format("instale o Zantor de novo com o instalador {}", instalador_do_zantor());
        else if (f.tipo != Falha::Tipo::Caminho && winpath::equals(pasta, d.pasta))
            // Installing over a folder the account owns would leave it the account's.
            remedio = fmt::format("feche o Zantor, apague essa pasta e instale o Zantor com o instalador {}, que a cria "
                                  "de novo",
                                  instalador_do_zantor());
        else
            remedio = fmt::format("instale o Zantor com o instalador {}, que o coloca em {}", instalador_do_zantor(),
                                  d.pasta);
    }
    return fmt::format("{}{}, {}: {}.", onde, problema, porque, remedio);
}

// The sentence for the frame-capture program: where it lies, what is wrong there, why it matters,
// what to do. The installer writes it beside Zantor.exe; one elsewhere ("resources") goes with its
// folder.
std::string frase_medidor(std::string_view programa, const Falha& f) {
    const std::string plano = winpath::without_verbatim(programa);
    const std::string pasta = pasta_do_programa(programa);
    const std::string nome = winpath::file_name(plano).value_or(std::string(plano));
    const bool na_pasta = f.lugar == LugarNaInstalacao::Pasta;
    const bool no_arquivo = f.lugar == LugarNaInstalacao::Executavel;

    std::string onde = fmt::format("O {}, o programa que mede os quadros, está em {}", nome, pasta);
    std::string problema;
    std::string_view porque = "e o Zantor só o roda como administrador de uma pasta que só administradores podem alterar";
    switch (f.tipo) {
    case Falha::Tipo::Caminho:
        onde = fmt::format("O programa que mede os quadros está em {}", f.objeto);
        problema = ", um caminho que o Zantor não consegue verificar";
        porque = "e o Zantor só o roda como administrador de uma pasta que o Zantor consegue verificar";
        break;
    case Falha::Tipo::Rede:
        problema = ", uma pasta de rede";
        porque = "e o Zantor só o roda como administrador de um disco deste computador";
        break;
    case Falha::Tipo::Atalho:
        problema = na_pasta     ? fmt::format(", que é um atalho{}", para_onde(f.objeto))
                   : no_arquivo ? fmt::format(", mas o {} dessa pasta é um atalho{}", nome, para_onde(f.objeto))
                                : fmt::format(", dentro de {}, que é um atalho{}", f.objeto, para_onde(f.objeto));
        porque = "e o Zantor não o roda como administrador por um atalho";
        break;
    case Falha::Tipo::Alteravel:
        if (no_arquivo) {
            problema = fmt::format(", mas o arquivo {} {}", nome, o_arquivo(f.quem));
            porque = "e o Zantor só o roda como administrador de um arquivo que só administradores podem alterar";
        } else {
            problema = na_pasta ? fmt::format(", {}", uma_pasta_que(f.quem))
                                : fmt::format(", dentro de {}, {}", f.objeto, uma_pasta_que(f.quem));
        }
        break;
    case Falha::Tipo::Ilegivel: {
        const std::string qual = na_pasta     ? std::string("essa pasta")
                                 : no_arquivo ? fmt::format("o arquivo {}", nome)
                                              : fmt::format("a pasta {}", f.objeto);
        problema = fmt::format(", mas não consegui verificar quem pode alterar {} {}", qual, erro_curto(f.erro));
        porque = "e o Zantor só o roda como administrador de uma pasta que o Zantor consegue verificar";
        break;
    }
    }

    const std::string exe = proc::current_exe_path();
    const bool ao_lado = !exe.empty() && winpath::equals(pasta, pasta_do_programa(exe));
    const std::string remedio =
        ao_lado ? fmt::format("instale o Zantor de novo com o instalador {}", instalador_do_zantor())
                : fmt::format("apague a pasta {} e instale o Zantor de novo com o instalador {}, que o põe ao lado "
                              "do Zantor.exe",
                              pasta, instalador_do_zantor());
    return fmt::format("{}{}, {}: {}.", onde, problema, porque, remedio);
}

}  // namespace

QuemAltera quem_altera(const fs::Security& s, LugarNaInstalacao lugar, std::string_view conta) {
    if (!s.has_dacl) return QuemAltera::Outros;  // no list: everyone may do everything
    QuemAltera quem = QuemAltera::SoAdministradores;
    const auto nota = [&](QuemAltera q) { quem = std::max(quem, q); };
    if (!confiavel(s.owner)) nota(!conta.empty() && s.owner == conta ? QuemAltera::SuaContaEhDona : QuemAltera::Outros);
    const uint32_t proibidos = perigosos(lugar);
    for (const fs::Ace& a : s.dacl) {
        if (!concede(a.type) || (a.flags & fs::ace_flag::inherit_only)) continue;
        if (confiavel(a.sid) || a.sid == kDireitosDoDono) continue;
        if (a.mask & proibidos) nota(!conta.empty() && a.sid == conta ? QuemAltera::SuaConta : QuemAltera::Outros);
    }
    return quem;
}

QuemAltera quem_altera_pasta_e_conteudo(const fs::Security& s, std::string_view conta) {
    QuemAltera quem = quem_altera(s, LugarNaInstalacao::Pasta, conta);
    if (!s.has_dacl) return quem;
    for (const fs::Ace& a : s.dacl) {
        if (!concede(a.type) || !(a.flags & fs::ace_flag::inherit_only)) continue;
        if (confiavel(a.sid) || a.sid == kDireitosDoDono || a.sid == kCriadorDono) continue;
        uint32_t proibidos = 0;
        if (a.flags & fs::ace_flag::object_inherit) proibidos |= perigosos(LugarNaInstalacao::Executavel);
        if (a.flags & fs::ace_flag::container_inherit) proibidos |= perigosos(LugarNaInstalacao::Pasta);
        if (a.mask & proibidos)
            quem = std::max(quem, !conta.empty() && a.sid == conta ? QuemAltera::SuaConta : QuemAltera::Outros);
    }
    return quem;
}

bool so_administradores_alteram(const fs::Security& s, LugarNaInstalacao lugar) {
    return quem_altera(s, lugar, {}) == QuemAltera::SoAdministradores;
}

Result<void, std::string> instalacao_protegida(std::string_view exe) {
    const std::string conta = proc::current_user_sid().value_or(std::string());
    auto falha = verificar(exe, conta);
    if (!falha) return {};
    return err(frase(exe, *falha, conta));
}

Result<void, std::string> medidor_protegido(std::string_view programa) {
    const std::string conta = proc::current_user_sid().value_or(std::string());
    auto falha = verificar(programa, conta);
    if (!falha) return {};
    return err(frase_medidor(programa, *falha));
}

std::string pasta_do_programa(std::string_view exe) {
    const std::string plano = winpath::without_verbatim(exe);
    auto pasta = winpath::parent(plano);
    return pasta && !pasta->empty() ? *pasta : plano;
}

std::string instalador_do_zantor() { return fmt::format("Zantor-{}.exe", build::version()); }

}  // namespace zt
