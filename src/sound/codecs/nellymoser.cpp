// Nellymoser blocks: bit layout, bit allocation, transform, noise fill.

#include "sound/codecs/nellymoser.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/time/clock.h"

namespace tq {

namespace {

// Converts between 64-byte blocks and 256 16-bit samples, as two overlapping halves of 128 samples
// that share one set of band energies. Decoding reads the energies, has allocateBits derive each
// bin's code width from them, then dequantises and inverse-transforms each half. Encoding runs the
// same path backwards through the same allocateBits, so the widths are never transmitted and both
// directions must compute them identically. A context carries the overlap from one half to the
// next, so blocks must pass through it in order. NellymoserSoundDecoder drives the decoder over a
// sound's data and hands out any number of frames.
constexpr uint64_t kMagic = 0xFACE;
constexpr uint8_t kKindEncoder = 10;
constexpr uint8_t kKindDecoder = 11;
constexpr int kBins = 124;
constexpr int kHalf = 128;
constexpr int kBands = 23;
// Code bits each half may spend. A block is 6 + 22 * 5 = 116 bits of energies plus 2 * 198 bits of
// codes, which is 512 bits or 64 bytes exactly.
constexpr int kHalfBits = 198;

// Band b covers bins kBandEdges[b] up to but not including kBandEdges[b + 1]. The last edge equals
// kBins, so coefficients 124 to 127 belong to no band and are not coded.
constexpr uint8_t kBandEdges[kBands + 1] = {0,  2,  4,  6,  8,  10, 12, 14, 16, 18, 21, 24,
                                            28, 32, 37, 43, 49, 56, 64, 73, 83, 95, 109, 124};
// Energy of the first band, picked by a 6-bit index. Energies are logarithmic, with 2048 units to
// a doubling of amplitude.
constexpr int16_t kInitial[64] = {
    3134,  5342,  6870,  7792,  8569,  9185,  9744,  10191, 10631, 11061, 11434, 11770, 12116,
    12513, 12925, 13300, 13674, 14027, 14352, 14716, 15117, 15477, 15824, 16157, 16513, 16804,
    17090, 17401, 17679, 17948, 18238, 18520, 18764, 19078, 19381, 19640, 19921, 20205, 20500,
    20813, 21162, 21465, 21794, 22137, 22453, 22756, 23067, 23350, 23636, 23926, 24227, 24521,
    24819, 25107, 25414, 25730, 26120, 26497, 26895, 27344, 27877, 28463, 29426, 31355};
// Energy change from one band to the next, picked by a 5-bit index. The decoder adds these up, so
// an entry affects its own band and every later one.
constexpr int16_t kDelta[32] = {-11725, -9420, -7910, -6801, -5948, -5233, -4599, -4039,
                                -3507,  -3030, -2596, -2170, -1774, -1383, -1016, -660,
                                -329,   -1,    337,   696,   1085,  1512,  1962,  2433,
                                2968,   3569,  4314,  5279,  6622,  8154,  10076, 12975};
// Dequantiser levels for all widths end to end: width w owns the 2^w entries from index 2^w - 1,
// so width 3 owns 7 to 14. Each run must stay in ascending order, because the encoder searches it
// by halving.
constexpr float kDequant[127] = {
    0.0f,
    -0.847256f, 0.722471f,
    -1.524748f, -0.453148f, 0.375361f, 1.47179f,
    -1.982258f, -1.192938f, -0.582937f, -0.069378f, 0.390957f, 0.90692f, 1.486274f, 2.221541f,
    -2.388787f, -1.806754f, -1.410542f, -1.077361f, -0.799501f, -0.555811f, -0.333402f, -0.132449f,
    0.056802f, 0.254877f, 0.477355f, 0.738685f, 1.044306f, 1.395446f, 1.809875f, 2.391876f,
    -2.389383f, -1.988468f, -1.751404f, -1.564312f, -1.392213f, -1.216465f, -1.04695f, -0.89051f,
    -0.764558f, -0.645458f, -0.525928f, -0.405955f, -0.302972f, -0.20969f, -0.123987f, -0.047923f,
    0.025773f, 0.100134f, 0.173718f, 0.258554f, 0.35229f, 0.456988f, 0.576775f, 0.700316f,
    0.842552f, 1.009388f, 1.182135f, 1.353456f, 1.532082f, 1.733262f, 1.972235f, 2.397814f,
    -2.575631f, -2.057332f, -1.898492f, -1.772781f, -1.66626f, -1.574218f, -1.499332f, -1.431664f,
    -1.365228f, -1.300099f, -1.228093f, -1.158858f, -1.092125f, -1.013574f, -0.920285f, -0.828705f,
    -0.737489f, -0.644776f, -0.559094f, -0.485714f, -0.411032f, -0.34597f, -0.285116f, -0.234162f,
    -0.187058f, -0.14425f, -0.110717f, -0.073968f, -0.036561f, -0.007329f, 0.020361f, 0.047904f,
    0.075197f, 0.0981f, 0.122039f, 0.1459f, 0.169435f, 0.197046f, 0.225243f, 0.255687f,
    0.28701f, 0.31971f, 0.352583f, 0.388907f, 0.433492f, 0.476946f, 0.520482f, 0.564453f,
    0.612204f, 0.668593f, 0.734165f, 0.803216f, 0.878404f, 0.956621f, 1.039707f, 1.129377f,
    1.221116f, 1.308028f, 1.40248f, 1.505682f, 1.622773f, 1.772496f, 1.943088f, 2.290393f};

// Shifts in two's complement without undefined behaviour: left shifts wrap,
// right shifts of negative values are arithmetic.
inline int32_t shl32(int32_t v, int n) { return int32_t(uint32_t(v) << n); }
// Keeps the low 16 bits and reads them as signed, so out-of-range values wrap rather than
// saturate. The bit allocation depends on this, and both directions must wrap alike.
inline int16_t low16(int64_t v) { return int16_t(uint16_t(uint64_t(v) & 0xFFFF)); }

// The transform is the windowed MDCT of 256 samples to 128 coefficients:
// folding (or unfolding) around an orthogonal DCT-IV of size 128, which is
// computed as a 64-point complex FFT between a pre- and a post-rotation.
constexpr int kFft = kHalf / 2;

struct Tables {
  float window[256];
  float preCos[kFft], preSin[kFft];    // exp(-i pi (n + 1/4) / 128)
  float postCos[kFft], postSin[kFft];  // exp(-i pi k / 128)
  float twCos[kFft / 2], twSin[kFft / 2];  // exp(-2 pi i j / 64)
  uint8_t reversed[kFft];
  Tables() {
    const double pi = 3.14159265358979323846;
    for (int n = 0; n < 256; ++n) window[n] = float(std::sin((n + 0.5) * pi / 256.0));
    for (int n = 0; n < kFft; ++n) {
      preCos[n] = float(std::cos(pi * (n + 0.25) / kHalf));
      preSin[n] = float(-std::sin(pi * (n + 0.25) / kHalf));
      postCos[n] = float(std::cos(pi * n / kHalf));
      postSin[n] = float(-std::sin(pi * n / kHalf));
      int r = 0;
      // Reverses the six bits of n, for example 6 (000110) becomes 24 (011000).
      for (int b = 0; b < 6; ++b) r |= ((n >> b) & 1) << (5 - b);
      reversed[n] = uint8_t(r);
    }
    for (int j = 0; j < kFft / 2; ++j) {
      twCos[j] = float(std::cos(2.0 * pi * j / kFft));
      twSin[j] = float(-std::sin(2.0 * pi * j / kFft));
    }
  }
};
const Tables& tables() {
  // Built on the first call and constant afterwards. C++ makes the initialisation of a local
  // static thread-safe, so codecs on several threads can share it.
  static const Tables t;
  return t;
}

// out[k] = sum over n of in[n] cos(pi/128 (n + 1/2)(k + 1/2)), k, n < 128.
void dct4(const float* in, float* out) {
  const Tables& tb = tables();
  float re[kFft], im[kFft];
  for (int n = 0; n < kFft; ++n) {
    // Pairs even inputs from the front with odd inputs from the back as one complex value, which
    // is how 128 real inputs fit a 64-point transform. Storing at the bit-reversed index lets the
    // passes below work in place and finish in natural order.
    const float a = in[2 * n], b = in[kHalf - 1 - 2 * n];
    const int r = tb.reversed[n];
    re[r] = a * tb.preCos[n] - b * tb.preSin[n];
    im[r] = a * tb.preSin[n] + b * tb.preCos[n];
  }
  for (int size = 2; size <= kFft; size *= 2) {
    // The twiddle table is made for size 64, so smaller passes stride through it: size 2 uses step
    // 32, size 64 uses step 1.
    const int half = size / 2, step = kFft / size;
    for (int start = 0; start < kFft; start += size) {
      for (int j = 0; j < half; ++j) {
        const float wc = tb.twCos[j * step], ws = tb.twSin[j * step];
        const int p = start + j, q = p + half;
        const float tr = re[q] * wc - im[q] * ws;
        const float ti = re[q] * ws + im[q] * wc;
        re[q] = re[p] - tr;
        im[q] = im[p] - ti;
        re[p] += tr;
        im[p] += ti;
      }
    }
  }
  // Real parts fill the even outputs upwards and negated imaginary parts the odd outputs
  // downwards. All input was consumed before this loop, so out may be the same array as in.
  for (int k = 0; k < kFft; ++k) {
    out[2 * k] = re[k] * tb.postCos[k] - im[k] * tb.postSin[k];
    out[kHalf - 1 - 2 * k] = -(re[k] * tb.postSin[k] + im[k] * tb.postCos[k]);
  }
}

}  // namespace

struct NellymoserContext {
  uint64_t magic = kMagic;
  uint8_t kind = 0;
  // Encoder: the previous 128 input samples; decoder: the second half of the
  // previous inverse transform.
  float state[256] = {};
  // Source of the noise signs in decode. Replacing it through setClock with a repeatable clock
  // makes the decoded output repeatable.
  NellymoserClock clock = getTimerMilliseconds;
};

int32_t NellymoserCodec::noiseHash(int32_t t) {
  // The products wrap in 32 bits: computed unsigned, right shifts on the
  // signed reading.
  uint32_t ut = uint32_t(t);
  int32_t y = int32_t((ut ^ (ut << 13)) - uint32_t(t >> 21));
  uint32_t uy = uint32_t(y);
  uint32_t inner = uy * (uy * uy * 15731u + 789221u) + 1376312589u;
  int32_t x = int32_t(uy + (inner & 0x7FFFFFFFu));
  uint32_t ux = uint32_t(x);
  return int32_t((ux ^ (ux << 13)) - uint32_t(x >> 21));
}

namespace {

// A bin's width is ((v - offset) + half a step) >> r limited to 0..6 (a
// negative difference always lands at or below 0). Written without branches
// so the search's many trial sums vectorise.
inline int32_t widthOf(int32_t d, int32_t round, int r) {
  int32_t w = (d + round) >> r;
  w = w < 0 ? 0 : w;
  return w > 6 ? 6 : w;
}

// v holds 16-bit values, widened so that the loop vectorises.
int32_t widthsFor(const int32_t* v, int32_t offset, int r, int8_t* widths) {
  // The search carries its offset in 32 bits, but every trial compares against this 16-bit wrapped
  // value.
  const int32_t o = low16(offset);
  const int32_t round = 1 << (r - 1);
  int32_t sum = 0;
  if (!widths) {
    for (int i = 0; i < kBins; ++i) sum += widthOf(v[i] - o, round, r);
    return sum;
  }
  for (int i = 0; i < kBins; ++i) {
    int32_t w = widthOf(v[i] - o, round, r);
    widths[i] = int8_t(w);
    sum += w;
  }
  return sum;
}

}  // namespace

// Finds the offset at which the widths, each rising with its bin's energy, add up to 198 bits. It
// makes a direct estimate, steps until the target is crossed, then bisects. Everything is integer
// arithmetic, so encoder and decoder reach the same widths; changing any rounding or iteration
// count changes the block format. The result is at most 198, and the callers pad the difference.
int32_t NellymoserCodec::allocateBits(const int32_t energies[124], int8_t widths[124]) {
  int32_t m = 0;
  for (int i = 0; i < kBins; ++i) m = std::max(m, energies[i]);
  int h;
  if (m <= 0) {
    h = 31;
  } else if (m >= (1 << 30)) {
    h = 0;
  } else {
    // h is the left shift that brings the largest energy to at least 2^30. The codec's own
    // energies have a maximum between 3134 and 316805, which keeps h within 12 to 19 and the shift
    // r = h - 5 positive.
    h = 0;
    int64_t mm = m;
    while (mm < (int64_t(1) << 30)) {
      mm <<= 1;
      ++h;
    }
  }
  int32_t v[kBins];
  int64_t total = 0;
  for (int i = 0; i < kBins; ++i) {
    int32_t e = energies[i];
    // Takes the top 16 bits of the energy after the shift by h, then three quarters of that. With
    // a maximum of 8000, h is 18, s is 32000 and v becomes 24000. One bit of width is then 2^13 in
    // v, about 2731 energy units, and that ratio is the same for every h.
    int16_t s = h >= 16 ? low16(shl32(e, h - 16)) : low16(e >> (16 - h));
    s = int16_t((3 * int32_t(s)) >> 2);
    v[i] = s;
    total += s;
  }
  const int r = h - 5;
  // If no width were clipped to 0..6, the sum would be 198 at offset S / 124. The code below
  // computes that quotient without a division, and the search corrects for the clipping.
  int64_t S = total - int64_t(kHalfBits) * (int64_t(1) << r);
  int t;
  if (S == 0) {
    t = h + 26;
  } else {
    // Doubles S until its magnitude reaches 2^30, counting in t, so that taking the top 16 bits
    // loses little precision.
    t = r;
    while (S > 0 && S < (int64_t(1) << 30)) {
      S *= 2;
      ++t;
    }
    while (S < 0 && S > -(int64_t(1) << 30)) {
      S *= 2;
      ++t;
    }
  }
  // 4228 / 32768 is close to 16 / 124, so this is the division by 124 bins. The shift on the next
  // line undoes the factor 16 and the scaling counted in t.
  int32_t offset = low16(((S >> 16) * 4228) >> 15);
  offset = (h + 7 - t) >= 0 ? shl32(offset, h + 7 - t) : offset >> (t - h - 7);

  int32_t sum = widthsFor(v, offset, r, nullptr);
  if (sum != kHalfBits) {
    int32_t D = sum - kHalfBits;
    int k = 0;
    if (D >= -16384 && D < 16384) {
      // Scales the error up to use the full 16 bits. The bounds differ by sign because -16384 can
      // still be doubled to -32768, while 16384 would wrap.
      while (D > 0 && D < 16384) {
        D = low16(D * 2);
        ++k;
      }
      while (D < 0 && D > -16385) {
        D = low16(D * 2);
        ++k;
      }
    }
    int32_t q = low16((int64_t(D) * 4228) >> 15);
    // The step is about D * 2^r / 124, the offset change that would remove the whole error if no
    // width were clipped. With D = 62 and h = 18, k is 9 and q is 4095, against an exact 4096.
    q = (h - 9 - k) >= 0 ? shl32(q, h - 9 - k) : q >> (k + 9 - h);
    int32_t prevOffset = offset, prevSum = sum;
    int j = 1;
    for (;; ++j) {
      prevOffset = offset;
      prevSum = sum;
      offset = int32_t(uint32_t(offset) + uint32_t(q));
      sum = widthsFor(v, offset, r, nullptr);
      // Stops when the sum hits 198 or passes to its other side, or after 19 steps. The bisection
      // below gets the steps left over from the same 19.
      if (int64_t(sum - kHalfBits) * (prevSum - kHalfBits) <= 0 || j == 19) break;
    }
    if (sum != kHalfBits) {
      // Upper and lower refer to the sums, not the offsets: a larger offset gives narrower widths,
      // so upper holds the smaller offset when the two sums bracket 198.
      int32_t upper, upperSum, lower, lowerSum;
      if (sum > kHalfBits) {
        upper = offset, upperSum = sum, lower = prevOffset, lowerSum = prevSum;
      } else {
        upper = prevOffset, upperSum = prevSum, lower = offset, lowerSum = sum;
      }
      if (j < 19) {
        for (int step = 0; step < 19 - j; ++step) {
          int32_t mid = int32_t((int64_t(lower) + upper) >> 1);
          int32_t b = widthsFor(v, mid, r, nullptr);
          if (b > kHalfBits) upper = mid, upperSum = b;
          else lower = mid, lowerSum = b;
          // An exact hit has just been stored as lower, with a distance of 0, so the comparison
          // below picks it.
          if (b == kHalfBits) break;
        }
      }
      // On a tie the side under 198 wins, which leaves padding instead of cutting bins off.
      if (std::abs(lowerSum - kHalfBits) <= std::abs(upperSum - kHalfBits)) offset = lower;
      else offset = upper;
    }
  }
  sum = widthsFor(v, offset, r, widths);
  // Still over budget: the bin that reaches 198 is shortened and all later bins get nothing. If
  // the running total goes from 195 to 201 on a width of 6, that width becomes 3.
  if (sum > kHalfBits) {
    int32_t running = 0;
    int i = 0;
    for (; i < kBins; ++i) {
      running += widths[i];
      if (running >= kHalfBits) {
        widths[i] = int8_t(widths[i] - (running - kHalfBits));
        ++i;
        break;
      }
    }
    for (; i < kBins; ++i) widths[i] = 0;
    sum = kHalfBits;
  }
  return sum;
}

namespace {

struct BitRing {
  NellymoserIo* io;
  // Position and bit offset live in the NellymoserIo, so a later BitRing over the same io
  // continues where this one stopped. Reading 5 bits at bit 6 takes two from this byte and three
  // from the next, leaving readBit at 3.
  uint32_t read(int n) {  // n <= 8, least significant bit first
    const uint32_t mask = (1u << n) - 1;
    const int bit = io->readBit;
    uint32_t bits = uint32_t(io->data[io->readPosition]);
    if (bit + n < 8) {
      io->readBit = uint8_t(bit + n);
      return (bits >> bit) & mask;
    }
    // The field reaches the next byte (or ends this one): step to it.
    const uint16_t next = uint16_t(io->readPosition + 1 == io->ringSize ? 0 : io->readPosition + 1);
    // A field that ends exactly on the byte boundary needs nothing from the next byte, so that
    // byte is not touched.
    if (bit + n > 8) bits |= uint32_t(io->data[next]) << 8;
    io->readPosition = next;
    io->readBit = uint8_t(bit + n - 8);
    return (bits >> bit) & mask;
  }
  void write(uint32_t value, int n) {
    int put = 0;
    while (put < n) {
      int take = std::min(n - put, 8 - int(io->writeBit));
      uint32_t bits = (value >> put) & ((1u << take) - 1);
      uint8_t& byte = io->data[io->writePosition];
      // The first bits put into a byte overwrite it, which clears stale content; later bits are
      // OR-ed in above them. The buffer therefore needs no clearing beforehand.
      if (io->writeBit == 0) byte = uint8_t(bits);
      else byte = uint8_t(byte | (bits << io->writeBit));
      put += take;
      io->writeBit = uint8_t(io->writeBit + take);
      if (io->writeBit == 8) {
        io->writeBit = 0;
        io->writePosition = uint16_t(io->writePosition + 1 == io->ringSize ? 0 : io->writePosition + 1);
      }
    }
  }
};

// Checks the context before the io, and reports the first failure found. BitRing does no bounds
// checks of its own, so the position and bit tests here are what keep its accesses inside the
// ring.
int32_t checkContext(NellymoserContext* c, uint8_t kind, NellymoserIo* io) {
  if (!c || c->magic != kMagic) return kNellyNotContext;
  if (c->kind != kind) return kind == kKindEncoder ? kNellyNotEncoder : kNellyNotDecoder;
  if (!io) return kNellyNullArgument;
  if (!io->data) return kNellyNoData;
  if (!io->samples) return kNellyNoSamples;
  if (io->readPosition >= io->ringSize) return kNellyBadReadPosition;
  if (io->writePosition >= io->ringSize) return kNellyBadWritePosition;
  if (io->readBit > 7) return kNellyBadReadBit;
  if (io->writeBit > 7) return kNellyBadWriteBit;
  return kNellyOk;
}

// Allocation failure is returned as a status rather than thrown, and *out is then left unchanged.
// On success the caller owns the context and releases it with the destroy call of the same kind.
int32_t create(NellymoserContext** out, uint8_t kind) {
  if (!out) return kNellyCreateFailed;
  auto* c = new (std::nothrow) NellymoserContext;
  if (!c) return kNellyCreateFailed;
  c->kind = kind;
  *out = c;
  return kNellyOk;
}

// Nulls the caller's pointer after deleting, so a second call through the same pointer returns
// kNellyNullArgument. Other copies of the pointer are left dangling.
int32_t destroy(NellymoserContext** in, uint8_t kind) {
  if (!in || !*in) return kNellyNullArgument;
  if ((*in)->magic != kMagic) return kNellyNotContext;
  if ((*in)->kind != kind) return kNellyNotEncoder;
  (*in)->magic = 0;
  delete *in;
  *in = nullptr;
  return kNellyOk;
}

// Forward transform of 256 windowed samples into 128 coefficients: the
// windowed samples folded to 128, then the DCT-IV.
void forward(const float* x, float* out) {
  const Tables& tb = tables();
  float wx[256];
  for (int n = 0; n < 256; ++n) wx[n] = tb.window[n] * x[n];
  float folded[kHalf];
  for (int m = 0; m < 64; ++m) folded[m] = -wx[191 - m] - wx[m + 192];
  for (int m = 64; m < kHalf; ++m) folded[m] = wx[m - 64] - wx[191 - m];
  float u[kHalf];
  dct4(folded, u);
  // Applying the DCT-IV twice multiplies by 64. The factor 1/8 here and the 1/8 in inverse cancel
  // that, so the pair has unit gain.
  for (int k = 0; k < kHalf; ++k) out[k] = u[k] * 0.125f;
}

// Inverse of one half: 128 output samples from the coefficients and the
// previous half's second half (kept in state). The DCT-IV's output u gives
// the 256-sample inverse by symmetry: y(n) = u[n + 64] for n < 64,
// -u[191 - n] for 64 <= n < 192, -u[n - 192] above.
void inverse(const float* coefficients, float* state, int16_t* out) {
  const Tables& tb = tables();
  float u[kHalf];
  dct4(coefficients, u);
  float y[kHalf];
  for (int n = 0; n < 64; ++n) y[n] = u[n + 64];
  for (int n = 64; n < kHalf; ++n) y[n] = -u[191 - n];
  for (int n = 0; n < kHalf; ++n) {
    // Overlap-add: the falling half of the window weights the previous half's tail and the rising
    // half weights the new one. The squares of the two window parts add to 1, and the aliasing
    // from the folding cancels. A new context starts from zeros, so its first 128 samples have
    // nothing to overlap with.
    float v = 0.125f * (tb.window[n + 128] * state[n] + tb.window[n] * y[n]);
    // Hostile energy codes overflow the gains to infinity; what is not a
    // number plays as silence.
    out[n] = v > 32767.0f ? int16_t(32767) : v < -32768.0f ? int16_t(-32768) : v == v ? int16_t(v) : int16_t(0);
  }
  // y(n + 128): -u[63 - n] for n < 64, -u[n - 64] above.
  for (int n = 0; n < kHalf; ++n) {
    float next = n < 64 ? -u[63 - n] : -u[n - 64];
    // Must follow the output loop, which still needs the old tail. Storing zero for a non-finite
    // value keeps one bad half from spoiling the next.
    state[n] = std::isfinite(next) ? next : 0.0f;
  }
}

}  // namespace

int32_t NellymoserCodec::createEncoder(NellymoserContext** context) { return create(context, kKindEncoder); }
int32_t NellymoserCodec::createDecoder(NellymoserContext** context) { return create(context, kKindDecoder); }
int32_t NellymoserCodec::destroyEncoder(NellymoserContext** context) { return destroy(context, kKindEncoder); }
int32_t NellymoserCodec::destroyDecoder(NellymoserContext** context) { return destroy(context, kKindDecoder); }

void NellymoserCodec::setClock(NellymoserContext* context, NellymoserClock clock) {
  if (context) context->clock = clock ? clock : getTimerMilliseconds;
}

int32_t NellymoserCodec::decode(NellymoserContext* c, NellymoserIo* io) {
  // The condition relies on kNellyOk being zero. A failed check returns before any bit is consumed
  // or state changed.
  if (int32_t error = checkContext(c, kKindDecoder, io)) return error;
  BitRing ring{io};
  int32_t energies[kBins];
  float gains[kBins];
  int32_t e = kInitial[ring.read(6)];
  for (int b = 0; b < kBands; ++b) {
    if (b > 0) e += kDelta[ring.read(5)];
    // Energy to amplitude: e = 6144 gives 2^3 = 8.
    float g = std::exp2(float(e) / 2048.0f);
    for (int i = kBandEdges[b]; i < kBandEdges[b + 1]; ++i) {
      energies[i] = e;
      gains[i] = g;
    }
  }
  int8_t widths[kBins];
  int32_t sum = allocateBits(energies, widths);
  int32_t padding = kHalfBits - sum;
  for (int half = 0; half < 2; ++half) {
    float coefficients[kHalf] = {};
    for (int i = 0; i < kBins; ++i) {
      int w = widths[i];
      if (w > 0) {
        uint32_t code = ring.read(w);
        // The code indexes the run of its width: width 3 and code 5 give entry 12, which is
        // 0.90692 times the band's gain.
        coefficients[i] = gains[i] * kDequant[(1 << w) - 1 + code];
      } else {
        // A bin without bits gets a fixed level with a sign hashed from the clock. The comparison
        // is signed, so every negative hash and those up to 16384 give a minus. Equal clock
        // readings give equal signs.
        bool negative = noiseHash(c->clock()) <= 16384;
        coefficients[i] = (negative ? -0.7071f : 0.7071f) * gains[i];
      }
    }
    // Skips what the allocation left unused. Each half must consume exactly 198 bits, or the
    // second half and the next block would be read out of place.
    for (int32_t left = padding; left > 0; left -= 8) ring.read(std::min(left, 8));
    inverse(coefficients, c->state, io->samples + half * kHalf);
  }
  io->sampleCount = 256;
  return kNellyOk;
}

int32_t NellymoserCodec::encode(NellymoserContext* c, NellymoserIo* io) {
  if (int32_t error = checkContext(c, kKindEncoder, io)) return error;
  float spectra[2][kHalf];
  for (int half = 0; half < 2; ++half) {
    float x[256];
    // Each transform spans the previous 128 samples and the 128 new ones, so both halves, and
    // consecutive blocks, overlap by half.
    std::memcpy(x, c->state, 128 * sizeof(float));
    for (int n = 0; n < kHalf; ++n) x[128 + n] = float(io->samples[half * kHalf + n]);
    forward(x, spectra[half]);
    std::memcpy(c->state, x + 128, 128 * sizeof(float));
  }
  BitRing ring{io};
  int32_t energies[kBins];
  int32_t quantised = 0;
  for (int b = 0; b < kBands; ++b) {
    float mean = 0;
    for (int i = kBandEdges[b]; i < kBandEdges[b + 1]; ++i)
      mean += spectra[0][i] * spectra[0][i] + spectra[1][i] * spectra[1][i];
    mean /= float(2 * (kBandEdges[b + 1] - kBandEdges[b]));
    // 1.442695 is 1 / ln 2, so this is 1024 * log2 of the mean square, or 2048 * log2 of the RMS:
    // an RMS of 8 gives 6144. The floor of 1 keeps the logarithm from going below zero on silence.
    float logEnergy = std::floor(std::log(std::max(mean, 1.0f)) * 1.442695f * 1024.0f + 0.5f);
    int best = 0;
    if (b == 0) {
      float bestError = 0;
      for (int i = 0; i < 64; ++i) {
        float d = logEnergy - float(kInitial[i]);
        if (i == 0 || d * d < bestError) bestError = d * d, best = i;
      }
      quantised = kInitial[best];
      ring.write(uint32_t(best), 6);
    } else {
      // Measured from the quantised energy the decoder will hold, not from the exact one, so
      // rounding errors do not build up from band to band.
      float target = logEnergy - float(quantised);
      float bestError = 0;
      for (int i = 0; i < 32; ++i) {
        float d = target - float(kDelta[i]);
        if (i == 0 || d * d < bestError) bestError = d * d, best = i;
      }
      quantised += kDelta[best];
      ring.write(uint32_t(best), 5);
    }
    for (int i = kBandEdges[b]; i < kBandEdges[b + 1]; ++i) energies[i] = quantised;
  }
  int8_t widths[kBins];
  // Works from the quantised energies, as the decoder does. Exact energies here would yield other
  // widths and make the codes unreadable.
  int32_t padding = kHalfBits - allocateBits(energies, widths);
  for (int half = 0; half < 2; ++half) {
    for (int i = 0; i < kBins; ++i) {
      int w = widths[i];
      if (w == 0) continue;
      float value = spectra[half][i] * std::exp2(-float(energies[i]) / 2048.0f);
      const float* entry = kDequant + (1 << w) - 1;
      int lo = 0, hi = 1 << w;
      // Narrows to the two levels around value, then the nearer one is chosen, the lower on a tie.
      // Entry 1 << w is never read: if hi stays there, value is above the top level and gets the
      // highest code. With width 1 and value 0 the levels are -0.847 and 0.722, so code 1 is
      // written.
      while (hi - lo > 1) {
        int mid = (lo + hi) / 2;
        if (entry[mid] < value) lo = mid;
        else hi = mid;
      }
      int code = hi == (1 << w) ? (1 << w) - 1 : (entry[hi] - value < value - entry[lo] ? hi : lo);
      ring.write(uint32_t(code), w);
    }
    for (int32_t left = padding; left > 0; left -= 8) ring.write(0, std::min(left, 8));
  }
  return kNellyOk;
}

// ---- sound decoder

NellymoserSoundDecoder::NellymoserSoundDecoder() {
  if (NellymoserCodec::createDecoder(&decoder_) != kNellyOk) throw std::bad_alloc();
}
NellymoserSoundDecoder::~NellymoserSoundDecoder() { NellymoserCodec::destroyDecoder(&decoder_); }

int32_t NellymoserSoundDecoder::decode(void* dest, int32_t frames, int32_t*) {
  int16_t* out = static_cast<int16_t*>(dest);
  int32_t wanted = std::max(frames, 0);
  const int32_t n = wanted;
  while (wanted > 0) {
    // Serves what is left of the last decoded block before fetching another, so requests need not
    // line up with blocks of 256 samples.
    if (position_ < 256) {
      int32_t take = std::min(256 - position_, wanted);
      if (out) {
        std::memcpy(out, buffer_ + position_, size_t(take) * 2);
        out += take;
      }
      position_ += take;
      wanted -= take;
      continue;
    }
    // Decoding needs a whole 64-byte block; a shorter rest stays unread until dataLength has
    // grown.
    if (!sound_ || !sound_->data || sound_->dataLength < offset_ + 64) return 0;
    std::memset(buffer_, 0, sizeof buffer_);
    // In a skip (null dest), blocks that are passed over entirely are not decoded, except the
    // last, which must run to leave the right overlap for the next block. Skipping 1000 frames
    // from an empty buffer passes three blocks, decodes the fourth and leaves 24 of its samples
    // for the next call.
    if (out || wanted <= 256) {
      NellymoserIo io;
      io.samples = buffer_;
      // The io's pointer is writable because the encoder shares the type; decoding only reads
      // through it.
      io.data = const_cast<uint8_t*>(sound_->data + offset_);
      io.ringSize = 64;
      NellymoserCodec::decode(decoder_, &io);
    }
    offset_ += 64;
    position_ = 0;
  }
  return n;
}

}  // namespace tq
