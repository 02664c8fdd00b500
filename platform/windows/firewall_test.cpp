#include "platform/firewall.h"

#include <gtest/gtest.h>

#include <bit>
#include <iostream>

namespace zt::firewall {
namespace {

// Whatever this system holds: a list and a policy that read sensibly, or a failure with its code
// (Wine's stubs), never a crash nor an empty success standing for a failure.
TEST(WinFirewall, TheCallsAnswerOrFailWithTheirCode) {
    auto redes = connected_networks();
    if (redes) {
        for (const auto& n : *redes) {
            std::cout << "rede: " << n.name << " categoria " << n.category << ", " << n.adapters.size()
                      << " adaptador(es)\n";
            EXPECT_LE(n.category, kCategoryDomain) << n.name;
            // Each adapter once, never the empty GUID.
            for (size_t i = 0; i < n.adapters.size(); ++i) {
                EXPECT_NE(n.adapters[i], (std::array<uint8_t, 16>{})) << n.name;
                for (size_t j = 0; j < i; ++j) EXPECT_NE(n.adapters[i], n.adapters[j]) << n.name;
            }
        }
    } else {
        std::cout << "redes: erro " << std::hex << redes.error().code << std::dec << "\n";
        EXPECT_NE(redes.error().code, 0u);
    }
    auto p = policy();
    if (p) {
        std::cout << "perfis atuais " << p->current_profiles << ", " << p->rules.size() << " regras de entrada\n";
        for (const auto& f : p->profiles) {
            EXPECT_EQ(std::popcount(f.type), 1) << f.type;
            EXPECT_NE(f.type & p->current_profiles, 0u) << f.type;
        }
    } else {
        std::cout << "firewall: erro " << std::hex << p.error().code << std::dec << "\n";
        EXPECT_NE(p.error().code, 0u);
    }
}

}  // namespace
}  // namespace zt::firewall
