#include "player/display/input/stage_focus.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "surface/window/player_window.h"
#include "surface/window/player_window_host.h"
#include "stage/render/stage_test_support.h"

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
  bool editableText(CoreDisplayObject* n) override { return editable.count(n->name()) != 0; }
  void focusEntered(CoreDisplayObject* from, CoreDisplayObject* to) override {
    if (entered) entered(to);
  }
  PlayerWindowHost* windowHost() override { return window; }
  std::set<std::string> editable;
  std::function<void(CoreDisplayObject*)> entered;
  PlayerWindowHost* window = nullptr;
};

// What the stage's focus tells the platform's text input.
class TextInputWindow final : public DefaultPlayerWindow {
 public:
  TextInputWindow(PlayerWindowHost* host, std::vector<std::string>* log) : DefaultPlayerWindow(host), log_(log) {}
  void beginFocusChange(bool starting) override { log_->push_back(starting ? "begin" : "settled"); }
  void endTextInput() override { log_->push_back("end input"); }
  bool showSoftKeyboard() override {
    log_->push_back("keyboard");
    return true;
  }
  void onEditTextSelectionChanged(EditTextField* field) override {
    log_->push_back(field ? "selection" : "no selection");
  }
  bool isKeyboardActive() override { return keyboardUp; }
  bool isFullScreen() override { return fullScreen; }
  bool isFullScreenInteractive() override { return fullScreen && interactive; }
  bool keyboardUp = true, fullScreen = false, interactive = false;

 private:
  std::vector<std::string>* log_;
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

// A move of the focus tells the window host of the text input: the move
// begins (not in full screen without keyboard input), the old focus's input
// ends, an editable field asks for the keyboard and no focus clears the
// selection; the move settles only when no keyboard was up. The answer is
// whether the keyboard stays hidden, and the text field's stage bounds are
// kept while one has the focus. Script that moves the focus on from inside
// the move leaves the rest to that move.
TEST_F(StageFocusTest, AFocusMoveTellsTheWindowsTextInput) {
  CoreDisplayObject* b = button("b", 1, 0, 0);
  CoreDisplayObject* in = place(2, def(DisplayCharacterDef::kEditText, 0, 400, 100), 0, 400);
  in->setName("in");
  CoreDisplayObject* ro = place(3, def(DisplayCharacterDef::kEditText, 0, 400, 100), 0, 800);
  ro->setName("ro");
  host_.editable = {"in"};
  PlayerWindowHost* host = PlayerWindowHost::create(c(), nullptr, nullptr, {});
  GCRootRC<PlayerWindowHost> keep(c(), host);
  V log;
  auto* window = new TextInputWindow(host, &log);
  host->setPlatformWindow(window);
  host_.window = host;
  struct Step {
    CoreDisplayObject* to;
    bool keyboardUp, fullScreen, interactive;
    V expected;
    bool hidden;
    bool fieldBounds;
  } steps[] = {
      {b, true, false, false, {"begin"}, true, false},
      {in, true, false, false, {"begin", "end input", "keyboard"}, false, true},
      {ro, false, false, false, {"begin", "end input", "settled"}, true, true},
      {nullptr, true, false, false, {"begin", "end input", "no selection"}, true, false},
      {nullptr, true, false, false, {}, false, false},  // already none
      {in, true, true, false, {"keyboard"}, false, true},
      {b, true, true, true, {"begin", "end input"}, true, false},
  };
  for (const Step& s : steps) {
    const std::string name = s.to ? s.to->name() : "-";
    window->keyboardUp = s.keyboardUp;
    window->fullScreen = s.fullScreen;
    window->interactive = s.interactive;
    log.clear();
    EXPECT_EQ(focus_->setFocus(s.to, StageFocus::kKeyboard), s.hidden) << name;
    EXPECT_EQ(focus_->focus(), s.to) << name;
    EXPECT_EQ(log, s.expected) << name;
    if (s.fieldBounds)
      EXPECT_EQ(focus_->textFieldFocusBounds(), focus_->stageBounds(s.to)) << name;
    else
      EXPECT_TRUE(focus_->textFieldFocusBounds().isEmpty()) << name;
  }
  // The new focus's own handlers move the focus on to the read-only field:
  // the inner move ends the input and settles nothing more for "in".
  window->fullScreen = false;
  bool movedOn = false;
  host_.entered = [&](CoreDisplayObject* to) {
    if (to != in || movedOn) return;
    movedOn = true;
    focus_->setFocus(ro, StageFocus::kKeyboard);
  };
  log.clear();
  EXPECT_FALSE(focus_->setFocus(in, StageFocus::kKeyboard));
  EXPECT_EQ(focus_->focus(), ro);
  EXPECT_EQ(log, (V{"begin", "end input", "begin", "end input"}));
  EXPECT_EQ(focus_->textFieldFocusBounds(), focus_->stageBounds(ro));
  host_.entered = nullptr;
  host_.window = nullptr;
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
