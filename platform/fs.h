// File system. Paths are Windows paths in UTF-8 ("C:\Users\...").
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace zt::fs {

// Windows file attribute bits.
namespace attr {
inline constexpr uint32_t readonly = 0x1;
inline constexpr uint32_t hidden = 0x2;
inline constexpr uint32_t system = 0x4;
inline constexpr uint32_t directory = 0x10;
inline constexpr uint32_t archive = 0x20;
inline constexpr uint32_t reparse_point = 0x400;
}  // namespace attr

struct Metadata {
    bool is_dir = false;
    bool is_reparse_point = false;  // symbolic link, junction or other reparse point
    uint64_t size = 0;
    int64_t modified_unix = 0;      // seconds
    uint32_t attributes = 0;        // the attr bits as the system reports them
    uint64_t modified_filetime = 0; // last write, 100 ns units since 1601-01-01 UTC
};

// 100 ns units from 1601-01-01 to 1970-01-01.
inline constexpr uint64_t kUnixEpochFiletime = 116444736000000000ull;

struct DirEntry {
    std::string name;
    bool is_dir = false;
    bool is_reparse_point = false;
};

// Metadata of the object at path, without following a reparse point.
OsResult<Metadata> metadata(std::string_view path);
bool exists(std::string_view path);
bool is_dir(std::string_view path);

OsResult<std::string> read_file(std::string_view path);
// Creates or truncates, writes everything, closes. No flush.
Result<void, OsError> write_file(std::string_view path, std::string_view data);
// Appends to a file, creating it when missing.
Result<void, OsError> append_file(std::string_view path, std::string_view data);

// At most max_bytes of a file from offset on, read through a handle that lets others go on writing,
// deleting and renaming it (a capture another program is still writing). Fewer bytes at the end of
// the file, none past it. Simulated call name: fs.read.
OsResult<std::string> read_at(std::string_view path, uint64_t offset, uint64_t max_bytes);

// A file opened for writing (created or truncated, or for appending); closed on destruction.
class WriteFile {
public:
    static OsResult<WriteFile> create(std::string_view path);
    // Opens for appending (every write goes to the end), creating the file when missing.
    // Simulated call name: fs.append.
    static OsResult<WriteFile> open_append(std::string_view path);
    // Creates the file new: fails with code 80 when anything (a file, a folder, a link) has the
    // name, so nothing is ever written through an existing file or link. Simulated call: fs.create.
    static OsResult<WriteFile> create_new(std::string_view path);
    // The same for a writer with more rights than the folder's owner, as write_file_new_unlinked
    // creates its file: kReparsePointRefused for a path any of whose folders is a reparse point
    // (by name before, by the created file's final path after); a file that ended up elsewhere is
    // deleted again through its own handle, never by a path. Simulated call name: fs.create.
    static OsResult<WriteFile> create_new_unlinked(std::string_view path);
    WriteFile(WriteFile&&) noexcept;
    WriteFile& operator=(WriteFile&&) noexcept;
    ~WriteFile();
    Result<void, OsError> write(std::string_view data);
    Result<void, OsError> flush();  // to the disk
    Result<void, OsError> close();
    // The open file for handing it to a started program (shell::SpawnOptions): the HANDLE on
    // Windows, the descriptor on the simulated machine; 0 when closed.
    uintptr_t native() const;

    struct Impl;

private:
    explicit WriteFile(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A file this process created, or read, and keeps open: others may read it but not delete or
// rename it (nor write one it created) until it is closed. Simulated: the machine records the hold ("heldFiles" in
// machine.json), and the calls that would write, truncate, delete or rename the file fail with
// code 32 while the holding process lives. Simulated call name: fs.hold.
class HeldFile {
public:
    // Removes what has the name (a link is removed, never followed), creates the file new,
    // writes data and flushes it to the disk; the file stays open.
    static OsResult<HeldFile> create(std::string_view path, std::string_view data);
    HeldFile(HeldFile&&) noexcept;
    HeldFile& operator=(HeldFile&&) noexcept;
    ~HeldFile();
    // Reads a whole file as read_file_unlinked does and keeps it open: until it is closed, nobody
    // may delete or rename the file (a live reader owns it). Simulated call name: fs.read.
    static OsResult<HeldFile> read_unlinked(std::string_view path, uint64_t max_bytes, std::string& bytes);
    // Opens an existing plain file for reading with read sharing only (Windows: GENERIC_READ,
    // FILE_SHARE_READ, the file itself no reparse point) and reads it whole into bytes (at most
    // max_bytes, else kFileTooLarge): until it is closed others may read and run it, but not
    // write, delete or rename it, and an open that would fails (32). Fails with 32 when someone
    // already has it open for writing. Simulated call name: fs.hold.
    static OsResult<HeldFile> open_read_only(std::string_view path, uint64_t max_bytes, std::string& bytes);
    // Lets go of the file (closes it); nothing when already closed.
    void close();
    bool held() const;

    struct Impl;

private:
    explicit HeldFile(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Error codes of read_file_unlinked's refusals.
inline constexpr uint32_t kReparsePointRefused = 4395;  // ERROR_REPARSE_POINT_ENCOUNTERED
inline constexpr uint32_t kLinkedFileRefused = 1142;    // ERROR_TOO_MANY_LINKS
inline constexpr uint32_t kFileTooLarge = 223;          // ERROR_FILE_TOO_LARGE

// Reads a whole file once, through one handle opened for reading only, and refuses a file that
// is a reparse point or has more than one name (hard links), anything but a plain file (a folder,
// a pipe, a device: never opened in a way that could wait for a writer), and a path any of whose
// folders is a reparse point (checked by name and, after opening, by the file's final path). A
// file of more than max_bytes fails with kFileTooLarge. Simulated call name: fs.read.
OsResult<std::string> read_file_unlinked(std::string_view path, uint64_t max_bytes);
// Whether a write returns only once its data is on the disk.
enum class Flush : uint8_t { No, Yes };
// Creates the file new and writes data, for a writer with more rights than the folder's owner:
// fails with code 80 when anything has the name, refuses (kReparsePointRefused) a path any of
// whose folders is a reparse point, checked by name before and by the created file's final path
// after (a file that ended up elsewhere is deleted again). With Flush::Yes the data is on the disk
// before it returns. Simulated call names: fs.create, fs.write, fs.flush.
Result<void, OsError> write_file_new_unlinked(std::string_view path, std::string_view data, Flush flush = Flush::No);

// One entry of an access list, as the system keeps it.
struct Ace {
    uint8_t type = 0;   // 0 allowed, 1 denied, the system's numbers for the others
    uint8_t flags = 0;  // ace_flag bits
    uint32_t mask = 0;  // the access it grants or denies
    std::string sid;    // "S-1-5-32-544"; empty when the entry's layout carries none we read
};
namespace ace_flag {
inline constexpr uint8_t object_inherit = 0x1;
inline constexpr uint8_t container_inherit = 0x2;
inline constexpr uint8_t inherit_only = 0x8;  // not applied to the object itself
inline constexpr uint8_t inherited = 0x10;
}  // namespace ace_flag

// The owner and access list of a file or folder.
struct Security {
    std::string owner;  // SID string
    bool has_dacl = false;  // no list at all lets everyone do everything
    std::vector<Ace> dacl;
};

// The owner and access list of the object at path itself, never of what a link leads to.
// Windows: GetSecurityInfo on a handle opened for READ_CONTROL with FILE_FLAG_OPEN_REPARSE_POINT.
// Simulated: machine.json "fileSecurity" (path -> {"owner", "dacl": [{"type", "flags", "mask",
// "sid"}]}) over the machine's defaults (Windows's own for the system folders and the profile);
// an object without an entry inherits from the nearest folder above that has one, as Windows
// propagates inheritable entries, and has that folder's owner. Call name: fs.security.
OsResult<Security> security(std::string_view path);

// File and folder access rights, as an access check takes them.
namespace right {
inline constexpr uint32_t list = 0x1;           // FILE_LIST_DIRECTORY (a file: read its data)
inline constexpr uint32_t add_file = 0x2;       // FILE_ADD_FILE (a file: write its data)
inline constexpr uint32_t add_folder = 0x4;     // FILE_ADD_SUBDIRECTORY (a file: append)
inline constexpr uint32_t traverse = 0x20;      // FILE_TRAVERSE (a file: run it)
inline constexpr uint32_t delete_child = 0x40;  // FILE_DELETE_CHILD
inline constexpr uint32_t remove = 0x10000;     // DELETE (the object itself)
}  // namespace right

// Whether this process's token is granted every right of `desired` (the rights above and the
// standard ones, no generic right) on the object at path itself, never on what a link leads to:
// an access check of the token against the object's owner, group and access list. Windows:
// GetSecurityInfo on a handle opened for READ_CONTROL with FILE_FLAG_OPEN_REPARSE_POINT, then
// AccessCheck with an identification copy of the process token and the file rights' generic
// mapping. Simulated: the entries of security() that apply to the object, in order, for the
// account's SID, "self"."groups", Everyone, Authenticated Users, Users and INTERACTIVE
// (Administrators too while is_admin()); the owner may read and change the access list unless an
// OWNER RIGHTS entry says what it may. Call name: fs.access.
OsResult<bool> access_allowed(std::string_view path, uint32_t desired);

// Moves a file or folder in one step; an existing target file is replaced.
Result<void, OsError> rename(std::string_view from, std::string_view to);
// Moves a file or folder in one step, failing when anything exists at the target (code 183 or 80);
// nothing is ever replaced. Simulated call name: fs.rename.
Result<void, OsError> rename_no_replace(std::string_view from, std::string_view to);
// Sets the last write time (100 ns units since 1601) of a file or folder, not following a link.
// Simulated call name: fs.set_time.
Result<void, OsError> set_modified_time(std::string_view path, uint64_t filetime);
// The same move, returning only once the move itself is on the disk (MOVEFILE_WRITE_THROUGH):
// the last step of a write that must survive a power loss, after the file's own flush.
// Simulated call name: fs.rename.durable (then fs.rename's own).
Result<void, OsError> rename_durable(std::string_view from, std::string_view to);
Result<void, OsError> copy_file(std::string_view from, std::string_view to);
// Copies a folder tree; reparse points inside are not followed (skipped).
Result<void, OsError> copy_tree(std::string_view from, std::string_view to);
Result<void, OsError> remove_file(std::string_view path);
// Removes an empty folder (or the reparse point itself).
Result<void, OsError> remove_dir(std::string_view path);
// Removes a folder and everything in it; never follows a reparse point (the link is removed, not its target).
Result<void, OsError> remove_tree(std::string_view path);
// Creates the folder and any missing parents; an existing folder is fine.
Result<void, OsError> create_dirs(std::string_view path);
// Creates one folder in an existing folder, new: fails with 183 when anything (a folder, a file,
// a link) has the name, so a folder someone made ready beforehand is never used. Simulated call
// name: fs.create_dirs.
Result<void, OsError> create_dir_new(std::string_view path);
OsResult<std::vector<DirEntry>> list_dir(std::string_view path);
// The system's temporary folder (GetTempPath2W where the system has it, else GetTempPathW),
// without trailing separator.
std::string temp_dir();
// The same folder in the form the system reports it: a full path ending in a separator.
std::string temp_path();
// The final path of an existing file or folder with every reparse point resolved, in the
// verbatim form "\\?\C:\..." (GetFinalPathNameByHandleW). Simulated call name: fs.canonicalize.
OsResult<std::string> canonicalize(std::string_view path);

// Whether the drive of a drive-letter path ("Z:\...") is a network drive (GetDriveTypeW on its
// root answers DRIVE_REMOTE); false for any other path or a drive the system does not know.
// Simulated: the drive's entry in machine.json "volumes" has "remote": true.
bool network_drive(std::string_view path);

}  // namespace zt::fs
