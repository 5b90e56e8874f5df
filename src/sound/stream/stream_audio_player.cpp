/*
 * Turns a stream's audio messages into sound on an output device, along one of two paths. Buffered
 * codecs are decoded on the caller's thread into buffers that are queued to the device, while
 * speech packets wait undecoded in a Speex jitter buffer until the device pulls them. Both paths
 * hold the device paused until the latency estimate is covered, and share one count of queued
 * milliseconds that falls as the device hands buffers back. The device lock is held for a whole
 * message; the state lock may be taken inside the device or jitter lock, so code holding the state
 * lock must not go on to take either of those. A registry links the players so that their devices
 * can be released and made again together.
 */
#include "sound/stream/stream_audio_player.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <speex/speex_jitter.h>

#include "sound/mixer/sound_mixer.h"

namespace tq {

namespace {

constexpr int32_t kExtraBufferBytes = 2960;  // room a decoder may write past one packet

// The bytes are widened to unsigned before shifting, so a top byte of 0x80 or more does not shift
// into the sign of an int. The result does not depend on the machine's byte order: 00 01 00 00
// gives 256.
int32_t readLe32(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

// Frames shifted left by this give bytes: 0 for 8-bit mono, 1 for 16-bit mono or 8-bit stereo, 2
// for 16-bit stereo.
int32_t bytesPerFrameShift(uint32_t format) { return (soundIsStereo(format) ? 1 : 0) + (soundIs16Bit(format) ? 1 : 0); }

bool isSpeechCodec(uint32_t codec) { return codec == kCodecAlaw || codec == kCodecUlaw || codec == kCodecSpeex; }

// One pull of the device: its span in ms and the frames asked of the
// decoder.
void speechPull(const SoundData& sound, int32_t* spanMs, int32_t* frames) {
  // At least 1, because the rate is a divisor below.
  const int32_t rate = std::max(streamSampleRate(sound.format), 1);
  switch (soundCodecId(sound.format)) {
    case kCodecAlaw:
    case kCodecUlaw:
      *spanMs = 10;
      *frames = 80;
      return;
    case kCodecSpeex:
      *spanMs = 20;
      *frames = 320;
      return;
    // A fiftieth of a second at the stream's own rate: 882 frames at 44,100 Hz.
    case kCodecMp3:
    case kCodecAac:
      *spanMs = 20;
      *frames = rate / 50;
      return;
    // A pull is a whole packet here, so the span follows from the count, multiplied in 64 bits:
    // 256 frames at 8000 Hz last 32 ms.
    case kCodecNellymoser16k:
    case kCodecNellymoser8k:
    case kCodecNellymoser:
      *spanMs = int32_t(int64_t(sound.sampleCount) * 1000 / rate);
      *frames = int32_t(sound.sampleCount);
      return;
    // With zero frames the pull skips its decoder, and the places that need a step raise the zero
    // span to 1.
    default:
      *spanMs = 0;
      *frames = 0;
  }
}

}  // namespace

// Stretches in place by linear interpolation, so `s` must have room for `to` samples. It works
// from the end backwards: a source index is never above the index being written, so samples still
// to be read have not been overwritten. Samples 0 and 1 stay as they are, and a request to shrink
// does nothing.
void stretchLinear(int16_t* s, int32_t from, int32_t to) {
  if (from < 1 || to < 1 || to < from) return;
  s[to - 1] = s[from - 1];
  if (to - 1 < 3) return;
  const double ratio = double(to) / double(from);
  for (int32_t i = to - 2; i >= 2; --i) {
    // From 256 to 352 the ratio is 1.375. Sample 11 falls exactly on source 8; sample 2 falls on
    // 1.4545, so on a ramp of 100 per sample it becomes 100 + 45 = 145.
    const double x = i / ratio;
    const int32_t k = int32_t(x);
    s[i] = int16_t(s[k] + int32_t((x - k) * (s[k + 1] - s[k])));
  }
}

StreamAudioPlayer::StreamAudioPlayer(StreamAudioHost* host, StreamAudioSource* netStream,
                                     StreamAudioPlayerRegistry* registry)
    : host_(host), netStream_(netStream), registry_(registry) {
  // The format held until a message brings a different format byte, which makes playMessage reset
  // and set up anew.
  sound_.format = 0x52;
  sound_.sampleCount = 256;
  sound_.dataComplete = true;
  // Without a host, speech passes through to the jitter buffer. The flag also turns false later if
  // the device refuses to open.
  passThroughSpeech_ = !(host_ && host_->convert8kAnd16kAudio());
  makeDevice();
  // Joined last, so that a walk over the registry meets a player that already has its device.
  if (registry_) registry_->add(this);
}

StreamAudioPlayer::~StreamAudioPlayer() {
  // Left first, so that no registry walk can reach a player that is being taken apart.
  if (registry_) registry_->remove(this);
  reset(true);
  {
    MutexLocker lock(deviceLock_.section());
    deviceWanted_ = false;
  }
  // The device goes before the last clean-up. The two calls after it repeat what reset did, and so
  // also take whatever was made in between.
  device_.reset();
  destroyBuffers();
  resetSpeech();
}

// The host's own device comes first. Failing that, voice processing is used if the host asks for
// it and its API level is above 20; in the remaining cases, and with no host at all, the audio
// queue is used.
void StreamAudioPlayer::makeDevice() {
  std::unique_ptr<AudioOutputDevice> d = host_ ? host_->createDevice(this) : nullptr;
  if (!d && host_ && host_->voiceProcessing() && host_->apiLevel() > 20)
    d = std::make_unique<VoiceProcessingOutputDevice>(this, host_->apiLevel());
  if (!d) d = std::make_unique<AudioQueueOutputDevice>(this);
  device_ = std::move(d);
}

// Reads two atomics and takes no lock, so it can be asked while the jitter or state lock is held,
// as the pull and bufferDone do.
bool StreamAudioPlayer::isJitterBuffered() const { return speechCodec_.load() || useJitterBuffer_.load(); }

// Has to follow a change of the format in `sound_`; until then isJitterBuffered answers for the
// previous codec.
void StreamAudioPlayer::noteFormat() {
  const uint32_t codec = soundCodecId(sound_.format);
  speechCodec_.store(isSpeechCodec(codec));
}

// Frames in one packet, worked out from the payload size where the codec allows it and otherwise
// from a nominal count. `current` is handed back for codecs whose format byte and size do not
// tell.
uint32_t StreamAudioPlayer::packetFrames(uint32_t format, int32_t payloadBytes, uint32_t current) {
  const int32_t rateShift = soundRateShift(format);
  switch (soundCodecId(format)) {
    case kCodecPcm:
    case kCodecPcmLittleEndian:
      // 400 bytes of 16-bit mono are 200 frames. An empty payload gets the nominal count for the
      // rate.
      return payloadBytes > 0 ? uint32_t(payloadBytes) >> bytesPerFrameShift(format) : 1024u >> rateShift;
    case kCodecAdpcm:
      return 2048u >> rateShift;
    case kCodecMp3:
    case kCodecAac:
      // MP3 and AAC keep the count they had; messageDurationMs asks a decoder when that is not
      // enough.
      return current;
    case kCodecNellymoser16k:
    case kCodecNellymoser8k:
    case kCodecNellymoser: {
      // Each 64 bytes make 256 frames and a partial block is dropped: 130 bytes give 520, rounded
      // down to 512.
      if (payloadBytes > 0) return (uint32_t(payloadBytes) * 4) & ~255u;
      if (soundCodecId(format) == kCodecNellymoser16k) return 768;
      if (soundCodecId(format) == kCodecNellymoser8k) return 256;
      const int32_t hz = soundRateHz(format);
      // Doubles with the rate: 256 up to 11,000 Hz, 512 at 11,025, 1024 at 22,050 and 2048 at
      // 44,100.
      uint32_t n = hz > 11000 ? 512 : 256;
      if (hz > 20000) n *= 2;
      if (hz > 40000) n *= 2;
      return n;
    }
    case kCodecAlaw:
    case kCodecUlaw:
      // Fixed whatever the payload's size, which is why putIntoJitterBuffer works out a G.711 span
      // from the bytes instead.
      return 80 * 2;  // two frames per packet
    case kCodecSpeex:
      return 320 * 2;  // 16-bit hint: 320 frames, two per packet
    default:
      return 1024;
  }
}

// With `reset` false the `format` argument is not used and only the count is renewed, so the
// caller must already know that the format is unchanged.
void StreamAudioPlayer::setPacketFormat(SoundData& sound, uint8_t format, int32_t payloadBytes, bool reset) {
  if (reset) {
    sound = SoundData();
    sound.format = format;
    sound.dataComplete = true;
  }
  sound.sampleCount = packetFrames(sound.format, payloadBytes, sound.sampleCount);
}

// Measures a message without touching the player's own decoder or sound, so it can be used for
// messages that are about to be dropped. A Speex message counts 640 frames at 16,000 Hz, which is
// 40 ms.
int32_t StreamAudioPlayer::messageDurationMs(const uint8_t* payload, uint32_t length) {
  if (length == 0) return 0;
  SoundData temp;
  setPacketFormat(temp, payload[0], int32_t(length) - 1, true);
  const int32_t rate = streamSampleRate(temp.format);
  int64_t d = int64_t(temp.sampleCount) * 1000;
  // `d` is frames times 1000, so this asks whether the count by rule comes to at least one
  // millisecond.
  if (d >= rate) return rate > 0 ? int32_t(d / rate) : 0;
  // MP3 and AAC packets give no count: ask a decoder.
  std::unique_ptr<SoundDecoder> decoder = host_ ? host_->createDecoder(soundCodecField(temp.format))
                                                : createSoundDecoder(soundCodecField(temp.format));
  if (decoder) {
    temp.data = payload + 1;
    temp.dataLength = int32_t(length) - 1;
    decoder->open(&temp, false, true);
    d = int64_t(temp.sampleCount) * 1000;
    // An AAC message is decoded to its end, 512 frames of up to 4 bytes at a time, and the frames
    // are added up. For other codecs the count is the one found in `temp` after the open.
    if (soundCodecId(temp.format) == kCodecAac) {
      std::vector<uint8_t> scratch(size_t(512) * 4);
      int64_t frames = 0;
      for (int32_t n; (n = decoder->decode(scratch.data(), 512)) > 0;) frames += n;
      d = frames * 1000;
    }
  }
  return rate > 0 ? int32_t(d / rate) : 0;
}

// Takes one message through in a fixed order: transcoding, end of stream, skipping, format change,
// lateness, opening the device, then one of the two paths. An empty message means the stream has
// ended. Messages dropped by skipping do not reach the latency estimator.
void StreamAudioPlayer::playMessage(const uint8_t* payload, uint32_t length, uint32_t timeStamp, uint32_t streamId,
                                    const void* timeline, const SoundTransformRecord* transform) {
  // Held to the end of the call. releaseDevice clears `deviceWanted_` under this lock, so the
  // device cannot go away halfway through a message.
  MutexLocker deviceHold(deviceLock_.section());
  if (!deviceWanted_) return;
  std::vector<uint8_t> converted;
  if (!passThroughSpeech_ && length >= 2) {
    // The transform trailer of a loop-back message follows the sound: it is
    // kept after the converted sound.
    const bool trailing = streamId == kTransformTrailerStream && length >= uint32_t(1 + kTransformTrailerBytes);
    const uint32_t soundLength = trailing ? length - kTransformTrailerBytes : length;
    transcode(payload, soundLength, &converted);
    if (!converted.empty()) {
      if (trailing) converted.insert(converted.end(), payload + soundLength, payload + length);
      payload = converted.data();
      length = uint32_t(converted.size());
    }
  }
  // This is the answer for the format before this message; it is asked again below if the format
  // changes.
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
    // A skip in progress does not carry over to what follows the end.
    skipMs_ = 0;
    bool start = false;
    {
      MutexLocker lock(stateLock_.section());
      latency_.pause();
      // At least 1 ms must be waiting, either decoded in the queue or still packed in the jitter
      // buffer, for a start to be worthwhile.
      if (waitingToStart_ && (queuedMs_ >= 1 || speechBufferedMs_ >= 1)) {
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
  // Whole messages are dropped until their durations use up the skip, so the last one may
  // overshoot it.
  if (skipMs_ >= 1) {
    skipMs_ -= messageDurationMs(payload, length);
    return;
  }
  if (!speech && queued >= maximum) {
    // The skip brings an overfull queue back towards the estimate. With a maximum of 3000 and an
    // estimate of 500 it is 2500 ms, and with messages of 40 ms this one and the next 62 are
    // dropped.
    skipMs_ = maximum - estimate;
    skipMs_ -= messageDurationMs(payload, length);
    return;
  }
  // While the player is waiting, buffers pile up on a paused device; decodeAndQueue resumes it
  // once they cover the estimate.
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
    // These short messages are ignored before the reset, so they do not tear down the sound that
    // is playing in another format.
    if ((f == 0x0B || f == 0x0F) && length == 5) return;
    // The decoder, the queued buffers and the opened device all belong to the old format.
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
    // The duration comes from the frame count set just above, so the format must be settled before
    // this.
    latency_.addPacket(timeStamp, rate > 0 ? int32_t(int64_t(sound_.sampleCount) * 1000 / rate) : 0,
                       uint32_t(host_ ? host_->timerMs() : 0));
  }
  // A refusal loses this message and turns on transcoding, so the next speech message arrives here
  // as PCM and takes the buffered path.
  if (!device_->open()) {
    passThroughSpeech_ = false;
    skipMs_ = 0;
    MutexLocker lock(stateLock_.section());
    ended_ = true;
    latency_.pause();
    return;
  }
  if (speech) {
    // The device's thread decodes: the packet waits in the jitter buffer.
    putIntoJitterBuffer(payload, length, timeStamp, timeline, transform, hasTrailer ? &trailer : nullptr);
    return;
  }
  sound_.data = payload + 1;
  sound_.dataLength = int32_t(length) - 1;
  // Null after a reset, so a change of format always gets a new decoder. Otherwise it is kept, and
  // its state runs on from message to message.
  if (!decoder_) {
    decoder_ = host_ ? host_->createDecoder(soundCodecField(sound_.format)) : createSoundDecoder(soundCodecField(sound_.format));
    if (decoder_) {
      bool opened = false;
      std::vector<uint8_t> config;
      if (soundCodecId(sound_.format) == kCodecAac && netStream_ && netStream_->aacConfiguration(config) &&
          config.size() > 1) {
        // The stream's AAC configuration is opened first, without its leading byte, and then the
        // message itself. A configuration of one byte or none is passed over.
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
  if (decoder_) {
    // Points into the caller's memory or into `converted`, and is cleared again before either can
    // go away.
    payload_ = payload;
    payloadLength_ = length;
    decoder_->open(&sound_, false, true);
    const SoundTransformRecord* t = hasTrailer ? &trailer : nullptr;
    int32_t n = decodeAndQueue(timeline, timeStamp, transform, t);
    // An MP3 message can hold more than one decode gives, so decoding repeats until nothing comes;
    // other codecs are decoded once per message.
    if (soundCodecId(sound_.format) == kCodecMp3)
      while (n > 0) n = decodeAndQueue(timeline, timeStamp, transform, t);
    payload_ = nullptr;
    payloadLength_ = 0;
  }
  // Nothing of the message is kept past the call.
  sound_.data = nullptr;
  sound_.dataLength = 0;
}

// Decodes one buffer, shortens it if too much sound is queued, and hands it to the device. Returns
// the decoded frames before any stretching; 0 or less ends the MP3 loop.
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
  // Counted at 4 bytes a frame, like the allocation: 256 frames ask for 1024 + 2960 = 3984 bytes,
  // which leaves room for 996.
  const int32_t room = b->capacity >> 2;
  const int32_t n = decoder_->decode(b->data.get(), std::min<int32_t>(int32_t(sound_.sampleCount), room));
  b->size = n > 0 ? n << shift : 0;
  // Nothing was decoded, so the buffer goes straight back for reuse without being counted.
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
  // Above 1.2 times the estimate the sound is shortened, with a smaller hint the further the queue
  // is ahead. With an estimate of 500, a queue of 700 gives 128 and one of 1200 gives 32.
  if (q > 1.2 * e) {
    const int32_t hint = q > e + 1200 ? 16 : q > e + 600 ? 32 : q > e + 300 ? 64 : 128;
    // Chosen once and kept until the stream ends or the player is reset, so it sees consecutive
    // sound.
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
    // The duration is taken after shortening. The same number is added to `queuedMs_` here and
    // subtracted in bufferDone, which keeps the count balanced.
    const int32_t ms = int32_t(int64_t(m) * 1000 / rate);
    MutexLocker lock(stateLock_.section());
    queuedMs_ += ms;
    b->size = m << shift;
    b->endTime = int32_t(timeStamp) + ms;
    b->durationMs = ms;
  } else {
    const int32_t ms = int32_t(int64_t(n) * 1000 / rate);
    int32_t size = n << shift, duration = ms, end = int32_t(timeStamp) + ms, add = ms;
    // A stretcher already in use still gets the sound, with hint 0, when the queue is back to
    // normal, and may answer with a different length.
    if (stretcher_ && soundIs16Bit(sound_.format)) {
      const int32_t m =
          stretcher_->process(reinterpret_cast<int16_t*>(b->data.get()), n, 0, b->capacity, sound_.format);
      if (m != n && m != 0 && (int64_t(m) << shift) <= b->capacity) {
        // Size, end time and durations all move by the difference. At 22,050 Hz, 1024 frames are
        // 46 ms; an answer of 1100 adds 3 ms, making 49.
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
  // `queuedMs_` was raised before this, so a device that finishes the buffer at once subtracts
  // something already added. A buffer of no duration is freed instead of queued.
  if (b->durationMs != 0) {
    device_->enqueue(b);
  } else {
    MutexLocker lock(stateLock_.section());
    b->free = true;
  }
  bool start = false;
  {
    MutexLocker lock(stateLock_.section());
    // The flag is cleared under the lock and the device resumed after it, so the start happens
    // once for each wait.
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
  SoundTransformRecord t;
  if (!combinedTransform(timeline, transform, trailer, &t)) return;
  // The samples are treated as 16-bit, so 8-bit sound is left as it was decoded.
  if (!soundIs16Bit(sound_.format)) return;
  applyTransform(reinterpret_cast<int16_t*>(b->data.get()), b->size / soundBytesPerFrame(sound_.format),
                 sound_.format, t);
}

// Returns false, leaving the sound unchanged, when there is no timeline, no host, or the timeline
// is not on display. Otherwise one of three is used, in this order: the given transform, the
// message's trailer, the timeline's own. The global transform is applied after it.
bool StreamAudioPlayer::combinedTransform(const void* timeline, const SoundTransformRecord* transform,
                                          const SoundTransformRecord* trailer, SoundTransformRecord* out) {
  if (!timeline || !host_) return false;
  bool hasDisplay = false;
  // Fetched even when another transform will replace it, because it also tells whether the
  // timeline is on display.
  SoundTransformRecord walk = host_->timelineTransform(timeline, &hasDisplay);
  if (!hasDisplay) return false;
  SoundTransformRecord t;
  if (transform)
    combineTransforms(&t, t, *transform);
  else if (trailer)
    combineTransforms(&t, t, *trailer);
  else
    combineTransforms(&t, t, walk);
  combineTransforms(&t, t, host_->globalSoundTransform());
  *out = t;
  return true;
}

// Stores a packet for the device's pull and decides whether the device may start. The jitter lock
// is released before the state lock is taken.
void StreamAudioPlayer::putIntoJitterBuffer(const uint8_t* payload, uint32_t length, uint32_t timeStamp,
                                            const void* timeline, const SoundTransformRecord* transform,
                                            const SoundTransformRecord* trailer) {
  // The transforms are worked out here, on the player's thread; the pull
  // applies what was last given.
  SoundTransformRecord t;
  const bool hasTransform = combinedTransform(timeline, transform, trailer, &t);
  int32_t spanPut = 0;
  {
    MutexLocker lock(jitterLock_.section());
    // Made again after a change of format or after resetSpeech. This decoder belongs to the pull
    // and is separate from `decoder_`, so it is replaced under the jitter lock.
    if (!speechDecoder_ || speechSound_.format != sound_.format) {
      speechDecoder_.reset();
      speechSound_ = SoundData();
      speechSound_.format = sound_.format;
      speechSound_.sampleCount = sound_.sampleCount;
      speechSound_.dataComplete = true;
      speechDecoder_ = host_ ? host_->createDecoder(soundCodecField(sound_.format))
                             : createSoundDecoder(soundCodecField(sound_.format));
      if (speechDecoder_) speechDecoder_->open(&speechSound_, true, false);
    }
    speechSound_.sampleCount = sound_.sampleCount;
    int32_t spanMs, frames;
    speechPull(speechSound_, &spanMs, &frames);
    if (!jitter_) {
      // The step is one pull in milliseconds, so time stamps and spans given to the jitter buffer
      // are in milliseconds too.
      jitter_ = jitter_buffer_init(std::max(spanMs, 1));
      if (packetSpan_ < 1) packetSpan_ = std::max(spanMs, 1);
    }
    speechTransformSet_ = hasTransform;
    if (hasTransform) speechTransform_ = t;
    // A message of its format byte alone holds nothing to decode.
    if (jitter_ && length >= 2) {
      JitterBufferPacket p{};
      // The cast is only for the library's type. With no destroy callback set, the jitter buffer
      // copies the bytes, so the payload need not outlive this call.
      p.data = reinterpret_cast<char*>(const_cast<uint8_t*>(payload + 1));
      p.len = length - 1;
      p.timestamp = timeStamp;
      // A G.711 packet's span is known from its bytes. Other packets get
      // what the last one held, and the first one the message's duration
      // by its format's rule: a span that is not the packet's would open a
      // gap the buffer reports as missing in unbroken speech.
      const uint32_t codec = soundCodecId(sound_.format);
      int32_t packetMs = packetSpan_;
      if (codec == kCodecAlaw || codec == kCodecUlaw) {
        // One byte is one sample at 8000 Hz, so 8 bytes are a millisecond: 160 bytes span 20 ms.
        packetMs = int32_t((length - 1) / 8);
      } else if (!spanLearned_) {
        packetMs = messageDurationMs(payload, length);
      }
      p.span = uint32_t(std::max(packetMs, 1));
      jitter_buffer_put(jitter_, &p);
      spanPut = int32_t(p.span);
    }
  }
  // The device starts once the jitter buffer holds the latency estimate
  // (as buffered sound does): started on the first packet, it would run
  // dry before the second and the buffer would count every packet of a
  // burst as late.
  bool start = false;
  {
    MutexLocker lock(stateLock_.section());
    // A running total since the last reset, which pulls do not lower. With an estimate of 120 ms
    // and packets of 40 ms, the third one starts the device.
    speechBufferedMs_ += spanPut;
    if (waitingToStart_ && speechBufferedMs_ >= latency_.estimate()) {
      waitingToStart_ = false;
      start = true;
    }
  }
  if (start) {
    if (device_->isPaused()) device_->resume();
  } else if (waitingToStart() && !device_->isPaused()) {
    device_->pause();
  }
}

// Serves one pull of the device. It first takes what the decoder still holds of its packet, then
// goes on with an insertion being concealed, and only then asks the jitter buffer for more.
// Returns the frames written, -1 if there is nothing to pull from or the buffer is too small, and
// 0 or less when the pull is to be silent.
int32_t StreamAudioPlayer::fillFromJitterBuffer(StreamAudioBuffer* b) {
  if (!b) return -1;
  // Cleared first, so that the early returns leave an empty buffer.
  b->size = 0;
  b->durationMs = 0;
  MutexLocker lock(jitterLock_.section());
  if (!speechDecoder_ || !isJitterBuffered()) return -1;
  int32_t span, frames;
  speechPull(speechSound_, &span, &frames);
  if (!jitter_) return 0;
  const bool aac = soundCodecId(speechSound_.format) == kCodecAac;
  if (!aac) {
    // The decoder goes on from what it still holds of its packet.
    speechSound_.dataLength = 0;
    speechDecoder_->open(&speechSound_, false, false);
  }
  // The speech decoders always write 16-bit frames.
  const int32_t shift = std::max(bytesPerFrameShift(speechSound_.format), 1);
  // A Speex pull needs 320 frames of 2 bytes, so a buffer of 600 bytes is refused.
  if ((int64_t(frames) << shift) > b->capacity) return -1;
  const int32_t rate = std::max(streamSampleRate(speechSound_.format), 1);
  int32_t n = frames > 0 ? speechDecoder_->decode(b->data.get(), frames) : 0;
  uint32_t time = 0;
  if (n >= 1) {
    // The jitter buffer's clock moves on even though no packet is fetched. For a Speex packet
    // stamped 240 the first pull ends at 260 and this second one at 280.
    jitter_buffer_tick(jitter_);
    decodedSincePacket_ += int32_t(int64_t(n) * 1000 / rate);
    time = lastPacketTime_ + uint32_t(decodedSincePacket_);
  } else {
    n = 0;
    // The span later packets are given is what the last packet held.
    if (decodedSincePacket_ >= 1) {
      packetSpan_ = decodedSincePacket_;
      spanLearned_ = true;
    }
    if (concealRemainMs_ >= 1) {
      // An insertion being concealed. Its time runs on whether or not the
      // pull is still concealed, so that it ends.
      if (lostCount_ <= 4) n = speechDecoder_->decodeLost(b->data.get(), frames);
      concealRemainMs_ -= std::max(span, 1);
      concealTime_ += uint32_t(span);
      time = concealTime_;
      ++lostCount_;
    } else {
      JitterBufferPacket p{};
      p.data = reinterpret_cast<char*>(speechPacket_.data());
      // On the way in this is the room in `speechPacket_`; on return it is the packet's size.
      p.len = uint32_t(speechPacket_.size());
      spx_int32_t offset = 0;
      const int r = jitter_buffer_get(jitter_, &p, std::max(span, 1), &offset);
      if (r == JITTER_BUFFER_OK) {
        speechSound_.data = speechPacket_.data();
        speechSound_.dataLength = int32_t(std::min<uint32_t>(p.len, uint32_t(speechPacket_.size())));
        speechDecoder_->open(&speechSound_, false, false);
        lastPacketTime_ = p.timestamp;
        // A real packet ends the loss, so the next gap gets its full run of concealment.
        lostCount_ = 0;
        n = frames > 0 ? speechDecoder_->decode(b->data.get(), frames) : 0;
        decodedSincePacket_ = span;
        time = p.timestamp + uint32_t(span);
      } else if (r == JITTER_BUFFER_MISSING) {
        // Counts 0 to 4 are concealed, which makes five pulls; after that nothing is decoded and
        // the pull is silent.
        if (lostCount_ <= 4) n = speechDecoder_->decodeLost(b->data.get(), frames);
        ++lostCount_;
        time = p.timestamp + uint32_t(span);
      } else if (r == JITTER_BUFFER_INSERTION) {
        n = speechDecoder_->decodeLost(b->data.get(), frames);
        // This pull covers the first part of the insertion. If it spans 60 ms with pulls of 20,
        // then 40 remain for two more.
        concealRemainMs_ = int32_t(p.span) - span;
        concealTime_ = p.timestamp + uint32_t(span);
        time = concealTime_;
      }
      // The delay is adjusted while the decoder reports low activity, where a shift in time is
      // least audible.
      if (speechDecoder_->activity() <= 29) jitter_buffer_update_delay(jitter_, &p, nullptr);
      jitter_buffer_tick(jitter_);
    }
    // Stops the count from growing during a long silence; anything above 4 has the same effect.
    lostCount_ = std::min(lostCount_, 6);
    // A silent pull leaves the buffer empty and adds nothing to `queuedMs_`.
    if (n < 1) return n;
  }
  n = std::min(n, b->capacity >> shift);
  const int32_t ms = int32_t(int64_t(n) * 1000 / rate);
  b->size = n << shift;
  b->endTime = int32_t(time);
  b->durationMs = ms;
  {
    // Taken while the jitter lock is held. Code that needs both locks must take them in this
    // order, or the two threads could block each other.
    MutexLocker state(stateLock_.section());
    queuedMs_ += ms;
  }
  if (speechTransformSet_ && soundIs16Bit(speechSound_.format))
    applyTransform(reinterpret_cast<int16_t*>(b->data.get()), n, speechSound_.format, speechTransform_);
  return n;
}

// Waits for a pull in progress, since that holds the same lock. Later pulls find no decoder and
// return -1 until the next packet is put.
void StreamAudioPlayer::resetSpeech() {
  MutexLocker lock(jitterLock_.section());
  if (jitter_) jitter_buffer_destroy(jitter_);
  jitter_ = nullptr;
  speechDecoder_.reset();
  speechSound_ = SoundData();
  packetSpan_ = 0;
  spanLearned_ = false;
  lastPacketTime_ = 0;
  decodedSincePacket_ = 0;
  concealRemainMs_ = 0;
  concealTime_ = 0;
  lostCount_ = 0;
  speechTransformSet_ = false;
}

int32_t StreamAudioPlayer::lostCount() {
  MutexLocker lock(jitterLock_.section());
  return lostCount_;
}

// Rewrites a speech message as a 16-bit PCM message with its own format byte. An empty result
// tells the caller to use the message as it came, which happens for other codecs, a lone format
// byte, or when nothing could be made.
void StreamAudioPlayer::transcode(const uint8_t* payload, uint32_t length, std::vector<uint8_t>* out) {
  out->clear();
  if (length < 2) return;
  const uint8_t f = payload[0];
  const uint32_t codec = soundCodecId(f);
  const bool nelly = codec == kCodecNellymoser16k || codec == kCodecNellymoser8k;
  if (!nelly && codec != kCodecAlaw && codec != kCodecUlaw && codec != kCodecSpeex) return;
  // Kept between messages so that the codec's state runs on, and replaced when the codec changes.
  if (!transcoder_ || transcoderCodec_ != codec) {
    transcoder_.reset();
    transcodeSound_ = SoundData();
    transcodeSound_.format = f;
    transcodeSound_.dataComplete = true;
    transcoder_ = host_ ? host_->createDecoder(soundCodecField(f)) : createSoundDecoder(soundCodecField(f));
    if (!transcoder_) return;
    transcoderCodec_ = codec;
    transcoder_->open(&transcodeSound_, true, true);
  }
  transcodeSound_.format = f;
  const int32_t l = int32_t(length) - 1;
  const bool wide = codec == kCodecNellymoser16k || codec == kCodecSpeex;
  transcodeSound_.data = payload + 1;
  int32_t decoded = 0, made = 0;
  // Decoded into 16-bit samples (with the room a decoder may write past
  // what it was asked), stretched in place, then written after the byte.
  std::vector<int16_t> samples;
  if (nelly) {
    // Only whole blocks of 64 bytes are used, each giving 256 samples that become 352: 130 bytes
    // decode to 512 samples and make 704.
    transcodeSound_.dataLength = l & ~63;
    transcodeSound_.sampleCount = uint32_t((int64_t(l) * 4) & ~int64_t(255));
    made = (l / 64) * 352;
    samples.assign(size_t(made) + kExtraBufferBytes / 2, 0);
    transcoder_->open(&transcodeSound_, false, true);
    decoded = std::max(transcoder_->decode(samples.data(), int32_t(transcodeSound_.sampleCount)), 0);
    decoded = std::min(decoded, made);
  } else {
    transcodeSound_.dataLength = l;
    transcoder_->open(&transcodeSound_, false, false);
    const int32_t most = codec == kCodecSpeex ? 3528 : l;
    const int32_t rateIn = codec == kCodecSpeex ? 16000 : 8000;
    const int32_t rateOut = codec == kCodecSpeex ? 22050 : 11025;
    // Sized for the most that can be decoded and stretched, one sample for rounding, and the
    // decoder's extra room, halved because these are 16-bit samples.
    samples.assign(size_t(int64_t(most) * rateOut / rateIn + 1) + kExtraBufferBytes / 2, 0);
    decoded = std::max(transcoder_->decode(samples.data(), most), 0);
    // 160 G.711 samples become 220, and 640 Speex samples become 882.
    made = int32_t(int64_t(decoded) * rateOut / rateIn);
  }
  transcodeSound_.data = nullptr;
  transcodeSound_.dataLength = 0;
  if (made < 1) return;
  stretchLinear(samples.data(), decoded, made);
  // One format byte and then the samples, so 220 samples make 441 bytes. The byte is 10 for sound
  // at 22,050 Hz and 6 at 11,025 Hz.
  out->resize(1 + size_t(made) * 2);
  (*out)[0] = wide ? 10 : 6;
  std::memcpy(out->data() + 1, samples.data(), size_t(made) * 2);
}

// Gives out a buffer of exactly `bytes`, marked as in use, or null for a size of zero or less or
// when memory runs out. The caller must queue it or mark it free again.
StreamAudioBuffer* StreamAudioPlayer::takeBuffer(int32_t bytes) {
  if (bytes <= 0) return nullptr;
  MutexLocker lock(stateLock_.section());
  // Walks the links rather than the buffers, so that one can be unlinked without remembering its
  // predecessor. At most one buffer of another size is dropped per call, and the device is told
  // before it is deleted.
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

// For a buffer that was never queued. Unlike bufferDone it leaves `queuedMs_` and the position
// alone.
void StreamAudioPlayer::returnUnused(StreamAudioBuffer* buffer) {
  MutexLocker lock(stateLock_.section());
  buffer->free = true;
}

// The device has finished a buffer: its duration leaves the queue, and its end time with the
// current timer becomes the base from which position counts on.
void StreamAudioPlayer::bufferDone(StreamAudioBuffer* b) {
  MutexLocker lock(stateLock_.section());
  b->free = true;
  queuedMs_ -= b->durationMs;
  positionBase_ = lastPosition_ = b->endTime;
  positionClock_ = host_ ? host_->timerMs() : 0;
  // A buffered stream that runs dry must fill up to the estimate again before it plays. A
  // jitter-buffered one goes on pulling and conceals the gap.
  if (queuedMs_ <= 0 && !isJitterBuffered()) {
    waitingToStart_ = true;
    positionBase_ = 0;
  }
}

int32_t StreamAudioPlayer::position() {
  bool paused;
  {
    // Released before the state lock is taken. A message being played holds this lock, so the call
    // waits for it.
    MutexLocker lock(deviceLock_.section());
    paused = deviceWanted_ && device_ && device_->isPaused();
  }
  MutexLocker lock(stateLock_.section());
  // The position stands still when the stream has ended, nothing is queued, the device is paused
  // or no buffer has finished yet. Otherwise time is added: a base of 5000 set at timer 20000
  // reads 5120 at 20120.
  if (ended_ || queuedMs_ <= 0 || paused || positionClock_ == 0) return lastPosition_;
  lastPosition_ = positionBase_ + (host_ ? host_->timerMs() : 0) - positionClock_;
  return lastPosition_;
}

bool StreamAudioPlayer::hasQueuedAudio() {
  MutexLocker lock(stateLock_.section());
  return !ended_ && queuedMs_ > 0;
}

// Deletes buffers whether free or in use, so the device must have been stopped before.
void StreamAudioPlayer::destroyBuffers() {
  MutexLocker lock(stateLock_.section());
  while (StreamAudioBuffer* b = buffers_) {
    buffers_ = b->nextInPlayer;
    if (device_) device_->bufferDestroyed(b);
    delete b;
  }
}

// The order matters: the device stops before its buffers are deleted, and is still there to be
// told of each. The device lock is not taken here, because playMessage calls this while holding
// it. Without `flush` the buffers stay in the list.
void StreamAudioPlayer::reset(bool flush) {
  if (host_) host_->setAudioReset(true);
  if (device_) device_->stop();
  if (host_) host_->setAudioReset(false);
  if (flush) destroyBuffers();
  if (device_) device_->close();
  decoder_.reset();
  stretcher_.reset();
  resetSpeech();
  MutexLocker lock(stateLock_.section());
  queuedMs_ = 0;
  speechBufferedMs_ = 0;
  // The next message counts as a new start and has to buffer up to the estimate again.
  waitingToStart_ = ended_ = true;
  positionBase_ = positionClock_ = 0;
}

void StreamAudioPlayer::releaseDevice() {
  {
    MutexLocker lock(deviceLock_.section());
    // Cleared under the lock, which waits for a message in progress and turns later ones away, so
    // the device can then be taken down.
    deviceWanted_ = false;
  }
  reset(true);
  device_.reset();
}

void StreamAudioPlayer::recreateDevice() {
  // The device is made before the flag is set, so playMessage does not find it wanted but absent.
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
  // The list runs through the players themselves and owns none of them; each leaves it in its
  // destructor.
  MutexLocker lock(lock_.section());
  player->nextInRegistry_ = head_;
  head_ = player;
}

// Removing a player that is not in the list does nothing.
void StreamAudioPlayerRegistry::remove(StreamAudioPlayer* player) {
  MutexLocker lock(lock_.section());
  for (StreamAudioPlayer** link = &head_; *link; link = &(*link)->nextInRegistry_)
    if (*link == player) {
      *link = player->nextInRegistry_;
      player->nextInRegistry_ = nullptr;
      return;
    }
}

// True for an empty registry too.
bool StreamAudioPlayerRegistry::allEnded() {
  MutexLocker lock(lock_.section());
  for (StreamAudioPlayer* p = head_; p; p = p->nextInRegistry_)
    if (!p->ended()) return false;
  return true;
}

void StreamAudioPlayerRegistry::releaseAllDevices() {
  // Held during the whole walk, so a player being destroyed waits in remove and cannot vanish
  // while its device is released.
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
  // Finding and making the registry happen under one lock, so two callers cannot each make one.
  MutexLocker lock(&globals.soundMixerLock());
  auto* registry = static_cast<StreamAudioPlayerRegistry*>(globals.streamAudioService());
  if (!registry) {
    auto made = std::make_unique<StreamAudioPlayerRegistry>();
    // The plain pointer is taken before ownership moves to `globals`, which keeps the registry
    // from then on.
    registry = made.get();
    globals.setStreamAudioService(std::move(made));
  }
  return registry;
}

}  // namespace tq
