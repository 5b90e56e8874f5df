// MovieBitmaps: the bitmaps one movie defines, as the shape parser's bitmap
// fills find them (a CharacterLookup per defining movie). A bitmap is
// decoded on first use and kept as long as the lookup: fill sources point
// at the image while the node's render cache lives.
//
// Decoding is done here, in the stage, with the image codecs as they are:
// lossless tags (20, 36: zlib rows of formats 3, 4 and 5) are inflated and
// widened to premultiplied 32-bit pixels; JPEG tags 21, 35 and 90 go
// through the JPEG decoder with its alpha plane; tag 6 takes the movie's
// shared tables (tag 8), which the stage has the player make with the
// codecs' SharedJpegTables. The movie is reached through its weak timeline handle, so
// a closed movie's bitmaps read as none.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "bitmap/codecs/image_decode_host.h"
#include "bitmap/image/bitmap_image.h"
#include "render/shapes/shape_host.h"

namespace tq {

class LoadedMovie;
class MovieJpegTables;
class TimelineHandle;
struct CharacterDef;

class MovieBitmaps final : public CharacterLookup, public ImageDecodeHost {
 public:
  // The largest bitmap a movie may define: 8191 pixels a side and
  // 16,777,215 pixels in all.
  static constexpr int32_t kMaxSide = 8191;
  static constexpr int64_t kMaxPixels = 16777215;

  explicit MovieBitmaps(LoadedMovie* movie);
  ~MovieBitmaps();
  MovieBitmaps(const MovieBitmaps&) = delete;
  MovieBitmaps& operator=(const MovieBitmaps&) = delete;

  // The decoded image of bitmap character id; null for an unknown id,
  // another kind, a closed movie or data that does not decode.
  BitmapImage* findBitmap(uint16_t id) override;
  bool isBitmapSizeValid(int32_t width, int32_t height) override;
  int32_t getRootMovieVersion() override { return version_; }

  // The image of a bitmap entry (tests use it directly); null on failure.
  static std::unique_ptr<BitmapImage> decode(const CharacterDef& def, ImageDecodeHost& host,
                                             MovieJpegTables* tables = nullptr);
  // The shared JPEG tables a movie's tag 8 makes (the player's factory).
  static std::unique_ptr<MovieJpegTables> makeJpegTables();

 private:
  struct Decoded {
    const uint8_t* body;
    std::unique_ptr<BitmapImage> image;  // null: failed, not tried again
  };
  TimelineHandle* movie_;
  int32_t version_;
  std::map<const CharacterDef*, Decoded> images_;
  std::vector<std::unique_ptr<BitmapImage>> retired_;
};

}  // namespace tq
