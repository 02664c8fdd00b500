// Undo records: what an action changed (Target) and the state to put back (Snapshot),
// their JSON form, and the two texts derived from a target.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/json_box.h"
#include "common/json_fwd.h"
#include "common/result.h"

namespace zt::opt {

using json::Json;

struct ProcessTarget {
    uint32_t pid = 0;
    std::string image;        // the executable's name as the scanner reported it
    int64_t create_time = 0;  // 100 ns units, as Windows reports it
    bool operator==(const ProcessTarget&) const = default;
};
struct ServiceTarget {
    std::string name;  // the service's key name
    bool operator==(const ServiceTarget&) const = default;
};
// The active power scheme.
struct PowerSchemeTarget {
    bool operator==(const PowerSchemeTarget&) const = default;
};
struct FolderTarget {
    std::string path;
    bool operator==(const FolderTarget&) const = default;
};
struct RegistryTarget {
    std::string path;  // "HKCU\Control Panel\Mouse"
    bool operator==(const RegistryTarget&) const = default;
};

// Equal targets: same kind, every field equal byte for byte.
using Target = std::variant<ProcessTarget, ServiceTarget, PowerSchemeTarget, FolderTarget, RegistryTarget>;

// "process", "service", "powerScheme", "folder", "registry".
std::string_view target_kind_tag(const Target& t);

// Identity text for item keys and cooldowns: "proc:<pid>:<createTime>", "svc:<name lower>",
// "power:active", "dir:<path lower>", "reg:<path lower>" (only A-Z are lowered).
std::string target_key(const Target& t);
// Portuguese display text: "game.exe (123)", "serviço X", "plano de energia", the path, "registro X".
std::string target_label(const Target& t);

struct Snapshot {
    uint64_t id = 0;  // given by the store on insert
    std::string action_id;
    Target target;
    uint64_t captured_at_unix = 0;
    json::JsonBox state;    // what capture returned before the change; revert writes it back
    json::JsonBox applied;  // what the change set
    bool revert_on_close = false;
    bool elevated = false;
    bool is_volatile = false;  // process scope: dropped, not reverted, once the process is gone
    std::optional<std::string> profile;
    std::optional<std::string> item_key;
    // The elevated worker's tag over the rest of a record it made ("adminTag", written only when
    // present): the worker writes back only records whose tag it can verify.
    std::optional<std::string> admin_tag;

    // state and applied compare as JSON values (1 and 1.0 differ, object key order does not matter).
    friend bool operator==(const Snapshot& a, const Snapshot& b);
};

// A record's keys in the order written; the first eight are required.
inline constexpr std::string_view kSnapshotKeys[] = {"id",       "actionId", "target",        "capturedAtUnix",
                                                     "state",    "applied",  "revertOnClose", "elevated",
                                                     "volatile", "profile",  "itemKey"};

inline constexpr std::string_view kAdminTagKey = "adminTag";

// Writers. Target: "kind" first, then the kind's fields. Snapshot: the eleven keys in order,
// profile and itemKey as null when absent, then "adminTag" when there is one; object keys inside
// state and applied in ascending byte order.
Json target_to_json(const Target& t);
Json snapshot_to_json(const Snapshot& s);
// Compact text of snapshot_to_json.
std::string snapshot_to_text(const Snapshot& s);

// Readers over a strictly parsed document (duplicate keys are refused by the parser);
// errors name the problem and its line and column.
Result<Target> read_target(const json::Document& doc, const Json& v);
Result<Snapshot> read_snapshot(const json::Document& doc, const Json& v);
Result<Target> parse_target(std::string_view text);
Result<Snapshot> parse_snapshot(std::string_view text);

// A copy of v with the keys of every object in ascending byte order.
Json sorted_keys(const Json& v);

}  // namespace zt::opt
