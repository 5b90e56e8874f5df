// The encoder: its files decoded by the reference decoder (JxrDecApp) and by
// ours give the same pixels, the container around them holds, lossless
// settings give the input back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bitmap/jpegxr/codec.h"
#include "bitmap/jpegxr/container.h"
#include "bitmap/jpegxr/pixel_formats.h"

namespace tq {
namespace jxr_encode_test {

using Bytes = std::vector<uint8_t>;

// Samples are interleaved and run top-down in row order, so channel c of pixel (x, y) sits at (y *
// width + x) * channels + c. Every helper below indexes by this rule, and it is what lets whole
// sample vectors be compared with ==.
struct Image {
  uint32_t width = 0, height = 0, channels = 0;
  std::vector<int32_t> samples;
};

// One row of encoder settings. A qp of 0 selects lossless coding, and the tests key their exact
// comparison with the input on it. The planar flag has meaning only together with alpha.
struct Settings {
  const char* name;
  int internal, overlap, frequency, qp, tileColumns, tileRows, bands, trim, hard;
  bool alpha;
  bool planar;  // the alpha as a planar codestream of its own
};

// A picture with edges, gradients and noise, so that every band matters.
Image testImage(uint32_t w, uint32_t h, uint32_t channels) {
  Image im{w, h, channels, std::vector<int32_t>(size_t(w) * h * channels)};
  uint32_t seed = 12345;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (uint32_t c = 0; c < channels; ++c) {
        // Unsigned arithmetic wraps modulo 2^32, so the sequence is well defined and the picture
        // is identical on each run. The top four bits become noise from -8 to 7.
        seed = seed * 1103515245u + 12345u;
        // For x = 10, y = 4, c = 1 this gives 50 + 24 = 74; the pixel lies in an odd 8 x 8 cell,
        // so the next step turns it into 181 before the noise is added.
        int32_t v = int32_t((x * 5 + y * 3 * (c + 1)) % 256);
        if ((x / 8 + y / 8) % 2) v = 255 - v;
        v += int32_t(seed >> 28) - 8;
        // Noise can carry a value as low as -8 or as high as 262, hence the clamp back to 8-bit
        // range.
        im.samples[(size_t(y) * w + x) * channels + c] = std::clamp(v, 0, 255);
      }
  return im;
}

// Input callback of the encoder: fills one 16 x 16 macroblock, interleaved and row by row, from
// the Image passed as user data.
void fetch(JpegXrCodec* codec, int32_t column, int32_t row, int32_t* buffer) {
  const auto* im = static_cast<const Image*>(codec->userData());
  for (int32_t j = 0; j < 16; ++j)
    for (int32_t i = 0; i < 16; ++i) {
      // Coordinates beyond the image repeat its last column or row. With a width of 17, macroblock
      // column 1 covers x = 16 to 31, and all sixteen positions read x = 16. Without the clamp the
      // copy would run outside the samples.
      uint32_t x = std::min<uint32_t>(uint32_t(column * 16 + i), im->width - 1);
      uint32_t y = std::min<uint32_t>(uint32_t(row * 16 + j), im->height - 1);
      std::memcpy(buffer + (j * 16 + i) * im->channels, &im->samples[(size_t(y) * im->width + x) * im->channels],
                  sizeof(int32_t) * im->channels);
    }
}

struct Encoded {
  int32_t result = 0;
  Bytes file;
};

// Builds a complete file in memory. The order matters: the container gets its format, size and
// alpha layout first, writeIfd puts them in the stream, encode adds the codestream, and finishFile
// comes last.
Encoded encodeImage(const Image& im, const Settings& s) {
  Encoded out;
  JpegXrContainer container;
  container.beginFile();
  container.addImage();
  container.setPixelFormat(s.alpha ? 11 : 0);  // 32bppBGRA / 24bppRGB
  container.setImageSize(im.width, im.height);
  container.setSeparateAlpha(s.planar);
  uint8_t margins[5] = {};
  JpegXrCodec* codec = JpegXrCodec::createEncoder(im.width, im.height, margins);
  codec->setInternalColorFormat(s.internal, 3)->setExternalColorFormat(7)->setOutputBitDepth(1);
  codec->setBandsPresent(s.bands)->setTrimFlexbits(s.trim)->setOverlapMode(s.overlap)->setHardTiling(s.hard);
  // Alpha becomes a plane inside the main codestream only in the interleaved case; a planar alpha
  // is announced through setSeparateAlpha on the container instead.
  codec->setFrequencyMode(s.frequency)->setAlphaPlane(s.alpha && !s.planar ? 1 : 0);
  codec->setTileColumns(s.tileColumns)->setTileRows(s.tileRows);
  // Each table holds two halves, the tile sizes and then the tile start positions, hence twice the
  // tile count. Zeros ask for an even split. The vectors stay alive until after encode.
  std::vector<uint32_t> widths(2 * size_t(s.tileColumns)), heights(2 * size_t(s.tileRows));
  if (s.tileColumns > 1) codec->setTileColumnWidths(widths.data());
  if (s.tileRows > 1) codec->setTileRowHeights(heights.data());
  if (s.qp)
    codec->setUniformQuantizer(s.qp);
  else
    codec->setLossless();
  container.writeIfd();
  // The const_cast only satisfies the setter's signature; fetch reads the image and does not
  // modify it.
  codec->setInputCallback(fetch)->setUserData(const_cast<Image*>(&im));
  out.result = codec->encode(&container);
  EXPECT_EQ(out.result, codec->error());
  JpegXrCodec::destroy(codec);
  container.finishFile();
  EXPECT_EQ(container.error(), 0);
  // The bytes are copied out because the container, and the stream with it, ends with this
  // function.
  const uint8_t* d = container.stream().data();
  out.file.assign(d, d + container.stream().size());
  return out;
}

struct Decoded {
  Image image;
  int32_t result = 0;
};

// Output callback of the decoder and the counterpart of fetch: copies one macroblock into the
// Image passed as user data.
void collect(JpegXrCodec* codec, int32_t column, int32_t row, int32_t* buffer) {
  auto* im = static_cast<Image*>(codec->userData());
  for (int32_t j = 0; j < 16; ++j)
    for (int32_t i = 0; i < 16; ++i) {
      uint32_t x = uint32_t(column * 16 + i), y = uint32_t(row * 16 + j);
      // Padding is dropped here. An image 100 wide is decoded as 112, so in macroblock column 6
      // only x = 96 to 99 are kept; writing the rest would spill into the next row or past the
      // end.
      if (x >= im->width || y >= im->height) continue;
      std::memcpy(&im->samples[(size_t(y) * im->width + x) * im->channels], buffer + (j * 16 + i) * im->channels,
                  sizeof(int32_t) * im->channels);
    }
}

Decoded decodeOurs(const Bytes& file) {
  Decoded d;
  JpegXrContainer container;
  EXPECT_EQ(container.parse(file.data(), file.size()), 0);
  int format = container.pixelFormat(0);
  d.image.width = container.imageWidth(0);
  d.image.height = container.imageHeight(0);
  d.image.channels = kJpegXrPixelFormats[format].samples;
  // The fill value -1 lies outside the 0 to 255 range of the test pictures, so a pixel that
  // collect does not reach cannot pass for a correct one.
  d.image.samples.assign(size_t(d.image.width) * d.image.height * d.image.channels, -1);
  JpegXrCodec* codec = JpegXrCodec::createDecoder();
  codec->setUserData(&d.image)->setOutputCallback(collect);
  // An offset of 0 means that the file has no separate alpha codestream. The decoder is told which
  // case applies before it sees the headers, because it checks the format byte against it.
  const uint32_t alphaAt = container.alphaOffset(0);
  codec->setExpectedImage(format, d.image.width, d.image.height, alphaAt != 0, false);
  if (alphaAt) codec->setAlphaCodestream(file.data() + alphaAt, container.alphaByteCount(0));
  d.result = codec->decode(file.data() + container.imageOffset(0), container.imageByteCount(0), false);
  JpegXrCodec::destroy(codec);
  return d;
}

bool havePeer() { return std::system("command -v JxrDecApp >/dev/null 2>&1") == 0; }

// The reference decoder's pixels of a file: PNM (RGB) or BMP (BGRA, bottom-up).
Image decodePeer(const Bytes& file, bool alpha) {
  // A writable array, since mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/tq_jxr_encode_XXXXXX";
  Image im;
  if (!mkdtemp(dir)) return im;
  std::string in = std::string(dir) + "/in.jxr", out = std::string(dir) + (alpha ? "/out.bmp" : "/out.pnm");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the command reads it.
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  std::string cmd = "JxrDecApp -i " + in + " -o " + out + (alpha ? " -c 22" : " -c 9") + " >/dev/null 2>&1";
  int rc = std::system(cmd.c_str());
  std::ifstream f(out, std::ios::binary);
  Bytes b((std::istreambuf_iterator<char>(f)), {});
  // The output is already in memory, and rmdir removes a directory only once it is empty.
  std::remove(in.c_str());
  std::remove(out.c_str());
  rmdir(dir);
  // A failed run returns an image of width 0, which the caller's size assertions catch. The
  // minimum of 54 bytes covers the two BMP headers, so the fixed offsets read below exist.
  if (rc != 0 || b.size() < 54) return im;
  if (alpha) {
    // Little-endian read. The top byte is widened to unsigned first, because shifting a promoted
    // int of 128 or more by 24 would overflow.
    auto u32 = [&b](size_t at) { return uint32_t(b[at]) | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24; };
    im.width = u32(18), im.height = u32(22), im.channels = 4;
    uint32_t at = u32(10);
    im.samples.resize(size_t(im.width) * im.height * 4);
    for (uint32_t y = 0; y < im.height; ++y)
      for (uint32_t x = 0; x < im.width; ++x) {
        // Rows are flipped: for a height of 70, output row 0 comes from stored row 69. Four bytes
        // per pixel need no row padding.
        const uint8_t* s = &b[at + (size_t(im.height - 1 - y) * im.width + x) * 4];
        int32_t* d = &im.samples[(size_t(y) * im.width + x) * 4];
        d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = s[3];
      }
    return im;
  }
  unsigned maxval = 0;
  int consumed = 0;
  // The %n conversion is not counted in the result, so 3 means that both sizes and the maximum
  // were read.
  if (std::sscanf(reinterpret_cast<const char*>(b.data()), "P6 %u %u %u%n", &im.width, &im.height, &maxval,
                  &consumed) != 3)
    return im;
  im.channels = 3;
  // One whitespace byte separates the header from the pixels. For "P6", "100 70" and "255" on
  // three lines, consumed is 13 and the pixels start at 14.
  size_t start = size_t(consumed) + 1;
  im.samples.assign(b.begin() + long(start), b.begin() + long(start + size_t(im.width) * im.height * 3));
  return im;
}

// Row 0 has to stay lossless and without alpha: the odd-size test picks it by index and feeds it a
// three-channel image.
const Settings kSettings[] = {
    // name                 internal overlap freq qp tilesC tilesR bands trim hard alpha planar
    {"lossless_444_o0", 3, 0, 0, 0, 1, 1, 0, 0, 0, false, false},
    {"q20_444_o1_spatial", 3, 1, 0, 20, 1, 1, 0, 0, 0, false, false},
    {"q30_420_o2_frequency", 1, 2, 1, 30, 1, 1, 0, 0, 0, false, false},
    {"q12_422_o1_tiled_hard", 2, 1, 0, 12, 3, 2, 0, 0, 1, false, false},
    {"q8_444_trim4_frequency", 3, 1, 1, 8, 2, 1, 0, 4, 0, false, false},
    {"q16_444_no_flexbits", 3, 1, 1, 16, 1, 1, 1, 0, 0, false, false},
    {"q16_444_dc_only", 3, 0, 1, 16, 1, 1, 3, 0, 0, false, false},
    {"q10_interleaved_alpha", 3, 1, 0, 10, 1, 1, 0, 0, 0, true, false},
    {"lossless_planar_alpha", 3, 0, 0, 0, 1, 1, 0, 0, 0, true, true},
    {"q10_planar_alpha_frequency", 3, 1, 1, 10, 1, 1, 0, 0, 0, true, true},
};

TEST(JpegXrEncode, ReferenceDecoderAndOursAgreeOnOurFiles) {
  if (!havePeer()) GTEST_SKIP() << "JxrDecApp (libjxr-tools) not installed";
  for (const Settings& s : kSettings) {
    SCOPED_TRACE(s.name);
    Image input = testImage(100, 70, s.alpha ? 4 : 3);
    Encoded e = encodeImage(input, s);
    ASSERT_EQ(e.result, 0);
    Decoded ours = decodeOurs(e.file);
    ASSERT_EQ(ours.result, 0);
    Image peer = decodePeer(e.file, s.alpha);
    ASSERT_EQ(peer.width, 100u);
    ASSERT_EQ(peer.height, 70u);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing vectors of 21000 samples or
    // more.
    EXPECT_TRUE(ours.image.samples == peer.samples);
    // Lossy rows can only be held to agreement between the two decoders; lossless rows must also
    // match the input.
    if (s.qp == 0) {
      EXPECT_TRUE(ours.image.samples == input.samples);
    }
  }
}

// Needs no external decoder, so these checks also run where the comparison above is skipped.
TEST(JpegXrEncode, ContainerAndHeaderOfOurFiles) {
  for (const Settings& s : kSettings) {
    SCOPED_TRACE(s.name);
    Encoded e = encodeImage(testImage(100, 70, s.alpha ? 4 : 3), s);
    ASSERT_EQ(e.result, 0);
    JpegXrContainer c;
    ASSERT_EQ(c.parse(e.file.data(), e.file.size()), 0);
    EXPECT_EQ(c.imageCount(), 1);
    EXPECT_EQ(c.pixelFormat(0), s.alpha ? 11 : 0);
    EXPECT_EQ(c.imageWidth(0), 100u);
    EXPECT_EQ(c.imageHeight(0), 70u);
    // The codestream (and a planar alpha codestream right after it) fills
    // the file from its offset (even-padded).
    const uint64_t end = uint64_t(c.imageOffset(0)) + c.imageByteCount(0);
    // The two bounds together allow the file to end exactly at the last codestream or one byte
    // later: an end of 1001 permits a size of 1001 or 1002.
    if (s.planar) {
      EXPECT_EQ(c.alphaOffset(0), end);
      EXPECT_GT(c.alphaByteCount(0), 0u);
      EXPECT_LE(end + c.alphaByteCount(0), e.file.size());
      EXPECT_GE(end + c.alphaByteCount(0) + 1, e.file.size());
    } else {
      EXPECT_EQ(c.alphaOffset(0), 0u);
      EXPECT_LE(end, e.file.size());
      EXPECT_GE(end + 1, e.file.size());
    }
    JpegXrCodec* h = JpegXrCodec::createDecoder();
    h->setExpectedImage(c.pixelFormat(0), 100, 70, s.planar, false);
    ASSERT_EQ(h->readHeaders(e.file.data() + c.imageOffset(0), c.imageByteCount(0), false), 0);
    EXPECT_EQ(h->internalColorFormat(), uint32_t(s.internal));
    EXPECT_EQ(h->overlapMode(), uint32_t(s.overlap));
    EXPECT_EQ(h->frequencyMode(), s.frequency != 0);
    EXPECT_EQ(h->tileColumns(), uint32_t(s.tileColumns));
    EXPECT_EQ(h->tileRows(), uint32_t(s.tileRows));
    EXPECT_EQ(h->bandsPresent(), uint32_t(s.bands));
    // A planar alpha must not show up in the main header, although the file has alpha.
    EXPECT_EQ(h->hasAlphaPlane(), s.alpha && !s.planar);
    JpegXrCodec::destroy(h);
  }
}

TEST(JpegXrEncode, LosslessOddSizeGivesTheInputBack) {
  // 17 x 17: one padded macroblock column and row beyond the image.
  Image input = testImage(17, 17, 3);
  Encoded e = encodeImage(input, kSettings[0]);
  ASSERT_EQ(e.result, 0);
  Decoded d = decodeOurs(e.file);
  ASSERT_EQ(d.result, 0);
  EXPECT_TRUE(d.image.samples == input.samples);
}

TEST(JpegXrEncode, RefusedSettingsAppendNothing) {
  Image input = testImage(20, 20, 3);
  JpegXrContainer container;
  container.beginFile();
  container.addImage();
  container.setPixelFormat(0);
  container.setImageSize(20, 20);
  container.writeIfd();
  // Taken after writeIfd, so any later growth could come only from encode.
  int64_t before = container.stream().size();
  uint8_t margins[5] = {};
  JpegXrCodec* codec = JpegXrCodec::createEncoder(20, 20, margins);
  // No input callback.
  codec->setInternalColorFormat(3, 3)->setExternalColorFormat(7)->setOutputBitDepth(1)->setUniformQuantizer(4);
  // Asked twice to show that the refusal repeats and that the second attempt writes nothing
  // either.
  EXPECT_EQ(codec->encode(&container), -5);
  EXPECT_EQ(codec->encode(&container), -5);
  JpegXrCodec::destroy(codec);
  EXPECT_EQ(container.stream().size(), before);
}

}  // namespace jxr_encode_test
}  // namespace tq
