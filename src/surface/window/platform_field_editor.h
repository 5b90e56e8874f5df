// Native editing of text fields: on a touch platform the focused input
// field is edited through a native control over it (soft keyboard, input
// methods), and what the user edits there is written back into the field.
//
// `NativeEditField` is the field's half (the text fields' script layer
// implements it, stateless: each call names the field, the object its weak
// reference yields); `PlatformFieldEditor` is the platform's (installed at
// start-up; none: fields take keys only). The editor keeps the field only
// through the weak reference it is given (no pointer to collected memory)
// and ends the session once that no longer yields the field. Main thread only; every call into the field
// is made inside the player (the callers of the platform's input enter it).
#pragma once

#include <cstdint>
#include <string>

#include "geometry/geometry.h"

namespace tq {

class GCWeakRef;

// The field's look where the caret is, copied into the control so that the
// native text lines up with the field's.
struct NativeFieldLook {
  std::string face;        // the font's name as the field has it ("_sans"); "" none
  double pixelSize = 12;   // the font's height on the window, pixels
  bool bold = false;
  bool italic = false;
  uint32_t color = 0xFF000000u;  // ARGB
  int32_t align = 0;             // 0 left, 1 right, 2 center (3 justify: left)
  int32_t leftMargin = 0;        // the paragraph's, twips
  // The field's scale on the stage (its own and its parents' scales).
  double scaleX = 1;
  double scaleY = 1;
};

// The soft keyboard's changes, as the field hears them.
enum class SoftKeyboardChange : int32_t { kHidden = 0, kShown = 1, kShowing = 2 };

class NativeEditField {
 public:
  // The whole text, line breaks as "\n".
  virtual std::u16string nativeText(void* field) = 0;
  virtual int32_t nativeMaxChars(void* field) = 0;  // 0 or less: no limit
  virtual bool nativePassword(void* field) = 0;
  virtual bool nativeMultiline(void* field) = 0;
  // 0 default, 1 punctuation, 2 url, 3 number, 4 contact, 5 email, 6 phone,
  // 7 decimalpad.
  virtual int32_t nativeKeyboard(void* field) = 0;
  virtual void nativeSelection(void* field, int64_t* start, int64_t* end) = 0;
  // Units the field's restrict accepts (line ends always pass), then the
  // "textInput" event for non-empty text: false when either refuses.
  virtual bool nativeAccepts(void* field, const std::u16string& replacement) = 0;
  // The control's whole text becomes the field's; "change" goes to the
  // script once when the text differs. The selection follows.
  virtual void nativeReplaceText(void* field, const std::u16string& text, int64_t selStart, int64_t selEnd) = 0;
  // The return key of a single-line field: Enter down and up to the stage,
  // and the field gives up the focus.
  virtual void nativeReturn(void* field) = 0;
  // Whether the field still has the stage's focus (script may move it).
  virtual bool nativeFocused(void* field) = 0;
  // The field's box on the window in pixels.
  virtual SRECT nativeBounds(void* field) = 0;
  virtual NativeFieldLook nativeLook(void* field) = 0;
  // False while the field's window is in full screen without keyboard
  // interaction: no keyboard is offered then.
  virtual bool nativeKeyboardAllowed(void* field) = 0;
  // The version of the content the field belongs to (0: none known, every
  // compatibility rule on).
  virtual int32_t nativeMovieVersion(void* field) = 0;
  // In full screen over a source rectangle (the stage drawn at that
  // rectangle's size, then stretched over the view): the stretch, the
  // smaller of the view's width and height over the rectangle's (view
  // pixels per stage pixel). 0 when no such stretch applies.
  virtual double nativeFullScreenFactor(void* field) { return 0; }
  // A multi-line field's first visible line and the largest it may take
  // (0-based), and a new first visible line (already within them).
  virtual void nativeScroll(void* field, int32_t* firstLine, int32_t* maxLine) { *firstLine = *maxLine = 0; }
  virtual void nativeSetScroll(void* field, int32_t firstLine) {}
  // The user moved the selection in the native control: the field takes
  // it as script's setSelection would (scrolling its caret into view).
  virtual void nativeSetSelection(void* field, int64_t start, int64_t end) {}
  // Dispatches the soft keyboard's event to the field (bubbling):
  // kShowing "softKeyboardActivating" (cancelable: answers whether a
  // listener prevented it), kShown "softKeyboardActivate", kHidden
  // "softKeyboardDeactivate" (the stage's focus as related object). The
  // stage's keyboard area becomes `pixels` (window pixels) when shown,
  // empty otherwise.
  virtual bool nativeSoftKeyboardEvent(void* field, SoftKeyboardChange change, const SRECT& pixels,
                                       bool userTriggered) = 0;

 protected:
  ~NativeEditField() = default;
};

class PlatformFieldEditor {
 public:
  virtual ~PlatformFieldEditor() = default;
  // Starts a session for the field (null: ends the current one). `alive`
  // is the field's weak reference. True when the request was handled;
  // false when no keyboard may be shown (full screen without keys).
  virtual bool showSoftKeyboard(NativeEditField* field, GCWeakRef* alive) = 0;
  virtual bool isKeyboardActive() = 0;
  // Whether a point of the stage view (points) lies on the soft keyboard:
  // the stage view gives touches there to the keyboard, not the stage.
  virtual bool isTouchPointInsideSoftKeyboardViewArea(double x, double y) { return false; }
  // Once a frame, after the frame's scripts (the player calls it at a
  // point where script may run): a session whose field has lost the focus
  // ends (its keyboard goes, "softKeyboardDeactivate" follows), and the
  // control follows a field that moved or changed size.
  virtual void frameService() {}
};

void installPlatformFieldEditor(PlatformFieldEditor* editor);
PlatformFieldEditor* platformFieldEditor();

}  // namespace tq
