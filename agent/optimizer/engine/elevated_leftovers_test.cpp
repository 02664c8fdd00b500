/*
 * Checks how a leftover request and response pair is judged, and that a pair whose request is
 * still held is left alone. One sample batch supplies the serialized request and answer to both
 * tests. The first test passes variations of those bytes straight to leftover_batch and
 * judge_leftover, with no files on disk, and compares each verdict as one line of words. The
 * second writes the same bytes into a temporary machine's folders, runs recover_elevated_leftovers
 * over them, and compares files, record and store with what they were before.
 */
#include "agent/optimizer/engine/elevated_leftovers.h"

#include <gtest/gtest.h>

#include "agent/optimizer/elevated/elevated.h"
#include "agent/optimizer/elevated/elevated_client.h"
#include "common/json.h"
#include "common/sha256.h"
#include "common/winpath.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "tests/support/temp_machine.h"

namespace zt::opt {
namespace {

// A batch of one administrator apply (service "a") and one undo, with what its worker answered.
struct LeftoverSample {
    Snapshot applied, undone, undo_failed;
    std::string request, answer;

    LeftoverSample() {
        applied.action_id = "T-ADMIN";
        applied.target = ServiceTarget{"a"};
        applied.state = 1;
        applied.applied = 2;
        applied.profile = "competitivo";
        applied.elevated = true;
        // Copied only once the shared fields are set, so the undo snapshots differ from applied in
        // id and target alone. A field set on applied below this line would not reach them.
        undone = applied;
        undone.id = 7;
        undone.target = ServiceTarget{"b"};
        undo_failed = applied;
        undo_failed.id = 8;
        undo_failed.target = ServiceTarget{"c"};
        ElevatedBatch batch = elevated_batch_new();
        // The position of each operation is the index its results refer to in answer_with: 0
        // applies "a", 1 undoes "b", 2 undoes "c". Reordering this list means renumbering the
        // results too.
        batch.ops = {ElevatedApplyOp{"T-ADMIN", ServiceTarget{"a"}, Json::object(), "competitivo", std::nullopt},
                     ElevatedRevertOp{undone}, ElevatedRevertOp{undo_failed}};
        request = serialize_elevated_batch(batch);
        answer = answer_with(applied);
    }
    // The whole answer, its first result carrying this record: applied; a second result for the
    // same operation (dropped); one undo done and one that failed.
    std::string answer_with(const Snapshot& first) const {
        ElevatedBatchResult r;
        // Operation 2 is answered with false, so "c" must not show up among the undone; only "b",
        // answered with true, does. The matched verdict expected below is therefore "record
        // serviço a; undone serviço b;".
        r.results = {ElevatedOpResult{0, true, "aplicado", first, {}, {}, {}},
                     ElevatedOpResult{0, true, "aplicado de novo", std::nullopt, {}, {}, {}},
                     ElevatedOpResult{1, true, "revertido", std::nullopt, {}, {}, {}},
                     ElevatedOpResult{2, false, "falhou", std::nullopt, {}, {}, {}}};
        return serialize_elevated_batch_result(r);
    }
};

// Flattens a verdict into one string, so that a single comparison covers both its kind and its
// content. Records come before undone ones, each in the order the verdict holds them.
std::string verdict_words(const LeftoverVerdict& v) {
    if (const auto* held = std::get_if<LeftoverHeld>(&v))
        return (held->response ? "held response: " : "held request: ") + held->why;
    if (const auto* doubt = std::get_if<LeftoverInDoubt>(&v)) return "in doubt: " + doubt->doubt;
    // Only the matched alternative is left here; if the variant gained a fourth, std::get would
    // throw for it.
    const auto& matched = std::get<LeftoverMatched>(v);
    std::string out = "matched:";
    for (const Snapshot& s : matched.records) out += " record " + target_label(s.target) + ";";
    for (const Snapshot& s : matched.undone) out += " undone " + target_label(s.target) + ";";
    return out;
}

// Every shape of a leftover pair whose response is there, judged from what was read alone; the
// first reason found is the one said. (A live copy holding the request is found only by removing or
// moving it: see the test below.)
TEST(ElevatedLeftovers, JudgedFromWhatWasRead) {
    const LeftoverSample x;
    // The digest is taken over the exact serialized bytes, so the single space added in the
    // "request changed after sending" case is enough to break the match.
    const std::string sha = sha256::hex_of(x.request);
    using Kind = SentRecordEntry::Kind;
    const SentRecordEntry listed{Kind::Listed, sha};
    const LeftoverFile request{x.request}, answer{x.answer};
    // The last member separates the two kinds of unread file: true gives a held verdict and a
    // later try, while false, as in the linked files below, gives a doubt.
    const LeftoverFile held_request{std::nullopt, "req-1-1.json está aberto em outro programa", true};
    const LeftoverFile held_answer{std::nullopt, "resp-1-1.json está aberto em outro programa", true};
    const LeftoverFile linked_request{std::nullopt, "req-1-1.json é um atalho", false};
    const LeftoverFile linked_answer{std::nullopt, "resp-1-1.json é um atalho", false};
    Snapshot elsewhere = x.applied;
    elsewhere.target = ServiceTarget{"z"};
    // Several rows carry more than one problem, to pin which is said first: a held file wins over
    // a damaged record or an unreadable partner, then an unreadable request, an unreadable
    // response, and the state of the record. The unparsable request is listed with its own digest,
    // since otherwise it would stop at the digest check and never reach parsing.
    const struct {
        const char* name;
        LeftoverFile request, response;
        SentRecordEntry entry;
        std::string verdict;
    } cases[] = {
        {"matched for certain", request, answer, listed, "matched: record serviço a; undone serviço b;"},
        {"request held", held_request, answer, {Kind::Damaged, ""},
         "held request: req-1-1.json está aberto em outro programa"},
        {"response held", linked_request, held_answer, listed,
         "held response: resp-1-1.json está aberto em outro programa"},
        {"request unreadable", linked_request, linked_answer, {Kind::Damaged, ""},
         "in doubt: o pedido não pôde ser lido: req-1-1.json é um atalho"},
        {"response unreadable", request, linked_answer, {Kind::Unreadable, ""},
         "in doubt: a resposta não pôde ser lida: resp-1-1.json é um atalho"},
        {"record damaged", request, answer, {Kind::Damaged, ""},
         "in doubt: o registro dos pedidos enviados está danificado"},
        {"record unreadable", request, answer, {Kind::Unreadable, ""},
         "in doubt: o registro dos pedidos enviados não pôde ser lido"},
        {"record missing", request, answer, {Kind::NotListed, ""},
         "in doubt: o registro dos pedidos enviados não o lista"},
        {"request gone", {}, answer, listed, "in doubt: o pedido não está mais lá"},
        {"request changed after sending", {x.request + " "}, answer, listed,
         "in doubt: o pedido mudou depois de enviado"},
        {"request unparsable", {"{\"protocol\":"}, answer, {Kind::Listed, sha256::hex_of("{\"protocol\":")},
         "in doubt: o pedido não pôde ser lido"},
        {"response incomplete", request, {x.answer.substr(0, x.answer.size() - 3)}, listed,
         "in doubt: a resposta está incompleta ou danificada"},
        {"response with a record not asked for", request, {x.answer_with(elsewhere)}, listed,
         "in doubt: a resposta traz registros que o pedido não pediu"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LeftoverBatch batch = leftover_batch(c.request, c.response);
        EXPECT_EQ(verdict_words(judge_leftover(batch, c.entry)), c.verdict);
    }
    // The records come whole, as the worker wrote them.
    const auto matched = std::get<LeftoverMatched>(judge_leftover(leftover_batch(request, answer), listed));
    // The words compared above show target labels only; here the snapshots themselves must equal
    // the originals after being serialized and parsed back.
    EXPECT_EQ(matched.records, std::vector<Snapshot>{x.applied});
    EXPECT_EQ(matched.undone, std::vector<Snapshot>{x.undone});
}

// A worker that still runs holds its request: matched for certain or not, both files and the
// batch's record stay for a later start, and nothing is said or stored yet.
TEST(ElevatedLeftovers, ARequestALiveCopyHoldsIsLeftForALaterStart) {
    zt::testing::TempMachine machine;
    clk::FakeClock clock;
    clk::ScopedClock scoped{clock};
    const std::string state = "C:\\Users\\Gamer\\AppData\\Local\\Zantor\\state";
    const std::string elev = "C:\\Users\\Gamer\\AppData\\Local\\Zantor\\elev";
    const std::string sent = state + "\\elev-enviados.json";
    const LeftoverSample x;
    // Each round starts from a removed folder, so nothing from the recorded round can reach the
    // unrecorded one.
    for (const bool recorded : {true, false}) {
        SCOPED_TRACE(recorded ? "matched for certain" : "not recorded as sent");
        (void)fs::remove_tree("C:\\Users\\Gamer\\AppData\\Local\\Zantor");
        ASSERT_TRUE(fs::create_dirs(elev));
        ASSERT_TRUE(fs::create_dirs(state));
        ASSERT_TRUE(fs::write_file(elev + "\\req-1-1.json", x.request));
        ASSERT_TRUE(fs::write_file(elev + "\\resp-1-1.json", x.answer));
        // Written even when nothing is recorded, so the second round meets a readable record that
        // does not list the batch, not an absent file.
        ASSERT_TRUE(write_sent_batches(sent, {}));
        if (recorded) {
            // "1-1" is the stem shared by req-1-1.json and resp-1-1.json, and the digest is that
            // of the bytes just written, so without the hold this pair would match for certain.
            ASSERT_TRUE(record_sent_batch(sent, {"1-1", sha256::hex_of(x.request)}));
        }
        const auto record = fs::read_file(sent);
        ASSERT_TRUE(record);
        std::string bytes;
        // Stands in for the running worker. The handle must live to the end of the round: released
        // before the recovery runs, the request could be removed or moved and the test would prove
        // nothing.
        auto worker = fs::HeldFile::read_unlinked(elev + "\\req-1-1.json", 1u << 20, bytes);
        ASSERT_TRUE(worker);

        ActionContext ctx{SnapshotStore(state + "\\snapshots.json"), {}, {}, true, false};
        std::vector<std::string> warnings;
        std::vector<uint64_t> adopted;
        recover_elevated_leftovers(ctx, elev, sent, warnings, &adopted);
        EXPECT_EQ(warnings, std::vector<std::string>{});
        EXPECT_TRUE(ctx.store.items().empty());
        EXPECT_TRUE(adopted.empty());
        // A missing or unreadable file becomes an empty string, which differs from the sample's
        // text and so fails the check.
        EXPECT_EQ(fs::read_file(elev + "\\req-1-1.json").value_or(""), x.request);
        EXPECT_EQ(fs::read_file(elev + "\\resp-1-1.json").value_or(""), x.answer);
        EXPECT_EQ(fs::read_file(sent).value_or(""), *record);
        EXPECT_FALSE(fs::exists(state + "\\" + std::string(kKeptRequestsFolder) + "\\req-1-1.json"));
    }
}

}  // namespace
}  // namespace zt::opt
