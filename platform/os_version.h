// The running Windows product.
//
// The simulated machine reads "os": {"productType": 1} from machine.json (1 when missing).
#pragma once
#include <cstdint>

namespace zt::osver {

inline constexpr uint8_t kWorkstation = 1;       // VER_NT_WORKSTATION
inline constexpr uint8_t kDomainController = 2;  // VER_NT_DOMAIN_CONTROLLER
inline constexpr uint8_t kServer = 3;            // VER_NT_SERVER

// wProductType of RtlGetVersion (an OSVERSIONINFOEXW of 284 bytes); 0 when it cannot be read.
uint8_t product_type();

}  // namespace zt::osver
