// StageScreen: the per-window screen update of one stage and its display
// context. The player's frame step asks the window host to update the
// screen (PlayerWindowHost::updateScreen, through the stage's input); the
// update does nothing while rendering is suspended (off screen, in the
// background, a forced pause), lets the platform window run its one-time
// first-frame setup, checks or makes the display context, then paints the
// stage's dirty rectangles and presents once (nothing dirty presents
// nothing).
//
// The display context check: a host that is not enabled or a player that
// aborts draws nothing; the client rectangle is the platform window's (a
// zero width or height draws nothing), or, without a platform answer, the
// stage window's size in pixels (given, else the movie's frame at the
// window's content scale). A full-screen platform window with a drawable
// of some area gets its context at the drawable's size (the stage's view
// is letterboxed into it); the view is laid out over the client size
// either way. A context whose
// surface no longer fits is dropped and made again. When the mode the host
// wants differs from the context's, the context is asked to switch; a
// refusal drops it once and the next check takes the context's own mode.
// Contexts are asked of the platform window by type (hardware then
// software where hardware is allowed and the render mode is gpu or direct,
// or auto in full screen; software only otherwise); with no platform
// answer the software type is the headless capture context.
//
// Telemetry: a context is made inside ".rend.display.create" (a new
// surface inside ".rend.display.resize" around it) and its mode goes out
// as ".rend.display.mode" ("fullscreen" in full screen, else the asked
// render mode's name).
//
// Seams: stage video planes and their layout (the stage video family),
// the "render" event to script (the event classes), the 3D layer, the
// tracked memory record of the surface, full-screen and orientation
// changes (the window's natives).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "geometry/geometry.h"
#include "stage/render/stage_root.h"
#include "surface/window/window_screen.h"

namespace tq {

class CaptureDisplayContext;
class CorePlayer;
class DisplayContext;
class PixelLockOwner;
class PlayerWindow;
class StageRoot;

struct StageScreenWindow {
  int32_t width = 0, height = 0;  // 0: the movie's frame size
  int32_t scaleMode = 0;          // StageRoot's scale modes
  PlayerWindow* platform = nullptr;
  std::string captureDir;         // the headless context's PNG folder
  PixelLockOwner* lockOwner = nullptr;
  float contentScale = 1.0f;      // the display's pixels per point
};

class StageScreen final : public WindowScreen, private StageViewWindow {
 public:
  StageScreen(CorePlayer& player, StageRoot& stage, StageScreenWindow window);
  ~StageScreen();
  StageScreen(const StageScreen&) = delete;
  StageScreen& operator=(const StageScreen&) = delete;

  // The per-window update; true when a frame was presented.
  bool updateScreen();
  // Checks or makes the display context; true when the frame may be drawn.
  bool ensureDisplayContext() override;
  void dropDisplayContext() override;
  // The window host's display-context entries (window_screen.h). An
  // attached context becomes the stage's output with the view laid out
  // over it and the whole stage drawn again. A forced resize makes a
  // hardware context's next check make a new one, as a size change would.
  bool hasDisplayContext() override { return context_ != nullptr; }
  bool attachDisplayContext(DisplayContext* context) override;
  void forceDisplayResize() override;
  // One plane for content above version 25 or where the configuration
  // switches the context's planes off; none otherwise (the outputs here
  // offer no video planes of their own).
  int32_t stageVideoAvailable() override;
  void invalidateStage() override { stage_.invalidateAll(); }
  bool vsyncAvailable() override { return context_ && context_->vsyncAvailable(); }
  // The platform window is going: its display context goes first, and
  // later updates paint into the stage's own capture context.
  void detachPlatform() {
    dropDisplayContext();
    window_.platform = nullptr;
  }
  // Another platform window takes this one's place: the old one's display
  // context goes first, and the next update makes one on the new window.
  void replacePlatform(PlayerWindow* window) {
    dropDisplayContext();
    window_.platform = window;
  }

  DisplayContext* context() const { return context_.get(); }
  CaptureDisplayContext* capture() const { return capture_; }
  void setEnabled(bool on) { enabled_ = on; }
  // The creation log ("Creating display context type 0 mode 0 size 64x64").
  const std::vector<std::string>& creations() const { return creations_; }
  int dropped() const { return dropped_; }
  // The part of the movie the view shows, in stage twips (a pan of the
  // stage moves it); empty: the movie's frame. The view is laid out again
  // at once when there is a context, and a context made later takes it.
  void showArea(const SRECT& twips);
  // The scale mode and alignment (StageRoot's view flags) script sets; the
  // view is laid out again at once when there is a context.
  void setViewFlags(int32_t flags);
  int32_t viewFlags() const { return window_.scaleMode; }
  const SRECT& shownArea() const { return area_; }
  // The client area's size in pixels (the platform window's, else the
  // stage window's, else the movie's frame); false when there is none.
  bool clientArea(int32_t* w, int32_t* h) const { return clientSize(w, h); }
  // The size of the surface the context draws into: the full-screen
  // drawable's, else the client area's.
  bool surfaceArea(int32_t* w, int32_t* h) const;
  // Whether the platform window is in full-screen mode.
  bool fullScreen() const;
  float contentScale() const { return window_.contentScale; }

 private:
  // The client rectangle's size; false when there is nothing to draw into.
  bool clientSize(int32_t* w, int32_t* h) const;
  bool create(int32_t w, int32_t h);
  // The stage's view computation asks these of the platform window.
  bool isFullScreen() override { return fullScreen(); }
  SRECT drawableRect() override;
  void layoutView(int32_t w, int32_t h);

  CorePlayer& player_;
  StageRoot& stage_;
  StageScreenWindow window_;
  std::unique_ptr<DisplayContext> context_;
  CaptureDisplayContext* capture_ = nullptr;
  bool enabled_ = true;
  bool modeRetry_ = false;
  int dropped_ = 0;
  SRECT area_;
  std::vector<std::string> creations_;
};

}  // namespace tq
