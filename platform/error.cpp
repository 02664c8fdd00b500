#include "platform/error.h"

#include <fmt/format.h>

namespace zt {

std::string OsError::text() const { return fmt::format("{} (os error {})", message, code); }

OsError os_error(uint32_t code) { return OsError{code, os_message(code)}; }

}  // namespace zt
