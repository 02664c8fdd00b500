#include "agent/common/elev_paths.h"

#include <string>
#include <vector>

#include "common/text.h"
#include "common/winpath.h"

namespace zt {

bool directly_in_folder(std::string_view path, std::string_view folder, std::string_view head, std::string_view tail) {
    std::vector<std::string> parts = winpath::components(path);
    if (parts.empty()) return false;
    const std::string name = parts.back();
    parts.pop_back();
    if (name == ".." || winpath::prefix(path) != winpath::prefix(folder) || parts != winpath::components(folder))
        return false;
    for (const auto& p : parts)
        if (p == "..") return false;
    return text::is_valid_utf8(name) && name.size() >= head.size() + tail.size() && name.starts_with(head) &&
           name.ends_with(tail);
}

}  // namespace zt
