/*
 * Checks the picture and its proposed name before a dialog opens, then holds the path the dialog
 * hands back to the same extension rule before touching the disk. The outcome has three shapes: an
 * error text, an empty optional for a cancelled dialog, or the path written. The bytes reach the
 * target by renaming a finished temporary file, so a failed write leaves an older picture there
 * whole.
 */
#include "app/commands/save_picture.h"

#include "common/text.h"
#include "common/winpath.h"
#include "platform/dialogs.h"
#include "platform/fs.h"

namespace zt::app {

namespace {

bool png_extension(std::string_view path) {
    auto ext = winpath::extension(path);
    return ext && text::iequals_ascii(*ext, "png");
}

// The last part of what the page proposed, with nothing that could name a folder or a drive.
std::string proposed_name(std::string_view name) {
    // A name like "a\b:c.png" keeps what follows the last of the three separators, "c.png".
    const size_t cut = name.find_last_of("\\/:");
    std::string n(cut == std::string_view::npos ? name : name.substr(cut + 1));
    return n.empty() || n.size() > 200 ? std::string("zantor.png") : n;
}

}  // namespace

Result<std::optional<std::string>> save_picture(std::string_view name, const std::vector<uint8_t>& bytes,
                                                const cancel::Token& stop) {
    if (!png_extension(name)) return err(std::string(kOnlyPng));
    // The size test comes first: it keeps the four signature bytes in range.
    if (bytes.size() < 4 || bytes.size() > kMaxPictureBytes || bytes[0] != 0x89 || bytes[1] != 0x50 ||
        bytes[2] != 0x4E || bytes[3] != 0x47)
        return err(std::string(kNotPng));

    auto chosen = dialogs::save_file({"Salvar imagem", proposed_name(name), "Imagem PNG", "png"}, stop);
    if (!chosen) return err("não consegui abrir a janela de salvar: " + chosen.error().text());
    // The program is ending: the dialog was closed, or its answer came too late to write.
    if (stop.requested()) return err(std::string(cancel::kEncerrando));
    // Comes after the stop check, so a shut-down is not reported as a cancel.
    if (!*chosen) return std::optional<std::string>{};
    const std::string path = **chosen;
    if (!winpath::is_absolute(path) || winpath::has_dot_components(path)) return err(std::string("caminho precisa ser absoluto"));
    if (!png_extension(path)) return err(std::string(kOnlyPng));

    const std::string tmp = path + ".tmp";
    const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto written = fs::write_file(tmp, data);
    if (written) written = fs::rename(tmp, path);
    if (!written) {
        (void)fs::remove_file(tmp);
        return err("não consegui salvar: " + written.error().text());
    }
    return std::optional<std::string>(path);
}

}  // namespace zt::app
