/*
 * Builds PNG files in memory, decodes them with PngDecoder and checks the resulting words. Files
 * come from two makers: putChunk and handPng assemble chunks by hand, so sizes, lengths and CRCs
 * can be wrong on purpose, while libpngWrite has libpng produce valid files from a PngSpec. Either
 * kind goes through decodeWith, which calls readHeader and, if that succeeds, decodePixels. For
 * the libpng files, libpngRead supplies the unscaled samples of the same bytes and expectedStore
 * applies the gamma and alpha arithmetic, so a mismatch points at either the decoding or the store
 * rule.
 */
#include "bitmap/codecs/png_decoder.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bitmap/codecs/image_decode_host.h"
#include "surface/image/bitmap_image.h"

namespace tq {
namespace {

using Bytes = std::vector<uint8_t>;

// Most significant byte first, the order PNG uses for its integers: 45455 (0xB18F) becomes 00 00
// B1 8F.
void put32(Bytes& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

// The length field counts the data alone, while the CRC covers type and data but not the length.
// That is why start is taken after the length has been written. badCrc flips the lowest bit, so
// the stored value is certain to differ from the right one.
void putChunk(Bytes& out, const char* type, const Bytes& data, bool badCrc = false) {
  put32(out, uint32_t(data.size()));
  size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  uint32_t crc = uint32_t(crc32(0, out.data() + start, uInt(out.size() - start)));
  put32(out, badCrc ? crc ^ 1 : crc);
}

Bytes ihdr(uint32_t w, uint32_t h, int depth, int type, int interlace) {
  Bytes d;
  put32(d, w);
  put32(d, h);
  d.push_back(uint8_t(depth));
  d.push_back(uint8_t(type));
  // Compression method and filter method; PNG defines only 0 for both.
  d.push_back(0);
  d.push_back(0);
  d.push_back(uint8_t(interlace));
  return d;
}

Bytes deflateBytes(const Bytes& raw) {
  // The worst-case size, so compress cannot run out of room. n is then overwritten with the size
  // really produced, and the buffer is cut down to it.
  uLongf n = compressBound(uLong(raw.size()));
  Bytes out(n);
  compress(out.data(), &n, raw.data(), uLong(raw.size()));
  out.resize(n);
  return out;
}

Bytes signature() { return {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}; }

// A hand-made PNG: IHDR, extra chunks before IDAT, one IDAT, IEND.
Bytes handPng(uint32_t w, uint32_t h, int depth, int type, const Bytes& rawRows,
              const std::vector<std::pair<std::string, Bytes>>& extra = {}) {
  // rawRows must already hold a filter byte before each row, as in {0, 255, 0, 0, 128} for one
  // RGBA pixel. Nothing checks it against w, h, depth or type, which lets the refusal cases pair
  // an impossible header with any data.
  Bytes out = signature();
  putChunk(out, "IHDR", ihdr(w, h, depth, type, 0));
  for (auto& [t, d] : extra) putChunk(out, t.c_str(), d);
  putChunk(out, "IDAT", deflateBytes(rawRows));
  putChunk(out, "IEND", {});
  return out;
}

// ok stays false when the header is refused, because decodePixels is then not called. An ok result
// with empty pixels is a separate outcome: success without image data.
struct Decoded {
  bool header = false;
  bool ok = false;
  // Words 0xAARRGGBB, row after row with no gap between rows.
  std::vector<uint32_t> pixels;
  bool hasAlpha = false;
};

// The version selects the gamma rule (12 and 13 differ), and the limit bounds the size the host
// accepts: the 5000-wide case relies on the default 4096.
Decoded decodeWith(const Bytes& file, int32_t version = 13, int32_t limit = 4096) {
  FixedImageDecodeHost host(limit, limit, version);
  BitmapImage image;
  PngDecoder d(file.data(), file.size(), &image, &host);
  Decoded r;
  r.header = d.readHeader();
  if (!r.header) return r;
  r.ok = d.decodePixels();
  r.hasAlpha = image.hasAlpha();
  // decodePixels can succeed without any image data, so the pixel memory has to be tested before
  // it is read.
  if (image.bits()) {
    for (int32_t y = 0; y < image.height(); ++y) {
      // Rows are stepped by rowBytes and only width words are taken, so bytes between rows never
      // enter the comparison.
      auto* row = reinterpret_cast<const uint32_t*>(image.bits() + y * image.rowBytes());
      r.pixels.insert(r.pixels.end(), row, row + image.width());
    }
  }
  return r;
}

// ---------------------------------------------------------------------------
// The peer: libpng writes the matrix and decodes it to 8-bit RGBA.

struct MemWriter {
  Bytes* out;
  static void write(png_structp png, png_bytep data, png_size_t n) {
    // libpng hands back the pointer given to png_set_write_fn, which is how a static callback
    // finds its buffer.
    auto* self = static_cast<MemWriter*>(png_get_io_ptr(png));
    self->out->insert(self->out->end(), data, data + n);
  }
  // Nothing is buffered here, yet the function must exist: given a null flush callback, libpng
  // falls back to one that treats the pointer as a FILE.
  static void flush(png_structp) {}
};

// The tests fill this by position, so the order of the fields matters: {3, 8, 0, 9, 7, 3} is type
// 3, depth 8, not interlaced, 9 x 7, three palette entries.
struct PngSpec {
  int type, depth, interlace;
  // An odd width makes rows of depth 1, 2 and 4 end inside a byte (13, 26 and 52 bits), and
  // neither side is a multiple of Adam7's 8.
  int w = 13, h = 11;
  int paletteSize = 0;    // PLTE entries (type 3)
  int trnsCount = -1;     // palette tRNS entries; for types 0/2: 1 adds a key
  uint32_t gamma = 0;     // gAMA value, 0 = none
  int filter = 0;         // PNG_FILTER_* forced on every row, 0 = libpng's choice
};

// The same spec and seed give the same samples, so a failing case can be repeated. On a libpng
// error the test is marked failed and the result is empty.
Bytes libpngWrite(const PngSpec& s, uint32_t seed) {
  Bytes out;
  MemWriter w{&out};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here, where setjmp then returns non-zero; normal control
  // passes with 0.
  if (setjmp(png_jmpbuf(png))) {
    ADD_FAILURE() << "libpng write failed";
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &w, MemWriter::write, MemWriter::flush);
  png_set_IHDR(png, info, s.w, s.h, s.depth, s.type, s.interlace, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (s.filter) png_set_filter(png, 0, s.filter);
  std::mt19937 rng(seed);
  int maxSample = (1 << s.depth) - 1;
  png_color palette[256];
  png_byte trns[256];
  if (s.type == 3) {
    for (int i = 0; i < s.paletteSize; ++i)
      palette[i] = {png_byte(rng()), png_byte(rng()), png_byte(rng())};
    png_set_PLTE(png, info, palette, s.paletteSize);
    // Samples of a palette image are indices and must name an existing entry: at depth 8 with 3
    // entries the largest drops from 255 to 2.
    maxSample = std::min(maxSample, s.paletteSize - 1);
    if (s.trnsCount > 0) {
      for (int i = 0; i < s.trnsCount; ++i) trns[i] = png_byte(rng());
      // Index 0 is made fully transparent, so alpha 0 does not depend on a lucky random byte.
      trns[0] = 0;
      png_set_tRNS(png, info, trns, s.trnsCount, nullptr);
    }
  }
  // 16-bit samples repeat their byte, so the key compares alike at 8 bits.
  auto sample = [&](int v) { return s.depth == 16 ? (v & 0xFF) * 257 : v; };
  png_color_16 key{};
  if ((s.type == 0 || s.type == 2) && s.trnsCount == 1) {
    // Keeps the grey key inside the depth's range: depth 1 gives key 1, depths 2 to 8 give 3, and
    // depth 16 gives 3 * 257 = 771.
    int v = s.depth == 16 ? 255 : maxSample;
    key.gray = png_uint_16(sample(std::min(v, 3)));
    key.red = png_uint_16(sample(7 & maxSample));
    key.green = png_uint_16(sample(9 & maxSample));
    key.blue = png_uint_16(sample(200 & maxSample));
    png_set_tRNS(png, info, nullptr, 0, &key);
  }
  if (s.gamma) png_set_gAMA_fixed(png, info, s.gamma);
  // Writes the chunks that precede the image data, so palette, transparency and gamma must all
  // have been set by now.
  png_write_info(png, info);
  if (s.depth == 16) png_set_swap(png);  // rows below are native-endian words
  int channels = s.type == 2 ? 3 : s.type == 4 ? 2 : s.type == 6 ? 4 : 1;
  std::vector<std::vector<uint16_t>> samples(s.h, std::vector<uint16_t>(size_t(s.w) * channels));
  for (int y = 0; y < s.h; ++y) {
    for (int x = 0; x < s.w; ++x) {
      for (int c = 0; c < channels; ++c) {
        int v = int(rng() % (maxSample + 1));
        // Plant the key colour on the diagonal.
        if (s.trnsCount == 1 && x == y) {
          if (s.type == 0) v = key.gray;
          if (s.type == 2) v = c == 0 ? key.red : c == 1 ? key.green : key.blue;
          // The key has already been through sample(), so it is stored as it stands.
          samples[y][size_t(x) * channels + c] = uint16_t(v);
          continue;
        }
        samples[y][size_t(x) * channels + c] = uint16_t(sample(v));
      }
    }
  }
  std::vector<Bytes> rows(s.h);
  for (int y = 0; y < s.h; ++y) {
    Bytes& row = rows[y];
    if (s.depth == 16) {
      for (uint16_t v : samples[y]) {
        // Low byte first: 0x1234 goes in as 34 12, and png_set_swap turns it into the
        // high-byte-first order of the file.
        row.push_back(uint8_t(v));
        row.push_back(uint8_t(v >> 8));
      }
    } else if (s.depth == 8) {
      for (uint16_t v : samples[y]) row.push_back(uint8_t(v));
    } else {
      // Rounded up to whole bytes: 13 pixels of 2 bits are 26 bits, hence 4 bytes. They start at
      // zero because the samples are merged in with OR.
      row.assign((size_t(s.w) * s.depth + 7) / 8, 0);
      // The first pixel takes the highest bits. At depth 2, pixel 5 starts at bit 10: byte 1,
      // shifted left by 8 - 2 - 2 = 4.
      for (int x = 0; x < s.w; ++x)
        row[size_t(x) * s.depth / 8] |= uint8_t(samples[y][x] << (8 - s.depth - (x * s.depth) % 8));
    }
  }
  std::vector<png_bytep> pointers;
  for (auto& r : rows) pointers.push_back(r.data());
  // Takes whole rows even for interlaced files; libpng picks out the pixels of the Adam7 passes
  // itself.
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

struct MemReader {
  const Bytes* in;
  size_t pos = 0;
  static void read(png_structp png, png_bytep data, png_size_t n) {
    auto* self = static_cast<MemReader*>(png_get_io_ptr(png));
    // png_error does not return, so the copy below never runs past the end of the file.
    if (self->pos + n > self->in->size()) png_error(png, "short");
    std::memcpy(data, self->in->data() + self->pos, n);
    self->pos += n;
  }
};

// libpng's RGBA, raw samples (no gamma handling), 16-bit chopped to the
// high byte.
std::vector<uint32_t> libpngRead(const Bytes& file, int* w, int* h) {
  MemReader r{&file};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<uint32_t> out;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    ADD_FAILURE() << "libpng read failed";
    return {};
  }
  png_set_read_fn(png, &r, MemReader::read);
  png_read_info(png, info);
  // Turns palette indices into RGB, widens grey below 8 bits to 8, and turns tRNS into an alpha
  // channel.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  // Fills in 255 only where no alpha exists, so every row ends up with four bytes a pixel, which
  // the row buffers below count on.
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  *w = int(png_get_image_width(png, info));
  *h = int(png_get_image_height(png, info));
  std::vector<Bytes> rows(*h, Bytes(size_t(*w) * 4));
  std::vector<png_bytep> pointers;
  for (auto& row : rows) pointers.push_back(row.data());
  png_read_image(png, pointers.data());
  png_destroy_read_struct(&png, &info, nullptr);
  // Reorders R, G, B, A bytes into 0xAARRGGBB: 10, 20, 30, 255 becomes 0xFF0A141E.
  for (auto& row : rows)
    for (int x = 0; x < *w; ++x)
      out.push_back(uint32_t(row[4 * x + 3]) << 24 | uint32_t(row[4 * x]) << 16 |
                    uint32_t(row[4 * x + 1]) << 8 | row[4 * x + 2]);
  return out;
}

// The decoder's documented store: gamma table, then c * a >> 8.
uint32_t expectedStore(uint32_t argb, uint32_t gamma, int version) {
  // Gamma works on the straight colours, before alpha is multiplied in. Swapping the two steps
  // would change the result, since the gamma curve is not linear.
  uint32_t a = argb >> 24;
  uint32_t c[3] = {(argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF};
  if (gamma) {
    // The file's gamma is stored times 100000. 45455 gives an exponent of about 1, 100000 about
    // 0.45 and 22000 about 2.07.
    double e = 1.0 / (gamma / 100000.0 * 2.2);
    // From version 13 an exponent within 0.05 of 1 counts as no change. Earlier versions apply it
    // and divide by 256, so 255 becomes 255 * 255 / 256, rounded down to 254.
    if (version >= 13 && std::fabs(e - 1) <= 0.05) e = 1;
    for (auto& v : c) v = uint32_t(std::floor(255 * std::pow(v / (version >= 13 ? 255.0 : 256.0), e)));
  }
  // The colour of a fully transparent pixel is dropped: the whole word is 0.
  if (a == 0) return 0;
  // Opaque pixels skip the product, because 255 * 255 >> 8 is 254 and would darken them.
  for (auto& v : c) v = a == 255 ? v : v * a >> 8;
  return a << 24 | c[0] << 16 | c[1] << 8 | c[2];
}

TEST(PngDecoder, MatchesLibpngOverColourTypesDepthsInterlaceTrnsGammaAndPalettes) {
  std::vector<PngSpec> specs;
  const std::pair<int, std::vector<int>> kinds[] = {
      {0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
  for (auto& [type, depths] : kinds) {
    for (int depth : depths) {
      for (int interlace : {0, 1}) {
        PngSpec s{type, depth, interlace};
        if (type == 3) s.paletteSize = 1 << depth;
        specs.push_back(s);
        if (type == 0 || type == 2) {
          // The plain spec was pushed as a copy, so changing s here adds a second, keyed variant
          // beside it.
          s.trnsCount = 1;  // key colour
          specs.push_back(s);
        }
        if (type == 3) {
          // At depth 1 both entries get an alpha; at depth 8 only 5 of 256 do, and the others must
          // come out opaque.
          s.trnsCount = std::min(s.paletteSize, 5);  // partial palette alpha
          specs.push_back(s);
        }
      }
    }
  }
  // Palette sizes below the depth's range, gamma under both rules, and
  // sizes that leave Adam7 passes empty.
  specs.push_back({3, 8, 0, 9, 7, 3});
  specs.push_back({3, 4, 1, 5, 5, 16, 16});
  specs.push_back({2, 8, 0, 8, 8, 0, -1, 45455});
  specs.push_back({6, 8, 1, 8, 8, 0, -1, 100000});
  // In a 3 x 2 image Adam7 passes 2, 3 and 5 hold no pixels, because they start at column 4, row 4
  // and row 2. The gamma here lies well outside the version 13 tolerance.
  specs.push_back({2, 16, 1, 3, 2, 0, -1, 22000});
  specs.push_back({6, 16, 1, 1, 1});
  specs.push_back({4, 8, 1, 2, 9});
  specs.push_back({6, 8, 0, 67, 16});  // wide rows: every alpha, four pixels at a time and a tail
  // Each filter on every row, for 4-byte pixels (done a pixel at a time)
  // and others, whole images and Adam7 passes of one or two pixels.
  for (int filter : {PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH}) {
    specs.push_back({6, 8, 0, 37, 9, 0, -1, 0, filter});
    specs.push_back({6, 8, 1, 9, 9, 0, -1, 0, filter});
    specs.push_back({4, 16, 0, 21, 5, 0, -1, 0, filter});
    specs.push_back({2, 8, 0, 21, 5, 0, -1, 0, filter});
  }

  uint32_t seed = 1;
  for (const PngSpec& s : specs) {
    for (int version : {12, 13}) {
      SCOPED_TRACE(::testing::Message() << "type " << s.type << " depth " << s.depth << " interlace "
                                      << s.interlace << " filter " << s.filter << " " << s.w << "x" << s.h << " trns "
                                      << s.trnsCount << " gamma " << s.gamma << " version " << version);
      Bytes file = libpngWrite(s, seed++);
      int w = 0, h = 0;
      std::vector<uint32_t> peer = libpngRead(file, &w, &h);
      Decoded ours = decodeWith(file, version);
      ASSERT_TRUE(ours.header);
      ASSERT_TRUE(ours.ok);
      // Must stop the test on a mismatch, since the loop below indexes both vectors by the peer's
      // size.
      ASSERT_EQ(ours.pixels.size(), peer.size());
      // The flag follows the format, an alpha channel or a tRNS chunk, and not the alpha values
      // that happen to occur.
      bool alpha = s.type == 4 || s.type == 6 || s.trnsCount > 0;
      EXPECT_EQ(ours.hasAlpha, alpha);
      for (size_t i = 0; i < peer.size(); ++i)
        ASSERT_EQ(ours.pixels[i], expectedStore(peer[i], s.gamma, version)) << "pixel " << i;
    }
  }
}

TEST(PngDecoder, EdgeCases) {
  // 1 x 1 RGBA (255, 0, 0, 128): red 255 * 128 >> 8 = 127.
  Decoded one = decodeWith(handPng(1, 1, 8, 6, {0, 255, 0, 0, 128}));
  ASSERT_TRUE(one.ok);
  EXPECT_EQ(one.pixels, std::vector<uint32_t>{0x807F0000u});
  EXPECT_TRUE(one.hasAlpha);

  // Adam7 of 1 x 1: only pass 1 has data (one filter byte, one pixel).
  {
    Bytes f = signature();
    putChunk(f, "IHDR", ihdr(1, 1, 8, 2, 1));
    putChunk(f, "IDAT", deflateBytes({0, 10, 20, 30}));
    putChunk(f, "IEND", {});
    Decoded d = decodeWith(f);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.pixels, std::vector<uint32_t>{0xFF0A141Eu});
  }

  // gAMA 45455: no change at version 13; older movies map 255 to 254.
  Bytes gama;
  put32(gama, 45455);
  Bytes white = handPng(1, 1, 8, 2, {0, 255, 255, 255}, {{"gAMA", gama}});
  EXPECT_EQ(decodeWith(white, 13).pixels, std::vector<uint32_t>{0xFFFFFFFFu});
  EXPECT_EQ(decodeWith(white, 12).pixels, std::vector<uint32_t>{0xFFFEFEFEu});
}

TEST(PngDecoder, RefusesBadHeadersAndBadChunkLengths) {
  Bytes rgbRow = {0, 1, 2, 3};
  struct Case {
    const char* name;
    Bytes file;
    // What readHeader should return. The expected decodes value is compared only when the header
    // was accepted.
    bool header;
    bool decodes;
  };
  // Signature and CRCs are right here, so the order of the chunks is the only reason to refuse it.
  Bytes noIhdr = signature();
  putChunk(noIhdr, "gAMA", {0, 0, 0, 1});
  putChunk(noIhdr, "IHDR", ihdr(1, 1, 8, 2, 0));
  Bytes badSig = handPng(1, 1, 8, 2, rgbRow);
  badSig[1] = 'Q';
  // Faults in signature, size, type and depth must show in readHeader. Faults in the later chunks
  // leave the header valid and must show in decodePixels.
  std::vector<Case> cases = {
      {"first chunk not IHDR", noIhdr, false, false},
      {"bad signature", badSig, false, false},
      {"width 0", handPng(0, 1, 8, 2, rgbRow), false, false},
      {"width above 2^31 - 1", handPng(0x80000000u, 1, 8, 2, rgbRow), false, false},
      {"size the host refuses", handPng(5000, 1, 8, 2, rgbRow), false, false},
      {"RGB depth 4", handPng(1, 1, 4, 2, rgbRow), false, false},
      {"palette depth 16", handPng(1, 1, 16, 3, rgbRow), false, false},
      {"colour type 5", handPng(1, 1, 8, 5, rgbRow), false, false},
      {"palette without PLTE", handPng(1, 1, 8, 3, {0, 0}), true, false},
      {"PLTE not a multiple of 3", handPng(1, 1, 8, 3, {0, 0}, {{"PLTE", {1, 2, 3, 4}}}), true, false},
      {"PLTE above 768", handPng(1, 1, 8, 3, {0, 0}, {{"PLTE", Bytes(771, 1)}}), true, false},
      {"gAMA of 3 bytes", handPng(1, 1, 8, 2, rgbRow, {{"gAMA", {0, 0, 1}}}), true, false},
      {"grey tRNS of 6 bytes", handPng(1, 1, 8, 0, {0, 0}, {{"tRNS", Bytes(6, 0)}}), true, false},
      {"RGB tRNS of 2 bytes", handPng(1, 1, 8, 2, rgbRow, {{"tRNS", Bytes(2, 0)}}), true, false},
      {"palette tRNS of 257 bytes",
       handPng(1, 1, 8, 3, {0, 0}, {{"PLTE", Bytes(3, 1)}, {"tRNS", Bytes(257, 0)}}), true, false},
      {"RGBA tRNS is ignored", handPng(1, 1, 8, 6, {0, 1, 2, 3, 4}, {{"tRNS", Bytes(3, 0)}}), true,
       true},
      {"corrupt image data", [] {
         Bytes f = signature();
         putChunk(f, "IHDR", ihdr(1, 1, 8, 2, 0));
         // 78 9C is a valid zlib header, but the bits after it select the reserved block type 3,
         // so inflating fails at the first block.
         putChunk(f, "IDAT", {0x78, 0x9C, 0xFF, 0xFF, 0xFF});
         putChunk(f, "IEND", {});
         return f;
       }(), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = decodeWith(c.file);
    EXPECT_EQ(d.header, c.header);
    if (d.header) {
      EXPECT_EQ(d.ok, c.decodes);
    }
  }
}

TEST(PngDecoder, BadCrcEndsTheChunksAndMissingDataDecodesAsZero) {
  // Two rows of RGB; the second row's data sits in an IDAT with a bad CRC.
  Bytes raw = {0, 10, 20, 30, 0, 40, 50, 60};
  z_stream z{};
  deflateInit(&z, 9);
  Bytes first(64), second(64);
  z.next_in = raw.data();
  // The first four bytes are the filter byte and the single pixel of row one.
  z.avail_in = 4;
  z.next_out = first.data();
  z.avail_out = 64;
  // A sync flush pushes out everything given so far, ending on a byte boundary, so row one can be
  // inflated from the first IDAT alone.
  deflate(&z, Z_SYNC_FLUSH);
  first.resize(64 - z.avail_out);
  z.next_in = raw.data() + 4;
  z.avail_in = 4;
  z.next_out = second.data();
  z.avail_out = 64;
  // Continues the same stream, so this part is no zlib stream of its own.
  deflate(&z, Z_FINISH);
  second.resize(64 - z.avail_out);
  deflateEnd(&z);

  Bytes f = signature();
  putChunk(f, "IHDR", ihdr(1, 2, 8, 2, 0));
  putChunk(f, "IDAT", first);
  putChunk(f, "IDAT", second, /*badCrc=*/true);
  putChunk(f, "IEND", {});
  Decoded d = decodeWith(f);
  ASSERT_TRUE(d.ok);
  // Row two reads as zeros instead of 40, 50, 60. It is black but opaque, since RGB carries no
  // alpha.
  EXPECT_EQ(d.pixels, (std::vector<uint32_t>{0xFF0A141Eu, 0xFF000000u}));

  // With no chunk after IHDR: success without pixels.
  Bytes bare = signature();
  putChunk(bare, "IHDR", ihdr(1, 1, 8, 2, 0));
  putChunk(bare, "IEND", {});
  Decoded none = decodeWith(bare);
  EXPECT_TRUE(none.ok);
  EXPECT_TRUE(none.pixels.empty());
}

// The grey key in tRNS takes two bytes, high byte first, even at depth 8, hence {0, 7}.
TEST(PngDecoder, KeyColourMakesExactlyTheMatchingPixelsTransparentBlack) {
  // Grey depth 8, key 7: the pixels 7 vanish, the 8s stay opaque.
  Decoded d = decodeWith(handPng(3, 1, 8, 0, {0, 7, 8, 7}, {{"tRNS", {0, 7}}}));
  ASSERT_TRUE(d.ok);
  EXPECT_TRUE(d.hasAlpha);
  EXPECT_EQ(d.pixels, (std::vector<uint32_t>{0, 0xFF080808u, 0}));
}

}  // namespace
}  // namespace tq
