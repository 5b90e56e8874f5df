#include "media/codecs/h263_bits.h"

#include <cmath>
#include <cstring>

#include "media/codecs/h263_tables.h"

namespace tq::h263 {
namespace {

// A direct lookup over the longest code's length.
struct Lookup {
  int maxBits = 0;
  std::vector<int16_t> value;
  std::vector<uint8_t> length;

  template <size_t N>
  explicit Lookup(const Code (&codes)[N]) {
    for (const Code& c : codes) maxBits = std::max<int>(maxBits, int(std::strlen(c.bits)));
    value.assign(size_t(1) << maxBits, -2);
    length.assign(size_t(1) << maxBits, 0);
    for (const Code& c : codes) {
      const int n = int(std::strlen(c.bits));
      uint32_t prefix = 0;
      for (int i = 0; i < n; ++i) prefix = prefix << 1 | uint32_t(c.bits[i] == '1');
      const uint32_t first = prefix << (maxBits - n), count = 1u << (maxBits - n);
      for (uint32_t k = 0; k < count; ++k) {
        value[first + k] = c.value;
        length[first + k] = uint8_t(n);
      }
    }
  }
  int decode(BitReader& br) const {
    const uint32_t bits = br.peek(maxBits);
    const int v = value[bits];
    if (v == -2) {
      // Zero bits read past the end are no code: the data ended.
      if (br.bitsLeft() < maxBits) br.skip(maxBits);
      return -2;
    }
    br.skip(length[bits]);
    return v;
  }
};

struct Tables {
  Lookup intraMcbpc{kIntraMcbpc};
  Lookup interMcbpc{kInterMcbpc};
  Lookup cbpy{kCbpy};
  Lookup mvd{kMvd};
  Lookup tcoef{kTcoef};
  double basis[8][8];  // basis[x][u] = C(u)/2 cos((2x+1)u pi/16)
  Tables() {
    for (int x = 0; x < 8; ++x)
      for (int u = 0; u < 8; ++u) {
        basis[x][u] = (u == 0 ? std::sqrt(0.5) : 1.0) / 2.0 * std::cos((2 * x + 1) * u * M_PI / 16.0);
      }
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

int16_t roundToShort(double v) { return int16_t(std::lround(std::fmax(-32768.0, std::fmin(32767.0, v)))); }

}  // namespace

void ensureTables() { tables(); }
int decodeIntraMcbpc(BitReader& br) { return tables().intraMcbpc.decode(br); }
int decodeInterMcbpc(BitReader& br) { return tables().interMcbpc.decode(br); }
int decodeCbpy(BitReader& br) { return tables().cbpy.decode(br); }
int decodeMvd(BitReader& br) { return tables().mvd.decode(br); }
int decodeTcoef(BitReader& br) { return tables().tcoef.decode(br); }

void inverseDct(const int16_t in[64], int16_t out[64]) {
  const auto& b = tables().basis;
  bool dcOnly = true;
  for (int i = 1; i < 64 && dcOnly; ++i) dcOnly = in[i] == 0;
  if (dcOnly) {
    const int16_t v = roundToShort(in[0] / 8.0);
    for (int i = 0; i < 64; ++i) out[i] = v;
    return;
  }
  double tmp[8][8];
  for (int v = 0; v < 8; ++v)
    for (int x = 0; x < 8; ++x) {
      double s = 0;
      for (int u = 0; u < 8; ++u) s += b[x][u] * in[v * 8 + u];
      tmp[v][x] = s;
    }
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      double s = 0;
      for (int v = 0; v < 8; ++v) s += b[y][v] * tmp[v][x];
      out[y * 8 + x] = roundToShort(s);
    }
}

void forwardDct(const int16_t in[64], int16_t out[64]) {
  const auto& b = tables().basis;
  double tmp[8][8];
  for (int y = 0; y < 8; ++y)
    for (int u = 0; u < 8; ++u) {
      double s = 0;
      for (int x = 0; x < 8; ++x) s += b[x][u] * in[y * 8 + x];
      tmp[y][u] = s;
    }
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u) {
      double s = 0;
      for (int y = 0; y < 8; ++y) s += b[y][v] * tmp[y][u];
      out[v * 8 + u] = roundToShort(s);
    }
}

void predictHalfPixel(const uint8_t* ref, int stride, int mvx, int mvy, int w, int h, uint8_t* dst,
                      int dstStride) {
  const uint8_t* s = ref + (mvy >> 1) * stride + (mvx >> 1);
  const int hx = mvx & 1, hy = mvy & 1;
  for (int r = 0; r < h; ++r, s += stride, dst += dstStride) {
    for (int c = 0; c < w; ++c) {
      if (!hx && !hy) {
        dst[c] = s[c];
      } else if (hx && !hy) {
        dst[c] = uint8_t((s[c] + s[c + 1] + 1) >> 1);
      } else if (!hx) {
        dst[c] = uint8_t((s[c] + s[c + stride] + 1) >> 1);
      } else {
        dst[c] = uint8_t((s[c] + s[c + 1] + s[c + stride] + s[c + stride + 1] + 2) >> 2);
      }
    }
  }
}

}  // namespace tq::h263
