// Chunked tracing of large arrays inside exactly traced objects.
//
// An array that grows with the program's data (method tables, stack frames,
// handler tables, pool strings) is traced 250 entries per call, so one
// incremental mark step stays short however large the array is. The
// collector calls a tracer with cursor 0, 1, 2, ... while it answers true.
#pragma once

#include <algorithm>
#include <cstddef>

namespace tq {

inline constexpr size_t kTraceChunkEntries = 250;

// Calls markEntry(i) for the entries of chunk `cursor` of an array of
// `count` entries; true exactly when entries remain after this chunk. A
// cursor past the end marks nothing and answers false. The owner marks its
// fixed fields itself, only when the cursor is 0.
template <class MarkEntry>
inline bool traceChunk(size_t cursor, size_t count, MarkEntry&& markEntry) {
  if (cursor >= (count + kTraceChunkEntries - 1) / kTraceChunkEntries) return false;
  size_t begin = cursor * kTraceChunkEntries;
  size_t end = std::min(begin + kTraceChunkEntries, count);
  for (size_t i = begin; i < end; ++i) markEntry(i);
  return end < count;
}

}  // namespace tq
