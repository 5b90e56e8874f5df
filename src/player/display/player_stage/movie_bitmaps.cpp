#include "player/display/player_stage/movie_bitmaps.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

#include "bitmap/codecs/jpeg_decoder.h"
#include "movie/file/tag_stream.h"
#include "player/movie/timeline/loaded_movie.h"

namespace tq {
namespace {

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Premultiplied 0xAARRGGBB with every colour channel at most the alpha.
uint32_t clampedPixel(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
  return a << 24 | std::min(r, a) << 16 | std::min(g, a) << 8 | std::min(b, a);
}

// Inflates what the data holds into out (sized by the caller); a stream cut
// short leaves the rest zero. False when nothing could be read.
bool inflateInto(const uint8_t* data, int32_t length, std::vector<uint8_t>& out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<uint8_t*>(data);
  z.avail_in = uInt(length);
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  int rc = Z_OK;
  while (rc == Z_OK && z.avail_out > 0 && z.avail_in > 0) rc = inflate(&z, Z_NO_FLUSH);
  const bool any = z.total_out > 0;
  inflateEnd(&z);
  return any;
}

// Lossless tags 20 and 36: id, format, width, height, (format 3) the colour
// count - 1, then the zlib rows, each padded to four bytes.
std::unique_ptr<BitmapImage> decodeLossless(const uint8_t* body, int32_t length, bool alpha,
                                            ImageDecodeHost& host) {
  if (length < 7) return nullptr;
  const int format = body[2];
  const int32_t w = le16(body + 3), h = le16(body + 5);
  if ((format != 3 && format != 4 && format != 5) || !host.isBitmapSizeValid(w, h)) return nullptr;
  int32_t at = 7, colours = 0;
  if (format == 3) {
    if (length < 8) return nullptr;
    colours = body[7] + 1;
    at = 8;
  }
  const int64_t bytesPerPixel = format == 3 ? 1 : format == 4 ? 2 : 4;
  const int64_t rowBytes = (w * bytesPerPixel + 3) & ~int64_t(3);
  const int64_t tableBytes = int64_t(colours) * (alpha ? 4 : 3);
  std::vector<uint8_t> raw(size_t(tableBytes + rowBytes * h));
  if (!inflateInto(body + at, length - at, raw)) return nullptr;
  auto image = std::make_unique<BitmapImage>();
  if (!image->create(BitmapImage::kArgb32, w, h, nullptr, false, false)) return nullptr;
  uint32_t table[256] = {};
  for (int i = 0; i < colours; ++i) {
    const uint8_t* c = raw.data() + i * (alpha ? 4 : 3);
    table[i] = clampedPixel(alpha ? c[3] : 255, c[0], c[1], c[2]);
  }
  const uint8_t* rows = raw.data() + tableBytes;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* src = rows + y * rowBytes;
    auto* dst = reinterpret_cast<uint32_t*>(image->bits() + int64_t(y) * image->rowBytes());
    for (int32_t x = 0; x < w; ++x) {
      if (format == 3) {
        dst[x] = src[x] < colours ? table[src[x]] : 0;
      } else if (format == 4) {
        const uint32_t v = uint32_t(src[2 * x]) << 8 | src[2 * x + 1];
        auto widen = [](uint32_t c) { return c << 3 | c >> 2; };
        dst[x] = clampedPixel(255, widen(v >> 10 & 31), widen(v >> 5 & 31), widen(v & 31));
      } else {
        const uint8_t* p = src + 4 * x;
        dst[x] = clampedPixel(alpha ? p[0] : 255, p[1], p[2], p[3]);
      }
    }
  }
  image->setHasAlpha(alpha);
  return image;
}

// JPEG tags 21 (id, image), 35 (id, image length, image, zlib alpha plane)
// and 90 (the same with an 8.8 deblocking word before the image).
std::unique_ptr<BitmapImage> decodeJpeg(const uint8_t* body, int32_t length, int code, ImageDecodeHost& host) {
  int32_t start = 2, imageEnd = length;
  uint32_t deblocking = 0;
  if (code == 35 || code == 90) {
    start = code == 35 ? 6 : 8;
    if (length < start) return nullptr;
    const uint32_t imageLength = le32(body + 2);
    if (imageLength > uint32_t(length - start)) return nullptr;
    imageEnd = start + int32_t(imageLength);
    if (code == 90) deblocking = le16(body + 6);
  }
  if (length <= start) return nullptr;
  TagStream stream;
  stream.init(body, 0, length);
  stream.reset(stream.buffer(), start, imageEnd);
  auto image = std::make_unique<BitmapImage>();
  JpegDecodeJob job;
  job.stream = &stream;
  job.imageEnd = imageEnd;
  job.tagEnd = length;
  job.tagCode = code;
  job.deblocking = deblocking;
  job.image = image.get();
  job.host = &host;
  decodeJpegWithAlpha(job);
  // The library's out-of-memory condition fails the bitmap like bad data:
  // the fill then shows the missing-character colour.
  if (job.failed || image->width() <= 0) return nullptr;
  return image;
}

// Tag 6: id, then an image whose tables are the movie's shared ones (tag 8),
// decoded by the tables' long-lived decoder pointed at it.
std::unique_ptr<BitmapImage> decodeWithTables(const uint8_t* body, int32_t length, MovieJpegTables* tables) {
  auto* shared = dynamic_cast<SharedJpegTables*>(tables);
  if (!shared || length <= 2) return nullptr;
  TagStream stream;
  stream.init(body, 2, length);
  auto image = std::make_unique<BitmapImage>();
  JpegDecoder& decoder = shared->decoder();
  decoder.setSource(&stream);
  bool fatal = false;
  const int r = decoder.decode(image.get(), &fatal, 0, 1);
  decoder.setSource(nullptr);  // the stream ends here
  if (r < 0 || image->width() <= 0) return nullptr;
  return image;
}

}  // namespace

std::unique_ptr<MovieJpegTables> MovieBitmaps::makeJpegTables() {
  // The decoders ask only about sizes, with the limits every movie has.
  static MovieBitmaps sizes(nullptr);
  return std::make_unique<SharedJpegTables>(&sizes);
}

// The handle comes with this holder's count (null for a destroyed movie).
MovieBitmaps::MovieBitmaps(LoadedMovie* movie)
    : movie_(movie ? movie->getHandle() : nullptr), version_(movie ? movie->movieVersion() : 10) {}

MovieBitmaps::~MovieBitmaps() {
  if (movie_) movie_->release();
}

bool MovieBitmaps::isBitmapSizeValid(int32_t width, int32_t height) {
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
         int64_t(width) * height <= kMaxPixels;
}

std::unique_ptr<BitmapImage> MovieBitmaps::decode(const CharacterDef& def, ImageDecodeHost& host,
                                                  MovieJpegTables* tables) {
  if (def.kind != kCharBitmap || !def.body || def.bodyLength < 2) return nullptr;
  switch (def.tagCode) {
    case 20: return decodeLossless(def.body, def.bodyLength, false, host);
    case 36: return decodeLossless(def.body, def.bodyLength, true, host);
    case 21: case 35: case 90: return decodeJpeg(def.body, def.bodyLength, def.tagCode, host);
    case 6: return decodeWithTables(def.body, def.bodyLength, tables);
    default: return nullptr;
  }
}

BitmapImage* MovieBitmaps::findBitmap(uint16_t id) {
  auto* movie = movie_ ? static_cast<LoadedMovie*>(movie_->timeline()) : nullptr;
  if (!movie) return nullptr;
  const CharacterDef* def = movie->findCharacterById(id);
  if (!def || def->kind != kCharBitmap) return nullptr;
  auto it = images_.find(def);
  if (it != images_.end() && it->second.body == def->body) return it->second.image.get();
  // A new entry, or one whose address a later definition took: decoded
  // afresh; the old image stays for fill sources that may still use it.
  if (it != images_.end()) {
    retired_.push_back(std::move(it->second.image));
    images_.erase(it);
  }
  auto image = decode(*def, *this, movie->jpegTables());
  BitmapImage* out = image.get();
  images_.emplace(def, Decoded{def->body, std::move(image)});
  return out;
}

}  // namespace tq
