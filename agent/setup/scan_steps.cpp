// The program's scan steps: each topic's probe and section builder in its place.
#include "agent/setup/scan.h"

namespace zt::setup {

ScanSteps default_scan_steps() {
    ScanSteps s;
    return s;
}

}  // namespace zt::setup
