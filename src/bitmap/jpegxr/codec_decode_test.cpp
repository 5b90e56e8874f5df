// The decoder against the reference decoder's pixels of the committed
// reference-encoder streams, the macroblock delivery order, region decoding
// by tile row and damaged codestreams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bitmap/jpegxr/codec.h"
#include "bitmap/jpegxr/container.h"
#include "bitmap/jpegxr/pixel_formats.h"

// The system's JPEG XR library loses the working storage of an interleaved
// alpha plane's decoder at the end of every such decode (its own decoder
// tool does the same); leak checks leave the library's allocations out.
extern "C" const char* __lsan_default_suppressions() { return "leak:libjpegxr.so\n"; }

namespace tq {
namespace jxr_decode_test {

using Bytes = std::vector<uint8_t>;

Bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Reference pixels: binary PNM (P5/P6) or a 32-bit bottom-up BMP (BGRA).
struct Picture {
  uint32_t width = 0, height = 0, channels = 0;
  std::vector<int32_t> samples;  // RGB(A) or grey, row by row
};

Picture readReference(const std::string& path) {
  Bytes b = readFile(path);
  Picture p;
  if (b.size() > 2 && b[0] == 'B' && b[1] == 'M') {
    auto u32 = [&b](size_t at) { return uint32_t(b[at]) | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24; };
    uint32_t offset = u32(10);
    p.width = u32(18);
    p.height = u32(22);
    p.channels = 4;
    p.samples.resize(size_t(p.width) * p.height * 4);
    for (uint32_t y = 0; y < p.height; ++y)
      for (uint32_t x = 0; x < p.width; ++x) {
        const uint8_t* s = &b[offset + (size_t(p.height - 1 - y) * p.width + x) * 4];
        int32_t* d = &p.samples[(size_t(y) * p.width + x) * 4];
        d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = s[3];
      }
    return p;
  }
  unsigned maxval = 0;
  int consumed = 0;
  char kind = 0;
  if (std::sscanf(reinterpret_cast<const char*>(b.data()), "P%c %u %u %u%n", &kind, &p.width, &p.height, &maxval,
                  &consumed) != 4)
    return p;
  p.channels = kind == '6' ? 3 : 1;
  size_t at = size_t(consumed) + 1;
  p.samples.assign(b.begin() + long(at), b.begin() + long(at + size_t(p.width) * p.height * p.channels));
  return p;
}

struct Collected {
  uint32_t width = 0, height = 0, channels = 0;
  std::vector<int32_t> samples;
  std::vector<std::pair<int32_t, int32_t>> order;
};

void collect(JpegXrCodec* codec, int32_t column, int32_t row, int32_t* buffer) {
  auto* c = static_cast<Collected*>(codec->userData());
  c->order.push_back({column, row});
  for (int32_t j = 0; j < 16; ++j)
    for (int32_t i = 0; i < 16; ++i) {
      int64_t x = int64_t(column) * 16 + i, y = int64_t(row) * 16 + j;
      if (x >= c->width || y >= c->height) continue;
      std::memcpy(&c->samples[(size_t(y) * c->width + size_t(x)) * c->channels], buffer + (j * 16 + i) * c->channels,
                  sizeof(int32_t) * c->channels);
    }
}

struct CodecDeleter {
  void operator()(JpegXrCodec* c) const { JpegXrCodec::destroy(c); }
};
using CodecPtr = std::unique_ptr<JpegXrCodec, CodecDeleter>;

// Decodes image 0 of a container file as the texture decoder does.
int32_t decodeFile(const Bytes& file, Collected& out, int tileRow = -1, size_t cut = 0) {
  JpegXrContainer container;
  if (container.parse(file.data(), file.size()) != 0) return container.error();
  int format = container.pixelFormat(0);
  out.width = container.imageWidth(0);
  out.height = container.imageHeight(0);
  out.channels = kJpegXrPixelFormats[format].samples;
  out.samples.assign(size_t(out.width) * out.height * out.channels, -1);
  CodecPtr codec(JpegXrCodec::createDecoder());
  codec->setUserData(&out)->setOutputCallback(collect);
  codec->setExpectedImage(format, out.width, out.height, container.alphaOffset(0) != 0, false);
  // The reference encoder writes the file's size as the planar alpha byte
  // count: the alpha codestream ends at the end of the file at most.
  if (container.alphaOffset(0) && container.alphaOffset(0) < file.size())
    codec->setAlphaCodestream(file.data() + container.alphaOffset(0),
                              std::min<size_t>(container.alphaByteCount(0), file.size() - container.alphaOffset(0)));
  codec->setTileRowFilter(tileRow);
  size_t length = container.imageByteCount(0);
  std::vector<uint8_t> copy(file.begin() + container.imageOffset(0),
                            file.begin() + container.imageOffset(0) + long(cut ? cut : length));
  int32_t r = codec->decode(copy.data(), copy.size(), false);
  EXPECT_EQ(r, codec->error());
  return r;
}

const char* const kFixtures[] = {
    "rgb20x17_lossless",
    "rgb20x17_q40_420_spatial",
    "rgb100x40_tiled2x2",
    "bgra20x17_interleaved",
    "rgb100x40_q20_422_spatial_o0",
    "rgb100x40_q8_444_spatial_o1",
    "rgb100x40_q30_420_freq_o2",
    "rgb100x40_lossless_spatial_o0_tiled",
    "grey40x24_q12",
    "bgra100x40_planar_q10",
};

TEST(JpegXrDecode, ReferenceDecoderPixelsOnReferenceEncoderStreams) {
  for (const char* name : kFixtures) {
    SCOPED_TRACE(name);
    std::string base = std::string(TQ_JXR_TESTDATA) + "/";
    bool bmp = std::strncmp(name, "bgra", 4) == 0;
    Picture want = readReference(base + "expected/" + name + (bmp ? ".bmp" : ".pnm"));
    Collected got;
    ASSERT_EQ(decodeFile(readFile(base + name + ".jxr"), got), 0);
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    ASSERT_EQ(got.channels, want.channels);
    size_t first = 0;
    while (first < got.samples.size() && got.samples[first] == want.samples[first]) ++first;
    EXPECT_EQ(first, got.samples.size()) << "first difference: sample " << first % got.channels << " of pixel "
                                         << first / got.channels << ": " << got.samples[first] << " not "
                                         << want.samples[first];
    // Every macroblock of the padded image once, in raster order.
    uint32_t columns = (got.width + 15) / 16, rows = (got.height + 15) / 16;
    ASSERT_EQ(got.order.size(), size_t(columns) * rows);
    for (size_t i = 0; i < got.order.size(); ++i) {
      EXPECT_EQ(got.order[i].first, int32_t(i % columns));
      EXPECT_EQ(got.order[i].second, int32_t(i / columns));
    }
  }
}

TEST(JpegXrDecode, TileRowFilterDecodesOnlyThatRegion) {
  std::string base = std::string(TQ_JXR_TESTDATA) + "/";
  Bytes file = readFile(base + "rgb100x40_tiled2x2.jxr");
  Collected whole;
  ASSERT_EQ(decodeFile(file, whole), 0);
  JpegXrContainer container;
  ASSERT_EQ(container.parse(file.data(), file.size()), 0);
  CodecPtr header(JpegXrCodec::createDecoder());
  ASSERT_EQ(header->decode(file.data() + container.imageOffset(0), container.imageByteCount(0), true), 0);
  ASSERT_EQ(header->tileRows(), 2u);
  uint32_t firstRow = header->tileRowHeight(0);
  for (int tileRow = 0; tileRow < 2; ++tileRow) {
    SCOPED_TRACE(tileRow);
    Collected part;
    ASSERT_EQ(decodeFile(file, part, tileRow), 0);
    uint32_t from = tileRow ? firstRow : 0, to = tileRow ? 3 : firstRow;  // 48 rows = 3 macroblock rows
    ASSERT_EQ(part.order.size(), size_t(7) * (to - from));
    EXPECT_EQ(part.order.front(), std::make_pair(0, int32_t(from)));
    EXPECT_EQ(part.order.back(), std::make_pair(6, int32_t(to - 1)));
    // The rows of the region equal the whole decode; nothing else is written.
    for (uint32_t y = 0; y < part.height; ++y) {
      bool inside = y >= from * 16 && y < to * 16;
      for (uint32_t x = 0; x < part.width * 3; ++x) {
        size_t k = size_t(y) * part.width * 3 + x;
        if (inside ? part.samples[k] != whole.samples[k] : part.samples[k] != -1) {
          ADD_FAILURE() << "row " << y << " sample " << x;
          return;
        }
      }
    }
  }
  Collected bad;
  EXPECT_EQ(decodeFile(file, bad, 2), -1);
}

TEST(JpegXrDecode, OutputFormatsThePlanesCannotGiveAreRefused) {
  // A grey codestream whose header asks for packed RGB, CMYK or n-channel
  // output (the output byte, the twelfth): refused before the library,
  // which stops the process on such streams. In this process (the fuzzer's
  // mode) one-bit output is refused too.
  std::string base = std::string(TQ_JXR_TESTDATA) + "/";
  Bytes file = readFile(base + "grey40x24_q12.jxr");
  JpegXrContainer container;
  ASSERT_EQ(container.parse(file.data(), file.size()), 0);
  Bytes codestream(file.begin() + container.imageOffset(0),
                   file.begin() + container.imageOffset(0) + container.imageByteCount(0));
  ASSERT_EQ(codestream[11], 0x01);  // Y only, 8 bits
  Collected got;
  got.width = 40, got.height = 24, got.channels = 3;
  got.samples.assign(40 * 24 * 3, -1);
  for (uint8_t output : {uint8_t(0x78), uint8_t(0x79), uint8_t(0x7A), uint8_t(0x41), uint8_t(0x61), uint8_t(0x00)}) {
    codestream[11] = output;
    CodecPtr codec(JpegXrCodec::createDecoder());
    codec->setUserData(&got)->setOutputCallback(collect)->setUnsafeInProcessDecoding(output == 0x00);
    EXPECT_EQ(codec->decode(codestream.data(), codestream.size(), false), -5) << int(output);
  }
  EXPECT_TRUE(got.order.empty());
}

TEST(JpegXrDecode, AYOnlyImageGivesRgbWithItsLumaInEveryChannel) {
  // What the reference encoder writes for an RGB picture with -d 0: the
  // container and the header say 8-bit RGB, the only plane is luma.
  std::string base = std::string(TQ_JXR_TESTDATA) + "/";
  Bytes file = readFile(base + "grey40x24_q12.jxr");
  Picture want = readReference(base + "expected/grey40x24_q12.pnm");
  JpegXrContainer container;
  ASSERT_EQ(container.parse(file.data(), file.size()), 0);
  Bytes codestream(file.begin() + container.imageOffset(0),
                   file.begin() + container.imageOffset(0) + container.imageByteCount(0));
  codestream[11] = 0x71;
  Collected got;
  got.width = 40, got.height = 24, got.channels = 3;
  got.samples.assign(40 * 24 * 3, -1);
  CodecPtr codec(JpegXrCodec::createDecoder());
  codec->setUserData(&got)->setOutputCallback(collect);
  codec->setExpectedImage(0, 40, 24, false, false);  // 24bppRGB
  ASSERT_EQ(codec->decode(codestream.data(), codestream.size(), false), 0);
  ASSERT_EQ(want.samples.size(), size_t(40 * 24));
  for (size_t i = 0; i < want.samples.size(); ++i)
    for (size_t c = 0; c < 3; ++c) ASSERT_EQ(got.samples[i * 3 + c], want.samples[i]) << i;
}

TEST(JpegXrDecode, TruncatedCodestreamsEndWithTheStickyError) {
  std::string base = std::string(TQ_JXR_TESTDATA) + "/";
  for (const char* name : {"rgb100x40_q8_444_spatial_o1", "rgb100x40_tiled2x2", "rgb100x40_q30_420_freq_o2"}) {
    SCOPED_TRACE(name);
    Bytes file = readFile(base + name + ".jxr");
    JpegXrContainer container;
    ASSERT_EQ(container.parse(file.data(), file.size()), 0);
    size_t length = container.imageByteCount(0);
    // The decode of a cut copy never reads past it (ASan checks the exact
    // allocation) and ends: the missing bytes read as 1-bits, so the result
    // is an error (sticky, decodeFile checks) or garbage. Cut right after the
    // headers, it is an error.
    for (size_t cut : {size_t(40), length / 4, length / 2, length - 1}) {
      Collected got;
      int32_t r = decodeFile(file, got, -1, cut);
      EXPECT_LE(r, 0) << cut;
      if (cut == 40) {
        EXPECT_LT(r, 0) << cut;
      }
    }
  }
}

}  // namespace jxr_decode_test
}  // namespace tq
