/*
 * Recognises an in-memory image file by its first bytes, decodes it into a BitmapImage, and can
 * tell whether its picture is cut short. Decoding passes the bytes to the decoder of the named
 * kind, for the header alone or through to the pixels. The completeness check decodes nothing: it
 * walks PNG chunks, JPEG segments or GIF blocks by their stated sizes, testing a running offset
 * against the length before each read. decodeImageFile does not run that check, so a caller who
 * needs it must ask separately.
 */
#include "bitmap/codecs/image_file_decode.h"

#include <climits>
#include <cstring>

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

// The caller's kind picks the decoder with no signature test here, and kNone fails. Unless
// headerOnly is set, success also needs image->bits(), so true means there are pixels to read.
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
      // The whole file acts as one tag: with imageEnd equal to tagEnd, no bytes are left for a
      // separate alpha plane.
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

namespace tq {
namespace {

bool incomplete(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

uint32_t chunkWord(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Needs length >= 8, which the signature test in imageFileComplete ensures. Each step is
// bounds-checked before at moves, so length - at cannot wrap.
bool pngComplete(const uint8_t* data, size_t length, std::string* why) {
  const std::string cut = "the file ends inside its image data at byte " + std::to_string(length);
  size_t at = 8;
  bool header = false, imageData = false;
  while (true) {
    // The image data has ended once a chunk of another kind begins after
    // it: what follows it (the end chunk's checksum, say) no decode needs.
    if (length - at >= 8 && imageData && std::memcmp(data + at + 4, "IDAT", 4) != 0) return true;
    // Length, type and checksum take 12 bytes even around an empty body. A file that stops right
    // after an IDAT chunk has 0 bytes left and fails here, as another IDAT could follow.
    if (length - at < 12) return incomplete(why, cut);
    const uint32_t size = chunkWord(data + at);
    const uint8_t* type = data + at + 4;
    // Lengths are at most 2^31 - 1; 64-bit sums never wrap.
    if (size > 0x7FFFFFFFu) return incomplete(why, "a chunk length above 2^31 - 1 at byte " + std::to_string(at));
    if (uint64_t(at) + 12 + size > length) return incomplete(why, cut);
    if (!header && std::memcmp(type, "IHDR", 4) != 0) return incomplete(why, "no IHDR chunk first");
    header = true;
    // Once image data has been seen, the test at the top of the loop returns first, so an IEND
    // that gets here had none before it.
    if (std::memcmp(type, "IEND", 4) == 0) return incomplete(why, "no image data before the end chunk");
    imageData |= std::memcmp(type, "IDAT", 4) == 0;
    at += 12 + size_t(size);
  }
}

bool jpegComplete(const uint8_t* data, size_t length, std::string* why) {
  const std::string cut = "the file ends before its end-of-image marker (" + std::to_string(length) + " bytes)";
  size_t at = 2;
  while (true) {
    if (at >= length) return incomplete(why, cut);
    if (data[at] != 0xFF) return incomplete(why, "no marker at byte " + std::to_string(at));
    while (at < length && data[at] == 0xFF) ++at;  // fill bytes
    if (at >= length) return incomplete(why, cut);
    const uint8_t marker = data[at++];
    if (marker == 0xD9) return true;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (length - at < 2) return incomplete(why, cut);
    // The length counts its own two bytes: 0x00 0x10 gives 16, which skips them and 14 more.
    const size_t size = size_t(data[at]) << 8 | data[at + 1];
    if (size < 2) return incomplete(why, "a segment length below 2 at byte " + std::to_string(at));
    if (size > length - at) return incomplete(why, cut);
    at += size;
    if (marker != 0xDA) continue;
    // Entropy-coded data: up to the next marker that is neither a stuffed
    // zero nor a restart.
    while (at < length) {
      if (data[at] != 0xFF) {
        ++at;
        continue;
      }
      if (at + 1 >= length) return incomplete(why, cut);
      const uint8_t next = data[at + 1];
      // Stuffed zeros and restarts are stepped over whole. On the break, at stays on the 0xFF,
      // where the outer loop expects a marker; a progressive file's later scans are reached that
      // way.
      if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) at += 2;
      else if (next == 0xFF) ++at;
      else break;
    }
  }
}

// Sub-blocks (a size byte, then that many bytes) up to the zero size.
bool gifSubBlocks(const uint8_t* data, size_t length, size_t* at) {
  while (*at < length) {
    const size_t size = data[(*at)++];
    if (size == 0) return true;
    // A block ending exactly at length passes, but the loop then stops without a zero size and the
    // result is false.
    if (size > length - *at) return false;
    *at += size;
  }
  return false;
}

bool gifComplete(const uint8_t* data, size_t length, std::string* why) {
  const std::string cut = "the file ends before its first image's end (" + std::to_string(length) + " bytes)";
  if (length < 13) return incomplete(why, cut);
  size_t at = 13;
  // The low three bits size the colour table: 0 gives 3 << 1 = 6 bytes, 7 gives 3 << 8 = 768. at
  // may now lie past length, which the loop's first test catches.
  if (data[10] & 0x80) at += 3u << ((data[10] & 7) + 1);
  while (true) {
    if (at >= length) return incomplete(why, cut);
    const uint8_t block = data[at++];
    if (block == 0x3B) return incomplete(why, "no image before the trailer at byte " + std::to_string(at - 1));
    if (block == 0x21) {
      if (at >= length) return incomplete(why, cut);
      ++at;  // the label
      if (!gifSubBlocks(data, length, &at)) return incomplete(why, cut);
    } else if (block == 0x2C) {
      if (length - at < 10) return incomplete(why, cut);
      const uint8_t packed = data[at + 8];
      at += 9;
      if (packed & 0x80) at += 3u << ((packed & 7) + 1);
      if (at >= length) return incomplete(why, cut);
      ++at;  // the LZW minimum code size
      if (!gifSubBlocks(data, length, &at)) return incomplete(why, cut);
      return true;
    } else {
      return incomplete(why, "an unknown block at byte " + std::to_string(at - 1));
    }
  }
}

}  // namespace

// Data without the named kind's signature counts as incomplete and is not walked. A true answer
// leaves why untouched.
bool imageFileComplete(ImageFileKind kind, const uint8_t* data, size_t length, std::string* why) {
  switch (kind) {
    case ImageFileKind::kPng:
      return isPngSignature(data, length) ? pngComplete(data, length, why) : incomplete(why, "no PNG signature");
    case ImageFileKind::kJpeg:
      return length >= 2 && data[0] == 0xFF && data[1] == 0xD8 ? jpegComplete(data, length, why)
                                                              : incomplete(why, "no JPEG start-of-image marker");
    case ImageFileKind::kGif:
      return isGifSignature(data, length) ? gifComplete(data, length, why) : incomplete(why, "no GIF signature");
    case ImageFileKind::kJpegXr:
    case ImageFileKind::kNone: break;
  }
  return true;
}

}  // namespace tq
