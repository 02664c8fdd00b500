#include "app/commands/engine_client.h"

#include "agent/optimizer/engine/view.h"
#include "common/text.h"
#include "common/winpath.h"

namespace zt::app {

Result<opt::EngineSender, std::string> engine_sender(const AppState& state) {
    if (state.engine) return *state.engine;
    if (state.engine_error) return err(*state.engine_error);
    return err(std::string(kEngineUnavailable));
}

Result<std::string, std::string> validate_profile_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return err(std::string(kBadProfileId));
    for (char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return err(std::string(kBadProfileId));
    }
    return std::string(id);
}

namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the UTF-8 sequence led by b (1 for a stray byte).
size_t seq_len(unsigned char b) {
    if (b >= 0xF0 && b < 0xF8) return 4;
    if (b >= 0xE0) return 3;
    if (b >= 0xC0) return 2;
    return 1;
}

bool drive_rooted(std::string_view p) {
    return p.size() >= 3 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':' &&
           winpath::is_separator(p[2]);
}

bool absolute_local_or_unc(std::string_view p) {
    if (p.size() >= 4 && winpath::is_separator(p[0]) && winpath::is_separator(p[1]) && (p[2] == '?' || p[2] == '.') &&
        winpath::is_separator(p[3])) {
        // Device and verbatim forms ("\\.\", "\\?\") reach pipes, devices and volumes; only a
        // file on a drive ("\\?\C:\...") is a profiles file.
        return drive_rooted(p.substr(4));
    }
    return winpath::is_absolute(p);
}

bool has_profiles_extension(std::string_view p) {
    if (p.empty() || winpath::is_separator(p.back())) return false;
    const auto parts = winpath::components(p);
    if (parts.empty()) return false;
    const std::string& name = parts.back();
    if (name == "..") return false;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    const std::string_view ext = std::string_view(name).substr(dot + 1);
    return ext.size() == 4 && (text::iequals_ascii(ext, "toml") || text::iequals_ascii(ext, "json"));
}

}  // namespace

std::string trim_white_space(std::string_view s) {
    size_t b = 0;
    while (b < s.size()) {
        const size_t n = std::min(seq_len(static_cast<unsigned char>(s[b])), s.size() - b);
        const auto cps = text::decode_utf8(s.substr(b, n));
        if (cps.size() != 1 || !is_white_space(cps[0])) break;
        b += n;
    }
    size_t e = s.size();
    while (e > b) {
        size_t start = e - 1;
        while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && e - start < 4) --start;
        const auto cps = text::decode_utf8(s.substr(start, e - start));
        if (cps.size() != 1 || !is_white_space(cps[0])) break;
        e = start;
    }
    return std::string(s.substr(b, e - b));
}

Result<std::string, std::string> check_profiles_path(std::string_view path) {
    std::string p = trim_white_space(path);
    const bool ext_ok = has_profiles_extension(p);
    const bool abs_ok = absolute_local_or_unc(p);
    if (!ext_ok || !abs_ok) return err(std::string(kBadProfilesPath));
    return p;
}

void optimizer_work(AsyncCall call, std::function<opt::EngineReply(const opt::EngineSender&)> work) {
    auto state = call.state<AppState>("state");
    if (!state) return call.answer(err(state.error()));
    auto sender = engine_sender(**state);
    if (!sender) return call.answer(err(sender.error()));
    call.blocking(std::string(kOptimizerPrefix),
                  [s = std::move(sender).value(), w = std::move(work)]() mutable -> CommandResult {
                      auto reply = w(s);
                      s = opt::EngineSender();  // the copy goes as soon as the answer is in
                      if (!reply) return err(std::move(reply).error());
                      return Reply::raw(opt::optimizer_view_json(std::move(reply).value()));
                  });
}

void optimizer_call(AsyncCall call, opt::EngineCommand command) {
    optimizer_work(std::move(call), [c = std::move(command)](const opt::EngineSender& s) mutable {
        return opt::optimizer_request(s, std::move(c));
    });
}

}  // namespace zt::app
