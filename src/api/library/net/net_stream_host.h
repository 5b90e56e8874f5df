// The seam between the script NetStream class and the stream playback the
// media layer runs: the class opens a stream on its connection's link and
// hands it plays, pauses, seeks, closes and appended bytes; the stream
// calls back with its status events. The media layer fills it
// (media/stream/script_streams.h); a player without one opens no stream
// (every NetStream construction raises ArgumentError 2126).
//
// Everything here runs on the player thread; the stream's own threads
// never call the peer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sound/mixer/sound_transform_record.h"
#include "render/pixels/yuv_picture.h"

namespace tq {

class CameraControl;
class MicrophoneDevice;
class NetConnectionLink;
class NetKeepAlive;

// What the script object offers its stream.
class NetStreamPeer {
 public:
  virtual ~NetStreamPeer() = default;
  // A "netStatus" event with an info object {code, level} (and
  // "description" when not empty).
  virtual void netStatus(const std::string& code, const std::string& level, const std::string& description) = 0;
  // A data message when the stream clock reaches its time: the AMF0 values
  // of its payload (a handler name, then its arguments), unchecked.
  virtual void dataMessage(const uint8_t* payload, size_t length, uint32_t timeMs) {
    (void)payload;
    (void)length;
    (void)timeMs;
  }
  // A file ended without announcing its completion in its data.
  virtual void playComplete() {}
  // The data a file embeds ahead of its pictures was all delivered.
  virtual void preloadComplete() {}
  // The network service's frame starts (or the stream joins a connection
  // during it): the script objects that hear this stream join its
  // keep-alive window (net_keep_alive.h).
  virtual void keepAliveForFrame(NetKeepAlive&) {}
  // The stream showed a picture in the frame just stepped (after that
  // frame's status events).
  virtual void rendered() {}
  // A seek point in appended bytes (a key frame's time and the position of
  // its tag since the last reset), during the appendBytes call that gave it.
  virtual void seekPoint(double seconds, double position) {
    (void)seconds;
    (void)position;
  }
  // Whether a seek is told first with "NetStream.SeekStart.Notify"
  // (content of version 12 on).
  virtual bool hearsSeekStart() const { return false; }
  // A publisher to direct connections is asked whether a peer's stream
  // may play from it: its client's "onPeerConnect" with the subscriber's
  // stream; only a false answer refuses.
  virtual bool onPeerConnect(NetStreamPeer* subscriber) {
    (void)subscriber;
    return true;
  }
};

// Payload bytes of the messages a stream has read, by kind, and bytes a
// second: recent rates (`allActive` with paused time left out) and the
// rate handed to decoding.
struct NetStreamStatistics {
  double all = 0, audio = 0, video = 0, data = 0;
  double allRate = 0, allActiveRate = 0, audioRate = 0, videoRate = 0, dataRate = 0, playbackRate = 0;
  // Pictures decoded and never shown (the clock passed them).
  double droppedFrames = 0;
  // What the stream holds and has not played, by kind (sound, video,
  // data): bytes and seconds, what its decoders hold included.
  double bufferBytes[3] = {};
  double bufferSeconds[3] = {};
};

struct NetStreamPlayRequest {
  // No name (play(null)): the stream plays the bytes script appends.
  bool appendedBytes = false;
  // A data-input object given to play: the whole file, its bytes read
  // from the object when play was called.
  bool fromBytes = false;
  std::vector<uint8_t> bytes;
  // The name as script gave it, and the URL of the movie it is relative to.
  std::string name;
  std::string baseUrl;
  // The name resolved beside that movie (empty when no content asked).
  std::string url;
  // Milliseconds; -2 when not given, -1 and -2 mean from the start for a
  // local file.
  double startMs = -2;
  double lengthMs = -1;
  // Script turned the platform's decoders off (useHardwareDecoder false):
  // only the software ones may decode.
  bool softwareOnly = false;
};

// A Video showing a stream: each picture the stream shows, as 0xAARRGGBB
// rows (opaque unless the picture has alpha, then premultiplied), stride
// in pixels, converted from YUV in the video's colour space: its number
// 0 BT.601, 1 BT.709, 2 SMPTE 240M, 3 FCC, plus 16 for full-range video.
// The display keeps the last picture until it is cleared or shows another.
class NetStreamVideoSink {
 public:
  virtual ~NetStreamVideoSink() = default;
  virtual void showPicture(int32_t width, int32_t height, const uint32_t* pixels, int32_t stride,
                           int32_t colorSpace) = 0;
  // A display that draws the planes itself (a GPU stage converts them
  // there) takes pictures without alpha this way instead, unconverted; the
  // picture is shared and never written again.
  virtual bool takesPlanes() const { return false; }
  virtual void showPlanes(std::shared_ptr<const YuvPlanePicture> picture, int32_t colorSpace) {
    (void)picture;
    (void)colorSpace;
  }
  // A display the platform's own video player draws into: a stage video
  // or a video texture. Such a display plays MP4 files and playlists
  // through that player, not the stream's decoders.
  enum class PlatformPlayed { kNo, kStageVideo, kVideoTexture };
  virtual PlatformPlayed platformPlayed() const { return PlatformPlayed::kNo; }
  // The platform player's word on how it draws (a stage video's): drawn
  // by it from the start of playback, unavailable when its item failed.
  // Pictures it hands on then tell nothing of a render state themselves.
  virtual void platformRenderState(bool available) { (void)available; }
};

enum class AppendBytesAction { kResetBegin, kResetSeek, kEndSequence };

// One stream of a script object. Destroying it closes the stream without
// events.
class NetStreamLink {
 public:
  virtual ~NetStreamLink() = default;
  // False when nothing plays (the cause was posted as a status event, or
  // the name was refused).
  virtual bool play(const NetStreamPlayRequest& request) = 0;
  // Delivers only the data messages the named file embeds ahead of its
  // pictures and sound, then `preloadComplete`; false as for play.
  virtual bool preload(const NetStreamPlayRequest& request) {
    (void)request;
    return false;
  }
  virtual void pause() = 0;
  virtual void resume() = 0;
  virtual void togglePause() = 0;
  // To the key frame at or before `seconds` (negative is 0).
  virtual void seek(double seconds) = 0;
  // In-buffer seeking: script's switch and what it keeps of what played
  // (ms); whether it is in force now, how much is kept (seconds), and a
  // step of `frames` pictures inside the buffer (nothing when not in
  // force).
  virtual void setInBufferSeek(bool on) { (void)on; }
  virtual void setBackBufferTime(uint32_t ms) { (void)ms; }
  virtual bool inBufferSeek() { return false; }
  virtual double backBufferLength() { return 0; }
  virtual void step(int32_t frames) { (void)frames; }
  // Over a peer-to-peer connection: whether the stream's audio (kind 0),
  // video (1) or data (2) must arrive whole (a link that sends over no
  // such connection ignores it).
  virtual void setReliable(int kind, bool reliable) { (void)kind, (void)reliable; }
  // Ends playing; the stream can play again.
  virtual void close() = 0;
  virtual bool playing() = 0;
  // Status events posted and not yet delivered.
  virtual bool eventsPending() = 0;
  virtual bool appendMode() = 0;
  virtual void appendBytes(const uint8_t* data, size_t length) = 0;
  virtual void appendBytesAction(AppendBytesAction action) = 0;
  virtual double time() = 0;
  virtual double bufferLength() = 0;
  virtual void setBufferTime(uint32_t ms) = 0;
  virtual double bytesLoaded() = 0;
  virtual double bytesTotal() = 0;
  virtual uint32_t decodedFrames() = 0;
  // The codec id of the current video (0 before any).
  virtual uint32_t videoCodec() = 0;
  // The sound format of the current audio (the flags byte's high four
  // bits; 0 before any).
  virtual uint32_t audioCodec() { return 0; }
  // Past this much buffered (ms, 0 none) the stream's clock catches up.
  virtual void setBufferTimeMax(uint32_t ms) { (void)ms; }
  // Whether a most for the buffer applies now: to a stream whose pace is
  // not its file's own (appended bytes, a server's stream).
  virtual bool takesBufferTimeMax() { return appendMode(); }
  // The stream's sound transform (script's soundTransform), kept across
  // plays.
  virtual void setSoundTransform(const SoundTransformRecord& transform) { (void)transform; }
  virtual NetStreamStatistics statistics() { return {}; }
  // Pictures a second over the last ones shown.
  virtual double currentFps() { return 0; }
  // What the stream's "onMetaData" says of its pictures (NaN where it says
  // nothing).
  virtual void metaData(double width, double height, double frameRate) {
    (void)width;
    (void)height;
    (void)frameRate;
  }
  // Publishing, on a media server's stream: "publish" with the name and
  // its type ("live" when empty) goes to the server, whose status events
  // follow; a stream that plays stops first. False when this stream cannot
  // publish (a local stream, or its connection is gone). `unpublish` ends
  // publishing (the server hears "closeStream").
  virtual bool publish(const std::string& name, const std::string& type) {
    (void)name;
    (void)type;
    return false;
  }
  virtual void unpublish() {}
  virtual bool publishing() { return false; }
  // The camera whose pictures the stream sends while it publishes (null:
  // none). The camera must be one of the player's camera host. A snapshot
  // (`snapshotMs` 0 or more) sends one picture, and for 1 or more an end
  // marker that many milliseconds later; -1 publishes every picture.
  virtual void attachCamera(CameraControl* camera, int32_t snapshotMs) {
    (void)camera;
    (void)snapshotMs;
  }
  // The microphone whose packets the stream sends while it publishes (null:
  // none; another one replaces it). The device must be one of the player's
  // microphone service. A change on a server's stream tells the server the
  // sound stopped (an empty audio message); what the microphone encodes
  // leaves only while the platform grants the microphone permission.
  virtual void attachAudio(MicrophoneDevice* microphone) { (void)microphone; }
  // A data message to the stream's subscribers, stamped with the publish
  // clock; false when the stream does not publish. Its payload is a
  // handler name, then the arguments: AMF0 values, or with `amf3` the
  // AMF3 form (a leading 0 byte, the name, then each argument behind
  // AMF0's switch to AMF3).
  virtual bool sendData(const uint8_t* payload, size_t length, bool amf3) {
    (void)payload;
    (void)length;
    (void)amf3;
    return false;
  }
  // Seconds of sound and pictures a stream playing at a buffer time of 0
  // holds that are not yet due (0 for every other stream).
  virtual double liveDelay() { return 0; }
  // The object encoding of the stream's connection (0 or 3): how `send`
  // writes its values.
  virtual uint32_t objectEncoding() { return 0; }
  // The display the stream's pictures go to from now on (an expired one:
  // none). Held weakly: the display may go first. A stream that has shown
  // a picture shows it on a newly attached display at once.
  virtual void attachVideo(std::weak_ptr<NetStreamVideoSink> display) = 0;
  // A direct peer stream's peer: its 64-digit id ("" for any other
  // stream).
  virtual std::string farId() { return std::string(); }
  // A publisher to direct connections: each subscriber's stream playing
  // from it now, in the order they joined.
  virtual void forEachPeerStream(const std::function<void(NetStreamPeer*)>& each) { (void)each; }
};

class NetStreamHost {
 public:
  virtual ~NetStreamHost() = default;
  // A stream on a connected link; `local` when the connection was made
  // with null (local files and appended bytes). Null when the host cannot
  // play on that connection.
  virtual std::unique_ptr<NetStreamLink> open(NetStreamPeer* peer, NetConnectionLink& connection, bool local) = 0;
  // A direct peer stream on an "rtmfp:" connection: `peerSpec` is
  // "directConnections" (a publisher to peers that reach this end),
  // "LocalPublisher" (the stream made for such a peer) or the 64-digit id
  // of the peer to play from. Null when the host has none.
  virtual std::unique_ptr<NetStreamLink> openPeer(NetStreamPeer* peer, NetConnectionLink& connection,
                                                  const std::string& peerSpec) {
    (void)peer, (void)connection, (void)peerSpec;
    return nullptr;
  }
  // The streams made for peers that reached the connection and play from
  // no publisher now.
  virtual void forEachUnconnectedPeerStream(NetConnectionLink& connection,
                                            const std::function<void(NetStreamPeer*)>& each) {
    (void)connection, (void)each;
  }
};

}  // namespace tq
