/*
 * Keeps a small JSON note about an update that failed, from its writing to its removal. The writer
 * and the reader put the version and the reason through the same two checks, so a note altered on
 * disk into something the writer would refuse counts as no note. The functions that act on a note
 * read the file afresh on each call, since nothing is held in memory between calls.
 */
#include "app/session/update_failure.h"

#include <fmt/format.h>

#include "agent/base/data_dir.h"
#include "agent/base/json_file.h"
#include "common/json.h"
#include "common/text.h"
#include "common/winpath.h"
#include "update/update.h"
#include "platform/clock.h"
#include "platform/fs.h"

namespace zt::app {

namespace {

// A release's version as the installer names it (semantic versioning's characters).
bool versao_valida(std::string_view v) {
    // The limit counts bytes. "1.4.0-rc.1+7" passes the loop below, while "1.4 beta" stops at its
    // space.
    if (v.empty() || v.size() > kMaxVersaoBytes) return false;
    for (char c : v) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                        c == '-' || c == '+';
        if (!ok) return false;
    }
    return true;
}

bool motivo_valido(std::string_view m) {
    if (m.empty() || m.size() > kMaxMotivoBytes || !text::is_valid_utf8(m)) return false;
    // The bytes are taken as unsigned so that those of accented letters (0x80 and up) do not turn
    // negative and fall under 0x20. A line feed is the one control character below 0x20 let
    // through; a tab or a carriage return refuses the text.
    for (unsigned char c : m)
        if (c < 0x20 && c != '\n') return false;
    return true;
}

}  // namespace

std::string arquivo_atualizacao_falhou() { return winpath::join(data_subdir("state"), "atualizacao_falhou.json"); }

Status anotar_atualizacao_falhou(std::string_view versao, std::string_view motivo) {
    // Both checks come before the write, so a refused call leaves an earlier note as it was.
    if (!versao_valida(versao)) return err(fmt::format("versão inválida: {}", versao));
    if (!motivo_valido(motivo)) return err(std::string("o motivo precisa ser um texto de até 2048 bytes"));
    const json::Json doc = {{"versao", versao}, {"motivo", motivo}, {"quando", clk::unix_seconds()}};
    if (auto w = json_write_atomic(arquivo_atualizacao_falhou(), json::dump(doc), WriteSequence::Simple); !w)
        return err(fmt::format("não consegui gravar {}: {}", w.error().path, w.error().os.text()));
    return {};
}

std::optional<AtualizacaoFalhou> ler_atualizacao_falhou() {
    // Far above what anotar writes: the note is read whole and only once it is that small.
    constexpr uint64_t kMax = 8 * 1024;
    // A reason of 2048 line feeds grows to 4096 bytes once JSON escapes them, still within the
    // limit.
    auto bytes = fs::read_file_unlinked(arquivo_atualizacao_falhou(), kMax);
    if (!bytes) return std::nullopt;
    auto doc = json::parse_strict(*bytes);
    if (!doc || !doc->is_object()) return std::nullopt;
    const auto versao = doc->find("versao");
    const auto motivo = doc->find("motivo");
    const auto quando = doc->find("quando");
    // Only the version and the reason are required. A missing or non-integer time leaves 0, and a
    // folder that is not a text leaves none.
    if (versao == doc->end() || !versao->is_string() || motivo == doc->end() || !motivo->is_string()) return std::nullopt;
    AtualizacaoFalhou out{versao->get<std::string>(), motivo->get<std::string>(), 0, std::nullopt};
    if (!versao_valida(out.versao) || !motivo_valido(out.motivo)) return std::nullopt;
    if (quando != doc->end() && quando->is_number_integer()) out.quando = quando->get<int64_t>();
    if (const auto pasta = doc->find("pasta"); pasta != doc->end() && pasta->is_string()) out.pasta = pasta->get<std::string>();
    return out;
}

std::optional<AtualizacaoFalhou> atualizacao_falhou_em_vigor(std::string_view versao_atual) {
    auto f = ler_atualizacao_falhou();
    if (!f) return std::nullopt;
    // With 1.4.0 running, a note for 1.5.0 stays; with 1.5.0 running it is removed. Versions that
    // cannot be compared give no result and drop the note too.
    const auto cmp = update::compare_versions(f->versao, versao_atual);
    if (cmp && *cmp > 0) return f;
    esquecer_atualizacao_falhou();
    return std::nullopt;
}

void esquecer_atualizacao_falhou() { (void)fs::remove_file(arquivo_atualizacao_falhou()); }

bool remover_pasta_do_instalador_parado() {
    const auto f = ler_atualizacao_falhou();
    // False covers no readable note, a note without a folder and a folder that was not removed.
    // The note itself stays.
    return f && f->pasta && update::remover_pasta_do_instalador(*f->pasta);
}

}  // namespace zt::app
