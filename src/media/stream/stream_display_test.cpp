#include "media/stream/stream_display.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tq::stream
