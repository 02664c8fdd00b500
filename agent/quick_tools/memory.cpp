/*
 * Classifies process names, reports physical memory, ranks heavy applications that have a window,
 * and asks the windows of one application to close. For the ranking, memoria_pesados takes a
 * process scan and a window list, and memoria_pesados_de joins them by pid, groups by name and
 * filters. memoria_fechar takes a bare name, so it applies the name and class checks itself, then
 * scans before and after a wait to measure the memory released. No state is kept between calls.
 */
#include "agent/quick_tools/memory.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <unordered_map>
#include <unordered_set>

#include "agent/guards/guard_lists.h"
#include "agent/live/game_match.h"
#include "agent/processes/scanner.h"
#include "common/identity.h"
#include "common/json.h"
#include "common/text.h"
#include "platform/clock.h"
#include "platform/memory_status.h"
#include "platform/processes.h"

namespace zt::quick_tools {

namespace {

// Whole names, compared without ASCII case, so the mixed spelling here does not matter. The array
// size is written out: adding a name means raising it, or the initializer no longer compiles.
constexpr std::array<std::string_view, 21> kSistema{
    "smss.exe",          "csrss.exe",         "lsass.exe",          "wininit.exe",
    "winlogon.exe",      "services.exe",      "svchost.exe",        "audiodg.exe",
    "system",            "dwm.exe",           "registry",           "lockapp.exe",
    "explorer.exe",      "searchhost.exe",    "TextInputHost.exe",  "memory compression",
    "SystemSettings.exe", "msedgewebview2.exe", "ShellExperienceHost.exe", "ApplicationFrameHost.exe",
    "StartMenuExperienceHost.exe"};

// Tested after the protected names; a match stays in the heavy list but is marked as not closable.
constexpr std::array<std::string_view, 7> kNavegadores{"chrome.exe", "msedge.exe",  "firefox.exe", "opera.exe",
                                                      "brave.exe",  "vivaldi.exe", "opera_gx.exe"};

template <class List>
bool in_list(const List& list, std::string_view nome) {
    return std::any_of(list.begin(), list.end(), [&](const auto& n) { return text::iequals_ascii(n, nome); });
}

// A known game's name, or a game the user declared: a watch-only pattern ('*' any run).
bool is_jogo(std::string_view nome, std::span<const std::string> jogos) {
    return std::any_of(jogos.begin(), jogos.end(), [&](const std::string& j) { return live::glob_match(j, nome); });
}

}  // namespace

// The first match wins, so the order is a rule: a browser name that also matches a pattern in
// jogos comes out as Protegido, not Navegador.
MemoriaClasse memoria_classificar(std::string_view nome, std::span<const std::string> jogos) {
    if (in_list(kSistema, nome) || is_program_file(nome)) return MemoriaClasse::Protegido;
    if (guards::is_anticheat_image(nome)) return MemoriaClasse::Protegido;
    if (is_jogo(nome, jogos)) return MemoriaClasse::Protegido;
    if (in_list(kNavegadores, nome)) return MemoriaClasse::Navegador;
    return MemoriaClasse::Fechavel;
}

bool nome_processo_valido(std::string_view nome) {
    if (nome.empty() || nome.size() > 128) return false;
    // Plain range comparisons keep the locale out of it, and the bytes of an accented UTF-8 letter
    // fail them.
    auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    if (!alnum(nome[0])) return false;
    return std::all_of(nome.begin(), nome.end(),
                       [&](char c) { return alnum(c) || c == ' ' || c == '-' || c == '.' || c == '_'; });
}

json::Json memoria_status() {
    uint64_t total = 0, livre = 0;
    uint32_t uso = 0;
    if (auto g = mem::global_status()) {
        // Shifting by 20 turns bytes into whole MiB, rounded down.
        total = g->total_phys >> 20;
        livre = g->avail_phys >> 20;
        uso = g->load_pct;
    }
    json::Json out = json::Json::object();
    out["totalMb"] = total;
    out["livreMb"] = livre;
    out["usoPct"] = uso;
    return out;
}

// A process with several such windows appears several times; both lookups by pid tolerate that.
std::vector<uint32_t> pids_com_janela(std::span<const topwin::TopWindow> janelas) {
    std::vector<uint32_t> out;
    for (const auto& w : janelas)
        if (w.visible && !w.owned) out.push_back(w.pid);
    return out;
}

json::Json memoria_pesados_de(std::span<const ProcessoMemoria> processos, std::span<const uint32_t> com_janela,
                              std::span<const std::string> jogos, uint32_t own_pid) {
    struct Grupo {
        std::string nome;
        uint64_t bytes = 0;
        uint32_t processos = 0;
        bool janela = false;
    };
    // A set drops repeated pids and keeps the lookup per process cheap.
    const std::unordered_set<uint32_t> janelas(com_janela.begin(), com_janela.end());
    std::vector<Grupo> grupos;
    std::unordered_map<std::string, size_t> por_nome;
    for (const auto& p : processos) {
        if (p.pid <= 4 || p.pid == own_pid) continue;
        // The map holds an index into grupos, not a pointer, because the vector may move its
        // elements as it grows. A new name gets the current size as its index, which the push_back
        // right after makes valid; the two must stay together.
        auto [it, novo] = por_nome.try_emplace(text::ascii_lower(p.nome), grupos.size());
        // The first spelling seen becomes the displayed name.
        if (novo) grupos.push_back({p.nome, 0, 0, false});
        Grupo& g = grupos[it->second];
        g.bytes += p.private_bytes;
        ++g.processos;
        // One window in any process of the group is enough for the whole group.
        g.janela = g.janela || janelas.contains(p.pid);
    }
    std::vector<Grupo> kept;
    for (auto& g : grupos) {
        // The limit applies to the group's sum in bytes, so many small processes can pass
        // together, while 150 MiB less one byte fails.
        if (g.bytes < kPesadoMinBytes || !g.janela || is_jogo(g.nome, jogos)) continue;
        if (memoria_classificar(g.nome, jogos) == MemoriaClasse::Protegido) continue;
        kept.push_back(std::move(g));
    }
    // Compares the whole MiB that are displayed: 700 MiB and 700 MiB plus one byte tie, and the
    // stable sort keeps them in the order first seen.
    std::stable_sort(kept.begin(), kept.end(), [](const Grupo& a, const Grupo& b) { return (a.bytes >> 20) > (b.bytes >> 20); });
    // Cut after sorting, so the smallest entries are the ones dropped.
    if (kept.size() > kPesadosMax) kept.resize(kPesadosMax);
    json::Json out = json::Json::array();
    for (const auto& g : kept) {
        const bool navegador = memoria_classificar(g.nome, jogos) == MemoriaClasse::Navegador;
        json::Json e = json::Json::object();
        e["nome"] = g.nome;
        e["mb"] = g.bytes >> 20;
        e["processos"] = g.processos;
        // A name the close refuses ("Notepad++.exe") is not offered a close that always fails.
        e["podeFechar"] = !navegador && nome_processo_valido(g.nome);
        e["motivo"] = navegador ? json::Json(std::string(kMotivoNavegador)) : json::Json(nullptr);
        out.push_back(std::move(e));
    }
    return out;
}

namespace {

// The pid order matters downstream: it settles which spelling names a group and how ties are
// ordered.
std::vector<ProcessoMemoria> processos_de(const processes::ProcessScanner& s) {
    std::vector<ProcessoMemoria> out;
    out.reserve(s.table().size());
    for (const auto& [pid, r] : s.table()) out.push_back({pid, r.image(), r.private_bytes});
    // The table has no order of its own; the system's order is by pid closely enough for a view.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    return out;
}

}  // namespace

json::Json memoria_pesados(std::span<const std::string> jogos) {
    processes::ProcessScanner scanner = processes::proc_scanner_new();
    // A process that starts after this scan may own a listed window, but its pid matches no
    // scanned process and is ignored.
    if (!processes::proc_scan(scanner)) return json::Json::array();
    const auto janelas = topwin::list();
    const auto com_janela = pids_com_janela(janelas);
    const auto processos = processos_de(scanner);
    return memoria_pesados_de(processos, com_janela, jogos, proc::current_pid());
}

Result<uint64_t, std::string> memoria_fechar(std::string_view nome, std::span<const std::string> jogos,
                                             const cancel::Token& parar) {
    if (!nome_processo_valido(nome)) return err(std::string("nome inválido"));
    if (memoria_classificar(nome, jogos) != MemoriaClasse::Fechavel || is_jogo(nome, jogos))
        return err(std::string("esse app o Zantor não fecha"));
    processes::ProcessScanner scanner = processes::proc_scanner_new();
    if (auto r = processes::proc_scan(scanner); !r) return err("não li os processos (erro " + std::to_string(r.error()) + ")");
    std::unordered_set<uint32_t> pids;
    uint64_t antes = 0;
    // Excluded by pid as well as by class, so this process is not a target under whatever name it
    // runs.
    const uint32_t own = proc::current_pid();
    for (const auto& [pid, rec] : scanner.table()) {
        if (pid == own || !text::iequals_ascii(rec.image(), nome)) continue;
        pids.insert(pid);
        antes += rec.private_bytes;
    }
    // Targets are collected before anything is posted, so an application without a suitable window
    // is refused with nothing sent.
    std::vector<uint64_t> alvos;
    for (const auto& w : topwin::list())
        if (w.visible && !w.owned && pids.contains(w.pid)) alvos.push_back(w.handle);
    if (alvos.empty()) return err(std::string("esse app não tem janela aberta para fechar"));
    // The result of a post is dropped; what counts is the memory measured afterwards.
    for (uint64_t h : alvos) (void)topwin::post_close(h);
    // Gives the application time to react. A false return means the wait was cancelled, though the
    // close requests have already gone out.
    if (!parar.sleep_for(std::chrono::seconds(3))) return err(std::string(cancel::kEncerrando));
    (void)processes::proc_scan(scanner);
    uint64_t depois = 0;
    // Sums only the pids from the first scan: one that has exited adds nothing, and a newly
    // started process of the same name is not counted.
    for (uint32_t pid : pids)
        if (const auto* rec = scanner.find(pid)) depois += rec->private_bytes;
    // Memory may have grown during the wait; the comparison avoids an unsigned wrap and answers 0.
    // From 600 MiB down to 100 MiB gives 500.
    return (antes > depois ? antes - depois : 0) >> 20;
}

}  // namespace zt::quick_tools
