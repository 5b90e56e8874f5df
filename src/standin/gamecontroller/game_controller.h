#pragma once
// The game controller framework's stand-in: controllers, their gamepad and
// extended gamepad profiles, buttons, axes and direction pads with
// value-changed handlers, the pause handler, and the connect and
// disconnect notifications.
//
// Controllers are the host's: a scenario's `gamepad connect`, `gamepad
// disconnect` and `gamepad <id> <control> <value>` lines, or SDL2's game
// controllers in a window (`standin/host/window.h` hands their events
// here). A connect posts "GCControllerDidConnectNotification" on the
// default notification center with the controller as its object, a
// disconnect "GCControllerDidDisconnectNotification"; a report sets the
// element's value (clamped to its range: buttons 0 to 1, axes -1 to 1) and
// calls its handler, also when the value is unchanged, as the framework
// does. Everything runs at once on the calling turn of the main run loop.
//
// Main thread only.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "standin/corefoundation/object.h"

namespace tq::standin::gamecontroller {

inline constexpr const char* kGCControllerDidConnectNotification = "GCControllerDidConnectNotification";
inline constexpr const char* kGCControllerDidDisconnectNotification = "GCControllerDidDisconnectNotification";

class GCControllerButtonInput : public Object {
 public:
  using Handler = std::function<void(GCControllerButtonInput*, float value, bool pressed)>;
  float value() const { return value_; }
  bool isPressed() const { return value_ > 0; }
  void setValueChangedHandler(Handler h) { handler_ = std::move(h); }
  void report(float value);

 private:
  float value_ = 0;
  Handler handler_;
};

class GCControllerAxisInput : public Object {
 public:
  using Handler = std::function<void(GCControllerAxisInput*, float value)>;
  float value() const { return value_; }
  void setValueChangedHandler(Handler h) { handler_ = std::move(h); }
  void report(float value);

 private:
  float value_ = 0;
  Handler handler_;
};

class GCControllerDirectionPad : public Object {
 public:
  GCControllerDirectionPad();
  GCControllerAxisInput* xAxis() const { return x_.get(); }
  GCControllerAxisInput* yAxis() const { return y_.get(); }
  GCControllerButtonInput* up() const { return up_.get(); }
  GCControllerButtonInput* down() const { return down_.get(); }
  GCControllerButtonInput* left() const { return left_.get(); }
  GCControllerButtonInput* right() const { return right_.get(); }

 private:
  Ref<GCControllerAxisInput> x_, y_;
  Ref<GCControllerButtonInput> up_, down_, left_, right_;
};

// The gamepad profile: the direction pad, four face buttons, two shoulders.
class GCGamepad : public Object {
 public:
  GCGamepad();
  GCControllerDirectionPad* dpad() const { return dpad_.get(); }
  // "buttonA", "buttonB", "buttonX", "buttonY", "leftShoulder",
  // "rightShoulder" (and on the extended profile "leftTrigger",
  // "rightTrigger"); null for other names.
  virtual GCControllerButtonInput* buttonNamed(std::string_view name) const;

 private:
  Ref<GCControllerDirectionPad> dpad_;
  Ref<GCControllerButtonInput> a_, b_, x_, y_, leftShoulder_, rightShoulder_;
};

// The extended profile adds two thumbsticks and two triggers.
class GCExtendedGamepad final : public GCGamepad {
 public:
  GCExtendedGamepad();
  GCControllerDirectionPad* leftThumbstick() const { return leftStick_.get(); }
  GCControllerDirectionPad* rightThumbstick() const { return rightStick_.get(); }
  GCControllerButtonInput* buttonNamed(std::string_view name) const override;

 private:
  Ref<GCControllerDirectionPad> leftStick_, rightStick_;
  Ref<GCControllerButtonInput> leftTrigger_, rightTrigger_;
};

enum class GCProfile { kExtended, kGamepad, kNone };

class GCController final : public Object {
 public:
  GCController(std::string hostId, std::string vendorName, bool hasVendorName, GCProfile profile);
  // Null when the controller gives no vendor name.
  const std::string* vendorName() const { return hasVendor_ ? &vendor_ : nullptr; }
  // The extended profile (null when it has another); the gamepad profile
  // is null for an extended controller, as the framework's newer ones.
  GCExtendedGamepad* extendedGamepad() const { return extended_.get(); }
  GCGamepad* gamepad() const { return gamepad_.get(); }
  using PausedHandler = std::function<void(GCController*)>;
  void setControllerPausedHandler(PausedHandler h) { paused_ = std::move(h); }
  void pressPause();
  const std::string& hostId() const { return hostId_; }
  // The connected controllers, in connection order.
  static std::vector<GCController*> controllers();

 private:
  std::string hostId_;
  std::string vendor_;
  bool hasVendor_;
  Ref<GCExtendedGamepad> extended_;
  Ref<GCGamepad> gamepad_;
  PausedHandler paused_;
};

// The host's side. A connect with an id that is connected already, a
// disconnect or report for one that is not, and a report naming no element
// of the controller's profile answer false and change nothing. Element
// names: "pause", "buttonA", "buttonB", "buttonX", "buttonY",
// "leftShoulder", "rightShoulder", "leftTrigger", "rightTrigger",
// "dpad.up", "dpad.down", "dpad.left", "dpad.right", "leftThumbstick.x",
// "leftThumbstick.y", "rightThumbstick.x", "rightThumbstick.y".
bool connectController(const std::string& hostId, const std::string* vendorName,
                       GCProfile profile = GCProfile::kExtended);
bool disconnectController(const std::string& hostId);
bool reportControllerInput(const std::string& hostId, std::string_view element, double value);
// Every controller goes (tests; the host's end).
void disconnectAllControllers();

}  // namespace tq::standin::gamecontroller
