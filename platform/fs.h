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

struct Metadata {
    bool is_dir = false;
    bool is_reparse_point = false;  // symbolic link, junction or other reparse point
    uint64_t size = 0;
    int64_t modified_unix = 0;      // seconds
};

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

// A file opened for writing (created or truncated); closed on destruction.
class WriteFile {
public:
    static OsResult<WriteFile> create(std::string_view path);
    WriteFile(WriteFile&&) noexcept;
    WriteFile& operator=(WriteFile&&) noexcept;
    ~WriteFile();
    Result<void, OsError> write(std::string_view data);
    Result<void, OsError> flush();  // to the disk
    Result<void, OsError> close();

    struct Impl;

private:
    explicit WriteFile(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Moves a file or folder in one step; an existing target file is replaced.
Result<void, OsError> rename(std::string_view from, std::string_view to);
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
OsResult<std::vector<DirEntry>> list_dir(std::string_view path);
// The system's temporary folder (GetTempPath), without trailing separator.
std::string temp_dir();
// The final path of an existing file or folder with every reparse point resolved, in the
// verbatim form "\\?\C:\..." (GetFinalPathNameByHandleW). Simulated call name: fs.canonicalize.
OsResult<std::string> canonicalize(std::string_view path);

}  // namespace zt::fs
