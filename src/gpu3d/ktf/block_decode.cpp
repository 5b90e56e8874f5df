/*
 * Turns DXT, ETC1, ETC2, EAC and PVRTC blocks into 32-bit pixels. Except for PVRTC, a block is
 * decoded alone into 16 values in row order, which the level functions copy into the image,
 * cutting off what lies past its edges. ETC blocks are read as one 64-bit word, whose bits choose
 * the colour mode. PVRTC mixes the colours of neighbouring blocks, so it expands the colours of
 * the whole level first. The alpha passes replace only the top byte of each pixel, so they run
 * after the colours are written. The EAC tables are the shared state, built once on first use.
 */
#include "gpu3d/ktf/block_decode.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace tq::ktf {

namespace {

// Packs to 0xAARRGGBB. Nothing is masked or clamped, so each channel must already be 0..255 or it
// spills into its neighbours.
inline uint32_t pixel(int r, int g, int b, int a) {
  return uint32_t(b) | (uint32_t(g) << 8) | (uint32_t(r) << 16) | (uint32_t(a) << 24);
}
inline int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

struct Rgb {
  int r, g, b;
};

// The top bits are repeated in the freed low bits so that the full range is reached: red 31 gives
// 255, and red 16 gives 128 | 4 = 132.
Rgb expand565(uint16_t c) {
  int r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  return {(r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2)};
}

// The order of the two stored colours picks the palette: c0 above c1 gives two mixed colours,
// otherwise one average and black. Reds of 255 and 0 mix to 511 / 3 = 170 and 256 / 3 = 85. A null
// alpha makes all 16 pixels opaque, the black entry included.
void dxtColours(const uint8_t* block, uint32_t out[16], const uint8_t* alpha) {
  const uint16_t c0 = uint16_t(block[0] | (block[1] << 8));
  const uint16_t c1 = uint16_t(block[2] | (block[3] << 8));
  const Rgb a = expand565(c0), b = expand565(c1);
  Rgb palette[4] = {a, b, {}, {}};
  if (c1 < c0) {
    palette[2] = {(2 * a.r + b.r + 1) / 3, (2 * a.g + b.g + 1) / 3, (2 * a.b + b.b + 1) / 3};
    palette[3] = {(a.r + 2 * b.r + 1) / 3, (a.g + 2 * b.g + 1) / 3, (a.b + 2 * b.b + 1) / 3};
  } else {
    palette[2] = {(a.r + b.r) / 2, (a.g + b.g) / 2, (a.b + b.b) / 2};
    palette[3] = {0, 0, 0};
  }
  // Two bits per pixel in row order, pixel 0 in the lowest bits of byte 4.
  const uint32_t indices = uint32_t(block[4]) | (uint32_t(block[5]) << 8) | (uint32_t(block[6]) << 16) |
                           (uint32_t(block[7]) << 24);
  for (int i = 0; i < 16; ++i) {
    const Rgb& c = palette[(indices >> (2 * i)) & 3];
    out[i] = pixel(c.r, c.g, c.b, alpha ? alpha[i] : 255);
  }
}

constexpr int kEtcModifiers[8][2] = {{2, 8}, {5, 17}, {9, 29}, {13, 42}, {18, 60}, {24, 80}, {33, 106}, {47, 183}};
constexpr int kEtcDistances[8] = {3, 6, 11, 16, 23, 32, 41, 64};

// The swap assumes a little-endian host; afterwards bit 63 is the top bit of the first byte, which
// the bit positions below rely on.
uint64_t bigEndian64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

// Both ends are included: bits(v, 39, 37) is a 3-bit value. A range of all 64 bits would shift by
// 64, which is undefined.
inline uint32_t bits(uint64_t v, int high, int low) {
  return uint32_t((v >> low) & ((1ull << (high - low + 1)) - 1));
}

// Pixel index (0..3) of pixel x, y: column-major bit position x * 4 + y.
inline int pixelIndex(uint64_t v, int x, int y) {
  const int i = x * 4 + y;
  return int(((v >> (16 + i)) & 1) << 1 | ((v >> i) & 1));
}

// These four widen by bit repetition, so the largest input always becomes 255: 15 * 17, and for 7
// bits (127 << 1) | 1.
inline int expand4(uint32_t v) { return int(v * 17); }
inline int expand5(uint32_t v) { return int((v << 3) | (v >> 2)); }
inline int expand6(uint32_t v) { return int((v << 2) | (v >> 4)); }
inline int expand7(uint32_t v) { return int((v << 1) | (v >> 6)); }

// The colour decoders below leave alpha out of their colours and take each
// pixel's alpha word (alpha << 24, row order) from `alpha`: opaque for the
// colour-only formats, the EAC block's values for RGBA8, so every pixel is
// written once.
constexpr uint32_t kOpaque[16] = {0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u,
                                  0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u,
                                  0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u,
                                  0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u};

// Shared by the individual and differential modes, which differ only in how they store the two
// base colours. The palette is built with alpha 0 because the alpha word is OR-ed in at the end.
void etcSubblocks(uint64_t v, const Rgb base[2], const uint32_t* alpha, uint32_t out[16]) {
  const bool flip = v & (1ull << 32);
  const uint32_t table[2] = {bits(v, 39, 37), bits(v, 36, 34)};
  // The four colours of each subblock, by index value: msb lsb 00 +a,
  // 01 +b, 10 -a, 11 -b.
  uint32_t palette[2][4];
  for (int sub = 0; sub < 2; ++sub) {
    const int* m = kEtcModifiers[table[sub]];
    const int deltas[4] = {m[0], m[1], -m[0], -m[1]};
    for (int i = 0; i < 4; ++i)
      palette[sub][i] = pixel(clamp255(base[sub].r + deltas[i]), clamp255(base[sub].g + deltas[i]),
                              clamp255(base[sub].b + deltas[i]), 0);
  }
  // Pixel i = x * 4 + y (down the columns) takes index bits i of the two
  // halves; its subblock is by row pair (flipped) or column pair.
  uint32_t msb = uint32_t(v >> 16) & 0xFFFF, lsb = uint32_t(v) & 0xFFFF;
  const int subShift = flip ? 1 : 3;  // sub = (flip ? y : x) >> 1 = bit 1 of y or bit 3 of i
  for (int i = 0; i < 16; ++i, msb >>= 1, lsb >>= 1) {
    // Turns the column-major i into a row-order position: i = 6 is x 1, y 2, so it lands at 2 * 4
    // + 1 = 9. Its subblock is 0 when split by columns and 1 when flipped.
    const int at = (i & 3) * 4 + (i >> 2);
    const int sub = (i >> subShift) & 1;
    out[at] = palette[sub][(msb & 1) << 1 | (lsb & 1)] | alpha[at];
  }
}

// Reads three bits as two's complement: 3 stays 3, 5 becomes -3.
inline int signed3(uint32_t v) { return v & 4 ? int(v) - 8 : int(v); }

// Each of the three colour bytes holds the first subblock's 4-bit channel in its high half and the
// second's in its low half.
void etcIndividual(uint64_t v, const uint32_t* alpha, uint32_t out[16]) {
  Rgb base[2] = {{expand4(bits(v, 63, 60)), expand4(bits(v, 55, 52)), expand4(bits(v, 47, 44))},
                 {expand4(bits(v, 59, 56)), expand4(bits(v, 51, 48)), expand4(bits(v, 43, 40))}};
  etcSubblocks(v, base, alpha, out);
}

// The second base is the first plus a signed 3-bit step, added before widening to 8 bits. The mask
// wraps sums outside 0..31, such as 30 + 3 = 33 to 1. Only ETC1 blocks need it, since etc2Colours
// sends such sums to other modes.
void etcDifferential(uint64_t v, const uint32_t* alpha, uint32_t out[16]) {
  const uint32_t r = bits(v, 63, 59), g = bits(v, 55, 51), b = bits(v, 47, 43);
  const int r2 = int(r) + signed3(bits(v, 58, 56)), g2 = int(g) + signed3(bits(v, 50, 48)),
            b2 = int(b) + signed3(bits(v, 42, 40));
  Rgb base[2] = {{expand5(r), expand5(g), expand5(b)},
                 {expand5(uint32_t(r2 & 31)), expand5(uint32_t(g2 & 31)), expand5(uint32_t(b2 & 31))}};
  etcSubblocks(v, base, alpha, out);
}

// Here the four colours serve the whole block, with no subblocks. Clamping happens here, so
// callers may pass colours already moved past 0 or 255 by the distance.
void paintBlock(uint64_t v, const Rgb paint[4], const uint32_t* alpha, uint32_t out[16]) {
  uint32_t colours[4];
  for (int i = 0; i < 4; ++i) colours[i] = pixel(clamp255(paint[i].r), clamp255(paint[i].g), clamp255(paint[i].b), 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) out[y * 4 + x] = colours[pixelIndex(v, x, y)] | alpha[y * 4 + x];
}

// The first red is split around bit 58, because that bit and bits 63 to 61 take part in the red
// overflow that selects this mode. Parts 2 and 1 join to 9, widened to 153. The distance index
// likewise skips bit 33, the mode flag: parts 2 and 1 give index 5, distance 32.
void etc2T(uint64_t v, const uint32_t* alpha, uint32_t out[16]) {
  const Rgb c1{expand4((bits(v, 60, 59) << 2) | bits(v, 57, 56)), expand4(bits(v, 55, 52)), expand4(bits(v, 51, 48))};
  const Rgb c2{expand4(bits(v, 47, 44)), expand4(bits(v, 43, 40)), expand4(bits(v, 39, 36))};
  const int d = kEtcDistances[(bits(v, 35, 34) << 1) | bits(v, 32, 32)];
  const Rgb paint[4] = {c1, {c2.r + d, c2.g + d, c2.b + d}, c2, {c2.r - d, c2.g - d, c2.b - d}};
  paintBlock(v, paint, alpha, out);
}

void etc2H(uint64_t v, const uint32_t* alpha, uint32_t out[16]) {
  const uint32_t r1 = bits(v, 62, 59), g1 = (bits(v, 58, 56) << 1) | bits(v, 52, 52),
                 b1 = (bits(v, 51, 51) << 3) | bits(v, 49, 47);
  const uint32_t r2 = bits(v, 46, 43), g2 = bits(v, 42, 39), b2 = bits(v, 38, 35);
  // The lowest bit of the distance index is not stored; it comes from comparing the two 12-bit
  // colours. With bit 34 set and bit 32 clear, the index is 5 if the first colour is at least the
  // second, else 4. The comparison must use the colours before they are widened or moved.
  const uint32_t order = ((r1 << 8) | (g1 << 4) | b1) >= ((r2 << 8) | (g2 << 4) | b2) ? 1 : 0;
  const int d = kEtcDistances[(bits(v, 34, 34) << 2) | (bits(v, 32, 32) << 1) | order];
  const Rgb c1{expand4(r1), expand4(g1), expand4(b1)}, c2{expand4(r2), expand4(g2), expand4(b2)};
  const Rgb paint[4] = {{c1.r + d, c1.g + d, c1.b + d},
                        {c1.r - d, c1.g - d, c1.b - d},
                        {c2.r + d, c2.g + d, c2.b + d},
                        {c2.r - d, c2.g - d, c2.b - d}};
  paintBlock(v, paint, alpha, out);
}

// Holds no pixel indices: the low 32 bits carry colour too. The three colours belong to the points
// (0, 0), (4, 0) and (0, 4), and each pixel lies on the plane through them. With red 0 at the
// origin and 255 at x = 4, x = 2 gives (510 + 2) >> 2 = 128. The plane can leave 0..255 towards
// the far corner, hence the clamps.
void etc2Planar(uint64_t v, const uint32_t* alpha, uint32_t out[16]) {
  const int ro = expand6(bits(v, 62, 57));
  const int go = expand7((bits(v, 56, 56) << 6) | bits(v, 54, 49));
  const int bo = expand6((bits(v, 48, 48) << 5) | (bits(v, 44, 43) << 3) | bits(v, 41, 39));
  const int rh = expand6((bits(v, 38, 34) << 1) | bits(v, 32, 32));
  const int gh = expand7(bits(v, 31, 25));
  const int bh = expand6(bits(v, 24, 19));
  const int rv = expand6(bits(v, 18, 13));
  const int gv = expand7(bits(v, 12, 6));
  const int bv = expand6(bits(v, 5, 0));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      out[y * 4 + x] = pixel(clamp255((x * (rh - ro) + y * (rv - ro) + 4 * ro + 2) >> 2),
                             clamp255((x * (gh - go) + y * (gv - go) + 4 * go + 2) >> 2),
                             clamp255((x * (bh - bo) + y * (bv - bo) + 4 * bo + 2) >> 2), 0) |
                       alpha[y * 4 + x];
}

// With bit 33 set, a base sum outside 0..31 is not a colour but a mode signal. The order of the
// tests matters: a red overflow selects T whatever green and blue do, and green comes before blue.
// Only when all three sums fit is the block differential.
void etc2Colours(uint64_t v, const uint32_t* alpha, uint32_t out[16]) {
  if (!(v & (1ull << 33))) return etcIndividual(v, alpha, out);
  const int r = int(bits(v, 63, 59)) + signed3(bits(v, 58, 56));
  const int g = int(bits(v, 55, 51)) + signed3(bits(v, 50, 48));
  const int b = int(bits(v, 47, 43)) + signed3(bits(v, 42, 40));
  if (r < 0 || r > 31) return etc2T(v, alpha, out);
  if (g < 0 || g > 31) return etc2H(v, alpha, out);
  if (b < 0 || b > 31) return etc2Planar(v, alpha, out);
  etcDifferential(v, alpha, out);
}

// The EAC modifiers as stored: each row's four negative values in
// increasing order; etc1InitTables derives the eight of a row from them.
constexpr int kEacStored[16][4] = {
    {-15, -9, -6, -3}, {-13, -10, -7, -3}, {-13, -8, -5, -2}, {-13, -6, -4, -2},
    {-12, -8, -6, -3}, {-11, -9, -7, -3},  {-11, -8, -7, -4}, {-11, -8, -5, -3},
    {-10, -8, -6, -2}, {-10, -8, -5, -2},  {-10, -8, -4, -2}, {-10, -7, -5, -2},
    {-10, -7, -4, -3}, {-10, -3, -2, -1},  {-9, -8, -6, -4},  {-9, -7, -5, -3},
};

int gEacModifiers[16][8];
// The row number m * 16 + t equals the second byte of an EAC block, whose high half is the
// multiplier and low half the table index.
int gEacPremultiplied[256][8];

// The modifier row of a table index (tables built on first use).
inline const int* eacRow(uint32_t index) {
  etc1InitTables();
  return gEacModifiers[index];
}

}  // namespace

// Despite its name it fills the two EAC tables. call_once makes concurrent first calls wait until
// both are complete, and later calls cost little, so every reader may call it first.
void etc1InitTables() {
  static std::once_flag built;
  std::call_once(built, [] {
    for (int k = 0; k < 16; ++k) {
      const int* s = kEacStored[k];
      // The positive half mirrors the negative one, less 1: the stored row -15, -9, -6, -3 becomes
      // -3, -6, -9, -15, 2, 5, 8, 14. The order matters, as the 3-bit pixel index selects straight
      // from it.
      const int row[8] = {s[3], s[2], s[1], s[0], -s[3] - 1, -s[2] - 1, -s[1] - 1, -s[0] - 1};
      std::memcpy(gEacModifiers[k], row, sizeof row);
    }
    for (int m = 0; m < 16; ++m)
      for (int t = 0; t < 16; ++t)
        for (int i = 0; i < 8; ++i) gEacPremultiplied[m * 16 + t][i] = m * gEacModifiers[t][i];
  });
}

const int (*eacModifierTable())[8] {
  etc1InitTables();
  return gEacModifiers;
}

const int (*eacPremultipliedTable())[8] {
  etc1InitTables();
  return gEacPremultiplied;
}

// Blocks lie in row order and partial ones count: a width of 5 takes two blocks per row, and three
// columns of the second are dropped. With alphaOnly the decoded green becomes the alpha of pixels
// already there, and their colour stays. The result is 0 for rejected arguments as well as for
// success.
int Etc1BlockDecoder(const uint8_t* blocks, uint32_t* pixels, int width, int height, bool alphaOnly) {
  if (!blocks || !pixels || width < 1 || height < 1) return 0;
  const int bw = (width + 3) / 4, bh = (height + 3) / 4;
  uint32_t block[16];
  for (int by = 0; by < bh; ++by)
    for (int bx = 0; bx < bw; ++bx) {
      decodeEtc1Block(blocks + (size_t(by) * size_t(bw) + size_t(bx)) * 8, block);
      for (int y = 0; y < 4 && by * 4 + y < height; ++y)
        for (int x = 0; x < 4 && bx * 4 + x < width; ++x) {
          uint32_t& p = pixels[size_t(by * 4 + y) * size_t(width) + size_t(bx * 4 + x)];
          const uint32_t c = block[y * 4 + x];
          p = alphaOnly ? (p & 0x00FFFFFFu) | (((c >> 8) & 0xFF) << 24) : c;
        }
    }
  return 0;
}

void decodeDxt1Block(const uint8_t block[8], uint32_t out[16]) { dxtColours(block, out, nullptr); }

// The first 8 bytes hold alpha, the last 8 a DXT colour block. If the first alpha is larger, six
// values lie between the two: 255 and 0 give (6 * 255 + 3) / 7 = 219 as the first. Otherwise only
// four do, and the last two entries are fixed at 0 and 255.
void decodeDxt5Block(const uint8_t block[16], uint32_t out[16]) {
  const int a0 = block[0], a1 = block[1];
  int ramp[8] = {a0, a1};
  if (a1 < a0) {
    for (int i = 1; i <= 6; ++i) ramp[i + 1] = ((7 - i) * a0 + i * a1 + 3) / 7;
  } else {
    for (int i = 1; i <= 4; ++i) ramp[i + 1] = ((5 - i) * a0 + i * a1 + 2) / 5;
    ramp[6] = 0;
    ramp[7] = 255;
  }
  // The 48 index bits are little-endian, three per pixel in row order, so an index may cross a
  // byte boundary; hence they are gathered into one word first.
  uint64_t indices = 0;
  for (int i = 0; i < 6; ++i) indices |= uint64_t(block[2 + i]) << (8 * i);
  uint8_t alpha[16];
  for (int i = 0; i < 16; ++i) alpha[i] = uint8_t(ramp[(indices >> (3 * i)) & 7]);
  dxtColours(block + 8, out, alpha);
}

// ETC1 has just two modes, so sums out of range are not tested here as they are for ETC2.
void decodeEtc1Block(const uint8_t block[8], uint32_t out[16]) {
  const uint64_t v = bigEndian64(block);
  if (v & (1ull << 33)) etcDifferential(v, kOpaque, out);
  else etcIndividual(v, kOpaque, out);
}

void decodeEtc2Block(const uint8_t block[8], uint32_t out[16]) { etc2Colours(bigEndian64(block), kOpaque, out); }

namespace {

// The eight alpha values of an EAC block, and its 48 index bits with pixel
// 0 (x 0, y 0) in the top three; pixels run down the columns.
inline void eacValues(uint64_t v, uint8_t values[8]) {
  const int base = int(bits(v, 63, 56)), multiplier = int(bits(v, 55, 52));
  const int* table = eacRow(bits(v, 51, 48));
  // Base 100, multiplier 2 and table 0 give 94, 88, 82, 70, 104, 110, 116 and 128. A multiplier of
  // 0 makes all eight equal to the base.
  for (int i = 0; i < 8; ++i) values[i] = uint8_t(clamp255(base + table[i] * multiplier));
}

}  // namespace

void decodeEacAlphaBlock(const uint8_t block[8], uint8_t alpha[16]) {
  const uint64_t v = bigEndian64(block);
  uint8_t values[8];
  eacValues(v, values);
  uint64_t indices = v << 16;  // index of column-major pixel i in the top 3 bits after i shifts
  // Pixels arrive down the columns and are stored by rows: i = 1 is x 0, y 1 and goes to position
  // 4.
  for (int i = 0; i < 16; ++i, indices <<= 3) alpha[(i & 3) * 4 + (i >> 2)] = values[indices >> 61];
}

void decodeEtc2RgbaBlock(const uint8_t block[16], uint32_t out[16]) {
  const uint64_t v = bigEndian64(block);
  const int base = int(bits(v, 63, 56)), multiplier = int(bits(v, 55, 52));
  const int* table = eacRow(bits(v, 51, 48));
  uint32_t shifted[8];
  // The values are moved to the alpha byte once per table entry, so that the colour decoder can OR
  // them into its pixels as they are.
  for (int i = 0; i < 8; ++i) shifted[i] = uint32_t(clamp255(base + table[i] * multiplier)) << 24;
  uint32_t alpha[16];
  uint64_t indices = v << 16;
  for (int i = 0; i < 16; ++i, indices <<= 3) alpha[(i & 3) * 4 + (i >> 2)] = shifted[indices >> 61];
  etc2Colours(bigEndian64(block + 8), alpha, out);
}

size_t blockBytes(BlockFormat f) { return f == BlockFormat::kDxt5 || f == BlockFormat::kEtc2Rgba ? 16 : 8; }

// The block grid rounds down but has at least one block each way, so levels 1 or 2 pixels wide
// still read a full block. Blocks are in row order, and pixels has rows of exactly width entries.
void decodeLevel(BlockFormat f, const uint8_t* blocks, int width, int height, uint32_t* pixels) {
  const int bw = std::max(1, width / 4), bh = std::max(1, height / 4);
  const size_t size = blockBytes(f);
  uint32_t block[16];
  for (int by = 0; by < bh; ++by) {
    for (int bx = 0; bx < bw; ++bx) {
      const uint8_t* b = blocks + (size_t(by) * size_t(bw) + size_t(bx)) * size;
      switch (f) {
        case BlockFormat::kDxt1: decodeDxt1Block(b, block); break;
        case BlockFormat::kDxt5: decodeDxt5Block(b, block); break;
        case BlockFormat::kEtc1: decodeEtc1Block(b, block); break;
        case BlockFormat::kEtc2: decodeEtc2Block(b, block); break;
        case BlockFormat::kEtc2Rgba: decodeEtc2RgbaBlock(b, block); break;
      }
      uint32_t* row = pixels + size_t(by * 4) * size_t(width) + size_t(bx * 4);
      // Blocks that lie wholly inside the image are copied by rows; the loop below handles those
      // that cross its edge, where a full copy would run into the next row or past the end.
      if (bx * 4 + 4 <= width && by * 4 + 4 <= height) {
        for (int y = 0; y < 4; ++y, row += width) std::memcpy(row, block + y * 4, 16);
        continue;
      }
      for (int y = 0; y < 4 && by * 4 + y < height; ++y, row += width)
        for (int x = 0; x < 4 && bx * 4 + x < width; ++x) row[x] = block[y * 4 + x];
    }
  }
}

// Reads a second set of ETC1 blocks, laid out as for decodeLevel, and uses its green channel as
// the alpha of the pixels already decoded.
void applyEtc1Alpha(const uint8_t* blocks, int width, int height, uint32_t* pixels) {
  const int bw = std::max(1, width / 4), bh = std::max(1, height / 4);
  uint32_t block[16];
  for (int by = 0; by < bh; ++by)
    for (int bx = 0; bx < bw; ++bx) {
      decodeEtc1Block(blocks + (size_t(by) * size_t(bw) + size_t(bx)) * 8, block);
      for (int y = 0; y < 4 && by * 4 + y < height; ++y)
        for (int x = 0; x < 4 && bx * 4 + x < width; ++x) {
          uint32_t& p = pixels[size_t(by * 4 + y) * size_t(width) + size_t(bx * 4 + x)];
          p = (p & 0x00FFFFFFu) | (((block[y * 4 + x] >> 8) & 0xFF) << 24);
        }
    }
}

// Interleaves the bits of x and y over the largest square that fits, then counts such squares
// along the longer side. With w 8 and h 2, x 4 and y 0 lie in square 2, so the index is 2 << 2 =
// 8. Both sides must be powers of two for the indices to be unique and without gaps.
size_t twiddledIndex(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  const uint32_t small = std::min(w, h);
  size_t index = 0;
  int bit = 0;
  for (uint32_t m = 1; m < small; m <<= 1, bit += 2) {
    if (x & m) index |= size_t(1) << bit;
    if (y & m) index |= size_t(2) << bit;
  }
  const uint32_t rest = w > h ? x / small : y / small;
  return index | (size_t(rest) << bit);
}

namespace {

inline int expandBits(uint32_t v, int n) {
  switch (n) {
    case 3: return int((v << 5) | (v << 2) | (v >> 1));
    case 4: return int(v * 17);
    default: return int((v << 3) | (v >> 2));
  }
}

// A block colour as 0xAARRGGBB: opaque 5:5:5 (colour A: blue has 4 bits) or
// translucent 3:4:4:4 (colour A: blue has 3 bits) by its top bit; a 3-bit
// alpha a stands for the 4-bit value 2a.
uint32_t pvrtcColour(uint32_t half, bool isB) {
  int r, g, b, a;
  if (half & 0x8000) {
    r = expandBits((half >> 10) & 31, 5);
    g = expandBits((half >> 5) & 31, 5);
    // Bit 0 of colour A is the block's modulation flag, not blue, so the missing fifth bit repeats
    // the top blue bit.
    b = isB ? expandBits(half & 31, 5) : expandBits(((half >> 1) & 15) << 1 | ((half >> 4) & 1), 5);
    a = 255;
  } else {
    a = int(((half >> 12) & 7) << 1) * 17;
    r = expandBits((half >> 8) & 15, 4);
    g = expandBits((half >> 4) & 15, 4);
    b = isB ? expandBits(half & 15, 4) : expandBits(((half >> 1) & 7) << 1 | ((half >> 3) & 1), 4);
  }
  return pixel(r, g, b, a);
}

inline int channel(uint32_t c, int shift) { return int((c >> shift) & 0xFF); }

// Bilinear mix of four colours with weights (4 - fx)(4 - fy) ... over 16.
inline int bilinear(const uint32_t c[4], int shift, int fx, int fy) {
  // The colours are ordered top left, top right, bottom left, bottom right, and the weights sum to
  // 16. With fx 2 and fy 0, channels 100 and 200 give (800 + 1600 + 8) >> 4 = 150.
  const int v = (4 - fx) * (4 - fy) * channel(c[0], shift) + fx * (4 - fy) * channel(c[1], shift) +
                (4 - fx) * fy * channel(c[2], shift) + fx * fy * channel(c[3], shift);
  return (v + 8) >> 4;
}

}  // namespace

// Blocks past blockCount are treated as absent. Decoding ends at the first block that lacks itself
// or a neighbour: pixels written before then stay, and the rest keep their old contents.
void decodePvrtcLevel(const uint8_t* blocks, size_t blockCount, int width, int height, uint32_t* pixels) {
  if (width <= 0 || height <= 0) return;
  // Small levels still have 2 by 2 blocks, so a 4 by 4 image is cut from an 8 by 8 one. It also
  // keeps the neighbour arithmetic below from going under zero.
  const uint32_t bw = uint32_t(std::max(width, 8) / 4), bh = uint32_t(std::max(height, 8) / 4);
  // Both colours of every block, expanded once, in grid order.
  std::vector<uint32_t> colourA(size_t(bw) * bh), colourB(size_t(bw) * bh);
  std::vector<bool> present(size_t(bw) * bh);
  for (uint32_t y = 0; y < bh; ++y)
    for (uint32_t x = 0; x < bw; ++x) {
      const size_t index = twiddledIndex(x, y, bw, bh);
      if (index >= blockCount) continue;
      const uint8_t* b = blocks + index * 8;
      const uint32_t word = uint32_t(b[4]) | uint32_t(b[5]) << 8 | uint32_t(b[6]) << 16 | uint32_t(b[7]) << 24;
      colourA[y * bw + x] = pvrtcColour(word & 0xFFFF, false);
      colourB[y * bw + x] = pvrtcColour(word >> 16, true);
      present[y * bw + x] = true;
    }
  for (uint32_t by = 0; by * 4 < uint32_t(height); ++by) {
    for (uint32_t bx = 0; bx * 4 < uint32_t(width); ++bx) {
      // The block and its eight neighbours (wrapping) must all be there.
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if (!present[((by + bh + dy) % bh) * bw + (bx + bw + dx) % bw]) return;
      const uint8_t* own = blocks + twiddledIndex(bx, by, bw, bh) * 8;
      const uint32_t modulation = uint32_t(own[0]) | uint32_t(own[1]) << 8 | uint32_t(own[2]) << 16 |
                                  uint32_t(own[3]) << 24;
      const bool punchThrough = own[4] & 1;
      for (int py = 0; py < 4 && int(by) * 4 + py < height; ++py) {
        // Pixel centres relative to the block centres at 2 mod 4.
        const int ry = int(by) * 4 + py - 2;
        // For pixel 0, ry is -2, so y0 is -1 and fy 2: half the previous block row, wrapped to the
        // last, and half this one. Pixel 2 gets y0 0 and fy 0, this row's colour alone. The shift
        // and mask round down for negatives, which / and % would not.
        const int y0 = ry >> 2, fy = ry & 3;
        const uint32_t row0 = uint32_t((y0 + int(bh)) % int(bh)), row1 = uint32_t((y0 + 1 + int(bh)) % int(bh));
        for (int px = 0; px < 4 && int(bx) * 4 + px < width; ++px) {
          const int rx = int(bx) * 4 + px - 2;
          const int x0 = rx >> 2, fx = rx & 3;
          const uint32_t col0 = uint32_t((x0 + int(bw)) % int(bw)), col1 = uint32_t((x0 + 1 + int(bw)) % int(bw));
          const size_t at[4] = {row0 * bw + col0, row0 * bw + col1, row1 * bw + col0, row1 * bw + col1};
          const uint32_t as[4] = {colourA[at[0]], colourA[at[1]], colourA[at[2]], colourA[at[3]]};
          const uint32_t bs[4] = {colourB[at[0]], colourB[at[1]], colourB[at[2]], colourB[at[3]]};
          const int value = int((modulation >> (2 * (py * 4 + px))) & 3);
          static constexpr int kWeights[2][4] = {{0, 3, 5, 8}, {0, 4, 4, 8}};
          const int w = kWeights[punchThrough][value];
          int out[4];
          for (int c = 0; c < 4; ++c) {
            const int a = bilinear(as, 8 * c, fx, fy), b = bilinear(bs, 8 * c, fx, fy);
            // w is in eighths and stays within 0..8, so the result lies between a and b and needs
            // no clamp: a 0, b 255 and w 3 give 765 / 8 = 95.
            out[c] = (8 * a + w * (b - a)) / 8;
          }
          // Value 2 shares its weight with value 1 in this mode, and differs only by being fully
          // transparent.
          if (punchThrough && value == 2) out[3] = 0;
          pixels[size_t(int(by) * 4 + py) * size_t(width) + size_t(int(bx) * 4 + px)] =
              pixel(out[2], out[1], out[0], out[3]);
        }
      }
    }
  }
}

void applyPvrtcAlpha(const uint8_t* blocks, size_t blockCount, int width, int height, uint32_t* pixels) {
  // The start value has green 0, so pixels that decodePvrtcLevel leaves out end up with alpha 0,
  // although this fill is opaque.
  std::vector<uint32_t> alpha(size_t(width) * size_t(height), 0xFF000000u);
  decodePvrtcLevel(blocks, blockCount, width, height, alpha.data());
  for (size_t i = 0; i < alpha.size(); ++i) pixels[i] = (pixels[i] & 0x00FFFFFFu) | (((alpha[i] >> 8) & 0xFF) << 24);
}

// Works in place and must run once per image. Brightness comes from the alpha byte, the two colour
// differences from green and red with 128 as zero, and the new alpha from blue. Brightness 100
// with green 138 and red 148 gives R 110, G 110, B 70.
void convertYCoCg(uint32_t* pixels, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    uint8_t b[4];
    std::memcpy(b, &pixels[i], 4);
    const int y = b[3], cg = b[1] - 128, co = b[2] - 128;
    pixels[i] = pixel(clamp255(y + co - cg), clamp255(y + cg), clamp255(y - co - cg), b[0]);
  }
}

}  // namespace tq::ktf
