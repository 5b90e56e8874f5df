// Advanced anti-aliased glyph images for the text layer's painters: a
// glyph's outline (font units, y down) rendered from its distance field at
// a pixel size and pen position, with the stroke modulation cutoffs its
// font, size, colour and the text's thickness and sharpness choose.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "player/movie/timeline/loaded_movie.h"
#include "text/antialias/csm_tables.h"
#include "text/antialias/distance_field.h"

namespace tq {
class PlatformCriticalSection;
}

namespace tq::text {

class AntiAliasingTableSet;

// What a text's advanced drawing depends on beyond the glyph: its grid
// fitting, thickness (-200..200) and sharpness (-400..400), the stroke
// modulation tables script installed for its movie, and whether the movie
// left its anti-alias switch at the default (then those tables are read).
struct AdvancedTextSettings {
  int32_t gridFit = 1;  // 0 none, 1 pixel, 2 subpixel
  float thickness = 0, sharpness = 0;
  CsmTableList scriptTables;
  bool defaultSwitch = true;
  bool operator==(const AdvancedTextSettings& o) const;
};

// The tables script installed on a movie, as the cutoff choice reads them
// (sizes as script gave them).
CsmTableList scriptCsmTables(const LoadedMovie::TextRenderingTable& table);

// A text's own settings as its movie gives them (the text settings tag):
// renderer type 0 normal, 1 advanced, 3 not given; grid fit 0 none,
// 1 pixel, 2 subpixel, 7 not given.
struct TextSettingsRecord {
  int32_t rendererType = 3, gridFit = 7;
  float thickness = 0, sharpness = 0;
};
// The first byte holds the type (bits 6-7) and the grid fit (bits 3-5),
// then thickness and sharpness as little-endian floats. Without data the
// record stays unset; data that ends early leaves what it lacks 0 (type
// and grid fit 0 when even the first byte is missing).
TextSettingsRecord parseTextSettings(const uint8_t* data, size_t length, bool present);

// Whether a text is drawn with advanced anti-aliasing: the movie-wide
// switch script set (999: none), else the text's own type (3: none), else
// advanced from version 8; never at a stage factor of 5 or more.
bool usesAdvancedAntiAliasing(int32_t movieSwitch, int32_t textType, int movieVersion, int factor);
// The grid fitting of advanced text: the text's own (7: none set, pixel
// fitting; values other than 0 to 2 none).
int32_t advancedGridFit(int32_t textGridFit);

// The built-in stroke modulation tables, made once for the process.
const CsmTableList& builtInCsmTables();

// The cutoffs for text of a font (name and style) at a pixel size and
// colour (0xRRGGBB).
CsmCutoffs advancedCutoffs(const AdvancedTextSettings& settings, const std::string& fontName, bool bold, bool italic,
                           uint32_t rgb, float sizePixels);

// Collects an outline as path records, in the units and orientation it is
// given in (font units, y down).
class OutlineRecorder {
 public:
  void moveTo(float x, float y);
  void lineTo(float x, float y);
  void curveTo(float cx, float cy, float x, float y);
  // The outline of what was recorded (valid while the recorder lives).
  TextGlyphOutline outline(float emSize, uint32_t code) const;
  bool empty() const { return records_.size() < 2; }

 private:
  void grow(float x, float y);
  std::vector<PathRecord> records_;
  int32_t contours_ = 0;
  float xMin_ = 0, yMin_ = 0, xMax_ = 0, yMax_ = 0;
};

// A coverage image (one byte a pixel, rows top down) and the device pixel
// of its top-left corner.
struct AdvancedGlyphImage {
  std::vector<uint8_t> bits;
  int32_t width = 0, height = 0, left = 0, top = 0;
};

// Renders the outline at sizePixels per em with the pen (the glyph's
// origin) at (penX, penY) device pixels, the cutoffs given and the grid
// fitting; centreShift (movies from version 9) samples pixel centres. The
// image depends on the pen's fractions only. False leaves `out` empty: no
// outline, a size or pen that is not finite or too far out, or an image
// past the renderer's side limit (the caller draws such glyphs as
// outlines).
bool renderAdvancedGlyph(const TextGlyphOutline& outline, float sizePixels, double penX, double penY, int32_t gridFit,
                         CsmCutoffs cutoffs, bool centreShift, AdvancedGlyphImage* out);
// The same from an outline normalized already.
bool renderAdvancedGlyph(const NormalizedOutline* outline, float sizePixels, double penX, double penY,
                         int32_t gridFit, CsmCutoffs cutoffs, bool centreShift, AdvancedGlyphImage* out);

// The hash of the glyph-identity keys: each 4-byte block adds its first
// 16-bit half, then h = (h << 16) ^ (second half << 11) ^ h, h += h >> 11;
// one to three trailing bytes mixed in; the final mix h ^= h << 3,
// += >> 5, ^= << 2, += >> 15, ^= << 10. It starts as the length.
uint32_t superFastHash(const uint8_t* data, size_t length);

// The process's distance-field outline cache as the painters use it: the
// set and the lock that guards it (the globals lock).
struct SharedOutlines {
  AntiAliasingTableSet* set = nullptr;
  PlatformCriticalSection* lock = nullptr;
};

// The normalized outline of a glyph known by its shape bytes and its
// font's em square: a copy of the one the shared cache holds (so it is
// drawn without the lock), else `make`'s, which goes into the cache. Two
// fonts with the same glyph data share entries. Without a cache, `make`'s.
// Null when `make` gives none. The caller frees it (freeNormalizedOutline).
NormalizedOutline* sharedNormalizedOutline(const SharedOutlines& shared, const uint8_t* shape, size_t length,
                                           int32_t emSquare, NormalizedOutline* (*make)(void* context),
                                           void* context);

}  // namespace tq::text
