// The script-2 player services through the native class table: Key's
// answers for the last key and who may read them, the input method without
// a platform window, the call kind, the update-after-event request, the
// redraw-region outline, the clipboard copy and its refusals, and the
// stage-window and hosting-page queries.
#include "player/script2/service_natives.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "player/core/player/host_services.h"
#include "player/core/player/platform_clipboard.h"
#include "player/core/runtime/debugger_outlet.h"
#include "player/script2/clip_operations.h"
#include "player/script2/clip_tree_fixture.h"
#include "script2/natives/natives.h"
#include "stage/render/stage_root.h"
#include "surface/window/glint_key.h"
#include "surface/window/player_window.h"
#include "surface/window/player_window_host.h"

namespace tq {
// Named apart: the unity build joins this file with the folder's others.
namespace service_natives_test {
namespace {

using script2::Script2Value;

// Records what a general clipboard is given.
struct Copies {
  std::vector<std::string> texts;
};

class RecordingClipboard final : public PlatformClipboard {
 public:
  RecordingClipboard(void* owner, Copies* copies) : PlatformClipboard(owner, false), copies_(copies) {}
  std::vector<std::string> formats() override { return {}; }
  void clear() override {}
  void clearData(std::string_view) override {}
  std::optional<std::string> getString() override { return std::nullopt; }
  bool putString(const std::string& utf8) override {
    copies_->texts.push_back(utf8);
    return true;
  }
  bool setHandler(std::string_view, ClipboardTextHandler*) override { return false; }
  void clearHandler() override {}

 private:
  Copies* copies_;
};

class ClipboardServices final : public HostServices {
 public:
  explicit ClipboardServices(Copies* copies) : copies_(copies) {}
  std::unique_ptr<HostProduct> createClipboard(void* owner, bool) override {
    return std::make_unique<RecordingClipboard>(owner, copies_);
  }

 private:
  Copies* copies_;
};

// The message texts the refusal is made of; a device on which 'A' (65) is
// held and caps lock (20) is on.
class MessageTexts final : public testing::StubContainer {
 public:
  std::string localizedText(int32_t id) override {
    return id == 59 ? "error: " : id == 101 ? "user action required" : std::string();
  }
  bool isKeyDown(int32_t code) override { return code == 65; }
  bool keyToggled(int32_t code) override { return code == 20; }
};

// A connected debugger that keeps the trace lines it hears.
class TraceKeeper final : public PlayerDebuggerOutlet {
 public:
  explicit TraceKeeper(std::vector<std::string>* lines) : lines_(lines) {}
  void moviePassword(const std::string&) override {}
  bool frameService() override { return false; }
  void frameProcessed() override {}
  void trace(const std::string& line) override { lines_->push_back(line); }
  bool connected() const override { return true; }
  void shutdown() override {}

 private:
  std::vector<std::string>* lines_;
};

class ServiceNativesTest : public testing::ContextClipTreeTest {
 protected:
  void SetUp() override {
    ContextClipTreeTest::SetUp();
    start(8);
    if (HasFatalFailure()) return;
    useContext();
    // The movie is application content of the table.
    in([&] { player_->rootTimeline()->setSecurityContext(context_); });
    player_->setHostServices(std::make_unique<ClipboardServices>(&copies_));
    platform_->container = &texts_;
    player_->setDebugger(std::make_unique<TraceKeeper>(&traced_));
  }
  void TearDown() override {
    platform_->container = nullptr;
    ContextClipTreeTest::TearDown();
  }
  // A call of (class, method) under `context` (none: no current context),
  // from the clip's timeline unless `noCaller`.
  Script2Value call(uint32_t classId, uint32_t method, std::initializer_list<Script2Value> args = {},
                    SecurityContext* context = nullptr, bool noCaller = false) {
    Script2Value result;
    in([&] {
      std::unique_ptr<SecurityContextScope> scope;
      if (context) scope = std::make_unique<SecurityContextScope>(table_.get(), context);
      Script2Value a[3];
      int count = 0;
      for (const Script2Value& v : args)
        if (count < 3) a[count++] = v;
      Script2Value fn;
      script2::makeNativeFunction(rt(), classId, method, false, &fn);
      result = script2::callNativeFunction(rt(), fn.object(), Script2Value(), a, count, false,
                                           noCaller ? nullptr : timeline());
    });
    return result;
  }
  std::string text(const Script2Value& v) {
    if (v.isUndefined()) return "<undefined>";
    std::string out;
    in([&] {
      char* t = script2::toCString(rt(), v);
      out = t ? t : "";
      std::free(t);
    });
    return out;
  }
  std::string keyAnswers(SecurityContext* context) {
    std::string out;
    for (uint32_t m = 0; m < 5; ++m)
      out += (m ? " " : "") + text(call(kScript2KeyClass, m, {Script2Value::fromNumber(rt(), 65)}, context));
    return out;
  }
  void press(int32_t code, bool named) {
    GlintKey key;
    key.code = code;
    key.isNamedKey = named;
    in([&] { player_->windowHost()->keyDown(key, nullptr); });
  }
  SecurityContext* remote() {
    return table_->getContextForUrl(ParsedUrl("http://www.example.org/m.qpv", nullptr, false), 8, false, 1);
  }
  Script2Value s(const char* t) { return Script2Value::fromCString(rt(), t, 8); }

  Copies copies_;
  MessageTexts texts_;
  std::vector<std::string> traced_;
};

TEST_F(ServiceNativesTest, KeyReadsTheLastKeyForContentThatMayReachIt) {
  // Before any key: no key read, still accessible (the device holds 65).
  EXPECT_EQ(keyAnswers(context_), "0 0 true false true");
  struct Case {
    int32_t code;
    bool named;
    const char* answers;  // getAscii getCode isDown(65) isToggled(65) isAccessible
  };
  const Case cases[] = {
      {'a', false, "97 65 true false true"},
      {GlintKey::kTab, true, "9 9 true false true"},
      {GlintKey::kDelete, true, "127 46 true false true"},
      {GlintKey::kEscape, true, "27 27 true false true"},
      {GlintKey::kEnter, true, "13 13 true false true"},
      {GlintKey::kBackspace, true, "8 8 true false true"},
      {GlintKey::kSpace, true, "32 32 true false true"},
      {GlintKey::kF1, true, "0 112 true false true"},   // outside the mapping
      {GlintKey::kLeft, true, "0 37 true false true"},
  };
  for (const Case& c : cases) {
    press(c.code, c.named);
    EXPECT_EQ(keyAnswers(context_), c.answers) << c.code;
    // Content of another site, and a call with no current context, hear
    // nothing of it.
    EXPECT_EQ(keyAnswers(remote()), "0 0 false false false") << c.code;
    EXPECT_EQ(keyAnswers(nullptr), "0 0 false false false") << c.code;
  }
  // The code argument converts through valueOf, which may run script.
  Script2Value numberObject;
  int ran = 0;
  static int* ranCount;
  ranCount = &ran;
  in([&] {
    numberObject = Script2Value::newObject(rt());
    script2::Script2Object* f = nativeFunction([](script2::NativeCallRecord* r) {
      ++*ranCount;
      r->result = Script2Value::fromNumber(*r->rt, 20);
    });
    numberObject.object()->setMemberByName("valueOf", Script2Value::fromObject(rt(), f));
  });
  EXPECT_EQ(text(call(kScript2KeyClass, 3, {numberObject}, context_)), "true");  // 20: toggled
  EXPECT_EQ(ran, 1);
  // The platform is asked about the code given.
  EXPECT_EQ(text(call(kScript2KeyClass, 2, {Script2Value::fromNumber(rt(), 65.9)}, context_)), "true");
  EXPECT_EQ(text(call(kScript2KeyClass, 2, {Script2Value::fromNumber(rt(), 66)}, context_)), "false");
  EXPECT_EQ(text(call(kScript2KeyClass, 2, {}, context_)), "false");
  EXPECT_EQ(text(call(kScript2KeyClass, 2, {Script2Value::fromNumber(rt(), 65)}, remote())), "false");
  EXPECT_EQ(text(call(kScript2KeyClass, 5, {}, context_)), "<undefined>");
}

TEST_F(ServiceNativesTest, InputMethodWithoutAPlatformWindowAnswersFalseAndUnknown) {
  struct Case {
    uint32_t method;
    std::vector<Script2Value> args;
    const char* answer;
  };
  const Case cases[] = {
      {0, {}, "false"},
      {1, {Script2Value::fromNumber(rt(), 1)}, "false"},  // not a boolean
      {1, {Script2Value::fromBoolean(true)}, "false"},
      {2, {}, "UNKNOWN"},
      {3, {Script2Value::fromNumber(rt(), 3)}, "false"},
      {3, {s("KOREAN")}, "false"},
      {4, {s("abc")}, "false"},
      {5, {}, "false"},
      {6, {}, "<undefined>"},
  };
  for (const Case& c : cases) {
    Script2Value result;
    if (c.args.empty()) result = call(kScript2ImeClass, c.method);
    else result = call(kScript2ImeClass, c.method, {c.args[0]});
    EXPECT_EQ(text(result), c.answer) << c.method;
  }
  // The stage window query answers only for a platform window.
  EXPECT_EQ(text(call(kScript2StageWindowClass, 0)), "<undefined>");
}

// A platform window with an input method: on/off, a mode, and what it
// was handed.
class ImeWindow final : public DefaultPlayerWindow {
 public:
  using DefaultPlayerWindow::DefaultPlayerWindow;
  bool imeEnabled() override { return on; }
  bool setImeEnabled(bool enable) override {
    on = enable;
    return true;
  }
  const char* imeConversionMode() override { return mode.c_str(); }
  bool setImeConversionMode(const char* m) override {
    mode = m;
    return true;
  }
  bool setImeComposition(const char* text) override {
    composed = text;
    return true;
  }
  bool imeDoConversion() override { return true; }
  bool on = false;
  std::string mode = "ALPHANUMERIC_HALF";
  std::string composed;
};

TEST_F(ServiceNativesTest, InputMethodAndStageWindowAnswerThroughAPlatformWindow) {
  auto* window = new ImeWindow(player_->windowHost());
  in([&] { player_->windowHost()->setPlatformWindow(window); });
  EXPECT_EQ(text(call(kScript2ImeClass, 0)), "false");
  EXPECT_EQ(text(call(kScript2ImeClass, 2)), "ALPHANUMERIC_HALF");
  // A composition is refused while the input method is off.
  EXPECT_EQ(text(call(kScript2ImeClass, 4, {s("ka")})), "false");
  EXPECT_EQ(window->composed, "");
  EXPECT_EQ(text(call(kScript2ImeClass, 1, {s("true")})), "false");  // a string is no boolean
  EXPECT_FALSE(window->on);
  EXPECT_EQ(text(call(kScript2ImeClass, 1, {Script2Value::fromBoolean(true)})), "true");
  EXPECT_EQ(text(call(kScript2ImeClass, 0)), "true");
  EXPECT_EQ(text(call(kScript2ImeClass, 3, {s("KOREAN")})), "true");
  EXPECT_EQ(text(call(kScript2ImeClass, 2)), "KOREAN");
  EXPECT_EQ(text(call(kScript2ImeClass, 4, {s("ka")})), "true");
  EXPECT_EQ(window->composed, "ka");
  EXPECT_EQ(text(call(kScript2ImeClass, 5)), "true");
  EXPECT_EQ(text(call(kScript2StageWindowClass, 0)), "false");
  in([&] { player_->windowHost()->setPlatformWindow(nullptr); });
  EXPECT_EQ(text(call(kScript2StageWindowClass, 0)), "<undefined>");
}

TEST_F(ServiceNativesTest, CallKindIsTrueOnlyInsideAnEventCallback) {
  // No script context at all: false.
  EXPECT_EQ(text(call(kScript2CallKindClass, 0, {}, context_)), "false");
  Script2SecurityAnswers answers(table_.get(), nullptr, nullptr);
  player_->setSecurityAnswers(&answers);
  struct Unset {
    CorePlayer* p;
    ~Unset() { p->setSecurityAnswers(nullptr); }
  } unset{player_};
  EXPECT_EQ(text(call(kScript2CallKindClass, 0, {}, context_)), "false");
  bool heard = false, called = false;
  in([&] {
    SecurityContextScope scope(table_.get(), context_);
    Script2Value asker = Script2Value::newObject(rt());
    Script2Value fn;
    script2::makeNativeFunction(rt(), kScript2CallKindClass, 0, false, &fn);
    asker.object()->setMemberByName("broadcastMessage", fn);
    heard = player_->broadcastEvent(asker.object(), "onAsk", nullptr, 0, false);
    // A call through the player that is no event callback.
    rt().argumentStack().push(Script2Value());
    player_->callScript2Function(nullptr, nullptr, fn, 0, false, fn.object(), 0, 0);
    called = rt().argumentStack().pop().unwrapped() == script2::kWordTrue;
  });
  EXPECT_TRUE(heard);
  EXPECT_FALSE(called);
  // Outside any call the kind is back to none.
  EXPECT_EQ(player_->script2CallKind(), 0);
}

TEST_F(ServiceNativesTest, UpdateAfterEventIsTakenByTheNextInputDispatch) {
  EXPECT_FALSE(player_->takeUpdateAfterEvent());
  EXPECT_TRUE(call(kScript2UpdateAfterEventClass, 0).isUndefined());
  bool reacted = false;
  // Nothing on the stage listens to the pointer: only the request makes
  // the move one that redraws.
  in([&] { reacted = player_->windowHost()->mouseMove(300, 300, true, false); });
  EXPECT_TRUE(reacted);
  EXPECT_FALSE(player_->takeUpdateAfterEvent());
  call(kScript2UpdateAfterEventClass, 0);
  GlintKey key;
  key.code = 'x';
  in([&] { reacted = player_->windowHost()->keyDown(key, nullptr); });
  EXPECT_TRUE(reacted);
  EXPECT_FALSE(player_->takeUpdateAfterEvent());
}

TEST_F(ServiceNativesTest, RedrawRegionsTakeTheirColourOpaqueOrRed) {
  StageRoot& root = stage_->stage();
  EXPECT_TRUE(call(kScript2RedrawRegionsClass, 1).isUndefined());  // no argument: nothing
  EXPECT_FALSE(root.redrawRegionsShown());
  call(kScript2RedrawRegionsClass, 1, {Script2Value::fromBoolean(true)});
  EXPECT_TRUE(root.redrawRegionsShown());
  EXPECT_EQ(root.redrawRegionColor(), 0xFFFF0000u);
  call(kScript2RedrawRegionsClass, 1, {Script2Value::fromNumber(rt(), 1), Script2Value::fromNumber(rt(), 0x0000ff00)});
  EXPECT_EQ(root.redrawRegionColor(), 0xFF00FF00u);
  call(kScript2RedrawRegionsClass, 1, {s(""), Script2Value::fromNumber(rt(), -1)});
  EXPECT_FALSE(root.redrawRegionsShown());
  EXPECT_EQ(root.redrawRegionColor(), 0xFFFFFFFFu);
  // Another method of the class does nothing.
  call(kScript2RedrawRegionsClass, 0, {Script2Value::fromBoolean(true)});
  EXPECT_FALSE(root.redrawRegionsShown());
}

TEST_F(ServiceNativesTest, TheClipboardCopiesOnlyForAVouchedCall) {
  // The clip's movie is the player's root, application content here.
  call(kScript2ClipboardClass, 0, {s("one")});
  ASSERT_EQ(copies_.texts, (std::vector<std::string>{"one"}));
  // No calling timeline: refused as outside a user action; wrong counts
  // and methods: nothing.
  EXPECT_TRUE(traced_.empty());
  call(kScript2ClipboardClass, 0, {s("no caller")}, nullptr, true);
  EXPECT_EQ(traced_, (std::vector<std::string>{"error: user action required\n"}));
  call(kScript2ClipboardClass, 0);
  call(kScript2ClipboardClass, 0, {s("a"), s("b")});
  call(kScript2ClipboardClass, 1, {s("method one")});
  EXPECT_EQ(copies_.texts.size(), 1u);
  // A movie of another site is refused the same way outside a user's input.
  in([&] { player_->rootTimeline()->setSecurityContext(remote()); });
  call(kScript2ClipboardClass, 0, {s("remote")});
  EXPECT_EQ(copies_.texts.size(), 1u);
  EXPECT_EQ(traced_.size(), 2u);
  // While a user's input is handled it may copy.
  in([&] {
    CorePlayer::UserEventScope user(*player_);
    Script2Value fn;
    script2::makeNativeFunction(rt(), kScript2ClipboardClass, 0, false, &fn);
    Script2Value text = s("by the user");
    script2::callNativeFunction(rt(), fn.object(), Script2Value(), &text, 1, false, timeline());
  });
  EXPECT_EQ(copies_.texts.back(), "by the user");
  in([&] { player_->rootTimeline()->setSecurityContext(context_); });
  // An object argument is copied as its text.
  Script2Value made;
  in([&] {
    made = Script2Value::newObject(rt());
    script2::Script2Object* f = nativeFunction([](script2::NativeCallRecord* r) {
      r->result = Script2Value::fromCString(*r->rt, "from toString", 8);
    });
    made.object()->setMemberByName("toString", Script2Value::fromObject(rt(), f));
  });
  call(kScript2ClipboardClass, 0, {made});
  EXPECT_EQ(copies_.texts.back(), "from toString");
}

// The text's conversion removes the calling clip: the copy was vouched
// for by the caller's movie when the call began.
CorePlayer* gRemovingPlayer = nullptr;
TimelineThread* gRemoved = nullptr;
void removeCallerOnToString(script2::NativeCallRecord* r) {
  if (gRemovingPlayer && gRemoved) gRemovingPlayer->removeClip(gRemoved);
  gRemoved = nullptr;
  r->result = Script2Value::fromCString(*r->rt, "after the caller went", 8);
}

TEST_F(ServiceNativesTest, AConversionThatRemovesTheCallerStillCopiesForIt) {
  in([&] {
    SecurityContextScope scope(table_.get(), context_);
    ClipOperations ops(*stage_);
    const std::string outer = "outerClip", name = "c";
    CoreDisplayObject* c = ops.attachMovieClip(player_->rootTimeline(), &outer, &name, 5, nullptr, 8, 8);
    ASSERT_NE(c, nullptr);
    Script2Value valued = Script2Value::newObject(rt());
    valued.object()->setMemberByName("toString", Script2Value::fromObject(rt(), nativeFunction(&removeCallerOnToString)));
    gRemovingPlayer = player_;
    gRemoved = static_cast<TimelineThread*>(c->timeline());
    Script2Value fn;
    script2::makeNativeFunction(rt(), kScript2ClipboardClass, 0, false, &fn);
    script2::callNativeFunction(rt(), fn.object(), Script2Value(), &valued, 1, false,
                                CorePlayer::script2TimelineOf(gRemoved));
    gRemovingPlayer = nullptr;
    EXPECT_EQ(gRemoved, nullptr);  // the conversion ran
  });
  ASSERT_FALSE(copies_.texts.empty());
  EXPECT_EQ(copies_.texts.back(), "after the caller went");
}

TEST_F(ServiceNativesTest, TheHostingPageQueryAnswersOnlyApplicationContent) {
  // No hosting page here: the application hears true, others nothing.
  EXPECT_EQ(text(call(kScript2HostPageClass, 101, {}, context_)), "true");
  EXPECT_EQ(text(call(kScript2HostPageClass, 101, {}, remote())), "<undefined>");
  EXPECT_EQ(text(call(kScript2HostPageClass, 101)), "<undefined>");
  EXPECT_EQ(text(call(kScript2HostPageClass, 100, {}, context_)), "<undefined>");
}

}  // namespace
}  // namespace service_natives_test
}  // namespace tq
