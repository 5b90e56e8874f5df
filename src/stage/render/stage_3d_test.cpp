// 3D objects on the stage: drawn through their cached image projected by
// their 3D transform and the nearest perspective, checked pixel by pixel
// against a ray cast per pixel (the eye's ray through the pixel centre
// meets the object's plane; the colour there is the content's), and the
// cache bookkeeping: turning in 3D only composites again, dirty
// rectangles equal full repaints, hostile placements draw nothing, a
// bitmap draw of a subtree holding one projects it as the stage does.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "geometry/space/matrix4.h"
#include "render/bitmapdata/bitmapdata_test_support.h"
#include "stage/render/stage_cache.h"
#include "stage/render/stage_test_support.h"

namespace tq {
namespace {

using testing::StageTest;

constexpr uint32_t kQuadrants[4] = {0xffff0000u, 0xff00c000u, 0xff0000ffu, 0xffffd000u};  // ARGB

class Stage3DTest : public StageTest {
 protected:
  // A sprite of 100 x 80 pixels in four coloured quadrants.
  CoreDisplayObject* card(int32_t depth) {
    DisplayCharacterDef d;
    d.id = uint16_t(100 + depth);
    d.kind = DisplayCharacterDef::kSprite;
    d.version = 10;
    CoreDisplayObject* s = place(depth, &dict_.add(std::move(d)), 0, 0);
    auto rgba = [](uint32_t argb) { return argb << 8 | 0xff; };
    place(1, rectDef(uint16_t(200 + depth), 0, 0, 1000, 800, rgba(kQuadrants[0])), 0, 0, 0, s);
    place(2, rectDef(uint16_t(300 + depth), 1000, 0, 2000, 800, rgba(kQuadrants[1])), 0, 0, 0, s);
    place(3, rectDef(uint16_t(400 + depth), 0, 800, 1000, 1600, rgba(kQuadrants[2])), 0, 0, 0, s);
    place(4, rectDef(uint16_t(500 + depth), 1000, 800, 2000, 1600, rgba(kQuadrants[3])), 0, 0, 0, s);
    return s;
  }
  // A stage of 200 x 160 pixels at the shift with a 55-degree perspective
  // over it, and the card placed there by rec (made 3D).
  CoreDisplayObject* turnedCard(int shift, Transform3DRecord& rec, const Matrix4& local) {
    makeStage(200, 160, shift);
    perspective_.initForRect(nullptr, 4, SRECT{0, 4000, 0, 3200}, 55.0);
    records_.clear();
    CoreDisplayObject* s = card(1);
    rec.local = local;
    make3D(s, &rec);
    return s;
  }
  // The stage of turnedCard and an empty sprite placed on it.
  CoreDisplayObject* holderOn(int shift) {
    makeStage(200, 160, shift);
    perspective_.initForRect(nullptr, 4, SRECT{0, 4000, 0, 3200}, 55.0);
    records_.clear();
    DisplayCharacterDef d;
    d.id = 90;
    d.kind = DisplayCharacterDef::kSprite;
    d.version = 10;
    return place(1, &dict_.add(std::move(d)), 0, 0);
  }
  void make3D(CoreDisplayObject* n, Transform3DRecord* r) {
    records_[n] = r;
    n->setThreeD(true);
    stage_->setThreeDLookups(&Stage3DTest::recordOf, &Stage3DTest::projectionOf, this);
  }
  static Transform3DRecord* recordOf(const CoreDisplayObject* n, void* self) {
    auto& m = static_cast<Stage3DTest*>(self)->records_;
    auto it = m.find(n);
    return it == m.end() ? nullptr : it->second;
  }
  static ProjectionRecord* projectionOf(const CoreDisplayObject* n, bool, void* self) {
    auto* t = static_cast<Stage3DTest*>(self);
    return n == t->stage_->rootObject() ? &t->perspective_ : nullptr;
  }
  // The local matrix: turned about y then x (degrees), moved (pixels).
  static Matrix4 placement(double ry, double rx, double x, double y, double z) {
    Matrix4 m;
    Matrix4::axisRotation(m, 1, true, ry * M_PI / 180);
    Matrix4::axisRotation(m, 0, false, rx * M_PI / 180);
    Matrix4::translation(m, false, float(x * 20), float(y * 20), float(z * 20));
    return m;
  }
  // The colour the eye sees at a stage pixel's centre (0: the ray misses
  // the card, or meets it within margin pixels of a colour's edge).
  uint32_t seen(const Matrix4& local, double sx, double sy, double margin) const {
    const double f = perspective_.focalLength / perspective_.factor;
    const double cx = perspective_.centreX, cy = perspective_.centreY;
    // The card's plane in stage pixels: T + x ax + y ay.
    const double T[3] = {local[12] / 20.0, local[13] / 20.0, local[14] / 20.0};
    const double ax[3] = {local[0], local[1], local[2]}, ay[3] = {local[4], local[5], local[6]};
    // The eye at (cx, cy, -f) looks through (sx, sy, 0).
    const double E[3] = {cx, cy, -f}, d[3] = {sx - cx, sy - cy, f};
    // E + t d = T + x ax + y ay: solved by Cramer's rule for (x, y, t).
    const double b[3] = {E[0] - T[0], E[1] - T[1], E[2] - T[2]};
    auto det3 = [](const double* c0, const double* c1, const double* c2) {
      return c0[0] * (c1[1] * c2[2] - c1[2] * c2[1]) - c1[0] * (c0[1] * c2[2] - c0[2] * c2[1]) +
             c2[0] * (c0[1] * c1[2] - c0[2] * c1[1]);
    };
    const double nd[3] = {-d[0], -d[1], -d[2]};
    const double D = det3(ax, ay, nd);
    if (std::fabs(D) < 1e-12) return 0;
    const double x = det3(b, ay, nd) / D, y = det3(ax, b, nd) / D, t = det3(ax, ay, b) / D;
    if (t <= 0) return 0;
    auto away = [margin](double v, double lo, double mid, double hi) {
      return v > lo + margin && v < hi - margin && std::fabs(v - mid) > margin;
    };
    if (!away(x, 0, 50, 100) || !away(y, 0, 40, 80)) return 0;
    return kQuadrants[(y < 40 ? 0 : 2) + (x < 50 ? 0 : 1)];
  }

  std::map<const CoreDisplayObject*, Transform3DRecord*> records_;
  ProjectionRecord perspective_;
};

TEST_F(Stage3DTest, ACardTurnedIn3DShowsWhatTheEyeSees) {
  struct Case {
    const char* name;
    double ry, rx, x, y, z;
  } cases[] = {
      {"turned in y", 40, 0, 60, 30, 0},
      {"tilted in x", 0, -50, 50, 50, 40},
      {"both, pushed back", 30, 25, 70, 40, 150},
      {"towards the eye", -20, 10, 40, 40, -60},
  };
  for (int shift : {0, 2}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " factor " + std::to_string(1 << shift));
      Transform3DRecord rec;
      CoreDisplayObject* s = turnedCard(shift, rec, placement(c.ry, c.rx, c.x, c.y, c.z));
      stage_->renderFrame();
      int compared = 0, background = 0;
      for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 200; ++x) {
          const uint32_t want = seen(rec.local, x + 0.5, y + 0.5, 3);
          if (want) {
            ++compared;
            EXPECT_EQ(pixel(x, y), want) << x << "," << y;
          } else if (seen(rec.local, x + 0.5, y + 0.5, -3) == 0) {
            // Well off the card: the white background.
            ++background;
            EXPECT_EQ(pixel(x, y), 0xffffffffu) << x << "," << y;
          }
        }
      EXPECT_GT(compared, 1500);
      EXPECT_GT(background, 1500);
      // Its bounds on the stage: those of the corners where the eye sees
      // them (the perspective applied to the corners directly).
      SRECT b;
      ASSERT_TRUE(stage_->projectedBounds(s, b));
      double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
      const double f = perspective_.focalLength / perspective_.factor;
      for (int k = 0; k < 4; ++k) {
        const Float4 p = Matrix4::transformPoint(rec.local, Float4{k % 3 ? 2000.0f : 0.0f, k / 2 ? 1600.0f : 0.0f, 0, 1});
        const double z = p.z / 20.0, sx = 100 + (p.x / 20.0 - 100) * f / (f + z), sy = 80 + (p.y / 20.0 - 80) * f / (f + z);
        x0 = std::min(x0, sx), x1 = std::max(x1, sx), y0 = std::min(y0, sy), y1 = std::max(y1, sy);
      }
      EXPECT_NEAR(b.xmin / 20.0, x0, 1.0);
      EXPECT_NEAR(b.xmax / 20.0, x1, 1.0);
      EXPECT_NEAR(b.ymin / 20.0, y0, 1.0);
      EXPECT_NEAR(b.ymax / 20.0, y1, 1.0);
      stage_.reset();
    }
  }
}

TEST_F(Stage3DTest, TurningOnlyCompositesAndDirtyRectanglesEqualFullRepaints) {
  Transform3DRecord rec;
  CoreDisplayObject* s = turnedCard(2, rec, placement(10, 0, 50, 40, 0));
  stage_->renderFrame();
  EXPECT_EQ(stage_->cacheRepaints(), 1u);
  for (int step = 1; step <= 6; ++step) {
    SCOPED_TRACE(step);
    rec.local = placement(10 + step * 13, step * 7 - 20, 50 + step * 3, 40, step * 20);
    s->invalidate();
    stage_->renderFrame();
    const std::vector<uint8_t> incremental = bytes();
    EXPECT_EQ(stage_->cacheRepaints(), 1u);  // the flat picture stands
    stage_->invalidateAll();
    stage_->renderFrame();
    EXPECT_EQ(bytes(), incremental);
  }
  // Taken out of 3D, the card draws flat where its matrix puts it.
  s->setThreeD(false);
  stage_->renderFrame();
  EXPECT_EQ(pixel(10, 10), kQuadrants[0]);
  EXPECT_EQ(pixel(90, 70), kQuadrants[3]);
}

TEST_F(Stage3DTest, PlacementsThatCannotBeSeenDrawNothing) {
  struct Case {
    const char* name;
    Matrix4 local;
  };
  Matrix4 behind = placement(0, 0, 50, 40, -2000);  // past the eye
  Matrix4 edgeOn = placement(90, 0, 50, 40, 0);     // seen edge on
  Matrix4 nan = placement(0, 0, 50, 40, 0);
  nan[14] = NAN;
  Matrix4 huge = placement(0, 0, 50, 40, 0);
  for (int i : {0, 1, 5}) huge[i] = 1e30f;
  Matrix4 near = placement(60, 0, 50, 40, -190);  // partly behind the near plane
  const Case cases[] = {{"behind", behind}, {"edge on", edgeOn}, {"nan", nan}, {"huge", huge}, {"near", near}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Transform3DRecord rec;
    turnedCard(2, rec, c.local);
    stage_->renderFrame();
    stage_->renderFrame();
    if (c.local == behind || c.local == nan) {
      for (int y = 0; y < 160; y += 7)
        for (int x = 0; x < 200; x += 7) EXPECT_EQ(pixel(x, y), 0xffffffffu) << x << "," << y;
    }
    stage_.reset();
  }
}

// A card turned in 3D inside a container turned in 3D: drawn in 3D with
// it, each point lands once through both matrices (the container's after
// the card's) and the perspective, as the eye's ray cast through the
// composed placement sees it, hits included; turning the container moves
// the card with it. A container in a blend mode flattens the card into its
// image instead.
TEST_F(Stage3DTest, ACardInsideATurnedContainerIsDrawnIn3DWithIt) {
  for (int shift : {0, 2}) {
    SCOPED_TRACE(shift);
    CoreDisplayObject* box = holderOn(shift);
    CoreDisplayObject* s = card(2);
    list().removeChild(stage_->rootObject(), s);
    list().addChild(box, s);
    Transform3DRecord outer, inner;
    outer.local = placement(35, 0, 60, 30, 40);
    inner.local = placement(0, -45, 10, 20, 0);
    make3D(box, &outer);
    make3D(s, &inner);
    for (int turn = 0; turn < 2; ++turn) {
      SCOPED_TRACE(turn);
      if (turn) {
        outer.local = placement(-25, 15, 50, 40, 20);
        box->invalidate();
        stage_->markDisplayListChanged();
      }
      stage_->renderFrame();
      EXPECT_TRUE(stage_->drawnInThreeDApart(s));
      EXPECT_FALSE(stage_->drawnInThreeDApart(box));
      Matrix4 both;
      Matrix4::multiply(both, inner.local, outer.local);  // the card's, then the container's
      int compared = 0, background = 0, hits = 0;
      for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 200; ++x) {
          const uint32_t want = seen(both, x + 0.5, y + 0.5, 3);
          if (want) {
            ++compared;
            EXPECT_EQ(pixel(x, y), want) << x << "," << y;
          } else if (seen(both, x + 0.5, y + 0.5, -3) == 0) {
            ++background;
            EXPECT_EQ(pixel(x, y), 0xffffffffu) << x << "," << y;
          }
          if (x % 7 == 3 && y % 7 == 3 && (want || seen(both, x + 0.5, y + 0.5, -3) == 0)) {
            EXPECT_EQ(stage_->hitObjectAt(x, y) == s, want != 0) << x << "," << y;
            hits += want != 0;
          }
        }
      EXPECT_GT(compared, 1500);
      EXPECT_GT(background, 1500);
      EXPECT_GT(hits, 20);
    }
    // Turning the box only composites both images again; so does turning
    // the card (it lands apart from the box's image, which holds only the
    // box's own content). Each frame's dirty rectangles give the frame
    // painted whole.
    for (int step = 1; step <= 6; ++step) {
      SCOPED_TRACE(step);
      const uint64_t repaints = stage_->cacheRepaints();
      if (step % 2) {
        outer.local = placement(-25 + step * 9, 15 - step * 4, 50 + step * 4, 40, 20 + step * 10);
        box->invalidate();
      } else {
        inner.local = placement(step * 6, -45 + step * 5, 10, 20 - step, step * 8);
        s->invalidate();
      }
      stage_->renderFrame();
      EXPECT_EQ(stage_->cacheRepaints() - repaints, 0u);
      const std::vector<uint8_t> incremental = bytes();
      stage_->invalidateAll();
      stage_->renderFrame();
      EXPECT_EQ(bytes(), incremental);
    }
    // The box's own flat content is in its image: placing, moving and
    // removing it paints the image again (with the card turned between,
    // which still does not).
    CoreDisplayObject* flat = nullptr;
    for (int step = 0; step < 4; ++step) {
      SCOPED_TRACE(step);
      const uint64_t repaints = stage_->cacheRepaints();
      if (step == 0) {
        flat = place(5, rectDef(95, 0, 0, 600, 400, 0x20c040ff), 200, 100, 0, box);
      } else if (step == 1) {
        inner.local = placement(20, -30, 10, 25, 30);
        s->invalidate();
      } else if (step == 2) {
        MATRIX m = flat->matrix();
        m.tx = 500;
        flat->setMatrix(m);
      } else {
        list().removeChild(box, flat);
      }
      stage_->renderFrame();
      EXPECT_EQ(stage_->cacheRepaints() - repaints, step == 1 ? 0u : 1u);
      const std::vector<uint8_t> incremental = bytes();
      stage_->invalidateAll();
      stage_->renderFrame();
      EXPECT_EQ(bytes(), incremental);
    }
    box->setBlendMode(3);
    EXPECT_FALSE(stage_->drawnInThreeDApart(s));
    stage_.reset();
  }
}

// Hits land where the card is seen: a point over a quadrant as drawn hits
// that quadrant's shape (and the card), a point where the card would lie
// flat but is not seen misses, and a later frame's turn moves the hits.
TEST_F(Stage3DTest, HitsLandWhereTheCardIsSeen) {
  Transform3DRecord rec;
  CoreDisplayObject* s = turnedCard(2, rec, placement(60, 0, 40, 30, 0));
  stage_->renderFrame();
  int hits = 0, misses = 0;
  for (int y = 2; y < 160; y += 5)
    for (int x = 2; x < 200; x += 5) {
      const uint32_t want = seen(rec.local, x + 0.5, y + 0.5, 2);
      const bool off = seen(rec.local, x + 0.5, y + 0.5, -2) == 0;
      if (!want && !off) continue;
      EXPECT_EQ(stage_->hitTestSubtree(s, x, y), want != 0) << x << "," << y;
      // The pointer's target: the card where it is seen, nothing else.
      EXPECT_EQ(stage_->hitObjectAt(x, y) == s, want != 0) << x << "," << y;
      // From inside the card, each quadrant is hit only where it is seen.
      for (CoreDisplayObject* c = s->firstChild(); c; c = c->nextSibling()) {
        const bool mine = want != 0 && kQuadrants[c->depth() - 1] == want;
        EXPECT_EQ(stage_->hitTestSubtree(c, x, y), mine) << x << "," << y << " quadrant " << c->depth();
        PointerList<CoreDisplayObject> under(list().collector());
        stage_->objectsUnderPoint(c, x, y, &under);
        EXPECT_EQ(under.length(), mine ? 1u : 0u) << x << "," << y << " quadrant " << c->depth();
      }
      if (want) {
        ++hits;
        // The quadrant under the point, and only it.
        PointerList<CoreDisplayObject> under(list().collector());
        stage_->objectsUnderPoint(s, x, y, &under);
        ASSERT_EQ(under.length(), 1u) << x << "," << y;
        int q = 0;
        while (q < 4 && kQuadrants[q] != want) ++q;
        EXPECT_EQ(under.get(0)->depth(), q + 1) << x << "," << y;
      } else {
        ++misses;
      }
    }
  EXPECT_GT(hits, 100);
  EXPECT_GT(misses, 100);
  // Flat, the card would cover (90, 70); turned 60 degrees it does not.
  EXPECT_EQ(seen(rec.local, 90.5, 70.5, -2), 0u);
  EXPECT_FALSE(stage_->hitTestSubtree(s, 90, 70));
  for (CoreDisplayObject* c = s->firstChild(); c; c = c->nextSibling())
    EXPECT_FALSE(stage_->hitTestSubtree(c, 90, 70)) << c->depth();
  EXPECT_NE(stage_->hitObjectAt(90, 70), s);
  // Turned back flat, it is hit there again (the walk keeps no bounds
  // measured in the image).
  rec.local = placement(0, 0, 40, 30, 0);
  s->invalidate();
  stage_->markDisplayListChanged();
  stage_->renderFrame();
  EXPECT_TRUE(stage_->hitTestSubtree(s, 90, 70));
  EXPECT_EQ(stage_->hitObjectAt(90, 70), s);
}

// BitmapData.draw of a container holding the turned card: projected as on
// the stage (equal pixel for pixel away from the card's outline, where the
// stage blends partial pixels with its background fill and the draw with
// the bitmap's pixels), and the stage repaints nothing for it.
TEST_F(Stage3DTest, ADrawOfASubtreeProjectsItsCardAsTheStageDoes) {
  for (int shift : {0, 2}) {
    SCOPED_TRACE(shift);
    CoreDisplayObject* holder = holderOn(shift);
    DisplayCharacterDef c;
    c.id = 91;
    c.kind = DisplayCharacterDef::kSprite;
    c.version = 10;
    CoreDisplayObject* s = place(1, &dict_.add(std::move(c)), 0, 0, 0, holder);
    auto rgba = [](uint32_t argb) { return argb << 8 | 0xff; };
    for (int q = 0; q < 4; ++q)
      place(q + 1, rectDef(uint16_t(200 + q), 1000 * (q % 2), 800 * (q / 2), 1000 * (q % 2) + 1000, 800 * (q / 2) + 800,
                           rgba(kQuadrants[q])),
            0, 0, 0, s);
    Transform3DRecord rec;
    rec.local = placement(35, 15, 60, 40, 30);
    make3D(s, &rec);
    stage_->renderFrame();
    const uint64_t repaints = stage_->cacheRepaints();
    TestBitmapHost bitmaps;
    CorePtr bitmap = makeCore(bitmaps, 200, 160, false, 0xffffffff);
    SubtreeDraw q;
    q.clip = {0, 200, 0, 160};
    q.projections = &Stage3DTest::projectionOf;
    q.projectionContext = this;
    SRECT changed;
    ASSERT_TRUE(stage_->drawSubtree(holder, bitmap.get(), q, &changed));
    int compared = 0;
    for (int y = 0; y < 160; ++y)
      for (int x = 0; x < 200; ++x) {
        // Pixels the card covers whole, and pixels well off it.
        if (!seen(rec.local, x + 0.5, y + 0.5, 3) && seen(rec.local, x + 0.5, y + 0.5, -3)) continue;
        ++compared;
        EXPECT_EQ(bitmap->row(y)[x] | 0xff000000u, pixel(x, y)) << x << "," << y;
      }
    EXPECT_GT(compared, 20000);
    EXPECT_EQ(stage_->cacheRepaints(), repaints);
    stage_->renderFrame();
    EXPECT_EQ(stage_->cacheRepaints(), repaints);  // the stage's own image stood aside untouched
    stage_.reset();
  }
}

}  // namespace
}  // namespace tq
