// PlayerWindowHost: the core's side of a stage's window. The player owns one
// per stage; it holds the platform window (a default window until the
// platform attaches its own) and forwards what the core asks of the window.
//
// A collected, reference-counted object: it starts in the zero-count table
// and is reaped when nothing counts it.
//
// Not here yet: the player and the stage are opaque links (their layers do
// not exist); the display context, surfaces and layer handling of the screen
// update, the input state and pointer filters, stage video, the native
// window record, and the IME commit, text-focus and soft-keyboard paths
// (which need focus, rich text and event dispatch) join with those layers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gc/collector/zct.h"
#include "platform/sync/critical_section.h"
#include "player/window/player_window.h"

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

  bool gcTrace(Collector* c, size_t cursor) override { return false; }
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

  // The window's answer, asked once and cached until the window changes;
  // null when the platform has none.
  const std::vector<std::string>* supportedOrientations();

  int32_t getRenderMode() const { return renderMode_; }
  void setRenderMode(int32_t mode) { renderMode_ = mode; }
  bool hardwareAllowed() const { return hardwareAllowed_; }
  // Guards attaching and dropping the display context and making video sinks.
  PlatformCriticalSection& hostLock() { return hostLock_; }
  void* getLayer() const { return layer_; }
  void setLayer(void* layer) { layer_ = layer; }

  CorePlayer* player() const { return player_; }
  StageRoot* stage() const { return stage_; }
  bool enabled() const { return enabled_; }

 private:
  PlayerWindowHost(CorePlayer* player, StageRoot* stage, const WindowHostSettings& settings);

  std::optional<std::vector<std::string>> supportedOrientations_;
  bool orientationsAsked_ = false;
  CorePlayer* player_;
  StageRoot* stage_;
  PlatformCriticalSection hostLock_;
  PlayerWindow* window_ = nullptr;
  int32_t renderMode_;
  void* layer_ = nullptr;
  bool hardwareAllowed_;
  bool enabled_ = true;
  uint8_t wantedDisplayMode_ = 1;
};

}  // namespace tq
