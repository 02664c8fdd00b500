/*
 * Judges the running processes and, on request, ends one of them or hands a file to the Windows
 * Defender scanner. sentinela_scan gathers the process table, the windows, the load figures and
 * the Windows folder into one input, sentinela_analisar turns that into suspects with reasons and
 * a level, and varredura_json shapes the answer. sentinela_encerrar keeps nothing from an earlier
 * scan: it takes a pid and a name, reads the table afresh and checks identity and path again,
 * since a pid may have changed hands meanwhile. Both sides share sentinela_protegido and
 * sentinela_na_pasta, so listing and ending follow the same rules.
 */
#include "agent/quick_tools/sentinel.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "agent/optimizer/plan/process_facts.h"
#include "agent/processes/scanner.h"
#include "agent/quick_tools/memory.h"
#include "common/json.h"
#include "common/text.h"
#include "common/winpath.h"
#include "agent/base/elevated_launch.h"
#include "platform/fs.h"
#include "platform/known_folders.h"
#include "platform/process_end.h"
#include "platform/processes.h"
#include "platform/shell.h"
#include "platform/top_windows.h"

namespace zt::quick_tools {

namespace {

// Fragments looked for anywhere in the lowercased name, so "xmrig" also finds "xmrig-helper.exe".
// Entries must be lowercase, and the array size must equal their number: a size too large leaves
// an empty entry, which every name contains.
constexpr std::array<std::string_view, 28> kMineradores{
    "xmrig",      "xmr-stak",  "nbminer",     "t-rex",       "trex",       "phoenixminer", "lolminer",
    "gminer",     "miner.exe", "teamredminer", "nanominer",  "ethminer",   "srbminer",     "cpuminer",
    "ccminer",    "bminer",    "excavator",   "nicehashminer", "minerd",   "wildrig",      "rigel",
    "bzminer",    "onezerominer", "kawpowminer", "claymore", "ethdcrminer", "xmrminer",    "cryptonight"};

// Whole names, compared for equality with a lowercased name, so entries must be lowercase and keep
// their extension.
constexpr std::array<std::string_view, 22> kNomesWindows{
    "dwm.exe",      "smss.exe",     "csrss.exe",    "lsass.exe",    "ctfmon.exe",    "sihost.exe",
    "svchost.exe",  "wininit.exe",  "conhost.exe",  "spoolsv.exe",  "dllhost.exe",   "wuauclt.exe",
    "audiodg.exe",  "services.exe", "winlogon.exe", "rundll32.exe", "regsvr32.exe",  "explorer.exe",
    "wmiprvse.exe", "taskhostw.exe", "fontdrvhost.exe", "runtimebroker.exe"};

// Never reported for being busy without a window. The two toolchain entries are Rust's compiler
// and build tool.
constexpr std::array<std::string_view, 64> kPermitidos{
    "system", "registry", "memory compression", "secure system", "idle", "zantor.exe", "presentmon.exe",
    "msmpeng.exe", "mpdefendercoreservice.exe", "nissrv.exe", "searchindexer.exe", "tiworker.exe",
    "trustedinstaller.exe", "obs64.exe", "obs-ffmpeg-mux.exe", "discord.exe", "steam.exe", "steamwebhelper.exe",
    "steamservice.exe", "epicgameslauncher.exe", "epicwebhelper.exe", "battle.net.exe", "agent.exe",
    "eadesktop.exe", "riotclientservices.exe", "nvcontainer.exe", "nvdisplay.container.exe", "nvidia share.exe",
    "nvsphelper64.exe", "radeonsoftware.exe", "amdrsserv.exe", "amdow.exe", "atieclxx.exe", "amdrssrcext.exe",
    "ollama.exe", "ollama_llama_server.exe", "chrome.exe", "msedge.exe", "firefox.exe", "opera.exe", "brave.exe",
    "vivaldi.exe", "opera_gx.exe", "msedgewebview2.exe", "spotify.exe", "onedrive.exe", "dropbox.exe",
    "googledrivefs.exe", "code.exe", "rustc.exe", "cargo.exe", "node.exe", "python.exe", "pythonw.exe",
    "java.exe", "javaw.exe", "devenv.exe", "msbuild.exe", "link.exe", "cl.exe", "ffmpeg.exe", "handbrake.exe",
    "voicemod.exe", "ableton live 12 suite.exe"};

// Matched at the start of the lowercased name, so "fivem" covers "FiveM_b2944.exe". As with the
// mining fragments, a spare empty entry would match, and here protect, every name.
constexpr std::array<std::string_view, 13> kPrefixosProtegidos{
    "easyanticheat", "beservice", "eaanticheat", "vgc",     "faceit",  "fivem",  "redm",
    "gtaprocess",    "gameguard", "xigncode",    "nprotect", "ricochet", "battleye"};

// Exact comparison: the caller lowercases the name first, or "DWM.EXE" would not be found.
template <class List>
bool in_lower_list(const List& list, std::string_view lower) {
    return std::any_of(list.begin(), list.end(), [&](std::string_view n) { return n == lower; });
}

// Used on copies made for comparing; the path shown to the user keeps its own spelling.
std::string slashes_to_backslashes(std::string s) {
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

// Rounds to the nearest whole number, halves away from zero: 87.6 becomes "88".
std::string inteiro(float v) { return std::to_string(std::lround(v)); }

}  // namespace

// Keeps the order of the suspects as the analysis left it, so a reader of the JSON need not sort
// again.
json::Json varredura_json(const Varredura& v) {
    json::Json lista = json::Json::array();
    for (const auto& s : v.suspeitos) {
        json::Json o = json::Json::object();
        o["pid"] = s.pid;
        o["nome"] = s.nome;
        o["caminho"] = s.caminho ? json::Json(*s.caminho) : json::Json(nullptr);
        // JSON has no number for NaN or infinity, so such a figure goes out as null.
        o["cpu_pct"] = std::isfinite(s.cpu) ? json::Json(s.cpu) : json::Json(nullptr);
        o["gpu_pct"] = std::isfinite(s.gpu) ? json::Json(s.gpu) : json::Json(nullptr);
        o["nivel"] = s.alto ? "alto" : "medio";
        o["motivos"] = s.motivos;
        o["pode_encerrar"] = s.pode_encerrar;
        lista.push_back(std::move(o));
    }
    json::Json out = json::Json::object();
    out["suspeitos"] = std::move(lista);
    out["analisados"] = v.analisados;
    return out;
}

// Games and watch-only names must match whole, ASCII case aside; the anti-cheat list needs just
// the beginning, because those names carry varying endings.
bool sentinela_protegido(std::string_view nome, std::span<const std::string> watch_only,
                         std::span<const std::string> jogos) {
    for (const auto& j : jogos)
        if (text::iequals_ascii(j, nome)) return true;
    for (const auto& w : watch_only)
        if (text::iequals_ascii(w, nome)) return true;
    const std::string lower = text::ascii_lower(nome);
    return std::any_of(kPrefixosProtegidos.begin(), kPrefixosProtegidos.end(),
                       [&](std::string_view p) { return lower.starts_with(p); });
}

bool sentinela_nome_windows(std::string_view nome) { return in_lower_list(kNomesWindows, text::ascii_lower(nome)); }

bool sentinela_em_pasta_suspeita(std::string_view caminho) {
    const std::string p = slashes_to_backslashes(text::ascii_lower(caminho));
    // These folders count at any depth and for any file type: "C:\Windows\Temp\x.dll" is enough.
    for (std::string_view f : {"\\appdata\\local\\temp\\", "\\windows\\temp\\", "\\users\\public\\"})
        if (p.find(f) != std::string::npos) return true;
    // Installed programs live below these two folders as well, so here depth and extension decide.
    // The colon ties programdata to the root of a drive, whichever its letter.
    for (std::string_view f : {"\\appdata\\roaming\\", ":\\programdata\\"}) {
        const size_t at = p.find(f);
        if (at == std::string::npos) continue;
        const std::string_view rest = std::string_view(p).substr(at + f.size());
        // At most one folder level below, and an .exe. "C:\ProgramData\Vendor\x.exe" leaves
        // "vendor\x.exe" with one backslash and counts; "Vendor\Sub\x.exe" has two and does not.
        if (std::count(rest.begin(), rest.end(), '\\') <= 1 && rest.size() >= 4 && p.ends_with(".exe")) return true;
    }
    return false;
}

bool sentinela_na_pasta(std::string_view caminho, std::string_view pasta) {
    std::string p = slashes_to_backslashes(text::ascii_lower(caminho));
    std::string f = slashes_to_backslashes(text::ascii_lower(pasta));
    while (!f.empty() && f.back() == '\\') f.pop_back();
    // An empty folder would otherwise turn into a lone backslash below and be compared as if it
    // were a real one.
    if (f.empty()) return false;
    // The closing separator keeps "C:\WindowsX\svchost.exe" out of "C:\Windows"; it also means the
    // folder itself is not inside itself.
    f.push_back('\\');
    return p.starts_with(f);
}

std::string sentinela_pasta_windows() {
    auto w = folders::windows();
    return w ? *w : std::string("C:\\Windows");
}

// Rows keep the order of first appearance, processor list first. Pid 1 with 50/2 in one list and
// 10/60 in the other comes out once, as 50/60. The search is linear, which suits short lists of
// top rows.
std::vector<CargaProcesso> juntar_cargas(std::span<const CargaProcesso> top_cpu, std::span<const CargaProcesso> top_gpu) {
    std::vector<CargaProcesso> out;
    auto add = [&](const CargaProcesso& c) {
        for (auto& o : out)
            if (o.pid == c.pid) {
                o.cpu = std::max(o.cpu, c.cpu);
                o.gpu = std::max(o.gpu, c.gpu);
                return;
            }
        out.push_back(c);
    };
    for (const auto& c : top_cpu) add(c);
    for (const auto& c : top_gpu) add(c);
    return out;
}

// Works on the gathered input alone; the path callback is its one way out, so the rules can be
// tried on made-up tables. A process passes the exclusions, then a cheap name-and-load filter,
// then the path checks, and is listed if at least one reason remains.
Varredura sentinela_analisar(const EntradaVarredura& e) {
    Varredura v;
    // Counts the whole table, including the processes skipped below.
    v.analisados = static_cast<uint32_t>(e.processos.size());
    std::unordered_map<uint32_t, CargaProcesso> cargas;
    // emplace keeps the first row of a pid and drops later ones, so lists that may repeat a pid
    // should go through juntar_cargas first.
    for (const auto& c : e.cargas) cargas.emplace(c.pid, c);
    const std::unordered_set<uint32_t> janelas(e.com_janela.begin(), e.com_janela.end());
    for (const auto& p : e.processos) {
        // The lowest pids belong to the idle and System processes of Windows, and this program
        // does not report itself.
        if (p.pid <= 4 || p.pid == e.own_pid) continue;
        // Comes before the mining test, so a known game or watch-only name stays unlisted even if
        // it contains a mining fragment or runs from a temporary folder.
        if (sentinela_protegido(p.nome, e.watch_only, e.jogos)) continue;
        // The table's own share serves when the monitor has no row for the pid; there is no such
        // fallback for graphics, which stays 0.
        float cpu = p.cpu_share, gpu = 0;
        if (auto it = cargas.find(p.pid); it != cargas.end()) {
            cpu = it->second.cpu;
            gpu = it->second.gpu;
        }
        const std::string n = text::ascii_lower(p.nome);
        const bool minerador = std::any_of(kMineradores.begin(), kMineradores.end(),
                                           [&](std::string_view f) { return n.find(f) != std::string::npos; });
        const bool nome_windows = in_lower_list(kNomesWindows, n);
        const bool janela = janelas.contains(p.pid);
        const bool pesado = cpu >= kSentinelaCpuPesado || gpu >= kSentinelaGpuPesado;
        const bool permitido = in_lower_list(kPermitidos, n);
        // Drops most processes before the path is asked for. An idle program with an ordinary name
        // ends here, even in a suspicious folder.
        if (!minerador && !nome_windows && !(pesado && !janela && !permitido)) continue;
        const std::optional<std::string> caminho = e.caminho ? e.caminho(p.pid) : std::nullopt;
        const bool na_windows = caminho && sentinela_na_pasta(*caminho, e.pasta_windows);
        // A Windows name in the Windows folder is the expected case, whatever its load, and one
        // without a readable path cannot be judged either way. Without this, every system service
        // whose path is refused would stay a candidate.
        if (nome_windows && !minerador && (!caminho || na_windows)) continue;
        Suspeito s;
        s.pid = p.pid;
        s.nome = p.nome;
        s.caminho = caminho;
        s.cpu = cpu;
        s.gpu = gpu;
        if (minerador) {
            s.motivos.push_back("nome de programa de mineração de criptomoeda");
            s.alto = true;
        }
        if (nome_windows && caminho && !na_windows) {
            s.motivos.push_back("usa o nome de um processo do Windows, mas roda fora da pasta do Windows (" + *caminho + ")");
            s.alto = true;
        }
        // The load filter is repeated because a miner or a borrowed Windows name may have a
        // window. Load inside the Windows folder is no reason in itself.
        if (pesado && !janela && !permitido && !na_windows) {
            // Each figure must reach its own threshold: 26% processor with 5% graphics gives the
            // processor reason alone.
            if (gpu >= kSentinelaGpuPesado) s.motivos.push_back("usa " + inteiro(gpu) + "% da placa de vídeo sem nenhuma janela aberta");
            if (cpu >= kSentinelaCpuPesado) s.motivos.push_back("usa " + inteiro(cpu) + "% do processador sem nenhuma janela aberta");
        }
        if (caminho && sentinela_em_pasta_suspeita(*caminho)) {
            s.motivos.push_back("roda de uma pasta temporária ou escondida (" + *caminho + ")");
            // A busy program in a temporary folder is raised to the high level. At 90% processor,
            // "C:\Windows\Temp\wtemp.exe" gets no load reason, being under the Windows folder, yet
            // is listed as high for this one.
            if (pesado) s.alto = true;
        }
        // Reached by a busy process of the Windows folder outside its Temp: it passed the filter
        // above but gathered no reason.
        if (s.motivos.empty()) continue;
        // Agrees with sentinela_encerrar, which refuses the Windows folder; an unread path still
        // offers the end here, and the checks there decide.
        s.pode_encerrar = !na_windows;
        v.suspeitos.push_back(std::move(s));
    }
    // Processor share does not order anything: equal graphics figures keep the order of the input.
    std::stable_sort(v.suspeitos.begin(), v.suspeitos.end(), [](const Suspeito& a, const Suspeito& b) {
        if (a.alto != b.alto) return a.alto;
        return a.gpu > b.gpu;
    });
    return v;
}

Varredura sentinela_scan(std::vector<CargaProcesso> cargas, std::vector<std::string> watch_only,
                         std::vector<std::string> jogos) {
    processes::ProcessScanner scanner = processes::proc_scanner_new();
    // A failed read gives the empty result, 0 analysed, instead of an error.
    if (!processes::proc_scan(scanner)) return {};
    EntradaVarredura e;
    e.processos.reserve(scanner.table().size());
    for (const auto& [pid, r] : scanner.table()) e.processos.push_back({pid, r.image(), r.cpu_share});
    // Ordering by pid makes the outcome repeatable, since the stable sort in sentinela_analisar
    // leaves ties in this order.
    std::sort(e.processos.begin(), e.processos.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    const auto janelas = topwin::list();
    e.com_janela = pids_com_janela(janelas);
    e.cargas = std::move(cargas);
    e.watch_only = std::move(watch_only);
    e.jogos = std::move(jogos);
    e.pasta_windows = sentinela_pasta_windows();
    e.own_pid = proc::current_pid();
    // Called later, for candidates alone, so a path is not read for each process in the table.
    e.caminho = [](uint32_t pid) { return opt::process_image_path(pid); };
    return sentinela_analisar(e);
}

// The checks run from cheap to costly: name and own pid, a fresh table, a look through a handle
// without the right to end, and last the handle that ends. Any doubt about identity returns before
// terminate is reached.
Result<void, std::string> sentinela_encerrar(uint32_t pid, std::string_view nome, std::span<const std::string> watch_only,
                                             std::span<const std::string> jogos) {
    const std::string nao_encerra = "esse processo o Zantor não encerra";
    // Stands before the table is read, so a protected name is refused even for a pid that does not
    // exist.
    if (sentinela_protegido(nome, watch_only, jogos) || pid == proc::current_pid()) return err(nao_encerra);
    processes::ProcessScanner scanner = processes::proc_scanner_new();
    if (auto r = processes::proc_scan(scanner); !r) return err("não li os processos (erro " + std::to_string(r.error()) + ")");
    // Points into the scanner's table, so scanner must live as long as rec is used, including
    // inside the lambda below.
    const auto* rec = scanner.find(pid);
    if (!rec) return err(std::string("o processo já fechou"));
    // The pid may have passed to another program since the list was shown.
    if (!text::iequals_ascii(rec->image(), nome)) return err(std::string("o processo mudou; atualize a lista"));
    const std::string nao_deixou = "o Windows não deixou encerrar (talvez precise de administrador)";
    // The same process as the table's (its creation time), still running.
    const auto o_mesmo = [&](const proc::Handle& h) -> Status {
        auto t = proc::times(h);
        // Windows reuses pids, and a new process can carry the same name; the creation time tells
        // the two apart.
        if (!t || t->creation != rec->create_time) return err(std::string("o processo mudou; atualize a lista"));
        // An ended process can still be opened while someone holds a handle to it; a set exit time
        // shows that it is over.
        if (t->exit != 0) return err(std::string("o processo já fechou"));
        return {};
    };
    // What it is, read through a handle that may only look: a process that may not be ended
    // (an administrator's, in the Windows folder) is still told apart from one the user may end.
    {
        auto olhar = proc::open(pid, proc::access::query_limited);
        if (!olhar) {
            // 87 is the Windows invalid-parameter error, which opening a process gives for a pid
            // that no longer exists.
            if (olhar.error().code == 87) return err(std::string("o processo já fechou"));
            // Not even a look (a service of the system on a standard account): its file, read by
            // its id alone, still tells a process of the Windows folder.
            if (auto caminho = proc::image_path_of(pid); caminho && sentinela_na_pasta(*caminho, sentinela_pasta_windows()))
                return err(std::string("processo da pasta do Windows: não encerro"));
            return err(nao_deixou);
        }
        if (auto ok = o_mesmo(*olhar); !ok) return err(ok.error());
        auto caminho = proc::image_path(*olhar, opt::kImagePathUnits);
        if (caminho) {
            if (sentinela_na_pasta(*caminho, sentinela_pasta_windows()))
                return err(std::string("processo da pasta do Windows: não encerro"));
            // Another running copy of this program has a different pid, so the first test misses
            // it; its path does not.
            if (winpath::equals(*caminho, proc::current_exe_path())) return err(nao_encerra);
            const auto arquivo = winpath::file_name(*caminho);
            // The table's name and the file behind the handle must agree: a process listed as
            // "renamed.exe" that runs from "other.exe" is refused.
            if (arquivo && !text::iequals_ascii(*arquivo, nome)) return err(std::string("o processo mudou; atualize a lista"));
        } else if (sentinela_nome_windows(nome)) {
            return err(std::string("não consegui ver de onde esse processo do Windows roda: não encerro"));
        }
    }
    // The end on one handle, checked again: the process ended is the process checked.
    auto h = proc::open(pid, proc::access::terminate | proc::access::query_limited);
    if (!h) return err(h.error().code == 87 ? std::string("o processo já fechou") : nao_deixou);
    // The pid could have been reused between the two opens, so the second handle has to pass the
    // same test.
    if (auto ok = o_mesmo(*h); !ok) return err(ok.error());
    if (!proc::terminate(*h, 1)) return err(std::string("o Windows recusou encerrar"));
    return {};
}

// Validates the file, finds the scanner, then asks for elevation, so bad input or an absent
// Defender brings up no prompt. Waiting happens for a single file; the quick scan is left running.
Result<std::string, std::string> sentinela_defender(std::optional<std::string> caminho, const cancel::Token& parar) {
    static const std::string kSemDefender =
        "o Windows Defender não está neste PC (outro antivírus está no lugar dele). Escaneie com o seu antivírus.";
    std::string parametros = "-Scan -ScanType 1";
    if (caminho) {
        std::string limpo = *caminho;
        // A Windows file name cannot hold a quote, so removing them accepts a path pasted with its
        // quotes and keeps the text inside one argument.
        std::erase(limpo, '"');
        // Relative and network paths take the file-not-found error, 2, without the disk being
        // asked.
        auto md = winpath::is_absolute(limpo) && !winpath::is_unc(limpo) ? fs::metadata(limpo) : OsResult<fs::Metadata>(err(os_error(2)));
        if (!md || md->is_dir) return err(std::string("o arquivo para verificar precisa ser um caminho completo de um arquivo que existe"));
        // Always one pair of quotes; backslashes before the closing one doubled, as the
        // command-line rules read them.
        size_t fim_barras = 0;
        while (fim_barras < limpo.size() && limpo[limpo.size() - 1 - fim_barras] == '\\') ++fim_barras;
        parametros = "-Scan -ScanType 3 -File \"" + limpo + std::string(fim_barras, '\\') + "\"";
    }
    auto pf = folders::program_files();
    if (!pf) return err(kSemDefender);
    const std::string scanner = winpath::join(winpath::join(*pf, "Windows Defender"), "MpCmdRun.exe");
    if (!fs::metadata(scanner)) return err(kSemDefender);
    auto child = executar_como_admin(scanner, parametros);
    if (!child) return err(child.error());
    if (!caminho) return std::string("Verificação rápida do Windows Defender iniciada. Ele avisa e põe em quarentena o que achar.");
    auto fim = child->wait(std::chrono::milliseconds(kDefenderEsperaMs), parar);
    // An empty inner value means the wait ended without an exit code. A scanner that did finish is
    // still reported by its code, even if a stop was requested.
    if (fim && !*fim && parar.requested()) return err(std::string(cancel::kEncerrando));
    // Time running out and a failed wait get the same answer, as the scan may well still be
    // running.
    if (!fim || !*fim) return std::string("O Defender ainda está escaneando; ele avisa quando terminar.");
    const uint32_t code = **fim;
    if (code == 0)
        return std::string("O Windows Defender não achou ameaça nesse arquivo. Se ele continuar pesando sem motivo, desinstale o programa.");
    if (code == 2)
        return std::string("O Windows Defender achou ameaça e tratou (quarentena). Reinicie o PC e rode uma verificação completa.");
    return "O Defender terminou com código " + std::to_string(code) + ". Abra a Segurança do Windows para ver o resultado.";
}

}  // namespace zt::quick_tools
