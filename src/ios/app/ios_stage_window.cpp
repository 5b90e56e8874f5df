#include "ios/app/ios_stage_window.h"

#include <cstring>
#include <utility>

#include "ios/app/ios_platform_player.h"
#include "ios/app/stage_view.h"
#include "player/window/platform_field_editor.h"

namespace tq::ios {

int32_t interfaceOrientationFromName(const char* name) {
  if (!name) return 0;
  if (std::strcmp(name, "default") == 0) return 1;
  if (std::strcmp(name, "rotatedLeft") == 0) return 4;
  if (std::strcmp(name, "rotatedRight") == 0) return 3;
  if (std::strcmp(name, "upsideDown") == 0) return 2;
  return 0;
}

IosStageWindow::IosStageWindow(std::string renderer, CTStandaloneViewController* controller, bool wantsPortrait,
                               bool wantsLandscape, bool autoOrients, std::function<int32_t()> apiLevel)
    : EaglStageWindow(std::move(renderer), ""), controller_(controller), apiLevel_(std::move(apiLevel)) {
  setAspectRatio(wantsPortrait ? "portrait" : wantsLandscape ? "landscape" : "any");
  setAutoOrients(autoOrients);
}

const char* IosStageWindow::orientation() {
  return interfaceOrientationName(controller_ ? controller_->orientation() : 1);
}

void IosStageWindow::setOrientation(const char* name) {
  if (controller_) controller_->setOrientation(interfaceOrientationFromName(name));
}

void IosStageWindow::setAspectRatio(const char* name) {
  if (!controller_ || !name) return;
  const int32_t level = apiLevel_ ? apiLevel_() : 0;
  const int32_t pending = controller_->pendingOrientation();
  if (std::strcmp(name, "portrait") == 0) {
    controller_->setAspectRatio(1);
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
  for (int32_t i = 0; i < count; ++i) characters[i] = u'\u25CF';
}

}  // namespace tq::ios
