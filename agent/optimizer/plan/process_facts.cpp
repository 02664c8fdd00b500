/*
 * Reads a process's image path and command line from the system and remembers each result,
 * failures included, under the pid and creation time. The cached_ functions fetch the map entry,
 * do the read on first demand and set its known flag, so later calls open no process. A command
 * line goes through read_command_line, which resizes its buffer until the answer fits, then
 * decode_command_line, which checks the returned pointer before copying. Apart from the cache,
 * match_patterns_any tests text against patterns ignoring case.
 */
#include "agent/optimizer/plan/process_facts.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/text.h"
#include "common/unicode_lower.h"

namespace zt::opt {

size_t ProcessFactsCache::KeyHash::operator()(const Key& k) const noexcept {
    uint64_t h = static_cast<uint64_t>(k.create_time) * 0x9E3779B97F4A7C15ull;
    h ^= k.pid + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
    return static_cast<size_t>(h);
}

// References into an unordered_map survive rehashing, so adding other entries does not invalidate
// the one returned; only erasing that entry does.
ProcessFactsEntry& ProcessFactsCache::entry(uint32_t pid, int64_t create_time) { return map_[Key{pid, create_time}]; }

const ProcessFactsEntry* ProcessFactsCache::find(uint32_t pid, int64_t create_time) const {
    auto it = map_.find(Key{pid, create_time});
    return it == map_.end() ? nullptr : &it->second;
}

void ProcessFactsCache::prune(const processes::ProcessScanner::Table& table) {
    std::erase_if(map_, [&](const auto& kv) {
        auto it = table.find(kv.first.pid);
        return it == table.end() || it->second.create_time != kv.first.create_time;
    });
}

std::optional<std::string> process_image_path(uint32_t pid) {
    auto h = proc::open(pid, proc::access::query_limited);
    if (!h) return std::nullopt;
    auto path = proc::image_path(*h, kImagePathUnits);
    if (!path) return std::nullopt;
    return std::move(*path);
}

const std::optional<std::string>& cached_image_path(ProcessFactsCache& cache, uint32_t pid, int64_t create_time) {
    ProcessFactsEntry& e = cache.entry(pid, create_time);
    if (!e.image_path_known) {
        e.image_path = process_image_path(pid);
        // Set even when the read gave nothing, which keeps a refused or ended process from being
        // opened again on every call.
        e.image_path_known = true;
    }
    return e.image_path;
}

const std::optional<std::string>& cached_command_line(ProcessFactsCache& cache, uint32_t pid, int64_t create_time) {
    ProcessFactsEntry& e = cache.entry(pid, create_time);
    if (!e.command_line_known) {
        e.command_line.reset();
        if (auto h = proc::open(pid, proc::access::query_limited))
            e.command_line = read_command_line(*h, proc::query_command_line);
        e.command_line_known = true;
    }
    return e.command_line;
}

std::optional<std::string> read_command_line(const proc::Handle& h, const CommandLineQuery& query) {
    std::vector<uint64_t> buffer(kCommandLineBufferWords, 0);
    int too_small = 0;
    int32_t status = 0;
    for (;;) {
        uint32_t returned = 0;
        status = query(h, std::as_writable_bytes(std::span(buffer)), returned);
        if (status != proc::kStatusBufferOverflow && status != proc::kStatusInfoLengthMismatch) break;
        // The count is tested before regrowing, so a limit of three queries means at most two new
        // buffers.
        if (++too_small == kCommandLineQueries) return std::nullopt;
        // Rounds up to whole words and adds eight: 100 bytes asked for give 13 + 8 = 21 words, or
        // 168 bytes.
        buffer.assign((static_cast<size_t>(returned) + 7) / 8 + 8, 0);
    }
    if (status < 0) return std::nullopt;
    return decode_command_line(std::as_bytes(std::span(buffer)));
}

std::optional<std::string> decode_command_line(std::span<const std::byte> buffer) {
    if (buffer.size() < proc::ustr::size) return std::nullopt;
    uint16_t length = 0;
    uint64_t pointer = 0;
    std::memcpy(&length, buffer.data() + proc::ustr::length, sizeof length);
    std::memcpy(&pointer, buffer.data() + proc::ustr::buffer, sizeof pointer);
    const size_t count = length / 2;
    if (count == 0 || pointer == 0) return std::string();
    const auto start = reinterpret_cast<uint64_t>(buffer.data());
    const uint64_t end = start + buffer.size();
    // Once pointer is known not to exceed end, the subtraction cannot wrap, as pointer + 2 * count
    // could. The pointer is an address inside this very buffer, so an answer has to be decoded in
    // place, not from a copy.
    if (pointer < start || pointer > end || 2 * count > end - pointer) return std::nullopt;
    std::u16string units(count, u'\0');
    std::memcpy(units.data(), buffer.data() + (pointer - start), 2 * count);
    return text::utf16_to_utf8(units);
}

bool match_patterns_any(std::string_view text, std::span<const std::string> patterns) {
    if (patterns.empty()) return false;
    const std::string lowered = text::to_lower_unicode(text);
    return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) {
        return lowered.find(text::to_lower_unicode(p)) != std::string::npos;
    });
}

}  // namespace zt::opt
