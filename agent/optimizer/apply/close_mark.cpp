/*
 * Keeps the mark as one word in a small JSON file. Writing turns the enum into that word and
 * reading turns it back, giving None at the first check that fails; both take the path from the
 * store.
 */
#include "agent/optimizer/apply/close_mark.h"

#include "agent/common/json_file.h"
#include "common/json.h"
#include "common/winpath.h"
#include "platform/fs.h"

namespace zt::opt {

namespace {

// These words are the file's format: a changed word makes marks already on disk read as None.
constexpr std::string_view kSwitchingOff = "desligando";
constexpr std::string_view kEndHandled = "fim";
// The file holds one short member.
constexpr uint64_t kMaxBytes = 4096;

}  // namespace

std::string close_mark_path(const SnapshotStore& store) {
    return winpath::join(winpath::parent(store.path()).value_or(std::string()), kCloseMarkFile);
}

void write_close_mark(const SnapshotStore& store, CloseMark mark) {
    const std::string path = close_mark_path(store);
    if (mark == CloseMark::None) {
        (void)fs::remove_file(path);
        return;
    }
    const std::string_view fase = mark == CloseMark::SwitchingOff ? kSwitchingOff : kEndHandled;
    (void)json_write_atomic(path, json::dump(Json{{"fase", std::string(fase)}}), WriteSequence::Simple);
}

CloseMark read_close_mark(const SnapshotStore& store) {
    const std::string path = close_mark_path(store);
    auto meta = fs::metadata(path);
    if (!meta || meta->is_dir || meta->size > kMaxBytes) return CloseMark::None;
    auto bytes = fs::read_file(path);
    // Checked again because the file can grow between the metadata call and the read.
    if (!bytes || bytes->size() > kMaxBytes) return CloseMark::None;
    auto doc = json::parse_strict(*bytes);
    if (!doc || !doc->is_object()) return CloseMark::None;
    auto fase = doc->find("fase");
    if (fase == doc->end() || !fase->is_string()) return CloseMark::None;
    const std::string& text = fase->get_ref<const std::string&>();
    if (text == kSwitchingOff) return CloseMark::SwitchingOff;
    if (text == kEndHandled) return CloseMark::EndHandled;
    // A word outside the two known ones counts as no mark, not as an error.
    return CloseMark::None;
}

}  // namespace zt::opt
