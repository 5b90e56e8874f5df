// MovieDataBuffer: the shared record behind a movie's bytes - data pointer,
// signed 32-bit length, share count and an owned flag. The loaded movie and
// every TagStream reading it hold references; the bytes are never copied.
//
// Counts change on the player's thread only (a movie's streams live there),
// so the share count is a plain integer. An owned record gives its bytes back
// through the release function it was made with when the last reference goes.
//
// Not built yet: the collector link that wrap keeps from the old record and
// the external-memory report of wrapOwned belong to the loaded movie, which
// does not exist yet.
#pragma once

#include <cstdint>

namespace tq {

class MovieDataBuffer {
 public:
  using ReleaseFn = void (*)(void* context, uint8_t* data, int32_t length);

  // A record over bytes the caller keeps alive (share count 1, not owned).
  // Null for a negative length.
  static MovieDataBuffer* create(const uint8_t* data, int32_t length);
  // A record that owns its bytes and hands them to release at the end.
  static MovieDataBuffer* createOwned(uint8_t* data, int32_t length, ReleaseFn release,
                                      void* context);

  // Replaces *slot by a new unowned record over the bytes, dropping the old
  // one; a negative length does nothing.
  static void wrap(MovieDataBuffer** slot, const uint8_t* data, int32_t length);
  static void wrapOwned(MovieDataBuffer** slot, uint8_t* data, int32_t length, ReleaseFn release,
                        void* context);

  void addRef() { ++shares_; }
  void release();

  const uint8_t* data() const { return data_; }
  int32_t length() const { return length_; }
  // Ends the record at `length` bytes (never lengthens it): a file whose
  // end came before the length it was made for.
  void shrinkTo(int32_t length) {
    if (length >= 0 && length < length_) length_ = length;
  }
  uint32_t shares() const { return shares_; }
  bool owned() const { return release_ != nullptr; }

  MovieDataBuffer(const MovieDataBuffer&) = delete;
  MovieDataBuffer& operator=(const MovieDataBuffer&) = delete;

 private:
  MovieDataBuffer(const uint8_t* data, int32_t length) : data_(data), length_(length) {}
  ~MovieDataBuffer();

  const uint8_t* data_;
  int32_t length_;
  uint32_t shares_ = 1;
  ReleaseFn release_ = nullptr;
  void* context_ = nullptr;
};

}  // namespace tq
