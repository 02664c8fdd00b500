/*
 * Keeps a small JSON mark beside the snapshot file that tells how far switching on or off had
 * come, and turns it into the opening of a message for the user. Writing None removes the file, so
 * its absence is a state of its own. Neither direction reports errors: a failed write is dropped,
 * and a mark that cannot be read gives a default CloseState.
 */
#include "agent/optimizer/state/close_mark.h"

#include <array>

#include "agent/base/json_file.h"
#include "common/json.h"
#include "common/winpath.h"
#include "platform/fs.h"

namespace zt::opt {

namespace {

// These words are stored on disk and compared exactly when read; after a change here, marks
// already written would no longer be recognised.
constexpr std::string_view kSwitchingOff = "desligando";
constexpr std::string_view kSwitchingOn = "ligando";
constexpr std::string_view kEndHandled = "fim";
// The file holds two short members.
constexpr uint64_t kMaxBytes = 4096;

// The works by their name in the file, in the enum's order.
constexpr std::array<std::string_view, 5> kWorks = {"desligar", "reverter-tudo", "desligar-itens", "trocar-perfil",
                                                     "sessao-anterior"};

}  // namespace

// Derived from the store's own path, so a store in another folder has its own mark.
std::string close_mark_path(const SnapshotStore& store) {
    return winpath::join(winpath::parent(store.path()).value_or(std::string()), kCloseMarkFile);
}

// The work is stored only with SwitchingOff and ignored for the other marks.
void write_close_mark(const SnapshotStore& store, CloseMark mark, CloseWork work) {
    const std::string path = close_mark_path(store);
    if (mark == CloseMark::None) {
        (void)fs::remove_file(path);
        return;
    }
    Json doc;
    if (mark == CloseMark::SwitchingOff) {
        // The enum value is the index into kWorks, so value 1 is written as "reverter-tudo". A new
        // CloseWork value needs its entry at the same position, or this reads past the array.
        doc = {{"fase", std::string(kSwitchingOff)}, {"obra", std::string(kWorks[static_cast<size_t>(work)])}};
    } else {
        doc = {{"fase", std::string(mark == CloseMark::SwitchingOn ? kSwitchingOn : kEndHandled)}};
    }
    (void)json_write_atomic(path, json::dump(doc), WriteSequence::Simple);
}

CloseState read_close_state(const SnapshotStore& store) {
    CloseState out;
    const std::string path = close_mark_path(store);
    auto meta = fs::metadata(path);
    // The size is checked before loading, so a huge file is never read on the strength of this
    // metadata; the check after the read covers a file that grew in between.
    if (!meta || meta->is_dir || meta->size > kMaxBytes) return out;
    auto bytes = fs::read_file(path);
    if (!bytes || bytes->size() > kMaxBytes) return out;
    auto doc = json::parse_strict(*bytes);
    if (!doc || !doc->is_object()) return out;
    auto fase = doc->find("fase");
    if (fase == doc->end() || !fase->is_string()) return out;
    const std::string& text = fase->get_ref<const std::string&>();
    if (text == kSwitchingOn) out.mark = CloseMark::SwitchingOn;
    else if (text == kEndHandled) out.mark = CloseMark::EndHandled;
    else if (text == kSwitchingOff) out.mark = CloseMark::SwitchingOff;
    // Only this mark has a work to look for. From here on, a missing or unknown "obra" still
    // returns SwitchingOff, with the default work.
    if (out.mark != CloseMark::SwitchingOff) return out;
    auto obra = doc->find("obra");
    if (obra == doc->end() || !obra->is_string()) return out;
    // Reverses the index used when writing: a match at position 3, "trocar-perfil", becomes the
    // CloseWork with value 3.
    for (size_t i = 0; i < kWorks.size(); ++i)
        if (obra->get_ref<const std::string&>() == kWorks[i]) out.work = static_cast<CloseWork>(i);
    return out;
}

CloseMark read_close_mark(const SnapshotStore& store) { return read_close_state(store).mark; }

// The phrases end in a colon and a space, ready for the caller to append details. The work matters
// only for SwitchingOff, which leaves the first switch for the second.
std::string_view close_mark_words(const CloseState& state) {
    switch (state.mark) {
        case CloseMark::None: return "o Zantor fechou de repente com o Turbo ligado: ";
        case CloseMark::EndHandled: return "o Zantor foi fechado com ajustes do Turbo ainda por desfazer: ";
        case CloseMark::SwitchingOn: return "o Zantor fechou antes de terminar de ligar o Turbo: ";
        case CloseMark::SwitchingOff: break;
    }
    switch (state.work) {
        case CloseWork::SwitchOff: return "o Zantor fechou antes de terminar de desligar o Turbo: ";
        case CloseWork::RevertAll: return "o Zantor fechou antes de terminar o \"Reverter tudo\": ";
        case CloseWork::ItemsOff: return "o Zantor fechou antes de terminar de desligar os itens escolhidos: ";
        case CloseWork::ProfileSwitch: return "o Zantor fechou antes de terminar de trocar de perfil: ";
        case CloseWork::CrashRevert:
            return "o Zantor fechou antes de terminar de desfazer o que uma sessão interrompida deixou: ";
    }
    // Reached only by a value outside the enum; it gets the same words as SwitchOff.
    return "o Zantor fechou antes de terminar de desligar o Turbo: ";
}

}  // namespace zt::opt
