// WindowInput: what a window host forwards its input and screen-update
// entries to. The host sits below the display list and the player core, so
// it cannot run them itself; the stage's input layer
// (player/display/input, `StageInput`) fills this interface and installs
// itself on the host. A host without one answers false to every entry.
//
// The records are the player core's (`TouchEventData`, `GestureEventRecord`
// in player/core/player/pointer_dispatch.h) and the key record
// (`GlintKey`, declared by the key-input code); the host only passes them
// through by reference.
//
// PointerFilter: an object that may consume a pointer action before the
// player sees it (the host keeps the list, the input layer runs it).
#pragma once

#include <cstdint>

namespace tq {

struct TouchEventData;
struct GestureEventRecord;
struct GlintKey;
class TextInputClient;
class WindowScreen;

class PointerFilter {
 public:
  // Each answers true when it consumed the action (window pixels).
  virtual bool filterDown(int32_t x, int32_t y) { return false; }
  virtual bool filterMove(int32_t x, int32_t y) { return false; }
  virtual bool filterUp(int32_t x, int32_t y) { return false; }

 protected:
  ~PointerFilter() = default;
};

class WindowInput {
 public:
  // Pointer entries, window pixels; each answers whether anything in the
  // player reacted.
  virtual bool mouseMove(int32_t x, int32_t y, bool force, bool buttonDown) = 0;
  virtual bool mouseDown(int32_t x, int32_t y, int32_t clickCount) = 0;
  virtual bool mouseUp(int32_t x, int32_t y, int32_t clickCount) = 0;
  virtual bool doubleClick(int32_t x, int32_t y, int32_t clickCount) = 0;
  virtual bool touch(const TouchEventData& record) = 0;
  virtual bool gesture(const GestureEventRecord& record) = 0;
  // The tracking step (button and focus tracking at a point); the frame
  // step's re-test calls it too.
  virtual bool trackPointer(int32_t x, int32_t y, bool buttonDown, int32_t clickCount) = 0;
  // The cursor the pointer state asks for (0 none, 1 arrow, 2 button,
  // 3 hand, 4 ibeam).
  virtual int32_t computeCursor() { return 1; }

  // Key entries (filled by the key-input code).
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

  // The platform changed the window's display state (in full screen, with
  // keyboard interaction): the stage's script object hears of it.
  virtual void fullScreenChanged(bool on, bool interactive) {}

  // The per-window step of the frame's screen update (filled by the screen
  // update code; false: nothing was presented).
  // The text input of the object that has the text focus (null: none).
  virtual TextInputClient* textInput() { return nullptr; }
  virtual bool updateScreen() { return false; }
  // Checks or makes the window's display context without drawing (a
  // platform window's first display request); false without one.
  virtual bool updateDisplayContext() { return false; }
  // Whether the window's display context exists now.
  virtual bool hasDisplayContext() { return false; }
  // The window's screen update and its display context (null: none).
  virtual WindowScreen* screen() { return nullptr; }

 protected:
  ~WindowInput() = default;
};

}  // namespace tq
