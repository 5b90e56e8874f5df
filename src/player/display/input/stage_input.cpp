#include "player/display/input/stage_input.h"

#include <algorithm>

#include "player/core/player/core_player.h"
#include "player/display/input/stage_pointer_scene.h"
#include "player/window/player_window_host.h"
#include "render/stage/stage_root.h"

namespace tq {

StageInput::StageInput(CorePlayer& player, StageRoot& stage, StagePointerScene& scene)
    : player_(player), stage_(stage), scene_(scene), host_(player.windowHost()) {
  if (host_) host_->setInput(this);
  player_.setPointerScene(&scene_);
}

StageInput::~StageInput() {
  if (host_ && host_->input() == this) host_->setInput(nullptr);
  if (player_.pointer() && player_.pointer()->scene() == &scene_) player_.setPointerScene(nullptr);
}

bool StageInput::gate() const {
  if (player_.isAborting() || player_.isPaused() || player_.halted()) return false;
  return player_.rootStarted();
}

bool StageInput::runFilters(int which, int32_t x, int32_t y) {
  if (!host_) return false;
  // A copy: a filter may remove itself.
  const std::vector<PointerFilter*> filters = host_->pointerFilters();
  for (PointerFilter* f : filters) {
    const bool consumed = which == 0 ? f->filterDown(x, y) : which == 1 ? f->filterMove(x, y) : f->filterUp(x, y);
    if (consumed) return true;
  }
  return false;
}

bool StageInput::mouseMove(int32_t x, int32_t y, bool force, bool) {
  if (runFilters(1, x, y)) return false;
  if (!gate()) return false;
  if (!force && moved_ && x == lastX_ && y == lastY_) return false;
  moved_ = true;
  lastX_ = x;
  lastY_ = y;
  bool any = false;
  if (parts_ && parts_->hasDragTarget()) parts_->moveDragTarget(x, y);
  if (panActive_) {
    panTo(x, y);
    any = true;
  } else {
    any |= trackPointer(x, y, buttonHeld_, 0);
  }
  any |= player_.mouseEvent(&stage_, PointerKind::kMove, x, y, 0);
  return any;
}

bool StageInput::mouseDown(int32_t x, int32_t y, int32_t clickCount) {
  if (player_.isAborting()) return false;
  if (runFilters(0, x, y)) return false;
  if (player_.isPaused() || player_.halted()) return false;
  pointerDownSeen_ = true;
  buttonHeld_ = true;
  if (!gate()) return false;
  lastX_ = x;
  lastY_ = y;
  moved_ = true;
  bool any = trackPointer(x, y, true, clickCount);
  any |= player_.mouseEvent(&stage_, PointerKind::kPress, x, y, clickCount);
  return any;
}

bool StageInput::mouseUp(int32_t x, int32_t y, int32_t clickCount) {
  if (player_.isAborting()) return false;
  if (host_) host_->releaseMouse();
  if (runFilters(2, x, y)) return false;
  if (player_.isPaused()) return false;
  // A release without an accepted press dispatches nothing.
  if (!pointerDownSeen_) return false;
  pointerDownSeen_ = false;
  buttonHeld_ = false;
  if (!gate()) return false;
  if (panActive_) {
    panActive_ = false;
    return player_.mouseEvent(&stage_, PointerKind::kRelease, x, y, clickCount);
  }
  bool any = trackPointer(x, y, false, clickCount);
  any |= player_.mouseEvent(&stage_, PointerKind::kRelease, x, y, clickCount);
  return any;
}

bool StageInput::doubleClick(int32_t x, int32_t y, int32_t clickCount) {
  if (player_.isAborting()) return false;
  if (host_) host_->releaseMouse();
  if (player_.isPaused() || !gate()) return false;
  if (clickCount != 2) return false;
  return player_.mouseEvent(&stage_, PointerKind::kDoubleClick, x, y, clickCount);
}

bool StageInput::touch(const TouchEventData& record) {
  return gate() && player_.touchEvent(&stage_, record);
}

bool StageInput::gesture(const GestureEventRecord& record) {
  return gate() && player_.gestureEvent(&stage_, record);
}

bool StageInput::trackPointer(int32_t, int32_t, bool, int32_t) {
  if (player_.isPaused()) return false;
  return false;
}

void StageInput::panTo(int32_t x, int32_t y) {
  panAnchorX_ = x;
  panAnchorY_ = y;
}

int32_t StageInput::computeCursor() { return cursor_; }

bool StageInput::keyDown(const GlintKey& key, bool* defaultPrevented) {
  if (parts_) return parts_->keyDown(key, defaultPrevented);
  if (defaultPrevented) *defaultPrevented = false;
  return false;
}

bool StageInput::keyUp(const GlintKey& key) { return parts_ && parts_->keyUp(key); }

bool StageInput::keyPress(const GlintKey& key, bool fromPlatform, int32_t* wrapped) {
  if (parts_) return parts_->keyPress(key, fromPlatform, wrapped);
  if (wrapped) *wrapped = 0;
  return false;
}

bool StageInput::handleFocusKey(const GlintKey& key, int32_t* wrapped) {
  if (parts_) return parts_->handleFocusKey(key, wrapped);
  if (wrapped) *wrapped = 0;
  return false;
}

bool StageInput::updateScreen() { return parts_ && parts_->updateScreen(); }

}  // namespace tq
