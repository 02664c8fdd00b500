/*
 * Turns undo records into JSON and back, and derives the identity key and the display label of a
 * target. Writing runs from snapshot_to_text through snapshot_to_json to target_to_json; reading
 * runs from the parse functions through the read functions, and both accepted forms of a record,
 * object and array, meet in read_values. A reader stops at the first problem and returns its
 * message, so a caller gets a whole value or none. The two directions agree through shared orders:
 * kKindTags follows the alternatives of Target, and the positions in SnapshotValues follow
 * kSnapshotKeys.
 */
#include "agent/optimizer/store/snapshot.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "common/json.h"
#include "common/text.h"

namespace zt::opt {

namespace {

// Indexed by the variant's index, so the order must be that of Target's alternatives; swapping two
// entries would store records under the wrong kind. read_target compares with its own literals, so
// a new kind has to be added there too.
constexpr std::string_view kKindTags[] = {"process", "service", "powerScheme", "folder", "registry"};

// Merges several lambdas into one visitor by inheriting their call operators. std::visit then
// picks one by the alternative's type, and a kind without a matching lambda does not compile.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

// A missing key (null pointer) and a JSON null both give an empty optional; another type than
// string is an error.
Result<std::optional<std::string>> read_opt_string(const json::Document& doc, const Json* v) {
    if (!v || v->is_null()) return std::optional<std::string>{};
    if (!v->is_string())
        return err(fmt::format("invalid type: {}, expected a string or null{}", json::describe(*v), doc.where(*v)));
    return std::optional<std::string>(v->get<std::string>());
}

// The eleven values, by position; absent ones are null pointers.
struct SnapshotValues {
    // Positions are those of kSnapshotKeys. The pointers lead into the parsed document, so they
    // last only as long as it does.
    const Json* v[11] = {};
};

// Positions 0 to 7 are dereferenced unchecked: the caller must have filled them. Only 8 to 10 may
// be null. admin_tag is not among the eleven and stays empty here.
Result<Snapshot> read_values(const json::Document& doc, const SnapshotValues& in) {
    Snapshot s;
    auto id = json::read_u64(doc, *in.v[0]);
    if (!id) return err(id.error());
    s.id = *id;
    auto action = json::read_string(doc, *in.v[1]);
    if (!action) return err(action.error());
    s.action_id = std::move(*action);
    auto target = read_target(doc, *in.v[2]);
    if (!target) return err(target.error());
    s.target = std::move(*target);
    auto at = json::read_u64(doc, *in.v[3]);
    if (!at) return err(at.error());
    s.captured_at_unix = *at;
    // state and applied are taken as they come, whatever their JSON type; their shape belongs to
    // the action.
    s.state = *in.v[4];
    s.applied = *in.v[5];
    auto roc = json::read_bool(doc, *in.v[6]);
    if (!roc) return err(roc.error());
    s.revert_on_close = *roc;
    auto elev = json::read_bool(doc, *in.v[7]);
    if (!elev) return err(elev.error());
    s.elevated = *elev;
    // An absent "volatile" keeps the default, false. A null that is present still goes to
    // read_bool, unlike profile and itemKey, where null counts as absent.
    if (in.v[8]) {
        auto vol = json::read_bool(doc, *in.v[8]);
        if (!vol) return err(vol.error());
        s.is_volatile = *vol;
    }
    auto profile = read_opt_string(doc, in.v[9]);
    if (!profile) return err(profile.error());
    s.profile = std::move(*profile);
    auto item = read_opt_string(doc, in.v[10]);
    if (!item) return err(item.error());
    s.item_key = std::move(*item);
    return s;
}

}  // namespace

std::string_view target_kind_tag(const Target& t) { return kKindTags[t.index()]; }

// The creation time tells apart two processes that got the same pid one after the other: pid 100
// created at 1337 gives "proc:100:1337". Names and paths differing only in ASCII case share a key,
// though operator== holds such targets unequal.
std::string target_key(const Target& t) {
    return std::visit(Overload{
                          [](const ProcessTarget& p) { return fmt::format("proc:{}:{}", p.pid, p.create_time); },
                          [](const ServiceTarget& s) { return "svc:" + text::ascii_lower(s.name); },
                          [](const PowerSchemeTarget&) { return std::string("power:active"); },
                          [](const FolderTarget& f) { return "dir:" + text::ascii_lower(f.path); },
                          [](const RegistryTarget& r) { return "reg:" + text::ascii_lower(r.path); },
                      },
                      t);
}

// For display, not identity: two processes with the same image and a reused pid get the same
// label.
std::string target_label(const Target& t) {
    return std::visit(Overload{
                          [](const ProcessTarget& p) { return fmt::format("{} ({})", p.image, p.pid); },
                          [](const ServiceTarget& s) { return "serviço " + s.name; },
                          [](const PowerSchemeTarget&) { return std::string("plano de energia"); },
                          [](const FolderTarget& f) { return f.path; },
                          [](const RegistryTarget& r) { return "registro " + r.path; },
                      },
                      t);
}

// The id and the admin tag count too, so one change stored under two ids compares unequal.
bool operator==(const Snapshot& a, const Snapshot& b) {
    return a.id == b.id && a.action_id == b.action_id && a.target == b.target &&
           a.captured_at_unix == b.captured_at_unix && json::strict_equal(a.state, b.state) &&
           json::strict_equal(a.applied, b.applied) && a.revert_on_close == b.revert_on_close &&
           a.elevated == b.elevated && a.is_volatile == b.is_volatile && a.profile == b.profile &&
           a.item_key == b.item_key && a.admin_tag == b.admin_tag;
}

// Recurses through arrays and objects; array elements keep their order and scalars return
// unchanged. For example {"b":1,"a":[{"d":2,"c":3}]} becomes {"a":[{"c":3,"d":2}],"b":1}.
Json sorted_keys(const Json& v) {
    if (v.is_array()) {
        Json out = Json::array();
        for (const auto& e : v) out.push_back(sorted_keys(e));
        return out;
    }
    if (!v.is_object()) return v;
    std::vector<const std::string*> keys;
    keys.reserve(v.size());
    for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(&it.key());
    // Compares the strings pointed to; without the comparator the keys would be sorted by address.
    std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
    Json out = Json::object();
    for (const auto* k : keys) out[*k] = sorted_keys(v.at(*k));
    return out;
}

Json target_to_json(const Target& t) {
    Json o = Json::object();
    o["kind"] = std::string(target_kind_tag(t));
    std::visit(Overload{
                   [&](const ProcessTarget& p) {
                       o["pid"] = p.pid;
                       o["createTime"] = p.create_time;
                       o["image"] = p.image;
                   },
                   [&](const ServiceTarget& s) { o["name"] = s.name; },
                   [&](const PowerSchemeTarget&) {},
                   [&](const FolderTarget& f) { o["path"] = f.path; },
                   [&](const RegistryTarget& r) { o["path"] = r.path; },
               },
               t);
    return o;
}

Json snapshot_to_json(const Snapshot& s) {
    auto opt = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
    Json o = Json::object();
    o["id"] = s.id;
    o["actionId"] = s.action_id;
    o["target"] = target_to_json(s.target);
    o["capturedAtUnix"] = s.captured_at_unix;
    // Sorted so that the key order in which a capture built its object does not change the
    // record's text.
    o["state"] = sorted_keys(s.state);
    o["applied"] = sorted_keys(s.applied);
    o["revertOnClose"] = s.revert_on_close;
    o["elevated"] = s.elevated;
    o["volatile"] = s.is_volatile;
    o["profile"] = opt(s.profile);
    o["itemKey"] = opt(s.item_key);
    // Unlike profile and itemKey, an absent tag leaves no key at all, not a null.
    if (s.admin_tag) o[std::string(kAdminTagKey)] = *s.admin_tag;
    return o;
}

std::string snapshot_to_text(const Snapshot& s) { return json::dump(snapshot_to_json(s)); }

// The kind is read first, as it decides which other fields are required. Fields are looked up by
// name, so their order in the text does not matter.
Result<Target> read_target(const json::Document& doc, const Json& v) {
    if (!v.is_object())
        return err(fmt::format("invalid type: {}, expected a target object{}", json::describe(v), doc.where(v)));
    json::Fields f(doc, v);
    auto kind_v = f.required("kind");
    if (!kind_v) return err(kind_v.error());
    auto kind = json::read_string(doc, **kind_v);
    if (!kind) return err(kind.error());
    auto text_field = [&](std::string_view key) -> Result<std::string> {
        auto x = f.required(key);
        if (!x) return err(x.error());
        return json::read_string(doc, **x);
    };
    if (*kind == "process") {
        auto pid_v = f.required("pid");
        if (!pid_v) return err(pid_v.error());
        // The limit keeps the cast to uint32_t below from losing bits: without it 4294967297 would
        // become pid 1.
        auto pid = json::read_u64(doc, **pid_v, UINT32_MAX, "u32");
        if (!pid) return err(pid.error());
        auto image = text_field("image");
        if (!image) return err(image.error());
        auto ct_v = f.required("createTime");
        if (!ct_v) return err(ct_v.error());
        auto ct = json::read_i64(doc, **ct_v);
        if (!ct) return err(ct.error());
        return Target(ProcessTarget{static_cast<uint32_t>(*pid), std::move(*image), *ct});
    }
    if (*kind == "service") {
        auto name = text_field("name");
        if (!name) return err(name.error());
        return Target(ServiceTarget{std::move(*name)});
    }
    if (*kind == "powerScheme") return Target(PowerSchemeTarget{});
    // Both kinds carry just a path, so the kind alone decides which type is built.
    if (*kind == "folder" || *kind == "registry") {
        auto path = text_field("path");
        if (!path) return err(path.error());
        if (*kind == "folder") return Target(FolderTarget{std::move(*path)});
        return Target(RegistryTarget{std::move(*path)});
    }
    // Kinds match by exact case, so "Folder" ends here; the position given is that of the kind's
    // value.
    return err(fmt::format(
        "unknown variant `{}`, expected one of `process`, `service`, `powerScheme`, `folder`, `registry`{}", *kind,
        doc.where(**kind_v)));
}

// Accepts a record as an object or as an array of its values in kSnapshotKeys order.
Result<Snapshot> read_snapshot(const json::Document& doc, const Json& v) {
    SnapshotValues in;
    if (v.is_array()) {
        // The array form has no optional tail: all eleven values must be there, and a twelfth for
        // the admin tag is refused.
        if (v.size() != 11)
            return err(fmt::format("invalid length {}, expected struct Snapshot with 11 elements{}", v.size(),
                                   doc.where(v)));
        for (size_t k = 0; k < 11; ++k) in.v[k] = &v[k];
        return read_values(doc, in);
    }
    if (!v.is_object())
        return err(fmt::format("invalid type: {}, expected struct Snapshot{}", json::describe(v), doc.where(v)));
    json::Fields f(doc, v);
    // All keys are looked up before a value is read, so a missing field is reported ahead of a
    // wrong type in an earlier one. Without "elevated" (7) reading fails; without "volatile" (8)
    // the pointer just stays null.
    for (size_t k = 0; k < 11; ++k) {
        in.v[k] = f.get(kSnapshotKeys[k]);
        if (!in.v[k] && k < 8) return err(f.error(fmt::format("missing field `{}`", kSnapshotKeys[k])));
    }
    auto s = read_values(doc, in);
    if (!s) return s;
    // Read apart from the eleven values, since only the object form can hold it.
    auto tag = read_opt_string(doc, f.get(kAdminTagKey));
    if (!tag) return err(tag.error());
    s->admin_tag = std::move(*tag);
    return s;
}

Result<Target> parse_target(std::string_view text) {
    auto doc = json::parse_document(text);
    if (!doc) return err(doc.error());
    return read_target(*doc, doc->root);
}

// The document must outlive read_snapshot, which works through pointers into its tree.
Result<Snapshot> parse_snapshot(std::string_view text) {
    auto doc = json::parse_document(text);
    if (!doc) return err(doc.error());
    return read_snapshot(*doc, doc->root);
}

}  // namespace zt::opt
