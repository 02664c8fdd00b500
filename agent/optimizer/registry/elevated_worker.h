// The elevated batch worker: the "--elevated-batch REQ RESP" mode of the program. It runs as
// administrator on a request file that lies in a folder the user can write, so it trusts nothing
// in it: only the two administrator actions run, each operation is checked before it touches the
// system, and every change it makes travels back inside the response, rewritten after every
// operation. It writes neither the snapshot store nor the journal.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/optimizer/core/action_registry.h"
#include "agent/optimizer/elevated/elevated.h"
#include "agent/optimizer/core/guards.h"
#include "common/sha256.h"

namespace zt::opt {

// Exit codes of the mode.
namespace worker_exit {
inline constexpr int written = 0;
inline constexpr int bad_arguments = 2;
inline constexpr int bad_paths = 3;
inline constexpr int not_admin = 4;
inline constexpr int bad_request = 5;
inline constexpr int not_written = 6;
}  // namespace worker_exit

// The largest request file the worker reads (64 operations take a small part of it).
inline constexpr uint64_t kMaxRequestBytes = 256u << 10;

inline constexpr std::string_view kProtocolRefused = "protocolo incompatível ou lote grande demais";
inline constexpr std::string_view kDryRunApply = "dry-run não executa Apply";
// The result a change's record travels in before the change is made; the final result replaces it.
inline constexpr std::string_view kUnconfirmed =
    "alteração não confirmada: o ajudante de administrador parou antes de terminá-la";
inline constexpr std::string_view kRecordNotKept = "o registro para desfazer não foi gravado; nada foi alterado";
inline constexpr std::string_view kForeignRecord =
    "registro para desfazer sem a assinatura do ajudante de administrador deste PC; nada foi escrito";
// The name of the worker's key among the machine's administrator-only secrets.
inline constexpr std::string_view kRecordKeyName = "ChaveRegistrosAdmin";

// The run's own undo records, in memory only; ids count from 1 in every run.
class WorkerStore {
public:
    // The stored snapshot of the same action and an equal target.
    std::optional<Snapshot> find_active(std::string_view action_id, const Target& target) const;
    // Gives s the next id; "snapshot ativo já existe para (ação, alvo)" when one is stored.
    Result<uint64_t> insert(Snapshot s);
    std::optional<Snapshot> get(uint64_t id) const;
    // "snapshot <id> inexistente" when there is none.
    Status remove(uint64_t id);

private:
    uint64_t last_id_ = 0;
    std::map<uint64_t, Snapshot> items_;
};

struct WorkerContext {
    ActionList actions;
    CooldownMap cooldowns;
    WorkerStore store;
    bool actions_enabled = true;
    bool elevated = true;
    sha256::Key key{};  // tags the records this worker hands out
};

// The tag of a record under key: HMAC-SHA-256 of its compact JSON with every object's keys
// sorted, without its id (the engine numbers records anew) and without its tag; 64 hex digits.
std::string snapshot_tag(const Snapshot& s, const sha256::Key& key);
bool snapshot_tag_valid(const Snapshot& s, const sha256::Key& key);

// The registry's actions through the registry check and the machine's key for records (kept
// where only administrators can read and write it); the error's display text when either fails.
Result<WorkerContext> worker_context_new();

// Called with the result that carries a new record, before the change is made; false when the
// record could not be kept, and nothing is then changed.
using BeforeChange = std::function<bool(const ElevatedOpResult& pending)>;

// Runs one operation; every refusal becomes the result. A failed automatic undo keeps its
// snapshot in the result, so that the engine can put the change back later. Every record it
// hands out carries its tag; a revert writes back only a record whose tag verifies.
ElevatedOpResult run_elevated_op(WorkerContext& ctx, uint64_t index, const ElevatedOp& op, bool dry_run,
                                 const BeforeChange& before_change = {});

// The mode itself, with the arguments after the switch: checks the paths (both directly in the
// elev folder of the data folder, named "req-*.json" and "resp-*.json"), the rights, reads the
// request once, runs it and answers with the exit code. The record of a change is in the response
// on the disk (as a result that is not yet confirmed) before the change is made.
int elevated_batch_main(const std::vector<std::string>& args);

}  // namespace zt::opt
