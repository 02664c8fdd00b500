#include "agent/live/watch_only.h"

#include "agent/common/data_dir.h"
#include "agent/common/json_file.h"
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

std::optional<std::string> watch_only_refusal(std::string_view p) {
    if (p.empty()) return "informe o nome do executável do jogo";
    if (p.size() > 128) return "nome longo demais (até 128 caracteres)";
    for (unsigned char c : p) {
        if (c == '\\' || c == '/' || c == ':') return "use só o nome do executável, sem pasta (ex.: Jogo*.exe)";
        if (c < 0x20 || c == 0x7F) return "o nome tem caracteres inválidos";
    }
    return std::nullopt;
}

bool watch_only_pattern_ok(std::string_view p) { return !watch_only_refusal(p); }

Result<void, std::string> watch_only_save(const WatchOnlyList& list) {
    json::Json arr = json::Json::array();
    for (const auto& p : list) arr.push_back(p);
    auto w = json_write_atomic(watch_only_file(), json::dump(arr), WriteSequence::Simple);
    if (!w) return err(w.error().os.text());
    return {};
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
