/*
 * Turns one RGB image at a time into an H.263-style bitstream and keeps the decoded result as the
 * reference for later pictures. An encode call converts the source to padded 4:2:0 planes, picks
 * the picture type and quantiser, writes the header, then walks the macroblocks in raster order,
 * and each one is predicted, transformed, written and reconstructed in turn. Two reconstruction
 * buffers in the core swap roles after a reference picture, while a disposable picture leaves them
 * in place. Bit balance, quantisers and intra refresh counters also live in the core and carry
 * over between calls, so one encoder's calls must not overlap.
 */
#include "media/codecs/sorenson_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <new>
#include <string>

#include "media/codecs/h263_bits.h"
#include "media/codecs/h263_tables.h"

namespace tq {

// --- the C library's generator ---------------------------------------------

void LibcRandom::seedWith(uint32_t seed) {
  int32_t word = seed == 0 ? 1 : int32_t(seed);
  state_[0] = uint32_t(word);
  for (int i = 1; i < 31; ++i) {
    // Splitting by 127773 computes 16807 * word mod 2147483647 without leaving 32 bits, since
    // 127773 * 16807 + 2836 = 2147483647. A negative difference is brought back into range by
    // adding the modulus once.
    const int32_t hi = word / 127773, lo = word % 127773;
    word = 16807 * lo - 2836 * hi;
    if (word < 0) word += 2147483647;
    state_[i] = uint32_t(word);
  }
  front_ = 3;
  rear_ = 0;
  // The first 310 outputs are discarded so that the simple seeding recurrence no longer shows in
  // the results.
  for (int i = 0; i < 310; ++i) next();
}

// Additive lagged generator: the word at front_ accumulates the one three places behind it, modulo
// 2^32, and dropping the lowest bit gives a result from 0 to 2147483647.
int32_t LibcRandom::next() {
  state_[front_] += state_[rear_];
  const int32_t result = int32_t(state_[front_] >> 1);
  if (++front_ >= 31) {
    front_ = 0;
    // No wrap check is needed here: front_ runs three ahead, so rear_ is 27 when front_ leaves 30.
    // The two indices cannot wrap in the same call.
    ++rear_;
  } else if (++rear_ >= 31) {
    rear_ = 0;
  }
  return result;
}

namespace sorenson_encoder_detail {

constexpr int kEncBorder = 32;
constexpr int kEncChromaBorder = 16;

struct Plane {
  std::vector<uint8_t> data;
  int stride = 0, border = 0;
  // Coordinates may be negative or pass the picture edge by up to border samples; motion
  // compensation relies on this to read outside the picture.
  uint8_t* at(int x, int y) { return data.data() + (y + border) * stride + x + border; }
};

struct Recon {
  Plane y, u, v;
};

// Repeats the edge samples into the border. The sides go first because the rows copied above and
// below include them, which fills the corners with the corner samples. Needs w and h of at least
// 1.
void extendEncPlane(Plane& p, int w, int h) {
  for (int r = 0; r < h; ++r) {
    uint8_t* row = p.at(0, r);
    std::memset(row - p.border, row[0], size_t(p.border));
    std::memset(row + w, row[w - 1], size_t(p.border));
  }
  for (int r = 1; r <= p.border; ++r) {
    std::memcpy(p.at(-p.border, -r), p.at(-p.border, 0), size_t(w + 2 * p.border));
    std::memcpy(p.at(-p.border, h - 1 + r), p.at(-p.border, h - 1), size_t(w + 2 * p.border));
  }
}

// The code of a value in one of the tables, by value.
struct CodeMap {
  // The bits are text, one '0' or '1' character per bit, in sending order.
  std::map<int, std::string> code;
  template <size_t N>
  explicit CodeMap(const h263::Code (&codes)[N]) {
    for (const h263::Code& c : codes) code[c.value] = c.bits;
  }
};

struct EncoderTables {
  CodeMap intraMcbpc{h263::kIntraMcbpc}, interMcbpc{h263::kInterMcbpc}, cbpy{h263::kCbpy},
      mvd{h263::kMvd}, tcoef{h263::kTcoef};
};

const EncoderTables& encoderTables() {
  // Built on first use; C++ guarantees a single initialisation even when several threads arrive
  // together.
  static const EncoderTables t;
  return t;
}

uint8_t encClip(int v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Rebuilds a coefficient near the middle of its quantiser step, one less in magnitude for an even
// quant. Level 3 at quant 5 gives 5 * 7 = 35; level -3 at quant 4 gives -(4 * 7 - 1) = -27.
int dequant(int level, int quant) {
  if (level == 0) return 0;
  const int a = level < 0 ? -level : level;
  int rec = quant * (2 * a + 1) - ((quant & 1) ? 0 : 1);
  if (level < 0) rec = -rec;
  return std::clamp(rec, -2048, 2047);
}

}  // namespace sorenson_encoder_detail
using namespace sorenson_encoder_detail;

struct SorensonEncoderCore {
  int32_t width = 0, height = 0, mbWidth = 0, mbHeight = 0;
  Recon recon[2];
  int current = 0;  // the other is the reference
  // Counts the inter pictures since the macroblock was last intra coded, though it may start from
  // a random value.
  std::vector<int> refresh;  // intra refresh counter per macroblock
  // Vectors of the picture being coded, in half pixels, read back by the predictor for later
  // macroblocks. Intra and skipped macroblocks store zero.
  std::vector<std::pair<int, int>> vectors;  // per macroblock
  SorensonEncoderParams params;
  LibcRandom random{0};
  int temporalReference = -1;
  int64_t pictures = 0;
  int disposableSinceReference = 0;
  // Bits saved (positive) or overspent (negative) so far against the per-picture budget.
  double balance = 0;
  int keyQuant = 5, interQuant = 5;
  bool lastWasKey = false;
  // True until a picture has been completed under a bit budget; until then keyQuant holds no
  // measured value.
  bool budgetFirstKey = true;
};

namespace sorenson_encoder_detail {

struct PictureWriter {
  BitWriter w;
  size_t capacity;
  // The first error sticks: later writes do nothing, so callers can emit a run of fields and test
  // the status once.
  int status = 0;
  bool put(uint32_t v, int n) {
    if (status) return false;
    // Three bytes of the capacity stay unused, and testing for less than 3 first keeps the
    // unsigned subtraction from wrapping. With a capacity of 10, at most 56 bits are accepted.
    if (capacity < 3 || (w.bitCount() + uint64_t(n) + 7) / 8 > capacity - 3) {
      status = kSorensonEncNoRoom;
      return false;
    }
    w.put(v, n);
    return true;
  }
  bool code(const CodeMap& map, int value) {
    auto it = map.code.find(value);
    if (it == map.code.end()) {
      if (!status) status = kSorensonEncNoCode;
      return false;
    }
    for (char c : it->second) put(c == '1', 1);
    return !status;
  }
};

struct Encoding {
  SorensonEncoderCore& c;
  PictureWriter& pw;
  const SorensonEncoder& planes;
  Recon& cur;
  Recon& ref;
  // The running quantiser, which dequantisation must share with the bitstream. It changes between
  // macroblocks only through a DQUANT that is actually sent.
  int quant;
  bool inter;
  int plannedQuant = 0;  // where the rate control steers QUANT (0: stay)
  int intraCount = 0;
  int64_t quantSum = 0;
  int maxSad = 0;

  // Writes the non-zero levels in zigzag order as (last, run, level) events. The final one is
  // located first because its event must carry the last flag. Intra blocks start at 1, as their DC
  // is sent separately.
  void writeEvents(const int16_t* levels, int start) {
    const EncoderTables& t = encoderTables();
    int last = -1;
    for (int i = 63; i >= start; --i) {
      if (levels[h263::kZigzag[i]]) {
        last = i;
        break;
      }
    }
    int run = 0;
    for (int i = start; i <= last; ++i) {
      const int level = levels[h263::kZigzag[i]];
      if (!level) {
        ++run;
        continue;
      }
      const int isLast = i == last;
      const int a = level < 0 ? -level : level;
      auto it = a < 16 ? t.tcoef.code.find(h263::ev(isLast, run, a)) : t.tcoef.code.end();
      if (it != t.tcoef.code.end()) {
        for (char ch : it->second) pw.put(ch == '1', 1);
        pw.put(level < 0, 1);
      } else {
        // Escape for events without a table code. The level follows in two's complement, in 7 bits
        // if it lies within -64..63 and otherwise in 11: -20 becomes 108, and -70 becomes 1978
        // with the wide bit set.
        pw.code(t.tcoef, -1);
        const bool wide = level < -64 || level > 63;
        pw.put(wide, 1);
        pw.put(uint32_t(isLast), 1);
        pw.put(uint32_t(run), 6);
        pw.put(uint32_t(level) & (wide ? 0x7FF : 0x7F), wide ? 11 : 7);
      }
      run = 0;
    }
  }

  // Quantises a block (source minus prediction for inter); false when no
  // coefficient (AC only for intra) survives.
  bool quantise(const int16_t* residual, bool intra, int16_t* levels, int* dc) {
    int16_t coef[64];
    h263::forwardDct(residual, coef);
    bool any = false;
    for (int i = 0; i < 64; ++i) {
      if (intra && i == 0) {
        levels[0] = 0;
        continue;
      }
      const int a = coef[i] < 0 ? -coef[i] : coef[i];
      // Both forms truncate, but inter first takes off quant / 2, widening the zone that becomes
      // zero. At quant 5 a coefficient of 21 gives 21 / 10 = 2 for intra and (21 - 2) / 10 = 1 for
      // inter.
      int l = intra ? a / (2 * quant) : std::max(0, a - quant / 2) / (2 * quant);
      // Keeps the level within the 11 bits of the longest escape.
      l = std::min(l, 1023);
      levels[i] = int16_t(coef[i] < 0 ? -l : l);
      any |= l != 0;
    }
    if (intra) {
      // Intra DC has a fixed step of 8, independent of quant, and is rounded to nearest. The
      // limits 1 to 254 keep 0 out and leave 255 free for its special use when the DC is written.
      int d = (coef[0] + 4) / 8;
      if (coef[0] + 4 < 0) d = 1;
      *dc = std::clamp(d, 1, 254);
    }
    return any;
  }

  // Applies the decoder's arithmetic to the levels just coded, using the current quant, so it must
  // run before the next macroblock changes that. For intra, pred is never read and dc * 8 replaces
  // the empty coefficient 0.
  void reconstruct(const int16_t* levels, bool intra, int dc, uint8_t* dst, int stride,
                   const uint8_t* pred, int predStride) {
    int16_t coef[64] = {};
    for (int i = 0; i < 64; ++i) coef[i] = int16_t(dequant(levels[i], quant));
    if (intra) coef[0] = int16_t(dc * 8);
    int16_t out[64];
    h263::inverseDct(coef, out);
    for (int r = 0; r < 8; ++r)
      for (int k = 0; k < 8; ++k) {
        dst[r * stride + k] = encClip(out[r * 8 + k] + (intra ? 0 : pred[r * predStride + k]));
      }
  }

  // Source and reconstruction pointers of block b (0-3 luma, 4 Cb, 5 Cr).
  struct BlockRef {
    const uint8_t* src;
    int srcStride;
    uint8_t* dst;
    int dstStride;
  };
  BlockRef block(int mx, int my, int b) {
    const int W = c.mbWidth * 16;
    if (b < 4) {
      const int x = mx * 16 + (b & 1) * 8, y = my * 16 + (b >> 1) * 8;
      return {planes.y.data() + y * W + x, W, cur.y.at(x, y), cur.y.stride};
    }
    const int x = mx * 8, y = my * 8;
    const std::vector<uint8_t>& p = b == 4 ? planes.u : planes.v;
    Plane& d = b == 4 ? cur.u : cur.v;
    return {p.data() + y * (W / 2) + x, W / 2, d.at(x, y), d.stride};
  }

  // Median of the left, upper and upper-right vectors, taken per component, with zero beyond the
  // sides. In the top row the left vector stands in for the other two, so the median is simply the
  // left one. Relies on raster order, as those neighbours must already be stored.
  std::pair<int, int> predictor(int mx, int my) {
    auto at = [&](int x, int y) -> std::pair<int, int> {
      if (x < 0 || x >= c.mbWidth || y < 0) return {0, 0};
      return c.vectors[size_t(y * c.mbWidth + x)];
    };
    auto a = at(mx - 1, my), b = at(mx, my - 1), d = at(mx + 1, my - 1);
    if (my == 0) b = d = a;
    return {h263::median3(a.first, b.first, d.first), h263::median3(a.second, b.second, d.second)};
  }

  int sad16(const uint8_t* src, int srcStride, const uint8_t* ref, int refStride, int mvx, int mvy) {
    uint8_t pred[256];
    h263::predictHalfPixel(ref, refStride, mvx, mvy, 16, 16, pred, 16);
    int s = 0;
    for (int r = 0; r < 16; ++r)
      for (int k = 0; k < 16; ++k) s += std::abs(int(src[r * srcStride + k]) - pred[r * 16 + k]);
    return s;
  }

  // Codes one macroblock: choose vector and mode, quantise, write, then reconstruct into cur.
  // Returns false once the writer holds an error. The search also runs for a forced intra
  // macroblock, but its vector is then thrown away.
  bool macroblock(int mx, int my, bool forceIntra) {
    const EncoderTables& t = encoderTables();
    const int W = c.mbWidth * 16;
    const uint8_t* src = planes.y.data() + my * 16 * W + mx * 16;
    const uint8_t* refY = ref.y.at(mx * 16, my * 16);
    bool intra = !inter || forceIntra;
    int mvx = 0, mvy = 0;
    if (inter) {
      int best = sad16(src, W, refY, ref.y.stride, 0, 0);
      maxSad = std::max(maxSad, best);
      if (!c.params.noMotionSearch) {
        int bx = 0, by = 0;
        // Vectors count half pixels, so steps of 2 visit full-pixel positions up to 7 pixels away.
        for (int dy = -14; dy <= 14; dy += 2)
          for (int dx = -14; dx <= 14; dx += 2) {
            const int s = sad16(src, W, refY, ref.y.stride, dx, dy);
            // A candidate must win by more than 64, which favours the zero vector and earlier
            // finds over small gains that would cost vector bits.
            if (s < best - 64) best = s, bx = dx, by = dy;
          }
        int hx = bx, hy = by;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int s = sad16(src, W, refY, ref.y.stride, bx + dx, by + dy);
            if (s < best) best = s, hx = bx + dx, hy = by + dy;
          }
        mvx = std::clamp(hx, -32, 31), mvy = std::clamp(hy, -32, 31);
      }
      if (!intra) {
        int mean = 0;
        for (int r = 0; r < 16; ++r)
          for (int k = 0; k < 16; ++k) mean += src[r * W + k];
        mean /= 256;
        int activity = 0;
        for (int r = 0; r < 16; ++r)
          for (int k = 0; k < 16; ++k) activity += std::abs(src[r * W + k] - mean);
        // Intra wins when the block's spread around its own mean, plus a bias of 512, is below the
        // best prediction error. With an error of 3000, a spread of 2400 selects intra and 2500
        // stays inter.
        intra = activity + 512 < best;
      }
    }
    const size_t index = size_t(my * c.mbWidth + mx);
    if (intra) {
      mvx = mvy = 0;
      c.refresh[index] = 0;
      ++intraCount;
    }

    // A planned QUANT change moves by at most 2 per macroblock.
    const int oldQuant = quant;
    int dq = 0;
    // From quant 5 with a plan of 9, successive coded macroblocks use 7 and then 9.
    if (inter && plannedQuant && plannedQuant != quant) dq = std::clamp(plannedQuant - quant, -2, 2);
    quant += dq;

    // Transform and quantise the six blocks.
    int16_t levels[6][64];
    int dc[6] = {};
    int cbp = 0;
    uint8_t pred[6][64];
    // Chroma has half the resolution, so the vector is halved, and the kept low bit turns quarter
    // positions into half ones: 3 becomes 1, 5 becomes 3 and -3 becomes -1.
    const int cmx = mvx == 0 ? 0 : ((mvx >> 1) | (mvx & 1)), cmy = mvy == 0 ? 0 : ((mvy >> 1) | (mvy & 1));
    for (int b = 0; b < 6; ++b) {
      BlockRef br = block(mx, my, b);
      int16_t residual[64];
      if (!intra) {
        if (b < 4) {
          const int x = mx * 16 + (b & 1) * 8, y = my * 16 + (b >> 1) * 8;
          h263::predictHalfPixel(ref.y.at(x, y), ref.y.stride, mvx, mvy, 8, 8, pred[b], 8);
        } else {
          Plane& rp = b == 4 ? ref.u : ref.v;
          h263::predictHalfPixel(rp.at(mx * 8, my * 8), rp.stride, cmx, cmy, 8, 8, pred[b], 8);
        }
      }
      for (int r = 0; r < 8; ++r)
        for (int k = 0; k < 8; ++k) {
          residual[r * 8 + k] = int16_t(br.src[r * br.srcStride + k] - (intra ? 0 : pred[b][r * 8 + k]));
        }
      // Block 0 sets bit 5 and block 5 sets bit 0, so the upper four bits describe luma and the
      // lower two chroma.
      if (quantise(residual, intra, levels[b], &dc[b])) cbp |= 32 >> b;
    }

    const int cbpy = cbp >> 2, cbpc = cbp & 3;
    if (!intra && cbp == 0 && mvx == 0 && mvy == 0) {
      // A skipped macroblock has no field for DQUANT. Keeping the new value would put the
      // encoder's quantiser out of step with the decoder's.
      quant = oldQuant;  // the planned change is dropped with the macroblock
      quantSum += quant;
      pw.put(1, 1);  // not coded: a zero-vector copy
      c.vectors[index] = {0, 0};
      for (int b = 0; b < 6; ++b) {
        BlockRef br = block(mx, my, b);
        for (int r = 0; r < 8; ++r) std::memcpy(br.dst + r * br.dstStride, pred[b] + r * 8, 8);
      }
      return !pw.status;
    }
    quantSum += quant;
    static constexpr uint32_t kDquantCode[5] = {1, 0, 0, 2, 3};  // for -2..+2
    if (inter) pw.put(0, 1);
    if (intra) {
      // The macroblock type is folded into the table value: 0 inter, 4 inter with DQUANT, 12
      // intra, 16 intra with DQUANT, plus the two chroma bits. Intra pictures use their own table
      // without an offset.
      pw.code(inter ? t.interMcbpc : t.intraMcbpc, (inter ? (dq ? 16 : 12) : 0) + cbpc);
      pw.code(t.cbpy, cbpy);
      if (dq) pw.put(kDquantCode[dq + 2], 2);
    } else {
      pw.code(t.interMcbpc, (dq ? 4 : 0) + cbpc);
      // Inter macroblocks send the luma pattern inverted: 15 (all four coded) is looked up as 0.
      pw.code(t.cbpy, 15 - cbpy);
      if (dq) pw.put(kDquantCode[dq + 2], 2);
      const auto p = predictor(mx, my);
      int d[2] = {mvx - p.first, mvy - p.second};
      for (int& v : d) {
        // Differences are sent modulo 64, so 40 goes out as -24 and the decoder wraps it back.
        if (v < -32) v += 64;
        if (v > 31) v -= 64;
        if (v < -32 || v > 31) {
          pw.status = kSorensonEncBadVector;
          return false;
        }
        const int a = v < 0 ? -v : v;
        pw.code(t.mvd, a);
        if (a) pw.put(v < 0, 1);
      }
    }
    c.vectors[index] = {mvx, mvy};
    for (int b = 0; b < 6; ++b) {
      const bool coded = cbp & (32 >> b);
      // H.263 does not allow the byte 128 for an intra DC and represents that value by 255.
      if (intra) pw.put(dc[b] == 128 ? 255 : uint32_t(dc[b]), 8);
      if (coded) writeEvents(levels[b], intra ? 1 : 0);
      BlockRef br = block(mx, my, b);
      if (intra || coded) {
        if (!coded) std::fill_n(levels[b], 64, int16_t(0));
        reconstruct(levels[b], intra, dc[b], br.dst, br.dstStride, pred[b], 8);
      } else {
        for (int r = 0; r < 8; ++r) std::memcpy(br.dst + r * br.dstStride, pred[b] + r * 8, 8);
      }
    }
    return !pw.status;
  }
};

// Maps quality linearly to a quantiser: 0 gives 31, 50 gives 16, and 99 or more gives 1. The
// result never exceeds highest.
int qualityQuant(int quality, int highest) {
  if (quality >= 100) return 1;
  const int q = (3050 - 30 * std::max(quality, 0)) / 100 + 1;
  return std::clamp(q, 1, highest);
}

}  // namespace sorenson_encoder_detail
using namespace sorenson_encoder_detail;

// Rejects sizes outside 1 to 4095. A non-null result may still lack a core if memory ran out;
// later calls then report kSorensonEncNoCore.
SorensonEncoder* sorensonEncoderCreate(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || width > 4095 || height > 4095) return nullptr;
  auto* e = new (std::nothrow) SorensonEncoder;
  if (!e) return nullptr;
  e->width = width, e->height = height;
  // Planes are rounded up to whole macroblocks, so a width of 180 is stored as 192, while the
  // header keeps the real size.
  const int W = (width + 15) / 16 * 16, H = (height + 15) / 16 * 16;
  try {
    e->y.assign(size_t(W) * H, 0);
    e->u.assign(size_t(W) * H / 4, 0);
    e->v.assign(size_t(W) * H / 4, 0);
    auto* c = new SorensonEncoderCore;
    c->width = width, c->height = height;
    c->mbWidth = W / 16, c->mbHeight = H / 16;
    for (Recon& r : c->recon) {
      r.y.border = kEncBorder, r.u.border = r.v.border = kEncChromaBorder;
      r.y.stride = W + 2 * kEncBorder;
      r.u.stride = r.v.stride = W / 2 + 2 * kEncChromaBorder;
      r.y.data.assign(size_t(r.y.stride) * (H + 2 * kEncBorder), 0);
      r.u.data.assign(size_t(r.u.stride) * (H / 2 + 2 * kEncChromaBorder), 0);
      r.v.data = r.u.data;
    }
    c->refresh.assign(size_t(c->mbWidth) * c->mbHeight, 0);
    c->vectors.assign(c->refresh.size(), {0, 0});
    e->core = c;
  } catch (const std::bad_alloc&) {
    e->core = nullptr;
  }
  encoderTables();
  h263::ensureTables();
  e->converter = yuvConverterCreate(0, false);
  return e;
}

int32_t sorensonEncoderSetParams(SorensonEncoder* e, const SorensonEncoderParams& p) {
  // The size field guards the record's layout and is tested before the encoder pointer. New values
  // take effect with the next encoded picture.
  if (p.size != int32_t(sizeof(SorensonEncoderParams))) return kSorensonEncBadParams;
  if (!e || !e->core) return kSorensonEncNoCore;
  e->core->params = p;
  return 0;
}

int32_t sorensonEncoderGetParams(SorensonEncoder* e, SorensonEncoderParams* p) {
  // The caller must fill in size before the call, even though the record is an output.
  if (p->size != int32_t(sizeof(SorensonEncoderParams))) return kSorensonEncBadParams;
  if (!e || !e->core) return kSorensonEncNoCore;
  *p = e->core->params;
  return 0;
}

int32_t sorensonEncoderDestroy(SorensonEncoder* e) {
  if (!e) return 0;
  yuvConverterDestroy(e->converter);
  delete e->core;
  delete e;
  return 0;
}

const uint8_t* sorensonEncoderReconstruction(const SorensonEncoder* e, int plane, int32_t* stride) {
  if (!e || !e->core) return nullptr;
  // The last reference picture (the current buffer after the swap is the
  // other one).
  Recon& r = e->core->recon[1 - e->core->current];
  Plane& p = plane == 0 ? r.y : (plane == 1 ? r.u : r.v);
  *stride = p.stride;
  return p.at(0, 0);
}

// Returns 0 for both a coded and a dropped picture; the length tells them apart. If writing fails,
// the reference buffer, balance and picture count do not advance, so the next call predicts from
// the same reference.
int32_t sorensonEncoderEncode(SorensonEncoder* e, const RgbImageDesc& source, bool key,
                              int32_t bytesPerPicture, int32_t quality, uint8_t* output,
                              size_t* length, int32_t* similarity, double framesPerSecond,
                              int32_t* pictureType) {
  if (!e || !e->core) return kSorensonEncNoCore;
  SorensonEncoderCore& c = *e->core;
  if (source.width != e->width || source.rows != e->height) return kSorensonEncBadSource;
  const int W = c.mbWidth * 16, H = c.mbHeight * 16;
  const YuvPlanes planes{e->y.data(), e->u.data(), e->v.data(), nullptr};
  if (source.format == RgbImageDesc::kArgb32) {
    bgrx32ToYuv420(source, W, H, planes);
  } else if (source.format == RgbImageDesc::kBgr24) {
    bgr24ToYuv420(source, W, H, planes);
  } else {
    return kSorensonEncBadSource;
  }

  const bool budget = bytesPerPicture > 0;
  const double pictureBits = 8.0 * std::max(bytesPerPicture, 0);
  const int highest = c.params.budgetMode ? qualityQuant(c.params.quality, 31) : 31;
  // Skips the picture when more than half a picture's bits are owed, and credits its share. At
  // 1000 bytes per picture a balance of -5000 bits becomes 3000. Key requests can be dropped too,
  // and the temporal reference stays put.
  if (budget && c.params.budgetMode && c.balance < -pictureBits / 2) {
    c.balance += pictureBits;
    *length = 0;
    return 0;
  }
  if (c.pictures == 0) key = true;  // the reference holds no picture yet
  int type = 0;
  if (!key) {
    // With disposableRun at 2, the types after a key picture run 2, 2, 1, 2, 2, 1.
    if (c.disposableSinceReference < c.params.disposableRun) {
      type = 2;
      ++c.disposableSinceReference;
    } else {
      type = 1;
      c.disposableSinceReference = 0;
    }
  } else {
    c.disposableSinceReference = 0;
  }
  c.temporalReference = (c.temporalReference + 1) & 255;

  int quant;
  if (!budget) {
    quant = qualityQuant(quality, highest);
  } else if (key) {
    quant = c.budgetFirstKey ? 5 : (c.params.separateKeyQuantiser ? c.keyQuant : c.interQuant);
  } else {
    quant = c.interQuant;
  }
  quant = std::clamp(quant, 1, highest);

  PictureWriter pw{BitWriter(), *length};
  pw.put(1, 17);
  pw.put(1, 5);
  pw.put(uint32_t(c.temporalReference), 8);
  // Width, height and the 3-bit size code that replaces explicit dimensions. Other sizes are
  // spelled out, in 8 bits each when both are below 256 and otherwise in 16.
  static constexpr int kSizes[5][3] = {{128, 96, 4}, {160, 120, 6}, {176, 144, 3}, {320, 240, 5}, {352, 288, 2}};
  int code = -1;
  for (auto& s : kSizes)
    if (s[0] == e->width && s[1] == e->height) code = s[2];
  if (code >= 0) {
    pw.put(uint32_t(code), 3);
  } else if (e->width < 256 && e->height < 256) {
    pw.put(0, 3), pw.put(uint32_t(e->width), 8), pw.put(uint32_t(e->height), 8);
  } else {
    pw.put(1, 3), pw.put(uint32_t(e->width), 16), pw.put(uint32_t(e->height), 16);
  }
  pw.put(uint32_t(type), 2);
  pw.put(c.params.deblockingFlag ? 1 : 0, 1);
  pw.put(uint32_t(quant), 5);
  pw.put(0, 1);

  Recon& cur = c.recon[c.current];
  Recon& ref = c.recon[1 - c.current];
  const bool inter = type != 0;
  if (inter) {
    // Vectors can point past the edges, so the reference borders must be filled before the first
    // macroblock is searched.
    extendEncPlane(ref.y, W, H);
    extendEncPlane(ref.u, W / 2, H / 2);
    extendEncPlane(ref.v, W / 2, H / 2);
  }
  std::fill(c.vectors.begin(), c.vectors.end(), std::make_pair(0, 0));
  Encoding enc{c, pw, *e, cur, ref, quant, inter};
  // Inter pictures also spend or repay the balance, but keep at least half the budget: with 8000
  // bits, a balance of -6000 gives 4000 and +2000 gives 10000.
  const double target = key ? pictureBits : std::max(pictureBits + c.balance, pictureBits / 2);
  const int mbCount = c.mbWidth * c.mbHeight;
  for (int my = 0; my < c.mbHeight && !pw.status; ++my) {
    for (int mx = 0; mx < c.mbWidth && !pw.status; ++mx) {
      const size_t index = size_t(my * c.mbWidth + mx);
      bool force = false;
      if (inter) {
        // After 131 inter pictures without an intra macroblock at this position one is forced,
        // which limits how long an error can persist there.
        if (c.refresh[index] >= 131) {
          force = true;
        } else {
          ++c.refresh[index];
        }
      }
      enc.macroblock(mx, my, force);
    }
    // Budget mode steers the inter picture's QUANT after each row.
    if (budget && inter && target > 0) {
      const int done = (my + 1) * c.mbWidth;
      const double average = double(enc.quantSum) / done;
      const double written = double(pw.w.bitCount());
      // Compares the bits written with a proportional share of the target. With a target of 8000,
      // half the rows done and 6000 bits written, the factor is 1.3, so an average quantiser of 10
      // plans 13.
      const double factor = 1 + 1.2 * (written - target * done / mbCount) / target;
      enc.plannedQuant = std::clamp(int(std::lround(average * factor)), 1, std::min(31, highest));
    }
  }
  while (!pw.status && (pw.w.bitCount() & 7)) pw.put(0, 1);
  if (pw.status) return pw.status;

  // Refresh counters restart after a key picture or a picture mostly intra.
  if (!inter || enc.intraCount * 10 > mbCount * 3) {
    for (int& counter : c.refresh) {
      if (counter == 0) {
        // Counters just reset by intra coding restart at random points from 0 to 131; left equal,
        // they would force those macroblocks to intra together in one later picture. The remainder
        // folds 132 back to 0.
        counter = int(std::lround(132.0 * c.random.next() / 2147483647.0)) % 132;
      }
    }
  }

  const int64_t bits = int64_t(pw.w.bitCount());
  const int average = int(std::lround(double(enc.quantSum) / std::max(mbCount, 1)));
  if (budget) {
    c.balance += pictureBits - double(bits);
    if (inter) {
      c.interQuant = average;
      // The next key picture starts at half the inter average, and so at finer quality.
      c.keyQuant = std::max(1, int(std::lround(average / 2.0)));
    } else if (c.lastWasKey && !c.budgetFirstKey) {
      // For consecutive key pictures the quantiser follows the overspend: an average of 10 with
      // 12000 bits against 8000 gives 10 * 1.6 = 16.
      c.keyQuant = std::clamp(int(std::lround(average * (1 + 1.2 * (double(bits) - target) / target))), 1, 31);
    } else {
      c.keyQuant = average;
    }
    c.budgetFirstKey = false;
  }
  c.lastWasKey = !inter;

  // Similarity against the reference at zero motion.
  if (c.pictures > 0 && similarity) {
    int maxSad = 0;
    for (int my = 0; my < c.mbHeight; ++my)
      for (int mx = 0; mx < c.mbWidth; ++mx) {
        int s = 0;
        for (int r = 0; r < 16; ++r)
          for (int k = 0; k < 16; ++k) {
            s += std::abs(int(e->y[size_t((my * 16 + r) * W + mx * 16 + k)]) - ref.y.at(mx * 16 + k, my * 16 + r)[0]);
          }
        maxSad = std::max(maxSad, s);
      }
    const double scale = inter ? 56064.0 : 65280.0;
    const int base = int(100.0 * (1.0 - maxSad / scale));
    // Adds a bonus that shrinks as the frame rate rises: a base of 80 becomes 88 at 10 frames per
    // second and 82 at 30. Rates below 10 count as 10, which also rules out division by zero.
    const double score = base + (3000.0 - 30.0 * base) * 0.14 / std::max(framesPerSecond, 10.0);
    *similarity = std::clamp(int(score), 0, 100);
  }

  std::memcpy(output, pw.w.bytes().data(), pw.w.bytes().size());
  *length = pw.w.bytes().size();
  if (pictureType) *pictureType = type;
  // A disposable picture stays in the current buffer and is overwritten by the next one, leaving
  // the reference untouched.
  if (type != 2) c.current = 1 - c.current;
  ++c.pictures;
  return 0;
}

}  // namespace tq
