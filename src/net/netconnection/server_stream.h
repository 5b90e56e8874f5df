// A NetStream on a media server's connection: four message channels on
// the connection (audio, video, data, type 23), the stream id the server
// gives in answer to "createStream", the stream's commands ("play",
// "pause", "seek", "closeStream"; "deleteStream" on the connection when the
// stream goes) and what the server sends on the stream, handed to its
// listener once a frame on the player thread.
//
// Messages for the stream before the server named its id wait in the
// connection's pending list (audio is dropped) and reach the channels once
// the id is known; commands queued before it leave once it is.
//
// Player thread only, except routing: the connection's receive thread
// finds the stream by id under the core's stream-list lock and appends to
// its channels (which lock themselves).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/netconnection/command_value.h"
#include "net/rtmp/rtmp_connection.h"
#include "net/rtmp/rtmp_stream.h"

namespace tq {
class NetKeepAlive;
class NetStreamPeer;
}
namespace tq::rtmp {
class StreamFlow;
}

namespace tq::netconnection {

class NetConnectionCore;

// What a server stream hands its owner (the NetStream's playback), on the
// player thread inside the connection's frame service.
class ServerStreamListener {
 public:
  virtual ~ServerStreamListener() = default;
  // The server's "onStatus" on the stream: its info object.
  virtual void streamStatus(const CommandValue& info) = 0;
  // A data message (type 18, or 15 after its leading 0 byte): the AMF0
  // values of its payload and its timestamp.
  virtual void streamData(const uint8_t* payload, uint32_t length, uint32_t timestamp) = 0;
  // An audio or video message (ownership passes).
  virtual void streamMedia(rtmp::MediaMessage* message) = 0;
  // A command the peer of a direct peer stream sent on it ("play",
  // "closeStream", "receiveAudio", ...): its name and the values after
  // the transaction number and the null.
  virtual void streamPeerCommand(const std::string& name, const std::vector<CommandValue>& args) {
    (void)name, (void)args;
  }
  // A user control event about the stream (0 begin, 1 end, 2 dry, 4
  // recorded, 31 buffer empty, 32 buffer ready), raised on the player
  // thread at the next frame.
  virtual void streamControl(int) {}
  // The server's time for the stream (ms; user control events 43 and 45,
  // and 44 with `resumed` on a connection that outlives its transport),
  // at the next frame, in order with the other events.
  virtual void streamServerTime(uint32_t, bool /*resumed*/) {}
  // The connection's receive thread stopped (false) or took up again
  // (true) reading for a while (the application went to the background),
  // at the next frame.
  virtual void streamReception(bool) {}
  // The connection's frame service closed the stream at its stop request
  // (requestStop); the stream's "closeStream" has been sent.
  virtual void streamStopped() {}
  // A stream that plays buffered (ServerStream::setPipelined): a sound,
  // picture or data message for the pipeline, on the connection's receive
  // thread as it is read, `wake` asking the pipeline to take it soon. True
  // when taken (ownership passes); false leaves it to the stream, which
  // hands it on as it does for direct playback, in arrival order with the
  // stream's status events.
  virtual bool queueMediaMessage(rtmp::MediaMessage*, bool /*wake*/) { return false; }
  // The connection's frame service starts (or the stream joined it during
  // the service): the script objects behind the stream join its
  // keep-alive window.
  virtual void keepAliveForFrame(NetKeepAlive&) {}
  // The script object's side of the stream (the connection's events about
  // the stream name it); null when none.
  virtual NetStreamPeer* scriptPeer() { return nullptr; }
  // The multicast stream it plays was reset (after the stream heard
  // "NetStream.MulticastStream.Reset"): its playback queues start again.
  // Only a peer-to-peer transport resets one; none exists on this player.
  virtual void streamMulticastReset() {}
  // The connection ended the stream (it closed, or the player shut its
  // connections down): nothing more arrives or leaves; the owner still
  // deletes the stream.
  virtual void streamEnded() {}
};

class ServerStream {
 public:
  // Data pulls per stream and frame, and queued media messages taken per
  // kind: a busy stream cannot stall the frame.
  static constexpr int kDataPullsPerFrame = 17;
  static constexpr int kMediaPerFrame = 16;
  // The audio channel keeps at most this many messages, dropping the
  // oldest half when full.
  static constexpr int32_t kAudioQueueLimit = 1000;
  static constexpr int32_t kAudioDropCount = 500;

  // What the stream is on its connection. A server's stream asks the
  // server for its id ("createStream"). The others are direct peer
  // streams over "rtmfp:", which no server numbers: a publisher to direct
  // connections (it sends nothing itself and has no id), a stream that
  // plays from the peer `peerId` names, and the stream made for a peer
  // that reached this end (the publisher's side of that peer); the last
  // two take a number of the core's own at once.
  enum class Role { kServer, kDirectPublisher, kPeerPlayer, kPeerSubscriber };

  // Opens the stream on a connected core: its channels join the
  // connection's writer and "createStream" goes to the server.
  ServerStream(std::shared_ptr<NetConnectionCore> core, ServerStreamListener* listener);
  ServerStream(std::shared_ptr<NetConnectionCore> core, ServerStreamListener* listener, Role role,
               const std::string& peerId = std::string());
  Role role() const { return role_; }
  // A direct peer stream's peer: the 64-digit id it plays from, or of the
  // peer it was made for.
  const std::string& peerId() const { return peerId_; }
  bool isPeerStream() const { return role_ == Role::kPeerPlayer || role_ == Role::kPeerSubscriber; }
  // Leaves the connection: "deleteStream" when the server had given an id.
  ~ServerStream();
  ServerStream(const ServerStream&) = delete;
  ServerStream& operator=(const ServerStream&) = delete;

  // A command on the stream: the name, transaction 0, null, the arguments.
  // Queued until the stream has its id. False when the connection is gone.
  bool command(const std::string& name, const std::vector<CommandValue>& args);
  // "closeStream": the server stops sending; the stream may play again.
  void closeStream();
  // Publishing: "publish" with the stream's name and its type ("live",
  // "record" or "append"); the server answers "NetStream.Publish.Start"
  // (or refuses) on the stream.
  bool publish(const std::string& name, const std::string& type);
  // A sound (8), picture (9) or data (18, or 15 in its AMF3 form, which
  // starts with a 0 byte) message of a publishing stream,
  // queued on the channel of its kind. Sound and pictures need the
  // stream's id (before it they are dropped, as they would reach the
  // server on the connection's own id); wait for the publish status, or
  // the writer's weights may send them ahead of the "publish".
  bool send(uint8_t type, const uint8_t* bytes, uint32_t length, uint32_t timestamp);

  // Over an "rtmfp:" connection: whether the stream's audio (kind 0),
  // video (1) or data (2) must arrive whole, and its buffer time, which
  // makes voice audio reliable while audio is left to it. They reach the
  // connection now and again once the stream has its id. Player thread.
  void setReliable(int kind, bool reliable);
  bool reliable(int kind) const;
  void setBufferTime(uint32_t ms);
  const rtmp::PeerStreamSettings& peerSettings() const { return peerSettings_; }

  // The server's id; 0 until "createStream" was answered.
  int32_t id() const { return id_.load(); }
  bool failed() const { return failed_; }
  // Commands sent whose status the server has not sent yet ("play",
  // "pause", "seek"; each status the stream hears counts one answered).
  int32_t awaitingStatus() const { return awaiting_.load(); }
  NetConnectionCore* core() const { return core_.get(); }
  rtmp::RtmpStream* channel(int kind) { return channels_[kind].get(); }
  // Payload bytes received, by kind (audio, video, data, type 23).
  uint64_t bytesReceived(int kind) const { return received_[kind].load(); }

  // The frame's work (NetConnectionCore's service): data and status
  // messages, at most kDataPullsPerFrame; then media. True when media was
  // handled.
  void receiveData();
  bool receiveMedia();
  // Receive thread, under the core's stream-list lock (ownership passes).
  // Buffered playback: sound, pictures and data go to the listener's
  // pipeline, everything else to the channel of its kind. Direct playback:
  // data, sound and pictures to their channels, handed on by the frame's
  // service. A message a peer flow carried updates the stream's quality
  // figures and the order the flow delivers in (speech and AVC pictures
  // as they arrive when the stream plays direct, else in order).
  void route(rtmp::MediaMessage* message, rtmp::StreamFlow* flow = nullptr);
  // Buffered (pipelined) playback, or direct. Any thread.
  void setPipelined(bool on) { pipelined_.store(on); }
  bool pipelined() const { return pipelined_.load(); }
  // 1 - the delivery ratio of the flow that last carried the stream's
  // sound (kind 0) or pictures (kind 1); 0 before any.
  double flowQuality(int kind) const { return flowQuality_[kind & 1].load(); }
  // Receive thread: a user control event for this stream (its message,
  // whose payload holds the event's value from byte 6).
  void control(int type, const rtmp::MediaMessage& message);
  // Receive thread: reception stops (false) or resumes (true).
  void setReceptionActive(bool active);
  bool receptionActive() const { return receptionActive_.load(); }

  // The stream waits for the server's time: cleared by user control events
  // 43 and 44; 44 leaves its value in eventValue().
  void setEventFlag() { eventFlag_.store(true); }
  bool eventFlag() const { return eventFlag_.load(); }
  uint32_t eventValue() const { return eventValue_.load(); }

  void keepAliveForFrame(NetKeepAlive& window) {
    if (!detached_) listener_->keepAliveForFrame(window);
  }
  NetStreamPeer* scriptPeer() { return detached_ ? nullptr : listener_->scriptPeer(); }

  // Any thread: the stream is to close at the connection's next frame
  // service (closeStream, then the listener's streamStopped).
  void requestStop() { pendingStop_.store(true); }
  bool stopPending() const { return pendingStop_.load(); }
  // The frame service's step for a pending stop.
  void stopIfRequested();

  // A status event posted for the stream (NetConnectionCore::
  // postStreamStatus), at the next frame.
  void raiseStatus(const CommandValue& info) {
    if (!detached_) listener_->streamStatus(info);
  }
  void resetMulticast() {
    if (!detached_) listener_->streamMulticastReset();
  }
  // The core ended (its connection is gone): nothing more is sent.
  void detach();
  // The connection ends the stream (NetConnectionCore::deleteStreams):
  // detached, then its listener hears streamEnded.
  void end();
  bool ended() const { return detached_; }
  // The answer of "createStream" (the core's responder).
  void assignId(double id);
  void createFailed();

 private:
  class CreateAnswer;
  void handleDataMessage(rtmp::MediaMessage* m);

  std::shared_ptr<NetConnectionCore> core_;
  ServerStreamListener* listener_;
  std::unique_ptr<rtmp::RtmpStream> channels_[4];
  std::shared_ptr<CreateAnswer> answer_;
  std::atomic<int32_t> id_{0};
  std::atomic<int32_t> awaiting_{0};
  bool failed_ = false;
  bool detached_ = false;
  Role role_ = Role::kServer;
  std::string peerId_;
  rtmp::PeerStreamSettings peerSettings_;
  void announceSettings();
  std::atomic<uint64_t> received_[4] = {};
  // Control events from the receive thread, raised at the next frame:
  // the event type (-1 server time, -2 reception) and its value.
  struct Control {
    int type;
    uint32_t value;
    bool flag;
  };
  std::mutex controlMutex_;
  std::vector<Control> controls_;
  std::atomic<bool> eventFlag_{false};
  std::atomic<uint32_t> eventValue_{0};
  std::atomic<bool> receptionActive_{true};
  std::atomic<bool> pendingStop_{false};
  std::atomic<bool> pipelined_{false};
  std::atomic<double> flowQuality_[2] = {};
};

}  // namespace tq::netconnection
