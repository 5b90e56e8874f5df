/*
 * Moves generated sound through a ring: pushSamples settles the ring length, converts the floats
 * and advances write_, while decode copies frames out and advances read_. Both indices wrap at the
 * same length and change only under the lock, so the buffered count can be taken from their
 * difference. The pending_ and delivered_ counters move no samples; they exist for position, and
 * reset restarts them without dropping buffered frames.
 */
#include "sound/natives/script_sound_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/numeric/double_to_int_core.h"

namespace tq::sound {

ScriptSoundDecoder::ScriptSoundDecoder() : ring_(new int16_t[size_t(kRingFrames) * 2]()) {}

int32_t ScriptSoundDecoder::bufferedLocked() const {
  // Equal indices count as empty. A negative difference means the writer has wrapped: write_ 1000
  // and read_ 1500 in a ring of 4096 give 3596.
  int32_t n = write_ - read_;
  if (n < 0) n += ringLength_.load();
  return n;
}

int32_t ScriptSoundDecoder::ringLengthFor(int32_t largestPush, int32_t mixerFrames) {
  // Grows faster than the pushes above 2048 frames, so that a listener
  // writing large blocks is asked less often; nearbyint rounds ties to even.
  double extra = std::nearbyint(std::pow(double(std::max(largestPush, 2048) - 2048), 1.1727));
  // A largest push of 4096 gives 7642 + 8192 = 15834 frames.
  int64_t length = int64_t(extra) + 2 * int64_t(largestPush);
  length = std::max<int64_t>(length, mixerFrames);
  length = std::min<int64_t>(length, kRingFrames);
  return int32_t(std::max<int64_t>(length, 0));
}

void ScriptSoundDecoder::pushSamples(const uint8_t* data, uint32_t bytes, bool bigEndian, int32_t mixerFrames) {
  if (bytes < 8 || !data) return;
  MutexLocker lock(lock_.section());
  const int32_t frames = int32_t(std::min<uint32_t>(bytes / 8, 0x7FFFFFFF));
  largestPush_ = std::max(largestPush_, frames);
  const int32_t length = ringLengthFor(largestPush_, mixerFrames);
  // kUnsized exceeds any computed length, so the first push needs its own test; a plain comparison
  // would never replace it.
  if (ringLength_.load() == kUnsized || length > ringLength_.load()) ringLength_.store(length);
  const int32_t ring = ringLength_.load();
  auto readFloat = [&](const uint8_t* p) {
    uint32_t bits = bigEndian ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                              : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    float v;
    std::memcpy(&v, &bits, 4);
    // Rounded to nearest (ties to even) and kept in range; NaN gives 0.
    double scaled = std::nearbyint(double(v) * 32768.0);
    return int16_t(std::clamp(numeric::saturatingDoubleToInt32(scaled), -32768, 32767));
  };
  for (int32_t i = 0; i < frames; ++i) {
    const uint8_t* p = data + size_t(i) * 8;
    if (write_ >= ring || write_ < 0) write_ = 0;
    ring_[size_t(write_) * 2] = readFloat(p);
    ring_[size_t(write_) * 2 + 1] = readFloat(p + 4);
    if (++write_ >= ring) write_ = 0;
    // May go below zero once the frames counted at the last reset are made up for; position treats
    // that as zero.
    --pending_;
  }
}

int32_t ScriptSoundDecoder::decode(void* dest, int32_t frames, int32_t*) {
  MutexLocker lock(lock_.section());
  const int32_t buffered = bufferedLocked();
  if (ended_.load() && buffered == 0) return 0;
  int32_t n = std::max(frames, 0);
  if (dest && buffered < n) {
    // Ran dry: the frames not buffered are reported (the sound keeps
    // running) and heard as silence, not as whatever the block held.
    std::memset(static_cast<int16_t*>(dest) + size_t(buffered) * 2, 0, size_t(n - buffered) * 4);
  }
  // A partly met request returns just what was held: 3596 buffered of 4000 asked gives 3596. With
  // an empty ring or no destination, n stays as asked and read_ does not move.
  if (dest && buffered > 0) {
    n = std::min(n, buffered);
    const int32_t ring = ringLength_.load();
    auto* out = static_cast<int16_t*>(dest);
    // With read_ at 1500 in a ring of 4096, 3596 frames copy as 2596 up to the end, then 1000 from
    // the start.
    int32_t first = std::min(n, ring - read_);
    std::memcpy(out, &ring_[size_t(read_) * 2], size_t(first) * 4);
    if (n > first) std::memcpy(out + size_t(first) * 2, &ring_[0], size_t(n - first) * 4);
    read_ = (read_ + n) % ring;
  }
  delivered_ += n;
  return n;
}

int32_t ScriptSoundDecoder::availableFrames() {
  MutexLocker lock(lock_.section());
  return bufferedLocked();
}

void ScriptSoundDecoder::reset(SoundData*, bool restart) {
  MutexLocker lock(lock_.section());
  delivered_ = 0;
  pending_ = bufferedLocked();
  if (restart) ended_.store(false);
}

double ScriptSoundDecoder::position() {
  MutexLocker lock(lock_.section());
  // After a reset with 1024 frames buffered this is 0; 1000 more pushed give 0 + 2024 - 24 = 2000.
  return double(delivered_ + bufferedLocked() - std::max<int64_t>(pending_, 0));
}

namespace {
std::unique_ptr<SoundDecoder> makeScriptSoundDecoder() { return std::make_unique<ScriptSoundDecoder>(); }
}  // namespace

void installScriptSoundDecoder() { setScriptSoundDecoderFactory(&makeScriptSoundDecoder); }

}  // namespace tq::sound
