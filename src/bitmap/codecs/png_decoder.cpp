/*
 * Turns a PNG held in memory into premultiplied 32-bit pixels in a BitmapImage. readHeader has to
 * succeed first: it fills the size, depth and channel fields that describeImage and decodePixels
 * work from. Both then start from the chunk after the header: decodePixels walks the chunks once
 * for palette, gamma and transparency, and IdatStream walks them again for the compressed rows.
 * Both walks go through nextChunk and share the cursor pos_, so they cannot be interleaved. Each
 * row is read, unfiltered against the row above, converted to straight ARGB and then stored
 * premultiplied.
 */
#include "bitmap/codecs/png_decoder.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bitmap/codecs/image_decode_host.h"
#include "bitmap/codecs/image_signatures.h"
#include "surface/image/bitmap_image.h"
#include "gc/fixed/system_malloc.h"

namespace tq {
namespace {

// Packs the letters first byte highest, the order in which bigEndian32 reads a type field, so
// chunk types compare as plain integers: IHDR is 0x49484452.
constexpr uint32_t chunkType(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 |
         uint8_t(d);
}
constexpr uint32_t kIHDR = chunkType('I', 'H', 'D', 'R');
constexpr uint32_t kIDAT = chunkType('I', 'D', 'A', 'T');
constexpr uint32_t kIEND = chunkType('I', 'E', 'N', 'D');
constexpr uint32_t kPLTE = chunkType('P', 'L', 'T', 'E');
constexpr uint32_t kgAMA = chunkType('g', 'A', 'M', 'A');
constexpr uint32_t ktRNS = chunkType('t', 'R', 'N', 'S');

uint32_t bigEndian32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Adam7: pass 0 stands for a non-interlaced image.
struct Adam7Step {
  // Pixel (x, y) of a pass lands at column xStart + x * xStep and row yStart + y * yStep of the
  // image.
  int xStep, xStart, yStep, yStart;
};
constexpr Adam7Step kAdam7[8] = {{1, 0, 1, 0}, {8, 0, 8, 0}, {8, 4, 8, 0}, {4, 0, 8, 4},
                                 {4, 2, 4, 0}, {2, 0, 4, 2}, {2, 1, 2, 0}, {1, 0, 2, 1}};

// A grey sample of depth 1, 2 or 4 scaled to 8 bits.
uint32_t scaleGrey(uint32_t v, int depth) {
  // Multiplying repeats the bit pattern so the largest sample reaches 255: 3 * 85 and 15 * 17 are
  // both 255. A depth of 8 passes through.
  switch (depth) {
    case 1: return v ? 255 : 0;
    case 2: return v * 85;
    case 4: return v * 17;
    default: return v;
  }
}

// Releases the work buffer on every way out of decodePixels, including a failed inflate halfway
// through the rows.
struct FreeOnExit {
  void* p;
  ~FreeOnExit() { systemFree(p); }
};

}  // namespace

// The file bytes are not copied. Chunk data and the zlib input point straight into them, so they
// must stay valid until decoding is over.
PngDecoder::PngDecoder(const uint8_t* data, size_t length, BitmapImage* image, ImageDecodeHost* host)
    : image_(image), host_(host), size_(length), data_(data) {}

// False covers the end of the data, a truncated chunk, a bad CRC and IEND alike. The cursor moves
// only on success, so calling again after a false gives false again.
bool PngDecoder::nextChunk(Chunk& chunk) {
  // Eight bytes are the length and type fields. Testing pos_ against size_ first keeps the
  // unsigned subtraction from wrapping.
  if (pos_ >= size_ || size_ - pos_ <= 8) return false;
  const uint8_t* p = data_ + pos_;
  chunk.length = bigEndian32(p);
  chunk.type = bigEndian32(p + 4);
  chunk.data = p + 8;
  // The data and its 4 CRC bytes must lie inside the file (64-bit sums).
  uint64_t dataEnd = uint64_t(pos_) + 8 + chunk.length;
  if (dataEnd + 4 > size_) return false;
  // Chunks the header scan has checked are not checked again.
  if (dataEnd + 4 > checkedEnd_) {
    // The CRC covers the type and the data but not the length field, hence the start at p + 4 and
    // the 4 extra bytes.
    uint32_t crc = uint32_t(crc32(0, p + 4, uInt(chunk.length + 4)));
    if (crc != bigEndian32(data_ + dataEnd)) return false;
  }
  if (chunk.type == kIEND) return false;
  pos_ = size_t(dataEnd + 4);
  return true;
}

bool PngDecoder::readHeader() {
  if (!isPngSignature(data_, size_)) return false;
  pos_ = 8;
  Chunk ihdr;
  if (!nextChunk(ihdr) || ihdr.type != kIHDR || ihdr.length != 13) return false;
  const uint8_t* h = ihdr.data;
  // A dimension with its top bit set turns negative here and is refused by the test below.
  width_ = int32_t(bigEndian32(h));
  height_ = int32_t(bigEndian32(h + 4));
  if (width_ <= 0 || height_ <= 0) return false;
  if (!host_->isBitmapSizeValid(width_, height_)) return false;
  bitDepth_ = h[8];
  colorType_ = h[9];
  bool depthOk = false;
  switch (colorType_) {
    case 0:
      depthOk = bitDepth_ == 1 || bitDepth_ == 2 || bitDepth_ == 4 || bitDepth_ == 8 || bitDepth_ == 16;
      // A palette image also counts as one channel, because its samples are indices.
      channels_ = 1;
      break;
    case 3:
      depthOk = bitDepth_ == 1 || bitDepth_ == 2 || bitDepth_ == 4 || bitDepth_ == 8;
      channels_ = 1;
      break;
    case 2:
    case 4:
    case 6:
      depthOk = bitDepth_ == 8 || bitDepth_ == 16;
      channels_ = colorType_ == 2 ? 3 : colorType_ == 4 ? 2 : 4;
      break;
    default:
      break;
  }
  if (!depthOk) return false;
  hasAlpha_ = colorType_ == 4 || colorType_ == 6;
  // Compression and filter method must be 0; the interlace byte may be 0 (none) or 1 (Adam7).
  if (h[10] != 0 || h[11] != 0 || h[12] > 1) return false;
  interlace_ = h[12];
  afterHeader_ = pos_;
  Chunk chunk;
  // Runs through all readable chunks before any decoding, so hasAlpha_ is already right for
  // describeImage when transparency comes from a tRNS chunk.
  while (nextChunk(chunk)) {
    if (chunk.type == ktRNS) hasAlpha_ = true;
  }
  // This is the end of the last good chunk. A chunk with a bad CRC lies beyond it, so later walks
  // check it again and stop at the same place.
  checkedEnd_ = pos_;
  pos_ = afterHeader_;
  return true;
}

void PngDecoder::describeImage() const {
  // Storage of zero rows: the image carries the size and row bytes only.
  image_->create(BitmapImage::kArgb32, width_, height_, nullptr, false, false, width_, 0);
  image_->setFormat(BitmapImage::kArgb32);
  image_->setHasAlpha(hasAlpha_);
}

// Gives the size of one pass, or an all-zero Pass when no pixel falls in it.
PngDecoder::Pass PngDecoder::passGeometry(int pass) const {
  const Adam7Step& s = kAdam7[pass];
  Pass g;
  // Rounds (width - xStart) / xStep up. In pass 2 (start 4, step 8) a width of 5 gives 8 / 8 = 1
  // column, a width of 4 gives 7 / 8 = 0.
  int64_t w = (int64_t(width_) + s.xStep - s.xStart - 1) / s.xStep;
  int64_t h = (int64_t(height_) + s.yStep - s.yStart - 1) / s.yStep;
  if (w <= 0 || h <= 0) return g;
  // Depths below 8 occur only with one channel, so rounding up to bytes before multiplying by the
  // channels is exact. Ten 1-bit pixels take 2 bytes plus the filter byte.
  int64_t rowBytes = (int64_t(bitDepth_) * w + 7) / 8 * channels_ + 1;
  int64_t size = rowBytes * h;
  // This bound also keeps rowBytes within the uInt that zlib takes for one read.
  if (size <= 0 || size > INT32_MAX) return g;
  g.width = int32_t(w);
  g.rows = int32_t(h);
  g.rowBytes = rowBytes;
  g.size = size;
  return g;
}

// Fills gamma_ for storeValue. A nonzero gamma_[255] is what marks the table as in use.
void PngDecoder::buildGamma(uint32_t value, int32_t movieVersion) {
  double g = value / 100000.0;
  double exponent = 1.0 / (g * 2.2);
  bool current = movieVersion >= 13;
  if (current && std::fabs(exponent - 1.0) <= 0.05) exponent = 1.0;
  for (int i = 0; i < 256; ++i) {
    // With 45455 the exponent is practically 1. Under the earlier rule entry 255 is then 255 * 255
    // / 256, floored to 254.
    double v = 255.0 * std::pow(i / (current ? 255.0 : 256.0), exponent);
    // Out-of-range values (an exponent from a zero gamma) clamp; NaN is 0.
    v = std::floor(v);
    gamma_[i] = v >= 255.0 ? 255 : v > 0.0 ? uint8_t(v) : 0;
  }
}

// The image data as one zlib stream over the IDAT chunks, inflated a row at
// a time: what is missing (no more chunks, or the stream ended) reads as
// zero bytes; an inflate error is a failure.
class PngDecoder::IdatStream {
 public:
  // Reading moves the decoder's own chunk cursor, so nothing else may call nextChunk between two
  // reads.
  explicit IdatStream(PngDecoder* decoder) : d_(decoder) {}
  ~IdatStream() {
    if (started_) inflateEnd(&z_);
  }
  bool start() {
    // The zeroed z_stream selects zlib's default allocators and has no input yet, so the first
    // read fetches the first IDAT chunk.
    started_ = inflateInit(&z_) == Z_OK;
    // The walk for the other chunks left the cursor at the end; go back to just after IHDR.
    d_->pos_ = d_->afterHeader_;
    return started_;
  }
  // Either fills all n bytes or returns false. Unused input stays in z_ for the next call, so rows
  // and IDAT chunks need not line up.
  bool read(uint8_t* out, size_t n) {
    z_.next_out = out;
    z_.avail_out = uInt(n);
    while (z_.avail_out > 0 && !ended_) {
      if (z_.avail_in == 0 && !nextIdat()) {
        ended_ = true;
        break;
      }
      int r = inflate(&z_, Z_SYNC_FLUSH);
      // Z_BUF_ERROR only says that no progress was possible. With the input used up, the loop goes
      // round to fetch the next chunk instead of failing.
      if (r == Z_STREAM_END) ended_ = true;
      else if (r == Z_BUF_ERROR && z_.avail_in == 0) continue;
      else if (r != Z_OK) return false;
    }
    // Rows wholly past the end get filter byte 0 and zero samples: transparent for RGBA, black for
    // RGB.
    std::memset(z_.next_out, 0, z_.avail_out);
    return true;
  }

 private:
  bool nextIdat() {
    Chunk chunk;
    while (d_->nextChunk(chunk)) {
      // Other chunks between IDATs are passed over, and empty IDATs too, so true means there is
      // input to inflate.
      if (chunk.type == kIDAT && chunk.length > 0) {
        // zlib declares next_in without const by default, but inflate does not write to its input.
        z_.next_in = const_cast<uint8_t*>(chunk.data);
        z_.avail_in = chunk.length;
        return true;
      }
    }
    return false;
  }

  PngDecoder* d_;
  z_stream z_{};
  bool started_ = false;
  bool ended_ = false;
};

// True does not promise pixels, so a caller that needs them has to look at the image's bits. False
// after the rows have begun means the pixels were freed again.
bool PngDecoder::decodePixels() {
  int firstPass = interlace_ ? 1 : 0, lastPass = interlace_ ? 7 : 0;
  Pass passes[8];
  int64_t total = 0, widestRow = 0;
  for (int p = firstPass; p <= lastPass; ++p) {
    passes[p] = passGeometry(p);
    total += passes[p].size;
    widestRow = std::max(widestRow, passes[p].rowBytes);
  }
  if (total <= 0) return false;

  // The chunks other than the image data come first; the image data is
  // inflated afterwards, straight into the image.
  bool sawChunk = false, sawIdat = false, sawPalette = false;
  Chunk chunk;
  pos_ = afterHeader_;
  while (nextChunk(chunk)) {
    sawChunk = true;
    switch (chunk.type) {
      case kIDAT:
        sawIdat = true;
        break;
      case kPLTE:
        if (chunk.length > 768 || chunk.length % 3) return false;
        // All 256 entries are written, so an index past the palette's end reads as transparent
        // black. A 6-byte chunk sets entries 0 and 1 and zeroes the rest.
        for (uint32_t i = 0; i < 256; ++i) {
          const uint8_t* e = chunk.data + 3 * i;
          palette_[i] = 3 * i < chunk.length ? 0xFF000000u | e[0] << 16 | e[1] << 8 | e[2] : 0;
        }
        sawPalette = true;
        break;
      case kgAMA:
        if (chunk.length != 4) return false;
        buildGamma(bigEndian32(chunk.data), host_->getRootMovieVersion());
        break;
      case ktRNS:
        hasAlpha_ = true;
        if (colorType_ == 0) {
          if (chunk.length != 2) return false;
          uint32_t v = uint32_t(chunk.data[0]) << 8 | chunk.data[1];
          // The key is reduced the same way as the pixels, or they would never match. At depth 4 a
          // value of 10 becomes 170, giving the key 0xFFAAAAAA.
          v = bitDepth_ == 16 ? v >> 8 : scaleGrey(v & 0xFF, bitDepth_) & 0xFF;
          // The 0xFF on top keeps even a black key nonzero, since keyColor_ == 0 means there is no
          // key.
          keyColor_ = 0xFF000000u | v * 0x010101u;
        } else if (colorType_ == 2) {
          if (chunk.length != 6) return false;
          // Each key sample is two bytes, high byte first. 16-bit images compare by the high byte,
          // 8-bit ones hold their value in the low byte.
          int o = bitDepth_ == 16 ? 0 : 1;
          keyColor_ = 0xFF000000u | uint32_t(chunk.data[o]) << 16 | uint32_t(chunk.data[2 + o]) << 8 |
                      chunk.data[4 + o];
        } else if (colorType_ == 3) {
          // Alpha goes into entries PLTE has already filled; a later PLTE would set them back to
          // opaque. Entries beyond this chunk keep their alpha.
          if (chunk.length > 256) return false;
          for (uint32_t i = 0; i < chunk.length; ++i)
            palette_[i] = (palette_[i] & 0xFFFFFF) | uint32_t(chunk.data[i]) << 24;
        }
        break;
      default:
        break;
    }
  }
  if (!sawChunk || !sawIdat) return true;
  if (colorType_ == 3 && !sawPalette) return false;
  if (image_->isView() || image_->bits()) return true;

  // Two rows (the current one and the one above) and the converted pixels.
  // The converted pixels start at an aligned offset after the two rows.
  int64_t lineOffset = (2 * widestRow + 7) & ~int64_t(7);
  auto* work = static_cast<uint8_t*>(
      systemMallocRetry(size_t(lineOffset + int64_t(width_) * 4), kSystemMayFail));
  if (!work) return false;
  FreeOnExit freeWork{work};
  IdatStream idat(this);
  // The buffer and the inflater are set up before the image is created, so a failure in either
  // leaves the image untouched.
  if (!idat.start()) return false;
  if (!image_->create(BitmapImage::kArgb32, width_, height_, nullptr, false, false) || !image_->bits())
    return true;
  image_->setHasAlpha(hasAlpha_);
  auto* line = reinterpret_cast<uint32_t*>(work + lineOffset);
  image_->lockBits(true);
  uint8_t* pixels = image_->activeBits();
  int32_t rowBytes = image_->rowBytes();
  // Without a key colour or gamma, storing is only premultiplying, which allows the quicker row
  // paths below.
  bool plain = keyColor_ == 0 && gamma_[255] == 0;
  for (int p = firstPass; p <= lastPass; ++p) {
    if (passes[p].size == 0) continue;
    const Adam7Step& s = kAdam7[p];
    const Pass& g = passes[p];
    // The filters look back one whole pixel, or one byte when pixels are smaller than that. 16-bit
    // RGBA gives 8.
    int bpp = std::max(1, (bitDepth_ + 7) / 8 * channels_);
    int64_t n = g.rowBytes - 1;
    uint8_t* cur = work;
    uint8_t* prev = work + widestRow;
    for (int32_t y = 0; y < g.rows; ++y) {
      if (!idat.read(cur, size_t(g.rowBytes))) {
        image_->unlockBits();
        image_->freeBits(false);
        return false;
      }
      uint8_t* row = cur + 1;
      // Each pass is filtered on its own, so its first row has no row above. This also keeps a
      // leftover row of the previous pass from being used.
      const uint8_t* up = y > 0 ? prev + 1 : nullptr;
      unfilterRow(cur[0], row, up, n, bpp);
      int64_t outY = s.yStart + int64_t(y) * s.yStep;
      if (outY < height_) {
        auto* out = reinterpret_cast<uint32_t*>(pixels + outY * rowBytes);
        // Only pass 0 fills neighbouring columns, so only there can pixels be written straight
        // into the image row.
        if (p == 0 && plain && colorType_ == 6 && bitDepth_ == 8) {
          premultiplyRgba8(row, g.width, out);
        } else if (p == 0) {
          convertRow(row, g.width, out);
          if (plain) premultiplyRow(out, g.width);
          else
            for (int32_t x = 0; x < g.width; ++x) out[x] = storeValue(out[x]);
        } else {
          convertRow(row, g.width, line);
          for (int32_t x = 0; x < g.width; ++x) {
            // Spreads the pass's pixels over the image row: in pass 4 (start 2, step 4) pixel 3
            // goes to column 14.
            int64_t outX = s.xStart + int64_t(x) * s.xStep;
            if (outX < width_) out[outX] = storeValue(line[x]);
          }
        }
      }
      // The row just unfiltered becomes the row above for the next one; the filters need the
      // unfiltered bytes.
      std::swap(cur, prev);
    }
  }
  image_->unlockBits();
  return true;
}

#if defined(__SSE2__)
namespace {

inline __m128i loadPixel(const uint8_t* p) {
  int32_t v;
  // memcpy because pixel bytes in a row need not be aligned for a 32-bit access.
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
inline void storePixel(uint8_t* p, __m128i v) {
  int32_t w = _mm_cvtsi128_si32(v);
  std::memcpy(p, &w, 4);
}
// floor((a + b) / 2) per byte: the rounding-up mean less the odd bit.
inline __m128i floorMean(__m128i a, __m128i b) {
  // For 3 and 4 the rounding mean is 4 and the odd bit is 1, leaving 3.
  return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

// Sub, Average and Paeth for 4-byte pixels (8-bit RGBA, 16-bit grey with
// alpha) a pixel at a time: each pixel depends on the one before, so the
// gain is doing its four bytes together. Answers the bytes done (whole
// pixels after the first); the caller finishes the rest byte by byte.
int64_t unfilterPixels4(uint8_t type, uint8_t* row, const uint8_t* up, int64_t n) {
  if (n < 8) return 4;
  int64_t i = 4;
  __m128i left = loadPixel(row);  // the first pixel is already done
  if (type == 1) {
    for (; i + 4 <= n; i += 4) {
      left = _mm_add_epi8(loadPixel(row + i), left);
      storePixel(row + i, left);
    }
  } else if (type == 3) {
    const __m128i zero = _mm_setzero_si128();
    for (; i + 4 <= n; i += 4) {
      left = _mm_add_epi8(loadPixel(row + i), floorMean(left, up ? loadPixel(up + i) : zero));
      storePixel(row + i, left);
    }
  } else if (type == 4 && up) {
    const __m128i zero = _mm_setzero_si128();
    // Widened to 16 bits because the Paeth distances range from -510 to 510.
    __m128i a = _mm_unpacklo_epi8(left, zero);
    __m128i c = _mm_unpacklo_epi8(loadPixel(up), zero);
    for (; i + 4 <= n; i += 4) {
      const __m128i b = _mm_unpacklo_epi8(loadPixel(up + i), zero);
      // With the estimate a + b - c, its distance to a is b - c, to b is a - c, and to c is the
      // sum of the two.
      const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
      const __m128i sum = _mm_add_epi16(bc, ac);
      const __m128i pa = _mm_max_epi16(bc, _mm_sub_epi16(zero, bc));
      const __m128i pb = _mm_max_epi16(ac, _mm_sub_epi16(zero, ac));
      const __m128i pc = _mm_max_epi16(sum, _mm_sub_epi16(zero, sum));
      // a where pa <= pb and pa <= pc, else b where pb <= pc, else c.
      const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
      const __m128i notB = _mm_cmpgt_epi16(pb, pc);
      const __m128i bOrC = _mm_or_si128(_mm_andnot_si128(notB, b), _mm_and_si128(notB, c));
      const __m128i pred = _mm_or_si128(_mm_andnot_si128(notA, a), _mm_and_si128(notA, bOrC));
      // The mask makes the addition wrap at 256 as PNG filters require: 200 + 100 gives 44.
      // Without it the pack would clamp to 255.
      const __m128i out = _mm_packus_epi16(_mm_and_si128(_mm_add_epi16(_mm_unpacklo_epi8(loadPixel(row + i), zero), pred),
                                                         _mm_set1_epi16(0xFF)),
                                           zero);
      storePixel(row + i, out);
      a = _mm_unpacklo_epi8(out, zero);
      c = b;
    }
  } else {
    return 4;
  }
  return i;
}

}  // namespace
#endif

// Undoes one row's filter in place, left to right, since later bytes build on bytes already
// restored. A null up means a row of zeros above; type 0 and unknown types leave the row as it is.
void PngDecoder::unfilterRow(uint8_t type, uint8_t* row, const uint8_t* up, int64_t n, int bpp) {
#if defined(__SSE2__)
  if (bpp == 4 && n >= 8 && (type == 1 || type == 3 || (type == 4 && up))) {
    // The first pixel as the byte rules have it, then whole pixels, then
    // any bytes left.
    for (int64_t i = 0; i < 4; ++i) {
      // With nothing to the left, Average adds half the byte above and Paeth picks the byte above.
      // Sub leaves the first pixel alone.
      if (type == 3 && up) row[i] = uint8_t(row[i] + (up[i] >> 1));
      if (type == 4) row[i] = uint8_t(row[i] + up[i]);
    }
    int64_t i = unfilterPixels4(type, row, up, n);
    for (; i < n; ++i) {
      int a = row[i - 4], b = up ? up[i] : 0, c = up ? up[i - 4] : 0;
      if (type == 1) {
        row[i] = uint8_t(row[i] + a);
      } else if (type == 3) {
        row[i] = uint8_t(row[i] + ((a + b) >> 1));
      } else {
        int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        row[i] = uint8_t(row[i] + (pa <= pb && pa <= pc ? a : pb <= pc ? b : c));
      }
    }
    return;
  }
#endif
  switch (type) {
    case 1:
      for (int64_t i = bpp; i < n; ++i) row[i] = uint8_t(row[i] + row[i - bpp]);
      break;
    case 2:
      if (up)
        for (int64_t i = 0; i < n; ++i) row[i] = uint8_t(row[i] + up[i]);
      break;
    case 3:
      if (!up) {
        for (int64_t i = bpp; i < n; ++i) row[i] = uint8_t(row[i] + (row[i - bpp] >> 1));
        break;
      }
      for (int64_t i = 0; i < std::min<int64_t>(bpp, n); ++i) row[i] = uint8_t(row[i] + (up[i] >> 1));
      for (int64_t i = bpp; i < n; ++i) row[i] = uint8_t(row[i] + ((row[i - bpp] + up[i]) >> 1));
      break;
    case 4:
      if (!up) {  // a and nothing above: Paeth picks the left byte
        for (int64_t i = bpp; i < n; ++i) row[i] = uint8_t(row[i] + row[i - bpp]);
        break;
      }
      for (int64_t i = 0; i < std::min<int64_t>(bpp, n); ++i) row[i] = uint8_t(row[i] + up[i]);
      for (int64_t i = bpp; i < n; ++i) {
        int a = row[i - bpp], b = up[i], c = up[i - bpp];
        // For a = 10, b = 20, c = 12 the distances are 8, 2 and 6, so b is chosen. Ties go to a,
        // then b, and the order of the tests matters.
        int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        int pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        row[i] = uint8_t(row[i] + pred);
      }
      break;
    default:
      break;
  }
}

// The store rule without key colour and gamma: alpha 255 stays, 0 gives 0,
// otherwise c * a >> 8.
void PngDecoder::premultiplyRow(uint32_t* px, int32_t count) {
  for (int32_t x = 0; x < count; ++x) {
    uint32_t p = px[x], a = p >> 24;
    // Skipping opaque pixels is needed, not just quicker: 255 * 255 >> 8 is 254 and would darken
    // them.
    if (a == 255) continue;
    px[x] = a == 0 ? 0
                   : a << 24 | (((p >> 16) & 0xFF) * a >> 8) << 16 | (((p >> 8) & 0xFF) * a >> 8) << 8 |
                         ((p & 0xFF) * a >> 8);
  }
}

// convertRow and premultiplyRow in one pass for 8-bit RGBA, the common
// photo with transparency: the same store rule, four pixels at a time.
void PngDecoder::premultiplyRgba8(const uint8_t* row, int32_t count, uint32_t* out) {
  int32_t x = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  // Marks the alpha lane of both pixels, which must come through unscaled.
  const __m128i alphaLanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
  const __m128i opaque = _mm_set1_epi16(255);
  // Two pixels as 16-bit R, G, B, A: B, G, R, A with the colour scaled.
  auto two = [&](__m128i rgba) {
    __m128i bgra = _mm_shufflehi_epi16(_mm_shufflelo_epi16(rgba, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
    __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(rgba, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
    // The largest product, 255 * 255 = 65025, still fits an unsigned 16-bit lane. Alpha 0 gives
    // colour 0 with no case of its own.
    __m128i scaled = _mm_srli_epi16(_mm_mullo_epi16(bgra, a), 8);
    __m128i keep = _mm_or_si128(_mm_cmpeq_epi16(a, opaque), alphaLanes);
    return _mm_or_si128(_mm_and_si128(keep, bgra), _mm_andnot_si128(keep, scaled));
  };
  for (; x + 4 <= count; x += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * x));
    __m128i lo = two(_mm_unpacklo_epi8(v, zero)), hi = two(_mm_unpackhi_epi8(v, zero));
    // Bytes in the order B, G, R, A are a little-endian ARGB word.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(lo, hi));
  }
#endif
  // Only pixels from here on still need scaling; running premultiplyRow over the earlier ones
  // would scale them twice.
  const int32_t tail = x;
  for (const uint8_t* p = row + 4 * x; x < count; ++x, p += 4)
    out[x] = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  premultiplyRow(out + tail, count - tail);
}

// Gives straight ARGB, not yet premultiplied, because the key colour and gamma in storeValue apply
// to unscaled colours.
void PngDecoder::convertRow(const uint8_t* row, int32_t count, uint32_t* out) const {
  switch (colorType_) {
    case 0:
    case 3:
      if (bitDepth_ == 16) {
        for (int32_t x = 0; x < count; ++x) out[x] = 0xFF000000u | row[2 * x] * 0x010101u;
      } else {
        int perByte = 8 / bitDepth_;
        uint32_t mask = (1u << bitDepth_) - 1;
        for (int32_t x = 0; x < count; ++x) {
          // The leftmost pixel sits in the highest bits. At depth 2, pixel 5 is in byte 1 with
          // shift 8 - 2 * 2 = 4.
          int shift = 8 - bitDepth_ * (x % perByte + 1);
          uint32_t v = (row[x / perByte] >> shift) & mask;
          out[x] = colorType_ == 3 ? palette_[v] : 0xFF000000u | scaleGrey(v, bitDepth_) * 0x010101u;
        }
      }
      break;
    case 4: {
      // Here and below, step moves from one sample to the next; at 16 bits it passes over each low
      // byte.
      int step = bitDepth_ == 16 ? 2 : 1;
      for (int32_t x = 0; x < count; ++x, row += 2 * step)
        out[x] = uint32_t(row[step]) << 24 | row[0] * 0x010101u;
      break;
    }
    case 2: {
      int step = bitDepth_ == 16 ? 2 : 1;
      for (int32_t x = 0; x < count; ++x, row += 3 * step)
        out[x] = 0xFF000000u | uint32_t(row[0]) << 16 | uint32_t(row[step]) << 8 | row[2 * step];
      break;
    }
    case 6: {
      int step = bitDepth_ == 16 ? 2 : 1;
      for (int32_t x = 0; x < count; ++x, row += 4 * step)
        out[x] = uint32_t(row[3 * step]) << 24 | uint32_t(row[0]) << 16 | uint32_t(row[step]) << 8 |
                 row[2 * step];
      break;
    }
    default:
      break;
  }
}

// The order counts: the key is compared with the colour as read from the file, then gamma is
// applied, then alpha. Without key and gamma 0x80C86432 becomes 0x80643219.
uint32_t PngDecoder::storeValue(uint32_t argb) const {
  if (keyColor_ && (argb & 0xFFFFFF) == (keyColor_ & 0xFFFFFF)) return 0;
  uint32_t r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF, a = argb >> 24;
  if (gamma_[255]) {
    r = gamma_[r];
    g = gamma_[g];
    b = gamma_[b];
  }
  if (a == 0) return 0;
  if (a != 255) {
    r = r * a >> 8;
    g = g * a >> 8;
    b = b * a >> 8;
  }
  return a << 24 | r << 16 | g << 8 | b;
}

}  // namespace tq
