// Reading a movie's embedded font for measuring and drawing runs: the
// font's layout (code table, ascent and descent, advances, kerning) and
// glyph shapes, every read checked against the font's data. A damaged
// font answers `kDamaged` (the caller puts the player into the abort
// state) and measures 0 or draws nothing.
#pragma once

#include <cstdint>

namespace tq {
struct CharacterDef;
}

namespace tq::text {

enum class FontOpen { kOk, kNone, kDamaged };

struct EmbeddedFont {
  const CharacterDef* def = nullptr;
  int32_t emSquare = 1024;  // 20,480 for fonts of tag 75
  uint32_t codeTable = 0;   // offsets from the data start
  uint32_t advanceTable = 0;
  int16_t ascent = 0, descent = 0;
  bool wideCodes = false, wideOffsets = false;
  bool pixelAligned = false;  // the small-text bit
  uint16_t glyphCount = 0;
};

// The view of a font usable for text: a font (kind 3) with a layout, not
// of tag 91. kNone for anything else; kDamaged when its tables do not lie
// inside its data.
FontOpen openEmbeddedFont(const CharacterDef* def, EmbeddedFont* out);

// The glyph of a code unit by binary search of the code table, or 0xFFFF.
// The search runs at most log2(glyph count) + 1 steps inside the table
// whatever order a hostile table holds.
uint16_t glyphIndexOf(const EmbeddedFont& font, uint16_t code);

// Ascent, descent and their middle for a size in twips (its absolute
// value), in twips.
struct EmbeddedMetrics {
  int32_t ascent = 0, descent = 0, middle = 0;
};
EmbeddedMetrics embeddedMetrics(const EmbeddedFont& font, int32_t sizeTwips);

// How a run is measured: the movie version decides kerning, letter
// spacing and pixel rounding (see measureEmbeddedRun).
struct EmbeddedRunStyle {
  uint32_t version = 12;
  int32_t sizeTwips = 240;
  bool kerning = false;           // the format asks for kerning
  int32_t letterSpacingTwips = 0;
};

// The advance of each unit in twips (advances may be null) and the run's
// width. Below version 8 no kerning and no letter spacing; pixel rounding
// (each step up to a multiple of 20) when the font is pixel-aligned, from
// version 7. A unit without a glyph advances 0. With kerning the pair
// (unit, next unit; the last unit pairs with `following`, 0 for none) is
// added, and the last pair's kerning, negated and scaled, is written to
// trailingKerning. Products are 64-bit: sizes up to 65,535 twips times
// advances up to 65,534 units do not overflow.
// Each unit's glyph (0xFFFF for none) goes to glyphs when it is not null.
int64_t measureEmbeddedRun(const EmbeddedFont& font, const char16_t* text, int32_t n, char16_t following,
                           const EmbeddedRunStyle& style, int64_t* advances, int64_t* trailingKerning,
                           uint16_t* glyphs = nullptr);

// The shape records of a glyph (inside the font's data) or false when its
// offset lies outside the data: a damaged font.
bool glyphShape(const EmbeddedFont& font, uint16_t index, const uint8_t** data, int32_t* length);

}  // namespace tq::text
