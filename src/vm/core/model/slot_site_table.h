// The slot sites of a block environment: one entry per multiname of the
// block's pool, shared by that block's late-bound property reads and writes
// of the name (the interpreter's get/set instructions with a compile-time
// name, precompiled bodies' late-bound reads and writes of a name of their
// own library). An entry remembers the last receiver type whose binding of
// the name was a declared slot: the type, the slot's info word (offset and
// storage kind) and the binding (Var or Const and the slot index). A read
// whose receiver's traits is the entry's reads the slot at that offset
// without the name's lookup; any other traits (another class, a subclass,
// a class made again) misses, looks the name up and refills the entry.
//
// A type's slot layout never changes once its bindings exist, so the info
// holds for every instance of it. The traits is a traced member: a cached
// traits is kept alive by the entry, so its address cannot be taken by a
// newer traits while the entry names it. The table belongs to one core's
// block environment, so only that core's thread uses it.
//
// The block's call sites are a second table of the same entries: there the
// binding is a declared method (its dispatch id), and a hit calls what the
// receiver's own dispatch table holds at that id, so an override, a method
// environment made later or a debugger's wrapper is what runs.
#pragma once

#include <bit>
#include <cstdint>

#include "gc/collector/gc_object.h"
#include "vm/core/model/script_object.h"
#include "vm/core/traits/traits.h"
#include "vm/core/traits/traits_bindings.h"

namespace tq {

class SlotSiteTable final : public GCTraceableObject {
 public:
  struct Entry {
    GCMember<Traits> traits;
    uint32_t info = 0;
    Binding binding = 0;
  };

  static SlotSiteTable* create(Collector* c, uint32_t count);
  ~SlotSiteTable() override;
  bool gcTrace(Collector* c, size_t cursor) override;

  uint32_t count() const { return count_; }
  // Null for an index past the pool's names.
  Entry* entry(uint32_t index) const { return index < count_ ? &entries()[index] : nullptr; }
  void fill(Entry* e, Traits* t, uint32_t info, Binding b);
  // Forgets the entry (its traits is no longer kept by it).
  void clear(Entry* e);

 private:
  explicit SlotSiteTable(uint32_t count) : count_(count) {}
  Entry* entries() const { return reinterpret_cast<Entry*>(const_cast<SlotSiteTable*>(this) + 1); }
  uint32_t count_;
};

// The hit paths. A read answers the slot when `receiver` is an object of
// the entry's type (`table` is the environment's, empty before the first
// fill); a write stores through the slot's own barriered write when that
// type's binding is a writable slot. False: the caller takes the filling
// path. Every dispatch table has its traits (it is made from one), so an
// empty entry (null traits) never matches an object.

// A non-null object word in one compare: after taking off the object tag
// and the first aligned address, the rotation moves any other tag bits to
// the top, and the null object word wraps to a large number.
inline bool slotSiteObject(Atom a) {
  return std::rotr(uint64_t(a) - (kAtomObject + 8), 3) < (uint64_t(1) << 60);
}

inline bool slotSiteRead(const SlotSiteTable* table, uint32_t index, Atom receiver, Atom* out) {
  if (index >= table->count() || !slotSiteObject(receiver)) return false;
  const SlotSiteTable::Entry* e = table->entry(index);
  auto* o = static_cast<ScriptObject*>(atomPointer(receiver));
  if (o->vtable()->traits() != e->traits.get()) return false;
  *out = o->getSlotAtomByInfo(e->info);
  return true;
}

// A call site's hit: the method environment the receiver's own table holds
// at the remembered method's dispatch id, when `receiver` is an object of
// the entry's type; else null. The environment is read from the receiver's
// table on every call, so nothing but the type is remembered.
inline MethodEnv* callSiteMethod(const SlotSiteTable* table, uint32_t index, Atom receiver) {
  if (index >= table->count() || !slotSiteObject(receiver)) return nullptr;
  const SlotSiteTable::Entry* e = table->entry(index);
  DispatchTable* vt = static_cast<ScriptObject*>(atomPointer(receiver))->vtable();
  if (vt->traits() != e->traits.get()) return nullptr;
  return vt->methodEnv(bindingIndex(e->binding));
}

inline bool slotSiteWrite(const SlotSiteTable* table, uint32_t index, Atom receiver, Atom value) {
  if (index >= table->count() || !slotSiteObject(receiver)) return false;
  const SlotSiteTable::Entry* e = table->entry(index);
  auto* o = static_cast<ScriptObject*>(atomPointer(receiver));
  if (o->vtable()->traits() != e->traits.get() || bindingKind(e->binding) != BindingKind::Var) return false;
  o->setSlotAtom(bindingIndex(e->binding), value);
  return true;
}

}  // namespace tq
