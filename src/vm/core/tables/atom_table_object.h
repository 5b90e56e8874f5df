// Collected objects holding one AtomHashtable behind a virtual interface: a
// plain table, one whose keys are held weakly and one whose values are held
// weakly (the storage of dictionaries and of the VM's own caches).
//
// Weak wrapping: a pointer value (object, string, namespace, boxed number) is
// stored as the address of its referent's weak reference tagged 7; other
// values are stored as they are. A wrapped entry whose referent was collected
// is dead and is dropped by enumeration and before the table grows.
#pragma once

#include "gc/collector/gc_object.h"
#include "vm/core/tables/atom_hashtable.h"

namespace tq {

class AtomTableObject : public GCTraceableObject {
 public:
  static AtomTableObject* create(Collector* c, int32_t capacity, bool dontEnumSupport = false);
  ~AtomTableObject() override;
  bool gcTrace(Collector* c, size_t cursor) override;

  virtual int32_t nextIndex(int32_t index) { return table_.nextIndex(index); }
  virtual void put(Atom key, Atom value, Toplevel* toplevel = nullptr) {
    table_.put(key, value, toplevel);
  }
  virtual Atom get(Atom key) { return table_.get(key); }
  virtual Atom remove(Atom key) { return table_.remove(key); }
  virtual bool contains(Atom key) { return table_.contains(key); }
  virtual bool holdsKeysWeakly() const { return false; }
  virtual bool holdsValuesWeakly() const { return false; }
  virtual size_t bytesUsed() const { return table_.bytesUsed(); }
  // The key and value of an enumeration index, as the script sees them.
  virtual Atom keyAt(int32_t index) { return table_.keyAt(index); }
  virtual Atom valueAt(int32_t index) { return table_.valueAt(index); }

  AtomHashtable& table() { return table_; }
  // Reports this object and its slot block as owned by owner, then every
  // live entry (a weakly held key or value unwrapped and marked weak;
  // entries whose referent died are left out).
  void visitReferences(HeapGraphVisitor& visitor, const RcObjectBase* owner) const;

  // The weak form of a value (itself when it is not a pointer value).
  static Atom wrapWeak(Atom value);
  // True for a wrapped word whose referent has died.
  static bool isDeadWrapped(Atom word);
  // The value a wrapped word stands for (undefined when its referent died);
  // other words are answered as they are.
  static Atom unwrapWeak(Atom word);

 protected:
  AtomTableObject(Collector* c, int32_t capacity, bool dontEnumSupport);
  // Deletes every entry whose key (or value) is a dead wrapped word.
  void purgeDead(bool keys);

  AtomHashtable table_;
};

class WeakKeyAtomTableObject final : public AtomTableObject {
 public:
  static WeakKeyAtomTableObject* create(Collector* c, int32_t capacity);
  int32_t nextIndex(int32_t index) override;
  void put(Atom key, Atom value, Toplevel* toplevel = nullptr) override;
  Atom get(Atom key) override { return table_.get(wrapWeak(key)); }
  Atom remove(Atom key) override { return table_.remove(wrapWeak(key)); }
  bool contains(Atom key) override { return table_.contains(wrapWeak(key)); }
  bool holdsKeysWeakly() const override { return true; }
  Atom keyAt(int32_t index) override { return unwrapWeak(table_.keyAt(index)); }

 private:
  WeakKeyAtomTableObject(Collector* c, int32_t capacity) : AtomTableObject(c, capacity, false) {}
};

class WeakValueAtomTableObject final : public AtomTableObject {
 public:
  static WeakValueAtomTableObject* create(Collector* c, int32_t capacity);
  void put(Atom key, Atom value, Toplevel* toplevel = nullptr) override;
  Atom get(Atom key) override;
  Atom remove(Atom key) override;
  bool holdsValuesWeakly() const override { return true; }
  Atom valueAt(int32_t index) override { return unwrapWeak(table_.valueAt(index)); }

 private:
  WeakValueAtomTableObject(Collector* c, int32_t capacity) : AtomTableObject(c, capacity, false) {}
};

// A collected holder of one table without the virtual interface.
class AtomHashtableHolder final : public GCTraceableObject {
 public:
  static AtomHashtableHolder* create(Collector* c, int32_t capacity, bool dontEnumSupport = false);
  ~AtomHashtableHolder() override { table_.destroy(); }
  bool gcTrace(Collector* c, size_t /*cursor*/) override {
    table_.gcTrace(c);
    return false;
  }
  AtomHashtable& table() { return table_; }

 private:
  explicit AtomHashtableHolder(bool dontEnumSupport) : table_(dontEnumSupport) {}
  AtomHashtable table_;
};

}  // namespace tq
