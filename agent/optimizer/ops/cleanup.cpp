#include "agent/optimizer/ops/cleanup.h"

#include <string>

#include "agent/base/data_dir.h"
#include "agent/optimizer/ops/user_action.h"
#include "agent/optimizer/plan/cleanup_dir.h"
#include "common/json.h"
#include "common/unicode_lower.h"
#include "common/winpath.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/dns.h"

namespace zt::opt {

namespace {

struct Walk {
    uint64_t now = 0;
    std::string owned;  // the data folder, resolved
    uint32_t& count;
    uint64_t& bytes;
    const cancel::Token& stop;
};

// Entries the clean-up never touches: the program's own and the forbidden folders.
bool spared(const Walk& w, const std::string& path) {
    return winpath::starts_with(path, w.owned) || cleanup_forbidden_code(text::to_lower_unicode(path));
}

void clean(Walk& w, const std::string& folder, uint32_t depth) {
    if (depth > kCleanupMaxDepth) return;
    // Only a folder that still is what was found: no link along its path.
    auto real = fs::canonicalize(folder);
    if (!real || !winpath::equals(winpath::without_verbatim(*real), folder)) return;
    if (spared(w, folder)) return;
    auto entries = fs::list_dir(folder);
    if (!entries) return;
    for (const auto& e : *entries) {
        if (w.stop.requested()) return;
        const std::string path = winpath::join(folder, e.name);
        auto meta = fs::metadata(path);
        if (!meta) continue;
        if (meta->is_reparse_point || (meta->attributes & fs::attr::reparse_point)) continue;
        if (spared(w, path)) continue;
        const bool old = w.now >= meta->modified_filetime && w.now - meta->modified_filetime >= kCleanupAge;
        if (meta->is_dir) {
            clean(w, path, depth + 1);
            // Judged by the time read before its contents were touched; only an empty folder goes.
            if (old && fs::remove_dir(path)) ++w.count;
        } else if (old && fs::remove_file(path)) {
            ++w.count;
            w.bytes = meta->size > UINT64_MAX - w.bytes ? UINT64_MAX : w.bytes + meta->size;
        }
    }
}

}  // namespace

void cleanup_old_files(std::string_view folder, uint64_t now, uint32_t depth, uint32_t& count, uint64_t& bytes,
                       const cancel::Token& stop) {
    Walk w{now, resolved_folder(data_dir()), count, bytes, stop};
    // The starting folder in its resolved form, so that the walk compares like with like.
    const std::string start = depth == 0 ? resolved_folder(std::string(folder)) : std::string(folder);
    clean(w, start, depth);
}

CleanupResult run_temp_cleanup(const cancel::Token& stop) {
    CleanupResult r;
    r.dns_ok = dns::flush_cache();
    cleanup_old_files(fs::temp_dir(), clk::filetime_now(), 0, r.files, r.bytes, stop);
    r.stopped = stop.requested();
    return r;
}

json::Json cleanup_result_json(const CleanupResult& r) {
    json::Json j = json::Json::object();
    j["dnsOk"] = r.dns_ok;
    j["tempArquivos"] = r.files;
    j["tempMb"] = r.bytes >> 20;
    return j;
}

}  // namespace zt::opt
