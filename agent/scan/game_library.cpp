/*
 * Finds game folders on local drives and judges the drives that hold them. Candidates come from
 * fixed locations and from Steam's library list; existing_game_folders drops remote paths,
 * duplicates and missing folders, and group_by_drive collects the labels per drive letter. The two
 * findings work on those groups, one asking the volume for its seek penalty and the other for its
 * free space. A drive that cannot be asked is left out of the finding rather than reported.
 */
#include "agent/scan/game_library.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "common/text.h"
#include "common/winpath.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/storage.h"

namespace zt::scan {

namespace {

constexpr std::string_view kSteamDir = "C:\\Program Files (x86)\\Steam";
// The closing quote is part of the key, so a longer key that merely begins with the same letters
// does not match.
constexpr std::string_view kPathKey = "\"path\"";

// Each "\\" becomes "\", read left to right.
std::string single_backslashes(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        out.push_back(s[i]);
        // Skips the second of a pair so that it cannot begin another one: four backslashes become
        // two, and three also become two.
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\\') ++i;
    }
    return out;
}

// Two folders are the same when these agree: "." and ".." folded as Windows folds a plain path
// before it opens it (".." never above the drive's root), separators made one backslash, ASCII
// lower case, no trailing backslash. A verbatim path ("\\?\") is taken as written, as Windows
// takes it, without its prefix.
std::string folder_key(std::string_view path) {
    const bool verbatim = path.size() >= 4 && path.substr(0, 4) == "\\\\?\\";
    std::string k = text::ascii_lower(verbatim ? winpath::without_verbatim(path) : winpath::resolve_dots(path));
    while (!k.empty() && k.back() == '\\') k.pop_back();
    return k;
}

}  // namespace

// Looks for the path key line by line instead of parsing the nesting. A line with "path" and
// "D:\\SteamLibrary" gives D:\SteamLibrary; text that is not valid UTF-8 gives an empty list.
std::vector<std::string> steam_library_paths(std::string_view vdf) {
    std::vector<std::string> out;
    if (!text::is_valid_utf8(vdf)) return out;
    size_t at = 0;
    while (at <= vdf.size()) {
        size_t end = vdf.find('\n', at);
        if (end == std::string_view::npos) end = vdf.size();
        std::string_view line = vdf.substr(at, end - at);
        // After the last line this is one past the size, which ends the loop even when the text
        // has no final newline.
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string trimmed = text::trim(line);
        if (trimmed.rfind(kPathKey, 0) != 0) continue;
        std::string_view rest = trimmed;
        rest.remove_prefix(kPathKey.size());
        std::string value = text::trim(rest);
        std::string_view v = value;
        while (!v.empty() && v.front() == '"') v.remove_prefix(1);
        while (!v.empty() && v.back() == '"') v.remove_suffix(1);
        if (v.empty()) continue;
        out.push_back(single_backslashes(v));
    }
    return out;
}

std::vector<GameFolder> game_folder_candidates() {
    std::vector<GameFolder> out;
    if (auto local = env::get("LOCALAPPDATA")) out.push_back({"FiveM", winpath::join(*local, "FiveM")});
    if (auto vdf = fs::read_file(std::string(kSteamDir) + "\\steamapps\\libraryfolders.vdf"))
        for (auto& p : steam_library_paths(*vdf)) out.push_back({"Steam", std::move(p)});
    // Comes after the entries of the library file, so if that file names this folder too,
    // existing_game_folders keeps the earlier one and drops this.
    out.push_back({"Steam", std::string(kSteamDir)});
    out.push_back({"Epic Games", "C:\\Program Files\\Epic Games"});
    out.push_back({"Riot Games", "C:\\Riot Games"});
    out.push_back({"Rockstar Games", "C:\\Program Files\\Rockstar Games"});
    return out;
}

// The separator after the colon is required: C: and C:Games depend on the drive's current
// directory and are refused, as is \\server\share.
bool is_local_drive_path(std::string_view path) {
    const std::string p = winpath::without_verbatim(path);
    return p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' && winpath::is_separator(p[2]);
}

std::vector<GameFolder> existing_game_folders(const std::vector<GameFolder>& candidates,
                                              const std::function<bool(std::string_view)>& is_dir) {
    std::vector<GameFolder> out;
    std::unordered_set<std::string> seen;
    for (const auto& c : candidates) {
        // A folder on another machine would be asked over the network at every scan.
        if (!is_local_drive_path(c.path)) continue;
        // A later duplicate names the same folder: it is neither probed nor listed.
        if (!seen.insert(folder_key(c.path)).second) continue;
        if (is_dir ? is_dir(c.path) : fs::is_dir(c.path)) out.push_back(c);
    }
    return out;
}

std::vector<DriveGroup> group_by_drive(const std::vector<GameFolder>& folders) {
    // Drive C is there from the start, so disk_full_finding checks it even without games;
    // disk_game_hdd_finding skips it while it has no labels.
    std::vector<DriveGroup> groups{DriveGroup{'C', {}}};
    for (const auto& f : folders) {
        const auto& p = f.path;
        if (p.size() < 2 || p[1] != ':' || !std::isalpha(static_cast<unsigned char>(p[0]))) continue;
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
        auto g = std::find_if(groups.begin(), groups.end(), [&](const DriveGroup& x) { return x.letter == letter; });
        if (g == groups.end()) {
            groups.push_back(DriveGroup{letter, {}});
            // push_back may move the elements and invalidate g, so it is taken again from the new
            // end.
            g = groups.end() - 1;
        }
        // Two Steam libraries on the same drive give the label "Steam" once.
        if (std::find(g->labels.begin(), g->labels.end(), f.label) == g->labels.end()) g->labels.push_back(f.label);
    }
    return groups;
}

namespace {

// The volume's seek-penalty flag; none when it cannot be asked.
std::optional<bool> seek_penalty(char letter) {
    // Asks for neither read nor write access, which Windows grants on a volume without
    // administrator rights and which is enough for this query.
    auto dev = storage::open(fmt::format("\\\\.\\{}:", letter), storage::Access::None);
    if (!dev) return std::nullopt;
    // The zeros are part of the request: a query type of 0 is the standard query.
    std::array<std::byte, storage::query::size> q{};
    const uint32_t id = storage::property::seek_penalty;
    std::memcpy(q.data() + storage::query::property_id, &id, 4);
    std::array<std::byte, storage::seek_penalty::size> answer{};
    auto got = storage::control(*dev, storage::kIoctlStorageQueryProperty, q, answer);
    // The returned byte count must reach past the flag's offset; with a shorter answer the
    // buffer's initial zero would pass for "no seek penalty".
    if (!got || *got <= storage::seek_penalty::incurs_seek_penalty) return std::nullopt;
    return answer[storage::seek_penalty::incurs_seek_penalty] != std::byte{0};
}

}  // namespace

std::optional<Finding> disk_game_hdd_finding(const std::vector<DriveGroup>& groups) {
    std::vector<std::string> lines;
    for (const auto& g : groups) {
        if (g.labels.empty()) continue;
        if (seek_penalty(g.letter) == true)
            lines.push_back(fmt::format("{} em {}:", fmt::join(g.labels, ", "), g.letter));
    }
    if (lines.empty()) return std::nullopt;
    Finding f;
    f.rule_id = "R-DISK-GAME-HDD";
    f.severity = Severity::Warning;
    f.title = "Jogos num HD mecânico";
    f.detail = fmt::format(
        "{}. Em mundo aberto (FiveM, GTA) o HD não acompanha o carregamento do mapa: são as travadas ao andar e as "
        "texturas sumindo. Mover o jogo para um SSD é o maior ganho contra engasgo.",
        fmt::join(lines, "; "));
    return f;
}

std::optional<Finding> disk_full_finding(const std::vector<DriveGroup>& groups) {
    constexpr uint64_t kMinFree = 20ull << 30;
    std::vector<std::string> lines;
    for (const auto& g : groups) {
        auto space = storage::free_space(fmt::format("{}:\\", g.letter));
        // A total of 0 would make the percentage below divide by zero.
        if (!space || space->total == 0) continue;
        const uint64_t free = space->free_to_caller, total = space->total;
        // Either limit is enough: 150 GiB free of 2048 GiB is above the first but less than a
        // tenth. The 128-bit product keeps a very large free count times ten from wrapping.
        const bool full = free < kMinFree || static_cast<unsigned __int128>(free) * 10 < total;
        if (!full) continue;
        // GB here means 2^30 bytes: 12,000,000,000 free of 500,000,000,000 is 11.18 and 2.4%,
        // shown as 11 GB and 2%.
        lines.push_back(fmt::format("{}: com {:.0f} GB livres ({:.0f}%)", g.letter,
                                    std::round(static_cast<double>(free) / double(1ull << 30)),
                                    std::round(static_cast<double>(free) * 100.0 / static_cast<double>(total))));
    }
    if (lines.empty()) return std::nullopt;
    Finding f;
    f.rule_id = "R-DISK-FULL";
    f.severity = Severity::Warning;
    f.title = "Disco quase cheio";
    f.detail = fmt::format(
        "{}. Com pouco espaço o Windows e o cache do jogo ficam sem onde gravar: engasgos e atualizações que "
        "falham. Libere pelo menos 20 GB.",
        fmt::join(lines, "; "));
    return f;
}

}  // namespace zt::scan
