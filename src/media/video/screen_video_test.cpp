/*
 * Feeds hand-built packets to ScreenVideoDecoder and to the video stage, then compares the drawn
 * pixels with a formula or a flat colour. The helpers work as a chain: blockPixels turns a colour
 * function into bottom-up BGR bytes, zlibOf or primedOf compresses them, Packet adds headers and
 * sizes, and FrameTarget holds the bitmap the decoder draws into. A decoder keeps its blocks,
 * palette and priming data between packets, so in tests that send several packets to one decoder
 * the order matters and later expectations build on earlier packets.
 */
#include "media/video/screen_video.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

#include "surface/image/bitmap_image.h"
#include "media/video/media_stage.h"

namespace tq {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes zlibOf(const Bytes& raw) {
  // compressBound gives the worst-case size, so compress cannot run out of room. It then
  // overwrites n with the real length, which the resize below cuts the buffer to.
  uLongf n = compressBound(uLong(raw.size()));
  Bytes out(n);
  EXPECT_EQ(compress(out.data(), &n, raw.data(), uLong(raw.size())), Z_OK);
  out.resize(n);
  return out;
}

// A raw deflate continuation whose window starts with dictionary.
Bytes primedOf(const Bytes& dictionary, const Bytes& raw) {
  z_stream z{};
  // Negative window bits make raw deflate with a 32 KB window and no zlib header or checksum, so
  // the result works only for a reader that already holds the same dictionary.
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  EXPECT_EQ(deflateSetDictionary(&z, dictionary.data(), uInt(dictionary.size())), Z_OK);
  // Twice the input plus 64 bytes leaves enough room for the single deflate call below to take all
  // the input and flush it.
  Bytes out(raw.size() * 2 + 64);
  z.next_in = const_cast<Bytef*>(raw.data());
  z.avail_in = uInt(raw.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  // A sync flush ends the output on a byte boundary without marking a final block, so the data
  // reads as a piece of a longer stream.
  EXPECT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// Builds a packet byte by byte, with 16-bit values high byte first. The append methods return the
// packet itself so that calls can be chained in stream order.
struct Packet {
  Bytes b;
  Packet(int frameType, int codec, int blockW, int imageW, int blockH, int imageH) {
    b.push_back(uint8_t(frameType << 4 | codec));
    // The top four bits hold the block edge in units of 16 less one, the low twelve the picture
    // edge. A block width of 32 with a picture width of 100 gives 1 << 12 | 100 = 0x1064. Block
    // edges must be multiples of 16 up to 256, and picture edges must stay below 4096 or they
    // spill into the block field.
    int w = (blockW / 16 - 1) << 12 | imageW, h = (blockH / 16 - 1) << 12 | imageH;
    b.insert(b.end(), {uint8_t(w >> 8), uint8_t(w), uint8_t(h >> 8), uint8_t(h)});
  }
  Packet& u8(uint8_t v) { b.push_back(v); return *this; }
  Packet& u16(int v) { b.push_back(uint8_t(v >> 8)); b.push_back(uint8_t(v)); return *this; }
  Packet& bytes(const Bytes& d) { b.insert(b.end(), d.begin(), d.end()); return *this; }
  Packet& block(const Bytes& data) { return u16(int(data.size())).bytes(data); }
  // A version 2 block: flags, optional changed rows, data.
  Packet& block2(uint8_t flags, const Bytes& data, int first = -1, int count = 0) {
    // The size entry counts the flags byte and, when rows are given, the two row bytes too: 96
    // data bytes with rows are announced as 99. The flags are written as passed, so a caller that
    // gives rows must also set bit 4.
    int extra = first >= 0 ? 3 : 1;
    u16(int(data.size()) + extra).u8(flags);
    if (first >= 0) u8(uint8_t(first)).u8(uint8_t(count));
    return bytes(data);
  }
};

class FrameTarget : public VideoFrameTarget {
 public:
  BitmapImage bitmap;
  BitmapImage* prepareFrameTarget(int32_t w, int32_t h, bool, bool) override {
    // A bitmap of the right size is kept, so the pixels of the previous frame are still in it when
    // an inter frame is drawn.
    if (bitmap.width() != w || bitmap.height() != h) {
      bitmap.create(BitmapImage::kArgb32, w, h, nullptr, false, true);
    }
    return &bitmap;
  }
  uint32_t at(int x, int y) {
    // rowBytes is a byte stride, so it has to be applied before the cast to 32-bit pixels.
    return reinterpret_cast<uint32_t*>(bitmap.bits() + y * bitmap.rowBytes())[x];
  }
};

// The BGR bytes of a picture's block, rows from the block's bottom.
Bytes blockPixels(int imageW, int imageH, int bx, int by, int bw, int bh,
                  uint32_t (*colour)(int, int)) {
  Bytes out;
  for (int k = 0; k < bh; ++k)
    for (int x = 0; x < bw; ++x) {
      // by and k count rows up from the picture's bottom, while colour takes y from the top. With
      // imageH 40 and by 32, k = 0 asks for y = 7 and k = 7 for y = 0.
      uint32_t c = colour(bx + x, imageH - 1 - (by + k));
      out.insert(out.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)});
    }
  return out;
}

// Each channel follows a different formula, so swapped channels, flipped rows or misplaced blocks
// change the result. The channels stay within 8 bits for x up to 127 and y up to 85; the 100 x 40
// pictures here reach 198, 117 and 127.
uint32_t pattern(int x, int y) { return uint32_t(x * 2) << 16 | uint32_t(y * 3) << 8 | uint32_t(x ^ y); }

TEST(ScreenVideo, EmptyOneByOneFrameShowsOpaqueBlack) {
  ScreenVideoDecoder d(0);
  FrameTarget t;
  Packet p(1, 3, 16, 1, 16, 1);
  p.u16(0);
  // One type and codec byte, four size bytes and an empty two-byte block entry make 7.
  ASSERT_EQ(p.b.size(), 7u);
  EXPECT_EQ(d.decodeFrame(&t, p.b.data(), p.b.size()), 1);
  EXPECT_EQ(t.at(0, 0), 0xFF000000u);
  EXPECT_EQ(d.framesDecoded(), 1u);
  EXPECT_EQ(d.blocks().block(0).pixelLength, 0u);
  EXPECT_TRUE(d.gpuSuppressed());
}

TEST(ScreenVideo, VersionOneGridWithRemainderBlocksDrawsThePicture) {
  ScreenVideoDecoder d(0);
  FrameTarget t;
  const int W = 100, H = 40;
  Packet p(1, 3, 32, W, 32, H);
  // Blocks are sent from the bottom left, along the row and then upwards, which is also the order
  // of their indexes.
  for (int by = 0; by < H; by += 32)
    for (int bx = 0; bx < W; bx += 32)
      p.block(zlibOf(blockPixels(W, H, bx, by, std::min(32, W - bx), std::min(32, H - by), pattern)));
  ASSERT_EQ(d.decodeFrame(&t, p.b.data(), p.b.size()), 1);
  // A width of 100 splits into 32, 32, 32 and 4, and a height of 40 into 32 and 8. Block 3
  // therefore ends the bottom row and block 4 starts the top one.
  EXPECT_EQ(d.blocks().columns(), 4);
  EXPECT_EQ(d.blocks().block(3).width, 4);
  EXPECT_EQ(d.blocks().block(4).height, 8);  // the top row holds the remainder
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) ASSERT_EQ(t.at(x, y), 0xFF000000u | pattern(x, y)) << x << "," << y;

  // An inter frame that carries one block keeps the others.
  Packet q(2, 3, 32, W, 32, H);
  Bytes white(32 * 32 * 3, 0xFF);
  q.block(zlibOf(white));
  // A size of 0 means the block is unchanged; the grid of 4 by 2 needs an entry for all eight
  // blocks.
  for (int i = 1; i < 8; ++i) q.u16(0);
  ASSERT_EQ(d.decodeFrame(&t, q.b.data(), q.b.size()), 1);
  // Block 0 lies at the bottom left, so its white shows in the last row. The pixel at (40, 0)
  // belongs to block 5, which this packet left empty.
  EXPECT_EQ(t.at(0, H - 1), 0xFFFFFFFFu);
  EXPECT_EQ(t.at(40, 0), 0xFF000000u | pattern(40, 0));
}

TEST(ScreenVideo, RefusesDamagedPacketsAndKeepsEarlierBlocks) {
  Bytes good = zlibOf(Bytes(16 * 16 * 3, 0x40));
  Bytes corrupt = good;
  // The first two bytes are the zlib header, so this damages the compressed data behind it and the
  // header still looks valid.
  corrupt[4] ^= 0xFF;
  // Each row is a packet that must be refused as a whole. In the last one the size 2 covers the
  // flags byte and the first changed row, which leaves no byte for the row count.
  struct Case {
    const char* name;
    Bytes packet;
  } cases[] = {
      {"short", Packet(1, 3, 16, 32, 16, 16).u8(0).b},
      {"frame type 0", Packet(0, 3, 16, 16, 16, 16).u16(0).b},
      {"zero width", Packet(1, 3, 16, 0, 16, 16).u16(0).b},
      {"size past the end", Packet(1, 3, 16, 16, 16, 16).u16(500).u8(1).b},
      {"corrupt zlib", Packet(1, 3, 16, 32, 16, 16).block(good).block(corrupt).b},
      {"missing second entry", Packet(1, 3, 16, 32, 16, 16).block(good).b},
      {"v2 primed without previous", Packet(1, 6, 16, 16, 16, 16).u8(0).block2(1, good).b},
      {"v2 changed rows too short", Packet(1, 6, 16, 16, 16, 16).u8(0).u16(2).u8(4).u8(0).b},
  };
  for (const Case& c : cases) {
    // The low four bits of the first byte are the codec; codec 6 needs a decoder built with 1. A
    // new decoder for each case keeps state from leaking between them.
    ScreenVideoDecoder dec((c.packet[0] & 15) == 6 ? 1 : 0);
    FrameTarget t;
    EXPECT_EQ(dec.decodeFrame(&t, c.packet.data(), c.packet.size()), 0) << c.name;
    EXPECT_EQ(dec.framesDecoded(), 0u) << c.name;
  }
  // The corrupt second block leaves the first one decoded.
  ScreenVideoDecoder d(0);
  // The index is the place of the corrupt zlib row in the table, so rows added before it would
  // shift it.
  Bytes p = cases[4].packet;
  // Without a target nothing can be drawn, but the blocks are still decoded and can be inspected.
  d.decodeFrame(nullptr, p.data(), p.size());
  EXPECT_EQ(d.blocks().block(0).pixelLength, 16u * 16 * 3);
}

TEST(ScreenVideo, VersionTwoPaletteAndHybridPixels) {
  ScreenVideoDecoder d(1);
  FrameTarget t;
  // 383 palette bytes: the default palette stays; the block still decodes.
  Bytes shortPalette(383, 0x11);
  Bytes hybrid = {0x81, 0x23, 0x05};  // 15-bit colour, then palette entry 5 (white)
  Packet p(1, 6, 16, 2, 16, 1);
  // The leading 1 announces a palette, which comes as a sized zlib block before the picture's
  // blocks. The value 2 in the flag bits from bit 3 up selects palette and 15-bit pixels.
  p.u8(1).block(zlibOf(shortPalette)).block2(2 << 3, zlibOf(hybrid));
  ASSERT_EQ(d.decodeFrame(&t, p.b.data(), p.b.size()), 1);
  EXPECT_EQ(d.blocks().palette()[6], 0x330000u);
  // 0x8123 without its top bit is 0x0123: red 0, green 9, blue 3. Multiplied by 8 they give 0, 72
  // and 24.
  EXPECT_EQ(t.at(0, 0), 0xFF000000u | 0 << 16 | 72 << 8 | 24);
  EXPECT_EQ(t.at(1, 0), 0xFFFFFFFFu);

  // A 384-byte palette replaces it.
  Bytes palette(384);
  // Entry n takes bytes 3n to 3n + 2 as red, green, blue. Entry 5 is 15, 16, 17, or 0x0F1011;
  // entry 127 starts at byte 381, which wraps to 125, and gives 0x7D7E7F.
  for (int i = 0; i < 384; ++i) palette[i] = uint8_t(i);
  Packet q(1, 6, 16, 2, 16, 1);
  q.u8(1).block(zlibOf(palette)).block2(2 << 3, zlibOf({0x05, 0x7F}));
  ASSERT_EQ(d.decodeFrame(&t, q.b.data(), q.b.size()), 1);
  EXPECT_EQ(t.at(0, 0), 0xFF0F1011u);
  EXPECT_EQ(t.at(1, 0), 0xFF7D7E7Fu);
}

TEST(ScreenVideo, VersionTwoPrimedBlocksAndChangedRows) {
  ScreenVideoDecoder d(1);
  FrameTarget t;
  const int W = 16, H = 4;
  Bytes first = blockPixels(W, H, 0, 0, W, H, pattern);
  Packet key(1, 6, 16, W, 16, H);
  key.u8(0).block2(0, zlibOf(first));
  ASSERT_EQ(d.decodeFrame(&t, key.b.data(), key.b.size()), 1);

  // Rows 1 and 2 (from the bottom) change, coded as a primed continuation.
  Bytes changed(W * 3 * 2, 0x7E);
  Packet inter(2, 6, 16, W, 16, H);
  // Flag 1 marks primed data and flag 4 changed rows. The dictionary is the whole key block, not
  // just the two rows, and the data holds 2 rows of 48 bytes. In this picture of 4 rows, rows 1
  // and 2 from the bottom are y = 2 and y = 1.
  inter.u8(0).block2(1 | 4, primedOf(first, changed), 1, 2);
  ASSERT_EQ(d.decodeFrame(&t, inter.b.data(), inter.b.size()), 1);
  for (int x = 0; x < W; ++x) {
    EXPECT_EQ(t.at(x, 3), 0xFF000000u | pattern(x, 3));  // bottom row kept
    EXPECT_EQ(t.at(x, 2), 0xFF7E7E7Eu);
    EXPECT_EQ(t.at(x, 1), 0xFF7E7E7Eu);
    EXPECT_EQ(t.at(x, 0), 0xFF000000u | pattern(x, 0));
  }

  // A changed-row count of 0 repeats the previous pixels (the last unprimed
  // decode, as the encoder primes from it too).
  Packet repeat(2, 6, 16, W, 16, H);
  repeat.u8(0).block2(4, {}, 0, 0);
  ASSERT_EQ(d.decodeFrame(&t, repeat.b.data(), repeat.b.size()), 1);
  // This row showed 0x7E after the inter frame. The pattern coming back shows that a primed decode
  // does not replace the stored pixels.
  EXPECT_EQ(t.at(5, 2), 0xFF000000u | pattern(5, 2));

  // Second block set in the same packet is decoded after the first.
  Packet two(2, 6, 16, W, 16, H);
  two.u8(2).block2(0, zlibOf(Bytes(W * H * 3, 0x20))).block2(0, zlibOf(Bytes(W * H * 3, 0x30)));
  ASSERT_EQ(d.decodeFrame(&t, two.b.data(), two.b.size()), 1);
  EXPECT_EQ(t.at(0, 0), 0xFF303030u);
}

// A primed palette block continues from the key frame's palette-domain
// data, not from an unprimed palette block of an inter frame in between
// (the outside encoder's streams show a wrong row otherwise).
TEST(ScreenVideo, VersionTwoPalettePrimingComesFromTheKeyFrame) {
  ScreenVideoDecoder d(1);
  FrameTarget t;
  const Bytes white(16, 0x05), black(16, 0x00);  // palette entries 5 and 0
  Packet key(1, 6, 16, 16, 16, 1);
  key.u8(0).block2(2 << 3, zlibOf(white));
  ASSERT_EQ(d.decodeFrame(&t, key.b.data(), key.b.size()), 1);
  Packet unprimed(2, 6, 16, 16, 16, 1);
  unprimed.u8(0).block2(2 << 3, zlibOf(black));
  ASSERT_EQ(d.decodeFrame(&t, unprimed.b.data(), unprimed.b.size()), 1);
  EXPECT_EQ(t.at(0, 0), 0xFF000000u);
  // Coded against the key frame's bytes: one match reaching back into them.
  Packet primed(2, 6, 16, 16, 16, 1);
  // The data is mostly a reference back into the dictionary, so a decoder primed with the black
  // bytes would copy zeros and draw entry 0 instead of white.
  primed.u8(0).block2(2 << 3 | 1, primedOf(white, white));
  ASSERT_EQ(d.decodeFrame(&t, primed.b.data(), primed.b.size()), 1);
  for (int x = 0; x < 16; ++x) EXPECT_EQ(t.at(x, 0), 0xFFFFFFFFu) << x;
}

TEST(ScreenVideo, CorruptPrimedPaletteDataClearsTheAreaInsteadOfMixing) {
  // Depth 0 sends BGR bytes and depth 2 palette indexes; both must react to the damage in the same
  // way.
  for (int depth : {0, 2}) {
    ScreenVideoDecoder d(1);
    FrameTarget t;
    Bytes raw = depth ? Bytes(16, 0x05) : Bytes(16 * 3, 0x55);
    Packet key(1, 6, 16, 16, 16, 1);
    key.u8(0).block2(uint8_t(depth << 3), zlibOf(raw));
    ASSERT_EQ(d.decodeFrame(&t, key.b.data(), key.b.size()), 1);
    Bytes bad = primedOf(raw, raw);
    // The low three bits of 0xFF read as a final block of type 3, which deflate reserves, so
    // inflating fails at once.
    bad.assign({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});  // an invalid block type
    Packet inter(2, 6, 16, 16, 16, 1);
    inter.u8(0).block2(uint8_t(depth << 3 | 1), bad);
    // Unlike a corrupt unprimed block, this does not refuse the frame: it counts as decoded and
    // the area turns opaque black.
    ASSERT_EQ(d.decodeFrame(&t, inter.b.data(), inter.b.size()), 1) << depth;
    for (int x = 0; x < 16; ++x) EXPECT_EQ(t.at(x, 0), 0xFF000000u) << depth << " " << x;
  }
}

// The stream's screen-video stage: the decoder's picture as 32-bit pixels,
// top row first, for both versions; damaged and short samples are taken
// without a picture; before the restart time nothing is handed out; a
// second sample waits until the picture is taken.
TEST(ScreenVideoStage, PaintsTheBlocksTopRowFirstAndTakesDamagedSamples) {
  for (const int codec : {3, 6}) {
    SCOPED_TRACE(codec);
    MediaStage* stage = createVideoStage(codec);
    ASSERT_NE(stage, nullptr);
    MediaFormat format;
    format.videoCodec = codec;
    ASSERT_TRUE(stage->open(format));
    // A stage made for one screen codec also opens for the other, but not for codec 2. It is then
    // opened again with its own codec to match the samples below.
    format.videoCodec = codec == 3 ? 6 : 3;
    EXPECT_TRUE(stage->open(format));
    format.videoCodec = 2;
    EXPECT_FALSE(stage->open(format));
    format.videoCodec = codec;
    ASSERT_TRUE(stage->open(format));
    EXPECT_EQ(stage->codecInfo(), "");
    const int W = 100, H = 40;
    Packet key(1, codec, 32, W, 32, H);
    if (codec == 6) key.u8(0);  // no palette, no intra-frame flags
    for (int by = 0; by < H; by += 32)
      for (int bx = 0; bx < W; bx += 32) {
        const Bytes data = zlibOf(blockPixels(W, H, bx, by, std::min(32, W - bx), std::min(32, H - by), pattern));
        codec == 6 ? key.block2(0, data) : key.block(data);
      }
    auto push = [&](const Bytes& b, uint32_t time) {
      MediaSample* s = new MediaSample(kSampleVideo, time, b.data(), uint32_t(b.size()));
      const bool taken = stage->pushSample(s);
      // A sample that was taken belongs to the stage; a refused one is still the caller's and has
      // to be released here.
      if (!taken) s->release();
      return taken;
    };
    // A 16 x 16 key-frame header with one byte after it, too short for a block's two-byte size
    // entry in either version.
    const Bytes six = {uint8_t(0x10 | codec), 0, 16, 0, 16, 0};
    const Bytes zeroWidth = Packet(1, codec, 16, 0, 16, 16).u16(0).b;
    DecodedPicture p;
    for (const Bytes* refused : {&six, &zeroWidth}) {
      // Taken here means consumed, not decoded: a damaged sample must not be offered again, and no
      // picture follows.
      EXPECT_TRUE(push(*refused, 0));
      EXPECT_FALSE(stage->takePicture(&p));
    }
    ASSERT_TRUE(push(key.b, 40));
    EXPECT_FALSE(push(key.b, 80)) << "the first picture was not taken";
    ASSERT_TRUE(stage->takePicture(&p));
    EXPECT_EQ(p.timestamp, 40u);
    ASSERT_EQ(p.width, W);
    ASSERT_EQ(p.height, H);
    const YuvFrame f = static_cast<YuvPicture*>(p.handle)->frame();
    ASSERT_NE(f.argb, nullptr);
    EXPECT_EQ(f.y, nullptr);
    std::vector<uint32_t> converted(size_t(W) * H);
    // A picture of pixels is copied without conversion tables, so the converter may be null. The
    // stride is in bytes.
    ASSERT_TRUE(convertYuvFrame(f, W, H, nullptr, reinterpret_cast<uint8_t*>(converted.data()), W * 4));
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) ASSERT_EQ(converted[size_t(y) * W + size_t(x)], 0xFF000000u | pattern(x, y));
    stage->returnPicture(p);
    stage->restart(5000);
    // A sample before the restart time is still consumed but gives no picture, while one at
    // exactly 5000 does.
    EXPECT_TRUE(push(key.b, 4980));
    EXPECT_FALSE(stage->takePicture(&p));
    EXPECT_TRUE(push(key.b, 5000));
    EXPECT_TRUE(stage->takePicture(&p));
    stage->returnPicture(p);
    stage->release();
  }
}

}  // namespace
}  // namespace tq
