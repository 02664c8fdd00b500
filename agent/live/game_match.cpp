/*
 * Compares process image names with fixed and configured name lists, ignoring ASCII case. The star
 * match serves both the built-in list of non-games and the watch-only patterns, while declared
 * names must be equal as a whole. Nothing is kept between calls.
 */
#include "agent/live/game_match.h"

#include <array>

#include "common/text.h"

namespace zt::live {

namespace {

// Folds A to Z only and leaves bytes above 127 alone, so the result does not depend on the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr std::array<std::string_view, 18> kNotGames = {
    "chrome.exe",           "msedge.exe",          "firefox.exe",        "opera.exe",
    "brave.exe",            "vivaldi.exe",         "msedgewebview2.exe", "obs64.exe",
    "obs-browser-page.exe", "sl-browser-page.exe", "Streamlabs*.exe",    "dwm.exe",
    "csrss.exe",            "explorer.exe",        "System",             "Discord.exe",
    "steamwebhelper.exe",   "*ChromeBrowser.exe",
};

}  // namespace

bool glob_match(std::string_view p, std::string_view n) {
    size_t pi = 0, ni = 0;
    size_t star = std::string_view::npos, resume = 0;
    while (ni < n.size()) {
        if (pi < p.size() && p[pi] == '*') {
            // Only the latest star is remembered. Once a later star is reached, the earlier ones
            // need no retry, which keeps the work bounded without recursion.
            star = pi++;
            resume = ni;
        } else if (pi < p.size() && lower(p[pi]) == lower(n[ni])) {
            ++pi;
            ++ni;
        } else if (star != std::string_view::npos) {
            pi = star + 1;
            ni = ++resume;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

bool is_not_game_process(std::string_view name, std::string_view own_name) {
    if (name.size() == own_name.size() && text::iequals_ascii(name, own_name)) return true;
    if (name.empty()) return false;
    for (std::string_view p : kNotGames)
        if (glob_match(p, name)) return true;
    return false;
}

std::optional<NameMatch> find_named_game(const processes::ProcessScanner::Table& table,
                                         std::span<const std::string> declared,
                                         std::span<const std::string> watch_only) {
    if (!declared.empty()) {
        // The whole table is searched for declared names before any pattern is tried, so a
        // declared game late in the table beats a watch-only match that comes earlier.
        for (const auto& [pid, r] : table) {
            const std::string& img = r.image();
            for (const auto& d : declared)
                if (d.size() == img.size() && text::iequals_ascii(d, img)) return NameMatch{pid, true};
        }
    }
    if (!watch_only.empty()) {
        for (const auto& [pid, r] : table)
            for (const auto& w : watch_only)
                if (glob_match(w, r.image())) return NameMatch{pid, false};
    }
    return std::nullopt;
}

}  // namespace zt::live
