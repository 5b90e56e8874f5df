// StageControls: the keys, keyboard focus and drags of one stage, filling
// the parts of StageInput that are not pointer dispatch (StageInputParts).
//
// Keys (the window host's key entries): a key down is stored as the
// current key, counted, dispatched as a "keyDown" keyboard event (bubbling,
// cancelable; its codes, location and modifiers are the key's) to
// the focused object or else the stage's root object, and broadcast to
// script-2 clips as their key-down clip event; a cancelled key down drops
// the key press that follows it. A key up for a movie of version 8 or
// later is dropped unless a key down is outstanding. The key press (the
// character step) runs the script-2 key-press clip handlers for the key,
// the edit commands (version 10 and later), then the focus keys: Tab and
// Shift+Tab through the tab order, the arrows to the nearest object, Enter
// and Space to press the focused button; what is left becomes "textInput"
// to the focused object (version 10 and later).
//
// Drags (`CorePlayer::startDrag` and its touch form): the dragged object's
// translation follows the pointer in its parent's space, with the lock
// centre rule and the bounds clamp, and the clamped position is reported
// back so the next move is measured from there; each touch drags apart
// from the mouse.
//
// Seams (not done here): the typing focus of text fields and the rich text
// editor (the text field code), the button condition key actions (the
// queued actions code), the "Key" listeners of the older engine (the
// script-2 player glue), the keyboard event's key fields (the event
// classes: the events carry their type only), telemetry spans, 3D drags
// (no 3D roots yet), the drop target's script-2 path string (kept as the
// target node; the path is `targetPath`).
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "gc/collector/gc_object.h"
#include "geometry/geometry.h"
#include "player/display/input/stage_focus.h"
#include "player/display/input/stage_input.h"
#include "surface/window/glint_key.h"

namespace tq {

class CorePlayer;
class CoreDisplayObject;
class PlayerEvents;
class StageRoot;
class StageScreen;

// A window point (pixels) as stage twips, and in the node's own space
// (twips; the stage point when the node's matrices cannot be inverted).
SPOINT windowToStage(StageRoot& stage, int32_t x, int32_t y);
SPOINT windowToLocal(StageRoot& stage, const CoreDisplayObject* node, SPOINT windowPixels);

class StageControls final : public StageInputParts, public FocusHost {
 public:
  StageControls(CorePlayer& player, StageRoot& stage, PlayerEvents& events);
  ~StageControls();
  StageControls(const StageControls&) = delete;
  StageControls& operator=(const StageControls&) = delete;

  CoreDisplayObject* textFocus() override { return focus_.focus(); }
  StageFocus& focus() { return focus_; }

  // ---- StageInputParts ----
  bool keyDown(const GlintKey& key, bool* defaultPrevented) override;
  bool keyUp(const GlintKey& key) override;
  bool keyPress(const GlintKey& key, bool fromPlatform, int32_t* wrapped) override;
  bool handleFocusKey(const GlintKey& key, int32_t* wrapped) override;
  bool hasDragTarget() override { return dragTarget() != nullptr || !touches_.empty(); }
  bool focusByClick(CoreDisplayObject* hit, bool buttonDown) override {
    return buttonDown && focus_.focusByClick(hit);
  }
  void moveDragTarget(int32_t x, int32_t y) override;
  void moveTouchDrag(int32_t touchId, int32_t x, int32_t y) override;
  // The stage's screen update (stage_screen.h), when one is given.
  bool updateScreen() override;
  bool updateDisplayContext() override;
  bool hasDisplayContext() override;
  WindowScreen* screen() override;
  void setScreen(StageScreen* screen) { screen_ = screen; }
  void showArea(const SRECT& twips) override;

  // ---- FocusHost ----
  int movieVersion() override;
  // The script objects' "tabEnabled" and "tabChildren" (the stage's
  // interactive flags answer them).
  int tabEnabled(CoreDisplayObject* node) override;
  int tabChildren(CoreDisplayObject* node) override;
  // Input fields, as the text layer's typing handler answers.
  bool editableText(CoreDisplayObject* node) override;
  bool focusChange(CoreDisplayObject* oldFocus, CoreDisplayObject* related, int kind, bool shift) override;
  // Clips of script-2 movies hear onKillFocus(new) and onSetFocus(old),
  // then the "Selection" listeners onSetFocus(old, new) (a clip that is no
  // script-2 clip counts as null); script-3 objects get "focusOut" and
  // "focusIn".
  void focusLeaving(CoreDisplayObject* from, CoreDisplayObject* to) override;
  void focusEntered(CoreDisplayObject* from, CoreDisplayObject* to) override;
  void click(CoreDisplayObject* node) override;
  // A focused button shows over (down while pressed), up when it loses it.
  void showButtonState(CoreDisplayObject* node, bool focused, bool pressed) override;
  // The player's window host (the main stage's window).
  PlayerWindowHost* windowHost() override;

  // ---- key state ----
  const GlintKey& currentKey() const { return currentKey_; }
  int32_t keysDown() const { return keysDown_; }
  bool suppressNextKeyPress() const { return suppressNextKeyPress_; }

  // ---- drags (points in window pixels; bounds in pixels of the parent) ----
  struct DragBounds {
    bool set = false;
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  };
  // `x`, `y`: the pointer where the drag starts (window pixels).
  void startDrag(CoreDisplayObject* node, bool lockCenter, const DragBounds& bounds, int32_t x, int32_t y);
  void stopDrag();
  CoreDisplayObject* dragTarget() const;
  // The object under the dragged one at the pointer when it last moved (the
  // dragged object itself never).
  CoreDisplayObject* dropTarget() const;
  // The drop target of the latest mouse drag of `node` (kept after the
  // drag stops, until another object is dragged); null for any other node.
  CoreDisplayObject* dropTargetOf(const CoreDisplayObject* node) const;
  // A touch drags apart from the mouse; touchDragMove answers whether a
  // drag of that touch moved.
  void startTouchDrag(int32_t touchId, CoreDisplayObject* node, bool lockCenter, const DragBounds& bounds,
                      int32_t x, int32_t y);
  bool touchDragMove(int32_t touchId, int32_t x, int32_t y);
  void stopTouchDrag(int32_t touchId);
  // The drag bounds in twips as stored (left, right, top, bottom; all
  // 0x7FFFFFF without bounds).
  static SRECT dragRect(const DragBounds& b);
  // The mouse drag's bounds as stored (twips: left, right, top, bottom).
  const SRECT& mouseDragBounds() const { return mouse_.bounds; }
  // The pointer in stage twips where the mouse drag last applied.
  SPOINT mouseDragPoint() const { return mouse_.point; }

  // ---- coordinates ----
  // A window point (pixels) in the node's own space (twips); unchanged
  // when the matrix cannot be inverted.
  SPOINT globalToLocal(const CoreDisplayObject* node, SPOINT windowPixels) const;
  // A box in the node's twips as the window's pixels (its bounding box).
  SRECT localToWindow(const CoreDisplayObject* node, const SRECT& localTwips) const;
  // The window pixel point as stage twips.
  SPOINT stagePoint(int32_t x, int32_t y) const;

 private:
  using Ref = std::unique_ptr<GCRoot<GCWeakRef>>;
  struct Drag {
    Ref target, drop;
    Ref last;  // the object of the latest drag, also after it stops
    bool lockCenter = false;
    SRECT bounds;  // left, right, top, bottom (twips)
    SPOINT point{0, 0};  // stage twips where it last applied
  };
  CoreDisplayObject* read(const Ref& r) const;
  void write(Ref& r, CoreDisplayObject* node);
  void begin(Drag& d, CoreDisplayObject* node, bool lockCenter, const DragBounds& b, SPOINT at);
  // Moves the dragged node to the pointer (stage twips, changed to the
  // point of the clamped position).
  void apply(Drag& d, SPOINT& point);
  void updateDropTarget(Drag& d, SPOINT at);
  // The cancelable events; true when a listener prevented the default.
  // With a key, the event is a keyboard event carrying that key's codes,
  // location and modifiers (script listeners see a KeyboardEvent).
  bool dispatch(CoreDisplayObject* node, const char* type, bool bubbles, bool cancelable,
                const GlintKey* key = nullptr);
  CoreDisplayObject* keyTarget() const;

  CorePlayer& player_;
  StageRoot& stage_;
  PlayerEvents& events_;
  StageFocus focus_;
  StageScreen* screen_ = nullptr;
  GlintKey currentKey_;
  int32_t keysDown_ = 0;
  int32_t keyDownLocation_ = 0;
  bool suppressNextKeyPress_ = false;
  Drag mouse_;
  std::map<int32_t, std::unique_ptr<Drag>> touches_;
};

}  // namespace tq
