#include "bitmap/codecs/jpeg_decoder.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bitmap/codecs/image_decode_host.h"
#include "bitmap/codecs/jpeg_shim.h"
#include "surface/image/bitmap_image.h"
#include "gc/fixed/system_malloc.h"
#include "movie/file/movie_data_buffer.h"
#include "movie/file/tag_stream.h"

namespace tq {
namespace {

struct Buffer {
  uint8_t* p = nullptr;
  ~Buffer() { systemFree(p); }
  bool allocate(int64_t size) {
    if (size <= 0 || size > (int64_t(1) << 40)) return false;
    p = static_cast<uint8_t*>(systemMallocRetry(size_t(size), kSystemMayFail));
    return p != nullptr;
  }
};

uint8_t clamp255(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// Inverted CMYK, as files with the APP14 colour-transform segment store it.
uint32_t cmykToArgb(const uint8_t* p) {
  uint32_t c = p[0], m = p[1], y = p[2], k = p[3];
  uint32_t r = (257 * c * k + 256) >> 16;
  uint32_t mk = m * k, yk = y * k;
  uint32_t g = (mk + mk / 256 + 1) >> 8, b = (yk + yk / 256 + 1) >> 8;
  return 0xFF000000u | r << 16 | g << 8 | b;
}

void convertRow(int colorSpace, const uint8_t* in, int32_t width, uint32_t* out) {
  switch (colorSpace) {
    case 1:
      for (int32_t x = 0; x < width; ++x) out[x] = 0xFF000000u | in[x] * 0x010101u;
      break;
    case 2:
      for (int32_t x = 0; x < width; ++x, in += 3)
        out[x] = 0xFF000000u | uint32_t(in[0]) << 16 | uint32_t(in[1]) << 8 | in[2];
      break;
    case 4:
      for (int32_t x = 0; x < width; ++x, in += 4) out[x] = cmykToArgb(in);
      break;
    case JSHIM_OUT_BGRA:
      std::memcpy(out, in, size_t(width) * 4);
      break;
    default:
      std::memset(out, 0, size_t(width) * 4);
      break;
  }
}

// Eight bytes at once: 0x01 in each byte where a and b are equal (exact,
// no borrow between bytes).
inline uint64_t equalBytes(uint64_t a, uint64_t b) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  uint64_t x = a ^ b;
  uint64_t nonzero = ((x & kLow7) + kLow7) | x;
  return (~(nonzero | kLow7)) >> 7;
}

inline uint64_t load8(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The smoothing of an edge: outputs 3..10 from inputs 0..13, each
// (p[i-3] + ... + p[i+3] + p[i] + 4) >> 3, as a running sum.
inline void smoothEdge(const int* v, int* out) {
  int s = v[0] + v[1] + v[2] + v[3] + v[4] + v[5] + v[6];
  out[3] = (s + v[3] + 4) >> 3;
  s += v[7] - v[0];
  out[4] = (s + v[4] + 4) >> 3;
  s += v[8] - v[1];
  out[5] = (s + v[5] + 4) >> 3;
  s += v[9] - v[2];
  out[6] = (s + v[6] + 4) >> 3;
  s += v[10] - v[3];
  out[7] = (s + v[7] + 4) >> 3;
  s += v[11] - v[4];
  out[8] = (s + v[8] + 4) >> 3;
  s += v[12] - v[5];
  out[9] = (s + v[9] + 4) >> 3;
  s += v[13] - v[6];
  out[10] = (s + v[10] + 4) >> 3;
}

// One line of the filter: src is read, dst (a copy of it) receives the
// filtered pixels around every block edge 8, 16, ... length - 8. An edge
// whose seven neighbouring pairs are nearly all equal is smoothed; any
// other gets the ramp correction of its two middle pixels.
void filterLine(const uint8_t* src, uint8_t* dst, int32_t length, const int8_t* ramp) {
  std::memcpy(dst, src, size_t(length));
  for (int32_t c = 8; c <= length - 8; c += 8) {
    const uint8_t* p = src + c - 7;
    // Pairs (p[3], p[4]) ... (p[9], p[10]); the eighth pair loaded,
    // (p[10], p[11]), is inside the line and taken off again.
    int equal = __builtin_popcountll(equalBytes(load8(p + 3), load8(p + 4))) - (p[10] == p[11]);
    uint8_t* q = dst + c - 7;
    if (equal < 6) {
      int d = ramp[((p[5] - 3 * p[6] + 3 * p[7] - p[8] + 4) >> 3) + 128];
      q[6] = clamp255(p[6] + d);
      q[7] = clamp255(p[7] - d);
    } else {
      int v[14], out[11];
      for (int i = 0; i < 14; ++i) v[i] = p[i];
      smoothEdge(v, out);
      for (int i = 3; i <= 10; ++i) q[i] = uint8_t(out[i]);
    }
  }
}

// The same filter across a horizontal edge for one column x, rows p[0..13]
// of work into q, with `equal` already counted.
inline void filterColumn(const uint8_t* const* p, uint8_t* const* q, int32_t x, int equal, const int8_t* ramp) {
  if (equal < 6) {
    int d = ramp[((p[5][x] - 3 * p[6][x] + 3 * p[7][x] - p[8][x] + 4) >> 3) + 128];
    q[6][x] = clamp255(p[6][x] + d);
    q[7][x] = clamp255(p[7][x] - d);
  } else {
    int v[14] = {p[0][x], p[1][x], p[2][x],  p[3][x],  p[4][x],  p[5][x],  p[6][x],
                 p[7][x], p[8][x], p[9][x], p[10][x], p[11][x], p[12][x], p[13][x]};
    int out[11];
    smoothEdge(v, out);
    q[3][x] = uint8_t(out[3]);
    q[4][x] = uint8_t(out[4]);
    q[5][x] = uint8_t(out[5]);
    q[6][x] = uint8_t(out[6]);
    q[7][x] = uint8_t(out[7]);
    q[8][x] = uint8_t(out[8]);
    q[9][x] = uint8_t(out[9]);
    q[10][x] = uint8_t(out[10]);
  }
}

// The alpha plane over one row of colour pixels: each channel is capped at
// its alpha (the colour part is not premultiplied, the cap keeps the pixel
// valid premultiplied), the alpha byte is the plane's.
void applyAlphaRow(uint32_t* out, const uint8_t* alpha, int32_t w) {
  int32_t x = 0;
#if defined(__SSE2__)
  const __m128i alphaByte = _mm_set1_epi32(int32_t(0xFF000000u));
  for (; x + 4 <= w; x += 4) {
    int32_t four;
    std::memcpy(&four, alpha + x, 4);
    __m128i a = _mm_cvtsi32_si128(four);
    a = _mm_unpacklo_epi8(a, a);
    a = _mm_unpacklo_epi16(a, a);  // each alpha in all four bytes of its pixel
    __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + x));
    __m128i capped = _mm_min_epu8(p, a);
    capped = _mm_or_si128(_mm_andnot_si128(alphaByte, capped), _mm_and_si128(alphaByte, a));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), capped);
  }
#endif
  for (; x < w; ++x) {
    uint32_t a = alpha[x], p = out[x];
    uint32_t r = std::min((p >> 16) & 0xFF, a), g = std::min((p >> 8) & 0xFF, a), b = std::min(p & 0xFF, a);
    out[x] = a << 24 | r << 16 | g << 8 | b;
  }
}

}  // namespace

void deblockPlane(uint8_t* plane, uint8_t* work, int32_t width, int32_t height, int32_t strength) {
  int32_t s = std::min(strength / 4, 127);
  int8_t ramp[257];
  for (int d = -128; d <= 128; ++d) {
    int a = d < 0 ? -d : d, v;
    if (a <= s) v = d;
    else if (a < 2 * s) v = (d < 0 ? -1 : 1) * (2 * s - a);
    else v = 0;
    ramp[d + 128] = int8_t(v);
  }
  // Across the vertical edges, row by row into work (the last 8 rows are
  // left as they are).
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* src = plane + int64_t(y) * width;
    uint8_t* dst = work + int64_t(y) * width;
    if (y < height - 8) filterLine(src, dst, width, ramp);
    else std::memcpy(dst, src, size_t(width));
  }
  // Across the horizontal edges from work back into the plane, a whole row
  // of columns at a time so the passes stay in memory order (the last 8
  // columns are left as they are). Each edge reads only work, so the edges
  // are independent, as in the row pass.
  std::memcpy(plane, work, size_t(int64_t(width) * height));
  int32_t columns = width - 8;
  for (int32_t c = 8; c <= height - 8; c += 8) {
    const uint8_t* p[14];
    uint8_t* q[14];
    for (int i = 0; i < 14; ++i) {
      p[i] = work + int64_t(c - 7 + i) * width;
      q[i] = plane + int64_t(c - 7 + i) * width;
    }
    int32_t x = 0;
    // Eight columns at a time: the equal pairs of each column counted in
    // its own byte (column x + k in byte k, little-endian).
    for (; std::endian::native == std::endian::little && x + 8 <= columns; x += 8) {
      uint64_t counts = 0;
      for (int i = 3; i < 10; ++i) counts += equalBytes(load8(p[i] + x), load8(p[i + 1] + x));
      for (int k = 0; k < 8; ++k) filterColumn(p, q, x + k, int((counts >> (8 * k)) & 0xFF), ramp);
    }
    for (; x < columns; ++x) {
      int equal = 0;
      for (int i = 3; i < 10; ++i) equal += p[i][x] == p[i + 1][x];
      filterColumn(p, q, x, equal, ramp);
    }
  }
}

JpegDecoder::JpegDecoder(ImageDecodeHost* host) : host_(host) {}

JpegDecoder::~JpegDecoder() { close(); }

const uint8_t* JpegDecoder::lendSource(void* context, size_t* length) {
  auto* self = static_cast<JpegDecoder*>(context);
  TagStream* s = self->stream_;
  *length = 0;
  if (!s || s->hasError() || !s->buffer()) return nullptr;
  int64_t pos = s->position(), end = std::min(s->tagEnd(), s->bufferLength());
  if (pos < 0 || pos >= end) {
    if (pos >= 0 && pos < s->tagEnd()) s->setError();  // the tag runs past the data, as a read finds
    return nullptr;
  }
  self->lent_ = s->buffer();
  self->lentData_ = s->buffer()->data();
  self->lentEnd_ = int32_t(end);
  s->setPosition(int32_t(end));
  *length = size_t(end - pos);
  return self->lentData_ + pos;
}

// The library may still hold lent bytes from an earlier call: if the stream
// no longer reads the same bytes (another buffer, or a shorter one at the
// same place), they are dropped before it reads again.
void JpegDecoder::checkLent() {
  if (!lent_) return;
  const MovieDataBuffer* now = stream_ ? stream_->buffer() : nullptr;
  if (now != lent_ || now->data() != lentData_ || now->length() < lentEnd_) {
    if (shim_) jshim_reset_source(shim_);
    lent_ = nullptr;
  }
}

size_t JpegDecoder::skipSource(void* context, size_t count) {
  auto* self = static_cast<JpegDecoder*>(context);
  TagStream* s = self->stream_;
  if (!s) return 0;
  int64_t pos = s->position(), end = std::min(s->tagEnd(), s->bufferLength());
  if (pos >= end) return 0;
  int64_t next = std::min<int64_t>(end, pos + int64_t(std::min<size_t>(count, size_t(INT32_MAX))));
  s->setPosition(int32_t(next));
  return size_t(next - pos);
}

// After the image: skip the APPn segments that follow it (the reads may have
// gone past them already; the stream then goes back to the first byte the
// library left and on over the segments).
void JpegDecoder::termSource(void* context, size_t unconsumed) {
  auto* self = static_cast<JpegDecoder*>(context);
  TagStream* s = self->stream_;
  if (!s || !s->buffer()) return;
  const uint8_t* data = s->buffer()->data();
  int64_t end = std::min(s->tagEnd(), s->bufferLength());
  int64_t p = int64_t(s->position()) - int64_t(unconsumed);
  if (p < 0) return;
  bool skipped = false;
  while (end - p >= 4 && data[p] == 0xFF && data[p + 1] >= 0xE0 && data[p + 1] <= 0xEF) {
    p += 2 + (data[p + 2] << 8 | data[p + 3]);
    skipped = true;
  }
  if (skipped) s->setPosition(int32_t(std::min(p, end)));
}

bool JpegDecoder::open(TagStream* stream, bool* fatalOut) {
  *fatalOut = false;
  close();
  stream_ = stream;
  lent_ = nullptr;
  JShimSource source{this, lendSource, skipSource, termSource};
  shim_ = jshim_create(&source);
  if (!shim_) {
    *fatalOut = true;  // the library could not even be set up: out of memory
    return false;
  }
  int r = jshim_read_header(shim_, 0);
  if (r < 0) {
    *fatalOut = r == kJpegOutOfMemory;
    return false;
  }
  headerReady_ = r == 1;
  return true;
}

void JpegDecoder::close() {
  jshim_destroy(shim_);
  shim_ = nullptr;
  headerReady_ = false;
}

bool SharedJpegTables::parse(TagStream& stream) {
  bool fatal = false;
  bool ok = decoder_.open(&stream, &fatal);
  decoder_.setSource(nullptr);
  return ok;
}

void JpegDecoder::setSource(TagStream* stream) {
  stream_ = stream;
  lent_ = nullptr;
  if (shim_) jshim_reset_source(shim_);
}

int JpegDecoder::readHeaderOnce() {
  if (!shim_) return kJpegNoStorage;
  if (headerReady_) return 0;
  checkLent();
  int r = jshim_read_header(shim_, 1);
  if (r < 0) return r;
  headerReady_ = true;
  return 0;
}

bool JpegDecoder::readDimensions(BitmapImage* image) {
  if (readHeaderOnce() < 0) return false;
  int32_t w = headerWidth(), h = headerHeight();
  image->create(BitmapImage::kArgb32, w, h, nullptr, false, false, w, 0);
  image->setFormat(BitmapImage::kArgb32);
  return true;
}

int32_t JpegDecoder::headerWidth() const {
  if (!shim_) return 0;
  JShimInfo info;
  jshim_info(shim_, &info);
  return info.imageWidth;
}

int32_t JpegDecoder::headerHeight() const {
  if (!shim_) return 0;
  JShimInfo info;
  jshim_info(shim_, &info);
  return info.imageHeight;
}

int JpegDecoder::decode(BitmapImage* image, bool* fatalOut, uint32_t deblocking, int factor) {
  *fatalOut = false;
  checkLent();
  int r = readHeaderOnce();
  if (r < 0) {
    *fatalOut = r == kJpegOutOfMemory;
    return r;
  }
  JShimInfo info;
  jshim_info(shim_, &info);
  uint32_t strength;
  bool wanted;
  if (info.deblockPresent) {
    strength = uint32_t(info.deblockStrength);
    wanted = deblocking != 0 || strength != 0;
  } else {
    strength = 256;
    wanted = deblocking != 0;
  }
  if (deblocking) strength = uint32_t(std::min<uint64_t>(uint64_t(deblocking) * strength >> 8, 65535));
  bool planes = wanted && (info.numComponents == 1 || info.numComponents == 3);
  int out;
  if (planes) out = info.jpegColorSpace;
  else if (info.jpegColorSpace == 1) out = 1;
  else if (info.jpegColorSpace == 4 || info.jpegColorSpace == 5) out = 4;
  else out = JSHIM_OUT_BGRA;
  jshim_configure(shim_, std::max(factor, 1), out);
  headerReady_ = false;
  r = jshim_start(shim_);
  if (r < 0) {
    *fatalOut = r == kJpegOutOfMemory;
    return r;
  }
  r = decodeStarted(image, planes, strength);
  if (r < 0) {
    jshim_abort(shim_);
    *fatalOut = r == kJpegOutOfMemory;
    return r;
  }
  r = jshim_finish(shim_);
  *fatalOut = r == kJpegOutOfMemory;
  return r;
}

int JpegDecoder::decodeStarted(BitmapImage* image, bool deblock, uint32_t strength) {
  JShimInfo info;
  jshim_info(shim_, &info);
  int32_t ow = info.outputWidth, oh = info.outputHeight;
  if (ow > kJpegMaxOutputSize || oh > kJpegMaxOutputSize) return kJpegTooLarge;
  if (!image->isView() && !image->bits()) {
    if (!host_->isBitmapSizeValid(ow, oh)) return kJpegNoStorage;
    // Not zero-filled: every row below is written (a row the library does
    // not make is cleared), and clearing megabytes first would touch every
    // page twice.
    image->createForDecode(BitmapImage::kArgb32, ow, oh, nullptr);
    if (!image->bits()) return kJpegNoStorage;
  }
  // A view (or pixels made earlier) may differ in size: write inside both.
  int32_t iw = std::min(ow, image->width()), ih = std::min(oh, image->height());
  int comps = info.outputComponents;
  int colorSpace = info.outColorSpace;
  bool direct = !deblock && colorSpace == JSHIM_OUT_BGRA && image->width() >= ow && image->height() >= oh;

  Buffer plane, work, line;
  int64_t W = (int64_t(ow) + 31) & ~int64_t(7), H = (int64_t(oh) + 31) & ~int64_t(7);
  if (deblock) {
    if (!plane.allocate(comps * W * H) || !work.allocate(comps * W * H)) {
      image->freeBits(false);
      return kJpegNoStorage;
    }
  }
  if (!direct && !line.allocate(int64_t(ow) * std::max(comps, 4))) {
    image->freeBits(false);
    return kJpegNoStorage;
  }
  if (line.p) std::memset(line.p, 0, size_t(ow) * size_t(std::max(comps, 4)));

  image->lockBits(true);
  uint8_t* pixels = image->activeBits();
  int32_t rowBytes = image->rowBytes();
  if (!pixels) {
    image->unlockBits();
    return kJpegNoStorage;
  }
  // Straight into the image: several rows a call.
  for (int32_t y = 0; direct && y < oh;) {
    constexpr int kRows = 16;
    uint8_t* rows[kRows];
    int n = int(std::min<int32_t>(kRows, oh - y));
    for (int i = 0; i < n; ++i) rows[i] = pixels + int64_t(y + i) * rowBytes;
    int r = jshim_read_scanlines(shim_, rows, n);
    if (r < 0) {
      image->unlockBits();
      image->freeBits(false);
      return r;
    }
    // The library makes a row even when data runs dry; one it did not make
    // reads as transparent black, as a cleared image would.
    if (r == 0) std::memset(rows[0], 0, size_t(ow) * 4);
    y += std::max(r, 1);
  }
  for (int32_t y = 0; !direct && y < oh; ++y) {
    uint8_t* row = line.p;
    int r = jshim_read_scanline(shim_, row);
    if (r < 0) {
      image->unlockBits();
      image->freeBits(false);
      return r;
    }
    if (deblock) {
      for (int c = 0; c < comps; ++c) {
        uint8_t* dst = plane.p + c * W * H + (y + 8) * W;
        for (int32_t x = 0; x < ow; ++x) dst[8 + x] = line.p[int64_t(x) * comps + c];
        std::memset(dst, dst[8], 8);
        std::memset(dst + 8 + ow, dst[8 + ow - 1], size_t(W - 8 - ow));
      }
    } else if (!direct && y < ih) {
      convertRow(colorSpace, line.p, iw, reinterpret_cast<uint32_t*>(pixels + int64_t(y) * rowBytes));
    }
  }
  if (deblock) {
    int32_t quant[2] = {info.quantSum[0], info.quantSum[1]};
    for (int c = 0; c < comps; ++c) {
      uint8_t* p = plane.p + c * W * H;
      for (int r = 0; r < 8; ++r) std::memcpy(p + r * W, p + 8 * W, size_t(W));
      for (int64_t r = 8 + oh; r < H; ++r) std::memcpy(p + r * W, p + (8 + oh - 1) * W, size_t(W));
      int32_t q = c == 0 || quant[1] < 0 ? quant[0] : quant[1];
      int64_t s = int64_t(strength) * std::max(q, 0) >> 14;
      deblockPlane(p, work.p, int32_t(W), int32_t(H), int32_t(std::min<int64_t>(s, INT32_MAX)));
    }
    for (int32_t y = 0; y < ih; ++y) {
      auto* out = reinterpret_cast<uint32_t*>(pixels + int64_t(y) * rowBytes);
      const uint8_t* p0 = plane.p + (y + 8) * W + 8;
      if (comps == 1) {
        for (int32_t x = 0; x < iw; ++x) out[x] = 0xFF000000u | p0[x] * 0x010101u;
      } else {
        const uint8_t* p1 = p0 + W * H;
        const uint8_t* p2 = p1 + W * H;
        for (int32_t x = 0; x < iw; ++x) {
          int32_t Y = p0[x], d = p1[x] - 128, e = p2[x] - 128;
          uint32_t r, g, b;
          if (colorSpace == 2) {
            r = p0[x], g = p1[x], b = p2[x];
          } else {
            b = clamp255(Y + ((d * 116130) >> 16));
            r = clamp255(Y + ((e * 91881) >> 16));
            g = clamp255(Y - ((e * 46802 + d * 22554) >> 16));
          }
          out[x] = 0xFF000000u | r << 16 | g << 8 | b;
        }
      }
    }
  }
  image->unlockBits();
  return 0;
}

void decodeJpegWithAlpha(JpegDecodeJob& job) {
  JpegDecoder decoder(job.host);
  bool fatal = false;
  if (!decoder.open(job.stream, &fatal)) {
    job.failed = true;
    job.fatal = fatal;
    return;
  }
  bool alphaPlane = job.tagCode == 35 || (job.tagCode == 90 && job.imageEnd < job.tagEnd);
  if (job.headerOnly) {
    if (!decoder.readDimensions(job.image)) job.failed = true;
    else job.image->setHasAlpha(alphaPlane);
    return;
  }
  if (decoder.decode(job.image, &fatal, job.deblocking, 1) < 0) {
    job.failed = true;
    return;
  }
  if (!alphaPlane) return;
  TagStream* s = job.stream;
  int32_t end = std::min(job.tagEnd, s->bufferLength());
  int32_t start = std::clamp(job.imageEnd, 0, end);
  s->reset(s->buffer(), start, end);
  job.image->setHasAlpha(true);
  BitmapImage* image = job.image;
  int32_t w = image->width(), h = image->height();
  Buffer row;
  if (!row.allocate(std::max(w, 1))) {
    job.failed = true;
    return;
  }
  z_stream z{};
  if (inflateInit2(&z, 15) != Z_OK) {
    job.failed = true;
    return;
  }
  z.next_in = const_cast<uint8_t*>(s->buffer()->data() + start);
  z.avail_in = uInt(end - start);
  image->lockBits(true);
  uint8_t* pixels = image->activeBits();
  bool streamEnded = false;
  for (int32_t y = 0; pixels && y < h; ++y) {
    std::memset(row.p, 0, size_t(w));
    if (!streamEnded) {
      z.next_out = row.p;
      z.avail_out = uInt(w);
      int r = inflate(&z, Z_SYNC_FLUSH);
      if (r == Z_STREAM_END || (r == Z_BUF_ERROR && z.avail_in == 0)) {
        streamEnded = true;
      } else if (r != Z_OK) {
        break;  // what was written stays
      }
    }
    applyAlphaRow(reinterpret_cast<uint32_t*>(pixels + int64_t(y) * image->rowBytes()), row.p, w);
  }
  image->unlockBits();
  inflateEnd(&z);
}

}  // namespace tq
