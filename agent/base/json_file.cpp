/*
 * Replaces a JSON file whole: the document goes to a temporary sibling, and only the last step,
 * the move, touches the target. A failure before that leaves the old content as it was. The path
 * check stands apart from the write, which does not call it, so a caller with a user-chosen path
 * has to run it first.
 */
#include "agent/base/json_file.h"

#include "common/text.h"
#include "common/winpath.h"
#include "platform/fs.h"

namespace zt {

// The first failed check decides the message: a relative path with a wrong extension is reported
// as relative. The folder is looked up last and is not created here.
Status json_target_check(std::string_view path) {
    if (!winpath::is_absolute(path)) return err("caminho precisa ser absoluto");
    auto ext = winpath::extension(path);
    if (!ext || !text::iequals_ascii(*ext, "json")) return err("o arquivo precisa ter extensão .json");
    auto parent = winpath::parent(path);
    if (!parent || parent->empty() || !fs::is_dir(*parent)) return err("pasta de destino inexistente");
    return {};
}

// Staying in the target's folder keeps the later move within one volume.
std::string json_temp_sibling(std::string_view target) { return winpath::with_extension(target, "json.tmp"); }

Result<void, WriteError> json_write_atomic(std::string_view target, std::string_view document, WriteSequence seq) {
    const std::string tmp = json_temp_sibling(target);
    if (seq == WriteSequence::Simple) {
        if (auto parent = winpath::parent(target)) {
            if (auto r = fs::create_dirs(*parent); !r) return err(WriteError{WriteStep::CreateFolders, *parent, r.error()});
        }
    }
    // Callers close the file first, since Windows may refuse to delete an open one. The result of
    // the removal is dropped so that the caller gets the error that stopped the write.
    auto fail = [&](WriteStep step, std::string path, OsError e) {
        (void)fs::remove_file(tmp);
        return err(WriteError{step, std::move(path), std::move(e)});
    };
    auto f = fs::WriteFile::create(tmp);
    if (!f) return err(WriteError{WriteStep::CreateTemp, tmp, f.error()});
    if (auto r = f->write(document); !r) {
        (void)f->close();
        return fail(WriteStep::Write, std::string(target), r.error());
    }
    if (seq == WriteSequence::Durable) {
        if (auto r = f->flush(); !r) {
            (void)f->close();
            return fail(WriteStep::Flush, std::string(target), r.error());
        }
    }
    // A failed close counts as a failed write, because the system may report lost data only then;
    // such a file must not replace the target.
    if (auto r = f->close(); !r) return fail(WriteStep::Write, std::string(target), r.error());
    auto moved = seq == WriteSequence::Durable ? fs::rename_durable(tmp, target) : fs::rename(tmp, target);
    if (!moved) return fail(WriteStep::Move, std::string(target), moved.error());
    return {};
}

}  // namespace zt
