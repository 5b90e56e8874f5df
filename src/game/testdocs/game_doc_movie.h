// The movie a game test document plays in, as the game bundle's is made:
// the design size, the game's and the test documents' stubs, the asset
// build's pictures, sounds, data and fonts bound to the game's asset
// classes, symbol 0 the document class, two frames. Shared by the test
// documents' tests and the game's benchmarks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "font_writer.h"
#include "movie_writer.h"
#include "vm/exec/pc/record.h"

namespace game::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace gamedocs::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq::gamedocs_movie {

// The 24-byte stub that names a precompiled library by its digest.
inline std::vector<uint8_t> stubOf(const pc::AotAbcInfo& record) {
  std::vector<uint8_t> stub(4, 0);
  stub.insert(stub.end(), record.digest.bytes, record.digest.bytes + 20);
  return stub;
}

inline std::string textOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The asset build the movies read their files and fonts from.
inline std::filesystem::path& assetsDir() {
  static std::filesystem::path dir;
  return dir;
}

inline moviewriter::FontDefinition assetFont(const std::string& path, const std::vector<uint16_t>& codes,
                                             int32_t emSquare, const std::string& name) {
  return moviewriter::fontFromFile((assetsDir() / path).string(), codes, emSquare, name);
}

// The movie's bytes; empty with `error` set when the description fails.
inline std::vector<uint8_t> gameDocMovie(const std::filesystem::path& assets, const std::string& documentClass,
                                         std::string* error) {
  assetsDir() = assets;
  moviewriter::setDescriptionFontReader(&assetFont);
  // The long seeded runs make 10^4 tasks a mode in one frame script: the
  // player's 60 s limit, not its 15 s default, so a sanitized build on two
  // loaded cores finishes them.
  const std::string description = "movie version 14 size 25600 16000 rate 60 attributes 8\nlimits 256 60\n"
                                  "script game file game.stub flags 0\nscript gamedocs file docs.stub flags 0\n" +
                                  textOf(assets / "assets.txt") + "symbol 0 " + documentClass + "\nframe\nframe\n";
  auto readFile = [](const std::string& name, std::vector<uint8_t>& bytes) {
    if (name == "game.stub" || name == "docs.stub") {
      bytes = stubOf(name == "game.stub" ? ::game::gen::kRecord : ::gamedocs::gen::kRecord);
      return true;
    }
    std::ifstream in(assetsDir() / name, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    return bool(in) || !bytes.empty();
  };
  moviewriter::MovieWriter w(14);
  if (!moviewriter::buildFromDescription(description, readFile, w, error)) return {};
  return w.file(moviewriter::BodyForm::kPlain);
}

}  // namespace tq::gamedocs_movie
