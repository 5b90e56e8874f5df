/*
 * Answers the stage's questions about orientation, full screen, keyboard and size by asking the
 * view controller, its stage view and the platform's field editor. The window keeps little state
 * itself: the interactive full-screen flag, the first-display latch and the engine number.
 * Controller, view and host may each be absent, and the methods then fall back to a neutral answer
 * such as an empty rectangle. Changes of full screen travel from the stage to the view and back to
 * the stage through the host.
 */
#include "ios/app/ios_stage_window.h"

#include <cstring>
#include <memory>
#include <utility>

#include "ios/app/ct_utilities.h"
#include "ios/app/ios_platform_player.h"
#include "ios/app/stage_view.h"
#include "player/core/player/core_player.h"
#include "player/core/player/stage_platform.h"
#include "player/display/player_stage/player_stage.h"
#include "surface/window/platform_field_editor.h"
#include "surface/window/player_window_host.h"
#include "render/pixels/software_pixel_buffer.h"

namespace tq::ios {

// Matches exactly, case included. Null gives 0 here, whereas building a string_view from a null
// pointer is undefined, so C strings that may be null belong in this overload.
int32_t interfaceOrientationFromName(const char* name) {
  if (!name) return 0;
  if (std::strcmp(name, "default") == 0) return 1;
  if (std::strcmp(name, "rotatedLeft") == 0) return 4;
  if (std::strcmp(name, "rotatedRight") == 0) return 3;
  if (std::strcmp(name, "upsideDown") == 0) return 2;
  return 0;
}

namespace {
const char* rendererOfEngine(int32_t engine) { return engine == 3 ? "gl" : engine == 4 ? "direct" : "cpu"; }
}  // namespace

IosStageWindow::IosStageWindow(PlayerWindowHost* host, int32_t renderingEngine, CTStandaloneViewController* controller,
                               bool wantsPortrait, bool wantsLandscape, bool autoOrients,
                               std::function<int32_t()> apiLevel)
    : EaglStageWindow(rendererOfEngine(renderingEngine), "", 4, host),
      controller_(controller),
      apiLevel_(std::move(apiLevel)),
      engine_(renderingEngine) {
  // The body runs after controller_ and apiLevel_ are set, which setAspectRatio needs. With a
  // controller present it calls apiLevel_ right away, so the callback must already be able to
  // answer during construction. If both orientations are wanted, portrait wins.
  interactiveFullScreen_ = true;
  setAspectRatio(wantsPortrait ? "portrait" : wantsLandscape ? "landscape" : "any");
  setAutoOrients(autoOrients);
}

const char* IosStageWindow::orientation() {
  // Without a controller the answer is "default", not "unknown".
  return interfaceOrientationName(controller_ ? controller_->orientation() : 1);
}

void IosStageWindow::setOrientation(const char* name) {
  // An unknown or null name is not filtered here; it reaches the controller as 0.
  if (controller_) controller_->setOrientation(interfaceOrientationFromName(name));
}

void IosStageWindow::setAspectRatio(const char* name) {
  if (!controller_ || !name) return;
  // Without a callback the level is 0, which counts as older content.
  const int32_t level = apiLevel_ ? apiLevel_() : 0;
  // Read before the controller gets the new ratio, so the tests below see the orientation as it
  // was before this call.
  const int32_t pending = controller_->pendingOrientation();
  if (std::strcmp(name, "portrait") == 0) {
    controller_->setAspectRatio(1);
    // At level 21 a pending 3 (rotatedRight) turns to 1, while a pending 2 (upsideDown) already
    // fits portrait and stays. At level 20 the orientation becomes 1 in either case.
    if (level < 21 || pending == 3 || pending == 4) controller_->setOrientation(1);
  } else if (std::strcmp(name, "landscape") == 0) {
    controller_->setAspectRatio(2);
    if (level < 21 || pending == 1 || pending == 2) controller_->setOrientation(3);
  } else {
    controller_->setAspectRatio(3);
  }
}

const char* IosStageWindow::deviceOrientation() {
  return deviceOrientationName(CTStandaloneViewController::deviceOrientation());
}

bool IosStageWindow::autoOrients() { return controller_ && controller_->autoOrients(); }

void IosStageWindow::setAutoOrients(bool on) {
  if (controller_) controller_->setAutoOrients(on);
}

bool IosStageWindow::supportedOrientations(std::vector<std::string>* names) {
  *names = {"default", "rotatedLeft", "rotatedRight", "upsideDown"};
  return true;
}

bool IosStageWindow::isKeyboardActive() {
  PlatformFieldEditor* editor = platformFieldEditor();
  return editor && editor->isKeyboardActive();
}

bool IosStageWindow::hideSoftKeyboard() {
  PlatformFieldEditor* editor = platformFieldEditor();
  return editor && editor->showSoftKeyboard(nullptr, nullptr);
}

void IosStageWindow::maskPassword(char16_t* characters, int32_t count) {
  // Overwrites the caller's buffer in place, one bullet for each UTF-16 unit, so the length stays
  // the same and a surrogate pair shows as two bullets.
  for (int32_t i = 0; i < count; ++i) characters[i] = u'\u25CF';
}

CTStageView* IosStageWindow::stageView() const { return controller_ ? controller_->stageView() : nullptr; }

bool IosStageWindow::isFullScreen() {
  CTStageView* view = stageView();
  return view && view->isFullScreen();
}

bool IosStageWindow::setFullScreen(bool on, bool interactive) {
  // The old flag is kept because a window already in full screen must still report a switch
  // between interactive and plain. Leaving full screen reports interactive as false, and a flag
  // change while not in full screen is stored without telling the stage.
  const bool wasInteractive = interactiveFullScreen_;
  interactiveFullScreen_ = interactive;
  CTStageView* view = stageView();
  if (!view) return true;
  const bool was = view->isFullScreen();
  // The view is asked again after this call, so the stage is not told of a change the view did not
  // make.
  if (was != on) view->setFullScreen(on);
  // The change takes effect at once here: the stage hears of it when the
  // state it reads changed.
  if (host() && view->isFullScreen() == on && (was != on || (on && wasInteractive != interactive)))
    host()->fullScreenChanged(on, on && interactive);
  return true;
}

bool IosStageWindow::firstFrameLatch() {
  const bool first = !displayRequested_;
  displayRequested_ = true;
  return first;
}

void IosStageWindow::firstFrameSetup() {
  if (host()) host()->updateDisplayContext();
}

SRECT IosStageWindow::clientRect() {
  CTStageView* view = stageView();
  if (!view) return SRECT();
  // The source rectangle is moved to the origin: xmin 100 and xmax 500 give a width of 400
  // starting at 0. Full screen without such a rectangle falls through to the content size.
  if (isFullScreen() && host() && host()->player()) {
    auto* stage = dynamic_cast<PlayerStage*>(host()->player()->screen());
    auto* adapter = stage ? dynamic_cast<StagePlatformAdapter*>(stage->stageSupport()) : nullptr;
    SRECT source;
    if (adapter && adapter->fullScreenSourceRect(&source))
      return SRECT{0, source.xmax - source.xmin, 0, source.ymax - source.ymin};
  }
  const standin::coregraphics::CGSize size = view->contentSize();
  // No content size yet: no answer, and the stage takes its own size.
  if (!(size.width > 0 && size.height > 0)) return SRECT();
  // Content size is in points and the stage wants pixels: 320 x 480 at scale 2 gives 640 x 960.
  // Fractions are cut off, not rounded.
  const double scale = CTUtilities::scale();
  return SRECT{0, int32_t(size.width * scale), 0, int32_t(size.height * scale)};
}

SRECT IosStageWindow::viewRect() {
  CTStageView* view = stageView();
  if (!view) return SRECT();
  int32_t w = 0, h = 0;
  view->pixelSize(&w, &h);
  return SRECT{0, w, 0, h};
}

DisplayContext* IosStageWindow::createDisplayContext(int32_t type, int32_t mode, int32_t width, int32_t height,
                                                     int32_t viewWidth, int32_t viewHeight) {
  // The engine decides the kind, whatever type was asked for. The context
  // presents through its own drawable, which the host's screen image
  // shows: the stage view is not told of it.
  return EaglStageWindow::createDisplayContext(0, mode, width, height, viewWidth, viewHeight);
}

PixelBuffer* IosStageWindow::createSurface(int32_t width, int32_t height, int32_t kind, uint32_t flags,
                                           ::tq::PixelLockOwner* lockOwner) {
  // Without a lock owner no surface is made. On success the caller owns the returned surface; one
  // whose pixels could not be had is freed here by the unique_ptr.
  if (!lockOwner) return nullptr;
  auto surface = std::make_unique<SoftwarePixelBuffer>(lockOwner, width, height, kind, flags);
  if (!surface->isValid()) return nullptr;
  return surface.release();
}

}  // namespace tq::ios
