/*
 * Draws a text field set in embedded fonts in one of two forms: filled outlines sent to an
 * OutlineSink, or glyph images composited onto a CoverageCanvas. Both drawFieldOutlines and
 * drawFieldImages hand a local Painter to paintField, which fixes the order of background, border,
 * selection, glyphs, underline and caret. Glyph shapes are decoded by drawGlyphOutline on either
 * path; the image path feeds it to the rasterizer or to the advanced renderer and can keep the
 * result in a cache. The renderer's raster_ and rasterError_ are reused from glyph to glyph, and
 * setAdvanced drops kept images when its settings change, because the cache key does not hold
 * them.
 */
#include "text/fields/embedded_text_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "player/movie/timeline/loaded_movie.h"
#include "text/fields/field_drawing.h"
#include "text/fields/rich_edit.h"

namespace tq::text {

namespace {

// Bits of a glyph's shape records, most significant first, never past the
// data: a read past it sets `over` and gives 0.
struct GlyphBits {
  const uint8_t* p;
  // Length of the data in bits, held in 64 bits so that a byte count times 8 cannot overflow.
  int64_t bits;
  int64_t at = 0;
  // Stays set once raised, so a caller may read several values in a row and test it once before
  // using them.
  bool over = false;
  // Reads n bits as an unsigned number; n = 0 reads nothing and gives 0. From the byte 0xA0 (1010
  // 0000) the first u(3) gives 5.
  uint32_t u(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      if (at >= bits) {
        over = true;
        return 0;
      }
      // The high bits of the position choose the byte and the low three the bit, counted from the
      // top: position 10 is byte 1, bit 5.
      v = v << 1 | ((p[at >> 3] >> (7 - (at & 7))) & 1);
      ++at;
    }
    return v;
  }
  int32_t s(int n) {
    // A width of 0 is legal in the data and means 0; leaving here also keeps the shift by n - 1
    // below from being negative.
    if (n <= 0) return 0;
    uint32_t v = u(n);
    // Sign extension: with n = 5 the bits 11110 read as 30, bit 4 is set, and filling the bits
    // above gives -2. A full 32-bit value needs none, and shifting by 32 would be undefined.
    if (n < 32 && (v & (1u << (n - 1)))) v |= ~((1u << n) - 1);
    return int32_t(v);
  }
};

// Rounds to the nearest unit and limits it to 30 bits and a sign, so the difference of two results
// still fits an int32_t.
int32_t clampTwips(double v) { return int32_t(std::clamp(std::lround(v), -0x3FFFFFFFL, 0x3FFFFFFFL)); }

// The contour returns to its first corner explicitly and brings its own beginFill and endFill, so
// it must not be called while another fill is open on the sink.
void fillRect(OutlineSink& sink, int64_t l, int64_t t, int64_t r, int64_t b, uint32_t argb) {
  sink.beginFill(argb);
  sink.moveTo(clampTwips(double(l)), clampTwips(double(t)));
  sink.lineTo(clampTwips(double(r)), clampTwips(double(t)));
  sink.lineTo(clampTwips(double(r)), clampTwips(double(b)));
  sink.lineTo(clampTwips(double(l)), clampTwips(double(b)));
  sink.lineTo(clampTwips(double(l)), clampTwips(double(t)));
  sink.endFill();
}

}  // namespace

// Decodes one glyph's shape records and sends its contours, scaled and moved to x, y, without
// beginFill or endFill: those are the caller's. No data counts as a blank glyph and gives true.
// False means the data ended inside a record; what was sent before that stays in the sink.
bool drawGlyphOutline(const uint8_t* shape, int32_t length, double scale, int64_t x, int64_t y, OutlineSink& sink) {
  if (!shape || length <= 0) return true;
  GlyphBits b{shape, int64_t(length) * 8};
  // Widths of the style indices in later records. They are needed just to step over those indices.
  const int fillBits = int(b.u(4)), lineBits = int(b.u(4));
  int64_t px = 0, py = 0;  // the pen in font units
  // The pen stays in whole font units and each point is scaled afresh from it, so rounding errors
  // do not add up along a contour.
  auto X = [&](int64_t v) { return clampTwips(double(x) + double(v) * scale); };
  auto Y = [&](int64_t v) { return clampTwips(double(y) + double(v) * scale); };
  bool open = false;
  // Each record reads at least 6 bits: a bounded loop.
  while (!b.over) {
    if (b.u(1) == 0) {
      const uint32_t state = b.u(5);
      // A state of 0 ends the shape. A read past the data gives 0 as well, which is why the result
      // is taken from `over` and not from how the loop ended.
      if (b.over || state == 0) break;
      if (state & 0x10) break;  // new styles: not in a glyph
      if (state & 0x01) {
        const int n = int(b.u(5));
        // A move is absolute, measured from the glyph's origin; the edges further down add to the
        // pen instead.
        px = b.s(n);
        py = b.s(n);
        if (b.over) break;
        sink.moveTo(X(px), Y(py));
        open = true;
      }
      // The style indices are read and dropped: skipping the reads would put each following record
      // out of step.
      if (state & 0x02) b.u(fillBits);
      if (state & 0x04) b.u(fillBits);
      if (state & 0x08) b.u(lineBits);
      continue;
    }
    const bool straight = b.u(1);
    // Edge widths are stored less 2, so the four bits cover 2 to 17.
    const int n = int(b.u(4)) + 2;
    // An edge before the first move starts at the glyph's origin, where the pen still stands.
    if (!open) {
      sink.moveTo(X(px), Y(py));
      open = true;
    }
    if (straight) {
      int64_t dx = 0, dy = 0;
      // First bit 1: both deltas follow. Otherwise a second bit chooses a vertical (1) or a
      // horizontal (0) line with a single delta.
      if (b.u(1)) {
        dx = b.s(n);
        dy = b.s(n);
      } else if (b.u(1)) {
        dy = b.s(n);
      } else {
        dx = b.s(n);
      }
      if (b.over) break;
      px += dx, py += dy;
      sink.lineTo(X(px), Y(py));
    } else {
      // The control point is relative to the pen and the end point to the control point: from (10,
      // 10) the deltas 5, 0, 0, 5 give control (15, 10) and end (15, 15). The four reads must keep
      // this order.
      const int64_t cx = px + b.s(n), cy = py + b.s(n);
      const int64_t ax = cx + b.s(n), ay = cy + b.s(n);
      if (b.over) break;
      sink.curveTo(X(cx), Y(cy), X(ax), Y(ay));
      px = ax, py = ay;
    }
  }
  return !b.over;
}

// Finds and opens the font for a format by name and bold/italic bits. Damage is reported to the
// source here; a missing font just gives false. True implies that source_ is set, which the
// drawing methods rely on when they report a damaged glyph.
bool EmbeddedTextRenderer::fontFor(const ECharFormat& format, EmbeddedFont* out) {
  if (!source_ || !format.font) return false;
  const CharacterDef* def = source_->fontNamed(format.font->activeName(), format.styleFlags & (kCharBold | kCharItalic));
  const FontOpen r = openEmbeddedFont(def, out);
  if (r == FontOpen::kDamaged) source_->fontDamaged();
  return r == FontOpen::kOk;
}

// Without a usable font just the nominal size is filled in, and the other values keep their
// defaults.
TextMetrics EmbeddedTextRenderer::metrics(const ECharFormat& format, uint32_t) {
  TextMetrics m;
  m.nominalSize = format.twips();
  EmbeddedFont f;
  if (!fontFor(format, &f)) return m;
  const EmbeddedMetrics e = embeddedMetrics(f, format.twips());
  m.ascent = e.ascent;
  m.descent = e.descent;
  return m;
}

void EmbeddedTextRenderer::measure(const ECharFormat& format, uint32_t version, const char16_t* text, int32_t n,
                                   int32_t* advances64) {
  // Cleared first, so a run whose font is missing or damaged measures as zero width instead of
  // leaving the caller's array unset.
  std::fill(advances64, advances64 + n, 0);
  EmbeddedFont f;
  if (n <= 0 || !fontFor(format, &f)) return;
  std::vector<int64_t> steps(static_cast<size_t>(n));
  const EmbeddedRunStyle style{version, format.twips(), (format.styleFlags & kCharKerning) != 0, 0};
  measureEmbeddedRun(f, text, n, 0, style, steps.data(), nullptr);
  // Steps become 64ths of a unit: 120 gives 7680. The limit is half the int32_t range, so adding
  // two advances cannot overflow.
  for (int32_t i = 0; i < n; ++i)
    advances64[i] = int32_t(std::clamp<int64_t>(steps[size_t(i)] * 64, INT32_MIN / 2, INT32_MAX / 2));
}

// Sends a run's glyphs as one fill. The clip merely skips glyphs that lie wholly to one side of
// it; nothing is cut here. False means that a glyph's shape could not be had and drawing stopped
// there; a missing font draws nothing and gives true.
bool EmbeddedTextRenderer::drawRun(const ECharFormat& format, uint32_t version, const char16_t* text, int32_t n,
                                   int64_t x, int64_t baseline, uint32_t argb, int64_t clipLeft, int64_t clipRight,
                                   OutlineSink& sink) {
  EmbeddedFont f;
  if (n <= 0 || !fontFor(format, &f)) return true;
  std::vector<int64_t> steps(static_cast<size_t>(n));
  const EmbeddedRunStyle style{version, format.twips(), (format.styleFlags & kCharKerning) != 0, 0};
  measureEmbeddedRun(f, text, n, 0, style, steps.data(), nullptr);
  // Layout units per font unit: 240 twips on an em of 1024 gives 0.234375.
  const double scale = double(format.twips()) / f.emSquare;
  // Pixel-aligned fonts start on whole pixels.
  if (f.pixelAligned && version >= 7) {
    // Half a pixel is added before the division, so the start goes to the nearest multiple of 20
    // twips: 109 gives 100 and 110 gives 120.
    x = (x + 10) / 20 * 20;
    baseline = (baseline + 10) / 20 * 20;
  }
  bool filling = false;
  for (int32_t i = 0; i < n; ++i) {
    const uint16_t index = glyphIndexOf(f, text[i]);
    // 0xffff marks a character without a glyph: nothing is drawn for it, but its step still counts
    // below.
    if (index != 0xffff) {
      const uint8_t* shape;
      int32_t length;
      if (!glyphShape(f, index, &shape, &length)) {
        // The open fill is ended before leaving, so the sink sees balanced calls on the failing
        // path too.
        if (filling) sink.endFill();
        source_->fontDamaged();
        return false;
      }
      // Four values a glyph in font units, the first two being its left and right extent. A font
      // without bounds has each glyph drawn.
      const int32_t* box = f.def->glyphBounds ? &f.def->glyphBounds[size_t(index) * 4] : nullptr;
      const bool visible = !box || (x + int64_t(box[1] * scale) >= clipLeft && x + int64_t(box[0] * scale) <= clipRight);
      if (visible) {
        // The fill is begun at the first visible glyph, so a run wholly outside the clip leaves no
        // empty fill in the sink.
        if (!filling) sink.beginFill(argb);
        filling = true;
        drawGlyphOutline(shape, length, scale, x, baseline, sink);
      }
    }
    // Skipped and missing glyphs advance the pen too; otherwise the rest of the run would slide
    // left.
    x += steps[size_t(i)];
  }
  if (filling) sink.endFill();
  return true;
}

// A request for 0 bytes takes one, so that null means failure and not an empty block.
void* EmbeddedTextRenderer::MallocAllocator::allocate(size_t size) { return std::malloc(size == 0 ? 1 : size); }
// A size of 0 must not reach realloc, which may free the block and return null.
void* EmbeddedTextRenderer::MallocAllocator::reallocate(void* block, size_t size) {
  return std::realloc(block, size == 0 ? 1 : size);
}
void EmbeddedTextRenderer::MallocAllocator::release(void* block) { std::free(block); }

// The rasterizer is given the addresses of allocator_ and rasterError_ and goes on using them, so
// the renderer must stay where it was built. The image cache is made later, when the first image
// is to be kept.
EmbeddedTextRenderer::EmbeddedTextRenderer(EmbeddedFontSource* source, int64_t imageBudget)
    : source_(source), imageBudget_(imageBudget) {
  fonts::rasterizerInit(&raster_, &allocator_, &rasterError_);
}

// The destructor's body runs before the members go, so allocator_ is still there to take the
// rasterizer's blocks back.
EmbeddedTextRenderer::~EmbeddedTextRenderer() { fonts::rasterizerFree(&raster_); }

namespace {

// Outlines in font units to the coverage rasterizer in 16.16 pixels, y
// down (rows come out top first), scaled and moved to the pen's phase.
struct RasterOutlines final : OutlineSink {
  // Not owned: it points into the renderer's raster_ and is set by rasterizeGlyph.
  fonts::OutlineSink* raster;
  double scale, x0, y0;
  // End of the previous segment. The rasterizer's segments carry their own start point, which
  // OutlineSink calls do not supply.
  fonts::FixedPoint last{0, 0};
  fonts::FixedPoint at(int32_t x, int32_t y) const {
    // 1.5 pixels become 98304. The limit of 2e9 keeps the value inside a signed 32-bit number.
    auto fix = [](double v) { return fonts::Fixed(std::llround(std::clamp(v * 65536.0, -2e9, 2e9))); };
    return {fix(x0 + x * scale), fix(y0 + y * scale)};
  }
  // Coverage has no colour; the colour comes in when the image is composited.
  void beginFill(uint32_t) override {}
  void moveTo(int32_t x, int32_t y) override {
    fonts::OutlineSegment s{last, at(x, y), {0, 0}, {0, 0}, fonts::kSegMove};
    raster->moveTo(raster, &s);
    last = s.p1;
  }
  void lineTo(int32_t x, int32_t y) override {
    fonts::OutlineSegment s{last, at(x, y), {0, 0}, {0, 0}, fonts::kSegLine};
    raster->lineTo(raster, &s);
    last = s.p1;
  }
  void curveTo(int32_t cx, int32_t cy, int32_t x, int32_t y) override {
    // The control point goes in second place and the end in third, so the next start is p2 here
    // and p1 for moves and lines.
    fonts::OutlineSegment s{last, at(cx, cy), at(x, y), {0, 0}, fonts::kSegQuad};
    raster->quadTo(raster, &s);
    last = s.p2;
  }
  void endFill() override {}
};

// In pixels. It bounds one image to 4096 x 4096 coverage bytes and also the type size
// drawRunImages accepts.
constexpr int64_t kLargestGlyphSide = 4096;

}  // namespace

// Makes the coverage image of one glyph at a size in 64ths of a pixel and a phase in quarter
// pixels. The result tells just whether the shape data was whole: a blank glyph, one too large or
// a rasterizer error also returns it, with an empty image. It works in raster_, so one renderer
// cannot run two of these at once.
bool EmbeddedTextRenderer::rasterizeGlyph(const EmbeddedFont& f, const uint8_t* shape, int32_t length, int32_t size64,
                                          int32_t phaseX, int32_t phaseY, GlyphImage* out) {
  *out = GlyphImage{};
  // The rasterizer reports through this member, so an earlier glyph's error would otherwise blank
  // this one.
  rasterError_ = 0;
  fonts::rasterizerBegin(&raster_);
  RasterOutlines sink;
  sink.raster = &raster_.sink;
  // Pixels per font unit: size64 768 is 12 pixels, which on an em of 1024 gives 0.01171875.
  sink.scale = double(size64) / 64.0 / f.emSquare;
  sink.x0 = phaseX / 4.0;
  sink.y0 = phaseY / 4.0;
  // Decoded at scale 1 because drawGlyphOutline rounds to whole numbers: the sink scales
  // afterwards and keeps the fractions of a pixel.
  const bool whole = drawGlyphOutline(shape, length, 1.0, 0, 0, sink);
  fonts::rasterizerFinish(&raster_);
  int32_t box[4];
  fonts::pixelBoxFor(&raster_, 0, 0, box);
  const int64_t w = int64_t(box[2]) - box[0], h = int64_t(box[3]) - box[1];
  if (rasterError_ || w <= 0 || h <= 0) return whole;
  if (w > kLargestGlyphSide || h > kLargestGlyphSide) return whole;
  // One byte a pixel, rows without padding; drawRunImages passes the width as the row stride on
  // the strength of this.
  out->bits.resize(size_t(w * h));
  fonts::GlyphBitmap bitmap;
  bitmap.buffer = out->bits.data();
  bitmap.bufferCapacity = uint64_t(w * h);
  fonts::renderCoverage(&raster_, box, &bitmap);
  if (rasterError_) {
    *out = GlyphImage{};
    return whole;
  }
  out->width = int32_t(w);
  out->height = int32_t(h);
  // The offset from the pen's whole pixel to the image's top left corner; the phase is already in
  // the image.
  out->left = box[0];
  out->top = box[1];
  return whole;
}

// Null settings turn advanced rendering off. The settings are copied, so the caller's object is
// not needed afterwards. The shared outlines are taken over even when nothing else changed.
void EmbeddedTextRenderer::setAdvanced(const AdvancedTextSettings* settings, bool centreShift, SharedOutlines shared) {
  sharedOutlines_ = shared;
  const bool on = settings != nullptr;
  // Nothing to drop when it stays off, or stays on with equal settings. Any other change makes
  // kept images stale, since their key names neither the settings nor the centre shift.
  if (on == advanced_ && (!on || (centreShift == centreShift_ && *settings == advancedSettings_))) return;
  clearGlyphImages();
  advanced_ = on;
  centreShift_ = centreShift;
  advancedSettings_ = on ? *settings : AdvancedTextSettings{};
}

// Makes the image from a normalized outline. False when the shape is damaged or empty or the
// rendering fails; `out` is then untouched and the caller turns to rasterizeGlyph.
bool EmbeddedTextRenderer::renderAdvancedImage(const EmbeddedFont& f, const uint8_t* shape, int32_t length,
                                               int32_t size64, int32_t phaseX, int32_t phaseY, CsmCutoffs cutoffs,
                                               GlyphImage* out) {
  struct Making {
    const uint8_t* shape;
    int32_t length;
    int32_t em;
  } making{shape, length, f.emSquare};
  // Captures nothing, so that it can be passed as a plain function pointer; its data comes through
  // the context. That context is on this stack frame and may be used only while this call runs.
  auto make = [](void* context) -> NormalizedOutline* {
    auto* m = static_cast<Making*>(context);
    ShapeOutlineRecorder sink;
    if (!drawGlyphOutline(m->shape, m->length, 1.0, 0, 0, sink) || sink.rec.empty()) return nullptr;
    const TextGlyphOutline o = sink.rec.outline(float(m->em), 0);
    return normalizeOutline(&o);
  };
  NormalizedOutline* norm =
      sharedNormalizedOutline(sharedOutlines_, shape, size_t(std::max(length, 0)), f.emSquare, make, &making);
  if (!norm) return false;
  AdvancedGlyphImage image;
  const bool made = renderAdvancedGlyph(norm, float(size64) / 64.0f, phaseX / 4.0, phaseY / 4.0,
                                        advancedSettings_.gridFit, cutoffs, centreShift_, &image);
  // Released before the result is looked at, so the failing path gives the outline back too.
  freeNormalizedOutline(norm);
  if (!made) return false;
  *out = GlyphImage{};
  out->bits = std::move(image.bits);
  out->width = image.width;
  out->height = image.height;
  out->left = image.left;
  out->top = image.top;
  return true;
}

const CharacterDef::AlignZone* glyphAlignZone(const CharacterDef& font, int32_t code) {
  // The table is keyed by 16-bit character code, not by glyph index. Without the range test a code
  // such as 0x10041 would be cut to 0x41 and find another character's zone.
  if (!font.zones || code < 0 || code > 0xFFFF) return nullptr;
  const auto it = font.zones->find(uint16_t(code));
  // An entry with neither of the low two mask bits set aligns nothing and counts as none.
  return it != font.zones->end() && (it->second.mask & 3) ? &it->second : nullptr;
}

// Folds a zone into one number for the glyph's identity, 0 for no zone. Zones 2 and 3 with mask 3
// give 2 * 31 + 3 = 65, then 0x03000041 with the mask in the top byte. Different zones can share a
// value.
uint32_t alignZoneIdentity(const CharacterDef::AlignZone* zone) {
  return zone ? (uint32_t(zone->zone[0]) * 31u + uint32_t(zone->zone[1])) ^ uint32_t(zone->mask) << 24 : 0u;
}

namespace {

// Decodes the shape in font units, attaches the alignment zones if there are some and normalizes
// it. Null when the shape is damaged or has no contour.
NormalizedOutline* makeGlyphOutlineAlone(void* context) {
  auto* m = static_cast<GlyphOutlineMaking*>(context);
  ShapeOutlineRecorder sink;
  if (!drawGlyphOutline(m->shape, m->length, 1.0, 0, 0, sink) || sink.rec.empty()) return nullptr;
  TextGlyphOutline o = sink.rec.outline(float(m->em), 0);
  if (m->zone) {
    // Each zone record: its coordinate in the low and its range in the
    // high half word.
    o.zoneValues[0] = uint16_t(uint32_t(m->zone->zone[0]) & 0xFFFF);
    // Coordinates go to places 0 and 1, ranges to 2 and 3: a first zone of 0x00200010 puts 0x10 in
    // place 0 and 0x20 in place 2.
    o.zoneValues[2] = uint16_t(uint32_t(m->zone->zone[0]) >> 16);
    o.zoneValues[1] = uint16_t(uint32_t(m->zone->zone[1]) & 0xFFFF);
    o.zoneValues[3] = uint16_t(uint32_t(m->zone->zone[1]) >> 16);
    o.zoneMask = uint8_t(m->zone->mask & 3);
  }
  return normalizeOutline(&o);
}

}  // namespace

NormalizedOutline* makeGlyphOutline(void* making) {
  auto* m = static_cast<GlyphOutlineMaking*>(making);
  // Zoned outlines differ from the same shape's unzoned one: the shared
  // cache keys shapes alone, so they are made for this glyph.
  if (m->zone || !m->shared) return makeGlyphOutlineAlone(making);
  // A negative length becomes 0 first, as the conversion to size_t would turn it into a huge one.
  // The same context is handed on for when the outline has to be made.
  return sharedNormalizedOutline(*m->shared, m->shape, size_t(std::max(m->length, 0)), m->em, makeGlyphOutlineAlone,
                                 making);
}

// Adds a glyph to the output list instead of compositing it. False means no entry could be had,
// and drawRunImages then draws the glyph as an image; true means it is dealt with, even if nothing
// was added.
bool EmbeddedTextRenderer::addRunGlyph(const EmbeddedFont& f, const uint8_t* shape, int32_t length, uint16_t index,
                                       int32_t code, int32_t size64, int64_t penX, int64_t penY, CsmCutoffs cutoffs,
                                       uint32_t version, uint32_t argb) {
  const CharacterDef::AlignZone* zone = f.def ? glyphAlignZone(*f.def, code) : nullptr;
  GlyphOutlineMaking making{&sharedOutlines_, shape, length, f.emSquare, zone};
  AdvancedGlyphRequest q;
  setShapeIdentity(q, shape, size_t(std::max(length, 0)), f.emSquare, alignZoneIdentity(zone));
  // Marks a zoned glyph in the top bit, which a length taken from an int32_t leaves free. It stays
  // distinct from the unzoned shape even if the zone's identity works out as 0.
  if (zone) q.shapeLength |= 0x80000000u;
  // The glyph index, not the character code; the code serves just for the zone lookup above.
  q.code = index;
  // The pen as the canvas's images take it: quarter pixels.
  q.penX = double(penX) / 4.0 + double(glyphOut_->originX);
  q.penY = double(penY) / 4.0 + double(glyphOut_->originY);
  q.sizePixels = float(size64) / 64.0f;
  q.gridFit = advancedSettings_.gridFit;
  q.cutoffs = cutoffs;
  q.centreShift = centreShift_;
  q.colorMode = glyphOut_->colorMode;
  q.movieVersion = int32_t(version);
  // Points at a local, so the request must not be used after this function returns.
  q.context = &making;
  q.makeOutline = makeGlyphOutline;
  q.whenPainted = true;
  tq::GlyphEntry entry;
  if (!advancedGlyphEntry(sharedOutlines_, q, argb, &entry)) return false;
  // The two lists grow together, one setting for each glyph added. An entry that draws from no
  // image adds to neither.
  if (drawsFromImage(entry)) {
    glyphOut_->glyphs->push_back(entry);
    tq::GlyphSettings s;
    s.fontSize = q.sizePixels;
    s.colorType = int32_t(csmColorType(argb & 0xFFFFFF));
    s.insideCutoff = s.adjustedInside = cutoffs.inside;
    s.outsideCutoff = s.adjustedOutside = cutoffs.outside;
    glyphOut_->settings->push_back(s);
  }
  return true;
}

// The image counterpart of drawRun, with the same results. A fully transparent colour returns
// before the font is even looked up.
bool EmbeddedTextRenderer::drawRunImages(const ECharFormat& format, uint32_t version, const char16_t* text, int32_t n,
                                         int64_t x, int64_t baseline, uint32_t argb, int64_t clipLeft,
                                         int64_t clipRight, const ImageView& view, CoverageCanvas& canvas) {
  EmbeddedFont f;
  if (n <= 0 || !(argb >> 24) || !fontFor(format, &f)) return true;
  std::vector<int64_t> steps(static_cast<size_t>(n));
  std::vector<uint16_t> glyphs(static_cast<size_t>(n));
  const EmbeddedRunStyle style{version, format.twips(), (format.styleFlags & kCharKerning) != 0, 0};
  // Also hands back the glyph indices, so the loop below need not look them up again.
  measureEmbeddedRun(f, text, n, 0, style, steps.data(), nullptr, glyphs.data());
  const double scale = double(format.twips()) / f.emSquare;
  const double sizePixels = double(format.twips()) * view.pixelsPerTwip;
  // Written as negated comparisons so that NaN is turned away too. Below 1/128 pixel the size
  // would round to 0 in 64ths.
  if (!(sizePixels * 64 >= 0.5) || !(sizePixels < kLargestGlyphSide)) return true;
  // 240 twips at 0.05 pixels a twip are 12 pixels, stored as 768.
  const int32_t size64 = int32_t(std::lround(sizePixels * 64));
  if (f.pixelAligned && version >= 7) {
    x = (x + 10) / 20 * 20;
    baseline = (baseline + 10) / 20 * 20;
  }
  // The pen in quarter pixels (the nearest, halves up): a whole pixel and
  // a phase of 0 to 3. Inline: this runs once a glyph.
  auto quarters = [](double v) {
    // The conversion to an integer cuts toward zero, so negative values need the step down below:
    // -0.3 gives -0.7, cut to 0, corrected to -1. That is pixel -1 with phase 3, or -0.25. The
    // clamp keeps the number where a double still holds halves.
    const double t = std::clamp(v * 4, -4e15, 4e15) + 0.5;
    const int64_t i = int64_t(t);
    return double(i) > t ? i - 1 : i;
  };
  // The baseline is shared by the run, so the vertical phase is worked out once.
  const int64_t penY = quarters(view.y + double(baseline) * view.pixelsPerTwip);
  const int32_t phaseY = int32_t(penY & 3);
  GlyphImage scratch;
  // Advanced images take the run's cutoffs; light and dark text of one
  // size are told apart in the key.
  CsmCutoffs cutoffs{kCsmDefaultInside, kCsmDefaultOutside};
  uint32_t colorBit = 0;
  if (advanced_) {
    // Cutoffs depend on font, style, colour and size, which hold for the whole run, so one lookup
    // serves all its glyphs.
    cutoffs = advancedCutoffs(advancedSettings_, format.font ? format.font->activeName() : "",
                              (format.styleFlags & kCharBold) != 0, (format.styleFlags & kCharItalic) != 0,
                              argb & 0xFFFFFF, float(sizePixels));
    colorBit = uint32_t(csmColorType(argb & 0xFFFFFF)) << 20;
  }
  for (int32_t i = 0; i < n; ++i) {
    const uint16_t index = glyphs[size_t(i)];
    if (index != 0xffff) {
      const uint8_t* shape;
      int32_t length;
      if (!glyphShape(f, index, &shape, &length)) {
        source_->fontDamaged();
        return false;
      }
      const int32_t* box = f.def->glyphBounds ? &f.def->glyphBounds[size_t(index) * 4] : nullptr;
      const bool visible = !box || (x + int64_t(box[1] * scale) >= clipLeft && x + int64_t(box[0] * scale) <= clipRight);
      if (visible) {
        // Taken from the unrounded layout position each time, so quarter-pixel rounding does not
        // build up along the run.
        const int64_t penX = quarters(view.x + double(x) * view.pixelsPerTwip);
        const int32_t phaseX = int32_t(penX & 3);
        if (advanced_ && glyphOut_ && addRunGlyph(f, shape, length, index, int32_t(text[i]), size64, penX, penY, cutoffs, version, argb)) {
          // The continue passes over the step at the end of the loop, so the pen is moved here.
          x += steps[size_t(i)];
          continue;
        }
        // Keyed by the font's definition, the glyph with its phase, and the
        // size: the image is a function of these alone.
        const uint32_t key = uint32_t(index) | uint32_t(phaseX) << 16 | uint32_t(phaseY) << 18 | colorBit;
        // The image found or kept stays valid only while the lock is held:
        // another thread's kept image may push it out.
        std::optional<SpinLockGuard> guard;
        // Taken only if a lock was given, and held to the end of this block, past the compositing
        // that reads the image.
        if (imageLock_) guard.emplace(*imageLock_);
        // Made under the lock, so two threads cannot both create it.
        if (keepImages_ && !images_) images_ = std::make_unique<GlyphImageCache>(imageBudget_);
        const GlyphImage* image = keepImages_ ? images_->find(f.def, key, size64) : nullptr;
        if (!image) {
          GlyphImage made;
          ++rasterized_;
          // The plain rasterizer serves as the fallback when the advanced image cannot be made.
          if (!advanced_ || !renderAdvancedImage(f, shape, length, size64, phaseX, phaseY, cutoffs, &made))
            rasterizeGlyph(f, shape, length, size64, phaseX, phaseY, &made);
          image = keepImages_ ? images_->put(f.def, key, size64, std::move(made)) : nullptr;
          if (!image) {
            // `made` ends with this block, so an image the cache does not hold moves to scratch,
            // which lasts for the whole run.
            scratch = std::move(made);
            image = &scratch;
          }
        }
        if (!image->bits.empty()) {
          const CoverageMask mask{image->bits.data(), image->width, image->height, image->width};
          // The shift gives the whole pixel, rounding down for negative pens as well: a pen of 43
          // is pixel 10, and its phase 3 is already in the image.
          compositeCoverageMask(canvas, mask, (penX >> 2) + image->left, (penY >> 2) + image->top, argb);
        }
      }
    }
    x += steps[size_t(i)];
  }
  return true;
}

// The pending contour is closed first, because its last edge belongs to the fill before this one.
void ClippedOutlines::beginFill(uint32_t argb) {
  close();
  out_.beginFill(argb);
}

void ClippedOutlines::moveTo(int32_t x, int32_t y) {
  close();
  // cur_ and start_ keep the true point, while lastX_ and lastY_ hold the clamped one sent on.
  // Edges must be cut along their real course, not between clamped ends.
  cur_ = start_ = Pt{double(x), double(y)};
  const Pt c = clamp(cur_);
  lastX_ = int32_t(std::lround(c.x));
  lastY_ = int32_t(std::lround(c.y));
  out_.moveTo(lastX_, lastY_);
  open_ = true;
}

// The first argument is a filler: for a line, segment works out its own control point.
void ClippedOutlines::lineTo(int32_t x, int32_t y) { segment(cur_, Pt{double(x), double(y)}, false); }

void ClippedOutlines::curveTo(int32_t cx, int32_t cy, int32_t x, int32_t y) {
  segment(Pt{double(cx), double(cy)}, Pt{double(x), double(y)}, true);
}

void ClippedOutlines::endFill() {
  close();
  out_.endFill();
}

// Draws the closing edge through segment so that it is cut as well. In a rectangle from 0 to 100,
// a contour from (-10, 50) ending at (50, -10) has clamped ends (0, 50) and (50, 0); closing
// straight between them would miss the true crossings at (40, 0) and (0, 40).
void ClippedOutlines::close() {
  if (open_ && (cur_.x != start_.x || cur_.y != start_.y)) segment(cur_, start_, false);
  open_ = false;
}

void ClippedOutlines::emitLine(Pt p) {
  const int32_t x = int32_t(std::lround(p.x)), y = int32_t(std::lround(p.y));
  // Pieces outside often clamp to the point already reached; those lines are dropped.
  if (x == lastX_ && y == lastY_) return;
  out_.lineTo(x, y);
  lastX_ = x, lastY_ = y;
}

void ClippedOutlines::emitCurve(Pt c, Pt p) {
  const int32_t x = int32_t(std::lround(p.x)), y = int32_t(std::lround(p.y));
  out_.curveTo(int32_t(std::lround(c.x)), int32_t(std::lround(c.y)), x, y);
  lastX_ = x, lastY_ = y;
}

// Appends to ts the parameters where a t^2 + b t + c meets the edge. At most two are added a call,
// and the count in n carries on from call to call.
void ClippedOutlines::crossings(double a, double b, double c, double edge, double* ts, int* n) const {
  c -= edge;
  auto add = [&](double t) {
    // The ends are left out: t = 0 is where the pen stands, and segment adds t = 1 itself.
    if (t > 0 && t < 1) ts[(*n)++] = t;
  };
  // Practically linear, as straight lines are. If b vanishes too, the coordinate is constant and
  // has no crossing to report.
  if (std::fabs(a) < 1e-9) {
    if (std::fabs(b) > 1e-12) add(-c / b);
    return;
  }
  const double d = b * b - 4 * a * c;
  if (d < 0) return;
  const double s = std::sqrt(d);
  add((-b - s) / (2 * a));
  add((-b + s) / (2 * a));
}

// A line from the current point to p, or a curve through control c: cut at
// every edge line it crosses; a piece inside goes on as it is, a piece
// outside becomes a line along the rectangle between the pieces' clamped
// ends (the clamp of such a piece runs along one edge or stays at a corner).
void ClippedOutlines::segment(Pt c, Pt p, bool curve) {
  if (!open_) {
    // A contour without a move starts where the last one ended.
    start_ = cur_;
    const Pt s = clamp(cur_);
    lastX_ = int32_t(std::lround(s.x));
    lastY_ = int32_t(std::lround(s.y));
    out_.moveTo(lastX_, lastY_);
    open_ = true;
  }
  const Pt p0 = cur_;
  // The midpoint makes the quadratic terms vanish, so a line runs through the same code as a
  // curve.
  if (!curve) c = Pt{(p0.x + p.x) / 2, (p0.y + p.y) / 2};
  // Quadratic coefficients of each coordinate: a t^2 + b t + p0.
  const double ax = p0.x - 2 * c.x + p.x, bx = 2 * (c.x - p0.x);
  const double ay = p0.y - 2 * c.y + p.y, by = 2 * (c.y - p0.y);
  // Four edges with up to two crossings each, and the final 1, make at most nine.
  double ts[10];
  int n = 0;
  crossings(ax, bx, p0.x, l_, ts, &n);
  crossings(ax, bx, p0.x, r_, ts, &n);
  crossings(ay, by, p0.y, t_, ts, &n);
  crossings(ay, by, p0.y, b_, ts, &n);
  std::sort(ts, ts + n);
  ts[n++] = 1;
  auto at = [&](double t) { return Pt{(ax * t + bx) * t + p0.x, (ay * t + by) * t + p0.y}; };
  double t0 = 0;
  for (int i = 0; i < n; ++i) {
    const double t1 = ts[i];
    // Equal cuts, as at a corner or where a curve just touches an edge, would give pieces of no
    // length.
    if (t1 <= t0) continue;
    // The last piece takes the exact end point rather than one recomputed with rounding.
    const Pt end = t1 == 1 ? p : at(t1);
    // Between neighbouring cuts no edge is crossed, so the middle of a piece tells for all of it.
    // Lines need no test: clamping leaves an inside point as it is.
    if (curve && inside(at((t0 + t1) / 2))) {
      // The piece's own control point: its start plus (t1 - t0) / 2 times
      // the curve's derivative there.
      const Pt s = at(t0);
      const double k = (t1 - t0) / 2;
      // For an uncut curve t0 = 0 and k = 1/2, and as bx is 2 (c.x - p0.x) this gives back the
      // original control point.
      emitCurve(Pt{s.x + k * (2 * ax * t0 + bx), s.y + k * (2 * ay * t0 + by)}, clamp(end));
    } else {
      emitLine(clamp(end));
    }
    t0 = t1;
  }
  // The unclamped end, so the next segment starts on its true course.
  cur_ = p;
}

namespace {

// A field's parts in drawing order, to a painter: rect(l, t, r, b, argb)
// fills a rectangle of layout units, text(bool) starts (true) or ends
// (false) what is cut to the text area when the field scrolls sideways,
// run(run, colour) draws a run's glyphs (false when its font is damaged:
// nothing more is drawn).
template <class Painter>
void paintField(RichEdit& e, Painter& p, const FieldFocusMarks& marks, const VisibleRows& rows) {
  const FieldBox box = fieldBox(e);
  if (!box.empty()) {
    // Layout units are twips: the border is one pixel (20 twips) wide.
    if (e.flags & kEditBackground)
      p.rect(box.left, box.top, int64_t(box.right) + 1, int64_t(box.bottom) + 1, e.backgroundColor | 0xFF000000u);
    if (e.flags & kEditBorder) {
      const uint32_t c = e.borderColor | 0xFF000000u;
      const int64_t l = box.left, t = box.top, r = box.right, b = box.bottom;
      // Top and bottom strips take the full width and the side strips fit between them, so the
      // corners are painted once.
      p.rect(l, t, r, t + 20, c);
      p.rect(l, b - 20, r, b, c);
      p.rect(l, t + 20, l + 20, b - 20, c);
      p.rect(r - 20, t + 20, r, b - 20, c);
    }
  }
  int64_t selStart, selEnd;
  highlightRange(e, marks, &selStart, &selEnd);
  // Cleared when a damaged font stops the runs; the caret is then left out too, but the cut below
  // is still ended.
  bool drawn = true;
  // Text that can scroll sideways is cut to the text area; other fields'
  // glyphs may overhang their box.
  const bool cut = e.maxScrollH() > 0;
  // Begun after the background and border, which must not be cut to the text area.
  if (cut) p.text(true);
  forEachVisibleRun(
      e,
      [&](const FieldRun& run) {
        uint32_t colour = run.colour;
        if (run.selected) {
          // Painted before the run's glyphs so that they lie on top, and limited to the text area.
          p.rect(std::max<int64_t>(run.x, e.bounds[0]), std::max<int64_t>(run.top, e.bounds[2]),
                 std::min<int64_t>(run.after, e.bounds[1]), std::min<int64_t>(run.top + run.extent, e.bounds[3]),
                 kSelectionColour);
          colour = kSelectedTextColour;
        }
        // Tabs and hidden runs have no glyphs drawn but keep their selection and underline.
        // Returning false ends the walk over the runs.
        if (!run.tab && !run.hidden && !p.run(run, colour)) {
          drawn = false;
          return false;
        }
        if (!run.bullet && (run.format->styleFlags & kCharUnderline)) {
          // Half the descent below the baseline and 20 units thick: baseline 200 with descent 60
          // gives 230 to 250.
          const int64_t uy = run.baseline + run.descent / 2;
          p.rect(std::max<int64_t>(run.x, e.bounds[0]), uy, std::min<int64_t>(run.after, e.bounds[1]), uy + 20, colour);
        }
        return true;
      },
      selStart, selEnd, rows);
  int64_t bar[4];
  // One pixel wide: 20 twips.
  if (drawn && caretBar(e, marks, 20, bar)) p.rect(bar[0], bar[1], bar[2], bar[3], runColour(e.format));
  // Must run on the damaged path as well, since the image painter restores the caller's canvas
  // clip here.
  if (cut) p.text(false);
}

}  // namespace

void drawFieldOutlines(RichEdit& e, EmbeddedTextRenderer& renderer, OutlineSink& sink, const FieldFocusMarks& marks,
                       const VisibleRows& rows) {
  struct Painter {
    RichEdit& e;
    EmbeddedTextRenderer& renderer;
    OutlineSink& sink;
    std::optional<ClippedOutlines> clipped;
    // Where drawing goes: the plain sink until text(true) puts the clipping wrapper in front of
    // it. text(false) leaves it in place, as paintField paints nothing afterwards.
    OutlineSink* out = &sink;
    const uint32_t version = e.movieVersion();
    void rect(int64_t l, int64_t t, int64_t r, int64_t b, uint32_t argb) { fillRect(*out, l, t, r, b, argb); }
    void text(bool on) {
      // The bounds are stored as left, right, top, bottom, while the wrapper takes left, top,
      // right, bottom; hence the mixed indices.
      if (on) out = &clipped.emplace(sink, e.bounds[0], e.bounds[2], e.bounds[1], e.bounds[3]);
    }
    bool run(const FieldRun& run, uint32_t colour) {
      return renderer.drawRun(*run.format, version, run.units, run.count, run.x, run.baseline, colour, e.bounds[0],
                              e.bounds[1], *out);
    }
  } p{e, renderer, sink, std::nullopt};
  paintField(e, p, marks, rows);
}

void drawFieldImages(RichEdit& e, EmbeddedTextRenderer& renderer, CoverageCanvas& canvas, const ImageView& view,
                     const FieldFocusMarks& marks, const VisibleRows& rows) {
  struct Painter {
    RichEdit& e;
    EmbeddedTextRenderer& renderer;
    CoverageCanvas& canvas;
    const ImageView& view;
    const uint32_t version = e.movieVersion();
    // The canvas's own clip, kept while the text is cut.
    int32_t clip[4] = {0, 0, 0, 0};
    int64_t px(int64_t v, double origin) const {
      return std::llround(std::clamp(origin + double(v) * view.pixelsPerTwip, -1e15, 1e15));
    }
    // A rectangle as its outline fills: each pixel covered by the area
    // inside it, so an edge off the pixel grid shades its row or column
    // as it does where the stage fills the field's outlines.
    // A rectangle's pixels in the clip [x0, x1) x [y0, y1) and the whole
    // ones among them [fx0, fx1) x [fy0, fy1) (empty ranges at x1, y1);
    // false when it covers no pixel.
    struct Cells {
      double L, R, T, B;
      int64_t x0, x1, y0, y1, fx0, fx1, fy0, fy1;
    };
    // The share of pixel i lying between lo and hi: from 2.25 to 5, pixel 2 is covered 0.75 and
    // pixel 3 fully.
    static double cover(double lo, double hi, int64_t i) {
      return std::clamp(std::min(hi, double(i + 1)) - std::max(lo, double(i)), 0.0, 1.0);
    }
    bool cells(int64_t l, int64_t t, int64_t r, int64_t b, Cells& c) const {
      auto at = [&](int64_t v, double origin) { return std::clamp(origin + double(v) * view.pixelsPerTwip, -1e12, 1e12); };
      c.L = at(l, view.x), c.R = at(r, view.x), c.T = at(t, view.y), c.B = at(b, view.y);
      // The negated form also turns away NaN, before the conversions to integers.
      if (!(c.R > c.L) || !(c.B > c.T)) return false;
      c.x0 = std::max<int64_t>(int64_t(std::floor(c.L)), canvas.clipLeft);
      c.x1 = std::min<int64_t>(int64_t(std::ceil(c.R)), canvas.clipRight);
      c.y0 = std::max<int64_t>(int64_t(std::floor(c.T)), canvas.clipTop);
      c.y1 = std::min<int64_t>(int64_t(std::ceil(c.B)), canvas.clipBottom);
      if (c.x0 >= c.x1 || c.y0 >= c.y1) return false;
      // Only the first and last rows and columns can be partly covered.
      c.fx0 = c.x0, c.fx1 = c.x1, c.fy0 = c.y0, c.fy1 = c.y1;
      // From 2.25 to 5.5 the touched pixels are [2, 6) and the whole ones [3, 5).
      if (cover(c.L, c.R, c.fx0) < 1) ++c.fx0;
      if (c.fx1 > c.fx0 && cover(c.L, c.R, c.fx1 - 1) < 1) --c.fx1;
      if (cover(c.T, c.B, c.fy0) < 1) ++c.fy0;
      if (c.fy1 > c.fy0 && cover(c.T, c.B, c.fy1 - 1) < 1) --c.fy1;
      // With no whole pixel the range is put at the far end, so the loops in rect treat each row
      // or column as partial.
      if (c.fx0 >= c.fx1) c.fx0 = c.fx1 = c.x1;
      if (c.fy0 >= c.fy1) c.fy0 = c.fy1 = c.y1;
      return true;
    }
    void rect(int64_t l, int64_t t, int64_t r, int64_t b, uint32_t argb) {
      Cells c;
      if (!cells(l, t, r, b, c)) return;
      const double L = c.L, R = c.R, T = c.T, B = c.B;
      const int64_t x0 = c.x0, x1 = c.x1, y0 = c.y0, y1 = c.y1, fx0 = c.fx0, fx1 = c.fx1, fy0 = c.fy0, fy1 = c.fy1;
      // The whole pixels, the partial rows and the partial columns between those rows do not
      // overlap; a translucent colour would show any pixel painted twice.
      if (fx0 < fx1 && fy0 < fy1) compositeCoverageRect(canvas, fx0, fy0, fx1, fy1, argb);
      std::vector<uint8_t>& cov = edges;
      auto byte = [](double c) { return uint8_t(std::lround(c * 255)); };
      // The partial rows across the whole width.
      for (int64_t y = y0; y < y1; ++y) {
        if (y >= fy0 && y < fy1) continue;
        const double cy = cover(T, B, y);
        cov.resize(size_t(x1 - x0));
        // A corner takes the product of both shares: half by half is 0.25, or 64 of 255.
        for (int64_t x = x0; x < x1; ++x) cov[size_t(x - x0)] = byte(cy * cover(L, R, x));
        compositeCoverageMask(canvas, CoverageMask{cov.data(), int32_t(x1 - x0), 1, int32_t(x1 - x0)}, x0, y, argb);
      }
      // The partial columns along the whole rows.
      for (int64_t x = x0; x < x1 && fy0 < fy1; ++x) {
        if (x >= fx0 && x < fx1) continue;
        // These rows are fully covered vertically, so one value serves the whole column.
        cov.assign(size_t(fy1 - fy0), byte(cover(L, R, x)));
        compositeCoverageMask(canvas, CoverageMask{cov.data(), 1, int32_t(fy1 - fy0), 1}, x, fy0, argb);
      }
    }
    // Kept between rectangles so that its memory is used again.
    std::vector<uint8_t> edges;
    void text(bool on) {
      if (on) {
        clip[0] = canvas.clipLeft, clip[1] = canvas.clipTop, clip[2] = canvas.clipRight, clip[3] = canvas.clipBottom;
        auto narrow = [](int32_t& c, int64_t v, bool low) {
          c = low ? int32_t(std::max<int64_t>(c, v)) : int32_t(std::min<int64_t>(c, v));
        };
        // The clip can only shrink here, so text stays inside what the caller allowed.
        narrow(canvas.clipLeft, px(e.bounds[0], view.x), true);
        narrow(canvas.clipTop, px(e.bounds[2], view.y), true);
        narrow(canvas.clipRight, px(e.bounds[1], view.x), false);
        narrow(canvas.clipBottom, px(e.bounds[3], view.y), false);
      } else {
        canvas.clipLeft = clip[0], canvas.clipTop = clip[1], canvas.clipRight = clip[2], canvas.clipBottom = clip[3];
      }
    }
    bool run(const FieldRun& run, uint32_t colour) {
      return renderer.drawRunImages(*run.format, version, run.units, run.count, run.x, run.baseline, colour,
                                    e.bounds[0], e.bounds[1], view, canvas);
    }
  } p{e, renderer, canvas, view, e.movieVersion(), {0, 0, 0, 0}, {}};
  if (view.clearCanvas && canvas.pixels) {
    // The background is the first thing painted, opaque: its whole pixels
    // are replaced whatever they held, so only the rest is cleared.
    int64_t kx0 = 0, kx1 = 0, ky0 = 0, ky1 = 0;
    const FieldBox box = fieldBox(e);
    Painter::Cells c;
    // Must match what paintField will really fill: the same rectangle, flag and scale limits.
    // Otherwise pixels left uncleared here would keep their old content.
    if ((e.flags & kEditBackground) && !box.empty() && view.pixelsPerTwip > 0 && view.pixelsPerTwip < 1e6 &&
        p.cells(box.left, box.top, int64_t(box.right) + 1, int64_t(box.bottom) + 1, c) && c.fx0 < c.fx1 &&
        c.fy0 < c.fy1)
      kx0 = c.fx0, kx1 = c.fx1, ky0 = c.fy0, ky1 = c.fy1;
    // Goes over the whole canvas, not just its clip. With empty ranges each row is cleared in
    // full.
    for (int64_t y = 0; y < canvas.height; ++y) {
      uint32_t* row = canvas.pixels + y * canvas.rowWords;
      if (y >= ky0 && y < ky1) {
        std::fill(row, row + kx0, 0u);
        std::fill(row + kx1, row + canvas.width, 0u);
      } else {
        std::fill(row, row + canvas.width, 0u);
      }
    }
  }
  // Tested after the clearing, so an unusable scale, NaN included, still leaves a blank canvas
  // when clearing was asked for.
  if (!(view.pixelsPerTwip > 0) || !(view.pixelsPerTwip < 1e6)) return;
  paintField(e, p, marks, rows);
}

}  // namespace tq::text
