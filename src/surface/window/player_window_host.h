// PlayerWindowHost: the core's side of a stage's window. The player owns one
// per stage; it holds the platform window (a default window until the
// platform attaches its own) and forwards what the core asks of the window.
//
// A collected, reference-counted object: it starts in the zero-count table
// and is reaped when nothing counts it.
//
// Input and the screen update: the entry points (mouseMove ... keyUp,
// trackPointer, updateScreen) forward through the installed WindowInput,
// which the stage's input layer fills (player/display/input); with none
// installed they answer false. The host keeps the pointer filter list that
// the input layer runs.
//
// Text input: the platform's text input reaches the focused object through
// `textInput` (filled by the stage's input); the host keeps the script
// client of a composition that no text field edits.
//
// Surfaces: before the display context exists the platform window makes
// them (createSurface); the display context lives with the stage's screen
// update, which the input layer reaches.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gc/collector/zct.h"
#include "platform/sync/critical_section.h"
#include "gc/collector/gc_object.h"
#include "surface/window/player_window.h"
#include "surface/window/text_input_client.h"
#include "surface/window/window_input.h"
#include "surface/window/window_screen.h"

namespace tq {

class CorePlayer;  // the owning player
class StageRoot;   // the stage root shown in the window
class Collector;

// What the host reads from its player when it is made: the render mode
// (0 auto, 1 cpu, 2 gpu, 3 direct) and whether the configuration disables
// hardware acceleration.
struct WindowHostSettings {
  int32_t renderMode = 0;
  bool disableHardwareAcceleration = false;
};

class PlayerWindowHost : public RcObjectBase {
 public:
  static PlayerWindowHost* create(Collector* collector, CorePlayer* player, StageRoot* stage,
                                  const WindowHostSettings& settings);
  ~PlayerWindowHost() override;

  bool gcTrace(Collector* c, size_t cursor) override {
    imeClient_.trace(c);
    for (const GCMemberRC<RcObjectBase>& v : stageVideos_) v.trace(c);
    layerOwner_.trace(c);
    return false;
  }
  virtual uint8_t wantedDisplayMode() const { return wantedDisplayMode_; }
  virtual void setWantedDisplayMode(uint8_t mode) { wantedDisplayMode_ = mode; }

  // Replaces the window (destroying the previous one) and drops the cached
  // supported orientations. The host owns the window from here on; null
  // puts a default window back.
  void setPlatformWindow(PlayerWindow* window);
  PlayerWindow* window() const { return window_; }

  // Forwarders: each passes its arguments to the window operation of the
  // same name and returns its answer unchanged.
  void captureMouse() { window_->captureMouse(); }
  void releaseMouse() { window_->releaseMouse(); }
  bool imeEnabled() { return window_->imeEnabled(); }
  bool setImeEnabled(bool on) { return window_->setImeEnabled(on); }
  const char* imeConversionMode() { return window_->imeConversionMode(); }
  bool setImeConversionMode(const char* mode) { return window_->setImeConversionMode(mode); }
  bool setImeComposition(const char* text) { return window_->setImeComposition(text); }
  bool imeDoConversion() { return window_->imeDoConversion(); }
  void setImeCompositionWindow(int32_t x, int32_t y) { window_->setImeCompositionWindow(x, y); }
  void resetIme() { window_->resetIme(); }
  bool setImeLegacyMode(bool on) { return window_->setImeLegacyMode(on); }
  void onFocusEditText(bool focused) { window_->onFocusEditText(focused); }
  bool selectAllText() { return window_->selectAllText(); }
  void secureFieldKey(bool special) { window_->secureFieldKey(special); }
  void beginFocusChange(bool starting) { window_->beginFocusChange(starting); }
  void endTextInput() { window_->endTextInput(); }
  bool isKeyboardActive() { return window_->isKeyboardActive(); }
  void onEditTextGlobalBoundsChanged(EditTextField* field, const SRECT& bounds) {
    window_->onEditTextGlobalBoundsChanged(field, bounds);
  }
  bool editTextNeedsNewGlobalBounds(EditTextField* field) {
    return window_->editTextNeedsNewGlobalBounds(field);
  }
  void onEditTextSelectionChanged(EditTextField* field) {
    window_->onEditTextSelectionChanged(field);
  }
  bool showSoftKeyboard() { return window_->showSoftKeyboard(); }
  bool hideSoftKeyboard() { return window_->hideSoftKeyboard(); }
  // The stage's soft keyboard area (stage pixels) as the platform's text
  // input last reported it; (0, 0, 0, 0) while no keyboard is up.
  const SRECT& softKeyboardRect() const { return softKeyboardRect_; }
  void setSoftKeyboardRect(const SRECT& r) { softKeyboardRect_ = r; }
  SRECT getClientRect() { return window_->clientRect(); }
  bool isFullScreen() { return window_->isFullScreen(); }
  bool isFullScreenInteractive() { return window_->isFullScreenInteractive(); }
  const char* orientation() { return window_->orientation(); }
  void setOrientation(const char* name) { window_->setOrientation(name); }
  void setAspectRatio(const char* name) { window_->setAspectRatio(name); }
  const char* deviceOrientation() { return window_->deviceOrientation(); }
  bool autoOrients() { return window_->autoOrients(); }
  void setAutoOrients(bool on) { window_->setAutoOrients(on); }
  bool firstFrameShown() { return window_->firstFrameShown(); }
  void viewChanged(const SRECT& rect, intptr_t values) { window_->viewChanged(rect, values); }

  // Input entries: forwarded to the installed input (false without one).
  // The input is not owned; its owner uninstalls it (null) before it goes.
  void setInput(WindowInput* input) { input_ = input; }
  WindowInput* input() const { return input_; }
  bool mouseMove(int32_t x, int32_t y, bool force, bool buttonDown) {
    return input_ && input_->mouseMove(x, y, force, buttonDown);
  }
  bool mouseDown(int32_t x, int32_t y, int32_t clickCount) {
    return input_ && input_->mouseDown(x, y, clickCount);
  }
  bool mouseUp(int32_t x, int32_t y, int32_t clickCount) {
    return input_ && input_->mouseUp(x, y, clickCount);
  }
  bool doubleClick(int32_t x, int32_t y, int32_t clickCount) {
    return input_ && input_->doubleClick(x, y, clickCount);
  }
  bool touch(const TouchEventData& record) { return input_ && input_->touch(record); }
  bool gesture(const GestureEventRecord& record) { return input_ && input_->gesture(record); }
  bool trackPointer(int32_t x, int32_t y, bool buttonDown, int32_t clickCount) {
    return input_ && input_->trackPointer(x, y, buttonDown, clickCount);
  }
  int32_t computeCursor() { return input_ ? input_->computeCursor() : 1; }
  bool keyDown(const GlintKey& key, bool* defaultPrevented) {
    if (input_) return input_->keyDown(key, defaultPrevented);
    if (defaultPrevented) *defaultPrevented = false;
    return false;
  }
  bool keyUp(const GlintKey& key) { return input_ && input_->keyUp(key); }
  bool keyPress(const GlintKey& key, bool fromPlatform, int32_t* wrapped) {
    if (input_) return input_->keyPress(key, fromPlatform, wrapped);
    if (wrapped) *wrapped = 0;
    return false;
  }
  bool handleFocusKey(const GlintKey& key, int32_t* wrapped) {
    if (input_) return input_->handleFocusKey(key, wrapped);
    if (wrapped) *wrapped = 0;
    return false;
  }
  bool updateScreen() { return input_ && input_->updateScreen(); }
  // Called by the platform once a full-screen change took effect.
  void fullScreenChanged(bool on, bool interactive) {
    if (input_) input_->fullScreenChanged(on, interactive);
  }

  // The platform's text input reaches the focused object through this
  // (null without a stage input).
  TextInputClient* textInput() { return input_ ? input_->textInput() : nullptr; }
  // The script object that edits the current composition for a display
  // object that is no text field (handed over by an "imeStartComposition"
  // listener); null while none does. The composition's end drops it.
  RcObjectBase* imeClient() const { return imeClient_.get(); }
  void setImeClient(RcObjectBase* client) { imeClient_ = client; }
  void compositionEnded() {
    imeClient_ = nullptr;
    clauses_.clear();
  }
  // The composition's clauses as the platform last reported them.
  const std::vector<CompositionClause>& compositionClauses() const { return clauses_; }
  void setCompositionClauses(std::vector<CompositionClause> clauses) { clauses_ = std::move(clauses); }
  // Set while a client's updateComposition runs (the client may ask the
  // window back; the platform must not start another update then).
  bool inClientCall() const { return inClientCall_; }
  void setInClientCall(bool on) { inClientCall_ = on; }
  bool updateDisplayContext() { return input_ && input_->updateDisplayContext(); }
  // A drawing surface for bitmaps, filters and cached images. Until the
  // display context exists the platform window makes it, and only when the
  // flags carry kWindowSurfaceFlag; the display contexts of this player
  // make none of their own, so otherwise the answer is null and the caller
  // makes its own buffer. The caller owns a surface it is given, which
  // locks under the caller's `lockOwner`.
  static constexpr uint32_t kWindowSurfaceFlag = 0x100;
  PixelBuffer* createSurface(int32_t width, int32_t height, int32_t kind, uint32_t flags,
                             PixelLockOwner* lockOwner) {
    if (input_ && input_->hasDisplayContext()) return nullptr;
    if (!(flags & kWindowSurfaceFlag) || !lockOwner) return nullptr;
    return window_->createSurface(width, height, kind, flags, lockOwner);
  }

  // Pointer filters, run in list order by the input layer (not owned).
  void addPointerFilter(PointerFilter* filter) { filters_.push_back(filter); }
  void removePointerFilter(PointerFilter* filter);
  const std::vector<PointerFilter*>& pointerFilters() const { return filters_; }

  // The window's answer, asked once and cached until the window changes;
  // null when the platform has none.
  const std::vector<std::string>* supportedOrientations();

  int32_t getRenderMode() const { return renderMode_; }
  void setRenderMode(int32_t mode) { renderMode_ = mode; }
  bool hardwareAllowed() const { return hardwareAllowed_; }
  // Guards attaching and dropping the display context and making video sinks.
  PlatformCriticalSection& hostLock() { return hostLock_; }
  // The stage's 3D layer (one, index 0; not owned). A layer put in the
  // place of another drops the other's 3D context. The owner, when given,
  // is the script object the layer belongs to: the host counts it while
  // the layer is installed, so the layer outlives its place here.
  WindowLayer* getLayer(int32_t index = 0) const { return index == 0 ? layer_ : nullptr; }
  void setLayer(int32_t index, WindowLayer* layer, RcObjectBase* owner = nullptr);
  // Takes the layer off when it is the installed one, its 3D context left
  // alone (its owner let it go).
  void removeLayer(WindowLayer* layer);
  // With a display context, the layer places its plane again after an
  // output change, and shows its frame when the frame step asks.
  void placeLayerPlane();
  void presentLayer();

  // The display context, through the installed input's screen: a context
  // handed over becomes the stage's output, owned by the screen from then
  // on (false: no screen took it, and the caller keeps it); dropping
  // detaches it and the layer's 3D context goes with it.
  // Render-context listeners hear an attach after the stage took the
  // context, and a drop before anything goes.
  bool attachDisplayContext(DisplayContext* context);
  void dropDisplayContext();
  // After a context became the stage's output (attached here, or made by
  // the screen's own check): the stage video layout is marked dirty, the
  // layer re-places its plane and, unless the context was made for the
  // stage video count, the stage's script half hears the stage video
  // availability and the context's vsync availability.
  void displayContextMade();
  // Not owned; a listener leaves before it dies. Adding one twice adds it
  // once; listeners may leave while they are told.
  void addRenderContextListener(RenderContextListener* listener);
  void removeRenderContextListener(RenderContextListener* listener);
  bool hasDisplayContext() { return input_ && input_->hasDisplayContext(); }
  // A hardware context rebuilds its target at the next check (the stage
  // root asks after a change its output cannot see).
  void forceDisplayResize();

  // Stage video: the count of planes the screen offers now (at most
  // kMaxStageVideos), taken after a display context is made when there is
  // none (while it is made, ensuringStageVideo is set, so its attach
  // reports no availability). A changed count releases every stage video
  // object, marks the layout dirty and makes one object per plane through
  // the installed stage script (each new one at the head of the list);
  // true when there are planes.
  static constexpr int32_t kMaxStageVideos = 8;
  // The planes the screen offers for stage video now (0 without one).
  int32_t stageVideoAvailable() {
    WindowScreen* screen = screenOf();
    return screen ? std::clamp(screen->stageVideoAvailable(), 0, kMaxStageVideos) : 0;
  }
  bool ensureStageVideo();
  void releaseStageVideo();
  int32_t stageVideoCount() const { return stageVideoCount_; }
  // The i-th stage video object (null past the count, or when no stage
  // script made one).
  RcObjectBase* stageVideo(int32_t i) const {
    return i >= 0 && i < stageVideoCount_ ? stageVideos_[i].get() : nullptr;
  }
  bool ensuringStageVideo() const { return ensuringStageVideo_; }
  bool stageVideoDirty() const { return stageVideoDirty_; }
  // The stage video layout marked dirty, and with `all` the whole stage.
  void invalidate(bool all);
  void setStageVideoLaidOut() { stageVideoDirty_ = false; }

  CorePlayer* player() const { return player_; }
  StageRoot* stage() const { return stage_; }
  bool enabled() const { return enabled_; }

 private:
  PlayerWindowHost(CorePlayer* player, StageRoot* stage, const WindowHostSettings& settings);
  void tellRenderContextListeners(bool available);

  std::optional<std::vector<std::string>> supportedOrientations_;
  bool orientationsAsked_ = false;
  SRECT softKeyboardRect_{0, 0, 0, 0};
  GCMemberRC<RcObjectBase> imeClient_;
  std::vector<CompositionClause> clauses_;
  bool inClientCall_ = false;
  CorePlayer* player_;
  StageRoot* stage_;
  WindowInput* input_ = nullptr;
  std::vector<PointerFilter*> filters_;
  PlatformCriticalSection hostLock_;
  PlayerWindow* window_ = nullptr;
  int32_t renderMode_;
  WindowScreen* screenOf() { return input_ ? input_->screen() : nullptr; }
  WindowLayer* layer_ = nullptr;
  GCMemberRC<RcObjectBase> layerOwner_;
  std::vector<RenderContextListener*> renderContextListeners_;
  GCMemberRC<RcObjectBase> stageVideos_[kMaxStageVideos];
  int32_t stageVideoCount_ = 0;
  bool ensuringStageVideo_ = false;
  bool stageVideoDirty_ = false;
  bool hardwareAllowed_;
  bool enabled_ = true;
  uint8_t wantedDisplayMode_ = 1;
};

}  // namespace tq
