// Pointer input of a rich edit: presses, moves and releases turned into
// caret placement, selection by characters, words and paragraphs, drag
// selection with automatic scrolling, drag scrolling of fields that cannot
// be selected, and link activation; and what focus gain and loss do to the
// selection. Points are in the field's layout units (the caller maps its
// own space to them: twips for embedded fonts, device pixels otherwise).
#pragma once

#include <cstdint>
#include <string>

#include "text/fields/rich_edit.h"

namespace tq::text {

enum PointerEventType : int32_t {
  kPointerPress = 0,
  kPointerMove = 1,
  kPointerRelease = 2,
  kPointerCancel = 3,
  kPointerAutoScrollMove = 4,
};

// The owner of the focus that stands for the stage's text input
// controller: while it holds the focus, presses and moves drag a selection.
constexpr int32_t kControllerFocusOwner = 1;

// What pointer handling asks of the field's surroundings. The defaults are
// a field with no text input controller, no script object and no player:
// links open nowhere, time stands still, no key is held.
class PointerContext {
 public:
  virtual ~PointerContext() = default;
  // The stage text input controller's answer to an event of the type.
  enum class Claim { kNoController, kDeclined, kClaimed, kRefused };
  virtual Claim claim(RichEdit& edit, int32_t type) {
    (void)edit;
    (void)type;
    return Claim::kNoController;
  }
  // The player's current time in milliseconds.
  virtual int64_t timeMs() { return 0; }
  // The keyboard reports Shift held.
  virtual bool shiftDown() { return false; }
  // The pointer's button is held.
  virtual bool buttonDown(RichEdit& edit) { return edit.pointerDown != 0; }
  // The press landed inside (true) or outside the controller's open
  // composition of an editable field: outside ends it.
  virtual void compositionPressed(RichEdit& edit, bool inside) {
    (void)edit;
    (void)inside;
  }
  // Links: whether the field has a script object, the "link" event to it,
  // and a navigation request queued with the player (target "_self" when
  // the link names none).
  virtual bool hasScriptObject() { return false; }
  virtual void dispatchLink(const std::string& text) { (void)text; }
  virtual void navigate(const std::string& url, const std::string& target) {
    (void)url;
    (void)target;
  }
  // The focus owner changed (the script object hears of it).
  virtual void focusOwnerChanged(RichEdit& edit, int32_t owner) {
    (void)edit;
    (void)owner;
  }
  // The window wants password text laid out again when the focus moves.
  virtual bool relayoutPasswordOnFocus() { return false; }
};

// The line and the offset in it under a point: the point is clamped into
// the text area; below the last visible line the last line is taken, or
// (-1, -1) with `strictBelow`. `nearest` takes the nearer edge of the
// character under x (never past a line's own line end).
LinePosition hitTest(RichEdit& edit, int32_t x, int32_t y, bool nearest, bool strictBelow);
// hitTest with nearest, as a character index.
int64_t indexAtPoint(RichEdit& edit, int32_t x, int32_t y);

// A press, move, release, cancel or auto-scroll move (PointerEventType)
// with the platform's click count; stageX/stageY are the point as the
// stage got it (the link test compares press and release there). True
// when the field handled it.
bool handlePointer(RichEdit& edit, PointerContext& context, int32_t x, int32_t y, int32_t type, int32_t clickCount,
                   int32_t stageX = 0, int32_t stageY = 0);
// Once per frame for the field that has the pointer captured: a drag
// selection outside the text area scrolls one step per 100 ms of player
// time and extends the selection. True when it scrolled.
bool autoScrollWhileDragging(RichEdit& edit, PointerContext& context);
// Scrolls a field by dragging it (NoSelect fields, moves the controller
// leaves): a line when the pointer moved more than a line's height since
// the last step, else 16 units across when it moved more than 5.
void dragScroll(RichEdit& edit, int32_t x, int32_t y);
// The focus now belongs to `owner` (0: none); a drag selection runs while
// the controller holds it.
void setFocusOwner(RichEdit& edit, PointerContext& context, int32_t owner);

// The link under a point of an HTML field (its URL, its target or empty),
// false when there is none.
bool linkAtPoint(RichEdit& edit, int32_t x, int32_t y, std::string* url, std::string* target);
// "event:" links (any case, after leading white space) of a field with a
// script object dispatch "link" with the rest; others are navigated to.
void openLink(RichEdit& edit, PointerContext& context, const std::string& url, const std::string& target);

// Focus: loss remembers the selection (fields with a script object) and
// collapses it at 0 unless alwaysShowSelection; gain brings it back (the
// same fields) and tells the host where the caret is. Both clear the
// focus owner.
void focusChanged(RichEdit& edit, PointerContext& context, bool gained);
void focusLost(RichEdit& edit, PointerContext& context);
void rememberSelection(RichEdit& edit);
// Both remembered ends negative: the whole text.
void restoreSelection(RichEdit& edit);

}  // namespace tq::text
