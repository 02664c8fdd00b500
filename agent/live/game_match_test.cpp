/*
 * Tests the star match, the exclusion of non-games, the search for a named game and the display
 * titles, mostly with tables of inputs and expected answers. The process table is filled by hand,
 * so no real process is needed. The last test reads the page's script from the source tree with
 * two small parsing helpers and compares its titles with those of the core.
 */
#include "agent/live/game_match.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include "platform/simulated/machine.h"

#include <chrono>

#include "agent/live/game_names.h"

namespace zt::live {
namespace {

TEST(GlobMatch, StarsAndAsciiCase) {
    struct Case {
        std::string_view pattern, name;
        bool match;
    };
    // The rows cover a star that takes nothing ("fivem__gtaprocess.EXE"), patterns made only of
    // stars against an empty name, and text left over after the pattern ends.
    const Case cases[] = {
        {"FiveM_*_GTAProcess.exe", "FiveM_b2944_GTAProcess.exe", true},
        {"FiveM_*_GTAProcess.exe", "fivem__gtaprocess.EXE", true},
        {"FiveM_*_GTAProcess.exe", "FiveM_b2944_GTAProcess.exe.bak", false},
        {"*", "", true},
        {"**", "", true},
        {"", "", true},
        {"a", "", false},
        {"", "a", false},
        {"*.exe", "a.exe", true},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
        {"game.exe", "GAME.EXE", true},
        {"jogo\xc3\x89.exe", "jogo\xc3\xa9.exe", false},  // only A to Z are folded
        {"?.exe", "a.exe", false},                        // "?" is an ordinary byte
    };
    for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
}

// The final "b" can never match, so the matcher has to run through the whole name. Each of the
// first 63 stars settles at once; only the last is retried, about 20000 times with a couple of
// steps each. Trying every split between the 64 stars would not end in practical time.
TEST(GlobMatch, HostilePatternsEndQuickly) {
    const std::string name(20000, 'a');
    std::string pattern;
    for (int i = 0; i < 64; ++i) pattern += "*a";
    pattern += "b";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(glob_match(pattern, name));
    // A wide limit, so that a slow or busy machine does not fail the test.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(NotAGame, ShellBrowsersStreamingAndTheProgramItself) {
    struct Case {
        std::string_view name;
        bool excluded;
    };
    // "streamlabs.dll" shows that the ending of "Streamlabs*.exe" counts, and "ZANTOR.exe" is
    // excluded only because the call passes that program's name as its own.
    const Case cases[] = {
        {"STREAMLABS OBS.exe", true}, {"Streamlabs Desktop.exe", true}, {"streamlabs.dll", false},
        {"MyChromeBrowser.exe", true}, {"Chrome.EXE", true},            {"explorer.exe", true},
        {"System", true},             {"Discord.exe", true},            {"cs2.exe", false},
        {"ZANTOR.exe", true},         {"", false},                      {"obs32.exe", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_not_game_process(c.name, "Zantor.exe"), c.excluded) << c.name;
}

TEST(NamedGame, DeclaredNamesBeforeWatchOnlyPatterns) {
    processes::ProcessScanner::Table t(16, processes::ProcessScanner::PidHash{});
    auto add = [&](uint32_t pid, std::string name) {
        t[pid].pid = pid;
        t[pid].name = std::make_shared<const std::string>(std::move(name));
    };
    add(8, "explorer.exe");
    add(12, "FiveM_b2944_GTAProcess.exe");
    add(16, "CS2.EXE");
    // The watch-only match has pid 12 and the declared game pid 16, in other letter case, so a
    // result of 16 cannot come from taking the lowest pid.
    const std::vector<std::string> declared{"cs2.exe"}, watch{"FiveM_*.exe"}, none;
    auto m = find_named_game(t, declared, watch);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->pid, 16u);
    EXPECT_TRUE(m->declared);
    m = find_named_game(t, none, watch);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->pid, 12u);
    EXPECT_FALSE(m->declared);
    EXPECT_FALSE(find_named_game(t, none, none));
    const processes::ProcessScanner::Table empty(16, processes::ProcessScanner::PidHash{});
    EXPECT_FALSE(find_named_game(empty, declared, watch));
}

TEST(GameDisplayName, KnownTitlesAndBareNames) {
    // A title is found in any letter case, with or without a path or extension. A name without a
    // title loses only a lower-case ".exe", so "Notepad.Exe" stays whole. "fivem" without an
    // underscore or extension also comes back unchanged.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"C:\\Games\\Counter-Strike Global Offensive\\game\\bin\\win64\\cs2.exe", "Counter-Strike 2"},
        {"CS2.EXE", "Counter-Strike 2"},
        {"FiveM_b2944_GTAProcess.exe", "FiveM"},
        {"RedM_GameProcess.exe", "RedM"},
        {"Notepad.exe", "Notepad"},
        {"Notepad.Exe", "Notepad.Exe"},
        {"C:\\Games\\", ""},
        {"", ""},
        {".exe", ""},
        {"GTA5_Enhanced.exe", "GTA V"},
        {"GTA5.exe", "GTA V"},
        {"/opt/jogos/League of Legends.exe", "League of Legends"},
        {"Minecraft.Windows.exe", "Minecraft"},
        {"FortniteClient-Win64-Shipping.exe", "Fortnite"},
        {"fivem", "fivem"},
        {"cs2", "Counter-Strike 2"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(game_display_name(in), out) << in;
}

// A known game is one with a title: found without regard to letter case, and never a bare stem.
TEST(GameDisplayName, AKnownGameIsOneWithATitle) {
    // "fivem_" is enough to count as known, although nothing follows the underscore.
    const std::pair<std::string_view, bool> cases[] = {
        {"C:\\Riot Games\\VALORANT\\live\\VALORANT-Win64-Shipping.exe", true},
        {"cs2.EXE", true},
        {"FiveM_b2944_GTAProcess.exe", true},
        {"fivem_", true},
        {"Resolve.exe", false},
        {"Notepad.Exe", false},
        {"", false},
        {".exe", false},
        {"C:\\Games\\", false},
    };
    for (const auto& [in, known] : cases) EXPECT_EQ(is_titled_game(in), known) << in;
}

// The length of the run at the start of text of characters that are lowercase letters, digits or in
// `more`.
size_t name_run(std::string_view text, std::string_view more) {
    size_t n = 0;
    // Explicit ranges keep the locale out of it; a capital letter ends the run.
    while (n < text.size() && ((text[n] >= 'a' && text[n] <= 'z') || (text[n] >= '0' && text[n] <= '9') ||
                               more.find(text[n]) != std::string_view::npos))
        ++n;
    return n;
}

// The entry `'key': 'title'` (key: lowercase letters, digits, "_. -") or `key: 'title'` (key:
// lowercase letters, digits, "_") that starts at the start of text: its length, key and title
// (length 0: none starts there).
size_t table_entry(std::string_view text, std::string& key, std::string& title) {
    // For 'cs2': 'Counter-Strike 2' the key run is 3 long, p becomes 5 just after the closing
    // quote and 8 at the title's first letter; the closing quote is at 24, so the length is 25.
    // key may already be written when 0 is returned, so callers must check the length first.
    size_t p = 0;
    if (text.starts_with('\'')) {
        const size_t n = name_run(text.substr(1), "_. -");
        if (n == 0 || !text.substr(1 + n).starts_with('\'')) return 0;
        key = text.substr(1, n);
        p = n + 2;
    } else {
        const size_t n = name_run(text, "_");
        if (n == 0) return 0;
        key = text.substr(0, n);
        p = n;
    }
    if (!text.substr(p).starts_with(": '")) return 0;
    p += 3;
    const size_t end = text.find('\'', p);
    // An unclosed or empty title is no entry. The title ends at the next single quote, so it
    // cannot contain one itself.
    if (end == std::string_view::npos || end == p) return 0;
    title = text.substr(p, end - p);
    return end + 1;
}

// The page names games by a table of its own (it gets only executable names); it must say what
// the core says.
TEST(GameDisplayName, ThePageKnowsTheSameTitles) {
    // Reads the real script relative to the fixtures directory, so the test needs the source tree
    // laid out this way.
    std::ifstream in(sim::fixtures_dir() + "/../../ui/lib/format.js");
    ASSERT_TRUE(in);
    const std::string js((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The search is for this exact text: renaming the constant or changing its spacing in the
    // script fails the test.
    const size_t from = js.find("const GAME_TITLES = {");
    ASSERT_NE(from, std::string::npos);
    // The table ends at the first "};" after its start, so none may occur inside it.
    const std::string table = js.substr(from, js.find("};", from) - from);
    std::map<std::string, std::string> page;
    // Every entry, wherever it starts.
    for (size_t at = 0; at < table.size();) {
        std::string key, title;
        const size_t n = table_entry(std::string_view(table).substr(at), key, title);
        if (n == 0) {
            // No entry starts here, so the scan moves one character on, past spaces, commas and
            // line breaks.
            ++at;
            continue;
        }
        page[key] = title;
        // Jumping over the whole entry keeps text inside a title from being read as another key.
        at += n;
    }
    // Both sides go into sorted maps, so the order of entries does not matter, but a title missing
    // or different on either side fails the comparison.
    std::map<std::string, std::string> core;
    for (const auto& [stem, title] : game_titles()) core[std::string(stem)] = std::string(title);
    EXPECT_EQ(page, core);
}

}  // namespace
}  // namespace zt::live
