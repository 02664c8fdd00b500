// The elevated batch: the request the engine hands to an elevated copy of the program, its
// response, their file forms, and the runner through which the engine sends a batch.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/optimizer/store/snapshot.h"
#include "common/json_box.h"
#include "common/result.h"

namespace zt::opt {

inline constexpr uint32_t kElevatedProtocol = 2;
// The worker refuses a batch with more operations than this.
inline constexpr size_t kElevatedMaxOps = 64;
// The largest response the engine reads (64 results with their records take a small part of it).
inline constexpr uint64_t kMaxResponseBytes = 1u << 20;

// Only simulates (current, desired, wouldChange); changes nothing.
struct ElevatedPlanOp {
    std::string action_id;
    Target target;
    json::JsonBox params;
    bool operator==(const ElevatedPlanOp&) const;
};
// Applies one item; the worker records the snapshot with profile and item key.
struct ElevatedApplyOp {
    std::string action_id;
    Target target;
    json::JsonBox params;
    std::optional<std::string> profile;
    std::optional<std::string> item_key;
    // The target's state as the engine read it before sending ("before"; not read by the worker):
    // what a start-up names, and can put back as administrator, when the worker's answer is lost.
    std::optional<json::JsonBox> before = std::nullopt;
    bool operator==(const ElevatedApplyOp&) const;
};
// Writes a snapshot's captured state back.
struct ElevatedRevertOp {
    Snapshot snapshot;
    bool operator==(const ElevatedRevertOp&) const = default;
};
using ElevatedOp = std::variant<ElevatedPlanOp, ElevatedApplyOp, ElevatedRevertOp>;

struct ElevatedBatch {
    uint32_t protocol = kElevatedProtocol;
    uint32_t parent_pid = 0;
    bool dry_run = false;
    std::vector<ElevatedOp> ops;
};

// A batch of protocol 2 from this process, not a dry run, with no operations yet.
ElevatedBatch elevated_batch_new();

struct ElevatedOpResult {
    uint64_t index = 0;  // position of the operation in the request
    bool ok = false;
    std::string message;
    std::optional<Snapshot> snapshot;  // the undo record of an applied change
    std::optional<json::JsonBox> current;       // plan operations only
    std::optional<json::JsonBox> desired;
    std::optional<bool> would_change;
};

struct ElevatedBatchResult {
    uint32_t protocol = kElevatedProtocol;
    std::vector<ElevatedOpResult> results;  // in run order; matched to operations by index
    // Not in the file: the stem of a batch whose files the client kept because its results carry
    // undo records; finish_elevated_batch lets them go once the records are stored.
    std::string kept_stem;
};

struct ElevatedError {
    enum class Kind : uint8_t { Declined, Failed };
    Kind kind = Kind::Failed;
    std::string text;  // Failed: shown unchanged

    static ElevatedError declined() { return {Kind::Declined, {}}; }
    static ElevatedError failed(std::string t) { return {Kind::Failed, std::move(t)}; }
    bool operator==(const ElevatedError&) const = default;
};

// "elevação recusada no UAC", or the failure's own text.
std::string elevated_error_fmt(const ElevatedError& e);

// Runs one batch to the end (blocking) and answers with the worker's response.
using ElevatedRunner = std::function<Result<ElevatedBatchResult, ElevatedError>(const ElevatedBatch&)>;

// Request file text: compact, members in the order protocol, parentPid, dryRun, ops; each op
// with "op" first and apply ops always carrying profile and itemKey (null when absent).
std::string serialize_elevated_batch(const ElevatedBatch& b);
// Response file text as the worker writes it: compact, every key present (null when absent),
// the keys of every object in ascending byte order.
std::string serialize_elevated_batch_result(const ElevatedBatchResult& r);
// Reads a request file (the worker's reader). Every member of request, operation, target and
// snapshot may come in any order and unknown ones are skipped; a repeated member, a missing
// required one, a wrong JSON type, a negative or too large number, an unknown "op" or "kind" fail.
Result<ElevatedBatch> parse_elevated_batch(std::string_view text);
// Writes the whole response (protocol 2, the results so far) to a new temporary file beside it,
// "resp-<stem>.tmp" (never through an existing file or link there), flushes it and moves it over
// the response, the move itself written through. On failure the earlier response stays as it
// was; the error is the system's text.
Status write_elevated_response(std::string_view path, const std::vector<ElevatedOpResult>& results);

// Whether a result answers an operation of the batch: its index names one, and a record it
// carries is for the apply operation at that index (same action, target, profile and item key).
bool result_answers(const ElevatedBatch& batch, const ElevatedOpResult& r);
// The results that answer the batch, the first for each index, in their order; the others (a
// response replaced by someone else's) are dropped.
std::vector<ElevatedOpResult> answering_results(const ElevatedBatch& batch, std::vector<ElevatedOpResult> results);

// Reads a response file. Required: protocol, results, and in each result index, ok and message;
// snapshot, current, desired and wouldChange may be missing or null. Other keys are skipped;
// a repeated key, a wrong type or text after the document is an error.
Result<ElevatedBatchResult> deserialize_elevated_batch_result(std::string_view text);
// The whole results at the start of a response cut short (as the worker writes it: "results" an
// array of objects), each read as deserialize_elevated_batch_result reads one; it stops at the
// first one that is not whole or does not read. Linear in the text.
std::vector<ElevatedOpResult> salvage_elevated_results(std::string_view text);

}  // namespace zt::opt
