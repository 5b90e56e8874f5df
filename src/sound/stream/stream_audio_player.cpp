#include "sound/stream/stream_audio_player.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "sound/mixer/sound_mixer.h"

namespace tq {

namespace {

constexpr int32_t kExtraBufferBytes = 2960;  // room a decoder may write past one packet

int32_t readLe32(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

int32_t bytesPerFrameShift(uint32_t format) { return (soundIsStereo(format) ? 1 : 0) + (soundIs16Bit(format) ? 1 : 0); }

}  // namespace

StreamAudioPlayer::StreamAudioPlayer(StreamAudioHost* host, StreamAudioSource* netStream,
                                     StreamAudioPlayerRegistry* registry)
    : host_(host), netStream_(netStream), registry_(registry) {
  sound_.format = 0x52;
  sound_.sampleCount = 256;
  sound_.dataComplete = true;
  passThroughSpeech_ = !(host_ && host_->convert8kAnd16kAudio());
  makeDevice();
  if (registry_) registry_->add(this);
}

StreamAudioPlayer::~StreamAudioPlayer() {
  if (registry_) registry_->remove(this);
  reset(true);
  {
    MutexLocker lock(deviceLock_.section());
    deviceWanted_ = false;
  }
  device_.reset();
  destroyBuffers();
}

void StreamAudioPlayer::makeDevice() {
  std::unique_ptr<AudioOutputDevice> d = host_ ? host_->createDevice(this) : nullptr;
  if (!d && host_ && host_->voiceProcessing() && host_->apiLevel() > 20)
    d = std::make_unique<VoiceProcessingOutputDevice>(this, host_->apiLevel());
  if (!d) d = std::make_unique<AudioQueueOutputDevice>(this);
  device_ = std::move(d);
}

bool StreamAudioPlayer::isJitterBuffered() const { return speechCodec_.load() || useJitterBuffer_.load(); }

void StreamAudioPlayer::noteFormat() {
  const uint32_t codec = soundCodecId(sound_.format);
  speechCodec_.store(codec == kCodecAlaw || codec == kCodecUlaw || codec == kCodecSpeex);
}

uint32_t StreamAudioPlayer::packetFrames(uint32_t format, int32_t payloadBytes, uint32_t current) {
  const int32_t rateShift = soundRateShift(format);
  switch (soundCodecId(format)) {
    case kCodecPcm:
    case kCodecPcmLittleEndian:
      return payloadBytes > 0 ? uint32_t(payloadBytes) >> bytesPerFrameShift(format) : 1024u >> rateShift;
    case kCodecAdpcm:
      return 2048u >> rateShift;
    case kCodecMp3:
    case kCodecAac:
      return current;
    case kCodecNellymoser16k:
    case kCodecNellymoser8k:
    case kCodecNellymoser: {
      if (payloadBytes > 0) return (uint32_t(payloadBytes) * 4) & ~255u;
      if (soundCodecId(format) == kCodecNellymoser16k) return 768;
      if (soundCodecId(format) == kCodecNellymoser8k) return 256;
      const int32_t hz = soundRateHz(format);
      uint32_t n = hz > 11000 ? 512 : 256;
      if (hz > 20000) n *= 2;
      if (hz > 40000) n *= 2;
      return n;
    }
    case kCodecAlaw:
    case kCodecUlaw:
      return 80 * 2;  // two frames per packet
    case kCodecSpeex:
      return 320 * 2;  // 16-bit hint: 320 frames, two per packet
    default:
      return 1024;
  }
}

void StreamAudioPlayer::setPacketFormat(SoundData& sound, uint8_t format, int32_t payloadBytes, bool reset) {
  if (reset) {
    sound = SoundData();
    sound.format = format;
    sound.dataComplete = true;
  }
  sound.sampleCount = packetFrames(sound.format, payloadBytes, sound.sampleCount);
}

int32_t StreamAudioPlayer::messageDurationMs(const uint8_t* payload, uint32_t length) {
  if (length == 0) return 0;
  SoundData temp;
  setPacketFormat(temp, payload[0], int32_t(length) - 1, true);
  const int32_t rate = streamSampleRate(temp.format);
  int64_t d = int64_t(temp.sampleCount) * 1000;
  if (d >= rate) return rate > 0 ? int32_t(d / rate) : 0;
  // MP3 and AAC packets give no count: ask a decoder.
  std::unique_ptr<SoundDecoder> decoder = host_ ? host_->createDecoder(soundCodecField(temp.format))
                                                : createSoundDecoder(soundCodecField(temp.format));
  if (decoder) {
    temp.data = payload + 1;
    temp.dataLength = int32_t(length) - 1;
    decoder->open(&temp, false, true);
    d = int64_t(temp.sampleCount) * 1000;
    if (soundCodecId(temp.format) == kCodecAac) {
      std::vector<uint8_t> scratch(size_t(512) * 4);
      int64_t frames = 0;
      for (int32_t n; (n = decoder->decode(scratch.data(), 512)) > 0;) frames += n;
      d = frames * 1000;
    }
  }
  return rate > 0 ? int32_t(d / rate) : 0;
}

void StreamAudioPlayer::playMessage(const uint8_t* payload, uint32_t length, uint32_t timeStamp, uint32_t streamId,
                                    const void* timeline, const SoundTransformRecord* transform) {
  MutexLocker deviceHold(deviceLock_.section());
  if (!deviceWanted_) return;
  bool speech = isJitterBuffered();
  bool waiting;
  int32_t queued, maximum, estimate;
  {
    MutexLocker lock(stateLock_.section());
    ended_ = length == 0;
    waiting = waitingToStart_;
    queued = queuedMs_;
    maximum = latency_.maximum();
    estimate = latency_.estimate();
  }
  if (length == 0) {
    skipMs_ = 0;
    bool start = false;
    {
      MutexLocker lock(stateLock_.section());
      latency_.pause();
      if (waitingToStart_ && queuedMs_ >= 1) {
        waitingToStart_ = false;
        start = true;
      }
    }
    if (start) {
      device_->resume();
      // A stream that ends before it had buffered enough has not started
      // its device yet: without this its sound would never play.
      device_->open();
    }
    stretcher_.reset();
    return;
  }
  if (skipMs_ >= 1) {
    skipMs_ -= messageDurationMs(payload, length);
    return;
  }
  if (!speech && queued >= maximum) {
    skipMs_ = maximum - estimate;
    skipMs_ -= messageDurationMs(payload, length);
    return;
  }
  if (waiting && !speech && !device_->isPaused()) device_->pause();
  // A loop-back message carries its transform after the sound: taken off
  // before the sound is measured and decoded, so those bytes never play.
  SoundTransformRecord trailer;
  bool hasTrailer = false;
  if (streamId == kTransformTrailerStream && length >= uint32_t(1 + kTransformTrailerBytes)) {
    const uint8_t* t = payload + length - kTransformTrailerBytes;
    trailer = {readLe32(t), readLe32(t + 4), readLe32(t + 8), readLe32(t + 12), readLe32(t + 16)};
    hasTrailer = true;
    length -= kTransformTrailerBytes;
  }
  const uint8_t f = payload[0];
  if (f == sound_.format) {
    setPacketFormat(sound_, f, int32_t(length) - 1, false);
  } else {
    if ((f == 0x0B || f == 0x0F) && length == 5) return;
    reset(true);
    setPacketFormat(sound_, f, int32_t(length) - 1, true);
    noteFormat();
    speech = isJitterBuffered();
    {
      MutexLocker lock(stateLock_.section());
      latency_.restartWindow();
      // The reset marks the player ended; this message has sound.
      ended_ = false;
    }
    stretcher_.reset();
  }
  const int32_t rate = sampleRate();
  {
    MutexLocker lock(stateLock_.section());
    latency_.addPacket(timeStamp, rate > 0 ? int32_t(int64_t(sound_.sampleCount) * 1000 / rate) : 0,
                       uint32_t(host_ ? host_->timerMs() : 0));
  }
  if (!device_->open()) {
    passThroughSpeech_ = false;
    skipMs_ = 0;
    MutexLocker lock(stateLock_.section());
    ended_ = true;
    latency_.pause();
    return;
  }
  sound_.data = payload + 1;
  sound_.dataLength = int32_t(length) - 1;
  if (!decoder_) {
    decoder_ = host_ ? host_->createDecoder(soundCodecField(sound_.format)) : createSoundDecoder(soundCodecField(sound_.format));
    if (decoder_) {
      bool opened = false;
      std::vector<uint8_t> config;
      if (soundCodecId(sound_.format) == kCodecAac && netStream_ && netStream_->aacConfiguration(config) &&
          config.size() > 1) {
        SoundData setup = sound_;
        setup.data = config.data() + 1;
        setup.dataLength = int32_t(config.size()) - 1;
        decoder_->open(&setup, true, true);
        decoder_->open(&sound_, false, true);
        opened = true;
      }
      if (!opened) decoder_->open(&sound_, true, true);
    }
  }
  if (speech) {
    // The jitter-buffer path is not built: the packet is dropped.
    ++speechDropped_;
    sound_.data = nullptr;
    sound_.dataLength = 0;
    return;
  }
  if (decoder_) {
    payload_ = payload;
    payloadLength_ = length;
    decoder_->open(&sound_, false, true);
    const SoundTransformRecord* t = hasTrailer ? &trailer : nullptr;
    int32_t n = decodeAndQueue(timeline, timeStamp, transform, t);
    if (soundCodecId(sound_.format) == kCodecMp3)
      while (n > 0) n = decodeAndQueue(timeline, timeStamp, transform, t);
    payload_ = nullptr;
    payloadLength_ = 0;
  }
  // Nothing of the message is kept past the call.
  sound_.data = nullptr;
  sound_.dataLength = 0;
}

int32_t StreamAudioPlayer::decodeAndQueue(const void* timeline, uint32_t timeStamp,
                                          const SoundTransformRecord* transform, const SoundTransformRecord* trailer) {
  const int32_t shift = bytesPerFrameShift(sound_.format);
  // Room for 16-bit stereo whatever the format byte says: some decoders
  // always write 16-bit frames (Nellymoser, Speex, G.711, MP3), and a
  // stream's byte may claim 8-bit mono for them.
  const int64_t want = (int64_t(sound_.sampleCount) << 2) + kExtraBufferBytes;
  if (want > INT32_MAX) return 0;
  StreamAudioBuffer* b = takeBuffer(int32_t(want));
  if (!b) return 0;
  const int32_t room = b->capacity >> 2;
  const int32_t n = decoder_->decode(b->data.get(), std::min<int32_t>(int32_t(sound_.sampleCount), room));
  b->size = n > 0 ? n << shift : 0;
  if (n < 1) {
    MutexLocker lock(stateLock_.section());
    b->free = true;
    return n;
  }
  applyTransforms(timeline, b, transform, trailer);
  int32_t q, e;
  {
    MutexLocker lock(stateLock_.section());
    q = queuedMs_;
    e = latency_.estimate();
  }
  const int32_t rate = std::max(sampleRate(), 1);
  if (q > 1.2 * e) {
    const int32_t hint = q > e + 1200 ? 16 : q > e + 600 ? 32 : q > e + 300 ? 64 : 128;
    if (!stretcher_) {
      if (soundIsStereo(sound_.format))
        stretcher_ = std::make_unique<FrameDropper>();
      else
        stretcher_ = std::make_unique<AudioTimeStretcher>();
    }
    int32_t m = n;
    if (soundIs16Bit(sound_.format)) {
      const int32_t made =
          stretcher_->process(reinterpret_cast<int16_t*>(b->data.get()), n, hint, b->capacity, sound_.format);
      // An answer that would not fit leaves the samples as they were.
      if (made >= 0 && (int64_t(made) << shift) <= b->capacity) m = made;
    }
    const int32_t ms = int32_t(int64_t(m) * 1000 / rate);
    MutexLocker lock(stateLock_.section());
    queuedMs_ += ms;
    b->size = m << shift;
    b->endTime = int32_t(timeStamp) + ms;
    b->durationMs = ms;
  } else {
    const int32_t ms = int32_t(int64_t(n) * 1000 / rate);
    int32_t size = n << shift, duration = ms, end = int32_t(timeStamp) + ms, add = ms;
    if (stretcher_ && soundIs16Bit(sound_.format)) {
      const int32_t m =
          stretcher_->process(reinterpret_cast<int16_t*>(b->data.get()), n, 0, b->capacity, sound_.format);
      if (m != n && m != 0 && (int64_t(m) << shift) <= b->capacity) {
        const int32_t d = int32_t(int64_t(m - n) * 1000 / rate);
        add += d;
        end += d;
        duration += d;
        size += (m - n) << shift;
      } else if (m == 0) {
        duration = 0;
        size = 0;
        add = 0;
      }
    }
    MutexLocker lock(stateLock_.section());
    queuedMs_ += add;
    b->size = size;
    b->endTime = end;
    b->durationMs = duration;
  }
  if (b->durationMs != 0) {
    device_->enqueue(b);
  } else {
    MutexLocker lock(stateLock_.section());
    b->free = true;
  }
  bool start = false;
  {
    MutexLocker lock(stateLock_.section());
    if (waitingToStart_ && queuedMs_ >= latency_.estimate()) {
      waitingToStart_ = false;
      start = true;
    }
  }
  if (start) device_->resume();
  return n;
}

void StreamAudioPlayer::applyTransforms(const void* timeline, StreamAudioBuffer* b,
                                        const SoundTransformRecord* transform, const SoundTransformRecord* trailer) {
  if (!timeline || !host_) return;
  bool hasDisplay = false;
  SoundTransformRecord walk = host_->timelineTransform(timeline, &hasDisplay);
  if (!hasDisplay) return;
  SoundTransformRecord t;
  if (transform)
    combineTransforms(&t, t, *transform);
  else if (trailer)
    combineTransforms(&t, t, *trailer);
  else
    combineTransforms(&t, t, walk);
  combineTransforms(&t, t, host_->globalSoundTransform());
  if (!soundIs16Bit(sound_.format)) return;
  applyTransform(reinterpret_cast<int16_t*>(b->data.get()), b->size / soundBytesPerFrame(sound_.format),
                 sound_.format, t);
}

StreamAudioBuffer* StreamAudioPlayer::takeBuffer(int32_t bytes) {
  if (bytes <= 0) return nullptr;
  MutexLocker lock(stateLock_.section());
  for (StreamAudioBuffer** link = &buffers_; *link; link = &(*link)->nextInPlayer) {
    StreamAudioBuffer* b = *link;
    if (!b->free) continue;
    if (b->capacity == bytes) {
      b->free = false;
      b->size = 0;
      return b;
    }
    // A free buffer of another size is dropped for a new one.
    device_->bufferDestroyed(b);
    *link = b->nextInPlayer;
    delete b;
    break;
  }
  auto* b = new (std::nothrow) StreamAudioBuffer();
  if (!b) return nullptr;
  b->data.reset(new (std::nothrow) uint8_t[size_t(bytes)]);
  if (!b->data) {
    delete b;
    return nullptr;
  }
  b->owner = this;
  b->capacity = bytes;
  b->free = false;
  b->nextInPlayer = buffers_;
  buffers_ = b;
  device_->bufferCreated(b);
  return b;
}

void StreamAudioPlayer::returnUnused(StreamAudioBuffer* buffer) {
  MutexLocker lock(stateLock_.section());
  buffer->free = true;
}

void StreamAudioPlayer::bufferDone(StreamAudioBuffer* b) {
  MutexLocker lock(stateLock_.section());
  b->free = true;
  queuedMs_ -= b->durationMs;
  positionBase_ = lastPosition_ = b->endTime;
  positionClock_ = host_ ? host_->timerMs() : 0;
  if (queuedMs_ <= 0 && !isJitterBuffered()) {
    waitingToStart_ = true;
    positionBase_ = 0;
  }
}

int32_t StreamAudioPlayer::position() {
  bool paused;
  {
    MutexLocker lock(deviceLock_.section());
    paused = deviceWanted_ && device_ && device_->isPaused();
  }
  MutexLocker lock(stateLock_.section());
  if (ended_ || queuedMs_ <= 0 || paused || positionClock_ == 0) return lastPosition_;
  lastPosition_ = positionBase_ + (host_ ? host_->timerMs() : 0) - positionClock_;
  return lastPosition_;
}

bool StreamAudioPlayer::hasQueuedAudio() {
  MutexLocker lock(stateLock_.section());
  return !ended_ && queuedMs_ > 0;
}

void StreamAudioPlayer::destroyBuffers() {
  MutexLocker lock(stateLock_.section());
  while (StreamAudioBuffer* b = buffers_) {
    buffers_ = b->nextInPlayer;
    if (device_) device_->bufferDestroyed(b);
    delete b;
  }
}

void StreamAudioPlayer::reset(bool flush) {
  if (host_) host_->setAudioReset(true);
  if (device_) device_->stop();
  if (host_) host_->setAudioReset(false);
  if (flush) destroyBuffers();
  if (device_) device_->close();
  decoder_.reset();
  stretcher_.reset();
  MutexLocker lock(stateLock_.section());
  queuedMs_ = 0;
  waitingToStart_ = ended_ = true;
  positionBase_ = positionClock_ = 0;
}

void StreamAudioPlayer::releaseDevice() {
  {
    MutexLocker lock(deviceLock_.section());
    deviceWanted_ = false;
  }
  reset(true);
  device_.reset();
}

void StreamAudioPlayer::recreateDevice() {
  if (!device_) makeDevice();
  MutexLocker lock(deviceLock_.section());
  deviceWanted_ = true;
}

int32_t StreamAudioPlayer::queuedMs() {
  MutexLocker lock(stateLock_.section());
  return queuedMs_;
}
bool StreamAudioPlayer::ended() {
  MutexLocker lock(stateLock_.section());
  return ended_;
}
bool StreamAudioPlayer::waitingToStart() {
  MutexLocker lock(stateLock_.section());
  return waitingToStart_;
}
int32_t StreamAudioPlayer::latencyEstimate() {
  MutexLocker lock(stateLock_.section());
  return latency_.estimate();
}
int32_t StreamAudioPlayer::bufferCount() {
  MutexLocker lock(stateLock_.section());
  int32_t n = 0;
  for (StreamAudioBuffer* b = buffers_; b; b = b->nextInPlayer) ++n;
  return n;
}

// ---- registry

void StreamAudioPlayerRegistry::add(StreamAudioPlayer* player) {
  MutexLocker lock(lock_.section());
  player->nextInRegistry_ = head_;
  head_ = player;
}

void StreamAudioPlayerRegistry::remove(StreamAudioPlayer* player) {
  MutexLocker lock(lock_.section());
  for (StreamAudioPlayer** link = &head_; *link; link = &(*link)->nextInRegistry_)
    if (*link == player) {
      *link = player->nextInRegistry_;
      player->nextInRegistry_ = nullptr;
      return;
    }
}

bool StreamAudioPlayerRegistry::allEnded() {
  MutexLocker lock(lock_.section());
  for (StreamAudioPlayer* p = head_; p; p = p->nextInRegistry_)
    if (!p->ended()) return false;
  return true;
}

void StreamAudioPlayerRegistry::releaseAllDevices() {
  MutexLocker lock(lock_.section());
  for (StreamAudioPlayer* p = head_; p; p = p->nextInRegistry_) p->releaseDevice();
}

void StreamAudioPlayerRegistry::recreateAllDevices() {
  MutexLocker lock(lock_.section());
  for (StreamAudioPlayer* p = head_; p; p = p->nextInRegistry_) p->recreateDevice();
}

int32_t StreamAudioPlayerRegistry::count() {
  MutexLocker lock(lock_.section());
  int32_t n = 0;
  for (StreamAudioPlayer* p = head_; p; p = p->nextInRegistry_) ++n;
  return n;
}

StreamAudioPlayerRegistry* getStreamAudioPlayerRegistry(SoundMixerHost& globals) {
  MutexLocker lock(&globals.soundMixerLock());
  auto* registry = static_cast<StreamAudioPlayerRegistry*>(globals.streamAudioService());
  if (!registry) {
    auto made = std::make_unique<StreamAudioPlayerRegistry>();
    registry = made.get();
    globals.setStreamAudioService(std::move(made));
  }
  return registry;
}

}  // namespace tq
