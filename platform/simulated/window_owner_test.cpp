// The owner of the prompts and save dialogs: the program's window in front (the page's, or one
// of this process's own).
#include <gtest/gtest.h>

#include "platform/dialogs.h"
#include "platform/simulated/desktop_sim.h"
#include "platform/simulated/machine.h"
#include "platform/window.h"
#include "tests/support/temp_machine.h"

namespace zt {
namespace {

TEST(DialogOwner, TheWindowInFrontWhenItIsTheProgramsOwn) {
    constexpr uint32_t kOwn = 4100, kEdge = 7480, kOther = 5236;
    constexpr std::uintptr_t kPage = 0x10, kPopup = 0x20, kTray = 0x30, kNotepad = 0x40;
    struct Case {
        const char* what;
        window::FrontFacts facts;
        std::uintptr_t owner;
    };
    const Case cases[] = {
        {"the page's window in front", {kPage, kEdge, kPage, kPage}, kPage},
        {"a popup the page's window owns", {kPopup, kEdge, kPage, kPage}, kPage},
        {"our own window (the tray's menu) in front, the page's behind a game", {kTray, kOwn, kTray, kPage}, kTray},
        {"our own window, no page window open", {kTray, kOwn, kTray, 0}, kTray},
        {"a window ours owns", {kPopup, kOwn, kTray, kPage}, kPopup},
        {"another program in front", {kNotepad, kOther, kNotepad, kPage}, 0},
        {"another window of the browser", {kPopup, kEdge, kPopup, kPage}, 0},
        {"nothing in front", {0, 0, 0, kPage}, 0},
        {"a window whose process cannot be told", {kNotepad, 0, kNotepad, kPage}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(window::choose_dialog_owner(c.facts, kOwn), c.owner) << c.what;
}

// The page's window by its title: Edge's app window, or a tab of the default browser.
TEST(DialogOwner, ThePagesTitleAsABrowserShowsIt) {
    struct Case {
        const char* title;
        bool page;
    };
    const Case cases[] = {
        {"Zantor", true},
        {"Zantor - Google Chrome", true},
        {"Zantor - Pessoal - Microsoft\u200b Edge", true},
        {"Zantor \u2014 Mozilla Firefox", true},
        {"Zantor teste", false},
        {"Zantorx - Google Chrome", false},
        {"Outra - Zantor", false},
        {"zantor", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(window::page_title_matches(c.title, "Zantor"), c.page) << c.title;
    EXPECT_FALSE(window::page_title_matches("Zantor", ""));
}

// The page's browser as the shell names it (the default browser's program) and the process that
// draws its window: the same file, or, behind a launcher, the browser it starts from its folder.
TEST(DialogOwner, ThePagesBrowserBehindALauncherIsTheBrowserItStarts) {
    const std::string opera = "C:\\Users\\Ana\\AppData\\Local\\Programs\\Opera\\launcher.exe";
    const std::string chrome = "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe";
    struct Case {
        const char* what;
        std::string image, program;
        bool page;
    };
    const Case cases[] = {
        {"the same file", chrome, chrome, true},
        {"the same file in other letter case", "c:\\program files\\google\\chrome\\application\\CHROME.EXE", chrome, true},
        {"Opera's browser in a version folder beside its launcher",
         "C:\\Users\\Ana\\AppData\\Local\\Programs\\Opera\\114.0.5282.102\\opera.exe", opera, true},
        {"a program beside the launcher", "C:\\Users\\Ana\\AppData\\Local\\Programs\\Opera\\opera.exe", opera, true},
        {"two folders below the launcher",
         "C:\\Users\\Ana\\AppData\\Local\\Programs\\Opera\\114\\x\\opera.exe", opera, false},
        {"another browser's folder", "C:\\Users\\Ana\\AppData\\Local\\Programs\\Opera GX\\114\\opera.exe", opera, false},
        {"another program beside a browser in a top folder", "C:\\Program Files\\Outro\\outro.exe",
         "C:\\Program Files\\navegador.exe", false},
        {"no program known", chrome, "", false},
        {"no image read", "", chrome, false},
    };
    for (const auto& c : cases) EXPECT_EQ(window::page_browser_image(c.image, c.program), c.page) << c.what;
}

TEST(DialogOwner, TheSimulatedSaveDialogSaysWhenThePageOwnsIt) {
    zt::testing::TempMachine m;
    auto in_front = [](bool front) {
        sim::with_state([&](json::Json& s, bool& changed) {
            s["desktop"]["window"]["inFront"] = front;
            changed = true;
        });
    };
    const dialogs::SaveRequest r{"Exportar", "zantor.json", "Documento JSON", "json"};
    in_front(true);
    EXPECT_NE(window::dialog_owner(), 0u);
    ASSERT_TRUE(dialogs::save_file(r));
    in_front(false);
    EXPECT_EQ(window::dialog_owner(), 0u);
    ASSERT_TRUE(dialogs::save_file(r));
    const json::Json asked = sim::desktop_record()["saveDialogs"];
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].value("owner", ""), "page");
    EXPECT_FALSE(asked[1].contains("owner"));
}

}  // namespace
}  // namespace zt
