// Pictures drawn upright: every orientation of a small picture no
// symmetry hides against the pixels a viewer must see, the canvas swapped
// for the side orientations, and the general form's scale and its answers
// for up and for values that are no orientation.
#include "ios/media/orient_image.h"

#include <gtest/gtest.h>

#include <string>

namespace tq::ios {
namespace {

// Rows of letters, one pixel each ("ABC/DEF" is 3 x 2).
OrientedImage letters(const std::string& rows, double scale = 1) {
  OrientedImage image;
  image.scale = scale;
  int width = -1;
  for (size_t at = 0; at <= rows.size();) {
    size_t end = rows.find('/', at);
    if (end == std::string::npos) end = rows.size();
    width = int(end - at);
    for (size_t i = at; i < end; ++i) image.pixels.push_back(uint32_t(uint8_t(rows[i])));
    ++image.height;
    at = end + 1;
  }
  image.width = width;
  return image;
}

std::string rowsOf(const OrientedImage& image) {
  std::string out;
  for (int32_t y = 0; y < image.height; ++y) {
    if (y) out += '/';
    for (int32_t x = 0; x < image.width; ++x) out += char(image.pixels[size_t(y) * size_t(image.width) + size_t(x)]);
  }
  return out;
}

// 0 up, 1 down (half turn), 2 left (a quarter turn counterclockwise),
// 3 right (clockwise), 4 up mirrored (left for right), 5 down mirrored
// (top for bottom), 6 left mirrored and 7 right mirrored (the diagonals).
const struct {
  int orientation;
  const char* upright;
} kOrientations[] = {{0, "ABC/DEF"}, {1, "FED/CBA"},    {2, "CF/BE/AD"}, {3, "DA/EB/FC"},
                     {4, "CBA/FED"}, {5, "DEF/ABC"},    {6, "FC/EB/DA"}, {7, "AD/BE/CF"}};

TEST(OrientImageTest, EveryOrientationIsDrawnUprightOnASwappedCanvasForTheSides) {
  const OrientedImage picture = letters("ABC/DEF");
  for (const auto& c : kOrientations) {
    const auto picker = orientImage(picture, c.orientation);
    ASSERT_TRUE(picker) << c.orientation;
    EXPECT_EQ(rowsOf(*picker), c.upright) << "picker form, orientation " << c.orientation;
    EXPECT_EQ(picker->scale, 1);
    const auto general = imageRotatedToOrientation(picture, c.orientation, 1);
    ASSERT_TRUE(general) << c.orientation;
    EXPECT_EQ(rowsOf(*general), c.upright) << "general form, orientation " << c.orientation;
  }
}

// The general form draws the picture's points at the screen's scale: each
// pixel of a scale-1 picture becomes a 2 x 2 block on a scale-2 screen,
// and a scale-2 picture shrinks to its points on a scale-1 screen.
TEST(OrientImageTest, TheGeneralFormDrawsPointsAtTheScreensScale) {
  const auto doubled = imageRotatedToOrientation(letters("ABC/DEF"), 3, 2);
  ASSERT_TRUE(doubled);
  EXPECT_EQ(rowsOf(*doubled), "DDAA/DDAA/EEBB/EEBB/FFCC/FFCC");
  EXPECT_EQ(doubled->scale, 2);
  const auto halved = imageRotatedToOrientation(letters("AABBCC/AABBCC/DDEEFF/DDEEFF", 2), 1, 1);
  ASSERT_TRUE(halved);
  EXPECT_EQ(rowsOf(*halved), "FED/CBA");
  // The pickers' form keeps the pixels whatever the picture's scale.
  const auto picker = orientImage(letters("AB/CD", 2), 2);
  ASSERT_TRUE(picker);
  EXPECT_EQ(rowsOf(*picker), "BD/AC");
}

// Up is the picture itself in the general form (not redrawn: its scale
// stays), and no orientation outside 0..7 draws anything; a picture whose
// pixels do not fill its size is refused rather than read past.
TEST(OrientImageTest, UpIsThePictureItselfAndNoOrientationIsNothing) {
  const OrientedImage picture = letters("ABC/DEF", 3);
  const auto up = imageRotatedToOrientation(picture, 0, 1);
  ASSERT_TRUE(up);
  EXPECT_EQ(rowsOf(*up), "ABC/DEF");
  EXPECT_EQ(up->scale, 3);
  for (int bad : {8, -1, 1000}) {
    EXPECT_FALSE(imageRotatedToOrientation(picture, bad, 1)) << bad;
    EXPECT_FALSE(orientImage(picture, bad)) << bad;
  }
  OrientedImage shortOfPixels = letters("ABC/DEF");
  shortOfPixels.height = 3;
  EXPECT_FALSE(orientImage(shortOfPixels, 1));
  EXPECT_FALSE(imageRotatedToOrientation(shortOfPixels, 1, 1));
  EXPECT_FALSE(imageRotatedToOrientation(letters("ABC/DEF"), 1, 0));
  EXPECT_FALSE(imageRotatedToOrientation(letters("ABC/DEF"), 1, 1e300));
}

}  // namespace
}  // namespace tq::ios
