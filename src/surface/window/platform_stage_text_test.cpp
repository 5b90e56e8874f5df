/*
 * Checks how stageTextPlacement picks and builds the transform from stage pixels to view pixels.
 * Each case builds a raster matrix with viewMatrix or by hand, asks for the placement, and
 * compares mapped points through expectMaps and the reported vertical scale.
 */
#include "surface/window/platform_stage_text.h"

#include <gtest/gtest.h>

namespace tq {
namespace {

MATRIX viewMatrix(float pixelsPerTwip, int32_t tx, int32_t ty) {
  MATRIX m;
  m.setScaleFloat(pixelsPerTwip, pixelsPerTwip);
  m.tx = tx, m.ty = ty;
  return m;
}

// A view port corner (stage pixels) through the placement.
void expectMaps(const StageTextPlacement& p, double x, double y, double dx, double dy) {
  EXPECT_NEAR(p.a * x + p.c * y + p.tx, dx, 0.02);
  EXPECT_NEAR(p.b * x + p.d * y + p.ty, dy, 0.02);
}

TEST(StageTextPlacement, TheViewMatrixOrTheFullScreenSourcePlacesTheStage) {
  // The source is 200 by 100 and the screen 800 by 400, so the scale is 4, and the source corner
  // (100, 50) reaches the screen origin only with a translation of (-400, -200).
  const SRECT source{100, 300, 50, 150};  // xmin, xmax, ymin, ymax
  const SRECT screen{0, 800, 0, 400};
  struct Case {
    const char* name;
    MATRIX raster;
    bool fullScreen;
    const SRECT* source;
    double scale, tx, ty;
  } cases[] = {
      {"unscaled", viewMatrix(1 / 20.0f, 0, 0), false, nullptr, 1, 0, 0},
      {"shown at twice its size, moved", viewMatrix(2 / 20.0f, 30, 40), false, nullptr, 2, 30, 40},
      {"a source rectangle outside full screen", viewMatrix(2 / 20.0f, 30, 40), false, &source, 2, 30, 40},
      {"full screen without a source rectangle", viewMatrix(2 / 20.0f, 30, 40), true, nullptr, 2, 30, 40},
      {"full screen over the source rectangle", viewMatrix(2 / 20.0f, 30, 40), true, &source, 4, -400, -200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StageTextPlacement p = stageTextPlacement(c.raster, c.fullScreen, c.source, screen);
    expectMaps(p, 0, 0, c.tx, c.ty);
    // The origin shows only the translation; this second point also exercises the scale.
    expectMaps(p, 10, 20, c.tx + 10 * c.scale, c.ty + 20 * c.scale);
    EXPECT_NEAR(p.viewScaleY, c.scale, 1e-5);
  }
}

TEST(StageTextPlacement, AFixedPointViewMatrixAndAnEmptySourceAlsoPlace) {
  MATRIX fixed;
  // Integer division gives 9830, or 2.99988 pixels per stage pixel, so x = 100 lands at 299.988,
  // inside the tolerance.
  fixed.setScaleFixed(0x10000 * 3 / 20, 0x10000 * 3 / 20);
  const SRECT empty{0, 0, 0, 0};
  StageTextPlacement p = stageTextPlacement(fixed, true, &empty, SRECT{0, 800, 0, 400});
  expectMaps(p, 100, 10, 300, 30);
  EXPECT_NEAR(p.viewScaleY, 3, 1e-3);
}

}  // namespace
}  // namespace tq
