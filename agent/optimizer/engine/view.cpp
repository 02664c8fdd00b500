/*
 * Builds a read-only picture of the optimizer engine from its state and turns it into compact JSON
 * text. The view starts from the profile fields and a copy of the stored item states, which it
 * then corrects against the plan and the snapshot store, so a pending snapshot decides whether an
 * item counts as enabled. Lists, warnings, journal excerpt and hook results are added after that.
 * The writers all append to one string; they place commas and braces themselves, so the order of
 * their calls is the order of keys on the wire.
 */
#include "agent/optimizer/engine/view.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "agent/optimizer/engine/engine.h"
#include "agent/profiles/builtin.h"
#include "common/json.h"

namespace zt::opt {

namespace {

constexpr std::string_view kTweakpackAction = "A-SEC-TWEAKPACK-REVERT";

// A registry number: REG_DWORD with four data bytes or REG_QWORD with eight.
std::optional<uint64_t> mm_number(const std::optional<MmValue>& v) {
    if (!v) return std::nullopt;
    size_t n = 0;
    // Type and length must agree: a value of type 4 that carries eight bytes is not read as a
    // number at all, rather than being cut to its first four.
    if (v->type == 4 && v->data.size() == 4) n = 4;
    else if (v->type == 11 && v->data.size() == 8) n = 8;
    else return std::nullopt;
    uint64_t out = 0;
    // The bytes are little-endian, so {0, 1, 0, 0} gives 256. Widening each byte before the shift
    // matters for the eight-byte case, where the shift reaches 56 bits.
    for (size_t i = 0; i < n; ++i) out |= static_cast<uint64_t>(v->data[i]) << (8 * i);
    return out;
}

// Only the first snapshot of this action in the store's list order is looked at. If the decoder
// cannot read it, the result is empty and later snapshots are not tried.
std::vector<std::string> undo_effects_of(const EngineState& st) {
    // The actions and the decoder are both optional. The actions are tested before the loop
    // because the snapshot store lives inside them.
    if (!st.actions || !st.hooks.mm_decode) return {};
    for (const Snapshot& s : snapshot_store_list(st.actions->store)) {
        if (s.action_id != kTweakpackAction) continue;
        auto values = st.hooks.mm_decode(s.state);
        return values ? tweakpack_undo_effects(*values) : std::vector<std::string>{};
    }
    return {};
}

// Length of the valid UTF-8 sequence starting at s[i], or 0.
size_t utf8_sequence(std::string_view s, size_t i) {
    // Bytes are read as unsigned, since a plain char may be signed and would make bytes from 0x80
    // up negative in the range tests.
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    size_t len = 0;
    uint32_t cp = 0;
    // Leads C0 and C1 are left out because they could only encode values below 0x80, which must
    // take one byte. That is why the two-byte form needs no minimum check later.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        // Reached by a stray continuation byte (80 to BF), by C0 and C1, and by F5 to FF, none of
        // which can start a character.
        return 0;
    }
    // A sequence cut off by the end of the text is refused here, before the loop reads its missing
    // bytes.
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: C3 A7 starts with 3 and becomes (3 << 6) | 0x27 =
        // 0xE7, the letter ç.
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Well-formed bytes can still carry a forbidden value: E0 80 80 is an overlong zero, ED A0 80
    // is the surrogate D800, and F4 90 80 80 is 0x110000, past the last code point.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;
    return len;
}

// The key is copied without escaping, so it must be plain text that needs none. Pass first for the
// opening member of every object, otherwise a comma lands right after the brace.
void write_key(std::string& out, std::string_view key, bool first = false) {
    if (!first) out += ',';
    out += '"';
    out += key;
    out += "\":";
}

void write_bool(std::string& out, bool v) { out += v ? "true" : "false"; }

void write_count(std::string& out, uint64_t v) {
    // The largest 64-bit number has 20 digits, so the buffer cannot run out. to_chars adds no
    // terminator, which is why the end comes from r.ptr.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// An absent text is written as null instead of dropping the key, so the set of keys does not
// depend on the data.
void write_opt_text(std::string& out, const std::optional<std::string>& v) {
    if (v) write_json_text(out, *v);
    else out += "null";
}

void write_opt_value(std::string& out, const std::optional<Json>& v) {
    if (v) out += json::dump(*v);
    else out += "null";
}

// The callback writes one element straight into the same output string; this function adds only
// the brackets and the commas between elements. An empty vector gives [].
template <class T, class F>
void write_list(std::string& out, const std::vector<T>& items, F&& each) {
    out += '[';
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        each(items[i]);
    }
    out += ']';
}

void write_texts(std::string& out, const std::vector<std::string>& items) {
    write_list(out, items, [&](const std::string& s) { write_json_text(out, s); });
}

// Writes the members without the surrounding braces, which the caller must add.
void write_item(std::string& out, const ItemState& s) {
    write_key(out, "key", true);
    write_json_text(out, s.key);
    write_key(out, "group");
    write_json_text(out, plan_group_name(s.group));
    write_key(out, "label");
    write_json_text(out, s.label);
    write_key(out, "ruleId");
    write_opt_text(out, s.rule_id);
    write_key(out, "actionId");
    write_json_text(out, s.action_id);
    write_key(out, "actionTitle");
    write_json_text(out, s.action_title);
    write_key(out, "targetLabel");
    write_json_text(out, s.target_label);
    write_key(out, "requiresAdmin");
    write_bool(out, s.requires_admin);
    write_key(out, "revertOnClose");
    write_bool(out, s.revert_on_close);
    write_key(out, "status");
    write_json_text(out, item_status_name(s.status));
    write_key(out, "before");
    write_opt_value(out, s.before);
    write_key(out, "current");
    write_opt_value(out, s.current);
    write_key(out, "desired");
    write_opt_value(out, s.desired);
    write_key(out, "wouldChange");
    // Three states reach the reader: true, false, and null when it is not known whether the item
    // would change.
    if (s.would_change) write_bool(out, *s.would_change);
    else out += "null";
    write_key(out, "note");
    write_opt_text(out, s.note);
    write_key(out, "lastResult");
    if (const auto& r = s.last_result) {
        out += '{';
        write_key(out, "ts", true);
        write_json_text(out, r->ts);
        write_key(out, "event");
        write_json_text(out, r->event);
        write_key(out, "ok");
        write_bool(out, r->ok);
        write_key(out, "profile");
        write_opt_text(out, r->profile);
        write_key(out, "message");
        write_json_text(out, r->message);
        out += '}';
    } else {
        out += "null";
    }
}

// As with items, the braces around these members come from the caller.
void write_pending(std::string& out, const PendingSnapshot& p) {
    write_key(out, "id", true);
    write_count(out, p.id);
    write_key(out, "actionId");
    write_json_text(out, p.action_id);
    write_key(out, "targetLabel");
    write_json_text(out, p.target_label);
    write_key(out, "profile");
    write_opt_text(out, p.profile);
    write_key(out, "capturedAtUnix");
    write_count(out, p.captured_at_unix);
    write_key(out, "revertOnClose");
    write_bool(out, p.revert_on_close);
    write_key(out, "elevated");
    write_bool(out, p.elevated);
}

// A journal entry in the form of its journal line, written in place: absent texts and absent or
// null values leave their key out.
void write_journal_entry(std::string& out, const JournalEntry& e) {
    // The optional keys can start with a comma without checking, because ts has already been
    // written as the first member.
    const auto opt_text = [&](std::string_view key, const std::optional<std::string>& v) {
        if (!v) return;
        write_key(out, key);
        write_json_text(out, *v);
    };
    // A value that is present but holds JSON null is treated like an absent one, so the two cannot
    // be told apart in the output.
    const auto opt_value = [&](std::string_view key, const std::optional<Json>& v) {
        if (!v || v->is_null()) return;
        write_key(out, key);
        out += json::dump(*v);
    };
    out += '{';
    write_key(out, "ts", true);
    write_json_text(out, e.ts);
    write_key(out, "event");
    write_json_text(out, e.event);
    write_key(out, "ok");
    write_bool(out, e.ok);
    write_key(out, "dryRun");
    write_bool(out, e.dry_run);
    opt_text("profile", e.profile);
    opt_text("item", e.item);
    opt_text("action", e.action);
    opt_text("target", e.target);
    write_key(out, "message");
    write_json_text(out, e.message);
    opt_value("before", e.before);
    opt_value("after", e.after);
    out += '}';
}

// The outer braces are the caller's, while the nested process and plan change objects bring their
// own.
void write_conflict(std::string& out, const DetectedConflict& c) {
    write_key(out, "severity", true);
    write_json_text(out, c.severity);
    write_key(out, "processes");
    write_list(out, c.processes, [&](const ConflictProcess& p) {
        out += '{';
        write_key(out, "image", true);
        write_json_text(out, p.image);
        write_key(out, "vendor");
        write_json_text(out, p.vendor);
        write_key(out, "path");
        write_opt_text(out, p.path);
        write_key(out, "signed");
        write_bool(out, p.is_signed);
        out += '}';
    });
    write_key(out, "planChange");
    if (c.plan_change) {
        out += '{';
        write_key(out, "guid", true);
        write_json_text(out, c.plan_change->guid);
        write_key(out, "atUnix");
        write_count(out, c.plan_change->at_unix);
        out += '}';
    } else {
        out += "null";
    }
    write_key(out, "detail");
    write_json_text(out, c.detail);
}

}  // namespace

// A mitigation line needs both numbers, because only override bits that the mask also selects
// count: override 3 with mask 1 leaves 1, which yields the Spectre line and not the Meltdown one.
// The remaining values are tested on their own, and the lines come out in the order of the tests.
std::vector<std::string> tweakpack_undo_effects(const MmValues& v) {
    std::vector<std::string> out;
    auto over = mm_number(v.feature_settings_override);
    auto mask = mm_number(v.feature_settings_override_mask);
    if (over && mask) {
        const uint64_t m = *over & *mask;
        if (m & 1) out.emplace_back("desliga a mitigação Spectre v2 (BTI)");
        if (m & 2) out.emplace_back("desliga a mitigação Meltdown (KVA shadow)");
    }
    // Comparing the optional directly makes an absent or wrongly typed value unequal to 1, so it
    // adds no line.
    if (mm_number(v.large_system_cache) == 1u) out.emplace_back("volta LargeSystemCache para 1");
    if (mm_number(v.disable_paging_executive) == 1u) out.emplace_back("volta DisablePagingExecutive para 1");
    if (mm_number(v.clear_page_file_at_shutdown) == 1u) out.emplace_back("volta ClearPageFileAtShutdown para 1");
    return out;
}

// Copies single fields only and never touches the store or the journal. The full view is built on
// top of this result, so a field added here shows up in both.
OptimizerView build_profile_view(const EngineState& st) {
    OptimizerView v;
    v.profiles_source = st.profiles_source;
    v.load_error = st.load_error;
    if (st.active_profile) v.active_profile = st.active_profile->id;
    if (st.viewed_profile) v.viewed_profile = st.viewed_profile->id;
    v.viewed_is_dry_run = st.viewed_is_dry_run;
    v.watcher = st.watcher_label;
    // Without actions there is nothing to ask, and the view reports not elevated.
    v.elevated = st.actions && st.actions->elevated;
    return v;
}

OptimizerView build_view(const EngineState& st) {
    OptimizerView v = build_profile_view(st);
    // The built-in pc-padrao is kept out of this list; the others keep their order.
    for (const auto& b : profiles::builtin_profiles())
        if (b.id != "pc-padrao") v.builtins.push_back({std::string(b.id), std::string(b.name)});
    if (st.profiles) v.profiles = profiles::profile_summaries(*st.profiles);

    // Everything below edits this copy, so the engine's own item states stay as they were.
    v.items = st.item_states;
    for (ItemState& s : v.items)
        if (const ItemResult* r = st.journal.item_result(s.key)) s.last_result = *r;
    // Without actions there is no store to compare with: items keep the status they were stored
    // with, and the pending and failure lists stay empty.
    if (st.actions) {
        // The plan indexed once (first item of each key), so the view is linear in its items.
        std::unordered_map<std::string_view, const PlanItem*> plan;
        plan.reserve(st.plan_items.size());
        // The map's keys and pointers refer into st.plan_items, which must not change while the
        // map is in use. try_emplace ignores a repeated key, so the first plan item wins.
        for (const PlanItem& p : st.plan_items) plan.try_emplace(p.key, &p);
        for (ItemState& s : v.items) {
            auto found = plan.find(s.key);
            // An item state with no plan item has no target to look up, so its status and before
            // value are left alone.
            if (found == plan.end()) continue;
            const PlanItem& item = *found->second;
            // A pending snapshot means the change is in force and can be undone, whatever status
            // the item had, even Skipped. The state held in the snapshot becomes the before value.
            if (auto snap = find_pending_snapshot(st.actions->store, item.action_id, item.target)) {
                s.before = std::move(snap->state);
                s.status = ItemStatus::Enabled;
            } else {
                s.before.reset();
                // With no snapshot, an item stored as Enabled falls back to Disabled. Skipped is
                // kept, or the skip would be lost from the view.
                if (s.status != ItemStatus::Skipped) s.status = ItemStatus::Disabled;
            }
        }
        const auto& stored = st.actions->store.items();
        v.pending.reserve(stored.size());
        // Walks the store backwards, so the last snapshot in its order is the first one shown.
        // Failures are collected in the same pass and share that order.
        for (auto it = stored.rbegin(); it != stored.rend(); ++it) {
            const Snapshot& s = it->second;
            v.pending.push_back({s.id, s.action_id, target_label(s.target), s.profile, s.captured_at_unix,
                                 s.revert_on_close, s.elevated});
            if (auto f = st.actions->undo_failures.find(s.id); f != st.actions->undo_failures.end()) {
                auto action = find_action(st.actions->actions, s.action_id);
                // If the action is not found in the list, its id stands in for the title, so the
                // failure is still reported.
                v.falhas_ao_desfazer.push_back(
                    {s.id, action ? (*action)->spec().title : s.action_id, target_label(s.target), f->second.why,
                     f->second.choice});
            }
        }
    }

    v.anti_cheat_running = st.anti_cheat;
    v.memory_pressure = st.memory_pressure;
    v.phys_avail_pct = st.phys_avail_pct;
    // A fixed value that does not come from the state; it appears in the JSON as -1.0.
    v.watcher_allocs_per_tick = -1.0f;
    v.log_dir = st.journal.folder();
    v.snapshots_path = st.snapshots_path;
    v.warnings = st.warnings;
    v.notes = st.notes;
    // Added to the view's copy of the warnings, so building the view repeatedly does not pile up
    // the same line in the engine.
    if (const auto& e = st.journal.last_write_error()) v.warnings.push_back(fmt::format("log: {}", *e));

    // The journal hands back its newest entries oldest first; the reversal puts the latest one on
    // top.
    v.log = st.journal.newest(kViewLogEntries);
    std::reverse(v.log.begin(), v.log.end());
    v.tweakpack_undo_effects = undo_effects_of(st);
    // This hook is optional too; unset, it leaves the view's conflict at its default.
    if (st.hooks.detect_conflict) v.conflict = st.hooks.detect_conflict(st);
    return v;
}

void write_json_fraction(std::string& out, float v) {
    // JSON has no notation for NaN or the infinities.
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char buf[48];
    // The float overload yields the shortest digits for 32 bits, so 0.1f prints as 0.1. Widening
    // to double first would print 0.10000000149011612.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    const std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
    out += text;
    // Keeps whole numbers recognisable as fractions: 100 becomes 100.0. Text with an exponent,
    // such as 1e+20, is left alone, since 1e+20.0 would not be valid JSON.
    if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void write_json_text(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    size_t i = 0;
    // The index is moved inside the body because a step covers one byte or a whole UTF-8 sequence.
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            if (size_t n = utf8_sequence(s, i)) {
                out.append(s.substr(i, n));
                i += n;
            } else {
                // Only the offending byte is replaced and reading resumes at the next one, so
                // valid text after it survives. A character cut short after two of its three bytes
                // therefore yields two replacement marks.
                out += "\xEF\xBF\xBD";
                ++i;
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
}

// The sequence of calls below fixes the wire order, so moving a block changes the output even
// though the data is the same. Every top-level key is written whether or not it has a value.
std::string optimizer_view_json(OptimizerView view) {
    std::string out;
    out.reserve(128);
    out += '{';
    write_key(out, "builtins", true);
    write_list(out, view.builtins, [&](const BuiltinEntry& b) {
        out += '{';
        write_key(out, "id", true);
        write_json_text(out, b.id);
        write_key(out, "name");
        write_json_text(out, b.name);
        out += '}';
    });
    write_key(out, "profilesSource");
    write_json_text(out, view.profiles_source);
    write_key(out, "profiles");
    write_list(out, view.profiles, [&](const profiles::ProfileSummary& p) {
        out += '{';
        write_key(out, "id", true);
        write_json_text(out, p.id);
        write_key(out, "name");
        write_json_text(out, p.name);
        write_key(out, "description");
        write_json_text(out, p.description);
        write_key(out, "chain");
        write_texts(out, p.chain);
        write_key(out, "rules");
        write_count(out, p.rules);
        out += '}';
    });
    write_key(out, "loadError");
    write_opt_text(out, view.load_error);
    write_key(out, "activeProfile");
    write_opt_text(out, view.active_profile);
    write_key(out, "viewedProfile");
    write_opt_text(out, view.viewed_profile);
    write_key(out, "viewedIsDryRun");
    write_bool(out, view.viewed_is_dry_run);
    write_key(out, "items");
    // The braces are added here because write_item leaves them out; the pending list and the
    // conflict work the same way.
    write_list(out, view.items, [&](const ItemState& s) {
        out += '{';
        write_item(out, s);
        out += '}';
    });
    write_key(out, "pending");
    write_list(out, view.pending, [&](const PendingSnapshot& p) {
        out += '{';
        write_pending(out, p);
        out += '}';
    });
    write_key(out, "falhasAoDesfazer");
    write_list(out, view.falhas_ao_desfazer, [&](const FalhaAoDesfazer& f) {
        out += '{';
        write_key(out, "id", true);
        write_count(out, f.id);
        write_key(out, "acao");
        write_json_text(out, f.acao);
        write_key(out, "alvo");
        write_json_text(out, f.alvo);
        write_key(out, "motivo");
        write_json_text(out, f.motivo);
        write_key(out, "escolha");
        out += f.escolha ? "true" : "false";
        out += '}';
    });
    write_key(out, "watcher");
    write_json_text(out, view.watcher);
    write_key(out, "antiCheatRunning");
    write_texts(out, view.anti_cheat_running);
    write_key(out, "memoryPressure");
    write_bool(out, view.memory_pressure);
    write_key(out, "physAvailPct");
    write_json_fraction(out, view.phys_avail_pct);
    write_key(out, "watcherAllocsPerTick");
    write_json_fraction(out, view.watcher_allocs_per_tick);
    write_key(out, "elevated");
    write_bool(out, view.elevated);
    write_key(out, "logDir");
    write_json_text(out, view.log_dir);
    write_key(out, "snapshotsPath");
    write_json_text(out, view.snapshots_path);
    write_key(out, "warnings");
    write_texts(out, view.warnings);
    write_key(out, "notes");
    write_texts(out, view.notes);
    write_key(out, "log");
    // No braces here, unlike the items above, since write_journal_entry writes a complete object.
    write_list(out, view.log, [&](const JournalEntry& e) { write_journal_entry(out, e); });
    write_key(out, "tweakpackUndoEffects");
    write_texts(out, view.tweakpack_undo_effects);
    write_key(out, "conflict");
    if (view.conflict) {
        out += '{';
        write_conflict(out, *view.conflict);
        out += '}';
    } else {
        out += "null";
    }
    out += '}';
    return out;
}

}  // namespace zt::opt
