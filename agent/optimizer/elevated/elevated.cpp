/*
 * Carries batches of operations to an elevated worker and their results back, as JSON text. A
 * batch is built by elevated_batch_new, serialized, and parsed again by strict readers that stop
 * at the first error. Results travel the other way through write_elevated_response, which replaces
 * the response file in one step, and come back through the full parser, or through the salvage
 * reader when the text is cut short. answering_results then keeps only those that match the batch
 * sent.
 */
#include "agent/optimizer/elevated/elevated.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/json.h"
#include "common/text.h"
#include "common/winpath.h"
#include "platform/fs.h"
#include "platform/processes.h"

namespace zt::opt {

namespace {

// Joins several lambdas into one visitor, so std::visit picks the branch by the operation's type.
// An operation type without a matching lambda fails to compile.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

Json opt_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

// The "op" member names the variant and is what read_op branches on, so the two functions must
// change together.
Json op_to_json(const ElevatedOp& op) {
    Json o = Json::object();
    std::visit(Overload{
                   [&](const ElevatedPlanOp& p) {
                       o["op"] = "plan";
                       o["actionId"] = p.action_id;
                       o["target"] = target_to_json(p.target);
                       o["params"] = sorted_keys(p.params);
                   },
                   [&](const ElevatedApplyOp& a) {
                       o["op"] = "apply";
                       o["actionId"] = a.action_id;
                       o["target"] = target_to_json(a.target);
                       o["params"] = sorted_keys(a.params);
                       // A missing profile or item key is written as null, which optional_text
                       // reads back as missing.
                       o["profile"] = opt_text(a.profile);
                       o["itemKey"] = opt_text(a.item_key);
                       // Left out when unset and not written as null, because a captured state may
                       // itself be null and read_op keeps the two apart.
                       if (a.before) o["before"] = sorted_keys(**a.before);
                   },
                   [&](const ElevatedRevertOp& r) {
                       o["op"] = "revert";
                       o["snapshot"] = snapshot_to_json(r.snapshot);
                   },
               },
               op);
    return o;
}

// A member that may be missing or null.
const Json* present(const json::Fields& f, std::string_view key) {
    // Treats null as missing; for members where null is a value of its own, use get directly.
    const Json* v = f.get(key);
    return v && !v->is_null() ? v : nullptr;
}

// Builds one result or returns the first error. The three required members are looked up before
// any is converted, so a missing "message" is reported ahead of a wrongly typed "index". The
// optional ones may be missing or null.
Result<ElevatedOpResult> read_result(const json::Document& doc, const Json& v) {
    if (!v.is_object())
        return err(fmt::format("invalid type: {}, expected struct ElevatedOpResult{}", json::describe(v), doc.where(v)));
    json::Fields f(doc, v);
    const Json* req[3] = {};
    const char* names[3] = {"index", "ok", "message"};
    for (size_t k = 0; k < 3; ++k) {
        auto x = f.required(names[k]);
        if (!x) return err(x.error());
        req[k] = *x;
    }
    ElevatedOpResult out;
    auto index = json::read_u64(doc, *req[0]);
    if (!index) return err(index.error());
    out.index = *index;
    auto ok = json::read_bool(doc, *req[1]);
    if (!ok) return err(ok.error());
    out.ok = *ok;
    auto message = json::read_string(doc, *req[2]);
    if (!message) return err(message.error());
    out.message = std::move(*message);
    if (const Json* s = present(f, "snapshot")) {
        auto snap = read_snapshot(doc, *s);
        if (!snap) return err(snap.error());
        out.snapshot = std::move(*snap);
    }
    // Copied out of the document, so the result does not depend on its lifetime.
    if (const Json* c = present(f, "current")) out.current = *c;
    if (const Json* d = present(f, "desired")) out.desired = *d;
    if (const Json* w = present(f, "wouldChange")) {
        auto b = json::read_bool(doc, *w);
        if (!b) return err(b.error());
        out.would_change = *b;
    }
    return out;
}

Result<std::string> required_string(const json::Fields& f, std::string_view key) {
    auto v = f.required(key);
    if (!v) return err(v.error());
    return json::read_string(f.doc(), **v);
}

// Three outcomes: missing or null gives an empty optional, a string gives its text, and any other
// type is an error and not taken as missing.
Result<std::optional<std::string>> optional_text(const json::Fields& f, std::string_view key) {
    const Json* v = present(f, key);
    if (!v) return std::optional<std::string>();
    auto t = json::read_string(f.doc(), *v);
    if (!t) return err(t.error());
    return std::optional<std::string>(std::move(*t));
}

// Reads "op" first, since it decides which other members are needed: a revert needs only its
// snapshot, while plan and apply share action, target and params.
Result<ElevatedOp> read_op(const json::Document& doc, const Json& v) {
    if (!v.is_object())
        return err(fmt::format("invalid type: {}, expected enum ElevatedOp{}", json::describe(v), doc.where(v)));
    json::Fields f(doc, v);
    auto kind = required_string(f, "op");
    if (!kind) return err(kind.error());
    if (*kind == "revert") {
        auto snap_v = f.required("snapshot");
        if (!snap_v) return err(snap_v.error());
        // Checked here so that the message names the expected structure and the place in the
        // document.
        if (!(*snap_v)->is_object())
            return err(fmt::format("invalid type: {}, expected struct Snapshot{}", json::describe(**snap_v),
                                   doc.where(**snap_v)));
        auto snap = read_snapshot(doc, **snap_v);
        if (!snap) return err(snap.error());
        return ElevatedOp(ElevatedRevertOp{std::move(*snap)});
    }
    if (*kind != "plan" && *kind != "apply")
        return err(fmt::format("unknown variant `{}`, expected one of `plan`, `apply`, `revert`{}", *kind, doc.where(v)));
    auto action = required_string(f, "actionId");
    if (!action) return err(action.error());
    auto target_v = f.required("target");
    if (!target_v) return err(target_v.error());
    auto target = read_target(doc, **target_v);
    if (!target) return err(target.error());
    auto params = f.required("params");
    if (!params) return err(params.error());
    // A plan is complete at this point; the members that only apply uses are not looked at.
    if (*kind == "plan") return ElevatedOp(ElevatedPlanOp{std::move(*action), std::move(*target), **params});
    auto profile = optional_text(f, "profile");
    if (!profile) return err(profile.error());
    auto item = optional_text(f, "itemKey");
    if (!item) return err(item.error());
    ElevatedApplyOp apply{std::move(*action), std::move(*target), **params, std::move(*profile), std::move(*item)};
    // Uses get and not present: an explicit null is a captured state and is kept, while a missing
    // member leaves before unset.
    if (const Json* before = f.get("before")) apply.before = json::JsonBox(*before);
    return ElevatedOp(std::move(apply));
}

}  // namespace

bool ElevatedPlanOp::operator==(const ElevatedPlanOp& o) const {
    return action_id == o.action_id && target == o.target && json::strict_equal(params, o.params);
}

// The has_value comparison comes first, so by the time the states are dereferenced either both are
// set or before is empty and the last test is skipped.
bool ElevatedApplyOp::operator==(const ElevatedApplyOp& o) const {
    return action_id == o.action_id && target == o.target && json::strict_equal(params, o.params) &&
           profile == o.profile && item_key == o.item_key && before.has_value() == o.before.has_value() &&
           (!before || json::strict_equal(**before, **o.before));
}

// Fills in the header fields: the protocol number and this process's pid as the parent. The caller
// adds the operations, and must set dry_run itself if nothing is to be changed.
ElevatedBatch elevated_batch_new() {
    ElevatedBatch b;
    b.protocol = kElevatedProtocol;
    b.parent_pid = proc::current_pid();
    b.dry_run = false;
    return b;
}

std::string elevated_error_fmt(const ElevatedError& e) {
    // A refused elevation prompt has a fixed text; whatever e.text holds is ignored for this kind.
    if (e.kind == ElevatedError::Kind::Declined) return "elevação recusada no UAC";
    return e.text;
}

std::string serialize_elevated_batch(const ElevatedBatch& b) {
    Json doc = Json::object();
    doc["protocol"] = b.protocol;
    doc["parentPid"] = b.parent_pid;
    doc["dryRun"] = b.dry_run;
    Json ops = Json::array();
    for (const auto& op : b.ops) ops.push_back(op_to_json(op));
    doc["ops"] = std::move(ops);
    return json::dump(doc);
}

// Writes every optional member, as null when unset, so each result has the same set of keys.
// salvage_elevated_results searches for "results":[ with no space inside, so a change of key name
// or layout here must be made there too.
std::string serialize_elevated_batch_result(const ElevatedBatchResult& r) {
    Json doc = Json::object();
    doc["protocol"] = r.protocol;
    Json results = Json::array();
    for (const auto& x : r.results) {
        Json o = Json::object();
        o["index"] = x.index;
        o["ok"] = x.ok;
        o["message"] = x.message;
        o["snapshot"] = x.snapshot ? snapshot_to_json(*x.snapshot) : Json(nullptr);
        o["current"] = x.current.value_or(Json(nullptr));
        o["desired"] = x.desired.value_or(Json(nullptr));
        o["wouldChange"] = x.would_change ? Json(*x.would_change) : Json(nullptr);
        results.push_back(std::move(o));
    }
    doc["results"] = std::move(results);
    return json::dump(sorted_keys(doc));
}

// All or nothing: one bad operation refuses the whole batch. The protocol number is returned as
// read, whatever its value.
Result<ElevatedBatch> parse_elevated_batch(std::string_view text) {
    if (!text::is_valid_utf8(text)) return err("invalid UTF-8 in the document");
    auto doc = json::parse_document(text);
    if (!doc) return err(doc.error());
    const Json& root = doc->root;
    if (!root.is_object())
        return err(fmt::format("invalid type: {}, expected struct ElevatedBatch{}", json::describe(root),
                               doc->where(root)));
    json::Fields f(*doc, root);
    const Json* v[4] = {};
    const char* names[4] = {"protocol", "parentPid", "dryRun", "ops"};
    for (size_t k = 0; k < 4; ++k) {
        auto x = f.required(names[k]);
        if (!x) return err(x.error());
        v[k] = *x;
    }
    ElevatedBatch out;
    // The upper limit given to read_u64 is what makes the narrowing cast below lossless; the same
    // holds for the parent pid.
    auto protocol = json::read_u64(*doc, *v[0], UINT32_MAX, "u32");
    if (!protocol) return err(protocol.error());
    out.protocol = static_cast<uint32_t>(*protocol);
    auto parent = json::read_u64(*doc, *v[1], UINT32_MAX, "u32");
    if (!parent) return err(parent.error());
    out.parent_pid = static_cast<uint32_t>(*parent);
    auto dry = json::read_bool(*doc, *v[2]);
    if (!dry) return err(dry.error());
    out.dry_run = *dry;
    if (!v[3]->is_array())
        return err(fmt::format("invalid type: {}, expected a sequence{}", json::describe(*v[3]), doc->where(*v[3])));
    // The cap limits only the memory reserved in advance, so a very long list cannot claim it in
    // one go. It does not limit the count: the loop still reads every operation.
    out.ops.reserve(std::min<size_t>(v[3]->size(), kElevatedMaxOps + 1));
    for (const auto& op : *v[3]) {
        auto x = read_op(*doc, op);
        if (!x) return err(x.error());
        out.ops.push_back(std::move(*x));
    }
    return out;
}

// Serializes first, then writes a temporary file and renames it over the final name. A reader of
// path thus finds the earlier state or the complete response, not a half-written one. Any failing
// step returns its error text, and path is replaced only by the last step.
Status write_elevated_response(std::string_view path, const std::vector<ElevatedOpResult>& results) {
    ElevatedBatchResult doc;
    doc.results = results;
    const std::string text = serialize_elevated_batch_result(doc);
    // Same folder and base name, for example "r.json" and "r.tmp", so the rename stays within one
    // volume.
    const std::string tmp = winpath::with_extension(path, "tmp");
    // Whatever has the temporary name (a leftover, a planted file or link) goes; the file is then
    // made new, so nothing is ever written through it.
    if (fs::metadata(tmp)) {
        if (auto gone = fs::remove_file(tmp); !gone) return err(gone.error().text());
    }
    // The response carries undo records: it is on the disk, whole, before it is in place; and it
    // is written only where its path names, no link on the way.
    if (auto w = fs::write_file_new_unlinked(tmp, text, fs::Flush::Yes); !w) return err(w.error().text());
    if (auto m = fs::rename_durable(tmp, path); !m) return err(m.error().text());
    return {};
}

// Tells whether a result can belong to this batch. The index must name an existing operation. A
// result without a snapshot needs no more; one with a snapshot must point to an apply operation of
// a batch that is not a dry run, and agree with it in action, target, profile and item key.
bool result_answers(const ElevatedBatch& batch, const ElevatedOpResult& r) {
    if (r.index >= batch.ops.size()) return false;
    if (!r.snapshot) return true;
    // Null when the index names a plan or a revert, which makes a snapshot there a refusal below.
    const auto* op = std::get_if<ElevatedApplyOp>(&batch.ops[static_cast<size_t>(r.index)]);
    const Snapshot& s = *r.snapshot;
    return op && !batch.dry_run && op->action_id == s.action_id && op->target == s.target &&
           op->profile == s.profile && op->item_key == s.item_key;
}

// Keeps the first acceptable result for each operation, in the order received. With results for
// indexes 0, 0 and 7 in a batch of two, only the first remains.
std::vector<ElevatedOpResult> answering_results(const ElevatedBatch& batch, std::vector<ElevatedOpResult> results) {
    std::vector<ElevatedOpResult> out;
    std::vector<bool> seen(batch.ops.size(), false);
    for (auto& r : results) {
        // The order of the two tests matters: result_answers proves the index in range before it
        // is used on seen. A refused result does not mark its index, so a later valid one for the
        // same operation still counts.
        if (!result_answers(batch, r) || seen[static_cast<size_t>(r.index)]) continue;
        seen[static_cast<size_t>(r.index)] = true;
        out.push_back(std::move(r));
    }
    return out;
}

// The strict reader for a complete response: a single unreadable result refuses the whole text.
// salvage_elevated_results is the one that keeps what came before the damage.
Result<ElevatedBatchResult> deserialize_elevated_batch_result(std::string_view text) {
    if (!text::is_valid_utf8(text)) return err("invalid UTF-8 in the document");
    auto doc = json::parse_document(text);
    if (!doc) return err(doc.error());
    const Json& root = doc->root;
    if (!root.is_object())
        return err(fmt::format("invalid type: {}, expected struct ElevatedBatchResult{}", json::describe(root),
                               doc->where(root)));
    json::Fields f(*doc, root);
    auto protocol_v = f.required("protocol");
    if (!protocol_v) return err(protocol_v.error());
    auto results_v = f.required("results");
    if (!results_v) return err(results_v.error());
    ElevatedBatchResult out;
    auto protocol = json::read_u64(*doc, **protocol_v, UINT32_MAX, "u32");
    if (!protocol) return err(protocol.error());
    out.protocol = static_cast<uint32_t>(*protocol);
    const Json& results = **results_v;
    if (!results.is_array())
        return err(fmt::format("invalid type: {}, expected a sequence{}", json::describe(results),
                               doc->where(results)));
    out.results.reserve(results.size());
    for (const auto& r : results) {
        auto x = read_result(*doc, r);
        if (!x) return err(x.error());
        out.results.push_back(std::move(*x));
    }
    return out;
}

// Recovers the leading results from a response that may be cut off. It finds the list, cuts out
// one object at a time by counting brackets, and parses each on its own. It stops at the first one
// that is incomplete or unreadable and returns those before it: from [{first},{"ind it returns the
// first alone.
std::vector<ElevatedOpResult> salvage_elevated_results(std::string_view text) {
    std::vector<ElevatedOpResult> out;
    const size_t key = text.find("\"results\":[");
    if (key == std::string_view::npos) return out;  // each whole result is checked as it is read
    // 11 is the length of the searched text, from its opening quote to the bracket, so at stands
    // on the first character of the list.
    size_t at = key + 11;
    for (;;) {
        // Commas are skipped like blanks; their number and place are not checked.
        while (at < text.size() && (text[at] == ' ' || text[at] == ',' || text[at] == '\n' || text[at] == '\r' ||
                                    text[at] == '\t'))
            ++at;
        // Ends at the closing bracket, at the end of the text, or at anything else that does not
        // open an object.
        if (at >= text.size() || text[at] != '{') return out;
        // The object's end: its closing brace at depth 0, strings skipped.
        const size_t begin = at;
        // The scan starts on the opening brace, so depth is 1 after the first step and the
        // decrement below cannot go under zero.
        size_t depth = 0;
        bool in_string = false, escaped = false, closed = false;
        for (; at < text.size(); ++at) {
            const char c = text[at];
            if (in_string) {
                // After a backslash the next character is passed over, so an escaped quote does
                // not end the string. Brackets inside strings, as in a message "a } b", do not
                // change the depth.
                if (escaped) escaped = false;
                else if (c == '\\') escaped = true;
                else if (c == '"') in_string = false;
            } else if (c == '"') {
                in_string = true;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                // Braces and brackets share one counter and are not matched by kind; a wrong
                // pairing such as {] is left for parse_document to refuse.
                if (--depth == 0) {
                    ++at;
                    closed = true;
                    break;
                }
            }
        }
        // The text ended inside this object, so there is nothing whole left to read.
        if (!closed) return out;
        auto doc = json::parse_document(text.substr(begin, at - begin));
        if (!doc) return out;
        // Same checks as in the full parser, so a salvaged result is as complete as a normally
        // read one. It still has to go through answering_results to be matched with a batch.
        auto r = read_result(*doc, doc->root);
        if (!r) return out;
        out.push_back(std::move(*r));
    }
}

}  // namespace zt::opt
