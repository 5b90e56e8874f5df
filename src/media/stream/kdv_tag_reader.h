// Turns the bytes given to appendBytes (data generation mode) into media
// messages for the stream's play buffer: a KDV file header, then tags, each
// one message with the tag header as its header and the payload as its
// data. Bytes of an incomplete header or tag are kept until the next call.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media/stream/append_byte_queue.h"
#include "media/stream/kdv_format.h"

namespace tq::stream {

class PlayBuffer;

// What the reader asks of its stream.
class AppendedBytesHost {
 public:
  virtual ~AppendedBytesHost() = default;
  virtual PlayBuffer& playBuffer() = 0;
  virtual uint32_t streamId() = 0;
  // Wakes the stream's feeding after a message was queued.
  virtual void signalFeeder() {}
  // Each tag read whole, before it is queued (the stream's byte counts).
  virtual void tagRead(uint8_t type, uint32_t payloadBytes) {
    (void)type;
    (void)payloadBytes;
  }
  // A seek point at `seconds` whose tag starts at byte `position` since the
  // last reset; the stream calls its client's onSeekPoint.
  virtual void seekPoint(double seconds, double position) {
    (void)seconds;
    (void)position;
  }
};

class AppendedBytesReader;

// One container format's reader of the appended bytes. KDV is the only one.
class TagReader {
 public:
  virtual ~TagReader() = default;
  // ok: enough bytes were there to decide; recognised: they are this
  // format's header (then consumed).
  virtual void readHeader(bool* ok, bool* recognised) = 0;
  // At most one complete tag per call, or null when bytes are missing.
  virtual MediaMessage* readTag() = 0;
  // Forgets the partly read tag and any pending skip.
  virtual void release() = 0;
};

class KdvTagReader final : public TagReader {
 public:
  KdvTagReader(AppendByteQueue& queue, AppendedBytesHost& host) : queue_(queue), host_(host) {}
  ~KdvTagReader() override;
  void readHeader(bool* ok, bool* recognised) override;
  MediaMessage* readTag() override;
  void release() override;
  bool seekPointMode() const { return seekPointMode_; }

 private:
  void notifySeekPoint(uint32_t timestamp, uint64_t position);

  AppendByteQueue& queue_;
  AppendedBytesHost& host_;
  uint32_t pendingSkip_ = 0;
  bool seekPointMode_ = false;
  MediaMessage* current_ = nullptr;
  uint64_t tagPosition_ = 0;
  uint32_t filled_ = 0;
};

class AppendedBytesReader {
 public:
  explicit AppendedBytesReader(AppendedBytesHost& host);
  AppendedBytesReader(const AppendedBytesReader&) = delete;
  AppendedBytesReader& operator=(const AppendedBytesReader&) = delete;
  ~AppendedBytesReader();

  // Reads every complete tag of the kept bytes followed by these, queues
  // them, and keeps the incomplete rest. The caller's bytes are not used
  // after the call.
  void feed(const uint8_t* data, uint32_t length);
  // A whole tag read elsewhere (a file's reading thread), queued as a tag
  // read here would be: on the timeline, and counted by the stream. The
  // reader takes the message over; after a header only.
  void feedTag(MediaMessage* m);
  // The appendBytesAction resets: "resetBegin" (begin: a file header comes
  // next) and "resetSeek" (tags continue). The timeline continues from the
  // last tag queued.
  void resetForAction(bool begin);
  // "endSequence": closes an AVC sequence, queues the end marker and ends
  // the play buffer's input.
  void endSequence();

  bool stopped() const { return stopped_; }
  bool expectHeader() const { return expectHeader_; }
  uint32_t lastTime() const { return lastTime_; }
  const AppendByteQueue& queue() const { return queue_; }

 private:
  bool pumpTag();
  void queueTag(MediaMessage* m);
  void reset();
  void queueEmptyAudio(bool marked);

  AppendedBytesHost& host_;
  AppendByteQueue queue_;
  std::vector<std::unique_ptr<TagReader>> readers_;
  TagReader* chosen_ = nullptr;
  bool expectHeader_ = true;
  int32_t timestampOffset_ = 0;
  uint32_t timestampBase_ = 0;
  bool rebasePending_ = false;
  uint32_t lastTime_ = 0;
  bool busy_ = false;
  bool stopped_ = false;
  int lastVideoCodec_ = -1;
  uint32_t lastVideoStreamId_ = 0;
};

}  // namespace tq::stream
