// Deleting the quarantined temporary files for good, and the quarantine manifest they are
// listed in.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/optimizer/engine.h"

namespace zt::opt {

inline constexpr std::string_view kQuarantineAction = "A-TEMP-QUARANTINE";
inline constexpr std::string_view kQuarantineRootName = "quarantine";
inline constexpr std::string_view kManifestName = "manifest.jsonl";
inline constexpr std::string_view kQuarantineInvalid = "quarentena inválida";

// One line of "manifest.jsonl": a file moved into quarantine.
struct ManifestLine {
    std::string from;
    std::string to;
    uint64_t bytes = 0;
    bool operator==(const ManifestLine&) const = default;
};

// Reads one manifest line: an object with the text members "from" and "to" and the unsigned
// integer "bytes" (other members ignored); the reader's error otherwise.
Result<ManifestLine> deserialize_manifest_line(std::string_view line);

// The same file inside the quarantine folder q: "to" unchanged when it lies inside q; else the
// part after the first "\<last component of q>\" appended to q; unchanged when that is absent.
// Keeps manifests usable after the data folder has moved.
std::string rebase_quarantine_path(std::string_view to, std::string_view q);

// The quarantine root: data_dir()\quarantine.
std::string quarantine_root();

// How a stored quarantine folder may be deleted.
struct QuarantineCheck {
    bool inside = false;            // a real folder strictly inside the root: it may be deleted
    std::optional<OsError> error;   // it could not be looked at (missing, access refused, ...)
};

// Checks a folder named in a snapshot against the root: absolute, no "." or ".." component,
// inside the root and not the root itself, both as written and after resolving every link
// (canonical paths), and not itself a link or junction.
QuarantineCheck quarantine_folder_check(std::string_view dir, std::string_view root);

// Deletes the folder of every quarantine snapshot that lies inside the quarantine root and
// forgets the snapshot, one "quarantine-purge" entry each (the freed megabytes, "apagar ..." or
// "quarentena inválida"), then refreshes the viewed profile's simulation. Never fails.
void purge_quarantine(EngineState& state);

}  // namespace zt::opt
