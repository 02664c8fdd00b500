#include "agent/base/data_dir.h"

#include <vector>

#include "common/winpath.h"
#include "platform/env.h"
#include "platform/error.h"
#include "platform/fs.h"

namespace zt {

namespace {

// Rewrites the old folder name in one file of the undo store, through "<name>.<ext>.migrando".
void rewrite_old_name(const std::string& path, std::string_view ext) {
    auto text = fs::read_file(path);
    if (!text) return;
    // Stored paths are JSON strings, so a folder separator is written as two backslashes.
    const std::string from = "\\\\Pravik\\\\";
    const std::string to = "\\\\Zantor\\\\";
    std::string out;
    out.reserve(text->size());
    bool changed = false;
    size_t i = 0;
    while (true) {
        auto at = text->find(from, i);
        if (at == std::string::npos) break;
        out.append(*text, i, at - i);
        out += to;
        i = at + from.size();
        changed = true;
    }
    if (!changed) return;
    out.append(*text, i, std::string::npos);
    const auto tmp = winpath::with_extension(path, std::string(ext) + ".migrando");
    if (!fs::write_file(tmp, out)) {
        (void)fs::remove_file(tmp);
        return;
    }
    if (!fs::rename(tmp, path)) (void)fs::remove_file(tmp);
}

// The undo store is the store file and its record file (the changes since the store file was
// written whole): both name folders of the data folder.
void rewrite_store(const std::string& dir) {
    const auto state = winpath::join(dir, "state");
    rewrite_old_name(winpath::join(state, "snapshots.wal"), "wal");
    rewrite_old_name(winpath::join(state, "snapshots.json"), "json");
}

std::string data_dir_base() {
    if (auto v = env::get("LOCALAPPDATA"); v && !v->empty()) return *v;
    return fs::temp_dir();
}

}  // namespace

std::string data_dir_named() {
    const std::string base = data_dir_base();
    const auto fresh = winpath::join(base, "Zantor");
    if (fs::metadata(fresh)) return fresh;
    const auto old = winpath::join(base, "Pravik");
    if (!fs::metadata(old)) return fresh;
    if (!fs::rename(old, fresh)) {
        if (fs::metadata(fresh)) return fresh;
        return old;
    }
    rewrite_store(fresh);
    return fresh;
}

std::string real_location(std::string_view folder) {
    const std::string named = winpath::normalize(folder);
    if (!winpath::is_absolute(named) || winpath::has_dot_components(named)) return named;
    // The names below the deepest folder that exists, innermost first.
    std::vector<std::string> missing;
    std::string at = named;
    for (;;) {
        auto real = fs::canonicalize(at);
        if (real) {
            std::string out = winpath::without_verbatim(*real);
            // Still verbatim: a volume mounted without a drive letter, no path the program keeps.
            if (out.starts_with("\\\\?\\")) return named;
            for (auto it = missing.rbegin(); it != missing.rend(); ++it) out = winpath::join(out, *it);
            return out;
        }
        const uint32_t code = real.error().code;
        if (code != win_error::file_not_found && code != win_error::path_not_found) return named;
        auto parent = winpath::parent(at);
        auto name = winpath::file_name(at);
        if (!parent || !name) return named;
        missing.push_back(std::move(*name));
        at = std::move(*parent);
    }
}

std::string data_dir() { return real_location(data_dir_named()); }

std::string data_subdir(const char* name) { return winpath::join(data_dir(), name); }

}  // namespace zt
