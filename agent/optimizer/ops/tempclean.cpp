#include "agent/optimizer/ops/tempclean.h"

#include <fmt/format.h>

#include <vector>

#include "agent/base/data_dir.h"
#include "agent/optimizer/ops/user_action.h"
#include "agent/optimizer/plan/cleanup_dir.h"
#include "common/json.h"
#include "common/text.h"
#include "common/unicode_lower.h"
#include "common/winpath.h"
#include "platform/clock.h"
#include "platform/fs.h"

namespace zt::opt {

namespace {

constexpr uint64_t kDefaultAgeDays = 2;
constexpr uint64_t kDefaultMaxFiles = 20000;
constexpr uint64_t kMaxFilesCeiling = 200000;
constexpr size_t kMaxManifestMembers = 16;
// Names tried for a file whose place in quarantine is taken: "name (2).ext" up to this number.
constexpr int kMaxDuplicateNames = 1000;

// Strictly inside base, compared component by component; absolute and without "." or "..".
bool strictly_inside(std::string_view p, std::string_view base) {
    return winpath::is_absolute(p) && !winpath::has_dot_components(p) && winpath::starts_with(p, base) &&
           !winpath::equals(p, base);
}

std::string text_member(const Json& state, std::string_view key) {
    const Json* v = json_member(state, key);
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

OptResult<std::string> checked_folder(const Target& target) {
    const auto* f = std::get_if<FolderTarget>(&target);
    if (!f) return err(OptError::precondition("alvo não é pasta"));
    auto p = cleanup_dir_check(f->path);
    if (!p) return err(p.error());
    return *p;
}

// The lines of a manifest text, a line ending at a line feed (a carriage return before it dropped);
// a last line without its line feed is a line too.
template <class F>
void for_each_line(std::string_view text, F&& f) {
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!f(line)) return;
    }
}

uint64_t manifest_line_count(const std::string& manifest) {
    auto text = fs::read_file(manifest);
    if (!text || !text::is_valid_utf8(*text)) return 0;
    uint64_t n = 0;
    for_each_line(*text, [&](std::string_view) { return ++n, true; });
    return n;
}

// A manifest line holds one flat object: no nested value and a few members.
bool flat_object_shape(std::string_view line) {
    bool in_string = false, escaped = false;
    int depth = 0;
    size_t members = 0;
    for (char c : line) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[': return false;
            case '{':
                if (++depth > 1) return false;
                break;
            case '}': --depth; break;
            case ':':
                if (++members > kMaxManifestMembers) return false;
                break;
            default: break;
        }
    }
    return true;
}

// Q\files\<rel>, or the first "<stem> (n)<ext>" beside it that nothing occupies yet.
std::optional<std::string> free_destination(const std::string& files, const std::string& rel) {
    const std::string first = winpath::join(files, rel);
    if (!fs::metadata(first)) return first;
    const std::string dir = winpath::parent(first).value_or(files);
    const std::string name = winpath::file_name(first).value_or(rel);
    const std::string stem = winpath::stem(first).value_or(name);
    const auto ext = winpath::extension(first);
    for (int n = 2; n <= kMaxDuplicateNames; ++n) {
        std::string candidate = winpath::join(dir, fmt::format("{} ({}){}", stem, n, ext ? "." + *ext : ""));
        if (!fs::metadata(candidate)) return candidate;
    }
    return std::nullopt;
}

// Files (and links) left under a folder, links never followed.
uint64_t files_left(const std::string& root) {
    uint64_t n = 0;
    std::vector<std::string> stack{root};
    while (!stack.empty()) {
        const std::string dir = std::move(stack.back());
        stack.pop_back();
        auto entries = fs::list_dir(dir);
        if (!entries) continue;
        for (const auto& e : *entries) {
            if (e.is_dir && !e.is_reparse_point) stack.push_back(winpath::join(dir, e.name));
            else ++n;
        }
    }
    return n;
}

// The "to" a line that does not read as a manifest line still names whole (a line torn by an
// interruption names none when the cut came before its "to" ended).
std::optional<std::string> named_destination(std::string_view line) {
    static constexpr std::string_view kKey = "\"to\":\"";
    const size_t at = line.find(kKey);
    if (at == std::string_view::npos) return std::nullopt;
    const size_t open = at + kKey.size() - 1;
    bool escaped = false;
    for (size_t i = open + 1; i < line.size(); ++i) {
        const char c = line[i];
        if (escaped) {
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else if (c == '"') {
            auto doc = json::parse_document(line.substr(open, i - open + 1));
            if (!doc || !doc->root.is_string()) return std::nullopt;
            return doc->root.get<std::string>();
        }
    }
    return std::nullopt;
}

// A folder named in a record lies in the root: strictly inside it as written, or where both
// really lie (the data folder reached through a junction since, or before the record was made by
// a version that read it as named). A folder that does not exist is placed by the folders above
// it that do.
bool named_inside(std::string_view dir, std::string_view root) {
    if (!winpath::is_absolute(dir) || winpath::has_dot_components(dir)) return false;
    return strictly_inside(dir, root) || strictly_inside(real_location(dir), real_location(root));
}

// A real folder (no link, junction or other reparse point) at p.
bool real_folder(const std::string& p) {
    auto m = fs::metadata(p);
    return m && m->is_dir && !m->is_reparse_point && !(m->attributes & fs::attr::reparse_point);
}

// The folder dir below the source folder, made one level at a time where missing, never through a
// link or junction: the source folder and every part below it must be real folders, and dir must
// still resolve to the same names below where the source folder really lies (a link above the
// source folder, AppData moved to another disk, is followed as the data folder's is). Where dir
// really lies; none when that cannot be had (nothing is then moved there).
std::optional<std::string> real_folder_below(const std::string& folder, const std::string& dir) {
    if (!fs::metadata(folder)) (void)fs::create_dirs(folder);
    if (!real_folder(folder)) return std::nullopt;
    const auto top = winpath::components(folder);
    const auto parts = winpath::components(dir);
    std::string path = folder;
    for (size_t i = top.size(); i < parts.size(); ++i) {
        path = winpath::join(path, parts[i]);
        if (!fs::metadata(path)) (void)fs::create_dirs(path);
        if (!real_folder(path)) return std::nullopt;
    }
    auto real_top = fs::canonicalize(folder);
    auto real = fs::canonicalize(dir);
    if (!real_top || !real) return std::nullopt;
    std::string expected = winpath::without_verbatim(*real_top);
    if (expected.starts_with("\\\\?\\")) return std::nullopt;  // no path the program keeps
    for (size_t i = top.size(); i < parts.size(); ++i) expected = winpath::join(expected, parts[i]);
    if (!winpath::equals(winpath::without_verbatim(*real), expected)) return std::nullopt;
    return expected;
}

}  // namespace

// ---- Manifest ----

std::string serialize_manifest_line(const ManifestLine& m) {
    Json j = Json::object();
    j["from"] = m.from;
    j["to"] = m.to;
    j["bytes"] = m.bytes;
    return json::dump(j);
}

Result<ManifestLine> deserialize_manifest_line(std::string_view line) {
    if (!flat_object_shape(line)) return err("linha do manifesto com valores aninhados ou campos demais");
    auto doc = json::parse_document(line);
    if (!doc) return err(doc.error());
    json::Fields f(*doc, doc->root);
    if (!f.is_object())
        return err(f.error("invalid type: " + json::describe(doc->root) + ", expected struct ManifestLine"));
    auto from = f.required("from");
    if (!from) return err(from.error());
    auto to = f.required("to");
    if (!to) return err(to.error());
    auto bytes = f.required("bytes");
    if (!bytes) return err(bytes.error());
    auto from_text = json::read_string(*doc, **from);
    if (!from_text) return err(from_text.error());
    auto to_text = json::read_string(*doc, **to);
    if (!to_text) return err(to_text.error());
    auto n = json::read_u64(*doc, **bytes);
    if (!n) return err(n.error());
    return ManifestLine{std::move(*from_text), std::move(*to_text), *n};
}

std::string rebase_quarantine_path(std::string_view to, std::string_view q) {
    if (winpath::starts_with(to, q)) return std::string(to);
    const std::optional<std::string> name = winpath::file_name(q);
    if (!name || !text::is_valid_utf8(*name)) return std::string(to);
    const std::string needle = "\\" + *name + "\\";
    const size_t at = to.find(needle);
    if (at == std::string_view::npos) return std::string(to);
    std::string out = winpath::normalize(q);
    if (!out.empty() && !winpath::is_separator(out.back())) out += '\\';
    out += to.substr(at + needle.size());
    return out;
}

std::string quarantine_root() { return winpath::join(data_dir(), kQuarantineRootName); }

std::string quarantine_name(std::string_view canonical_folder) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char b : text::to_lower_unicode(canonical_folder)) {
        h ^= b;
        h *= 0x100000001b3ull;
    }
    return fmt::format("{:016x}", h);
}

std::string quarantine_dir_for(std::string_view canonical_folder) {
    return winpath::join(quarantine_root(), quarantine_name(canonical_folder));
}

QuarantineCheck quarantine_folder_check(std::string_view dir, std::string_view root) {
    QuarantineCheck c;
    if (!named_inside(dir, root)) return c;
    auto meta = fs::metadata(dir);
    if (!meta) {
        c.error = meta.error();
        return c;
    }
    if (meta->is_reparse_point || !meta->is_dir) return c;
    auto real_dir = fs::canonicalize(dir);
    if (!real_dir) {
        c.error = real_dir.error();
        return c;
    }
    auto real_root = fs::canonicalize(root);
    if (!real_root) {
        c.error = real_root.error();
        return c;
    }
    c.real = winpath::without_verbatim(*real_dir);
    c.inside = strictly_inside(c.real, winpath::without_verbatim(*real_root));
    if (!c.inside) c.real.clear();
    return c;
}

// ---- Limits and the walk ----

uint64_t quarantine_age_days(const Json& params) {
    const Json* v = json_member(params, "olderThanDays");
    const auto n = v ? json_unsigned(*v) : std::nullopt;
    if (!n) return kDefaultAgeDays;
    return *n == 0 ? 1 : *n;
}

uint64_t quarantine_max_files(const Json& params, bool clamp) {
    const Json* v = json_member(params, "maxFiles");
    const auto n = v ? json_unsigned(*v) : std::nullopt;
    if (!n) return kDefaultMaxFiles;
    if (!clamp) return *n;
    return std::clamp<uint64_t>(*n, 1, kMaxFilesCeiling);
}

uint64_t quarantine_cutoff(uint64_t now, uint64_t days) {
    constexpr uint64_t kTicksPerSecond = 10'000'000;
    constexpr uint64_t kSecondsPerDay = 86'400;
    if (days > UINT64_MAX / kSecondsPerDay / kTicksPerSecond) return fs::kUnixEpochFiletime;
    const uint64_t span = days * kSecondsPerDay * kTicksPerSecond;
    if (span > now) return fs::kUnixEpochFiletime;
    return now - span;
}

void quarantine_walk(std::string_view p, uint64_t cutoff, uint64_t limit,
                     const std::function<bool(const SelectedFile&)>& take) {
    // Nothing the program keeps is ever entered or chosen: its data folder (the quarantine with it).
    const std::string owned = resolved_folder(data_dir());
    uint64_t counted = 0;
    std::vector<std::string> stack{std::string(p)};
    while (!stack.empty()) {
        const std::string dir = std::move(stack.back());
        stack.pop_back();
        // A folder swapped for a link since it was found resolves elsewhere: never entered.
        auto real = fs::canonicalize(dir);
        if (!real || !winpath::equals(winpath::without_verbatim(*real), dir)) continue;
        auto entries = fs::list_dir(dir);
        if (!entries) continue;
        for (const auto& e : *entries) {
            const std::string path = winpath::join(dir, e.name);
            auto meta = fs::metadata(path);
            if (!meta) continue;
            if (meta->is_reparse_point || (meta->attributes & (fs::attr::reparse_point | fs::attr::system))) continue;
            if (cleanup_forbidden_code(text::to_lower_unicode(path))) continue;
            if (winpath::starts_with(path, owned)) continue;
            if (meta->is_dir) {
                stack.push_back(path);
                continue;
            }
            if (meta->modified_filetime >= cutoff) continue;
            if (counted >= limit) return;
            if (take(SelectedFile{path, meta->size})) ++counted;
        }
    }
}

// ---- TempQuarantineAction ----

TempQuarantineAction::TempQuarantineAction() : ActionBase(registered_meta(kQuarantineAction)) {}

OptStatus TempQuarantineAction::validate(const Target& target, const Json&) const {
    auto p = checked_folder(target);
    if (!p) return err(p.error());
    return {};
}

OptResult<Json> TempQuarantineAction::capture(const Target& target) const {
    auto p = checked_folder(target);
    if (!p) return err(p.error());
    const std::string q = quarantine_dir_for(*p);
    const std::string manifest = winpath::join(q, kManifestName);
    Json s = Json::object();
    s["alreadyQuarantined"] = manifest_line_count(manifest);
    s["folder"] = *p;
    s["manifest"] = manifest;
    s["quarantineDir"] = q;
    return s;
}

OptResult<Json> TempQuarantineAction::desired(const Target& target, const Json& params, const Json& current) const {
    auto p = checked_folder(target);
    if (!p) return err(p.error());
    if (!current.is_object()) return current;
    const uint64_t days = quarantine_age_days(params);
    const uint64_t limit = quarantine_max_files(params, true);
    uint64_t files = 0, bytes = 0;
    quarantine_walk(*p, quarantine_cutoff(clk::filetime_now(), days), limit, [&](const SelectedFile& f) {
        ++files;
        bytes = f.bytes > UINT64_MAX - bytes ? UINT64_MAX : bytes + f.bytes;
        return true;
    });
    Json out = current;
    out["willMoveFiles"] = files;
    out["willMoveBytes"] = bytes;
    out["olderThanDays"] = days;
    out["maxFiles"] = limit;
    return sorted_keys(out);
}

bool TempQuarantineAction::matches(const Json&, const Json& desired) const {
    const Json* n = json_member(desired, "willMoveFiles");
    return n && json_unsigned(*n) == 0u;
}

OptStatus TempQuarantineAction::apply(const Target& target, const Json& desired) const {
    auto p = checked_folder(target);
    if (!p) return err(p.error());
    const std::string q = quarantine_dir_for(*p);
    const std::string files = winpath::join(q, kQuarantineFilesName);
    const std::string manifest_path = winpath::join(q, kManifestName);
    if (auto r = fs::create_dirs(q); !r) return err(OptError::apply("criar quarentena: " + r.error().text()));

    // A line torn by an earlier interruption must not swallow the first new one.
    auto before = fs::read_file(manifest_path);
    const bool torn = before && !before->empty() && before->back() != '\n';
    auto manifest = fs::WriteFile::open_append(manifest_path);
    if (!manifest) return err(OptError::apply("manifesto: " + manifest.error().text()));
    std::optional<std::string> write_error;
    auto append_line = [&](std::string_view text) {
        auto r = manifest->write(text);
        if (r) r = manifest->flush();
        if (!r) write_error = r.error().text();
        return r.ok();
    };
    if (torn) (void)append_line("\n");

    const uint64_t limit = quarantine_max_files(desired, false);
    const uint64_t cutoff = quarantine_cutoff(clk::filetime_now(), quarantine_age_days(desired));
    const size_t depth = winpath::components(*p).size();
    quarantine_walk(*p, cutoff, limit, [&](const SelectedFile& f) {
        if (write_error || !winpath::starts_with(f.path, *p)) return false;
        const auto comps = winpath::components(f.path);
        std::string rel;
        for (size_t i = depth; i < comps.size(); ++i) rel = rel.empty() ? comps[i] : rel + "\\" + comps[i];
        if (rel.empty()) return false;
        const auto dest = free_destination(files, rel);
        if (!dest) return false;
        // The line is on disk before the file moves: an interruption leaves every moved file listed.
        if (!append_line(serialize_manifest_line({f.path, *dest, f.bytes}) + "\n")) return false;
        if (auto parent = winpath::parent(*dest); !parent || !fs::create_dirs(*parent)) return false;
        return fs::rename_no_replace(f.path, *dest).ok();
    });
    (void)manifest->close();
    if (write_error) return err(OptError::apply("gravar manifesto: " + *write_error));
    return {};
}

OptStatus TempQuarantineAction::verify(const Target&, const Json& desired) const {
    const Json* n = json_member(desired, "willMoveFiles");
    if (n && json_unsigned(*n) == 0u) return {};
    if (!fs::metadata(text_member(desired, "manifest")))
        return err(OptError::verify("manifesto da quarentena ausente"));
    return {};
}

OptStatus TempQuarantineAction::revert(const Target&, const Json& state) const {
    const std::string manifest = text_member(state, "manifest");
    const std::string named_q = text_member(state, "quarantineDir");
    const std::string folder = text_member(state, "folder");
    const std::string root = quarantine_root();
    const OptError outside = OptError::rollback("quarentena fora da pasta do app");
    if (!named_inside(named_q, root)) return err(outside);
    // The files are moved from where the quarantine really lies now.
    std::string q = named_q;
    if (fs::metadata(named_q)) {
        QuarantineCheck check = quarantine_folder_check(named_q, root);
        if (!check.inside) return err(outside);
        q = std::move(check.real);
    }

    auto text = fs::read_file(manifest);
    if (!text) return {};  // purged or restored before
    uint64_t failures = 0;
    for_each_line(*text, [&](std::string_view line) {
        // The rest cannot be read: its files stay listed and in place, and the count of files
        // left in quarantine below says how many.
        if (!text::is_valid_utf8(line)) return false;
        if (line.empty()) return true;
        auto m = deserialize_manifest_line(line);
        if (!m) {
            // A torn or foreign line fails only when the file it names is still in quarantine.
            if (auto to = named_destination(line); to && fs::metadata(rebase_quarantine_path(*to, q))) ++failures;
            return true;
        }
        const std::string t = rebase_quarantine_path(m->to, q);
        auto moved = fs::metadata(t);
        if (!moved) return true;  // never moved, or already back
        if (!strictly_inside(t, q) || !strictly_inside(m->from, folder) || fs::metadata(m->from) ||
            moved->is_reparse_point) {
            ++failures;  // an existing file is never overwritten; nothing goes outside the folder
            return true;
        }
        // Only into the recorded folder itself: a part of the way that became a link or junction
        // since (to the desktop, say) keeps the file in quarantine.
        const auto parent = winpath::parent(m->from);
        const auto name = winpath::file_name(m->from);
        const auto real_parent = parent && name ? real_folder_below(folder, *parent) : std::nullopt;
        if (!real_parent || !fs::rename_no_replace(t, winpath::join(*real_parent, *name))) ++failures;
        return true;
    });
    // Only an empty quarantine is deleted: whatever is still in it was not restored.
    if (failures == 0) failures = files_left(winpath::join(q, kQuarantineFilesName));
    if (failures > 0)
        return err(OptError::rollback(fmt::format("{} arquivo(s) não restaurado(s); continuam em {}", failures, q)));
    (void)fs::remove_tree(q);
    return {};
}

}  // namespace zt::opt
