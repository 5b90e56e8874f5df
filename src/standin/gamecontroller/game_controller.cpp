#include "standin/gamecontroller/game_controller.h"

#include <algorithm>
#include <cmath>

#include "standin/foundation/foundation.h"

namespace tq::standin::gamecontroller {

namespace {

std::vector<Ref<GCController>>& connected() {
  static auto* list = new std::vector<Ref<GCController>>();
  return *list;
}

GCController* find(const std::string& hostId) {
  for (const Ref<GCController>& c : connected())
    if (c->hostId() == hostId) return c.get();
  return nullptr;
}

float clamped(double v, double lo, double hi) { return float(std::clamp(v, lo, hi)); }

}  // namespace

void GCControllerButtonInput::report(float value) {
  value_ = value;
  if (handler_) {
    Handler h = handler_;
    h(this, value_, value_ > 0);
  }
}

void GCControllerAxisInput::report(float value) {
  value_ = value;
  if (handler_) {
    Handler h = handler_;
    h(this, value_);
  }
}

GCControllerDirectionPad::GCControllerDirectionPad()
    : x_(new GCControllerAxisInput()),
      y_(new GCControllerAxisInput()),
      up_(new GCControllerButtonInput()),
      down_(new GCControllerButtonInput()),
      left_(new GCControllerButtonInput()),
      right_(new GCControllerButtonInput()) {}

GCGamepad::GCGamepad()
    : dpad_(new GCControllerDirectionPad()),
      a_(new GCControllerButtonInput()),
      b_(new GCControllerButtonInput()),
      x_(new GCControllerButtonInput()),
      y_(new GCControllerButtonInput()),
      leftShoulder_(new GCControllerButtonInput()),
      rightShoulder_(new GCControllerButtonInput()) {}

GCControllerButtonInput* GCGamepad::buttonNamed(std::string_view name) const {
  if (name == "buttonA") return a_.get();
  if (name == "buttonB") return b_.get();
  if (name == "buttonX") return x_.get();
  if (name == "buttonY") return y_.get();
  if (name == "leftShoulder") return leftShoulder_.get();
  if (name == "rightShoulder") return rightShoulder_.get();
  return nullptr;
}

GCExtendedGamepad::GCExtendedGamepad()
    : leftStick_(new GCControllerDirectionPad()),
      rightStick_(new GCControllerDirectionPad()),
      leftTrigger_(new GCControllerButtonInput()),
      rightTrigger_(new GCControllerButtonInput()) {}

GCControllerButtonInput* GCExtendedGamepad::buttonNamed(std::string_view name) const {
  if (name == "leftTrigger") return leftTrigger_.get();
  if (name == "rightTrigger") return rightTrigger_.get();
  return GCGamepad::buttonNamed(name);
}

GCController::GCController(std::string hostId, std::string vendorName, bool hasVendorName, GCProfile profile)
    : hostId_(std::move(hostId)), vendor_(std::move(vendorName)), hasVendor_(hasVendorName) {
  if (profile == GCProfile::kExtended) extended_ = Ref<GCExtendedGamepad>(new GCExtendedGamepad());
  if (profile == GCProfile::kGamepad) gamepad_ = Ref<GCGamepad>(new GCGamepad());
}

void GCController::pressPause() {
  if (paused_) {
    PausedHandler h = paused_;
    h(this);
  }
}

std::vector<GCController*> GCController::controllers() {
  std::vector<GCController*> out;
  for (const Ref<GCController>& c : connected()) out.push_back(c.get());
  return out;
}

bool connectController(const std::string& hostId, const std::string* vendorName, GCProfile profile) {
  if (find(hostId)) return false;
  Ref<GCController> c(new GCController(hostId, vendorName ? *vendorName : std::string(), vendorName != nullptr, profile));
  connected().push_back(c);
  foundation::NSNotificationCenter::defaultCenter().postNotificationName(kGCControllerDidConnectNotification, c.get());
  return true;
}

bool disconnectController(const std::string& hostId) {
  auto& list = connected();
  auto at = std::find_if(list.begin(), list.end(), [&](const Ref<GCController>& c) { return c->hostId() == hostId; });
  if (at == list.end()) return false;
  // Kept alive through the notification.
  Ref<GCController> c = *at;
  list.erase(at);
  foundation::NSNotificationCenter::defaultCenter().postNotificationName(kGCControllerDidDisconnectNotification, c.get());
  return true;
}

bool reportControllerInput(const std::string& hostId, std::string_view element, double value) {
  GCController* c = find(hostId);
  if (!c || std::isnan(value)) return false;
  if (element == "pause") {
    if (value > 0) c->pressPause();
    return true;
  }
  GCGamepad* pad = c->extendedGamepad();
  if (!pad) pad = c->gamepad();
  if (!pad) return false;
  auto stick = [&](std::string_view prefix) -> GCControllerDirectionPad* {
    if (element.substr(0, prefix.size()) != prefix) return nullptr;
    if (prefix == "dpad.") return pad->dpad();
    if (!c->extendedGamepad()) return nullptr;
    return prefix == "leftThumbstick." ? c->extendedGamepad()->leftThumbstick() : c->extendedGamepad()->rightThumbstick();
  };
  for (std::string_view prefix : {"dpad.", "leftThumbstick.", "rightThumbstick."}) {
    GCControllerDirectionPad* d = stick(prefix);
    if (!d) continue;
    const std::string_view part = element.substr(prefix.size());
    if (part == "x" && prefix != "dpad.") return d->xAxis()->report(clamped(value, -1, 1)), true;
    if (part == "y" && prefix != "dpad.") return d->yAxis()->report(clamped(value, -1, 1)), true;
    if (prefix == "dpad.") {
      GCControllerButtonInput* b = part == "up"      ? d->up()
                                   : part == "down"  ? d->down()
                                   : part == "left"  ? d->left()
                                   : part == "right" ? d->right()
                                                     : nullptr;
      if (b) return b->report(clamped(value, 0, 1)), true;
    }
    return false;
  }
  if (GCControllerButtonInput* b = pad->buttonNamed(element)) return b->report(clamped(value, 0, 1)), true;
  return false;
}

void disconnectAllControllers() {
  while (!connected().empty()) disconnectController(connected().front()->hostId());
}

}  // namespace tq::standin::gamecontroller
