// The native classes of UI.decl and KeyEvents.decl's Keyboard: static
// natives over the stage's input (the cursor request, hiding), the
// player's touch settings and the device's keyboard. Definitions in
// display_natives.cpp.
#pragma once

#include <cstdint>

#include "api_handles.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"

namespace api::natives {

// Instances are never made with state (both classes are static only).
class UiInputObject : public tq::ScriptObject {
 public:
  UiInputObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : ScriptObject(table, delegate) {}
};

class UiInputClass : public tq::ClassClosure {
 public:
  UiInputClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}

  // Mouse. No cursor is shown on this platform: the cursor reads null and
  // its settings are kept for the stage's input (the request, hiding).
  void hide();
  void show();
  bool get_supportsCursor() { return false; }
  bool get_supportsNativeCursor() { return false; }
  tq::String* get_cursor() { return nullptr; }
  void set_cursor(tq::String* value);
  void registerCursor(tq::String* name, api::glint_ui::MouseCursorData cursor) {}
  void unregisterCursor(tq::String* name) {}

  // Multitouch.
  tq::String* get_inputMode();
  void set_inputMode(tq::String* value);
  bool get_supportsTouchEvents();
  bool get_supportsGestureEvents();
  // A new Vector.<String> of the player's gesture names; null without
  // gesture support or names.
  tq::pc::Value get_supportedGestures();
  int32_t get_maxTouchPoints();
  bool get_mapTouchToMouse();
  void set_mapTouchToMouse(bool value);

  // Keyboard: the device's lock keys and keyboards, through the player's
  // platform (a player without one: none, and no on-screen keyboard).
  bool get_capsLock();
  bool get_numLock();
  bool isAccessible();
  bool get_hasVirtualKeyboard();
  tq::String* get_physicalKeyboardType();
};

}  // namespace api::natives

// GameInput, GameInputDevice and GameInputControl.
#include "api/library/ui/GameInput.native.h"
