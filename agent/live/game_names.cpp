#include "agent/live/game_names.h"

#include <array>
#include <utility>

#include "common/text.h"

namespace zt::live {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 31> kTitles = {{
    {"cs2", "Counter-Strike 2"},
    {"cod", "Call of Duty"},
    {"gta5", "GTA V"},
    {"gta5_enhanced", "GTA V"},
    {"rdr2", "Red Dead Redemption 2"},
    {"fc25", "EA FC 25"},
    {"fc26", "EA FC 26"},
    {"aion2", "Aion 2"},
    {"r5apex", "Apex Legends"},
    {"r5apex_dx12", "Apex Legends"},
    {"tslgame", "PUBG"},
    {"pubg-win64-shipping", "PUBG"},
    {"witcher3", "The Witcher 3"},
    {"overwatch", "Overwatch 2"},
    {"eldenring", "Elden Ring"},
    {"rainbowsix", "Rainbow Six Siege"},
    {"rainbowsix_be", "Rainbow Six Siege"},
    {"rocketleague", "Rocket League"},
    {"cyberpunk2077", "Cyberpunk 2077"},
    {"forzahorizon5", "Forza Horizon 5"},
    {"genshinimpact", "Genshin Impact"},
    {"hogwartslegacy", "Hogwarts Legacy"},
    {"hogwartslegacy-win64-shipping", "Hogwarts Legacy"},
    {"robloxplayerbeta", "Roblox"},
    {"league of legends", "League of Legends"},
    {"minecraft.windows", "Minecraft"},
    {"monsterhunterwilds", "Monster Hunter Wilds"},
    {"marvel-win64-shipping", "Marvel Rivals"},
    {"valorant-win64-shipping", "Valorant"},
    {"palworld-win64-shipping", "Palworld"},
    {"fortniteclient-win64-shipping", "Fortnite"},
}};

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

std::string game_display_name(std::string_view arg) {
    std::string_view name = arg;
    if (const size_t cut = name.find_last_of("\\/"); cut != std::string_view::npos) name = name.substr(cut + 1);
    std::string_view stem = name;
    if (ends_with(stem, ".exe") || ends_with(stem, ".EXE")) stem = stem.substr(0, stem.size() - 4);
    if (stem.empty()) return {};
    const std::string lower = text::ascii_lower(stem);
    for (const auto& [key, title] : kTitles)
        if (lower == key) return std::string(title);
    if (lower.rfind("fivem_", 0) == 0) return "FiveM";
    if (lower.rfind("redm_", 0) == 0) return "RedM";
    return std::string(stem);
}

bool is_titled_game(std::string_view arg) {
    std::string_view name = arg;
    if (const size_t cut = name.find_last_of("\\/"); cut != std::string_view::npos) name = name.substr(cut + 1);
    std::string_view stem = name;
    if (ends_with(stem, ".exe") || ends_with(stem, ".EXE")) stem = stem.substr(0, stem.size() - 4);
    if (stem.empty()) return false;
    for (const auto& [key, title] : kTitles)
        if (text::iequals_ascii(stem, key)) return true;
    const auto starts = [&](std::string_view head) {
        return stem.size() >= head.size() && text::iequals_ascii(stem.substr(0, head.size()), head);
    };
    return starts("fivem_") || starts("redm_");
}

std::span<const std::pair<std::string_view, std::string_view>> game_titles() { return kTitles; }

}  // namespace zt::live
