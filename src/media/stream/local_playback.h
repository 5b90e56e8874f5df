// Headless playback of a local KDV file on the stream core: the file's
// bytes go through the appended-bytes reader into the play buffer, its
// video messages into a media decode host, and each frame the picture due
// at the stream clock goes to a presenter. Status events are the stream's
// own ("NetStream.Play.Start", the buffer events, "NetStream.Play.Stop",
// and the failures "NetStream.Play.StreamNotFound" and
// "NetStream.Play.FileStructureInvalid", level "error").
//
// Not built yet: the stream sound (decoded audio goes to an audio sink, not
// the mixer, and the clock is the player clock), seeking, pausing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "media/stream/kdv_tag_reader.h"
#include "media/stream/play_buffer.h"
#include "media/video/audio_stage.h"
#include "media/video/media_decode_host.h"

namespace tq::stream {

class LocalPlayback final : public PlayBufferHost, public AppendedBytesHost {
 public:
  using StatusSink = std::function<void(const std::string& code, const std::string& level)>;
  using Presenter = std::function<void(uint32_t streamTime, const YuvFrame& picture)>;
  // The PCM of each audio message as it is taken for decoding.
  using AudioSink = std::function<void(uint32_t time, const std::vector<uint8_t>& pcm, const PcmFormat& format)>;

  LocalPlayback(StatusSink status, Presenter presenter);
  ~LocalPlayback() override;
  LocalPlayback(const LocalPlayback&) = delete;
  LocalPlayback& operator=(const LocalPlayback&) = delete;

  // Opens the file and starts buffering. A file that cannot be opened posts
  // "NetStream.Play.StreamNotFound" and answers false.
  bool play(const std::string& path, uint32_t now);
  // One frame of the player at `now` (ms): reads on, feeds the decoder,
  // presents the picture due, posts the due events.
  void frame(uint32_t now);
  void close();

  bool ended() const { return stopPosted_; }
  void setBufferTime(uint32_t ms) { buffer_.setBufferTime(ms); }
  void setAudioSink(AudioSink sink) { audioSink_ = std::move(sink); }

  // PlayBufferHost
  StreamCoreState& coreState() override { return state_; }
  uint32_t nowMs() override { return now_; }
  void postStatus(const std::string& code, const std::string& level, const std::string&) override {
    status_(code, level);
  }
  // AppendedBytesHost
  PlayBuffer& playBuffer() override { return buffer_; }
  uint32_t streamId() override { return 1; }

 private:
  void readMore();
  void feedDecoder();
  int32_t videoCodecOf(const MediaMessage* m) const;

  StatusSink status_;
  Presenter presenter_;
  AudioSink audioSink_;
  AudioStage audio_;
  std::vector<uint8_t> pcm_;
  StreamCoreState state_;
  PlayBuffer buffer_;
  AppendedBytesReader reader_;
  MediaDecodeHost* host_ = nullptr;
  int32_t hostCodec_ = -1;
  std::FILE* file_ = nullptr;
  bool fileEnded_ = false;
  bool clockStarted_ = false;
  bool failed_ = false;
  bool stopPosted_ = false;
  MediaMessage* heldVideo_ = nullptr;
  uint32_t now_ = 0;
};

}  // namespace tq::stream
