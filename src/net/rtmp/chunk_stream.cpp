/*
 * Supplies the default millisecond clock and the parts of the per-stream record that do more than
 * read a field: fetching from a source, the mutex-guarded drained flag and the effective
 * timestamp.
 */
#include "net/rtmp/chunk_stream.h"

#include <chrono>

namespace tq::rtmp {

uint32_t clockNow(ClockFn clock, void* data) {
  if (clock) return clock(data);
  using namespace std::chrono;
  return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

MediaMessage* ChunkStreamState::fetchMessage() {
  MediaMessage* m = source ? source(sourceData, sourceParam, &messageStreamId, &messageTimestamp) : nullptr;
  if (!m) setDrained();
  return m;
}

void ChunkStreamState::setDrained() {
  MutexLocker hold(mutex);
  drained = true;
}

void ChunkStreamState::clearDrained() {
  MutexLocker hold(mutex);
  drained = false;
}

bool ChunkStreamState::isDrained() {
  MutexLocker hold(mutex);
  return drained;
}

// 0xFFFFFF is a marker, so 0xFFFFFE is the largest value the 24-bit field carries itself.
uint32_t ChunkStreamState::timestampValue() const {
  uint32_t field = imageTimestampField();
  return field == 0xFFFFFF ? readBE32(extendedTimestamp) : field;
}

}  // namespace tq::rtmp
