// Whole-file JSON writes: write a sibling "json.tmp" file, then move it over the target.
#pragma once
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/error.h"

namespace zt {

// Checks a user-chosen target before writing: absolute, extension json, existing parent folder.
Status json_target_check(std::string_view path);

enum class WriteSequence {
    Simple,   // create folders, write, move
    Durable,  // folder must exist; create, write, flush, move through to the disk
};

enum class WriteStep { CreateFolders, CreateTemp, Write, Flush, Move };

struct WriteError {
    WriteStep step;
    std::string path;  // the folder (CreateFolders), the temporary file (CreateTemp) or the target
    OsError os;
};

// The temporary sibling of a target: data.json -> data.json.tmp.
std::string json_temp_sibling(std::string_view target);

// Writes document to target whole. On any failure the temporary sibling is removed
// and the target keeps its previous content.
Result<void, WriteError> json_write_atomic(std::string_view target, std::string_view document,
                                           WriteSequence seq);

}  // namespace zt
