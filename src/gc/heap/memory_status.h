// Memory status of the page heap and the listeners told of its changes.
#pragma once

#include <cstdint>

namespace tq {

enum class MemoryStatus : int32_t {
  kFreeMemoryRequest = 0,  // a request passed to listeners; never stored
  kNormal = 1,
  kSoftLimit = 2,  // soft limit exceeded
  kAbort = 3,      // out of memory; never left
};

class MemoryStatusListener {
 public:
  virtual ~MemoryStatusListener() = default;
  // (kFreeMemoryRequest, kFreeMemoryRequest) asks the listener to free what it
  // can. Called with the heap lock released, on the thread that caused it.
  virtual void memoryStatusChange(MemoryStatus previous, MemoryStatus next) = 0;
};

}  // namespace tq
