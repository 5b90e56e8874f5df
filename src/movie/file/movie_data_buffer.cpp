/*
 * Makes, swaps and ends share-counted records over a movie's bytes; the wrap functions fill the
 * slot before dropping the old record, so a release function never runs while the slot still names
 * the dying one.
 */
#include "movie/file/movie_data_buffer.h"

namespace tq {

MovieDataBuffer* MovieDataBuffer::create(const uint8_t* data, int32_t length) {
  if (length < 0) return nullptr;
  return new MovieDataBuffer(data, length);
}

MovieDataBuffer* MovieDataBuffer::createOwned(uint8_t* data, int32_t length, ReleaseFn release,
                                              void* context) {
  // Null for a negative length: release is then never called and the bytes stay the caller's.
  MovieDataBuffer* b = create(data, length);
  if (b) {
    b->release_ = release;
    b->context_ = context;
  }
  return b;
}

void MovieDataBuffer::wrap(MovieDataBuffer** slot, const uint8_t* data, int32_t length) {
  if (length < 0) return;
  MovieDataBuffer* old = *slot;
  *slot = create(data, length);
  if (old) old->release();
}

void MovieDataBuffer::wrapOwned(MovieDataBuffer** slot, uint8_t* data, int32_t length,
                                ReleaseFn release, void* context) {
  if (length < 0) return;
  MovieDataBuffer* old = *slot;
  *slot = createOwned(data, length, release, context);
  if (old) old->release();
}

void MovieDataBuffer::release() {
  if (--shares_ == 0) delete this;
}

MovieDataBuffer::~MovieDataBuffer() {
  // Passes the current length, which is smaller than the original after shrinkTo.
  if (release_) release_(context_, const_cast<uint8_t*>(data_), length_);
}

}  // namespace tq
