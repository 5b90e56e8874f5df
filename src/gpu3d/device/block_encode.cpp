/*
 * Compresses 32-bit pixels into BC1 or BC3 blocks, on the calling thread alone or together with
 * idle threads of a pool. encodeCompressedBlocks checks its arguments, cuts the image into bands
 * of block rows and runs runBand on each. runBand gathers 16 pixels at a time, repeating edge
 * pixels where a block hangs over the image, and passes them to encodeBc1Block or encodeBc3Block.
 * The BC3 encoder writes an alpha half and leaves the colour half to the BC1 encoder. Bands write
 * to separate stretches of one buffer and share nothing else that changes, so the split does not
 * affect the result.
 */
#include "gpu3d/device/block_encode.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/threads/background_pool.h"

namespace tq::gpu3d {

namespace {

// Truncates rather than rounds, with channel 0 in the low five bits: {0xC0, 0x80, 0x40} gives 24 |
// 32 << 5 | 8 << 11 = 0x4418.
uint16_t to565(const int32_t c[3]) {
  return uint16_t((c[0] >> 3) | ((c[1] >> 2) << 5) | ((c[2] >> 3) << 11));
}

int32_t channel(uint32_t p, int c) { return int32_t((p >> (8 * c)) & 0xFF); }

// The 32-bit signed product the fit is specified in, wrapping as the
// hardware register would instead of overflowing.
int32_t wrap32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

void store64(uint8_t* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out[i] = uint8_t(v >> (8 * i));
}

// The per-byte minimum and maximum of the 16 pixels (bytes 0 to 3 of each
// word), four pixels at a time.
void blockExtremes(const uint32_t px[16], uint32_t& lo, uint32_t& hi) {
#if defined(__SSE2__)
  const __m128i* v = reinterpret_cast<const __m128i*>(px);
  __m128i a = _mm_loadu_si128(v), b = _mm_loadu_si128(v + 1), c = _mm_loadu_si128(v + 2),
          d = _mm_loadu_si128(v + 3);
  __m128i mn = _mm_min_epu8(_mm_min_epu8(a, b), _mm_min_epu8(c, d));
  __m128i mx = _mm_max_epu8(_mm_max_epu8(a, b), _mm_max_epu8(c, d));
  // 0x4E swaps the two 64-bit halves and 0xB1 the neighbouring words, so after both folds the
  // lowest word holds the result over all 16 pixels.
  mn = _mm_min_epu8(mn, _mm_shuffle_epi32(mn, 0x4E));
  mx = _mm_max_epu8(mx, _mm_shuffle_epi32(mx, 0x4E));
  mn = _mm_min_epu8(mn, _mm_shuffle_epi32(mn, 0xB1));
  mx = _mm_max_epu8(mx, _mm_shuffle_epi32(mx, 0xB1));
  lo = uint32_t(_mm_cvtsi128_si32(mn));
  hi = uint32_t(_mm_cvtsi128_si32(mx));
#else
  lo = hi = 0;
  for (int c = 0; c < 4; ++c) {
    int32_t mn = 255, mx = 0;
    for (int i = 0; i < 16; ++i) mn = std::min(mn, channel(px[i], c)), mx = std::max(mx, channel(px[i], c));
    lo |= uint32_t(mn) << (8 * c), hi |= uint32_t(mx) << (8 * c);
  }
#endif
}

}  // namespace

void encodeBc1Block(const uint32_t px[16], uint8_t out[8]) {
  uint32_t loBytes, hiBytes;
  blockExtremes(px, loBytes, hiBytes);
  int32_t lo[3], hi[3];
  for (int c = 0; c < 3; ++c) lo[c] = channel(loBytes, c), hi[c] = channel(hiBytes, c);
  int widest = 0;
  for (int c = 1; c < 3; ++c)
    if (hi[c] - lo[c] > hi[widest] - lo[widest]) widest = c;
  const int32_t range = hi[widest] - lo[widest];
  int32_t first[3], second[3];
  if (range <= 2) {
    std::memcpy(first, hi, sizeof first);
    std::memcpy(second, lo, sizeof second);
  } else {
    // Rounded down, so the widest channel's minimum lands in the low group and its maximum in the
    // high one: for 10 and 13 the middle is 11.
    const int32_t mid = (hi[widest] + lo[widest]) / 2;
    int32_t lowMin[3] = {255, 255, 255}, highMax[3] = {0, 0, 0}, lowSum[3] = {}, highSum[3] = {};
    int32_t lowCount = 0, highCount = 0;
    for (int i = 0; i < 16; ++i) {
      const bool high = channel(px[i], widest) > mid;
      for (int c = 0; c < 3; ++c) {
        const int32_t v = channel(px[i], c);
        if (high) highMax[c] = std::max(highMax[c], v), highSum[c] += v;
        else lowMin[c] = std::min(lowMin[c], v), lowSum[c] += v;
      }
      ++(high ? highCount : lowCount);
    }
    for (int c = 0; c < 3; ++c) {
      if (range <= 64) {
        first[c] = lowMin[c], second[c] = highMax[c];
      } else {
        first[c] = lowSum[c] / lowCount;  // both groups hold a pixel: range > 2
        second[c] = highSum[c] / highCount;
      }
    }
  }
  const uint16_t a = to565(first), b = to565(second);
  // Endpoints that fall together in 5-6-5 give a flat block: every code 0 selects the first
  // colour. Leaving here also keeps the division by l below from dividing by zero, as different
  // packed colours mean first and second differ.
  if (a == b) {
    store64(out, a);
    return;
  }
  int32_t d[3];
  int32_t l = 0;
  for (int c = 0; c < 3; ++c) d[c] = second[c] - first[c], l += d[c] * d[c];
  // -3 * 2^27 over the squared length of d. A pixel equal to second has dot = -l, so its product
  // comes to about 3 * 2^27, and one equal to first gives 0.
  const int32_t scale = -402653184 / l;
  static constexpr uint32_t kCode[4] = {0, 2, 3, 1};
  uint32_t codes = 0;
  for (int i = 0; i < 16; ++i) {
    int32_t dot = 0;
    for (int c = 0; c < 3; ++c) dot += (first[c] - channel(px[i], c)) * d[c];
    // Adding 2^26 before the shift by 27 rounds to the nearest third of the way from first to
    // second; kCode then turns steps 0, 1, 2, 3 into the format's codes 0, 2, 3, 1.
    int32_t t = wrap32(int64_t(wrap32(int64_t(dot) * scale)) + 67108864) >> 27;
    t = std::clamp(t, 0, 3);
    codes |= kCode[t] << (2 * i);
  }
  uint16_t c0 = a, c1 = b;
  // Only a first colour greater than the second selects the four-colour mode. Swapping the
  // endpoints mirrors the ramp, so flipping the low bit of each code exchanges 0 with 1 and 2 with
  // 3 and keeps each pixel's colour.
  if (a <= b) {
    std::swap(c0, c1);
    codes ^= 0x55555555u;
  }
  store64(out, uint64_t(c0) | uint64_t(c1) << 16 | uint64_t(codes) << 32);
}

void encodeBc3Block(const uint32_t px[16], uint8_t out[16]) {
  uint32_t loBytes, hiBytes;
  blockExtremes(px, loBytes, hiBytes);
  const int32_t lo = channel(loBytes, 3), hi = channel(hiBytes, 3);
  uint64_t alpha = 0;
  if (lo == hi) {
    alpha = uint64_t(lo) | uint64_t(lo) << 8;
  } else {
    static constexpr uint64_t kCode[8] = {1, 7, 6, 5, 4, 3, 2, 0};
    // 7 * 2^20 over the range, so p below is the alpha's place on a scale of 0 to 7, rounded by
    // the added 2^19. With a range of 255 the step is 28784, and an alpha 34 above the minimum
    // gives p = 1, code 7.
    const int32_t step = 7340032 / (hi - lo);
    // The larger value comes first, which selects the ramp of eight alphas; the sixteen 3-bit
    // codes fill the 48 bits above the endpoints.
    alpha = uint64_t(hi) | uint64_t(lo) << 8;
    for (int i = 0; i < 16; ++i) {
      const int32_t p = ((channel(px[i], 3) - lo) * step + 524288) >> 20;
      alpha |= kCode[p] << (16 + 3 * i);
    }
  }
  store64(out, alpha);
  encodeBc1Block(px, out + 8);
}

namespace {

struct BandJob {
  // units counts 8-byte halves per block: 1 for BC1, 2 for BC3.
  int32_t blockRows = 0, blocksPerRow = 0, units = 1;
  uint8_t* output = nullptr;
  const uint8_t* input = nullptr;  // the band's first image row
  ptrdiff_t stride = 0;
  int32_t width = 0, rowsLeft = 0;  // image width, image rows from the band's first
};

void runBand(void* record) {
  const BandJob& j = *static_cast<const BandJob*>(record);
  uint32_t px[16];
  uint8_t* out = j.output;
  for (int32_t by = 0; by < j.blockRows; ++by) {
    for (int32_t bx = 0; bx < j.blocksPerRow; ++bx, out += 8 * j.units) {
      if (by * 4 + 4 <= j.rowsLeft && bx * 4 + 4 <= j.width) {
        // A whole block inside the image: four rows of four pixels.
        const uint8_t* r = j.input + ptrdiff_t(by * 4) * j.stride + size_t(bx) * 16;
        for (int32_t y = 0; y < 4; ++y, r += j.stride) std::memcpy(&px[y * 4], r, 16);
      } else {
        for (int32_t y = 0; y < 4; ++y) {
          // rowsLeft reaches to the end of the image, not of the band, so the clamp acts only on
          // the image's last rows. Likewise a width of 5 makes the second block read column 4 four
          // times.
          const int32_t row = std::min(by * 4 + y, j.rowsLeft - 1);
          const uint8_t* r = j.input + ptrdiff_t(row) * j.stride;
          for (int32_t x = 0; x < 4; ++x) {
            const int32_t col = std::min(bx * 4 + x, j.width - 1);
            std::memcpy(&px[y * 4 + x], r + size_t(col) * 4, 4);
          }
        }
      }
      if (j.units == 2) encodeBc3Block(px, out);
      else encodeBc1Block(px, out);
    }
  }
}

}  // namespace

bool encodeCompressedBlocks(const uint8_t* pixels, int32_t width, int32_t height, ptrdiff_t stride,
                            int32_t format, std::unique_ptr<uint8_t[]>& out, size_t& length,
                            BackgroundThreadPool* pool) {
  if (!pixels || width < 1 || height < 1 || std::llabs(int64_t(stride)) < int64_t(width) * 4) return false;
  int32_t units;
  if (format == 1 || format == 2) units = 1;
  else if (format == 5) units = 2;
  else return false;
  const int32_t blocksPerRow = (width + 3) / 4, blockRows = (height + 3) / 4;
  const size_t size = size_t(blocksPerRow) * size_t(blockRows) * 8 * size_t(units);
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size]());
  if (!buffer) return false;

  int32_t jobs = 1;
  if (pool && !pool->disabled()) {
    const int32_t idle = pool->acquireIdleThreads(15, nullptr, false);
    // A 96 x 72 image has 24 x 18 blocks; with 4 idle threads that makes 8 jobs. No idle thread
    // still leaves one job, run by the caller.
    jobs = std::max(1, std::min({blockRows, blocksPerRow, 2 * idle, 15}));
  }
  if (jobs > 1) {
    static std::once_flag installed;
    std::call_once(installed, [] { setBackgroundJobFunction(kJobBlockCompression, runBand); });
  }
  BandJob bands[15];
  const int32_t per = blockRows / jobs;
  for (int32_t i = 0; i < jobs; ++i) {
    BandJob& b = bands[i];
    // The last band takes the remainder: 18 rows in 8 jobs are seven bands of 2 and one of 4.
    b.blockRows = i == jobs - 1 ? blockRows - per * i : per;
    b.blocksPerRow = blocksPerRow;
    b.units = units;
    b.output = buffer.get() + size_t(per) * size_t(i) * size_t(blocksPerRow) * 8 * size_t(units);
    b.input = pixels + ptrdiff_t(per) * i * 4 * stride;
    b.stride = stride;
    b.width = width;
    b.rowsLeft = height - per * i * 4;
  }
  int32_t next = 0;
  // Each round hands bands to the threads it was given and runs one itself if some are left over,
  // so the loop advances even when no thread is free.
  while (next < jobs) {
    BackgroundThread* threads[15] = {};
    const int32_t left = jobs - next;
    const int32_t given = jobs > 1 ? pool->acquireIdleThreads(std::min(left, 15), threads, false) : 0;
    for (int32_t t = 0; t < given; ++t) threads[t]->post(kJobBlockCompression, &bands[next++]);
    if (given < left) runBand(&bands[next++]);
    // The bands live on this stack and point into buffer, so every posted one must finish before
    // the function goes on.
    for (int32_t t = 0; t < given; ++t) threads[t]->waitDone();
  }
  out = std::move(buffer);
  length = size;
  return true;
}

}  // namespace tq::gpu3d
