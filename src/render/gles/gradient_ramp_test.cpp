#include "render/gles/gl_errors.h"
#include "render/gles/gradient_ramp.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "surface/image/premultiply.h"
#include "render/gles/gl_test_support.h"
#include "render/raster/fill_source.h"
#include "standin/eagl/eagl.h"

namespace tq::gles {
namespace {

GradientRecord stopsOf(std::initializer_list<std::pair<uint8_t, uint32_t>> stops, int32_t interpolation = 0) {
  GradientRecord g;
  for (auto [ratio, color] : stops) {
    g.ratios[g.count] = ratio;
    g.colors[g.count] = color;
    ++g.count;
  }
  g.interpolation = interpolation;
  g.rampKey = gradientRampKey(g);
  return g;
}

struct Texel {
  uint8_t r, g, b, a;
  bool operator==(const Texel&) const = default;
};
std::vector<Texel> ramp(const GradientRecord& g, const ColorTransformRecord* ct = nullptr) {
  uint8_t bytes[kRampTexels * 4];
  rasterizeGradientRamp(g, ct, bytes);
  std::vector<Texel> out(kRampTexels);
  for (int i = 0; i < kRampTexels; ++i) out[i] = {bytes[4 * i], bytes[4 * i + 1], bytes[4 * i + 2], bytes[4 * i + 3]};
  return out;
}

TEST(GradientRampTexels, EdgeCasesAsATable) {
  // One opaque stop: every texel the colour itself (premultiplying by 255
  // keeps 255, as the software fill does).
  for (const Texel& t : ramp(stopsOf({{128, 0xffff8001}}))) ASSERT_EQ(t, (Texel{255, 128, 1, 255}));
  // Black to white: texel i is i in each channel, 255 at the end.
  auto grey = ramp(stopsOf({{0, 0xff000000}, {255, 0xffffffff}}));
  for (int i = 0; i < kRampTexels; ++i) ASSERT_EQ(grey[i], (Texel{uint8_t(i), uint8_t(i), uint8_t(i), 255})) << i;
  // Two stops at one ratio: red up to 101, then green towards blue.
  auto step = ramp(stopsOf({{100, 0xffff0000}, {100, 0xff00ff00}, {255, 0xff0000ff}}));
  for (int i = 0; i <= 101; ++i) ASSERT_EQ(step[i], (Texel{255, 0, 0, 255})) << i;
  EXPECT_GT(step[102].g, 240);
  EXPECT_LT(step[102].b, 15);
  EXPECT_EQ(step[255], (Texel{0, 0, 255, 255}));
  // A transparent stop is 0, 0, 0, 0 whatever its colour; half alpha
  // premultiplies as (a + 1) c >> 8.
  for (const Texel& t : ramp(stopsOf({{0, 0x00ffffff}}))) ASSERT_EQ(t, (Texel{0, 0, 0, 0}));
  const uint8_t half = uint8_t(premultiplySpan(255, 128));
  for (const Texel& t : ramp(stopsOf({{0, 0x80ffffff}}))) ASSERT_EQ(t, (Texel{half, half, half, 128}));
  // Before the first ratio the first colour, after the last one the last.
  auto inner = ramp(stopsOf({{64, 0xff0000ff}, {192, 0xffff0000}}));
  EXPECT_EQ(inner[0], (Texel{0, 0, 255, 255}));
  EXPECT_EQ(inner[255], (Texel{255, 0, 0, 255}));
  // No stops: transparent.
  for (const Texel& t : ramp(GradientRecord{})) ASSERT_EQ(t, (Texel{0, 0, 0, 0}));
  // A count past sixteen (content-made) reads sixteen stops.
  GradientRecord many = stopsOf({{0, 0xff000000}});
  many.count = 100000;
  for (int i = 0; i < kMaxGradientStops; ++i) many.colors[i] = 0xff000000u | uint32_t(i * 16);
  EXPECT_EQ(ramp(many)[255], (Texel{0, 0, 240, 255}));
}

// The GPU ramp is the software rasterizer's ramp for the same stops and
// colour transform, whatever the interpolation.
TEST(GradientRampTexels, EqualTheSoftwareRampForTheSameStopsAndTransform) {
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    GradientRecord g;
    g.count = 1 + int32_t(rng() % 16);
    uint8_t at = 0;
    for (int i = 0; i < g.count; ++i) {
      at = uint8_t(std::min<uint32_t>(255, at + rng() % 40));
      g.ratios[i] = at;
      g.colors[i] = rng();
    }
    g.interpolation = int32_t(round % 2);
    ColorTransformRecord ct;
    ct.alphaMultiplier = int16_t(rng() % 300);
    ct.redOffset = int16_t(int(rng() % 200) - 100);
    ct.greenMultiplier = int16_t(rng() % 512);
    ct.blueOffset = 40;
    ct.classify();
    const bool withTransform = round % 3 != 0;

    tq::GradientRecord soft;
    soft.count = uint8_t(g.count);
    for (int i = 0; i < g.count; ++i) {
      soft.ratios[i] = g.ratios[i];
      soft.colors[i] = withTransform ? applyColorTransform(ct, g.colors[i]) : g.colors[i];
    }
    tq::GradientRamp words;
    buildGradientRamp(soft, words, g.interpolation);
    auto texels = ramp(g, withTransform ? &ct : nullptr);
    for (int i = 0; i < kRampTexels; ++i) {
      const uint32_t w = words[i];
      ASSERT_EQ(texels[i], (Texel{uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w), uint8_t(w >> 24)}))
          << "round " << round << " texel " << i;
    }
  }
}

// Distinct one-stop gradients whose hash shares one home bucket.
std::vector<GradientRecord> sameHome(int count, const ColorTransformRecord* ct = nullptr) {
  std::vector<GradientRecord> out;
  const GradientRecord first = stopsOf({{0, 0xff000000}});
  const uint32_t home = GradientRampCache::hash(first, ct) & (kRampBuckets - 1);
  for (uint32_t c = 0; int(out.size()) < count; ++c) {
    GradientRecord g = stopsOf({{0, 0xff000000u | c}});
    if ((GradientRampCache::hash(g, ct) & (kRampBuckets - 1)) == home) out.push_back(g);
  }
  return out;
}

TEST(GradientRampCache, HitsTransformsAndTheBoundedRunRecyclesTheOldest) {
  GradientRampCache cache;
  const GradientRecord g = stopsOf({{0, 0xff00ff00}, {255, 0xff0000ff}});
  GradientRamp* a = cache.findOrMake(g, nullptr);
  EXPECT_EQ(cache.findOrMake(g, nullptr), a);
  ColorTransformRecord identity;
  EXPECT_EQ(cache.findOrMake(g, &identity), a);  // identity is no transform
  ColorTransformRecord red, blue;
  red.redOffset = 80;
  red.classify();
  blue.blueOffset = 80;
  blue.classify();
  GradientRamp* r = cache.findOrMake(g, &red);
  GradientRamp* b = cache.findOrMake(g, &blue);
  EXPECT_NE(r, a);
  EXPECT_NE(b, r);
  EXPECT_EQ(cache.findOrMake(g, &red), r);
  EXPECT_EQ(cache.size(), 3);
  // A stale key in the record does not hide the entry.
  GradientRecord stale = g;
  stale.rampKey ^= 0x5a5a;
  EXPECT_EQ(cache.findOrMake(stale, nullptr), a);

  GradientRampCache bounded;
  auto gradients = sameHome(513);
  const int32_t home = int32_t(GradientRampCache::hash(gradients[0], nullptr) & (kRampBuckets - 1));
  std::vector<GradientRamp*> made;
  for (const auto& each : gradients) {
    made.push_back(bounded.findOrMake(each, nullptr));
    ASSERT_EQ(bounded.slot(home), made.back());  // returned from the home slot
  }
  EXPECT_EQ(bounded.size(), 512);
  // The 513th recycled the oldest entry (gradient 0) and kept its texture object.
  EXPECT_EQ(made[512], made[0]);
  EXPECT_TRUE(made[512]->matches(gradients[512], nullptr));
  for (int s = 0; s < kRampBuckets; ++s) EXPECT_FALSE(bounded.slot(s)->matches(gradients[0], nullptr));
  // A hit moves to the front: gradient 1, now the oldest, is used and
  // survives the next new gradient; gradient 2 goes instead.
  GradientRamp* one = bounded.findOrMake(gradients[1], nullptr);
  EXPECT_EQ(bounded.slot(home), one);
  bounded.findOrMake(sameHome(514).back(), nullptr);
  EXPECT_EQ(bounded.size(), 512);
  bool oneKept = false, twoKept = false;
  for (int s = 0; s < kRampBuckets; ++s) {
    oneKept |= bounded.slot(s)->matches(gradients[1], nullptr);
    twoKept |= bounded.slot(s)->matches(gradients[2], nullptr);
  }
  EXPECT_TRUE(oneKept);
  EXPECT_FALSE(twoKept);
}

TEST(GradientRampCache, ChainedModeFindsAndStaysBounded) {
  EXPECT_EQ(GradientRampCache::modeForVendor(3), GradientRampCache::Mode::Chained);
  EXPECT_EQ(GradientRampCache::modeForVendor(1), GradientRampCache::Mode::Bounded);
  GradientRampCache cache(GradientRampCache::Mode::Chained);
  auto gradients = sameHome(600);
  std::vector<GradientRamp*> made;
  for (const auto& g : gradients) made.push_back(cache.findOrMake(g, nullptr));
  EXPECT_EQ(cache.size(), 600);  // a chain holds more than the bounded run
  for (size_t i = 0; i < gradients.size(); i += 97) EXPECT_EQ(cache.findOrMake(gradients[i], nullptr), made[i]);
  // Ever new gradients stop growing it at the cap (plus a first entry per
  // bucket).
  for (uint32_t c = 0; c < 3 * kMaxChainedRamps; ++c) cache.findOrMake(stopsOf({{0, 0x01000000u * (c % 255) + c}}), nullptr);
  EXPECT_LE(cache.size(), kMaxChainedRamps + kRampBuckets);
  cache.clear();
  EXPECT_EQ(cache.size(), 0);
}

// A real ES 3 context of the stand-in (llvmpipe), current on this thread.
class RampGlContext final : public TextureContext {
 public:
  RampGlContext() {
    context_ = standin::eagl::EAGLContext::initWithAPI(standin::eagl::kEAGLRenderingAPIOpenGLES3);
    if (context_) standin::eagl::EAGLContext::setCurrentContext(context_.get());
  }
  ~RampGlContext() override {
    if (fbo_) gl().deleteFramebuffers(1, &fbo_);
    standin::eagl::EAGLContext::setCurrentContext(nullptr);
  }
  bool ok() const { return context_ != nullptr; }
  const GlApi& gl() const override { return GlApi::real(); }
  bool makeCurrent() override { return context_ != nullptr; }
  int32_t maxTextureSize() override { return 4096; }
  const FormatTable& formats() const override { return table_; }
  std::vector<uint8_t> readBack(GLuint name) {
    const GlApi& g = gl();
    if (!fbo_) g.genFramebuffers(1, &fbo_);
    g.bindFramebuffer(kGlFramebuffer, fbo_);
    g.framebufferTexture2D(kGlFramebuffer, kGlColorAttachment0, kGlTexture2D, name, 0);
    std::vector<uint8_t> out(kRampTexels * 4);
    g.pixelStorei(kGlPackAlignment, 1);
    g.readPixels(0, 0, kRampTexels, 1, kGlRgba, kGlUnsignedByte, out.data());
    g.bindFramebuffer(kGlFramebuffer, 0);
    return out;
  }

 private:
  standin::Ref<standin::eagl::EAGLContext> context_;
  FormatTable table_;
  GLuint fbo_ = 0;
};

TEST(GradientRampGl, BindUploadsOnceAndARecycledEntryUploadsAgainIntoItsTexture) {
  RampGlContext gl;
  if (!gl.ok()) GTEST_SKIP() << "no GL: " << standin::eagl::eaglLastError();
  {
    GradientRampCache cache;
    const GradientRecord g = stopsOf({{0, 0xff000000}, {255, 0x80ffffff}});
    GradientRamp* r = cache.findOrMake(g, nullptr);
    ASSERT_TRUE(r->bind(gl, 0, 0, 0));
    ASSERT_TRUE(r->bind(gl, 0, 0, 0));
    EXPECT_EQ(r->uploads(), 1);
    EXPECT_FALSE(r->needsUpload());
    uint8_t want[kRampTexels * 4];
    rasterizeGradientRamp(g, nullptr, want);
    const GLuint name = r->texture()->name();
    EXPECT_EQ(gl.readBack(name), std::vector<uint8_t>(want, want + sizeof want));

    const GradientRecord other = stopsOf({{0, 0xff0000ff}});
    r->assign(other, nullptr);
    ASSERT_TRUE(r->bind(gl, 0, 0, kFilterLinear));
    EXPECT_EQ(r->uploads(), 2);
    EXPECT_EQ(r->texture()->name(), name);
    rasterizeGradientRamp(other, nullptr, want);
    EXPECT_EQ(gl.readBack(name), std::vector<uint8_t>(want, want + sizeof want));

    // A lost context: the next bind allocates and uploads again.
    cache.releaseGL(&gl, false);
    EXPECT_TRUE(r->needsUpload());
    ASSERT_TRUE(r->bind(gl, 0, 0, 0));
    EXPECT_EQ(r->uploads(), 3);
    EXPECT_TRUE(glNoErrorPending(gl.gl()));
  }
  EXPECT_TRUE(glNoErrorPending(gl.gl()));
}

}  // namespace
}  // namespace tq::gles
