// The stage's platform window in tq-app, the one window both the stage's
// screen update and its window host ask: the EAGL stage window (the
// software frame, or the GL outputs, presented through the drawable) that
// answers the stage's orientation questions from the root view
// controller: Stage.orientation is the interface's, deviceOrientation the
// device's last one, the four orientations are supported, and the aspect
// ratio and auto-orientation are the controller's, set from the
// descriptor when the window is made.
//
// Display: the kind of display context follows the rendering engine (3
// the GL-drawn stage, 4 the direct upload, any other the software frame),
// whatever type the host asks for. The first display request of the window only makes the context
// (that update draws nothing). The client area is the stage view's
// content size in device pixels (empty until it has one, so the stage
// takes its own size), or, in full screen, the size of the stage's
// full-screen source rectangle when it has one; the view rectangle is the
// stage view's pixels. Full screen is the status bar hidden.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ios/eagl_surface/eagl_surface.h"

namespace tq::ios {

class CTStandaloneViewController;
class CTStageView;

// 1 "default", 2 "upsideDown", 3 "rotatedRight", 4 "rotatedLeft"; 0 for
// any other name.
int32_t interfaceOrientationFromName(const char* name);

class IosStageWindow final : public EaglStageWindow {
 public:
  // `apiLevel` answers the content's API level when asked. The stage view
  // is the controller's (none without one).
  IosStageWindow(PlayerWindowHost* host, int32_t renderingEngine, CTStandaloneViewController* controller,
                 bool wantsPortrait, bool wantsLandscape, bool autoOrients, std::function<int32_t()> apiLevel);

  const char* orientation() override;
  void setOrientation(const char* name) override;
  // "portrait" 1, "landscape" 2, anything else 3 ("any"); older content
  // (API level below 21), or a pending orientation across the new ratio,
  // asks the ratio's own orientation too.
  void setAspectRatio(const char* name) override;
  const char* deviceOrientation() override;
  bool autoOrients() override;
  void setAutoOrients(bool on) override;
  bool supportedOrientations(std::vector<std::string>* names) override;

  // The touch device's text input: the system's input method composes
  // (its conversion mode reads "UNKNOWN" and switching it does nothing),
  // the soft keyboard exists and belongs to the platform's field editor,
  // the physical keyboard flags read 4 (neither alphanumeric nor keypad),
  // and password fields hand their characters over to be shown as U+25CF.
  bool imeEnabled() override { return false; }
  const char* imeConversionMode() override { return "UNKNOWN"; }
  bool hasSoftKeyboard() override { return true; }
  int32_t platformValue() override { return 4; }
  bool isKeyboardActive() override;
  // The field editor raises the keyboard for the focused field: the
  // answer is whether it is up.
  bool showSoftKeyboard() override { return isKeyboardActive(); }
  // Ends the editing session, the keyboard with it.
  bool hideSoftKeyboard() override;
  bool masksPasswords() override { return true; }
  void maskPassword(char16_t* characters, int32_t count) override;

  bool isFullScreen() override;
  // Stores the interactive flag; the view changes only when the state does.
  bool setFullScreen(bool on, bool interactive) override;

  bool isReadyToDraw() override { return true; }
  // True on the first call only; the update that asks it then only makes
  // the display context.
  bool firstFrameLatch() override;
  void firstFrameSetup() override;
  SRECT clientRect() override;
  SRECT drawableRect() override { return clientRect(); }
  SRECT viewRect() override;
  void paintStage(const SRECT&) override {}
  void invalidateRect(const SRECT&) override {}
  bool platformCheck() override { return true; }
  DisplayContext* createDisplayContext(int32_t type, int32_t mode, int32_t width, int32_t height, int32_t viewWidth,
                                       int32_t viewHeight) override;
  // A software surface of the size and pixel format, locked under the
  // caller's lock owner; null when its pixels cannot be had (a format
  // without storage, a size too big). The window host asks it only before
  // the display context exists.
  PixelBuffer* createSurface(int32_t width, int32_t height, int32_t kind, uint32_t flags,
                             ::tq::PixelLockOwner* lockOwner) override;
  // The stage is drawn by the GL renderer (engines 3 and 4).
  bool usesGpuRendering() const { return engine_ == 3 || engine_ == 4; }

 private:
  CTStageView* stageView() const;
  CTStandaloneViewController* controller_;
  std::function<int32_t()> apiLevel_;
  int32_t engine_;
  bool displayRequested_ = false;
};

}  // namespace tq::ios
