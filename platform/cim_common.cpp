#include "platform/cim.h"

#include "platform/wmi.h"

namespace zt::cim {

std::string Failure::text() const { return wmi::error_text(error); }

}  // namespace zt::cim
