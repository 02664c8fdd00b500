// The scan steps of the Windows settings and the CIM worker.
#pragma once
#include "agent/scan/scan.h"

namespace zt::scan {

// Fills the Windows probe, the CIM step (with its merge) and the "windows" section builder.
void add_windows_steps(ScanSteps& steps);

}  // namespace zt::scan
