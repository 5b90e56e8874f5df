// Videos whose frames the movie stores (tags 60 and 61): each node of such
// a video decodes its stream up to the frame its ratio names before the
// stage draws, into a frame bitmap the node shows as its bitmap source.
//
// The decoders live above the player (media); the stage asks the
// `EmbeddedVideoDecoders` it is given for one per node and codec. Without
// them, stored video draws nothing.
//
// The target frame is the node's ratio modulo the frame count, then the
// nearest frame at or below it that holds data. Decoding resumes after the
// last decoded frame when that is on the way back to a key frame, else it
// starts at the nearest key frame at or below the target; every stored
// frame from the start to the target is decoded in order, and each one
// decoded becomes the last decoded frame (one refused does not).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tq {

class EmbeddedVideoDecoder {
 public:
  virtual ~EmbeddedVideoDecoder() = default;
  // A stored frame as the tag holds it (no stream-message header).
  virtual bool isKeyFrame(const uint8_t* frame, size_t length) = 0;
  // False for a frame refused or failed (the picture stays as it was).
  virtual bool decode(const uint8_t* frame, size_t length) = 0;
  virtual int32_t pictureWidth() const = 0;
  virtual int32_t pictureHeight() const = 0;
  virtual bool pictureHasAlpha() const = 0;
  // The current picture as 0xAARRGGBB rows of `stride` bytes
  // (premultiplied with alpha); false when there is none.
  virtual bool drawPicture(uint32_t* pixels, int32_t stride) = 0;
};

class EmbeddedVideoDecoders {
 public:
  // A decoder of codec 2 (Sorenson H.263), 4 (VP6) or 5 (VP6 with alpha);
  // null for another codec or when the codec cannot be opened.
  virtual std::unique_ptr<EmbeddedVideoDecoder> open(int32_t codec) = 0;

 protected:
  ~EmbeddedVideoDecoders() = default;
};

// A video definition's frame table, as the movie's dictionary holds it.
struct StoredVideoFrames {
  int32_t count = 0;
  const uint8_t* const* data = nullptr;
  const int32_t* lengths = nullptr;
  bool has(int32_t i) const { return i >= 0 && i < count && data[i] && lengths[i] > 0; }
};

// Brings `decoder` from `lastDecoded` (-1 for none) to the frame `ratio`
// names; answers the new last decoded frame. `decodedAny` tells whether a
// frame was decoded (the picture changed).
int32_t decodeStoredVideoTo(EmbeddedVideoDecoder& decoder, const StoredVideoFrames& frames, int32_t ratio,
                            int32_t lastDecoded, bool* decodedAny);

}  // namespace tq
