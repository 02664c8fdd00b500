#include "platform/os_version.h"

#include "platform/simulated/machine.h"

namespace zt::osver {

uint8_t product_type() {
    if (sim::injected("os.version")) return 0;
    uint8_t out = kWorkstation;
    sim::with_state([&](json::Json& s, bool&) {
        auto os = s.find("os");
        if (os == s.end() || !os->is_object()) return;
        auto t = os->find("productType");
        if (t != os->end() && t->is_number_integer() && t->get<int64_t>() >= 0 && t->get<int64_t>() <= 255)
            out = static_cast<uint8_t>(t->get<int64_t>());
    });
    return out;
}

}  // namespace zt::osver
