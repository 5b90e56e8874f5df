#include "platform/containers/native_memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tq {

// This layer forwards to the memory floor's system allocation wrappers and
// aborts once those are linked in; until then it allocates from the C library
// and treats exhaustion as fatal, which is what the floor does in the end.

void* nativeAlloc(std::size_t size, bool zeroFill) {
  void* p = zeroFill ? std::calloc(size ? size : 1, 1) : std::malloc(size ? size : 1);
  if (!p) nativeOutOfMemory();
  return p;
}

void* nativeTryAlloc(std::size_t size) {
  return std::malloc(size ? size : 1);
}

void nativeFree(void* p) {
  std::free(p);
}

void nativeAbortTooLarge() {
  std::fputs("Implementation limit exceeded: attempting to allocate too-large object\n", stderr);
  std::abort();
}

void nativeOutOfMemory() {
  std::fputs("error: out of memory\n", stderr);
  std::abort();
}

void integrityFailureAbort() {
  std::abort();
}

}  // namespace tq
