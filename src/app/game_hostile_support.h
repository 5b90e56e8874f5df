#pragma once
// What the tests of the game bundle under tq-app share: a copy of the
// bundle with a test document as its document class, the signs strokegen
// writes, whole files read back, and the road from the selection screen to
// a Vora Ziza level as scenario lines on 1280x800.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "font_writer.h"
#include "movie_writer.h"
#include "play_test_support.h"
#include "stroke_generator.h"
#include "vm/exec/pc/record.h"

namespace game::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace gamedocs::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace physdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq::game_test {

namespace fs = std::filesystem;

inline std::vector<uint8_t> bytesOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline moviewriter::FontDefinition assetFont(const std::string& path, const std::vector<uint16_t>& codes,
                                             int32_t emSquare, const std::string& name) {
  return moviewriter::fontFromFile((fs::path(TQ_GAME_ASSETS_DIR) / path).string(), codes, emSquare, name);
}

// A copy of the bundle whose game movie has the game test documents'
// stub too and the given document class, the assets embedded as the
// bundle embeds them.
inline void bundleWithDocument(const fs::path& bundle, const std::string& documentClass) {
  fs::remove_all(bundle);
  fs::copy(TQ_GAME_BUNDLE, bundle, fs::copy_options::recursive);
  std::ifstream list(fs::path(TQ_GAME_ASSETS_DIR) / "assets.txt");
  const std::string assets((std::istreambuf_iterator<char>(list)), std::istreambuf_iterator<char>());
  moviewriter::setDescriptionFontReader(&assetFont);
  // The physics movie's classes are their own library's; the others the
  // game test documents'.
  const bool physics = documentClass.rfind("tq.physdoc.", 0) == 0;
  const std::string description = "movie version 14 size 25600 16000 rate 60 attributes 8\nbackground ffffff\n"
                                  "script game file game.stub flags 0\n" +
                                  std::string(physics ? "script physdoc file phys.stub flags 0\n"
                                                      : "script gamedocs file docs.stub flags 0\n") +
                                  assets + "symbol 0 " + documentClass + "\nframe\n";
  auto readFile = [](const std::string& name, std::vector<uint8_t>& bytes) {
    if (name == "game.stub" || name == "docs.stub" || name == "phys.stub") {
      bytes = testing::recordStubOf(name == "game.stub"   ? game::gen::kRecord
                                    : name == "docs.stub" ? gamedocs::gen::kRecord
                                                          : physdoc::gen::kRecord);
      return true;
    }
    bytes = bytesOf(fs::path(TQ_GAME_ASSETS_DIR) / name);
    return !bytes.empty();
  };
  moviewriter::MovieWriter w(14);
  std::string error;
  ASSERT_TRUE(moviewriter::buildFromDescription(description, readFile, w, &error)) << error;
  const std::vector<uint8_t> movie = w.file(moviewriter::BodyForm::kPlain);
  std::ofstream(bundle / "game.qpv", std::ios::binary)
      .write(reinterpret_cast<const char*>(movie.data()), std::streamsize(movie.size()));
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
