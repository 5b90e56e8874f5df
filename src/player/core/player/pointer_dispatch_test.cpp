/*
 * Drives the dispatcher with a small fake scene that records each event as a string, so tests
 * compare whole event sequences in order. The fixture builds a stage, a parent and two siblings
 * laid out along x, and its helpers clear the log, send one action and return what was logged. A
 * second fixture goes through a real player to check that frame ticks re-test the pointer and that
 * a halted player ignores it. Several tests depend on state left by the preceding step, so the
 * order of their actions matters.
 */
#include "player/core/player/pointer_dispatch.h"

#include <map>
#include <string>
#include <vector>

#include "gc/collector/test_support.h"
#include "player/core/player/player_test_support.h"

namespace tq {
namespace {

// A display node of the test scene: its own script object, a parent, a
// rectangle of the window it covers.
class Node final : public GCFinalizedObject {
 public:
  // The covered range is half open: x0 belongs to the node and x1 does not.
  Node(const char* n, Node* p, int32_t x0, int32_t x1) : name(n), x0(x0), x1(x1) { parent = p; }
  std::string name;
  GCMember<Node> parent;
  int32_t x0, x1;
  bool menu = false;
  bool doubleClick = false;
};

// Fake display list in which a node is its own script object, so the targets and related objects
// passed to dispatch can be cast straight back to Node.
class Scene final : public PointerScene {
 public:
  explicit Scene(Collector* c) : c_(c) {}
  // Each node is kept alive by a root at its insertion index. In PointerTest that gives stage 0,
  // parent 1, a 2 and b 3, and resetting an entry makes that node collectable once nothing else
  // holds it.
  Node* add(const char* name, Node* parent, int32_t x0, int32_t x1) {
    roots.push_back(std::make_unique<GCRoot<Node>>(c_, new (c_) Node(name, parent, x0, x1)));
    return roots.back()->get();
  }
  void* hitTest(void*, int32_t x, int32_t) override {
    // The last added covering node wins (topmost); the stage is never hit.
    for (auto it = roots.rbegin(); it != roots.rend(); ++it) {
      // A test may have reset this entry to remove the node, so an empty slot is skipped.
      Node* n = *it ? (*it)->get() : nullptr;
      // Just x is compared; y plays no part in this scene.
      if (n && n != stage && x >= n->x0 && x < n->x1) return n;
    }
    return nullptr;
  }
  void* stageNode(void*) override { return stage; }
  void* scriptObjectOf(void* node) override { return node; }
  bool tracksAsMenu(void* node) override { return static_cast<Node*>(node)->menu; }
  bool doubleClickEnabled(void* o) override { return o && static_cast<Node*>(o)->doubleClick; }
  bool onStage(void*) override { return true; }
  // Walks the parents twice, first to size the array and then to fill it from the node outward.
  // For a the result is [a, parent, stage] with length 3, the order the dispatcher's tail trimming
  // relies on.
  void* const* eventChain(void* object, uint32_t* length) override {
    uint32_t n = 0;
    for (Node* p = static_cast<Node*>(object); p; p = p->parent) ++n;
    // The array lives on the collected heap and is marked as holding pointers, since its entries
    // are nodes.
    auto** chain = static_cast<void**>(c_->alloc(n * sizeof(void*), kGCZero | kGCContainsPointers));
    uint32_t i = 0;
    for (Node* p = static_cast<Node*>(object); p; p = p->parent) chain[i++] = p;
    *length = n;
    return chain;
  }
  // Logs type:target, then <related and #count when present. A double click on a reads
  // "doubleClick:a#2"; a count of 0 is left out, so "mouseUp:b" means count 0.
  bool dispatchMouse(const char* type, void* target, bool, void* related, int32_t count, int32_t,
                     int32_t, const int32_t*) override {
    std::string e = std::string(type) + ":" + static_cast<Node*>(target)->name;
    if (related) e += "<" + static_cast<Node*>(related)->name;
    if (count) e += "#" + std::to_string(count);
    log.push_back(e);
    return true;
  }
  // Same format as the mouse log but without a count.
  bool dispatchTouch(const char* type, void* target, bool, void* related,
                     const TouchEventData& touch) override {
    std::string e = std::string(type) + ":" + static_cast<Node*>(target)->name;
    if (related) e += "<" + static_cast<Node*>(related)->name;
    log.push_back(e);
    return true;
  }
  bool dispatchGesture(const GestureEventRecord& g, void* target) override {
    log.push_back(g.type + ":" + static_cast<Node*>(target)->name);
    return true;
  }

  Collector* c_;
  // Plain pointer; the node is kept alive by its entry in roots.
  Node* stage = nullptr;
  std::vector<std::unique_ptr<GCRoot<Node>>> roots;
  std::vector<std::string> log;
};

class PointerTest : public testing::CollectorTest {
 protected:
  // The parent covers 0 to 99, a covers 0 to 9 and b covers 20 to 29. So x = 5 hits a, 25 hits b,
  // and 500 hits nothing and falls back to the stage. The siblings are added after the parent so
  // that they win the hit test over it.
  void SetUp() override {
    CollectorTest::SetUp();
    scene_ = std::make_unique<Scene>(c());
    scene_->stage = scene_->add("stage", nullptr, 0, 0);
    parent_ = scene_->add("parent", scene_->stage, 0, 100);
    a_ = scene_->add("a", parent_, 0, 10);
    b_ = scene_->add("b", parent_, 20, 30);
    pointer_ = std::make_unique<PointerDispatcher>(c(), scene_.get());
  }
  // The dispatcher goes first because it holds a raw pointer to the scene, and both go before the
  // base class takes down the collector their roots belong to.
  void TearDown() override {
    pointer_.reset();
    scene_.reset();
    CollectorTest::TearDown();
  }
  // Sends one mouse action at the current now_ and returns just the events it caused. The default
  // version 16 is high enough for releaseOutside and for the newer roll order.
  std::vector<std::string> act(PointerKind k, int32_t x, int32_t count = 1, int version = 16) {
    scene_->log.clear();
    pointer_->mouseEvent(nullptr, k, x, 0, count, now_, version);
    return scene_->log;
  }
  // Sends one touch record whose phases may be several bits joined together. answer receives
  // touchEvent's return value, which can be true with an empty log.
  std::vector<std::string> touch(uint8_t phases, double x, int32_t id = 1, bool primary = false,
                                 bool* answer = nullptr) {
    scene_->log.clear();
    TouchEventData t;
    t.id = id;
    t.x = x;
    t.stage = phases;
    t.primaryPoint = primary;
    bool r = pointer_->touchEvent(nullptr, t);
    if (answer) *answer = r;
    return scene_->log;
  }
  std::vector<std::string> gesture(const char* type, int32_t x, bool continuing) {
    scene_->log.clear();
    GestureEventRecord g;
    g.type = type;
    g.x = x;
    g.continuing = continuing;
    pointer_->gestureEvent(nullptr, g);
    return scene_->log;
  }
  using L = std::vector<std::string>;
  std::unique_ptr<Scene> scene_;
  std::unique_ptr<PointerDispatcher> pointer_;
  Node *parent_, *a_, *b_;
  // Starts above zero because the dispatcher reads a last click time of 0 as no pending click.
  int32_t now_ = 1000;
};

TEST_F(PointerTest, PressAndReleaseClicksOnlyTheSameOrAMenu) {
  act(PointerKind::kPress, 5);
  EXPECT_EQ(act(PointerKind::kRelease, 5), (L{"mouseUp:a#1", "click:a#1"}));
  act(PointerKind::kPress, 5);
  // Pressed on a and released on b: the counts do not carry over, so mouseUp has count 0 and no
  // click follows.
  EXPECT_EQ(act(PointerKind::kRelease, 25), (L{"mouseUp:b", "releaseOutside:a"}));
  act(PointerKind::kPress, 5);
  EXPECT_EQ(act(PointerKind::kRelease, 25, 1, 15), L{"mouseUp:b"});  // no releaseOutside below 16
  b_->menu = true;
  act(PointerKind::kPress, 5);
  // As a menu b takes the click although a was pressed, but the count stays 0 because b is not the
  // pressed object.
  EXPECT_EQ(act(PointerKind::kRelease, 25), (L{"mouseUp:b", "releaseOutside:a", "click:b"}));
  EXPECT_EQ(pointer_->pressTarget(), nullptr);
}

TEST_F(PointerTest, RollingBetweenSiblingsLeavesTheParentAlone) {
  // Nothing was rolled over before, so the old chain is empty and just the stage is cut from [a,
  // parent, stage].
  EXPECT_EQ(act(PointerKind::kMove, 5), (L{"mouseMove:a", "rollOver:a", "rollOver:parent", "mouseOver:a"}));
  EXPECT_EQ(act(PointerKind::kMove, 6), L{"mouseMove:a"});
  // Both chains share parent and stage, so one node is left on each side and the parent sees no
  // roll events.
  EXPECT_EQ(act(PointerKind::kMove, 25),
            (L{"mouseMove:b", "mouseOut:a<b", "rollOut:a<b", "rollOver:b<a", "mouseOver:b<a"}));
  // Off every object: out once, then only moves to the stage.
  EXPECT_EQ(act(PointerKind::kMove, 500), (L{"mouseMove:stage", "mouseOut:b", "rollOut:b", "rollOut:parent"}));
  EXPECT_EQ(act(PointerKind::kMove, 501), L{"mouseMove:stage"});
  // The previous move already ended the roll-over, so leaving has nothing to report.
  EXPECT_EQ(act(PointerKind::kLeave, 5), L{});
}

TEST_F(PointerTest, RollOverOrderFollowsTheVersion) {
  Node* q = scene_->add("q", parent_, 40, 60);
  // Lies inside q and is added later, so x = 45 hits deep and both deep and q are entered.
  scene_->add("deep", q, 40, 50);
  for (int version : {9, 10}) {
    act(PointerKind::kMove, 5, 1, version);  // over a
    L expected = version < 10 ? L{"rollOver:q<a", "rollOver:deep<a"} : L{"rollOver:deep<a", "rollOver:q<a"};
    L got = act(PointerKind::kMove, 45, 1, version);
    // Strips mouseMove, mouseOut and rollOut from the front and mouseOver from the back, leaving
    // the two rollOver events whose order is under test.
    EXPECT_EQ(L(got.begin() + 3, got.end() - 1), expected) << version;
    // Ends the roll-over so that the second pass starts with nothing under the pointer, like the
    // first.
    act(PointerKind::kLeave, 0, 1, version);
  }
}

TEST_F(PointerTest, PlayerDetectedDoubleClicks) {
  a_->doubleClick = true;
  act(PointerKind::kPress, 5);
  // A count of -1 makes the dispatcher pair the clicks itself. This first release at 1000 stores
  // the time and reports count 0.
  EXPECT_EQ(act(PointerKind::kRelease, 5, -1), (L{"mouseUp:a", "click:a"}));
  now_ += 300;
  act(PointerKind::kPress, 5);
  // The release at 1300 is 300 ms after the first, within the 499 ms limit, so the pair becomes a
  // double click.
  EXPECT_EQ(act(PointerKind::kRelease, 5, -1), (L{"mouseUp:a#2", "doubleClick:a#2"}));
  // Too slow, or a move in between: clicks again.
  now_ += 100;
  act(PointerKind::kPress, 5);
  act(PointerKind::kRelease, 5, -1);
  // The release at 1400 opened a new pair; the next one at 2000 is 600 ms later and so counts as a
  // first click again.
  now_ += 600;
  act(PointerKind::kPress, 5);
  EXPECT_EQ(act(PointerKind::kRelease, 5, -1), (L{"mouseUp:a", "click:a"}));
  now_ += 10;
  // Just 10 ms have passed, so the pending click has not expired, but the move sets its time to
  // zero. The release at 2010 is then measured from zero and is too late to pair.
  act(PointerKind::kMove, 6);
  act(PointerKind::kPress, 5);
  EXPECT_EQ(act(PointerKind::kRelease, 5, -1), (L{"mouseUp:a", "click:a"}));
  // Right button: its own press and last-click targets, no release outside.
  act(PointerKind::kRightPress, 5);
  EXPECT_EQ(act(PointerKind::kRightRelease, 25), L{"rightMouseUp:b"});
  act(PointerKind::kRightPress, 25);
  EXPECT_EQ(act(PointerKind::kRightRelease, 25), (L{"rightMouseUp:b#1", "rightClick:b#1"}));
}

TEST_F(PointerTest, RememberedTargetsDoNotKeepObjectsAlive) {
  act(PointerKind::kMove, 25);
  act(PointerKind::kPress, 25);
  EXPECT_EQ(pointer_->rollOverTarget(), b_);
  // Index 3 is b; with its root gone, the dispatcher's weak references are not enough to keep it.
  scene_->roots[3].reset();  // b leaves the scene
  b_ = nullptr;
  gcCollect(c(), false, false);
  EXPECT_EQ(pointer_->rollOverTarget(), nullptr);
  EXPECT_EQ(pointer_->pressTarget(), nullptr);
  // The point now hits the parent. The press target reads null, so neither a click nor
  // releaseOutside is sent.
  EXPECT_EQ(act(PointerKind::kRelease, 25), L{"mouseUp:parent"});  // no click: the pressed object is gone
}

using P = TouchEventData;

TEST_F(PointerTest, TouchesBeginMoveAndEndPerId) {
  // A touch that begins: begin, then (its move bit) the roll-over, no move.
  EXPECT_EQ(touch(P::kBegin | P::kMove, 5.9), (L{"touchBegin:a", "touchRollOver:a", "touchRollOver:parent", "touchOver:a"}));
  EXPECT_EQ(touch(P::kMove, 6), L{"touchMove:a"});
  // A second finger has its own over state.
  EXPECT_EQ(touch(P::kBegin | P::kMove, 25, 2), (L{"touchBegin:b", "touchRollOver:b", "touchRollOver:parent", "touchOver:b"}));
  // Touch 1 was over a, so it leaves a and enters b even though touch 2 is already over b.
  EXPECT_EQ(touch(P::kMove, 25, 1),
            (L{"touchMove:b", "touchOut:a<b", "touchRollOut:a<b", "touchRollOver:b<a", "touchOver:b<a"}));
  // Lifted over another object than it began on: no tap; the untrimmed
  // chain rolls out.
  EXPECT_EQ(touch(P::kEnd, 25, 1), (L{"touchEnd:b", "touchOut:b", "touchRollOut:b<b", "touchRollOut:parent<b",
                                      "touchRollOut:stage<b"}));
  EXPECT_FALSE(pointer_->touchInProgress(1));
  // Touch 2 began and ended on b, so a tap comes between the end and the roll-out events.
  EXPECT_EQ(touch(P::kEnd, 25, 2), (L{"touchEnd:b", "touchTap:b", "touchOut:b", "touchRollOut:b<b",
                                      "touchRollOut:parent<b", "touchRollOut:stage<b"}));
  // Unknown ids: ignored with a true answer.
  bool answer = false;
  EXPECT_EQ(touch(P::kMove, 5, 9, false, &answer), L{});
  EXPECT_TRUE(answer);
  EXPECT_EQ(touch(P::kEnd, 5, 9, false, &answer), L{});
  EXPECT_TRUE(answer);
  // A menu object taps whatever the touch began on.
  b_->menu = true;
  // A begin without the move bit records no over target, which is why the end below sends no
  // touchOut or touchRollOut.
  touch(P::kBegin, 5, 3);
  EXPECT_EQ(touch(P::kEnd, 25, 3), (L{"touchEnd:b", "touchTap:b"}));
}

TEST_F(PointerTest, ABeginUnderALiveIdReplacesItsRecord) {
  touch(P::kBegin | P::kMove, 5);
  touch(P::kBegin | P::kMove, 25);  // the platform lost the end of the first
  // Both begins used id 1, so the map holds one record, and its begin target is the second one, b.
  EXPECT_EQ(pointer_->touchesInProgress(), 1u);
  EXPECT_EQ(pointer_->touchBeginTarget(1), b_);
  // Entry 0 is touchEnd. The tap shows that the end was compared with the replaced begin target
  // and not with a.
  EXPECT_EQ(touch(P::kEnd, 25)[1], "touchTap:b");
  EXPECT_EQ(pointer_->touchesInProgress(), 0u);
}

TEST_F(PointerTest, PenProximityAndThePrimaryTouch) {
  EXPECT_EQ(touch(P::kProximityBegin | P::kProximityMove, 5),
            (L{"proximityBegin:a", "proximityMove:a", "proximityRollOver:a", "proximityRollOver:parent",
               "proximityOver:a"}));
  // Puts the primary finger over a, the node the pen is already over, which is the condition for
  // the linked leave that follows.
  touch(P::kBegin | P::kMove, 5, 1, true);
  // The primary touch leaving what the pen is over ends the pen's over too.
  EXPECT_EQ(touch(P::kMove, 25, 1, true),
            (L{"touchMove:b", "proximityOut:a<b", "touchOut:a<b", "proximityRollOut:a<b", "touchRollOut:a<b",
               "touchRollOver:b<a", "touchOver:b<a"}));
  EXPECT_EQ(pointer_->proximityOverTarget(), nullptr);
  // The pen's over target was emptied above, so ending proximity sends no out events.
  EXPECT_EQ(touch(P::kProximityEnd, 25), L{"proximityEnd:b"});
  EXPECT_FALSE(pointer_->hasProximity());
  bool answer = false;
  touch(P::kProximityMove, 25, 1, false, &answer);
  // The pen's record is gone, so the move is ignored and answered with true.
  EXPECT_TRUE(answer);
}

TEST_F(PointerTest, AContinuingGestureKeepsItsFirstTarget) {
  EXPECT_EQ(gesture("gestureZoom", 5, false), L{"gestureZoom:a"});
  // The point is over b, but a continuing step goes to the stored target without a new hit test.
  EXPECT_EQ(gesture("gestureZoom", 25, true), L{"gestureZoom:a"});
  EXPECT_EQ(gesture("gesturePan", 25, false), L{"gesturePan:b"});
  // Nothing is hit at 500, so the gesture goes to the stage.
  EXPECT_EQ(gesture("gestureSwipe", 500, false), L{"gestureSwipe:stage"});
  // The target gone: a continuing step hit-tests again.
  gesture("gestureRotate", 25, false);
  // Drops the root of b while it is the stored gesture target, so after the collection that target
  // reads null.
  scene_->roots[3].reset();
  b_ = nullptr;
  gcCollect(c(), false, false);
  EXPECT_EQ(pointer_->gestureTarget(), nullptr);
  EXPECT_EQ(gesture("gestureRotate", 25, true), L{"gestureRotate:parent"});
}

// The frame step re-tests the pointer where it last was: roll-over follows
// an object that moves under a still pointer.
class PointerFrameTest : public testing::PlayerTest {};

// After one move, checks which later ticks cause roll events by changing the node's range under a
// pointer that stays at x = 5.
TEST_F(PointerFrameTest, FramesRetestAStillPointer) {
  load(24 << 8);
  Scene scene(player_->collector());
  scene.stage = scene.add("stage", nullptr, 0, 0);
  Node* a = scene.add("a", scene.stage, 0, 10);
  player_->setPointerScene(&scene);
  // Its address merely serves as a window handle; the fake scene ignores it.
  int stage = 0;
  tick(100, 60);
  EXPECT_TRUE(scene.log.empty());  // no pointer yet: nothing to re-test
  player_->mouseEvent(&stage, PointerKind::kMove, 5, 0, 0);
  EXPECT_EQ(scene.log, (std::vector<std::string>{"mouseMove:a", "rollOver:a", "mouseOver:a"}));
  scene.log.clear();
  tick(100, 60);
  EXPECT_TRUE(scene.log.empty());  // still over a
  // The range becomes 20 to 29, so x = 5 no longer hits a and the next tick has to roll it out.
  a->x0 = 20;  // a moves away from the pointer
  a->x1 = 30;
  tick(50, 60);
  EXPECT_EQ(scene.log, (std::vector<std::string>{"mouseOut:a", "rollOut:a"}));
  // The range is now 0 to 29 and covers x = 5 again. A re-test at the old point would log a
  // rollOver, so the empty log below shows that none took place.
  a->x0 = 0;
  scene.log.clear();
  player_->mouseEvent(&stage, PointerKind::kLeave, 0, 0, 0);
  scene.log.clear();
  tick(100, 60);  // the pointer left the window: no re-test
  EXPECT_TRUE(scene.log.empty());
  EXPECT_EQ(player_->pointerButtonState(), -1);
  // The scene is a local and is destroyed at the end of the test, so the player must let go of it
  // first.
  player_->setPointerScene(nullptr);
}

// The same move is sent once while halted and once after. The second gives the full entry
// sequence, so the halted one left no roll-over target behind; otherwise just mouseMove would be
// logged.
TEST_F(PointerFrameTest, AHaltedPlayerTakesNoPointerInput) {
  load(24 << 8);
  Scene scene(player_->collector());
  scene.stage = scene.add("stage", nullptr, 0, 0);
  scene.add("a", scene.stage, 0, 10);
  player_->setPointerScene(&scene);
  int stage = 0;
  player_->setHalted(true);
  EXPECT_FALSE(player_->mouseEvent(&stage, PointerKind::kMove, 5, 0, 0));
  EXPECT_TRUE(scene.log.empty());
  player_->setHalted(false);
  player_->mouseEvent(&stage, PointerKind::kMove, 5, 0, 0);
  EXPECT_EQ(scene.log, (std::vector<std::string>{"mouseMove:a", "rollOver:a", "mouseOver:a"}));
  player_->setPointerScene(nullptr);
}

}  // namespace
}  // namespace tq
