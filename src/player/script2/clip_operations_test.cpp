// Script depths, point and bounds mapping, swaps and hit tests on the
// writer-made clip movie of the clip tree's tests.
#include "player/script2/clip_operations.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "stage/list/character_def.h"
#include "stage/list/display_node.h"
#include "player/display/player_stage/player_stage.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/movie/timeline/timeline_thread.h"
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

// Off the stage a clip maps through its ancestors alone, and an application
// whose descriptor names an older runtime (a code below 9) gets its points
// back unmapped; on the stage the descriptor changes nothing.
TEST_F(ClipOperationsTest, AnObjectOffTheStageMapsThroughItsAncestorsOrNotAtAllUnderOlderRules) {
  start();
  if (HasFatalFailure()) return;
  ClipOperations ops(*stage_);
  setNumber(0, 5);  // a at 100 twips
  CoreDisplayObject* a = clip();
  CoreDisplayObject* inner = a->firstChild();
  while (inner && inner->name() != "Inner") inner = inner->nextSibling();
  ASSERT_NE(inner, nullptr);
  in([&] { player_->setDisplayPropertyByIndex(StageClipTree::opaque(inner), 0, 10); });  // 200 twips
  GCRoot<CoreDisplayObject> keepA(player_->collector(), a), keepInner(player_->collector(), inner);
  struct Row {
    int32_t code;  // the descriptor's API version code (0: none read)
    bool offStage;
    int32_t x;      // where (0, 0) of the inner clip lands, stage or window
    float backX;    // where stage (300, 40) lands in the inner clip
  } rows[] = {
      {0, false, 300, 0}, {8, false, 300, 0},  // on the stage: always mapped
      {0, true, 300, 0},  {82, true, 300, 0}, {9, true, 300, 0},
      {8, true, 0, 300},  {3, true, 0, 300},
  };
  const SPOINT onWindow = ops.localToGlobal(inner, SPOINT{0, 0}, true);
  const float onWindowBack = ops.globalToLocalFloat(inner, FloatPoint{300, 40}, true).x;
  bool removed = false;
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.code << (r.offStage ? " off" : " on"));
    if (r.offStage && !removed) {
      ASSERT_EQ(stage_->list().removeChild(a->parent(), a), 0);
      ASSERT_EQ(a->parent(), nullptr);
      removed = true;
    }
    player_->setDescriptorVersion(r.code);
    EXPECT_EQ(ops.localToGlobal(inner, SPOINT{0, 0}, false).x, r.x);
    EXPECT_FLOAT_EQ(ops.globalToLocalFloat(inner, FloatPoint{300, 40}, false).x, r.backX);
    // To and from the window the same: mapped as on the stage, or not at
    // all under the older rules.
    const bool older = r.offStage && r.x == 0;
    EXPECT_EQ(ops.localToGlobal(inner, SPOINT{0, 0}, true).x, older ? 0 : onWindow.x);
    EXPECT_FLOAT_EQ(ops.globalToLocalFloat(inner, FloatPoint{300, 40}, true).x, older ? 300 : onWindowBack);
  }
  player_->setDescriptorVersion(0);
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

TEST_F(ClipOperationsTest, AttachedSymbolsTakeScriptDepthsAndReplaceTheOccupant) {
  start(8);
  if (HasFatalFailure()) return;
  ClipOperations ops(*stage_);
  CoreDisplayObject* a = clip();
  auto* tl = static_cast<TimelineThread*>(a->timeline());
  const std::string outer = "outerClip", box = "box", missing = "nothing";
  const std::string att = "att", att2 = "att2";
  CoreDisplayObject* first = nullptr;
  in([&] { first = ops.attachMovieClip(tl, &outer, &att, 5, nullptr, 8, 8); });
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->parent(), a);
  EXPECT_EQ(first->depth(), 16389);
  EXPECT_EQ(first->name(), "att");
  ASSERT_NE(first->timeline(), nullptr);  // a clip with its own timeline, first frame shown
  bool hasInner = false;
  for (CoreDisplayObject* c = first->firstChild(); c; c = c->nextSibling()) hasInner |= c->name() == "Inner";
  EXPECT_TRUE(hasInner);

  // The same depth again: the occupant goes.
  CoreDisplayObject* second = nullptr;
  in([&] { second = ops.attachMovieClip(tl, &outer, &att2, 5, nullptr, 8, 8); });
  ASSERT_NE(second, nullptr);
  int atDepth = 0;
  for (CoreDisplayObject* c = a->firstChild(); c; c = c->nextSibling()) atDepth += c->depth() == 16389;
  EXPECT_EQ(atDepth, 1);
  EXPECT_EQ(second->name(), "att2");

  struct Row {
    const std::string* linkage;
    const std::string* name;
    int64_t depth;
    int callerVersion;
    bool placed;
    int32_t internal;
  } rows[] = {
      {&outer, &att, -16385, 6, false, 0},  // newer code stays above the timeline's depths
      {&outer, &att, -16385, 0, false, 0},  // and so does a call from no script
      {&outer, &att, -16385, 5, true, -1},  // older code may go below
      {&outer, &att, 2130690044, 8, true, 2130706428},
      {&outer, &att, 2130690045, 8, false, 0},
      {&outer, &att, INT64_C(1) << 40, 8, false, 0},
      {&missing, &att, 7, 8, false, 0},  // no such export
      {&box, &att, 7, 8, false, 0},      // an export that is no clip
      {&outer, nullptr, 7, 8, false, 0}, // no name
      {nullptr, &att, -16385, 8, true, -1},  // an empty clip may go anywhere a depth reaches
      {nullptr, &att, 2130690045, 8, false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.depth);
    CoreDisplayObject* n = nullptr;
    in([&] { n = ops.attachMovieClip(tl, r.linkage, r.name, r.depth, nullptr, r.callerVersion, 8); });
    EXPECT_EQ(n != nullptr, r.placed);
    if (n) {
      EXPECT_EQ(n->depth(), r.internal);
    }
  }
  in([&] { EXPECT_EQ(ops.attachMovieClip(nullptr, &outer, &att, 1, nullptr, 8, 8), nullptr); });
  EXPECT_FALSE(ClipOperations::attachmentAnswersClip(5));
  EXPECT_TRUE(ClipOperations::attachmentAnswersClip(6));
  EXPECT_TRUE(ClipOperations::attachmentAnswersClip(0));

  // Script depths outlive the parent's timeline looping back to frame 0.
  for (int i = 0; i < 4; ++i) player_->DoPlay(true);
  bool kept = false;
  for (CoreDisplayObject* c = a->firstChild(); c; c = c->nextSibling()) kept |= c == second;
  EXPECT_TRUE(kept);
  EXPECT_EQ(second->depth(), 16389);
}

TEST_F(ClipOperationsTest, EmptyClipsShareOneOneFrameCharacter) {
  start(8);
  if (HasFatalFailure()) return;
  ClipOperations ops(*stage_);
  CoreDisplayObject* a = clip();
  auto* tl = static_cast<TimelineThread*>(a->timeline());
  const std::string e1 = "e1", e2 = "e2";
  CoreDisplayObject* x = nullptr;
  CoreDisplayObject* y = nullptr;
  in([&] {
    x = ops.attachMovieClip(tl, nullptr, &e1, 1, nullptr, 8, 8);
    y = ops.attachMovieClip(tl, nullptr, &e2, 2, nullptr, 8, 8);
  });
  ASSERT_NE(x, nullptr);
  ASSERT_NE(y, nullptr);
  EXPECT_NE(x->timeline(), nullptr);
  EXPECT_EQ(x->firstChild(), nullptr);
  ASSERT_NE(x->character(), nullptr);
  EXPECT_EQ(x->character()->id, TimelineDisplayList::kEmptyClipId);
  EXPECT_EQ(x->character(), y->character());
  LoadedMovie* movie = static_cast<TimelineThread*>(a->timeline())->movie();
  const CharacterDef* def = movie->findCharacterById(TimelineDisplayList::kEmptyClipId);
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->kind, kCharSprite);
  EXPECT_EQ(def->frameCount, 1);
  for (int i = 0; i < 3; ++i) player_->DoPlay(true);  // an empty timeline advances without harm
  EXPECT_EQ(x->parent(), a);
}

TEST_F(ClipOperationsTest, AnEmptyClipIdTakenByAnotherKindRefuses) {
  start(8);
  if (HasFatalFailure()) return;
  ClipOperations ops(*stage_);
  CoreDisplayObject* a = clip();
  auto* tl = static_cast<TimelineThread*>(a->timeline());
  LoadedMovie* movie = tl->movie();
  CharacterDef* taken = movie->defineCharacter(TimelineDisplayList::kEmptyClipId);
  ASSERT_NE(taken, nullptr);
  taken->kind = kCharShape;
  const std::string e = "e";
  in([&] { EXPECT_EQ(ops.attachMovieClip(tl, nullptr, &e, 1, nullptr, 8, 8), nullptr); });
  for (CoreDisplayObject* c = a->firstChild(); c; c = c->nextSibling()) EXPECT_NE(c->name(), "e");
}

TEST_F(ClipOperationsTest, ThePlayerDuplicatesAndRemovesClipsThroughTheTree) {
  start(8);
  if (HasFatalFailure()) return;
  auto* a = static_cast<TimelineThread*>(clip()->timeline());
  TimelineThread* copy = nullptr;
  in([&] { copy = player_->duplicateClip(a, "far", 2130706428, nullptr); });
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(static_cast<CoreDisplayObject*>(copy->displayObject())->depth(), 2130706428);
  in([&] {
    EXPECT_EQ(player_->duplicateClip(a, "reserved", 2130706429, nullptr), nullptr);
    EXPECT_EQ(player_->duplicateClip(a, "negative", -1, nullptr), nullptr);
    EXPECT_EQ(player_->duplicateClip(player_->rootTimeline(), "root", 5, nullptr), nullptr);  // a movie's root
  });
  in([&] { player_->removeClip(copy); });
  int far = 0;
  for (CoreDisplayObject* c = level()->firstChild(); c; c = c->nextSibling()) far += c->name() == "far";
  EXPECT_EQ(far, 0);
  // The debugger's frame command stops level 0 where it asks.
  in([&] { player_->debuggerGotoFrame(0); });
  EXPECT_EQ(player_->rootTimeline()->currentFrame(), 0);
  EXPECT_FALSE(player_->rootTimeline()->isPlaying());
  // A level's root clip unloads its level.
  in([&] { player_->removeClip(player_->rootTimeline()); });
  EXPECT_EQ(level(), nullptr);
}

}  // namespace
}  // namespace tq
