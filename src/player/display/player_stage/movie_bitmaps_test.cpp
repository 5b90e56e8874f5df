// A movie's bitmap tags decoded for bitmap fills: the lossless formats
// widened to premultiplied pixels, JPEG tags equal to the stock library's
// decode (with the alpha plane of tag 35), damaged tags refused; the
// lookup a shape's definition carries finds them by id in its own movie;
// and a scaling-grid tag becomes the definition's grid.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <zlib.h>

#include <vector>

#include "gc/collector/test_support.h"
#include "movie_writer.h"
#include "player/core/player/player_test_support.h"
#include "player/display/player_stage/movie_bitmaps.h"
#include "player/display/player_stage/player_stage.h"
#include "player/movie/timeline/display_list_recorder.h"
#include "player/movie/timeline/loaded_movie.h"
#include "bitmap/codecs/jpeg_peer_test_support.h"

namespace tq {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes deflated(const Bytes& raw) {
  uLongf n = compressBound(uLong(raw.size()));
  Bytes z(n);
  compress(z.data(), &n, raw.data(), uLong(raw.size()));
  z.resize(n);
  return z;
}

// A lossless body: id 1, format, size, (format 3) colour count - 1, zlib data.
Bytes losslessBody(int format, int w, int h, const Bytes& raw, int colours = 0) {
  Bytes b = {1, 0, uint8_t(format), uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8)};
  if (format == 3) b.push_back(uint8_t(colours - 1));
  Bytes z = deflated(raw);
  b.insert(b.end(), z.begin(), z.end());
  return b;
}

std::unique_ptr<BitmapImage> decodeTag(int code, const Bytes& body, ImageDecodeHost& host) {
  CharacterDef def;
  def.kind = kCharBitmap;
  def.tagCode = uint16_t(code);
  def.body = body.data();
  def.bodyLength = int32_t(body.size());
  return MovieBitmaps::decode(def, host);
}

// Every pixel as the image fetches it (the stored format may be indexed or
// 16-bit); the lock decodes pixels a purge or a header-only holder lacks.
std::vector<uint32_t> pixelsOf(BitmapImage& image) {
  std::vector<uint32_t> out;
  image.lockBits(false);
  if (image.activeBits())
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) out.push_back(image.pixel(x, y).toArgb());
  image.unlockBits();
  return out;
}

TEST(MovieBitmapDecode, LosslessFormatsBecomePremultipliedPixels) {
  FixedImageDecodeHost host(8191, 8191, 10);
  struct Case {
    const char* name;
    int code;
    Bytes body;
    int w, h;
    std::vector<uint32_t> want;
    bool alpha;
  } cases[] = {
      // 32-bit rows: tag 20 ignores the first byte; tag 36 keeps it as alpha
      // and clamps a colour above it.
      {"tag 20, format 5", 20, losslessBody(5, 2, 1, {0x00, 10, 20, 30, 0x7f, 200, 100, 50}), 2, 1,
       {0xff0a141e, 0xffc86432}, false},
      {"tag 36, format 5", 36, losslessBody(5, 2, 1, {0x80, 0x80, 0x40, 0x00, 0x40, 0xff, 0x10, 0x20}), 2, 1,
       {0x80804000, 0x40401020}, true},
      // Colour-mapped rows padded to four bytes; an index past the table
      // reads as clear.
      {"tag 20, format 3", 20, losslessBody(3, 3, 2, {255, 0, 0, 0, 0, 255, 0, 1, 5, 0, 1, 0, 0, 0, 0, 0}, 2), 3,
       2, {0xffff0000, 0xff0000ff, 0, 0xff0000ff, 0xffff0000, 0xffff0000}, false},
      {"tag 36, format 3", 36, losslessBody(3, 1, 1, {0x40, 0x30, 0x20, 0x40, 0, 0, 0, 0}, 1), 1, 1,
       {0x40403020}, true},
      // 15-bit big-endian pixels, rows padded, channels widened.
      {"tag 20, format 4", 20, losslessBody(4, 1, 2, {0x7c, 0x00, 0, 0, 0x03, 0xff, 0, 0}), 1, 2,
       {0xffff0000, 0xff00ffff}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = decodeTag(c.code, c.body, host);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width(), c.w);
    EXPECT_EQ(image->height(), c.h);
    EXPECT_EQ(image->format(), c.body[2]);  // stored as the record has it
    EXPECT_EQ(image->hasAlpha(), c.alpha);
    EXPECT_EQ(pixelsOf(*image), c.want);
  }
}

TEST(MovieBitmapDecode, DamagedOrOversizedBitmapsAreRefusedAndACutStreamKeepsItsRows) {
  FixedImageDecodeHost host(8191, 8191, 10);
  Bytes refused[] = {
      {1, 0, 5, 1},                                             // shorter than its header
      losslessBody(7, 1, 1, {0, 0, 0, 0}),                      // no such format
      losslessBody(5, 0, 1, {}),                                // empty
      {1, 0, 5, 1, 0, 1, 0, 0x12, 0x34, 0x56},                  // not zlib
  };
  for (const Bytes& b : refused) EXPECT_EQ(decodeTag(20, b, host), nullptr);
  MovieBitmaps sized(nullptr);
  EXPECT_FALSE(sized.host().isBitmapSizeValid(8192, 1));
  EXPECT_FALSE(sized.host().isBitmapSizeValid(8191, 8191));  // more than 16,777,215 pixels
  EXPECT_TRUE(sized.host().isBitmapSizeValid(8191, 2048));
  EXPECT_EQ(decodeTag(20, losslessBody(5, 8192, 1, Bytes(4 * 8192)), sized.host()), nullptr);
  // A truncated zlib stream: the rows that arrived stay, the rest is clear.
  Bytes raw(64 * 2 * 4);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t(i * 131 + (i >> 3) * 7);
  raw[0] = 0xff;
  Bytes whole = losslessBody(5, 64, 2, raw);
  Bytes cut(whole.begin(), whole.begin() + 7 + (whole.size() - 7) / 2);
  auto image = decodeTag(20, cut, host);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(pixelsOf(*image)[0], 0xff000000u | uint32_t(raw[1]) << 16 | uint32_t(raw[2]) << 8 | raw[3]);
  EXPECT_EQ(pixelsOf(*image).back(), 0xff000000u);
  // JPEG tags that do not decode, or whose alpha offset passes the tag.
  EXPECT_EQ(decodeTag(21, Bytes{1, 0, 0xff, 0xd8, 0xff, 0xd9}, host), nullptr);
  EXPECT_EQ(decodeTag(35, Bytes{1, 0, 0xff, 0xff, 0, 0, 0xff, 0xd8}, host), nullptr);
  // Tag 6 without the movie's shared tables.
  EXPECT_EQ(decodeTag(6, Bytes{1, 0, 0xff, 0xd8, 0xff, 0xd9}, host), nullptr);
}

// What the stock library makes of the file with its defaults.
std::vector<uint32_t> stockDecode(const Bytes& jpeg) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr e{};
  d.err = jpeg_std_error(&e);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpeg.data(), (unsigned long)jpeg.size());
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  std::vector<uint32_t> out;
  Bytes row(size_t(d.output_width) * 3);
  while (d.output_scanline < d.output_height) {
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&d, &r, 1);
    for (size_t x = 0; x < d.output_width; ++x)
      out.push_back(0xff000000u | uint32_t(row[x * 3]) << 16 | uint32_t(row[x * 3 + 1]) << 8 | row[x * 3 + 2]);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return out;
}

TEST(MovieBitmapDecode, JpegTagsDecodeAsTheStockLibraryDoesWithTheirAlphaPlane) {
  FixedImageDecodeHost host(8191, 8191, 10);
  Bytes rgb(20 * 12 * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 37 + (i / 60) * 11);
  const Bytes jpeg = testing::peerJpeg(20, 12, rgb);
  Bytes tag21 = {2, 0};
  tag21.insert(tag21.end(), jpeg.begin(), jpeg.end());
  auto image = decodeTag(21, tag21, host);
  ASSERT_NE(image, nullptr);
  EXPECT_FALSE(image->hasAlpha());
  EXPECT_EQ(pixelsOf(*image), stockDecode(jpeg));

  // Tag 35: the image length, the image, a zlib plane of 20 x 12 alphas.
  Bytes alpha(20 * 12);
  for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = uint8_t(i);
  Bytes tag35 = {2, 0, uint8_t(jpeg.size()), uint8_t(jpeg.size() >> 8), 0, 0};
  tag35.insert(tag35.end(), jpeg.begin(), jpeg.end());
  Bytes z = deflated(alpha);
  tag35.insert(tag35.end(), z.begin(), z.end());
  auto translucent = decodeTag(35, tag35, host);
  ASSERT_NE(translucent, nullptr);
  EXPECT_TRUE(translucent->hasAlpha());
  const std::vector<uint32_t> px = pixelsOf(*translucent);
  ASSERT_EQ(px.size(), alpha.size());
  for (size_t i = 0; i < px.size(); ++i) {
    ASSERT_EQ(px[i] >> 24, alpha[i]) << i;
    ASSERT_LE((px[i] >> 16) & 255, alpha[i]) << i;  // premultiplied
  }
}

// The shapes of a movie find its bitmaps through their definitions; an id
// of another kind, or no bitmap at all, finds nothing.
class MovieBitmapLookup : public testing::CollectorTest {};

TEST_F(MovieBitmapLookup, AShapeDefinitionFindsTheBitmapsOfItsOwnMovie) {
  using namespace moviewriter;
  MovieWriter w(10);
  w.frameHeader(0, 2000, 0, 2000, 24 << 8, 1);
  w.losslessBitmap(5, 2, 2, {0xff102030, 0xff405060, 0x80ffffff, 0}, true);
  w.rectangleShape(6, 0, 100, 0, 100, 0xff0000ff);
  w.showFrame().end();
  PlayerShapeHost shapes;
  DisplayList list(c(), &shapes);
  StageRoot stage(list, &shapes);
  TimelineDisplayList ops(list, stage.rootObject());
  testing::TimelineTestHost host(c());
  LoadedMovie* m = new (c()) LoadedMovie(&host);
  const Bytes file = w.file(BodyForm::kPlain);
  m->receiveWhole(file.data(), file.size());
  m->seekFrame(0, false);
  const DisplayCharacterDef* shape = ops.definitionOf(m->findCharacterById(6));
  ASSERT_NE(shape, nullptr);
  ASSERT_NE(shape->characters, nullptr);
  BitmapImage* image = shape->characters->findBitmap(5);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(pixelsOf(*image), (std::vector<uint32_t>{0xff102030, 0xff405060, 0x80808080, 0}));
  EXPECT_EQ(shape->characters->findBitmap(5), image);  // decoded once
  EXPECT_EQ(shape->characters->findBitmap(6), nullptr);
  EXPECT_EQ(shape->characters->findBitmap(7), nullptr);
  m->destroy();
  EXPECT_EQ(shape->characters->findBitmap(5), nullptr);  // the movie is gone
}

// A scaling-grid tag gives the definition its grid; one too short for its
// rectangle gives none; one that comes after the first placement reaches
// the definition all the same.
TEST_F(MovieBitmapLookup, ScalingGridTagsBecomeTheDefinitionsGrid) {
  using namespace moviewriter;
  MovieWriter w(10);
  w.frameHeader(0, 2000, 0, 2000, 24 << 8, 1);
  w.rectangleShape(1, 0, 100, 0, 100, 0xff0000ff).rectangleShape(2, 0, 100, 0, 100, 0xff0000ff);
  w.rectangleShape(3, 0, 100, 0, 100, 0xff0000ff);
  TagBody grid;
  grid.u16(1).rect(20, 80, 30, 70);
  w.tag(78, grid);
  TagBody cut;
  cut.u16(2).u8(0x78);  // a rectangle of 15-bit fields, cut after its first byte
  w.tag(78, cut);
  w.showFrame().end();
  PlayerShapeHost shapes;
  DisplayList list(c(), &shapes);
  StageRoot stage(list, &shapes);
  TimelineDisplayList ops(list, stage.rootObject());
  testing::TimelineTestHost host(c());
  LoadedMovie* m = new (c()) LoadedMovie(&host);
  const Bytes file = w.file(BodyForm::kPlain);
  m->receiveWhole(file.data(), file.size());
  m->advance(1);
  EXPECT_EQ(ops.definitionOf(m->findCharacterById(1))->scale9Grid, (SRECT{20, 80, 30, 70}));
  EXPECT_TRUE(ops.definitionOf(m->findCharacterById(2))->scale9Grid.isEmpty());
  const DisplayCharacterDef* late = ops.definitionOf(m->findCharacterById(3));
  EXPECT_TRUE(late->scale9Grid.isEmpty());
  // The grid of character 3 arrives after its definition was made.
  TagBody third;
  third.u16(3).rect(10, 90, 10, 90);
  CharacterDef* d3 = m->findCharacterById(3);
  const Bytes gridBytes(third.data().begin() + 2, third.data().end());
  d3->gridData = gridBytes.data();
  d3->gridLength = int32_t(gridBytes.size());
  EXPECT_EQ(ops.definitionOf(d3), late);
  EXPECT_EQ(late->scale9Grid, (SRECT{10, 90, 10, 90}));
  d3->gridData = nullptr;
  d3->gridLength = 0;
  m->destroy();
}

}  // namespace
}  // namespace tq
