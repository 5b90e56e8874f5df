// StageInput: the input half of a stage's window host. The host
// (PlayerWindowHost, player/window) keeps the entry points and forwards
// them through WindowInput; this class fills it for one stage. The pointer
// entries run in a fixed order: pointer filters, the common gate (aborted,
// paused, blocked, not started), the stage's button and focus tracking,
// pan of the stage, then the player's mouse, touch and gesture dispatch
// (CorePlayer -> PointerDispatcher, which alone picks targets and orders
// the script events) and the cursor.
//
// Work that other code fills goes through StageInputParts (keys and their
// focus moves, the screen update, drag targets, focus by click); with none
// installed those steps do nothing.
//
// Seams (not done here): text fields under the pointer, caret and soft
// keyboard (the text field code); script-2 clip events and "Mouse"/"Key"
// broadcasts (the script-2 player glue); telemetry spans.
#pragma once

#include <cstdint>

#include "player/window/window_input.h"

namespace tq {

class CorePlayer;
class CoreDisplayObject;
class PlayerWindowHost;
class StageRoot;
class StagePointerScene;

// The parts of a stage's input filled by other code, each optional.
class StageInputParts {
 public:
  virtual bool keyDown(const GlintKey& key, bool* defaultPrevented) {
    if (defaultPrevented) *defaultPrevented = false;
    return false;
  }
  virtual bool keyUp(const GlintKey& key) { return false; }
  virtual bool keyPress(const GlintKey& key, bool fromPlatform, int32_t* wrapped) {
    if (wrapped) *wrapped = 0;
    return false;
  }
  virtual bool handleFocusKey(const GlintKey& key, int32_t* wrapped) {
    if (wrapped) *wrapped = 0;
    return false;
  }
  virtual bool updateScreen() { return false; }
  // The dragged object follows the pointer (window pixels); false when
  // nothing is dragged.
  virtual bool hasDragTarget() { return false; }
  virtual void moveDragTarget(int32_t x, int32_t y) {}
  virtual void moveTouchDrag(int32_t touchId, int32_t x, int32_t y) {}
  // Focus by click (the tracking step's focus handling, the button down
  // and the hit object given); true when the focus changed.
  virtual bool focusByClick(CoreDisplayObject* hit, bool buttonDown) { return false; }

 protected:
  ~StageInputParts() = default;
};

class StageInput final : public WindowInput {
 public:
  // Installs itself on the player's window host (when it has one) and the
  // scene on the player; the destructor undoes both.
  StageInput(CorePlayer& player, StageRoot& stage, StagePointerScene& scene);
  ~StageInput();
  StageInput(const StageInput&) = delete;
  StageInput& operator=(const StageInput&) = delete;

  void setParts(StageInputParts* parts) { parts_ = parts; }
  StageInputParts* parts() const { return parts_; }

  // ---- WindowInput ----
  bool mouseMove(int32_t x, int32_t y, bool force, bool buttonDown) override;
  bool mouseDown(int32_t x, int32_t y, int32_t clickCount) override;
  bool mouseUp(int32_t x, int32_t y, int32_t clickCount) override;
  bool doubleClick(int32_t x, int32_t y, int32_t clickCount) override;
  bool touch(const TouchEventData& record) override;
  bool gesture(const GestureEventRecord& record) override;
  bool trackPointer(int32_t x, int32_t y, bool buttonDown, int32_t clickCount) override;
  int32_t computeCursor() override;
  bool keyDown(const GlintKey& key, bool* defaultPrevented) override;
  bool keyUp(const GlintKey& key) override;
  bool keyPress(const GlintKey& key, bool fromPlatform, int32_t* wrapped) override;
  bool handleFocusKey(const GlintKey& key, int32_t* wrapped) override;
  bool updateScreen() override;

  // ---- pointer state ----
  bool pointerDownSeen() const { return pointerDownSeen_; }
  bool buttonHeld() const { return buttonHeld_; }
  bool panActive() const { return panActive_; }
  int32_t lastX() const { return lastX_; }
  int32_t lastY() const { return lastY_; }
  int32_t cursor() const { return cursor_; }

  CorePlayer& player() const { return player_; }
  StageRoot& stage() const { return stage_; }
  StagePointerScene& scene() const { return scene_; }

 private:
  // False when input is dropped: aborted, paused, blocked or not started.
  bool gate() const;
  bool runFilters(int which, int32_t x, int32_t y);
  void panTo(int32_t x, int32_t y);

  CorePlayer& player_;
  StageRoot& stage_;
  StagePointerScene& scene_;
  PlayerWindowHost* host_ = nullptr;
  StageInputParts* parts_ = nullptr;
  int32_t lastX_ = 0, lastY_ = 0;
  bool moved_ = false;
  bool pointerDownSeen_ = false;
  bool buttonHeld_ = false;
  bool panActive_ = false;
  int32_t panAnchorX_ = 0, panAnchorY_ = 0;
  int32_t cursor_ = 1;
};

}  // namespace tq
