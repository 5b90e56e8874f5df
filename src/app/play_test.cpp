// tq-play run as a program on movies the writer makes in a bundle folder.
#include <cairo.h>
#include <link.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "surface/image/golden_png_test_support.h"
#include "ios/url_stream/tls_test_peer.h"
#include "font_writer.h"
#include "movie_writer.h"
#include "play_gl_compare_support.h"
#include "play_test_support.h"
#include "player/display/player_stage/scene_movie.h"
#include "sound/codecs/mp3.h"
#include "standin/host/capture.h"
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
namespace workerdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace dispdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace textdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

namespace fs = std::filesystem;
using moviewriter::BodyForm;
using moviewriter::MovieWriter;

std::vector<uint8_t> stubOf(const pc::AotAbcInfo& record) { return testing::recordStubOf(record); }

// The captured frames (frame_00000.png on, at most `most`) that differ
// from the frame before them: their PNG bytes and their files.
struct DistinctFrames {
  std::vector<std::string> pngs;
  std::vector<fs::path> files;
};
DistinctFrames distinctFrames(const fs::path& dir, int most) {
  DistinctFrames d;
  for (int i = 0; i < most; ++i) {
    char file[32];
    std::snprintf(file, sizeof file, "frame_%05d.png", i);
    if (!fs::exists(dir / file)) break;
    std::ifstream in(dir / file, std::ios::binary);
    std::string png(std::istreambuf_iterator<char>(in), {});
    if (d.pngs.empty() || d.pngs.back() != png) {
      d.pngs.push_back(std::move(png));
      d.files.push_back(dir / file);
    }
  }
  return d;
}

// A script-3 movie whose block is the record's stub and whose symbol 0 is
// the document class; `padding` bytes of binary data make it large.
std::vector<uint8_t> documentMovie(const pc::AotAbcInfo& record, const std::string& documentClass,
                                   BodyForm form = BodyForm::kPlain, size_t padding = 0, uint8_t version = 14) {
  MovieWriter w(version);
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
  // `movie` cut in half, as app/<name>.qpv: it fails to load (status 1)
  // and runs no script.
  void expectCutMovieRunsNoScript(std::vector<uint8_t> movie, const std::string& name, int frames) {
    movie.resize(movie.size() / 2);
    put("app/" + name + ".qpv", movie);
    PlayRun c = play("app:/" + name + ".qpv", frames);
    EXPECT_EQ(c.status, 1) << c.out;
    EXPECT_EQ(c.out.find("trace: "), std::string::npos) << c.out;
  }
  // tq-play with shell-quoted `arguments` as they are; standard output and
  // standard error apart. `env` goes before the command (NAME=value ...).
  struct RawRun {
    int status = -1;
    std::string out, err;
    std::string firstErrorLine() const { return err.substr(0, err.find('\n')); }
  };
  // A run still going after `killAfter` seconds (when given) is killed.
  RawRun runPlay(const std::string& arguments, const std::string& env = "", int killAfter = 0) {
    const fs::path out = bundle / "stdout.txt", err = bundle / "stderr.txt";
    const std::string limit = killAfter > 0 ? " timeout -s KILL " + std::to_string(killAfter) : std::string();
    std::string command = "cd '" + bundle.string() + "' && " + env + limit + " '" + TQ_PLAY_PATH + "' " + arguments +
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

// --language is what Capabilities says of the user's language (its first
// subtag); --random-seed fixes Math.random's draws: the same seed the same
// draws, another seed others. A huge language code (near the 128 KiB the
// system lets one argument have) is refused in one
// short line before anything plays.
TEST_F(PlayTest, LanguageAndRandomSeedOptionsReachTheMovie) {
  put("app/first.qpv", documentMovie(firstlight::gen::kRecord, "Main"));
  auto line = [](const std::string& out, const std::string& start) {
    const size_t at = out.find("trace: " + start);
    return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
  };
  RawRun de = runPlay("--frames 2 --language de-AT --random-seed 7 app app:/first.qpv");
  ASSERT_EQ(de.status, 0) << de.err;
  EXPECT_NE(line(de.out, "capabilities ").find(" de 132 "), std::string::npos) << de.out;
  RawRun ru = runPlay("--frames 2 --language ru --random-seed=7 app app:/first.qpv");
  EXPECT_NE(line(ru.out, "capabilities ").find(" ru 132 "), std::string::npos) << ru.out;
  const std::string draws = line(de.out, "random ");
  EXPECT_EQ(draws, "trace: random 0.9473399701528251 0.22906677890568972") << de.out;
  EXPECT_EQ(line(ru.out, "random "), draws);
  RawRun other = runPlay("--frames 2 --random-seed 8 app app:/first.qpv");
  EXPECT_NE(line(other.out, "random "), draws) << other.out;
  EXPECT_NE(line(other.out, "random "), "") << other.out;
  EXPECT_NE(line(other.out, "capabilities ").find(" en 132 "), std::string::npos) << other.out;
  RawRun huge = runPlay("--language \"$(head -c 131000 /dev/zero | tr '\\0' a)\" app app:/first.qpv");
  EXPECT_EQ(huge.status, 2);
  EXPECT_EQ(huge.firstErrorLine(),
            "tq-play: --language wants a language code such as de or de-AT, got 'aaaaaaaaaaaaaaaaaaaaaaaa...' "
            "(131000 bytes)");
  EXPECT_LT(huge.err.size(), 4096u);
  EXPECT_EQ(huge.out, "");
}

// --camera FILE makes a capture device of a YUV4MPEG2 file, checked whole
// before anything plays: a good file (ffmpeg's) runs, a file cut
// mid-picture or whose header lies is refused in one line naming the
// file (exit 2), as is a missing value.
TEST_F(PlayTest, CameraFilesAreCheckedBeforeTheRun) {
  put("app/first.qpv", documentMovie(firstlight::gen::kRecord, "Main"));
  const std::string clip = (bundle / "clip.y4m").string();
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=15 -frames:v 3 "
                         "-pix_fmt yuv420p '" + clip + "'").c_str()), 0);
  std::ifstream in(clip, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::ofstream(bundle / "cut.y4m", std::ios::binary) << bytes.substr(0, bytes.size() - 100);
  std::string lying = bytes;
  lying.replace(lying.find("W64"), 3, "W99");
  std::ofstream(bundle / "lying.y4m", std::ios::binary) << lying;
  RawRun good = runPlay("--frames 2 --camera clip.y4m --camera=clip.y4m app app:/first.qpv");
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_NE(good.out.find("document class constructed"), std::string::npos) << good.out;
  const struct {
    const char* args;
    const char* error;
  } refused[] = {
      {"--camera cut.y4m", "tq-play: camera file 'cut.y4m': picture 2 is cut short (4508 of 4608 bytes)"},
      {"--camera lying.y4m", "tq-play: camera file 'lying.y4m': picture 1 has no FRAME line"},
      {"--camera clip.y4m --camera nothere.y4m", "tq-play: camera file 'nothere.y4m': cannot be read"},
  };
  for (const auto& r : refused) {
    RawRun run = runPlay(std::string("--frames 2 ") + r.args + " app app:/first.qpv");
    EXPECT_EQ(run.status, 2) << r.args;
    EXPECT_EQ(run.firstErrorLine().substr(0, std::strlen(r.error)), r.error) << run.err;
    EXPECT_EQ(run.out, "") << r.args;
  }
  RawRun bare = runPlay("app app:/first.qpv --camera");
  EXPECT_EQ(bare.status, 2);
}

// --mic-input FILE gives the device a microphone that hears the WAV file,
// checked whole before anything plays: ffmpeg's file runs, a file whose
// header is cut, whose rate or channel count cannot be read, or that is
// missing is refused in one line naming the file (exit 2); so is a bare
// --mic-input.
TEST_F(PlayTest, MicrophoneFileIsCheckedBeforeTheRun) {
  put("app/first.qpv", documentMovie(firstlight::gen::kRecord, "Main"));
  const std::string wav = (bundle / "speech.wav").string();
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i sine=frequency=300:sample_rate=16000:duration=0.3 "
                         "-c:a pcm_s16le '" + wav + "'").c_str()), 0);
  std::ifstream in(wav, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  const size_t data = bytes.find("data");
  ASSERT_NE(data, std::string::npos);
  std::ofstream(bundle / "cut.wav", std::ios::binary) << bytes.substr(0, data + 6);
  auto patched = [&](size_t at, const std::string& with) {
    std::string b = bytes;
    b.replace(at, with.size(), with);
    return b;
  };
  std::ofstream(bundle / "slow.wav", std::ios::binary) << patched(24, std::string("\x01\0\0\0", 4));
  std::ofstream(bundle / "silent.wav", std::ios::binary) << patched(22, std::string("\0\0", 2));
  // A data size claiming far more than the file holds is cut to what is there.
  std::ofstream(bundle / "long.wav", std::ios::binary) << patched(data + 4, "\xff\xff\xff\xff");
  RawRun good = runPlay("--frames 2 --mic-input speech.wav app app:/first.qpv");
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_NE(good.out.find("document class constructed"), std::string::npos) << good.out;
  RawRun lying = runPlay("--frames 2 --mic-input=long.wav app app:/first.qpv");
  EXPECT_EQ(lying.status, 0) << lying.err;
  const struct {
    const char* args;
    const char* error;
  } refused[] = {
      {"--mic-input cut.wav", "tq-play: microphone file 'cut.wav': no data chunk"},
      {"--mic-input slow.wav", "tq-play: microphone file 'slow.wav': rate 1 Hz (1,000 to 384,000 are read)"},
      {"--mic-input silent.wav", "tq-play: microphone file 'silent.wav': 0 channels (1 to 8 are read)"},
      {"--mic-input nothere.wav", "tq-play: microphone file 'nothere.wav': cannot be read"},
  };
  for (const auto& r : refused) {
    RawRun run = runPlay(std::string("--frames 2 ") + r.args + " app app:/first.qpv");
    EXPECT_EQ(run.status, 2) << r.args;
    EXPECT_EQ(run.firstErrorLine(), r.error) << run.err;
    EXPECT_EQ(run.out, "") << r.args;
  }
  RawRun bare = runPlay("app app:/first.qpv --mic-input");
  EXPECT_EQ(bare.status, 2);
}

// The first-light scene on a 1280 x 800 stage, pressed by a scenario: on
// the rounded shape, on the bitmap, on empty stage, on the shape again.
// Each press on the shape steps its colour by 0x205010; the other two
// change nothing, so no frame is presented for them: three frames in all.
TEST_F(PlayTest, FirstLightsShapeStepsItsColourOnlyWhenPressed) {
  MovieWriter w(14);
  w.frameHeader(0, 25600, 0, 16000, 60 << 8, 2).fileAttributes(8).doScriptBlock(0, "", stubOf(firstlight::gen::kRecord));
  w.symbolClass({{0, "Main"}});
  w.showFrame().showFrame().end();
  put("app/first.qpv", w.file(BodyForm::kPlain));
  const fs::path frames = bundle / "lframes";
  const fs::path scenario = bundle / "lscenario.txt";
  std::ofstream(scenario) << "at 100 touch down 0 960 390\n"
                             "at 150 touch up 0 960 390\n"
                             "at 250 touch down 0 60 60\n"
                             "at 300 touch up 0 60 60\n"
                             "at 400 touch down 0 700 120\n"
                             "at 450 touch up 0 700 120\n"
                             "at 550 touch down 0 1000 420\n"
                             "at 600 touch up 0 1000 420\n";
  PlayRun r = play("app:/first.qpv", 45, "--capture-dir " + frames.string() + " --scenario " + scenario.string());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(r.has("Error #")) << r.out;
  EXPECT_TRUE(r.has("3 frames written")) << r.out;
  // The shape, the bitmap and the empty stage in each written frame.
  std::string seen;
  for (int i = 0; i < 3; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%05d.png", i);
    GoldenImage image;
    ASSERT_TRUE(readGoldenPng((frames / name).string(), image)) << name << r.out;
    ASSERT_EQ(image.w, 1280);
    ASSERT_EQ(image.h, 800);
    auto at = [&](int x, int y) {
      const uint8_t* p = image.rgba.data() + (size_t(y) * size_t(image.w) + size_t(x)) * 4;
      return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    char text[32];
    std::snprintf(text, sizeof text, "%06x %06x %06x;", at(960, 390), at(72, 72), at(700, 120));
    seen += text;
  }
  EXPECT_EQ(seen, "3366cc ffcc00 ffffff;53b6dc ffcc00 ffffff;7406ec ffcc00 ffffff;") << r.out;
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
// which shows its over state inside the yellow focus rectangle; Escape and
// letters leave it so; Shift+Tab with one object wraps back onto it.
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
  const char* names[] = {"button_0_up", "button_4_over_focused"};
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
  for (const char* line : {"usage: tq-play", "--frames N", "--storage DIR", "--window", "app-storage:/p",
                           "software|cpu|gl|direct", "gl: every frame drawn by the GL", "direct: the rasterizer's"})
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
      {"--free-memory -1 app app:/m.qpv", "tq-play: --free-memory wants a number of bytes, got '-1'"},
      {"--free-memory 1e9 app app:/m.qpv", "tq-play: --free-memory wants a number of bytes, got '1e9'"},
      {"--free-memory 99999999999999999999 app app:/m.qpv",
       "tq-play: --free-memory wants a number of bytes, got '99999999999999999999'"},
      {"-x app app:/m.qpv", "tq-play: unknown option '-x'"},
      {"--window=yes app app:/m.qpv", "tq-play: --window takes no value"},
      {"--script2-shared-list '' app app:/m.qpv", "tq-play: --script2-shared-list wants a name"},
      {"--script2-connect '' app app:/m.qpv", "tq-play: --script2-connect wants a URI"},
      {"--script2-xmlsocket nohost app app:/m.qpv", "tq-play: --script2-xmlsocket wants HOST:PORT, got 'nohost'"},
      {"--script2-xmlsocket h:70000 app app:/m.qpv", "tq-play: --script2-xmlsocket wants HOST:PORT, got 'h:70000'"},
      {"--script2-loadvars '' app app:/m.qpv", "tq-play: --script2-loadvars wants a URL"},
      {"--script2-xml '' app app:/m.qpv", "tq-play: --script2-xml wants a URL"},
      {"--size 37x23 app app:/m.qpv", "tq-play: --size and --scale-mode need --capture-dir or --window"},
      {"--capture-dir f --size 0x23 app app:/m.qpv", "tq-play: --size wants WxH, each 1 to 8192 pixels, got '0x23'"},
      {"--capture-dir f --size 37 app app:/m.qpv", "tq-play: --size wants WxH, each 1 to 8192 pixels, got '37'"},
      {"--capture-dir f --scale-mode fit app app:/m.qpv",
       "tq-play: --scale-mode wants show-all, no-border, exact-fit or no-scale, got 'fit'"},
      {"--capture-dir '' app app:/m.qpv", "tq-play: --capture-dir wants a folder name"},
      {"--content-scale 0.5 app app:/m.qpv", "tq-play: --content-scale wants a number from 1 to 4, got '0.5'"},
      {"--content-scale 2x app app:/m.qpv", "tq-play: --content-scale wants a number from 1 to 4, got '2x'"},
      {"--content-scale -2 app app:/m.qpv", "tq-play: --content-scale wants a number from 1 to 4, got '-2'"},
      {"--full-screen 400 --renderer gl --capture-dir f app app:/m.qpv",
       "tq-play: --full-screen wants WxH, each 0 to 8192 pixels, got '400'"},
      {"--full-screen 400x9000 --renderer gl --capture-dir f app app:/m.qpv",
       "tq-play: --full-screen wants WxH, each 0 to 8192 pixels, got '400x9000'"},
      {"--full-screen 400x400 app app:/m.qpv", "tq-play: --full-screen needs --renderer gl or direct"},
      {"--debugger-settings s.txt app app:/m.qpv", "tq-play: --debugger-settings needs --debug"},
      {"--debug --debugger-settings '' app app:/m.qpv", "tq-play: --debugger-settings wants a file name"},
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
      {"--language '' app app:/m.qpv", "tq-play: --language wants a language code such as de or de-AT, got ''"},
      {"--language de/AT app app:/m.qpv",
       "tq-play: --language wants a language code such as de or de-AT, got 'de/AT'"},
      {"--language d app app:/m.qpv", "tq-play: --language wants a language code such as de or de-AT, got 'd'"},
      {"--language de- app app:/m.qpv", "tq-play: --language wants a language code such as de or de-AT, got 'de-'"},
      {"--random-seed -1 app app:/m.qpv",
       "tq-play: --random-seed wants a whole number from 0 to 4294967295, got '-1'"},
      {"--random-seed 4294967296 app app:/m.qpv",
       "tq-play: --random-seed wants a whole number from 0 to 4294967295, got '4294967296'"},
      {"--random-seed 7x app app:/m.qpv",
       "tq-play: --random-seed wants a whole number from 0 to 4294967295, got '7x'"},
      {"app app:/m.qpv --random-seed", "tq-play: --random-seed wants a value"},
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
// A scenario's background and foreground pause and resume the player: the
// life-events log (switched on by the bundle's tqs.cfg) names the movie
// file once each way. A foreground without a background, or a second one,
// resumes nothing; the run ends well either way.
TEST_F(PlayTest, BackgroundAndForegroundPauseAndResumeThePlayer) {
  put("app/pause.qpv", testing::buttonMovie(10, false).file(BodyForm::kZlib));
  std::ofstream(bundle / "app" / "tqs.cfg") << "EnableFileLogging=4\n";
  struct Case {
    const char* scenario;
    const char* log;
  } cases[] = {
      {"at 100 background\nat 300 foreground\nat 350 foreground\nat 500 quit\n",
       "Player paused [pause.qpv]\r\nPlayer resumed [pause.qpv]\r\n"},
      {"at 100 foreground\nat 300 foreground\nat 500 quit\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    fs::remove_all(bundle / "data");
    std::ofstream(bundle / "scenario.txt") << c.scenario;
    RawRun r = runPlay("--headless --frames 60 --scenario scenario.txt app app:/pause.qpv",
                       "XDG_DATA_HOME='" + (bundle / "data").string() + "'");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::ifstream log(bundle / "data" / "tq" / "Logs" / "playerlifeevents.txt", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, c.log);
  }
}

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
    EXPECT_EQ(play.wait(120), 2) << output() << play.stacks();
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
  const std::string out = output() + play.stacks();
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
// the clip answers under its new name only, a copy comes and goes, a
// library symbol attached at a script depth is replaced by an empty clip,
// and a movie loaded into the clip plays in its place.
// A movie whose clip "b" (a red square) the clip steps change; its sprite
// is exported as "sym".
// Each of `lines` appears in `out`, in their order.
template <class Lines>
void expectInOrder(const std::string& out, const Lines& lines) {
  size_t at = 0;
  for (const std::string& line : lines) {
    const size_t found = out.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << out;
    if (found != std::string::npos) at = found;
  }
}

// The red, green and blue bytes of a captured frame's pixel (empty when
// the file does not read or the pixel is outside it).
std::vector<int> rgbAt(const fs::path& file, int x, int y) {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
  if (!standin::host::readPng(file.string(), width, height, rgba).empty() || x >= width || y >= height) return {};
  const uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
  return std::vector<int>(p, p + 3);
}

MovieWriter clipStepsMovie(MovieWriter& sprite, MovieWriter::Placement& b) {
  MovieWriter::Placement r;
  r.depth = 1;
  r.character = 1;
  sprite.placeObject2(r).showFrame();
  MovieWriter w(8);
  w.frameHeader(0, 4000, 0, 4000, 60 << 8, 1);
  w.backgroundColor(0xffffff);
  w.rectangleShape(1, 0, 400, 0, 400, 0xd02020ff);
  w.defineSprite(2, sprite);
  w.exportAssets({{2, "sym"}});
  b.depth = 1;
  b.character = 2;
  b.name = "b";
  w.placeObject2(b).showFrame();
  return w;
}

// The same movie's file, for a test that needs nothing more of it.
std::vector<uint8_t> clipStepsFile() {
  MovieWriter sprite(8);
  MovieWriter::Placement b;
  return clipStepsMovie(sprite, b).file(BodyForm::kPlain);
}

TEST_F(PlayTest, AScript2IntervalChangesANamedClipThroughItsProperties) {
  MovieWriter sprite(8);
  MovieWriter::Placement b;
  MovieWriter w = clipStepsMovie(sprite, b);
  put("app/clip.qpv", w.file(BodyForm::kPlain));
  // What a load puts in the clip's place: its own clip "b", blue.
  MovieWriter loaded(8);
  loaded.frameHeader(0, 4000, 0, 4000, 60 << 8, 1);
  loaded.rectangleShape(1, 0, 400, 0, 400, 0x2020d0ff);
  loaded.defineSprite(2, sprite);
  loaded.placeObject2(b).showFrame();
  const std::vector<uint8_t> loadedFile = loaded.file(BodyForm::kPlain);
  put("app/loaded.qpv", loadedFile);
  const std::string size = std::to_string(loadedFile.size());
  const fs::path frames = bundle / "frames";
  PlayRun run = play("app:/clip.qpv", 130, "--interval 100 --clip-steps b --capture-dir " + frames.string());
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_FALSE(run.has("Error #")) << run.out;
  const std::string lines[] = {
      "clip step 1: _x=100 _alpha=100 _visible=true _target=/b _name=b\n",
      "clip step 2: _x=100 _alpha=50 _visible=true _target=/b _name=b\n",
      "clip step 3: _x=100 _alpha=50 _visible=false _target=/b _name=b\n",
      "clip step 4: old name gone, new name found\n",
      "clip step 4: _x=100 _alpha=50 _visible=false _target=/b2 _name=b2\n",
      "clip step 5: copy _target=/copy _x=100\n",
      "clip step 5: _x=100 _alpha=50 _visible=false _target=/b2 _name=b2\n",
      "clip step 6: copy removed\n",
      "clip step 6: _x=100 _alpha=50 _visible=false _target=/b2 _name=b2\n",
      "clip step 7: att _target=/att _x=40\n",
      "clip step 8: e /e, att now empty\n",
      "clip step 9: blendMode=normal cacheAsBitmap=false\n",
      "clip step 10: blendMode=difference cacheAsBitmap=false\n",
      "clip step 11: blendMode=difference cacheAsBitmap=true\n",
      "clip step 12: blendMode=normal cacheAsBitmap=false\n",
      "clip step 13: bounds 0 20 0 20, in _level0 100 120 0 20, point 1,2 -> 101,2 -> 1,2, rectangle undefined, "
      "path _level0.b2 found, _url=app:/clip.qpv\n",
      "clip step 14: loads into _level0.att and _level0.b2 queued\n",
      "clip step 14: _x=100 _alpha=50 _visible=true _target=/b2 _name=b2\n",
      // The movie loaded into b2 takes its place, and the loader hears
      // the load go (the file is read whole; its last read is empty).
      "clip loader heard broadcastMessage(onLoadStart, _level0.b2)\n",
      "clip loader heard broadcastMessage(onLoadProgress, _level0.b2, " + size + ", " + size + ")\n",
      "clip loader heard broadcastMessage(onLoadComplete, _level0.b2, 0)\n",
      // The same movie loaded into level 1.
      "clip loader heard broadcastMessage(onLoadStart, _level1)\n",
      "clip loader heard broadcastMessage(onLoadComplete, _level1, 0)\n",
      "clip loader heard broadcastMessage(onLoadError, _level0.e, IllegalRequest, 0)\n",
      "clip step 15: att kept, e kept, b2 _target=/b2 _x=100 _alpha=50 _totalframes=1 _bytesTotal=" + size +
          " _url=app:/loaded.qpv, _level0.b2.b found, _url=app:/loaded.qpv; _level1.b found\n",
      // Its own code's _root is the movie in b2.
      "clip step 15: the loaded movie's code names _root /b2, _root.b /b2/b\n",
      // The player's own work names the root movie as _root wherever its
      // level is.
      "clip step 15: levels 0 and 1 swapped, the player's _root is app:/clip.qpv, _level0 app:/loaded.qpv\n",
      // A file that is not there: an empty movie stays in the clip's place.
      "clip loader heard broadcastMessage(onLoadError, _level0.b2, URLNotFound, 0)\n",
      "clip step 16: b2 _target=/b2 _x=100 _alpha=50 _totalframes=0 _bytesTotal=undefined _url=app:/missing.qpv, "
      "_level0.b2.b missing; unload of _level1 queued\n",
      // Processed with the next frame's requests.
      "clip step 17: _level1 unloaded\n",
  };
  expectInOrder(run.out, lines);
  // A completed load's listener hears "onLoadInit" with the clip once, in
  // a later frame; the failed load into b2 hears none.
  const size_t b2Complete = run.out.find("broadcastMessage(onLoadComplete, _level0.b2, 0)\n");
  const std::string b2InitLine = "clip loader heard broadcastMessage(onLoadInit, _level0.b2)\n";
  const size_t b2Init = run.out.find(b2InitLine);
  ASSERT_NE(b2Init, std::string::npos) << run.out;
  EXPECT_GT(b2Init, b2Complete);
  EXPECT_EQ(run.out.find("onLoadInit, _level0.b2)", b2Init + b2InitLine.size()), std::string::npos) << run.out;
  EXPECT_GT(run.out.find("clip loader heard broadcastMessage(onLoadInit, _level1)\n"),
            run.out.find("broadcastMessage(onLoadComplete, _level1, 0)\n"));
  EXPECT_TRUE(run.has("clip loader heard broadcastMessage(onLoadInit, _level1)\n")) << run.out;
  // The frames change at the moved, faded, hidden, copied, removed,
  // attached and replaced steps (renaming changes nothing drawn); removing
  // the copy, and replacing the attached symbol by an empty clip, give the
  // hidden frame back.
  const auto [distinct, distinctFiles] = distinctFrames(frames, 130);
  // Then: shown again (as after the fade), drawn under "difference",
  // cached (the same picture, so no new frame), and back to normal.
  // The movie loaded into b2 draws its blue clip where b2 was, faded as
  // b2 was, and the one in level 1 draws it at the origin over level 0;
  // the failed load into b2 leaves level 1 alone, and unloading level 1
  // leaves nothing drawn, as when b2 was hidden.
  ASSERT_EQ(distinct.size(), 14u) << run.out;
  for (size_t i = 0; i < 11; ++i) {
    EXPECT_NE(distinct[11], distinct[i]) << i;
    EXPECT_NE(distinct[12], distinct[i]) << i;
  }
  EXPECT_EQ(distinct[13], distinct[3]);
  // Pixels (x, y) of a frame.
  const std::vector<int> white{255, 255, 255}, blue{0x20, 0x20, 0xd0};
  const std::vector<int> faded = rgbAt(distinctFiles[11], 110, 10);
  ASSERT_EQ(faded.size(), 3u);
  EXPECT_NEAR(faded[0], (0x20 + 255) / 2, 3);
  EXPECT_NEAR(faded[1], (0x20 + 255) / 2, 3);
  EXPECT_NEAR(faded[2], (0xd0 + 255) / 2, 3);
  EXPECT_EQ(rgbAt(distinctFiles[11], 125, 10), white);
  EXPECT_EQ(rgbAt(distinctFiles[11], 10, 10), blue);
  EXPECT_EQ(rgbAt(distinctFiles[12], 110, 10), white);
  EXPECT_EQ(rgbAt(distinctFiles[12], 10, 10), blue);
  EXPECT_EQ(distinct[5], distinct[3]);
  EXPECT_EQ(distinct[7], distinct[3]);
  EXPECT_EQ(distinct[8], distinct[2]);
  EXPECT_EQ(distinct[10], distinct[2]);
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

// The loader program: a movie into level 5 and a PNG into a clip made in
// clip b (seen in the frames), the loader hearing each load's callbacks in
// order; the refused loads (a link, a boolean target) answer false without
// a load; level 5 unloaded reads no bytes; the cursor's hide and show
// answer its earlier visibility.
TEST_F(PlayTest, TheScript2LoaderProgramLoadsAMovieAndAnImageAndUnloadsTheLevel) {
  MovieWriter sprite(8);
  MovieWriter::Placement b;
  put("app/clip.qpv", clipStepsMovie(sprite, b).file(BodyForm::kPlain));
  MovieWriter loaded(8);
  loaded.frameHeader(0, 4000, 0, 4000, 60 << 8, 1);
  loaded.rectangleShape(1, 0, 400, 0, 400, 0x2020d0ff);
  MovieWriter::Placement square;
  square.depth = 1;
  square.character = 1;
  loaded.placeObject2(square).showFrame();
  const std::vector<uint8_t> loadedFile = loaded.file(BodyForm::kPlain);
  put("app/loaded.qpv", loadedFile);
  std::vector<uint8_t> green(16 * 8 * 4);
  for (size_t i = 0; i < green.size(); i += 4) {
    green[i] = 0x20;
    green[i + 1] = 0xd0;
    green[i + 2] = 0x20;
    green[i + 3] = 0xff;
  }
  ASSERT_EQ(standin::host::writePng((bundle / "app" / "pic.png").string(), 16, 8, green.data()), "");
  const std::string size = std::to_string(loadedFile.size());
  const std::string png = std::to_string(fs::file_size(bundle / "app" / "pic.png"));
  const fs::path frames = bundle / "frames";
  PlayRun run = play("app:/clip.qpv", 60, "--interval 100 --script2-program loader --capture-dir " + frames.string());
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_FALSE(run.has("Error #")) << run.out;
  const std::string lines[] = {
      "script-2 program loader heard: onLoadError undefined IllegalRequest 0\n",
      "script-2 program loader step 1: level 5 true, holder true, asfunction false, boolean target false\n",
      "script-2 program loader heard: onLoadStart _level5\n",
      "script-2 program loader heard: onLoadProgress _level5 " + size + " " + size + "\n",
      "script-2 program loader heard: onLoadComplete _level5 0\n",
      "script-2 program loader heard: onLoadStart _level0.b.holder\n",
      "script-2 program loader heard: onLoadProgress _level0.b.holder " + png + " " + png + "\n",
      "script-2 program loader heard: onLoadComplete _level0.b.holder 0\n",
      "script-2 program loader heard: onLoadInit _level5\n",
      "script-2 program loader heard: onLoadInit _level0.b.holder\n",
      "script-2 program loader step 2: progress level 5 " + size + "/" + size + ", holder ",
      "script-2 program loader step 3: unload level 5 true, unload nowhere false\n",
      "script-2 program loader step 4: progress level 5 undefined/undefined, hide 1, show 0, show 1\n",
      "script-2 program loader: done\n",
  };
  expectInOrder(run.out, lines);
  // Level 5's blue covers the stage's corner while it is there; once it is
  // unloaded the picture shows in b over b's red, drawn as a movie draws
  // a picture (a load into a clip is no script Loader's bitmap).
  const auto [distinct, files] = distinctFrames(frames, 60);
  ASSERT_GE(files.size(), 2u) << run.out;
  const bool blueSeen = std::any_of(files.begin(), files.end(), [](const fs::path& f) {
    return rgbAt(f, 10, 15) == std::vector<int>{0x20, 0x20, 0xd0};
  });
  EXPECT_TRUE(blueSeen) << run.out;
  EXPECT_EQ(rgbAt(files.back(), 4, 4), (std::vector<int>{0x20, 0xd0, 0x20}));
  EXPECT_EQ(rgbAt(files.back(), 10, 15), (std::vector<int>{0xd0, 0x20, 0x20}));
}

// The colour program: ColorTransform values, a Transform and a Color on
// clip b, each step's frame captured; what refuses answers undefined; an
// unknown program and a missing clip are told.
TEST_F(PlayTest, Script2ProgramsReachTheColourAccessStageAndDrawingNatives) {
  put("app/clip.qpv", clipStepsFile());
  const fs::path frames = bundle / "frames";
  PlayRun run = play("app:/clip.qpv", 60, "--interval 100 --script2-program colour --capture-dir " + frames.string());
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_FALSE(run.has("Error #")) << run.out;
  const std::string lines[] = {
      "script-2 program colour step 1: seven arguments 1,1,1,1,0,0,0,0\n",
      "script-2 program colour step 1: concat redMultiplier=2 redOffset=20\n",
      "script-2 program colour step 1: rgb 0x123456 0,0,0,1,18,52,86,0\n",
      "script-2 program colour step 1: redOffset 300 rgb=19674198\n",
      "script-2 program colour step 2: colorTransform 0,0,0,1,32,32,208,0 rgb=2105552 concatenated rgb=2105552\n",
      "script-2 program colour step 3: setRGB 0x20d020 getRGB=2150432\n",
      "script-2 program colour step 4: setTransform aa=50 getTransform ra=0 rb=32 ga=0 gb=208 ba=0 bb=32 aa=50 ab=0\n",
      "script-2 program colour step 5: Transform of nothere undefined, rgb of a plain object undefined, getRGB of "
      "nothere undefined, getRGB without a target undefined\n",
      "script-2 program colour: done\n",
  };
  expectInOrder(run.out, lines);
  const auto [distinct, files] = distinctFrames(frames, 60);
  // Red as placed, blue through the Transform, green through Color, then
  // half transparent over the white stage.
  ASSERT_EQ(distinct.size(), 4u) << run.out;
  EXPECT_EQ(rgbAt(files[0], 10, 10), (std::vector<int>{0xd0, 0x20, 0x20}));
  EXPECT_EQ(rgbAt(files[1], 10, 10), (std::vector<int>{0x20, 0x20, 0xd0}));
  EXPECT_EQ(rgbAt(files[2], 10, 10), (std::vector<int>{0x20, 0xd0, 0x20}));
  const std::vector<int> half = rgbAt(files[3], 10, 10);
  ASSERT_EQ(half.size(), 3u);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(half[c], ((c == 1 ? 0xd0 : 0x20) + 255) / 2, 2) << c;
  EXPECT_EQ(rgbAt(files[3], 30, 30), (std::vector<int>{255, 255, 255}));
  // No clip b: told once, play goes on.
  MovieWriter empty(8);
  empty.frameHeader(0, 4000, 0, 4000, 60 << 8, 1);
  empty.showFrame();
  put("app/empty.qpv", empty.file(BodyForm::kPlain));
  PlayRun missing = play("app:/empty.qpv", 30, "--interval 100 --script2-program colour --capture-dir " +
                                                   (bundle / "frames2").string());
  EXPECT_EQ(missing.status, 0) << missing.out;
  EXPECT_TRUE(missing.has("script-2 program colour step 1: no clip b\n")) << missing.out;
  EXPECT_FALSE(missing.has("step 2")) << missing.out;
  RawRun unknown = runPlay("--interval 100 --script2-program paint --capture-dir " + (bundle / "f").string() +
                           " app app:/clip.qpv");
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.firstErrorLine(), "tq-play: --script2-program wants one of: colour, access, stage, draw, loader, selection, clip, fileref, keys, sound, bitmap, snapshot, stylesheet, textformat, textfield, binding, button, video, camera, microphone");
  // Only fileref takes an argument after ':'.
  RawRun argued = runPlay("--interval 100 --script2-program colour:x --capture-dir " + (bundle / "f").string() +
                          " app app:/clip.qpv");
  EXPECT_EQ(argued.status, 2);
  EXPECT_EQ(argued.firstErrorLine(), unknown.firstErrorLine());
  // The access question: the movie may read its own file; a number asks nothing.
  PlayRun access = play("app:/clip.qpv", 20, "--interval 100 --script2-program access --capture-dir " +
                                                 (bundle / "frames3").string());
  EXPECT_EQ(access.status, 0) << access.out;
  EXPECT_TRUE(access.has("script-2 program access heard: onResolveSuccess app:/clip.qpv\n"
                         "script-2 program access step 1: asked\n"))
      << access.out;
  EXPECT_EQ(access.out.find("heard: onResolveFailure"), std::string::npos) << access.out;
  // The Stage: read, then no scale aligned top left (the red square at its
  // own size in the corner instead of doubled), the menu told once, no full
  // screen outside a user's input, then back to show all.
  const fs::path stageFrames = bundle / "frames4";
  PlayRun stage = play("app:/clip.qpv", 40, "--interval 100 --script2-program stage --size 400x400 --capture-dir " +
                                                stageFrames.string());
  EXPECT_EQ(stage.status, 0) << stage.out;
  EXPECT_TRUE(stage.has("script-2 program stage step 1: scaleMode=showAll align= width=200 height=200 "
                        "menuShown=true displayState=normal fullScreenWidth="))
      << stage.out;
  EXPECT_TRUE(stage.has("script-2 program stage step 2: scaleMode=noScale align=LT width=400 height=400 "
                        "menuShown=false displayState=normal source xMax=100\n"))
      << stage.out;
  EXPECT_TRUE(stage.has("script-2 program stage step 3: scaleMode=showAll align= width=200 height=200 "
                        "menuShown=false"))
      << stage.out;
  const auto [stageDistinct, stageFiles] = distinctFrames(stageFrames, 40);
  ASSERT_EQ(stageDistinct.size(), 3u) << stage.out;
  EXPECT_EQ(rgbAt(stageFiles[0], 30, 30), (std::vector<int>{0xd0, 0x20, 0x20}));
  EXPECT_EQ(rgbAt(stageFiles[1], 30, 30), (std::vector<int>{255, 255, 255}));
  EXPECT_EQ(rgbAt(stageFiles[1], 10, 10), (std::vector<int>{0xd0, 0x20, 0x20}));
  // Drawing into clip b: a blue square and a green line, then a red to
  // blue gradient, then cleared (the first frame again).
  const fs::path drawFrames = bundle / "frames5";
  PlayRun drawn = play("app:/clip.qpv", 40, "--interval 100 --script2-program draw --capture-dir " +
                                                drawFrames.string());
  EXPECT_EQ(drawn.status, 0) << drawn.out;
  EXPECT_TRUE(drawn.has("script-2 program draw step 2: gradient, empty clip _level0.b.holder\n")) << drawn.out;
  EXPECT_TRUE(drawn.has("script-2 program draw step 3: cleared\n")) << drawn.out;
  const auto [drawDistinct, drawFiles] = distinctFrames(drawFrames, 40);
  ASSERT_EQ(drawDistinct.size(), 4u) << drawn.out;
  EXPECT_EQ(drawDistinct[3], drawDistinct[0]);
  EXPECT_EQ(rgbAt(drawFiles[1], 45, 15), (std::vector<int>{0x20, 0x20, 0xd0}));
  EXPECT_EQ(rgbAt(drawFiles[1], 45, 40), (std::vector<int>{0x20, 0xd0, 0x20}));
  EXPECT_EQ(rgbAt(drawFiles[1], 45, 35), (std::vector<int>{255, 255, 255}));
  // The gradient: red at its left end, blue at its right, both in between
  // at its middle.
  const std::vector<int> left = rgbAt(drawFiles[2], 71, 20), right = rgbAt(drawFiles[2], 168, 20),
                         middle = rgbAt(drawFiles[2], 120, 20);
  ASSERT_EQ(middle.size(), 3u);
  EXPECT_GT(left[0], 240);
  EXPECT_LT(left[2], 15);
  EXPECT_GT(right[2], 240);
  EXPECT_LT(right[0], 15);
  EXPECT_NEAR(middle[0], 128, 8);
  EXPECT_NEAR(middle[2], 128, 8);
  RawRun refused = runPlay("--interval 100 --script2-program colour app app:/clip.qpv");
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.firstErrorLine(),
            "tq-play: --script2-program needs --interval and --capture-dir, and no --clip-steps or --filter-steps");
  // The file reference program's own spelling is refused by its own name,
  // and only one program runs.
  const std::string captured = " --capture-dir " + (bundle / "f").string() + " app app:/clip.qpv";
  const struct {
    std::string args, error;
  } programRefusals[] = {
      {"--interval 100 --script2-fileref http://127.0.0.1:1/ app app:/clip.qpv",
       "tq-play: --script2-fileref needs --interval and --capture-dir, and no --clip-steps or --filter-steps"},
      {"--interval 100 --script2-fileref ''" + captured, "tq-play: --script2-fileref wants the URL uploads go to"},
      {"--interval 100 --script2-program colour --script2-fileref http://127.0.0.1:1/" + captured,
       "tq-play: --script2-fileref runs a script-2 program: give one of the two"},
      {"--interval 100 --script2-fileref http://127.0.0.1:1/ --script2-program colour" + captured,
       "tq-play: --script2-fileref runs a script-2 program: give one of the two"},
  };
  for (const auto& c : programRefusals) {
    RawRun r = runPlay(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_EQ(r.firstErrorLine(), c.error) << c.args;
  }
}

// An RGB24 cairo surface of w x h as an opaque RGBA image.
GoldenImage goldenOfCairo(cairo_surface_t* s, int w, int h) {
  cairo_surface_flush(s);
  GoldenImage out{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
  const uint8_t* d = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t c = reinterpret_cast<const uint32_t*>(d + size_t(y) * stride)[x];
      uint8_t* o = &out.rgba[(size_t(y) * w + x) * 4];
      o[0] = uint8_t(c >> 16), o[1] = uint8_t(c >> 8), o[2] = uint8_t(c), o[3] = 255;
    }
  return out;
}

// cairo's picture of the draw program's clip after its first step (the
// blue square and the green line, round-capped, beside the movie's red
// square on the white stage) or after its second (and the red to blue
// gradient box).
GoldenImage cairoDrawProgram(int step, int w, int h) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(s);
  auto rgb = [&](uint32_t c) { cairo_set_source_rgb(cr, (c >> 16) / 255.0, ((c >> 8) & 255) / 255.0, (c & 255) / 255.0); };
  rgb(0xffffff);
  cairo_paint(cr);
  rgb(0xd02020);
  cairo_rectangle(cr, 0, 0, 20, 20);
  cairo_fill(cr);
  rgb(0x2020d0);
  cairo_rectangle(cr, 30, 0, 30, 30);
  cairo_fill(cr);
  rgb(0x20d020);
  cairo_set_line_width(cr, 4);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(cr, 0, 40);
  cairo_line_to(cr, 60, 40);
  cairo_stroke(cr);
  if (step >= 2) {
    cairo_pattern_t* ramp = cairo_pattern_create_linear(70, 0, 170, 0);
    cairo_pattern_add_color_stop_rgb(ramp, 0, 1, 0, 0);
    cairo_pattern_add_color_stop_rgb(ramp, 1, 0, 0, 1);
    cairo_set_source(cr, ramp);
    cairo_rectangle(cr, 70, 0, 100, 40);
    cairo_fill(cr);
    cairo_pattern_destroy(ramp);
  }
  GoldenImage out = goldenOfCairo(s, w, h);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  return out;
}

// The draw program's captured frames against cairo drawing the same clip:
// away from the outlines (where the two coverage rules differ) within the
// bound the GPU and software captures keep, at the outlines within 96.
TEST_F(PlayTest, TheScript2DrawProgramsFramesAgreeWithCairo) {
  put("app/clip.qpv", clipStepsFile());
  const fs::path frames = bundle / "frames";
  PlayRun drawn = play("app:/clip.qpv", 40, "--interval 100 --script2-program draw --capture-dir " + frames.string());
  ASSERT_EQ(drawn.status, 0) << drawn.out;
  const auto [distinct, files] = distinctFrames(frames, 40);
  ASSERT_EQ(distinct.size(), 4u) << drawn.out;
  for (int step : {1, 2}) {
    SCOPED_TRACE(step);
    GoldenImage ours;
    ASSERT_TRUE(readGoldenPng(files[size_t(step)].string(), ours));
    const testing::GlFrameDifference d =
        testing::compareGlFrame(cairoDrawProgram(step, ours.w, ours.h), ours);
    ASSERT_TRUE(d.sameSize);
    std::printf("step %d: interior worst %d at (%d,%d), %d edge pixels worst %d\n", step, d.interiorWorst, d.worstX,
                d.worstY, d.edgePixels, d.edgeWorst);
    EXPECT_LE(d.interiorWorst, 4) << "at " << d.worstX << "," << d.worstY;
    EXPECT_LE(d.edgeWorst, 96);
  }
}

// cairo's picture of the bitmap program after step K (1 to 3): the 60 x 40
// bitmap over b's red square at b's origin (blue with a green square at
// 10-29 and a white corner pixel; then its columns 0-39 copied to 20-59,
// green made red, columns 50-59 yellow), and from step 3 b's drawing
// filled with that bitmap: 80-139 x 0-39 through a translation, 0-89 x
// 50-89 pixel for pixel, repeated.
GoldenImage cairoBitmapProgram(int step, int w, int h) {
  cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 60, 40);
  {
    cairo_t* t = cairo_create(tile);
    auto rgb = [&](uint32_t c) { cairo_set_source_rgb(t, (c >> 16) / 255.0, ((c >> 8) & 255) / 255.0, (c & 255) / 255.0); };
    auto box = [&](uint32_t c, double x, double y, double bw, double bh) {
      rgb(c);
      cairo_rectangle(t, x, y, bw, bh);
      cairo_fill(t);
    };
    box(0x2020d0, 0, 0, 60, 40);
    if (step == 1) {
      box(0x20d020, 10, 10, 20, 20);
      box(0xffffff, 0, 0, 1, 1);
    } else {
      box(0xd02020, 10, 10, 10, 20);
      box(0xd02020, 30, 10, 20, 20);
      box(0xffffff, 0, 0, 1, 1);
      box(0xffffff, 20, 0, 1, 1);
      box(0xffff00, 50, 0, 10, 40);
    }
    cairo_destroy(t);
  }
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  auto fillWith = [&](double ox, double oy, double x, double y, double bw, double bh, bool repeat) {
    cairo_pattern_t* p = cairo_pattern_create_for_surface(tile);
    cairo_pattern_set_filter(p, CAIRO_FILTER_NEAREST);
    cairo_pattern_set_extend(p, repeat ? CAIRO_EXTEND_REPEAT : CAIRO_EXTEND_NONE);
    cairo_matrix_t m;
    cairo_matrix_init_translate(&m, -ox, -oy);
    cairo_pattern_set_matrix(p, &m);
    cairo_set_source(cr, p);
    cairo_rectangle(cr, x, y, bw, bh);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
  };
  if (step >= 3) {
    fillWith(80, 0, 80, 0, 60, 40, false);
    fillWith(0, 0, 0, 50, 90, 40, true);
  }
  fillWith(0, 0, 0, 0, 60, 40, false);
  GoldenImage out = goldenOfCairo(s, w, h);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  cairo_surface_destroy(tile);
  return out;
}

// The bitmap program through tq-play: what BitmapData answers, attached to
// b and filled into b's drawing, step by step against cairo; then what
// refuses (sizes past the rule, wrong receivers, disposed bitmaps, a
// conversion disposing the receiver or removing the clip) answers its code
// and draws nothing more.
TEST_F(PlayTest, TheScript2BitmapProgramsFramesAgreeWithCairoAndRefusalsAnswerTheirCodes) {
  put("app/clip.qpv", clipStepsFile());
  const fs::path frames = bundle / "frames";
  PlayRun run = play("app:/clip.qpv", 60, "--interval 100 --script2-program bitmap --capture-dir " + frames.string());
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string lines[] = {
      "script-2 program bitmap step 1: width=60 height=40 transparent=false rectangle=(0,0,60,40) fillRect=0 "
      "getPixel(15,15)=2150432 getPixel32(0,0)=4294967295\n",
      // The copy reads the original columns: the green square lands at 30-49.
      "script-2 program bitmap step 2: copyPixels=0 threshold changed 600 colorTransform=-1 getPixel(35,15)=13639712 "
      "getPixel(25,15)=2105552 getPixel(20,0)=16777215\n",
      "script-2 program bitmap step 3: bitmap fills drawn\n",
      "script-2 program bitmap step 4: new(100000,100000)=undefined new(10)=undefined new(8191,8191)=undefined "
      "width of a plain object=-1 getPixel of a clip=-1\n",
      "script-2 program bitmap step 4: compare with its clone=0 compare with a narrower=-3 perlinNoise with 10^6 "
      "octaves=0 copyPixels from a plain object=-2 applyFilter without a filter=-5\n",
      "script-2 program bitmap step 4: draw(b)=0 getPixel(25,15)=2105552 draw(\"b\", half)=0 getPixel(12,7)=2105552 "
      "getPixel(30,5)=0 draw(\"nothere\")=-2\n",
      "script-2 program bitmap step 4: fillRect disposing its receiver=-1 width after dispose=-1 getPixel after "
      "dispose=-1 attachBitmap of a disposed bitmap=undefined\n",
      "script-2 program bitmap step 4: attachBitmap removing its clip: getDepth of the holder undefined, bitmap width "
      "still 60\n",
      "script-2 program bitmap: done\n",
  };
  expectInOrder(run.out, lines);
  const auto [distinct, files] = distinctFrames(frames, 60);
  ASSERT_GE(distinct.size(), 4u) << run.out;
  for (int step : {1, 2, 3}) {
    SCOPED_TRACE(step);
    GoldenImage ours;
    ASSERT_TRUE(readGoldenPng(files[size_t(step)].string(), ours));
    const testing::GlFrameDifference d = testing::compareGlFrame(cairoBitmapProgram(step, ours.w, ours.h), ours);
    ASSERT_TRUE(d.sameSize);
    EXPECT_LE(d.interiorWorst, 4) << "at " << d.worstX << "," << d.worstY;
    EXPECT_LE(d.edgeWorst, 96);
  }
  // Damaged input: a movie cut short after its header plays without clip b
  // (told once), and the program takes no argument.
  std::vector<uint8_t> cut = clipStepsFile();
  cut.resize(std::min<size_t>(cut.size(), 40));
  put("app/cut.qpv", cut);
  PlayRun shortMovie = play("app:/cut.qpv", 30, "--interval 100 --script2-program bitmap --capture-dir " +
                                                   (bundle / "frames2").string());
  EXPECT_FALSE(shortMovie.has("script-2 program bitmap step 2")) << shortMovie.out;
  RawRun argued = runPlay("--interval 100 --script2-program bitmap:x --capture-dir " + (bundle / "f").string() +
                          " app app:/clip.qpv");
  EXPECT_EQ(argued.status, 2);
}

// Level 0's clip "b" (version 8) holding a red box and the button "btn"
// (the box in every state) at depth 16384.
// A version-8 movie of 240 x 160 pixels on white whose level 0 holds the
// clip "b" (character 3) at depth 1; b holds character 2 at `depth` under
// `name`. `define` adds characters 1 and 2.
template <typename Define>
std::vector<uint8_t> clipBHolding(const char* name, uint16_t depth, const Define& define) {
  MovieWriter b(8);
  MovieWriter::Placement at;
  at.depth = depth;
  at.character = 2;
  at.name = name;
  b.placeObject2(at);
  b.showFrame();
  MovieWriter w(8);
  w.frameHeader(0, 4800, 0, 3200, 24 << 8, 1);
  w.backgroundColor(0xffffff);
  define(w);
  w.defineSprite(3, b);
  MovieWriter::Placement clip;
  clip.depth = 1;
  clip.character = 3;
  clip.name = "b";
  w.placeObject2(clip);
  w.showFrame().end();
  return w.file(BodyForm::kPlain);
}

std::vector<uint8_t> buttonClipMovie() {
  return clipBHolding("btn", 16384, [](MovieWriter& w) {
    w.rectangleShape(1, 0, 400, 0, 200, 0xff0000ff);
    MovieWriter::ButtonPart part;
    part.states = 0xF;
    part.character = 1;
    w.defineButton(2, {part});
  });
}

// The button program through tq-play: b's button read and written through
// the Button class, then what answers nothing. A cut movie has no b.
TEST_F(PlayTest, TheScript2ButtonProgramReachesTheButtonsOfAClip) {
  put("app/button.qpv", buttonClipMovie());
  PlayRun run =
      play("app:/button.qpv", 30, "--interval 100 --script2-program button --capture-dir " + (bundle / "frames").string());
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string lines[] = {
      "script-2 program button step 1: btn is a Button=true scriptDepth=0 tabIndex=undefined\n",
      "script-2 program button step 1: tabIndex 3.7=3 undefined=undefined null=undefined\n",
      "script-2 program button step 1: blendMode=multiply after an unknown name=multiply cacheAsBitmap=true "
      "filters=0\n",
      "script-2 program button step 1: scale9Grid=(5,2,10,5)\n",
      "script-2 program button step 2: scriptDepth of b=undefined of a plain object=undefined of a new "
      "Button=undefined its tabIndex=undefined\n",
      "script-2 program button step 2: scale9Grid inside out=undefined\n",
      "script-2 program button step 2: tabIndex set by a removed caller=undefined\n",
      "script-2 program button: done\n",
  };
  expectInOrder(run.out, lines);
  std::vector<uint8_t> cut = buttonClipMovie();
  cut.resize(cut.size() - 12);
  put("app/cut.qpv", cut);
  PlayRun shortMovie =
      play("app:/cut.qpv", 30, "--interval 100 --script2-program button --capture-dir " + (bundle / "f2").string());
  EXPECT_FALSE(shortMovie.has("btn is a Button=true")) << shortMovie.out;
}

// Level 0's clip "b" (version 8) holding the video "vid" (64 x 48 unless
// given, no frames of its own, deblocking `flags` bits) at depth 1, at the
// stage's top left corner.
std::vector<uint8_t> videoClipMovie(uint8_t flags = 0, uint8_t width = 64, uint8_t height = 48) {
  return clipBHolding("vid", 1, [=](MovieWriter& w) {
    // id 2, no frames, the size, the flag byte, Sorenson video.
    w.tag(60, std::vector<uint8_t>{2, 0, 0, 0, width, 0, height, 0, flags, 2});
  });
}

// The video program through tq-play: a Sorenson file ffmpeg made of one
// still picture plays through the script-2 NetStream into b's video; one
// written frame shows that picture where the video stands, within the
// conversion's rounding of ffmpeg's own decoding of the file; the sizes are
// ffprobe's; the wrong receivers, the stream closed inside a setter's
// conversion and the removed copy answer nothing; the cleared video shows
// the stage behind it.
TEST_F(PlayTest, TheScript2VideoProgramShowsANetStreamOnAVideo) {
  const fs::path app = bundle / "app";
  fs::create_directories(app);
  const std::string made = (bundle / "made.tag").string();
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10 -vf "
                         "'trim=end_frame=1,tpad=stop=29:stop_mode=clone' -c:v flv1 -an -f flv '" + made + "'")
                            .c_str()),
            0);
  const std::string ref = (bundle / "ref.rgb").string();
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -i '" + made + "' -frames:v 1 -f rawvideo -pix_fmt rgb24 '" +
                         ref + "'").c_str()),
            0);
  std::ifstream in(ref, std::ios::binary);
  const std::string rgb((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(rgb.size(), 64u * 48u * 3u);
  // This system's container marker; the rest of the file is ffmpeg's.
  std::ifstream madeIn(made, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(madeIn)), {});
  ASSERT_GT(bytes.size(), 13u);
  bytes.replace(0, 3, "KDV");
  const std::string file = (app / "video.kdv").string();
  std::ofstream(file, std::ios::binary) << bytes;
  put("app/video.qpv", videoClipMovie(0x0a));
  const fs::path frames = bundle / "frames";
  PlayRun run = play("app:/video.qpv", 400, "--interval 100 --script2-program video --capture-dir " + frames.string());
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string lines[] = {
      "script-2 program video step 1: vid is a Video=true width=0 height=0 smoothing=false deblocking=5\n",
      "script-2 program video step 1: deblocking 9,-3,\"4.9\",1e300=7,0,4,7 smoothing after true=false width after "
      "a set=0\n",
      "script-2 program video step 1: play=true\n",
      "script-2 program video status: NetStream.Play.Start\n",
      "playing width=64 height=48\n",
      "step 2: width of b=undefined of a plain object=undefined of a new Video=0 attach on it=undefined then "
      "width=64 height=48\n",
      "step 2: deblocking set while closing the stream=3 width=64 height=48 time=0\n",
      "step 3: copy's vid deblocking=5 after its clip went=undefined attach=undefined width=undefined "
      "height=undefined\n",
      "step 3: detached by a number: width=64 height=48\n",
      "step 4: cleared: width=0 height=0\n",
      "step 5: after: width=0 height=0\n",
      "script-2 program video: done\n",
  };
  expectInOrder(run.out, lines);
  // The best written frame against ffmpeg's picture, and the last one
  // (after clear) white where the video stood.
  double best = 1e9;
  int maxBest = 0;
  bool lastWhite = false;
  for (int i = 0;; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%05d.png", i);
    GoldenImage image;
    if (!readGoldenPng((frames / name).string(), image)) break;
    ASSERT_GE(image.w, 64);
    ASSERT_GE(image.h, 48);
    double sum = 0;
    int worst = 0;
    bool white = true;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x)
        for (int c = 0; c < 3; ++c) {
          const int have = image.rgba[(size_t(y) * size_t(image.w) + size_t(x)) * 4 + size_t(c)];
          const int want = uint8_t(rgb[(size_t(y) * 64 + size_t(x)) * 3 + size_t(c)]);
          sum += std::abs(have - want);
          worst = std::max(worst, std::abs(have - want));
          white = white && have == 255;
        }
    if (sum / (64 * 48 * 3) < best) best = sum / (64 * 48 * 3), maxBest = worst;
    lastWhite = white;
  }
  EXPECT_LT(best, 1.5) << run.out;
  EXPECT_LT(maxBest, 16) << run.out;
  EXPECT_TRUE(lastWhite) << run.out;
  // Damaged files: an empty one plays and stops with no picture, one cut in
  // the middle of a picture shows the pictures before the cut, noise is no
  // stream; every run ends clean.
  const struct {
    std::string bytes;
    const char* heard;
  } damaged[] = {
      {std::string(), "script-2 program video step 40: no picture\n"},
      {bytes.substr(0, bytes.size() / 2 + 7), "playing width=64 height=48\n"},
      {std::string(4000, 'x'), "script-2 program video status: NetStream.Play.StreamNotFound\n"},
  };
  for (const auto& d : damaged) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << d.bytes;
    PlayRun bad = play("app:/video.qpv", 300, "--interval 100 --script2-program video --capture-dir " +
                                             (bundle / "bad").string());
    EXPECT_EQ(bad.status, 0) << bad.out;
    EXPECT_TRUE(bad.has(d.heard)) << d.heard << bad.out;
    EXPECT_TRUE(bad.has("script-2 program video: done")) << bad.out;
  }
}

// The camera program through tq-play: with --camera, a Y4M file ffmpeg
// made, the script-2 Camera reads and sets the default camera and b's
// video shows its pictures, each written frame's picture within the camera
// converter's bound of one of ffmpeg's own (the centre the 192 x 144 mode
// keeps); without --camera there is no camera, and a damaged file is
// refused before anything plays.
TEST_F(PlayTest, TheScript2CameraProgramShowsTheCameraOnAVideo) {
  fs::create_directories(bundle / "app");
  const std::string clip = (bundle / "clip.y4m").string();
  ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=15 -frames:v 30 "
                         "-pix_fmt yuv420p '" + clip + "'").c_str()),
            0);
  const std::string raw = (bundle / "clip.rgb").string();
  ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -i '" + clip + "' -f rawvideo -pix_fmt rgb24 '" + raw +
                         "'").c_str()),
            0);
  std::ifstream in(raw, std::ios::binary);
  const std::string theirs((std::istreambuf_iterator<char>(in)), {});
  const size_t pictureBytes = size_t(320) * 240 * 3;
  ASSERT_EQ(theirs.size(), 30 * pictureBytes);
  put("app/camera.qpv", videoClipMovie(0, 192, 144));
  const fs::path frames = bundle / "frames";
  const std::string program = "--interval 100 --script2-program camera --capture-dir ";
  PlayRun run = play("app:/camera.qpv", 120, program + frames.string() + " --camera '" + clip + "'");
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string lines[] = {
      "step 1: names[0]=clip.y4m length=1 camera=an object\n",
      "step 1: same default=true named is another=true named again the same=true get(null)=null get(7)=null\n",
      "step 1: name=clip.y4m index=0 muted=false nativeModes=undefined currentFps=15\n",
      "step 1: before: width=160 height=120 fps=15 bandwidth=16384 quality=0 keyFrameInterval=15 motionLevel=50 "
      "motionTimeout=2000 loopback=false activityLevel=-1\n",
      "step 1: after: width=192 height=144 fps=15 bandwidth=0 quality=80 keyFrameInterval=1 motionLevel=50 "
      "motionTimeout=2000 loopback=false activityLevel=-1 loopback after true=true width of a plain object=undefined\n",
      "script-2 program camera activity: true\n",
      "showing width=192 height=144 activityLevel=100\n",
      "loopback=true activityLevel measured=true\n",
      "detached: activityLevel=-1 width=192\n",
      "script-2 program camera: done\n",
  };
  expectInOrder(run.out, lines);
  // Every frame with a picture shows one of the file's (centre) pictures:
  // the same within 3 levels, or, once loopback is on, its encoded and
  // decoded form (above 30 dB against the nearest picture).
  constexpr int kWidth = 192, kHeight = 144, kCropX = (320 - kWidth) / 2, kCropY = (240 - kHeight) / 2;
  int shown = 0, looped = 0;
  for (int i = 0;; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%05d.png", i);
    GoldenImage image;
    if (!readGoldenPng((frames / name).string(), image)) break;
    ASSERT_GE(image.w, kWidth);
    ASSERT_GE(image.h, kHeight);
    if (image.rgba[0] == 255 && image.rgba[1] == 255 && image.rgba[2] == 255) continue;  // the stage before
    ++shown;
    int best = 256;
    double bestError = 1e30;
    for (size_t at = 0; at + pictureBytes <= theirs.size(); at += pictureBytes) {
      int worst = 0;
      double squares = 0;
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
          for (int c = 0; c < 3; ++c) {
            const int have = image.rgba[(size_t(y) * size_t(image.w) + size_t(x)) * 4 + size_t(c)];
            const int want = uint8_t(theirs[at + (size_t(y + kCropY) * 320 + size_t(x + kCropX)) * 3 + size_t(c)]);
            worst = std::max(worst, std::abs(have - want));
            squares += double(have - want) * double(have - want);
          }
      best = std::min(best, worst);
      bestError = std::min(bestError, squares / (kWidth * kHeight * 3));
    }
    if (best <= 3) continue;
    ++looped;
    EXPECT_GT(10 * std::log10(255.0 * 255.0 / std::max(bestError, 1e-9)), 30.0) << name;
  }
  EXPECT_GE(looped, 2) << run.out;
  EXPECT_GE(shown, 2) << run.out;
  // No camera: names is empty and get answers null; the program ends.
  PlayRun none = play("app:/camera.qpv", 30, program + (bundle / "none").string());
  EXPECT_EQ(none.status, 0) << none.out;
  EXPECT_TRUE(none.has("step 1: names[0]=undefined length=0 camera=null\n")) << none.out;
  EXPECT_TRUE(none.has("script-2 program camera: done")) << none.out;
  // A file cut in the middle of a picture is refused, naming it.
  std::ifstream whole(clip, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(whole)), {});
  const std::string cut = (bundle / "cut.y4m").string();
  std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2 + 7);
  PlayRun bad = play("app:/camera.qpv", 30, program + (bundle / "bad").string() + " --camera '" + cut + "'");
  EXPECT_EQ(bad.status, 2) << bad.out;
  EXPECT_NE(bad.out.find("camera file '" + cut + "'"), std::string::npos) << bad.out;
  EXPECT_EQ(bad.out.find("script-2 program camera step"), std::string::npos) << bad.out;
  // So is one whose pictures have no size.
  const std::string empty = (bundle / "empty.y4m").string();
  std::ofstream(empty, std::ios::binary) << "YUV4MPEG2 W0 H0 F15:1\nFRAME\n";
  PlayRun zero = play("app:/camera.qpv", 30, program + (bundle / "zero").string() + " --camera '" + empty + "'");
  EXPECT_EQ(zero.status, 2) << zero.out;
  EXPECT_NE(zero.out.find("camera file '" + empty + "'"), std::string::npos) << zero.out;
  EXPECT_EQ(zero.out.find("script-2 program camera step"), std::string::npos) << zero.out;
}

// Level 0's clip "b" holding the static texts "Static" and "Text" (DejaVu
// Sans, embedded) at depths 1 and 2; `glyphBits` past 32 damages them.
std::vector<uint8_t> staticTextClipMovie(int glyphBits = 7) {
  const char* dejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  std::vector<uint16_t> codes;
  for (uint16_t c = 33; c < 127; ++c) codes.push_back(c);
  const moviewriter::FontDefinition font = moviewriter::fontFromFile(dejaVu, codes, 20480, "DejaVu Embedded");
  MovieWriter b(8);
  for (int depth : {1, 2}) {
    MovieWriter::Placement at;
    at.depth = depth;
    at.character = uint16_t(1 + depth);
    moviewriter::TagBody::Matrix m;
    m.ty = depth * 400;
    at.matrix = m;
    b.placeObject2(at);
  }
  b.showFrame();
  MovieWriter w(8);
  w.frameHeader(0, 4800, 0, 3200, 24 << 8, 1);
  w.backgroundColor(0xffffff);
  w.tag(75, moviewriter::fontDefinition(1, font));
  const char* words[] = {"Static", "Text"};
  for (int i = 0; i < 2; ++i) {
    moviewriter::StaticTextRecord record;
    record.y = 400;
    record.height = 400;
    record.glyphs = moviewriter::staticGlyphsOf(font, words[i], 400, 20480);
    w.tag(11, moviewriter::staticTextDefinition(uint16_t(2 + i), 4000, 600, record, glyphBits, 16));
  }
  w.defineSprite(4, b);
  MovieWriter::Placement at;
  at.depth = 1;
  at.character = 4;
  at.name = "b";
  w.placeObject2(at);
  w.showFrame().end();
  return w.file(BodyForm::kPlain);
}

// The snapshot program through tq-play: the static texts of b read,
// searched and selected through TextSnapshot; then what refuses, and a
// snapshot of a removed copy of b. A movie whose static texts are damaged
// makes no snapshot; a cut movie has no b.
TEST_F(PlayTest, TheScript2SnapshotProgramReadsTheStaticTextOfAClip) {
  if (!fs::exists("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")) GTEST_SKIP() << "DejaVu Sans is not installed";
  put("app/text.qpv", staticTextClipMovie());
  PlayRun run =
      play("app:/text.qpv", 30, "--interval 100 --script2-program snapshot --capture-dir " + (bundle / "frames").string());
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string lines[] = {
      "script-2 program snapshot step 1: count=10 getText(0,5)=Stati all with line endings=Static\nText\n",
      "script-2 program snapshot step 1: findText(0,\"TEXT\",false)=6 findText(0,\"TEXT\",true)=-1 "
      "hitTestTextNearPos=-1\n",
      "script-2 program snapshot step 1: getSelected(0,1)=false getSelected(2,3)=true getSelectedText=tacT with line "
      "endings=tac\nT\n",
      // One record a character (endIndex exclusive): "Static" and the "T"
      // of the second text, whose run starts again, 60 pixels down.
      "script-2 program snapshot step 1: getTextRunInfo(0,7) length=7 font=DejaVu Embedded height=20 color=4278190080 "
      "selected=false,true indexInRun=5,0 matrix_ty=60\n",
      "script-2 program snapshot step 1: hitTestTextNearPos at glyph 3=3 above glyph 0=-1 within 20=0 far off=-1\n",
      "script-2 program snapshot step 2: of nothing=undefined of a path=undefined of two clips=undefined of a plain "
      "object=undefined\n",
      "script-2 program snapshot step 2: getText(0)=undefined findText with two arguments=undefined getCount(1)=undefined "
      "getText on a plain object=undefined\n",
      "script-2 program snapshot step 2: copy before its removal=Stati after: getText=\"\" count=10\n",
      "script-2 program snapshot: done\n",
  };
  expectInOrder(run.out, lines);
  // The selection (characters 1, 2, 5 and 6 in green) is drawn under the
  // glyphs on both renderers.
  auto greenIn = [&](const fs::path& dir) {
    int green = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
      GoldenImage image;
      if (entry.path().extension() != ".png" || !readGoldenPng(entry.path().string(), image)) continue;
      int n = 0;
      for (size_t i = 0; i + 3 < image.rgba.size(); i += 4)
        n += image.rgba[i] < 60 && image.rgba[i + 1] > 200 && image.rgba[i + 2] < 60;
      green = std::max(green, n);
    }
    return green;
  };
  EXPECT_GT(greenIn(bundle / "frames"), 500) << "the highlight in software";
  PlayRun gl = play("app:/text.qpv", 30,
                    "--interval 100 --renderer gl --script2-program snapshot --capture-dir " + (bundle / "gl").string());
  ASSERT_EQ(gl.status, 0) << gl.out;
  expectInOrder(gl.out, lines);
  EXPECT_GT(greenIn(bundle / "gl"), 500) << "the highlight on the GPU";
  // Damaged glyph records stop the player before any script runs.
  put("app/damaged.qpv", staticTextClipMovie(40));
  PlayRun damaged =
      play("app:/damaged.qpv", 30, "--interval 100 --script2-program snapshot --capture-dir " + (bundle / "f2").string());
  EXPECT_TRUE(damaged.has("player aborted")) << damaged.out;
  EXPECT_FALSE(damaged.has("script-2 program snapshot step")) << damaged.out;
  std::vector<uint8_t> cut = staticTextClipMovie();
  cut.resize(cut.size() / 2);
  put("app/cut.qpv", cut);
  PlayRun shortMovie =
      play("app:/cut.qpv", 30, "--interval 100 --script2-program snapshot --capture-dir " + (bundle / "f3").string());
  EXPECT_FALSE(shortMovie.has("script-2 program snapshot step 1: count=10")) << shortMovie.out;
}

// Clip b of the selection program: its red square, an input field "entry"
// ("hello world", 40 px down) and a field bound to the variable "answer"
// (80 px down); b's symbol is exported as "sym".
MovieWriter selectionMovie(int version = 8) {
  MovieWriter w(version);
  w.frameHeader(0, 4000, 0, 4000, 60 << 8, 1);
  w.backgroundColor(0xffffff);
  w.rectangleShape(1, 0, 400, 0, 400, 0xd02020ff);
  MovieWriter::EditText entry;
  entry.flags = 0x0001 | 0x0004 | 0x0080;  // font, colour, text: an input field
  entry.fontId = 99;
  entry.height = 320;
  entry.initialText = "hello world";
  w.defineEditText(3, 0, 3000, 0, 400, entry);
  MovieWriter::EditText bound = entry;
  bound.variableName = "answer";
  bound.initialText = "42";
  w.defineEditText(4, 0, 3000, 0, 400, bound);
  MovieWriter sprite(version);
  MovieWriter::Placement square;
  square.depth = 1;
  square.character = 1;
  sprite.placeObject2(square);
  MovieWriter::Placement field;
  field.depth = 2;
  field.character = 3;
  field.name = "entry";
  field.matrix = moviewriter::TagBody::Matrix{{}, {}, 0, 800};
  sprite.placeObject2(field);
  MovieWriter::Placement answer;
  answer.depth = 3;
  answer.character = 4;
  answer.matrix = moviewriter::TagBody::Matrix{{}, {}, 0, 1600};
  sprite.placeObject2(answer).showFrame();
  w.defineSprite(2, sprite);
  w.exportAssets({{2, "sym"}});
  MovieWriter::Placement b;
  b.depth = 1;
  b.character = 2;
  b.name = "b";
  w.placeObject2(b).showFrame();
  return w;
}

// The selection program: no focus reads -1 and null; a field focused by
// its path takes a selection (kept in the order given, clamped to the
// text), a bound field is focused by its variable, a clip only once
// focusEnabled is set; a click into the entry field (the scenario) moves
// the focus there with the caret.
TEST_F(PlayTest, TheScript2SelectionProgramMovesTheFocusAndSetsTheSelection) {
  put("app/clip.qpv", selectionMovie().file(BodyForm::kPlain));
  std::ofstream(bundle / "click.scenario") << "at 250 touch down 0 30 50\nat 270 touch up 0 30 50\n";
  PlayRun run = play("app:/clip.qpv", 40, "--interval 100 --script2-program selection --scenario " +
                                              (bundle / "click.scenario").string() + " --capture-dir " +
                                              (bundle / "frames").string());
  EXPECT_EQ(run.status, 0) << run.out;
  const std::string lines[] = {
      "script-2 program selection step 1: no focus -1 -1 -1 focus null\n",
      "script-2 program selection step 1: setFocus() false, two arguments false, nowhere false, b.entry true "
      "focus _level0.b.entry\n",
      "script-2 program selection step 1: setSelection(5, 2) 2 5 2, one argument 2 5 2, (-3, 99) 0 11 11, "
      "(\"4\", 1e20) 4 11 11\n",
      "script-2 program selection step 2: setFocus(null) true focus null -1 -1 -1\n",
      // The bound field was placed without a name: it has the player's.
      "script-2 program selection step 2: setFocus b:answer true focus _level0.b.instance1 0 0 0\n",
      "script-2 program selection step 2: setFocus b false, focusEnabled true focus _level0.b -1 -1 -1\n",
      "script-2 program selection step 2: setFocus(undefined) true focus null\n",
      // 30 pixels into "hello world": the caret before its fifth letter.
      "script-2 program selection step 3: after the click focus _level0.b.entry 4 4 4\n",
      "script-2 program selection: done\n",
  };
  expectInOrder(run.out, lines);
  // Damaged input: a scenario line that is no event is refused before play.
  std::ofstream(bundle / "bad.scenario") << "at 250 touch sideways 0 30 50\n";
  RawRun bad = runPlay("--headless --interval 100 --script2-program selection --scenario '" +
                       (bundle / "bad.scenario").string() + "' --capture-dir '" + (bundle / "f").string() +
                       "' app app:/clip.qpv");
  EXPECT_EQ(bad.status, 2) << bad.out << bad.err;
  // A version-5 movie: a named field's path is its variable's (none for
  // "entry"), and b hands the focus to its first editable field.
  put("app/clip5.qpv", selectionMovie(5).file(BodyForm::kPlain));
  PlayRun five = play("app:/clip5.qpv", 40, "--interval 100 --script2-program selection --capture-dir " +
                                                (bundle / "frames5").string());
  EXPECT_EQ(five.status, 0) << five.out;
  const std::string fiveLines[] = {
      "script-2 program selection step 1: setFocus() false, two arguments false, nowhere false, b.entry true "
      "focus null\n",
      "script-2 program selection step 2: setFocus b:answer true focus _level0.b.answer 0 0 0\n",
      "script-2 program selection step 2: setFocus b true, focusEnabled true focus null 4 11 11\n",
  };
  expectInOrder(five.out, fiveLines);
}

// The stylesheet program: CSS texts to selector objects of raw values (a
// value keeps the space before its brace), the syntax errors, at most 16
// selectors, font family lists and exact "#rrggbb" colours; movies of
// version 8 skip comments between declarations and read a block of
// whitespace as empty, version 7 refuses both. Damaged input (no
// arguments, 10^5 rules or selectors, an open comment, a converting
// argument) gives the same rules' answers.
TEST_F(PlayTest, TheScript2StyleSheetProgramParsesCssFontListsAndColours) {
  const std::string common[] = {
      "script-2 program stylesheet step 1: rule object p.fontFamily=[Arial] p.textAlign=[center ]\n",
      "script-2 program stylesheet step 1: list object h1.color=[#FF0000] .note.color=[#FF0000] "
      ".note.marginLeft=[4 ]\n",
  };
  const std::string tail[] = {
      "script-2 program stylesheet step 1: 16 selectors object s15=object, 17 null\n",
      "script-2 program stylesheet step 1: fonts [Times New Roman,_serif,_typewriter] [_sans,a]\n",
      "script-2 program stylesheet step 1: colours 65280 null null null 11259375\n",
      "script-2 program stylesheet step 2: no arguments null null null update undefined\n",
      "script-2 program stylesheet step 2: 10^5 rules object r99999.c=[v99999] r0.c=[v0], 10^5 selectors null, "
      "open comment object r0.c=[v0] r99999=undefined\n",
      "script-2 program stylesheet step 2: converted null, on a plain object q.a=[b]\n",
      "script-2 program stylesheet: done\n",
  };
  for (int version : {8, 7}) {
    SCOPED_TRACE(version);
    put("app/clip.qpv", selectionMovie(version).file(BodyForm::kPlain));
    PlayRun run = play("app:/clip.qpv", 30, "--interval 100 --script2-program stylesheet --capture-dir " +
                                                (bundle / ("frames" + std::to_string(version))).string());
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(run.has("script-2 program stylesheet step 1: version " + std::to_string(version) + " kind 23\n"))
        << run.out;
    expectInOrder(run.out, common);
    expectInOrder(run.out, tail);
    EXPECT_TRUE(run.has(version >= 8 ? "step 1: no colon null, space block object p=object, empty block object p=object\n"
                                     : "step 1: no colon null, space block null, empty block object p=object\n"))
        << run.out;
    EXPECT_TRUE(run.has(version >= 8 ? "step 1: comments object p.color=[red], open value null, open block object "
                                       "p.color=[red]\n"
                                     : "step 1: comments null, open value null, open block object p.color=[red]\n"))
        << run.out;
  }
}

// The TextFormat program: properties by the movie's version (kerning and
// letterSpacing only from 8, rounded numbers from 8, integers below),
// getTextExtent's measures, then damaged input through tq-play.
TEST_F(PlayTest, TheScript2TextFormatProgramKeepsPropertiesByVersionAndMeasuresText) {
  const std::string step = "script-2 program textformat step ";
  const std::string common[] = {
      step + "1: align center center center display block inline block none\n",
      // No text has no size; ascent and descent are the field format's.
      step + "1: extent of \"\" width=0 height=0 textFieldWidth=0 textFieldHeight=0 ascent=",
      step + "1: abc measured wide and high, wrapped in 30 taller, no text undefined\n",
      step + "1: reserved depth present then absent, tempMetrics absent, same measure yes\n",
      step + "2: converted size 9, 2^30 tab stops [5], font of 1000 cut to 64\n",
      step + "2: 10^5 characters in 200 measured, on a plain object undefined undefined, a second construction "
             "kind 18 size 9\n",
      "script-2 program textformat: done\n",
  };
  struct Row {
    int version;
    const char* unset;
    const char* made;
    const char* numbers;
    const char* tabs;
  };
  const Row rows[] = {
      {8, "kerning null display block", "letterSpacing=1.5 kerning=true blockIndent=null",
       "leftMargin 0 indent -5 blockIndent 8 sizes 12 14 -3", "[10,20,30] [] null bold from \"false\" true"},
      {7, "kerning undefined display block", "letterSpacing=undefined kerning=undefined blockIndent=null",
       "leftMargin 0 indent 0 blockIndent 7 sizes 12 13 -2", "[10,20,30] [] null bold from \"false\" true"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.version);
    put("app/clip.qpv", selectionMovie(row.version).file(BodyForm::kPlain));
    PlayRun run = play("app:/clip.qpv", 30, "--interval 100 --script2-program textformat --capture-dir " +
                                                (bundle / ("frames" + std::to_string(row.version))).string());
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(run.has(step + "1: version " + std::to_string(row.version) + " kind 18 unset size null " + row.unset))
        << run.out;
    // The constructor's integers are taken as they are (12.7 is 12, -3 and
    // 4.9 stay below 0 and unrounded).
    EXPECT_TRUE(run.has(step + "1: made font=Arial size=12 color=16711680 bold=true italic=null underline=true "
                               "url=http://a/ target=_blank align=right leftMargin=-3 rightMargin=4 indent=-5 "
                               "leading=2 " + row.made + "\n"))
        << run.out;
    EXPECT_TRUE(run.has(step + "1: " + row.numbers + "\n")) << run.out;
    EXPECT_TRUE(run.has(step + "1: tabStops " + row.tabs + " size cleared null\n")) << run.out;
    EXPECT_TRUE(run.has(step + "1: extent of abc in 50 width=")) << run.out;
    EXPECT_TRUE(run.has("textFieldWidth=50 textFieldHeight=")) << run.out;
    expectInOrder(run.out, common);
    EXPECT_FALSE(run.has("Error #")) << run.out;
  }
}

// The TextField program: b's field "entry" as its script object, its
// properties and methods by the older engine's rules, then damaged input.
TEST_F(PlayTest, TheScript2TextFieldProgramReadsAndChangesAField) {
  const std::string step = "script-2 program textfield step ";
  const std::string common[] = {
      step + "1: kind 2 text [hello world] type input depth -16382 listeners 1\n",
      // "static" is no type; true is "left"; an unknown name is "none".
      step + "1: types dynamic dynamic input autoSize left center none\n",
      step + "1: maxChars 5 null tabIndex undefined 3 undefined border colour 3430008 restrict null a-z null "
             "variable null v null\n",
      // A range whose end is before its begin replaces nothing.
      step + "1: replaceText [aXYcd] backwards [aXYcd] length 5 selectable false multiline true\n",
      step + "1: format kind 18 bold true whole null colour 16711680 new 16711680\n",
      // The sheet's "p" style colours the markup ("b" is no TextFormat, so
      // no style); a changed style shows after update only.
      // (the closing paragraph ends the text with "\r")
      step + "1: sheet kind 23 text [hix\r] colour 65280 unstyled 65280 before update 65280 after 255 detached "
             "undefined\n",
      // createTextField: a dynamic field at the script depth given, the
      // clip's member, its text wrapped in the 120 x 40 pixel box; a second
      // one at that depth replaces it. The filters take the blur filter and
      // pass the number over.
      step + "1: created answer kind 2 member kind 2 same depth 7 type dynamic text [made here] autoSize none wordWrap false fits "
             "yes bottomScroll 3\n",
      step + "1: same depth: made undefined over 7 filters 0 set 1 cleared 0\n",
      step + "1: font list filled strings yes hidden no\n",
      step + "2: converted colour 255 text [hix\r] beyond the text false\n",
      step + "2: 10^6 characters length 1048576, on a plain object undefined undefined\n",
      step + "2: create with five undefined name 5 undefined depth 2^31-1 undefined on a plain object undefined "
             "member f undefined huge still object name 3 filters on a plain object undefined\n",
      "script-2 program textfield: done\n",
  };
  // Thickness and sharpness are capped from version 9 only; roots below
  // version 9 keep script depths from 0x104000 on.
  const std::tuple<int, const char*, const char*> rows[] = {
      {8, "thickness 300 sharpness -500", "kept"}, {9, "thickness 200 sharpness -400", "removed"}};
  for (auto [version, caps, high] : rows) {
    SCOPED_TRACE(version);
    put("app/clip.qpv", selectionMovie(version).file(BodyForm::kPlain));
    PlayRun run = play("app:/clip.qpv", 30, "--interval 100 --script2-program textfield --capture-dir " +
                                                (bundle / ("frames" + std::to_string(version))).string());
    ASSERT_EQ(run.status, 0) << run.out;
    expectInOrder(run.out, common);
    EXPECT_TRUE(run.has(step + "1: " + caps + " grid fit pixel subpixel subpixel anti-alias advanced normal\n"))
        << run.out;
    // removeTextField leaves the timeline's field (script depth -16382).
    EXPECT_TRUE(run.has(step + "1: remove timeline field hix\r script field undefined at 0x104000 " + high + "\n"))
        << run.out;
    EXPECT_FALSE(run.has("Error #")) << run.out;
  }
  // Below version 8 createTextField answers nothing; the field is made and
  // found on the clip all the same.
  put("app/clip.qpv", selectionMovie(7).file(BodyForm::kPlain));
  PlayRun run = play("app:/clip.qpv", 30,
                     "--interval 100 --script2-program textfield --capture-dir " + (bundle / "frames7").string());
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(run.has(step + "1: created answer kind -1 member kind 2 other depth 7 type dynamic text [made here]"))
      << run.out;
  EXPECT_TRUE(run.has("script-2 program textfield: done\n")) << run.out;
  EXPECT_FALSE(run.has("Error #")) << run.out;
  // A movie whose character 65529 is a shape gets no script field.
  MovieWriter taken = selectionMovie(8);
  taken.rectangleShape(65529, 0, 100, 0, 100, 0x2020d0ff);
  put("app/clip.qpv", taken.file(BodyForm::kPlain));
  run = play("app:/clip.qpv", 30,
             "--interval 100 --script2-program textfield --capture-dir " + (bundle / "frames-taken").string());
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(run.has(step + "1: created answer kind -1 member kind -1 other depth undefined")) << run.out;
  EXPECT_TRUE(run.has("script-2 program textfield: done\n")) << run.out;
}

// The binding program: a field bound to "answer" gives the missing
// variable its initial text, shows what script stores (a string, a
// number, an object through its text conversion), writes what the
// scenario's key types back to the variable at once, and empties when the
// variable is deleted. Damaged key lines stop tq-play before the movie.
TEST_F(PlayTest, TheScript2BindingProgramKeepsAFieldAndItsVariableInStep) {
  put("app/clip.qpv", selectionMovie().file(BodyForm::kPlain));
  std::ofstream(bundle / "type.scenario") << "at 250 key down 27\nat 260 key up 27\n";
  PlayRun run = play("app:/clip.qpv", 40, "--interval 100 --script2-program binding --scenario " +
                                              (bundle / "type.scenario").string() + " --capture-dir " +
                                              (bundle / "frames").string());
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_FALSE(run.has("Error #")) << run.out;
  const std::string lines[] = {
      "script-2 program binding step 1: variable [42] field [42]\n",
      "script-2 program binding step 2: after the store field [hello]\n",
      "script-2 program binding step 2: setFocus b:answer true caret 5\n",
      "script-2 program binding step 3: after the key variable [hellox] field [hellox]\n",
      "script-2 program binding step 4: number field [1e+21] variable [1e+21]\n",
      "script-2 program binding step 5: object field [[type Object]]\n",
      "script-2 program binding step 6: deleted field [] variable [undefined]\n",
      "script-2 program binding: done\n",
  };
  expectInOrder(run.out, lines);
  std::ofstream(bundle / "bad.scenario") << "at 250 key down 27 shift shift\n";
  RawRun bad = runPlay("--headless --interval 100 --script2-program binding --scenario '" +
                       (bundle / "bad.scenario").string() + "' --capture-dir '" + (bundle / "f").string() +
                       "' app app:/clip.qpv");
  EXPECT_EQ(bad.status, 2) << bad.out << bad.err;
}

// The clip program: depths, attachment, duplicates up to the highest
// script depth and none past it, swaps, hit tests, bounds, points, frame
// methods, the tab index and blend mode, drags with bounds that are not
// numbers, receivers of other kinds, removal by depth and the version of a
// level that holds a loaded picture.
TEST_F(PlayTest, TheScript2ClipProgramReachesTheMovieClipMethods) {
  put("app/clip.qpv", selectionMovie().file(BodyForm::kPlain));
  std::vector<uint8_t> blue(8 * 8 * 4, 0xff);
  ASSERT_EQ(standin::host::writePng((bundle / "app" / "pic.png").string(), 8, 8, blue.data()), "");
  PlayRun run = play("app:/clip.qpv", 40, "--interval 100 --script2-program clip --capture-dir " +
                                              (bundle / "frames").string());
  EXPECT_EQ(run.status, 0) << run.out;
  const std::string lines[] = {
      "script-2 program clip step 1: depth -16383 next free 0, attachMovie _level0.b.att depth 5 next free 6 at 5 "
      "_level0.b.att at 6 undefined, unknown symbol undefined\n",
      "script-2 program clip step 1: duplicate _level0.b.dup, swapped with it 7/5, moved to 20 20\n",
      "script-2 program clip step 1: hitTest (10,10) true (150,100) true (151,5) false att true bounds 0,0,150,100 "
      "rect 0,0,150,100\n",
      "script-2 program clip step 1: _x 30: localToGlobal (1,2) 31,2 back 1,2\n",
      "script-2 program clip step 2: duplicate at the top and past it: _level0.b.far undefined undefined undefined "
      "undefined undefined\n",
      "script-2 program clip step 2: tabIndex 3 3 null undefined, blendMode multiply\n",
      "script-2 program clip step 3: after the drags _x 30, depth of a number undefined of a plain object undefined "
      "of undefined undefined hitTest of a text false\n",
      "script-2 program clip step 3: attach on a clip its argument removes undefined, att gone\n",
      "script-2 program clip step 3: removed dup: its depth undefined, b kept at -16383\n",
      // The level a picture was loaded into holds a movie made for it.
      "script-2 program clip step 3: QPV version of b 8, of the picture's level -1, of nothing -1\n",
      "script-2 program clip: done\n",
  };
  expectInOrder(run.out, lines);
}

// A clip's script-2 filters set from filter objects: the captured frames
// show the blur and then the glow, and the list reads back as new objects
// of the movie's classes with the values clamped; a list of numbers takes
// the filters away again.
TEST_F(PlayTest, AScript2IntervalFiltersANamedClip) {
  put("app/clip.qpv", clipStepsFile());
  const fs::path frames = bundle / "frames";
  PlayRun run = play("app:/clip.qpv", 40, "--interval 100 --filter-steps b --capture-dir " + frames.string());
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_FALSE(run.has("Error #")) << run.out;
  const std::string lines[] = {
      // The clip keeps its own copy of what the script gave.
      "filter step 1: the script's blur blurX=255\n",
      "filter step 1: filters=1 BlurFilter blurX=6 blurY=6 quality=15 cacheAsBitmap=true\n",
      "filter step 2: filters=1 GlowFilter color=65280 alpha=1 strength=255 quality=2 cacheAsBitmap=true\n",
      "filter step 3: filters=0 cacheAsBitmap=false\n",
  };
  expectInOrder(run.out, lines);
  const auto [distinct, files] = distinctFrames(frames, 40);
  // Plain, blurred, glowing, plain again.
  ASSERT_EQ(distinct.size(), 4u) << run.out;
  EXPECT_EQ(distinct[3], distinct[0]);
  const std::vector<int> white{255, 255, 255}, red{0xd0, 0x20, 0x20};
  EXPECT_EQ(rgbAt(files[0], 21, 10), white);
  EXPECT_EQ(rgbAt(files[0], 10, 10), red);
  // The blur spreads the red square past its edge and softens the edge.
  const std::vector<int> spread = rgbAt(files[1], 21, 10);
  ASSERT_EQ(spread.size(), 3u);
  EXPECT_LT(spread[1], 250);
  EXPECT_GT(spread[0], spread[1]);
  // Fifteen passes spread it far: even the middle is lighter.
  const std::vector<int> middle = rgbAt(files[1], 10, 10);
  ASSERT_EQ(middle.size(), 3u);
  EXPECT_NE(middle, red);
  EXPECT_LT(middle[1], spread[1]);
  // The glow is green outside the square and leaves it red.
  const std::vector<int> glow = rgbAt(files[2], 21, 10);
  ASSERT_EQ(glow.size(), 3u);
  EXPECT_GT(glow[1], glow[0]);
  EXPECT_GT(glow[1], glow[2]);
  EXPECT_EQ(rgbAt(files[2], 10, 10), red);
  // A clip that is not there: play goes on.
  PlayRun missing = play("app:/clip.qpv", 11, "--interval 100 --filter-steps nothere --capture-dir " +
                                                  (bundle / "frames2").string());
  EXPECT_EQ(missing.status, 0) << missing.out;
  EXPECT_TRUE(missing.has("filter step 1: no clip\n")) << missing.out;
  RawRun refused = runPlay("--interval 100 --filter-steps b app app:/clip.qpv");
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.firstErrorLine(), "tq-play: --filter-steps needs --interval and --capture-dir, and no --clip-steps");
}

TEST_F(PlayTest, TheWorkerMovieTracesChannelsSharedPropertiesAndAWorkersEnd) {
  put("app/worker.qpv", documentMovie(workerdoc::gen::kRecord, "tq.workerdoc.Doc"));
  PlayRun r = play("app:/worker.qpv");
  EXPECT_EQ(r.status, 0) << r.out;
  std::string traced = r.traced();
  // The worker's own thread reports that eight zero bytes are no movie
  // (it never runs): that line comes once, after the worker starts and
  // before its end reaches the main thread, but where among the main
  // thread's lines of that span depends on the threads' timing (on a
  // loaded machine it came before the main thread's next line).
  const std::string workerLine =
      "trace: [worker 2] Error: app:/worker.qpv: unknown content kind (root content that is not a movie is "
      "not shown)\n";
  const size_t workerAt = traced.find(workerLine);
  ASSERT_NE(workerAt, std::string::npos) << r.out;
  EXPECT_GT(workerAt, traced.find("trace: receive outbound")) << r.out;
  EXPECT_LT(workerAt, traced.find("trace: workerState terminated")) << r.out;
  traced.erase(workerAt, workerLine.size());
  EXPECT_EQ(traced.find(workerLine), std::string::npos) << r.out;
  // Events come in the frames after: the closed channel's state, the
  // worker's end, and the three messages queued before the listener, one
  // event each once it is added.
  EXPECT_EQ(traced,
            "trace: current true running true true true\n"
            "trace: states new running terminated\n"
            "trace: terminate primordial caught Error: Error #3732: Worker.terminate is only available for "
            "background workers.\n"
            "trace: channel to null caught TypeError: Error #2007: Parameter receiver must be non-null.\n"
            "trace: own [object MessageChannel] open false undefined\n"
            "trace: available true\n"
            "trace: received 7\n"
            "trace: received 2.5\n"
            "trace: received text\n"
            "trace: copy false 1\n"
            "trace: itself true\n"
            "trace: undefined undefined false\n"
            "trace: shared false 1 true undefined\n"
            "trace: closing closing\n"
            "trace: received a\n"
            "trace: received b\n"
            "trace: closed closed\n"
            "trace: send closed caught Error: Error #3738: MessageChannel is closed.\n"
            "trace: receive closed caught Error: Error #3738: MessageChannel is closed.\n"
            "trace: worker new false 1\n"
            "trace: createWorker null caught TypeError: Error #2007: Parameter qpv must be non-null.\n"
            "trace: send inbound caught ArgumentError: Error #3736: MessageChannel is not a sender.\n"
            "trace: receive inbound undefined\n"
            "trace: receive outbound caught ArgumentError: Error #3737: MessageChannel is not a receiver.\n"
            "trace: start again caught Error: Error #1511: Worker is already started.\n"
            "trace: done\n"
            "trace: channelState closed\n"
            "trace: workerState terminated\n"
            "trace: start ended caught Error: Error #1511: Worker is already started.\n"
            "trace: terminated false\n"
            "trace: listening 2\n"
            "trace: channelMessage channelMessage 10\n"
            "trace: channelMessage channelMessage 20\n"
            "trace: channelMessage channelMessage 30\n")
      << r.out;
  EXPECT_FALSE(r.has("Uncaught")) << r.out;
}

// The main movie carries the worker movie as binary data bound to a
// ByteArray class; `cut` keeps only the first half of the worker's bytes.
std::vector<uint8_t> workerMainMovie(bool cut, const char* workerClass = "tq.workerdoc.Echo",
                                     const char* mainClass = "tq.workerdoc.Main") {
  std::vector<uint8_t> worker = documentMovie(workerdoc::gen::kRecord, workerClass);
  if (cut) worker.resize(worker.size() / 2);
  MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2).fileAttributes(8).doScriptBlock(0, "", stubOf(workerdoc::gen::kRecord));
  moviewriter::TagBody b;
  b.u16(40).u32(0).bytes(worker);
  w.tag(87, b);
  w.symbolClass({{0, mainClass}, {40, "tq.workerdoc.WorkerMovie"}});
  w.showFrame().showFrame().end();
  return w.file(BodyForm::kPlain);
}

TEST_F(PlayTest, AWorkerRunsTheMoviesOwnBytesAndAnswersOverChannels) {
  put("app/main.qpv", workerMainMovie(false));
  PlayRun r = play("app:/main.qpv", 12);
  EXPECT_EQ(r.status, 0) << r.out;
  std::string traced = r.traced();
  // The worker's lines are marked with its id. The clock waits for the
  // worker, so each event names the same frame (enterFrame events before
  // it) every run: the start, the question and its answer before the
  // first. The end is not held: the terminated worker's state can reach
  // the main movie in the frame that asked for it or in the next (it is
  // posted from the worker's thread while the main player serves its
  // messages), so its frame is not compared. Made without application privileges, the
  // application's worker runs in the local-with-network sandbox: it has no
  // application folder and may not ask for the application's id.
  for (const char* frame : {"terminated frame 0\n", "terminated frame 1\n"})
    if (size_t at = traced.find(frame); at != std::string::npos) traced.replace(at, std::strlen(frame), "terminated frame N\n");
  EXPECT_EQ(traced,
            "trace: main new 88 application\n"
            "trace: [worker 2] echo false running localWithNetwork\n"
            "trace: [worker 2] echo folder null\n"
            "trace: [worker 2] echo id caught Error: Only Application content can access the NativeApplication "
            "object.\n"
            "trace: [worker 2] echo clipboard 3731\n"
            "trace: [worker 2] echo general null\n"
            "trace: [worker 2] echo roll 3731 false false denied\n"
            "trace: [worker 2] echo camera 3731 false denied\n"
            "trace: [worker 2] echo devices true 0 granted null\n"
            "trace: [worker 2] echo menu 3731\n"
            "trace: workerState running frame 0\n"
            "trace: [worker 2] echo got 7\n"
            "trace: answer 49 frame 0\n"
            "trace: terminate true\n"
            "trace: workerState terminated frame N\n")
      << r.out;
  EXPECT_FALSE(r.has("Error #")) << r.out;
  // The host's capture devices are the main player's: under --camera the
  // worker still finds no camera.
  const std::string clip = (bundle / "clip.y4m").string();
  ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=15 -frames:v 2 "
                         "-pix_fmt yuv420p '" + clip + "'").c_str()),
            0);
  PlayRun withCamera = play("app:/main.qpv", 12, "--camera '" + clip + "'");
  EXPECT_EQ(withCamera.status, 0) << withCamera.out;
  EXPECT_TRUE(withCamera.has("trace: [worker 2] echo devices true 0 granted null\n")) << withCamera.out;
}

TEST_F(PlayTest, AWorkerGivenApplicationPrivilegesRunsInTheApplicationSandbox) {
  put("app/main.qpv", workerMainMovie(false, "tq.workerdoc.Echo", "tq.workerdoc.TrustingMain"));
  PlayRun r = play("app:/main.qpv", 12);
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string traced = r.traced();
  EXPECT_NE(traced.find("trace: main new 88 application\n"), std::string::npos) << r.out;
  EXPECT_NE(traced.find("trace: [worker 2] echo false running application\n"), std::string::npos) << r.out;
  // In the application sandbox the worker has its creator's application
  // folder (the bundle's) and an id of its own.
  EXPECT_NE(traced.find("trace: [worker 2] echo folder " + fs::canonical(bundle / "app").string() + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(traced.find("trace: [worker 2] echo id [Worker]\n"), std::string::npos) << r.out;
  EXPECT_NE(traced.find("trace: [worker 2] echo clipboard 3731\n"), std::string::npos) << r.out;
  EXPECT_NE(traced.find("trace: [worker 2] echo general null\n"), std::string::npos) << r.out;
  EXPECT_NE(traced.find("trace: [worker 2] echo roll 3731 false false denied\n"), std::string::npos) << r.out;
  EXPECT_NE(traced.find("trace: [worker 2] echo camera 3731 false denied\n"), std::string::npos) << r.out;
  EXPECT_NE(traced.find("trace: answer 49 frame 0\n"), std::string::npos) << r.out;
  EXPECT_FALSE(r.has("Error #")) << r.out;
}

TEST_F(PlayTest, AWorkerBlockedInReceiveLetsTheMainMovieGoOnAndEndsWhenTerminatedThere) {
  put("app/main.qpv", workerMainMovie(false, "tq.workerdoc.Blocker"));
  PlayRun r = play("app:/main.qpv", 12);
  EXPECT_EQ(r.status, 0) << r.out;
  // A blocked worker does not hold the clock; once woken it runs beside
  // the main movie, so each side's lines are in order, not their mix.
  std::string mainLines, workerLines;
  for (size_t at = r.out.find("trace: "); at != std::string::npos; at = r.out.find("trace: ", at + 1)) {
    std::string line = r.out.substr(at, r.out.find('\n', at) + 1 - at);
    // Which frame the answer lands in depends on the woken thread's speed.
    if (size_t frame = line.find(" frame "); frame != std::string::npos) line = line.substr(0, frame) + "\n";
    (line.rfind("trace: [worker 2] ", 0) == 0 ? workerLines : mainLines) += line;
  }
  EXPECT_EQ(mainLines,
            "trace: main new 91 application\n"
            "trace: workerState running\n"
            "trace: answer 49\n"
            "trace: terminate true\n"
            "trace: workerState terminated\n")
      << r.out;
  EXPECT_EQ(workerLines,
            "trace: [worker 2] blocker waits 0\n"
            "trace: [worker 2] blocker got 7\n"
            "trace: [worker 2] blocker waits 1\n")
      << r.out;
  EXPECT_FALSE(r.has("Error #")) << r.out;
}

TEST_F(PlayTest, AMutexAndConditionSentToAWorkerHandOverBetweenTheTwo) {
  put("app/main.qpv", workerMainMovie(false, "tq.workerdoc.Waiter", "tq.workerdoc.SyncMain"));
  PlayRun r = play("app:/main.qpv", 12);
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string traced = r.traced();
  // Each line follows from the one before (the wake needs the notify,
  // the notify the lock, the lock the worker's wait).
  EXPECT_EQ(traced,
            "trace: [worker 2] waiter true\n"
            "trace: from worker waiting\n"
            "trace: main holds the mutex\n"
            "trace: [worker 2] waiter woken\n"
            "trace: from worker done\n"
            "trace: terminate true\n")
      << r.out;
  EXPECT_FALSE(r.has("Error #")) << r.out;
}

TEST_F(PlayTest, AWorkerWhoseBytesAreCutEndsWithoutRunning) {
  put("app/main.qpv", workerMainMovie(true));
  PlayRun r = play("app:/main.qpv", 12);
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string traced = r.traced();
  // Its load's report, marked; never "running"; the main movie goes on
  // (the end's frame, as above, is not compared).
  EXPECT_EQ(traced.substr(0, traced.find(" frame ")),
            "trace: main new 44 application\n"
            "trace: [worker 2] Error: app:/main.qpv: body ends at 44 of 88 bytes\n"
            "trace: workerState terminated")
      << r.out;
  EXPECT_EQ(std::count(traced.begin(), traced.end(), '\n'), 3) << r.out;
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
  const std::string traced = r.traced();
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
  expectCutMovieRunsNoScript(displayTreeMovie(), "treecut", 3);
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
  const std::string traced = r.traced();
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

// A sprite bound to a symbol class that a later frame places gets its
// object in that frame's script phase, once per placement (the frame it
// stays on makes none), before the root hears its "added" with the
// root's property of its name already set. Five frames of a three-frame
// root: the crate comes on frame 2, stays on 3, goes when the root loops
// to 1 and comes again, a new one, on the second frame 2. A symbol placed
// below it whose constructor throws is reported each time and the crate
// is still made.
TEST_F(PlayTest, APlacedSymbolGetsItsObjectInTheScriptPhaseOfItsFrame) {
  MovieWriter w(14);
  w.frameHeader(0, 4000, 0, 2000, 60 << 8, 3).fileAttributes(8);
  w.backgroundColor(0xffffff);
  w.doScriptBlock(0, "", stubOf(dispdoc::gen::kRecord));
  w.symbolClass({{0, "tq.dispdoc.PlacedDoc"}, {5, "tq.dispdoc.Crate"}, {6, "tq.dispdoc.Jammed"}});
  MovieWriter crate(14);
  crate.showFrame().showFrame();
  w.defineSprite(5, crate);
  MovieWriter jammed(14);
  jammed.showFrame();
  w.defineSprite(6, jammed);
  w.showFrame();
  MovieWriter::Placement j;
  j.depth = 1;
  j.character = 6;
  MovieWriter::Placement c;
  c.depth = 2;
  c.character = 5;
  c.name = "crate";
  w.placeObject2(j).placeObject2(c).showFrame().showFrame().end();
  put("app/placed.qpv", w.file(BodyForm::kPlain));
  PlayRun r = play("app:/placed.qpv", 5);
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string jam = "trace: TypeError: Error #1009: Cannot access a property or method of a null object reference.\n";
  const std::string made = "trace: crate constructed crate 2\ntrace: added 2 true true\n";
  EXPECT_EQ(r.traced(), jam + made + jam + made) << r.out;
}

// A placed symbol sprite whose own first frame places another: the inner
// object is made once, by the outer one's construction (before the outer
// constructor's body goes on), and neither is made again while both
// timelines loop for ten frames.
TEST_F(PlayTest, NestedPlacedSymbolsAreEachConstructedOnce) {
  MovieWriter w(14);
  w.frameHeader(0, 4000, 0, 2000, 60 << 8, 1).fileAttributes(8);
  w.doScriptBlock(0, "", stubOf(dispdoc::gen::kRecord));
  w.symbolClass({{5, "tq.dispdoc.Crate"}, {6, "tq.dispdoc.Crate"}});
  MovieWriter inner(14);
  inner.showFrame().showFrame();
  w.defineSprite(5, inner);
  MovieWriter::Placement i;
  i.depth = 1;
  i.character = 5;
  i.name = "inner";
  MovieWriter outer(14);
  outer.placeObject2(i).showFrame().showFrame().showFrame();
  w.defineSprite(6, outer);
  MovieWriter::Placement o;
  o.depth = 1;
  o.character = 6;
  o.name = "outer";
  w.placeObject2(o).showFrame().end();
  put("app/nested.qpv", w.file(BodyForm::kPlain));
  PlayRun r = play("app:/nested.qpv", 10);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.traced(), "trace: crate constructed inner 2\ntrace: crate constructed outer 3\n") << r.out;
}

// The value a place object 4 carries after its fields becomes the placed
// object's metaData after its constructor (which sees none) and before its
// "added". A value that is no object is dropped; bytes that end inside
// the value, a count far beyond the bytes and nesting past the stack's
// limit are each reported, and their objects are made and heard without
// metaData. Place object 3 carries no value: its trailing bytes are
// not read.
// A frame label heard by script: each label of the root's two scenes
// ("one": frames 1 and 2, "intro" on 2; "two": frames 3 and 4, "end" on
// its second) hears "frameLabel" on the frame the root enters it, and
// again when the root comes round to it, never on another frame: the
// root stopped on "end" the second time stays there without hearing it
// again.
TEST_F(PlayTest, FrameLabelsHearTheirEventAsTheClipEntersTheirFrame) {
  MovieWriter w(14);
  w.frameHeader(0, 4000, 0, 2000, 60 << 8, 4).fileAttributes(8);
  moviewriter::TagBody scenes;
  scenes.u8(2).u8(0).string("one").u8(2).string("two");
  scenes.u8(2).u8(1).string("intro").u8(3).string("end");
  w.tag(86, scenes.data());
  w.doScriptBlock(0, "", stubOf(dispdoc::gen::kRecord));
  w.symbolClass({{0, "tq.dispdoc.LabelDoc"}});
  w.showFrame();
  moviewriter::TagBody intro, end;
  intro.string("intro");
  end.string("end");
  w.tag(43, intro).showFrame().showFrame();
  w.tag(43, end).showFrame().end();
  put("app/labels.qpv", w.file(BodyForm::kPlain));
  PlayRun r = play("app:/labels.qpv", 12);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.traced(), "trace: label intro 2\ntrace: label end 2\ntrace: label intro 2\ntrace: label end 2\n")
      << r.out;
}

TEST_F(PlayTest, APlacementsValueIsItsObjectsMetaDataBeforeItsAdded) {
  MovieWriter w(14);
  w.frameHeader(0, 4000, 0, 2000, 60 << 8, 2).fileAttributes(8);
  w.doScriptBlock(0, "", stubOf(dispdoc::gen::kRecord));
  w.symbolClass({{0, "tq.dispdoc.MetaDoc"}, {5, "tq.dispdoc.Tagged"}});
  MovieWriter tagged(14);
  tagged.showFrame();
  w.defineSprite(5, tagged);
  // {label: "crate", n: 5}: an anonymous dynamic object.
  const std::vector<uint8_t> good = {0x0A, 0x0B, 0x01, 0x0B, 'l', 'a', 'b', 'e', 'l', 0x06, 0x0B, 'c', 'r',
                                     'a',  't',  'e',  0x03, 'n', 0x04, 0x05, 0x01};
  std::vector<uint8_t> deep;
  for (int i = 0; i < 100000; ++i) deep.insert(deep.end(), {0x09, 0x03, 0x01});  // [[[...
  deep.push_back(0x01);
  const std::pair<const char*, std::vector<uint8_t>> cases[] = {
      {"good", good},
      {"text", {0x06, 0x05, 'h', 'i'}},
      {"cut", std::vector<uint8_t>(good.begin(), good.begin() + 7)},
      {"huge", {0x09, 0xFF, 0xFF, 0xFF, 0xFF}},  // 2^28 - 1 elements in 5 bytes
      {"deep", deep},
  };
  MovieWriter::Placement first;
  first.character = 5;
  first.name = "first";
  w.placeObject4(first, good).showFrame();
  uint16_t depth = 2;
  for (const auto& [name, value] : cases) {
    MovieWriter::Placement p;
    p.depth = depth++;
    p.character = 5;
    p.name = name;
    w.placeObject4(p, value);
  }
  MovieWriter::Placement three;
  three.depth = depth;
  three.character = 5;
  three.name = "three";
  w.placeObject4(three, good, 70);
  w.showFrame().end();
  put("app/meta.qpv", w.file(BodyForm::kPlain));
  PlayRun r = play("app:/meta.qpv", 2);
  EXPECT_EQ(r.status, 0) << r.out;
  // The deep value overflows the stack while the error's class is not
  // made yet: making it needs the handler's room.
  EXPECT_EQ(r.traced(),
            "trace: tagged first null\n"
            "trace: first crate\n"
            "trace: tagged good null\n"
            "trace: added good crate 5 true\n"
            "trace: tagged text null\n"
            "trace: added text null\n"
            "trace: tagged cut null\n"
            "trace: Error: Error #2030: End of file was encountered.\n"
            "trace: added cut null\n"
            "trace: tagged huge null\n"
            "trace: Error: Error #2030: End of file was encountered.\n"
            "trace: added huge null\n"
            "trace: tagged deep null\n"
            "trace: Error: Error #1023\n"
            "trace: added deep null\n"
            "trace: tagged three null\n"
            "trace: added three null\n")
      << r.out;
}

// What a frame script's goto placed is made when the goto is taken (after
// the script returns), before the target frame's script runs: frame 1's
// script goes to frame 3, whose placed crate frame 3's script finds.
TEST_F(PlayTest, WhatAFrameScriptsGotoPlacedIsMadeBeforeTheTargetsScript) {
  MovieWriter w(14);
  w.frameHeader(0, 4000, 0, 2000, 60 << 8, 3).fileAttributes(8);
  w.backgroundColor(0xffffff);
  w.doScriptBlock(0, "", stubOf(dispdoc::gen::kRecord));
  w.symbolClass({{0, "tq.dispdoc.GotoDoc"}, {5, "tq.dispdoc.Crate"}});
  MovieWriter crate(14);
  crate.showFrame().showFrame();
  w.defineSprite(5, crate);
  w.showFrame().showFrame();
  MovieWriter::Placement c;
  c.depth = 1;
  c.character = 5;
  c.name = "crate";
  w.placeObject2(c).showFrame().end();
  put("app/goto.qpv", w.file(BodyForm::kPlain));
  PlayRun r = play("app:/goto.qpv", 4);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.traced(),
            "trace: first 1\n"
            "trace: crate constructed crate 2\n"
            "trace: third 3 true\n")
      << r.out;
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
  const std::string traced = r.traced();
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

// The sampler functions without a sampler (no player core has one) answer
// their neutral values and sampling calls do nothing; without a debugger
// the trace switch reads 0 and keeps no listener (a text included); every
// XMLUI method refuses.
TEST_F(PlayTest, SamplerFunctionsAnswerNeutralValuesAndXmluiRefuses) {
  put("app/sampler.qpv", documentMovie(systemdoc::gen::kRecord, "tq.systemdoc.SamplerDoc"));
  PlayRun r = play("app:/sampler.qpv");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.traced(),
            "trace: count -1\n"
            "trace: sizes 0 0 0 0 0\n"
            "trace: started -1 undefined\n"
            "trace: members undefined undefined\n"
            "trace: counts -1 -1 -1 false\n"
            "trace: closures null undefined null\n"
            "trace: levels 0 0 0\n"
            "trace: listener false\n"
            "trace: listener null null\n"
            "trace: XMLUI getProperty caught Error: Error #2013: Feature can only be used in Glint Authoring.\n"
            "trace: XMLUI setProperty caught Error: Error #2013: Feature can only be used in Glint Authoring.\n"
            "trace: XMLUI accept caught Error: Error #2013: Feature can only be used in Glint Authoring.\n"
            "trace: XMLUI cancel caught Error: Error #2013: Feature can only be used in Glint Authoring.\n")
      << r.out;
}

// Text of several charsets through a movie's byte arrays (names looked up
// in the process-wide charset table the player's globals share) and the
// system code page under useCodePage: each charset's bytes and the text read
// back, an unknown name writing nothing, the same in a second run; a cut
// movie runs no script.
TEST_F(PlayTest, CodePageTextThroughAMovieIsTheSameInEveryRun) {
  put("app/codepage.qpv", documentMovie(systemdoc::gen::kRecord, "tq.systemdoc.CodePageDoc"));
  // The system code page is the locale's: UTF-8 here, where a lone E9 is
  // no character.
  const char* locale = std::getenv("LC_ALL");
  const std::string saved = locale ? locale : "";
  ::setenv("LC_ALL", "C.UTF-8", 1);
  // "caf\u00e9 \u20ac \u65e5" in each charset: '?' for what it lacks.
  const std::string expected =
      "trace: windows-1252 636166E92080203F caf\xc3\xa9 \xe2\x82\xac ?\n"
      "trace: ISO-8859-1 636166E9203F203F caf\xc3\xa9 ? ?\n"
      "trace: shift_jis 6361663F203F2093FA caf? ? \xe6\x97\xa5\n"
      "trace: euc-kr 6361663F20A2E620ECED caf? \xe2\x82\xac \xe6\x97\xa5\n"
      "trace: unicodeFFFE 00630061006600E9002020AC002065E5 caf\xc3\xa9 \xe2\x82\xac \xe6\x97\xa5\n"
      "trace: utf-8 636166C3A920E282AC20E697A5 caf\xc3\xa9 \xe2\x82\xac \xe6\x97\xa5\n"
      "trace: no-such-charset  \n"
      "trace: system code page A\xef\xbf\xbd\n"
      "trace: utf-8 A\xc3\xa9\n";
  PlayRun first = play("app:/codepage.qpv");
  PlayRun second = play("app:/codepage.qpv");
  if (locale) ::setenv("LC_ALL", saved.c_str(), 1);
  else ::unsetenv("LC_ALL");
  EXPECT_EQ(first.status, 0) << first.out;
  EXPECT_EQ(first.traced(), expected) << first.out;
  EXPECT_EQ(second.status, 0) << second.out;
  EXPECT_EQ(second.traced(), first.traced());
  expectCutMovieRunsNoScript(documentMovie(systemdoc::gen::kRecord, "tq.systemdoc.CodePageDoc"), "codepagecut", 10);
}

// The server string of the default device profile as tq-play shows it.
constexpr const char* kPlayServerString =
    "A=t&SA=t&SV=t&EV=t&MP3=t&AE=t&VE=t&ACC=f&PR=f&SP=f&SB=f&DEB=f&V=IOS%2051%2C1%2C3%2C6&M=Kelvo%20iOS"
    "&R=1280x800&COL=color&AR=1&OS=iPhone%20OS%2016.0%20x86_64&ARCH=ARM&L=en&IME=false&PR32=false&PR64=true"
    "&CAS=64&LS=en&PT=Desktop&AVD=f&LFD=f&WD=t&TLS=t&ML=5.1&DP=132";

// Both engines read the player's one capabilities record: the server
// string the script-3 Capabilities class gives the system movie and the
// one the script-2 System.capabilities natives fill are the same string,
// accessibility is false in both (the script-2 defaults said true), and
// the natives answer nothing for a receiver that is no object or for
// surplus arguments; the flag wants the interval and takes no value.
TEST_F(PlayTest, BothScriptEnginesReadOneCapabilitiesRecord) {
  put("app/system.qpv", documentMovie(systemdoc::gen::kRecord, "tq.systemdoc.Doc"));
  PlayRun r = play("app:/system.qpv", 10, "--interval 10 --script2-capabilities");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.has(std::string("trace: capabilities serverString ") + kPlayServerString + "\n")) << r.out;
  EXPECT_TRUE(r.has(std::string("script-2 capabilities: serverString ") + kPlayServerString + "\n")) << r.out;
  EXPECT_TRUE(r.has("script-2 capabilities: hasAccessibility false screenDPI 132 version IOS 51,1,3,6 "
                    "os iPhone OS 16.0 x86_64 languages[0] en\n"))
      << r.out;
  EXPECT_TRUE(r.has("script-2 capabilities: query undefined, on a number undefined, second entry 0\n")) << r.out;
  const size_t first = r.out.find("script-2 capabilities: serverString");
  EXPECT_EQ(r.out.find("script-2 capabilities: serverString", first + 1), std::string::npos) << r.out;
  RawRun alone = runPlay("--script2-capabilities app app:/system.qpv");
  EXPECT_EQ(alone.status, 2);
  EXPECT_EQ(alone.firstErrorLine(), "tq-play: --script2-capabilities needs --interval");
  RawRun valued = runPlay("--interval 10 --script2-capabilities=1 app app:/system.qpv");
  EXPECT_EQ(valued.status, 2);
  EXPECT_NE(valued.err.find("--script2-capabilities takes no value"), std::string::npos) << valued.err;
}

// The bundle's jitter settings reach the script core through the movie's
// host: with jitter (exempt or not) and with damaged values (clamped) the
// movie runs as without and reads the same clock.
TEST_F(PlayTest, JitterSettingsFromTheBundleKeepTheClockReadings) {
  put("app/system.qpv", documentMovie(systemdoc::gen::kRecord, "tq.systemdoc.Doc"));
  const std::string longPattern(100000, '*');
  const std::string configs[] = {
      "TimerJitterMicroseconds=1000\nEventJitterMicroseconds=1000\n",
      "TimerJitterMicroseconds=1000\nEventJitterMicroseconds=1000\nInsecureJitterDisabledDomain=*.example.com\n",
      "TimerJitterMicroseconds=-7zz\nEventJitterMicroseconds=99999999999999999999\nInsecureJitterDisabledDomain=\n"
      "InsecureJitterDisabledDomain=" + longPattern + ".x\n",
  };
  for (const std::string& config : configs) {
    SCOPED_TRACE(config.substr(0, 120));
    std::ofstream(bundle / "app" / "tqs.cfg") << config;
    PlayRun r = play("app:/system.qpv");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.traced().rfind("trace: getTimer 0\ntrace: a 1 null\n", 0), 0u) << r.out;
  }
  fs::remove(bundle / "app" / "tqs.cfg");
}

TEST_F(PlayTest, TheSystemMovieTracesTheClockEscapesDefinitionsAndCaughtErrors) {
  put("app/system.qpv", documentMovie(systemdoc::gen::kRecord, "tq.systemdoc.Doc"));
  PlayRun r = play("app:/system.qpv");
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string traced = r.traced();
  EXPECT_EQ(traced,
            "trace: getTimer 0\n"
            "trace: a 1 null\n"
            "trace: escape a%20b%2F%C3%A9\n"
            "trace: unescape ABc1d\n"
            "trace: definition [class Security] true\n"
            "trace: vector [class Vector.<String>]\n"
            "trace: unknown caught ReferenceError: Error #1065: Variable tq.nowhere::Thing is not defined.\n"
            "trace: prototypes true true\n"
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
            "trace: system ime true true\n"
            "trace: setClipboard null caught TypeError: Error #2007: Parameter text must be non-null.\n"
            "trace: capabilities flags false true false false true true false false true true true false false false "
            "true false\n"
            "trace: capabilities texts ARM color 5.1 64 0\n"
            "trace: capabilities serverString " + std::string(kPlayServerString) + "\n"
            "trace: privateMemory true 0\n"
            "trace: TQExecute caught Error: Error #2013: Feature can only be used in Glint Authoring.\n"
            "trace: watson false\n"
            "trace: exit caught SecurityError: Error #2018: System.exit is only available in the standalone Glint "
            "Player.\n"
            "trace: domain false null [class Doc] false\n"
            // The library's three classes and its package function.
            "trace: definitions 5 true\n"
            "trace: child domain false null\n"
            "trace: domainMemory 1023 caught Error: Error #1504: End of file.\n"
            "trace: proxy 9\n"
            "trace: proxy sideless null\n"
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
  const std::string traced = r.traced();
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

// Three HTTP servers on 127.0.0.1 (Python's http.server), one thread each:
// A serves the files of the folder it is given and answers good, 404,
// truncated (a text, and half of the folder's tune.mp3) and redirected
// data; B and C serve data with a master policy
// file that lets 127.0.0.1 in (B) or only another domain (C). Their ports
// are printed on one line.
const char kStreamServers[] = R"(import http.server, socketserver, sys, threading, os
FOLDER = sys.argv[1]
class H(http.server.BaseHTTPRequestHandler):
    def answer(self, status, body, headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        p = self.path
        kind = self.server.kind
        if p == "/crossdomain.xml":
            self.server.policies += 1
        if kind == "B" and p == "/crossdomain.xml":
            return self.answer(200, b'<?xml version="1.0"?><cross-domain-policy><allow-access-from domain="127.0.0.1"/></cross-domain-policy>', [("Content-Type", "text/x-cross-domain-policy")])
        if kind == "C" and p == "/crossdomain.xml":
            return self.answer(200, b'<cross-domain-policy><allow-access-from domain="*.example.org"/></cross-domain-policy>', [("Content-Type", "text/xml")])
        if kind != "A":
            return self.answer(200, ("far data from " + kind).encode(), [("Content-Type", "text/plain")])
        if p.split("?")[0] == "/good.txt":
            return self.answer(200, b"good data", [("Content-Type", "text/plain")])
        if p == "/amf.bin":
            return self.answer(200, b"\x06\x05hi\x06\x0bhi", [("Content-Type", "application/octet-stream")])
        if p == "/vars.txt":
            return self.answer(200, b"a=1&b=two%20words", [("Content-Type", "text/plain")])
        if p == "/moved.txt":
            return self.answer(302, b"", [("Location", "/good.txt")])
        if p == "/appid.txt":
            return self.answer(200, ",".join(self.headers.get_all("x-zoa-appid") or []).encode(), [("Content-Type", "text/plain")])
        if p == "/counted.txt":
            # Fresh for an hour, with a tag; counted to show what the cache answered.
            self.server.counted += 1
            if self.headers.get("If-None-Match") == '"t1"':
                return self.answer(304, b"", [("ETag", '"t1"')])
            return self.answer(200, ("n=%d" % self.server.counted).encode(), [("Content-Type", "text/plain"), ("Cache-Control", "max-age=3600"), ("ETag", '"t1"')])
        if p == "/asked.txt":
            return self.answer(200, ("asked %d" % self.server.counted).encode(), [("Content-Type", "text/plain")])
        if p == "/ctype.txt":
            return self.answer(200, (self.headers.get("Content-Type") or "none").encode(), [("Content-Type", "text/plain")])
        if p.startswith("/hop.txt"):
            return self.answer(302, b"", [("Location", "/good.txt?z=2")])
        if p.startswith("/moved.mp3"):
            return self.answer(302, b"", [("Location", "/tune.mp3?z=2")])
        if p == "/far.mp3":
            return self.answer(302, b"", [("Location", "http://localhost:%d/tune.mp3?q=3" % servers[2].server_address[1])])
        p = p.split("?")[0]
        if p == "/cut.txt":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            self.close_connection = True
            return
        if p == "/cut.mp3":
            with open(os.path.join(FOLDER, "tune.mp3"), "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        name = os.path.realpath(os.path.join(FOLDER, p.lstrip("/")))
        if name.startswith(os.path.realpath(FOLDER) + os.sep) and os.path.isfile(name):
            with open(name, "rb") as f:
                return self.answer(200, f.read(), [("Content-Type", "application/octet-stream")])
        self.answer(404, b"no such file", [("Content-Type", "text/plain")])
    def log_message(self, *a):
        pass
class S(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
servers = []
for kind in "ABC":
    s = S(("127.0.0.1", 0), H)
    s.kind = kind
    s.counted = 0
    s.policies = 0
    servers.append(s)
    threading.Thread(target=s.serve_forever, daemon=True).start()
print(" ".join(str(s.server_address[1]) for s in servers), flush=True)
sys.stdin.read()
# What they were asked: A's counted file, B's and C's policy files.
print(servers[0].counted, servers[1].policies, servers[2].policies, flush=True)
)";

// The three servers above, run from `bundle`'s "app" folder until stop or
// the end of the scope (their stdin is a pipe: they end when it closes).
struct StreamServers {
  explicit StreamServers(const fs::path& bundle) {
    const fs::path script = bundle / "servers.py";
    std::ofstream(script) << kStreamServers;
    const std::string command = "python3 '" + script.string() + "' '" + (bundle / "app").string() + "'";
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0) return;
    if (pipe(fromChild) != 0) return;
    pid = fork();
    if (pid < 0) return;
    if (pid == 0) {
      dup2(toChild[0], 0);
      dup2(fromChild[1], 1);
      close(toChild[1]);
      close(fromChild[0]);
      execlp("sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    input = toChild[1];
    ports = fdopen(fromChild[0], "r");
    started = ports && std::fscanf(ports, "%d %d %d", &a, &b, &c) == 3;
  }
  ~StreamServers() { stop(); }
  void stop() {
    if (pid <= 0) return;
    close(input);
    if (ports && std::fscanf(ports, "%d %d %d", &countedA, &policiesB, &policiesC) != 3) countedA = -1;
    if (ports) std::fclose(ports);
    ports = nullptr;
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  pid_t pid = -1;
  int input = -1;
  FILE* ports = nullptr;
  bool started = false;
  int a = 0, b = 0, c = 0;
  // Read at stop: how often A served "counted.txt", B and C their policy
  // files (-1: not told).
  int countedA = -1, policiesB = -1, policiesC = -1;
};

// The stream test movie with `list` (URLs, one a line) as its list asset.
std::vector<uint8_t> streamMovie(const std::string& list) {
  MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2).fileAttributes(8).doScriptBlock(0, "", stubOf(netdoc::gen::kRecord));
  moviewriter::TagBody data;
  data.u16(7).u32(0).bytes(std::vector<uint8_t>(list.begin(), list.end()));
  w.tag(87, data);
  w.symbolClass({{7, "tq.netdoc.UrlList"}, {0, "tq.netdoc.StreamDoc"}});
  w.showFrame().showFrame().end();
  return w.file(BodyForm::kPlain);
}

// A request naming a signed component by its SHA-256 digest is served
// from the player's component cache when the cache holds it: the file's
// bytes as a local load gives them (status 0), reported under the
// request's own URL, the server not asked. Without the entry the network
// answers; an entry whose bytes do not match their digest fails the load
// (2032) and is not served. Each use is recorded beside the entry.
TEST_F(PlayTest, ASignedComponentComesFromTheCacheWhenItsDigestMatches) {
  if (std::system("python3 -c 'import http.server' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  StreamServers servers(bundle);
  if (!servers.started) FAIL() << "the servers did not start";
  auto sha256 = [](const std::string& text) {
    return testing::runCommand("python3 -c 'import hashlib, sys; print(hashlib.sha256(sys.argv[1].encode()).hexdigest(), "
                               "end=\"\")' '" + text + "'")
        .out;
  };
  const std::string good = sha256("cached component"), damaged = sha256("the real bytes");
  ASSERT_EQ(good.size(), 64u);
  const std::string served = "server copy";
  put("app/comp.bin", std::vector<uint8_t>(served.begin(), served.end()));
  put("app/stream.qpv", streamMovie("good.txt\nD " + good + " comp.bin\nD " + damaged + " comp.bin"));
  const std::string root = "http://127.0.0.1:" + std::to_string(servers.a);
  const fs::path data = bundle / "data";
  auto run = [&] {
    return testing::runCommand("XDG_DATA_HOME='" + data.string() + "' " + std::string(TQ_PLAY_PATH) +
                               " --headless --frames 60 " + (bundle / "app").string() + " '" + root + "/stream.qpv'");
  };
  // An empty cache: both loads go to the server.
  PlayRun first = run();
  EXPECT_EQ(first.status, 0) << first.out;
  const std::string fromServer = "trace: open true\ntrace: httpStatus 200 false " + root +
                                 "/comp.bin\ntrace: complete 11 true server copy\n";
  EXPECT_NE(first.traced().find("trace: load D " + good + " comp.bin\n" + fromServer), std::string::npos)
      << first.traced();
  // The cache folder was made on first use: <storage>/AssetCache/<8 characters>.
  fs::path folder;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(data))
    if (e.is_directory() && e.path().parent_path().filename() == "AssetCache") folder = e.path();
  ASSERT_FALSE(folder.empty()) << "no cache folder under " << data;
  EXPECT_EQ(folder.filename().string().size(), 8u);
  auto upper = [](std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  std::ofstream(folder / (upper(good).substr(0, 40) + ".qvz"), std::ios::binary) << "cached component";
  std::ofstream(folder / (upper(damaged).substr(0, 40) + ".qvz"), std::ios::binary) << "swapped bytes";
  PlayRun second = run();
  servers.stop();
  EXPECT_EQ(second.status, 0) << second.out;
  EXPECT_NE(second.traced().find("trace: load D " + good + " comp.bin\ntrace: open true\ntrace: httpStatus 0 false " +
                                 root + "/comp.bin\ntrace: complete 16 true cached component\n"
                                 "trace: load D " + damaged + " comp.bin\ntrace: httpStatus 0 false " + root +
                                 "/comp.bin\ntrace: ioError 2032 Error #2032: Stream Error. URL: " + root +
                                 "/comp.bin\n"),
            std::string::npos)
      << second.traced();
  // The use record: unshared, a time, one use, the whole digest, the
  // requester's hash.
  std::ifstream in(folder / (upper(good).substr(0, 40) + ".heu"), std::ios::binary);
  const std::string record((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::string> fields;
  for (size_t start = 0; start < record.size();) {
    const size_t end = record.find('\0', start);
    ASSERT_NE(end, std::string::npos) << "an unterminated field";
    fields.push_back(record.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_EQ(fields.size(), 5u);
  EXPECT_EQ(fields[0], "0");
  EXPECT_GT(std::stod(fields[1]), 1.6e12);
  EXPECT_EQ(fields[2], "1");
  EXPECT_EQ(fields[3], upper(good));
  EXPECT_EQ(fields[4], upper(sha256(root + "/stream.qpv")));
}

// useRedirectedURL: a request loads where another request's load ended,
// at that origin with its own path, or in that folder with its own last
// segment, then through String.replace with a pattern and its
// replacement; a source never loaded is refused (2037) and nothing loads.
TEST_F(PlayTest, ARedirectedRequestLoadsWhereItsSourceEnded) {
  if (std::system("python3 -c 'import http.server' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  StreamServers servers(bundle);
  if (!servers.started) FAIL() << "the servers did not start";
  const std::string far = "http://localhost:" + std::to_string(servers.b);
  put("app/stream.qpv", streamMovie("good.txt\n" + far + "/data.txt\nR dir/other.txt?q=1\nRW sub/last.txt\nR0 x.txt\nRX other.txt\ngood.txt"));
  const std::string root = "http://127.0.0.1:" + std::to_string(servers.a);
  PlayRun r = play(root + "/stream.qpv", 120);
  servers.stop();
  EXPECT_EQ(r.status, 0) << r.out;
  auto loaded = [&](const std::string& entry, const std::string& url) {
    return "trace: load " + entry + "\ntrace: open true\ntrace: httpStatus 200 false " + url +
           "\ntrace: complete 15 true far data from B\n";
  };
  EXPECT_NE(r.traced().find(loaded("R dir/other.txt?q=1", far + "/dir/other.txt?q=1") +
                            loaded("RW sub/last.txt", far + "/dir/last.txt") +
                            "trace: load R0 x.txt\ntrace: redirect caught Error: Error #2037: Functions called in "
                            "incorrect sequence, or earlier call was unsuccessful.\n" +
                            loaded("RX other.txt", far + "/more.txt") + "trace: load good.txt\n"),
            std::string::npos)
      << r.traced();
}

// The stream movie served over https, the test authority trusted through
// --ca-file: a redirect to its own server is followed; one to plain http
// on another port is followed when that server's policy file lets the
// movie in, and refused (2048, nothing of it readable, no stream error)
// when that server has no policy file; a redirect to a server whose
// certificate does not verify is told (2128, the host) and ends in the
// stream error, nothing of it read.
// useRedirectedURL keeps the request's own scheme when the source's load
// ended on the other one: an https request after an http source is
// fetched over TLS at the source's host and port (the mixed port answers
// both, so the body says which was spoken), and an http request after an
// https source goes out plain.
TEST_F(PlayTest, SecureStreamRedirectsAndRedirectedRequestsKeepTheirScheme) {
  testing::TlsTestPeers peers((bundle / "app").string());
  if (!peers.available()) GTEST_SKIP() << "no openssl or python3 ssl";
  ASSERT_TRUE(peers.started());
  const std::string root = peers.url("https", peers.secure, "");
  const std::string toSelf = root + "/data.txt";
  const std::string toPlain = peers.url("http", peers.mixed, "/data.txt");
  const std::string toBare = peers.url("http", peers.plain, "/data.txt", "localhost");
  const std::string toUntrusted = peers.url("https", peers.untrusted, "/data.txt");
  const std::string back = peers.url("http", peers.plain, "/other.txt");
  put("app/stream.qpv", streamMovie("jump?to=" + toSelf + "\njump?to=" + toPlain + "\nR which.txt\nR " + back +
                                    "\njump?to=" + toBare + "\njump?to=" + toUntrusted));
  PlayRun r = play(root + "/stream.qpv", 400, "--ca-file '" + peers.rootCa() + "'");
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string jumped = root + "/jump?to=" + toUntrusted;
  const std::vector<std::string> lines = {
      "trace: load jump?to=" + toSelf + "\n",
      "trace: complete 38 true https GET /data.txt ",
      "trace: load jump?to=" + toPlain + "\n",
      "trace: complete 37 true http GET /data.txt ",
      "trace: load R which.txt\ntrace: open true\ntrace: httpStatus 200 false " +
          peers.url("https", peers.mixed, "/which.txt") + "\ntrace: complete 39 true https GET /which.txt ",
      "trace: load R " + back + "\ntrace: open true\ntrace: httpStatus 200 false " +
          peers.url("http", peers.mixed, "/other.txt") + "\ntrace: complete 38 true http GET /other.txt ",
      "trace: load jump?to=" + toBare + "\ntrace: httpStatus 0 false " + root + "/jump?to=" + toBare +
          "\ntrace: securityError 2048 Error #2048: Security sandbox violation: " + root +
          "/stream.qpv cannot load data from " + toBare + ".\ntrace: load jump?to=" + toUntrusted + "\n",
      "trace: load jump?to=" + toUntrusted + "\ntrace: securityError 2128 127.0.0.1\n",
      "trace: httpStatus 0 false " + jumped + "\ntrace: ioError 2032 Error #2032: Stream Error. URL: " + jumped + "\n",
  };
  const std::string traced = r.traced();
  size_t at = 0;
  for (const std::string& line : lines) {
    at = traced.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << "\n" << traced;
  }
}

// The stream movie from the application folder: a relative URL in its
// list names the file beside the movie, not a child of the movie file.
TEST_F(PlayTest, TheStreamMovieReadsAFileBesideItInTheApplicationFolder) {
  const std::string list = "good.txt";
  fs::create_directories(bundle / "app" / "dir");
  put("app/dir/stream.qpv", streamMovie(list));
  const std::string good = "good data";
  put("app/dir/good.txt", std::vector<uint8_t>(good.begin(), good.end()));
  PlayRun r = play("app:/dir/stream.qpv", 30);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.has("trace: load good.txt\n")) << r.out;
  EXPECT_TRUE(r.has("trace: complete 9 true good data\n")) << r.out;
}

// The stream test movie served over HTTP: its URL list (a binary-data
// asset) names data on its own server, a 404, a body cut short, a
// redirect, and data of two other servers whose policy files let the movie
// in or not, the first again with a header its file grants to nobody.
// Every load's events are traced in order.
TEST_F(PlayTest, TheStreamMovieReadsHttpDataThroughPolicyFiles) {
  if (std::system("python3 -c 'import http.server' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  StreamServers servers(bundle);
  if (!servers.started) FAIL() << "the servers did not start";
  const int a = servers.a, b = servers.b, c = servers.c;
  const std::string list = "good.txt\nC good.txt\namf.bin\nmissing.txt\ncut.txt\nmoved.txt\nhop.txt?k=1\nH hop.txt?k=1\nappid.txt\nctype.txt\nT ctype.txt\ncounted.txt\ncounted.txt\nE counted.txt\nU counted.txt\nasked.txt\nP good.txt\nhttp://localhost:" + std::to_string(b) +
                           "/data.txt\nhttp://localhost:" + std::to_string(c) + "/data.txt\nH http://localhost:" + std::to_string(b) +
                           "/data.txt";
  put("app/stream.qpv", streamMovie(list));
  const std::string root = "http://127.0.0.1:" + std::to_string(a);
  PlayRun r = play(root + "/stream.qpv", 120);
  std::vector<uint8_t> cutMovie = streamMovie(list);
  cutMovie.resize(cutMovie.size() / 2);
  put("app/cut.qpv", cutMovie);
  PlayRun cut = play(root + "/cut.qpv", 30);
  servers.stop();
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string traced = r.traced();
  const std::string far = "http://localhost:" + std::to_string(b) + "/data.txt";
  const std::string appDigest =
      testing::runCommand("python3 -c 'import base64, hashlib; print(base64.b64encode(hashlib.sha256(b\"app\").digest()).decode(), end=\"\")'")
          .out;
  ASSERT_EQ(appDigest.size(), 44u) << appDigest;
  const std::string refused = "http://localhost:" + std::to_string(c) + "/data.txt";
  EXPECT_EQ(traced,
            "trace: idle false 0 bigEndian false\n"
            "trace: idle read caught Error: Error #2029: This URLStream object does not have a stream opened.\n"
            "trace: idle close caught Error: Error #2029: This URLStream object does not have a stream opened.\n"
            "trace: null request caught TypeError: Error #2007: Parameter request must be non-null.\n"
            "trace: load good.txt\n"
            "trace: open true\n"
            "trace: httpStatus 200 false " + root + "/good.txt\n"
            "trace: complete 9 true good data\n"
            "trace: past end caught Error: Error #2030: End of file was encountered.\n"
            "trace: endian caught ArgumentError: Error #2008: Parameter type must be one of the accepted values.\n"
            "trace: endian kept bigEndian\n"
            "trace: closed false\n"
            "trace: close again caught Error: Error #2029: This URLStream object does not have a stream opened.\n"
            "trace: load C good.txt\n"
            "trace: open true\n"
            "trace: closed in progress false 0\n"
            "trace: load amf.bin\n"
            "trace: open true\n"
            "trace: httpStatus 200 false " + root + "/amf.bin\n"
            "trace: amf hi 4\n"
            "trace: amf cut caught Error: Error #2030: End of file was encountered.\n"
            "trace: amf left 4\n"
            "trace: load missing.txt\n"
            "trace: open true\n"
            "trace: httpStatus 404 false " + root + "/missing.txt\n"
            "trace: complete 12 true no such file\n"
            "trace: load cut.txt\n"
            "trace: open true\n"
            "trace: httpStatus 200 false " + root + "/cut.txt\n"
            "trace: ioError 2032 Error #2032: Stream Error. URL: " + root + "/cut.txt\n"
            "trace: load moved.txt\n"
            "trace: open true\n"
            "trace: httpStatus 200 false " + root + "/moved.txt\n"
            "trace: complete 9 true good data\n"
            // Followed by the stream, and checked and restarted for the
            // request with a header: the same data, the URL asked for.
            "trace: load hop.txt?k=1\n"
            "trace: open true\n"
            "trace: httpStatus 200 false " + root + "/hop.txt?k=1\n"
            "trace: complete 9 true good data\n"
            "trace: load H hop.txt?k=1\n"
            "trace: open true\n"
            "trace: httpStatus 200 false " + root + "/hop.txt?k=1\n"
            "trace: complete 9 true good data\n"
            // Every request names the application ("app", the bundle
            // folder) by the digest Python computes.
            "trace: load appid.txt\n"
            "trace: open true\n"
            "trace: httpStatus 200 false " + root + "/appid.txt\n"
            "trace: complete 44 true " + appDigest + "\n"
            // A GET sends no content type unless the script chose one.
            "trace: load ctype.txt\n"
            "trace: open true\n"
            "trace: httpStatus 200 false " + root + "/ctype.txt\n"
            "trace: complete 4 true none\n"
            "trace: load T ctype.txt\n"
            "trace: open true\n"
            "trace: httpStatus 200 false " + root + "/ctype.txt\n"
            "trace: complete 10 true text/plain\n"
            // Fresh for an hour: the second load is the cache's answer. A
            // request with a condition of its own switches the cache off
            // and hears the server's 304; only application content may
            // turn the cache off by its flag. The server was asked twice.
            "trace: load counted.txt\n"
            "trace: open true\n"
            "trace: httpStatus 200 false " + root + "/counted.txt\n"
            "trace: complete 3 true n=1\n"
            "trace: load counted.txt\n"
            "trace: open true\n"
            "trace: httpStatus 200 false " + root + "/counted.txt\n"
            "trace: complete 3 true n=1\n"
            "trace: load E counted.txt\n"
            "trace: open true\n"
            "trace: httpStatus 304 false " + root + "/counted.txt\n"
            "trace: complete 0 false \n"
            "trace: load U counted.txt\n"
            "trace: useCache caught SecurityError: Error #3205: Only application-sandbox content can access this "
            "feature.\n"
            "trace: open true\n"
            "trace: httpStatus 200 false " + root + "/counted.txt\n"
            "trace: complete 3 true n=1\n"
            "trace: load asked.txt\n"
            "trace: open true\n"
            "trace: httpStatus 200 false " + root + "/asked.txt\n"
            "trace: complete 7 true asked 2\n"
            // What could be a file upload needs a user's action.
            "trace: load P good.txt\n"
            "trace: load caught SecurityError: Error #2176: Certain actions, such as those that display a pop-up "
            "window, may only be invoked upon user interaction, for example by a mouse click or button press.\n"
            "trace: load " + far + "\n"
            "trace: open true\n"
            "trace: httpStatus 200 false " + far + "\n"
            "trace: complete 15 true far data from B\n"
            "trace: load " + refused + "\n"
            "trace: httpStatus 0 false " + refused + "\n"
            "trace: securityError 2048 Error #2048: Security sandbox violation: " + root +
            "/stream.qpv cannot load data from " + refused + ".\n"
            "trace: load H " + far + "\n"
            "trace: httpStatus 0 false " + far + "\n"
            "trace: securityError 2170 Error #2170: Security sandbox violation: " + root +
            "/stream.qpv cannot send HTTP headers to " + far + ".\n"
            "trace: loader variables\n"
            "trace: complete 1 two words 17 17\n"
            "trace: loader Binary\n"
            "trace: complete a=1&b=two%20words\n"
            "trace: loader binary\n"
            "trace: complete 17 a=1\n"
            "trace: done\n")
      << r.out;
  // Cut in half, the movie runs no script and loads nothing.
  EXPECT_EQ(cut.out.find("trace: "), std::string::npos) << cut.out;
  EXPECT_EQ(cut.status, 1) << cut.out;
}

// A stream's load opens only in the frame step after the script that made
// it: a load closed in that same script never reaches the server (the
// load after it is its first request, "n=1"), load() returns with nothing
// told yet, and "open" and the data come after the frame's script ended.
TEST_F(PlayTest, AStreamLoadOpensAfterTheFrameScriptThatMadeIt) {
  if (std::system("python3 -c 'import http.server' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  StreamServers servers(bundle);
  if (!servers.started) FAIL() << "the servers did not start";
  MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 30 << 8, 2).fileAttributes(8).doScriptBlock(0, "", stubOf(netdoc::gen::kRecord));
  w.symbolClass({{0, "tq.netdoc.OrderDoc"}});
  w.showFrame().showFrame().end();
  put("app/order.qpv", w.file(BodyForm::kPlain));
  PlayRun r = play("http://127.0.0.1:" + std::to_string(servers.a) + "/order.qpv", 60);
  servers.stop();
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string traced = r.traced();
  const size_t loaded = traced.find("trace: loaded in frame 1 true\n");
  ASSERT_EQ(loaded, 0u) << traced;
  const size_t open = traced.find("trace: open ");
  const size_t complete = traced.find("trace: complete ");
  ASSERT_NE(open, std::string::npos) << traced;
  ASSERT_NE(complete, std::string::npos) << traced;
  EXPECT_LT(open, traced.find("trace: progress "));
  EXPECT_LT(traced.find("trace: progress "), complete);
  EXPECT_NE(traced.find(" n=1\n", complete), std::string::npos) << traced;
  EXPECT_EQ(traced.find("trace: ioError"), std::string::npos) << traced;
}

// Sound loads wait in the same queue as stream loads and take the same
// checks: a sound closed in the script that loaded it never reaches the
// server; a sound and a stream from one other server share that server's
// one policy file fetch; from C, whose file grants this domain nothing,
// the stream is refused while the sound loads anyway (the file governs
// reading its data, not the load).
TEST_F(PlayTest, SoundLoadsShareTheStreamsQueueAndPolicyFiles) {
  if (std::system("python3 -c 'import http.server' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  StreamServers servers(bundle);
  if (!servers.started) FAIL() << "the servers did not start";
  const std::string bases = "http://localhost:" + std::to_string(servers.b) + "/\nhttp://localhost:" +
                            std::to_string(servers.c) + "/";
  MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 30 << 8, 2).fileAttributes(8).doScriptBlock(0, "", stubOf(netdoc::gen::kRecord));
  moviewriter::TagBody data;
  data.u16(7).u32(0).bytes(std::vector<uint8_t>(bases.begin(), bases.end()));
  w.tag(87, data);
  w.symbolClass({{7, "tq.netdoc.UrlList"}, {0, "tq.netdoc.QueueDoc"}});
  w.showFrame().showFrame().end();
  put("app/queue.qpv", w.file(BodyForm::kPlain));
  PlayRun r = play("http://127.0.0.1:" + std::to_string(servers.a) + "/queue.qpv", 60);
  servers.stop();
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string traced = r.traced();
  // Nothing is told inside the script that made the loads.
  EXPECT_EQ(traced.find("trace: loaded 0 true\ntrace: loaded 0 true\n"), 0u) << traced;
  EXPECT_EQ(r.count("trace: sound open 0\n"), 2u) << traced;
  EXPECT_EQ(r.count("trace: sound complete 15\n"), 2u) << traced;
  EXPECT_TRUE(r.has("trace: stream complete far data from B")) << traced;
  EXPECT_TRUE(r.has("trace: stream securityError 2048")) << traced;
  EXPECT_EQ(traced.find("ioError"), std::string::npos) << traced;
  EXPECT_EQ(servers.countedA, 0);
  EXPECT_EQ(servers.policiesB, 1);
  EXPECT_EQ(servers.policiesC, 1);

  // From files at hand the order shows: the sound and the stream asked in
  // one script open in one pass of the queue, in the order asked (each
  // tells its "open" as it opens), and end in the same frame (reading
  // threads hold the clock until done).
  const std::string local = "app:/";
  data = moviewriter::TagBody();
  data.u16(7).u32(0).bytes(std::vector<uint8_t>(local.begin(), local.end()));
  MovieWriter m(14);
  m.frameHeader(0, 11000, 0, 8000, 30 << 8, 2).fileAttributes(8).doScriptBlock(0, "", stubOf(netdoc::gen::kRecord));
  m.tag(87, data);
  m.symbolClass({{7, "tq.netdoc.UrlList"}, {0, "tq.netdoc.QueueDoc"}});
  m.showFrame().showFrame().end();
  put("app/queue.qpv", m.file(BodyForm::kPlain));
  const std::string sound = "sound text", stream = "stream text";
  put("app/s.txt", std::vector<uint8_t>(sound.begin(), sound.end()));
  put("app/t.txt", std::vector<uint8_t>(stream.begin(), stream.end()));
  PlayRun l = play("app:/queue.qpv", 10);
  EXPECT_EQ(l.status, 0) << l.out;
  const std::string inOrder = l.traced();
  EXPECT_EQ(inOrder.find("trace: loaded 0 true\ntrace: sound open 0\ntrace: stream open\n"), 0u) << inOrder;
  const size_t soundEnd = inOrder.find("trace: sound complete 10\n");
  const size_t streamEnd = inOrder.find("trace: stream complete stream text\n");
  ASSERT_NE(soundEnd, std::string::npos) << inOrder;
  ASSERT_NE(streamEnd, std::string::npos) << inOrder;
  // No frame passes between the two ends.
  const size_t first = std::min(soundEnd, streamEnd), last = std::max(soundEnd, streamEnd);
  EXPECT_EQ(inOrder.substr(first, last - first).find("trace: frame"), std::string::npos) << inOrder;
}

// Two request settings no script can reach, set by the test movie as the
// runtime's own callers would. A synchronous request opens inside the
// load call, not in the next frame step: its whole body, from the network
// or from a local file beyond 64 KB, is readable when the call returns
// (its "open" told inside it). A disk-backed stream keeps the body in a
// file beneath the application's cache folder, as many bytes as arrived,
// reads them back equal, and the file goes with the close; where no file
// can be made the load ends with the stream's "ioError" 2032, never a
// silent loss.
TEST_F(PlayTest, SynchronousAndDiskBackedStreamLoads) {
  if (std::system("python3 -c 'import http.server' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  StreamServers servers(bundle);
  if (!servers.started) FAIL() << "the servers did not start";
  std::string body;
  while (body.size() < 70000) body += "abcdefghij";
  put("app/big.txt", std::vector<uint8_t>(body.begin(), body.end()));
  const std::string a = "http://127.0.0.1:" + std::to_string(servers.a);
  put("app/stream.qpv", streamMovie(a + "/good.txt\nS " + a + "/big.txt\nS big.txt\n" + a + "/big.txt\nK " + a +
                                    "/big.txt"));
  const fs::path cache = bundle / "cache", data = bundle / "data";
  auto run = [&](const fs::path& caches) {
    return testing::runCommand("XDG_DATA_HOME='" + data.string() + "' XDG_CACHE_HOME='" + caches.string() + "' " +
                               std::string(TQ_PLAY_PATH) + " --headless --frames 60 " + (bundle / "app").string() +
                               " app:/stream.qpv");
  };
  PlayRun r = run(cache);
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string traced = r.traced();
  const std::string whole = "trace: httpStatus 200 false " + a + "/big.txt\ntrace: complete 70000 true " + body + "\n";
  EXPECT_NE(traced.find("trace: load S " + a + "/big.txt\ntrace: open true\ntrace: after load 70000\n" + whole),
            std::string::npos)
      << traced;
  EXPECT_NE(traced.find("trace: load S big.txt\ntrace: open true\ntrace: after load 70000\n"), std::string::npos)
      << traced;
  EXPECT_NE(traced.find("trace: complete 70000 true " + body + "\ntrace: load " + a + "/big.txt\n"),
            std::string::npos)
      << traced;
  // Queued, the same load tells nothing inside the call.
  EXPECT_NE(traced.find("trace: load " + a + "/big.txt\ntrace: open true\n" + whole), std::string::npos) << traced;
  const fs::path folder = cache / "tq" / "URLStream";
  const std::string spooled = "trace: spooled " + folder.string() + "/";
  const size_t at = traced.find("trace: load K " + a + "/big.txt\ntrace: disk true\ntrace: open true\n"
                                "trace: httpStatus 200 false " + a + "/big.txt\n" + spooled);
  ASSERT_NE(at, std::string::npos) << traced;
  // "<file> true true": a file of that folder, there, holding every byte.
  const size_t line = traced.find(spooled, at) + spooled.size();
  const std::string rest = traced.substr(line, traced.find('\n', line) - line);
  EXPECT_EQ(rest.find('/'), std::string::npos) << rest;
  EXPECT_EQ(rest.substr(rest.find(' ')), " true true") << rest;
  // Read back equal; after the close the stream is not connected and the
  // file is gone.
  EXPECT_EQ(traced.find("trace: complete 70000 true " + body + "\ntrace: closed false false\n", line),
            traced.find('\n', line) + 1)
      << traced;
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_EQ(traced.find("ioError"), std::string::npos) << traced;

  // A cache folder that cannot be made (a file is in its place).
  put("app/stream.qpv", streamMovie("K " + a + "/big.txt\n" + a + "/good.txt"));
  std::ofstream(bundle / "not-a-folder") << "x";
  PlayRun failed = run(bundle / "not-a-folder");
  servers.stop();
  EXPECT_EQ(failed.status, 0) << failed.out;
  EXPECT_NE(failed.traced().find("trace: load K " + a + "/big.txt\ntrace: disk true\ntrace: open true\n"
                                 "trace: ioError 2032 Error #2032: Stream Error. URL: " + a + "/big.txt\n"
                                 "trace: load " + a + "/good.txt\n"),
            std::string::npos)
      << failed.traced();
  EXPECT_EQ(failed.traced().find("complete 70000"), std::string::npos) << failed.traced();
}

// The stream movie as application content reading from the loopback
// server: a fresh answer is the cache's until a request turns cache use
// off; the answer of that reload is kept for the next load. Its upload
// needs no user action.
TEST_F(PlayTest, ApplicationContentTurnsTheResponseCacheOffPerRequest) {
  if (std::system("python3 -c 'import http.server' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  StreamServers servers(bundle);
  if (!servers.started) FAIL() << "the servers did not start";
  const std::string counted = "http://127.0.0.1:" + std::to_string(servers.a) + "/counted.txt";
  const std::string list = counted + "\n" + counted + "\nU " + counted + "\n" + counted + "\nhttp://127.0.0.1:" +
                           std::to_string(servers.a) + "/asked.txt\nP " + counted;
  put("app/stream.qpv", streamMovie(list));
  PlayRun r = play("app:/stream.qpv", 120);
  servers.stop();
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string traced = r.traced();
  // The first load is also read past its end and closed (traced between).
  EXPECT_NE(traced.find("trace: load " + counted + "\ntrace: open true\ntrace: httpStatus 200 false " + counted +
                        "\ntrace: complete 3 true n=1\n"),
            std::string::npos)
      << traced;
  const std::string expected = "trace: close again caught Error: Error #2029: This URLStream object does not have a "
                               "stream opened.\n"
                               "trace: load " + counted + "\n"
                               "trace: open true\n"
                               "trace: httpStatus 200 false " + counted + "\n"
                               "trace: complete 3 true n=1\n"
                               "trace: load U " + counted + "\n"
                               "trace: open true\n"
                               "trace: httpStatus 200 false " + counted + "\n"
                               "trace: complete 3 true n=2\n"
                               "trace: load " + counted + "\n"
                               "trace: open true\n"
                               "trace: httpStatus 200 false " + counted + "\n"
                               "trace: complete 3 true n=2\n"
                               "trace: load http://127.0.0.1:" + std::to_string(servers.a) + "/asked.txt\n";
  EXPECT_NE(traced.find(expected), std::string::npos) << traced;
  EXPECT_NE(traced.find("trace: complete 7 true asked 2\n"), std::string::npos) << traced;
  // Application content may post a file part without a user's action (the
  // server has no POST: 501).
  EXPECT_NE(traced.find("trace: load P " + counted + "\ntrace: open true\ntrace: httpStatus 501 false " + counted + "\n"),
            std::string::npos)
      << traced;
}

// What could be a file upload goes from remote content only inside a
// user's press: refused outside one (2176), sent from the stage's
// "mouseDown" (the server has no POST: 501). The scenario presses every
// 100 ms; only the first press after the movie waits for one counts.
TEST_F(PlayTest, RemoteContentUploadsOnlyFromAPress) {
  if (std::system("python3 -c 'import http.server' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  StreamServers servers(bundle);
  if (!servers.started) FAIL() << "the servers did not start";
  put("app/stream.qpv", streamMovie("P good.txt\nW P good.txt"));
  const fs::path scenario = bundle / "presses.txt";
  {
    std::ofstream out(scenario);
    for (int ms = 100; ms <= 1600; ms += 100)
      out << "at " << ms << " touch down 0 20 20\nat " << ms + 50 << " touch up 0 20 20\n";
  }
  const std::string root = "http://127.0.0.1:" + std::to_string(servers.a);
  PlayRun r = play(root + "/stream.qpv", 120, "--scenario " + scenario.string());
  servers.stop();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.traced().find("trace: load P good.txt\n"
                            "trace: load caught SecurityError: Error #2176: Certain actions, such as those that display "
                            "a pop-up window, may only be invoked upon user interaction, for example by a mouse click "
                            "or button press.\n"
                            "trace: waiting for a press\n"
                            "trace: pressed\n"
                            "trace: load P good.txt\n"
                            "trace: open true\n"
                            "trace: httpStatus 501 false " + root + "/good.txt\n"),
            std::string::npos)
      << r.out;
}

// The events test movie over four frames on a virtual clock: events built,
// printed and cloned, a dispatcher made for the document, a re-dispatched
// copy, caught errors and a listener's error reported while the next one
// runs, "enterFrame" on the root, a three-tick Timer with the clock, a
// timeout and an interval cleared after two ticks. Each frame's
// "enterFrame" comes before its timers, timeouts and intervals.
TEST_F(PlayTest, TheEventsMovieTracesEventsDispatchesAndTimers) {
  put("app/events.qpv", documentMovie(eventsdoc::gen::kRecord, "tq.eventsdoc.Doc"));
  PlayRun r = play("app:/events.qpv", 4);
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string traced = r.traced();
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
            "trace: add null type caught TypeError: Error #2007: Parameter type must be non-null.\n"
            "trace: remove null type caught TypeError: Error #2007: Parameter type must be non-null.\n"
            "trace: add null listener caught TypeError: Error #2007: Parameter listener must be non-null.\n"
            "trace: removed false true\n"
            "trace: dispatcher [object glint.events::EventDispatcher]\n"
            "trace: timer delay caught RangeError: Error #2066: The Timer delay specified is out of range.\n"
            "trace: timer true 16 3\n"
            "trace: timeout id 1\n"
            "trace: interval id 2\n"
            "trace: mouse [MouseEvent type=\"mouseDown\" bubbles=true cancelable=false eventPhase=2 localX=10.5 "
            "localY=4 stageX=0 stageY=0 relatedObject=null ctrlKey=true altKey=false shiftKey=true buttonDown=true "
            "delta=1 commandKey=false controlKey=false clickCount=2]\n"
            "trace: mouse heard true 2 true 10.5 3 0 0\n"
            "trace: mouse heard true 2 true 10.5 0 0 0\n"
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
            "trace: enterFrame 1 true\n"
            "trace: timer 1 17\n"
            "trace: interval 1 17\n"
            "trace: enterFrame 2 true\n"
            "trace: timer 2 33\n"
            "trace: timeout late 33\n"
            "trace: interval 2 33\n"
            "trace: enterFrame 3 true\n"
            "trace: timer 3 50\n"
            "trace: timerComplete 3 false\n")
      << r.out;
}

// A running Timer that nothing but its own listener list refers to keeps
// firing while each tick asks for a collection and leaves garbage: all
// twelve ticks come, in order, and none after the timer stopped itself.
TEST_F(PlayTest, ARunningTimerNothingHoldsKeepsFiringThroughCollections) {
  put("app/lone.qpv", documentMovie(eventsdoc::gen::kRecord, "tq.eventsdoc.LoneTimerDoc"));
  PlayRun r = play("app:/lone.qpv", 40);
  EXPECT_EQ(r.status, 0) << r.out;
  std::string want = "trace: started true\n";
  for (int i = 1; i <= 12; ++i) want += "trace: tick " + std::to_string(i) + " " + std::to_string(i) + "\n";
  want += "trace: stopped false\n";
  EXPECT_EQ(r.traced(), want) << r.out;
}

// The frame's order over three frames of a two-frame clip: each frame
// broadcasts "enterFrame" first, then fires its due timers and timeouts,
// then runs its frame script, then "exitFrame" (timers used to run before
// "enterFrame").
TEST_F(PlayTest, EachFrameBroadcastsEnterFrameBeforeItsTimersAndScripts) {
  put("app/order.qpv", documentMovie(eventsdoc::gen::kRecord, "tq.eventsdoc.OrderDoc"));
  PlayRun r = play("app:/order.qpv", 5);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.traced(),
            "trace: constructed\n"
            "trace: script 1 0\n"
            "trace: exitFrame 0\n"
            "trace: enterFrame 1 17\n"
            "trace: timer 1 17\n"
            "trace: script 2 1\n"
            "trace: exitFrame 1\n"
            "trace: enterFrame 2 33\n"
            "trace: timer 2 33\n"
            "trace: timeout 33\n"
            "trace: script 1 2\n"
            "trace: exitFrame 2\n"
            "trace: enterFrame 3 50\n"
            "trace: timer 3 50\n"
            "trace: script 2 3\n"
            "trace: exitFrame 3\n")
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
  const std::string traced = r.traced();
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
            "trace: distance 5 13 3\n"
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

  expectCutMovieRunsNoScript(documentMovie(geomdoc::gen::kRecord, "tq.geomdoc.Doc"), "geomcut", 2);
}

// The sound classes' test movie: pans (NaN outside [-1, 1]), the
// hundredths the mixer keeps, the mixer's refusals, samples imported from a
// byte array and extracted, the load path's refusals. Cut short inside its
// script block, it runs no script.
TEST_F(PlayTest, TheSoundMovieTracesTransformsAndImportedSamples) {
  put("app/sound.qpv", documentMovie(sounddoc::gen::kRecord, "tq.sounddoc.Doc"));
  // Three steps: the sound's load opens in a frame step's queue, and its
  // missing file's end is told in the step after.
  PlayRun r = play("app:/sound.qpv", 3);
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string traced = r.traced();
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
            "trace: done\n"
            // The file is not there; nobody listens for the error.
            "trace: Error #2044: Unhandled ioError:. text=Error #2032: Stream Error. URL: app:/clip.mp3\n")
      << r.out;

  expectCutMovieRunsNoScript(documentMovie(sounddoc::gen::kRecord, "tq.sounddoc.Doc"), "soundcut", 2);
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
  const std::string traced = r.traced();
  EXPECT_EQ(traced,
            "trace: sizes 4 4 true false (x=0, y=0, w=4, h=4)\n"
            "trace: fill 80FF0000 FF123456\n"
            "trace: made false 20 auto 0 a true 3\n"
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
            "trace: vector table 20 4 4 4 20 0 0 1 20 4 4 4 20 0 0 1 mismatches 0\n"
            "trace: setVector numbers caught TypeError: Error #1034: Type Coercion failed: cannot convert "
            "[object __K3__.vec::Vector$double] to Vector.<uint>.\n"
            "trace: setVector numbers kept 111E2D4B\n"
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
            "trace: hitTest through a Bitmap true true\n"
            "trace: hitTest other caught ArgumentError: Error #2005: Parameter 0 is of the incorrect type. Should be type BitmapData.\n"
            "trace: pixelDissolve caught RangeError: Error #2027: Parameter numPixels must be a non-negative number; got -1.\n"
            "trace: pixelDissolve source caught ArgumentError: Error #2015: Invalid BitmapData.\n"
            "trace: pixelDissolve seed 9\n"
            "trace: mapBitmap 4 false 80FF0000 4\n"
            "trace: mapBitmap null caught TypeError: Error #2007: Parameter mapBitmap must be non-null.\n"
            "trace: draw FF0000FF FF7F7F80 FF7F7F80 FF0000FF\n"
            "trace: draw difference FFFF00FF FF0000FF\n"
            "trace: draw copy FF00FF00 FF00FF00 FF7F7F80\n"
            "trace: draw null caught ArgumentError: Error #2005: Parameter 0 is of the incorrect type. Should be type IBitmapDrawable.\n"
            "trace: draw blend caught ArgumentError: Error #2008: Parameter blendMode must be one of the accepted values.\n"
            "trace: drawWithQuality caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
            "trace: colorTransform FF007F80 FF7F7F80\n"
            "trace: colorTransform null caught TypeError: Error #2007: Parameter colorTransform must be non-null.\n"
            "trace: encode 137 80 80\n"
            "trace: encode new 75\n"
            "trace: encode outside caught ArgumentError: Error #2006: The supplied index is out of bounds.\n"
            "trace: encode compressor caught TypeError: Error #2007: Parameter compressor must be non-null.\n"
            "trace: encode other caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
            "trace: encode far caught Error: Error #3699: Requested Operation failed to complete\n"
            "trace: encode far kept 0 4294959100\n"
            "trace: encode jpeg 255 216\n"
            "trace: encode quality caught RangeError: Error #2006: The supplied index is out of bounds.\n"
            "trace: encode jpegxr 73 73 188\n"
            "trace: encode colorSpace caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
            "trace: encode colorSpace null caught TypeError: Error #2007: Parameter colorspace must be non-null.\n"
            "trace: encode trim caught RangeError: Error #2006: The supplied index is out of bounds.\n"
            "trace: decode png 6 6 true 106 0\n"
            "trace: decode jpeg 2 FFC00000\n"
            "trace: decode position caught Error: Error #2030: End of file was encountered.\n"
            "trace: decode fake null\n"
            "trace: decode null caught TypeError: Error #2007: Parameter data must be non-null.\n"
            "trace: applyFilter 0FFFFFFF 0FFFFFFF 00000000\n"
            "trace: applyFilter far caught ArgumentError: Error #2015: Invalid BitmapData.\n"
            "trace: applyFilter null caught TypeError: Error #2007: Parameter filterObject must be non-null.\n"
            "trace: generateFilterRect (x=0, y=0, w=7, h=7) (x=0, y=0, w=0, h=0)\n"
            "trace: library bitmap 1 1 FFFFFFFF FFFFFFFF\n"
            "trace: library write FF000000 FFFFFFFF\n"
            "trace: disposed width caught ArgumentError: Error #2015: Invalid BitmapData.\n"
            "trace: disposed pixel caught ArgumentError: Error #2015: Invalid BitmapData.\n"
            "trace: profile null\n"
            "trace: done\n")
      << r.out;

  expectCutMovieRunsNoScript(documentMovie(bmpdoc::gen::kRecord, "tq.bmpdoc.Doc"), "bmpcut", 2);
}

// The same document class in a movie that binds a library bitmap (3 x 2,
// with alpha) to its bitmap class: instances have the character's pixels
// at the character's size; a write gives one instance pixels of its own.
TEST_F(PlayTest, ABitmapClassBoundToALibraryBitmapHasItsPixels) {
  MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2).fileAttributes(8);
  w.losslessBitmap(5, 3, 2, {0xFF112233, 0xFF445566, 0xFF778899, 0xFF000000, 0xFFFFFFFF, 0x80FF0000}, true);
  w.doScriptBlock(0, "", stubOf(bmpdoc::gen::kRecord));
  w.symbolClass({{5, "tq.bmpdoc.Pixels"}, {0, "tq.bmpdoc.Doc"}});
  w.showFrame().showFrame().end();
  put("app/lib.qpv", w.file(BodyForm::kPlain));
  const fs::path frames = bundle / "frames";
  fs::create_directories(frames);
  PlayRun r = play("app:/lib.qpv", 2, "--capture-dir " + frames.string());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("trace: library bitmap 3 2 FF112233 80FF0000\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("trace: library write FF000000 FF112233\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("trace: done\n"), std::string::npos) << r.out;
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
           "trace: disk usage above 1023 false\n"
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

// What SharedObject withholds, through tq-play: the backup mark is read
// and marks folders only from compatibility level 29 on (a movie of
// version 38); with networking switched off ("none") getRemote raises
// SecurityError 2146, and getLocal too for content outside the
// application (a root served over loopback HTTP), which keeps its local
// objects.
TEST_F(PlayTest, SharedObjectGuardsTheBackupMarkAndSwitchedOffNetworking) {
  const std::string env = "XDG_DATA_HOME='" + (bundle / "data").string() + "'";
  const fs::path folder = bundle / "data" / "app" / "Local Store" / "#SharedObjects";
  auto marked = [&] {
    char value[4];
    return ::getxattr(folder.c_str(), "user.exclude-from-backup", value, sizeof value) > 0;
  };
  auto traced = [](const std::string& out) {
    std::string lines;
    for (size_t at = out.find("trace: "); at != std::string::npos; at = out.find("trace: ", at + 1))
      lines += out.substr(at, out.find('\n', at) + 1 - at);
    return lines;
  };
  const std::string late = "trace: late bad name caught Error: Error #2134: Cannot create SharedObject.\n";
  auto guards = [&](const std::string& backup, const std::string& local, const std::string& remote,
                    const std::string& load = " asked") {
    return "trace: prevent backup " + backup + "\ntrace: local" + local + "\ntrace: remote" + remote +
           "\ntrace: load" + load + "\ntrace: done\n" + late;
  };
  const std::string refused = " caught SecurityError: Error #2146: Security sandbox violation: ";
  const std::string off = " because the HTML/container parameter allowNetworking has the value none.";
  // Level 5 (version 14): false whatever was set, and no folder marked.
  put("app/old.qpv", documentMovie(sodoc::gen::kRecord, "tq.sodoc.Guards"));
  RawRun old = runPlay("--headless --frames 3 --allow-networking none app 'app:/old.qpv'", env);
  EXPECT_EQ(old.status, 0) << old.out << old.err;
  EXPECT_EQ(traced(old.out), guards("false", " made flushed",
                                    refused + "app:/old.qpv cannot call SharedObject.getRemote" + off))
      << old.out;
  ASSERT_TRUE(fs::is_directory(folder));
  EXPECT_FALSE(marked());
  // Level 29 (version 38): the setting marks the folders and reads back.
  put("app/new.qpv", documentMovie(sodoc::gen::kRecord, "tq.sodoc.Guards", BodyForm::kPlain, 0, 38));
  RawRun fresh = runPlay("--headless --frames 3 app 'app:/new.qpv'", env);
  EXPECT_EQ(fresh.status, 0) << fresh.out << fresh.err;
  EXPECT_EQ(traced(fresh.out), guards("true", " made flushed", " made")) << fresh.out;
  EXPECT_TRUE(marked());
  // The older movie still reads false beside the marked folders. A
  // refused object is also heard by the script-2 System's onStatus (the
  // driver's script-2 object gives it one before the late request).
  RawRun again = runPlay("--headless --frames 3 --script2-shared-object counter app 'app:/old.qpv'", env);
  EXPECT_EQ(traced(again.out), guards("false", " made flushed", " made")) << again.out;
  EXPECT_TRUE(marked());
  const size_t heard =
      again.out.find("script-2 System.onStatus SharedObject.Failed error Could not create shared object.\n");
  ASSERT_NE(heard, std::string::npos) << again.out;
  EXPECT_LT(heard, again.out.find(late)) << again.out;

  // Content from a web server, with networking off.
  if (std::system("python3 -c 'import http.server' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  const fs::path script = bundle / "server.py";
  std::ofstream(script) << testing::kFolderServer;
  testing::PeerProcess server("python3 '" + script.string() + "' '" + (bundle / "app").string() + "'");
  const std::vector<int> ports = server.ports(1);
  ASSERT_FALSE(ports.empty()) << "the server did not start";
  const std::string url = "http://127.0.0.1:" + std::to_string(ports[0]) + "/old.qpv";
  RawRun web = runPlay("--headless --frames 3 --allow-networking none app '" + url + "'", env);
  RawRun allowed = runPlay("--headless --frames 3 app '" + url + "'", env);
  server.stop();
  EXPECT_EQ(web.status, 0) << web.out << web.err;
  // The URL loader's own check hears the setting too, and raises its error.
  std::string webExpected = guards("false", refused + url + " cannot call SharedObject.getLocal" + off,
                                   refused + url + " cannot call SharedObject.getRemote" + off,
                                   " caught SecurityError: Error #2146: Security sandbox violation: " + url +
                                       " cannot call URLStream.load" + off);
  webExpected.replace(webExpected.find(late), late.size(),
                      "trace: late bad name" + refused + url + " cannot call SharedObject.getLocal" + off + "\n");
  EXPECT_EQ(traced(web.out), webExpected) << web.out;
  EXPECT_EQ(traced(allowed.out), guards("false", " made flushed", " made")) << allowed.out;
}

// A root movie that a redirect brought from another server: what the
// player's own work reads as its clip's _url is only the origin of the URL
// asked for. Asked for at its own URL, the movie's clip reads that URL.
TEST_F(PlayTest, AClipOfARedirectedMovieShowsOnlyTheOriginOfItsUrl) {
  if (std::system("python3 -c 'import http.server' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  put("app/clip.qpv", clipStepsFile());
  const fs::path script = bundle / "server.py";
  std::ofstream(script) << testing::kFolderServer;
  testing::PeerProcess server("python3 '" + script.string() + "' '" + (bundle / "app").string() + "' ''");
  const std::vector<int> ports = server.ports(1);
  ASSERT_FALSE(ports.empty()) << "the server did not start";
  const std::string port = std::to_string(ports[0]);
  const std::string direct = "http://127.0.0.1:" + port + "/clip.qpv";
  const std::string jump = "http://127.0.0.1:" + port + "/jump?to=http://127.0.0.2:" + port + "/clip.qpv";
  auto urlRead = [&](const std::string& url, const char* frames) {
    PlayRun run = play(url, 90, "--interval 100 --clip-steps b --capture-dir " + (bundle / frames).string());
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_FALSE(run.has("Error #")) << run.out;
    const size_t at = run.out.find("path _level0.b2 found, _url=");
    EXPECT_NE(at, std::string::npos) << run.out;
    return at == std::string::npos ? std::string()
                                   : run.out.substr(at + 28, run.out.find('\n', at) - at - 28);
  };
  EXPECT_EQ(urlRead(direct, "direct"), direct);
  EXPECT_EQ(urlRead(jump, "jump"), "http://127.0.0.1:" + port + "/");
  server.stop();
}

// Redirects that go wrong, for a root movie: a loop, a Location that is no
// URL or names a file, a redirect with no Location. Each fails to load
// (status 1, the loader's reason reported) and no script of the movie runs.
// A redirect to another host name, or by a Location that is only a path,
// loads; the player's own work then reads only the origin of the URL asked
// for as the clip's _url. The server answers /loop with itself, /nothing
// with a 302 and no Location, /to/ROUTE with ROUTE as the Location.
TEST_F(PlayTest, BrokenRedirectsOfARootMovieFailToLoadAndFollowedOnesShowTheOrigin) {
  if (std::system("python3 -c 'import http.server' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  put("app/clip.qpv", clipStepsFile());
  const fs::path script = bundle / "redirects.py";
  std::ofstream(script) << R"(import http.server, os, socketserver, sys, threading, urllib.parse
FOLDER = sys.argv[1]
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path in ("/loop", "/nothing") or self.path.startswith("/to/"):
            self.send_response(302)
            if self.path == "/loop":
                self.send_header("Location", "/loop")
            elif self.path.startswith("/to/"):
                self.send_header("Location", urllib.parse.unquote(self.path[4:]))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        name = os.path.join(FOLDER, self.path.lstrip("/"))
        body = open(name, "rb").read() if os.path.isfile(name) else b"no such file"
        self.send_response(200 if os.path.isfile(name) else 404)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a):
        pass
class S(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
s = S(("", 0), H)
threading.Thread(target=s.serve_forever, daemon=True).start()
print(s.server_address[1], flush=True)
sys.stdin.read()
)";
  testing::PeerProcess server("python3 '" + script.string() + "' '" + (bundle / "app").string() + "'");
  const std::vector<int> ports = server.ports(1);
  ASSERT_FALSE(ports.empty()) << "the server did not start";
  const std::string origin = "http://127.0.0.1:" + std::to_string(ports[0]) + "/";
  struct Case {
    const char* what;
    std::string path;
    const char* error;  // what the run reports after the URL
  };
  const Case broken[] = {
      {"a redirect loop", "loop", "more than 20 redirects"},
      {"no Location", "nothing", "the load failed"},
      {"a Location that is no URL", "to/http:%2F%2F%5B::zz%5D:bad%2Fclip.qpv", "a URL the network cannot load"},
      {"a Location with no host", "to/http:%2F%2F", "a URL the network cannot load"},
      {"a Location naming a file", "to/file:%2F%2F%2Fetc%2Fpasswd", "a redirect to a URL that is refused"},
      {"a Location of the application's own scheme", "to/app:%2Fclip.qpv", "a redirect to a URL that is refused"},
  };
  for (const Case& c : broken) {
    SCOPED_TRACE(c.what);
    PlayRun run = play(origin + c.path, 30, "--interval 100 --clip-steps b --capture-dir " + (bundle / "broken").string());
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_TRUE(run.has("Error: " + origin + c.path + ": " + c.error + "\n")) << run.out;
    EXPECT_TRUE(run.has("interval of 100 ms fired 0 times")) << run.out;
  }
  // Loaded after a redirect to another host name for the same server, or
  // by a Location that is only a path: either way the data came from
  // elsewhere. A fragment or a capital scheme in the URL asked for is no
  // redirect.
  const std::string far = "http://localhost:" + std::to_string(ports[0]) + "/clip.qpv";
  const std::string loaded[][2] = {
      {origin + "to/" + far, origin},
      {origin + "to/%2Fclip.qpv", origin},
      {origin + "clip.qpv#frag", origin + "clip.qpv#frag"},
      {"HTTP://127.0.0.1:" + std::to_string(ports[0]) + "/clip.qpv",
       "HTTP://127.0.0.1:" + std::to_string(ports[0]) + "/clip.qpv"},
  };
  for (const auto& [asked, shown] : loaded) {
    SCOPED_TRACE(asked);
    PlayRun run = play(asked, 90, "--interval 100 --clip-steps b --capture-dir " + (bundle / "loaded").string());
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_FALSE(run.has("Error #")) << run.out;
    EXPECT_TRUE(run.has("path _level0.b2 found, _url=" + shown + "\n")) << run.out;
  }
  server.stop();
}

// Input played through a scenario reaches the script-2 "Mouse" and "Key"
// listener objects of the root's _global: the first touch is the mouse
// (the pointer moves to a touch before it presses).
TEST_F(PlayTest, Script2MouseAndKeyListenersHearTheScenariosInput) {
  put("app/clip.qpv", clipStepsFile());
  const fs::path scenario = bundle / "input.txt";
  std::ofstream(scenario) << "at 100 touch down 0 10 10\nat 150 touch move 0 30 30\nat 200 touch up 0 30 30\n"
                             "at 300 key down 4\nat 350 key up 4\nat 500 quit\n";
  PlayRun r = play("app:/clip.qpv", 60, "--script2-input-listeners --scenario " + scenario.string());
  EXPECT_EQ(r.status, 0) << r.out;
  std::string heard;
  for (size_t at = 0; (at = r.out.find("script-2 ", at)) != std::string::npos; at = r.out.find('\n', at))
    heard += r.out.substr(at, r.out.find('\n', at) + 1 - at);
  EXPECT_EQ(heard,
            "script-2 Mouse.onMouseMove\n"
            "script-2 Mouse.onMouseDown\n"
            "script-2 Mouse.onMouseMove\n"
            "script-2 Mouse.onMouseUp\n"
            "script-2 Key.onKeyDown\n"
            "script-2 Key.onKeyUp\n")
      << r.out;
}

// Listeners that go while a broadcast runs, and many of them. Three on each
// object: all three hear the first onKeyUp though each leaves
// `_listeners` as it hears it (a version-8 broadcast runs over the
// listeners as they were when it began), and none hears the second key;
// the first Mouse listener deletes _global.Mouse in the first onMouseUp
// (the other two still hear it), so the second touch reaches nobody. A
// version-6 movie's broadcast runs over the live list instead. A thousand
// listeners hear a key in order. A count that is not 1 to 1000 is
// refused.
TEST_F(PlayTest, Script2InputListenersThatLeaveDuringABroadcastAndManyListeners) {
  put("app/clip.qpv", clipStepsFile());
  auto heard = [](const std::string& out) {
    std::string lines;
    for (size_t at = 0; (at = out.find("script-2 ", at)) != std::string::npos; at = out.find('\n', at))
      lines += out.substr(at, out.find('\n', at) + 1 - at);
    return lines;
  };
  const fs::path scenario = bundle / "input.txt";
  std::ofstream(scenario) << "at 100 touch down 0 10 10\nat 150 touch up 0 10 10\n"
                             "at 200 touch down 0 20 20\nat 250 touch up 0 20 20\n"
                             "at 300 key down 4\nat 350 key up 4\nat 400 key down 5\nat 450 key up 5\nat 600 quit\n";
  PlayRun r = play("app:/clip.qpv", 60, "--script2-input-listeners=3 --scenario " + scenario.string());
  EXPECT_EQ(r.status, 0) << r.out;
  std::string expected;
  for (const char* event : {"Mouse.onMouseMove", "Mouse.onMouseDown", "Mouse.onMouseUp", "Key.onKeyDown",
                            "Key.onKeyUp"})
    for (int k = 0; k < 3; ++k) expected += "script-2 " + std::string(event) + " " + std::to_string(k) + "\n";
  EXPECT_EQ(heard(r.out), expected) << r.out;

  // A version-6 root movie's broadcasts run over the live list: the
  // listener after each that leaves is passed over until the next key.
  MovieWriter six(6);
  six.frameHeader(0, 4000, 0, 4000, 60 << 8, 1);
  six.backgroundColor(0xffffff);
  six.showFrame();
  put("app/six.qpv", six.file(BodyForm::kPlain));
  PlayRun old = play("app:/six.qpv", 60, "--script2-input-listeners=3 --scenario " + scenario.string());
  EXPECT_EQ(old.status, 0) << old.out;
  std::string oldExpected = expected.substr(0, expected.find("script-2 Key.onKeyUp"));
  oldExpected += "script-2 Key.onKeyUp 0\nscript-2 Key.onKeyUp 2\nscript-2 Key.onKeyDown 1\nscript-2 Key.onKeyUp 1\n";
  EXPECT_EQ(heard(old.out), oldExpected) << old.out;

  std::ofstream(scenario) << "at 100 key down 4\nat 300 quit\n";
  PlayRun many = play("app:/clip.qpv", 60, "--script2-input-listeners=1000 --scenario " + scenario.string());
  EXPECT_EQ(many.status, 0) << many.out;
  std::string thousand;
  for (int k = 0; k < 1000; ++k) thousand += "script-2 Key.onKeyDown " + std::to_string(k) + "\n";
  EXPECT_EQ(heard(many.out), thousand);

  for (const char* value : {"", "0", "1001", "-1", "abc", "1.5", " 3", "99999999999"}) {
    SCOPED_TRACE(value);
    RawRun bad = runPlay(std::string("--headless --frames 3 '--script2-input-listeners=") + value + "' app 'app:/clip.qpv'");
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.firstErrorLine(),
              std::string("tq-play: --script2-input-listeners wants a count from 1 to 1000, got '") + value + "'");
  }
}

// The settings service's own pages (below "/zovududerud/" on the settings
// host of the player's configuration) get no shared objects; other pages
// of that host and other hosts do. A configuration naming another host of
// the service moves the rule there; one naming a host outside the
// service's domains is ignored (the default host stays).
TEST_F(PlayTest, TheSettingsHostsOwnPagesGetNoSharedObjects) {
  if (std::system("python3 -c 'import http.server' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  fs::create_directories(bundle / "app" / "zovududerud");
  fs::create_directories(bundle / "app" / "games");
  fs::create_directories(bundle / "app" / "ZovuDuDerud");
  put("app/zovududerud/g.qpv", documentMovie(sodoc::gen::kRecord, "tq.sodoc.Guards"));
  put("app/ZovuDuDerud/g.qpv", documentMovie(sodoc::gen::kRecord, "tq.sodoc.Guards"));
  put("app/games/g.qpv", documentMovie(sodoc::gen::kRecord, "tq.sodoc.Guards"));
  const fs::path script = bundle / "server.py";
  std::ofstream(script) << testing::kFolderServer;
  testing::PeerProcess server("python3 '" + script.string() + "' '" + (bundle / "app").string() + "'");
  const std::vector<int> ports = server.ports(1);
  ASSERT_FALSE(ports.empty()) << "the server did not start";
  const std::string port = std::to_string(ports[0]);
  const std::string env = "XDG_DATA_HOME='" + (bundle / "data").string() + "'";
  std::string resolve;
  for (const char* host : {"settings.example.com", "settings.example.net", "www.example.org"})
    resolve += std::string(" --resolve ") + host + ":" + port + ":127.0.0.1";
  struct Case {
    const char* config;  // tqs.cfg, or none
    const char* host;
    const char* path;
    bool made;
  } cases[] = {
      {nullptr, "settings.example.com", "/zovududerud/g.qpv", false},
      {nullptr, "SETTINGS.example.com", "/ZovuDuDerud/g.qpv", false},
      {nullptr, "settings.example.com", "/games/g.qpv", true},
      {nullptr, "settings.example.net", "/zovududerud/g.qpv", true},
      {nullptr, "www.example.org", "/zovududerud/g.qpv", true},
      {"SettingsHost=settings.example.net\n", "settings.example.net", "/zovududerud/g.qpv", false},
      {"SettingsHost=settings.example.net\n", "settings.example.com", "/zovududerud/g.qpv", true},
      {"SettingsHost=www.example.org\n", "settings.example.com", "/zovududerud/g.qpv", false},
      {"SettingsHost=www.example.org\n", "www.example.org", "/zovududerud/g.qpv", true},
  };
  for (const Case& c : cases) {
    const std::string url = std::string("http://") + c.host + ":" + port + c.path;
    SCOPED_TRACE(url + " " + (c.config ? c.config : "(no configuration)"));
    if (c.config)
      std::ofstream(bundle / "app" / "tqs.cfg") << c.config;
    else
      fs::remove(bundle / "app" / "tqs.cfg");
    RawRun r = runPlay("--headless --frames 3" + resolve + " app '" + url + "'", env);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("trace: local made flushed\n") != std::string::npos, c.made) << r.out;
    EXPECT_EQ(r.out.find("trace: local caught Error: Error #2134: Cannot create SharedObject.\n") != std::string::npos,
              !c.made)
        << r.out;
  }
  server.stop();
}

// Application content's deleteAll and getDiskUsage leave the settings
// host's page folders (below "zovududerud/") and the folder its own movie
// keeps its objects in; what else they reach goes, and a link planted
// there is removed, never followed. Another configured settings host
// moves the rule: the old host's pages are then ordinary folders.
TEST_F(PlayTest, DeleteAllLeavesTheSettingsPagesAndTheMoviesOwnFolder) {
  put("app/w.qpv", documentMovie(sodoc::gen::kRecord, "tq.sodoc.Wipe"));
  const std::string env = "XDG_DATA_HOME='" + (bundle / "data").string() + "'";
  const fs::path store = bundle / "data" / "app" / "Local Store";
  const fs::path vendor = store / "settings.example.com";
  const fs::path outside = bundle / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "keep.txt") << "kept";
  auto plant = [&] {
    for (const fs::path& p : {vendor / "zovududerud" / "s.qpv" / "s.sol", vendor / "zovududerud" / "top.sol",
                              vendor / "games" / "g.qpv" / "g.sol", store / "#SharedObjects" / "other.qpv" / "o.sol"}) {
      fs::create_directories(p.parent_path());
      std::ofstream(p) << "0123456789";
    }
    if (!fs::is_symlink(vendor / "out")) fs::create_directory_symlink(outside, vendor / "out");
  };
  auto traced = [](const RawRun& r, const std::string& line) { return r.out.find("trace: " + line + "\n") != std::string::npos; };
  plant();
  RawRun r = runPlay("--headless --frames 2 app 'app:/w.qpv'", env);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(traced(r, "flush flushed")) << r.out;
  EXPECT_TRUE(traced(r, "vendor usage 2048")) << r.out;
  EXPECT_TRUE(traced(r, "vendor delete 0")) << r.out;
  EXPECT_TRUE(traced(r, "own delete 0")) << r.out;
  EXPECT_TRUE(traced(r, "own usage 0")) << r.out;
  EXPECT_TRUE(fs::exists(vendor / "zovududerud" / "s.qpv" / "s.sol"));
  EXPECT_FALSE(fs::exists(vendor / "zovududerud" / "top.sol"));
  EXPECT_FALSE(fs::exists(vendor / "games"));
  EXPECT_FALSE(fs::is_symlink(vendor / "out"));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  EXPECT_TRUE(fs::exists(store / "#SharedObjects" / "other.qpv" / "o.sol"));
  EXPECT_TRUE(fs::exists(store / "#SharedObjects" / "w.qpv" / "mine.sol"));

  std::ofstream(bundle / "app" / "tqs.cfg") << "SettingsHost=settings.example.net\n";
  plant();
  RawRun moved = runPlay("--headless --frames 2 app 'app:/w.qpv'", env);
  EXPECT_EQ(moved.status, 0) << moved.out << moved.err;
  EXPECT_TRUE(traced(moved, "vendor usage 3072")) << moved.out;
  EXPECT_TRUE(traced(moved, "vendor delete 0")) << moved.out;
  EXPECT_FALSE(fs::exists(vendor));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  EXPECT_TRUE(fs::exists(store / "#SharedObjects" / "w.qpv" / "mine.sol"));
}

// tq-play's --resolve takes HOST:PORT:ADDRESS only.
TEST_F(PlayTest, TheResolveOptionWantsHostPortAndAddress) {
  for (const char* bad : {"host", "host:80", ":80:127.0.0.1", "host:0:127.0.0.1", "host:x:127.0.0.1", "host:80:"}) {
    RawRun r = runPlay(std::string("--headless --resolve '") + bad + "' app 'app:/none.qpv'");
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_NE(r.err.find(std::string("--resolve wants HOST:PORT:ADDRESS, got '") + bad + "'"), std::string::npos)
        << r.err;
  }
}

// A worker keeps shared objects of its own in the main player's folders:
// the main movie counts in "shared" and flushes, then a worker (with
// application privileges) reads the main's count from the same file, adds
// its own and flushes, and stores it once more without a flush before the
// main player terminates it; the next run reads all three.
TEST_F(PlayTest, AWorkersSharedObjectsAreTheMainPlayersFiles) {
  MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2).fileAttributes(8).doScriptBlock(0, "", stubOf(sodoc::gen::kRecord));
  moviewriter::TagBody b;
  b.u16(40).u32(0).bytes(documentMovie(sodoc::gen::kRecord, "tq.sodoc.SharedWorker"));
  w.tag(87, b);
  w.symbolClass({{0, "tq.sodoc.SharedMain"}, {40, "tq.sodoc.SharedWorkerMovie"}});
  w.showFrame().showFrame().end();
  put("app/shared.qpv", w.file(BodyForm::kPlain));
  const std::string env = "XDG_DATA_HOME='" + (bundle / "data").string() + "'";
  for (int run = 1; run <= 2; ++run) {
    RawRun r = runPlay("--headless --frames 30 app 'app:/shared.qpv'", env);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string before = run == 1 ? "undefined" : "1";
    // "late": what the worker stored after its flush, written when it was
    // terminated.
    EXPECT_NE(r.out.find("trace: main read " + before + " " + before + "\ntrace: main flush flushed\ntrace: main late " +
                         before + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("trace: main terminated the worker\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("] worker read " + std::to_string(run) + " " + before + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("] worker flush flushed\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("caught"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("cannot be encoded"), std::string::npos) << r.out;
  }
  const fs::path folder = bundle / "data" / "app" / "Local Store" / "#SharedObjects" / "shared.qpv";
  EXPECT_TRUE(fs::exists(folder / "shared.sol"));
  // No temporary of either player is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// The script-2 SharedObject class's native entry through tq-play: a local
// object counts across runs in its own file (AMF0 entries), a refused name
// reaches the script-2 System's onStatus, a cut file is reported and set
// aside, and a value set after the last flush is written at quit.
TEST_F(PlayTest, AScript2SharedObjectCountsAcrossRunsThroughItsNativeEntry) {
  put("app/first.qpv", documentMovie(firstlight::gen::kRecord, "Main"));
  const std::string env = "XDG_DATA_HOME='" + (bundle / "data").string() + "'";
  auto run = [&](const std::string& name) {
    return runPlay("--headless --frames 3 --script2-shared-object '" + name + "' app 'app:/first.qpv'", env);
  };
  auto counted = [](const std::string& read, int count) {
    return "script-2 shared object counter: read " + read + ", unflushed " + read + ", count " +
           std::to_string(count) + ", found again true, flush true, size ";
  };
  RawRun first = run("counter");
  EXPECT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_NE(first.out.find(counted("undefined", 1)), std::string::npos) << first.out;
  RawRun second = run("counter");
  EXPECT_NE(second.out.find(counted("1", 2)), std::string::npos) << second.out;
  const fs::path file = bundle / "data" / "app" / "Local Store" / "#SharedObjects" / "first.qpv" / "counter.sol";
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Encoding 0, then "count" as an AMF0 number (2) and its state byte.
  const std::string entry("\0\0\0\0\0\5count\0\x40\0\0\0\0\0\0\0\0", 19);
  EXPECT_NE(bytes.find(entry), std::string::npos);
  // The size the class answered is that file's length (the close rewrote
  // it with the same length: "unflushed" 1 became 2).
  // The root movie's own folder (here the whole "#SharedObjects" of the
  // local store) is left out of the disk usage.
  EXPECT_NE(second.out.find("flush true, size " + std::to_string(bytes.size()) + ", disk usage 0\n"),
            std::string::npos)
      << second.out;

  RawRun refused = run("a b");
  EXPECT_NE(refused.out.find("script-2 System.onStatus SharedObject.Failed error Could not create shared object.\n"
                             "script-2 shared object a b: not created\n"),
            std::string::npos)
      << refused.out;

  fs::resize_file(file, bytes.size() - 2);
  RawRun damaged = run("counter");
  EXPECT_NE(damaged.out.find("shared object file " + file.string() + " is damaged: "), std::string::npos)
      << damaged.out;
  EXPECT_NE(damaged.out.find(counted("undefined", 1)), std::string::npos) << damaged.out;
  EXPECT_TRUE(fs::exists(fs::path(file.string() + ".damaged")));
  EXPECT_NE(run("counter").out.find(counted("1", 2)), std::string::npos);
}

// Changes below a script-2 shared object's data, through tq-play: a list
// stored into the data by element is tracked as held by the data, and the
// object stored in the list as held by the list; a store into that object
// reaches the shared object and makes it dirty, so the next flush writes
// the file again even when its bytes come out the same (a new file takes
// the old one's name, so the inode changes).
TEST_F(PlayTest, AScript2SharedObjectHearsChangesInsideValuesStoredByElement) {
  put("app/first.qpv", documentMovie(firstlight::gen::kRecord, "Main"));
  const std::string env = "XDG_DATA_HOME='" + (bundle / "data").string() + "'";
  auto run = [&] {
    return runPlay("--headless --frames 3 --script2-shared-list listed app 'app:/first.qpv'", env);
  };
  const fs::path file = bundle / "data" / "app" / "Local Store" / "#SharedObjects" / "first.qpv" / "listed.sol";
  auto identity = [&](std::string* bytes) {
    std::ifstream in(file, std::ios::binary);
    bytes->assign(std::istreambuf_iterator<char>(in), {});
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? uint64_t(st.st_ino) : 0;
  };
  RawRun first = run();
  EXPECT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_NE(first.out.find("script-2 shared list listed: made true, list held 1, object held 1, flush true\n"),
            std::string::npos)
      << first.out;
  std::string before, after;
  const uint64_t firstFile = identity(&before);
  ASSERT_NE(firstFile, 0u);
  // The list read back from the file is tracked as it was stored.
  RawRun second = run();
  EXPECT_NE(second.out.find("script-2 shared list listed: made false, list held 1, object held 1, flush true\n"),
            std::string::npos)
      << second.out;
  const uint64_t secondFile = identity(&after);
  EXPECT_EQ(after, before);
  EXPECT_NE(secondFile, firstFile);
}

// Hostile and damaged files under the tracked script-2 list, through
// tq-play: the file of a first run is rewritten with another body (its
// header and full-name block kept). A list whose object refers to itself
// and to the list, or holds arrays nested 900 deep, is read, tracked and
// written back (a third run reads the rewrite); arrays nested past the
// codec's limit, a body cut short and bytes that are no shared-object file
// are reported damaged and set aside, and the list is made anew; a folder
// standing at the file's name holds no data and cannot be replaced: it is
// kept, the flush answers false and the failure names the file; so with a
// file standing where the object's folder would be. No run crashes or
// hangs.
TEST_F(PlayTest, AScript2SharedListPlaysOnOverHostileOrDamagedFiles) {
  put("app/first.qpv", documentMovie(firstlight::gen::kRecord, "Main"));
  const std::string env = "XDG_DATA_HOME='" + (bundle / "data").string() + "'";
  auto run = [&] {
    return runPlay("--headless --frames 3 --script2-shared-list listed app 'app:/first.qpv'", env, 120);
  };
  const fs::path file = bundle / "data" / "app" / "Local Store" / "#SharedObjects" / "first.qpv" / "listed.sol";
  const fs::path aside(file.string() + ".damaged");
  auto slurp = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  auto line = [](bool made, const std::string& held, const char* flush = "true") {
    return std::string("script-2 shared list listed: made ") + (made ? "true" : "false") + ", " + held + ", flush " +
           flush + "\n";
  };
  const std::string once = "list held 1, object held 1";
  ASSERT_EQ(run().status, 0);
  const std::string good = slurp(file);
  // The data block: its 6-byte header, "TCSO", version, stamp, the name;
  // then the body up to the block's end; then the full-name block.
  ASSERT_GT(good.size(), 18u);
  const auto u32At = [&](size_t at) {
    return uint32_t(uint8_t(good[at])) << 24 | uint32_t(uint8_t(good[at + 1])) << 16 |
           uint32_t(uint8_t(good[at + 2])) << 8 | uint8_t(good[at + 3]);
  };
  const size_t bodyAt = 18 + (size_t(uint8_t(good[16])) << 8 | uint8_t(good[17]));
  const size_t blockEnd = 6 + u32At(2);
  ASSERT_LE(blockEnd, good.size());
  auto withBody = [&](const std::string& body) {
    std::string f = good.substr(0, bodyAt) + body + good.substr(blockEnd);
    const uint32_t length = uint32_t(bodyAt - 6 + body.size());
    for (int i = 0; i < 4; ++i) f[size_t(2 + i)] = char(length >> (24 - 8 * i));
    return f;
  };
  auto u16 = [](size_t v) { return std::string{char(v >> 8), char(v)}; };
  auto u32 = [&](size_t v) { return u16(v >> 16) + u16(v & 0xFFFF); };
  const std::string one("\0\x3f\xf0\0\0\0\0\0\0", 9);  // the number 1
  auto nested = [&](int depth) {
    std::string a;
    for (int i = 0; i < depth; ++i) a += "\x0a" + u32(i + 1 < depth ? 1 : 0);
    return a;
  };
  // Encoding 0; member "0": a strict array of one object {n: 1, ...extra}
  // (the data is reference 0, the list 1, the object 2); its state byte.
  auto listBody = [&](const std::string& extra) {
    return u32(0) + u16(1) + "0" + "\x0a" + u32(1) + "\x03" + u16(1) + "n" + one + extra + u16(0) + "\x09" +
           std::string(1, '\0');
  };
  struct Row {
    const char* what;
    std::string file;
    bool damaged;  // reported, set aside and made anew
    // The holders the tracking knows of the list and its object, as read
    // and as read back from the rewrite.
    std::string held;
    size_t rewriteAtLeast = 0;  // bytes: what was read is written back whole
  };
  const std::string cyclic = listBody(u16(4) + "self" + "\x07" + u16(2) + u16(2) + "up" + "\x07" + u16(1));
  const Row rows[] = {
      // The data and the object hold the list; the list and the object
      // itself hold the object.
      {"an object holding itself and its list", withBody(cyclic), false, "list held 2, object held 2"},
      {"arrays nested 900 deep", withBody(listBody(u16(1) + "d" + nested(900))), false, once, 900 * 5},
      {"arrays nested 100,000 deep", withBody(listBody(u16(1) + "d" + nested(100000))), true, once},
      {"a body cut inside the object", withBody(cyclic.substr(0, cyclic.size() - 9)), true, once},
      {"a file cut inside its header", good.substr(0, 12), true, once},
      {"bytes that are no shared-object file", std::string(300, '\x0a'), true, once},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove(aside);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << row.file;
    RawRun r = run();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(line(row.damaged, row.held)), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("shared object file " + file.string() + " is damaged: ") != std::string::npos, row.damaged)
        << r.out;
    EXPECT_EQ(fs::exists(aside), row.damaged);
    // What was written reads back whole.
    RawRun again = run();
    EXPECT_NE(again.out.find(line(false, row.damaged ? once : row.held)), std::string::npos) << again.out;
    EXPECT_EQ(again.out.find("is damaged"), std::string::npos) << again.out;
    EXPECT_GE(slurp(file).size(), row.rewriteAtLeast);
  }
  // A folder at the file's name.
  fs::remove(file);
  fs::create_directories(file);
  RawRun blocked = run();
  EXPECT_EQ(blocked.status, 0) << blocked.out << blocked.err;
  EXPECT_NE(blocked.out.find(line(true, once, "false")), std::string::npos) << blocked.out;
  EXPECT_NE(blocked.out.find("shared object file " + file.string() + " was not written: cannot rename onto " +
                             file.string() + ": "),
            std::string::npos)
      << blocked.out;
  EXPECT_TRUE(fs::is_directory(file));
  // A file where the object's folder would be: nothing can be made in it.
  const fs::path folder = file.parent_path();
  fs::remove_all(folder);
  std::ofstream(folder) << "not a folder";
  RawRun noFolder = run();
  EXPECT_EQ(noFolder.status, 0) << noFolder.out << noFolder.err;
  EXPECT_NE(noFolder.out.find(line(true, once, "false")), std::string::npos) << noFolder.out;
  EXPECT_NE(noFolder.out.find("shared object file " + file.string() + " was not written: "), std::string::npos)
      << noFolder.out;
  EXPECT_EQ(slurp(folder), "not a folder");
}

// The script-2 system calls on the component cache through tq-play: an
// application movie reads the cache's size and trims it to its 1 MB limit
// (the oldest entries go first); content from a server hears undefined and
// the cache stays; a flag given a value is refused.
TEST_F(PlayTest, Script2SystemCallsReadAndTrimTheComponentCache) {
  put("app/first.qpv", documentMovie(firstlight::gen::kRecord, "Main"));
  std::ofstream(bundle / "app" / "tqs.cfg") << "AssetCacheSize=1\n";
  const fs::path data = bundle / "data";
  const fs::path folder = data / "tq" / "AssetCache" / "ABCDEFGH";
  fs::create_directories(folder);
  const auto stem = [&](int i) { return folder / (std::string(39, 'A') + char('A' + i)); };
  for (int i = 0; i < 20; ++i) {
    std::ofstream(stem(i).string() + ".qvz", std::ios::binary) << std::string(100 << 10, 'x');
    std::ofstream(stem(i).string() + ".heu", std::ios::binary)
        << (std::string("0", 2) + std::to_string(1000 + i) + std::string("\0" "1", 2) + std::string(1, '\0'));
  }
  const std::string env = "XDG_DATA_HOME='" + data.string() + "'";
  // Each entry: its content's blocks and one for its record.
  const int64_t perEntry = 4096 * ((100 << 10) / 4096 + 2);
  RawRun r = runPlay("--headless --frames 3 --script2-component-cache app 'app:/first.qpv'", env);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string prefix = "script-2 component cache: size " + std::to_string(20 * perEntry) + ", trimmed to ";
  const size_t at = r.out.find(prefix);
  ASSERT_NE(at, std::string::npos) << r.out;
  const int64_t after = std::stoll(r.out.substr(at + prefix.size()));
  EXPECT_LE(after, 1 << 20);
  EXPECT_GT(after, 0);
  EXPECT_FALSE(fs::exists(stem(0).string() + ".qvz"));
  EXPECT_TRUE(fs::exists(stem(19).string() + ".qvz"));
  // A trimmed cache needs no second trim: the same size both times.
  RawRun again = runPlay("--headless --frames 3 --script2-component-cache app 'app:/first.qpv'", env);
  EXPECT_NE(again.out.find("script-2 component cache: size " + std::to_string(after) + ", trimmed to " +
                           std::to_string(after) + "\n"),
            std::string::npos)
      << again.out;

  RawRun bad = runPlay("--headless --frames 3 --script2-component-cache=1 app 'app:/first.qpv'", env);
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.err.find("--script2-component-cache takes no value"), std::string::npos) << bad.err;
}

// A script-3 object's file in encoding 3 (its values after 0x11, in AMF3)
// is a good file to the script-2 class too: the script-2 object reads the
// count, adds one and writes it back, values it does not change kept as
// they were, and the script-3 movie counts on from there; nothing is set
// aside as damaged.
TEST_F(PlayTest, AScript2SharedObjectReadsWhatAScript3ObjectWroteInEncoding3) {
  const std::string env = "XDG_DATA_HOME='" + (bundle / "data").string() + "'";
  const fs::path folder = bundle / "data" / "app" / "Local Store" / "#SharedObjects" / "a.qpv";
  auto traced = [](const std::string& out) {
    std::string lines;
    for (size_t at = out.find("trace: "); at != std::string::npos; at = out.find("trace: ", at + 1))
      lines += out.substr(at, out.find('\n', at) + 1 - at);
    return lines;
  };
  put("app/a.qpv", documentMovie(sodoc::gen::kRecord, "tq.sodoc.Doc"));
  RawRun first = runPlay("--headless --frames 3 app 'app:/a.qpv'", env);
  EXPECT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_NE(traced(first.out).find("trace: count 1\n"), std::string::npos) << first.out;
  std::string written;
  {
    std::ifstream in(folder / "progress.sol", std::ios::binary);
    written.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The body's encoding word is 3, and "count" is followed by 0x11.
  ASSERT_NE(written.find(std::string("\0\0\0\x03\0\5count\x11", 12)), std::string::npos);

  put("app/a.qpv", documentMovie(firstlight::gen::kRecord, "Main"));
  RawRun script2 = runPlay("--headless --frames 3 --script2-shared-object progress app 'app:/a.qpv'", env);
  EXPECT_EQ(script2.status, 0) << script2.out << script2.err;
  EXPECT_NE(script2.out.find("script-2 shared object progress: read 1, unflushed 1, count 2, found again true, "
                             "flush true"),
            std::string::npos)
      << script2.out;
  EXPECT_EQ(script2.out.find("damaged"), std::string::npos) << script2.out;

  put("app/a.qpv", documentMovie(sodoc::gen::kRecord, "tq.sodoc.Doc"));
  RawRun third = runPlay("--headless --frames 3 app 'app:/a.qpv'", env);
  EXPECT_EQ(third.status, 0) << third.out << third.err;
  // "unflushed" 2: what the script-2 object stored after its flush.
  EXPECT_NE(traced(third.out).find("trace: unflushed 2\ntrace: flush flushed\ntrace: count 3\n"), std::string::npos)
      << third.out;
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// A remote object's local copy through tq-play, with no server: the
// property set through setProperty is stored with its change flag (1,
// changed and not yet sent), the assigned one without; the next run reads
// both and, without setting "score" again, still stores its flag (the
// server has not seen it); a damaged copy is refused and set aside.
TEST_F(PlayTest, ARemoteObjectsLocalCopyKeepsItsDataAndChangeFlags) {
  put("app/copy.qpv", documentMovie(sodoc::gen::kRecord, "tq.sodoc.LocalCopy"));
  const std::string env = "XDG_DATA_HOME='" + (bundle / "data").string() + "'";
  const fs::path file = bundle / "data" / "app" / "Local Store" / "#SharedObjects" / "app" / "inst" / "room.sor";
  auto bytes = [&] {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Name, the value 0x11 + AMF3 integer, then the flag byte.
  auto entry = [](const char* name, char value, char flags) {
    return std::string("\0\5", 2) + name + std::string("\x11\x04", 2) + value + flags;
  };
  RawRun first = runPlay("--headless --frames 3 app 'app:/copy.qpv'", env);
  EXPECT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_NE(first.out.find("trace: copy read undefined undefined\ntrace: copy flush flushed\n"), std::string::npos)
      << first.out;
  std::string stored = bytes();
  EXPECT_NE(stored.find(entry("score", 1, 1)), std::string::npos);
  EXPECT_NE(stored.find(entry("plain", 1, 0)), std::string::npos);
  RawRun second = runPlay("--headless --frames 3 app 'app:/copy.qpv'", env);
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_NE(second.out.find("trace: copy read 1 1\ntrace: copy flush flushed\n"), std::string::npos) << second.out;
  stored = bytes();
  EXPECT_NE(stored.find(entry("score", 1, 1)), std::string::npos);
  EXPECT_NE(stored.find(entry("plain", 2, 0)), std::string::npos);
  fs::resize_file(file, stored.size() - 2);
  RawRun damaged = runPlay("--headless --frames 3 app 'app:/copy.qpv'", env);
  EXPECT_EQ(damaged.status, 0) << damaged.out << damaged.err;
  EXPECT_NE(damaged.out.find("shared object file " + file.string() + " is damaged: "), std::string::npos)
      << damaged.out;
  EXPECT_NE(damaged.out.find("trace: copy read undefined undefined\n"), std::string::npos) << damaged.out;
  EXPECT_EQ(fs::file_size(fs::path(file.string() + ".damaged")), stored.size() - 2);
}

// tq-play flushing a shared object every frame is killed at random
// moments, 30 times (TQ_SO_PLAY_KILLS changes the count): every next run
// finds one whole version of the two it alternates, never a torn, empty
// or damaged one, and after a run that ends normally only the file is left
// in its folder (no temporary survives a good flush).
TEST_F(PlayTest, APlayerKilledWhileFlushingLeavesOneWholeVersion) {
  put("app/churn.qpv", documentMovie(sodoc::gen::kRecord, "tq.sodoc.Churn"));
  const std::string data = (bundle / "data").string(), app = (bundle / "app").string();
  const char* given = std::getenv("TQ_SO_PLAY_KILLS");
  const int kills = given ? std::atoi(given) : 30;
  std::mt19937 rng(2027);
  // Runs tq-play until its first flush is traced, waits a random moment
  // and kills it; its output up to the kill.
  auto killedRun = [&](int waitMicros) {
    int out[2];
    if (pipe(out) != 0) return std::string("no pipe");
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      dup2(out[1], 2);
      close(out[0]);
      close(out[1]);
      setenv("XDG_DATA_HOME", data.c_str(), 1);
      execl(TQ_PLAY_PATH, TQ_PLAY_PATH, "--headless", "--frames", "1000000", app.c_str(), "app:/churn.qpv",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    FILE* in = fdopen(out[0], "r");
    std::string seen;
    char line[512];
    while (in && std::fgets(line, sizeof line, in)) {
      seen += line;
      // The first flush, or an error that means none comes.
      if (std::strncmp(line, "trace: churning", 15) == 0 || std::strstr(line, "Error")) break;
    }
    usleep(useconds_t(waitMicros));
    if (pid > 0) kill(pid, SIGKILL);
    if (in) std::fclose(in);
    if (pid > 0) waitpid(pid, nullptr, 0);
    return seen;
  };
  auto found = [](const std::string& out) {
    const size_t at = out.find("trace: found ");
    return at == std::string::npos ? std::string("nothing") : out.substr(at + 13, out.find('\n', at) - at - 13);
  };
  for (int i = 0; i <= kills; ++i) {
    const std::string out = killedRun(std::uniform_int_distribution<int>(0, 100000)(rng));
    ASSERT_NE(out.find("trace: churning flushed\n"), std::string::npos) << "run " << i << ": " << out;
    EXPECT_EQ(out.find("damaged"), std::string::npos) << "run " << i << ": " << out;
    if (i == 0) ASSERT_EQ(found(out), "empty") << out;
    else ASSERT_TRUE(found(out) == "whole 0" || found(out) == "whole 1000") << "run " << i << ": " << out;
  }
  RawRun last = runPlay("--headless --frames 4 app 'app:/churn.qpv'", "XDG_DATA_HOME='" + data + "'");
  EXPECT_EQ(last.status, 0) << last.out << last.err;
  EXPECT_NE(last.out.find("trace: churning flushed\n"), std::string::npos) << last.out;
  const fs::path folder = bundle / "data" / "app" / "Local Store" / "#SharedObjects" / "churn.qpv";
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"churn.sol"});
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
  const std::string traced = r.traced();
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
            "trace: date getters 2001 1 2001\n"
            "trace: done\n")
      << r.out;

  expectCutMovieRunsNoScript(documentMovie(globdoc::gen::kRecord, "tq.globdoc.Doc"), "globcut", 1);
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
  EXPECT_TRUE(cut.has("player aborted") || cut.has("app:/cut.qpv: the player stopped while it loaded")) << cut.out;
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


// The 16-bit stereo frames of a WAV tq-play wrote (empty when it is not
// one).
std::vector<int16_t> wavFrames(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string b((std::istreambuf_iterator<char>(in)), {});
  std::vector<int16_t> out;
  if (b.size() < 44 || b.compare(0, 4, "RIFF") != 0 || b.compare(36, 4, "data") != 0) return out;
  for (size_t at = 44; at + 2 <= b.size(); at += 2) out.push_back(int16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8));
  return out;
}

// Where `expected` (interleaved stereo) first appears whole in `got`, or
// npos.
size_t findRun(const std::vector<int16_t>& got, const std::vector<int16_t>& expected) {
  if (expected.empty() || got.size() < expected.size()) return std::string::npos;
  for (size_t at = 0; at + expected.size() <= got.size(); at += 2)
    if (std::equal(expected.begin(), expected.end(), got.begin() + std::ptrdiff_t(at))) return at;
  return std::string::npos;
}

std::vector<uint8_t> readFixture(const std::string& name) {
  std::ifstream in(std::string(TQ_SOUND_CODEC_FIXTURES) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// A class bound to a sound character, played by script: the first ADPCM
// packet of ffmpeg's encoder (44.1 kHz stereo) arrives in the capture as
// ffmpeg decoded it, sample for sample, once (the second channel is at
// volume 0, the third stopped at once); "soundComplete" comes on the
// frame step after the sound ran out, and the channel's position is the
// sound's length. A cut movie plays nothing.
// The first ADPCM packet of ffmpeg's encoder (44.1 kHz stereo) and
// ffmpeg's decoding of it (interleaved samples).
struct FfmpegAdpcm {
  std::vector<uint8_t> packet;
  std::vector<int16_t> decoded;
  uint32_t frames = 0;
};
FfmpegAdpcm firstAdpcmPacket() {
  FfmpegAdpcm a;
  std::vector<uint8_t> packets = readFixture("adpcm_stereo.packets");
  std::vector<uint8_t> decoded = readFixture("adpcm_stereo.pcm");
  if (packets.size() < 4) return a;
  const size_t length = size_t(packets[0] | packets[1] << 8);
  a.packet.assign(packets.begin() + 4, packets.begin() + 4 + std::ptrdiff_t(length));
  size_t count = 0;
  for (size_t p = 0; p < packets.size(); p += 4 + size_t(packets[p] | packets[p + 1] << 8)) ++count;
  a.frames = uint32_t(decoded.size() / 4 / count);
  for (size_t i = 0; i < size_t(a.frames) * 2; ++i) a.decoded.push_back(int16_t(decoded[2 * i] | decoded[2 * i + 1] << 8));
  return a;
}

// A movie whose document class is `documentClass` and whose sound
// character 1 (the packet) is bound to tq.sounddoc.Beep.
std::vector<uint8_t> beepMovie(const FfmpegAdpcm& a, const std::string& documentClass) {
  MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 60).fileAttributes(8);
  w.defineSound(1, 0x1F, a.frames, a.packet);  // ADPCM, 44.1 kHz, 16-bit stereo
  w.doScriptBlock(0, "", stubOf(sounddoc::gen::kRecord));
  w.symbolClass({{0, documentClass}, {1, "tq.sounddoc.Beep"}});
  for (int f = 0; f < 60; ++f) w.showFrame();
  w.end();
  return w.file(BodyForm::kPlain);
}

TEST_F(PlayTest, ScriptPlaysASoundBoundToACharacter) {
  const FfmpegAdpcm adpcm = firstAdpcmPacket();
  ASSERT_GT(adpcm.frames, 0u);
  const std::vector<int16_t>& expected = adpcm.decoded;
  const uint32_t frames = adpcm.frames;
  const size_t length = adpcm.packet.size();
  auto movie = [&] { return beepMovie(adpcm, "tq.sounddoc.Player"); };
  put("app/beep.qpv", movie());
  const fs::path wav = bundle / "beep.wav";
  PlayRun r = play("app:/beep.qpv", 30, "--audio-capture " + wav.string());
  EXPECT_EQ(r.status, 0) << r.out;
  const double ms = double(frames) / 44.1;
  // Numbers print in their shortest round-trip form.
  auto shortest = [](double v) {
    char b[64];
    for (int precision = 1; precision <= 17; ++precision) {
      std::snprintf(b, sizeof b, "%.*g", precision, v);
      if (std::strtod(b, nullptr) == v) break;
    }
    return std::string(b);
  };
  EXPECT_TRUE(r.has("trace: beep " + shortest(ms) + " " + std::to_string(length) + " " +
                    std::to_string(length) + " false"))
      << r.out;
  EXPECT_TRUE(r.has("trace: playing 0 0 0")) << r.out;
  EXPECT_TRUE(r.has("trace: quiet 0")) << r.out;
  EXPECT_TRUE(r.has("trace: null transform caught TypeError: Error #2007: Parameter soundChannel must be non-null."))
      << r.out;
  EXPECT_TRUE(r.has("trace: from 50 50")) << r.out;
  EXPECT_TRUE(r.has("trace: stopped 50 0")) << r.out;
  EXPECT_TRUE(r.has("trace: late true")) << r.out;
  EXPECT_TRUE(r.has("trace: empty caught ArgumentError: Error #2068: Invalid sound.")) << r.out;
  EXPECT_TRUE(r.has("trace: close caught Error: Error #2029")) << r.out;
  EXPECT_TRUE(r.has("trace: load again caught Error: Error #2037")) << r.out;
  EXPECT_FALSE(r.has("stopped channel completed")) << r.out;
  // The sound that opens the output starts in the block after the silent
  // one and is mixed ahead whole (the capture keeps seven blocks queued),
  // so it completes in the first frame step, before the first
  // "enterFrame"; its position is then its length. The positions script
  // read before ("playing 0", "from 50") are the ones the frame step fixed,
  // not how far the mixer thread had got.
  EXPECT_TRUE(r.has("trace: complete 0 " + shortest(ms) + " true")) << r.out;
  std::vector<int16_t> got = wavFrames(wav);
  ASSERT_FALSE(got.empty()) << r.out;
  const size_t at = findRun(got, expected);
  EXPECT_NE(at, std::string::npos) << "ffmpeg's decoding, whole, in the capture";
  // Once: nothing but silence after it.
  if (at != std::string::npos) {
    for (size_t i = at + expected.size(); i < got.size(); ++i) ASSERT_EQ(got[i], 0) << i;
  }

  std::vector<uint8_t> cut = movie();
  cut.resize(cut.size() * 2 / 3);
  put("app/beepcut.qpv", cut);
  const fs::path cutWav = bundle / "beepcut.wav";
  PlayRun c = play("app:/beepcut.qpv", 10, "--audio-capture " + cutWav.string());
  EXPECT_NE(c.status, 0) << c.out;
  EXPECT_EQ(c.out.find("trace: beep"), std::string::npos) << c.out;
  for (int16_t v : wavFrames(cutWav)) ASSERT_EQ(v, 0);
}

// The MP3 frames of a bare MP3 file, in order.
std::vector<std::vector<uint8_t>> mp3Frames(const std::vector<uint8_t>& file) {
  std::vector<std::vector<uint8_t>> frames;
  size_t at = 0;
  while (at + 4 <= file.size()) {
    tq::Mp3FrameInfo info;
    if (!tq::mp3ParseFrameHeader(&file[at], &info) || info.frameBits <= 0) break;
    const size_t bytes = size_t(info.frameBits / 8);
    if (at + bytes > file.size()) break;
    frames.emplace_back(file.begin() + long(at), file.begin() + long(at + bytes));
    at += bytes;
  }
  return frames;
}

// Signal-to-noise ratio of `got` (interleaved stereo) from frame `at`
// against `ref` over frames [from, to) of `ref`; -1e9 outside the capture.
double snrAt(const std::vector<int16_t>& got, size_t at, const std::vector<int32_t>& ref, size_t from, size_t to) {
  if ((at + to) * 2 > got.size()) return -1e9;
  double signal = 0, noise = 0;
  for (size_t i = from * 2; i < to * 2; ++i) {
    const double d = double(got[at * 2 + i]) - double(ref[i]);
    signal += double(ref[i]) * double(ref[i]);
    noise += d * d;
  }
  return 10 * std::log10(std::max(signal, 1.0) / std::max(noise, 1e-9));
}

// The frame of `got` where `ref` fits best, searched over every frame by
// 2048 frames of `ref` that are not silent; with the ratio over the whole
// of `ref` there.
std::pair<size_t, double> bestFit(const std::vector<int16_t>& got, const std::vector<int32_t>& ref) {
  size_t loud = 0;
  while (loud * 2 < ref.size() && std::abs(ref[loud * 2]) < 1000) ++loud;
  const size_t from = std::min(loud, ref.size() / 2 - std::min<size_t>(ref.size() / 2, 2048));
  const size_t to = std::min(from + 2048, ref.size() / 2);
  std::pair<size_t, double> best{0, -1e9};
  for (size_t at = 0; (at * 2 + ref.size()) <= got.size(); ++at) {
    const double q = snrAt(got, at, ref, from, to);
    if (q > best.second) best = {at, q};
  }
  best.second = snrAt(got, best.first, ref, 0, ref.size() / 2);
  return best;
}

// End to end through the movie writer and tq-play's capture: an event
// sound (the first packet of ffmpeg's ADPCM encoder, 44.1 kHz stereo)
// started at frame 5 and a streaming MP3 (ffmpeg's encoder, 44.1 kHz
// stereo, one 1152-sample frame a block at 38.28125 frames a second) from
// frame 1, each alone and then together, against ffmpeg's decodings: the
// event alone above 90 dB (the decoder is bit-exact), the stream alone
// above 40 dB, the two together above 40 dB against the clipped sum of the
// references where each was heard alone; and every block of the stream
// starts within one frame period of the step that showed its frame.
TEST_F(PlayTest, EventAndStreamSoundsCaptureAsFfmpegDecodesThem) {
  const FfmpegAdpcm adpcm = firstAdpcmPacket();
  ASSERT_GT(adpcm.frames, 0u);
  const std::vector<std::vector<uint8_t>> blocks = mp3Frames(readFixture("stream_44k_stereo.mp3"));
  const std::vector<uint8_t> mp3Pcm = readFixture("stream_44k_stereo.ffmpeg.pcm");
  ASSERT_EQ(blocks.size() * 1152 * 4, mp3Pcm.size()) << "every frame is sound";
  std::vector<int32_t> streamRef, eventRef(adpcm.decoded.begin(), adpcm.decoded.end());
  for (size_t i = 0; i + 1 < mp3Pcm.size(); i += 2) streamRef.push_back(int16_t(mp3Pcm[i] | mp3Pcm[i + 1] << 8));

  const uint16_t rate = 9800;  // 38.28125 frames a second: 1152 samples each
  const size_t framePeriod = 1152;
  auto movie = [&](bool event, bool stream) {
    MovieWriter w(10);
    w.frameHeader(0, 2000, 0, 2000, rate, uint16_t(blocks.size() + 60));  // longer than the run
    if (stream) w.soundStreamHead(0x2F, 0x2F, 1152, int16_t(0));  // MP3, 44.1 kHz, 16-bit stereo
    if (event) w.defineSound(1, 0x1F, adpcm.frames, adpcm.packet);  // ADPCM, 44.1 kHz, 16-bit stereo
    for (size_t f = 0; f < blocks.size() + 60; ++f) {
      if (event && f == 4) w.startSound(1);
      if (stream && f < blocks.size()) w.mp3StreamBlock(1152, 0, blocks[f]);
      w.showFrame();
    }
    w.end();
    return w.file(BodyForm::kPlain);
  };
  auto capture = [&](const std::string& name, bool event, bool stream) {
    put("app/" + name + ".qpv", movie(event, stream));
    const fs::path wav = bundle / (name + ".wav");
    PlayRun r = play("app:/" + name + ".qpv", 120, "--audio-capture " + wav.string());
    EXPECT_EQ(r.status, 0) << r.out;
    return wavFrames(wav);
  };

  const std::vector<int16_t> eventGot = capture("event", true, false);
  const auto [eventAt, eventSnr] = bestFit(eventGot, eventRef);
  EXPECT_GT(eventSnr, 90.0) << "at " << eventAt;

  const std::vector<int16_t> streamGot = capture("stream", false, true);
  // Every block is heard, the last one too (a block's final MP3 frame is
  // whole: it must not wait for bytes of a block that never comes).
  const std::vector<int32_t>& heardRef = streamRef;
  const auto [streamAt, streamSnr] = bestFit(streamGot, heardRef);
  EXPECT_GT(streamSnr, 40.0) << "at " << streamAt;
  // Block k is heard from streamAt + k periods (ffmpeg's decoding starts at
  // the file's first sample). The stream opens the output at the first
  // step, so the capture's clock counts from there: frame k + 1 is shown
  // by the first 60 Hz step (735 capture frames apart) at or after k
  // periods, and block k starts within one period of that step.
  for (size_t k = 0; k < blocks.size(); ++k) {
    EXPECT_GT(snrAt(streamGot, streamAt, streamRef, k * framePeriod, (k + 1) * framePeriod), k ? 40.0 : 0.0) << k;
    const double onset = double(streamAt + k * framePeriod);
    const double earliestStep = double(k * framePeriod), latestStep = earliestStep + 735;
    EXPECT_LE(std::max(std::abs(onset - earliestStep), std::abs(onset - latestStep)), double(framePeriod)) << k;
  }

  // Together (the output opens with the stream, so the event comes later
  // than alone): the stream where it fits, the event where it fits what
  // is left, against the clipped sum of the two references there.
  const std::vector<int16_t> bothGot = capture("both", true, true);
  const size_t bothStreamAt = bestFit(bothGot, heardRef).first;
  std::vector<int16_t> rest = bothGot;
  for (size_t i = 0; i < heardRef.size() && bothStreamAt * 2 + i < rest.size(); ++i)
    rest[bothStreamAt * 2 + i] = int16_t(std::clamp(int32_t(rest[bothStreamAt * 2 + i]) - heardRef[i], -32768, 32767));
  const size_t bothEventAt = bestFit(rest, eventRef).first;
  const size_t from = std::min(bothEventAt, bothStreamAt);
  const size_t to = std::max(bothEventAt + eventRef.size() / 2, bothStreamAt + heardRef.size() / 2);
  ASSERT_GE(bothGot.size(), to * 2);
  std::vector<int32_t> sum((to - from) * 2, 0);
  for (size_t i = 0; i < eventRef.size(); ++i) sum[(bothEventAt - from) * 2 + i] += eventRef[i];
  for (size_t i = 0; i < heardRef.size(); ++i) sum[(bothStreamAt - from) * 2 + i] += heardRef[i];
  for (int32_t& v : sum) v = std::clamp(v, -32768, 32767);
  const double bothSnr = snrAt(bothGot, from, sum, 0, to - from);
  EXPECT_GT(bothSnr, 40.0);
  const double overlapSnr = snrAt(bothGot, from, sum, bothEventAt - from, bothEventAt - from + eventRef.size() / 2);
  EXPECT_GT(overlapSnr, 40.0);
  // The event sound started by frame 5's step is heard after the output's
  // queue (mixed ahead), later than the stream's block 4, never before it.
  EXPECT_GE(bothEventAt, bothStreamAt + 4 * framePeriod);
  std::printf("event %.1f dB, stream %.1f dB (block 0 at %zu), both %.1f dB, overlap %.1f dB\n", eventSnr, streamSnr,
              streamAt, bothSnr, overlapSnr);
}

// An MP3 event sound (ffmpeg's encoder, 44.1 kHz stereo, five frames)
// looping four times is heard as four copies of its single play, one after
// the other, sample for sample, then silence (later passes come from the
// frames the first one decoded).
TEST_F(PlayTest, ALoopingEventSoundRepeatsItsFirstPassSampleForSample) {
  const std::vector<uint8_t> mp3 = readFixture("mp3_44100_2ch_5f.mp3");
  ASSERT_FALSE(mp3.empty());
  const size_t pass = 5 * 1152;
  auto capture = [&](const std::string& name, uint16_t loops) {
    MovieWriter w(10);
    w.frameHeader(0, 2000, 0, 2000, 60 << 8, 120);
    w.defineSound(1, 0x2F, uint32_t(pass), mp3);  // MP3, 44.1 kHz, 16-bit stereo
    MovieWriter::SoundInfo info;
    info.loops = loops;
    for (int f = 0; f < 120; ++f) {
      if (f == 4) w.startSound(1, info);
      w.showFrame();
    }
    w.end();
    put("app/" + name + ".qpv", w.file(BodyForm::kPlain));
    const fs::path wav = bundle / (name + ".wav");
    PlayRun r = play("app:/" + name + ".qpv", 100, "--audio-capture " + wav.string());
    EXPECT_EQ(r.status, 0) << r.out;
    return wavFrames(wav);
  };
  const std::vector<int16_t> once = capture("once", 1), looped = capture("looped", 4);
  ASSERT_GT(std::count_if(once.begin(), once.end(), [](int16_t v) { return std::abs(v) > 1000; }), 4000);
  ASSERT_GE(looped.size(), once.size());
  size_t differing = 0;
  for (size_t i = 0; i < looped.size(); ++i) {
    int32_t want = 0;  // passes never overlap: at most one term is heard
    for (size_t k = 0; k < 4; ++k)
      if (i >= k * pass * 2 && i - k * pass * 2 < once.size()) want += once[i - k * pass * 2];
    if (looped[i] != want) ++differing;
  }
  EXPECT_EQ(differing, 0u);
}

// Sounds one frame starts are heard from the same sample: two in the frame
// that opens the output, two more in a later frame, each a constant PCM
// level, so any sum other than none, the first pair's or all four's means
// one sound started in another block. Three runs hear the same.
TEST_F(PlayTest, SoundsStartedInOneFrameStartTogether) {
  const uint32_t frames = 88200;  // two seconds: none ends within the run
  auto level = [&](int16_t value) {
    std::vector<uint8_t> pcm(size_t(frames) * 4);
    for (size_t i = 0; i < pcm.size(); i += 2) {
      pcm[i] = uint8_t(value);
      pcm[i + 1] = uint8_t(uint16_t(value) >> 8);
    }
    return pcm;
  };
  MovieWriter w(10);
  w.frameHeader(0, 2000, 0, 2000, 60 << 8, 100);
  const int16_t levels[4] = {1000, 100, 10, 1};
  for (uint16_t id = 1; id <= 4; ++id) w.defineSound(id, 0x3F, frames, level(levels[id - 1]));  // PCM 44.1 kHz 16-bit stereo
  for (int f = 0; f < 100; ++f) {
    if (f == 0) w.startSound(1).startSound(2);
    if (f == 6) w.startSound(3).startSound(4);
    w.showFrame();
  }
  w.end();
  put("app/together.qpv", w.file(BodyForm::kPlain));
  std::vector<int16_t> first;
  for (int run = 0; run < 3; ++run) {
    const fs::path wav = bundle / "together.wav";
    PlayRun r = play("app:/together.qpv", 90, "--audio-capture " + wav.string());
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<int16_t> got = wavFrames(wav);
    size_t pairs = 0, all = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_TRUE(got[i] == 0 || got[i] == 1100 || got[i] == 1111) << "run " << run << " sample " << i << ": " << got[i];
      pairs += got[i] == 1100;
      all += got[i] == 1111;
    }
    EXPECT_GT(pairs, 0u);
    EXPECT_GT(all, 0u);
    if (run == 0) first = got;
    else EXPECT_EQ(got, first) << "run " << run;
  }
}

// Stream sync through tq-play: a movie with the MP3 stream from frame 1
// (tq-play prints the root's frame whenever it changes). The stream leads
// its timeline: with the capture's clock at the player's pace the frames
// keep their schedule; at half the pace the timeline waits for its sound;
// at twice the pace it skips frames to keep up with it.
TEST_F(PlayTest, AStreamingTimelineKeepsToTheAudioClock) {
  const std::vector<std::vector<uint8_t>> blocks = mp3Frames(readFixture("stream_44k_stereo.mp3"));
  ASSERT_GE(blocks.size(), 30u);
  MovieWriter w(10);
  w.frameHeader(0, 2000, 0, 2000, 9800, uint16_t(blocks.size() + 60));  // 38.28125 a second
  w.soundStreamHead(0x2F, 0x2F, 1152, int16_t(0));
  for (size_t f = 0; f < blocks.size() + 60; ++f) {
    if (f < blocks.size()) w.mp3StreamBlock(1152, 0, blocks[f]);
    w.showFrame();
  }
  w.end();
  put("app/sync.qpv", w.file(BodyForm::kPlain));
  struct Seen {
    int skips = 0, last = 0;
  };
  auto run = [&](const std::string& ratio) {
    std::string options = "--audio-capture " + (bundle / "sync.wav").string();
    if (!ratio.empty()) {
      const fs::path scenario = bundle / "sync.txt";
      std::ofstream(scenario) << "at 0 audio-clock " << ratio << "\n";
      options += " --scenario " + scenario.string();
    }
    PlayRun r = play("app:/sync.qpv", 30, options);  // half a second
    EXPECT_EQ(r.status, 0) << r.out;
    Seen seen;
    int previous = 0;
    // tq-play prints the root's frame (from 0) whenever it changes.
    for (size_t at = r.out.find("frame "); at != std::string::npos; at = r.out.find("\nframe ", at + 1)) {
      const int frame = std::atoi(r.out.c_str() + at + (r.out[at] == '\n' ? 7 : 6)) + 1;
      // While the stream plays (its 40 blocks).
      if (previous > 0 && frame <= int(blocks.size()) && frame > previous + 1) ++seen.skips;
      previous = frame;
    }
    seen.last = previous;
    std::printf("audio clock %s: last frame %d, %d skips\n", ratio.empty() ? "1" : ratio.c_str(), seen.last,
                seen.skips);
    return seen;
  };
  const Seen even = run(""), slow = run("0.5"), fast = run("2");
  // At the player's pace the frames keep their schedule (19 in half a
  // second, less the output's opening silent block: the lead follows what
  // has been heard; a skip or two at the start is not counted against
  // either slower pace).
  EXPECT_GE(even.last, 17);
  EXPECT_LE(even.last, 25);
  // Half the pace: held, far fewer frames.
  EXPECT_LE(slow.last, even.last - 6);
  // Twice the pace: frames skipped, about twice as far, more skips than
  // either slower pace.
  EXPECT_GE(fast.skips, 3);
  EXPECT_GT(fast.skips, even.skips + 1);
  EXPECT_GT(fast.skips, slow.skips + 1);
  EXPECT_GE(fast.last, even.last + 12);
}

// A stream whose blocks keep pace with the frame rate (60 a second, 735
// samples a block, raw 16-bit stereo) and a capture at the player's pace:
// every step shows the next frame. The mixer hands the output 1,024 frames
// at a time, so a lead that moved by whole mixed blocks would hold one step
// and skip the next about a quarter of the time.
TEST_F(PlayTest, AStreamAtTheFrameRateNeitherHoldsNorSkipsFrames) {
  constexpr int kBlocks = 240, kSteps = 180;
  MovieWriter w(10);
  w.frameHeader(0, 2000, 0, 2000, 60 * 256, uint16_t(kBlocks + 30));
  w.soundStreamHead(0x3F, 0x3F, 735);
  std::vector<uint8_t> block(735 * 4);
  for (int f = 0; f < kBlocks + 30; ++f) {
    if (f < kBlocks) {
      for (size_t i = 0; i < block.size(); i += 2) {
        const int16_t v = int16_t(((f * 735 + int(i / 4)) % 200 - 100) * 50);
        block[i] = uint8_t(v);
        block[i + 1] = uint8_t(uint16_t(v) >> 8);
      }
      w.soundStreamBlock(block);
    }
    w.showFrame();
  }
  w.end();
  put("app/pace.qpv", w.file(BodyForm::kPlain));
  PlayRun r = play("app:/pace.qpv", kSteps, "--audio-capture " + (bundle / "pace.wav").string());
  ASSERT_EQ(r.status, 0) << r.out;
  // tq-play prints the root's frame whenever it changes: a held step shows
  // no line, a skipped one a jump.
  std::vector<int> shown;
  for (size_t at = r.out.find("frame "); at != std::string::npos; at = r.out.find("\nframe ", at + 1))
    shown.push_back(std::atoi(r.out.c_str() + at + (r.out[at] == '\n' ? 7 : 6)));
  ASSERT_GE(shown.size(), 10u) << r.out;
  int skipped = 0;
  for (size_t i = 1; i < shown.size(); ++i) skipped += std::max(shown[i] - shown[i - 1] - 1, 0);
  const int held = kSteps - int(shown.size());
  std::printf("%zu frames shown in %d steps: %d held, %d skipped\n", shown.size(), kSteps, held, skipped);
  // The output's opening silent block and the first blocks ahead may cost a
  // step or two at the start; nothing more.
  EXPECT_LE(skipped, 2);
  EXPECT_LE(held, 4);
  EXPECT_GE(shown.back(), kSteps - 5);
}

// A player sent to the background closes the sound output and opens it
// again in the foreground: the capture holds what both outputs played, the
// sound from before the pause and the one after it.
TEST_F(PlayTest, AudioCaptureKeepsTheSoundFromBeforeABackgroundPause) {
  auto pcm = [](int16_t v) {
    std::vector<uint8_t> b;
    for (int i = 0; i < 8820 * 2; ++i) {  // 0.2 s of 44.1 kHz stereo
      b.push_back(uint8_t(v));
      b.push_back(uint8_t(uint16_t(v) >> 8));
    }
    return b;
  };
  MovieWriter w(10);
  w.frameHeader(0, 2000, 0, 2000, 60 << 8, 200);
  w.defineSound(1, 0x3F, 8820, pcm(1000));
  w.defineSound(2, 0x3F, 8820, pcm(2000));
  for (int f = 0; f < 200; ++f) {
    if (f == 5) w.startSound(1);
    if (f == 60) w.startSound(2);
    w.showFrame();
  }
  w.end();
  put("app/paused.qpv", w.file(BodyForm::kPlain));
  const fs::path scenario = bundle / "paused.txt";
  std::ofstream(scenario) << "at 600 background\nat 900 foreground\n";
  const fs::path wav = bundle / "paused.wav";
  PlayRun r = play("app:/paused.qpv", 150, "--audio-capture " + wav.string() + " --scenario " + scenario.string());
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<int16_t> got = wavFrames(wav);
  size_t before = 0, after = 0;
  for (int16_t v : got) {
    before += v == 1000;
    after += v == 2000;
  }
  EXPECT_EQ(before, 8820u * 2) << got.size();
  EXPECT_EQ(after, 8820u * 2) << got.size();
}

// SoundMixer over a playing sound: no sound out of reach, the last mixed
// block's samples (2048 bytes, position 0, not silent) and spectrum, the
// refusals, and stopAll, after which no "soundComplete" comes and the
// capture holds fewer than the twenty plays the script asked for.
TEST_F(PlayTest, SoundMixerReadsAndStopsWhatScriptPlays) {
  const FfmpegAdpcm adpcm = firstAdpcmPacket();
  ASSERT_GT(adpcm.frames, 0u);
  put("app/mixer.qpv", beepMovie(adpcm, "tq.sounddoc.MixerDoc"));
  const fs::path wav = bundle / "mixer.wav";
  PlayRun r = play("app:/mixer.qpv", 40, "--audio-capture " + wav.string());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.has("trace: inaccessible false")) << r.out;
  EXPECT_TRUE(r.has("trace: spectrum 2048 0")) << r.out;
  EXPECT_TRUE(r.has("trace: heard true")) << r.out;
  EXPECT_TRUE(r.has("trace: fft 2048")) << r.out;
  EXPECT_TRUE(r.has("trace: null array caught TypeError: Error #2007: Parameter sound must be non-null.")) << r.out;
  EXPECT_TRUE(r.has("trace: stretch -1 caught RangeError: Error #2027")) << r.out;
  EXPECT_TRUE(r.has("trace: stopAll true false")) << r.out;
  EXPECT_FALSE(r.has("stopped sound completed")) << r.out;
  std::vector<int16_t> got = wavFrames(wav);
  // The plays follow one another with no gap.
  size_t plays = 0;
  const size_t n = adpcm.decoded.size();
  const size_t first = findRun(got, adpcm.decoded);
  if (first != std::string::npos)
    for (size_t p = first; p + n <= got.size() && std::equal(adpcm.decoded.begin(), adpcm.decoded.end(),
                                                              got.begin() + std::ptrdiff_t(p));
         p += n)
      ++plays;
  EXPECT_GE(plays, 1u);
  EXPECT_LT(plays, 20u);
}

// The mixer's settings reach the output: at the player's transform of half
// volume every captured sample is half of ffmpeg's (within the rounding of
// the transform); the speakerphone flag and the voice mode read back from
// the output.
TEST_F(PlayTest, SoundMixerSettingsReachTheOutput) {
  const FfmpegAdpcm adpcm = firstAdpcmPacket();
  ASSERT_GT(adpcm.frames, 0u);
  put("app/volume.qpv", beepMovie(adpcm, "tq.sounddoc.VolumeDoc"));
  const fs::path wav = bundle / "volume.wav";
  PlayRun r = play("app:/volume.qpv", 20, "--audio-capture " + wav.string());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.has("trace: mixer 0.5 true voice")) << r.out;
  std::vector<int16_t> got = wavFrames(wav);
  size_t first = 0;
  while (first < got.size() && got[first] == 0) ++first;
  // The first sample heard is the first one of the sound that is not 0.
  size_t lead = 0;
  while (lead < adpcm.decoded.size() && adpcm.decoded[lead] / 2 == 0) ++lead;
  ASSERT_LT(lead, adpcm.decoded.size());
  ASSERT_GE(first, lead);
  const size_t at = (first - lead) & ~size_t(1);
  ASSERT_LE(at + adpcm.decoded.size(), got.size());
  for (size_t i = 0; i < adpcm.decoded.size(); ++i)
    ASSERT_LE(std::abs(int(got[at + i]) - int(adpcm.decoded[i]) / 2), 1) << i;
}

// A clip's sound transform reaches the sounds its timeline starts, combined
// with those of the clips above it: Beep, started by the timeline of the
// clip "voice" inside the clip "outer", each at half volume, is captured at
// a quarter of ffmpeg's samples (within the rounding of the transform).
TEST_F(PlayTest, ClipSoundTransformsReachTheSoundsTheirTimelinesStart) {
  const FfmpegAdpcm adpcm = firstAdpcmPacket();
  ASSERT_GT(adpcm.frames, 0u);
  MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 60).fileAttributes(8);
  w.defineSound(1, 0x1F, adpcm.frames, adpcm.packet);  // ADPCM, 44.1 kHz, 16-bit stereo
  // The voice starts Beep on its second frame, once the document has set
  // the transforms; it runs longer than the test.
  MovieWriter voice(14);
  voice.showFrame().startSound(1).showFrame();
  for (int i = 0; i < 100; ++i) voice.showFrame();
  w.defineSprite(2, voice);
  MovieWriter outer(14);
  MovieWriter::Placement inner;
  inner.character = 2;
  inner.name = "voice";
  outer.placeObject2(inner).showFrame();
  w.defineSprite(3, outer);
  MovieWriter::Placement top;
  top.character = 3;
  top.name = "outer";
  w.placeObject2(top);
  w.doScriptBlock(0, "", stubOf(sounddoc::gen::kRecord));
  w.symbolClass({{0, "tq.sounddoc.ClipVolumeDoc"}});
  for (int f = 0; f < 60; ++f) w.showFrame();
  w.end();
  put("app/clips.qpv", w.file(BodyForm::kPlain));
  const fs::path wav = bundle / "clips.wav";
  PlayRun r = play("app:/clips.qpv", 20, "--audio-capture " + wav.string());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.has("trace: clips 0.5 0.5")) << r.out;
  std::vector<int16_t> got = wavFrames(wav);
  size_t first = 0;
  while (first < got.size() && got[first] == 0) ++first;
  size_t lead = 0;
  while (lead < adpcm.decoded.size() && adpcm.decoded[lead] / 4 == 0) ++lead;
  ASSERT_LT(lead, adpcm.decoded.size());
  ASSERT_GE(first, lead);
  const size_t at = (first - lead) & ~size_t(1);
  ASSERT_LE(at + adpcm.decoded.size(), got.size());
  for (size_t i = 0; i < adpcm.decoded.size(); ++i)
    ASSERT_LE(std::abs(int(got[at + i]) - int(adpcm.decoded[i]) / 4), 1) << i;
}

// A timeline button's sounds (its sound tag's four slots): a press on the
// button (over-up to over-down) plays the third slot's sound, captured as
// ffmpeg decodes it; the slots of the other transitions are empty. Sound
// data cut inside its record plays nothing and the movie plays on.
TEST_F(PlayTest, AButtonPressPlaysTheButtonsSound) {
  const FfmpegAdpcm adpcm = firstAdpcmPacket();
  ASSERT_GT(adpcm.frames, 0u);
  auto movie = [&](bool cut) {
    MovieWriter w(8);
    w.frameHeader(0, 4000, 0, 2000, 60 << 8, 60);
    w.defineSound(1, 0x1F, adpcm.frames, adpcm.packet);  // ADPCM, 44.1 kHz, 16-bit stereo
    w.rectangleShape(2, 0, 800, 0, 800, 0x2040d0ff);
    MovieWriter::ButtonPart part;
    part.states = 0xf, part.character = 2, part.depth = 1;
    w.defineButton(3, {part});
    moviewriter::TagBody sounds;
    sounds.u16(3).u16(0).u16(0).u16(1).u8(0).u16(0);
    std::vector<uint8_t> body = sounds.data();
    if (cut) body.resize(body.size() - 3);  // inside the third slot's record
    w.tag(17, body);
    MovieWriter::Placement b;
    b.character = 3;
    b.matrix = moviewriter::TagBody::Matrix{};
    b.matrix->tx = 2400;
    b.matrix->ty = 800;
    w.placeObject2(b);
    for (int f = 0; f < 60; ++f) w.showFrame();
    w.end();
    return w.file(BodyForm::kPlain);
  };
  const fs::path scenario = bundle / "press.txt";
  std::ofstream(scenario) << "at 100 touch down 0 130 60\n"
                             "at 200 touch up 0 130 60\n";
  for (bool cut : {false, true}) {
    const std::string name = cut ? "buttoncut" : "buttonsound";
    put("app/" + name + ".qpv", movie(cut));
    const fs::path wav = bundle / (name + ".wav");
    PlayRun r = play("app:/" + name + ".qpv", 30, "--audio-capture " + wav.string() + " --scenario " + scenario.string());
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<int16_t> got = wavFrames(wav);
    if (cut) {
      EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](int16_t s) { return s == 0; })) << name;
      continue;
    }
    const size_t at = findRun(got, adpcm.decoded);
    ASSERT_NE(at, std::string::npos) << r.out;
  }
}

// Two timeline buttons "a" and "b" (character 3, one square) whose sound
// tags are `soundTags` (the first by default: the press, over-up to
// over-down, plays sound 1), under the script-3 document tq.sounddoc.DOC.
std::vector<uint8_t> buttonSoundMovie(const FfmpegAdpcm& adpcm, const std::string& doc,
                                      const std::vector<std::vector<uint8_t>>& soundTags = {}) {
  MovieWriter w(14);
  w.frameHeader(0, 8000, 0, 2000, 60 << 8, 60).fileAttributes(8);
  w.defineSound(1, 0x1F, adpcm.frames, adpcm.packet);  // ADPCM, 44.1 kHz, 16-bit stereo
  w.rectangleShape(2, 0, 800, 0, 800, 0x2040d0ff);
  MovieWriter::ButtonPart part;
  part.states = 0xf, part.character = 2, part.depth = 1;
  w.defineButton(3, {part});
  if (soundTags.empty()) {
    moviewriter::TagBody sounds;
    sounds.u16(3).u16(0).u16(0).u16(1).u8(0).u16(0);
    w.tag(17, sounds.data());
  }
  for (const std::vector<uint8_t>& t : soundTags) w.tag(17, t);
  for (const auto& [name, x, depth] : {std::tuple{"a", 2400, 1}, std::tuple{"b", 4800, 2}}) {
    MovieWriter::Placement b;
    b.character = 3;
    b.depth = uint16_t(depth);
    b.name = name;
    b.matrix = moviewriter::TagBody::Matrix{};
    b.matrix->tx = x;
    b.matrix->ty = 800;
    w.placeObject2(b);
  }
  w.doScriptBlock(0, "", stubOf(sounddoc::gen::kRecord));
  w.symbolClass({{0, "tq.sounddoc." + doc}});
  for (int f = 0; f < 60; ++f) w.showFrame();
  w.end();
  return w.file(BodyForm::kPlain);
}

// The capture holds the decoded sound times `left` and `right` per
// channel (within one step), or nothing at all when both are 0 (silence,
// or no frames when no sound ever started).
void expectHeardAs(const std::vector<int16_t>& got, const FfmpegAdpcm& adpcm, double left, double right) {
  auto expected = [&](size_t i) { return double(adpcm.decoded[i]) * (i % 2 ? right : left); };
  size_t first = 0;
  while (first < got.size() && got[first] == 0) ++first;
  size_t lead = 0;
  while (lead < adpcm.decoded.size() && std::abs(expected(lead)) < 1) ++lead;
  if (lead == adpcm.decoded.size()) {
    EXPECT_EQ(first, got.size()) << "heard at " << first;
    return;
  }
  ASSERT_FALSE(got.empty());
  ASSERT_GE(first, lead);
  const size_t at = (first - lead) & ~size_t(1);
  ASSERT_LE(at + adpcm.decoded.size(), got.size());
  for (size_t i = 0; i < adpcm.decoded.size(); ++i)
    ASSERT_LE(std::abs(double(got[at + i]) - expected(i)), 1.0) << "sample " << i;
}

// The one sound transform all buttons share: a script-3 document sets it
// through the button "a" and the button "b" reads it back; a press on "b"
// plays b's sound through it. At half volume panned left the left channel
// holds the sound at 0.5 x 1.41 (the pan's weight, in whole percents) and
// the right nothing; at volume 0 nothing is heard.
TEST_F(PlayTest, TheButtonsSharedSoundTransformShapesTheirSounds) {
  const FfmpegAdpcm adpcm = firstAdpcmPacket();
  ASSERT_GT(adpcm.frames, 0u);
  const fs::path scenario = bundle / "pressb.txt";
  std::ofstream(scenario) << "at 100 touch down 0 250 60\n"
                             "at 200 touch up 0 250 60\n";
  struct Case {
    const char* doc;
    const char* readBack;
    double left, right;  // the capture's channels against the sound's
  };
  for (const Case& c : {Case{"ButtonPanDoc", "trace: buttons 0.5 1.41 0", 0.705, 0},
                        Case{"ButtonMuteDoc", "trace: buttons 0 1 1", 0, 0}}) {
    SCOPED_TRACE(c.doc);
    put(std::string("app/") + c.doc + ".qpv", buttonSoundMovie(adpcm, c.doc));
    const fs::path wav = bundle / (std::string(c.doc) + ".wav");
    PlayRun r = play(std::string("app:/") + c.doc + ".qpv", 30,
                     "--audio-capture " + wav.string() + " --scenario " + scenario.string());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.has(c.readBack)) << r.out;
    EXPECT_FALSE(r.has("Error #")) << r.out;
    const std::vector<int16_t> got = wavFrames(wav);
    ASSERT_FALSE(got.empty());  // muted, the sound still played
    expectHeardAs(got, adpcm, c.left, c.right);
  }
}

// Damaged and hostile button sound records under the shared transform
// (half volume, panned left): a slot naming no character or the button's
// shape, a sound tag of no button, a button's later sound tags (the first
// one counts), an in-point past the sound's end, 255 envelope points
// (the first 8 count) whole or cut short. The transform still reads back,
// the press plays the sound through it or plays nothing, and the movie
// plays on.
TEST_F(PlayTest, DamagedButtonSoundRecordsPlayNothingOrPlayThroughTheSharedTransform) {
  const FfmpegAdpcm adpcm = firstAdpcmPacket();
  ASSERT_GT(adpcm.frames, 0u);
  const fs::path scenario = bundle / "pressb.txt";
  std::ofstream(scenario) << "at 100 touch down 0 250 60\n"
                             "at 200 touch up 0 250 60\n";
  // A sound tag for `button` whose press slot names `sound` with the
  // sound-information bytes `info` (none for an empty slot).
  auto tag = [](uint16_t button, uint16_t sound, const std::vector<uint8_t>& info = {0}) {
    moviewriter::TagBody b;
    b.u16(button).u16(0).u16(0).u16(sound);
    if (sound) b.bytes(info);
    return b.u16(0).data();
  };
  moviewriter::TagBody late;  // an in-point (flag 1) at the largest position
  late.u8(0x01).u32(0x7FFFFFFF);
  moviewriter::TagBody envelope;  // flag 8: 255 points at full level
  envelope.u8(0x08).u8(255);
  for (int i = 0; i < 255; ++i) envelope.u32(uint32_t(i) * 100).u16(32768).u16(32768);
  std::vector<uint8_t> cutEnvelope = tag(3, 1, envelope.data());
  cutEnvelope.resize(8 + 2 + 8 * 3);  // inside the fourth point
  struct Row {
    const char* what;
    std::vector<std::vector<uint8_t>> tags;
    bool heard;
  };
  const Row rows[] = {
      {"a slot naming no character", {tag(3, 9)}, false},
      {"a slot naming the button's shape", {tag(3, 2)}, false},
      {"a sound tag of no button, then the button's", {tag(77, 1), tag(2, 1), tag(3, 1)}, true},
      {"the button's tag, then one naming nothing", {tag(3, 1), tag(3, 9)}, true},
      {"a tag naming nothing, then the button's", {tag(3, 9), tag(3, 1)}, false},
      {"an in-point past the sound's end", {tag(3, 1, late.data())}, false},
      {"255 envelope points at full level", {tag(3, 1, envelope.data())}, true},
      {"255 envelope points cut short", {cutEnvelope}, false},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string name = "damaged" + std::to_string(n++);
    put("app/" + name + ".qpv", buttonSoundMovie(adpcm, "ButtonPanDoc", row.tags));
    const fs::path wav = bundle / (name + ".wav");
    PlayRun r = play("app:/" + name + ".qpv", 30, "--audio-capture " + wav.string() + " --scenario " + scenario.string());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.has("trace: buttons 0.5 1.41 0")) << r.out;
    EXPECT_FALSE(r.has("Error #")) << r.out;
    expectHeardAs(wavFrames(wav), adpcm, row.heard ? 0.705 : 0, 0);
  }
}

// The capture against a decoded peer (16-bit little-endian frames): the
// best signal-to-noise ratio over alignments near the first sound heard
// (decoders drop different start delays); -1e9 when nothing was heard.
double bestAlignedSnr(const std::vector<int16_t>& got, const std::vector<uint8_t>& peer) {
  std::vector<int16_t> ref;
  for (size_t i = 0; i + 1 < peer.size(); i += 2) ref.push_back(int16_t(peer[i] | peer[i + 1] << 8));
  if (got.size() <= ref.size()) return -1e9;
  size_t first = 0;
  while (first < got.size() && got[first] == 0) ++first;
  if (first >= got.size()) return -1e9;
  first &= ~size_t(1);
  double best = -1e9;
  for (size_t start = first > 4000 ? first - 4000 : 0; start <= first + 8000 && start + ref.size() <= got.size();
       start += 2) {
    double signal = 0, noise = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
      const double d = double(got[start + i]) - double(ref[i]);
      signal += double(ref[i]) * double(ref[i]);
      noise += d * d;
    }
    best = std::max(best, 10 * std::log10(signal / std::max(noise, 1.0)));
  }
  return best;
}

// MP3 bytes (ffmpeg's encoder and its ID3v2.3 and ID3v1 tags) handed to
// loadCompressedDataFromByteArray from a binary-data character: "id3" once
// the leading tag is whole (its values only) and once more for the ID3v1
// block at the end (the two merged), the refusals, the bytes, extract in
// two calls (the second continuing) to the sound's length; played, the
// capture agrees with ffmpeg's decoding above 40 dB wherever the decoders'
// start delays put it.
TEST_F(PlayTest, CompressedBytesFromScriptPlayAsFfmpegDecodesThem) {
  auto read = [](const std::string& name) {
    std::ifstream in(std::string(TQ_SOUND_NATIVES_FIXTURES) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
  };
  const std::vector<uint8_t> mp3 = read("tagged_v23.mp3");
  const std::vector<uint8_t> ffmpeg = read("tagged_v23.ffmpeg.pcm");
  ASSERT_FALSE(mp3.empty());
  ASSERT_FALSE(ffmpeg.empty());
  auto movie = [&] {
    MovieWriter w(14);
    w.frameHeader(0, 11000, 0, 8000, 60 << 8, 60).fileAttributes(8);
    moviewriter::TagBody b;
    b.u16(2).u32(0).bytes(mp3);
    w.tag(87, b);
    w.doScriptBlock(0, "", stubOf(sounddoc::gen::kRecord));
    w.symbolClass({{0, "tq.sounddoc.Mp3Doc"}, {2, "tq.sounddoc.Tune"}});
    for (int f = 0; f < 60; ++f) w.showFrame();
    w.end();
    return w.file(BodyForm::kPlain);
  };
  put("app/mp3.qpv", movie());
  const fs::path wav = bundle / "mp3.wav";
  PlayRun r = play("app:/mp3.qpv", 45, "--audio-capture " + wav.string());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.has("trace: null bytes caught TypeError: Error #2007: Parameter byteArray must be non-null.")) << r.out;
  EXPECT_TRUE(r.has("trace: too long caught ArgumentError: Error #2084")) << r.out;
  EXPECT_TRUE(r.has("trace: shared caught ArgumentError: Error #3735: This API cannot accept shared ByteArrays.")) << r.out;
  // The counts before any data: the tags come after.
  EXPECT_TRUE(r.has("trace: progress " + std::to_string(mp3.size()) + " " + std::to_string(mp3.size()) + " 0")) << r.out;
  EXPECT_TRUE(r.has("trace: none caught ArgumentError: Error #2084")) << r.out;
  EXPECT_TRUE(r.has("trace: id3 1 Über Song Test Artist Ünïcode Album null 7 Rock")) << r.out;
  EXPECT_TRUE(r.has("trace: id3 2 Über Song Test Artist Ünïcode Album first note 7 Rock")) << r.out;
  const std::string size = std::to_string(mp3.size());
  const size_t loaded = r.out.find("trace: loaded ");
  ASSERT_NE(loaded, std::string::npos) << r.out;
  const std::string line = r.out.substr(loaded, r.out.find('\n', loaded) - loaded);
  EXPECT_NE(line.find(" " + size + " " + size + " " + size + " 2"), std::string::npos) << line;
  EXPECT_GT(std::strtod(line.c_str() + 14, nullptr), 300.0) << line;
  // extract: 4410 float frames, then the rest to the sound's length.
  const std::string floats = std::to_string(size_t(std::floor(std::strtod(line.c_str() + 14, nullptr) * 44.1 + 0.5)) * 8);
  EXPECT_TRUE(r.has("trace: extract 4410 " + floats + " true")) << r.out;
  EXPECT_TRUE(r.has("trace: complete true")) << r.out;

  const double best = bestAlignedSnr(wavFrames(wav), ffmpeg);
  EXPECT_GT(best, 40.0);
  std::printf("mp3 against ffmpeg: %.1f dB\n", best);
}

// The same MP3 loaded by URL from the application folder: "open", progress,
// "id3" once its leading tag is whole and again for the closing ID3v1
// block, "complete" with the figures; a second load is refused, a missing
// file is "ioError" 2032, a text file completes with no sound in it.
// Played once complete, the capture agrees with ffmpeg's decoding.
TEST_F(PlayTest, ASoundLoadedByUrlPlaysAsFfmpegDecodesIt) {
  auto read = [](const std::string& name) {
    std::ifstream in(std::string(TQ_SOUND_NATIVES_FIXTURES) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
  };
  const std::vector<uint8_t> mp3 = read("tagged_v23.mp3");
  const std::vector<uint8_t> ffmpeg = read("tagged_v23.ffmpeg.pcm");
  ASSERT_FALSE(mp3.empty());
  ASSERT_FALSE(ffmpeg.empty());
  // `far`: a sound URL on another server, bound to FarUrl.
  auto urlMovie = [&](const std::string& far) {
    MovieWriter w(14);
    w.frameHeader(0, 11000, 0, 8000, 60 << 8, 60).fileAttributes(8);
    w.doScriptBlock(0, "", stubOf(sounddoc::gen::kRecord));
    if (!far.empty()) {
      moviewriter::TagBody data;
      data.u16(9).u32(0).bytes(std::vector<uint8_t>(far.begin(), far.end()));
      w.tag(87, data);
      w.symbolClass({{9, "tq.sounddoc.FarUrl"}, {0, "tq.sounddoc.UrlSoundDoc"}});
    } else {
      w.symbolClass({{0, "tq.sounddoc.UrlSoundDoc"}});
    }
    for (int f = 0; f < 60; ++f) w.showFrame();
    w.end();
    put("app/url.qpv", w.file(BodyForm::kPlain));
  };
  urlMovie("");
  put("app/tune.mp3", mp3);
  const std::string notes = "not a sound at all\n";
  put("app/notes.txt", std::vector<uint8_t>(notes.begin(), notes.end()));
  const fs::path wav = bundle / "url.wav";
  PlayRun r = play("app:/url.qpv", 45, "--audio-capture " + wav.string());
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string size = std::to_string(mp3.size());
  EXPECT_TRUE(r.has("trace: null url caught TypeError: Error #2007: Parameter url must be non-null.")) << r.out;
  EXPECT_TRUE(r.has("trace: load again caught Error: Error #2037")) << r.out;
  EXPECT_TRUE(r.has("trace: started tune.mp3 0")) << r.out;
  EXPECT_TRUE(r.has("trace: open 0")) << r.out;
  EXPECT_TRUE(r.has("trace: id3 Über Song")) << r.out;
  EXPECT_TRUE(r.has("trace: complete true " + size + " " + size + " true false")) << r.out;
  // Buffering until a second of sound arrived (the file is shorter: until
  // it is complete).
  EXPECT_TRUE(r.has("trace: first progress buffering true")) << r.out;
  EXPECT_TRUE(r.has("trace: moved ioError false app:/moved.mp3?k=1")) << r.out;
  EXPECT_TRUE(r.has("trace: moved with header ioError false app:/moved.mp3?k=1")) << r.out;
  EXPECT_TRUE(r.has("trace: ioError 2032 0")) << r.out;
  EXPECT_TRUE(r.has("trace: text " + std::to_string(notes.size()) + " 0")) << r.out;
  EXPECT_TRUE(r.has("trace: played")) << r.out;
  // A Sound made with its request hears its events.
  EXPECT_TRUE(r.has("trace: cut ioError 0 0")) << r.out;
  EXPECT_FALSE(r.has("Uncaught")) << r.out;
  const double best = bestAlignedSnr(wavFrames(wav), ffmpeg);
  EXPECT_GT(best, 40.0);
  std::printf("mp3 by URL against ffmpeg: %.1f dB\n", best);

  // The same movie from an HTTP server: the sound arrives over the
  // network, a 404 is "ioError", a transfer cut at half is "ioError" after
  // the half arrived.
  if (std::system("python3 -c 'import http.server' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  StreamServers servers(bundle);
  if (!servers.started) FAIL() << "the servers did not start";
  // B's policy file lets this domain read its data but send no headers
  // (C, which grants nothing, serves the redirected "far" sound: asking
  // C's file here would change what that sound's reads are told).
  const std::string farTune = "http://localhost:" + std::to_string(servers.b) + "/tune.mp3";
  urlMovie(farTune);
  const fs::path httpWav = bundle / "http.wav";
  PlayRun h = play("http://127.0.0.1:" + std::to_string(servers.a) + "/url.qpv", 45,
                   "--audio-capture " + httpWav.string());
  servers.stop();
  EXPECT_EQ(h.status, 0) << h.out;
  EXPECT_TRUE(h.has("trace: complete true " + size + " " + size + " true false")) << h.out;
  // Redirected: the sound's url is where it ended, with the query it asked.
  // With a header of its own the redirect is checked and restarted, and
  // the url is the same.
  for (const char* which : {"moved", "moved with header"})
    EXPECT_TRUE(h.has(std::string("trace: ") + which + " complete false http://127.0.0.1:" +
                      std::to_string(servers.a) + "/tune.mp3?k=1"))
        << which << h.out;
  // Redirected to another domain (localhost), whose policy file grants
  // this one nothing: the movie sees only where the sound came from.
  EXPECT_TRUE(h.has("trace: far complete true http://localhost:" + std::to_string(servers.c) + "/")) << h.out;
  // Its samples and tags stay out of reach; the same domain's are read.
  EXPECT_TRUE(h.has("trace: moved reads extract true\n")) << h.out;
  EXPECT_TRUE(h.has("trace: moved reads id3 Über Song\n")) << h.out;
  for (const char* api : {"SoundObject.extract", "Sound.id3"})
    EXPECT_TRUE(h.has(std::string("trace: far reads caught SecurityError: Error #2122: Security sandbox violation: ") +
                      api + ": "))
        << api << h.out;
  EXPECT_TRUE(h.has("trace: ioError 2032 0")) << h.out;
  EXPECT_TRUE(h.has("trace: text " + std::to_string(notes.size()) + " 0")) << h.out;
  EXPECT_TRUE(h.has("trace: cut ioError " + std::to_string(mp3.size() / 2) + " " + size)) << h.out;
  // A file posted to another domain is refused with "securityError" 2049.
  EXPECT_TRUE(h.has("trace: upload securityError 2049 Error #2049: Security sandbox violation: http://127.0.0.1:" +
                    std::to_string(servers.a) + "/url.qpv cannot upload data to http://localhost/up.mp3."))
      << h.out;
  EXPECT_TRUE(h.has("trace: played")) << h.out;
  // Straight from B: a header of the sound's own is refused (B's file
  // grants none); with checkPolicyFile the sound loads and its data is
  // this movie's to read (no sound in it: nothing extracted, no error).
  const std::string page = "http://127.0.0.1:" + std::to_string(servers.a) + "/url.qpv";
  EXPECT_TRUE(h.has("trace: far header securityError 2170 Error #2170: Security sandbox violation: " + page +
                    " cannot send HTTP headers to " + farTune + ".\n"))
      << h.out;
  EXPECT_TRUE(h.has("trace: far checked complete 15\n")) << h.out;
  EXPECT_TRUE(h.has("trace: far checked reads extract false\n")) << h.out;
  EXPECT_FALSE(h.has("trace: far checked reads caught")) << h.out;
  const double overHttp = bestAlignedSnr(wavFrames(httpWav), ffmpeg);
  EXPECT_GT(overHttp, 40.0);
}

// The mixer's buffer time and transform belong to the stage's owner: a
// child movie of the owner's domain may set them, one loaded from another
// domain (localhost against 127.0.0.1, no policy file) is refused with
// SecurityError 2070 and changes nothing.
TEST_F(PlayTest, OnlyTheStageOwnersDomainSetsTheMixer) {
  if (std::system("python3 -c 'import http.server' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  put("app/child.qpv", documentMovie(sounddoc::gen::kRecord, "tq.sounddoc.MixerChild"));
  StreamServers servers(bundle);
  if (!servers.started) FAIL() << "the servers did not start";
  const std::string port = std::to_string(servers.a);
  const std::string near = "http://127.0.0.1:" + port + "/child.qpv", far = "http://localhost:" + port + "/child.qpv";
  const std::string list = near + "\n" + far;
  MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 30 << 8, 30).fileAttributes(8);
  w.doScriptBlock(0, "", stubOf(sounddoc::gen::kRecord));
  moviewriter::TagBody data;
  data.u16(7).u32(0).bytes(std::vector<uint8_t>(list.begin(), list.end()));
  w.tag(87, data);
  w.symbolClass({{7, "tq.sounddoc.ChildUrls"}, {0, "tq.sounddoc.MixerOwnerDoc"}});
  for (int f = 0; f < 30; ++f) w.showFrame();
  w.end();
  put("app/owner.qpv", w.file(BodyForm::kPlain));
  PlayRun r = play("http://127.0.0.1:" + port + "/owner.qpv", 60);
  servers.stop();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.has("trace: owner bufferTime 100\n")) << r.out;
  EXPECT_TRUE(r.has("trace: child bufferTime set 120\n")) << r.out;
  EXPECT_TRUE(r.has("trace: child soundTransform set 0.25\n")) << r.out;
  for (const char* what : {"bufferTime", "soundTransform"}) {
    const std::string refused = std::string("trace: child ") + what + " caught SecurityError: Error #2070";
    EXPECT_TRUE(r.has(refused)) << what << "\n" << r.out;
  }
  EXPECT_TRUE(r.has(far)) << r.out;
  EXPECT_FALSE(r.has("Uncaught")) << r.out;
}

// Sound made by "sampleData" listeners at 2047, 2048, 4096 and 8192 frames
// an event: every frame the script wrote arrives in the capture, in order
// and once; the sound completes after its last (short or empty) block.
// Twelve bytes, or an array over 64 KiB, are refused (RangeError 2004,
// reported) and end the sound; a listener that throws is asked again.
TEST_F(PlayTest, ScriptGeneratedSoundReachesTheCapture) {
  struct Case {
    const char* cls;
    int32_t total;
    int32_t calls;
  };
  for (Case c : {Case{"tq.sounddoc.Gen2047", 2047, 1}, Case{"tq.sounddoc.Gen2048", 8192, 5},
                 Case{"tq.sounddoc.Gen4096", 12288, 4}, Case{"tq.sounddoc.Gen8192", 16384, 3}}) {
    SCOPED_TRACE(c.cls);
    put("app/gen.qpv", documentMovie(sounddoc::gen::kRecord, c.cls));
    const fs::path wav = bundle / "gen.wav";
    PlayRun r = play("app:/gen.qpv", 60, "--audio-capture " + wav.string());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.has("trace: generated 0 true")) << r.out;
    EXPECT_TRUE(r.has("trace: sampleData 1 ")) << r.out;
    EXPECT_TRUE(r.has("trace: complete " + std::to_string(c.total) + " " + std::to_string(c.calls) + " false"))
        << r.out;
    std::vector<int16_t> expected;
    for (int32_t k = 0; k < c.total; ++k) {
      expected.push_back(int16_t((k * 37) % 20000 - 10000));
      expected.push_back(int16_t((k * 53) % 20000 - 10000));
    }
    std::vector<int16_t> got = wavFrames(wav);
    const size_t at = findRun(got, expected);
    ASSERT_NE(at, std::string::npos) << r.out;
    for (size_t i = 0; i < at; ++i) ASSERT_EQ(got[i], 0) << i;
    for (size_t i = at + expected.size(); i < got.size(); ++i) ASSERT_EQ(got[i], 0) << i;
  }
  // Twelve bytes, or an array over 64 KiB: refused, and nothing plays.
  for (const char* cls : {"tq.sounddoc.Gen12", "tq.sounddoc.GenBig"}) {
    SCOPED_TRACE(cls);
    put("app/genbad.qpv", documentMovie(sounddoc::gen::kRecord, cls));
    const fs::path wav = bundle / "genbad.wav";
    PlayRun r = play("app:/genbad.qpv", 20, "--audio-capture " + wav.string());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.has("RangeError: Error #2004")) << r.out;
    EXPECT_TRUE(r.has("trace: complete 0 1 ")) << r.out;
    for (int16_t v : wavFrames(wav)) ASSERT_EQ(v, 0);
  }
  // A listener that throws is reported and asked again on the next frame;
  // what it writes then plays whole.
  put("app/genthrow.qpv", documentMovie(sounddoc::gen::kRecord, "tq.sounddoc.GenThrow"));
  const fs::path wav = bundle / "genthrow.wav";
  PlayRun r = play("app:/genthrow.qpv", 30, "--audio-capture " + wav.string());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.has("TypeError: Error #1009")) << r.out;
  EXPECT_TRUE(r.has("trace: sampleData 2 2047")) << r.out;
  EXPECT_TRUE(r.has("trace: complete 2047 2 false")) << r.out;
  std::vector<int16_t> expected;
  for (int32_t k = 0; k < 2047; ++k) {
    expected.push_back(int16_t((k * 37) % 20000 - 10000));
    expected.push_back(int16_t((k * 53) % 20000 - 10000));
  }
  EXPECT_NE(findRun(wavFrames(wav), expected), std::string::npos) << r.out;
}

// The text field classes' test movie: content, formats of ranges, wrapped
// lines and their metrics, queries, scrolling, damaged markup, a large text
// and extreme format values, with the argument errors caught. Cut short inside its script
// block, it runs no script.
TEST_F(PlayTest, TheTextMovieTracesFieldsAndFormats) {
  put("app/text.qpv", documentMovie(textdoc::gen::kRecord, "tq.textdoc.Doc"));
  const fs::path frames = bundle / "frames";
  fs::create_directories(frames);
  PlayRun r = play("app:/text.qpv", 2, "--capture-dir " + frames.string());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.traced(),
            "trace: new 0 1 dynamic 1 1 1 0 true\n"
            "trace: default format Times Roman 12 0 false false false left 0 0 0 block\n"
            "trace: text 11 true true\n"
            "trace: replace Howdy\n"
            "trace: world\n"
            "trace: selection kept 2 5\n"
            "trace: append abcdef 6 3\n"
            "trace: null text caught TypeError: Error #2007: Parameter text must be non-null.\n"
            "trace: null append caught TypeError: Error #2007: Parameter text must be non-null.\n"
            "trace: type Input caught ArgumentError: Error #2008: Parameter type must be one of the accepted values.\n"
            "trace: type input \n"
            "trace: tab enabled false true false\n"
            "trace: image reference null\n"
            "trace: null image reference caught TypeError: Error #2007: Parameter name must be non-null.\n"
            "trace: empty format null null null null null null null null null null block\n"
            "trace: size 12.5 12\n"
            "trace: size 13.5 14\n"
            "trace: font cut Ab null 1.25 null\n"
            "trace: align Center caught ArgumentError: Error #2008: Parameter align must be one of the accepted values.\n"
            "trace: display null caught TypeError: Error #2007: Parameter display must be non-null.\n"
            "trace: constructed _sans 20 16711680 true null null center 4 2 null block\n"
            "trace: range formats 16711680 true null null Times Roman 12\n"
            "trace: tab stops unset null\n"
            "trace: tab stops 10,21 10,21 null\n"
            "trace: tab stops empty true \n"
            "trace: tab stops null null\n"
            "trace: range reversed caught RangeError: Error #2006: The supplied index is out of bounds.\n"
            "trace: range past end caught RangeError: Error #2006: The supplied index is out of bounds.\n"
            "trace: null format caught TypeError: Error #2007: Parameter format must be non-null.\n"
            "trace: default applies 30 30\n"
            "trace: wrapped 12 true 10 10 The quick \n"
            "trace: queries -1 0 89 -1 72\n"
            "trace: line offset past caught RangeError: Error #2006: The supplied index is out of bounds.\n"
            "trace: line text -1 caught RangeError: Error #2006: The supplied index is out of bounds.\n"
            "trace: metrics true true true 2\n"
            "trace: metrics past caught RangeError: Error #2006: The supplied index is out of bounds.\n"
            "trace: char box true 2 true true true\n"
            "trace: scroll 1 5 8 144 12\n"
            "trace: scroll ends true 1\n"
            "trace: box 300 100 true true\n"
            "trace: paragraph center left true 2\n"
            "trace: html bold bigopen true 65280 20\n"
            "trace: html out <P ALIGN=\"LEFT\"><FONT FACE=\"Times Roman\" SIZE=\"12\" COLOR=\"#000000\" "
            "LETTERSPACING=\"0\" KERNING=\"0\"><B>bold</B> <FONT SIZE=\"20\" COLOR=\"#00FF00\">big<FONT SIZE=\"12\" "
            "COLOR=\"#000000\"><I>open</I></FONT></FONT></FONT></P>\n"
            "trace: runs 0-4:true/12 4-5:false/12 5-8:false/20 8-12:false/12\n"
            "trace: selected big\n"
            "trace: selected empty  0\n"
            "trace: runs reversed caught ArgumentError: Error #2005: Parameter 0 is of the incorrect type. Should be "
            "type TextField.\n"
            "trace: look advanced pixel none true false false\n"
            "trace: look set normal subpixel 200 -400 false true ab cd true\n"
            "trace: autoSize LEFT caught ArgumentError: Error #2008: Parameter autoSize must be one of the accepted "
            "values.\n"
            "trace: autoSize null caught TypeError: Error #2007: Parameter autoSize must be non-null.\n"
            "trace: autoSize left true\n"
            "trace: damaged html 2\n"
            "trace: huge 100000 true true\n"
            "trace: peer 2:10 12:10 22:10 32:8 40:11 51:11 62:6 68:15 83:10 93:9 102:10 112:5 117:6 123:7 130:10 "
            "138\n"
            "trace: hit 0 4 -1 -1 -1 1\n"
            "trace: nearest 4 5 0 15 5\n"
            "trace: scrollH 10 true true 0 2\n"
            "trace: extreme 3276 0 16777215 1 true\n"
            "trace: done\n")
      << r.out;

  expectCutMovieRunsNoScript(documentMovie(textdoc::gen::kRecord, "tq.textdoc.Doc"), "textcut", 2);
}


// A frame the symbolizer of sanitizer reports is called on: kept out of
// line so it has an address of its own.
__attribute__((noinline)) std::string reportFrameOfThisProgram(const char* number) {
  // What a sanitizer prints unsymbolized: the address and the module with
  // the offset from its load bias (the address itself in a program linked
  // at a fixed address).
  struct Found {
    uintptr_t address, bias = 0;
    bool found = false;
  } found{reinterpret_cast<uintptr_t>(&reportFrameOfThisProgram)};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* f = static_cast<Found*>(data);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& h = info->dlpi_phdr[i];
          const uintptr_t begin = info->dlpi_addr + h.p_vaddr;
          if (h.p_type == PT_LOAD && f->address >= begin && f->address < begin + h.p_memsz) {
            f->bias = info->dlpi_addr;
            f->found = true;
            return 1;
          }
        }
        return 0;
      },
      &found);
  if (!found.found) return "";
  char line[512];
  std::snprintf(line, sizeof line, "    #%s 0x%zx  (%s+0x%zx)", number, size_t(found.address),
                std::filesystem::canonical("/proc/self/exe").c_str(), size_t(found.address - found.bias));
  return line;
}

// Runs whose leak check prints frames without names get them after the
// run: the function of a frame is named beside its module and offset, a
// frame of a module nobody can read and the text around the report stay as
// they were, and output with no sanitizer report is left alone.
TEST(PlayTestSupport, SanitizerFramesPrintedWithoutNamesAreSymbolizedAfterTheRun) {
  const std::string frame = reportFrameOfThisProgram("1");
  ASSERT_FALSE(frame.empty());
  const std::string gone = "    #2 0x1234  (/nonexistent/module.so+0x1234)";
  std::string out = "trace: before\n==7==ERROR: LeakSanitizer: detected memory leaks\n\n"
                    "Direct leak of 8 byte(s) in 1 object(s) allocated from:\n" + frame + "\n" + gone +
                    "\n\nSUMMARY: AddressSanitizer: 8 byte(s) leaked in 1 allocation(s).\n";
  testing::symbolizeSanitizerFrames(out);
  const size_t named = out.find("    #1 0x");
  ASSERT_NE(named, std::string::npos) << out;
  const std::string line = out.substr(named, out.find('\n', named) - named);
  EXPECT_NE(line.find(" in tq::(anonymous namespace)::reportFrameOfThisProgram"), std::string::npos) << out;
  EXPECT_NE(line.find(frame.substr(frame.find("  (") + 2)), std::string::npos) << out;  // module and offset kept
  EXPECT_NE(out.find("\n" + gone + "\n"), std::string::npos) << out;
  EXPECT_EQ(out.rfind("trace: before\n==7==ERROR: LeakSanitizer", 0), 0u) << out;
  EXPECT_NE(out.find("\n\nSUMMARY: AddressSanitizer: 8 byte(s) leaked"), std::string::npos) << out;

  std::string plain = "trace: a frame\n" + frame + "\n";
  const std::string before = plain;
  testing::symbolizeSanitizerFrames(plain);
  EXPECT_EQ(plain, before);
}

}  // namespace
}  // namespace tq
