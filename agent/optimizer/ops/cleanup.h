// The one-click clean-up: the DNS resolver cache flushed and everything in the user's temporary
// folder not written for 24 hours deleted for good (no quarantine, no undo).
#pragma once
#include <cstdint>
#include <string_view>

#include "common/json_fwd.h"
#include "platform/cancel.h"

namespace zt::opt {

// 24 hours in file-time units (100 ns).
inline constexpr uint64_t kCleanupAge = 864'000'000'000ull;
// Folders down to this many levels below the starting one are listed; deeper ones are not.
inline constexpr uint32_t kCleanupMaxDepth = 12;

// Deletes the files and then the emptied folders under folder (depth 0: the starting folder, never
// deleted itself) last written at least 24 hours before now (a file time), counting each deleted
// entry and the bytes of the deleted files. Never follows a link or junction, never touches the
// program's data folder nor anything of its own (browser, prefetch and this program's folders are
// skipped as the quarantine skips them), and never enters a folder that no longer resolves to the
// path it was found at. Nothing fails: what cannot be read or deleted stays and is not counted.
// Once `stop` is set (the program ends) the walk goes no further than the entry in hand.
void cleanup_old_files(std::string_view folder, uint64_t now, uint32_t depth, uint32_t& count, uint64_t& bytes,
                       const cancel::Token& stop = cancel::never());

struct CleanupResult {
    bool dns_ok = false;
    uint32_t files = 0;    // files and folders deleted
    uint64_t bytes = 0;    // size of the deleted files
    bool stopped = false;  // `stop` ended the walk before its end
};

// The whole clean-up: DNS flush, then cleanup_old_files over the temporary folder from now.
CleanupResult run_temp_cleanup(const cancel::Token& stop = cancel::never());
// {"dnsOk": bool, "tempArquivos": n, "tempMb": bytes >> 20}, in this order.
json::Json cleanup_result_json(const CleanupResult& r);

}  // namespace zt::opt
