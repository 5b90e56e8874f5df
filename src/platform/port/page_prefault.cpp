#include "platform/port/page_prefault.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace tq {

void platformPrefaultForWrite(void* p, size_t size) {
#ifdef MADV_POPULATE_WRITE
  static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + size) & ~(page - 1);
  // An older kernel says EINVAL, a short one ENOMEM: the writes fault the
  // pages in as they would have.
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)size;
#endif
}

}  // namespace tq
