// Files that a live process of the simulated machine holds open against writing, deleting and
// renaming (HeldFile). The record lives in machine.json ("heldFiles"), so every process sees it.
#pragma once
#include <cstdint>
#include <string>

namespace zt::sim {

// Records that this process holds the file with this identity.
void hold_file(uint64_t dev, uint64_t ino);
// Drops this process's record of the file.
void release_file(uint64_t dev, uint64_t ino);
// True when the object at the host path (not followed when it is a link) is held by a live process.
bool is_held(const std::string& host_path);

}  // namespace zt::sim
