// Dictionary: a dynamic object whose properties may be keyed by objects,
// compared by identity. Its dynamic-property table is a separate table
// object the instance points to (the class marks its instance type so), a
// plain one or, after init(true), one holding its object keys through their
// canonical weak references: an entry whose key object was collected is
// invisible to lookups and dropped by enumeration and before the table
// grows.
//
// Object keys go to the table object; every other key (strings, numbers,
// booleans, null, undefined) takes the ordinary path into the same table,
// with its key conversions.
//
// The object encoder reads the table through `tableObject()` and the weak
// setting through its `holdsKeysWeakly()`.
#pragma once

#include <cstdint>

#include "vm/core/model/class_closure.h"
#include "vm/core/tables/atom_table_object.h"
#include "vm/exec/pc/record.h"

namespace tq {

class DictionaryObject final : public ScriptObject {
 public:
  static ScriptObject* createInstance(ClassClosure* cls);
  DictionaryObject(DispatchTable* table, ScriptObject* delegate) : ScriptObject(table, delegate) {}

  // The native behind the script constructor: a new table (weak keys or
  // not), replacing any the instance had.
  void init(bool weakKeys);
  // The instance's table object, made as a plain table when it has none.
  AtomTableObject* tableObject();

  Atom getAtomProperty(Atom name) override;
  void setAtomProperty(Atom name, Atom value) override;
  bool deleteAtomProperty(Atom name) override;
  bool hasAtomProperty(Atom name) override;
  int32_t nextNameIndex(int32_t index) override;
  Atom nextName(int32_t index) override;
  Atom nextValue(int32_t index) override;

 private:
  AtomTableObject** tableSlot() const;
  void install(AtomTableObject* t);
};

class DictionaryClass final : public ClassClosure {
 public:
  static constexpr uint32_t kClassNumber = 46;
  // Marks the instance type as keeping its table by pointer and installs
  // the instance creator.
  static ClassClosure* createClass(DispatchTable* classTable, ScriptObject* delegate);
  using ClassClosure::ClassClosure;
};

extern const NativeClassRecord kDictionaryNativeClassRecord;

}  // namespace tq
