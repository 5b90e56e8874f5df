// Filter lists of movie files, byte by byte.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "bitmap/filters/box_blur.h"
#include "bitmap/filters/color_filters.h"
#include "bitmap/filters/filter_records.h"
#include "bitmap/filters/shadow_filters.h"
#include "movie/file/tag_stream.h"

namespace tq {
namespace {

// Builds the file's byte order by hand. Multi-byte values go in low byte first, and each call
// returns the builder so that a record reads as one chain.
struct Bytes {
  std::vector<uint8_t> b;
  Bytes& u8(uint32_t v) {
    b.push_back(uint8_t(v));
    return *this;
  }
  Bytes& u16(uint32_t v) { return u8(v).u8(v >> 8); }
  Bytes& u32(uint32_t v) { return u16(v).u16(v >> 16); }
  // Stores the bit pattern of the float, which readRecordFloat casts back.
  Bytes& f32(float v) { return u32(std::bit_cast<uint32_t>(v)); }
  Bytes& rgba(uint32_t r, uint32_t g, uint32_t bl, uint32_t a) { return u8(r).u8(g).u8(bl).u8(a); }
};

// Runs the list reader over these bytes alone, with the end of the vector as the end of the data.
// Filters are appended, so the tests pass in an empty list.
bool readList(const Bytes& data, FilterList& list) {
  TagStream s;
  s.init(data.b.data(), 0, int32_t(data.b.size()));
  return readFilterList(s, list);
}

TEST(FilterRecords, DropShadowBlurAndGlow) {
  Bytes d;
  d.u8(3);
  // The flags 0xA3 are 1010 0011 in binary: inner and drawSource set, knockout clear, quality 3.
  // The angle 0xFFFF0000 is -1.0 as a signed value.
  d.u8(0).rgba(0x10, 0x20, 0x30, 0x80).u32(0x01000000).u32(0x00028000).u32(0xFFFF0000).u32(0x00040000).u16(0x0180)
      .u8(0xA3);
  // 0xFF sets the three skipped low bits too; the quality is still the top five, 31.
  d.u8(1).u32(0x00048000).u32(0x00010000).u8(0xFF);
  // A glow record has no angle and distance, so the strength follows the blurs directly. The flags
  // 0x41 give knockout, no source drawing and quality 1.
  d.u8(2).rgba(0xFF, 0, 0, 0xFF).u32(0x00060000).u32(0x00060000).u16(0x0200).u8(0x41);
  FilterList list;
  ASSERT_TRUE(readList(d, list));
  ASSERT_EQ(list.count(), 3);
  auto* ds = static_cast<CoreDropShadowFilter*>(list.head());
  ASSERT_EQ(ds->filterType(), FilterType::kDropShadow);
  EXPECT_EQ(ds->color, 0x80102030u);
  EXPECT_EQ(ds->blurX, 255.0);  // 256.0 clamped
  EXPECT_EQ(ds->blurY, 2.5);
  EXPECT_EQ(ds->angle, -1.0);
  EXPECT_EQ(ds->distance, 4.0);
  EXPECT_EQ(ds->strength, 0x180);
  EXPECT_TRUE(ds->inner);
  EXPECT_FALSE(ds->knockout);
  EXPECT_TRUE(ds->drawSource);
  EXPECT_EQ(ds->quality, 3);
  // The record holds a single colour, so the second keeps its default.
  EXPECT_EQ(ds->secondColor, 0xFF000000u);
  EXPECT_FALSE(ds->twoSided);
  auto* blur = static_cast<CoreBlurFilter*>(ds->nextFilter);
  ASSERT_EQ(blur->filterType(), FilterType::kBlur);
  EXPECT_EQ(blur->blurX, 4.5);
  EXPECT_EQ(blur->quality, 31);
  auto* glow = static_cast<CoreDropShadowFilter*>(list.tail());
  ASSERT_EQ(glow->filterType(), FilterType::kGlow);
  EXPECT_EQ(glow->color, 0xFFFF0000u);
  EXPECT_EQ(glow->strength, 512);
  EXPECT_TRUE(glow->knockout);
  EXPECT_FALSE(glow->drawSource);
  EXPECT_EQ(glow->quality, 1);
  EXPECT_EQ(glow->distance, 0.0);
}

TEST(FilterRecords, BevelAndGradients) {
  Bytes d;
  d.u8(2);
  // The flags 0x9F are 1001 1111: inner and fullBevel set, quality 15. With five quality bits, as
  // a drop shadow has, it would be 31.
  d.u8(3).rgba(255, 255, 255, 255).rgba(0, 0, 0, 255).u32(0x40000).u32(0x40000).u32(0).u32(0x40000).u16(0x100)
      .u8(0x9F);
  // 20 stops: all are read, 16 kept.
  d.u8(4).u8(20);
  for (int i = 0; i < 20; ++i) d.rgba(i, 0, 0, 255);
  // The ratios follow after all the colours. Stop 15 has red 15 and ratio 150, the last pair to be
  // kept.
  for (int i = 0; i < 20; ++i) d.u8(i * 10);
  d.u32(0x20000).u32(0x20000).u32(0).u32(0).u16(0x100).u8(0x12);
  FilterList list;
  ASSERT_TRUE(readList(d, list));
  ASSERT_EQ(list.count(), 2);
  auto* bevel = static_cast<CoreDropShadowFilter*>(list.head());
  EXPECT_EQ(bevel->filterType(), FilterType::kBevel);
  EXPECT_TRUE(bevel->inner);
  EXPECT_FALSE(bevel->knockout);
  EXPECT_FALSE(bevel->drawSource);
  EXPECT_TRUE(bevel->fullBevel);
  EXPECT_EQ(bevel->quality, 15);
  EXPECT_TRUE(bevel->twoSided);
  auto* grad = static_cast<CoreGradientFilter*>(list.tail());
  EXPECT_EQ(grad->filterType(), FilterType::kGradientGlow);
  EXPECT_EQ(grad->stopCount(), 16);
  EXPECT_EQ(grad->stopColors()[15], 0xFF0F0000u);
  EXPECT_EQ(grad->stopRatios()[15], 150);
  EXPECT_TRUE(grad->fullBevel);
  EXPECT_EQ(grad->quality, 2);
  // The blur comes after the stops, so 2.0 here shows that the four dropped stops were consumed
  // from the stream.
  EXPECT_EQ(grad->blurX, 2.0);
}

TEST(FilterRecords, ConvolutionAndColourMatrix) {
  Bytes d;
  d.u8(2);
  // Two columns by one row, divisor 3, bias 0.5, weights 1 and 2, a colour, then 0x01, whose
  // lowest bit is preserveAlpha.
  d.u8(5).u8(2).u8(1).f32(3).f32(0.5f).f32(1).f32(2).rgba(1, 2, 3, 4).u8(0x01);
  d.u8(6);
  // Rows of five: the entries 0, 6 and 12 pass red, green and blue through, and 18 halves alpha.
  for (int i = 0; i < 20; ++i) d.f32(i == 0 || i == 6 || i == 12 ? 1.0f : i == 18 ? 0.5f : 0.0f);
  FilterList list;
  ASSERT_TRUE(readList(d, list));
  auto* conv = static_cast<CoreConvolutionFilter*>(list.head());
  ASSERT_EQ(conv->filterType(), FilterType::kConvolution);
  EXPECT_EQ(conv->columns(), 2);
  EXPECT_EQ(conv->rows(), 1);
  EXPECT_EQ(conv->divisor, 3.0f);
  EXPECT_EQ(conv->bias, 0.5f);
  EXPECT_EQ(conv->matrix(), (std::vector<float>{1, 2}));
  EXPECT_EQ(conv->defaultColor, 0x04010203u);
  EXPECT_TRUE(conv->preserveAlpha);
  EXPECT_FALSE(conv->clamp);
  auto* cm = static_cast<CoreColorMatrixFilter*>(list.tail());
  ASSERT_EQ(cm->filterType(), FilterType::kColorMatrix);
  EXPECT_TRUE(cm->alphaOnly());
}

TEST(FilterRecords, LargeConvolutionKeepsItsSize) {
  Bytes d;
  d.u8(1).u8(5).u8(255).u8(200).f32(1).f32(0);
  // 51000 weights follow, one for each cell of the 255 x 200 matrix, so a smaller size would leave
  // the colour and flags out of place.
  for (int i = 0; i < 255 * 200; ++i) d.f32(i == 0 ? 1.0f : 0.0f);
  d.rgba(0, 0, 0, 0).u8(0x02);
  FilterList list;
  ASSERT_TRUE(readList(d, list));
  auto* conv = static_cast<CoreConvolutionFilter*>(list.head());
  EXPECT_EQ(conv->columns(), 255);
  EXPECT_EQ(conv->rows(), 200);
  EXPECT_TRUE(conv->clamp);
}

// The largest blur and bevel records (255 x 255, quality 31 / 15) over a
// 200 x 150 object stay within the blur's work bound: one pass, and the
// output rectangle of one pass.
TEST(FilterRecords, LargestBlurRecordsKeepTheWorkBound) {
  Bytes d;
  d.u8(2);
  d.u8(1).u32(0x00FF0000).u32(0x00FF0000).u8(0xFF);
  d.u8(3).rgba(0xFF, 0xFF, 0xFF, 0xFF).rgba(0, 0, 0, 0xFF).u32(0x00FF0000).u32(0x00FF0000).u32(0).u32(0x00040000)
      .u16(0x0100).u8(0x1F);
  FilterList list;
  ASSERT_TRUE(readList(d, list));
  ASSERT_EQ(list.count(), 2);
  SRECT bounds{0, 200, 0, 150}, out, one;
  auto* blur = static_cast<CoreBlurFilter*>(list.head());
  ASSERT_EQ(blur->filterType(), FilterType::kBlur);
  EXPECT_EQ(blur->quality, 31);
  EXPECT_EQ(blur->passes({}, bounds), 1);
  ASSERT_TRUE(blur->computeOutputRect(bounds, bounds, out, 1, {}));
  // The reference is the same blur at quality 1, whose rectangle the quality 31 filter must
  // report.
  ASSERT_TRUE(CoreBlurFilter(255, 255, 1).computeOutputRect(bounds, bounds, one, 1, {}));
  EXPECT_EQ(out, one);
  auto* bevel = static_cast<CoreDropShadowFilter*>(list.tail());
  ASSERT_EQ(bevel->filterType(), FilterType::kBevel);
  EXPECT_EQ(bevel->quality, 15);
  EXPECT_EQ(bevel->passes({}, bounds), 1);
  std::unique_ptr<CoreBitmapFilter> single = bevel->clone();
  static_cast<CoreDropShadowFilter&>(*single).quality = 1;
  ASSERT_TRUE(bevel->computeOutputRect(bounds, bounds, out, 1, {}));
  ASSERT_TRUE(single->computeOutputRect(bounds, bounds, one, 1, {}));
  EXPECT_EQ(out, one);
}

TEST(FilterRecords, UnknownIdsAndTruncation) {
  // Count 2, first id 9: the next byte is the second entry's id.
  Bytes d;
  // An unknown id takes up an entry but no further bytes, so the 1 after the 9 is read as a blur
  // id. The count of 2 gives one filter.
  d.u8(2).u8(9).u8(1).u32(0x10000).u32(0x10000).u8(0x08);
  FilterList list;
  ASSERT_TRUE(readList(d, list));
  ASSERT_EQ(list.count(), 1);
  EXPECT_EQ(list.head()->filterType(), FilterType::kBlur);
  EXPECT_EQ(static_cast<CoreBlurFilter*>(list.head())->quality, 1);

  // A record cut inside its colour keeps the bytes read and zeros after
  // the break (not defaults); the filter is still appended; the list fails.
  Bytes cut;
  cut.u8(2).u8(0).u8(0x11).u8(0x22);
  FilterList list2;
  EXPECT_FALSE(readList(cut, list2));
  // The error set by the first record stops the loop before the second id is read.
  ASSERT_EQ(list2.count(), 1);
  auto* ds = static_cast<CoreDropShadowFilter*>(list2.head());
  // Red 0x11 and green 0x22 were present; blue and alpha read as 0.
  EXPECT_EQ(ds->color, 0x00112200u);
  EXPECT_EQ(ds->blurX, 0.0);
  EXPECT_EQ(ds->quality, 0);
  EXPECT_EQ(ds->strength, 0);

  // A convolution whose matrix is cut short gets zeros.
  Bytes conv;
  conv.u8(1).u8(5).u8(3).u8(3).f32(1).f32(0).f32(7);
  FilterList list3;
  EXPECT_FALSE(readList(conv, list3));
  auto* c = static_cast<CoreConvolutionFilter*>(list3.head());
  // The size comes from the two dimension bytes, so all 9 cells exist though the data holds one
  // weight.
  ASSERT_EQ(c->matrix().size(), 9u);
  EXPECT_EQ(c->matrix()[0], 7.0f);
  EXPECT_EQ(c->matrix()[1], 0.0f);

  FilterList empty;
  EXPECT_FALSE(readList(Bytes{}, empty));
}

// Copies are clones in order; equality is by count, then pairwise by type
// and the filters' own equality; a list always equals itself.
TEST(FilterRecords, ListCopyAndEquality) {
  Bytes d;
  d.u8(2).u8(1).u32(0x40000).u32(0x40000).u8(0x08).u8(2).rgba(0xFF, 0, 0, 0xFF).u32(0x60000).u32(0x60000)
      .u16(0x100).u8(0x01);
  FilterList a;
  ASSERT_TRUE(readList(d, a));
  FilterList b;
  b.copyFrom(a);
  ASSERT_EQ(b.count(), 2);
  EXPECT_NE(b.head(), a.head());  // clones, not shared
  EXPECT_EQ(b.tail()->filterType(), FilterType::kGlow);
  EXPECT_TRUE(FilterList::equals(a, b));
  b.copyFrom(b);  // itself: nothing changes
  EXPECT_EQ(b.count(), 2);
  // Changes the clone alone; the comparison below fails because a still has 4.
  static_cast<CoreBlurFilter*>(b.head())->blurX = 5;
  EXPECT_FALSE(FilterList::equals(a, b));
  // A filter that is never equal to itself still leaves its list equal to itself.
  static_cast<CoreBlurFilter*>(b.head())->blurX = std::numeric_limits<double>::quiet_NaN();
  // NaN differs from itself, so this holds only if equals settles the same list before it compares
  // the filters.
  EXPECT_TRUE(FilterList::equals(b, b));
  FilterList one;
  Bytes d1;
  d1.u8(1).u8(1).u32(0x40000).u32(0x40000).u8(0x08);
  ASSERT_TRUE(readList(d1, one));
  EXPECT_FALSE(FilterList::equals(a, one));
  // Same count, other types.
  FilterList swapped;
  Bytes ds;
  // The two records of a in the other order.
  ds.u8(2).u8(2).rgba(0xFF, 0, 0, 0xFF).u32(0x60000).u32(0x60000).u16(0x100).u8(0x01).u8(1).u32(0x40000)
      .u32(0x40000).u8(0x08);
  ASSERT_TRUE(readList(ds, swapped));
  EXPECT_FALSE(FilterList::equals(a, swapped));
  FilterList empty;
  // Copying an empty list clears what b held.
  b.copyFrom(empty);
  EXPECT_EQ(b.count(), 0);
  EXPECT_TRUE(FilterList::equals(b, empty));
}

}  // namespace
}  // namespace tq
