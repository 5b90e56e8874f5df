#include "bitmap/codecs/png_encoder.h"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace tq {

namespace png_encoder_detail {

constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

void putBigEndian(uint8_t* at, uint32_t v) {
  at[0] = uint8_t(v >> 24);
  at[1] = uint8_t(v >> 16);
  at[2] = uint8_t(v >> 8);
  at[3] = uint8_t(v);
}

bool writeChunk(ByteSink* sink, const char* type, const uint8_t* data, uint32_t length) {
  uint8_t head[8];
  putBigEndian(head, length);
  std::memcpy(head + 4, type, 4);
  uint32_t crc = pngCrc32(0, head + 4, 4);
  if (length) crc = pngCrc32(crc, data, length);
  uint8_t tail[4];
  putBigEndian(tail, crc);
  return sink->write(head, 8) && (length == 0 || sink->write(data, length)) && sink->write(tail, 4);
}

int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Filter k (1 Sub, 2 Up, 3 Average, 4 Paeth) of one byte.
template <int K>
inline uint8_t filterByte(int x, int left, int upper, int corner) {
  if constexpr (K == 1) return uint8_t(x - left);
  if constexpr (K == 2) return uint8_t(x - upper);
  if constexpr (K == 3) return uint8_t(x - ((left + upper) >> 1));
  return uint8_t(x - paeth(left, upper, corner));
}

inline uint32_t magnitude(uint8_t v) { return uint32_t(std::abs(int(int8_t(v)))); }

// The row's sum of filter K's bytes taken as signed magnitudes; once it
// reaches limit the rest does not matter (the choice needs a smaller
// sum), so the count stops there.
template <int K>
uint64_t filterSum(const uint8_t* x, const uint8_t* b, size_t n, size_t bpp, uint64_t limit) {
  uint64_t sum = 0;
  const size_t first = std::min(bpp, n);
  for (size_t i = 0; i < first; ++i) sum += magnitude(filterByte<K>(x[i], 0, b[i], 0));
  for (size_t i = first; i < n;) {
    const size_t end = std::min(n, i + 64);
    for (; i < end; ++i) sum += magnitude(filterByte<K>(x[i], x[i - bpp], b[i], b[i - bpp]));
    if (sum >= limit) return sum;
  }
  return sum;
}

template <int K>
void filterRow(const uint8_t* x, const uint8_t* b, size_t n, size_t bpp, uint8_t* out) {
  const size_t first = std::min(bpp, n);
  for (size_t i = 0; i < first; ++i) out[i] = filterByte<K>(x[i], 0, b[i], 0);
  for (size_t i = first; i < n; ++i) out[i] = filterByte<K>(x[i], x[i - bpp], b[i], b[i - bpp]);
}

#if defined(__x86_64__)
// Four pixels' R, G, B bytes by one shuffle; each 16-byte store's last four
// bytes are written again by the next (the loop leaves at least two pixels,
// six bytes, past it, so no store passes the row).
__attribute__((target("ssse3"))) int32_t rgbRowShuffled(const uint8_t* p, int32_t w, uint8_t* out) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  int32_t x = 0;
  for (; x + 6 <= w; x += 4, p += 16, out += 12)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), order));
  return x;
}

bool hasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
#endif

// One row of opaque pixels (bytes B, G, R, A) as R, G, B bytes, several
// pixels at a time: a byte at a time costs about a tenth of the level 1
// deflate of a flat picture's row.
void rgbRow(const uint8_t* p, int32_t w, uint8_t* out) {
  auto rgb = [](const uint8_t* at) {
    uint32_t v;
    std::memcpy(&v, at, 4);
    return __builtin_bswap32(v) >> 8;  // R, G, B, 0 in memory order
  };
  int32_t x = 0;
#if defined(__x86_64__)
  if (hasSsse3()) {
    x = rgbRowShuffled(p, w, out);
    p += 4 * size_t(x);
    out += 3 * size_t(x);
  }
#endif
  for (; std::endian::native == std::endian::little && x + 4 <= w; x += 4, p += 16, out += 12) {
    const uint32_t a = rgb(p), b = rgb(p + 4), c = rgb(p + 8), d = rgb(p + 12);
    // Three stores of their own: one 12-byte copy of a word array took
    // longer than the byte loop.
    const uint32_t w0 = a | b << 24, w1 = b >> 8 | c << 16, w2 = c >> 16 | d << 8;
    std::memcpy(out, &w0, 4);
    std::memcpy(out + 4, &w1, 4);
    std::memcpy(out + 8, &w2, 4);
  }
  for (; x < w; ++x, p += 4, out += 3) {
    out[0] = p[2];
    out[1] = p[1];
    out[2] = p[0];
  }
}

// The IDAT stream: deflate output goes into chunks whose lengths are
// patched once known; a chunk that would pass the limit is closed and a
// new one begun.
class IdatWriter {
 public:
  IdatWriter(ByteSink* sink, int64_t maxChunk) : sink_(sink), max_(maxChunk) {}

  bool open() {
    start_ = sink_->position();
    static const uint8_t head[8] = {0, 0, 0, 0, 'I', 'D', 'A', 'T'};
    if (start_ < 0 || !sink_->write(head, 8)) return false;
    crc_ = pngCrc32(0, head + 4, 4);
    length_ = 0;
    return true;
  }

  bool write(const uint8_t* bytes, size_t count) {
    while (count > 0) {
      if (length_ == max_ && !(close() && open())) return false;
      const size_t n = size_t(std::min<int64_t>(int64_t(count), max_ - length_));
      if (!sink_->write(bytes, n)) return false;
      crc_ = pngCrc32(crc_, bytes, n);
      length_ += n;
      bytes += n;
      count -= n;
    }
    return true;
  }

  bool close() {
    const int64_t end = sink_->position();
    uint8_t word[4];
    putBigEndian(word, uint32_t(length_));
    if (end < 0 || !sink_->seek(start_) || !sink_->write(word, 4) || !sink_->seek(end)) return false;
    putBigEndian(word, crc_);
    return sink_->write(word, 4);
  }

 private:
  ByteSink* sink_;
  int64_t max_;
  int64_t start_ = 0;
  int64_t length_ = 0;
  uint32_t crc_ = 0;
};

struct DeflateStream {
  z_stream z{};
  bool live = false;
  ~DeflateStream() {
    if (live) deflateEnd(&z);
  }
};

}  // namespace png_encoder_detail

using namespace png_encoder_detail;

uint32_t pngCrc32(uint32_t crc, const uint8_t* bytes, size_t count) {
  uLong c = crc;
  while (count > 0) {
    const uInt n = uInt(std::min<size_t>(count, 1u << 30));
    c = crc32(c, bytes, n);
    bytes += n;
    count -= n;
  }
  return uint32_t(c);
}

bool encodePng(const EncodeSource& src, ByteSink* sink, bool fast, int64_t maxChunkData) {
  if (!sink || !src.firstPixel || src.width <= 0 || src.height < 0 || maxChunkData <= 0) return false;
  const int32_t w = src.width, h = src.height;
  auto rowAt = [&](int32_t y) { return src.firstPixel + int64_t(y) * src.rowStride; };

  bool rgba = src.transparent;
  if (rgba && !fast) {
    rgba = false;
    for (int32_t y = 0; y < h && !rgba; ++y) {
      const uint8_t* p = rowAt(y);
      for (int32_t x = 0; x < w; ++x)
        if (p[4 * x + 3] != 255) {
          rgba = true;
          break;
        }
    }
  }
  const int bpp = rgba ? 4 : 3;
  const size_t rowBytes = size_t(w) * size_t(bpp);

  if (!sink->begin() || !sink->write(kSignature, 8)) return false;
  uint8_t ihdr[13];
  putBigEndian(ihdr, uint32_t(w));
  putBigEndian(ihdr + 4, uint32_t(h));
  ihdr[8] = 8;
  ihdr[9] = rgba ? 6 : 2;
  ihdr[10] = ihdr[11] = ihdr[12] = 0;
  if (!writeChunk(sink, "IHDR", ihdr, 13)) return false;

  // Rows with their filter byte: above, current (None), Sub, Up, Average,
  // Paeth; then the deflate output.
  const size_t line = rowBytes + 1;
  const size_t outSize = 2 * line;
  std::unique_ptr<uint8_t[]> memory(new (std::nothrow) uint8_t[line * (fast ? 1 : 6) + outSize]);
  if (!memory) return false;
  uint8_t* current = memory.get();
  uint8_t* above = fast ? nullptr : current + line;
  uint8_t* candidates[4] = {};
  if (!fast)
    for (int k = 0; k < 4; ++k) candidates[k] = current + line * size_t(2 + k);
  uint8_t* out = memory.get() + line * (fast ? 1 : 6);
  if (above) std::memset(above, 0, line);

  DeflateStream stream;
  if (deflateInit2(&stream.z, fast ? 1 : 9, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  stream.live = true;
  IdatWriter idat(sink, maxChunkData);
  if (!idat.open()) return false;

  auto pump = [&](const uint8_t* data, size_t count, int flush) {
    stream.z.next_in = const_cast<Bytef*>(data);
    stream.z.avail_in = uInt(count);
    while (true) {
      stream.z.next_out = out;
      stream.z.avail_out = uInt(outSize);
      const int rc = deflate(&stream.z, flush);
      if (rc == Z_STREAM_ERROR) return false;
      const size_t made = outSize - stream.z.avail_out;
      if (made && !idat.write(out, made)) return false;
      if (flush == Z_FINISH) {
        if (rc == Z_STREAM_END) return true;
        if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
        if (rc == Z_BUF_ERROR && made == 0) return false;
      } else if (stream.z.avail_in == 0 && stream.z.avail_out != 0) {
        return true;
      }
    }
  };

  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* p = rowAt(y);
    uint8_t* row = current + 1;
    current[0] = 0;
    if (rgba) {
      for (int32_t x = 0; x < w; ++x, p += 4, row += 4) {
        const uint32_t a = p[3];
        uint32_t r = p[2], g = p[1], b = p[0];
        if (a != 0 && a != 255) {
          r = std::min<uint32_t>(255, r * 256 / a);
          g = std::min<uint32_t>(255, g * 256 / a);
          b = std::min<uint32_t>(255, b * 256 / a);
        }
        row[0] = uint8_t(r);
        row[1] = uint8_t(g);
        row[2] = uint8_t(b);
        row[3] = uint8_t(a);
      }
    } else {
      rgbRow(p, w, row);
    }
    const uint8_t* chosen = current;
    if (!fast) {
      // The filter with the smallest sum, the first of equals (None, Sub,
      // Up, Average, Paeth); a candidate stops counting once it cannot win.
      const uint8_t* x = current + 1;
      const uint8_t* b = above + 1;
      const size_t n = rowBytes, step = size_t(bpp);
      uint64_t best = 0;
      for (size_t i = 0; i < n; ++i) best += magnitude(x[i]);
      int pick = 0;
      if (const uint64_t s1 = filterSum<1>(x, b, n, step, best); s1 < best) {
        best = s1;
        pick = 1;
      }
      if (const uint64_t s2 = filterSum<2>(x, b, n, step, best); s2 < best) {
        best = s2;
        pick = 2;
      }
      if (const uint64_t s3 = filterSum<3>(x, b, n, step, best); s3 < best) {
        best = s3;
        pick = 3;
      }
      if (const uint64_t s4 = filterSum<4>(x, b, n, step, best); s4 < best) {
        best = s4;
        pick = 4;
      }
      if (pick) {
        uint8_t* row = candidates[0];
        row[0] = uint8_t(pick);
        switch (pick) {
          case 1: filterRow<1>(x, b, n, step, row + 1); break;
          case 2: filterRow<2>(x, b, n, step, row + 1); break;
          case 3: filterRow<3>(x, b, n, step, row + 1); break;
          default: filterRow<4>(x, b, n, step, row + 1); break;
        }
        chosen = row;
      }
    }
    if (!pump(chosen, line, Z_NO_FLUSH)) return false;
    if (!fast) std::swap(current, above);
  }
  if (!pump(nullptr, 0, Z_FINISH)) return false;
  if (!idat.close()) return false;
  if (!writeChunk(sink, "IEND", nullptr, 0)) return false;
  return sink->finish();
}

}  // namespace tq
