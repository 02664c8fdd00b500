#include "platform/error.h"
#include "platform/wmi.h"

#include <fmt/format.h>

namespace zt {

std::string OsError::text() const { return fmt::format("{} (os error {})", message, code); }

OsError os_error(uint32_t code) { return OsError{code, os_message(code)}; }

std::string wmi::error_text(const OsError& e) { return fmt::format("{} (0x{:08X})", e.message, e.code); }

}  // namespace zt
