// Test support: a byte sink in memory for the encoders' tests and
// benchmarks. It can refuse writes past a size (`failAfter`, -1: never) and
// seeking (`seekable`), the two ways a real sink fails an encoder.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "bitmap/codecs/encode_sink.h"

namespace tq::testing {

class MemorySink : public ByteSink {
 public:
  bool write(const uint8_t* bytes, size_t count) override {
    if (failAfter >= 0 && int64_t(pos + count) > failAfter) return false;
    // Appending inserts (no zero fill first: the benchmarks time this sink).
    if (pos == data.size()) {
      data.insert(data.end(), bytes, bytes + count);
    } else {
      if (pos + count > data.size()) data.resize(pos + count);
      std::memcpy(data.data() + pos, bytes, count);
    }
    pos += count;
    return true;
  }
  int64_t position() override { return int64_t(pos); }
  bool seek(int64_t p) override {
    if (!seekable) return false;
    pos = size_t(p);
    return true;
  }
  std::vector<uint8_t> data;
  size_t pos = 0;
  int64_t failAfter = -1;
  bool seekable = true;
};

}  // namespace tq::testing
