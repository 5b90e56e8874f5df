// NetStream's native half: the script object that owns its stream link
// (net_stream_host.h), turns the stream's status codes into "netStatus"
// events and keeps itself rooted while it plays: a playing stream still has
// events due when script keeps no reference to it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "api/library/events/Events.native.h"
#include "NetConnection.native.h"
#include "api_handles.h"
#include "gc/collector/gc_object.h"
#include "net_stream_host.h"
#include "sound/mixer/mixer_channel.h"
#include "vm/core/model/class_closure.h"

namespace tq {
class CorePlayer;
}

namespace api::natives {

// Streams are numbered 1, 2, ... across the process; after 2^53 - 1 (the
// largest count a script Number holds exactly) the numbering restarts at 0.
uint64_t followingNetStreamSerial(uint64_t previous);
// The next number from the process-wide count (any thread).
uint64_t takeNetStreamSerial();

// Its command numbers (what `invoke` takes; the members run the same).
// 202 is a command by name, with the stream as its first argument as 203's;
// the rest take their arguments from the first on. Times are seconds to
// script and milliseconds inside (a negative setting stores 0). Numbers of
// what this system has no part for (sources to publish) do nothing and
// answer undefined.
enum NetStreamCommand : uint32_t {
  kStreamClose = 0,
  kStreamSetBufferTime = 4,
  kStreamGetCheckPolicyFile = 5,
  kStreamSetCheckPolicyFile = 6,
  kStreamCall = 202,
  kStreamOpen = 203,
  kStreamGetTime = 300,
  kStreamGetCurrentFps = 301,
  kStreamGetBufferTime = 302,
  kStreamGetBufferLength = 303,
  kStreamGetLiveDelay = 304,
  kStreamGetBytesLoaded = 305,
  kStreamGetBytesTotal = 306,
  kStreamGetDecodedFrames = 307,
  kStreamGetVideoCodec = 311,
  kStreamGetAudioCodec = 313,
  kStreamGetFarID = 340,
  kStreamGetNearNonce = 341,
  kStreamGetFarNonce = 342,
  kStreamGetInfo = 343,
  kStreamGetMaxPauseBufferTime = 400,
  kStreamSetMaxPauseBufferTime = 401,
  kStreamGetBufferTimeMax = 410,
  kStreamSetBufferTimeMax = 411,
  kStreamGetBackBufferTime = 450,
  kStreamSetBackBufferTime = 451,
  kStreamGetBackBufferLength = 452,
  kStreamStep = 453,
  kStreamGetInBufferSeek = 454,
  kStreamSetInBufferSeek = 455,
};

class NetStreamObject : public NetBridgeObject, public tq::NetStreamPeer {
 public:
  NetStreamObject(tq::DispatchTable* table, tq::ScriptObject* delegate)
      : NetBridgeObject(table, delegate, "glint.net::NetStream"), serialNumber_(takeNetStreamSerial()) {}
  ~NetStreamObject() override;
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  void _open(api::glint_net::NetConnection connection, tq::String* peerID);
  tq::pc::Value invoke(uint32_t command, int32_t count, const uint64_t* args);
  tq::pc::Value invokeWithArgsArray(uint32_t command, builtin::Array args);
  void play(int32_t count, const uint64_t* args);
  void pause();
  void resume();
  void togglePause();
  void seek(double offset);
  void step(int32_t frames);
  void close();
  void dispose();
  void publish(tq::String* name, tq::String* type);
  void attachCamera(tq::pc::Value theCamera, int32_t snapshotMilliseconds);
  void attachAudio(tq::pc::Value microphone);
  void send(tq::String* handlerName, int32_t count, const uint64_t* args);
  void appendBytes(tq::pc::ObjectHandle bytes);
  void appendBytesAction(tq::String* action);
  double get_time();
  double get_currentFPS();
  double get_bufferTime();
  void set_bufferTime(double value);
  double get_bufferLength();
  uint32_t get_bytesLoaded();
  uint32_t get_bytesTotal();
  uint32_t get_decodedFrames();
  uint32_t get_videoCodec();
  uint32_t get_audioCodec();
  double get_liveDelay();
  double get_maxPauseBufferTime();
  void set_maxPauseBufferTime(double value);
  double get_bufferTimeMax();
  void set_bufferTimeMax(double value);
  double get_backBufferTime();
  void set_backBufferTime(double value);
  double get_backBufferLength();
  bool get_inBufferSeek();
  void set_inBufferSeek(bool value);
  tq::pc::Value get_client();
  void set_client(tq::pc::Value value);
  bool get_checkPolicyFile();
  void set_checkPolicyFile(bool value);
  uint32_t get_objectEncoding() { return objectEncoding_; }
  bool get_audioReliable() { return reliable_[0] != 0; }
  void set_audioReliable(bool value) { setReliable(0, value); }
  bool get_videoReliable() { return reliable_[1] != 0; }
  void set_videoReliable(bool value) { setReliable(1, value); }
  bool get_dataReliable() { return reliable_[2] != 0; }
  void set_dataReliable(bool value) { setReliable(2, value); }
  tq::String* get_farID();
  tq::String* get_nearNonce();
  tq::String* get_farNonce();
  builtin::Array get_peerStreams();
  void play2(int32_t count, const uint64_t* args);
  void preloadEmbeddedData(int32_t count, const uint64_t* args);
  bool get_useHardwareDecoder();
  void set_useHardwareDecoder(bool value);
  api::glint_net::NetStreamInfo get_info();
  api::glint_media::SoundTransform get_soundTransform();
  void set_soundTransform(api::glint_media::SoundTransform value);

  // Whether the stream was opened on that connection link (only compared).
  bool openedOn(const void* connectionLink) const { return link_ && connectionLink_ == connectionLink; }
  bool opened() const { return link_ != nullptr; }
  // The code that made the connection the stream was opened on.
  tq::GCTraceableObject* connectionCode() const { return connectionCode_.get(); }

  // The display the stream's pictures go to from now on (a Video or a
  // video texture; the one before no longer gets them); nothing once the
  // stream is disposed.
  void attachVideo(std::weak_ptr<tq::NetStreamVideoSink> display) {
    display_ = display;
    if (link_) link_->attachVideo(std::move(display));
  }
  // A display lets go of the stream: the stream shows on nothing, unless
  // another display took it since (that one keeps it).
  void detachVideo(const tq::NetStreamVideoSink* display) {
    if (display_.lock().get() == display || display_.expired()) attachVideo({});
  }

  // The stream's number across the process, fixed at construction.
  uint64_t serialNumber() const { return serialNumber_; }

  // tq::NetStreamPeer.
  void netStatus(const std::string& code, const std::string& level, const std::string& description) override;
  void keepAliveForFrame(tq::NetKeepAlive& window) override;
  void dataMessage(const uint8_t* payload, size_t length, uint32_t timeMs) override;
  void playComplete() override;
  void preloadComplete() override;
  void rendered() override;
  void seekPoint(double seconds, double position) override;
  bool hearsSeekStart() const override { return movieVersion_ >= 12; }
  bool onPeerConnect(tq::NetStreamPeer* subscriber) override;

 private:
  tq::Atom runCommand(uint32_t command, int32_t count, const tq::Atom* args) override;
  // The commands by name of a stream (202): its arguments from the fourth
  // on. A name a local stream has no use for does nothing.
  void runNamedCommand(const std::string& name, int32_t count, const tq::Atom* args);
  void openOn(tq::ScriptObject* connection, tq::Atom peerID);
  void playNamed(int32_t count, const tq::Atom* args);
  // The name as a URL beside the asking movie (into `request.url`), and the
  // asking content's right to load it: false when it has none (with
  // `raise`, the caller's SecurityError instead).
  bool checkStreamUrl(tq::NetStreamPlayRequest& request, bool raise);
  void playWithOptions(tq::Atom options);
  void preloadWithOptions(tq::Atom options);
  void setBufferTimeMs(double seconds);
  // The reliability of audio (0), video (1) or data (2), to the link.
  void setReliable(int kind, bool value);
  tq::Atom makeInfo();
  // The stream's link, or Error 2154 (the connection failed or the stream
  // was disposed).
  tq::NetStreamLink& live();
  void keepWhilePlaying();
  // Calls the client's method of that name with the one value, when the
  // client has one.
  void callClient(const char* name, tq::Atom value);
  // The client's method of that name with the arguments, when it has one
  // (its error reaches the player's error report); then, for movies of
  // version 12 or later, "mediaTypeData" {handler, args}.
  void deliverCall(tq::String* name, int32_t count, tq::Atom* args, double seconds, bool dataEvent = true);
  // The retained payload's value when it is exactly that name and one
  // value, else null.
  tq::Atom retainedValue(const std::string& payload, const char* name);
  // The picture size and rate an "onMetaData" object gives, to the stream.
  void sniffMetaData(tq::Atom info);
  // {code: "NetStream.Play.Complete", level: "status"} for onPlayStatus.
  tq::Atom completionInfo();
  // Lets go of the object once its play ended and nothing is due.
  void releaseWhenDone();
  // Calls addressed to the stream go to its client when it has one.
  tq::ScriptObject* callbackTarget() override;

  struct KeepAlive {
    KeepAlive(tq::Collector* c, NetStreamObject* s) : self(c, s) {}
    tq::GCRootRC<NetStreamObject> self;
  };
  std::unique_ptr<tq::NetStreamLink> link_;
  // The display the stream shows on (held weakly, as the link holds it).
  std::weak_ptr<tq::NetStreamVideoSink> display_;
  // The connection link the stream was opened on, never followed.
  const void* connectionLink_ = nullptr;
  tq::GCMember<tq::GCTraceableObject> connectionCode_;
  std::unique_ptr<KeepAlive> keep_;
  tq::GCMemberRC<tq::ScriptObject> client_;
  // The sound transform in hundredths.
  tq::SoundTransformRecord soundTransform_;
  // The last name played, for info's resource name.
  std::string resourceName_;
  bool local_ = false;
  // Hardware decoding allowed; fixed once the stream first plays.
  bool useHardwareDecoder_ = true;
  bool played_ = false;
  // Set by preloadEmbeddedData: only the file's data is wanted.
  bool preloading_ = false;
  bool checkPolicyFile_ = false;
  uint32_t bufferTimeMs_ = 0;
  uint32_t maxPauseBufferMs_ = 600000;
  uint32_t bufferTimeMaxMs_ = 0;
  uint32_t backBufferMs_ = 3000;
  bool inBufferSeek_ = false;
  uint32_t objectEncoding_ = 3;
  // Audio, video, data: 1 reliable, 0 not; audio 2 until script sets it
  // (reliable while the stream has a buffer time).
  int8_t reliable_[3] = {2, 1, 1};
  // The version of the movie whose code made the stream.
  int32_t movieVersion_ = 0;
  // The last "onMetaData" and "onXMPData" payloads, for info.
  std::string metaData_, xmpData_;
  // Sample access granted by the stream's "|RtmpSampleAccess".
  bool audioAccess_ = false, videoAccess_ = false;
  const uint64_t serialNumber_;
};


constexpr uint32_t kNetStreamClassNumber = 700;
constexpr uint32_t kNetConnectionClassNumber = 453;
constexpr uint32_t kNetMonitorClassNumber = 710;

// Its instances: the streams opened, in order.
class NetStreamClass : public NetInstanceClass {
 public:
  NetStreamClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : NetInstanceClass(table, delegate) {}
};

// A monitor of the player's streams: lists the live ones its code may
// reach and hears "netStreamCreate" for each new one such code opens.
// It registers with its player's net monitor registry when made and leaves
// it when destroyed, unless the player is going away by then.
class NetMonitorObject : public EventDispatcherObject {
 public:
  NetMonitorObject(tq::DispatchTable* table, tq::ScriptObject* delegate);
  ~NetMonitorObject() override;
  bool gcTrace(tq::Collector* c, size_t cursor) override;
  tq::pc::ObjectHandle listStreams();
  // The code that made the monitor (what it may see).
  tq::GCTraceableObject* creatorCode() const { return creatorCode_.get(); }

 private:
  tq::GCMember<tq::GCTraceableObject> creatorCode_;
  // The player whose registry holds it, and that player's serial (0: none):
  // the serial tells whether the pointer is still a player when it goes.
  tq::CorePlayer* player_ = nullptr;
  uint64_t playerSerial_ = 0;
};

class NetMonitorClass : public tq::ClassClosure {
 public:
  NetMonitorClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

}  // namespace api::natives
