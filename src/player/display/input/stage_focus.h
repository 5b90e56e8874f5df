// StageFocus: the keyboard focus of one stage. Tab and Shift+Tab move it in
// tab order, the arrow keys to the nearest tabbable object in a direction,
// Enter activates the focused button; the focus-change events script may
// cancel go out through the host.
//
// Tab order: the tabbable objects of the stage depth first in list order
// (invisible subtrees skipped; buttons are not searched, sprites and movies
// only while their "tabChildren" allows); one object with a tab index
// anywhere keeps every object without one out. Keys are the tab index, or
// xmin / 3 + ymin x 2 of the stage bounds in twips (rows top to bottom,
// left to right within a row); equal keys keep collection order.
//
// The walks use an explicit stack over the node links; objects of a tab
// order are held in a collected list on the C++ stack; the focus and the
// highlighted object are weak references (an object removed meanwhile is
// no focus).
//
// Seams (FocusHost answers): the script properties "tabEnabled" and
// "tabChildren" (the display natives answer, through the stage's
// interactive flags), clips
// acting as buttons (script-2 button handlers), editable text fields and
// the typing focus (the text field code: no text field takes typing here),
// the focus-change events (the event classes), the button states shown,
// and what script hears when the focus moves (focusLeaving, focusEntered).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <vector>

#include "gc/collector/gc_object.h"
#include "gc/lists/managed_lists.h"
#include "geometry/geometry.h"
#include "stage/render/stage_root.h"

namespace tq {

class Collector;
class CoreDisplayObject;
class PlayerWindowHost;
class StageRoot;

// What focus asks of the player and of script.
class FocusHost {
 public:
  virtual ~FocusHost() = default;
  virtual int movieVersion() = 0;
  // The player's API version (the focus reference rule below 7).
  virtual int apiVersion() { return 10; }
  // The "tabEnabled" / "tabChildren" property: -1 unset, 0 false, 1 true.
  virtual int tabEnabled(CoreDisplayObject*) { return -1; }
  virtual int tabChildren(CoreDisplayObject*) { return -1; }
  // A clip with button event handlers.
  virtual bool actsAsButton(CoreDisplayObject*) { return false; }
  // An edit text field that is not read-only.
  virtual bool editableText(CoreDisplayObject*) { return false; }
  // A clip whose script object is a text line.
  virtual bool scriptTextLine(CoreDisplayObject*) { return false; }
  // The modal-layer switch: only objects of the modal level take part.
  virtual bool modal() { return false; }
  virtual bool onModalLevel(CoreDisplayObject*) { return true; }
  // "keyFocusChange" (kind 2) or "mouseFocusChange" (kind 1) from the old
  // focus towards `related`; true when a listener cancelled it.
  virtual bool focusChange(CoreDisplayObject* oldFocus, CoreDisplayObject* related, int kind, bool shift) {
    return false;
  }
  // The focus moves from `from` to `to` (either may be null): told before
  // the move (the old focus's "kill focus" handlers) and after it (the new
  // focus's handlers, the selection listeners, the focus events). Script
  // runs in both and may remove either object.
  virtual void focusLeaving(CoreDisplayObject* from, CoreDisplayObject* to) {}
  virtual void focusEntered(CoreDisplayObject* from, CoreDisplayObject* to) {}
  // The focused button's state (pressed or over) and back (neither).
  virtual void showButtonState(CoreDisplayObject*, bool focused, bool pressed) {}
  // "click" to the object's script object at the last pointer position.
  virtual void click(CoreDisplayObject*) {}
  // The window host of the stage, which owns the platform's text input and
  // soft keyboard (null: none).
  virtual PlayerWindowHost* windowHost() { return nullptr; }
};

class StageFocus final : public StageObjectWatcher {
 public:
  enum Direction { kUp = 0, kDown = 1, kRight = 2, kLeft = 3 };
  // Reasons of setFocus / setHighlight.
  enum Reason { kMouse = 1, kKeyboard = 2 };

  StageFocus(Collector* collector, StageRoot& stage, FocusHost* host);
  ~StageFocus();
  StageFocus(const StageFocus&) = delete;
  StageFocus& operator=(const StageFocus&) = delete;

  CoreDisplayObject* focus() const;
  // False when nothing holds the focus: a test before focus() that costs
  // no call (true does not promise that the focused object still exists).
  bool mayHaveFocus() const { return focus_ != nullptr; }
  const SRECT& focusBounds() const { return focusBounds_; }
  CoreDisplayObject* highlighted() const;
  // The focus rectangle (twips); empty for none.
  const SRECT& highlightBounds() const { return highlightBounds_; }
  // The stage bounds (twips) of the focused text field; empty while the
  // focus is no text field.
  const SRECT& textFieldFocusBounds() const { return textFieldBounds_; }

  // Whether the object takes part in tab navigation; its tab index (-1 for
  // none, and for the stage's root).
  bool isTabEnabled(CoreDisplayObject* node, int32_t* tabIndex = nullptr);
  // The stage bounds of an object in twips (empty when it measures nothing).
  SRECT stageBounds(CoreDisplayObject* node) const;
  // The key of a point without a tab index.
  static int32_t positionKey(int32_t xmin, int32_t ymin) { return xmin / 3 + ymin * 2; }

  // A tab order: the objects (a collected list: an Order lives on the C++
  // stack only) with their stage bounds and keys, in order.
  struct Order {
    explicit Order(Collector* c) : objects(c) {}
    PointerList<CoreDisplayObject> objects;
    std::vector<SRECT> bounds;
    std::vector<int32_t> keys;
    bool explicitIndex = false;
  };
  void buildTabOrder(Order& order);

  // Moves the focus (Shift+Tab: backwards). With `wrap` asked, passing an
  // end reports -1 (before the first) or 1 (after the last) and keeps the
  // focus; without, it wraps around.
  void tabNext(bool backwards, int32_t* wrap = nullptr, bool shift = false);
  void moveInDirection(Direction d);
  // The new focus (null: none) for a reason. The window host hears the
  // move of the text-input focus: it begins (unless its window is in full
  // screen without keyboard input) and, when no keyboard was up, ends;
  // the old focus's text input ends; a new editable text field asks for
  // the soft keyboard; no new focus means no selection. True when the
  // soft keyboard should stay hidden: the new focus is no editable field
  // (false when nothing moved, or script moved the focus on meanwhile).
  bool setFocus(CoreDisplayObject* node, int reason);
  // A press on a tabbable object moves the focus there ("mouseFocusChange",
  // cancelable, from version 9); its button states stay the pointer's.
  bool focusByClick(CoreDisplayObject* hit);
  // Enter: a focused button (or an object acting as one) shows pressed,
  // then released, and gets "click". True when something was activated.
  bool activate();
  // After the list changed: the tabbable object with the focus's stored
  // bounds becomes the focus; none moves on with Tab.
  void refind();
  void setHighlight(CoreDisplayObject* node, bool pressed, int reason);
  // A shown focus rectangle follows its object after the object (or one
  // above it) moved or changed its setting: its stage bounds again, or
  // none once its setting hides it.
  void refreshFocusRect();
  // The stage's global focus-rectangle flag, which an object whose own
  // setting is unset follows (on by default). Setting it refreshes a shown
  // rectangle (turned off, it goes; turned on, none comes back until the
  // focus moves).
  bool globalFocusRect() const { return globalFocusRect_; }
  void setGlobalFocusRect(bool on) {
    globalFocusRect_ = on;
    refreshFocusRect();
  }

  // The focus of a text field bound to a variable that left the stage
  // while focused: the field made again for the same character and the
  // same variable path takes it back, with this selection and scroll.
  struct RememberedField {
    bool set = false;
    uint16_t character = 0;
    std::string path;
    int32_t selectionStart = 0, selectionEnd = 0;
    bool dragSelecting = false;
    int32_t scrollH = 0, scrollV = 0;
  };
  RememberedField& rememberedField() { return remembered_; }

  // Objects a single tab order takes at most (deeper or wider lists are
  // cut there: time and memory stay bounded by it).
  static constexpr uint32_t kMaxTabbable = 1u << 16;

  // An object leaving the stage that is the highlighted one or holds it:
  // the focus rectangle goes (its area repaints), the highlight with it.
  void objectLeaving(CoreDisplayObject* n) override;

 private:
  using Ref = std::unique_ptr<GCRoot<GCWeakRef>>;
  static CoreDisplayObject* read(const Ref& r);
  void write(Ref& r, CoreDisplayObject* node);
  bool tabChildrenOf(CoreDisplayObject* node);
  void collect(Order& order);
  int32_t currentKey(Order& order);
  void removeHighlight();
  // Hands the stage the rectangle it draws.
  void showFocusRect();

  Collector* collector_;
  StageRoot& stage_;
  FocusHost* host_;
  Ref focus_, highlight_;
  SRECT focusBounds_;
  SRECT highlightBounds_;
  SRECT textFieldBounds_;
  bool clickHighlight_ = false;  // highlighted by a click: no states shown
  bool globalFocusRect_ = true;
  RememberedField remembered_;
};

}  // namespace tq
