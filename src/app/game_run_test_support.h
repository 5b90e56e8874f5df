// What the tests that drive the game bundle through tq-app share: a file's
// bytes, and a text written by the stroke generator.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "stroke_generator.h"

namespace tq::testing {

inline std::vector<uint8_t> bytesOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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

}  // namespace tq::testing
