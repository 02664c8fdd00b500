#include "agent/scan/silence.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "agent/base/data_dir.h"
#include "agent/base/json_file.h"
#include "common/json.h"
#include "common/winpath.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/fs.h"

namespace zt::scan {

namespace {

using json::Json;

// One writer at a time: each reads, changes and writes the whole list.
std::mutex g_write;

std::optional<uint64_t> unsigned_integer(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<uint64_t>();
    const int64_t v = it->get<int64_t>();
    if (v < 0) return std::nullopt;
    return static_cast<uint64_t>(v);
}

uint64_t unix_now() {
    const int64_t s = clk::unix_seconds();
    return s < 0 ? 0 : static_cast<uint64_t>(s);
}

}  // namespace

std::string silence_path() { return winpath::join(data_subdir("state"), "silence.json"); }

namespace {

using Members = std::vector<std::pair<std::string, Json>>;

// Every member of the file's object in file order, a repeated key as often as it is written;
// none when the text is not one JSON object.
std::optional<Members> members_of(std::string_view text) {
    auto doc = json::parse_document_keeping_duplicates(text);
    if (!doc || !doc->root.is_object()) return std::nullopt;
    Members out;
    out.reserve(doc->root.size());
    for (auto it = doc->root.begin(); it != doc->root.end(); ++it) out.emplace_back(it.key(), std::move(it.value()));
    return out;
}

// The members as compact JSON in key order; members of one key keep their file order.
std::string members_text(Members members) {
    std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out = "{";
    for (const auto& [key, value] : members) {
        if (out.size() > 1) out += ',';
        out += json::dump(Json(key));
        out += ':';
        out += json::dump(value);
    }
    out += '}';
    return out;
}

// "silence.corrupt-<seconds>" beside the list, a free name.
std::string aside_path() {
    const int64_t now = clk::unix_seconds();
    const std::string base = winpath::with_extension(silence_path(), "corrupt-" + std::to_string(now < 0 ? 0 : now));
    std::string candidate = base;
    for (int n = 2; fs::exists(candidate) && n < 100; ++n) candidate = base + "-" + std::to_string(n);
    return candidate;
}

}  // namespace

SilenceList silence_parse(std::string_view text) {
    SilenceList out;
    auto members = members_of(text);
    if (!members) return out;
    // A key written twice: the later member counts, as JSON readers take it.
    for (auto& [key, value] : *members) out[key] = std::move(value);
    return out;
}

SilenceList silence_load() {
    auto text = fs::read_file(silence_path());
    if (!text) return {};
    return silence_parse(*text);
}

std::optional<uint64_t> silence_active_until(const Json& entry, uint64_t now) {
    if (!entry.is_object()) return std::nullopt;
    const auto since = unsigned_integer(entry, "since");
    const auto until = unsigned_integer(entry, "until");
    if (!since || !until) return std::nullopt;
    if (!(*since <= now && now < *until)) return std::nullopt;
    if (*until - *since > kSilenceMaxSeconds) return std::nullopt;
    return *until;
}

std::optional<uint64_t> silenced_until(std::string_view rule_id, uint64_t now) {
    const auto list = silence_load();
    auto it = list.find(std::string(rule_id));
    if (it == list.end()) return std::nullopt;
    return silence_active_until(it->second, now);
}

Status silence_set(std::string_view rule_id, uint32_t days) {
    if (rule_id.size() > 64) return err("regra inválida");
    if (rule_id != kSilenceableRule) return err(std::string(rule_id) + " não pode ser silenciada");

    std::lock_guard lock(g_write);
    // What the file holds is written back, every member of it: a list that cannot be read is
    // neither lost nor overwritten (it is moved aside first), one that is there but cannot be
    // opened stops the change.
    Members list;
    const std::string path = silence_path();
    if (auto text = fs::read_file(path)) {
        if (auto members = members_of(*text)) {
            list = std::move(*members);
        } else if (auto moved = fs::rename_no_replace(path, aside_path()); !moved) {
            return err("guardar a lista ilegível: " + moved.error().text());
        }
    } else if (text.error().code != win_error::file_not_found && text.error().code != win_error::path_not_found) {
        return err("ler silêncio: " + text.error().text());
    }
    std::erase_if(list, [&](const auto& m) { return m.first == rule_id; });
    if (days > 0) {
        const uint64_t now = unix_now();
        const uint64_t wanted = uint64_t{days} * 86400;
        const uint64_t span = wanted < kSilenceMaxSeconds ? wanted : kSilenceMaxSeconds;
        Json entry = Json::object();
        entry["since"] = now;
        entry["until"] = now + span;
        list.emplace_back(std::string(rule_id), std::move(entry));
    }

    auto w = json_write_atomic(path, members_text(std::move(list)), WriteSequence::Simple);
    if (!w) {
        const auto& e = w.error();
        if (e.step == WriteStep::CreateFolders) return err("criar " + e.path + ": " + e.os.text());
        return err("gravar silêncio: " + e.os.text());
    }
    return {};
}

}  // namespace zt::scan
