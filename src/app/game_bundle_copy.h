#pragma once
// A copy of the game bundle whose game movie has the game test documents'
// (or the physics movie's) record too and the given document class, the
// asset build embedded as the bundle embeds it: the game's own start-up
// under a document that traces what it is about. Used by the tests and the
// benchmarks that drive tq-app on such a copy.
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
namespace physdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq::game_bundle_copy {

namespace detail {
inline std::filesystem::path& assetsFolder() {
  static std::filesystem::path folder;
  return folder;
}
inline std::vector<uint8_t> fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline moviewriter::FontDefinition assetFont(const std::string& path, const std::vector<uint16_t>& codes,
                                             int32_t emSquare, const std::string& name) {
  return moviewriter::fontFromFile((assetsFolder() / path).string(), codes, emSquare, name);
}
// A movie's block that names `record`: four zero bytes, then its digest.
inline std::vector<uint8_t> stubOf(const pc::AotAbcInfo& record) {
  std::vector<uint8_t> stub(4, 0);
  stub.insert(stub.end(), record.digest.bytes, record.digest.bytes + 20);
  return stub;
}
}  // namespace detail

// Copies `gameBundle` to `bundle` (replacing it) with such a movie, from
// the asset build in `assets`; answers "" or what failed.
inline std::string write(const std::filesystem::path& gameBundle, const std::filesystem::path& assets,
                         const std::filesystem::path& bundle, const std::string& documentClass) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::remove_all(bundle, ec);
  if (bundle.has_parent_path()) fs::create_directories(bundle.parent_path(), ec);
  fs::copy(gameBundle, bundle, fs::copy_options::recursive, ec);
  if (ec) return "cannot copy " + gameBundle.string() + ": " + ec.message();
  std::ifstream list(assets / "assets.txt");
  if (!list) return "no " + (assets / "assets.txt").string();
  const std::string assetLines((std::istreambuf_iterator<char>(list)), std::istreambuf_iterator<char>());
  detail::assetsFolder() = assets;
  moviewriter::setDescriptionFontReader(&detail::assetFont);
  // The physics movie's classes are their own library's; the others the
  // game test documents'.
  const bool physics = documentClass.rfind("tq.physdoc.", 0) == 0;
  const std::string description = "movie version 14 size 25600 16000 rate 60 attributes 8\nbackground ffffff\n"
                                  "script game file game.stub flags 0\n" +
                                  std::string(physics ? "script physdoc file phys.stub flags 0\n"
                                                      : "script gamedocs file docs.stub flags 0\n") +
                                  assetLines + "symbol 0 " + documentClass + "\nframe\n";
  auto readFile = [&](const std::string& name, std::vector<uint8_t>& bytes) {
    if (name == "game.stub" || name == "docs.stub" || name == "phys.stub") {
      bytes = detail::stubOf(name == "game.stub"   ? game::gen::kRecord
                             : name == "docs.stub" ? gamedocs::gen::kRecord
                                                   : physdoc::gen::kRecord);
      return true;
    }
    bytes = detail::fileBytes(assets / name);
    return !bytes.empty();
  };
  moviewriter::MovieWriter w(14);
  std::string error;
  if (!moviewriter::buildFromDescription(description, readFile, w, &error)) return error;
  const std::vector<uint8_t> movie = w.file(moviewriter::BodyForm::kPlain);
  std::ofstream out(bundle / "game.qpv", std::ios::binary);
  out.write(reinterpret_cast<const char*>(movie.data()), std::streamsize(movie.size()));
  return out ? "" : "cannot write " + (bundle / "game.qpv").string();
}

}  // namespace tq::game_bundle_copy
