/*
 * Checks how the codec reads and writes its headers, validates settings and lays out tiles, mostly
 * without decoding any pixels. Headers come from three sources: sample files on disk, the
 * encoder's own header writer, and bits assembled by hand. Each goes into a decoder whose getters
 * or negative result code are then compared with expected values. Errors stick to a codec and a
 * second header is refused, so nearly every case creates a codec of its own. Settings have to be
 * made before the call that reads headers or prepares the encode.
 */
#include "bitmap/jpegxr/codec.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bitmap/jpegxr/bit_io.h"
#include "bitmap/jpegxr/container.h"
#include "bitmap/jpegxr/pixel_formats.h"

namespace tq {
namespace {

using Bytes = std::vector<uint8_t>;

// Loads a sample file and locates its first image. The codestream pointer refers into the file
// member, so a copied Fixture would still point at the original's bytes; pass it by reference and
// keep it alive while a decoder reads from it.
struct Fixture {
  Bytes file;
  JpegXrContainer container;
  const uint8_t* codestream = nullptr;
  size_t length = 0;
  explicit Fixture(const char* name) {
    std::ifstream f(std::string(TQ_JXR_TESTDATA) + "/" + name, std::ios::binary);
    file.assign(std::istreambuf_iterator<char>(f), {});
    // EXPECT rather than ASSERT, because a fatal assertion returns from the function and cannot be
    // used in a constructor.
    EXPECT_EQ(container.parse(file.data(), file.size()), 0);
    codestream = file.data() + container.imageOffset(0);
    length = container.imageByteCount(0);
  }
};

// Codecs are released through destroy, not delete. Holding them in a unique_ptr also frees them
// when a failed ASSERT leaves the test early.
struct CodecDeleter {
  void operator()(JpegXrCodec* c) const { JpegXrCodec::destroy(c); }
};
using CodecPtr = std::unique_ptr<JpegXrCodec, CodecDeleter>;

// Gives a new decoder the format, size and alpha layout stated by the container, which the
// codestream header then has to match.
CodecPtr decoderFor(Fixture& f) {
  CodecPtr c(JpegXrCodec::createDecoder());
  c->setExpectedImage(f.container.pixelFormat(0), f.container.imageWidth(0), f.container.imageHeight(0),
                      f.container.alphaOffset(0) != 0, false);
  return c;
}

TEST(JpegXrCodec, ReadsTheHeadersOfReferenceEncoderStreams) {
  struct Case {
    const char* file;
    uint32_t width, height, paddedWidth, paddedHeight, tileColumns, tileRows;
    uint32_t internalFormat, channels, overlap;
    bool frequency, alpha;
  };
  // Padded sizes are the image sizes rounded up to 16: 100 x 40 becomes 112 x 48. Internal formats
  // 1, 2 and 3 go with the 4:2:0, 4:2:2 and 4:4:4 files, 0 with grey. The last row has alpha in
  // the file but expects none in the header, since its alpha is a separate codestream.
  const Case cases[] = {
      {"rgb20x17_lossless.jxr", 20, 17, 32, 32, 1, 1, 3, 3, 1, true, false},
      {"rgb20x17_q40_420_spatial.jxr", 20, 17, 32, 32, 1, 1, 1, 3, 2, false, false},
      {"rgb100x40_tiled2x2.jxr", 100, 40, 112, 48, 2, 2, 3, 3, 1, true, false},
      {"bgra20x17_interleaved.jxr", 20, 17, 32, 32, 1, 1, 3, 3, 1, true, true},
      {"rgb100x40_q20_422_spatial_o0.jxr", 100, 40, 112, 48, 1, 1, 2, 3, 0, false, false},
      {"rgb100x40_q8_444_spatial_o1.jxr", 100, 40, 112, 48, 1, 1, 3, 3, 1, false, false},
      {"rgb100x40_q30_420_freq_o2.jxr", 100, 40, 112, 48, 1, 1, 1, 3, 2, true, false},
      {"rgb100x40_lossless_spatial_o0_tiled.jxr", 100, 40, 112, 48, 3, 2, 3, 3, 0, false, false},
      {"grey40x24_q12.jxr", 40, 24, 48, 32, 1, 1, 0, 1, 1, true, false},
      {"bgra100x40_planar_q10.jxr", 100, 40, 112, 48, 1, 1, 3, 3, 1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Fixture f(c.file);
    CodecPtr codec = decoderFor(f);
    ASSERT_EQ(codec->readHeaders(f.codestream, f.length, false), 0);
    EXPECT_EQ(codec->width(), c.width);
    EXPECT_EQ(codec->height(), c.height);
    EXPECT_EQ(codec->paddedWidth(), c.paddedWidth);
    EXPECT_EQ(codec->paddedHeight(), c.paddedHeight);
    EXPECT_EQ(codec->isTiled(), c.tileColumns * c.tileRows > 1);
    EXPECT_EQ(codec->tileColumns(), c.tileColumns);
    EXPECT_EQ(codec->tileRows(), c.tileRows);
    // Tile sizes are counted in macroblocks, so together they must cover the padded image: 112 /
    // 16 = 7 across and 48 / 16 = 3 down, however the tiles are split.
    uint32_t sumW = 0, sumH = 0;
    for (uint32_t i = 0; i < c.tileColumns; ++i) sumW += codec->tileColumnWidth(i);
    for (uint32_t i = 0; i < c.tileRows; ++i) sumH += codec->tileRowHeight(i);
    EXPECT_EQ(sumW, c.paddedWidth / 16);
    EXPECT_EQ(sumH, c.paddedHeight / 16);
    EXPECT_EQ(codec->internalColorFormat(), c.internalFormat);
    EXPECT_EQ(codec->channelCount(), c.channels);
    EXPECT_EQ(codec->overlapMode(), c.overlap);
    EXPECT_EQ(codec->frequencyMode(), c.frequency);
    EXPECT_EQ(codec->hasAlphaPlane(), c.alpha);
    EXPECT_EQ(codec->alphaPlane() != nullptr, c.alpha);
    EXPECT_EQ(codec->outputBitDepth(), 1u);
    // Index entries are offsets from the tile data, rising, inside the data.
    uint32_t entries = codec->indexEntryCount();
    // Frequency mode stores each band of a tile separately and needs an index entry for each. A
    // bandsPresent of 0 means four bands, 3 means DC alone, so a 2 x 2 tiling with all bands has 4
    // * 4 = 16 entries. Spatial mode needs one per tile.
    uint32_t perTile = c.frequency ? 4 - codec->bandsPresent() : 1;
    if (c.frequency || c.tileColumns * c.tileRows > 1) {
      EXPECT_EQ(entries, c.tileColumns * c.tileRows * perTile);
    }
    for (uint32_t i = 0; i < entries; ++i)
      EXPECT_LT(codec->tileDataBase() + codec->indexEntry(i), f.length) << i;
  }
}

TEST(JpegXrCodec, HeaderOnlyAnswersTheTileLayoutWithoutThePlaneHeader) {
  Fixture f("rgb100x40_tiled2x2.jxr");
  CodecPtr codec = decoderFor(f);
  // The plane header onward is garbage: header-only never reads it.
  Bytes cut(f.codestream, f.codestream + 30);
  // The length stays plausible at 200 bytes, so success cannot be explained by the data simply
  // ending after the image header.
  cut.resize(200, 0xEE);
  ASSERT_EQ(codec->decode(cut.data(), cut.size(), true), 0);
  EXPECT_TRUE(codec->isTiled());
  EXPECT_EQ(codec->tileColumns(), 2u);
  EXPECT_EQ(codec->tileRows(), 2u);
  // One past the last: the padded width in macroblocks (7) minus the last
  // tile's start.
  EXPECT_EQ(codec->tileColumnWidth(2), 7u - codec->tileColumnWidth(0));
  // With two columns the last tile starts where tile 0 ends, which is why index 2 above still
  // gives a remainder. Indices further out answer 0.
  EXPECT_EQ(codec->tileColumnWidth(3), 0u);
}

TEST(JpegXrCodec, HeaderChecks) {
  Fixture f("rgb20x17_lossless.jxr");
  Fixture a("bgra20x17_interleaved.jxr");
  // Alpha expected (pixel format with alpha, no separate alpha) but the
  // format byte has none: -5.
  CodecPtr c(JpegXrCodec::createDecoder());
  c->setExpectedImage(17, 20, 17, false, false);  // 32bppBGRA-like, with alpha
  EXPECT_EQ(c->decode(f.codestream, f.length, true), -5);
  // Wrong size.
  CodecPtr s(JpegXrCodec::createDecoder());
  // The stream is 20 wide; a difference of one pixel is enough for a refusal.
  s->setExpectedImage(1, 21, 17, false, false);
  EXPECT_EQ(s->decode(f.codestream, f.length, true), -5);
  // The alpha plane travelling apart: the format byte must not say alpha.
  CodecPtr sep(JpegXrCodec::createDecoder());
  // The same stream is accepted in the header table above, where its alpha is expected to be
  // interleaved; only the separate-alpha argument makes it fail here.
  sep->setExpectedImage(a.container.pixelFormat(0), 20, 17, true, false);
  EXPECT_EQ(sep->decode(a.codestream, a.length, true), -5);
  // Bad signature.
  Bytes bad(f.codestream, f.codestream + f.length);
  bad[0] = 'X';
  CodecPtr sig(JpegXrCodec::createDecoder());
  // A wrong signature has its own code, distinct from the -5 of a header that contradicts
  // expectations, and leaves the size at 0.
  EXPECT_EQ(sig->decode(bad.data(), bad.size(), true), -2);
  EXPECT_EQ(sig->width(), 0u);
  // A second header in the same codec: -5.
  CodecPtr twice = decoderFor(f);
  // A header-only pass counts as having read the header, so the same codec cannot go on to a full
  // decode afterwards.
  EXPECT_EQ(twice->decode(f.codestream, f.length, true), 0);
  EXPECT_EQ(twice->decode(f.codestream, f.length, true), -5);
}

// A hand-written header through the writer, read back.
Bytes writeHeaders(JpegXrCodec* codec, const std::vector<uint64_t>& index = {}) {
  JpegXrMemoryStream stream;
  JpegXrBitWriter out(&stream);
  // The index entries are supplied by the caller because no tile data is encoded here. With the
  // default empty list no entries are written, which one test below uses to produce a truncated
  // table.
  EXPECT_EQ(codec->writeHeadersForTesting(out, index.data(), uint32_t(index.size())), 0);
  return Bytes(stream.data(), stream.data() + stream.size());
}

TEST(JpegXrCodec, EncoderSettingsAndTheWrittenHeaderReadBack) {
  uint8_t margins[5] = {0, 0, 0, 0, 0};
  CodecPtr e(JpegXrCodec::createEncoder(20, 17, margins));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->paddedWidth(), 32u);
  EXPECT_EQ(e->paddedHeight(), 32u);
  // Zero margins are filled in by createEncoder: a height of 17 needs 15 more rows to reach 32,
  // and a width of 20 needs 12 more columns.
  EXPECT_EQ(margins[3], 15);
  EXPECT_EQ(margins[4], 12);
  // A margin set by the caller is not corrected: this set is refused for 20 x 17 and no codec is
  // created. A width of zero is refused too.
  uint8_t explicitBad[5] = {1, 0, 0, 0, 0};
  EXPECT_FALSE(JpegXrCodec::createEncoder(20, 17, explicitBad));
  EXPECT_FALSE(JpegXrCodec::createEncoder(0, 17, margins));

  e->setInternalColorFormat(3, 3)->setExternalColorFormat(7)->setOutputBitDepth(1)->setBandsPresent(0);
  e->setOverlapMode(1)->setLongWordFlag(1)->setProfile(111)->setLevel(255)->setLossless();
  // Errors stick, so one check after the chain covers every setter before it.
  ASSERT_EQ(e->error(), 0);
  Bytes header = writeHeaders(e.get());
  // "WMPHOTO", 0, 0x11, tiling byte, format byte with the short header bit,
  // output byte, then 0x00 0x13 0x00 0x10 (width - 1, height - 1).
  ASSERT_GE(header.size(), 16u);
  EXPECT_EQ(std::string(header.begin(), header.begin() + 7), "WMPHOTO");
  EXPECT_EQ(header[8], 0x11);
  EXPECT_EQ(header[9], 0x01);
  EXPECT_EQ(header[10], 0xC0);
  // External format 7 is in the upper four bits and bit depth 1 in the lower four.
  EXPECT_EQ(header[11], 0x71);
  EXPECT_EQ(header[12], 0x00);
  // 0x13 is 19, the width of 20 less one.
  EXPECT_EQ(header[13], 0x13);
  EXPECT_EQ(header[14], 0x00);
  EXPECT_EQ(header[15], 0x10);
  CodecPtr d(JpegXrCodec::createDecoder());
  d->setExpectedImage(1, 20, 17, false, false);
  ASSERT_EQ(d->readHeaders(header.data(), header.size(), false), 0);
  EXPECT_EQ(d->internalColorFormat(), 3u);
  EXPECT_EQ(d->channelCount(), 3u);
  EXPECT_EQ(d->overlapMode(), 1u);
  EXPECT_EQ(d->profile(), 111u);
  EXPECT_EQ(d->level(), 255u);
  // No index was passed and no tile data follows, so the tile data base has to be the very end of
  // what was written. A header field read too long or too short would move it.
  EXPECT_EQ(d->tileDataBase(), header.size());

  // Tiled, frequency mode, with alpha: the index table comes back.
  uint8_t m2[5] = {0, 0, 0, 0, 0};
  CodecPtr t(JpegXrCodec::createEncoder(160, 64, m2));
  // Three tile columns need six entries: the first three receive the widths, the last three the
  // start positions. The setter fills them in when they are zero.
  uint32_t widths[6] = {0, 0, 0, 0, 0, 0};
  t->setInternalColorFormat(3, 3)->setExternalColorFormat(7)->setOutputBitDepth(1)->setFrequencyMode(1);
  t->setAlphaPlane(1)->setTileColumns(3)->setTileColumnWidths(widths)->setUniformQuantizer(4);
  // 160 pixels are 10 macroblocks. 10 / 3 gives 3 for each column, and the last takes the
  // remainder, so the widths are 3, 3, 4 and the starts 0, 3, 6.
  EXPECT_EQ(widths[0], 3u);
  EXPECT_EQ(widths[1], 3u);
  EXPECT_EQ(widths[2], 4u);
  EXPECT_EQ(widths[3], 0u);
  EXPECT_EQ(widths[4], 3u);
  EXPECT_EQ(widths[5], 6u);
  std::vector<uint64_t> index;
  // Twelve entries are three tiles times four bands. From entry 1 on the values exceed 16 bits
  // with both halves nonzero, so an entry cut to 16 bits or with its halves swapped in the wrong
  // place would not compare equal overall.
  for (int i = 0; i < 12; ++i) index.push_back(uint64_t(i) * 0x10001);
  Bytes tiled = writeHeaders(t.get(), index);
  CodecPtr r(JpegXrCodec::createDecoder());
  r->setExpectedImage(17, 160, 64, false, false);
  ASSERT_EQ(r->readHeaders(tiled.data(), tiled.size(), false), 0);
  EXPECT_TRUE(r->isTiled());
  EXPECT_EQ(r->tileColumns(), 3u);
  EXPECT_EQ(r->tileColumnWidth(2), 4u);
  EXPECT_TRUE(r->hasAlphaPlane());
  ASSERT_EQ(r->indexEntryCount(), 12u);
  for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(r->indexEntry(i), index[i]);

  // Entry 0 was written as the single byte 0xFE (right after the start
  // code 0x00 0x01); 0xFD in its place also reads as 0 after one byte.
  size_t at = 0;
  for (size_t i = 0; i + 2 < tiled.size(); ++i) {
    if (tiled[i] == 0x00 && tiled[i + 1] == 0x01 && tiled[i + 2] == 0xFE) {
      at = i + 2;
      break;
    }
  }
  // A match gives at least 2, so 0 can only mean that the byte pattern was not found.
  ASSERT_NE(at, 0u);
  tiled[at] = 0xFD;
  CodecPtr fd(JpegXrCodec::createDecoder());
  ASSERT_EQ(fd->readHeaders(tiled.data(), tiled.size(), false), 0);
  EXPECT_EQ(fd->indexEntry(0), 0u);
  // Entry 1 still reading correctly proves that the replaced byte was consumed alone; a longer
  // escape would shift all the entries after it.
  EXPECT_EQ(fd->indexEntry(1), index[1]);
}

TEST(JpegXrCodec, StickyErrorsAndSetterRanges) {
  uint8_t margins[5] = {0, 0, 0, 0, 0};
  CodecPtr e(JpegXrCodec::createEncoder(16, 16, margins));
  testing::internal::CaptureStderr();
  // An unsupported external format is reported on stderr but is not an error: error() remains 0
  // and the codec can still be used.
  e->setExternalColorFormat(9);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unsupported external color format (9)! \n");
  EXPECT_EQ(e->error(), 0);
  EXPECT_EQ(e->outputBitDepth(), 0u);
  // An out-of-range band setting, by contrast, sets the sticky error that the following checks
  // rely on.
  e->setBandsPresent(4);
  EXPECT_EQ(e->error(), -5);
  e->setOverlapMode(1);  // a no-op now
  EXPECT_EQ(e->overlapMode(), 0u);
  // The codec was created as 16 x 16, yet its width now reads 0: after an error the getters stop
  // reporting real values.
  EXPECT_EQ(e->width(), 0u);
  // With the error already set, both calls return it even though they are given null pointers.
  EXPECT_EQ(e->encode(nullptr), -5);
  EXPECT_EQ(e->decode(nullptr, 0, true), -5);
  EXPECT_EQ(e->userData(), nullptr);
  JpegXrCodec::destroy(nullptr);
}

TEST(JpegXrCodec, VariableLengthWordsLevelsAndChannelCounts) {
  // Build a header by hand around a chosen plane header and profile block.
  auto stream = [](uint8_t internal, uint8_t extra, uint8_t level, uint32_t widthMinus1) {
    JpegXrMemoryStream s;
    JpegXrBitWriter w(&s);
    const char sig[8] = {'W', 'M', 'P', 'H', 'O', 'T', 'O', 0};
    for (char c : sig) w.bits(uint8_t(c), 8);
    w.bits(0x11, 8);
    w.bits(0x00, 8);           // no tiling, spatial, overlap 0
    w.bits(0x00, 8);           // long header
    w.bits(0x61, 8);           // output: N channels, 8 bits
    // The long header form stores each dimension less one in 32 bits, which leaves room for the
    // widths over 2000 used below.
    w.bits(widthMinus1, 32);
    w.bits(15, 32);
    w.bits(internal, 3);
    w.bits(0, 1);
    w.bits(3, 4);              // DC only
    // Internal format 6 is followed by a byte with the channel count less one in its upper four
    // bits: 0x70 means 8 channels and 0x80 means 9. For other formats the extra argument is
    // ignored.
    if (internal == 6) w.bits(extra, 8);
    w.bits(1, 1);              // DC uniform
    w.bits(0, 2);              // component mode 0
    w.bits(0, 8);
    // The profile block starts on a byte boundary, whereas the plane header above ends at an
    // arbitrary bit.
    w.align();
    w.bits(0, 8);              // profile block length 4 (0x0004)
    w.bits(4, 8);
    w.bits(111, 8);
    w.bits(level, 8);
    w.bits(0, 15);
    w.bits(1, 1);
    w.align();
    return Bytes(s.data(), s.data() + s.size());
  };
  // 9 channels (field 8) is refused; 8 (field 7) passes.
  CodecPtr nine(JpegXrCodec::createDecoder());
  Bytes n9 = stream(6, 0x80, 255, 15);
  EXPECT_EQ(nine->readHeaders(n9.data(), n9.size(), false), -5);
  CodecPtr eight(JpegXrCodec::createDecoder());
  Bytes n8 = stream(6, 0x70, 255, 15);
  EXPECT_EQ(eight->readHeaders(n8.data(), n8.size(), false), 0);
  EXPECT_EQ(eight->channelCount(), 8u);
  // Level 8: padded width 2048 passes, 2064 does not.
  CodecPtr ok(JpegXrCodec::createDecoder());
  Bytes l2048 = stream(0, 0, 8, 2047);
  EXPECT_EQ(ok->readHeaders(l2048.data(), l2048.size(), false), 0);
  CodecPtr wide(JpegXrCodec::createDecoder());
  // 2064 is the next multiple of 16 after 2048, so the two widths sit directly on either side of
  // the level's limit.
  Bytes l2064 = stream(0, 0, 8, 2063);
  EXPECT_EQ(wide->readHeaders(l2064.data(), l2064.size(), false), -5);
  // Levels below 4 are refused.
  CodecPtr low(JpegXrCodec::createDecoder());
  // The image is just 16 x 16 here, so its size cannot be what causes the refusal.
  Bytes l3 = stream(0, 0, 3, 15);
  EXPECT_EQ(low->readHeaders(l3.data(), l3.size(), false), -5);
}

TEST(JpegXrCodec, SizeLimitAndReadingPastTheEnd) {
  // A header claiming 8192 x 8192 is refused (-5) under the 4096 x 4096
  // limit before anything is allocated; a larger limit accepts it.
  uint8_t m[5] = {0, 0, 0, 0, 0};
  CodecPtr e(JpegXrCodec::createEncoder(8192, 8192, m));
  e->setInternalColorFormat(0, 1)->setOutputBitDepth(1)->setUniformQuantizer(1);
  Bytes big = writeHeaders(e.get());
  CodecPtr limited(JpegXrCodec::createDecoder());
  EXPECT_EQ(limited->decode(big.data(), big.size(), true), -5);
  CodecPtr roomy(JpegXrCodec::createDecoder());
  // The limit counts pixels and is inclusive: 8192 * 8192 = 67108864 is accepted when the limit is
  // exactly that. The cast makes the multiplication 64-bit.
  roomy->setPixelLimit(int64_t(8192) * 8192);
  EXPECT_EQ(roomy->decode(big.data(), big.size(), true), 0);

  // The bit reader gives 1-bits past the end but reports an overrun after
  // 64 of them.
  const uint8_t one[1] = {0x00};
  JpegXrBitReader r(one, 1);
  // Uses up the single real byte. The next two reads take 64 bits past the end, which is still
  // tolerated; the one bit after them is the 65th and reports the overrun.
  EXPECT_EQ(r.bits(8), 0u);
  EXPECT_EQ(r.bits(32), 0xFFFFFFFFu);
  EXPECT_EQ(r.bits(32), 0xFFFFFFFFu);
  EXPECT_FALSE(r.overrun());
  r.bit();
  EXPECT_TRUE(r.overrun());

  // An index table claiming more entries than the data has bytes left is
  // refused before anything is allocated for it.
  {
    uint8_t m3[5] = {0, 0, 0, 0, 0};
    CodecPtr t(JpegXrCodec::createEncoder(4096, 4096, m3));
    t->setInternalColorFormat(0, 1)->setOutputBitDepth(1)->setFrequencyMode(1)->setUniformQuantizer(1);
    // Claims 4096 * 256 = 1048576 tiles, each needing at least one index entry, from a header of a
    // few kilobytes.
    t->setTileColumns(4096)->setTileRows(256);
    // Two entries per tile again, sizes and starts: 8192 for 4096 columns and 512 for 256 rows.
    uint32_t cols[8192] = {}, rows[512] = {};
    t->setTileColumnWidths(cols)->setTileRowHeights(rows);
    EXPECT_EQ(t->error(), 0);
    Bytes h = writeHeaders(t.get());  // no entries written
    CodecPtr r(JpegXrCodec::createDecoder());
    EXPECT_EQ(r->readHeaders(h.data(), h.size(), false), -4);
  }

  // A frequency-mode image above 2^23 macroblocks cannot be stored: -1,
  // also checked before anything is allocated.
  {
    uint8_t m4[5] = {0, 0, 0, 0, 0};
    // 46352 / 16 = 2897, and 2897 * 2897 = 8392609, just above 2^23 = 8388608. A square one
    // macroblock smaller per side would have 8386816 and fit.
    CodecPtr t(JpegXrCodec::createEncoder(46352, 46352, m4));  // 2897^2 macroblocks
    t->setInternalColorFormat(0, 1)->setOutputBitDepth(1)->setFrequencyMode(1)->setUniformQuantizer(1);
    // One entry for each of the four bands of the single tile, so the index table is complete and
    // the -4 of a short one cannot occur first.
    Bytes h = writeHeaders(t.get(), {0, 0, 0, 0});
    CodecPtr r(JpegXrCodec::createDecoder());
    // The pixel limit is raised out of the way; otherwise the default one would refuse this image
    // with -5.
    r->setPixelLimit(INT64_MAX);
    EXPECT_EQ(r->readHeaders(h.data(), h.size(), false), -1);
  }

  // A stream cut inside its headers stops with -4.
  Fixture f("rgb100x40_tiled2x2.jxr");
  CodecPtr cut = decoderFor(f);
  EXPECT_EQ(cut->readHeaders(f.codestream, 40, false), -4);
}


}  // namespace
}  // namespace tq

namespace tq {
namespace {

TEST(JpegXrCodec, EncoderPreparation) {
  // Each row ends with the code that prepareEncode should return. Rows come in pairs close to a
  // limit: with two-stage overlap and 4:2:0, a width of 32 is two macroblocks and refused, while
  // 33 pads to three and passes. Likewise hard tiles one macroblock wide fail there and two pass.
  struct Case {
    const char* name;
    uint32_t width, height;
    int external, internal, overlap, columns;
    bool hard;
    uint32_t firstColumn;  // 0: uniform
    int32_t result;
  } cases[] = {
      {"17x17 RGB pads to 32", 17, 17, 7, 3, 0, 1, false, 0, 0},
      {"odd width, external 4:2:0", 15, 16, 1, 1, 0, 1, false, 0, -5},
      {"odd height, external 4:2:0", 16, 15, 1, 1, 0, 1, false, 0, -5},
      {"odd width, external 4:2:2", 15, 15, 2, 2, 0, 1, false, 0, -5},
      {"odd height, external 4:2:2", 16, 15, 2, 2, 0, 1, false, 0, 0},
      {"odd width from RGB to 4:2:0", 15, 15, 7, 1, 0, 1, false, 0, 0},
      {"two-stage overlap, 4:2:0, 32 wide", 32, 16, 7, 1, 2, 1, false, 0, -5},
      {"two-stage overlap, 4:2:0, 33 wide", 33, 16, 7, 1, 2, 1, false, 0, 0},
      {"three columns over 10 macroblocks", 160, 16, 7, 3, 1, 3, false, 0, 0},
      {"hard tiles of one macroblock, 4:2:0", 160, 16, 7, 1, 2, 3, true, 1, -5},
      {"hard tiles of two macroblocks, 4:2:0", 160, 16, 7, 1, 2, 3, true, 2, 0},
      {"soft tiles of one macroblock", 160, 16, 7, 1, 2, 3, false, 1, 0},
      {"columns leaving nothing for the last", 160, 16, 7, 3, 1, 2, false, 10, -5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t margins[5] = {};
    CodecPtr e(JpegXrCodec::createEncoder(c.width, c.height, margins));
    ASSERT_TRUE(e);
    e->setExternalColorFormat(c.external)->setInternalColorFormat(c.internal, 3)->setOverlapMode(c.overlap);
    e->setHardTiling(c.hard)->setTileColumns(c.columns);
    // Only the leading entries are set, the rest are zero. The last column takes what remains of
    // the 10 macroblocks: a firstColumn of 2 gives 2, 2, 6. A firstColumn of 10 with two columns
    // leaves 0, hence the refusal.
    uint32_t widths[8] = {c.firstColumn, c.firstColumn, c.firstColumn};
    if (c.columns > 1) e->setTileColumnWidths(widths);
    EXPECT_EQ(e->prepareEncode(), c.result);
    if (c.result < 0) {
      // A failed preparation sticks: encode returns the same code, even without a container.
      EXPECT_EQ(e->encode(nullptr), c.result);
      continue;
    }
    EXPECT_EQ(e->paddedWidth() % 16, 0u);
    EXPECT_EQ(e->paddedHeight() % 16, 0u);
    // Rounds up to whole macroblocks in integer arithmetic: 17 gives (17 + 15) / 16 * 16 = 32.
    EXPECT_EQ(e->paddedWidth(), (c.width + 15) / 16 * 16);
    uint32_t total = 0;
    for (uint32_t i = 0; i < e->tileColumns(); ++i) total += e->tileColumnWidth(i);
    EXPECT_EQ(total, e->paddedWidth() / 16);
    EXPECT_EQ(e->isTiled(), c.columns > 1);
    if (c.columns > 1) {
      // Frequency mode is not set, so each tile has a single index entry, and there is one tile
      // row.
      EXPECT_EQ(e->indexEntryCount(), uint32_t(c.columns));
    }
  }
  uint8_t margins[5] = {};
  CodecPtr e(JpegXrCodec::createEncoder(160, 16, margins));
  // No width table is passed this time, so the even split has to come from prepareEncode itself.
  e->setTileColumns(3);
  ASSERT_EQ(e->prepareEncode(), 0);
  EXPECT_EQ(e->tileColumnWidth(0), 3u);
  EXPECT_EQ(e->tileColumnWidth(1), 3u);
  EXPECT_EQ(e->tileColumnWidth(2), 4u);
  EXPECT_EQ(e->prepareEncode(), -5);  // once per codec
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

TEST(JpegXrCodec, TileRowFilterBeyondTheTileRows) {
  Fixture f("rgb20x17_lossless.jxr");
  // A tile-row filter beyond the tile rows.
  CodecPtr filtered = decoderFor(f);
  // This file has a single tile row, so 3 is out of range. The setter is called before the headers
  // are read, when the row count is still unknown; the mismatch therefore surfaces in decode, as
  // -1 rather than the -5 of a refused setting.
  filtered->setTileRowFilter(3);
  EXPECT_EQ(filtered->decode(f.codestream, f.length, false), -1);
}

}  // namespace
}  // namespace tq
