// The program's scan steps: each topic's probe and section builder in its place.
#include "agent/setup/scan.h"

#include "agent/setup/hardware_steps.h"

namespace zt::setup {

ScanSteps default_scan_steps() {
    ScanSteps s;
    add_hardware_steps(s);
    return s;
}

}  // namespace zt::setup
