#include "app/states.h"

namespace zt::app {

std::shared_ptr<Auto> auto_from_file(const AutoFile& file) {
    auto a = std::make_shared<Auto>();
    // The reader keeps only the two Turbo modes; anything else counts as none.
    if (file.modo && (*file.modo == "competitivo" || *file.modo == "jogo-live")) a->modo = file.modo;
    a->status.enabled = file.enabled;
    a->status.escolhido = a->modo.value_or("");
    a->enabled = file.enabled;
    return a;
}

}  // namespace zt::app
