// What an interrupted elevated batch left in the exchange folder, taken up at start: each
// request and response pair judged against the record of sent batches, then adopted, left for a
// later start, or kept aside and said.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/optimizer/core/action_context.h"
#include "agent/optimizer/elevated/elevated.h"

namespace zt::opt {

// The folder beside the record of sent batches where leftover requests and responses that record
// does not vouch for are kept: "pedidos-guardados".
inline constexpr std::string_view kKeptRequestsFolder = "pedidos-guardados";

// Stores the snapshots of changes that an interrupted elevated batch made ("resp-*.json" in
// elev_dir). A batch recorded in sent_path whose request file still has the recorded digest and
// whose whole answer answers it is matched for certain: the records of results answering its
// apply operations (a failed result may carry one too) are stored and both files deleted. Any
// other leftover is never deleted: both files are moved to the kept folder and one warning says,
// in words, what it may have changed, storing the worker's own records (whole results of an answer
// cut short included) and, for an operation whose result was lost, one made from the request's
// "before" (unsigned: undone by the program opened as administrator). A request without response
// that the record does not vouch for is kept aside too. A damaged record of sent batches is set
// aside and a new one begun; one that cannot be read is left with a warning saying what to do.
// A batch whose request or response is there but cannot be read keeps both files and its record
// for a later start, with a warning. A batch matched for certain whose copy undid a record (a fix's
// "Desfazer" finished after the program closed) takes that record out. Adds its warnings; the ids of
// the Turbo's records it stored from answers go to `adopted`.
void recover_elevated_leftovers(ActionContext& ctx, const std::string& elev_dir, const std::string& sent_path,
                                std::vector<std::string>& warnings, std::vector<uint64_t>* adopted = nullptr);

// One file of a leftover batch as it is on disk: its bytes, or why one that is there could not be
// read, and whether that goes by itself (held by another program: a later start reads it).
struct LeftoverFile {
    std::optional<std::string> bytes;
    std::optional<std::string> unread;
    bool for_now = false;
    bool there() const { return bytes || unread; }
};

// A leftover batch as read: its two files, and what of them parses.
struct LeftoverBatch {
    LeftoverFile request_file, response_file;
    std::optional<ElevatedBatch> request;
    std::optional<ElevatedBatchResult> answer;  // a whole answer only
};
LeftoverBatch leftover_batch(LeftoverFile request_file, LeftoverFile response_file);

// What the record of sent batches holds for a batch's stem: the request's digest, nothing, or
// nothing that counts (a record that cannot be read, or a damaged one).
struct SentRecordEntry {
    enum class Kind { Listed, NotListed, Unreadable, Damaged } kind = Kind::NotListed;
    std::string sha256;  // Listed
};

// A file is held by another program: both files and the batch's record stay for a later start.
struct LeftoverHeld {
    bool response = false;  // which file: the response, or the request
    std::string why;        // why it could not be read now
};
// Matched for certain: the records its answer brings, and those its undo operations undid.
struct LeftoverMatched {
    std::vector<Snapshot> records;
    std::vector<Snapshot> undone;
};
// Not matched for certain: why, in words; both files are kept aside.
struct LeftoverInDoubt {
    std::string doubt;
};
using LeftoverVerdict = std::variant<LeftoverHeld, LeftoverMatched, LeftoverInDoubt>;

// Judges one leftover batch whose response is there. A worker that still runs holds its request,
// which only removing or moving the request finds: the pair is then left for a later start,
// whatever the verdict.
LeftoverVerdict judge_leftover(const LeftoverBatch& batch, const SentRecordEntry& entry);

}  // namespace zt::opt
