#include "surface/window/player_window_host.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "surface/image/pixel_buffer.h"
#include "gc/collector/test_support.h"

namespace tq {
namespace {

// Records each call as "name(args)" and answers with values a forwarder
// could not produce by accident.
class RecordingWindow final : public PlayerWindow {
 public:
  RecordingWindow(PlayerWindowHost* host, std::string* log, bool* destroyed)
      : PlayerWindow(host), log_(log), destroyed_(destroyed) {}
  ~RecordingWindow() override { *destroyed_ = true; }

  void captureMouse() override { note("captureMouse()"); }
  void releaseMouse() override { note("releaseMouse()"); }
  bool hasCursor() override { return note("hasCursor()"); }
  bool imeEnabled() override { return note("imeEnabled()"); }
  bool setImeEnabled(bool on) override { return note("setImeEnabled(" + b(on) + ")"); }
  const char* imeConversionMode() override {
    note("imeConversionMode()");
    return "ALPHANUMERIC_HALF";
  }
  bool setImeConversionMode(const char* m) override {
    return note(std::string("setImeConversionMode(") + m + ")");
  }
  bool imeComposing(int32_t) override { return false; }
  bool setImeComposition(const char* t) override {
    return note(std::string("setImeComposition(") + t + ")");
  }
  bool imeDoConversion() override { return note("imeDoConversion()"); }
  void setImeCompositionWindow(int32_t x, int32_t y) override {
    note("setImeCompositionWindow(" + std::to_string(x) + "," + std::to_string(y) + ")");
  }
  void resetIme() override { note("resetIme()"); }
  bool setImeLegacyMode(bool on) override { return note("setImeLegacyMode(" + b(on) + ")"); }
  void onFocusEditText(bool f) override { note("onFocusEditText(" + b(f) + ")"); }
  void onEditTextGlobalBoundsChanged(EditTextField* field, const SRECT& r) override {
    note("onEditTextGlobalBoundsChanged(" + ptr(field) + "," + std::to_string(r.xmax) + ")");
  }
  bool editTextNeedsNewGlobalBounds(EditTextField* field) override {
    return note("editTextNeedsNewGlobalBounds(" + ptr(field) + ")");
  }
  void onEditTextSelectionChanged(EditTextField* field) override {
    note("onEditTextSelectionChanged(" + ptr(field) + ")");
  }
  bool showSoftKeyboard() override { return note("showSoftKeyboard()"); }
  bool hideSoftKeyboard() override { return note("hideSoftKeyboard()"); }
  bool isFullScreen() override { return note("isFullScreen()"); }
  bool setFullScreen(bool, bool) override { return false; }
  bool isFullScreenInteractive() override { return note("isFullScreenInteractive()"); }
  const char* orientation() override {
    note("orientation()");
    return "rotatedLeft";
  }
  void setOrientation(const char* n) override { note(std::string("setOrientation(") + n + ")"); }
  void setAspectRatio(const char* n) override { note(std::string("setAspectRatio(") + n + ")"); }
  const char* deviceOrientation() override {
    note("deviceOrientation()");
    return "upsideDown";
  }
  bool autoOrients() override { return note("autoOrients()"); }
  void setAutoOrients(bool on) override { note("setAutoOrients(" + b(on) + ")"); }
  bool supportedOrientations(std::vector<std::string>* names) override {
    note("supportedOrientations()");
    *names = {"default", "rotatedLeft"};
    return true;
  }
  void paintStage(const SRECT&) override {}
  void viewChanged(const SRECT& r, intptr_t v) override {
    note("viewChanged(" + std::to_string(r.ymax) + "," + std::to_string(v) + ")");
  }
  SRECT clientRect() override {
    note("clientRect()");
    return {0, 640, 0, 480};
  }
  SRECT drawableRect() override { return {}; }
  void invalidateRect(const SRECT&) override {}
  bool platformCheck() override { return false; }
  SRECT viewRect() override { return {}; }
  bool firstFrameShown() override { return note("firstFrameShown()"); }
  DisplayContext* createDisplayContext(int32_t, int32_t, int32_t, int32_t, int32_t,
                                       int32_t) override {
    return nullptr;
  }
  PixelBuffer* createSurface(int32_t w, int32_t h, int32_t kind, uint32_t flags, PixelLockOwner*) override {
    note("createSurface(" + std::to_string(w) + "," + std::to_string(h) + "," + std::to_string(kind) + "," +
         std::to_string(flags) + ")");
    return nullptr;
  }
  GLSurface* createGraphicsSurface(int32_t, int32_t) override { return nullptr; }

 private:
  static std::string b(bool v) { return v ? "1" : "0"; }
  static std::string ptr(const void* p) { return std::to_string(reinterpret_cast<uintptr_t>(p)); }
  bool note(const std::string& call) {
    *log_ += call + ";";
    return true;  // every bool answer is true: a default answers false
  }
  std::string* log_;
  bool* destroyed_;
};

class PlayerWindowHostTest : public testing::CollectorTest {
 protected:
  void SetUp() override {
    CollectorTest::SetUp();
    c()->setVerifyHeap(true);
  }
  // Hosts still alive are reaped in TearDown, destroying their windows:
  // what a window writes to must outlive the test body.
  std::string log;
  bool destroyed = false;
  bool firstGone = false;
  bool secondGone = false;
};

TEST_F(PlayerWindowHostTest, ForwardersPassArgumentsAndAnswersThrough) {
  WindowHostSettings settings;
  settings.renderMode = 2;
  settings.disableHardwareAcceleration = true;
  PlayerWindowHost* host = PlayerWindowHost::create(c(), nullptr, nullptr, settings);
  EXPECT_EQ(host->getRenderMode(), 2);
  EXPECT_FALSE(host->hardwareAllowed());
  EXPECT_EQ(host->wantedDisplayMode(), 1);
  EXPECT_TRUE(host->enabled());
  EXPECT_TRUE(host->window()->enabled()) << "a host's default window starts enabled";
  EXPECT_FALSE(host->isFullScreen());
  EXPECT_EQ(host->getClientRect(), SRECT());

  host->setPlatformWindow(new RecordingWindow(host, &log, &destroyed));
  auto* field = reinterpret_cast<EditTextField*>(uintptr_t(0x40));
  struct Case {
    std::function<bool()> call;
    const char* expected;
  } cases[] = {
      {[&] {
         host->captureMouse();
         return true;
       },
       "captureMouse()"},
      {[&] {
         host->releaseMouse();
         return true;
       },
       "releaseMouse()"},
      {[&] { return host->imeEnabled(); }, "imeEnabled()"},
      {[&] { return host->setImeEnabled(true); }, "setImeEnabled(1)"},
      {[&] { return std::string(host->imeConversionMode()) == "ALPHANUMERIC_HALF"; },
       "imeConversionMode()"},
      {[&] { return host->setImeConversionMode("KOREAN"); }, "setImeConversionMode(KOREAN)"},
      {[&] { return host->setImeComposition("abc"); }, "setImeComposition(abc)"},
      {[&] { return host->imeDoConversion(); }, "imeDoConversion()"},
      {[&] {
         host->setImeCompositionWindow(3, -4);
         return true;
       },
       "setImeCompositionWindow(3,-4)"},
      {[&] {
         host->resetIme();
         return true;
       },
       "resetIme()"},
      {[&] { return host->setImeLegacyMode(false); }, "setImeLegacyMode(0)"},
      {[&] {
         host->onFocusEditText(true);
         return true;
       },
       "onFocusEditText(1)"},
      {[&] {
         host->onEditTextGlobalBoundsChanged(field, SRECT{0, 77, 0, 1});
         return true;
       },
       "onEditTextGlobalBoundsChanged(64,77)"},
      {[&] { return host->editTextNeedsNewGlobalBounds(field); },
       "editTextNeedsNewGlobalBounds(64)"},
      {[&] {
         host->onEditTextSelectionChanged(field);
         return true;
       },
       "onEditTextSelectionChanged(64)"},
      {[&] { return host->showSoftKeyboard(); }, "showSoftKeyboard()"},
      {[&] { return host->hideSoftKeyboard(); }, "hideSoftKeyboard()"},
      {[&] {
         return host->getClientRect() == SRECT{0, 640, 0, 480};
       },
       "clientRect()"},
      {[&] { return host->isFullScreen(); }, "isFullScreen()"},
      {[&] { return host->isFullScreenInteractive(); }, "isFullScreenInteractive()"},
      {[&] { return std::string(host->orientation()) == "rotatedLeft"; }, "orientation()"},
      {[&] {
         host->setOrientation("default");
         return true;
       },
       "setOrientation(default)"},
      {[&] {
         host->setAspectRatio("portrait");
         return true;
       },
       "setAspectRatio(portrait)"},
      {[&] { return std::string(host->deviceOrientation()) == "upsideDown"; },
       "deviceOrientation()"},
      {[&] { return host->autoOrients(); }, "autoOrients()"},
      {[&] {
         host->setAutoOrients(true);
         return true;
       },
       "setAutoOrients(1)"},
      {[&] { return host->firstFrameShown(); }, "firstFrameShown()"},
      {[&] {
         host->viewChanged(SRECT{0, 1, 0, 9}, 5);
         return true;
       },
       "viewChanged(9,5)"},
  };
  for (const auto& c : cases) {
    log.clear();
    EXPECT_TRUE(c.call()) << c.expected;
    EXPECT_EQ(log, std::string(c.expected) + ";");
  }
  gcKeepAlive(host);
}

TEST_F(PlayerWindowHostTest, ReplacingTheWindowDestroysItAndDropsTheOrientationCache) {
  PlayerWindowHost* host = PlayerWindowHost::create(c(), nullptr, nullptr, {});
  EXPECT_TRUE(host->hardwareAllowed());
  EXPECT_EQ(host->supportedOrientations(), nullptr) << "the default window has none";
  host->setPlatformWindow(new RecordingWindow(host, &log, &firstGone));
  const auto* names = host->supportedOrientations();
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(names->size(), 2u);
  host->supportedOrientations();
  EXPECT_EQ(log, "supportedOrientations();") << "asked once, then cached";

  host->setPlatformWindow(new RecordingWindow(host, &log, &secondGone));
  EXPECT_TRUE(firstGone);
  log.clear();
  ASSERT_NE(host->supportedOrientations(), nullptr);
  EXPECT_EQ(log, "supportedOrientations();") << "asked again of the new window";

  host->setPlatformWindow(nullptr);
  EXPECT_TRUE(secondGone);
  EXPECT_FALSE(host->isFullScreen()) << "a default window stands in";
  EXPECT_EQ(host->supportedOrientations(), nullptr);
  gcKeepAlive(host);
}

// Surfaces come from the platform window only before the display context
// exists, and only for callers whose flags carry the window-surface bit.
TEST_F(PlayerWindowHostTest, SurfacesComeFromTheWindowOnlyWithoutADisplayContext) {
  struct Input final : WindowInput {
    bool mouseMove(int32_t, int32_t, bool, bool) override { return false; }
    bool mouseDown(int32_t, int32_t, int32_t) override { return false; }
    bool mouseUp(int32_t, int32_t, int32_t) override { return false; }
    bool doubleClick(int32_t, int32_t, int32_t) override { return false; }
    bool touch(const TouchEventData&) override { return false; }
    bool gesture(const GestureEventRecord&) override { return false; }
    bool trackPointer(int32_t, int32_t, bool, int32_t) override { return false; }
    bool hasDisplayContext() override { return context; }
    bool context = false;
  } input;
  struct Owner final : PixelLockOwner {
    SpinLock& pixelLock() override { return lock; }
    SpinLock lock;
  } owner;
  PlayerWindowHost* host = PlayerWindowHost::create(c(), nullptr, nullptr, {});
  host->setPlatformWindow(new RecordingWindow(host, &log, &destroyed));
  struct Case {
    bool installed, context;
    uint32_t flags;
    const char* asked;
  };
  const Case cases[] = {
      {false, false, 0x10100, "createSurface(8,4,2,65792);"},  // no input: no context
      {true, false, 0x100, "createSurface(8,4,2,256);"},
      {true, false, 0x4010, ""},  // the bit missing
      {true, true, 0x10100, ""},  // a display context makes none of its own
  };
  for (const Case& k : cases) {
    log.clear();
    input.context = k.context;
    host->setInput(k.installed ? &input : nullptr);
    EXPECT_EQ(host->createSurface(8, 4, 2, k.flags, &owner), nullptr);
    EXPECT_EQ(log, k.asked) << k.flags << " context " << k.context;
  }
  host->setInput(nullptr);
  gcKeepAlive(host);
}

TEST_F(PlayerWindowHostTest, AnUncountedHostIsReapedWithItsWindow) {
  testing::inFreshFrame([&] {
    PlayerWindowHost* host = PlayerWindowHost::create(c(), nullptr, nullptr, {});
    host->setPlatformWindow(new RecordingWindow(host, &log, &destroyed));
    EXPECT_TRUE(host->inZct());
  });
  testing::wipeStack();
  c()->collect(false);
  c()->zct().reap(false);
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(c()->verifierFailures(), 0u);
}

// The display-context, 3D layer and stage video entries: each goes to the
// installed input's screen (nothing without one), in the order the host
// promises (the layer's context dropped before the display context, a new
// output re-placing the layer's plane).
TEST_F(PlayerWindowHostTest, DisplayContextLayerAndStageVideoEntriesReachTheScreen) {
  struct Screen final : WindowScreen {
    bool hasDisplayContext() override { return context; }
    bool ensureDisplayContext() override {
      note(host->ensuringStageVideo() ? "ensure(video)" : "ensure");
      context = makes;
      return context;
    }
    bool attachDisplayContext(DisplayContext* c) override {
      note("attach");
      context = c != nullptr;
      return context;
    }
    void dropDisplayContext() override {
      note("drop");
      context = false;
    }
    void forceDisplayResize() override { note("force"); }
    int32_t stageVideoAvailable() override { return planes; }
    void invalidateStage() override { note("invalidateStage"); }
    void note(const char* call) { *log += std::string(call) + ";"; }
    std::string* log = nullptr;
    PlayerWindowHost* host = nullptr;
    bool context = false, makes = true;
    int32_t planes = 0;
  } screen;
  struct Input final : WindowInput {
    bool mouseMove(int32_t, int32_t, bool, bool) override { return false; }
    bool mouseDown(int32_t, int32_t, int32_t) override { return false; }
    bool mouseUp(int32_t, int32_t, int32_t) override { return false; }
    bool doubleClick(int32_t, int32_t, int32_t) override { return false; }
    bool touch(const TouchEventData&) override { return false; }
    bool gesture(const GestureEventRecord&) override { return false; }
    bool trackPointer(int32_t, int32_t, bool, int32_t) override { return false; }
    bool hasDisplayContext() override { return shown->context; }
    WindowScreen* screen() override { return shown; }
    Screen* shown = nullptr;
  } input;
  struct Layer final : WindowLayer {
    void placePlane() override { note("place"); }
    void presentFrame() override { note("present"); }
    void disposeContext() override { note("dispose"); }
    void note(const char* call) { *log += std::string(call) + ";"; }
    std::string* log = nullptr;
  } layer, other;
  // A listener that, once told of a loss, takes the second one off the
  // list: a listener gone before its turn is not told.
  struct Listener final : RenderContextListener {
    void renderContextAvailable() override { note("available"); }
    void renderContextLost() override {
      note("lost");
      if (leaving) host->removeRenderContextListener(leaving);
    }
    void note(const char* call) { *log += std::string(name) + "." + call + ";"; }
    const char* name = "";
    std::string* log = nullptr;
    PlayerWindowHost* host = nullptr;
    Listener* leaving = nullptr;
  } first, second;
  PlayerWindowHost* host = PlayerWindowHost::create(c(), nullptr, nullptr, {});
  screen.log = layer.log = other.log = first.log = second.log = &log;
  first.name = "first";
  second.name = "second";
  first.host = second.host = host;
  screen.host = host;
  input.shown = &screen;
  auto* fake = reinterpret_cast<DisplayContext*>(&screen);  // never touched by the host

  // Without an input nothing is reached and nothing is taken.
  EXPECT_FALSE(host->attachDisplayContext(fake));
  host->forceDisplayResize();
  host->dropDisplayContext();
  EXPECT_FALSE(host->ensureStageVideo());
  EXPECT_EQ(log, "");

  host->setInput(&input);
  host->setLayer(0, &layer);
  host->setLayer(1, &other);  // one layer: index 0
  EXPECT_EQ(host->getLayer(0), &layer);
  EXPECT_EQ(host->getLayer(1), nullptr);
  host->addRenderContextListener(&first);
  host->addRenderContextListener(&first);  // once
  host->addRenderContextListener(nullptr);
  struct Step {
    const char* what;
    std::function<void()> run;
    const char* calls;
  };
  const Step steps[] = {
      {"present without a context", [&] { host->presentLayer(); }, ""},
      {"attach null", [&] { EXPECT_FALSE(host->attachDisplayContext(nullptr)); }, ""},
      {"attach", [&] { EXPECT_TRUE(host->attachDisplayContext(fake)); }, "attach;first.available;place;"},
      {"present", [&] { host->presentLayer(); }, "present;"},
      {"force", [&] { host->forceDisplayResize(); }, "force;"},
      {"drop", [&] { host->dropDisplayContext(); }, "first.lost;dispose;drop;"},
      {"drop again", [&] { host->dropDisplayContext(); }, ""},
      {"attach, two listeners",
       [&] {
         host->addRenderContextListener(&second);
         EXPECT_TRUE(host->attachDisplayContext(fake));
       },
       "attach;first.available;second.available;place;"},
      {"drop: the first takes the second off",
       [&] {
         first.leaving = &second;
         host->dropDisplayContext();
       },
       "first.lost;dispose;drop;"},
      {"attach after the second left", [&] { EXPECT_TRUE(host->attachDisplayContext(fake)); },
       "attach;first.available;place;"},
      {"drop without listeners",
       [&] {
         host->removeRenderContextListener(&first);
         host->dropDisplayContext();
       },
       "dispose;drop;"},
      {"place without a context", [&] { host->placeLayerPlane(); }, ""},
      {"video: no planes", [&] { EXPECT_FALSE(host->ensureStageVideo()); }, "ensure(video);"},
      {"video: one plane", [&] { screen.planes = 1; EXPECT_TRUE(host->ensureStageVideo()); }, ""},
      {"invalidate", [&] { host->invalidate(true); }, "invalidateStage;"},
      {"replace the layer", [&] { host->setLayer(0, &other); }, "dispose;"},
  };
  for (const Step& step : steps) {
    log.clear();
    step.run();
    EXPECT_EQ(log, step.calls) << step.what;
  }
  EXPECT_FALSE(host->ensuringStageVideo());
  EXPECT_EQ(host->stageVideoCount(), 1);
  EXPECT_TRUE(host->stageVideoDirty());
  host->setStageVideoLaidOut();
  EXPECT_TRUE(host->ensureStageVideo());
  EXPECT_FALSE(host->stageVideoDirty());  // the same count: the layout stands
  screen.planes = -3;                     // a negative count is none
  EXPECT_FALSE(host->ensureStageVideo());
  EXPECT_EQ(host->stageVideoCount(), 0);
  host->setInput(nullptr);
  host->setLayer(0, nullptr);
  gcKeepAlive(host);
}

// The stage's script half hears each new output (attached or made by the
// screen's check) with the context's vsync state, but not a context made
// for the stage video count; the stage video objects come from it, one
// per plane, newest first, released when the count changes; a layer's
// owner is counted while the layer is installed and a removed layer keeps
// its 3D context.
TEST_F(PlayerWindowHostTest, TheStageScriptHearsNewOutputsAndMakesTheStageVideos) {
  struct Video final : RcObjectBase {
    Video(int number, int* gone) : number(number), gone(gone) {}
    ~Video() override { ++*gone; }
    int number;
    int* gone;
  };
  struct Script final : WindowStageScript {
    void displayContextAttached(PlayerWindowHost& host, bool vsync) override {
      *log += std::string("heard(") + (vsync ? "vsync" : "no vsync") + ");";
    }
    RcObjectBase* makeStageVideo(PlayerWindowHost&) override { return new (collector) Video(++made, gone); }
    std::string* log = nullptr;
    Collector* collector = nullptr;
    int made = 0;
    int* gone = nullptr;
  } script;
  struct Screen final : WindowScreen {
    bool hasDisplayContext() override { return context; }
    bool ensureDisplayContext() override {
      context = true;
      host->displayContextMade();  // as the screen's own check does
      return true;
    }
    bool attachDisplayContext(DisplayContext*) override { return context = true; }
    void dropDisplayContext() override { context = false; }
    void forceDisplayResize() override {}
    int32_t stageVideoAvailable() override { return planes; }
    void invalidateStage() override {}
    bool vsyncAvailable() override { return vsync; }
    PlayerWindowHost* host = nullptr;
    bool context = false, vsync = false;
    int32_t planes = 2;
  } screen;
  struct Input final : WindowInput {
    bool mouseMove(int32_t, int32_t, bool, bool) override { return false; }
    bool mouseDown(int32_t, int32_t, int32_t) override { return false; }
    bool mouseUp(int32_t, int32_t, int32_t) override { return false; }
    bool doubleClick(int32_t, int32_t, int32_t) override { return false; }
    bool touch(const TouchEventData&) override { return false; }
    bool gesture(const GestureEventRecord&) override { return false; }
    bool trackPointer(int32_t, int32_t, bool, int32_t) override { return false; }
    bool hasDisplayContext() override { return shown->context; }
    WindowScreen* screen() override { return shown; }
    Screen* shown = nullptr;
  } input;
  struct Layer final : WindowLayer {
    void placePlane() override {}
    void presentFrame() override {}
    void disposeContext() override { ++disposed; }
    int disposed = 0;
  } layer;
  int gone = 0;
  script.log = &log;
  script.collector = c();
  script.gone = &gone;
  setWindowStageScript(&script);
  testing::inFreshFrame([&] {
    PlayerWindowHost* host = PlayerWindowHost::create(c(), nullptr, nullptr, {});
    GCRootRC<PlayerWindowHost> keep(c(), host);
    screen.host = host;
    input.shown = &screen;
    host->setInput(&input);
    auto* fake = reinterpret_cast<DisplayContext*>(&screen);  // never touched by the host

    // Made for the count: nothing heard; two planes, the newest first.
    EXPECT_TRUE(host->ensureStageVideo());
    EXPECT_EQ(log, "");
    ASSERT_EQ(host->stageVideoCount(), 2);
    EXPECT_EQ(static_cast<Video*>(host->stageVideo(0))->number, 2);
    EXPECT_EQ(static_cast<Video*>(host->stageVideo(1))->number, 1);
    EXPECT_EQ(host->stageVideo(2), nullptr);
    EXPECT_EQ(host->stageVideoAvailable(), 2);
    // The same count keeps the objects.
    EXPECT_TRUE(host->ensureStageVideo());
    EXPECT_EQ(script.made, 2);

    host->dropDisplayContext();
    screen.vsync = true;
    EXPECT_TRUE(host->attachDisplayContext(fake));
    EXPECT_EQ(log, "heard(vsync);");
    host->dropDisplayContext();
    screen.vsync = false;
    log.clear();
    screen.ensureDisplayContext();
    EXPECT_EQ(log, "heard(no vsync);");

    // A new count: the old objects go, the new one is made.
    screen.planes = 1;
    EXPECT_TRUE(host->ensureStageVideo());
    EXPECT_EQ(host->stageVideoCount(), 1);
    EXPECT_EQ(static_cast<Video*>(host->stageVideo(0))->number, 3);
    // More planes than the host keeps are cut to its limit.
    screen.planes = 1000;
    EXPECT_EQ(host->stageVideoAvailable(), PlayerWindowHost::kMaxStageVideos);

    // The layer's owner is counted while installed; taking the layer off
    // leaves its context alone.
    auto* owner = new (c()) Video(0, &gone);
    host->setLayer(0, &layer, owner);
    EXPECT_FALSE(owner->inZct());
    host->removeLayer(&layer);
    EXPECT_EQ(host->getLayer(0), nullptr);
    EXPECT_EQ(layer.disposed, 0);
    EXPECT_TRUE(owner->inZct());
    host->setInput(nullptr);
  });
  setWindowStageScript(nullptr);
  testing::wipeStack();
  c()->collect(false);
  c()->zct().reap(false);
  // The host and everything it counted are gone: three videos and the owner.
  EXPECT_EQ(gone, 4);
  EXPECT_EQ(c()->verifierFailures(), 0u);
}

TEST(PlayerWindow, BaseDefaults) {
  DefaultPlayerWindow free(nullptr);
  EXPECT_FALSE(free.enabled());
  EXPECT_FALSE(free.imeEnabled());
  EXPECT_TRUE(free.imeHandlesFocusChange(0));
  EXPECT_EQ(free.platformValue(), 1);
  EXPECT_TRUE(free.isKeyboardActive());
  EXPECT_FALSE(free.masksPasswords());
  EXPECT_TRUE(free.isReadyToDraw());
  EXPECT_TRUE(free.acceptsFrame());
  EXPECT_EQ(free.orientation(), nullptr);
  EXPECT_EQ(free.createSurface(4, 4, 0, 0, nullptr), nullptr);

  // The legacy IME switch follows the root movie's version.
  class Probe final : public DefaultPlayerWindow {
   public:
    using DefaultPlayerWindow::DefaultPlayerWindow;
    bool setImeLegacyMode(bool on) override {
      log += on ? "1" : "0";
      return true;
    }
    bool isFullScreen() override { return true; }
    bool setFullScreen(bool, bool interactive) override {
      interactiveFullScreen_ = interactive;
      return true;
    }
    std::string log;
  } probe(nullptr);
  probe.updateImeForMovie(5);
  probe.updateImeForMovie(6);
  probe.resetIme();
  EXPECT_EQ(probe.log, "10");
  EXPECT_FALSE(probe.isFullScreenInteractive());
  probe.setFullScreen(true, true);
  EXPECT_TRUE(probe.isFullScreenInteractive());
}

}  // namespace
}  // namespace tq
