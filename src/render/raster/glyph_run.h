// Glyph-run fills (kinds 3 and 4): one fill carries the glyphs of a text
// with their pixel positions, colours and rendering settings; the text
// renderer produces each glyph's coverage image when a painted row first
// needs it (through a GlyphImageCache), and the span routines blend the
// glyph colour by the coverage into the lanes below. Kind 4 reads one
// coverage byte a pixel (or a colour image), kind 3 three coverages a
// pixel (red, green, blue), optionally one or two thirds of a pixel to
// the right.
//
// The stage makes them for advanced (distance-field) text: an entry comes
// with its image when one was cached already, else with what its
// producer needs to make it at the first painted row.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/port/port.h"
#include "surface/image/expanded_pixel.h"

namespace tq {

class FillSource;
class RasterArena;
class GlyphRunRecord;

// A glyph image as the text renderer hands it. Rows are stored bottom-up:
// row r of the glyph (from its top row) is image row height - 1 - r, each
// `width` elements long. A coverage image holds a byte a pixel (kind 4) or
// a 32-bit word a pixel (kind 3: red, green and blue coverages in bits
// 16-23, 8-15 and 0-7); a kind-3 word with a non-zero top byte n stands
// for n + 1 uncovered pixels, the words it covers unread. A colour image
// (format kColorImage, kind 4 only) holds straight ARGB words.
struct GlyphImage {
  static constexpr uint16_t kColorImage = 1;
  uint16_t format = 0;
  uint16_t width = 0, height = 0;
  const void* bits = nullptr;
};

// The rendering settings a glyph's image is produced with (compared as
// seven 32-bit values when a record looks them up).
struct GlyphSettings {
  float fontSize = 16.0f;
  int32_t colorType = 0;
  float insideCutoff = 0.5f;
  float outsideCutoff = -0.56f;
  float scale = 1.0f;
  float adjustedInside = 0.0f;
  float adjustedOutside = 0.0f;
};

struct GlyphEntry {
  // Pixels: right and bottom exclusive.
  int32_t left = 0, right = 0, top = 0, bottom = 0;
  uint32_t color = 0;  // straight ARGB
  const GlyphImage* image = nullptr;  // null until produced
  // What the text renderer needs to produce the image.
  float fontSize = 0.0f, scale = 0.0f;
  uint8_t style = 0;
  uint32_t glyphIndex = 0;
  // The producer's own record of how to make the image (null: none). It
  // stays the entry's until the record hands it back (dropSource).
  void* source = nullptr;
  uint16_t settingsIndex = 0;
  uint8_t imageState = 0;  // 1: the glyph needs no image
  uint8_t subpixelMode = 0;  // 0, 1 or 2 thirds of a pixel (kind 3 with gamma)
  uint8_t gamma = 0;  // blend in 1.8 gamma space
  uint8_t luminanceClass = 1;  // 1..7 (luminanceClass of the colour)
};

// The text renderer's cache that makes and holds glyph images. produce is
// called under the host's pixel lock, from any band worker, at most once
// for an entry (null: the glyph has nothing to draw, and is not asked
// again); release hands an image back (freed when nothing else holds it);
// dropSource frees an entry's source, made or not, when the record lets
// the entry go.
class GlyphImageCache {
 public:
  virtual const GlyphImage* produce(const GlyphRunRecord& record, GlyphEntry& entry) = 0;
  virtual void release(const GlyphImage* image) = 0;
  virtual void dropSource(void* source) {}

 protected:
  ~GlyphImageCache() = default;
};

// 1 to 7 by L = 3 red + 6 green + blue: below 255, 765, 1275, 1530, 1785,
// 2040, else 7.
int luminanceClass(uint32_t argb);

// The per-thread line state of a glyph-run fill: the glyphs crossing the
// row last selected, sorted by x. The fill's own (inside the record) keeps
// its list on the heap; a band copy's lives in the worker's arena.
struct GlyphLinePaint {
  struct Pair {
    int32_t left, right;
    GlyphEntry* entry;
  };
  GlyphRunRecord* record = nullptr;
  RasterArena* arena = nullptr;  // null: the list is the heap's
  int32_t currentLine = 0x7fff;
  int32_t lowerLimit = -32767, nextChange = -32767;
  uint32_t startIndex = 0;
  uint32_t cachedIndex = 0;
  int32_t cachedX = 0;
  Pair* line = nullptr;
  uint32_t lineCount = 0, lineCapacity = 0;

  // Builds the line list for a row (no change while the row stays between
  // lowerLimit and nextChange); images still missing are produced.
  void selectLine(int32_t row);
  // Composites the glyphs crossing row y between x0 and x1 into lanes
  // (lanes[0] is pixel x0), by the fill's kind.
  void composite(bool perChannel, int32_t y, int32_t x0, int32_t x1, ExpandedPixel* lanes);

 private:
  bool append(const Pair& p);
};

// What a renderer keeps beside a record for its images (a GPU renderer's
// copies of them): it goes when the record hands its images back.
class GlyphRunCompanion {
 public:
  virtual ~GlyphRunCompanion() = default;
};

class GlyphRunRecord : public GlyphLinePaint {
 public:
  GlyphRunRecord();
  ~GlyphRunRecord();
  GlyphRunRecord(const GlyphRunRecord&) = delete;
  GlyphRunRecord& operator=(const GlyphRunRecord&) = delete;

  // The producer of glyph images and the lock it runs under (the host's
  // pixel lock, set at preparation).
  void setImageCache(GlyphImageCache* cache) { cache_ = cache; }
  GlyphImageCache* imageCache() const { return cache_; }
  void setPixelLock(SpinLock* lock) { lock_ = lock; }

  // Appends a copy of the entry with the settings' index (the settings
  // appended when new); with the reset flag set the list is emptied first.
  void addGlyph(const GlyphEntry& entry, const GlyphSettings& settings);
  void setResetFlag() { reset_ = true; }
  // Hands every held image and entry source back (under the pixel lock)
  // and empties the lists; the record takes new glyphs after it.
  void releaseImages();
  // The same, and frees the lists and the settings (the fill's release).
  void freeContents();
  // Sorts the glyphs by top row (once after glyphs were added).
  void sortGlyphs();

  uint32_t glyphCount() const { return uint32_t(entries_.size()); }
  GlyphEntry& glyph(uint32_t i) { return entries_[i]; }
  // Glyph i's image, produced now when it has none yet (null: nothing to
  // draw), for a renderer that draws the entries itself.
  const GlyphImage* imageOf(uint32_t i) { return i < entries_.size() ? ensureImage(entries_[i]) : nullptr; }
  GlyphRunCompanion* companion() const { return companion_.get(); }
  void setCompanion(std::unique_ptr<GlyphRunCompanion> c) { companion_ = std::move(c); }
  const GlyphSettings& settings(uint16_t i) const { return settings_[i]; }
  uint32_t settingsCount() const { return uint32_t(settings_.size()); }

  // A band worker's paint state: the glyphs shared, its own line list in
  // the worker's arena (null when the arena is out of memory).
  GlyphLinePaint* copyForThread(RasterArena& arena);

 private:
  friend struct GlyphLinePaint;
  struct Keyed {
    int32_t top;
    uint32_t entry;  // index into entries_
  };
  // The entry's image, produced under the pixel lock when it has none yet
  // (null: nothing to draw).
  const GlyphImage* ensureImage(GlyphEntry& entry);
  void handBackImages();
  std::vector<GlyphEntry> entries_;
  std::vector<Keyed> sorted_;
  std::vector<GlyphSettings> settings_;
  GlyphImageCache* cache_ = nullptr;
  SpinLock* lock_ = nullptr;
  SpinLock ownLock_;  // without a host's lock
  std::unique_ptr<GlyphRunCompanion> companion_;
  bool reset_ = false;
  bool sortedValid_ = true;
};

// The span routines of the two kinds (installed by FillSource::prepare).
void glyphRunPerChannel(FillSource* fill, int32_t x0, int32_t x1, ExpandedPixel* lanes);
void glyphComposite(FillSource* fill, int32_t x0, int32_t x1, ExpandedPixel* lanes);
// One pixel of either kind over transparent, into the fill's colour.
void glyphSamplePixel(FillSource* fill, int32_t x);

// The blending tables (exposed for tests): T decodes 1.8 gamma, E0
// encodes back, E1..E7 remap a coverage by luminance class.
const uint8_t* glyphGammaDecode();
const uint8_t* glyphGammaEncode();
const uint8_t* glyphCoverageTable(int luminanceClass);

}  // namespace tq
