/*
 * Turns one compressed picture per call into three bordered planes held by the core.
 * sorensonDecodePicture reads the header, then walks the macroblocks in raster order; each is
 * predicted from the reference frame or coded on its own, and coded residuals go on top. An
 * optional filter works on a third frame, so the frame later pictures predict from stays
 * unfiltered. The two working frames swap roles only after success. A dequantisation reference
 * must be held before decoding; the process-wide counts share one lock, while a core has none.
 */
#include "media/codecs/sorenson_core.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "media/codecs/h263_bits.h"
#include "media/codecs/h263_tables.h"
#include "media/codecs/zero_block.h"

namespace tq {

namespace {

constexpr int kLumaBorder = 32;
constexpr int kChromaBorder = 16;
constexpr int kMaxDimension = 32766;
constexpr int64_t kMaxHostBitmapBytes = 2147483647;

std::mutex& tableLock() {
  static std::mutex m;
  return m;
}
// Only a count is kept: readCoefficients computes each value directly, and sorensonDecodePicture
// refuses to run while this is zero.
int64_t gDequantRefs = 0;
int64_t gVlcRefs = 0;

}  // namespace

namespace sorenson_detail {

// One frame: three planes with borders.
struct Frame {
  std::vector<uint8_t> y, u, v;
  int lumaStride = 0, chromaStride = 0;
  // Points at pixel (0, 0), so negative offsets reach the border. A coded width of 16 gives a
  // stride of 80 and an offset of 32 * 80 + 32 = 2592.
  uint8_t* Y() { return y.data() + kLumaBorder * lumaStride + kLumaBorder; }
  uint8_t* U() { return u.data() + kChromaBorder * chromaStride + kChromaBorder; }
  uint8_t* V() { return v.data() + kChromaBorder * chromaStride + kChromaBorder; }
};

// In half-pixel units; readVector keeps each component in -32 to 31, that is -16 to +15.5 pixels.
struct Mv {
  int x = 0, y = 0;
};

}  // namespace sorenson_detail

using sorenson_detail::Frame;
using sorenson_detail::Mv;

struct SorensonDecoderCore {
  int32_t width = 0, height = 0;
  int32_t mbWidth = 0, mbHeight = 0;
  Frame frames[3];  // current, reference, deblocked output
  // Indices into frames, exchanged after a picture that later ones may refer to. Index 2 never
  // takes part, so filtered pixels can't reach prediction.
  int current = 0, reference = 1;
  // 0 follows the picture's own deblocking bit, 2 always filters, and other values never do.
  int32_t deblockMode = 0;
  std::vector<uint8_t> mbQuant;   // QUANT each macroblock was last coded with
  std::vector<Mv> mbVectors;      // four per macroblock
  std::vector<uint8_t> mbType;
};

namespace {

void extendPlane(uint8_t* p, int stride, int w, int h, int border) {
  for (int r = 0; r < h; ++r) {
    uint8_t* row = p + r * stride;
    std::memset(row - border, row[0], size_t(border));
    std::memset(row + w, row[w - 1], size_t(border));
  }
  // These rows include the side borders just written, which fills the corners with the nearest
  // corner pixel; the sides must therefore be done first.
  for (int r = 1; r <= border; ++r) {
    std::memcpy(p - border - r * stride, p - border, size_t(w + 2 * border));
    std::memcpy(p - border + (h - 1 + r) * stride, p - border + (h - 1) * stride,
                size_t(w + 2 * border));
  }
}

void extendFrame(Frame& f, int cw, int ch) {
  extendPlane(f.Y(), f.lumaStride, cw, ch, kLumaBorder);
  extendPlane(f.U(), f.chromaStride, cw / 2, ch / 2, kChromaBorder);
  extendPlane(f.V(), f.chromaStride, cw / 2, ch / 2, kChromaBorder);
}

void copyPlaneArea(const uint8_t* src, uint8_t* dst, int stride, int w, int h) {
  for (int r = 0; r < h; ++r) std::memcpy(dst + r * stride, src + r * stride, size_t(w));
}

// Half-pixel prediction of the w x h block at (x, y).
void predict(const uint8_t* ref, int stride, int x, int y, int mvx, int mvy, int w, int h,
             uint8_t* dst) {
  h263::predictHalfPixel(ref + y * stride + x, stride, mvx, mvy, w, h, dst, stride);
}


// Halves a luma vector for chroma and turns quarter positions into half ones: 5 (1.25 chroma
// pixels) gives 2 | 1 = 3, or 1.5 pixels, and -3 gives -2 | 1 = -1.
int chromaFromOne(int v) { return (v >> 1) | (v & 1); }

// Averages four luma vectors and halves the result: 16 units of the sum make one whole chroma
// pixel, and the table rounds the rest. Four vectors of 5 sum to 20, giving 2 * 1 + kRound[4] = 3,
// as chromaFromOne(5) does. Working on the magnitude keeps the rounding symmetric around zero.
int chromaFromSum(int s) {
  static constexpr int kRound[16] = {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2};
  const int a = s < 0 ? -s : s;
  const int v = 2 * (a >> 4) + kRound[a & 15];
  return s < 0 ? -v : v;
}

// Brings predictor plus difference back into -32 to 31: 30 + 5 = 35 becomes -29. One step of 64 is
// enough while the difference is at most 32 in magnitude.
int wrapVector(int v) {
  if (v < -32) v += 64;
  if (v > 31) v -= 64;
  return v;
}

uint8_t clip255(int v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// dst = clip(residual) (intra) or clip(dst + residual) (inter), 8 x 8.
template <bool Add>
void putBlock(uint8_t* dst, int stride, const int16_t* residual) {
#if defined(__SSE2__)
  // Two rows per turn. The saturating add can only limit values that the unsigned pack would clip
  // to 0 or 255 anyway, so the result equals the scalar branch.
  const __m128i zero = _mm_setzero_si128();
  for (int r = 0; r < 8; r += 2) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual + r * 8));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual + r * 8 + 8));
    uint8_t* d0 = dst + r * stride;
    uint8_t* d1 = d0 + stride;
    if constexpr (Add) {
      a = _mm_adds_epi16(a, _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(d0)), zero));
      b = _mm_adds_epi16(b, _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(d1)), zero));
    }
    const __m128i packed = _mm_packus_epi16(a, b);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d0), packed);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d1), _mm_srli_si128(packed, 8));
  }
#else
  for (int r = 0; r < 8; ++r)
    for (int k = 0; k < 8; ++k) {
      dst[r * stride + k] = clip255((Add ? dst[r * stride + k] : 0) + residual[r * 8 + k]);
    }
#endif
}

// State for one picture. quant runs on from macroblock to macroblock, so they must be decoded in
// stream order; status keeps the first failure.
struct Decoder {
  SorensonDecoderCore& c;
  BitReader& br;
  int version;
  int quant;
  Frame& cur;
  Frame* ref;
  int status = 0;
  const h263::VlcTable& tcoef = h263::tcoefTable();

  bool fail(int s) {
    if (!status) status = s;
    return false;
  }

  // Coefficient events of one block into coef (natural order), from start.
  bool readCoefficients(int16_t* coef, int start) {
    int pos = start;
    const int maxBits = tcoef.maxBits;
    for (;;) {
      // The code and the sign bit after it in one look.
      const uint32_t bits = br.peek(maxBits + 1);
      // -2 marks no code and -1 the escape. Other entries pack last, run and level: 0x1021 is last
      // 1, run 2, level 1.
      const int e = tcoef.value[bits >> 1];
      if (e == -2) {
        // Zero bits read past the end are no code: the data ended.
        if (br.bitsLeft() < maxBits) br.skip(maxBits);
        return fail(br.ended() ? kSorensonDataEnded : kSorensonInvalid);
      }
      const int length = tcoef.length[bits >> 1];
      int last, run, level;
      if (e == -1) {
        br.skip(length);
        if (version == 0) {
          last = int(br.read(1));
          run = int(br.read(6));
          level = int(int8_t(uint8_t(br.read(8))));
        } else {
          const bool wide = br.read(1);
          last = int(br.read(1));
          run = int(br.read(6));
          level = wide ? int(br.read(11)) : int(br.read(7));
          const int bits = wide ? 11 : 7;
          // Sign extension by hand: a 7-bit level of 127 has bit 6 set and becomes 127 - 128 = -1.
          if (level & (1 << (bits - 1))) level -= 1 << bits;
        }
      } else {
        last = e >> 12;
        run = (e >> 4) & 63;
        level = e & 15;
        if ((bits >> (maxBits - length)) & 1) level = -level;
        br.skip(length + 1);
      }
      if (br.ended()) return fail(kSorensonDataEnded);
      // pos is 64 after the final coefficient, so a further event fails the check below before
      // kZigzag is indexed out of range.
      pos += run;
      if (pos > 63) return fail(kSorensonInvalid);
      int rec = 0;
      if (level != 0) {
        const int a = level < 0 ? -level : level;
        // Quant 4 and level -3 give 4 * 7 - 1 = 27, then -27. An escape level can reach a
        // magnitude of 1024, and 31 * 2049 would not fit in 16 bits, hence the clamp.
        rec = quant * (2 * a + 1) - ((quant & 1) ? 0 : 1);
        if (level < 0) rec = -rec;
        rec = std::clamp(rec, -2048, 2047);
      }
      coef[h263::kZigzag[pos]] = int16_t(rec);
      ++pos;
      if (last) return true;
    }
  }

  bool intraBlock(uint8_t* dst, int stride, bool coded) {
    int dc = int(br.read(8));
    if (br.ended()) return fail(kSorensonDataEnded);
    // The code 255 stands for 128. With no coefficients the transform of dc * 8 would be flat, so
    // the block is filled directly; otherwise events start at position 1, as the DC ignores quant.
    if (dc == 255) dc = 128;
    if (!coded) {
      for (int r = 0; r < 8; ++r) std::memset(dst + r * stride, dc, 8);
      return true;
    }
    alignas(16) int16_t coef[64];
    zeroBlock64(coef);
    coef[0] = int16_t(dc * 8);
    if (!readCoefficients(coef, 1)) return false;
    int16_t out[64];
    h263::inverseDct(coef, out);
    putBlock<false>(dst, stride, out);
    return true;
  }

  bool interBlock(uint8_t* dst, int stride) {
    alignas(16) int16_t coef[64];
    zeroBlock64(coef);
    if (!readCoefficients(coef, 0)) return false;
    int16_t out[64];
    h263::inverseDct(coef, out);
    putBlock<true>(dst, stride, out);
    return true;
  }

  int readDquant() {
    static constexpr int kDq[4] = {-1, -2, 1, 2};
    quant = std::clamp(quant + kDq[br.read(2)], 1, 31);
    return quant;
  }

  // The vector candidate of block b (0-3) of macroblock (mx, my); 0 outside.
  Mv vectorAt(int mx, int my, int b) {
    if (mx < 0 || mx >= c.mbWidth || my < 0) return {};
    return c.mbVectors[size_t(my * c.mbWidth + mx) * 4 + size_t(b)];
  }

  // Takes the median of three neighbouring vectors, per component. block is -1 for a single vector
  // or 0 to 3 for four; current must be filled in order, as blocks 1 to 3 use earlier ones.
  Mv predictor(int mx, int my, int block, const Mv* current) {
    // (macroblock offset, block) of the left, above and above-right candidates.
    struct Ref { int dx, dy, b; };
    static constexpr Ref kCand[5][3] = {
        {{-1, 0, 1}, {0, -1, 2}, {1, -1, 2}},   // whole macroblock
        {{-1, 0, 1}, {0, -1, 2}, {1, -1, 2}},   // Y1
        {{0, 0, 0}, {0, -1, 3}, {1, -1, 2}},    // Y2
        {{-1, 0, 3}, {0, 0, 0}, {0, 0, 1}},     // Y3
        {{0, 0, 2}, {0, 0, 0}, {0, 0, 1}},      // Y4
    };
    const Ref* r = kCand[block + 1];
    Mv cand[3];
    for (int i = 0; i < 3; ++i) {
      if (r[i].dx == 0 && r[i].dy == 0) {
        cand[i] = current[r[i].b];
      } else {
        cand[i] = vectorAt(mx + r[i].dx, my + r[i].dy, r[i].b);
      }
    }
    // With no row above, the upper candidates would be zero and pull the median down. Copying the
    // left one makes it the prediction: 6 stays 6, where median(6, 0, 0) would be 0. Blocks 2 and
    // 3 look inside the macroblock.
    if (my == 0 && block <= 1) cand[1] = cand[2] = cand[0];
    return {h263::median3(cand[0].x, cand[1].x, cand[2].x), h263::median3(cand[0].y, cand[1].y, cand[2].y)};
  }

  bool readVector(Mv pred, Mv* out) {
    int d[2];
    for (int i = 0; i < 2; ++i) {
      const int m = h263::decodeMvd(br);
      if (br.ended()) return fail(kSorensonDataEnded);
      if (m < 0) return fail(kSorensonInvalid);
      d[i] = (m && br.read(1)) ? -m : m;
    }
    out->x = wrapVector(pred.x + d[0]);
    out->y = wrapVector(pred.y + d[1]);
    return true;
  }

  bool macroblock(int mx, int my, bool interPicture) {
    const size_t index = size_t(my * c.mbWidth + mx);
    Mv* vectors = &c.mbVectors[index * 4];
    const int lx = mx * 16, ly = my * 16, cx = mx * 8, cy = my * 8;
    uint8_t* Y = cur.Y() + ly * cur.lumaStride + lx;
    uint8_t* U = cur.U() + cy * cur.chromaStride + cx;
    uint8_t* V = cur.V() + cy * cur.chromaStride + cx;
    int type, cbpc;
    for (;;) {
      if (interPicture && br.read(1)) {
        // Not coded: a zero-vector copy.
        predict(ref->Y(), cur.lumaStride, lx, ly, 0, 0, 16, 16, Y);
        predict(ref->U(), cur.chromaStride, cx, cy, 0, 0, 8, 8, U);
        predict(ref->V(), cur.chromaStride, cx, cy, 0, 0, 8, 8, V);
        // Later macroblocks use these as candidates. mbQuant is left alone, so deblocking goes on
        // using the QUANT this macroblock was last coded with.
        std::fill_n(vectors, 4, Mv{});
        return !br.ended() || fail(kSorensonDataEnded);
      }
      const int m = interPicture ? h263::decodeInterMcbpc(br) : h263::decodeIntraMcbpc(br);
      if (br.ended()) return fail(kSorensonDataEnded);
      if (m < 0) return fail(kSorensonInvalid);
      if (m == (interPicture ? 20 : 8)) continue;  // stuffing
      // Inter value 13 gives type 3 and cbpc 1 (only V coded); intra value 5 gives type 4 and cbpc
      // 1. From type 3 up the macroblock is intra.
      type = interPicture ? m / 4 : 3 + m / 4;
      cbpc = m & 3;
      break;
    }
    int cbpy = h263::decodeCbpy(br);
    if (br.ended()) return fail(kSorensonDataEnded);
    if (cbpy < 0) return fail(kSorensonInvalid);
    const bool intra = type >= 3;
    // Inter macroblocks code the inverted pattern. After this, bit 8 >> b is set when luma block b
    // has coefficients.
    if (!intra) cbpy = 15 - cbpy;
    // An inter picture's header can leave quant at 0. A change carried by type 1 or 4 lifts it to
    // at least 1; the other types must reject it.
    if (type == 1 || type == 4) {
      readDquant();
    } else if (quant < 1 || quant > 31) {
      return fail(kSorensonBadMacroblock);
    }
    c.mbQuant[index] = uint8_t(quant);
    c.mbType[index] = uint8_t(type);

    if (intra) {
      std::fill_n(vectors, 4, Mv{});
      for (int b = 0; b < 4; ++b) {
        if (!intraBlock(Y + (b >> 1) * 8 * cur.lumaStride + (b & 1) * 8, cur.lumaStride, cbpy & (8 >> b))) {
          return false;
        }
      }
      return intraBlock(U, cur.chromaStride, cbpc & 2) && intraBlock(V, cur.chromaStride, cbpc & 1);
    }

    Mv cu;
    if (type == 2) {
      for (int b = 0; b < 4; ++b) {
        if (!readVector(predictor(mx, my, b, vectors), &vectors[b])) return false;
      }
      int sx = 0, sy = 0;
      for (int b = 0; b < 4; ++b) {
        predict(ref->Y(), cur.lumaStride, lx + (b & 1) * 8, ly + (b >> 1) * 8, vectors[b].x,
                vectors[b].y, 8, 8, Y + (b >> 1) * 8 * cur.lumaStride + (b & 1) * 8);
        sx += vectors[b].x, sy += vectors[b].y;
      }
      cu = {chromaFromSum(sx), chromaFromSum(sy)};
    } else {
      Mv v;
      if (!readVector(predictor(mx, my, -1, vectors), &v)) return false;
      std::fill_n(vectors, 4, v);
      predict(ref->Y(), cur.lumaStride, lx, ly, v.x, v.y, 16, 16, Y);
      cu = {chromaFromOne(v.x), chromaFromOne(v.y)};
    }
    predict(ref->U(), cur.chromaStride, cx, cy, cu.x, cu.y, 8, 8, U);
    predict(ref->V(), cur.chromaStride, cx, cy, cu.x, cu.y, 8, 8, V);
    // interBlock adds to what dst holds, so the prediction has to be complete by now; blocks whose
    // bit is clear keep the bare prediction.
    for (int b = 0; b < 4; ++b) {
      if ((cbpy & (8 >> b)) &&
          !interBlock(Y + (b >> 1) * 8 * cur.lumaStride + (b & 1) * 8, cur.lumaStride)) {
        return false;
      }
    }
    if ((cbpc & 2) && !interBlock(U, cur.chromaStride)) return false;
    if ((cbpc & 1) && !interBlock(V, cur.chromaStride)) return false;
    return true;
  }
};

// Annex J deblocking across the 8x8 edges of one plane.
void deblockPlane(uint8_t* p, int stride, int w, int h, int blockShift,
                  const SorensonDecoderCore& c) {
  static constexpr int kStrength[32] = {0, 1, 1, 2, 2, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 7,
                                        7, 7, 8, 8, 8, 9, 9, 9, 10, 10, 10, 11, 11, 11, 12, 12};
  // QUANT of the macroblock holding pixel (x, y) of this plane.
  auto quantAt = [&](int x, int y) {
    const int mx = (x << blockShift) >> 4, my = (y << blockShift) >> 4;
    return int(c.mbQuant[size_t(my * c.mbWidth + mx)]);
  };
  // a and b lie before the edge, cc and d after it. The correction applies in full up to strength
  // and fades to nothing at twice that, which spares real picture edges. With strength 8, 100 100
  // | 120 120 has dd = 7 and becomes 103 107 | 113 117.
  auto filter = [](uint8_t* a, uint8_t* b, uint8_t* cc, uint8_t* d, int strength) {
    const int A = *a, B = *b, C = *cc, D = *d;
    const int dd = (A - 4 * B + 4 * C - D) / 8;
    const int ad = dd < 0 ? -dd : dd;
    const int ramp = std::max(0, ad - std::max(0, 2 * (ad - strength)));
    const int d1 = dd < 0 ? -ramp : ramp;
    *b = clip255(B + d1);
    *cc = clip255(C - d1);
    const int lim = (d1 < 0 ? -d1 : d1) / 2;
    // The outer pixels need no clipping: d2 moves them towards each other by at most a quarter of
    // their difference.
    const int d2 = std::clamp((A - D) / 4, -lim, lim);
    *a = uint8_t(A - d2);
    *d = uint8_t(D + d2);
  };
  // Horizontal edges come first over the whole plane and the vertical pass reads their results, so
  // swapping the passes changes the output. Strength comes from the block below or right of the
  // edge.
  for (int y = 8; y < h; y += 8) {
    for (int x = 0; x < w; ++x) {
      const int s = kStrength[quantAt(x, y)];
      if (!s) continue;
      uint8_t* q = p + y * stride + x;
      filter(q - 2 * stride, q - stride, q, q + stride, s);
    }
  }
  for (int x = 8; x < w; x += 8) {
    for (int y = 0; y < h; ++y) {
      const int s = kStrength[quantAt(x, y)];
      if (!s) continue;
      uint8_t* q = p + y * stride + x;
      filter(q - 2, q - 1, q, q + 1, s);
    }
  }
}

struct Header {
  int version = 0, type = 0, width = 0, height = 0, deblock = 0, quant = 0;
};

// Fields are stored as they are read, so after kSorensonDataEnded a size may still be in h;
// sorensonParsePictureHeader accepts such a header once both sides are nonzero.
int32_t readHeader(BitReader& br, Header* h) {
  if (br.bitsLeft() > 16 && br.peek(17) != 1) return kSorensonInvalid;
  br.skip(17);
  h->version = int(br.read(5));
  if (br.ended()) return kSorensonDataEnded;
  if (h->version > 1) return kSorensonInvalid;
  br.skip(8);
  const int size = int(br.read(3));
  static constexpr int kSizes[7][2] = {{0, 0}, {0, 0}, {352, 288}, {176, 144}, {128, 96}, {320, 240}, {160, 120}};
  if (size == 7) return kSorensonInvalid;
  if (size <= 1) {
    h->width = int(br.read(size ? 16 : 8));
    h->height = int(br.read(size ? 16 : 8));
    if (!br.ended() && (h->width == 0 || h->height == 0)) return kSorensonInvalid;
  } else {
    h->width = kSizes[size][0];
    h->height = kSizes[size][1];
  }
  h->type = int(br.read(2));
  h->deblock = int(br.read(1));
  h->quant = int(br.read(5));
  while (!br.ended() && br.read(1)) br.skip(8);
  return br.ended() ? kSorensonDataEnded : kSorensonOk;
}

void publish(SorensonDecoderCore* c, Frame& f, SorensonPicture* picture, int32_t* ls, int32_t* cs) {
  if (picture) *picture = {f.Y(), f.U(), f.V()};
  if (ls) *ls = f.lumaStride;
  if (cs) *cs = f.chromaStride;
}

}  // namespace

void sorensonDequantTablesAcquire() {
  std::lock_guard<std::mutex> lock(tableLock());
  ++gDequantRefs;
}

void sorensonDequantTablesRelease() {
  std::lock_guard<std::mutex> lock(tableLock());
  if (gDequantRefs > 0) --gDequantRefs;
}

int32_t sorensonReleaseDecodeTables() {
  std::lock_guard<std::mutex> lock(tableLock());
  if (gVlcRefs > 0) --gVlcRefs;
  return int32_t(std::min<int64_t>(gVlcRefs, INT32_MAX));
}

int32_t sorensonDecoderCoreCreate(int32_t width, int32_t height, SorensonDecoderCore** out) {
  *out = nullptr;
  if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension) return 1;
  // The host's bitmap limit (32-bit pixels within 2^31 - 1 bytes), checked in
  // 64 bits before anything is allocated.
  if (int64_t(width) * height * 4 > kMaxHostBitmapBytes) return 1;
  auto* c = new (std::nothrow) SorensonDecoderCore;
  if (!c) return 1;
  c->width = width, c->height = height;
  // Rounded up to whole macroblocks: width 17 gives 2, so cw is 32, the luma stride 96 and the
  // chroma stride 48.
  c->mbWidth = (width + 15) / 16, c->mbHeight = (height + 15) / 16;
  const int cw = c->mbWidth * 16, ch = c->mbHeight * 16;
  try {
    for (Frame& f : c->frames) {
      f.lumaStride = cw + 2 * kLumaBorder;
      f.chromaStride = cw / 2 + 2 * kChromaBorder;
      // An inter picture that arrives before any other predicts from this flat 127.
      f.y.assign(size_t(f.lumaStride) * size_t(ch + 2 * kLumaBorder), 127);
      f.u.assign(size_t(f.chromaStride) * size_t(ch / 2 + 2 * kChromaBorder), 127);
      f.v.assign(f.u.size(), 127);
    }
    const size_t mbs = size_t(c->mbWidth) * size_t(c->mbHeight);
    c->mbQuant.assign(mbs, 0);
    c->mbType.assign(mbs, 0);
    c->mbVectors.assign(mbs * 4, Mv{});
  } catch (const std::bad_alloc&) {
    // A plain delete, because the table reference is not taken yet; sorensonDecoderCoreDestroy
    // would drop one held by another core.
    delete c;
    return 1;
  }
  h263::ensureTables();
  {
    std::lock_guard<std::mutex> lock(tableLock());
    ++gVlcRefs;
  }
  *out = c;
  return 0;
}

void sorensonDecoderCoreDestroy(SorensonDecoderCore* core) {
  if (!core) return;
  sorensonReleaseDecodeTables();
  delete core;
}

int32_t sorensonDecoderCoreSetDeblocking(SorensonDecoderCore* core, int32_t mode) {
  if (!core) return kSorensonNoCore;
  core->deblockMode = mode;
  return 0;
}

int32_t sorensonParsePictureHeader(SorensonDecoderCore* core, const uint8_t* data, size_t length,
                                   int32_t* pictureType, int32_t* width, int32_t* height) {
  if (!core) return kSorensonNoCore;
  BitReader br(data, length);
  Header h;
  const int32_t s = readHeader(br, &h);
  if (s == kSorensonInvalid) return s;
  if (s != kSorensonOk && (h.width == 0 || h.height == 0)) return kSorensonInvalid;
  if (pictureType) *pictureType = h.type;
  if (width) *width = h.width;
  if (height) *height = h.height;
  return 0;
}

int32_t sorensonDecodePicture(SorensonDecoderCore* c, const uint8_t* data, size_t length,
                              SorensonPicture* picture, int32_t* lumaStride,
                              int32_t* chromaStride) {
  if (!c) return kSorensonNoCore;
  {
    std::lock_guard<std::mutex> lock(tableLock());
    if (gDequantRefs == 0) return kSorensonInvalid;
  }
  BitReader br(data, length);
  Header h;
  int32_t s = readHeader(br, &h);
  if (s != kSorensonOk) return s;
  // Returns up to here leave picture unwritten, and sorensonDecoderDecode takes its null planes to
  // mean that the published ones still stand.
  if (h.width != c->width || h.height != c->height) return kSorensonSizeChanged;

  Frame& cur = c->frames[c->current];
  Frame& ref = c->frames[c->reference];
  const int cw = c->mbWidth * 16, ch = c->mbHeight * 16;
  if (h.type == 3) {
    // No macroblocks: the reference is shown again (and stays the reference).
    copyPlaneArea(ref.Y(), cur.Y(), cur.lumaStride, cw, ch);
    copyPlaneArea(ref.U(), cur.U(), cur.chromaStride, cw / 2, ch / 2);
    copyPlaneArea(ref.V(), cur.V(), cur.chromaStride, cw / 2, ch / 2);
  } else {
    const bool inter = h.type != 0;
    // Borders are refreshed only when an inter picture is about to read them; pixels inside the
    // picture don't change.
    if (inter) extendFrame(ref, cw, ch);
    std::fill(c->mbVectors.begin(), c->mbVectors.end(), Mv{});
    Decoder d{*c, br, h.version, inter ? h.quant : std::clamp(h.quant, 1, 31), cur, &ref};
    for (int my = 0; my < c->mbHeight && !d.status; ++my) {
      for (int mx = 0; mx < c->mbWidth; ++mx) {
        if (!d.macroblock(mx, my, inter)) break;
      }
    }
    if (d.status) {
      publish(c, ref, picture, lumaStride, chromaStride);
      return d.status;
    }
  }

  const bool deblock = c->deblockMode == 2 || (c->deblockMode == 0 && h.deblock);
  Frame* output = &cur;
  if (deblock) {
    // The filter runs on a copy because cur may become the reference, and filtered pixels there
    // would make later predictions drift from the encoder's.
    Frame& post = c->frames[2];
    copyPlaneArea(cur.Y(), post.Y(), cur.lumaStride, cw, ch);
    copyPlaneArea(cur.U(), post.U(), cur.chromaStride, cw / 2, ch / 2);
    copyPlaneArea(cur.V(), post.V(), cur.chromaStride, cw / 2, ch / 2);
    deblockPlane(post.Y(), post.lumaStride, cw, ch, 0, *c);
    deblockPlane(post.U(), post.chromaStride, cw / 2, ch / 2, 1, *c);
    deblockPlane(post.V(), post.chromaStride, cw / 2, ch / 2, 1, *c);
    output = &post;
  }
  publish(c, *output, picture, lumaStride, chromaStride);
  // Type 2 is disposable, so its buffer is the next to be overwritten. A type 3 swap doesn't
  // affect prediction, since both frames then hold the same pixels.
  if (h.type != 2) std::swap(c->current, c->reference);
  return 0;
}

}  // namespace tq
