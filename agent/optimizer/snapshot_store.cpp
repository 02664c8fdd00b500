/*
 * Keeps snapshots in memory by id and mirrors them in one JSON document holding a schema, the last
 * id given and the items. Reading is strict about shape and numbers, with one tolerance for
 * repeated ids. Insert and remove change the map first, then write the whole document, and put the
 * map back if the write fails, so memory and disk agree on the items. A snapshot's volatile flag
 * decides how durable that write is.
 */
#include "agent/optimizer/snapshot_store.h"

#include <charconv>
#include <limits>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "agent/common/data_dir.h"
#include "agent/common/json_file.h"
#include "common/winpath.h"
#include "platform/fs.h"

namespace zt::opt {

namespace {

// A member key of "items": decimal digits only, no leading zero, fits 64 bits.
std::optional<uint64_t> parse_id_key(std::string_view k) {
    // Refusing a leading zero gives each id a single spelling: "7" is read, "07" is not, and "0"
    // alone passes.
    if (k.empty() || (k.size() > 1 && k[0] == '0')) return std::nullopt;
    for (char c : k)
        if (c < '0' || c > '9') return std::nullopt;
    uint64_t v = 0;
    // Digits alone do not prove the number fits: 18446744073709551616 is one past the largest
    // 64-bit value, and from_chars reports it as out of range instead of wrapping.
    auto r = std::from_chars(k.data(), k.data() + k.size(), v);
    if (r.ec != std::errc() || r.ptr != k.data() + k.size()) return std::nullopt;
    return v;
}

// Accepts the document as an object with named members or as an array of three in the order
// schema, nextId, items. The pointers lead into doc, which must outlive the call; the first error
// found ends the reading.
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
        // An earlier member with a repeated id is read in full before the later one replaces it,
        // so it still has to be a valid snapshot.
        auto snap = read_snapshot(doc, it.value());
        if (!snap) return err(snap.error());
        out.items.insert_or_assign(*id, std::move(*snap));
    }
    return out;
}

bool keys_unique(const Json& obj) {
    std::set<std::string_view> seen;
    for (auto it = obj.begin(); it != obj.end(); ++it)
        if (!seen.insert(it.key()).second) return false;
    return true;
}

struct Repeat {
    std::string key;
    const Json* second;  // the value of the repeated member
};

// The first key (in document order) repeated in an object other than `allowed`.
std::optional<Repeat> foreign_repeat(const Json& v, const Json* allowed) {
    if (v.is_object()) {
        // The set belongs to one object, so the same key in a parent, child or sibling is no
        // repeat.
        std::set<std::string_view> seen;
        for (auto it = v.begin(); it != v.end(); ++it) {
            // The allowed object is recognised by address, not by content. Only its own keys are
            // exempt; the values inside it are still searched.
            if (&v != allowed && !seen.insert(it.key()).second) return Repeat{it.key(), &it.value()};
            if (auto r = foreign_repeat(it.value(), allowed)) return r;
        }
    } else if (v.is_array()) {
        for (const auto& e : v)
            if (auto r = foreign_repeat(e, allowed)) return r;
    }
    return std::nullopt;
}

// The "items" member of a document read with repeated keys kept.
const Json* items_of(const Json& root) {
    // Accepts the same two root shapes as read_store. A root that repeats "items" itself still
    // fails, because the root is not the exempt object.
    if (root.is_object()) {
        auto it = root.find("items");
        return it == root.end() ? nullptr : &*it;
    }
    if (root.is_array() && root.size() == 3) return &root[2];
    return nullptr;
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
    // An id given twice under "items" is allowed (the later member wins); a key repeated
    // anywhere else fails the document.
    auto lenient = json::parse_document_keeping_duplicates(bytes);
    // When even the tolerant parse fails, repeated keys were not the only trouble, so the strict
    // parser's error is the one reported.
    if (!lenient) return err(doc.error());
    const Json* items = items_of(lenient->root);
    // With no repeated id there is nothing to tolerate, and the strict error stands.
    if (!items || !items->is_object() || keys_unique(*items)) return err(doc.error());
    if (auto r = foreign_repeat(lenient->root, items))
        return err(fmt::format("duplicate field `{}`{}", r->key, lenient->where(*r->second)));
    return read_store(*lenient);
}

SnapshotStore::SnapshotStore(std::string path) : path_(std::move(path)) {}

SnapshotStore::SnapshotStore(std::string path, StoreDocument doc)
    : path_(std::move(path)), schema_(std::move(doc.schema)), next_id_(doc.next_id), items_(std::move(doc.items)) {
    // The map key is the authority for the id and overwrites what the snapshot carried.
    for (auto& [id, s] : items_) s.id = id;
    // next_id_ is the last id given, so it may not lie below the largest key. With nextId 3 and an
    // item 7 it becomes 7, and the next insert gets 8. A higher stored value is kept, so ids of
    // removed snapshots are not given again.
    if (!items_.empty() && items_.rbegin()->first > next_id_) next_id_ = items_.rbegin()->first;
}

std::string snapshot_store_path() { return winpath::join(data_subdir("state"), "snapshots.json"); }

// Writes the current schema name, whatever the store was loaded with. The ids come out in plain
// decimal, the one form parse_id_key accepts.
std::string snapshot_store_document(const SnapshotStore& store) {
    Json doc = Json::object();
    doc["schema"] = std::string(kSnapshotSchema);
    doc["nextId"] = store.next_id();
    Json items = Json::object();
    for (const auto& [id, s] : store.items()) items[std::to_string(id)] = snapshot_to_json(s);
    doc["items"] = std::move(items);
    return json::dump(doc);
}

Status snapshot_store_save(SnapshotStore& store, bool durable) {
    const std::string text = snapshot_store_document(store);
    auto r = json_write_atomic(store.path_, text, durable ? WriteSequence::Durable : WriteSequence::Simple);
    if (!r) return err(save_error_text(r.error()));
    // Updated only after the write succeeded, so schema_ keeps describing the file on disk.
    store.schema_ = std::string(kSnapshotSchema);
    return {};
}

Result<uint64_t> snapshot_store_insert(SnapshotStore& store, Snapshot s) {
    // At most one snapshot may be active per action and target; a second is refused before an id
    // is spent.
    if (find_pending_snapshot(store, s.action_id, s.target)) return err("snapshot ativo já existe para (ação, alvo)");
    // At the maximum the increment would wrap to 0 and start giving out ids again.
    if (store.next_id_ == std::numeric_limits<uint64_t>::max())
        return err("diário de snapshots sem identificadores livres");
    const uint64_t id = ++store.next_id_;
    s.id = id;
    // Read before the snapshot is moved into the map on the next line.
    const bool durable = !s.is_volatile;
    store.items_.emplace(id, std::move(s));
    if (auto r = snapshot_store_save(store, durable); !r) {
        // Takes the item back out, but next_id_ stays advanced: if saving id 8 fails, the next
        // insert gets 9.
        store.items_.erase(id);
        return err(r.error());
    }
    return id;
}

Status snapshot_store_remove(SnapshotStore& store, uint64_t id) {
    // Extracting the node takes the item out of the document about to be written, yet keeps it
    // whole, so a failed save can put the same node back.
    auto node = store.items_.extract(id);
    if (node.empty()) return err(fmt::format("snapshot {} inexistente", id));
    const bool durable = !node.mapped().is_volatile;
    if (auto r = snapshot_store_save(store, durable); !r) {
        store.items_.insert(std::move(node));
        return r;
    }
    return {};
}

// Reads the file afresh, without a store in memory. An unreadable file, an invalid document and an
// unknown id all give nullopt, so the caller cannot tell them apart.
std::optional<Snapshot> snapshot_store_load(std::string_view path, uint64_t id) {
    auto bytes = fs::read_file(path);
    if (!bytes) return std::nullopt;
    auto doc = snapshot_store_read(*bytes);
    if (!doc) return std::nullopt;
    auto it = doc->items.find(id);
    if (it == doc->items.end()) return std::nullopt;
    return std::move(it->second);
}

// Returns a copy of the match with the lowest id; changing it does not change the store.
std::optional<Snapshot> find_pending_snapshot(const SnapshotStore& store, std::string_view action_id,
                                              const Target& target) {
    for (const auto& [id, s] : store.items())
        if (s.action_id == action_id && s.target == target) return s;
    return std::nullopt;
}

std::vector<Snapshot> snapshot_store_list(const SnapshotStore& store) {
    std::vector<Snapshot> out;
    out.reserve(store.items().size());
    // The map is ordered by id, so walking it backwards lists the newest snapshot first.
    for (auto it = store.items().rbegin(); it != store.items().rend(); ++it) out.push_back(it->second);
    return out;
}

}  // namespace zt::opt
