/*
 * Starts and stops the program that measures frames, either directly or through a copy of this app
 * run as administrator. iniciar_medidor tries the direct way when asked to and turns to
 * medidor_elevado if that process ends early. Whenever this process is itself administrator, a
 * direct start first holds the program file and checks its protection and signature. A small JSON
 * record remembers that the copy was asked to add the account to the performance log group;
 * registrar_grupo writes it, and conta_no_grupo_pelo_zantor reads it and drops it once it no
 * longer holds.
 */
#include "agent/proof/measurer.h"

#include <fmt/format.h>

#include "agent/base/data_dir.h"
#include "agent/base/elevated_launch.h"
#include "agent/base/installation.h"
#include "agent/base/json_file.h"
#include "agent/proof/result.h"
#include "common/json.h"
#include "common/text.h"
#include "common/winpath.h"
#include "platform/fs.h"
#include "platform/processes.h"
#include "platform/trust.h"

namespace zt::proof {

namespace {

// Far above any build of the frame-capture program; only bounds what the hold reads.
constexpr uint64_t kMaxProgramaBytes = 256u << 20;

}  // namespace

// A zero wait only asks. An empty inner value means the process has not ended; a wait that fails
// counts as not running, which sends iniciar_medidor on to the elevated copy.
bool Medidor::rodando() {
    auto r = processo.wait(std::chrono::milliseconds(0));
    return r && !r->has_value();
}

// Nothing is returned both while the process runs and when the wait fails, so an empty answer
// alone does not prove that it is running.
std::optional<uint32_t> Medidor::codigo_saida() {
    auto r = processo.wait(std::chrono::milliseconds(0));
    if (!r || !r->has_value()) return std::nullopt;
    return **r;
}

void Medidor::encerrar(uint32_t codigo) { (void)processo.terminate(codigo); }

// Derived from the capture path alone, so whoever knows that path can work out the marker's name.
std::string marca_parar_medidor(std::string_view captura) { return winpath::with_extension(captura, "parar"); }

// A direct child is terminated outright. Otherwise a marker file asks for the stop first, and
// termination is the fallback; as each of the two waits may last espera, the call can take about
// twice that.
bool encerrar_medidor(shell::Child& processo, bool direto, std::string_view captura, std::chrono::milliseconds espera) {
    auto terminou = [&](std::chrono::milliseconds limite) {
        auto r = processo.wait(limite);
        return r && r->has_value();
    };
    if (direto) {
        (void)processo.terminate(1);
        return true;
    }
    // Asked before the marker is written, so a process that has already ended leaves no file
    // behind.
    if (terminou(std::chrono::milliseconds(0))) return true;
    const std::string marca = marca_parar_medidor(captura);
    (void)fs::write_file(marca, "");
    bool fim = terminou(espera);
    if (!fim) {
        (void)processo.terminate(1);
        fim = terminou(espera);
    }
    // The marker is removed only once the end is confirmed; until then it must stay, as the
    // request to stop still stands.
    if (fim) (void)fs::remove_file(marca);
    return fim;
}

std::string arquivo_grupo() { return winpath::join(data_subdir("state"), "grupo_desempenho.json"); }

// The account name is written through escrever_texto because it may hold characters that JSON must
// escape. A clock before 1970 is stored as 0, which inclusao_em_curso reads as no time at all.
void registrar_grupo(std::string_view conta) {
    std::string doc = "{\"conta\":";
    escrever_texto(doc, conta);
    doc += ",\"grupo\":\"" + std::string(kSidPerformanceLogUsers) + "\",\"desde\":" +
           std::to_string(std::max<int64_t>(0, clk::unix_seconds())) + "}";
    (void)json_write_atomic(arquivo_grupo(), doc, WriteSequence::Simple);
}

void esquecer_grupo() { (void)fs::remove_file(arquivo_grupo()); }

bool inclusao_em_curso(int64_t desde) {
    if (desde <= 0) return false;
    const int64_t agora = clk::unix_seconds();
    const int64_t prazo = std::chrono::duration_cast<std::chrono::seconds>(kPrazoInclusaoGrupo).count();
    // A clock set back counts the same way as one that went on.
    return agora - desde < prazo && desde - agora < prazo;
}

// Accepts only the two prefixes under which user accounts are issued, followed by digits and
// single hyphens. "S-1-5-21-7-1001" passes; "S-1-5-21--7" fails on the double hyphen and
// "S-1-5-21-" on the one at the end. The prefix test comes first, so back() never sees an empty
// string.
bool sid_de_conta(std::string_view sid) {
    if (sid.size() > 184 || !(sid.starts_with("S-1-5-21-") || sid.starts_with("S-1-12-1-"))) return false;
    if (sid.back() == '-') return false;
    for (size_t i = 2; i < sid.size(); ++i) {
        const char c = sid[i];
        if (c == '-' ? sid[i - 1] == '-' : (c < '0' || c > '9')) return false;
    }
    return true;
}

// Answers only for the account now signed in and only for this one group. A record that is
// unreadable, malformed or about another account gives nothing, but is left on disk.
std::optional<ContaNoGrupo> conta_no_grupo_pelo_zantor() {
    auto bytes = fs::read_file_unlinked(arquivo_grupo(), 4096);
    if (!bytes) return std::nullopt;
    auto doc = json::parse_strict(*bytes);
    if (!doc || !doc->is_object()) return std::nullopt;
    const auto conta = doc->find("conta");
    const auto grupo = doc->find("grupo");
    const auto desde = doc->find("desde");
    if (conta == doc->end() || !conta->is_string() || grupo == doc->end() || !grupo->is_string() ||
        grupo->get<std::string>() != kSidPerformanceLogUsers)
        return std::nullopt;
    auto eu = proc::current_account();
    if (!eu || !text::iequals_ascii(*eu, conta->get<std::string>())) return std::nullopt;
    auto sid = proc::current_user_sid();
    if (!sid || !sid_de_conta(*sid)) return std::nullopt;
    ContaNoGrupo out{*sid, conta->get<std::string>(), 0};
    // A record without a whole-number time keeps 0, so it gets no waiting period if the account
    // turns out not to be a member.
    if (desde != doc->end() && desde->is_number_integer()) out.desde = desde->get<int64_t>();
    // Only a definite "not a member" discards the answer; if the group cannot be queried, the
    // record is taken at its word.
    auto membro = proc::local_group_has_member(kSidPerformanceLogUsers, *sid);
    if (membro && !*membro) {
        // Not in it (yet): the copy's PowerShell may still be adding it, and nothing here sees it
        // end. The record stays for that time; past it, the account has left or never joined.
        if (!inclusao_em_curso(out.desde)) esquecer_grupo();
        return std::nullopt;
    }
    return out;
}

std::optional<std::string> presentmon_caminho() {
    const std::string exe = proc::current_exe_path();
    if (exe.empty()) return std::nullopt;
    const auto parent = winpath::parent(exe);
    if (!parent || parent->empty()) return std::nullopt;
    const std::string& pasta = *parent;
    // The app's own folder wins over resources, and a directory that happens to bear the name is
    // passed over.
    for (const std::string& c : {winpath::join(pasta, "PresentMon.exe"), winpath::join(pasta, "resources\\PresentMon.exe")}) {
        auto m = fs::metadata(c);
        if (m && !m->is_dir) return c;
    }
    return std::nullopt;
}

bool conta_pode_medir() {
    if (proc::is_admin()) return true;
    auto member = proc::in_group(kSidPerformanceLogUsers);
    return member && *member;
}

// The caller must keep the returned hold until the program has started; letting go earlier would
// allow the file to change after the checks.
Result<fs::HeldFile, std::string> reter_programa_para_admin(std::string_view programa) {
    // Held before the first look, so the file checked is the file started.
    std::string bytes;
    auto retido = fs::HeldFile::open_read_only(programa, kMaxProgramaBytes, bytes);
    if (!retido)
        return err(fmt::format("não consegui abrir {} para conferi-lo antes de rodá-lo como administrador: {}", programa,
                               retido.error().text()));
    // Only the hold matters from here on, so the program's contents are released from memory.
    bytes = std::string();
    if (auto protegido = medidor_protegido(programa); !protegido) return err(protegido.error());
    const auto assinante = trust::signer_name(programa);
    // The signer must equal the expected name exactly. No signature and another signer are both
    // refused, each with its own wording.
    if (!assinante || *assinante != kAssinanteMedidor) {
        const std::string plano = winpath::without_verbatim(programa);
        const std::string nome = winpath::file_name(plano).value_or(plano);
        const std::string problema = assinante ? fmt::format("mas está assinado por {}, não pela {}", *assinante,
                                                             kAssinanteMedidor)
                                               : fmt::format("mas não traz a assinatura digital da {}", kAssinanteMedidor);
        return err(fmt::format("O {}, o programa que mede os quadros, está em {}, {}, e o Zantor só o roda como "
                               "administrador com essa assinatura: instale o Zantor de novo com o instalador {}.",
                               nome, pasta_do_programa(programa), problema, instalador_do_zantor()));
    }
    return std::move(retido).value();
}

// There are three outcomes: an error when a check fails, an empty optional when this process is
// not administrator and nothing was checked, and a held file otherwise.
Result<std::optional<fs::HeldFile>, std::string> reter_se_administrador(std::string_view programa) {
    if (!proc::is_admin()) return std::optional<fs::HeldFile>();
    auto r = reter_programa_para_admin(programa);
    if (!r) return err(std::move(r).error());
    return std::optional<fs::HeldFile>(std::move(r).value());
}

Result<shell::Child, std::string> iniciar_programa_direto(const std::string& programa,
                                                          const std::vector<std::string>& argumentos,
                                                          const shell::SpawnOptions& opcoes) {
    auto retido = reter_se_administrador(programa);
    if (!retido) return err(std::move(retido).error());
    auto child = shell::spawn(programa, argumentos, opcoes);
    // Closed only after spawn has returned, and on its failure too, before the error goes back.
    if (*retido) (*retido)->close();
    if (!child) return err("não abriu o medidor: " + child.error().text());
    return std::move(child).value();
}

// The order is mode, account, the optional group flag, "--", then the measuring program's
// arguments. The separator keeps those, which also start with dashes, apart from the copy's own.
std::string parametros_medidor(std::string_view conta, bool incluir_no_grupo, std::span<const std::string> argumentos) {
    std::vector<std::string> all{std::string(kModoMedidor), std::string(conta)};
    if (incluir_no_grupo) all.emplace_back(kIncluirNoGrupo);
    all.emplace_back("--");
    all.insert(all.end(), argumentos.begin(), argumentos.end());
    return shell::build_command_line(all);
}

Result<Medidor, std::string> medidor_elevado(std::span<const std::string> argumentos, bool incluir_no_grupo,
                                             const std::function<void(bool)>& aviso) {
    const std::string exe = proc::current_exe_path();
    if (exe.empty()) return err(fmt::format("não achei o app: {}", os_error(win_error::file_not_found).text()));
    auto conta = proc::current_account();
    if (!conta) return err("não achei a conta do usuário: " + conta.error().text());
    if (auto permitida = copia_elevada_permitida(); !permitida) return err(std::move(permitida).error());
    // The copy runs the program it finds as administrator: one that users can change is refused
    // here, before the prompt, as the copy refuses it again.
    const auto programa = presentmon_caminho();
    if (!programa) return err(std::string(kSemPrograma));
    if (auto protegido = medidor_protegido(*programa); !protegido) return err(std::move(protegido).error());
    // An account already in the group (since this sign-in) is not one the copy adds: no record,
    // so no removal takes out what the user had before.
    bool ja_no_grupo = false;
    if (incluir_no_grupo) {
        auto sid = proc::current_user_sid();
        auto membro = sid ? proc::local_group_has_member(kSidPerformanceLogUsers, *sid) : OsResult<bool>(false);
        ja_no_grupo = membro && *membro;
    }
    // The two calls bracket the prompt, and the second comes before the error check, so a caller
    // showing a notice is told to remove it even when the user refuses.
    if (aviso) aviso(true);
    auto child = executar_como_admin(exe, parametros_medidor(*conta, incluir_no_grupo, argumentos));
    if (aviso) aviso(false);
    // The copy starts only once the user has answered the prompt, however long that took.
    const auto iniciado = clk::mono();
    if (!child) return err(std::move(child).error());
    // Written only after the copy has started, so a refused prompt leaves no record of a change
    // that never happened.
    if (incluir_no_grupo && !ja_no_grupo) registrar_grupo(*conta);
    return Medidor{std::move(child).value(), false, iniciado};
}

// pedido.parar must not be null. A direct start that fails outright returns its error; only a
// process that started and then ended early leads to the elevated copy.
Result<Medidor, std::string> iniciar_medidor(const PedidoMedidor& pedido) {
    const cancel::Token& parar = *pedido.parar;
    if (parar.requested()) return err(std::string(cancel::kEncerrando));
    if (pedido.direto) {
        const auto iniciado = clk::mono();
        auto child = iniciar_programa_direto(pedido.programa, pedido.argumentos, shell::SpawnOptions{});
        if (!child) return err(std::move(child).error());
        Medidor m{std::move(child).value(), true, iniciado};
        // The pause gives the program time to fail, for instance for lack of rights, before it is
        // trusted to be measuring. A stop request cuts the pause short, and the child is then
        // terminated so that it does not outlive the call.
        if (!parar.sleep_for(std::chrono::milliseconds(2500))) {
            if (m.rodando()) m.encerrar(1);
            return err(std::string(cancel::kEncerrando));
        }
        if (m.rodando()) return m;
        // Ended at once (or cannot be asked): let go, and try through the elevated copy.
    }
    return medidor_elevado(pedido.argumentos, pedido.incluir_no_grupo, pedido.aviso);
}

}  // namespace zt::proof
