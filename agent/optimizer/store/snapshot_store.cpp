#include "agent/optimizer/store/snapshot_store.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <set>
#include <span>
#include <type_traits>
#include <unordered_set>
#include <variant>

#include <fmt/format.h>

#include "agent/base/data_dir.h"
#include "agent/base/json_file.h"
#include "common/json.h"
#include "common/winpath.h"
#include "platform/fs.h"

namespace zt::opt {

namespace {

// A member key of "items": decimal digits only, no leading zero, fits 64 bits.
std::optional<uint64_t> parse_id_key(std::string_view k) {
    if (k.empty() || (k.size() > 1 && k[0] == '0')) return std::nullopt;
    for (char c : k)
        if (c < '0' || c > '9') return std::nullopt;
    uint64_t v = 0;
    auto r = std::from_chars(k.data(), k.data() + k.size(), v);
    if (r.ec != std::errc() || r.ptr != k.data() + k.size()) return std::nullopt;
    return v;
}

Result<StoreDocument> read_store(const json::Document& doc) {
    const Json& root = doc.root;
    const Json* schema = nullptr;
    const Json* next_id = nullptr;
    const Json* items = nullptr;
    if (root.is_array()) {
        if (root.size() != 3)
            return err(fmt::format("invalid length {}, expected struct SnapshotStore with 3 elements{}", root.size(),
                                   doc.where(root)));
        schema = &root[0];
        next_id = &root[1];
        items = &root[2];
    } else if (root.is_object()) {
        json::Fields f(doc, root);
        for (auto [key, slot] : {std::pair{"schema", &schema}, {"nextId", &next_id}, {"items", &items}}) {
            auto v = f.required(key);
            if (!v) return err(v.error());
            *slot = *v;
        }
    } else {
        return err(fmt::format("invalid type: {}, expected struct SnapshotStore{}", json::describe(root),
                               doc.where(root)));
    }
    StoreDocument out;
    auto s = json::read_string(doc, *schema);
    if (!s) return err(s.error());
    out.schema = std::move(*s);
    auto n = json::read_u64(doc, *next_id);
    if (!n) return err(n.error());
    out.next_id = *n;
    if (!items->is_object())
        return err(fmt::format("invalid type: {}, expected a map{}", json::describe(*items), doc.where(*items)));
    for (auto it = items->begin(); it != items->end(); ++it) {
        const auto id = parse_id_key(it.key());
        if (!id)
            return err(fmt::format("invalid value: string {}, expected a snapshot id{}", json::dump(Json(it.key())),
                                   doc.where(it.value())));
        auto snap = read_snapshot(doc, it.value());
        if (!snap) return err(snap.error());
        out.items.insert_or_assign(*id, std::move(*snap));
    }
    return out;
}

struct Repeat {
    std::string key;
    const Json* second;  // the value of the repeated member
};

// What a repeated key means where it stands. Values: every key counts (a state is read whole);
// the others name the members their reader reads, and a repeat of any other member is skipped.
enum class Rule { Values, Root, Items, Record, Target };

constexpr std::string_view kRootKeys[] = {"schema", "nextId", "items"};
constexpr std::string_view kTargetKeys[] = {"kind", "pid", "image", "createTime", "name", "path"};

std::span<const std::string_view> read_keys(Rule r) {
    switch (r) {
        case Rule::Root: return kRootKeys;
        case Rule::Record: return kSnapshotKeys;
        case Rule::Target: return kTargetKeys;
        default: return {};
    }
}

Rule member_rule(Rule r, std::string_view key, size_t index) {
    switch (r) {
        case Rule::Root: return key == "items" || index == 2 ? Rule::Items : Rule::Values;
        case Rule::Items: return Rule::Record;
        case Rule::Record: return key == "target" || index == 2 ? Rule::Target : Rule::Values;
        default: return Rule::Values;
    }
}

// The first key (in document order) repeated where the rule counts it.
std::optional<Repeat> first_repeat(const Json& v, Rule rule) {
    if (v.is_object()) {
        if (rule == Rule::Items) {  // an id given twice: the later member wins
            for (auto it = v.begin(); it != v.end(); ++it)
                if (auto r = first_repeat(it.value(), Rule::Record)) return r;
            return std::nullopt;
        }
        const auto known = read_keys(rule);
        std::set<std::string_view> seen;
        for (auto it = v.begin(); it != v.end(); ++it) {
            const bool counted = rule == Rule::Values ||
                                 std::find(known.begin(), known.end(), std::string_view(it.key())) != known.end();
            if (!counted) continue;  // a member no reader reads, however often it is given
            if (!seen.insert(it.key()).second) return Repeat{it.key(), &it.value()};
            if (auto r = first_repeat(it.value(), member_rule(rule, it.key(), SIZE_MAX))) return r;
        }
    } else if (v.is_array()) {
        const bool positional = rule == Rule::Root || rule == Rule::Record;
        for (size_t k = 0; k < v.size(); ++k)
            if (auto r = first_repeat(v[k], positional ? member_rule(rule, {}, k) : Rule::Values)) return r;
    }
    return std::nullopt;
}

std::string save_error_text(const WriteError& e) {
    switch (e.step) {
        case WriteStep::CreateFolders:
        case WriteStep::CreateTemp: return "criar " + e.path + ": " + e.os.text();
        case WriteStep::Write:
        case WriteStep::Flush: return e.os.text();
        case WriteStep::Move: return "renomear diário: " + e.os.text();
    }
    return e.os.text();
}

}  // namespace

Result<StoreDocument> snapshot_store_read(std::string_view bytes) {
    auto doc = json::parse_document(bytes);
    if (doc) return read_store(*doc);
    // An id given twice under "items" is allowed (the later member wins), and so is any member
    // the reader skips; a key the reader reads, given twice, fails the document.
    auto lenient = json::parse_document_keeping_duplicates(bytes);
    if (!lenient) return err(doc.error());
    const auto refused = first_repeat(lenient->root, Rule::Root);
    if (!refused) return read_store(*lenient);
    const auto first = first_repeat(lenient->root, Rule::Values);
    if (first && first->second == refused->second) return err(doc.error());  // the parser's own words
    return err(fmt::format("duplicate field `{}`{}", refused->key, lenient->where(*refused->second)));
}

namespace {

// The identity of (action id, target) as find_pending_snapshot compares them: every field, byte
// for byte, each written with its length so that no two differ only in where a field ends.
std::string identity(std::string_view action_id, const Target& t) {
    std::string out;
    auto add = [&out](std::string_view part) {
        out += std::to_string(part.size());
        out += ':';
        out += part;
    };
    add(action_id);
    add(target_kind_tag(t));
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, ProcessTarget>) {
                add(std::to_string(v.pid));
                add(v.image);
                add(std::to_string(v.create_time));
            } else if constexpr (std::is_same_v<T, ServiceTarget>) {
                add(v.name);
            } else if constexpr (std::is_same_v<T, FolderTarget> || std::is_same_v<T, RegistryTarget>) {
                add(v.path);
            }
        },
        t);
    return out;
}

// A record file's line: {"put":<id>,"snapshot":<text>} or {"del":<id>}, with its line feed.
constexpr std::string_view kPutHead = "{\"put\":";
constexpr std::string_view kPutMiddle = ",\"snapshot\":";

std::string put_line(uint64_t id, std::string_view text, size_t& text_at) {
    std::string line(kPutHead);
    line += std::to_string(id);
    line += kPutMiddle;
    text_at = line.size();
    line += text;
    line += "}\n";
    return line;
}

std::string del_line(uint64_t id) { return "{\"del\":" + std::to_string(id) + "}\n"; }

// One line of the record file, read.
struct LogLine {
    bool put = false;
    uint64_t id = 0;
    std::optional<Snapshot> snapshot;  // a put's record
};

Result<LogLine> read_log_line(std::string_view line) {
    auto parsed = json::parse_document(line);
    if (!parsed) return err(parsed.error());
    const Json& root = parsed->root;
    if (!root.is_object())
        return err(fmt::format("invalid type: {}, expected a record{}", json::describe(root), parsed->where(root)));
    json::Fields f(*parsed, root);
    if (const Json* put = f.get("put")) {
        auto id = json::read_u64(*parsed, *put);
        if (!id) return err(id.error());
        auto value = f.required("snapshot");
        if (!value) return err(value.error());
        auto snap = read_snapshot(*parsed, **value);
        if (!snap) return err(snap.error());
        return LogLine{true, *id, std::move(*snap)};
    }
    if (const Json* del = f.get("del")) {
        auto id = json::read_u64(*parsed, *del);
        if (!id) return err(id.error());
        return LogLine{false, *id, std::nullopt};
    }
    return err(f.error("missing field `put` or `del`"));
}

// The longest "del" line, without its line feed: {"del":18446744073709551615}.
constexpr size_t kLongestDel = 28;

// The shortest "put" line the store writes, without its line feed: a record of the fewest bytes
// its writer gives (one-digit id and values, empty texts, the shortest target, "true" flags).
size_t shortest_put() {
    static const size_t n = [] {
        Snapshot s;
        s.target = PowerSchemeTarget{};
        s.state = 0;
        s.applied = 0;
        s.revert_on_close = s.elevated = s.is_volatile = true;
        size_t text_at = 0;
        return put_line(0, snapshot_to_text(s), text_at).size() - 1;
    }();
    return n;
}

// How many puts a bad line longer than any "del" may hold: a changed line feed joins lines into
// one (a disk block of zeros, many), so as many as its length leaves room for, and at least one.
size_t puts_held(size_t length) { return std::max<size_t>(1, (length + 1) / (shortest_put() + 1)); }

// Whether the bytes after the last line feed can be a line the store was writing when the program
// ended (a torn append, whose change was never made): the start of {"put":... or {"del":..., in JSON
// text without control bytes (the writer escapes them), and nothing after its object closes (a
// whole line is followed by its line feed alone). Anything else (a zero, a whole record followed by
// another byte) is a damaged line, counted as any other.
bool could_be_torn(std::string_view tail) {
    const std::string_view head = tail.substr(0, std::min(tail.size(), kPutHead.size()));
    if (!kPutHead.starts_with(head) && !std::string_view("{\"del\":").starts_with(head)) return false;
    size_t depth = 0;
    bool in_text = false, escaped = false;
    for (size_t i = 0; i < tail.size(); ++i) {
        const auto c = static_cast<unsigned char>(tail[i]);
        if (c < 0x20) return false;
        if (in_text) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_text = false;
            continue;
        }
        if (c == '"') {
            in_text = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (depth == 0) return false;
            if (--depth == 0 && i + 1 < tail.size()) return false;
        }
    }
    return true;
}

// A line that did not read: where it lies and how long it is.
struct BadLine {
    size_t number = 0;
    size_t length = 0;
};

// A line that read, above the store file's ids: a "put" or a "del" of an id, on a line.
struct SeenLine {
    bool put = false;
    uint64_t id = 0;
    size_t number = 0;
};

// How many unread lines may have been the record of a change still in force. Ids are handed out
// rising, so the puts of a file rise (a put line read again is no new boundary): an unread line
// between two puts that read can only have been a put of an id between theirs (and above the
// store file's nextId: the store file has the rest), and a later "del" of such an id that no put
// accounts for shows that put taken out again (one id explains one line, however often its del
// is read). Where no id is free, no put is missing there. A bad line no longer than a "del" is a
// "del", unless a put is missing where it lies; after the last put only a longer one may have
// been a put, or as many as its length holds (puts_held). With the store file unread, a del of an id below the first put may be one of its
// records and explains nothing.
size_t count_possibly_lost(uint64_t base, bool base_known, const std::vector<BadLine>& bad,
                           const std::vector<SeenLine>& seen) {
    std::vector<uint64_t> bounds;  // the rising puts, with their lines
    std::vector<size_t> bound_at;
    std::unordered_set<uint64_t> put_ids;
    for (const SeenLine& l : seen) {
        if (!l.put) continue;
        put_ids.insert(l.id);
        if (!bounds.empty() && l.id <= bounds.back()) continue;
        bounds.push_back(l.id);
        bound_at.push_back(l.number);
    }
    // Ids taken out whose put did not read, each with the last line that names it.
    std::map<uint64_t, size_t> undone;
    for (const SeenLine& l : seen)
        if (!l.put && !put_ids.contains(l.id)) undone[l.id] = std::max(undone[l.id], l.number);
    struct Gap {
        size_t first_line = 0;
        uint64_t longer = 0, shorter = 0;  // the puts the longer lines may hold; the short lines
    };
    std::map<size_t, Gap> gaps;
    for (const BadLine& b : bad) {
        const auto g = static_cast<size_t>(std::lower_bound(bound_at.begin(), bound_at.end(), b.number) -
                                           bound_at.begin());
        Gap& gap = gaps[g];
        if (gap.first_line == 0) gap.first_line = b.number;
        if (b.length > kLongestDel) gap.longer += puts_held(b.length);
        else ++gap.shorter;
    }
    size_t lost = 0;
    for (const auto& [g, gap] : gaps) {
        const uint64_t lo = std::max(base, g == 0 ? uint64_t{0} : bounds[g - 1]);
        const bool open = g == bounds.size();
        const uint64_t hi = open ? std::numeric_limits<uint64_t>::max() : bounds[g];
        uint64_t explained = 0;
        if (g > 0 || base_known) {
            for (auto it = undone.upper_bound(lo); it != undone.end() && it->first < hi; ++it)
                if (it->second > gap.first_line) ++explained;
        }
        const auto after = [](uint64_t n, uint64_t minus) { return n > minus ? n - minus : 0; };
        if (open) {
            lost += static_cast<size_t>(after(gap.longer, explained));
            continue;
        }
        const uint64_t missing = after(hi > lo ? hi - lo - 1 : 0, explained);
        lost += static_cast<size_t>(std::min(after(gap.longer + gap.shorter, explained), missing));
    }
    return lost;
}

}  // namespace

void snapshot_log_apply(StoreDocument& doc, std::string_view bytes) {
    doc.log_exists = true;
    // Ids up to the store file's nextId were handed out before it was written: it says whether
    // their records were still in force then, and no later line puts them again.
    uint64_t base = doc.next_id;
    if (!doc.items.empty()) base = std::max(base, doc.items.rbegin()->first);
    doc.store_next_id = base;
    std::vector<BadLine> unread;
    std::vector<SeenLine> seen;  // the lines above base that read
    // Above base: the first line of each id, and its number.
    std::unordered_map<uint64_t, std::pair<std::string_view, size_t>> put_lines;
    // The other records put under an id: by line text (the same line again changes nothing), and
    // the ones in force by id, for a later "del" of it.
    std::unordered_map<std::string_view, size_t> doubled_lines;
    std::unordered_map<uint64_t, std::vector<size_t>> doubled_ids;
    size_t at = 0;
    size_t number = 1;
    for (;; ++number) {
        const size_t end = bytes.find('\n', at);
        if (end == std::string_view::npos) break;
        const std::string_view text = bytes.substr(at, end - at);
        auto line = read_log_line(text);
        at = end + 1;
        if (!line) {
            // A "put" or a "del": where it lies, and its length, tell (count_possibly_lost).
            doc.unread.push_back({number, fmt::format("snapshots.wal, linha {}: {}", number, line.error())});
            unread.push_back({number, text.size()});
            continue;
        }
        if (line->put && line->id <= base) continue;
        if (line->put) {
            // Ids are never handed out twice: another record under one is a line of another
            // store's file, or this store's own line after another's. Nothing tells which, so the
            // first one stands and the other is kept aside. The same line again is lines read
            // twice, which change nothing: not even after a "del" of its id, which it never follows.
            const auto [first, fresh] = put_lines.emplace(line->id, std::pair{text, number});
            if (!fresh && first->second.first == text) continue;
            if (!fresh) {
                const auto [known, added] = doubled_lines.emplace(text, doc.doubled.size());
                if (added) {
                    doc.unread.push_back({number, fmt::format("snapshots.wal, linha {}: o registro {} já foi gravado "
                                                              "por uma linha anterior",
                                                              number, line->id)});
                    doc.doubled.push_back({number, line->id, std::move(*line->snapshot), false, first->second.second});
                    doubled_ids[line->id].push_back(known->second);
                }
                continue;
            }
        }
        if (line->put) {
            doc.items.insert_or_assign(line->id, std::move(*line->snapshot));
        } else {
            doc.items.erase(line->id);
            // Every record put under the id before it is taken out.
            if (auto d = doubled_ids.find(line->id); d != doubled_ids.end()) {
                for (size_t i : d->second) doc.doubled[i].taken_out = true;
                doubled_ids.erase(d);
            }
        }
        if (line->id <= base) continue;
        doc.next_id = std::max(doc.next_id, line->id);
        seen.push_back({line->put, line->id, number});
    }
    doc.log_bytes = at;
    doc.log_torn = at < bytes.size();
    // What follows the last line feed: an append that never finished, or a damaged last line.
    if (const std::string_view tail = bytes.substr(at); !tail.empty() && !could_be_torn(tail)) {
        auto line = read_log_line(tail);
        doc.unread.push_back({number, fmt::format("snapshots.wal, linha {}: {}", number,
                                                  line ? std::string("a linha não termina como o Zantor a grava")
                                                       : line.error())});
        unread.push_back({number, tail.size()});
    }
    if (!unread.empty()) doc.possibly_lost = count_possibly_lost(base, doc.base_known, unread, seen);
}

std::vector<uint64_t> drop_superseded_records(StoreDocument& doc, const RecordSubject& subject) {
    // A record is superseded when a newer one of its action, target and subject came from the
    // record file (two from the store file were held together): the newest of each group says.
    // Under an id put twice nothing tells which record is this store's: neither takes part.
    std::unordered_set<uint64_t> reused;
    for (const auto& d : doc.doubled) reused.insert(d.id);
    std::vector<std::optional<std::string>> keys;  // in the order of the items
    keys.reserve(doc.items.size());
    for (const auto& [id, s] : doc.items) {
        auto sub = reused.contains(id) ? std::nullopt : subject(s);
        if (!sub) {
            keys.emplace_back();
            continue;
        }
        std::string key = identity(s.action_id, s.target);
        key += std::to_string(sub->size());
        key += ':';
        key += *sub;
        keys.push_back(std::move(key));
    }
    std::unordered_map<std::string_view, uint64_t> newest;
    newest.reserve(doc.items.size());
    size_t k = 0;
    for (const auto& entry : doc.items)  // ascending: the last one written is the newest
        if (const auto& key = keys[k++]) newest[*key] = entry.first;
    std::vector<uint64_t> dropped;
    k = 0;
    for (auto it = doc.items.begin(); it != doc.items.end(); ++k) {
        const uint64_t last = keys[k] ? newest.at(*keys[k]) : it->first;
        if (last != it->first && last > doc.store_next_id) {
            dropped.push_back(it->first);
            it = doc.items.erase(it);
        } else {
            ++it;
        }
    }
    return dropped;
}

std::vector<KeptDouble> place_doubled_records(StoreDocument& doc, const RecordSubject& subject) {
    std::vector<KeptDouble> out;
    if (doc.doubled.empty()) return out;
    // What each record undoes; none: not known, never one with another.
    auto key_of = [&subject](const Snapshot& s) -> std::optional<std::string> {
        std::optional<std::string> sub = subject ? subject(s) : std::optional<std::string>(std::string());
        if (!sub) return std::nullopt;
        std::string key = identity(s.action_id, s.target);
        key += std::to_string(sub->size());
        key += ':';
        key += *sub;
        return key;
    };
    // The ids put twice, with the line of the record standing under each.
    std::map<uint64_t, size_t> reused;
    for (const auto& d : doc.doubled)
        if (!d.taken_out) reused.emplace(d.id, d.first_number);
    // Lines that did not read: a "del" of this store's own record may be among them.
    const bool lines_lost = doc.unread.size() > doc.doubled.size();
    // What this store's own records undo (ids put once), and what the others kept undo.
    std::unordered_map<std::string, uint64_t> own, held;
    own.reserve(doc.items.size());
    for (const auto& [id, s] : doc.items)
        if (!reused.contains(id))
            if (auto key = key_of(s)) own.emplace(std::move(*key), id);
    const auto same_value = [&doc](uint64_t id, const Snapshot& s) {
        return json::strict_equal(doc.items.at(id).state, s.state);
    };
    // Whether s, under an id put twice, is another store's: it undoes a setting of this store's
    // own with another value, and no line that could have taken that one out was lost.
    const auto foreign = [&](const std::optional<std::string>& key, const Snapshot& s) -> uint64_t {
        if (!key || lines_lost) return 0;
        auto o = own.find(*key);
        return o != own.end() && !same_value(o->second, s) ? o->second : 0;
    };
    std::vector<KeptDouble> left_out;
    for (const auto& [id, number] : reused) {
        auto it = doc.items.find(id);
        if (it == doc.items.end()) continue;
        auto key = key_of(it->second);
        if (uint64_t mine = foreign(key, it->second)) {
            left_out.push_back({number, id, 0, mine});
            doc.items.erase(it);
            continue;
        }
        if (key && !own.contains(*key)) held.emplace(std::move(*key), id);
    }
    std::unordered_set<size_t> told;  // the lines the result tells of
    for (auto& d : doc.doubled) {
        if (d.taken_out) continue;
        auto key = key_of(d.snapshot);
        if (uint64_t mine = foreign(key, d.snapshot)) {
            out.push_back({d.number, d.id, 0, mine});
            told.insert(d.number);
            continue;
        }
        uint64_t contradicts = 0;
        for (const auto* stored : {&own, &held}) {
            auto h = key ? stored->find(*key) : stored->end();
            if (h == stored->end()) continue;
            contradicts = h->second;
            break;
        }
        // The record stored puts back the same value: it undoes this change as well.
        if (contradicts && same_value(contradicts, d.snapshot)) continue;
        if (doc.next_id == std::numeric_limits<uint64_t>::max()) {
            ++doc.possibly_lost;  // its change may be in force, undone by neither record
            continue;
        }
        const uint64_t id = ++doc.next_id;
        if (key && !contradicts) held.emplace(std::move(*key), id);
        d.snapshot.id = id;
        doc.items.emplace(id, std::move(d.snapshot));
        out.push_back({d.number, d.id, id, contradicts});
        told.insert(d.number);
    }
    std::erase_if(doc.unread, [&told](const UnreadLine& u) { return told.contains(u.number); });
    doc.doubled.clear();
    out.insert(out.end(), left_out.begin(), left_out.end());
    std::sort(out.begin(), out.end(), [](const KeptDouble& a, const KeptDouble& b) { return a.number < b.number; });
    return out;
}

SnapshotStore::SnapshotStore(std::string path) : path_(std::move(path)), log_path_(snapshot_log_path(path_)) {}

SnapshotStore::SnapshotStore(std::string path, StoreDocument doc)
    : path_(std::move(path)),
      log_path_(snapshot_log_path(path_)),
      schema_(std::move(doc.schema)),
      next_id_(doc.next_id),
      items_(std::move(doc.items)) {
    for (auto& [id, s] : items_) {
        s.id = id;
        index_add(id, s);
    }
    if (!items_.empty() && items_.rbegin()->first > next_id_) next_id_ = items_.rbegin()->first;
    if (doc.log_exists) {
        log_ = doc.log_torn ? Log::Unknown : Log::Clean;
        log_size_ = doc.log_bytes;
    }
}

void SnapshotStore::index_add(uint64_t id, const Snapshot& s) { pending_[identity(s.action_id, s.target)].insert(id); }

void SnapshotStore::index_remove(uint64_t id, const Snapshot& s) {
    auto it = pending_.find(identity(s.action_id, s.target));
    if (it == pending_.end()) return;
    it->second.erase(id);
    if (it->second.empty()) pending_.erase(it);
}

std::string snapshot_store_path() { return winpath::join(data_subdir("state"), "snapshots.json"); }

std::string snapshot_log_path(std::string_view store_path) { return winpath::with_extension(store_path, "wal"); }

namespace {

struct Piece {
    uint64_t id;
    size_t offset, length;
};

// The document's text; with spans, also where each record's value lies in it.
std::string compose(const SnapshotStore& store, const std::map<uint64_t, Snapshot>& items,
                    std::map<uint64_t, std::string>& texts, std::vector<Piece>* spans) {
    size_t size = 64;
    for (const auto& [id, s] : items) {
        auto it = texts.find(id);
        if (it == texts.end()) it = texts.emplace(id, snapshot_to_text(s)).first;
        size += it->second.size() + 24;
    }
    std::string out;
    out.reserve(size);
    out = "{\"schema\":" + json::dump(Json(std::string(kSnapshotSchema))) +
          ",\"nextId\":" + std::to_string(store.next_id()) + ",\"items\":{";
    bool first = true;
    for (const auto& [id, s] : items) {
        const std::string& text = texts.at(id);
        if (!first) out += ',';
        first = false;
        out += '"';
        out += std::to_string(id);
        out += "\":";
        if (spans) spans->push_back({id, out.size(), text.size()});
        out += text;
    }
    out += "}}";
    return out;
}

}  // namespace

std::string snapshot_store_document(const SnapshotStore& store) {
    return compose(store, store.items_, store.texts_, nullptr);
}

Status snapshot_store_save(SnapshotStore& store, bool durable) {
    std::vector<Piece> spans;
    spans.reserve(store.items_.size());
    std::string text = compose(store, store.items_, store.texts_, &spans);
    auto r = json_write_atomic(store.path_, text, durable ? WriteSequence::Durable : WriteSequence::Simple);
    if (!r) return err(save_error_text(r.error()));
    store.schema_ = std::string(kSnapshotSchema);
    store.written_ = std::move(text);
    store.places_.clear();
    store.places_.reserve(spans.size());
    for (const auto& sp : spans) store.places_[sp.id] = {false, sp.offset, sp.length};
    return {};
}

Status SnapshotStore::compact() {
    if (auto r = snapshot_store_save(*this, true); !r) return r;
    auto gone = fs::remove_file(log_path_);
    if (!gone && gone.error().code != win_error::file_not_found) {
        // Its lines are all in the store file now, so reading them again changes nothing; but a
        // torn last line must never have a new line written after it.
        return log_ == Log::Unknown ? Status(err("remover " + log_path_ + ": " + gone.error().text())) : Status{};
    }
    log_ = Log::None;
    log_size_ = 0;
    return {};
}

Status SnapshotStore::log_ready() {
    if (log_ == Log::Unknown) return compact();
    return {};
}

Status SnapshotStore::log_append(const std::string& line, bool durable) {
    // A fresh record file is created new: a stray one of that name is not ours to extend.
    auto file = log_ == Log::None ? fs::WriteFile::create_new(log_path_) : fs::WriteFile::open_append(log_path_);
    if (!file && log_ == Log::None && file.error().code == win_error::file_exists) {
        if (fs::remove_file(log_path_)) file = fs::WriteFile::create_new(log_path_);
    }
    if (!file) return err("criar " + log_path_ + ": " + file.error().text());
    // From here a failure may leave part of the line behind.
    if (auto w = file->write(line); !w) {
        log_ = Log::Unknown;
        return err(w.error().text());
    }
    if (durable) {
        if (auto f = file->flush(); !f) {
            log_ = Log::Unknown;
            return err(f.error().text());
        }
    }
    if (auto c = file->close(); !c) {
        log_ = Log::Unknown;
        return err(c.error().text());
    }
    log_ = Log::Clean;
    log_size_ += line.size();
    return {};
}

void SnapshotStore::end_batch() {
    if (--batch_depth_ > 0) return;
    if (log_ != Log::None) (void)compact();
}

Result<uint64_t> snapshot_store_insert(SnapshotStore& store, Snapshot s, const SameSubject& same) {
    if (find_pending_snapshot(store, s.action_id, s.target, same))
        return err("snapshot ativo já existe para (ação, alvo)");
    if (store.next_id_ == std::numeric_limits<uint64_t>::max())
        return err("diário de snapshots sem identificadores livres");
    const bool logged = store.batch_depth_ > 0 || store.log_ != SnapshotStore::Log::None;
    if (logged) {
        if (auto r = store.log_ready(); !r) return err(r.error());
    }
    const uint64_t id = ++store.next_id_;
    s.id = id;
    const bool durable = !s.is_volatile;
    std::string text = snapshot_to_text(s);
    auto undo = [&store, id] {
        auto node = store.items_.extract(id);
        if (!node.empty()) store.index_remove(id, node.mapped());
        store.texts_.erase(id);
        store.places_.erase(id);
    };
    store.index_add(id, s);
    store.items_.emplace(id, std::move(s));
    if (!logged) {
        store.texts_[id] = std::move(text);
        if (auto r = snapshot_store_save(store, durable); !r) {
            undo();
            return err(r.error());
        }
        return id;
    }
    size_t text_at = 0;
    const std::string line = put_line(id, text, text_at);
    const uint64_t line_at = store.log_size_;
    store.texts_[id] = std::move(text);
    if (auto r = store.log_append(line, durable); !r) {
        undo();
        // A line that may have reached the file is taken back by rewriting the store file whole.
        if (store.batch_depth_ == 0 || store.log_ == SnapshotStore::Log::Unknown) (void)store.compact();
        return err(r.error());
    }
    store.places_[id] = {true, static_cast<size_t>(line_at + text_at), store.texts_[id].size()};
    if (store.batch_depth_ == 0) (void)store.compact();
    return id;
}

Status snapshot_store_remove(SnapshotStore& store, uint64_t id) {
    auto found = store.items_.find(id);
    if (found == store.items_.end()) return err(fmt::format("snapshot {} inexistente", id));
    const bool durable = !found->second.is_volatile;
    const bool logged = store.batch_depth_ > 0 || store.log_ != SnapshotStore::Log::None;
    if (logged) {
        if (auto r = store.log_ready(); !r) return r;
    }
    auto node = store.items_.extract(id);
    auto text = store.texts_.extract(id);
    auto put_back = [&] {
        store.items_.insert(std::move(node));
        if (!text.empty()) store.texts_.insert(std::move(text));
    };
    if (!logged) {
        if (auto r = snapshot_store_save(store, durable); !r) {
            put_back();
            return r;
        }
        store.index_remove(id, node.mapped());
        store.places_.erase(id);
        return {};
    }
    if (auto r = store.log_append(del_line(id), durable); !r) {
        put_back();
        if (store.batch_depth_ == 0 || store.log_ == SnapshotStore::Log::Unknown) (void)store.compact();
        return r;
    }
    store.index_remove(id, node.mapped());
    store.places_.erase(id);
    if (store.batch_depth_ == 0) (void)store.compact();
    return {};
}

namespace {

// The store file and its record file as they are on disk now.
Result<StoreDocument> read_files(std::string_view path) {
    auto bytes = fs::read_file(path);
    StoreDocument doc;
    if (bytes) {
        auto parsed = snapshot_store_read(*bytes);
        if (!parsed) return err(parsed.error());
        doc = std::move(*parsed);
    } else if (bytes.error().code != win_error::file_not_found) {
        return err(bytes.error().text());
    }
    auto log = fs::read_file(snapshot_log_path(path));
    if (log) {
        snapshot_log_apply(doc, *log);
        if (!doc.unread.empty()) return err(doc.unread.front().error);
    } else if (log.error().code != win_error::file_not_found || !bytes) {
        return err(log.error().text());
    }
    return doc;
}

}  // namespace

std::optional<Snapshot> snapshot_store_load(std::string_view path, uint64_t id) {
    auto doc = read_files(path);
    if (!doc) return std::nullopt;
    auto it = doc->items.find(id);
    if (it == doc->items.end()) return std::nullopt;
    return std::move(it->second);
}

std::optional<Snapshot> snapshot_store_read_back(const SnapshotStore& store, uint64_t id) {
    auto place = store.places_.find(id);
    auto text = store.texts_.find(id);
    if (place != store.places_.end() && text != store.texts_.end() && place->second.length == text->second.size()) {
        const auto& p = place->second;
        auto bytes = fs::read_at(p.in_log ? store.log_path_ : store.path_, p.offset, p.length);
        if (!bytes) return std::nullopt;
        bool same = *bytes == text->second;
        if (same && !p.in_log) {
            // The store file must still be the one this store wrote.
            auto meta = fs::metadata(store.path_);
            same = meta && meta->size == store.written_.size();
        }
        if (same) {
            auto doc = json::parse_document(*bytes);
            if (!doc) return std::nullopt;
            auto snap = read_snapshot(*doc, doc->root);
            if (!snap) return std::nullopt;
            return std::move(*snap);
        }
    }
    return snapshot_store_load(store.path_, id);
}

std::vector<uint64_t> pending_snapshot_ids(const SnapshotStore& store, std::string_view action_id,
                                           const Target& target) {
    auto it = store.pending_.find(identity(action_id, target));
    if (it == store.pending_.end()) return {};
    return {it->second.begin(), it->second.end()};
}

std::optional<Snapshot> find_pending_snapshot(const SnapshotStore& store, std::string_view action_id,
                                              const Target& target, const SameSubject& same) {
    auto it = store.pending_.find(identity(action_id, target));
    if (it == store.pending_.end()) return std::nullopt;
    for (uint64_t id : it->second) {
        const Snapshot& s = store.items_.at(id);
        if (!same || same(s.state)) return s;
    }
    return std::nullopt;
}

std::vector<Snapshot> snapshot_store_list(const SnapshotStore& store) {
    std::vector<Snapshot> out;
    out.reserve(store.items().size());
    for (auto it = store.items().rbegin(); it != store.items().rend(); ++it) out.push_back(it->second);
    return out;
}

}  // namespace zt::opt
