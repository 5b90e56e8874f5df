#include "media/stream/stream_display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "media/codecs/yuv_converter.h"

namespace tq::stream {
namespace {

struct RecordingSink final : NetStreamVideoSink {
  void showPicture(int32_t width, int32_t height, const uint32_t* pixels, int32_t stride,
                   int32_t colorSpace) override {
    ++shown;
    first = pixels[0];
    space = colorSpace;
  }
  int shown = 0;
  uint32_t first = 0;
  int32_t space = -1;
};

// Each picture is converted in its own matrix and range and the display is
// told its colour space number (16 more for full range); a matrix the
// converter does not know counts as BT.601. A display attached later gets
// the last picture with its colour space.
TEST(StreamDisplayTest, PicturesAreConvertedAndReportedInTheirColourSpace) {
  std::vector<uint8_t> y(16, 180), u(4, 60), v(4, 200);
  YuvFrame f;
  f.width = f.height = 4;
  f.y = y.data(), f.u = u.data(), f.v = v.data();
  f.yStride = 4, f.uvStride = 2;
  StreamDisplay display;
  auto sink = std::make_shared<RecordingSink>();
  display.attach(sink);
  YuvConverter* converter = nullptr;
  const struct {
    int32_t matrix;
    bool fullRange;
    int32_t space, expectMatrix;
  } cases[] = {{0, false, 0, 0}, {1, true, 17, 1}, {1, false, 1, 1}, {2, false, 2, 2},
               {3, true, 19, 3}, {5, false, 0, 0}, {-1, true, 16, 0}};
  for (const auto& c : cases) {
    f.matrix = c.matrix, f.fullRange = c.fullRange;
    display.show(f, converter);
    ASSERT_NE(converter, nullptr);
    EXPECT_EQ(sink->space, c.space) << c.matrix << c.fullRange;
    YuvConverter* expected = yuvConverterCreate(c.expectMatrix, c.fullRange);
    EXPECT_EQ(sink->first, yuvToArgb(expected, 180, 60, 200)) << c.matrix << c.fullRange;
    yuvConverterDestroy(expected);
  }
  // BT.709 and BT.601 differ on this colour, so the tables really changed.
  YuvConverter* bt601 = yuvConverterCreate(0, false);
  YuvConverter* bt709 = yuvConverterCreate(1, false);
  EXPECT_NE(yuvToArgb(bt601, 180, 60, 200), yuvToArgb(bt709, 180, 60, 200));
  yuvConverterDestroy(bt601);
  yuvConverterDestroy(bt709);

  auto later = std::make_shared<RecordingSink>();
  display.attach(later);
  EXPECT_EQ(later->shown, 1);
  EXPECT_EQ(later->space, 16);
  yuvConverterDestroy(converter);
}

// A display that draws planes: it is handed a shared copy of each
// picture (no conversion here), which converts as the stream's tables do;
// of two copies one is always free again, so a playing stream makes no
// third. Pictures with alpha still come as pixels; a display attached
// later gets the last picture in its own form.
struct PlanesSink final : NetStreamVideoSink {
  void showPicture(int32_t, int32_t, const uint32_t* pixels, int32_t, int32_t colorSpace) override {
    ++pixelPictures;
    first = pixels[0];
    space = colorSpace;
  }
  bool takesPlanes() const override { return true; }
  void showPlanes(std::shared_ptr<const YuvPlanePicture> p, int32_t colorSpace) override {
    held = std::move(p);
    space = colorSpace;
    seen.push_back(held.get());
  }
  int pixelPictures = 0;
  uint32_t first = 0;
  int32_t space = -1;
  std::shared_ptr<const YuvPlanePicture> held;
  std::vector<const YuvPlanePicture*> seen;
};

TEST(StreamDisplayTest, PlaneDisplaysGetSharedCopiesOfThePlanes) {
  // 5 x 3 inside planes of stride 8 and 6, each sample its own value.
  std::vector<uint8_t> y(8 * 3), u(6 * 2), v(6 * 2), a(8 * 3, 128);
  for (size_t i = 0; i < y.size(); ++i) y[i] = uint8_t(16 + i * 9);
  for (size_t i = 0; i < u.size(); ++i) u[i] = uint8_t(20 + i * 19), v[i] = uint8_t(240 - i * 17);
  YuvFrame f;
  f.width = 5, f.height = 3;
  f.y = y.data(), f.u = u.data(), f.v = v.data();
  f.yStride = 8, f.uvStride = 6;
  f.matrix = 1, f.fullRange = true;
  StreamDisplay display;
  auto sink = std::make_shared<PlanesSink>();
  display.attach(sink);
  YuvConverter* converter = nullptr;
  YuvConverter* bt709 = yuvConverterCreate(1, true);
  for (int k = 0; k < 4; ++k) {
    y[0] = uint8_t(100 + k);
    display.show(f, converter);
    ASSERT_TRUE(sink->held);
    EXPECT_EQ(sink->space, 17);
    const YuvPlaneView p = sink->held->planes();
    ASSERT_EQ(p.width, 5);
    ASSERT_EQ(p.height, 3);
    EXPECT_EQ(p.y[0], 100 + k);
    EXPECT_EQ(p.y[int64_t(2) * p.yStride + 4], y[2 * 8 + 4]);
    EXPECT_EQ(p.v[int64_t(1) * p.uvStride + 2], v[6 + 2]);
    std::vector<uint32_t> argb(15);
    ASSERT_TRUE(sink->held->toArgb(reinterpret_cast<uint8_t*>(argb.data()), 5 * 4));
    // The terms the GPU adds give the same pixels.
    YuvConversionTerms t;
    sink->held->conversionTerms(t);
    for (int32_t r = 0; r < 3; ++r)
      for (int32_t c = 0; c < 5; ++c) {
        const uint8_t Y = y[size_t(r * 8 + c)], U = u[size_t(r / 2 * 6 + c / 2)], V = v[size_t(r / 2 * 6 + c / 2)];
        EXPECT_EQ(argb[size_t(r * 5 + c)], yuvToArgb(bt709, Y, U, V)) << r << " " << c;
        auto byte = [](int32_t x) { return uint32_t(std::clamp(x, 0, 255)); };
        const uint32_t summed = 0xff000000u | byte(t.luma[Y] + t.crRed[V]) << 16 |
                                byte(t.luma[Y] + t.crGreen[V] + t.cbGreen[U]) << 8 | byte(t.luma[Y] + t.cbBlue[U]);
        EXPECT_EQ(summed, argb[size_t(r * 5 + c)]) << r << " " << c;
      }
  }
  EXPECT_EQ(sink->pixelPictures, 0);
  EXPECT_EQ(converter, nullptr);  // nothing was converted here
  ASSERT_EQ(sink->seen.size(), 4u);
  EXPECT_NE(sink->seen[0], sink->seen[1]);
  EXPECT_EQ(sink->seen[0], sink->seen[2]);
  EXPECT_EQ(sink->seen[1], sink->seen[3]);

  // A plain display attached now gets the last picture as pixels.
  auto plain = std::make_shared<RecordingSink>();
  display.attach(plain);
  EXPECT_EQ(plain->shown, 1);
  EXPECT_EQ(plain->space, 17);
  EXPECT_EQ(plain->first, yuvToArgb(bt709, y[0], u[0], v[0]));
  // A plane display attached after it gets it as pixels too.
  auto again = std::make_shared<PlanesSink>();
  display.attach(again);
  EXPECT_EQ(again->pixelPictures, 1);
  EXPECT_EQ(again->first, plain->first);

  // Alpha comes premultiplied as pixels.
  f.a = a.data(), f.aStride = 8;
  display.show(f, converter);
  EXPECT_EQ(again->pixelPictures, 2);
  EXPECT_FALSE(again->held);
  yuvConverterDestroy(bt709);
  yuvConverterDestroy(converter);
}

TEST(StreamDisplayTest, TheTermsAddUpToTheTablesForEveryMatrixAndRange) {
  for (int32_t matrix = 0; matrix <= 3; ++matrix)
    for (const bool full : {false, true}) {
      YuvConverter* c = yuvConverterCreate(matrix, full);
      YuvConversionTerms t;
      yuvConverterTerms(c, t.luma, t.crRed, t.crGreen, t.cbGreen, t.cbBlue);
      auto byte = [](int32_t x) { return uint32_t(std::clamp(x, 0, 255)); };
      int wrong = 0;
      for (int32_t Y = 0; Y < 256; ++Y)
        for (int32_t U = 0; U < 256; U += 3)
          for (int32_t V = 0; V < 256; V += 5) {
            const uint32_t summed = 0xff000000u | byte(t.luma[Y] + t.crRed[V]) << 16 |
                                    byte(t.luma[Y] + t.crGreen[V] + t.cbGreen[U]) << 8 |
                                    byte(t.luma[Y] + t.cbBlue[U]);
            wrong += summed != yuvToArgb(c, uint8_t(Y), uint8_t(U), uint8_t(V));
          }
      EXPECT_EQ(wrong, 0) << matrix << " " << full;
      // The picture's lines (what the GPU forms) give the same terms.
      std::vector<uint8_t> y(4, 16), uv(1, 128);
      YuvFrame f;
      f.width = f.height = 2;
      f.y = y.data(), f.u = uv.data(), f.v = uv.data(), f.yStride = 2, f.uvStride = 1;
      f.matrix = matrix, f.fullRange = full;
      SharedYuvPicture picture;
      ASSERT_TRUE(picture.copyFrom(f));
      YuvConversionTerms p;
      picture.conversionTerms(p);
      ASSERT_TRUE(p.linear) << matrix << " " << full;
      int lines = 0;
      const int16_t* chroma[4] = {p.crRed, p.crGreen, p.cbGreen, p.cbBlue};
      for (int32_t x = 0; x < 256; ++x) {
        lines += p.luma[x] != t.luma[x];
        lines += ((p.lumaScale * (std::clamp(x, 16, 235) - p.lumaBase) + p.lumaRound) >> 16) != t.luma[x];
        for (int k = 0; k < 4; ++k)
          lines += ((p.chromaScale[k] * std::clamp(x - 128, -112, 112) + p.chromaRound[k]) >> 16) != chroma[k][x];
      }
      EXPECT_EQ(lines, 0) << matrix << " " << full;
      yuvConverterDestroy(c);
    }
}

// Bands of rows, split anywhere (odd starts share a chroma row with the row
// above), give the whole picture's pixels; rows outside are refused.
TEST(StreamDisplayTest, RowBandsOfAPictureMatchItsWholeConversion) {
  constexpr int32_t w = 7, h = 9;
  std::vector<uint8_t> y(w * h), u(4 * 5), v(4 * 5);
  for (size_t i = 0; i < y.size(); ++i) y[i] = uint8_t(16 + i * 29);
  for (size_t i = 0; i < u.size(); ++i) u[i] = uint8_t(i * 53), v[i] = uint8_t(250 - i * 41);
  YuvFrame f;
  f.width = w, f.height = h;
  f.y = y.data(), f.u = u.data(), f.v = v.data();
  f.yStride = w, f.uvStride = 4;
  f.matrix = 1;
  SharedYuvPicture picture;
  ASSERT_TRUE(picture.copyFrom(f));
  std::vector<uint32_t> whole(w * h), banded(w * h, 0);
  ASSERT_TRUE(picture.toArgb(reinterpret_cast<uint8_t*>(whole.data()), w * 4));
  auto* out = reinterpret_cast<uint8_t*>(banded.data());
  for (auto [y0, y1] : {std::pair{0, 3}, {3, 4}, {4, 7}, {7, 9}})
    ASSERT_TRUE(picture.toArgbRows(out, w * 4, y0, y1)) << y0;
  EXPECT_EQ(banded, whole);
  for (auto [y0, y1] : {std::pair{-1, 2}, {0, 10}, {5, 5}, {6, 2}})
    EXPECT_FALSE(picture.toArgbRows(out, w * 4, y0, y1)) << y0 << ".." << y1;
}

}  // namespace
}  // namespace tq::stream
