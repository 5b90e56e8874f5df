#pragma once
// What the tests of the game bundle under tq-app share: a copy of the
// bundle with a test document as its document class, the signs strokegen
// writes and whole files read back.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "game_bundle_copy.h"
#include "stroke_generator.h"

namespace tq::game_test {

namespace fs = std::filesystem;

inline std::vector<uint8_t> bytesOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A copy of the bundle whose game movie has the game test documents'
// stub too and the given document class (game_bundle_copy.h).
inline void bundleWithDocument(const fs::path& bundle, const std::string& documentClass) {
  ASSERT_EQ(game_bundle_copy::write(TQ_GAME_BUNDLE, TQ_GAME_ASSETS_DIR, bundle, documentClass), "");
}

// The areas of `text` as strokegen writes it with seed 1.
inline std::vector<strokegen::Area> writtenText(const std::string& text) {
  std::string error;
  auto glyphs = strokegen::loadDigitGlyphs(strokegen::kDefaultFontPath, strokegen::kDefaultOutlineFontPath, nullptr,
                                           &error);
  EXPECT_TRUE(glyphs) << error;
  std::optional<std::vector<strokegen::Area>> areas;
  if (glyphs) areas = strokegen::layoutText(*glyphs, text, 1, &error);
  EXPECT_TRUE(areas) << error;
  return areas ? *areas : std::vector<strokegen::Area>{};
}

}  // namespace tq::game_test
