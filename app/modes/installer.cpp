#include "app/modes/installer.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <span>

#include <fmt/format.h>

#include "agent/base/data_dir.h"
#include "agent/base/installation.h"
#include "agent/optimizer/apply/fixes.h"
#include "agent/optimizer/engine/engine.h"
#include "agent/optimizer/plan/process_facts.h"
#include "agent/processes/process_records.h"
#include "agent/processes/scanner.h"
#include "agent/proof/measurer.h"
#include "app/session/update_failure.h"
#include "app/commands/core.h"
#include "common/identity.h"
#include "app/session/start_windows.h"
#include "common/build_info.h"
#include "common/text.h"
#include "common/winpath.h"
#include "host/page_host.h"
#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/processes.h"
#include "platform/shell.h"

namespace zt::app {

namespace saida = instalacao_saida;

namespace {

void dizer(std::string_view what) {
    fmt::print(stderr, "[zantor] {}\n", what);
    std::fflush(stderr);
}

std::optional<uint32_t> ler_pid(std::string_view s) {
    uint32_t v = 0;
    if (s.empty()) return std::nullopt;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || v == 0) return std::nullopt;
    return v;
}

// <PASTA>\Zantor.exe of an absolute folder; none for anything else.
std::optional<std::string> exe_da_pasta(std::string_view pasta) {
    const std::string p = winpath::without_verbatim(pasta);
    if (!winpath::is_absolute(p) || winpath::has_dot_components(p)) return std::nullopt;
    return winpath::join(winpath::normalize(p), kOwnExeName);
}

// ---------------------------------------------------------------------------------------------
// The running copies

struct Copia {
    uint32_t pid = 0;
    uint32_t sessao = 0;
    std::string caminho;     // its executable; empty when it could not be read
    bool instalada = false;  // it runs <PASTA>\Zantor.exe
};

std::optional<std::string> caminho_do_processo(uint32_t pid) {
    // By the process id alone (also another user's process); where the system lacks that
    // (Wine), through a handle.
    if (auto p = proc::image_path_of(pid)) return *p;
    if (auto h = proc::open(pid, proc::access::query_limited))
        if (auto p = proc::image_path(*h)) return *p;
    return std::nullopt;
}

// A build for the installer's tests under Wine, where every process shares one session: the
// process ZT_TESTE_OUTRA_CONTA names stands for a copy of the install in another account's
// session. A release never reads it.
std::optional<uint32_t> copia_de_outra_conta() {
    if (!build::installer_test_build()) return std::nullopt;
    auto t = env::get("ZT_TESTE_OUTRA_CONTA");
    if (!t) return std::nullopt;
    return ler_pid(*t);
}

// The same build's stand-ins for a copy running as administrator (Wine has no integrity levels):
// the session's end sent to the process ZT_TESTE_ELEVADO or ZT_TESTE_ELEVADO_OUTRA names is
// refused as Windows' message filter refuses it (5); the first is asked through its end request,
// the second, another account's, refuses that too (as its access list would).
bool elevada_de_teste(const char* variavel, uint32_t pid) {
    if (!build::installer_test_build()) return false;
    auto t = env::get(variavel);
    return t && ler_pid(*t) == pid;
}

// Asks a desktop copy to end: the session's end, or, where Windows keeps those messages from it
// (it runs elevated), its end request. Error 5: neither reaches it.
OsResult<void> pedir_fim(uint32_t pid, std::chrono::milliseconds falta, bool& pelo_pedido) {
    pelo_pedido = false;
    const bool outra = elevada_de_teste("ZT_TESTE_ELEVADO_OUTRA", pid);
    auto r = outra || elevada_de_teste("ZT_TESTE_ELEVADO", pid) ? OsResult<void>(err(os_error(win_error::access_denied)))
                                                               : desktop::end_copy_session(pid, falta);
    if (r || r.error().code != win_error::access_denied) return r;
    pelo_pedido = true;
    auto pedido = outra ? OsResult<void>(err(os_error(win_error::access_denied))) : desktop::request_copy_end(pid);
    if (!pedido) return err(os_error(win_error::access_denied));
    return {};
}

// The copies `fechar` deals with, this process left out: every process running `exe` (in any
// session), the copy handing over (a process of a copy's file name, or one showing a session
// window), and the desktop copies of this session (those with a session window), wherever their
// file lies. A process whose path cannot be read counts only when it is one of the last two.
Result<std::vector<Copia>, std::string> copias_de(std::string_view exe, std::optional<uint32_t> entrega,
                                                 std::optional<uint32_t> sessao) {
    const auto outra_conta = copia_de_outra_conta();
    std::vector<uint32_t> da_sessao;
    if (auto janelas = desktop::session_copies()) da_sessao = std::move(*janelas);
    else dizer("fechar: não consegui ver as janelas do Zantor nesta sessão: " + janelas.error().text());
    const auto na_sessao = [&](uint32_t pid) { return std::find(da_sessao.begin(), da_sessao.end(), pid) != da_sessao.end(); };
    std::vector<uint64_t> buffer(processes::ProcessScanner::kInitialBufferUnits, 0);
    for (int tentativa = 0; tentativa < 8; ++tentativa) {
        uint32_t returned = 0;
        const int32_t status = proc::query_process_information(std::as_writable_bytes(std::span(buffer)), returned);
        if (status == proc::kStatusInfoLengthMismatch) {
            buffer.assign(std::max<size_t>(buffer.size() * 2, returned / sizeof(uint64_t) + 4096), 0);
            continue;
        }
        if (status != proc::kStatusSuccess)
            return err(fmt::format("não consegui ler a lista de processos (NTSTATUS 0x{:08X})", static_cast<uint32_t>(status)));
        const auto data = std::as_bytes(std::span(buffer)).first(std::min<size_t>(returned, buffer.size() * sizeof(uint64_t)));
        std::vector<Copia> out;
        processes::ProcessInfoWalker walker(data);
        processes::ProcessInfo info;
        const uint32_t self = proc::current_pid();
        while (walker.next(info)) {
            if (info.pid == self || info.pid == 0) continue;
            if (outra_conta && info.pid == *outra_conta) {
                out.push_back({info.pid, sessao.value_or(0) + 1, std::string(exe), true});
                continue;
            }
            const std::string name = processes::utf16le_to_utf8(info.name_utf16);
            const bool janela = na_sessao(info.pid);
            const bool entregando = entrega && info.pid == *entrega && (janela || is_program_file(name));
            if (!janela && !entregando && !is_program_file(name)) continue;
            auto path = caminho_do_processo(info.pid);
            const bool instalada = path && winpath::equals(winpath::without_verbatim(*path), exe);
            if (!instalada && !janela && !entregando) continue;
            out.push_back({info.pid, info.session_id, path ? winpath::without_verbatim(*path) : std::string(), instalada});
        }
        return out;
    }
    return err(std::string("a lista de processos não parou de crescer"));
}


// The executables "reabrir" may start again, written whole each time one is added.
class ListaDeReabertura {
public:
    explicit ListaDeReabertura(std::optional<std::string> arquivo) : arquivo_(std::move(arquivo)) {}

    void anotar(const std::string& exe) {
        if (!arquivo_ || exe.empty()) return;
        for (const auto& e : exes_)
            if (winpath::equals(e, exe)) return;
        exes_.push_back(exe);
        std::string texto;
        for (const auto& e : exes_) texto += e + "\n";
        if (auto w = fs::write_file(*arquivo_, texto); !w)
            dizer(fmt::format("fechar: não consegui anotar {} em {}: {}", exe, *arquivo_, w.error().text()));
    }

private:
    std::optional<std::string> arquivo_;
    std::vector<std::string> exes_;
};

}  // namespace

ModoDaCopia modo_da_linha(std::string_view linha) {
    if (linha.find_first_not_of(" \t") == std::string_view::npos) return ModoDaCopia::Desconhecido;
    // The program's own name first, read as Windows reads it: up to the closing quote when it
    // starts with one, else up to the first blank.
    size_t i = 0;
    if (linha.front() == '"') {
        const size_t fecha = linha.find('"', 1);
        i = fecha == std::string_view::npos ? linha.size() : fecha + 1;
    } else {
        while (i < linha.size() && linha[i] != ' ' && linha[i] != '\t') ++i;
    }
    const auto args = shell::split_command_line(linha.substr(i));
    if (!args.empty() && std::find(kModeSwitches.begin(), kModeSwitches.end(), args.front()) != kModeSwitches.end())
        return ModoDaCopia::Trabalho;
    return ModoDaCopia::Desktop;
}

ModoDaCopia modo_do_processo(uint32_t pid) {
    auto h = proc::open(pid, proc::access::query_limited);
    if (!h) return ModoDaCopia::Desconhecido;
    auto linha = opt::read_command_line(*h, proc::query_command_line);
    return linha ? modo_da_linha(*linha) : ModoDaCopia::Desconhecido;
}

// ---------------------------------------------------------------------------------------------
// fechar

int32_t instalacao_fechar(std::string_view pasta, std::optional<uint32_t> entrega, const FecharPrazos& prazos,
                          std::optional<std::string> lista) {
    const auto exe = exe_da_pasta(pasta);
    if (!exe) {
        dizer(fmt::format("fechar: a pasta precisa ser um caminho absoluto: {}", pasta));
        return saida::kArgumentos;
    }
    ListaDeReabertura reabrir(std::move(lista));
    std::optional<uint32_t> sessao;
    if (auto s = proc::current_session_id()) sessao = *s;
    const clk::MonoTime inicio = clk::mono();
    // When each desktop copy was first asked to end, and when last.
    struct Pedido {
        clk::MonoTime primeiro, ultimo;
        bool atendido = false;
        bool inalcancavel = false;  // running elevated, and neither way of asking reaches it
    };
    std::map<uint32_t, Pedido> pedidos;
    // Every copy seen: its file, whether it is a desktop copy that was asked to end or hands over
    // (written down for "reabrir" once it has ended), and what it runs.
    struct Vista {
        std::string caminho;
        bool desktop = false;
        ModoDaCopia modo = ModoDaCopia::Desconhecido;
    };
    std::map<uint32_t, Vista> vistas;
    bool houve_entrega = false;
    for (;;) {
        auto copias = copias_de(*exe, entrega, sessao);
        if (!copias) {
            dizer("fechar: " + copias.error());
            return saida::kAindaRoda;
        }
        const auto roda = [&](uint32_t pid) {
            return std::any_of(copias->begin(), copias->end(), [&](const Copia& c) { return c.pid == pid; });
        };
        for (auto it = vistas.begin(); it != vistas.end();) {
            if (roda(it->first)) {
                ++it;
                continue;
            }
            if (it->second.desktop) reabrir.anotar(it->second.caminho);
            it = vistas.erase(it);
        }
        if (copias->empty()) {
            dizer(fmt::format("fechar: nenhuma cópia do Zantor está aberta ({} nem outra desta sessão)", *exe));
            return saida::kFeito;
        }
        // Another user's copy of this install: nothing is touched; the install cannot go on while
        // it runs. (A copy of another folder in another session holds nothing the install writes.)
        for (const Copia& c : *copias) {
            if (c.instalada && sessao && c.sessao != *sessao) {
                dizer(fmt::format("fechar: o Zantor está aberto em outra sessão do Windows (outro usuário, processo {}); "
                                  "peça para essa pessoa fechá-lo",
                                  c.pid));
                return saida::kOutraSessao;
            }
        }
        clk::MonoTime prazo = inicio;
        for (const Copia& c : *copias) {
            Vista& vista = vistas[c.pid];
            if (vista.caminho.empty()) vista.caminho = c.caminho;
            auto estado = desktop::copy_session(c.pid);
            const desktop::CopySession s = estado ? *estado : desktop::CopySession::None;
            const bool pedido = pedidos.count(c.pid) > 0;
            if (!pedido && ((entrega && c.pid == *entrega) || s == desktop::CopySession::Ending)) {
                // It hands over and ends by itself.
                vista.desktop = true;
                houve_entrega = true;
                prazo = std::max(prazo, inicio + prazos.entrega);
                continue;
            }
            if (pedido || s == desktop::CopySession::Running) {
                vista.desktop = true;
                const clk::MonoTime agora = clk::mono();
                auto [it, novo] = pedidos.try_emplace(c.pid, Pedido{agora, agora});
                Pedido& p = it->second;
                const clk::MonoTime limite = p.primeiro + prazos.pedido;
                // Asked as the end of a Windows session asks; asked again when it could not take
                // the request (a main thread busy for a moment reads as hung).
                if (s == desktop::CopySession::Running && !p.atendido && !p.inalcancavel &&
                    (novo || agora - p.ultimo >= std::chrono::seconds(1)) && agora < limite) {
                    p.ultimo = agora;
                    const auto falta = std::chrono::duration_cast<std::chrono::milliseconds>(limite - agora);
                    bool pelo_pedido = false;
                    auto r = pedir_fim(c.pid, falta, pelo_pedido);
                    if (r) {
                        p.atendido = true;
                        dizer(pelo_pedido ? fmt::format("fechar: a cópia {} ({}) roda como administrador e recebeu o "
                                                        "pedido para fechar",
                                                        c.pid, c.caminho)
                                          : fmt::format("fechar: a cópia {} ({}) fechou o perfil e está terminando", c.pid,
                                                        c.caminho));
                    } else if (r.error().code == win_error::access_denied) {
                        // Nothing this process can send reaches it: no use waiting for it.
                        p.inalcancavel = true;
                        dizer(fmt::format("fechar: a cópia {} ({}) roda como administrador e não recebe pedidos deste "
                                          "processo",
                                          c.pid, c.caminho));
                    } else if (novo) {
                        dizer(fmt::format("fechar: a cópia {} não atendeu o pedido para fechar: {}", c.pid, r.error().text()));
                    }
                }
                if (!p.inalcancavel) prazo = std::max(prazo, limite);
                continue;
            }
            // No session window: a worker-mode copy (elevated batch, measurer), or a desktop copy
            // still starting, which is asked as any other once its window shows. Both are waited
            // for within the longest bound in force.
            if (vista.modo == ModoDaCopia::Desconhecido) vista.modo = modo_do_processo(c.pid);
            prazo = std::max(prazo, inicio + (houve_entrega ? std::max(prazos.entrega, prazos.pedido) : prazos.pedido));
        }
        if (clk::mono() >= prazo) {
            std::string lista_pids;
            bool desktop_roda = false, inalcancavel = false, abrindo = false;
            for (const Copia& c : *copias) {
                lista_pids += (lista_pids.empty() ? "" : ", ") + std::to_string(c.pid);
                const Vista& v = vistas[c.pid];
                if (!v.desktop) {
                    // Only a copy known to run a worker mode is a task still ending.
                    if (v.modo == ModoDaCopia::Desktop) abrindo = true;
                    else if (v.modo != ModoDaCopia::Trabalho) desktop_roda = true;
                    continue;
                }
                desktop_roda = true;
                if (auto p = pedidos.find(c.pid); p != pedidos.end() && p->second.inalcancavel) inalcancavel = true;
            }
            if (inalcancavel) {
                dizer(fmt::format("fechar: o Zantor está aberto como administrador (processo {})", lista_pids));
                return saida::kComoAdministrador;
            }
            if (!desktop_roda && !abrindo) {
                dizer(fmt::format("fechar: o Zantor fechou, mas uma tarefa dele ainda está terminando (processo {})",
                                  lista_pids));
                return saida::kTarefaTerminando;
            }
            if (!desktop_roda) {
                dizer(fmt::format("fechar: o Zantor ainda estava abrindo e não mostrou a janela a tempo de ser fechado "
                                  "(processo {})",
                                  lista_pids));
                return saida::kAindaAbrindo;
            }
            dizer(fmt::format("fechar: o Zantor continua aberto (processo {})", lista_pids));
            return saida::kAindaRoda;
        }
        clk::sleep_for(prazos.intervalo);
    }
}

// ---------------------------------------------------------------------------------------------
// reverter

namespace {

// The engine started without its actions (its store unreadable): nothing can be told undone.
bool sem_acoes(const opt::OptimizerView& v) {
    for (const auto& w : v.warnings)
        if (w.rfind("motor não iniciou: ", 0) == 0 || w.rfind("diário de snapshots indisponível: ", 0) == 0) return true;
    return false;
}

}  // namespace

int32_t instalacao_reverter() {
    // One engine per user: a running copy owns the records.
    auto guard = desktop::acquire_instance(kAppId);
    if (!guard) {
        dizer("reverter: não consegui verificar se o Zantor está aberto: " + guard.error().text());
        return saida::kAindaRoda;
    }
    if (guard->state != desktop::Instance::Taken) {
        dizer("reverter: o Zantor está aberto; feche-o antes");
        return saida::kAindaRoda;
    }
    // The engine's start-up, as the program's: the crash revert of what an abrupt end left.
    auto engine = start_engine_thread(opt::EngineOptions{});
    if (!engine) {
        dizer("reverter: " + engine.error());
        return saida::kFicouAlgo;
    }
    auto view = opt::optimizer_request(engine->sender, opt::EngineCommand::revert_all());
    int32_t code = saida::kFeito;
    if (!view) {
        dizer("reverter: " + view.error());
        code = saida::kFicouAlgo;
    } else if (sem_acoes(*view)) {
        for (const auto& w : view->warnings) dizer("reverter: " + w);
        code = saida::kFicouAlgo;
    } else {
        // The two fixes put Windows' own defaults back: they stay, and do not count.
        size_t ficou = 0;
        for (const auto& p : view->pending)
            if (p.action_id != opt::kParkingAction && p.action_id != opt::kTweakpackAction) ++ficou;
        if (ficou > 0) {
            dizer(fmt::format("reverter: {} alteração(ões) do Zantor continuam em vigor", ficou));
            for (const auto& w : view->warnings) dizer("reverter: " + w);
            code = saida::kFicouAlgo;
        } else {
            dizer("reverter: nada do que o Zantor mudou continua em vigor");
        }
    }
    // The orderly end: the engine closes and its thread is joined.
    (void)opt::optimizer_request(engine->sender, opt::EngineCommand::shutdown());
    engine->sender = opt::EngineSender();
    if (engine->thread.joinable()) engine->thread.join();
    return code;
}

// ---------------------------------------------------------------------------------------------
// limpar-usuario

size_t remover_arvore(const std::string& path) {
    auto m = fs::metadata(path);
    if (!m) {
        const uint32_t c = m.error().code;
        return c == win_error::file_not_found || c == win_error::path_not_found ? 0 : 1;
    }
    // A link or junction goes as itself; what it leads to stays.
    if (m->is_reparse_point) return fs::remove_dir(path) ? 0 : 1;
    if (!m->is_dir) return fs::remove_file(path) ? 0 : 1;
    auto entries = fs::list_dir(path);
    if (!entries) return 1;
    size_t falhas = 0;
    for (const auto& e : *entries) falhas += remover_arvore(winpath::join(path, e.name));
    if (falhas == 0 && !fs::remove_dir(path)) ++falhas;
    return falhas;
}

namespace {

// A folder of the user's own to delete: absolute, and named as the program names it.
bool pasta_do_usuario(const std::string& path, std::string_view nome) {
    const auto name = winpath::file_name(path);
    return winpath::is_absolute(path) && name && text::iequals_ascii(*name, nome);
}

}  // namespace

int32_t instalacao_limpar_usuario(std::string_view pasta, bool apagar_dados) {
    const auto exe = exe_da_pasta(pasta);
    if (!exe) {
        dizer(fmt::format("limpar-usuario: a pasta precisa ser um caminho absoluto: {}", pasta));
        return saida::kArgumentos;
    }
    size_t falhas = 0;
    if (auto r = inicio_windows_remover_se_de(*exe); !r) {
        dizer("limpar-usuario: início com o Windows: " + r.error());
        ++falhas;
    } else if (*r) {
        dizer("limpar-usuario: o Zantor não inicia mais com o Windows");
    }
    if (apagar_dados) {
        const std::pair<std::string, std::string_view> pastas[] = {{data_dir_named(), "Zantor"},
                                                                   {host::webview_data_dir(), kAppId}};
        for (const auto& [dir, nome] : pastas) {
            if (!pasta_do_usuario(dir, nome)) {
                dizer("limpar-usuario: pasta inesperada, não apagada: " + dir);
                ++falhas;
                continue;
            }
            if (const size_t n = remover_arvore(dir); n > 0) {
                dizer(fmt::format("limpar-usuario: {} item(ns) de {} não puderam ser apagados", n, dir));
                falhas += n;
            } else {
                dizer("limpar-usuario: apagada " + dir);
            }
        }
    }
    return falhas > 0 ? saida::kNaoRemovido : saida::kFeito;
}

// ---------------------------------------------------------------------------------------------
// apontar-inicio, abrir

int32_t instalacao_apontar_inicio() {
    auto r = inicio_windows_apontar_para_esta();
    if (!r) dizer("apontar-inicio: " + r.error());
    else if (*r) dizer("apontar-inicio: o início com o Windows agora abre " + proc::current_exe_path());
    return saida::kFeito;
}

void apontar_inicio_se_instalado() {
    const std::string exe = proc::current_exe_path();
    if (exe.empty() || !instalacao_protegida(exe)) return;
    if (auto r = inicio_windows_apontar_para_esta(); !r)
        dizer("início com o Windows: " + r.error());
}

namespace {

int32_t abrir_como_usuario(const std::string& exe) {
    auto r = shell::launch_as_user(exe, {});
    if (!r) {
        dizer(fmt::format("abrir: {} não foi aberto: {}", exe, r.error().text()));
        return saida::kNaoAbriu;
    }
    dizer(fmt::format("abrir: {} {}", exe,
                      *r == shell::UserLaunch::DesktopShell ? "aberto pelo Explorer, como o usuário da sessão" : "aberto"));
    return saida::kFeito;
}

// An executable to start: absolute, without "." or "..", an existing file.
std::optional<std::string> executavel(std::string_view caminho) {
    const std::string p = winpath::without_verbatim(caminho);
    if (!winpath::is_absolute(p) || winpath::has_dot_components(p)) return std::nullopt;
    auto m = fs::metadata(p);
    if (!m || m->is_dir) return std::nullopt;
    return winpath::normalize(p);
}

}  // namespace

int32_t instalacao_abrir(std::optional<std::string_view> exe) {
    if (!exe) {
        const std::string own = proc::current_exe_path();
        if (own.empty()) {
            dizer("abrir: não achei o executável");
            return saida::kNaoAbriu;
        }
        return abrir_como_usuario(own);
    }
    auto arquivo = executavel(*exe);
    if (!arquivo) {
        dizer(fmt::format("abrir: não há um programa em {}", *exe));
        return saida::kNaoAbriu;
    }
    return abrir_como_usuario(*arquivo);
}

int32_t instalacao_reabrir(std::string_view lista) {
    constexpr uint64_t kMaximo = 64 * 1024;
    const std::string arquivo(lista);
    auto m = fs::metadata(arquivo);
    if (!m) {
        dizer("reabrir: nenhuma cópia do Zantor foi fechada");
        return saida::kNadaAReabrir;
    }
    if (m->is_dir || m->size > kMaximo) {
        dizer("reabrir: a lista não é um arquivo do fechar: " + arquivo);
        return saida::kArgumentos;
    }
    auto texto = fs::read_file(arquivo);
    if (!texto) {
        dizer(fmt::format("reabrir: não consegui ler {}: {}", arquivo, texto.error().text()));
        return saida::kNaoAbriu;
    }
    size_t inicio = 0;
    while (inicio < texto->size()) {
        size_t fim = texto->find('\n', inicio);
        if (fim == std::string::npos) fim = texto->size();
        std::string_view linha(texto->data() + inicio, fim - inicio);
        inicio = fim + 1;
        if (!linha.empty() && linha.back() == '\r') linha.remove_suffix(1);
        if (auto exe = executavel(linha)) return abrir_como_usuario(*exe);
    }
    dizer("reabrir: nenhuma das cópias fechadas está mais lá");
    return saida::kNadaAReabrir;
}

// ---------------------------------------------------------------------------------------------
// anotar-falha, grupo, sair-do-grupo

int32_t instalacao_anotar_falha(std::string_view versao, std::string_view texto) {
    if (auto r = anotar_atualizacao_falhou(versao, texto); !r) {
        dizer("anotar-falha: " + r.error());
        return saida::kArgumentos;
    }
    dizer(fmt::format("anotar-falha: a página do Zantor vai dizer que a atualização para {} não foi instalada", versao));
    return saida::kFeito;
}

int32_t instalacao_grupo(std::string_view arquivo) {
    auto conta = proof::conta_no_grupo_pelo_zantor();
    if (!conta) {
        dizer("grupo: a conta não está no grupo Usuários de log de desempenho por causa do Zantor");
        return saida::kNadaAFazer;
    }
    if (auto w = fs::write_file(arquivo, conta->sid + "\n"); !w) {
        dizer(fmt::format("grupo: não consegui gravar {}: {}", arquivo, w.error().text()));
        return saida::kArgumentos;
    }
    dizer(fmt::format("grupo: {} está no grupo Usuários de log de desempenho porque o Zantor a incluiu", conta->conta));
    return saida::kFeito;
}

int32_t instalacao_sair_do_grupo(std::string_view sid) {
    if (!proof::sid_de_conta(sid)) {
        dizer(fmt::format("sair-do-grupo: não é o SID de uma conta: {}", sid));
        return saida::kArgumentos;
    }
    auto r = proc::local_group_remove_member(proof::kSidPerformanceLogUsers, sid);
    if (!r) {
        dizer(fmt::format("sair-do-grupo: o Windows não tirou {} do grupo Usuários de log de desempenho: {}", sid,
                          r.error().text()));
        return saida::kNaoRemovido;
    }
    dizer(*r ? fmt::format("sair-do-grupo: {} saiu do grupo Usuários de log de desempenho", sid)
             : fmt::format("sair-do-grupo: {} já não estava no grupo Usuários de log de desempenho", sid));
    return saida::kFeito;
}

// ---------------------------------------------------------------------------------------------
// The mode

int32_t instalacao_modo(const ModeArgs& args) {
    const auto uso = [] {
        dizer("uso: --zt-instalacao fechar PASTA [--entrega PID] [--lista ARQUIVO] | reverter | "
              "limpar-usuario PASTA [--apagar-dados] | apontar-inicio | abrir [EXE] | reabrir ARQUIVO | "
              "anotar-falha VERSAO TEXTO | grupo ARQUIVO | sair-do-grupo SID");
        return saida::kArgumentos;
    };
    if (args.empty()) return uso();
    const std::string& sub = args[0];
    if (sub == "fechar") {
        if (args.size() < 2 || args.size() % 2 != 0) return uso();
        std::optional<uint32_t> entrega;
        std::optional<std::string> lista;
        for (size_t i = 2; i + 1 < args.size(); i += 2) {
            if (args[i] == "--entrega" && !entrega) {
                entrega = ler_pid(args[i + 1]);
                if (!entrega) return uso();
            } else if (args[i] == "--lista" && !lista && !args[i + 1].empty()) {
                lista = args[i + 1];
            } else {
                return uso();
            }
        }
        return instalacao_fechar(args[1], entrega, FecharPrazos{}, std::move(lista));
    }
    if (sub == "reverter" && args.size() == 1) return instalacao_reverter();
    if (sub == "limpar-usuario") {
        if (args.size() == 2) return instalacao_limpar_usuario(args[1], false);
        if (args.size() == 3 && args[2] == "--apagar-dados") return instalacao_limpar_usuario(args[1], true);
        return uso();
    }
    if (sub == "apontar-inicio" && args.size() == 1) return instalacao_apontar_inicio();
    if (sub == "abrir" && args.size() == 1) return instalacao_abrir();
    if (sub == "abrir" && args.size() == 2) return instalacao_abrir(args[1]);
    if (sub == "reabrir" && args.size() == 2) return instalacao_reabrir(args[1]);
    if (sub == "anotar-falha" && args.size() == 3) return instalacao_anotar_falha(args[1], args[2]);
    if (sub == "grupo" && args.size() == 2 && !args[1].empty()) return instalacao_grupo(args[1]);
    if (sub == "sair-do-grupo" && args.size() == 2) return instalacao_sair_do_grupo(args[1]);
    return uso();
}

}  // namespace zt::app
