// The native half of the input events (pointer, touch, gesture, keyboard):
// the script Event's instance with accessors over the record's input data
// (tq::EventInput): local and tap points, movement, tool buttons, touch
// samples, the keyboard's character code and modifier flags. Every input
// event class shares this instance type; each class declares only the
// natives it has.
//
// Stage coordinates follow the record's target node (display objects bind
// theirs, display_natives.h); a non-display target answers 0.
// `updateAfterEvent` stays pending (the player has no update-after-event
// request yet).
#pragma once

#include <cstdint>

#include "Events.native.h"
#include "api_handles.h"

namespace api::natives {

class InputEventObject : public EventObject {
 public:
  InputEventObject(tq::DispatchTable* table, tq::ScriptObject* delegate)
      : EventObject(table, delegate) {}

  double get_localX();
  void set_localX(double v);
  double get_localY();
  void set_localY(double v);
  double get_movementX();
  void set_movementX(double v);
  double get_movementY();
  void set_movementY(double v);
  double getStageX();
  double getStageY();
  double get_tapLocalX();
  void set_tapLocalX(double v);
  double get_tapLocalY();
  void set_tapLocalY(double v);
  double getTapStageX();
  double getTapStageY();
  bool isToolButtonDown(int32_t index);
  // The samples as 32-bit floats in `buffer` (cleared first unless
  // appending); answers the number of samples (floats / 3). Null: 2007.
  uint32_t getSamples(tq::pc::ObjectHandle buffer, bool append);
  uint32_t privateGetSamples(tq::pc::ObjectHandle buffer);
  // The buffer's whole content read as 32-bit floats replaces the samples.
  void setSamples(tq::pc::ObjectHandle buffer);

  uint32_t get_charCode();
  void set_charCode(uint32_t v);
  bool get_ctrlKey();
  void set_ctrlKey(bool v);
  bool get_altKey();
  void set_altKey(bool v);
  bool get_shiftKey();
  void set_shiftKey(bool v);
  bool get_commandKey();
  void set_commandKey(bool v);
  bool get_functionKey();
  void set_functionKey(bool v);

  // TextEvent: the source's native text data, if it has any.
  void copyNativeData(api::glint_events::TextEvent source);

 private:
  // The record's input data (a record is made if the constructor has not
  // run yet). No fields of its own: instances are sized and made as the
  // Event's.
  tq::EventInput& input();
};

// The script object of a player-made pointer, touch, gesture or key event
// (by its record's class number), constructed with the record's values in
// the class's parameter order; null for another class.
tq::ScriptObject* constructInputEventObject(tq::Toplevel* toplevel, tq::Event& event);

}  // namespace api::natives
