#include "agent/base/elev_paths.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "agent/base/installation.h"
#include "common/text.h"
#include "common/winpath.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/processes.h"

namespace zt {

namespace {

bool drive_prefix(std::string_view prefix) {
    return prefix.size() == 2 && prefix[1] == ':' &&
           ((prefix[0] >= 'A' && prefix[0] <= 'Z') || (prefix[0] >= 'a' && prefix[0] <= 'z'));
}

// Owners of the folders above a profile on a fresh system.
bool dono_do_sistema(std::string_view sid) {
    return sid == "S-1-5-32-544" || sid == "S-1-5-18" ||
           sid == "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
}

std::string recusa_atalho(std::string_view atalho, std::string_view alvo, std::string_view porque,
                          std::string_view remedio = {}) {
    return fmt::format(
        "a pasta de dados do Zantor passa por {}, um atalho para {}, que {}; o Zantor não entrega essa pasta a uma "
        "cópia como administrador{}{}",
        atalho, alvo, porque, remedio.empty() ? "" : ": ", remedio);
}

// What the account does in its data folder's place: list and pass it, make files and folders in
// it, and delete what it holds: through the folder's right to delete what it holds, or through a
// right to delete that its files inherit (a "Modify" entry), read here on the folder itself.
constexpr uint32_t kCriar = fs::right::list | fs::right::add_file | fs::right::add_folder | fs::right::traverse;

OsResult<bool> cria_e_apaga(const std::string& pasta) {
    auto pelo_que_guarda = fs::access_allowed(pasta, kCriar | fs::right::delete_child);
    if (!pelo_que_guarda || *pelo_que_guarda) return pelo_que_guarda;
    return fs::access_allowed(pasta, kCriar | fs::right::remove);
}

// Why a link's target may not be handed to a copy, with what to do; none when it may. It belongs
// to the account (or to the profile's owner, who already holds the profile above it) or, made by
// an administrator's tool (an elevated copy, a robocopy that does not copy owners) or above the
// profile, to Administrators, SYSTEM or TrustedInstaller; whoever owns it, only they and the
// account may change it or what it will hold; and where the owner is the system's below the
// profile, the account itself makes and deletes its files there.
std::optional<std::string> recusa_do_alvo(std::string_view nominal, const std::string& destino, const fs::Security& s,
                                          std::string_view conta, const std::vector<std::string>& donos_do_perfil,
                                          bool acima_do_perfil) {
    const auto do_perfil = [&](const std::string& sid) {
        return std::find(donos_do_perfil.begin(), donos_do_perfil.end(), sid) != donos_do_perfil.end();
    };
    const bool da_conta = do_perfil(s.owner);
    if (!da_conta && !dono_do_sistema(s.owner))
        return recusa_atalho(nominal, destino, "pertence a outra conta",
                             fmt::format("torne a sua conta dona de {} (Propriedades > Segurança > Avançadas > "
                                         "Proprietário) e tente de novo",
                                         destino));
    // The profile's owner counts here as the account does.
    fs::Security como_conta = s;
    if (!conta.empty()) {
        if (da_conta) como_conta.owner = std::string(conta);
        for (auto& a : como_conta.dacl)
            if (do_perfil(a.sid)) a.sid = std::string(conta);
    }
    const auto aceita = [](QuemAltera q) { return q != QuemAltera::Outros; };
    if (!aceita(quem_altera_pasta_e_conteudo(como_conta, conta))) {
        // Through entries only what it will hold inherits, or on the folder itself.
        const bool so_o_conteudo = aceita(quem_altera(como_conta, LugarNaInstalacao::Pasta, conta));
        const std::string porque =
            so_o_conteudo ? "outras contas podem alterar o que ela guarda" : "outras contas podem alterar";
        const std::string tirar = so_o_conteudo ? "tire das outras contas a permissão de alterar o que ela guarda"
                                                : "tire das outras contas a permissão de alterá-la";
        return recusa_atalho(nominal, destino, porque,
                             da_conta || acima_do_perfil
                                 ? fmt::format("{} (Propriedades > Segurança > Avançadas)", tirar)
                                      : fmt::format("torne a sua conta dona de {} e {} (Propriedades > Segurança > "
                                                    "Avançadas)",
                                                    destino, tirar));
    }
    if (da_conta || acima_do_perfil) return std::nullopt;
    auto pode = cria_e_apaga(destino);
    if (!pode) return recusa_atalho(nominal, destino, "não pôde ser verificada");
    if (!*pode)
        return recusa_atalho(nominal, destino, "não deixa a sua conta criar e apagar arquivos nela",
                             fmt::format("dê à sua conta controle total de {} (Propriedades > Segurança)", destino));
    return std::nullopt;
}

}  // namespace

std::optional<std::string> data_folder_of(std::string_view path, std::string_view sub, std::string_view head,
                                          std::string_view tail) {
    if (!text::is_valid_utf8(path) || !winpath::is_absolute(path) || winpath::has_dot_components(path)) return std::nullopt;
    const std::string prefix = winpath::prefix(path);
    if (!drive_prefix(prefix)) return std::nullopt;
    const std::vector<std::string> parts = winpath::components(path);
    if (parts.size() < 3) return std::nullopt;
    // A name no file can have (a stream's colon, a reserved character, too long) would fail only
    // when the copy writes, after its changes.
    for (const auto& part : parts)
        if (!winpath::valid_component(part)) return std::nullopt;
    const std::string& name = parts[parts.size() - 1];
    const std::string& folder = parts[parts.size() - 2];
    const std::string& data = parts[parts.size() - 3];
    if (folder != sub || !(data == "Zantor" || data == "Pravik")) return std::nullopt;
    if (name.size() < head.size() + tail.size() || !name.starts_with(head) || !name.ends_with(tail)) return std::nullopt;
    std::string out = prefix + "\\";
    for (size_t i = 0; i + 2 < parts.size(); ++i) out = winpath::join(out, parts[i]);
    return out;
}

bool plain_folder_chain(std::string_view folder) {
    const std::string norm = winpath::normalize(folder);
    if (!drive_prefix(winpath::prefix(norm)) || winpath::has_dot_components(norm)) return false;
    const auto parts = winpath::components(norm);
    if (parts.empty()) return false;
    std::string cur = winpath::prefix(norm) + "\\";
    for (const auto& c : parts) {
        cur = winpath::join(cur, c);
        auto m = fs::metadata(cur);
        if (!m || m->is_reparse_point || !m->is_dir) return false;
    }
    auto real = fs::canonicalize(norm);
    return real && winpath::equals(winpath::without_verbatim(*real), norm);
}

Result<std::string, std::string> pasta_real_para_copia(std::string_view folder) {
    const std::string norm = winpath::normalize(folder);
    if (!drive_prefix(winpath::prefix(norm)) || winpath::has_dot_components(norm)) return std::string(norm);
    const auto parts = winpath::components(norm);
    const std::string perfil = winpath::normalize(env::get("USERPROFILE").value_or(""));
    // The owners the profile's own folders have; read only once a link is met.
    std::optional<std::vector<std::string>> donos;
    const auto donos_do_perfil = [&]() -> const std::vector<std::string>& {
        if (!donos) {
            donos.emplace();
            if (auto sid = proc::current_user_sid()) donos->push_back(*sid);
            if (auto real = fs::canonicalize(perfil); !perfil.empty() && real)
                if (auto s = fs::security(winpath::without_verbatim(*real)); s && !s->owner.empty()) donos->push_back(s->owner);
        }
        return *donos;
    };
    std::string nominal = winpath::prefix(norm) + "\\";
    std::string real = nominal;
    for (size_t i = 0; i < parts.size(); ++i) {
        nominal = winpath::join(nominal, parts[i]);
        const std::string aqui = winpath::join(real, parts[i]);
        auto m = fs::metadata(aqui);
        if (!m) {
            // Not there yet: the rest is named as it will be made.
            real = aqui;
            for (size_t j = i + 1; j < parts.size(); ++j) real = winpath::join(real, parts[j]);
            return real;
        }
        if (!m->is_reparse_point) {
            real = aqui;
            continue;
        }
        auto alvo = fs::canonicalize(aqui);
        const std::string destino = alvo ? winpath::without_verbatim(*alvo) : std::string();
        if (!alvo || !drive_prefix(winpath::prefix(destino)))
            return err(fmt::format("a pasta de dados do Zantor passa por {}, um atalho que não leva a uma pasta deste "
                                   "computador; o Zantor não entrega essa pasta a uma cópia como administrador",
                                   nominal));
        if (!plain_folder_chain(destino)) return err(recusa_atalho(nominal, destino, "não é uma pasta comum"));
        auto seguranca = fs::security(destino);
        if (!seguranca) return err(recusa_atalho(nominal, destino, "não pôde ser verificada"));
        const bool acima_do_perfil =
            !perfil.empty() && winpath::starts_with(perfil, nominal) && !winpath::equals(perfil, nominal);
        const std::string conta = proc::current_user_sid().value_or(std::string());
        if (auto recusa = recusa_do_alvo(nominal, destino, *seguranca, conta, donos_do_perfil(), acima_do_perfil))
            return err(std::move(*recusa));
        real = destino;
    }
    return real;
}

}  // namespace zt
