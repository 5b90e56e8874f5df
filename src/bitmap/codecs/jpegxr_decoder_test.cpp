// JPEG XR files written by the reference encoder decoded into images, pixel
// for pixel against the reference decoder's output of the same files (the
// committed PNM and BMP pictures beside them), and damaged or refused files
// that leave no pixels.
#include "bitmap/codecs/jpegxr_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "bitmap/codecs/image_decode_host.h"
#include "bitmap/codecs/image_file_decode.h"
#include "surface/image/bitmap_image.h"
#include "bitmap/jpegxr/pixel_formats.h"
#include "bitmap/jpegxr/reference_pictures.h"

namespace tq {
namespace jpegxr_decoder_test {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened gives an empty vector, not an error, so callers notice it through a
// size check or a failed decode.
Bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

std::string fixture(const std::string& name) { return std::string(TQ_JXR_TESTDATA) + "/" + name; }

// Copies row by row because rowBytes, not the width, sets the distance between rows. An image
// without pixels gives an empty vector, which the callers' size checks then catch.
std::vector<uint32_t> pixelsOf(BitmapImage& image) {
  std::vector<uint32_t> out;
  if (!image.bits()) return out;
  for (int32_t y = 0; y < image.height(); ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(image.bits() + int64_t(y) * image.rowBytes());
    out.insert(out.end(), row, row + image.width());
  }
  return out;
}

TEST(JpegXrImage, ReferenceEncoderFilesDecodeToTheReferenceDecodersPixels) {
  const char* const names[] = {
      "rgb20x17_lossless",           "rgb20x17_q40_420_spatial",    "rgb100x40_tiled2x2",
      "bgra20x17_interleaved",       "rgb100x40_q20_422_spatial_o0", "rgb100x40_q8_444_spatial_o1",
      "rgb100x40_q30_420_freq_o2",   "rgb100x40_lossless_spatial_o0_tiled", "grey40x24_q12",
      "bgra100x40_planar_q10",
  };
  for (const char* name : names) {
    SCOPED_TRACE(name);
    // The name's prefix decides both the kind of reference picture to read and whether alpha is
    // expected, so a new fixture with alpha has to be named bgra.
    const bool bgra = std::strncmp(name, "bgra", 4) == 0;
    const testing::ReferencePicture want = testing::readReferencePicture(fixture(std::string("expected/") + name + (bgra ? ".bmp" : ".pnm")));
    // Stops the case here when the reference picture has no width, since the comparisons below
    // would mean nothing.
    ASSERT_GT(want.width, 0);
    EXPECT_EQ(want.translucent, bgra);  // the alpha fixtures have translucent pixels
    const Bytes file = readFile(fixture(std::string(name) + ".jxr"));
    FixedImageDecodeHost host(8192, 8192, 30);

    // The header alone: size, format, and alpha known only after the decode.
    BitmapImage header;
    bool fatal = false;
    ASSERT_TRUE(decodeImageFile(ImageFileKind::kJpegXr, file.data(), file.size(), &header, &host, true, &fatal));
    EXPECT_EQ(header.width(), want.width);
    EXPECT_EQ(header.height(), want.height);
    EXPECT_EQ(header.format(), BitmapImage::kArgb32);
    EXPECT_EQ(header.bits(), nullptr);
    // The header pass can only go by the pixel format, so this is the provisional answer; the full
    // decode below settles it from the pixels.
    EXPECT_EQ(header.hasAlpha(), bgra);
    EXPECT_EQ(header.alphaKnownAfterDecode(), bgra);

    BitmapImage image;
    ASSERT_TRUE(decodeImageFile(ImageFileKind::kJpegXr, file.data(), file.size(), &image, &host, false, &fatal));
    EXPECT_FALSE(fatal);
    ASSERT_EQ(image.width(), want.width);
    ASSERT_EQ(image.height(), want.height);
    const std::vector<uint32_t> got = pixelsOf(image);
    // Must be an assertion: the loop below indexes both vectors with the same counter.
    ASSERT_EQ(got.size(), want.argb.size());
    size_t first = 0;
    while (first < got.size() && got[first] == want.argb[first]) ++first;
    // The message is built only on failure, when first is below the size, so got[first] is not
    // read past the end on success.
    EXPECT_EQ(first, got.size()) << "first difference at pixel " << first << ": " << std::hex << got[first]
                                 << " not " << want.argb[first];
    EXPECT_EQ(image.hasAlpha(), want.translucent);
    EXPECT_FALSE(image.alphaKnownAfterDecode());
  }
}

TEST(JpegXrImage, DamagedRefusedAndUnreadFilesLeaveNoPixels) {
  const Bytes good = readFile(fixture("rgb100x40_tiled2x2.jxr"));
  // The cases below cut the file at byte 40 and at fractions of its size, so it must be there and
  // be long enough.
  ASSERT_GT(good.size(), 200u);
  // An unread pixel format: the GUID's last byte names 12-bit YCC 4:2:0.
  Bytes wide = good;
  bool patched = false;
  // The bound covers the 15 bytes compared and byte i + 15, which is overwritten. The loop ends
  // after the first match, so one format identifier changes.
  for (size_t i = 0; i + 16 <= wide.size() && !patched; ++i)
    if (std::memcmp(&wide[i], kJpegXrGuidPrefix, 15) == 0) wide[i + 15] = 0x44, patched = true;
  ASSERT_TRUE(patched);

  struct Case {
    const char* name;
    Bytes file;
    // Largest width and height given to the host. The picture is 100 x 40, so 64 is too small for
    // it.
    int32_t maxSide;
    // Expected both as the result of the header-only call and as *headerRead after the full
    // decode. A shortened file fails already at the header, because the stated codestream length
    // runs past the end; zeroed bytes keep the length, so only the codec can fail on them.
    bool headerReads;
  } cases[] = {
      {"empty", Bytes(), 8192, false},
      {"signature only", Bytes{'I', 'I', 0xBC, 0x01}, 8192, false},
      {"cut in the directory", Bytes(good.begin(), good.begin() + 40), 8192, false},
      {"cut in the codestream", Bytes(good.begin(), good.end() - long(good.size() / 3)), 8192, false},
      {"codestream bytes zeroed", [&] { Bytes b = good; std::fill(b.end() - long(b.size() / 2), b.end(), 0); return b; }(), 8192, true},
      {"size refused by the host", good, 64, false},
      {"subsampled YUV pixels", wide, 8192, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixedImageDecodeHost host(c.maxSide, c.maxSide, 30);
    BitmapImage header;
    // Starts true, so a case that expects false passes only if the decoder clears it.
    bool headerRead = true;
    EXPECT_EQ(decodeJpegXrImage(c.file.data(), c.file.size(), &header, &host, true, &headerRead), c.headerReads);
    BitmapImage image;
    EXPECT_FALSE(decodeJpegXrImage(c.file.data(), c.file.size(), &image, &host, false, &headerRead));
    EXPECT_EQ(headerRead, c.headerReads);
    // Also covers the zeroed codestream, where pixels were allocated before the codec failed and
    // have to be freed again.
    EXPECT_EQ(image.bits(), nullptr);
  }
  // The script decode and web pages never take JPEG XR.
  EXPECT_EQ(imageFileKind(good.data(), good.size()), ImageFileKind::kNone);
}

// ---- wider samples: files the reference encoder writes at test time ----

// A little-endian TIFF of one strip, as the reference encoder reads it.
Bytes tiffFile(uint32_t w, uint32_t h, uint16_t bits, uint16_t samples, uint16_t sampleFormat, bool alpha,
               const Bytes& pixels) {
  // Little-endian mark, the number 42, and the offset of the directory, which follows at byte 8.
  Bytes out = {'I', 'I', 42, 0, 8, 0, 0, 0};
  // Values are pushed byte by byte, low byte first, so the file is the same whatever the host's
  // byte order.
  auto put16 = [&out](uint32_t v) { out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8)); };
  auto put32 = [&](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
  // Has to equal the number of entry calls below: eleven, plus one for alpha. The offsets on the
  // next line are computed from it.
  const uint16_t count = alpha ? 12 : 11;
  // The directory is followed by the bit depths, the sample formats and the pixels. For three
  // samples without alpha it takes 2 + 132 + 4 bytes from byte 8, so the arrays start at 146 and
  // 152 and the pixels at 158.
  const uint32_t arrays = 8 + 2 + 12u * count + 4, formats = arrays + 2u * samples, data = formats + 2u * samples;
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t n, uint32_t value) {
    put16(tag), put16(type), put32(n), put32(value);
  };
  put16(count);
  // TIFF wants the entries in rising tag order, so a new one has to go in at its place.
  entry(256, 4, 1, w);
  entry(257, 4, 1, h);
  // Three or more 16-bit values do not fit the entry's four-byte field, so it holds the offset of
  // the array instead. The callers here pass three or four samples.
  entry(258, 3, samples, arrays);
  entry(259, 3, 1, 1);
  // 2 is RGB, 1 is grey with 0 as black.
  entry(262, 3, 1, samples >= 3 ? 2 : 1);
  entry(273, 4, 1, data);
  entry(277, 3, 1, samples);
  entry(278, 4, 1, h);
  entry(279, 4, 1, uint32_t(pixels.size()));
  entry(284, 3, 1, 1);
  if (alpha) entry(338, 3, 1, 2);  // unassociated alpha
  entry(339, 3, samples, formats);
  // Offset of the next directory; 0 ends the list.
  put32(0);
  for (uint16_t i = 0; i < samples; ++i) put16(bits);
  for (uint16_t i = 0; i < samples; ++i) put16(sampleFormat);
  out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

// Moves the exponent from a bias of 127 to one of 15 by subtracting 112 and keeps the top 10
// mantissa bits. 0.5 has exponent 126, which becomes 14, so the result is 0x3800. Only zero and
// values in the normal half range may be passed.
uint16_t halfOf(float v) {
  // Exact for the values used here (normal halves).
  uint32_t b;
  std::memcpy(&b, &v, 4);
  const uint32_t sign = b >> 31, e = (b >> 23) & 255, m = b & 0x7FFFFF;
  if (e == 0) return uint16_t(sign << 15);
  return uint16_t(sign << 15 | (e - 112) << 10 | m >> 13);
}

uint32_t srgbByte(double linear) {
  const double e = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
  // The clamp comes before the scaling, so light above white gives 255 and negative light gives 0.
  return uint32_t(std::lround(std::clamp(e, 0.0, 1.0) * 255));
}

uint32_t premultiplied(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  // Adding 127 rounds to nearest: 150 at alpha 100 is 15127 / 255 = 59, where plain division would
  // give 58.
  auto m = [a](uint32_t c) { return (c * a + 127) / 255; };
  return a << 24 | m(r) << 16 | m(g) << 8 | m(b);
}

// The samples of a TIFF the reference decoder wrote, as numbers (integers
// as they are, fixed point and floats as their values).
struct TiffSamples {
  // Format starts at 1, unsigned, which is what TIFF means when the tag is absent. Bits starts at
  // 0, so a file that never states a depth is given up below.
  uint32_t width = 0, height = 0, samples = 0, bits = 0, format = 1;
  std::vector<double> values;
};

// Reads little-endian files with the pixels in one strip. On failure the result has no values and
// zero sizes, which the caller's size assertions catch.
TiffSamples readTiff(const Bytes& b) {
  TiffSamples t;
  if (b.size() < 8 || b[0] != 'I') return t;
  auto u16 = [&b](size_t at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8; };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  const uint32_t ifd = u32(4), n = u16(ifd);
  uint32_t offset = 0, bytes = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const size_t e = ifd + 2 + 12 * i;
    const uint32_t tag = u16(e), type = u16(e + 2), count = u32(e + 4);
    // One or two 16-bit values are stored in the entry's own field; everything else is read as 32
    // bits, either the value itself or an offset.
    const uint32_t value = type == 3 && count <= 2 ? u16(e + 8) : u32(e + 8);
    // For tags with one value a sample, the first stands for all. With three or more samples it is
    // read from the array the field points to.
    auto first16 = [&] { return count <= 2 ? u16(e + 8) : u16(value); };
    if (tag == 256) t.width = value;
    if (tag == 257) t.height = value;
    if (tag == 258) t.bits = first16();
    if (tag == 273) offset = value;
    if (tag == 277) t.samples = value;
    if (tag == 279) bytes = value;
    if (tag == 339) t.format = first16();
  }
  const uint32_t step = t.bits / 8;
  // A step of 0 would keep the loop below from advancing. The sum is made in 64 bits so that it
  // cannot wrap before it is compared.
  if (step == 0 || uint64_t(offset) + bytes > b.size()) return TiffSamples();
  for (uint32_t at = offset; at + step <= offset + bytes; at += step) {
    if (t.bits == 16 && t.format == 3) {
      const uint32_t h = u16(at), e = (h >> 10) & 31, m = h & 1023;
      // The same split as in the decoder: 0x3800 has exponent 14, so it is 1024 x 2^-11 = 0.5.
      const double v = e == 0 ? std::ldexp(double(m), -24) : std::ldexp(double(m | 1024), int(e) - 25);
      t.values.push_back(h >> 15 ? -v : v);
    } else if (t.bits == 16) {
      // Signed 16-bit samples are fixed point with 13 fraction bits, unsigned ones stay integers
      // up to 65535.
      t.values.push_back(t.format == 2 ? int16_t(u16(at)) / 8192.0 : double(u16(at)));
    } else if (t.format == 3) {
      const uint32_t w = u32(at);
      float f;
      std::memcpy(&f, &w, 4);
      t.values.push_back(f);
    } else {
      t.values.push_back(t.format == 2 ? int32_t(u32(at)) / 16777216.0 : double(u32(at)));
    }
  }
  return t;
}

// Each case writes a TIFF, encodes it with the reference encoder, and compares this decoder's
// pixels with the reference decoder's samples of the same file. Expected values come from those
// samples and not from the input table, so any loss in encoding affects both sides alike.
TEST(JpegXrImage, WiderSamplesMatchTheReferenceDecodersSamples) {
  if (std::system("command -v JxrEncApp >/dev/null 2>&1 && command -v JxrDecApp >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "JxrEncApp and JxrDecApp (libjxr-tools) not installed";
  // The process id keeps test runs going on at the same time out of each other's files.
  const std::string dir = ::testing::TempDir() + "jxr-wide-" + std::to_string(::getpid());
  ASSERT_EQ(std::system(("mkdir -p " + dir).c_str()), 0);
  constexpr uint32_t kW = 4, kH = 2;
  // Linear light values: black, mid grey, white, the sRGB toe, a value above
  // white, and small and large alphas.
  const float rgb[kW * kH][4] = {{0, 0.5f, 1, 1},      {0.25f, 0.0031f, 2, 0.5f},    {0.1f, 0.2f, 0.3f, 0},
                                 {1, 1, 1, 0.25f},     {0.75f, 0.125f, 0.0625f, 1}, {0.5f, 0.5f, 0.5f, 0.75f},
                                 {0, 0, 0, 0.5f},      {0.875f, 0.375f, 0.625f, 1}};
  // sampleFormat: 1 unsigned, 2 fixed point (signed), 3 float.
  struct Case {
    const char* name;
    const char* format;  // the encoder's -c code and alpha option
    uint16_t bits, samples, sampleFormat;
    bool alpha;
  } cases[] = {
      {"128-bit float RGB", "15", 32, 3, 3, false},
      {"96-bit fixed point RGB", "14", 32, 3, 2, false},
      {"48-bit half RGB", "12", 16, 3, 3, false},
      {"64-bit half RGBA, interleaved", "25 -a 3", 16, 4, 3, true},
      {"128-bit float RGBA, planar", "28 -a 2", 32, 4, 3, true},
      {"48-bit RGB", "10", 16, 3, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes pixels;
    for (const auto& p : rgb)
      for (int i = 0; i < c.samples; ++i) {
        const float v = p[i];
        uint32_t word;
        // 24 fraction bits: 0.25 is stored as 4194304, and the table's largest value, 2, as
        // 33554432, well inside 32 bits.
        if (c.sampleFormat == 2) word = uint32_t(int32_t(std::lround(double(v) * (1 << 24))));
        else if (c.sampleFormat == 3 && c.bits == 32) std::memcpy(&word, &v, 4);
        else if (c.sampleFormat == 3) word = halfOf(v);
        else word = uint32_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 65535));
        // Low byte first, to match the TIFF's byte order.
        for (int k = 0; k < c.bits / 8; ++k) pixels.push_back(uint8_t(word >> (8 * k)));
      }
    const std::string in = dir + "/in.tif", out = dir + "/out.jxr", back = dir + "/back.tif";
    {
      const Bytes tif = tiffFile(kW, kH, c.bits, c.samples, c.sampleFormat, c.alpha, pixels);
      // The inner block closes the stream, so the whole file is written out before the encoder
      // opens it.
      std::ofstream f(in, std::ios::binary);
      f.write(reinterpret_cast<const char*>(tif.data()), std::streamsize(tif.size()));
    }
    // All cases share these file names. Removing the old output keeps a tool that writes nothing
    // from passing with the previous case's file.
    std::remove(out.c_str());
    std::remove(back.c_str());
    ASSERT_EQ(std::system(("JxrEncApp -i " + in + " -o " + out + " -c " + c.format + " >/dev/null 2>&1").c_str()), 0);
    ASSERT_EQ(std::system(("JxrDecApp -i " + out + " -o " + back + " >/dev/null 2>&1").c_str()), 0);
    const TiffSamples peer = readTiff(readFile(back));
    ASSERT_EQ(peer.width, kW);
    ASSERT_EQ(peer.height, kH);
    // Guards the indexing below, which steps by the sample count found in the file and not by the
    // case's own.
    ASSERT_EQ(peer.values.size(), size_t(kW * kH) * peer.samples);
    // The peer's samples through the rules: 16-bit integers keep their high
    // byte, numbers are linear light for the sRGB curve, alpha linear.
    std::vector<uint32_t> want;
    for (uint32_t i = 0; i < kW * kH; ++i) {
      const double* v = &peer.values[size_t(i) * peer.samples];
      auto colour = [&](int k) {
        const double x = v[peer.samples == 1 ? 0 : k];
        return peer.format == 1 ? uint32_t(x) >> 8 : srgbByte(x);
      };
      const uint32_t r = colour(0), g = colour(1), b = colour(2);
      if (!c.alpha) {
        want.push_back(0xFF000000u | r << 16 | g << 8 | b);
        continue;
      }
      const auto a = uint32_t(std::lround(std::clamp(v[3], 0.0, 1.0) * 255));
      // The encoder option tells whether alpha was stored as its own plane, which decides the kind
      // of multiplication expected.
      if (std::strstr(c.format, "-a 2")) {
        // A separate plane over linear light: the stored (clamped) colour
        // multiplied in linear light.
        auto m = [&](int k) { return srgbByte(std::min(v[k], 1.0) * a / 255.0); };
        // Colour 2 at alpha 128 is cut to 1 first, then gives 128 / 255 of white light, which is
        // byte 188 and not 128.
        want.push_back(a << 24 | m(0) << 16 | m(1) << 8 | m(2));
      } else {
        want.push_back(premultiplied(r, g, b, a));
      }
    }
    const Bytes file = readFile(out);
    FixedImageDecodeHost host(8192, 8192, 30);
    BitmapImage image;
    ASSERT_TRUE(decodeJpegXrImage(file.data(), file.size(), &image, &host, false));
    const std::vector<uint32_t> got = pixelsOf(image);
    ASSERT_EQ(got.size(), want.size());
    // One step of difference is allowed in each channel. For a separate plane the decoder rounds
    // the colour to a byte before scaling it, while the expected value is rounded once.
    for (size_t i = 0; i < got.size(); ++i)
      for (int sh = 0; sh < 32; sh += 8)
        EXPECT_LE(std::abs(int((got[i] >> sh) & 0xFF) - int((want[i] >> sh) & 0xFF)), 1)
            << "pixel " << i << ": " << std::hex << got[i] << " not " << want[i];
    // Enough by itself because the table has alphas below 1, so each alpha case has translucent
    // pixels.
    EXPECT_EQ(image.hasAlpha(), c.alpha);
  }
  std::system(("rm -rf " + dir).c_str());
}

// The sample rules of the formats the reference encoder does not write
// from our inputs, value by value.
TEST(JpegXrImage, SampleRulesOfEachFormatKind) {
  struct Case {
    const char* name;
    int format;
    // Raw values as the codec hands them over, so floats are given by their bits: 0x3F000000 is
    // 0.5 and 0x3F800000 is 1.
    std::vector<int32_t> samples;
    bool separate;
    uint32_t want;
  } cases[] = {
      {"8-bit BGR as RGB", 1, {0x12, 0x34, 0x56}, false, 0xFF123456},
      {"8-bit grey", 48, {0x80}, false, 0xFF808080},
      {"16-bit grey keeps the high byte", 49, {0xABCD}, false, 0xFFABABAB},
      {"5-5-5 replicated", 55, {31, 16, 1}, false, 0xFFFF8408},
      {"5-6-5 replicated", 56, {31, 63, 0}, false, 0xFFFFFF00},
      {"10-10-10 high bits", 57, {1023, 512, 3}, false, 0xFFFF8000},
      {"CMYK: 255 - C - K", 20, {10, 20, 200, 30}, false, 0xFFD7CD19},
      {"CMYK clamps at 0", 20, {200, 0, 0, 100}, false, 0xFF009B9B},
      {"16-bit CMYK", 22, {0x0A00, 0x1400, 0xC800, 0x1E00}, false, 0xFFD7CD19},
      {"CMYK with alpha", 21, {0, 0, 0, 0, 128}, false, 0x80808080},
      {"n-channel: the first three", 24, {1, 2, 3}, false, 0xFF010203},
      {"n-channel with alpha: the last of nine samples", 35, {1, 2, 3, 0, 0, 0, 0, 0, 128}, false, 0x80010102},
      {"premultiplied BGRA clamps colour to alpha", 17, {200, 100, 50, 100}, false, 0x64646432},
      {"straight BGRA premultiplied", 11, {255, 128, 0, 128}, false, 0x80804000},
      {"RGBE: mantissa x 2^(e - 136)", 58, {128, 64, 0, 129}, false, 0xFFFFBC00},
      {"RGBE exponent 0 is black", 58, {255, 255, 255, 0}, false, 0xFF000000},
      {"fixed 16: 2^13 is white", 7, {8192, 4096, -8192}, false, 0xFFFFBC00},
      {"fixed 32: 2^24 is white", 9, {1 << 24, 1 << 23, 0}, false, 0xFFFFBC00},
      {"half: 1.0, 0.5, NaN", 8, {0x3C00, 0x3800, 0x7E00}, false, 0xFFFFBC00},
      {"float RGBA over a separate plane", 16, {0x3F000000, 0x3F800000, 0, 0x3F000000}, true, 0x808ABC00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> s = c.samples;
    // The conversion reads at most 16 samples, so padding to 16 lets a case list only the samples
    // that matter.
    s.resize(16, 0);
    EXPECT_EQ(jpegXrPixelToArgb(c.format, s.data(), c.separate), c.want) << std::hex << jpegXrPixelToArgb(c.format, s.data(), c.separate);
  }
}

}  // namespace jpegxr_decoder_test
}  // namespace tq
