/*
 * Serves reads across two segments as one stream, owned bytes first because they arrived earlier.
 * Each call borrows its input, peeks or reads, then compacts, which merges the unread rest of both
 * segments into one owned buffer. Positions stay within their lengths, which the unsigned
 * subtractions rely on.
 */
#include "media/stream/append_byte_queue.h"

#include <cstring>

#include "platform/containers/native_memory.h"

namespace tq::stream {

AppendByteQueue::~AppendByteQueue() {
  clear();
}

void AppendByteQueue::clear() {
  nativeFree(owned_);
  owned_ = nullptr;
  ownedLength_ = ownedPosition_ = 0;
  borrowed_ = nullptr;
  borrowedLength_ = borrowedPosition_ = 0;
}

// Replaces the previous borrowed segment, so any bytes still unread there are lost unless compact
// ran first.
void AppendByteQueue::borrow(const uint8_t* data, uint32_t length) {
  borrowed_ = data;
  borrowedLength_ = length;
  borrowedPosition_ = 0;
}

bool AppendByteQueue::peek(uint8_t* out, uint32_t n) const {
  if (available() < n) return false;
  if (!out) return true;
  const uint32_t inOwned = ownedLength_ - ownedPosition_;
  const uint32_t first = n < inOwned ? n : inOwned;
  if (first) std::memcpy(out, owned_ + ownedPosition_, first);
  if (n > first) std::memcpy(out + first, borrowed_ + borrowedPosition_, n - first);
  return true;
}

bool AppendByteQueue::read(uint8_t* out, uint32_t n) {
  if (!peek(out, n)) return false;
  const uint32_t inOwned = ownedLength_ - ownedPosition_;
  if (inOwned > n) {
    ownedPosition_ += n;
  } else {
    ownedLength_ = ownedPosition_ = 0;
    // With 3 owned bytes left, reading 5 empties the owned segment and moves the borrowed position
    // by 2.
    borrowedPosition_ += n - inOwned;
  }
  consumedTotal += n;
  return true;
}

void AppendByteQueue::compact() {
  const uint64_t keep = available();
  if (keep == 0) {
    const uint64_t kept = consumedTotal;
    clear();
    consumedTotal = kept;
    return;
  }
  if (keep > 0xFFFFFFFEu) nativeAbortTooLarge();
  auto* fresh = static_cast<uint8_t*>(nativeAlloc(size_t(keep)));
  const uint32_t inOwned = ownedLength_ - ownedPosition_;
  if (inOwned) std::memcpy(fresh, owned_ + ownedPosition_, inOwned);
  const uint32_t inBorrowed = borrowedLength_ - borrowedPosition_;
  if (inBorrowed) std::memcpy(fresh + inOwned, borrowed_ + borrowedPosition_, inBorrowed);
  // Freed only now, since the old buffer was the source of the copy above.
  nativeFree(owned_);
  owned_ = fresh;
  ownedLength_ = inOwned + inBorrowed;
  ownedPosition_ = 0;
  borrowed_ = nullptr;
  borrowedLength_ = borrowedPosition_ = 0;
}

}  // namespace tq::stream
