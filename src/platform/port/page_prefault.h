// Mapping a large block's pages before it is written whole.
#pragma once

#include <cstddef>

namespace tq {

// Maps every page of [p, p + size) writable now, in one call, for a block
// about to be written whole: its first write then takes no page fault per
// page (about 2500 for a 10 MB picture). The pages wholly inside the range
// only; nothing when the system cannot (the writes fault them in as
// before).
void platformPrefaultForWrite(void* p, size_t size);

}  // namespace tq
