// The stage's platform window in tq-app: the EAGL stage window (the
// software frame, or the GL outputs, presented through the drawable) that
// answers the stage's orientation questions from the root view
// controller: Stage.orientation is the interface's, deviceOrientation the
// device's last one, the four orientations are supported, and the aspect
// ratio and auto-orientation are the controller's, set from the
// descriptor when the window is made.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ios/eagl_surface/eagl_surface.h"

namespace tq::ios {

class CTStandaloneViewController;

// 1 "default", 2 "upsideDown", 3 "rotatedRight", 4 "rotatedLeft"; 0 for
// any other name.
int32_t interfaceOrientationFromName(const char* name);

class IosStageWindow final : public EaglStageWindow {
 public:
  // `apiLevel` answers the content's API level when asked.
  IosStageWindow(std::string renderer, CTStandaloneViewController* controller, bool wantsPortrait,
                 bool wantsLandscape, bool autoOrients, std::function<int32_t()> apiLevel);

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

 private:
  CTStandaloneViewController* controller_;
  std::function<int32_t()> apiLevel_;
};

}  // namespace tq::ios
