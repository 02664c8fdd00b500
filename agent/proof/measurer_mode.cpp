#include "agent/proof/measurer_mode.h"

#include <charconv>
#include <optional>

#include "agent/base/elev_paths.h"
#include "agent/proof/capture_program.h"
#include "agent/proof/games.h"
#include "agent/proof/measurer.h"
#include "common/text.h"
#include "common/unicode_lower.h"
#include "common/winpath.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/processes.h"
#include "platform/shell.h"

namespace zt::proof {

namespace {

constexpr std::string_view kSeparador = "--";

bool iguais(std::string_view a, std::string_view b) { return a.size() == b.size() && text::iequals_ascii(a, b); }

// The output's folder ("elev" or "aovivo", checked by saida_nomes_validos) lies in a data folder
// (the one of the account that started the copy, whichever account approved the prompt), with no
// link or junction on the way.
bool saida_na_pasta_de_dados(std::string_view saida) {
    if (!winpath::is_absolute(saida) || winpath::has_dot_components(saida)) return false;
    const auto pasta = winpath::parent(saida);
    return pasta && plain_folder_chain(*pasta);
}

// Whether the account is the owner of the data folder the capture lies in ("<data>\<elev or
// aovivo>\<capture>").
bool conta_dona_da_pasta(std::string_view conta, std::string_view saida) {
    const auto pasta = winpath::parent(saida);
    const auto dados = pasta ? winpath::parent(*pasta) : std::nullopt;
    if (!dados) return false;
    auto seguranca = fs::security(*dados);
    auto sid = proc::account_sid(conta);
    return seguranca && sid && !sid->empty() && seguranca->owner == *sid;
}

std::optional<uint32_t> pid_de(std::string_view s) {
    uint32_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    return v;
}

}  // namespace

bool conta_medidor_valida(std::string_view conta) {
    if (conta.empty() || conta.size() > 120) return false;
    if (!text::is_valid_utf8(conta)) return false;
    size_t barras = 0;
    for (char32_t c : text::decode_utf8(conta)) {
        if (c == U'\\') {
            ++barras;
            continue;
        }
        if (c == U' ' || c == U'.' || c == U'_' || c == U'-' || c == U'@') continue;
        if (!text::is_alphanumeric(c)) return false;
    }
    return barras == 1;
}

std::string ps_aspas(std::string_view s) {
    std::string out;
    for (char c : s) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out;
}

std::string comando_grupo(std::string_view conta) {
    return "Add-LocalGroupMember -SID '" + std::string(kSidPerformanceLogUsers) + "' -Member '" + ps_aspas(conta) +
           "' -ErrorAction SilentlyContinue";
}

bool saida_nomes_validos(std::string_view caminho) {
    const auto ext = winpath::extension(caminho);
    if (!ext || !iguais(*ext, "csv")) return false;
    if (!text::is_valid_utf8(caminho)) return false;
    const auto comps = winpath::components(caminho);
    if (comps.size() < 3) return false;
    const std::string& pasta = comps[comps.size() - 2];
    const std::string& acima = comps[comps.size() - 3];
    return (iguais(pasta, "elev") || iguais(pasta, "aovivo")) && (iguais(acima, "Zantor") || iguais(acima, "Pravik"));
}

bool opcoes_permitidas(const std::vector<std::string>& opcoes, std::string_view saida) {
    if (opcoes.size() < 2 || opcoes[0] != "--process_id") return false;
    const auto pid = pid_de(opcoes[1]);
    if (!pid) return false;
    return opcoes == argumentos_prova(*pid, saida) || opcoes == argumentos_aovivo(*pid, saida);
}

int32_t medidor_main(const std::vector<std::string>& args) {
    // The account and the separator.
    if (args.empty() || !conta_medidor_valida(args[0])) return kMedidorConta;
    size_t i = 1;
    bool incluir_no_grupo = false;
    if (i < args.size() && args[i] == kIncluirNoGrupo) {
        incluir_no_grupo = true;
        ++i;
    }
    if (i >= args.size() || args[i] != kSeparador) return kMedidorConta;
    const std::vector<std::string> opcoes(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
    if (opcoes.empty()) return kMedidorOpcoes;

    // The output path: the first "--output_file" pair.
    std::optional<std::string> saida;
    for (size_t k = 0; k < opcoes.size(); ++k) {
        if (opcoes[k] != "--output_file") continue;
        if (k + 1 < opcoes.size()) saida = opcoes[k + 1];
        break;
    }
    if (!saida || !saida_nomes_validos(*saida)) return kMedidorOpcoes;
    if (!opcoes_permitidas(opcoes, *saida) || !saida_na_pasta_de_dados(*saida)) return kMedidorOpcoes;

    // The frame-capture program: this program's own, where only administrators can change it (nor
    // add a library beside it), with its maker's signature. From the look on, the file is held
    // open with read sharing alone until the program has started: nobody can write, replace,
    // rename or delete it in between, so the file started is the file verified.
    const auto programa = presentmon_caminho();
    if (!programa) return kMedidorSemPrograma;
    auto retido = reter_programa_para_admin(*programa);
    if (!retido) return kMedidorSemPrograma;

    // The program that started this copy may have given the capture up already (while its
    // prompt was open, or since): then nothing is started.
    // The marker has done its work once this copy stops on it: no other copy takes this output.
    const std::string marca = marca_parar_medidor(*saida);
    auto parado = [&] {
        (void)fs::remove_file(marca);
        return kMedidorParado;
    };
    if (fs::exists(marca)) return parado();

    // Created new: nothing that already has the name (a file, a link) is ever written through; a
    // folder swapped for a link before the file exists loses the capture instead (the file is
    // deleted through its own handle), and once it exists it is never reached by its path again.
    // Without it the capture would be lost: nothing is started.
    auto criado = fs::WriteFile::create_new_unlinked(*saida);
    if (!criado) return kMedidorSemSaida;
    std::optional<fs::WriteFile> arquivo(std::move(criado).value());

    // Only when the user agreed on screen: the account joins Performance Log Users, so that the
    // next captures need no prompt. Best effort, not waited for. The command line may name any
    // account or group: only the account the capture's data folder belongs to joins.
    if (incluir_no_grupo && conta_dona_da_pasta(args[0], *saida)) {
        const std::string ps = winpath::join(env::system_directory(), "WindowsPowerShell\\v1.0\\powershell.exe");
        (void)shell::spawn(ps, {"-NoProfile", "-NonInteractive", "-Command", comando_grupo(args[0])}, shell::SpawnOptions{});
    }

    auto job = shell::Job::create_kill_on_close();  // without a job the program runs all the same
    const SaidaTrocada trocada = trocar_saida_por_stdout(opcoes);
    shell::SpawnOptions o;
    o.stdout_file = &*arquivo;
    if (job) o.job = &*job;
    auto child = shell::spawn(*programa, trocada.argumentos, o);
    retido->close();
    if (!child) return kMedidorNaoIniciou;
    arquivo.reset();  // the program holds its own handle now
    while (true) {
        auto r = child->wait(kPassoMarcaParar);
        if (!r) return kMedidorEspera;
        if (r->has_value()) return static_cast<int32_t>(**r);
        if (fs::exists(marca)) {
            (void)child->terminate(1);
            (void)child->wait(kPassoMarcaParar);
            return parado();
        }
    }
}

}  // namespace zt::proof
