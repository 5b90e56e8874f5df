/*
 * Walks the glyph records of a static text definition and turns them into outlines, glyph-run
 * entries, characters or highlight boxes. One template, walkRecords, parses the records and keeps
 * the running font, colour, pen and scale; the public functions hand it different callbacks, and
 * drawStaticTextSelection goes through staticTextGlyphs. The walk fills the caller's matrix before
 * the first glyph callback, so the callbacks may read it. A glyph callback that answers false
 * turns the result into kDamaged, while bytes that run out within a record's leading fields give
 * kOk with whatever earlier records produced.
 */
#include "text/fields/static_text.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "movie/file/tag_stream.h"
#include "player/movie/timeline/font_tags.h"
#include "player/movie/timeline/loaded_movie.h"
#include "text/fields/embedded_font.h"

namespace tq::text {

namespace {

// A font a static text can draw with: any font but those of tag 91.
bool usableFont(const CharacterDef* d) { return d && d->kind == kCharFont && d->tagCode != 91; }

// The glyphs a font's offset table holds: its glyph count, or for a font of
// tag 10 (which has none) the first offset over the entry size.
uint32_t glyphsOf(const CharacterDef& font) {
  if (font.glyphCount) return font.glyphCount;
  if (font.tagCode != 10 || !font.data || font.dataLength < 2) return 0;
  // The offsets count from the start of the table, so the first one is also the table's size in
  // bytes: bytes 06 00 give 6 / 2 = 3 glyphs.
  return uint32_t(font.data[0] | font.data[1] << 8) / 2;
}

// The outline view of a font for glyphShape.
EmbeddedFont outlineView(const CharacterDef& font) {
  EmbeddedFont f;
  f.def = &font;
  f.emSquare = font.tagCode == 75 ? 20480 : 1024;
  // Bit 0x08 selects 4-byte offsets instead of 2-byte ones; a tag 10 font keeps 2-byte offsets
  // whatever its flags hold.
  f.wideOffsets = font.tagCode != 10 && (font.fontFlags & 0x08);
  f.glyphCount = uint16_t(glyphsOf(font));
  return f;
}

// Points of the outlines through the text's matrix.
class MatrixOutlines final : public OutlineSink {
 public:
  // Copies the matrix's values, so a later change to the matrix has no effect here: build this
  // only once the matrix has been read. The sink is held by reference and must outlive this
  // object.
  MatrixOutlines(const MATRIX& m, OutlineSink& out)
      : a_(m.getA()), b_(m.getB()), c_(m.getC()), d_(m.getD()), tx_(double(m.tx)), ty_(double(m.ty)), out_(out) {}
  void beginFill(uint32_t argb) override { out_.beginFill(argb); }
  void moveTo(int32_t x, int32_t y) override { out_.moveTo(X(x, y), Y(x, y)); }
  void lineTo(int32_t x, int32_t y) override { out_.lineTo(X(x, y), Y(x, y)); }
  void curveTo(int32_t cx, int32_t cy, int32_t x, int32_t y) override {
    out_.curveTo(X(cx, cy), Y(cx, cy), X(x, y), Y(x, y));
  }
  void endFill() override { out_.endFill(); }

 private:
  // Rounds halves away from zero (1.5 gives 2, -1.5 gives -2) and limits the result to
  // ±0x3FFFFFFF, because converting a double outside the int32_t range is undefined.
  static int32_t clamp(double v) {
    constexpr double kLimit = 0x3FFFFFFF;
    return int32_t(v < -kLimit ? -kLimit : v > kLimit ? kLimit : v + (v < 0 ? -0.5 : 0.5));
  }
  int32_t X(int32_t x, int32_t y) const { return clamp(a_ * x + c_ * y + tx_); }
  int32_t Y(int32_t x, int32_t y) const { return clamp(b_ * x + d_ * y + ty_); }
  double a_, b_, c_, d_, tx_, ty_;
  OutlineSink& out_;
};

// One walk over the records: `glyph` gets each glyph with the record's
// state; answers kDamaged on a fatal record error.
struct RecordState {
  const CharacterDef* font = nullptr;
  int32_t emSquare = 1024;
  // Opaque black holds until a record sets a colour.
  uint32_t color = 0xFF000000u;
  // 64 bits: a record of 255 advances of 32 bits each cannot overflow.
  int64_t x = 0, y = 0;
  double scale = 0;  // twips per font unit
  uint16_t height = 0;  // twips
};

// The state lives outside the loop, so a record changes just the fields its flags name and
// inherits the rest, including the pen where the previous record left it. Glyphs are reported only
// while a usable font is set. recordEnd runs after each completed record but not when the walk
// stops with kDamaged, so callers must close anything still open themselves.
template <class Glyph, class RecordEnd>
StaticTextRead walkRecords(const uint8_t* body, int32_t length, int tagCode, bool version8Rules,
                           const StaticTextFonts& fonts, MATRIX* matrix, Glyph glyph, RecordEnd recordEnd) {
  if (!body || length <= 0) return StaticTextRead::kOk;
  TagStream s;
  s.init(body, 0, length);
  s.readU16();  // the id
  SRECT bounds;
  s.readRect(bounds);
  MATRIX m;
  s.readMatrix(m);
  s.returnUnusedBytes();
  s.clearBits();
  if (matrix) *matrix = m;
  const int glyphBits = s.readU8(), advanceBits = s.readU8();
  // A header cut short counts as a text without glyphs, not as damage.
  if (s.hasError()) return StaticTextRead::kOk;
  if (glyphBits > 32 || advanceBits > 32) return StaticTextRead::kDamaged;
  RecordState st;
  // Each record reads at least its flags byte: a bounded loop.
  for (;;) {
    const uint8_t flags = s.readU8();
    if (s.hasError() || flags == 0) break;
    if (flags & 8) {
      // The id is read even when there is no font lookup, since the fields after it would
      // otherwise be read from the wrong place.
      const CharacterDef* f = fonts ? fonts(s.readU16()) : (s.readU16(), nullptr);
      st.font = usableFont(f) ? f : nullptr;
      st.emSquare = st.font && st.font->tagCode == 75 ? 20480 : 1024;
    }
    if (flags & 4) {
      st.color = s.readColor(tagCode == 33);
    }
    // Offsets are signed 16-bit values that replace the pen position instead of adding to it:
    // 0xFFEC puts x at -20.
    if (flags & 1) st.x = int16_t(s.readU16());
    if (flags & 2) st.y = int16_t(s.readU16());
    // The height belongs to the font flag but is stored after the colour and offsets, hence the
    // second test of the same bit.
    if (flags & 8) {
      const uint16_t height = s.readU16();
      st.height = height;
      // The integer step truncates: 0x10000 / 20480 is 3, not 3.2. A height of 240 with a tag 75
      // font scales by 240 / 20480 = 0.01172 under version 8 rules and by 3 * 240 / 65536 =
      // 0.01099 before. With an em of 1024 the step is exactly 64 and both agree.
      st.scale = version8Rules ? double(height) / st.emSquare
                               : double(int64_t(0x10000 / st.emSquare) * height) / 65536.0;
    }
    const int count = s.readU8();
    if (s.hasError()) break;
    const int64_t bits = int64_t(glyphBits + advanceBits) * count;
    // Rounds up to whole bytes: 3 entries of 5 + 9 bits are 42 bits, so 41 / 8 + 1 = 6 bytes. An
    // empty record needs its own case, as the formula would give 1.
    const int64_t bytes = count ? (bits - 1) / 8 + 1 : 0;
    if (bytes > int64_t(length) - s.position()) return StaticTextRead::kDamaged;
    const uint32_t glyphs = st.font ? glyphsOf(*st.font) : 0;
    // The entries start at this byte: no bits of earlier records remain.
    s.clearBits();
    for (int i = 0; i < count; ++i) {
      const uint32_t index = glyphBits ? s.readBits(glyphBits) : 0;
      const int32_t advance = s.readSignedBits(advanceBits);
      // A glyph the font does not hold is skipped where it stands.
      if (st.font && glyphs && index >= glyphs) continue;
      if (st.font && !glyph(st, index)) return StaticTextRead::kDamaged;
      // The pen moves after the callback, so a glyph sees the position it starts at. Glyphs of a
      // record without a font still get here.
      st.x += advance;
    }
    s.returnUnusedBytes();
    s.clearBits();
    recordEnd(st);
  }
  return StaticTextRead::kOk;
}

}  // namespace

StaticTextRead drawStaticText(const uint8_t* body, int32_t length, int tagCode, bool version8Rules,
                              const StaticTextFonts& fonts, OutlineSink& sink) {
  // The walk reads the text matrix before any glyph; the glyphs go
  // through it.
  MATRIX textMatrix;
  // Built at the first glyph, because its constructor copies the matrix and textMatrix is not
  // filled until the walk has begun.
  std::optional<MatrixOutlines> placed;
  bool filling = false;
  auto glyph = [&](const RecordState& st, uint32_t index) {
    if (!placed) placed.emplace(textMatrix, sink);
    const EmbeddedFont f = outlineView(*st.font);
    // Both offsets of the glyph must lie in the font's data (a font whose
    // data was refused keeps its glyph count): else it draws nothing.
    const int64_t entry = f.wideOffsets ? 4 : 2;
    // The glyph's own offset and the next one are both needed: index 3 with 2-byte entries takes
    // (3 + 2) * 2 = 10 bytes. Answering true leaves the glyph blank but lets the pen advance.
    if (!st.font->data || (int64_t(index) + 2) * entry > st.font->dataLength) return true;
    const uint8_t* shape = nullptr;
    int32_t shapeLength = 0;
    if (!glyphShape(f, uint16_t(index), &shape, &shapeLength)) return false;
    // The fill opens at the first glyph that has a shape, so a record that draws nothing sends no
    // empty fill.
    if (!filling) {
      placed->beginFill(st.color);
      filling = true;
    }
    return drawGlyphOutline(shape, shapeLength, st.scale, st.x, st.y, *placed);
  };
  // Each record's glyphs are one fill of its colour.
  auto recordEnd = [&](const RecordState&) {
    if (filling) placed->endFill();
    filling = false;
  };
  const StaticTextRead r = walkRecords(body, length, tagCode, version8Rules, fonts, &textMatrix, glyph, recordEnd);
  // A walk that stops with kDamaged inside a record never reaches recordEnd, so its open fill is
  // closed here.
  if (filling) placed->endFill();
  return r;
}

namespace {

// The character a glyph index stands for in a font with a code table
// (fonts 48 and 75), or -1.
int32_t glyphCode(const CharacterDef& f, uint32_t index) {
  if ((f.tagCode != 48 && f.tagCode != 75) || !f.data) return -1;
  const uint32_t at = fontCodeTableOffset(f);
  const int64_t size = (f.fontFlags & 0x04) ? 2 : 1;
  // The whole code must lie in the data: with 2-byte codes at offset 100, index 4 needs 100 + 5 *
  // 2 = 110 bytes.
  if (at == 0xffffffffu || int64_t(at) + (int64_t(index) + 1) * size > f.dataLength) return -1;
  const uint8_t* c = f.data + at + int64_t(index) * size;
  return size == 2 ? int32_t(c[0] | c[1] << 8) : int32_t(c[0]);
}

}  // namespace

StaticTextRead drawStaticTextAdvanced(const uint8_t* body, int32_t length, int tagCode, bool version8Rules,
                                      const StaticTextFonts& fonts, const StaticTextAdvanced& a, OutlineSink& sink,
                                      bool* upright) {
  *upright = false;
  if (!body || length <= 0) return StaticTextRead::kOk;
  {
    // A separate stream reads the header first, so that the caller learns whether the matrix
    // qualifies before any glyph is emitted.
    TagStream s;
    s.init(body, 0, length);
    s.readU16();
    SRECT bounds;
    s.readRect(bounds);
    MATRIX m;
    s.readMatrix(m);
    if (s.hasError()) return StaticTextRead::kOk;
    const double ma = m.getA(), md = m.getD();
    // Written as !(ma > 0) so that zero, negative and NaN scales are all refused. The two scales
    // may differ by a millionth of the first.
    if (m.getB() != 0 || m.getC() != 0 || !(ma > 0) || std::fabs(ma - md) > ma * 1e-6) return StaticTextRead::kOk;
  }
  *upright = true;
  MATRIX textMatrix;
  std::optional<MatrixOutlines> placed;
  auto glyph = [&](const RecordState& st, uint32_t index) {
    if (!placed) placed.emplace(textMatrix, sink);
    const EmbeddedFont f = outlineView(*st.font);
    const int64_t entry = f.wideOffsets ? 4 : 2;
    if (!st.font->data || (int64_t(index) + 2) * entry > st.font->dataLength) return true;
    const uint8_t* shape = nullptr;
    int32_t shapeLength = 0;
    if (!glyphShape(f, uint16_t(index), &shape, &shapeLength)) return false;
    // The check above makes one factor enough for both axes.
    const double scale = textMatrix.getA();
    const double ppt = a.pixelsPerTwip * scale;
    const CharacterDef::AlignZone* zone = glyphAlignZone(*st.font, glyphCode(*st.font, index));
    GlyphOutlineMaking making{&a.shared, shape, shapeLength, st.emSquare, zone};
    AdvancedGlyphRequest q;
    setShapeIdentity(q, shape, size_t(std::max(shapeLength, 0)), st.emSquare, alignZoneIdentity(zone));
    // A length from glyphShape is a non-negative int32_t, which leaves the top bit free to keep a
    // shape with an alignment zone apart from the same shape without one.
    if (zone) q.shapeLength |= 0x80000000u;
    q.code = index;
    // Text units go to node twips, then to pixels: x 200 at scale 1 with tx 40, 0.05 pixels per
    // twip and origin 10 gives 240 * 0.05 + 10 = 22.
    q.penX = (double(st.x) * scale + double(textMatrix.tx)) * a.pixelsPerTwip + a.originX;
    q.penY = (double(st.y) * scale + double(textMatrix.ty)) * a.pixelsPerTwip + a.originY;
    // Scale times em gives back the height in twips, so 240 twips at 0.05 pixels per twip is 12
    // pixels. The older integer step carries over: a tag 75 font then gets 11.25.
    q.sizePixels = float(st.scale * st.emSquare * ppt);
    q.gridFit = a.settings.gridFit;
    const bool bold = st.font->fontFlags & 0x01, italic = st.font->fontFlags & 0x02;
    q.cutoffs = advancedCutoffs(a.settings, st.font->fontName, bold, italic, st.color & 0xFFFFFF, q.sizePixels);
    q.centreShift = a.centreShift;
    q.colorMode = a.colorMode;
    q.movieVersion = a.version;
    q.makeOutline = makeGlyphOutline;
    q.context = &making;
    q.whenPainted = true;
    tq::GlyphEntry e;
    if (advancedGlyphEntry(a.shared, q, st.color, &e)) {
      // The two vectors grow together, so an index in one matches the other, and both pointers
      // must be set. An entry that does not draw from an image adds nothing, yet the glyph counts
      // as handled and gets no outline.
      if (drawsFromImage(e)) {
        a.glyphs->push_back(e);
        tq::GlyphSettings gs;
        gs.fontSize = q.sizePixels;
        gs.colorType = csmColorType(st.color & 0xFFFFFF);
        gs.insideCutoff = gs.adjustedInside = q.cutoffs.inside;
        gs.outsideCutoff = gs.adjustedOutside = q.cutoffs.outside;
        a.glyphSettings->push_back(gs);
      }
      return true;
    }
    // No image for it (too large, say): its outline, filled alone.
    placed->beginFill(st.color);
    const bool drawn = drawGlyphOutline(shape, shapeLength, st.scale, st.x, st.y, *placed);
    placed->endFill();
    return drawn;
  };
  return walkRecords(body, length, tagCode, version8Rules, fonts, &textMatrix, glyph, [](const RecordState&) {});
}

namespace {

// The character glyph `index` of a font stands for, by its code table;
// false when it has none.
bool glyphCharacter(const CharacterDef& f, uint32_t index, char16_t* out) {
  const uint8_t* codes = nullptr;
  int64_t available = 0;
  bool wide = false;
  if (!f.data || f.dataLength <= 0) return false;
  if (f.tagCode == 48 || f.tagCode == 75) {
    const uint32_t at = fontCodeTableOffset(f);
    if (at == 0xffffffffu || int64_t(at) > f.dataLength) return true;
    codes = f.data + at;
    available = f.dataLength - int64_t(at);
    wide = f.fontFlags & 0x04;
  } else if (f.fontInfoData && f.fontInfoLength > 0) {
    // Font information: name length, name, flags (bit 0 wide codes), a
    // language byte in its second form, then the codes.
    const int64_t nameLength = f.fontInfoData[0];
    // With a 5-byte name the codes start at 1 + 5 + 1 = 7, or at 8 for tag 62 with its language
    // byte.
    const int64_t at = 1 + nameLength + 1 + (f.fontInfoTag == 62 ? 1 : 0);
    if (at > f.fontInfoLength) return true;
    wide = f.fontInfoData[1 + nameLength] & 0x01;
    codes = f.fontInfoData + at;
    available = f.fontInfoLength - at;
  }
  const int64_t size = wide ? 2 : 1;
  // Also covers a font with neither kind of table, where codes is still null.
  if (!codes || int64_t(index) * size + size > available) return false;
  *out = wide ? char16_t(codes[index * 2] | codes[index * 2 + 1] << 8) : char16_t(codes[index]);
  return true;
}

}  // namespace

StaticTextRead staticTextCharacters(const uint8_t* body, int32_t length, int tagCode, const StaticTextFonts& fonts,
                                    std::u16string* out) {
  out->clear();
  auto glyph = [&](const RecordState& st, uint32_t index) {
    char16_t c;
    if (glyphCharacter(*st.font, index, &c)) out->push_back(c);
    return true;
  };
  // Neither scale nor position matters for characters, so the version rule is arbitrary and no
  // matrix is requested. After kDamaged, out still holds the characters found up to that point.
  return walkRecords(body, length, tagCode, true, fonts, nullptr, glyph, [](const RecordState&) {});
}

StaticTextRead staticTextGlyphs(const uint8_t* body, int32_t length, int tagCode, bool version8Rules,
                                const StaticTextFonts& fonts, const std::function<bool(const StaticGlyph&)>& visit) {
  MATRIX m;
  int32_t charIndex = 0, inRun = 0;
  bool stopped = false;
  auto glyph = [&](const RecordState& st, uint32_t index) {
    // Counted before the character lookup, so glyphs without a character use up a run index but no
    // charIndex: if the middle one of three has none, the others get charIndex 0 and 1 but
    // indexInRun 0 and 2.
    const int32_t run = inRun++;
    char16_t ch;
    if (stopped || !glyphCharacter(*st.font, index, &ch)) return true;
    StaticGlyph g;
    g.font = st.font;
    g.color = st.color;
    g.charIndex = charIndex++;
    g.indexInRun = run;
    g.height = st.height;
    const double ma = m.getA(), mb = m.getB(), mc = m.getC(), md = m.getD();
    g.a = ma * st.scale, g.b = mb * st.scale, g.c = mc * st.scale, g.d = md * st.scale;
    g.tx = ma * double(st.x) + mc * double(st.y) + double(m.tx);
    g.ty = mb * double(st.x) + md * double(st.y) + double(m.ty);
    EmbeddedFont f;
    if (openEmbeddedFont(st.font, &f) == FontOpen::kOk && index < f.glyphCount) {
      const uint8_t* adv = st.font->data + f.advanceTable + int64_t(index) * 2;
      g.hasBox = true;
      g.boxXmin = 0;
      g.boxXmax = int16_t(adv[0] | adv[1] << 8);
      g.boxYmin = -int32_t(f.ascent);
      g.boxYmax = f.descent;
    }
    // Stopping is remembered in a flag because answering false would report damage. The walk goes
    // on silently, so damage in later records is still reported.
    if (!visit(g)) stopped = true;
    return true;
  };
  return walkRecords(body, length, tagCode, version8Rules, fonts, &m, glyph, [&](const RecordState&) { inRun = 0; });
}

StaticTextRead drawStaticTextSelection(const uint8_t* body, int32_t length, int tagCode, bool version8Rules,
                                       const StaticTextFonts& fonts, const std::vector<uint8_t>& selected,
                                       uint32_t argb, OutlineSink& sink) {
  auto at = [](double v) {
    constexpr double kLimit = 0x3FFFFFFF;
    return int32_t(std::clamp(std::round(v), -kLimit, kLimit));
  };
  return staticTextGlyphs(body, length, tagCode, version8Rules, fonts, [&](const StaticGlyph& g) {
    // charIndex only grows, so once it passes the end of selected no later glyph can be selected.
    if (size_t(g.charIndex) >= selected.size()) return false;
    if (!selected[size_t(g.charIndex)] || !g.hasBox) return true;
    // 32 twips along each of the glyph's axes, in its font units.
    const double ax = std::hypot(g.a, g.b), ay = std::hypot(g.c, g.d);
    if (!(ax > 0) || !(ay > 0)) return true;
    const double gx = 32 / ax, gy = 32 / ay;
    const double x0 = g.boxXmin - gx, x1 = g.boxXmax + gx, y0 = g.boxYmin - gy, y1 = g.boxYmax + gy;
    const double xs[4] = {x0, x1, x1, x0}, ys[4] = {y0, y0, y1, y1};
    sink.beginFill(argb);
    // The fifth step returns to the first corner and closes the outline.
    for (int k = 0; k <= 4; ++k) {
      const double u = xs[k % 4], v = ys[k % 4];
      const int32_t X = at(g.a * u + g.c * v + g.tx), Y = at(g.b * u + g.d * v + g.ty);
      if (k == 0) sink.moveTo(X, Y);
      else sink.lineTo(X, Y);
    }
    sink.endFill();
    return true;
  });
}

}  // namespace tq::text
