/*
 * Fills texture blocks in separate passes over one buffer: applyLzmaPart unpacks a byte stream and
 * spreads its elements over the blocks, while applyJpegXrPart decodes an image and turns its
 * pixels into block colours or level pixels. A ColourJob travels as the codec's user data, so
 * macroblockOut can pass each pixel to writePixel, which writes the target directly or, for the
 * packed ETC colours, a staging image that packStaged converts at the end. ETC packing reads its
 * mode from bits in the block, so the streams carrying those bits must be applied before the
 * colours. PVRTC fields are ORed in and need zeroed bits to start from.
 */
#include "gpu3d/ktf/coded_parts.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "bitmap/jpegxr/codec.h"
#include "bitmap/jpegxr/container.h"
#include "bitmap/jpegxr/pixel_formats.h"
#include "gpu3d/ktf/block_decode.h"
#include "platform/lzma/lzma_sdk.h"
#include "platform/threads/background_pool.h"

namespace tq::ktf {

// The whole stream is unpacked into a temporary buffer before any block is touched, so a short or
// damaged stream leaves the blocks as they were.
bool applyLzmaPart(const uint8_t* part, size_t length, LzmaField field, int offset, int width,
                   const BlockBuffer& blocks) {
  if (length < lzma::kPropsSize) return false;
  const int span = field == LzmaField::kCopy ? width : field == LzmaField::kPvrtcFlags ? 4 : 1;
  // After the first two tests offset + span is at least 1, so a blockBytes of zero fails here,
  // before it serves as a divisor below.
  if (offset < 0 || span < 1 || size_t(offset + span) > blocks.blockBytes) return false;
  // Dividing the size instead of multiplying the count keeps a huge count from overflowing the
  // comparison.
  if (blocks.count > blocks.size / blocks.blockBytes) return false;
  const uint64_t elementBytes = field == LzmaField::kCopy ? uint64_t(width) : 1;
  // Two-bit elements are packed four to a byte and rounded up: 5 blocks need (5 + 3) / 4 = 2
  // bytes.
  const uint64_t expected = field == LzmaField::kTwoBit ? (blocks.count + 3) / 4 : blocks.count * elementBytes;
  // At least one byte is requested, so a count of zero still goes through the decoder and the size
  // test.
  std::unique_ptr<uint8_t[]> stream(new (std::nothrow) uint8_t[size_t(std::max<uint64_t>(expected, 1))]);
  if (!stream) return false;
  // Goes in as the room in the buffer and comes back as the bytes written, which the test below
  // compares with the expected size.
  size_t produced = size_t(expected);
  size_t consumed = length - lzma::kPropsSize;
  lzma::Status status;
  const int result = lzma::decodeOneShot(stream.get(), &produced, part + lzma::kPropsSize, &consumed, part,
                                         lzma::Finish::kAny, &status);
  if (result != lzma::kOk || produced != expected) return false;
  const uint8_t* in = stream.get();
  for (uint64_t i = 0; i < blocks.count; ++i) {
    uint8_t* b = blocks.data + i * blocks.blockBytes;
    switch (field) {
      case LzmaField::kCopy:
        std::memcpy(b + offset, in + i * elementBytes, size_t(width));
        break;
      case LzmaField::kOr:
        b[offset] |= in[i];
        break;
      case LzmaField::kPvrtcFlags:
        // Bit 0 of byte 4 is the one writePixel leaves out of the top colour. Both sides use OR,
        // so either pass may run first, provided the bits start at zero.
        b[4] |= in[i] & 1;
        b[5] |= uint8_t((in[i] >> 1 & 1) << 7);
        b[7] |= uint8_t((in[i] >> 2 & 1) << 7);
        break;
      case LzmaField::kTwoBit:
        // The whole byte is replaced, not just two bits. Block 5 takes bits 2-3 of stream byte 1.
        b[offset] = uint8_t(in[i / 4] >> (2 * (i % 4)) & 3);
        break;
    }
  }
  return true;
}

namespace {

// One decode of a JPEG XR image (the whole image or one tile row) into a
// target; shared by every job of the image, each with its own failure flag.
struct ColourJob {
  // The job borrows the target, both codestreams and the staging buffer; they must stay alive
  // until the decode has ended.
  const ColourTarget* target;
  const uint8_t* codestream;
  size_t codestreamBytes;
  int pixelFormat;
  uint32_t imageWidth, imageHeight;
  bool separateAlpha;
  const uint8_t* alpha;  // the planar alpha codestream, or null
  size_t alphaBytes;
  int channels;      // values a pixel the mode reads
  uint8_t* staging;  // three bytes a pixel for the packed colour modes
  int tileRow;       // -1: every row
  // Set by the callback or by colourJobEntry on the worker; the posting thread reads it after
  // waitDone.
  bool failed;
};

// Modes where both colours are needed to compute one block byte, so pixels must be gathered first.
// One-channel kEtc2Rgba is left out because its value fills a byte of its own.
bool packedMode(const ColourTarget& t, int channels) {
  return t.mode == ColourMode::kEtc1 || ((t.mode == ColourMode::kEtc2 || t.mode == ColourMode::kEtc2Rgba) && channels == 3);
}

// Stores the low byte first whatever the host's byte order, and needs no alignment.
inline void put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// One pixel of the image at (x, y) with its components.
void writePixel(const ColourJob& job, uint32_t x, uint32_t y, const int32_t* c) {
  const ColourTarget& t = *job.target;
  auto u = [&](int i, uint32_t mask) { return uint32_t(c[i]) & mask; };
  switch (t.mode) {
    case ColourMode::kPixels0:
    case ColourMode::kPixels1: {
      const size_t at = (size_t(y) * t.width + x) * 4;
      if (at + 4 > t.size) return;
      t.data[at] = uint8_t(c[2]);
      t.data[at + 1] = uint8_t(c[1]);
      t.data[at + 2] = uint8_t(c[0]);
      t.data[at + 3] = t.mode == ColourMode::kPixels1 ? uint8_t(c[3]) : 255;
      return;
    }
    case ColourMode::kPixels6:
    case ColourMode::kPixels8: {
      // Rows are flipped: with height 4, image row 0 lands in row 3.
      const size_t at = (size_t(t.height - 1 - y) * t.width + x) * 2;
      if (at + 2 > t.size) return;
      // Keeps the top four bits of each component: c = 0x12, 0x34, 0x56, 0x78 gives 0x5317.
      const uint32_t v = t.mode == ColourMode::kPixels6
                             ? (u(2, 255) >> 4) << 12 | (u(1, 255) >> 4) << 8 | (u(0, 255) >> 4) << 4 | u(3, 255) >> 4
                             : u(0, 31) | u(1, 63) << 5 | u(2, 31) << 11;
      put16(t.data + at, v);
      return;
    }
    default:
      break;
  }
  // Staging has room for both halves, so y is used here before it is folded into a block row. The
  // row stride is the target's width, not the image's, and packStaged relies on the same stride.
  if (job.staging) {
    const size_t at = (size_t(y) * t.width + x) * 3;
    for (int i = 0; i < 3; ++i) job.staging[at + size_t(i)] = uint8_t(c[i]);
    return;
  }
  const bool eacBase = t.mode == ColourMode::kEtc2Rgba;  // one channel, as tall as the grid
  const bool top = eacBase || y < t.height;
  // Both halves address the same blocks: with height 4, image row 5 is the second colour of block
  // row 1.
  const uint32_t by = top ? y : y - t.height;
  const size_t index = t.twiddled ? twiddledIndex(x, by, t.width, t.height) : size_t(by) * t.width + x;
  const size_t at = index * t.blockBytes;
  if (at + t.blockBytes > t.size) return;
  uint8_t* b = t.data + at;
  switch (t.mode) {
    case ColourMode::kDxt1:
      put16(b + (top ? 0 : 2), u(0, 31) | u(1, 63) << 5 | u(2, 31) << 11);
      return;
    case ColourMode::kDxt5:
      if (job.channels == 1) b[top ? 0 : 1] = uint8_t(c[0]);
      else put16(b + (top ? 8 : 10), u(0, 31) | u(1, 63) << 5 | u(2, 31) << 11);
      return;
    case ColourMode::kPvrtc:
    case ColourMode::kPvrtcAlpha: {
      const bool opaque = t.mode == ColourMode::kPvrtc;
      uint32_t half = u(1, 31) << 5 | u(2, 31) << 10 | (opaque ? 0x8000u : 0);
      // The top colour loses its lowest bit because bit 0 of byte 4 belongs to the flag stream: 31
      // is stored as 30. The bottom colour keeps all five bits.
      half |= top ? u(0, 0x1E) : u(0, 31);
      uint8_t* p = b + (top ? 4 : 6);
      // ORing keeps flags already placed in these bytes, but a block that still held old colours
      // would end up with a mixture.
      p[0] |= uint8_t(half);
      p[1] |= uint8_t(half >> 8);
      return;
    }
    case ColourMode::kEtc2Rgba:
      b[0] = uint8_t(c[0]);
      return;
    default:
      return;
  }
}

// Runs once per macroblock during decode. It has no return value, so a failure goes into the job,
// where it silences later calls and is picked up by runColourJob.
void macroblockOut(JpegXrCodec* codec, int32_t column, int32_t row, int32_t* buffer) {
  auto* job = static_cast<ColourJob*>(codec->userData());
  if (!job || job->failed) return;
  // The codec delivers the expected pixel format's samples (alpha last);
  // the mode reads job->channels of them.
  const int delivered = kJpegXrPixelFormats[job->pixelFormat].samples;
  // With fewer samples than the mode reads, c[i] would run into the next pixel's values.
  if (delivered < job->channels) {
    job->failed = true;
    return;
  }
  for (int j = 0; j < 16; ++j) {
    const int64_t y = int64_t(row) * 16 + j;
    // Macroblocks overhang the image edge: in an image 20 rows high, macroblock row 1 covers rows
    // 16 to 31 and rows 20 and up are dropped.
    if (y < 0 || y >= job->imageHeight) continue;
    for (int i = 0; i < 16; ++i) {
      const int64_t x = int64_t(column) * 16 + i;
      if (x < 0 || x >= job->imageWidth) continue;
      writePixel(*job, uint32_t(x), uint32_t(y), buffer + (j * 16 + i) * delivered);
    }
  }
}

// Each call creates and destroys its own codec, so several jobs can run side by side. Success
// needs a zero result, no codec error and no failure noted by the callback.
bool runColourJob(ColourJob& job) {
  JpegXrCodec* codec = JpegXrCodec::createDecoder();
  if (!codec) return false;
  codec->setUserData(&job);
  codec->setOutputCallback(macroblockOut);
  codec->setExpectedImage(job.pixelFormat, job.imageWidth, job.imageHeight, job.separateAlpha, false);
  if (job.alpha) codec->setAlphaCodestream(job.alpha, job.alphaBytes);
  if (job.tileRow >= 0) codec->setTileRowFilter(job.tileRow);
  const int32_t result = codec->decode(job.codestream, job.codestreamBytes, false);
  const bool ok = result == 0 && codec->error() == 0 && !job.failed;
  JpegXrCodec::destroy(codec);
  return ok;
}

void colourJobEntry(void* record) {
  auto* job = static_cast<ColourJob*>(record);
  if (!runColourJob(*job)) job->failed = true;
}

// Must run before the first kJobTextureDecodeStep1 is posted; the once flag makes concurrent
// callers register it a single time.
void installColourJob() {
  static std::once_flag once;
  std::call_once(once, [] { setBackgroundJobFunction(kJobTextureDecodeStep1, colourJobEntry); });
}

// Gives the difference as three bits in two's complement: -1 becomes 7, while 9 is limited to 3.
inline uint8_t clampDiff(int d) { return uint8_t(std::clamp(d, -4, 3) & 7); }

// Two overflow bits a and spare bit s chosen so that the 5-bit channel
// `high` (spare bits x on top, then the 2 bits `low2`) plus the 3-bit
// difference (spare sign bit s, then the 2 bits `diff2`) leaves 0..31: the
// ETC2 signal for the T, H and planar modes.
struct Overflow {
  uint32_t top3;  // the three spare bits on top of the channel
  uint32_t sign;  // the difference's sign bit
};
// For example low2 = 3 and diff2 = 2 give 31 + 2 = 33, too high; low2 = 1 and diff2 = 1 give 1 - 3
// = -2, too low.
Overflow overflowFor(uint32_t low2, uint32_t diff2) {
  if (low2 + diff2 >= 4) return {7, 0};  // 28 + low2 + diff2 > 31
  return {0, 1};                         // low2 + diff2 - 4 < 0
}

// Replaces bits hi down to lo, both included; value bits beyond the field are dropped.
inline void setBits(uint64_t& v, int hi, int lo, uint32_t value) {
  const uint64_t mask = ((uint64_t(1) << (hi - lo + 1)) - 1) << lo;
  v = (v & ~mask) | ((uint64_t(value) << lo) & mask);
}

// ETC1 colours from 5-bit components (first colour c, second d; component 2
// is red, 0 blue).
void packEtc1(uint8_t* b, const uint8_t* c, const uint8_t* d) {
  // The flag must already be in byte 3, as it decides how the colours are packed.
  const bool differential = b[3] & 2;
  for (int i = 0; i < 3; ++i) {
    const int ci = c[2 - i] & 31, di = d[2 - i] & 31;
    // In differential form a distant second colour is pulled closer: 10 and 20 store a difference
    // of 3, so the second decodes as 13. The individual form drops the lowest bit of both.
    b[i] = differential ? uint8_t(ci << 3 | clampDiff(di - ci)) : uint8_t((ci >> 1) << 4 | (di >> 1));
  }
}

// ETC2 colours from 8-bit components into the first word of a colour block
// (bytes 0-3); its mode was set by the fields already in place.
void packEtc2(uint8_t* b, const uint8_t* c, const uint8_t* d, uint32_t modeValue) {
  const uint32_t cr = c[2], cg = c[1], cb = c[0], dr = d[2], dg = d[1], db = d[0];
  // Limiting the difference leaves the sum between the two 5-bit values, so it stays within 0..31
  // and cannot signal another mode by accident.
  if (!(b[3] & 2) || modeValue == 2) {
    const bool differential = b[3] & 2;
    const uint32_t first[3] = {cr, cg, cb}, second[3] = {dr, dg, db};
    for (int i = 0; i < 3; ++i)
      b[i] = differential ? uint8_t((first[i] >> 3) << 3 | clampDiff(int(second[i] >> 3) - int(first[i] >> 3)))
                          : uint8_t((first[i] >> 4) << 4 | (second[i] >> 4));
    return;
  }
  uint64_t v = 0;
  if (modeValue == 0) {  // T: red overflows
    // The four red bits are split in two around the sign bit: 13 (binary 1101) gives 3 and 1,
    // whose sum of 4 selects the upward overflow.
    const uint32_t r1 = cr >> 4;
    const Overflow o = overflowFor(r1 >> 2, r1 & 3);
    setBits(v, 63, 61, o.top3);
    setBits(v, 60, 59, r1 >> 2);
    setBits(v, 58, 58, o.sign);
    setBits(v, 57, 56, r1 & 3);
    setBits(v, 55, 52, cg >> 4);
    setBits(v, 51, 48, cb >> 4);
    setBits(v, 47, 44, dr >> 4);
    setBits(v, 43, 40, dg >> 4);
    setBits(v, 39, 36, db >> 4);
  } else if (modeValue == 1) {  // H: green overflows, red must not
    const uint32_t r1 = cr >> 4, g1 = cg >> 4, b1 = cb >> 4;
    // Bit 63 copies the sign bit of red's difference, which is the top bit of g1. A negative
    // difference then meets a channel of at least 16, a positive one a channel of at most 15, so
    // red stays in range.
    setBits(v, 63, 63, (g1 & 8) ? 1 : 0);
    setBits(v, 62, 59, r1);
    setBits(v, 58, 56, g1 >> 1);
    const Overflow o = overflowFor((g1 & 1) << 1 | b1 >> 3, (b1 >> 1) & 3);
    setBits(v, 55, 53, o.top3);
    setBits(v, 52, 52, g1 & 1);
    setBits(v, 51, 51, b1 >> 3);
    setBits(v, 50, 50, o.sign);
    setBits(v, 49, 47, b1 & 7);
    setBits(v, 46, 43, dr >> 4);
    setBits(v, 42, 39, dg >> 4);
    setBits(v, 38, 35, db >> 4);
  } else {  // planar: blue overflows, red and green must not
    const uint32_t ro = cr >> 2, go = cg >> 1, bo = cb >> 2;
    // Same trick as in the H mode: the top bit of red, and below of green, follows the bit that
    // lands on its difference's sign. The second colour plays no part in this mode.
    setBits(v, 63, 63, (ro & 2) ? 1 : 0);
    setBits(v, 62, 57, ro);
    setBits(v, 56, 56, go >> 6);
    setBits(v, 55, 55, (go & 2) ? 1 : 0);
    setBits(v, 54, 49, go & 63);
    setBits(v, 48, 48, bo >> 5);
    const Overflow o = overflowFor((bo >> 3) & 3, (bo >> 1) & 3);
    setBits(v, 47, 45, o.top3);
    setBits(v, 44, 43, (bo >> 3) & 3);
    setBits(v, 42, 42, o.sign);
    setBits(v, 41, 39, bo & 7);
  }
  b[0] = uint8_t(v >> 56);
  b[1] = uint8_t(v >> 48);
  b[2] = uint8_t(v >> 40);
  // Byte 3 also holds the differential bit and other fields, so it is ORed while bytes 0 to 2 are
  // replaced. The colour bits in it must be zero beforehand.
  b[3] |= uint8_t(v >> 32);
}

// Packs the gathered colours of every block the image covered.
void packStaged(const ColourTarget& t, const uint8_t* staging, uint32_t imageWidth, uint32_t imageHeight) {
  // Stands in as a black second colour when the image ends before this block's row in the bottom
  // half.
  static const uint8_t kNone[3] = {0, 0, 0};
  const size_t colourAt = t.mode == ColourMode::kEtc2Rgba ? 8 : 0;
  const uint32_t rows = std::min(imageHeight, t.height);
  for (uint32_t y = 0; y < rows; ++y) {
    for (uint32_t x = 0; x < imageWidth; ++x) {
      const size_t at = (size_t(y) * t.width + x) * t.blockBytes;
      if (at + t.blockBytes > t.size) continue;
      uint8_t* b = t.data + at + colourAt;
      const uint8_t* first = staging + (size_t(y) * t.width + x) * 3;
      const uint8_t* second =
          y + t.height < imageHeight ? staging + (size_t(y + t.height) * t.width + x) * 3 : kNone;
      // The two low bits of byte 7 choose the ETC2 mode: 0 for T, 1 for H, 2 for differential, 3
      // for planar. Packing does not change that byte.
      if (t.mode == ColourMode::kEtc1) packEtc1(b, first, second);
      else packEtc2(b, first, second, b[7] & 3);
    }
  }
}

}  // namespace

// The container is checked first, then the image is decoded whole or by tile rows, then staged
// colours are packed. After a failure the staged modes leave the target untouched, while the
// others may have written part of it.
bool applyJpegXrPart(const uint8_t* part, size_t length, int pixelFormat, const ColourTarget& target,
                     BackgroundThreadPool* pool, int maxJobs, bool halfTheRows) {
  JpegXrContainer container;
  if (container.parse(part, length) != 0 || container.imageCount() < 1) return false;
  if (container.pixelFormat(0) != pixelFormat || container.error() != 0) return false;
  const uint32_t w = container.imageWidth(0), h = container.imageHeight(0);
  const uint64_t offset = container.imageOffset(0), bytes = container.imageByteCount(0);
  const uint64_t alphaOffset = container.alphaOffset(0);
  uint64_t alphaBytes = container.alphaByteCount(0);
  const bool separateAlpha = alphaOffset != 0;
  if (container.error() != 0 || w == 0 || h == 0 || w >= 65536 || h >= 65536) return false;
  // Subtracting avoids an overflow in offset + bytes: with length 100 and offset 90, a count of 20
  // exceeds the 10 bytes left.
  if (offset > length || bytes > length - offset) return false;
  // The reference encoder writes the whole file's size as the alpha byte
  // count; the alpha codestream is whatever of it lies inside the part.
  if (separateAlpha && alphaOffset >= length) return false;
  if (separateAlpha) alphaBytes = std::min<uint64_t>(alphaBytes, length - alphaOffset);
  const bool pixels = target.mode == ColourMode::kPixels0 || target.mode == ColourMode::kPixels1 ||
                      target.mode == ColourMode::kPixels6 || target.mode == ColourMode::kPixels8;
  const int channels = pixelFormat == kJxr8bppGray ? 1 : pixelFormat == kJxr32bppBgra ? 4 : 3;
  const uint64_t gridHeight =
      pixels || (target.mode == ColourMode::kEtc2Rgba && channels == 1) ? target.height : uint64_t(target.height) * 2;
  if (w > target.width || h > gridHeight) return false;

  std::unique_ptr<uint8_t[]> staging;
  if (packedMode(target, channels)) {
    // Zeroed, so a pixel the codec never delivers is packed as black and not as stray memory.
    staging.reset(new (std::nothrow) uint8_t[size_t(target.width) * size_t(gridHeight) * 3]());
    if (!staging) return false;
  }
  // Describes the full image and serves as the template for the tile-row jobs, which differ in
  // tileRow alone.
  ColourJob whole{&target, part + offset, size_t(bytes), pixelFormat, w, h, separateAlpha,
                  separateAlpha ? part + alphaOffset : nullptr, size_t(alphaBytes), channels, staging.get(), -1,
                  false};

  // Tile rows as jobs: the header tells the layout.
  int jobs = 0;
  uint32_t tileRows = 0;
  if (pool && maxJobs >= 2) {
    JpegXrCodec* header = JpegXrCodec::createDecoder();
    if (!header) return false;
    header->setExpectedImage(pixelFormat, w, h, separateAlpha, false);
    if (header->decode(whole.codestream, whole.codestreamBytes, true) == 0 && header->isTiled()) {
      tileRows = header->tileRows();
      const uint64_t tiles = uint64_t(header->tileColumns()) * tileRows;
      // With 16 tile rows, halfTheRows and maxJobs of 8 this gives 8 jobs; the request for threads
      // below is still capped at 4.
      if (tileRows <= 16 && tiles > 1)
        jobs = std::min<int>(std::min(maxJobs, 15), int(halfTheRows ? tileRows / 2 : tileRows));
    }
    JpegXrCodec::destroy(header);
  }
  BackgroundThread* threads[15];
  int acquired = 0;
  if (jobs >= 2) {
    installColourJob();
    acquired = pool->acquireIdleThreads(std::min(jobs, 4), threads, true);
    if (acquired < 2) {
      // A single thread gains nothing over the caller, so it is given back by posting an empty job
      // and waiting for it.
      for (int i = 0; i < acquired; ++i) {
        threads[i]->post(kJobNone, nullptr);
        threads[i]->waitDone();
      }
      acquired = 0;
    }
  }
  bool ok = true;
  if (acquired == 0) {
    ok = runColourJob(whole);
  } else {
    std::unique_ptr<ColourJob[]> rows(new ColourJob[tileRows]);
    for (uint32_t r = 0; r < tileRows; r += uint32_t(acquired)) {
      const uint32_t batch = std::min<uint32_t>(uint32_t(acquired), tileRows - r);
      for (uint32_t i = 0; i < batch; ++i) {
        rows[r + i] = whole;
        rows[r + i].tileRow = int(r + i);
        threads[i]->post(kJobTextureDecodeStep1, &rows[r + i]);
      }
      // Every thread of the batch is waited for even after one has failed, since the running jobs
      // still point into rows, staging and the target.
      for (uint32_t i = 0; i < batch; ++i) {
        threads[i]->waitDone();
        ok = ok && !rows[r + i].failed;
      }
      if (!ok) break;
      // The threads were made available by waitDone: take them again for
      // the next batch (some may have gone to other callers).
      if (r + batch < tileRows) {
        acquired = pool->acquireIdleThreads(std::min(jobs, 4), threads, true);
        if (acquired == 0) {
          // With no idle thread left, the calling thread decodes the remaining tile rows itself,
          // one at a time, stopping at the first failure.
          for (uint32_t rest = r + batch; rest < tileRows && ok; ++rest) {
            ColourJob one = whole;
            one.tileRow = int(rest);
            ok = runColourJob(one);
          }
          break;
        }
      }
    }
  }
  // Packing waits until all rows are in, because a block's two colours can come from different
  // tile rows.
  if (ok && staging) packStaged(target, staging.get(), w, h);
  return ok;
}

}  // namespace tq::ktf
