// The scan steps of the graphics adapters, disks and displays, and the follow-up findings pass.
#pragma once
#include "agent/scan/scan.h"

namespace zt::scan {

// Fills the gpu, disk and display probes, their three section builders and findings_extra.
void add_hardware_steps(ScanSteps& steps);

}  // namespace zt::scan
