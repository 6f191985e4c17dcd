// The ground truth file: what the simulated logger holds and what the PC did
// to it, as JSON, so that tests check a download against the logger and not
// against the program's own word.
#pragma once

#include <cstdint>
#include <string>

#include "SimDevice.h"

namespace sim {

std::string TruthJson(const TSimDevice& device, uint64_t nowUs);

// Writes the file through a temporary name and a rename, so that a reader
// never sees half of it. Returns false (errno set) on failure.
bool WriteFileAtomically(const std::string& path, const std::string& contents);

}  // namespace sim
