// The native classes of Accessibility.decl: the accessibility service's
// answers (inactive; updates refused in the main player) and the action
// generator, which takes actions and does nothing. Definitions in
// accessibility_natives.cpp.
#pragma once

#include "api_handles.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"

namespace api::natives {

class AccessibilityClass final : public tq::ClassClosure {
 public:
  AccessibilityClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
  bool get_active() { return false; }
  void sendEvent(api::glint_display::DisplayObject source, uint32_t childID, uint32_t eventType, bool nonHTML);
  void updateProperties();
};

class ActionGeneratorObject final : public tq::ScriptObject {
 public:
  ActionGeneratorObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : ScriptObject(table, delegate) {}
  void generateActions(builtin::Array) {}
};

class ActionGeneratorClass final : public tq::ClassClosure {
 public:
  ActionGeneratorClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

}  // namespace api::natives
