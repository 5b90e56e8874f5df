// The two small message queues a stream keeps beside its play buffer.
//
// PublishQueue: the sound and pictures a publishing stream sends (camera and
// microphone messages) until the connection's chunk writer pulls them. It
// keeps the publisher's buffer time: past it disposable pictures are
// dropped, past one and a half times it the queued pictures go and video
// waits for a key picture, past twice it everything queued goes. The
// publisher hears "NetStream.Buffer.Full" and "NetStream.Buffer.Empty" at
// most once a second, in the order they happened.
//
// UnbufferedQueue: the messages of a stream that plays with a buffer time of
// 0, handed to its feeder as soon as they are due; a late picture run skips
// the disposable pictures it passes over.
//
// Threads: the player thread enqueues and reports, the connection's writer
// thread pulls through the channels' sources; everything is under the
// queue's own (recursive) lock, taken inside the writer's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "net/rtmp/media_message.h"
#include "platform/sync/critical_section.h"

namespace tq::rtmp {
class RtmpConnection;
struct ChunkStreamState;
}  // namespace tq::rtmp

namespace tq::stream {

// A linked FIFO of messages (through MediaMessage::next) that owns them.
struct MessageFifo {
  rtmp::MediaMessage* head = nullptr;
  rtmp::MediaMessage* tail = nullptr;
  uint64_t bytes = 0;
  ~MessageFifo() { clear(); }
  bool empty() const { return head == nullptr; }
  void push(rtmp::MediaMessage* m);
  rtmp::MediaMessage* pop();
  void clear();
  // Tail minus head timestamp; 1 when equal (a single message counts).
  uint32_t span() const;
};

// Frame type of a video payload (the high four bits of its first byte):
// 1 key, 2 inter, 3 disposable inter.
inline int videoFrameType(const rtmp::MediaMessage& m) { return m.length() ? m.data()[0] >> 4 : 0; }

class PublishQueue {
 public:
  using Clock = std::function<uint64_t()>;
  static constexpr uint32_t kMinBufferTime = 500;
  static constexpr uint64_t kReportInterval = 1000;
  // Writer weights of the audio and video channels: sound goes first.
  static constexpr uint32_t kWeights[2] = {100, 1};

  // `connection` may be null (nothing pulls; tests pull by hand). Its
  // writer takes both channels now and lets them go when the queue goes.
  PublishQueue(rtmp::RtmpConnection* connection, Clock now);
  ~PublishQueue();
  PublishQueue(const PublishQueue&) = delete;
  PublishQueue& operator=(const PublishQueue&) = delete;

  // Empties both queues; video waits for a key picture; no pending report.
  void reset();
  // 0 stays 0 (not publishing with a buffer); any other value is at least
  // kMinBufferTime.
  void setBufferTime(uint32_t ms);
  uint32_t bufferTime();
  bool isBuffered() { return bufferTime() != 0; }
  // The published stream's id on the connection (0: none).
  void setStreamId(uint32_t id);
  uint32_t streamId();

  // Takes ownership of an audio (type 8) or video (9) message; false (the
  // caller keeps it and sends it unqueued) for another type or without a
  // buffer time. Without a stream id, or by the drop rules, the message is
  // released.
  bool enqueue(rtmp::MediaMessage* message);
  // The next message of channel 0 (audio) or 1 (video) for the writer,
  // with its stream id and timestamp; null unless publishing with a buffer
  // time and an id.
  rtmp::MediaMessage* pull(int channel, int32_t* streamId, uint32_t* timestamp);

  // The writer's channel objects (null for another index); recreating
  // hands the old ones to the writer to free.
  rtmp::ChunkStreamState* channel(int index);
  void recreateChannels();
  // The connection is going: the channels go back to its writer now and
  // nothing is registered again.
  void leaveConnection();

  // Newest tail minus oldest head over both queues (0 empty, 1 equal).
  uint32_t queuedLength();
  uint64_t queuedBytes(int channel);
  uint32_t queuedTime(int channel);

  // Main thread, at most once every kReportInterval: the buffer events
  // since the last report, through `post` (code, level "status").
  void reportStatus(const std::function<void(const std::string& code)>& post);

 private:
  static rtmp::MediaMessage* source(void* data, int32_t param, int32_t* streamId, uint32_t* timestamp);
  void makeChannels();
  void closeChannels();
  uint32_t queuedLengthLocked() const;

  rtmp::RtmpConnection* connection_;
  Clock now_;
  TMutex lock_;
  bool awaitKeyFrame_ = true;
  uint64_t emptyAt_ = kNone;
  uint64_t fullAt_ = kNone;
  uint32_t bufferTime_ = 0;
  uint64_t lastStatusCheck_ = 0;
  MessageFifo queues_[2];
  rtmp::ChunkStreamState* channels_[2] = {};
  uint32_t streamId_ = 0;
  static constexpr uint64_t kNone = ~0ull;
};

class UnbufferedQueue {
 public:
  using Clock = std::function<uint64_t()>;
  // `holding`: the stream holds its messages back and play has not
  // started; messages then go unqueued.
  UnbufferedQueue(Clock now, std::function<bool()> holding);
  UnbufferedQueue(const UnbufferedQueue&) = delete;
  UnbufferedQueue& operator=(const UnbufferedQueue&) = delete;

  // Takes ownership. A message older than the tail of its kind's queue
  // empties that queue first (the stream went back: what was queued is
  // not due any more).
  void enqueue(rtmp::MediaMessage* message);
  // The message of `kind` due at `time` (stamped at or before it), or null.
  // For video the due run is walked: disposable pictures passed over are
  // released, the walk stopping at the first other picture.
  rtmp::MediaMessage* takeDue(int kind, uint32_t time);
  void clear();
  uint32_t length();
  uint64_t queuedBytes(int kind);
  uint32_t queuedTime(int kind);
  // Milliseconds since the last message was queued; 0 when none was.
  uint64_t sinceLastInsert();

 private:
  Clock now_;
  std::function<bool()> holding_;
  TMutex lock_;
  MessageFifo queues_[4];
  uint64_t lastInsertAt_ = 0;
};

}  // namespace tq::stream
