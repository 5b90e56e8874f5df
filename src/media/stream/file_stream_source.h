// The reading side of a local file's playback. A thread of its own, "File
// stream", reads the file's tags (a KDV file's from its header on, or an MP4
// file's samples in tag form through its `Mp4TagSource`) into a ring of 256
// messages; the player thread takes them out each frame while its play
// buffer wants more. The thread waits while the ring is full and goes on as
// messages are taken, so what a stream holds is bounded by the ring and the
// buffer (and the ring's payload bytes by `kRingBytes`), whatever the
// file's size.
//
// The player thread's `take` waits for the thread when the ring is empty and
// the file has more: a frame delivers exactly what it would have read
// itself, so a run on the virtual clock stays reproducible, while the
// thread reads ahead in the time between frames.
//
// Seeking (or anything else that moves the file position) runs on the
// thread between two reads (`runBetweenReads`): the player thread waits for
// it, and when it moved the position the messages read ahead of it are
// dropped. Destroying the source stops and joins the thread (never cancels
// it); the file stays the caller's.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include "media/stream/kdv_format.h"

namespace tq::stream {

class Mp4TagSource;

class FileStreamSource {
 public:
  static constexpr uint32_t kRingSlots = 256;
  // The ring also stops taking messages once their payloads reach this
  // many bytes (a file of large tags would otherwise hold 256 of them).
  static constexpr uint64_t kRingBytes = 8u << 20;
  enum class Take {
    kMessage,
    // The file ended (a cut file or a tag whose size runs past the end
    // ends where the last whole tag did).
    kEnd,
    // The file is not a KDV file (or its header's data offset is smaller
    // than the header itself).
    kNotKdv,
  };

  // `mp4`: the file's sample index, opened (null: the file is KDV). `size`:
  // the file's length (0 unknown); a tag said to run past it is not read.
  // The thread starts at once.
  FileStreamSource(std::FILE* file, Mp4TagSource* mp4, uint64_t size);
  ~FileStreamSource();
  FileStreamSource(const FileStreamSource&) = delete;
  FileStreamSource& operator=(const FileStreamSource&) = delete;

  // The next message read (the caller's from here on), waiting for the
  // thread while the ring is empty and the file has more.
  Take take(MediaMessage** out);
  // Runs `op` on the thread between two reads and waits for its answer.
  // True: the position moved (`op` called `setPosition` for a KDV file, or
  // sought the MP4 source), so the ring empties and reading goes on from
  // the new position, the end of the file not reached.
  bool runBetweenReads(const std::function<bool()>& op);
  // Inside `op` only: the next KDV tag starts at `offset`.
  void setPosition(uint64_t offset);

  // Messages waiting in the ring.
  uint32_t queued();
  // Whether the thread is waiting for room in the ring (tests).
  bool waitingForRoom();

 private:
  void run();
  // One message from the file, or why there is none.
  Take readOne(MediaMessage** out);
  Take readKdvTag(MediaMessage** out);
  Take readMp4Tag(MediaMessage** out);
  bool readAt(uint64_t offset, uint8_t* to, size_t length);
  // Under `lock_`.
  bool full() const { return (write_ + 1) % kRingSlots == read_ || (queuedBytes_ >= kRingBytes && read_ != write_); }
  void clearRing();

  std::FILE* file_;
  Mp4TagSource* mp4_;
  uint64_t size_;
  // The thread's own: where the next KDV tag starts, and whether the
  // file's header was read.
  uint64_t position_ = 0;
  bool headerRead_ = false;

  std::mutex lock_;
  // The thread waits on `threadWake_` (room, a request, the stop), the
  // player thread on `takerWake_` (a message, the end, a request done).
  std::condition_variable threadWake_, takerWake_;
  std::array<MediaMessage*, kRingSlots> ring_{};
  uint32_t write_ = 0, read_ = 0;
  uint64_t queuedBytes_ = 0;
  // Set once the thread has nothing more to read (kEnd or kNotKdv).
  bool ended_ = false;
  Take end_ = Take::kEnd;
  bool stop_ = false;
  bool waitingForRoom_ = false;
  const std::function<bool()>* request_ = nullptr;
  bool requestDone_ = false, requestAnswer_ = false;
  std::thread thread_;
};

}  // namespace tq::stream
