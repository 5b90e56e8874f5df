/*
 * Walks a GIF in memory with one cursor, pos_, and expands the first image's LZW codes into 8-bit
 * indices. readHeader has to succeed first, because it sets the screen size, the global table and
 * the cursor that decodeFirstImage continues from. decodeFirstImage steps through the blocks,
 * remembers a transparent index, and hands the first image descriptor to decodeImage. That takes
 * codes from nextCode, which refills its block through readSubBlock.
 */
#include "bitmap/codecs/gif_decoder.h"

#include <algorithm>
#include <cstring>

#include "bitmap/codecs/image_decode_host.h"
#include "bitmap/codecs/image_signatures.h"

namespace tq {

GifDecoder::GifDecoder(const uint8_t* data, size_t length, BitmapImage* image, ImageDecodeHost* host)
    : size_(length), data_(data), image_(image), host_(host) {}

bool GifDecoder::readColorTable(ColorTable& table, uint32_t entries) {
  // pos_ never passes size_, so this subtraction cannot wrap.
  if (size_ - pos_ < size_t(entries) * 3) return false;
  table.count = entries;
  for (uint32_t i = 0; i < 256; ++i) {
    const uint8_t* e = data_ + pos_ + 3 * i;
    table.entries[i] = i < entries ? 0xFF000000u | uint32_t(e[0]) << 16 | uint32_t(e[1]) << 8 | e[2] : 0;
  }
  pos_ += size_t(entries) * 3;
  return true;
}

bool GifDecoder::readHeader() {
  if (!isGifSignature(data_, size_) || size_ < 13) return false;
  screenWidth_ = data_[6] | data_[7] << 8;
  screenHeight_ = data_[8] | data_[9] << 8;
  uint8_t flags = data_[10];
  background_ = data_[11];
  globalSize_ = 2u << (flags & 7);
  pos_ = 13;
  if (flags & 0x80) return readColorTable(global_, globalSize_);
  // Without a global table the count still follows the size field, because decodeImage derives its
  // pixel mask from it.
  global_.count = globalSize_;
  return true;
}

void GifDecoder::describeImage() const {
  image_->create(BitmapImage::kIndexed8, screenWidth_, screenHeight_, nullptr, false, false,
                 screenWidth_, 0);
  image_->setFormat(BitmapImage::kIndexed8);
  image_->setHasAlpha(true);
}

int GifDecoder::readSubBlock(uint8_t* buffer) {
  if (pos_ >= size_) return -1;
  int n = data_[pos_];
  if (size_ - pos_ - 1 < size_t(n)) return -1;
  if (buffer) std::memcpy(buffer, data_ + pos_ + 1, size_t(n));
  pos_ += size_t(n) + 1;
  return n;
}

bool GifDecoder::decodeFirstImage() {
  while (pos_ < size_) {
    uint8_t introducer = data_[pos_++];
    if (introducer == 0x21) {
      if (pos_ >= size_) return false;
      uint8_t label = data_[pos_++];
      int n;
      if (label == 0xF9) {
        uint8_t control[255];
        if (readSubBlock(control) != 4) return false;
        // Without this flag the index keeps its start value 0xFFFF, which the tests against 0x8000
        // read as no transparency.
        if (control[0] & 1) transparentIndex_ = control[3];
      }
      while ((n = readSubBlock(nullptr)) > 0) {
      }
      if (n < 0) return false;
    } else if (introducer == 0x2C) {
      if (size_ - pos_ < 9) return false;
      const uint8_t* d = data_ + pos_;
      int32_t left = d[0] | d[1] << 8, top = d[2] | d[3] << 8;
      int32_t width = d[4] | d[5] << 8, height = d[6] | d[7] << 8;
      uint8_t flags = d[8];
      pos_ += 9;
      if (flags & 0x80) {
        ColorTable local{};
        if (!readColorTable(local, 2u << (flags & 7))) return false;
        return decodeImage(left, top, width, height, flags & 0x40, local);
      }
      return decodeImage(left, top, width, height, flags & 0x40, global_);
    } else {
      return false;
    }
  }
  return false;
}

// Codes are packed from the lowest bit up and may straddle bytes or sub-blocks. At width 3 the
// bytes 0x44 0x0A give 4, 0, 1, 5; the third code takes two bits from the first byte and one from
// the second. A code cut off by the terminator is dropped and reported as the end.
int GifDecoder::nextCode(int width, uint32_t* code) {
  uint32_t value = 0;
  for (int got = 0; got < width;) {
    if (blockBit_ >= blockLength_ * 8) {
      if (codesEnded_) return 0;
      int n = readSubBlock(block_);
      if (n < 0) return -1;
      if (n == 0) {
        codesEnded_ = true;
        return 0;
      }
      blockLength_ = n;
      blockBit_ = 0;
    }
    int take = std::min(width - got, 8 - (blockBit_ & 7));
    uint32_t bits = (block_[blockBit_ >> 3] >> (blockBit_ & 7)) & ((1u << take) - 1);
    value |= bits << got;
    got += take;
    blockBit_ += take;
  }
  *code = value;
  return 1;
}

bool GifDecoder::decodeImage(int32_t left, int32_t top, int32_t width, int32_t height,
                             bool interlaced, ColorTable& table) {
  // A view, or an image that already has bits, is written into as it stands. Otherwise the
  // transparent entry is cleared before the table goes to create, and a screen the host refuses
  // leaves no bits, which fails the decode.
  if (!image_->isView() && !image_->bits()) {
    if (transparentIndex_ < 0x8000) table.entries[transparentIndex_] = 0;
    if (host_->isBitmapSizeValid(screenWidth_, screenHeight_))
      image_->create(BitmapImage::kIndexed8, screenWidth_, screenHeight_, &table, false, false);
    image_->setHasAlpha(transparentIndex_ < 0x8000);
    if (!image_->bits()) return false;
  }
  image_->lockBits(true);
  uint8_t* pixels = image_->activeBits();
  int32_t rowBytes = image_->rowBytes();
  // A view may be smaller than the screen; write only inside both.
  int32_t clipW = std::min(screenWidth_, image_->width());
  int32_t clipH = std::min(screenHeight_, image_->height());
  if (pixels) {
    for (int32_t y = 0; y < clipH; ++y) std::memset(pixels + int64_t(y) * rowBytes, background_, size_t(clipW));
  }
  // Unlocks on each of the many returns below.
  struct Unlock {
    BitmapImage* image;
    ~Unlock() { image->unlockBits(); }
  } unlock{image_};
  if (!pixels) return false;

  if (pos_ >= size_) return false;
  int minSize = data_[pos_++];
  if (minSize > 11) return false;  // the first code width would pass 12 bits
  uint32_t clear = 1u << minSize, end = clear + 1, next = clear + 2;
  int codeWidth = minSize + 1;
  // A stream need not open with a clear code; its first code adds no entry
  // either way (an entry made from a made-up previous code would corrupt
  // every later string that refers to it).
  uint32_t prev = clear;
  uint8_t mask = uint8_t(table.count >= 256 ? 0xFF : table.count - 1);
  blockLength_ = blockBit_ = 0;
  codesEnded_ = false;

  static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
  int pass = 0;
  int32_t x = 0, y = 0;
  uint32_t firstOfPrev = 0;
  for (;;) {
    uint32_t code;
    int r = nextCode(codeWidth, &code);
    if (r == 0) return true;
    if (r < 0) return false;
    if (code == end) {
      for (;;) {
        // Codes after the end code are read and ignored up to the terminator, so a block cut short
        // here still fails the decode.
        r = nextCode(codeWidth, &code);
        if (r == 0) return true;
        if (r < 0) return false;
      }
    }
    if (code == clear) {
      codeWidth = minSize + 1;
      next = clear + 2;
      prev = clear;
      continue;
    }
    if (code > 4095) return false;
    int depth = 0;
    uint32_t walk = code;
    // A code not yet in the table stands for the previous string plus that string's own first
    // byte: after "1 2" it means "1 2 1". The extra byte is last, so it is stacked first.
    if (code >= next) {
      stack_[depth++] = uint8_t(firstOfPrev);
      walk = prev;
    }
    while (walk >= clear + 2) {
      if (walk > 4095 || depth >= 4096) return false;
      stack_[depth++] = suffix_[walk];
      walk = prefix_[walk];
    }
    uint8_t root = uint8_t(walk);
    stack_[depth++] = root;
    if (prev != clear) {
      // A full table is an error here; the stream has to send a clear code before one more entry
      // is needed.
      if (next > 4095) return false;
      prefix_[next] = uint16_t(prev);
      suffix_[next] = root;
      ++next;
      if (codeWidth < 12 && next >= (1u << codeWidth)) ++codeWidth;
    }
    prev = code;
    firstOfPrev = root;
    // The stack holds the string last byte first.
    while (depth > 0) {
      uint8_t v = stack_[--depth] & mask;
      int64_t px = int64_t(left) + x, py = int64_t(top) + y;
      // Pixels outside are dropped, but x and y still advance so that later ones land correctly.
      if (y < height && x < width && px < clipW && py < clipH) pixels[py * rowBytes + px] = v;
      if (++x >= width) {
        x = 0;
        if (!interlaced) {
          ++y;
        } else {
          y += kStep[pass];
          // Passes without rows are skipped: a height of 3 gives rows 0, 2, 1.
          while (y >= height && pass < 3) {
            ++pass;
            y = kStart[pass];
          }
        }
      }
    }
  }
}

}  // namespace tq
