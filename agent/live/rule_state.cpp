/*
 * Turns a condition sampled at each update into its unbroken duration, which any false sample
 * resets to zero.
 */
#include "agent/live/rule_state.h"

#include <algorithm>

namespace zt::live {

void HoldTimer::update(bool condition, double now) {
    if (condition) {
        if (!since) since = now;
        held = std::max(0.0, now - *since);
    } else {
        clear();
    }
}

}  // namespace zt::live
