#include <cstdio>

#include "app/entry.h"

namespace zt::app {

// The desktop start-up comes with the window; until then the program says so.
void run() {
    std::puts("O Zantor ainda não tem a janela principal nesta versão: use o zantor-dev (zantor-dev --help).");
}

}  // namespace zt::app
