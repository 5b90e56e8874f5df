// The GL display context as the home of textures, pixel buffers and layers,
// on llvmpipe through the platform surface: its resources keep their pixels
// across a lost context, layers fill and draw into textures as the software
// path would, and render textures borrow the context's framebuffer objects.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "ios/eagl_surface/eagl_surface.h"
#include "render/gles/gl_pixel_buffer.h"
#include "render/gles/gl_render_pixel_buffer.h"
#include "render/gles/gl_test_support.h"
#include "render/gles/gl_texture.h"
#include "render/gles/render_target.h"
#include "render/gles/screen_display_context.h"
#include "render/pixels/software_pixel_buffer.h"

namespace tq::ios {
namespace {

using gles::GLTexture;
using gles::GLuint;

struct ResourceLockOwner : PixelLockOwner {
  SpinLock lock;
  SpinLock& pixelLock() override { return lock; }
};

// A live display context over the platform surface.
class GlResources : public ::testing::Test {
 protected:
  void SetUp() override {
    auto surface = EAGLSurface::create(64, 48);
    if (!surface) GTEST_SKIP() << "no GL surface";
    context_ = std::make_unique<gles::testing::TestGLContext>(std::move(surface), 64, 48, nullptr);
    ASSERT_TRUE(context_->initialise(1));
  }
  void TearDown() override { context_.reset(); }

  std::vector<uint8_t> texels(GLuint name, int32_t w, int32_t h) {
    std::vector<uint8_t> out(size_t(w) * size_t(h) * 4);
    EXPECT_TRUE(context_->readTexture(name, w, h, out.data()));
    return out;
  }
  std::vector<uint8_t> texels(const GLTexture& t) { return texels(t.name(), t.textureWidth(), t.textureHeight()); }

  std::unique_ptr<gles::testing::TestGLContext> context_;
};

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = static_cast<uint8_t>(random());
  return out;
}

// Locks the whole buffer and writes bytes (B, G, R, A) per pixel.
void paintResourceBuffer(PixelBuffer& b, uint32_t seed) {
  ASSERT_TRUE(b.lock(nullptr, 0));
  std::mt19937 random(seed);
  for (int32_t y = 0; y < b.height(); ++y) {
    for (int32_t x = 0; x < b.width(); ++x) {
      const uint32_t v = random();
      std::memcpy(b.bits() + int64_t(y) * b.rowBytes() + x * 4, &v, 4);
    }
  }
  b.unlock(0);
}

TEST_F(GlResources, TheContextIsItsTexturesContext) {
  EXPECT_EQ(context_->displayContext(), context_.get());
  EXPECT_TRUE(context_->canSetRowLength());  // ES 3
  // llvmpipe has the EXT form of BGRA textures only: stored RGBA, swapped.
  EXPECT_EQ(context_->formats()[11].format, gles::kGlRgba);
  EXPECT_TRUE(context_->formats().isFormatSwapped(11));
  const int32_t before = context_->count();
  GLTexture t(*context_, nullptr);
  ASSERT_TRUE(t.allocate(30, 10, 11));
  EXPECT_EQ(context_->count(), before + 1);
  EXPECT_GE(context_->totalBytes(), uint64_t(30 * 4 * 10));
  t.releaseGL(false);
}

// Every kind of resource comes back from a lost context with the pixels it
// held: textures of every stored layout (alpha drawn into a colour target
// to be read), a pixel buffer, a render texture and its sampling copy.
TEST_F(GlResources, ReleaseAllThenRestoreAllGivesBackEveryResourcesPixels) {
  const int32_t w = 19, h = 7;
  std::vector<std::unique_ptr<GLTexture>> textures;
  for (int32_t row : {15, 11, 9, 8, 5, 4, 14}) {
    auto t = std::make_unique<GLTexture>(*context_, nullptr);
    ASSERT_TRUE(t->allocate(w, h, row)) << row;
    const int32_t bpp = gles::defaultFormat(row).bitsPerPixel / 8;
    auto pixels = randomBytes(size_t(w) * h * bpp, 86 + row);
    ASSERT_TRUE(t->upload(0, 0, w, h, pixels.data(), int64_t(w) * bpp, row)) << row;
    textures.push_back(std::move(t));
  }
  ResourceLockOwner owner;
  gles::GLPixelBuffer plain(*context_, &owner, 40, 33, 0);
  ASSERT_TRUE(plain.createGLTexture());
  paintResourceBuffer(plain, 7);
  gles::GLRenderPixelBuffer drawn(*context_, &owner, 24, 20, gles::kGlBufferSamplingTexture);
  ASSERT_TRUE(drawn.createGLTexture());
  paintResourceBuffer(drawn, 8);
  const SRECT box{3, 11, 2, 9};
  ASSERT_TRUE(drawn.fillRect(&box, 0x80ff0000));
  drawn.finishTarget();
  // The sampling copy is a texture of its own.
  const auto sampled = randomBytes(size_t(drawn.textureWidth()) * drawn.textureHeight() * 4, 9);
  const gles::GlApi& gl = gles::GlApi::real();
  gl.bindTexture(gles::kGlTexture2D, drawn.samplingTexture());
  gl.texSubImage2D(gles::kGlTexture2D, 0, 0, 0, drawn.textureWidth(), drawn.textureHeight(), gles::kGlRgba,
                   gles::kGlUnsignedByte, sampled.data());
  gl.bindTexture(gles::kGlTexture2D, 0);

  std::vector<std::vector<uint8_t>> before;
  for (auto& t : textures) before.push_back(texels(*t));
  before.push_back(texels(plain.textureName(), plain.textureWidth(), plain.textureHeight()));
  before.push_back(texels(drawn.textureName(), drawn.textureWidth(), drawn.textureHeight()));
  before.push_back(texels(drawn.samplingTexture(), drawn.textureWidth(), drawn.textureHeight()));

  context_->releaseContext();
  for (auto& t : textures) EXPECT_FALSE(t->isValid());
  EXPECT_FALSE(plain.isValid());
  EXPECT_FALSE(drawn.isValid());
  ASSERT_TRUE(context_->initialise(1));

  std::vector<std::vector<uint8_t>> after;
  for (auto& t : textures) after.push_back(texels(*t));
  after.push_back(texels(plain.textureName(), plain.textureWidth(), plain.textureHeight()));
  after.push_back(texels(drawn.textureName(), drawn.textureWidth(), drawn.textureHeight()));
  after.push_back(texels(drawn.samplingTexture(), drawn.textureWidth(), drawn.textureHeight()));
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i], before[i]) << "resource " << i;
  // A texture is more than zeros (the read itself is not vacuous).
  EXPECT_NE(before[0], std::vector<uint8_t>(before[0].size(), 0));
  EXPECT_EQ(before.back(), sampled);
  for (auto& t : textures) t->releaseGL(false);
}

// The frame in the context's framebuffer object (plain, and multisampled:
// the samples get it back too) and a layer's own texture come back as well.
TEST(GlResourcesFrame, TheFrameAndLayersComeBackAfterALostContext) {
  for (int32_t factor : {1, 4}) {
    SCOPED_TRACE(factor);
    auto surface = EAGLSurface::create(40, 30);
    ASSERT_NE(surface, nullptr);
    gles::testing::TestGLContext context(std::move(surface), 40, 30, nullptr);
    ASSERT_TRUE(context.initialise(factor));
    EXPECT_EQ(context.framebufferObject()->samples() > 0, factor > 1);
    ASSERT_TRUE(context.bindRenderTarget(false, nullptr, true));
    context.clearTarget(false, false, 0, 0.2f, 0.4f, 0.6f, 1, 0);
    const SRECT corner{0, 20, 0, 10};
    context.setScissor(&corner);
    context.clearTarget(false, false, 0, 1, 0, 0, 1, 0);
    context.setScissor(nullptr);
    gles::LayerTarget layer(context, 0, 30, 20);
    ASSERT_TRUE(layer.prepare(0));
    ASSERT_TRUE(layer.activate());
    context.clearTarget(true, true, 0, 0, 1, 0.5f, 1, 1);
    ASSERT_TRUE(layer.present());
    auto read = [&](GLuint name, int32_t w, int32_t h) {
      std::vector<uint8_t> out(size_t(w) * size_t(h) * 4);
      EXPECT_TRUE(context.readTexture(name, w, h, out.data()));
      return out;
    };
    ASSERT_TRUE(context.framebufferObject()->finishOffscreen());
    const auto frame = read(context.framebufferObject()->texture(), 40, 30);
    const auto layered = read(layer.framebuffer().texture(), 30, 20);
    EXPECT_EQ(frame[0], 255);  // the red corner, GL's first row
    context.releaseContext();
    ASSERT_TRUE(context.initialise(factor));
    // Resolving the samples again shows what they hold.
    ASSERT_TRUE(context.framebufferObject()->finishOffscreen());
    EXPECT_EQ(read(context.framebufferObject()->texture(), 40, 30), frame);
    EXPECT_EQ(read(layer.framebuffer().texture(), 30, 20), layered);
    EXPECT_EQ(context.drainErrors(), 0u);
  }
}

// fillWithColour and drawInto through a kind-1 layer: the texels equal the
// software result (the image changed in memory, then uploaded).
TEST_F(GlResources, LayersFillAndDrawIntoTexturesAsTheSoftwarePathWould) {
  const int32_t w = 16, h = 12;
  gles::LayerPool layers(*context_);
  auto image = randomBytes(size_t(w) * h * 4, 12);
  GLTexture target(*context_, nullptr);
  ASSERT_TRUE(target.allocate(w, h, 11));
  ASSERT_TRUE(target.upload(0, 0, w, h, image.data(), w * 4, 11));

  // Fill: format 11 keeps B, G, R, A bytes, so red and blue are exchanged.
  const SRECT fill{2, 9, 3, 7};
  ASSERT_TRUE(target.fillWithColour(layers, fill, 0xff336699));
  for (int32_t y = fill.ymin; y < fill.ymax; ++y) {
    for (int32_t x = fill.xmin; x < fill.xmax; ++x) {
      const uint8_t bgra[4] = {0x99, 0x66, 0x33, 0xff};
      std::memcpy(&image[(size_t(y) * w + x) * 4], bgra, 4);
    }
  }
  GLTexture expected(*context_, nullptr);
  ASSERT_TRUE(expected.allocate(w, h, 11));
  ASSERT_TRUE(expected.upload(0, 0, w, h, image.data(), w * 4, 11));
  EXPECT_EQ(texels(target), texels(expected));

  // Draw a region of a pixel buffer (B, G, R, A bytes too) onto another
  // place, replacing, then composing a half-covered source over it.
  ResourceLockOwner owner;
  gles::GLPixelBuffer source(*context_, &owner, 8, 8, 0);
  ASSERT_TRUE(source.createGLTexture());
  ASSERT_TRUE(source.lock(nullptr, 0));
  std::vector<uint8_t> src(8 * 8 * 4);
  for (int32_t i = 0; i < 64; ++i) {
    // Premultiplied: opaque pixels on even columns, clear ones on odd.
    const uint8_t a = (i % 2) ? 0 : 255;
    const uint8_t px[4] = {uint8_t(a ? i * 3 : 0), uint8_t(a ? 200 - i : 0), uint8_t(a ? i : 0), a};
    std::memcpy(&src[size_t(i) * 4], px, 4);
  }
  for (int32_t y = 0; y < 8; ++y) std::memcpy(source.bits() + int64_t(y) * source.rowBytes(), &src[size_t(y) * 32], 32);
  source.unlock(0);
  const SRECT from{1, 5, 2, 5}, to{10, 14, 6, 9};
  for (bool blend : {false, true}) {
    SCOPED_TRACE(blend);
    ASSERT_TRUE(target.drawInto(layers, source, from, to, blend));
    for (int32_t y = 0; y < 3; ++y) {
      for (int32_t x = 0; x < 4; ++x) {
        const uint8_t* s = &src[(size_t(from.ymin + y) * 8 + from.xmin + x) * 4];
        uint8_t* d = &image[(size_t(to.ymin + y) * w + to.xmin + x) * 4];
        if (!blend || s[3] == 255) std::memcpy(d, s, 4);
      }
    }
    ASSERT_TRUE(expected.upload(0, 0, w, h, image.data(), w * 4, 11));
    EXPECT_EQ(texels(target), texels(expected));
    // Before the blended pass the target's clear pixels are refilled
    // opaque, so "over" shows in the expected bytes.
    ASSERT_TRUE(target.fillWithColour(layers, to, 0xff0000ff));
    for (int32_t y = to.ymin; y < to.ymax; ++y) {
      for (int32_t x = to.xmin; x < to.xmax; ++x) {
        const uint8_t bgra[4] = {0xff, 0, 0, 0xff};
        std::memcpy(&image[(size_t(y) * w + x) * 4], bgra, 4);
      }
    }
  }
  EXPECT_EQ(layers.layersMade(), 1);  // one layer served every pass
  EXPECT_EQ(layers.freeLayers(1), 1);
  EXPECT_EQ(context_->drainErrors(), 0u);

  // Nothing to draw into, or nothing to draw.
  GLTexture empty(*context_, nullptr);
  EXPECT_FALSE(empty.fillWithColour(layers, fill, 0xffffffff));
  EXPECT_TRUE(target.fillWithColour(layers, SRECT{5, 5, 0, 4}, 0xffffffff));
  EXPECT_TRUE(target.fillWithColour(layers, SRECT{-40, -20, 0, 4}, 0xffffffff));  // clipped away
  // Content-made rectangles: sources beyond the source fail, destinations
  // beyond the texture are clipped; nothing is drawn in either case here.
  const auto unchanged = texels(target);
  const SRECT hostileSources[] = {{-1, 4, 0, 4}, {0, 33, 0, 4}, {0, 4, 0, 0x7fffffff},
                                  {INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX}};
  for (const SRECT& r : hostileSources) EXPECT_FALSE(target.drawInto(layers, source, r, to, false));
  EXPECT_TRUE(target.drawInto(layers, source, from, SRECT{INT32_MIN, -1, 0, 4}, false));
  EXPECT_TRUE(target.drawInto(layers, source, from, SRECT{w, INT32_MAX, 0, h}, false));
  EXPECT_EQ(texels(target), unchanged);
  // A destination partly outside keeps the source's scale: columns 1-4 of
  // the source onto -2..2 put source columns 3 and 4 at 0 and 1.
  ASSERT_TRUE(target.drawInto(layers, source, SRECT{1, 5, 0, 1}, SRECT{-2, 2, 0, 1}, false));
  const auto shifted = texels(target);
  EXPECT_EQ(0, std::memcmp(&shifted[0], &src[3 * 4], 8));
  EXPECT_EQ(0, std::memcmp(&shifted[8], &unchanged[8], size_t(w - 2) * 4));
  target.releaseGL(false);
  expected.releaseGL(false);
}

TEST_F(GlResources, LayerTargetsOfBothKinds) {
  gles::LayerTarget layer(*context_, 0, 320, 240);
  layer.pushScissor(SRECT{1, 2, 3, 4});
  ASSERT_TRUE(layer.prepare(0));
  EXPECT_EQ(layer.full.xmax, 320);
  EXPECT_EQ(layer.full.ymax, 240);
  EXPECT_TRUE(layer.scissors.empty());
  EXPECT_FLOAT_EQ(layer.depth, 0.999f);
  EXPECT_FLOAT_EQ(layer.depthStep, 0.001f);
  EXPECT_EQ(layer.flags(*context_), gles::kTextureRender);
  EXPECT_FALSE(layer.prepare(2));
  ASSERT_TRUE(layer.prepare(0));
  ASSERT_TRUE(layer.activate());
  context_->clearTarget(false, false, 0, 0, 0, 0, 1, 0);
  layer.pushScissor(SRECT{0, 10, 0, 10});  // the top-left corner
  ASSERT_TRUE(layer.activate());
  context_->clearTarget(true, true, 0, 0, 1, 0, 1, 1);  // kind 0 has depth and stencil
  EXPECT_TRUE(layer.present());
  EXPECT_EQ(context_->drainErrors(), 0u);
  auto px = texels(layer.framebuffer().texture(), 320, 240);
  EXPECT_EQ(px[(size_t(239) * 320 + 0) * 4 + 1], 255);  // GL's top row
  EXPECT_EQ(px[(size_t(0) * 320 + 0) * 4 + 1], 0);
  ASSERT_TRUE(layer.bind(*context_, 1, 0, gles::kFilterLinear));
  layer.unbind(*context_, 1);

  const int32_t sizes[][2] = {{0, 10}, {10, -1}, {0x7fffffff, 4}, {100000, 8}};
  for (const auto& s : sizes) {
    gles::LayerTarget bad(*context_, 1, s[0], s[1]);
    EXPECT_FALSE(bad.prepare(1)) << s[0] << "x" << s[1];
    bad.setSize(s[0], s[1]);
    EXPECT_FALSE(bad.prepare(0)) << s[0] << "x" << s[1];
  }
}

// Render textures borrow the context's framebuffer objects while they are
// targets and give them back; the next one, of another size, takes the
// same object.
TEST_F(GlResources, RenderTexturesReusePooledFramebufferObjects) {
  ResourceLockOwner owner;
  gles::RenderTexturePixelBuffer a(*context_, &owner, 50, 40, gles::kGlBufferSamplesItself);
  gles::RenderTexturePixelBuffer b(*context_, &owner, 20, 70, gles::kGlBufferSamplesItself);
  ASSERT_TRUE(a.createGLTexture());
  ASSERT_TRUE(b.createGLTexture());
  const int32_t pooled = context_->pooledFramebuffers();
  for (gles::RenderTexturePixelBuffer* t : {&a, &b, &a}) {
    ASSERT_TRUE(t->prepare(1));
    ASSERT_TRUE(t->activate());
    EXPECT_TRUE(t->borrowsFramebuffer());
    EXPECT_EQ(context_->pooledFramebuffers(), 0);
    context_->clearTarget(false, false, 0, 0, 0, 1, 1, 0);
    EXPECT_TRUE(t->present());
    EXPECT_FALSE(t->borrowsFramebuffer());
    EXPECT_EQ(context_->pooledFramebuffers(), std::max(pooled, 1));
    uint8_t px[4];
    ASSERT_TRUE(t->readPixels(px, 4, 2, 2, 1, 1));
    EXPECT_EQ(px[0], 255);  // blue, in B, G, R, A
    t->finishTarget();
  }
  // One object served all three (a second would be in the pool now).
  EXPECT_EQ(context_->pooledFramebuffers(), std::max(pooled, 1));

  // The window surface draws into the context's own target, borrowing none.
  gles::RenderTexturePixelBuffer window(*context_, &owner, 64, 48, gles::kGlBufferWindowSurface);
  EXPECT_TRUE(window.supportsFastClear());
  ASSERT_TRUE(window.prepare(0));
  ASSERT_TRUE(window.activate());
  EXPECT_FALSE(window.borrowsFramebuffer());
  context_->clearTarget(false, false, 0, 0, 1, 0, 1, 0);
  EXPECT_TRUE(window.present());
  std::vector<uint8_t> frame(64 * 48 * 4);
  ASSERT_TRUE(context_->readTexture(context_->framebufferObject()->texture(), 64, 48, frame.data()));
  EXPECT_EQ(frame[1], 255);
  EXPECT_EQ(frame[0], 0);
}

// Render textures of one size taking turns keep the borrowed object's GL
// chain: it is built once, each turn only attaches the borrower's texture,
// and each texture holds only its own drawing.
TEST_F(GlResources, BorrowingAPooledFramebufferDoesNotRebuildIt) {
  ResourceLockOwner owner;
  gles::RenderTexturePixelBuffer a(*context_, &owner, 40, 24, gles::kGlBufferSamplesItself);
  gles::RenderTexturePixelBuffer b(*context_, &owner, 40, 24, gles::kGlBufferSamplesItself);
  ASSERT_TRUE(a.createGLTexture());
  ASSERT_TRUE(b.createGLTexture());
  const std::pair<gles::RenderTexturePixelBuffer*, float> turns[] = {
      {&a, 1.0f}, {&b, 0.0f}, {&a, 1.0f}, {&b, 0.0f}};
  for (const auto& [t, red] : turns) {
    ASSERT_TRUE(t->prepare(1));
    ASSERT_TRUE(t->activate());
    context_->clearTarget(false, false, 0, red, 1.0f - red, 0, 1, 0);
    EXPECT_TRUE(t->present());
    t->finishTarget();
  }
  for (const auto& [t, red] : {std::pair{&a, 255}, std::pair{&b, 0}}) {
    uint8_t px[4];
    ASSERT_TRUE(t->readPixels(px, 4, 3, 3, 1, 1));
    EXPECT_EQ(px[2], red);  // B, G, R, A
    EXPECT_EQ(px[1], 255 - red);
    t->finishTarget();  // the read borrowed the object again
  }
  ASSERT_EQ(context_->pooledFramebuffers(), 1);
  auto fbo = context_->acquireFramebuffer(true, a.textureWidth(), a.textureHeight(), 0);
  EXPECT_EQ(fbo->rebuilds(), 1) << "one chain served every turn";
  // A borrower that gives no texture draws into the object's own one.
  ASSERT_TRUE(fbo->bind());
  EXPECT_NE(fbo->texture(), a.textureName());
  EXPECT_NE(fbo->texture(), b.textureName());
  context_->clearTarget(false, false, 0, 0, 0, 1, 1, 0);
  EXPECT_EQ(texels(fbo->texture(), fbo->width(), fbo->height())[2], 255);
  uint8_t px[4];
  ASSERT_TRUE(b.readPixels(px, 4, 3, 3, 1, 1));
  EXPECT_EQ(px[0], 0) << "b's texture untouched";
  EXPECT_EQ(context_->drainErrors(), 0u);
  context_->recycleFramebuffer(std::move(fbo));
}

// Vertex and index buffers lose their names with the context (GL may give
// the same names to other objects afterwards) and when their pool goes;
// a nameless buffer ignores data and binds nothing.
TEST_F(GlResources, BuffersForgetTheirNamesWithTheContextAndThePool) {
  auto pool = std::make_unique<gles::BufferPool>(*context_);
  auto a = pool->createBuffer();
  auto b = pool->createBuffer();
  ASSERT_TRUE(a->isValid() && b->isValid());
  const float v[6] = {0, 1, 2, 3, 4, 5};
  ASSERT_TRUE(a->setVertexData(3, 2, 4, v));
  EXPECT_EQ(pool->byteSize(), 24u);
  b->release();
  EXPECT_EQ(pool->liveBuffers(), 1);
  EXPECT_EQ(pool->freeNames().size(), 1u);
  context_->releaseContext();
  EXPECT_FALSE(a->isValid());
  EXPECT_TRUE(pool->freeNames().empty()) << "the free names died with the context";
  EXPECT_FALSE(a->setVertexData(3, 2, 4, v));
  ASSERT_TRUE(context_->initialise(1));
  auto c = pool->createBuffer();
  ASSERT_TRUE(c->isValid());
  ASSERT_TRUE(c->setVertexData(3, 2, 4, v));
  EXPECT_EQ(context_->drainErrors(), 0u);
  pool.reset();
  EXPECT_FALSE(c->isValid()) << "the pool took its names along";
  c->release();  // no pool to give the name back to
  a.reset();
  c.reset();
}

// A snapshot of a GPU-backed target reads what GL drew (player rows, top
// first, B G R A; not the buffer's never-filled mapped bits), leaves the
// target as it was, and gives nothing once GL is gone.
TEST_F(GlResources, SnapshotReadsTheTargetsPixelsFromGl) {
  ResourceLockOwner owner;
  gles::GLRenderPixelBuffer target(*context_, &owner, 24, 20, 0);
  ASSERT_TRUE(target.createGLTexture());
  const uint32_t background = 0xff0000ff, red = 0xffff0000, grey = 0x80808000 | 0x40;
  const SRECT redBox{2, 9, 1, 6}, greyBox{12, 24, 14, 20};
  ASSERT_TRUE(target.fillRect(nullptr, background));
  ASSERT_TRUE(target.fillRect(&redBox, red));
  ASSERT_TRUE(target.fillRect(&greyBox, grey));
  target.finishTarget();
  auto expected = [&](int32_t x, int32_t y) {
    auto in = [&](const SRECT& r) { return x >= r.xmin && x < r.xmax && y >= r.ymin && y < r.ymax; };
    return in(greyBox) ? grey : in(redBox) ? red : background;
  };
  context_->target = &target;
  struct Case {
    bool hasRect;
    SRECT rect;
    int32_t x0, y0, width, height;
  } cases[] = {{false, {}, 0, 0, 24, 20}, {true, {5, 17, 3, 16}, 5, 3, 12, 13},
               {true, {20, 40, -5, 4}, 20, 0, 4, 4}};
  for (const Case& c : cases) {
    auto copy = context_->snapshot(c.hasRect ? &c.rect : nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->hardwareSide(), nullptr);
    EXPECT_TRUE(copy->flags() & gles::kHardwareSurfaceFlag);
    ASSERT_EQ(copy->width(), c.width);
    ASSERT_EQ(copy->height(), c.height);
    ASSERT_TRUE(copy->lock(nullptr, 0));
    int wrong = 0;
    for (int32_t y = 0; y < c.height; ++y)
      for (int32_t x = 0; x < c.width; ++x) {
        uint32_t v = 0;  // B, G, R, A in memory
        std::memcpy(&v, copy->bits() + int64_t(y) * copy->rowBytes() + x * 4, 4);
        wrong += v != expected(c.x0 + x, c.y0 + y);
      }
    copy->unlock(0);
    EXPECT_EQ(wrong, 0) << c.width << "x" << c.height;
  }
  EXPECT_EQ(target.lockCount(), 0);
  // The snapshot's lock uploaded nothing into the target.
  auto again = context_->snapshot(nullptr);
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(again->lock(nullptr, 0));
  uint32_t corner = 0;
  std::memcpy(&corner, again->bits() + 19 * again->rowBytes() + 23 * 4, 4);
  again->unlock(0);
  EXPECT_EQ(corner, grey);
  context_->releaseContext();
  EXPECT_EQ(context_->snapshot(nullptr), nullptr);
}

// Asking whether a resize is needed takes nothing from the surface: the
// resize that follows still reconfigures. Retained backing starts as the
// chosen format's.
TEST_F(GlResources, NeedsNewSurfaceAsksTheSurfaceWithoutTakingTheRequest) {
  ResourceLockOwner owner;
  SoftwarePixelBuffer small(&owner, 64, 48, PixelBuffer::k32BitAlpha, 0);
  SoftwarePixelBuffer large(&owner, 80, 60, PixelBuffer::k32BitAlpha, 0);
  context_->target = &small;
  EXPECT_FALSE(context_->needsNewSurface(64, 48));
  // A target already of the new size: only the surface knows it changes,
  // and asking twice still finds the change there.
  context_->target = &large;
  EXPECT_TRUE(context_->needsNewSurface(80, 60));
  EXPECT_TRUE(context_->needsNewSurface(80, 60));
  context_->target = &small;

  int32_t count = 0;
  const PixelFormatRecord* list = context_->surface()->formats(1, &count);
  ASSERT_GE(context_->chosenOffscreenFormat(), 0);
  const bool chosenRetained = (list[context_->chosenOffscreenFormat()].retained & 0xff) != 0;
  EXPECT_EQ(context_->retainedBacking(), chosenRetained);
  context_->setRetainedBacking(!chosenRetained);
  EXPECT_EQ(context_->retainedBacking(), !chosenRetained);

  ASSERT_TRUE(context_->resizeCommon(80, 60));
  EXPECT_EQ(context_->drawableWidth(), 80);
  EXPECT_EQ(context_->drawableHeight(), 60);
  context_->target = &large;
  EXPECT_FALSE(context_->needsNewSurface(80, 60));
  EXPECT_TRUE(context_->needsNewSurface(64, 48));
}

}  // namespace
}  // namespace tq::ios
