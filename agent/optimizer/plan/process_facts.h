// Facts about a running process that the scanner does not carry (its executable's full path
// and its command line), read at most once per process instance and kept by the engine, and
// the case-insensitive text test that the plan builder's path and command-line filters use.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "agent/processes/scanner.h"
#include "platform/processes.h"

namespace zt::opt {

// One process instance's facts. A known fact without text was read and is not available;
// it is never read again for this entry.
struct ProcessFactsEntry {
    std::optional<std::string> image_path;
    bool image_path_known = false;
    std::optional<std::string> command_line;
    bool command_line_known = false;
};

// The engine's cache of process facts, keyed by (pid, creation time) so that a reused pid gets
// an entry of its own. Memory only; engine thread only.
class ProcessFactsCache {
public:
    // The entry of (pid, creation time), added empty when missing.
    ProcessFactsEntry& entry(uint32_t pid, int64_t create_time);
    const ProcessFactsEntry* find(uint32_t pid, int64_t create_time) const;
    // Drops every entry whose (pid, creation time) is not a process of the table.
    void prune(const processes::ProcessScanner::Table& table);
    size_t size() const { return map_.size(); }
    void clear() { map_.clear(); }

private:
    struct Key {
        uint32_t pid = 0;
        int64_t create_time = 0;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const noexcept;
    };
    std::unordered_map<Key, ProcessFactsEntry, KeyHash> map_;
};

// Sizes of the reads.
inline constexpr uint32_t kImagePathUnits = 1024;        // UTF-16 units, terminator included
inline constexpr size_t kCommandLineBufferWords = 1024;  // 64-bit words: 8192 bytes at first
inline constexpr int kCommandLineQueries = 3;            // "buffer too small" answers before giving up

// The full Win32 path of the process's executable, or none (the process is gone, access is
// refused, the path does not fit in kImagePathUnits). Any thread.
std::optional<std::string> process_image_path(uint32_t pid);

// The facts through the cache: read on first demand, failures remembered. The reference stays
// valid until the entry is pruned.
const std::optional<std::string>& cached_image_path(ProcessFactsCache& cache, uint32_t pid, int64_t create_time);
const std::optional<std::string>& cached_command_line(ProcessFactsCache& cache, uint32_t pid, int64_t create_time);

// The command-line query (proc::query_command_line in the program; tests pass their own).
using CommandLineQuery = std::function<int32_t(const proc::Handle&, std::span<std::byte>, uint32_t&)>;

// Reads the command line through an open handle: a buffer of kCommandLineBufferWords words,
// regrown to the size the system asks for (plus 64 bytes) at most kCommandLineQueries times.
// None when the query fails, keeps answering "too small", or returns inconsistent data.
std::optional<std::string> read_command_line(const proc::Handle& h, const CommandLineQuery& query);

// The text of the UNICODE_STRING at the start of a successful answer: empty for a zero length
// or a null pointer; none when the characters do not lie inside the buffer.
std::optional<std::string> decode_command_line(std::span<const std::byte> buffer);

// True when text contains at least one pattern, both lower-cased with the full Unicode mapping.
// An empty pattern matches any text; an empty list matches nothing.
bool match_patterns_any(std::string_view text, std::span<const std::string> patterns);

}  // namespace zt::opt
