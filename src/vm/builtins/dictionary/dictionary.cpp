#include "vm/builtins/dictionary/dictionary.h"

#include "vm/core/model/toplevel.h"
#include "vm/core/traits/traits.h"

namespace tq {

const NativeClassRecord kDictionaryNativeClassRecord{
    .classNumber = int32_t(DictionaryClass::kClassNumber),
    .creator = &DictionaryClass::createClass,
    .classSize = uint16_t(sizeof(DictionaryClass)),
    .instanceSize = uint16_t(sizeof(DictionaryObject)),
    .instanceSlotsOffset = uint16_t(sizeof(DictionaryObject)),
    .classSlotsOffset = uint16_t(sizeof(DictionaryClass)),
};

ClassClosure* DictionaryClass::createClass(DispatchTable* classTable, ScriptObject* delegate) {
  if (DispatchTable* itable = classTable->instanceTable()) {
    itable->traits()->setFlags(tflags::kTableByPointer);
    itable->setCreator(&DictionaryObject::createInstance);
  }
  void* mem = ScriptObject::allocate(classTable, sizeof(DictionaryClass));
  auto* cls = ::new (mem) DictionaryClass(classTable, delegate);
  cls->setInstanceCreator(&DictionaryObject::createInstance);
  cls->createPrototypeObject();
  return cls;
}

ScriptObject* DictionaryObject::createInstance(ClassClosure* cls) {
  DispatchTable* itable = cls->instanceVTable();
  void* mem = ScriptObject::allocate(itable, sizeof(DictionaryObject));
  return ::new (mem) DictionaryObject(itable, cls->prototype());
}

AtomTableObject** DictionaryObject::tableSlot() const {
  uint32_t off = traits()->dynamicTableOffset();
  return reinterpret_cast<AtomTableObject**>(reinterpret_cast<uint8_t*>(const_cast<DictionaryObject*>(this)) + off);
}

void DictionaryObject::install(AtomTableObject* t) {
  gcWriteBarrier(Collector::collectorOf(this), this, tableSlot(), t);
}

void DictionaryObject::init(bool weakKeys) {
  Collector* c = Collector::collectorOf(this);
  // No don't-enum marks: they would take the low bit of object keys.
  install(weakKeys ? WeakKeyAtomTableObject::create(c, 2) : AtomTableObject::create(c, 2, false));
}

AtomTableObject* DictionaryObject::tableObject() {
  AtomTableObject** slot = tableSlot();
  if (!*slot) install(AtomTableObject::create(Collector::collectorOf(this), 2, false));
  return *slot;
}

Atom DictionaryObject::getAtomProperty(Atom name) {
  if (!atomIsObject(name)) return ScriptObject::getAtomProperty(name);
  AtomTableObject* t = tableObject();
  return t->contains(name) ? t->get(name) : kUndefinedAtom;
}

void DictionaryObject::setAtomProperty(Atom name, Atom value) {
  if (!atomIsObject(name)) {
    tableObject();  // the ordinary path must not make a table of its own kind
    return ScriptObject::setAtomProperty(name, value);
  }
  tableObject()->put(name, value, toplevel());
}

bool DictionaryObject::deleteAtomProperty(Atom name) {
  if (!atomIsObject(name)) return ScriptObject::deleteAtomProperty(name);
  tableObject()->remove(name);
  return true;
}

bool DictionaryObject::hasAtomProperty(Atom name) {
  if (!atomIsObject(name)) return ScriptObject::hasAtomProperty(name);
  return tableObject()->contains(name);
}

int32_t DictionaryObject::nextNameIndex(int32_t index) {
  return tableObject()->nextIndex(index);
}

Atom DictionaryObject::nextName(int32_t index) {
  AtomTableObject* t = tableObject();
  if (index < 1 || t->table().keyAt(index) == kNullStringAtom) return kNullObjectAtom;
  // A weak key whose object was collected since the index step reads as
  // undefined: its weak reference answers null, never the dead object.
  return t->keyAt(index);
}

Atom DictionaryObject::nextValue(int32_t index) {
  AtomTableObject* t = tableObject();
  if (index < 1 || t->table().keyAt(index) == kNullStringAtom) return kNullObjectAtom;
  return t->valueAt(index);
}

}  // namespace tq
