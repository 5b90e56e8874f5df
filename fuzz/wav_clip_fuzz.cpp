// Fuzzes microphone files: any input is refused with a reason or read
// whole into one or two 16-bit channels, and reading the accepted clip at
// any rate and channel count, from any frame, stays inside it (silence
// around it).
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "standin/audiotoolbox/microphone_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tq::fuzz::check;
  using tq::standin::audiotoolbox::WavClip;
  std::string why;
  std::unique_ptr<WavClip> clip = WavClip::parse(data, size, &why);
  if (!clip) {
    check(!why.empty());
    return 0;
  }
  check(clip->channels() == 1 || clip->channels() == 2);
  check(clip->fileChannels() >= clip->channels() && clip->fileChannels() <= 8);
  check(clip->sampleRate() >= 1000 && clip->sampleRate() <= 384000);
  check(clip->frames() > 0);
  check(clip->samples().size() == size_t(clip->frames() * clip->channels()));
  // Three reads whose rate, channels and start the input's first bytes pick.
  const double rates[] = {8000, 11025, 16000, 22050, 44100, 48000, 5512, 1000};
  std::vector<int16_t> out(2 * 512);
  for (size_t r = 0; r < 3; ++r) {
    const uint8_t pick = size > r ? data[r] : 0;
    const double rate = rates[pick & 7];
    const int32_t channels = (pick & 8) ? 2 : 1;
    const int64_t first = (int64_t(pick >> 4) - 2) * clip->frames() / 4;
    clip->render(first, 512, rate, channels, out.data());
    if (first >= 0 && first * clip->sampleRate() / int64_t(rate) >= clip->frames() + 1) {
      for (size_t i = 0; i < size_t(512 * channels); ++i) check(out[i] == 0);
    }
  }
  return 0;
}
