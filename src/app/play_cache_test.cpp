// tq-play's pictures of cached surfaces and filters: a writer-made movie
// whose placements (place object 3) cache a sprite and give shapes a drop
// shadow, a blur and a glow; the cached sprite moves by whole pixels, a
// filter list is taken away and given back by placement, and the sprite
// moves by half a pixel. Frames are compared exactly with reviewed goldens
// under testdata/, the cached frames with the same movie uncached, and
// --cache-log counts which steps painted an image (never time).
// TQ_UPDATE_GOLDENS=1 rewrites the goldens (review them).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "surface/image/golden_png_test_support.h"
#include "movie_writer.h"
#include "play_capture_support.h"
#include "play_gl_compare_support.h"
#include "play_test_support.h"

namespace renderdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

namespace fs = std::filesystem;
using namespace tq::moviewriter;

class PlayCache : public ::testing::Test {
 protected:
  using Run = testing::CapturedRun;
  Run play(const std::vector<uint8_t>& file, int frames) { return bundle.play(TQ_PLAY_PATH, file, frames, "--cache-log"); }
  // The "cache step" lines of a run.
  static std::vector<std::string> cacheLines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);)
      if (l.rfind("cache step ", 0) == 0) lines.push_back(l);
    return lines;
  }

  // The movie played on the GPU stage: as many cache steps as the
  // rasterizer's run, each after the first naming `marker`, and frames
  // that agree with that run's away from edges.
  void expectTheGpuStageAgrees(const std::vector<uint8_t>& movie, const Run& software, size_t stepCount,
                               const std::string& marker) {
    Run gl = bundle.play(TQ_PLAY_PATH, movie, int(software.frames.size()), "--cache-log --renderer gl");
    ASSERT_EQ(gl.status, 0) << gl.out;
    const std::vector<std::string> steps = cacheLines(gl.out);
    ASSERT_EQ(steps.size(), stepCount) << gl.out;
    for (size_t i = 1; i < steps.size(); ++i) EXPECT_NE(steps[i].find(marker), std::string::npos) << steps[i];
    ASSERT_EQ(gl.frames.size(), software.frames.size());
    for (size_t i = 0; i < gl.frames.size(); ++i) {
      const testing::GlFrameDifference d = testing::compareGlFrame(software.frames[i], gl.frames[i]);
      ASSERT_TRUE(d.sameSize);
      EXPECT_LE(d.interiorWorst, 4) << "frame " << i << " at " << d.worstX << "," << d.worstY;
    }
  }

  testing::CaptureBundle bundle{"cache"};
};

// A captured pixel as 0xRRGGBB.
uint32_t rgbAt(const GoldenImage& g, int x, int y) {
  const uint8_t* p = &g.rgba[(size_t(y) * size_t(g.w) + size_t(x)) * 4];
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

TagBody::Matrix at(int32_t x, int32_t y) {
  TagBody::Matrix m;
  m.tx = x;
  m.ty = y;
  return m;
}

MovieWriter::Placement placed(uint16_t depth, std::optional<uint16_t> character, int32_t x, int32_t y) {
  MovieWriter::Placement p;
  p.depth = depth;
  p.character = character;
  p.matrix = at(x, y);
  p.move = !character;
  return p;
}

// 160 x 120 pixels. Frame 0 places the cached sprite (a red and a blue
// rectangle) and three green squares with a drop shadow, a blur and a
// glow; frames 1 and 2 move the sprite 5 pixels right each; frame 3 takes
// the drop shadow away, frame 4 gives it back; frame 5 moves the sprite
// half a pixel.
std::vector<uint8_t> cacheMovie(bool cached) {
  MovieWriter m(10);
  m.frameHeader(0, 3200, 0, 2400, 60 << 8, 6);
  m.backgroundColor(0xffffff);
  m.rectangleShape(1, 0, 800, 0, 600, 0xd02020ff);
  m.rectangleShape(2, 400, 1200, 300, 900, 0x2040d0ff);
  m.rectangleShape(3, 0, 600, 0, 600, 0x20a040ff);
  MovieWriter sprite(10);
  sprite.placeObject2(placed(1, 1, 0, 0)).placeObject2(placed(2, 2, 0, 0)).showFrame();
  m.defineSprite(10, sprite);
  MovieWriter::Placement s = placed(1, 10, 200, 200);
  if (cached) s.cacheAsBitmap = 1;
  m.placeObject3(s);
  const auto shadow = MovieWriter::dropShadowFilter(0x00000080, 6, 6, 0.785398, 5, 1, 1);
  MovieWriter::Placement a = placed(2, 3, 1900, 300);
  a.filters = std::vector<MovieWriter::Placement::Filter>{shadow};
  m.placeObject3(a);
  MovieWriter::Placement b = placed(3, 3, 400, 1500);
  b.filters = std::vector<MovieWriter::Placement::Filter>{MovieWriter::blurFilter(8, 8, 2)};
  m.placeObject3(b);
  MovieWriter::Placement c = placed(4, 3, 1900, 1500);
  c.filters = std::vector<MovieWriter::Placement::Filter>{MovieWriter::glowFilter(0xff8000ff, 10, 10, 2, 1)};
  m.placeObject3(c);
  m.showFrame();
  m.placeObject3(placed(1, std::nullopt, 300, 200)).showFrame();
  m.placeObject3(placed(1, std::nullopt, 400, 200)).showFrame();
  MovieWriter::Placement off = placed(2, std::nullopt, 1900, 300);
  off.filters = std::vector<MovieWriter::Placement::Filter>{};
  m.placeObject3(off).showFrame();
  MovieWriter::Placement on = placed(2, std::nullopt, 1900, 300);
  on.filters = std::vector<MovieWriter::Placement::Filter>{shadow};
  m.placeObject3(on).showFrame();
  m.placeObject3(placed(1, std::nullopt, 410, 200)).showFrame();
  m.end();
  return m.image();
}

TEST_F(PlayCache, CachedSpritesAndFiltersPaintOnlyWhenTheirPictureChanges) {
  Run cached = play(cacheMovie(true), 6);
  ASSERT_EQ(cached.status, 0) << cached.out;
  ASSERT_EQ(cached.frames.size(), 6u) << cached.out;
  for (size_t i = 0; i < cached.frames.size(); ++i)
    checkGoldenImage(TQ_PLAY_GOLDEN_DIR, "cache_frame_" + std::to_string(i), cached.frames[i]);
  // Painted: frame 0 all four images; the whole-pixel moves none; taking
  // the shadow away none (the square is drawn uncached); giving it back
  // its image; the half-pixel move the sprite's.
  const std::vector<std::string> want = {
      "cache step 1: 4 painted, 4 composited", "cache step 2: 0 painted, 1 composited",
      "cache step 3: 0 painted, 1 composited",
      "cache step 5: 1 painted, 1 composited", "cache step 6: 1 painted, 1 composited"};
  EXPECT_EQ(cacheLines(cached.out), want) << cached.out;

  // The sprite's image composited by whole pixels shows what drawing it
  // directly shows.
  Run plain = play(cacheMovie(false), 6);
  ASSERT_EQ(plain.frames.size(), 6u) << plain.out;
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(plain.frames[i].rgba, cached.frames[i].rgba) << i;
}

// Going to the background lets the stage's cached images go: the next
// frame paints them again where the run that stayed in front only
// composited the sprite's, and every frame shows what that run shows.
TEST_F(PlayCache, TheBackgroundLetsTheCachedImagesGo) {
  const fs::path scenario = bundle.dir / "away.txt";
  std::ofstream(scenario) << "frame 2 background\nframe 2 foreground\n";
  const std::vector<uint8_t> movie = cacheMovie(true);
  Run front = play(movie, 6);
  Run away = bundle.play(TQ_PLAY_PATH, movie, 6, "--cache-log --scenario " + scenario.string());
  ASSERT_EQ(away.status, 0) << away.out;
  ASSERT_EQ(away.frames.size(), front.frames.size()) << away.out;
  for (size_t i = 0; i < front.frames.size(); ++i) EXPECT_EQ(away.frames[i].rgba, front.frames[i].rgba) << i;
  // Step 3 makes all four images again; staying in front, it only
  // composites the moved sprite's.
  std::vector<std::string> want = cacheLines(front.out);
  ASSERT_EQ(want.size(), 5u) << front.out;
  EXPECT_EQ(want[2], "cache step 3: 0 painted, 1 composited");
  want[2] = "cache step 3: 4 painted, 1 composited";
  EXPECT_EQ(cacheLines(away.out), want) << away.out;
  // The GPU stage makes its images again as well.
  Run gl = bundle.play(TQ_PLAY_PATH, movie, 6, "--cache-log --renderer gl --scenario " + scenario.string());
  ASSERT_EQ(gl.status, 0) << gl.out;
  ASSERT_EQ(gl.frames.size(), front.frames.size()) << gl.out;
  for (size_t i = 0; i < gl.frames.size(); ++i) {
    const testing::GlFrameDifference d = testing::compareGlFrame(front.frames[i], gl.frames[i]);
    ASSERT_TRUE(d.sameSize);
    EXPECT_LE(d.interiorWorst, 4) << "frame " << i << " at " << d.worstX << "," << d.worstY;
  }
  // It composites every image every frame; step 3 paints them all again.
  const std::vector<std::string> glSteps = cacheLines(gl.out);
  ASSERT_GE(glSteps.size(), 3u) << gl.out;
  EXPECT_EQ(glSteps[2].rfind("cache step 3: 4 painted,", 0), 0u) << gl.out;
}

// The GPU stage in the background also lets its renderer's programs,
// layers and ramps go (the filters' programs and layers among them); the
// frames after it, which make them again, equal those of the run that
// stayed in front, at 4 samples and at 0.
TEST_F(PlayCache, TheGpuRendererMakesItsObjectsAgainAfterTheBackground) {
  const fs::path scenario = bundle.dir / "gpu-away.txt";
  std::ofstream(scenario) << "frame 2 background\nframe 2 foreground\n";
  const std::vector<uint8_t> movie = cacheMovie(true);
  for (const char* gl : {"--renderer gl", "--renderer gl --gl-samples 0"}) {
    SCOPED_TRACE(gl);
    Run front = bundle.play(TQ_PLAY_PATH, movie, 6, gl);
    Run away = bundle.play(TQ_PLAY_PATH, movie, 6, std::string(gl) + " --scenario " + scenario.string());
    ASSERT_EQ(front.status, 0) << front.out;
    ASSERT_EQ(away.status, 0) << away.out;
    ASSERT_EQ(front.frames.size(), 6u) << front.out;
    ASSERT_EQ(away.frames.size(), front.frames.size()) << away.out;
    for (size_t i = 0; i < front.frames.size(); ++i) EXPECT_EQ(away.frames[i].rgba, front.frames[i].rgba) << i;
  }
}

// Hostile placements: a filter list claiming 255 records cut short, a list
// whose unknown type code ends it, 255 real filters, a cached sprite scaled
// past any image size. Play goes on and frames are presented, also on the
// GPU (whose filter chains run the 255 blurs).
TEST_F(PlayCache, DamagedAndHugeFilterListsPlayOn) {
  MovieWriter m(10);
  m.frameHeader(0, 2000, 0, 2000, 60 << 8, 2);
  m.backgroundColor(0xffffff);
  m.rectangleShape(1, 0, 400, 0, 400, 0x20a040ff);
  MovieWriter::Placement many = placed(1, 1, 100, 100);
  many.filters = std::vector<MovieWriter::Placement::Filter>(255, MovieWriter::blurFilter(2, 2, 1));
  m.placeObject3(many);
  MovieWriter::Placement unknown = placed(2, 1, 1000, 100);
  unknown.filters = std::vector<MovieWriter::Placement::Filter>{MovieWriter::blurFilter(4, 4, 1), {9, {1, 2, 3}}};
  m.placeObject3(unknown);
  MovieWriter::Placement huge = placed(3, 1, 100, 1000);
  TagBody::Matrix big = at(100, 1000);
  // The largest scale a matrix record holds (31 signed bits of 16.16).
  big.scale = std::make_pair(int32_t(0x3fffffff), int32_t(0x3fffffff));
  huge.matrix = big;
  huge.cacheAsBitmap = 1;
  m.placeObject3(huge);
  m.showFrame();
  // A record announcing 255 filters with one drop shadow's bytes.
  TagBody cut;
  cut.u8(0x06).u8(0x01).u16(4).u16(1).matrix(at(1000, 1000));
  cut.u8(255);
  const auto one = MovieWriter::dropShadowFilter(0x000000ff, 4, 4, 0.5, 3, 1, 1);
  cut.u8(one.id);
  for (uint8_t b : one.fields) cut.u8(b);
  m.tag(70, cut);
  m.showFrame();
  m.end();
  Run r = play(m.image(), 2);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_GE(r.frames.size(), 1u) << r.out;
  Run gl = bundle.play(TQ_PLAY_PATH, m.image(), 2, "--cache-log --renderer gl");
  EXPECT_EQ(gl.status, 0) << gl.out;
  EXPECT_GE(gl.frames.size(), 1u) << gl.out;
  EXPECT_NE(gl.out.find("filtered on the GPU"), std::string::npos) << gl.out;
}

// The scroller's stripes, top down (RGB).
constexpr uint32_t kStripeColours[4] = {0xc02060, 0x2060c0, 0x20a080, 0xe0a020};

// The settings from script: the document class of a movie placing three
// squares ("cached", "glowing" placed with a drop shadow, "plain") reads
// the placed filters, sets and reads back each setting and provokes the
// errors; the plain square is blended by a shader averaging it with the
// white below; every frame the cached square moves 4 pixels and turns 10
// degrees through its cache matrix (composited, never painted again) and
// the third takes the glow away.
// With a scroller: a list of 16 stripes 5 pixels tall (four colours in
// turn) and a square turned 45 degrees across them, at (120, 56), which
// the script shows through a scroll window of 36 x 20 pixels moving 5
// pixels down every frame; wide: a window 40,000 x 20 pixels, too large
// for an image of its own.
std::vector<uint8_t> renderSettingsMovie(bool scroller = false, bool wide = false) {
  MovieWriter m(14);
  m.frameHeader(0, 3200, 0, 1600, 60 << 8, 1).fileAttributes(8);
  m.backgroundColor(0xffffff);
  m.doScriptBlock(0, "", testing::recordStubOf(renderdoc::gen::kRecord));
  m.symbolClass({{0, "tq.renderdoc.Doc"}});
  m.rectangleShape(1, 0, 600, 0, 600, 0xd02020ff);
  m.rectangleShape(2, 0, 600, 0, 600, 0x20a040ff);
  const char* names[] = {"cached", "glowing", "plain"};
  for (uint16_t i = 0; i < 3; ++i) {
    MovieWriter::Placement p = placed(uint16_t(i + 1), i == 1 ? 2 : 1, 200 + 1000 * i, 400);
    p.name = names[i];
    if (i == 1) {
      p.filters = std::vector<MovieWriter::Placement::Filter>{
          MovieWriter::dropShadowFilter(0x102030ff, 4, 4, 0.785398, 3, 1, 1)};
      m.placeObject3(p);
    } else {
      m.placeObject2(p);
    }
  }
  if (scroller) {
    for (uint16_t i = 0; i < 4; ++i) m.rectangleShape(uint16_t(30 + i), 0, 720, 0, 100, kStripeColours[i] << 8 | 0xff);
    m.rectangleShape(34, -150, 150, -150, 150, 0xf0f0f0ff);
    MovieWriter list(14);
    for (uint16_t i = 0; i < 16; ++i) list.placeObject2(placed(uint16_t(i + 1), uint16_t(30 + i % 4), 0, 100 * i));
    MovieWriter::Placement turned = placed(17, 34, 360, 500);
    turned.matrix->scale = std::pair<int32_t, int32_t>{46341, 46341};
    turned.matrix->rotate = std::pair<int32_t, int32_t>{46341, -46341};
    list.placeObject2(turned).showFrame();
    m.defineSprite(40, list);
    MovieWriter::Placement p = placed(4, 40, 2400, 1120);
    p.name = wide ? "wideScroller" : "scroller";
    m.placeObject2(p);
  }
  m.showFrame().end();
  return m.file(BodyForm::kPlain);
}

// Painted once each in the first step; afterwards the cached square is
// only composited, and the glowing one without filters draws uncached.
const std::vector<std::string> kRenderSettingsCacheSteps = {
    "cache step 1: 2 painted, 2 composited", "cache step 2: 0 painted, 1 composited",
    "cache step 3: 0 painted, 1 composited", "cache step 4: 0 painted, 1 composited",
    "cache step 5: 0 painted, 1 composited"};

// A scroll window moving 5 pixels a frame over a list: its image is
// painted once, then shifted with the content, only the 5-pixel strip it
// uncovers painted (counted as scrolled, not painted); each frame shows
// the stripes where the scroll puts them, the turned square's edges
// included (reviewed goldens), and so does the GPU stage.
TEST_F(PlayCache, AScrollWindowShiftsItsImageAndPaintsTheUncoveredStrip) {
  Run r = play(renderSettingsMovie(true), 5);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> want = {
      "cache step 1: 3 painted, 3 composited", "cache step 2: 0 painted, 2 composited, 1 scrolled",
      "cache step 3: 0 painted, 2 composited, 1 scrolled", "cache step 4: 0 painted, 2 composited, 1 scrolled",
      "cache step 5: 0 painted, 2 composited, 1 scrolled"};
  EXPECT_EQ(cacheLines(r.out), want) << r.out;
  ASSERT_EQ(r.frames.size(), 5u) << r.out;
  for (size_t i = 0; i < r.frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const GoldenImage& g = r.frames[i];
    // Row k of the window shows stripe i + k; the square turned across the
    // stripes lies in columns 7..29, so column 2 shows the stripe alone.
    for (int k = 0; k < 4; ++k) {
      const uint8_t* p = &g.rgba[(size_t(56 + 5 * k + 2) * size_t(g.w) + 122) * 4];
      EXPECT_EQ(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2], kStripeColours[(i + size_t(k)) % 4]) << k;
    }
    checkGoldenImage(TQ_PLAY_GOLDEN_DIR, "cache_scroll_" + std::to_string(i), g);
  }
  // The GPU stage lands the same shifted images: it scrolls as often, and
  // its frames agree with these away from edges.
  expectTheGpuStageAgrees(renderSettingsMovie(true), r, want.size(), ", 1 scrolled");
}

// The same list seen through a window too large for an image (40,000
// pixels wide) draws uncached, shifted by the window's origin and cut at
// the window (a clip shape on the rasterizer, a mask level on the GPU
// stage): no image is painted or scrolled for it, and every frame equals
// the narrow window's (its goldens) exactly; the GPU stage's frames agree
// with them away from edges.
TEST_F(PlayCache, AScrollWindowTooLargeToCacheIsCutAtTheWindowOnBothStages) {
  Run narrow = play(renderSettingsMovie(true), 5);
  Run r = play(renderSettingsMovie(true, true), 5);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(cacheLines(r.out), kRenderSettingsCacheSteps) << r.out;
  ASSERT_EQ(r.frames.size(), 5u) << r.out;
  ASSERT_EQ(narrow.frames.size(), 5u) << narrow.out;
  for (size_t i = 0; i < r.frames.size(); ++i)
    EXPECT_TRUE(r.frames[i].rgba == narrow.frames[i].rgba) << "frame " << i;
  expectTheGpuStageAgrees(renderSettingsMovie(true, true), r, kRenderSettingsCacheSteps.size(), " composited");
}

TEST_F(PlayCache, ScriptSetsTheRenderingSettings) {
  Run r = play(renderSettingsMovie(), 5);
  ASSERT_EQ(r.status, 0) << r.out;
  std::string traced;
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);)
    if (l.rfind("trace: ", 0) == 0) traced += l + "\n";
  EXPECT_EQ(traced,
            "trace: defaults false null null null normal 0 null\n"
            "trace: placed filters 1 true 3 1056816\n"
            "trace: cacheAsBitmap true\n"
            "trace: filters 1 true 8 false true\n"
            "trace: filters [blur, 1] caught ArgumentError: Error #2005: Parameter 1 is of the incorrect type. "
            "Should be type Filter.\n"
            "trace: filters kept 1 true\n"
            "trace: opaqueBackground 3170559\n"
            "trace: opaqueBackground opaque 0\n"
            "trace: opaqueBackground null null\n"
            "trace: scrollRect 0 2 20 10\n"
            "trace: scrollRect null null\n"
            "trace: scale9Grid 5 10\n"
            "trace: scale9Grid null null\n"
            "trace: blendMode multiply\n"
            "trace: blendMode opaque null\n"
            "trace: blendMode nope caught ArgumentError: Error #2008: Parameter blendMode must be one of the accepted "
            "values.\n"
            "trace: blendMode null caught TypeError: Error #2007: Parameter blendMode must be non-null.\n"
            "trace: blendShader null caught TypeError: Error #2007: Parameter blendShader must be non-null.\n"
            "trace: blendShader no data caught TypeError: Error #2007: Parameter data must be non-null.\n"
            "trace: blendShader refused normal\n"
            "trace: blendShader shader\n"
            "trace: cacheAsBitmapMatrix 2 1.5\n"
            "trace: cacheAsBitmapMatrix singular caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
            "trace: cacheAsBitmapMatrix cleared null\n"
            "trace: done\n")
      << r.out;
  ASSERT_EQ(r.frames.size(), 5u) << r.out;
  for (size_t i = 0; i < r.frames.size(); ++i)
    checkGoldenImage(TQ_PLAY_GOLDEN_DIR, "cache_script_" + std::to_string(i), r.frames[i]);
  EXPECT_EQ(cacheLines(r.out), kRenderSettingsCacheSteps) << r.out;
}

// The GL renderer draws the square turned through its cache matrix from
// its image too (composited each step, never painted again), smoothed as
// the rasterizer smooths it: away from edges its part of the frame (the
// left 50 pixels) agrees with the default run's.
TEST_F(PlayCache, TheGpuStageCompositesImagesPaintedThroughACacheMatrix) {
  Run soft = play(renderSettingsMovie(), 5);
  Run gl = bundle.play(TQ_PLAY_PATH, renderSettingsMovie(), 5, "--cache-log --renderer gl");
  ASSERT_EQ(gl.status, 0) << gl.out;
  const std::vector<std::string> steps = cacheLines(gl.out);
  ASSERT_EQ(steps.size(), kRenderSettingsCacheSteps.size()) << gl.out;
  for (size_t i = 0; i < steps.size(); ++i) {
    int step = 0, painted = -1, composited = -1;
    ASSERT_EQ(std::sscanf(steps[i].c_str(), "cache step %d: %d painted, %d composited", &step, &painted, &composited), 3);
    EXPECT_EQ(painted, i == 0 ? 2 : 0) << steps[i];
    EXPECT_GE(composited, 1) << steps[i];
    // The drop-shadowed sprite's filter runs on the GPU where it is painted.
    EXPECT_EQ(steps[i].find(", 1 filtered on the GPU") != std::string::npos, i == 0) << steps[i];
  }
  ASSERT_EQ(gl.frames.size(), soft.frames.size());
  for (size_t i = 0; i < gl.frames.size(); ++i) {
    auto left = [](const GoldenImage& g) {
      GoldenImage part;
      part.w = std::min(g.w, 50);
      part.h = g.h;
      for (int y = 0; y < g.h; ++y)
        part.rgba.insert(part.rgba.end(), g.rgba.begin() + (size_t(y) * size_t(g.w)) * 4,
                         g.rgba.begin() + (size_t(y) * size_t(g.w) + size_t(part.w)) * 4);
      return part;
    };
    const testing::GlFrameDifference d = testing::compareGlFrame(left(soft.frames[i]), left(gl.frames[i]));
    std::printf("frame %zu: interior worst %d at (%d,%d), %d edge pixels worst %d\n", i, d.interiorWorst, d.worstX,
                d.worstY, d.edgePixels, d.edgeWorst);
    ASSERT_TRUE(d.sameSize);
    EXPECT_LE(d.interiorWorst, 4) << "frame " << i << " at " << d.worstX << "," << d.worstY;
    EXPECT_GT(d.edgePixels, 0) << "frame " << i;  // the square is there, turned
  }
  // The last frame, square turned 40 degrees, reviewed.
  checkGoldenImage(TQ_PLAY_GOLDEN_DIR, "gl_cache_matrix_4", gl.frames.back());
}

// The square blended through a blend shader (averaging its colour with
// what lies below) is drawn on the GPU too: its group's picture and the
// pixels below go through the same shader on the CPU, so the whole frame,
// shader square included, agrees with the default run's away from edges
// (before, the square was drawn as normal: its full colour over white).
TEST_F(PlayCache, TheGpuStageBlendsThroughABlendShaderAsTheRasterizer) {
  Run soft = play(renderSettingsMovie(), 5);
  for (const char* samples : {"", " --gl-samples 0"}) {
    SCOPED_TRACE(samples);
    Run gl = bundle.play(TQ_PLAY_PATH, renderSettingsMovie(), 5, std::string("--renderer gl") + samples);
    ASSERT_EQ(gl.status, 0) << gl.out;
    ASSERT_EQ(gl.frames.size(), soft.frames.size());
    for (size_t i = 0; i < gl.frames.size(); ++i) {
      const testing::GlFrameDifference d = testing::compareGlFrame(soft.frames[i], gl.frames[i]);
      std::printf("frame %zu%s: interior worst %d at (%d,%d), %d edge pixels worst %d\n", i, samples, d.interiorWorst,
                  d.worstX, d.worstY, d.edgePixels, d.edgeWorst);
      ASSERT_TRUE(d.sameSize);
      EXPECT_LE(d.interiorWorst, 4) << "frame " << i << " at " << d.worstX << "," << d.worstY;
    }
  }
}

// 160 x 120 pixels: a cached sprite whose own timeline moves a small red
// square over its backdrop each frame (by 3.5 pixels, so edges land
// between pixels) and recolours a blue one on the third. The sprite stays
// in place: after the first paint only the part of its image the square
// left and entered is painted again ("partly painted"), and every frame
// equals the same movie drawn uncached.
// With filters (1 a drop shadow, 2 a shadow and a glow, 3 an inner shadow,
// 4 a knocked-out inner glow, 5 a clamped 3 x 3 convolution) the sprite
// caches whatever cached says; still (0..4) makes a one-frame movie of that
// frame's picture, painted whole. busy adds four small squares moving
// about the stage's corners, outside the sprite.
std::vector<uint8_t> movingInsideMovie(bool cached, int filters = 0, int still = -1, bool busy = false) {
  MovieWriter m(10);
  m.frameHeader(0, 3200, 0, 2400, 60 << 8, 5);
  m.backgroundColor(0xffffff);
  // Filtered, over a see-through backdrop: what moves changes the shadow.
  m.rectangleShape(1, 0, 2000, 0, 1400, filters ? 0xf0e0a080 : 0xf0e0a0ff);
  m.rectangleShape(2, 0, 300, 0, 300, 0xd02020ff);
  m.rectangleShape(3, 0, 400, 0, 200, 0x2040d0ff);
  m.rectangleShape(4, 0, 400, 0, 200, 0x20a040ff);
  MovieWriter sprite(10);
  const int first = std::max(still, 0);
  sprite.placeObject2(placed(1, 1, 0, 0))
      .placeObject2(placed(2, 2, 100 + 70 * first, 100 + 40 * first))
      .placeObject2(placed(3, first >= 2 ? 4 : 3, 1200, 900));
  sprite.showFrame();
  for (int i = 1; i < 5 && still < 0; ++i) {
    sprite.placeObject2(placed(2, std::nullopt, 100 + 70 * i, 100 + 40 * i));
    if (i == 2) {
      sprite.removeObject2(3);
      sprite.placeObject2(placed(3, 4, 1200, 900));
    }
    sprite.showFrame();
  }
  m.defineSprite(10, sprite);
  MovieWriter::Placement s = placed(1, 10, 600, 400);
  if (cached) s.cacheAsBitmap = 1;
  if (filters == 1 || filters == 2) {
    s.filters = std::vector<MovieWriter::Placement::Filter>{
        MovieWriter::dropShadowFilter(0x10204080, 5, 7, 0.6, 6, 1, 2)};
    if (filters == 2) s.filters->push_back(MovieWriter::glowFilter(0xff8000ff, 6, 6, 2, 1));
  } else if (filters == 3) {
    s.filters = std::vector<MovieWriter::Placement::Filter>{
        MovieWriter::dropShadowFilter(0x102040c0, 5, 7, 0.6, 4, 1.5, 2, true)};
  } else if (filters == 4) {
    s.filters = std::vector<MovieWriter::Placement::Filter>{
        MovieWriter::glowFilter(0xff8000ff, 6, 4, 2, 3, true, true)};
  } else if (filters == 5) {
    // Its record: columns, rows, divisor, bias, the taps (floats), the
    // default colour (RGBA) and the clamp and keep-alpha bits.
    TagBody b;
    const float taps[9] = {0, 1, 0, 1, 4, 1, 0, 1, 0};
    b.u8(3).u8(3).u32(std::bit_cast<uint32_t>(8.0f)).u32(std::bit_cast<uint32_t>(0.0f));
    for (float t : taps) b.u32(std::bit_cast<uint32_t>(t));
    b.u8(0).u8(0).u8(0).u8(0).u8(0x02);
    s.filters = std::vector<MovieWriter::Placement::Filter>{{5, b.data()}};
  }
  m.placeObject3(s);
  const int32_t corners[4][2] = {{0, 0}, {2900, 0}, {0, 2100}, {2900, 2100}};
  for (int i = 0; i < (still < 0 ? 5 : 1); ++i) {
    for (uint16_t k = 0; busy && k < 4; ++k)
      m.placeObject2(placed(uint16_t(2 + k), i ? std::nullopt : std::optional<uint16_t>(4),
                            corners[k][0] + (k % 2 ? -40 : 40) * i, corners[k][1] + (k < 2 ? 30 : -30) * i));
    m.showFrame();
  }
  m.end();
  return m.image();
}

TEST_F(PlayCache, AChangeInsideACachedSpritePaintsOnlyThatPartOfItsImage) {
  Run cached = play(movingInsideMovie(true), 5);
  ASSERT_EQ(cached.status, 0) << cached.out;
  // Only the square's old and new bounds (grown by 2 pixels for smoothed
  // edges) are painted, and with them on the third step the recoloured
  // rectangle's.
  const std::vector<std::string> want = {"cache step 1: 1 painted, 1 composited",
                                         "cache step 2: 0 painted, 1 composited, 1 partly painted (483 pixels)",
                                         "cache step 3: 0 painted, 2 composited, 1 partly painted (819 pixels)",
                                         "cache step 4: 0 painted, 1 composited, 1 partly painted (483 pixels)",
                                         "cache step 5: 0 painted, 1 composited, 1 partly painted (483 pixels)"};
  // (The third step's two changes lie apart: the stage paints two
  // rectangles, compositing the image into each.)
  EXPECT_EQ(cacheLines(cached.out), want) << cached.out;
  Run plain = play(movingInsideMovie(false), 5);
  ASSERT_EQ(plain.status, 0) << plain.out;
  ASSERT_EQ(cached.frames.size(), 5u) << cached.out;
  ASSERT_EQ(plain.frames.size(), 5u) << plain.out;
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    EXPECT_EQ(plain.frames[i].rgba, cached.frames[i].rgba);
    // The square where the frame puts it: its middle at (x + 37.5 + 7.5,
    // y + 25 + 7.5) pixels; the recoloured rectangle from the third on.
    const GoldenImage& g = cached.frames[i];
    auto rgb = [&g](int x, int y) { return rgbAt(g, x, y); };
    EXPECT_EQ(rgb(int(30 + 5 + 3.5 * double(i) + 7), int(20 + 5 + 2 * i + 7)), 0xd02020u);
    EXPECT_EQ(rgb(30 + 60 + 10, 20 + 45 + 5), i >= 2 ? 0x20a040u : 0x2040d0u);
  }
  // The GPU stage paints the images in part as often, and lands them as
  // the rasterizer does away from edges.
  expectTheGpuStageAgrees(movingInsideMovie(true), cached, want.size(), ", 1 partly painted");
}

// The same sprite while four squares move about the stage's corners: the
// stage's few dirty rectangles merge those with the square's, but the
// image keeps its own list of what changed inside it, so it paints as few
// pixels as with the stage still, and the frames equal the uncached ones.
TEST_F(PlayCache, ChangesElsewhereOnTheStageDoNotWidenAnImagesPartialPaint) {
  auto pixels = [](const std::string& line) -> long {
    const size_t at = line.find("partly painted (");
    return at == std::string::npos ? -1 : std::stol(line.substr(at + 16));
  };
  Run quiet = play(movingInsideMovie(true), 5);
  Run busy = play(movingInsideMovie(true, 0, -1, true), 5);
  Run plain = play(movingInsideMovie(false, 0, -1, true), 5);
  for (const Run* r : {&quiet, &busy, &plain}) {
    ASSERT_EQ(r->status, 0) << r->out;
    ASSERT_EQ(r->frames.size(), 5u) << r->out;
  }
  const std::vector<std::string> q = cacheLines(quiet.out), b = cacheLines(busy.out);
  ASSERT_EQ(q.size(), 5u) << quiet.out;
  ASSERT_EQ(b.size(), 5u) << busy.out;
  for (size_t i = 1; i < 5; ++i) {
    EXPECT_GT(pixels(q[i]), 0) << q[i];
    EXPECT_EQ(pixels(b[i]), pixels(q[i])) << b[i];
  }
  for (size_t i = 0; i < 5; ++i) {
    // The copied image ends the stage's pass: the squares drawn after it
    // blend over the pixels, their half-covered edges a level apart from
    // squares drawn in one pass with the background.
    ASSERT_EQ(plain.frames[i].rgba.size(), busy.frames[i].rgba.size());
    int worst = 0;
    for (size_t k = 0; k < busy.frames[i].rgba.size(); ++k)
      worst = std::max(worst, std::abs(int(plain.frames[i].rgba[k]) - int(busy.frames[i].rgba[k])));
    EXPECT_LE(worst, 1) << "frame " << i;
    // The top left square (20 x 10 pixels) where that frame put it: moved
    // 2 pixels right and 1.5 down each frame.
    const GoldenImage& g = busy.frames[i];
    const uint8_t* p = &g.rgba[(size_t(3 + 1.5 * double(i)) * size_t(g.w) + size_t(5 + 2 * i)) * 4];
    EXPECT_EQ(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2], 0x20a040u) << "frame " << i;
  }
}

// The same sprite with a drop shadow (its backdrop see-through, so the
// square's shadow shows through it): painted in part, its one filter runs
// again only where the moved square and the recoloured rectangle reach
// through it ("filtered in part"), and only there is the stage repainted;
// with a shadow and a glow the chain runs over the whole image. So for an
// inner shadow, a knocked-out inner glow and a convolution. Every frame
// equals a movie showing that frame's picture from the start (painted
// whole), and the outer shadow lies where it falls.
TEST_F(PlayCache, AFilteredSpriteFiltersOnlyWhatAChangeInsideItReaches) {
  for (int filters : {1, 2, 3, 4, 5}) {
    SCOPED_TRACE(filters);
    Run run = play(movingInsideMovie(false, filters), 5);
    ASSERT_EQ(run.status, 0) << run.out;
    ASSERT_EQ(run.frames.size(), 5u) << run.out;
    const std::vector<std::string> lines = cacheLines(run.out);
    ASSERT_EQ(lines.size(), 5u) << run.out;
    EXPECT_EQ(lines[0], "cache step 1: 1 painted, 1 composited");
    for (size_t i = 1; i < lines.size(); ++i) {
      EXPECT_NE(lines[i].find(": 0 painted,"), std::string::npos) << lines[i];
      EXPECT_NE(lines[i].find(", 1 partly painted"), std::string::npos) << lines[i];
      EXPECT_EQ(lines[i].find(", 1 filtered in part") != std::string::npos, filters != 2) << lines[i];
    }
    for (int i = 0; i < 5; ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      Run whole = play(movingInsideMovie(false, filters, i), 1);
      ASSERT_EQ(whole.status, 0) << whole.out;
      ASSERT_EQ(whole.frames.size(), 1u) << whole.out;
      EXPECT_EQ(whole.frames[0].rgba, run.frames[size_t(i)].rgba);
      const GoldenImage& g = run.frames[size_t(i)];
      auto rgb = [&g](int x, int y) { return rgbAt(g, x, y); };
      // The square, and beside the backdrop's lower right corner its
      // shadow (darker than the white stage).
      if (filters > 2) continue;
      EXPECT_EQ(rgb(int(30 + 5 + 3.5 * double(i) + 7), int(20 + 5 + 2 * i + 7)), 0xd02020u);
      EXPECT_LT(rgb(30 + 100 + 2, 20 + 70 + 3) & 0xff, 0xf0u);
    }
  }
}

// 160 x 120 pixels, three frames: a sprite (a 40 x 30 pixel rectangle)
// whose knocked-out drop shadow, blurred again after it, lands `distance`
// pixels to its right, placed so the shadow lies at x = 30 + step. Frame 1
// and 2 (a move of 5 pixels) show the shadow; frame 3 moves the sprite so
// that nothing of it shows. With the shadow 2,000 pixels away the image is
// over 2,000 pixels wide and mostly off the window.
std::vector<uint8_t> farShadowMovie(int distance) {
  MovieWriter m(10);
  m.frameHeader(0, 3200, 0, 2400, 60 << 8, 3);
  m.backgroundColor(0xffffff);
  m.rectangleShape(1, 0, 800, 0, 600, 0xd02020ff);
  MovieWriter sprite(10);
  sprite.placeObject2(placed(1, 1, 0, 0)).showFrame();
  m.defineSprite(10, sprite);
  MovieWriter::Placement s = placed(1, 10, (30 - distance) * 20, 40 * 20);
  s.filters = std::vector<MovieWriter::Placement::Filter>{
      MovieWriter::dropShadowFilter(0x2040c0ff, 6, 6, 0, distance, 1, 2, false, true),
      MovieWriter::blurFilter(3, 3, 1)};
  m.placeObject3(s).showFrame();
  m.placeObject2(placed(1, std::nullopt, (35 - distance) * 20, 40 * 20)).showFrame();
  m.placeObject2(placed(1, std::nullopt, (35 - distance + 400) * 20, 40 * 20)).showFrame();
  m.end();
  return m.image();
}

TEST_F(PlayCache, AnImageMostlyOffTheWindowIsPaintedOnlyWhereItShows) {
  Run far = play(farShadowMovie(2000), 3);
  ASSERT_EQ(far.status, 0) << far.out;
  ASSERT_EQ(far.frames.size(), 3u) << far.out;
  // The same shadow cast 80 pixels, its image wholly on the window.
  Run near = play(farShadowMovie(80), 3);
  ASSERT_EQ(near.status, 0) << near.out;
  ASSERT_EQ(near.frames.size(), 3u) << near.out;
  EXPECT_EQ(cacheLines(far.out), (std::vector<std::string>{"cache step 1: 1 painted, 1 composited, 1 painted in view",
                                                           "cache step 2: 0 painted, 1 composited",
                                                           "cache step 3: 1 painted, 1 composited, 1 painted in view"}))
      << far.out;
  EXPECT_EQ(near.out.find("in view"), std::string::npos) << near.out;
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(far.frames[i].rgba, near.frames[i].rgba) << "frame " << i;
  // The shadow shows (blue over the white stage), then nothing does.
  EXPECT_LT(rgbAt(far.frames[0], 50, 55) >> 16, 0x80u);
  EXPECT_LT(rgbAt(far.frames[1], 55, 55) >> 16, 0x80u);
  EXPECT_EQ(rgbAt(far.frames[2], 55, 55), 0xffffffu);
  // Cut inside its last frame, the movie is reported short and still shows
  // its first frames so.
  std::vector<uint8_t> cut = farShadowMovie(2000);
  cut.resize(cut.size() - 12);
  Run damaged = play(cut, 3);
  EXPECT_EQ(damaged.status, 1) << damaged.out;
  EXPECT_NE(damaged.out.find("body ends at"), std::string::npos) << damaged.out;
  ASSERT_GE(damaged.frames.size(), 2u) << damaged.out;
  EXPECT_NE(damaged.out.find("painted in view"), std::string::npos) << damaged.out;
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(damaged.frames[i].rgba, far.frames[i].rgba) << "frame " << i;
}

// The GPU stage draws the far shadow where the rasterizer does: it filters
// the whole image, over 2,000 pixels wide, and its passes place their
// quads and texels there exactly (at half precision their vertex sums
// moved the shadow by 2 pixels).
TEST_F(PlayCache, TheGpuStageCastsAShadowFarOffTheWindowWhereTheRasterizerDoes) {
  Run software = play(farShadowMovie(2000), 3);
  ASSERT_EQ(software.status, 0) << software.out;
  ASSERT_EQ(software.frames.size(), 3u) << software.out;
  expectTheGpuStageAgrees(farShadowMovie(2000), software, cacheLines(software.out).size(), " composited");
}

// 160 x 120 pixels, four frames: a cached rectangle (placed with the cache
// flag) and a cached sprite holding a blue rectangle. Frame 1 gives the
// rectangle's depth another character of the same bounds (green for red):
// nothing but its own drawing changed, and its image must show the new
// one. Frame 2 moves it by whole pixels: only composited. Frame 3 tints the
// sprite's child by its colour transform alone: the sprite's image shows
// the tint.
std::vector<uint8_t> ownDrawingMovie(bool cached) {
  MovieWriter m(10);
  m.frameHeader(0, 3200, 0, 2400, 60 << 8, 4);
  m.backgroundColor(0xffffff);
  m.rectangleShape(1, 0, 800, 0, 600, 0xd02020ff);
  m.rectangleShape(2, 0, 800, 0, 600, 0x20a040ff);
  m.rectangleShape(3, 0, 600, 0, 400, 0x2040d0ff);
  MovieWriter sprite(10);
  sprite.placeObject2(placed(1, 3, 0, 0)).showFrame().showFrame().showFrame();
  MovieWriter::Placement tint = placed(1, std::nullopt, 0, 0);
  tint.matrix.reset();
  tint.colorTransform = TagBody::ColorTransform{std::array<int32_t, 4>{0, 0, 0, 256},
                                                std::array<int32_t, 4>{255, 128, 0, 0}};
  sprite.placeObject2(tint).showFrame();
  m.defineSprite(10, sprite);
  MovieWriter::Placement r = placed(1, 1, 200, 200);
  MovieWriter::Placement s = placed(2, 10, 1600, 1200);
  if (cached) r.cacheAsBitmap = s.cacheAsBitmap = 1;
  m.placeObject3(r).placeObject3(s).showFrame();
  MovieWriter::Placement swap = placed(1, 2, 200, 200);
  swap.move = true;
  swap.matrix.reset();
  m.placeObject2(swap).showFrame();
  m.placeObject2(placed(1, std::nullopt, 300, 200)).showFrame();
  m.showFrame();
  m.end();
  return m.image();
}

TEST_F(PlayCache, ACachedObjectsOwnDrawingAndAChildsTintRepaintItsImage) {
  Run cached = play(ownDrawingMovie(true), 4);
  Run plain = play(ownDrawingMovie(false), 4);
  for (const Run* r : {&cached, &plain}) {
    ASSERT_EQ(r->status, 0) << r->out;
    ASSERT_EQ(r->frames.size(), 4u) << r->out;
  }
  const std::vector<std::string> lines = cacheLines(cached.out);
  ASSERT_EQ(lines.size(), 4u) << cached.out;
  EXPECT_EQ(lines[0], "cache step 1: 2 painted, 2 composited");
  // The new character painted; the whole-pixel move only composited; the
  // tinted child painted again (in part: only the child changed).
  EXPECT_EQ(lines[1], "cache step 2: 1 painted, 1 composited");
  EXPECT_EQ(lines[2], "cache step 3: 0 painted, 1 composited");
  EXPECT_NE(lines[3].find(", 1 partly painted"), std::string::npos) << lines[3];
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    EXPECT_EQ(plain.frames[i].rgba, cached.frames[i].rgba);
    const GoldenImage& g = cached.frames[i];
    auto rgb = [&g](int x, int y) { return rgbAt(g, x, y); };
    // The rectangle's middle (it moves 5 pixels right in frame 2), and the
    // sprite's child's.
    EXPECT_EQ(rgb(i >= 2 ? 35 : 30, 25), i >= 1 ? 0x20a040u : 0xd02020u);
    EXPECT_EQ(rgb(95, 70), i >= 3 ? 0xff8000u : 0x2040d0u);
  }
  expectTheGpuStageAgrees(ownDrawingMovie(true), cached, lines.size(), " composited");
}

// A sprite the document class draws by script and caches: its drawing
// redrawn in another colour (same bounds, nothing else changed) is painted
// into its image again and shows; the next whole-pixel move only
// composites it. Every frame equals the same movie drawn uncached.
std::vector<uint8_t> redrawMovie(bool cached) {
  MovieWriter m(14);
  m.frameHeader(0, 3200, 0, 2400, 60 << 8, 4).fileAttributes(8);
  m.backgroundColor(0xffffff);
  m.doScriptBlock(0, "", testing::recordStubOf(renderdoc::gen::kRecord));
  m.symbolClass({{0, "tq.renderdoc.RedrawDoc"}});
  if (!cached) {
    m.rectangleShape(1, 0, 20, 0, 20, 0x000000ff);
    MovieWriter::Placement p = placed(1, 1, -2000, -2000);
    p.name = "plain";
    m.placeObject2(p);
  }
  m.showFrame().showFrame().showFrame().showFrame().end();
  return m.file(BodyForm::kPlain);
}

TEST_F(PlayCache, AScriptRedrawnCachedSpriteShowsItsNewDrawing) {
  Run cached = play(redrawMovie(true), 3);
  Run plain = play(redrawMovie(false), 3);
  for (const Run* r : {&cached, &plain}) {
    ASSERT_EQ(r->status, 0) << r->out;
    ASSERT_EQ(r->frames.size(), 3u) << r->out;
  }
  // Painted at first, painted again for the new drawing, then composited.
  const std::vector<std::string> want = {"cache step 1: 1 painted, 1 composited",
                                         "cache step 2: 1 painted, 1 composited",
                                         "cache step 3: 0 painted, 1 composited"};
  EXPECT_EQ(cacheLines(cached.out), want) << cached.out;
  EXPECT_EQ(cacheLines(plain.out), std::vector<std::string>{}) << plain.out;
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    EXPECT_EQ(plain.frames[i].rgba, cached.frames[i].rgba);
    // The sprite's rectangle (10..50 x 10..40 pixels, then 5 right): red,
    // then green; left of it white until the move.
    const GoldenImage& g = cached.frames[i];
    auto rgb = [&g](int x, int y) { return rgbAt(g, x, y); };
    EXPECT_EQ(rgb(30, 25), i ? 0x20a040u : 0xd02020u);
    EXPECT_EQ(rgb(52, 25), i == 2 ? 0x20a040u : 0xffffffu);
    EXPECT_EQ(rgb(12, 25), i == 2 ? 0xffffffu : rgb(30, 25));
  }
  // The GPU stage paints as often and shows the new drawing too.
  expectTheGpuStageAgrees(redrawMovie(true), cached, want.size(), " composited");
}

// A cached sprite the document class moves and scales: its cache surface's
// geometry follows each change (the image's size and where it lies on the
// stage), and every frame equals the same movie drawn uncached.
std::vector<uint8_t> moveScaleMovie(bool cached) {
  MovieWriter m(14);
  m.frameHeader(0, 3200, 0, 2400, 60 << 8, 5).fileAttributes(8);
  m.backgroundColor(0xffffff);
  m.doScriptBlock(0, "", testing::recordStubOf(renderdoc::gen::kRecord));
  m.symbolClass({{0, "tq.renderdoc.MoveScaleDoc"}});
  if (!cached) {
    m.rectangleShape(1, 0, 20, 0, 20, 0x000000ff);
    MovieWriter::Placement p = placed(1, 1, -2000, -2000);
    p.name = "plain";
    m.placeObject2(p);
  }
  for (int i = 0; i < 5; ++i) m.showFrame();
  m.end();
  return m.file(BodyForm::kPlain);
}

TEST_F(PlayCache, ACachedSurfaceFollowsItsObjectMovedAndScaledByScript) {
  Run cached = play(moveScaleMovie(true), 4);
  Run plain = play(moveScaleMovie(false), 4);
  for (const Run* r : {&cached, &plain}) {
    ASSERT_EQ(r->status, 0) << r->out;
    ASSERT_EQ(r->frames.size(), 4u) << r->out;
  }
  std::vector<std::string> surfaces;
  std::istringstream in(cached.out);
  for (std::string l; std::getline(in, l);)
    if (l.rfind("cache surface step ", 0) == 0) surfaces.push_back(l);
  // At (10, 10); 20 pixels right; twice the size; at x 100 half as wide
  // as at first, twice as high.
  EXPECT_EQ(surfaces, (std::vector<std::string>{"cache surface step 1: mover image 40x30 at 10,10 to 50,40",
                                                "cache surface step 2: mover image 40x30 at 30,10 to 70,40",
                                                "cache surface step 3: mover image 80x60 at 30,10 to 110,70",
                                                "cache surface step 4: mover image 20x60 at 100,10 to 120,70"}))
      << cached.out;
  EXPECT_EQ(plain.out.find("cache surface step "), std::string::npos) << plain.out;
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    EXPECT_EQ(plain.frames[i].rgba, cached.frames[i].rgba);
    const GoldenImage& g = cached.frames[i];
    // Inside and just outside the sprite's rectangle of that frame.
    const int x0[] = {10, 30, 30, 100}, x1[] = {50, 70, 110, 120}, y1[] = {40, 40, 70, 70};
    EXPECT_EQ(rgbAt(g, x0[i] + 1, 11), 0xd02020u);
    EXPECT_EQ(rgbAt(g, x1[i] - 1, y1[i] - 1), 0xd02020u);
    EXPECT_EQ(rgbAt(g, x1[i], 20), 0xffffffu);
    EXPECT_EQ(rgbAt(g, x0[i] - 1, 20), 0xffffffu);
  }
}

// A one-style rectangle shape's body (no tag header) for tests that damage
// it: its style change moves to (x, y) with `fillBits` bits of fill index
// `fill`, then four edges of w and h twips (each within 17 bits).
std::vector<uint8_t> rectangleShapeBody(uint16_t id, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t rgb,
                                        int fillBits = 1, uint32_t fill = 1) {
  TagBody b;
  b.u16(id).rect(std::min(x, 0), std::max(x + w, 0), std::min(y, 0), std::max(y + h, 0));
  b.u8(1).u8(0x00).rgb(uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)).u8(0).u8(uint8_t(fillBits << 4));
  BitWriter r;
  r.bits(0, 1);
  r.bits(0x05, 5);  // move and fill style 1
  const int moveBits = BitWriter::signedWidth({x, y});
  r.bits(uint32_t(moveBits), 5);
  r.signedBits(x, moveBits);
  r.signedBits(y, moveBits);
  r.bits(fill, fillBits);
  for (auto [delta, vertical] : {std::pair{w, false}, {h, true}, {-w, false}, {-h, true}}) {
    const int n = std::max(2, BitWriter::signedWidth({delta}));
    r.bits(1, 1), r.bits(1, 1), r.bits(uint32_t(n - 2), 4), r.bits(0, 1), r.bits(vertical, 1);
    r.signedBits(delta, n);
  }
  r.bits(0, 6);
  b.bytes(r.finish());
  return b.data();
}

// A cached object redrawn with a damaged or hostile character: frame 0
// places a red rectangle (with its cache flag in the cached run, and the
// row's filters), frame 1 gives its depth the row's character, frame 2 a green
// rectangle again; an uncached blue square stands beside it.
struct DamagedRedraw {
  const char* name;
  // The character 5 of frame 1 (a shape tag's code and body).
  uint16_t code;
  std::vector<uint8_t> body;
  bool hugeScale = false;  // the cached object scaled past any image size
  // Placed with these filters (a list a tag can hold whole: a list cut
  // short overruns its tag, which stops the movie).
  std::vector<MovieWriter::Placement::Filter> filters = {};
  bool keepsColour = true;  // the middle of its sane drawings shows their colour
};

std::vector<uint8_t> damagedRedrawMovie(const DamagedRedraw& row, bool cached) {
  MovieWriter m(10);
  m.frameHeader(0, 3200, 0, 2400, 60 << 8, 3);
  m.backgroundColor(0xffffff);
  m.rectangleShape(1, 0, 800, 0, 600, 0xd02020ff);
  m.rectangleShape(2, 0, 800, 0, 600, 0x20a040ff);
  m.rectangleShape(3, 0, 400, 0, 400, 0x2040d0ff);
  m.tag(row.code, row.body);
  MovieWriter::Placement p = placed(1, 1, 200, 200);
  if (row.hugeScale) p.matrix->scale = std::make_pair(int32_t(0x3fffffff), int32_t(0x3fffffff));
  if (cached) p.cacheAsBitmap = 1;
  if (!row.filters.empty()) p.filters = row.filters;
  m.placeObject3(p);
  m.placeObject2(placed(2, 3, 2000, 1600)).showFrame();
  for (uint16_t character : {uint16_t(5), uint16_t(2)}) {
    MovieWriter::Placement swap = placed(1, character, 0, 0);
    swap.move = true;
    swap.matrix.reset();
    m.placeObject2(swap).showFrame();
  }
  m.end();
  return m.image();
}

// Damaged drawings, empty and huge objects and odd filter lists: each
// redraw of the cached object plays on and shows what drawing it directly
// shows, and the next sane drawing is painted into its image; the GPU
// stage plays them as the rasterizer does. (A record
// that overruns its tag, a filter list cut short say, stops the movie as
// any damaged tag does: DamagedAndHugeFilterListsPlayOn.)
TEST_F(PlayCache, ACachedObjectRedrawnWithADamagedOrHostileDrawingPlaysOn) {
  const std::vector<uint8_t> sane = rectangleShapeBody(5, 0, 0, 800, 600, 0x8020c0);
  // The tag ends inside the edges, or inside the style array.
  const std::vector<uint8_t> cut(sane.begin(), sane.end() - 4);
  const std::vector<uint8_t> styles(sane.begin(), sane.begin() + 12);
  TagBody empty;
  empty.u16(5).rect(0, 0, 0, 0).u8(0).u8(0).u8(0x00).u8(0x00);
  const DamagedRedraw rows[] = {
      {"edges cut short", 2, cut},
      {"style array cut short", 2, styles},
      {"fill index past the styles", 2, rectangleShapeBody(5, 0, 0, 800, 600, 0x8020c0, 3, 7)},
      {"empty shape of zero bounds", 2, empty.data()},
      {"drawn at 31-bit coordinates", 2, rectangleShapeBody(5, 0x3ffff000, -0x3ffff000, 800, 600, 0x8020c0)},
      {"scaled past any image size", 2, sane, true, {}, false},
      {"filter list ended by an unknown kind", 2, sane, false,
       {MovieWriter::blurFilter(4, 4, 1), {9, {1, 2, 3}}, MovieWriter::blurFilter(8, 8, 1)}},
      {"blur of the largest radius and quality", 2, sane, false, {MovieWriter::blurFilter(65535, 65535, 31)}, false},
  };
  for (const DamagedRedraw& row : rows) {
    SCOPED_TRACE(row.name);
    Run cached = play(damagedRedrawMovie(row, true), 3);
    Run plain = play(damagedRedrawMovie(row, false), 3);
    for (const Run* r : {&cached, &plain}) {
      ASSERT_EQ(r->status, 0) << r->out;
      ASSERT_EQ(r->frames.size(), 3u) << r->out;
    }
    for (size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      EXPECT_EQ(plain.frames[i].rgba, cached.frames[i].rgba);
      EXPECT_EQ(rgbAt(cached.frames[i], 110, 90), 0x2040d0u);
    }
    // The sane drawing after the damage is painted into a live image again
    // (an image past any size is never made).
    const std::vector<std::string> lines = cacheLines(cached.out);
    if (row.hugeScale) {
      EXPECT_TRUE(lines.empty()) << cached.out;
    } else {
      ASSERT_FALSE(lines.empty()) << cached.out;
      EXPECT_EQ(lines.back(), "cache step 3: 1 painted, 1 composited");
    }
    if (row.keepsColour) {
      EXPECT_EQ(rgbAt(cached.frames[0], 30, 25), 0xd02020u);
      EXPECT_EQ(rgbAt(cached.frames[2], 30, 25), 0x20a040u);
    }
    // The GPU stage, whose images and filters are its own, plays on too,
    // and shows what the rasterizer shows.
    Run gl = bundle.play(TQ_PLAY_PATH, damagedRedrawMovie(row, true), 3, "--renderer gl");
    ASSERT_EQ(gl.status, 0) << gl.out;
    ASSERT_EQ(gl.frames.size(), 3u) << gl.out;
    for (size_t i = 0; i < 3; ++i) {
      const testing::GlFrameDifference d = testing::compareGlFrame(cached.frames[i], gl.frames[i]);
      ASSERT_TRUE(d.sameSize);
      EXPECT_LE(d.interiorWorst, 4) << "frame " << i << " at " << d.worstX << "," << d.worstY;
    }
  }
}

// A morph shape (tag 46) of one fill from a red rectangle w0 x h twips to
// a green one w1 x h at the origin. `endOffset` overrides the offset of
// the end edges; `endEdges` says how many of the end shape's four edges
// are written (the end record follows them).
std::vector<uint8_t> morphRectangleBody(uint16_t id, int32_t w0, int32_t w1, int32_t h,
                                        std::optional<uint32_t> endOffset = std::nullopt, int endEdges = 4) {
  auto edges = [](BitWriter& r, int32_t w, int32_t hh, int count) {
    int k = 0;
    for (auto [delta, vertical] : {std::pair{w, false}, {hh, true}, {-w, false}, {-hh, true}}) {
      if (k++ == count) break;
      const int n = std::max(2, BitWriter::signedWidth({delta}));
      r.bits(1, 1), r.bits(1, 1), r.bits(uint32_t(n - 2), 4), r.bits(0, 1), r.bits(vertical, 1);
      r.signedBits(delta, n);
    }
    r.bits(0, 6);
  };
  TagBody styles;
  styles.u8(1).u8(0x00).rgba(0xd0, 0x20, 0x20, 0xff).rgba(0x20, 0xa0, 0x40, 0xff).u8(0);
  BitWriter start;
  start.bits(0x10, 8);  // fill index bits 1, line index bits 0
  start.bits(0, 1), start.bits(0x05, 5), start.bits(1, 5), start.bits(0, 1), start.bits(0, 1), start.bits(1, 1);
  edges(start, w0, h, 4);
  const std::vector<uint8_t> startBytes = start.finish();
  BitWriter end;
  end.bits(0, 8);
  end.bits(0, 1), end.bits(0x01, 5), end.bits(1, 5), end.bits(0, 1), end.bits(0, 1);
  edges(end, w1, h, endEdges);
  TagBody b;
  b.u16(id).rect(0, w0, 0, h).rect(0, w1, 0, h);
  b.u32(endOffset ? *endOffset : uint32_t(styles.data().size() + startBytes.size()));
  b.bytes(styles.data()).bytes(startBytes).bytes(end.finish());
  return b.data();
}

// A cached morph shape whose ratio changes (nothing else does) repaints
// its image each time and shows what drawing it directly shows: the box
// it grows into is painted and inside its image. Morphs whose end edges
// lie past the tag, are missing or are fewer than the start's play on and
// draw nothing. The GPU stage agrees. 160 x 120 pixels: the morph at (10, 10) grows from
// 40 x 30 to 80 x 30 pixels over ratios 0, one half and 1.
TEST_F(PlayCache, ARatioChangeRepaintsACachedMorphAndDamagedMorphsPlayOn) {
  struct Row {
    const char* what;
    std::vector<uint8_t> body;
    bool sane = false;
  };
  const Row rows[] = {
      {"a whole morph", morphRectangleBody(5, 800, 1600, 600), true},
      {"end edges past the tag", morphRectangleBody(5, 800, 1600, 600, 0xFFFFFFF0u)},
      {"no end edges", morphRectangleBody(5, 800, 1600, 600, std::nullopt, 0)},
      {"fewer end edges than start edges", morphRectangleBody(5, 800, 1600, 600, std::nullopt, 2)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto movie = [&](bool cached) {
      MovieWriter m(10);
      m.frameHeader(0, 3200, 0, 2400, 60 << 8, 3);
      m.backgroundColor(0xffffff);
      m.tag(46, row.body);
      MovieWriter::Placement p = placed(1, 5, 200, 200);
      p.ratio = 0;
      if (cached) p.cacheAsBitmap = 1;
      m.placeObject3(p).showFrame();
      for (uint16_t ratio : {uint16_t(0x8000), uint16_t(0xFFFF)}) {
        MovieWriter::Placement r = placed(1, std::nullopt, 200, 200);
        r.matrix.reset();
        r.ratio = ratio;
        m.placeObject2(r).showFrame();
      }
      m.end();
      return m.image();
    };
    Run cached = play(movie(true), 3);
    Run plain = play(movie(false), 3);
    for (const Run* r : {&cached, &plain}) {
      ASSERT_EQ(r->status, 0) << r->out;
      ASSERT_EQ(r->frames.size(), 3u) << r->out;
    }
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(plain.frames[i].rgba, cached.frames[i].rgba) << "frame " << i;
    if (!row.sane) {
      // A morph whose records fail is left out of the frame: nothing of
      // what its records gave before the fault (an outline left open
      // would fill out to the clip's edge, through the background).
      Run gl = bundle.play(TQ_PLAY_PATH, movie(true), 3, "--renderer gl");
      ASSERT_EQ(gl.status, 0) << gl.out;
      ASSERT_EQ(gl.frames.size(), 3u) << gl.out;
      for (const Run* r : {&cached, &plain, &gl})
        for (size_t i = 0; i < 3; ++i) {
          const GoldenImage& g = r->frames[i];
          int drawn = 0;
          for (size_t p = 0; p < g.rgba.size(); p += 4) drawn += g.rgba[p] != 255 || g.rgba[p + 1] != 255 ||
                                                                 g.rgba[p + 2] != 255 || g.rgba[p + 3] != 255;
          EXPECT_EQ(drawn, 0) << "frame " << i;
        }
      continue;
    }
    const std::vector<std::string> want = {"cache step 1: 1 painted, 1 composited",
                                           "cache step 2: 1 painted, 1 composited",
                                           "cache step 3: 1 painted, 1 composited"};
    EXPECT_EQ(cacheLines(cached.out), want) << cached.out;
    // The GPU stage draws the same morph at each ratio.
    Run gl = bundle.play(TQ_PLAY_PATH, movie(true), 3, "--renderer gl");
    ASSERT_EQ(gl.status, 0) << gl.out;
    ASSERT_EQ(gl.frames.size(), 3u) << gl.out;
    for (size_t i = 0; i < 3; ++i) {
      const testing::GlFrameDifference d = testing::compareGlFrame(cached.frames[i], gl.frames[i]);
      ASSERT_TRUE(d.sameSize);
      EXPECT_LE(d.interiorWorst, 4) << "frame " << i << " at " << d.worstX << "," << d.worstY;
    }
    // The right part the morph grows into: inked from the ratio that
    // reaches it.
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(rgbAt(cached.frames[i], 60, 25) != 0xffffffu, i >= 1) << i;
      EXPECT_EQ(rgbAt(cached.frames[i], 80, 25) != 0xffffffu, i >= 2) << i;
    }
  }
}

}  // namespace
}  // namespace tq
