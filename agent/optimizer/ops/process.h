// The process actions' shared pieces: opening a process target, telling whether it still
// lives, reading number keys of params and states; and the CPU priority action.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/optimizer/core/action.h"
#include "platform/processes.h"

namespace zt::opt {

// OpenProcess(access, not inherited, pid). Code 5: Precondition "acesso negado (processo elevado
// ou protegido) — não é elevado automaticamente"; code 87 (no such process): TargetGone;
// any other code: Precondition "OpenProcess: erro <code>".
OptResult<proc::Handle> open_process_query(uint32_t pid, uint32_t access);

// Opens the process of a process target with access | limited query, after the protection
// guard and before checking that the creation time still matches (a reused pid is TargetGone).
// Errors: Precondition "alvo não é processo", Excluded with the guard's reason, the errors of
// open_process_query, TargetGone. The caller's handle closes itself on every path.
OptResult<proc::Handle> open_target_process(const Target& target, uint32_t access);

// False when the process has ended or its pid belongs to another process now; a target of
// another kind is alive. Skips the protection guard and never fails.
bool process_target_alive(const Target& target);

// A key of an object holding an integer 0..4294967295 (not a float, text or negative number);
// otherwise Precondition "parâmetro <key> ausente".
OptResult<uint32_t> read_u32_key(const Json& value, std::string_view key);

// "<call>: erro <code>".
std::string call_failed(std::string_view call, const OsError& e);

// A write error met while reverting: Rollback carrying the first error's full text.
OptError as_rollback(const OptError& first);

// Base of the five process actions: record from the registration table, target_alive through
// process_target_alive, and verify as capture-again and compare.
class ProcessAction : public ActionBase {
public:
    explicit ProcessAction(std::string_view id);

    // Captures again (its error unchanged); a different state is "estado lido X ≠ desejado Y".
    OptStatus verify(const Target& target, const Json& desired) const override;
    bool target_alive(const Target& target) const override;
};

// "A-PROC-PRIORITY": the priority class. State {"class": n}; params {"class": n} with n one of
// idle, below normal, normal, above normal, high (realtime is never accepted).
class PriorityAction : public ProcessAction {
public:
    PriorityAction();

    OptStatus validate(const Target& target, const Json& params) const override;
    OptResult<Json> capture(const Target& target) const override;
    OptResult<Json> desired(const Target& target, const Json& params, const Json& current) const override;
    OptStatus apply(const Target& target, const Json& desired) const override;
    OptStatus revert(const Target& target, const Json& state) const override;
};

// One of the five priority classes the action accepts.
bool is_accepted_priority_class(uint32_t cls);

}  // namespace zt::opt
