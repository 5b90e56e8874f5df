// Glyphs of embedded fonts that carry OpenType data (font tag 91) for
// advanced text: the font opened once through the font engine over its
// definition's data, a character's glyph id, and a glyph's outline in a
// 1024-unit em (y down, as shape fonts' outlines are recorded) for the
// distance-field renderer. The same lookup answers shape fonts through
// their code table, so callers ask one function whatever the font.
//
// Not drawn from here yet: in this player such fonts reach the screen
// only through the text engine's lines, whose glyph runs (positions,
// transforms, the engine's own images) are that engine's work; these are
// the pieces those runs take for their advanced glyphs.
#pragma once

#include <cstdint>

#include "player/movie/timeline/loaded_movie.h"
#include "text/antialias/advanced_glyphs.h"

namespace tq::fonts {
struct SfntFont;
struct SfntSource;
struct GlyphScaler;
class EngineAllocator;
}  // namespace tq::fonts

namespace tq::text {

// The font engine's view of one tag-91 definition (its data must outlive
// it). Data that opens as no font leaves it closed: it has no glyphs.
class OpenTypeGlyphSource {
 public:
  explicit OpenTypeGlyphSource(const CharacterDef& font);
  ~OpenTypeGlyphSource();
  OpenTypeGlyphSource(const OpenTypeGlyphSource&) = delete;
  OpenTypeGlyphSource& operator=(const OpenTypeGlyphSource&) = delete;

  bool open() const { return font_ != nullptr; }
  // The glyph id of a character code; -1 when the font has none (its
  // glyph 0, the missing glyph, counts as none).
  int32_t glyphForCode(uint32_t code);
  // The glyph's outline at 1024 units per em, y down (the engine's y
  // negated), curves as quadratics; `slant` shears it as a synthesized
  // italic (x + 0.2 y, y up). False when the engine has no outline for it
  // or fails reading it (`out` then holds nothing usable).
  bool outline(uint32_t glyph, bool slant, OutlineRecorder* out);

 private:
  fonts::EngineAllocator* allocator_ = nullptr;
  fonts::SfntSource* source_ = nullptr;
  fonts::SfntFont* font_ = nullptr;
  fonts::GlyphScaler* scaler_ = nullptr;  // made with the first outline
  bool noScaler_ = false;
};

// The glyph index of a character code in any embedded font: for a shape
// font the binary search of its code table (at `codeTableOffset`, as
// fontCodeTableOffset gave it), for a tag-91 font its glyph id through the
// font engine (`opened`, when the caller keeps the font open over many
// codes; else it is opened for this one). -1: no glyph for the code.
int32_t fontGlyphIndexForCode(const CharacterDef& font, uint32_t codeTableOffset, uint32_t code,
                              OpenTypeGlyphSource* opened = nullptr);

}  // namespace tq::text
