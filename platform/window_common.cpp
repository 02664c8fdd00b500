#include "platform/window.h"

#include <mutex>

#include "common/winpath.h"

namespace zt::window {

namespace {

struct PageTitle {
    std::mutex m;
    std::string title;
    std::string browser;
};

PageTitle& page_title_slot() {
    static PageTitle* t = new PageTitle();
    return *t;
}

}  // namespace

std::uintptr_t choose_dialog_owner(const FrontFacts& f, uint32_t own_pid) {
    if (f.front == 0) return 0;
    if (f.page != 0 && (f.front == f.page || f.front_root == f.page)) return f.page;
    // One of ours (the tray's menu window after "Sair"): the window in front itself, never the
    // page's, which may lie behind a game.
    if (f.front_pid != 0 && f.front_pid == own_pid) return f.front;
    return 0;
}

bool page_title_matches(std::string_view w, std::string_view page) {
    if (page.empty() || w.substr(0, page.size()) != page) return false;
    const std::string_view rest = w.substr(page.size());
    // The browser's name follows the tab's title after a dash (Chromium: " - ", Firefox: " — ").
    return rest.empty() || rest.substr(0, 3) == " - " || rest.substr(0, 5) == " \u2014 ";
}

bool page_browser_image(std::string_view image, std::string_view program) {
    if (image.empty() || program.empty()) return false;
    if (winpath::equals(image, program)) return true;
    const auto folder = winpath::parent(program);
    if (!folder || winpath::components(*folder).size() < 2) return false;
    const auto in = winpath::parent(image);
    if (!in) return false;
    if (winpath::equals(*in, *folder)) return true;
    const auto above = winpath::parent(*in);
    return above && winpath::equals(*above, *folder);
}

void set_page_browser(std::string_view program) {
    auto& t = page_title_slot();
    std::lock_guard l(t.m);
    t.browser = std::string(program);
}

std::string page_browser() {
    auto& t = page_title_slot();
    std::lock_guard l(t.m);
    return t.browser;
}

void set_page_title(std::string_view title) {
    auto& t = page_title_slot();
    std::lock_guard l(t.m);
    t.title = std::string(title);
}

std::string page_title() {
    auto& t = page_title_slot();
    std::lock_guard l(t.m);
    return t.title;
}

std::vector<std::string> app_mode_args(const PageWindow& w, std::string_view profile_dir_native) {
    return {
        "--app=" + w.url,
        "--user-data-dir=" + std::string(profile_dir_native),
        "--window-size=" + std::to_string(w.width) + "," + std::to_string(w.height),
        "--no-first-run",
        "--no-default-browser-check",
    };
}

}  // namespace zt::window
