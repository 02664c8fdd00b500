/*
 * Reads the system's process list into a table of records keyed by pid and works out CPU shares
 * between scans. scan() queries into a reusable buffer, growing it until the answer fits, and
 * ProcessInfoWalker then steps through the returned entries, which update, replace or add records.
 * Records not stamped with the current scan number are dropped at the end. A failed query returns
 * before the table, the scan number or the scan time is touched.
 */
#include "agent/processes/scanner.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>

#include "platform/processes.h"

namespace zt::processes {

namespace {

namespace spi = proc::spi;

// Copies the bytes because offsets come from the data and may leave a field unaligned, where a
// direct typed read would be undefined.
template <class T>
T load(const std::byte* at) {
    T v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

// A sum can overflow only when both numbers have the same sign, so the sign of b alone tells which
// limit to return.
int64_t add_saturating(int64_t a, int64_t b) {
    int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return r;
}

uint64_t random_key() {
    std::random_device rd;
    return (uint64_t{rd()} << 32) ^ rd();
}

}  // namespace

bool ProcessInfoWalker::next(ProcessInfo& out) {
    const uint64_t size = data_.size();
    // The test offset_ > size comes first so that size - offset_ cannot wrap.
    if (done_ || offset_ > size || size - offset_ < spi::read_size) {
        done_ = true;
        return false;
    }
    const std::byte* e = data_.data() + offset_;
    out.pid = static_cast<uint32_t>(load<uint64_t>(e + spi::unique_process_id));
    out.parent_pid = static_cast<uint32_t>(load<uint64_t>(e + spi::parent_process_id));
    out.threads = load<uint32_t>(e + spi::number_of_threads);
    out.handles = load<uint32_t>(e + spi::handle_count);
    out.create_time = load<int64_t>(e + spi::create_time);
    out.user_time = load<int64_t>(e + spi::user_time);
    out.kernel_time = load<int64_t>(e + spi::kernel_time);
    out.working_set = load<uint64_t>(e + spi::working_set_size);
    out.private_bytes = load<uint64_t>(e + spi::private_page_count);
    out.session_id = load<uint32_t>(e + spi::session_id);

    out.name_utf16 = {};
    const uint64_t name_len = load<uint16_t>(e + spi::image_name_length);
    const uint64_t name_ptr = load<uint64_t>(e + spi::image_name_buffer);
    const uint64_t base = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(data_.data()));
    // The pointer becomes an offset, and the length is compared with what remains after it, so no
    // sum can overflow. An odd length loses its last byte to keep whole UTF-16 units: 7 becomes 6.
    if (name_len > 0 && name_ptr >= base) {
        const uint64_t at = name_ptr - base;
        if (at <= size && name_len <= size - at) out.name_utf16 = data_.subspan(at, name_len & ~uint64_t{1});
    }

    const uint32_t step = load<uint32_t>(e + spi::next_entry_offset);
    if (step == 0)
        done_ = true;
    else
        offset_ += step;  // 64-bit: the chain only moves forward and cannot wrap
    return true;
}

// The per-scanner keys make bucket placement differ between scanners, and the shifts carry high
// bits down into the low ones.
size_t ProcessScanner::PidHash::operator()(uint32_t pid) const noexcept {
    uint64_t x = (uint64_t{pid} ^ k0) * (0x9E3779B97F4A7C15ull | 1);
    x ^= x >> 29;
    x = (x ^ k1) * 0xBF58476D1CE4E5B9ull;
    x ^= x >> 32;
    return static_cast<size_t>(x);
}

ProcessScanner::ProcessScanner() : ProcessScanner(proc::query_process_information, proc::active_processor_count()) {}

ProcessScanner::ProcessScanner(ProcessQuery query, uint32_t processor_count)
    : query_(std::move(query)),
      buffer_(kInitialBufferUnits, 0),
      table_(kInitialRecords, PidHash{random_key(), random_key()}),
      processor_count_(std::max<uint32_t>(processor_count, 1)) {
    new_pids_.reserve(kInitialNewPids);
    table_.reserve(kInitialRecords);
}

const ProcessRecord* ProcessScanner::find(uint32_t pid) const {
    auto it = table_.find(pid);
    return it == table_.end() ? nullptr : &it->second;
}

Result<void, int32_t> ProcessScanner::scan() {
    // Made afresh for each use, because resize() may move the storage.
    auto bytes = [this] {
        const size_t n = std::min<size_t>(buffer_.size() * sizeof(uint64_t), std::numeric_limits<uint32_t>::max());
        return std::span<std::byte>(reinterpret_cast<std::byte*>(buffer_.data()), n);
    };
    uint32_t returned = 0;
    int32_t status = query_(bytes(), returned);
    while (status == proc::kStatusInfoLengthMismatch) {
        // Takes the larger of double the size and the reported need plus 256 KiB, as the list may
        // grow before the next query. From 1 MiB, a need of 1.5 MiB gives 2 MiB and a need of 3
        // MiB gives 3.25 MiB.
        const size_t units = std::max(buffer_.size() * 2, size_t{returned} / 8 + 32768);
        // The query's length is a 32-bit byte count: a larger need cannot be met.
        if (units * sizeof(uint64_t) > std::numeric_limits<uint32_t>::max()) return err(status);
        buffer_.resize(units, 0);
        returned = 0;
        status = query_(bytes(), returned);
    }
    if (status < 0) return err(status);

    const auto now = clk::mono();
    double elapsed = 0;
    if (last_scan_) elapsed = std::chrono::duration<double>(now - *last_scan_).count();
    const bool share = last_scan_.has_value() && elapsed > 0;
    const bool first = !last_scan_.has_value();

    ++scan_number_;
    new_pids_.clear();

    const auto all = bytes();
    ProcessInfoWalker walker(all.first(std::min<size_t>(returned, all.size())));
    ProcessInfo info;
    while (walker.next(info)) {
        const uint32_t pid = info.pid;
        if (pid == 0) continue;
        const int64_t cpu = add_saturating(info.user_time, info.kernel_time);
        auto it = table_.find(pid);
        // Pids are reused, so the creation time must match too before the old CPU time may serve
        // as a baseline.
        if (it != table_.end() && it->second.create_time == info.create_time) {
            ProcessRecord& r = it->second;
            if (share) {
                const double used = std::max(static_cast<double>(cpu) - static_cast<double>(r.cpu_time), 0.0);
                // CPU times count 100 ns units. Using 20,000,000 of them (2 s) in 1 s on 4
                // processors gives 2 / 4 * 100 = 50.
                const double pct = used * 0.0000001 / (elapsed * processor_count_) * 100.0;
                r.cpu_share = static_cast<float>(std::min(pct, 100.0));
            }
            r.cpu_time = cpu;
            r.private_bytes = info.private_bytes;
            r.working_set = info.working_set;
            r.handles = info.handles;
            r.threads = info.threads;
            r.generation = scan_number_;
        } else if (it != table_.end()) {
            it->second = new_process_record(pid, info, cpu, scan_number_);
            new_pids_.push_back(pid);
        } else {
            table_.emplace(pid, new_process_record(pid, info, cpu, scan_number_));
            // The first scan finds what was already running, which is not news.
            if (!first) new_pids_.push_back(pid);
        }
    }
    // Entries seen in this scan stamped their records with scan_number_, so an older number means
    // the process has ended.
    std::erase_if(table_, [this](const auto& kv) { return kv.second.generation != scan_number_; });
    last_scan_ = now;
    return {};
}

ProcessScanner proc_scanner_new() { return ProcessScanner(); }

Result<void, int32_t> proc_scan(ProcessScanner& scanner) { return scanner.scan(); }

}  // namespace zt::processes
