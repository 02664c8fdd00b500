// Random bytes from the operating system's cryptographic generator.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/error.h"

namespace zt::rnd {

// Fills out with n random bytes, or fails; never falls back to a weaker source.
OsResult<void> fill(uint8_t* out, size_t n);

}  // namespace zt::rnd
