// The player's script streams: fills the NetStream class's host
// (api/library/net/net_stream_host.h) with local playback on connections made
// with null. Each stream is a `LocalPlayback` stepped once per player frame
// by `serviceFrame`, which also delivers the status events and data
// messages the stream posted since the last frame, in order (never inside
// the script call that caused them). The pictures it shows go to a picture sink (tq-play's
// video capture) and, in 32-bit pixels, to the Video a stream is attached
// to.
//
// Streams of a media server's connection (`ServerLink`,
// server_stream_link.cpp) play what the server sends for their "play":
// its status events and data messages in the order they came, its sound
// and pictures through the same decoding as appended bytes.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/library/net/net_stream_host.h"
#include "media/stream/play_buffer.h"
#include "player/core/runtime/stream_memory_source.h"
#include "player/core/runtime/telemetry_span.h"
#include "media/video/decoded_pictures.h"
#include "media/video/yuv_frame.h"
#include "netbase/loader/special_consumers.h"
#include "sound/mixer/sound_transform_record.h"

namespace tq::netconnection {
class NetConnectionCore;
}

namespace tq::stream {

class LocalPlayback;

// Where the streams' decoded sound plays (tq-play: a stream channel of the
// player's mixer). A stream opens its sound with its first PCM and closes
// it when its playback ends, restarts or seeks, so no sound of an old
// position is heard after the new one's. All on the player thread.
class StreamSoundOutput {
 public:
  virtual ~StreamSoundOutput() = default;
  struct Sound;
  virtual Sound* openSound(const void* stream) = 0;
  virtual void pcm(Sound* sound, const std::vector<uint8_t>& pcm, const PcmFormat& format) = 0;
  // The same with the stream time of its first frame (an output that keeps
  // the sound's position needs it).
  virtual void pcmAt(Sound* sound, uint32_t time, const std::vector<uint8_t>& pcm, const PcmFormat& format) {
    (void)time;
    this->pcm(sound, pcm, format);
  }
  // Where the sound is as heard, in stream time: the stream's clock keeps
  // to it. kNotKept: this output keeps no position (the stream's clock
  // runs on the player's).
  struct Position {
    enum State { kNotKept, kSilent, kWaiting, kHeard } state = kNotKept;
    double ms = 0;
  };
  virtual Position position(Sound* sound) {
    (void)sound;
    return {};
  }
  virtual void setTransform(Sound* sound, const SoundTransformRecord& transform) = 0;
  // While its stream is paused the sound plays nothing more of what it
  // was given (at most the piece it is playing ends); it goes on from there
  // when the stream resumes.
  virtual void setPaused(Sound* sound, bool paused) {
    (void)sound;
    (void)paused;
  }
  // How much faster the stream wants its sound played, to bring a buffer
  // that grew past its maximum back (the play buffer's catch-up interval:
  // 0 normal speed, else h plays h / (h - 1) as fast, pitch kept).
  virtual void setCatchUp(Sound* sound, int32_t hint) {
    (void)sound;
    (void)hint;
  }
  virtual void closeSound(Sound* sound) = 0;
};

// One stream's sound in a StreamSoundOutput: opened with its first PCM
// under the transform last set, closed on demand (the output is passed on
// every call: none, nothing happens). It is its stream's sound clock: where
// the output says the sound is heard.
class StreamSoundLink final : public StreamSoundClock {
 public:
  // StreamSoundClock: only the position as heard is kept here.
  uint64_t samplesPlayed44k() const override { return 0; }
  double lastStepAt() const override { return 0; }
  double previousStepAt() const override { return 0; }
  bool finished() const override { return true; }
  Heard heardAt(double* ms) const override;

  // PCM stamped with the stream time of its first byte, held here until
  // `release` lets it go.
  void hold(uint32_t time, const std::vector<uint8_t>& pcm, const PcmFormat& format);
  // To the output, what is held and stamped up to `upToMs` (-1: nothing).
  // The stream lets sound go only while its clock runs (not buffering or
  // paused), a little ahead of it, so the sound keeps to the pictures and
  // stops with a pause.
  void release(StreamSoundOutput* out, const void* stream, int64_t upToMs);
  void setTransform(StreamSoundOutput* out, const SoundTransformRecord& transform);
  // The stream's pause, as it stands now (told to the output on a change).
  void setPaused(StreamSoundOutput* out, bool paused);
  // The stream's catch-up interval, as it stands now (told on a change).
  void setCatchUp(StreamSoundOutput* out, int32_t hint);
  // Also drops what is held.
  void close(StreamSoundOutput* out);
  // How far ahead of the stream clock sound goes to the output: more than
  // the mixer fills ahead, so the channel never runs dry between frames.
  static constexpr int64_t kLeadMs = 500;
  // The `upToMs` for a playback as it stands.
  static int64_t dueFor(LocalPlayback& playback);

 private:
  struct Held {
    uint32_t time;
    std::vector<uint8_t> pcm;
    PcmFormat format;
  };
  StreamSoundOutput::Sound* sound_ = nullptr;
  StreamSoundOutput* out_ = nullptr;  // where sound_ is open
  SoundTransformRecord transform_;
  bool paused_ = false;
  int32_t catchUp_ = 0;
  std::deque<Held> held_;
};

class LocalPlayback;

// A stream's download as the loader's stream feed consumer reaches it: the
// bytes go to the playback until the stream lets go (it closed or played
// again), after which the consumer feeds nothing more.
class StreamDownloadTarget final : public StreamFeedTarget {
 public:
  explicit StreamDownloadTarget(LocalPlayback* playback) : playback_(playback) {}
  bool hasNativeStream() const override { return playback_ != nullptr; }
  void takeSource(const ParsedUrl&) override {}
  void feed(const uint8_t* bytes, size_t length, int64_t expectedLength) override;
  void letGo() { playback_ = nullptr; }

 private:
  LocalPlayback* playback_;
};

class ScriptStreams final : public NetStreamHost, public StreamMemorySource {
 public:
  // The player's millisecond clock (the virtual clock in headless runs).
  using Clock = std::function<uint32_t()>;
  // Opens the file a local stream name stands for (relative to the URL of
  // the content that plays it): a descriptor the stream then owns, or -1
  // when there is none or it may not be read (outside the content's
  // folders).
  using Resolver = std::function<int(const std::string& name, const std::string& baseUrl)>;
  // Each picture a stream shows: the stream's number (1 for the first
  // opened), the picture's stream time.
  using PictureSink = std::function<void(uint32_t stream, uint32_t time, const YuvFrame& picture)>;

  ScriptStreams(Clock clock, Resolver resolve);
  ~ScriptStreams() override;
  ScriptStreams(const ScriptStreams&) = delete;
  ScriptStreams& operator=(const ScriptStreams&) = delete;

  // Starts the download of a stream's http or https URL through the
  // player's URL loader, its bytes to `target` as they arrive (the
  // loader's stream feed consumer); the answer stops it when the stream
  // lets go first. Empty: nothing started (the load may also have failed
  // at once, which the target hears as an end). None: such URLs are not
  // found.
  using Downloader =
      std::function<std::function<void()>(const std::string& url, std::shared_ptr<StreamFeedTarget> target)>;
  void setDownloader(Downloader downloader) { downloader_ = std::move(downloader); }
  void setPictureSink(PictureSink sink) { sink_ = std::move(sink); }
  // None: the streams' sound is decoded and dropped.
  void setSoundOutput(StreamSoundOutput* output) { soundOutput_ = output; }
  // Each playback's statistics line as it ends (the player's statistics
  // log, when its switch is on); none: no lines.
  using StatisticsLog = std::function<void(const std::string& line)>;
  void setStatisticsLog(StatisticsLog log) { statisticsLog_ = std::move(log); }
  // The core behind a script connection's link (null: not a server
  // connection of this player); none: streams open on the local
  // connection only.
  using ServerCores = std::function<std::shared_ptr<netconnection::NetConnectionCore>(NetConnectionLink&)>;
  void setServerCores(ServerCores cores) { serverCores_ = std::move(cores); }
  // Where each frame's stepping of the local streams is timed
  // (".network.local"); none: it is not.
  void setTelemetry(PlayerTelemetryOutlet* telemetry) { telemetry_ = telemetry; }
  // MP4 files and playlists shown by a stage video or a video texture play
  // in the platform's video player (av_player_stage_video.h), reading
  // through the resolver; off: the streams' own decoders play what they
  // can of them.
  void setPlatformVideo(bool on) { platformVideo_ = on; }

  // NetStreamHost.
  std::unique_ptr<NetStreamLink> open(NetStreamPeer* peer, NetConnectionLink& connection, bool local) override;
  std::unique_ptr<NetStreamLink> openPeer(NetStreamPeer* peer, NetConnectionLink& connection,
                                          const std::string& peerSpec) override;
  void forEachUnconnectedPeerStream(NetConnectionLink& connection,
                                    const std::function<void(NetStreamPeer*)>& each) override;

  // Once per player frame on the player thread: every stream steps, then
  // their status events reach script.
  void serviceFrame();
  // Pauses every playing stream while the application is away (true) and
  // resumes those it paused (false); a stream script paused, or paused or
  // resumed meanwhile, stays as script left it.
  void setMediaPaused(bool paused);
  // Stops every stream's decoding (before the player closes).
  void shutdown();
  // StreamMemorySource: what the streams hold queued.
  uint64_t bufferedBytes() const override;

  class Stream;
  class ServerLink;

 private:
  friend class Stream;
  void forget(Stream* s);
  std::unique_ptr<NetStreamLink> openServer(NetStreamPeer* peer, std::shared_ptr<netconnection::NetConnectionCore> core,
                                            int role = 0, const std::string& peerId = std::string());
  // Direct peer streams: the publishers to direct connections and the
  // streams made for peers, of one connection.
  std::vector<ServerLink*> peerLinksOf(netconnection::NetConnectionCore* core, int role);
  void forgetServer(ServerLink* s);
  void serviceServers(uint32_t now);
  void shutdownServers();

  Clock clock_;
  Resolver resolve_;
  Downloader downloader_;
  PictureSink sink_;
  StreamSoundOutput* soundOutput_ = nullptr;
  StatisticsLog statisticsLog_;
  // Pictures into 32-bit pixels for the Video displays (BT.601, video
  // range), made on first use.
  YuvConverter* converter_ = nullptr;
  std::vector<Stream*> streams_;
  std::vector<ServerLink*> servers_;
  ServerCores serverCores_;
  PlayerTelemetryOutlet* telemetry_ = nullptr;
  uint32_t opened_ = 0;
  bool platformVideo_ = false;
};

}  // namespace tq::stream
