// What script-2 code hears when the stage's focus moves between clips: the
// old clip's onKillFocus(new), the new clip's onSetFocus(old), then every
// "Selection" listener's onSetFocus(old, new), in that order; focusing the
// focused clip again says nothing; a handler that removes the clip about
// to get the focus leaves the focus empty.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "player/display/input/stage_controls.h"
#include "player/display/input/stage_focus.h"
#include "stage/list/display_node.h"
#include "player/display/player_stage/player_stage.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/movie/timeline/timeline_thread.h"
#include "player/script2/clip_tree_fixture.h"
#include "script2/objects/native_call.h"
#include "script2/objects/object.h"

namespace tq {
namespace {

using script2::NativeCallRecord;
using script2::Script2Object;
using script2::Script2Value;

std::vector<std::string>* heard = nullptr;
// The URL of the player's current security context at each call, when
// asked ("none" without one).
SecurityContextTable* contexts = nullptr;
std::vector<std::string>* ranUnder = nullptr;
void noteContext() {
  if (!contexts || !ranUnder) return;
  const SecurityContext* c = contexts->currentContext();
  const char* url = c ? c->loadedUrl.url.text() : nullptr;
  ranUnder->push_back(c ? (url ? url : "") : "none");
}
// What the next handler does besides recording (empty: nothing).
std::function<void()>* onHandler = nullptr;

std::string describe(NativeCallRecord* r, int i) {
  const Script2Value& v = r->arg(i);
  if (v.word() == Script2Value::null().word()) return "null";
  if (v.isUndefined()) return "undefined";
  char* t = script2::toCString(*r->rt, v);
  std::string s = t ? t : "";
  std::free(t);
  return s;
}

// Handlers record "<peer>(<args>)": peer 1 onKillFocus of a, 2 onSetFocus
// of a, 3 onKillFocus of Inner, 4 onSetFocus of Inner.
void recordHandler(NativeCallRecord* r) {
  static const char* names[] = {"", "a.onKillFocus", "a.onSetFocus", "Inner.onKillFocus", "Inner.onSetFocus"};
  if (heard) heard->push_back(std::string(names[r->method]) + "(" + describe(r, 0) + ")");
  noteContext();
  if (onHandler && *onHandler) (*onHandler)();
}

// The Selection listener's broadcastMessage(event, old, new).
void recordSelection(NativeCallRecord* r) {
  if (heard)
    heard->push_back("Selection." + describe(r, 0) + "(" + describe(r, 1) + ", " + describe(r, 2) + ")");
  noteContext();
}

class FocusNotificationsTest : public testing::ContextClipTreeTest {
 protected:
  void SetUp() override {
    testing::ContextClipTreeTest::SetUp();
    heard = &heard_;
    onHandler = &action_;
  }
  void TearDown() override {
    heard = nullptr;
    onHandler = nullptr;
    contexts = nullptr;
    ranUnder = nullptr;
    testing::ContextClipTreeTest::TearDown();
  }
  void install() {
    start();
    if (HasFatalFailure()) return;
    useContext();
    inner_ = clip()->firstChild();
    while (inner_ && !inner_->timeline()) inner_ = inner_->nextSibling();
    ASSERT_NE(inner_, nullptr);
    inContext([&] {
      script2::Script2Runtime& r = rt();
      Script2Object* listener = keep(Script2Object::create(r));
      listener->setMemberByName("broadcastMessage", Script2Value::fromObject(r, nativeFunction(&recordSelection)));
      player_->globalObject(true)->setMemberByName("Selection", Script2Value::fromObject(r, listener));
      uintptr_t peer = 1;
      for (CoreDisplayObject* n : {clip(), inner_}) {
        Script2Object* o = player_->scriptObjectOf(
            CorePlayer::script2TimelineOf(static_cast<TimelineThread*>(n->timeline())));
        ASSERT_NE(o, nullptr);
        o->setMemberByName("onKillFocus", Script2Value::fromObject(r, nativeFunction(&recordHandler, peer++)));
        o->setMemberByName("onSetFocus", Script2Value::fromObject(r, nativeFunction(&recordHandler, peer++)));
      }
    });
  }
  void focus(CoreDisplayObject* n) {
    heard_.clear();
    inContext([&] { stage_->controls().focus().setFocus(n, StageFocus::kKeyboard); });
  }

  CoreDisplayObject* inner_ = nullptr;
  std::vector<std::string> heard_;
  std::function<void()> action_;
};

TEST_F(FocusNotificationsTest, KillThenSetThenTheSelectionListeners) {
  install();
  if (HasFatalFailure()) return;
  focus(clip());
  EXPECT_EQ(heard_, (std::vector<std::string>{"a.onSetFocus(null)", "Selection.onSetFocus(null, _level0.a)"}));
  focus(clip());
  EXPECT_TRUE(heard_.empty());
  focus(inner_);
  EXPECT_EQ(heard_, (std::vector<std::string>{"a.onKillFocus(_level0.a.Inner)", "Inner.onSetFocus(_level0.a)",
                                              "Selection.onSetFocus(_level0.a, _level0.a.Inner)"}));
  focus(nullptr);
  EXPECT_EQ(heard_, (std::vector<std::string>{"Inner.onKillFocus(null)",
                                              "Selection.onSetFocus(_level0.a.Inner, null)"}));
  EXPECT_EQ(stage_->controls().focus().focus(), nullptr);
}

// Hiding the parent of the focused clip takes the focus away, with the
// notifications; hiding a clip outside the focus's ancestors does not.
TEST_F(FocusNotificationsTest, HidingAClipAboveTheFocusRemovesIt) {
  install();
  if (HasFatalFailure()) return;
  focus(inner_);
  heard_.clear();
  setNumber(7, 0);  // a, Inner's parent
  EXPECT_EQ(heard_, (std::vector<std::string>{"Inner.onKillFocus(null)",
                                              "Selection.onSetFocus(_level0.a.Inner, null)"}));
  EXPECT_EQ(stage_->controls().focus().focus(), nullptr);
  setNumber(7, 1);
  focus(clip());
  heard_.clear();
  in([&] {
    player_->setClipProperty(CorePlayer::script2TimelineOf(static_cast<TimelineThread*>(inner_->timeline())), 7,
                             Script2Value::fromInt(rt(), 0));
  });
  EXPECT_TRUE(heard_.empty());
  EXPECT_EQ(stage_->controls().focus().focus(), clip());
}

TEST_F(FocusNotificationsTest, AKillHandlerThatRemovesTheNewFocusLeavesNone) {
  install();
  if (HasFatalFailure()) return;
  focus(inner_);
  auto* thread = static_cast<TimelineThread*>(clip()->timeline());
  action_ = [&] {
    action_ = nullptr;
    auto* root = reinterpret_cast<TimelineThread*>(player_->timelineOfNode(player_->levelNode(0)));
    stage_->ops().unloadOrRemoveClip(*root, *thread, false, true);
  };
  // Inner's onKillFocus removes a, the clip about to get the focus: the
  // focus ends empty and the listeners hear so.
  focus(clip());
  ASSERT_GE(heard_.size(), 2u);
  EXPECT_EQ(heard_.front(), "Inner.onKillFocus(_level0.a)");
  EXPECT_EQ(heard_.back(), "Selection.onSetFocus(null, null)");
  EXPECT_EQ(stage_->controls().focus().focus(), nullptr);
  player_->DoPlay(true);
}

// Whatever code moves the focus, each clip's handler runs as code of the
// clip's movie and each Selection listener as code of its global's
// context; the mover's context is current again afterwards.
TEST_F(FocusNotificationsTest, HandlersRunUnderTheirOwnContexts) {
  install();
  if (HasFatalFailure()) return;
  auto contextAt = [&](const char* url) { return table_->getContextForUrl(ParsedUrl(url, nullptr, false), 8, false, 1); };
  SecurityContext* movie = contextAt("http://game.example/m.qpv");
  SecurityContext* mover = contextAt("http://other.example/x.qpv");
  ASSERT_TRUE(movie && mover && movie != context_ && mover != movie);
  in([&] { player_->rootTimeline()->setSecurityContext(movie); });
  focus(clip());
  std::vector<std::string> seen;
  contexts = table_.get();
  ranUnder = &seen;
  heard_.clear();
  in([&] {
    SecurityContextScope scope(table_.get(), mover);
    stage_->controls().focus().setFocus(inner_, StageFocus::kKeyboard);
    EXPECT_EQ(table_->currentContext(), mover);
  });
  ASSERT_EQ(heard_.size(), 3u);  // a.onKillFocus, Inner.onSetFocus, Selection.onSetFocus
  EXPECT_EQ(seen, (std::vector<std::string>{"http://game.example/m.qpv", "http://game.example/m.qpv",
                                            "app:/clips.qpv"}));
}

// The focus rectangle follows the focused clip when a property moves it,
// and goes when the clip's own setting hides it.
TEST_F(FocusNotificationsTest, TheFocusRectangleFollowsItsClip) {
  install();
  if (HasFatalFailure()) return;
  focus(clip());
  const StageFocus& f = stage_->controls().focus();
  ASSERT_FALSE(f.highlightBounds().isEmpty());
  const int32_t left = f.highlightBounds().xmin;
  setNumber(0, 10);
  EXPECT_EQ(f.highlightBounds().xmin, left + 200);
  setNumber(2, 200);  // _xscale
  EXPECT_EQ(f.highlightBounds().xmax - f.highlightBounds().xmin, 800);
  setNumber(17, 0);  // the clip's own _focusrect
  EXPECT_TRUE(f.highlightBounds().isEmpty());
  setNumber(0, 30);
  EXPECT_TRUE(f.highlightBounds().isEmpty());
}

// A layout of the view takes a shown focus rectangle again from its clip,
// also when the clip moved without a property store telling the focus.
TEST_F(FocusNotificationsTest, ALayoutOfTheViewTakesTheFocusRectangleAgain) {
  install();
  if (HasFatalFailure()) return;
  focus(clip());
  const StageFocus& f = stage_->controls().focus();
  ASSERT_FALSE(f.highlightBounds().isEmpty());
  const int32_t left = f.highlightBounds().xmin;
  for (int compatibility : {82, 8}) {
    in([&] {
      MATRIX m = clip()->matrix();
      m.tx += 400;
      clip()->setMatrix(m);
    });
    EXPECT_EQ(f.highlightBounds().xmin, left + (compatibility == 82 ? 0 : 400));
    player_->setDescriptorVersion(compatibility);
    in([&] { tree_->view().resizePlayerView(2); });
    EXPECT_EQ(f.highlightBounds().xmin, left + (compatibility == 82 ? 400 : 800)) << compatibility;
  }
}

}  // namespace
}  // namespace tq
