/*
 * Keeps the port and password in a single credential: the port travels as decimal text in the user
 * name, the password as the blob. Reading turns a failed credential call into none and repairs bad
 * values, while writing and removing report the system's error code. The elevation check stands
 * apart and touches only the process table and the token of OBS.
 */
#include "agent/obs/obs_settings.h"

#include <fmt/format.h>

#include "agent/processes/scanner.h"
#include "common/text.h"
#include "platform/credentials.h"
#include "platform/processes.h"

namespace zt::obs {

// The copy t must outlive the view digits. Five characters at most keep v within 99999, so it
// cannot overflow: "65536" passes the loop and falls to 4455 at the end, "00080" gives 80,
// "000080" is too long.
uint16_t obs_port_parse(std::string_view user_name) {
    const std::string t = text::trim(user_name);
    std::string_view digits = t;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty() || digits.size() > 5) return kObsDefaultPort;
    uint32_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return kObsDefaultPort;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    return v > 65535 ? kObsDefaultPort : static_cast<uint16_t>(v);
}

std::optional<ObsSettings> obs_password_read() {
    auto c = cred::read_generic(kObsCredentialTarget);
    if (!c) return std::nullopt;
    ObsSettings s;
    s.port = obs_port_parse(c->user_name.value_or(std::string()));
    const std::string_view blob = c->blob.view().substr(0, kObsPasswordReadBytes);
    if (text::is_valid_utf8(blob)) {
        s.password.assign(blob);
    } else {
        std::string fixed;
        // One bad byte becomes at most the three bytes of U+FFFD, so this capacity suffices and
        // appending never reallocates, which would leave pieces of the password in freed memory.
        fixed.reserve(blob.size() * 3);
        for (char32_t cp : text::decode_utf8(blob)) text::append_utf8(cp, fixed);
        s.password = secret::Text::take(fixed);
    }
    return s;
}

Result<void, std::string> obs_settings_write(uint16_t port, secret::Text password) {
    if (password.size() > kObsPasswordMaxBytes) return err(fmt::format("senha maior que {} bytes", kObsPasswordMaxBytes));
    auto w = cred::write_generic(kObsCredentialTarget, kObsCredentialComment, std::to_string(port), password,
                                 cred::kPersistLocalMachine);
    // Cleared before the result is looked at, so success and failure both pass here.
    password = secret::Text();
    if (!w) return err(fmt::format("CredWrite: erro {}", w.error().code));
    return {};
}

Result<void, std::string> obs_settings_forget() {
    auto d = cred::delete_generic(kObsCredentialTarget);
    if (!d && d.error().code != win_error::not_found) return err(fmt::format("CredDelete: erro {}", d.error().code));
    return {};
}

std::optional<bool> is_process_elevated() {
    processes::ProcessScanner scanner = processes::proc_scanner_new();
    if (!processes::proc_scan(scanner)) return std::nullopt;
    std::optional<uint32_t> pid;
    for (const auto& [id, rec] : scanner.table()) {
        if (rec.group == processes::ImageGroup::Obs) {
            pid = id;
            break;
        }
    }
    if (!pid) return std::nullopt;
    auto h = proc::open(*pid, proc::access::query_limited);
    if (!h) return h.error().code == win_error::access_denied ? std::optional<bool>(true) : std::nullopt;
    auto t = proc::token_elevated(*h);
    if (!t) {
        // Only a refusal to open the token counts as elevated; a refusal in the later query tells
        // nothing.
        if (t.error().opening && t.error().error.code == win_error::access_denied) return true;
        return std::nullopt;
    }
    return *t;
}

}  // namespace zt::obs
