// One video codec of Debian's libavcodec behind this system's decoders:
// Sorenson H.263, VP6 and VP6 with alpha. Frames go in whole and the
// decoded picture stays in the codec until the next frame; it is read as a
// `YuvFrame` view of its planes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "media/video/yuv_frame.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace tq {

class LibavVideoCodec {
 public:
  enum Kind { kSorenson, kVp6, kVp6Alpha };
  // Null when the library has no decoder for the kind.
  static std::unique_ptr<LibavVideoCodec> create(Kind kind);
  ~LibavVideoCodec();
  LibavVideoCodec(const LibavVideoCodec&) = delete;
  LibavVideoCodec& operator=(const LibavVideoCodec&) = delete;

  // Decodes one frame (for VP6 with alpha: the 24-bit offset, the colour
  // frame and the alpha frame). False when the frame is refused; the last
  // good picture stays.
  bool decode(const uint8_t* data, size_t length);
  bool hasPicture() const { return hasPicture_; }
  YuvFrame picture() const;

 private:
  LibavVideoCodec() = default;
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVFrame* scratch_ = nullptr;
  AVPacket* packet_ = nullptr;
  bool hasPicture_ = false;
};

}  // namespace tq
