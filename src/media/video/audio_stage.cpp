#include "media/video/audio_stage.h"

#include <algorithm>
#include <cstring>

#include "sound/codecs/mp3.h"
#include "sound/codecs/sound_decoder.h"
#include "sound/codecs/sound_format.h"

namespace tq {

namespace {

bool stateless(uint32_t codec) {
  return codec == kCodecPcm || codec == kCodecAdpcm || codec == kCodecPcmLittleEndian || codec == kCodecAlaw ||
         codec == kCodecUlaw;
}

// libmad's largest frame: 1152 samples of two channels.
constexpr size_t kMp3FrameSamples = 1152 * 2;

}  // namespace

AudioStage::AudioStage() = default;

AudioStage::~AudioStage() { dropHeld(); }

bool AudioStage::decodes(uint8_t flags) {
  const uint32_t codec = soundCodecId(flags);
  return stateless(codec) || codec == kCodecMp3;
}

int64_t AudioStage::messageFrames(const uint8_t* body, uint32_t length, PcmFormat* format) {
  if (length < 2) return 0;
  // The flags byte is the low byte of the sound format word.
  const uint32_t word = body[0];
  const uint32_t codec = soundCodecId(word);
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
  sameStamp_ = codec == kCodecAlaw || codec == kCodecUlaw;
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
  if (!decode(body, length, &pcm_, &format_)) {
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
