// The silence list: findings the user chose not to be alerted about, for at most 30 days.
// "silence.json" in the "state" folder: one JSON object whose members map a rule id to
// {"since": <Unix s>, "until": <Unix s>}; members of other shapes are kept as they are.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_fwd.h"
#include "common/result.h"

namespace zt::scan {

// The only finding that can be silenced.
inline constexpr std::string_view kSilenceableRule = "R-SEC-TWEAKPACK";
// The longest silence (L-25).
inline constexpr uint64_t kSilenceMaxSeconds = 2592000;

// <data folder>\state\silence.json. Creates nothing.
std::string silence_path();

// The members of the list, ordered by key; of a key written twice the later member. A missing,
// unreadable or malformed file, or one whose top value is not an object, gives an empty list.
using SilenceList = std::map<std::string, json::Json>;
SilenceList silence_load();
// The same reading of a file's text.
SilenceList silence_parse(std::string_view text);

// The end of the silence an entry gives at `now` (Unix seconds): an object whose "since" and
// "until" are non-negative integers with since <= now < until and until - since at most 30 days.
// None for anything else.
std::optional<uint64_t> silence_active_until(const json::Json& entry, uint64_t now);
// The entry of the rule in the list file, applied at `now`.
std::optional<uint64_t> silenced_until(std::string_view rule_id, uint64_t now);

// Silences the rule for `days` days from now (at most 30), or lifts its silence with 0, and
// writes the whole list anew (compact, keys in byte order, through "silence.json.tmp" and a
// rename). Every member the file held is written back (a repeated key as often as written); a
// file that is not a JSON object is first moved aside ("silence.corrupt-<Unix s>"). Writers
// inside this process take turns, so none loses another's entry.
// Errors: "regra inválida" (rule id over 64 bytes), "<rule id> não pode ser silenciada",
// "ler silêncio: <system error>" (a file there that cannot be read), "guardar a lista ilegível:
// <system error>", "criar <folder>: <system error>", "gravar silêncio: <system error>".
Status silence_set(std::string_view rule_id, uint32_t days);

}  // namespace zt::scan
