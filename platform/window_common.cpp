#include "platform/window.h"

namespace zt::window {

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
