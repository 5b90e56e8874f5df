#include "bitmap/decode/lossless_decoder.h"

#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <vector>

#include "bitmap/decode/bitmap_decode.h"
#include "surface/image/expand5.h"

namespace tq {

namespace {

// The inflater over the rest of the tag; inflateEnd on every exit. The
// installed zlib's own version goes to inflateInit2 (through its macro).
class Inflater {
 public:
  Inflater(const uint8_t* data, int64_t length) {
    ok_ = inflateInit2(&z_, 15) == Z_OK;
    z_.next_in = const_cast<uint8_t*>(data);
    z_.avail_in = uInt(std::max<int64_t>(0, length));
  }
  ~Inflater() {
    if (ok_) inflateEnd(&z_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  bool ok() const { return ok_; }
  bool ended() const { return ended_; }
  // Fills out with count bytes. The stream running dry (its end, or the tag
  // ending) zero-fills the rest and ends it; false on corrupt data.
  bool read(uint8_t* out, size_t count) {
    if (ended_) {
      std::memset(out, 0, count);
      return true;
    }
    z_.next_out = out;
    z_.avail_out = uInt(count);
    while (z_.avail_out > 0) {
      const int r = inflate(&z_, Z_NO_FLUSH);
      if (r == Z_STREAM_END || (r == Z_BUF_ERROR && z_.avail_in == 0)) {
        ended_ = true;
        break;
      }
      if (r != Z_OK) return false;
    }
    if (z_.avail_out > 0) std::memset(z_.next_out, 0, z_.avail_out);
    return true;
  }

 private:
  z_stream z_{};
  bool ok_ = false;
  bool ended_ = false;
};

struct LosslessHeader {
  int32_t format = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t colors = 0;  // formats 0-3
};

// Reads the header from the job's stream (a short record reads 0s and sets
// the stream's error flag). False for a format above 6.
bool readHeader(BitmapDecodeJob& job, LosslessHeader& h) {
  TagStream& s = job.stream;
  h.format = s.readU8();
  h.width = s.readU16();
  h.height = s.readU16();
  if (h.format > 6) return false;
  if (h.format <= BitmapImage::kIndexed8) h.colors = s.readU8() + 1;
  return true;
}

// Premultiplied values keep every colour at most the alpha: a record that
// breaks this cannot make an invalid pixel.
inline uint32_t capColors(uint32_t argb) {
  const uint32_t a = argb >> 24;
  const uint32_t r = std::min((argb >> 16) & 0xFF, a);
  const uint32_t g = std::min((argb >> 8) & 0xFF, a);
  const uint32_t b = std::min(argb & 0xFF, a);
  return a << 24 | r << 16 | g << 8 | b;
}

bool readColorTable(Inflater& z, const LosslessHeader& h, bool withAlpha, ColorTable& table) {
  table.count = uint32_t(h.colors);
  std::memset(table.entries, 0, sizeof table.entries);
  for (int32_t i = 0; i < h.colors; ++i) {
    uint8_t c[4] = {0, 0, 0, 255};
    if (!z.read(c, withAlpha ? 4 : 3)) return false;
    const uint32_t argb = uint32_t(withAlpha ? c[3] : 255) << 24 | uint32_t(c[0]) << 16 |
                          uint32_t(c[1]) << 8 | c[2];
    table.entries[i] = capColors(argb);
  }
  return true;
}

// One row from file order to the image's native order.
void nativeRow(uint8_t* row, int32_t format, int32_t width, bool withAlpha) {
  if (format == BitmapImage::kRgb555) {
    for (int32_t x = 0; x < width; ++x) std::swap(row[2 * x], row[2 * x + 1]);
  } else if (format == BitmapImage::kArgb32) {
    auto* px = reinterpret_cast<uint32_t*>(row);
    int32_t x = 0;
#if defined(__SSE2__)
    // Four pixels at a time: the byte swap of each word, then (tag 20) the
    // opaque alpha or (tag 36) each colour capped at the pixel's alpha.
    const __m128i alphaByte = _mm_set1_epi32(int32_t(0xFF000000u));
    for (; x + 4 <= width; x += 4) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + x));
      __m128i s = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(v, 24), _mm_srli_epi32(v, 24)),
                               _mm_or_si128(_mm_and_si128(_mm_slli_epi32(v, 8), _mm_set1_epi32(0xFF0000)),
                                            _mm_and_si128(_mm_srli_epi32(v, 8), _mm_set1_epi32(0xFF00))));
      if (withAlpha) {
        __m128i a = _mm_srli_epi32(s, 24);
        a = _mm_or_si128(a, _mm_slli_epi32(a, 8));
        a = _mm_or_si128(a, _mm_slli_epi32(a, 16));  // the alpha in every byte
        const __m128i capped = _mm_min_epu8(s, a);
        s = _mm_or_si128(_mm_andnot_si128(alphaByte, capped), _mm_and_si128(alphaByte, s));
      } else {
        s = _mm_or_si128(s, alphaByte);
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(px + x), s);
    }
#endif
    for (; x < width; ++x) {
      uint32_t v;
      std::memcpy(&v, px + x, 4);
      v = __builtin_bswap32(v);  // A R G B on file -> 0xAARRGGBB
      // Without alpha the first byte is unused: the pixel is opaque.
      v = withAlpha ? capColors(v) : (v | 0xFF000000u);
      std::memcpy(px + x, &v, 4);
    }
  }
}

// A native row of formats 3, 4 and 5 as premultiplied ARGB words.
void rowToArgb(const uint8_t* row, int32_t format, int32_t width, const ColorTable& table, uint32_t* out) {
  for (int32_t x = 0; x < width; ++x) {
    if (format == BitmapImage::kIndexed8) {
      out[x] = table.entries[row[x]];
    } else if (format == BitmapImage::kRgb555) {
      uint16_t v;
      std::memcpy(&v, row + 2 * x, 2);
      out[x] = expand555ToArgb(v);
    } else {
      std::memcpy(out + x, row + 4 * x, 4);
    }
  }
}

// The 2 x 2 average the mip levels use: each lane's sum of four >> 2.
inline uint32_t average4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  constexpr uint32_t kMask = 0x00FF00FFu;
  const uint32_t rb = (a & kMask) + (b & kMask) + (c & kMask) + (d & kMask);
  const uint32_t ag = ((a >> 8) & kMask) + ((b >> 8) & kMask) + ((c >> 8) & kMask) + ((d >> 8) & kMask);
  return ((rb >> 2) & kMask) | (((ag >> 2) & kMask) << 8);
}

}  // namespace

void decodeLossless(BitmapDecodeJob& job) {
  BitmapImage* image = job.image;
  const bool withAlpha = job.tagCode == 36;
  LosslessHeader h;
  if (!readHeader(job, h)) {
    job.failed = true;
    return;
  }
  if (job.headerOnly) {
    // Storage of zero rows: the image carries format, size and row bytes.
    image->create(h.format, h.width, h.height, nullptr, false, false, h.width, 0);
    image->setFormat(h.format);
    image->setHasAlpha(withAlpha);
    return;
  }
  if (job.stream.hasError() || !job.host->isBitmapSizeValid(h.width, h.height)) {
    job.failed = true;
    return;
  }
  const int32_t pos = job.stream.position();
  const int32_t end = std::min(job.stream.tagEnd(), job.stream.bufferLength());
  Inflater z(job.stream.buffer()->data() + pos, int64_t(end) - pos);
  if (!z.ok()) {
    job.failed = true;
    return;
  }
  ColorTable table;
  const bool indexed = h.format <= BitmapImage::kIndexed8;
  if (indexed && !readColorTable(z, h, withAlpha, table)) {
    job.failed = true;
    return;
  }
  // Every byte of every row is written below (inflated, or zeroed past the
  // stream's end), so the storage need not be zero-filled first.
  image->createForDecode(h.format, h.width, h.height, indexed ? &table : nullptr);
  image->setHasAlpha(withAlpha);
  if (!image->isView() && !image->bits()) return;
  image->lockBits(true);
  uint8_t* bits = image->activeBits();
  const int32_t rowBytes = image->rowBytes();
  // The rows lie back to back: one inflate fills them all (zlib's fast
  // path wants a large output), then each row goes to native order.
  if (bits && !z.read(bits, size_t(rowBytes) * size_t(h.height))) job.failed = true;  // the finish drops the rows
  for (int32_t y = 0; bits && !job.failed && y < h.height; ++y)
    nativeRow(bits + int64_t(rowBytes) * y, h.format, h.width, withAlpha);
  image->unlockBits();
  job.stream.setPosition(end);
}

bool decodeLosslessReduced(BitmapDecodeJob& job, BitmapImage* level, int factor) {
  const bool withAlpha = job.tagCode == 36;
  LosslessHeader h;
  if (!readHeader(job, h) || job.stream.hasError()) return false;
  // Other formats are reduced from the full decode.
  if (h.format < BitmapImage::kIndexed8 || h.format > BitmapImage::kArgb32) return false;
  // A size the full decode would refuse is refused here too, before any
  // level storage is made.
  if (!job.host->isBitmapSizeValid(h.width, h.height)) return false;
  const int32_t lw = h.width / factor, lh = h.height / factor;
  if (lw <= 0 || lh <= 0 || lw != level->width() || lh != level->height()) return false;
  const int32_t pos = job.stream.position();
  const int32_t end = std::min(job.stream.tagEnd(), job.stream.bufferLength());
  Inflater z(job.stream.buffer()->data() + pos, int64_t(end) - pos);
  if (!z.ok()) return false;
  ColorTable table;
  table.count = 0;
  std::memset(table.entries, 0, sizeof table.entries);
  if (h.format <= BitmapImage::kIndexed8 && !readColorTable(z, h, withAlpha, table)) return false;
  const int32_t locks = level->lockCount(), pins = level->pinCount();
  const bool noMip = level->noMipLevels();
  level->create(BitmapImage::kArgb32, lw, lh, nullptr, true, noMip);
  level->setHasAlpha(withAlpha);
  level->setLockCounts(locks, pins);
  if (!level->bits()) return false;

  const int64_t srcRowBytes = BitmapImage::rowBytesFor(h.format, h.width);
  std::vector<uint8_t> raw(static_cast<size_t>(srcRowBytes));
  // The band: factor rows of factor * lw ARGB words, reduced in place.
  const int32_t bw = lw * factor;
  std::vector<uint32_t> band(size_t(bw) * size_t(factor));
  level->lockBits(true);
  uint8_t* dst = level->activeBits();
  for (int32_t ly = 0; dst && ly < lh; ++ly) {
    for (int r = 0; r < factor; ++r) {
      if (!z.read(raw.data(), raw.size())) {
        level->unlockBits();
        level->freeBits(false);
        return false;
      }
      nativeRow(raw.data(), h.format, h.width, withAlpha);
      rowToArgb(raw.data(), h.format, bw, table, band.data() + size_t(r) * bw);
    }
    for (int rows = factor, cols = bw; rows > 1; rows /= 2, cols /= 2) {
      for (int ty = 0; ty < rows / 2; ++ty) {
        const uint32_t* r0 = band.data() + size_t(2 * ty) * bw;
        const uint32_t* r1 = r0 + bw;
        uint32_t* out = band.data() + size_t(ty) * bw;
        for (int tx = 0; tx < cols / 2; ++tx)
          out[tx] = average4(r0[2 * tx], r0[2 * tx + 1], r1[2 * tx], r1[2 * tx + 1]);
      }
    }
    std::memcpy(dst + int64_t(level->rowBytes()) * ly, band.data(), size_t(lw) * 4);
  }
  level->unlockBits();
  return true;
}

}  // namespace tq
