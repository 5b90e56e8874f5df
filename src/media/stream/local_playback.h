// Headless playback of a local KDV or MP4 file on the stream core: the
// file's messages (an MP4 file's samples as tags) go
// through the appended-bytes reader into the play buffer, its video
// messages into a media decode host, and each frame the picture due at the
// stream clock goes to a presenter. Status events are the stream's own
// ("NetStream.Play.Start", the buffer events, "NetStream.Play.Stop", and
// the failure "NetStream.Play.StreamNotFound", level "error", for a file
// that cannot be opened or is of no kind played here; for an MP4 file
// that cannot play "NetStream.Play.FileStructureInvalid" or
// "NetStream.Play.NoSupportedTrackFound", level "status"). A playlist
// plays nothing and posts nothing (only a platform video player takes one).
//
// Pausing freezes the stream clock; a seek goes to the file playback
// source (a KDV file's first key frame from the last tag at or before the
// time on, an MP4 file's key frame at or before it) and buffers again from
// there. Without a file the stream plays the bytes appended to it.
//
// Data messages (type 18, and type 15 without its leading 0 byte) go to a
// data sink when the stream clock reaches their time, at most 17 a frame;
// one that announces "NetStream.Play.Complete" early is held until the
// stream has really ended. A file (not appended bytes) that ends without
// such a message reports its completion itself, after the stop.
//
// The stream's "Data feeder" thread moves the sound and video messages from
// the play buffer to the decode hosts: one round each player frame, holding
// the stream's output lock, then the buffer's lock; the player thread waits
// for the round (and the decoders) before it takes the picture due, so a
// run on the virtual clock stays reproducible. Sound is decoded on a decode
// host's audio thread and its PCM handed to an audio sink on the player
// thread, each frame after the decoders have caught up.
//
// A local file, a download and a preload are read by the stream's file
// playback source (`FilePlaybackSource`, a thread of its own that
// recognises the file, reads it and seeks in it; one per stream, reopened
// by each play); a download's bytes are handed to it as they arrive.
//
// Not built yet: the stream sound (the audio sink stands where the mixer
// would pull, and the clock is the player clock).
#pragma once

#include <condition_variable>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/stream/file_playback_source.h"
#include "media/stream/kdv_tag_reader.h"
#include "media/stream/mp4_tag_source.h"
#include "media/stream/platform_video_player.h"
#include "media/stream/play_buffer.h"
#include "media/stream/rate_meters.h"
#include "media/stream/seek_back_cache.h"
#include "media/stream/stream_feeder.h"
#include "media/stream/stream_video_output.h"
#include "media/video/audio_stage.h"
#include "media/video/media_decode_host.h"

namespace tq::stream {

// How far ahead of the clock the video host may hold samples for a buffer
// time: none kept back without a buffer, the buffer less the 350 ms the
// picture queue covers (at least 100) for 350 up to 2349 ms, else 2000.
constexpr uint32_t decoderBufferTarget(uint32_t bufferTimeMs) {
  if (bufferTimeMs == 0) return 0;
  if (bufferTimeMs >= 350 && bufferTimeMs < 2350) return bufferTimeMs - 350 < 100 ? 100 : bufferTimeMs - 350;
  return 2000;
}

class LocalPlayback final : public PlayBufferHost, public AppendedBytesHost {
 public:
  using StatusSink = std::function<void(const std::string& code, const std::string& level)>;
  using Presenter = std::function<void(uint32_t streamTime, const YuvFrame& picture)>;
  // The stream's PCM in time order as the audio thread decodes it (the
  // stream time of its first byte).
  using AudioSink = std::function<void(uint32_t time, const std::vector<uint8_t>& pcm, const PcmFormat& format)>;
  // A data message's AMF0 values as they stand in the payload.
  using DataSink = std::function<void(uint32_t time, const uint8_t* payload, size_t length)>;
  // The completion of a file that sent none of its own.
  using CompleteSink = std::function<void()>;
  // What showing pictures tells script, at the end of the frame that
  // showed one: that it did (`rendered`), and status events that carry a
  // description (the completion of a seek).
  using RenderSink = std::function<void()>;
  using DescribedStatusSink =
      std::function<void(const std::string& code, const std::string& level, const std::string& description)>;
  // Payload bytes of the messages read, by kind, and bytes a second.
  struct ByteCounts {
    uint64_t all = 0, audio = 0, video = 0, data = 0;
    uint32_t videoMessages = 0;
  };
  struct Rates {
    // Recent rates of all bytes and by kind; `allActive` leaves paused
    // time out; `playback` is what went to decoding (audio and video)
    // over its stream time.
    double all = 0, allActive = 0, audio = 0, video = 0, data = 0, playback = 0;
  };

  LocalPlayback(StatusSink status, Presenter presenter);
  ~LocalPlayback() override;
  LocalPlayback(const LocalPlayback&) = delete;
  LocalPlayback& operator=(const LocalPlayback&) = delete;

  // Opens the file and starts buffering. A file that cannot be opened posts
  // "NetStream.Play.StreamNotFound" and answers false.
  bool play(const std::string& path, uint32_t now);
  // The same for an open file (owned from here on; null: not found).
  bool play(std::FILE* file, uint32_t now);
  // The same for the whole of a data-input object's bytes (copied).
  bool playBytes(const uint8_t* data, size_t length, uint32_t now);
  // Reads only the data the file embeds ahead of its pictures and sound
  // (through the file playback source, as a play does): its data messages
  // up to the first audio or video tag stamped after 0, at most 17 a
  // frame, then the preload sink. Nothing is decoded. A file
  // that cannot be opened posts "NetStream.Play.StreamNotFound"; one that
  // is not KDV (nor MP4) too.
  bool preload(std::FILE* file, uint32_t now);
  bool preloading() const { return preloading_; }
  // The same for a download (its bytes by `progressiveBytes`): the data
  // waits for the bytes it needs; a download that brings no stream posts
  // "NetStream.Play.StreamNotFound" (level "error").
  bool preloadProgressive(uint32_t now);
  // Plays a file as it downloads: its bytes arrive by
  // `progressiveBytes` (handed to the file playback source, which keeps
  // them in a temporary file, or in paged memory when none can be made,
  // so a seek inside what arrived reads it again) and `progressiveEnd`
  // says the download is over. "NetStream.Play.Start" waits for the
  // source to recognise the file (a KDV header, an MP4 file's movie box);
  // a download that brings none (no bytes, an error page, another kind of
  // file) posts "NetStream.Play.StreamNotFound" (level "error"), and one
  // cut short plays the tags that came whole. A seek past the key frames
  // of a KDV download waits for its bytes while they still come.
  bool playProgressive(uint32_t now);
  // `expected` is the length the server announced (-1 or 0: unknown).
  void progressiveBytes(const uint8_t* data, size_t length, int64_t expected);
  void progressiveEnd(int64_t expected);
  bool progressive() const { return progressive_; }
  // Plays the bytes of appendBytes (a file header first). Bytes script
  // appends to a stream of the local connection have no connection behind
  // them; bytes a media server sent for the stream come from no local
  // source. Either may be played faster to bring an overfull buffer back
  // (see PlayBuffer::catchUpInterval); a file or a download never is.
  enum class AppendedFrom : uint8_t { kScript, kServer };
  void playAppended(uint32_t now, AppendedFrom from = AppendedFrom::kScript);
  void appendBytes(const uint8_t* data, size_t length);
  // "resetBegin" (begin) and "resetSeek": the next bytes start a new
  // position; "endSequence" ends the input.
  void appendReset(bool begin);
  void appendEnd();
  void pause();
  void resume();
  // The same between frames: the clock stands or takes up at `now`, not at
  // the last frame's time.
  void pauseAt(uint32_t now) {
    now_ = now;
    pause();
  }
  void resumeAt(uint32_t now) {
    now_ = now;
    resume();
  }
  bool paused() const { return state_.paused; }
  // To the key frame at or before `ms`; "NetStream.Seek.Notify" follows.
  void seek(uint32_t ms);
  // In-buffer seeking: what the stream played stays in its buffer (up to
  // the back-buffer time) so that steps and seeks inside it read nothing
  // new. In force only for appended bytes, with a buffer time, when the
  // connection allows it (a server's capability) and script turned it on.
  void setInBufferSeek(bool on);
  void setConnectionAllowsInBufferSeek(bool allowed);
  void setBackBufferTime(uint32_t ms);
  bool inBufferSeekInForce();
  // Milliseconds kept behind the playhead (0 unless in force).
  uint32_t backBufferLengthMs();
  // To `ms` inside what is kept and queued: false (nothing changes) when
  // not in force or the buffers do not cover it. "NetStream.Seek.Notify"
  // follows, and "NetStream.Seek.Complete" with the first picture at or
  // after it.
  bool seekInBuffer(uint32_t ms);
  // Seeks and steps inside the buffer whose pictures were fed to the new
  // decoder from the seek-back cache (the rest restarted from the
  // buffer's own copies).
  uint32_t landingsFromCache() const { return landingsFromCache_; }
  // `frames` pictures forward or back inside the buffer, paused or not:
  // "NetStream.Step.Notify", then "NetStream.Step.Complete" with "Step
  // Complete " and the picture's time once it shows. False when refused
  // (not in force, a seek or step still in progress, 0, or not that many
  // pictures kept or queued).
  bool step(int32_t frames);
  // One frame of the player at `now` (ms): reads on, feeds the decoder,
  // presents the picture due, posts the due events.
  void frame(uint32_t now);
  void close();

  bool ended() const { return stopPosted_; }
  bool active() const { return (playingFile() || appended_) && !failed_; }
  bool appended() const { return appended_; }
  // The stream's time (ms): frozen while paused or buffering.
  uint32_t timeMs();
  uint32_t bufferLengthMs() { return buffer_.bufferLength(true); }
  // A download: the bytes that arrived; a file: those read.
  uint64_t bytesRead() const { return progressive_ ? arrived_ : bytesRead_; }
  uint64_t bytesTotal() const { return bytesTotal_; }
  uint32_t picturesShown() const { return picturesShown_; }
  int32_t videoCodec() const { return hostCodec_ < 0 ? 0 : hostCodec_; }
  // The sound format of the last audio message fed (0 before any).
  int32_t audioCodec();
  // Sound decode hosts opened since the playback was made (a sound format
  // change goes on in the same host unless it is AAC).
  uint32_t soundHostsOpened() const { return soundHostsOpened_.load(); }
  // Past this much buffered (ms, 0 none) the clock of a stream without
  // sound steps ahead to catch up; kept across plays.
  void setBufferTimeMax(uint32_t ms);
  // The video host is told the decoder buffer target of the new time.
  void setBufferTime(uint32_t ms);
  uint32_t bufferTimeMs() { return buffer_.bufferTime(); }
  // The time of the last message the buffer took in (ms).
  uint32_t lastMediaTimeMs() { return buffer_.lastMediaTime(); }
  // While held, the buffer takes in only a repeat of its last picture's
  // time (what was in flight when a server was told to stop sending).
  void setHold(bool on) {
    std::lock_guard<std::recursive_mutex> queues(buffer_.queueLock());
    state_.hold = on;
  }
  void setAudioSink(AudioSink sink) { audioSink_ = std::move(sink); }
  void setDataSink(DataSink sink, CompleteSink complete, CompleteSink preloaded = nullptr) {
    dataSink_ = std::move(sink);
    completeSink_ = std::move(complete);
    preloadedSink_ = std::move(preloaded);
  }
  // Once per frame that showed a picture, after the frame's other events:
  // "NetStream.Video.DimensionChange" (status) when the picture's size is
  // not the one shown before (the first picture of a play included), then
  // `rendered`, then "NetStream.Seek.Complete" with "Seek Complete " and
  // the time sought (ms) once the first picture at or after it is shown
  // (the size and the completion after the buffer's notices that were
  // due then, such as the play's start and the seek's notice).
  void setPresentationSinks(RenderSink rendered, DescribedStatusSink described) {
    renderedSink_ = std::move(rendered);
    describedSink_ = std::move(described);
  }
  // The size of the pictures shown (0 before the first of a play).
  int32_t videoWidth() const { return shownWidth_; }
  int32_t videoHeight() const { return shownHeight_; }
  const ByteCounts& byteCounts() const { return counts_; }
  // What the stream holds of a kind (0 sound, 1 video, 2 data) and has not
  // played: the bytes queued and those its decoders have not decoded yet
  // (for data, the completion held for the end); the time queued, and for
  // sound and video how far the last message fed lies ahead of the clock.
  uint64_t bufferBytes(int kind);
  // How far the last picture handed to the video host lies ahead of the
  // stream clock (bounded by the decoder buffer target).
  uint32_t videoFedAheadMs();
  double bufferSeconds(int kind);
  Rates rates(uint32_t now) const;
  // Pictures decoded and never shown (overtaken by the clock) since the
  // play began.
  uint32_t droppedFrames() const;
  // Pictures a second over the last sixteen shown.
  double currentFps() const { return meters_->fps.current(); }
  // What the stream's "onMetaData" says of its pictures (NaN: not given):
  // the size is taken only while unknown, a negative one clears both.
  void noteMetaData(double width, double height, double frameRate);
  int32_t metaWidth() const { return metaWidth_; }
  int32_t metaHeight() const { return metaHeight_; }
  double metaFrameRate() const { return metaFrameRate_; }
  // The statistics of the playback, one line for the player's log (empty
  // when nothing was decoded); `url` names what played.
  std::string statisticsLine(const std::string& url) const;
  // Where the line goes when the playback ends (close, or a new play);
  // none: no line.
  void setStatisticsLog(std::function<void(const std::string&)> log, std::string url) {
    statisticsLog_ = std::move(log);
    statisticsUrl_ = std::move(url);
  }
  // Only software decoders from now on (script turned the platform's
  // off): a codec only the platform decodes (H.264) shows no pictures.
  void setSoftwareOnly() { softwareOnly_ = true; }
  // The platform video player of the stream's display (null: none). From
  // the next play on, an MP4 file or a playlist it serves is handed to it
  // (`handedOff`): nothing more is read or told here.
  void setPlatformVideoPlayer(PlatformVideoPlayer* player) { platformPlayer_ = player; }
  bool handedOff() const { return handedOff_; }
  // The stream's sound as heard (none: the clock runs on the player's);
  // the stream's clock keeps to it while it plays.
  void setSoundClock(const StreamSoundClock* clock) { soundClock_ = clock; }
  // The storage of the stream's pictures.
  const StreamVideoOutput& videoOutput() const { return *output_; }

  // PlayBufferHost
  StreamCoreState& coreState() override { return state_; }
  uint32_t nowMs() override { return now_; }
  const StreamSoundClock* streamSound() override { return soundClock_; }
  void postStatus(const std::string& code, const std::string& level, const std::string&) override {
    status_(code, level);
  }
  // AppendedBytesHost
  PlayBuffer& playBuffer() override { return buffer_; }
  uint32_t streamId() override { return 1; }
  void tagRead(uint8_t type, uint32_t payloadBytes) override;
  // Appended bytes only: kept for `takeSeekPoints`.
  void seekPoint(double seconds, double position) override;
  // The seek points the appended bytes gave since the last call (reported
  // once the reader is done with the bytes: script may append, close or
  // play again from its callback).
  std::vector<std::pair<double, double>> takeSeekPoints() { return std::move(seekPoints_); }

 private:
  void readMore();
  // A local file's messages from its reading thread while the buffer
  // wants more.
  void deliverFromSource();
  // A file or a download is played (not appended bytes).
  bool playingFile() const { return file_ || fromSource_; }
  // A download's answer from the reading thread, once: true when it is a
  // stream ("NetStream.Play.Start" posted), false while it is not known
  // yet or when it is none (its failure posted).
  bool downloadHeader(bool announce);
  // Opens `file_` on the source and waits for its answer (`sourceAnswer`):
  // true when it plays, else its failure is posted.
  bool openFromSource();
  bool sourceAnswer();
  // The source's failure bits as the stream's events (or the hand-off to
  // the platform's player); it reads no more.
  void refuse(uint32_t events);
  // The source for the next open, told whether the display's player
  // takes MP4 files and playlists.
  FilePlaybackSource& sourceForOpen();
  // A fresh start on the file (null: "NetStream.Play.StreamNotFound").
  bool openFile(std::FILE* file, uint32_t now);
  void restart(uint32_t now);
  void stopDecoding();
  void show(const DecodedPicture& p);
  // The buffer's seek to `ms` done: decoding starts again from what it
  // queued, the clock stands at `ms` until it runs again.
  bool landInBuffer(uint32_t ms, bool isStep);
  // While paused: decodes from the landing's key frame and shows the
  // picture at its time (none before it).
  void presentLanding();
  void applyInBufferSeekState();
  // Under the output and queue locks, once the buffer's seek to `ms` has
  // put its kept pictures back in the queue: when the seek-back cache
  // holds the group of pictures at `ms` and every one of those queued
  // again, they leave the queue (they count as played) and the cache's
  // copies are handed out in `out` for the next decoder; otherwise the
  // cache empties (the queue's copies are fed again and cached anew).
  bool landFromCache(uint32_t ms, int32_t codec, std::vector<MediaSample*>& out);
  // A video host for the codec (null when none decodes it).
  void openVideoHost(int32_t codec);
  // The video host goes on in another codec from the message at `time`:
  // false (nothing changed) when its capabilities leave the codec out or
  // it cannot reopen.
  bool reopenVideoHost(int32_t codec, uint32_t time);
  // The frame's presentation events (see setPresentationSinks).
  void reportPresentation();
  // The player thread's part of feeding: a feeder round, then the data due.
  void feedDecoder();
  // A round of the feeder thread: sound and video messages to their hosts.
  void feedMedia();
  // Hands a sound message to the audio host (a new one when the format
  // changes: the old one is told its input ended and plays out first).
  void feedAudio(MediaMessage* a);
  // Starts the feeder thread when it is not running and waits for a round.
  void runFeedRound();
  // Stops and joins the feeder thread (nothing is fed until the next round).
  void stopFeeder();
  // The PCM the audio thread decoded, to the audio sink; with `all`, until
  // the input that ended is decoded to its last frame.
  void drainAudio(bool all);
  void stopAudio();
  // The data messages due at the stream clock (all of them once `ended`).
  void deliverData(bool ended);
  void deliverDataMessage(MediaMessage* m);
  void preloadStep();
  int32_t videoCodecOf(const MediaMessage* m) const;
  // Everything read was played by the stream clock: the last picture's
  // time, the end of the sound and the last data message are behind it.
  bool playedToEnd();

  StatusSink status_;
  Presenter presenter_;
  // Outlives every decode host of the stream (they give their pictures
  // back to it as they go).
  std::unique_ptr<StreamVideoOutput> output_ = std::make_unique<StreamVideoOutput>();
  AudioSink audioSink_;
  DataSink dataSink_;
  CompleteSink completeSink_;
  CompleteSink preloadedSink_;
  RenderSink renderedSink_;
  DescribedStatusSink describedSink_;
  // The presentation's state: the size shown, and the seek waiting for a
  // picture at or after its time (-1 none); what this frame has to report.
  int32_t shownWidth_ = 0, shownHeight_ = 0;
  int64_t seekTarget_ = -1;
  int64_t seekCompleted_ = -1;
  // Where an appended-bytes seek's pictures start on the timeline (-1: at
  // the target).
  int64_t seekLandsAt_ = -1;
  // The seek waiting for its picture is a step.
  bool stepping_ = false;
  bool steppedCompleted_ = false;
  // A step or seek inside the buffer waits for its picture.
  bool landedInBuffer_ = false;
  // The time of the last picture shown (-1 none).
  int64_t lastShownTime_ = -1;
  bool inBufferSeek_ = false;
  bool connectionAllowsInBufferSeek_ = false;
  uint32_t backBufferMs_ = 3000;
  // While in-buffer seeking is in force: the pictures fed to decoding,
  // trimmed to the last landing's target (under the output lock), and
  // the cache's copies the next video host takes before anything queued.
  SeekBackCache cache_;
  std::vector<MediaSample*> requeued_;
  uint32_t cacheTarget_ = 0;
  uint32_t landingsFromCache_ = 0;
  bool dimensionChanged_ = false;
  bool rendered_ = false;
  // The buffer's notices due when the pictures showed went out.
  bool presentationDue_ = false;
  bool preloading_ = false;
  // The file is open for its data alone (until the next play).
  bool preloadOnly_ = false;
  ByteCounts counts_;
  std::vector<std::pair<double, double>> seekPoints_;
  struct Meters {
    StreamRateMeter all, audio, video, data;
    DecodeRateMeter encodedAudio, encodedVideo, renderedVideo;
    FpsMeter fps;
  };
  // The video messages handed to decoding and not yet shown or passed
  // (time, bytes), for the bytes of the pictures shown.
  std::deque<std::pair<uint32_t, uint32_t>> fedVideo_;
  // Pictures dropped by decode hosts already gone.
  uint32_t droppedBefore_ = 0;
  int32_t metaWidth_ = 0, metaHeight_ = 0;
  double metaFrameRate_ = 0;
  std::function<void(const std::string&)> statisticsLog_;
  std::string statisticsUrl_;
  // The codec of the last decode host (-1: none).
  int32_t lastCodec_ = -1;
  // A play began whose statistics line is not written yet.
  bool statisticsDue_ = false;
  // Large rings: kept apart from the playback object.
  std::unique_ptr<Meters> meters_ = std::make_unique<Meters>();
  // The early "NetStream.Play.Complete" message, due at the end.
  std::vector<uint8_t> heldComplete_;
  uint32_t heldCompleteTime_ = 0;
  bool holdingComplete_ = false;
  // Sound has its own decode host, so a change of video codec (a new video
  // host) keeps the sound going.
  MediaDecodeHost* audioHost_ = nullptr;
  std::atomic<uint32_t> soundHostsOpened_{0};
  // Hosts of earlier sound formats whose input ended, to be played out.
  std::vector<MediaDecodeHost*> retiredAudio_;
  int32_t audioFlags_ = -1;
  // The stream's last AAC sequence header: a seek lands past it, and the
  // audio host opened there needs it before the first raw frame.
  std::vector<uint8_t> aacConfig_;
  // Likewise the last AVC sequence header, for the video host opened
  // after a seek.
  std::vector<uint8_t> avcConfig_;
  // The flags byte of the last sound message fed, whatever its format.
  int32_t soundFlags_ = -1;
  uint32_t bufferTimeMaxMs_ = 0;
  bool audioInputEnded_ = false;
  std::vector<uint8_t> pcm_;
  StreamCoreState state_;
  PlayBuffer buffer_;
  std::unique_ptr<AppendedBytesReader> reader_;
  // The length a download's server announced (-1 none).
  int64_t announced_ = -1;
  // A download's seek past the key frames that have come, tried again as
  // bytes arrive (-1: none).
  int64_t pendingSeek_ = -1;
  uint64_t pendingSeekArrived_ = 0;
  bool appended_ = false;
  uint64_t bytesRead_ = 0;
  uint64_t bytesTotal_ = 0;
  uint32_t picturesShown_ = 0;
  MediaDecodeHost* host_ = nullptr;
  int32_t hostCodec_ = -1;
  std::FILE* file_ = nullptr;
  // Files, downloads and preloads are read by the stream's file playback
  // source, made with the first play and kept for the next; `fromSource_`
  // while the current play reads from it.
  std::unique_ptr<FilePlaybackSource> source_;
  bool fromSource_ = false;
  // The format version the file source's older behaviours are chosen by:
  // the movies played here are of the newest.
  static constexpr uint32_t kMovieVersion = 51;
  bool fileEnded_ = false;
  // A download: its end is only where the bytes stop for now until
  // `downloading_` clears.
  bool progressive_ = false;
  bool downloading_ = false;
  bool headerSeen_ = false;
  uint64_t arrived_ = 0;
  // Where the sound handed to the sink ends (ms of stream time), -1 before
  // any: a file without pictures plays until then.
  int64_t audioEnd_ = -1;
  bool clockStarted_ = false;
  // An appended-bytes seek: the bytes after "resetSeek" continue the
  // timeline from the last tag before it, so the clock takes up at the
  // first of them rather than at the seek's target.
  bool timeFromNextTag_ = false;
  bool failed_ = false;
  bool stopPosted_ = false;
  MediaMessage* heldVideo_ = nullptr;
  uint32_t now_ = 0;
  const StreamSoundClock* soundClock_ = nullptr;
  bool softwareOnly_ = false;
  PlatformVideoPlayer* platformPlayer_ = nullptr;
  bool handedOff_ = false;

  // Held while the decode hosts are opened, fed or released, and by the
  // player thread while it takes their pictures and sound; the buffer's
  // queue lock is taken after it.
  std::recursive_mutex outputLock_;
  StreamFeeder feeder_{[this] {
    std::lock_guard<std::recursive_mutex> out(outputLock_);
    std::lock_guard<std::recursive_mutex> queues(buffer_.queueLock());
    feedMedia();
  }};
};

}  // namespace tq::stream
