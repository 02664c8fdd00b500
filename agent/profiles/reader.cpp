// The reading layer: one set of record rules over the document tree of either syntax.
// Messages follow the usual typed-reader wording ("unknown field `x`, expected one of ...").
#include "agent/profiles/reader.h"

#include <cmath>
#include <limits>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "common/json.h"
#include "common/text.h"
#include "common/winpath.h"

namespace zt::profiles {

namespace {

using K = DocNode::Kind;
constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

// Handed down through the readers, because the two syntaxes differ in their rules for null, for
// enumeration tables and for surplus array items.
struct Ctx {
    Syntax syntax;
    bool json() const { return syntax == Syntax::Json; }
};

// --- message pieces -------------------------------------------------------------------

std::string at(const TextPos& p) { return p.line ? fmt::format(" at line {} column {}", p.line, p.column) : ""; }

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"
std::string expected_names(std::span<const std::string_view> names) {
    if (names.size() == 1) return fmt::format("`{}`", names[0]);
    if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string s = "one of ";
    for (size_t i = 0; i < names.size(); ++i) s += fmt::format("{}`{}`", i ? ", " : "", names[i]);
    return s;
}

// Keeps a real recognisable as one: 30.0 formats as `30` and gets `.0` back, while text with a
// point or an exponent stays as it is, and so do infinity and NaN.
std::string float_text(double d) {
    std::string s = fmt::format("{}", d);
    if (std::isfinite(d) && s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

// How a value is named in a type or value error.
std::string unexpected(const DocNode& n) {
    switch (n.kind) {
        case K::Null: return "null";
        case K::Bool: return fmt::format("boolean `{}`", n.flag);
        case K::Integer: return fmt::format("integer `{}{}`", n.negative ? "-" : "", n.magnitude);
        case K::Float: return fmt::format("floating point `{}`", float_text(n.real));
        // Dumping the text as a JSON value quotes and escapes it, so a quote or line break in it
        // cannot garble the message.
        case K::String: return "string " + json::dump(json::Json(n.text));
        case K::Array: return "sequence";
        case K::Table:
        case K::DateTime: return "map";  // a TOML date-time reads as a one-key table
    }
    return "value";
}

// Names kinds in TOML's own words for the enumeration errors; the type errors use unexpected(),
// where a table is a `map`.
std::string toml_type_name(const DocNode& n) {
    switch (n.kind) {
        case K::Bool: return "boolean";
        case K::Integer: return "integer";
        case K::Float: return "float";
        case K::String: return "string";
        case K::Array: return "array";
        case K::Table: return "table";
        case K::DateTime: return "datetime";
        case K::Null: break;
    }
    return "value";
}

std::string invalid_type(const DocNode& n, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}{}", unexpected(n), expected, at(n.pos));
}
std::string invalid_value(const DocNode& n, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}{}", unexpected(n), expected, at(n.pos));
}

constexpr std::string_view kTomlDateTimeKey = "$__toml_private_datetime";

// --- values ---------------------------------------------------------------------------

Result<std::string> read_text(const Ctx&, const DocNode& n) {
    if (!n.is(K::String)) return err(invalid_type(n, "a string"));
    return n.text;
}

Result<bool> read_bool(const Ctx&, const DocNode& n) {
    if (!n.is(K::Bool)) return err(invalid_type(n, "a boolean"));
    return n.flag;
}

// The kind is checked before the range, so 30.0 is an `invalid type` and -5 an `invalid value`.
// The magnitude alone does not decide: -5 has magnitude 5 and is refused by its sign. With max
// 4294967295, the value 4294967296 is refused too. For u64 the bound cannot be exceeded, so only
// the sign matters.
Result<uint64_t> read_unsigned(const DocNode& n, uint64_t max, std::string_view type_name) {
    if (!n.is(K::Integer)) return err(invalid_type(n, type_name));
    if (n.negative || n.magnitude > max) return err(invalid_value(n, type_name));
    return n.magnitude;
}
Result<uint64_t> read_u64(const Ctx&, const DocNode& n) { return read_unsigned(n, kU64Max, "u64"); }
Result<uint32_t> read_u32(const Ctx&, const DocNode& n) {
    auto v = read_unsigned(n, kU32Max, "u32");
    if (!v) return err(v.error());
    return static_cast<uint32_t>(*v);
}

// Applies one element reader to each item in order, keeping duplicates. The first failure ends the
// list, and its error comes back unchanged, with the position the element reader gave it.
template <class T, class F>
Result<std::vector<T>> read_list(const Ctx& c, const DocNode& n, F&& element) {
    if (!n.is(K::Array)) return err(invalid_type(n, "a sequence"));
    std::vector<T> out;
    out.reserve(n.items.size());
    for (const auto& e : n.items) {
        auto v = element(c, e);
        if (!v) return err(v.error());
        out.push_back(std::move(*v));
    }
    return out;
}

Result<std::vector<std::string>> read_text_list(const Ctx& c, const DocNode& n) {
    return read_list<std::string>(c, n, read_text);
}

// An enumeration value: its spelling as a string, or a one-key table naming it.
template <class E, size_t N>
Result<E> read_enum(const Ctx& c, const DocNode& n, const std::array<std::string_view, N>& names) {
    // The index of the name becomes the enumerator, so a names array must follow its enum's order,
    // starting from zero. The comparison is exact: `Limited` does not match `limited`.
    auto lookup = [&](const std::string& s, const TextPos& p) -> Result<E> {
        for (size_t i = 0; i < N; ++i)
            if (names[i] == s) return static_cast<E>(i);
        return err(fmt::format("unknown variant `{}`, expected {}{}", s, expected_names(names), at(p)));
    };
    if (n.is(K::String)) return lookup(n.text, n.pos);
    // JSON checks in the order name, value, surplus keys. So `{"wmi":{}}` fails on its value,
    // which must be null, and `{"wmi":null,"poll":null}` fails at the second entry; an unknown
    // first name is reported before either.
    if (c.json()) {
        if (!n.is(K::Table) || n.entries.empty()) return err("expected value" + at(n.pos));
        const DocEntry& e = n.entries[0];
        auto v = lookup(e.key, e.pos);
        if (!v) return v;
        if (!e.value.is(K::Null)) return err(invalid_type(e.value, "unit"));
        if (n.entries.size() > 1) return err("expected value" + at(n.entries[1].pos));
        return v;
    }
    // TOML counts the entries before looking at the name, so a table with two keys is refused for
    // its count even when the first name is unknown.
    if (!n.is(K::Table)) return err("wanted string or table" + at(n.pos));
    if (n.entries.empty()) return err("wanted exactly 1 element, found 0 elements" + at(n.pos));
    if (n.entries.size() > 1) return err("wanted exactly 1 element, more than 1 element" + at(n.pos));
    const DocEntry& e = n.entries[0];
    auto v = lookup(e.key, e.pos);
    if (!v) return v;
    // TOML has no null, so an empty table or an empty array stands for the missing payload: `{ wmi
    // = {} }` and `{ wmi = [] }` both read as `wmi`.
    switch (e.value.kind) {
        case K::Table:
            if (!e.value.entries.empty()) return err("expected empty table" + at(e.value.pos));
            break;
        case K::Array:
            if (!e.value.items.empty()) return err("expected empty array" + at(e.value.pos));
            break;
        default: return err(fmt::format("expected table, found {}{}", toml_type_name(e.value), at(e.value.pos)));
    }
    return v;
}

// --- records --------------------------------------------------------------------------

enum class Presence : uint8_t {
    Required,   // refused when absent; needs its place in the array form
    Defaulted,  // takes its default when absent or cut off the end of the array form
    Optional,   // no value when absent (JSON null too); needs its place in the array form
};

// One row of a record's description. The row's index is the field's place in the array form, and
// the rows also set the order of names in messages, so moving a row changes how array documents
// read. The reader function stores straight into the record.
template <class T>
struct Field {
    std::string_view key;
    Presence presence;
    Status (*read)(const Ctx&, const DocNode&, T&);
};

// The value and destination types may differ: assigning to an optional member makes it present, so
// `eco_qos = false` stays distinct from an absent key. On an error dst is left as it was.
template <class V, class D>
Status assign(Result<V> r, D& dst) {
    if (!r) return err(std::move(r).error());
    dst = std::move(*r);
    return {};
}

// A record from a table (keys in any order) or an array (values in declared order).
template <class T, size_t N>
Result<T> read_record(const Ctx& c, const DocNode& n, std::string_view name, const std::array<Field<T>, N>& fields) {
    std::array<std::string_view, N> keys;
    for (size_t i = 0; i < N; ++i) keys[i] = fields[i].key;
    // Starts from the record's own member defaults; a field that is absent or skipped keeps them,
    // which is how Defaulted fields get their values.
    T out{};

    if (n.is(K::Table)) {
        std::array<bool, N> seen{};
        // Entries are taken in the tree's order, so the first problem there is the one reported,
        // whatever the declared order.
        for (const DocEntry& e : n.entries) {
            size_t i = 0;
            while (i < N && fields[i].key != e.key) ++i;
            if (i == N)
                return err(fmt::format("unknown field `{}`, expected {}{}", e.key, expected_names(keys), at(e.pos)));
            if (seen[i]) return err(fmt::format("duplicate field `{}`{}", e.key, at(e.pos)));
            // Set before null is considered, so `"priority":null,"priority":"idle"` is a duplicate
            // and not a late value.
            seen[i] = true;
            // Only Optional fields may be null. For the others null reaches the field's reader,
            // which refuses it, e.g. `invalid type: null, expected u64`.
            if (c.json() && e.value.is(K::Null) && fields[i].presence == Presence::Optional) continue;
            if (auto s = fields[i].read(c, e.value, out); !s) return err(s.error());
        }
        // Runs after all entries were read, so an unknown key or a bad value is reported ahead of
        // a missing field. Only Required fields are looked at; an Optional one simply keeps no
        // value.
        for (size_t i = 0; i < N; ++i)
            if (!seen[i] && fields[i].presence == Presence::Required)
                return err(fmt::format("missing field `{}`{}", fields[i].key, at(n.pos)));
        return out;
    }

    if (n.is(K::Array)) {
        for (size_t i = 0; i < N; ++i) {
            if (i >= n.items.size()) {
                // Only a Defaulted field may be cut off. The profile `["p","P","",[],null]` has 5
                // items: fields 5 to 7 are Defaulted and skipped, then temp_cleanup at index 8 is
                // Optional and stops the read. The message therefore says `invalid length 8`, the
                // index reached and not the item count.
                if (fields[i].presence == Presence::Defaulted) continue;
                return err(fmt::format("invalid length {}, expected struct {} with {} elements{}", i, name, N,
                                       at(n.pos)));
            }
            const DocNode& v = n.items[i];
            // A null keeps the place of an Optional field without setting it, which lets later
            // values follow it in the array.
            if (c.json() && v.is(K::Null) && fields[i].presence == Presence::Optional) continue;
            if (auto s = fields[i].read(c, v, out); !s) return err(s.error());
        }
        // Values after the last field: refused in JSON, ignored in TOML.
        if (c.json() && n.items.size() > N) return err("trailing characters" + at(n.items[N].pos));
        return out;
    }

    // A date-time behaves as a one-key table here, and no record has a field of that key, so it
    // comes out as an unknown field.
    if (n.is(K::DateTime))
        return err(fmt::format("unknown field `{}`, expected {}{}", kTomlDateTimeKey, expected_names(keys), at(n.pos)));
    return err(invalid_type(n, fmt::format("struct {}", name)));
}

// Match
const std::array<Field<Match>, 4> kMatchFields{{
    {"image", Presence::Defaulted,
     [](const Ctx& c, const DocNode& n, Match& m) { return assign(read_text_list(c, n), m.image); }},
    {"path_contains", Presence::Defaulted,
     [](const Ctx& c, const DocNode& n, Match& m) { return assign(read_text_list(c, n), m.path_contains); }},
    {"cmdline_contains", Presence::Defaulted,
     [](const Ctx& c, const DocNode& n, Match& m) { return assign(read_text_list(c, n), m.cmdline_contains); }},
    {"include_children", Presence::Defaulted,
     [](const Ctx& c, const DocNode& n, Match& m) { return assign(read_bool(c, n), m.include_children); }},
}};

// Rule
const std::array<Field<Rule>, 8> kRuleFields{{
    {"id", Presence::Required, [](const Ctx& c, const DocNode& n, Rule& r) { return assign(read_text(c, n), r.id); }},
    {"category", Presence::Required,
     [](const Ctx& c, const DocNode& n, Rule& r) {
         return assign(read_enum<RuleCategory>(c, n, kRuleCategoryNames), r.category);
     }},
    {"match", Presence::Required,
     [](const Ctx& c, const DocNode& n, Rule& r) {
         // A nested record goes through the same rules, array form included, so `[["a.exe"]]` is a
         // Match whose first field, image, holds one name.
         return assign(read_record(c, n, "Match", kMatchFields), r.match);
     }},
    {"priority", Presence::Optional,
     [](const Ctx& c, const DocNode& n, Rule& r) {
         return assign(read_enum<RulePriority>(c, n, kRulePriorityNames), r.priority);
     }},
    {"eco_qos", Presence::Optional,
     [](const Ctx& c, const DocNode& n, Rule& r) { return assign(read_bool(c, n), r.eco_qos); }},
    {"cpu_set", Presence::Optional,
     [](const Ctx& c, const DocNode& n, Rule& r) { return assign(read_text(c, n), r.cpu_set); }},
    {"memory_priority", Presence::Optional,
     [](const Ctx& c, const DocNode& n, Rule& r) {
         // `below-normal` is index 1 in the priority names but 3 in the memory priority names, so
         // each field must be read with the names of its own enum.
         return assign(read_enum<RuleMemoryPriority>(c, n, kRuleMemoryPriorityNames), r.memory_priority);
     }},
    {"trim_working_set", Presence::Optional,
     [](const Ctx& c, const DocNode& n, Rule& r) {
         return assign(read_enum<TrimMode>(c, n, kTrimModeNames), r.trim_working_set);
     }},
}};

// Binds name and field table, which gives read_list a plain function to call for each rule.
Result<Rule> read_rule(const Ctx& c, const DocNode& n) { return read_record(c, n, "Rule", kRuleFields); }

// TempCleanup
Result<TempTarget> read_temp_target(const Ctx& c, const DocNode& n) {
    return read_enum<TempTarget>(c, n, kTempTargetNames);
}

const std::array<Field<TempCleanup>, 5> kTempCleanupFields{{
    {"enabled", Presence::Defaulted,
     [](const Ctx& c, const DocNode& n, TempCleanup& t) { return assign(read_bool(c, n), t.enabled); }},
    {"older_than_days", Presence::Defaulted,
     [](const Ctx& c, const DocNode& n, TempCleanup& t) { return assign(read_u32(c, n), t.older_than_days); }},
    {"targets", Presence::Defaulted,
     [](const Ctx& c, const DocNode& n, TempCleanup& t) {
         return assign(read_list<TempTarget>(c, n, read_temp_target), t.targets);
     }},
    {"extra_dirs", Presence::Defaulted,
     [](const Ctx& c, const DocNode& n, TempCleanup& t) { return assign(read_text_list(c, n), t.extra_dirs); }},
    {"max_files", Presence::Defaulted,
     [](const Ctx& c, const DocNode& n, TempCleanup& t) { return assign(read_u32(c, n), t.max_files); }},
}};

// Profile
const std::array<Field<Profile>, 10> kProfileFields{{
    {"id", Presence::Required,
     [](const Ctx& c, const DocNode& n, Profile& p) { return assign(read_text(c, n), p.id); }},
    {"name", Presence::Required,
     [](const Ctx& c, const DocNode& n, Profile& p) { return assign(read_text(c, n), p.name); }},
    {"description", Presence::Defaulted,
     [](const Ctx& c, const DocNode& n, Profile& p) { return assign(read_text(c, n), p.description); }},
    {"extends", Presence::Defaulted,
     [](const Ctx& c, const DocNode& n, Profile& p) { return assign(read_text_list(c, n), p.extends); }},
    {"power_plan", Presence::Optional,
     [](const Ctx& c, const DocNode& n, Profile& p) { return assign(read_text(c, n), p.power_plan); }},
    {"game_mode", Presence::Defaulted,
     [](const Ctx& c, const DocNode& n, Profile& p) { return assign(read_bool(c, n), p.game_mode); }},
    {"baixa_latencia", Presence::Defaulted,
     [](const Ctx& c, const DocNode& n, Profile& p) { return assign(read_bool(c, n), p.baixa_latencia); }},
    {"stop_services", Presence::Defaulted,
     [](const Ctx& c, const DocNode& n, Profile& p) { return assign(read_text_list(c, n), p.stop_services); }},
    {"temp_cleanup", Presence::Optional,
     [](const Ctx& c, const DocNode& n, Profile& p) {
         // An empty table still makes temp_cleanup present, filled with TempCleanup's defaults;
         // only an absent key or a JSON null leaves it without a value.
         return assign(read_record(c, n, "TempCleanup", kTempCleanupFields), p.temp_cleanup);
     }},
    {"rules", Presence::Defaulted,
     [](const Ctx& c, const DocNode& n, Profile& p) { return assign(read_list<Rule>(c, n, read_rule), p.rules); }},
}};

Result<Profile> read_profile(const Ctx& c, const DocNode& n) { return read_record(c, n, "Profile", kProfileFields); }

// Defaults
const std::array<Field<Defaults>, 6> kDefaultsFields{{
    {"reapply_interval_s", Presence::Defaulted,
     [](const Ctx& c, const DocNode& n, Defaults& d) { return assign(read_u64(c, n), d.reapply_interval_s); }},
    {"anti_cheat_policy", Presence::Defaulted,
     [](const Ctx& c, const DocNode& n, Defaults& d) {
         return assign(read_enum<AntiCheatPolicy>(c, n, kAntiCheatPolicyNames), d.anti_cheat_policy);
     }},
    {"process_watcher", Presence::Defaulted,
     [](const Ctx& c, const DocNode& n, Defaults& d) {
         return assign(read_enum<ProcessWatcherKind>(c, n, kProcessWatcherNames), d.process_watcher);
     }},
    {"poll_interval_ms", Presence::Defaulted,
     [](const Ctx& c, const DocNode& n, Defaults& d) { return assign(read_u64(c, n), d.poll_interval_ms); }},
    {"memory_pressure_avail_pct", Presence::Defaulted,
     [](const Ctx& c, const DocNode& n, Defaults& d) { return assign(read_u32(c, n), d.memory_pressure_avail_pct); }},
    {"memory_pressure_sustain_s", Presence::Defaulted,
     [](const Ctx& c, const DocNode& n, Defaults& d) { return assign(read_u64(c, n), d.memory_pressure_sustain_s); }},
}};

// --- named CPU sets: untagged, the first form that fits wins --------------------------

const DocNode* single_entry(const DocNode& table, std::string_view key) {
    // The scan must go on after a match, because a repeat can follow it. Keys other than the
    // wanted one are passed over, so `{ last_cores = 2, note = "x" }` still fits. The result
    // points into the tree and is null for a missing key too.
    const DocNode* found = nullptr;
    for (const DocEntry& e : table.entries) {
        if (e.key != key) continue;
        if (found) return nullptr;  // repeated key: this form does not fit
        found = &e.value;
    }
    return found;
}

// Takes the name as a string or, in JSON, as the single key of a table with a null value. TOML
// gets the string form only, unlike the enumerations above.
std::optional<CpuSetAuto> auto_value(const Ctx& c, const DocNode& v) {
    auto named = [](std::string_view s) -> std::optional<CpuSetAuto> {
        for (size_t i = 0; i < kCpuSetAutoNames.size(); ++i)
            if (kCpuSetAutoNames[i] == s) return static_cast<CpuSetAuto>(i);
        return std::nullopt;
    };
    if (v.is(K::String)) return named(v.text);
    if (c.json() && v.is(K::Table) && v.entries.size() == 1 && v.entries[0].value.is(K::Null))
        return named(v.entries[0].key);
    return std::nullopt;
}

// Tries the forms in a fixed order and drops the reason when one fails. A table with last_cores =
// 2 and first_cores = 1 becomes LastCores 2; if JSON gives last_cores twice, that form no longer
// fits and first_cores is taken.
std::optional<CpuSetDef> fit_cpu_set(const Ctx& c, const DocNode& n) {
    if (n.is(K::Array)) {
        CpuSetDef::List list;
        for (const auto& e : n.items) {
            // One unfit item refuses the whole list. The bound is what makes the cast below exact.
            // Order and duplicates are kept, and an empty array gives an empty list.
            if (!e.unsigned_at_most(kU32Max)) return std::nullopt;
            list.threads.push_back(static_cast<uint32_t>(e.magnitude));
        }
        return CpuSetDef{list};
    }
    if (!n.is(K::Table)) return std::nullopt;
    if (const DocNode* v = single_entry(n, "all_except"); v && v->is(K::String))
        return CpuSetDef{CpuSetDef::AllExcept{v->text}};
    if (const DocNode* v = single_entry(n, "last_cores"); v && v->unsigned_at_most(kU32Max))
        return CpuSetDef{CpuSetDef::LastCores{static_cast<uint32_t>(v->magnitude)}};
    if (const DocNode* v = single_entry(n, "first_cores"); v && v->unsigned_at_most(kU32Max))
        return CpuSetDef{CpuSetDef::FirstCores{static_cast<uint32_t>(v->magnitude)}};
    if (const DocNode* v = single_entry(n, "auto"))
        if (auto a = auto_value(c, *v)) return CpuSetDef{CpuSetDef::Auto{*a}};
    return std::nullopt;
}

Result<CpuSetDef> read_cpu_set(const Ctx& c, const DocNode& n) {
    if (auto d = fit_cpu_set(c, n)) return std::move(*d);
    return err("data did not match any variant of untagged enum CpuSetDef" + at(n.pos));
}

Result<std::map<std::string, CpuSetDef>> read_cpu_sets(const Ctx& c, const DocNode& n) {
    // Counts as a table that fits no form, so it gets the set's message where other non-tables get
    // `expected a map`.
    if (n.is(K::DateTime)) return err("data did not match any variant of untagged enum CpuSetDef" + at(n.pos));
    if (!n.is(K::Table)) return err(invalid_type(n, "a map"));
    std::map<std::string, CpuSetDef> out;
    for (const DocEntry& e : n.entries) {
        auto d = read_cpu_set(c, e.value);
        if (!d) return err(d.error());
        out[e.key] = std::move(*d);  // a name given twice (JSON) keeps the later set
    }
    return out;
}

// Root
const std::array<Field<ProfilesFile>, 4> kRootFields{{
    {"schema", Presence::Required,
     [](const Ctx& c, const DocNode& n, ProfilesFile& f) { return assign(read_text(c, n), f.schema); }},
    {"cpu_sets", Presence::Defaulted,
     [](const Ctx& c, const DocNode& n, ProfilesFile& f) { return assign(read_cpu_sets(c, n), f.cpu_sets); }},
    {"defaults", Presence::Defaulted,
     [](const Ctx& c, const DocNode& n, ProfilesFile& f) {
         return assign(read_record(c, n, "Defaults", kDefaultsFields), f.defaults);
     }},
    {"profiles", Presence::Required,
     [](const Ctx& c, const DocNode& n, ProfilesFile& f) {
         return assign(read_list<Profile>(c, n, read_profile), f.profiles);
     }},
}};

}  // namespace

Result<ProfilesFile> read_profiles_tree(const DocTree& tree) {
    // The root obeys the record rules too, so a JSON document may be an array of the four values
    // in the order of kRootFields.
    const Ctx c{tree.syntax};
    return read_record(c, tree.root, "ProfilesFile", kRootFields);
}

Result<ProfilesFile> read_profiles_toml(std::string_view text) {
    auto tree = parse_toml_tree(text);
    if (!tree) return err(tree.error());
    return read_profiles_tree(*tree);
}

Result<ProfilesFile> read_profiles_json(std::string_view text) {
    auto tree = parse_json_tree(text);
    if (!tree) return err(tree.error());
    return read_profiles_tree(*tree);
}

Result<ProfilesFile> read_profiles(std::string_view text, bool is_json) {
    auto r = is_json ? read_profiles_json(text) : read_profiles_toml(text);
    // The only place that adds the syntax prefix, so callers of the functions above get the bare
    // message.
    if (!r) return err(fmt::format("{} inválido: {}", is_json ? "JSON" : "TOML", r.error()));
    return r;
}

bool is_json_profiles_path(std::string_view path) {
    // No extension gives false, and so a file whose name is just `.json` is taken as TOML.
    auto ext = winpath::extension(path);
    return ext && text::iequals_ascii(*ext, "json");
}

}  // namespace zt::profiles
