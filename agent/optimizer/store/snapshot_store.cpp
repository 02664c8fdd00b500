#include "agent/optimizer/store/snapshot_store.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <set>
#include <span>

#include <fmt/format.h>

#include "agent/common/data_dir.h"
#include "agent/common/json_file.h"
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

SnapshotStore::SnapshotStore(std::string path) : path_(std::move(path)) {}

SnapshotStore::SnapshotStore(std::string path, StoreDocument doc)
    : path_(std::move(path)), schema_(std::move(doc.schema)), next_id_(doc.next_id), items_(std::move(doc.items)) {
    for (auto& [id, s] : items_) s.id = id;
    if (!items_.empty() && items_.rbegin()->first > next_id_) next_id_ = items_.rbegin()->first;
}

std::string snapshot_store_path() { return winpath::join(data_subdir("state"), "snapshots.json"); }

namespace {

struct Piece {
    uint64_t id;
    size_t offset, length;
};

// The document's text; with spans, also where each record's value lies in it.
std::string compose(const SnapshotStore& store, const std::map<uint64_t, Snapshot>& items,
                    std::map<uint64_t, std::string>& texts, std::vector<Piece>* spans) {
    std::string out = "{\"schema\":" + json::dump(Json(std::string(kSnapshotSchema))) +
                      ",\"nextId\":" + std::to_string(store.next_id()) + ",\"items\":{";
    bool first = true;
    for (const auto& [id, s] : items) {
        auto it = texts.find(id);
        if (it == texts.end()) it = texts.emplace(id, snapshot_to_text(s)).first;
        if (!first) out += ',';
        first = false;
        out += '"';
        out += std::to_string(id);
        out += "\":";
        if (spans) spans->push_back({id, out.size(), it->second.size()});
        out += it->second;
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
    store.written_spans_.clear();
    for (const auto& sp : spans) store.written_spans_.push_back({sp.id, sp.offset, sp.length});
    return {};
}

Result<uint64_t> snapshot_store_insert(SnapshotStore& store, Snapshot s, const SameSubject& same) {
    if (find_pending_snapshot(store, s.action_id, s.target, same))
        return err("snapshot ativo já existe para (ação, alvo)");
    if (store.next_id_ == std::numeric_limits<uint64_t>::max())
        return err("diário de snapshots sem identificadores livres");
    const uint64_t id = ++store.next_id_;
    s.id = id;
    const bool durable = !s.is_volatile;
    store.items_.emplace(id, std::move(s));
    if (auto r = snapshot_store_save(store, durable); !r) {
        store.items_.erase(id);
        store.texts_.erase(id);
        return err(r.error());
    }
    return id;
}

Status snapshot_store_remove(SnapshotStore& store, uint64_t id) {
    auto node = store.items_.extract(id);
    if (node.empty()) return err(fmt::format("snapshot {} inexistente", id));
    auto text = store.texts_.extract(id);
    const bool durable = !node.mapped().is_volatile;
    if (auto r = snapshot_store_save(store, durable); !r) {
        store.items_.insert(std::move(node));
        if (!text.empty()) store.texts_.insert(std::move(text));
        return r;
    }
    return {};
}

std::optional<Snapshot> snapshot_store_load(std::string_view path, uint64_t id) {
    auto bytes = fs::read_file(path);
    if (!bytes) return std::nullopt;
    auto doc = snapshot_store_read(*bytes);
    if (!doc) return std::nullopt;
    auto it = doc->items.find(id);
    if (it == doc->items.end()) return std::nullopt;
    return std::move(it->second);
}

std::optional<Snapshot> snapshot_store_read_back(const SnapshotStore& store, uint64_t id) {
    auto bytes = fs::read_file(store.path());
    if (!bytes) return std::nullopt;
    if (!store.written_.empty() && *bytes == store.written_) {
        const auto& spans = store.written_spans_;
        auto it = std::lower_bound(spans.begin(), spans.end(), id,
                                   [](const SnapshotStore::Span& s, uint64_t v) { return s.id < v; });
        if (it == spans.end() || it->id != id) return std::nullopt;
        auto doc = json::parse_document(std::string_view(*bytes).substr(it->offset, it->length));
        if (!doc) return std::nullopt;
        auto snap = read_snapshot(*doc, doc->root);
        if (!snap) return std::nullopt;
        return std::move(*snap);
    }
    auto doc = snapshot_store_read(*bytes);
    if (!doc) return std::nullopt;
    auto found = doc->items.find(id);
    if (found == doc->items.end()) return std::nullopt;
    return std::move(found->second);
}

std::optional<Snapshot> find_pending_snapshot(const SnapshotStore& store, std::string_view action_id,
                                              const Target& target, const SameSubject& same) {
    for (const auto& [id, s] : store.items())
        if (s.action_id == action_id && s.target == target && (!same || same(s.state))) return s;
    return std::nullopt;
}

std::vector<Snapshot> snapshot_store_list(const SnapshotStore& store) {
    std::vector<Snapshot> out;
    out.reserve(store.items().size());
    for (auto it = store.items().rbegin(); it != store.items().rend(); ++it) out.push_back(it->second);
    return out;
}

}  // namespace zt::opt
