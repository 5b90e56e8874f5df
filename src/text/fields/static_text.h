// Static text of a movie (definition tags 11 and 33): runs of glyph
// indices into the movie's fonts with positions, colours and heights.
// The reader walks them once per use, every read checked against the
// definition; it draws the glyphs' outlines and gives the characters the
// glyphs stand for (the fonts' code tables).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "geometry/geometry.h"
#include <vector>

#include "text/antialias/glyph_run_images.h"
#include "text/fields/embedded_text_renderer.h"

namespace tq {
struct CharacterDef;
}

namespace tq::text {

// The defining movie's font of an id, or null.
using StaticTextFonts = std::function<const CharacterDef*(uint16_t id)>;

enum class StaticTextRead {
  kOk,
  // The records break a rule the player treats as fatal (more than 32
  // glyph or advance bits, glyph entries past the data, a glyph offset or
  // shape outside its font): the caller puts the player into the abort
  // state.
  kDamaged,
};

// Draws every glyph's outline, each record's colour as its fill, in the
// definition's twips (its text matrix applied). `body` is the whole tag
// body, id first; `tagCode` 33 reads colours with alpha. `version8Rules`
// scales glyphs by height / units-per-em in floating point (older movies
// by the 16.16 integer step). A glyph at or beyond a font's glyph count is
// skipped and does not advance; without a font, glyphs draw nothing but
// advance.
StaticTextRead drawStaticText(const uint8_t* body, int32_t length, int tagCode, bool version8Rules,
                              const StaticTextFonts& fonts, OutlineSink& sink);

// Static text drawn with advanced anti-aliasing, for a node drawn upright
// at a uniform scale: node twips (x, y) land on target pixels (x *
// pixelsPerTwip + originX, y * pixelsPerTwip + originY).
struct StaticTextAdvanced {
  double pixelsPerTwip = 1.0 / 20, originX = 0, originY = 0;
  AdvancedTextSettings settings;
  SharedOutlines shared;
  bool centreShift = true;
  int32_t colorMode = kGlyphGrey;
  int32_t version = 10;
  std::vector<tq::GlyphEntry>* glyphs = nullptr;
  std::vector<tq::GlyphSettings>* glyphSettings = nullptr;
};
// Each glyph that can be drawn from its distance field becomes a
// glyph-run entry (its image held); the others (too large, no image)
// have their outlines go to `sink` as drawStaticText draws them. The
// font's alignment zones (tag 73) for the glyph's character go with its
// outline. `*upright` is false, and nothing drawn, when the text's own
// matrix rotates, skews, mirrors or scales unevenly (the caller draws
// outlines instead).
StaticTextRead drawStaticTextAdvanced(const uint8_t* body, int32_t length, int tagCode, bool version8Rules,
                                      const StaticTextFonts& fonts, const StaticTextAdvanced& advanced,
                                      OutlineSink& sink, bool* upright);

// The characters of the glyphs in record order, each looked up in its
// font's code table (16-bit codes with the wide-codes flag). Glyphs of a
// record without a font, or of a font without codes, give nothing.
StaticTextRead staticTextCharacters(const uint8_t* body, int32_t length, int tagCode, const StaticTextFonts& fonts,
                                    std::u16string* out);

// One glyph of a static text that stands for a character, as the text
// snapshot's queries see it.
struct StaticGlyph {
  const CharacterDef* font = nullptr;
  uint32_t color = 0;       // ARGB
  int32_t charIndex = 0;    // among the text's characters
  int32_t indexInRun = 0;   // among its record's glyphs
  uint16_t height = 0;      // twips
  // Font units to the definition's twips (its text matrix applied).
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  // The glyph's box in font units (fonts with a layout only): from the
  // pen to its advance, ascent above to descent below the baseline.
  bool hasBox = false;
  int32_t boxXmin = 0, boxXmax = 0, boxYmin = 0, boxYmax = 0;
};
// Calls visit for every glyph staticTextCharacters gives a character
// for, in the same order; stops when visit answers false.
StaticTextRead staticTextGlyphs(const uint8_t* body, int32_t length, int tagCode, bool version8Rules,
                                const StaticTextFonts& fonts, const std::function<bool(const StaticGlyph&)>& visit);

// The selection highlight: each selected glyph's box (selected[i] for
// character i; characters past the bytes are not selected) grown by 32
// twips on every side, a quadrilateral filled in argb, in the definition's
// twips. Drawn before the glyphs, so it lies under them.
StaticTextRead drawStaticTextSelection(const uint8_t* body, int32_t length, int tagCode, bool version8Rules,
                                       const StaticTextFonts& fonts, const std::vector<uint8_t>& selected,
                                       uint32_t argb, OutlineSink& sink);

}  // namespace tq::text
