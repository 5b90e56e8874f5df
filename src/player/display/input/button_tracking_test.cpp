// Button tracking: the transition table, disabled and menu buttons, the
// two trackers, and the bounds that keep hostile listeners and reused
// addresses from misleading it.
#include "player/display/input/button_tracking.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "stage/list/test_support.h"

namespace tq {
namespace {

class Host final : public ButtonTrackingHost {
 public:
  bool buttonEnabled(CoreDisplayObject* o) override {
    if (enabledQuery) return enabledQuery(o);
    auto it = disabled.find(o);
    return it == disabled.end() || !it->second;
  }
  bool tracksAsMenu(CoreDisplayObject* o) override { return menu.count(o) != 0; }
  void setButtonState(CoreDisplayObject* b, int32_t state, bool) override {
    log += "show:" + b->name() + "=" + std::to_string(state) + " ";
  }
  void fireTransition(CoreDisplayObject* o, int32_t type) override {
    log += "fire:" + o->name() + "#" + std::to_string(type) + " ";
  }
  int movieVersion() override { return version; }
  std::map<CoreDisplayObject*, bool> disabled;
  std::map<CoreDisplayObject*, bool> menu;
  std::function<bool(CoreDisplayObject*)> enabledQuery;
  std::string log;
  int version = 10;
};

class ButtonTrackingTest : public testing::DisplayListTest {
 protected:
  CoreDisplayObject* child(CoreDisplayObject* parent, const std::string& name, int32_t depth) {
    CoreDisplayObject* n = node(name);
    n->setDepth(depth);
    parent->linkAfter(nullptr, n);
    return n;
  }
  std::string take() {
    std::string s = host.log;
    host.log.clear();
    return s;
  }
  Host host;
};

TEST_F(ButtonTrackingTest, TransitionTable) {
  CoreDisplayObject* root = node("root");
  GCRoot<CoreDisplayObject> keep(c(), root);
  CoreDisplayObject* a = child(root, "a", 1);
  CoreDisplayObject* b = child(root, "b", 2);
  ButtonTracking t(c(), host);
  struct Step {
    CoreDisplayObject* hit;
    bool pressed;
    int32_t state;
    const char* log;
  } steps[] = {
      {a, false, 2, "show:a=2 fire:a#0 "},                       // idle -> over-up
      {a, false, 2, ""},                                         // still over: nothing
      {a, true, 3, "show:a=3 fire:a#2 "},                        // press
      {nullptr, true, 4, "show:a=4 fire:a#4 "},                  // drag off
      {a, true, 3, "show:a=3 fire:a#5 "},                        // back on
      {b, true, 4, "show:a=4 fire:a#4 "},                        // off onto another, pressed
      {b, false, 2, "show:a=1 fire:a#6 show:b=2 fire:b#0 "},     // release outside, then b rolls over
      {a, false, 2, "show:b=1 fire:b#1 show:a=2 fire:a#0 "},     // over a from b
      {a, true, 3, "show:a=3 fire:a#2 "},
      {a, false, 2, "show:a=2 fire:a#3 "},                       // release over: a click
      {nullptr, false, 1, "show:a=1 fire:a#1 "},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.log);
    t.update(s.hit, s.pressed, 1);
    EXPECT_EQ(take(), s.log);
    EXPECT_EQ(t.second().state(), s.state);  // version 10: the tracking step's tracker
    EXPECT_EQ(t.current().state(), 1);
  }
  host.version = 8;  // older movies: one tracker
  EXPECT_EQ(&t.trackerFor(1), &t.current());
}

TEST_F(ButtonTrackingTest, DisabledAndMenuButtons) {
  CoreDisplayObject* root = node("root");
  GCRoot<CoreDisplayObject> keep(c(), root);
  CoreDisplayObject* a = child(root, "a", 1);
  CoreDisplayObject* m = child(root, "m", 2);
  ButtonTracking t(c(), host);
  host.disabled[a] = true;
  EXPECT_FALSE(t.update(a, false, 1));  // a disabled object is none
  EXPECT_EQ(take(), "");
  host.disabled[a] = false;
  t.update(a, true, 1);  // a press that enters a plain button: nothing
  EXPECT_EQ(take(), "");
  host.menu[m] = true;
  t.update(m, true, 1);  // ... but a menu button tracks it
  EXPECT_EQ(take(), "show:m=3 fire:m#7 ");
  t.update(a, true, 1);  // leaving a pressed menu button: over-down -> idle (as over-up)
  EXPECT_EQ(take(), "show:m=2 fire:m#3 show:m=1 fire:m#1 ");
  t.update(nullptr, false, 1);
  take();
  // A tracked button disabled meanwhile shows its up state and fires nothing.
  t.update(a, false, 1);
  take();
  host.disabled[a] = true;
  t.update(a, true, 1);
  EXPECT_EQ(take(), "show:a=1 ");
  EXPECT_EQ(t.second().state(), 1);
  EXPECT_EQ(t.second().object(), nullptr);
}

TEST_F(ButtonTrackingTest, AListenerTogglingObjectsCannotLoopTheTrackers) {
  CoreDisplayObject* root = node("root");
  GCRoot<CoreDisplayObject> keep(c(), root);
  CoreDisplayObject* a = child(root, "a", 1);
  // Every question about the object answers the other way: enabled for
  // the round's report, disabled when the transition applies.
  bool flip = false;
  host.enabledQuery = [&](CoreDisplayObject*) { return flip = !flip; };
  ButtonTracking t(c(), host);
  EXPECT_TRUE(t.update(a, false, 1));
  EXPECT_LE(t.lastRounds(), ButtonTracking::kMaxRounds);
  EXPECT_EQ(ButtonTracking::kMaxRounds, 4);
}

TEST_F(ButtonTrackingTest, TheRememberedParentIsTheObjectNotItsAddress) {
  ButtonTracking t(c(), host);
  CoreDisplayObject* root = node("root");
  GCRoot<CoreDisplayObject> keepRoot(c(), root);
  uintptr_t oldParent = 0;
  {
    CoreDisplayObject* p = child(root, "p", 1);
    CoreDisplayObject* a = child(p, "a", 3);
    t.update(a, false, 1);
    ASSERT_EQ(t.second().state(), 2);
    CoreDisplayObject* again = child(p, "again", 3);  // a seek's replacement
    EXPECT_TRUE(t.second().matches(again));
    EXPECT_FALSE(t.second().matches(child(root, "elsewhere", 3)));
    oldParent = reinterpret_cast<uintptr_t>(p);
    root->unlink(p);
  }
  c()->collect(false);
  EXPECT_EQ(t.second().parent(), nullptr);
  // Whatever now lives where the parent was matches nothing, even a node
  // made at the same address.
  CoreDisplayObject* reused = nullptr;
  for (int i = 0; i < 2000 && !reused; ++i) {
    CoreDisplayObject* n = child(root, "n", 100 + i);
    if (reinterpret_cast<uintptr_t>(n) == oldParent) reused = n;
  }
  CoreDisplayObject* parent = reused ? reused : child(root, "q", 1);
  EXPECT_FALSE(t.second().matches(child(parent, "a2", 3)));
  // The tracked object went with its parent: the next report resets.
  t.update(nullptr, false, 1);
  EXPECT_EQ(t.second().state(), 1);
}

}  // namespace
}  // namespace tq
