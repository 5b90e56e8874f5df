// What a rich edit asks of the field that owns it. The text field work
// implements it over the player; tests use a fake. Every answer here has a
// neutral default so a rich edit made by script without a movie works.
#pragma once

#include <cstdint>

namespace tq {
class CoreDisplayObject;
}

namespace tq::text {

class RichEditHost {
 public:
  virtual ~RichEditHost() = default;
  // File version of the owning movie.
  virtual uint32_t movieVersion() { return 12; }
  // The player's abort state (a damaged font definition sets it).
  virtual void setAbortState() {}
  virtual bool isAborting() { return false; }
  // Typing overwrites instead of inserting: the process's insert mode is
  // off (edit_commands.h).
  virtual bool overwriteMode();
  // The system's default string encoding is a double-byte one.
  virtual bool doubleByteSystem();
  // The language code of the field's font as the definition record and the
  // movie's fonts give it; 1 when there is no definition or font.
  virtual int32_t fontLanguageCode() { return 1; }
  // The "textInput" event: answers true when a listener prevented it.
  virtual bool dispatchTextInput(const char16_t* text, int32_t n) {
    (void)text;
    (void)n;
    return false;
  }
  // The field has the stage's focus and the platform's native text input
  // is active: only then is the caret rectangle reported.
  virtual bool hasTextInputFocus() { return false; }
  // The caret's box in the field's layout units as shown (scroll taken
  // off, clamped to the text area; a caret is 0 wide). Mapping it to the
  // stage and showing it is the host's.
  virtual void caretRectChanged(int32_t xMin, int32_t yMin, int32_t xMax, int32_t yMax) {
    (void)xMin;
    (void)yMin;
    (void)xMax;
    (void)yMax;
  }
  // An img tag may load its source (sandbox and allowedDomains checks).
  virtual bool mayLoadImage(const char* url) {
    (void)url;
    return false;
  }
  // An inline image left the text with its placeholder: its display object
  // and mask (either may be null) come off the display list.
  virtual void embeddedObjectRemoved(CoreDisplayObject* shown, CoreDisplayObject* mask) {
    (void)shown;
    (void)mask;
  }
};

}  // namespace tq::text
