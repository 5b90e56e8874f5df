// What the tests that drive the game bundle through tq-app share: a file's
// bytes, a text written by the stroke generator, and a sound asset found in
// a run's sound capture.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "play_test_support.h"
#include "stroke_generator.h"

namespace tq::testing {

// Read in one call: sound captures run to megabytes, and a character at a
// time through stream iterators is slow in the unoptimized sanitizer build.
inline std::vector<uint8_t> bytesOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0)));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return bytes;
}

// The strokes of `text` laid out by strokegen from `seed`.
inline std::vector<strokegen::Area> writtenText(const std::string& text, uint64_t seed = 1) {
  std::string error;
  auto glyphs = strokegen::loadDigitGlyphs(strokegen::kDefaultFontPath, strokegen::kDefaultOutlineFontPath, nullptr,
                                           &error);
  EXPECT_TRUE(glyphs) << error;
  std::optional<std::vector<strokegen::Area>> areas;
  if (glyphs) areas = strokegen::layoutText(*glyphs, text, seed, &error);
  EXPECT_TRUE(areas) << error;
  return areas ? *areas : std::vector<strokegen::Area>{};
}

// A sound asset of the game as the player plays it: ffmpeg's decoding at
// the capture's 44,100 Hz (twice the asset's rate), less the encoder's
// delay and padding, as its line in the assets' description gives them
// ("... samples N seek D data HEX"). `name` is the asset's path in
// `assetsDir` ("won.mp3", "en/d7.mp3"); empty when it cannot be decoded.
inline std::vector<double> decodedAsset(const std::filesystem::path& assetsDir, const std::string& name) {
  const std::filesystem::path file = assetsDir / name;
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : bytesOf(file)) hex += std::string{digits[b >> 4], digits[b & 15]};
  long samples = -1, seek = 0;
  std::ifstream list(assetsDir / "assets.txt");
  for (std::string l; std::getline(list, l);) {
    const size_t data = l.find(" data ");
    if (l.rfind("sound ", 0) != 0 || data == std::string::npos || l.compare(data + 6, std::string::npos, hex) != 0)
      continue;
    std::istringstream fields(l.substr(l.find(" samples ")));
    std::string word;
    fields >> word >> samples >> word >> seek;
  }
  const std::filesystem::path raw =
      std::filesystem::temp_directory_path() / ("tq-sound-" + std::to_string(getpid()) + ".raw");
  CommandRun r = runCommand("ffmpeg -v error -y -i '" + file.string() + "' -f s16le -ac 1 -ar 44100 '" + raw.string() +
                            "'");
  std::vector<double> out;
  if (r.status != 0 || samples < 0) return out;
  const std::vector<uint8_t> bytes = bytesOf(raw);
  std::filesystem::remove(raw);
  for (size_t i = 0; i + 1 < bytes.size() && out.size() < size_t(2 * samples); i += 2)
    out.push_back(int16_t(bytes[i] | bytes[i + 1] << 8));
  return out;
}

// A sound capture (tq-app --audio-capture: 16-bit stereo WAV, its 44-byte
// header) as one channel, the mean of the two.
inline std::vector<double> heardIn(const std::filesystem::path& wav) {
  const std::vector<uint8_t> audio = bytesOf(wav);
  std::vector<double> heard;
  for (size_t i = 44; i + 3 < audio.size(); i += 4)
    heard.push_back((int16_t(audio[i] | audio[i + 1] << 8) + int16_t(audio[i + 2] | audio[i + 3] << 8)) / 2.0);
  return heard;
}

// Where `sound` starts in `heard` within `reach` samples of sample `from`
// (two frames of 60 a second either side by default), by normalised
// cross-correlation: the lag and its peak.
// The samples are whole or half numbers (a mean of two 16-bit channels), so
// the window energies, kept as a running sum, are exact.
inline std::pair<long, double> onsetOf(const std::vector<double>& heard, const std::vector<double>& sound, long from,
                                       long reach = 2 * 735) {
  const size_t n = sound.size();
  const double* s = sound.data();
  double soundEnergy = 0;
  for (size_t i = 0; i < n; ++i) soundEnergy += s[i] * s[i];
  std::pair<long, double> best{-1, 0};
  const long first = std::max(0L, from - reach);
  if (size_t(first) + n > heard.size()) return best;
  const double* h = heard.data();
  double energy = 0;
  for (size_t i = 0; i < n; ++i) energy += h[first + i] * h[first + i];
  for (long lag = first; lag <= from + reach; ++lag) {
    if (size_t(lag) + n > heard.size()) break;
    if (lag > first) energy += h[lag + n - 1] * h[lag + n - 1] - h[lag - 1] * h[lag - 1];
    // Four sums, not one chain of dependent additions.
    const double* w = h + lag;
    double d0 = 0, d1 = 0, d2 = 0, d3 = 0;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
      d0 += w[i] * s[i];
      d1 += w[i + 1] * s[i + 1];
      d2 += w[i + 2] * s[i + 2];
      d3 += w[i + 3] * s[i + 3];
    }
    for (; i < n; ++i) d0 += w[i] * s[i];
    const double dot = (d0 + d1) + (d2 + d3);
    const double ncc = energy > 0 ? dot / std::sqrt(energy * soundEnergy) : 0;
    if (ncc > best.second) best = {lag, ncc};
  }
  return best;
}

}  // namespace tq::testing
