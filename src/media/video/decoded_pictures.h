// The two hand-over buffers of the media decode host.
//
// `DecodedPictureQueue` holds decoded pictures in timestamp order between
// the video decode thread, which inserts them, and the stream, which takes
// the one that is due; pictures already overtaken are handed back to the
// owner unseen (and counted). `PcmBufferRing` is a pool of fixed-size PCM
// buffers between the audio decode thread, which fills them, and the sound
// output, which reads bytes; it carries gaps (silence) and format changes
// in time order with the data. Both allocate their records once and guard
// everything with their own lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace tq {

// One decoded picture as the queue moves it: its time, its size and the
// stage's handle of the pixels (the owner knows what it is).
struct DecodedPicture {
  uint32_t timestamp = 0;
  int32_t width = 0;
  int32_t height = 0;
  void* handle = nullptr;
  uint64_t tag = 0;
};

class DecodedPictureOwner {
 public:
  // A picture that will not be shown: dropped as overtaken or flushed.
  virtual void returnPicture(const DecodedPicture& picture) = 0;

 protected:
  ~DecodedPictureOwner() = default;
};

class DecodedPictureQueue {
 public:
  // `count` records, none without an owner.
  DecodedPictureQueue(DecodedPictureOwner* owner, int count);
  DecodedPictureQueue(const DecodedPictureQueue&) = delete;
  DecodedPictureQueue& operator=(const DecodedPictureQueue&) = delete;
  ~DecodedPictureQueue();

  // Queues a copy by timestamp; false when no record is free.
  bool insert(const DecodedPicture& picture, uint32_t now);
  // The first picture when it is due: from the midpoint between the last
  // taken picture and its own time, at once with force or with now the
  // largest value.
  bool take(uint32_t now, DecodedPicture* out, bool force);
  // Hands back every picture overtaken by the one after it.
  void dropLate(uint32_t now);
  // Hands back everything queued.
  void flush();

  bool hasFreeRecord() const;
  int queued() const;
  uint32_t dropped() const;
  uint32_t lastTaken() const;

 private:
  void dropLateLocked(std::unique_lock<std::recursive_mutex>& l, uint32_t now);

  DecodedPictureOwner* owner_;
  int capacity_;
  // Queued pictures in timestamp order (front first); the rest of the
  // records are free.
  std::vector<DecodedPicture> queued_;
  mutable std::recursive_mutex lock_;
  uint32_t lastTaken_ = 0;
  uint32_t dropped_ = 0;
};

// A PCM format: what the bytes after a format change are.
struct PcmFormat {
  uint32_t sampleRate = 44100;
  uint8_t channels = 2;
  uint8_t bytesPerSample = 2;
};

class PcmRingOwner {
 public:
  virtual void pcmFormatChanged(uint32_t timestamp, const PcmFormat& format) = 0;

 protected:
  ~PcmRingOwner() = default;
};

class PcmBufferRing {
 public:
  PcmBufferRing(PcmRingOwner* owner, uint32_t bufferSize, int count);
  PcmBufferRing(const PcmBufferRing&) = delete;
  PcmBufferRing& operator=(const PcmBufferRing&) = delete;

  // The free part of the buffer being written (one buffer always stays in
  // reserve); 0 and null when none.
  uint32_t beginWrite(uint8_t** out);
  void commitData(uint32_t timestamp, uint32_t length);
  void commitGap(uint32_t timestamp);
  void commitFormat(uint32_t timestamp, const PcmFormat& format);
  // Bytes delivered into dst (silence for gaps), and the stream time of the
  // first of them. A format change is applied by a read that delivers 0.
  uint32_t read(uint8_t* dst, uint32_t length, uint32_t* timestamp);
  // Forgets data and gaps; the last format change stays pending.
  void flush();

  uint32_t queuedBytes() const;
  uint32_t freeSpace() const;
  uint32_t byteRate() const;
  void setByteRate(uint32_t rate);
  int filledCount() const;

 private:
  enum Kind { kData = 0, kGap = 1, kFormat = 2 };
  struct Buffer {
    int kind = kData;
    uint32_t timestamp = 0;
    std::vector<uint8_t> data;
    uint32_t used = 0;
    PcmFormat format;
  };
  bool commitLocked(int kind, uint32_t timestamp, uint32_t length);
  void freeFirstLocked();

  PcmRingOwner* owner_;
  std::vector<Buffer> buffers_;
  std::vector<int> free_;
  std::vector<int> filled_;  // in commit order
  int writing_ = -1;
  bool writingFlag_ = false;
  uint32_t queuedBytes_ = 0;
  uint32_t freeSpace_ = 0;
  uint32_t readOffset_ = 0;
  uint32_t byteRate_ = 176400;
  mutable std::recursive_mutex lock_;
};

}  // namespace tq
