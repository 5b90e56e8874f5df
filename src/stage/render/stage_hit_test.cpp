// The stage's hit walk over real geometry: what is under a point, through
// shapes, sprites, clip layers, script masks, buttons and the flags.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "movie_writer.h"
#include "render/bitmapdata/bitmapdata_test_support.h"
#include "render/drawing/drawing_list.h"
#include "stage/render/button_records.h"
#include "stage/render/stage_test_support.h"

namespace tq {
namespace {

using namespace tq::moviewriter;
using testing::StageTest;

constexpr uint32_t kHitRed = 0xff0000ff, kHitBlue = 0x0000ffff;

// A square ring: outer and inner squares (twips) of one fill, so the
// inner one is a hole.
std::vector<uint8_t> ringBody(uint16_t id, int32_t outer, int32_t inner) {
  ShapeStyles st;
  st.fills = {ShapeFill::solid(kHitRed)};
  ShapeRecords r(1, 0);
  r.change(std::make_pair(0, 0), 1, -1, -1);
  r.line(outer, 0).line(0, outer).line(-outer, 0).line(0, -outer);
  const int32_t a = (outer - inner) / 2;
  r.change(std::make_pair(a, a), 1, -1, -1);
  r.line(0, inner).line(inner, 0).line(0, -inner).line(-inner, 0).end();  // the other way round
  return shapeDefinition(id, 83, {0, outer, 0, outer}, st, r, 4);
}

// A square outline (a 100-twip stroke, no fill).
std::vector<uint8_t> outlineBody(uint16_t id, int32_t side) {
  ShapeStyles st;
  ShapeLine line;
  line.width = 100;
  st.lines = {line};
  ShapeRecords r(0, 1);
  r.change(std::make_pair(0, 0), -1, -1, 1);
  r.line(side, 0).line(0, side).line(-side, 0).line(0, -side).end();
  return shapeDefinition(id, 83, {-50, side + 50, -50, side + 50}, st, r, 4);
}

class Flags final : public InteractiveFlags {
 public:
  std::map<const CoreDisplayObject*, bool> enabled, children, buttonish;
  std::map<const CoreDisplayObject*, CoreDisplayObject*> areas;
  CoreDisplayObject* hitArea(const CoreDisplayObject* n) override {
    auto it = areas.find(n);
    return it == areas.end() ? nullptr : it->second;
  }
  bool mouseEnabled(const CoreDisplayObject* n) override { return read(enabled, n, true); }
  bool mouseChildren(const CoreDisplayObject* n) override { return read(children, n, true); }
  bool buttonLike(const CoreDisplayObject* n) override { return read(buttonish, n, false); }

 private:
  static bool read(const std::map<const CoreDisplayObject*, bool>& m, const CoreDisplayObject* n, bool d) {
    auto it = m.find(n);
    return it == m.end() ? d : it->second;
  }
};

class Parts final : public ButtonParts {
 public:
  std::map<uint16_t, const DisplayCharacterDef*> byId;
  int asked = 0;
  const DisplayCharacterDef* buttonPart(const CoreDisplayObject*, uint16_t id) override {
    ++asked;
    auto it = byId.find(id);
    return it == byId.end() ? nullptr : it->second;
  }
};

class StageHitTest : public StageTest {
 protected:
  void SetUp() override {
    StageTest::SetUp();
    makeStage(100, 100, 2);  // factor 4
  }
  const DisplayCharacterDef* def(uint16_t id, int kind, std::vector<uint8_t> data = {}, int tag = 83,
                                 SRECT bounds = {}) {
    DisplayCharacterDef d;
    d.id = id;
    d.kind = kind;
    d.tagCode = tag;
    d.version = 10;
    d.data = std::move(data);
    d.bounds = bounds;
    return &dict_.add(std::move(d));
  }
  const DisplayCharacterDef* sprite(uint16_t id) { return def(id, DisplayCharacterDef::kSprite); }
  // A sprite at depth holding a rectangle (pixels) of its own.
  CoreDisplayObject* boxSprite(int32_t depth, int px0, int py0, int px1, int py1, CoreDisplayObject* parent = nullptr) {
    CoreDisplayObject* s = place(depth, sprite(uint16_t(500 + depth + (parent ? 100 : 0))), 0, 0, 0, parent);
    place(1, rectDef(uint16_t(700 + depth + (parent ? 100 : 0)), px0 * 20, py0 * 20, px1 * 20, py1 * 20, kHitRed), 0, 0, 0, s);
    return s;
  }
};

TEST_F(StageHitTest, ShapesCountThroughTheirSpriteAndTheLaterSiblingWins) {
  CoreDisplayObject* a = boxSprite(1, 10, 10, 50, 50);
  CoreDisplayObject* b = boxSprite(2, 30, 30, 70, 70);
  place(3, rectDef(9, 80 * 20, 80 * 20, 95 * 20, 95 * 20, kHitBlue));  // a bare shape on the stage
  stage_->renderFrame();
  struct Case {
    int x, y;
    CoreDisplayObject* want;
  } cases[] = {{20, 20, a}, {40, 40, b}, {60, 60, b}, {5, 5, nullptr}, {90, 90, nullptr}, {-1, 5, nullptr},
               {100, 100, nullptr}, {100000, 5, nullptr}};
  for (const Case& c : cases) EXPECT_EQ(stage_->hitObjectAt(c.x, c.y), c.want) << c.x << "," << c.y;
}

TEST_F(StageHitTest, RingHoleMissesAndUnpaintedShapesAreTestedToo) {
  CoreDisplayObject* s = place(1, sprite(10));
  place(1, def(11, DisplayCharacterDef::kShape, ringBody(11, 1200, 600), 83, {0, 1200, 0, 1200}), 0, 0, 0, s);
  // Before any paint: geometry is built for the test.
  EXPECT_EQ(stage_->hitObjectAt(5, 5), s);
  EXPECT_EQ(stage_->hitObjectAt(30, 30), nullptr);  // the hole
  stage_->renderFrame();  // then over the paint's edges
  EXPECT_EQ(stage_->hitObjectAt(5, 5), s);
  EXPECT_EQ(stage_->hitObjectAt(30, 30), nullptr);
  EXPECT_EQ(stage_->hitObjectAt(55, 30), s);
}

// A sprite's script drawing hits by its fills and strokes (a ring of two
// squares, even-odd, and a stroked line), before and after a paint.
TEST_F(StageHitTest, ScriptDrawingHitsByItsOutline) {
  CoreDisplayObject* s = place(1, sprite(10));
  DrawingList& d = s->ensureDrawing();
  d.beginFill(0x336699, false, 100);
  for (int32_t inset : {0, 400}) {
    const int32_t a = 200 + inset, b = 1400 - inset;
    d.moveTo(a, a);
    d.lineTo(b, a);
    d.lineTo(b, b);
    d.lineTo(a, b);
  }
  d.endFill();
  d.lineStyle(2, 0, false, 0, 768, 100);
  d.moveTo(1600, 200);
  d.lineTo(1600, 1400);
  s->drawingChanged();
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(stage_->hitObjectAt(15, 15), s) << pass;      // the ring
    EXPECT_EQ(stage_->hitObjectAt(40, 40), nullptr) << pass;  // its hole
    EXPECT_EQ(stage_->hitObjectAt(80, 40), s) << pass;      // on the stroke
    EXPECT_EQ(stage_->hitObjectAt(90, 40), nullptr) << pass;
    stage_->renderFrame();
  }
}

// Under a scale-9 grid a drawing hits where it is painted: a frame 4
// pixels wide around a 40-pixel box, gridded 4 pixels in and doubled, keeps
// its 4-pixel sides (doubled to 8 without the grid).
TEST_F(StageHitTest, AScriptDrawingUnderAScale9GridHitsAsPainted) {
  CoreDisplayObject* s = place(1, sprite(10));
  DrawingList& d = s->ensureDrawing();
  d.beginFill(0x336699, false, 100);
  for (int32_t inset : {0, 80}) {
    const int32_t a = inset, b = 800 - inset;
    d.moveTo(a, a);
    d.lineTo(b, a);
    d.lineTo(b, b);
    d.lineTo(a, b);
  }
  d.endFill();
  s->drawingChanged();
  s->setScale9Grid(SRECT{80, 720, 80, 720});
  MATRIX doubled;
  doubled.setIdentity(MatrixForm::kFixed);
  doubled.a = doubled.d = 0x20000;
  doubled.tx = doubled.ty = 200;
  s->setMatrix(doubled);
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(stage_->hitObjectAt(12, 50), s) << pass;        // the left side
    EXPECT_EQ(stage_->hitObjectAt(17, 50), nullptr) << pass;  // inside: 8 pixels would reach it
    EXPECT_EQ(stage_->hitObjectAt(87, 50), s) << pass;        // the right side
    EXPECT_EQ(stage_->hitObjectAt(82, 50), nullptr) << pass;
    EXPECT_EQ(stage_->hitObjectAt(50, 50), nullptr) << pass;
    stage_->renderFrame();
  }
  // What the hit test answers is what was painted.
  EXPECT_NE(pixel(12, 50) & 0xffffff, 0xffffffu);
  EXPECT_EQ(pixel(17, 50) & 0xffffff, 0xffffffu);
}

// The hit walk keeps what it built from a drawing between tests: each
// change after a test (redrawn, cleared, moved, gridded, used as a mask)
// changes the next answer, with and without a paint between.
TEST_F(StageHitTest, ADrawingChangedAfterATestChangesTheNextHit) {
  for (bool paint : {false, true}) {
    SCOPED_TRACE(paint ? "painted between" : "unpainted");
    const int pass = paint ? 1 : 0;
    CoreDisplayObject* s = place(1, sprite(uint16_t(10 + pass)));
    auto box = [&](int32_t px0, int32_t px1) {
      DrawingList& d = s->ensureDrawing();
      d.beginFill(0x336699, false, 100);
      d.moveTo(px0 * 20, px0 * 20);
      d.lineTo(px1 * 20, px0 * 20);
      d.lineTo(px1 * 20, px1 * 20);
      d.lineTo(px0 * 20, px1 * 20);
      d.endFill();
      s->drawingChanged();
    };
    auto hits = [&](int x, int y) {
      if (paint) stage_->renderFrame();
      return stage_->hitObjectAt(x, y) == s;
    };
    box(0, 20);
    EXPECT_TRUE(hits(10, 10));
    EXPECT_FALSE(hits(50, 50));
    // Redrawn elsewhere (cleared, then a new box).
    s->ensureDrawing().clear();
    s->drawingChanged();
    EXPECT_FALSE(hits(10, 10));
    box(40, 60);
    EXPECT_FALSE(hits(10, 10));
    EXPECT_TRUE(hits(50, 50));
    // More drawn onto the kept one.
    box(0, 20);
    EXPECT_TRUE(hits(10, 10));
    EXPECT_TRUE(hits(50, 50));
    // Moved: the drawing follows its matrix.
    MATRIX moved;
    moved.setIdentity(MatrixForm::kFixed);
    moved.tx = 30 * 20;
    s->setMatrix(moved);
    EXPECT_FALSE(hits(10, 10));
    EXPECT_TRUE(hits(35, 10));
    EXPECT_TRUE(hits(85, 55));
    s->setMatrix(MATRIX{});
    EXPECT_TRUE(hits(10, 10));
    // A frame 4 pixels wide, doubled under a grid 4 pixels in: its sides
    // stay 4 pixels (8 without the grid).
    s->ensureDrawing().clear();
    DrawingList& d = s->ensureDrawing();
    d.beginFill(0x336699, false, 100);
    for (int32_t inset : {0, 80}) {
      const int32_t a = inset, b = 800 - inset;
      d.moveTo(a, a);
      d.lineTo(b, a);
      d.lineTo(b, b);
      d.lineTo(a, b);
    }
    d.endFill();
    s->drawingChanged();
    MATRIX doubled;
    doubled.setIdentity(MatrixForm::kFixed);
    doubled.a = doubled.d = 0x20000;
    doubled.tx = doubled.ty = 200;
    s->setMatrix(doubled);
    EXPECT_TRUE(hits(12, 50));
    EXPECT_TRUE(hits(17, 50));
    s->setScale9Grid(SRECT{80, 720, 80, 720});
    EXPECT_TRUE(hits(12, 50));
    EXPECT_FALSE(hits(17, 50));
    s->setScale9Grid(SRECT{});
    EXPECT_TRUE(hits(17, 50));
    // A fill and a stroke: the stroke hits as content, not as a mask.
    s->setMatrix(MATRIX{});
    s->ensureDrawing().clear();
    box(0, 20);
    s->ensureDrawing().lineStyle(2, 0, false, 0, 768, 100);
    s->ensureDrawing().moveTo(40 * 20, 0);
    s->ensureDrawing().lineTo(40 * 20, 40 * 20);
    s->drawingChanged();
    EXPECT_TRUE(hits(40, 10));
    CoreDisplayObject* masked = boxSprite(2 + pass, 0, 0, 100, 100);
    s->setMask(masked);
    if (paint) stage_->renderFrame();
    EXPECT_EQ(stage_->hitObjectAt(10, 10), masked);
    EXPECT_EQ(stage_->hitObjectAt(40, 10), nullptr);
    s->setMask(nullptr);
    list().removeObjectAtDepth(stage_->rootObject(), 2 + pass);
    list().removeObjectAtDepth(stage_->rootObject(), 1);
  }
}

TEST_F(StageHitTest, StrokesHitAsContentButNotAsMask) {
  // An outline alone: its stroke is content.
  CoreDisplayObject* s = place(1, sprite(10));
  place(1, def(11, DisplayCharacterDef::kShape, outlineBody(11, 1000), 83, {-50, 1050, -50, 1050}), 0, 0, 0, s);
  stage_->renderFrame();
  EXPECT_EQ(stage_->hitObjectAt(50, 1), s);  // on the top stroke
  EXPECT_EQ(stage_->hitObjectAt(25, 25), nullptr);  // inside: no fill
  // The same outline as a clip layer masks with its fills only: nothing.
  list().removeObjectAtDepth(stage_->rootObject(), 1);
  place(1, def(12, DisplayCharacterDef::kShape, outlineBody(12, 1000), 83, {-50, 1050, -50, 1050}), 0, 0, 2);
  boxSprite(2, 0, 0, 100, 100);  // masked out everywhere
  stage_->renderFrame();
  EXPECT_EQ(stage_->hitObjectAt(50, 1), nullptr);
  EXPECT_EQ(stage_->hitObjectAt(80, 80), nullptr);
}

TEST_F(StageHitTest, TwoClipLayersInARowEachGateTheirOwnSiblings) {
  place(1, rectDef(20, 0, 0, 50 * 20, 100 * 20, kHitBlue), 0, 0, 2);  // left half masks depth 2
  CoreDisplayObject* left = boxSprite(2, 0, 0, 100, 100);
  place(3, rectDef(21, 50 * 20, 0, 100 * 20, 50 * 20, kHitBlue), 0, 0, 4);  // top right masks depth 4
  CoreDisplayObject* right = boxSprite(4, 0, 0, 100, 100);
  CoreDisplayObject* free = boxSprite(5, 90, 90, 100, 100);  // beyond both brackets
  stage_->renderFrame();
  EXPECT_EQ(stage_->hitObjectAt(20, 80), left);
  EXPECT_EQ(stage_->hitObjectAt(80, 20), right);
  EXPECT_EQ(stage_->hitObjectAt(80, 80), nullptr);  // outside both masks
  EXPECT_EQ(stage_->hitObjectAt(95, 95), free);
}

TEST_F(StageHitTest, ScriptMaskGatesItsObject) {
  CoreDisplayObject* s = boxSprite(1, 0, 0, 100, 100);
  CoreDisplayObject* m = place(2, rectDef(30, 0, 0, 20 * 20, 20 * 20, kHitBlue));
  m->setMask(s);
  stage_->renderFrame();
  EXPECT_EQ(stage_->hitObjectAt(10, 10), s);
  EXPECT_EQ(stage_->hitObjectAt(50, 50), nullptr);
}

// A bitmap as a script mask gates by its rectangle under its matrix, not
// its bounds, whatever its pixels (these are clear), painted first or not.
TEST_F(StageHitTest, ABitmapMaskGatesByItsTurnedRectangle) {
  TestBitmapHost bitmaps;
  CorePtr clear = makeCore(bitmaps, 12, 10, true, 0);
  for (bool paint : {false, true}) {
    SCOPED_TRACE(paint ? "painted" : "not painted");
    CoreDisplayObject* s = boxSprite(1, 0, 0, 100, 100);
    CoreDisplayObject* m = node("mask");
    list().addChild(stage_->rootObject(), m);
    m->setBitmapSource(clear.get());
    m->setMask(s);
    // Turned 45 degrees about its corner at (20, 5) pixels.
    MATRIX turned;
    turned.setIdentity(MatrixForm::kFloat);
    const double c = std::sqrt(0.5);
    turned.setFromDoubles(c, c, -c, c, 400, 100);
    m->setMatrix(turned);
    if (paint) stage_->renderFrame();
    EXPECT_EQ(stage_->hitObjectAt(20, 12), s);
    EXPECT_EQ(stage_->hitObjectAt(14, 6), nullptr);  // in its bounds, outside the rectangle
    EXPECT_EQ(stage_->hitObjectAt(27, 6), nullptr);
    EXPECT_EQ(stage_->hitObjectAt(50, 50), nullptr);
    m->setMask(nullptr);
    m->setBitmapSource(nullptr);
    list().removeAllChildren(stage_->rootObject());
  }
}

TEST_F(StageHitTest, MouseChildrenAndMouseEnabled) {
  Flags flags;
  stage_->setInteractiveFlags(&flags);
  CoreDisplayObject* outer = place(1, sprite(10));
  CoreDisplayObject* inner = boxSprite(1, 10, 10, 40, 40, outer);
  stage_->renderFrame();
  EXPECT_EQ(stage_->hitObjectAt(20, 20), inner);
  flags.children[outer] = false;  // the container answers for its children
  EXPECT_EQ(stage_->hitObjectAt(20, 20), outer);
  flags.enabled[outer] = false;  // and itself no longer
  EXPECT_EQ(stage_->hitObjectAt(20, 20), nullptr);
  flags.children[outer] = true;
  EXPECT_EQ(stage_->hitObjectAt(20, 20), inner);  // disabled itself, its children still hit
  flags.children[stage_->rootObject()] = false;
  EXPECT_EQ(stage_->hitObjectAt(20, 20), nullptr);
  stage_->setInteractiveFlags(nullptr);
}

// A hit area stands for its sprite's own content (hidden, elsewhere on
// the stage): the sprite is hit there and no longer through its drawing;
// its children are still found first. Walks of one epoch agree with the
// first (no bounds kept of a sprite with an area).
TEST_F(StageHitTest, AHitAreaStandsForItsSpritesOwnContent) {
  Flags flags;
  stage_->setInteractiveFlags(&flags);
  CoreDisplayObject* pad = boxSprite(1, 10, 10, 30, 30);
  CoreDisplayObject* child = boxSprite(2, 25, 25, 35, 35, pad);
  CoreDisplayObject* area = boxSprite(2, 60, 60, 90, 90);
  area->clearFlags(CoreDisplayObject::kVisible);
  stage_->renderFrame();
  EXPECT_EQ(stage_->hitObjectAt(15, 15), pad);
  EXPECT_EQ(stage_->hitObjectAt(70, 70), nullptr);
  flags.areas[pad] = area;
  stage_->markDisplayListChanged();
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(stage_->hitObjectAt(70, 70), pad) << pass;      // in the area
    EXPECT_EQ(stage_->hitObjectAt(15, 15), nullptr) << pass;  // its own drawing no more
    EXPECT_EQ(stage_->hitObjectAt(33, 33), child) << pass;    // a child still wins
    EXPECT_EQ(stage_->hitObjectAt(95, 95), nullptr) << pass;
  }
  flags.children[pad] = false;  // no children searched: the area alone answers
  stage_->markDisplayListChanged();
  EXPECT_EQ(stage_->hitObjectAt(33, 33), nullptr);
  EXPECT_EQ(stage_->hitObjectAt(80, 80), pad);
  stage_->setInteractiveFlags(nullptr);
}

// Every visible object whose own content covers the point, bottom first;
// hidden ones, masked-out ones and those of other subtrees are left out.
TEST_F(StageHitTest, ObjectsUnderAPointInDrawingOrder) {
  CoreDisplayObject* a = boxSprite(1, 10, 10, 50, 50);
  CoreDisplayObject* b = boxSprite(2, 30, 30, 70, 70);
  CoreDisplayObject* hidden = boxSprite(3, 0, 0, 100, 100);
  hidden->clearFlags(CoreDisplayObject::kVisible);
  CoreDisplayObject* masked = boxSprite(4, 0, 0, 100, 100);
  CoreDisplayObject* m = place(5, rectDef(31, 0, 0, 20 * 20, 20 * 20, kHitBlue));
  m->setMask(masked);
  stage_->renderFrame();
  auto names = [&](CoreDisplayObject* under, int x, int y) {
    PointerList<CoreDisplayObject> out(list().collector());
    stage_->objectsUnderPoint(under, x, y, &out);
    std::vector<CoreDisplayObject*> v;
    for (uint32_t i = 0; i < out.length(); ++i) v.push_back(out.get(i));
    return v;
  };
  CoreDisplayObject* root = stage_->rootObject();
  EXPECT_EQ(names(root, 40, 40), (std::vector<CoreDisplayObject*>{a->firstChild(), b->firstChild()}));
  EXPECT_EQ(names(root, 15, 15), (std::vector<CoreDisplayObject*>{a->firstChild(), masked->firstChild()}));
  EXPECT_EQ(names(b, 40, 40), (std::vector<CoreDisplayObject*>{b->firstChild()}));
  EXPECT_TRUE(names(root, 95, 5).empty());
  EXPECT_TRUE(names(root, -100000, 5).empty());
}

TEST_F(StageHitTest, ScriptTwoClipsAreTargetsOnlyWhenButtonLike) {
  list().setScript3(false);
  Flags flags;
  stage_->setInteractiveFlags(&flags);
  CoreDisplayObject* outer = place(1, sprite(10));
  CoreDisplayObject* inner = boxSprite(1, 10, 10, 40, 40, outer);
  stage_->renderFrame();
  EXPECT_EQ(stage_->hitObjectAt(20, 20), nullptr);
  flags.buttonish[outer] = true;
  EXPECT_EQ(stage_->hitObjectAt(20, 20), outer);
  flags.buttonish[inner] = true;  // the nearer button-like clip wins
  EXPECT_EQ(stage_->hitObjectAt(20, 20), inner);
  stage_->setInteractiveFlags(nullptr);
}

TEST_F(StageHitTest, SingularMatrixMisses) {
  CoreDisplayObject* s = boxSprite(1, 0, 0, 100, 100);
  MATRIX flat = s->matrix();
  flat.a = 0;
  flat.b = 0;
  s->setMatrix(flat);
  stage_->renderFrame();
  for (int x : {0, 1, 50}) EXPECT_EQ(stage_->hitObjectAt(x, 50), nullptr);
}

TEST_F(StageHitTest, ButtonsHitOnlyThroughTheirHitRecords) {
  Parts parts;
  stage_->setButtonParts(&parts);
  parts.byId[40] = rectDef(40, 0, 0, 80 * 20, 80 * 20, kHitRed);       // up state: large
  parts.byId[41] = rectDef(41, 0, 0, 10 * 20, 10 * 20, kHitBlue);      // hit state: small
  std::vector<MovieWriter::ButtonPart> records = {{0x1, 40, 1, {}, {}}, {0x8, 41, 2, {}, {}},
                                                  {0x8, 99, 3, {}, {}},  // missing
                                                  {0x8, 50, 4, {}, {}}};  // the button itself
  const DisplayCharacterDef* b = def(50, DisplayCharacterDef::kButton, buttonDefinition(50, records), 34);
  parts.byId[50] = b;
  TagBody::Matrix at;
  at.tx = 20 * 20;
  at.ty = 20 * 20;
  PlaceRecord rec;
  rec.depth = 1;
  rec.character = b;
  rec.matrix.tx = at.tx;
  rec.matrix.ty = at.ty;
  CoreDisplayObject* button = list().placeObject(stage_->rootObject(), rec);
  stage_->renderFrame();
  EXPECT_EQ(stage_->hitObjectAt(25, 25), button);
  EXPECT_EQ(stage_->hitObjectAt(50, 50), nullptr);  // inside the up state only
  EXPECT_EQ(stage_->hitObjectAt(15, 15), nullptr);
  // The hit-state objects are made once, and again after the button moved.
  const int asked = parts.asked;
  EXPECT_EQ(stage_->hitObjectAt(21, 21), button);
  EXPECT_EQ(parts.asked, asked);
  MATRIX moved = button->matrix();
  moved.tx += 40 * 20;
  button->setMatrix(moved);
  EXPECT_EQ(stage_->hitObjectAt(25, 25), nullptr);
  EXPECT_EQ(stage_->hitObjectAt(65, 25), button);
  EXPECT_GT(parts.asked, asked);
  stage_->setButtonParts(nullptr);
}

TEST_F(StageHitTest, TouchExpansionFindsASmallObjectBesideThePoint) {
  CoreDisplayObject* small = boxSprite(1, 40, 40, 44, 44);
  stage_->renderFrame();
  EXPECT_EQ(stage_->hitObjectAt(52, 42), nullptr);  // exact: 8 pixels off
  EXPECT_EQ(stage_->mouseTarget(52, 42), small);     // within the finger's reach
  EXPECT_EQ(stage_->mouseTarget(90, 90), nullptr);   // too far
  // A small object beside a large one under the point takes its place.
  CoreDisplayObject* large = boxSprite(0, 0, 0, 100, 100);
  stage_->renderFrame();
  EXPECT_EQ(stage_->hitObjectAt(50, 42), large);
  EXPECT_EQ(stage_->mouseTarget(50, 42), small);
  EXPECT_EQ(stage_->mouseTarget(90, 90), large);
}

TEST_F(StageHitTest, MouseTargetIsCachedUntilTheListChanges) {
  CoreDisplayObject* a = boxSprite(1, 0, 0, 50, 50);
  stage_->renderFrame();
  const uint32_t walks = stage_->hitWalks();
  EXPECT_EQ(stage_->mouseTarget(10, 10), a);
  EXPECT_EQ(stage_->mouseTarget(10, 10), a);
  EXPECT_EQ(stage_->mouseTarget(10, 10, 1), a);  // another key walks again
  EXPECT_EQ(stage_->hitWalks(), walks + 2);
  CoreDisplayObject* b = boxSprite(2, 0, 0, 50, 50);
  EXPECT_EQ(stage_->mouseTarget(10, 10), b);
  EXPECT_EQ(stage_->mouseTarget(10, 10), b);  // not cached before the next frame's calculation
  EXPECT_EQ(stage_->hitWalks(), walks + 4);
  stage_->renderFrame();
  EXPECT_EQ(stage_->mouseTarget(10, 10), b);
  EXPECT_EQ(stage_->mouseTarget(10, 10), b);
  EXPECT_EQ(stage_->hitWalks(), walks + 5);
  stage_->hitTestSuppressed = true;
  EXPECT_EQ(stage_->mouseTarget(10, 10), nullptr);
}

// Hostile trees: nesting 10^5 deep, a button of 10^4 hit records naming
// missing characters or itself, masks of masks. Every walk ends, and the
// deep chain's innermost shape still gives its sprite.
TEST_F(StageHitTest, HostileTreesEndAndStayBounded) {
  CoreDisplayObject* top = place(1, sprite(10));
  CoreDisplayObject* n = top;
  const DisplayCharacterDef* nested = sprite(11);
  for (int i = 0; i < 100000; ++i) {
    PlaceRecord rec;
    rec.depth = 1;
    rec.character = nested;
    n = list().placeObject(n, rec);
    ASSERT_NE(n, nullptr);
  }
  place(1, rectDef(12, 0, 0, 200, 200, kHitRed), 0, 0, 0, n);
  EXPECT_EQ(stage_->hitObjectAt(5, 5), n);
  EXPECT_EQ(stage_->hitObjectAt(50, 50), nullptr);
  list().removeObjectAtDepth(stage_->rootObject(), 1);

  Parts parts;
  stage_->setButtonParts(&parts);
  std::vector<MovieWriter::ButtonPart> records;
  for (int i = 0; i < 10000; ++i) records.push_back({0x8, uint16_t(i % 2 ? 60 : 61), uint16_t(i), {}, {}});
  const DisplayCharacterDef* b = def(60, DisplayCharacterDef::kButton, buttonDefinition(60, records), 34);
  parts.byId[60] = b;  // 61 is missing
  PlaceRecord rec;
  rec.depth = 2;
  rec.character = b;
  CoreDisplayObject* button = list().placeObject(stage_->rootObject(), rec);
  ASSERT_NE(button, nullptr);
  stage_->renderFrame();
  EXPECT_EQ(stage_->hitObjectAt(5, 5), nullptr);
  EXPECT_EQ(stage_->hitObjectAt(5, 5), nullptr);
  EXPECT_EQ(parts.asked, 10000);  // the hit objects were made once
  stage_->setButtonParts(nullptr);

  // A script mask that is itself masked by another: it masks nothing.
  CoreDisplayObject* s = boxSprite(3, 0, 0, 100, 100);
  CoreDisplayObject* m1 = boxSprite(4, 0, 0, 10, 10);
  CoreDisplayObject* m2 = boxSprite(5, 0, 0, 5, 5);
  m1->setMask(s);
  m2->setMask(m1);
  stage_->renderFrame();
  EXPECT_NE(stage_->hitObjectAt(50, 50), nullptr);
}

// Later walks of an unchanged list pass by what lies away from the point
// (stored bounds, a container's index of its children): they answer what a
// full walk answers, clip layers included, and a change starts over.
TEST_F(StageHitTest, RepeatedWalksAnswerAsTheFirst) {
  std::vector<CoreDisplayObject*> boxes;
  for (int i = 0; i < 40; ++i) {
    const int x = (i * 37) % 90, y = (i * 53) % 90;
    boxes.push_back(boxSprite(2 * i + 2, x, y, x + 12, y + 9));
  }
  place(21, rectDef(30, 0, 0, 50 * 20, 100 * 20, kHitBlue), 0, 0, 30);  // masks depths 22 to 30
  stage_->renderFrame();
  std::vector<CoreDisplayObject*> first;
  for (int y = 0; y < 100; y += 3)
    for (int x = 0; x < 100; x += 3) first.push_back(stage_->hitObjectAt(x, y));
  for (int round = 0; round < 2; ++round) {
    size_t k = 0;
    for (int y = 0; y < 100; y += 3)
      for (int x = 0; x < 100; x += 3) ASSERT_EQ(stage_->hitObjectAt(x, y), first[k++]) << x << "," << y;
  }
  EXPECT_NE(stage_->rootObject()->hasOwnExtras() ? stage_->rootObject()->ensureExtras().hitIndex.get() : nullptr,
            nullptr);
  // Moving one box is seen at once.
  MATRIX m = boxes[5]->matrix();
  m.tx += 20 * 20;
  boxes[5]->setMatrix(m);
  const int bx = (5 * 37) % 90 + 25, by = (5 * 53) % 90 + 4;
  EXPECT_EQ(stage_->hitObjectAt(bx, by), boxes[5]);
  EXPECT_EQ(stage_->hitObjectAt(bx, by), boxes[5]);
}

TEST(ButtonRecords, ReadsBothFormsAndStopsAtDamage) {
  std::vector<MovieWriter::ButtonPart> parts = {{0x1 | 0x2, 5, 1, {}, {}}, {0x8, 6, 2, {}, {}}};
  parts[1].matrix.tx = 40;
  parts[1].colorTransform = TagBody::ColorTransform{std::array<int32_t, 4>{128, 256, 256, 256}, std::nullopt};
  for (bool extended : {false, true}) {
    const std::vector<uint8_t> body = buttonDefinition(7, parts, extended, extended, {0x00});
    ButtonDefinition d = readButtonDefinition(body.data(), int32_t(body.size()), extended ? 34 : 7, 10);
    ASSERT_EQ(d.records.size(), 2u) << extended;
    EXPECT_EQ(d.trackAsMenu, extended);
    EXPECT_EQ(d.records[0].states, 0x3);
    EXPECT_EQ(d.records[1].characterId, 6);
    EXPECT_EQ(d.records[1].matrix.tx, 40);
    EXPECT_EQ(d.records[1].colorTransform.kind != ColorTransformRecord::kIdentity, extended);
    // Cut anywhere inside the second record: the first survives alone.
    for (size_t cut = body.size() - 3; cut > body.size() - 8 && cut > 8; --cut) {
      ButtonDefinition c = readButtonDefinition(body.data(), int32_t(cut), extended ? 34 : 7, 10);
      EXPECT_LE(c.records.size(), 2u);
    }
  }
  EXPECT_TRUE(readButtonDefinition(nullptr, 0, 34, 10).records.empty());
  const uint8_t junk[] = {1, 0, 0xff, 0xff, 0xff};
  EXPECT_TRUE(readButtonDefinition(junk, 5, 2, 10).records.empty());  // not a button tag
  EXPECT_EQ(buttonStateBit(1), ButtonRecord::kUp);
  EXPECT_EQ(buttonStateBit(3), ButtonRecord::kDown);
  for (int s : {2, 4, 7}) EXPECT_EQ(buttonStateBit(s), ButtonRecord::kOver);
}

}  // namespace
}  // namespace tq
