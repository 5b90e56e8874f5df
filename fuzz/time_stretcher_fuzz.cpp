// The time stretcher on hostile calls as a stream's sound makes them: any
// 16-bit format (rate, channels, the codecs whose stretch rate differs),
// a hint that changes from call to call (the stream's catch-up interval,
// or nonsense), any frame count and output capacity, with the mixer's own
// retry into an 8 KB buffer when the output would not fit. The stretcher
// stays inside the buffers it is given and its hold stays bounded.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "sound/codecs/sound_format.h"
#include "sound/codecs/time_stretcher.h"

namespace {

constexpr uint32_t kCodecs[] = {tq::kCodecPcmLittleEndian, tq::kCodecMp3, tq::kCodecNellymoser16k,
                                tq::kCodecNellymoser8k, tq::kCodecSpeex, tq::kCodecAlaw};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tq::AudioTimeStretcher stretcher;
  size_t at = 0;
  // Each call: format, hint, frames (2 bytes), capacity (2 bytes), then
  // the samples come from what follows.
  while (at + 6 <= size) {
    const uint8_t f = data[at];
    const int32_t hint = int8_t(data[at + 1]);
    const int32_t frames = int32_t((data[at + 2] | data[at + 3] << 8) % 4500);
    const int32_t capacityBytes = int32_t(data[at + 4] | data[at + 5] << 8);
    at += 6;
    const uint32_t format = tq::soundFormatWord(kCodecs[(f >> 3) % 6], f & 3, true, (f & 4) != 0);
    const int32_t bpf = tq::soundBytesPerFrame(format);
    // The block holds the frames given and has room for the capacity.
    const size_t bytes = size_t(std::max(frames * bpf, capacityBytes));
    std::vector<int16_t> block((bytes + 1) / 2 + 1, 0);
    const size_t given = std::min(size - at, size_t(frames * bpf));
    std::memcpy(block.data(), data + at, given);
    at += given;
    const int32_t produced = stretcher.process(block.data(), frames, hint, capacityBytes, format);
    tq::fuzz::check(produced >= 0);
    if (produced * bpf > capacityBytes && frames <= 4096) {
      // As the mixer does: the input again into a buffer of its own.
      int16_t spill[4096] = {};
      const int32_t input = std::min(frames * bpf, int32_t(sizeof spill));
      std::memcpy(spill, block.data(), size_t(input));
      const int32_t made = stretcher.process(spill, input / bpf, hint, int32_t(sizeof spill), format);
      tq::fuzz::check(made >= 0);
    }
    tq::fuzz::check(stretcher.heldFrames() >= 0 && stretcher.heldFrames() <= 6000);
    const double ratio = stretcher.inputPerOutput();
    tq::fuzz::check(ratio >= 1.0 && ratio <= 2.5);
  }
  return 0;
}
