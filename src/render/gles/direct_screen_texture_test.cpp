// Pixels between CPU memory and GL textures on llvmpipe: the direct screen
// texture (lock, upload order, bitmap context, sizes, lost context), the
// render pixel buffer's read-back paths, and alpha-only textures read back
// through a draw.
#include "render/gles/direct_screen_texture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "render/gles/gl_render_pixel_buffer.h"
#include "render/gles/gl_test_support.h"
#include "render/gles/gl_texture.h"
#include "standin/eagl/eagl.h"

namespace tq::gles {
namespace {

using standin::eagl::EAGLContext;

// An ES 3 context of the stand-in (llvmpipe) answering a chosen context kind.
class KindTextureContext final : public TextureContext {
 public:
  explicit KindTextureContext(int32_t kind, const GlApi* table = nullptr)
      : table_gl_(table ? table : &GlApi::real()), kind_(kind) {
    context_ = EAGLContext::initWithAPI(standin::eagl::kEAGLRenderingAPIOpenGLES3);
    if (context_) EAGLContext::setCurrentContext(context_.get());
  }
  ~KindTextureContext() override { EAGLContext::setCurrentContext(nullptr); }
  bool ok() const { return context_ != nullptr; }
  const GlApi& gl() const override { return *table_gl_; }
  bool makeCurrent() override { return context_ && EAGLContext::setCurrentContext(context_.get()); }
  int32_t maxTextureSize() override {
    GLint v = 0;
    gl().getIntegerv(kGlMaxTextureSize, &v);
    return v;
  }
  const FormatTable& formats() const override { return table_; }
  GLResourceList* resources() override { return &list_; }
  int32_t contextKind() override { return kind_; }
  bool driverHasAppleBgra() const {
    const uint8_t* e = gl().getString(kGlExtensionsString);
    return glHasExtension(reinterpret_cast<const char*>(e), "GL_APPLE_texture_format_BGRA8888");
  }

  // R, G, B, A bytes of (x, y, w, h) of a texture, GL's bottom row first.
  std::vector<uint8_t> read(GLuint name, int32_t x, int32_t y, int32_t w, int32_t h) {
    const GlApi& g = gl();
    GLuint fb = 0;
    g.genFramebuffers(1, &fb);
    g.bindFramebuffer(kGlFramebuffer, fb);
    g.framebufferTexture2D(kGlFramebuffer, kGlColorAttachment0, kGlTexture2D, name, 0);
    std::vector<uint8_t> out(size_t(w) * size_t(h) * 4);
    g.pixelStorei(kGlPackAlignment, 1);
    g.readPixels(x, y, w, h, kGlRgba, kGlUnsignedByte, out.data());
    g.bindFramebuffer(kGlFramebuffer, 0);
    g.deleteFramebuffers(1, &fb);
    return out;
  }

 private:
  standin::Ref<EAGLContext> context_;
  FormatTable table_;
  GLResourceList list_;
  const GlApi* table_gl_;
  int32_t kind_;
};

struct ScreenLockOwner : PixelLockOwner {
  SpinLock lock;
  SpinLock& pixelLock() override { return lock; }
};

TEST(ExtensionList, WholeNamesOnly) {
  const char* list = "GL_EXT_a GL_APPLE_texture_format_BGRA8888 GL_EXT_b";
  EXPECT_TRUE(glHasExtension(list, "GL_APPLE_texture_format_BGRA8888"));
  EXPECT_TRUE(glHasExtension("GL_APPLE_texture_format_BGRA8888", "GL_APPLE_texture_format_BGRA8888"));
  EXPECT_FALSE(glHasExtension("GL_APPLE_texture_format_BGRA8888x", "GL_APPLE_texture_format_BGRA8888"));
  EXPECT_FALSE(glHasExtension("GL_APPLE_texture_format_BGRA888", "GL_APPLE_texture_format_BGRA8888"));
  EXPECT_FALSE(glHasExtension(nullptr, "GL_EXT_a"));
  EXPECT_FALSE(glHasExtension(list, ""));
}

// The driver's table with the APPLE BGRA format added to its extension
// string (llvmpipe lists only the EXT form, but takes B G R A uploads into
// an RGBA texture as the APPLE form allows).
const GlApi& tableWithAppleBgra() {
  static const GlApi table = [] {
    GlApi t = GlApi::real();
    t.getString = [](GLenum name) -> const uint8_t* {
      if (name != kGlExtensionsString) return GlApi::real().getString(name);
      static const std::string list = [] {
        const uint8_t* e = GlApi::real().getString(kGlExtensionsString);
        return std::string(e ? reinterpret_cast<const char*>(e) : "") +
               " GL_APPLE_texture_format_BGRA8888";
      }();
      return reinterpret_cast<const uint8_t*>(list.c_str());
    };
    return t;
  }();
  return table;
}

// The lock packs the rectangle at the start of the CPU copy; the unlock
// uploads exactly it. Upload order follows the context kind and the driver:
// a direct context on a driver with the APPLE BGRA format keeps the player's
// bytes in true colour, everyone else uploads them as R G B A (the compose
// step then swaps).
TEST(DirectScreenTexture, LockPacksTheRectangleAndUnlockUploadsItInTheRightOrder) {
  struct Case {
    int32_t kind;
    bool apple;
  };
  for (const Case c : {Case{1, true}, Case{0, true}, Case{1, false}}) {
    SCOPED_TRACE(c.kind * 10 + c.apple);
    const int32_t kind = c.kind;
    KindTextureContext gl(kind, c.apple ? &tableWithAppleBgra() : nullptr);
    if (!gl.ok()) GTEST_SKIP() << "no GL";
    EXPECT_EQ(gl.driverHasAppleBgra(), c.apple || glHasExtension(reinterpret_cast<const char*>(
                                                      GlApi::real().getString(kGlExtensionsString)),
                                                  "GL_APPLE_texture_format_BGRA8888"));
    ScreenLockOwner owner;
    DirectScreenTexture screen(gl, &owner, 100, 50);
    ASSERT_TRUE(screen.createGLTexture());
    ASSERT_TRUE(screen.hasCpuCopy());
    EXPECT_EQ(screen.byteSize(), 100 * 50 * 4);
    EXPECT_EQ(screen.textureWidth(), 128);
    EXPECT_EQ(screen.textureHeight(), 64);
    const bool bgra = kind == 1 && gl.driverHasAppleBgra();
    EXPECT_EQ(screen.swapsRedAndBlue(), !bgra);

    const SRECT rect{10, 30, 20, 25};
    ASSERT_TRUE(screen.lock(&rect, 0));
    EXPECT_EQ(screen.rowBytes(), 80);
    EXPECT_EQ(screen.bits() + 20 * 80 + 10 * 4, screen.bitsEnd() - 100 * 50 * 4)
        << "pixel (10, 20) is the first byte of the copy";
    for (int32_t y = 20; y < 25; ++y) {
      for (int32_t x = 10; x < 30; ++x) {
        uint8_t* p = screen.bits() + int64_t(y) * 80 + x * 4;
        const uint8_t bgraPixel[4] = {uint8_t(x), uint8_t(y), 200, 255};  // B G R A
        std::memcpy(p, bgraPixel, 4);
      }
    }
    screen.unlock(0);
    EXPECT_EQ(screen.uploads(), 1);
    EXPECT_EQ(screen.bits(), nullptr);
    // GL rows are the buffer's rows (the texture is not flipped).
    auto inside = gl.read(screen.screenTexture(), 10, 20, 20, 5);
    const uint8_t* p0 = &inside[0];  // pixel (10, 20)
    if (bgra) {
      EXPECT_EQ(p0[0], 200);  // red
      EXPECT_EQ(p0[2], 10);   // blue
    } else {
      EXPECT_EQ(p0[0], 10);   // the player's blue byte in red
      EXPECT_EQ(p0[2], 200);
    }
    EXPECT_EQ(p0[1], 20);
    const uint8_t* last = &inside[(4 * 20 + 19) * 4];  // pixel (29, 24)
    EXPECT_EQ(last[1], 24);
    EXPECT_EQ(bgra ? last[2] : last[0], 29);
    // Outside the rectangle nothing was uploaded.
    auto outside = gl.read(screen.screenTexture(), 30, 20, 1, 1);
    EXPECT_EQ(outside[3], 0);
    outside = gl.read(screen.screenTexture(), 10, 25, 1, 1);
    EXPECT_EQ(outside[3], 0);

    // A discarded unlock uploads nothing.
    ASSERT_TRUE(screen.lock(nullptr, 0));
    screen.unlock(kCommitDiscard);
    EXPECT_EQ(screen.uploads(), 1);

    screen.releaseGLTexture();
    EXPECT_FALSE(screen.hasCpuCopy());
    EXPECT_EQ(screen.screenTexture(), 0u);
    EXPECT_EQ(screen.byteSize(), 0);
    EXPECT_FALSE(screen.lock(nullptr, 0));
  }
}

// With flag 0x40 the locked rectangle is a bitmap context's memory: what
// it fills is uploaded with the rectangle.
TEST(DirectScreenTexture, BitmapContextPaintsIntoTheLockedRectangle) {
  KindTextureContext gl(0);
  if (!gl.ok()) GTEST_SKIP() << "no GL";
  ScreenLockOwner owner;
  DirectScreenTexture screen(gl, &owner, 64, 32);
  ASSERT_TRUE(screen.createGLTexture());
  EXPECT_EQ(screen.bitmapContext(), nullptr) << "not locked";
  const SRECT rect{8, 24, 4, 12};
  ASSERT_TRUE(screen.lock(&rect, 0));
  auto* c = screen.bitmapContext();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(screen.bitmapContext(), c);
  std::memset(screen.bits() + 4 * screen.rowBytes() + 8 * 4, 0, size_t(screen.rowBytes()) * 8);
  standin::coregraphics::CGContextSetRGBFillColor(c, 1, 0, 0, 1);
  standin::coregraphics::CGContextFillRect(c, standin::coregraphics::CGRectMake(0, 0, 16, 8));
  screen.unlock(0);
  EXPECT_EQ(screen.bitmapContext(), nullptr) << "dropped by the unlock";
  // R G B A upload of the B G R A bytes: red lands in the third channel.
  auto texel = gl.read(screen.screenTexture(), 8, 4, 1, 1);
  EXPECT_EQ(texel[2], 255);
  EXPECT_EQ(texel[0], 0);
  texel = gl.read(screen.screenTexture(), 23, 11, 1, 1);
  EXPECT_EQ(texel[2], 255);
  DirectScreenTexture plain(gl, &owner, 64, 32, 0x4800);
  ASSERT_TRUE(plain.createGLTexture());
  ASSERT_TRUE(plain.lock(&rect, 0));
  EXPECT_EQ(plain.bitmapContext(), nullptr) << "no 0x40: no context";
  plain.unlock(kCommitDiscard);
}

TEST(DirectScreenTexture, HostileSizesFailBeforeAllocating) {
  KindTextureContext gl(1);
  if (!gl.ok()) GTEST_SKIP() << "no GL";
  ScreenLockOwner owner;
  const int32_t sizes[][2] = {{-1, 10}, {10, -4}, {0x7fffffff, 1}, {1, 0x40000001}, {100000, 100000}};
  for (const auto& s : sizes) {
    DirectScreenTexture screen(gl, &owner, s[0], s[1]);
    EXPECT_FALSE(screen.createGLTexture()) << s[0] << "x" << s[1];
    EXPECT_FALSE(screen.hasCpuCopy());
  }
  DirectScreenTexture empty(gl, &owner, 0, 10);
  EXPECT_TRUE(empty.createGLTexture());  // nothing to make
  EXPECT_FALSE(empty.hasCpuCopy());
}

// The resource list gives the screen texture back after a lost context:
// the GL texture and the CPU copy are made again.
TEST(DirectScreenTexture, ComesBackThroughTheResourceList) {
  KindTextureContext gl(1);
  if (!gl.ok()) GTEST_SKIP() << "no GL";
  ScreenLockOwner owner;
  DirectScreenTexture screen(gl, &owner, 40, 40);
  ASSERT_TRUE(screen.createGLTexture());
  gl.resources()->releaseAll();
  EXPECT_FALSE(screen.hasCpuCopy());
  EXPECT_TRUE(gl.resources()->restoreAll());
  EXPECT_TRUE(screen.hasCpuCopy());
  EXPECT_NE(screen.screenTexture(), 0u);
}

// The driver's table with names taken out of its extension string: the
// read-back then takes its other paths (R G B A storage without the BGRA
// read; the copy-and-flip without reversed rows).
template <int kVariant>
const GlApi& tableWithout() {
  static const GlApi table = [] {
    GlApi t = GlApi::real();
    t.getString = [](GLenum name) -> const uint8_t* {
      if (name != kGlExtensionsString) return GlApi::real().getString(name);
      static const std::string list = [] {
        const uint8_t* e = GlApi::real().getString(kGlExtensionsString);
        std::string all = e ? reinterpret_cast<const char*>(e) : "";
        const char* drop[] = {kVariant & 1 ? "GL_EXT_read_format_bgra" : nullptr,
                              kVariant & 2 ? "GL_ANGLE_pack_reverse_row_order" : nullptr};
        for (const char* d : drop) {
          if (!d) continue;
          const size_t at = all.find(d);
          if (at != std::string::npos) all.replace(at, std::strlen(d), "GL_none");
        }
        return all;
      }();
      return reinterpret_cast<const uint8_t*>(list.c_str());
    };
    return t;
  }();
  return table;
}

// Every read-back path gives the rows top first in B G R A: B G R A or
// R G B A storage, GL's reversed rows or the copy and flip; packed and
// padded destinations, the whole buffer and a rectangle inside it.
TEST(RenderBufferReadBack, ReversedRowsAndCopyAndFlipAgree) {
  const int32_t w = 37, h = 23;
  std::mt19937 random(37);
  std::vector<uint8_t> painted(size_t(w) * h * 4);
  for (auto& b : painted) b = static_cast<uint8_t>(random());
  struct Read {
    int32_t x, y, w, h;
    int64_t rowBytes;
  };
  const Read reads[] = {{0, 0, w, h, w * 4}, {0, 0, w, h, w * 4 + 12}, {3, 5, 20, 9, 20 * 4},
                        {3, 5, 20, 9, 20 * 4 + 4}, {36, 22, 1, 1, 4}};
  const GlApi* tables[] = {&GlApi::real(), &tableWithout<1>(), &tableWithout<2>(),
                           &tableWithout<3>()};
  for (int variant = 0; variant < 4; ++variant) {
    SCOPED_TRACE(variant);
    KindTextureContext gl(0, tables[variant]);
    if (!gl.ok()) GTEST_SKIP() << "no GL";
    ScreenLockOwner owner;
    GLRenderPixelBuffer b(gl, &owner, w, h, 0);
    ASSERT_TRUE(b.createGLTexture());
    EXPECT_EQ(b.storageFormat(), variant & 1 ? kGlRgba : kGlBgra) << "llvmpipe takes B G R A storage";
    ASSERT_TRUE(b.lock(nullptr, 0));
    for (int32_t y = 0; y < h; ++y) std::memcpy(b.bits() + int64_t(y) * b.rowBytes(), &painted[size_t(y) * w * 4], size_t(w) * 4);
    b.unlock(0);
    for (const Read& r : reads) {
      SCOPED_TRACE(r.x * 1000 + r.rowBytes);
      std::vector<uint8_t> out(size_t(r.rowBytes) * r.h, 0xEE);
      ASSERT_TRUE(b.readPixels(out.data(), r.rowBytes, r.x, r.y, r.w, r.h));
      int wrong = 0;
      for (int32_t row = 0; row < r.h; ++row) {
        // Top row first: GL row y + h - 1 - row, uploaded from the buffer's
        // row of that number; red and blue exchanged.
        const uint8_t* src = &painted[(size_t(r.y + r.h - 1 - row) * w + r.x) * 4];
        const uint8_t* dst = &out[size_t(row) * r.rowBytes];
        for (int32_t k = 0; k < r.w; ++k) {
          wrong += dst[k * 4] != src[k * 4 + 2] || dst[k * 4 + 1] != src[k * 4 + 1] ||
                   dst[k * 4 + 2] != src[k * 4] || dst[k * 4 + 3] != src[k * 4 + 3];
        }
        for (int64_t pad = int64_t(r.w) * 4; pad < r.rowBytes; ++pad) wrong += dst[pad] != 0xEE;
      }
      EXPECT_EQ(wrong, 0);
    }
  }
}

TEST(RenderBufferReadBack, SwapRedAndBlueAtEveryLength) {
  // Lengths that end in each of the eight-, four- and one-pixel steps.
  std::vector<uint8_t> in(4 * 16), out(4 * 16);
  for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i);
  for (int64_t n : {0, 1, 3, 4, 5, 8, 11, 13, 15}) {
    std::fill(out.begin(), out.end(), 0);
    swapRedAndBlue(in.data(), out.data(), n);
    for (int64_t i = 0; i < n; ++i) {
      EXPECT_EQ(out[i * 4], in[i * 4 + 2]);
      EXPECT_EQ(out[i * 4 + 1], in[i * 4 + 1]);
      EXPECT_EQ(out[i * 4 + 2], in[i * 4]);
      EXPECT_EQ(out[i * 4 + 3], in[i * 4 + 3]);
    }
    if (n < 16) {
      EXPECT_EQ(out[size_t(n) * 4 + 2], 0) << "nothing past the count";
    }
  }
  std::vector<uint8_t> same = in;
  swapRedAndBlue(same.data(), same.data(), 11);  // in place
  EXPECT_EQ(same[0], 2);
  EXPECT_EQ(same[42], 40);
}

// Alpha-only textures (format 14) cannot be a colour attachment in ES, so
// they are read back by drawing them into an RGBA texture: the alpha the
// GPU samples equals the software fetch's, exactly.
GLuint compileAlphaProgram(const GlApi& g) {
  const char* vs =
      "attribute vec2 p;\n"
      "varying vec2 t;\n"
      "void main() { t = p * 0.5 + 0.5; gl_Position = vec4(p, 0.0, 1.0); }\n";
  const char* fs =
      "precision mediump float;\n"
      "varying vec2 t;\n"
      "uniform sampler2D s;\n"
      "void main() { gl_FragColor = vec4(0.0, 0.0, 0.0, texture2D(s, t).a); }\n";
  auto shader = [&](GLenum kind, const char* text) {
    GLuint sh = g.createShader(kind);
    g.shaderSource(sh, 1, &text, nullptr);
    g.compileShader(sh);
    return sh;
  };
  GLuint program = g.createProgram();
  GLuint v = shader(0x8B31, vs), f = shader(0x8B30, fs);
  g.attachShader(program, v);
  g.attachShader(program, f);
  g.bindAttribLocation(program, 0, "p");
  g.linkProgram(program);
  g.deleteShader(v);
  g.deleteShader(f);
  GLint linked = 0;
  g.getProgramiv(program, 0x8B82, &linked);
  return linked ? program : 0;
}

TEST(AlphaTexture, ReadsBackThroughADrawAsTheSoftwareFetch) {
  KindTextureContext gl(0);
  if (!gl.ok()) GTEST_SKIP() << "no GL";
  const GlApi& g = gl.gl();
  std::mt19937 random(14);
  struct Case {
    int32_t w, h;
    int64_t pad;  // bytes beyond each row
  };
  for (const Case c : {Case{13, 5, 3}, Case{64, 2, 0}, Case{1, 1, 7}}) {
    SCOPED_TRACE(c.w);
    const int64_t rowBytes = c.w + c.pad;
    std::vector<uint8_t> pixels(size_t(rowBytes) * c.h);
    for (auto& b : pixels) b = static_cast<uint8_t>(random());
    GLTexture alpha(gl, nullptr);
    ASSERT_TRUE(alpha.allocate(c.w, c.h, 14));
    ASSERT_TRUE(alpha.upload(0, 0, c.w, c.h, pixels.data(), rowBytes, 14));
    const int32_t tw = alpha.textureWidth(), th = alpha.textureHeight();
    // The draw: one quad over an RGBA texture of the alpha texture's size.
    GLuint target = 0, fb = 0;
    g.genTextures(1, &target);
    g.bindTexture(kGlTexture2D, target);
    g.texImage2D(kGlTexture2D, 0, kGlRgba, tw, th, 0, kGlRgba, kGlUnsignedByte, nullptr);
    g.genFramebuffers(1, &fb);
    g.bindFramebuffer(kGlFramebuffer, fb);
    g.framebufferTexture2D(kGlFramebuffer, kGlColorAttachment0, kGlTexture2D, target, 0);
    ASSERT_EQ(g.checkFramebufferStatus(kGlFramebuffer), kGlFramebufferComplete);
    GLuint program = compileAlphaProgram(g);
    ASSERT_NE(program, 0u);
    g.useProgram(program);
    ASSERT_TRUE(alpha.bind(0, 0));  // nearest
    g.uniform1i(g.getUniformLocation(program, "s"), 0);
    g.viewport(0, 0, tw, th);
    g.disable(kGlBlend);
    const float quad[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
    g.bindBuffer(kGlArrayBuffer, 0);
    g.vertexAttribPointer(0, 2, 0x1406, 0, 0, quad);
    g.enableVertexAttribArray(0);
    g.drawArrays(0x0005, 0, 4);
    g.disableVertexAttribArray(0);
    g.bindFramebuffer(kGlFramebuffer, 0);
    auto got = gl.read(target, 0, 0, c.w, c.h);
    auto layout = makePixelLayout(14, pixels.data(), rowBytes, c.w, c.h, nullptr);
    std::vector<uint8_t> want(size_t(c.w) * 4);
    int mismatches = 0;
    for (int32_t y = 0; y < c.h; ++y) {
      layout->readRun(0, y, want.data(), c.w);
      for (int32_t x = 0; x < c.w; ++x) {
        mismatches += got[(size_t(y) * c.w + x) * 4 + 3] != want[size_t(x) * 4 + 3];
      }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(g.getError(), kGlNoError);
    g.useProgram(0);
    g.deleteProgram(program);
    g.deleteFramebuffers(1, &fb);
    g.deleteTextures(1, &target);
    alpha.releaseGL(false);
  }
}

}  // namespace
}  // namespace tq::gles
