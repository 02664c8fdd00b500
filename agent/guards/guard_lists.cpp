/*
 * Decides whether a process or a service is on a fixed list of names, by comparing whole names
 * with compile-time arrays. A process goes through the pid tests first, then its path is cut down
 * to the file name, and the system list and the anti-cheat list are tried in that order; the first
 * hit gives the reason. The returned views refer to string literals or to the caller's own
 * characters, and nothing is kept between calls.
 */
#include "agent/guards/guard_lists.h"

#include <span>

#include "common/text.h"
#include "platform/processes.h"

namespace zt::guards {

namespace {

constexpr std::string_view kSystemImages[] = {
    "system",
    "system idle process",
    "secure system",
    "registry",
    "memory compression",
    "smss.exe",
    "csrss.exe",
    "wininit.exe",
    "winlogon.exe",
    "services.exe",
    "lsass.exe",
    "lsaiso.exe",
    "svchost.exe",
    "dwm.exe",
    "fontdrvhost.exe",
    "audiodg.exe",
    "msmpeng.exe",
    "nissrv.exe",
    "mpdefendercoreservice.exe",
    "securityhealthservice.exe",
    "smartscreen.exe",
    "sgrmbroker.exe",
    "spoolsv.exe",
    "wudfhost.exe",
    "conhost.exe",
    "explorer.exe",
    "sihost.exe",
    "ctfmon.exe",
    "taskhostw.exe",
    "runtimebroker.exe",
    "searchhost.exe",
    "startmenuexperiencehost.exe",
    "shellexperiencehost.exe",
    "trustedinstaller.exe",
    "tiworker.exe",
};
// The count has to change together with the list, so an entry lost or added by accident stops the
// build.
static_assert(std::size(kSystemImages) == 35);

constexpr std::string_view kProtectedServices[] = {
    "bits",      "usosvc",       "mpssvc",           "sysmain",
    "wuauserv",  "wdnissvc",     "cryptsvc",         "windefend",
    "waasmedicsvc", "trustedinstaller", "securityhealthservice",
};
static_assert(std::size(kProtectedServices) == 11);

constexpr std::string_view kAnticheatImages[] = {
    "easyanticheat.exe",
    "easyanticheat_eos.exe",
    "easyanticheat_eos_setup.exe",
    "beservice.exe",
    "beservice_x64.exe",
    "bedaisy.exe",
    "vgc.exe",
    "vgtray.exe",
    "faceit.exe",
    "faceitservice.exe",
    "faceitclient.exe",
    "eaanticheat.gameservice.exe",
    "eaanticheat.installer.exe",
    "gamemon.exe",
    "gamemon64.exe",
    "gameguard.des",
    "npggnt.des",
    "xigncode.exe",
    "x3.xem",
    "pnkbstra.exe",
    "pnkbstrb.exe",
    "zakynthos.exe",
    "nprotect.exe",
    "ace-tray.exe",
    "sguard64.exe",
    "sguardsvc64.exe",
    "mhyprot2.exe",
    "atvi-randgrid_sr.exe",
};
static_assert(std::size(kAnticheatImages) == 28);

// Patterns must be lower case: star_match folds only the name, so a capital letter here could
// never match.
constexpr std::string_view kLauncherPatterns[] = {"fivem*.exe", "redm*.exe"};

// The fixed names are lower case, so only the candidate needs folding.
bool in_list(std::string_view name, std::span<const std::string_view> list) {
    // An entry needs the same length as the name, so "svchost" and "svchost.exe.bak" both miss
    // "svchost.exe".
    for (auto fixed : list)
        if (fixed.size() == name.size() && text::iequals_ascii(fixed, name)) return true;
    return false;
}

// One-star pattern match over the whole name, ASCII case ignored, backtracking to the star.
bool star_match(std::string_view name, std::string_view pattern) {
    size_t n = 0, p = 0;
    size_t star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && text::ascii_lower(name[n]) == pattern[p]) {
            ++n;
            ++p;
        } else if (star != std::string_view::npos) {
            // The star takes one byte more and the rest of the pattern starts over. With
            // "redm.exe.exe" and "redm*.exe", the first ".exe" uses up the pattern too early, so
            // the star grows until it covers that ".exe" and the second one ends the match.
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace

std::string_view image_file_name(std::string_view image) {
    // A path that ends in a separator gives an empty name.
    const auto cut = image.find_last_of("\\/");
    return cut == std::string_view::npos ? image : image.substr(cut + 1);
}

std::optional<std::string_view> protected_process_reason(std::optional<uint32_t> pid, std::string_view image) {
    // The pid tests come before the names, so pid 4 reports the kernel even when its image is an
    // anti-cheat name.
    if (pid) {
        if (*pid == 0 || *pid == 4) return "processo do kernel";
        if (*pid == proc::current_pid()) return "o próprio agente";
    }
    const auto name = image_file_name(image);
    if (in_list(name, kSystemImages)) return "processo de sistema";
    if (is_anticheat_image(name)) return "anti-cheat";
    return std::nullopt;
}

bool is_protected_service(std::string_view name) { return in_list(name, kProtectedServices); }

bool is_anticheat_image(std::string_view image) {
    const auto name = image_file_name(image);
    if (name.empty()) return false;
    if (in_list(name, kAnticheatImages)) return true;
    // These names vary in the middle, as in "fivem_b2944_gtaprocess.exe", so the exact list cannot
    // hold them.
    for (auto pattern : kLauncherPatterns)
        if (star_match(name, pattern)) return true;
    return false;
}

}  // namespace zt::guards
