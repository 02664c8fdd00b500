/*
 * Sorts executable names into games and other processes, and rewrites an argument list so that
 * output goes to standard output. The name tests share one wildcard matcher and fixed lists;
 * processo_plausivel first asks nao_e_jogo and then applies its stricter rules. Nothing here keeps
 * state between calls.
 */
#include "agent/proof/games.h"

#include <array>

#include "agent/guards/guard_lists.h"
#include "agent/live/game_names.h"
#include "common/identity.h"
#include "common/text.h"

namespace zt::proof {

namespace {

// Folds without the locale; bytes above 127 pass unchanged, so UTF-8 names stay intact.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

// Entries are patterns for padrao_casa: one without a star must match the whole name.
constexpr std::array<std::string_view, 18> kNaoJogos = {
    "chrome.exe",  "msedge.exe",         "firefox.exe",          "opera.exe",           "brave.exe",
    "vivaldi.exe", "msedgewebview2.exe", "obs64.exe",            "obs-browser-page.exe", "sl-browser-page.exe",
    "Streamlabs*.exe", "dwm.exe",        "csrss.exe",            "explorer.exe",        "System",
    "Discord.exe", "steamwebhelper.exe", "*ChromeBrowser.exe"};

// Compared as whole names, so a star here would be taken literally.
constexpr std::array<std::string_view, 5> kAntiCheatReconhecidos = {
    "EasyAntiCheat.exe", "EasyAntiCheat_EOS.exe", "BEService.exe", "BEService_x64.exe", "EAAntiCheat.GameService.exe"};

// Searched for inside the lowered name, so entries must be lower case to match.
constexpr std::array<std::string_view, 7> kPalavrasNaoJogo = {"launcher",   "setup",        "installer",   "updater",
                                                              "crashreport", "crashhandler", "helper"};

}  // namespace

bool padrao_casa(std::string_view p, std::string_view n) {
    // Greedy walk with one back-up point (the last star): linear for each star, no recursion.
    size_t pi = 0, ni = 0;
    // mark is where the part of the name after the last star's run begins.
    size_t star = std::string_view::npos, mark = 0;
    while (ni < n.size()) {
        if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            mark = ni;
        } else if (pi < p.size() && lower(p[pi]) == lower(n[ni])) {
            ++pi;
            ++ni;
        } else if (star != std::string_view::npos) {
            // Lets the last star take one more byte and retries. For "*ab" on "aab", b fails
            // against the second a, so mark becomes 1 and "ab" then matches.
            pi = star + 1;
            ni = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

bool nao_e_jogo(std::string_view nome) {
    if (is_program_file(nome)) return true;
    if (nome.empty()) return false;
    for (auto p : kNaoJogos)
        if (padrao_casa(p, nome)) return true;
    return false;
}

std::string nome_do_jogo(std::string_view s) { return live::game_display_name(s); }

bool contem_gtaprocess(std::string_view nome) { return lowered(nome).find("gtaprocess") != std::string::npos; }

bool jogo_reconhecido(std::string_view nome, std::span<const std::string> conhecidos,
                      std::span<const std::string> padroes) {
    for (const auto& k : conhecidos)
        if (k.size() == nome.size() && text::iequals_ascii(k, nome)) return true;
    for (const auto& p : padroes)
        if (padrao_casa(p, nome)) return true;
    // Stands after the pattern loop, so a pattern of "*" still accepts an empty name.
    if (nome.empty()) return false;
    for (auto a : kAntiCheatReconhecidos)
        if (a.size() == nome.size() && text::iequals_ascii(a, nome)) return true;
    if ((padrao_casa("FiveM*.exe", nome) || padrao_casa("RedM*.exe", nome)) && !padrao_casa("FiveM*Setup*.exe", nome))
        return true;
    return false;
}

bool processo_plausivel(std::string_view nome) {
    if (nao_e_jogo(nome)) return false;
    const std::string low = lowered(nome);
    // The gtaprocess test comes first, so such a name is not dropped as an anti-cheat image.
    if (low.find("gtaprocess") == std::string::npos && guards::is_anticheat_image(nome)) return false;
    for (auto w : kPalavrasNaoJogo)
        if (low.find(w) != std::string::npos) return false;
    return true;
}

SaidaTrocada trocar_saida_por_stdout(std::span<const std::string> argumentos) {
    SaidaTrocada out;
    for (size_t i = 0; i < argumentos.size(); ++i) {
        if (argumentos[i] == "--output_file") {
            // As the last argument the option has no path: it is dropped and saida stays as it
            // was.
            if (i + 1 < argumentos.size()) {
                if (!out.saida) out.saida = argumentos[i + 1];
                // Skips the path too, even a later one that is not kept: "--output_file a -x
                // --output_file b" leaves "-x --output_stdout" with saida "a".
                ++i;
            }
            continue;
        }
        out.argumentos.push_back(argumentos[i]);
    }
    if (out.saida) out.argumentos.emplace_back("--output_stdout");
    return out;
}

}  // namespace zt::proof
