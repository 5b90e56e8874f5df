// Native halves of the error classes: one class-object type for Error and
// its eleven core subclasses (calling one constructs, as `Error("x")` does),
// and ErrorObject, the instance type, which keeps the call stack captured
// when it was made for getStackTrace. Error's own prototype is an Error
// instance (its name and message are slots); the subclasses' are plain
// objects.
#pragma once

#include <cstdint>

#include "gc/collector/gc_object.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"

namespace tq {

class StackTrace;

// Compatibility bit 19: getStackTrace answers without a debugger attached.
inline constexpr uint32_t kCompatStackTraceWithoutDebugger = 1u << 19;

class ErrorObject : public ScriptObject {
 public:
  // Captures the call stack when a debugger is attached or compatibility
  // bit 19 is set (nothing else reads it).
  ErrorObject(DispatchTable* instanceTable, ScriptObject* delegate);
  ~ErrorObject() override;
  bool gcTrace(Collector* c, size_t cursor) override;

  // Error/getStackTrace: null unless a debugger is attached or bit 19 is
  // set; else the error's text, "\n", then the captured trace's text.
  String* getStackTrace();
  StackTrace* stackTrace() const { return trace_; }
  // A throw of this object carries the trace captured here, not one taken
  // at the throw.
  bool errorStackTrace(StackTrace** trace) override {
    *trace = trace_;
    return true;
  }

 private:
  GCMember<StackTrace> trace_;
};

class ErrorClassObject : public ClassClosure {
 public:
  // The creator of Error (19) and its core subclasses (20-30): calling the
  // class constructs; instances are ErrorObjects; Error's own prototype is
  // one too.
  static ClassClosure* createClass(DispatchTable* classTable, ScriptObject* delegate);
  ErrorClassObject(DispatchTable* classTable, ScriptObject* delegate);

  // Error$/getErrorMessage: the message template of an error number.
  String* getErrorMessage(int32_t index);
};

}  // namespace tq
