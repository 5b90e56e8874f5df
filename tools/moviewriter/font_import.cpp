// Glyph outlines of a font file through FreeType, for the writer's font
// definitions.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "font_writer.h"

namespace tq::moviewriter {

namespace {

// Collects one glyph's outline as shape records. The callbacks below scale FreeType's coordinates
// and flip y, then call moveTo, lineTo and conicTo, which write steps relative to the pen and
// widen the bounds.
struct OutlineSink {
  ShapeRecords records{1, 0};
  double scale = 1;
  int32_t x = 0, y = 0;  // the pen, in em-square units (y down)
  bool first = true;
  ShapeBounds bounds;
  bool any = false;

  int32_t sx(FT_Pos v) const { return int32_t(std::lround(double(v) * scale)); }
  int32_t sy(FT_Pos v) const { return int32_t(std::lround(-double(v) * scale)); }
  // The first point replaces the default bounds, so a glyph lying off the origin doesn't have 0,0
  // counted in its box.
  void grow(int32_t px, int32_t py) {
    if (!any) bounds = ShapeBounds{px, px, py, py};
    bounds.xmin = std::min(bounds.xmin, px), bounds.xmax = std::max(bounds.xmax, px);
    bounds.ymin = std::min(bounds.ymin, py), bounds.ymax = std::max(bounds.ymax, py);
    any = true;
  }
  void moveTo(int32_t px, int32_t py) {
    // Only the first contour's move also selects fill 1; later contours keep that fill and just
    // move the pen.
    if (first) records.change(std::make_pair(px, py), 1);
    else records.moveTo(px, py);
    first = false;
    x = px, y = py;
    grow(px, py);
  }
  void lineTo(int32_t px, int32_t py) {
    if (px != x || py != y) records.line(px - x, py - y);
    x = px, y = py;
    grow(px, py);
  }
  void conicTo(int32_t cx, int32_t cy, int32_t px, int32_t py) {
    records.curve(cx - x, cy - y, px - cx, py - cy);
    x = px, y = py;
    // The control point counts towards the bounds, so the box may be larger than the curve but
    // still holds it.
    grow(cx, cy);
    grow(px, py);
  }
};

OutlineSink* sinkOf(void* user) { return static_cast<OutlineSink*>(user); }

// A callback returning 0 lets FT_Outline_Decompose go on; a nonzero value would end the walk.
int moveCb(const FT_Vector* to, void* u) {
  sinkOf(u)->moveTo(sinkOf(u)->sx(to->x), sinkOf(u)->sy(to->y));
  return 0;
}
int lineCb(const FT_Vector* to, void* u) {
  sinkOf(u)->lineTo(sinkOf(u)->sx(to->x), sinkOf(u)->sy(to->y));
  return 0;
}
int conicCb(const FT_Vector* c, const FT_Vector* to, void* u) {
  OutlineSink* s = sinkOf(u);
  s->conicTo(s->sx(c->x), s->sy(c->y), s->sx(to->x), s->sy(to->y));
  return 0;
}
// A cubic as two quadratics split at its middle (font files of cubic
// outlines only; TrueType outlines have none).
int cubicCb(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* u) {
  OutlineSink* s = sinkOf(u);
  // The pen is held scaled and flipped, so it is turned back into font units before mixing with
  // FreeType's points.
  const double x0 = s->x / s->scale, y0 = -s->y / s->scale;
  // With x at 0, 0, 100, 100 the middle is (0 + 300 + 100) / 8 = 50 and the controls are 0 and
  // 100. The middle is halfway between both controls, so the two curves join without a corner.
  const double mx = (x0 + 3 * (c1->x + c2->x) + to->x) / 8, my = (y0 + 3 * (c1->y + c2->y) + to->y) / 8;
  const double q1x = (x0 + 3 * c1->x) / 4, q1y = (y0 + 3 * c1->y) / 4;
  const double q2x = (3 * c2->x + to->x) / 4, q2y = (3 * c2->y + to->y) / 4;
  auto X = [&](double v) { return int32_t(std::lround(v * s->scale)); };
  auto Y = [&](double v) { return int32_t(std::lround(-v * s->scale)); };
  s->conicTo(X(q1x), Y(q1y), X(mx), Y(my));
  s->conicTo(X(q2x), Y(q2y), s->sx(to->x), s->sy(to->y));
  return 0;
}

}  // namespace

FontDefinition fontFromFile(const std::string& path, const std::vector<uint16_t>& codes, int32_t emSquare,
                            const std::string& name) {
  FT_Library lib;
  if (FT_Init_FreeType(&lib)) throw std::runtime_error("FreeType does not start");
  FT_Face face;
  if (FT_New_Face(lib, path.c_str(), 0, &face)) {
    FT_Done_FreeType(lib);
    throw std::runtime_error("font file does not open: " + path);
  }
  const double scale = double(emSquare) / face->units_per_EM;
  FontDefinition f;
  f.name = name;
  f.ascent = int16_t(std::lround(face->ascender * scale));
  // FreeType's descender is negative below the baseline, while the definition holds a positive
  // depth: -434 at scale 10 becomes 4340.
  f.descent = int16_t(std::lround(-face->descender * scale));
  f.leading = int16_t(std::max<long>(0, std::lround((face->height - face->ascender + face->descender) * scale)));
  std::vector<uint16_t> sorted(codes);
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::vector<FT_UInt> indexes;
  const FT_Outline_Funcs funcs{moveCb, lineCb, conicCb, cubicCb, 0, 0};
  for (uint16_t code : sorted) {
    const FT_UInt gi = FT_Get_Char_Index(face, code);
    // Glyph index 0 means the font lacks the code. Unscaled loading keeps coordinates in font
    // units, which `scale` expects.
    if (!gi || FT_Load_Glyph(face, gi, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING)) continue;
    OutlineSink sink;
    sink.scale = scale;
    if (face->glyph->format == FT_GLYPH_FORMAT_OUTLINE)
      FT_Outline_Decompose(&face->glyph->outline, &funcs, &sink);
    // A glyph without contours, such as a space, still gets an end record and its advance.
    sink.records.end();
    FontGlyph g;
    g.code = code;
    g.shape = sink.records.finish();
    g.advance = int16_t(std::clamp<long>(std::lround(face->glyph->metrics.horiAdvance * scale), -32768, 32767));
    g.bounds = sink.bounds;
    f.glyphs.push_back(std::move(g));
    // Stays parallel to f.glyphs, so a kerning pair found by index can be written with the codes.
    indexes.push_back(gi);
  }
  if (FT_HAS_KERNING(face)) {
    for (size_t a = 0; a < indexes.size(); ++a)
      for (size_t b = 0; b < indexes.size(); ++b) {
        FT_Vector k;
        if (FT_Get_Kerning(face, indexes[a], indexes[b], FT_KERNING_UNSCALED, &k) || !k.x) continue;
        f.kerning.push_back({f.glyphs[a].code, f.glyphs[b].code, int16_t(std::lround(k.x * scale))});
      }
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return f;
}

}  // namespace tq::moviewriter
