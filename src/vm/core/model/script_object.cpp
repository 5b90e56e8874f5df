/*
 * Implements the base object of the script runtime, with typed slots, dynamic properties and
 * lookup along the delegate chain, and the scope shapes and chains captured by closures. Memory
 * comes from allocate and the object is constructed in place; the type behind its dispatch table
 * says where slots and dynamic table lie. A property read normalizes the key, probes the object's
 * own table, then asks the delegates through a cache owned by the toplevel. Cached answers hang on
 * one global epoch, so a change to the keys or delegate of a flagged object must move it.
 * Destructor and marker visit reference slots through one shared walk.
 */
#include "vm/core/model/script_object.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gc/collector/heap_graph.h"
#include "gc/collector/zct_inline.h"
#include "vm/core/errors/error_messages.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/multiname.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/pool/constant_pool.h"
#include "vm/core/strings/string.h"
#include "vm/core/tables/atom_table_object.h"
#include "vm/core/traits/traits.h"
#include "vm/core/traits/traits_bindings.h"

namespace tq {

static_assert(sizeof(ScriptObject) == kScriptObjectSize, "types lay slots out after 32 bytes");
static_assert(sizeof(AtomHashtable) <= 16, "an embedded dynamic table takes 16 bytes");

namespace {

// Zeroed memory matters here: the constructor sets the table, the delegate and an embedded dynamic
// table, but leaves the typed slots as they come.
constexpr uint32_t kScriptObjectFlags =
    kGCZero | kGCContainsPointers | kGCFinalize | kGCReferenceCounted | kGCExactlyTraced;
// This is 2^28: indexes below it are keyed by int value, those from it upward by their interned
// decimal String.
constexpr uint32_t kIndexLimit = 0x10000000;

inline bool isObjectWord(Atom a) { return atomTag(a) == kAtomObject; }

// The key-set epoch. Process-wide: the cores on other threads only see
// their caches refill a little more often, and an object dying in a sweep
// can move it without reading its (possibly finalized) type.
std::atomic<uint64_t> gKeySetEpoch{1};

// Set in walkAndFill and not cleared again: an object flagged once keeps moving the epoch after
// its cache entry was overwritten, which costs refills but no wrong answers.
constexpr uint32_t kOnCachedChain = 1;

// Picks the one entry a pair of start and key may use. Different pairs can share an entry, so the
// reader compares both and a later fill simply overwrites the earlier one.
inline uint32_t chainCacheSlot(const ScriptObject* first, Atom key) {
  uint64_t h = (uint64_t(reinterpret_cast<uintptr_t>(first)) >> 4) ^ (uint64_t(key) * 0x9E3779B97F4A7C15ull);
  // The mask works as a remainder because the entry count, 256, is a power of two.
  return uint32_t(h >> 40) & (kChainCacheEntries - 1);
}

}  // namespace

// Hands value-word slots to one callback and counted pointers to the other. The destructor uses it
// to give counts back and gcTrace to mark, so a slot kind missed here would be both leaked and
// left unmarked.
template <class AtomSlotFn, class PointerSlotFn>
void ScriptObject::forEachReferenceSlot(Traits* t, AtomSlotFn atomSlot, PointerSlotFn pointerSlot) {
  // The table's plain copy of the slot infos when it has one (never made
  // here: this runs in reaps and marking, where nothing is allocated).
  DispatchTable* table = vtable_;
  // The copy is used only if it describes the type passed in; otherwise its offsets might belong
  // to another layout.
  const uint32_t* infos = table && table->traits() == t ? table->builtSlotInfos() : nullptr;
  if (infos) {
    // The copy lists the reference slots apart: a type without any (ints,
    // Numbers) is done at once.
    const uint32_t* refs = infos + table->slotInfoCount();
    // The reference words start right behind the ordinary ones: with 5 slots, two of them
    // references, they are infos[5] and infos[6].
    for (uint32_t k = 0, n = table->referenceSlotCount(); k < n; ++k) {
      uint8_t* p = slotAddress(refs[k]);
      if (slotKind(refs[k]) == SlotRepresentation::Atom)
        atomSlot(reinterpret_cast<Atom*>(p));
      else
        pointerSlot(reinterpret_cast<void**>(p));
    }
    return;
  }
  // Slower path for a table whose copy was not built: each slot's kind is tested, not just those
  // of the reference list.
  TraitsBindings* tb = t->fetchBindings();
  const size_t count = tb->slotCount();
  for (size_t i = 0; i < count; ++i) {
    uint32_t info = tb->slot(i).info;
    // A zero word describes no slot: its offset would be 0, the start of the object itself.
    if (!info) continue;
    uint8_t* p = slotAddress(info);
    switch (slotKind(info)) {
      case SlotRepresentation::Atom:
        atomSlot(reinterpret_cast<Atom*>(p));
        break;
      case SlotRepresentation::String:
      case SlotRepresentation::Namespace:
      case SlotRepresentation::Object:
        pointerSlot(reinterpret_cast<void**>(p));
        break;
      // Ints, Booleans and floating-point slots hold raw bits, which must not be taken for
      // pointers.
      default:
        break;
    }
  }
}

// Returns raw memory; no constructor has run. The type's instance size must cover the native
// object, and a dynamic table must start at or behind its end: a 48-byte native class on a type of
// 40 bytes aborts.
void* ScriptObject::allocate(DispatchTable* table, size_t cppSize) {
  Traits* t = table->traits();
  // A type whose slots or dynamic table would overlap the native object was
  // declared with the wrong native size: an internal error.
  if (t->instanceSize() < cppSize || (t->dynamicTableOffset() && t->dynamicTableOffset() < cppSize)) {
    std::fprintf(stderr, "internal error: %s does not fit its native object\n",
                 Traits::print(t).c_str());
    std::abort();
  }
  size_t size = t->instanceSize() > cppSize ? t->instanceSize() : cppSize;
  // Made here, once per table, before any instance exists: the destructor
  // and the marker read it, and neither may allocate.
  table->slotInfos();
  // No object exists yet, so the collector is found through the table, and the instance lands in
  // the same heap.
  Collector* c = Collector::collectorOf(table);
  return c->alloc(size, kScriptObjectFlags);
}

ScriptObject* ScriptObject::create(DispatchTable* table, ScriptObject* delegate) {
  void* mem = allocate(table, sizeof(ScriptObject));
  return ::new (mem) ScriptObject(table, delegate);
}

// The collector is looked up from the object's own address, already in the base initializer, so
// the object must sit in memory obtained from allocate, not on the stack.
ScriptObject::ScriptObject(DispatchTable* table, ScriptObject* delegate)
    : ScriptObjectBase(Collector::collectorOf(this)) {
  Collector* c = Collector::collectorOf(this);
  vtable_.set(c, this, table);
  // The container is known: no search for it while marking.
  gcWriteBarrierRC(c, this, &delegate_, delegate);
  Traits* t = table->traits();
  // An embedded table is constructed in place now. One held by pointer stays null until
  // dynamicTable is asked to create it.
  if (uint32_t off = t->dynamicTableOffset(); off && !t->hasFlag(tflags::kTableByPointer))
    ::new (reinterpret_cast<uint8_t*>(this) + off) AtomHashtable(true);
}

ScriptObject::~ScriptObject() {
  // A cached answer may name this object: it is stale once the memory can
  // be reused.
  if (chainFlags_) keySetChanged();
  // A sweep finalizes dead objects in no particular order: the type may be
  // finalized already, so nothing of it is read; the slots' referents are
  // reclaimed by marking. Outside a sweep (a reap, an explicit delete) the
  // type is alive and the typed contents give their counts back.
  DispatchTable* table = vtable_;
  Collector* c = Collector::collectorOf(this);
  // With t null the contents are skipped entirely: when the table is gone, during a sweep, or when
  // no script core is current.
  Traits* t = table && !c->isFinalizing() && currentScriptCore() ? table->traits() : nullptr;
  if (t) {
    // Typed contents: counted references are given back.
    forEachReferenceSlot(t, [](Atom* slot) { gcClearAtomSlot(slot); },
                         [](void** slot) { gcRcDecrement(slot); });
    // Only the embedded table is destroyed here. A table held by pointer is a collected object of
    // its own and is left to the collector.
    if (uint32_t off = t->dynamicTableOffset(); off && !t->hasFlag(tflags::kTableByPointer))
      reinterpret_cast<AtomHashtable*>(reinterpret_cast<uint8_t*>(this) + off)->destroy();
  }
  // Leaves the memory without a type, which gcTrace recognizes and stops at.
  vtable_.set(c, this, nullptr);
}

// Marks everything in one call and returns false; the cursor is not used.
bool ScriptObject::gcTrace(Collector* c, size_t /*cursor*/) {
  vtable_.trace(c);
  delegate_.trace(c);
  DispatchTable* table = vtable_;
  // The table is null before the constructor has set it and after the destructor has cleared it.
  // Without a type the slots cannot be located, so only the members above are traced.
  if (!table) return false;
  Traits* t = table->traits();
  forEachReferenceSlot(t, [c](Atom* slot) { c->markAtom(*slot); },
                       [c](void** slot) { c->markPointer(*slot); });
  if (uint32_t off = t->dynamicTableOffset()) {
    uint8_t* p = reinterpret_cast<uint8_t*>(this) + off;
    if (t->hasFlag(tflags::kTableByPointer))
      c->markPointer(*reinterpret_cast<void**>(p));
    else
      reinterpret_cast<AtomHashtable*>(p)->gcTrace(c);
  }
  return false;
}

// The instance size already covers the slots and an embedded table's header; the table adds what
// it reports itself. Asking with false keeps a measurement from creating a table.
size_t ScriptObject::bytesUsed() const {
  Traits* t = traits();
  size_t n = t->instanceSize();
  if (AtomHashtable* h = const_cast<ScriptObject*>(this)->dynamicTable(false)) n += h->bytesUsed();
  return n;
}

// Reports the dynamic table alone; typed slots and the delegate are not reported here.
void ScriptObject::visitReferences(HeapGraphVisitor& visitor) {
  Traits* t = vtable_->traits();
  uint32_t off = t->dynamicTableOffset();
  if (!off) return;
  uint8_t* p = reinterpret_cast<uint8_t*>(this) + off;
  if (!t->hasFlag(tflags::kTableByPointer))
    reinterpret_cast<AtomHashtable*>(p)->visitReferences(visitor, this);
  else if (AtomTableObject* held = *reinterpret_cast<AtomTableObject**>(p))
    held->visitReferences(visitor, this);
}

Traits* ScriptObject::traits() const {
  return vtable_->traits();
}

Toplevel* ScriptObject::toplevel() const {
  return vtable_->toplevel();
}

ScriptCore* ScriptObject::core() const {
  return toplevel()->core();
}

// The type through the table directly: these run on every hop of a
// prototype walk, and no subclass answers traits() differently.
bool ScriptObject::isDynamic() const {
  return vtable_->traits()->dynamicTableOffset() != 0;
}

// Null has two meanings: with create set it says the class is sealed; without it, it may also say
// that a pointer-held table was not needed yet. An embedded table is returned whatever create
// says.
AtomHashtable* ScriptObject::dynamicTable(bool create) {
  Traits* t = vtable_->traits();
  uint32_t off = t->dynamicTableOffset();
  if (!off) return nullptr;
  uint8_t* p = reinterpret_cast<uint8_t*>(this) + off;
  if (!t->hasFlag(tflags::kTableByPointer)) return reinterpret_cast<AtomHashtable*>(p);
  auto** slot = reinterpret_cast<AtomTableObject**>(p);
  if (!*slot) {
    if (!create) return nullptr;
    Collector* c = Collector::collectorOf(this);
    // The store is not a counted one, which matches the destructor giving no count back for this
    // pointer.
    gcWriteBarrier(c, this, slot, AtomTableObject::create(c, 2, true));
  }
  return &(*slot)->table();
}

// --- slots ---------------------------------------------------------------------

uint32_t ScriptObject::slotInfoOf(uint32_t slotIndex) const {
  DispatchTable* table = vtable_;
  // Unlike builtSlotInfos, this call may build the copy and therefore allocate, so it has no place
  // in tracing or destruction.
  const uint32_t* infos = table->slotInfos();
  return infos && slotIndex < table->slotInfoCount() ? infos[slotIndex]
                                                     : table->traits()->fetchBindings()->slot(slotIndex).info;
}

Atom ScriptObject::getSlotAtomGeneral(uint32_t slotIndex) const {
  return getSlotAtomByInfoGeneral(slotInfoOf(slotIndex));
}

// Turns the raw slot contents into a value word. Uint, Number and Float results may need a box,
// which is why the inline reader in the header leaves them to this path.
Atom ScriptObject::getSlotAtomByInfoGeneral(uint32_t info) const {
  uint8_t* p = slotAddress(info);
  switch (slotKind(info)) {
    case SlotRepresentation::Atom:
      return *reinterpret_cast<Atom*>(p);
    case SlotRepresentation::String: {
      auto* s = *reinterpret_cast<String**>(p);
      // A null pointer becomes the null of its own kind, so the value still tells a String slot
      // from a Namespace or Object slot.
      return s ? s->toAtom() : kNullStringAtom;
    }
    case SlotRepresentation::Namespace: {
      auto* ns = *reinterpret_cast<Namespace**>(p);
      return ns ? ns->toAtom() : kNullNamespaceAtom;
    }
    case SlotRepresentation::Int:
      return atomFromInt32(*reinterpret_cast<int32_t*>(p));
    case SlotRepresentation::Uint:
      // Goes through double because an int32 cannot hold the upper half of the range: 4294967295
      // would come out as -1.
      return atomFromDouble(Collector::collectorOf(this), double(*reinterpret_cast<uint32_t*>(p)));
    case SlotRepresentation::Boolean:
      return *reinterpret_cast<int32_t*>(p) ? kTrueAtom : kFalseAtom;
    case SlotRepresentation::Number: {
      double d;
      // Copying the bytes reads the value without requiring the slot to be aligned for a double.
      std::memcpy(&d, p, sizeof d);
      return atomFromDouble(Collector::collectorOf(this), d);
    }
    case SlotRepresentation::Float: {
      float f;
      std::memcpy(&f, p, sizeof f);
      return atomBoxFloat(Collector::collectorOf(this), f);
    }
    // Any kind not listed above is read as an object pointer, so a new kind of slot needs its own
    // case here.
    default: {
      auto* o = *reinterpret_cast<ScriptObject**>(p);
      return o ? o->toAtom() : kNullObjectAtom;
    }
  }
}

// Answers null for a slot of another kind as well as for an empty one, so a caller cannot tell the
// two apart.
ScriptObject* ScriptObject::getSlotObject(uint32_t slotIndex) const {
  uint32_t info = traits()->fetchBindings()->slot(slotIndex).info;
  uint8_t* p = slotAddress(info);
  switch (slotKind(info)) {
    case SlotRepresentation::Object:
      return *reinterpret_cast<ScriptObject**>(p);
    case SlotRepresentation::Atom: {
      Atom a = *reinterpret_cast<Atom*>(p);
      return atomIsObject(a) ? static_cast<ScriptObject*>(atomPointer(a)) : nullptr;
    }
    default:
      return nullptr;
  }
}

// Converts or checks the value first and stores last, so a conversion or type check that throws
// leaves the slot as it was. References go through a write barrier, which keeps counts and marking
// right.
void ScriptObject::setSlotAtom(uint32_t slotIndex, Atom value) {
  SlotEntry slot = traits()->fetchBindings()->slot(slotIndex);
  uint8_t* p = slotAddress(slot.info);
  Collector* c = Collector::collectorOf(this);
  bool nullish = atomIsNull(value) || atomIsUndefined(value);
  switch (slotKind(slot.info)) {
    case SlotRepresentation::Atom:
      // A declared type takes null for undefined; an untyped slot keeps it.
      if (slot.type && atomIsUndefined(value)) value = kNullObjectAtom;
      gcWriteBarrierAtom(c, this, reinterpret_cast<Atom*>(p), value);
      return;
    case SlotRepresentation::String:
      // Null and undefined are stored as a null pointer; converting them would store the words
      // "null" and "undefined" instead.
      gcWriteBarrierRC(c, this, p, nullish ? nullptr : core()->atomToString(value));
      return;
    case SlotRepresentation::Namespace:
      if (!nullish && !atomIsNamespace(value))
        toplevel()->throwTypeError(1034, {toplevel()->valueText(value), toplevel()->className(slot.type)});
      gcWriteBarrierRC(c, this, p, nullish ? nullptr : atomPointer(value));
      return;
    case SlotRepresentation::Int:
      *reinterpret_cast<int32_t*>(p) = atomToInt32(value);
      return;
    case SlotRepresentation::Uint:
      *reinterpret_cast<uint32_t*>(p) = uint32_t(atomToInt32(value));
      // The conversion wraps modulo 2^32: -1 is stored as 4294967295.
      return;
    case SlotRepresentation::Boolean:
      *reinterpret_cast<int32_t*>(p) = atomToBoolean(value) ? 1 : 0;
      return;
    case SlotRepresentation::Number: {
      double d = atomToNumber(value);
      std::memcpy(p, &d, sizeof d);
      return;
    }
    case SlotRepresentation::Float: {
      float f = atomToFloat(value);
      std::memcpy(p, &f, sizeof f);
      return;
    }
    default: {
      if (nullish) {
        gcWriteBarrierRC(c, this, p, nullptr);
        return;
      }
      // The value's type must be the slot's type or derive from it. The tag is tested first
      // because the cast to ScriptObject is valid only for an object.
      bool ok = atomIsObject(value) && slot.type &&
                static_cast<ScriptObject*>(atomPointer(value))->traits()->subtypeOf(slot.type);
      if (!ok)
        toplevel()->throwTypeError(1034, {toplevel()->valueText(value), toplevel()->className(slot.type)});
      gcWriteBarrierRC(c, this, p, atomPointer(value));
      return;
    }
  }
}

// --- names ------------------------------------------------------------------

Atom ScriptObject::normalizeKey(Atom name) {
  // Values that are not Strings pass unchanged, and a null String must be stopped here because the
  // pointer is read below.
  if (!atomIsString(name) || atomIsNull(name)) return name;
  uint32_t index;
  auto* s = static_cast<String*>(atomPointer(name));
  // "7" becomes the int 7 and "268435455" its int too, while "268435456" reaches the limit and
  // stays a String.
  if (s->getIndex(index) && index < kIndexLimit) return atomFromInt32(int32_t(index));
  return name;
}

bool ScriptObject::isPublicPlainName(const Multiname& m) {
  if (m.isAttribute() || m.isRuntimeName() || m.isRuntimeNamespace() || !m.name()) return false;
  // With a set, one public namespace among the others is enough; a missing set is not public.
  if (m.isNamespaceSet()) return m.nsSet() && m.nsSet()->containsPublic();
  Namespace* ns = m.getNamespace();
  if (!ns || ns->kind() != Namespace::kNamespace) return false;
  String* uri = ns->uri();
  // A namespace without a uri and one whose uri has length zero both count as public.
  return !uri || uri->length() == 0;
}

uint64_t ScriptObject::keySetEpoch() {
  return gKeySetEpoch.load(std::memory_order_relaxed);
}

// Relaxed order is enough: the counter guards no other data, and a thread sees its own increments
// at once. Adding one outdates all entries without visiting them.
void ScriptObject::keySetChanged() {
  gKeySetEpoch.fetch_add(1, std::memory_order_relaxed);
}

// The start object is read directly and not flagged by this lookup. Ordinary instances can thus
// gain and lose keys without moving the epoch, and instances sharing a delegate share its cached
// answers.
bool ScriptObject::findOnChain(ScriptObject* start, Atom key, Atom* out) {
  if (!start) return false;
  if (start->vtable_->traits()->dynamicTableOffset() && start->getOwnDynamicProperty(key, out))
    return true;
  ScriptObject* next = start->delegate_.get();
  return next && findOnDelegates(next, key, out);
}

bool ScriptObject::findOnDelegates(ScriptObject* first, Atom key, Atom* out) {
  Toplevel* top = first->vtable_->toplevel();
  // Without a toplevel there is no cache to use: the null entry makes the walk read the objects
  // plainly.
  if (!top) return walkAndFill(first, key, out, nullptr, 0);
  ChainCacheEntry& e = top->chainCache()[chainCacheSlot(first, key)];
  // Read before the walk: if another thread moves the epoch meanwhile, the new entry carries the
  // old number and is simply not used.
  const uint64_t epoch = gKeySetEpoch.load(std::memory_order_relaxed);
  if (e.epoch == epoch && e.start == first && e.key == key) {
    const AtomHashtable* h = e.table;
    // A cached miss: the key is nowhere on this chain, and out is left untouched.
    if (!h) return false;
    // The pair still holds the key (a table the epoch does not watch, or a
    // rehash, sends the lookup back to the walk).
    if (e.pair < h->pairCount()) {
      // The entry remembers where the value is, not the value itself. Overwriting an existing
      // property therefore needs no epoch change; the new value is read here.
      Atom stored = h->keyWordAt(e.pair);
      // In a table that marks keys as not enumerable, bit 0 of the key word is that mark. It is
      // masked on both sides, so a stored word of key | 1 still matches key.
      Atom mask = h->dontEnumSupport() ? ~Atom(1) : ~Atom(0);
      if (stored != AtomHashtable::kEmpty && (stored & mask) == (key & mask)) {
        *out = h->valueWordAt(e.pair);
        return true;
      }
    }
  }
  // Reached on a stale, foreign or moved entry; the walk finds the answer and refills the same
  // entry.
  return walkAndFill(first, key, out, &e, epoch);
}

bool ScriptObject::walkAndFill(ScriptObject* first, Atom key, Atom* out, ChainCacheEntry* entry,
                               uint64_t epoch) {
  // Arrays answer their dense part from outside the table: a chain through
  // one is walked and never cached, unless the key is a name no index can
  // be (an array then answers it from its table alone, as any object does:
  // Array.prototype's methods by name).
  bool cacheable = entry != nullptr;
  bool indexFree = false;
  if (cacheable && atomIsString(key) && !atomIsNull(key)) {
    uint32_t index;
    // A name such as "push" spells no index, so arrays on the chain do not prevent caching; an int
    // key such as 3 leaves this false.
    indexFree = !static_cast<String*>(atomPointer(key))->getIndex(index);
  }
  for (ScriptObject* o = first; o; o = o->delegate_.get()) {
    // Once cleared this stays false for the rest of the walk, so the later objects are also asked
    // through the virtual getOwnDynamicProperty.
    if (cacheable && !indexFree && o->toArrayObject()) cacheable = false;
    if (!o->vtable_->traits()->dynamicTableOffset()) continue;
    if (!cacheable) {
      if (o->getOwnDynamicProperty(key, out)) return true;
      continue;
    }
    AtomHashtable* h = o->dynamicTable(false);
    // No table has been made yet, so there is no key. Should one be added later, the flag set
    // below makes setAtomProperty move the epoch.
    if (!h) continue;
    int32_t j = h->find(key);
    if (j < 0) continue;
    Atom stored = h->keyWordAt(j);
    Atom mask = h->dontEnumSupport() ? ~Atom(1) : ~Atom(0);
    // An index from find is not yet a hit: the pair may be empty or hold another key, so its word
    // is compared.
    if (stored == AtomHashtable::kEmpty || (stored & mask) != (key & mask)) continue;
    *out = h->valueWordAt(j);
    // Every object before the holder is flagged too: a key added to one of them would hide the
    // value found here. Objects behind the holder cannot change the answer and need no flag.
    for (ScriptObject* p = first; p != o; p = p->delegate_.get()) p->chainFlags_ |= kOnCachedChain;
    o->chainFlags_ |= kOnCachedChain;
    *entry = ChainCacheEntry{first, key, h, epoch, j, 0};
    return true;
  }
  if (cacheable) {
    // A miss depends on the whole chain, since the key appearing on any object of it would end the
    // miss.
    for (ScriptObject* p = first; p; p = p->delegate_.get()) p->chainFlags_ |= kOnCachedChain;
    *entry = ChainCacheEntry{first, key, nullptr, epoch, -1, 0};
  }
  return false;
}

// Looks in this object alone, without the delegates. The match must stay the same as in
// walkAndFill, or cached and plain lookups would differ.
bool ScriptObject::getOwnDynamicProperty(Atom key, Atom* out) {
  AtomHashtable* h = dynamicTable(false);
  if (!h) return false;
  // One probe; a key marked not enumerable is still the key.
  int32_t j = h->find(key);
  if (j < 0) return false;
  Atom stored = h->keyWordAt(j);
  Atom mask = h->dontEnumSupport() ? ~Atom(1) : ~Atom(0);
  if (stored == AtomHashtable::kEmpty || (stored & mask) != (key & mask)) return false;
  *out = h->valueWordAt(j);
  return true;
}

void ScriptObject::throwNotFound(Atom name) {
  ScriptCore* c = core();
  Multiname m(toplevel()->publicNamespace(), c->atomToString(name));
  toplevel()->throwReferenceError(1069, m, traits());
}

void ScriptObject::throwCannotCreate(Atom name) {
  ScriptCore* c = core();
  Multiname m(toplevel()->publicNamespace(), c->atomToString(name));
  toplevel()->throwReferenceError(1056, m, traits());
}

// A sealed object has no table, so its lookup starts at the delegate. A name found nowhere reads
// as undefined on a dynamic object and raises ReferenceError 1069 on a sealed one.
Atom ScriptObject::getAtomProperty(Atom name) {
  Atom key = normalizeKey(name);
  bool dynamic = isDynamic();
  Atom v;
  // The delegate is tested first because findOnDelegates reads through its argument at once.
  if (dynamic ? findOnChain(this, key, &v) : (delegate() && findOnDelegates(delegate(), key, &v)))
    return v;
  if (dynamic) return kUndefinedAtom;
  throwNotFound(name);
}

// Writes to the object's own table, whatever the delegates hold; a property of the same name there
// is hidden, not changed.
void ScriptObject::setAtomProperty(Atom name, Atom value) {
  AtomHashtable* h = dynamicTable(true);
  if (!h) throwCannotCreate(name);
  Atom key = normalizeKey(name);
  // The test must come before put, after which the key would be present either way. Overwriting an
  // existing key leaves the epoch alone.
  if (chainFlags_ && !h->contains(key)) keySetChanged();
  h->put(key, value);
}

bool ScriptObject::deleteAtomProperty(Atom name) {
  AtomHashtable* h = dynamicTable(false);
  // False means the class is sealed. On a dynamic object deletion answers true even when the key
  // was not there.
  if (!isDynamic()) return false;
  if (h) {
    // Moves the epoch without checking that the key exists; a needless move costs refills only.
    if (chainFlags_) keySetChanged();
    h->remove(normalizeKey(name));
  }
  return true;
}

// Asks the object's own table; properties inherited from a delegate answer false.
bool ScriptObject::hasAtomProperty(Atom name) {
  AtomHashtable* h = dynamicTable(false);
  if (!h) return false;
  Atom key = normalizeKey(name);
  if (atomIsString(key) && !static_cast<String*>(atomPointer(key))->isInterned()) return false;
  return h->contains(key);
}

bool ScriptObject::getAtomPropertyIsEnumerable(Atom name) {
  AtomHashtable* h = dynamicTable(false);
  if (!h) return false;
  Atom key = normalizeKey(name);
  return h->contains(key) && h->isEnumerable(key);
}

void ScriptObject::setAtomPropertyIsEnumerable(Atom name, bool enumerable) {
  AtomHashtable* h = dynamicTable(true);
  if (!h) throwCannotCreate(name);
  Atom key = normalizeKey(name);
  // A missing key is ignored without an error. The key set does not change and lookups mask the
  // mark, so the epoch can stay.
  if (h->contains(key)) h->setEnumerable(key, enumerable);
}

Atom ScriptObject::getMultinameProperty(const Multiname& m) {
  if (isPublicPlainName(m)) return getAtomProperty(m.name()->toAtom());
  // A name that is not public and plain names no dynamic property, so it raises 1081 when it
  // carries a namespace set and 1069 otherwise.
  toplevel()->throwReferenceError(m.isNamespaceSet() ? 1081 : 1069, m, traits());
}

void ScriptObject::setMultinameProperty(const Multiname& m, Atom value) {
  if (isDynamic() && isPublicPlainName(m)) return setAtomProperty(m.name()->toAtom(), value);
  toplevel()->throwReferenceError(1056, m, traits());
}

// False covers a sealed object and a name that is not public; neither throws.
bool ScriptObject::deleteMultinameProperty(const Multiname& m) {
  return isDynamic() && isPublicPlainName(m) && deleteAtomProperty(m.name()->toAtom());
}

bool ScriptObject::hasMultinameProperty(const Multiname& m) {
  return isDynamic() && isPublicPlainName(m) && hasAtomProperty(m.name()->toAtom());
}

// Reading by index answers exactly what reading the index's name would,
// and interns nothing: a decimal String that was never interned names no
// property anywhere (keys are interned), and below 2^28 every table keys
// the index by its int value.
Atom ScriptObject::getUintProperty(uint32_t index) {
  bool dynamic = isDynamic();
  Atom key;
  if (index >= kIndexLimit) {
    String* s = nullptr;
    if (!core()->findInternedUint32(index, s)) {
      if (dynamic) return kUndefinedAtom;
      // The decimal String made here serves the error message; it is not looked up.
      throwNotFound(core()->uintToString(index)->toAtom());
    }
    key = s->toAtom();
  } else {
    key = atomFromInt32(int32_t(index));
  }
  Atom v;
  // For a sealed object the search starts at the delegate, which may be null; findOnChain then
  // answers false.
  if (findOnChain(dynamic ? this : delegate(), key, &v)) return v;
  if (dynamic) return kUndefinedAtom;
  throwNotFound(core()->uintToString(index)->toAtom());
}

void ScriptObject::setUintProperty(uint32_t index, Atom value) {
  // A write has to intern, since the String becomes a key: 300000000 is stored under "300000000",
  // where a later read by index finds it.
  if (index >= kIndexLimit) return setAtomProperty(core()->internUint32(index)->toAtom(), value);
  AtomHashtable* h = dynamicTable(true);
  if (!h) throwCannotCreate(core()->uintToString(index)->toAtom());
  Atom key = atomFromInt32(int32_t(index));
  if (chainFlags_ && !h->contains(key)) keySetChanged();
  h->put(key, value);
}

bool ScriptObject::delUintProperty(uint32_t index) {
  if (!isDynamic()) return false;
  if (index >= kIndexLimit) {
    String* s = nullptr;
    // A String that was not interned is no key, so nothing is left to delete and the answer is the
    // one for a missing key.
    if (!core()->findInternedUint32(index, s)) return true;
    return deleteAtomProperty(s->toAtom());
  }
  if (AtomHashtable* h = dynamicTable(false)) {
    if (chainFlags_) keySetChanged();
    h->remove(atomFromInt32(int32_t(index)));
  }
  return true;
}

bool ScriptObject::hasUintProperty(uint32_t index) {
  if (index >= kIndexLimit) {
    String* s = nullptr;
    return core()->findInternedUint32(index, s) && hasAtomProperty(s->toAtom());
  }
  AtomHashtable* h = dynamicTable(false);
  return h && h->contains(atomFromInt32(int32_t(index)));
}

Atom ScriptObject::getDescendants(const Multiname&) {
  toplevel()->throwTypeError(1016, {toplevel()->className(traits())});
}

// argv needs room for argc + 1 values, because argv[0] is the receiver and argc does not count it.
// It is overwritten here, after the check that the property's value is an object.
Atom ScriptObject::callProperty(const Multiname& m, int32_t argc, Atom* argv) {
  Atom f = getMultinameProperty(m);
  if (!atomIsObject(f)) toplevel()->throwTypeError(1006, {toplevel()->formatName(m)});
  argv[0] = toAtom();
  return static_cast<ScriptObject*>(atomPointer(f))->call(argc, argv);
}

// --- conversion, calls, enumeration ---------------------------------------------

Atom ScriptObject::defaultValue() {
  Toplevel* t = toplevel();
  ScriptCore* c = core();
  // valueOf is tried first and its result taken unless it is an object; toStringValue uses the
  // opposite order. When both give objects, TypeError 1050 is raised.
  for (const char* name : {"valueOf", "toString"}) {
    Atom argv[1] = {toAtom()};
    Multiname m(toplevel()->publicNamespace(), c->internConstantString(name));
    Atom r = t->callProperty(toAtom(), m, 0, argv);
    if (!isObjectWord(r)) return r;
  }
  t->throwTypeError(1050, {t->className(traits())});
}

String* ScriptObject::toStringValue() {
  Toplevel* t = toplevel();
  ScriptCore* c = core();
  for (const char* name : {"toString", "valueOf"}) {
    Atom argv[1] = {toAtom()};
    Multiname m(toplevel()->publicNamespace(), c->internConstantString(name));
    Atom r = t->callProperty(toAtom(), m, 0, argv);
    // The accepted result may be a number or a Boolean, so it is still converted to a String.
    if (!isObjectWord(r)) return c->atomToString(r);
  }
  t->throwTypeError(1050, {t->className(traits())});
}

// A plain object cannot be called: this raises TypeError 1006, and callable subclasses override
// it.
Atom ScriptObject::call(int32_t, Atom*) {
  ScriptCore* c = core();
  Multiname m(toplevel()->publicNamespace(), c->internConstantString("value"));
  toplevel()->throwTypeError(1006, {toplevel()->formatName(m)});
}

Atom ScriptObject::construct(int32_t, Atom*) {
  toplevel()->throwTypeError(1007);
}

Atom ScriptObject::applyTypeArgs(int32_t, Atom*) {
  toplevel()->throwTypeError(1127);
}

Atom ScriptObject::nextName(int32_t index) {
  AtomHashtable* h = dynamicTable(false);
  // Positions count from 1; 0 or less names no entry.
  if (!h || index < 1) return kNullStringAtom;
  Atom k = h->keyAt(index);
  return k < 5 ? kNullStringAtom : k;
}

Atom ScriptObject::nextValue(int32_t index) {
  AtomHashtable* h = dynamicTable(false);
  // A sealed object answers undefined, whereas a dynamic one with nothing at the position answers
  // the null String.
  if (!isDynamic()) return kUndefinedAtom;
  if (!h || index < 1) return kNullStringAtom;
  if (h->keyAt(index) < 5) return kNullStringAtom;
  return h->valueAt(index);
}

int32_t ScriptObject::nextNameIndex(int32_t index) {
  AtomHashtable* h = dynamicTable(false);
  // Without a table the answer is 0, a position for which nextName and nextValue find nothing.
  return h ? h->nextIndex(index) : 0;
}

uint32_t ScriptObject::getLengthProperty() {
  Toplevel* t = toplevel();
  Multiname m(t->publicNamespace(), core()->constant(kStrLength));
  // The cast gives ToUint32: a length of -1 reads as 4294967295.
  return uint32_t(atomToInt32(t->getProperty(toAtom(), m, vtable())));
}

void ScriptObject::setLengthProperty(uint32_t length) {
  Toplevel* t = toplevel();
  Multiname m(t->publicNamespace(), core()->constant(kStrLength));
  // Passed as a double because a length above 2147483647 does not fit an int32.
  t->setProperty(toAtom(), m, atomFromDouble(Collector::collectorOf(this), double(length)), vtable());
}

String* ScriptObject::toObjectString() {
  return toplevel()->text("[object " + Traits::print(traits()) + "]");
}

// --- scope records --------------------------------------------------------------

ScopeShape* ScopeShape::create(Collector* c, Traits* traits, int32_t size, int32_t fullSize) {
  // The level words lie directly behind the object, one for each level including the reserved one.
  // Zeroed memory makes an unset level a null type without the with mark.
  void* mem = c->allocExtra(sizeof(ScopeShape), size_t(fullSize) * sizeof(uintptr_t),
                            kGCZero | kGCContainsPointers | kGCFinalize | kGCExactlyTraced);
  auto* s = ::new (mem) ScopeShape(size, fullSize);
  s->traits_.set(c, s, traits);
  return s;
}

// With an outer size of 2, one extra level and a reserved type, the size is 3, the full size 4,
// and the reserved type sits at index 3. The outer shape's own reserved level is not carried over.
// withFlags may be null, meaning no with levels.
ScopeShape* ScopeShape::extend(Collector* c, const ScopeShape* outer, Traits* traits,
                               Traits* const* extra, const bool* withFlags, int32_t extraCount,
                               Traits* reserved) {
  int32_t outerSize = outer ? outer->size() : 0;
  int32_t size = outerSize + extraCount;
  ScopeShape* s = create(c, traits, size, size + (reserved ? 1 : 0));
  for (int32_t i = 0; i < outerSize; ++i) s->setLevel(i, outer->levelTraits(i), outer->isWithLevel(i));
  for (int32_t i = 0; i < extraCount; ++i)
    s->setLevel(outerSize + i, extra[i], withFlags && withFlags[i]);
  if (reserved) s->setLevel(size, reserved, false);
  return s;
}

// The type pointer is aligned, so its bit 0 is free to carry the with mark. The index must be
// below the full size; it is not checked.
void ScopeShape::setLevel(int32_t i, Traits* t, bool with) {
  uintptr_t word = reinterpret_cast<uintptr_t>(t) | (with ? 1 : 0);
  gcWriteBarrier(Collector::collectorOf(this), this, &entries()[i], reinterpret_cast<void*>(word));
}

bool ScopeShape::gcTrace(Collector* c, size_t /*cursor*/) {
  traits_.trace(c);
  // The mark is stripped before marking, as the collector needs the real address, and the reserved
  // level is included.
  for (int32_t i = 0; i < fullSize_; ++i) c->markPointer(reinterpret_cast<void*>(entries()[i] & ~uintptr_t(1)));
  return false;
}

ScopeShape* ScopeShape::cloneWithNewTraits(Traits* t) {
  // A shape that already has this type is shared, not copied, so a caller must not assume the
  // result is its own to change.
  if (t == traits_) return this;
  Collector* c = Collector::collectorOf(this);
  ScopeShape* s = create(c, t, size_, fullSize_);
  for (int32_t i = 0; i < fullSize_; ++i) s->setLevel(i, levelTraits(i), isWithLevel(i));
  return s;
}

bool ScopeShape::equals(const ScopeShape* o) const {
  if (o == this) return true;
  if (!o || o->size_ != size_ || o->fullSize_ != fullSize_ || o->traits_ != traits_) return false;
  // Comparing the raw words checks type and with mark together; types are equal only when they are
  // the same object.
  return std::memcmp(entries(), o->entries(), size_t(fullSize_) * sizeof(uintptr_t)) == 0;
}

// Makes room for the shape's size, not its full size: the reserved level has a type but no value
// here.
ScopeChain* ScopeChain::create(DispatchTable* table, AbcEnv* abcEnv, ScopeShape* shape,
                               const ScopeChain* outer, Namespace* defaultXmlNs) {
  Collector* c = Collector::collectorOf(shape);
  int32_t n = shape->size();
  void* mem = c->allocExtra(sizeof(ScopeChain), size_t(n) * sizeof(Atom),
                            kGCZero | kGCContainsPointers | kGCFinalize | kGCExactlyTraced);
  auto* s = ::new (mem) ScopeChain();
  s->vtable_.set(c, s, table);
  s->abcEnv_.set(c, s, abcEnv);
  s->shape_.set(c, s, shape);
  s->count_ = n;
  s->defaultXmlNs_ = defaultXmlNs;
  int32_t copy = outer ? outer->size() : 0;
  // Bounded by both sizes, so a longer outer chain is cut to fit and a shorter one leaves the
  // remaining values zero until setScope.
  for (int32_t i = 0; i < copy && i < n; ++i) s->setScope(i, outer->getScope(i));
  return s;
}

ScopeChain::~ScopeChain() {
  // The values are counted references, so they are given back using the chain's own count.
  releaseAtoms(values(), count_);
}

bool ScopeChain::gcTrace(Collector* c, size_t /*cursor*/) {
  vtable_.trace(c);
  abcEnv_.trace(c);
  shape_.trace(c);
  defaultXmlNs_.trace(c);
  for (int32_t i = 0; i < count_; ++i) c->markAtom(values()[i]);
  return false;
}

void ScopeChain::setScope(int32_t i, Atom value) {
  // The barrier keeps the counts of the old and new value right. The index must be below size();
  // it is not checked.
  gcWriteBarrierAtom(Collector::collectorOf(this), this, &values()[i], value);
}

// Returns this chain when nothing would change; a null shape means the present one is kept or
// adapted to the new table's type. Otherwise passing itself as the outer chain copies the values,
// and a later setScope on one chain does not reach the other.
ScopeChain* ScopeChain::cloneWithNewVTable(DispatchTable* table, AbcEnv* abcEnv, ScopeShape* shape) {
  if (table == vtable_ && abcEnv == abcEnv_ && (!shape || shape == shape_)) return this;
  if (!shape) shape = shape_->cloneWithNewTraits(table->traits());
  ScopeChain* s = create(table, abcEnv, shape, this, defaultXmlNs_);
  return s;
}

}  // namespace tq
