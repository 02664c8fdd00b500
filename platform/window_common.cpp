#include "platform/window.h"

#include <mutex>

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
    const bool page_in_front = f.page != 0 && (f.front == f.page || f.front_root == f.page);
    const bool own_in_front = f.front_pid != 0 && f.front_pid == own_pid;
    if (page_in_front || (own_in_front && f.page != 0 && !f.page_minimized)) return f.page;
    return own_in_front ? f.front : 0;
}

bool page_title_matches(std::string_view w, std::string_view page) {
    if (page.empty() || w.substr(0, page.size()) != page) return false;
    const std::string_view rest = w.substr(page.size());
    // The browser's name follows the tab's title after a dash (Chromium: " - ", Firefox: " — ").
    return rest.empty() || rest.substr(0, 3) == " - " || rest.substr(0, 5) == " \u2014 ";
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
