// Screen video, versions 1 (codec id 3) and 2 (codec id 6): a picture coded
// as a grid of zlib blocks, each absent (unchanged) or replaced in a frame.
//
// ScreenBlockDecoder keeps the grid and decodes the block data of a packet;
// ScreenVideoDecoder is the VideoDecoder that copies the blocks into the
// display object's frame bitmap. Blocks keep their pixels across packets; a
// new image or block size rebuilds the grid.
//
// Packet: frame type and codec (1 byte), block and image width (4 + 12 bits),
// the same for the heights, then (version 2) packet flags and optional
// palette, then one entry per block, block rows bottom to top. Pixels are
// B, G, R; a block's rows are stored bottom-up.
//
// Version 2 details handled here: the 128-colour palette (replaced when a
// packet's palette inflates to exactly 384 bytes), hybrid palette pixels
// (1-byte index or 2-byte 15-bit colour), blocks that continue a raw deflate
// stream primed with the block's previous data (for palette blocks, the
// palette-domain data of the block's last key-frame decode), and changed-row
// ranges. A primed stream whose compressed bytes are corrupt shows a cleared
// area and still counts, for palette blocks as for direct ones: a
// half-decoded mix is never shown. Colour depths 1 and 3 keep the block's old pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/video/video_decoder.h"

namespace tq {

class BitmapImage;

struct ScreenBlock {
  std::vector<uint8_t> pixels;    // the block's capacity, allocated on first data
  size_t pixelLength = 0;         // bytes of pixels in use
  std::vector<uint8_t> previous;  // pixels of the last unprimed decode
  std::vector<uint8_t> paletteData;  // palette-domain bytes of the last key-frame hybrid decode
  int32_t height = 0;
  int32_t width = 0;
  int64_t imageOffset = 0;  // in a bottom-up 24-bit image of the whole picture
  int64_t imageStride = 0;
  uint8_t flags = 0;
  uint8_t firstChangedRow = 0;
  uint8_t changedRows = 0;
  bool decodedInSet = false;
};

class ScreenBlockDecoder {
 public:
  ScreenBlockDecoder();
  virtual ~ScreenBlockDecoder();
  ScreenBlockDecoder(const ScreenBlockDecoder&) = delete;
  ScreenBlockDecoder& operator=(const ScreenBlockDecoder&) = delete;

  // Inflates one whole zlib stream into out (capacity *outLength), storing the
  // produced length; false on any error.
  virtual bool inflateWhole(uint8_t* out, size_t* outLength, const uint8_t* data, size_t size);

  bool configure(int32_t imageWidth, int32_t imageHeight, int32_t blockWidth, int32_t blockHeight);
  // Bytes of block data consumed, or -1.
  int64_t decodePacket(const uint8_t* packet, size_t length, int32_t codecId);
  // Copies the blocks into a 32-bit bitmap of the image size.
  void blitToBitmap(BitmapImage* bitmap) const;
  // The same into image-size 0xAARRGGBB pixels, top row first (`stride` in
  // pixels); a block without pixels is opaque black.
  void paint(uint32_t* pixels, ptrdiff_t stride) const;

  int32_t imageWidth() const { return imageWidth_; }
  int32_t imageHeight() const { return imageHeight_; }
  int32_t columns() const { return columns_; }
  int32_t rows() const { return rows_; }
  const ScreenBlock& block(int32_t index) const { return blocks_[size_t(index)]; }
  const uint32_t* palette() const { return palette_; }

  // Block pixel capacity for a block size.
  static size_t blockCapacity(int32_t blockWidth, int32_t blockHeight);

 private:
  int64_t walkBlockSet(const uint8_t* data, size_t length, bool version2);
  bool decodeBlockV2(ScreenBlock& block, const uint8_t* data, size_t size);
  bool inflateBlockV2(ScreenBlock& block, const uint8_t* data, size_t size);
  size_t expandHybrid(const uint8_t* in, size_t inLength, uint8_t* out, size_t space,
                      int32_t depth) const;
  void ensureVersion2State();

  std::unique_ptr<uint32_t[]> colour15_;  // 15-bit colour to 0x00RRGGBB, built on first use
  uint32_t palette_[128];
  std::vector<uint8_t> scratch_;
  int32_t imageWidth_ = 0;
  int32_t imageHeight_ = 0;
  int32_t blockWidth_ = 64;
  int32_t blockHeight_ = 64;
  int32_t columns_ = 0;
  int32_t rows_ = 0;
  std::vector<ScreenBlock> blocks_;
  bool gridBuilt_ = false;
  bool keyPacket_ = false;  // the packet being decoded is a key frame
};

class ScreenVideoDecoder final : public VideoDecoder {
 public:
  // variant 0: screen video (id 3); variant 1: screen video 2 (id 6).
  explicit ScreenVideoDecoder(int32_t variant);

  int32_t codecId() const override;
  int32_t decodeMessage(VideoFrameTarget* display, const uint8_t* data, size_t length,
                        bool decodeOnly) override;
  bool isKeyFrame(const uint8_t* data, size_t length) const override;

  const ScreenBlockDecoder& blocks() const { return blocks_; }

 private:
  int32_t decodeData(VideoFrameTarget* display, const uint8_t* data, size_t length,
                     bool decodeOnly);

  int32_t variant_;
  ScreenBlockDecoder blocks_;
};

}  // namespace tq
