// Script depths, point and bounds mapping, swaps and hit tests on the
// writer-made clip movie of the clip tree's tests.
#include "player/script2/clip_operations.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "player/display/list/display_node.h"
#include "player/script2/clip_tree_fixture.h"

namespace tq {
namespace {

TEST(ScriptDepths, AreOffsetAndCheckedIn64Bits) {
  struct Row {
    int64_t script;
    bool allowNegative;
    bool ok;
    int32_t internal;
  } rows[] = {
      {0, false, true, 16384},
      {-16384, false, true, 0},
      {-16385, false, false, 0},  // newer code may not go below the timeline's depths
      {-16385, true, true, -1},   // older code may
      {2130690044, false, true, 2130706428},
      {2130690045, false, false, 0},
      {INT32_MAX, false, false, 0},  // a 32-bit sum would wrap to a valid depth
      {INT64_MAX - 1, true, false, 0},
      {INT64_MIN + 1, true, false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.script);
    int32_t internal = 0;
    EXPECT_EQ(scriptToInternalDepth(r.script, r.allowNegative, &internal), r.ok);
    if (r.ok) {
      EXPECT_EQ(internal, r.internal);
    }
  }
}

class ClipOperationsTest : public testing::ClipTreeTest {};

TEST_F(ClipOperationsTest, PointsAndBoundsMapThroughTheParents) {
  start();
  if (HasFatalFailure()) return;
  ClipOperations ops(*stage_);
  setNumber(0, 5);  // a at 100 twips
  CoreDisplayObject* inner = clip()->firstChild();
  while (inner && inner->name() != "Inner") inner = inner->nextSibling();
  ASSERT_NE(inner, nullptr);
  in([&] { player_->setDisplayPropertyByIndex(StageClipTree::opaque(inner), 0, 10); });  // 200 twips
  SPOINT p = ops.localToGlobal(inner, SPOINT{0, 0}, false);
  EXPECT_EQ(p.x, 300);
  EXPECT_EQ(p.y, 0);
  FloatPoint back = ops.globalToLocalFloat(inner, FloatPoint{300, 40}, false);
  EXPECT_FLOAT_EQ(back.x, 0);
  EXPECT_FLOAT_EQ(back.y, 40);
  const SRECT r = ops.stageBoundsOf(clip());
  EXPECT_EQ(r.xmin, 100);
  EXPECT_EQ(r.xmax, 500);
  EXPECT_TRUE(ops.stageBoundsOf(inner).isEmpty());  // a sprite with nothing in it

  // A point maps to the window and back.
  const SPOINT w = ops.localToGlobal(inner, SPOINT{0, 0}, true);
  back = ops.globalToLocalFloat(inner, FloatPoint{float(w.x), float(w.y)}, true);
  EXPECT_NEAR(back.x, 0, 20);
  EXPECT_NEAR(back.y, 0, 20);

  // A singular matrix on the way leaves the point as it is.
  setNumber(2, 0);
  back = ops.globalToLocalFloat(inner, FloatPoint{123, 45}, false);
  EXPECT_FLOAT_EQ(back.x, 123);
  EXPECT_FLOAT_EQ(back.y, 45);
}

TEST_F(ClipOperationsTest, HitTestsIncludeEdgesAndNeedAReceiverWithContent) {
  start();
  if (HasFatalFailure()) return;
  ClipOperations ops(*stage_);
  CoreDisplayObject* inner = clip()->firstChild();
  while (inner && inner->name() != "Inner") inner = inner->nextSibling();
  ASSERT_NE(inner, nullptr);
  // The rectangle covers 0..20 x 0..10 pixels.
  struct Row {
    double x, y;
    bool shape, hit;
  } rows[] = {
      {20, 10, false, true},  // the right and bottom edges hit
      {0, 0, false, true},     {20.05, 10, false, false}, {-1, 5, false, false},
      {10, 5, true, true},     {30, 5, true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.x) + "," + std::to_string(r.y) + (r.shape ? " shape" : ""));
    bool hit = false;
    in([&] { hit = ops.hitTestPoint(clip(), r.x, r.y, r.shape); });
    EXPECT_EQ(hit, r.hit);
  }
  EXPECT_TRUE(ops.hitTestClip(clip(), clip()));
  EXPECT_FALSE(ops.hitTestClip(inner, clip()));  // an empty receiver never hits
  EXPECT_FALSE(ops.hitTestPoint(nullptr, 1, 1, false));
  EXPECT_EQ(ClipOperations::findFirstEditableText(clip()), nullptr);
  EXPECT_EQ(ClipOperations::findFirstEditableText(nullptr), nullptr);
}

TEST_F(ClipOperationsTest, SwapsStayAmongSiblingsAndInRange) {
  start();
  if (HasFatalFailure()) return;
  ClipOperations ops(*stage_);
  CoreDisplayObject* a = clip();
  CoreDisplayObject* inner = a->firstChild();
  while (inner && inner->name() != "Inner") inner = inner->nextSibling();
  ASSERT_NE(inner, nullptr);
  in([&] { EXPECT_TRUE(ops.swapDepths(a, 0)); });
  EXPECT_EQ(a->depth(), 16384);
  EXPECT_TRUE(a->flags() & CoreDisplayObject::kScriptOwned);
  in([&] {
    EXPECT_FALSE(ops.swapDepths(a, 2130690045));  // past the highest script depth
    EXPECT_FALSE(ops.swapDepths(a, -16385));      // below the list's depths
    EXPECT_FALSE(ops.swapWith(a, inner));         // another parent: nothing
  });
  EXPECT_EQ(a->depth(), 16384);
  in([&] { EXPECT_TRUE(ops.swapDepths(a, 2130690044)); });
  EXPECT_EQ(a->depth(), 2130706428);
  EXPECT_EQ(a->parent(), level());
}

}  // namespace
}  // namespace tq
