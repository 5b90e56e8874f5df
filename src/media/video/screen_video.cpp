/*
 * Decodes screen video packets into a grid of blocks that outlives each packet, then turns the
 * grid into opaque 32-bit pixels. `decodeData` reads the sizes from the packet header, has
 * `configure` keep or rebuild the grid, lets `decodePacket` inflate the blocks that changed, and
 * copies the grid to the display's bitmap. Packets must arrive in stream order, because an absent
 * block keeps its old pixels and a continuing version 2 block builds on data stored by an earlier
 * one. The scratch buffer, palette and colour table are shared by all blocks, so one decoder
 * handles one packet at a time.
 */
#include "media/video/screen_video.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "surface/image/bitmap_image.h"

namespace tq {
namespace {

// Entries are 0x00RRGGBB. Each decoder starts from its own copy, which a version 2 packet may
// replace for itself and the packets after it.
constexpr uint32_t kDefaultPalette[128] = {
    0x000000, 0x333333, 0x666666, 0x999999, 0xCCCCCC, 0xFFFFFF, 0x330000, 0x660000,
    0x990000, 0xCC0000, 0xFF0000, 0x003300, 0x006600, 0x009900, 0x00CC00, 0x00FF00,
    0x000033, 0x000066, 0x000099, 0x0000CC, 0x0000FF, 0x333300, 0x666600, 0x999900,
    0xCCCC00, 0xFFFF00, 0x003333, 0x006666, 0x009999, 0x00CCCC, 0x00FFFF, 0x330033,
    0x660066, 0x990099, 0xCC00CC, 0xFF00FF, 0xFFFF33, 0xFFFF66, 0xFFFF99, 0xFFFFCC,
    0xFF33FF, 0xFF66FF, 0xFF99FF, 0xFFCCFF, 0x33FFFF, 0x66FFFF, 0x99FFFF, 0xCCFFFF,
    0xCCCC33, 0xCCCC66, 0xCCCC99, 0xCCCCFF, 0xCC33CC, 0xCC66CC, 0xCC99CC, 0xCCFFCC,
    0x33CCCC, 0x66CCCC, 0x99CCCC, 0xFFCCCC, 0x999933, 0x999966, 0x9999CC, 0x9999FF,
    0x993399, 0x996699, 0x99CC99, 0x99FF99, 0x339999, 0x669999, 0xCC9999, 0xFF9999,
    0x666633, 0x666699, 0x6666CC, 0x6666FF, 0x663366, 0x669966, 0x66CC66, 0x66FF66,
    0x336666, 0x996666, 0xCC6666, 0xFF6666, 0x333366, 0x333399, 0x3333CC, 0x3333FF,
    0x336633, 0x339933, 0x33CC33, 0x33FF33, 0x663333, 0x993333, 0xCC3333, 0xFF3333,
    0x003366, 0x336600, 0x660033, 0x006633, 0x330066, 0x663300, 0x336699, 0x669933,
    0x993366, 0x339966, 0x663399, 0x996633, 0x6699CC, 0x99CC66, 0xCC6699, 0x66CC99,
    0x9966CC, 0xCC9966, 0x99CCFF, 0xCCFF99, 0xFF99CC, 0x99FFCC, 0xCC99FF, 0xFFCC99,
    0x111111, 0x222222, 0x444444, 0x555555, 0xAAAAAA, 0xBBBBBB, 0xDDDDDD, 0xEEEEEE,
};

// Big-endian, and it reads two bytes unchecked: callers test the remaining length first.
uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

// Bits 3 and 4 of a block's flags: 0x10 gives 2, the hybrid palette form, and 0 means direct B, G,
// R bytes.
int32_t colourDepth(uint8_t flags) { return (flags >> 3) & 3; }

// n pixels of B, G, R bytes to opaque 0xAARRGGBB; `readable` bytes may be
// read from px (at least 3 n). Four pixels at a time with a byte shuffle
// where the processor has one and the 16-byte load stays readable.
#if defined(__x86_64__)
__attribute__((target("ssse3"))) void bgrToOpaqueArgbSsse3(const uint8_t* px, size_t readable, uint32_t* out,
                                                            int32_t n) {
  // An index of -1 makes the shuffle write a zero byte, which leaves the top byte of each pixel
  // free for the alpha OR.
  const __m128i shuffle = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i alpha = _mm_set1_epi32(int32_t(0xFF000000u));
  int32_t x = 0;
  // Each load reads 16 bytes but uses 12, so the bound is on bytes read. With n = 16 and 48
  // readable bytes, the load at x = 12 would end at byte 52, so the last four pixels go through
  // the scalar loop.
  for (; x + 4 <= n && size_t(x) * 3 + 16 <= readable; x += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + size_t(x) * 3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_or_si128(_mm_shuffle_epi8(v, shuffle), alpha));
  }
  for (const uint8_t* p = px + size_t(x) * 3; x < n; ++x, p += 3) {
    out[x] = 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  }
}
#endif

void bgrToOpaqueArgb(const uint8_t* px, size_t readable, uint32_t* out, int32_t n) {
#if defined(__x86_64__)
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (ssse3) return bgrToOpaqueArgbSsse3(px, readable, out, n);
#endif
  for (int32_t x = 0; x < n; ++x, px += 3) out[x] = 0xFF000000u | uint32_t(px[2]) << 16 | uint32_t(px[1]) << 8 | px[0];
}

}  // namespace

// Slightly more than three bytes per pixel, rounded down to a multiple of 16: 64 x 64 gives 12779
// + 64 = 12843, then 12832, against 12288 bytes of pixels. Narrower edge blocks get the same
// capacity as full ones.
size_t ScreenBlockDecoder::blockCapacity(int32_t blockWidth, int32_t blockHeight) {
  int64_t n = (int64_t(blockWidth) * blockHeight * 312 / 100 + 64) & ~int64_t(15);
  return size_t(std::max<int64_t>(256, n));
}

ScreenBlockDecoder::ScreenBlockDecoder() { std::memcpy(palette_, kDefaultPalette, sizeof palette_); }

ScreenBlockDecoder::~ScreenBlockDecoder() = default;

// `*outLength` is the room on entry and the result on success; on failure it is unchanged, though
// `out` may already be partly written. A stream that does not fit the room counts as a failure.
bool ScreenBlockDecoder::inflateWhole(uint8_t* out, size_t* outLength, const uint8_t* data,
                                      size_t size) {
  uLongf produced = *outLength;
  if (uncompress(out, &produced, data, uLong(size)) != Z_OK) return false;
  *outLength = produced;
  return true;
}

// Unchanged sizes return early and keep every block's pixels, which inter frames depend on. Any
// change of size discards them all, while a size that is not positive is refused with the old grid
// intact.
bool ScreenBlockDecoder::configure(int32_t imageWidth, int32_t imageHeight, int32_t blockWidth,
                                   int32_t blockHeight) {
  if (gridBuilt_ && imageWidth == imageWidth_ && imageHeight == imageHeight_ &&
      blockWidth == blockWidth_ && blockHeight == blockHeight_) {
    return true;
  }
  if (imageWidth <= 0 || imageHeight <= 0 || blockWidth <= 0 || blockHeight <= 0) return false;
  // The scratch buffer is sized from the block size, so it is emptied here and
  // `ensureVersion2State` allocates it again for the new grid.
  scratch_.clear();
  scratch_.shrink_to_fit();
  imageWidth_ = imageWidth, imageHeight_ = imageHeight;
  blockWidth_ = blockWidth, blockHeight_ = blockHeight;
  // Rounds up so that a partial block covers the remainder: a width of 130 with 64-pixel blocks
  // gives 3 columns, the last one 2 pixels wide.
  columns_ = (imageWidth + blockWidth - 1) / blockWidth;
  rows_ = (imageHeight + blockHeight - 1) / blockHeight;
  blocks_.clear();
  blocks_.resize(size_t(columns_) * rows_);
  for (int32_t r = 0; r < rows_; ++r) {
    for (int32_t c = 0; c < columns_; ++c) {
      ScreenBlock& b = blocks_[size_t(r) * columns_ + c];
      b.width = std::min(blockWidth, imageWidth - c * blockWidth);
      b.height = std::min(blockHeight, imageHeight - r * blockHeight);
      b.imageOffset = (int64_t(r) * blockHeight * imageWidth + int64_t(c) * blockWidth) * 3;
      b.imageStride = int64_t(imageWidth) * 3;
    }
  }
  gridBuilt_ = true;
  return true;
}

// Must run before the palette or any version 2 block is inflated, since both go through the
// scratch buffer. Version 1 streams never pay for either allocation.
void ScreenBlockDecoder::ensureVersion2State() {
  if (scratch_.empty()) scratch_.resize(std::max<size_t>(1024, blockCapacity(blockWidth_, blockHeight_)));
  if (!colour15_) {
    colour15_.reset(new uint32_t[32768]);
    for (uint32_t v = 0; v < 32768; ++v) {
      // Each 5-bit channel moves to the top of its byte with the low three bits zero, so full
      // intensity 31 becomes 248, not 255.
      colour15_[v] = ((v >> 10) & 31) << 19 | ((v >> 5) & 31) << 11 | (v & 31) << 3;
    }
  }
}

// The count returned leaves out the 5-byte header. On -1 the blocks decoded before the failure
// keep their new contents; nothing is rolled back.
int64_t ScreenBlockDecoder::decodePacket(const uint8_t* packet, size_t length, int32_t codecId) {
  if (length < 5 || !gridBuilt_) return -1;
  keyPacket_ = (packet[0] >> 4) == 1;
  const uint8_t* p = packet + 5;
  size_t left = length - 5;
  if (codecId != 6) return walkBlockSet(p, left, false);

  ensureVersion2State();
  for (ScreenBlock& b : blocks_) b.decodedInSet = false;
  if (left < 1) return -1;
  const uint8_t packetFlags = *p++;
  --left;
  int64_t consumed = 0;
  if (packetFlags & 1) {
    if (left < 2) return -1;
    const size_t n = be16(p);
    // A palette length that is zero or runs past the packet skips only the two length bytes, and
    // the block entries are read from right after them.
    if (n == 0 || n > left - 2) {
      p += 2, left -= 2, consumed += 2;
    } else {
      size_t out = scratch_.size();
      // A palette that fails to inflate or has another size leaves the current one in force, but
      // its bytes are still skipped so that the block entries stay aligned.
      if (inflateWhole(scratch_.data(), &out, p + 2, n) && out == 384) {
        for (int i = 0; i < 128; ++i) {
          const uint8_t* c = &scratch_[size_t(i) * 3];
          palette_[i] = uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
        }
      }
      p += n + 2, left -= n + 2, consumed += int64_t(n) + 2;
    }
  }
  int64_t first = walkBlockSet(p, left, true);
  // The grid has at least one block and each entry takes at least two bytes, so a successful walk
  // is always positive.
  if (first <= 0) return -1;
  consumed += first;
  p += first, left -= size_t(first);
  // A second set in the same packet covers the whole grid again. The marks are cleared first so
  // its blocks are decoded anew, and they can continue from data the first set has just stored.
  if ((packetFlags & 2) && left > 0) {
    for (ScreenBlock& b : blocks_) b.decodedInSet = false;
    int64_t second = walkBlockSet(p, left, true);
    if (second < 0) return -1;
    consumed += second;
  }
  return consumed;
}

// Every block has an entry, even an unchanged one, whose size is 0: a grid of four unchanged
// blocks takes eight bytes. `pos` never exceeds `length`, so the unsigned subtractions in the
// checks cannot wrap.
int64_t ScreenBlockDecoder::walkBlockSet(const uint8_t* data, size_t length, bool version2) {
  size_t pos = 0;
  const size_t capacity = blockCapacity(blockWidth_, blockHeight_);
  for (ScreenBlock& b : blocks_) {
    if (length - pos < 2) return -1;
    const size_t size = be16(data + pos);
    pos += 2;
    if (size > length - pos) return -1;
    const uint8_t* body = data + pos;
    pos += size;
    if (size == 0) continue;
    if (!version2) {
      if (b.pixels.size() < capacity) b.pixels.resize(capacity);
      size_t out = b.pixels.size();
      if (!inflateWhole(b.pixels.data(), &out, body, size)) return -1;
      // An empty result keeps the old length and so the old picture. Version 1 does not store
      // `previous`, so its blocks cannot serve as a base for continuing ones.
      if (out != 0) b.pixelLength = out;
      continue;
    }
    if (b.decodedInSet) continue;
    if (b.pixels.size() < capacity) b.pixels.resize(capacity);
    b.flags = body[0];
    size_t header = 1;
    b.firstChangedRow = 0, b.changedRows = 0;
    // Bit 2 adds two bytes, the first changed row and the row count, both counted in stored order
    // and so from the bottom of the block.
    if (b.flags & 4) {
      if (size < 3) return -1;
      b.firstChangedRow = body[1], b.changedRows = body[2];
      header = 3;
    }
    if (!decodeBlockV2(b, body + header, size - header)) return -1;
  }
  return int64_t(pos);
}

// Returns the bytes written, or 0 when the depth is not 2 or the space test fails.
size_t ScreenBlockDecoder::expandHybrid(const uint8_t* in, size_t inLength, uint8_t* out,
                                        size_t space, int32_t depth) const {
  // This reserves three bytes for each two-byte pixel. One-byte indices grow threefold instead, so
  // the loop tests the space again before each pixel.
  if (depth != 2 || space < inLength + inLength / 2 + (inLength & 1)) return 0;
  size_t i = 0, o = 0;
  while (i < inLength && space - o >= 3) {
    uint32_t rgb;
    // The high bit marks a two-byte colour: FC 00 gives index 0x7C00, which is red 31, and is
    // written as 00 00 F8. A first byte with no second one ends the loop.
    if (in[i] & 0x80) {
      if (i + 1 >= inLength) break;
      rgb = colour15_[(uint32_t(in[i] & 0x7F) << 8) | in[i + 1]];
      i += 2;
    } else {
      rgb = palette_[in[i]];
      i += 1;
    }
    out[o++] = uint8_t(rgb);
    out[o++] = uint8_t(rgb >> 8);
    out[o++] = uint8_t(rgb >> 16);
  }
  return o;
}

// With any of the low three flag bits set the block builds on stored data; otherwise one whole
// zlib stream replaces it. Only the replacing path stores `previous`, so successive continuing
// blocks all start from the same base and not from one another.
bool ScreenBlockDecoder::decodeBlockV2(ScreenBlock& b, const uint8_t* data, size_t size) {
  const int32_t depth = colourDepth(b.flags);
  if (b.flags & 7) {
    if (!inflateBlockV2(b, data, size)) return false;
    b.decodedInSet = true;
    return true;
  }
  size_t produced;
  if (depth != 0) {
    size_t out = scratch_.size();
    if (!inflateWhole(scratch_.data(), &out, data, size)) return false;
    // The palette-domain copy that later primed blocks continue from is the
    // key frame's: streams of the outside encoder prime from it even after
    // an unprimed palette block in an inter frame (taking that block's data
    // instead shows wrong rows).
    if (keyPacket_ || b.paletteData.empty()) {
      b.paletteData.assign(scratch_.begin(), scratch_.begin() + ptrdiff_t(out));
    }
    produced = expandHybrid(scratch_.data(), out, b.pixels.data(), b.pixels.size(), depth);
    if (produced == 0) {
      // Depths 1 and 3, and palette data too long for the block, are not
      // defined: the block keeps its old pixels and counts as decoded.
      b.decodedInSet = true;
      return true;
    }
  } else {
    size_t out = b.pixels.size();
    if (!inflateWhole(b.pixels.data(), &out, data, size)) return false;
    produced = out;
  }
  // A direct stream that inflates to nothing leaves the pixels' length and the stored base as they
  // were, and the packet goes on.
  if (produced != 0) {
    b.previous.assign(b.pixels.begin(), b.pixels.begin() + ptrdiff_t(produced));
    b.pixelLength = produced;
    b.decodedInSet = true;
  }
  return true;
}

// A block that continues its stream: the compressed bytes are a raw deflate
// continuation whose window holds the block's previous data (given to zlib as
// the dictionary, the same window a stored block of that data would leave,
// for any length), or a whole zlib stream. With changed rows only those rows
// are coded; the others come from the previous pixels.
bool ScreenBlockDecoder::inflateBlockV2(ScreenBlock& b, const uint8_t* data, size_t size) {
  // Continuing needs a base from an earlier replacing decode. Without one the block fails, and the
  // walk and the packet fail with it.
  if (b.previous.empty()) return false;
  const int32_t depth = colourDepth(b.flags);
  const size_t capacity = b.pixels.size();

  z_stream z{};
  const bool primed = b.flags & 1;
  // Negative window bits select raw deflate without header or checksum, which a primed
  // continuation is; 15 expects a complete zlib stream.
  if (inflateInit2(&z, primed ? -15 : 15) != Z_OK) return false;
  struct Closer {
    z_stream* z;
    ~Closer() { inflateEnd(z); }
  } closer{&z};
  if (primed) {
    const std::vector<uint8_t>& priming =
        depth != 0 && !b.paletteData.empty() ? b.paletteData : b.previous;
    if (priming.empty()) return false;
    // Deflate can refer back at most 32768 bytes, so only the tail of a longer base is given.
    const size_t keep = std::min<size_t>(priming.size(), 32768);
    if (inflateSetDictionary(&z, priming.data() + priming.size() - keep, uInt(keep)) != Z_OK) {
      return false;
    }
  }

  size_t copied = 0;
  size_t targetStart = 0;
  // For a block 64 pixels wide with 4 changed rows from row 10, a row is 192 bytes, so `a` is 1920
  // and `changed` 768. Bytes 0 to 1919 and those from 2688 on come from `previous`; of 12288
  // bytes, 11520 are counted as copied.
  if (b.flags & 4) {
    const size_t rowBytes = size_t(b.width) * 3;
    const size_t a = rowBytes * b.firstChangedRow;
    const size_t changed = rowBytes * b.changedRows;
    // No changed rows means the block goes back to its stored base, and any compressed bytes are
    // ignored.
    if (changed == 0) {
      if (b.previous.size() > capacity) return false;
      std::copy(b.previous.begin(), b.previous.end(), b.pixels.begin());
      b.pixelLength = b.previous.size();
      return true;
    }
    // Keeping the range inside `previous` also means `targetStart` never exceeds `copied`, so the
    // target plus its space stays within the pixel buffer.
    if (a + changed > b.previous.size() || a + changed > capacity ||
        a + changed > size_t(b.height) * rowBytes || b.previous.size() > capacity) {
      return false;
    }
    std::copy_n(b.previous.begin(), a, b.pixels.begin());
    std::copy(b.previous.begin() + ptrdiff_t(a + changed), b.previous.end(),
              b.pixels.begin() + ptrdiff_t(a + changed));
    copied = b.previous.size() - changed;
    targetStart = a;
  }
  if (size == 0) {
    b.pixelLength = copied;
    return true;
  }

  uint8_t* target = b.pixels.data() + targetStart;
  const size_t space = capacity - copied;
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = uInt(size);
  size_t produced = 0;
  if (depth != 0) {
    z.next_out = scratch_.data();
    z.avail_out = uInt(scratch_.size());
    int rc = inflate(&z, Z_FINISH);
    // Z_BUF_ERROR is accepted because a continuation need not contain deflate's final block, in
    // which case Z_FINISH cannot reach the end of the stream.
    const bool failed = rc != Z_STREAM_END && rc != Z_OK && rc != Z_BUF_ERROR;
    if (failed) {
      // A corrupt continuation clears the area instead of showing a mix.
      std::fill_n(target, space, uint8_t(0));
      produced = 0;
    } else {
      produced = expandHybrid(scratch_.data(), scratch_.size() - z.avail_out, target, space, depth);
    }
  } else {
    z.next_out = target;
    z.avail_out = uInt(space);
    int rc = inflate(&z, Z_SYNC_FLUSH);
    if (rc == Z_NEED_DICT || (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)) {
      std::fill_n(target, space, uint8_t(0));
    } else {
      produced = space - z.avail_out;
    }
  }
  b.pixelLength = std::min(capacity, copied + produced);
  return true;
}

// Stored rows run bottom to top, so each is mirrored: in an image 100 high with 64-pixel blocks,
// row 0 of the second block row lands on image row 99 - 64 = 35.
void ScreenBlockDecoder::paint(uint32_t* pixels, ptrdiff_t stride) const {
  for (int32_t r = rows_ - 1; r >= 0; --r) {
    for (int32_t c = 0; c < columns_; ++c) {
      const ScreenBlock& b = blocks_[size_t(r) * columns_ + c];
      const size_t stored = size_t(b.width) * 3;
      for (int32_t k = 0; k < b.height; ++k) {
        const int32_t imageRow = imageHeight_ - 1 - (r * blockHeight_ + k);
        uint32_t* out = pixels + imageRow * stride + c * blockWidth_;
        const size_t from = size_t(k) * stored;
        // A row is drawn only when all its bytes are in use; one that is partly filled becomes
        // black, as in a block that never had data.
        if (from + stored <= b.pixelLength) {
          // The readable count runs to the end of the buffer, not of the pixels in use, so the
          // spare capacity lets wide loads cover the last row too.
          bgrToOpaqueArgb(b.pixels.data() + from, b.pixels.size() - from, out, b.width);
        } else {
          std::fill_n(out, b.width, 0xFF000000u);
        }
      }
    }
  }
}

// Does nothing unless the bitmap is 32-bit and exactly the image size, because `paint` does no
// clipping.
void ScreenBlockDecoder::blitToBitmap(BitmapImage* bitmap) const {
  if (!bitmap || bitmap->format() != BitmapImage::kArgb32) return;
  if (bitmap->width() != imageWidth_ || bitmap->height() != imageHeight_) return;
  bitmap->lockBits(true);
  uint8_t* bits = bitmap->activeBits();
  if (bits) {
    // `paint` counts its stride in pixels, so the byte count is divided by four.
    paint(reinterpret_cast<uint32_t*>(bits), ptrdiff_t(bitmap->rowBytes() / 4));
    SRECT all;
    all.xmin = 0, all.ymin = 0, all.xmax = imageWidth_, all.ymax = imageHeight_;
    bitmap->invalidateMipLevels(all);
  }
  bitmap->unlockBits();
}

ScreenVideoDecoder::ScreenVideoDecoder(int32_t variant) : variant_(variant) {
  // Screen video is always shown through the frame bitmap.
  gpuSuppressed_ = true;
  gpuReleased_ = false;
}

// Decoding does not consult the variant: the low four bits of each packet's first byte choose
// between the version 1 and version 2 paths.
int32_t ScreenVideoDecoder::codecId() const {
  return variant_ == 0 ? 3 : (variant_ == 1 ? 6 : -1);
}

bool ScreenVideoDecoder::isKeyFrame(const uint8_t* data, size_t length) const {
  return length > 4 && (data[0] >> 4) == 1;
}

int32_t ScreenVideoDecoder::decodeMessage(VideoFrameTarget* display, const uint8_t* data,
                                          size_t length, bool decodeOnly) {
  return decodeData(display, data, length, decodeOnly);
}

// Returns 1 for a decoded packet and 0 for a rejected one, which is neither shown nor counted. A
// null display still updates the blocks.
int32_t ScreenVideoDecoder::decodeData(VideoFrameTarget* display, const uint8_t* data,
                                       size_t length, bool decodeOnly) {
  // Seven bytes are the 5-byte header and one block's size field; a first byte below 16 has a
  // frame type of 0.
  if (length < 7 || data[0] < 16) return 0;
  const uint32_t w = be16(data + 1), h = be16(data + 3);
  const int32_t imageWidth = int32_t(w & 0xFFF), imageHeight = int32_t(h & 0xFFF);
  if (imageWidth == 0 || imageHeight == 0) return 0;
  // The top four bits hold the block size in steps of 16, less one: 0x3140 means blocks of (3 + 1)
  // * 16 = 64 in an image 320 wide. Block sides thus range from 16 to 256.
  const int32_t blockWidth = int32_t((w >> 12) + 1) * 16;
  const int32_t blockHeight = int32_t((h >> 12) + 1) * 16;
  if (!blocks_.configure(imageWidth, imageHeight, blockWidth, blockHeight)) return 0;
  if (blocks_.decodePacket(data, length, data[0] & 15) < 0) return 0;
  if (display) {
    // With `decodeOnly` the target is still prepared and only the copy is skipped; the blocks are
    // already up to date for the next packet.
    BitmapImage* target = display->prepareFrameTarget(imageWidth, imageHeight, false, false);
    if (target && !decodeOnly) blocks_.blitToBitmap(target);
  }
  ++framesDecoded_;
  return 1;
}

}  // namespace tq
