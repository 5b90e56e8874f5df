#include "player/display/input/stage_focus.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "render/stage/stage_test_support.h"

namespace tq {
namespace {

// Script properties by object name; the events and button states logged.
class NamedFocusHost final : public FocusHost {
 public:
  int version = 10;
  std::map<std::string, int> tabEnabledOf, tabChildrenOf;
  bool cancel = false;
  std::vector<std::string> log;

  int movieVersion() override { return version; }
  int tabEnabled(CoreDisplayObject* n) override {
    auto it = tabEnabledOf.find(n->name());
    return it == tabEnabledOf.end() ? -1 : it->second;
  }
  int tabChildren(CoreDisplayObject* n) override {
    auto it = tabChildrenOf.find(n->name());
    return it == tabChildrenOf.end() ? -1 : it->second;
  }
  bool focusChange(CoreDisplayObject* old, CoreDisplayObject* related, int kind, bool shift) override {
    log.push_back(std::string(kind == 2 ? "keyFocusChange " : "mouseFocusChange ") + (old ? old->name() : "-") +
                  ">" + (related ? related->name() : "-") + (shift ? " shift" : ""));
    return cancel;
  }
  void showButtonState(CoreDisplayObject* n, bool focused, bool pressed) override {
    log.push_back("state " + n->name() + (focused ? pressed ? " down" : " over" : " up"));
  }
  void click(CoreDisplayObject* n) override { log.push_back("click " + n->name()); }
};

class StageFocusTest : public testing::StageTest {
 protected:
  void SetUp() override {
    StageTest::SetUp();
    makeStage(100, 100, 2);
    focus_ = std::make_unique<StageFocus>(c(), *stage_, &host_);
  }
  void TearDown() override {
    focus_.reset();
    StageTest::TearDown();
  }
  // Each definition its own id: the dictionary replaces one of an id taken.
  const DisplayCharacterDef* def(int32_t kind, uint16_t, int32_t w = 200, int32_t h = 200) {
    DisplayCharacterDef d;
    d.id = nextId_++;
    d.kind = kind;
    d.version = 10;
    if (w > 0) d.bounds = {0, w, 0, h};
    return &dict_.add(std::move(d));
  }
  CoreDisplayObject* button(const std::string& name, int32_t depth, int32_t x, int32_t y,
                            CoreDisplayObject* parent = nullptr, int32_t tabIndex = -1) {
    CoreDisplayObject* n = place(depth, def(DisplayCharacterDef::kButton, uint16_t(100 + depth)), x, y, 0, parent);
    n->setName(name);
    if (tabIndex >= 0) n->ensureExtras().data.tabIndex = tabIndex;
    return n;
  }
  std::vector<std::string> order() {
    StageFocus::Order o(c());
    focus_->buildTabOrder(o);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < o.objects.length(); ++i) names.push_back(o.objects.get(i)->name());
    return names;
  }
  std::string tab(bool back = false) {
    focus_->tabNext(back, nullptr, back);
    return focus_->focus() ? focus_->focus()->name() : "-";
  }
  using V = std::vector<std::string>;
  NamedFocusHost host_;
  std::unique_ptr<StageFocus> focus_;
  uint16_t nextId_ = 100;
};

TEST_F(StageFocusTest, PositionKeysFollowRowsAndTiesKeepListOrder) {
  // Keys 0, 200 and 200: the equal keys keep document order.
  button("first", 1, 0, 0);
  button("second", 2, 600, 0);
  button("third", 3, 0, 100);
  button("hidden", 4, 0, 0)->clearFlags(CoreDisplayObject::kVisible);
  CoreDisplayObject* off = button("off", 5, 0, 0);
  host_.tabEnabledOf["off"] = 0;
  (void)off;
  EXPECT_EQ(order(), (V{"first", "second", "third"}));
  EXPECT_EQ(tab(), "first");
  EXPECT_EQ(tab(), "second");
  EXPECT_EQ(tab(), "third");
  EXPECT_EQ(tab(), "first");  // past the end: wraps
  EXPECT_EQ(tab(true), "third");
  EXPECT_EQ(host_.log.back(), "state third over");
}

TEST_F(StageFocusTest, ExplicitIndexExcludesTheRestAndWrapsAreReported) {
  button("a", 1, 0, 0);
  button("b", 2, 0, 0, nullptr, 5);
  button("c", 3, 1000, 1000);
  button("d", 4, 0, 0, nullptr, 2);
  EXPECT_EQ(order(), (V{"d", "b"}));
  EXPECT_EQ(tab(), "d");
  EXPECT_EQ(tab(), "b");
  int32_t wrap = 0;
  focus_->tabNext(false, &wrap);
  EXPECT_EQ(wrap, 1);
  EXPECT_EQ(focus_->focus()->name(), "b");  // kept
  focus_->tabNext(true, &wrap);
  EXPECT_EQ(wrap, 0);
  EXPECT_EQ(focus_->focus()->name(), "d");
  focus_->tabNext(true, &wrap);
  EXPECT_EQ(wrap, -1);
  EXPECT_EQ(focus_->focus()->name(), "d");
}

TEST_F(StageFocusTest, CancelledFocusChangeKeepsTheFocus) {
  button("a", 1, 0, 0);
  button("b", 2, 400, 0);
  EXPECT_EQ(tab(), "a");
  host_.cancel = true;
  host_.log.clear();
  EXPECT_EQ(tab(true), "a");
  EXPECT_EQ(host_.log, (V{"keyFocusChange a>b shift"}));
  // Before version 9 nothing is asked and nothing can cancel.
  host_.version = 8;
  EXPECT_EQ(tab(), "b");
}

TEST_F(StageFocusTest, TabChildrenFalseHidesASpritesButtons) {
  CoreDisplayObject* clip = place(1, def(DisplayCharacterDef::kSprite, 50, 0), 0, 0);
  clip->setName("clip");
  button("inner", 1, 0, 0, clip);
  button("outer", 2, 2000, 0);
  // A button's own children are never searched.
  CoreDisplayObject* b = button("btn", 3, 4000, 0);
  button("inButton", 1, 0, 0, b);
  EXPECT_EQ(order(), (V{"inner", "outer", "btn"}));
  host_.tabChildrenOf["clip"] = 0;
  EXPECT_EQ(order(), (V{"outer", "btn"}));
  // A clip takes part when it has a tab index or tabEnabled is true.
  host_.tabEnabledOf["clip"] = 1;
  EXPECT_EQ(order(), (V{"clip", "outer", "btn"}));
}

TEST_F(StageFocusTest, ArrowsPickTheNearestInTheirDirection) {
  // A grid: a b / c d, 400 twips apart, and e far to the right of b.
  button("a", 1, 0, 0);
  button("b", 2, 400, 0);
  button("c", 3, 0, 400);
  button("d", 4, 400, 400);
  button("e", 5, 1600, 0);
  focus_->setFocus(stage_->rootObject()->firstChild(), StageFocus::kKeyboard);
  ASSERT_EQ(focus_->focus()->name(), "a");
  auto move = [&](StageFocus::Direction d) {
    focus_->moveInDirection(d);
    return focus_->focus()->name();
  };
  EXPECT_EQ(move(StageFocus::kRight), "b");
  EXPECT_EQ(move(StageFocus::kRight), "e");
  EXPECT_EQ(move(StageFocus::kLeft), "b");
  EXPECT_EQ(move(StageFocus::kDown), "d");
  EXPECT_EQ(move(StageFocus::kLeft), "c");
  EXPECT_EQ(move(StageFocus::kUp), "a");
  EXPECT_EQ(move(StageFocus::kUp), "a");  // nothing above: kept
}

TEST_F(StageFocusTest, EnterPressesAndClicksButtonsOnly) {
  button("b", 1, 0, 0);
  CoreDisplayObject* clip = place(2, def(DisplayCharacterDef::kSprite, 60), 600, 0);
  clip->setName("clip");
  clip->ensureExtras().data.tabIndex = -1;
  EXPECT_FALSE(focus_->activate());  // no focus
  EXPECT_EQ(tab(), "b");
  host_.log.clear();
  EXPECT_TRUE(focus_->activate());
  EXPECT_EQ(host_.log, (V{"state b down", "state b over", "click b"}));
  focus_->setFocus(clip, StageFocus::kKeyboard);
  host_.log.clear();
  EXPECT_FALSE(focus_->activate());
  EXPECT_TRUE(host_.log.empty());
}

TEST_F(StageFocusTest, RemovedFocusIsNoFocusAndRefindUsesBounds) {
  CoreDisplayObject* a = button("a", 1, 0, 0);
  button("b", 2, 400, 0);
  EXPECT_EQ(tab(), "a");
  EXPECT_FALSE(focus_->highlightBounds().isEmpty());
  // Another object at the same place takes over the focus by its bounds.
  list().removeObjectAtDepth(stage_->rootObject(), 1);
  button("a2", 3, 0, 0);
  (void)a;
  focus_->refind();
  EXPECT_EQ(focus_->focus()->name(), "a2");
}

TEST_F(StageFocusTest, AClickMovesTheFocusAndLeavesButtonStatesToTracking) {
  CoreDisplayObject* a = button("a", 1, 0, 0);
  CoreDisplayObject* b = button("b", 2, 400, 0);
  EXPECT_EQ(tab(), "a");
  host_.log.clear();
  EXPECT_TRUE(focus_->focusByClick(b));
  EXPECT_EQ(focus_->focus(), b);
  // The keyboard's highlight goes; the clicked button's state is untouched.
  EXPECT_EQ(host_.log, (V{"mouseFocusChange a>b", "state a up"}));
  EXPECT_FALSE(focus_->focusByClick(b));     // already the focus
  EXPECT_FALSE(focus_->focusByClick(nullptr));
  host_.cancel = true;
  EXPECT_FALSE(focus_->focusByClick(a));
  EXPECT_EQ(focus_->focus(), b);
  host_.cancel = false;
  // Tab from a clicked focus goes on from it.
  EXPECT_EQ(tab(), "a");
}

// The stage draws the focus rectangle the highlight holds: an object's
// own setting decides, an unset one follows the stage's global flag;
// turning the flag off hides a shown rectangle, turning it on shows none
// until the focus moves; losing the highlight (its object leaving the
// stage too) leaves none; a click's highlight shows none.
TEST_F(StageFocusTest, TheStagesFocusRectangleFollowsTheHighlightAndTheSettings) {
  button("a", 1, 0, 0);
  CoreDisplayObject* b = button("b", 2, 400, 0);
  CoreDisplayObject* c3 = button("c", 3, 800, 0);
  EXPECT_TRUE(stage_->focusRect().isEmpty());
  EXPECT_EQ(tab(), "a");
  EXPECT_FALSE(stage_->focusRect().isEmpty());
  EXPECT_EQ(stage_->focusRect(), focus_->highlightBounds());
  focus_->setGlobalFocusRect(false);
  EXPECT_TRUE(stage_->focusRect().isEmpty());
  focus_->setGlobalFocusRect(true);
  EXPECT_TRUE(stage_->focusRect().isEmpty()) << "none comes back until the focus moves";
  b->ensureExtras().data.focusRectFlags = 0;  // b's own: none
  EXPECT_EQ(tab(), "b");
  EXPECT_TRUE(stage_->focusRect().isEmpty());
  focus_->setGlobalFocusRect(false);
  c3->ensureExtras().data.focusRectFlags = 1;  // c's own: shown whatever the stage's
  EXPECT_EQ(tab(), "c");
  EXPECT_EQ(stage_->focusRect(), focus_->highlightBounds());
  EXPECT_FALSE(stage_->focusRect().isEmpty());
  focus_->setFocus(nullptr, StageFocus::kKeyboard);
  EXPECT_TRUE(stage_->focusRect().isEmpty());
  // The highlighted object leaves the stage, alone or inside a sprite: its
  // rectangle goes with it.
  focus_->setGlobalFocusRect(true);
  EXPECT_EQ(tab(), "a");
  ASSERT_FALSE(stage_->focusRect().isEmpty());
  list().removeObjectAtDepth(stage_->rootObject(), 1);
  EXPECT_TRUE(stage_->focusRect().isEmpty());
  EXPECT_EQ(focus_->highlighted(), nullptr);
  CoreDisplayObject* holder = place(9, def(DisplayCharacterDef::kSprite, 109, 0), 0, 0);
  button("inner", 1, 0, 0, holder);
  c3->ensureExtras().data.focusRectFlags = 2;
  focus_->setFocus(nullptr, StageFocus::kKeyboard);
  for (int i = 0; i < 6 && tab() != "inner"; ++i) {
  }
  ASSERT_EQ(focus_->highlighted() ? focus_->highlighted()->name() : "-", "inner");
  ASSERT_FALSE(stage_->focusRect().isEmpty());
  list().removeObjectAtDepth(stage_->rootObject(), 9);
  EXPECT_TRUE(stage_->focusRect().isEmpty());
  // A click's highlight keeps its bounds (for the arrows) but shows none.
  EXPECT_TRUE(focus_->focusByClick(c3));
  EXPECT_FALSE(focus_->highlightBounds().isEmpty());
  EXPECT_TRUE(stage_->focusRect().isEmpty());
}

TEST_F(StageFocusTest, WideListsStayBounded) {
  // 3000 buttons: the order is built, a tab goes through it.
  for (int i = 0; i < 3000; ++i) button("n" + std::to_string(i), i + 1, (i % 50) * 10, (i / 50) * 10);
  EXPECT_EQ(order().size(), 3000u);
  EXPECT_EQ(tab(), "n0");
  EXPECT_EQ(tab(true), "n2999");
}

}  // namespace
}  // namespace tq
