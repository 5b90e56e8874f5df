/*
 * Turns a processor query's answer into a count of at least 1, treating a null query as a failed
 * one.
 */
#include "vm/exec/safepoint/processor_count.h"

#include <unistd.h>

#include <cstdint>

namespace tq {

long onlineProcessors() {
  return sysconf(_SC_NPROCESSORS_ONLN);
}

int32_t processorCountFrom(ProcessorCountQuery query) {
  long n = query ? query() : -1;
  if (n <= 1) return 1;
  return n > INT32_MAX ? INT32_MAX : int32_t(n);
}

}  // namespace tq
