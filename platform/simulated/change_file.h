// The simulated machine's change file, machine.changes beside machine.json: the changes made to
// the machine's state since machine.json was last written whole. Its first line names the content
// of machine.json the changes belong to ({"machine.json":"SIZE:HASH"}, see content_tag), so that a
// machine.json replaced since makes it stale. Every further line is one change: its operations
// (state_delta.h), a tab (never inside the JSON text) and their size and hash, so that a reader
// applies a change only as its writer wrote it whole. Every process appends its own changes and
// reads the others'; machine.cpp folds the file into machine.json. All of it runs under the
// machine's lock.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/json_fwd.h"
#include "common/result.h"

namespace zt::sim {

// Size and FNV-1a hash of bytes ("SIZE:HASH"): machine.json's content and each change's operations.
std::string content_tag(std::string_view bytes);

// Whole reads and writes of a descriptor, for machine.json as for the change file: the bytes in
// [from, to), fewer when the file ends first; false when not every byte was written.
std::string read_all(int fd, off_t from, off_t to);
bool write_all(int fd, std::string_view bytes);

// The change file as this process knows it: the machine.json content it belongs to and how much
// of it this process has applied.
class ChangeFile {
public:
    // machine.json was read, with content of that tag: nothing of the change file is applied.
    void start(std::string base_tag);
    // machine.json was written whole with every change in it, content of that tag: the change file
    // goes (from the moment machine.json was replaced it names the content before: it is stale).
    void remove(const std::string& root, std::string base_tag);

    const std::string& base_tag() const { return base_tag_; }
    // Bytes of the change file applied, its first line included; 0 when none.
    off_t applied() const { return applied_; }

    enum class Read { nothing_new, changes };
    // Applies what the file holds beyond what was applied: each whole change's operations go to
    // apply, in order. When the file applied is gone, another one or shorter, reload reads
    // machine.json again (and calls start) first, and the file is read from its beginning. A file
    // for another machine.json is removed; a last line without its line feed (a write that never
    // finished: its change was never made) is cut off. The error says what stops the machine.
    Result<Read, std::string> read(const std::string& root, const std::function<void()>& reload,
                                   const std::function<void(const json::Json& ops)>& apply);

    // Appends one change (its operations' JSON text), beginning the file with its first line when
    // nothing of it is applied (a stale file is replaced). opened runs once the file is open, before
    // its first byte is written. Answers the bytes written; the error says what stops the machine.
    Result<size_t, std::string> append(const std::string& root, std::string_view ops,
                                       const std::function<void()>& opened);

private:
    std::string base_tag_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    off_t applied_ = 0;
};

}  // namespace zt::sim
