/*
 * Drives the display list and its nodes on small trees and compares the outcome with expected name
 * lists, depth lists, flags, error codes and event logs. Nodes come from the fixture's node()
 * helper or from timeline placement, and go through list() for changes of the tree. Several tests
 * hang callbacks on the fixture's event sink that change the tree in the middle of an operation,
 * then check the state once the outer call has returned. Where derived data such as the child
 * table is kept between calls, the tests mark it stale by hand to compare it with a fresh build.
 * The steps inside a test build on one another, so their order matters.
 */
#include <vector>
#include "stage/list/display_list.h"

#include <functional>

#include "stage/list/display_queries.h"
#include "stage/list/test_support.h"
#include "render/raster/glyph_run.h"
#include "render/raster/fill_source.h"

namespace tq {
namespace {

using testing::DisplayListTest;

// Leaves flags at 0. Placement takes the depth, character and name without looking for a flag, but
// a field such as clipDepth has no effect until the test sets its bit. An empty name makes
// placement generate one.
PlaceRecord at(int32_t depth, const DisplayCharacterDef* def, std::string name = "") {
  PlaceRecord r;
  r.depth = depth;
  r.character = def;
  r.name = std::move(name);
  return r;
}

// A node shares default extras until a setter receives a value that differs from the current one.
// The setters therefore have to compare before they allocate.
TEST_F(DisplayListTest, NodeReadsDefaultExtrasUntilAFieldReallyChanges) {
  CoreDisplayObject* n = node("n");
  EXPECT_FALSE(n->hasOwnExtras());
  EXPECT_EQ(n->blendMode(), 1);
  EXPECT_EQ(n->extras().tabIndex, -1);
  EXPECT_EQ(n->extras().focusRectFlags, 2u);
  EXPECT_EQ(n->clipDepth(), 0);
  EXPECT_EQ(n->colorTransform().kind, 0);
  EXPECT_EQ(n->colorTransform().redMultiplier, 256);
  EXPECT_TRUE(n->extras().scale9Grid.isEmpty());
  EXPECT_EQ(n->maskPartner(), nullptr);
  // These write back the values just read, so no extras of the node's own may appear; the change
  // from 0 to 4 below is what creates them.
  n->setClipDepth(0);
  n->setBlendMode(1);
  EXPECT_FALSE(n->hasOwnExtras());
  n->setClipDepth(4);
  EXPECT_TRUE(n->hasOwnExtras());
  EXPECT_EQ(n->clipDepth(), 4);
}

// The upward walk stops at the first ancestor already marked.
TEST_F(DisplayListTest, InvalidationMarksAncestorsUpToTheFirstMarkedOne) {
  CoreDisplayObject *root = node("root"), *a = node("a"), *b = node("b"), *c1 = node("c");
  list().addChild(root, a);
  list().addChild(a, b);
  list().addChild(b, c1);
  // Building the tree may leave marks behind. They are cleared so that the checks below see just
  // what invalidate() sets.
  for (CoreDisplayObject* n : {root, a, b, c1}) n->clearFlags(CoreDisplayObject::kChanged | CoreDisplayObject::kDescendantChanged);
  // Marked by hand while root stays clear, a state that makes the early stop visible: the walk
  // from c1 marks b, meets a and ends, so root keeps its clear flag.
  a->setFlags(CoreDisplayObject::kDescendantChanged);
  c1->invalidate();
  EXPECT_TRUE(c1->flags() & CoreDisplayObject::kChanged);
  EXPECT_TRUE(b->flags() & CoreDisplayObject::kDescendantChanged);
  EXPECT_FALSE(root->flags() & CoreDisplayObject::kDescendantChanged);
  // With a and b clear the second walk reaches root. c1 still carries kChanged from the first
  // call, so a node that is already marked itself must not cut the walk short.
  a->clearFlags(CoreDisplayObject::kDescendantChanged);
  b->clearFlags(CoreDisplayObject::kDescendantChanged);
  c1->invalidate();
  EXPECT_TRUE(root->flags() & CoreDisplayObject::kDescendantChanged);
}

// The relation is stored on both sides, so replacing or dropping a partner has to clear the old
// partner's link too; otherwise b would still name a after a has moved on to cc.
TEST_F(DisplayListTest, MaskRelationMovesFromBToC) {
  CoreDisplayObject *a = node("a"), *b = node("b"), *cc = node("c");
  a->setMask(b);
  EXPECT_EQ(a->maskPartner(), b);
  EXPECT_EQ(b->maskPartner(), a);
  EXPECT_TRUE(a->flags() & CoreDisplayObject::kIsMask);
  a->setMask(cc);
  EXPECT_EQ(a->maskPartner(), cc);
  EXPECT_EQ(cc->maskPartner(), a);
  EXPECT_EQ(b->maskPartner(), nullptr);
  a->setMask(nullptr);
  EXPECT_EQ(cc->maskPartner(), nullptr);
  EXPECT_FALSE(a->flags() & CoreDisplayObject::kIsMask);
}

TEST_F(DisplayListTest, PlacementFindsItsDepthAndFollowsTheVersionRules) {
  CoreDisplayObject* root = node("root");
  const DisplayCharacterDef* v6 = shapeDef(1, 6);
  const DisplayCharacterDef* v5 = shapeDef(2, 5);
  // The gaps matter: after 7 the placement cursor stands at the end, and depth 5 then has to be
  // linked between 3 and 7 instead of behind the last placed node.
  for (int d : {1, 3, 7}) ASSERT_TRUE(list().placeObject(root, at(d, v6, "d" + std::to_string(d))));
  CoreDisplayObject* five = list().placeObject(root, at(5, v6, "d5"));
  ASSERT_TRUE(five);
  EXPECT_EQ(depths(root), "1,3,5,7");
  EXPECT_EQ(five->parent(), root);
  // Occupied: refused over a version-6 character, in front of a version-5 one.
  EXPECT_EQ(list().placeObject(root, at(5, v6, "again")), nullptr);
  CoreDisplayObject* p = node("p");
  // The rule for an occupied depth follows the version of the characters here; the test changes
  // nothing on the list itself between the two cases.
  list().placeObject(p, at(2, v5, "old"));
  ASSERT_TRUE(list().placeObject(p, at(2, v5, "new")));
  EXPECT_EQ(names(p), "new,old");
  // No character: refused, nothing linked.
  EXPECT_EQ(list().placeObject(root, at(9, nullptr, "none")), nullptr);
  EXPECT_EQ(depths(root), "1,3,5,7");
  // Placing below the cursor still finds its place.
  ASSERT_TRUE(list().placeObject(root, at(2, v6, "d2")));
  // Depths are ordered as signed numbers, so -3 goes in front of 1 although the cursor was left at
  // 2.
  ASSERT_TRUE(list().placeObject(root, at(-3, v6, "neg")));
  EXPECT_EQ(depths(root), "-3,1,2,3,5,7");
  // Six placements succeeded: 1, 3, 7, 5, 2 and -3. The refused ones, at the taken depth 5 and
  // without a character at 9, must not be counted.
  EXPECT_EQ(root->numChildren(), 6u);
}

TEST_F(DisplayListTest, PlacementNamesClipDepthAndFlags) {
  CoreDisplayObject* root = node("root");
  const DisplayCharacterDef* def = shapeDef(1);
  CoreDisplayObject* a = list().placeObject(root, at(1, def));
  CoreDisplayObject* b = list().placeObject(root, at(2, def));
  // The counter starts at 0 and is incremented before use, so the first unnamed node becomes
  // instance1 and the next instance2.
  EXPECT_EQ(a->name(), "instance1");
  EXPECT_EQ(b->name(), "instance2");
  EXPECT_TRUE(a->flags() & CoreDisplayObject::kAutoNamed);
  EXPECT_TRUE(a->flags() & CoreDisplayObject::kVisible);
  EXPECT_TRUE(a->flags() & CoreDisplayObject::kChanged);
  EXPECT_TRUE(root->flags() & CoreDisplayObject::kDescendantChanged);
  PlaceRecord r = at(3, def, "mask");
  r.clipDepth = 10;
  EXPECT_EQ(list().placeObject(root, r)->clipDepth(), 0);  // no flag 0x40
  // The same record is used again at a free depth, so that the clip depth bit is what makes the
  // difference and not the node already at 3.
  r.depth = 4;
  r.flags |= PlaceRecord::kHasClipDepth;
  EXPECT_EQ(list().placeObject(root, r)->clipDepth(), 10);
}

TEST_F(DisplayListTest, MoveRecordsAndTimelineRemoval) {
  CoreDisplayObject* root = node("root");
  const DisplayCharacterDef* def = shapeDef(1);
  const DisplayCharacterDef* other = shapeDef(2);
  CoreDisplayObject* a = list().placeObject(root, at(3, def, "a"));
  a->setScriptPeer(new (c()) testing::TestPeer());
  PlaceRecord mv = at(3, other);
  // The flags choose which fields of a move are applied. The node at depth 3 stays the same object
  // and receives the new character and matrix in place.
  mv.flags = PlaceRecord::kMove | PlaceRecord::kHasCharacter | PlaceRecord::kHasMatrix;
  mv.matrix.tx = 200;
  list().applyMoveRecord(root, mv);
  EXPECT_EQ(a->character(), other);
  EXPECT_EQ(a->matrix().tx, 200);
  mv.depth = 4;  // absent: nothing
  list().applyMoveRecord(root, mv);
  list().removeObjectAtDepth(root, 4);  // absent removal: ignored
  EXPECT_EQ(names(root), "a");
  list().removeObjectAtDepth(root, 3);
  EXPECT_EQ(names(root), "");
  EXPECT_EQ(a->parent(), nullptr);
  EXPECT_TRUE(a->flags() & CoreDisplayObject::kDetached);
  // This is the entire log of the test: the removal at the empty depth 4 sent nothing, and the
  // real one sent a single event.
  EXPECT_EQ(sink_.log, std::vector<std::string>{"removed:a"});
}

TEST_F(DisplayListTest, RemovedChildGetsScriptDepthAndReentryAnswers2094) {
  CoreDisplayObject* root = node("root");
  CoreDisplayObject* a = list().placeObject(root, at(7, shapeDef(1), "a"));
  a->setScriptPeer(new (c()) testing::TestPeer());
  // Starts at a value that is not the expected error, so a listener that was not called fails the
  // check below.
  int inner = -1;
  // Runs while the outer removal of the same node is still under way. The inner call has to answer
  // with the error instead of unlinking the node a second time.
  sink_.onRemoved = [&](CoreDisplayObject* n) { inner = list().removeChild(root, n); };
  EXPECT_EQ(list().removeChild(root, a), kDisplayOk);
  EXPECT_EQ(inner, kErrorRecursionOverflow);
  // The node was placed at timeline depth 7. Once script removes it, it belongs to script and
  // gives up that depth.
  EXPECT_EQ(a->depth(), CoreDisplayObject::kScriptDepth);
  EXPECT_TRUE(a->flags() & CoreDisplayObject::kScriptOwned);
  // The busy mark must be gone after the outer call. If it stayed, the last call of this test
  // would report recursion again instead of kErrorNotAChild.
  EXPECT_FALSE(a->flags() & CoreDisplayObject::kRemoveChildBusy);
  EXPECT_EQ(list().abortState(), 0);
  EXPECT_EQ(list().removeChild(root, a), kErrorNotAChild);
}

// A "removed" listener that detaches the child or moves it into a third
// container: the reparenting follows the parent the child has afterwards.
TEST_F(DisplayListTest, ReparentingFollowsWhatTheRemovedListenerDid) {
  for (bool moveToThird : {false, true}) {
    SCOPED_TRACE(moveToThird);
    sink_.log.clear();
    CoreDisplayObject *from = node("from"), *to = node("to"), *third = node("third"), *kid = node("kid");
    list().addChild(from, kid);
    list().addChild(to, node("sib"));
    // The listener's own move or removal can send the removed event for the same node again. The
    // guard lets it act a single time, so it does not call itself without end.
    bool once = true;
    sink_.onRemoved = [&](CoreDisplayObject* n) {
      if (!once) return;
      once = false;
      if (moveToThird) list().addChild(third, n);
      else list().removeChild(from, n);
    };
    EXPECT_EQ(list().addChild(to, kid), kDisplayOk);
    // The callback holds references to locals of this round and must be dropped before they go out
    // of scope.
    sink_.onRemoved = nullptr;
    EXPECT_EQ(list().abortState(), 0);
    EXPECT_EQ(kid->parent(), to);
    EXPECT_EQ(names(to), "sib,kid");
    EXPECT_EQ(names(from), "");
    EXPECT_EQ(names(third), "");
    EXPECT_EQ(to->numChildren(), 2u);
    EXPECT_EQ(third->numChildren(), 0u);
  }
}

TEST_F(DisplayListTest, ContainerErrorsAndIndexRules) {
  CoreDisplayObject *root = node("root"), *a = node("a"), *b = node("b"), *stage = node("stage");
  list().setStageNode(stage);
  EXPECT_EQ(list().addChild(root, nullptr), kErrorNullParameter);
  EXPECT_EQ(list().addChild(root, stage), kErrorStageAsChild);
  EXPECT_EQ(list().addChild(root, root), kErrorChildOfItself);
  ASSERT_EQ(list().addChild(root, a), kDisplayOk);
  // root is the parent of a, so linking it below a would close a cycle.
  EXPECT_EQ(list().addChild(a, root), kErrorChildOfDescendant);
  // With one child the insert positions are 0 and 1. Position 2 and negative values are refused,
  // and the failed calls leave b unlinked for the next step.
  EXPECT_EQ(list().addChildAt(root, b, 2), kErrorIndexOutOfBounds);
  EXPECT_EQ(list().addChildAt(root, b, -1), kErrorIndexOutOfBounds);
  EXPECT_EQ(list().addChildAt(root, b, 1), kDisplayOk);  // = numChildren appends
  EXPECT_EQ(list().addChildAt(root, node("c"), 0), kDisplayOk);
  EXPECT_EQ(names(root), "c,a,b");
  EXPECT_EQ(a->depth(), CoreDisplayObject::kScriptDepth);
  EXPECT_EQ(list().removeChild(root, node("x")), kErrorNotAChild);
  // With three children 3 is a valid place to insert but names no child, so removing and reading
  // at 3 both fail.
  EXPECT_EQ(list().removeChildAt(root, 3), kErrorIndexOutOfBounds);
  CoreDisplayObject* got = nullptr;
  EXPECT_EQ(list().getChildAt(root, 3, &got), kErrorIndexOutOfBounds);
  EXPECT_EQ(list().getChildAt(root, 2, &got), kDisplayOk);
  EXPECT_EQ(got, b);
  // The order goes from c,a,b to b,c,a, then to a,c,b by exchanging places 0 and 2, and back to
  // b,c,a by exchanging a and b.
  EXPECT_EQ(list().setChildIndex(root, b, 0), kDisplayOk);
  EXPECT_EQ(names(root), "b,c,a");
  EXPECT_EQ(list().swapChildrenAt(root, 0, 2), kDisplayOk);
  EXPECT_EQ(names(root), "a,c,b");
  EXPECT_EQ(list().swapChildren(root, a, b), kDisplayOk);
  EXPECT_EQ(names(root), "b,c,a");
  EXPECT_TRUE(list().contains(root, root));
  EXPECT_TRUE(list().contains(root, a));
  EXPECT_FALSE(list().contains(a, root));
  // Same parent again: no events.
  sink_.log.clear();
  // Adding a child to the parent it already has moves it to the end, here from b,c,a to c,a,b.
  list().addChild(root, b);
  EXPECT_TRUE(sink_.log.empty());
  EXPECT_EQ(names(root), "c,a,b");
}

TEST_F(DisplayListTest, RemoveChildrenRangesAndNames) {
  // Both ends are inclusive: with c0 to c3, the range 1 to 2 leaves c0,c3 and 3 to 3 removes just
  // c3. An end of 4 is past the last index and refused, while 2147483647, the default argument,
  // means up to the last child. A refused range removes nothing.
  struct Case {
    int32_t begin, end;
    int error;
    const char* left;
  } cases[] = {
      {0, 2147483647, kDisplayOk, ""}, {1, 2, kDisplayOk, "c0,c3"}, {2, 1, kErrorIndexOutOfBounds, "c0,c1,c2,c3"},
      {0, 4, kErrorIndexOutOfBounds, "c0,c1,c2,c3"}, {3, 3, kDisplayOk, "c0,c1,c2"},
      {-1, 2, kErrorIndexOutOfBounds, "c0,c1,c2,c3"},
  };
  for (const Case& k : cases) {
    CoreDisplayObject* root = node("root");
    for (int i = 0; i < 4; ++i) list().addChild(root, node("c" + std::to_string(i)));
    EXPECT_EQ(list().removeChildren(root, k.begin, k.end), k.error) << k.begin << " " << k.end;
    EXPECT_EQ(names(root), k.left) << k.begin << " " << k.end;
  }
  // A listener that moves a later child away: that child is skipped.
  CoreDisplayObject *root = node("root"), *elsewhere = node("elsewhere");
  for (int i = 0; i < 3; ++i) list().addChild(root, node("c" + std::to_string(i)));
  CoreDisplayObject* last = root->childAt(2);
  // The removal of c0 carries c2 off before the loop gets there. The rest of the range must not
  // pull c2 out of its new container. The name test keeps the listener idle for events of other
  // nodes.
  sink_.onRemoved = [&](CoreDisplayObject* n) {
    if (n->name() == "c0") list().addChild(elsewhere, last);
  };
  EXPECT_EQ(list().removeChildren(root), kDisplayOk);
  sink_.onRemoved = nullptr;
  EXPECT_EQ(names(root), "");
  EXPECT_EQ(names(elsewhere), "c2");
  // Names: case-sensitive, lowest match.
  CoreDisplayObject* p = node("p");
  list().addChild(p, node("Ball"));
  CoreDisplayObject* first = node("ball");
  list().addChild(p, first);
  list().addChild(p, node("ball"));
  EXPECT_EQ(list().getChildByName(p, "ball"), first);
  EXPECT_EQ(list().getChildByName(p, "BALL"), nullptr);
}

TEST_F(DisplayListTest, ChildTableStopsAtAPlatformViewAndSkipsHiddenVideo) {
  CoreDisplayObject* p = node("p");
  for (const char* n : {"sprite1", "nativeText", "sprite2"}) list().addChild(p, node(n));
  EXPECT_EQ(p->numChildren(), 3u);
  sink_.platformView = "nativeText";
  // Changing the sink does not touch the tree, so a table built earlier would still be served; it
  // has to be marked stale by hand.
  p->markChildTableStale();
  // The table ends at the view, so sprite2 behind it is left out too, although it is still linked.
  EXPECT_EQ(p->numChildren(), 1u);
  EXPECT_EQ(p->childAt(0)->name(), "sprite1");
  // No node in this test has this name, so the stop at a view no longer applies.
  sink_.platformView = "\x01";
  DisplayCharacterDef video;
  video.id = 40;
  video.kind = DisplayCharacterDef::kVideo;
  video.definitionFlags = 0x40;
  CoreDisplayObject* q = node("q");
  list().placeObject(q, at(1, &dict_.add(video), "v"));
  list().placeObject(q, at(2, shapeDef(41), "s"));
  for (int version : {12, 13}) {
    // The version decides what a build of the table lists, but setting it is a plain assignment,
    // so the table needs the stale mark as well. At 12 both children count; at 13 the video drops
    // out and the shape behind it stays listed.
    list().setVersion(version);
    q->markChildTableStale();
    EXPECT_EQ(q->numChildren(), version >= 13 ? 1u : 2u) << version;
  }
}

// Adds and removes keep the child table without a rebuild where they can
// (the last entry leaving, a child appended after it); after each step the
// table must read as one built afresh would, platform views and hidden
// videos included.
TEST_F(DisplayListTest, KeptChildTableReadsAsARebuiltOne) {
  DisplayCharacterDef video;
  video.id = 42;
  video.kind = DisplayCharacterDef::kVideo;
  video.definitionFlags = 0x40;
  const DisplayCharacterDef* hidden = &dict_.add(video);
  // From version 13 on the hidden video is left out of the table, which the video steps below rely
  // on.
  list().setVersion(13);
  // Reads through numChildren and childAt, so it shows the child table and not the sibling links.
  auto table = [](CoreDisplayObject* p) {
    std::string s;
    for (uint32_t i = 0; i < p->numChildren(); ++i) s += (s.empty() ? "" : ",") + p->childAt(i)->name();
    return s;
  };
  CoreDisplayObject* p = node("p");
  CoreDisplayObject *a = node("a"), *b = node("b"), *c = node("c"), *view = node("view"), *v = node("v");
  v->setCharacter(hidden);
  sink_.platformView = "view";
  // Each step starts from the tree the previous one left, so rows cannot be reordered. Indexes
  // count listed entries: in the last row 2 means d of b,a,d.
  struct Step {
    const char* what;
    std::function<void()> run;
    const char* listed;
  } steps[] = {
      {"add a", [&] { list().addChild(p, a); }, "a"},
      {"add b", [&] { list().addChild(p, b); }, "a,b"},
      {"remove the last", [&] { list().removeChild(p, b); }, "a"},
      {"add it again", [&] { list().addChild(p, b); }, "a,b"},
      {"add a hidden video", [&] { list().addChild(p, v); }, "a,b"},
      {"add after the video", [&] { list().addChild(p, c); }, "a,b,c"},
      {"remove the video", [&] { list().removeChild(p, v); }, "a,b,c"},
      {"move the first to the end", [&] { list().addChild(p, a); }, "b,c,a"},
      {"add a platform view", [&] { list().addChild(p, view); }, "b,c,a"},
      // Appending goes to the table's end: before the view in the links.
      {"add with the view last", [&] { list().addChild(p, node("d")); }, "b,c,a,d"},
      {"remove the view", [&] { list().removeChild(p, view); }, "b,c,a,d"},
      {"remove from the middle", [&] { list().removeChild(p, c); }, "b,a,d"},
      {"remove at the end by index", [&] { list().removeChildAt(p, 2); }, "b,a"},
  };
  for (const Step& step : steps) {
    step.run();
    // The kept table has to be read before it is marked stale; the other way round both checks
    // would look at a rebuilt one.
    EXPECT_EQ(table(p), step.listed) << step.what;
    p->markChildTableStale();
    EXPECT_EQ(table(p), step.listed) << step.what << " (rebuilt)";
  }
}

TEST_F(DisplayListTest, SwapDepthsMovesOrExchanges) {
  CoreDisplayObject* root = node("root");
  const DisplayCharacterDef* def = shapeDef(1);
  CoreDisplayObject* a = list().placeObject(root, at(1, def, "a"));
  list().placeObject(root, at(5, def, "b"));
  // a leaves depth 1 for the free depth 9 and so passes b at 5; links and depth have to change
  // together to keep the list sorted.
  list().swapDepths(root, 1, root, 9);  // empty target: moves
  EXPECT_EQ(names(root), "b,a");
  EXPECT_EQ(a->depth(), 9);
  list().swapDepths(root, 9, root, 5);  // occupied: exchanges
  EXPECT_EQ(names(root), "a,b");
  EXPECT_EQ(depths(root), "5,9");
  EXPECT_TRUE(a->flags() & CoreDisplayObject::kPlacementChanged);
  // Without a node at the first depth nothing happens, even though the second depth is occupied.
  list().swapDepths(root, 4, root, 5);  // nothing at 4
  EXPECT_EQ(depths(root), "5,9");
  // An unloading clip waits at -(depth + 1).
  CoreDisplayObject* c = list().placeObject(root, at(7, def, "c"));
  // The depth 7 becomes ~7, which is -8, and a negative depth sorts in front of the nodes at 5 and
  // 9.
  list().moveToRemovedDepth(root, c);
  EXPECT_EQ(c->depth(), -8);
  EXPECT_EQ(names(root), "c,a,b");
}

TEST_F(DisplayListTest, DeepTreesAreWalkedWithoutRecursion) {
  CoreDisplayObject* root = node("root");
  CoreDisplayObject* n = root;
  const DisplayCharacterDef* def = shapeDef(1);
  // Each node becomes the parent of the next, giving a chain 100000 levels deep. A walk that used
  // a stack frame per level could exhaust the stack here.
  for (int i = 0; i < 100000; ++i) n = list().placeObject(n, at(1, def, "k"));
  int count = 0;
  // The walk is bounded by root and counts it too, hence one more than the number of placements.
  for (CoreDisplayObject* k = root; k; k = CoreDisplayObject::nextInTree(k, root)) ++count;
  EXPECT_EQ(count, 100001);
  root->freeRenderCacheTree();
  root->invalidateDrawnBounds();
  list().removeAllChildren(root);
  EXPECT_EQ(root->firstChild(), nullptr);
  // n is the deepest node. Its cleared parent shows that the removal takes the whole subtree apart
  // and does not merely detach the first child.
  EXPECT_EQ(n->parent(), nullptr);
}

// The cycle check searches the container's ancestors and the child's
// subtree together: a cycle is found whichever search would reach it
// first, and unrelated deep shapes are let through.
TEST_F(DisplayListTest, CyclesAreRefusedWhereverTheChildSitsAboveTheContainer) {
  CoreDisplayObject* root = node("root");
  // The index equals the level: chain[0] is root, chain[999] the parent of the leaf and
  // chain[1000] the leaf.
  std::vector<CoreDisplayObject*> chain{root};
  for (int i = 0; i < 1000; ++i) {
    CoreDisplayObject* k = node("k");
    ASSERT_EQ(list().addChild(chain.back(), k), kDisplayOk);
    chain.push_back(k);
  }
  // A wide subtree beside the chain: many nodes, two levels.
  CoreDisplayObject* wide = node("wide");
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(list().addChild(wide, node("w")), kDisplayOk);
  CoreDisplayObject* leaf = chain.back();
  struct Case {
    CoreDisplayObject* container;
    CoreDisplayObject* child;
    int want;
  };
  // The last row is the one that succeeds and changes the tree, so it stays behind the refused
  // ones, which leave the tree as it was.
  const Case cases[] = {
      {leaf, root, kErrorChildOfDescendant},         // the top under its deepest leaf
      {leaf, chain[500], kErrorChildOfDescendant},   // the middle under the leaf
      {leaf, chain[999], kErrorChildOfDescendant},   // the leaf's parent
      {chain[1], root, kErrorChildOfDescendant},     // short climb, deep subtree
      {wide->firstChild(), wide, kErrorChildOfDescendant},
      {leaf, wide, kDisplayOk},                      // deep climb, wide unrelated subtree
  };
  for (const Case& c : cases) EXPECT_EQ(list().addChild(c.container, c.child), c.want);
  EXPECT_EQ(wide->parent(), leaf);
  EXPECT_EQ(root->parent(), nullptr);
}

TEST_F(DisplayListTest, ForwardingChainsEndAtTheDictionarySize) {
  CharacterDictionary a, b;
  DisplayCharacterDef shape;
  shape.id = 5;
  b.add(shape);
  DisplayCharacterDef fwd;
  fwd.kind = DisplayCharacterDef::kForward;
  fwd.id = 1;
  fwd.forwardDictionary = &b;
  fwd.forwardId = 5;
  a.add(fwd);
  ASSERT_NE(a.find(1), nullptr);
  // The lookup follows the forward from 1 in a to 5 in b and answers with the final definition, so
  // the id is 5 and not 1.
  EXPECT_EQ(a.find(1)->id, 5);
  // a:2 -> b:2 -> a:2 ...: a cycle through imports is no character.
  fwd.id = 2;
  fwd.forwardId = 2;
  a.add(fwd);
  // The entry just added to a points into b. The target is switched to a before the same id goes
  // into b, which closes the cycle; it also makes entry 3 further down point at itself.
  fwd.forwardDictionary = &a;
  b.add(fwd);
  EXPECT_EQ(a.find(2), nullptr);
  fwd.id = 3;
  fwd.forwardId = 3;
  a.add(fwd);  // points at itself
  EXPECT_EQ(a.find(3), nullptr);
  EXPECT_EQ(a.find(99), nullptr);
}

// Mask partners that die in one collection: the finalizers touch neither
// (ASan sees any write into a freed partner).
// A button's render caches take its state target's along: the target's
// subtree, or the button or an ancestor in its place. A button naming
// itself, and two buttons naming each other, end (each node once).
TEST_F(DisplayListTest, ButtonCachesFreeTheirStateTargetOnce) {
  DisplayCharacterDef bd;
  bd.id = 9;
  bd.kind = DisplayCharacterDef::kButton;
  const DisplayCharacterDef* buttonDef = &dict_.add(std::move(bd));
  CoreDisplayObject* top = node("top");
  CoreDisplayObject* a = node("a");
  CoreDisplayObject* b = node("b");
  CoreDisplayObject* state = node("state");
  CoreDisplayObject* inner = node("inner");
  for (CoreDisplayObject* n : {a, b}) n->setCharacter(buttonDef);
  list().addChild(top, a);
  list().addChild(top, b);
  list().addChild(top, state);
  list().addChild(state, inner);
  auto give = [&](CoreDisplayObject* n) {
    // Allocates only where a cache is absent, since the previous case leaves some nodes holding
    // theirs.
    if (!n->edgeList()) n->edgeList() = host_.allocateEdge();
  };
  auto cached = [&] {
    std::string s;
    for (CoreDisplayObject* n : {top, a, b, state, inner})
      if (n->edgeList()) s += (s.empty() ? "" : ",") + n->name();
    return s;
  };
  // Reading the rows: with b and a, a frees its own caches, goes on to b, finds a visited already
  // and stops, leaving top,state,inner. With top as the target, top loses its own caches while b
  // and the state subtree below it keep theirs.
  struct Case {
    const char* aTarget;  // the name a's peer names ("" none)
    const char* bTarget;
    const char* left;     // nodes still holding caches after a->freeRenderCache()
  };
  const Case cases[] = {
      {"", "", "top,b,state,inner"},
      {"state", "", "top,b"},     // the target's whole subtree
      {"top", "", "b,state,inner"},  // an ancestor stands in for the button
      {"a", "", "top,b,state,inner"},  // itself: ends
      {"b", "a", "top,state,inner"},   // two buttons naming each other: end
      {"b", "top", "state,inner"},
  };
  // No node has an empty name, so "" yields null, which stands for a button without a state
  // target.
  auto byName = [&](const std::string& name) -> CoreDisplayObject* {
    for (CoreDisplayObject* n : {top, a, b, state, inner})
      if (n->name() == name) return n;
    return nullptr;
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.aTarget) + "/" + k.bTarget);
    for (CoreDisplayObject* n : {top, a, b, state, inner}) give(n);
    sink_.stateTarget = [&](const CoreDisplayObject* btn) { return byName(btn == a ? k.aTarget : k.bTarget); };
    sink_.stateTargetAsks = 0;
    a->freeRenderCache();
    EXPECT_EQ(cached(), k.left);
    // There are two buttons and neither may be asked twice. The count is reset for each case, so a
    // loop shows up here as well as in the list of freed nodes.
    EXPECT_LE(sink_.stateTargetAsks, 2);
  }
  // A whole-tree free visits the two buttons without looping.
  sink_.stateTarget = [&](const CoreDisplayObject* btn) { return btn == a ? b : a; };
  for (CoreDisplayObject* n : {top, a, b, state, inner}) give(n);
  top->freeRenderCacheTree();
  EXPECT_EQ(cached(), "");
  // The callback refers to locals of this test, so it is removed before they go out of scope.
  sink_.stateTarget = nullptr;
}

TEST_F(DisplayListTest, PartnersDyingTogetherFinalizeCleanly) {
  for (int round = 0; round < 4; ++round) {
    // The inner function confines the node pointers to its own scope, so the locals are gone when
    // collect runs and the pairs can die together.
    [this] {
      for (int i = 0; i < 64; ++i) {
        CoreDisplayObject *a = node("a"), *b = node("b");
        // The two nodes of a pair refer to each other and a also has a child, so a finalizer can
        // meet a partner or relative that is being collected in the same pass.
        a->setMask(b);
        list().addChild(a, node("kid"));
      }
    }();
    c()->collect(false);
  }
  CoreDisplayObject *a = node("a"), *b = node("b");
  a->setMask(b);
  // Explicit destruction differs from collection: b is still alive and must have its link back to
  // a cleared.
  a->destroy();
  EXPECT_EQ(b->maskPartner(), nullptr);
  a->destroy();  // idempotent
}

// The node itself and every ancestor count; with a stage root object given,
// that root and its ancestors do too; anything else does not.
TEST_F(DisplayListTest, AncestorOrSelfThroughTheNodeAndTheStageRoot) {
  CoreDisplayObject *top = node("top"), *mid = node("mid"), *leaf = node("leaf");
  CoreDisplayObject *stageTop = node("stageTop"), *stageRoot = node("stageRoot"), *elsewhere = node("elsewhere");
  ASSERT_EQ(list().addChild(top, mid), kDisplayOk);
  ASSERT_EQ(list().addChild(mid, leaf), kDisplayOk);
  ASSERT_EQ(list().addChild(stageTop, stageRoot), kDisplayOk);
  EXPECT_TRUE(hasAncestorOrSelf(leaf, nullptr, leaf));
  EXPECT_TRUE(hasAncestorOrSelf(leaf, nullptr, top));
  // The relation runs upward only: leaf lies below mid and does not count as its ancestor.
  EXPECT_FALSE(hasAncestorOrSelf(mid, nullptr, leaf));
  EXPECT_FALSE(hasAncestorOrSelf(leaf, nullptr, stageRoot));
  EXPECT_TRUE(hasAncestorOrSelf(leaf, stageRoot, stageRoot));
  EXPECT_TRUE(hasAncestorOrSelf(leaf, stageRoot, stageTop));
  EXPECT_FALSE(hasAncestorOrSelf(leaf, stageRoot, elsewhere));
  // A null candidate is no match, even though the climb through the parents ends at null.
  EXPECT_FALSE(hasAncestorOrSelf(leaf, stageRoot, nullptr));
  // Without a node the path through the stage root still counts.
  EXPECT_TRUE(hasAncestorOrSelf(nullptr, stageRoot, stageRoot));
}

// The advanced text renderer's glyph fills: kind 3 when monochrome, else
// 4, each at the head of the node's fill list with an empty glyph record,
// translucent, green until its glyphs come, numbered by the counter.
TEST_F(DisplayListTest, GlyphFillsGoToTheHeadOfTheFillListNumberedByTheCounter) {
  CoreDisplayObject* n = node("text");
  int32_t counter = 5;
  FillSource* mono = n->addGlyphFill(counter, true);
  FillSource* coverage = n->addGlyphFill(counter, false);
  // The counter is taken by reference and advances once per fill: the first gets 5, the second 6,
  // and 7 is left for the next.
  EXPECT_EQ(counter, 7);
  EXPECT_EQ(n->fillList(), coverage);
  EXPECT_EQ(coverage->nextFill, mono);
  struct Case {
    FillSource* fill;
    FillKind kind;
    uint32_t order;
  };
  for (const Case& c : {Case{mono, FillKind::GlyphRunPerChannel, 5}, Case{coverage, FillKind::GlyphRun, 6}}) {
    EXPECT_EQ(c.fill->kind, c.kind);
    EXPECT_EQ(c.fill->orderKey, c.order);
    EXPECT_EQ(c.fill->blendMode, 1);
    EXPECT_EQ(c.fill->color.toArgb(), 0xff00ff00u);
    // Stops the test on a null record, because the next line reads through the pointer.
    ASSERT_NE(c.fill->glyphRunData(), nullptr);
    EXPECT_EQ(c.fill->glyphRunData()->glyphCount(), 0u);
  }
}

}  // namespace
}  // namespace tq
