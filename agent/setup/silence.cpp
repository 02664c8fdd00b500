#include "agent/setup/silence.h"

#include <mutex>

#include "agent/common/data_dir.h"
#include "agent/common/json_file.h"
#include "common/winpath.h"
#include "platform/clock.h"
#include "platform/fs.h"

namespace zt::setup {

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

// The list as compact JSON, members in key order (written member by member: a JSON object
// built key by key would search its members each time).
std::string silence_text(const SilenceList& list) {
    std::string out = "{";
    for (const auto& [key, value] : list) {
        if (out.size() > 1) out += ',';
        out += json::dump(Json(key));
        out += ':';
        out += json::dump(value);
    }
    out += '}';
    return out;
}

}  // namespace

std::string silence_path() { return winpath::join(data_subdir("state"), "silence.json"); }

SilenceList silence_parse(std::string_view text) {
    SilenceList out;
    auto doc = json::parse_strict(text);
    if (!doc || !doc->is_object()) return out;
    for (auto it = doc->begin(); it != doc->end(); ++it) out.emplace(it.key(), std::move(it.value()));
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
    SilenceList list = silence_load();
    if (days > 0) {
        const uint64_t now = unix_now();
        const uint64_t wanted = uint64_t{days} * 86400;
        const uint64_t span = wanted < kSilenceMaxSeconds ? wanted : kSilenceMaxSeconds;
        Json entry = Json::object();
        entry["since"] = now;
        entry["until"] = now + span;
        list[std::string(rule_id)] = std::move(entry);
    } else {
        list.erase(std::string(rule_id));
    }

    auto w = json_write_atomic(silence_path(), silence_text(list), WriteSequence::Simple);
    if (!w) {
        const auto& e = w.error();
        if (e.step == WriteStep::CreateFolders) return err("criar " + e.path + ": " + e.os.text());
        return err("gravar silêncio: " + e.os.text());
    }
    return {};
}

}  // namespace zt::setup
