// Font definitions (tags 48 and 75) for tests, fuzz seeds and tools, and
// their font-information (62) record. Glyph shapes are shape records with
// one fill bit and no line bits (ShapeRecords(1, 0)), in the em square of
// the tag: 1024 units for 48, 20,480 for 75, y growing downwards from the
// baseline. Nothing is checked: a hostile definition is as easy to write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shape_encoder.h"

namespace tq::moviewriter {

struct FontGlyph {
  uint16_t code = 0;
  std::vector<uint8_t> shape;  // ShapeRecords::finish() of the outline
  int16_t advance = 0;
  ShapeBounds bounds;
};

struct FontKerning {
  uint16_t first = 0, second = 0;
  int16_t adjust = 0;
};

struct FontDefinition {
  std::string name;
  bool bold = false, italic = false;
  bool smallText = false;  // pixel-aligned small text (0x20)
  bool layout = true;
  uint8_t language = 1;
  // Written wide when asked or needed (offsets past 65535, codes past 255).
  bool wideOffsets = false, wideCodes = false;
  int16_t ascent = 0, descent = 0, leading = 0;
  std::vector<FontGlyph> glyphs;  // sorted by code for a lookup to find them
  std::vector<FontKerning> kerning;
  // Replaces the kerning count written (a count beyond the records).
  std::optional<uint16_t> kerningCountOverride;
};

// The body of tag 48 or 75: id, flags, language, name, glyph count, the
// offset table with the code table's offset, shapes, then the layout.
std::vector<uint8_t> fontDefinition(uint16_t id, const FontDefinition& font);
// The body of tag 62 for a font: id, name, flags (bold, italic, wide
// codes), language, the code table (16-bit codes).
std::vector<uint8_t> fontInformation2(uint16_t id, const FontDefinition& font);

// A static text (the body of tag 11, or 33 with `withAlpha`): id, bounds,
// an identity matrix, the glyph and advance field widths, one record (font
// id, colour, pen x and y, height, all in twips) with the glyph entries as
// given, and the end byte. Glyph fields wider than 32 bits are written as
// zero bits above the index.
struct StaticGlyph {
  uint32_t index = 0;
  int32_t advance = 0;  // twips
};
struct StaticTextRecord {
  uint16_t fontId = 1;
  uint32_t argb = 0xFF000000u;
  int16_t x = 0, y = 0;
  uint16_t height = 240;
  std::vector<StaticGlyph> glyphs;
};
std::vector<uint8_t> staticTextDefinition(uint16_t id, int32_t width, int32_t height, const StaticTextRecord& record,
                                          int glyphBits, int advanceBits, bool withAlpha = false);
// The entries of a string in a font: each character's glyph (its index in
// font.glyphs) advancing by the glyph's advance at `heightTwips` in an em of
// `emSquare`, truncated; characters the font lacks are left out.
std::vector<StaticGlyph> staticGlyphsOf(const FontDefinition& font, const std::string& text, int32_t heightTwips,
                                        int32_t emSquare);

// A TrueType or OpenType file's glyphs for the codes given (those the file
// maps), read with FreeType unscaled: quadratic contours map exactly, each
// unit scaled by emSquare / the file's units per em (10 for a 2048-unit
// font into 20,480), cubic segments are split into quadratics; the advance,
// ascent, descent and the legacy kerning pairs of the file. Throws
// std::runtime_error when the file does not open.
FontDefinition fontFromFile(const std::string& path, const std::vector<uint16_t>& codes, int32_t emSquare,
                            const std::string& name);

// How a description's `font` line reads its file: fontFromFile, set by
// whoever links the fonts library (the command does); without a reader the
// line is refused. It may throw std::runtime_error.
using FontFileReader = FontDefinition (*)(const std::string& path, const std::vector<uint16_t>& codes,
                                          int32_t emSquare, const std::string& name);
void setDescriptionFontReader(FontFileReader reader);

}  // namespace tq::moviewriter
