// The GPU conversion of a picture's planes on llvmpipe against the same
// terms added on the CPU: odd sizes, strides past the row, a shown part
// cut out of larger planes, in the ES 3 forms (rows by row length, red
// textures, whole-texel fetches) and the ES 2 ones (packed rows, luminance
// textures, normalised lookups); refusals without a GL error.
#include "render/gles/yuv_conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "render/gles/gl_errors.h"
#include "render/gles/gl_renderer.h"
#include "render/gles/gl_test_support.h"
#include "standin/eagl/eagl.h"

namespace tq::gles {
namespace {

// Terms unlike any real matrix's, so that every table is really read:
// each depends on its value in its own way and some leave 0-255.
void testTerms(YuvConversionTerms& t, int32_t seed) {
  for (int32_t x = 0; x < 256; ++x) {
    t.luma[x] = int16_t((x * 9 + seed) / 8);
    t.crRed[x] = int16_t((x - 128) * 3 / 2 + seed);
    t.crGreen[x] = int16_t(-(x - 128) * 3 / 4);
    t.cbGreen[x] = int16_t(-(x - 120) / 3 - seed);
    t.cbBlue[x] = int16_t((x - 128) * 2);
  }
}

// Terms on integer lines (negative sums included, so the shift must keep
// the sign), as a converter's vector kernel has them.
void linearTerms(YuvConversionTerms& t, int32_t seed) {
  t.linear = true;
  t.lumaBase = 16, t.lumaScale = 76309 + seed, t.lumaRound = 32768 - seed * 100;
  const int32_t scale[4] = {104597, -53279, -25675, 132201}, round[4] = {32768, -9000, 40000, 100};
  for (int k = 0; k < 4; ++k) t.chromaScale[k] = scale[k] + seed * 7, t.chromaRound[k] = round[k];
  int16_t* chroma[4] = {t.crRed, t.crGreen, t.cbGreen, t.cbBlue};
  for (int32_t x = 0; x < 256; ++x) {
    t.luma[x] = int16_t((t.lumaScale * (std::clamp(x, 16, 235) - t.lumaBase) + t.lumaRound) >> 16);
    for (int k = 0; k < 4; ++k)
      chroma[k][x] = int16_t((t.chromaScale[k] * std::clamp(x - 128, -112, 112) + t.chromaRound[k]) >> 16);
  }
}

// Planes of their own (values from the sample's place), shown from
// (left, top) over width x height; terms of lines when `linear`.
class TestPicture final : public YuvPlanePicture {
 public:
  TestPicture(int32_t width, int32_t height, int32_t padding, int32_t left, int32_t top, int32_t seed,
              bool linear = false)
      : seed_(seed), linear_(linear) {
    const int32_t fullW = left + width + padding, fullH = top + height + 1;
    const int32_t cw = (fullW + 1) / 2, ch = (fullH + 1) / 2;
    y_.resize(size_t(fullW) * size_t(fullH));
    u_.resize(size_t(cw + 3) * size_t(ch));
    v_.resize(u_.size());
    for (size_t i = 0; i < y_.size(); ++i) y_[i] = uint8_t(i * 37 + size_t(seed));
    for (size_t i = 0; i < u_.size(); ++i) u_[i] = uint8_t(i * 53 + 11), v_[i] = uint8_t(i * 29 + 200);
    view_.width = width, view_.height = height;
    view_.yStride = fullW, view_.uvStride = cw + 3;
    // A shown part starts on a chroma sample's first luma column and row.
    view_.y = y_.data() + size_t(top) * size_t(fullW) + size_t(left);
    view_.u = u_.data() + size_t(top / 2) * size_t(view_.uvStride) + size_t(left / 2);
    view_.v = v_.data() + size_t(top / 2) * size_t(view_.uvStride) + size_t(left / 2);
  }
  YuvPlaneView planes() const override { return view_; }
  void conversionTerms(YuvConversionTerms& out) const override {
    if (linear_) linearTerms(out, seed_);
    else testTerms(out, seed_);
  }
  // Drawn on the GPU only: no software bands.
  bool toArgbRows(uint8_t*, int32_t, int32_t, int32_t) const override { return false; }
  bool toArgb(uint8_t* pixels, int32_t stride) const override {
    YuvConversionTerms t;
    conversionTerms(t);
    auto byte = [](int32_t v) { return uint32_t(std::clamp(v, 0, 255)); };
    for (int32_t r = 0; r < view_.height; ++r)
      for (int32_t c = 0; c < view_.width; ++c) {
        const int32_t Y = view_.y[int64_t(r) * view_.yStride + c];
        const int64_t ci = int64_t(r / 2) * view_.uvStride + c / 2;
        const int32_t U = view_.u[ci], V = view_.v[ci];
        const int32_t l = t.luma[Y];
        const uint32_t p = 0xff000000u | byte(l + t.crRed[V]) << 16 | byte(l + t.crGreen[V] + t.cbGreen[U]) << 8 |
                           byte(l + t.cbBlue[U]);
        std::memcpy(pixels + int64_t(r) * stride + c * 4, &p, 4);
      }
    return true;
  }
  YuvPlaneView view_;

 private:
  std::vector<uint8_t> y_, u_, v_;
  int32_t seed_;
  bool linear_;
};

class YuvConversionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = standin::eagl::EAGLContext::initWithAPI(standin::eagl::kEAGLRenderingAPIOpenGLES3);
    if (!context_ || !standin::eagl::EAGLContext::setCurrentContext(context_.get()))
      GTEST_SKIP() << "no GL: " << standin::eagl::eaglLastError();
  }
  void TearDown() override {
    if (context_) standin::eagl::EAGLContext::setCurrentContext(nullptr);
  }
  // The texture's rows (0xAARRGGBB, top first as the conversion writes).
  std::vector<uint32_t> readBack(GLuint texture, int32_t w, int32_t h) {
    const GlApi& gl = GlApi::real();
    GLuint fb = 0;
    gl.genFramebuffers(1, &fb);
    gl.bindFramebuffer(kGlFramebuffer, fb);
    gl.framebufferTexture2D(kGlFramebuffer, kGlColorAttachment0, kGlTexture2D, texture, 0);
    std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
    gl.pixelStorei(kGlPackAlignment, 1);
    gl.readPixels(0, 0, w, h, kGlRgba, kGlUnsignedByte, rgba.data());
    gl.bindFramebuffer(kGlFramebuffer, 0);
    gl.deleteFramebuffers(1, &fb);
    std::vector<uint32_t> out(size_t(w) * size_t(h));
    for (size_t i = 0; i < out.size(); ++i)
      out[i] = uint32_t(rgba[4 * i + 3]) << 24 | uint32_t(rgba[4 * i]) << 16 | uint32_t(rgba[4 * i + 1]) << 8 |
               rgba[4 * i + 2];
    return out;
  }
  standin::Ref<standin::eagl::EAGLContext> context_;
};

TEST_F(YuvConversionTest, PlanesConvertAsTheirTermsAddUp) {
  const GlApi& gl = GlApi::real();
  const struct {
    int32_t width, height, padding, left, top;
  } cases[] = {
      {1, 1, 0, 0, 0},    {2, 2, 0, 0, 0},    {3, 5, 0, 0, 0},  {17, 9, 0, 0, 0},
      {17, 9, 13, 0, 0},  // rows longer than the picture
      {7, 3, 5, 4, 6},    // a part of larger planes
      {64, 33, 1, 2, 2},  {250, 3, 7, 0, 0},
  };
  // Terms of lines are formed in the fragments on ES 3, looked up on ES 2.
  for (const auto& [es3, linear] : {std::pair{true, false}, std::pair{true, true}, std::pair{false, false},
                                    std::pair{false, true}}) {
    YuvConversion conversion(gl, es3);
    int32_t seed = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " padding " << c.padding << " at " << c.left
                                      << "," << c.top << (es3 ? " ES 3 forms" : " ES 2 forms")
                                      << (linear ? ", terms of lines" : ""));
      TestPicture picture(c.width, c.height, c.padding, c.left, c.top, seed++, linear);
      GLuint texture = 0;
      gl.genTextures(1, &texture);
      ASSERT_EQ(conversion.convert(picture, texture, 4096), YuvConversion::kDone);
      std::vector<uint32_t> expected(size_t(c.width) * size_t(c.height));
      ASSERT_TRUE(picture.toArgb(reinterpret_cast<uint8_t*>(expected.data()), c.width * 4));
      const std::vector<uint32_t> got = readBack(texture, c.width, c.height);
      size_t wrong = 0;
      for (size_t i = 0; i < got.size(); ++i) wrong += got[i] != expected[i];
      EXPECT_EQ(wrong, 0u) << "first " << std::hex << got[0] << " against " << expected[0];
      gl.deleteTextures(1, &texture);
      EXPECT_TRUE(glNoErrorPending(gl));
    }
    EXPECT_EQ(conversion.conversions(), int64_t(std::size(cases)));
  }
}

TEST_F(YuvConversionTest, BadOrOversizedPlanesAreRefusedWithoutGl) {
  const GlApi& gl = GlApi::real();
  YuvConversion conversion(gl, true);
  TestPicture good(9, 7, 0, 0, 0, 1);
  GLuint texture = 0;
  gl.genTextures(1, &texture);
  // Past the limit on either side.
  EXPECT_EQ(conversion.convert(good, texture, 8), YuvConversion::kTooLarge);
  EXPECT_EQ(conversion.convert(good, texture, 0), YuvConversion::kTooLarge);
  const struct {
    const char* what;
    void (*damage)(YuvPlaneView&);
  } damaged[] = {
      {"short luma rows", [](YuvPlaneView& v) { v.yStride = v.width - 1; }},
      {"short chroma rows", [](YuvPlaneView& v) { v.uvStride = v.chromaWidth() - 1; }},
      {"no chroma plane", [](YuvPlaneView& v) { v.v = nullptr; }},
      {"no width", [](YuvPlaneView& v) { v.width = 0; }},
      {"negative height", [](YuvPlaneView& v) { v.height = -4; }},
  };
  for (const auto& d : damaged) {
    TestPicture bad(9, 7, 0, 0, 0, 1);
    d.damage(bad.view_);
    EXPECT_EQ(conversion.convert(bad, texture, 4096), YuvConversion::kBadPlanes) << d.what;
  }
  EXPECT_EQ(conversion.conversions(), 0);
  EXPECT_TRUE(glNoErrorPending(gl));
  gl.deleteTextures(1, &texture);

  // The renderer answers no texture for them and keeps drawing.
  GLRenderer renderer(gl);
  GLint limit = 0;
  gl.getIntegerv(kGlMaxTextureSize, &limit);
  ASSERT_GT(limit, 0);
  TestPicture wide(limit + 1, 1, 0, 0, 0, 2);
  EXPECT_EQ(renderer.yuvFrameTexture(wide), 0u);
  EXPECT_NE(renderer.yuvFrameTexture(good), 0u);
  EXPECT_EQ(renderer.yuvConversions(), 1);
  renderer.endFrame();
  EXPECT_TRUE(glNoErrorPending(gl));
}

// The renderer keeps its video texture: a picture drawn again is not
// converted again, a new one of the same size goes into the same storage,
// one of another size gets new storage; each reads back as its own.
TEST_F(YuvConversionTest, TheRenderersVideoTextureIsConvertedOncePerPicture) {
  const GlApi& gl = GlApi::real();
  GLRenderer renderer(gl);
  TestPicture a(6, 4, 2, 0, 0, 3), b(6, 4, 0, 2, 2, 4), c(5, 7, 1, 0, 0, 5);
  a.serial = 11, b.serial = 12, c.serial = 13;
  auto shows = [&](GLuint texture, const TestPicture& p) {
    std::vector<uint32_t> expected(size_t(p.view_.width) * size_t(p.view_.height));
    p.toArgb(reinterpret_cast<uint8_t*>(expected.data()), p.view_.width * 4);
    return readBack(texture, p.view_.width, p.view_.height) == expected;
  };
  const struct {
    const TestPicture* picture;
    int64_t conversions;
  } steps[] = {{&a, 1}, {&a, 1}, {&b, 2}, {&b, 2}, {&c, 3}, {&a, 4}};
  for (const auto& s : steps) {
    const GLuint t = renderer.yuvFrameTexture(*s.picture);
    ASSERT_NE(t, 0u);
    EXPECT_EQ(renderer.yuvConversions(), s.conversions) << s.picture->serial;
    EXPECT_TRUE(shows(t, *s.picture)) << s.picture->serial;
    renderer.endFrame();
  }
  EXPECT_TRUE(glNoErrorPending(gl));
}

}  // namespace
}  // namespace tq::gles
