/*
 * Turns font baselines into per-entry vertical offsets for laid-out text. computeBaselines fills a
 * six-slot table relative to a dominant baseline; placeBaselines takes such a table and stores a
 * baselineOffset in the extension of glyph, graphic and group entries, recursing into groups with
 * the table each group carries.
 */
#include "text/layout/baselines.h"

#include "text/fonts/sfnt/sfnt_font.h"
#include "text/layout/justification.h"

namespace tq::text {

namespace {

// A zero upem yields 0 instead of a division by zero. Example: value 500 at size 20 with upem 1000
// gives 10.
int32_t scaled(int32_t value, int32_t size, uint32_t upem) {
  if (value == 0 || upem == 0) return 0;
  return mulDivRound(value, size, static_cast<int32_t>(upem));
}


}  // namespace

void computeBaselines(EngineErrorCode* error, fonts::SfntFont* font, int32_t size, int32_t dominant, bool vertical,
                      BaselineTable* out) {
  uint32_t upem = fonts::unitsPerEm(font);
  for (int i = 0; i < 6; ++i) {
    int32_t v = font != nullptr ? fonts::baseline(error, font, i, vertical ? 1 : 0) : 0;
    out->values[i] = scaled(v, size, upem);
  }
  // Copied out before the loop, which turns values[dominant] itself into 0 on the way. A dominant
  // outside 0 to 5 shifts nothing.
  int32_t zero = dominant >= 0 && dominant < 6 ? out->values[dominant] : 0;
  for (int i = 0; i < 6; ++i) out->values[i] -= zero;
}

void placeBaselines(LayoutBuffer* b, int32_t first, int32_t end, const int32_t* table) {
  for (int32_t i = first; i < end; ++i) {
    LayoutEntry& e = b->entries[i];
    const EntryExtension* x = e.extension;
    int a = x->alignmentBaseline < 6 ? x->alignmentBaseline : 3;
    int d = x->dominantBaseline;
    int r = e.rotation() & 3;
    int32_t offset;
    if (e.kind() >= kEntryGlyph && e.kind() <= 3) {
      auto* font = static_cast<fonts::SfntFont*>(e.font);
      uint32_t upem = fonts::unitsPerEm(font);
      int32_t own = 0;
      EngineErrorCode err = 0;
      // Upright or upside-down glyphs use the font's own baseline; quarter-turned ones are
      // measured along their advance, full for 0, half for 1 and zero for the rest.
      if (r == 0 || r == 2) {
        if (font != nullptr && d < 6) own = scaled(fonts::baseline(&err, font, d, 0), e.fontSize, upem);
      } else if (font != nullptr && (d == 0 || d == 1)) {
        int32_t advance = scaled(fonts::advanceWidth(&err, font, static_cast<uint32_t>(e.code)), e.fontSize, upem);
        own = d == 0 ? advance : advance / 2;
      }
      if (err != 0) fonts::setFirstError(&b->error, err);
      offset = table[a] - own + x->baselineShift;
    } else if (e.kind() == kEntryGraphic) {
      const int32_t* box = static_cast<const int32_t*>(e.content);
      int32_t left = box ? box[0] : 0, right = box ? box[1] : 0, top = box ? box[2] : 0, bottom = box ? box[3] : 0;
      // A half turn negates and swaps the edges: top 8, bottom -2 become top 2, bottom -8.
      if (r == 2) {
        int32_t t = -bottom;
        bottom = -top;
        top = t;
      } else if (r == 1) {  // a quarter turn counter-clockwise: y takes x
        top = right;
        bottom = left;
      } else if (r == 3) {
        top = -left;
        bottom = -right;
      }
      int32_t own = (d == 2 || d == 3 || d == 5) ? bottom : (d == 0 || d == 4) ? top : d == 1 ? (top + bottom) / 2 : 0;
      offset = table[a] - own + x->baselineShift;
    } else if (LayoutBuffer* g = groupBuffer(e)) {
      // For a group the font field holds its baseline table, not a font; it may be null.
      const int32_t* record = static_cast<const int32_t*>(e.font);
      int32_t value;
      if (r & 1) {
        // Summed in 64 bits so that long groups cannot overflow before halving.
        int64_t width = 0;
        for (int32_t k = 0; k < g->count; ++k) {
          const LayoutEntry& n = g->entries[k];
          if (justificationClass(n) != kJcLineEnd) width += static_cast<int64_t>(n.extension->spacingBefore) + n.xAdvance + n.spacingAfter;
        }
        value = static_cast<int32_t>(width / 2);
        if (r == 1) value = -value;
      } else {
        int32_t centre = record != nullptr ? record[1] : 0;
        value = r == 2 ? centre : -centre;
      }
      offset = value + table[1];
      static const int32_t kZero[6] = {0, 0, 0, 0, 0, 0};
      placeBaselines(g, 0, g->count, record != nullptr ? record : kZero);
    } else {
      // Other kinds keep the offset they had.
      continue;
    }
    setExtensionField(b, i, &EntryExtension::baselineOffset, offset);
  }
}

}  // namespace tq::text
