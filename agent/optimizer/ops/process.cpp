/*
 * Opens Windows processes under identity checks and builds the CPU priority action on top of them.
 * Work on a target goes through one opener, which applies the protection guard, opens the pid and
 * then compares creation times, so a reused pid is not mistaken for the original process. The
 * priority action passes a small JSON state, {"class": n}, from params through desired to apply,
 * and from capture back through revert. No handle outlives the call that opened it, so capture,
 * apply, verify and revert each check the target again.
 */
#include "agent/optimizer/ops/process.h"

#include <fmt/format.h>

#include <cstdlib>

#include "agent/optimizer/core/action_registry.h"
#include "agent/optimizer/core/guards.h"
#include "common/json.h"

namespace zt::opt {

namespace {

// Runs while an action is being constructed, so an id without a row stops the program before any
// target is touched.
const ActionMeta& meta_of(std::string_view id) {
    const ActionMeta* m = known_action_meta(id);
    if (!m) std::abort();  // every built-in action has its row in the table
    return *m;
}

// Writes a class through a handle opened for setting information.
OptStatus write_priority(const Target& target, uint32_t cls) {
    auto h = open_target_process(target, proc::access::set_information);
    if (!h) return err(h.error());
    // The write uses the same handle whose creation time was just checked, so the pid cannot pass
    // to another process between the check and the write.
    if (auto r = proc::set_priority_class(*h, cls); !r) return err(OptError::apply(call_failed("SetPriorityClass", r.error())));
    return {};
}

// The process behind the handle has ended, though someone may still hold it open: its exit time
// is set, or its exit code is no longer STILL_ACTIVE.
bool has_ended(const proc::Handle& h, const proc::Times& t) {
    if (t.exit != 0) return true;
    auto code = proc::exit_code(h);
    // Catches a process that ended after its times were read. An exit code that cannot be read
    // counts as still running.
    return code && *code != proc::kStillActive;
}

}  // namespace

OptResult<proc::Handle> open_process_query(uint32_t pid, uint32_t access) {
    auto h = proc::open(pid, access);
    if (h) return std::move(*h);
    switch (h.error().code) {
        case win_error::access_denied:
            return err(OptError::precondition("acesso negado (processo elevado ou protegido) — não é elevado automaticamente"));
        case win_error::invalid_parameter: return err(OptError::target_gone());
        default: return err(OptError::precondition(call_failed("OpenProcess", h.error())));
    }
}

OptResult<proc::Handle> open_target_process(const Target& target, uint32_t access) {
    const auto* p = std::get_if<ProcessTarget>(&target);
    if (!p) return err(OptError::precondition("alvo não é processo"));
    // Decided from the pid and image recorded in the target, so an excluded process is refused
    // before it is opened at all.
    if (auto why = protected_process_reason(p->pid, p->image)) return err(OptError::excluded(std::string(*why)));
    // Limited query is added here because the times and exit code below are read through this
    // handle; a caller that only reads can therefore pass 0.
    auto h = open_process_query(p->pid, access | proc::access::query_limited);
    if (!h) return err(h.error());
    auto t = proc::times(*h);
    // Unreadable times count as gone too. For a target recorded with pid 5980 and creation time 1,
    // a process now holding pid 5980 with another creation time gives TargetGone.
    if (!t || t->creation != p->create_time || has_ended(*h, *t)) return err(OptError::target_gone());
    return std::move(*h);
}

bool process_target_alive(const Target& target) {
    const auto* p = std::get_if<ProcessTarget>(&target);
    if (!p) return true;
    auto h = open_process_query(p->pid, proc::access::query_limited);
    // Whatever the reason the open failed, the answer is false; the error itself is dropped.
    if (!h) return false;
    auto t = proc::times(*h);
    return t && t->creation == p->create_time && !has_ended(*h, *t);
}

OptResult<uint32_t> read_u32_key(const Json& value, std::string_view key) {
    if (value.is_object()) {
        auto it = value.find(key);
        if (it != value.end()) {
            if (it->is_number_unsigned() && it->get<uint64_t>() <= UINT32_MAX)
                return static_cast<uint32_t>(it->get<uint64_t>());
            // A JSON value built from a C++ int is stored as signed, while a parsed 64 is stored
            // as unsigned, so both forms are read. The unsigned test is repeated because
            // is_number_integer is true for unsigned values as well; 4294967296 thus fails both
            // branches.
            if (it->is_number_integer() && !it->is_number_unsigned() && it->get<int64_t>() >= 0 &&
                it->get<int64_t>() <= UINT32_MAX)
                return static_cast<uint32_t>(it->get<int64_t>());
        }
    }
    // An absent key, a wrong type and an out-of-range number all end in this one message.
    return err(OptError::precondition(fmt::format("parâmetro {} ausente", key)));
}

std::string call_failed(std::string_view call, const OsError& e) { return fmt::format("{}: erro {}", call, e.code); }

OptError as_rollback(const OptError& first) { return OptError::rollback(to_text(first)); }

ProcessAction::ProcessAction(std::string_view id) : ActionBase(meta_of(id)) {}

OptStatus ProcessAction::verify(const Target& target, const Json& desired) const {
    auto now = capture(target);
    if (!now) return err(now.error());
    // The whole object is compared, so an action that keeps this verify must give capture and
    // desired the same keys.
    if (!json::strict_equal(*now, desired)) return err(verify_mismatch(*now, desired));
    return {};
}

bool ProcessAction::target_alive(const Target& target) const { return process_target_alive(target); }

bool is_accepted_priority_class(uint32_t cls) {
    // Exact values, not bits: 96, which is 64 + 32, falls to the default along with 0 and 256.
    switch (cls) {
        case proc::priority::idle:
        case proc::priority::below_normal:
        case proc::priority::normal:
        case proc::priority::above_normal:
        case proc::priority::high: return true;
        default: return false;
    }
}

PriorityAction::PriorityAction() : ProcessAction("A-PROC-PRIORITY") {}

OptStatus PriorityAction::validate(const Target&, const Json& params) const {
    auto cls = read_u32_key(params, "class");
    if (!cls) return err(cls.error());
    if (!is_accepted_priority_class(*cls))
        return err(OptError::precondition("classe de prioridade inválida (realtime é proibido)"));
    return {};
}

OptResult<Json> PriorityAction::capture(const Target& target) const {
    auto h = open_target_process(target, 0);
    if (!h) return err(h.error());
    auto cls = proc::priority_class(*h);
    if (!cls) return err(OptError::capture(call_failed("GetPriorityClass", cls.error())));
    return Json{{"class", *cls}};
}

OptResult<Json> PriorityAction::desired(const Target&, const Json& params, const Json&) const {
    // Reads the number without judging it, so 256 passes here; refusing it is the job of validate,
    // which has to run first.
    auto cls = read_u32_key(params, "class");
    if (!cls) return err(cls.error());
    return Json{{"class", *cls}};
}

OptStatus PriorityAction::apply(const Target& target, const Json& desired) const {
    auto cls = read_u32_key(desired, "class");
    if (!cls) return err(cls.error());
    return write_priority(target, *cls);
}

OptStatus PriorityAction::revert(const Target& target, const Json& state) const {
    auto cls = read_u32_key(state, "class");
    if (!cls) return err(cls.error());
    // Snapshot contents are checked again before the process is opened, since revert does not go
    // through validate.
    if (!is_accepted_priority_class(*cls)) return err(OptError::rollback("classe inválida no snapshot"));
    // Wrapping keeps the text of the write error inside the rollback error, so the cause stays
    // readable.
    if (auto r = write_priority(target, *cls); !r) return err(as_rollback(r.error()));
    return {};
}

}  // namespace zt::opt
