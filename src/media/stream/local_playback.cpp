#include "media/stream/local_playback.h"

#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "sound/codecs/mp3.h"
#include "sound/codecs/sound_format.h"

namespace tq::stream {

namespace {

// What a seek hands the fresh reader before the bytes of its key frame: a
// file header whose data starts right after it (with the zero previous
// tag size), so the tags keep their own times.
constexpr uint8_t kSeekHeader[13] = {'K', 'D', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0};

// A frame delivers at most this many data messages.
constexpr int kDataPerFrame = 17;

// How long the MPEG audio frames of a sound payload (after its format
// byte) last, in ms; 0 when it holds no whole frame. Frames are walked by
// their headers, so a cut or damaged tail ends the count.
int64_t mpegAudioMs(const uint8_t* p, size_t n) {
  uint64_t samples = 0;
  int32_t rate = 0;
  for (size_t at = 1; at + 4 <= n;) {
    Mp3FrameInfo f;
    if (!mp3ParseFrameHeader(p + at, &f) || f.frameBits < 32 || f.sampleRate <= 0) break;
    const size_t bytes = size_t(f.frameBits / 8);
    if (at + bytes > n) break;
    samples += uint64_t(f.samplesPerFrame);
    rate = f.sampleRate;
    at += bytes;
  }
  return rate ? int64_t(samples * 1000 / uint64_t(rate)) : 0;
}

// Sound format 2 (MP3) in the high four bits of an audio payload's byte 0;
// 14 is MP3 at 8 kHz.
bool isMpegAudio(const uint8_t* p, size_t n) {
  return n > 1 && ((p[0] >> 4) == 2 || (p[0] >> 4) == 14);
}

// Two decimals, as the statistics line gives rates.
double twoDecimals(double x) {
  return std::floor((x + 0.005) * 100) / 100;
}

const char* codecName(int32_t codec) {
  switch (codec) {
    case kCodecSorenson:
      return "sorenson";
    case kCodecScreen:
      return "homebrew";
    case kCodecVp6:
      return "vp6";
    case kCodecAvc:
      return "h264";
    default:
      return "???";
  }
}

}  // namespace

LocalPlayback::LocalPlayback(StatusSink status, Presenter presenter)
    : status_(std::move(status)),
      presenter_(std::move(presenter)),
      reader_(std::make_unique<AppendedBytesReader>(*this)) {
  buffer_.attach(this);
  buffer_.setBufferTime(100);
}

LocalPlayback::~LocalPlayback() {
  close();
}

void LocalPlayback::stopAudio() {
  std::lock_guard<std::recursive_mutex> out(outputLock_);
  retiredAudio_.push_back(audioHost_);
  for (MediaDecodeHost* h : retiredAudio_) {
    if (!h) continue;
    h->stop();
    h->release();
  }
  retiredAudio_.clear();
  audioHost_ = nullptr;
  audioFlags_ = -1;
  audioInputEnded_ = false;
}

void LocalPlayback::drainAudio(bool all) {
  std::lock_guard<std::recursive_mutex> out(outputLock_);
  pcm_.resize(4096);
  auto drain = [&](MediaDecodeHost* h, bool whole) {
    for (int round = 0; round < (whole ? 1 << 20 : 1); ++round) {
      h->waitIdle();
      // What the decoder had made when it went idle, and only that: the
      // room the reads free would wake it, and how much of what it made
      // meanwhile a frame took would depend on the threads' pace.
      h->holdAudioWhileReading(true);
      bool any = false;
      uint32_t length = 0, time = 0;
      PcmFormat f;
      while (h->readPcm(pcm_.data(), uint32_t(pcm_.size()), &length, &time, &f)) {
        any = true;
        if (audioSink_) audioSink_(time, std::vector<uint8_t>(pcm_.begin(), pcm_.begin() + length), f);
      }
      h->holdAudioWhileReading(false);
      if (!any) break;
    }
  };
  // Earlier formats first, to their end.
  for (MediaDecodeHost* h : retiredAudio_) {
    drain(h, true);
    h->stop();
    h->release();
  }
  retiredAudio_.clear();
  if (!audioHost_) return;
  if (all && !audioInputEnded_) {
    audioHost_->inputEnded();
    audioInputEnded_ = true;
  }
  drain(audioHost_, all);
}

int32_t LocalPlayback::audioCodec() {
  std::lock_guard<std::recursive_mutex> out(outputLock_);
  return soundFlags_ < 0 ? 0 : soundFlags_ >> 4;
}

void LocalPlayback::setBufferTimeMax(uint32_t ms) {
  bufferTimeMaxMs_ = ms;
  std::lock_guard<std::recursive_mutex> queues(buffer_.queueLock());
  state_.bufferTimeMaxMs = ms;
}

void LocalPlayback::feedAudio(MediaMessage* a) {
  const uint8_t flags = a->data()[0];
  soundFlags_ = flags;
  if (!AudioStage::decodes(flags)) return;
  const bool aac = (flags >> 4) == kCodecAac;
  const bool aacHeader = aac && a->length() >= 2 && a->data()[1] == 0;
  if (aacHeader) aacConfig_.assign(a->data(), a->data() + a->length());
  if (int32_t(flags) != audioFlags_ && audioHost_ && !aac) {
    // Another sound format the host goes on in: its configuration sample
    // switches the audio stage once the old format's sound is decoded.
    MediaFormat f;
    f.audioFormat = flags;
    if (audioHost_->reopen(f)) {
      auto* config = new MediaSample(kSampleAudioConfig, a->timestamp(), nullptr, 0);
      config->codec = flags;
      config->frameClass = 4;
      if (audioHost_->pushSample(config)) {
        audioFlags_ = flags;
      } else {
        config->release();
      }
    }
  }
  if (int32_t(flags) != audioFlags_) {
    // Another sound format no host goes on in: what the old one decoded
    // plays out first (the player thread drains it to its end).
    if (audioHost_) {
      audioHost_->inputEnded();
      retiredAudio_.push_back(audioHost_);
    }
    audioHost_ = nullptr;
    audioInputEnded_ = false;
    audioHost_ = new MediaDecodeHost;
    soundHostsOpened_.fetch_add(1);
    audioHost_->setBufferLimit(0);
    MediaFormat f;
    f.audioFormat = flags;
    audioFlags_ = flags;
    if (!audioHost_->open(f)) {
      audioHost_->release();
      audioHost_ = nullptr;
      return;
    }
    if (aac && !aacHeader && aacConfig_.size() >= 2 && aacConfig_[0] == flags) {
      auto* config = new MediaSample(kSampleAudio, a->timestamp(), aacConfig_.data(), uint32_t(aacConfig_.size()));
      if (!audioHost_->pushSample(config)) config->release();
    }
  }
  if (!audioHost_) return;
  auto* sample = new MediaSample(kSampleAudio, a->timestamp(), a->data(), a->length());
  if (!audioHost_->pushSample(sample)) sample->release();
}

void LocalPlayback::runFeedRound() { feeder_.runRound(); }

void LocalPlayback::stopFeeder() { feeder_.stop(); }

void LocalPlayback::stopDecoding() {
  stopFeeder();
  stopAudio();
  std::lock_guard<std::recursive_mutex> out(outputLock_);
  fedVideo_.clear();
  if (host_) {
    droppedBefore_ += host_->droppedPictures();
    host_->stop();
    host_->release();
    host_ = nullptr;
  }
  hostCodec_ = -1;
  MediaMessage::safeRelease(heldVideo_);
  heldVideo_ = nullptr;
  for (MediaSample* s : requeued_) s->release();
  requeued_.clear();
}

void LocalPlayback::close() {
  // The playback's statistics, once, when it ends or a new play resets it.
  if (statisticsDue_ && statisticsLog_) {
    const std::string line = statisticsLine(statisticsUrl_);
    if (!line.empty()) statisticsLog_(line);
  }
  statisticsDue_ = false;
  stopDecoding();
  // (The decode host gave its pictures back as it went.)
  output_->reset();
  {
    std::lock_guard<std::recursive_mutex> out(outputLock_);
    cache_.clear();
  }
  cacheTarget_ = 0;
  preloading_ = preloadOnly_ = false;
  // The reading thread lets go of the file before the sample index goes.
  if (source_ && fromSource_) source_->close();
  fromSource_ = false;
  announced_ = -1;
  if (file_) std::fclose(file_);
  file_ = nullptr;
  appended_ = false;
  progressive_ = downloading_ = headerSeen_ = false;
  arrived_ = 0;
  pendingSeek_ = -1;
  buffer_.releaseAll();
  // A closed stream's time is 0 again.
  clockStarted_ = timeFromNextTag_ = false;
  state_.timeSeconds = 0;
  state_.paused = false;
}

void LocalPlayback::restart(uint32_t now) {
  close();
  aacConfig_.clear();
  avcConfig_.clear();
  now_ = now;
  failed_ = fileEnded_ = clockStarted_ = stopPosted_ = handedOff_ = false;
  bytesRead_ = bytesTotal_ = 0;
  picturesShown_ = 0;
  audioEnd_ = -1;
  counts_ = ByteCounts{};
  seekPoints_.clear();
  *meters_ = Meters{};
  droppedBefore_ = 0;
  lastCodec_ = -1;
  metaWidth_ = metaHeight_ = 0;
  metaFrameRate_ = 0;
  shownWidth_ = shownHeight_ = 0;
  seekTarget_ = seekCompleted_ = seekLandsAt_ = -1;
  dimensionChanged_ = rendered_ = presentationDue_ = false;
  statisticsDue_ = true;
  heldComplete_.clear();
  holdingComplete_ = false;
  preloading_ = preloadOnly_ = false;
  const uint32_t bufferTime = buffer_.bufferTime();
  state_ = StreamCoreState{};
  state_.localSource = true;
  state_.bufferTimeMaxMs = bufferTimeMaxMs_;
  stepping_ = steppedCompleted_ = landedInBuffer_ = false;
  lastShownTime_ = -1;
  landingsFromCache_ = 0;
  applyInBufferSeekState();
  {
    std::lock_guard<std::recursive_mutex> out(outputLock_);
    soundFlags_ = -1;
  }
  buffer_.flush(false, false);
  buffer_.setBufferTime(bufferTime);
  reader_ = std::make_unique<AppendedBytesReader>(*this);
  reader_->resetForAction(true);
  // The reset's marker belongs to no timeline yet.
  while (MediaMessage* m = buffer_.pop(0)) m->release();
}

bool LocalPlayback::play(const std::string& path, uint32_t now) {
  return play(std::fopen(path.c_str(), "rb"), now);
}

bool LocalPlayback::openFile(std::FILE* file, uint32_t now) {
  restart(now);
  file_ = file;
  // A file seeks in its source, never inside the buffer.
  applyInBufferSeekState();
  // Script that called play hears why nothing plays.
  if (!file_) status_("NetStream.Play.StreamNotFound", "error");
  return file_ != nullptr;
}

bool LocalPlayback::openFromSource() {
  sourceForOpen().openPath(PathString(), ::dup(::fileno(file_)));
  return sourceAnswer();
}

bool LocalPlayback::sourceAnswer() {
  // The reading thread opens the file, recognises it and reads it; the
  // player thread waits for its answer, so the events come as before.
  fromSource_ = true;
  source_->settle();
  const uint32_t events = source_->takeEvents();
  const int64_t size = source_->expectedSize();
  bytesTotal_ = size > 0 ? uint64_t(size) : 0;
  if (events & FilePlaybackSource::kPlayStart) {
    // The tags that follow keep their own times; the file's own header
    // was the reading thread's to check.
    reader_->feed(kSeekHeader, sizeof kSeekHeader);
    // The whole file is there from the start.
    bytesRead_ = bytesTotal_;
    return true;
  }
  refuse(events);
  return false;
}

FilePlaybackSource& LocalPlayback::sourceForOpen() {
  if (!source_) source_ = std::make_unique<FilePlaybackSource>(kMovieVersion, true);
  source_->setPlatformHandOff(platformPlayer_ && platformPlayer_->servesDisplay());
  return *source_;
}

void LocalPlayback::refuse(uint32_t events) {
  failed_ = fileEnded_ = true;
  fromSource_ = false;
  source_->close();
  if (events & FilePlaybackSource::kHandOff) {
    // The display's own player plays it; this stream tells nothing.
    handedOff_ = true;
    if (platformPlayer_) platformPlayer_->play();
  } else if (events & FilePlaybackSource::kNoSupportedTrack) {
    status_("NetStream.Play.NoSupportedTrackFound", "status");
  } else if (events & FilePlaybackSource::kStructureInvalid) {
    status_("NetStream.Play.FileStructureInvalid", "status");
  } else if (events & FilePlaybackSource::kStreamNotFound) {
    // A file of no kind played here is no stream, as a missing one.
    status_("NetStream.Play.StreamNotFound", "error");
  }
  // (A playlist: only the platform's video player takes one, and no
  // display here hands it there. Nothing more happens.)
}

bool LocalPlayback::playBytes(const uint8_t* data, size_t length, uint32_t now) {
  restart(now);
  sourceForOpen().openBytes(data, length);
  if (!sourceAnswer()) return true;
  applyInBufferSeekState();
  state_.timePending = false;
  buffer_.markPlayStart(false);
  readMore();
  return true;
}

bool LocalPlayback::play(std::FILE* file, uint32_t now) {
  if (!openFile(file, now)) return false;
  if (!openFromSource()) return true;
  state_.timePending = false;
  buffer_.markPlayStart(false);
  readMore();
  return true;
}

bool LocalPlayback::preload(std::FILE* file, uint32_t now) {
  if (!openFile(file, now)) return false;
  if (!openFromSource()) return false;
  preloading_ = preloadOnly_ = true;
  return true;
}

bool LocalPlayback::preloadProgressive(uint32_t now) {
  if (!playProgressive(now)) return false;
  preloading_ = preloadOnly_ = true;
  return true;
}

void LocalPlayback::preloadStep() {
  // A download's data waits for its bytes; its header decides first.
  if (progressive_ && !downloadHeader(false)) {
    if (failed_) preloading_ = false;
    return;
  }
  // The messages ahead of the first sound or picture after time 0: the
  // file's metadata and the data stamped at 0. A cut tag ends the data as
  // a stamped one does.
  for (int delivered = 0; preloading_ && delivered < kDataPerFrame;) {
    MediaMessage* m = nullptr;
    const FilePlaybackSource::Take taken = source_->take(&m);
    if (taken == FilePlaybackSource::Take::kNone) return;
    bool more = taken == FilePlaybackSource::Take::kMessage;
    if (more) {
      const uint8_t type = m->type() & 0x1F;
      if (type == kTagScript || type == kTagScript3) {
        if (m->length() > 0) {
          ++delivered;
          deliverDataMessage(m);
        } else {
          m->release();
        }
        continue;
      }
      more = m->timestamp() == 0;
      m->release();
    }
    if (!more) {
      preloading_ = false;
      if (preloadedSink_) preloadedSink_();
    }
  }
}

bool LocalPlayback::playProgressive(uint32_t now) {
  restart(now);
  // The bytes go to the stream's file playback source as they arrive (a
  // temporary file, or paged memory when none can be made); its thread
  // recognises and reads them.
  sourceForOpen().openUrl();
  fromSource_ = true;
  progressive_ = downloading_ = true;
  applyInBufferSeekState();
  state_.timePending = false;
  return true;
}

void LocalPlayback::progressiveBytes(const uint8_t* data, size_t length, int64_t expected) {
  if (!progressive_ || !downloading_ || failed_ || !length) return;
  source_->appendData(data, length, expected);
  arrived_ += length;
  announced_ = expected > 0 ? expected : -1;
  bytesTotal_ = expected > 0 ? uint64_t(expected) : arrived_;
}

void LocalPlayback::progressiveEnd(int64_t expected) {
  if (!progressive_ || !downloading_) return;
  downloading_ = false;
  if (expected <= 0) bytesTotal_ = arrived_;
  source_->appendData(nullptr, 0, expected);
  // A download that brought too little for a header is not found at once.
  if (!headerSeen_ && !failed_ && arrived_ < 9) downloadHeader(!preloadOnly_);
}

bool LocalPlayback::downloadHeader(bool announce) {
  if (headerSeen_) return true;
  if (failed_) return false;
  // The reading thread decides from the first bytes; the player thread
  // waits for its answer, so the events come at the same frame each run.
  source_->settle();
  const uint32_t events = source_->takeEvents();
  if (events & FilePlaybackSource::kPlayStart) {
    headerSeen_ = true;
    // The tags that follow keep their own times.
    reader_->feed(kSeekHeader, sizeof kSeekHeader);
    // Told as the header is known, at the stream's time 0: not with the
    // buffer's next report, by which the clock may have run.
    if (announce) status_("NetStream.Play.Start", "status");
    return true;
  }
  // Not a stream (no bytes, an error page, another kind of file), a
  // damaged MP4 file, or a playlist; else the answer waits for bytes.
  if (source_->refused() || (events & (FilePlaybackSource::kStreamNotFound | FilePlaybackSource::kHandOff)))
    refuse(events);
  return false;
}

void LocalPlayback::playAppended(uint32_t now, AppendedFrom from) {
  restart(now);
  if (from == AppendedFrom::kServer)
    state_.localSource = false;
  else
    state_.connectionLess = true;
  appended_ = true;
  state_.timePending = false;
  // A server's stream is stamped on the server's clock (a live one
  // anywhere in 32 bits): its time starts at its first message's.
  timeFromNextTag_ = from == AppendedFrom::kServer;
  buffer_.markPlayStart(false);
}

void LocalPlayback::appendBytes(const uint8_t* data, size_t length) {
  if (!appended_ || failed_) return;
  if (fileEnded_) {
    // Bytes after an end of sequence: the input goes on.
    fileEnded_ = stopPosted_ = false;
    buffer_.clearInputEnded();
  }
  while (length) {
    const uint32_t n = uint32_t(std::min<size_t>(length, 1u << 30));
    reader_->feed(data, n);
    bytesRead_ += n;
    data += n;
    length -= n;
  }
  bytesTotal_ = bytesRead_;
}

void LocalPlayback::appendReset(bool begin) {
  if (!appended_) return;
  reader_->resetForAction(begin);
  fileEnded_ = stopPosted_ = false;
}

void LocalPlayback::appendEnd() {
  if (!appended_ || fileEnded_) return;
  fileEnded_ = true;
  reader_->endSequence();
}

uint32_t LocalPlayback::timeMs() {
  if (!clockStarted_ || state_.paused) return uint32_t(std::max(0.0, state_.timeSeconds * 1000.0));
  return uint32_t(std::max<int64_t>(buffer_.currentTime(), 0));
}

void LocalPlayback::pause() {
  if (!active() || state_.paused) return;
  state_.timeSeconds = double(timeMs()) / 1000.0;
  state_.paused = true;
  meters_->all.addMarker(now_, StreamRateMeter::kPause);
  buffer_.markPause();
}

void LocalPlayback::resume() {
  if (!active() || !state_.paused) return;
  state_.paused = false;
  meters_->all.addMarker(now_, StreamRateMeter::kResume);
  // The clock takes up from the time it stopped at.
  if (clockStarted_) buffer_.startClock();
  buffer_.markUnpause();
}

void LocalPlayback::seek(uint32_t ms) {
  if (active()) stepping_ = landedInBuffer_ = false;
  {
    // A seek outside the buffer starts over from new bytes: nothing fed
    // before it is fed again.
    std::lock_guard<std::recursive_mutex> out(outputLock_);
    cache_.clear();
  }
  if (appended_) {
    // Appended bytes seek by script: the buffer empties and the time moves;
    // script then appends from the new position after "resetSeek".
    stopDecoding();
    buffer_.flush(false, false);
    state_.timeSeconds = double(ms) / 1000.0;
    clockStarted_ = false;
    timeFromNextTag_ = true;
    audioEnd_ = -1;
    seekTarget_ = ms;
    seekLandsAt_ = -1;
    buffer_.markSeek(ms);
    return;
  }
  if (!fromSource_ || failed_) return;
  // A download seeks once it is known to be a stream.
  if (progressive_ && !headerSeen_) return;
  pendingSeek_ = -1;
  // The reading thread seeks: the first key frame from the last tag at or
  // before the time on (an MP4 file's at or before it); past the data
  // refused, the file reading on where it was.
  source_->seek(ms);
  source_->settle();
  const uint32_t events = source_->takeEvents();
  if (events & (FilePlaybackSource::kInvalidTime | FilePlaybackSource::kSeekRequested)) {
    if (downloading_ && source_->format() == FilePlaybackSource::Format::kKdv) {
      // The key frame may yet come: the seek waits for the bytes.
      pendingSeek_ = ms;
      pendingSeekArrived_ = arrived_;
      return;
    }
    status_("NetStream.Seek.InvalidTime", "error");
    return;
  }
  const uint32_t landing = source_->landing();
  stopDecoding();
  buffer_.flush(false, false);
  reader_ = std::make_unique<AppendedBytesReader>(*this);
  reader_->resetForAction(true);
  while (MediaMessage* m = buffer_.pop(0)) m->release();
  reader_->feed(kSeekHeader, sizeof kSeekHeader);
  fileEnded_ = stopPosted_ = clockStarted_ = false;
  state_.timeSeconds = double(landing) / 1000.0;
  state_.timePending = false;
  state_.lastVideoDispatched = state_.lastAudioDispatched = -1;
  audioEnd_ = -1;
  // The stream lands on the key frame: the seek is done when it shows.
  seekTarget_ = landing;
  seekLandsAt_ = -1;
  buffer_.markSeek(landing);
  readMore();
}

void LocalPlayback::applyInBufferSeekState() {
  std::lock_guard<std::recursive_mutex> out(outputLock_);
  if (!inBufferSeekInForce()) cache_.clear();
  std::lock_guard<std::recursive_mutex> queues(buffer_.queueLock());
  state_.inBufferSeek = inBufferSeek_;
  state_.connectionAllowsInBufferSeek = connectionAllowsInBufferSeek_ && !playingFile();
  state_.backBufferMs = backBufferMs_;
}

void LocalPlayback::setInBufferSeek(bool on) {
  inBufferSeek_ = on;
  applyInBufferSeekState();
}

void LocalPlayback::setConnectionAllowsInBufferSeek(bool allowed) {
  connectionAllowsInBufferSeek_ = allowed;
  applyInBufferSeekState();
}

void LocalPlayback::setBackBufferTime(uint32_t ms) {
  backBufferMs_ = ms;
  applyInBufferSeekState();
}

bool LocalPlayback::inBufferSeekInForce() {
  return appended_ && !playingFile() && inBufferSeek_ && connectionAllowsInBufferSeek_ && buffer_.bufferTime() != 0;
}

uint32_t LocalPlayback::backBufferLengthMs() {
  return inBufferSeekInForce() ? buffer_.backBufferLength() : 0;
}

bool LocalPlayback::seekInBuffer(uint32_t ms) {
  if (!active() || failed_ || !inBufferSeekInForce()) return false;
  {
    // Only inside what is kept: ahead of the stream time up to the newest
    // message held, or back to the oldest kept one. (The feeder hands the
    // decoders everything queued at once, so what lies ahead is mostly
    // in the copies kept of what they took.)
    std::lock_guard<std::recursive_mutex> queues(buffer_.queueLock());
    const int64_t now = timeMs();
    const MediaMessage* oldest = buffer_.oldestBehind();
    const bool inside = (ms > now && int64_t(ms) < buffer_.newestHeld()) ||
                        (ms < now && oldest && ms >= oldest->timestamp()) || ms == now;
    if (!inside) return false;
  }
  return landInBuffer(ms, false);
}

bool LocalPlayback::step(int32_t frames) {
  if (!active() || failed_ || !inBufferSeekInForce() || seekTarget_ >= 0 || frames == 0) return false;
  int64_t target;
  {
    std::lock_guard<std::recursive_mutex> queues(buffer_.queueLock());
    // From the picture shown (shown a little ahead of its time) or the
    // stream's time, whichever is later.
    state_.timeSeconds = double(std::max<int64_t>(timeMs(), lastShownTime_)) / 1000.0;
    state_.timePending = false;
    if (frames < 0 && buffer_.longestBehind() < size_t(-int64_t(frames))) return false;
    target = buffer_.findStep(frames);
  }
  if (target < 0) return false;
  return landInBuffer(uint32_t(target), true);
}

bool LocalPlayback::landInBuffer(uint32_t ms, bool isStep) {
  // Decoding starts over from the buffer's key frame at or before `ms`:
  // the hosts go, the next feeding round opens new ones.
  stopFeeder();
  std::vector<MediaSample*> fromCache;
  {
    std::lock_guard<std::recursive_mutex> out(outputLock_);
    std::lock_guard<std::recursive_mutex> queues(buffer_.queueLock());
    // A message the host refused was taken all the same: it belongs to
    // what was played.
    if (heldVideo_) {
      buffer_.keepPlayed(heldVideo_);
      MediaMessage::safeRelease(heldVideo_);
      heldVideo_ = nullptr;
    }
    if (!buffer_.seekInBuffer(ms)) return false;
    if (landFromCache(ms, lastCodec_, fromCache)) ++landingsFromCache_;
    cacheTarget_ = ms;
  }
  stopDecoding();
  {
    std::lock_guard<std::recursive_mutex> out(outputLock_);
    requeued_ = std::move(fromCache);
  }
  state_.timeSeconds = double(ms) / 1000.0;
  state_.timePending = false;
  state_.lastVideoDispatched = state_.lastAudioDispatched = -1;
  buffer_.flush(false, true);
  clockStarted_ = timeFromNextTag_ = false;
  audioEnd_ = -1;
  stopPosted_ = false;
  seekTarget_ = ms;
  seekLandsAt_ = -1;
  seekCompleted_ = -1;
  stepping_ = isStep;
  landedInBuffer_ = true;
  if (isStep)
    buffer_.markStep();
  else
    buffer_.markSeek(ms);
  return true;
}

void LocalPlayback::presentLanding() {
  // Rounds until the picture at the target is decoded (a host holds a few
  // pictures at a time); pictures on the way from the key frame are not
  // shown. A round that moved nothing ends the search for this frame.
  for (int round = 0; round < 256 && landedInBuffer_; ++round) {
    const size_t queued = buffer_.queuedCount(1);
    feedDecoder();
    std::lock_guard<std::recursive_mutex> out(outputLock_);
    if (!host_) return;
    host_->waitIdle();
    bool took = false;
    DecodedPicture p;
    while (landedInBuffer_ && host_->takePicture(uint32_t(seekTarget_), &p, true)) {
      took = true;
      if (int64_t(p.timestamp) >= seekTarget_) show(p);
      host_->returnPicture(p);
    }
    if (!took && queued == 0 && !heldVideo_ && requeued_.empty()) return;
  }
}

void LocalPlayback::show(const DecodedPicture& p) {
  ++picturesShown_;
  lastShownTime_ = p.timestamp;
  meters_->fps.frame(now_);
  // The bytes of the message this picture came from (those of pictures
  // passed over are not shown).
  while (!fedVideo_.empty() && fedVideo_.front().first < p.timestamp) fedVideo_.pop_front();
  if (!fedVideo_.empty() && fedVideo_.front().first == p.timestamp) {
    meters_->renderedVideo.addDecodedBytes(fedVideo_.front().second, p.timestamp);
    fedVideo_.pop_front();
  }
  const YuvFrame& frame = static_cast<YuvPicture*>(p.handle)->frame();
  rendered_ = true;
  if (frame.width > 0 && frame.height > 0 && (frame.width != shownWidth_ || frame.height != shownHeight_)) {
    shownWidth_ = frame.width;
    shownHeight_ = frame.height;
    dimensionChanged_ = true;
  }
  if (seekTarget_ >= 0 && int64_t(p.timestamp) >= (seekLandsAt_ >= 0 ? seekLandsAt_ : seekTarget_)) {
    seekCompleted_ = seekTarget_;
    steppedCompleted_ = stepping_;
    stepping_ = landedInBuffer_ = false;
    seekTarget_ = seekLandsAt_ = -1;
  }
  presenter_(p.timestamp, frame);
}

void LocalPlayback::reportPresentation() {
  const bool due = presentationDue_;
  presentationDue_ = false;
  if (dimensionChanged_ && due) {
    dimensionChanged_ = false;
    status_("NetStream.Video.DimensionChange", "status");
  }
  if (rendered_ && renderedSink_) renderedSink_();
  rendered_ = false;
  if (seekCompleted_ >= 0 && due) {
    const int64_t target = seekCompleted_;
    seekCompleted_ = -1;
    const bool step = steppedCompleted_;
    steppedCompleted_ = false;
    if (describedSink_)
      describedSink_(step ? "NetStream.Step.Complete" : "NetStream.Seek.Complete", "status",
                     (step ? "Step Complete " : "Seek Complete ") + std::to_string(target));
  }
}

void LocalPlayback::deliverFromSource() {
  // Keep about twice the buffer time queued ahead of the playhead, at
  // most a ring's worth a frame.
  for (uint32_t i = 0;
       i < FilePlaybackSource::kRingSlots && buffer_.bufferLength(false) < 2 * buffer_.bufferTime() + 100; ++i) {
    MediaMessage* m = nullptr;
    switch (source_->take(&m)) {
      case FilePlaybackSource::Take::kMessage:
        reader_->feedTag(m);
        break;
      case FilePlaybackSource::Take::kEnd:
        // The end of the file, or a cut one: what made whole tags plays.
        fileEnded_ = true;
        reader_->endSequence();
        return;
      case FilePlaybackSource::Take::kNone:
        return;
    }
  }
}

void LocalPlayback::readMore() {
  if (!fromSource_ || fileEnded_ || failed_) return;
  // A download's first bytes decide whether it is a stream at all.
  if (progressive_ && !downloadHeader(true)) return;
  deliverFromSource();
}

int32_t LocalPlayback::videoCodecOf(const MediaMessage* m) const {
  return m->length() ? m->data()[0] & 0x0F : -1;
}

void LocalPlayback::feedDecoder() {
  runFeedRound();
  deliverData(false);
  while (MediaMessage* d = buffer_.pop(3)) {
    buffer_.keepPlayed(d);
    d->release();
  }
}

void LocalPlayback::feedMedia() {
  while (MediaMessage* a = buffer_.pop(0)) {
    // An empty message marks a reset or the end of the input: no sound.
    if (a->length() == 0) {
      a->release();
      continue;
    }
    PcmFormat f;
    // The message's sound ends after its samples; one the audio stage
    // cannot decode lasts as long as the gap before it.
    const int64_t time = a->timestamp();
    int64_t end = time;
    const int64_t frames = AudioStage::messageFrames(a->data(), a->length(), &f);
    feedAudio(a);
    if (frames > 0) {
      end += frames * 1000 / f.sampleRate;
    } else if (isMpegAudio(a->data(), a->length())) {
      // Its frames' headers say how long it sounds.
      end += mpegAudioMs(a->data(), a->length());
    } else if (state_.lastAudioDispatched >= 0 && time > state_.lastAudioDispatched) {
      end += time - state_.lastAudioDispatched;
    }
    audioEnd_ = std::max(audioEnd_, end);
    state_.lastAudioDispatched = int32_t(a->timestamp());
    meters_->encodedAudio.addDecodedBytes(a->length(), a->timestamp());
    buffer_.keepPlayed(a);
    a->release();
  }
  const bool caching = inBufferSeekInForce();
  if (!requeued_.empty()) {
    // A landing the seek-back cache answered: its copies from the key
    // frame on come first (the queue holds what follows them).
    std::vector<MediaSample*> samples = std::move(requeued_);
    requeued_.clear();
    for (size_t i = 0; i < samples.size(); ++i) {
      MediaSample* s = samples[i];
      const int32_t codec = s->length() ? s->data()[0] & 0x0F : -1;
      if (codec >= 0 && codec != hostCodec_) openVideoHost(codec);
      if (!host_) {
        s->release();
        continue;
      }
      // (Taken, the sample is the host's: its threads may release it.)
      const uint32_t time = s->time(), length = s->length();
      const bool picture = s->frameClass != 4;
      if (!host_->pushSample(s)) {
        // The host holds its target's worth: the rest go in later rounds,
        // ahead of the queue.
        requeued_.assign(samples.begin() + long(i), samples.end());
        return;
      }
      if (picture) {
        state_.lastVideoDispatched = int32_t(time);
        meters_->encodedVideo.addDecodedBytes(length, time);
        if (fedVideo_.size() >= 2048) fedVideo_.pop_front();
        fedVideo_.emplace_back(time, length);
      }
    }
  }
  for (;;) {
    MediaMessage* m = heldVideo_ ? heldVideo_ : buffer_.pop(1);
    heldVideo_ = nullptr;
    if (!m) return;
    const int32_t codec = videoCodecOf(m);
    if (codec < 0 || videoFrameType(m) == kFrameInfo) {
      m->release();
      continue;
    }
    const bool fresh = codec != hostCodec_;
    // A codec change mid-stream goes on in the same host when it takes
    // the new codec (its pictures of the old one still show), else in a
    // host of its own.
    if (fresh && !(host_ && reopenVideoHost(codec, m->timestamp()))) openVideoHost(codec);
    if (!host_) {
      m->release();
      continue;
    }
    const bool avc = isAvcVideoMessage(m);
    if (isAvcSequenceHeader(m)) {
      avcConfig_.assign(m->data(), m->data() + m->length());
    } else if (avc && fresh && !avcConfig_.empty()) {
      // A host opened past the sequence header (after a seek) gets it
      // first, at the time of the message.
      auto* config = new MediaSample(kSampleVideo, m->timestamp(), avcConfig_.data(), uint32_t(avcConfig_.size()), 5);
      config->frameClass = 4;
      if (!host_->pushSample(config)) config->release();
    }
    auto* sample = new MediaSample(kSampleVideo, m->timestamp(), m->data(), m->length(), avc ? 5 : 1);
    // A generated key frame starts decoding as a key frame does; an AVC
    // sequence header or end of sequence is never passed over.
    const int type = videoFrameType(m);
    sample->frameClass = isAvcSequenceHeader(m) || isAvcPacketOfType(m, 2) ? 4 : type == kFrameGeneratedKey ? 1 : type;
    // The host refuses a picture while what it holds spans its buffer
    // target: the message stays first in line for the next round.
    sample->addRef();
    if (!host_->pushSample(sample)) {
      sample->release();
      sample->release();
      heldVideo_ = m;
      return;
    }
    state_.lastVideoDispatched = int32_t(m->timestamp());
    meters_->encodedVideo.addDecodedBytes(m->length(), m->timestamp());
    // (Shown and passed ones leave as pictures show; times that run
    // backwards leave some behind, so the oldest go past a few seconds'
    // worth.)
    if (fedVideo_.size() >= 2048) fedVideo_.pop_front();
    fedVideo_.emplace_back(m->timestamp(), m->length());
    buffer_.keepPlayed(m);
    m->release();
    if (caching) cache_.add(sample);
    sample->release();
  }
}

void LocalPlayback::setBufferTime(uint32_t ms) {
  const uint32_t before = buffer_.bufferTime();
  buffer_.setBufferTime(ms);
  // A file or download buffering towards the old time may hold enough for
  // a lower one already: it plays now, not once another tag comes.
  if (playingFile() && ms < before) buffer_.checkFull();
  std::lock_guard<std::recursive_mutex> out(outputLock_);
  if (host_) host_->setBufferLimit(decoderBufferTarget(buffer_.bufferTime()));
}

void LocalPlayback::openVideoHost(int32_t codec) {
  if (host_) {
    droppedBefore_ += host_->droppedPictures();
    host_->stop();
    host_->release();
  }
  host_ = new MediaDecodeHost;
  host_->setBufferLimit(decoderBufferTarget(buffer_.bufferTime()));
  MediaFormat f;
  f.videoCodec = codec;
  f.pictures = output_.get();
  f.softwareOnly = softwareOnly_;
  hostCodec_ = lastCodec_ = codec;
  if (!host_->open(f)) {
    host_->release();
    host_ = nullptr;
  }
}

bool LocalPlayback::reopenVideoHost(int32_t codec, uint32_t time) {
  StageCapabilities caps;
  bool inStream = false;
  if (!host_->capabilities(output_.get(), &caps) || !stageAccepts(caps, codec, kNoMediaCodec, &inStream)) return false;
  MediaFormat f;
  f.videoCodec = codec;
  f.pictures = output_.get();
  f.softwareOnly = softwareOnly_;
  if (!host_->reopen(f)) return false;
  // The new codec's stage takes over where this reaches the video thread.
  auto* config = new MediaSample(kSampleVideoConfig, time, nullptr, 0);
  config->frameClass = 4;
  config->codec = codec;
  if (!host_->pushSample(config)) {
    config->release();
    return false;
  }
  hostCodec_ = lastCodec_ = codec;
  return true;
}

bool LocalPlayback::landFromCache(uint32_t ms, int32_t codec, std::vector<MediaSample*>& out) {
  auto forget = [this] {
    cache_.clear();
    return false;
  };
  if (cache_.video().empty()) return forget();
  // What a decoder restarted at `ms` needs: the group of pictures it
  // falls in, on.
  cache_.trimTo(ms);
  const std::vector<MediaSample*>& video = cache_.video();
  const std::vector<uint32_t>& keys = cache_.keyFrameIndex();
  if (keys.empty()) return forget();
  // Only configurations ahead of the key frame (never a picture that
  // needs an earlier one); a seek back, of the codec now decoding.
  for (uint32_t i = 0; i < keys[0]; ++i)
    if (video[i]->frameClass != 4) return forget();
  const MediaSample* key = video[keys[0]];
  if (key->time() > ms || video.back()->time() < ms || key->length() == 0 || (key->data()[0] & 0x0F) != codec)
    return forget();
  // The buffer queued its own copies from the same key frame: each cached
  // picture must be the next of them, byte for byte (a picture the cache
  // left out for its bound sends the landing to the buffer's copies).
  const MediaMessage* m = buffer_.head(1);
  size_t pops = 0, n = 0;
  for (size_t i = keys[0]; i < video.size(); ++i) {
    const MediaSample* s = video[i];
    if (s->frameClass == 4) continue;
    // Headers and info frames queued between pictures go with them.
    while (m && (m->length() == 0 || videoFrameType(m) == kFrameInfo || isAvcSequenceHeader(m) ||
                 isAvcPacketOfType(m, 2))) {
      m = m->next;
      ++n;
    }
    if (!m || m->timestamp() != s->time() || m->length() != s->length() ||
        std::memcmp(m->data(), s->data(), s->length()) != 0)
      return forget();
    m = m->next;
    pops = ++n;
  }
  // They were played: back behind the playhead, as fed messages go.
  for (size_t i = 0; i < pops; ++i) {
    MediaMessage* x = buffer_.pop(1);
    buffer_.keepPlayed(x);
    x->release();
  }
  cache_.requeue(out);
  return true;
}

void LocalPlayback::tagRead(uint8_t tagType, uint32_t payloadBytes) {
  const uint8_t type = tagType & 0x1F;
  if (type == kTagAudio) {
    counts_.audio += payloadBytes;
    meters_->audio.addBytes(now_, payloadBytes);
  } else if (type == kTagVideo) {
    counts_.video += payloadBytes;
    ++counts_.videoMessages;
    meters_->video.addBytes(now_, payloadBytes);
  } else {
    counts_.data += payloadBytes;
    meters_->data.addBytes(now_, payloadBytes);
  }
  counts_.all += payloadBytes;
  meters_->all.addBytes(now_, payloadBytes);
}

void LocalPlayback::seekPoint(double seconds, double position) {
  // A file's seek points are its key frames, indexed when it seeks.
  if (appended_) seekPoints_.emplace_back(seconds, position);
}

uint64_t LocalPlayback::bufferBytes(int kind) {
  std::lock_guard<std::recursive_mutex> out(outputLock_);
  std::lock_guard<std::recursive_mutex> queues(buffer_.queueLock());
  uint64_t n = buffer_.queuedBytes(kind);
  StageStatistics st;
  if (kind == 0) {
    for (MediaDecodeHost* h : retiredAudio_) {
      h->queryStatistics(&st);
      n += st.audioBytesQueued;
    }
    if (audioHost_) {
      audioHost_->queryStatistics(&st);
      n += st.audioBytesQueued;
    }
  } else if (kind == 1) {
    if (host_) {
      host_->queryStatistics(&st);
      n += st.videoBytesQueued;
    }
    if (heldVideo_) n += heldVideo_->length();
  } else if (kind == 2 && holdingComplete_) {
    n += heldComplete_.size();
  }
  return n;
}

double LocalPlayback::bufferSeconds(int kind) {
  std::lock_guard<std::recursive_mutex> out(outputLock_);
  std::lock_guard<std::recursive_mutex> queues(buffer_.queueLock());
  int64_t ms = buffer_.queuedTime(kind);
  const int32_t fed = kind == 0 ? state_.lastAudioDispatched : kind == 1 ? state_.lastVideoDispatched : -1;
  if (fed >= 0) ms += std::max<int64_t>(0, int64_t(fed) - int64_t(timeMs()));
  return double(ms) / 1000.0;
}

uint32_t LocalPlayback::videoFedAheadMs() {
  std::lock_guard<std::recursive_mutex> out(outputLock_);
  const int64_t fed = state_.lastVideoDispatched;
  return fed < 0 ? 0 : uint32_t(std::max<int64_t>(0, fed - int64_t(timeMs())));
}

uint32_t LocalPlayback::droppedFrames() const {
  return droppedBefore_ + (host_ ? host_->droppedPictures() : 0);
}

void LocalPlayback::noteMetaData(double width, double height, double frameRate) {
  if (!std::isnan(width) && metaWidth_ == 0) metaWidth_ = int32_t(std::clamp(width, -2147483648.0, 2147483647.0));
  if (!std::isnan(height) && metaHeight_ == 0)
    metaHeight_ = int32_t(std::clamp(height, -2147483648.0, 2147483647.0));
  if (metaWidth_ < 0 || metaHeight_ < 0) metaWidth_ = metaHeight_ = 0;
  if (!std::isnan(frameRate)) metaFrameRate_ = frameRate;
}

std::string LocalPlayback::statisticsLine(const std::string& url) const {
  const Meters& m = *meters_;
  if (m.encodedVideo.samples() == 0 && m.encodedAudio.samples() == 0) return {};
  char text[2048];
  std::string line;
  auto add = [&](int n) {
    if (n > 0) line.append(text, std::min(size_t(n), sizeof text - 1));
  };
  if (m.encodedVideo.samples() > 0) {
    add(std::snprintf(text, sizeof text, "videoStartTime=%d,encodedFPS=%f,renderingFPS=%f,droppedFrames=%d,",
                      int(m.renderedVideo.firstTime()), twoDecimals(m.encodedVideo.samplesPerSecond()),
                      twoDecimals(m.fps.average()), int(droppedFrames())));
    add(std::snprintf(text, sizeof text, "codec=%s,encodedVideoBitrate=%dk,renderingVideoBitrate=%dk,width=%d,height=%d",
                      codecName(lastCodec_), int(int64_t(m.encodedVideo.bytesPerSecond()) >> 7),
                      int(int64_t(m.renderedVideo.bytesPerSecond()) >> 7), int(metaWidth_), int(metaHeight_)));
  } else {
    add(std::snprintf(text, sizeof text, "encodedFPS=%f,droppedFrames=%d",
                      twoDecimals(m.encodedAudio.samplesPerSecond()), int(droppedFrames())));
  }
  // (Over more than a second of sound.)
  const int64_t audioRate = int64_t(m.encodedAudio.bytesPerSecond());
  if (m.encodedAudio.samplesPerSecond() > 0 && audioRate != 0)
    add(std::snprintf(text, sizeof text, ",encodedAudioBitrate=%dk", int(audioRate >> 7)));
  // All decoding is software; the pictures go to a Video.
  line += ",hardwareDecode=no,render=Video,url=" + url + "\r\n";
  return line;
}

LocalPlayback::Rates LocalPlayback::rates(uint32_t now) const {
  Rates r;
  r.all = meters_->all.recentBytesPerSecond(now);
  r.allActive = meters_->all.activeBytesPerSecond(now);
  r.audio = meters_->audio.recentBytesPerSecond(now);
  r.video = meters_->video.recentBytesPerSecond(now);
  r.data = meters_->data.recentBytesPerSecond(now);
  r.playback = meters_->encodedAudio.bytesPerSecond() + meters_->encodedVideo.bytesPerSecond();
  return r;
}

void LocalPlayback::deliverData(bool ended) {
  for (int n = 0; ended || n < kDataPerFrame; ++n) {
    const MediaMessage* head = buffer_.head(2);
    if (!head || (!ended && int64_t(head->timestamp()) > buffer_.currentTime())) return;
    deliverDataMessage(buffer_.pop(2));
  }
}

void LocalPlayback::deliverDataMessage(MediaMessage* m) {
  const uint8_t* p = m->data();
  size_t n = m->length();
  const uint8_t type = m->type() & 0x1F;
  // A script-3 data message starts with a 0 byte; one that does not is
  // dropped. Other kinds of the data queue are not script's.
  bool deliver = (type == kTagScript || type == kTagScript3) && n > 0;
  if (deliver && type == kTagScript3) {
    deliver = p[0] == 0;
    ++p, --n;
  }
  if (deliver && !stopPosted_ && !preloading_ && bytesContainText(p, int64_t(n), "onPlayStatus") &&
      bytesContainText(p, int64_t(n), "NetStream.Play.Complete")) {
    // Sent ahead of the end: due once everything before it has played.
    heldComplete_.assign(p, p + n);
    heldCompleteTime_ = m->timestamp();
    holdingComplete_ = true;
    deliver = false;
  }
  if (deliver && dataSink_) dataSink_(m->timestamp(), p, n);
  if (!preloading_) buffer_.keepPlayed(m);
  m->release();
}

bool LocalPlayback::playedToEnd() {
  if (buffer_.queuedCount(0) != 0) return false;
  const int64_t t = buffer_.currentTime();
  const MediaMessage* data = buffer_.tail(2);
  if (data && int64_t(data->timestamp()) > t) return false;
  // (A file with sound or data alone has no picture time: its clock runs
  // on to the end of what it holds.)
  return t > state_.lastVideoDispatched && t >= audioEnd_;
}

void LocalPlayback::frame(uint32_t now) {
  now_ = now;
  if (pendingSeek_ >= 0 && (arrived_ != pendingSeekArrived_ || !downloading_)) {
    // Bytes came (or no more will): the waiting seek tries again.
    const int64_t ms = pendingSeek_;
    pendingSeek_ = -1;
    seek(uint32_t(ms));
  }
  if (preloadOnly_) {
    if (preloading_) preloadStep();
    return;
  }
  // A frame shows one picture at most: the stop's own last pictures wait
  // for frames of their own.
  bool shown = false;
  if (!failed_ && !stopPosted_ && !state_.paused) {
    readMore();
    // A download whose next bytes have not come: everything it brought
    // was played, so the buffer ran dry and the clock stands where it is
    // until the buffer is full again.
    if (progressive_ && downloading_ && clockStarted_ && !buffer_.isBuffering() && buffer_.queuedCount(1) == 0 &&
        buffer_.queuedCount(2) == 0) {
      std::lock_guard<std::recursive_mutex> out(outputLock_);
      if (!heldVideo_ && requeued_.empty() && playedToEnd()) {
        state_.timeSeconds = double(timeMs()) / 1000.0;
        buffer_.ranDry();
        clockStarted_ = false;
      }
    }
    // A clock that takes its time from the first message waits for one
    // (a live stream played before its publisher starts is not buffering,
    // with nothing queued: started then, its clock would run from 0, far
    // from the messages' own times).
    bool waitsForTime = false;
    if (!buffer_.isBuffering() && !clockStarted_ && timeFromNextTag_) {
      std::lock_guard<std::recursive_mutex> queues(buffer_.queueLock());
      int64_t first = -1;
      for (int kind = 0; kind < 3; ++kind)
        if (const MediaMessage* m = buffer_.head(kind))
          if (first < 0 || m->timestamp() < first) first = m->timestamp();
      if (first >= 0) {
        timeFromNextTag_ = false;
        state_.timeSeconds = double(first) / 1000.0;
        state_.timePending = false;
        if (seekTarget_ >= 0) seekLandsAt_ = first;
      } else {
        waitsForTime = !buffer_.inputEnded();
      }
    }
    if (!buffer_.isBuffering() && !waitsForTime) {
      if (!clockStarted_) {
        timeFromNextTag_ = false;
        buffer_.startClock();
        clockStarted_ = true;
      }
      feedDecoder();
      drainAudio(false);
    }
    std::lock_guard<std::recursive_mutex> out(outputLock_);
    // The cache keeps what a decoder restarted at the last landing needs.
    if (!cache_.video().empty()) cache_.trimTo(cacheTarget_);
    // The playhead the buffer's length counts from follows the clock,
    // pictures or not (a file of sound or data alone too).
    if (clockStarted_ && !host_) state_.timeSeconds = double(buffer_.currentTime()) / 1000.0;
    if (host_ && clockStarted_) {
      host_->waitIdle();
      const int64_t t = buffer_.currentTime();
      state_.timeSeconds = double(t) / 1000.0;
      DecodedPicture p;
      if (host_->takePicture(uint32_t(t), &p, false)) {
        // After a seek inside the buffer decoding starts at the key frame
        // before the target: the pictures on the way are not shown.
        const bool early = landedInBuffer_ && int64_t(p.timestamp) < seekTarget_;
        if (!early) show(p);
        host_->returnPicture(p);
        shown = !early;
      } else {
        meters_->fps.idle(now_);
      }
    }
  } else if (!failed_ && state_.paused && landedInBuffer_) {
    // A step or seek inside the buffer while paused shows its picture
    // without running the clock.
    presentLanding();
  }
  // A failed play reports its failure alone.
  const bool looked = !failed_ && buffer_.reportStatus();
  // What the pictures tell follows the buffer's notices that were due
  // when they showed (a play's start, a seek's notice).
  if (looked || !buffer_.statusPending()) presentationDue_ = true;
  // Everything queued was shown: the stream stops.
  // The stop comes after the events already due (a seek onto the last tag
  // ends before its notice was reported).
  std::lock_guard<std::recursive_mutex> out(outputLock_);
  if (!failed_ && !stopPosted_ && !state_.paused && fileEnded_ && clockStarted_ && !heldVideo_ && requeued_.empty() &&
      buffer_.queuedCount(1) == 0 && !buffer_.statusPending() && playedToEnd()) {
    bool more = shown;
    if (host_ && !shown) {
      host_->waitIdle();
      DecodedPicture p;
      if (host_->takePicture(UINT32_MAX, &p, true)) {
        show(p);
        host_->returnPicture(p);
        more = true;
      }
    }
    if (!more) {
      // What is left of the data, then the held completion: all of it
      // was stamped before the end.
      deliverData(true);
      drainAudio(true);
      stopPosted_ = true;
      status_("NetStream.Play.Stop", "status");
      if (holdingComplete_) {
        holdingComplete_ = false;
        if (dataSink_) dataSink_(heldCompleteTime_, heldComplete_.data(), heldComplete_.size());
        heldComplete_.clear();
      } else if (!appended_ && completeSink_) {
        completeSink_();
      }
    }
  }
  // (A frame that showed a picture posted no stop.)
  reportPresentation();
}

}  // namespace tq::stream
