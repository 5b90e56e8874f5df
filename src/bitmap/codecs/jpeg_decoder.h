// JpegDecoder: JPEG files into Argb32 images through the stock libjpeg.
//
// The library runs behind jpeg_shim (C), which turns its error exit into
// negative codes; this wrapper sees codes only. The source lends the library
// the rest of a TagStream in place (no copy; dropped before the library reads
// again if the stream has moved to other bytes) and feeds an end-of-image
// marker whenever the stream is dry, so truncated data yields what the
// library makes of it; a skip past the end empties the data and never moves
// the stream outside its bounds.
//
// Output: RGB files decode straight into the image rows in its byte order
// (the library's 4-byte BGRA), grey and CMYK through one scanline buffer.
// Deblocking (a parameter, or an APP14 "Glint" strength segment in the file)
// decodes grey/YCbCr planes with an 8-pixel border, filters across the 8 x 8
// block edges and converts afterwards.
//
// Codes: -42 output wider or higher than 65,500; -56 no pixel storage (the
// host refused the size, or an allocation failed); -9 the library ran out of
// memory (the only fatal condition); other negative codes are corrupt data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "movie/file/jpeg_tables.h"

struct JShim;  // jpeg_shim.h

namespace tq {

class BitmapImage;
class ImageDecodeHost;
class MovieDataBuffer;
class TagStream;

constexpr int kJpegTooLarge = -42;
constexpr int kJpegNoStorage = -56;
constexpr int kJpegOutOfMemory = -9;
constexpr int32_t kJpegMaxOutputSize = 65500;

class JpegDecoder {
 public:
  explicit JpegDecoder(ImageDecodeHost* host);
  ~JpegDecoder();
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;

  // Makes the decompressor over the stream and reads the header, allowing a
  // tables-only stream. On failure *fatalOut tells the library's fatal
  // (out-of-memory) condition.
  bool open(TagStream* stream, bool* fatalOut);
  void close();
  // Points the source at another stream (the shared-tables decoder is
  // re-pointed at each image that uses its tables).
  void setSource(TagStream* stream);
  // Reads the image header: format 5, width, height, row bytes; no pixels.
  bool readDimensions(BitmapImage* image);
  int32_t headerWidth() const;
  int32_t headerHeight() const;
  // Decodes into the image at 1/factor size: a non-negative code on success.
  int decode(BitmapImage* image, bool* fatalOut, uint32_t deblocking, int factor);

 private:
  static const uint8_t* lendSource(void* context, size_t* length);
  static size_t skipSource(void* context, size_t count);
  static void termSource(void* context, size_t unconsumed);
  void checkLent();
  int readHeaderOnce();
  int decodeStarted(BitmapImage* image, bool deblock, uint32_t strength);

  ImageDecodeHost* host_;
  JShim* shim_ = nullptr;
  TagStream* stream_ = nullptr;
  bool headerReady_ = false;  // an image header is read and not yet decoded
  // The stream bytes the library was last lent, in place.
  const MovieDataBuffer* lent_ = nullptr;
  const uint8_t* lentData_ = nullptr;
  int32_t lentEnd_ = 0;
};

// A movie's shared JPEG tables as the image layer keeps them: a decoder that
// has read the tables-only stream (parse), to be pointed at each image that
// uses them (`decoder().setSource`). It keeps no pointer to the tables'
// stream once parsed.
class SharedJpegTables final : public MovieJpegTables {
 public:
  explicit SharedJpegTables(ImageDecodeHost* host) : decoder_(host) {}
  bool parse(TagStream& stream) override;
  JpegDecoder& decoder() { return decoder_; }

 private:
  JpegDecoder decoder_;
};

// The deblocking filter on one bordered plane (8-pixel border left and top,
// padded to multiples of 8), width x height bytes; work is as large.
void deblockPlane(uint8_t* plane, uint8_t* work, int32_t width, int32_t height, int32_t strength);

// A JPEG decode job of a bitmap tag: the JPEG (and its alpha plane) of tags
// 21, 35 and 90. The movie-bitmap loader owns the job; this fills it.
struct JpegDecodeJob {
  TagStream* stream = nullptr;  // at the image file, ending at its end
  int32_t imageEnd = 0;         // where the image file ends in the stream's buffer
  int32_t tagEnd = 0;           // where the tag ends
  int32_t tagCode = 21;
  uint32_t deblocking = 0;      // tag 90's deblocking parameter (8.8)
  bool headerOnly = false;
  BitmapImage* image = nullptr;
  ImageDecodeHost* host = nullptr;
  bool failed = false;
  bool fatal = false;  // the caller aborts the player
};

void decodeJpegWithAlpha(JpegDecodeJob& job);

}  // namespace tq
