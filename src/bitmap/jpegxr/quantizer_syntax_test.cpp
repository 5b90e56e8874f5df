/*
 * Writes quantisers with the real bit writer and reads them back, comparing the returned mode, the
 * QPs and the bits that follow. Bits carries the data from writer to reader: everything is written
 * first, then reader() is called.
 */
#include "bitmap/jpegxr/quantizer_syntax.h"

#include <gtest/gtest.h>

#include <vector>

#include "bitmap/jpegxr/bit_io.h"
#include "bitmap/jpegxr/memory_stream.h"

namespace tq::jxr {
namespace {

// Bits written by a test, then read back.
struct Bits {
  JpegXrMemoryStream stream;
  // Declared after stream because it is constructed with its address.
  JpegXrBitWriter out{&stream};
  std::vector<uint8_t> bytes;
  JpegXrBitReader reader() {
    // Aligned before copying because the bits rarely fill whole bytes: the first case writes 8 + 3
    // = 11.
    out.align();
    bytes.assign(stream.data(), stream.data() + stream.size());
    return JpegXrBitReader(bytes.data(), bytes.size());
  }
};

TEST(JpegXrQuantizerSyntax, ComponentModes) {
  struct Case {
    uint32_t channels;
    int mode;
    uint8_t written[4];
    uint8_t read[4];
  } cases[] = {
      {1, 0, {9, 9, 9, 9}, {9, 1, 1, 1}},     // one channel: no mode bits
      {3, 0, {7, 0, 0, 0}, {7, 7, 7, 1}},
      {3, 1, {7, 20, 0, 0}, {7, 20, 20, 1}},
      {4, 2, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {3, 3, {0, 0, 0, 0}, {1, 1, 1, 1}},     // mode 3 keeps the QPs
  };
  for (const Case& c : cases) {
    Bits b;
    writeQuantizer(b.out, c.channels, c.written, c.mode);
    b.out.bits(0x5, 3);  // what follows stays in step
    JpegXrBitReader in = b.reader();
    // Starting from 1 shows which entries the reader left alone.
    uint8_t qps[16] = {1, 1, 1, 1};
    EXPECT_EQ(readQuantizer(in, c.channels, qps), c.channels > 1 ? c.mode : 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(qps[i], c.read[i]) << c.mode << " " << i;
    EXPECT_EQ(in.bits(3), 5u);
  }
  Bits b;
  // Only the mode is written, since 16 channels fail before any QP is read.
  b.out.bits(2, 2);
  JpegXrBitReader in = b.reader();
  uint8_t qps[16] = {};
  EXPECT_EQ(readQuantizer(in, 16, qps), -5);
}

}  // namespace
}  // namespace tq::jxr
