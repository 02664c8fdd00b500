#include "agent/live/watch_only.h"

#include "agent/base/data_dir.h"
#include "agent/base/json_file.h"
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

namespace {

// The UTF-8 forms of Unicode's White_Space characters beyond ASCII.
constexpr std::string_view kWideSpaces[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

// The bytes of one white-space character at the start (front) or end of s; 0 when there is none.
size_t space_at(std::string_view s, bool front) {
    if (s.empty()) return 0;
    const char c = front ? s.front() : s.back();
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    for (std::string_view w : kWideSpaces)
        if (front ? s.starts_with(w) : s.ends_with(w)) return w.size();
    return 0;
}

}  // namespace

std::string_view watch_only_trim(std::string_view t) {
    while (size_t n = space_at(t, true)) t.remove_prefix(n);
    while (size_t n = space_at(t, false)) t.remove_suffix(n);
    return t;
}

Result<std::string, std::string> watch_only_validate(std::string_view text) {
    const std::string_view t = watch_only_trim(text);
    if (t.empty()) return err(std::string("informe o nome do executável (ex.: FiveM_*_GTAProcess.exe)"));
    if (t.size() > 128) return err(std::string("nome maior que 128 caracteres"));
    if (t.front() == '*') return err(std::string("o curinga * só pode ficar no meio ou no fim do nome"));
    for (const char32_t c : text::decode_utf8(t)) {
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == '"' || c == '/' || c == ':' || c == '<' || c == '>' ||
            c == '?' || c == '\\' || c == '|')
            return err(std::string("use só o nome do executável, sem pasta nem caracteres especiais"));
    }
    if (t.find_first_not_of("*.") == std::string_view::npos) return err(std::string("padrão genérico demais"));
    std::string pattern(t);
    if (t.find_first_of("*.") == std::string_view::npos) pattern += ".exe";
    // A name that only the ".exe" made too long would be refused when the list is read again.
    if (pattern.size() > 128) return err(std::string("nome maior que 128 caracteres"));
    return pattern;
}

Result<void, std::string> watch_only_save(const WatchOnlyList& list) {
    json::Json arr = json::Json::array();
    for (const auto& p : list) arr.push_back(p);
    auto w = json_write_atomic(watch_only_file(), json::dump(arr), WriteSequence::Simple);
    if (!w) {
        if (w.error().step == WriteStep::CreateFolders) return err("criar " + w.error().path + ": " + w.error().os.text());
        return err("gravar lista: " + w.error().os.text());
    }
    return {};
}

WatchOnlyList watch_only_parse(std::string_view bytes) {
    WatchOnlyList out;
    if (bytes.size() > kMaxFileBytes) return out;
    auto doc = json::parse_strict(bytes);
    if (!doc || !doc->is_array()) return out;
    for (const auto& v : *doc) {
        if (!v.is_string()) continue;
        // A pattern the commands would refuse ("*", "*.exe") is not kept: it would make every
        // process a game.
        auto p = watch_only_validate(v.get_ref<const std::string&>());
        if (!p) continue;
        bool seen = false;
        for (const auto& q : out) seen = seen || text::iequals_ascii(*p, q);
        if (seen) continue;
        out.push_back(std::move(*p));
        if (out.size() == kWatchOnlyMax) break;
    }
    return out;
}

WatchOnlyList watch_only_load() {
    // One byte past the limit is enough to know the file is too large: a huge file is never read.
    auto bytes = fs::read_at(watch_only_file(), 0, kMaxFileBytes + 1);
    return bytes ? watch_only_parse(*bytes) : WatchOnlyList{};
}

}  // namespace zt::live
