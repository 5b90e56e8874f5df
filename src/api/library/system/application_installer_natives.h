// ApplicationInstaller's native half: installing is not offered here, so
// install does nothing, nothing is installed and no digest is made.
#pragma once

#include "api/library/events/Events.native.h"
#include "vm/core/model/class_closure.h"

namespace api::natives {

class ApplicationInstallerObject : public EventDispatcherObject {
 public:
  ApplicationInstallerObject(tq::DispatchTable* table, tq::ScriptObject* delegate)
      : EventDispatcherObject(table, delegate) {}
  void install(tq::String*) {}
  bool get_isInstalled() { return false; }
};

class ApplicationInstallerClass : public tq::ClassClosure {
 public:
  ApplicationInstallerClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
  tq::String* stringsDigest(tq::pc::ObjectHandle) { return nullptr; }
  tq::String* iconDigest(tq::pc::ObjectHandle) { return nullptr; }
};

}  // namespace api::natives
