#include "gpu3d/gl/gl_device3d.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "shader3d/kgal/kgal_builder.h"

namespace tq::gpu3d {
namespace {

using namespace tq::kgal;

// The compressed internal format a GPU's format bits give each block
// format: the first bit set in a fixed order, the low four bits for colour,
// the high four for colour with alpha; sRGB twins where GL has one.
TEST(GlCompressedFormat, FirstBitInOrderPerKind) {
  const struct {
    uint32_t bits;
    bool srgb;
    uint32_t gl;
  } order[] = {{0x00, false, 0},      {0x01, false, 0x83F0}, {0x05, false, 0x83F0}, {0x04, false, 0x8C00},
               {0x14, false, 0x8C00}, {0x10, false, 0x83F3}, {0x50, false, 0x83F3}, {0x40, false, 0x8C02},
               {0x08, false, 0x9274}, {0x08, true, 0x9275},  {0x88, false, 0x9274}, {0x80, false, 0x9278},
               {0x80, true, 0x9279},  {0x01, true, 0x83F0}};
  for (const auto& c : order) EXPECT_EQ(glCompressedFormatFor(c.bits, c.srgb), c.gl) << c.bits;

  const struct {
    uint32_t format, bits;
    bool selected;
    uint32_t gl;
  } select[] = {
      {kCompressed, 0x11, true, 0x83F0},       {kCompressedAlpha, 0x11, true, 0x83F3},
      {kCompressedSrgb, 0x88, true, 0x9275},   {kCompressedAlphaSrgb, 0x88, true, 0x9279},
      {kCompressedAlpha, 0x0F, false, 0},      {kCompressed, 0xF0, false, 0},
      {kCompressed, 0x44, true, 0x8C00},       {kCompressedAlpha, 0x44, true, 0x8C02},
      {kBgra, 0x00, true, GL_RGBA},            {kRgFloat, 0x11, false, 0},
      {kCompressedYCoCgAlpha, 0x11, true, 0x83F3}, {kCompressedYCoCgAlphaSrgb, 0x88, true, 0x9279},
  };
  for (const auto& c : select) {
    GlTextureFormat f;
    EXPECT_EQ(selectCompressedFormat(c.format, c.bits, 3, f), c.selected) << c.format << " " << c.bits;
    EXPECT_EQ(f.internalFormat, c.gl) << c.format << " " << c.bits;
    if (c.selected) {
      EXPECT_EQ(f.format, uint32_t(GL_RGBA));
      EXPECT_EQ(f.type, uint32_t(GL_UNSIGNED_BYTE));
    }
  }
}

constexpr uint32_t kSize = 64;

// Vertex: position va0 (x, y, z, w) through vc0..vc3, texture coordinates
// va1 into v0.
std::vector<uint8_t> transformVertex() {
  ProgramBuilder v(kVertex);
  v.op(kM44, kOutput, 0, 15, va(0), vc(0)).op(kMov, kVarying, 0, 15, va(1));
  return v.bytes();
}
std::vector<uint8_t> constantFragment() {
  ProgramBuilder f(kFragment);
  f.op(kMov, kOutput, 0, 15, vc(0));
  return f.bytes();
}
// readMode: how the sampler reads the texture (its format's, Device3D
// refuses another).
std::vector<uint8_t> textureFragment(uint8_t mip = 0, uint8_t filter = 0, uint8_t readMode = 0) {
  SamplerFields s;
  s.mipmap = mip, s.filter = filter, s.format = readMode;
  ProgramBuilder f(kFragment);
  f.op(kTex, kTemporary, 0, 15, vary(0), sampler(s)).op(kMov, kOutput, 0, 15, tmp(0));
  return f.bytes();
}

class GlDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    host_ = glsl::HeadlessGlHost::create(3, &why);
    if (!host_) GTEST_SKIP() << "no headless GL: " << why;
    device_ = std::make_unique<GLDevice3D>(*host_, -1, 30);
    ASSERT_TRUE(device_->initialize());
    ASSERT_TRUE(device_->configureBackBuffer(kSize, kSize, 0, true));
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    device_->setProgramConstants(0, identity, 0, 4, nullptr);
  }
  void TearDown() override {
    device_.reset();
    host_.reset();
  }

  // Samples fs0 the way a texture of this format is read.
  Ref<Program3DResource> samplingProgram(uint32_t format) {
    return program(transformVertex(), textureFragment(0, 0, uint8_t(textureFormatInfo(format)->readMode)));
  }
  Ref<Program3DResource> program(const std::vector<uint8_t>& v, const std::vector<uint8_t>& f) {
    Ref<Program3DResource> p = device_->createProgram(nullptr);
    Error3D e;
    EXPECT_TRUE(p->upload(v.data(), v.size(), f.data(), f.size(), &e)) << e.id;
    return p;
  }
  // A quad from (x0, y0) to (x1, y1) in clip space at depth z, texture
  // coordinates (0, 0) at the top left; indices in the given winding.
  void quad(float x0, float y0, float x1, float y1, float z) {
    const float data[4 * 6] = {x0, y1, z, 1, 0, 0, x1, y1, z, 1, 1, 0,
                               x0, y0, z, 1, 0, 1, x1, y0, z, 1, 1, 1};
    vertices_ = device_->createVertexBuffer(4, 6, 0, 0, nullptr);
    ASSERT_TRUE(vertices_->uploadFromFloats(data, 0, 4));
    device_->setVertexBufferAt(0, vertices_.get(), 0, kFloat4, nullptr);
    device_->setVertexBufferAt(1, vertices_.get(), 4, kFloat2, nullptr);
  }
  Ref<IndexBuffer3DResource> indices(std::vector<uint32_t> list) {
    Ref<IndexBuffer3DResource> b = device_->createIndexBuffer(uint32_t(list.size()), 0, nullptr);
    EXPECT_TRUE(b->uploadFromInts(list.data(), 0, uint32_t(list.size())));
    return b;
  }
  void colour(float r, float g, float b, float a = 1) {
    const float c[4] = {r, g, b, a};
    device_->setProgramConstants(1, c, 0, 1, nullptr);
  }
  std::vector<uint32_t> pixels() {
    std::vector<uint32_t> out(kSize * kSize);
    EXPECT_TRUE(device_->drawToPixels(out.data()));
    return out;
  }
  static uint32_t at(const std::vector<uint32_t>& p, uint32_t x, uint32_t y) { return p[y * kSize + x]; }

  std::unique_ptr<glsl::HeadlessGlHost> host_;
  std::unique_ptr<GLDevice3D> device_;
  Ref<VertexBuffer3DResource> vertices_;
};

TEST_F(GlDevice, EsThreeOnTheHeadlessDriverCarriesTheStandardProfile) {
  EXPECT_GE(device_->profile(), 4);
  EXPECT_GE(device_->maxRenderTargetSize(), 2048);
  EXPECT_EQ(device_->driverInfo(), "OpenGL");
  // A requested level the GPU carries is kept.
  GLDevice3D baseline(*host_, 1, 30);
  EXPECT_TRUE(baseline.initialize());
  EXPECT_EQ(baseline.profile(), 1);
}

TEST_F(GlDevice, ClearAndAConstantColourQuadReadBack) {
  Ref<Program3DResource> p = program(transformVertex(), constantFragment());
  device_->setProgram(p.get());
  quad(-0.5f, -0.5f, 0.5f, 0.5f, 0.5f);
  Ref<IndexBuffer3DResource> ib = indices({0, 1, 2, 2, 1, 3});
  ASSERT_TRUE(device_->clear(0, 0, 1, 1, 1, 0, 7, nullptr));
  colour(1, 0, 0);
  Error3D e;
  ASSERT_TRUE(device_->drawTriangles(ib.get(), 0, 2, &e)) << e.id;
  const std::vector<uint32_t> px = pixels();
  EXPECT_EQ(at(px, 0, 0), 0xFF0000FFu);               // clear colour, blue
  EXPECT_EQ(at(px, kSize / 2, kSize / 2), 0xFFFF0000u);  // the quad, red
  EXPECT_EQ(at(px, kSize / 4 - 1, kSize / 2), 0xFF0000FFu);
  EXPECT_EQ(at(px, kSize / 4, kSize / 2), 0xFFFF0000u);
}


// Wireframe draws each triangle's edges: the quad's outline and diagonal
// are red, the insides of its two triangles keep the clear colour; culled
// faces still show their edges (lines are not culled). A range of the
// index buffer draws only its triangles; solid fills again.
// (Culling both faces draws nothing at all, in either mode.)
TEST_F(GlDevice, WireframeDrawsTheTrianglesEdges) {
  Ref<Program3DResource> p = program(transformVertex(), constantFragment());
  device_->setProgram(p.get());
  quad(-0.5f, -0.5f, 0.5f, 0.5f, 0.5f);
  Ref<IndexBuffer3DResource> ib = indices({0, 1, 2, 2, 1, 3});
  colour(1, 0, 0);
  auto red = [&](const std::vector<uint32_t>& px) {
    int n = 0;
    for (uint32_t v : px) n += v == 0xFFFF0000u;
    return n;
  };
  struct Case {
    int32_t fill, culling, first, triangles;
    bool outline, diagonal, filled;
  } cases[] = {
      {2, 0, 0, 2, true, true, false},
      {2, 1, 0, 2, true, true, false},  // culled either way, a filled quad
      {2, 2, 0, 2, true, true, false},  // would vanish: its edges still show
      {2, 0, 3, 1, false, true, false},  // the second triangle alone
      {1, 0, 0, 2, true, true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.fill * 100 + k.culling * 10 + k.first);
    device_->setFillMode(k.fill);
    device_->setCulling(k.culling);
    ASSERT_TRUE(device_->clear(0, 0, 1, 1, 1, 0, 7, nullptr));
    Error3D e;
    ASSERT_TRUE(device_->drawTriangles(ib.get(), k.first, k.triangles, &e)) << e.id;
    const std::vector<uint32_t> px = pixels();
    // The quad covers pixels 16 to 47 both ways; its diagonal runs from
    // the top right to the bottom left.
    const int n = red(px);
    if (k.filled) {
      EXPECT_GT(n, 900);
      continue;
    }
    EXPECT_EQ(at(px, 24, 24), 0xFF0000FFu) << "inside the first triangle";
    EXPECT_EQ(at(px, 40, 40), 0xFF0000FFu) << "inside the second triangle";
    int diagonal = 0, left = 0;
    for (uint32_t i = 18; i < 46; ++i) {
      diagonal += at(px, i, 63 - i) == 0xFFFF0000u || at(px, i, 64 - i) == 0xFFFF0000u;
      left += at(px, 16, i) == 0xFFFF0000u || at(px, 15, i) == 0xFFFF0000u;
    }
    EXPECT_EQ(diagonal > 20, k.diagonal) << diagonal;
    EXPECT_EQ(left > 20, k.outline) << left;
    EXPECT_LT(n, 300);
  }
  device_->setCulling(0);
  glsl::GlContextLock lock(*host_, 9, this);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}
// While the platform says GPU work is not allowed (the application is in
// the background) every lock fails before reaching GL: clears, draws,
// uploads and read-backs answer false and draw nothing, the driver text
// says so, and once allowed again the device draws over the frame it had.
TEST_F(GlDevice, NoGpuWorkWhileThePlatformRefusesIt) {
  Ref<Program3DResource> p = program(transformVertex(), constantFragment());
  device_->setProgram(p.get());
  quad(-1, -1, 1, 1, 0.5f);
  Ref<IndexBuffer3DResource> ib = indices({0, 1, 2, 2, 1, 3});
  ASSERT_TRUE(device_->clear(0, 0, 1, 1, 1, 0, 7, nullptr));
  static bool allowed = true;
  glsl::setGpuAllowedQuery([](void*) { return allowed; }, nullptr);
  allowed = false;
  {
    glsl::GlContextLock lock(*host_, 6, this);
    EXPECT_TRUE(lock.failed());
    EXPECT_TRUE(lock.refused());
  }
  EXPECT_FALSE(device_->clear(1, 0, 0, 1, 1, 0, 7, nullptr));
  colour(0, 1, 0);
  Error3D e;
  EXPECT_FALSE(device_->drawTriangles(ib.get(), 0, 2, &e));
  const float data[6] = {0, 0, 0, 1, 0, 0};
  EXPECT_FALSE(vertices_->uploadFromFloats(data, 0, 1));
  std::vector<uint32_t> out(kSize * kSize);
  EXPECT_FALSE(device_->drawToPixels(out.data()));
  EXPECT_EQ(device_->driverInfo(), "OpenGL (Context Failed)");
  allowed = true;
  {
    glsl::GlContextLock lock(*host_, 6, this);
    EXPECT_FALSE(lock.failed());
    EXPECT_FALSE(lock.refused());
  }
  glsl::setGpuAllowedQuery(nullptr, nullptr);
  EXPECT_EQ(at(pixels(), kSize / 2, kSize / 2), 0xFF0000FFu);  // the blue clear, nothing drawn over it
  colour(1, 0, 0);
  ASSERT_TRUE(device_->drawTriangles(ib.get(), 0, 2, &e)) << e.id;
  EXPECT_EQ(at(pixels(), kSize / 2, kSize / 2), 0xFFFF0000u);
}

TEST_F(GlDevice, TexturesSampleWithTheTopRowAtVZero) {
  Ref<Program3DResource> p = program(transformVertex(), textureFragment());
  device_->setProgram(p.get());
  quad(-1, -1, 1, 1, 0.5f);
  Ref<TextureResource3D> t = device_->createTexture(2, 2, kBgra, false, 0, nullptr);
  const uint32_t texels[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};  // top: red green
  ASSERT_TRUE(t->uploadLevel(0, 0, texels));
  device_->setTextureAt(0, t.get(), nullptr);
  Ref<IndexBuffer3DResource> ib = indices({0, 1, 2, 2, 1, 3});
  device_->clear(0, 0, 0, 1, 1, 0, 7, nullptr);
  Error3D e;
  ASSERT_TRUE(device_->drawTriangles(ib.get(), 0, 2, &e)) << e.id;
  const std::vector<uint32_t> px = pixels();
  EXPECT_EQ(at(px, 8, 8), texels[0]);
  EXPECT_EQ(at(px, kSize - 8, 8), texels[1]);
  EXPECT_EQ(at(px, 8, kSize - 8), texels[2]);
  EXPECT_EQ(at(px, kSize - 8, kSize - 8), texels[3]);
}

TEST_F(GlDevice, MipmappedSamplingNeedsEveryLevel) {
  // A 4x4 texture sampled with mipmaps draws only once its three levels
  // are there; magnified, level 0 is what shows.
  Ref<Program3DResource> p = program(transformVertex(), textureFragment(kMipNearest, 0));
  device_->setProgram(p.get());
  Ref<TextureResource3D> t = device_->createTexture(4, 4, kBgra, false, 0, nullptr);
  const uint32_t levelColours[3] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};
  std::vector<uint32_t> level(16);
  Ref<IndexBuffer3DResource> ib = indices({0, 1, 2, 2, 1, 3});
  quad(-1, -1, 1, 1, 0.5f);
  for (int l = 0; l < 3; ++l) {
    std::fill(level.begin(), level.end(), levelColours[l]);
    ASSERT_TRUE(t->uploadLevel(0, l, level.data()));
    device_->setTextureAt(0, t.get(), nullptr);
    device_->clear(0, 0, 0, 1, 1, 0, 7, nullptr);
    Error3D e;
    const bool complete = l == 2;
    EXPECT_EQ(device_->drawTriangles(ib.get(), 0, 2, &e), complete) << l;
    if (!complete) {
      EXPECT_EQ(e.id, 3700);
    }
  }
  EXPECT_EQ(at(pixels(), 10, 10), levelColours[0]);  // magnified: level 0
}

TEST_F(GlDevice, StreamingTexturesShowTheirFinestCompleteLevel) {
  // 8 x 8 with two streamed levels (0 and 1), one colour a level (exact in
  // 5-6-5, so the block format's DXT1 blocks give them back). Drawable
  // once levels 2 and 3 are there; magnified, each draw shows the finest
  // level that has every coarser one, across a gap at level 1, until the
  // last level makes the whole chain sampled.
  const uint32_t levelColours[4] = {0xFFFFFFFFu, 0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};
  Ref<IndexBuffer3DResource> ib = indices({0, 1, 2, 2, 1, 3});
  quad(-1, -1, 1, 1, 0.5f);
  const struct {
    int32_t level;
    uint32_t shown;  // 0: not drawable yet
  } steps[] = {{3, 0}, {2, levelColours[2]}, {0, levelColours[2]}, {1, levelColours[0]}};
  for (uint32_t format : {kBgra, kCompressed}) {
    Ref<Program3DResource> p = program(
        transformVertex(), textureFragment(kMipNearest, 0, uint8_t(textureFormatInfo(format)->readMode)));
    device_->setProgram(p.get());
    Ref<TextureResource3D> t = device_->createTexture(8, 8, format, false, 2, nullptr);
    ASSERT_TRUE(t);
    device_->setTextureAt(0, t.get(), nullptr);
    for (const auto& step : steps) {
      std::vector<uint32_t> level(size_t(64 >> (2 * step.level)), levelColours[step.level]);
      ASSERT_TRUE(t->uploadLevel(0, step.level, level.data()));
      device_->clear(0, 0, 0, 1, 1, 0, 7, nullptr);
      Error3D e;
      EXPECT_EQ(device_->drawTriangles(ib.get(), 0, 2, &e), step.shown != 0) << format << " " << step.level;
      if (!step.shown) {
        EXPECT_EQ(e.id, 3700);
        continue;
      }
      EXPECT_EQ(at(pixels(), 20, 20), step.shown) << format << " after level " << step.level;
    }
    device_->setTextureAt(0, nullptr, nullptr);
  }
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GlDevice, IdenticalDrawsSendNoStateAndAnotherUserForcesItAllAgain) {
  Ref<Program3DResource> p = program(transformVertex(), constantFragment());
  device_->setProgram(p.get());
  quad(-0.5f, -0.5f, 0.5f, 0.5f, 0.5f);
  Ref<IndexBuffer3DResource> ib = indices({0, 1, 2, 2, 1, 3});
  device_->clear(0, 0, 0, 1, 1, 0, 7, nullptr);
  device_->setDepthTest(false, kAlways);  // the same quad again must show
  colour(0, 1, 0);
  ASSERT_TRUE(device_->drawTriangles(ib.get(), 0, 2, nullptr));
  const uint64_t first = device_->stateCalls();
  ASSERT_TRUE(device_->drawTriangles(ib.get(), 0, 2, nullptr));
  EXPECT_EQ(device_->stateCalls(), first);
  colour(0, 0, 1);  // one constant changed: one call
  ASSERT_TRUE(device_->drawTriangles(ib.get(), 0, 2, nullptr));
  EXPECT_EQ(device_->stateCalls(), first + 1);
  {
    // Someone else (the 2D renderer) uses the context.
    glsl::GlContextLock other(*host_, 4, this);
    ASSERT_FALSE(other.failed());
  }
  const uint64_t before = device_->stateCalls();
  ASSERT_TRUE(device_->drawTriangles(ib.get(), 0, 2, nullptr));
  EXPECT_GT(device_->stateCalls(), before + 5);
  EXPECT_EQ(at(pixels(), kSize / 2, kSize / 2), 0xFF0000FFu);
}

// An instance stream steps once per instance; when a per-vertex buffer
// takes its attribute location again, the location steps per vertex again.
// Texture coordinates as colours: a quad drawn as one instance of (0.5,
// 0.5) is flat, the next plain draw shades from the top left to the
// bottom right.
TEST_F(GlDevice, InstanceStreamsStepPerInstanceAndPlainDrawsPerVertexAgain) {
  ProgramBuilder f(kFragment);
  f.op(kMov, kOutput, 0, 15, vary(0));
  Ref<Program3DResource> p = program(transformVertex(), f.bytes());
  device_->setProgram(p.get());
  Ref<IndexBuffer3DResource> ib = indices({0, 1, 2, 2, 1, 3});
  quad(-1, -1, 1, 1, 0.5f);
  Ref<VertexBuffer3DResource> inst = device_->createVertexBuffer(1, 2, 0, 1, nullptr);
  const float half[2] = {0.5f, 0.5f};
  ASSERT_TRUE(inst->uploadFromFloats(half, 0, 1));
  device_->setVertexBufferAt(1, inst.get(), 0, kFloat2, nullptr);
  ASSERT_TRUE(device_->clear(0, 0, 1, 1, 1, 0, 7, nullptr));
  Error3D e;
  ASSERT_TRUE(device_->drawTriangles(ib.get(), 0, 2, &e, 1, true)) << e.id;
  std::vector<uint32_t> px = pixels();
  EXPECT_EQ(at(px, 2, 2), at(px, kSize - 3, kSize - 3));
  EXPECT_NEAR(int((at(px, 2, 2) >> 16) & 255), 128, 1);
  quad(-1, -1, 1, 1, 0.5f);
  ASSERT_TRUE(device_->clear(0, 0, 1, 1, 1, 0, 7, nullptr));
  ASSERT_TRUE(device_->drawTriangles(ib.get(), 0, 2, &e)) << e.id;
  px = pixels();
  EXPECT_LT((at(px, 2, 2) >> 16) & 255, 0x20u);
  EXPECT_GT((at(px, kSize - 3, kSize - 3) >> 16) & 255, 0xE0u);
  EXPECT_GT((at(px, kSize - 3, kSize - 3) >> 8) & 255, 0xE0u);
}

// An anti-aliased back buffer draws with several samples a pixel: a
// triangle's slanted edge has pixels between its colour and the clear
// colour, which a single-sampled buffer never has.
TEST_F(GlDevice, AnAntiAliasedBackBufferBlendsItsEdges) {
  Ref<Program3DResource> p = program(transformVertex(), constantFragment());
  const float tri[3 * 6] = {-1, 1, 0.5f, 1, 0, 0, 0.9f, 0.7f, 0.5f, 1, 0, 0, -0.6f, -1, 0.5f, 1, 0, 0};
  Ref<VertexBuffer3DResource> tv = device_->createVertexBuffer(3, 6, 0, 0, nullptr);
  ASSERT_TRUE(tv->uploadFromFloats(tri, 0, 3));
  Ref<IndexBuffer3DResource> one = indices({0, 1, 2});
  for (int32_t antiAlias : {0, 2}) {
    ASSERT_TRUE(device_->configureBackBuffer(kSize, kSize, antiAlias, true));
    device_->setProgram(p.get());
    device_->setVertexBufferAt(0, tv.get(), 0, kFloat4, nullptr);
    device_->setVertexBufferAt(1, tv.get(), 4, kFloat2, nullptr);
    ASSERT_TRUE(device_->clear(0, 0, 1, 1, 1, 0, 7, nullptr));
    colour(1, 0, 0);
    Error3D e;
    ASSERT_TRUE(device_->drawTriangles(one.get(), 0, 1, &e)) << e.id;
    int between = 0, red = 0;
    for (uint32_t v : pixels()) {
      red += v == 0xFFFF0000u;
      between += v != 0xFFFF0000u && v != 0xFF0000FFu;
    }
    EXPECT_GT(red, 500) << antiAlias;
    if (antiAlias)
      EXPECT_GT(between, 20);
    else
      EXPECT_EQ(between, 0);
  }
}

TEST_F(GlDevice, DepthTestKeepsTheNearerQuad) {
  Ref<Program3DResource> p = program(transformVertex(), constantFragment());
  device_->setProgram(p.get());
  Ref<IndexBuffer3DResource> ib = indices({0, 1, 2, 2, 1, 3});
  device_->clear(0, 0, 0, 1, 1, 0, 7, nullptr);
  quad(-1, -1, 0.5f, 0.5f, 0.2f);  // near, red
  colour(1, 0, 0);
  ASSERT_TRUE(device_->drawTriangles(ib.get(), 0, 2, nullptr));
  quad(-0.5f, -0.5f, 1, 1, 0.6f);  // far, green, drawn later
  colour(0, 1, 0);
  ASSERT_TRUE(device_->drawTriangles(ib.get(), 0, 2, nullptr));
  std::vector<uint32_t> px = pixels();
  EXPECT_EQ(at(px, kSize / 2, kSize / 2), 0xFFFF0000u);
  EXPECT_EQ(at(px, kSize - 4, 4), 0xFF00FF00u);
  // "always" lets the later one through.
  device_->setDepthTest(true, kAlways);
  ASSERT_TRUE(device_->drawTriangles(ib.get(), 0, 2, nullptr));
  px = pixels();
  EXPECT_EQ(at(px, kSize / 2, kSize / 2), 0xFF00FF00u);
}

TEST_F(GlDevice, BlendingAndColourMask) {
  Ref<Program3DResource> p = program(transformVertex(), constantFragment());
  device_->setProgram(p.get());
  Ref<IndexBuffer3DResource> ib = indices({0, 1, 2, 2, 1, 3});
  quad(-1, -1, 1, 1, 0.5f);
  device_->clear(0, 0, 1, 1, 1, 0, 7, nullptr);
  device_->setDepthTest(false, kAlways);
  device_->setBlendFactors(kSourceAlpha, kOneMinusSourceAlpha);
  colour(1, 0, 0, 0.5f);
  ASSERT_TRUE(device_->drawTriangles(ib.get(), 0, 2, nullptr));
  const uint32_t blended = at(pixels(), 5, 5);
  EXPECT_NEAR(int((blended >> 16) & 0xFF), 128, 1);
  EXPECT_NEAR(int(blended & 0xFF), 127, 1);
  device_->setBlendFactors(kOne, kZero);
  device_->setColorMask(false, true, true, true);
  colour(1, 1, 1, 1);
  ASSERT_TRUE(device_->drawTriangles(ib.get(), 0, 2, nullptr));
  EXPECT_EQ(at(pixels(), 5, 5) & 0x00FF0000u, blended & 0x00FF0000u);  // red kept
  EXPECT_EQ(at(pixels(), 5, 5) & 0xFFFFu, 0xFFFFu);
}

// Each kind of target keeps its own depth buffer: a texture drawn into
// with depth, then a texture of another size, then the first again without
// a depth clear still hides what lies behind its first quad and shows what
// lies in front. Targets unused from one present to the next go, also when
// only the back buffer is drawn.
TEST_F(GlDevice, TextureTargetsKeepTheirDepthAcrossOtherTargets) {
  Ref<Program3DResource> solid = program(transformVertex(), constantFragment());
  Ref<Program3DResource> textured = program(transformVertex(), textureFragment());
  Ref<TextureResource3D> first = device_->createTexture(kSize, kSize, kBgra, true, 0, nullptr);
  Ref<TextureResource3D> other = device_->createTexture(kSize / 2, kSize / 2, kBgra, true, 0, nullptr);
  Ref<IndexBuffer3DResource> ib = indices({0, 1, 2, 2, 1, 3});
  Error3D e;
  auto drawInto = [&](TextureResource3D* target, float z, float r, float g, float b, bool clear) {
    device_->setRenderToTexture(target, true, 0, 0, 0);
    device_->setProgram(solid.get());
    device_->setTextureAt(0, nullptr, nullptr);
    device_->setDepthTest(true, kLess);
    quad(-1, -1, 1, 1, z);
    if (clear) {
      ASSERT_TRUE(device_->clear(0, 0, 0, 1, 1, 0, 7, &e)) << e.id;
    }
    colour(r, g, b);
    ASSERT_TRUE(device_->drawTriangles(ib.get(), 0, 2, &e)) << e.id;
  };
  auto shown = [&](TextureResource3D* texture) {
    device_->setRenderToTexture(nullptr, false, 0, 0, 0);
    device_->setDepthTest(false, kAlways);
    device_->setProgram(textured.get());
    device_->setTextureAt(0, texture, nullptr);
    quad(-1, -1, 1, 1, 0.5f);
    device_->clear(0, 0, 0, 1, 1, 0, 7, nullptr);
    EXPECT_TRUE(device_->drawTriangles(ib.get(), 0, 2, &e)) << e.id;
    return at(pixels(), kSize / 2, kSize / 2);
  };
  drawInto(first.get(), 0.5f, 1, 0, 0, true);   // red at depth 0.5
  drawInto(other.get(), 0.9f, 0, 1, 0, true);   // another target's depth
  drawInto(first.get(), 0.8f, 0, 0, 1, false);  // behind the red: hidden
  EXPECT_EQ(shown(first.get()), 0xFFFF0000u);
  drawInto(first.get(), 0.2f, 1, 1, 0, false);  // in front: drawn
  EXPECT_EQ(shown(first.get()), 0xFFFFFF00u);
  EXPECT_EQ(device_->textureTargets(), 2u);
  // Two presents with only the first target drawn: the other goes.
  for (int frame = 0; frame < 2; ++frame) {
    ASSERT_TRUE(device_->presentFrame(false, nullptr));
    drawInto(first.get(), 0.1f, 1, 1, 0, false);
  }
  EXPECT_EQ(device_->textureTargets(), 1u);
  // Two more drawing on the back buffer alone: none is left.
  for (int frame = 0; frame < 2; ++frame) {
    ASSERT_TRUE(device_->presentFrame(false, nullptr));
    EXPECT_EQ(shown(first.get()), 0xFFFFFF00u);
  }
  EXPECT_EQ(device_->textureTargets(), 0u);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// A texture drawn into on each of its sides in turn (with depth and
// stencil) after another side alone had its level uploaded: every side is
// a complete target and takes the clear colour. Found by the call-sequence
// fuzzer: the upload of one cube face stood for all six, so drawing into
// another face met an incomplete framebuffer (a crash inside the software
// driver for half floats).
TEST_F(GlDevice, EverySideIsATargetAfterOneSideWasUploaded) {
  for (bool cube : {false, true})
    for (uint32_t format : {kBgra, kRgbaHalfFloat}) {
      Ref<TextureResource3D> t = cube ? device_->createCubeTexture(14, format, true, 0, nullptr)
                                      : device_->createTexture(14, 14, format, true, 0, nullptr);
      ASSERT_TRUE(t) << cube << format;
      if (cube) {
        std::vector<uint32_t> face(14 * 14, 0xFF336699u);
        ASSERT_TRUE(t->uploadLevel(5, 0, face.data()));
      }
      for (int32_t surface : {2, 5, 0, 2, 1, 3, 4}) {
        if (!cube && surface) continue;
        Error3D e;
        device_->setRenderToTexture(t.get(), true, surface, 0, 0);
        EXPECT_TRUE(device_->clear(0, 0, 1, 1, 1, 0, 7, &e)) << cube << format << " " << e.id;
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
      }
      device_->setRenderToTexture(nullptr, false, 0, 0, 0);
      if (format != kBgra) continue;
      // Each side samples blue (the cube by the direction of each face).
      SamplerFields cubeSampler;
      cubeSampler.dimension = cube ? 1 : 0;
      ProgramBuilder f(kFragment);
      f.op(kTex, kTemporary, 0, 15, vary(0), sampler(cubeSampler)).op(kMov, kOutput, 0, 15, tmp(0));
      Ref<Program3DResource> p = program(transformVertex(), cube ? f.bytes() : textureFragment());
      device_->setProgram(p.get());
      device_->setTextureAt(0, t.get(), nullptr);
      Ref<IndexBuffer3DResource> ib = indices({0, 1, 2});
      for (int32_t side = 0; side < (cube ? 6 : 1); ++side) {
        float dir[3] = {0.5f, 0.5f, 0};
        if (cube) dir[0] = dir[1] = 0, dir[side / 2] = side % 2 ? -1.0f : 1.0f;
        const float tri[3 * 7] = {-1, -1, 0.5f, 1, dir[0], dir[1], dir[2], 3, -1, 0.5f, 1, dir[0], dir[1], dir[2],
                                  -1, 3,  0.5f, 1, dir[0], dir[1], dir[2]};
        Ref<VertexBuffer3DResource> vb = device_->createVertexBuffer(3, 7, 0, 0, nullptr);
        ASSERT_TRUE(vb->uploadFromFloats(tri, 0, 3));
        device_->setVertexBufferAt(0, vb.get(), 0, kFloat4, nullptr);
        device_->setVertexBufferAt(1, vb.get(), 4, cube ? kFloat3 : kFloat2, nullptr);
        device_->clear(0, 0, 0, 1, 1, 0, 7, nullptr);
        Error3D e;
        ASSERT_TRUE(device_->drawTriangles(ib.get(), 0, 1, &e)) << e.id;
        EXPECT_EQ(at(pixels(), kSize / 2, kSize / 2), 0xFF0000FFu) << cube << " side " << side;
      }
      device_->setTextureAt(0, nullptr, nullptr);
    }
}

// A texture whose last reference goes while it is an output of the
// target drawn into stays (memory and all) until the present after the
// device drew elsewhere; one still attached at shutdown goes with the
// device.
TEST_F(GlDevice, ATextureReleasedWhileDrawnIntoLastsUntilThePresentAfterItsUse) {
  Ref<Program3DResource> solid = program(transformVertex(), constantFragment());
  Ref<IndexBuffer3DResource> ib = indices({0, 1, 2, 2, 1, 3});
  Error3D e;
  quad(-1, -1, 1, 1, 0.5f);
  const uint64_t before = device_->totalGPUMemory();
  const size_t live = device_->liveResources();
  Ref<TextureResource3D> target = device_->createTexture(kSize, kSize, kBgra, true, 0, nullptr);
  const uint64_t with = device_->totalGPUMemory();
  device_->setRenderToTexture(target.get(), false, 0, 0, 0);
  device_->setProgram(solid.get());
  ASSERT_TRUE(device_->clear(0, 0, 0, 1, 1, 0, 7, &e)) << e.id;
  colour(0, 1, 0);
  ASSERT_TRUE(device_->drawTriangles(ib.get(), 0, 2, &e)) << e.id;
  target.reset();  // the state's binding still holds it
  EXPECT_EQ(device_->deferredReleases(), 0u);
  device_->setRenderToTexture(nullptr, false, 0, 0, 0);
  EXPECT_EQ(device_->deferredReleases(), 1u);
  EXPECT_EQ(device_->totalGPUMemory(), with);
  EXPECT_EQ(device_->liveResources(), live + 1);
  // A present with nothing drawn since: still attached, still kept.
  ASSERT_TRUE(device_->presentFrame(false, nullptr));
  EXPECT_EQ(device_->deferredReleases(), 1u);
  // Drawing on the back buffer ends its use; the next present deletes it.
  ASSERT_TRUE(device_->clear(0, 0, 1, 1, 1, 0, 7, &e)) << e.id;
  EXPECT_EQ(device_->deferredReleases(), 1u);
  ASSERT_TRUE(device_->presentFrame(false, nullptr));
  EXPECT_EQ(device_->deferredReleases(), 0u);
  EXPECT_EQ(device_->totalGPUMemory(), before);
  EXPECT_EQ(device_->liveResources(), live);
  EXPECT_EQ(at(pixels(), 1, 1), 0xFF0000FFu);
  // One still kept when the device goes is deleted with it.
  Ref<TextureResource3D> other = device_->createTexture(kSize, kSize, kBgra, true, 0, nullptr);
  device_->setRenderToTexture(other.get(), false, 0, 0, 0);
  ASSERT_TRUE(device_->clear(0, 0, 0, 1, 1, 0, 7, &e)) << e.id;
  other.reset();
  device_->setRenderToTexture(nullptr, false, 0, 0, 0);
  EXPECT_EQ(device_->deferredReleases(), 1u);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  device_.reset();
}

TEST_F(GlDevice, RenderToTextureKeepsItsOrientationAndCullingMatchesTheBackBuffer) {
  // One triangle in the top-left corner of the picture; drawn into a
  // texture with culling, then that texture drawn onto the back buffer.
  Ref<Program3DResource> solid = program(transformVertex(), constantFragment());
  Ref<Program3DResource> textured = program(transformVertex(), textureFragment());
  Ref<TextureResource3D> target = device_->createTexture(kSize, kSize, kBgra, true, 0, nullptr);
  const float tri[3 * 6] = {-1, 1, 0.5f, 1, 0, 0, 0, 1, 0.5f, 1, 0, 0, -1, 0, 0.5f, 1, 0, 0};
  Ref<VertexBuffer3DResource> tv = device_->createVertexBuffer(3, 6, 0, 0, nullptr);
  ASSERT_TRUE(tv->uploadFromFloats(tri, 0, 3));
  Ref<IndexBuffer3DResource> one = indices({0, 1, 2});
  Ref<IndexBuffer3DResource> ib = indices({0, 1, 2, 2, 1, 3});
  for (int32_t face : {kFaceNone, kFaceFront, kFaceBack}) {
    // Back buffer.
    device_->setRenderToTexture(nullptr, false, 0, 0, 0);
    device_->setCulling(face);
    device_->setProgram(solid.get());
    device_->setTextureAt(0, nullptr, nullptr);
    device_->setVertexBufferAt(0, tv.get(), 0, kFloat4, nullptr);
    device_->setVertexBufferAt(1, tv.get(), 4, kFloat2, nullptr);
    device_->clear(0, 0, 0, 1, 1, 0, 7, nullptr);
    colour(1, 1, 0);
    ASSERT_TRUE(device_->drawTriangles(one.get(), 0, 1, nullptr));
    const bool onBack = at(pixels(), 4, 4) == 0xFFFFFF00u;
    // Texture, then shown.
    device_->setRenderToTexture(target.get(), false, 0, 0, 0);
    Error3D e;
    ASSERT_TRUE(device_->clear(0, 0, 0, 1, 1, 0, 7, &e)) << e.id;
    ASSERT_TRUE(device_->drawTriangles(one.get(), 0, 1, &e)) << e.id;
    device_->setRenderToTexture(nullptr, false, 0, 0, 0);
    device_->setCulling(kFaceNone);
    device_->setProgram(textured.get());
    device_->setTextureAt(0, target.get(), nullptr);
    quad(-1, -1, 1, 1, 0.5f);
    device_->clear(0, 0, 1, 1, 1, 0, 7, nullptr);
    ASSERT_TRUE(device_->drawTriangles(ib.get(), 0, 2, &e)) << e.id;
    const std::vector<uint32_t> px = pixels();
    EXPECT_EQ(at(px, 4, 4) == 0xFFFFFF00u, onBack) << "face " << face;
    EXPECT_EQ(at(px, kSize - 4, kSize - 4), 0xFF000000u) << "face " << face;
    if (face == kFaceNone) {
      EXPECT_TRUE(onBack);
    }
  }
}

// An anti-aliased texture target draws multisampled: the edge of a
// triangle drawn into it shows partly covered pixels once resolved, which
// a single-sampled target never has. The samples stay the texture's from
// one use of the target to the next; an upload in between is drawn over
// single-sampled rather than lost.
TEST_F(GlDevice, AntiAliasedTextureTargetsDrawMultisampled) {
  Ref<Program3DResource> solid = program(transformVertex(), constantFragment());
  Ref<Program3DResource> textured = program(transformVertex(), textureFragment());
  // The lower-left half of the picture, and a small square at the top right.
  const float tri[3 * 6] = {-1, 1, 0.5f, 1, 0, 0, 1, -1, 0.5f, 1, 0, 0, -1, -1, 0.5f, 1, 0, 0};
  Ref<VertexBuffer3DResource> tv = device_->createVertexBuffer(3, 6, 0, 0, nullptr);
  ASSERT_TRUE(tv->uploadFromFloats(tri, 0, 3));
  const float sq[4 * 6] = {0.5f, 1, 0.5f, 1, 0, 0, 1, 1, 0.5f, 1, 0, 0, 0.5f, 0.5f, 0.5f, 1, 0, 0,
                           1, 0.5f, 0.5f, 1, 0, 0};
  Ref<VertexBuffer3DResource> sv = device_->createVertexBuffer(4, 6, 0, 0, nullptr);
  ASSERT_TRUE(sv->uploadFromFloats(sq, 0, 4));
  Ref<IndexBuffer3DResource> one = indices({0, 1, 2});
  Ref<IndexBuffer3DResource> two = indices({0, 1, 2, 2, 1, 3});
  auto drawInto = [&](TextureResource3D* t, int32_t antiAlias, bool clear, VertexBuffer3DResource* shape,
                      IndexBuffer3DResource* ib, uint32_t triangles) {
    device_->setRenderToTexture(t, false, 0, antiAlias, 0);
    device_->setProgram(solid.get());
    device_->setTextureAt(0, nullptr, nullptr);
    device_->setVertexBufferAt(0, shape, 0, kFloat4, nullptr);
    device_->setVertexBufferAt(1, shape, 4, kFloat2, nullptr);
    Error3D e;
    if (clear) {
      ASSERT_TRUE(device_->clear(0, 0, 0, 1, 1, 0, 7, &e)) << e.id;
    }
    colour(1, 1, 1);
    ASSERT_TRUE(device_->drawTriangles(ib, 0, triangles, &e)) << e.id;
  };
  auto shown = [&](TextureResource3D* t) {
    device_->setRenderToTexture(nullptr, false, 0, 0, 0);
    device_->setProgram(textured.get());
    device_->setTextureAt(0, t, nullptr);
    quad(-1, -1, 1, 1, 0.5f);
    device_->clear(0, 0, 1, 1, 1, 0, 7, nullptr);
    Error3D e;
    EXPECT_TRUE(device_->drawTriangles(two.get(), 0, 2, &e)) << e.id;
    return pixels();
  };
  auto partlyCovered = [](const std::vector<uint32_t>& px) {
    int n = 0;
    for (uint32_t p : px) n += (p & 0xFF) != 0 && (p & 0xFF) != 0xFF;
    return n;
  };
  for (int32_t antiAlias : {0, 2}) {
    Ref<TextureResource3D> t = device_->createTexture(kSize, kSize, kBgra, true, 0, nullptr);
    drawInto(t.get(), antiAlias, true, tv.get(), one.get(), 1);
    std::vector<uint32_t> px = shown(t.get());
    EXPECT_EQ(at(px, 4, kSize - 4), 0xFFFFFFFFu) << antiAlias;
    EXPECT_EQ(at(px, kSize - 4, 4), 0xFF000000u) << antiAlias;
    if (antiAlias)
      EXPECT_GE(partlyCovered(px), int(kSize / 2));
    else
      EXPECT_EQ(partlyCovered(px), 0);
    // The same target again without a clear: the triangle stays.
    drawInto(t.get(), antiAlias, false, sv.get(), two.get(), 2);
    px = shown(t.get());
    EXPECT_EQ(at(px, 4, kSize - 4), 0xFFFFFFFFu) << antiAlias;
    EXPECT_EQ(at(px, kSize - 4, 4), 0xFFFFFFFFu) << antiAlias;
    EXPECT_EQ(at(px, kSize / 2 + 4, kSize / 2 - 8), 0xFF000000u) << antiAlias;
  }
  // An upload into an anti-aliased target's texture is what the next draw
  // without a clear draws over.
  Ref<TextureResource3D> t = device_->createTexture(kSize, kSize, kBgra, true, 0, nullptr);
  drawInto(t.get(), 2, true, tv.get(), one.get(), 1);
  shown(t.get());
  std::vector<uint32_t> red(kSize * kSize, 0xFFFF0000u);
  ASSERT_TRUE(t->uploadLevel(0, 0, red.data()));
  drawInto(t.get(), 2, false, sv.get(), two.get(), 2);
  const std::vector<uint32_t> px = shown(t.get());
  EXPECT_EQ(at(px, 4, kSize - 4), 0xFFFF0000u);
  EXPECT_EQ(at(px, kSize - 4, 4), 0xFFFFFFFFu);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GlDevice, ScissorLimitsDrawingInTopDownRows) {
  Ref<Program3DResource> p = program(transformVertex(), constantFragment());
  device_->setProgram(p.get());
  Ref<IndexBuffer3DResource> ib = indices({0, 1, 2, 2, 1, 3});
  quad(-1, -1, 1, 1, 0.5f);
  device_->clear(0, 0, 0, 1, 1, 0, 7, nullptr);
  device_->setScissorRectangle(0, 0, 16, 8);
  colour(1, 1, 1);
  ASSERT_TRUE(device_->drawTriangles(ib.get(), 0, 2, nullptr));
  const std::vector<uint32_t> px = pixels();
  EXPECT_EQ(at(px, 15, 7), 0xFFFFFFFFu);
  EXPECT_EQ(at(px, 16, 7), 0xFF000000u);
  EXPECT_EQ(at(px, 15, 8), 0xFF000000u);
  // A clear is not scissored.
  device_->clear(1, 0, 0, 1, 1, 0, 7, nullptr);
  EXPECT_EQ(at(pixels(), 40, 40), 0xFFFF0000u);
}

TEST_F(GlDevice, HostileDrawsLeaveNoGlErrorAndDrawNothing) {
  Ref<Program3DResource> p = program(transformVertex(), constantFragment());
  device_->setProgram(p.get());
  quad(-1, -1, 1, 1, 0.5f);
  Ref<IndexBuffer3DResource> ib = indices({0, 1, 2, 2, 1, 3});
  device_->clear(0, 0, 0, 1, 1, 0, 7, nullptr);
  colour(1, 1, 1);
  struct Case {
    int32_t first, triangles, id;
  } const cases[] = {{0, 3, 3603}, {0x7FFFFFFF, 1, 3602}, {-1, 1, 3602}, {0, -2, 3602}, {2, 0x555555, 3603}};
  for (const Case& c : cases) {
    Error3D e;
    EXPECT_FALSE(device_->drawTriangles(ib.get(), c.first, c.triangles, &e));
    EXPECT_EQ(e.id, c.id) << c.first << " " << c.triangles;
  }
  EXPECT_EQ(at(pixels(), 5, 5), 0xFF000000u);
  const uint32_t past[1] = {4};
  ASSERT_TRUE(ib->uploadFromInts(past, 5, 1));
  Error3D e;
  EXPECT_FALSE(device_->drawTriangles(ib.get(), 0, 2, &e));
  EXPECT_EQ(e.id, 3609);
  glsl::GlContextLock lock(*host_, 9, this);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GlDevice, ProgramsThatDoNotValidateAreRefused) {
  Ref<Program3DResource> p = device_->createProgram(nullptr);
  std::vector<uint8_t> v = transformVertex(), f = constantFragment();
  f[6] = kVertex;  // a vertex program where the fragment one belongs
  Error3D e;
  EXPECT_FALSE(p->upload(v.data(), v.size(), f.data(), f.size(), &e));
  EXPECT_NE(e.id, 0);
  std::vector<uint8_t> cut(v.begin(), v.end() - 5);
  EXPECT_FALSE(p->upload(cut.data(), cut.size(), f.data(), f.size(), &e));
  device_->setProgram(p.get());
  Ref<IndexBuffer3DResource> ib = indices({0, 1, 2});
  device_->clear(0, 0, 0, 1, 1, 0, 7, nullptr);
  EXPECT_FALSE(device_->drawTriangles(ib.get(), 0, 1, &e));
  EXPECT_EQ(e.id, 3600);
}

// On the baseline profiles a valid program must also fit the native
// limits: 100 additions are too many slots for a constrained fragment
// program (96), not for a baseline one; the error names the program, the
// limit and the count.
TEST_F(GlDevice, BaselineProgramsMustFitTheNativeLimits) {
  ProgramBuilder f(kFragment);
  f.op(kMov, kTemporary, 0, 15, vary(0));
  for (int i = 0; i < 100; ++i) f.op(kAdd, kTemporary, 0, 15, tmp(0), vc(0));
  f.op(kMov, kOutput, 0, 15, tmp(0));
  const std::vector<uint8_t> v = transformVertex(), fb = f.bytes();
  for (int32_t profile : {0, 1}) {
    GLDevice3D d(*host_, profile, 30);
    ASSERT_TRUE(d.initialize());
    Ref<Program3DResource> p = d.createProgram(nullptr);
    Error3D e;
    const bool built = p->upload(v.data(), v.size(), fb.data(), fb.size(), &e);
    EXPECT_EQ(built, profile == 1) << profile;
    if (profile == 0) {
      EXPECT_EQ(e.id, 3715);
      EXPECT_EQ(e.program.kind, kgal::ErrorKind::kLimit);
      EXPECT_FALSE(e.program.vertexFlag);
      EXPECT_EQ(e.program.limit, 96);
      EXPECT_GT(e.program.detected, 96);
    }
  }
}

TEST_F(GlDevice, OversizedTexturesAreRefused) {
  Error3D e;
  EXPECT_FALSE(device_->createTexture(uint32_t(device_->maxTextureSize()) + 1, 4, kBgra, false, 0, &e));
  EXPECT_EQ(e.id, 3684);
  EXPECT_FALSE(device_->createCubeTexture(2048, kBgra, false, 0, &e));
  EXPECT_FALSE(device_->createTexture(0, 4, kBgra, false, 0, &e));
  EXPECT_TRUE(device_->createTexture(uint32_t(device_->maxTextureSize()), 4, kBgra, false, 0, &e));
}

}  // namespace
}  // namespace tq::gpu3d

namespace tq::gpu3d {
namespace {

TEST_F(GlDevice, EveryUploadFormatReadsBack) {
  Ref<Program3DResource> p = program(transformVertex(), textureFragment());
  device_->setProgram(p.get());
  quad(-1, -1, 1, 1, 0.5f);
  Ref<IndexBuffer3DResource> ib = indices({0, 1, 2, 2, 1, 3});
  const uint32_t texels[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
  for (uint32_t format : {kBgra, kBgraSrgb, kBgrPacked565, kBgraPacked4444, kRgbaHalfFloat}) {
    Error3D e;
    Ref<TextureResource3D> t = device_->createTexture(2, 2, format, false, 0, &e);
    ASSERT_TRUE(t) << format << " " << e.id;
    // Bitmap pixels, then bytes in the format's own layout (as script's
    // byte arrays hold them).
    // The bytes also at an odd address (a byte array read from an offset
    // that is no multiple of 4).
    std::vector<uint8_t> raw(4 * size_t(uploadPixelBytes(format))), shifted(raw.size() + 1);
    ASSERT_GT(convertTextureUpload(texels, 4, format, raw.data()), 0) << format;
    std::memcpy(shifted.data() + 1, raw.data(), raw.size());
    for (int bytes : {0, 1, 2}) {
      ASSERT_TRUE(bytes ? t->uploadRawLevel(0, 0, bytes == 1 ? raw.data() : shifted.data() + 1)
                        : t->uploadLevel(0, 0, texels))
          << format;
      device_->setTextureAt(0, t.get(), nullptr);
      device_->clear(0, 0, 0, 1, 1, 0, 7, nullptr);
      ASSERT_TRUE(device_->drawTriangles(ib.get(), 0, 2, &e)) << format << " " << e.id;
      const std::vector<uint32_t> px = pixels();
      EXPECT_EQ(at(px, 8, 8), texels[0]) << format << bytes;
      EXPECT_EQ(at(px, kSize - 8, 8), texels[1]) << format << bytes;
      EXPECT_EQ(at(px, 8, kSize - 8), texels[2]) << format << bytes;
      EXPECT_EQ(at(px, kSize - 8, kSize - 8), texels[3]) << format << bytes;
    }
  }
  // The packed layouts by hand, little-endian 16-bit words: 5-6-5 with red
  // high; 4-4-4-4 with alpha high, then red, green, blue.
  struct Packed {
    uint32_t format;
    std::vector<uint8_t> bytes;
  } packed[] = {
      {kBgrPacked565, {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0xFF, 0xFF}},
      {kBgraPacked4444, {0x00, 0xFF, 0xF0, 0xF0, 0x0F, 0xF0, 0xFF, 0xFF}},
  };
  for (const Packed& k : packed) {
    Error3D e;
    Ref<TextureResource3D> t = device_->createTexture(2, 2, k.format, false, 0, &e);
    ASSERT_TRUE(t && t->uploadRawLevel(0, 0, k.bytes.data())) << k.format;
    device_->setTextureAt(0, t.get(), nullptr);
    device_->clear(0, 0, 0, 1, 1, 0, 7, nullptr);
    ASSERT_TRUE(device_->drawTriangles(ib.get(), 0, 2, &e)) << k.format;
    const std::vector<uint32_t> px = pixels();
    EXPECT_EQ(at(px, 8, 8), texels[0]) << k.format;
    EXPECT_EQ(at(px, kSize - 8, kSize - 8), texels[3]) << k.format;
    EXPECT_EQ(at(px, kSize - 8, 8), texels[1]) << k.format;
    EXPECT_EQ(at(px, 8, kSize - 8), texels[2]) << k.format;
  }
  // Formats without a GL form on this device fail their creation.
  for (uint32_t format : {kRgbaFloat, kRgFloat, kRFloat, kRgHalfFloat}) {
    Error3D e;
    EXPECT_FALSE(device_->createTexture(4, 4, format, false, 0, &e)) << format;
    EXPECT_EQ(e.id, 3684) << format;
  }
}

TEST_F(GlDevice, CubeFacesAreSampledByDirection) {
  // The fragment samples the cube at the varying direction v0.
  SamplerFields cube;
  cube.dimension = 1;
  ProgramBuilder f(kFragment);
  f.op(kTex, kTemporary, 0, 15, vary(0), sampler(cube)).op(kMov, kOutput, 0, 15, tmp(0));
  Ref<Program3DResource> p = program(transformVertex(), f.bytes());
  device_->setProgram(p.get());
  Ref<TextureResource3D> t = device_->createCubeTexture(1, kBgra, false, 0, nullptr);
  const uint32_t faces[6] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFF00u, 0xFF00FFFFu, 0xFFFF00FFu};
  for (int32_t side = 0; side < 6; ++side) {
    Error3D e;
    Ref<IndexBuffer3DResource> ib = indices({0, 1, 2});
    device_->setTextureAt(0, nullptr, nullptr);
    device_->clear(0, 0, 0, 1, 1, 0, 7, nullptr);
    device_->setTextureAt(0, t.get(), nullptr);
    if (side == 0) {
      EXPECT_FALSE(device_->drawTriangles(ib.get(), 0, 1, &e));  // no face yet
      EXPECT_EQ(e.id, 3700);
      for (int32_t s = 0; s < 6; ++s) ASSERT_TRUE(t->uploadLevel(s, 0, &faces[s]));
    }
    // +x, -x, +y, -y, +z, -z as the direction of every vertex.
    float dir[3] = {0, 0, 0};
    dir[side / 2] = side % 2 ? -1.0f : 1.0f;
    const float tri[3 * 7] = {-1, -1, 0.5f, 1, dir[0], dir[1], dir[2], 3, -1, 0.5f, 1, dir[0], dir[1], dir[2],
                              -1, 3,  0.5f, 1, dir[0], dir[1], dir[2]};
    Ref<VertexBuffer3DResource> vb = device_->createVertexBuffer(3, 7, 0, 0, nullptr);
    ASSERT_TRUE(vb->uploadFromFloats(tri, 0, 3));
    device_->setVertexBufferAt(0, vb.get(), 0, kFloat4, nullptr);
    device_->setVertexBufferAt(1, vb.get(), 4, kFloat3, nullptr);
    ASSERT_TRUE(device_->drawTriangles(ib.get(), 0, 1, &e)) << e.id;
    EXPECT_EQ(at(pixels(), kSize / 2, kSize / 2), faces[side]) << side;
  }
}

}  // namespace
}  // namespace tq::gpu3d

namespace tq::gpu3d {
namespace {

TEST_F(GlDevice, BlockFormatsAreEncodedOrTakenAsBlocks) {
  ASSERT_EQ(device_->compressedFormatMask() & 0x11u, 0x11u) << "the headless driver takes DXT";
  Ref<Program3DResource> p = program(transformVertex(), textureFragment());
  device_->setProgram(p.get());
  device_->setDepthTest(false, kAlways);
  quad(-1, -1, 1, 1, 0.5f);
  Ref<IndexBuffer3DResource> ib = indices({0, 1, 2, 2, 1, 3});
  // Quadrants of a 8x8 image: one colour per 4x4 block, exact in 5-6-5.
  const uint32_t colours[4] = {0xFFFF0000u, 0x80FFFFFFu, 0xFF0000FFu, 0x00000000u};
  std::vector<uint32_t> image(64);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) image[y * 8 + x] = colours[(y / 4) * 2 + x / 4];
  // The sRGB twins take the same DXT blocks: S3TC has no sRGB form among
  // this device's encodings, so they are stored and sampled as their linear
  // base formats are (as bgraSRGB is stored as RGBA8).
  // The YCoCg formats are DXT5 blocks too: sampling gives the stored
  // channels, which the content's shader reads as luma and chroma.
  for (uint32_t format : {kCompressed, kCompressedAlpha, kCompressedSrgb, kCompressedAlphaSrgb,
                          kCompressedYCoCgAlpha, kCompressedYCoCgAlphaSrgb}) {
    const bool alpha = format != kCompressed && format != kCompressedSrgb;
    Error3D e;
    Ref<Program3DResource> reader = samplingProgram(format);
    device_->setProgram(reader.get());
    Ref<TextureResource3D> t = device_->createTexture(8, 8, format, false, 0, &e);
    ASSERT_TRUE(t) << e.id;
    EXPECT_EQ(t->compressedEncoding(), alpha ? 0x10u : 0x01u);
    ASSERT_TRUE(t->uploadLevel(0, 0, image.data()));
    device_->setTextureAt(0, t.get(), nullptr);
    device_->clear(0, 0, 0, 1, 1, 0, 7, nullptr);
    ASSERT_TRUE(device_->drawTriangles(ib.get(), 0, 2, &e)) << e.id;
    const std::vector<uint32_t> px = pixels();
    EXPECT_EQ(at(px, 8, 8), 0xFFFF0000u) << format;
    EXPECT_EQ(at(px, kSize - 8, 8), alpha ? 0x80FFFFFFu : 0xFFFFFFFFu) << format;
    EXPECT_EQ(at(px, 8, kSize - 8), 0xFF0000FFu) << format;
    EXPECT_EQ(at(px, kSize - 8, kSize - 8) & 0xFFFFFFu, 0u) << format;
    // Rendering into a block texture is refused.
    device_->setRenderToTexture(t.get(), false, 0, 0, 0);
    EXPECT_FALSE(device_->clear(0, 0, 0, 1, 1, 0, 7, &e));
    EXPECT_EQ(e.id, 3746);
    device_->setRenderToTexture(nullptr, false, 0, 0, 0);
  }
  // Blocks as they are: a level of 1x1 takes one 8-byte block and no other size.
  Ref<TextureResource3D> t = device_->createTexture(1, 1, kCompressed, false, 0, nullptr);
  Ref<Program3DResource> reader = samplingProgram(kCompressed);
  device_->setProgram(reader.get());
  const uint8_t block[16] = {0x00, 0xF8, 0, 0, 0, 0, 0, 0};  // colour 0 pure red, every code 0
  EXPECT_FALSE(t->uploadBlocks(0, 0, block, 16));
  ASSERT_TRUE(t->uploadBlocks(0, 0, block, 8));
  device_->setTextureAt(0, t.get(), nullptr);
  device_->clear(0, 0, 0, 1, 1, 0, 7, nullptr);
  Error3D e;
  ASSERT_TRUE(device_->drawTriangles(ib.get(), 0, 2, &e)) << e.id;
  EXPECT_EQ(at(pixels(), 30, 30), 0xFFFF0000u);
  // A bgra texture takes no blocks.
  Ref<TextureResource3D> plain = device_->createTexture(4, 4, kBgra, false, 0, nullptr);
  EXPECT_FALSE(plain->uploadBlocks(0, 0, block, 8));
}

}  // namespace
}  // namespace tq::gpu3d

#include "gpu3d/gl/call_sequence.h"

namespace tq::gpu3d {
namespace {

// Random call sequences (the fuzz target's driver) on the GL and null
// devices: no GL error is ever left pending, nothing crashes.
TEST_F(GlDevice, RandomCallSequencesLeaveNoGlError) {
  uint32_t state = 12345;
  auto next = [&] {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    return state;
  };
  for (int run = 0; run < 40; ++run) {
    std::vector<uint8_t> bytes(600);
    for (uint8_t& b : bytes) b = uint8_t(next());
    GLDevice3D device(*host_, -1, 30);
    ASSERT_TRUE(device.initialize());
    testing::runCallSequence(device, bytes.data(), bytes.size(), [&] {
      glsl::GlContextLock lock(*host_, GLDevice3D::kLockKind, &device);
      ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << "run " << run;
    });
    NullDevice3D null(run % 2, 1);
    testing::runCallSequence(null, bytes.data(), bytes.size(), [] {});
  }
}

}  // namespace
}  // namespace tq::gpu3d

namespace tq::gpu3d {
namespace {

TEST_F(GlDevice, RectangleTexturesOfAnySizeSampleTheirOneLevel) {
  Ref<Program3DResource> p = program(transformVertex(), textureFragment());
  device_->setProgram(p.get());
  device_->setDepthTest(false, kAlways);
  quad(-1, -1, 1, 1, 0.5f);
  Ref<IndexBuffer3DResource> ib = indices({0, 1, 2, 2, 1, 3});
  Error3D e;
  Ref<TextureResource3D> t = device_->createRectangleTexture(3, 5, kBgra, false, &e);
  ASSERT_TRUE(t) << e.id;
  EXPECT_EQ(t->levelCount(), 1);
  std::vector<uint32_t> texels(15);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 3; ++x) texels[y * 3 + x] = 0xFF000000u | uint32_t(x * 100) << 16 | uint32_t(y * 60) << 8;
  ASSERT_TRUE(t->uploadLevel(0, 0, texels.data()));
  EXPECT_FALSE(t->uploadLevel(0, 1, texels.data()));
  device_->setTextureAt(0, t.get(), nullptr);
  device_->clear(0, 0, 0, 1, 1, 0, 7, nullptr);
  ASSERT_TRUE(device_->drawTriangles(ib.get(), 0, 2, &e)) << e.id;
  const std::vector<uint32_t> px = pixels();
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 3; ++x) {
      const uint32_t cx = uint32_t(x * kSize / 3 + kSize / 6), cy = uint32_t(y * kSize / 5 + kSize / 10);
      EXPECT_EQ(at(px, cx, cy), texels[y * 3 + x]) << x << "," << y;
    }
  // Rectangle textures refuse repeat wrapping and the block formats.
  device_->setSamplerStateAt(0, kRepeat, kNearest, kMipNone, nullptr);
  EXPECT_FALSE(device_->drawTriangles(ib.get(), 0, 2, &e));
  EXPECT_EQ(e.id, 3753);
  EXPECT_FALSE(device_->createRectangleTexture(8, 8, kCompressed, false, &e));
}

// A video texture's colour information: unknown (5) with no coefficients
// at first; a number is kept as given (17 stays 17, no mapping); given no
// coefficients they are all cleared. A picture marked dirty is sent again.
TEST_F(GlDevice, VideoTexturesKeepTheirColourInformation) {
  Error3D error;
  Ref<TextureResource3D> t = device_->createVideoTexture(&error);
  ASSERT_TRUE(t);
  float m[9];
  t->colorCoefficients(m);
  for (float v : m) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(t->colorSpace(), 5);
  EXPECT_EQ(t->blackLevel(), 0.0f);
  const float given[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  t->setColorInfo(given, 17, 16.0f);
  EXPECT_EQ(t->colorSpace(), 17);
  EXPECT_EQ(t->blackLevel(), 16.0f);
  t->colorCoefficients(m);
  EXPECT_EQ(m[8], 9.0f);
  t->setColorInfo(nullptr, 6, 0.0f);
  t->colorCoefficients(m);
  for (float v : m) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(t->colorSpace(), 6);
  // Nothing to send before a picture; after one, sent once, then again
  // when marked dirty.
  t->markFrameDirty();
  EXPECT_FALSE(t->isReady());
  const uint32_t pixel = 0xff102030;
  t->deliverFrame(1, 1, &pixel, 1);
  EXPECT_TRUE(t->updateFrame());
  EXPECT_TRUE(t->isReady());
  t->markFrameDirty();
  EXPECT_TRUE(t->updateFrame());
}

// A video texture samples the newest picture its source delivered, at that
// picture's size; before any it is not ready, and its sampler must be 2D,
// clamped and without mip levels.
TEST_F(GlDevice, VideoTexturesSampleTheNewestDeliveredPicture) {
  Ref<Program3DResource> p = program(transformVertex(), textureFragment());
  device_->setProgram(p.get());
  device_->setDepthTest(false, kAlways);
  quad(-1, -1, 1, 1, 0.5f);
  Ref<IndexBuffer3DResource> ib = indices({0, 1, 2, 2, 1, 3});
  Error3D e;
  Ref<TextureResource3D> t = device_->createVideoTexture(&e);
  ASSERT_TRUE(t) << e.id;
  EXPECT_EQ(t->type(), kTypeVideoTexture);
  EXPECT_EQ(device_->memoryUsed(kTypeVideoTexture), 1u);
  EXPECT_FALSE(t->isReady());
  device_->setTextureAt(0, t.get(), nullptr);
  device_->clear(0, 0, 0, 1, 1, 0, 7, nullptr);
  EXPECT_FALSE(device_->drawTriangles(ib.get(), 0, 2, &e));
  EXPECT_EQ(e.id, 3605);

  // Two pictures (the second of another size, with a wider stride): only
  // the newest is drawn.
  std::vector<uint32_t> first(4 * 2, 0xFFFF0000u);
  t->deliverFrame(4, 2, first.data(), 4);
  const int32_t w = 2, h = 3, stride = 5;
  std::vector<uint32_t> second(size_t(stride) * h, 0xFF00FF00u);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) second[size_t(y * stride + x)] = 0xFF000000u | uint32_t(x * 200) << 16 | uint32_t(y * 100);
  t->deliverFrame(w, h, second.data(), stride);
  EXPECT_EQ(t->videoWidth(), 2);
  EXPECT_EQ(t->videoHeight(), 3);
  ASSERT_TRUE(t->isReady());
  ASSERT_TRUE(device_->drawTriangles(ib.get(), 0, 2, &e)) << e.id;
  std::vector<uint32_t> px = pixels();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      EXPECT_EQ(at(px, uint32_t(x * kSize / w + kSize / 4), uint32_t(y * kSize / h + kSize / 6)),
                second[size_t(y * stride + x)])
          << x << "," << y;

  // Bad pictures are ignored; the texture keeps showing the last good one.
  t->deliverFrame(0, 4, first.data(), 4);
  t->deliverFrame(4, 2, first.data(), 3);
  t->deliverFrame(4, 2, nullptr, 4);
  EXPECT_EQ(t->videoWidth(), 2);

  struct Case {
    std::vector<uint8_t> fragment;
    int32_t wrap;
    int32_t error;  // 0: refused without an error of its own
  };
  SamplerFields cube;
  cube.dimension = 1;
  ProgramBuilder cubeFragment(kFragment);
  cubeFragment.op(kTex, kTemporary, 0, 15, vary(0), sampler(cube)).op(kMov, kOutput, 0, 15, tmp(0));
  const Case cases[] = {
      {textureFragment(1), kClamp, 3778},
      {textureFragment(), kRepeat, 3753},
      {cubeFragment.bytes(), kClamp, 0},
  };
  for (const Case& c : cases) {
    Ref<Program3DResource> q = program(transformVertex(), c.fragment);
    device_->setProgram(q.get());
    if (c.wrap != kClamp) device_->setSamplerStateAt(0, c.wrap, kNearest, kMipNone, nullptr);
    Error3D refused;
    EXPECT_FALSE(device_->drawTriangles(ib.get(), 0, 2, &refused));
    EXPECT_EQ(refused.id, c.error);
  }

  // At most four video textures live at once; the null device makes none.
  Ref<TextureResource3D> more[3] = {device_->createVideoTexture(&e), device_->createVideoTexture(&e),
                                    device_->createVideoTexture(&e)};
  EXPECT_FALSE(device_->createVideoTexture(&e));
  EXPECT_EQ(e.id, 3691);
  NullDevice3D none(false, 1);
  EXPECT_FALSE(none.createVideoTexture(&e));
  EXPECT_EQ(e.id, 3684);
}

// Pictures handed over as planes are converted on the GPU at the draw
// that samples them: the layer shows the picture's own conversion (the
// terms it names added up); one past GL's texture limit is converted by
// the picture instead and refused like any picture GL cannot hold.
class TestPlanes final : public YuvPlanePicture {
 public:
  TestPlanes(int32_t w, int32_t h, int32_t seed = 0)
      : y_(size_t(w) * size_t(h)), u_(size_t((w + 1) / 2 + 1) * size_t((h + 1) / 2)) {
    for (size_t i = 0; i < y_.size(); ++i) y_[i] = uint8_t(40 + i * 23 + size_t(seed) * 61);
    v_ = u_;
    for (size_t i = 0; i < u_.size(); ++i) u_[i] = uint8_t(i * 71), v_[i] = uint8_t(255 - i * 37);
    view_ = YuvPlaneView{w, h, y_.data(), u_.data(), v_.data(), w, (w + 1) / 2 + 1, 1, true};
  }
  YuvPlaneView planes() const override { return view_; }
  void conversionTerms(YuvConversionTerms& t) const override {
    for (int32_t x = 0; x < 256; ++x) {
      t.luma[x] = int16_t(x), t.crRed[x] = int16_t(x - 128), t.crGreen[x] = int16_t((128 - x) / 2);
      t.cbGreen[x] = int16_t((128 - x) / 4), t.cbBlue[x] = int16_t((x - 128) * 2);
    }
  }
  // Drawn on the GPU only: no software bands.
  bool toArgbRows(uint8_t*, int32_t, int32_t, int32_t) const override { return false; }
  bool toArgb(uint8_t* pixels, int32_t stride) const override {
    ++conversions;
    YuvConversionTerms t;
    conversionTerms(t);
    auto byte = [](int32_t v) { return uint32_t(std::clamp(v, 0, 255)); };
    for (int32_t r = 0; r < view_.height; ++r)
      for (int32_t c = 0; c < view_.width; ++c) {
        const int32_t Y = view_.y[r * view_.yStride + c], k = r / 2 * view_.uvStride + c / 2;
        const int32_t U = view_.u[k], V = view_.v[k], l = t.luma[Y];
        const uint32_t p = 0xFF000000u | byte(l + t.crRed[V]) << 16 | byte(l + t.crGreen[V] + t.cbGreen[U]) << 8 |
                           byte(l + t.cbBlue[U]);
        std::memcpy(pixels + int64_t(r) * stride + c * 4, &p, 4);
      }
    return true;
  }
  mutable int conversions = 0;

 private:
  std::vector<uint8_t> y_, u_, v_;
  YuvPlaneView view_;
};

TEST_F(GlDevice, VideoTexturesConvertPlanesOnTheGpu) {
  Ref<Program3DResource> p = program(transformVertex(), textureFragment());
  device_->setProgram(p.get());
  device_->setDepthTest(false, kAlways);
  quad(-1, -1, 1, 1, 0.5f);
  Ref<IndexBuffer3DResource> ib = indices({0, 1, 2, 2, 1, 3});
  Error3D e;
  Ref<TextureResource3D> t = device_->createVideoTexture(&e);
  ASSERT_TRUE(t) << e.id;
  device_->setTextureAt(0, t.get(), nullptr);
  // The third of the size of the second goes into the same storage.
  int32_t seed = 0;
  for (const auto& [w, h] : {std::pair{4, 2}, std::pair{3, 5}, std::pair{3, 5}}) {
    auto planes = std::make_shared<TestPlanes>(w, h, seed++);
    t->deliverPlanes(planes);
    EXPECT_EQ(t->videoWidth(), w);
    EXPECT_EQ(t->videoHeight(), h);
    device_->clear(0, 0, 0, 1, 1, 0, 7, nullptr);
    ASSERT_TRUE(device_->drawTriangles(ib.get(), 0, 2, &e)) << e.id;
    std::vector<uint32_t> expected(size_t(w) * size_t(h));
    ASSERT_TRUE(planes->toArgb(reinterpret_cast<uint8_t*>(expected.data()), w * 4));
    std::vector<uint32_t> px = pixels();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        EXPECT_EQ(at(px, uint32_t(x * kSize / w + kSize / (2 * w)), uint32_t(y * kSize / h + kSize / (2 * h))),
                  expected[size_t(y * w + x)])
            << w << "x" << h << " " << x << "," << y;
    EXPECT_EQ(planes->conversions, 1);  // the test's own: the device converted none
  }
  const int64_t onGpu = device_->planeConversions();
  EXPECT_EQ(onGpu, 3);
  GLint limit = 0;
  {
    GLDevice3D::Lock lock(*device_);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
  }
  ASSERT_GT(limit, 0);
  auto wide = std::make_shared<TestPlanes>(limit + 2, 2);
  t->deliverPlanes(wide);
  device_->clear(0, 0, 0, 1, 1, 0, 7, nullptr);
  EXPECT_FALSE(device_->drawTriangles(ib.get(), 0, 2, &e));
  EXPECT_EQ(e.id, 3710);
  EXPECT_EQ(wide->conversions, 1);
  EXPECT_EQ(device_->planeConversions(), onGpu);
  {
    GLDevice3D::Lock lock(*device_);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  }
  // No picture is not taken: the texture keeps its size.
  t->deliverPlanes(nullptr);
  EXPECT_EQ(t->videoWidth(), limit + 2);
}

}  // namespace
}  // namespace tq::gpu3d

#include "gpu3d/ktf/ktf_upload.h"
#include "player/core/runtime/telemetry_span.h"

namespace tq::gpu3d {
namespace {

// A version-0 container of format 3 (raw DXT1, PVRTC and ETC1 parts per
// level), square, every level's DXT1 blocks one colour.
std::vector<uint8_t> dxtContainer(int log2, int levels, uint16_t colour565, bool cube = false,
                                  int log2h = -1) {
  if (log2h < 0) log2h = log2;
  std::vector<uint8_t> body = {uint8_t(3 | (cube ? 0x80 : 0)), uint8_t(log2), uint8_t(log2h), uint8_t(levels)};
  auto part = [&](const std::vector<uint8_t>& p) {
    for (int i = 2; i >= 0; --i) body.push_back(uint8_t(p.size() >> (8 * i)));
    body.insert(body.end(), p.begin(), p.end());
  };
  for (int f = 0; f < (cube ? 6 : 1); ++f)
    for (int l = 0; l < levels; ++l) {
      const size_t w = std::max(1, (1 << log2) >> l), h = std::max(1, (1 << log2h) >> l);
      const size_t blocks = std::max<size_t>(1, w / 4) * std::max<size_t>(1, h / 4);
      std::vector<uint8_t> dxt;
      for (size_t b = 0; b < blocks; ++b)
        dxt.insert(dxt.end(), {uint8_t(colour565), uint8_t(colour565 >> 8), 0, 0, 0, 0, 0, 0});
      part(dxt);
      const size_t pvrtc = std::max<size_t>(2, w / 4) * std::max<size_t>(2, h / 4);
      part(std::vector<uint8_t>(pvrtc * 8, 0x11));
      part({});
    }
  std::vector<uint8_t> out = {'K', 'T', 'F'};
  for (int i = 2; i >= 0; --i) out.push_back(uint8_t(body.size() >> (8 * i)));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

TEST_F(GlDevice, CompressedContainersUploadAsBlocksOrDecodedPixels) {
  Ref<Program3DResource> p = program(transformVertex(), textureFragment());
  device_->setProgram(p.get());
  device_->setDepthTest(false, kAlways);
  quad(-1, -1, 1, 1, 0.5f);
  Ref<IndexBuffer3DResource> ib = indices({0, 1, 2, 2, 1, 3});
  const std::vector<uint8_t> red = dxtContainer(3, 1, 0xF800);  // 8x8, one level
  Ref<Program3DResource> blockReader = samplingProgram(kCompressed);
  auto drawn = [&](TextureResource3D* t) {
    device_->setProgram(t->format() == kCompressed ? blockReader.get() : p.get());
    device_->setTextureAt(0, t, nullptr);
    device_->clear(0, 0, 0, 1, 1, 0, 7, nullptr);
    Error3D e;
    EXPECT_TRUE(device_->drawTriangles(ib.get(), 0, 2, &e)) << e.id;
    return at(pixels(), 20, 20);
  };
  // DXT blocks straight into a compressed texture.
  Ref<TextureResource3D> blocks = device_->createTexture(8, 8, kCompressed, false, 0, nullptr);
  EXPECT_EQ(ktf::uploadCompressedTexture(*blocks, red.data(), red.size(), 0, 30, true), ktf::kKtfUploaded);
  EXPECT_EQ(drawn(blocks.get()), 0xFFFF0000u);
  // Decoded pixels into a bgra texture.
  Ref<TextureResource3D> plain = device_->createTexture(8, 8, kBgra, false, 0, nullptr);
  EXPECT_EQ(ktf::uploadCompressedTexture(*plain, red.data(), red.size(), 0, 30, true), ktf::kKtfUploaded);
  EXPECT_EQ(drawn(plain.get()), 0xFFFF0000u);
  // Refusals by state.
  struct Case {
    const char* name;
    uint32_t width, format;
    std::vector<uint8_t> container;
    int32_t state;
  } const cases[] = {
      {"size differs", 16, kCompressed, red, ktf::kKtfSizeMismatch},
      {"alpha texture, DXT1 blocks", 8, kCompressedAlpha, red, ktf::kKtfFormatMismatch},
      {"565 texture, pixels", 8, kBgrPacked565, red, ktf::kKtfFormatMismatch},
      {"cube container", 8, kBgra, dxtContainer(3, 1, 0xF800, true), ktf::kKtfFormatMismatch},
      {"cut short", 8, kCompressed, std::vector<uint8_t>(red.begin(), red.end() - 9), ktf::kKtfDecodeFailed},
      {"not a container", 8, kCompressed, std::vector<uint8_t>(40, 0x4B), ktf::kKtfDecodeFailed},
  };
  for (const Case& c : cases) {
    Ref<TextureResource3D> t = device_->createTexture(c.width, c.width, c.format, false, 0, nullptr);
    ASSERT_TRUE(t) << c.name;
    EXPECT_EQ(ktf::uploadCompressedTexture(*t, c.container.data(), c.container.size(), 0, 30, true), c.state)
        << c.name;
  }
  // A container of YCoCg blocks (format 11: raw DXT5, its PVRTC and ETC1
  // parts absent) with Y 128 in the alpha channel, Co 4 in red (5 bits:
  // 16), Cg 2 in green (6 bits: 32) and alpha 255 in blue.
  std::vector<uint8_t> body = {11, 3, 3, 1};
  auto part = [&](const std::vector<uint8_t>& p) {
    for (int i = 2; i >= 0; --i) body.push_back(uint8_t(p.size() >> (8 * i)));
    body.insert(body.end(), p.begin(), p.end());
  };
  std::vector<uint8_t> dxt5;
  for (int b = 0; b < 4; ++b) dxt5.insert(dxt5.end(), {128, 128, 0, 0, 0, 0, 0, 0, 0x1F, 0x84, 0x1F, 0x84, 0, 0, 0, 0});
  part(dxt5), part({}), part({});
  std::vector<uint8_t> ycocg = {'K', 'T', 'F'};
  for (int i = 2; i >= 0; --i) ycocg.push_back(uint8_t(body.size() >> (8 * i)));
  ycocg.insert(ycocg.end(), body.begin(), body.end());
  // Into a YCoCg texture the blocks go as they are and sample as stored;
  // into a bgra texture they arrive decoded and turned into colours
  // (R = Y + Co - Cg, G = Y + Cg, B = Y - Co - Cg).
  Ref<Program3DResource> ycocgReader = samplingProgram(kCompressedYCoCgAlpha);
  Ref<TextureResource3D> coded = device_->createTexture(8, 8, kCompressedYCoCgAlpha, false, 0, nullptr);
  ASSERT_TRUE(coded);
  EXPECT_EQ(ktf::uploadCompressedTexture(*coded, ycocg.data(), ycocg.size(), 0, 30, true), ktf::kKtfUploaded);
  device_->setProgram(ycocgReader.get());
  device_->setTextureAt(0, coded.get(), nullptr);
  device_->clear(0, 0, 0, 1, 1, 0, 7, nullptr);
  Error3D drawError;
  ASSERT_TRUE(device_->drawTriangles(ib.get(), 0, 2, &drawError)) << drawError.id;
  EXPECT_EQ(at(pixels(), 20, 20), 0x808482FFu);
  Ref<TextureResource3D> decoded = device_->createTexture(8, 8, kBgra, false, 0, nullptr);
  EXPECT_EQ(ktf::uploadCompressedTexture(*decoded, ycocg.data(), ycocg.size(), 0, 30, true), ktf::kKtfUploaded);
  EXPECT_EQ(drawn(decoded.get()), 0xFF82827Au);
  // YCoCg blocks fit no other block texture, nor other blocks a YCoCg one.
  for (uint32_t format : {kCompressedAlpha, kCompressed}) {
    Ref<TextureResource3D> t = device_->createTexture(8, 8, format, false, 0, nullptr);
    EXPECT_EQ(ktf::uploadCompressedTexture(*t, ycocg.data(), ycocg.size(), 0, 30, true), ktf::kKtfFormatMismatch)
        << format;
  }
  EXPECT_EQ(ktf::uploadCompressedTexture(*coded, red.data(), red.size(), 0, 30, true), ktf::kKtfFormatMismatch);
  // The decode is a "KTF Decoder" span of the player's telemetry while it
  // records, a failed one too.
  struct Spans final : PlayerTelemetryOutlet {
    bool recording = true;
    uint64_t clock = 0;
    std::vector<std::string> names;
    bool active() override { return recording; }
    uint64_t now() override { return ++clock; }
    void metric(const char*, int64_t) override {}
    void textMetric(const char*, const char*) override {}
    void span(const char* name, uint64_t start, bool) override { names.push_back(name + (" " + std::to_string(start))); }
    void enableTag(const uint8_t*) override {}
    void frameService() override {}
    void shutdown() override {}
  } telemetry;
  Ref<TextureResource3D> timed = device_->createTexture(8, 8, kCompressed, false, 0, nullptr);
  EXPECT_EQ(ktf::uploadCompressedTexture(*timed, red.data(), red.size(), 0, 30, true, &telemetry),
            ktf::kKtfUploaded);
  const std::vector<uint8_t> junk(40, 0x4B);
  EXPECT_EQ(ktf::uploadCompressedTexture(*timed, junk.data(), junk.size(), 0, 30, true, &telemetry),
            ktf::kKtfDecodeFailed);
  telemetry.recording = false;
  EXPECT_EQ(ktf::uploadCompressedTexture(*timed, red.data(), red.size(), 0, 30, true, &telemetry),
            ktf::kKtfUploaded);
  EXPECT_EQ(telemetry.names, (std::vector<std::string>{"KTF Decoder 1", "KTF Decoder 2"}));
  EXPECT_EQ(telemetry.spanDepth.load(), 0);
  // Every level of the chain arrives.
  const std::vector<uint8_t> chain = dxtContainer(3, 4, 0x001F);
  Ref<TextureResource3D> t = device_->createTexture(8, 8, kCompressed, false, 0, nullptr);
  EXPECT_EQ(ktf::uploadCompressedTexture(*t, chain.data(), chain.size(), 0, 30, true), ktf::kKtfUploaded);
  EXPECT_TRUE(t->isLevelComplete(false));
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// A cube container fills every level of all six sides of a cube texture
// (blocks or decoded pixels); a 2D one, another size or a container that
// is not square is refused before anything is sent.
TEST_F(GlDevice, CubeContainersFillEverySide) {
  const std::vector<uint8_t> cube = dxtContainer(3, 4, 0x07E0, true);
  for (uint32_t format : {kCompressed, kBgra}) {
    Ref<TextureResource3D> t = device_->createCubeTexture(8, format, false, 0, nullptr);
    ASSERT_TRUE(t);
    EXPECT_FALSE(t->isLevelComplete(true));
    EXPECT_EQ(ktf::uploadCompressedTexture(*t, cube.data(), cube.size(), 0, 30, true), ktf::kKtfUploaded)
        << format;
    EXPECT_TRUE(t->isLevelComplete(false)) << format;
  }
  struct Case {
    const char* name;
    uint32_t size;
    std::vector<uint8_t> container;
    int32_t state;
  } const cases[] = {
      {"2D container", 8, dxtContainer(3, 1, 0x07E0), ktf::kKtfFormatMismatch},
      {"faces of 8 into 16", 16, cube, ktf::kKtfSizeMismatch},
      {"faces of 8 x 4", 8, dxtContainer(3, 1, 0x07E0, true, 2), ktf::kKtfNotSquare},
      {"levels past the texture's", 4, dxtContainer(2, 4, 0x07E0, true), ktf::kKtfTooManyLevels},
  };
  for (const Case& c : cases) {
    Ref<TextureResource3D> t = device_->createCubeTexture(c.size, kCompressed, false, 0, nullptr);
    ASSERT_TRUE(t) << c.name;
    EXPECT_EQ(ktf::uploadCompressedTexture(*t, c.container.data(), c.container.size(), 0, 30, true), c.state)
        << c.name;
    EXPECT_FALSE(t->isLevelComplete(true)) << c.name;
  }
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
}  // namespace tq::gpu3d
