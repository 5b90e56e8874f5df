// Measuring and drawing a field's runs in the movie's embedded fonts.
// Layout units are twips (fields with embedded fonts lay out unscaled);
// advances come in 1/64 twip. A format's font is the movie's font of that
// name and style; glyphs are drawn as their outlines, scaled from the
// font's em square to the format's size, into an outline sink (the field
// painter makes them the field's picture, which the stage rasterizer
// fills), or as glyph images composited into a canvas as device text is
// (an unrotated field at a uniform scale: each glyph's coverage made once
// per size and quarter-pixel phase and kept). A damaged font is reported
// to the source once per use and draws and measures as nothing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>

#include "platform/port/port.h"
#include "text/antialias/advanced_glyphs.h"
#include "text/antialias/glyph_run_images.h"
#include "text/fields/embedded_font.h"
#include "text/fields/field_drawing.h"
#include "text/fields/glyph_image_cache.h"
#include "text/fonts/base/engine_allocator.h"
#include "text/fonts/glyphs/rasterizer.h"
#include "text/fields/text_renderer.h"

namespace tq::text {

class RichEdit;

// Where the fonts come from: the field's movie.
class EmbeddedFontSource {
 public:
  // The font of that name and style bits (kCharBold, kCharItalic), or null.
  virtual const CharacterDef* fontNamed(const char* name, uint32_t styleFlags) = 0;
  // A font's data is damaged: the player's abort state.
  virtual void fontDamaged() = 0;

 protected:
  ~EmbeddedFontSource() = default;
};

// Receives filled outlines in the field's twips.
class OutlineSink {
 public:
  virtual void beginFill(uint32_t argb) = 0;
  virtual void moveTo(int32_t x, int32_t y) = 0;
  virtual void lineTo(int32_t x, int32_t y) = 0;
  virtual void curveTo(int32_t cx, int32_t cy, int32_t x, int32_t y) = 0;
  virtual void endFill() = 0;

 protected:
  ~OutlineSink() = default;
};

// Collects a glyph's shape records (drawGlyphOutline at scale 1) as an
// outline in font units.
class ShapeOutlineRecorder final : public OutlineSink {
 public:
  void beginFill(uint32_t) override {}
  void moveTo(int32_t x, int32_t y) override { rec.moveTo(float(x), float(y)); }
  void lineTo(int32_t x, int32_t y) override { rec.lineTo(float(x), float(y)); }
  void curveTo(int32_t cx, int32_t cy, int32_t x, int32_t y) override {
    rec.curveTo(float(cx), float(cy), float(x), float(y));
  }
  void endFill() override {}
  OutlineRecorder rec;
};

// The alignment zones (tag 73) of a font's character for its advanced
// glyph, or null (none, or a record whose mask names no axis).
const CharacterDef::AlignZone* glyphAlignZone(const CharacterDef& font, int32_t code);
// A word telling zoned glyph images apart (0 without a zone).
uint32_t alignZoneIdentity(const CharacterDef::AlignZone* zone);
// What an advanced glyph's normalized outline is made from; makeGlyphOutline
// (an AdvancedGlyphRequest's makeOutline) goes through the shared outline
// cache, except for a zoned glyph (the cache keys shapes alone), whose
// outline carries its zones and is made for it.
struct GlyphOutlineMaking {
  const SharedOutlines* shared;
  const uint8_t* shape;
  int32_t length;
  int32_t em;
  const CharacterDef::AlignZone* zone;
};
NormalizedOutline* makeGlyphOutline(void* making);

// Passes filled outlines on cut to a rectangle [left, right) x [top,
// bottom): each point of a contour outside it moves to the rectangle's
// nearest point (curves are split where they cross an edge line), so every
// point inside keeps its winding and nothing outside is covered. Contours
// are closed explicitly.
class ClippedOutlines final : public OutlineSink {
 public:
  ClippedOutlines(OutlineSink& out, int64_t left, int64_t top, int64_t right, int64_t bottom)
      : out_(out), l_(double(left)), t_(double(top)), r_(double(right)), b_(double(bottom)) {}
  void beginFill(uint32_t argb) override;
  void moveTo(int32_t x, int32_t y) override;
  void lineTo(int32_t x, int32_t y) override;
  void curveTo(int32_t cx, int32_t cy, int32_t x, int32_t y) override;
  void endFill() override;

 private:
  struct Pt {
    double x, y;
  };
  Pt clamp(Pt p) const { return {std::clamp(p.x, l_, r_), std::clamp(p.y, t_, b_)}; }
  bool inside(Pt p) const { return p.x >= l_ && p.x <= r_ && p.y >= t_ && p.y <= b_; }
  void emitLine(Pt p);
  void emitCurve(Pt c, Pt p);
  // Where a coordinate a t^2 + b t + c crosses each edge line, in (0, 1).
  void crossings(double a, double b, double c, double edge, double* ts, int* n) const;
  void segment(Pt c, Pt p, bool curve);
  void close();
  OutlineSink& out_;
  double l_, t_, r_, b_;
  Pt cur_{0, 0}, start_{0, 0};
  int32_t lastX_ = 0, lastY_ = 0;
  bool open_ = false;
};

// Where a field's twips land on a canvas of glyph images: canvas pixels
// per twip (the same across and down: no rotation or skew) and the canvas
// position of the layout origin, in pixels.
struct ImageView {
  double pixelsPerTwip = 1.0 / 20;
  double x = 0, y = 0;
  // The canvas holds old pixels: drawFieldImages clears every pixel its
  // opaque background does not replace whole before it paints, which
  // draws what clearing the canvas first would (one pass over the
  // background's interior instead of two).
  bool clearCanvas = false;
};

class EmbeddedTextRenderer final : public TextRenderer {
 public:
  // imageBudget bounds the kept glyph images in bytes (GlyphImageCache).
  explicit EmbeddedTextRenderer(EmbeddedFontSource* source, int64_t imageBudget = GlyphImageCache::kBudget);
  ~EmbeddedTextRenderer();
  EmbeddedTextRenderer(const EmbeddedTextRenderer&) = delete;
  EmbeddedTextRenderer& operator=(const EmbeddedTextRenderer&) = delete;

  TextMetrics metrics(const ECharFormat& format, uint32_t version) override;
  void measure(const ECharFormat& format, uint32_t version, const char16_t* text, int32_t n,
               int32_t* advances64) override;
  // Draws n units with the pen at x on the baseline y (twips), in argb.
  // Glyphs whose box lies wholly left of clipLeft or right of clipRight
  // are skipped. Answers false when the font was damaged.
  bool drawRun(const ECharFormat& format, uint32_t version, const char16_t* text, int32_t n, int64_t x,
               int64_t baseline, uint32_t argb, int64_t clipLeft, int64_t clipRight, OutlineSink& sink);
  // The same run as glyph images into the canvas through the view. A
  // glyph's pen is rounded to a quarter pixel across and down and its size
  // to 1/64 pixel; its image for that size and phase is kept unless
  // keepGlyphImages(false) (then each is made again: the same pixels).
  // Glyphs whose image would pass 4096 pixels a side draw nothing.
  bool drawRunImages(const ECharFormat& format, uint32_t version, const char16_t* text, int32_t n, int64_t x,
                     int64_t baseline, uint32_t argb, int64_t clipLeft, int64_t clipRight, const ImageView& view,
                     CoverageCanvas& canvas);
  void keepGlyphImages(bool keep) { keepImages_ = keep; }
  // Advanced anti-aliasing for the images drawn from now on (null: the
  // normal coverage of the outlines): glyphs rendered from their distance
  // fields with the settings' stroke modulation cutoffs for each run's
  // font, size and colour; centreShift for movies from version 9. New
  // settings drop the kept images (they were made for the old ones).
  // Glyphs too large for a distance-field image keep the normal coverage.
  // `shared` is the process's outline cache (none: each image normalizes
  // its outline again); it must outlive the draws until the next call.
  void setAdvanced(const AdvancedTextSettings* settings, bool centreShift, SharedOutlines shared = {});
  bool advanced() const { return advanced_; }
  // Advanced glyphs drawn from now on go to `out` as glyph-run entries in
  // target pixels (the canvas's pixel (0, 0) at target pixel (originX,
  // originY)) instead of into the canvas; null: into the canvas. Glyphs
  // that cannot be drawn from an image still go into the canvas.
  struct GlyphRunOut {
    std::vector<tq::GlyphEntry>* glyphs = nullptr;
    std::vector<tq::GlyphSettings>* settings = nullptr;
    int64_t originX = 0, originY = 0;
    int32_t colorMode = kGlyphGrey;
  };
  void collectAdvancedGlyphs(const GlyphRunOut* out) { glyphOut_ = out; }
  // The lock each glyph's image is found or made, kept and composited
  // under (the player's pixel spin lock where band workers may draw the
  // same field): null takes none.
  void setImageLock(SpinLock* lock) { imageLock_ = lock; }
  // Glyph images made from outlines so far (kept or not): a paint whose
  // glyphs were all kept adds none.
  uint64_t glyphsRasterized() const { return rasterized_; }
  size_t glyphImageCount() const { return images_ ? images_->count() : 0; }
  int64_t glyphImageBytes() const { return images_ ? images_->bytes() : 0; }
  // Drops the kept images (purges). Images are keyed by the address of the
  // font's definition: whoever frees definitions this renderer drew clears
  // them first.
  void clearGlyphImages() {
    if (!imageLock_) {
      images_.reset();
      return;
    }
    SpinLockGuard guard(*imageLock_);
    images_.reset();
  }

 private:
  struct MallocAllocator final : fonts::EngineAllocator {
    void* allocate(size_t size) override;
    void* reallocate(void* block, size_t size) override;
    void release(void* block) override;
  };
  // The usable font of the format (opened), or false.
  bool fontFor(const ECharFormat& format, EmbeddedFont* out);
  // The coverage of a glyph's shape at size64 / 64 pixels per em with the
  // pen at (phaseX, phaseY) quarter pixels; left and top are the image's
  // offsets from the pen's pixel, y down.
  bool rasterizeGlyph(const EmbeddedFont& f, const uint8_t* shape, int32_t length, int32_t size64, int32_t phaseX,
                      int32_t phaseY, GlyphImage* out);
  // The same from the glyph's distance field with the run's cutoffs; false
  // when it cannot be made so (the caller takes the normal coverage).
  bool renderAdvancedImage(const EmbeddedFont& f, const uint8_t* shape, int32_t length, int32_t size64,
                           int32_t phaseX, int32_t phaseY, CsmCutoffs cutoffs, GlyphImage* out);
  // An advanced glyph as an entry of glyphOut_ (pen in quarter canvas
  // pixels); false when it needs the canvas.
  bool addRunGlyph(const EmbeddedFont& f, const uint8_t* shape, int32_t length, uint16_t index, int32_t code,
                   int32_t size64, int64_t penX, int64_t penY, CsmCutoffs cutoffs, uint32_t version, uint32_t argb);
  EmbeddedFontSource* source_;
  // Made on the first image kept: a field drawn as outlines holds none.
  std::unique_ptr<GlyphImageCache> images_;
  int64_t imageBudget_;
  bool keepImages_ = true;
  SpinLock* imageLock_ = nullptr;
  uint64_t rasterized_ = 0;
  bool advanced_ = false, centreShift_ = true;
  AdvancedTextSettings advancedSettings_;
  SharedOutlines sharedOutlines_;
  const GlyphRunOut* glyphOut_ = nullptr;
  MallocAllocator allocator_;
  fonts::EngineErrorCode rasterError_ = 0;
  fonts::CoverageRasterizer raster_;
};

// Draws an embedded-font field: background and border as filled
// rectangles, then the visible lines from the scroll position (lines past
// the text area stop, glyphs outside it left and right are culled).
// The caret and the selection highlight as drawField draws them; lines
// outside the visible rows as forEachVisibleRun leaves them.
void drawFieldOutlines(RichEdit& e, EmbeddedTextRenderer& renderer, OutlineSink& sink,
                       const FieldFocusMarks& marks = {}, const VisibleRows& rows = {});

// drawFieldOutlines into a canvas through the view: the box and the
// selection, underline and caret rectangles each pixel covered by its area
// inside them (as their outlines fill), the glyphs as drawRunImages draws
// them. Text that can scroll sideways is cut to the text area's pixels.
void drawFieldImages(RichEdit& e, EmbeddedTextRenderer& renderer, CoverageCanvas& canvas, const ImageView& view,
                     const FieldFocusMarks& marks = {}, const VisibleRows& rows = {});

// Decodes a glyph's shape records (one fill bit, no line bits) into the
// sink, scaled by size / em (twips per unit) and placed at (x, y).
// False for records that run past their data (nothing more is drawn).
bool drawGlyphOutline(const uint8_t* shape, int32_t length, double scale, int64_t x, int64_t y, OutlineSink& sink);

}  // namespace tq::text
