// Device-font text of a field on the GPU stage. The field's box,
// highlight, underlines and caret stay in its picture; its glyph runs are
// kept here, one device text run per font (name, style bits, size and
// layout scale), and drawn each frame through the renderer's device text
// caches: a run's text is drawn once, white on transparent, into the
// field's scratch bitmap, its coverage becomes a one-byte texture, and
// later frames draw that texture as one tinted, clipped quad.
//
// Kept with the field (FieldCore::paintState), native memory only; a
// run's cache is destroyed with the run or by the renderer when it drops
// its GL resources (the run then makes a new one on its next draw).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "render/gles/device_text_cache.h"
#include "text/fields/field_core.h"
#include "text/fields/field_drawing.h"

namespace tq {
struct ColorTransformRecord;
}

namespace api::natives {

class FieldGpuText final : public tq::text::FieldCore::PaintState, public tq::text::FieldRunSink {
 public:
  FieldGpuText() = default;
  ~FieldGpuText() override;

  // The field's kept text, made on first use.
  static FieldGpuText& of(tq::text::FieldCore& field);
  // Forgets the kept draws (the field's next picture holds its glyphs).
  static void clear(tq::text::FieldCore& field);

  // A new picture: the draws of the last one go. Canvas pixel (0, 0) lies
  // on device pixel (originX, originY); nothing is drawn outside device
  // rows [visibleTop, visibleBottom) (top not below bottom: no limit).
  // The scratch bitmap is bitmapWidth x bitmapHeight.
  void begin(tq::text::RichEdit& e, int64_t originX, int64_t originY, int64_t visibleTop, int64_t visibleBottom,
             int32_t bitmapWidth, int32_t bitmapHeight);
  void glyphRun(const tq::text::FieldRun& run, int64_t x, int64_t baseline, uint32_t argb,
                tq::CoverageCanvas& canvas) override;

  // Draws the kept runs at `factor` raster units a pixel in the node's
  // colour transform.
  void draw(tq::gles::GLRenderer& gpu, int32_t factor, const tq::ColorTransformRecord& color);

  size_t runCount() const { return runs_.size(); }
  size_t drawCount() const { return draws_.size(); }

 private:
  class Run;
  struct Draw {
    Run* run;
    int32_t x, y;
    std::vector<tq::gles::DeviceTextChar> chars;
    uint32_t argb;
    tq::gles::DeviceTextRect clip;
  };
  Run* runFor(const tq::text::ECharFormat& format);

  std::vector<std::unique_ptr<Run>> runs_;
  std::vector<Draw> draws_;
  std::vector<uint32_t> pixels_;
  tq::gles::DeviceTextBitmap bitmap_;
  double layoutScale_ = 1.0;
  uint32_t version_ = 0;
  int64_t originX_ = 0, originY_ = 0;
  int64_t visibleTop_ = 0, visibleBottom_ = 0;
};

}  // namespace api::natives
