// Decoding movie bitmap tags: lossless rows against zlib's inflate, image
// files in tags 21/35/90 against libpng, giflib and libjpeg, damaged tags
// failing without ending the player, purge and rebuild through the
// tracker, and reduced decodes against reducing the full decode.
#include "bitmap/decode/bitmap_decode.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>

#include <random>

#include "bitmap/codecs/jpeg_decoder.h"
#include "bitmap/decode/decode_test_support.h"
#include "bitmap/codecs/jpeg_peer_test_support.h"

namespace tq {
namespace {

using namespace tq::testing;

// ---- peers ----

// The stock library's decode (scaled by 1/factor with its DCT scaling).
std::vector<uint32_t> stockJpeg(const Bytes& jpeg, int factor = 1) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr e{};
  d.err = jpeg_std_error(&e);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpeg.data(), (unsigned long)jpeg.size());
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_RGB;
  d.scale_num = 1;
  d.scale_denom = unsigned(factor);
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

Bytes pngWrite(int w, int h, const Bytes& rgba) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + n);
      },
      [](png_structp) {});
  png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y) png_write_row(png, const_cast<png_bytep>(&rgba[size_t(y) * size_t(w) * 4]));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// libpng's reading, premultiplied as the decoder stores (c * a >> 8).
std::vector<uint32_t> pngPeer(const Bytes& file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&image, file.data(), file.size()));
  image.format = PNG_FORMAT_RGBA;
  Bytes px(PNG_IMAGE_SIZE(image));
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, px.data(), 0, nullptr));
  std::vector<uint32_t> out;
  for (size_t i = 0; i < px.size(); i += 4) {
    uint32_t a = px[i + 3];
    uint32_t c[3] = {px[i], px[i + 1], px[i + 2]};
    if (a == 0) {
      out.push_back(0);
      continue;
    }
    for (auto& v : c) v = a == 255 ? v : v * a >> 8;
    out.push_back(a << 24 | c[0] << 16 | c[1] << 8 | c[2]);
  }
  png_image_free(&image);
  return out;
}

Bytes gifWrite(int w, int h, uint32_t seed, std::vector<uint32_t>* expect) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(
      &out,
      [](GifFileType* g, const GifByteType* data, int n) {
        auto* o = static_cast<Bytes*>(g->UserData);
        o->insert(o->end(), data, data + n);
        return n;
      },
      &error);
  std::mt19937 rng(seed);
  std::vector<GifColorType> colors(16);
  for (auto& c : colors) c = {GifByteType(rng()), GifByteType(rng()), GifByteType(rng())};
  ColorMapObject* map = GifMakeMapObject(16, colors.data());
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, w, h, 4, 0, map);
  EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr);
  std::vector<GifPixelType> row(static_cast<size_t>(w));
  for (int y = 0; y < h; ++y) {
    for (auto& p : row) p = GifPixelType(rng() % 16);
    EGifPutLine(gif, row.data(), w);
    for (auto p : row) {
      const GifColorType& c = colors[p];
      expect->push_back(0xFF000000u | uint32_t(c.Red) << 16 | uint32_t(c.Green) << 8 | c.Blue);
    }
  }
  GifFreeMapObject(map);
  EGifCloseFile(gif, &error);
  return out;
}

// Decodes a tag through a fresh definition; answers the pixels as ARGB.
struct Decoded {
  TestDecodeHost host;
  std::unique_ptr<TestSource> source;
  std::unique_ptr<BitmapImage> image = std::make_unique<BitmapImage>();  // goes first
  std::vector<uint32_t> pixels;
};

std::unique_ptr<Decoded> decodeTag(int code, const Bytes& body) {
  auto d = std::make_unique<Decoded>();
  d->source = std::make_unique<TestSource>(tag(code, body));
  define(*d->image, d->host, *d->source);
  d->pixels = argbPixels(*d->image);
  return d;
}

Bytes randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& v : b) v = uint8_t(rng());
  return b;
}

// ---- lossless ----

TEST(BitmapDecode, LosslessRowsAreZlibsInflateInNativeOrder) {
  // Rows as zlib inflates them, swapped to native words; tag 20's first
  // byte of a 32-bit pixel is unused (opaque), tag 36 caps colours at alpha.
  struct Case { int code, format, w, h, colours; } cases[] = {
      {20, 5, 37, 23, 0}, {36, 5, 16, 9, 0}, {20, 4, 13, 7, 0}, {20, 3, 5, 4, 2}, {36, 3, 9, 3, 7},
      {20, 0, 33, 2, 2}, {20, 1, 17, 2, 4}, {20, 2, 9, 3, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.code << "/" << c.format << " " << c.w << "x" << c.h);
    const int64_t rowBytes = BitmapImage::rowBytesFor(c.format, c.w);
    const size_t tableBytes = size_t(c.colours) * (c.code == 36 ? 4 : 3);
    Bytes raw = randomBytes(tableBytes + size_t(rowBytes) * size_t(c.h), uint32_t(c.w * 31 + c.format));
    auto d = decodeTag(c.code, losslessBody(c.format, c.w, c.h, raw, c.colours));
    BitmapImage& im = *d->image;
    ASSERT_NE(im.bits(), nullptr);
    EXPECT_EQ(im.format(), c.format);
    EXPECT_EQ(im.rowBytes(), rowBytes);
    EXPECT_EQ(im.hasAlpha(), c.code == 36);
    // The peer: zlib's own one-shot inflate of the same stream.
    Bytes z = deflated(raw), inflated(raw.size());
    uLongf n = uLongf(inflated.size());
    ASSERT_EQ(uncompress(inflated.data(), &n, z.data(), uLong(z.size())), Z_OK);
    const uint8_t* rows = inflated.data() + tableBytes;
    for (int y = 0; y < c.h; ++y) {
      const uint8_t* want = rows + rowBytes * y;
      const uint8_t* got = im.bits() + int64_t(im.rowBytes()) * y;
      for (int64_t i = 0; i < rowBytes; ++i) {
        uint8_t expect = want[i];
        if (c.format == 4 && i < 2 * c.w) expect = want[i ^ 1];
        if (c.format == 5) {
          const int64_t p = i & ~int64_t(3);
          const uint32_t a = c.code == 20 ? 255 : want[p];
          const int lane = int(i & 3);  // memory order B G R A
          expect = lane == 3 ? uint8_t(a) : uint8_t(std::min<uint32_t>(want[p + 3 - lane], a));
        }
        ASSERT_EQ(got[i], expect) << "row " << y << " byte " << i;
      }
    }
    if (c.format <= 3) {
      ASSERT_NE(im.colorTable(), nullptr);
      EXPECT_EQ(im.colorTable()->count, uint32_t(c.colours));
    }
  }
}

TEST(BitmapDecode, LosslessEdgeCases) {
  // Format 3, width 5, table size byte 1: two entries, rows of 8 bytes.
  {
    Bytes raw = {10, 20, 30, 40, 50, 60, 0, 1, 0, 1, 0, 0, 0, 0};
    raw.resize(6 + 8 * 2);
    auto d = decodeTag(20, losslessBody(3, 5, 2, raw, 2));
    EXPECT_EQ(d->image->rowBytes(), 8);
    EXPECT_EQ(d->image->colorTable()->count, 2u);
    EXPECT_FALSE(d->image->hasAlpha());
    EXPECT_EQ(d->pixels[1], 0xFF28323Cu);
  }
  // Tag 36 has alpha even when every entry is opaque.
  EXPECT_TRUE(decodeTag(36, losslessBody(3, 1, 1, {1, 2, 3, 255, 0, 0, 0, 0}, 1))->image->hasAlpha());
  // Formats 6 and 7 end cleanly without pixels, nothing tracked.
  for (int format : {6, 7}) {
    auto d = decodeTag(20, losslessBody(format, 4, 4, Bytes(64)));
    EXPECT_EQ(d->image->bits(), nullptr) << format;
    EXPECT_EQ(d->host.tracker.totalBytes(), 0) << format;
    EXPECT_EQ(d->host.aborts, 0);
  }
  // A stream that stops after half the rows: the lower half is transparent
  // black and the image counts as decoded.
  {
    Bytes raw = randomBytes(64 * 8 * 4, 7);
    for (size_t i = 0; i < raw.size(); i += 4) raw[i] = 255;
    Bytes whole = losslessBody(5, 64, 8, raw);
    Bytes z = deflated(raw);
    // Cut the zlib data where half the rows have come out.
    size_t cut = z.size();
    for (size_t k = 8; k < z.size(); ++k) {
      Bytes out(raw.size());
      z_stream s{};
      inflateInit(&s);
      s.next_in = z.data();
      s.avail_in = uInt(k);
      s.next_out = out.data();
      s.avail_out = uInt(out.size());
      inflate(&s, Z_SYNC_FLUSH);
      const bool half = s.total_out >= raw.size() / 2;
      inflateEnd(&s);
      if (half) {
        cut = k;
        break;
      }
    }
    Bytes body(whole.begin(), whole.end() - (z.size() - cut));
    auto d = decodeTag(20, body);
    ASSERT_NE(d->image->bits(), nullptr);
    EXPECT_EQ(d->pixels.back(), 0xFF000000u);  // opaque: tag 20 has no alpha byte
    auto d36 = decodeTag(36, body);
    ASSERT_NE(d36->image->bits(), nullptr);
    EXPECT_EQ(d36->pixels.back(), 0u);
    EXPECT_EQ(d36->pixels.front() >> 24, 255u);
    EXPECT_EQ(d36->host.tracker.categoryCount(TrackedResource::kDecodedImage), 1);
  }
  // Corrupt zlib fails: no pixels, nothing tracked. Too large for the host
  // fails before allocating.
  {
    auto d = decodeTag(20, Bytes{1, 0, 5, 1, 0, 1, 0, 0x12, 0x34, 0x56});
    EXPECT_EQ(d->image->bits(), nullptr);
    EXPECT_EQ(d->host.tracker.totalBytes(), 0);
  }
  {
    TestDecodeHost small(4096);
    TestSource src(tag(20, losslessBody(5, 65535, 65535, Bytes(16))));
    BitmapImage image;
    define(image, small, src);
    EXPECT_EQ(image.width(), 65535);  // the header is read
    EXPECT_EQ(argbPixels(image).size(), 0u);
    EXPECT_EQ(small.tracker.totalBytes(), 0);
  }
}

// ---- damaged headers: content never ends the player ----

TEST(BitmapDecode, DamagedTagsFailWithoutEndingThePlayer) {
  const Bytes jpeg = peerJpeg(8, 8, Bytes(8 * 8 * 3, 128));
  struct Case {
    const char* name;
    Bytes tag;
  } cases[] = {
      {"alpha offset 0x80000000", tag(35, Bytes{1, 0, 0, 0, 0, 0x80, 0xff, 0xd8})},
      {"tag 90 negative offset", tag(90, Bytes{1, 0, 0xff, 0xff, 0xff, 0xff, 0, 0})},
      {"header longer than the data", [] { Bytes t = tag(21, Bytes(40, 1)); t.resize(20); return t; }()},
      {"short record", tag(36, Bytes{1, 0, 5})},
      {"jpeg that is not one", tag(21, Bytes{1, 0, 0xff, 0xd8, 0xff, 0xd9})},
      {"jpeg xr signature", tag(21, Bytes{1, 0, 'I', 'I', 0xBC, 0x01, 0, 0})},
      {"ktf signature", tag(21, Bytes{1, 0, 'K', 'T', 'F', 0})},
      {"tag 6 without tables", tag(6, withId(jpeg))},
      {"unknown tag", tag(2, withId(jpeg))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDecodeHost host;
    TestSource src(c.tag);
    BitmapImage image;
    define(image, host, src);
    EXPECT_EQ(argbPixels(image).size(), 0u);
    EXPECT_EQ(host.aborts, 0);
    EXPECT_EQ(host.tracker.totalBytes(), 0);
  }
}

// ---- image files in JPEG-family tags against the peers ----

TEST(BitmapDecode, ImageFilesInTagsMatchTheirPeers) {
  Bytes rgb = randomBytes(24 * 16 * 3, 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(rgb[i] / 4 + (i / 72) * 9);
  const Bytes jpeg = peerJpeg(24, 16, rgb);
  Bytes rgba = randomBytes(11 * 7 * 4, 5);
  rgba[3] = 0;
  rgba[7] = 255;
  const Bytes png = pngWrite(11, 7, rgba);
  std::vector<uint32_t> gifWant;
  const Bytes gif = gifWrite(9, 5, 11, &gifWant);

  {
    auto d = decodeTag(21, withId(jpeg));
    EXPECT_EQ(d->pixels, stockJpeg(jpeg));
    EXPECT_FALSE(d->image->hasAlpha());
  }
  {
    auto d = decodeTag(21, withId(png));
    EXPECT_EQ(d->pixels, pngPeer(png));
    EXPECT_TRUE(d->image->hasAlpha());
  }
  {
    auto d = decodeTag(21, withId(gif));
    EXPECT_EQ(d->pixels, gifWant);
    EXPECT_EQ(d->image->format(), BitmapImage::kIndexed8);
  }
  // Tag 35: the alpha plane caps the colours; tag 90 whose file fills the
  // tag has no plane.
  Bytes plane(24 * 16);
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = uint8_t(i * 7);
  {
    auto d = decodeTag(35, alphaBody(35, jpeg, deflated(plane)));
    const std::vector<uint32_t> base = stockJpeg(jpeg);
    ASSERT_EQ(d->pixels.size(), base.size());
    EXPECT_TRUE(d->image->hasAlpha());
    for (size_t i = 0; i < base.size(); ++i) {
      const uint32_t a = plane[i], p = base[i];
      const uint32_t want = a << 24 | std::min((p >> 16) & 0xFF, a) << 16 | std::min((p >> 8) & 0xFF, a) << 8 |
                            std::min(p & 0xFF, a);
      ASSERT_EQ(d->pixels[i], want) << i;
    }
  }
  {
    auto d = decodeTag(90, alphaBody(90, jpeg, {}));
    EXPECT_FALSE(d->image->hasAlpha());
    EXPECT_EQ(d->pixels, stockJpeg(jpeg));
  }
  // PNG inside tag 35 decodes through the PNG decoder.
  EXPECT_EQ(decodeTag(35, alphaBody(35, png, {}))->pixels, pngPeer(png));
}

// A GIF's alpha is only known after decoding: the header says it may have
// alpha, hasAlphaAfterDecode decodes and answers what the pixels say.
TEST(BitmapDecode, GifAlphaIsKnownAfterTheDecode) {
  std::vector<uint32_t> want;
  const Bytes gif = gifWrite(6, 4, 21, &want);
  TestDecodeHost host;
  TestSource src(tag(21, withId(gif)));
  BitmapImage image;
  define(image, host, src);
  EXPECT_EQ(image.bits(), nullptr);
  EXPECT_TRUE(image.hasAlpha());
  EXPECT_TRUE(image.alphaKnownAfterDecode());
  EXPECT_FALSE(image.hasAlphaAfterDecode(nullptr));  // no transparent colour
  EXPECT_NE(image.bits(), nullptr);
}

// ---- purge and rebuild ----

TEST(BitmapDecode, PurgedImagesRebuildOnTheNextLockAndRegisterAgain) {
  Bytes raw = randomBytes(32 * 16 * 4, 9);
  TestDecodeHost host;
  TestSource src(tag(36, losslessBody(5, 32, 16, raw)));
  BitmapImage image;
  define(image, host, src);
  EXPECT_EQ(image.bits(), nullptr);  // header only at definition
  EXPECT_EQ(image.width(), 32);
  EXPECT_EQ(host.tracker.totalBytes(), 0);
  const std::vector<uint32_t> first = argbPixels(image);
  EXPECT_EQ(host.tracker.categoryBytes(TrackedResource::kDecodedImage), 32 * 16 * 4);
  EXPECT_EQ(host.tracker.purgeAll(), 32 * 16 * 4);
  EXPECT_EQ(image.bits(), nullptr);
  EXPECT_TRUE(image.hasAlpha());
  EXPECT_EQ(image.height(), 16);
  const int64_t runs = decodeRunCount();
  EXPECT_EQ(argbPixels(image), first);
  EXPECT_EQ(decodeRunCount(), runs + 1);
  EXPECT_EQ(host.tracker.categoryCount(TrackedResource::kDecodedImage), 1);
  // A closed movie's image does not rebuild.
  host.tracker.purgeAll();
  src.open = false;
  EXPECT_EQ(argbPixels(image).size(), 0u);
  // The image keeps its source counted while it lives.
  EXPECT_EQ(src.count, 1);
}

// Two fills prepared in one frame under a tight limit: the second fill's
// rebuild makes room with purgeBytes, which must not free the pixels the
// first (locked) fill reads.
TEST(BitmapDecode, MakingRoomNeverFreesALockedImage) {
  TestDecodeHost host;
  TestSource a(tag(20, losslessBody(5, 64, 64, randomBytes(64 * 64 * 4, 1))));
  TestSource b(tag(20, losslessBody(5, 64, 64, randomBytes(64 * 64 * 4, 2))));
  BitmapImage first, second;
  define(first, host, a);
  define(second, host, b);
  first.lockBits(false);
  ASSERT_NE(first.activeBits(), nullptr);
  const uint32_t probe = first.pixel(10, 10).toArgb();
  second.lockBits(false);  // its rebuild may purge for room
  host.tracker.purgeBytes(int64_t(1) << 40);
  ASSERT_NE(first.activeBits(), nullptr);
  EXPECT_EQ(first.pixel(10, 10).toArgb(), probe);
  second.unlockBits();
  first.unlockBits();
  EXPECT_EQ(host.tracker.purgeAll(), 2 * 64 * 64 * 4);
}

// Tag 6 decodes with the movie's shared tables as the whole file decodes,
// and such an image is not purged while pinned, drawn through a GPU copy
// or with mip levels (the tables' decoder is shared).
TEST(BitmapDecode, SharedTablesImagesDecodeAndStayWhileInUse) {
  Bytes rgb = randomBytes(32 * 16 * 3, 8);
  Bytes tables, abbreviated;
  peerJpegApart(32, 16, rgb, 90, tables, abbreviated);
  TestDecodeHost host;
  SharedJpegTables shared(&host);
  TagStream ts;
  ts.init(tables.data(), 0, int32_t(tables.size()));
  ASSERT_TRUE(shared.parse(ts));
  TestSource src(tag(6, withId(abbreviated)));
  src.tables = &shared;
  BitmapImage image;
  define(image, host, src);
  EXPECT_EQ(argbPixels(image), stockJpeg(peerJpeg(32, 16, rgb)));
  EXPECT_TRUE(image.usesSharedJpegTables());
  image.pin();
  EXPECT_EQ(host.tracker.purgeAll(), 0);
  image.unpin();
  ASSERT_NE(image.nextMipLevel(nullptr), nullptr);
  EXPECT_EQ(host.tracker.purgeAll(), 0);
  image.deleteMipLevels();
  EXPECT_EQ(host.tracker.purgeAll(), 32 * 16 * 4);
  // The next lock decodes again through the same tables.
  EXPECT_EQ(argbPixels(image).size(), 32u * 16u);
}

// ---- reduced decodes ----

TEST(BitmapDecode, ReducedDecodesEqualReducingTheFullDecode) {
  struct Case { int code, format, colours, factor; } cases[] = {
      {36, 5, 0, 2}, {20, 5, 0, 4}, {20, 4, 0, 2}, {20, 3, 5, 8}, {36, 3, 200, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.code << "/" << c.format << " 1/" << c.factor);
    const int w = 48, h = 40;
    const size_t tableBytes = size_t(c.colours) * (c.code == 36 ? 4 : 3);
    Bytes raw = randomBytes(tableBytes + size_t(BitmapImage::rowBytesFor(c.format, w)) * h, uint32_t(c.factor));
    TestDecodeHost host;
    TestSource src(tag(c.code, losslessBody(c.format, w, h, raw, c.colours)));
    // The reduced way: the top image has no pixels when the level builds.
    BitmapImage reducedTop;
    define(reducedTop, host, src);
    BitmapImage* level = &reducedTop;
    for (int f = 1; f < c.factor; f *= 2) level = level->nextMipLevel(nullptr);
    ASSERT_NE(level, nullptr);
    BitmapImage::buildMipLevel(level, nullptr);
    EXPECT_EQ(reducedTop.bits(), nullptr);  // not decoded in full
    const std::vector<uint32_t> reduced = argbPixels(*level);
    // The full way.
    BitmapImage fullTop;
    define(fullTop, host, src);
    fullTop.lockBits(false);
    BitmapImage* fullLevel = &fullTop;
    for (int f = 1; f < c.factor; f *= 2) fullLevel = fullLevel->nextMipLevel(nullptr);
    BitmapImage::buildMipLevel(fullLevel, nullptr);
    fullTop.unlockBits();
    EXPECT_EQ(reduced, argbPixels(*fullLevel));
    EXPECT_EQ(reduced.size(), size_t(w / c.factor) * size_t(h / c.factor));
  }
}

TEST(BitmapDecode, ReducedJpegUsesTheLibrarysScalingAndPngFallsBack) {
  Bytes rgb = randomBytes(64 * 32 * 3, 4);
  const Bytes jpeg = peerJpeg(64, 32, rgb);
  {
    TestDecodeHost host;
    TestSource src(tag(21, withId(jpeg)));
    BitmapImage top;
    define(top, host, src);
    BitmapImage* level = top.nextMipLevel(nullptr)->nextMipLevel(nullptr);
    BitmapImage::buildMipLevel(level, nullptr);
    EXPECT_EQ(top.bits(), nullptr);
    EXPECT_EQ(argbPixels(*level), stockJpeg(jpeg, 4));
  }
  {
    // Tag 35 at 1/2: the alpha of each level pixel is the mean of its four.
    Bytes plane(64 * 32);
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = uint8_t(i % 64 * 4);
    TestDecodeHost host;
    TestSource src(tag(35, alphaBody(35, jpeg, deflated(plane))));
    BitmapImage top;
    define(top, host, src);
    BitmapImage* level = top.nextMipLevel(nullptr);
    BitmapImage::buildMipLevel(level, nullptr);
    const std::vector<uint32_t> px = argbPixels(*level);
    ASSERT_EQ(px.size(), 32u * 16u);
    const uint32_t a = (plane[2] + plane[3] + plane[66] + plane[67]) / 4;
    EXPECT_EQ(px[1] >> 24, a);
    EXPECT_TRUE(level->hasAlpha());
  }
  {
    Bytes rgba = randomBytes(16 * 8 * 4, 6);
    const Bytes png = pngWrite(16, 8, rgba);
    TestDecodeHost host;
    TestSource src(tag(21, withId(png)));
    BitmapImage top;
    define(top, host, src);
    BitmapImage* level = top.nextMipLevel(nullptr);
    EXPECT_FALSE(decodeReduced(level, &top, 2, &host));
    BitmapImage::buildMipLevel(level, nullptr);  // through the full decode
    EXPECT_NE(top.bits(), nullptr);
    EXPECT_EQ(argbPixels(*level).size(), 8u * 4u);
  }
  BitmapImage level;
  TestDecodeHost host;
  EXPECT_FALSE(decodeReduced(&level, &level, 3, &host));
  {
    // A header the host refuses in full is refused reduced too: nothing is
    // allocated for its levels.
    TestDecodeHost small(4096);
    TestSource src(tag(20, losslessBody(5, 8192, 8192, Bytes(64))));
    BitmapImage top;
    define(top, small, src);
    BitmapImage* half = top.nextMipLevel(nullptr);
    ASSERT_NE(half, nullptr);
    EXPECT_FALSE(decodeReduced(half, &top, 2, &small));
    EXPECT_EQ(half->bits(), nullptr);
  }
}

}  // namespace
}  // namespace tq
