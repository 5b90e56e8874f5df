// Minor page faults of the whole process so far (every thread): the count of
// first touches of fresh pages, which timing on a loaded machine hides.
#pragma once

#include <sys/resource.h>

namespace tq::bench {

inline long minorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

}  // namespace tq::bench
