/*
 * Checks GifDecoder in two ways. Seeded random pictures are written by giflib, decoded by both
 * giflib and GifDecoder, and compared as whole screens and colour tables. Small files assembled by
 * hand from packCodes and handGif then cover streams that a normal encoder would not write, such
 * as a missing clear code, a full code table or a cut block. The last test covers the file
 * signature checks on their own.
 */
#include "bitmap/codecs/gif_decoder.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "bitmap/codecs/image_decode_host.h"
#include "bitmap/codecs/image_signatures.h"

namespace tq {
namespace {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// The peer: giflib writes the fixtures and decodes them.

int writeToBytes(GifFileType* gif, const GifByteType* data, int n) {
  // UserData is the pointer given to EGifOpen, here the output vector. Returning n tells giflib
  // that everything was written.
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + n);
  return n;
}

// One picture for giflibWrite to produce: the screen, the image rectangle on it and the table. A
// transparent value of -1 leaves out the graphic control block, and localTable moves the colours
// from the screen to the image.
struct GifSpec {
  int screenW, screenH, left, top, w, h;
  int tableBits;  // table of 2 << (bits - 1)... entries = 1 << tableBits
  bool interlaced = false;
  int transparent = -1;
  bool localTable = false;
  int background = 0;
};

// Colours and pixels come from one generator, so the same spec and seed give the same picture
// again.
Bytes giflibWrite(const GifSpec& s, uint32_t seed) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, writeToBytes, &error);
  std::mt19937 rng(seed);
  int entries = 1 << s.tableBits;
  std::vector<GifColorType> colors(entries);
  for (auto& c : colors) c = {GifByteType(rng()), GifByteType(rng()), GifByteType(rng())};
  ColorMapObject* map = GifMakeMapObject(entries, colors.data());
  // The version has to be chosen before the screen descriptor, since giflib writes the signature
  // along with it.
  EGifSetGifVersion(gif, true);
  // With a local table the file gets no global one, so a decoder that ignored the image's own
  // table would have no colours to use.
  EGifPutScreenDesc(gif, s.screenW, s.screenH, s.tableBits, s.background, s.localTable ? nullptr : map);
  if (s.transparent >= 0) {
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = s.transparent;
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
  }
  EGifPutImageDesc(gif, s.left, s.top, s.w, s.h, s.interlaced, s.localTable ? map : nullptr);
  // giflib writes rows in file order; an interlaced image's rows go in
  // pass order, which this picture ignores (the peer decode places them).
  std::vector<GifPixelType> row(s.w);
  for (int y = 0; y < s.h; ++y) {
    for (auto& p : row) p = GifPixelType(rng() % entries);
    EGifPutLine(gif, row.data(), s.w);
  }
  // A second image that must never be read.
  EGifPutImageDesc(gif, 0, 0, 1, 1, false, s.localTable ? map : nullptr);
  GifPixelType one = 1;
  EGifPutLine(gif, &one, 1);
  GifFreeMapObject(map);
  EGifCloseFile(gif, &error);
  return out;
}

// The read position in a file held in memory, kept for giflib's read callback.
struct ReadState {
  const Bytes* in;
  size_t pos = 0;
};

int readFromBytes(GifFileType* gif, GifByteType* data, int n) {
  auto* st = static_cast<ReadState*>(gif->UserData);
  // At the end of the data this gives a short count or 0, which giflib takes as a failed read.
  int k = int(std::min<size_t>(size_t(n), st->in->size() - st->pos));
  std::memcpy(data, st->in->data() + st->pos, size_t(k));
  st->pos += size_t(k);
  return k;
}

// The screen as giflib decodes it: background, then the first image.
std::vector<uint8_t> giflibScreen(const Bytes& file, std::vector<uint32_t>* table) {
  ReadState st{&file};
  int error = 0;
  GifFileType* gif = DGifOpen(&st, readFromBytes, &error);
  EXPECT_TRUE(gif);
  EXPECT_EQ(DGifSlurp(gif), GIF_OK);
  // Starts from the background index, as GifDecoder does, so that the area around a smaller image
  // can be compared too.
  std::vector<uint8_t> screen(size_t(gif->SWidth) * gif->SHeight, uint8_t(gif->SBackGroundColor));
  // DGifSlurp has read both images of the file; only the first one is compared.
  SavedImage& im = gif->SavedImages[0];
  ColorMapObject* map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : gif->SColorMap;
  for (int y = 0; y < im.ImageDesc.Height; ++y) {
    for (int x = 0; x < im.ImageDesc.Width; ++x) {
      int sx = im.ImageDesc.Left + x, sy = im.ImageDesc.Top + y;
      if (sx < gif->SWidth && sy < gif->SHeight)
        screen[size_t(sy) * gif->SWidth + sx] =
            im.RasterBits[size_t(y) * im.ImageDesc.Width + x] & (map->ColorCount - 1);
    }
  }
  // The table comes back fully opaque. The transparent index is not applied here, so the caller
  // clears that entry itself before comparing.
  table->clear();
  for (int i = 0; i < map->ColorCount; ++i) {
    GifColorType c = map->Colors[i];
    table->push_back(0xFF000000u | uint32_t(c.Red) << 16 | uint32_t(c.Green) << 8 | c.Blue);
  }
  DGifCloseFile(gif, &error);
  return screen;
}

// What one decode left behind. When the header is refused, the other members keep their defaults.
struct Ours {
  bool header = false, ok = false, hasAlpha = false;
  std::vector<uint8_t> screen;
  std::vector<uint32_t> table;
};

// The limit is given to the host for both width and height.
Ours decodeGif(const Bytes& file, int32_t limit = 4096) {
  FixedImageDecodeHost host(limit, limit, 13);
  BitmapImage image;
  GifDecoder d(file.data(), file.size(), &image, &host);
  Ours r;
  r.header = d.readHeader();
  if (!r.header) return r;
  r.ok = d.decodeFirstImage();
  r.hasAlpha = image.hasAlpha();
  // Bits can exist although ok is false, which lets a test look at the pixels written before a
  // failure.
  if (image.bits()) {
    // Only width bytes of each row are taken, as rowBytes may include padding.
    for (int32_t y = 0; y < image.height(); ++y)
      r.screen.insert(r.screen.end(), image.bits() + y * image.rowBytes(),
                      image.bits() + y * image.rowBytes() + image.width());
    const ColorTable* t = image.colorTable();
    r.table.assign(t->entries, t->entries + t->count);
  }
  return r;
}

TEST(GifDecoder, MatchesGiflib) {
  const GifSpec specs[] = {
      {20, 16, 10, 10, 7, 5, 2},                     // offset image on a larger screen
      {9, 13, 0, 0, 9, 13, 4, true},                 // interlaced, 16 colours
      {33, 17, 0, 0, 33, 17, 8, true, 5},            // 256 colours, transparent index
      {5, 3, 0, 0, 5, 3, 1, true},                   // interlaced, fewer rows than the passes
      {16, 16, 4, 2, 12, 14, 8, false, -1, true, 3}, // local table, background 3
      {64, 48, 0, 0, 64, 48, 8},                     // table grows to 12-bit codes
  };
  // The seed is fixed and rises by one for each spec, from 7 to 12, so a failing picture can be
  // produced again.
  uint32_t seed = 7;
  for (const GifSpec& s : specs) {
    SCOPED_TRACE(::testing::Message() << s.screenW << "x" << s.screenH << " image " << s.w << "x" << s.h
                                    << " at " << s.left << "," << s.top << " bits " << s.tableBits);
    Bytes file = giflibWrite(s, seed++);
    std::vector<uint32_t> peerTable;
    std::vector<uint8_t> peer = giflibScreen(file, &peerTable);
    Ours ours = decodeGif(file);
    ASSERT_TRUE(ours.header);
    ASSERT_TRUE(ours.ok);
    EXPECT_EQ(ours.screen, peer);
    // GifDecoder stores transparent black at this index, while the table from giflib still has the
    // opaque colour.
    if (s.transparent >= 0) peerTable[s.transparent] = 0;
    EXPECT_EQ(ours.table, peerTable);
    EXPECT_EQ(ours.hasAlpha, s.transparent >= 0);
  }
}

// Packs codes least significant bit first, the width growing as the
// decoder's table does (no KwKwK codes in these streams).
Bytes packCodes(int minSize, const std::vector<uint32_t>& codes) {
  uint32_t clear = 1u << minSize;
  int width = minSize + 1;
  uint32_t next = clear + 2;
  // The first code after a clear adds no table entry, and neither does the first code of a stream
  // without a clear. Starting with true covers the second case.
  bool afterClear = true;
  Bytes bytes;
  uint32_t acc = 0;
  int bits = 0;
  for (uint32_t c : codes) {
    // At most 7 bits are left over from the previous code and a code has at most 12, so 32 bits
    // are enough.
    acc |= c << bits;
    bits += width;
    while (bits >= 8) {
      bytes.push_back(uint8_t(acc));
      acc >>= 8;
      bits -= 8;
    }
    // The clear code itself still goes out at the old width; the reset applies from the next code
    // on.
    if (c == clear) {
      width = minSize + 1;
      next = clear + 2;
      afterClear = true;
    } else if (afterClear) {
      afterClear = false;
    } else if (++next >= (1u << width) && width < 12) {
      // With minSize 2, the codes 4, 1, 2, 3 raise next from 6 to 8, so the code after them is 4
      // bits wide.
      ++width;
    }
  }
  // The padding can itself look like a code. For 4, 1, 2, 3 at minSize 2, four zero bits remain at
  // width 4 and decode as code 0, whose pixel falls below the last row of a 3 x 1 image and is
  // dropped.
  if (bits) bytes.push_back(uint8_t(acc));
  return bytes;
}

// A GIF89a with a 4-entry global table, an optional graphic control block and
// one image whose data is the given sub-blocks.
Bytes handGif(int screenW, int screenH, int w, int h, const Bytes& codeBytes, int transparent = -1,
              bool terminator = true, int minSize = 2) {
  // Screen sizes are stored in their low byte alone, so they must stay below 256. The flags 0x81
  // announce a global table of 2 << 1 = 4 entries.
  Bytes f = {'G', 'I', 'F', '8', '9', 'a', uint8_t(screenW), 0, uint8_t(screenH), 0, 0x81, 0, 0};
  // Entry i is (60i, 60i + 1, 60i + 2), so entry 1 reads back as 0xFF3C3D3E.
  for (int i = 0; i < 4; ++i) {
    f.push_back(uint8_t(i * 60));
    f.push_back(uint8_t(i * 60 + 1));
    f.push_back(uint8_t(i * 60 + 2));
  }
  if (transparent >= 0) f.insert(f.end(), {0x21, 0xF9, 4, 1, 0, 0, uint8_t(transparent), 0});
  f.insert(f.end(), {0x2C, 0, 0, 0, 0, uint8_t(w), 0, uint8_t(h), 0, 0, uint8_t(minSize)});
  // Everything goes into a single sub-block, so codeBytes may hold 255 bytes at most. An empty
  // vector writes a length of 0, which reads as the terminator.
  f.push_back(uint8_t(codeBytes.size()));
  f.insert(f.end(), codeBytes.begin(), codeBytes.end());
  if (terminator) f.push_back(0);
  f.push_back(0x3B);
  return f;
}

TEST(GifDecoder, CodeStreamEdgeCases) {
  // No end code, zero-length terminator: success.
  Ours noEnd = decodeGif(handGif(3, 1, 3, 1, packCodes(2, {4, 1, 2, 3})));
  ASSERT_TRUE(noEnd.ok);
  EXPECT_EQ(noEnd.screen, (Bytes{1, 2, 3}));
  // No leading clear code: the first code still adds no entry, so code 6
  // means "1 2" as it would after a clear.
  Ours noClear = decodeGif(handGif(4, 1, 4, 1, packCodes(2, {1, 2, 6, 5})));
  ASSERT_TRUE(noClear.ok);
  EXPECT_EQ(noClear.screen, (Bytes{1, 2, 1, 2}));
  // Values above the table are masked with its size - 1 (4 entries: & 3).
  Ours masked = decodeGif(handGif(2, 1, 2, 1, packCodes(3, {8, 6, 7, 9}), -1, true, 3));
  ASSERT_TRUE(masked.ok);
  // minSize 3 allows the values 0 to 7 while the table has 4 entries, so 6 becomes 2 and 7 becomes
  // 3.
  EXPECT_EQ(masked.screen, (Bytes{2, 3}));
  // A graphic control block's index becomes transparent black.
  Ours clear = decodeGif(handGif(2, 1, 2, 1, packCodes(2, {4, 1, 2, 5}), 2));
  ASSERT_TRUE(clear.ok);
  EXPECT_TRUE(clear.hasAlpha);
  EXPECT_EQ(clear.table[2], 0u);
  EXPECT_EQ(clear.table[1], 0xFF3C3D3Eu);
  // An interlaced 1-row image writes its row once.
  {
    Bytes f = handGif(2, 2, 2, 1, packCodes(2, {4, 1, 2, 3, 3, 5}));
    // The header takes 13 bytes and the table 12, so the descriptor starts at 25 with its 0x2C,
    // and the flags follow 9 bytes later.
    f[13 + 12 + 9] = 0x40;  // interlace flag of the image descriptor
    Ours one = decodeGif(f);
    ASSERT_TRUE(one.ok);
    // The two 3s come after the image's only row and are dropped, so the screen's second row keeps
    // background index 0.
    EXPECT_EQ(one.screen, (Bytes{1, 2, 0, 0}));
  }
  // A full code table and a truncated sub-block fail; pixels written stay.
  {
    // One clear code, then 4095 ones. The first 1 adds nothing and the next 4090 fill entries 6 to
    // 4095, so the one after them finds no room.
    std::vector<uint32_t> codes(4096, 1);
    codes[0] = 4;
    Bytes data = packCodes(2, codes);
    Bytes blocks;
    // A sub-block's length is one byte, so the codes are split into pieces of up to 255, each with
    // its length in front.
    for (size_t i = 0; i < data.size(); i += 255) {
      size_t n = std::min<size_t>(255, data.size() - i);
      blocks.push_back(uint8_t(n));
      blocks.insert(blocks.end(), data.begin() + i, data.begin() + i + n);
    }
    Bytes f = handGif(64, 64, 64, 64, {});
    f.resize(f.size() - 3);  // drop the empty block, terminator and trailer
    f.insert(f.end(), blocks.begin(), blocks.end());
    f.insert(f.end(), {0, 0x3B});
    Ours full = decodeGif(f);
    EXPECT_TRUE(full.header);
    EXPECT_FALSE(full.ok);
    EXPECT_EQ(full.screen[0], 1);
  }
  Bytes cut = handGif(3, 1, 3, 1, packCodes(2, {4, 1, 2, 3, 5}));
  // This removes the trailer, the terminator and both code bytes. The length byte still promises
  // 2, so readSubBlock returns -1 on the first code.
  cut.resize(cut.size() - 4);
  Ours truncated = decodeGif(cut);
  EXPECT_FALSE(truncated.ok);
}

// Each case changes one working file in a single place, except the last, which is built with a
// wide screen. The two flags tell a file refused by readHeader from one that fails later in
// decodeFirstImage.
TEST(GifDecoder, HeadersAndBlocks) {
  Bytes good = handGif(2, 1, 2, 1, packCodes(2, {4, 1, 2, 5}));
  struct Case {
    const char* name;
    Bytes file;
    bool header, ok;
  };
  Bytes badVersion = good;
  badVersion[4] = '8';
  // 20 bytes leave only 7 of the table's 12.
  Bytes shortTable(good.begin(), good.begin() + 20);
  Bytes badGce = good;
  // Offset 25 is just past the header and the global table, where the first block begins.
  badGce.insert(badGce.begin() + 25, {0x21, 0xF9, 3, 1, 0, 0, 0});
  Bytes trailerFirst = good;
  // readHeader does not look this far and succeeds; decodeFirstImage then meets 0x3B before an
  // image and fails.
  trailerFirst.insert(trailerFirst.begin() + 25, 0x3B);
  Bytes comment = good;
  comment.insert(comment.begin() + 25, {0x21, 0xFE, 2, 'h', 'i', 0});
  std::vector<Case> cases = {
      {"GIF88a", badVersion, false, false},
      {"global table cut short", shortTable, false, false},
      {"graphic control block of 3 bytes", badGce, true, false},
      {"trailer before the image", trailerFirst, true, false},
      {"comment extension skipped", comment, true, true},
      {"screen the host refuses", handGif(200, 1, 2, 1, packCodes(2, {4, 1, 2, 5})), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The 200-pixel screen is over this limit, while the other cases are 2 pixels wide.
    FixedImageDecodeHost host(100, 100, 13);
    BitmapImage image;
    GifDecoder d(c.file.data(), c.file.size(), &image, &host);
    EXPECT_EQ(d.readHeader(), c.header);
    // decodeFirstImage depends on what readHeader set up, so it is run only where the header is
    // expected to pass.
    if (c.header) {
      EXPECT_EQ(d.decodeFirstImage(), c.ok);
    }
  }
}

// Each kind is tried once with its full signature and once a byte short. GIF is also tried with an
// unknown version, which must be refused although the length is right.
TEST(ImageSignatures, RecogniseEachKindAndNeedTheFullLength) {
  const uint8_t png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  const uint8_t jxr[] = {'I', 'I', 0xBC, 0x01};
  EXPECT_TRUE(isPngSignature(png, 8));
  EXPECT_FALSE(isPngSignature(png, 7));
  EXPECT_TRUE(isGifSignature(reinterpret_cast<const uint8_t*>("GIF87a"), 6));
  EXPECT_TRUE(isGifSignature(reinterpret_cast<const uint8_t*>("GIF89a"), 6));
  EXPECT_FALSE(isGifSignature(reinterpret_cast<const uint8_t*>("GIF90a"), 6));
  EXPECT_FALSE(isGifSignature(reinterpret_cast<const uint8_t*>("GIF89"), 5));
  EXPECT_TRUE(isJpegXrSignature(jxr, 4));
  EXPECT_FALSE(isJpegXrSignature(jxr, 3));
  EXPECT_TRUE(isKtfSignature(reinterpret_cast<const uint8_t*>("KTF"), 3));
  EXPECT_FALSE(isKtfSignature(reinterpret_cast<const uint8_t*>("KT"), 2));
}

}  // namespace
}  // namespace tq
