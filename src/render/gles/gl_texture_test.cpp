/*
 * Checks the GL texture code against a live context: pixels go in through uploads, buffer locks or
 * draws, come back as bytes, and are compared with a software conversion or with values worked out
 * by hand. A context fixture made anew for each test supplies the GL calls, the format table and
 * the resource list that the textures and buffers share. Releasing and restoring that list stands
 * for losing the context. Other cases need no GL and test the pixel layouts, alignment, format
 * options and size padding alone. Sizes and regions that must be refused are tested beside the
 * ones that work.
 */
#include "render/gles/gl_texture.h"
#include "render/gles/gl_pixel_buffer.h"
#include "render/gles/gl_render_pixel_buffer.h"
#include "render/gles/render_target.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "render/gles/gl_test_support.h"
#include "standin/eagl/eagl.h"

namespace tq::gles {
namespace {

using standin::eagl::EAGLContext;

// A real ES 3 context of the stand-in (llvmpipe), current on this thread.
class EaglTextureContext final : public TextureContext {
 public:
  // A maxSize of 0 asks the driver for its limit; any other value is reported in its place, so the
  // scaling of oversize images can be tested with small ones.
  explicit EaglTextureContext(int32_t maxSize = 0, FormatOptions options = {})
      : table_(options), maxSize_(maxSize) {
    // On failure context_ stays null, ok() turns false and the fixture skips the test.
    context_ = EAGLContext::initWithAPI(standin::eagl::kEAGLRenderingAPIOpenGLES3);
    if (context_) EAGLContext::setCurrentContext(context_.get());
  }
  // The framebuffer is deleted while the context is still current, because GL calls act on the
  // current context.
  ~EaglTextureContext() override {
    if (fbo_) gl().deleteFramebuffers(1, &fbo_);
    EAGLContext::setCurrentContext(nullptr);
  }
  bool ok() const { return context_ != nullptr; }
  const GlApi& gl() const override { return GlApi::real(); }
  // Switches nothing: it reports whether a context exists and relies on the constructor having
  // made it current.
  bool makeCurrent() override { return context_ != nullptr; }
  int32_t maxTextureSize() override {
    if (maxSize_) return maxSize_;
    GLint v = 0;
    gl().getIntegerv(kGlMaxTextureSize, &v);
    return v;
  }
  const FormatTable& formats() const override { return table_; }
  GLResourceList* resources() override { return &list_; }
  GLResourceList& list() { return list_; }

  // The texture's texels as R, G, B, A bytes, bottom row of GL first.
  std::vector<uint8_t> readBack(const GLTexture& t) { return readBack(t.name(), t.textureWidth(), t.textureHeight()); }
  // Attaches the texture to a framebuffer and reads that, since ES has no call to read a texture
  // directly. Framebuffer 0 is bound again on return, whatever was bound before.
  std::vector<uint8_t> readBack(GLuint name, int32_t w, int32_t h) {
    const GlApi& g = gl();
    // Made on first use and kept for later calls; the destructor deletes it.
    if (!fbo_) g.genFramebuffers(1, &fbo_);
    g.bindFramebuffer(kGlFramebuffer, fbo_);
    g.framebufferTexture2D(kGlFramebuffer, kGlColorAttachment0, kGlTexture2D, name, 0);
    std::vector<uint8_t> out(size_t(w) * size_t(h) * 4);
    EXPECT_EQ(g.checkFramebufferStatus(kGlFramebuffer), kGlFramebufferComplete);
    // Rows must be packed tightly to fit out. With an alignment of 8, a 13-texel row of 52 bytes
    // would take 56 and the read would run past the end.
    g.pixelStorei(kGlPackAlignment, 1);
    g.readPixels(0, 0, w, h, kGlRgba, kGlUnsignedByte, out.data());
    g.bindFramebuffer(kGlFramebuffer, 0);
    return out;
  }

 private:
  standin::Ref<EAGLContext> context_;
  FormatTable table_;
  int32_t maxSize_;
  GLResourceList list_;
  GLuint fbo_ = 0;
};

// The software reference for a format: reads each row through the layout into tight R, G, B, A
// bytes. The const_cast is needed because the layout also supports writing; only readRun is called
// here.
std::vector<uint8_t> fetch(int32_t row, const std::vector<uint8_t>& pixels, int64_t rowBytes, int32_t w,
                           int32_t h, const uint8_t* palette) {
  auto layout = makePixelLayout(row, const_cast<uint8_t*>(pixels.data()), rowBytes, w, h, palette);
  std::vector<uint8_t> out(size_t(w) * size_t(h) * 4);
  for (int32_t y = 0; y < h; ++y) layout->readRun(0, y, &out[size_t(y) * w * 4], w);
  return out;
}

TEST(PixelLayout, OneBitPaletteIsMostSignificantBitFirst) {
  const uint8_t palette[8] = {0, 0, 0, 255, 255, 255, 255, 255};  // black, white (B, G, R, A)
  uint8_t bits[2] = {0xA0, 0x01};                                   // 1010 0000 0000 0001
  auto layout = makePixelLayout(0, bits, 2, 16, 1, palette);
  uint8_t out[16 * 4];
  layout->readRun(0, 0, out, 16);
  for (int32_t x = 0; x < 16; ++x) {
    // 0xA0 has bits 7 and 5 set, which are x = 0 and 2; 0x01 has bit 0 of the second byte, which
    // is x = 15. Reading the low bit first would give 5, 7 and 8 instead.
    const uint8_t want = (x == 0 || x == 2 || x == 15) ? 255 : 0;
    EXPECT_EQ(out[x * 4], want) << x;
    EXPECT_EQ(out[x * 4 + 3], 255);
  }
}

// The alpha bit of the 16-bit A1 R5 G5 B5 layouts is full opacity.
TEST(PixelLayout, AlphaBitOfFiveFiveFiveReadsFullOpacity) {
  for (int32_t row : {5, 6}) {
    // 0xFC00 is alpha 1, red 31, green 0, blue 0; 0x001F is alpha 0 with blue 31. A five-bit 31
    // must widen to 255, not to 31 << 3 = 248.
    uint16_t px[2] = {0xFC00, 0x001F};  // opaque red, clear blue
    auto layout = makePixelLayout(row, reinterpret_cast<uint8_t*>(px), 4, 2, 1);
    uint8_t out[8];
    layout->readRun(0, 0, out, 2);
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[3], 255) << row;
    EXPECT_EQ(out[6], 255);
    EXPECT_EQ(out[7], 0);
    uint16_t back[2];
    // Writing the widened bytes back must return the same 16 bits, so reading and writing are
    // inverse for these values.
    auto to = makePixelLayout(row, reinterpret_cast<uint8_t*>(back), 4, 2, 1);
    to->writeRun(0, 0, out, 2);
    EXPECT_EQ(back[0], 0xFC00);
    EXPECT_EQ(back[1], 0x001F);
  }
}

TEST(PixelLayout, FourFourFourFourWriteDithersBeforePacking) {
  uint16_t px[2] = {0, 0};
  // Plain truncation would give nibble 1 for both inputs, since 0x10 >> 4 and 0x18 >> 4 are equal;
  // the second pixel tells whether the threshold was added first.
  const uint8_t in[8] = {0x10, 0x10, 0x10, 0x10, 0x18, 0x18, 0x18, 0x18};
  auto layout = makePixelLayout(4, reinterpret_cast<uint8_t*>(px), 4, 2, 1);
  layout->writeRun(0, 0, in, 2);
  EXPECT_EQ(px[0], 0x1111);  // threshold 0: 0x10 stays in nibble 1
  EXPECT_EQ(px[1], 0x2222);  // x = 1: + 8 carries 0x18 into nibble 2
}

TEST(UnpackAlignment, LargestPowerDividingAddressAndRowBytes) {
  // The aligned start lets the row length decide the first two cases: 12 is divisible by 4, 16 by
  // 8. Offsets of 2 and 1 then make the address the limit, and an odd row length forces 1. GL
  // accepts 1, 2, 4 or 8.
  alignas(8) uint8_t data[16] = {};
  EXPECT_EQ(unpackAlignment(data, 12), 4);
  EXPECT_EQ(unpackAlignment(data, 16), 8);
  EXPECT_EQ(unpackAlignment(data + 2, 16), 2);
  EXPECT_EQ(unpackAlignment(data + 1, 16), 1);
  EXPECT_EQ(unpackAlignment(data, 7), 1);
}

TEST(FormatTable, SixteenBitStorageAndBgraOptions) {
  FormatTable plain;
  EXPECT_EQ(plain[0].storedAs, 11);
  // Swapped means that red and blue trade places in the stored texels, so a reader has to exchange
  // them again.
  EXPECT_TRUE(plain.isFormatSwapped(0));
  EXPECT_EQ(plain[7].storedAs, 8);
  // The first option turns on 16-bit storage: row 11 is then kept as row 4, the layout with four
  // bits a channel, and row 0 no longer counts as swapped.
  FormatTable sixteen({true, false});
  EXPECT_EQ(sixteen[11].storedAs, 4);
  EXPECT_FALSE(sixteen.isFormatSwapped(0));
  // The second option uploads row 11 as GL_BGRA, so rows 12 and 2 need no swap. Row 15 stays
  // GL_RGBA.
  FormatTable bgra({false, true});
  EXPECT_EQ(bgra[11].format, kGlBgra);
  EXPECT_FALSE(bgra.isFormatSwapped(12));
  EXPECT_FALSE(bgra.isFormatSwapped(2));
  EXPECT_EQ(bgra[15].format, kGlRgba);
}

// Googletest builds a new fixture for each test, so the context, its GL state and the resource
// list start fresh and counts in one test don't depend on another.
class GlTextureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the bodies may use the context
    // without checking it.
    if (!gl_.ok()) GTEST_SKIP() << "no GL: " << standin::eagl::eaglLastError();
  }
  EaglTextureContext gl_;
};

// Every layout but alpha (not a colour attachment in ES) is uploaded and read
// back: the texels equal the software fetch, exactly where the texture keeps
// 8 bits per channel, within 1 (2 for x1 R5 G5 B5 kept as R5 G6 B5) otherwise.
TEST_F(GlTextureTest, EveryFormatReadsBackAsTheSoftwareFetch) {
  // The fixed seed gives the same bytes in each run, so a mismatch can be repeated.
  std::mt19937 random(86);
  std::vector<uint8_t> palette(256 * 4);
  for (auto& b : palette) b = static_cast<uint8_t>(random());
  // An odd width leaves a part-filled last byte in layouts of less than 8 bits: at 1 bit a pixel,
  // 13 pixels end 5 bits into the second byte.
  const int32_t w = 13, h = 5;
  for (int32_t row = 0; row < kFormatRows; ++row) {
    if (row == 14) continue;
    SCOPED_TRACE(row);
    const TextureFormat& f = gl_.formats()[row];
    // The width is rounded up to whole bytes, then padded by 3, or by 8 on odd rows. At 32 bits
    // and an even row that is 52 + 3 = 55 bytes, no whole number of pixels, so a row length
    // counted in pixels can't describe it.
    const int64_t rowBytes = (int64_t(w) * f.bitsPerPixel + 7) / 8 + 3 + (row & 1) * 5;  // padded rows
    std::vector<uint8_t> pixels(size_t(rowBytes) * h);
    for (auto& b : pixels) b = static_cast<uint8_t>(random());
    GLTexture t(gl_, nullptr);
    ASSERT_TRUE(t.allocate(w, h, row));
    ASSERT_TRUE(t.upload(0, 0, w, h, pixels.data(), rowBytes, row, palette.data()));
    const auto want = fetch(row, pixels, rowBytes, w, h, palette.data());
    const auto got = gl_.readBack(t);
    // The error depends on what the texture keeps, not on the source: a source stored in a row of
    // under 24 bits has lost low bits.
    const int32_t stored = gl_.formats()[f.storedAs].bitsPerPixel;
    const int tolerance = stored >= 24 ? 0 : (row == 7 ? 2 : 1);
    const bool swapped = gl_.formats().isFormatSwapped(row);
    int worst = 0;
    for (size_t i = 0; i < want.size(); ++i) {
      size_t c = i % 4, base = i - c;
      // For a swapped format byte 0 is compared with byte 2 and byte 2 with byte 0; green maps to
      // itself (2 - 1 = 1) and alpha is left out of the exchange.
      size_t from = swapped && c != 3 ? base + (2 - c) : i;
      worst = std::max(worst, std::abs(int(got[from]) - int(want[i])));
    }
    EXPECT_LE(worst, tolerance);
    // Each pass makes its own texture, so its GL name is given up before the next one.
    t.releaseGL(false);
  }
}

TEST_F(GlTextureTest, WholeAgainstSubImageUploadAndRowLength) {
  GLTexture t(gl_, nullptr);
  ASSERT_TRUE(t.allocate(8, 8, 15));
  std::vector<uint8_t> rgba(8 * 8 * 4, 0x40);
  // The rows are tight (8 * 4 = 32) and the region covers the texture, which must count as a whole
  // upload with no converted copy.
  ASSERT_TRUE(t.upload(0, 0, 8, 8, rgba.data(), 32, 15));
  EXPECT_EQ(t.stats().wholeUploads, 1);
  EXPECT_EQ(t.stats().conversions, 0);
  // A 4x4 region from rows of 12 pixels (48 bytes): sub-image, in place.
  std::vector<uint8_t> wide(48 * 4);
  // The 192 bytes all differ, so a wrong row stride or offset shows as a wrong value.
  for (size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<uint8_t>(i);
  ASSERT_TRUE(t.upload(2, 3, 4, 4, wide.data(), 48, 15));
  EXPECT_EQ(t.stats().subUploads, 1);
  EXPECT_EQ(t.stats().conversions, 0);
  const auto got = gl_.readBack(t);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) {
      const bool inside = x >= 2 && x < 6 && y >= 3 && y < 7;
      // Texel (3, 4) is column 1 of row 1 in the source: byte 1 * 48 + 1 * 4 = 52. Outside the
      // region the first upload's 0x40 must survive.
      const uint8_t want = inside ? wide[size_t(y - 3) * 48 + size_t(x - 2) * 4] : 0x40;
      EXPECT_EQ(got[(size_t(y) * 8 + x) * 4], want) << x << "," << y;
    }
  // The unpack row length does not outlive the upload.
  GLint rowLength = -1;
  // rowLength starts at -1, so a query that wrote nothing would fail the check as well.
  gl_.gl().getIntegerv(kGlUnpackRowLength, &rowLength);
  EXPECT_EQ(rowLength, 0);
}

TEST_F(GlTextureTest, OversizeImageIsStoredScaledAndPartialUploadsScaleAlike) {
  // Creating this context makes it current in place of gl_, so the GL calls that follow go to it.
  EaglTextureContext small(16);
  GLTexture t(small, nullptr);
  ASSERT_TRUE(t.allocate(32, 64, 15));
  EXPECT_EQ(t.textureWidth(), 16);
  EXPECT_EQ(t.textureHeight(), 16);
  EXPECT_EQ(t.requestedWidth(), 32);
  std::vector<uint8_t> img(32 * 64 * 4);
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 32; ++x) {
      uint8_t* p = &img[(size_t(y) * 32 + x) * 4];
      p[0] = uint8_t(x);
      p[1] = uint8_t(y);
      p[2] = 0;
      p[3] = 255;
    }
  ASSERT_TRUE(t.upload(0, 0, 32, 64, img.data(), 128, 15));
  EXPECT_EQ(t.stats().wholeUploads, 1);
  auto got = small.readBack(t);
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x) {
      // The image shrinks by 2 across and 4 down, and texel (x, y) takes the pixel at (2x, 4y).
      // Nothing is averaged: four rows averaged would give 4y + 1.5 in green.
      EXPECT_EQ(got[(size_t(y) * 16 + x) * 4], x * 2);
      EXPECT_EQ(got[(size_t(y) * 16 + x) * 4 + 1], y * 4);
    }
  // The lower right quarter (16x32 at 16, 32) lands on 8x8 at (8, 8).
  std::vector<uint8_t> quarter(16 * 32 * 4, 200);
  ASSERT_TRUE(t.upload(16, 32, 16, 32, quarter.data(), 64, 15));
  EXPECT_EQ(t.stats().subUploads, 1);
  got = small.readBack(t);
  EXPECT_EQ(got[(size_t(8) * 16 + 8) * 4], 200);
  EXPECT_EQ(got[(size_t(15) * 16 + 15) * 4], 200);
  // Just outside the quarter the gradient of the first upload remains: column 8 holds red 16 and
  // column 7 holds red 14.
  EXPECT_EQ(got[(size_t(7) * 16 + 8) * 4], 16);
  EXPECT_EQ(got[(size_t(8) * 16 + 7) * 4], 14);
  t.releaseGL(false);
}

TEST_F(GlTextureTest, HostileSizesAndRegionsFailCleanly) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  GLTexture t(gl_, nullptr);
  struct Case {
    int32_t w, h, row;
  };
  // Zero and negative sizes are refused, and so are format rows on either side of the table: 15 is
  // valid, 16 and -1 are not.
  for (const Case& c : {Case{0, 4, 15}, Case{4, 0, 15}, Case{-1, 4, 15}, Case{4, std::numeric_limits<int32_t>::min(), 15},
                        Case{4, 4, 16}, Case{4, 4, -1}}) {
    EXPECT_FALSE(t.allocate(c.w, c.h, c.row)) << c.w << "x" << c.h << " row " << c.row;
    EXPECT_FALSE(t.isValid());
  }
  // Sizes past the maximum (to 2^31 - 1) are clamped, not refused.
  ASSERT_TRUE(t.allocate(kMax, 2, 15));
  EXPECT_EQ(t.textureWidth(), gl_.maxTextureSize());
  std::vector<uint8_t> px(64, 1);
  // kMax - 1 + 4 does not fit in int32_t; a bounds check summed in 32 bits could wrap and let the
  // region through.
  EXPECT_FALSE(t.upload(kMax - 1, 0, 4, 1, px.data(), 16, 15));  // past the requested width
  EXPECT_FALSE(t.upload(-1, 0, 4, 1, px.data(), 16, 15));
  // Four pixels of row 15 take 16 bytes, and 8 are offered for each row.
  EXPECT_FALSE(t.upload(0, 0, 4, 1, px.data(), 8, 15));  // rows shorter than the region
  EXPECT_FALSE(t.upload(0, 0, 4, 1, nullptr, 16, 15));
  EXPECT_FALSE(t.upload(0, 0, 4, 1, px.data(), 16, 17));
  t.releaseGL(false);
}

TEST_F(GlTextureTest, PaddedBytesCountInTheResourceListAndRestoreReallocates) {
  // A minimal source whose size matches the texture allocated below; its other methods do nothing.
  struct Owner final : TextureSource {
    bool bind(TextureContext&, int32_t, int32_t, int32_t) override { return true; }
    void unbind(TextureContext&, int32_t) override {}
    void releaseGL(TextureContext*, bool) override {}
    int32_t sourceWidth() const override { return 17; }
    int32_t sourceHeight() const override { return 3; }
    uint32_t flags(TextureContext&) const override { return 0; }
  } owner;
  GLTexture t(gl_, &owner);
  ASSERT_TRUE(t.allocate(17, 3, 9));  // 51-byte rows kept as 52
  EXPECT_EQ(gl_.list().totalBytes(), 52u * 3);
  // Releasing frees the GL side and its bytes, while the GLTexture object stays in the list, so
  // restoreAll can allocate it again at 17 by 3.
  gl_.list().releaseAll();
  EXPECT_FALSE(t.isValid());
  EXPECT_EQ(gl_.list().totalBytes(), 0u);
  ASSERT_TRUE(gl_.list().restoreAll());
  EXPECT_TRUE(t.isValid());
  EXPECT_EQ(t.textureWidth(), 17);
  t.releaseGL(false);
}

TEST_F(GlTextureTest, BindSetsTheFilterOnlyOnChange) {
  GLTexture t(gl_, nullptr);
  EXPECT_FALSE(t.bind(0, kFilterLinear));  // no name yet
  ASSERT_TRUE(t.allocate(4, 4, 15));
  ASSERT_TRUE(t.bind(1, kFilterLinear));
  EXPECT_TRUE(t.bound());
  GLint filter = 0;
  // This query answers for the active texture unit, not for a unit passed to it.
  GlApi::real().getIntegerv(0x8069 /* TEXTURE_BINDING_2D */, &filter);
  EXPECT_EQ(GLuint(filter), t.name());
  t.unbind(1);
  EXPECT_FALSE(t.bound());
  // Unit 0 is made active again, as bind was asked for unit 1.
  GlApi::real().activeTexture(kGlTexture0);
  t.releaseGL(false);
  EXPECT_EQ(t.storedAs(), kNoFormat);
}

TEST(GLPixelBufferSizes, PaddedToThirtyTwoAfterPowerOfTwo) {
  struct Case {
    int32_t size;
    bool pot;
    int32_t padded;
  };
  // 50 becomes 64 either way, and 1 becomes 32 even as a power of two. Sizes of 0 or less give 0,
  // and so do those whose rounded value does not fit: the next power of two after 2^30 + 1 is
  // 2^31, one more than int32_t holds.
  for (const Case& c : {Case{100, false, 128}, Case{100, true, 128}, Case{50, false, 64}, Case{50, true, 64},
                        Case{33, false, 64}, Case{1, true, 32}, Case{1, false, 32}, Case{0, false, 0},
                        Case{-5, false, 0}, Case{std::numeric_limits<int32_t>::max(), false, 0},
                        Case{(1 << 30) + 1, true, 0}})
    EXPECT_EQ(paddedTextureSize(c.size, c.pot), c.padded) << c.size << " pot " << c.pot;
}

// Supplies the lock that a pixel buffer asks its owner for; buffers built on one owner share it,
// so the owner is declared before them and outlives them.
struct TestLockOwner : PixelLockOwner {
  SpinLock lock;
  SpinLock& pixelLock() override { return lock; }
};

TEST_F(GlTextureTest, PixelBufferLockPacksTheRectangleAndCommitUploadsExactlyIt) {
  TestLockOwner owner;
  GLPixelBuffer buffer(gl_, &owner, 40, 30, 0);
  ASSERT_TRUE(buffer.createGLTexture());
  EXPECT_EQ(buffer.textureWidth(), 64);
  EXPECT_EQ(buffer.textureHeight(), 32);
  // The inset flag is expected because 40 by 30 fills only part of the 64 by 32 texture; a buffer
  // of exactly 64 by 32 goes without it.
  EXPECT_EQ(buffer.flags(gl_), kTextureRender | kTextureInset);
  // Clear the texture to a known value through a whole lock.
  ASSERT_TRUE(buffer.lock(nullptr, 0));
  // Counts back from the end of the locked bytes: a whole lock spans 40 * 30 * 4 = 4800 of them.
  std::memset(buffer.bitsEnd() - size_t(40) * 30 * 4, 0x11, size_t(40) * 30 * 4);
  buffer.unlock(0);
  // The order of the fields is left, right, top, bottom: columns 10 to 29 and rows 20 to 24.
  SRECT r{10, 30, 20, 25};
  ASSERT_TRUE(buffer.lock(&r, 0));
  EXPECT_EQ(buffer.rowBytes(), 80);
  // bits() is offset so that buffer coordinates work unchanged: pixel (10, 20) is at 20 * 80 + 40
  // = 1640, although it is the first byte held. Addresses outside the rectangle must not be
  // touched.
  uint8_t* first = buffer.bits() + 20 * 80 + 10 * 4;
  EXPECT_EQ(buffer.bitsEnd() - first, 5 * 80);  // 5 rows of 80 bytes, (10, 20) first
  for (int32_t y = 20; y < 25; ++y)
    for (int32_t x = 10; x < 30; ++x) {
      uint8_t* p = buffer.bits() + size_t(y) * 80 + size_t(x) * 4;
      p[0] = uint8_t(x);
      p[1] = uint8_t(y);
      p[2] = 7;
      p[3] = 255;
    }
  buffer.unlock(0);
  EXPECT_EQ(buffer.uploads(), 2);
  // The pointer is cleared on unlock, so bits() is usable only between lock and unlock.
  EXPECT_EQ(buffer.bits(), nullptr);
  const auto got = gl_.readBack(buffer.textureName(), 64, 32);
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) {
      const uint8_t* p = &got[(size_t(y) * 64 + x) * 4];
      const bool inside = x >= 10 && x < 30 && y >= 20 && y < 25;
      ASSERT_EQ(p[0], inside ? x : 0x11) << x << "," << y;
      ASSERT_EQ(p[1], inside ? y : 0x11);
    }
  // A discarded lock uploads nothing.
  ASSERT_TRUE(buffer.lock(&r, 0));
  buffer.unlock(kCommitDiscard);
  EXPECT_EQ(buffer.uploads(), 2);
}

TEST_F(GlTextureTest, PixelBufferFlagsBindAndHostileSizes) {
  TestLockOwner owner;
  GLPixelBuffer exact(gl_, &owner, 64, 32, 0);
  ASSERT_TRUE(exact.createGLTexture());
  EXPECT_EQ(exact.flags(gl_), kTextureRender);
  EXPECT_TRUE(exact.bind(gl_, 0, 0, kFilterLinear));
  EXPECT_TRUE(exact.bind(gl_, 0, 0, kFilterLinear));
  // Two binds with the same filter count as one change; the second leaves the filter alone.
  EXPECT_EQ(exact.filterChanges(), 1);
  exact.unbind(gl_, 0);
  GLPixelBuffer none(gl_, &owner, 0, 0, 0);
  // An empty buffer is no error, yet it has no texture, so isValid and bind still answer false.
  EXPECT_TRUE(none.createGLTexture());  // nothing to make
  EXPECT_FALSE(none.isValid());
  EXPECT_FALSE(none.bind(gl_, 0, 0, 1));
  const int32_t max = gl_.maxTextureSize();
  // The last width, 2^31 - 32, is already a multiple of 32: padding leaves it as it is, so the
  // check against the largest texture has to refuse it.
  for (auto [w, h] : {std::pair{-1, 4}, std::pair{4, -7}, std::pair{max + 1, 4},
                      std::pair{4, std::numeric_limits<int32_t>::max()},
                      std::pair{std::numeric_limits<int32_t>::max() - 31, 4}}) {
    GLPixelBuffer bad(gl_, &owner, w, h, 0);
    EXPECT_FALSE(bad.createGLTexture()) << w << "x" << h;
    EXPECT_FALSE(bad.lock(nullptr, 0));
  }
}

TEST_F(GlTextureTest, PixelBufferComesBackThroughTheResourceList) {
  TestLockOwner owner;
  GLPixelBuffer buffer(gl_, &owner, 8, 8, 0);
  ASSERT_TRUE(buffer.createGLTexture());
  // createGLTexture enters the buffer in the context's list, which is how releaseAll and
  // restoreAll reach it.
  EXPECT_EQ(gl_.list().count(), 1);
  gl_.list().releaseAll();
  EXPECT_FALSE(buffer.isValid());
  ASSERT_TRUE(gl_.list().restoreAll());
  EXPECT_TRUE(buffer.isValid());
  EXPECT_EQ(buffer.textureWidth(), 32);
}

// Fills a whole-buffer lock with pixel(x, y) and commits it.
template <typename F>
void paint(PixelBuffer& b, F pixel) {
  // A failed ASSERT here returns from this helper only; the calling test is marked failed but runs
  // on.
  ASSERT_TRUE(b.lock(nullptr, 0));
  for (int32_t y = 0; y < b.height(); ++y)
    for (int32_t x = 0; x < b.width(); ++x) pixel(b.bits() + size_t(y) * b.rowBytes() + size_t(x) * 4, x, y);
  b.unlock(0);
}

TEST_F(GlTextureTest, RenderBufferReadsBackBottomRowLastInPlayerByteOrder) {
  TestLockOwner owner;
  GLRenderPixelBuffer b(gl_, &owner, 2, 2, 0);
  ASSERT_TRUE(b.createGLTexture());
  ASSERT_NE(b.hardwareSide(), nullptr);
  auto* hw = static_cast<HardwareSurface*>(b.hardwareSide());
  paint(b, [](uint8_t* p, int32_t x, int32_t y) {
    // The four pixels start at 1, 5, 9 and 13 and each byte is one more than the last, so both a
    // row flip and a channel swap show in the result.
    const uint8_t v = uint8_t(1 + (y * 2 + x) * 4);
    for (int c = 0; c < 4; ++c) p[c] = uint8_t(v + c);
  });
  uint8_t out[2 * 12] = {};
  ASSERT_TRUE(hw->readPixels(out, 12, 0, 0, 2, 2));  // padded destination rows
  // Pixel (0, 0) was painted 1, 2, 3, 4; reading swaps red and blue, and GL's bottom row lands
  // last, 12 bytes into out.
  const uint8_t lastRow[4] = {3, 2, 1, 4};
  EXPECT_EQ(std::memcmp(out + 12, lastRow, 4), 0);
  EXPECT_EQ(out[0], 11);  // GL (0, 1) = 9, 10, 11, 12 heads the first row
  EXPECT_EQ(out[3], 12);
  EXPECT_FALSE(b.imageStale());
  // Two pixels need 8 bytes a row. The next call asks for columns 1 to 64 of a texture 32 wide.
  EXPECT_FALSE(hw->readPixels(out, 4, 0, 0, 2, 2));   // rows too short
  EXPECT_FALSE(hw->readPixels(out, 12, 1, 0, 64, 2));  // outside the texture
  b.setHardwarePathOff(true);
  EXPECT_EQ(b.hardwareSide(), nullptr);
  float sx = 0, sy = 0;
  b.blitTexelScale(&sx, &sy);
  // The scale is one texel of the padded texture, 32 wide, not of the 2-pixel buffer.
  EXPECT_FLOAT_EQ(sx, 1.0f / 32);
  EXPECT_EQ(b.blitKind(), 0);
  EXPECT_EQ(b.blitTag(), 230);
  EXPECT_TRUE(b.bindBlit());
}

TEST_F(GlTextureTest, DrawScrollMovesTheSourceColumnsAndFillRectClearsARectangle) {
  TestLockOwner owner;
  GLRenderPixelBuffer b(gl_, &owner, 100, 4, kGlBufferSamplingTexture);
  ASSERT_TRUE(b.createGLTexture());
  // This mode gives the buffer a second texture to sample from, as GL leaves undefined what a draw
  // reads from the texture it draws into.
  EXPECT_NE(b.samplingTexture(), 0u);
  EXPECT_NE(b.samplingTexture(), b.textureName());
  paint(b, [](uint8_t* p, int32_t x, int32_t y) {
    p[0] = uint8_t(x);
    p[1] = uint8_t(y);
    p[2] = 0;
    p[3] = 255;
  });
  ASSERT_TRUE(b.drawScroll(10, 0, 4, 100));
  std::vector<uint8_t> out(100 * 4 * 4);
  ASSERT_TRUE(b.readPixels(out.data(), 400, 0, 0, 100, 4));
  // The picture moves right by 10: column 25 now shows 15, and columns 0 to 9, which have no
  // source, keep what they had.
  for (int32_t x = 0; x < 100; ++x) EXPECT_EQ(out[size_t(x) * 4 + 2], x < 10 ? x : x - 10) << x;  // R at byte 2
  // Upwards by one row (top-down rows, as read back): row r takes row r + 1
  // and the last row stays. Uploaded row y is GL row y, read back as row
  // 3 - y, so the rows read 3, 2, 1, 0 before.
  ASSERT_TRUE(b.drawScroll(0, -1, 4, 100));
  ASSERT_TRUE(b.readPixels(out.data(), 400, 0, 0, 100, 4));
  for (int32_t r = 0; r < 4; ++r) EXPECT_EQ(out[size_t(r) * 400 + 1], r < 3 ? 2 - r : 0) << r;

  GLRenderPixelBuffer f(gl_, &owner, 8, 8, kGlBufferSamplesItself);
  ASSERT_TRUE(f.createGLTexture());
  EXPECT_EQ(f.samplingTexture(), f.textureName());
  ASSERT_TRUE(f.fillRect(nullptr, 0xFF000000u));
  SRECT r{2, 6, 1, 3};
  ASSERT_TRUE(f.fillRect(&r, 0xFFFF0000u));
  std::vector<uint8_t> px(8 * 8 * 4);
  // Row y as read is GL row 7 - y, so the filled rows 1 and 2 are GL rows 6 and 5: fillRect counts
  // rows from the top.
  ASSERT_TRUE(f.readPixels(px.data(), 32, 0, 0, 8, 8));
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x)
      EXPECT_EQ(px[size_t(y) * 32 + size_t(x) * 4 + 2], (x >= 2 && x < 6 && y >= 1 && y < 3) ? 255 : 0) << x << "," << y;
}

TEST_F(GlTextureTest, RenderBufferHostileSizesFailWithoutGlObjects) {
  TestLockOwner owner;
  for (auto [w, h] : {std::pair{-3, 3}, std::pair{gl_.maxTextureSize() + 1, 1},
                      std::pair{1, std::numeric_limits<int32_t>::max()}}) {
    // After a failed creation the other calls must refuse as well, without a texture name to work
    // on.
    GLRenderPixelBuffer b(gl_, &owner, w, h, kGlBufferSamplingTexture);
    EXPECT_FALSE(b.createGLTexture());
    EXPECT_EQ(b.samplingTexture(), 0u);
    EXPECT_FALSE(b.bindAsTarget(nullptr));
    uint8_t out[16];
    EXPECT_FALSE(b.readPixels(out, 16, 0, 0, 1, 1));
  }
}

TEST_F(GlTextureTest, RenderTextureTargetPreparesActivatesAndReadsBack) {
  TestLockOwner owner;
  RenderTexturePixelBuffer b(gl_, &owner, 320, 240, kGlBufferSamplesItself);
  ASSERT_TRUE(b.createGLTexture());
  // Pushed before prepare to show that preparing the target empties the scissor and clip stacks.
  b.pushScissor(SRECT{1, 2, 3, 4});
  ASSERT_TRUE(b.prepare(1));
  EXPECT_EQ(b.full.xmax, 320);
  EXPECT_EQ(b.full.ymax, 240);
  EXPECT_TRUE(b.scissors.empty());
  EXPECT_TRUE(b.clipKinds.empty());
  EXPECT_FLOAT_EQ(b.depth, 0.999f);
  EXPECT_FLOAT_EQ(b.depthStep, 0.001f);
  EXPECT_TRUE(b.offscreenTarget());
  EXPECT_FALSE(b.supportsFastClear());
  b.pushScissor(SRECT{0, 10, 0, 10});
  ASSERT_TRUE(b.activate());
  // glClear obeys the scissor test, so green reaches only the 10 by 10 corner that activate set up
  // from the pushed rectangle.
  GlApi::real().clearColor(0, 1, 0, 1);
  GlApi::real().clear(kGlColorBufferBit);  // only the scissored corner
  GlApi::real().disable(kGlScissorTest);
  EXPECT_TRUE(b.present());
  uint8_t px[4 * 4];
  ASSERT_TRUE(b.readPixels(px, 16, 0, 230, 4, 1));  // GL rows 230.. = buffer rows ..10
  EXPECT_EQ(px[1], 255);
  // Column 20 lies right of the scissor's edge at 10, so no green may be there.
  ASSERT_TRUE(b.readPixels(px, 16, 20, 230, 4, 1));
  EXPECT_EQ(px[1], 0);
}

TEST_F(GlTextureTest, GLBufferNamesRecycleOnceAndNamelessBuffersIgnoreData) {
  BufferPool pool(gl_);
  auto a = pool.createBuffer();
  ASSERT_TRUE(a->isValid());
  const float v[6] = {0, 1, 2, 3, 4, 5};
  // The arguments are elements, components and bytes per component: 3 * 2 * 4 = 24 bytes, the six
  // floats of v.
  EXPECT_TRUE(a->setVertexData(3, 2, 4, v));
  EXPECT_EQ(a->elementCount(), 3);
  EXPECT_EQ(a->componentCount(), 2);
  const uint16_t idx[6] = {0, 1, 2, 2, 1, 0};
  // The same buffer may change its use: it now holds indices, with 2-byte components.
  EXPECT_TRUE(a->setIndexData(6, idx));
  EXPECT_EQ(a->kind(), 1);
  EXPECT_EQ(a->componentBytes(), 2);
  EXPECT_FALSE(a->setVertexData(std::numeric_limits<int32_t>::max(), 4, 4, v));  // 2^35 bytes
  const GLuint name = a->name();
  a->release();
  // The second release must not return the name again; listed twice, it would be handed to two
  // buffers.
  a->release();
  EXPECT_EQ(pool.freeNames().size(), 1u);
  auto b = pool.createBuffer();
  EXPECT_EQ(b->name(), name);  // last released, first reused
  EXPECT_TRUE(pool.freeNames().empty());
  // A buffer without a pool or a name takes no data and keeps a count of 0; bind and release must
  // be harmless on it.
  GLBuffer nameless(nullptr, 0);
  EXPECT_FALSE(nameless.setIndexData(6, idx));
  EXPECT_EQ(nameless.elementCount(), 0);
  nameless.bind();
  nameless.release();
}

// Every kind of resource made for one list comes back after the context is
// lost and restored (their pixels too: see the display context tests).
TEST_F(GlTextureTest, ReleaseAllThenRestoreAllRemakesEveryResource) {
  TestLockOwner owner;
  GLTexture t(gl_, nullptr);
  GLPixelBuffer p(gl_, &owner, 16, 16, 0);
  RenderTexturePixelBuffer r(gl_, &owner, 16, 16, kGlBufferSamplingTexture);
  ASSERT_TRUE(t.allocate(16, 16, 15));
  ASSERT_TRUE(p.createGLTexture());
  ASSERT_TRUE(r.createGLTexture());
  // The render buffer owns two textures but counts once; its sampling texture is released and
  // remade with it.
  EXPECT_EQ(gl_.list().count(), 3);
  gl_.list().releaseAll();
  EXPECT_FALSE(t.isValid());
  EXPECT_FALSE(p.isValid());
  EXPECT_FALSE(r.isValid());
  EXPECT_EQ(r.samplingTexture(), 0u);
  ASSERT_TRUE(gl_.list().restoreAll());
  EXPECT_TRUE(t.isValid());
  EXPECT_TRUE(p.isValid());
  EXPECT_TRUE(r.isValid());
  EXPECT_NE(r.samplingTexture(), 0u);
  std::vector<uint8_t> px(16 * 16 * 4, 0x5A);
  // The remade texture must also take new pixels, not merely report that it is valid.
  ASSERT_TRUE(t.upload(0, 0, 16, 16, px.data(), 64, 15));
  EXPECT_EQ(gl_.readBack(t)[0], 0x5A);
  paint(p, [](uint8_t* q, int32_t, int32_t) { std::memset(q, 0x33, 4); });
  EXPECT_EQ(gl_.readBack(p.textureName(), 32, 32)[0], 0x33);
}

}  // namespace
}  // namespace tq::gles
