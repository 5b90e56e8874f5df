// tq-play run as a program on movies the writer makes in a bundle folder.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bitmap/image/golden_png_test_support.h"
#include "movie_writer.h"
#include "play_test_support.h"
#include "player/display/player_stage/scene_movie.h"
#include "standin/host/xvfb_test_support.h"
#include "vm/exec/pc/record.h"

namespace testdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace firstlight::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace systemdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace netdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace eventsdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace sounddoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace geomdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace bmpdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace sodoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace globdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace dispdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

namespace fs = std::filesystem;
using moviewriter::BodyForm;
using moviewriter::MovieWriter;

std::vector<uint8_t> stubOf(const pc::AotAbcInfo& record) { return testing::recordStubOf(record); }

// A script-3 movie whose block is the record's stub and whose symbol 0 is
// the document class; `padding` bytes of binary data make it large.
std::vector<uint8_t> documentMovie(const pc::AotAbcInfo& record, const std::string& documentClass,
                                   BodyForm form = BodyForm::kPlain, size_t padding = 0) {
  MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2).fileAttributes(8).doScriptBlock(0, "", stubOf(record));
  w.symbolClass({{0, documentClass}});
  if (padding) {
    std::vector<uint8_t> bytes(padding);
    for (size_t i = 0; i < padding; ++i) bytes[i] = uint8_t(i * 131 + (i >> 7));
    moviewriter::TagBody b;
    b.u16(40).u32(0).bytes(bytes);
    w.tag(87, b);
  }
  w.showFrame().showFrame().end();
  return w.file(form);
}

using PlayRun = testing::CommandRun;

class PlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bundle = fs::temp_directory_path() / ("tq-play-" + std::to_string(::getpid()));
    fs::remove_all(bundle);
    fs::create_directories(bundle / "app");
  }
  // TQ_PLAY_KEEP_BUNDLE=1 keeps the folder (to time tq-play by hand).
  void TearDown() override {
    if (!std::getenv("TQ_PLAY_KEEP_BUNDLE")) fs::remove_all(bundle);
  }
  void put(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(bundle / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  PlayRun play(const std::string& url, int frames = 10, const std::string& options = "") {
    return testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless " + options + " --frames " +
                               std::to_string(frames) + " " + (bundle / "app").string() + " '" + url + "'");
  }
  // tq-play with shell-quoted `arguments` as they are; standard output and
  // standard error apart. `env` goes before the command (NAME=value ...).
  struct RawRun {
    int status = -1;
    std::string out, err;
    std::string firstErrorLine() const { return err.substr(0, err.find('\n')); }
  };
  RawRun runPlay(const std::string& arguments, const std::string& env = "") {
    const fs::path out = bundle / "stdout.txt", err = bundle / "stderr.txt";
    std::string command = "cd '" + bundle.string() + "' && " + env + " '" + TQ_PLAY_PATH + "' " + arguments +
                          " >'" + out.string() + "' 2>'" + err.string() + "'";
    int raw = std::system(command.c_str());
    RawRun r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    auto slurp = [](const fs::path& p) {
      std::ifstream in(p, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
  }
  fs::path bundle;
};

// The first-light program's Main (a Sprite, bound to the root) is built
// whole: its BitmapData, its Bitmap child and its drawing (the drawing
// itself is not shown yet). A Sprite document class does not play the
// root's frames: the movie stays on its first.
TEST_F(PlayTest, FirstLightsMainIsConstructedAndKeepsTheFirstFrame) {
  put("app/first.qpv", documentMovie(firstlight::gen::kRecord, "Main"));
  PlayRun r = play("app:/first.qpv", 10, "--capture-dir " + (bundle / "fframes").string());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.has("frame 0")) << r.out;
  EXPECT_TRUE(r.has("document class bound")) << r.out;
  EXPECT_TRUE(r.has("document class constructed")) << r.out;
  EXPECT_FALSE(r.has("Error #")) << r.out;
  EXPECT_FALSE(r.has("frame 1")) << r.out;
}

TEST_F(PlayTest, TheTestRecordsDocumentClassIsConstructedInTheFirstFrame) {
  for (BodyForm form : {BodyForm::kPlain, BodyForm::kZlib}) {
    // Over 64 KB: the file is read on the stream's reading thread.
    put("app/doc.qpv", documentMovie(testdoc::gen::kRecord, "tq.testdoc.Doc", form, form == BodyForm::kZlib ? 0 : 300000));
    PlayRun r = play("app:/doc.qpv");
    EXPECT_EQ(r.status, 0) << r.out;
    ASSERT_TRUE(r.has("document class constructed")) << r.out;
    EXPECT_LT(r.at("document class bound"), r.at("document class constructed")) << r.out;
    EXPECT_LT(r.at("frame 0"), r.at("document class constructed")) << r.out;
    EXPECT_LT(r.at("document class constructed"), r.at("frame 1")) << r.out;
    EXPECT_FALSE(r.has("Error")) << r.out;
  }
}

TEST_F(PlayTest, UrlsOutsideTheBundleAndMissingFilesAreRefused) {
  put("x.qpv", documentMovie(testdoc::gen::kRecord, "tq.testdoc.Doc"));
  for (const char* url : {"app:/../x.qpv", "app:/%2e%2e/x.qpv", "app:/missing.qpv"}) {
    PlayRun r = play(url);
    EXPECT_NE(r.status, 0) << url << ": " << r.out;
    EXPECT_TRUE(r.has("Error")) << url << ": " << r.out;
    EXPECT_FALSE(r.has("frame 0")) << url << ": " << r.out;
  }
  PlayRun usage = play("");
  EXPECT_NE(usage.status, 0);
}

// The stage goldens' scene as a movie: placed, moved, recoloured, removed,
// one PNG per presented frame, equal to the reviewed goldens; the movie
// loops, so the fifth frame is the first again.
TEST_F(PlayTest, CapturedFramesOfAShapeMovieEqualTheStageGoldens) {
  put("app/scene.qpv", testing::sceneMovie().file(BodyForm::kZlib));
  const fs::path frames = bundle / "frames";
  PlayRun r = play("app:/scene.qpv", 5, "--capture-dir " + frames.string());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.has("5 frames written to " + frames.string())) << r.out;
  const char* names[] = {"frames_0_placed", "frames_1_moved", "frames_2_recoloured", "frames_3_removed",
                         "frames_0_placed"};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    char file[32];
    std::snprintf(file, sizeof file, "frame_%05d.png", i);
    GoldenImage got;
    ASSERT_TRUE(readGoldenPng((frames / file).string(), got)) << r.out;
    checkGoldenImage(TQ_STAGE_GOLDEN_DIR, names[i], got);
  }
  EXPECT_FALSE(fs::exists(frames / "frame_00005.png"));
  // Without the option nothing is drawn; a missing folder name is a usage error.
  PlayRun plain = play("app:/scene.qpv", 2);
  EXPECT_EQ(plain.status, 0) << plain.out;
  EXPECT_FALSE(plain.has("frames written")) << plain.out;
  EXPECT_EQ(play("app:/scene.qpv", 2, "--capture-dir ''").status, 2);
}

// The clip mask, the first scene inside a sprite, the morph tween and the
// four scale modes of a 50 x 30 movie in a 37 x 23 window, played by
// tq-play: each presented frame equals its stage golden.
TEST_F(PlayTest, ClipMaskSpriteMorphAndScaleModeMoviesEqualTheStageGoldens) {
  struct Case {
    MovieWriter movie;
    std::string options;
    std::vector<const char*> names;
  };
  Case cases[] = {
      {testing::clipMaskMovie(), "", {"clip_mask"}},
      // The scene played by a placed sprite's own timeline, looping.
      {testing::sceneSpriteMovie(),
       "",
       {"frames_0_placed", "frames_1_moved", "frames_2_recoloured", "frames_3_removed", "frames_0_placed"}},
      {testing::morphMovie(), "", {"morph_0", "morph_1", "morph_2", "morph_3"}},
      {testing::scaleMovie(), "--size 37x23 --scale-mode show-all", {"scale_show_all"}},
      {testing::scaleMovie(), "--size 37x23 --scale-mode no-border", {"scale_no_border"}},
      {testing::scaleMovie(), "--size 37x23 --scale-mode exact-fit", {"scale_exact_fit"}},
      {testing::scaleMovie(), "--size 37x23 --scale-mode no-scale", {"scale_no_scale"}},
  };
  int k = 0;
  for (Case& c : cases) {
    SCOPED_TRACE(c.names[0]);
    const std::string file = "movie" + std::to_string(k) + ".qpv";
    const fs::path frames = bundle / ("frames" + std::to_string(k++));
    put("app/" + file, c.movie.file(BodyForm::kZlib));
    const int n = int(c.names.size());
    PlayRun r = play("app:/" + file, n, "--capture-dir " + frames.string() + " " + c.options);
    EXPECT_EQ(r.status, 0) << r.out;
    for (int i = 0; i < n; ++i) {
      SCOPED_TRACE(i);
      char name[32];
      std::snprintf(name, sizeof name, "frame_%05d.png", i);
      GoldenImage got;
      ASSERT_TRUE(readGoldenPng((frames / name).string(), got)) << r.out;
      checkGoldenImage(TQ_STAGE_GOLDEN_DIR, c.names[size_t(i)], got);
    }
  }
  // A window without a capture folder, a bad size or mode: usage errors.
  for (const char* bad : {"--size 37x23", "--capture-dir f --size 0x23", "--capture-dir f --size 37",
                          "--capture-dir f --size 9000x2", "--capture-dir f --scale-mode fit"})
    EXPECT_EQ(play("app:/movie0.qpv", 1, bad).status, 2) << bad;
}

// A script-2 movie's timeline button played through a scenario: pressed,
// dragged off, released outside, then tapped. Every presented frame shows
// the state the button went to (up, down, over while pressed off it, up,
// over after the tap), equal to the reviewed goldens. Under a clip mask a
// press on the masked-out half misses; one inside the mask presses.
TEST_F(PlayTest, AScenarioPressesDragsOffAndTapsATimelineButton) {
  struct Case {
    bool masked;
    const char* scenario;
    std::vector<const char*> names;
  } cases[] = {
      {false,
       "frame 1 touch down 0 40 40\n"
       "frame 2 touch move 0 90 90\n"
       "frame 3 touch up 0 90 90\n"
       "frame 4 touch down 1 45 45\n"
       "frame 4 touch up 1 45 45\n"
       "frame 5 quit\n",
       {"button_0_up", "button_1_down", "button_2_out_down", "button_3_up", "button_4_over"}},
      {true,
       "frame 1 touch down 0 60 60\n"
       "frame 1 touch up 0 60 60\n"
       "at 400 touch down 1 35 60\n"
       "at 800 quit\n",
       {"button_masked_0_up", "button_masked_1_down"}},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.masked);
    const std::string file = "button" + std::to_string(k) + ".qpv";
    const fs::path frames = bundle / ("bframes" + std::to_string(k));
    const fs::path scenario = bundle / ("bscenario" + std::to_string(k++) + ".txt");
    put("app/" + file, testing::buttonMovie(10, c.masked).file(BodyForm::kZlib));
    std::ofstream(scenario) << c.scenario;
    PlayRun r = play("app:/" + file, 100, "--capture-dir " + frames.string() + " --scenario " + scenario.string());
    EXPECT_EQ(r.status, 0) << r.out;
    const size_t n = c.names.size();
    for (size_t i = 0; i < n; ++i) {
      SCOPED_TRACE(i);
      char name[32];
      std::snprintf(name, sizeof name, "frame_%05zu.png", i);
      GoldenImage got;
      ASSERT_TRUE(readGoldenPng((frames / name).string(), got)) << r.out;
      checkGoldenImage(TQ_STAGE_GOLDEN_DIR, c.names[i], got);
    }
    char past[32];
    std::snprintf(past, sizeof past, "frame_%05zu.png", n);
    EXPECT_FALSE(fs::exists(frames / past)) << r.out;
  }
  // A damaged scenario stops the run before the movie loads.
  const fs::path bad = bundle / "bscenario_bad.txt";
  std::ofstream(bad) << "frame 1 touch down 0 40\n";
  PlayRun r = play("app:/button0.qpv", 5, "--scenario " + bad.string());
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_FALSE(r.has("frame 0")) << r.out;
}

// Keys through the scenario: Tab puts the keyboard focus on the button,
// which shows its over state; Escape and letters leave it so; Shift+Tab
// with one object wraps back onto it.
TEST_F(PlayTest, AScenarioTabsOntoATimelineButton) {
  put("app/kbutton.qpv", testing::buttonMovie(10, false).file(BodyForm::kZlib));
  const fs::path frames = bundle / "kframes";
  const fs::path scenario = bundle / "kscenario.txt";
  std::ofstream(scenario) << "frame 1 key down 43\nframe 1 key up 43\n"
                             "frame 2 key down 41\nframe 2 key down 4\nframe 2 key up 4\n"
                             "frame 3 key down 225\nframe 3 key down 43\nframe 3 key up 43\nframe 3 key up 225\n"
                             "at 500 quit\n";
  PlayRun r = play("app:/kbutton.qpv", 100, "--capture-dir " + frames.string() + " --scenario " + scenario.string());
  EXPECT_EQ(r.status, 0) << r.out;
  const char* names[] = {"button_0_up", "button_4_over"};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    char name[32];
    std::snprintf(name, sizeof name, "frame_%05zu.png", i);
    GoldenImage got;
    ASSERT_TRUE(readGoldenPng((frames / name).string(), got)) << r.out;
    checkGoldenImage(TQ_STAGE_GOLDEN_DIR, names[i], got);
  }
  // Nothing after the focus moved changes the picture.
  EXPECT_FALSE(fs::exists(frames / "frame_00002.png")) << r.out;
}

// The command line as a user meets it: help on standard output, exit 0;
// every mistake named in one line on standard error, then the synopsis,
// exit 2, and nothing played.
TEST_F(PlayTest, BadCommandLinesAreNamedAndRefusedWithExitTwo) {
  put("app/m.qpv", documentMovie(testdoc::gen::kRecord, "tq.testdoc.Doc"));
  RawRun help = runPlay("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  for (const char* line : {"usage: tq-play", "--frames N", "--storage DIR", "--window", "app-storage:/p"})
    EXPECT_NE(help.out.find(line), std::string::npos) << line << "\n" << help.out;

  struct Row {
    const char* arguments;
    const char* said;
  };
  const Row rows[] = {
      {"--frames abc app app:/m.qpv", "tq-play: --frames wants a whole number, got 'abc'"},
      {"--frames 3x app app:/m.qpv", "tq-play: --frames wants a whole number, got '3x'"},
      {"--frames -1 app app:/m.qpv", "tq-play: --frames wants a whole number, got '-1'"},
      {"--frames '' app app:/m.qpv", "tq-play: --frames wants a whole number, got ''"},
      {"--frames=2.5 app app:/m.qpv", "tq-play: --frames wants a whole number, got '2.5'"},
      {"--frames 99999999999 app app:/m.qpv", "tq-play: --frames wants at most 2147483647, got '99999999999'"},
      {"app app:/m.qpv --frames", "tq-play: --frames wants a value"},
      {"--bogus app app:/m.qpv", "tq-play: unknown option '--bogus'"},
      {"-x app app:/m.qpv", "tq-play: unknown option '-x'"},
      {"--window=yes app app:/m.qpv", "tq-play: --window takes no value"},
      {"--size 37x23 app app:/m.qpv", "tq-play: --size and --scale-mode need --capture-dir or --window"},
      {"--capture-dir f --size 0x23 app app:/m.qpv", "tq-play: --size wants WxH, each 1 to 8192 pixels, got '0x23'"},
      {"--capture-dir f --size 37 app app:/m.qpv", "tq-play: --size wants WxH, each 1 to 8192 pixels, got '37'"},
      {"--capture-dir f --scale-mode fit app app:/m.qpv",
       "tq-play: --scale-mode wants show-all, no-border, exact-fit or no-scale, got 'fit'"},
      {"--capture-dir '' app app:/m.qpv", "tq-play: --capture-dir wants a folder name"},
      {"app app:/m.qpv extra", "tq-play: unexpected argument 'extra' (the bundle folder and the URL are given already)"},
      {"app app:/m.qpv --storage", "tq-play: --storage wants a value"},
      {"", "tq-play: missing the bundle folder and the movie's URL"},
      {"app", "tq-play: missing the movie's URL after the bundle folder"},
      {"app ''", "tq-play: the movie's URL is empty"},
      {"nowhere app:/m.qpv", "tq-play: no bundle folder nowhere"},
      {"--storage nowhere app app:/m.qpv", "tq-play: no storage folder nowhere"},
      {"--ca-file '' app app:/m.qpv", "tq-play: --ca-file wants a file name"},
      {"--ca-file missing.pem app app:/m.qpv", "tq-play: cannot read the CA file missing.pem"},
      {"--ca-file app app app:/m.qpv", "tq-play: cannot read the CA file app"},
      {"app app:/m.qpv --ca-file", "tq-play: --ca-file wants a value"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.arguments);
    RawRun r = runPlay(row.arguments);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.firstErrorLine(), row.said) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // The '=' form, "--" before the operands, options after them: all play.
  {
    std::ofstream(bundle / "authorities.pem") << "-----BEGIN CERTIFICATE-----\n";  // read only when https is spoken
  }
  for (const char* good : {"--frames=2 app app:/m.qpv", "--frames 2 -- app app:/m.qpv", "app app:/m.qpv --frames 2",
                           "--ca-file authorities.pem app app:/m.qpv"}) {
    SCOPED_TRACE(good);
    RawRun r = runPlay(good);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("document class constructed"), std::string::npos) << r.out;
  }
}

// Through tq-play: a URL that leaves the bundle, by its text or through a
// link, is refused in the root's one failure line; a missing file fails
// without a refusal; a link inside the bundle plays.
TEST_F(PlayTest, UrlsLeavingTheirFolderThroughLinksAreRefusedAsSecurityErrors) {
  const std::vector<uint8_t> movie = documentMovie(testdoc::gen::kRecord, "tq.testdoc.Doc");
  fs::create_directories(bundle / "outside");
  put("outside/secret.qpv", movie);
  put("app/m.qpv", movie);
  fs::create_symlink("../outside/secret.qpv", bundle / "app/link.qpv");
  fs::create_symlink("../outside", bundle / "app/dirlink");
  fs::create_symlink("m.qpv", bundle / "app/inside.qpv");
  struct Row {
    const char* url;
    bool refused;
  };
  for (const Row& row : {Row{"app:/link.qpv", true}, Row{"app:/dirlink/secret.qpv", true},
                         Row{"app:/../outside/secret.qpv", true}, Row{"app:/missing.qpv", false}}) {
    SCOPED_TRACE(row.url);
    PlayRun r = play(row.url, 3);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.has(std::string("Error: ") + row.url + ": refused: "), row.refused) << r.out;
    EXPECT_FALSE(r.has("document class")) << r.out;
  }
  PlayRun inside = play("app:/inside.qpv", 3);
  EXPECT_EQ(inside.status, 0) << inside.out;
  EXPECT_TRUE(inside.has("document class constructed")) << inside.out;
}

// app-storage: is the storage folder: --storage DIR, else the bundle's own
// folder under $XDG_DATA_HOME ("<bundle name>/Local Store"); it keeps its
// files inside as app: does.
TEST_F(PlayTest, AppStorageUrlsPlayFromTheStorageFolder) {
  const std::vector<uint8_t> movie = documentMovie(testdoc::gen::kRecord, "tq.testdoc.Doc");
  fs::create_directories(bundle / "store");
  put("store/s.qpv", movie);
  put("app/a.qpv", movie);
  fs::create_symlink("../app/a.qpv", bundle / "store/bundlelink.qpv");
  RawRun given = runPlay("--frames 3 --storage store app app-storage:/s.qpv");
  EXPECT_EQ(given.status, 0) << given.out << given.err;
  EXPECT_NE(given.out.find("document class constructed"), std::string::npos) << given.out;
  // The storage folder is not the bundle: neither reaches the other.
  for (const char* url : {"app-storage:/bundlelink.qpv", "app-storage:/../app/a.qpv"}) {
    SCOPED_TRACE(url);
    RawRun r = runPlay(std::string("--frames 3 --storage store app ") + url);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(std::string("Error: ") + url + ": refused: "), std::string::npos) << r.out;
  }
  RawRun unmapped = runPlay("--frames 3 --storage store app app:/s.qpv");
  EXPECT_EQ(unmapped.status, 1) << unmapped.out;

  fs::create_directories(bundle / "data/app/Local Store");
  put("data/app/Local Store/d.qpv", movie);
  const std::string env = "XDG_DATA_HOME='" + (bundle / "data").string() + "'";
  RawRun byDefault = runPlay("--frames 3 app app-storage:/d.qpv", env);
  EXPECT_EQ(byDefault.status, 0) << byDefault.out << byDefault.err;
  EXPECT_NE(byDefault.out.find("document class constructed"), std::string::npos) << byDefault.out;
  // No storage folder yet: its URLs name missing files.
  EXPECT_EQ(runPlay("--frames 3 app app-storage:/d.qpv", "XDG_DATA_HOME='" + (bundle / "none").string() + "'").status,
            1);
}

// A movie older than version 13 with an LZMA body: the load fails and says
// the rule, not only that decompression failed.
TEST_F(PlayTest, AnLzmaBodyBelowVersionThirteenSaysWhy) {
  for (int version : {10, 13}) {
    SCOPED_TRACE(version);
    MovieWriter w{uint8_t(version)};
    w.frameHeader(0, 2000, 0, 2000, 12 << 8, 1).showFrame().end();
    put("app/z.qpv", w.file(BodyForm::kLzma));
    PlayRun r = play("app:/z.qpv", 2);
    EXPECT_EQ(r.has("LZMA bodies need version 13 or later"), version < 13) << r.out;
    EXPECT_EQ(r.status, version < 13 ? 1 : 0) << r.out;
    EXPECT_EQ(r.has("frame 0"), version >= 13) << r.out;
  }
}

// --window on a real X server: the window shows the frames the capture
// writes, read back from the server (a second GL stack behind the window
// surface showed nothing there). Without a display the run is refused with
// SDL's reason. The window's own behaviour is the host's tests'.
TEST_F(PlayTest, TheWindowShowsTheCapturedFrameOnAnXServerAndWithoutOneSaysWhy) {
  put("app/clip.qpv", testing::clipMaskMovie().file(BodyForm::kZlib));
  const fs::path frames = bundle / "frames", log = bundle / "out.txt";
  auto output = [&] {
    std::ifstream in(log);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  {
    // No X server to open the window on: refused with SDL's reason.
    standin::host::testing::Child play({TQ_PLAY_PATH, "--window", "--frames", "3", (bundle / "app").string(),
                                        "app:/clip.qpv"},
                                       {"DISPLAY=", "SDL_VIDEODRIVER=x11"}, log.string());
    EXPECT_EQ(play.wait(120), 2) << output();
    EXPECT_NE(output().find("tq-play: window: SDL video: "), std::string::npos) << output();
  }
  standin::host::testing::XvfbDisplay x;
  if (!x.ok()) GTEST_SKIP() << x.why();
  // 300 steps paced at 60 a second: time enough to look at the window, whose
  // frame is the first and only one.
  standin::host::testing::Child play(
      {TQ_PLAY_PATH, "--window", "--capture-dir", frames.string(), "--frames", "300", (bundle / "app").string(),
       "app:/clip.qpv"},
      {"DISPLAY=" + x.name(), "SDL_VIDEODRIVER=x11"}, log.string());
  ASSERT_GT(play.pid(), 0);
  int best = 256;
  std::string shotError;
  while (play.running() && best > 1) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    GoldenImage frame;
    if (!readGoldenPng((frames / "frame_00000.png").string(), frame)) continue;
    standin::host::testing::WindowShot shot =
        standin::host::testing::xwdWindow(x.name(), "tq-play", (bundle / "shot.xwd").string());
    shotError = shot.error;
    if (shot.error.empty()) best = std::min(best, standin::host::testing::largestDifference(shot, frame.w, frame.h, frame.rgba));
  }
  const int status = play.wait(120);
  const std::string out = output();
  EXPECT_LE(best, 1) << "no window shot matched the frame: " << shotError << "\n" << out;
  EXPECT_EQ(status, 0) << out;
  // One picture, presented once: the window keeps showing it.
  EXPECT_NE(out.find("1 frames written to " + frames.string()), std::string::npos) << out;
}

// A native script-2 interval fires on the virtual clock at its periods: 61
// steps of 1/60 s span one second, so an interval of 100 ms fires ten
// times, one of 250 ms four, and one of 7 ms, faster than the steps, once
// per step after the first (missed periods do not catch up); a bad value is
// refused, and a movie that never plays fires nothing.
TEST_F(PlayTest, ANativeIntervalFiresAtItsPeriodsOnTheVirtualClock) {
  put("app/scene.qpv", testing::sceneMovie().file(BodyForm::kZlib));
  for (const auto& [ms, times] : {std::pair{100, 10}, std::pair{250, 4}, std::pair{7, 60}}) {
    PlayRun r = play("app:/scene.qpv", 61, "--interval " + std::to_string(ms));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.has("interval of " + std::to_string(ms) + " ms fired " + std::to_string(times) + " times\n"))
        << r.out;
    EXPECT_FALSE(r.has("Error #")) << r.out;
  }
  for (const char* bad : {"0", "abc", "3600001", "-5"}) {
    RawRun r = runPlay(std::string("--interval ") + bad + " app app:/scene.qpv");
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_EQ(r.firstErrorLine(),
              std::string("tq-play: --interval wants a whole number of ms from 1 to 3600000, got '") + bad + "'");
  }
  std::vector<uint8_t> cut = testing::sceneMovie().file(BodyForm::kPlain);
  cut.resize(12);
  put("app/cut.qpv", cut);
  PlayRun r = play("app:/cut.qpv", 61, "--interval 100");
  EXPECT_NE(r.status, 0) << r.out;
  EXPECT_TRUE(r.has("interval of 100 ms fired 0 times")) << r.out;
}

// The system test movie's trace lines on a virtual clock: the same on every
// run.
// A native function on a script-2 interval changes a named clip through its
// clip properties, one change a firing: each shows on the frames after it,
// the clip answers under its new name only, and a copy comes and goes.
TEST_F(PlayTest, AScript2IntervalChangesANamedClipThroughItsProperties) {
  MovieWriter sprite(8);
  MovieWriter::Placement r;
  r.depth = 1;
  r.character = 1;
  sprite.placeObject2(r).showFrame();
  MovieWriter w(8);
  w.frameHeader(0, 4000, 0, 4000, 60 << 8, 1);
  w.backgroundColor(0xffffff);
  w.rectangleShape(1, 0, 400, 0, 400, 0xd02020ff);
  w.defineSprite(2, sprite);
  MovieWriter::Placement b;
  b.depth = 1;
  b.character = 2;
  b.name = "b";
  w.placeObject2(b).showFrame();
  put("app/clip.qpv", w.file(BodyForm::kPlain));
  const fs::path frames = bundle / "frames";
  PlayRun run = play("app:/clip.qpv", 61, "--interval 100 --clip-steps b --capture-dir " + frames.string());
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_FALSE(run.has("Error #")) << run.out;
  const char* lines[] = {
      "clip step 1: _x=100 _alpha=100 _visible=true _target=/b _name=b\n",
      "clip step 2: _x=100 _alpha=50 _visible=true _target=/b _name=b\n",
      "clip step 3: _x=100 _alpha=50 _visible=false _target=/b _name=b\n",
      "clip step 4: old name gone, new name found\n",
      "clip step 4: _x=100 _alpha=50 _visible=false _target=/b2 _name=b2\n",
      "clip step 5: copy _target=/copy _x=100\n",
      "clip step 5: _x=100 _alpha=50 _visible=false _target=/b2 _name=b2\n",
      "clip step 6: copy removed\n",
      "clip step 6: _x=100 _alpha=50 _visible=false _target=/b2 _name=b2\n",
  };
  size_t at = 0;
  for (const char* line : lines) {
    const size_t found = run.out.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << run.out;
    if (found != std::string::npos) at = found;
  }
  // The frames change at the moved, faded, hidden, copied and removed
  // steps (renaming changes nothing drawn); removing the copy gives the
  // hidden frame back.
  auto slurp = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  std::vector<std::string> distinct;
  for (int i = 0; i < 61; ++i) {
    char file[32];
    std::snprintf(file, sizeof file, "frame_%05d.png", i);
    if (!fs::exists(frames / file)) break;
    std::string png = slurp(frames / file);
    if (distinct.empty() || distinct.back() != png) distinct.push_back(std::move(png));
  }
  ASSERT_EQ(distinct.size(), 6u) << run.out;
  EXPECT_EQ(distinct[5], distinct[3]);
  // A name no clip has changes nothing, and play goes on; a cut movie
  // whose clip never arrives is reported as a failed load (1) and the steps
  // find nothing.
  PlayRun missing = play("app:/clip.qpv", 31, "--interval 100 --clip-steps nothere --capture-dir " +
                                                  (bundle / "frames2").string());
  EXPECT_EQ(missing.status, 0) << missing.out;
  EXPECT_TRUE(missing.has("clip step 1: no clip nothere\n")) << missing.out;
  EXPECT_TRUE(missing.has("interval of 100 ms fired 5 times")) << missing.out;
  std::vector<uint8_t> cut = w.file(BodyForm::kPlain);
  cut.resize(cut.size() / 2);
  put("app/cut_clip.qpv", cut);
  PlayRun cutRun = play("app:/cut_clip.qpv", 31, "--interval 100 --clip-steps b --capture-dir " +
                                                     (bundle / "frames3").string());
  EXPECT_EQ(cutRun.status, 1) << cutRun.out;
  EXPECT_TRUE(cutRun.has("body ends at")) << cutRun.out;
  EXPECT_TRUE(cutRun.has("clip step 1: no clip b\n")) << cutRun.out;
  EXPECT_FALSE(cutRun.has("Error #")) << cutRun.out;
  // Without a capture folder the steps are refused.
  RawRun refused = runPlay("--interval 100 --clip-steps b app app:/clip.qpv");
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.firstErrorLine(), "tq-play: --clip-steps needs --interval and --capture-dir");
}

// The display tree movie: three labelled frames, a 40x40 red square
// "box" placed on the first; its document class (a MovieClip bound to the
// root, its "box" property set when its children are constructed) reaches
// the box, makes a holder sprite, moves the box into it, reads the
// properties back, provokes the container errors, sets the interactive
// flags and the tab order, goes to frame 2 and plays; every frame moves the holder 20 pixels right (four times)
// and the clip stops on its last frame.
std::vector<uint8_t> displayTreeMovie() {
  MovieWriter w(14);
  w.frameHeader(0, 4000, 0, 2000, 60 << 8, 3).fileAttributes(8);
  w.backgroundColor(0xffffff);
  w.doScriptBlock(0, "", stubOf(dispdoc::gen::kRecord));
  w.symbolClass({{0, "tq.dispdoc.Doc"}});
  w.rectangleShape(1, 0, 800, 0, 800, 0xd02020ff);
  MovieWriter::Placement box;
  box.depth = 1;
  box.character = 1;
  box.name = "box";
  moviewriter::TagBody start, middle, end;
  start.string("start");
  middle.string("middle");
  end.string("end");
  w.placeObject2(box).tag(43, start).showFrame();
  w.tag(43, middle).showFrame();
  w.tag(43, end).showFrame().end();
  return w.file(BodyForm::kPlain);
}

TEST_F(PlayTest, AScriptBuildsAndChangesTheDisplayTree) {
  put("app/tree.qpv", displayTreeMovie());
  const fs::path frames = bundle / "frames";
  PlayRun r = play("app:/tree.qpv", 8, "--capture-dir " + frames.string());
  EXPECT_EQ(r.status, 0) << r.out;
  std::string traced;
  for (size_t at = r.out.find("trace: "); at != std::string::npos; at = r.out.find("trace: ", at + 1))
    traced += r.out.substr(at, r.out.find('\n', at) + 1 - at);
  EXPECT_EQ(traced,
            "trace: root 1 true true 1\n"
            "trace: box box true 0 0 true true true\n"
            "trace: rename box caught Error: Error #2078: The name property of a Timeline-placed object cannot be "
            "modified.\n"
            "trace: box property true\n"
            "trace: holder instance1 null null 0\n"
            "trace: added 2 1 true\n"
            "trace: reparented 1 1 true true false\n"
            "trace: rename moved box caught Error: Error #2078: The name property of a Timeline-placed object "
            "cannot be modified.\n"
            "trace: null name caught TypeError: Error #2007: Parameter name must be non-null.\n"
            "trace: named holder true\n"
            "trace: position 50.5 10\n"
            "trace: scale 2 -0.5\n"
            "trace: scale back 1 1\n"
            "trace: rotation 90\n"
            "trace: alpha 0.296875\n"
            "trace: visible false\n"
            "trace: sizes 40 40 80 2 80\n"
            "trace: huge x 107374182.35\n"
            "trace: add null caught TypeError: Error #2007: Parameter child must be non-null.\n"
            "trace: add self caught ArgumentError: Error #2024: An object cannot be added as a child of itself.\n"
            "trace: add ancestor caught ArgumentError: Error #2150: An object cannot be added as a child to one of "
            "it's children (or children's children, etc.).\n"
            "trace: add stage caught ArgumentError: Error #3783: A Stage object cannot be added as the child of "
            "another object.\n"
            "trace: child at 5 caught RangeError: Error #2006: The supplied index is out of bounds.\n"
            "trace: child at -1 caught RangeError: Error #2006: The supplied index is out of bounds.\n"
            "trace: remove stray caught ArgumentError: Error #2025: The supplied DisplayObject must be a child of "
            "the caller.\n"
            "trace: index of stray caught ArgumentError: Error #2025: The supplied DisplayObject must be a child of "
            "the caller.\n"
            "trace: index 7 caught RangeError: Error #2006: The supplied index is out of bounds.\n"
            "trace: add at 3 caught RangeError: Error #2006: The supplied index is out of bounds.\n"
            "trace: after errors 1 1 null\n"
            "trace: order 0 1\n"
            "trace: swapped 1 0\n"
            "trace: removed true 1 null\n"
            "trace: flags true true false true false false -1\n"
            "trace: tab enabled true false\n"
            "trace: tab index -2 caught RangeError: Error #2027: Parameter tabIndex must be a non-negative number; "
            "got -2.\n"
            "trace: tab index 4 true null\n"
            "trace: mouse off false false\n"
            "trace: one graphics true\n"
            "trace: stage 60 showAll  200 100 HIGH 4294967295 false notSupported\n"
            "trace: frame rates 0.01 1000 60\n"
            "trace: align TL \n"
            "trace: quality BEST 16X16 16X16\n"
            "trace: scale mode NOSCALE caught ArgumentError: Error #2008: Parameter scaleMode must be one of the "
            "accepted values.\n"
            "trace: scale mode noScale\n"
            "trace: mouse lock caught Error: Error #3708: Feature not available on this platform.\n"
            "trace: color 4279383126\n"
            "trace: stage x caught Error: Error #2071: The Stage class does not implement this property or method.\n"
            "trace: bitmaps null auto false true always true\n"
            "trace: snapping AUTO caught ArgumentError: Error #2008: Parameter pixelSnapping must be one of the "
            "accepted values.\n"
            "trace: disposed data caught ArgumentError: Error #2015: Invalid BitmapData.\n"
            "trace: still empty null always\n"
            "trace: mouse null false\n"
            "trace: input mode caught ArgumentError: Error #2008: Parameter inputMode must be one of the accepted "
            "values.\n"
            "trace: multitouch none none true\n"
            "trace: frames 1 3 start true\n"
            "trace: goto 2 2 middle false\n"
            "trace: goto nope caught ArgumentError: Error #2109: Frame label nope not found in scene nope.\n"
            "trace: playing true 2\n"
            "trace: done\n"
            "trace: enterFrame 1 3 end 20\n"
            "trace: enterFrame 2 3 end 40\n"
            "trace: enterFrame 3 3 end 60\n"
            "trace: enterFrame 4 3 end 80\n"
            "trace: enterFrame 5 3 end 80\n"
            "trace: enterFrame 6 3 end 80\n"
            "trace: enterFrame 7 3 end 80\n")
      << r.out;
  EXPECT_FALSE(r.has("Error #1001")) << r.out;
  // The square in the holder: at (0, 10) on the first frame, then 20
  // pixels further right on each of the next four; nothing changes after.
  std::vector<std::vector<uint8_t>> shown;
  for (int i = 0; i < 8; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%05d.png", i);
    if (!fs::exists(frames / name)) break;
    GoldenImage image;
    ASSERT_TRUE(readGoldenPng((frames / name).string(), image)) << name;
    ASSERT_EQ(image.w, 200);
    ASSERT_EQ(image.h, 100);
    const int left = 20 * i;
    auto at = [&](int x, int y) {
      const uint8_t* p = image.rgba.data() + (size_t(y) * size_t(image.w) + size_t(x)) * 4;
      return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    EXPECT_EQ(at(left + 20, 30), 0xd02020u) << name;
    EXPECT_EQ(at(left + 20, 5), 0xffffffu) << name;  // above the holder's y
    EXPECT_EQ(at(left + 45, 30), 0xffffffu) << name;
    if (left > 0) {
      EXPECT_EQ(at(left - 5, 30), 0xffffffu) << name;
    }
    shown.push_back(std::move(image.rgba));
  }
  EXPECT_EQ(shown.size(), 5u);

  // Cut short inside its script block, the movie runs no script.
  std::vector<uint8_t> cut = displayTreeMovie();
  cut.resize(cut.size() / 2);
  put("app/treecut.qpv", cut);
  PlayRun c = play("app:/treecut.qpv", 3);
  EXPECT_EQ(c.status, 1) << c.out;
  EXPECT_EQ(c.out.find("trace: "), std::string::npos) << c.out;
}

// A timeline button's states built from its records: up a blue square,
// over a green one, down both (two records: a Sprite, the green one 20
// pixels right), hit test the blue one, and a record naming the button
// itself (ignored). A touch pressed on it and released shows down, then
// over; "mouseOver" and "mouseDown" (its stage and local points) reach the
// document class through the hit test. A sprite beside it bound to a
// symbol class is made of that class when the root's children are.
TEST_F(PlayTest, AButtonsStatesAreBuiltFromItsRecordsAndShownByTheSwitch) {
  MovieWriter w(14);
  w.frameHeader(0, 4000, 0, 2000, 60 << 8, 1).fileAttributes(8);
  w.backgroundColor(0xffffff);
  w.doScriptBlock(0, "", stubOf(dispdoc::gen::kRecord));
  w.symbolClass({{0, "tq.dispdoc.ButtonDoc"}, {5, "tq.dispdoc.Crate"}});
  w.rectangleShape(2, 0, 800, 0, 800, 0x2040d0ff);
  w.rectangleShape(3, 0, 800, 0, 800, 0x20d040ff);
  MovieWriter::ButtonPart up, over, downBlue, downGreen, hit, self;
  up.states = 0x1, up.character = 2, up.depth = 1;
  over.states = 0x2, over.character = 3, over.depth = 1;
  downBlue.states = 0x4, downBlue.character = 2, downBlue.depth = 1;
  downGreen.states = 0x4, downGreen.character = 3, downGreen.depth = 2, downGreen.matrix.tx = 400;
  hit.states = 0x8, hit.character = 2, hit.depth = 1;
  self.states = 0xf, self.character = 4, self.depth = 3;
  w.defineButton(4, {up, over, downBlue, downGreen, hit, self});
  MovieWriter::Placement b;
  b.depth = 1;
  b.character = 4;
  b.name = "button";
  b.matrix = moviewriter::TagBody::Matrix{};
  b.matrix->tx = 2400;
  b.matrix->ty = 800;
  // A two-frame sprite bound to Crate, placed beside the button.
  MovieWriter crate(14);
  crate.showFrame().showFrame();
  w.defineSprite(5, crate);
  MovieWriter::Placement c;
  c.depth = 2;
  c.character = 5;
  c.name = "crate";
  w.placeObject2(b).placeObject2(c).showFrame().end();
  put("app/button.qpv", w.file(BodyForm::kPlain));
  const fs::path frames = bundle / "bframes";
  const fs::path scenario = bundle / "bscenario.txt";
  std::ofstream(scenario) << "at 100 touch down 0 130 60\n"
                             "at 300 touch up 0 130 60\n"
                             "at 500 quit\n";
  PlayRun r = play("app:/button.qpv", 20, "--capture-dir " + frames.string() + " --scenario " + scenario.string());
  EXPECT_EQ(r.status, 0) << r.out;
  std::string traced;
  for (size_t at = r.out.find("trace: "); at != std::string::npos; at = r.out.find("trace: ", at + 1))
    traced += r.out.substr(at, r.out.find('\n', at) + 1 - at);
  EXPECT_EQ(traced,
            "trace: crate constructed crate 2\n"
            "trace: button true button true true true false\n"
            "trace: down 2 true\n"
            "trace: showing true true\n"
            "trace: made null null\n"
            "trace: points 130 60 10 20 true true false true\n"
            "trace: hit null caught TypeError: Error #2007: Parameter hitTestObject must be non-null.\n"
            "trace: crate true crate true\n"
            "trace: over true true null\n"
            "trace: down 130 60 10 20 true\n")
      << r.out;
  // Up, down (blue with green 20 pixels right), over; nothing else.
  const uint32_t kBlue = 0x2040d0, kGreen = 0x20d040;
  const uint32_t want[3][2] = {{kBlue, kBlue}, {kBlue, kGreen}, {kGreen, kGreen}};
  for (int i = 0; i < 3; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%05d.png", i);
    GoldenImage image;
    ASSERT_TRUE(readGoldenPng((frames / name).string(), image)) << name << r.out;
    auto at = [&](int x, int y) {
      const uint8_t* p = image.rgba.data() + (size_t(y) * size_t(image.w) + size_t(x)) * 4;
      return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    EXPECT_EQ(at(130, 60), want[i][0]) << name;
    EXPECT_EQ(at(150, 60), want[i][1]) << name;
    EXPECT_EQ(at(190, 60), 0xffffffu) << name;
  }
  EXPECT_FALSE(fs::exists(frames / "frame_00003.png")) << r.out;
}

// Frame scripts of a five-frame root: 2001 for an odd count, a frame the
// clip lacks ignored, a script going to its own frame runs once a frame,
// and stop then goto 5 inside a script lands on frame 5 when it returns,
// frame 5's script right after; the clip stays there.
TEST_F(PlayTest, FrameScriptsRunOncePerEntryAndTheirGotosWaitForTheirReturn) {
  MovieWriter w(14);
  w.frameHeader(0, 4000, 0, 2000, 60 << 8, 5).fileAttributes(8);
  w.doScriptBlock(0, "", stubOf(dispdoc::gen::kRecord));
  w.symbolClass({{0, "tq.dispdoc.ScriptsDoc"}});
  for (int i = 0; i < 5; ++i) w.showFrame();
  w.end();
  put("app/scripts.qpv", w.file(BodyForm::kPlain));
  PlayRun r = play("app:/scripts.qpv", 12, "--capture-dir " + (bundle / "sframes").string());
  EXPECT_EQ(r.status, 0) << r.out;
  std::string traced;
  for (size_t at = r.out.find("trace: "); at != std::string::npos; at = r.out.find("trace: ", at + 1))
    traced += r.out.substr(at, r.out.find('\n', at) + 1 - at);
  EXPECT_EQ(traced,
            "trace: one argument caught ArgumentError: Error #2001: Too few arguments were specified; got 1, 2 "
            "expected.\n"
            "trace: three arguments caught ArgumentError: Error #2001: Too few arguments were specified; got 3, 4 "
            "expected.\n"
            "trace: registered 1 5\n"
            "trace: container false true false true\n"
            "trace: script 1 1\n"
            "trace: script 2 1 2\n"
            "trace: script 2 2 2\n"
            "trace: script 2 3 2\n"
            "trace: still 2\n"
            "trace: script 5 5 false\n")
      << r.out;
}

TEST_F(PlayTest, TheSystemMovieTracesTheClockEscapesDefinitionsAndCaughtErrors) {
  put("app/system.qpv", documentMovie(systemdoc::gen::kRecord, "tq.systemdoc.Doc"));
  PlayRun r = play("app:/system.qpv");
  EXPECT_EQ(r.status, 0) << r.out;
  std::string traced;
  for (size_t at = r.out.find("trace: "); at != std::string::npos; at = r.out.find("trace: ", at + 1))
    traced += r.out.substr(at, r.out.find('\n', at) + 1 - at);
  EXPECT_EQ(traced,
            "trace: getTimer 0\n"
            "trace: a 1 null\n"
            "trace: escape a%20b%2F%C3%A9\n"
            "trace: unescape ABc1d\n"
            "trace: definition [class Security] true\n"
            "trace: vector [class Vector.<String>]\n"
            "trace: unknown caught ReferenceError: Error #1065: Variable tq.nowhere::Thing is not defined.\n"
            "trace: random 0 null\n"
            "trace: random 1024 1024\n"
            "trace: random 1025 caught Error: Error #2004: One of the parameters is invalid.\n"
            "trace: blendMode caught ArgumentError: Error #2008: Parameter blendMode must be one of the accepted values.\n"
            "trace: navigate null caught TypeError: Error #2007: Parameter request must be non-null.\n"
            "trace: navigate asfunction caught SecurityError: Error #2157: Rejecting URL asfunction:x because the "
            "'asfunction:' protocol may only be used for link targets, not for networking APIs.\n"
            "trace: navigate digest caught Error: Error #2042: The digest property is not supported by this load "
            "operation.\n"
            "trace: send header caught SecurityError: Error #3769: Security sandbox violation: Only simple headers can "
            "be used with navigateToUrl() or sendToUrl().\n"
            "trace: send simple header sent\n"
            "trace: variables name=a%20b&n=1 a b\n"
            "trace: sandboxType application\n"
            "trace: pageDomain null\n"
            "trace: disableScript2Loading true\n"
            "trace: loaderContext false onDemand false\n"
            "trace: allowLoadBytesCodeExecution true\n"
            "trace: jpegLoaderContext 0.5 true\n"
            "trace: ime false null\n"
            "trace: allowDomain caught SecurityError: Error #3207: Application-sandbox content cannot access this "
            "feature.\n"
            "trace: memory true true\n"
            "trace: privateMemory true 0\n"
            "trace: TQExecute caught Error: Error #2013: Feature can only be used in Glint Authoring.\n"
            "trace: watson false\n"
            "trace: exit caught SecurityError: Error #2018: System.exit is only available in the standalone Glint "
            "Player.\n"
            "trace: domain false null [class Doc] false tq.systemdoc::Doc\n"
            "trace: child domain false null\n"
            "trace: domainMemory 1023 caught Error: Error #1504: End of file.\n"
            "trace: proxy 9\n"
            "trace: proxy null caught TypeError: Error #1009: Cannot access a property or method of a null object "
            "reference.\n"
            "trace: dropActions copy none\n"
            "trace: shape false\n"
            "trace: done\n")
      << r.out;
}

// The same movie with a sprite under the id shapes made by script stand
// on: the shape is refused as invalid data (2136, caught by the movie) and
// the player ends the run aborted once the constructor returns.
TEST_F(PlayTest, AMovieThatTookTheEmptyShapeIdRefusesScriptMadeShapes) {
  MovieWriter empty(14);
  empty.showFrame();
  MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2).fileAttributes(8).defineSprite(0xfff8, empty);
  w.doScriptBlock(0, "", stubOf(systemdoc::gen::kRecord)).symbolClass({{0, "tq.systemdoc.Doc"}});
  w.showFrame().showFrame().end();
  put("app/system.qpv", w.file(BodyForm::kPlain));
  PlayRun r = play("app:/system.qpv");
  EXPECT_TRUE(r.has("trace: dropActions copy none")) << r.out;
  // (Without a debugger the player's errors carry their number alone.)
  EXPECT_TRUE(r.has("trace: shape caught Error: Error #2136\n")) << r.out;
  EXPECT_TRUE(r.has("player aborted")) << r.out;
  EXPECT_FALSE(r.has("trace: shape false")) << r.out;
  EXPECT_NE(r.status, 0) << r.out;
}

// System.exit with the switch set: the frame that asked finishes (the
// script goes on to its end), no later frame runs, and the process ends
// through the runtime's orderly shutdown with the code.
TEST_F(PlayTest, SystemExitEndsThePlayerInOrderWithTheCode) {
  put("app/system.qpv", documentMovie(systemdoc::gen::kRecord, "tq.systemdoc.Doc"));
  RawRun r = runPlay("--headless --frames 10 app 'app:/system.qpv'", "GLINT_ENABLE_EXIT=");
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_NE(r.out.find("trace: done"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("exit caught"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("exit requested: 3"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("frame 1"), std::string::npos) << r.out;
}

// The same movie cut short inside its script block: no document class is
// built, nothing is traced, and the player reports the damage instead of
// running half a block.
TEST_F(PlayTest, ACutNetMovieRunsNoScript) {
  std::vector<uint8_t> file = documentMovie(netdoc::gen::kRecord, "tq.netdoc.Doc");
  file.resize(file.size() / 2);
  put("app/net.qpv", file);
  PlayRun r = play("app:/net.qpv");
  EXPECT_EQ(r.out.find("trace: "), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("app:/net.qpv: body ends at 42 of 84 bytes"), std::string::npos) << r.out;
}

// The URL classes' test movie: variables decoded, encoded and round
// tripped, damaged texts, request methods, headers and settings, the
// defaults copied at creation, each caught error traced.
TEST_F(PlayTest, TheNetMovieTracesVariablesAndRequests) {
  put("app/net.qpv", documentMovie(netdoc::gen::kRecord, "tq.netdoc.Doc"));
  PlayRun r = play("app:/net.qpv");
  EXPECT_EQ(r.status, 0) << r.out;
  std::string traced;
  for (size_t at = r.out.find("trace: "); at != std::string::npos; at = r.out.find("trace: ", at + 1))
    traced += r.out.substr(at, r.out.find('\n', at) + 1 - at);
  EXPECT_EQ(traced,
            "trace: decoded 1,3 2 2 a b c v=w\n"
            "trace: encoded a=1&a=3&b=2&x=a%20b%20c&k=v%3Dw\n"
            "trace: round trip a=1&a=3&b=2&x=a%20b%20c&k=v%3Dw\n"
            "trace: cut escapes x 1z z\n"
            "trace: decode empty caught Error: Error #2101: The String passed to URLVariables.decode() must be a "
            "URL-encoded query string containing name/value pairs.\n"
            "trace: decode trailing caught Error: Error #2101: The String passed to URLVariables.decode() must be a "
            "URL-encoded query string containing name/value pairs.\n"
            "trace: kept 9\n"
            "trace: request http://example.org/a GET null 0\n"
            "trace: method space caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
            "trace: method bar caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
            "trace: method PATCH\n"
            "trace: headers 1 UA/1\n"
            "trace: idleTimeout caught RangeError: Error #2006: The supplied index is out of bounds.\n"
            "trace: digest caught ArgumentError: Error #2034: An invalid digest was supplied.\n"
            "trace: useCache true false\n"
            "trace: zip a.txt 0 true null\n"
            "trace: fscommand null caught TypeError: Error #2007: Parameter command must be non-null.\n"
            "trace: securityDomain true\n"
            "trace: new SecurityDomain caught ArgumentError: Error #2012: SecurityDomain class cannot be "
            "instantiated.\n"
            "trace: productManager true false false\n"
            "trace: initVideo caught Error: Error #5000\n"
            "trace: videoOutput 32 0 0 false\n"
            "trace: amf0 length 23\n"
            "trace: amf0 read x 7\n"
            "trace: amf0 damaged caught RangeError: Error #2006: The supplied index is out of bounds.\n"
            "trace: done\n")
      << r.out;
}

// The events test movie over four frames on a virtual clock: events built,
// printed and cloned, a dispatcher made for the document, a re-dispatched
// copy, caught errors and a listener's error reported while the next one
// runs, "enterFrame" on the root, a three-tick Timer with the clock, a
// timeout and an interval cleared after two ticks.
TEST_F(PlayTest, TheEventsMovieTracesEventsDispatchesAndTimers) {
  put("app/events.qpv", documentMovie(eventsdoc::gen::kRecord, "tq.eventsdoc.Doc"));
  PlayRun r = play("app:/events.qpv", 4);
  EXPECT_EQ(r.status, 0) << r.out;
  std::string traced;
  for (size_t at = r.out.find("trace: "); at != std::string::npos; at = r.out.find("trace: ", at + 1))
    traced += r.out.substr(at, r.out.find('\n', at) + 1 - at);
  EXPECT_EQ(traced,
            "trace: event [Event type=\"x\" bubbles=false cancelable=false eventPhase=2]\n"
            "trace: io clone true [IOErrorEvent type=\"ioError\" bubbles=false cancelable=false eventPhase=2 "
            "text=\"disk full\" errorID=2038]\n"
            "trace: status [StatusEvent type=\"status\" bubbles=false cancelable=false eventPhase=2 "
            "code=\"Net.Up\" level=\"status\"]\n"
            "trace: progress clone [ProgressEvent type=\"progress\" bubbles=true cancelable=false "
            "eventPhase=2 bytesLoaded=10 bytesTotal=20.5]\n"
            "trace: uncaught [UncaughtErrorEvent type=\"uncaughtError\" bubbles=true cancelable=true "
            "eventPhase=2] 0 null\n"
            "trace: format [Thing]\n"
            "trace: format missing caught ReferenceError: Error #1069: Property nothing not found on "
            "glint.events::Event and there is no default value.\n"
            "trace: null type caught TypeError: Error #2007: Parameter type must be non-null.\n"
            "trace: dispatch null caught TypeError: Error #1009: Cannot access a property or method of a "
            "null object reference.\n"
            "trace: ping true true 2 true\n"
            "trace: dispatch true\n"
            "trace: ping true true 2 false\n"
            "trace: copy true [IOErrorEvent type=\"ioError\" bubbles=false cancelable=false eventPhase=2 "
            "text=\"disk full\" errorID=2038]\n"
            "trace: copy true [IOErrorEvent type=\"ioError\" bubbles=false cancelable=false eventPhase=2 "
            "text=\"disk full\" errorID=2038]\n"
            "trace: TypeError: Error #1009: Cannot access a property or method of a null object reference.\n"
            "trace: after throw\n"
            "trace: removed false true\n"
            "trace: dispatcher [object glint.events::EventDispatcher]\n"
            "trace: timer delay caught RangeError: Error #2066: The Timer delay specified is out of range.\n"
            "trace: timer true 16 3\n"
            "trace: timeout id 1\n"
            "trace: interval id 2\n"
            "trace: mouse [MouseEvent type=\"mouseDown\" bubbles=true cancelable=false eventPhase=2 localX=10.5 "
            "localY=4 stageX=0 stageY=0 relatedObject=null ctrlKey=true altKey=false shiftKey=true buttonDown=true "
            "delta=1 commandKey=false controlKey=false clickCount=2]\n"
            "trace: mouse heard true 2 true 10.5 3\n"
            "trace: mouse heard true 2 true 10.5 0\n"
            "trace: stage point NaN 0\n"
            "trace: touch clone 2 24 pen\n"
            "trace: touch null samples caught TypeError: Error #2007: Parameter bytes must be non-null.\n"
            "trace: key [KeyboardEvent type=\"keyDown\" bubbles=true cancelable=false eventPhase=2 charCode=97 "
            "keyCode=65 keyLocation=0 ctrlKey=false altKey=false shiftKey=false controlKey=false commandKey=false "
            "functionKey=false]\n"
            "trace: keyboard Help PlayPause 135 16777248 PgUp\n"
            "trace: soft keyboard caught ArgumentError: Error #1063: Argument count mismatch on "
            "glint.events::SoftKeyboardEvent. Expected 5, got 1.\n"
            "trace: accelerometer [AccelerometerEvent type=\"update\" bubbles=false cancelable=false timestamp=1000 "
            "accelerationX=0.5 accelerationY=0 accelerationZ=0]\n"
            "trace: menu false 0 [NativeMenuItem label=null keyEquivalent=null keyEquivalentChar=0 "
            "keyEquivalentModifiers=null]\n"
            "trace: menu listener true false\n"
            "trace: stage x caught Error: Error #2071: The Stage class does not implement this property or method.\n"
            "trace: stage orientation caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
            "trace: stage constructor null\n"
            "trace: render to texture caught ArgumentError: texture argument not derived from TextureBase (can be "
            "Texture, CubeTexture, or if supported, RectangleTexture)\n"
            "trace: done\n"
            "trace: timer 1 17\n"
            "trace: interval 1 17\n"
            "trace: enterFrame 1 true\n"
            "trace: timer 2 33\n"
            "trace: timeout late 33\n"
            "trace: interval 2 33\n"
            "trace: enterFrame 2 true\n"
            "trace: timer 3 50\n"
            "trace: timerComplete 3 false\n"
            "trace: enterFrame 3 true\n")
      << r.out;
}

// The same movie cut inside its script block runs no script.
TEST_F(PlayTest, ACutEventsMovieRunsNoScript) {
  std::vector<uint8_t> file = documentMovie(eventsdoc::gen::kRecord, "tq.eventsdoc.Doc");
  file.resize(file.size() / 2);
  put("app/events.qpv", file);
  PlayRun r = play("app:/events.qpv", 4);
  EXPECT_EQ(r.out.find("trace: "), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 1) << r.out;
}

// The geometry classes' test movie, two frames: edge values of
// intersections, unions, inversions, normalisations and colour offsets,
// enumeration constants, and the errors it provokes caught. Cut short
// inside its script block, it runs no script.
TEST_F(PlayTest, TheGeomMovieTracesEdgeValues) {
  put("app/geom.qpv", documentMovie(geomdoc::gen::kRecord, "tq.geomdoc.Doc"));
  PlayRun r = play("app:/geom.qpv", 2);
  EXPECT_EQ(r.status, 0) << r.out;
  std::string traced;
  for (size_t at = r.out.find("trace: "); at != std::string::npos; at = r.out.find("trace: ", at + 1))
    traced += r.out.substr(at, r.out.find('\n', at) + 1 - at);
  EXPECT_EQ(traced,
"trace: intersection (x=0, y=0, w=0, h=0) false\n"
            "trace: union (x=1, y=2, w=3, h=4)\n"
            "trace: nan size false (x=0, y=0, w=NaN, h=10)\n"
            "trace: union into self (x=0, y=0, w=15, h=15)\n"
            "trace: invert (a=0.5, b=0, c=0, d=0.25, tx=-5, ty=-5)\n"
            "trace: singular (a=1, b=0, c=0, d=1, tx=0, ty=0)\n"
            "trace: zero scale (a=Infinity, b=0, c=0, d=0.25, tx=-Infinity, ty=-0.25)\n"
            "trace: squared (a=7, b=10, c=15, d=22, tx=28, ty=40)\n"
            "trace: gradient box (a=1, b=0, c=0, d=1, tx=819.2, ty=819.2)\n"
            "trace: transform (x=820.2, y=820.2)\n"
            "trace: normalize (x=0.6000000000000001, y=0.8)\n"
            "trace: polar (x=-1, y=1.2246467991473532e-16)\n"
            "trace: normalize 3D 5 Vector3D(0.6000000000000001, 0.8, 0) 7\n"
            "trace: cross Vector3D(0, 0, 1) 1\n"
            "trace: color set (redMultiplier=0, greenMultiplier=0, blueMultiplier=0, alphaMultiplier=0.5, redOffset=255, greenOffset=128, blueOffset=64, alphaOffset=7) 16744512\n"
            "trace: color spill 4294967295\n"
            "trace: concat 6 20\n"
            "trace: constants hardlight TL 8x8linear axisAngle 6\n"
            "trace: blur 255 0 15\n"
            "trace: glow 16711680 0.4980392156862745 1.296875 6\n"
            "trace: bevel full true\n"
            "trace: gradient 0,1,2 0,128,255 0.4980392156862745,1,1\n"
            "trace: convolution 2 2 9,1.5,2,3\n"
            "trace: divisor 0.10000000149011612\n"
            "trace: mode caught ArgumentError: Error #2008: Parameter mode must be one of the accepted values.\n"
            "trace: extension 10\n"
            "trace: extension -1 caught RangeError: Error #2006: The supplied index is out of bounds.\n"
            "trace: no byte code caught ArgumentError: Error #2171: The Shader object contains no byte code to "
            "execute.\n"
            "trace: precision fast\n"
            "trace: precision FAST caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
            "trace: path 2,5,3 1,2,0,0,3,4,5,6,7,8 evenOdd\n"
            "trace: caps butt caught ArgumentError: Error #2008: Parameter caps must be one of the accepted values.\n"
            "trace: culling front caught ArgumentError: Error #2008: Parameter culling must be one of the accepted "
            "values.\n"
            "trace: culling none\n"
            "trace: 3D constants clamp_u_repeat_v 7\n"
            "trace: null point caught TypeError: Error #1009: Cannot access a property or method of a null object reference.\n"
            "trace: null union caught TypeError: Error #1009: Cannot access a property or method of a null object reference.\n"
            "trace: matrix3D 2,0,0,0,0,4,0,0,0,0,8,0,10,20,30,1 64\n"
            "trace: matrix3D point Vector3D(12, 24, 38) 1\n"
            "trace: matrix3D invert true 0.5,0,0,0,0,0.25,0,0,0,0,0.125,0,-5,-5,-3.75,1\n"
            "trace: matrix3D scale 0 caught ArgumentError: Error #2183: Scale values must not be zero.\n"
            "trace: matrix3D style caught Error: Error #2187: Invalid orientation style sideways.  Value must be one "
            "of 'Orientation3D.EULER_ANGLES', 'Orientation3D.AXIS_ANGLE', or 'Orientation3D.QUATERNION'.\n"
            "trace: matrix3D row 4 caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
            "trace: projection 55 (x=250, y=250)\n"
            "trace: projection focal 250 90 250\n"
            "trace: projection 180 caught ArgumentError: Error #2182: Invalid fieldOfView value.  The value must be "
            "greater than 0 and less than 180.\n"
            "trace: done\n")
      << r.out;

  std::vector<uint8_t> cut = documentMovie(geomdoc::gen::kRecord, "tq.geomdoc.Doc");
  cut.resize(cut.size() / 2);
  put("app/geomcut.qpv", cut);
  PlayRun c = play("app:/geomcut.qpv", 2);
  EXPECT_EQ(c.status, 1) << c.out;
  EXPECT_EQ(c.out.find("trace: "), std::string::npos) << c.out;
}

// The sound classes' test movie: pans (NaN outside [-1, 1]), the
// hundredths the mixer keeps, the mixer's refusals, samples imported from a
// byte array and extracted, the load path's refusals. Cut short inside its
// script block, it runs no script.
TEST_F(PlayTest, TheSoundMovieTracesTransformsAndImportedSamples) {
  put("app/sound.qpv", documentMovie(sounddoc::gen::kRecord, "tq.sounddoc.Doc"));
  PlayRun r = play("app:/sound.qpv", 2);
  EXPECT_EQ(r.status, 0) << r.out;
  std::string traced;
  for (size_t at = r.out.find("trace: "); at != std::string::npos; at = r.out.find("trace: ", at + 1))
    traced += r.out.substr(at, r.out.find('\n', at) + 1 - at);
  EXPECT_EQ(traced,
            "trace: plain 1 1 1 0\n"
            "trace: left 1.4142135623730951 0 -1.0000000000000004\n"
            "trace: wide NaN 1.7320508075688772 NaN\n"
            "trace: cross 0\n"
            "trace: kept 0.55 0 1.73\n"
            "trace: null transform caught TypeError: Error #2007: Parameter sndTransform must be non-null.\n"
            "trace: buffer -1 caught RangeError: Error #2027: Parameter bufferTime must be a non-negative number; "
            "got -1.\n"
            "trace: buffer 100\n"
            "trace: mode ambient caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
            "trace: mode voice Speex\n"
            "trace: devices false\n"
            "trace: pcm length 0.7256235827664399\n"
            "trace: floats caught ArgumentError: Error #2084\n"
            "trace: format caught ArgumentError: Error #2005: Parameter format is of the incorrect type. Should be "
            "type float or short.\n"
            "trace: still 0.7256235827664399\n"
            "trace: extract 20 12 256\n"
            "trace: url clip.mp3\n"
            "trace: second load caught Error: Error #2037: Functions called in incorrect sequence, or earlier call "
            "was unsuccessful.\n"
            "trace: done\n")
      << r.out;

  std::vector<uint8_t> cut = documentMovie(sounddoc::gen::kRecord, "tq.sounddoc.Doc");
  cut.resize(cut.size() / 2);
  put("app/soundcut.qpv", cut);
  PlayRun c = play("app:/soundcut.qpv", 2);
  EXPECT_EQ(c.status, 1) << c.out;
  EXPECT_EQ(c.out.find("trace: "), std::string::npos) << c.out;
}

// The bitmap data test movie: pixel writes read back through the
// premultiply rules, fills, byte-array and vector transfers (damaged and
// short input refused), same-bitmap copies, thresholds, histograms, colour
// bounds, flood fill, noise, compare, hit tests, the displacement filter's
// map and dispose; each error it provokes is caught. Cut short, it runs no
// script.
TEST_F(PlayTest, TheBitmapDataMovieTracesPixelsTransfersAndAnalysis) {
  put("app/bmp.qpv", documentMovie(bmpdoc::gen::kRecord, "tq.bmpdoc.Doc"));
  PlayRun r = play("app:/bmp.qpv", 2);
  EXPECT_EQ(r.status, 0) << r.out;
  std::string traced;
  for (size_t at = r.out.find("trace: "); at != std::string::npos; at = r.out.find("trace: ", at + 1))
    traced += r.out.substr(at, r.out.find('\n', at) + 1 - at);
  EXPECT_EQ(traced,
            "trace: sizes 4 4 true false (x=0, y=0, w=4, h=4)\n"
            "trace: fill 80FF0000 FF123456\n"
            "trace: writes 00000000 FFFFFFFF 8000FF00 0000FF00 0 0\n"
            "trace: zero size caught ArgumentError: Error #2015: Invalid BitmapData.\n"
            "trace: negative size caught ArgumentError: Error #2015: Invalid BitmapData.\n"
            "trace: fillRect 40FF7F00 00000000\n"
            "trace: fillRect null caught TypeError: Error #2007: Parameter rect must be non-null.\n"
            "trace: getPixels 8 128 255 0 0\n"
            "trace: setPixels short caught Error: Error #2030: End of file was encountered.\n"
            "trace: setPixels kept FFFF0000 00000000\n"
            "trace: getPixels outside 0\n"
            "trace: getPixels null caught TypeError: Error #2007: Parameter rect must be non-null.\n"
            "trace: copyPixelsToByteArray far caught Error: Error #1000: The system is out of memory.\n"
            "trace: far length 0\n"
            "trace: getVector 4 4278190096\n"
            "trace: setVector short caught RangeError: Error #2006: The supplied index is out of bounds.\n"
            "trace: setVector kept FF000010\n"
            "trace: self copy 0\n"
            "trace: negative point FF123456 FF000000 FF000000\n"
            "trace: copyPixels null caught TypeError: Error #2007: Parameter sourceRect must be non-null.\n"
            "trace: threshold 2 FF0000FF 00000000\n"
            "trace: threshold op caught ArgumentError: Error #2005: Parameter 0 is of the incorrect type. Should be type Operation.\n"
            "trace: histogram 2 6 2 256\n"
            "trace: histogram outside 0\n"
            "trace: colorBounds (x=1, y=0, w=2, h=1) (x=0, y=0, w=4, h=2)\n"
            "trace: floodFill 00FF0000 00FF0000 00000000\n"
            "trace: noise 0 FFFFFFFF FF000000\n"
            "trace: compare 64FFFFFF 00000000 -3 -4\n"
            "trace: hitTest true false false false\n"
            "trace: hitTest overflow caught ArgumentError: Error #1508: The value specified for argument firstPoint is invalid.\n"
            "trace: hitTest other caught ArgumentError: Error #2005: Parameter 0 is of the incorrect type. Should be type BitmapData.\n"
            "trace: pixelDissolve caught RangeError: Error #2027: Parameter numPixels must be a non-negative number; got -1.\n"
            "trace: pixelDissolve source caught ArgumentError: Error #2015: Invalid BitmapData.\n"
            "trace: pixelDissolve seed 9\n"
            "trace: mapBitmap 4 false 80FF0000 4\n"
            "trace: mapBitmap null caught TypeError: Error #2007: Parameter mapBitmap must be non-null.\n"
            "trace: disposed width caught ArgumentError: Error #2015: Invalid BitmapData.\n"
            "trace: disposed pixel caught ArgumentError: Error #2015: Invalid BitmapData.\n"
            "trace: profile null\n"
            "trace: done\n")
      << r.out;

  std::vector<uint8_t> cut = documentMovie(bmpdoc::gen::kRecord, "tq.bmpdoc.Doc");
  cut.resize(cut.size() / 2);
  put("app/bmpcut.qpv", cut);
  PlayRun c = play("app:/bmpcut.qpv", 2);
  EXPECT_EQ(c.status, 1) << c.out;
  EXPECT_EQ(c.out.find("trace: "), std::string::npos) << c.out;
}

// A counter kept in a local shared object: two runs on one data folder
// count 1 then 2; a truncated file is reported damaged, set aside as
// ".damaged", and the count starts again.
TEST_F(PlayTest, ASharedObjectCounterSurvivesRunsAndADamagedFileIsSetAside) {
  put("app/so.qpv", documentMovie(sodoc::gen::kRecord, "tq.sodoc.Doc"));
  const std::string env = "XDG_DATA_HOME='" + (bundle / "data").string() + "'";
  auto traces = [](const std::string& out) {
    std::string traced;
    for (size_t at = out.find("trace: "); at != std::string::npos; at = out.find("trace: ", at + 1))
      traced += out.substr(at, out.find('\n', at) + 1 - at);
    return traced;
  };
  auto expected = [](int count, int unflushed = -1) {
    return "trace: unflushed " + std::to_string(unflushed < 0 ? count - 1 : unflushed) + "\n" +
           "trace: flush flushed\n"
           "trace: count " + std::to_string(count) + "\n"
           "trace: same object true\n"
           "trace: size above 0 true\n"
           "trace: encoding 1 caught ArgumentError: Error #2008: Parameter objectEncoding must be one of the "
           "accepted values.\n"
           "trace: client is itself true\n"
           "trace: client null caught TypeError: Error #2004: One of the parameters is invalid.\n"
           "trace: set property " + std::to_string(count) + "\n"
           "trace: disk usage above 1023 true\n"
           "trace: delete all elsewhere 0\n"
           "trace: null url caught TypeError: Error #2007: Parameter url must be non-null.\n"
           "trace: bad name caught Error: Error #2134: Cannot create SharedObject.\n"
           "trace: null name caught TypeError: Error #2007: Parameter name must be non-null.\n"
           "trace: done\n";
  };
  for (int run = 1; run <= 2; ++run) {
    RawRun r = runPlay("--headless --frames 3 app 'app:/so.qpv'", env);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(traces(r.out), expected(run)) << r.out;
  }
  const fs::path file = bundle / "data" / "app" / "Local Store" / "#SharedObjects" / "so.qpv" / "progress.sol";
  ASSERT_TRUE(fs::exists(file));
  const uintmax_t size = fs::file_size(file);
  fs::resize_file(file, size - 3);
  RawRun damaged = runPlay("--headless --frames 3 app 'app:/so.qpv'", env);
  EXPECT_EQ(damaged.status, 0) << damaged.out;
  EXPECT_NE(damaged.out.find("shared object file " + file.string() + " is damaged: "), std::string::npos)
      << damaged.out;
  EXPECT_EQ(traces(damaged.out), expected(1)) << damaged.out;
  EXPECT_EQ(fs::file_size(fs::path(file.string() + ".damaged")), size - 3);
  RawRun after = runPlay("--headless --frames 3 app 'app:/so.qpv'", env);
  EXPECT_EQ(traces(after.out), expected(2)) << after.out;
  EXPECT_EQ(after.out.find("damaged"), std::string::npos) << after.out;

  // A whole file whose last value is cut (its block length mended): the
  // header checks out, the values do not; refused as a whole.
  {
    std::string bytes;
    {
      std::ifstream in(file, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    bytes.resize(bytes.size() - 3);
    const uint32_t length = uint32_t(bytes.size() - 6);
    for (int i = 0; i < 4; ++i) bytes[size_t(2 + i)] = char(length >> (24 - 8 * i));
    fs::remove(fs::path(file.string() + ".damaged"));
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    RawRun r = runPlay("--headless --frames 3 app 'app:/so.qpv'", env);
    EXPECT_NE(r.out.find("shared object file " + file.string() + " is damaged: "), std::string::npos) << r.out;
    EXPECT_EQ(traces(r.out), expected(1)) << r.out;
    EXPECT_TRUE(fs::exists(fs::path(file.string() + ".damaged")));
  }
  // A file the earlier body writer made (encoding 3, members named by AMF3
  // strings, values without the switch marker) still counts on: 41 -> 42,
  // and the next run reads the current layout it was rewritten in.
  {
    fs::remove(fs::path(file.string() + ".damaged"));
    const std::string body("\0\0\0\3\x0B" "count" "\x04\x29\0\x09" "name" "\x06\x11" "progress" "\0", 29);
    std::string block = std::string("TCSO\0\4\0\0\0\0\0\x08", 12) + "progress" + body;
    std::string bytes("\0\xBF", 2);
    for (int i = 0; i < 4; ++i) bytes += char(uint32_t(block.size()) >> (24 - 8 * i));
    bytes += block;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    RawRun older = runPlay("--headless --frames 3 app 'app:/so.qpv'", env);
    EXPECT_EQ(traces(older.out), expected(42, 0)) << older.out;
    RawRun next = runPlay("--headless --frames 3 app 'app:/so.qpv'", env);
    EXPECT_EQ(traces(next.out), expected(43)) << next.out;
    EXPECT_FALSE(fs::exists(fs::path(file.string() + ".damaged")));
  }
  // A folder that cannot be made: the flush fails in script with 2130 and
  // the report names the path; nothing else is written.
  {
    fs::remove_all(bundle / "data");
    fs::create_directories(file.parent_path().parent_path());
    std::ofstream(file.parent_path()) << "in the way";
    RawRun r = runPlay("--headless --frames 3 app 'app:/so.qpv'", env);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("trace: counter caught Error: Error #2130: Unable to flush SharedObject.\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("shared object file " + file.string() + " was not written: cannot create folder"),
              std::string::npos)
        << r.out;
  }
}

// The globalization classes' test movie: a number, currency, date,
// month, first-weekday and sorted-word line for eight locales, then the
// classes' edge cases and the errors they raise. Cut short inside its
// script block, it runs no script. The eight table lines agree with Node's
// Intl (ICU 78) except where the locale cores' differential lists ICU 72's
// own texts: U+202F in the ru-RU and en-US times, yen rounded half-even
// ("1,234"), and the Japanese month names taken whole ("3月").
TEST_F(PlayTest, TheGlobalizationMovieTracesLocaleTables) {
  put("app/glob.qpv", documentMovie(globdoc::gen::kRecord, "tq.globdoc.Doc"));
  PlayRun r = play("app:/glob.qpv", 1);
  EXPECT_EQ(r.status, 0) << r.out;
  std::string traced;
  for (size_t at = r.out.find("trace: "); at != std::string::npos; at = r.out.find("trace: ", at + 1))
    traced += r.out.substr(at, r.out.find('\n', at) + 1 - at);
  EXPECT_EQ(traced,
            "trace: de-DE de-DE | 1.234.567,891 | -1.234.567 | 1.234,50\u00A0€ | -1.234,50\u00A0EUR | 05.03.2024, 14:07 | Januar,Februar,März,April,Mai,Juni,Juli,August,September,Oktober,November,Dezember | 1 | ähnlich apple Ärger ch cz file10 file9 hotel ilk ıslak peach péché Péché Zebra zoo\n"
            "trace: ru-RU ru-RU | 1\u00A0234\u00A0567,891 | -1\u00A0234\u00A0567 | 1\u00A0234,50\u00A0₽ | -1\u00A0234,50\u00A0RUB | 5 мар. 2024\u202Fг., 14:07 | января,февраля,марта,апреля,мая,июня,июля,августа,сентября,октября,ноября,декабря | 1 | ähnlich apple Ärger ch cz file10 file9 hotel ilk ıslak peach péché Péché Zebra zoo\n"
            "trace: en-US en-US | 1,234,567.891 | -1,234,567 | $1,234.50 | -USD\u00A01,234.50 | Mar 5, 2024, 2:07\u202FPM | January,February,March,April,May,June,July,August,September,October,November,December | 0 | ähnlich apple Ärger ch cz file10 file9 hotel ilk ıslak peach péché Péché Zebra zoo\n"
            "trace: cs-CZ cs-CZ | 1\u00A0234\u00A0567,891 | -1\u00A0234\u00A0567 | 1\u00A0234,50\u00A0Kč | -1\u00A0234,50\u00A0CZK | 5. 3. 2024 14:07 | ledna,února,března,dubna,května,června,července,srpna,září,října,listopadu,prosince | 1 | ähnlich apple Ärger cz file10 file9 hotel ch ilk ıslak peach péché Péché Zebra zoo\n"
            "trace: fr-FR fr-FR | 1\u202F234\u202F567,891 | -1\u202F234\u202F567 | 1\u202F234,50\u00A0€ | -1\u202F234,50\u00A0EUR | 5 mars 2024, 14:07 | janvier,février,mars,avril,mai,juin,juillet,août,septembre,octobre,novembre,décembre | 1 | ähnlich apple Ärger ch cz file10 file9 hotel ilk ıslak peach péché Péché Zebra zoo\n"
            "trace: tr-TR tr-TR | 1.234.567,891 | -1.234.567 | ₺1.234,50 | -TRY\u00A01.234,50 | 5 Mar 2024 14:07 | Ocak,Şubat,Mart,Nisan,Mayıs,Haziran,Temmuz,Ağustos,Eylül,Ekim,Kasım,Aralık | 1 | ähnlich apple Ärger ch cz file10 file9 hotel ıslak ilk peach péché Péché Zebra zoo\n"
            "trace: ar-EG ar-EG | ١٬٢٣٤٬٥٦٧٫٨٩١ | \u061C-١٬٢٣٤٬٥٦٧ | \u200F١٬٢٣٤٫٥٠\u00A0ج.م.\u200F | \u061C-\u200F١٬٢٣٤٫٥٠\u00A0EGP | ٠٥\u200F/٠٣\u200F/٢٠٢٤، ٢:٠٧ م | يناير,فبراير,مارس,أبريل,مايو,يونيو,يوليو,أغسطس,سبتمبر,أكتوبر,نوفمبر,ديسمبر | 6 | ähnlich apple Ärger ch cz file10 file9 hotel ilk ıslak peach péché Péché Zebra zoo\n"
            "trace: ja-JP ja-JP | 1,234,567.891 | -1,234,567 | ￥1,234 | -JPY\u00A01,234 | 2024/03/05 14:07 | 1月,2月,3月,4月,5月,6月,7月,8月,9月,10月,11月,12月 | 0 | ähnlich apple Ärger ch cz file10 file9 hotel ilk ıslak peach péché Péché Zebra zoo\n"
            "trace: matching true true true true true false\n"
            "trace: sorting false false false false false false noError\n"
            "trace: ignoreSymbols true unsupportedError\n"
            "trace: empty -1 1 0\n"
            "trace: numeric off 1\n"
            "trace: numeric on -1\n"
            "trace: zero unit -1 true\n"
            "trace: matching equals true\n"
            "trace: mode Sorting caught ArgumentError: Error #1508: The value specified for argument initialMode is invalid.\n"
            "trace: null locale caught TypeError: Error #2007: Parameter requestedLocaleIDName must be non-null.\n"
            "trace: null string caught TypeError: Error #2007: Parameter string2 must be non-null.\n"
            "trace: unmatched usingDefaultWarning zz-QQ\n"
            "trace: overlong usingDefaultWarning\n"
            "trace: collator locales true\n"
            "trace: number result NaN 2147483647 2147483647\n"
            "trace: currency result NaN []\n"
            "trace: digits 3046 66720 2406 matching medium platformAPIFailed i-default\n"
            "trace: en defaults 3 true true false 3;* . , - 48 1\n"
            "trace: arabic digits ١,٢٣٤.٥ noError\n"
            "trace: tamil digits ௯௦௭\n"
            "trace: digits A 3046 invalidAttrValue\n"
            "trace: grouping 3;2;* 12,34,56,789 3;2;*\n"
            "trace: huge fraction 2147483647 noError true\n"
            "trace: negative fraction 2147483647 illegalArgumentError\n"
            "trace: negative format 0 (12.5)\n"
            "trace: negative format 1 -12.5\n"
            "trace: negative format 2 - 12.5\n"
            "trace: negative format 3 12.5-\n"
            "trace: negative format 4 12.5 -\n"
            "trace: specials NaN 0 - 0 179,769,313,486,231,570,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000 ∞ -\n"
            "trace: parse -1234.5 3 11 noError\n"
            "trace: parse none NaN 2147483647 2147483647 parseError\n"
            "trace: parseNumber 1234.5 noError NaN parseError\n"
            "trace: de parse 1234.5 ,\n"
            "trace: null parse caught TypeError: Error #2007: Parameter parseString must be non-null.\n"
            "trace: null separator caught TypeError: Error #2007: Parameter value must be non-null.\n"
            "trace: currency USD\u00A01.50 $1.50 USD $ 1 0\n"
            "trace: euro -€1,234.50 -EUR\u00A01,234.50 true false\n"
            "trace: currency parse 1234.5 $ noError\n"
            "trace: currency parse none NaN 0 parseError\n"
            "trace: date styles long long noError\n"
            "trace: custom style caught TypeError: Error #2007: Parameter Constructor Failed must be non-null.\n"
            "trace: unknown style caught ArgumentError: Error #2008: Parameter DateTimeFormatterStyle must be one of the accepted values.\n"
            "trace: styles custom none illegalArgumentError long\n"
            "trace: pattern custom d.M.yyyy noError 5.3.2024\n"
            "trace: pattern cut dd.MM usingFallbackWarning\n"
            "trace: pattern quote yyyy 'at' usingFallbackWarning\n"
            "trace: pattern x yyyy 'at' patternSyntaxError\n"
            "trace: year 1600 [] illegalArgumentError\n"
            "trace: weekdays short format S,M,T,W,T,F,S\n"
            "trace: months January,February,March,April,May,June,July,August,September,October,November,December\n"
            "trace: month context caught ArgumentError: Error #2008: Parameter invalid style or context must be one of the accepted values.\n"
            "trace: null date caught TypeError: Error #2007: Parameter dateTime must be non-null.\n"
            "trace: first weekday 0 1\n"
            "trace: en_us en-US US noError\n"
            "trace: en US usingFallbackWarning\n"
            "trace: direction true false Cyrl sr\n"
            "trace: keywords phonebook\n"
            "trace: at alone [@] noError\n"
            "trace: preferred fr-CA,fr-FR\n"
            "trace: preferred nulls de-AT\n"
            "trace: null want caught TypeError: Error #2007: Parameter want must be non-null.\n"
            "trace: casing İSTANBUL ISTANBUL ıstanbul noError\n"
            "trace: sharp s STRASSE\n"
            "trace: zero upper 3 66\n"
            "trace: null casing caught TypeError: Error #2007: Parameter s must be non-null.\n"
            "trace: done\n")
      << r.out;

  std::vector<uint8_t> cut = documentMovie(globdoc::gen::kRecord, "tq.globdoc.Doc");
  cut.resize(cut.size() / 2);
  put("app/globcut.qpv", cut);
  PlayRun c = play("app:/globcut.qpv", 1);
  EXPECT_EQ(c.status, 1) << c.out;
  EXPECT_EQ(c.out.find("trace: "), std::string::npos) << c.out;
}

// An event sound started at frame 5 plays into the audio capture, which
// tq-play writes as a WAV: every sample arrives unchanged, once (and a
// stream's blocks in order, below). A sound
// definition cut short fails the movie; the capture is still written.
TEST_F(PlayTest, AudioCaptureHoldsEventAndStreamSounds) {
  auto movie = [](bool damaged) {
    std::vector<uint8_t> pcm;
    for (int i = 0; i < 8820 * 2; ++i) {  // 0.2 s of 44.1 kHz stereo, every sample 1234
      pcm.push_back(uint8_t(1234 & 0xff));
      pcm.push_back(uint8_t(1234 >> 8));
    }
    MovieWriter w(10);
    w.frameHeader(0, 2000, 0, 2000, 60 << 8, 60);  // longer than the run: no loop
    if (damaged)
      w.tag(14, std::vector<uint8_t>{1, 0, 0x3F, 1});
    else
      w.defineSound(1, 0x3F, 8820, pcm);
    for (int f = 0; f < 60; ++f) {
      if (f == 5) w.startSound(1);
      w.showFrame();
    }
    w.end();
    return w.file(BodyForm::kPlain);
  };
  struct Wav {
    bool ok = false;
    size_t frames = 0, matching = 0;
  };
  auto readWav = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::string b((std::istreambuf_iterator<char>(in)), {});
    Wav w;
    if (b.size() < 44 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 8, "WAVEfmt ") != 0 ||
        b.compare(36, 4, "data") != 0)
      return w;
    auto u32 = [&](size_t at) { return uint32_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8 | uint8_t(b[at + 2]) << 16 | uint32_t(uint8_t(b[at + 3])) << 24); };
    w.ok = u32(24) == 44100 && u32(40) == b.size() - 44 && uint8_t(b[22]) == 2 && uint8_t(b[34]) == 16;
    for (size_t at = 44; at + 4 <= b.size(); at += 4) {
      ++w.frames;
      auto s16 = [&](size_t i) { return int16_t(uint8_t(b[i]) | uint8_t(b[i + 1]) << 8); };
      if (s16(at) == 1234 && s16(at + 2) == 1234) ++w.matching;
    }
    return w;
  };
  put("app/sound.qpv", movie(false));
  const fs::path wav = bundle / "out.wav";
  PlayRun r = play("app:/sound.qpv", 40, "--audio-capture " + wav.string());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.has("audio written to " + wav.string())) << r.out;
  Wav got = readWav(wav);
  ASSERT_TRUE(got.ok) << r.out;
  EXPECT_EQ(got.matching, 8820u);
  EXPECT_GE(got.frames, 8820u + 5 * 735u) << "silence before the frame that starts it";

  put("app/cut.qpv", movie(true));
  const fs::path cutWav = bundle / "cut.wav";
  PlayRun cut = play("app:/cut.qpv", 10, "--audio-capture " + cutWav.string());
  EXPECT_EQ(cut.status, 3) << cut.out;
  EXPECT_TRUE(cut.has("player aborted") || cut.has("app:/cut.qpv: load status")) << cut.out;
  EXPECT_TRUE(readWav(cutWav).ok) << cut.out;
  EXPECT_EQ(readWav(cutWav).matching, 0u);
  EXPECT_EQ(play("app:/sound.qpv", 2, "--audio-capture ''").status, 2);
  // A scenario's audio-clock line runs the capture twice as fast from then
  // on; a ratio out of range is a scenario error.
  const fs::path fast = bundle / "fast.txt";
  std::ofstream(fast) << "at 0 audio-clock 2\n";
  const fs::path fastWav = bundle / "fast.wav";
  PlayRun twice = play("app:/sound.qpv", 40, "--audio-capture " + fastWav.string() + " --scenario " + fast.string());
  EXPECT_EQ(twice.status, 0) << twice.out;
  Wav fastGot = readWav(fastWav);
  EXPECT_EQ(fastGot.matching, 8820u);
  EXPECT_GT(double(fastGot.frames), 1.6 * double(got.frames)) << got.frames << " " << fastGot.frames;
  std::ofstream(fast) << "at 0 audio-clock 0\n";
  EXPECT_EQ(play("app:/sound.qpv", 2, "--audio-capture " + fastWav.string() + " --scenario " + fast.string()).status, 2);

  // A streaming sound: one block a frame (735 frames at 60 fps), block f
  // holding 2000 + f; past the fade-in every block arrives, in order.
  MovieWriter stream(10);
  const uint8_t format = 3 << 4 | 3 << 2 | 0x03;
  stream.frameHeader(0, 2000, 0, 2000, 60 << 8, 60).soundStreamHead(format, format, 735);
  for (int f = 0; f < 60; ++f) {
    std::vector<uint8_t> block;
    for (int i = 0; i < 735 * 2; ++i) {
      block.push_back(uint8_t((2000 + f) & 0xff));
      block.push_back(uint8_t((2000 + f) >> 8));
    }
    stream.soundStreamBlock(block).showFrame();
  }
  stream.end();
  put("app/stream.qpv", stream.file(BodyForm::kPlain));
  const fs::path streamWav = bundle / "stream.wav";
  PlayRun streamed = play("app:/stream.qpv", 50, "--audio-capture " + streamWav.string());
  EXPECT_EQ(streamed.status, 0) << streamed.out;
  std::ifstream in(streamWav, std::ios::binary);
  std::string b((std::istreambuf_iterator<char>(in)), {});
  std::vector<int> runs;  // each value once, as it first appears
  for (size_t at = 44; at + 4 <= b.size(); at += 4) {
    int v = int16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
    if (v >= 2002 && v < 2060 && (runs.empty() || runs.back() != v)) runs.push_back(v);
  }
  ASSERT_GE(runs.size(), 20u) << streamed.out;
  for (size_t k = 1; k < runs.size(); ++k) EXPECT_EQ(runs[k], runs[k - 1] + 1) << k;
}

}  // namespace
}  // namespace tq
