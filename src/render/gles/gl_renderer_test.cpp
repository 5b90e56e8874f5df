// The GL renderer on llvmpipe: its state cache through a GL call shim (a
// table that counts and forwards to the driver), merged clears, polygons,
// stencil-then-cover fills under both rules, mask levels past the
// stencil's counts (intersected, and formed again when a level closes),
// the layer pool over many frames, and the stencil shape drawer's paths.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "render/gles/gl_errors.h"
#include "render/gles/gl_renderer.h"
#include "render/gles/gl_test_support.h"
#include "render/gles/stencil_shape_drawer.h"
#include "standin/eagl/eagl.h"

namespace tq::gles {
namespace {

std::map<std::string, int> gShimCalls;

// The driver's table with the state and draw entries counted.
const GlApi& shimGl() {
  static const GlApi table = [] {
    GlApi t = GlApi::real();
#define TQ_SHIM(slot, R, params, args)                \
  t.slot = [] params -> R {                           \
    ++gShimCalls[#slot];                              \
    return GlApi::real().slot args;                   \
  }
    TQ_SHIM(enable, void, (GLenum a), (a));
    TQ_SHIM(disable, void, (GLenum a), (a));
    TQ_SHIM(blendFunc, void, (GLenum a, GLenum b), (a, b));
    TQ_SHIM(stencilFunc, void, (GLenum a, GLint b, GLuint c), (a, b, c));
    TQ_SHIM(stencilOp, void, (GLenum a, GLenum b, GLenum c), (a, b, c));
    TQ_SHIM(stencilOpSeparate, void, (GLenum a, GLenum b, GLenum c, GLenum d), (a, b, c, d));
    TQ_SHIM(stencilMask, void, (GLuint a), (a));
    TQ_SHIM(colorMask, void, (GLboolean a, GLboolean b, GLboolean c, GLboolean d), (a, b, c, d));
    TQ_SHIM(bindFramebuffer, void, (GLenum a, GLuint b), (a, b));
    TQ_SHIM(viewport, void, (GLint a, GLint b, GLsizei c, GLsizei d), (a, b, c, d));
    TQ_SHIM(scissor, void, (GLint a, GLint b, GLsizei c, GLsizei d), (a, b, c, d));
    TQ_SHIM(clear, void, (GLbitfield a), (a));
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
class RendererFixture {
 public:
  RendererFixture(int w, int h) : w_(w), h_(h) {
    context_ = standin::eagl::EAGLContext::initWithAPI(standin::eagl::kEAGLRenderingAPIOpenGLES3);
    if (!context_ || !standin::eagl::EAGLContext::setCurrentContext(context_.get())) return;
    const GlApi& gl = GlApi::real();
    gl.genFramebuffers(1, &fbo_);
    gl.bindFramebuffer(kGlFramebuffer, fbo_);
    gl.genRenderbuffers(2, rb_);
    gl.bindRenderbuffer(kGlRenderbuffer, rb_[0]);
    gl.renderbufferStorage(kGlRenderbuffer, kGlRgba8, w, h);
    gl.framebufferRenderbuffer(kGlFramebuffer, kGlColorAttachment0, kGlRenderbuffer, rb_[0]);
    gl.bindRenderbuffer(kGlRenderbuffer, rb_[1]);
    gl.renderbufferStorage(kGlRenderbuffer, kGlDepth24Stencil8, w, h);
    gl.framebufferRenderbuffer(kGlFramebuffer, kGlDepthStencilAttachment, kGlRenderbuffer, rb_[1]);
    ok_ = gl.checkFramebufferStatus(kGlFramebuffer) == kGlFramebufferComplete;
  }
  ~RendererFixture() {
    if (context_) {
      const GlApi& gl = GlApi::real();
      gl.deleteFramebuffers(1, &fbo_);
      gl.deleteRenderbuffers(2, rb_);
      standin::eagl::EAGLContext::setCurrentContext(nullptr);
    }
  }
  bool ok() const { return ok_; }
  GLRenderer::Target target() const { return {fbo_, w_, h_}; }
  // Pixel (x, y) with y from the top, as R G B A.
  uint32_t pixel(int x, int y) const {
    const GlApi& gl = GlApi::real();
    gl.bindFramebuffer(kGlFramebuffer, fbo_);
    uint8_t p[4] = {};
    gl.readPixels(x, h_ - 1 - y, 1, 1, kGlRgba, kGlUnsignedByte, p);
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  }

 private:
  int w_, h_;
  bool ok_ = false;
  standin::Ref<standin::eagl::EAGLContext> context_;
  GLuint fbo_ = 0, rb_[2] = {};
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
  r.drawPolygon(ring.data(), 17, solid(1, 0, 0));
  EXPECT_EQ(gShimCalls["drawArrays"], 1);
  r.endFrame();
  EXPECT_EQ(f.pixel(32, 32), kRed);
  EXPECT_EQ(f.pixel(2, 2), kWhite);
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

}  // namespace
}  // namespace tq::gles
