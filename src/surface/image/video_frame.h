// A decoded video frame as an image converts it: its size, alpha kind (2:
// the frame has alpha), the geometry the image keeps for the video layer,
// and the video family's converter of a block of rows (YUV to premultiplied
// 32-bit pixels). The families (media/) fill the record; the image splits
// the rows among idle pool threads (BitmapImage::convertVideoFrame).
#pragma once

#include <cstdint>

namespace tq {

class PixelSource;

// A software video decoder shown in a bitmap: a pixel source with the size
// of its current frame (false while it has none).
class VideoFrameSource {
 public:
  virtual bool currentFrameSize(int32_t* width, int32_t* height) = 0;
  virtual PixelSource* asPixelSource() = 0;

 protected:
  ~VideoFrameSource() = default;
};

// A frame provider (a camera, a stage video): its frame size, and either a
// pixel source the image reads through (format 6) or a copy of the frame
// into the image's rows.
class FrameProvider {
 public:
  virtual int32_t frameWidth() = 0;
  virtual int32_t frameHeight() = 0;
  // Used only when the stage draws in software; null: the frame is copied.
  virtual PixelSource* pixelSource() = 0;
  virtual void copyFrame(uint8_t* pixels, int32_t rowBytes, int32_t width, int32_t height) = 0;

 protected:
  ~FrameProvider() = default;
};

struct VideoFrame {
  int32_t width = 0;
  int32_t height = 0;
  int32_t alphaKind = 0;
  int32_t geometry[6] = {0, 0, 0, 0, 1, 1};
  void* context = nullptr;  // the family's
  // Rows [y0, y1) of the frame into pixels (row 0 of the image at pixels).
  // Called on several threads at once, for disjoint rows.
  void (*convertRows)(const VideoFrame& frame, uint8_t* pixels, int32_t rowBytes, int32_t y0, int32_t y1) = nullptr;
  // One use of the frame ends (after the conversion).
  void (*releaseUse)(VideoFrame& frame) = nullptr;
};

}  // namespace tq
