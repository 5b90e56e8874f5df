// The number of processors the safepoint monitor spins by, read once.
#pragma once

#include <cstdint>

namespace tq {

// Asks the system how many processors are online; a negative answer means
// the query failed. A seam so that tests can stand in for the system.
using ProcessorCountQuery = long (*)();

// sysconf(_SC_NPROCESSORS_ONLN).
long onlineProcessors();

// The query's answer as a count: 1 or less (a failed query included)
// gives 1, more is taken as it is (capped at the int32 range).
int32_t processorCountFrom(ProcessorCountQuery query);

}  // namespace tq
