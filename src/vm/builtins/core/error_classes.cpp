/*
 * Builds the class objects of the error classes and the instances they make. createClass gives the
 * class object its prototype and installs createErrorInstance as the maker of instances. The stack
 * is captured in the instance's constructor and turned into text only when getStackTrace asks;
 * both steps consult traceWanted, each at its own time.
 */
#include "vm/builtins/core/error_classes.h"

#include <new>

#include "vm/core/errors/exception.h"
#include "vm/core/model/dispatch_table.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/pool/constant_pool.h"
#include "vm/core/model/method_env.h"
#include "vm/core/traits/traits.h"

namespace tq {

namespace {

constexpr uint32_t kErrorClassNumber = 19;

bool traceWanted(ScriptCore* core) {
  return core->hasDebugger() || (core->currentCompatibilityBits() & kCompatStackTraceWithoutDebugger);
}

ScriptObject* createErrorInstance(ClassClosure* cls) {
  DispatchTable* itable = cls->instanceVTable();
  void* mem = ScriptObject::allocate(itable, sizeof(ErrorObject));
  return ::new (mem) ErrorObject(itable, cls->prototype());
}

}  // namespace

ErrorObject::ErrorObject(DispatchTable* t, ScriptObject* delegate) : ScriptObject(t, delegate) {
  ScriptCore* c = core();
  if (traceWanted(c)) trace_.set(Collector::collectorOf(this), this, c->captureStackTrace());
}

ErrorObject::~ErrorObject() {
  trace_.set(Collector::collectorOf(this), this, nullptr);
}

bool ErrorObject::gcTrace(Collector* c, size_t cursor) {
  // Reports the trace to the collector, which would otherwise not learn that this object still
  // refers to it.
  trace_.trace(c);
  return ScriptObject::gcTrace(c, cursor);
}

String* ErrorObject::getStackTrace() {
  ScriptCore* c = core();
  if (!traceWanted(c)) return nullptr;
  String* text = c->concatStrings(c->atomToString(toAtom()), c->newStringFromCString("\n"));
  // The trace is null if none was wanted when the error was made, for example before a debugger
  // was attached; the text then ends after the newline.
  if (StackTrace* trace = trace_) text = c->concatStrings(text, StackTrace::format(trace, c));
  return text;
}

ClassClosure* ErrorClassObject::createClass(DispatchTable* classTable, ScriptObject* delegate) {
  // Calling an error class constructs it: Error("x") is new Error("x").
  classTable->traits()->setFlags(tflags::kCallConstructs);
  void* mem = ScriptObject::allocate(classTable, sizeof(ErrorClassObject));
  auto* cls = ::new (mem) ErrorClassObject(classTable, delegate);
  DispatchTable* itable = classTable->instanceTable();
  Toplevel* top = cls->toplevel();
  ConstantPool* builtins = top->builtinEnv()->pool();
  // Only Error itself passes this test; subclasses have other instance traits. The count is
  // checked first because index 19 exists only in a pool of at least 20 classes.
  if (itable && builtins->classCount() > kErrorClassNumber &&
      itable->traits() == builtins->instanceTraits[kErrorClassNumber]) {
    // Error.prototype is an Error instance: its name and message are the
    // slots the class initializer sets, and a for-in lists nothing.
    void* pm = ScriptObject::allocate(itable, sizeof(ErrorObject));
    // Made directly, not through createErrorInstance, which would take the still unset prototype
    // of this class as the delegate.
    cls->setPrototype(::new (pm) ErrorObject(itable, top->objectClass()->prototype()));
  } else {
    cls->createPrototypeObject();
  }
  cls->setInstanceCreator(&createErrorInstance);
  return cls;
}

ErrorClassObject::ErrorClassObject(DispatchTable* t, ScriptObject* d) : ClassClosure(t, d) {}

String* ErrorClassObject::getErrorMessage(int32_t index) {
  return core()->getErrorMessage(index);
}

}  // namespace tq
