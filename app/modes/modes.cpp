#include "app/modes/modes.h"

#include <cstdio>

namespace zt::app {

void mode_not_available(const char* mode_switch) {
    std::fprintf(stderr, "[zantor] o modo %s ainda não está disponível nesta versão\n", mode_switch);
}

}  // namespace zt::app
