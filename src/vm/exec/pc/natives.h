// What native class records and thunks need: the creators a record names
// and the receiver of a native handler. Native classes are VM code, so this
// header (unlike the rest of vm/exec/pc) includes the object model; only
// the records and thunk files of a library include it, never body files.
#pragma once

#include <new>

#include "vm/core/model/class_closure.h"
#include "vm/core/model/dispatch_table.h"
#include "vm/core/model/script_object.h"
#include "vm/exec/pc/record.h"

namespace tq::pc {

// The generic class-object creator: plain instances, sized by the VM.
inline ClassClosure* createGeneric(DispatchTable* classTable, ScriptObject* delegate) {
  return ClassClosure::createGeneric(classTable, delegate);
}

// Instances of a native class: `Inst(instanceTable, prototype)`.
template <class Inst>
ScriptObject* createNativeInstance(ClassClosure* cls) {
  DispatchTable* itable = cls->instanceVTable();
  void* mem = ScriptObject::allocate(itable, sizeof(Inst));
  return ::new (mem) Inst(itable, cls->prototype());
}

// The class object of a native class: `Cls(classTable, delegate)`, whose
// instances are `Inst`.
template <class Cls, class Inst>
ClassClosure* createNative(DispatchTable* classTable, ScriptObject* delegate) {
  static_assert(std::is_base_of_v<ClassClosure, Cls> && std::is_base_of_v<ScriptObject, Inst>);
  void* mem = ScriptObject::allocate(classTable, sizeof(Cls));
  auto* cls = ::new (mem) Cls(classTable, delegate);
  cls->createPrototypeObject();
  cls->setInstanceCreator(&createNativeInstance<Inst>);
  return cls;
}

// The receiver of a native handler: the VM made it with the record's
// creator, so it is the handler's class.
template <class T>
T* nativeSelf(uint64_t bits) {
  return static_cast<T*>(reinterpret_cast<ScriptObject*>(uintptr_t(bits)));
}

}  // namespace tq::pc
