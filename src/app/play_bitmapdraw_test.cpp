// tq-play on a document class that draws its own display list into a
// BitmapData: the PNG it traces of the draw, decoded by libpng, equals the
// frame tq-play captures of the same scene, and the PNG of the blurred draw
// equals the next frame, where that draw is shown over the scene; the
// traced pixels, quality names and damaged draws as lines.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "surface/image/golden_png_test_support.h"
#include "movie_writer.h"
#include "play_test_support.h"

namespace bmpdrawdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

namespace fs = std::filesystem;
using namespace tq::moviewriter;

// libpng's decode of a PNG held in hex digits, as RGBA bytes.
bool decodeHexPng(const std::string& hex, GoldenImage& out) {
  if (hex.size() % 2) return false;
  std::vector<uint8_t> bytes(hex.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(std::stoul(hex.substr(i * 2, 2), nullptr, 16));
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return false;
  image.format = PNG_FORMAT_RGBA;
  out.w = int(image.width);
  out.h = int(image.height);
  out.rgba.assign(PNG_IMAGE_SIZE(image), 0);
  const bool ok = png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr);
  png_image_free(&image);
  return ok;
}

// Pixels that differ between two images of one size (-1: sizes differ).
long differing(const GoldenImage& a, const GoldenImage& b) {
  if (a.w != b.w || a.h != b.h || a.rgba.size() != b.rgba.size()) return -1;
  long n = 0;
  for (size_t i = 0; i < a.rgba.size(); i += 4)
    if (a.rgba[i] != b.rgba[i] || a.rgba[i + 1] != b.rgba[i + 1] || a.rgba[i + 2] != b.rgba[i + 2]) ++n;
  return n;
}

class PlayBitmapDraw : public ::testing::Test {
 protected:
  void SetUp() override {
    bundle = fs::temp_directory_path() / ("tq-play-bmpdraw-" + std::to_string(::getpid()));
    fs::remove_all(bundle);
    fs::create_directories(bundle / "app");
  }
  void TearDown() override {
    if (!std::getenv("TQ_PLAY_KEEP_BUNDLE")) fs::remove_all(bundle);
  }
  struct Run {
    std::vector<GoldenImage> frames;
    std::vector<std::string> traces;
    std::string out;
    int status = -1;
  };
  Run play(const std::vector<uint8_t>& file, int frames, const std::string& options = "") {
    const std::string name = "m" + std::to_string(runs++);
    {
      std::ofstream out(bundle / "app" / (name + ".qpv"), std::ios::binary);
      out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }
    const fs::path dir = bundle / name;
    testing::CommandRun r = testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless --frames " +
                                                std::to_string(frames) + " " + options + " --capture-dir " + dir.string() + " " +
                                                (bundle / "app").string() + " 'app:/" + name + ".qpv'");
    Run run;
    run.status = r.status;
    run.out = r.out;
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);)
      if (l.rfind("trace: ", 0) == 0) run.traces.push_back(l.substr(7));
    for (int i = 0;; ++i) {
      char f[32];
      std::snprintf(f, sizeof f, "frame_%05d.png", i);
      GoldenImage g;
      if (!readGoldenPng((dir / f).string(), g)) break;
      run.frames.push_back(std::move(g));
    }
    return run;
  }
  // The traced text after `prefix ` (empty when no line starts so).
  static std::string traced(const Run& r, const std::string& prefix) {
    for (const std::string& l : r.traces)
      if (l.rfind(prefix + " ", 0) == 0) return l.substr(prefix.size() + 1);
    return {};
  }

  fs::path bundle;
  int runs = 0;
};

// 160 x 100 pixels, white; the timeline places a red rectangle named
// "placed" at (2, 3) pixels, 30 x 20 pixels.
std::vector<uint8_t> drawMovie() {
  MovieWriter m(14);
  m.frameHeader(0, 3200, 0, 2000, 30 << 8, 1).fileAttributes(8);
  m.backgroundColor(0xffffff);
  m.doScriptBlock(0, "", testing::recordStubOf(bmpdrawdoc::gen::kRecord));
  m.symbolClass({{0, "tq.bmpdrawdoc.Doc"}});
  m.rectangleShape(1, 0, 600, 0, 400, 0xd02020ff);
  MovieWriter::Placement p;
  p.depth = 1;
  p.character = 1;
  TagBody::Matrix at;
  at.tx = 40;
  at.ty = 60;
  p.matrix = at;
  p.name = "placed";
  m.placeObject2(p);
  m.showFrame().end();
  return m.file(BodyForm::kPlain);
}

TEST_F(PlayBitmapDraw, TheDrawAndItsPngEqualTheCapturedFrames) {
  Run r = play(drawMovie(), 8);
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_GE(r.frames.size(), 2u) << r.out;
  // The scene's own frame against the PNG of the draw of the scene.
  GoldenImage drawn, blurred;
  ASSERT_TRUE(decodeHexPng(traced(r, "png drawn"), drawn)) << r.out;
  ASSERT_TRUE(decodeHexPng(traced(r, "png blurred"), blurred)) << r.out;
  // Where edges cover part of a pixel the stage blends with its background
  // fill and the draw with the bitmap's white, which may round one unit
  // apart; everywhere else the pixels are equal. (The draw runs in the
  // constructor, before the first frame: a few edge pixels of the rotated
  // sprite came out a sub-sample apart while the paint took the movie
  // version from the first frame only.)
  ASSERT_EQ(drawn.w, r.frames[0].w);
  ASSERT_EQ(drawn.h, r.frames[0].h);
  long apart = 0;
  for (size_t i = 0; i < drawn.rgba.size() && drawn.rgba.size() == r.frames[0].rgba.size(); i += 4) {
    int d = 0;
    for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(drawn.rgba[i + c]) - int(r.frames[0].rgba[i + c])));
    EXPECT_LE(d, 1) << "pixel " << i / 4;
    if (d > 1) ++apart;
  }
  EXPECT_LE(apart, 0);
  EXPECT_LT(differing(drawn, r.frames[0]), 160 * 100 / 20);
  // The next frame shows the blurred draw over everything, exactly.
  EXPECT_EQ(differing(blurred, r.frames[1]), 0);
  EXPECT_GT(differing(blurred, drawn), 0) << "the blur changed nothing";
  // The frame after shows that bitmap drawn into while shown.
  GoldenImage redrawn;
  ASSERT_TRUE(decodeHexPng(traced(r, "png redrawn"), redrawn)) << r.out;
  ASSERT_GE(r.frames.size(), 3u) << r.out;
  EXPECT_EQ(differing(redrawn, r.frames[2]), 0);
  EXPECT_GT(differing(redrawn, blurred), 0) << "the second draw changed nothing";
  // The placed rectangle, the stage's white, the translucent square.
  EXPECT_EQ(traced(r, "drawn"), "160 100 00D02020 00FFFFFF 00A058D0 00A058D0");
  EXPECT_EQ(traced(r, "part"), "FFFF2020 00000000 00000000");
  std::vector<std::string> qualities;
  for (const std::string& l : r.traces)
    if (l.rfind("quality ", 0) == 0) qualities.push_back(l);
  EXPECT_EQ(qualities.size(), 8u) << r.out;
  for (const std::string& q : qualities) EXPECT_NE(q.find("D02020"), std::string::npos) << q;
  // draw's blend mode paints what a Bitmap in that mode paints (the
  // stage's blend group), pixel for pixel, in every mode; an opaque ink
  // subtracted from a clear pixel leaves opaque black.
  std::vector<std::string> blends;
  for (const std::string& l : r.traces)
    if (l.rfind("blend ", 0) == 0) blends.push_back(l);
  EXPECT_EQ(blends.size(), 14u) << r.out;
  for (const std::string& b : blends) {
    std::istringstream words(b);
    std::string tag, mode, differ, first;
    words >> tag >> mode >> differ >> first;
    EXPECT_EQ(differ, "0") << b;
    if (mode == "subtract") {
      EXPECT_EQ(first, "FF000000") << b;
    }
  }
  EXPECT_EQ(traced(r, "drawables"), "true true false");
  EXPECT_EQ(traced(r, "draw null"),
            "caught ArgumentError: Error #2005: Parameter 0 is of the incorrect type. Should be type IBitmapDrawable.");
  EXPECT_EQ(traced(r, "draw quality"), "caught ArgumentError: Error #2004: One of the parameters is invalid.");
  EXPECT_EQ(traced(r, "draw blend"),
            "caught ArgumentError: Error #2008: Parameter blendMode must be one of the accepted values.");
  EXPECT_EQ(traced(r, "damaged draws"), "0000FF00 0000FF00");
  // A Bitmap of the target drawn into it 4 pixels right, inverting: what
  // it read was the green before the draw.
  EXPECT_EQ(traced(r, "self draw"), "0000FF00 00FF00FF");
}

// On a stage the GL renderer draws, the draw still paints in software: the
// same pixels as on a software stage, and the Bitmap showing them, drawn 1:1
// from its texture, shows exactly those pixels, the frame after a draw into
// it while it was shown included (its texture taken again, not the old one).
TEST_F(PlayBitmapDraw, AGpuStageDrawsAndShowsTheSamePixels) {
  Run soft = play(drawMovie(), 8);
  ASSERT_EQ(soft.status, 0) << soft.out;
  for (const char* options : {"--renderer gl", "--renderer gl --gl-samples 0"}) {
    Run gl = play(drawMovie(), 8, options);
    ASSERT_EQ(gl.status, 0) << gl.out;
    ASSERT_GE(gl.frames.size(), 3u) << gl.out;
    for (const char* png : {"png drawn", "png blurred", "png redrawn"}) {
      ASSERT_FALSE(traced(gl, png).empty()) << options << " " << png << "\n" << gl.out;
      EXPECT_EQ(traced(gl, png), traced(soft, png)) << options << " " << png;
    }
    GoldenImage blurred, redrawn;
    ASSERT_TRUE(decodeHexPng(traced(gl, "png blurred"), blurred));
    ASSERT_TRUE(decodeHexPng(traced(gl, "png redrawn"), redrawn));
    EXPECT_EQ(differing(blurred, gl.frames[1]), 0) << options;
    EXPECT_EQ(differing(redrawn, gl.frames[2]), 0) << options;
  }
}

// The filter document's stage: 384 x 448 pixels, white, nothing placed.
std::vector<uint8_t> filterMovie() {
  MovieWriter m(14);
  m.frameHeader(0, 384 * 20, 0, 448 * 20, 30 << 8, 1).fileAttributes(8);
  m.backgroundColor(0xffffff);
  m.doScriptBlock(0, "", testing::recordStubOf(bmpdrawdoc::gen::kRecord));
  m.symbolClass({{0, "tq.bmpdrawdoc.FilterDoc"}});
  m.showFrame().end();
  return m.file(BodyForm::kPlain);
}

// Every filter kind (blur, two drop shadows, glow, bevel, gradient glow and
// bevel, colour matrix, convolution, displacement map, a shader in the
// system's compiled form) as the stage runs it on a Bitmap and as
// applyFilter runs it on the same pixels: the two cells of the captured
// frame are equal pixel for pixel, and each differs from the plain source
// beside them (with the stage's filter scale held to single precision the
// gradient kinds covered a pixel more on the stage; the shader kind showed
// nothing there, its copy having no program). A draw of the whole stage,
// filtered Bitmaps and a cached sprite with a glowing child included,
// equals the frame.
TEST_F(PlayBitmapDraw, ApplyFilterEqualsTheFilterTheStageRuns) {
  // On a GL stage too: the cached images are painted in software and land
  // on whole pixels, the Bitmaps are drawn 1:1.
  GoldenImage softFrame;
  for (const char* options : {"", "--renderer gl --cache-log", "--renderer gl --gl-samples 0"}) {
    SCOPED_TRACE(options);
    Run r = play(filterMovie(), 3, options);
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_GE(r.frames.size(), 1u) << r.out;
    if (!*options) softFrame = r.frames[0];
    if (std::string(options).find("--cache-log") != std::string::npos) {
      // Every cached image but the shader filter's is filtered on the GPU:
      // the ten other kinds' cells, the two scaled displacement maps and
      // the sprite's glow.
      long gpuChains = 0;
      for (size_t at = r.out.find(" filtered on the GPU"); at != std::string::npos;
           at = r.out.find(" filtered on the GPU", at + 1)) {
        const size_t start = r.out.rfind(", ", at);
        gpuChains += std::stol(r.out.substr(start + 2, at - start - 2));
      }
      EXPECT_EQ(gpuChains, 13) << r.out;
    }
    const GoldenImage& frame = r.frames[0];
    ASSERT_EQ(frame.w, 384);
    ASSERT_EQ(frame.h, 448);
    auto at = [&](int x, int y, int c) { return int(frame.rgba[(size_t(y) * frame.w + x) * 4 + c]); };
    constexpr int kCell = 64;
    // The displacement maps of the Bitmaps scaled by 2 and 1.5 (the cell
    // at the foot of the second column): the GPU reads the map at the
    // scale the software filter does, so the GL frame equals the software
    // one there; both show the filter's colour.
    ASSERT_EQ(softFrame.rgba.size(), frame.rgba.size());
    long scaledUnequal = 0, scaledColoured = 0;
    for (int y = 5 * kCell; y < 6 * kCell; ++y)
      for (int x = 3 * kCell; x < 6 * kCell; ++x) {
        bool same = true;
        for (int c = 0; c < 3; ++c)
          same &= at(x, y, c) == int(softFrame.rgba[(size_t(y) * frame.w + x) * 4 + c]);
        if (!same && scaledUnequal++ < 3)
          ADD_FAILURE() << "scaled displacement pixel " << x << ", " << y << ": " << at(x, y, 0)
                        << " " << at(x, y, 1) << " " << at(x, y, 2);
        // The map's colour 0x336699 at half alpha over white.
        scaledColoured += std::abs(at(x, y, 0) - 0x99) <= 2 && std::abs(at(x, y, 1) - 0xB2) <= 2 &&
                          std::abs(at(x, y, 2) - 0xCC) <= 2;
      }
    EXPECT_EQ(scaledUnequal, 0);
    EXPECT_GT(scaledColoured, 20) << "no scaled displacement shown";
    for (int k = 0; k < 11; ++k) {
      SCOPED_TRACE("kind " + std::to_string(k));
      const int x0 = (k / 6) * 3 * kCell, y0 = (k % 6) * kCell;
      long unequal = 0, changed = 0;
      // A GL stage filters the Bitmaps of the blur family (the inner,
      // knocked-out shadow too), the colour matrix and the convolution on
      // the GPU. Its blurs take Gaussian taps where the software filter
      // takes box passes (up to 42 levels apart here, at edges); the
      // convolution (edge pixels repeated, their alpha kept) differs only by
      // the rounding of straight colour its weight of 5 carries. The
      // displacement map (kind 9) is filtered on the GPU too, with the
      // software filter's own arithmetic, and the shader filter stays in
      // software: both must be equal.
      const bool gl = std::string(options).find("gl") != std::string::npos;
      const int tolerance = !gl || k > 8 ? 0 : k == 8 ? 6 : 48;
      for (int y = 0; y < kCell; ++y)
        for (int x = 0; x < kCell; ++x) {
          bool sameAsApplied = true, sameAsPlain = true;
          for (int c = 0; c < 3; ++c) {
            const int filtered = at(x0 + kCell + x, y0 + y, c);
            sameAsApplied &= std::abs(filtered - at(x0 + 2 * kCell + x, y0 + y, c)) <= tolerance;
            sameAsPlain &= filtered == at(x0 + x, y0 + y, c);
          }
          if (!sameAsApplied && unequal++ < 3)
            ADD_FAILURE() << "cell pixel " << x << ", " << y << ": stage " << at(x0 + kCell + x, y0 + y, 0) << " "
                          << at(x0 + kCell + x, y0 + y, 1) << " " << at(x0 + kCell + x, y0 + y, 2) << ", applied "
                          << at(x0 + 2 * kCell + x, y0 + y, 0) << " " << at(x0 + 2 * kCell + x, y0 + y, 1) << " "
                          << at(x0 + 2 * kCell + x, y0 + y, 2);
          changed += !sameAsPlain;
        }
      EXPECT_EQ(unequal, 0);
      EXPECT_GT(changed, 20) << "the filter changed too little to tell";
      long shown = 0;
      for (int y = 0; y < kCell; ++y)
        for (int x = 0; x < kCell; ++x)
          shown += at(x0 + 2 * kCell + x, y0 + y, 0) != 255 || at(x0 + 2 * kCell + x, y0 + y, 1) != 255 ||
                   at(x0 + 2 * kCell + x, y0 + y, 2) != 255;
      EXPECT_GT(shown, 20) << "nothing shown";
    }
    // The cached sprite and its glow are on the frame.
    long glowing = 0;
    for (int y = 6 * kCell; y < 448; ++y)
      for (int x = 0; x < 384; ++x) glowing += at(x, y, 0) != 255 || at(x, y, 1) != 255 || at(x, y, 2) != 255;
    EXPECT_GT(glowing, 60 * 24);
    // The draws of the stage, in the constructor and on the first frame
    // after, against the frame: edges of the drawing may round one unit apart
    // (the stage blends them with its background fill, the draw with the
    // bitmap's white), nothing more. A GL stage's frame has the blur family
    // filtered on the GPU, the draw in software: their edges differ as the
    // cells above do.
    const bool gpuFrame = std::string(options).find("gl") != std::string::npos;
    const int near = gpuFrame ? 56 : 1;
    for (const char* when : {"png again", "png filtered"}) {
      SCOPED_TRACE(when);
      GoldenImage drawn;
      ASSERT_TRUE(decodeHexPng(traced(r, when), drawn)) << r.out.substr(0, 2000);
      ASSERT_EQ(drawn.w, frame.w);
      ASSERT_EQ(drawn.h, frame.h);
      int largest = 0, reported = 0;
      long apart = 0;
      for (size_t i = 0; i < drawn.rgba.size(); i += 4) {
        int d = 0;
        for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(drawn.rgba[i + c]) - int(frame.rgba[i + c])));
        const int x = int(i / 4 % frame.w), y = int(i / 4 / frame.w);
        if (d > near) {
          ++apart;
          if (reported++ < 3)
            ADD_FAILURE() << "drawn pixel " << x << ", " << y << " is " << d << " apart";
        }
        largest = std::max(largest, d);
      }
      EXPECT_LE(largest, near);
      EXPECT_LE(apart, 0);
      EXPECT_LT(differing(drawn, frame), 384 * 448 / 50);
    }
  }}

// 100 x 20 pixels, white, the document class showing Bitmaps between
// whole pixels.
std::vector<uint8_t> edgeMovie() {
  MovieWriter m(14);
  m.frameHeader(0, 2000, 0, 400, 30 << 8, 1).fileAttributes(8);
  m.backgroundColor(0xffffff);
  m.doScriptBlock(0, "", testing::recordStubOf(bmpdrawdoc::gen::kRecord));
  m.symbolClass({{0, "tq.bmpdrawdoc.EdgeDoc"}});
  m.showFrame().end();
  return m.file(BodyForm::kPlain);
}

// Bitmaps whose rectangles begin a quarter pixel in (at four samples a
// pixel): a red picture in a clear one-pixel frame, one raster unit an
// image pixel, goes out to whole pixels, so the first column and row show
// the red read there and the last ones the clear frame; with a frame pixel
// written it rounds in and the first column and row are cut. A translucent picture at 0.8 units a pixel goes out when
// smoothed and rounds in when not. A Bitmap of a disposed BitmapData
// draws nothing. The GL renderer rounds them as the rasterizer does (it
// drew them where their matrices put them).
TEST_F(PlayBitmapDraw, BitmapsBetweenWholePixelsRoundOutWhereWhatTheyGainReadsClear) {
  for (const char* options : {"", "--renderer gl", "--renderer gl --gl-samples 0"}) {
    SCOPED_TRACE(options);
    Run r = play(edgeMovie(), 1, options);
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_GE(r.frames.size(), 1u) << r.out;
    const GoldenImage& frame = r.frames[0];
    ASSERT_EQ(frame.w, 100);
    ASSERT_EQ(frame.h, 20);
    auto rgb = [&](int x, int y) {
      const uint8_t* p = &frame.rgba[(size_t(y) * frame.w + x) * 4];
      return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    };
    constexpr uint32_t kWhite = 0xffffff, kRed = 0xff0000;
    struct Case {
      const char* name;
      int x0;         // the column the picture begins in (x0 + 0.25)
      bool out;       // rounded out: the first column and row show it
      bool framed;    // the red picture (else the translucent one)
    } cases[] = {
        {"clear frame", 5, true, true},
        {"frame written", 25, false, true},
        {"translucent, smoothed", 45, true, false},
        {"translucent, not smoothed", 65, false, false},
    };
    // GL reads the clear frame's first column where the rasterizer reads
    // the second (the gained column's centre lies on the texel border):
    // the column is whole there, red or clear.
    const bool gl = *options != 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(rgb(c.x0 - 1, 7), kWhite);
      EXPECT_NE(rgb(c.x0 + 2, 7), kWhite);
      const bool border = gl && c.framed && c.out;
      if (c.framed) {
        EXPECT_EQ(rgb(c.x0 + 2, 7), kRed);
        if (border) {
          EXPECT_TRUE(rgb(c.x0, 7) == kRed || rgb(c.x0, 7) == kWhite) << std::hex << rgb(c.x0, 7);
        } else {
          EXPECT_EQ(rgb(c.x0, 7), c.out ? kRed : kWhite);
        }
        EXPECT_EQ(rgb(c.x0 + 2, 4), c.out ? kRed : kWhite);
        EXPECT_EQ(rgb(c.x0 + 10, 7), kWhite);  // what it gained on the right reads the clear frame
      }
      if (!border) {
        EXPECT_EQ(rgb(c.x0, 7) != kWhite, c.out) << std::hex << rgb(c.x0, 7);
      }
      EXPECT_EQ(rgb(c.x0 + 2, 4) != kWhite, c.out) << std::hex << rgb(c.x0 + 2, 4);
    }
    for (int y = 0; y < 20; ++y)
      for (int x = 84; x < 100; ++x) ASSERT_EQ(rgb(x, y), kWhite) << x << " " << y;
  }
}

// 100 x 40 pixels, white, the document class masking squares by Bitmaps.
std::vector<uint8_t> maskMovie() {
  MovieWriter m(14);
  m.frameHeader(0, 2000, 0, 800, 30 << 8, 1).fileAttributes(8);
  m.backgroundColor(0xffffff);
  m.doScriptBlock(0, "", testing::recordStubOf(bmpdrawdoc::gen::kRecord));
  m.symbolClass({{0, "tq.bmpdrawdoc.MaskDoc"}});
  m.showFrame().end();
  return m.file(BodyForm::kPlain);
}

// A Bitmap as a script mask clips to its rectangle, its clear pixels
// notwithstanding, where its matrix puts it: a quarter-pixel edge covers
// its pixels in part (neither rounded in nor out, as the bitmap's picture
// would be), a turned one clips to the turned square, not its bounds; it
// is not drawn itself, and what lies under a point agrees.
TEST_F(PlayBitmapDraw, BitmapsMaskByTheirRectangles) {
  for (const char* options : {"", "--renderer gl"}) {
    SCOPED_TRACE(options);
    Run r = play(maskMovie(), 1, options);
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_GE(r.frames.size(), 1u) << r.out;
    EXPECT_EQ(traced(r, "plain under"), "1 0 0") << r.out;
    EXPECT_EQ(traced(r, "turned under"), "1 0 0") << r.out;
    const GoldenImage& frame = r.frames[0];
    ASSERT_EQ(frame.w, 100);
    ASSERT_EQ(frame.h, 40);
    auto rgb = [&](int x, int y) {
      const uint8_t* p = &frame.rgba[(size_t(y) * frame.w + x) * 4];
      return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    };
    auto partial = [&](int x, int y) {
      const uint32_t c = rgb(x, y);
      return c != 0xffffff && c != 0xff0000 && (c >> 16) == 0xff;
    };
    constexpr uint32_t kWhite = 0xffffff, kRed = 0xff0000;
    // The square at (5, 5) shows from 10.25 to 30.25 on both axes.
    EXPECT_EQ(rgb(8, 20), kWhite);
    EXPECT_EQ(rgb(20, 8), kWhite);
    EXPECT_EQ(rgb(20, 20), kRed);
    EXPECT_EQ(rgb(11, 11), kRed);
    EXPECT_EQ(rgb(29, 29), kRed);
    EXPECT_EQ(rgb(31, 20), kWhite);
    EXPECT_EQ(rgb(20, 31), kWhite);
    for (int at = 11; at < 30; at += 6) {
      EXPECT_TRUE(partial(10, at)) << std::hex << rgb(10, at);
      EXPECT_TRUE(partial(at, 10)) << std::hex << rgb(at, 10);
      EXPECT_TRUE(partial(30, at)) << std::hex << rgb(30, at);
      EXPECT_TRUE(partial(at, 30)) << std::hex << rgb(at, 30);
    }
    // The turned square: a diamond about (70, 20), 14.1 pixels to a corner.
    EXPECT_EQ(rgb(70, 20), kRed);
    EXPECT_EQ(rgb(70, 8), kRed);
    EXPECT_EQ(rgb(59, 20), kRed);
    for (int y : {7, 8, 31, 32})
      for (int x : {57, 58, 82, 83}) EXPECT_EQ(rgb(x, y), kWhite) << x << " " << y;
    EXPECT_EQ(rgb(70, 3), kWhite);
    EXPECT_EQ(rgb(50, 20), kWhite);
  }
}

// A movie cut in its script block is refused before any script runs.
TEST_F(PlayBitmapDraw, ACutMovieRunsNoScript) {
  std::vector<uint8_t> file = drawMovie();
  file.resize(file.size() / 2);
  Run r = play(file, 2);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(r.traces.empty()) << r.out;
}

// Played from http://127.0.0.1, the document loads an image and a movie
// from 127.0.0.2, the same server under another address and so another
// domain that grants nothing: drawing either Loader is the SecurityError
// naming BitmapData.draw (the image was drawn before: only content with
// code was checked), and reading its content is the SecurityError naming
// Loader.content (LoaderInfo.content through its loader info). The image from the document's own domain draws and is
// read. The other domain's image asked into a Sprite of the document is
// refused there with "securityError" 2047 and stays with its Loader.
// Each domain's side.qpv, its Loader put in a Sprite with a square of its
// own, reads back as drawing data: the own domain's rectangle is read with
// the square; the other domain's content is left out, the square alone.
TEST_F(PlayBitmapDraw, ContentOfAnotherDomainIsNotDrawn) {
  if (std::system("python3 -c 'import http.server' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  {
    std::ofstream out(bundle / "app" / "main.qpv", std::ios::binary);
    const std::vector<uint8_t> file = drawMovie();
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  }
  {
    MovieWriter m(14);
    m.frameHeader(0, 400, 0, 400, 30 << 8, 1).fileAttributes(8);
    m.rectangleShape(1, 0, 200, 0, 200, 0x20a040ff);
    MovieWriter::Placement p;
    p.depth = 1;
    p.character = 1;
    m.placeObject2(p);
    m.showFrame().end();
    const std::vector<uint8_t> side = m.file(BodyForm::kPlain);
    std::ofstream out(bundle / "app" / "side.qpv", std::ios::binary);
    out.write(reinterpret_cast<const char*>(side.data()), std::streamsize(side.size()));
  }
  GoldenImage pic;
  pic.w = pic.h = 4;
  for (int i = 0; i < 16; ++i) pic.rgba.insert(pic.rgba.end(), {0xe0, 0x60, 0x20, 0xff});
  ASSERT_TRUE(writeGoldenPng((bundle / "app" / "pic.png").string(), pic));
  const fs::path script = bundle / "server.py";
  std::ofstream(script) << testing::kFolderServer;
  // Every local address: the other domain is the same server as 127.0.0.2.
  const std::string command = "python3 '" + script.string() + "' '" + (bundle / "app").string() + "' ''";
  testing::PeerProcess server(command);
  const std::vector<int> ports = server.ports(1);
  const bool started = !ports.empty();
  const int port = started ? ports[0] : 0;
  testing::CommandRun r;
  if (started)
    r = testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless --frames 120 --capture-dir " +
                                (bundle / "frames").string() + " " + (bundle / "app").string() +
                                " 'http://127.0.0.1:" + std::to_string(port) + "/main.qpv'",
                            120);
  server.stop();
  ASSERT_TRUE(started) << "the server did not start";
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string other = "http://127.0.0.2:" + std::to_string(port) + "/";
  const std::string own = "http://127.0.0.1:" + std::to_string(port) + "/";
  // Neither is drawn nor has its content read: each SecurityError names
  // its operation; the content's names both URLs.
  for (const char* name : {"pic.png", "side.qpv"}) {
    for (const std::string what : {"draw", "content", "info content"}) {
      SCOPED_TRACE(std::string(name) + " " + what);
      const std::string line = "trace: cross " + what + " " + other + name + " caught SecurityError: Error #";
      const size_t at = r.out.find(line);
      ASSERT_NE(at, std::string::npos) << r.out;
      const std::string rest = r.out.substr(at, r.out.find('\n', at) - at);
      const char* operation = what == "draw" ? "BitmapData.draw" : what == "content" ? "Loader.content" : "LoaderInfo.content";
      EXPECT_NE(rest.find(operation), std::string::npos) << rest;
      if (what != "draw") {
        EXPECT_NE(rest.find(own + "main.qpv"), std::string::npos) << rest;
        EXPECT_NE(rest.find(other + name), std::string::npos) << rest;
      }
    }
  }
  // The same image from the document's own domain draws and is read.
  EXPECT_NE(r.out.find("trace: cross draw " + own + "pic.png drawn\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("trace: cross content " + own + "pic.png [object glint.display::Bitmap]\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("trace: cross info content " + own + "pic.png [object glint.display::Bitmap]\n"),
            std::string::npos)
      << r.out;
  // Asked into the document's Sprite, the other domain's image is refused
  // there and stays with its Loader.
  EXPECT_NE(r.out.find("trace: parent refused 2047 Error #2047: Security sandbox violation: "
                       "LoaderContext.requestedContentParent: " +
                       own + "main.qpv cannot access " + other + "pic.png.\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("trace: parented 1 0\n"), std::string::npos) << r.out;
  // readGraphicsData through a Sprite holding each side.qpv's Loader: the
  // Sprite's blue 2 x 2 square, then (own domain only) the movie's green
  // 10 x 10 rectangle, each with the path it fills.
  auto graphicsRead = [&](const std::string& from) {
    const std::string line = "trace: graphics read " + from + "side.qpv ";
    const size_t at = r.out.find(line);
    if (at == std::string::npos) return std::string("(none)");
    return r.out.substr(at + line.size(), r.out.find('\n', at) - at - line.size());
  };
  const std::string square = "0 0 2 0 2 2 0 2 0 0";
  EXPECT_EQ(graphicsRead(own), "255,2138176 " + square + ";0 0 10 0 10 10 0 10 0 0") << r.out;
  EXPECT_EQ(graphicsRead(other), "255 " + square) << r.out;
  // The document itself, from its own domain, drew as before.
  EXPECT_NE(r.out.find("trace: png drawn "), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tq
