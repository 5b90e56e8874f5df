#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <vector>

#include "standin/coregraphics/bitmap_context.h"
#include "standin/coregraphics/font.h"

namespace tq::standin::coregraphics {
namespace {

// Caller memory with guard bytes around it and padding after every row.
struct Canvas {
  static constexpr size_t kGuard = 16;
  Canvas(size_t w, size_t h, size_t stride) : w(w), h(h), stride(stride), bytes(kGuard * 2 + stride * h, 0xAB) {}
  uint8_t* pixels() { return bytes.data() + kGuard; }
  const uint8_t* at(size_t x, size_t y) { return pixels() + y * stride + x * 4; }
  bool guardsAndPaddingUntouched() {
    for (size_t i = 0; i < kGuard; ++i)
      if (bytes[i] != 0xAB || bytes[bytes.size() - 1 - i] != 0xAB) return false;
    for (size_t y = 0; y < h; ++y)
      for (size_t i = w * 4; i < stride; ++i)
        if (pixels()[y * stride + i] != 0xAB) return false;
    return true;
  }
  size_t w, h, stride;
  std::vector<uint8_t> bytes;
};

TEST(BitmapContext, OpaqueFillWritesBgrAndYZeroIsTheLastRow) {
  Canvas canvas(4, 3, 24);
  CGColorSpaceRef rgb = CGColorSpaceCreateDeviceRGB();
  CGContextRef c = CGBitmapContextCreate(canvas.pixels(), 4, 3, 8, 24, rgb, 0x2006);
  ASSERT_NE(c, nullptr);
  CGContextSetRGBFillColor(c, 1, 0.5, 0, 1);
  CGContextFillRect(c, CGRectMake(0, 0, 4, 1));
  const uint8_t* last = canvas.at(1, 2);
  EXPECT_EQ(last[0], 0);    // B
  EXPECT_EQ(last[1], 128);  // G
  EXPECT_EQ(last[2], 255);  // R
  EXPECT_EQ(canvas.at(1, 0)[2], 0xAB);  // the top row was not drawn
  EXPECT_TRUE(canvas.guardsAndPaddingUntouched());
  CGContextRelease(c);
  CGColorSpaceRelease(rgb);
}

TEST(BitmapContext, PremultipliedFillAndCtm) {
  Canvas canvas(4, 4, 16);
  std::fill(canvas.pixels(), canvas.pixels() + 64, 0);
  CGContextRef c = CGBitmapContextCreate(canvas.pixels(), 4, 4, 8, 16, nullptr, 8194);
  ASSERT_NE(c, nullptr);
  CGContextSetRGBFillColor(c, 1, 0, 0, 0.5);
  CGContextTranslateCTM(c, 2, 2);
  CGContextFillRect(c, CGRectMake(0, 0, 2, 2));  // user (2..4, 2..4): memory rows 0-1, columns 2-3
  const uint8_t* p = canvas.at(3, 0);
  EXPECT_EQ(p[3], 128);              // A
  EXPECT_EQ(p[2], 128);              // R premultiplied
  EXPECT_EQ(p[0] + p[1], 0);         // B, G
  EXPECT_EQ(canvas.at(1, 0)[3], 0);  // left half untouched
  EXPECT_EQ(canvas.at(3, 2)[3], 0);  // bottom half untouched
  EXPECT_EQ(CGContextGetCTM(c), CGAffineTransformMakeTranslation(2, 2));
  EXPECT_TRUE(canvas.guardsAndPaddingUntouched());
  CGContextRelease(c);
}

TEST(BitmapContext, RefusedLayoutsAnswerNull) {
  std::vector<uint8_t> mem(64 * 64 * 4);
  struct Case {
    size_t w, h, bpc, stride;
    CGBitmapInfo info;
  } cases[] = {
      {4, 4, 8, 16, 0x1006},   // 16-bit, no 5-5-5 in cairo
      {4, 4, 5, 8, 0x1006},    //
      {4, 4, 8, 16, 0x4006},   // big-endian
      {4, 4, 8, 16, 1},        // premultiplied last
      {4, 4, 8, 18, 0x2006},   // stride no multiple of 4
      {4, 4, 8, 12, 0x2006},   // stride too short
      {0, 4, 8, 16, 0x2006},   // empty
      {40000, 1, 8, 160000, 0x2006},
      {4, 4, 8, size_t{1} << 31, 0x2006},  // memory beyond what cairo can address
  };
  for (const Case& k : cases) {
    EXPECT_EQ(CGBitmapContextCreate(mem.data(), k.w, k.h, k.bpc, k.stride, nullptr, k.info), nullptr)
        << k.w << "x" << k.h << " info " << k.info << " stride " << k.stride;
  }
}

TEST(BitmapContext, DrawImageIsUprightAndContextImageCopies) {
  // 1x2 image: red on top, blue below (B,G,R,A bytes).
  const uint8_t bgra[] = {0, 0, 255, 255, 255, 0, 0, 255};
  CGImageRef image = CGImageCreateWithBGRA(bgra, 1, 2, 4, true);
  ASSERT_NE(image, nullptr);
  CGContextRef c = CGBitmapContextCreate(nullptr, 1, 2, 8, 0, nullptr, 0x2006);
  ASSERT_NE(c, nullptr);
  CGContextDrawImage(c, CGRectMake(0, 0, 1, 2), image);
  auto* px = static_cast<const uint8_t*>(CGBitmapContextGetData(c));
  EXPECT_EQ(px[2], 255);  // memory row 0 (top) is red
  EXPECT_EQ(px[4], 255);  // row 1 is blue
  CGImageRef copy = CGBitmapContextCreateImage(c);
  EXPECT_EQ(CGImageGetWidth(copy), 1u);
  EXPECT_EQ(CGImageGetHeight(copy), 2u);
  CGImageRelease(copy);
  CGImageRelease(image);
  CGContextRelease(c);
}

TEST(Geometry, AffineFunctions) {
  CGAffineTransform t = CGAffineTransformRotate(CGAffineTransformMakeTranslation(10, 0), M_PI / 2);
  CGPoint p = CGPointApplyAffineTransform({1, 0}, t);
  EXPECT_NEAR(p.x, 10, 1e-12);
  EXPECT_NEAR(p.y, 1, 1e-12);
  CGPoint back = CGPointApplyAffineTransform(p, CGAffineTransformInvert(t));
  EXPECT_NEAR(back.x, 1, 1e-12);
  EXPECT_NEAR(back.y, 0, 1e-12);
  CGAffineTransform singular = CGAffineTransformMakeScale(0, 1);
  EXPECT_EQ(CGAffineTransformInvert(singular), singular);
  EXPECT_EQ(CGRectApplyAffineTransform(CGRectMake(0, 0, 2, 1), CGAffineTransformMakeScale(-1, 2)),
            CGRectMake(-2, 0, 2, 2));
  EXPECT_TRUE(CGRectContainsPoint(CGRectMake(0, 0, 10, -10), {5, -5}));
  EXPECT_FALSE(CGRectContainsPoint(CGRectMake(0, 0, 10, 10), {10, 5}));
  EXPECT_TRUE(CGRectIsEmpty(CGRectIntersection(CGRectMake(0, 0, 1, 1), CGRectMake(2, 2, 1, 1))));
}

// A name answers the same font each time, kept past the callers' releases,
// its tables whole; an unknown name answers nothing every time.
TEST(PlatformFont, TheSameNameAnswersTheSameFont) {
  CGFontRef a = CGFontCreateWithFontName("DejaVu Sans");
  ASSERT_NE(a, nullptr);
  const std::vector<uint32_t> tags = CGFontCopyTableTags(a);
  CGFontRelease(a);
  CGFontRef b = CGFontCreateWithFontName("DejaVu Sans");
  EXPECT_EQ(a, b);
  EXPECT_EQ(CGFontCopyTableTags(b), tags);
  CGDataRef head = CGFontCopyTableForTag(b, 0x68656164);  // 'head'
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(CGDataGetLength(head), 54u);
  CGDataRelease(head);
  CGFontRelease(b);
  EXPECT_EQ(CGFontCreateWithFontName("No Such Family Here"), nullptr);
  EXPECT_EQ(CGFontCreateWithFontName("No Such Family Here"), nullptr);
}

// Another library in the process holds fontconfig's default configuration
// and a font set from it until exit, as a text layout library's font map
// does; finding our fonts and then exiting normally must not abort (ending
// fontconfig as a whole at exit asserted that every cache was released).
TEST(PlatformFont, ExitIsCleanWhileAnotherLibraryHoldsFontconfig) {
  EXPECT_EXIT(
      {
#if defined(__SANITIZE_ADDRESS__)
        __lsan_disable();  // the other library's memory is held to the end, as it is there
#endif
        FcInit();
        // Held in statics (reachable, as the other library's are), never freed.
        static FcPattern* request = FcPatternCreate();
        FcConfigSubstitute(nullptr, request, FcMatchPattern);
        FcDefaultSubstitute(request);
        FcResult result;
        // Sorted fonts are the cache's own patterns: kept, as the other library keeps them.
        static FcFontSet* held = FcFontSort(nullptr, request, FcFalse, nullptr, &result);
        (void)held;
        CGFontRelease(CGFontCreateWithFontName("DejaVu Sans"));
        (void)CGFontCopyFamilyNames();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tq::standin::coregraphics
