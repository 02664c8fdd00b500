// Old temporary files moved into quarantine instead of deleted, one manifest line per file written
// before the file moves, so that every move can be undone; the quarantine layout and manifest.
//
// Layout: data_dir()\quarantine\<H>\files\<path relative to the source folder> and
// data_dir()\quarantine\<H>\manifest.jsonl, H being quarantine_name() of the source folder.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agent/optimizer/core/action.h"
#include "platform/error.h"

namespace zt::opt {

inline constexpr std::string_view kQuarantineAction = "A-TEMP-QUARANTINE";
inline constexpr std::string_view kQuarantineRootName = "quarantine";
inline constexpr std::string_view kManifestName = "manifest.jsonl";
inline constexpr std::string_view kQuarantineFilesName = "files";

// One line of "manifest.jsonl": a file moved into quarantine.
struct ManifestLine {
    std::string from;
    std::string to;
    uint64_t bytes = 0;
    bool operator==(const ManifestLine&) const = default;
};

// The line's compact JSON ("from", "to", "bytes" in this order), without the line feed.
std::string serialize_manifest_line(const ManifestLine& m);
// Reads one manifest line: an object with the text members "from" and "to" and the unsigned
// integer "bytes" (other members ignored); the reader's error otherwise. A line is flat: one with
// nested values or more than 16 members is refused before it is parsed.
Result<ManifestLine> deserialize_manifest_line(std::string_view line);

// The same file inside the quarantine folder q: "to" unchanged when it lies inside q; else the
// part after the first "\<last component of q>\" appended to q; unchanged when that is absent.
// Keeps manifests usable after the data folder has moved.
std::string rebase_quarantine_path(std::string_view to, std::string_view q);

// The quarantine root: data_dir()\quarantine.
std::string quarantine_root();
// The name of a source folder's quarantine folder: 64-bit FNV-1a of the UTF-8 bytes of its
// canonical path lower-cased with the full Unicode mapping, as 16 lower-case hexadecimal digits.
std::string quarantine_name(std::string_view canonical_folder);
// quarantine_root() joined with quarantine_name().
std::string quarantine_dir_for(std::string_view canonical_folder);

// How a stored quarantine folder may be used.
struct QuarantineCheck {
    bool inside = false;           // a real folder strictly inside the root
    std::string real;              // when inside: where it really lies (its final path)
    std::optional<OsError> error;  // it could not be looked at (missing, access refused, ...)
};
// Checks a folder named in a snapshot against the root: absolute, no "." or ".." component,
// strictly inside the root as written or where it really lies (a record made before the data
// folder was reached through a junction names it by the way it was named then, and one made
// after by its final path), strictly inside it after resolving every link (canonical paths), and
// not itself a link or junction.
QuarantineCheck quarantine_folder_check(std::string_view dir, std::string_view root);

// The age limit in days and the file limit of params or a desired state: "olderThanDays" a
// non-negative integer (0 read as 1; otherwise 2), "maxFiles" a non-negative integer clamped to
// 1..200000 when clamp is set (otherwise 20000).
uint64_t quarantine_age_days(const Json& params);
uint64_t quarantine_max_files(const Json& params, bool clamp);
// Now minus the age limit as a file time; 1970-01-01 when that would not fit or fall before 1601.
uint64_t quarantine_cutoff(uint64_t now_filetime, uint64_t days);

// A file the selection chose: its path (under the canonical source folder) and size.
struct SelectedFile {
    std::string path;
    uint64_t bytes = 0;
};
// The selection walk over the canonical folder p: every file below it last written strictly before
// cutoff, never entering or choosing links, junctions, system files, forbidden folders (browser,
// prefetch and this program's) or anything inside the data folder; each folder entered must still
// resolve to the path it was found at. take(file) answers whether the file counts; the walk stops
// at the first chosen file met once limit files have counted.
void quarantine_walk(std::string_view p, uint64_t cutoff, uint64_t limit,
                     const std::function<bool(const SelectedFile&)>& take);

// "A-TEMP-QUARANTINE". Target: a folder (cleanup_dir_check); params {"olderThanDays", "maxFiles"}.
// State {"alreadyQuarantined", "folder", "manifest", "quarantineDir"}; the desired state adds
// "maxFiles", "olderThanDays", "willMoveBytes" and "willMoveFiles".
class TempQuarantineAction : public ActionBase {
public:
    TempQuarantineAction();
    OptStatus validate(const Target& target, const Json& params) const override;
    OptResult<Json> capture(const Target& target) const override;
    OptResult<Json> desired(const Target& target, const Json& params, const Json& current) const override;
    bool matches(const Json& current, const Json& desired) const override;
    OptStatus apply(const Target& target, const Json& desired) const override;
    OptStatus verify(const Target& target, const Json& desired) const override;
    OptStatus revert(const Target& target, const Json& state) const override;
};

}  // namespace zt::opt
