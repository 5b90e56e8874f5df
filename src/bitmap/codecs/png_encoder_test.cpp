// Our PNG writer read back by libpng (the peer), the row filters checked
// against a minimum-sum choice made here from the inflated data, and the
// failure paths: a sink that stops, the chunk split past the length limit,
// height 0.
#include "bitmap/codecs/png_encoder.h"
#include "bitmap/codecs/encode_test_support.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace tq {
namespace {

// crcOk records whether the stored CRC equals one computed again over the chunk's type and body.
struct Chunk {
  std::string type;
  std::vector<uint8_t> body;
  bool crcOk;
};

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Starts after the 8-byte signature and steps by length plus 12, for the length, type and CRC
// fields. IHDR with 13 data bytes takes 25, so the next chunk starts at 33. A chunk that runs past
// the end of the file stops the walk and is left out.
std::vector<Chunk> chunksOf(const std::vector<uint8_t>& file) {
  std::vector<Chunk> out;
  size_t at = 8;
  while (at + 12 <= file.size()) {
    const uint32_t n = be32(&file[at]);
    if (at + 12 + n > file.size()) break;
    Chunk c{std::string(reinterpret_cast<const char*>(&file[at + 4]), 4),
            std::vector<uint8_t>(file.begin() + long(at + 8), file.begin() + long(at + 8 + n)), false};
    // This uses the encoder's own CRC function; the independent check comes from libpng reading
    // the same files.
    c.crcOk = pngCrc32(0, &file[at + 4], n + 4) == be32(&file[at + 8 + n]);
    out.push_back(std::move(c));
    at += 12 + n;
  }
  return out;
}

// libpng's decode as straight RGBA bytes.
bool libpngRead(const std::vector<uint8_t>& file, int32_t w, int32_t h, std::vector<uint8_t>* rgba) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return false;
  if (int32_t(image.width) != w || int32_t(image.height) != h) return false;
  // Set after the header is read, because beginning the read fills in the file's own format. From
  // here on libpng converts to RGBA.
  image.format = PNG_FORMAT_RGBA;
  rgba->assign(size_t(w) * size_t(h) * 4, 0);
  // A row stride of 0 means rows packed without gaps, which matches the size given to the buffer.
  const bool ok = png_image_finish_read(&image, nullptr, rgba->data(), 0, nullptr);
  png_image_free(&image);
  return ok;
}

// n goes in as the room available and comes back as the size produced. Data above 1 MiB would not
// fit and fails the expectation.
std::vector<uint8_t> inflateAll(const std::vector<uint8_t>& z) {
  std::vector<uint8_t> out(1 << 20);
  uLongf n = uLongf(out.size());
  EXPECT_EQ(uncompress(out.data(), &n, z.data(), uLong(z.size())), Z_OK);
  out.resize(n);
  return out;
}

// Premultiplied words B, G, R, A in memory.
std::vector<uint32_t> premultipliedImage(int32_t w, int32_t h, uint32_t seed, bool opaque) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> px(size_t(w) * size_t(h));
  for (auto& p : px) {
    const uint32_t v = rng();
    // One random value in four is forced opaque; the others take their top byte as alpha, so 0 and
    // 255 can occur as well.
    uint32_t a = opaque ? 255 : ((v & 3) == 0 ? 255 : (v >> 24));
    // Scaling by alpha keeps each colour at or below it, as premultiplied pixels require.
    auto ch = [&](int s) { return ((v >> s) & 255) * a / 255; };
    // Smooth gradients besides noise, so the filters differ.
    const size_t i = size_t(&p - px.data());
    // Runs from 0 at the left edge to 255 at the right; the max avoids dividing by zero at width
    // 1.
    const uint32_t g = uint32_t(i % size_t(w)) * 255 / uint32_t(std::max(w - 1, 1));
    // Red is the gradient on even rows and noise on odd ones, while green and blue are noise
    // throughout.
    p = a << 24 | (((i / size_t(w)) & 1) ? ch(16) : g * a / 255) << 16 | ch(8) << 8 | ch(0);
  }
  return px;
}

// The stride is counted in pixels and defaults to the width. With left, top and a larger stride, w
// x h becomes a rectangle inside a bigger bitmap. A failed encode marks the test failed but still
// returns what the sink holds.
std::vector<uint8_t> encode(const std::vector<uint32_t>& px, int32_t w, int32_t h, bool transparent, bool fast,
                            int64_t maxChunk = kPngMaxChunkData, int32_t left = 0, int32_t top = 0,
                            int32_t stride = -1) {
  if (stride < 0) stride = w;
  testing::MemorySink sink;
  EncodeSource s;
  s.firstPixel = reinterpret_cast<const uint8_t*>(px.data() + size_t(top) * size_t(stride) + size_t(left));
  // The encoder steps in bytes: a 40-pixel stride is 160.
  s.rowStride = int64_t(stride) * 4;
  s.width = w;
  s.height = h;
  s.transparent = transparent;
  EXPECT_TRUE(encodePng(s, &sink, fast, maxChunk));
  return sink.data;
}

// Repeats the encoder's rule, factor 256 and rounding down included: 50 at alpha 100 gives 128,
// and 100 at alpha 100 gives 256, clamped to 255. Alpha 0 returns early, which also avoids the
// division by zero.
uint8_t straight(uint32_t c, uint32_t a) {
  if (a == 0 || a == 255) return uint8_t(c);
  return uint8_t(std::min<uint32_t>(255, c * 256 / a));
}

TEST(PngEncoder, LibpngReadsTheColourTypeAndUnpremultipliedPixels) {
  struct Row {
    const char* name;
    bool transparent, allOpaque, fast;
    int colourType;
  };
  // Without fast mode a transparent source is scanned, and becomes RGB (2) if each alpha is 255.
  // Fast mode skips the scan and stays RGBA (6) even for opaque pixels.
  const Row rows[] = {
      {"transparent", true, false, false, 6},
      {"transparent, all opaque", true, true, false, 2},
      {"transparent, all opaque, fast", true, true, true, 6},
      {"opaque", false, false, false, 2},
      {"opaque fast", false, false, true, 2},
  };
  // Widths below and around the four pixels the opaque rows convert at once.
  for (const int32_t w : {1, 3, 4, 7, 37}) {
    for (const Row& r : rows) {
      const int32_t h = 23;
      auto px = premultipliedImage(w, h, 9, r.allOpaque);
      auto file = encode(px, w, h, r.transparent, r.fast);
      auto chunks = chunksOf(file);
      ASSERT_GE(chunks.size(), 3u) << r.name;
      EXPECT_EQ(chunks[0].type, "IHDR");
      // Byte 9 of IHDR is the colour type, after two 4-byte sizes and the depth.
      EXPECT_EQ(chunks[0].body[9], r.colourType) << r.name;
      EXPECT_EQ(chunks.back().type, "IEND");
      for (const Chunk& c : chunks) EXPECT_TRUE(c.crcOk) << r.name << " " << c.type;
      std::vector<uint8_t> rgba;
      ASSERT_TRUE(libpngRead(file, w, h, &rgba)) << r.name;
      int bad = 0;
      for (size_t i = 0; i < px.size(); ++i) {
        const uint32_t p = px[i];
        uint32_t a = p >> 24;
        // For RGB output the stored colours are expected unchanged, even where the source word has
        // a lower alpha: a source marked opaque has its alpha byte ignored and nothing is
        // unpremultiplied.
        uint8_t want[4] = {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), 255};
        if (r.colourType == 6) {
          for (int k = 0; k < 3; ++k) want[k] = straight(want[k], a);
          want[3] = uint8_t(a);
        }
        // libpng's simplified reader gives alpha-0 pixels as stored too.
        if (std::memcmp(want, &rgba[4 * i], 4) != 0) ++bad;
      }
      EXPECT_EQ(bad, 0) << r.name << ", width " << w;
    }
  }
}

TEST(PngEncoder, UnpremultiplyRuleAtTheEdges) {
  // alpha 0 keeps its colour, 1 clamps to 255, 128 doubles, 255 stays.
  const std::vector<uint32_t> px = {0x00102030, 0x01010101, 0x80404040, 0xFF123456};
  auto file = encode(px, 4, 1, true, false);
  auto chunks = chunksOf(file);
  ASSERT_EQ(chunks[0].body[9], 6);
  std::vector<uint8_t> idat;
  for (const Chunk& c : chunks)
    if (c.type == "IDAT") idat.insert(idat.end(), c.body.begin(), c.body.end());
  auto raw = inflateAll(idat);
  // One filter byte and four RGBA pixels.
  ASSERT_EQ(raw.size(), 17u);
  // Undo the chosen filter of the one row (no row above).
  std::vector<uint8_t> row(raw.begin() + 1, raw.end());
  // Works from left to right in place, so the byte four back has already been restored when it is
  // added.
  for (size_t i = 0; i < row.size(); ++i) {
    const int left = i >= 4 ? row[i - 4] : 0;
    switch (raw[0]) {
      case 1: row[i] = uint8_t(row[i] + left); break;
      case 3: row[i] = uint8_t(row[i] + (left >> 1)); break;
      case 4: row[i] = uint8_t(row[i] + left); break;  // Paeth with no row above is the left byte
      // None needs no undoing, and neither does Up here, since the row above the first counts as
      // zeros.
      default: break;
    }
  }
  const uint8_t want[16] = {0x10, 0x20, 0x30, 0x00, 255, 255, 255, 1, 128, 128, 128, 0x80, 0x12, 0x34, 0x56, 255};
  EXPECT_EQ(std::vector<uint8_t>(row.begin(), row.end()), std::vector<uint8_t>(want, want + 16));
}

// Each row's filter is the minimum-sum candidate (first on a tie),
// computed here from the unfiltered rows libpng decoded.
TEST(PngEncoder, EachRowTakesTheMinimumSumFilter) {
  for (bool opaque : {false, true}) {
    const int32_t w = 50, h = 30;
    auto px = premultipliedImage(w, h, 3, opaque);
    auto file = encode(px, w, h, true, false);
    auto chunks = chunksOf(file);
    // Transparent noise gives 4 bytes a pixel and the all-opaque image 3, so the two rounds cover
    // both filter distances.
    const int bpp = chunks[0].body[9] == 6 ? 4 : 3;
    std::vector<uint8_t> idat;
    for (const Chunk& c : chunks)
      if (c.type == "IDAT") idat.insert(idat.end(), c.body.begin(), c.body.end());
    auto raw = inflateAll(idat);
    const size_t rb = size_t(w) * size_t(bpp);
    ASSERT_EQ(raw.size(), (rb + 1) * size_t(h));
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(libpngRead(file, w, h, &rgba));
    // The row above the first counts as zeros.
    std::vector<uint8_t> prev(rb, 0), cur(rb);
    int filtersSeen = 0;
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x)
        for (int k = 0; k < bpp; ++k) cur[size_t(x * bpp + k)] = rgba[size_t((y * w + x) * 4 + k)];
      uint64_t sums[5] = {};
      for (size_t i = 0; i < rb; ++i) {
        // Left, upper and upper-left neighbours; those before the first pixel count as 0.
        const int a = i >= size_t(bpp) ? cur[i - bpp] : 0, b = prev[i], c = i >= size_t(bpp) ? prev[i - bpp] : 0;
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        const int pr = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        const uint8_t f[5] = {cur[i], uint8_t(cur[i] - a), uint8_t(cur[i] - b), uint8_t(cur[i] - ((a + b) >> 1)),
                              uint8_t(cur[i] - pr)};
        // Filtered bytes wrap modulo 256 and are summed as signed distances: 5 - 10 is stored as
        // 251 and counts as 5, not 251.
        for (int k = 0; k < 5; ++k) sums[k] += uint64_t(std::abs(int(int8_t(f[k]))));
      }
      // min_element returns the first of equal sums, the same tie rule as the encoder, which moves
      // to a later filter only for a strictly smaller sum.
      const int want = int(std::min_element(sums, sums + 5) - sums);
      EXPECT_EQ(raw[size_t(y) * (rb + 1)], want) << y;
      filtersSeen |= 1 << want;
      prev = cur;
    }
    // Guards the test itself: if one filter won on all rows, a fixed choice would pass too.
    EXPECT_GT(__builtin_popcount(unsigned(filtersSeen)), 1) << "the image should need more than one filter";
    // Fast mode: no filters at all.
    auto fastFile = encode(px, w, h, true, true);
    std::vector<uint8_t> fastIdat;
    for (const Chunk& c : chunksOf(fastFile))
      if (c.type == "IDAT") fastIdat.insert(fastIdat.end(), c.body.begin(), c.body.end());
    auto fastRaw = inflateAll(fastIdat);
    // Four bytes a pixel even in the opaque round, since fast mode does not look for opaque
    // pixels.
    for (int32_t y = 0; y < h; ++y) EXPECT_EQ(fastRaw[size_t(y) * (size_t(w) * 4 + 1)], 0);
  }
}

TEST(PngEncoder, OffsetRectangleSplitChunksAndHeightZero) {
  const int32_t W = 40, H = 20;
  auto px = premultipliedImage(W, H, 11, false);
  // The rectangle (5, 3) 20 x 10 of the 40-wide bitmap.
  auto file = encode(px, 20, 10, true, false, kPngMaxChunkData, 5, 3, W);
  std::vector<uint8_t> rgba;
  ASSERT_TRUE(libpngRead(file, 20, 10, &rgba));
  // Row 3, column 5 is word 125. Alpha is compared because unpremultiplying leaves it unchanged.
  const uint32_t corner = px[size_t(3 * W + 5)];
  EXPECT_EQ(rgba[3], corner >> 24);
  // IDAT data past the length limit goes into further chunks libpng joins.
  auto split = encode(px, W, H, true, false, 100);
  int idats = 0;
  for (const Chunk& c : chunksOf(split)) {
    EXPECT_TRUE(c.crcOk);
    if (c.type == "IDAT") {
      ++idats;
      EXPECT_LE(c.body.size(), 100u);
    }
  }
  // Proves that the limit of 100 really split the data; otherwise the comparison below would show
  // nothing.
  EXPECT_GT(idats, 3);
  std::vector<uint8_t> whole, parts;
  ASSERT_TRUE(libpngRead(encode(px, W, H, true, false), W, H, &whole));
  ASSERT_TRUE(libpngRead(split, W, H, &parts));
  EXPECT_EQ(whole, parts);
  // Height 0: a well-formed file whose IDAT holds an empty stream.
  auto empty = encode(px, 7, 0, true, false);
  auto chunks = chunksOf(empty);
  ASSERT_EQ(chunks.size(), 3u);
  // With no rows the scan meets no transparent pixel, so the file is RGB although the source is
  // marked transparent.
  EXPECT_EQ(chunks[0].body[9], 2);
  EXPECT_EQ(chunks[1].type, "IDAT");
  EXPECT_TRUE(inflateAll(chunks[1].body).empty());
  for (const Chunk& c : chunks) EXPECT_TRUE(c.crcOk);
}

// A sink that fails anywhere, inside the image data included, fails the
// encode.
TEST(PngEncoder, AFailedWriteFailsTheEncode) {
  auto px = premultipliedImage(64, 64, 4, false);
  const size_t full = encode(px, 64, 64, true, false).size();
  // Offsets in the finished file: its start, the start of IHDR, inside the header of IDAT (bytes
  // 33 to 40), the middle, the last byte of the IDAT CRC just before the 12-byte IEND, and the
  // very last byte.
  for (int64_t cut : {int64_t(0), int64_t(8), int64_t(40), int64_t(full / 2), int64_t(full - 13), int64_t(full - 1)}) {
    testing::MemorySink sink;
    sink.failAfter = cut;
    EncodeSource s{reinterpret_cast<const uint8_t*>(px.data()), 256, 64, 64, true};
    EXPECT_FALSE(encodePng(s, &sink, false)) << cut;
  }
  testing::MemorySink sink;
  // A source without pixels is refused by the first check, before the sink is used.
  EncodeSource none{};
  EXPECT_FALSE(encodePng(none, &sink, false));
}

}  // namespace
}  // namespace tq
