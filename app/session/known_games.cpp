/*
 * Recognises games by executable name against a fixed table, which can also be handed out whole as
 * a list.
 */
#include "app/session/known_games.h"

#include <array>

#include "common/text.h"

namespace zt::app {

namespace {

// The size must follow the entries: with too few, the array is filled up with empty names, which
// would enter the list and match an empty name.
constexpr std::array<std::string_view, 48> kGames{
    "cs2.exe", "dota2.exe", "r5apex.exe", "r5apex_dx12.exe", "RocketLeague.exe", "RainbowSix.exe",
    "Overwatch.exe", "VALORANT-Win64-Shipping.exe", "FortniteClient-Win64-Shipping.exe", "League of Legends.exe",
    "eldenring.exe", "Cyberpunk2077.exe", "GTA5.exe", "GTA5_Enhanced.exe", "cod.exe", "TslGame.exe",
    "PUBG-Win64-Shipping.exe", "Minecraft.Windows.exe", "RobloxPlayerBeta.exe", "Marvel-Win64-Shipping.exe",
    "DeltaForceClient-Win64-Shipping.exe", "Aion2.exe", "PokeMMO.exe", "bf6.exe", "Warframe.x64.exe",
    "destiny2.exe", "HELLDIVERS2.exe", "ArcRaiders.exe", "TheFinals.exe", "HogwartsLegacy.exe",
    "HogwartsLegacy-Win64-Shipping.exe", "RDR2.exe", "FC26.exe", "FC25.exe", "eFootball.exe",
    "Palworld-Win64-Shipping.exe", "witcher3.exe", "ForzaHorizon5.exe", "MonsterHunterWilds.exe", "Starfield.exe",
    "GenshinImpact.exe", "ZenlessZoneZero.exe", "StarRail.exe", "NBA2K26.exe", "Rust.exe", "Tarkov.exe",
    "EscapeFromTarkov.exe", "FortniteLauncher.exe",
};

}  // namespace

std::vector<std::string> jogos_conhecidos() { return {kGames.begin(), kGames.end()}; }

// Expects the bare file name, in any ASCII case: "CS2.EXE" matches, a full path does not.
bool is_known_game(std::string_view exe_name) {
    for (std::string_view g : kGames)
        if (g.size() == exe_name.size() && text::iequals_ascii(g, exe_name)) return true;
    return false;
}

}  // namespace zt::app
