/*
 * Makes stage texts through one process-wide factory, and works out the matrix that places them
 * over the stage.
 */
#include "surface/window/platform_stage_text.h"

#include <atomic>
#include <cmath>

namespace tq {

namespace {
std::atomic<PlatformStageTextFactory> gStageTextFactory{nullptr};
}

void installPlatformStageTextFactory(PlatformStageTextFactory factory) { gStageTextFactory.store(factory); }

std::unique_ptr<PlatformStageText> createPlatformStageText(StageTextListener* listener,
                                                           const StageTextEnvironment& env) {
  // Loaded once, so the null test and the call use the same factory.
  PlatformStageTextFactory f = gStageTextFactory.load();
  return f ? f(listener, env) : nullptr;
}

}  // namespace tq

namespace tq {

namespace {

// A fixed-point term is 16.16: the word 65536 reads as 1.0.
double term(const MATRIX& m, int32_t word) { return m.isFloat() ? double(MATRIX::f(word)) : word / 65536.0; }

}  // namespace

StageTextPlacement stageTextPlacement(const MATRIX& raster, bool fullScreen, const SRECT* fullScreenSource,
                                      const SRECT& screen) {
  StageTextPlacement p;
  MATRIX m = raster;
  // Twenty twips make a pixel, so 0.05 device pixels per twip becomes 1 per stage pixel.
  double scale = 20;
  auto spans = [](const SRECT& r) { return !r.isEmpty() && r.xmax > r.xmin && r.ymax > r.ymin; };
  if (fullScreen && fullScreenSource && spans(*fullScreenSource) && spans(screen)) {
    MATRIX::rectToRect(*fullScreenSource, screen, m, MatrixForm::kFloat);
    scale = 1;  // already stage pixels to device pixels
  }
  p.a = term(m, m.a) * scale, p.b = term(m, m.b) * scale;
  p.c = term(m, m.c) * scale, p.d = term(m, m.d) * scale;
  // The translation is not multiplied by the scale.
  p.tx = m.tx, p.ty = m.ty;
  // The length of (c, d), so rotation does not change it.
  p.viewScaleY = std::hypot(p.c, p.d);
  return p;
}

}  // namespace tq
