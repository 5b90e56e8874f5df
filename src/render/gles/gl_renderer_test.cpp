// The GL renderer on llvmpipe: its state cache through a GL call shim (a
// table that counts and forwards to the driver), merged clears, polygons,
// stencil-then-cover fills under both rules, mask levels past the
// stencil's counts (intersected, and formed again when a level closes),
// the layer pool over many frames, layers blended in every mode against
// the rasterizer's own blend, masks inside and under layers, bitmap
// textures kept across frames, the stencil shape drawer's paths,
// projected bitmaps (3D objects' images) against the rasterizer's, and
// lines and outlines through the stroke programs (under scale-9 grids too).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <set>
#include <vector>

#include "bitmap/filters/box_blur.h"
#include "bitmap/filters/color_filters.h"
#include "bitmap/filters/displacement_filter.h"
#include "bitmap/filters/filter_test_support.h"
#include "bitmap/filters/shadow_filters.h"
#include "bitmap/filters/surface_filter.h"
#include "surface/image/bitmap_image.h"
#include "surface/image/pixel_utils.h"
#include "surface/image/premultiply.h"
#include "render/gles/gpu_filters.h"
#include "render/gles/gl_errors.h"
#include "render/gles/gl_renderer.h"
#include "render/gles/gpu_shape_reader.h"
#include "render/gles/render_target.h"
#include "render/gles/shape_mesh_draw.h"
#include "render/raster/blend.h"
#include "render/raster/projected_test_support.h"
#include "render/raster/raster_test_host.h"
#include "render/gles/gl_test_support.h"
#include "render/gles/stencil_shape_drawer.h"
#include "shape_encoder.h"
#include "standin/eagl/eagl.h"

namespace tq::gles {
namespace {

std::map<std::string, int> gShimCalls;
struct ShimClear {
  GLbitfield bits;
  bool scissored;
  std::array<GLint, 4> box;  // x, y from the bottom, width, height
};
std::vector<ShimClear> gShimClears;
bool gShimScissorOn = false;
std::array<GLint, 4> gShimScissor{};

// The driver's table with the state and draw entries counted.
const GlApi& shimGl() {
  static const GlApi table = [] {
    GlApi t = GlApi::real();
#define TQ_SHIM(slot, R, params, args)                \
  t.slot = [] params -> R {                           \
    ++gShimCalls[#slot];                              \
    return GlApi::real().slot args;                   \
  }
    TQ_SHIM(blendFunc, void, (GLenum a, GLenum b), (a, b));
    TQ_SHIM(stencilFunc, void, (GLenum a, GLint b, GLuint c), (a, b, c));
    TQ_SHIM(stencilOp, void, (GLenum a, GLenum b, GLenum c), (a, b, c));
    TQ_SHIM(stencilOpSeparate, void, (GLenum a, GLenum b, GLenum c, GLenum d), (a, b, c, d));
    TQ_SHIM(stencilMask, void, (GLuint a), (a));
    TQ_SHIM(colorMask, void, (GLboolean a, GLboolean b, GLboolean c, GLboolean d), (a, b, c, d));
    TQ_SHIM(bindFramebuffer, void, (GLenum a, GLuint b), (a, b));
    TQ_SHIM(viewport, void, (GLint a, GLint b, GLsizei c, GLsizei d), (a, b, c, d));
    // Clears are recorded with the scissor they ran under (null: none).
    t.clear = [](GLbitfield bits) {
      ++gShimCalls["clear"];
      gShimClears.push_back({bits, gShimScissorOn, gShimScissor});
      GlApi::real().clear(bits);
    };
    t.enable = [](GLenum cap) {
      ++gShimCalls["enable"];
      if (cap == kGlScissorTest) gShimScissorOn = true;
      GlApi::real().enable(cap);
    };
    t.disable = [](GLenum cap) {
      ++gShimCalls["disable"];
      if (cap == kGlScissorTest) gShimScissorOn = false;
      GlApi::real().disable(cap);
    };
    t.scissor = [](GLint x, GLint y, GLsizei w, GLsizei h) {
      ++gShimCalls["scissor"];
      gShimScissor = {x, y, w, h};
      GlApi::real().scissor(x, y, w, h);
    };
    TQ_SHIM(drawArrays, void, (GLenum a, GLint b, GLsizei c), (a, b, c));
#undef TQ_SHIM
    return t;
  }();
  return table;
}

int stateShimCalls() {
  int n = 0;
  for (const char* k : {"enable", "disable", "blendFunc", "stencilFunc", "stencilOp", "stencilOpSeparate",
                        "stencilMask", "colorMask", "bindFramebuffer", "viewport", "scissor"})
    n += gShimCalls[k];
  return n;
}

// A context with a W x H RGBA8 + depth-stencil framebuffer.
class RendererFixture : public testing::GlTarget {
 public:
  using GlTarget::GlTarget;
};

CoverPaint solid(float r, float g, float b) {
  CoverPaint p;
  p.color[0] = r, p.color[1] = g, p.color[2] = b, p.color[3] = 1;
  return p;
}

StencilPath rectPath(float x0, float y0, float x1, float y1) {
  StencilPath p;
  p.addTriangle(x0, y0, x1, y0, x1, y1);
  p.addTriangle(x0, y0, x1, y1, x0, y1);
  return p;
}

constexpr uint32_t kRed = 0xff0000ff, kGreen = 0x00ff00ff, kBlue = 0x0000ffff, kWhite = 0xffffffff;

#define TQ_NEED_GL(f)    \
  if (!(f).ok()) GTEST_SKIP() << "no GL: " << standin::eagl::eaglLastError()

TEST(GLRendererState, IdenticalDrawsIssueNoStateCallsAndClearsMerge) {
  RendererFixture f(32, 32);
  TQ_NEED_GL(f);
  GLRenderer r(shimGl());
  r.beginFrame(f.target(), 1);
  r.clear(1, 0, 0, 1);
  r.clear(1, 1, 1, 1);  // replaces the first: one clear reaches GL
  gShimCalls.clear();
  const float quad[8] = {2, 2, 10, 2, 10, 10, 2, 10};
  r.drawPolygon(quad, 4, solid(0, 0, 1));
  EXPECT_EQ(gShimCalls["clear"], 1);
  EXPECT_EQ(gShimCalls["drawArrays"], 1);
  gShimCalls.clear();
  const int64_t before = r.stateCalls();
  r.drawPolygon(quad, 4, solid(0, 0, 1));
  EXPECT_EQ(stateShimCalls(), 0);
  EXPECT_EQ(r.stateCalls(), before);
  EXPECT_EQ(gShimCalls["drawArrays"], 1);
  // A translucent paint turns blending on once; the next one keeps it.
  CoverPaint half = solid(0, 0.5f, 0);
  half.color[3] = 0.5f;
  gShimCalls.clear();
  r.drawPolygon(quad, 4, half);
  EXPECT_EQ(gShimCalls["enable"], 1);
  gShimCalls.clear();
  r.drawPolygon(quad, 4, half);
  EXPECT_EQ(stateShimCalls(), 0);
  r.endFrame();
  EXPECT_EQ(f.pixel(20, 20), kWhite);
  EXPECT_TRUE(glNoErrorPending(GlApi::real()));
}

// The solid colour is context state kept between draws: each draw still
// paints its own colour after another colour, after a stencil pass (which
// loads no colour of its own worth keeping), and in a frame after other GL
// code moved the value.
TEST(GLRendererState, SolidColoursFollowEachDrawAndOtherGlUse) {
  RendererFixture f(64, 48);
  TQ_NEED_GL(f);
  GLRenderer r(GlApi::real());
  auto square = [](float x, float y, float out[8]) {
    const float q[8] = {x, y, x + 8, y, x + 8, y + 8, x, y + 8};
    std::copy(q, q + 8, out);
  };
  float q[8];
  r.beginFrame(f.target(), 1);
  r.clear(1, 1, 1, 1);
  const struct {
    float x;
    CoverPaint paint;
    uint32_t want;
  } row[] = {{0, solid(1, 0, 0), kRed}, {10, solid(0, 0, 1), kBlue}, {20, solid(1, 0, 0), kRed},
             {30, solid(0, 1, 0), kGreen}};
  for (const auto& c : row) {
    square(c.x, 0, q);
    r.drawPolygon(q, 4, c.paint);
  }
  // Stencil then cover in the colour the last polygon left.
  r.fillPath(rectPath(40, 0, 48, 8), solid(0, 1, 0));
  r.endFrame();
  for (const auto& c : row) EXPECT_EQ(f.pixel(int(c.x) + 4, 4), c.want) << "square at " << c.x;
  EXPECT_EQ(f.pixel(44, 4), kGreen);
  // Someone else's draw between frames leaves another value there.
  const float magenta[4] = {1, 0, 1, 1};
  GlApi::real().vertexAttrib4fv(kSolidColorAttribute, magenta);
  r.beginFrame(f.target(), 1);
  square(0, 20, q);
  r.drawPolygon(q, 4, solid(0, 1, 0));
  r.endFrame();
  EXPECT_EQ(f.pixel(4, 24), kGreen);
  EXPECT_TRUE(glNoErrorPending(GlApi::real()));
}

TEST(GLRendererState, PolygonsOfTwoAndSeventeenPoints) {
  RendererFixture f(64, 64);
  TQ_NEED_GL(f);
  GLRenderer r(shimGl());
  r.beginFrame(f.target(), 1);
  r.clear(1, 1, 1, 1);
  const float two[4] = {0, 0, 60, 60};
  gShimCalls.clear();
  r.drawPolygon(two, 2, solid(1, 0, 0));
  EXPECT_EQ(gShimCalls["drawArrays"], 0);
  // A 17-gon round (32, 32): one draw of 15 fan triangles.
  std::vector<float> ring;
  for (int i = 0; i < 17; ++i) {
    const double a = i * 2 * 3.14159265358979 / 17;
    ring.push_back(float(32 + 20 * std::cos(a)));
    ring.push_back(float(32 + 20 * std::sin(a)));
  }
  // A 17-gon round (32, 32) is past the sixteen points a polygon may
  // have: nothing; its first sixteen points draw one fan.
  r.drawPolygon(ring.data(), 17, solid(1, 0, 0));
  EXPECT_EQ(gShimCalls["drawArrays"], 0);
  r.endFrame();
  EXPECT_EQ(f.pixel(32, 32), kWhite);
  r.beginFrame(f.target(), 1);
  r.drawPolygon(ring.data(), 16, solid(1, 0, 0));
  EXPECT_EQ(gShimCalls["drawArrays"], 1);
  r.endFrame();
  EXPECT_EQ(f.pixel(32, 32), kRed);
  EXPECT_EQ(f.pixel(2, 2), kWhite);
}

// A frame host that counts its locks and lends the fixture's target.
struct LockCountingHost final : GLRenderer::FrameHost {
  explicit LockCountingHost(const RendererFixture* f) : fixture(f) {}
  void lockFrame() override { ++locks; }
  void unlockFrame() override { ++unlocks; }
  bool frameTarget(GLRenderer::Target& out) override {
    if (!fixture) return false;
    out = fixture->target();
    return true;
  }
  const RendererFixture* fixture;
  int locks = 0, unlocks = 0;
};

TEST(GLRendererFrame, OnlyEmptyRectanglesOrNoTargetBeginNothing) {
  RendererFixture f(32, 32);
  TQ_NEED_GL(f);
  GLRenderer r(shimGl());
  LockCountingHost host(&f);
  r.setFrameHost(&host);
  const SRECT empty[3] = {{4, 4, 0, 10}, {0, 10, 7, 7}, {10, 2, 9, 3}};
  gShimCalls.clear();
  EXPECT_FALSE(r.beginFrameRects(empty, 3, 0xFFFFFFFF, 1));
  EXPECT_FALSE(r.beginFrameRects(nullptr, 0, 0xFFFFFFFF, 1));
  EXPECT_EQ(host.locks, 0) << "nothing to draw: no lock";
  EXPECT_TRUE(gShimCalls.empty() || (gShimCalls["clear"] == 0 && gShimCalls["bindFramebuffer"] == 0));
  EXPECT_FALSE(r.inHostFrame());
  // A host with nothing to draw into is unlocked again.
  LockCountingHost none(nullptr);
  r.setFrameHost(&none);
  const SRECT one{0, 8, 0, 8};
  EXPECT_FALSE(r.beginFrameRects(&one, 1, 0xFFFFFFFF, 1));
  EXPECT_EQ(none.locks, 1);
  EXPECT_EQ(none.unlocks, 1);
  EXPECT_FALSE(r.inHostFrame());
}

TEST(GLRendererFrame, RectanglesAreClearedUnderTheirScissorsAndHoldTheDrawing) {
  RendererFixture f(64, 32);
  TQ_NEED_GL(f);
  GLRenderer r(shimGl());
  LockCountingHost host(&f);
  r.setFrameHost(&host);
  // The whole target: one clear of colour, depth and stencil, unscissored.
  const SRECT whole{0, 64, 0, 32};
  gShimClears.clear();
  ASSERT_TRUE(r.beginFrameRects(&whole, 1, 0xFFFFFFFF, 2));
  EXPECT_EQ(host.locks, 1);
  EXPECT_TRUE(r.inHostFrame());
  r.endFrame();
  EXPECT_EQ(host.unlocks, 1);
  ASSERT_EQ(gShimClears.size(), 1u);
  EXPECT_EQ(gShimClears[0].bits, kGlColorBufferBit | kGlDepthBufferBit | kGlStencilBufferBit);
  EXPECT_FALSE(gShimClears[0].scissored);
  EXPECT_EQ(f.pixel(40, 20), kWhite);
  // Two rectangles (an empty one skipped) at 2 units a pixel; a blue bar
  // drawn over the top rows of the whole target lands only inside them.
  const SRECT rects[3] = {{2, 10, 2, 10}, {5, 5, 0, 30}, {30, 40, 20, 30}};
  gShimClears.clear();
  ASSERT_TRUE(r.beginFrameRects(rects, 3, 0xFFFF0000, 2));
  EXPECT_EQ(host.locks, 2);
  EXPECT_EQ(host.unlocks, 1) << "held through the frame";
  const float bar[8] = {0, 0, 128, 0, 128, 12, 0, 12};  // pixel rows 0..6
  r.drawPolygon(bar, 4, solid(0, 0, 1));
  const float low[8] = {0, 44, 128, 44, 128, 64, 0, 64};  // rows 22..32
  r.drawPolygon(low, 4, solid(0, 1, 0));
  r.endFrame();
  EXPECT_EQ(host.unlocks, 2);
  ASSERT_EQ(gShimClears.size(), 3u);
  EXPECT_EQ(gShimClears[0].bits, kGlDepthBufferBit | kGlStencilBufferBit);
  EXPECT_FALSE(gShimClears[0].scissored);
  const std::array<GLint, 4> boxes[2] = {{2, 32 - 10, 8, 8}, {30, 32 - 30, 10, 10}};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(gShimClears[1 + i].bits, kGlColorBufferBit);
    EXPECT_TRUE(gShimClears[1 + i].scissored);
    EXPECT_EQ(gShimClears[1 + i].box, boxes[i]);
  }
  struct Probe {
    int x, y;
    uint32_t want;
  };
  for (const Probe& p : {Probe{4, 4, kBlue}, Probe{4, 8, kRed}, Probe{20, 4, kWhite}, Probe{12, 8, kWhite},
                         Probe{35, 21, kRed}, Probe{35, 25, kGreen}, Probe{45, 25, kWhite}, Probe{35, 31, kWhite}})
    EXPECT_EQ(f.pixel(p.x, p.y), p.want) << p.x << "," << p.y;
  EXPECT_TRUE(glNoErrorPending(GlApi::real()));
}

TEST(GLRendererFill, StencilThenCoverUnderBothRules) {
  RendererFixture f(64, 32);
  TQ_NEED_GL(f);
  GLRenderer r(GlApi::real());
  r.beginFrame(f.target(), 1);
  r.clear(1, 1, 1, 1);
  // Two overlapping squares wound the same way: even-odd leaves a hole
  // where they overlap, nonzero fills it.
  StencilPath evenOdd = rectPath(2, 2, 20, 20);
  StencilPath second = rectPath(10, 10, 28, 28);
  evenOdd.triangles.insert(evenOdd.triangles.end(), second.triangles.begin(), second.triangles.end());
  evenOdd.xmax = evenOdd.ymax = 28;
  StencilPath nonZero = evenOdd;
  nonZero.nonZero = true;
  for (size_t i = 0; i < nonZero.triangles.size(); i += 2) nonZero.triangles[i] += 32;
  nonZero.xmin += 32, nonZero.xmax += 32;
  r.fillPath(evenOdd, solid(1, 0, 0));
  r.fillPath(nonZero, solid(0, 0, 1));
  r.endFrame();
  EXPECT_EQ(f.pixel(5, 5), kRed);
  EXPECT_EQ(f.pixel(15, 15), kWhite);  // the overlap: winding 2
  EXPECT_EQ(f.pixel(25, 25), kRed);
  EXPECT_EQ(f.pixel(32 + 15, 15), kBlue);
  EXPECT_EQ(f.pixel(32 + 5, 25), kWhite);
  EXPECT_TRUE(glNoErrorPending(GlApi::real()));
}

// Masks of 100 px wide bands, each 2 px further right: inside k of them is
// x in [2k, 100 + 2 at the first]. Whatever the stencil holds, content at
// depth k shows exactly over the first k masks' intersection.
void expectNestedMasksClip(int maskLevels, int depth) {
  RendererFixture f(128, 8);
  TQ_NEED_GL(f);
  GLRenderer r(GlApi::real(), maskLevels);
  r.beginFrame(f.target(), 1);
  r.clear(1, 1, 1, 1);
  for (int k = 1; k <= depth; ++k) {
    r.beginMask();
    r.addMaskPath(rectPath(float(2 * k), 0, float(2 * k + 100), 8));
    r.endMask();
  }
  ASSERT_EQ(r.maskDepth(), depth);
  r.fillPath(rectPath(0, 0, 128, 4), solid(1, 0, 0));  // top half at the deepest level
  // Close half the levels: the band of the outer ones must come back.
  const int outer = depth / 2;
  while (r.maskDepth() > outer) r.popMask();
  r.fillPath(rectPath(0, 4, 128, 8), solid(0, 0, 1));
  while (r.maskDepth() > 0) r.popMask();
  r.endFrame();
  for (int x = 0; x < 128; ++x) {
    const bool inDeep = x >= 2 * depth && x < 102;
    const bool inOuter = x >= 2 * outer && x < (outer ? 102 : 128);
    EXPECT_EQ(f.pixel(x, 1), inDeep ? kRed : kWhite) << "x " << x << " depth " << depth << " levels " << maskLevels;
    EXPECT_EQ(f.pixel(x, 6), inOuter ? kBlue : kWhite) << "x " << x << " outer " << outer;
  }
  EXPECT_TRUE(glNoErrorPending(GlApi::real()));
}

TEST(GLRendererMasks, LevelsPastTheStencilCountsStillClip) {
  expectNestedMasksClip(GLRenderer::kStencilMaskLevels, 8);
  expectNestedMasksClip(GLRenderer::kStencilMaskLevels, 12);
  expectNestedMasksClip(GLRenderer::kStencilMaskLevels, 24);
  expectNestedMasksClip(3, 7);  // a small count makes the intersections many
  expectNestedMasksClip(2, 30);
  expectNestedMasksClip(GLRenderer::kStencilMaskLevels, 100);
}

TEST(GLRendererLayers, APoppedLayerReturnsToThePoolCompositedOrNot) {
  RendererFixture f(32, 32);
  TQ_NEED_GL(f);
  GLRenderer r(GlApi::real());
  for (int frame = 0; frame < 1000; ++frame) {
    r.beginFrame(f.target(), 1);
    r.clear(1, 1, 1, 1);
    ASSERT_TRUE(r.pushLayer(16, 16));
    r.drawPolygon(std::array<float, 8>{0, 0, 8, 0, 8, 8, 0, 8}.data(), 4, solid(1, 0, 0));
    r.popLayer(frame % 2 == 1);
    r.endFrame();
  }
  EXPECT_EQ(r.layersMade(), 1);
  EXPECT_EQ(r.pooledLayers(), 1);
  EXPECT_EQ(f.pixel(4, 4), kRed);  // the last frame composited its layer
  EXPECT_EQ(f.pixel(20, 20), kWhite);
  EXPECT_TRUE(glNoErrorPending(GlApi::real()));
}

// Premultiplied bytes as a solid paint.
CoverPaint premultiplied(ExpandedPixel p) {
  CoverPaint c;
  c.color[0] = float(p.red) / 255.0f, c.color[1] = float(p.green) / 255.0f;
  c.color[2] = float(p.blue) / 255.0f, c.color[3] = float(p.alpha) / 255.0f;
  return c;
}

int channelDistance(uint32_t rgba, ExpandedPixel p) {
  const int got[4] = {int(rgba >> 24), int((rgba >> 16) & 255), int((rgba >> 8) & 255), int(rgba & 255)};
  const int want[4] = {p.red, p.green, p.blue, p.alpha};
  int worst = 0;
  for (int i = 0; i < 4; ++i) worst = std::max(worst, std::abs(got[i] - want[i]));
  return worst;
}

// A layer holding one colour composited in each mode onto another, against
// the rasterizer's blendPixel of the same bytes: with framebuffer fetch
// over a translucent destination (every alpha term counts), and through
// the fixed-function groups over an opaque one for the modes those groups
// draw exactly there.
TEST(GLRendererLayers, BlendModesCompositeAsTheRasterizerBlends) {
  RendererFixture f(8, 8);
  TQ_NEED_GL(f);
  GLRenderer r(GlApi::real());
  const ExpandedPixel source{0x90, 0x10, 0x60, 0xa0};  // blue, green, red, alpha
  struct Run {
    bool fetch;
    ExpandedPixel destination;
    std::vector<int> modes;
  };
  std::vector<Run> runs;
  if (r.framebufferFetch()) runs.push_back({true, {0x20, 0x80, 0x40, 0xc0}, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}});
  runs.push_back({false, {0x20, 0x80, 0x40, 0xff}, {2, 3, 8, 9}});
  if (runs.size() == 1) std::printf("no framebuffer fetch on this driver: the fixed-function groups only\n");
  for (const Run& run : runs) {
    r.setFramebufferFetchAllowed(run.fetch);
    for (int mode : run.modes) {
      r.beginFrame(f.target(), 1);
      const CoverPaint d = premultiplied(run.destination);
      r.clear(d.color[0], d.color[1], d.color[2], d.color[3]);
      ASSERT_TRUE(r.pushLayer(8, 8));
      r.drawPolygon(std::array<float, 8>{0, 0, 8, 0, 8, 8, 0, 8}.data(), 4, premultiplied(source));
      LayerComposite how;
      how.blendMode = mode;
      r.popLayer(true, how);
      r.endFrame();
      const ExpandedPixel want = blendPixel(source, run.destination, uint8_t(mode), nullptr);
      EXPECT_LE(channelDistance(f.pixel(4, 4), want), 2)
          << "mode " << mode << (run.fetch ? " (fetch)" : " (fixed)") << ": got " << std::hex << f.pixel(4, 4)
          << " want " << want.toArgb();
    }
  }
  EXPECT_TRUE(glNoErrorPending(GlApi::real()));
}

// The levels open where a layer is pushed clip where it lands, not what
// is drawn into it; levels opened inside clip inside and end with it; a
// group's colour transform applies to its picture.
TEST(GLRendererLayers, MasksClipWhereALayerLandsAndInsideIt) {
  RendererFixture f(32, 32);
  TQ_NEED_GL(f);
  GLRenderer r(GlApi::real());
  r.beginFrame(f.target(), 1);
  r.clear(1, 1, 1, 1);
  r.beginMask();
  r.addMaskPath(rectPath(0, 0, 16, 32));  // the left half
  r.endMask();
  ASSERT_TRUE(r.pushLayer(32, 32));
  EXPECT_EQ(r.maskDepth(), 0);
  r.drawPolygon(std::array<float, 8>{0, 0, 32, 0, 32, 32, 0, 32}.data(), 4, solid(1, 0, 0));
  r.beginMask();
  r.addMaskPath(rectPath(0, 0, 32, 16));  // the top half
  r.endMask();
  r.drawPolygon(std::array<float, 8>{0, 0, 32, 0, 32, 32, 0, 32}.data(), 4, solid(0, 0, 1));
  LayerComposite how;
  how.transformed = true;
  how.scale[0] = 0.5f;  // red halved
  r.popLayer(true, how);  // the inner level ends with the layer
  EXPECT_EQ(r.maskDepth(), 1);
  r.popMask();
  r.endFrame();
  EXPECT_EQ(f.pixel(8, 8), kBlue);
  EXPECT_EQ(f.pixel(8, 24) >> 8, 0x800000u) << std::hex << f.pixel(8, 24);
  EXPECT_EQ(f.pixel(24, 8), kWhite);
  EXPECT_EQ(f.pixel(24, 24), kWhite);
  EXPECT_TRUE(glNoErrorPending(GlApi::real()));
}

// A layer landed through a blend run on the CPU (a blend shader's): the
// blend sees the layer's pixels and those below, top row first, over the
// region only, and its result replaces the pixels below where the mask
// level open under the layer holds; elsewhere they stay.
TEST(GLRendererLayers, ALayerBlendedOnTheCpuReplacesOnlyWhereItsMaskHolds) {
  RendererFixture f(32, 32);
  TQ_NEED_GL(f);
  GLRenderer r(GlApi::real());
  r.beginFrame(f.target(), 2);
  r.clear(1, 1, 1, 1);
  r.drawPolygon(std::array<float, 8>{0, 0, 64, 0, 64, 32, 0, 32}.data(), 4, solid(0, 0, 1));  // top half blue
  r.beginMask();
  r.addMaskPath(rectPath(0, 0, 32, 64));  // the left half
  r.endMask();
  ASSERT_TRUE(r.pushLayer(32, 32));
  r.drawPolygon(std::array<float, 8>{0, 0, 64, 0, 64, 64, 0, 64}.data(), 4, solid(1, 0, 0));
  int32_t seenW = 0, seenH = 0;
  uint32_t firstAbove = 0, firstBelow = 0, lastBelow = 0;
  r.popLayerThrough(
      [&](const uint8_t* above, uint8_t* below, int32_t w, int32_t h) {
        seenW = w, seenH = h;
        auto word = [](const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; };
        firstAbove = word(above), firstBelow = word(below);
        lastBelow = word(below + (size_t(w) * size_t(h) - 1) * 4);
        // Green where the layer is red over blue, else black.
        for (int32_t i = 0; i < w * h; ++i) {
          uint8_t* q = below + size_t(i) * 4;
          const bool overBlue = q[2] == 255 && q[0] == 0;
          q[0] = 0, q[1] = overBlue && above[size_t(i) * 4] == 255 ? 255 : 0, q[2] = 0, q[3] = 255;
        }
      },
      SRECT{4, 28, 4, 28});
  EXPECT_EQ(r.maskDepth(), 1);
  r.popMask();
  r.endFrame();
  EXPECT_EQ(seenW, 24);
  EXPECT_EQ(seenH, 24);
  EXPECT_EQ(firstAbove, kRed);
  EXPECT_EQ(firstBelow, kBlue);  // the region's top row
  EXPECT_EQ(lastBelow, kWhite);  // its bottom row
  struct Probe {
    int x, y;
    uint32_t rgba;
  } probes[] = {
      {8, 8, kGreen},     // in the mask and the region, over blue
      {8, 24, 0x000000ffu},  // in the mask and the region, over white
      {2, 8, kBlue},      // outside the region
      {24, 8, kBlue},     // outside the mask
      {24, 24, kWhite},
  };
  for (const Probe& p : probes) EXPECT_EQ(f.pixel(p.x, p.y), p.rgba) << p.x << "," << p.y;
  EXPECT_EQ(r.pooledLayers(), 1);
  EXPECT_TRUE(glNoErrorPending(GlApi::real()));
}

// A bitmap's texture is uploaded once and drawn again in later frames;
// a write to its pixels uploads it again (and draws the new pixels); a
// second renderer gets its own copy; an image freed queues its name for
// the renderer's next frame.
TEST(GLRendererTextures, ABitmapIsUploadedAgainOnlyAfterItsPixelsChange) {
  RendererFixture f(8, 8);
  TQ_NEED_GL(f);
  GLRenderer r(GlApi::real());
  auto image = std::make_unique<BitmapImage>();
  ASSERT_TRUE(image->create(BitmapImage::kArgb32, 2, 2, nullptr, false, true));
  auto fill = [&](uint32_t argb) {
    image->lockBits(true);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) reinterpret_cast<uint32_t*>(image->bits() + y * image->rowBytes())[x] = argb;
    image->unlockBits();
  };
  auto drawn = [&]() {
    r.beginFrame(f.target(), 1);
    NamedTexture t;
    t.name = r.keptTexture(*image);
    t.width = t.height = 2;
    CoverPaint p;
    p.kind = CoverPaint::kBitmap;
    p.texture = &t;
    p.a = p.d = 2.0 / 8.0;
    r.drawPolygon(std::array<float, 8>{0, 0, 8, 0, 8, 8, 0, 8}.data(), 4, p);
    r.endFrame();
    return std::make_pair(t.name, f.pixel(4, 4));
  };
  fill(0xffff0000);
  const int64_t before = GLRenderer::keptTextureUploads();
  const auto first = drawn();
  EXPECT_NE(first.first, 0u);
  EXPECT_EQ(first.second, kRed);
  for (int frame = 0; frame < 5; ++frame) EXPECT_EQ(drawn(), first);
  EXPECT_EQ(GLRenderer::keptTextureUploads() - before, 1);
  fill(0xff00ff00);
  const auto second = drawn();
  EXPECT_EQ(second.first, first.first);
  EXPECT_EQ(second.second, kGreen);
  EXPECT_EQ(GLRenderer::keptTextureUploads() - before, 2);
  {
    GLRenderer other(GlApi::real());
    other.beginFrame(f.target(), 1);
    EXPECT_NE(other.keptTexture(*image), 0u);
    other.endFrame();
    EXPECT_EQ(GLRenderer::keptTextureUploads() - before, 3);
  }
  // Back to the first renderer: the copy is its again.
  EXPECT_EQ(drawn().second, kGreen);
  EXPECT_EQ(GLRenderer::keptTextureUploads() - before, 4);
  image.reset();
  r.beginFrame(f.target(), 1);
  // An image wider than GL takes gets no texture (its fill is skipped).
  BitmapImage wide;
  ASSERT_TRUE(wide.create(BitmapImage::kArgb32, r.maxTextureSize() + 1, 1, nullptr, false, true));
  EXPECT_EQ(r.keptTexture(wide), 0u);
  r.endFrame();
  EXPECT_TRUE(glNoErrorPending(GlApi::real()));
}

// The pool's choice by cost: the cheapest fit, the first on ties, a
// smaller layer grown rather than a new one made, none past the limit.
TEST(GLRendererLayers, ThePoolTakesTheCheapestFreeLayer) {
  using Sizes = std::vector<std::pair<int32_t, int32_t>>;
  struct Case {
    Sizes pool;
    int32_t w, h, chosen;
  } cases[] = {
      {{{64, 64}, {32, 32}, {128, 16}}, 32, 32, 1},  // exact: cost 0
      {{{64, 64}, {32, 32}}, 16, 16, 1},             // 768 against 3840
      {{{128, 16}, {64, 64}}, 100, 10, 0},           // 1,048 against 10,008
      {{{32, 32}}, 40, 40, 0},                       // grows to 40 x 40
      {{{32, 32}, {32, 32}}, 32, 32, 0},             // ties: the first
      {{{16, 16}}, 16384, 16384, -1},                // past 0xFFFFFFF
      {{}, 8, 8, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GLRenderer::chooseLayer(c.pool, c.w, c.h), c.chosen) << c.w << "x" << c.h;
  EXPECT_EQ(GLRenderer::layerCost(64, 64, 16, 16), 3840);

  RendererFixture f(64, 64);
  TQ_NEED_GL(f);
  GLRenderer r(GlApi::real());
  r.beginFrame(f.target(), 1);
  r.clear(1, 1, 1, 1);
  ASSERT_TRUE(r.pushLayer(64, 64));
  r.popLayer(false);
  ASSERT_TRUE(r.pushLayer(20, 20));  // the 64 x 64 one, drawn in its corner
  r.drawPolygon(std::array<float, 8>{0, 0, 10, 0, 10, 10, 0, 10}.data(), 4, solid(1, 0, 0));
  ASSERT_TRUE(r.pushLayer(20, 20));  // the pool is empty: a new one
  r.popLayer(false);
  r.popLayer(true);
  r.endFrame();
  EXPECT_EQ(r.layersMade(), 2);
  EXPECT_EQ(f.pixel(5, 5), kRed);
  EXPECT_EQ(f.pixel(15, 15), kWhite);
  EXPECT_EQ(f.pixel(40, 40), kWhite);
  EXPECT_TRUE(glNoErrorPending(GlApi::real()));
}

// The stroke programs' widths: each scale flag's factor (the mean scale
// of a turned matrix too), half a pixel at least for extruded strokes and
// a pixel for hairlines, a NaN width the least.
TEST(GLRendererStrokes, WidthsFollowTheScaleFlags) {
  struct Case {
    uint32_t flags;
    float a, b, c, d, width;
    float scale, half, hairline;  // at 4 units a pixel
  } cases[] = {
      {0, 0.2f, 0, 0, 0.2f, 80, 0.2f, 8, 4},
      {0, 0, 0.2f, -0.2f, 0, 80, 0.2f, 8, 4},  // turned a quarter
      {2, 0.3f, 0, 0.1f, 5, 80, 0.4f, 16, 8},
      {4, 5, -0.1f, 0, 0.3f, 80, 0.2f, 8, 4},
      {6, 5, 0, 0, 5, 80, 0.2f, 8, 4},  // the matrix plays no part
      {0, 0.2f, 0, 0, 0.2f, 1, 0.2f, 2, 1},
      {0, 0.2f, 0, 0, 0.2f, NAN, 0.2f, 2, 1},
  };
  for (const Case& c : cases) {
    StrokePaint p;
    p.scaleFlags = c.flags, p.a = c.a, p.b = c.b, p.c = c.c, p.d = c.d, p.width = c.width;
    SCOPED_TRACE(::testing::Message() << "flags " << c.flags << " width " << c.width);
    EXPECT_NEAR(GLRenderer::strokeWidthScale(p, 4), c.scale, 1e-6f);
    EXPECT_NEAR(GLRenderer::halfStrokeWidth(p, 4), c.half, 1e-5f);
    EXPECT_NEAR(GLRenderer::hairlineWidth(p, 4), c.hairline, 1e-5f);
  }
}

// Lines and outlines through the stroke programs, positions in twips at 4
// units a pixel: an outline 4 pixels wide centred on the rectangle's
// sides with bevelled corners; a hairline one row high, three at a GL
// line width of 3; an extruded line; a stroke under a mask drawn only
// inside it, none while the mask forms; a singular matrix draws nothing.
TEST(GLRendererStrokes, LinesAndOutlinesDrawTheirWidthsWhereTheMaskHolds) {
  RendererFixture f(40, 40);
  TQ_NEED_GL(f);
  GLRenderer r(GlApi::real());
  StrokePaint red;
  red.color[1] = red.color[2] = 0;
  red.color[0] = 1;
  red.a = red.d = 0.2f;  // twips to units: 20 twips a pixel
  red.width = 80;
  r.beginFrame(f.target(), 4);
  r.clear(1, 1, 1, 1);
  r.drawRectOutline(100, 100, 700, 700, red, false);  // sides at pixels 5 and 35
  StrokePaint flat = red;
  flat.b = flat.a, flat.d = flat.c = 0;  // no inverse
  r.drawRectOutline(300, 300, 500, 500, flat, false);
  r.endFrame();
  for (int y : {10, 20, 30}) {
    for (int x = 0; x < 40; ++x) {
      const bool band = (x >= 3 && x <= 6) || (x >= 33 && x <= 36);
      EXPECT_EQ(f.pixel(x, y), band ? kRed : kWhite) << x << ", " << y;
      EXPECT_EQ(f.pixel(y, x), band ? kRed : kWhite) << y << ", " << x;
    }
  }
  // The bevel cuts the outer corner: x + y = 8 from (3, 5) to (5, 3).
  EXPECT_EQ(f.pixel(4, 4), kRed);
  EXPECT_EQ(f.pixel(3, 3), kWhite);
  EXPECT_EQ(f.pixel(36, 36), kWhite);

  r.beginFrame(f.target(), 4);
  r.clear(1, 1, 1, 1);
  StrokePaint thin = red;
  thin.width = 20;  // 1 pixel
  r.drawLine(40, 50, 740, 50, thin, true);  // y 2.5 pixels
  StrokePaint wide = red;
  wide.width = 60;  // 3 pixels
  r.drawLine(40, 250, 740, 250, wide, true);
  r.drawLine(400, 300, 400, 500, red, false);  // x 20 pixels, 4 wide
  r.beginMask();
  r.addMaskPath(rectPath(0, 0, 80, 160));  // the left half
  r.drawLine(0, 500, 800, 500, red, false);  // while the mask forms: nothing
  r.endMask();
  r.drawLine(0, 700, 800, 700, red, false);  // y 35 pixels
  r.popMask();
  r.endFrame();
  for (int x : {5, 20, 34}) {
    EXPECT_EQ(f.pixel(x, 1), kWhite) << x;
    EXPECT_EQ(f.pixel(x, 2), kRed) << x;
    EXPECT_EQ(f.pixel(x, 3), kWhite) << x;
    for (int y = 10; y <= 14; ++y) EXPECT_EQ(f.pixel(x, y), y >= 11 && y <= 13 ? kRed : kWhite) << x << ", " << y;
  }
  for (int x = 16; x <= 23; ++x) EXPECT_EQ(f.pixel(x, 20), x >= 18 && x <= 21 ? kRed : kWhite) << x;
  for (int y = 22; y <= 37; ++y) {
    EXPECT_EQ(f.pixel(10, y), y >= 33 && y <= 36 ? kRed : kWhite) << y;
    EXPECT_EQ(f.pixel(30, y), kWhite) << y;
  }
  EXPECT_TRUE(glNoErrorPending(GlApi::real()));
}

// The join kinds' programs through drawStrokeVertices, one pixel a unit,
// half width 2: square caps (kind 6) carry a line half the width on past
// both ends; a miter vertex (kind 4) pushed along the line by its angle's
// ratio fills a right-angled corner's outer square, and its reach is held
// to the paint's miter limit (a ratio of 3 draws as 1 under a limit of 1);
// the round kind's vertices (5) draw where their arithmetic puts them; a
// kind outside 3 to 6 draws nothing. No GL error is left.
TEST(GLRendererStrokes, JoinKindsPushTheirVerticesAlongTheLine) {
  RendererFixture f(64, 64);
  TQ_NEED_GL(f);
  GLRenderer r(GlApi::real());
  StrokePaint red;
  red.color[1] = red.color[2] = 0;
  red.color[0] = 1;
  red.width = 4;  // half width 2 at the identity
  using V = std::array<float, 7>;
  auto flat = [](std::initializer_list<V> vs) {
    std::vector<float> out;
    for (const V& v : vs) out.insert(out.end(), v.begin(), v.end());
    return out;
  };
  // A horizontal line from (10, 10) to (30, 10), then its square caps:
  // the side with the normal (0, 1) runs along +x, the other along -x.
  const V a{10, 10, 0, 1, 0, 0, 0}, b{10, 10, 0, -1, 0, 0, 0}, c{30, 10, 0, 1, 0, 0, 0}, d{30, 10, 0, -1, 0, 0, 0};
  const V ce{30, 10, 0, 1, 1, 0, 1}, de{30, 10, 0, -1, -1, 0, 1}, as{10, 10, 0, 1, -1, 0, 1}, bs{10, 10, 0, -1, 1, 0, 1};
  const std::vector<float> line = flat({a, b, c, b, c, d, c, d, ce, d, ce, de, a, b, as, b, as, bs});
  // A corner at (30, 40): in along y = 40 to the right, out downwards;
  // its outer square (30..32, 38..40) is the miter's, at the angle ratio
  // -1 along (-1, 0), the tangent of the normal (0, -1).
  auto corner = [&](float x, float ratio) {
    const V centre{x, 40, 0, 0, 0, 1, 0}, up{x, 40, 0, -1, 0, 1, 0}, tip{x, 40, 0, -1, -ratio, 1, 1},
        right{x, 40, 1, 0, 0, 1, 0};
    const V inA{x - 10, 40, 0, -1, 0, 1, 0}, inB{x - 10, 40, 0, 1, 0, 1, 0}, atB{x, 40, 0, 1, 0, 1, 0};
    const V outA{x, 50, 1, 0, 0, 1, 0}, outB{x, 50, -1, 0, 0, 1, 0}, atOutB{x, 40, -1, 0, 0, 1, 0};
    return flat({inA, inB, up, inB, up, atB, right, atOutB, outA, atOutB, outA, outB, centre, up, tip, centre, right,
                 tip});
  };
  r.beginFrame(f.target(), 1);
  r.clear(1, 1, 1, 1);
  r.drawStrokeVertices(line.data(), int32_t(line.size() / 7), 6, red);
  const std::vector<float> square = corner(20, 1);
  r.drawStrokeVertices(square.data(), int32_t(square.size() / 7), 4, red);
  StrokePaint limited = red;
  limited.miterLimit = 1;
  const std::vector<float> held = corner(45, 3), reaching = corner(45, 3);
  r.drawStrokeVertices(held.data(), int32_t(held.size() / 7), 4, limited);
  // The round kind: a vertex with its id and the angle (1, 0) reaches half
  // the width along the line beyond its side; without the id it stays on
  // the side; a zero normal stays in place.
  const V o{10, 55, 0, 0, 0, 0, 0}, p{10, 55, 0, 1, 0, 0, 0}, e{10, 55, 0, 1, 1, 0, 1};
  const std::vector<float> round = flat({o, p, e});
  r.drawStrokeVertices(round.data(), 3, 5, red);
  r.drawStrokeVertices(line.data(), int32_t(line.size() / 7), 7, red);  // no such kind
  r.drawStrokeVertices(line.data(), 2, 6, red);                          // not a triangle
  r.endFrame();
  EXPECT_EQ(f.pixel(8, 9), kRed);
  EXPECT_EQ(f.pixel(31, 10), kRed);
  EXPECT_EQ(f.pixel(20, 11), kRed);
  EXPECT_EQ(f.pixel(7, 10), kWhite);
  EXPECT_EQ(f.pixel(32, 10), kWhite);
  EXPECT_EQ(f.pixel(20, 12), kWhite);
  EXPECT_EQ(f.pixel(21, 39), kRed);  // the miter's square
  EXPECT_EQ(f.pixel(22, 39), kWhite);
  EXPECT_EQ(f.pixel(19, 38), kRed);  // the sides
  EXPECT_EQ(f.pixel(21, 45), kRed);
  EXPECT_EQ(f.pixel(46, 39), kRed);  // held to the limit
  EXPECT_EQ(f.pixel(48, 38), kWhite);
  EXPECT_EQ(f.pixel(10, 56), kRed);  // the round kind's triangle (10, 55), (10, 57), (12, 57)
  EXPECT_EQ(f.pixel(12, 56), kWhite);
  EXPECT_EQ(f.pixel(9, 56), kWhite);
  EXPECT_TRUE(glNoErrorPending(GlApi::real()));
  // Unheld, the same corner reaches three half widths along; the plain
  // extrusion (kind 3) takes the line's normals alone: no caps.
  r.beginFrame(f.target(), 1);
  r.clear(1, 1, 1, 1);
  r.drawStrokeVertices(reaching.data(), int32_t(reaching.size() / 7), 4, red);
  r.drawStrokeVertices(line.data(), int32_t(line.size() / 7), 3, red);
  r.endFrame();
  EXPECT_EQ(f.pixel(48, 38), kRed);
  EXPECT_EQ(f.pixel(52, 38), kWhite);
  EXPECT_EQ(f.pixel(29, 11), kRed);
  EXPECT_EQ(f.pixel(31, 10), kWhite);
  EXPECT_EQ(f.pixel(9, 10), kWhite);
  EXPECT_TRUE(glNoErrorPending(GlApi::real()));
}

// Strokes under a scale-9 grid: the corners land where the grid's cells
// put them (the right column moved by the stretch of the centre one) and
// every side and line keeps the stroke's width, in the stretched column
// too; a hairline under the grid lands where the grid puts it.
TEST(GLRendererStrokes, ScaleNineStrokesMapTheirPointsAndKeepTheirWidth) {
  RendererFixture f(48, 20);
  TQ_NEED_GL(f);
  GLRenderer r(GlApi::real());
  // Columns split at x 100 and 300 twips (rows all alike): the left one as
  // it is, the centre stretched three times about 100, the right one moved
  // by the stretch (300 lands at 700); then 20 twips a pixel, 4 pixels in.
  Scale9Transform grid;
  grid.inner[0] = 100, grid.inner[2] = 300;
  grid.inner[1] = -1e6f, grid.inner[3] = 1e6f;
  const float columns[3][6] = {{1, 0, 0, 1, 0, 0}, {3, 0, 0, 1, -200, 0}, {1, 0, 0, 1, 400, 0}};
  for (int cell = 0; cell < 9; ++cell) std::copy(columns[cell % 3], columns[cell % 3] + 6, grid.cells[cell]);
  const float root[6] = {0.2f, 0, 0, 0.2f, 16, 0};
  std::copy(root, root + 6, grid.toRoot);
  StrokePaint red;
  red.color[0] = 1, red.color[1] = red.color[2] = 0;
  red.a = red.d = 0.2f;
  red.width = 80;  // 4 pixels
  red.scale9 = &grid;
  r.beginFrame(f.target(), 4);
  r.clear(1, 1, 1, 1);
  r.drawRectOutline(0, 100, 400, 300, red, false);  // pixels x 4 to 44, y 5 to 15
  // In the centre column: a thick line at 205 (pixel 24.75, 4 wide, not
  // 12: the width is added after the grid) over rows 7 to 10, a hairline
  // at 270 (pixel 34.5) over rows 10 to 13.
  r.drawLine(205, 140, 205, 200, red, false);
  StrokePaint hair = red;
  hair.width = 20;
  r.drawLine(270, 200, 270, 260, hair, true);
  r.endFrame();
  for (int x = 0; x < 48; ++x) {
    const bool side = (x >= 2 && x <= 5) || (x >= 42 && x <= 45);
    EXPECT_EQ(f.pixel(x, 8), side || (x >= 23 && x <= 26) ? kRed : kWhite) << x;
    EXPECT_EQ(f.pixel(x, 12), side || x == 34 ? kRed : kWhite) << x;
  }
  for (int y = 0; y < 20; ++y) {
    const bool side = (y >= 3 && y <= 6) || (y >= 13 && y <= 16);
    EXPECT_EQ(f.pixel(30, y), side ? kRed : kWhite) << y;
  }
  EXPECT_TRUE(glNoErrorPending(GlApi::real()));
}

// Meshes through the renderer: a quad of two triangles with the bitmap's
// own coordinates shows its four texels in place (nearest); perspective t
// divides; the fill's matrix places the bitmap without coordinates;
// culling keeps the turn the drawing code keeps; hostile meshes (NaN and
// huge positions, bad indices, more vertices than 16-bit indices reach)
// draw what is whole and leave no GL error.
// A scale-9 node's wide strokes reach the drawer as centre lines: each is
// drawn in its paint's place in the fill order, once over its whole
// outline (a translucent stroke's corners, where the pieces, joins and
// caps overlap, blend as its sides do).
TEST(GLRendererStrokeMeshes, CentreLinesDrawOnceInTheirPaintsPlace) {
  RendererFixture f(64, 64);
  TQ_NEED_GL(f);
  TestRasterHost host(1, 10);
  MemoryPixelBuffer buffer(&host, 64, 64, 2);
  Rasterizer raster(&host);
  raster.attach(&buffer, nullptr, 1);
  raster.reset();
  FillSource under, stroke, over, openStroke;
  under.setSolid(nullptr, 0, 0, 255, 255);
  stroke.setSolid(nullptr, 255, 0, 0, 128);
  over.setSolid(nullptr, 0, 255, 0, 255);
  openStroke.setSolid(nullptr, 0, 0, 0, 255);
  FillSource* order[] = {&under, &stroke, &over, &openStroke};
  for (int i = 0; i < 4; ++i) {
    order[i]->orderKey = uint32_t(i + 1);
    order[i]->nextFill = i + 1 < 4 ? order[i + 1] : nullptr;
    order[i]->prepare(&raster);
  }
  // Rectangles as the edge lists hold them: their two upright sides.
  std::vector<RasterEdge> edges(4);
  auto rect = [&](RasterEdge* e, FillSource* fill, int x0, int y0, int x1, int y1) {
    e[0].setLine(x0, y0, x0, y1);
    e[1].setLine(x1, y0, x1, y1);
    for (int k = 0; k < 2; ++k) e[k].rule = kRuleEvenOdd, e[k].fill0 = fill;
  };
  rect(&edges[0], &under, 30, 14, 50, 50);
  rect(&edges[2], &over, 36, 20, 44, 24);
  for (size_t i = 0; i + 1 < edges.size(); ++i) edges[i].next = &edges[i + 1];
  StrokeCentreLines lines;
  auto run = [&](FillSource* fill, std::vector<std::pair<int, int>> points, uint16_t flags) {
    StrokeCentreLine& l = lines.runs.emplace_back();
    l.fill = fill, l.width = 8, l.lineFlags = flags;
    for (size_t i = 0; i + 1 < points.size(); ++i)
      l.segments.push_back({points[i].first, points[i].second, (points[i].first + points[i + 1].first) / 2,
                            (points[i].second + points[i + 1].second) / 2, points[i + 1].first, points[i + 1].second,
                            true});
  };
  run(&stroke, {{10, 10}, {40, 10}, {40, 40}, {10, 40}, {10, 10}}, 2 << 4);  // closed, mitered
  run(&openStroke, {{50, 56}, {60, 56}}, 2 << 6 | 2 << 8);                   // open, square caps
  GLRenderer gpu(GlApi::real());
  gpu.beginFrame(f.target(), 1);
  gpu.clear(1, 1, 1, 1);
  StencilShapeDrawer drawer(gpu, 1);
  EXPECT_EQ(drawer.drawShape(edges.data(), &under, nullptr, &lines), 4);
  EXPECT_EQ(drawer.strokeMeshes(), 2);
  gpu.endFrame();
  for (FillSource* fill : order) fill->release();
  const uint32_t side = f.pixel(25, 10);
  EXPECT_NEAR(int(side >> 24), 255, 1);
  EXPECT_NEAR(int((side >> 16) & 255), 127, 2);
  // The mitered corner (pieces and join overlapping) as the side.
  EXPECT_EQ(f.pixel(7, 7), side);
  EXPECT_EQ(f.pixel(8, 42), side);
  EXPECT_EQ(f.pixel(4, 4), kWhite);     // beyond the miter's tip
  EXPECT_EQ(f.pixel(25, 25), kWhite);   // the hole
  EXPECT_NE(f.pixel(40, 30), side);     // over the blue fill below it
  EXPECT_EQ(f.pixel(40, 22), kGreen);   // under the fill above it
  // The square caps reach half the width beyond the open line's ends.
  EXPECT_EQ(f.pixel(47, 56), 0x000000ffu);
  EXPECT_EQ(f.pixel(62, 56), 0x000000ffu);
  EXPECT_EQ(f.pixel(45, 56), kWhite);
  EXPECT_TRUE(glNoErrorPending(GlApi::real()));
}

// Shape meshes at 1 raster unit a pixel and 20 twips a pixel: a mesh
// list of one group, a square filled red with a translucent blue thick
// line mitred round it and an open black hairline below.
std::unique_ptr<ShapeMeshList> squareMeshes(uint32_t fill, uint32_t line, bool gradient = false) {
  ShapeMeshBuilder b;
  b.begin(1, 2);
  b.setFill1(1, true);
  b.setLineStyle(1);
  b.moveTo(200, 200);
  for (auto [x, y] : {std::pair{800, 200}, {800, 800}, {200, 800}, {200, 200}}) b.lineTo(x, y);
  b.setFill1(0, true);
  b.setLineStyle(2);
  b.moveTo(200, 1000);
  b.lineTo(1000, 1000);
  auto mesh = b.end();
  if (gradient) {
    auto g = std::make_shared<GradientFillStyle>();
    const uint32_t colours[2] = {0xffff0000, 0xff0000ff};
    const uint8_t ratios[2] = {0, 255};
    g->setStops(2, colours, ratios);
    mesh->setFillStyle(1, g);
  } else {
    mesh->setFillStyle(1, std::make_shared<ArgbColor>(fill));
  }
  auto thick = std::make_shared<StrokeStyle>();
  thick->setWidth(120);
  thick->join = 2;
  thick->setMiterLimit(3 << 8);
  thick->setPaint(std::make_unique<ArgbColor>(line));
  mesh->setLineStyle(1, thick);
  auto hair = std::make_shared<StrokeStyle>();
  hair->setWidth(20);
  hair->startCap = hair->endCap = 1;
  hair->setPaint(std::make_unique<ArgbColor>(0xff000000));
  mesh->setLineStyle(2, hair);
  auto list = std::make_unique<ShapeMeshList>();
  list->add(std::move(mesh));
  return list;
}

// A list of the one mesh, drawn from client memory when asked.
std::unique_ptr<ShapeMeshList> meshListOf(std::unique_ptr<ShapeMesh> mesh, bool clientArrays) {
  if (clientArrays) mesh->useClientArrays();
  auto list = std::make_unique<ShapeMeshList>();
  list->add(std::move(mesh));
  return list;
}

MeshDrawContext twipsAtOneUnit() {
  MeshDrawContext c;
  c.a = c.d = 1.0f / 20.0f;
  return c;
}

TEST(GLRendererShapeMeshes, FillsThickLinesAndHairlinesDrawFromTheMesh) {
  RendererFixture f(64, 64);
  TQ_NEED_GL(f);
  GLRenderer gpu(GlApi::real());
  auto list = squareMeshes(0xffff0000, 0x800000ff);
  gpu.beginFrame(f.target(), 1);
  gpu.clear(1, 1, 1, 1);
  EXPECT_EQ(drawShapeMeshes(gpu, *list, twipsAtOneUnit()), MeshDraw::kDrawn);
  gpu.endFrame();
  EXPECT_EQ(f.pixel(25, 25), kRed);
  EXPECT_EQ(f.pixel(5, 5), kWhite);
  // The line's half width (3 px) each side of the square's sides, blended
  // once where its pieces and the miter overlap.
  const uint32_t side = f.pixel(25, 8);
  EXPECT_NEAR(int(side >> 24), 127, 2);
  EXPECT_NEAR(int((side >> 8) & 255), 255, 1);
  EXPECT_EQ(f.pixel(8, 8), side);     // the corner
  const uint32_t inner = f.pixel(25, 11);  // over the red fill
  EXPECT_NEAR(int(inner >> 24), 127, 2);
  EXPECT_NEAR(int((inner >> 8) & 255), 127, 2);
  EXPECT_EQ(f.pixel(25, 14), kRed);
  // The hairline: one pixel row at y 50.
  int dark = 0;
  for (int y = 47; y <= 53; ++y) dark += f.pixel(30, y) == 0x000000ffu;
  EXPECT_EQ(dark, 1);
  EXPECT_TRUE(glNoErrorPending(GlApi::real()));
  // Drawn again at the same scale: the vertex array is kept.
  const int32_t key = list->meshes()[0]->builtToleranceKey();
  gpu.beginFrame(f.target(), 1);
  EXPECT_EQ(drawShapeMeshes(gpu, *list, twipsAtOneUnit()), MeshDraw::kDrawn);
  gpu.endFrame();
  EXPECT_EQ(list->meshes()[0]->builtToleranceKey(), key);
}

// A filled disc of four curves and a square beside it, in two regions.
std::unique_ptr<ShapeMeshList> discMeshes(bool clientArrays) {
  ShapeMeshBuilder b;
  b.begin(2, 0);
  b.setFill1(1, true);
  b.moveTo(600, 100);
  b.curveTo(1100, 100, 1100, 600);
  b.curveTo(1100, 1100, 600, 1100);
  b.curveTo(100, 1100, 100, 600);
  b.curveTo(100, 100, 600, 100);
  b.setFill1(2, true);
  b.moveTo(1200, 200);
  for (auto [x, y] : {std::pair{1500, 300}, {1400, 700}, {1150, 600}, {1200, 200}}) b.lineTo(x, y);
  auto mesh = b.end();
  mesh->setFillStyle(1, std::make_shared<ArgbColor>(0xffff0000));
  mesh->setFillStyle(2, std::make_shared<ArgbColor>(0x8000ff00));
  return meshListOf(std::move(mesh), clientArrays);
}

std::vector<uint32_t> allPixels(const RendererFixture& f, int w, int h) {
  std::vector<uint32_t> out;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) out.push_back(f.pixel(x, y));
  return out;
}

// Fills and thick lines draw from GL buffers kept on the mesh: the same
// pixels as from client memory at every matrix (positions mapped and put on whole units
// in the program as on the CPU), the buffers kept while the scale stays
// within a factor of two, filled again after a rebuild, and made again
// when the renderer's GL objects went (a lost context).
TEST(GLRendererShapeMeshes, MeshesDrawFromBuffersKeptUntilARebuildOrALostContext) {
  RendererFixture f(80, 64);
  TQ_NEED_GL(f);
  GLRenderer gpu(GlApi::real());
  auto buffered = discMeshes(false), client = discMeshes(true);
  ShapeMesh& mesh = *buffered->meshes()[0];
  const auto draw = [&](ShapeMeshList& list, const MeshDrawContext& ctx) {
    gpu.beginFrame(f.target(), 1);
    gpu.clear(1, 1, 1, 1);
    const MeshDraw drawn = drawShapeMeshes(gpu, list, ctx);
    gpu.endFrame();
    EXPECT_EQ(drawn, MeshDraw::kDrawn);
    return allPixels(f, 80, 64);
  };
  const auto at = [](float scale, float turn, float tx, float ty) {
    MeshDrawContext c;
    c.a = c.d = scale * std::cos(turn) / 20.0f;
    c.b = scale * std::sin(turn) / 20.0f, c.c = -c.b;
    c.tx = tx, c.ty = ty;
    return c;
  };
  struct Case {
    MeshDrawContext ctx;
    bool rebuilds;
  };
  const Case cases[] = {
      {at(1, 0, 0, 0), true},         {at(1, 0, 3, 7), false},       {at(1.9f, 0.3f, 10.5f, -2.25f), false},
      {at(2.1f, 0.3f, 1, 1), true},   {at(2.1f, -0.7f, 30, 40), false}, {at(0.6f, 0.1f, 0.5f, 0.5f), true},
  };
  GLuint name = 0;
  for (const Case& c : cases) {
    const int32_t key = mesh.builtToleranceKey();
    const std::vector<uint32_t> got = draw(*buffered, c.ctx);
    EXPECT_EQ(mesh.builtToleranceKey() != key, c.rebuilds);
    ASSERT_TRUE(mesh.positionBuffer() && mesh.positionBuffer()->isValid());
    EXPECT_TRUE(mesh.buffersCurrent());
    // One name for the mesh's life, its contents the vertex array of the
    // last rebuild.
    if (!name) name = mesh.positionBuffer()->name();
    EXPECT_EQ(mesh.positionBuffer()->name(), name);
    EXPECT_EQ(size_t(mesh.positionBuffer()->elementCount()) * 2, mesh.positions().size());
    for (const auto& r : mesh.regions())
      ASSERT_EQ(size_t(r->indexBuffer()->elementCount()), r->triangleIndices().size());
    EXPECT_EQ(got, draw(*client, c.ctx)) << c.ctx.a << " " << c.ctx.b;
  }
  EXPECT_FALSE(client->meshes()[0]->positionBuffer());
  // Lines: a thick line's triangles from the buffers (positions, normals,
  // its indices), its miter tips from client memory, the translucent line
  // painted once over both; a gradient fill read at the raster position
  // the program put the vertex on.
  for (const bool gradient : {false, true}) {
  auto lined = squareMeshes(0xffff0000, 0x800000ff, gradient);
  auto linedClient = squareMeshes(0xffff0000, 0x800000ff, gradient);
  linedClient->meshes()[0]->useClientArrays();
  for (const MeshDrawContext& ctx : {twipsAtOneUnit(), at(1.3f, 0.4f, 5, 3), at(0.9f, -0.2f, 2.5f, 0)}) {
    const std::vector<uint32_t> got = draw(*lined, ctx);
    const ShapeMesh& m = *lined->meshes()[0];
    ASSERT_TRUE(m.normalBuffer() && m.normalBuffer()->isValid());
    const StrokeSet& thick = *m.strokeSets()[1];
    ASSERT_TRUE(thick.thickBuffer() && thick.thickBuffer()->isValid());
    EXPECT_EQ(size_t(thick.thickBuffer()->elementCount()), thick.thickIndices().size());
    EXPECT_EQ(got, draw(*linedClient, ctx)) << gradient << " " << ctx.a << " " << ctx.b;
  }
  }
  // The renderer's GL objects go: the mesh's buffers lose their names and
  // are made and filled again on the next draw, which draws the same.
  gpu.releaseGL();
  EXPECT_FALSE(mesh.positionBuffer()->isValid());
  const std::vector<uint32_t> again = draw(*buffered, cases[0].ctx);
  EXPECT_TRUE(mesh.positionBuffer()->isValid());
  EXPECT_TRUE(mesh.buffersCurrent());
  EXPECT_EQ(again, draw(*client, cases[0].ctx));
  EXPECT_EQ(f.pixel(30, 30), kRed);
  EXPECT_TRUE(glNoErrorPending(GlApi::real()));
}

// A gradient fill's paint on a mesh, as the rasterizer's fill reads it: the
// square from raster units (a point of the record's square comes back to
// itself through the draw's matrix), half a pixel back; repeating radial
// gradients through the focal program; the record's 8.8 focal point; the
// stops through the colour transform; a singular map paints nothing.
TEST(GLRendererShapeMeshes, GradientPaintsMapRasterUnitsOntoTheSquare) {
  struct Case {
    int32_t type, spread;
    float focal;  // as the shape reader stores it
    FixedMatrix m;
    int32_t wantType;
    float wantFocal;
    bool paints;
  };
  const Case cases[] = {
      {0, 0, 0, {0x8000, 0, 0, 0x4000, 1000, 2000}, 0, 0, true},
      {1, 1, 0, {0x10000, 0x2000, -0x3000, 0x8000, -50, 70}, 2, 0, true},  // repeat
      {1, 2, 0, {0x10000, 0, 0, 0x10000, 0, 0}, 2, 0, true},               // reflect
      {1, 0, 0, {0x10000, 0, 0, 0x10000, 0, 0}, 1, 0, true},
      {2, 0, -154.0f * 256.0f / 65535.0f, {0x10000, 0, 0, 0x10000, 0, 0}, 2, -154.0f / 256.0f, true},
      {0, 0, 0, {0, 0, 0, 0, 100, 100}, 0, 0, false},  // singular
  };
  MeshDrawContext ctx;
  ctx.a = 0.04f, ctx.b = 0.01f, ctx.c = -0.02f, ctx.d = 0.05f, ctx.tx = 3, ctx.ty = -4;
  ctx.unitsPerPixel = 4;
  ColorTransformRecord halve;
  halve.kind = ColorTransformRecord::kMultipliers;
  halve.redMultiplier = 128;
  ctx.colorTransform = &halve;
  for (const Case& c : cases) {
    GradientFillStyle g;
    g.setType(c.type);
    const uint32_t colours[2] = {0xffff0000, 0x8000ff00};
    const uint8_t ratios[2] = {0, 255};
    g.setStops(2, colours, ratios);
    g.setSpread(c.spread);
    g.setFocal(c.focal);
    g.setMatrix(c.m);
    CoverPaint p;
    ASSERT_EQ(meshGradientPaint(g, ctx, p), c.paints) << c.type;
    if (!c.paints) continue;
    EXPECT_EQ(p.kind, CoverPaint::kGradient);
    EXPECT_EQ(p.gradient.type, c.wantType);
    EXPECT_FLOAT_EQ(p.gradient.focal, c.wantFocal);
    EXPECT_EQ(p.gradient.colors[0], 0xff7f0000u);
    EXPECT_EQ(p.gradient.colors[1], 0x8000ff00u);
    // The square's point (u, v) in the shape, then in raster units, then
    // back through the paint (which reads half a pixel, 2 units, back).
    const double u = 3000, v = -5000;
    const double sx = c.m.a / 65536.0 * u + c.m.c / 65536.0 * v + c.m.tx;
    const double sy = c.m.b / 65536.0 * u + c.m.d / 65536.0 * v + c.m.ty;
    const double rx = ctx.a * sx + ctx.c * sy + ctx.tx + 2, ry = ctx.b * sx + ctx.d * sy + ctx.ty + 2;
    EXPECT_NEAR(p.a * rx + p.c * ry + p.tx, u, 0.05);
    EXPECT_NEAR(p.b * rx + p.d * ry + p.ty, v, 0.05);
  }
}

// GL answering out of memory after a buffer upload, as a driver does.
bool gOomOnUpload = false, gOomPending = false;
void oomBufferData(GLenum target, intptr_t bytes, const void* data, GLenum usage) {
  GlApi::real().bufferData(target, bytes, data, usage);
  if (gOomOnUpload) gOomPending = true;
}
GLenum oomGetError() {
  if (gOomPending) {
    gOomPending = false;
    return kGlOutOfMemory;
  }
  return GlApi::real().getError();
}

// Out of memory on an upload: the shape is left to the caller's other path
// for the frame (nothing of it drawn, no buffer kept half filled) and the
// upload is tried again on the next.
TEST(GLRendererShapeMeshes, AnUploadOutOfMemoryFallsBackForTheFrameAndIsTriedAgain) {
  RendererFixture f(80, 64);
  TQ_NEED_GL(f);
  GlApi api = GlApi::real();
  api.bufferData = oomBufferData;
  api.getError = oomGetError;
  GLRenderer gpu(api);
  auto list = discMeshes(false);
  const ShapeMesh& mesh = *list->meshes()[0];
  gOomOnUpload = true;
  gpu.beginFrame(f.target(), 1);
  gpu.clear(1, 1, 1, 1);
  EXPECT_EQ(drawShapeMeshes(gpu, *list, twipsAtOneUnit()), MeshDraw::kFallback);
  gpu.endFrame();
  gOomOnUpload = gOomPending = false;
  EXPECT_FALSE(mesh.positionBuffer());
  EXPECT_FALSE(mesh.buffersCurrent());
  for (uint32_t p : allPixels(f, 80, 64)) ASSERT_EQ(p, kWhite);
  gpu.beginFrame(f.target(), 1);
  gpu.clear(1, 1, 1, 1);
  EXPECT_EQ(drawShapeMeshes(gpu, *list, twipsAtOneUnit()), MeshDraw::kDrawn);
  gpu.endFrame();
  EXPECT_TRUE(mesh.buffersCurrent());
  EXPECT_EQ(f.pixel(30, 30), kRed);
  EXPECT_TRUE(glNoErrorPending(GlApi::real()));
}

// A fill of a thousand tall curved spikes over a base drawn last with a
// thick translucent line: past 65,535 vertices once flattened.
std::unique_ptr<ShapeMeshList> spikeMeshes(bool clientArrays) {
  ShapeMeshBuilder b;
  b.begin(1, 1);
  b.setFill1(1, true);
  b.moveTo(0, 1000);
  for (int32_t i = 0; i < 1000; ++i) b.curveTo(i * 80 + 40, -20000, i * 80 + 80, 300);
  b.lineTo(80000, 1000);
  b.setLineStyle(1);
  b.lineTo(0, 1000);
  auto mesh = b.end();
  mesh->setFillStyle(1, std::make_shared<ArgbColor>(0xffff0000));
  auto line = std::make_shared<StrokeStyle>();
  line->setWidth(100);
  line->setPaint(std::make_unique<ArgbColor>(0x800000ff));
  mesh->setLineStyle(1, line);
  return meshListOf(std::move(mesh), clientArrays);
}

// Index widths: a mesh within 65,535 vertices goes to GL in 16 bits; one
// past them draws from 32-bit index buffers where the renderer takes them
// (the same pixels as from client memory, fills and the thick line), and
// falls back whole where it does not (nothing drawn, the mesh refused).
TEST(GLRendererShapeMeshes, MeshesPast16BitVerticesDrawWith32BitIndicesOrFallBack) {
  RendererFixture f(80, 64);
  TQ_NEED_GL(f);
  // The base with its line, and the spikes' tips.
  MeshDrawContext tips = twipsAtOneUnit();
  tips.ty = 470;
  const auto draw = [&](GLRenderer& gpu, ShapeMeshList& list, MeshDraw expected,
                        const MeshDrawContext& ctx = twipsAtOneUnit()) {
    gpu.beginFrame(f.target(), 1);
    gpu.clear(1, 1, 1, 1);
    EXPECT_EQ(drawShapeMeshes(gpu, list, ctx), expected);
    gpu.endFrame();
    return allPixels(f, 80, 64);
  };
  GLRenderer wide(GlApi::real());
  wide.setUint32Indices(true);
  auto small = discMeshes(false);
  draw(wide, *small, MeshDraw::kDrawn);
  EXPECT_EQ(small->meshes()[0]->regions()[0]->indexBuffer()->componentBytes(), 2);

  auto big = spikeMeshes(false), client = spikeMeshes(true);
  const std::vector<uint32_t> got = draw(wide, *big, MeshDraw::kDrawn);
  const ShapeMesh& mesh = *big->meshes()[0];
  ASSERT_GT(mesh.positions().size() / 2, size_t(ShapeMesh::kMaxVertices));
  ASSERT_TRUE(mesh.buffersCurrent());
  const GLBuffer* fills = mesh.regions()[0]->indexBuffer();
  ASSERT_TRUE(fills && fills->isValid());
  EXPECT_EQ(fills->componentBytes(), 4);
  EXPECT_EQ(size_t(fills->elementCount()), mesh.regions()[0]->triangleIndices().size());
  const GLBuffer* line = mesh.strokeSets()[1]->thickBuffer();
  ASSERT_TRUE(line && line->isValid());
  EXPECT_EQ(line->componentBytes(), 4);
  EXPECT_EQ(got, draw(wide, *client, MeshDraw::kDrawn));
  EXPECT_EQ(f.pixel(30, 30), kRed);
  const std::vector<uint32_t> tipsGot = draw(wide, *big, MeshDraw::kDrawn, tips);
  const auto whites = std::count(tipsGot.begin(), tipsGot.end(), kWhite);
  EXPECT_GT(whites, 80 * 64 / 4);  // between the tips
  EXPECT_LT(whites, 80 * 64 * 3 / 4);
  EXPECT_EQ(tipsGot, draw(wide, *client, MeshDraw::kDrawn, tips));
  EXPECT_TRUE(glNoErrorPending(GlApi::real()));

  GLRenderer narrow(GlApi::real());
  auto refused = spikeMeshes(false);
  for (uint32_t p : draw(narrow, *refused, MeshDraw::kFallback)) ASSERT_EQ(p, kWhite);
  EXPECT_TRUE(refused->meshes()[0]->disabled());
  // A buffer of 32-bit indices is not drawn by a renderer without them
  // (the same call draws them in the one that takes them).
  const float model[6] = {1.0f / 20, 0, 0, 1.0f / 20, 0, 0};
  CoverPaint paint;
  paint.model = model;
  for (GLRenderer* gpu : {&narrow, &wide}) {
    gpu->beginFrame(f.target(), 1);
    EXPECT_EQ(gpu->drawBufferedTriangles(*mesh.positionBuffer(), *mesh.regions()[0]->indexBuffer(), paint),
              gpu == &wide);
    gpu->endFrame();
  }
}

// A mesh list is drawn whole or not at all: a refused mesh, or a paint the
// meshes do not draw, leaves the target as it was for the caller's other
// path. In mask mode only the fills' coverage is taken (their paint is not
// needed).
TEST(GLRendererShapeMeshes, AListDrawsWholeOrFallsBackAndMasksTakeTheFills) {
  RendererFixture f(64, 64);
  TQ_NEED_GL(f);
  GLRenderer gpu(GlApi::real());
  // A bitmap fill, and no paints for it given.
  auto bitmap = squareMeshes(0, 0xff0000ff);
  bitmap->meshes()[0]->setFillStyle(1, std::make_shared<BitmapFillStyle>());
  // 600 deep curves, each flattened to 128 pieces at a large scale: past
  // 16-bit indices.
  auto big = std::make_unique<ShapeMeshList>();
  {
    ShapeMeshBuilder b;
    b.begin(1, 0);
    b.setFill1(1, true);
    b.moveTo(0, 0);
    for (int32_t i = 0; i < 600; ++i) b.curveTo(i * 10000 + 5000, 80000, i * 10000 + 10000, 0);
    b.lineTo(6000000, 100000);
    b.lineTo(0, 100000);
    b.lineTo(0, 0);
    auto m = b.end();
    m->setFillStyle(1, std::make_shared<ArgbColor>(0xff00ff00));
    big->add(std::move(m));
  }
  MeshDrawContext huge;
  huge.a = huge.d = 1000.0f;  // every curve at its deepest subdivision
  gpu.beginFrame(f.target(), 1);
  gpu.clear(1, 1, 1, 1);
  EXPECT_EQ(drawShapeMeshes(gpu, *bitmap, twipsAtOneUnit()), MeshDraw::kFallback);
  EXPECT_EQ(drawShapeMeshes(gpu, *big, huge), MeshDraw::kFallback);
  EXPECT_TRUE(big->meshes()[0]->disabled());
  EXPECT_EQ(drawShapeMeshes(gpu, *big, twipsAtOneUnit()), MeshDraw::kFallback);  // for good
  gpu.endFrame();
  for (int y = 0; y < 64; y += 3)
    for (int x = 0; x < 64; x += 3) ASSERT_EQ(f.pixel(x, y), kWhite) << x << " " << y;
  // The bitmap square as a mask: its fill's coverage, not its lines.
  gpu.beginFrame(f.target(), 1);
  gpu.clear(1, 1, 1, 1);
  gpu.beginMask();
  EXPECT_EQ(drawShapeMeshes(gpu, *bitmap, twipsAtOneUnit()), MeshDraw::kDrawn);
  gpu.endMask();
  const float whole[8] = {0, 0, 64, 0, 64, 64, 0, 64};
  gpu.drawPolygon(whole, 4, solid(0, 1, 0));
  gpu.popMask();
  gpu.endFrame();
  EXPECT_EQ(f.pixel(25, 25), kGreen);
  EXPECT_EQ(f.pixel(25, 8), kWhite);   // the line is no part of the mask
  EXPECT_EQ(f.pixel(30, 50), kWhite);  // nor the hairline
  EXPECT_EQ(f.pixel(5, 5), kWhite);
  EXPECT_TRUE(glNoErrorPending(GlApi::real()));
}

// The list drawn alone on white into the fixture's 80 x 64 target (the
// draw's answer checked), and the pixels.
std::vector<uint32_t> drawnPixels(GLRenderer& gpu, const RendererFixture& f, ShapeMeshList& list,
                                  const MeshDrawContext& ctx, MeshDraw expected) {
  gpu.beginFrame(f.target(), 1);
  gpu.clear(1, 1, 1, 1);
  EXPECT_EQ(drawShapeMeshes(gpu, list, ctx), expected);
  gpu.endFrame();
  return allPixels(f, 80, 64);
}

// Bitmap fills' paints for a test: a 2 x 2 image (red, green / blue,
// yellow) in a frame texture, each texel 8 pixels from (5, 5), turned by
// `turn`; answers false for every paint when refusing.
class TestBitmapPaints final : public MeshBitmapPaints {
 public:
  explicit TestBitmapPaints(GLRenderer& gpu) : gpu_(gpu) {}
  bool paintOf(const BitmapFillStyle& style, CoverPaint& out) override {
    ++asked;
    lastOrdinal = style.styleOrdinal;
    if (refusing) return false;
    static const uint8_t texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 0, 255};
    NamedTexture& t = textures_.emplace_back();
    t.name = gpu_.frameTexture(2, 2, texels);
    t.width = t.height = 2;
    out.kind = CoverPaint::kBitmap;
    out.texture = &t;
    out.repeat = style.repeat == 1;
    out.smooth = style.smoothed;
    const double k = 1.0 / 8.0, cs = std::cos(turn) * k, sn = std::sin(turn) * k;
    out.a = cs, out.b = -sn, out.c = sn, out.d = cs;
    out.tx = -(out.a * 5 + out.c * 5), out.ty = -(out.b * 5 + out.d * 5);
    return true;
  }
  bool refusing = false;
  double turn = 0;
  int asked = 0;
  int32_t lastOrdinal = 0;

 private:
  GLRenderer& gpu_;
  std::deque<NamedTexture> textures_;
};

// Bitmap fills draw through the paints their caller gives, asked once a
// style before anything is drawn: from the mesh's buffers the same pixels
// as from client memory (repeating or clipped, smoothed or not, turned),
// the texels where the map puts them; a paint refused (a bitmap gone, an
// empty one) leaves the whole list undrawn, and after a lost context the
// shape draws the same again.
TEST(GLRendererShapeMeshes, BitmapFillsDrawTheCallersPaintsOrFallBackWhole) {
  RendererFixture f(80, 64);
  TQ_NEED_GL(f);
  GLRenderer gpu(GlApi::real());
  TestBitmapPaints paints(gpu);
  const auto withBitmap = [](bool clientArrays, int32_t repeat, bool smoothed) {
    auto list = discMeshes(clientArrays);
    auto b = std::make_shared<BitmapFillStyle>();
    b->repeat = repeat;
    b->smoothed = smoothed;
    b->styleOrdinal = 7;
    list->meshes()[0]->setFillStyle(1, b);
    return list;
  };
  MeshDrawContext ctx = twipsAtOneUnit();
  ctx.bitmaps = &paints;
  const auto draw = [&](ShapeMeshList& list, MeshDraw expected) { return drawnPixels(gpu, f, list, ctx, expected); };
  constexpr uint32_t kYellow = 0xffff00ff;
  struct Case {
    int32_t repeat;
    bool smoothed;
    double turn;
    uint32_t at24x30, at8x30;  // 0: not checked
  };
  const Case cases[] = {
      {0, false, 0, kYellow, kBlue},  // clipped: past the image its edge texels
      {1, false, 0, kBlue, kBlue},    // repeating: the image again every 16 pixels
      {1, true, 0, 0, 0},
      {0, true, 0.35, 0, 0},
      {1, false, -0.8, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "repeat " << c.repeat << " smoothed " << c.smoothed << " turn " << c.turn);
    paints.turn = c.turn;
    auto buffered = withBitmap(false, c.repeat, c.smoothed), client = withBitmap(true, c.repeat, c.smoothed);
    paints.asked = 0;
    const std::vector<uint32_t> got = draw(*buffered, MeshDraw::kDrawn);
    EXPECT_EQ(paints.asked, 1);
    EXPECT_EQ(paints.lastOrdinal, 7);
    if (c.at24x30) {
      EXPECT_EQ(f.pixel(24, 30), c.at24x30);
    }
    if (c.at8x30) {
      EXPECT_EQ(f.pixel(8, 30), c.at8x30);
    }
    EXPECT_EQ(f.pixel(2, 2), kWhite);  // outside the disc
    EXPECT_TRUE(buffered->meshes()[0]->buffersCurrent());
    EXPECT_EQ(got, draw(*client, MeshDraw::kDrawn));
  }
  // Smoothed across the repeat's seam (x 21): pixel (20, 30) blends the
  // image's last column with its first, and its last row with its first
  // (GL's own filter, clamped at the edge, gave green and yellow alone).
  paints.turn = 0;
  {
    auto seam = withBitmap(false, 1, true);
    draw(*seam, MeshDraw::kDrawn);
    const uint32_t p = f.pixel(20, 30);
    EXPECT_NEAR(int(p >> 24), 133, 3);
    EXPECT_NEAR(int((p >> 16) & 255), 143, 3);
    EXPECT_NEAR(int((p >> 8) & 255), 77, 3);
  }
  // Refused: nothing of the list, not even the solid square drawn first.
  auto refused = withBitmap(false, 0, false);
  auto lead = discMeshes(false);
  std::vector<ShapeMesh*> both = {lead->meshes()[0].get(), refused->meshes()[0].get()};
  paints.refusing = true;
  gpu.beginFrame(f.target(), 1);
  gpu.clear(1, 1, 1, 1);
  EXPECT_EQ(drawShapeMeshes(gpu, both.data(), both.size(), ctx), MeshDraw::kFallback);
  gpu.endFrame();
  for (uint32_t p : allPixels(f, 80, 64)) ASSERT_EQ(p, kWhite);
  // No paints at all: the same.
  MeshDrawContext none = twipsAtOneUnit();
  EXPECT_EQ(drawShapeMeshes(gpu, *refused, none), MeshDraw::kFallback);
  // Given again (the bitmap back), and after a lost context: the same pixels.
  paints.refusing = false;
  const std::vector<uint32_t> before = draw(*refused, MeshDraw::kDrawn);
  EXPECT_EQ(f.pixel(24, 30), kYellow);
  gpu.releaseGL();
  EXPECT_FALSE(refused->meshes()[0]->positionBuffer()->isValid());
  EXPECT_EQ(draw(*refused, MeshDraw::kDrawn), before);
  EXPECT_TRUE(refused->meshes()[0]->positionBuffer()->isValid());
  EXPECT_TRUE(glNoErrorPending(GlApi::real()));
}

// A square outlined by a 6 px line (width 120 twips, miter joins) of the
// paint, its inside a solid fill; or (filled) a fill of the paint over
// the whole target.
std::unique_ptr<ShapeMeshList> paintedMeshes(std::shared_ptr<FillStyle> paint, bool filled, bool clientArrays) {
  ShapeMeshBuilder b;
  b.begin(1, 1);
  if (filled) {
    b.setFill1(1, true);
    b.moveTo(0, 0);
    for (auto [x, y] : {std::pair{1600, 0}, {1600, 1280}, {0, 1280}, {0, 0}}) b.lineTo(x, y);
  } else {
    b.setFill1(1, true);
    b.setLineStyle(1);
    b.moveTo(200, 200);
    for (auto [x, y] : {std::pair{800, 200}, {800, 800}, {200, 800}, {200, 200}}) b.lineTo(x, y);
  }
  auto mesh = b.end();
  if (filled) {
    mesh->setFillStyle(1, paint);
  } else {
    mesh->setFillStyle(1, std::make_shared<ArgbColor>(0xff808080));
    auto line = std::make_shared<StrokeStyle>();
    line->setWidth(120);
    line->join = 2;
    line->setMiterLimit(3 << 8);
    // The line owns its paint: a copy of the fill's.
    if (auto* g = dynamic_cast<GradientFillStyle*>(paint.get())) {
      auto copy = std::make_unique<GradientFillStyle>();
      copy->setType(g->record().type);
      copy->setStops(g->record().count, g->record().colors, g->record().ratios);
      copy->setSpread(g->record().spread);
      copy->setMatrix(g->recordMatrix());
      line->setPaint(std::move(copy));
    } else if (auto* bm = dynamic_cast<BitmapFillStyle*>(paint.get())) {
      auto copy = std::make_unique<BitmapFillStyle>();
      copy->repeat = bm->repeat;
      copy->smoothed = bm->smoothed;
      copy->styleOrdinal = bm->styleOrdinal;
      line->setPaint(std::move(copy));
    }
    mesh->setLineStyle(1, line);
  }
  return meshListOf(std::move(mesh), clientArrays);
}

// Thick lines of gradient and bitmap paint draw through the stroke
// programs with the paint's own map: along the line, the pixels a fill of
// the same paint shows there (repeating gradient and bitmap, turned), the
// same from the mesh's buffers as from client memory; a bitmap line whose
// paint is refused leaves the whole shape undrawn; a singular gradient map
// paints the line nothing and the fill still.
TEST(GLRendererShapeMeshes, GradientAndBitmapLinesPaintAsTheirFillsWould) {
  RendererFixture f(80, 64);
  TQ_NEED_GL(f);
  GLRenderer gpu(GlApi::real());
  TestBitmapPaints paints(gpu);
  MeshDrawContext ctx = twipsAtOneUnit();
  ctx.bitmaps = &paints;
  const auto draw = [&](ShapeMeshList& list, MeshDraw expected) { return drawnPixels(gpu, f, list, ctx, expected); };
  const auto gradient = [](int32_t spread) {
    auto g = std::make_shared<GradientFillStyle>();
    const uint32_t colours[3] = {0xffff0000, 0xff00ff00, 0xff0000ff};
    const uint8_t ratios[3] = {0, 128, 255};
    g->setStops(3, colours, ratios);
    g->setSpread(spread);
    // The square onto 20 x 20 px at (10, 10), turned a little.
    g->setMatrix(FixedMatrix{int32_t(0.0244 * 65536), int32_t(0.005 * 65536), int32_t(-0.005 * 65536),
                             int32_t(0.0244 * 65536), 400, 400});
    return g;
  };
  const auto bitmap = [](int32_t repeat) {
    auto b = std::make_shared<BitmapFillStyle>();
    b->repeat = repeat;
    b->styleOrdinal = 2;
    return std::shared_ptr<FillStyle>(b);
  };
  struct Case {
    const char* name;
    std::shared_ptr<FillStyle> paint;
    double turn;
  };
  const Case cases[] = {{"linear pad", gradient(0), 0},
                        {"linear repeat", gradient(1), 0},
                        {"bitmap clipped", bitmap(0), 0},
                        {"bitmap repeating turned", bitmap(1), 0.4}};
  // Pixels under the line's middle (its top and left sides, a corner).
  const std::pair<int, int> along[] = {{25, 10}, {15, 10}, {33, 9}, {10, 25}, {9, 37}, {10, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    paints.turn = c.turn;
    auto lined = paintedMeshes(c.paint, false, false), client = paintedMeshes(c.paint, false, true);
    auto filled = paintedMeshes(c.paint, true, false);
    const std::vector<uint32_t> fill = draw(*filled, MeshDraw::kDrawn);
    const std::vector<uint32_t> got = draw(*lined, MeshDraw::kDrawn);
    for (auto [x, y] : along) EXPECT_EQ(got[size_t(y) * 80 + size_t(x)], fill[size_t(y) * 80 + size_t(x)]) << x << " " << y;
    EXPECT_EQ(f.pixel(25, 25), 0x808080ffu);  // the fill inside
    EXPECT_EQ(f.pixel(60, 50), kWhite);
    EXPECT_EQ(got, draw(*client, MeshDraw::kDrawn));
  }
  paints.refusing = true;
  auto refused = paintedMeshes(bitmap(0), false, false);
  for (uint32_t p : draw(*refused, MeshDraw::kFallback)) ASSERT_EQ(p, kWhite);
  paints.refusing = false;
  auto singular = gradient(0);
  singular->setMatrix(FixedMatrix{0, 0, 0, 0, 400, 400});
  auto flat = paintedMeshes(singular, false, false);
  draw(*flat, MeshDraw::kDrawn);
  EXPECT_EQ(f.pixel(25, 8), kWhite);
  EXPECT_EQ(f.pixel(25, 25), 0x808080ffu);
  EXPECT_TRUE(glNoErrorPending(GlApi::real()));
}

// A morph shape draws its mesh for the ratio asked, built again only when
// the ratio changes; NaN draws the start shape, ratios past the end the end.
TEST(GLRendererShapeMeshes, MorphsDrawAtTheirRatioBuildingOnceARatio) {
  RendererFixture f(64, 64);
  TQ_NEED_GL(f);
  namespace mw = moviewriter;
  mw::MorphStyles styles;
  styles.fills = {{mw::ShapeFill::solid(0xff0000ff), mw::ShapeFill::solid(0x0000ffff)}};
  mw::ShapeRecords start(1, 0), end(0, 0);
  start.change(std::make_pair(0, 0), 1, -1).line(400, 0).line(0, 400).line(-400, 0).line(0, -400).end();
  end.moveTo(400, 400);
  end.line(400, 0).line(0, 400).line(-400, 0).line(0, -400).end();
  mw::TagBody st;
  mw::writeMorphStyles(st, styles, mw::ShapeForm{true, 0});
  const std::vector<uint8_t> a = start.finish(), b = end.finish();
  mw::TagBody body;
  body.u32(uint32_t(st.data().size() + a.size())).bytes(st.data()).bytes(a).bytes(b);
  const std::vector<uint8_t> bytes = body.data();
  ShapeMeshBuilder builder;
  MorphEdgeSink sink(builder);
  GpuShapeReader reader;
  GpuShapeData data{bytes.data(), int32_t(bytes.size()), true, false, false};
  auto list = reader.readMorphShape(sink, data, false);
  ASSERT_TRUE(list);
  GLRenderer gpu(GlApi::real());
  struct Step {
    float ratio;
    int built;
    int inside, outside;  // a pixel of the square and one just off it
  };
  // Twips at 1/20: the start square covers pixels 0-19, the end 20-39.
  for (const Step& s : {Step{0.5f, 1, 15, 8}, Step{0.5f, 1, 15, 8}, Step{0.25f, 2, 10, 3},
                        Step{std::nanf(""), 3, 2, 22}, Step{1e30f, 4, 30, 18}}) {
    gpu.beginFrame(f.target(), 1);
    gpu.clear(1, 1, 1, 1);
    EXPECT_EQ(drawMorphAtRatio(gpu, *list, s.ratio, twipsAtOneUnit()), MeshDraw::kDrawn) << s.ratio;
    gpu.endFrame();
    EXPECT_EQ(list->recorder().meshesBuilt(), s.built) << s.ratio;
    EXPECT_NE(f.pixel(s.inside, s.inside), kWhite) << s.ratio;
    EXPECT_EQ(f.pixel(s.outside, s.outside), kWhite) << s.ratio;
  }
  // Half way the colour is half way too.
  gpu.beginFrame(f.target(), 1);
  EXPECT_EQ(drawMorphAtRatio(gpu, *list, 0.5f, twipsAtOneUnit()), MeshDraw::kDrawn);
  gpu.endFrame();
  const uint32_t mid = f.pixel(15, 15);
  EXPECT_NEAR(int(mid >> 24), 128, 2);
  EXPECT_NEAR(int((mid >> 8) & 255), 127, 2);
  EXPECT_TRUE(glNoErrorPending(GlApi::real()));
}

TEST(GLRendererMeshes, TrianglesDrawTheirTexelsAndCullAsTheDrawingCodeCulls) {
  RendererFixture f(16, 16);
  TQ_NEED_GL(f);
  GLRenderer r(GlApi::real());
  const uint8_t texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  constexpr uint32_t kTexels[4] = {kRed, kGreen, kBlue, kWhite};
  auto draw = [&](const std::vector<float>& xy, const std::vector<float>& uvt, const std::vector<int32_t>& index,
                  int32_t culling, const FloatMatrix* matrix) {
    r.beginFrame(f.target(), 1);
    r.clear(0, 0, 0, 1);
    NamedTexture t;
    t.name = r.frameTexture(2, 2, texels);
    t.width = t.height = 2;
    MeshFillRecord fill;
    fill.bitmap = &t;
    if (matrix) fill.matrix = *matrix;
    TriangleMeshInput in;
    in.setPositions(xy.data(), int32_t(xy.size() / 2));
    if (!uvt.empty()) in.setTextureCoordinates(uvt.data(), 3);
    in.setIndices(index.empty() ? nullptr : index.data(), int32_t(index.size()));
    in.setCulling(culling);
    in.setFill(&fill);
    if (auto mesh = TriangleMesh::build(in)) mesh->draw(r);
    r.endFrame();
  };
  const std::vector<float> quad = {0, 0, 16, 0, 16, 16, 0, 16};
  const std::vector<float> uvt = {0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
  // Clockwise on the target (y down): a turn of +; the second triangle too.
  const std::vector<int32_t> clockwise = {0, 1, 2, 0, 2, 3};
  draw(quad, uvt, clockwise, 0, nullptr);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(f.pixel(4 + 8 * (i % 2), 4 + 8 * (i / 2)), kTexels[i]) << i;
  // Without coordinates: the fill's matrix, 8 raster units a texel.
  const FloatMatrix eight{8, 0, 0, 8, 0, 0};
  draw(quad, {}, clockwise, 0, &eight);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(f.pixel(4 + 8 * (i % 2), 4 + 8 * (i / 2)), kTexels[i]) << i;
  struct Cull {
    int32_t culling;
    bool drawn;
  } culls[] = {{1, false}, {-1, true}};
  for (const Cull& c : culls) {
    draw(quad, uvt, clockwise, c.culling, nullptr);
    EXPECT_EQ(f.pixel(12, 4), c.drawn ? kGreen : 0x000000ffu) << c.culling;
    draw(quad, uvt, {0, 2, 1, 0, 3, 2}, c.culling, nullptr);  // counter-clockwise
    EXPECT_EQ(f.pixel(12, 4), c.drawn ? 0x000000ffu : kGreen) << c.culling;
  }
  // A bad index ends the list after the first triangle.
  draw(quad, uvt, {0, 1, 2, 0, 2, 9}, 0, nullptr);
  EXPECT_EQ(f.pixel(12, 4), kGreen);
  EXPECT_EQ(f.pixel(3, 12), 0x000000ffu);
  const float nan = std::nanf("");
  draw({nan, 0, 1e30f, -1e30f, 16, 16, 0, 0, 16, 0, 16, 16}, {}, {}, 0, &eight);
  EXPECT_EQ(f.pixel(14, 4), kGreen);  // the whole second triangle
  std::vector<float> many(2 * 70000, 4.0f);
  std::vector<int32_t> indices(3 * 30000);
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = int32_t(i % 70000);
  indices[3 * 100 + 1] = -5;
  draw(many, {}, indices, 0, &eight);
  EXPECT_TRUE(glNoErrorPending(GlApi::real()));
}

// A projected bitmap fill (a 3D object's image as the stage hands it to
// the drawer: the rows from target pixels to image pixels, the outline in
// raster units at 4 per pixel) drawn on the GPU as the rasterizer paints
// it, over an opaque backdrop: smoothed and nearest, with and without a
// colour transform, for a card turned about y and one tilted both ways.
// Pixels whose centre maps well inside the image are compared (at the
// outline the two cover partial pixels differently); nearest lookups skip
// centres within a hundredth of a texel boundary (single against double
// precision picks either side there).
TEST(GLRendererProjected, AProjectedBitmapDrawsAsTheRasterizerPaintsIt) {
  constexpr int kW = 96, kH = 80, kImageW = 32, kImageH = 24, kFactor = 4;
  constexpr uint32_t kBackdrop = 0xff204060u;
  RendererFixture f(kW, kH);
  TQ_NEED_GL(f);
  BitmapImage image;
  ASSERT_TRUE(image.create(BitmapImage::kArgb32, kImageW, kImageH, nullptr, false, true));
  for (int y = 0; y < kImageH; ++y)
    for (int x = 0; x < kImageW; ++x) {
      const uint32_t a = (x / 4 + y / 4) % 3 == 0 ? 160 : 255;
      const uint32_t r = uint32_t(x * 8) * a / 255, g = uint32_t(y * 10) * a / 255,
                     b = ((x % 4 == 0 || y % 4 == 0) ? 255u : 40u) * a / 255;
      reinterpret_cast<uint32_t*>(image.bits() + size_t(y) * size_t(image.rowBytes()))[x] =
          a << 24 | r << 16 | g << 8 | b;
    }
  ColorTransformRecord tinted;
  tinted.kind = ColorTransformRecord::kBoth;
  tinted.redMultiplier = 128, tinted.greenOffset = 60, tinted.alphaMultiplier = 200;
  struct Mapping {
    const char* name;
    double rows[3][3];
  } mappings[] = {
      {"turned", {{0.55, 0.0, -8.0}, {0.02, 0.5, -8.0}, {0.006, 0.0, 0.78}}},
      {"tilted", {{0.5, -0.08, -4.0}, {0.06, 0.62, -10.0}, {0.004, 0.005, 0.72}}},
  };
  const ColorTransformRecord* const tints[] = {nullptr, &tinted};
  GLRenderer gpu(GlApi::real());
  for (const Mapping& m : mappings)
    for (bool smoothed : {true, false})
      for (const ColorTransformRecord* ct : tints) {
        SCOPED_TRACE(std::string(m.name) + (smoothed ? " smoothed" : " nearest") + (ct ? " tinted" : ""));
        TestRasterHost host(1, 10);
        MemoryPixelBuffer buffer(&host, kW, kH, 2);
        ASSERT_TRUE(buffer.lock(nullptr, 0));
        for (int y = 0; y < kH; ++y)
          for (int x = 0; x < kW; ++x)
            reinterpret_cast<uint32_t*>(buffer.bits() + size_t(y) * buffer.rowBytes())[x] = kBackdrop;
        buffer.unlock(0);
        Rasterizer raster(&host);
        raster.attach(&buffer, nullptr, kFactor);
        raster.setQualityFlags(1);
        raster.setTargetHoldsContent(true);
        raster.reset();
        FillSource fill;
        fill.setProjectedBitmap(ct, &image, m.rows, smoothed);
        fill.prepare(&raster);
        double forward[3][3], corners[4][2];
        tq::testing::adjugate3(m.rows, forward);
        tq::testing::projectedCorners(forward, kImageW, kImageH, corners);
        RasterEdge edges[4];
        tq::testing::outlineEdges(corners, kFactor, &fill, edges);
        // The GPU first (the rasterizer's flush releases nothing it reads).
        gpu.beginFrame(f.target(), kFactor);
        gpu.clear(0x20 / 255.0f, 0x40 / 255.0f, 0x60 / 255.0f, 1);
        StencilShapeDrawer drawer(gpu, kFactor);
        EXPECT_EQ(drawer.drawShape(edges, &fill), 1);
        gpu.endFrame();
        raster.addShape(edges, &fill, nullptr, nullptr);
        raster.flush();
        fill.release();
        int compared = 0, worst = 0;
        for (int y = 0; y < kH; ++y)
          for (int x = 0; x < kW; ++x) {
            const double X = x + 0.5, Y = y + 0.5;
            const double W = m.rows[2][0] * X + m.rows[2][1] * Y + m.rows[2][2];
            const double u = (m.rows[0][0] * X + m.rows[0][1] * Y + m.rows[0][2]) / W;
            const double v = (m.rows[1][0] * X + m.rows[1][1] * Y + m.rows[1][2]) / W;
            if (!(W > 0 && u > 1.5 && v > 1.5 && u < kImageW - 1.5 && v < kImageH - 1.5)) continue;
            auto nearBoundary = [](double t) { return std::abs(t - std::round(t)) < 0.01; };
            if (!smoothed && (nearBoundary(u) || nearBoundary(v))) continue;
            const uint32_t soft = buffer.pixel32(x, y), gl = f.pixel(x, y);
            const int d = std::max({std::abs(int((soft >> 16) & 255) - int(gl >> 24)),
                                    std::abs(int((soft >> 8) & 255) - int((gl >> 16) & 255)),
                                    std::abs(int(soft & 255) - int((gl >> 8) & 255))});
            worst = std::max(worst, d);
            EXPECT_LE(d, smoothed ? 4 : 1) << "pixel " << x << "," << y << " software " << std::hex << soft
                                           << " gl " << gl;
            ++compared;
          }
        EXPECT_GT(compared, 300);
        RecordProperty(std::string("worst_") + m.name + (smoothed ? "_smoothed" : "_nearest") + (ct ? "_ct" : ""),
                       worst);
      }
  EXPECT_TRUE(glNoErrorPending(GlApi::real()));
}

// Textured triangles (one bitmap fill each, as the drawing code makes
// them) reach the GPU as meshes: a run over one image, colour transform
// and sampling is one draw call, whatever its length, and a fill of another
// kind between triangles ends the run so the paint order holds (the solid
// square lies over the first run and under the second). The frame equals
// the rasterizer's away from edges, transformed texels included.
TEST(GLRendererMeshes, BitmapTrianglesInARowDrawAsOneMeshInPaintOrder) {
  constexpr int kW = 64, kH = 48;
  RendererFixture f(kW, kH);
  TQ_NEED_GL(f);
  BitmapImage image;
  ASSERT_TRUE(image.create(BitmapImage::kArgb32, 4, 4, nullptr, false, true));
  image.setHasAlpha(true);
  const uint32_t texels[4] = {0xffff0000u, 0xff00c000u, 0x80000080u, 0xffffd000u};  // premultiplied
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      reinterpret_cast<uint32_t*>(image.bits() + size_t(y) * size_t(image.rowBytes()))[x] = texels[(x + y) % 4];
  ColorTransformRecord tinted;
  tinted.kind = ColorTransformRecord::kBoth;
  tinted.blueMultiplier = 100, tinted.redOffset = 40, tinted.alphaMultiplier = 180;
  struct Tri {
    int32_t x[3], y[3];
    double scale, tx;  // image pixels to target pixels
    bool solid, tint;
  } tris[] = {
      {{0, 32, 0}, {0, 0, 32}, 8, 0, false, false},        // a horizontal side: two edges in the list
      {{8, 40, 24}, {4, 12, 40}, 6, 4, false, false},      // over the first
      {{30, 20, 44}, {20, 44, 40}, 5, 2, false, false},
      {{16, 36, 36}, {16, 16, 36}, 0, 0, true, false},     // ends the run
      {{28, 60, 44}, {8, 24, 46}, 7, 1, false, false},
      {{36, 62, 62}, {30, 30, 47}, 4, 3, false, true},     // another transform: a run of its own
  };
  constexpr int kTris = int(std::size(tris));
  TestRasterHost host(1, 10);
  MemoryPixelBuffer buffer(&host, kW, kH, 2);
  Rasterizer raster(&host);
  raster.attach(&buffer, nullptr, 1);
  raster.setQualityFlags(0);
  raster.setTargetHoldsContent(true);
  raster.reset();
  FillSource fills[kTris];
  RasterEdge edges[3 * kTris];
  RasterEdge* head = nullptr;
  RasterEdge** tail = &head;
  for (int i = 0; i < kTris; ++i) {
    const Tri& t = tris[i];
    if (t.solid) {
      fills[i].setSolid(nullptr, 0, 0, 0, 255);
    } else {
      fills[i].setBitmap(t.tint ? &tinted : nullptr, &image, MATRIX{}, false, false);
      // Target pixels to texels in 16.16, as the shape code leaves it.
      BitmapFillData* d = fills[i].bitmapData();
      d->inverse = MATRIX{};
      d->inverse.a = d->inverse.d = int32_t(65536 / t.scale);
      d->inverse.tx = int32_t(-t.tx / t.scale * 65536);
      d->translateX = d->translateY = 0;
    }
    fills[i].orderKey = uint32_t(i + 1);
    fills[i].nextFill = i + 1 < kTris ? &fills[i + 1] : nullptr;
    fills[i].prepare(&raster);
    for (int j = 0; j < 3; ++j) {
      const int k = (j + 1) % 3;
      if (t.y[j] == t.y[k]) continue;  // as the edge lists leave them out
      RasterEdge& e = edges[3 * i + j];
      e.setLine(t.x[j], t.y[j], t.x[k], t.y[k]);
      e.rule = kRuleEvenOdd;
      e.fill0 = &fills[i];
      *tail = &e;
      tail = &e.next;
    }
  }
  GLRenderer gpu(GlApi::real());
  gpu.beginFrame(f.target(), 1);
  gpu.clear(1, 1, 1, 1);
  StencilShapeDrawer drawer(gpu, 1, false, true);
  const int64_t calls = gpu.drawCalls();
  EXPECT_EQ(drawer.drawShape(head, fills), kTris);
  gpu.endFrame();
  EXPECT_EQ(drawer.meshes(), 3);
  // Three meshes, and the solid: two sides over the same rows (its third
  // is level), drawn in one pass.
  EXPECT_EQ(gpu.drawCalls() - calls, 4);
  EXPECT_EQ(drawer.skipped(), 0);
  ASSERT_TRUE(buffer.lock(nullptr, 0));
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) reinterpret_cast<uint32_t*>(buffer.bits() + size_t(y) * buffer.rowBytes())[x] = ~0u;
  buffer.unlock(0);
  raster.addShape(head, fills, nullptr, nullptr);
  raster.flush();
  for (FillSource& fill : fills) fill.release();
  auto channel = [](uint32_t argb, int c) { return int((argb >> (16 - 8 * c)) & 255); };
  int compared = 0;
  for (int y = 1; y + 1 < kH; ++y)
    for (int x = 1; x + 1 < kW; ++x) {
      const uint32_t soft = buffer.pixel32(x, y);
      bool edge = false;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          for (int c = 0; c < 3; ++c)
            edge = edge || std::abs(channel(buffer.pixel32(x + dx, y + dy), c) - channel(soft, c)) > 12;
      if (edge) continue;
      const uint32_t gl = f.pixel(x, y);
      for (int c = 0; c < 3; ++c)
        EXPECT_LE(std::abs(channel(soft, c) - int((gl >> (24 - 8 * c)) & 255)), 2)
            << "pixel " << x << "," << y << " software " << std::hex << soft << " gl " << gl;
      ++compared;
    }
  EXPECT_GT(compared, 600);
  // Two sides running the same way under the non-zero rule bound no
  // triangle (the fill reaches past the right one): stencilled, no mesh.
  FillSource open;
  open.setBitmap(nullptr, &image, MATRIX{}, false, false);
  open.bitmapData()->inverse = MATRIX{};
  RasterEdge sides[2];
  sides[0].setLine(10, 10, 20, 30);
  sides[1].setLine(30, 10, 20, 30);
  sides[0].next = &sides[1];
  for (RasterEdge& e : sides) e.rule = kRuleNonZero, e.fill0 = &open;
  gpu.beginFrame(f.target(), 1);
  StencilShapeDrawer single(gpu, 1, false, true);
  EXPECT_EQ(single.drawShape(sides, &open), 1);
  EXPECT_EQ(single.meshes(), 0);
  gpu.endFrame();
  EXPECT_TRUE(glNoErrorPending(GlApi::real()));
}


// A square of a bitmap fill drawn by the GPU as a mesh (two triangles), by
// the stencil fill path (one four-sided shape) and as a script's triangle
// set (the same two triangles given u, v at their corners, as the drawing
// API's arrays hold them), beside the rasterizer, nearest and smoothed,
// under unrotated, quarter-turned, skewed and rotated maps: each takes the
// fill's own map to the point the rasterizer samples, so inside the square
// (away from its sides and diagonal, texel borders included) every nearest
// pixel takes the rasterizer's texel, and smoothed ones its blend. The
// set's values alone, read at GL's pixel centres, take the neighbouring
// texel wherever the rasterizer's centre offsets are not the centre.
TEST(GLRendererMeshes, SkewedMeshesSampleTheTexelsTheRasterizerSamples) {
  constexpr int kW = 64, kH = 56;
  RendererFixture f(kW, kH);
  TQ_NEED_GL(f);
  BitmapImage image;
  ASSERT_TRUE(image.create(BitmapImage::kArgb32, 8, 8, nullptr, false, true));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      reinterpret_cast<uint32_t*>(image.bits() + size_t(y) * size_t(image.rowBytes()))[x] =
          0xff000000u | uint32_t((x * 37) & 255) << 16 | uint32_t((y * 53) & 255) << 8 | uint32_t(((x + y) * 29) & 255);
  struct Map {
    const char* name;
    double a, b, c, d, tx, ty;  // target pixels to texels
    bool centred;               // the rasterizer's nearest sample point is the pixel's centre
  } maps[] = {
      {"unrotated", 1 / 5.0, 0, 0, 1 / 5.0, -1.6, -0.8, true},
      {"quarter turn", 0, 1 / 5.0, -1 / 5.0, 0, 9.6, -1.6, true},
      {"skewed", 1 / 5.0, 0.04, 0.07, 1 / 5.5, -2.2, -1.3, false},
      {"strongly skewed", 0.11, -0.09, 0.13, 0.21, -0.37, 1.91, false},
      {"rotated by 30 degrees", 0.2624, 0.1515, -0.1515, 0.2624, 1.13, -2.71, false},
  };
  constexpr int x0 = 8, y0 = 4, x1 = 56, y1 = 52;
  // The set as a script gives it: the triangles (x0,y0) (x1,y0) (x0,y1) and
  // (x1,y0) (x1,y1) (x0,y1), u and v the exact map at each corner over the
  // image's size; `useMaps` false reads those values as they stand.
  struct SquareSet final : TriangleSetMeshes {
    float positions[12] = {x0, y0, x1, y0, x0, y1, x1, y0, x1, y1, x0, y1};
    float uvs[12] = {};
    bool useMaps = true;
    int built = 0;
    std::unique_ptr<TriangleMesh> meshOf(uint32_t set, size_t fills, const MeshFillRecord& fill,
                                         const MeshTexelMap* texelMaps) override {
      if (set != 0 || fills != 2) return nullptr;
      ++built;
      TriangleMeshInput in;
      in.setPositions(positions, 6);
      in.setTextureCoordinates(uvs, 2);
      if (useMaps) in.setTexelMaps(texelMaps, 2);
      in.setFill(&fill);
      return TriangleMesh::build(in);
    }
  };
  TestRasterHost host(1, 10);
  MemoryPixelBuffer buffer(&host, kW, kH, 2);
  Rasterizer raster(&host);
  raster.attach(&buffer, nullptr, 1);
  raster.setTargetHoldsContent(true);
  GLRenderer gpu(GlApi::real());
  auto channel = [](uint32_t argb, int c) { return int((argb >> (16 - 8 * c)) & 255); };
  const char* const kModes[] = {"fill", "mesh", "set", "set values alone"};
  for (bool smoothed : {false, true})
    for (const Map& m : maps) {
      raster.setQualityFlags(smoothed ? 1 : 0);
      for (int mode = 0; mode < 4; ++mode) {
        SCOPED_TRACE(std::string(m.name) + " " + kModes[mode] + (smoothed ? " smoothed" : " nearest"));
        const bool triangles = mode > 0;
        SquareSet set;
        set.useMaps = mode != 3;
        for (int i = 0; i < 6; ++i) {
          const double x = set.positions[2 * i], y = set.positions[2 * i + 1];
          set.uvs[2 * i] = float((m.a * x + m.c * y + m.tx) / 8);
          set.uvs[2 * i + 1] = float((m.b * x + m.d * y + m.ty) / 8);
        }
        FillSource fills[2];
        for (FillSource& fill : fills) {
          fill.setBitmap(nullptr, &image, MATRIX{}, true, smoothed);
          BitmapFillData* d = fill.bitmapData();
          d->inverse = MATRIX{int32_t(m.a * 65536), int32_t(m.b * 65536), int32_t(m.c * 65536),
                              int32_t(m.d * 65536), int32_t(m.tx * 65536), int32_t(m.ty * 65536), 0};
          d->translateX = d->translateY = 0;
          if (mode >= 2) d->triangleSet = 1;
        }
        fills[0].orderKey = 1;
        fills[1].orderKey = 2;
        RasterEdge edges[4];
        if (triangles) {
          // Horizontal sides are left out, as the edge lists leave them.
          fills[0].nextFill = &fills[1];
          edges[0].setLine(x0, y1, x0, y0), edges[0].fill0 = &fills[0];
          edges[1].setLine(x1, y0, x0, y1), edges[1].fill0 = &fills[0];
          edges[2].setLine(x1, y0, x1, y1), edges[2].fill0 = &fills[1];
          edges[3].setLine(x0, y1, x1, y0), edges[3].fill0 = &fills[1];
        } else {
          edges[0].setLine(x0, y0, x0, y1), edges[0].fill0 = &fills[0];
          edges[1].setLine(x1, y0, x1, y1), edges[1].fill0 = &fills[0];
        }
        const int count = triangles ? 4 : 2;
        for (int i = 0; i < count; ++i) {
          edges[i].rule = kRuleEvenOdd;
          edges[i].next = i + 1 < count ? &edges[i + 1] : nullptr;
        }
        for (int i = 0; i < (triangles ? 2 : 1); ++i) fills[i].prepare(&raster);
        gpu.beginFrame(f.target(), 1);
        gpu.clear(1, 1, 1, 1);
        StencilShapeDrawer drawer(gpu, 1, smoothed, true);
        drawer.drawShape(&edges[0], fills, mode >= 2 ? &set : nullptr);
        gpu.endFrame();
        EXPECT_EQ(drawer.meshes(), triangles ? 1 : 0);
        EXPECT_EQ(set.built, mode >= 2 ? 1 : 0);
        ASSERT_TRUE(buffer.lock(nullptr, 0));
        for (int y = 0; y < kH; ++y)
          for (int x = 0; x < kW; ++x)
            reinterpret_cast<uint32_t*>(buffer.bits() + size_t(y) * buffer.rowBytes())[x] = ~0u;
        buffer.unlock(0);
        raster.reset();
        raster.addShape(&edges[0], fills, nullptr, nullptr);
        raster.flush();
        for (int i = 0; i < (triangles ? 2 : 1); ++i) fills[i].release();
        // Bilinear blends round their weights apart by up to 3 levels.
        const int tolerance = smoothed ? 3 : 2;
        int worst = 0, off = 0, compared = 0;
        std::set<uint32_t> colours;
        for (int y = y0 + 2; y < y1 - 2; ++y)
          for (int x = x0 + 2; x < x1 - 2; ++x) {
            if (triangles &&
                std::abs((x + 0.5 - x0) * (y1 - y0) + (y + 0.5 - y0) * (x1 - x0) - double(x1 - x0) * (y1 - y0)) <
                    2.0 * (x1 - x0))
              continue;  // near the diagonal
            const uint32_t soft = buffer.pixel32(x, y), gl = f.pixel(x, y);
            int d = 0;
            for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(channel(soft, c) - int((gl >> (24 - 8 * c)) & 255)));
            worst = std::max(worst, d);
            colours.insert(soft);
            off += d > tolerance;
            ++compared;
          }
        std::printf("[ measured ] %s %s %s: %d of %d pixels differ by more than %d, worst %d\n", m.name,
                    kModes[mode], smoothed ? "smoothed" : "nearest", off, compared, tolerance, worst);
        EXPECT_GT(compared, 1000);
        EXPECT_GT(colours.size(), 20u);
        if (mode == 3) {
          if (!m.centred) {
            EXPECT_GT(off, 0);  // the fixture sees the fault it guards against
          }
        } else {
          EXPECT_EQ(off, 0);
        }
      }
    }
  EXPECT_TRUE(glNoErrorPending(GlApi::real()));
}

// A bitmap fill of an image that says it has no alpha is opaque: its
// texels replace what lies below, their colour as stored and alpha 255,
// as the rasterizer stores such a fill's pixels (the GPU had blended them
// by their alpha); with the alpha flag, or under a fading transform, both
// blend it over. The whole pixel (alpha too) is compared inside the fill.
TEST(GLRendererTextures, AnImageWithoutAlphaReplacesWhatLiesBelowAsTheRasterizerDoes) {
  constexpr int kW = 40, kH = 32;
  RendererFixture f(kW, kH);
  TQ_NEED_GL(f);
  BitmapImage image;
  ASSERT_TRUE(image.create(BitmapImage::kArgb32, 4, 4, nullptr, false, true));
  // Premultiplied texels, half of them translucent.
  const uint32_t texels[4] = {0xffc02000u, 0x80400040u, 0x40002010u, 0xff00ff00u};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      reinterpret_cast<uint32_t*>(image.bits() + size_t(y) * size_t(image.rowBytes()))[x] = texels[(x + 2 * y) % 4];
  ColorTransformRecord fading;
  fading.kind = ColorTransformRecord::kMultipliers;
  fading.alphaMultiplier = 200;
  struct Case {
    const char* name;
    bool alpha;
    const ColorTransformRecord* ct;
    bool replaces;
  } cases[] = {
      {"no alpha flag", false, nullptr, true},
      {"alpha flag", true, nullptr, false},
      {"no alpha flag, fading", false, &fading, false},
  };
  constexpr uint32_t kBackdrop = 0xff3060a0u;
  GLRenderer gpu(GlApi::real());
  TestRasterHost host(1, 10);
  MemoryPixelBuffer buffer(&host, kW, kH, 2);
  Rasterizer raster(&host);
  raster.attach(&buffer, nullptr, 1);
  raster.setQualityFlags(0);
  raster.setTargetHoldsContent(true);
  // The fill over edges on both sides, over the backdrop; meshes: the
  // drawer's meshes for it.
  auto drawBoth = [&](const ColorTransformRecord* ct, RasterEdge* edges, int32_t meshes) {
    ASSERT_TRUE(buffer.lock(nullptr, 0));
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        reinterpret_cast<uint32_t*>(buffer.bits() + size_t(y) * buffer.rowBytes())[x] = kBackdrop;
    buffer.unlock(0);
    raster.reset();
    FillSource fill;
    fill.setBitmap(ct, &image, MATRIX{}, false, false);
    // 4 target pixels a texel, the image repeated over the shape.
    BitmapFillData* d = fill.bitmapData();
    d->inverse = MATRIX{};
    d->inverse.a = d->inverse.d = 65536 / 4;
    d->translateX = d->translateY = 0;
    fill.prepare(&raster);
    for (RasterEdge* e = edges; e; e = e->next) e->fill0 = &fill;
    gpu.beginFrame(f.target(), 1);
    gpu.clear(0x30 / 255.0f, 0x60 / 255.0f, 0xa0 / 255.0f, 1);
    StencilShapeDrawer drawer(gpu, 1, false, true);
    EXPECT_EQ(drawer.drawShape(edges, &fill), 1);
    EXPECT_EQ(drawer.meshes(), meshes);
    gpu.endFrame();
    raster.addShape(edges, &fill, nullptr, nullptr);
    raster.flush();
    fill.release();
  };
  // The software pixel, after checking the GPU's equals it (alpha too).
  auto same = [&](int x, int y) {
    const uint32_t soft = buffer.pixel32(x, y), gl = f.pixel(x, y);
    const uint32_t glArgb = (gl & 0xff) << 24 | gl >> 8;
    for (int ch = 0; ch < 4; ++ch)
      EXPECT_LE(std::abs(int((soft >> (8 * ch)) & 255) - int((glArgb >> (8 * ch)) & 255)), 2)
          << "pixel " << x << "," << y << " software " << std::hex << soft << " gl " << glArgb;
    return soft;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    image.setHasAlpha(c.alpha);
    FillSource probe;
    probe.setBitmap(c.ct, &image, MATRIX{}, false, false);
    EXPECT_EQ(probe.blendMode == 0, c.replaces);
    RasterEdge edges[2];
    edges[0].setLine(4, 4, 4, 28);
    edges[1].setLine(36, 28, 36, 4);
    edges[0].next = &edges[1];
    for (RasterEdge& e : edges) e.rule = kRuleNonZero;
    drawBoth(c.ct, edges, 0);
    int stored = 0;  // pixels holding a translucent texel's colour bytes as they are
    for (int y = 5; y < 27; ++y)
      for (int x = 5; x < 35; ++x) {
        const uint32_t soft = same(x, y);
        stored += (soft & 0xffffff) == 0x400040u || (soft & 0xffffff) == 0x002010u;
        EXPECT_EQ(soft >> 24, 255u);
      }
    if (c.replaces) EXPECT_GT(stored, 300);
    else EXPECT_EQ(stored, 0);
    // The same fill over a triangle is a mesh, which draws it so too.
    RasterEdge sides[2];
    sides[0].setLine(4, 4, 36, 28);
    sides[1].setLine(4, 28, 4, 4);
    sides[0].next = &sides[1];
    for (RasterEdge& e : sides) e.rule = kRuleEvenOdd;
    drawBoth(c.ct, sides, 1);
    for (int y = 8; y < 26; ++y)
      for (int x = 6; x < 6 + (y - 8) * 4 / 3; ++x) same(x, y);
  }
  EXPECT_TRUE(glNoErrorPending(GlApi::real()));
}


// A map bitmap whose scaled copies pick their pixels as a BitmapData's
// do (the copy the software filter reads at a scale other than 1).
class StageMapBitmap : public TestMapBitmap {
 public:
  StageMapBitmap(FilterTestHost& host, int32_t w, int32_t h,
                 int32_t format = PixelBuffer::k32BitOpaque)
      : TestMapBitmap(host, w, h, format), host_(host) {}
  PixelBuffer* scaledCopy(int32_t w, int32_t h) override {
    if (w <= 0 || h <= 0) return nullptr;
    MemoryPixelBuffer& from = buffer();
    scaled_ = host_.buffer(w, h, from.format());
    const int64_t stepX = nearestScaleStep(from.width(), w),
                  stepY = nearestScaleStep(from.height(), h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        scaled_->setPixel32(x, y,
                            from.pixel32(nearestScaleSource(x, stepX, from.width()),
                                         nearestScaleSource(y, stepY, from.height())));
    return scaled_.get();
  }

 private:
  FilterTestHost& host_;
  std::unique_ptr<MemoryPixelBuffer> scaled_;
};

// Filter chains on the GPU against the software filters, over an
// anti-aliased star landing on a transparent target: every pixel of the
// target (outside the software result: transparent) within the filter's
// bound per channel, and the mean difference under 0.3. The colour matrix
// and convolutions (padded in their colour or with their edges repeated,
// both reaching a pixel past the image) compute what the software does,
// up to the rounding of unpremultiplied colour, which a sharpening
// kernel's weight of 5 carries to 5; kept alpha is the centre pixel's, the
// edge pixel's past a covered edge when clamped. A blur of width 2 blurs
// (half a pixel each side), shadows cast up and to the left read only the
// object, and inner knocked-out shadows count what lies past the image's
// covered edges as covered. Blurs and the shadow family run the software
// filter's own box passes over the same frames (the shadow family's alpha
// frame, placed to 1/256 of a pixel with integer weights), so theirs agree
// exactly. A chain of two lands once; filters without a program draw
// nothing; the programs are made once.
TEST(GLRendererFilters, ChainsDrawAsTheSoftwareFiltersDo) {
  constexpr int kW = 112, kH = 112, kImage = 44, kAt = 34;
  RendererFixture f(kW, kH);
  TQ_NEED_GL(f);
  FilterTestHost host;
  std::unique_ptr<MemoryPixelBuffer> image = host.buffer(kImage, kImage);
  paintStar(*image, 0xffd04020u);
  // The star with its edges covered, as a Bitmap's often are: an opaque
  // band along the top and left, a translucent one along the right and
  // bottom, so what the filters do at the image's edge shows.
  std::unique_ptr<MemoryPixelBuffer> edgedImage = host.buffer(kImage, kImage);
  paintStar(*edgedImage, 0xffd04020u);
  for (int y = 0; y < kImage; ++y)
    for (int x = 0; x < kImage; ++x) {
      if (x < 4 || y < 4) edgedImage->setPixel32(x, y, 0xff2080c0u);
      else if (x >= kImage - 3 || y >= kImage - 3) edgedImage->setPixel32(x, y, 0x80402010u);
    }
  auto rgbaOf = [&](MemoryPixelBuffer& b) {
    std::vector<uint8_t> bytes(size_t(kImage) * kImage * 4);
    for (int y = 0; y < kImage; ++y)
      for (int x = 0; x < kImage; ++x) {
        const uint32_t p = b.pixel32(x, y);
        uint8_t* o = &bytes[(size_t(y) * kImage + size_t(x)) * 4];
        o[0] = uint8_t(p >> 16), o[1] = uint8_t(p >> 8), o[2] = uint8_t(p), o[3] = uint8_t(p >> 24);
      }
    return bytes;
  };
  const std::vector<uint8_t> rgba = rgbaOf(*image), edgedRgba = rgbaOf(*edgedImage);
  auto colorMatrix = [] {
    auto c = std::make_unique<CoreColorMatrixFilter>();
    const float m[20] = {0.3f, 0.6f, 0.1f, 0, 20, 0, 0.5f, 0.5f, 0, -10, 0.9f, 0, 0.2f, 0, 40, 0, 0, 0, 0.8f, 0};
    c->setMatrix(m);
    return c;
  };
  auto convolution = [](bool clamp, bool preserveAlpha = false) {
    auto c = std::make_unique<CoreConvolutionFilter>();
    c->resize(3, 3);
    const float k[9] = {0, -1, 0, -1, 5, -1, 0, -1, 0};
    std::copy(k, k + 9, c->matrix().begin());
    c->divisor = 1, c->bias = 8, c->preserveAlpha = preserveAlpha, c->clamp = clamp;
    c->defaultColor = 0x8040a0ffu;
    return c;
  };
  auto shadow = [](FilterType type) {
    std::unique_ptr<CoreDropShadowFilter> d;
    if (type == FilterType::kGlow) d = std::make_unique<CoreGlowFilter>();
    else d = std::make_unique<CoreDropShadowFilter>();
    d->color = 0xcc102060u;
    d->blurX = d->blurY = 4, d->quality = 1;
    d->distance = type == FilterType::kGlow ? 0 : 5, d->angle = M_PI / 4;
    return d;
  };
  // A map smaller than the image, placed inside it: waves in red and
  // green, blue and alpha (translucent) in the second.
  StageMapBitmap waves(host, 30, 26), translucent(host, 30, 26, PixelBuffer::k32BitAlpha);
  for (int y = 0; y < 26; ++y)
    for (int x = 0; x < 30; ++x) {
      const uint32_t r = uint32_t(128 + 110 * std::sin(x * 0.45)), g = uint32_t(128 + 100 * std::cos(y * 0.37));
      waves.buffer().setPixel32(x, y, 0xff000000u | r << 16 | g << 8 | 0x40);
      const uint32_t a = 96 + uint32_t(x + y) * 3, b = uint32_t(128 + 120 * std::sin((x + y) * 0.3));
      translucent.buffer().setPixel32(x, y, multiplyColorChannels(0xff000000u | 0x208000u | b, a));
    }
  auto displacement = [](TestMapBitmap& map, int32_t mode, float sx, float sy, int32_t cx = 1, int32_t cy = 2) {
    auto d = std::make_unique<CoreDisplacementMapFilter>();
    d->setMap(&map);
    d->mapPoint = {6, 9};
    d->componentX = cx, d->componentY = cy, d->mode = mode;
    d->setScale(sx, sy);
    d->color = 0x80ff8000u;
    std::vector<std::unique_ptr<CoreBitmapFilter>> v;
    v.push_back(std::move(d));
    return v;
  };
  struct Case {
    const char* name;
    std::function<std::vector<std::unique_ptr<CoreBitmapFilter>>()> make;
    int bound;
    bool edged = false;  // filters the star with covered edges
    float scale = 1;     // the object's scale, which also scales the map
  } cases[] = {
      {"colour matrix", [&] { std::vector<std::unique_ptr<CoreBitmapFilter>> v; v.push_back(colorMatrix()); return v; }, 2},
      {"convolution, clamped", [&] { std::vector<std::unique_ptr<CoreBitmapFilter>> v; v.push_back(convolution(true)); return v; }, 6},
      {"convolution, padded", [&] { std::vector<std::unique_ptr<CoreBitmapFilter>> v; v.push_back(convolution(false)); return v; }, 6},
      {"blur 4 x 4", [] { std::vector<std::unique_ptr<CoreBitmapFilter>> v; v.push_back(std::make_unique<CoreBlurFilter>(4, 4, 1)); return v; }, 0},
      {"blur 9 x 3, quality 2", [] { std::vector<std::unique_ptr<CoreBitmapFilter>> v; v.push_back(std::make_unique<CoreBlurFilter>(9, 3, 2)); return v; }, 0},
      {"blur 7.5 x 5, quality 3", [] { std::vector<std::unique_ptr<CoreBitmapFilter>> v; v.push_back(std::make_unique<CoreBlurFilter>(7.5, 5, 3)); return v; }, 0},
      {"blur 30 x 1, covered edges", [] { std::vector<std::unique_ptr<CoreBitmapFilter>> v; v.push_back(std::make_unique<CoreBlurFilter>(30, 1, 1)); return v; }, 0, true},
      // Wider than half its output: the software filter blurs it in a
      // working frame grown by the margins once more, whose rows hold the
      // whole 50-pixel box.
      {"blur 50 x 40, wider than the image", [] { std::vector<std::unique_ptr<CoreBitmapFilter>> v; v.push_back(std::make_unique<CoreBlurFilter>(50, 40, 1)); return v; }, 0},
      {"blur 3 x 3, quality 2, scale 1.5", [] { std::vector<std::unique_ptr<CoreBitmapFilter>> v; v.push_back(std::make_unique<CoreBlurFilter>(3, 3, 2)); return v; }, 0, false, 1.5f},
      {"drop shadow", [&] { std::vector<std::unique_ptr<CoreBitmapFilter>> v; v.push_back(shadow(FilterType::kDropShadow)); return v; }, 0},
      {"drop shadow 2 x 2, cast up and left", [&] {
         std::vector<std::unique_ptr<CoreBitmapFilter>> v;
         auto d = shadow(FilterType::kDropShadow);
         d->angle = 200 * M_PI / 180, d->distance = 3, d->blurX = d->blurY = 2;
         v.push_back(std::move(d));
         return v;
       }, 0},
      {"glow", [&] { std::vector<std::unique_ptr<CoreBitmapFilter>> v; v.push_back(shadow(FilterType::kGlow)); return v; }, 0},
      {"bevel", [] {
         std::vector<std::unique_ptr<CoreBitmapFilter>> v;
         auto b = std::make_unique<CoreBevelFilter>();
         b->color = 0xffffffffu, b->secondColor = 0xff000000u;
         b->blurX = b->blurY = 4, b->quality = 1, b->distance = 3, b->angle = M_PI / 4;
         v.push_back(std::move(b));
         return v;
       }, 0},
      {"gradient glow", [] {
         std::vector<std::unique_ptr<CoreBitmapFilter>> v;
         auto g = std::make_unique<CoreGradientFilter>(false);
         const uint32_t colors[2] = {0x00ffff00u, 0xffff0000u};
         const uint8_t ratios[2] = {0, 255};
         g->setStops(2, colors, ratios);
         g->blurX = g->blurY = 6, g->quality = 1;
         v.push_back(std::move(g));
         return v;
       }, 0},
      {"convolution, clamped, alpha kept", [&] { std::vector<std::unique_ptr<CoreBitmapFilter>> v; v.push_back(convolution(true, true)); return v; }, 6, true},
      {"convolution, padded, alpha kept", [&] { std::vector<std::unique_ptr<CoreBitmapFilter>> v; v.push_back(convolution(false, true)); return v; }, 6, true},
      {"inner knocked-out shadow", [&] {
         std::vector<std::unique_ptr<CoreBitmapFilter>> v;
         auto d = shadow(FilterType::kDropShadow);
         d->inner = d->knockout = true;
         v.push_back(std::move(d));
         return v;
       }, 0},
      {"inner knocked-out shadow 2 x 2, covered edges", [&] {
         std::vector<std::unique_ptr<CoreBitmapFilter>> v;
         auto d = shadow(FilterType::kDropShadow);
         d->inner = d->knockout = true;
         d->angle = 200 * M_PI / 180, d->distance = 3, d->blurX = d->blurY = 2, d->color = 0xffff0000u;
         v.push_back(std::move(d));
         return v;
       }, 0, true},
      {"drop shadow 5 x 3, quality 3, offset 4.7 at 0.3, scale 1.5", [&] {
         std::vector<std::unique_ptr<CoreBitmapFilter>> v;
         auto d = shadow(FilterType::kDropShadow);
         d->blurX = 5, d->blurY = 3, d->quality = 3, d->distance = 4.7, d->angle = 0.3, d->strength = 400;
         v.push_back(std::move(d));
         return v;
       }, 0, false, 1.5f},
      {"inner glow over the object, covered edges", [&] {
         std::vector<std::unique_ptr<CoreBitmapFilter>> v;
         auto d = shadow(FilterType::kGlow);
         d->inner = true, d->blurX = 7, d->blurY = 5, d->quality = 2;
         v.push_back(std::move(d));
         return v;
       }, 0, true},
      {"knocked-out glow, hidden object", [&] {
         std::vector<std::unique_ptr<CoreBitmapFilter>> v;
         auto d = shadow(FilterType::kGlow);
         d->knockout = true, d->drawSource = false, d->strength = 600;
         v.push_back(std::move(d));
         return v;
       }, 0},
      {"full bevel, inner", [] {
         std::vector<std::unique_ptr<CoreBitmapFilter>> v;
         auto b = std::make_unique<CoreBevelFilter>();
         b->color = 0xc0ffff80u, b->secondColor = 0xa0200040u;
         b->blurX = 5, b->blurY = 3, b->quality = 2, b->distance = 2.5, b->angle = 2.2, b->fullBevel = true;
         b->inner = true;
         v.push_back(std::move(b));
         return v;
       }, 0, true},
      {"full bevel, outer", [] {
         std::vector<std::unique_ptr<CoreBitmapFilter>> v;
         auto b = std::make_unique<CoreBevelFilter>();
         b->color = 0xc0ffff80u, b->secondColor = 0xa0200040u;
         b->blurX = 5, b->blurY = 3, b->quality = 2, b->distance = 2.5, b->angle = 2.2, b->fullBevel = true;
         v.push_back(std::move(b));
         return v;
       }, 0},
      {"gradient bevel, knocked out", [] {
         std::vector<std::unique_ptr<CoreBitmapFilter>> v;
         auto g = std::make_unique<CoreGradientFilter>(true);
         const uint32_t colors[3] = {0xff0000ffu, 0x00000000u, 0xc0ffe000u};
         const uint8_t ratios[3] = {0, 128, 255};
         g->setStops(3, colors, ratios);
         g->blurX = 5, g->blurY = 5, g->quality = 3, g->distance = 3, g->angle = 1.0, g->knockout = true;
         v.push_back(std::move(g));
         return v;
       }, 0},
      {"drop shadow, NaN angle and distance", [&] {
         std::vector<std::unique_ptr<CoreBitmapFilter>> v;
         auto d = shadow(FilterType::kDropShadow);
         d->angle = std::nan(""), d->distance = std::nan("");
         v.push_back(std::move(d));
         return v;
       }, 0},
      {"gradient glow, inner, full", [] {
         std::vector<std::unique_ptr<CoreBitmapFilter>> v;
         auto g = std::make_unique<CoreGradientFilter>(false);
         const uint32_t colors[2] = {0x00ffff00u, 0xffff0000u};
         const uint8_t ratios[2] = {0, 255};
         g->setStops(2, colors, ratios);
         g->blurX = g->blurY = 4, g->quality = 1, g->inner = true, g->fullBevel = true;
         v.push_back(std::move(g));
         return v;
       }, 0, true},

      {"displacement map, wrap", [&] { return displacement(waves, 0, 14.3f, 9.7f); }, 0},
      {"displacement map, clamp", [&] { return displacement(waves, 1, -20, 12); }, 0, true},
      {"displacement map, ignore", [&] { return displacement(waves, 2, 30, 30); }, 0, true},
      {"displacement map, colour", [&] { return displacement(waves, 3, 16, -10.5f); }, 0},
      {"displacement map, alpha and blue", [&] { return displacement(translucent, 1, 17, 23, 8, 4); }, 0, true},
      {"displacement map, one valid channel", [&] { return displacement(waves, 0, 25, 25, 3, 2); }, 0},
      {"displacement map, wrap, scale 2", [&] { return displacement(waves, 0, 14.3f, 9.7f); }, 0, false, 2},
      {"displacement map, clamp, scale 1.5", [&] { return displacement(waves, 1, -20, 12); }, 0, true, 1.5f},
      {"displacement map, colour, scale 0.75",
       [&] { return displacement(translucent, 3, 16, -10.5f, 8, 4); }, 0, false, 0.75f},
      {"colour matrix, then blur", [&] {
         std::vector<std::unique_ptr<CoreBitmapFilter>> v;
         v.push_back(colorMatrix());
         v.push_back(std::make_unique<CoreBlurFilter>(4, 4, 1));
         return v;
       }, 2},  // the colour matrix's own
  };
  GLRenderer gpu(GlApi::real());
  int32_t programsAfterFirstRound = 0;
  for (int round = 0; round < 2; ++round)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (round ? " (again)" : ""));
      std::vector<std::unique_ptr<SurfaceFilter>> filters;
      for (auto& bf : c.make()) filters.push_back(std::make_unique<CoreSurfaceFilter>(std::move(bf), &host));
      // The software chain, as the cache update runs it.
      std::unique_ptr<MemoryPixelBuffer> shown;
      PixelBuffer* in = c.edged ? edgedImage.get() : image.get();
      int32_t ox = 0, oy = 0;
      for (auto& sf : filters) {
        SRECT out{0, in->width(), 0, in->height()};
        ASSERT_TRUE(sf->outputPixels(out, SRECT{0, in->width(), 0, in->height()}, c.scale, c.scale));
        auto next = host.buffer(out.xmax - out.xmin, out.ymax - out.ymin);
        ASSERT_TRUE(sf->apply(in, SRECT{0, in->width(), 0, in->height()}, next.get(), SPOINT{0, 0},
                              SRECT{0, in->width(), 0, in->height()}, c.scale, c.scale));
        ox += out.xmin, oy += out.ymin;
        shown = std::move(next);
        in = shown.get();
      }
      std::vector<std::unique_ptr<GpuFilterProgram>> programs;
      std::vector<GpuFilterProgram*> chain;
      for (auto& sf : filters) {
        GpuFilterParams params;
        ASSERT_TRUE(sf->gpuParams(params));
        programs.push_back(createFilterProgram(params));
        chain.push_back(programs.back().get());
      }
      gpu.beginFrame(f.target(), 1);
      gpu.clear(0, 0, 0, 0);
      GLRenderer::FilterSource source{gpu.frameTexture(kImage, kImage, (c.edged ? edgedRgba : rgba).data()), kImage,
                                      kImage};
      FloatRect dest{kAt, kAt, kAt + kImage, kAt + kImage};
      ASSERT_TRUE(gpu.applyFilters(source, SRECT{0, kImage, 0, kImage}, dest, chain, LayerComposite{},
                                   c.scale, c.scale));
      gpu.endFrame();
      EXPECT_LT(dest.x0, float(kAt) + 0.01f);
      int worst = 0, worstX = 0, worstY = 0;
      uint32_t worstSoft = 0, worstGl = 0;
      int64_t sum = 0;
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          const int sx = x - kAt - ox, sy = y - kAt - oy;
          const uint32_t soft = sx >= 0 && sy >= 0 && sx < shown->width() && sy < shown->height() ? shown->pixel32(sx, sy) : 0;
          const uint32_t gl = f.pixel(x, y);
          const uint32_t glArgb = (gl & 0xff) << 24 | gl >> 8;
          for (int ch = 0; ch < 4; ++ch) {
            const int d = std::abs(int((soft >> (8 * ch)) & 255) - int((glArgb >> (8 * ch)) & 255));
            if (d > worst) worst = d, worstX = x, worstY = y, worstSoft = soft, worstGl = glArgb;
            sum += d;
          }
        }
      EXPECT_LE(worst, c.bound);
      EXPECT_LE(double(sum) / (double(kW) * kH * 4), 0.25);
      RecordProperty(std::string("worst ") + c.name, worst);
      RecordProperty(std::string("mean x1000 ") + c.name, int(sum * 1000 / (int64_t(kW) * kH * 4)));
      std::printf("%-28s worst %3d at (%d,%d) software %08x gl %08x, mean %.3f\n", c.name, worst, worstX, worstY,
                  worstSoft, worstGl, double(sum) / (double(kW) * kH * 4));
      if (round == 0) programsAfterFirstRound = gpu.programCount();
    }
  // The second round made no program: each pass kind was built once.
  EXPECT_EQ(gpu.programCount(), programsAfterFirstRound);
  // A shadow cast past the texture limit fails the chain cleanly (the
  // caller draws it in software): nothing lands, no GL error.
  {
    GpuFilterParams far;
    far.type = 0, far.blurX = far.blurY = 4, far.quality = 1, far.distance = 1e6, far.color = 0xff000000u;
    std::unique_ptr<GpuFilterProgram> cast = createFilterProgram(far);
    gpu.beginFrame(f.target(), 1);
    gpu.clear(0, 0, 0, 0);
    GLRenderer::FilterSource farSource{gpu.frameTexture(kImage, kImage, rgba.data()), kImage, kImage};
    FloatRect farDest{kAt, kAt, kAt + kImage, kAt + kImage};
    EXPECT_FALSE(gpu.applyFilters(farSource, SRECT{0, kImage, 0, kImage}, farDest, {cast.get()}, LayerComposite{}, 1, 1));
    gpu.endFrame();
    EXPECT_EQ(f.pixel(kAt + kImage / 2, kAt + kImage / 2), 0u);
    EXPECT_TRUE(glNoErrorPending(GlApi::real()));
  }
  // A filter without a program: nothing is drawn.
  gpu.beginFrame(f.target(), 1);
  gpu.clear(0, 0, 0, 0);
  GLRenderer::FilterSource source{gpu.frameTexture(kImage, kImage, rgba.data()), kImage, kImage};
  FloatRect dest{kAt, kAt, kAt + kImage, kAt + kImage};
  const int64_t passes = gpu.filterPasses();
  EXPECT_FALSE(gpu.applyFilters(source, SRECT{0, kImage, 0, kImage}, dest, {nullptr}, LayerComposite{}, 1, 1));
  gpu.endFrame();
  EXPECT_EQ(gpu.filterPasses(), passes);
  EXPECT_EQ(f.pixel(kAt + kImage / 2, kAt + kImage / 2), 0u);
  // The last pass lands through the colour transform given: an identity
  // colour matrix at half alpha leaves the star's straight colour and
  // halves its alpha over the transparent target.
  GpuFilterParams identity;
  identity.type = 6;
  identity.matrix[0] = identity.matrix[6] = identity.matrix[12] = identity.matrix[18] = 1;
  std::unique_ptr<GpuFilterProgram> plain = createFilterProgram(identity);
  LayerComposite half;
  half.transformed = true;
  half.scale[3] = 0.5f;
  gpu.beginFrame(f.target(), 1);
  gpu.clear(0, 0, 0, 0);
  source.texture = gpu.frameTexture(kImage, kImage, rgba.data());
  dest = FloatRect{kAt, kAt, kAt + kImage, kAt + kImage};
  EXPECT_TRUE(gpu.applyFilters(source, SRECT{0, kImage, 0, kImage}, dest, {plain.get()}, half, 1, 1));
  gpu.endFrame();
  const uint32_t centre = f.pixel(kAt + kImage / 2, kAt + kImage / 2);  // R G B A
  EXPECT_NEAR(int(centre & 255), 128, 2);
  EXPECT_NEAR(int(centre >> 24), 0xd0 / 2, 2);
  EXPECT_TRUE(glNoErrorPending(GlApi::real()));
}

TEST(GLRendererFilters, DisplacementMapsGoUpOncePerChange) {
  // A chain painted again over the same map (new settings and program
  // each paint, as the stage makes them) uploads nothing; a changed map
  // goes up and draws its own move; the first map, still kept, comes back
  // without an upload; after releaseGL it goes up again.
  constexpr int kW = 16, kH = 4;
  RendererFixture f(kW, kH);
  TQ_NEED_GL(f);
  std::vector<uint8_t> rgba(size_t(kW) * kH * 4);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      uint8_t* o = &rgba[(size_t(y) * kW + size_t(x)) * 4];
      o[0] = uint8_t(x * 16), o[1] = 0, o[2] = 0, o[3] = 255;
    }
  // Red 128 moves nothing; red 255 at this scale moves one whole pixel
  // ((255 - 128) * 517 / 256 = 256 in 1/256 pixels).
  auto params = [&](uint8_t red) {
    GpuFilterParams d;
    d.type = 8, d.mapWidth = kW, d.mapHeight = kH, d.componentX = 1, d.mode = 1;
    d.dispScaleX = 517.0f / 256;
    // A new copy each paint: the renderer knows it by its bytes.
    std::vector<uint8_t> map(size_t(kW) * kH * 4, 128);
    for (size_t i = 0; i < map.size(); i += 4) map[i] = red;
    d.map = std::make_shared<const std::vector<uint8_t>>(std::move(map));
    return d;
  };
  GLRenderer gpu(GlApi::real());
  auto paint = [&](uint8_t red) {
    std::unique_ptr<GpuFilterProgram> program = createFilterProgram(params(red));
    gpu.beginFrame(f.target(), 1);
    gpu.clear(0, 0, 0, 0);
    GLRenderer::FilterSource source{gpu.frameTexture(kW, kH, rgba.data()), kW, kH};
    FloatRect dest{0, 0, kW, kH};
    EXPECT_TRUE(gpu.applyFilters(source, SRECT{0, kW, 0, kH}, dest, {program.get()}, LayerComposite{}, 1, 1));
    gpu.endFrame();
    return f.pixel(5, 1) >> 24;  // red of a middle column
  };
  const struct {
    uint8_t red;
    bool releaseFirst;
    uint32_t column;
    int64_t uploads;
  } steps[] = {{128, false, 5, 1}, {128, false, 5, 1}, {255, false, 6, 2},
               {128, false, 5, 2}, {255, false, 6, 2}, {128, true, 5, 3}};
  for (const auto& s : steps) {
    SCOPED_TRACE(::testing::Message() << "red " << int(s.red) << (s.releaseFirst ? " after releaseGL" : ""));
    if (s.releaseFirst) gpu.releaseGL();
    EXPECT_EQ(paint(s.red), s.column * 16);
    EXPECT_EQ(gpu.filterMapUploads(), s.uploads);
  }
  EXPECT_TRUE(glNoErrorPending(GlApi::real()));
}

TEST(GLRendererFilters, WideImagesKeepTheirColumns) {
  // An identity colour matrix over a wide image of one-pixel columns, and
  // a convolution picking the left neighbour: every column lands where it
  // was (texture positions past a half float's precision stay exact).
  constexpr int kW = 2000, kH = 4;
  RendererFixture f(kW, kH);
  TQ_NEED_GL(f);
  std::vector<uint8_t> rgba(size_t(kW) * kH * 4);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      uint8_t* o = &rgba[(size_t(y) * kW + size_t(x)) * 4];
      o[0] = uint8_t(x * 37), o[1] = uint8_t(x * 11 + y), o[2] = uint8_t(x >> 3), o[3] = 255;
    }
  GpuFilterParams identity;
  identity.type = 6;
  identity.matrix[0] = identity.matrix[6] = identity.matrix[12] = identity.matrix[18] = 1;
  GpuFilterParams left;
  left.type = 5, left.matrixX = 3, left.matrixY = 1, left.kernel = {1, 0, 0}, left.clamp = true;
  for (const GpuFilterParams* params : {&identity, &left}) {
    SCOPED_TRACE(params->type);
    std::unique_ptr<GpuFilterProgram> program = createFilterProgram(*params);
    GLRenderer gpu(GlApi::real());
    gpu.beginFrame(f.target(), 1);
    gpu.clear(0, 0, 0, 0);
    GLRenderer::FilterSource source{gpu.frameTexture(kW, kH, rgba.data()), kW, kH};
    FloatRect dest{0, 0, kW, kH};
    ASSERT_TRUE(gpu.applyFilters(source, SRECT{0, kW, 0, kH}, dest, {program.get()}, LayerComposite{}, 1, 1));
    gpu.endFrame();
    int wrong = 0;
    for (int x = 1; x < kW - 1 && wrong < 3; ++x) {
      const int from = params->type == 5 ? x - 1 : x;
      const uint8_t* p = &rgba[(size_t(kW) + size_t(from)) * 4];  // row 1
      const uint32_t want = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | 255u;
      const uint32_t got = f.pixel(x, 1);
      if (got != want) ADD_FAILURE() << "column " << x << ": " << std::hex << got << " not " << want << std::dec, ++wrong;
    }
  }
}

}  // namespace
}  // namespace tq::gles
