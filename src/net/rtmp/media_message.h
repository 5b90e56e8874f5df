// One RTMP message, or one audio, video or data frame of the stream pipeline.
//
// The header is kept as the 11 bytes of a KDV tag header (type, 24-bit
// length, 24-bit timestamp plus its high byte, 24-bit stream id) so that a
// message read from the network and a tag read from a file look the same.
// The payload area always has 4 zero bytes after its capacity, so reading the
// first payload byte of an empty message gives 0.
//
// A message has no lock and no reference count: one holder at a time, and
// every holder ends its hold with release().
#pragma once

#include <atomic>
#include <cstdint>

namespace tq::rtmp {

// Sum of the capacities of all live messages (statistics only).
uint64_t mediaMessageBytes();

// Message kinds: the index of a stream's per-kind channel.
enum MessageKind : int { kKindAudio = 0, kKindVideo = 1, kKindData = 2, kKindType23 = 3 };

// The 24-bit length field's ceiling.
inline constexpr uint32_t kMaxMessageLength = 0xFFFFFF;

class MediaMessage {
 public:
  explicit MediaMessage(uint32_t capacity);
  // A message whose payload area holds `allocated` bytes (at least
  // capacity), so that a later message of up to that size can reuse it.
  MediaMessage(uint32_t capacity, uint32_t allocated);
  MediaMessage(const MediaMessage&) = delete;
  MediaMessage& operator=(const MediaMessage&) = delete;

  // Copies capacity payload bytes and the header into target (a new message
  // of this capacity when null); the target's links, pipeline fields and
  // flags stay as they were. Returns the copy, or null when the target could
  // not grow.
  virtual MediaMessage* clone(MediaMessage* target) const;
  virtual ~MediaMessage();
  // Ends the holder's hold: destroys the message, or keeps it for
  // MessageBuffer::create to hand out again.
  virtual void release();

  static void safeRelease(MediaMessage* m) {
    if (m) m->release();
  }

  // Resizes the payload area (growing or shrinking), keeping min(old, new)
  // bytes. False when memory cannot be had; the message is then unchanged.
  bool reserve(uint32_t newCapacity);
  // Stores the length, growing the capacity first when needed.
  bool setLength(uint32_t length);
  // Stores the length; the caller guarantees the capacity.
  void setLengthField(uint32_t length);
  // Appends bytes, growing to exactly the new length; false past the 24-bit
  // length field or when memory cannot be had (message unchanged).
  bool append(const void* bytes, uint32_t count);

  void setType(uint8_t type) { header[0] = type; }
  void setTimestamp(uint32_t timestamp);
  void setStreamId(uint32_t id);

  uint8_t type() const { return header[0]; }
  uint32_t length() const { return uint32_t(header[1]) << 16 | uint32_t(header[2]) << 8 | header[3]; }
  uint32_t timestamp() const {
    return uint32_t(header[7]) << 24 | uint32_t(header[4]) << 16 | uint32_t(header[5]) << 8 | header[6];
  }
  uint32_t streamId() const { return uint32_t(header[8]) << 16 | uint32_t(header[9]) << 8 | header[10]; }
  uint32_t capacity() const { return capacity_; }
  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }

  // Audio (8, 40) 0, video (9, 41) 1, type 23 3, anything else 2.
  int kind() const;
  // Sound format (high nibble of byte 0) for audio, codec id (low nibble)
  // for video, -1 otherwise.
  int codecId() const;

  // Queue link used by every message queue; null when not queued.
  MediaMessage* next = nullptr;
  // Owned by the stream pipeline.
  MediaMessage* link = nullptr;
  int32_t pipelineTimestamp = -1;
  int32_t pendingCompositionTime = -1;
  uint8_t header[11] = {};
  uint8_t pipelineFlags = 0;

 private:
  friend struct MessageBuffer;
  // Made again for a new holder: as a new message of this capacity.
  void reuse(uint32_t capacity);

  uint32_t capacity_ = 0;
  uint32_t allocated_ = 0;
  // The size class of the message's payload area while it may be reused
  // (-1: never; a message made otherwise or grown past its area).
  int8_t poolClass_ = -1;
  uint8_t* data_ = nullptr;
};

// Messages of up to 64 KiB are kept when released (up to 64 of each power
// of two from 256 bytes, by the size of their area) and handed out again,
// so a stream's steady flow of tags allocates nothing per tag; larger ones
// come and go. Under the address checkers every message is allocated
// afresh, so a use after release is still caught.
struct MessageBuffer {
  static MediaMessage* create(uint32_t capacity);
  // Messages made by create so far that were not reused ones (tests and
  // benchmarks).
  static uint64_t allocations();
};

}  // namespace tq::rtmp
