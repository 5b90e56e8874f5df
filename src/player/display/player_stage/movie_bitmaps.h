// MovieBitmaps: the bitmaps one movie defines, as the shape parser's bitmap
// fills find them (a CharacterLookup per defining movie).
//
// Each bitmap character gets its holder on first lookup: a BitmapImage that
// knows where its tag is (header read first), decoded by bitmap/decode
// there (a bitmap that does not decode is none, not tried again),
// registered in the player's ResourceTracker, purged when unused for long
// enough (or on a memory warning) and decoded again on the next lock. Fills hold the image's lock while prepared, so a purge never frees
// pixels a fill reads.
//
// The movie is reached through its weak timeline handle: a closed movie's
// bitmaps read as none, and its images cannot rebuild (their source data
// reports itself gone). Images stay with the lookup, since fill sources
// point at them while a node's render cache lives.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "bitmap/decode/bitmap_decode.h"
#include "surface/image/bitmap_image.h"
#include "render/shapes/shape_host.h"

namespace tq {

class LoadedMovie;
class MovieJpegTables;
class TimelineHandle;
struct CharacterDef;

class MovieBitmaps final : public CharacterLookup {
 public:
  // The sizes a bitmap may have when no player governs it (a lookup made
  // without one, the static decode): 8191 a side, 16,777,215 pixels.
  static constexpr int32_t kMaxSide = 8191;
  static constexpr int64_t kMaxPixels = 16777215;

  explicit MovieBitmaps(LoadedMovie* movie);
  ~MovieBitmaps();
  MovieBitmaps(const MovieBitmaps&) = delete;
  MovieBitmaps& operator=(const MovieBitmaps&) = delete;

  // The image of bitmap character id (pixels decoded when first locked);
  // null for an unknown id, another kind or a closed movie.
  BitmapImage* findBitmap(uint16_t id) override;
  const CharacterDef* findFont(uint16_t id) override;
  const CharacterDef* findFontNamed(const char* name, uint8_t style) override;
  void fontDamaged() override;
  int definedByScript3() override;
  BitmapDecodeHost& host() { return *host_; }

  // A bitmap entry decoded in full at once (tests use it); null when it
  // gives no pixels.
  static std::unique_ptr<BitmapImage> decode(const CharacterDef& def, ImageDecodeHost& sizes,
                                             MovieJpegTables* tables = nullptr);
  // The shared JPEG tables a movie's tag 8 makes (the player's factory).
  static std::unique_ptr<MovieJpegTables> makeJpegTables();

 private:
  class Source;
  struct Entry {
    const uint8_t* body;
    std::unique_ptr<BitmapImage> image;
  };
  TimelineHandle* movie_;
  BitmapDecodeHost* host_;
  std::unique_ptr<Source> source_;  // outlives every image below
  std::map<const CharacterDef*, Entry> images_;
  std::vector<std::unique_ptr<BitmapImage>> retired_;
};

}  // namespace tq
