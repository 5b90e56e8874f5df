#include "media/video/audio_stage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sound/codecs/aac.h"
#include "sound/codecs/mp3.h"
#include "sound/codecs/sound_decoder.h"
#include "sound/codecs/sound_format.h"

namespace tq {

namespace {

bool stateless(uint32_t codec) {
  return codec == kCodecPcm || codec == kCodecAdpcm || codec == kCodecPcmLittleEndian;
}

bool speech(uint32_t codec) {
  return codec == kCodecNellymoser16k || codec == kCodecNellymoser8k || codec == kCodecNellymoser ||
         codec == kCodecAlaw || codec == kCodecUlaw || codec == kCodecSpeex;
}

// The decoded rate of 8 and 16 kHz speech goes up by this factor (to 11025
// and 22050 Hz); the generic Nellymoser format keeps its own rate.
constexpr float kSpeechUpsampling = 1.378125f;

bool resampled(uint32_t codec) { return codec != kCodecNellymoser; }

uint32_t speechRate(uint32_t codec, uint32_t flags) {
  switch (codec) {
    case kCodecNellymoser16k:
    case kCodecSpeex:
      return 22050;
    case kCodecNellymoser8k:
    case kCodecAlaw:
    case kCodecUlaw:
      return 11025;
    default:
      return uint32_t(soundRateHz(flags));
  }
}

// The frames a packet decodes to: Nellymoser's 64-byte blocks hold 256
// each, a G.711 code is one frame (packets come in any length), a Speex
// message holds at most eight 320-frame blocks.
int64_t packetFrames(uint32_t codec, int64_t payloadBytes) {
  if (codec == kCodecSpeex) return 2560;
  if (codec == kCodecAlaw || codec == kCodecUlaw) return payloadBytes;
  return 4 * payloadBytes;
}

// What a scratch buffer of 8192 cells takes: frames of one 16-bit channel
// (a packet that needs more is dropped).
constexpr int64_t kPacketScratchBytes = 8192;

// libmad's largest frame: 1152 samples of two channels.
constexpr size_t kMp3FrameSamples = 1152 * 2;

}  // namespace

AudioStage::AudioStage() = default;

AudioStage::~AudioStage() { dropHeld(); }

bool AudioStage::decodes(uint8_t flags) {
  const uint32_t codec = soundCodecId(flags);
  return stateless(codec) || speech(codec) || codec == kCodecMp3 || codec == kCodecAac;
}

int64_t AudioStage::messageFrames(const uint8_t* body, uint32_t length, PcmFormat* format) {
  if (length < 2) return 0;
  // The flags byte is the low byte of the sound format word.
  const uint32_t word = body[0];
  const uint32_t codec = soundCodecId(word);
  if (speech(codec) && codec != kCodecSpeex) {
    const int64_t frames = packetFrames(codec, int64_t(length) - 1);
    if (frames <= 0 || frames * 2 > kPacketScratchBytes) return 0;
    format->sampleRate = speechRate(codec, word);
    format->channels = 1;
    format->bytesPerSample = 2;
    return resampled(codec) ? int64_t(float(frames) * kSpeechUpsampling) : frames;
  }
  if (!stateless(codec)) return 0;
  // The decoders write 16-bit samples for 16-bit formats and the G.711
  // laws, bytes otherwise.
  const bool sixteen = soundIs16Bit(word) || codec == kCodecAlaw || codec == kCodecUlaw || codec == kCodecAdpcm;
  const int64_t channels = soundChannels(word);
  const int64_t bytes = int64_t(length) - 1;
  int64_t frames = 0;
  if (codec == kCodecAdpcm) {
    // 2 bits of code size, then blocks of 4096 frames: per channel a 16-bit
    // sample and a 6-bit index, then 4095 codes.
    const int64_t codeBits = ((body[1] >> 6) & 3) + 2;
    const int64_t bits = bytes * 8 - 2;
    const int64_t head = channels * 22, block = head + 4095 * channels * codeBits;
    const int64_t rest = bits % block;
    frames = bits / block * 4096 + (rest >= head ? 1 + (rest - head) / (channels * codeBits) : 0);
  } else {
    frames = bytes / (codec == kCodecAlaw || codec == kCodecUlaw ? channels : soundBytesPerFrame(word));
  }
  if (frames <= 0 || frames > (1 << 24)) return 0;
  format->sampleRate = uint32_t(soundRateHz(word));
  format->channels = uint8_t(channels);
  format->bytesPerSample = uint8_t(sixteen ? 2 : 1);
  return frames;
}

bool AudioStage::decode(const uint8_t* body, uint32_t length, std::vector<uint8_t>* out, PcmFormat* format) {
  PcmFormat f;
  const int64_t frames = messageFrames(body, length, &f);
  if (frames <= 0) return false;
  const uint32_t word = body[0];
  std::unique_ptr<SoundDecoder> decoder = createSoundDecoder(soundCodecField(word));
  if (!decoder) return false;
  SoundData sound;
  sound.format = word;
  sound.data = body + 1;
  sound.dataLength = int32_t(length - 1);
  sound.dataComplete = true;
  decoder->open(&sound, true, false);
  // The frames the message holds; the decoders do not stop by themselves.
  const size_t frameBytes = size_t(f.channels) * f.bytesPerSample;
  const size_t before = out->size();
  out->resize(before + size_t(frames) * frameBytes);
  const int32_t made = decoder->decode(out->data() + before, int32_t(frames));
  out->resize(before + size_t(std::max(made, 0)) * frameBytes);
  *format = f;
  return out->size() > before;
}

bool AudioStage::open(const MediaFormat& format) {
  dropHeld();
  opened_ = false;
  if (format.audioFormat < 0 || format.audioFormat > 255 || !decodes(uint8_t(format.audioFormat))) return false;
  flags_ = uint8_t(format.audioFormat);
  const uint32_t codec = soundCodecId(flags_);
  sameStamp_ = speech(codec);
  speech_.reset();
  if (speech(codec)) {
    speech_ = createSoundDecoder(soundCodecField(flags_));
    if (!speech_) return false;
    packet_ = SoundData{};
    packet_.format = flags_;
    packet_.dataComplete = true;
    speech_->open(&packet_, true, false);
  }
  aac_.reset();
  aacHeaderSeen_ = false;
  if (codec == kCodecAac) {
    aac_ = std::make_unique<AacSoundDecoder>();
    aacPacket_ = SoundData{};
    format_ = PcmFormat{uint32_t(AacSoundDecoder::kRate), uint8_t(AacSoundDecoder::kChannels), 2};
  }
  if (codec == kCodecMp3) {
    mp3_ = std::make_unique<Mp3Decoder>();
    mp3_->reset();
    frame_.assign(kMp3FrameSamples, 0);
  }
  restart(0);
  opened_ = true;
  return true;
}

void AudioStage::dropHeld() {
  if (aac_ && aacPacket_.data) {
    // The decoder must not keep a pointer into the released message.
    aacPacket_.data = nullptr;
    aacPacket_.dataLength = 0;
    aac_->open(&aacPacket_, false, false);
  }
  aacRead_ = 0;
  if (held_) held_->release();
  held_ = nullptr;
  pcm_.clear();
  readPosition_ = 0;
}

bool AudioStage::pushSample(MediaSample* sample) {
  if (!opened_ || held_ || mp3Draining_ || sample->kind() != kSampleAudio) return false;
  const uint8_t* body = sample->data();
  const uint32_t length = sample->length();
  if (length < 2) return true;  // nothing to decode: taken and dropped
  if (aac_) return pushAac(sample);
  if (mp3_) {
    if (ended_) {
      // Input after its end starts afresh.
      restart(sample->time());
    }
    // The start time of every frame the message holds (the decoder hands
    // them out a message late).
    double at = sample->time();
    size_t p = 1;
    bool any = false;
    while (p + 4 <= length) {
      Mp3FrameInfo f;
      if (!mp3ParseFrameHeader(body + p, &f) || f.frameBits < 32 || f.sampleRate <= 0) break;
      frameTimes_.push_back(uint32_t(at));
      any = true;
      at += double(f.samplesPerFrame) * 1000.0 / f.sampleRate;
      p += size_t(f.frameBits / 8);
    }
    if (!any) frameTimes_.push_back(sample->time());
    // (At most a few seconds of frames wait: the times of frames that never
    // decode do not pile up.)
    while (frameTimes_.size() > 512) frameTimes_.pop_front();
    sample->addRef();
    held_ = sample;
    mp3_->feed(int32_t(length - 1), body + 1);
    return true;
  }
  if (speech_ ? !decodePacket(body, length) : !decode(body, length, &pcm_, &format_)) {
    pcm_.clear();
    return true;
  }
  sample->addRef();
  held_ = sample;
  readPosition_ = 0;
  return true;
}

bool AudioStage::readPcm(uint8_t* dst, uint32_t capacity, uint32_t* length, uint32_t* timestamp, PcmFormat* format) {
  *length = 0;
  if (!opened_) return false;
  if (mp3_) return readMp3(dst, capacity, length, timestamp, format);
  if (aac_) return readAac(dst, capacity, length, timestamp, format);
  if (!held_) return false;
  const uint32_t frameBytes = uint32_t(format_.channels) * format_.bytesPerSample;
  const uint32_t left = uint32_t(pcm_.size()) - readPosition_;
  const uint32_t n = std::min(left, capacity / frameBytes * frameBytes);
  if (n == 0) {
    if (left == 0) dropHeld();
    return false;
  }
  std::memcpy(dst, pcm_.data() + readPosition_, n);
  *length = n;
  // A packet's PCM keeps its stamp; the others are stamped where they lie.
  *timestamp = held_->time() +
               (sameStamp_ ? 0 : uint32_t(uint64_t(readPosition_ / frameBytes) * 1000 / format_.sampleRate));
  *format = format_;
  readPosition_ += n;
  if (readPosition_ >= pcm_.size()) dropHeld();
  return true;
}

bool AudioStage::decodePacket(const uint8_t* body, uint32_t length) {
  const uint32_t codec = soundCodecId(flags_);
  const int64_t frames = packetFrames(codec, int64_t(length) - 1);
  if (frames <= 0 || frames * 2 > kPacketScratchBytes) return false;
  // The decoder keeps its state (G.711's concealment history) from one
  // packet to the next.
  packet_.data = body + 1;
  packet_.dataLength = int32_t(length - 1);
  speech_->open(&packet_, false, false);
  decoded_.resize(size_t(frames));
  const int32_t made = speech_->decode(decoded_.data(), int32_t(frames));
  packet_.data = nullptr;
  packet_.dataLength = 0;
  if (made <= 0) return false;
  int32_t out = made;
  format_.sampleRate = speechRate(codec, flags_);
  format_.channels = 1;
  format_.bytesPerSample = 2;
  pcm_.resize(size_t(out) * 2);
  auto* to = reinterpret_cast<int16_t*>(pcm_.data());
  if (!resampled(codec)) {
    std::memcpy(to, decoded_.data(), size_t(made) * 2);
    return true;
  }
  // Linear interpolation over the packet's own frames (the last one held
  // at the end).
  out = int32_t(float(made) * kSpeechUpsampling);
  pcm_.resize(size_t(out) * 2);
  to = reinterpret_cast<int16_t*>(pcm_.data());
  for (int32_t i = 0; i < out; ++i) {
    const double at = double(i) * made / out;
    const int32_t j = int32_t(at);
    const double frac = at - j;
    const int32_t a = decoded_[size_t(j)], b = decoded_[size_t(std::min(j + 1, made - 1))];
    to[i] = int16_t(std::lround(a + (b - a) * frac));
  }
  return true;
}

bool AudioStage::pushAac(MediaSample* sample) {
  const uint8_t* body = sample->data();
  const uint32_t length = sample->length();
  if (body[1] == 0) {
    // A sequence header; one the codec refuses leaves the stream silent
    // until a good one comes.
    aacHeaderSeen_ = aac_->configure(body + 2, int32_t(length) - 2);
    return true;
  }
  if (!aacHeaderSeen_ || length < 3) return true;  // taken and dropped
  sample->addRef();
  held_ = sample;
  aacRead_ = 0;
  aacPacket_.data = body + 2;
  aacPacket_.dataLength = int32_t(length - 2);
  aac_->open(&aacPacket_, false, false);
  return true;
}

bool AudioStage::readAac(uint8_t* dst, uint32_t capacity, uint32_t* length, uint32_t* timestamp, PcmFormat* format) {
  if (!held_) return false;
  const uint32_t frameBytes = uint32_t(AacSoundDecoder::kChannels) * 2;
  const int32_t frames = aac_->decode(dst, int32_t(capacity / frameBytes));
  if (frames <= 0) {
    // Spent, or a frame the codec refused: the next message.
    if (!aac_->holdsInput(nullptr, 0)) dropHeld();
    return false;
  }
  *length = uint32_t(frames) * frameBytes;
  *timestamp = held_->time() + uint32_t(uint64_t(aacRead_) * 1000 / uint32_t(AacSoundDecoder::kRate));
  *format = format_;
  aacRead_ += uint32_t(frames);
  if (!aac_->holdsInput(nullptr, 0)) dropHeld();
  return true;
}

bool AudioStage::readMp3(uint8_t* dst, uint32_t capacity, uint32_t* length, uint32_t* timestamp, PcmFormat* format) {
  // (Bounded: junk between frames costs a pass per false sync word.)
  for (int pass = 0; pass < 256; ++pass) {
    if (frameRead_ < frameBytes_) {
      const uint32_t frameBytes = uint32_t(frameFormat_.channels) * 2;
      const uint32_t n = std::min(frameBytes_ - frameRead_, capacity / frameBytes * frameBytes);
      if (n == 0) return false;
      std::memcpy(dst, reinterpret_cast<const uint8_t*>(frame_.data()) + frameRead_, n);
      *length = n;
      *timestamp = frameTime_ + uint32_t(uint64_t(frameRead_ / frameBytes) * 1000 / frameFormat_.sampleRate);
      *format = frameFormat_;
      frameRead_ += n;
      return true;
    }
    if (!held_ && !mp3Draining_) return false;
    int32_t bytes = 0, rate = 0, channels = 0;
    const int32_t status =
        mp3_->decodeFrame(frame_.data(), int32_t(frame_.size() * sizeof(int16_t)), &bytes, &rate, &channels);
    if (status == kMp3Pcm || status == kMp3NoSamples) {
      // A frame's header was read: it takes its start time.
      const uint32_t at = frameTimes_.empty() ? nextTime_ : frameTimes_.front();
      if (!frameTimes_.empty()) frameTimes_.pop_front();
      if (status == kMp3Pcm && bytes > 0 && rate > 0 && channels > 0) {
        frameBytes_ = uint32_t(bytes);
        frameRead_ = 0;
        frameTime_ = at;
        frameFormat_.sampleRate = uint32_t(rate);
        frameFormat_.channels = uint8_t(channels);
        frameFormat_.bytesPerSample = 2;
        nextTime_ = at + uint32_t(uint64_t(bytes / (channels * 2)) * 1000 / uint32_t(rate));
      }
      continue;
    }
    if (status == kMp3LostSync) continue;
    if (status == kMp3Fatal) {
      mp3_->reset();
      frameTimes_.clear();
    }
    // The message is spent (what is left of a frame waits in the decoder).
    dropHeld();
    mp3Draining_ = false;
    if (ended_ && !finished_) {
      finished_ = true;
      mp3Draining_ = mp3_->finishInput();
    }
  }
  return false;
}

void AudioStage::restart(uint32_t timeMs) {
  dropHeld();
  if (mp3_) mp3_->reset();
  if (aac_) aac_->flush();
  if (speech_) speech_->open(&packet_, true, false);
  frameTimes_.clear();
  frameBytes_ = frameRead_ = 0;
  nextTime_ = timeMs;
  mp3Draining_ = ended_ = finished_ = false;
}

void AudioStage::inputEnded() {
  if (!mp3_ || ended_) return;
  ended_ = true;
  if (!held_ && !finished_) {
    finished_ = true;
    mp3Draining_ = mp3_->finishInput();
  }
}

}  // namespace tq
