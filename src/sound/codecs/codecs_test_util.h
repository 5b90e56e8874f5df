/*
 * Loads fixture files from the TQ_SOUND_FIXTURES directory, as raw bytes or as 16-bit samples.
 */
#pragma once
// Fixture reading shared by the codec tests.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tq::soundtest {

// A file that cannot be opened gives an empty vector.
inline std::vector<uint8_t> readFixture(const std::string& name) {
  std::ifstream in(std::string(TQ_SOUND_FIXTURES) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Low byte first: 0x34, 0x12 gives 0x1234. An odd last byte is dropped.
inline std::vector<int16_t> asSamples(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = int16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return out;
}

}  // namespace tq::soundtest
