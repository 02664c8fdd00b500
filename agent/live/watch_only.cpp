#include "agent/live/watch_only.h"

#include "agent/common/data_dir.h"
#include "common/json.h"
#include "common/text.h"
#include "common/winpath.h"
#include "platform/fs.h"

namespace zt::live {

namespace {

// A larger file is not a list of at most 64 short patterns.
constexpr size_t kMaxFileBytes = 64 * 1024;

}  // namespace

std::string watch_only_file() { return winpath::join(data_subdir("state"), "watch_only.json"); }

bool watch_only_pattern_ok(std::string_view p) {
    if (p.empty() || p.size() > 128) return false;
    for (unsigned char c : p)
        if (c < 0x20 || c == 0x7F || c == '\\' || c == '/' || c == ':') return false;
    return true;
}

WatchOnlyList watch_only_parse(std::string_view bytes) {
    WatchOnlyList out;
    if (bytes.size() > kMaxFileBytes) return out;
    auto doc = json::parse_strict(bytes);
    if (!doc || !doc->is_array()) return out;
    for (const auto& v : *doc)
        if (!v.is_string()) return {};
    for (const auto& v : *doc) {
        const auto& p = v.get_ref<const std::string&>();
        if (!watch_only_pattern_ok(p)) continue;
        bool seen = false;
        for (const auto& q : out) seen = seen || text::iequals_ascii(p, q);
        if (seen) continue;
        out.push_back(p);
        if (out.size() == kWatchOnlyMax) break;
    }
    return out;
}

WatchOnlyList watch_only_load() {
    auto bytes = fs::read_file(watch_only_file());
    return bytes ? watch_only_parse(*bytes) : WatchOnlyList{};
}

}  // namespace zt::live
