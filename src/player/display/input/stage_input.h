// StageInput: the input half of a stage's window host. The host
// (PlayerWindowHost, surface/window) keeps the entry points and forwards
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
// Touch records reach the player only in the "touchPoint" input mode and
// gestures only in the "gesture" mode (CorePlayer::inputMode).
//
// Seams (not done here): text fields under the pointer (their links'
// hover states), caret and soft keyboard (the text field code); "Mouse"/"Key" listener broadcasts (the
// script-2 player glue; the clip events are broadcast); telemetry spans.
//
// Touches and gestures nobody listens to (the player's counts of touch and
// gesture listeners, kept by listener registration) are dropped at once.
//
// Movies of version 5 and lower know no pointer outside the stage: a
// pointer entry at a point outside the movie's frame leaves the player's
// pointer button state at -1 (no pointer), so the frame's re-test leaves
// it alone. Key records keep the modifier keys the pointer events carry.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "gc/collector/gc_object.h"
#include "geometry/geometry.h"
#include "player/display/input/button_tracking.h"
#include "surface/window/text_input_client.h"
#include "surface/window/window_input.h"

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
  virtual bool updateDisplayContext() { return false; }
  virtual bool hasDisplayContext() { return false; }
  virtual WindowScreen* screen() { return nullptr; }
  // The dragged object follows the pointer (window pixels); false when
  // nothing is dragged.
  virtual bool hasDragTarget() { return false; }
  virtual void moveDragTarget(int32_t x, int32_t y) {}
  virtual void moveTouchDrag(int32_t touchId, int32_t x, int32_t y) {}
  // Focus by click (the tracking step's focus handling, the button down
  // and the hit object given); true when the focus changed.
  virtual bool focusByClick(CoreDisplayObject* hit, bool buttonDown) { return false; }
  // The object the platform's text input goes to (null: none).
  virtual CoreDisplayObject* textFocus() { return nullptr; }
  // The pan moved the visible area (stage twips): the view is laid out
  // again over it.
  virtual void showArea(const SRECT& twips) {}

 protected:
  ~StageInputParts() = default;
};

class StageInput final : public WindowInput, private ButtonTrackingHost {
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
  // The focused object's text input (text_input_target.h); null while
  // input is dropped or nothing is focused.
  TextInputClient* textInput() override;
  bool updateScreen() override;
  bool updateDisplayContext() override;
  bool hasDisplayContext() override;
  // Inside the player's entry: the FullScreenEvent to the stage's script
  // object, then "onFullScreen" with the state to the script-2 "Stage"
  // listeners.
  void fullScreenChanged(bool on, bool interactive) override;
  WindowScreen* screen() override { return parts_ ? parts_->screen() : nullptr; }

  // ---- pointer state ----
  bool pointerDownSeen() const { return pointerDownSeen_; }
  bool buttonHeld() const { return buttonHeld_; }
  // A press was handled and its release is still due: focus changes wait.
  bool pointerHeld() const { return pointerHeld_; }
  bool panActive() const { return panActive_; }
  int32_t lastX() const { return lastX_; }
  int32_t lastY() const { return lastY_; }
  // Where a touch point that is down was last (window pixels); false once
  // it ended, or for a point never seen.
  bool touchPoint(int32_t id, int32_t* x, int32_t* y) const;
  int32_t cursor() const { return cursor_; }
  // The visible area in stage twips while the stage can be panned (empty:
  // no pan). A press on empty stage starts a pan; moves shift the area by
  // the finger's step, never past the movie's frame.
  SRECT panRect;
  // Script's cursor choice (0 auto, 1 arrow, 2 button, 3 hand, 4 ibeam)
  // and Mouse.hide.
  int32_t cursorRequest = 0;
  bool mouseHidden = false;

  // ---- button tracking ----
  ButtonTracking& buttons() { return tracking_; }
  // The transition types fired, in order (their actions are not run yet).
  const std::vector<int32_t>& transitionsFired() const { return fired_; }

  CorePlayer& player() const { return player_; }
  StageRoot& stage() const { return stage_; }
  StagePointerScene& scene() const { return scene_; }

 private:
  // False when input is dropped: aborted, paused, blocked or not started.
  bool gate() const;
  bool runFilters(int which, int32_t x, int32_t y);
  void panTo(int32_t x, int32_t y);
  // The window's client rectangle (pixels); a window without one (the
  // headless default) answers the stage surface's.
  SRECT clientRect() const;
  bool insideClient(int32_t x, int32_t y) const;
  void captureOrRelease(bool capture);
  // The last step of a pointer entry: a version 5 movie forgets a pointer
  // outside its frame.
  void notePointerPlace(int32_t x, int32_t y);
  void noteModifiers(const GlintKey& key);

  // ---- ButtonTrackingHost ----
  bool tracksAsMenu(CoreDisplayObject* object) override;
  void setButtonState(CoreDisplayObject* button, int32_t state, bool force) override;
  // Recorded; a script-3 clip acting as a button goes to its "_up",
  // "_over" or "_down" frame for the transition and stops there (a clip
  // without that label stays where it is).
  void fireTransition(CoreDisplayObject* object, int32_t type) override;
  int movieVersion() override;

  // The platform's text input, passed to the focus of each call.
  class FocusTextInput final : public TextInputClient {
   public:
    explicit FocusTextInput(StageInput& input) : input_(input) {}
    bool insertText(const std::u16string& text) override;
    bool setComposition(const std::u16string& text, int32_t selectionBegin, int32_t selectionEnd) override;
    void confirmComposition(const std::u16string& text, bool preserveSelection) override;
    bool textBounds(int32_t start, int32_t end, SRECT* pixels) override;
    bool compositionRange(int32_t* begin, int32_t* end) override;
    bool isVerticalLayout() override;
    bool selectionRange(int32_t* begin, int32_t* end, bool* editable) override;
    void selectRange(int32_t begin, int32_t end) override;
    bool textInRange(int32_t begin, int32_t end, std::u16string* text) override;
    bool hasCompositionListener() override;

   private:
    CoreDisplayObject* focus() const;
    StageInput& input_;
  };

  CorePlayer& player_;
  StageRoot& stage_;
  StagePointerScene& scene_;
  PlayerWindowHost* host_ = nullptr;
  StageInputParts* parts_ = nullptr;
  FocusTextInput textInput_{*this};
  int32_t lastX_ = 0, lastY_ = 0;
  bool moved_ = false;
  std::map<int32_t, SPOINT> touchPoints_;  // the touch points that are down
  bool pointerDownSeen_ = false;
  bool buttonHeld_ = false;
  bool panActive_ = false;
  bool pointerHeld_ = false;
  int32_t panAnchorX_ = 0, panAnchorY_ = 0;
  // The text field the pointer was pressed on: it gets the moves, the
  // frames' auto-scroll and the release until the button goes up.
  std::unique_ptr<GCRoot<GCWeakRef>> pointerField_;
  CoreDisplayObject* pointerField() const;
  // Set while mouseMove tracks (a move, not the frame's re-test).
  bool moving_ = false;
  int32_t cursor_ = 1;
  ButtonTracking tracking_;
  std::vector<int32_t> fired_;
};

}  // namespace tq
