/*
 * Reads, switches and tunes Windows power schemes for three actions. Each one captures the active
 * scheme, with the settings it cares about, as a JSON state, derives the desired state from that,
 * and applies or reverts by parsing such a state and writing to the scheme it names. Switches made
 * here go through activate(), which stores the time before it calls Windows; the notification
 * handler measures its own time against that stamp to decide whether a change was the program's
 * own. Stamp and registration result are process-wide atomics, so handler and actions need no
 * lock.
 */
#include "agent/optimizer/ops/power.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "agent/optimizer/plan/conflicts.h"
#include "agent/optimizer/ops/process.h"
#include "agent/optimizer/ops/user_action.h"
#include "common/json.h"
#include "common/text.h"
#include "platform/clock.h"
#include "platform/fs.h"

namespace zt::opt {

namespace {

using power::Guid;
using power::Source;

// At 0 the handler measures the whole time since 1970, so a change seen before the first stamp
// does not count as own.
std::atomic<uint64_t> g_own_change_ms{0};
std::once_flag g_watcher_once;
std::atomic<int> g_watcher_state{-1};  // -1 not started, 0 failed, 1 registered

// Parsed on the first call and then kept, like the three GUIDs below; a local static is
// initialised once even when several threads arrive together.
const Guid& g_no_subgroup() {
    static const Guid g = power::guid(power::guids::kNoSubgroup);
    return g;
}

const Guid& personality_setting() {
    static const Guid g = power::guid(power::guids::kPersonality);
    return g;
}

const Guid& processor_subgroup() {
    static const Guid g = power::guid(power::guids::kProcessorSubgroup);
    return g;
}

const Guid& cp_min_cores() {
    static const Guid g = power::guid(power::guids::kCpMinCores);
    return g;
}

// Null instead of an error, so that a scheme without a readable name can still be captured and
// gone back to.
Json name_or_null(const Guid& scheme) {
    auto n = power_friendly_name(scheme);
    return n ? Json(*n) : Json(nullptr);
}

// The GUID of a state's "guid": a text of exactly 8-4-4-4-12 hexadecimal digits.
std::optional<Guid> state_guid(const Json& state) {
    const Json* g = json_member(state, "guid");
    // The type check has to come first, because get_ref throws on a value that is not a string.
    if (!g || !g->is_string()) return std::nullopt;
    return power::parse_guid(g->get_ref<const std::string&>());
}

// The scheme a state names, as text; empty when it names none.
std::string scheme_subject(const Json& state) {
    auto g = state_guid(state);
    return g ? power::guid_to_string(*g) : std::string();
}

// The state's scheme still exists; a list that cannot be read counts as yes.
bool scheme_still_there(const Json& state) {
    auto g = state_guid(state);
    // A state without a usable GUID counts as alive too; a revert of it then fails with its own
    // message.
    if (!g) return true;
    auto all = power::list_schemes();
    return !all || std::find(all->begin(), all->end(), *g) != all->end();
}

bool is_power_scheme(const Target& t) { return std::holds_alternative<PowerSchemeTarget>(t); }

OptError not_power_scheme() { return OptError::precondition("alvo precisa ser o plano de energia"); }

OptResult<Guid> read_active(std::string_view call = "PowerGetActiveScheme") {
    auto a = power::active_scheme();
    if (!a) return err(OptError::capture(call_failed(call, a.error())));
    return *a;
}

// Asks Windows to switch the active scheme, the stamp first.
Result<void, std::string> activate(const Guid& scheme) {
    // The notification can arrive before the call below returns, and with a later stamp it would
    // be measured against an older switch. The price is that a failed call leaves a fresh stamp as
    // well.
    stamp_own_power_change();
    if (auto r = power::set_active_scheme(scheme); !r) return err(call_failed("PowerSetActiveScheme", r.error()));
    return {};
}

// ---- Power plan ----

OptResult<Guid> params_guid(const Json& params) {
    // Reads the request's params and also desired and saved plan states, since all of them carry
    // the scheme in "guid". That is why apply and revert can share it.
    const Json* g = json_member(params, "guid");
    std::optional<Guid> out;
    if (g && g->is_string()) out = power::parse_guid(g->get_ref<const std::string&>());
    if (!out) return err(OptError::precondition("GUID de plano inválido"));
    return *out;
}

Json plan_state(const Guid& scheme, bool kept) {
    Json j = Json::object();
    j["guid"] = power::guid_to_string(scheme);
    // Left out instead of written as false, so the presence of the member alone says that the
    // current scheme stays.
    if (kept) j["kept"] = true;
    j["name"] = name_or_null(scheme);
    return j;
}

// ---- Core parking ----

struct ParkingState {
    Guid scheme;
    uint32_t cp_min_cores = 0;
};

// Used for captured and desired states alike, so apply, verify and revert refuse the same
// malformed input before anything is written. The GUID is checked first: a state that lacks both
// members reports the GUID.
OptResult<ParkingState> parking_state_parse(const Json& state) {
    auto g = state_guid(state);
    if (!g) return err(OptError::precondition("snapshot sem GUID de plano"));
    const Json* v = json_member(state, "cpMinCores");
    const auto n = v ? json_unsigned(*v) : std::nullopt;
    // Text, negative numbers and 50.0 give no n; 100 passes and 101 does not. The bound also keeps
    // the cast to 32 bits below from losing anything.
    if (!n || *n > 100) return err(OptError::precondition("snapshot sem CPMINCORES válido (0–100)"));
    return ParkingState{*g, static_cast<uint32_t>(*n)};
}

Json parking_state(const Guid& scheme, uint32_t value) {
    Json j = Json::object();
    j["cpMinCores"] = value;
    j["guid"] = power::guid_to_string(scheme);
    return j;
}

// Writes the value and then activates the scheme so that it takes effect, even when another scheme
// is active by now. A failed write returns before the activation, so no stamp is set.
Result<void, std::string> parking_write(const ParkingState& s) {
    if (auto r = power::write_index(Source::Ac, s.scheme, processor_subgroup(), cp_min_cores(), s.cp_min_cores); !r)
        return err(fmt::format("PowerWriteACValueIndex(CPMINCORES={}): erro {}", s.cp_min_cores, r.error().code));
    return activate(s.scheme);
}

// ---- Power latency ----

struct LatencySetting {
    std::string_view key;   // state key
    std::string_view name;  // in messages
    std::string_view subgroup;
    std::string_view setting;
};
// The order matters: entry 0 is USB and entry 1 is ASPM here, in LatencyState::index and in the
// values that capture and desired handle by number.
constexpr LatencySetting kLatency[2] = {
    {"usb", "USB", power::guids::kUsbSubgroup, power::guids::kUsbSelectiveSuspend},
    {"aspm", "ASPM", power::guids::kPcieSubgroup, power::guids::kPcieAspm},
};

struct LatencyState {
    Guid scheme;
    // An empty entry means that latency_write leaves this setting alone.
    std::optional<uint32_t> index[2];  // usb, aspm
};

// Only a missing or malformed GUID is an error. A value that is null, of another type or above 3
// just leaves its entry empty, so one bad setting does not block the other: {"usb": 7, "aspm": 2}
// gives an empty USB entry and ASPM 2.
OptResult<LatencyState> latency_state_parse(const Json& state) {
    auto g = state_guid(state);
    if (!g) return err(OptError::precondition("snapshot sem GUID de plano"));
    LatencyState s{*g, {}};
    for (size_t i = 0; i < 2; ++i) {
        const Json* v = json_member(state, kLatency[i].key);
        const auto n = v ? json_unsigned(*v) : std::nullopt;
        if (n && *n < 4) s.index[i] = static_cast<uint32_t>(*n);
    }
    return s;
}

// USB is written before ASPM, and the first failed write returns at once, before any activation.
// With both entries empty nothing is written, yet the scheme is still activated again if it is the
// active one.
Result<void, std::string> latency_write(const LatencyState& s) {
    for (size_t i = 0; i < 2; ++i) {
        if (!s.index[i]) continue;
        const LatencySetting& l = kLatency[i];
        if (auto r = power::write_index(Source::Ac, s.scheme, power::guid(l.subgroup), power::guid(l.setting),
                                        *s.index[i]);
            !r)
            return err(fmt::format("PowerWriteACValueIndex({}={}): erro {}", l.name, *s.index[i], r.error().code));
    }
    // The values take effect when their scheme is activated again; another active scheme stays.
    auto active = power::active_scheme();
    // Unlike parking_write, this does not pull the user back to the recorded scheme. When the
    // active scheme cannot be read, nothing is activated and the writes still count as success.
    if (active && *active == s.scheme) return activate(s.scheme);
    return {};
}

}  // namespace

// ---- Own switches and the watcher ----

uint64_t own_power_change_ms() { return g_own_change_ms.load(); }

void stamp_own_power_change() { g_own_change_ms.store(unix_ms_now()); }

void set_own_power_change_ms(uint64_t ms) { g_own_change_ms.store(ms); }

uint64_t unix_ms_now() {
    const uint64_t ft = clk::filetime_now();
    // FILETIME counts in units of 100 ns, so 10'000 of them make one millisecond: 50'000 units
    // past the epoch give 5. The comparison comes first because the unsigned subtraction would
    // wrap for an earlier time.
    return ft < fs::kUnixEpochFiletime ? 0 : (ft - fs::kUnixEpochFiletime) / 10'000;
}

void on_power_notification(uint32_t type, const power::SettingRecord* record) {
    // The null test must precede the look at the data, and the length must be exactly 16 because
    // the copy below fills a Guid.
    if (type != power::kPowerSettingChange || !record || record->data.size() != 16) return;
    PowerSchemeChange change;
    std::copy(record->data.begin(), record->data.end(), change.scheme.begin());
    const uint64_t now = unix_ms_now();
    const uint64_t own_at = own_power_change_ms();
    change.at_ms = static_cast<int64_t>(now);
    // A stamp later than now counts as a distance of 0, where a plain unsigned subtraction would
    // wrap to a huge number. With a stamp of 10000, a notification at 15000 is own, one at 15001
    // is not, and one at 9000 is own.
    change.own = (now > own_at ? now - own_at : 0) <= kOwnSwitchWindowMs;
    last_power_change_set(change);
}

void power_scheme_watcher() {
    // Callers that arrive together wait here until the result is stored, so the state is 0 or 1
    // once this returns. A failed registration uses up the flag too and is not tried again.
    std::call_once(g_watcher_once, [] {
        g_watcher_state.store(power::register_active_scheme_notification(on_power_notification).ok() ? 1 : 0);
    });
}

std::optional<bool> power_scheme_watcher_registered() {
    // Loaded once, so that both tests below look at the same value.
    const int s = g_watcher_state.load();
    if (s < 0) return std::nullopt;
    return s == 1;
}

// ---- Scheme facts ----

std::optional<std::string> power_friendly_name(const Guid& scheme) {
    auto bytes = power::friendly_name(scheme);
    // An empty buffer counts as no name, the same as a failed read.
    if (!bytes || bytes->empty()) return std::nullopt;
    return text::wide_bytes_to_string(bytes->data(), bytes->size());
}

std::optional<uint8_t> power_scheme_rank(const Guid& scheme) {
    // Settled by the GUID before the personality is read, so a missing personality does not matter
    // here. Other schemes go by their AC personality, which gives a user's copy of high
    // performance rank 2 under its own GUID.
    if (scheme == power::guid(power::guids::kUltimate)) return 3;
    auto v = power::read_value(Source::Ac, scheme, g_no_subgroup(), personality_setting(), 16);
    if (!v || v->data.size() != 16) return std::nullopt;
    Guid p;
    std::copy(v->data.begin(), v->data.end(), p.begin());
    if (p == power::guid(power::guids::kHighPerformance)) return 2;
    if (p == power::guid(power::guids::kBalanced)) return 1;
    if (p == power::guid(power::guids::kPowerSaver)) return 0;
    return std::nullopt;
}

// ---- PowerPlanAction ----

PowerPlanAction::PowerPlanAction() : SettingAction("A-PWR-PLAN") {}

OptStatus PowerPlanAction::validate(const Target&, const Json& params) const {
    auto g = params_guid(params);
    if (!g) return err(g.error());
    // The friendly name serves as the proof of existence, so a scheme that has none is refused
    // like one that is absent.
    if (!power_friendly_name(*g))
        return err(OptError::precondition(
            fmt::format("plano {} não existe neste PC (o app não cria planos)", power::guid_to_string(*g))));
    return {};
}

OptResult<Json> PowerPlanAction::capture(const Target&) const {
    auto a = read_active();
    if (!a) return err(a.error());
    return plan_state(*a, false);
}

OptResult<Json> PowerPlanAction::desired(const Target&, const Json& params, const Json& current) const {
    auto want = params_guid(params);
    if (!want) return err(want.error());
    // The current scheme stays only when both ranks are known and the wanted one is not higher:
    // Ultimate (3) stays against high performance (2), and so does a copy (2) against its original
    // (2). An unranked scheme on either side lets the request win. Equal GUIDs skip the
    // comparison, so asking for the active scheme is not marked as kept.
    if (auto now = state_guid(current); now && *now != *want) {
        const auto rank_now = power_scheme_rank(*now);
        const auto rank_want = power_scheme_rank(*want);
        if (rank_now && rank_want && *rank_now >= *rank_want) return plan_state(*now, true);
    }
    return plan_state(*want, false);
}

bool PowerPlanAction::matches(const Json& current, const Json& desired) const {
    // The GUID alone decides, since a kept state has an extra member and the name is only there
    // for display.
    return same_member(current, desired, "guid");
}

OptStatus PowerPlanAction::apply(const Target&, const Json& desired) const {
    auto g = params_guid(desired);
    if (!g) return err(g.error());
    if (auto r = activate(*g); !r) return err(OptError::apply(r.error()));
    return {};
}

OptStatus PowerPlanAction::revert(const Target& target, const Json& state) const {
    // Every failure of apply, a bad GUID included, is turned into a rollback error here.
    if (auto r = apply(target, state); !r) return err(as_rollback(r.error()));
    return {};
}

bool PowerPlanAction::record_target_alive(const Target&, const Json& state) const { return scheme_still_there(state); }

// Falls back from the name to the GUID text and then to the base wording, so a state captured with
// a null name can still be described.
std::string PowerPlanAction::state_words(const Json& state) const {
    const Json* name = json_member(state, "name");
    if (name && name->is_string() && !name->get_ref<const std::string&>().empty())
        return fmt::format("o plano “{}”", name->get_ref<const std::string&>());
    const Json* guid = json_member(state, "guid");
    if (guid && guid->is_string()) return fmt::format("o plano {}", guid->get_ref<const std::string&>());
    return Action::state_words(state);
}

// ---- CoreParkingAction ----

CoreParkingAction::CoreParkingAction() : ActionBase(registered_meta("A-PWR-PARK-RESTORE")) {}

OptStatus CoreParkingAction::validate(const Target& target, const Json& params) const {
    if (!is_power_scheme(target)) return err(not_power_scheme());
    const Json* hybrid = json_member(params, "hybrid");
    const Json* confirm = json_member(params, "confirmHybrid");
    // Only a JSON true counts, for both members: the text "true" does not mark a hybrid CPU, and
    // the number 1 does not confirm. Params that are no object pass as not hybrid.
    const bool is_hybrid = hybrid && hybrid->is_boolean() && hybrid->get<bool>();
    const bool confirmed = confirm && confirm->is_boolean() && confirm->get<bool>();
    if (is_hybrid && !confirmed)
        return err(OptError::precondition("CPU híbrida: CPMINCORES alto pode ser intencional; confirme para continuar"));
    return {};
}

OptResult<Json> CoreParkingAction::capture(const Target&) const {
    auto a = read_active();
    if (!a) return err(a.error());
    // Read from the scheme found above, so GUID and value belong together even if the active
    // scheme changes in between.
    auto v = power::read_index(Source::Ac, *a, processor_subgroup(), cp_min_cores());
    if (!v) return err(OptError::capture(call_failed("PowerReadACValueIndex(CPMINCORES)", v.error())));
    return parking_state(*a, *v);
}

OptResult<Json> CoreParkingAction::desired(const Target&, const Json&, const Json& current) const {
    auto s = parking_state_parse(current);
    if (!s) return err(s.error());
    // Asks for the default of the captured scheme, not of whichever is active now. Without a
    // readable default there is no target value, so the action stops here.
    auto d = power::read_default_index(Source::Ac, s->scheme, processor_subgroup(), cp_min_cores());
    if (!d) return err(OptError::precondition(call_failed("PowerReadACDefaultIndex(CPMINCORES)", d.error())));
    return parking_state(s->scheme, *d);
}

bool CoreParkingAction::matches(const Json& current, const Json& desired) const {
    return same_member(current, desired, "guid") && same_member(current, desired, "cpMinCores");
}

OptStatus CoreParkingAction::apply(const Target&, const Json& desired) const {
    auto s = parking_state_parse(desired);
    if (!s) return err(s.error());
    if (auto r = parking_write(*s); !r) return err(OptError::apply(r.error()));
    return {};
}

OptStatus CoreParkingAction::verify(const Target&, const Json& desired) const {
    auto s = parking_state_parse(desired);
    if (!s) return err(s.error());
    // Looks at the scheme named in the desired state, so a switch made by the user after apply
    // does not disturb the check.
    auto v = power::read_index(Source::Ac, s->scheme, processor_subgroup(), cp_min_cores());
    if (!v) return err(OptError::capture(call_failed("PowerReadACValueIndex(CPMINCORES)", v.error())));
    if (*v != s->cp_min_cores)
        return err(OptError::verify(fmt::format("CPMINCORES ficou em {}%, esperado {}%", *v, s->cp_min_cores)));
    return {};
}

// Makes the same write as apply. Only a failed write is reported as a rollback error; a malformed
// state keeps its precondition error, unlike in PowerPlanAction.
OptStatus CoreParkingAction::revert(const Target&, const Json& state) const {
    auto s = parking_state_parse(state);
    if (!s) return err(s.error());
    if (auto r = parking_write(*s); !r) return err(OptError::rollback(r.error()));
    return {};
}

std::string CoreParkingAction::subject(const Json& state) const { return scheme_subject(state); }

std::string CoreParkingAction::state_words(const Json& state) const {
    auto s = parking_state_parse(state);
    if (!s) return Action::state_words(state);
    // The state holds no name, so it is looked up now; a scheme without one appears by its GUID.
    const auto name = power_friendly_name(s->scheme);
    return fmt::format("o mínimo de núcleos ativos em {}% no plano {}", s->cp_min_cores,
                       name ? fmt::format("“{}”", *name) : power::guid_to_string(s->scheme));
}

bool CoreParkingAction::record_target_alive(const Target&, const Json& state) const {
    return scheme_still_there(state);
}

// ---- PowerLatencyAction ----

PowerLatencyAction::PowerLatencyAction() : SettingAction("A-PWR-LATENCY") {}

OptStatus PowerLatencyAction::validate(const Target& target, const Json&) const {
    if (!is_power_scheme(target)) return err(not_power_scheme());
    return {};
}

OptResult<Json> PowerLatencyAction::capture(const Target&) const {
    auto a = read_active();
    if (!a) return err(a.error());
    Json j = Json::object();
    Json values[2];
    for (size_t i = 0; i < 2; ++i) {
        auto v = power::read_index(Source::Ac, *a, power::guid(kLatency[i].subgroup), power::guid(kLatency[i].setting));
        // A failed read becomes null instead of ending the capture, so a PC that lacks one of the
        // settings can still have the other changed.
        values[i] = v ? Json(*v) : Json(nullptr);
    }
    j["aspm"] = values[1];
    j["guid"] = power::guid_to_string(*a);
    j["usb"] = values[0];
    return j;
}

OptResult<Json> PowerLatencyAction::desired(const Target&, const Json&, const Json& current) const {
    auto s = latency_state_parse(current);
    if (!s) return err(s.error());
    Json j = Json::object();
    // Null stays null, so that latency_write skips what could not be read. A captured USB 1 with
    // ASPM null gives USB 0 and ASPM null.
    j["aspm"] = s->index[1] ? Json(0u) : Json(nullptr);
    j["guid"] = power::guid_to_string(s->scheme);
    j["usb"] = s->index[0] ? Json(0u) : Json(nullptr);
    return j;
}

bool PowerLatencyAction::matches(const Json& current, const Json& desired) const {
    return same_member(current, desired, "guid") && same_member(current, desired, "usb") &&
           same_member(current, desired, "aspm");
}

OptStatus PowerLatencyAction::apply(const Target&, const Json& desired) const {
    auto s = latency_state_parse(desired);
    if (!s) return err(s.error());
    if (auto r = latency_write(*s); !r) return err(OptError::apply(r.error()));
    return {};
}

OptStatus PowerLatencyAction::revert(const Target&, const Json& state) const {
    auto s = latency_state_parse(state);
    if (!s) return err(s.error());
    if (auto r = latency_write(*s); !r) return err(OptError::rollback(r.error()));
    return {};
}

std::string PowerLatencyAction::subject(const Json& state) const { return scheme_subject(state); }

bool PowerLatencyAction::record_target_alive(const Target&, const Json& state) const {
    return scheme_still_there(state);
}

}  // namespace zt::opt
