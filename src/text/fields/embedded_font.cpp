/*
 * Gives a checked view of a font's tables and uses it to find glyphs, scale metrics, measure runs
 * and locate shapes. openEmbeddedFont must come first: it proves that the code and advance tables
 * lie inside the data, and later lookups read them without further bounds checks. The view points
 * into the CharacterDef and copies no tables, so the definition and its data must outlive it.
 */
#include "text/fields/embedded_font.h"

#include <algorithm>
#include <cstdlib>

#include "player/movie/timeline/font_tags.h"
#include "player/movie/timeline/loaded_movie.h"

namespace tq::text {

namespace {

uint32_t readEntry(const uint8_t* p, bool wide) {
  return wide ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
              : uint32_t(p[0] | p[1] << 8);
}

// Does no range check: index must be below glyphCount, as any result of glyphIndexOf other than
// 0xffff is.
int16_t advanceOf(const EmbeddedFont& f, uint16_t index) {
  const uint8_t* p = f.def->data + f.advanceTable + size_t(index) * 2;
  return int16_t(p[0] | p[1] << 8);
}

int32_t kerningOf(const EmbeddedFont& f, char16_t a, char16_t b) {
  if (!f.def->kerning) return 0;
  // The left unit fills the high half of the key, so order matters: 'a' then 'b' is 0x00610062.
  auto k = f.def->kerning->find(uint32_t(a) << 16 | uint32_t(b));
  return k == f.def->kerning->end() ? 0 : k->second;
}

}  // namespace

FontOpen openEmbeddedFont(const CharacterDef* def, EmbeddedFont* out) {
  *out = EmbeddedFont{};
  if (!def || def->kind != kCharFont || def->tagCode == 91 || !(def->fontFlags & 0x80)) return FontOpen::kNone;
  if (!def->data || def->dataLength <= 0 || def->dataLength == 0x7fffffff) return FontOpen::kDamaged;
  // Filled locally and copied out only on success. After a failure the caller holds a view with a
  // null def, which the functions below treat as no font.
  EmbeddedFont f;
  f.def = def;
  f.emSquare = def->tagCode == 75 ? 20480 : 1024;
  f.wideCodes = def->fontFlags & 0x04;
  f.wideOffsets = def->fontFlags & 0x08;
  f.pixelAligned = def->fontFlags & 0x20;
  f.glyphCount = def->glyphCount;
  const uint32_t codes = fontCodeTableOffset(*def);
  const int64_t n = def->glyphCount;
  // Code table, ascent, descent, leading and advances must all lie inside.
  const int64_t advances = int64_t(codes) + n * (f.wideCodes ? 2 : 1) + 6;
  // The 6 bytes before the advances hold ascent, descent and leading. With 100 wide codes at
  // offset 1000, advances start at 1206 and the data must reach 1406. The 64-bit sum cannot wrap
  // past the check.
  if (codes == 0xffffffffu || advances + n * 2 > def->dataLength) return FontOpen::kDamaged;
  f.codeTable = codes;
  f.advanceTable = uint32_t(advances);
  const uint8_t* m = def->data + advances - 6;
  f.ascent = int16_t(m[0] | m[1] << 8);
  f.descent = int16_t(m[2] | m[3] << 8);
  *out = f;
  return FontOpen::kOk;
}

uint16_t glyphIndexOf(const EmbeddedFont& font, uint16_t code) {
  if (!font.def || font.def->tagCode == 91) return 0xffff;
  const uint8_t* table = font.def->data + font.codeTable;
  // Each step halves [low, high]: a table in any order ends the search in
  // at most 17 steps, every probe inside it. One loop per code width.
  auto search = [&](auto codeAt) -> uint16_t {
    // With no glyphs high starts at -1, so the loop is skipped and nothing is read.
    int32_t low = 0, high = int32_t(font.glyphCount) - 1;
    while (low <= high) {
      const int32_t mid = (low + high) / 2;
      const uint16_t at = codeAt(mid);
      if (at == code) return uint16_t(mid);
      if (at < code)
        low = mid + 1;
      else
        high = mid - 1;
    }
    return 0xffff;
  };
  if (font.wideCodes) return search([table](int32_t k) { return uint16_t(table[k * 2] | table[k * 2 + 1] << 8); });
  // One-byte entries stop at 255, so a larger code finds no glyph.
  return search([table](int32_t k) { return uint16_t(table[k]); });
}

EmbeddedMetrics embeddedMetrics(const EmbeddedFont& font, int32_t sizeTwips) {
  EmbeddedMetrics m;
  if (!font.def) return m;
  // Widened before abs, since the most negative 32-bit size has no positive 32-bit counterpart. An
  // ascent of 900 at 240 twips and em 1024 gives 210, the fraction dropped.
  const uint64_t size = uint64_t(std::abs(int64_t(sizeTwips)));
  // The 16-bit values divided unsigned, as the font tables hold them.
  m.ascent = int32_t(uint64_t(uint16_t(font.ascent)) * size / uint64_t(font.emSquare));
  m.descent = int32_t(uint64_t(uint16_t(font.descent)) * size / uint64_t(font.emSquare));
  m.middle = int32_t((int64_t(m.ascent) + m.descent) / 2);
  return m;
}

int64_t measureEmbeddedRun(const EmbeddedFont& font, const char16_t* text, int32_t n, char16_t following,
                           const EmbeddedRunStyle& style, int64_t* advances, int64_t* trailingKerning,
                           uint16_t* glyphs) {
  if (trailingKerning) *trailingKerning = 0;
  if (!font.def || n <= 0) return 0;
  const bool modern = style.version >= 8;
  const bool kerning = modern && style.kerning && font.def->kerning;
  const int64_t spacing = modern ? style.letterSpacingTwips : 0;
  const bool round = font.pixelAligned && style.version >= 7;
  const int64_t size = std::abs(int64_t(style.sizeTwips));
  const int64_t em = font.emSquare;
  int64_t width = 0;
  for (int32_t i = 0; i < n; ++i) {
    const uint16_t index = glyphIndexOf(font, text[i]);
    if (glyphs) glyphs[i] = index;
    int64_t step = 0;
    if (index != 0xffff) {
      int64_t e = advanceOf(font, index);
      if (kerning) {
        const char16_t next = i + 1 < n ? text[i + 1] : following;
        const int64_t k = kerningOf(font, text[i], next);
        e += k;
        // The last step already includes this kerning, so adding the reported value takes it back
        // out, up to rounding. A pair of -100 at size 1024 and em 1024 reports 100. It stays 0 if
        // the last unit has no glyph.
        if (i == n - 1 && trailingKerning) *trailingKerning = -(size * k / em);
      }
      // Spacing is added before rounding, so the rounded step covers both. An advance of 555 at
      // 240 twips and em 1024 gives 130, which rounds up to 140, while 120 stays 120.
      step = size * e / em + spacing;
      if (round) step = (step + 19) / 20 * 20;
    }
    if (advances) advances[i] = step;
    width += step;
  }
  return width;
}

bool glyphShape(const EmbeddedFont& font, uint16_t index, const uint8_t** data, int32_t* length) {
  *data = nullptr;
  *length = 0;
  if (!font.def || index >= font.glyphCount) return false;
  const int64_t entry = font.wideOffsets ? 4 : 2;
  const uint8_t* table = font.def->data;
  // Offsets count from the start of the data, where the offset table itself begins; the next entry
  // marks this glyph's end.
  int64_t start = readEntry(table + index * entry, font.wideOffsets);
  int64_t end = readEntry(table + (index + 1) * entry, font.wideOffsets);
  // Read as signed, wide offsets from 0x80000000 up turn negative, and such a start is refused
  // below.
  if (font.wideOffsets) start = int32_t(start), end = int32_t(end);
  if (start < 0 || start >= font.def->dataLength) return false;
  // A bad end is not a failure: the shape then runs to the end of the data, so length is only an
  // upper bound for whoever decodes the records.
  if (end < start || end > font.def->dataLength) end = font.def->dataLength;
  *data = table + start;
  *length = int32_t(end - start);
  return true;
}

}  // namespace tq::text
