// What the simulated CIM lets tests change.
#pragma once

namespace zt::sim {

// Forgets that this process has set its COM security, as in a newly started process.
void reset_com_security();

}  // namespace zt::sim
