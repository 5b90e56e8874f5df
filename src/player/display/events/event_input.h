// The input data an event record carries besides its type and flags: the
// pointer's local point (and a press-and-tap gesture's tap point), the
// movement since the last pointer event, the tool-button bits and the touch
// samples; the key data of a keyboard event; the native text data of a
// text event. Script constructors and setters store them, the player's
// input dispatch fills them when it makes an event, and `clone` copies what
// its class's constructor takes.
//
// Plain data: the record owns its sample array (malloc memory, floats only),
// so nothing here is collected.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tq {

class CoreDisplayObject;

struct EventInput {
  static constexpr double kUnset = std::numeric_limits<double>::quiet_NaN();

  // Pointer: in the coordinate space of the event's target.
  double localX = kUnset;
  double localY = kUnset;
  double tapLocalX = kUnset;
  double tapLocalY = kUnset;
  double movementX = 0;
  double movementY = 0;
  uint32_t toolButtons = 0;  // bit i: tool button i is down

  // Intermediate points of a touch, three floats per sample (x, y and a
  // third value the platform gives), in pixels: the input dispatch stores
  // them converted.
  std::vector<float> samples;

  // What a player-made pointer or key event's script object is
  // constructed with besides the fields above (they are script fields of
  // the event classes; the record only carries them to the constructor).
  bool buttonDown = false;
  int32_t delta = 0;
  int32_t clickCount = 0;
  bool controlKey = false;
  int32_t touchPointID = 0;
  bool isPrimaryTouchPoint = false;
  double sizeX = kUnset;
  double sizeY = kUnset;
  double pressure = kUnset;
  double timestamp = kUnset;
  bool isTouchPointCanceled = false;
  const char* touchIntent = "unknown";  // static text
  const char* phase = nullptr;          // a gesture's phase (static text)
  // A transform gesture's change (scale, rotation in degrees, offset in
  // pixels) and velocity.
  double gestureScaleX = 1.0;
  double gestureScaleY = 1.0;
  double gestureRotation = 0;
  double gestureOffsetX = 0;
  double gestureOffsetY = 0;
  double gestureVelocity = 0;
  uint32_t keyCode = 0;
  uint32_t keyLocation = 0;

  // Keyboard (natives of the key event).
  uint32_t charCode = 0;
  bool ctrlKey = false;
  bool altKey = false;
  bool shiftKey = false;
  bool commandKey = false;
  bool functionKey = false;

  // Text events: link or composition data the native layer attaches; a
  // copy travels with a cloned text event.
  bool hasTextData = false;
  std::u16string textData;

  // The player's throttle broadcast: its state ("throttle", "pause",
  // "resume"; static text) and target frame rate.
  const char* throttleState = nullptr;
  double targetFrameRate = 0;
  // The player's full-screen event: the display state it reports.
  bool fullScreen = false;
  bool fullScreenInteractive = false;

  bool isToolButtonDown(int32_t index) const {
    return index >= 0 && index < 32 && ((toolButtons >> index) & 1u) != 0;
  }
  void copyTextDataFrom(const EventInput& other) {
    if (!other.hasTextData) return;
    hasTextData = true;
    textData = other.textData;
  }
};

// The stage coordinate of a local point on `target` (null, or a
// dispatcher without a node, answers 0): the point is taken to whole
// twentieths of a pixel, mapped through the matrices of the target and its
// ancestors, and the chosen coordinate divided by 20.
double stageCoordinateOf(const CoreDisplayObject* target, double localX, double localY, bool wantY);

}  // namespace tq
