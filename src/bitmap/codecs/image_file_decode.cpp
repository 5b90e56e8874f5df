#include "bitmap/codecs/image_file_decode.h"

#include <climits>

#include "bitmap/codecs/gif_decoder.h"
#include "bitmap/codecs/image_signatures.h"
#include "bitmap/codecs/jpeg_decoder.h"
#include "bitmap/codecs/jpegxr_decoder.h"
#include "bitmap/codecs/png_decoder.h"
#include "surface/image/bitmap_image.h"
#include "movie/file/tag_stream.h"

namespace tq {

ImageFileKind imageFileKind(const uint8_t* data, size_t length) {
  if (isPngSignature(data, length)) return ImageFileKind::kPng;
  if (isGifSignature(data, length)) return ImageFileKind::kGif;
  if (length >= 2 && data[0] == 0xFF && data[1] == 0xD8) return ImageFileKind::kJpeg;
  return ImageFileKind::kNone;
}

bool decodeImageFile(ImageFileKind kind, const uint8_t* data, size_t length, BitmapImage* image,
                     ImageDecodeHost* host, bool headerOnly, bool* fatal) {
  *fatal = false;
  switch (kind) {
    case ImageFileKind::kPng: {
      PngDecoder png(data, length, image, host);
      if (!png.readHeader()) return false;
      if (headerOnly) {
        png.describeImage();
        return true;
      }
      return png.decodePixels() && image->bits();
    }
    case ImageFileKind::kGif: {
      GifDecoder gif(data, length, image, host);
      if (!gif.readHeader()) return false;
      if (headerOnly) {
        gif.describeImage();
        return true;
      }
      return gif.decodeFirstImage() && image->bits();
    }
    case ImageFileKind::kJpeg: {
      // The stream's offsets are 32-bit.
      if (length > size_t(INT32_MAX)) return false;
      TagStream stream;
      stream.init(data, 0, int32_t(length));
      JpegDecodeJob job;
      job.stream = &stream;
      job.imageEnd = job.tagEnd = int32_t(length);
      job.headerOnly = headerOnly;
      job.image = image;
      job.host = host;
      decodeJpegWithAlpha(job);
      *fatal = job.fatal;
      return !job.failed && (headerOnly || image->bits());
    }
    case ImageFileKind::kJpegXr:
      return decodeJpegXrImage(data, length, image, host, headerOnly) && (headerOnly || image->bits());
    case ImageFileKind::kNone: break;
  }
  return false;
}

}  // namespace tq
