/*
 * Turns a JSON hardware catalogue into hash maps keyed by processor name, part number and PCI id,
 * and answers lookups in them. The text is parsed with repeated keys kept, then read_catalog hands
 * the value of each map entry to the reader for its kind. The first failure ends the reading and
 * travels up as an error, so a caller gets a whole catalogue or none. The processor, kit and
 * graphics lookups return pointers into the catalogue they are given, which must outlive those
 * results.
 */
#include "agent/scan/catalog.h"

#include <fmt/format.h>

#include "agent/scan/text_forms.h"
#include "common/json.h"
#include "common/text.h"

namespace zt::scan {

namespace {

using json::Document;
using json::Json;

constexpr std::string_view kBuiltIn = R"hw_db({
  "catalogVersion": "2026.11.06-pil",
  "cpu_db": {
    "Ryzen 7 8700F": {
      "official_mts": {"2x1R": 5200, "4x1R": 3600},
      "max_gpu_lanes": 8,
      "igpu": false,
      "max_gpu_gen": 4
    }
  },
  "kit_db": {
    "KF556C40BB-16": {
      "profiles": [{"name": "XMP #1", "mts": 5600, "timings": "40-40-40", "vdd": 1.25}]
    },
    "KF556C40BBE-16": {
      "profiles": [{"name": "EXPO #1", "mts": 5600, "timings": "40-40-40", "vdd": 1.25}]
    }
  },
  "gpu_db": {
    "1002:73FF": {
      "name": "Navi 23 (RX 6600 / 6600 XT / 6650 XT)",
      "native_lanes": 8,
      "native_gen": 4,
      "board_switch": true
    }
  }
}
)hw_db";

// One object of the schema: its named keys may each be given once; others are skipped.
class Record {
public:
    Record(const Document& doc, const Json& obj) : doc_(doc), obj_(obj) {}

    // Must see a document that still holds repeated keys, otherwise the second copy would be gone
    // before it could be counted. With {"igpu":true,"igpu":false} the count reaches 2 at the
    // second pair, and that value's position goes into the error. Keys outside the list are not
    // counted, so they may repeat.
    Status check(std::string_view what, std::initializer_list<std::string_view> keys) const {
        if (!obj_.is_object())
            return err(fmt::format("invalid type: {}, expected {}{}", json::describe(obj_), what, doc_.where(obj_)));
        for (auto k : keys) {
            int seen = 0;
            for (auto it = obj_.begin(); it != obj_.end(); ++it)
                if (it.key() == k && ++seen == 2)
                    return err(fmt::format("duplicate field `{}`{}", k, doc_.where(it.value())));
        }
        return {};
    }
    // Gives nullptr only when the key is absent; a JSON null comes back as a valid pointer, so
    // callers decide what null means. The pointer is into the parsed document and dies with it.
    const Json* get(std::string_view key) const {
        auto it = obj_.find(std::string(key));
        return it == obj_.end() ? nullptr : &it.value();
    }
    Result<const Json*> required(std::string_view key) const {
        if (const Json* v = get(key)) return v;
        return err(fmt::format("missing field `{}`{}", key, doc_.where(obj_)));
    }
    // Absent or null: not given.
    Result<std::optional<uint32_t>> opt_u32(std::string_view key) const {
        const Json* v = get(key);
        if (!v || v->is_null()) return std::optional<uint32_t>();
        // The upper bound passed here keeps the narrowing cast below from losing bits: 4294967295
        // passes, 4294967296 is an error.
        auto n = json::read_u64(doc_, *v, UINT32_MAX, "u32");
        if (!n) return err(n.error());
        return std::optional<uint32_t>(static_cast<uint32_t>(*n));
    }
    Result<uint32_t> u32(std::string_view key) const {
        auto v = required(key);
        if (!v) return err(v.error());
        auto n = json::read_u64(doc_, **v, UINT32_MAX, "u32");
        if (!n) return err(n.error());
        return static_cast<uint32_t>(*n);
    }
    Result<std::string> string(std::string_view key) const {
        auto v = required(key);
        if (!v) return err(v.error());
        return json::read_string(doc_, **v);
    }
    // Absent: the default; null fails.
    Result<const Json*> map(std::string_view key, bool needed) const {
        // With needed false, success can carry a null pointer, so the caller has to test the
        // pointer as well as the Result.
        const Json* v = get(key);
        if (!v) {
            if (needed) return err(fmt::format("missing field `{}`{}", key, doc_.where(obj_)));
            return static_cast<const Json*>(nullptr);
        }
        if (!v->is_object())
            return err(fmt::format("invalid type: {}, expected a map{}", json::describe(*v), doc_.where(*v)));
        return v;
    }

private:
    // Only references are held, so a Record must not outlive the document or the node it was built
    // from.
    const Document& doc_;
    const Json& obj_;
};

// Evaluates expr once, returns its error from the enclosing function, or else declares var with
// the value moved out. It expands to several statements, so it needs a braced block around it and
// cannot be the lone body of an if. It also declares a second name, var with _r added, in the same
// scope.
#define ZT_TRY(var, expr)                        \
    auto var##_r = (expr);                       \
    if (!var##_r) return err(var##_r.error());   \
    auto var = std::move(*var##_r)

// No field is required here, so {} is a valid processor entry with an empty speed map and the
// other fields unset.
Result<CpuEntry> read_cpu(const Document& doc, const Json& j) {
    Record r(doc, j);
    if (auto c = r.check("struct CpuEntry", {"official_mts", "max_gpu_lanes", "igpu", "max_gpu_gen"}); !c)
        return err(c.error());
    CpuEntry e;
    ZT_TRY(mts, r.map("official_mts", false));
    if (mts)
        for (auto it = mts->begin(); it != mts->end(); ++it) {
            auto n = json::read_u64(doc, it.value(), UINT32_MAX, "u32");
            if (!n) return err(n.error());
            // Rank keys are data, not schema fields, so a repeated one is no error: the assignment
            // lets the later value replace the earlier.
            e.official_mts[it.key()] = static_cast<uint32_t>(*n);
        }
    ZT_TRY(lanes, r.opt_u32("max_gpu_lanes"));
    e.max_gpu_lanes = lanes;
    ZT_TRY(gen, r.opt_u32("max_gpu_gen"));
    e.max_gpu_gen = gen;
    if (const Json* v = r.get("igpu"); v && !v->is_null()) {
        ZT_TRY(b, json::read_bool(doc, *v));
        e.igpu = b;
    }
    return e;
}

Result<KitEntry> read_kit(const Document& doc, const Json& j) {
    Record r(doc, j);
    if (auto c = r.check("struct KitEntry", {"profiles"}); !c) return err(c.error());
    // The list itself must be present, but it may be empty; a kit without profiles then loads.
    ZT_TRY(list, r.required("profiles"));
    if (!list->is_array())
        return err(fmt::format("invalid type: {}, expected a sequence{}", json::describe(*list), doc.where(*list)));
    KitEntry e;
    // Profiles keep the document's order. One bad profile fails the whole catalogue, not just its
    // kit.
    for (const auto& p : *list) {
        Record pr(doc, p);
        if (auto c = pr.check("struct KitProfile", {"name", "mts", "timings", "vdd"}); !c) return err(c.error());
        KitProfile k;
        ZT_TRY(name, pr.string("name"));
        k.name = std::move(name);
        ZT_TRY(mts, pr.u32("mts"));
        k.mts = mts;
        if (const Json* v = pr.get("timings"); v && !v->is_null()) {
            ZT_TRY(t, json::read_string(doc, *v));
            k.timings = std::move(t);
        }
        if (const Json* v = pr.get("vdd"); v && !v->is_null()) {
            ZT_TRY(f, json::read_f64(doc, *v));
            // Read as a double and narrowed: 1.25 survives exactly, while a value such as 1.35
            // becomes the nearest float, so compare with a tolerance.
            k.vdd = static_cast<float>(f);
        }
        e.profiles.push_back(std::move(k));
    }
    return e;
}

Result<GpuEntry> read_gpu(const Document& doc, const Json& j) {
    Record r(doc, j);
    if (auto c = r.check("struct GpuEntry", {"name", "native_lanes", "native_gen", "board_switch"}); !c)
        return err(c.error());
    GpuEntry e;
    ZT_TRY(name, r.string("name"));
    e.name = std::move(name);
    ZT_TRY(lanes, r.opt_u32("native_lanes"));
    e.native_lanes = lanes;
    ZT_TRY(gen, r.opt_u32("native_gen"));
    e.native_gen = gen;
    // Unlike igpu, there is no null test: an absent key leaves false, but an explicit null reaches
    // read_bool and is refused.
    if (const Json* v = r.get("board_switch")) {
        ZT_TRY(b, json::read_bool(doc, *v));
        e.board_switch = b;
    }
    return e;
}

Result<HwCatalog> read_catalog(const Document& doc) {
    Record r(doc, doc.root);
    if (auto c = r.check("struct HwCatalog", {"catalogVersion", "cpu_db", "kit_db", "gpu_db"}); !c)
        return err(c.error());
    HwCatalog cat;
    // The reading order decides which error is reported: a document lacking both catalogVersion
    // and kit_db complains about catalogVersion.
    ZT_TRY(version, r.string("catalogVersion"));
    cat.catalog_version = std::move(version);
    ZT_TRY(cpus, r.map("cpu_db", true));
    for (auto it = cpus->begin(); it != cpus->end(); ++it) {
        ZT_TRY(e, read_cpu(doc, it.value()));
        cat.cpu_db[it.key()] = std::move(e);
    }
    ZT_TRY(kits, r.map("kit_db", true));
    for (auto it = kits->begin(); it != kits->end(); ++it) {
        ZT_TRY(e, read_kit(doc, it.value()));
        cat.kit_db[it.key()] = std::move(e);
    }
    // The one optional map: when absent, gpu_db stays empty and graphics lookups find nothing.
    ZT_TRY(gpus, r.map("gpu_db", false));
    if (gpus)
        for (auto it = gpus->begin(); it != gpus->end(); ++it) {
            ZT_TRY(e, read_gpu(doc, it.value()));
            cat.gpu_db[it.key()] = std::move(e);
        }
    return cat;
}

#undef ZT_TRY

}  // namespace

// Syntax and schema errors get the same prefix, so callers see one form of message. The catalogue
// owns copies of its strings and numbers, so the parsed document can be dropped on return.
Result<HwCatalog> hw_catalog_parse(std::string_view text) {
    auto doc = json::parse_document_keeping_duplicates(text);
    if (!doc) return err("hw_db.json inválido: " + doc.error());
    auto cat = read_catalog(*doc);
    if (!cat) return err("hw_db.json inválido: " + cat.error());
    return std::move(*cat);
}

Result<HwCatalog> hw_catalog_load() { return hw_catalog_parse(kBuiltIn); }

std::optional<CpuMatch> catalog_find_cpu(const HwCatalog& c, std::string_view processor_name) {
    const auto lowered = text::ascii_lower(processor_name);
    std::optional<CpuMatch> best;
    for (const auto& [name, entry] : c.cpu_db) {
        // Containment ignores word boundaries: a catalogue name "8700" would match any processor
        // name with those digits in it.
        if (lowered.find(text::ascii_lower(name)) == std::string::npos) continue;
        // The longest name wins, so "Ryzen 7 8700F" (13 characters) beats "Ryzen 7" (7). Equal
        // lengths fall back to the smaller name, which keeps the answer independent of the hash
        // map's visiting order.
        if (!best || name.size() > best->name->size() || (name.size() == best->name->size() && name < *best->name))
            best = CpuMatch{&name, &entry};
    }
    return best;
}

const KitEntry* catalog_find_kit(const HwCatalog& c, std::string_view part_number) {
    if (c.kit_db.empty()) return nullptr;
    const auto trimmed = trim_space(part_number);
    if (auto it = c.kit_db.find(trimmed); it != c.kit_db.end()) return &it->second;
    const KitEntry* found = nullptr;
    const std::string* found_key = nullptr;
    // Reached only without an exact hit. Two keys may differ only in case, so the smallest is
    // chosen whatever the visiting order: with "AB-1" and "ab-1" stored, "Ab-1" gives "AB-1", as
    // capitals sort first.
    for (const auto& [key, entry] : c.kit_db)
        if (key.size() == trimmed.size() && text::iequals_ascii(key, trimmed) && (!found_key || key < *found_key)) {
            found = &entry;
            found_key = &key;
        }
    return found;
}

const GpuEntry* catalog_find_gpu(const HwCatalog& c, uint32_t vendor_id, uint32_t device_id) {
    // Each id is padded to at least four upper-case digits, so 0x1002 and 0x73ff give "1002:73FF".
    // A key stored in lower case can't be reached.
    auto it = c.gpu_db.find(fmt::format("{:04X}:{:04X}", vendor_id, device_id));
    return it == c.gpu_db.end() ? nullptr : &it->second;
}

std::optional<uint32_t> catalog_official_mts(const CpuEntry& e, std::string_view rank_key) {
    auto it = e.official_mts.find(std::string(rank_key));
    if (it == e.official_mts.end()) return std::nullopt;
    return it->second;
}

}  // namespace zt::scan
