/*
 * Serializes font and static text records into tag bodies, without checking what it is given. A
 * font definition is laid out in two passes: the sizes of the shapes first decide how wide the
 * offsets are, then the offset table is built apart and copied in front of the shapes. Glyph order
 * ties the parts together, since shapes, codes, advances and bounds are separate runs over the
 * same list. Static text refers to glyphs by their position in that list, so reordering a font's
 * glyphs invalidates entries made earlier.
 */
#include "font_writer.h"

namespace tq::moviewriter {

namespace {

uint8_t fontFlags(const FontDefinition& f, bool wideOffsets, bool wideCodes) {
  return uint8_t((f.layout ? 0x80 : 0) | (f.smallText ? 0x20 : 0) | (wideOffsets ? 0x08 : 0) |
                 (wideCodes ? 0x04 : 0) | (f.italic ? 0x02 : 0) | (f.bold ? 0x01 : 0));
}

// One code above 255, in a glyph or a kerning pair, widens them all, because a single flag covers
// both tables.
bool needsWideCodes(const FontDefinition& f) {
  for (const FontGlyph& g : f.glyphs)
    if (g.code > 255) return true;
  for (const FontKerning& k : f.kerning)
    if (k.first > 255 || k.second > 255) return true;
  return f.wideCodes;
}

}  // namespace

std::vector<uint8_t> fontDefinition(uint16_t id, const FontDefinition& f) {
  const bool wideCodes = needsWideCodes(f);
  // Shapes after the table; the offsets count from the table's start.
  size_t shapes = 0;
  for (const FontGlyph& g : f.glyphs) shapes += g.shape.size();
  const size_t n = f.glyphs.size();
  // Tested with 2-byte entries: 95 glyphs make a 192-byte table, so shapes of up to 65,343 bytes
  // still fit narrow offsets.
  const bool wideOffsets = f.wideOffsets || (n + 1) * 2 + shapes > 0xffff;
  const size_t entry = wideOffsets ? 4 : 2;
  TagBody table;
  size_t at = (n + 1) * entry;
  auto offset = [&](size_t v) { wideOffsets ? table.u32(uint32_t(v)) : table.u16(uint16_t(v)); };
  for (const FontGlyph& g : f.glyphs) {
    offset(at);
    at += g.shape.size();
  }
  offset(at);  // the code table follows the shapes
  TagBody b;
  b.u16(id).u8(fontFlags(f, wideOffsets, wideCodes)).u8(f.language).u8(uint8_t(f.name.size()));
  b.bytes(f.name.data(), f.name.size()).u16(uint16_t(n)).bytes(table.data());
  for (const FontGlyph& g : f.glyphs) b.bytes(g.shape);
  for (const FontGlyph& g : f.glyphs) wideCodes ? b.u16(g.code) : b.u8(uint8_t(g.code));
  // Without layout the body ends at the code table, and kerning and metrics are dropped.
  if (!f.layout) return b.data();
  b.u16(uint16_t(f.ascent)).u16(uint16_t(f.descent)).u16(uint16_t(f.leading));
  for (const FontGlyph& g : f.glyphs) b.u16(uint16_t(g.advance));
  for (const FontGlyph& g : f.glyphs) b.rect(g.bounds.xmin, g.bounds.xmax, g.bounds.ymin, g.bounds.ymax);
  b.u16(f.kerningCountOverride.value_or(uint16_t(f.kerning.size())));
  for (const FontKerning& k : f.kerning) {
    wideCodes ? b.u16(k.first).u16(k.second) : b.u8(uint8_t(k.first)).u8(uint8_t(k.second));
    b.u16(uint16_t(k.adjust));
  }
  return b.data();
}

std::vector<uint8_t> staticTextDefinition(uint16_t id, int32_t width, int32_t height, const StaticTextRecord& r,
                                          int glyphBits, int advanceBits, bool withAlpha) {
  TagBody b;
  b.u16(id).rect(0, width, 0, height).matrix({});
  b.u8(uint8_t(glyphBits)).u8(uint8_t(advanceBits));
  b.u8(0x80 | 0x08 | 0x04 | 0x01 | 0x02).u16(r.fontId);
  const uint8_t red = uint8_t(r.argb >> 16), green = uint8_t(r.argb >> 8), blue = uint8_t(r.argb);
  if (withAlpha)
    b.rgba(red, green, blue, uint8_t(r.argb >> 24));
  else
    b.rgb(red, green, blue);
  b.u16(uint16_t(r.x)).u16(uint16_t(r.y)).u16(r.height).u8(uint8_t(r.glyphs.size()));
  BitWriter bits;
  for (const StaticGlyph& g : r.glyphs) {
    // A 40-bit field is written as 8 zero bits and then the 32-bit index.
    if (glyphBits > 32) bits.bits(0, glyphBits - 32);
    bits.bits(g.index, glyphBits > 32 ? 32 : glyphBits);
    bits.signedBits(g.advance, advanceBits);
  }
  b.bytes(bits.finish());
  b.u8(0);
  return b.data();
}

std::vector<StaticGlyph> staticGlyphsOf(const FontDefinition& font, const std::string& text, int32_t heightTwips,
                                        int32_t emSquare) {
  std::vector<StaticGlyph> out;
  // Unsigned, so bytes from 128 up match codes 128 to 255 instead of turning negative.
  for (unsigned char c : text)
    for (size_t i = 0; i < font.glyphs.size(); ++i)
      if (font.glyphs[i].code == c) {
        // The product is taken in 64 bits: 240 * 11390 / 20480 gives 133.
        out.push_back({uint32_t(i), int32_t(int64_t(heightTwips) * font.glyphs[i].advance / emSquare)});
        break;
      }
  return out;
}

std::vector<uint8_t> fontInformation2(uint16_t id, const FontDefinition& f) {
  TagBody b;
  b.u16(id).u8(uint8_t(f.name.size())).bytes(f.name.data(), f.name.size());
  b.u8(uint8_t((f.smallText ? 0x20 : 0) | (f.italic ? 0x04 : 0) | (f.bold ? 0x02 : 0) | 0x01)).u8(f.language);
  for (const FontGlyph& g : f.glyphs) b.u16(g.code);
  return b.data();
}

}  // namespace tq::moviewriter
