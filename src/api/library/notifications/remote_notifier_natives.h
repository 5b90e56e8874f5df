// RemoteNotifier's native half: the listener counts that put a notifier on
// its player's list of remote notifiers (the platform's notification
// events reach the notifiers on it) and the platform's subscription.
#pragma once

#include <cstdint>

#include "api/library/events/Events.native.h"
#include "api_handles.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"
#include "vm/exec/pc/handles.h"
#include "vm/exec/pc/value.h"

namespace api::natives {

class RemoteNotifierObject : public EventDispatcherObject {
 public:
  RemoteNotifierObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : EventDispatcherObject(table, delegate) {}

  // A first listener of "status", "notification" or "token" puts the
  // notifier on the list; removing the last of them takes it off. Other
  // types, duplicates and listeners not registered change nothing.
  void addEventListener(tq::String* type, tq::pc::ObjectHandle listener, bool useCapture, int32_t priority,
                        bool useWeakReference);
  void removeEventListener(tq::String* type, tq::pc::ObjectHandle listener, bool useCapture);
  // The styles (a Vector.<String>, or null for none) to the platform's
  // subscription.
  void _subscribeStyles(tq::pc::ObjectHandle styles);
  void unsubscribe();

 private:
  bool listed_ = false;
  int32_t counts_[3] = {0, 0, 0};  // "status", "notification", "token"
};

class RemoteNotifierClass : public tq::ClassClosure {
 public:
  RemoteNotifierClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
  // A new Vector.<String> of the platform's styles on each read (one
  // vector kept for every reader would let one script's change reach the
  // others).
  tq::pc::ObjectHandle get_supportedNotificationStyles();
};

}  // namespace api::natives
