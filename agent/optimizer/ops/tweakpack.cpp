/*
 * Returns five Memory Management registry values to their defaults and can put back exactly what
 * was there before. read_memory_management() takes a snapshot, mm_default() derives the wanted
 * snapshot from it, and apply() writes the values that differ. Snapshots travel between the
 * action's methods as JSON, so each method parses its input again and reports a bad one as an
 * error, or as no match in matches(). The state from capture() must be kept for revert(), because
 * the wanted state no longer holds the replaced values.
 */
#include "agent/optimizer/ops/tweakpack.h"

#include <fmt/format.h>

#include "common/json.h"
#include "common/text.h"
#include "platform/registry.h"
#include "platform/system_info.h"

namespace zt::opt {

namespace {

constexpr std::string_view kMmKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management";
// Positions in kMmNames, which also index MmSnapshot::values. From kLargeSystemCache onwards, the
// loops below treat zero as the default.
constexpr size_t kOverride = 0, kMask = 1, kLargeSystemCache = 2;

// The target is only a gate: reads and writes use the fixed kMmKey, never the path given here.
OptStatus check_mm_target(const Target& target) {
    const auto* r = std::get_if<RegistryTarget>(&target);
    if (!r || !text::iequals_ascii(r->path, kMmTargetPath))
        return err(OptError::precondition("alvo fora de Memory Management"));
    return {};
}

// Opens the key for its values, as every read and write of the five begins.
Result<void> open_mm_key() {
    // The listed values are discarded; only whether the key could be opened and read matters.
    auto values = reg::list_values(reg::Hive::LocalMachine, kMmKey);
    if (values) return {};
    if (values.error().code == win_error::access_denied) return err("acesso negado à chave Memory Management");
    return err(fmt::format("RegOpenKeyEx: erro {}", values.error().code));
}

Result<void> write_mm_value(std::string_view name, const MmValue& v) {
    if (v.absent()) {
        auto r = reg::delete_value(reg::Hive::LocalMachine, kMmKey, name);
        // A value that is already missing counts as deleted, so a deletion can be repeated.
        if (!r && r.error().code != win_error::file_not_found)
            return err(fmt::format("RegDeleteValue({}): erro {}", name, r.error().code));
        return {};
    }
    reg::Value value;
    value.type = static_cast<reg::Type>(v.type);
    value.data = v.data;
    if (auto r = reg::set_value(reg::Hive::LocalMachine, kMmKey, name, value); !r)
        return err(fmt::format("RegSetValueEx({}): erro {}", name, r.error().code));
    return {};
}

// False when number() yields nothing, so mm_default() replaces a present value that has no number.
bool numeric_zero(const MmValue& v) {
    auto n = v.number();
    return n && *n == 0;
}

// Type 4 is REG_DWORD, whose data is four bytes.
MmValue dword_zero() { return MmValue{4, {0, 0, 0, 0}}; }

}  // namespace

Result<MmSnapshot> read_memory_management() {
    // Checked first so that a missing key is an error and is not taken for five absent values in
    // the loop.
    if (auto open = open_mm_key(); !open) return err(open.error());
    MmSnapshot out;
    for (size_t i = 0; i < kMmNames.size(); ++i) {
        auto v = reg::get_value(reg::Hive::LocalMachine, kMmKey, kMmNames[i]);
        if (!v) {
            if (v.error().code == win_error::file_not_found) continue;  // absent
            return err(fmt::format("RegQueryValueEx({}): erro {}", kMmNames[i], v.error().code));
        }
        // One oversized value fails the whole read, so no snapshot holds a truncated value that
        // revert() would later write back.
        if (v->data.size() > opt::kMmMaxBytes)
            return err(fmt::format("{}: valor maior que {} bytes", kMmNames[i], opt::kMmMaxBytes));
        out.values[i] = MmValue{static_cast<uint32_t>(v->type), std::move(v->data)};
    }
    return out;
}

MmSnapshot mm_default(const MmSnapshot& current, bool workstation) {
    MmSnapshot out = current;
    const auto three = [](const MmValue& v) { return v.number() == 3u; };
    // The pair is removed only when both are 3: with 3 and 3 both become absent, while 3 and 1
    // stay as they are.
    if (three(current.values[kOverride]) && three(current.values[kMask])) {
        out.values[kOverride] = {};
        out.values[kMask] = {};
    }
    for (size_t i = kLargeSystemCache; i < kMmNames.size(); ++i) {
        if (i == kLargeSystemCache && !workstation) continue;
        const MmValue& v = current.values[i];
        // Absent values stay absent instead of being created as zero.
        if (!v.absent() && !numeric_zero(v)) out.values[i] = dword_zero();
    }
    return out;
}

bool memory_management_equal(const MmSnapshot& current, const MmSnapshot& desired) {
    for (size_t i = 0; i < kMmNames.size(); ++i) {
        const MmValue& c = current.values[i];
        const MmValue& d = desired.values[i];
        // The leniency depends on the desired side: a desired zero accepts an absent value or a
        // zero of another type. The first two values must match exactly.
        if (i >= kLargeSystemCache && numeric_zero(d)) {
            if (!c.absent() && !numeric_zero(c)) return false;
        } else if (c != d) {
            return false;
        }
    }
    return true;
}

// An empty result means the state did not parse; an empty member means that value was absent.
std::optional<MmValues> mm_values_of_state(const Json& state) {
    auto parsed = mm_snapshot_parse(state);
    if (!parsed) return std::nullopt;
    auto as_view = [](const MmValue& v) -> std::optional<MmValue> {
        if (v.absent()) return std::nullopt;
        return v;
    };
    MmValues out;
    out.feature_settings_override = as_view(parsed->values[0]);
    out.feature_settings_override_mask = as_view(parsed->values[1]);
    out.large_system_cache = as_view(parsed->values[2]);
    out.disable_paging_executive = as_view(parsed->values[3]);
    out.clear_page_file_at_shutdown = as_view(parsed->values[4]);
    return out;
}

TweakpackRevertAction::TweakpackRevertAction() : SettingAction("A-SEC-TWEAKPACK-REVERT") {}

OptStatus TweakpackRevertAction::validate(const Target& target, const Json&) const { return check_mm_target(target); }

OptResult<Json> TweakpackRevertAction::capture(const Target& target) const {
    if (auto t = check_mm_target(target); !t) return err(t.error());
    auto values = read_memory_management();
    if (!values) return err(OptError::capture(values.error()));
    return opt::memory_management_to_json(*values);
}

OptResult<Json> TweakpackRevertAction::desired(const Target&, const Json&, const Json& current) const {
    auto values = mm_snapshot_parse(current);
    if (!values) return err(OptError::precondition(values.error()));
    auto version = sysinfo::os_version();
    // If the version cannot be read this is false, and LargeSystemCache is left alone.
    const bool workstation = version && version->product_type == sysinfo::kWorkstation;
    return opt::memory_management_to_json(mm_default(*values, workstation));
}

bool TweakpackRevertAction::matches(const Json& current, const Json& desired) const {
    auto c = mm_snapshot_parse(current);
    auto d = mm_snapshot_parse(desired);
    return c && d && memory_management_equal(*c, *d);
}

OptStatus TweakpackRevertAction::apply(const Target& target, const Json& desired) const {
    if (auto t = check_mm_target(target); !t) return err(t.error());
    auto want = mm_snapshot_parse(desired);
    if (!want) return err(OptError::precondition(want.error()));
    auto now = read_memory_management();
    if (!now) return err(OptError::apply(now.error()));
    if (auto open = open_mm_key(); !open) return err(OptError::apply(open.error()));
    for (size_t i = 0; i < kMmNames.size(); ++i) {
        // Compared exactly, unlike in matches(). A failed write ends the loop with the earlier
        // writes kept, which revert() can undo.
        if (want->values[i] == now->values[i]) continue;
        if (auto w = write_mm_value(kMmNames[i], want->values[i]); !w) return err(OptError::apply(w.error()));
    }
    return {};
}

OptStatus TweakpackRevertAction::revert(const Target& target, const Json& state) const {
    if (auto t = check_mm_target(target); !t) return err(t.error());
    auto saved = mm_snapshot_parse(state);
    if (!saved) return err(OptError::rollback(saved.error()));
    if (auto open = open_mm_key(); !open) return err(OptError::rollback(open.error()));
    // Writes all five without comparing; values absent in the saved state are deleted.
    for (size_t i = 0; i < kMmNames.size(); ++i)
        if (auto w = write_mm_value(kMmNames[i], saved->values[i]); !w) return err(OptError::rollback(w.error()));
    return {};
}

}  // namespace zt::opt
