/*
 * Writes each journal entry as a JSON line into the file of its day, keeps the newest entries and
 * each item's last result in memory, and deletes old daily files. An entry gets its timestamp when
 * it is made; journal_append takes the file's day from that text, writes the line, then moves the
 * entry into the ring. The retention pass reads the day back out of each file name with strict,
 * overflow-checked parsing, so that a name it can't read keeps its file. Timestamps and ages both
 * come from the same wall clock reading, held at 1970 when the clock stands earlier.
 */
#include "agent/optimizer/store/journal.h"

#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "common/calendar.h"
#include "common/json.h"
#include "common/winpath.h"
#include "platform/clock.h"
#include "platform/fs.h"

namespace zt::opt {

namespace {

constexpr int64_t kMsPerDay = 86'400'000;
// A file aged 31 days goes and one aged 30 stays: on 2024-02-05 the file of 2024-01-05 is deleted,
// that of 2024-01-06 kept.
constexpr int64_t kRetentionDays = 31;

// Signed overflow is undefined in C++, so the limits are tested before the sum is made. On
// overflow it returns false and leaves out as it was.
bool add(int64_t a, int64_t b, int64_t& out) {
    if ((b > 0 && a > std::numeric_limits<int64_t>::max() - b) ||
        (b < 0 && a < std::numeric_limits<int64_t>::min() - b))
        return false;
    out = a + b;
    return true;
}
bool sub(int64_t a, int64_t b, int64_t& out) {
    if ((b < 0 && a > std::numeric_limits<int64_t>::max() + b) ||
        (b > 0 && a < std::numeric_limits<int64_t>::min() + b))
        return false;
    out = a - b;
    return true;
}
bool mul(int64_t a, int64_t b, int64_t& out) {
    if (a == 0 || b == 0) {
        out = 0;
        return true;
    }
    // The product is made in unsigned arithmetic, which wraps instead of being undefined, and is
    // then checked by dividing back.
    const int64_t r = static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
    // The -1 cases come first because dividing the smallest int64 by -1 would itself overflow; the
    // short circuit keeps r / b from running then.
    if ((a == -1 && b == std::numeric_limits<int64_t>::min()) ||
        (b == -1 && a == std::numeric_limits<int64_t>::min()) || r / b != a)
        return false;
    out = r;
    return true;
}

// Decimal digits after at most one sign; none for an empty text, a sign alone, a non-digit or overflow.
std::optional<int64_t> parse_i64(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        // A negative number is built downwards, since the smallest int64 has no positive
        // counterpart: "-12" goes 0, -1, -12. Passing v as input and output works because the
        // inputs are copies.
        if (!mul(v, 10, v) || !(negative ? sub(v, c - '0', v) : add(v, c - '0', v))) return std::nullopt;
    }
    return v;
}

std::optional<uint32_t> parse_u32(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        // Checked after every digit, so v is at most 4294967295 before the next step and v * 10 +
        // 9 fits easily in 64 bits.
        if (v > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    }
    return static_cast<uint32_t>(v);
}

int64_t wall_millis_since_1970() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clk::wall().time_since_epoch()).count();
    // Times before 1970 become 0, so the divisions and remainders by kMsPerDay never see a
    // negative number.
    return ms < 0 ? 0 : static_cast<int64_t>(ms);
}

// Age in days of a daily file's name, or none when it is not one or its date does not parse.
std::optional<int64_t> daily_file_age(std::string_view name, int64_t today) {
    constexpr std::string_view prefix = "actions-", suffix = ".jsonl";
    if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return std::nullopt;
    // For "actions-2024-01-05-old.jsonl" the middle is "2024-01-05-old": year 2024, month 01, day
    // 05, and "-old" is dropped.
    std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // Year, month, and day up to the next '-' or the end; the rest is ignored.
    const auto d1 = middle.find('-');
    if (d1 == std::string_view::npos) return std::nullopt;
    const std::string_view year_text = middle.substr(0, d1);
    std::string_view rest = middle.substr(d1 + 1);
    const auto d2 = rest.find('-');
    if (d2 == std::string_view::npos) return std::nullopt;
    const std::string_view month_text = rest.substr(0, d2);
    rest.remove_prefix(d2 + 1);
    // With no further '-', find gives npos and substr takes the whole rest.
    const std::string_view day_text = rest.substr(0, rest.find('-'));
    const auto year = parse_i64(year_text);
    const auto month = parse_u32(month_text);
    const auto day = parse_u32(day_text);
    if (!year || !month || !day) return std::nullopt;
    const auto days = days_from_civil(*year, *month, *day);
    if (!days) return std::nullopt;
    int64_t age = 0;
    // A date after today gives a negative age, which the retention limit never reaches.
    if (!sub(today, *days, age)) return std::nullopt;
    return age;
}

}  // namespace

std::optional<int64_t> days_from_civil(int64_t year, uint32_t month, uint32_t day) {
    return cal::days_from_civil(year, month, day);
}

std::string utc_timestamp() {
    const int64_t ms = wall_millis_since_1970();
    const auto c = cal::civil_from_days(ms / kMsPerDay);
    // What is left of the day in milliseconds; 86,399,999 prints as 23:59:59.999.
    const int64_t in_day = ms % kMsPerDay;
    const std::string date = fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
    return fmt::format("{}T{:02}:{:02}:{:02}.{:03}Z", date, in_day / 3'600'000, in_day / 60'000 % 60,
                       in_day / 1000 % 60, in_day % 1000);
}

// Leaves dry_run false and the optional fields empty; the caller fills them in before appending.
JournalEntry JournalEntry::now(std::string event, bool ok, std::string message) {
    JournalEntry e;
    e.ts = utc_timestamp();
    e.event = std::move(event);
    e.ok = ok;
    e.message = std::move(message);
    return e;
}

std::string journal_line(const JournalEntry& e) {
    Json o = Json::object();
    o["ts"] = e.ts;
    o["event"] = e.event;
    o["ok"] = e.ok;
    o["dryRun"] = e.dry_run;
    if (e.profile) o["profile"] = *e.profile;
    if (e.item) o["item"] = *e.item;
    if (e.action) o["action"] = *e.action;
    if (e.target) o["target"] = *e.target;
    o["message"] = e.message;
    // Both an absent box and a box holding null are left out, while false and 0 are values and are
    // written.
    if (e.before && !(*e.before)->is_null()) o["before"] = **e.before;
    if (e.after && !(*e.after)->is_null()) o["after"] = **e.after;
    return json::dump(o);
}

Journal::Journal(std::string folder) : folder_(std::move(folder)) {}

void Journal::push(JournalEntry e) {
    // Must run before the entry is moved into the ring. A dry run leaves the item's last real
    // result in place, and the result stays after its entry has dropped out of the ring.
    if (e.item && !e.dry_run) by_item_[*e.item] = ItemResult{e.ts, e.event, e.ok, e.profile, e.message};
    if (ring_.size() < kRingSize) {
        ring_.push_back(std::move(e));
        ++count_;
        return;
    }
    // Once the ring is full, the 501st entry takes slot 0 and head_ moves to 1, so at(0) is then
    // the second entry made. count_ stays at kRingSize.
    ring_[head_] = std::move(e);  // the oldest goes
    head_ = (head_ + 1) % kRingSize;
}

// The pointer leads into the map: a later push for the same key changes what it shows, and
// keep_item_results may end its life.
const ItemResult* Journal::item_result(const std::string& key) const {
    auto found = by_item_.find(key);
    return found == by_item_.end() ? nullptr : &found->second;
}

void Journal::keep_item_results(const std::function<bool(const std::string&)>& keep) {
    std::erase_if(by_item_, [&](const auto& kv) { return !keep(kv.first); });
}

std::vector<JournalEntry> Journal::newest(size_t n) const {
    // Without this clamp count_ - n would wrap around, as both are unsigned.
    if (n > count_) n = count_;
    std::vector<JournalEntry> out;
    out.reserve(n);
    for (size_t i = count_ - n; i < count_; ++i) out.push_back(at(i));
    return out;
}

void journal_append(Journal& j, JournalEntry e) {
    // Taken from the entry and not from the clock, so an entry stamped just before midnight lands
    // in its own day's file even if appended after it.
    const std::string_view day = std::string_view(e.ts).substr(0, 10);
    const std::string path = winpath::join(j.folder_, fmt::format("actions-{}.jsonl", day));
    std::string line = journal_line(e);
    line += '\n';
    if (auto r = fs::append_file(path, line); !r) j.last_write_error_ = r.error().text();
    else j.last_write_error_.reset();
    // Comes last because it moves the entry away, and day is a view into its ts.
    j.push(std::move(e));
}

JournalEntry journal_snapshot_event(std::string_view event, bool ok, const Snapshot& s, std::string message) {
    JournalEntry e = JournalEntry::now(std::string(event), ok, std::move(message));
    e.profile = s.profile;
    e.item = s.item_key;
    e.action = s.action_id;
    e.target = target_label(s.target);
    // The undo runs from the applied value back to the captured one, hence applied is the "before"
    // here.
    e.before = sorted_keys(s.applied);
    e.after = sorted_keys(s.state);
    return e;
}

void journal_retention(std::string_view folder) {
    const int64_t today = wall_millis_since_1970() / kMsPerDay;
    auto entries = fs::list_dir(folder);
    // A folder that can't be listed is left alone without an error.
    if (!entries) return;
    for (const auto& entry : *entries) {
        if (entry.is_dir) continue;
        const auto age = daily_file_age(entry.name, today);
        // A failed deletion is ignored; the file still qualifies at the next call.
        if (age && *age >= kRetentionDays) (void)fs::remove_file(winpath::join(folder, entry.name));
    }
}

}  // namespace zt::opt
