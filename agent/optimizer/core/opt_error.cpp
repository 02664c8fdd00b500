/*
 * Turns an error into its Portuguese display text. The kind picks a fixed sentence or a prefix,
 * and kinds with a payload put it after the prefix. to_text is the appending form run on an empty
 * string, so both give the same wording.
 */
#include "agent/optimizer/core/opt_error.h"

namespace zt::opt {

void opt_error_fmt(const OptError& e, std::string& out) {
    // Only Blacklisted passes a suffix, to close its bracket: "L-13" becomes "proibido pela Lista
    // Negra (L-13)".
    auto with = [&](std::string_view prefix, std::string_view suffix = {}) {
        out += prefix;
        out += e.text;
        out += suffix;
    };
    // There is no default case: a new kind needs its own line here, or it appends nothing.
    switch (e.kind) {
        case OptErrorKind::ReadOnly: out += "motor em modo somente leitura"; break;
        case OptErrorKind::UnknownAction: with("ação desconhecida: "); break;
        case OptErrorKind::Blacklisted: with("proibido pela Lista Negra (", ")"); break;
        case OptErrorKind::Excluded: with("alvo na lista de exclusão: "); break;
        case OptErrorKind::RequiresAdmin: out += "requer administrador"; break;
        case OptErrorKind::TargetGone: out += "alvo não existe mais"; break;
        case OptErrorKind::Precondition: with("pré-condição: "); break;
        case OptErrorKind::Capture: with("captura: "); break;
        case OptErrorKind::Snapshot: with("snapshot: "); break;
        case OptErrorKind::Apply: with("aplicação: "); break;
        case OptErrorKind::Verify: with("verificação: "); break;
        case OptErrorKind::Rollback: with("rollback: "); break;
        case OptErrorKind::NoActiveSnapshot: out += "sem snapshot ativo"; break;
    }
}

std::string to_text(const OptError& e) {
    std::string out;
    opt_error_fmt(e, out);
    return out;
}

}  // namespace zt::opt
