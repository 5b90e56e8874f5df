// tq-play on script-2 movies that import characters from other movies
// (both written by the movie writer): the imported shape and clip are
// drawn, the source's initialisation actions are queued once, and damaged
// imports (a missing source, a name nobody exports, a cut tag, a loop of
// imports, a movie importing itself, a script-3 movie importing a script-2
// one) leave the player going or end it with its report. Names are also found through a
// source's own sources; an importer older than 6 takes only from movies
// as old, and another domain's source binds only when its policy file
// grants it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "surface/image/golden_png_test_support.h"
#include "movie_writer.h"
#include "play_test_support.h"

namespace tq {
namespace {

namespace fs = std::filesystem;
using moviewriter::BodyForm;
using moviewriter::MovieWriter;
using moviewriter::TagBody;
using testing::CommandRun;

// The source: a green box (1) and a clip (2) holding a red box, exported as
// "box" and "clip"; the clip has initialisation actions.
constexpr const char* kLibrary = R"(movie version 6 size 2000 2000 rate 30 attributes 0
shape 1 rect 0 0 400 400 color 00ff00
shape 3 rect 0 0 400 400 color ff0000
sprite 2
place 3 depth 1
frame
end
initactions 2 0a0b00
export 1 box 2 clip
frame
)";

class PlayImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("tq-play-import-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "app");
  }
  void TearDown() override { fs::remove_all(dir); }
  void put(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(dir / "app" / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  void describe(const std::string& name, const std::string& text) {
    MovieWriter w;
    std::string error;
    ASSERT_TRUE(moviewriter::buildFromDescription(text, nullptr, w, &error)) << error;
    put(name, w.file(BodyForm::kZlib));
  }
  // The importer: frame 1 imports ("import lib.qpv ..." or the given
  // line), frame 2 places ids 10, 11 and 12 and has an action, then it
  // stops on frame 3 (actions 07: the recorder sees the records only).
  void importer(const std::string& importLine, const std::string& attributes = "0") {
    // A script-3 movie needs version 9 or later.
    const std::string version = attributes == "0" ? "6" : "10";
    describe("main.qpv", "movie version " + version + " size 2000 2000 rate 30 attributes " + attributes +
                             "\nbackground 336699\n" + importLine +
                             "\nframe\nplace 10 depth 1\nplace 11 depth 2 at 1000 0\n"
                             "place 12 depth 3 at 0 1000\nactions 01\nframe\nframe\nframe\n");
  }
  CommandRun play(int frames = 30) {
    fs::remove_all(dir / "cap");
    return testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless --action-log --frames " +
                                   std::to_string(frames) + " --capture-dir " + (dir / "cap").string() + " " +
                                   (dir / "app").string() + " app:/main.qpv",
                               120);
  }
  GoldenImage lastFrame() {
    GoldenImage last;
    for (int i = 0;; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "frame_%05d.png", i);
      GoldenImage g;
      if (!readGoldenPng((dir / "cap" / name).string(), g)) break;
      last = std::move(g);
    }
    return last;
  }
  static uint32_t rgbAt(const GoldenImage& g, int x, int y) {
    const size_t i = (size_t(y) * size_t(g.w) + size_t(x)) * 4;
    return uint32_t(g.rgba[i]) << 16 | uint32_t(g.rgba[i + 1]) << 8 | g.rgba[i + 2];
  }
  fs::path dir;
};

// Frame 2 waits for the source: the box and the clip show where frame 2
// put them, the name the source does not export places nothing, and the
// clip's initialisation actions are queued once for the importer however
// often the importer loops back over its import tag.
TEST_F(PlayImportTest, ImportedCharactersShowAndTheSourcesInitActionsRunOnce) {
  describe("lib.qpv", kLibrary);
  importer("import lib.qpv 10 box 11 clip 12 nothing");
  CommandRun r = play();
  ASSERT_EQ(r.status, 0) << r.out;
  const GoldenImage last = lastFrame();
  ASSERT_EQ(last.w, 100) << r.out;
  ASSERT_EQ(last.h, 100);
  EXPECT_EQ(rgbAt(last, 10, 10), 0x00FF00u) << r.out;  // the box
  EXPECT_EQ(rgbAt(last, 60, 10), 0xFF0000u) << r.out;  // the clip's box
  EXPECT_EQ(rgbAt(last, 10, 60), 0x336699u) << r.out;  // "nothing": not placed
  EXPECT_EQ(r.count("action init _level0 event -1"), 1u) << r.out;
  EXPECT_EQ(r.count("length 3 scope 1"), 1u) << r.out;
  // They run as the importer's code, their bytes in the source's image.
  EXPECT_EQ(r.count("length 3 scope 1 bytes app:/lib.qpv\n"), 1u) << r.out;
  // Frame 2's action ran on every pass (the movie loops); its bytes are
  // the importer's own.
  EXPECT_GE(r.count("action actions _level0 event -1"), 2u) << r.out;
  EXPECT_EQ(r.count(" bytes "), 1u) << r.out;
  EXPECT_FALSE(r.has("Error")) << r.out;
}

// Damaged imports, each a movie and what the run must show.
TEST_F(PlayImportTest, DamagedImportsBindWhatExistsOrEndThePlayer) {
  describe("lib.qpv", kLibrary);
  // Import 2 of a source that imports the playing movie back, itself, and
  // the box under a name of its own: nothing loads twice, the run ends.
  describe("loop.qpv", std::string(kLibrary) + "import main.qpv 20 box\nimport loop.qpv 21 box\nframe\n");
  struct Case {
    const char* what;
    std::string importLine;
    std::string attributes;
    int status;
    bool box;
    bool actions;
    const char* line;
  };
  const Case cases[] = {
      {"a missing source", "import none.qpv 10 box", "0", 0, false, true, nullptr},
      {"an import loop", "import2 loop.qpv 10 box", "0", 0, true, true, nullptr},
      // The playing movie as its own source: it is not loaded again, and
      // the name it does not export binds nothing.
      {"a movie importing itself", "import main.qpv 10 box", "0", 0, false, true, nullptr},
      {"a script-3 movie", "import2 lib.qpv 10 box", "8", 0, false, false,
       "Error #2044: Unhandled securityError:. text=Error #2125: Security sandbox violation: app:/main.qpv cannot use "
       "Runtime Shared "
       "Library app:/lib.qpv because crossing the boundary"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    importer(c.importLine, c.attributes);
    CommandRun r = play();
    EXPECT_EQ(r.status, c.status) << r.out;
    const GoldenImage last = lastFrame();
    ASSERT_EQ(last.w, 100) << r.out;
    EXPECT_EQ(rgbAt(last, 10, 10), c.box ? 0x00FF00u : 0x336699u) << r.out;
    if (c.actions) {
      EXPECT_GE(r.count("action actions _level0 event -1"), 1u) << r.out;
    }
    if (c.line) {
      EXPECT_TRUE(r.has(c.line)) << r.out;
    }
  }

  // A cut import tag (its URL has no end inside the tag): the player ends
  // with its report, after no load.
  MovieWriter w(6);
  w.frameHeader(0, 2000, 0, 2000, 30 << 8, 2).fileAttributes(0);
  w.tag(57, TagBody().bytes(std::vector<uint8_t>{'l', 'i', 'b'}));
  w.showFrame().showFrame().end();
  put("main.qpv", w.file(BodyForm::kZlib));
  CommandRun r = play();
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_TRUE(r.has("Error: app:/main.qpv: the player stopped while it loaded")) << r.out;
}

// Between script-2 movies: a name the source does not export but its own
// source does is found there (from version 6); an importer older than 6
// takes only from a movie as old.
TEST_F(PlayImportTest, ANameIsFoundThroughTheSourcesOwnSourcesAndOldMoviesTakeOnlyFromOldOnes) {
  describe("lib.qpv", kLibrary);
  std::string old = kLibrary;
  old.replace(old.find("version 6"), 9, "version 5");
  describe("old.qpv", old);
  struct Case {
    const char* what;
    int version;
    const char* source;
    const char* mid;  // the source's own import (version 6 and 5)
    bool box;
  };
  const Case cases[] = {
      {"through a source's own source", 6, "mid.qpv", "movie version 6", true},
      {"a source older than 6 asks nobody", 6, "mid.qpv", "movie version 5", false},
      {"an old movie from a new one", 5, "lib.qpv", nullptr, false},
      {"an old movie from an old one", 5, "old.qpv", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The middle source imports the clip only, from a source of its age.
    if (c.mid)
      describe("mid.qpv", std::string(c.mid) + " size 2000 2000 rate 30 attributes 0\nimport " +
                              (std::string(c.mid).find('5') != std::string::npos ? "old.qpv" : "lib.qpv") +
                              " 20 clip\nframe\n");
    describe("main.qpv", "movie version " + std::to_string(c.version) +
                             " size 2000 2000 rate 30 attributes 0\nbackground 336699\nimport " + c.source +
                             " 10 box\nframe\nplace 10 depth 1\nactions 01\nframe\nframe\nframe\n");
    CommandRun r = play();
    EXPECT_EQ(r.status, 0) << r.out;
    const GoldenImage last = lastFrame();
    ASSERT_EQ(last.w, 100) << r.out;
    EXPECT_EQ(rgbAt(last, 10, 10), c.box ? 0x00FF00u : 0x336699u) << r.out;
    // The frame's actions run either way.
    EXPECT_GE(r.count("action actions _level0 event -1"), 1u) << r.out;
  }
}

// A movie served from one address importing from another domain: bound
// only once that domain's policy file grants it (the importer waits for
// the answer); refused, the movie plays on without the character.
TEST_F(PlayImportTest, AnImportFromAnotherDomainBindsOnlyWhatItsPolicyFileGrants) {
  describe("lib.qpv", kLibrary);
  const fs::path script = dir / "server.py";
  std::ofstream(script) << testing::kFolderServer;
  testing::PeerProcess server("python3 '" + script.string() + "' '" + (dir / "app").string() + "' ''");
  const std::vector<int> ports = server.ports(1);
  ASSERT_FALSE(ports.empty()) << "the server did not start";
  const std::string port = std::to_string(ports[0]);
  describe("main.qpv", "movie version 7 size 2000 2000 rate 30 attributes 0\nbackground 336699\nimport http://127.0.0.2:" +
                           port + "/lib.qpv 10 box\nframe\nplace 10 depth 1\nactions 01\nframe\nframe\nframe\n");
  const std::string policy = "<cross-domain-policy><allow-access-from domain=\"*\"/></cross-domain-policy>";
  for (bool granted : {false, true}) {
    SCOPED_TRACE(granted ? "granted" : "no policy file");
    if (granted) put("crossdomain.xml", std::vector<uint8_t>(policy.begin(), policy.end()));
    fs::remove_all(dir / "cap");
    CommandRun r = testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless --action-log --frames 60 --capture-dir " +
                                           (dir / "cap").string() + " " + (dir / "app").string() + " http://127.0.0.1:" +
                                           port + "/main.qpv",
                                       120);
    EXPECT_EQ(r.status, 0) << r.out;
    // The wait for the policy file shifts where the looping movie ends, so
    // every captured picture is looked at (one is written per change): the
    // box shows in some once bound, in none when refused.
    int frames = 0, boxes = 0;
    for (int i = 0;; ++i, ++frames) {
      char name[32];
      std::snprintf(name, sizeof name, "frame_%05d.png", i);
      GoldenImage g;
      if (!readGoldenPng((dir / "cap" / name).string(), g)) break;
      ASSERT_EQ(g.w, 100) << r.out;
      if (rgbAt(g, 10, 10) == 0x00FF00u) ++boxes;
    }
    ASSERT_GT(frames, 0) << r.out;
    if (granted)
      EXPECT_GT(boxes, 0) << r.out;
    else
      EXPECT_EQ(boxes, 0) << r.out;
    EXPECT_GE(r.count("action actions _level0 event -1"), 1u) << r.out;
  }
  server.stop();
}

}  // namespace
}  // namespace tq
