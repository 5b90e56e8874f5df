/*
 * Checks the JPEG decoder against libjpeg: the helpers encode synthetic pictures in memory, decode
 * them once with plain libjpeg calls and once through the decoder under test, and compare pixels
 * byte for byte. Failure cases start from small hand-edited or hand-written files and look at the
 * codes, the fatal flag and the stream position instead. The deblocking filter is compared with a
 * slow, simple version of itself, and the alpha tests append a zlib plane to a JPEG as a tag would
 * carry it. Pictures come from fixed seeds, so a failure repeats.
 */
#include "bitmap/codecs/jpeg_decoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include <jpeglib.h>

#include "bitmap/codecs/image_decode_host.h"
#include "surface/image/bitmap_image.h"
#include "movie/file/tag_stream.h"

namespace tq {
namespace {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// The peer: libjpeg itself makes the fixtures and decodes them.

struct EncodeSpec {
  int w, h, comps;
  J_COLOR_SPACE in;
  bool progressive = false;
  int quality = 85;
  bool tablesOmitted = false;  // abbreviated image (tables sent apart)
};

// Each channel gets its own slope plus noise of 0 to 23, and the sum wraps at 256. For x = 10, y =
// 4, c = 1 the base is (10 * 4 + 4 * 4) * 2 = 112, so the sample lies in 112 to 135. The wraps add
// hard edges to the smooth gradients.
Bytes pictureSamples(const EncodeSpec& s, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes px(size_t(s.w) * s.h * s.comps);
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x)
      for (int c = 0; c < s.comps; ++c)
        px[(size_t(y) * s.w + x) * s.comps + c] = uint8_t((x * (c + 3) + y * (5 - c)) * 2 + rng() % 24);
  return px;
}

// With `tables` set, the quantisation and Huffman tables go there as a tables-only stream and the
// returned image leaves them out, so it decodes only after those tables have been read.
Bytes encodeJpeg(const EncodeSpec& s, const Bytes& px, Bytes* tables = nullptr) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  c.image_width = JDIMENSION(s.w);
  c.image_height = JDIMENSION(s.h);
  c.input_components = s.comps;
  c.in_color_space = s.in;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, s.quality, TRUE);
  if (s.progressive) jpeg_simple_progression(&c);
  // Writing the tables first marks them as sent inside the compressor. The later start call with
  // FALSE keeps those marks, which is what leaves the tables out of the image; TRUE would clear
  // them and write a complete file.
  if (tables) {
    jpeg_mem_dest(&c, &mem, &size);
    jpeg_write_tables(&c);
    tables->assign(mem, mem + size);
    free(mem);
    // The null pointer and zero size make jpeg_mem_dest allocate a new buffer; without the reset
    // it would write into the one just freed.
    mem = nullptr;
    size = 0;
  }
  jpeg_mem_dest(&c, &mem, &size);
  jpeg_start_compress(&c, tables ? FALSE : TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(px.data() + size_t(c.next_scanline) * s.w * s.comps);
    jpeg_write_scanlines(&c, &row, 1);
  }
  // The library may regrow its buffer while writing, and hands the final address and length back
  // through mem and size when it finishes, so both are read after this call.
  jpeg_finish_compress(&c);
  Bytes out(mem, mem + size);
  free(mem);
  jpeg_destroy_compress(&c);
  return out;
}

// The library's own decode: BGRA (grey and colour), or CMYK samples.
Bytes referenceDecode(const Bytes& file, int factor, J_COLOR_SPACE out, int* w, int* h,
                      const Bytes* tables = nullptr) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  // The stock error handler exits the process on a library error, so this helper must be given
  // files that libjpeg accepts. Truncated data merely raises warnings.
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  // Tables read here stay in the decompressor when the source is changed below, so the abbreviated
  // image finds them. FALSE lets the header call accept a stream without an image.
  if (tables) {
    jpeg_mem_src(&d, tables->data(), tables->size());
    jpeg_read_header(&d, FALSE);
  }
  jpeg_mem_src(&d, file.data(), file.size());
  jpeg_read_header(&d, TRUE);
  // Scale and output colour must be set between reading the header, which fills in defaults for
  // them, and starting the decompressor, which fixes the output size and component count used for
  // the buffer.
  d.scale_num = 1;
  d.scale_denom = unsigned(factor);
  d.out_color_space = out;
  jpeg_start_decompress(&d);
  *w = int(d.output_width);
  *h = int(d.output_height);
  Bytes px(size_t(*w) * *h * d.output_components);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = px.data() + size_t(d.output_scanline) * *w * d.output_components;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return px;
}

// Copies 4 * width bytes of each row and drops any row padding, so the result compares directly
// with the tightly packed reference. An image without pixel storage gives an empty vector.
Bytes imageBytes(BitmapImage& image) {
  Bytes out;
  if (!image.bits()) return out;
  for (int32_t y = 0; y < image.height(); ++y)
    out.insert(out.end(), image.bits() + y * image.rowBytes(),
               image.bits() + y * image.rowBytes() + 4 * image.width());
  return out;
}

// `code` starts at 1, a success value, and keeps it when the open fails, so a test must look at
// `opened` before it trusts `code`.
struct Result {
  bool opened = false;
  int code = 1;
  bool fatal = false;
  Bytes pixels;
  int32_t w = 0, h = 0;
};

// `limit` bounds both width and height at the host, which lets a test provoke a refused size
// without a huge picture.
Result decodeBytes(const Bytes& file, int factor = 1, uint32_t deblocking = 0, int32_t limit = 4096) {
  FixedImageDecodeHost host(limit, limit, 13);
  TagStream stream;
  stream.init(file.data(), 0, int32_t(file.size()));
  JpegDecoder decoder(&host);
  Result r;
  r.opened = decoder.open(&stream, &r.fatal);
  if (!r.opened) return r;
  BitmapImage image;
  r.code = decoder.decode(&image, &r.fatal, deblocking, factor);
  r.pixels = imageBytes(image);
  // Sizes are reported only when pixels exist, so a refused or failed decode shows as 0 x 0.
  r.w = image.bits() ? image.width() : 0;
  r.h = image.bits() ? image.height() : 0;
  return r;
}

TEST(JpegDecoder, MatchesTheLibraryForBaselineProgressiveAndGreyAtEveryFactor) {
  // No size here is a multiple of 8, so partial blocks at the right and bottom edges are covered
  // as well. Scaled sizes round up: 67 x 45 at factor 8 gives 9 x 6.
  const EncodeSpec specs[] = {
      {67, 45, 3, JCS_RGB},
      {67, 45, 3, JCS_RGB, true},
      {50, 33, 1, JCS_GRAYSCALE},
      {50, 33, 1, JCS_GRAYSCALE, true},
  };
  uint32_t seed = 3;
  for (const EncodeSpec& s : specs) {
    Bytes file = encodeJpeg(s, pictureSamples(s, seed++));
    for (int factor : {1, 2, 4, 8}) {
      SCOPED_TRACE(::testing::Message() << s.comps << " components, progressive " << s.progressive
                                      << ", factor " << factor);
      int w = 0, h = 0;
      Bytes peer = referenceDecode(file, factor, JCS_EXT_BGRA, &w, &h);
      Result ours = decodeBytes(file, factor);
      ASSERT_TRUE(ours.opened);
      ASSERT_GE(ours.code, 0);
      EXPECT_EQ(ours.w, w);
      EXPECT_EQ(ours.h, h);
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing the pixel vectors.
      EXPECT_TRUE(ours.pixels == peer);
    }
  }
}

// The samples are inverted, 255 meaning no ink, so each colour is its ink sample times k, scaled
// back to 0 to 255. JPEG is lossy, so the expected values start from the library's decoded CMYK
// and not from the encoder's input.
TEST(JpegDecoder, CmykFollowsTheInvertedCmykFormula) {
  EncodeSpec s{21, 17, 4, JCS_CMYK};
  Bytes file = encodeJpeg(s, pictureSamples(s, 11));
  int w = 0, h = 0;
  Bytes cmyk = referenceDecode(file, 1, JCS_CMYK, &w, &h);
  Result ours = decodeBytes(file);
  ASSERT_GE(ours.code, 0);
  ASSERT_EQ(ours.pixels.size(), size_t(w) * h * 4);
  for (size_t i = 0; i < size_t(w) * h; ++i) {
    uint32_t c = cmyk[4 * i], m = cmyk[4 * i + 1], y = cmyk[4 * i + 2], k = cmyk[4 * i + 3];
    // Both forms compute the same rounding. With c = k = 255, (257 * 65025 + 256) >> 16 is 255;
    // the green form gives (65025 + 254 + 1) >> 8, also 255. With 128 and 255 both give 128.
    uint32_t r = (257 * c * k + 256) >> 16;
    uint32_t g = (m * k + m * k / 256 + 1) >> 8, b = (y * k + y * k / 256 + 1) >> 8;
    uint32_t word;
    std::memcpy(&word, ours.pixels.data() + 4 * i, 4);
    // The word is read in host order, so on a little-endian machine the bytes B, G, R, A appear as
    // 0xAARRGGBB. The alpha is fully opaque.
    ASSERT_EQ(word, 0xFF000000u | r << 16 | g << 8 | b) << i;
  }
}

TEST(JpegDecoder, FailuresReportCodesAndOnlyOutOfMemoryIsFatal) {
  EncodeSpec s{16, 16, 3, JCS_RGB};
  Bytes file = encodeJpeg(s, pictureSamples(s, 1));
  Bytes badHeader = file;
  badHeader[1] = 0x00;  // no SOI
  Result r = decodeBytes(badHeader);
  EXPECT_FALSE(r.opened);
  EXPECT_FALSE(r.fatal);

  // A size the host refuses fails like a failed create.
  Result refused = decodeBytes(file, 1, 0, 8);
  // The picture is 16 x 16 and the host limit is 8, so the header reads well and the failure comes
  // when storage is requested.
  EXPECT_EQ(refused.code, kJpegNoStorage);
  EXPECT_TRUE(refused.pixels.empty());

  // 65,500 x 1 decodes; 65,501 x 1 is refused with -42 and no pixels.
  // (The stock library refuses the wider one while reading the header.)
  EncodeSpec wide{65500, 1, 1, JCS_GRAYSCALE};
  Bytes f = encodeJpeg(wide, Bytes(65500, 77));
  // The host limit of 70,000 lies above both widths, so the host's refusal cannot be what decides
  // these two cases.
  Result d = decodeBytes(f, 1, 0, 70000);
  EXPECT_GE(d.code, 0);
  EXPECT_EQ(d.w, 65500);
  for (size_t i = 0; i + 8 < f.size(); ++i) {
    // 0xFF 0xC0 starts the baseline frame header. After the marker come two length bytes, one
    // precision byte and two height bytes, which puts the width, high byte first, at offsets 7 and
    // 8.
    if (f[i] == 0xFF && f[i + 1] == 0xC0) {
      f[i + 7] = 0xFF;  // width 65,500 = 0xFFDC becomes 65,501
      f[i + 8] = 0xDD;
      break;
    }
  }
  Result wider = decodeBytes(f, 1, 0, 70000);
  EXPECT_FALSE(wider.opened);
  EXPECT_FALSE(wider.fatal);
  EXPECT_TRUE(wider.pixels.empty());
}

TEST(JpegDecoder, TruncatedDataEndsWithWhatTheLibraryMakesOfAnEndMarker) {
  EncodeSpec s{64, 48, 3, JCS_RGB};
  Bytes file = encodeJpeg(s, pictureSamples(s, 5));
  // Both cuts are meant to leave the headers whole and end inside the coded pixel data, so a
  // full-size picture still comes out, its missing part filled in by the library.
  for (size_t keep : {file.size() / 2, file.size() * 3 / 4}) {
    Bytes cut(file.begin(), file.begin() + long(keep));
    int w = 0, h = 0;
    Bytes peer = referenceDecode(cut, 1, JCS_EXT_BGRA, &w, &h);  // mem source: fake EOI too
    Result ours = decodeBytes(cut);
    ASSERT_GE(ours.code, 0);
    EXPECT_TRUE(ours.pixels == peer);
  }
}

TEST(JpegDecoder, SkippingAHugeSegmentLengthEndsTheDataInsideTheStream) {
  // SOI, then an APP1 claiming 65,533 data bytes of which 10 exist.
  Bytes f = {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF};
  // The file is now 16 bytes long. The length field 0xFFFF counts its own two bytes, hence the
  // 65,533 claimed data bytes.
  f.resize(f.size() + 10, 0x41);
  FixedImageDecodeHost host(4096, 4096, 13);
  TagStream stream;
  stream.init(f.data(), 0, int32_t(f.size()));
  JpegDecoder decoder(&host);
  // Starts as true so that the false expected after the decode must have been written by the
  // decoder.
  bool fatal = true;
  // Read as a tables-only stream (it ends at the supplied end marker)...
  EXPECT_TRUE(decoder.open(&stream, &fatal));
  // The skip stops at byte 16, the end of the stream, and not at the far position the segment
  // length asks for.
  EXPECT_EQ(stream.position(), int32_t(f.size()));
  // ...and as an image it fails, without the fatal flag.
  BitmapImage image;
  EXPECT_LT(decoder.decode(&image, &fatal, 0, 1), 0);
  EXPECT_FALSE(fatal);
  EXPECT_FALSE(image.bits());
  EXPECT_LE(stream.position(), int32_t(f.size()));
  EXPECT_FALSE(stream.hasError());
}

TEST(JpegDecoder, EndSkipsTheApplicationSegmentsThatFollowTheImage) {
  EncodeSpec s{8, 8, 1, JCS_GRAYSCALE};
  Bytes file = encodeJpeg(s, Bytes(64, 90));
  size_t jpegSize = file.size();
  // The two segments take 6 and 4 bytes: marker plus a length of 4, then marker plus a length of 2
  // with no data. The 9s that follow are no marker, so the skipping must stop there, 10 bytes past
  // the image.
  file.insert(file.end(), {0xFF, 0xE1, 0x00, 0x04, 1, 2, 0xFF, 0xEF, 0x00, 0x02, 9, 9, 9, 9});
  FixedImageDecodeHost host(4096, 4096, 13);
  TagStream stream;
  stream.init(file.data(), 0, int32_t(file.size()));
  JpegDecoder decoder(&host);
  bool fatal = false;
  ASSERT_TRUE(decoder.open(&stream, &fatal));
  BitmapImage image;
  ASSERT_GE(decoder.decode(&image, &fatal, 0, 1), 0);
  EXPECT_EQ(stream.position(), int32_t(jpegSize + 10));
}

// The library reads the stream's bytes in place: bytes it was lent while
// reading the header are dropped, not read again, when the stream has moved
// to other bytes (here freed) before the pixels are decoded.
TEST(JpegDecoder, BytesLentBeforeTheStreamMovedAreNotReadAgain) {
  EncodeSpec s{32, 16, 3, JCS_RGB};
  const Bytes other = encodeJpeg(s, pictureSamples(s, 4));
  // Held by pointer so the test can free these bytes while the decoder is still open.
  auto first = std::make_unique<Bytes>(encodeJpeg(s, pictureSamples(s, 3)));
  int w = 0, h = 0;
  const Bytes firstPixels = referenceDecode(*first, 1, JCS_EXT_BGRA, &w, &h);
  FixedImageDecodeHost host(4096, 4096, 13);
  TagStream stream;
  stream.init(first->data(), 0, int32_t(first->size()));
  JpegDecoder d(&host);
  bool fatal = false;
  ASSERT_TRUE(d.open(&stream, &fatal));
  BitmapImage header;
  ASSERT_TRUE(d.readDimensions(&header));
  // The stream moves to the other bytes before the first ones are freed, so from here on the
  // decoder's own record of what it lent is the one possible path back to the freed memory.
  stream.init(other.data(), 0, int32_t(other.size()));
  first.reset();
  BitmapImage out;
  int r = d.decode(&out, &fatal, 0, 1);
  // Either a failure code or a different picture is accepted, since a header from one file is
  // being joined to data of another. Getting the first picture back would mean the dropped bytes
  // were used.
  EXPECT_FALSE(r >= 0 && imageBytes(out) == firstPixels);
  EXPECT_FALSE(fatal);
}

TEST(JpegDecoder, SharedTablesDecodeAnAbbreviatedImage) {
  EncodeSpec s{40, 24, 3, JCS_RGB};
  Bytes tables;
  Bytes image = encodeJpeg(s, pictureSamples(s, 9), &tables);
  int w = 0, h = 0;
  Bytes peer = referenceDecode(image, 1, JCS_EXT_BGRA, &w, &h, &tables);

  FixedImageDecodeHost host(4096, 4096, 13);
  TagStream tableStream, imageStream;
  tableStream.init(tables.data(), 0, int32_t(tables.size()));
  imageStream.init(image.data(), 0, int32_t(image.size()));
  // The movie's tables object: parsed once, then serving image after image.
  SharedJpegTables tablesObject(&host);
  ASSERT_TRUE(tablesObject.parse(tableStream));
  JpegDecoder& shared = tablesObject.decoder();
  bool fatal = false;
  for (int round = 0; round < 2; ++round) {  // the long-lived decoder serves image after image
    // The previous round leaves the stream at the end of the image, so it is rewound before the
    // decoder is pointed at it again.
    imageStream.setPosition(0);
    shared.setSource(&imageStream);
    BitmapImage out;
    ASSERT_GE(shared.decode(&out, &fatal, 0, 1), 0);
    EXPECT_TRUE(imageBytes(out) == peer);
  }
  // Tables that are not JPEG data do not parse.
  Bytes junk = {'n', 'o', 't', ' ', 'j', 'p', 'e', 'g'};
  TagStream junkStream;
  junkStream.init(junk.data(), 0, int32_t(junk.size()));
  SharedJpegTables bad(&host);
  EXPECT_FALSE(bad.parse(junkStream));
}

// ---------------------------------------------------------------------------
// Deblocking

TEST(JpegDeblocking, SmoothsFlatBlocksAndTouchesNoisyOnesOnlyBesideTheEdges) {
  const int32_t W = 48, H = 48;  // 8-pixel border included
  Bytes plane(W * H), work(W * H);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) plane[y * W + x] = uint8_t(100 + 10 * ((x / 8 + y / 8) % 2));
  Bytes flat = plane;
  // Strength 1024 becomes 256 after the division by 4 and is capped at 127. It has no effect here,
  // because flat blocks take the averaging branch, which ignores the strength.
  deblockPlane(plane.data(), work.data(), W, H, 256 * 4);
  // Across the edge at x = 16 (row 20): a ramp instead of a step.
  EXPECT_EQ(flat[20 * W + 15], 110);
  EXPECT_EQ(flat[20 * W + 16], 100);
  // The average at x = 15 covers x = 12 to 18 with the centre counted twice: (5 * 110 + 3 * 100 +
  // 4) >> 3 = 106.
  EXPECT_GT(plane[20 * W + 15], 100);
  EXPECT_LT(plane[20 * W + 15], 110);
  // Averaging reaches four pixels to each side of an edge. At x = 13 one of the eight weights
  // falls on the far block: (7 * 110 + 100 + 4) >> 3 = 109.
  EXPECT_NE(plane[20 * W + 13], flat[20 * W + 13]);

  std::mt19937 rng(4);
  for (auto& v : plane) v = uint8_t(rng());
  Bytes noisy = plane;
  // Random neighbours are hardly ever equal, so the noisy branch runs, and it alters just the two
  // pixels that touch an edge. The `changed` flag keeps a filter that does nothing from passing.
  deblockPlane(plane.data(), work.data(), W, H, 80);
  bool changed = false;
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t x = 0; x < W; ++x) {
      bool besideEdge = (x % 8 == 7 || x % 8 == 0) || (y % 8 == 7 || y % 8 == 0);
      if (plane[y * W + x] != noisy[y * W + x]) {
        changed = true;
        ASSERT_TRUE(besideEdge) << x << "," << y;
      }
    }
  }
  EXPECT_TRUE(changed);
}

// The filter as first written: one line filter applied to every row, then
// to every column of the row pass's result (through a transposed copy).
void referenceDeblock(Bytes& plane, int32_t W, int32_t H, int32_t strength) {
  int32_t s = std::min(strength / 4, 127);
  // Corrections up to s pass unchanged, larger ones fall back to zero at 2 * s, so a strong step
  // is taken for picture detail and kept. With s = 20, 15 stays 15, 30 becomes 10 and 40 becomes
  // 0.
  auto ramp = [s](int d) {
    int a = d < 0 ? -d : d;
    return a <= s ? d : a < 2 * s ? (d < 0 ? -1 : 1) * (2 * s - a) : 0;
  };
  auto line = [&](std::vector<int>& v) {
    // Every edge reads the unfiltered line, so the result at one edge does not depend on the edge
    // before it.
    std::vector<int> src = v;
    int n = int(v.size());
    for (int c = 8; c <= n - 8; c += 8) {
      // The window starts 7 samples before the edge: p[6] is the last sample of one block and p[7]
      // the first of the next. Reads go up to p[13], that is c + 6, which the loop bound keeps
      // inside the line.
      const int* p = src.data() + c - 7;
      int* q = v.data() + c - 7;
      int equal = 0;
      // Seven neighbouring pairs around the edge are compared. Six or more equal pairs mean both
      // sides are flat and the step at the edge is about the only change, which selects the
      // averaging.
      for (int i = 3; i < 10; ++i) equal += p[i] == p[i + 1];
      if (equal < 6) {
        // For 110, 110 | 100, 100 the sum is 110 - 330 + 300 - 100 + 4 = -16, so d is -2 and, if s
        // is at least 2, the edge pair becomes 108 and 102.
        int d = ramp((p[5] - 3 * p[6] + 3 * p[7] - p[8] + 4) >> 3);
        q[6] = std::clamp(p[6] + d, 0, 255);
        q[7] = std::clamp(p[7] - d, 0, 255);
      } else {
        for (int i = 3; i <= 10; ++i)
          q[i] = (p[i - 3] + p[i - 2] + p[i - 1] + 2 * p[i] + p[i + 1] + p[i + 2] + p[i + 3] + 4) >> 3;
      }
    }
  };
  // The row pass leaves out the last 8 rows and the column pass below the last 8 columns. The
  // order matters too: columns work on the rows' result, and rounding and branch choice make the
  // reverse order differ.
  for (int32_t y = 0; y < H - 8; ++y) {
    std::vector<int> v(plane.begin() + y * W, plane.begin() + (y + 1) * W);
    line(v);
    for (int32_t x = 0; x < W; ++x) plane[y * W + x] = uint8_t(v[x]);
  }
  for (int32_t x = 0; x < W - 8; ++x) {
    std::vector<int> v(H);
    for (int32_t y = 0; y < H; ++y) v[y] = plane[y * W + x];
    line(v);
    for (int32_t y = 0; y < H; ++y) plane[y * W + x] = uint8_t(v[y]);
  }
}

TEST(JpegDeblocking, MatchesTheSeparableLineFilter) {
  std::mt19937 rng(11);
  // Covers sides that are not multiples of 8 and sides with a single edge, such as 19 and 17. An 8
  // x 8 plane has no edge to filter and must come back unchanged.
  const int32_t sizes[][2] = {{48, 48}, {56, 24}, {19, 45}, {8, 8}, {64, 17}};
  for (const auto& size : sizes) {
    int32_t W = size[0], H = size[1];
    // These give s = 0, 10, 75, 127 and 127, the last two through the cap. At 0 the noisy branch
    // changes nothing while flat edges are still averaged.
    for (int32_t strength : {0, 40, 300, 1024, 100000}) {
      Bytes plane(size_t(W) * H), work(plane.size());
      // Blocks that are flat, gently graded or noisy, so both branches run.
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
          int kind = (x / 8 * 7 + y / 8 * 3) % 3;
          plane[y * W + x] = uint8_t(kind == 0 ? 90 + 20 * ((x / 8) % 2) : kind == 1 ? 100 + x % 8 : rng() % 256);
        }
      Bytes expected = plane;
      referenceDeblock(expected, W, H, strength);
      deblockPlane(plane.data(), work.data(), W, H, strength);
      ASSERT_TRUE(plane == expected) << W << "x" << H << " strength " << strength;
    }
  }
}

// Inserts an APP14 "Glint" strength segment after SOI.
Bytes withStrength(const Bytes& file, uint16_t strength) {
  // The first two bytes are the start-of-image marker, which has to stay in front. The segment
  // length 0x000B is 11: 2 for itself, 5 letters, 2 zero bytes and the strength, high byte first.
  Bytes out(file.begin(), file.begin() + 2);
  out.insert(out.end(), {0xFF, 0xEE, 0x00, 0x0B, 'G', 'l', 'i', 'n', 't', 0, 0, uint8_t(strength >> 8),
                         uint8_t(strength)});
  out.insert(out.end(), file.begin() + 2, file.end());
  return out;
}

TEST(JpegDeblocking, ParameterAndStreamStrengthDecideWhetherTheFilterRuns) {
  // Quality 20 quantises coarsely and leaves visible block edges, so the filter has something to
  // change.
  EncodeSpec s{40, 40, 3, JCS_RGB, false, 20};
  Bytes file = encodeJpeg(s, pictureSamples(s, 2));
  int w = 0, h = 0;
  Bytes plain = referenceDecode(file, 1, JCS_EXT_BGRA, &w, &h);
  Result off = decodeBytes(file, 1, 0);
  EXPECT_TRUE(off.pixels == plain);  // parameter 0, no strength: no filter
  Result on = decodeBytes(file, 1, 256);
  ASSERT_GE(on.code, 0);
  EXPECT_EQ(on.pixels.size(), plain.size());
  EXPECT_FALSE(on.pixels == plain);
  // A strength in the stream runs the filter even with parameter 0 and
  // gives what parameter 256 gives at that strength.
  Result streamOnly = decodeBytes(withStrength(file, 256), 1, 0);
  EXPECT_TRUE(streamOnly.pixels == on.pixels);
  Result streamZero = decodeBytes(withStrength(file, 0), 1, 0);
  EXPECT_TRUE(streamZero.pixels == plain);
}

// ---------------------------------------------------------------------------
// Alpha planes

TEST(JpegAlphaPlane, ClampsColoursToTheAlphaAndFillsAShortPlaneWithZero) {
  EncodeSpec s{3, 2, 1, JCS_GRAYSCALE, false, 100};
  // A uniform white picture at quality 100 survives the coding exactly, so the values expected
  // below follow from the alpha alone.
  Bytes jpeg = encodeJpeg(s, Bytes(6, 255));
  Bytes alpha = {0, 128, 255};  // the second row is missing: zero
  uLongf n = compressBound(3);
  Bytes z(n);
  compress(z.data(), &n, alpha.data(), 3);
  z.resize(n);
  Bytes tag = jpeg;
  tag.insert(tag.end(), z.begin(), z.end());

  for (int code : {35, 90}) {
    FixedImageDecodeHost host(4096, 4096, 13);
    TagStream stream;
    stream.init(tag.data(), 0, int32_t(tag.size()));
    // The stream is narrowed to the JPEG while its buffer still holds the whole tag. The
    // compressed plane is found between imageEnd and tagEnd.
    stream.reset(stream.buffer(), 0, int32_t(jpeg.size()));
    BitmapImage image;
    JpegDecodeJob job;
    job.stream = &stream;
    job.imageEnd = int32_t(jpeg.size());
    job.tagEnd = int32_t(tag.size());
    job.tagCode = code;
    job.image = &image;
    job.host = &host;
    decodeJpegWithAlpha(job);
    ASSERT_FALSE(job.failed);
    EXPECT_TRUE(image.hasAlpha());
    auto* row0 = reinterpret_cast<const uint32_t*>(image.bits());
    auto* row1 = reinterpret_cast<const uint32_t*>(image.bits() + image.rowBytes());
    EXPECT_EQ(row0[0], 0u);
    // White capped at alpha 128 gives 0x80 in every channel, as premultiplied colour requires: no
    // channel may exceed its alpha.
    EXPECT_EQ(row0[1], 0x80808080u);
    EXPECT_EQ(row0[2], 0xFFFFFFFFu);
    EXPECT_EQ(row1[0], 0u);
  }

  // Tag 90 without a plane: opaque, no alpha.
  FixedImageDecodeHost host(4096, 4096, 13);
  TagStream stream;
  stream.init(jpeg.data(), 0, int32_t(jpeg.size()));
  BitmapImage image;
  // imageEnd equals tagEnd, so no bytes are left for a plane.
  JpegDecodeJob job{&stream, int32_t(jpeg.size()), int32_t(jpeg.size()), 90, 0, false, &image, &host};
  decodeJpegWithAlpha(job);
  EXPECT_FALSE(job.failed);
  EXPECT_FALSE(image.hasAlpha());
  EXPECT_EQ(reinterpret_cast<const uint32_t*>(image.bits())[0], 0xFFFFFFFFu);

  // A corrupt image fails the job but is not fatal.
  Bytes broken = {0xFF, 0xD8, 0xFF, 0xC0, 0, 3, 0xFF, 0xD9};
  TagStream bad;
  bad.init(broken.data(), 0, int32_t(broken.size()));
  BitmapImage none;
  JpegDecodeJob failing{&bad, int32_t(broken.size()), int32_t(broken.size()), 21, 0, false, &none, &host};
  decodeJpegWithAlpha(failing);
  EXPECT_TRUE(failing.failed);
  EXPECT_FALSE(failing.fatal);
}

// Every pixel of a colour image (a width that is not a multiple of four, so
// both the four-pixel steps and the tail run) is the plain decode's pixel
// with each channel capped at its alpha and the plane's alpha on top.
TEST(JpegAlphaPlane, CapsEveryColourPixelOfAWideRowAtItsAlpha) {
  EncodeSpec s{19, 3, 3, JCS_RGB};
  Bytes jpeg = encodeJpeg(s, pictureSamples(s, 5));
  Bytes alpha(size_t(s.w) * s.h);
  // Sums wrap at 256, which spreads the alphas widely: i = 0 gives 255, i = 1 gives 37 and i = 3
  // gives 111 + 255 - 256 = 110. Both capped and untouched channels therefore occur.
  for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = uint8_t(i * 37 + (i % 3 == 0 ? 255 : 0));
  uLongf n = compressBound(uLong(alpha.size()));
  Bytes z(n);
  compress(z.data(), &n, alpha.data(), uLong(alpha.size()));
  z.resize(n);
  Bytes tag = jpeg;
  tag.insert(tag.end(), z.begin(), z.end());
  FixedImageDecodeHost host(4096, 4096, 13);

  auto decode = [&](const Bytes& bytes, int32_t imageEnd, int code, BitmapImage* image) {
    TagStream stream;
    stream.init(bytes.data(), 0, int32_t(bytes.size()));
    stream.reset(stream.buffer(), 0, imageEnd);
    JpegDecodeJob job{&stream, imageEnd, int32_t(bytes.size()), code, 0, false, image, &host};
    decodeJpegWithAlpha(job);
    return !job.failed;
  };
  BitmapImage plain, masked;
  // Tag code 21 decodes the same JPEG without a plane, which supplies the uncapped colours.
  ASSERT_TRUE(decode(jpeg, int32_t(jpeg.size()), 21, &plain));
  ASSERT_TRUE(decode(tag, int32_t(jpeg.size()), 35, &masked));
  for (int y = 0; y < s.h; ++y) {
    auto* p = reinterpret_cast<const uint32_t*>(plain.bits() + y * plain.rowBytes());
    auto* m = reinterpret_cast<const uint32_t*>(masked.bits() + y * masked.rowBytes());
    for (int x = 0; x < s.w; ++x) {
      // With alpha 37 a channel of 200 becomes 37 and one of 20 stays 20. This is a cap, not a
      // multiplication by alpha.
      uint32_t a = alpha[size_t(y) * s.w + x], want = a << 24;
      for (int shift : {0, 8, 16}) want |= std::min((p[x] >> shift) & 0xFF, a) << shift;
      ASSERT_EQ(m[x], want) << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace tq
