#include "ios/app/app_controller.h"
#include "ios/app/profiler_settings.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "gc/collector/enter_scope.h"
#include "gc/heap/heap_config.h"
#include "gc/heap/page_heap.h"
#include "ios/app/app_descriptor.h"
#include "ios/app/ct_utilities.h"
#include "ios/app/extension_discovery.h"
#include "ios/app/ios_stage_window.h"
#include "ios/app/script_entry.h"
#include "ios/screens/content_scale.h"
#include "player/core/player/core_player.h"
#include "player/core/player/entry_guard.h"
#include "player/core/player/stage_platform.h"
#include "player/core/player/player_state_listener.h"
#include "player/core/runtime/app_runtime.h"
#include "player/display/input/stage_screen.h"
#include "render/display/display_context.h"
#include "player/display/player_stage/player_stage.h"
#include "player/script/player_script_core.h"
#include "player/script2/stage_clip_tree.h"
#include "text/fields/static_text_reader.h"
#include "surface/window/player_window_host.h"
#include "standin/corefoundation/run_loop.h"
#include "standin/coregraphics/font.h"
#include "standin/foundation/bundle.h"
#include "standin/foundation/property_list.h"
#include "standin/host/alert_log.h"
#include "standin/host/device_profile.h"
#include "standin/host/exit.h"
#include "standin/host/host_clock.h"

namespace tq::ios {

using namespace standin;

CTApplication& CTApplication::shared() {
  static CTApplication app;
  return app;
}

// The stage view's input: touches (the first one the mouse) and keys go to
// the window host of the stage when the stage installed its input there,
// else to the player's own dispatch. Every one stamps the last user input.
class CTAppController::Input final : public StageInputSink, public StageKeySink {
 public:
  explicit Input(CTAppController* owner) : owner_(owner) {}
  void setScreen(PlayerStage* screen) { screen_ = screen; }

  double now() override { return double(host::hostClock().nowMicros()) / 1e6; }
  int inputMode() override { return player() ? player()->inputMode() : 2; }
  bool mapTouchToMouse() override { return player() ? player()->mapTouchToMouse() : true; }

  void hostMouseMove(int32_t x, int32_t y, bool force) override {
    touched();
    if (PlayerWindowHost* h = host()) return enter([&] { h->mouseMove(x, y, force, down_); });
    pointer(PointerKind::kMove, x, y, 0);
  }
  void hostMouseDown(int32_t x, int32_t y, int32_t clicks) override {
    touched();
    down_ = true;
    if (PlayerWindowHost* h = host()) return enter([&] { h->mouseDown(x, y, clicks); });
    pointer(PointerKind::kPress, x, y, clicks);
  }
  void hostMouseUp(int32_t x, int32_t y, int32_t clicks) override {
    touched();
    down_ = false;
    if (PlayerWindowHost* h = host()) return enter([&] { h->mouseUp(x, y, clicks); });
    pointer(PointerKind::kRelease, x, y, clicks);
  }
  void hostDoubleClick(int32_t x, int32_t y, int32_t clicks) override {
    if (PlayerWindowHost* h = host()) return enter([&] { h->doubleClick(x, y, clicks); });
    pointer(PointerKind::kDoubleClick, x, y, clicks);
  }
  void hostTouch(const TouchEventData& touch) override {
    if (PlayerWindowHost* h = host()) return enter([&] { h->touch(touch); });
    if (CorePlayer* p = player()) enter([&] { p->touchEvent(stage(), touch); });
  }
  void hostGesture(const GestureEventRecord& gesture) override {
    if (PlayerWindowHost* h = host()) return enter([&] { h->gesture(gesture); });
    if (CorePlayer* p = player()) enter([&] { p->gestureEvent(stage(), gesture); });
  }

  bool keyDown(const GlintKey& key) override {
    touched();
    bool prevented = false;
    if (PlayerWindowHost* h = host()) enter([&] { h->keyDown(key, &prevented); });
    return prevented;
  }
  void keyPress(const GlintKey& key) override {
    int32_t wrapped = 0;
    if (PlayerWindowHost* h = host()) enter([&] { h->keyPress(key, true, &wrapped); });
  }
  void keyUp(const GlintKey& key) override {
    touched();
    if (PlayerWindowHost* h = host()) enter([&] { h->keyUp(key); });
  }

 private:
  CorePlayer* player() const { return owner_->tornDown_ ? nullptr : owner_->player_; }
  void* stage() const { return screen_ ? &screen_->stage() : nullptr; }
  PlayerWindowHost* host() const {
    CorePlayer* p = player();
    PlayerWindowHost* h = p ? p->windowHost() : nullptr;
    return h && h->input() ? h : nullptr;
  }
  void touched() {
    CTApplication::shared().noteUserEvent(now());
    if (CorePlayer* p = player()) p->noteUserInput();
  }
  template <class F>
  void enter(F&& f) {
    if (CorePlayer* p = player()) playerEntry(p, kCallbackEntry, f);
  }
  void pointer(PointerKind kind, int32_t x, int32_t y, int32_t clicks) {
    if (CorePlayer* p = player()) enter([&] { p->mouseEvent(stage(), kind, x, y, clicks); });
  }

  CTAppController* owner_;
  PlayerStage* screen_ = nullptr;
  bool down_ = false;
};

CTAppController::CTAppController(AppContentHost* content, AppLaunch launch)
    : content_(content), launch_(std::move(launch)), platform_(std::make_unique<IosPlatformPlayer>(launch_.windowed)),
      input_(std::make_unique<Input>(this)) {}

CTAppController::~CTAppController() { tearDown(); }

void CTAppController::step(const char* name) {
  steps_.push_back(name);
  std::printf("start-up: %s\n", name);
  std::fflush(stdout);
}

void CTAppController::takeContext() {
  if (!pendingContext_.valid()) return;
  MadeContext made = pendingContext_.get();
  eaglContext_ = made.context;
  if (!eaglContext_) fail(launch_.bundle, "no GL context: " + made.error);
}

void CTAppController::fail(const std::string& file, const std::string& why) {
  // A context still being made is waited for: the run ends with no thread
  // of ours inside the GL driver.
  if (pendingContext_.valid()) pendingContext_.wait();
  std::fflush(stdout);
  std::fprintf(stderr, "Error: %s: %s\n", file.c_str(), why.c_str());
  if (launch_.windowed) host::alertLog().show({"Error", file + ": " + why, {"OK"}}, nullptr);
  exitCode_ = 1;
  host::hostExit(1);
}

namespace {
uint64_t wallClockMillis() {
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count());
}
}  // namespace

bool CTAppController::didFinishLaunchingWithOptions(uikit::UIApplication* application) {
  launchMillis_ = wallClockMillis();
  // The native controls below this layer take the application's scale.
  setPlatformContentScaleSource(&CTUtilities::scale);
  // The host's font configuration loads on a thread of its own while the
  // application starts: the first text field's font waits for it. Not
  // earlier: a windowed launch has just opened its window, and the
  // display library's video set-up forks a helper when no session bus is
  // known (the bus library's launcher). The sanitized builds' allocator
  // does not hold its locks across a fork, so a child forked while the
  // font load held one (it allocates throughout) waited for it for ever
  // before its exec, and the launch with it, before its first line.
  coregraphics::CGFontStartLoading();
  // The collector's heap, with the platform's smaller start.
  if (!processHeap()) {
    HeapConfig config;
    config.initialSize = 256;
    heapInit(config);
  }
  step("heap");
  CTAppDescriptor& descriptor = CTAppDescriptor::activeDescriptor();
  if (foundation::NSBundle* bundle = foundation::NSBundle::mainBundle(); bundle && !bundle->infoError().empty()) {
    std::string why = bundle->infoError();
    if (why.rfind("Info.plist: ", 0) == 0) why.erase(0, 12);
    fail(launch_.bundle + "/Info.plist", why);
  }
  // The stage's frames are presented through GL: without a context there is
  // nothing to show them on. The render mode's engine picks the API ("direct"
  // ES 3, else 2; "gpu" ES 2; the software stage ES 1.1, which its display
  // context then takes instead of making a second one).
  // The context is made on a thread of its own while the runtime starts
  // and the entry step reads the descriptor (the GL driver's load is most
  // of it, and longer than both), and taken before the stage is made: a
  // launch without one ends there, before the root content, any script of
  // the application's or any frame.
  renderingEngine_ = CTPlayerConfiguration::renderingEngine(descriptor.renderMode());
  pendingContext_ = std::async(std::launch::async, [engine = renderingEngine_] {
    MadeContext made;
    if (engine == 4) made.context = eagl::EAGLContext::initWithAPI(eagl::kEAGLRenderingAPIOpenGLES3);
    if (!made.context) {
      made.context = eagl::EAGLContext::initWithAPI(engine == 1 ? eagl::kEAGLRenderingAPIOpenGLES1
                                                                : eagl::kEAGLRenderingAPIOpenGLES2);
    }
    // Why it failed is the making thread's own.
    if (!made.context) made.error = eagl::eaglLastError();
    // Made current here once, and let go: the GL library fills its table
    // of entry points on a context's first make-current.
    if (made.context && eagl::EAGLContext::setCurrentContext(made.context.get()))
      eagl::EAGLContext::setCurrentContext(nullptr);
    return made;
  });

  // What the profiler companion left for this launch configures telemetry.
  content_->setProfilerSettings(readProfilerCompanionSettings(uikit::UIDevice::currentDevice()->systemVersion()));
  content_->registerContent();
  AppRuntime* runtime = getAppRuntime();
  runtime->setPlatform(platform_.get());
  runtime->setScriptCoreFactory(makePlayerScriptCore);
  // The application folder is the bundle folder, never the current one.
  runtime->init(launch_.bundle, descriptor.initialWindowContent(), descriptor.debugMode(), false, nullptr);
  // The start-up begins at the runtime's own maximum; the bundle's replaces
  // it before the root content is checked (set before init, it was lost).
  runtime->setMaxMovieVersion(descriptor.maxQPVMajorVersion());
  runtimeMillis_ = wallClockMillis();
  player_ = runtime->player();
  if (!player_) fail(launch_.bundle, "the player did not start");
  step("runtime");
  // The script entry step runs on the next turn.
  CFRunLoop::main()->perform([this] { enterVM(); });

  window_ = uikit::UIWindow::make(uikit::UIScreen::mainScreen()->bounds());
  // The launch screen shows behind the stage until its first frame: the
  // launch storyboard's entry point when Info.plist names one that loads
  // (unless the application requires full screen), else the launch image.
  launchScreen_ = launchStoryboardEntry(application);
  if (launchScreen_) {
    window_->insertSubviewAtIndex(Ref<uikit::UIView>(launchScreen_->view()), 0);
    std::printf("start-up: launch screen %s\n", descriptor.info().stringFor("UILaunchStoryboardName").c_str());
  } else {
    launchImage_ = Ref<CTDefaultImageViewController>(new CTDefaultImageViewController(descriptor, this));
    window_->insertSubviewAtIndex(Ref<uikit::UIView>(launchImage_->view()), 0);
    std::printf("start-up: launch image %s\n",
                launchImage_->choice().name.empty() ? "none" : launchImage_->choice().name.c_str());
  }
  const int32_t aspect = descriptor.wantsPortrait() ? 1 : descriptor.wantsLandscape() ? 2 : 3;
  controller_ = Ref<CTStandaloneViewController>(
      new CTStandaloneViewController(this, input_.get(), input_.get(), descriptor.autoOrients(), aspect));
  window_->setRootViewController(controller_);
  window_->makeKeyAndVisible();
  application->setStatusBarHidden(descriptor.wantsFullScreen());
  platform_->setBackgroundTaskOwner(this);
  // The proximity sensor sends the application to the background while
  // something is near (a phone held to the ear).
  proximityObserver_ = foundation::NSNotificationCenter::defaultCenter().addObserver(
      uikit::UIDeviceProximityStateDidChangeNotification, nullptr, [this](const foundation::NSNotification&) {
        sensorStateMonitor();
      });
  if (descriptor.orientationAnimation() == "none") addDeviceOrientationObservation();
  // Launched by a remote notification: its payload waits in the descriptor
  // for the first invoke.
  if (!haveEnteredVM_ && application && application->launchOptions().remoteNotification)
    descriptor.notificationPayload = application->launchOptions().remoteNotification;
  return true;
}

Ref<uikit::UIViewController> CTAppController::launchStoryboardEntry(uikit::UIApplication* application) {
  const foundation::PlistValue& info = CTAppDescriptor::activeDescriptor().info();
  if (info.boolFor("UIRequiresFullScreen")) return nullptr;
  const foundation::PlistValue* name = info.find("UILaunchStoryboardName");
  if (!name || name->kind != foundation::PlistValue::Kind::String) return nullptr;
  Ref<uikit::UIStoryboard> board = uikit::UIStoryboard::storyboardWithName(name->text);
  if (!board) return nullptr;
  // The compiled storyboard's own Info.plist names its entry point; one
  // that names none, or one the storyboard does not hold, shows the launch
  // image instead.
  foundation::PlistResult compiled = foundation::readPropertyListFile(
      foundation::NSBundle::mainBundle()->resourcePath() + "/" + name->text + ".storyboardc/Info.plist");
  const std::string entry = compiled.ok ? compiled.value.stringFor("UIStoryboardDesignatedEntryPointIdentifier") : "";
  Ref<uikit::UIViewController> controller = entry.empty() ? nullptr : board->instantiateViewControllerWithIdentifier(entry);
  if (controller && application->statusBarOrientation() != 0) launchOrientation_ = application->statusBarOrientation();
  return controller;
}

void CTAppController::sensorStateMonitor() {
  // Sent away once; the frame tick brings the application back once the
  // sensor reports "far" (checkProximityState).
  const bool near = uikit::UIDevice::currentDevice()->proximityState();
  if (near && !lastProximityState_) {
    applicationDidEnterBackground(uikit::UIApplication::sharedApplication());
    lastProximityState_ = true;
  }
}

void CTAppController::checkProximityState() {
  if (!lastProximityState_ || uikit::UIDevice::currentDevice()->proximityState()) return;
  lastProximityState_ = false;
  applicationDidBecomeActive(uikit::UIApplication::sharedApplication());
  if (auto* stage = player_ && !tornDown_ ? dynamic_cast<PlayerStage*>(player_->screen()) : nullptr)
    playerEntry(player_, kCallbackEntry, [&] { stage->stage().invalidateAll(); });
}

void CTAppController::startRedrawTimer(int32_t milliseconds) {
  stopRedrawTimer();
  redrawTimer_ = foundation::NSTimer::scheduledTimerWithTimeInterval(milliseconds / 1000.0, false, [this](foundation::NSTimer*) {
    redrawTimer_ = nullptr;
    if (auto* stage = player_ && !tornDown_ ? dynamic_cast<PlayerStage*>(player_->screen()) : nullptr)
      playerEntry(player_, kCallbackEntry, [&] { stage->stage().invalidateAll(); });
  });
}

void CTAppController::stopRedrawTimer() {
  if (!redrawTimer_) return;
  redrawTimer_->invalidate();
  redrawTimer_ = nullptr;
}

uikit::UIInterfaceOrientationMask interfaceOrientationMaskForDeviceOrientation(int32_t deviceOrientation) {
  static constexpr uikit::UIInterfaceOrientationMask kMasks[] = {2, 4, 8, 16};
  return deviceOrientation >= 1 && deviceOrientation <= 4 ? kMasks[deviceOrientation - 1] : uikit::UIInterfaceOrientationMaskAll;
}

uikit::UIInterfaceOrientationMask applicationOrientationMask(std::string_view aspectRatio, bool hasWindow,
                                                             int32_t statusBarOrientation, int32_t controllerAspect) {
  uikit::UIInterfaceOrientationMask mask = aspectRatio == "landscape" ? 24 : aspectRatio == "portrait" ? 6 : 30;
  if (hasWindow) {
    if (statusBarOrientation == 3 || statusBarOrientation == 4) mask |= 24;
    else if (statusBarOrientation == 1 || statusBarOrientation == 2) mask |= 6;
    else mask = 30;
    if (controllerAspect >= 1 && controllerAspect <= 3) mask = controllerAspect == 1 ? 6 : controllerAspect == 2 ? 24 : 30;
  }
  return mask;
}

uikit::UIInterfaceOrientationMask CTAppController::supportedInterfaceOrientationsForWindow(uikit::UIApplication* application,
                                                                                         uikit::UIWindow* window) {
  CTAppDescriptor& descriptor = CTAppDescriptor::activeDescriptor();
  if (descriptor.orientationAnimation() == "none") return currentSupportedOrientations_;
  const foundation::PlistValue* ratio = descriptor.info().find("CTAspectRatio");
  const std::string_view key = ratio && ratio->kind == foundation::PlistValue::Kind::String ? std::string_view(ratio->text) : "";
  return applicationOrientationMask(key, window != nullptr, application->statusBarOrientation(),
                                    controller_ ? controller_->aspectRatio() : 0);
}

void CTAppController::addDeviceOrientationObservation() {
  deviceOrientationObserver_ = foundation::NSNotificationCenter::defaultCenter().addObserver(
      uikit::UIDeviceOrientationDidChangeNotification, nullptr, [this](const foundation::NSNotification&) {
        const uikit::UIInterfaceOrientationMask mask =
            interfaceOrientationMaskForDeviceOrientation(uikit::UIDevice::currentDevice()->orientation());
        if (mask != uikit::UIInterfaceOrientationMaskAll && mask != currentSupportedOrientations_)
          setCurrentSupportedOrientations(mask);
      });
}

void CTAppController::setCurrentSupportedOrientations(uikit::UIInterfaceOrientationMask mask) {
  currentSupportedOrientations_ = mask;
  // The root view controller takes the new mask up now, without animation.
  if (uikit::UIView* view = controller_ ? controller_->view() : nullptr) {
    view->setNeedsLayout();
    view->layoutIfNeeded();
  }
}

void CTAppController::enterVM() {
  CTApplication::shared().setPlatformPlayer(player_);
  CTAppDescriptor& descriptor = CTAppDescriptor::activeDescriptor();
  descriptor.args = entryArguments(launch_.processArgs, openQueue_);
  haveEnteredVM_ = true;
  openQueue_.clear();
  // The player's files and streams come first: script's file classes read
  // the descriptor through them.
  content_->attachPlayer(player_, launch_.bundle);
  DescriptorFile file;
  auto* core = static_cast<PlayerScriptCore*>(player_->scriptCore());
  if (core) {
    // Read on a toplevel of its own, as the runtime's code: no movie has
    // one yet.
    playerEntry(player_, kCallbackEntry, [&] {
      Toplevel* top = core->createPlayerToplevel();
      ScriptObject* descriptorXml = nullptr;
      file = top ? readDescriptorThroughScript(core, top, launch_.bundle, &descriptorXml) : readDescriptorFile(launch_.bundle);
      // The native application's descriptor is this object, not one parsed
      // again later. The core holds it before the entry ends: a frame
      // outside the entry is not one the collector scans.
      if (descriptorXml) core->setApplicationDescriptorXml(descriptorXml);
    });
  } else {
    file = readDescriptorFile(launch_.bundle);
  }
  if (!file.ok) fail(file.path, file.error);
  step("descriptor");
  AppRuntime* runtime = getAppRuntime();
  runtime->registerApplication({descriptor.appID(), "", descriptor.version(), file.text, false, file.stackTraces});
  disableCustomKeyboard_ = file.disableCustomKeyboard;
  applicationRegistered_ = true;
  step("registration");
  const RootContent root = resolveRootContent(launch_.bundle, descriptor.initialWindowContent());
  if (!root.ok) fail(launch_.bundle + "/Info.plist", root.error);
  if (!runtime->checkRootContentVersion(root.url, descriptorNamespaceCode(descriptor.namespaceURI())))
    fail(launch_.bundle + "/" + root.file,
         "error 3311: the movie's format version is above " + std::to_string(descriptor.maxQPVMajorVersion()));
  // The listed packages register before the stage is made and the root
  // movie loads, so their script classes are there for the root's. A
  // package that cannot be used is skipped; start-up goes on without it.
  std::vector<std::string> extensionIds = descriptor.extensions();
  for (const std::string& id : file.extensions)
    if (std::find(extensionIds.begin(), extensionIds.end(), id) == extensionIds.end()) extensionIds.push_back(id);
  if (!extensionIds.empty()) {
    const ExtensionDiscovery found = discoverExtensions(launch_.bundle, extensionIds);
    for (const std::string& line : found.skipped) std::fprintf(stderr, "native extension skipped: %s\n", line.c_str());
    playerEntry(player_, kCallbackEntry,
                [&] { registerExtensions(*player_, descriptor.hidesExtensionSymbols(), launch_.bundle, found); });
    step("extensions");
  }
  rootContentStart(root.url);
  playerEntry(player_, kCallbackEntry, [&] { player_->setActive(true); });
  step("activation");
}

void CTAppController::rootContentStart(const std::string& url) {
  // The stage's frames are presented through the launch's context.
  takeContext();
  CTAppDescriptor& descriptor = CTAppDescriptor::activeDescriptor();
  player_->setLoadReport([this](const std::string& line) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", line.c_str());
    loadFailed_ = true;
  });
  // The descriptor's render mode picks the stage output: "gpu" draws every
  // frame through the GL renderer, "direct" uploads the rasterizer's frame
  // into a GL texture, anything else ("cpu", "auto") presents the software
  // frame through the EAGL drawable. Each ends in the host's screen image,
  // which is what a capture writes and a window shows.
  const std::string& mode = descriptor.renderMode();
  const int32_t windowMode = mode == "gpu" ? 2 : mode == "direct" ? 3 : 1;
  PlayerStage* screen = nullptr;
  // One platform window at a time, owned by the window host, serves the
  // stage's screen update (its display context) and the host's questions
  // (orientation, text input, full screen) from the root view controller.
  auto makeStageWindow = [&] {
    return new IosStageWindow(player_->windowHost(), CTPlayerConfiguration::renderingEngine(mode), controller_.get(),
                              descriptor.wantsPortrait(), descriptor.wantsLandscape(), descriptor.autoOrients(),
                              [this] { return player_ ? player_->apiVersion() : 0; });
  };
  playerEntry(player_, kCallbackEntry, [&] {
    PlayerWindowHost* host = player_->windowHost();
    auto* stageWindow = makeStageWindow();
    host->setPlatformWindow(stageWindow);
    PlayerStage::Window window;
    window.platform = stageWindow;
    // The screen's pixels per point: the window's client rectangle is in
    // pixels, the stage's sizes for script in points.
    window.contentScale = float(CTUtilities::scale());
    auto stage = std::make_unique<PlayerStage>(*player_, "", window);
    stage->setEmbeddedVideoDecoders(launch_.storedVideo);
    screen = stage.get();
    player_->setScreen(std::move(stage));
    clipTree_ = std::make_unique<StageClipTree>(*player_, *screen);
    clipTree_->setStaticTextReader(std::make_unique<text::StaticTextCharactersReader>());
    player_->setClipTree(clipTree_.get());
  });
  input_->setScreen(screen);
  NativeWindowOptions options;
  options.minimizable = options.maximizable = options.resizable = false;
  nativeWindow_ = std::make_shared<IosNativeWindow>(
      options, [this] { idleClose(); }, [this] { return systemExit_; });
  nativeWindow_->setPlatformWindow(window_.get());
  // The window takes the launch image over: it stays behind the stage
  // until the stage has shown.
  if (launchImage_) {
    launchView_ = launchImage_->detachImageView();
    if (launchView_) window_->insertSubviewAtIndex(Ref<uikit::UIView>(launchView_.get()), 0);
  }
  nativeWindow_->setPlayer(player_);
  nativeWindow_->logStartupTimes(player_->globals(), launchMillis_, runtimeMillis_);
  playerEntry(player_, kCallbackEntry, [&] {
    content_->makeStageWindow(nativeWindow_, windowMode, descriptor.initialWindowTitle());
    // The stage's native window, initialised, makes its stage window anew:
    // the second takes the first's place with the stage and the host,
    // which lets the first go.
    auto* second = makeStageWindow();
    second->lendContext(eaglContext_);
    screen->replacePlatformWindow(second);
    player_->windowHost()->setPlatformWindow(second);
  });
  step("window");
  playerEntry(player_, kCallbackEntry, [&] { player_->loadMovie(url.c_str()); });
  step("root load");
}

void CTAppController::invokeOnce() {
  LoadedMovie* root = player_->rootTimeline();
  auto* core = static_cast<PlayerScriptCore*>(player_->scriptCore());
  if (invoked_ || !core || !root || !player_->rootStarted()) return;
  bool ready = false;
  playerEntry(player_, kCallbackEntry, [&] { ready = core->movieToplevel(root) != nullptr; });
  if (!ready) return;
  invoked_ = true;
  const InvokeRequest invoke = initialInvoke(CTAppDescriptor::activeDescriptor(), player_->apiVersion());
  playerEntry(player_, kCallbackEntry, [&] {
    content_->bindStageWindow(player_);
    content_->beforeFirstInvoke(player_);
    if (invoke.payload) content_->dispatchNotificationInvoke(player_, *invoke.payload);
    else content_->dispatchInvoke(player_, invoke.arguments, invoke.reason);
  });
  step("invoke");
}

void CTAppController::driveFrame() {
  if (!player_ || tornDown_ || closed_) return;
  checkProximityState();
  AppRuntime* runtime = getAppRuntime();
  if (player_->abortState()) {
    const std::string reason = player_->abortReason();
    fail(launch_.bundle, "the player stopped" + (reason.empty() ? std::string() : ": " + reason));
  }
  if (!haveEnteredVM_) return;
  player_->DoPlay(true);
  content_->afterFrame(player_);
  if ((launchImage_ || launchScreen_) && stagePresented()) stageShown();
  if (loadFailed_) fail(launch_.bundle + "/" + CTAppDescriptor::activeDescriptor().initialWindowContent(), "the root content did not load");
  invokeOnce();
  if (runtime->exitRequested()) {
    exitCode_ = runtime->exitCode();
    closed_ = true;
    uikit::UIApplication::sharedApplication()->quit();
  }
}

void CTAppController::stageDidLoad() {
  if (controller_) controller_->stageDidShow();
}

bool CTAppController::stagePresented() const {
  auto* stage = dynamic_cast<PlayerStage*>(player_->screen());
  DisplayContext* context = stage ? stage->displayContext() : nullptr;
  return context && context->framesPresented() > 0;
}

void CTAppController::stageShown() {
  if (launchScreen_) {
    launchScreen_->view()->removeFromSuperview();
    launchScreen_ = nullptr;
  }
  if (launchImage_) {
    launchImage_->stopListeningForRotation();
    launchImage_->stageLoaded();
    launchImage_ = nullptr;
  }
  if (launchView_) {
    launchView_->removeFromSuperview();
    launchView_ = nullptr;
  }
  step("stage shown");
}

bool CTAppController::orientationWillChange(int32_t from, int32_t to) {
  if (!player_ || !invoked_) return true;
  bool allowed = true;
  playerEntry(player_, kCallbackEntry, [&] {
    allowed = content_->dispatchOrientationChanging(player_, interfaceOrientationName(from), interfaceOrientationName(to));
  });
  return allowed;
}

void CTAppController::orientationDidChange(int32_t from, int32_t to) {
  if (!player_ || !invoked_) return;
  playerEntry(player_, kCallbackEntry, [&] {
    content_->dispatchOrientationChange(player_, interfaceOrientationName(from), interfaceOrientationName(to));
  });
}

bool CTAppController::layOutPlayerView(CTStageView* view, int32_t width, int32_t height, int32_t) {
  if (!player_ || tornDown_) return false;
  playerEntry(player_, kCallbackEntry, [&] {
    view->setContentSize(coregraphics::CGSize{double(width), double(height)});
    // The stage's client area is the content size: its display context
    // and view follow it now, so script reads the new size at once.
    // (Both kinds lay the same view out: the stage has no separate step
    // for entering full screen.)
    if (auto* stage = dynamic_cast<PlayerStage*>(player_->screen()); stage && stage->displayContext())
      stage->screen().ensureDisplayContext();
  });
  return true;
}

bool CTAppController::stageBackground(uint32_t* argb) {
  auto* stage = player_ && !tornDown_ ? dynamic_cast<PlayerStage*>(player_->screen()) : nullptr;
  if (!stage) return false;
  *argb = stage->stage().backgroundColor();
  return true;
}

bool CTAppController::fullScreenSourceSize(coregraphics::CGSize* size) {
  auto* stage = player_ && !tornDown_ ? dynamic_cast<PlayerStage*>(player_->screen()) : nullptr;
  auto* adapter = stage ? dynamic_cast<StagePlatformAdapter*>(stage->stageSupport()) : nullptr;
  SRECT source;
  if (!adapter || !adapter->fullScreenSourceRect(&source)) return false;
  *size = coregraphics::CGSize{double(source.xmax - source.xmin), double(source.ymax - source.ymin)};
  return true;
}

bool CTAppController::hasWindowHost() { return player_ && !tornDown_ && player_->windowHost(); }

void CTAppController::invalidateStage() {
  if (auto* stage = player_ && !tornDown_ ? dynamic_cast<PlayerStage*>(player_->screen()) : nullptr)
    playerEntry(player_, kCallbackEntry, [&] { stage->stage().invalidateAll(); });
}

void CTAppController::applicationDidBecomeActive(uikit::UIApplication*) {
  // Held to the ear: the application stays in the background.
  uikit::UIDevice* device = uikit::UIDevice::currentDevice();
  if (device->isProximityMonitoringEnabled() && device->proximityState()) return;
  // An application that takes push notifications has seen them once it is
  // in front: the icon's count goes.
  if (CTAppDescriptor::activeDescriptor().pushNotificationEnabled())
    uikit::UIApplication::sharedApplication()->setApplicationIconBadgeNumber(0);
  // The window fills the key window again and hears that it is active each
  // time, resigned before or not (older systems leave both alone).
  if (std::atoi(device->systemVersion().c_str()) >= 8) {
    if (uikit::UIWindow* key = uikit::UIApplication::sharedApplication()->keyWindow(); key && window_)
      window_->setFrame(key->bounds());
    if (nativeWindow_ && player_ && !tornDown_)
      playerEntry(player_, kCallbackEntry, [&] { nativeWindow_->applicationActivated(); });
  }
  // Only a return from resignation reaches the player.
  if (!inResignation_ || !player_ || tornDown_) return;
  inResignation_ = false;
  platform_->setForeground(true);
  playerEntry(player_, kCallbackEntry, [&] { player_->handlePlayerEvent(PlayerStateListener::kOnscreen); });
  if (isBackgroundTaskRunning()) {
    uikit::UIApplication::sharedApplication()->endBackgroundTask(bgTask_);
    bgTask_ = uikit::UIBackgroundTaskInvalid;
  }
  playerEntry(player_, kCallbackEntry, [&] {
    if (playerWasPaused_) player_->resume();
    player_->setActive(true);
  });
  playerWasPaused_ = false;
  if (invoked_) playerEntry(player_, kCallbackEntry, [&] { content_->dispatchInvoke(player_, {}, ""); });
  // A device of this machine family leaves the screen stale after a
  // return: the whole stage is drawn again shortly after.
  if (standin::host::machineName().rfind("iPad3", 0) == 0) startRedrawTimer(250);
}

void CTAppController::applicationWillResignActive(uikit::UIApplication*) {
  if (inResignation_ || !player_ || tornDown_) return;
  inResignation_ = true;
  stopRedrawTimer();
  playerEntry(player_, kCallbackEntry, [&] {
    if (nativeWindow_) nativeWindow_->applicationDeactivated();
    player_->setActive(false);
    // The screen shows the deactivated stage, unless the prompt that waits
    // for the debugger is what the screen shows.
    if (!platform_->debuggerPromptOpen()) player_->updateScreen();
    // The player's own listeners hear that the application went inactive:
    // the player is off screen (video stops; without sound it is marked
    // throttled).
    player_->handlePlayerEvent(PlayerStateListener::kOffscreen);
  });
}

bool backgroundModesKeepRunning(const foundation::PlistValue* modes, bool playingSound, bool locationUpdates) {
  if (!modes) return false;
  auto keeps = [&](const foundation::PlistValue& v) {
    if (v.kind != foundation::PlistValue::Kind::String) return false;
    return (v.text == "audio" && playingSound) || (v.text == "location" && locationUpdates);
  };
  if (modes->kind != foundation::PlistValue::Kind::Array) return keeps(*modes);
  for (const foundation::PlistValue& v : modes->array)
    if (keeps(v)) return true;
  return false;
}

void CTAppController::applicationDidEnterBackground(uikit::UIApplication* application) {
  if (!player_ || tornDown_) return;
  if (!inResignation_) applicationWillResignActive(application);
  platform_->setForeground(false);
  CTAppDescriptor& descriptor = CTAppDescriptor::activeDescriptor();
  // An application that ends on suspension is not paused; background
  // audio keeps a playing player going (no location source here).
  if (descriptor.exitsOnSuspend()) return;
  if (backgroundModesKeepRunning(descriptor.info().find("UIBackgroundModes"), player_->soundCount() > 0, false)) return;
  // Script asked to keep running: as a system background task, until the
  // system's background time runs out.
  if (platform_->executeInBackground()) {
    if (!isBackgroundTaskRunning()) {
      Ref<CTAppController> keep(this);
      bgTask_ = application->beginBackgroundTask([keep] { keep->endBackgroundTask(); });
    }
    return;
  }
  dispatchSuspend();
}

void CTAppController::dispatchSuspend() {
  if (playerWasPaused_ || !player_ || tornDown_) return;
  playerEntry(player_, kCallbackEntry, [&] {
    if (haveEnteredVM_) content_->dispatchSuspend(player_);
    player_->pause();
  });
  playerWasPaused_ = true;
}

void CTAppController::endBackgroundTask() {
  dispatchSuspend();
  if (!isBackgroundTaskRunning()) return;
  uikit::UIApplication::sharedApplication()->endBackgroundTask(bgTask_);
  bgTask_ = uikit::UIBackgroundTaskInvalid;
}

void CTAppController::applicationWillEnterForeground(uikit::UIApplication*) {}

void CTAppController::applicationDidReceiveMemoryWarning(uikit::UIApplication*) {
  std::fflush(stdout);
  std::fprintf(stderr, "Application received a memory warning from the system.\n");
  // The heap's cached free regions go back to the system.
  if (!player_ || tornDown_) return;
  playerEntry(player_, kCallbackEntry, [&] {
    if (processHeap()) heapDecommit();
  });
}

void CTAppController::applicationWillTerminate(uikit::UIApplication*) {
  if (deviceOrientationObserver_) foundation::NSNotificationCenter::defaultCenter().removeObserver(deviceOrientationObserver_);
  deviceOrientationObserver_ = 0;
  if (terminated_) return;
  terminated_ = true;
  // The system ends the application: the window closes now, not on the
  // next turn, and script hears one "exiting" it cannot refuse (the
  // window's own close asks none).
  systemExit_ = true;
  if (player_ && !tornDown_) {
    closeMainWindow(true);
    const EntryResult entered = playerEntry(player_, kCallbackEntry, [&] {
      if (haveEnteredVM_) content_->dispatchApplicationEvent(player_, "exiting");
    });
    if (entered != EntryResult::kCompleted) return;
  }
  stopRedrawTimer();
}

bool CTAppController::handleQuitRequest(uikit::UIApplication*) {
  if (!player_ || tornDown_ || !haveEnteredVM_) return false;
  closeMainWindow(false);
  return true;
}

bool CTAppController::openURL(uikit::UIApplication*, const std::string& url, const std::string& sourceApplication,
                              const std::string& annotation) {
  // Only a valid property list is an annotation.
  std::optional<std::string> note;
  if (!annotation.empty() && foundation::parsePropertyList(annotation).ok) note = annotation;
  std::optional<std::string> source;
  if (!sourceApplication.empty()) source = sourceApplication;
  return openedUrl(url, source, note, false);
}

bool CTAppController::continueUserActivity(uikit::UIApplication*, const std::string& activityType,
                                           const std::string& webpageURL) {
  if (activityType == uikit::NSUserActivityTypeBrowsingWeb && !webpageURL.empty())
    openedUrl(webpageURL, std::nullopt, std::nullopt, true);
  return true;
}

bool CTAppController::openedUrl(const std::string& url, const std::optional<std::string>& source,
                                const std::optional<std::string>& note, bool urlOnly) {
  if (!player_ || tornDown_) return true;
  if (!haveEnteredVM_) {
    // The entry step's first invoke delivers it, once.
    CTAppDescriptor& descriptor = CTAppDescriptor::activeDescriptor();
    descriptor.urlToOpen = url;
    descriptor.sourceApp = source;
    descriptor.annotation = note;
    return true;
  }
  InvokeArguments arguments{url};
  std::string reason;
  if (player_->apiVersion() >= 25) {
    // What the system did not give is null, not an empty text.
    if (!urlOnly) {
      arguments.push_back(source);
      arguments.push_back(note);
    }
    reason = "openUrl";
  }
  playerEntry(player_, kCallbackEntry, [&] { content_->dispatchInvoke(player_, arguments, reason); });
  return true;
}

void CTAppController::didRegisterForRemoteNotificationsWithDeviceToken(uikit::UIApplication*,
                                                                      const std::vector<uint8_t>& token) {
  std::printf("remote notifications: device token of %zu bytes\n", token.size());
  std::fflush(stdout);
  if (!player_ || tornDown_ || !haveEnteredVM_) return;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : token) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  playerEntry(player_, kCallbackEntry, [&] { content_->dispatchRemoteNotification(player_, "token", {}, text); });
}

void CTAppController::didReceiveRemoteNotification(uikit::UIApplication*,
                                                   const std::vector<std::pair<std::string, std::string>>& payload) {
  if (!player_ || tornDown_ || !haveEnteredVM_) return;
  playerEntry(player_, kCallbackEntry,
              [&] { content_->dispatchRemoteNotification(player_, "notification", payload, std::string()); });
}

void CTAppController::didReceiveLocalNotification(uikit::UIApplication*, const uikit::UILocalNotification& notification) {
  foundation::NSNotificationCenter::defaultCenter().postNotificationName(kDidReceiveLocalNotification, this,
                                                                         {{"notification", notification.description()}});
}

bool CTAppController::shouldAllowExtensionPointIdentifier(uikit::UIApplication*, const std::string& identifier) {
  if (identifier != uikit::UIApplicationKeyboardExtensionPointIdentifier) return true;
  if (!player_ || tornDown_ || !player_->scriptCore() || !applicationRegistered_) return true;
  bool allowed = false;
  const EntryResult entered = playerEntry(player_, kCallbackEntry, [&] { allowed = !disableCustomKeyboard_; });
  return entered == EntryResult::kCompleted && allowed;
}

bool CTAppController::openFiles(uikit::UIApplication*, const std::vector<std::string>& paths) {
  if (!player_ || tornDown_) return true;
  if (!haveEnteredVM_) {
    // The launcher puts "--" before the application's words: the first of
    // them stands where a desktop launch puts its "-psn_" marker.
    const auto& args = launch_.processArgs;
    if (args.size() > 2 && args[2].rfind("-psn_", 0) == 0) openQueue_.insert(openQueue_.end(), paths.begin(), paths.end());
    return true;
  }
  playerEntry(player_, kCallbackEntry, [&] { lastInvokeEventCancelled_ = content_->dispatchInvoke(player_, invokeTexts(paths), ""); });
  return true;
}

void CTAppController::closeMainWindow(bool now) {
  if (closed_) return;
  // The stage's native window hands the close to its idle close: on the
  // next turn, or at once while the system ends the application. Once it
  // is closed (its "exiting" was prevented) a quit asks "exiting" again.
  if (nativeWindow_ && !nativeWindow_->isClosed()) {
    nativeWindow_->closeLater();
    return;
  }
  if (closePending_) return;
  closePending_ = true;
  if (now) {
    idleClose();
    return;
  }
  Ref<CTAppController> keep(this);
  CFRunLoop::main()->perform([keep] { keep->idleClose(); });
}

void CTAppController::idleClose() {
  closePending_ = false;
  if (closed_ || !player_ || tornDown_) return;
  bool end = true;
  playerEntry(player_, kCallbackEntry, [&] { end = content_->closeStageWindow(player_, !systemExit_); });
  if (!end && !systemExit_) return;  // script kept the window open
  closed_ = true;
  AppRuntime* runtime = getAppRuntime();
  if (runtime->exitRequested()) exitCode_ = runtime->exitCode();
  uikit::UIApplication::sharedApplication()->quit();
}

void CTAppController::tearDown() {
  if (tornDown_) return;
  tornDown_ = true;
  // Ended before the entry step took the context (the system's end, say).
  if (pendingContext_.valid()) pendingContext_.wait();
  auto& center = foundation::NSNotificationCenter::defaultCenter();
  if (proximityObserver_) center.removeObserver(proximityObserver_);
  if (deviceOrientationObserver_) center.removeObserver(deviceOrientationObserver_);
  proximityObserver_ = deviceOrientationObserver_ = 0;
  stopRedrawTimer();
  if (nativeWindow_) nativeWindow_->detachHandlers();
  if (controller_ && controller_->stageView()) controller_->stageView()->detach();
  platform_->detach();
  if (player_ && haveEnteredVM_) {
    // The host's window reads the root view controller, which goes first;
    // the stage's display context, made by that window, goes before it.
    auto* stage = dynamic_cast<PlayerStage*>(player_->screen());
    bool detached = false;
    playerEntry(player_, kCallbackEntry, [&] {
      if (stage) stage->screen().detachPlatform();
      detached = true;
    });
    if (stage && !detached) stage->screen().detachPlatform();
    if (PlayerWindowHost* host = player_->windowHost()) host->setPlatformWindow(nullptr);
    player_->setLoadReport(nullptr);
    content_->detachPlayer(player_);
    // Before the stage it answers for goes with the player.
    player_->setClipTree(nullptr);
  }
  clipTree_.reset();
  input_->setScreen(nullptr);
  if (launchImage_) launchImage_->stopListeningForRotation();
  CTApplication::shared().setPlatformPlayer(nullptr);
}

}  // namespace tq::ios
