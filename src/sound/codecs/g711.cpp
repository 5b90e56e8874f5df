// G.711 conversions and concealment.

#include "sound/codecs/g711.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tq {

// Works on the sample without its low three bits, complemented when negative, so -1 becomes 0. The
// first segment whose end reaches v gives the high bits. 1000 becomes 125, segment 2, step 15:
// 0x2F, which the mask turns into 0xFA.
uint8_t alawEncode(int16_t sample) {
  static constexpr int32_t kEnds[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
  int32_t s = sample;
  int32_t v = (s >> 15) ^ (s >> 3);
  int32_t mask = s < 0 ? 0x55 : 0xD5;
  for (int32_t i = 0; i < 8; ++i) {
    if (v <= kEnds[i]) return uint8_t(((i << 4) | ((v >> (i < 2 ? 1 : i)) & 0xF)) ^ mask);
  }
  return uint8_t(0x7F ^ mask);
}

// Gives the middle of the encoder's step, hence the added 8. 0xFA unmasks to 0xAF: segment 2, (240
// + 264) << 1 = 1008, positive because the top bit is set.
int16_t alawDecode(uint8_t code) {
  int32_t a = code ^ 0x55;
  int32_t t = (a & 0xF) << 4;
  int32_t segment = (a >> 4) & 7;
  if (segment == 0) t += 8;
  else if (segment == 1) t += 0x108;
  else t = (t + 0x108) << (segment - 1);
  return int16_t((a & 0x80) ? t : -t);
}

// The bias of 33 makes the segment ends powers of two less one. 1000 becomes 250 + 33 = 283,
// segment 3, step 1: 0x31, stored inverted as 0xCE. A clipped peak reaches 8192, past the last
// end, and takes the return after the loop.
uint8_t ulawEncode(int16_t sample) {
  static constexpr int32_t kEnds[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};
  int32_t s = sample >> 2;
  int32_t mask = sample < 0 ? 0x7F : 0xFF;
  int32_t v = std::min(s < 0 ? -s : s, 8159) + 33;
  for (int32_t i = 0; i < 8; ++i) {
    if (v <= kEnds[i]) return uint8_t(((i << 4) | ((v >> (i + 1)) & 0xF)) ^ mask);
  }
  return uint8_t(0x7F ^ mask);
}

// 0x84 is the encoder's bias of 33 at full scale, times four. 0xCE inverts to 0x31, and (8 + 132)
// << 3 less 132 gives 988.
int16_t ulawDecode(uint8_t code) {
  int32_t u = uint8_t(~code);
  int32_t t = (((u & 0xF) << 3) + 0x84) << ((u >> 4) & 7);
  return int16_t((u & 0x80) ? 0x84 - t : t - 0x84);
}

// ---- concealment

namespace {
constexpr int32_t kCorrLength = 640;
constexpr int32_t kCorrBuffer = 700;
constexpr int32_t kPitchDiff = 40;
constexpr int32_t kPitchMax = 60;
constexpr int32_t kOverlapGrowth = 16;
constexpr float kMinPower = 250.0f;
constexpr double kAttenuation = 0.2;

// Clamps before the cast, since converting an out-of-range double to int16_t is undefined. The
// fraction is cut off, not rounded.
int16_t clampSample(double v) {
  if (v > 32767.0) return 32767;
  if (v < -32768.0) return -32768;
  return int16_t(v);
}
}  // namespace

void G711Concealer::init(int32_t frameSize) {
  erased_ = 0;
  overlap_ = offset_ = pitch_ = pitchLength_ = 0;
  std::memset(pitchBuffer_, 0, sizeof pitchBuffer_);
  std::memset(savedOverlap_, 0, sizeof savedOverlap_);
  std::memset(history_, 0, sizeof history_);
  pitchEnd_ = pitchBuffer_ + kHistory;
  pitchStart_ = pitchEnd_;
  frameSize_ = frameSize;
  attenuationStep_ = frameSize > 0 ? kAttenuation / (2.0 * frameSize) : 0;
}

// Unlike init, this leaves history_ alone once a size has been set. It also ends a run of losses,
// so the next good frame is not blended with synthetic speech.
void G711Concealer::setFrameSize(int32_t frameSize) {
  if (frameSize_ <= 0) {
    init(frameSize);
    return;
  }
  erased_ = 0;
  overlap_ = offset_ = pitch_ = pitchLength_ = 0;
  pitchEnd_ = pitchBuffer_ + kHistory;
  pitchStart_ = pitchEnd_;
  frameSize_ = frameSize;
  attenuationStep_ = frameSize > 0 ? kAttenuation / (2.0 * frameSize) : 0;
}

void G711Concealer::save(int16_t* samples) {
  // The output is the stream of history then frame, 30 samples back; the
  // history keeps its last 990 samples, whatever the frame's length.
  const int32_t f = frameSize_;
  int16_t delayed[kOverlapMax];
  // Taken out before the history moves, because these 30 samples are the next to be played.
  std::memcpy(delayed, history_ + kHistory - kOverlapMax, sizeof delayed);
  if (f >= kHistory) {
    std::memcpy(history_, samples + f - kHistory, sizeof history_);
  } else {
    std::memmove(history_, history_ + f, size_t(kHistory - f) * 2);
    std::memcpy(history_ + kHistory - f, samples, size_t(f) * 2);
  }
  if (f > kOverlapMax) {
    std::memmove(samples + kOverlapMax, samples, size_t(f - kOverlapMax) * 2);
    std::memcpy(samples, delayed, sizeof delayed);
  } else {
    // A short frame plays the oldest f of the delayed samples. With f = 10, the other 20 stay in
    // the history, followed by the 10 new ones.
    std::memcpy(samples, delayed, size_t(f) * 2);
  }
}

// Repeats the last pitchLength_ samples of the pitch buffer as a loop, with offset_ carrying the
// position from call to call. pitchLength_ must be above zero or the loop would not advance; the
// first concealed frame sets it.
void G711Concealer::syntheticSpeech(int16_t* out, int32_t count) {
  while (count > 0) {
    int32_t n = std::min<int32_t>(pitchLength_ - offset_, count);
    for (int32_t i = 0; i < n; ++i) out[i] = int16_t(pitchStart_[offset_ + i]);
    offset_ = int16_t(offset_ + n);
    if (offset_ == pitchLength_) offset_ = 0;
    out += n;
    count -= n;
  }
}

// Fades from l to r, ending wholly on r: with n = 4 the weights of r are 0.25, 0.5, 0.75 and 1.
void G711Concealer::overlapAdd(const float* l, const float* r, float* out, int32_t n) {
  if (n <= 0) return;
  double inc = 1.0 / n;
  for (int32_t i = 0; i < n; ++i) {
    double w = (i + 1) * inc;
    out[i] = clampSample((1.0 - w) * l[i] + w * r[i]);
  }
}

void G711Concealer::overlapAdd(const int16_t* l, const int16_t* r, int16_t* out, int32_t n) {
  if (n <= 0) return;
  double inc = 1.0 / n;
  for (int32_t i = 0; i < n; ++i) {
    double w = (i + 1) * inc;
    out[i] = clampSample((1.0 - w) * l[i] + w * r[i]);
  }
}

// Gain starts 0.2 lower for each further loss and falls by another 0.1 across the frame: with
// erased_ at 3 it runs from 0.6 towards 0.5. erased_ must still hold the count before this frame.
void G711Concealer::scaleSpeech(int16_t* out) {
  double g = 1.0 - kAttenuation * (erased_ - 1);
  for (int32_t i = 0; i < frameSize_; ++i) {
    out[i] = clampSample(out[i] * g);
    g -= attenuationStep_;
  }
}

// Compares the last 640 samples with a window 60 down to 20 samples earlier and returns the lag
// that matches best. The score is squared correlation over energy, with a floor on the energy so
// that silence does not divide by zero. An all-zero history ties everywhere: the coarse pass ends
// at 40, the fine pass keeps 39, and the lag is 21.
int32_t G711Concealer::findPitch() {
  const float* l = pitchEnd_ - kCorrLength;
  const float* r = pitchEnd_ - kCorrBuffer;
  // Coarse search on every second sample.
  double energy = 0, corr = 0;
  for (int32_t i = 0; i < kCorrLength; i += 2) {
    energy += double(r[i]) * r[i];
    corr += double(r[i]) * l[i];
  }
  double best = corr * corr / std::max<double>(energy, kMinPower);
  int32_t bestMatch = 0;
  for (int32_t j = 2; j <= kPitchDiff; j += 2) {
    // The energy slides with the window: the sample that leaves is subtracted and the one that
    // enters is added, which spares a second full sum.
    energy -= double(r[0]) * r[0];
    energy += double(r[kCorrLength]) * r[kCorrLength];
    r += 2;
    corr = 0;
    for (int32_t i = 0; i < kCorrLength; i += 2) corr += double(r[i]) * l[i];
    double score = corr * corr / std::max<double>(energy, kMinPower);
    if (score >= best) {
      best = score;
      bestMatch = j;
    }
  }
  // Fine search around it on every sample.
  int32_t j = std::max(bestMatch - 1, 0);
  // A coarse match at 20 makes the fine pass try 19, 20 and 21, which are lags 41, 40 and 39.
  int32_t k = std::min(bestMatch + 1, kPitchDiff);
  r = pitchEnd_ - kCorrBuffer + j;
  energy = corr = 0;
  for (int32_t i = 0; i < kCorrLength; ++i) {
    energy += double(r[i]) * r[i];
    corr += double(r[i]) * l[i];
  }
  best = corr * corr / std::max<double>(energy, kMinPower);
  bestMatch = j;
  for (++j; j <= k; ++j) {
    energy -= double(r[0]) * r[0];
    energy += double(r[kCorrLength]) * r[kCorrLength];
    ++r;
    corr = 0;
    for (int32_t i = 0; i < kCorrLength; ++i) corr += double(r[i]) * l[i];
    double score = corr * corr / std::max<double>(energy, kMinPower);
    if (score > best) {
      best = score;
      bestMatch = j;
    }
  }
  return kPitchMax - bestMatch;
}

// After a loss, the synthetic loop runs on under the start of the real frame and fades out, so
// there is no jump. The fade grows with the loss: overlap_ 10 and three lost frames give 10 + 2 *
// 16 = 42 samples, capped at the frame size.
void G711Concealer::addGoodFrame(int16_t* samples) {
  if (erased_ > 0) {
    int32_t length = std::min<int32_t>(overlap_ + (erased_ - 1) * kOverlapGrowth, frameSize_);
    int16_t synthetic[kHistory];
    syntheticSpeech(synthetic, length);
    double inc = 1.0 / length;
    double gain = std::max(0.0, 1.0 - kAttenuation * (erased_ - 1));
    double lw = (1.0 - inc) * gain, rw = inc;
    for (int32_t i = 0; i < length; ++i) {
      samples[i] = clampSample(lw * synthetic[i] + rw * samples[i]);
      lw -= gain * inc;
      rw += inc;
    }
    erased_ = 0;
  }
  save(samples);
}

// The first loss repeats one pitch period, the second and third widen the loop to two and three
// periods so it sounds less like a buzz, and later ones reuse three. From the seventh loss on, the
// new samples are silence.
void G711Concealer::concealFrame(int16_t* out) {
  const int32_t f = frameSize_;
  if (erased_ == 0) {
    for (int32_t i = 0; i < kHistory; ++i) pitchBuffer_[i] = history_[i];
    pitch_ = int16_t(findPitch());
    overlap_ = int16_t(pitch_ >> 2);
    // Kept because the blend below overwrites this quarter period, and the wider loops blend from
    // the untouched samples again.
    std::memcpy(savedOverlap_, pitchEnd_ - overlap_, size_t(overlap_) * sizeof(float));
    offset_ = 0;
    pitchLength_ = pitch_;
    pitchStart_ = pitchEnd_ - pitchLength_;
    // Smooths the seam where the loop wraps. At most 15 samples change, all within the 30 that the
    // delay line has not played yet, so the history can still take them over.
    overlapAdd(savedOverlap_, pitchStart_ - overlap_, pitchEnd_ - overlap_, overlap_);
    // The last quarter period of the history follows the smoothed buffer.
    for (int32_t i = 0; i < kOverlapMax; ++i)
      history_[kHistory - kOverlapMax + i] = int16_t(pitchEnd_[-kOverlapMax + i]);
    syntheticSpeech(out, f);
  } else if (erased_ == 1 || erased_ == 2) {
    int16_t tail[kOverlapMax];
    int16_t saveOffset = offset_;
    // Continues the old loop a little way, to be faded into the wider one below. The offset is
    // then put back, so these samples do not count as played.
    syntheticSpeech(tail, overlap_);
    offset_ = saveOffset;
    while (offset_ > pitch_) offset_ = int16_t(offset_ - pitch_);
    pitchLength_ = int16_t(pitchLength_ + pitch_);
    pitchStart_ = pitchEnd_ - pitchLength_;
    overlapAdd(savedOverlap_, pitchStart_ - overlap_, pitchEnd_ - overlap_, overlap_);
    syntheticSpeech(out, f);
    overlapAdd(tail, out, out, overlap_);
    scaleSpeech(out);
  } else if (erased_ > 5) {
    std::memset(out, 0, size_t(f) * 2);
  } else {
    syntheticSpeech(out, f);
    scaleSpeech(out);
  }
  // Stops at 6, which is enough to keep the silent branch chosen however long the loss lasts.
  erased_ = int16_t(std::min(erased_ + 1, 6));
  // Concealed samples take the same path as good ones, so the 30-sample delay holds across a loss.
  save(out);
}

// ---- decoder

void G711SoundDecoder::reset(SoundData*, bool) { taken_ = false; }

// Moves the current packet into packet_ once; taken_ guards against a second copy until reset.
// read_ and end_ are both -1 when nothing is held. A packet that does not fit behind held bytes is
// left untaken, and a later call tries again.
void G711SoundDecoder::takePacket() {
  if (taken_ || !sound_ || !data_) return;
  const size_t length = size_t(std::max(sound_->dataLength, 0));
  const size_t held = end_ >= 0 ? size_t(end_ - read_) : 0;
  // A packet joins bytes still held only when both fit the usual buffer;
  // alone it is taken whole, however long.
  if (held > 0 && held + length >= size_t(kBuffer)) return;
  if (held > 0 && read_ > 0) std::memmove(packet_.data(), packet_.data() + read_, held);
  if (packet_.size() < held + length) packet_.resize(std::max(held + length, size_t(kBuffer)));
  if (length > 0) std::memcpy(packet_.data() + held, data_, length);
  taken_ = true;
  read_ = 0;
  end_ = int32_t(held + length);
  if (end_ == 0) read_ = end_ = -1;
}

// Decodes across packet ends until the request is met or the bytes run out, then sends the block
// through the concealer, which puts the output 30 samples late. A null dest uses up codes without
// touching the delay line's samples.
int32_t G711SoundDecoder::decode(void* dest, int32_t frames, int32_t*) {
  if (sound_ && sound_->data != data_) data_ = sound_->data;
  if (end_ < 0) takePacket();
  const bool alaw = sound_ && soundCodecId(sound_->format) == kCodecAlaw;
  int16_t* out = static_cast<int16_t*>(dest);
  int32_t produced = 0;
  const int32_t n = std::max(frames, 0);
  while (produced < n && end_ >= 0) {
    const int32_t take = std::min(n - produced, end_ - read_);
    if (out) {
      const uint8_t* codes = packet_.data() + read_;
      for (int32_t i = 0; i < take; ++i) out[produced + i] = alaw ? alawDecode(codes[i]) : ulawDecode(codes[i]);
    }
    produced += take;
    read_ += take;
    if (read_ == end_) read_ = end_ = -1;
    takePacket();
  }
  // Bytes still held: the packet waits behind them when both fit.
  takePacket();
  if (produced == 0) return 0;
  // (A packet of another length keeps the delay line: its 30 samples
  // would be lost with a fresh one.)
  if (produced != concealer_.frameSize()) concealer_.setFrameSize(produced);
  // Frames longer than the history pass through its delay line; only
  // losses after them are not concealed.
  if (out) concealer_.addGoodFrame(out);
  return produced;
}

// Real data goes first; concealment starts when decode has nothing. It then writes one frame of
// the concealer's current size, whatever `frames` asks for, so dest must have room for that many
// samples.
int32_t G711SoundDecoder::decodeLost(void* dest, int32_t frames) {
  int32_t produced = decode(dest, frames);
  if (produced > 0 || !dest) return produced;
  // Losses after frames longer than the history are not concealed.
  int32_t size = concealer_.frameSize();
  if (size <= 0 || size > G711Concealer::kHistory) return 0;
  concealer_.concealFrame(static_cast<int16_t*>(dest));
  return size;
}

}  // namespace tq
