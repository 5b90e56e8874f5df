// Shared by the GL tests: the process's EGL teardown (every context gone,
// the display terminated and the driver's threads joined before exit, so
// sanitizers see no leak or race at exit), a GL table whose every entry
// counts its calls, and a surface that answers without GL.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "surface/window/gl_surface.h"
#include "render/gles/gl_api.h"
#include "render/gles/gl_display_context.h"
#include "render/gles/gl_renderer.h"
#include "standin/eagl/eagl.h"

namespace tq::gles::testing {

// Registered once per test program (a static of this header's users).
class EglTeardown : public ::testing::Environment {
 public:
  void TearDown() override { EXPECT_TRUE(standin::eagl::eaglReleaseDisplay()) << "a GL context outlived the tests"; }
};
inline ::testing::Environment* const kEglTeardown =
    ::testing::AddGlobalTestEnvironment(new EglTeardown);

// Calls by entry name; getError answers the queued errors first.
struct GlCalls {
  std::map<std::string, int> count;
  std::vector<GLenum> errors;
  std::vector<std::array<GLint, 4>> scissors;
  std::vector<std::array<GLfloat, 4>> clearColors;
  int total() const {
    int n = 0;
    for (const auto& [name, c] : count) n += c;
    return n;
  }
  int operator[](const std::string& name) const {
    auto it = count.find(name);
    return it == count.end() ? 0 : it->second;
  }
  void reset() { *this = GlCalls(); }
};
inline GlCalls gCalls;

// A GL table of counting stubs (no driver behind it).
inline const GlApi& countingGl() {
  static const GlApi table = [] {
    GlApi t{};
#define TQ_COUNT(slot, ...) t.slot = [](__VA_ARGS__) { ++gCalls.count[#slot]; }
    t.viewport = [](GLint, GLint, GLsizei, GLsizei) { ++gCalls.count["viewport"]; };
    t.scissor = [](GLint x, GLint y, GLsizei w, GLsizei h) {
      ++gCalls.count["scissor"];
      gCalls.scissors.push_back({x, y, w, h});
    };
    TQ_COUNT(enable, GLenum);
    TQ_COUNT(disable, GLenum);
    TQ_COUNT(bindFramebuffer, GLenum, GLuint);
    t.getError = []() -> GLenum {
      ++gCalls.count["getError"];
      if (gCalls.errors.empty()) return kGlNoError;
      GLenum e = gCalls.errors.front();
      gCalls.errors.erase(gCalls.errors.begin());
      return e;
    };
    t.getIntegerv = [](GLenum name, GLint* out) {
      ++gCalls.count["getIntegerv"];
      *out = name == kGlMaxTextureSize ? 4096 : (name == kGlMaxVertexAttribs ? 8 : 0);
    };
    t.getString = [](GLenum) -> const uint8_t* {
      ++gCalls.count["getString"];
      return nullptr;
    };
    t.clearColor = [](GLfloat r, GLfloat g, GLfloat b, GLfloat a) {
      ++gCalls.count["clearColor"];
      gCalls.clearColors.push_back({r, g, b, a});
    };
    TQ_COUNT(clearDepthf, GLfloat);
    TQ_COUNT(clearStencil, GLint);
    TQ_COUNT(clear, GLbitfield);
    TQ_COUNT(colorMask, GLboolean, GLboolean, GLboolean, GLboolean);
    TQ_COUNT(depthFunc, GLenum);
    TQ_COUNT(depthMask, GLboolean);
    TQ_COUNT(stencilMask, GLuint);
    TQ_COUNT(cullFace, GLenum);
    TQ_COUNT(activeTexture, GLenum);
    TQ_COUNT(bindTexture, GLenum, GLuint);
    TQ_COUNT(texParameteri, GLenum, GLenum, GLint);
    TQ_COUNT(useProgram, GLuint);
    TQ_COUNT(bindBuffer, GLenum, GLuint);
    TQ_COUNT(disableVertexAttribArray, GLuint);
    TQ_COUNT(readPixels, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*);
    TQ_COUNT(finish);
    TQ_COUNT(genFramebuffers, GLsizei, GLuint*);
    TQ_COUNT(deleteFramebuffers, GLsizei, const GLuint*);
    TQ_COUNT(genRenderbuffers, GLsizei, GLuint*);
    TQ_COUNT(deleteRenderbuffers, GLsizei, const GLuint*);
    TQ_COUNT(bindRenderbuffer, GLenum, GLuint);
    TQ_COUNT(renderbufferStorage, GLenum, GLenum, GLsizei, GLsizei);
    TQ_COUNT(renderbufferStorageMultisample, GLenum, GLsizei, GLenum, GLsizei, GLsizei);
    TQ_COUNT(framebufferRenderbuffer, GLenum, GLenum, GLenum, GLuint);
    TQ_COUNT(framebufferTexture2D, GLenum, GLenum, GLenum, GLuint, GLint);
    t.checkFramebufferStatus = [](GLenum) -> GLenum {
      ++gCalls.count["checkFramebufferStatus"];
      return kGlFramebufferComplete;
    };
    TQ_COUNT(blitFramebuffer, GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLbitfield, GLenum);
    TQ_COUNT(genTextures, GLsizei, GLuint*);
    TQ_COUNT(deleteTextures, GLsizei, const GLuint*);
    TQ_COUNT(texImage2D, GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*);
    TQ_COUNT(texSubImage2D, GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*);
    TQ_COUNT(pixelStorei, GLenum, GLint);
    TQ_COUNT(getRenderbufferParameteriv, GLenum, GLenum, GLint*);
    TQ_COUNT(stencilFunc, GLenum, GLint, GLuint);
    TQ_COUNT(stencilOp, GLenum, GLenum, GLenum);
    TQ_COUNT(stencilOpSeparate, GLenum, GLenum, GLenum, GLenum);
    TQ_COUNT(blendFunc, GLenum, GLenum);
    TQ_COUNT(vertexAttribPointer, GLuint, GLint, GLenum, GLboolean, GLsizei, const void*);
    TQ_COUNT(enableVertexAttribArray, GLuint);
    TQ_COUNT(vertexAttrib4fv, GLuint, const GLfloat*);
    TQ_COUNT(drawArrays, GLenum, GLint, GLsizei);
#undef TQ_COUNT
    return t;
  }();
  return table;
}

// A surface without GL: one RGBA8 record per level, window framebuffer 7.
class FakeSurface : public GLSurface {
 public:
  std::vector<PixelFormatRecord> list;
  bool fbo = false;
  int presents = 0;
  int32_t width = 64, height = 48;
  FakeSurface() {
    list.push_back({8, 8, 8, 8, 32, 0, 0, 0, 0, 0, 0});
    list.push_back({8, 8, 8, 8, 32, 0, 0, 4, 0, 0, 1});
  }
  uint32_t takeRequest(SurfaceRequest& r, int32_t w, int32_t h) override {
    if (w > 0 && h > 0) {
      width = w;
      height = h;
    }
    r.width = width;
    r.height = height;
    return 0;
  }
  bool takeChanged() override { return false; }
  const PixelFormatRecord* formats(int32_t, int32_t* count) override {
    *count = static_cast<int32_t>(list.size());
    return list.data();
  }
  int32_t maxLevel() const override { return 2; }
  uint32_t selectionRules() const override { return 0; }
  bool needsFramebufferObject() const override { return fbo; }
  bool configure(int32_t, int32_t) override { return true; }
  bool prepareFramebuffer() override { return true; }
  bool makeCurrent() override { return true; }
  uint32_t windowFramebuffer() const override { return 7; }
  void drawableSize(int32_t* w, int32_t* h) const override {
    *w = width;
    *h = height;
  }
  bool presentRenderbuffer() override {
    ++presents;
    return true;
  }
  void deleteStorage() override {}
  // What requestChanges answers (the request is not looked at).
  uint32_t pendingChanges = 0;
  uint32_t requestChanges(const SurfaceRequest&, int32_t, int32_t) const override {
    return pendingChanges;
  }
  int32_t glGeneration() const override { return 3; }
  bool hasExtension(const char*) const override { return false; }
  FramebufferCapabilities capabilities;
  FramebufferCapabilities framebufferCapabilities() const override { return capabilities; }
};

// The concrete context of the tests: the target pixel buffer is whatever
// the test sets (none by default); compose runs the given drawing (into the
// offscreen framebuffer when the surface needs one).
class TestGLContext final : public GLDisplayContext {
 public:
  using GLDisplayContext::GLDisplayContext;
  PixelBuffer* target = nullptr;
  PixelBuffer* pixelBuffer() override { return target; }
  int32_t kind() override { return 2; }
  std::function<void()> drawing;

 protected:
  void compose() override {
    if (drawing) drawing();
  }
};

// A GL ES 3 context with a W x H RGBA8 + depth-stencil framebuffer and a
// renderer drawing into it (tests may make renderers of their own).
class GlTarget {
 public:
  GlTarget(int w, int h) : w_(w), h_(h) {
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
    if (ok_) renderer_ = std::make_unique<GLRenderer>(gl);
  }
  ~GlTarget() {
    renderer_.reset();
    if (context_) {
      const GlApi& gl = GlApi::real();
      gl.deleteFramebuffers(1, &fbo_);
      gl.deleteRenderbuffers(2, rb_);
      standin::eagl::EAGLContext::setCurrentContext(nullptr);
    }
  }
  bool ok() const { return ok_; }
  GLRenderer::Target target() const { return {fbo_, w_, h_}; }
  GLRenderer& renderer() { return *renderer_; }
  void begin() {
    renderer_->beginFrame({fbo_, w_, h_}, 1);
    renderer_->clear(0, 0, 0, 0);
  }
  void end() { renderer_->endFrame(); }
  // R G B A of pixel (x, y), y from the top.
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
  std::unique_ptr<GLRenderer> renderer_;
};

#define TQ_GL_TARGET(f) \
  if (!(f).ok()) GTEST_SKIP() << "no GL: " << standin::eagl::eaglLastError()

}  // namespace tq::gles::testing
