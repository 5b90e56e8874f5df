// The platform's video decoder: a decompression session for H.264 made
// from a format description (the stream's parameter sets), fed one access
// unit at a time (NAL units with length prefixes) with its presentation
// and decode times. Frames leave through the session's output callback in
// presentation order: the decoder holds back as many frames as the
// stream's reordering needs, and `finishDelayedFrames` drains what it
// holds (at the end of a sequence). Everything runs on the caller's
// thread: the callback has run before `decodeFrame` returns, so
// `waitForAsynchronousFrames` has nothing to wait for.
//
// Over libavcodec's H.264 decoder (opened on first use); a session is
// single-threaded and belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace tq::standin::videotoolbox {

using OSStatus = int32_t;
inline constexpr OSStatus noErr = 0;
inline constexpr OSStatus kVTParameterErr = -12902;
inline constexpr OSStatus kVTInvalidSessionErr = -12903;
inline constexpr OSStatus kVTCouldNotFindVideoDecoderErr = -12906;
inline constexpr OSStatus kVTVideoDecoderBadDataErr = -12909;
inline constexpr OSStatus kVTVideoDecoderUnsupportedDataFormatErr = -12910;
inline constexpr OSStatus kVTVideoDecoderMalfunctionErr = -12911;

// Pictures larger than this (in pixels: 4096 x 2304, the device decoder's
// largest) are refused before the decoder allocates for them, which also
// bounds what a hostile stream's reference pictures take.
inline constexpr int64_t kMaxDecodedPixels = int64_t(4096) * 2304;

// An H.264 stream's format: its decoder configuration record (version 1,
// the NAL length size, the sequence and picture parameter sets).
class CMVideoFormatDescription {
 public:
  // Null, with kVTParameterErr in `status`, when the bytes are no whole
  // configuration record (wrong version, a length size of 3, parameter
  // sets running past the end, no sequence parameter set).
  static std::shared_ptr<const CMVideoFormatDescription> createFromAvcConfiguration(const uint8_t* data,
                                                                                   size_t length,
                                                                                   OSStatus* status);
  int32_t nalUnitHeaderLength() const { return nalLength_; }
  const std::vector<uint8_t>& configuration() const { return bytes_; }
  bool equals(const CMVideoFormatDescription& other) const { return bytes_ == other.bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  int32_t nalLength_ = 4;
};

// A decoded picture, valid during the output callback: 8-bit 4:2:0 planes.
struct CVImageBuffer {
  int32_t width = 0;
  int32_t height = 0;
  const uint8_t* y = nullptr;
  const uint8_t* u = nullptr;
  const uint8_t* v = nullptr;
  int32_t yStride = 0;
  int32_t uvStride = 0;
  // The colour description of the stream's sequence parameters: the YUV
  // matrix (0 BT.601, 1 BT.709, 2 SMPTE 240M, 3 FCC; any other matrix, or
  // none given, as BT.601) and whether samples use the full 0-255 range
  // (else video range, 16-235 luma).
  int32_t matrix = 0;
  bool fullRange = false;
};

// (status, the picture or null, its presentation time). A frame the
// decoder could not decode reports its error with no picture.
using VTDecompressionOutputCallback =
    std::function<void(OSStatus status, const CVImageBuffer* image, int64_t presentationTime)>;

class VTDecompressionSession {
 public:
  // Null, with the reason in `status`, when the codec library or its H.264
  // decoder is missing or refuses the format.
  static std::unique_ptr<VTDecompressionSession> create(std::shared_ptr<const CMVideoFormatDescription> format,
                                                        VTDecompressionOutputCallback output, OSStatus* status);
  ~VTDecompressionSession();
  VTDecompressionSession(const VTDecompressionSession&) = delete;
  VTDecompressionSession& operator=(const VTDecompressionSession&) = delete;

  // Whether frames of this format can go on in this session.
  bool canAcceptFormatDescription(const CMVideoFormatDescription& format) const { return format.equals(*format_); }
  // One access unit. kVTVideoDecoderBadDataErr when its NAL units run past
  // its end or the decoder refuses it (the session goes on with the next).
  OSStatus decodeFrame(const uint8_t* data, size_t length, int64_t presentationTime, int64_t decodeTime);
  // Emits every frame held back for reordering; the session then takes
  // frames again (a new sequence).
  OSStatus finishDelayedFrames();
  OSStatus waitForAsynchronousFrames() { return context_ ? noErr : kVTInvalidSessionErr; }
  // Frees the decoder; later calls answer kVTInvalidSessionErr and no
  // frame held back is emitted.
  void invalidate();

 private:
  VTDecompressionSession() = default;
  // Every frame the decoder has ready, through the callback.
  OSStatus emitReady();
  std::shared_ptr<const CMVideoFormatDescription> format_;
  VTDecompressionOutputCallback output_;
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
};

}  // namespace tq::standin::videotoolbox
