// The reading side of a stream that plays a whole file without a server.
// A thread of its own, "File stream", does all the reading: it opens the
// file (by path, or the bytes that arrive for a URL, or the bytes of a
// data-input object), recognises the container (KDV, MP4/D4V, a playlist),
// parses an MP4 file's movie box, and turns the file into messages of KDV
// tag form that wait in a ring of 256 (also bounded to `kRingBytes` of
// payload, so a file of large tags holds that and one tag). The player
// thread takes them out each frame while its play buffer wants more, and
// takes the status bits the thread raised (`takeEvents`).
//
// The player thread's `take` and `settle` wait for the thread while it
// still has work now (the ring is empty and the file has more, a detection
// or a seek in progress): a frame sees exactly what it would have read
// itself, so a run on the virtual clock stays reproducible, while the
// thread reads ahead in the time between frames.
//
// Byte sources (media/file's `MediaByteSource`): a path (opened on the
// thread, or a descriptor the player opened after its own checks), a
// temporary file for a URL's data (queued as copies, up to 64 MiB, that the
// thread writes, so the player thread never waits for file writes), paged
// memory for a data-input object's bytes and whenever no temporary file
// can be made.
//
// Seeks run on the thread. A KDV file lands on the first key frame from
// the last tag at or before the time on (its tags are indexed as they are
// read, and scanned forward from their headers when the time lies further);
// an MP4 file on the key frame at or before it. The first key frame after a
// seek is preceded by the newest AVC and AAC configurations at or before
// it. A seek past the data answers "NetStream.Seek.InvalidTime" (bit
// `kInvalidTime`) and the file reads on from where it was; only while bytes
// can still come does a file of a movie below version 8 keep it pending.
//
// An MP4 file or a playlist shown by a display the platform's video player
// draws into is that player's: the source raises `kHandOff` and reads no
// more (the thread waits for the next open rather than ending, as the
// source serves the stream's later plays).
//
// Every open starts afresh: a file of no known kind refuses detection for
// that open only, so a good file played next on the same stream plays.
// Nothing here holds a collected object (messages are plain memory), so
// the source is no collector root. Destroying it stops and joins the
// thread.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "media/stream/kdv_format.h"
#include "platform/text/path_string.h"

namespace tq {
class MediaByteSource;
class FileSystem;
}  // namespace tq

namespace tq::stream {

class Mp4TagSource;

class FilePlaybackSource {
 public:
  static constexpr uint32_t kRingSlots = 256;
  static constexpr uint64_t kRingBytes = 8u << 20;
  // Arriving chunks queued for the thread at most (else written at once).
  static constexpr uint64_t kChunkQueueBytes = 0x4000000;
  // Data announced above this goes to a temporary file even without a URL.
  static constexpr int64_t kMemoryLimit = 0x40000000;

  enum Flag : uint32_t {
    kOpenRequested = 0x1,
    kKept = 0x2,
    kSeekRequested = 0x4,
    kPlayStart = 0x8,
    kEndOfData = 0x10,
    kStreamNotFound = 0x20,
    kInvalidTime = 0x40,
    kSeekNotify = 0x80,
    kStructureInvalid = 0x100,
    kNoSupportedTrack = 0x200,
    kHandOff = 0x400,
  };
  static constexpr uint32_t kEventBits =
      kPlayStart | kStreamNotFound | kInvalidTime | kSeekNotify | kStructureInvalid | kNoSupportedTrack;
  enum class Format { kUnknown = 0, kKdv = 1, kMp4 = 2 };
  enum class Take {
    kMessage,
    // Nothing now: bytes may still come, a seek waits, or nothing opened.
    kNone,
    // Everything the file holds was read.
    kEnd,
  };

  // `movieVersion`: the format version of the player's root movie (it
  // selects older behaviours); `script3`: data messages of type 15.
  FilePlaybackSource(uint32_t movieVersion, bool script3);
  ~FilePlaybackSource();
  FilePlaybackSource(const FilePlaybackSource&) = delete;
  FilePlaybackSource& operator=(const FilePlaybackSource&) = delete;

  // Whether the stream's display is one the platform's video player draws
  // into: from the next detection on, an MP4 file or a playlist is then
  // handed to that player (`kHandOff`, nothing else raised) and nothing
  // more is read from it. KDV files are always read here.
  void setPlatformHandOff(bool available);
  // Each open drops what an earlier one read and starts the thread on the
  // new file. A file by path: `openedDescriptor`, when not -1, is the file
  // the player already opened (owned from here on).
  void openPath(const PathString& path, int openedDescriptor = -1);
  // Drops the file and what was read from it; the thread waits.
  void close();
  // A URL whose bytes arrive through `appendData`.
  void openUrl();
  // The whole of a data-input object's bytes.
  void openBytes(const uint8_t* data, size_t length);
  // Arriving bytes; `total` above 0 is the size announced. No bytes: the
  // end of the stream (before any: "NetStream.Play.StreamNotFound").
  void appendData(const uint8_t* bytes, size_t length, int64_t total);
  // Asks for a seek; `settle` then waits for its answer (`kSeekNotify` with
  // `landing()`, `kInvalidTime` with `invalidSeekTime()`, or still
  // `seeking()` while bytes are awaited).
  void seek(uint32_t ms);

  // Waits until the thread has nothing it can do now.
  void settle();
  // The event bits raised since the last call (cleared), with `kEndOfData`
  // and `kSeekRequested` as they stand.
  uint32_t takeEvents();
  // The next message (the caller's from here on), waiting for the thread
  // while the ring is empty and it still has work.
  Take take(MediaMessage** out);

  bool seeking();
  uint32_t landing();
  uint32_t invalidSeekTime();
  Format format();
  // Detection gave up on this open (a file of no kind played here, a
  // damaged MP4 file, a playlist): nothing more is read from it.
  bool refused();
  int64_t expectedSize();
  int64_t availableSize();
  // The bytes of arriving data still queued for the thread.
  uint64_t pendingBytes();
  uint32_t queued();
  bool waitingForRoom();

 private:
  struct TagRecord {
    uint32_t time;
    int64_t offset;
    uint16_t key;
    uint16_t configKind;
  };
  struct Chunk {
    std::vector<uint8_t> bytes;
    bool end = false;
  };
  enum class Mode { kNone, kPath, kUrl, kBytes };
  using Lock = std::unique_lock<std::mutex>;

  void run();
  void wakeLocked();
  // Replaces the byte source (the thread not using it), dropping what was
  // read from the old one. Under `m_`.
  void resetForOpen(Lock& l, Mode mode);
  void clearRingLocked();
  uint32_t freeSlotsLocked() const;
  bool roomLocked() const;
  void queueLocked(MediaMessage* m);
  // Writes pending chunks (at most the ring's free slots); true when some
  // remain.
  bool writePendingChunks(Lock& l);
  void writeChunk(Lock& l, Chunk& c);
  // The open step; true: start the next pass at once.
  bool openStep(Lock& l);
  void detect(Lock& l);
  void readKdvTag(Lock& l);
  void readMp4Sample(Lock& l);
  void seekStep(Lock& l);
  void kdvSeek(Lock& l);
  void kdvScanForward(Lock& l);
  void mp4Seek(Lock& l);
  void restoreEndAfterRefusal();
  // The newest AVC and AAC configuration records at or before `keyTime`.
  std::vector<TagRecord> configurationsBefore(uint32_t keyTime);
  // A whole tag at `offset` (the byte source locked); null when short.
  MediaMessage* readTagAt(int64_t offset);
  // The thread's byte-source use: `m_` is released meanwhile, and an open
  // on the player thread waits for it to end before replacing the source.
  void beginSourceUse(Lock& l);
  void endSourceUse(Lock& l);

  const uint32_t movieVersion_;
  const bool script3_;
  // Each thread's own file-system service (it keeps a plain last error);
  // the thread's lives as long as the files it opened.
  std::unique_ptr<FileSystem> mainFileSystem_;
  std::unique_ptr<FileSystem> threadFileSystem_;

  std::mutex m_;
  std::condition_variable wakeCv_, settledCv_, sourceFreeCv_;
  bool wakeSignal_ = false;
  bool asleep_ = false;
  bool stop_ = false;
  bool sourceBusy_ = false;
  bool waitingForRoom_ = false;
  bool handOffAvailable_ = false;

  std::array<MediaMessage*, kRingSlots> ring_{};
  uint32_t write_ = 0, read_ = 0;
  uint64_t ringBytes_ = 0;

  std::deque<Chunk> pending_;
  uint64_t pendingBytes_ = 0;
  bool queueChunks_ = false;

  Mode mode_ = Mode::kNone;
  PathString path_;
  int descriptor_ = -1;
  std::vector<uint8_t> openingBytes_;
  std::unique_ptr<MediaByteSource> byteSource_;
  std::unique_ptr<Mp4TagSource> mp4_;

  uint32_t flags_ = 0;
  uint32_t seekTarget_ = 0;
  int64_t expectedSize_ = -1;
  int64_t availableSize_ = 0;
  bool sizeFinal_ = false;
  uint32_t invalidSeekTime_ = 0;
  uint32_t landing_ = 0;

  // The thread's per-file state.
  Format format_ = Format::kUnknown;
  bool idle_ = false;
  bool readError_ = false;
  bool videoSeen_ = false;
  bool detectionRefused_ = false;
  std::vector<TagRecord> tagIndex_;
  uint32_t indexPosition_ = 0;
  // Index positions of configuration tags, newest first, and how many
  // records were examined for them.
  std::vector<uint32_t> configList_;
  uint32_t configScanned_ = 0;
  bool firstAfterSeek_ = false;
  bool endOfSequencePending_ = false;
  uint32_t lastAvcTime_ = 0;
  int lastVideoCodec_ = -1;
  // Where reading stood when a seek was asked: a refused seek goes back.
  int64_t beforeSeekPosition_ = -1;
  uint32_t beforeSeekIndex_ = 0;
  bool seekScanning_ = false;
  // The end of the data had been read when the seek was asked.
  bool endBeforeSeek_ = false;

  // Per-pass results.
  int64_t lastTime_ = -1;
  int64_t lastTagOffset_ = -1;
  uint16_t lastKey_ = 0;
  uint16_t lastConfigKind_ = 0;
  bool seekNotifyPending_ = false;
  bool endReached_ = false;
  bool seekFailed_ = false;

  std::thread thread_;
};

}  // namespace tq::stream
