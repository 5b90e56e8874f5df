// Display objects record who made them, and what a container hands out is
// checked against the calling code: the soft keyboard's type names follow
// the platform window and the content's API level; only the five edit
// command names reach the window as keys.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/library/api_player_fixture.h"
#include "api/library/api_library.h"
#include "api/library/display/display_natives.h"
#include "gc/collector/enter_scope.h"
#include "gc/collector/test_support.h"
#include "movie_writer.h"
#include "netbase/security/context_table.h"
#include "netbase/url/parsed_url.h"
#include "platform/time/clock.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/player/platform_player.h"
#include "player/display/events/event_dispatcher.h"
#include "player/script/player_script_core.h"
#include "surface/window/glint_key.h"
#include "surface/window/player_window.h"
#include "surface/window/player_window_host.h"
#include "surface/window/window_input.h"
#include "vm/core/errors/call_stack.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/string_text.h"
#include "vm/core/objects/atom_conversions.h"

namespace tq {
namespace {

constexpr uint32_t kAccessSprite = 533;
constexpr uint32_t kAccessTextField = 529;

class AccessSecurityConfiguration : public SecurityConfiguration {
 public:
  const char* runtimeUrlPrefix() const override { return "app:/runtime/"; }
  const char* applicationUrlPrefix() const override { return "app:/"; }
  bool readLocalSandboxSwitch() override { return true; }
  bool isTrustedLocation(const char*) override { return false; }
  int32_t localSecurityLevel() const override { return 0; }
};

// A window that offers a soft keyboard and counts how often it was raised.
class KeyboardWindow final : public DefaultPlayerWindow {
 public:
  using DefaultPlayerWindow::DefaultPlayerWindow;
  bool hasSoftKeyboard() override { return true; }
  bool showSoftKeyboard() override {
    ++shown;
    return true;
  }
  int shown = 0;
};

// A window input that records the key presses it is sent.
class KeyRecorder final : public WindowInput {
 public:
  bool mouseMove(int32_t, int32_t, bool, bool) override { return false; }
  bool mouseDown(int32_t, int32_t, int32_t) override { return false; }
  bool mouseUp(int32_t, int32_t, int32_t) override { return false; }
  bool doubleClick(int32_t, int32_t, int32_t) override { return false; }
  bool touch(const TouchEventData&) override { return false; }
  bool gesture(const GestureEventRecord&) override { return false; }
  bool trackPointer(int32_t, int32_t, bool, int32_t) override { return false; }
  bool keyPress(const GlintKey& key, bool, int32_t* wrapped) override {
    if (wrapped) *wrapped = 0;
    codes.push_back(key.isNamedKey ? key.code : -key.code);
    return true;
  }
  std::vector<int32_t> codes;
};

class DisplayAccessTest : public ApiPlayerFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startPlayer());
    makeToplevel();
    moviewriter::MovieWriter w(14);
    w.frameHeader(0, 2000, 0, 2000).fileAttributes(8).showFrame().end();
    movie_ = w.file(moviewriter::BodyForm::kPlain);
    ASSERT_EQ(player_->loadRootMovie(movie_.data(), movie_.size()), 0);
    table_ = std::make_unique<SecurityContextTable>(player_->collector(), &config_);
  }
  void TearDown() override {
    table_.reset();
    stopPlayer();
    endGlobals();
  }
  Atom s(const char* text) { return top()->text(text)->toAtom(); }
  Atom make(uint32_t number) {
    Atom argv[1] = {kNullObjectAtom};
    return core()->apiClass(top(), number)->construct(0, argv);
  }
  api::natives::DisplayObjectObject* object(Atom a) {
    return dynamic_cast<api::natives::DisplayObjectObject*>(static_cast<ScriptObject*>(atomPointer(a)));
  }
  Atom get(Atom o, const char* name) { return top()->getPublicProperty(o, name); }
  void set(Atom o, const char* name, Atom v) { top()->setPublicProperty(o, name, v); }
  std::string text(Atom a) { return utf8Text(core()->atomToString(a)); }
  SecurityContext* contextFor(const char* url) {
    return table_->getContextForUrl(ParsedUrl(url, nullptr, false), 14, false, 1);
  }
  // The root movie's code runs under `context` while the scope lives.
  std::unique_ptr<CallFrameScope> running(SecurityContext* context) {
    LoadedMovie* m = player_->rootTimeline();
    core()->setMovieSecurityContext(m, context);
    void* code = core()->movieCodeContext(m);
    return std::make_unique<CallFrameScope>(core(), reinterpret_cast<uintptr_t>(code) | CallFrameLink::kHostContextBit);
  }
  // The errorID `body` raises (0 for none) and whether it is a SecurityError.
  template <class Body>
  int32_t errorOf(Body body, bool* security = nullptr) {
    TryFrame frame;
    frame.beginTry(core());
    frame.setCatchAction(TryFrame::kCatchAllHost);
    try {
      body();
    } catch (const ScriptException& x) {
      frame.beginCatch();
      Atom v = x.exception->value();
      frame.endTry();
      if (security) *security = text(get(v, "name")) == "SecurityError";
      return atomGetInt(get(v, "errorID"));
    }
    frame.endTry();
    return 0;
  }

  std::vector<uint8_t> movie_;
  AccessSecurityConfiguration config_;
  std::unique_ptr<SecurityContextTable> table_;
};

// An object made by movie code records that code's context; handing it to
// code of another domain is a sandbox violation, to its own code (or the
// player's own work) it is not; a parent the caller may not reach is 2047;
// an event hides a related object of a maker its target's cannot reach.
TEST_F(DisplayAccessTest, HandedOutObjectsAreCheckedAgainstTheirCreator) {
  SecurityContext* mine = contextFor("http://a.example/game.qpv");
  SecurityContext* theirs = contextFor("http://b.example/ads.qpv");
  Atom made = kNullObjectAtom;
  {
    auto scope = running(mine);
    made = make(kAccessSprite);
  }
  api::natives::DisplayObjectObject* child = object(made);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->creatorContext(), mine);

  bool security = false;
  {
    auto scope = running(mine);
    EXPECT_EQ(errorOf([&] { EXPECT_TRUE(api::natives::mayHandOut(top(), child, "getChildAt")); }), 0);
  }
  {
    auto scope = running(theirs);
    const int32_t id = errorOf([&] { api::natives::mayHandOut(top(), child, "getChildAt"); }, &security);
    EXPECT_NE(id, 0);
    EXPECT_TRUE(security);
    security = false;
    EXPECT_EQ(errorOf([&] { api::natives::mayReachParent(top(), child); }, &security), 2047);
    EXPECT_TRUE(security);
    EXPECT_FALSE(api::natives::callerMayReach(top(), child));  // a focus read as none
  }
  // The player's own work and objects of no known maker pass unchecked.
  EXPECT_TRUE(api::natives::mayHandOut(top(), child, "removeChildAt"));
  child->setCreatorContext(nullptr);
  {
    auto scope = running(theirs);
    EXPECT_TRUE(api::natives::mayHandOut(top(), child, "getChildByName"));
  }
  // A pointer event names its related object only between makers that
  // reach each other both ways.
  Atom other = make(kAccessSprite);
  object(other)->setCreatorContext(theirs);
  child->setCreatorContext(mine);
  EXPECT_FALSE(api::natives::relatedObjectShown(child, object(other)));
  object(other)->setCreatorContext(mine);
  EXPECT_TRUE(api::natives::relatedObjectShown(child, object(other)));
  object(other)->setCreatorContext(nullptr);
  EXPECT_TRUE(api::natives::relatedObjectShown(child, object(other)));
  // No object is handed out as null; one of no known maker always passes.
  EXPECT_FALSE(api::natives::mayHandOut(top(), nullptr, "getChildAt"));
  {
    auto scope = running(theirs);
    EXPECT_TRUE(api::natives::mayHandOut(top(), static_cast<ScriptObject*>(atomPointer(make(84))), "getChildAt"));
  }
}

// "render" asked for by code of one context reaches a display object
// whose maker and that code reach each other both ways; the player's own
// request and an object of no known maker are heard by everybody.
TEST_F(DisplayAccessTest, RenderIsHeardByObjectsWhoseMakerReachesTheAskingCode) {
  SecurityContext* mine = contextFor("http://a.example/game.qpv");
  SecurityContext* theirs = contextFor("http://b.example/ads.qpv");
  Atom made = kNullObjectAtom;
  {
    auto scope = running(mine);
    made = make(kAccessSprite);
  }
  EventDispatcher* listener = object(made)->dispatcher();
  const struct {
    SecurityContext* maker;
    SecurityContext* asking;
    bool heard;
  } cases[] = {
      {mine, mine, true}, {mine, theirs, false}, {mine, nullptr, true}, {nullptr, theirs, true},
  };
  for (const auto& c : cases) {
    object(made)->setCreatorContext(c.maker);
    EXPECT_EQ(api::natives::renderHeardBy(listener, c.asking), c.heard)
        << (c.maker == mine ? "mine" : "none") << " / " << (c.asking == theirs ? "theirs" : "other");
  }
  EXPECT_TRUE(api::natives::renderHeardBy(nullptr, theirs));  // no dispatcher: no maker
}

// `loaderInfo` is navigation and carries no check of its own: code of
// another domain reading it from an object it holds gets what the object's
// maker gets (a LoaderInfo's own members guard what they show); an object
// under no movie root has none, for every reader.
TEST_F(DisplayAccessTest, LoaderInfoIsReadWithoutACheck) {
  SecurityContext* mine = contextFor("http://a.example/game.qpv");
  Atom made = kNullObjectAtom, own = kNullObjectAtom, other = kNullObjectAtom;
  {
    auto scope = running(mine);
    made = make(kAccessSprite);
    own = get(made, "loaderInfo");
  }
  {
    auto scope = running(contextFor("http://b.example/ads.qpv"));
    EXPECT_EQ(errorOf([&] { other = get(made, "loaderInfo"); }), 0);
  }
  EXPECT_EQ(own, kNullObjectAtom);
  EXPECT_EQ(other, own);
}

// The type names are checked only where the window offers a keyboard;
// only a text field keeps one; "phone" and "decimalpad" need API level 68.
TEST_F(DisplayAccessTest, SoftKeyboardTypesFollowTheWindowAndTheApiLevel) {
  Atom sprite = make(kAccessSprite);
  Atom field = make(kAccessTextField);
  EXPECT_EQ(errorOf([&] { set(field, "softKeyboard", s("Phone")); }), 0);  // no keyboard: unchecked
  EXPECT_EQ(text(get(field, "softKeyboard")), "default");

  auto* window = new KeyboardWindow(player_->windowHost());
  player_->windowHost()->setPlatformWindow(window);
  set(field, "softKeyboard", s("email"));
  set(sprite, "softKeyboard", s("url"));
  EXPECT_EQ(text(get(field, "softKeyboard")), "email");
  EXPECT_EQ(text(get(sprite, "softKeyboard")), "default");
  EXPECT_EQ(errorOf([&] { set(field, "softKeyboard", s("Url")); }), 2008);
  EXPECT_EQ(errorOf([&] { set(field, "softKeyboard", s("phone")); }), 0);
  EXPECT_EQ(text(get(field, "softKeyboard")), "phone");
  player_->lowerApiVersion(67);
  EXPECT_EQ(errorOf([&] { set(field, "softKeyboard", s("decimalpad")); }), 2008);
  EXPECT_EQ(errorOf([&] { set(field, "softKeyboard", s("phone")); }), 2008);
  EXPECT_EQ(text(get(field, "softKeyboard")), "phone");

  // Not needing the keyboard, or off any stage: no request reaches the window.
  set(sprite, "needsSoftKeyboard", kTrueAtom);
  EXPECT_EQ(get(sprite, "needsSoftKeyboard"), kTrueAtom);
  set(field, "needsSoftKeyboard", kTrueAtom);  // a text field keeps its own
  EXPECT_EQ(get(field, "needsSoftKeyboard"), kFalseAtom);
  EXPECT_EQ(window->shown, 0);
}

// The edit menu's command names reach the window as the platform's named
// edit keys; any other name, a case variant included, sends nothing.
TEST_F(DisplayAccessTest, OnlyTheFiveEditCommandNamesSendAKey) {
  KeyRecorder keys;
  WindowInput* kept = player_->windowHost()->input();
  player_->windowHost()->setInput(&keys);
  api::natives::DisplayObjectObject* sprite = object(make(kAccessSprite));
  const struct {
    const char* name;
    int32_t key;  // 0: none sent
  } cases[] = {{"cut", 9},     {"copy", 10},      {"paste", 11},     {"clear", GlintKey::kClear}, {"selectAll", 12},
               {"Copy", 0},    {"selectall", 0},  {"", 0},           {"undo", 0},                 {"cut ", 0}};
  for (const auto& c : cases) {
    keys.codes.clear();
    sprite->_doCommand(top()->text(c.name));
    EXPECT_EQ(keys.codes, c.key ? std::vector<int32_t>{c.key} : std::vector<int32_t>{}) << "\"" << c.name << "\"";
  }
  keys.codes.clear();
  sprite->_doCommand(nullptr);
  EXPECT_TRUE(keys.codes.empty());
  player_->windowHost()->setInput(kept);
}

}  // namespace
}  // namespace tq
