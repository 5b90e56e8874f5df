// Writes the seeds of vp6_decode_fuzz into the directory given; not a fuzz
// target. Each seed is a stream of the test-only writer (key and inter
// frames, both partition layouts, bicubic and chosen filters, the loop
// filter, alpha, stored mode vectors) as the target reads it: a flag byte
// (odd for alpha), then 2-byte big-endian lengths and frames; the frames
// are kept short.
#include <cstdio>
#include <string>
#include <vector>

#include "media/codecs/vp6_fixture_streams.h"

int main(int, char** argv) {
  for (const tq::vp6fixture::Stream& s : tq::vp6fixture::allStreams()) {
    std::vector<uint8_t> file = {uint8_t(s.alpha ? 1 : 0)};
    for (size_t i = 0; i < s.frames.size() && i < 6; ++i) {
      const auto& f = s.frames[i];
      file.push_back(uint8_t(f.size() >> 8));
      file.push_back(uint8_t(f.size()));
      file.insert(file.end(), f.begin(), f.end());
    }
    FILE* o = std::fopen((std::string(argv[1]) + "/" + s.name).c_str(), "wb");
    if (!o) return 1;
    std::fwrite(file.data(), 1, file.size(), o);
    std::fclose(o);
  }
  return 0;
}
