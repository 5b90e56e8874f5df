#include "vm/core/tables/atom_table_object.h"

#include <new>

#include "gc/collector/heap_graph.h"

namespace tq {

namespace {

// Pointer values: a non-null object, string, namespace or boxed double, or a
// boxed float.
bool isPointerValue(Atom a) {
  uint32_t t = atomTag(a);
  if ((t >= kAtomObject && t <= kAtomNamespace) || t == kAtomDouble) return a >= 8;
  return atomIsFloat(a);
}

}  // namespace

Atom AtomTableObject::wrapWeak(Atom value) {
  if (!isPointerValue(value)) return value;
  GCWeakRef* ref = gcGetWeakRef(atomPointer(value));
  return reinterpret_cast<Atom>(ref) | kAtomDouble;
}

bool AtomTableObject::isDeadWrapped(Atom word) {
  if (atomTag(word) != kAtomDouble || word < 8) return false;
  return static_cast<GCWeakRef*>(atomPointer(word))->get() == nullptr;
}

Atom AtomTableObject::unwrapWeak(Atom word) {
  if (atomTag(word) != kAtomDouble || word < 8) return word;
  void* referent = static_cast<GCWeakRef*>(atomPointer(word))->get();
  if (!referent) return kUndefinedAtom;
  // Rebuild the value word with its own tag: counted objects know theirs; a
  // pointer-free referent is a boxed float (float cell block) or a boxed
  // double.
  if (gcHeaderOf(referent)->referenceCounted) return static_cast<RcObjectBase*>(referent)->toAtom();
  if (gcHeaderOf(referent)->tag == kFloatCellBlockTag)
    return reinterpret_cast<Atom>(referent) | kAtomSpecial;
  return reinterpret_cast<Atom>(referent) | kAtomDouble;
}

AtomTableObject::AtomTableObject(Collector* c, int32_t capacity, bool dontEnumSupport)
    : table_(dontEnumSupport) {
  table_.initialize(c, capacity);
}

AtomTableObject* AtomTableObject::create(Collector* c, int32_t capacity, bool dontEnumSupport) {
  return new (c) AtomTableObject(c, capacity, dontEnumSupport);
}

AtomTableObject::~AtomTableObject() {
  table_.destroy();
}

void AtomTableObject::visitReferences(HeapGraphVisitor& visitor, const RcObjectBase* owner) const {
  visitor.visitBlock(owner, this);
  bool weakKeys = holdsKeysWeakly(), weakValues = holdsValuesWeakly();
  if (!weakKeys && !weakValues) {
    table_.visitReferences(visitor, owner);
    return;
  }
  // The weak tables take no don't-enumerate marks: key words are as stored.
  if (!table_.slotBlock()) return;
  visitor.visitBlock(owner, table_.slotBlock());
  for (int32_t pair = 0, n = table_.pairCount(); pair < n; ++pair) {
    Atom k = table_.keyWordAt(pair), v = table_.valueWordAt(pair);
    if (!AtomHashtable::isLiveKeyWord(k) || (weakKeys && isDeadWrapped(k)) || (weakValues && isDeadWrapped(v)))
      continue;
    Atom key = weakKeys ? unwrapWeak(k) : k, value = weakValues ? unwrapWeak(v) : v;
    visitor.visitValue(owner, key, key != k);
    visitor.visitValue(owner, value, value != v);
  }
}

bool AtomTableObject::gcTrace(Collector* c, size_t /*cursor*/) {
  table_.gcTrace(c);
  return false;
}

void AtomTableObject::purgeDead(bool keys) {
  for (int32_t p = 0, n = table_.pairCount(); p < n; ++p) {
    Atom k = table_.keyWordAt(p);
    if (!AtomHashtable::isLiveKeyWord(k)) continue;
    if (isDeadWrapped(keys ? k : table_.valueWordAt(p))) table_.removePair(p);
  }
}

// Whether adding one more key makes the table grow (see AtomHashtable::put).
static bool putWouldGrow(AtomHashtable& t, Atom key) {
  int32_t j = t.find(key);
  if (j >= 0 && t.keyWordAt(j) != AtomHashtable::kEmpty) return false;
  return int64_t(t.size() + 1) * 5 + 5 >= int64_t(t.capacityWords()) * 2;
}

WeakKeyAtomTableObject* WeakKeyAtomTableObject::create(Collector* c, int32_t capacity) {
  return new (c) WeakKeyAtomTableObject(c, capacity);
}

void WeakKeyAtomTableObject::put(Atom key, Atom value, Toplevel* toplevel) {
  Atom k = wrapWeak(key);
  // Dead keys go first, so the growth rehashes them away (same capacity when
  // enough died) instead of doubling.
  if (putWouldGrow(table_, k)) purgeDead(true);
  table_.put(k, value, toplevel);
}

int32_t WeakKeyAtomTableObject::nextIndex(int32_t index) {
  for (;;) {
    int32_t next = table_.nextIndex(index);
    if (!next) return 0;
    if (!isDeadWrapped(table_.keyAt(next))) return next;
    // The dead entry leaves the numbering: the same index now names the
    // following entry.
    table_.removeAt(next);
  }
}

WeakValueAtomTableObject* WeakValueAtomTableObject::create(Collector* c, int32_t capacity) {
  return new (c) WeakValueAtomTableObject(c, capacity);
}

void WeakValueAtomTableObject::put(Atom key, Atom value, Toplevel* toplevel) {
  if (putWouldGrow(table_, key)) purgeDead(false);
  table_.put(key, wrapWeak(value), toplevel);
}

Atom WeakValueAtomTableObject::get(Atom key) {
  Atom stored = table_.get(key);
  if (isDeadWrapped(stored)) {
    remove(key);
    return kUndefinedAtom;
  }
  return unwrapWeak(stored);
}

Atom WeakValueAtomTableObject::remove(Atom key) {
  return unwrapWeak(table_.remove(key));
}

AtomHashtableHolder* AtomHashtableHolder::create(Collector* c, int32_t capacity,
                                                 bool dontEnumSupport) {
  auto* h = new (c) AtomHashtableHolder(dontEnumSupport);
  h->table().initialize(c, capacity);
  return h;
}

}  // namespace tq
