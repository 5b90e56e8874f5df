// The native half of NativeWindow: the platform window it owns (the
// recording headless window here, surface/window/native_window.h) and the
// events that window sends back, dispatched on the script object.
#pragma once

#include <memory>

#include "api/library/events/Events.native.h"
#include "surface/window/native_window.h"
#include "vm/core/model/class_closure.h"

namespace tq {
class CorePlayer;
class PlayerScriptCore;
class Toplevel;
}  // namespace tq

namespace api::natives {

class NativeWindowObject : public EventDispatcherObject, public tq::NativeWindowEvents {
 public:
  NativeWindowObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : EventDispatcherObject(table, delegate) {}
  ~NativeWindowObject() override;

  // Null until the window is made, and for a window that was refused.
  tq::NativeWindowCore* window() const { return window_.get(); }
  // The platform window start-up made, else a headless one of its own.
  void makeWindow(const tq::NativeWindowOptions& options, const tq::ScreenRect& screen);
  void adoptWindow(std::shared_ptr<tq::NativeWindowCore> window);

  bool dispatchClosing() override;
  void dispatchClose() override;
  void dispatchBoundsChange(bool moved, bool resized, const tq::ScreenRect& before, const tq::ScreenRect& after) override;
  void dispatchActivation(bool active) override;

 private:
  tq::ScriptObject* dispatchPlain(const char* type, bool cancelable);
  std::shared_ptr<tq::NativeWindowCore> window_;
};

// Runs fn on the root movie's toplevel under the script timeout; an error
// it raises is reported as uncaught. False when nothing ran (no root
// toplevel yet) or fn threw.
bool runOnRootToplevel(tq::CorePlayer* player, void (*fn)(void* context, tq::PlayerScriptCore*, tq::Toplevel*),
                       void* context);

class NativeWindowClass : public tq::ClassClosure {
 public:
  NativeWindowClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

}  // namespace api::natives
