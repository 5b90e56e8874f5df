// tq-game-bundle --worker SRC FILE: writes the worker movie alone (the asset
// build packs it as vecl_dat before the game movie embeds that).
// tq-game-bundle SRC ASSETS OUT: writes the game bundle into OUT from its
// sources in SRC and the asset build in ASSETS (tools/gameassets' folder):
// Info.plist and META-INF/ZOA/application.xml copied; game.qpv built by the
// movie writer from game.txt, its line "assets" replaced by the asset
// build's description lines (their files read from ASSETS), its script
// block the game library record's digest ("game.stub"); workers/vecl.qpv
// from workers/vecl.txt with the recognizer worker's record ("vecl.stub").
//
// tq-game-bundle --configuration DESCRIPTION SRC ASSETS OUT: the same
// bundle as a test configuration: game.qpv carries the game test
// documents' stub too, its document class is their ConfiguredMain, and the
// description file is embedded as the data of their BundleConfiguration
// (src/app/README.md says what a description holds).
//
// The game library's record (TQ_GAME_LIBRARY) gives the stub, and the
// asset build's "symbol" lines bind each asset to its class there. A build
// configured without it takes the first-light record (whose document class
// is also the root package's Main) so the bundle still starts; the assets
// are embedded then but not bound, as that record declares no asset class.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "font_writer.h"
#include "movie_writer.h"
#include "vm/exec/pc/record.h"

#ifdef TQ_GAME_LIBRARY
namespace game::gen {
extern tq::pc::AotAbcInfo kRecord;
}
#define TQ_GAME_RECORD game::gen::kRecord
constexpr bool kBindAssetClasses = true;
#else
namespace firstlight::gen {
extern tq::pc::AotAbcInfo kRecord;
}
#define TQ_GAME_RECORD firstlight::gen::kRecord
// The stand-in record has no asset classes to bind the assets to.
constexpr bool kBindAssetClasses = false;
#endif
namespace vecl::gen {
extern tq::pc::AotAbcInfo kRecord;
}
#ifdef TQ_GAME_LIBRARY
namespace gamedocs::gen {
extern tq::pc::AotAbcInfo kRecord;
}
#endif

namespace {

namespace fs = std::filesystem;

fs::path assetsFolder;
fs::path configurationFile;  // a test configuration's description, else empty

// The embedded description's character id: past every id the asset build
// gives.
constexpr int kConfigurationId = 65000;

bool readAll(const fs::path& path, std::vector<uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Four flag bytes, then the record's 20-byte digest.
std::vector<uint8_t> stubOf(const tq::pc::AotAbcInfo& record) {
  std::vector<uint8_t> bytes(24, 0);
  std::memcpy(bytes.data() + 4, record.digest.bytes, 20);
  return bytes;
}

// The asset build's fonts are named relative to its folder.
tq::moviewriter::FontDefinition assetFont(const std::string& path, const std::vector<uint16_t>& codes,
                                          int32_t emSquare, const std::string& name) {
  return tq::moviewriter::fontFromFile((assetsFolder / path).string(), codes, emSquare, name);
}

bool writeMovie(const fs::path& descriptionPath, const std::string& description, const std::string& stubName,
                const tq::pc::AotAbcInfo& record, const fs::path& out) {
  auto readFile = [&](const std::string& name, std::vector<uint8_t>& bytes) {
    if (name == stubName) {
      bytes = stubOf(record);
      return true;
    }
#ifdef TQ_GAME_LIBRARY
    if (name == "docs.stub") {
      bytes = stubOf(gamedocs::gen::kRecord);
      return true;
    }
#endif
    if (name == "configuration.txt") return readAll(configurationFile, bytes);
    return readAll(assetsFolder / name, bytes);
  };
  tq::moviewriter::MovieWriter writer(14);
  std::string error;
  if (!tq::moviewriter::buildFromDescription(description, readFile, writer, &error)) {
    std::fprintf(stderr, "tq-game-bundle: %s: %s\n", descriptionPath.c_str(), error.c_str());
    return false;
  }
  const std::vector<uint8_t> bytes = writer.file(tq::moviewriter::BodyForm::kPlain);
  std::error_code ec;
  fs::create_directories(out.parent_path(), ec);
  std::ofstream movie(out, std::ios::binary);
  movie.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!movie) std::fprintf(stderr, "tq-game-bundle: cannot write %s\n", out.c_str());
  return bool(movie);
}

std::string textOf(const fs::path& path, bool* ok) {
  std::vector<uint8_t> bytes;
  *ok = readAll(path, bytes);
  if (!*ok) std::fprintf(stderr, "tq-game-bundle: cannot read %s\n", path.c_str());
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--worker") == 0) {
    bool ok = true;
    const fs::path src = argv[2];
    const std::string worker = textOf(src / "workers" / "vecl.txt", &ok);
    return ok && writeMovie(src / "workers" / "vecl.txt", worker, "vecl.stub", vecl::gen::kRecord, argv[3]) ? 0 : 1;
  }
  if (argc == 6 && std::strcmp(argv[1], "--configuration") == 0) {
    configurationFile = argv[2];
    argv += 2;
    argc -= 2;
    std::vector<uint8_t> bytes;
    if (!readAll(configurationFile, bytes)) {
      std::fprintf(stderr, "tq-game-bundle: cannot read %s\n", configurationFile.c_str());
      return 1;
    }
  }
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: %s SOURCE_FOLDER ASSET_FOLDER BUNDLE_FOLDER\n"
                 "       %s --configuration DESCRIPTION SOURCE_FOLDER ASSET_FOLDER BUNDLE_FOLDER\n"
                 "       %s --worker SOURCE_FOLDER FILE\n",
                 argv[0], argv[0], argv[0]);
    return 2;
  }
  const fs::path src = argv[1], out = argv[3];
  assetsFolder = argv[2];
  tq::moviewriter::setDescriptionFontReader(&assetFont);
  std::error_code ec;
  fs::create_directories(out / "META-INF" / "ZOA", ec);
  for (const char* name : {"Info.plist", "META-INF/ZOA/application.xml"}) {
    fs::copy_file(src / name, out / name, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      std::fprintf(stderr, "tq-game-bundle: cannot copy %s: %s\n", name, ec.message().c_str());
      return 1;
    }
  }
  bool ok = true;
  std::string game = textOf(src / "game.txt", &ok);
  const std::string assets = ok ? textOf(assetsFolder / "assets.txt", &ok) : std::string();
  const std::string worker = ok ? textOf(src / "workers" / "vecl.txt", &ok) : std::string();
  if (!ok) return 1;
  const size_t at = game.find("\nassets\n");
  if (at == std::string::npos) {
    std::fprintf(stderr, "tq-game-bundle: %s has no line \"assets\"\n", (src / "game.txt").c_str());
    return 1;
  }
  std::string embedded;
  for (size_t from = 0; from < assets.size();) {
    const size_t end = std::min(assets.find('\n', from), assets.size());
    const std::string line = assets.substr(from, end - from);
    if (kBindAssetClasses || line.rfind("symbol ", 0) != 0) embedded += line + "\n";
    from = end + 1;
  }
  game.replace(at + 1, 7, embedded);
  if (!configurationFile.empty()) {
#ifdef TQ_GAME_LIBRARY
    const std::string script = "script game file game.stub flags 0\n", document = "symbol 0 Main\n";
    const size_t scriptAt = game.find(script), documentAt = game.find(document);
    if (scriptAt == std::string::npos || documentAt == std::string::npos || documentAt < scriptAt) {
      std::fprintf(stderr, "tq-game-bundle: %s has no game script line or no document line \"symbol 0 Main\"\n",
                   (src / "game.txt").c_str());
      return 1;
    }
    const std::string id = std::to_string(kConfigurationId);
    game.replace(documentAt, document.size(),
                 "binary " + id + " file configuration.txt\nsymbol " + id +
                     " tq.gamedocs.BundleConfiguration\nsymbol 0 tq.gamedocs.ConfiguredMain\n");
    game.insert(scriptAt + script.size(), "script gamedocs file docs.stub flags 0\n");
#else
    std::fprintf(stderr, "tq-game-bundle: a test configuration needs the game library\n");
    return 1;
#endif
  }
  if (!writeMovie(src / "game.txt", game, "game.stub", TQ_GAME_RECORD, out / "game.qpv")) return 1;
  if (!writeMovie(src / "workers" / "vecl.txt", worker, "vecl.stub", vecl::gen::kRecord,
                  out / "workers" / "vecl.qpv"))
    return 1;
  return 0;
}
